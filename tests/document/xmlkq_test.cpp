/*
 * Pins down how the measurement document wrappers read, create and change nodes, from single Setup
 * leaves up to the limit items of a sequence table. Documents come from NewMQRVDoc or from literal
 * bytes, and the expectations look at both the returned values and the resulting XML, because
 * plain reads can add elements and attributes. The limit tests share the kSequence table: its
 * items hang below a step row and are found by connection and measured quantity. Each test parses
 * its own copy, but inside a test the order of calls matters, since edits accumulate.
 */
#include "document/MQXML.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

using namespace XMLKQ;

namespace {

// Returns the text of the conversion error f raises, or an empty string if f finishes normally, so
// a test can compare the exact message. Exceptions of other types pass through and fail the test.
std::string KqError(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EVariantTypeCastError& e) {
        return e.what();
    }
    return "";
}

// A sequence table: four leading children, two steps, limit items in step 1.
const char* kSequence =
    "<MQRVDoc><KQ><Sequence><Grid><FixedRows Value=\"1\"/><FixedCols Value=\"1\"/>"
    "<Headers C000=\"Nr\" C001=\"a\" C002=\"b\" C003=\"c\" C004=\"UST A\" C005=\"UST B\" C006=\"UST A&amp;B\" "
    "C007=\"GST A&amp;B\" C008=\"GSTg A\" C009=\"GSTg B\" C010=\"GSTg A&amp;B\"/><ColWidths Visible=\"11111111111\"/>"
    "<R C000=\"1\">"
    "<Limit Connection=\"UST A\" MeasItem=\"tandelta\" Value=\"200\" IsRel=\"1\" Att_MinTol=\"-5\" Att_MaxTol=\"5\" "
    "Att_Action=\"warn\" Fail_MinTol=\"\" Fail_MaxTol=\"\" Fail_Action=\"\" ConnectionIdx=\"0\" MeasItemIdx=\"1\" SIValue=\"200\"/>"
    "<Limit Connection=\"UST B\" MeasItem=\"tandelta\" Value=\"200\" IsRel=\"0\" Att_MinTol=\"-5\" Att_MaxTol=\"5\" "
    "Att_Action=\"\" Fail_MinTol=\"-10\" Fail_MaxTol=\"10\" Fail_Action=\"stop\" ConnectionIdx=\"1\" MeasItemIdx=\"1\" SIValue=\"200\"/>"
    "<Limit Connection=\"UST A&amp;B\" MeasItem=\"C\" Value=\"-2\" IsRel=\"1\" Att_MinTol=\"-10\" Att_MaxTol=\"10\" "
    "Att_Action=\"\" Fail_MinTol=\"\" Fail_MaxTol=\"\" Fail_Action=\"\" ConnectionIdx=\"2\" MeasItemIdx=\"2\" SIValue=\"-2\"/>"
    "<Limit Connection=\"GST A&amp;B\"/>"
    "<Limit Connection=\"Alt name\" MeasItem=\"Cx\" Value=\"1n\" IsRel=\"0\" Att_MinTol=\"-1n\" Att_MaxTol=\"1n\" "
    "Att_Action=\"\" Fail_MinTol=\"\" Fail_MaxTol=\"\" Fail_Action=\"\" ConnectionIdx=\"4\" MeasItemIdx=\"3\" SIValue=\"1E-9\"/>"
    "</R><R C000=\"2\"/></Grid></Sequence></KQ></MQRVDoc>";

// The document handle is a temporary here, so the tests rely on the returned node staying usable
// after that handle is gone.
TXMLSequenceType Sequence(const QByteArray& xml) { return LoadMQRVDocFromBytes(xml).KQ().Sequence(); }

}  // namespace

