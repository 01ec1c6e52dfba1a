/*
 * Gives access to controls by text: reading and writing properties by name, naming their class,
 * and finding them in an object tree. Reading and writing take the same path: the control's own
 * IStrProperties is asked first, then "Lines" is handled for the text editors, and the remaining
 * names are mapped to Qt properties. Property names are compared without regard to case.
 * FindControl matches on the name that ControlComponentName reports.
 */
#include "platform/gui/ControlProperties.h"

#include "platform/Component.h"

#include <QGroupBox>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

namespace {

// Casts across to the interface; null when the object does not implement it.
const IStrProperties* AsProps(const QObject* o) { return dynamic_cast<const IStrProperties*>(o); }

const char* CaptionProperty(const QObject* o)
{
    // Tested before the group box, so a group box that is a window of its own uses its window
    // title.
    if (o->isWidgetType() && static_cast<const QWidget*>(o)->isWindow())
        return "windowTitle";
    if (qobject_cast<const QGroupBox*>(o))
        return "title";
    return "text";
}

// Expects bare LF line ends, as toPlainText gives them; text already holding CR LF would get a
// second CR.
QString ToCrLf(QString s) { return s.replace(QLatin1Char('\n'), QStringLiteral("\r\n")); }
QString FromCrLf(QString s) { return s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

}  // namespace

bool GetControlProp(const QObject* Control, const QString& Name, QString& Value)
{
    if (!Control)
        return false;
    // A refusal by the control is not final: the name then goes on to the general handling below.
    if (const IStrProperties* p = AsProps(Control))
        if (p->GetStrProp(Name, Value))
            return true;
    if (Name.compare(QLatin1String("Lines"), Qt::CaseInsensitive) == 0) {
        if (auto* e = qobject_cast<const QPlainTextEdit*>(Control)) {
            Value = ToCrLf(e->toPlainText());
            return true;
        }
        if (auto* e = qobject_cast<const QTextEdit*>(Control)) {
            Value = ToCrLf(e->toPlainText());
            return true;
        }
        // "Lines" ends here for other classes and never falls back to a Qt property.
        return false;
    }
    const char* prop = nullptr;
    if (Name.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0)
        prop = CaptionProperty(Control);
    else if (Name.compare(QLatin1String("Hint"), Qt::CaseInsensitive) == 0)
        prop = "toolTip";
    else if (Name.compare(QLatin1String("Text"), Qt::CaseInsensitive) == 0)
        prop = "text";
    if (!prop)
        return false;
    const QVariant v = Control->property(prop);
    // An invalid value means that this control has no such property, for instance "Text" on a
    // plain QWidget.
    if (!v.isValid())
        return false;
    Value = v.toString();
    return true;
}

bool SetControlProp(QObject* Control, const QString& Name, const QString& Value)
{
    if (!Control)
        return false;
    if (IStrProperties* p = dynamic_cast<IStrProperties*>(Control))
        if (p->SetStrProp(Name, Value))
            return true;
    if (Name.compare(QLatin1String("Lines"), Qt::CaseInsensitive) == 0) {
        if (auto* e = qobject_cast<QPlainTextEdit*>(Control)) {
            e->setPlainText(FromCrLf(Value));
            return true;
        }
        if (auto* e = qobject_cast<QTextEdit*>(Control)) {
            e->setPlainText(FromCrLf(Value));
            return true;
        }
        return false;
    }
    const char* prop = nullptr;
    if (Name.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0)
        prop = CaptionProperty(Control);
    else if (Name.compare(QLatin1String("Hint"), Qt::CaseInsensitive) == 0)
        prop = "toolTip";
    else if (Name.compare(QLatin1String("Text"), Qt::CaseInsensitive) == 0)
        prop = "text";
    // The property must exist beforehand, because setProperty would otherwise add a dynamic
    // property of that name to the object.
    if (!prop || !Control->property(prop).isValid())
        return false;
    return Control->setProperty(prop, Value);
}

QString ControlClassName(const QObject* Control)
{
    if (!Control)
        return QString();
    // From most to least specific: the component's own class name, a "ClassName" property, the
    // table of Qt classes, and last the Qt name itself.
    if (auto* c = dynamic_cast<const TComponent*>(Control))
        return c->ClassName();
    const QVariant v = Control->property("ClassName");
    if (v.isValid())
        return v.toString();
    static const std::pair<const char*, const char*> map[] = {
        {"QLabel", "TLabel"},         {"QPushButton", "TButton"},    {"QCheckBox", "TCheckBox"},
        {"QRadioButton", "TRadioButton"}, {"QLineEdit", "TEdit"},    {"QGroupBox", "TGroupBox"},
        {"QComboBox", "TComboBox"},   {"QPlainTextEdit", "TMemo"},   {"QTextEdit", "TRichEdit"},
        {"QListWidget", "TListBox"},  {"QDialog", "TForm"},          {"QFrame", "TPanel"},
        {"QToolButton", "TSpeedButton"}, {"QTabWidget", "TPageControl"}, {"QMenu", "TPopupMenu"},
    };
    // Compared by exact class name, not by inheritance: QLabel gives TLabel, but a subclass with
    // its own meta-object and no entry keeps its own name.
    const QString qt = QString::fromLatin1(Control->metaObject()->className());
    for (const auto& [q, t] : map)
        if (qt == QLatin1String(q))
            return QString::fromLatin1(t);
    return qt;
}

QString ControlComponentName(const QObject* Control)
{
    if (!Control)
        return QString();
    // A component with an empty name falls back to the Qt object name.
    if (auto* c = dynamic_cast<const TComponent*>(Control))
        if (!c->Name().isEmpty())
            return c->Name();
    return Control->objectName();
}

QObject* FindControl(QObject* Root, const QString& Name)
{
    if (!Root)
        return nullptr;
    // Root itself is tested before its children, so it can be the result. An empty Name matches
    // the first object without a name.
    if (ControlComponentName(Root).compare(Name, Qt::CaseInsensitive) == 0)
        return Root;
    // Searches depth first in child order; with duplicate names the first hit wins, even if
    // another lies nearer to Root.
    for (QObject* child : Root->children())
        if (QObject* hit = FindControl(child, Name))
            return hit;
    return nullptr;
}
