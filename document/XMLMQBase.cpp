/*
 * Converts between the texts stored in the document and typed values, and carries the helpers
 * shared by bindings and by the old-layout conversion. Numbers pass through VarToInt and
 * VarToFloat, which throw EVariantTypeCastError for text they do not accept; NodeIntDef puts a
 * default in front for empty text, and ReadIntValueChild turns the error into a false result.
 * Single values sit in the "Value" attribute of a named child, where the read helper unescapes
 * control characters and the write helper escapes them.
 */
#include "document/XMLMQBase.h"

#include "core/Format.h"
#include "core/StrTools.h"

#include <cmath>

namespace {

[[noreturn]] void RaiseCast(const QString& text, const char* to)
{
    const char* from = text.trimmed().isEmpty() ? "Null" : "String";
    throw EVariantTypeCastError(
        QStringLiteral("Could not convert variant of type (%1) into type (%2)").arg(QLatin1String(from), QLatin1String(to)));
}

}  // namespace

int VarToInt(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ++i;
    // Blank text and a lone sign both end here; "-" is reported as "String", blank text as "Null".
    if (i == t.size())
        RaiseCast(text, "Integer");
    for (qsizetype j = i; j < t.size(); ++j)
        if (t[j] < QLatin1Char('0') || t[j] > QLatin1Char('9'))
            RaiseCast(text, "Integer");
    bool ok = false;
    const int v = t.toInt(&ok, 10);
    // The digits are already checked, so this catches the range: "2147483648" passes the loop but
    // does not fit an int.
    if (!ok)
        RaiseCast(text, "Integer");
    return v;
}

double VarToFloat(const QString& text)
{
    const QString t = text.trimmed();
    // Digits with an optional sign, point and exponent; no "inf", "nan" or hex.
    bool digit = false;
    for (QChar c : t) {
        if (c.isDigit())
            digit = true;
        else if (c != QLatin1Char('+') && c != QLatin1Char('-') && c != QLatin1Char('.') && c != QLatin1Char('e') &&
                 c != QLatin1Char('E'))
            RaiseCast(text, "Double");
    }
    if (!digit)
        RaiseCast(text, "Double");
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        RaiseCast(text, "Double");
    return v;
}

QString VarFromFloat(double value) { return FloatToStr(value); }

int TXMLNodeBinding::AttrIntDef(const QString& name, int Default) const
{
    ReadAttribute(name);  // an absent attribute is added empty
    return NodeIntDef(*this, name, Default);
}

QString ReadAttrStr(const TXMLNode& Node, const QString& AttrName)
{
    return Node.HasAttribute(AttrName) ? Node.Attribute(AttrName) : QString();
}

bool WriteAttrStr(const TXMLNode& Node, const QString& AttrName, const QString& Text)
{
    // Must be asked before SetAttribute, after which the attribute is present in either case.
    const bool had = Node.HasAttribute(AttrName);
    Node.SetAttribute(AttrName, Text);
    return had;
}

bool ReadValueChild(const TXMLNode& Parent, const QString& Name, QString& Value)
{
    // A null Parent also gives false, but with nothing added.
    if (!Parent)
        return false;
    if (const TXMLNode child = Parent.FindChild(Name)) {
        Value = UnescapeCtrlChars(child.Attribute(QStringLiteral("Value")));
        return true;
    }
    Parent.AddChild(Name).SetAttribute(QStringLiteral("Value"), EscapeCtrlChars(Value));
    return false;
}

bool WriteValueChild(const TXMLNode& Parent, const QString& Name, const QString& Text)
{
    if (!Parent)
        return false;
    Parent.ChildNode(Name).SetAttribute(QStringLiteral("Value"), EscapeCtrlChars(Text));
    return true;
}

bool WriteIntValueChild(const TXMLNode& Parent, const QString& Name, int Value)
{
    return WriteValueChild(Parent, Name, QString::number(Value));
}

bool ReadIntValueChild(const TXMLNode& Parent, const QString& Name, int& Value)
{
    // Starts empty, so a missing child is appended from an empty text and not from the caller's
    // Value.
    QString text;
    if (!ReadValueChild(Parent, Name, text))
        return false;
    // Blank text counts as read but leaves Value as the caller set it.
    if (IsBlankText(text))
        return true;
    try {
        Value = VarToInt(text);
        return true;
    } catch (const EVariantTypeCastError&) {
        return false;
    }
}

std::vector<int> FindChildrenByAttr(const TXMLNode& Node, const QString& ChildName, const QString& AttrName,
                                    const QString& Text)
{
    (void)ChildName;
    return Node.ChildrenWithAttribute(AttrName, Text);
}

QString NodeTextDef(const TXMLNode& Node, const QString& AttrName, const QString& Default)
{
    const QString v = Node.Attribute(AttrName);
    return v.isEmpty() ? Default : v;
}

QString NodeTextDef(const TXMLNode& Node, int AttrIndex, const QString& Default)
{
    const QString v = Node.AttributeValue(AttrIndex);
    return v.isEmpty() ? Default : v;
}

int NodeIntDef(const TXMLNode& Node, const QString& AttrName, int Default)
{
    const QString v = Node.Attribute(AttrName);
    return v.isEmpty() ? Default : VarToInt(v);
}

void CopyChildNodes(const TXMLNode& Source, const TXMLNode& Target)
{
    for (const TXMLNode& c : Source.ChildNodes())
        c.CloneInto(Target);
}

TXMLNode RenameChildNode(const TXMLNode& OldParent, const TXMLNode& NewParent, const QString& OldName,
                         const QString& NewName)
{
    const TXMLNode old = OldParent.FindChild(OldName);
    if (!old)
        return TXMLNode();
    // NewParent may already hold a copy under the old name, brought along by an earlier
    // CopyChildNodes; without this removal the content would appear twice, once under each name.
    if (const TXMLNode stale = NewParent.FindChild(OldName))
        NewParent.RemoveChild(stale);
    const TXMLNode added = NewParent.AddChild(NewName);
    // Only child nodes are carried over; the attributes of the old element are not.
    CopyChildNodes(old, added);
    return added;
}