TEST(XMLKQ, SetupLeavesReadAsTheirKindSays)
{
    const TXMLMQRVDocType doc = NewMQRVDoc();
    const TXMLSetupType setup = doc.KQ().Setup();
    EXPECT_EQ(doc.XML(), "<MQRVDoc Version=\"2.0\"><KQ><Setup/></KQ></MQRVDoc>");

    // Reading a leaf that does not exist creates it with an empty Value, and an empty Value counts
    // as Null for numeric leaves. The read therefore throws, yet the new element stays in the
    // tree, as the next check shows.
    EXPECT_EQ(KqError([&] { setup.MeasDisplay12().Value(); }),
              "Could not convert variant of type (Null) into type (Integer)");
    EXPECT_EQ(setup.MeasDisplay12().XML(), "<MeasDisplay12 Value=\"\"/>");
    EXPECT_EQ(KqError([&] { setup.MaxACVoltage().Value(); }),
              "Could not convert variant of type (Null) into type (Double)");
    setup.MaxACVoltage().SetValue(10000);
    EXPECT_EQ(setup.MaxACVoltage().Value(), 10000);
    setup.CheckMandatories().SetValue(0);
    EXPECT_EQ(setup.CheckMandatories().Value(), 0);

    // Guarded: nothing created; the document then counts as one of the older FireWire software.
    EXPECT_EQ(setup.SWVersion().Value(), "");
    EXPECT_EQ(setup.SWVersion().AttributeCount(), 0);
    setup.SWVersion().SetValue("6.1.0");
    EXPECT_EQ(setup.SWVersion().Value(), "6.1.0");

    // Strict text leaves read an empty value as ''.
    setup.SerialNr().SetValue("");
    EXPECT_EQ(setup.SerialNr().Value(), "");
    EXPECT_EQ(setup.TempCorrection().Value(), "");
    EXPECT_TRUE(setup.TempCorrection().HasAttribute("Value"));
    EXPECT_EQ(setup.CalibrationDate().Value(), "");

    setup.StandardCapacitorValue().SetValue("100 pF");
    // Asking for the missing Text gives an empty string and also adds the attribute, which is why
    // it appears in the XML below.
    EXPECT_EQ(setup.StandardCapacitorValue().Text(), "");
    EXPECT_EQ(setup.StandardCapacitorValue().XML(), "<StandardCapacitorValue Value=\"100 pF\" Text=\"\"/>");

    const TXMLCurrentComparatorType cc = setup.CurrentComparator();
    EXPECT_EQ(KqError([&] { cc.XEnable(); }), "Could not convert variant of type (Null) into type (Integer)");
    cc.SetXEnable(1);
    cc.SetMode("auto");
    EXPECT_EQ(cc.XEnable(), 1);
    EXPECT_EQ(cc.XML(), "<CurrentComparator><XEnable>1</XEnable><Mode>auto</Mode></CurrentComparator>");

    const TXMLJPEGFilesTypeList jpegs = setup.JPEGFiles();
    jpegs.Add().SetValue("a.jpg");
    // Touches a leaf with a similar name between the two additions. The list must still count just
    // its own two entries.
    setup.JPEGName();
    jpegs.Add().SetTitle("second");
    EXPECT_EQ(jpegs.Count(), 2);
    EXPECT_EQ(jpegs[1].Title(), "second");

    const auto& reg = TXMLSetupType::Registrations();
    // The positions are part of the expectation: an entry inserted or moved in the registration
    // table shifts the indexes checked below.
    ASSERT_EQ(reg.size(), 43u);
    EXPECT_STREQ(reg[0].Name, "MaxACVoltage");
    EXPECT_STREQ(reg[29].Name, "Grid");
    EXPECT_STREQ(reg[30].Name, "TGrid");
    EXPECT_STREQ(reg[31].Name, "TimeFormat");
    EXPECT_STREQ(reg[36].Name, "JPEGFiles");
    EXPECT_STREQ(reg[42].Name, "FreqCorrection");
}

TEST(XMLKQ, OldNamesAndPreferredGrids)
{
    const TXMLMQRVDocType doc = LoadMQRVDocFromBytes(
        "<MQRVDoc><KQ><KQSetup><SerialNr Value=\"old\"/></KQSetup><MeasData><Grid Name=\"new\"/><TGrid Name=\"old\"/>"
        "</MeasData></KQ></MQRVDoc>");
    const TXMLKQType kq = doc.KQ();
    EXPECT_EQ(TXMLSetupType(kq.FindChild("KQSetup")).SerialNr().Value(), "old");
    EXPECT_EQ(kq.Setup().SerialNr().Value(), "");  // Setup reads (and creates) "Setup"
    EXPECT_TRUE(kq.FindChild("Setup"));
    // With both elements present the TGrid wins, although the Grid stands first in the file. With
    // neither present, as in Setup on the next line, a Grid is created.
    EXPECT_EQ(kq.MeasData().Grid().Name(), "old");
    EXPECT_EQ(kq.Setup().Grid().NodeName(), "Grid");
    // FindChild only looks and creates nothing, unlike the named accessors.
    EXPECT_FALSE(kq.MeasData().FindChild("Analysis"));
    EXPECT_EQ(TXMLKQType::Registrations().size(), 6u);

    const TXMLMQRVDocType fresh = NewMQRVDoc();
    const TXMLGridType g = fresh.KQ().MeasData().Grid();
    // The second call has to find the node the first one created. Otherwise the XML below would
    // hold two grids.
    EXPECT_EQ(fresh.KQ().MeasData().Grid(), g);
    EXPECT_EQ(fresh.KQ().MeasData().XML(), "<MeasData><Grid/></MeasData>");
}

