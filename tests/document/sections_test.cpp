/*
 * Drives TMQXML and its typed section bindings against real XML text and checks both the values
 * read and the exact text left behind. One test loads a document with many sections, reads it
 * through the bindings and saves it; the others start from an empty TMQXML and let accessors build
 * the tree. The rule running through them is that an accessor such as DUTGeneral() or Type()
 * creates its element when it is absent, while the helpers called with false, and GetChildStr,
 * only look. Bindings are handles onto shared nodes, so a write through one shows in doc.XML().
 */
#include "document/MQXML.h"

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/QtPrinters.h"

namespace {

// Several values are chosen to disagree with what the typed getters return: ActMeasWindingH has an
// empty Value, Standard carries code 9 beside the text "custom", and the first winding stores code
// 2 with an empty ValueStr. GraphSelection sits between the two JPEGFiles elements, so the list
// must collect by name and not by adjacency.
const char* kAllSections =
    "<MQRVDoc Version=\"2.0\" Name=\"All\" FileName=\"x\">"
    "<DUTGeneral Version=\"3\"><Class Value=\"Power\"/><Type Value=\"T1\"/><Notes Value=\"line 1&#10;line 2\"/>"
    "<AuxiliaryTitle Value=\"aux\"/><AuxTitleList S0=\"t0\" S6=\"t6\"/><SampleId Value=\"S-7\"/></DUTGeneral>"
    "<KQ Name=\"All\"><Setup><SWVersion Value=\"6.0\"/></Setup><Sequence><FieldSelection Value=\"1, 2\"/></Sequence>"
    "<MeasData><Grid Name=\"sgMeasData\"><FixedRows Value=\"1\"/></Grid><Analysis X=\"1\"/></MeasData></KQ>"
    "<XML6351 Version=\"1\"><DCResistivity><Setup><DCVoltage Value=\"500\" Text=\"V\"/></Setup>"
    "<MeasData><DCResistivity Value=\"1T\" Text=\"Ohm\"/><Grid><FixedRows Value=\"1\"/></Grid></MeasData></DCResistivity>"
    "<DUTInsulation><Material Value=\"oil\"/></DUTInsulation><TestReports Value=\"ok\"/>"
    "<TestSetup><CellParams><Grid Name=\"CellParams\"/></CellParams></TestSetup></XML6351>"
    "<TTR Version=\"1\"><Setup><ActMeasWindingH Value=\"\"/><Standard Value=\"9\" ValueStr=\"custom\"/>"
    "<Condition><Pressure Value=\"1013 hPa\"/></Condition></Setup><Measurement><Grid/></Measurement>"
    "<Analysis><JPEGFiles Value=\"a.jpg\" Title=\"A\"/><GraphSelection Value=\"2\"/><JPEGFiles Value=\"b.jpg\"/></Analysis></TTR>"
    "<DUTTrafoData Version=\"1\"><TrafoConfiguration Value=\"3ph\"/><Winding Name=\"HV\" Avail=\"1\"><Configuration "
    "Value=\"2\" ValueStr=\"\"/><Unknown>text</Unknown></Winding><Winding Name=\"LV\"/></DUTTrafoData></MQRVDoc>";

}  // namespace

