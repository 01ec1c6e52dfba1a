/*
 * Pins the typed layer over XML nodes: leaf bindings, tag collections, helpers for Value children
 * and attributes, and the conversion of the old document layout. The tests parse small literals,
 * act on them through that layer and mostly compare attributes or serialized elements, so side
 * effects on the tree count as much as returned values. That matters because several reads create
 * the child or attribute they look for. Every test builds its own documents, but within a test
 * later checks rely on what earlier ones left in the tree.
 */
#include "document/XMLMQRVDoc.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Callers keep only the node, not the document, so the node must stay usable on its own.
TXMLNode Root(const QByteArray& xml) { return TXMLDocument::Parse(xml)->DocumentElement(); }

// A binding of our own with one leaf of each kind.
class TTestLeaves : public TXMLNodeBinding {
public:
    using TXMLNodeBinding::TXMLNodeBinding;
    TXMLTextLeaf Text() const { return Child<TXMLTextLeaf>("Text"); }
    TXMLGuardedTextLeaf Guarded() const { return Child<TXMLGuardedTextLeaf>("Guarded"); }
    TXMLIntLeaf Int() const { return Child<TXMLIntLeaf>("Int"); }
    TXMLIntDefLeaf<1> IntDef() const { return Child<TXMLIntDefLeaf<1>>("IntDef"); }
    TXMLFloatLeaf Float() const { return Child<TXMLFloatLeaf>("Float"); }
};

// An absent value is reported as Null and text that is no integer as String; the wording is
// compared verbatim.
const char* kNull = "Could not convert variant of type (Null) into type (Integer)";
const char* kString = "Could not convert variant of type (String) into type (Integer)";

// Gives the message of a cast error, or an empty string when f finishes. Other exceptions pass
// through and fail the test.
std::string Error(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EVariantTypeCastError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Bindings, LeafKindsReadAbsentEmptyAndWellFormedValues)
{
    TTestLeaves b(Root("<S/>"));
    // Absent: the text leaf creates the attribute empty, the guarded one creates nothing.
    EXPECT_EQ(b.Text().Value(), "");
    EXPECT_EQ(b.Guarded().Value(), "");
    EXPECT_EQ(b.XML(), "<S><Text Value=\"\"/><Guarded/></S>");
    EXPECT_EQ(Error([&] { b.Int().Value(); }), kNull);
    EXPECT_EQ(b.Int().XML(), "<Int Value=\"\"/>");  // created before it failed
    // The template argument stands in for a missing value only; malformed text still throws, as
    // the cases below show.
    EXPECT_EQ(b.IntDef().Value(), 1);
    EXPECT_EQ(Error([&] { b.Float().Value(); }), "Could not convert variant of type (Null) into type (Double)");

    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Surrounding blanks and a plus sign are accepted. 99999999999 consists of digits only but
    // exceeds 2147483647, the largest 32-bit int, so it fails like other malformed text.
    for (const Case& c : {Case{" 42 ", true, 42}, Case{"+7", true, 7}, Case{"-13", true, -13}, Case{"12x", false, 0},
                          Case{"1.5", false, 0}, Case{"0x10", false, 0}, Case{"99999999999", false, 0},
                          Case{"-", false, 0}}) {
        SCOPED_TRACE(c.text);
        b.Int().SetAttribute("Value", c.text);
        b.IntDef().SetAttribute("Value", c.text);
        if (c.ok) {
            EXPECT_EQ(b.Int().Value(), c.value);
            EXPECT_EQ(b.IntDef().Value(), c.value);
        } else {
            EXPECT_EQ(Error([&] { b.Int().Value(); }), kString);
            EXPECT_EQ(Error([&] { b.IntDef().Value(); }), kString);
        }
    }
    b.Float().SetValue(1.25e-8);
    EXPECT_EQ(b.Float().Attribute("Value"), "1.25E-8");
    EXPECT_DOUBLE_EQ(b.Float().Value(), 1.25e-8);
    // Many number parsers accept "nan"; this leaf has to refuse it.
    b.Float().SetAttribute("Value", "nan");
    EXPECT_THROW(b.Float().Value(), EVariantTypeCastError);
    // Writing an empty text does create the attribute, unlike the guarded read above.
    b.Guarded().SetValue("");
    EXPECT_TRUE(b.Guarded().HasAttribute("Value"));
}

TEST(Bindings, CollectionCountsOnlyItsTagInDocumentOrder)
{
    const TXMLNode parent = Root("<Setup/>");
    TXMLNodeCollection<TXMLTextLeaf> items(parent, "JPEGFiles");
    items.Add().SetValue("a");
    parent.AddChild("Other");
    items.Add().SetValue("c");
    EXPECT_EQ(items.Count(), 2);
    // The index counts items, not children: "b" goes in front of item 1 ("c") and so lands behind
    // Other.
    items.Insert(1).SetValue("b");
    EXPECT_EQ(parent.XML(), "<Setup><JPEGFiles Value=\"a\"/><Other/><JPEGFiles Value=\"b\"/><JPEGFiles Value=\"c\"/></Setup>");
    EXPECT_EQ(items[2].Value(), "c");
    EXPECT_TRUE(items[3].IsNull());
    items.Delete(0);
    // After the deletion "b" is item 0 and "c" is item 1, so this removes "c".
    items.Remove(items[1]);
    items.Remove(parent.FindChild("Other"));  // not an item: stays
    EXPECT_EQ(parent.XML(), "<Setup><Other/><JPEGFiles Value=\"b\"/></Setup>");
    items.Clear();
    EXPECT_EQ(parent.XML(), "<Setup><Other/></Setup>");
}

