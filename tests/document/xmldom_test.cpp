/*
 * Checks the XML layer underneath the document classes: parsing, writing, node handles, deep
 * copies and the caches a document keeps about its elements. Most tests parse a short text through
 * DomRoot, change or read the tree, and compare the written text with an exact expectation. A
 * recurring demand is that saved text loads again to the same tree, which governs how control
 * characters, entities and blanks between elements are treated. Two tests guard cached state:
 * memos attached to an element, and the by-name lookup of children, which must both notice every
 * edit that concerns them.
 */
#include "document/XMLDom.h"
#include "document/XMLMQBase.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/QtPrinters.h"

namespace {
// Only the root handle is returned; the pointer from Parse is gone when the call ends. That works
// because a node handle keeps its document alive. Parse errors pass through as EXMLDocError.
TXMLNode DomRoot(const QByteArray& xml) { return TXMLDocument::Parse(xml)->DocumentElement(); }
}  // namespace

TEST(XMLDom, RoundTripKeepsNamesAttributeOrderLineFeedsAndSymbols)
{
    TXMLNode root = TXMLDocument::Create("MQRVDoc")->DocumentElement();
    root.SetAttribute("Zeta", "1");
    root.SetAttribute("Alpha", "2");
    TXMLNode leaf = root.AddChild("Notes");
    // Line feeds, carriage returns and tabs in an attribute must be written as character
    // references, because an XML parser turns the raw characters into blanks when it normalizes
    // attribute values.
    leaf.SetAttribute("Value", "line 1\nline 2\r\n\ttab \"q\" <&>");
    leaf.SetAttribute("Unit", QString::fromUtf8("µ°δΩ"));
    root.SetAttribute("Zeta", "3");  // a replaced attribute keeps its place
    for (bool indented : {false, true}) {
        SCOPED_TRACE(indented);
        const QString text = indented ? root.XMLFormat() : root.XML();
        TXMLNode again = DomRoot(text.toUtf8());
        EXPECT_EQ(again.AttributeName(0), "Zeta");
        EXPECT_EQ(again.AttributeValue(0), "3");
        EXPECT_EQ(again.AttributeName(1), "Alpha");
        const TXMLNode notes = again.FindChild("Notes");
        EXPECT_EQ(notes.Attribute("Value"), "line 1\nline 2\r\n\ttab \"q\" <&>");
        EXPECT_EQ(notes.Attribute("Unit"), QString::fromUtf8("µ°δΩ"));
        // Holds for the indented text as well: the line breaks and blanks added between elements
        // do not come back as nodes, so the compact output is identical again.
        EXPECT_EQ(again.XML(), root.XML());
    }
    EXPECT_TRUE(root.XML().contains(QString::fromUtf8("µ°δΩ")));  // written as characters, not references
    EXPECT_EQ(root.XMLFormat(), "<MQRVDoc Zeta=\"3\" Alpha=\"2\">\n  <Notes Value=\"line 1&#10;line 2&#13;&#10;&#9;tab "
                                "&quot;q&quot; &lt;&amp;&gt;\" Unit=\"" + QString::fromUtf8("µ°δΩ") + "\"/>\n</MQRVDoc>");
}

TEST(XMLDom, CharactersXmlForbidsAreStrippedSoTheTextLoadsAgain)
{
    TXMLNode root = TXMLDocument::Create("MQRVDoc")->DocumentElement();
    // Three kinds of forbidden character are mixed in: a control character, the noncharacter
    // U+FFFF and half a surrogate pair. Each is dropped without a substitute, so the neighbours
    // close up to "xyz".
    root.AddChild("A").SetAttribute("Value", QString("x") + QChar(1) + "y" + QChar(0xFFFF) + QChar(0xD800) + "z");
    root.AddChild("B").SetText(QString("t") + QChar(0x1B) + "u");
    const TXMLNode again = DomRoot(root.XML().toUtf8());
    EXPECT_EQ(again.FindChild("A").Attribute("Value"), "xyz");
    EXPECT_EQ(again.FindChild("B").Text(), "tu");
    const QString pair = QString::fromUtf16(u"\U0001F600");  // a valid surrogate pair stays
    EXPECT_EQ(XMLCleanText(pair), pair);
}