TEST(Sections, AFullDocumentIsReadWithoutChangeAndSavesUnchanged)
{
    TTempFolder dir;
    WriteFileBytes(dir.File("All.xml"), kAllSections);
    TMQXML doc;
    doc.XSLStyleSheetFile = "";
    ASSERT_TRUE(doc.Load(dir.File("All.xml")));
    // Snapshot of the text straight after loading. It is compared again after the untyped lookups
    // and after the typed reads, so a getter that quietly created an element or attribute would
    // show up as a difference.
    const QString loaded = doc.XML();
    const TXMLNode root = doc.Data();
    EXPECT_TRUE(doc.HasKQ() && doc.HasDUTGeneral() && doc.HasTTR() && doc.HasDUTTrafoData());
    EXPECT_EQ(TMQXML::GetChildStr(root.FindChild("DUTGeneral"), "SampleId"), "S-7");
    // Material does exist in this document, but under XML6351/DUTInsulation. The lookup covers
    // only the children of DUTGeneral and gives an empty string without adding the element.
    EXPECT_EQ(TMQXML::GetChildStr(root.FindChild("DUTGeneral"), "Material"), "");
    EXPECT_TRUE(TMQXML::GetXMLNode(root, "XML6351/TestSetup/CellParams/Grid", false));
    EXPECT_TRUE(TMQXML::GetXMLNode(root, "XML6351/TestSetup/Absent", false).IsNull());
    EXPECT_EQ(doc.XML(), loaded);

    // Typed reads of values that are there change nothing either.
    EXPECT_EQ(doc.DUTGeneral().Notes().Value(), "line 1\nline 2");
    EXPECT_EQ(doc.DUTGeneral().Version(), "3");
    EXPECT_EQ(doc.DUTGeneral().AuxTitleList().S(6), "t6");
    EXPECT_EQ(doc.XML6351().DCResistivity().MeasData().DCResistivity().Text(), "Ohm");
    EXPECT_EQ(doc.XML6351().DCResistivity().Setup().DCVoltage().Value(), "500");
    EXPECT_EQ(doc.XML6351().TestReports().Value(), "ok");
    EXPECT_EQ(doc.TTR().Setup().ActMeasWindingH().Value(), 0);
    // The text comes from the numeric code, not from the stored attribute: code 9 has no name, so
    // the getter gives "--" although the document says "custom". The winding configuration below
    // works alike, giving "YN" for code 2 over an empty ValueStr.
    EXPECT_EQ(doc.TTR().Setup().Standard().ValueStr(), "--");
    EXPECT_EQ(doc.TTR().Analysis().JPEGFiles().Count(), 2);
    EXPECT_EQ(doc.TTR().Analysis().GraphSelection().Value(), 2);
    EXPECT_EQ(doc.DUTTrafoData().Count(), 2);
    EXPECT_EQ(doc.DUTTrafoData().Winding(0).Configuration().ValueStr(), "YN");
    EXPECT_EQ(doc.KQ().Sequence().FieldSelection().Value(), "1, 2");
    EXPECT_EQ(doc.XML(), loaded);

    const QString ttr = doc.Data().FindChild("TTR").XML();
    const QString trafo = doc.Data().FindChild("DUTTrafoData").XML();
    // Both layouts must load back to the same tree, since the blanks that indenting puts between
    // elements are dropped on loading. The line feed in Notes has to survive too, which needs it
    // written as a character reference.
    for (bool reformat : {false, true}) {
        doc.Save(dir.File("Copy.xml"), reformat, false);
        TMQXML again;
        ASSERT_TRUE(again.Load(dir.File("Copy.xml")));
        EXPECT_EQ(again.Data().FindChild("TTR").XML(), ttr);
        EXPECT_EQ(again.Data().FindChild("DUTTrafoData").XML(), trafo);
        EXPECT_EQ(again.DUTGeneral().Class().Value(), "Power");
        EXPECT_EQ(again.DUTGeneral().AuxiliaryTitle().Value(), "aux");
        EXPECT_EQ(again.DUTGeneral().Notes().Value(), "line 1\nline 2");
        EXPECT_EQ(again.XML(), doc.XML());
    }
}

TEST(Sections, TouchingCreatesInTheOrderTouched)
{
    TMQXML doc;
    // The handle stays bound to the created element, so every later touch through dut appends to
    // the same DUTGeneral. Children appear in the order of first use, not in the order of the
    // registrations.
    const TXMLDUTGeneralType dut = doc.DUTGeneral();
    dut.Operator().SetValue("Ann");
    // Calling the accessor and ignoring its result is enough to create an empty Type element,
    // which is why the expected text holds a bare one between Operator and AuxTextList.
    dut.Type();
    dut.AuxTextList().SetS(0, "x");
    EXPECT_EQ(TMQXML::GetChildStr(dut, "SampleId"), "");
    TMQXML::SetChildStr(dut, "SampleId", "S1");
    EXPECT_EQ(doc.XML(), "<MQRVDoc Version=\"2.0\"><DUTGeneral><Operator Value=\"Ann\"/><Type/>"
                         "<AuxTextList S0=\"x\"/><SampleId Value=\"S1\"/></DUTGeneral></MQRVDoc>");
    // The table is checked by size and by position, so adding, removing or reordering a
    // registration of this type means updating these expectations.
    EXPECT_EQ(TXMLDUTGeneralType::Registrations().size(), 16u);
    EXPECT_STREQ(TXMLDUTGeneralType::Registrations()[1].Binding, "TXMLDUTType");
}