TEST(XMLKQ, SequenceLeaves)
{
    const TXMLSequenceType seq = NewMQRVDoc().KQ().Sequence();
    // An empty selection reads as 0 here, whereas the integer leaves of Setup throw. The read
    // still leaves an empty Value behind, while the text leaf FieldSelection stays without
    // attributes.
    EXPECT_EQ(seq.XSelection().Value(), 0);
    EXPECT_EQ(seq.FieldSelection().Value(), "");
    EXPECT_EQ(seq.XML(), "<Sequence><XSelection Value=\"\"/><FieldSelection/></Sequence>");
    seq.FieldSelection().SetValue("11, 1, 29,  17, 38, 16");
    EXPECT_EQ(seq.FieldSelection().Value(), "11, 1, 29,  17, 38, 16");
    seq.YSelection().SetAttribute("Value", "x");
    EXPECT_THROW(seq.YSelection().Value(), EVariantTypeCastError);
}

TEST(XMLKQ, CheckLimitClassifiesValuesInBothTwins)
{
    struct Case {
        int row;
        const char* conn;
        const char* item;
        const char* value;
        int expected;
    };
    // Expected results are 0 for no violation, 1 for outside the Att band and 2 for outside the
    // Fail band. UST A is relative: 200 with 5 percent gives 190 to 210, so 207 passes and 211
    // yields 1. UST B is absolute: Att spans 195 to 205 and Fail 190 to 210, so 207 yields 1 and
    // 189.9 yields 2. For the negative reference -2, 10 percent spans -2.2 to -1.8. GSTg A matches
    // the item titled "Alt name" through ConnectionIdx 4, because header column 8 is the fifth
    // connection and connections start at column 4. Blank values and rows without limits give 0.
    const Case cases[] = {
        {1, "UST A", "tan delta", "207", 0},   {1, "UST A", "tandelta", "211", 1},  {1, "ust a ", "TanDelta", "189", 1},
        {1, "UST B", "tandelta", "207", 1},    {1, "UST B", "tandelta", "211", 2},  {1, "UST B", "tandelta", "189.9", 2},
        {1, "UST B", "tandelta", "200", 0},    {1, "UST B", "tandelta", " ", 0},    {1, "UST A&B", "C", "-2.3", 1},
        {1, "UST A&B", "C", "-1.9", 0},        {1, "GST A&B", "", "5", 0},           {1, "GST A&B", "x", "5", 0},
        {1, "GSTg A", "Cx", "3n", 1},          {1, "GSTg A", "Cx", "1.5n", 0},      {1, "GSTg B", "Cx", "3n", 0},
        {2, "UST A", "tandelta", "999", 0},    {3, "UST A", "tandelta", "999", 0},  {0, "UST A", "tandelta", "999", 0},
    };
    // The second copy has line breaks and blanks between the elements. Row and item lookup must
    // not be thrown off by that whitespace.
    QByteArray indented = kSequence;
    indented.replace("><", ">\n    <");
    for (const QByteArray& xml : {QByteArray(kSequence), indented}) {
        const TXMLSequenceType seq = Sequence(xml);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.conn) + "/" + c.item + "/" + c.value);
            EXPECT_EQ(seq.CheckLimit(c.row, c.conn, c.item, c.value), c.expected);
        }
    }
    EXPECT_EQ(NewMQRVDoc().KQ().Sequence().CheckLimit(1, "UST A", "x", "1"), 0);
}