TEST(XMLDom, IndentedAndCompactTwinsGiveTheSameTreeAndPositions)
{
    const QByteArray compact = "<R><Limit Connection=\"UST A\"/><Other/><Limit Connection=\" ust a \"/>"
                               "<Text> keep </Text></R>";
    const QByteArray indented = "<R>\n  <Limit Connection=\"UST A\"/>\n  <Other/>\n\t<Limit Connection=\" ust a \"/>\n"
                                "  <Text> keep </Text>\n</R>\n";
    const TXMLNode a = DomRoot(compact), b = DomRoot(indented);
    EXPECT_EQ(a.XML(), b.XML());
    EXPECT_EQ(b.ChildCount(), 4);
    EXPECT_EQ(b.FindChild("Text").Text(), " keep ");  // text content is never touched
    // Positions count all children, not only the Limit elements, so Other takes 1 and the second
    // match is 2. Were the blanks of the indented text kept as nodes, the matches would be at 1
    // and 5. The comparison also ignores letter case and surrounding blanks, as " ust a " matches
    // "UST A".
    const std::vector<int> expected{0, 2};
    EXPECT_EQ(FindChildrenByAttr(a, "Limit", "Connection", "UST A"), expected);
    EXPECT_EQ(FindChildrenByAttr(b, "Limit", "Connection", "UST A"), expected);
}