TEST(Sections, DcResistivityReportTextAndTheCellTable)
{
    TMQXML doc;
    const XML6351::TXML6351Type x = doc.XML6351();
    EXPECT_EQ(doc.XML(), "<MQRVDoc Version=\"2.0\"><XML6351/></MQRVDoc>");
    // The report text: appended without separator, emptied with "Value" kept.
    const XML6351::TXMLNotesType reports = x.TestReports();
    reports.SetValue(reports.Value() + "A");
    reports.SetValue(reports.Value() + "B");
    EXPECT_EQ(reports.Value(), "AB");
    // Setting an empty string leaves the attribute in place with no content; it does not remove
    // it.
    reports.SetValue("");
    EXPECT_EQ(reports.XML(), "<TestReports Value=\"\"/>");
    // "DCResistivity" at two levels, bound by the way it is reached.
    x.DCResistivity().MeasData().DCResistivity().SetValue("2.5T");
    x.DCResistivity().MeasData().Grid().FixedRows().SetValue(1);
    EXPECT_EQ(x.DCResistivity().XML(), "<DCResistivity><MeasData><DCResistivity Value=\"2.5T\"/><Grid><FixedRows "
                                       "Value=\"1\"/></Grid></MeasData></DCResistivity>");
    EXPECT_EQ(x.CellParams().NodeName(), "CellParams");

    TFStringGridModel grid;
    grid.SetColCount(3);
    grid.SetRowCount(3);
    const char* cells[3][3] = {{"Nr", "File", "Cx"}, {"1", "cell1.cfg", "60 pF"}, {"2", "cell2.cfg", "61 pF"}};
    // The array is indexed row first, while SetCells takes the column first. Row 0 becomes the
    // Headers element and rows 1 and 2 become R elements, with column 2 stored as attribute C002.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            grid.SetCells(c, r, cells[r][c]);
    // The true argument creates the steps of the path that are absent. SetChildGrid then puts a
    // Grid element below this parent and uses its second argument as the Name attribute of a new
    // grid, not as an element name.
    const TXMLNode parent = TMQXML::GetXMLNode(x, "TestSetup/CellParams", true);
    TMQXML::SetChildGrid(parent, "CellParams", grid);
    const TXMLNode written = TMQXML::GetXMLNode(doc.Data(), "XML6351/TestSetup/CellParams/Grid", false);
    ASSERT_TRUE(written);
    EXPECT_EQ(written.XML(), "<Grid Name=\"CellParams\"><FixedRows Value=\"1\"/><FixedCols Value=\"1\"/>"
                             "<Headers C000=\"Nr\" C001=\"File\" C002=\"Cx\"/>"
                             "<R C000=\"1\" C001=\"cell1.cfg\" C002=\"60 pF\"/><R C000=\"2\" C001=\"cell2.cfg\" "
                             "C002=\"61 pF\"/></Grid>");
    // Fewer rows later: every old row goes; an existing grid keeps its name.
    written.SetAttribute("Name", "Kept");
    grid.SetColCount(2);
    grid.SetRowCount(2);
    // The existing Grid is found although its Name is neither "CellParams" nor "Other", and it is
    // refilled in place. The handle written therefore still shows the current content: one header
    // row and one R with two cells each.
    TMQXML::SetChildGrid(parent, "Other", grid);
    EXPECT_EQ(written.XML(), "<Grid Name=\"Kept\"><FixedRows Value=\"1\"/><FixedCols Value=\"1\"/>"
                             "<Headers C000=\"Nr\" C001=\"File\"/><R C000=\"1\" C001=\"cell1.cfg\"/></Grid>");
    TMQXML::SetChildGrid(TXMLNode(), "X", grid);  // no parent: nothing
}

