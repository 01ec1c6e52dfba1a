#pragma once
// Element bindings of the measurement document: what every binding shares.
//
// A binding is a typed handle of one element. Reading a typed child returns
// the first child element of that name and appends it when absent; reading an
// attribute adds it empty when absent (code that must not change the document
// looks children up by name instead). Single values live in the "Value"
// attribute of a leaf element. Sections put their bindings in a namespace of
// their own, since the format repeats class names between sections.
#include "document/XMLDom.h"

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

// The conversion error of typed values: "Could not convert variant of type
// (Null) into type (Integer)" for an empty value, "(String)" for a text that
// is not a number of that type.
class EVariantTypeCastError : public std::runtime_error {
public:
    explicit EVariantTypeCastError(const QString& msg) : std::runtime_error(msg.toStdString()) {}
};

// A trimmed text with an optional sign and decimal digits; the conversion
// error otherwise.
int VarToInt(const QString& text);
// A trimmed decimal number ("." as separator, optional exponent); the
// conversion error otherwise.
double VarToFloat(const QString& text);
// The general float text (15 significant digits, "E" exponent, "." separator).
QString VarFromFloat(double value);

// One registration: a child element name and the binding class it gets.
struct TXMLRegistration {
    const char* Name;
    const char* Binding;
};

// Base of every binding.
class TXMLNodeBinding : public TXMLNode {
public:
    TXMLNodeBinding() = default;
    TXMLNodeBinding(const TXMLNode& node) : TXMLNode(node) {}  // NOLINT: implicit by design

protected:
    template <class T>
    T Child(const QString& name) const { return T(ChildNode(name)); }
    // The "TGrid" child when present (nothing created), else the child name.
    template <class T>
    T PreferredChild(const QString& oldName, const QString& name) const
    {
        const TXMLNode old = FindChild(oldName);
        return old ? T(old) : T(ChildNode(name));
    }
    QString AttrText(const QString& name) const { return ReadAttribute(name); }
    void SetAttrText(const QString& name, const QString& value) const { SetAttribute(name, value); }
    // Empty or absent: the conversion error (an absent attribute is added empty first).
    int AttrInt(const QString& name) const { return VarToInt(ReadAttribute(name)); }
    // Empty or absent: Default (an absent attribute is added empty first).
    int AttrIntDef(const QString& name, int Default) const;
    double AttrFloat(const QString& name) const { return VarToFloat(ReadAttribute(name)); }
    void SetAttrInt(const QString& name, int value) const { SetAttribute(name, QString::number(value)); }
    void SetAttrFloat(const QString& name, double value) const { SetAttribute(name, VarFromFloat(value)); }
};

// ---- leaf kinds (an element whose content is the attribute "Value") ----

class TXMLTextLeaf : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    QString Value() const { return AttrText(QStringLiteral("Value")); }
    void SetValue(const QString& v) const { SetAttrText(QStringLiteral("Value"), v); }
};

// Reads '' without creating the attribute when it is absent.
class TXMLGuardedTextLeaf : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    QString Value() const { return Attribute(QStringLiteral("Value")); }
    void SetValue(const QString& v) const { SetAttrText(QStringLiteral("Value"), v); }
};

// The leaves the format reads as a typed text. An empty value reads as ''
// (a blank serial number must not fail every recorded row that copies it).
using TXMLStrictTextLeaf = TXMLTextLeaf;

// Integer; empty or absent raises the conversion error.
class TXMLIntLeaf : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    int Value() const { return AttrInt(QStringLiteral("Value")); }
    void SetValue(int v) const { SetAttrInt(QStringLiteral("Value"), v); }
};

// Integer read through NodeIntDef: empty or absent gives Default.
template <int Default>
class TXMLIntDefLeaf : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    int Value() const { return AttrIntDef(QStringLiteral("Value"), Default); }
    void SetValue(int v) const { SetAttrInt(QStringLiteral("Value"), v); }
};

// Number; empty or absent raises the conversion error.
class TXMLFloatLeaf : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    double Value() const { return AttrFloat(QStringLiteral("Value")); }
    void SetValue(double v) const { SetAttrFloat(QStringLiteral("Value"), v); }
};