TEST(XMLKQ, GetLimitAndLimitCount)
{
    const TXMLSequenceType seq = Sequence(kSequence);
    // These start values are also inputs: 7 and 8 serve as tolerances where the item leaves its
    // Fail fields blank. As the item is relative, they become 200 + 7 percent = 214 and 200 + 8
    // percent = 216.
    double am = -1, ax = -1, fm = 7, fx = 8;
    QString aa, fa;
    ASSERT_TRUE(seq.GetLimit(1, "UST A", "tan delta", am, ax, aa, fm, fx, fa));
    EXPECT_DOUBLE_EQ(am, 190);
    EXPECT_DOUBLE_EQ(ax, 210);
    EXPECT_EQ(aa, "warn");
    EXPECT_DOUBLE_EQ(fm, 200 + 200 * 0.07);  // blank tolerances keep the caller's value
    EXPECT_DOUBLE_EQ(fx, 200 + 200 * 0.08);
    ASSERT_TRUE(seq.GetLimit(1, "UST B", "tandelta", am, ax, aa, fm, fx, fa));
    // IsRel is 0 here, so the tolerance of -10 is subtracted as it stands: 200 - 10 = 190.
    EXPECT_DOUBLE_EQ(fm, 190);
    EXPECT_DOUBLE_EQ(fx, 210);
    EXPECT_EQ(fa, "stop");
    EXPECT_FALSE(seq.GetLimit(1, "UST A", "C", am, ax, aa, fm, fx, fa));
    EXPECT_FALSE(seq.GetLimit(5, "UST A", "tandelta", am, ax, aa, fm, fx, fa));

    EXPECT_EQ(seq.LimitCount(1, "UST A", "tandelta"), 1);
    EXPECT_EQ(seq.LimitCount(1, "UST A", "TANDELTA"), 1);
    // LimitCount ignores case but not a blank inside the name, while GetLimit above accepts "tan
    // delta" for the same item. A blank quantity, as in the next check, counts the items of the
    // connection whatever they measure.
    EXPECT_EQ(seq.LimitCount(1, "UST A", "tan delta"), 0);
    EXPECT_EQ(seq.LimitCount(1, "UST A", " "), 1);
    EXPECT_EQ(seq.LimitCount(1, "GST A&B", "x"), 0);  // an item without MeasItem matches nothing
    EXPECT_EQ(seq.LimitCount(1, "GST A&B", ""), 1);
    EXPECT_EQ(seq.LimitCount(1, "GSTg A", ""), 1);    // found through ConnectionIdx
    EXPECT_EQ(seq.LimitCount(9, "UST A", ""), 0);
    EXPECT_FALSE(seq.InRoutine());
}

TEST(XMLKQ, SetLimitAddsAndUpdates)
{
    const TXMLSequenceType seq = Sequence(kSequence);
    const TXMLNode row1 = seq.Grid().GetRowNode(1);
    const int before = row1.ChildCount();
    // Update of the matching item: positions 0-2, the indexes and SIValue from the text.
    seq.SetLimit(1, "UST A", " TANDELTA ", "2.5k", false, 7, 8, 99);
    const TXMLNode first = row1.ChildAt(0);
    // The quantity is stored exactly as passed, with its blanks and capitals. The next SetLimit
    // call with "tandelta" still finds this item, so matching trims and ignores case.
    EXPECT_EQ(first.AttributeValue(1), " TANDELTA ");
    EXPECT_EQ(first.Attribute("Value"), "2.5k");
    // An update leaves IsRel alone: it stays 1 although the call passes false.
    EXPECT_EQ(first.Attribute("IsRel"), "1");
    EXPECT_EQ(first.Attribute("ConnectionIdx"), "7");
    // The SI value is worked out from the text, 2.5k becoming 2500, and the 99 passed by the
    // caller is not used. Blank or unreadable text gives 0, as the two calls below show.
    EXPECT_EQ(first.Attribute("SIValue"), "2500");
    seq.SetLimit(1, "UST A", "tandelta", "", false, 0, 1, 99);
    EXPECT_EQ(first.Attribute("SIValue"), "0");
    seq.SetLimit(1, "UST A", "tandelta", "abc", false, 0, 1, 99);
    EXPECT_EQ(first.Attribute("SIValue"), "0");
    EXPECT_EQ(row1.ChildCount(), before);

    // A second quantity of the connection, and a blank-separated title, add items.
    seq.SetLimit(1, "UST A", "C", "1n", true, 0, 2, 1e-9);
    seq.SetLimit(1, "UST A", "tan delta", "1", true, 0, 2, 1);
    ASSERT_EQ(row1.ChildCount(), before + 2);
    // An item added to a connection that already has one does not take over the numbers of the
    // call: both indexes become -1 and SIValue 0, although 0, 2 and 1e-9 were passed.
    EXPECT_EQ(row1.ChildAt(before).XML(),
              "<Limit Connection=\"UST A\" MeasItem=\"C\" Value=\"1n\" IsRel=\"1\" Att_MinTol=\"\" Att_MaxTol=\"\" "
              "Att_Action=\"\" Fail_MinTol=\"\" Fail_MaxTol=\"\" Fail_Action=\"\" ConnectionIdx=\"-1\" "
              "MeasItemIdx=\"-1\" SIValue=\"0\"/>");
    // A connection without items gets one with the given indexes.
    seq.SetLimit(2, "GSTg B", "C", "1n", false, 5, 2, 1e-9);
    EXPECT_EQ(seq.Grid().GetRowNode(2).ChildAt(0).Attribute("SIValue"), "1E-9");
    seq.SetLimit(7, "GSTg B", "C", "1n", false, 5, 2, 1e-9);  // no such row: nothing
    // The item without attributes beyond its connection is skipped, no error.
    seq.SetLimit(1, "GST A&B", "", "1", false, 3, 0, 1);
    // The bare GST A&B item is not filled in. A new one is appended instead, which makes the third
    // extra child.
    EXPECT_EQ(row1.ChildCount(), before + 3);
}