TEST(Bindings, ValueChildHelpers)
{
    const TXMLNode p = Root("<P><Blank Value=\"  \"/><Bad Value=\"12x\"/><Good Value=\"-4\"/><Esc Value=\"a\\nb\"/></P>");
    QString text = "a\tb";
    // A missing child makes the read return false and keep the variable, but the child is created
    // with the variable's text as its value, the tab stored as backslash and t.
    EXPECT_FALSE(ReadValueChild(p, "Missing", text));
    EXPECT_EQ(text, "a\tb");
    EXPECT_EQ(p.FindChild("Missing").Attribute("Value"), "a\\tb");
    EXPECT_TRUE(ReadValueChild(p, "Esc", text));
    EXPECT_EQ(text, "a\nb");
    EXPECT_FALSE(ReadValueChild(TXMLNode(), "X", text));

    int v = 5;
    // A blank value counts as read and leaves the number alone, while "12x" is a failure.
    EXPECT_TRUE(ReadIntValueChild(p, "Blank", v));
    EXPECT_EQ(v, 5);
    EXPECT_FALSE(ReadIntValueChild(p, "Bad", v));
    EXPECT_TRUE(ReadIntValueChild(p, "Good", v));
    EXPECT_EQ(v, -4);
    // Unlike the text helper, the integer one creates the child empty and does not store the
    // current -4.
    EXPECT_FALSE(ReadIntValueChild(p, "NewInt", v));
    EXPECT_EQ(p.FindChild("NewInt").XML(), "<NewInt Value=\"\"/>");
    EXPECT_TRUE(WriteIntValueChild(p, "NewInt", 12));
    EXPECT_TRUE(WriteValueChild(p, "Multi", "x\\y\r\n"));
    // The backslash itself is doubled, so that a stored backslash followed by a letter reads back
    // unambiguously.
    EXPECT_EQ(p.FindChild("Multi").Attribute("Value"), "x\\\\y\\r\\n");
    EXPECT_TRUE(ReadValueChild(p, "Multi", text));
    EXPECT_EQ(text, "x\\y\r\n");

    EXPECT_EQ(ReadAttrStr(p, "None"), "");
    EXPECT_FALSE(p.HasAttribute("None"));
    // The result tells whether the attribute was there before the write, not whether the write
    // worked.
    EXPECT_FALSE(WriteAttrStr(p, "A", "1"));
    EXPECT_TRUE(WriteAttrStr(p, "A", "2"));
    EXPECT_EQ(NodeTextDef(p, "A", "d"), "2");
    EXPECT_EQ(NodeTextDef(p, "None", "d"), "d");
    EXPECT_EQ(NodeTextDef(p, 5, "d"), "d");
    EXPECT_EQ(NodeIntDef(p, "None", 3), 3);
}

TEST(Bindings, FindChildrenByAttrTrimsIgnoresCaseAndCountsEveryChild)
{
    const TXMLNode r = Root("<R><Limit MeasItem=\"ABC\"/>text<Limit MeasItem=\"x\"/><Limit MeasItem=\" abc\"/></R>");
    // Indexes count the text node too: the children are ABC (0), text (1), x (2) and " abc" (3).
    EXPECT_EQ(FindChildrenByAttr(r, "Limit", "MeasItem", "  abc "), (std::vector<int>{0, 3}));
    EXPECT_TRUE(FindChildrenByAttr(r, "Limit", "MeasItem", "none").empty());
    EXPECT_TRUE(FindChildrenByAttr(TXMLNode(), "Limit", "MeasItem", "abc").empty());
}

TEST(Bindings, NewDocumentAndRootCheck)
{
    const TXMLMQRVDocType doc = NewMQRVDoc();
    EXPECT_EQ(doc.XML(), "<MQRVDoc Version=\"2.0\"/>");
    // Merely calling these accessors adds the elements.
    doc.DUTGeneral();
    doc.KQ();
    EXPECT_EQ(doc.XML(), "<MQRVDoc Version=\"2.0\"><DUTGeneral/><KQ/></MQRVDoc>");
    EXPECT_THROW(LoadMQRVDocFromBytes("<Other/>"), EXMLDocError);
    ASSERT_EQ(TXMLMQRVDocType::Registrations().size(), 5u);
    EXPECT_STREQ(TXMLMQRVDocType::Registrations()[3].Name, "KQ");
}

TEST(Bindings, OldLayoutIsConverted)
{
    const TXMLMQRVDocType old = LoadMQRVDocFromBytes(
        "<MQRVDoc Name=\"old\"><Extra/><TTavin6390Doc A=\"1\"><TKQSequence S=\"1\"><X/><TGrid><R C000=\"1\"/></TGrid>"
        "<Y/></TKQSequence><Dropped/></TTavin6390Doc></MQRVDoc>");
    const TXMLMQRVDocType n = ConvertOldDocument(old);
    // TGrid becomes Grid and moves behind its siblings X and Y. The attributes Name, A and S and
    // the elements Extra and Dropped are not carried over.
    EXPECT_EQ(n.XML(), "<MQRVDoc Version=\"2.0\"><KQ><Sequence><X/><Y/><Grid><R C000=\"1\"/></Grid></Sequence></KQ>"
                       "</MQRVDoc>");
    const TXMLMQRVDocType plain = LoadMQRVDocFromBytes("<MQRVDoc><Unknown Value=\"1\"/></MQRVDoc>");
    // Without the old element inside there is nothing to convert, and the same document comes back
    // unchanged.
    EXPECT_EQ(ConvertOldDocument(plain), plain);
    EXPECT_EQ(plain.XML(), "<MQRVDoc><Unknown Value=\"1\"/></MQRVDoc>");
    EXPECT_TRUE(RenameChildNode(plain, n, "Absent", "New").IsNull());
}
