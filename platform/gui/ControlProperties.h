#pragma once
// By-name access to the text properties of controls and components, the way
// the translation manager and the settings reach them: a control is found by
// its component name (or object name) below a form, its original class name
// is what the language files and settings sections use, and its "Caption",
// "Hint", "Text", "Lines" … are read and written by name.
//
// An object implementing IStrProperties answers for itself first; for plain
// Qt controls: "Caption" is the window title of a window, a group box's
// title, else the "text" property; "Hint" the tool tip; "Text" the "text"
// property; "Lines" the plain text of a text edit (lines joined by CR LF).
#include "platform/Properties.h"

#include <QString>
#include <QStringList>

class QObject;

bool GetControlProp(const QObject* Control, const QString& Name, QString& Value);
bool SetControlProp(QObject* Control, const QString& Name, const QString& Value);
// The original class name: a component's ClassName(), a "ClassName" dynamic
// property, else the toolkit class the Qt class stands for (QLabel TLabel,
// QPushButton TButton, …), else the Qt class name.
QString ControlClassName(const QObject* Control);
// The component name of a control, else its object name.
QString ControlComponentName(const QObject* Control);
// The first object below Root (Root included) whose component or object name
// equals Name, compared without regard to case; nullptr when none.
QObject* FindControl(QObject* Root, const QString& Name);