TEST(XMLKQ, TolerancesAndDeletion)
{
    const TXMLSequenceType seq = Sequence(kSequence);
    // With true as first argument the Fail fields are written, and in both tandelta items of the
    // row, whatever their connection. The flag also turns UST B from absolute to relative, while
    // the empty value text leaves Value at 200. The item for C keeps its blanks.
    seq.SetLimitTolerances(true, " tandelta", true, "", "-1", "1", "halt");
    const TXMLNode row1 = seq.Grid().GetRowNode(1);
    EXPECT_EQ(row1.ChildAt(1).Attribute("Fail_MinTol"), "-1");
    EXPECT_EQ(row1.ChildAt(1).Attribute("IsRel"), "1");
    EXPECT_EQ(row1.ChildAt(1).Attribute("Value"), "200");
    EXPECT_EQ(row1.ChildAt(0).Attribute("Fail_Action"), "halt");
    EXPECT_EQ(row1.ChildAt(2).Attribute("Fail_MinTol"), "");
    // Fewer than four children in the table: nothing happens.
    const TXMLSequenceType small = Sequence("<MQRVDoc><KQ><Sequence><Grid><A/><B/><R><Limit MeasItem=\"x\"/></R></Grid>"
                                            "</Sequence></KQ></MQRVDoc>");
    // The Limit does match "x", but the grid has just three children, so it must come back
    // unchanged.
    small.SetLimitTolerances(false, "x", true, "", "1", "2", "");
    EXPECT_EQ(small.Grid().XML(), "<Grid><A/><B/><R><Limit MeasItem=\"x\"/></R></Grid>");

    const int before = row1.ChildCount();
    // The rectangle is left, top, right, bottom with both ends included, so equal corners select
    // the single cell in column 5 of row 1.
    seq.DeleteLimits({5, 1, 5, 1}, false);  // column 5: "UST B" only
    EXPECT_EQ(row1.ChildCount(), before - 1);
    EXPECT_EQ(seq.LimitCount(1, "UST B", ""), 0);
    EXPECT_EQ(seq.LimitCount(1, "UST A", ""), 1);
    seq.DeleteLimits({0, 1, 3, 2}, true);  // columns below 4: nothing
    EXPECT_EQ(row1.ChildCount(), before - 1);
    // The rectangle may reach past the table: columns up to 20 and rows up to 5 are accepted. The
    // item titled "Alt name" goes as well, although no header carries that text, so the row ends
    // up empty.
    seq.DeleteLimits({0, 0, 20, 5}, true);  // titles of columns 4 to 10
    EXPECT_EQ(row1.ChildCount(), 0);
}
