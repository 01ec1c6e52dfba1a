#pragma once
// The translated texts of a control, read and written by name:
//
//   "Caption"       QString: the text a control shows (window title of a
//                   window, text of buttons, labels and edits, title of a
//                   group box, text of an action, tab text of a tab page)
//   "Hint"          QString: the tool tip
//   "CaptionItems"  QStringList: list entries (combo and list boxes) and
//                   state captions (multi-state buttons)
//   "Lines"         QStringList: the lines of a memo or rich edit
//   "LabelStr", "UnitStr"  QString: label and unit text of a numeric edit
//
// The Qt classes are served directly; any other control is reached through
// Qt's property system (a declared Q_PROPERTY or a dynamic property of that
// name), so a control of our own takes part by declaring the property.
#include <QObject>
#include <QString>
#include <QVariant>

// Whether the control has the property (Qt class or a property of its own).
bool HasControlText(const QObject* o, const char* name);
// The value; an invalid QVariant when the control has none.
QVariant ReadControlText(const QObject* o, const char* name);
// False when the control has no such property.
bool WriteControlText(QObject* o, const char* name, const QVariant& value);