// "Value" and "Text", both text.
class TXMLValueTextLeaf : public TXMLTextLeaf {
public:
    using TXMLTextLeaf::TXMLTextLeaf;
    QString Text() const { return AttrText(QStringLiteral("Text")); }
    void SetText(const QString& v) const { SetAttrText(QStringLiteral("Text"), v); }
};

// A repeated child: the parent's children of one tag, in document order,
// other children in between skipped.
template <class Item>
class TXMLNodeCollection {
public:
    TXMLNodeCollection() = default;
    TXMLNodeCollection(const TXMLNode& parent, const QString& itemTag) : FParent(parent), FTag(itemTag) {}
    const TXMLNode& Parent() const { return FParent; }
    const QString& ItemTag() const { return FTag; }
    int Count() const { return FParent.ChildElementCount(FTag); }
    // Null when out of range.
    Item Items(int index) const { return Item(FParent.ChildElementAt(FTag, index)); }
    Item operator[](int index) const { return Items(index); }
    // A new item after the parent's last child.
    Item Add() const { return Item(FParent.AddChild(FTag)); }
    // A new item before the item at index (appended when index is past the last).
    Item Insert(int index) const
    {
        const auto items = FParent.ChildElements(FTag);
        if (index < 0 || size_t(index) >= items.size())
            return Add();
        const auto children = FParent.ChildNodes();
        int pos = 0;
        for (; size_t(pos) < children.size(); ++pos)
            if (children[size_t(pos)] == items[size_t(index)])
                break;
        return Item(FParent.AddChild(FTag, pos));
    }
    void Delete(int index) const
    {
        if (const TXMLNode item = FParent.ChildElementAt(FTag, index))
            FParent.RemoveChild(item);
    }
    void Remove(const TXMLNode& item) const
    {
        if (item && item.NodeName() == FTag)
            FParent.RemoveChild(item);
    }
    void Clear() const
    {
        for (const TXMLNode& n : FParent.ChildElements(FTag))
            FParent.RemoveChild(n);
    }

private:
    TXMLNode FParent;
    QString FTag;
};

// ---- value-child helpers (create nothing unless said) ----

// The attribute's text when Node has it, else "".
QString ReadAttrStr(const TXMLNode& Node, const QString& AttrName);
// Replaces the attribute and returns true when Node has it; else adds it and returns false.
bool WriteAttrStr(const TXMLNode& Node, const QString& AttrName, const QString& Text);
// Parent's child Name: Value := its unescaped "Value", true. A missing child is
// appended with the escaped default in "Value" and false is returned.
bool ReadValueChild(const TXMLNode& Parent, const QString& Name, QString& Value);
bool WriteValueChild(const TXMLNode& Parent, const QString& Name, const QString& Text);
bool ReadIntValueChild(const TXMLNode& Parent, const QString& Name, int& Value);
bool WriteIntValueChild(const TXMLNode& Parent, const QString& Name, int Value);
// Positions (from 0, among all child nodes) of Node's children whose attribute
// AttrName, trimmed, equals Text, trimmed, ignoring case. Empty for none.
// ChildName names the kind of child the caller expects; it is not compared.
std::vector<int> FindChildrenByAttr(const TXMLNode& Node, const QString& ChildName, const QString& AttrName,
                                    const QString& Text);
// The attribute's text, or Default when absent or empty.
QString NodeTextDef(const TXMLNode& Node, const QString& AttrName, const QString& Default);
// The attribute at list position AttrIndex, or Default when absent or empty.
QString NodeTextDef(const TXMLNode& Node, int AttrIndex, const QString& Default);
// The attribute as an integer, or Default when absent or empty; the conversion
// error for any other text that is not an integer.
int NodeIntDef(const TXMLNode& Node, const QString& AttrName, int Default);

// ---- old layout ----

// Appends deep copies of all child nodes of Source to Target.
void CopyChildNodes(const TXMLNode& Source, const TXMLNode& Target);
// Moves OldParent's child OldName as NewName under NewParent (see the conversion); null when absent.
TXMLNode RenameChildNode(const TXMLNode& OldParent, const TXMLNode& NewParent, const QString& OldName,
                         const QString& NewName);