TEST(XMLDom, ParserErrorsReachTheCallerAndNothingOutsideIsRead)
{
    EXPECT_THROW(DomRoot("<MQRVDoc><A></MQRVDoc>"), EXMLDocError);
    EXPECT_THROW(DomRoot(""), EXMLDocError);
    EXPECT_THROW(DomRoot("<a/><b/>"), EXMLDocError);
    try {
        // The message must carry a line reference, so that whoever sees the error can find the
        // place in the text.
        DomRoot("<MQRVDoc>\n<A>\n</MQRVDoc>");
        FAIL();
    } catch (const EXMLDocError& e) {
        EXPECT_TRUE(QString(e.what()).contains("line")) << e.what();
    }
    TTempFolder dir;
    const QString secret = dir.File("secret.txt");
    WriteFileBytes(secret, "SECRET");
    // One entity points at a real file and the other is defined inline. Both references vanish
    // from the tree: the file's content must not be pulled in, and a reference left in the text
    // would have no definition once it is saved without the DTD.
    const QByteArray doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQRVDoc [\n<!ENTITY ext SYSTEM \"file://" +
                           secret.toUtf8() + "\">\n<!ENTITY int \"inner\">\n]>\n<MQRVDoc A=\"1\">&ext;&int;<B/></MQRVDoc>";
    const TXMLNode root = DomRoot(doc);
    EXPECT_FALSE(root.XML().contains("SECRET"));
    EXPECT_EQ(root.XML(), "<MQRVDoc A=\"1\"><B/></MQRVDoc>");  // saved text loads without a DTD
    EXPECT_NO_THROW(DomRoot(root.XML().toUtf8()));
}

TEST(XMLDom, HandlesKeepTheirDocumentAndRemovedNodesAlive)
{
    // Declared outside the block on purpose: once the block ends, these two handles are all that
    // holds the document. The child can still reach its parent, and the removed node keeps its
    // attributes although it is no longer in the tree.
    TXMLNode child, removed;
    {
        TXMLNode root = TXMLDocument::Create("Doc")->DocumentElement();
        child = root.AddChild("Child");
        removed = root.AddChild("Gone");
        removed.SetAttribute("Value", "still here");
        root.RemoveChild(removed);
        EXPECT_EQ(root.ChildCount(), 1);
        // The second argument is the position among the children, so First lands ahead of Child.
        EXPECT_EQ(root.AddChild("First", 0).NodeName(), "First");
        EXPECT_EQ(root.ChildAt(0).NodeName(), "First");
    }
    EXPECT_EQ(child.ParentNode().NodeName(), "Doc");
    EXPECT_EQ(removed.Attribute("Value"), "still here");
    // Names are checked before anything is created or set: an empty name, one with a blank and one
    // starting with a digit are refused by an exception, not repaired.
    EXPECT_THROW(child.AddChild(""), EXMLDocError);
    EXPECT_THROW(child.AddChild("a b"), EXMLDocError);
    EXPECT_THROW(child.SetAttribute("1x", "v"), EXMLDocError);
}

TEST(XMLDom, OnlyElementsTakeChildren)
{
    // Found by the document fuzz target: a value child asked of a text node.
    TXMLNode root = DomRoot("<Doc>text<![CDATA[c]]><!--k--></Doc>");
    // The three children are a text, a CDATA section and a comment. Asking any of them for a child
    // gives a null node or false instead of an exception, and the tree must be unchanged at the
    // end.
    for (const TXMLNode& child : root.ChildNodes()) {
        EXPECT_TRUE(child.AddChild("Value").IsNull());
        int v = 3;
        EXPECT_FALSE(ReadIntValueChild(child, "Value", v));
        EXPECT_TRUE(root.CloneInto(child).IsNull());
    }
    EXPECT_EQ(root.XML(), "<Doc>text<![CDATA[c]]><!--k--></Doc>");
}

TEST(XMLDom, AWhitespaceValueGivesWayToChildElements)
{
    // Found by the document fuzz target: "<Doc>\n \n</Doc>" given a child
    // saved the blanks between elements, which the next load dropped.
    for (const char* xml : {"<Doc>\n \n</Doc>", "<Doc>  </Doc>"}) {
        TXMLNode root = DomRoot(xml);
        root.AddChild("A");
        // The source belongs to another document, so this covers a copy across documents as well
        // as adding a child. The blank text is already gone after AddChild, and the copy is
        // appended behind A.
        DomRoot("<Src/>").CloneInto(root);
        EXPECT_EQ(root.XML(), "<Doc><A/><Src/></Doc>");
        EXPECT_EQ(DomRoot(root.XML().toUtf8()).XML(), root.XML());
    }
    // A value that is more than blanks stays, and a blank value alone too.
    TXMLNode text = DomRoot("<Doc> t </Doc>");
    // Here the text has a letter in it, so it counts as content and stays with both its blanks.
    // Only text made of nothing but blanks gives way.
    text.AddChild("A");
    EXPECT_EQ(text.XML(), "<Doc> t <A/></Doc>");
    EXPECT_EQ(DomRoot("<Doc>  </Doc>").Text(), "  ");
}

TEST(XMLDom, DeepCopyAndUtf16Input)
{
    TXMLNode root = DomRoot("<Doc><Src a=\"1\"><X>t</X><!--c--></Src><Dst/></Doc>");
    root.FindChild("Src").CloneInto(root.FindChild("Dst"));
    EXPECT_EQ(root.FindChild("Dst").XML(), "<Dst><Src a=\"1\"><X>t</X><!--c--></Src></Dst>");
    // The byte order mark for little-endian UTF-16, given with its length of 2. The text appended
    // below is in the byte order of the machine, so the two agree on a little-endian host.
    QByteArray utf16("\xFF\xFE", 2);
    const QString text = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Doc V=\"δ\"/>\r\n");
    // The size counts 16-bit units and append wants bytes, hence the factor of 2.
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    EXPECT_EQ(DomRoot(utf16).Attribute("V"), QString::fromUtf8("δ"));
}