TEST(Sections, TurnsRatioCodesAndDefaults)
{
    TMQXML doc;
    const XMLTTR::TXMLSetupType setup = doc.TTR().Setup();
    setup.InitValues();
    EXPECT_EQ(setup.XML(), "<Setup/>");
    // Codes 0 to 2 have names and the others tried here fall back to "--". SetValue stores the
    // text along with the number, and the number is kept even without a name, so 3 and -1 read
    // back as themselves.
    for (auto [code, text] : {std::pair{0, "IEC / VDE"}, {1, "ANSI / IEEE"}, {2, "AUSTRALIAN"}, {3, "--"}, {-1, "--"}}) {
        setup.Standard().SetValue(code);
        EXPECT_EQ(setup.Standard().Attribute("ValueStr"), text);
        EXPECT_EQ(setup.Standard().ValueStr(), text);
        EXPECT_EQ(setup.Standard().Value(), code);
    }
    // Defaults differ by field: an empty Value reads as 1 for ActMeasWindingX, while
    // ActMeasWindingH gives 0. ActMeasHVTapIdx has no fallback and throws when nothing was ever
    // set.
    setup.ActMeasWindingX().SetAttribute("Value", "");
    EXPECT_EQ(setup.ActMeasWindingX().Value(), 1);
    EXPECT_EQ(setup.ActMeasWindingH().Value(), 0);
    EXPECT_THROW(setup.ActMeasHVTapIdx().Value(), EVariantTypeCastError);
    setup.Condition().AmbientTemp().SetValue("20 °C");
    EXPECT_EQ(setup.Condition().AmbientTemp().Value(), "20 °C");
    const XMLTTR::TXMLJPEGFilesTypeList jpegs = doc.TTR().Analysis().JPEGFiles();
    jpegs.Add().SetValue("b");
    // Insert(0) places the new element ahead of the one already added, so index 0 is "a" and "b"
    // moves to index 1.
    jpegs.Insert(0).SetValue("a");
    EXPECT_EQ(jpegs[0].Value(), "a");
    EXPECT_EQ(XMLTTR::TXMLSetupType::Registrations().size(), 13u);
    EXPECT_STREQ(XMLTTR::TXMLSetupType::Registrations()[12].Name, "Condition");
}

TEST(Sections, TransformerDataWindings)
{
    TMQXML doc;
    const TXMLDUTTrafoDataType trafo = doc.DUTTrafoData();
    // Add fills a new winding with its full set of defaults, whereas touching a section creates
    // only an empty element. The leading blank in the current and voltage texts is part of the
    // stored value and has to match exactly.
    const TXMLWindingType w = trafo.Add();
    EXPECT_EQ(trafo.XML(),
              "<DUTTrafoData><Winding Avail=\"0\"><NominalPower Value=\"0 VA\"/><NominalCurrent Value=\" 0 A\"/>"
              "<NominalVoltage Value=\" 0 V\"/><Configuration Value=\"0\" ValueStr=\"\"/><VectorGroup Value=\"0\"/>"
              "<TapChangerAvailable Value=\"0\"/><TapChangerData><NrOfTaps Value=\"1\"/><NominalTap Value=\"1\"/>"
              "<FirstTap Value=\"1\"/></TapChangerData></Winding></DUTTrafoData>");
    // Code 0 reads as "D" while the stored attribute stays empty, so the getter works the name out
    // without writing it. Only SetValue, used in the loop below, brings the attribute into step
    // with the code.
    EXPECT_EQ(w.Configuration().ValueStr(), "D");
    EXPECT_EQ(w.Configuration().Attribute("ValueStr"), "");
    for (auto [code, text] : {std::pair{1, "Y"}, {2, "YN"}, {3, "Z"}, {4, "ZN"}, {5, "1P"}, {6, "CT"}, {7, "?"}, {8, "??"}}) {
        w.Configuration().SetValue(code);
        EXPECT_EQ(w.Configuration().Attribute("ValueStr"), text);
        EXPECT_EQ(w.Configuration().ValueStr(), text);
    }
    trafo.TrafoConfiguration().SetValue("3ph");
    // The index counts Winding elements only; TrafoConfiguration shares the parent but takes no
    // position. The handle w follows its element, which is now at index 1.
    trafo.Insert(0).SetName("first");
    EXPECT_EQ(trafo.Count(), 2);
    EXPECT_EQ(trafo.Winding(0).Name(), "first");
    EXPECT_EQ(trafo.Winding(1), w);
    // An empty Avail is not taken as 0: converting it throws, so callers cannot rely on a default
    // here.
    w.SetAttribute("Avail", "");
    EXPECT_THROW(w.Avail(), EVariantTypeCastError);
    trafo.Delete(0);
    EXPECT_EQ(trafo.Count(), 1);
}