// A writer's memo of an element lasts until something in the element's
// subtree changes or the element leaves the tree; changes elsewhere and reads keep it.
TEST(XMLDom, AMemoGoesWithEveryChangeBelowItsElement)
{
    struct Memo : TXMLNodeMemo {};
    const char* xml = "<D A=\"1\"><G N=\"g\"><R C=\"1\"><I/></R>x</G><S/></D>";
    struct Case {
        const char* name;
        std::function<void(const TXMLNode& root)> act;
        bool kept;
    };
    auto g = [](const TXMLNode& root) { return root.FindChild("G"); };
    auto r = [&](const TXMLNode& root) { return g(root).FindChild("R"); };
    // The memo always sits on G, and kept tells whether it should survive the action. Two cases
    // are easy to misjudge: removing an attribute that is not there changes nothing and keeps the
    // memo, while ReadAttribute on an absent name creates the attribute and so counts as a change.
    const std::vector<Case> cases = {
        {"reads", [&](const TXMLNode& root) { (void)r(root).Attribute("C"), (void)g(root).XML(), (void)root.ChildNode("G"); }, true},
        {"sibling changed", [](const TXMLNode& root) { root.FindChild("S").SetAttribute("V", "1"); }, true},
        {"parent attribute", [](const TXMLNode& root) { root.SetAttribute("A", "2"); }, true},
        {"element attribute", [&](const TXMLNode& root) { g(root).SetAttribute("N", "h"); }, false},
        {"row attribute", [&](const TXMLNode& root) { r(root).SetAttributeUtf8("C", "2"); }, false},
        {"row attribute list", [&](const TXMLNode& root) { r(root).SetAttributeListUtf8({"C"}, {"1"}); }, false},
        {"row attribute by index", [&](const TXMLNode& root) { r(root).SetAttributeValue(0, "3"); }, false},
        {"row attribute removed", [&](const TXMLNode& root) { r(root).RemoveAttribute("C"); }, false},
        {"absent attribute removed", [&](const TXMLNode& root) { r(root).RemoveAttribute("Z"); }, true},
        {"row attributes cleared", [&](const TXMLNode& root) { r(root).ClearAttributes(); }, false},
        {"attribute read into being", [&](const TXMLNode& root) { (void)r(root).ReadAttribute("New"); }, false},
        {"grandchild added", [&](const TXMLNode& root) { r(root).FindChild("I").AddChild("J"); }, false},
        {"row removed", [&](const TXMLNode& root) { g(root).RemoveChild(r(root)); }, false},
        {"row children cleared", [&](const TXMLNode& root) { r(root).ClearChildNodes(); }, false},
        {"text set", [&](const TXMLNode& root) { r(root).FindChild("I").SetText("t"); }, false},
        {"copy into the row", [&](const TXMLNode& root) { root.FindChild("S").CloneInto(r(root)); }, false},
        {"element removed from its parent", [&](const TXMLNode& root) { root.RemoveChild(g(root)); }, false},
        {"parent's children cleared", [](const TXMLNode& root) { root.ClearChildNodes(); }, false},
        {"sibling removed", [](const TXMLNode& root) { root.RemoveChild(root.FindChild("S")); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case parses its own document, because the actions alter the tree and a memo can be
        // taken only once.
        const TXMLNode root = DomRoot(xml);
        const TXMLNode grid = root.FindChild("G");
        const auto& doc = root.OwnerDocument();
        // The memo is filed under the raw node. The grid handle keeps that node alive through the
        // cases that take it out of the tree, so the pointer is still valid for TakeMemo.
        doc->KeepMemo(grid.Raw(), std::make_shared<Memo>());
        c.act(root);
        EXPECT_EQ(doc->TakeMemo(grid.Raw()) != nullptr, c.kept);
        EXPECT_EQ(doc->TakeMemo(grid.Raw()), nullptr);  // taken once
    }
}

// A long element is looked through once, then its children are found by name
// from what the document keeps: whatever the edits, every lookup gives what a
// walk through the children gives.
TEST(XMLDom, LookupsInALongElementAfterEditsEqualAWalk)
{
    // Builds 601 children: one Headers, 593 R and 7 Formula elements, the latter at i = 5, 102,
    // 199 and so on up to 587. Scattering them makes an index within one name differ from the
    // position among all children.
    const TXMLNode root = TXMLDocument::Create("Grid")->DocumentElement();
    root.AddChild("Headers");
    for (int i = 0; i < 600; ++i)
        root.AddChild(i % 97 == 5 ? "Formula" : "R").SetAttribute("N", QString::number(i));
    // The reference answer: a plain pass over ChildNodes that uses none of the by-name lookups
    // under test.
    auto walk = [&root](const QString& name) {
        std::vector<TXMLNode> out;
        for (const TXMLNode& n : root.ChildNodes())
            if (n.IsElement() && n.NodeName() == name)
                out.push_back(n);
        return out;
    };
    auto expectSame = [&] {
        // VisibleCols and Info do not exist at first, so the lookups are also asked for names with
        // no match and must notice when such an element turns up later.
        for (const QString name : {"R", "Formula", "Headers", "VisibleCols", "Info"}) {
            SCOPED_TRACE(name.toStdString());
            const std::vector<TXMLNode> all = walk(name);
            ASSERT_EQ(root.ChildElementCount(name), int(all.size()));
            ASSERT_EQ(root.ChildElements(name), all);
            EXPECT_EQ(root.FindChild(name), all.empty() ? TXMLNode() : all.front());
            // Tries the first, second, middle and last index and then one past the end and -1,
            // which must both give a null node. With no matches every index tried is out of range.
            for (int i : {0, 1, int(all.size()) / 2, int(all.size()) - 1, int(all.size()), -1})
                EXPECT_EQ(root.ChildElementAt(name, i), i >= 0 && i < int(all.size()) ? all[size_t(i)] : TXMLNode())
                    << i;
        }
    };
    struct Edit {
        const char* Name;
        std::function<void()> Do;
    };
    const TXMLNode other = TXMLDocument::Create("Other")->DocumentElement();
    other.AddChild("Info").SetAttribute("X", "1");
    // The edits run in sequence on the same root, so order matters: removing row 300 and setting a
    // text on row 7 need enough rows left by the steps before. Together they cover changes at the
    // end, in the middle and at the front, plus a complete clearing and refilling.
    const std::vector<Edit> edits = {
        {"none", [] {}},
        {"rows appended", [&] {
             for (int i = 0; i < 5; ++i)
                 root.AddChild("R");
         }},
        {"an element of a name not seen before", [&] { root.AddChild("VisibleCols"); }},
        {"the last row removed", [&] { root.RemoveChild(walk("R").back()); }},
        {"a middle row removed", [&] { root.RemoveChild(walk("R")[300]); }},
        {"the first formula removed", [&] { root.RemoveChild(walk("Formula").front()); }},
        {"a row inserted before the second child", [&] { root.AddChild("R", 1); }},
        {"a copy appended", [&] { other.FindChild("Info").CloneInto(root); }},
        {"rows taken out by the collection", [&] {
             // The collection counts R elements only. Deleting the last one first leaves index 10
             // valid, and Insert(3) then adds a row among those that remain.
             TXMLNodeCollection<TXMLNodeBinding> rows(root, "R");
             rows.Delete(rows.Count() - 1);
             rows.Delete(10);
             rows.Insert(3);
         }},
        {"a text set on a row", [&] { walk("R")[7].SetText("t"); }},
        {"all rows cleared by the collection", [&] { TXMLNodeCollection<TXMLNodeBinding>(root, "R").Clear(); }},
        {"many rows again", [&] {
             for (int i = 0; i < 400; ++i)
                 root.AddChild("R");
         }},
        {"all children cleared", [&] { root.ClearChildNodes(); }},
        {"one child again", [&] { root.AddChild("R"); }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.Name);
        e.Do();
        expectSame();
        expectSame();  // the second time from what the first look kept
    }
}

// The document's text handed out in pieces equals the text made at once, and
// the leading attributes of a row are read in one pass.
TEST(XMLDom, TextInPiecesAndLeadingAttributes)
{
    const TXMLNode root = DomRoot("<A x=\"1\"><B C000=\"a &amp; b\" C001=\"&#10;\" C002=\"\" S001=\"2\"/><B C000=\"1\"/>"
                               "<!--c--><T>text</T></A>");
    for (const bool format : {false, true}) {
        // Collected across calls, since the text may arrive in one piece or many. Only the joined
        // result is compared, and at least one call is required.
        QByteArray pieces;
        int calls = 0;
        ASSERT_TRUE(root.WriteXML(
            [&](const char* p, qsizetype n) {
                pieces.append(p, n);
                ++calls;
                return true;
            },
            format));
        EXPECT_GE(calls, 1);
        EXPECT_EQ(QString::fromUtf8(pieces), format ? root.XMLFormat() : root.XML());
        EXPECT_FALSE(pieces.endsWith('\n'));
        // A writer that refuses stops the writing.
        EXPECT_FALSE(root.WriteXML([](const char*, qsizetype) { return false; }, format));
    }

    const std::vector<QByteArray> names = {"C000", "C001", "C002"};
    const TXMLNode b1 = root.ChildElementAt("B", 0), b2 = root.ChildElementAt("B", 1);
    std::vector<QString> values;
    bool all = true;
    // Reading goes by position as well as name and stops at the first attribute that does not fit.
    // The result is the number read, and all is true only when the names and the element's
    // attributes match completely, with none left over on either side.
    EXPECT_EQ(b1.ReadLeadingAttributes(names, values, &all), 3);
    EXPECT_EQ(values, (std::vector<QString>{"a & b", "\n", ""}));
    EXPECT_FALSE(all);  // S001 follows
    values.clear();
    EXPECT_EQ(b2.ReadLeadingAttributes(names, values, &all), 1);
    EXPECT_FALSE(all);  // C001 and C002 are missing
    values.clear();
    EXPECT_EQ(b2.ReadLeadingAttributes({"C000"}, values, &all), 1);
    EXPECT_TRUE(all);
    EXPECT_EQ(b2.AttributeCount(), 1);  // nothing was created
    // The first attribute of the root is x, so asking for y matches nothing and gives 0.
    EXPECT_EQ(root.ReadLeadingAttributes({"y"}, values, &all), 0);
}

// A document whose own DTD declares an entity used in attributes loads, and
// what it saves loads back to the same tree.
TEST(XMLDom, EntityReferencesInAttributesGoLikeThoseInText)
{
    const QByteArray doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQRVDoc [\n<!ENTITY e \"x\">\n]>\n"
                           "<MQRVDoc A=\"a&e;b\"><B C=\"&e;\" D=\"&amp;&#65;\">t&e;</B></MQRVDoc>";
    const TXMLNode root = DomRoot(doc);
    const QString saved = root.XML();
    // References to the declared entity are dropped, not expanded, so "a&e;b" becomes "ab" and C
    // stays as an empty attribute. The predefined &amp; and the numeric reference for A are
    // ordinary characters and survive, with the ampersand escaped again on writing.
    EXPECT_EQ(saved, "<MQRVDoc A=\"ab\"><B C=\"\" D=\"&amp;A\">t</B></MQRVDoc>");
    const TXMLNode again = DomRoot(saved.toUtf8());
    EXPECT_EQ(again.XML(), saved);
    EXPECT_EQ(root.Attribute("A"), "ab");
    EXPECT_EQ(root.FindChild("B").Attribute("D"), "&A");
}

// Documents past libxml2's default input limits (10,000,000 bytes) are read;
// beyond the program's own cap a clear error says why not.
TEST(XMLDom, LargeDocumentsLoadAndACapRefusesLargerOnes)
{
    QByteArray big = "<MQRVDoc>";
    const QByteArray row = "<R C000=\"1.2345678E-9\" C001=\"2.5 kV\" C002=\"text with words\"/>";
    // A row is 61 bytes, so passing 12,000,000 takes about 196,700 rows, well over the 150,000
    // checked below. A parser that stopped early without an error would fall short of that count.
    while (big.size() < 12'000'000)
        big += row;
    big += "</MQRVDoc>";
    const TXMLNode root = DomRoot(big);
    EXPECT_GT(root.ChildElementCount("R"), 150000);

    TTempFolder dir;
    const QString file = dir.File("big.xml");
    WriteFileBytes(file, big);
    // The default cap must lie above this file's 12 MB. The second call passes a cap of 1,000,000
    // bytes, which the same file exceeds, and the error has to name size as the reason.
    EXPECT_NO_THROW(TXMLDocument::ParseFile(file));
    try {
        TXMLDocument::ParseFile(file, 1'000'000);
        FAIL() << "read past the cap";
    } catch (const EXMLDocError& e) {
        EXPECT_TRUE(QString(e.what()).contains("larger than")) << e.what();
    }
}
