// ctest-labels: threads
// The measurement list's rows as records: test conditions stored with the
// first row of a series, rows on the serial panel printer, and documents of
// other software adapted when they are loaded.
#include "views/KQMeasLists.h"

#include "controls/FStringGridModel.h"
#include "controls/gui/MQRVTnt.h"
#include "core/DateTimeText.h"
#include "document/MQXML.h"
#include "links/GPTPrinters.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/links/PtyPeer.h"
#include "views/KQMeasListEngine.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/WallClock.h"
#include "tests/links/FakePrinterLink.h"
#include "tests/support/TestSupport.h"
#include "tests/views/MeasListStubEngine.h"

#include <QAction>
#include <QApplication>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Catalogue positions of the stub engine.
enum : int { rUEff, rFreq, rCp, rTanD, rConn, rCount };

// The quantities are added in the order of the enum above, so its values are also the selection
// numbers. The short names "Urms" and "tgD" are the labels that printed lines use. The public
// fields are set by the tests between calls, and the overrides hand them to the list at the moment
// it asks.
class TRecordsEngine : public TStubMeasListEngine {
public:
    TRecordsEngine()
    {
        Add("U rms", rlUEffRMS, "V", "Urms");
        Add("Frequency", rlFrequency, "Hz");
        Add("Cp", rlTestCapPar, "F");
        Add("tan delta", rlTgDelta, "", "tgD");
        Add("Connection", rlConnection, "");
        CatalogueBuilt();
        Values = {{rlUEffRMS, "1.000 kV"}, {rlFrequency, "50.00 Hz"}, {rlTestCapPar, "1.234 nF"},
                  {rlTgDelta, "0.2070 %"}, {rlConnection, "UST A"}};
    }
    bool Simulation() const override { return Simulated; }
    TKQEngineConditions Conditions() const override { return Cond; }
    bool UseMicroCatalogue() override { return true; }
    int ModelNumber() const override { return 6350; }
    QString UnitSerialNr() const override { return "SN-0042"; }
    TGPTPrinter* LinePrinter() const override { return Printer; }
    QString LogoFile() const override { return Logo; }
    int LinePrinterMode() const override { return Mode; }

    TKQEngineConditions Cond;
    TGPTPrinter* Printer = nullptr;
    QString Logo;
    bool Simulated = false;
    int Mode = 0;
};

// Joins a list, a document and a serial printer on a fake link, with dialogs answered by a script
// and both clocks replaced. A test records rows through the list, then reads the effect from the
// grid, from the document's row elements or from the bytes that reached the link.
class MeasListRecords : public ::testing::Test {
public:
    MeasListRecords() : Dialogs(Script), Now(QDateTime(QDate(2026, 12, 13), QTime(9, 5, 7), Qt::UTC)), UseClock(Ticks)
    {
        Doc.New();
        Doc.KQ().Setup().SWVersion().SetValue("2.1.0");
        Printer.SetLink(&Link);
        // Held before the list exists, so bytes leave the queue only when a test runs the thread's
        // passes itself, and what was printed can be compared exactly.
        Printer.PrintThread()->SetHeld(true);
        Engine.Printer = &Printer;
        Engine.Logo = SourcePath("resources/Quorin.pcx");
        List = std::make_unique<TKQMeasList>();
        List->SetEngine(&Engine);
        List->SetDocument(&Doc);
        // The pauses are noted instead of waited for, so a test can check their lengths and order
        // without losing the time.
        List->PrintPause = [this](uint32_t ms) { Pauses.push_back(ms); };
        List->resize(760, 330);
        Doc.KQ().Sequence().FieldSelection().SetValue("0, 2, 3");
        // Positions 0, 2 and 3 show U rms, Cp and tan delta. Frequency and Connection are added as
        // hidden columns, which still receive values and still appear on a printed row.
        List->BuildColumnHeaders(TMeasListCatalogue::Of(&Engine.List), "0, 2, 3", true);
    }
    // The list goes first because it holds pointers to the engine and the document, and its pause
    // callback writes to Pauses. That vector is declared after the list and would otherwise be
    // destroyed before it.
    ~MeasListRecords() override { List.reset(); }

    TFStringGrid& G() { return *List->sgMeasData; }
    void Record(const QString& Descr = "Manual") { List->AddMeasurement(Descr, "UST A", -1, true); }
    // The printer's thread is held: the test sends what is queued.
    QByteArray Printed()
    {
        TPrintThread& t = *Printer.PrintThread();
        // The limit on the passes lets a queue that does not drain end the loop instead of hanging
        // the test.
        for (int i = 0; i < 1000000 && t.Pending() > 0; ++i)
            t.Pass();
        const QByteArray b = Link.Written();
        // Emptying the link makes each call return only what was sent since the previous one.
        // Tests also call this just to drop the output of earlier steps.
        Link.Clear();
        return b;
    }
    // The printed text lines (size commands and raster lines left out).
    QStringList TextLines(const QByteArray& Bytes)
    {
        QStringList lines;
        QByteArray cur;
        for (int i = 0; i < Bytes.size(); ++i) {
            const char c = Bytes[i];
            // Escape sequences differ in length, and the loop's own ++i adds one to each skip. ESC
            // g carries a count byte and that many data bytes, so a count of 48 skips 51 bytes in
            // all; ESC [ and ESC F take four bytes, the others three. The cast to uint8_t keeps
            // counts above 127 from turning negative.
            if (c == 27) {
                const char cmd = i + 1 < Bytes.size() ? Bytes[i + 1] : 0;
                if (cmd == 'g')
                    i += 2 + uint8_t(Bytes[i + 2]);
                else if (cmd == '[' || cmd == 'F')
                    i += 3;
                else
                    i += 2;
                continue;
            }
            // A carriage return closes a line, so two in a row give an empty one. Text after the
            // last return is not reported.
            if (c == '\r') {
                lines.append(QString::fromLatin1(cur));
                cur.clear();
            } else {
                cur.append(c);
            }
        }
        return lines;
    }
    void SetDocText(const TXMLNode& parent, const QString& name, const QString& value)
    {
        TMQXML::SetChildStr(parent, name, value);
    }

    // Members are built in the order of declaration: Script has to stand before Dialogs and Ticks
    // before UseClock, because the second of each pair is constructed from the first.
    TScriptedDialogs Script;
    TScopedDialogs Dialogs;
    TScopedNow Now;
    TManualClock Ticks{1000};
    TScopedClock UseClock;
    TMQXML Doc;
    TFakePrinterLink Link;
    TGPTPrinter Printer;
    TRecordsEngine Engine;
    std::unique_ptr<TKQMeasList> List;
    std::vector<uint32_t> Pauses;
};

TEST_F(MeasListRecords, TheFirstRowOfASeriesKeepsTheConditionsOnItsOwnElement)
{
    SetDocText(Doc.DUTGeneral(), "Operator", "Ann");
    SetDocText(Doc.DUTGeneral(), "Supervisor", "Bo");
    SetDocText(Doc.DUTGeneral(), "Job", "J-7");
    SetDocText(Doc.KQ().Setup(), "InsulationDefinition", "Oil");
    SetDocText(Doc.KQ().Setup(), "InsulationTemp", "90");
    SetDocText(Doc.KQ().Setup(), "RelHumidity", "45");
    SetDocText(Doc.KQ().Setup(), "SerialNr", "X1");
    // The admittance is turned back into a capacitance for the stored text: 100 * pi * 2e-12
    // divided by 100 * pi gives "C=2E-12". The comparator's ratio 100 to 1 and mode number 2
    // become "100:1, Mode C".
    Engine.Cond.StrayCalcWithParams = true;
    Engine.Cond.StrayYIm = 100 * M_PI * 2e-12;  // 2 pF at 50 Hz
    Engine.Cond.StrayYRe = Engine.Cond.StrayYIm * 1e-9;
    Engine.Cond.CurrentComparator = true;
    Engine.Cond.CCRatioHigh = 100;
    Engine.Cond.CCRatioLow = 1;
    Engine.Cond.CCMeasuringMode = 2;
    Engine.Cond.FreqCorr = 0.5;
    Record();
    const TXMLRType row1 = Doc.KQ().MeasData().Grid().GetRowNode(1);
    ASSERT_TRUE(row1);
    const TXMLNode info = row1.FindChild("Info");
    ASSERT_TRUE(info) << "the recording's own row element carries the conditions";
    // Names and order are both compared, since they are the stored format. Some differ from the
    // setup's own names: InsulationDefinition is stored as Insulation, and RelHumidity as
    // RelHumitidy.
    const QStringList order = {"Operator",      "Supervisor",   "Job",          "Insulation", "InsulationTemp",
                               "AmbientTemp",   "RelHumitidy",  "TempCorr",     "FreqCorr",   "Cn",
                               "CnValue",       "CnExtCableLen", "MeasCableLen", "StrayErrCorr", "CC",
                               "SerialNr"};
    ASSERT_EQ(info.AttributeCount(), order.size());
    for (int i = 0; i < order.size(); ++i)
        EXPECT_EQ(info.AttributeName(i), order[i]);
    EXPECT_EQ(info.Attribute("Operator"), "Ann");
    EXPECT_EQ(info.Attribute("RelHumitidy"), "45");
    EXPECT_EQ(info.Attribute("FreqCorr"), "0.5");
    EXPECT_EQ(info.Attribute("StrayErrCorr"), "yes C=2E-12 TanD= 0.001%");
    EXPECT_EQ(info.Attribute("CC"), "100:1, Mode C");
    // Later rows of the series store nothing and show the series' conditions.
    Record();
    Record();
    EXPECT_FALSE(Doc.KQ().MeasData().Grid().GetRowNode(2).FindChild("Info"));
    // Row 3 has no conditions of its own, so the text comes from the first row of its series.
    // Labels are padded to 16 characters before two tabs; the longer "Current Comparator:" is
    // followed by a single tab.
    const QString text = List->GetMeasInfo(3);
    EXPECT_TRUE(text.startsWith("Operator        \t\tAnn\r\nSupervisor      \t\tBo\r\nJob             \t\tJ-7\r\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Rel. Humidity   \t\t45\r\n"));
    EXPECT_TRUE(text.contains("Current Comparator:\t100:1, Mode C\r\n"));
    EXPECT_TRUE(text.endsWith("Serial Nr.      \t\tX1\r\n"));
    EXPECT_FALSE(text.contains("0.5")) << "the frequency correction is stored, not shown";
    // "Test Conditions" shows the current row's text.
    G().SetRow(2);
    List->acTestConditions.Execute();
    ASSERT_EQ(Script.Count(), 1);
    EXPECT_EQ(Script.Requests().back().Text, text);
}

TEST_F(MeasListRecords, ANewSeriesGetsItsOwnConditions)
{
    SetDocText(Doc.DUTGeneral(), "Operator", "Ann");
    Record();
    // Changed in the middle of a series, the operator has no effect on it: row 2 still reports
    // Ann. Cy is stored only when the first row after the new series is recorded.
    SetDocText(Doc.DUTGeneral(), "Operator", "Cy");
    Record();
    G().SetRow(G().RowCount() - 1);
    List->acNewMeasSerieExecute();
    Record();
    Record();
    EXPECT_TRUE(List->GetMeasInfo(2).startsWith("Operator        \t\tAnn\r\n"));
    EXPECT_TRUE(List->GetMeasInfo(G().RowCount() - 1).startsWith("Operator        \t\tCy\r\n"))
        << List->GetMeasInfo(G().RowCount() - 1).toStdString();
    // A serial number that was not set keeps its label with an empty value, and a stray correction
    // that is off reads "no". The comparator line, in contrast, is left out altogether.
    EXPECT_TRUE(List->GetMeasInfo(1).contains("Serial Nr.      \t\t\r\n"));
    EXPECT_TRUE(List->GetMeasInfo(1).contains("Stray Error Corr.\tno\r\n"));
    EXPECT_FALSE(List->GetMeasInfo(1).contains("Current Comparator")) << "the option is off";
}

// Per row of the list: its description and the operator of the conditions
// on its own row element ("" without any).
QStringList OwnConditions(TMQXML& Doc, const TFStringGrid& G)
{
    // Reads the row elements directly, because GetMeasInfo falls back to the first row of the
    // series and would hide a misplaced element. A separator row, with neither description nor
    // conditions, comes out as ":".
    QStringList out;
    for (int r = 1; r < G.RowCount(); ++r) {
        const TXMLRType row = Doc.KQ().MeasData().Grid().GetRowNode(r);
        const TXMLNode info = row ? row.FindChild("Info") : TXMLNode();
        out << G.Cells(2, r) + ":" + (info ? info.Attribute("Operator") : QString());
    }
    return out;
}

TEST_F(MeasListRecords, ConditionsStayWithTheirRowsThroughDeleteInsertSaveAndLoad)
{
    const QStringList operators = {"Ann", "Cy", "Dee"};
    // Builds rows A1, A2, separator, B1, B2, separator, C1. The operator is changed before each
    // series starts, so only A1, B1 and C1 carry conditions, each with a different name.
    for (int s = 0; s < operators.size(); ++s) {
        SetDocText(Doc.DUTGeneral(), "Operator", operators[s]);
        if (s > 0) {
            G().SetRow(G().RowCount() - 1);
            List->acNewMeasSerieExecute();
        }
        Record(QString(QChar('A' + s)) + "1");
        if (s < 2)
            Record(QString(QChar('A' + s)) + "2");
    }
    ASSERT_EQ(OwnConditions(Doc, G()), (QStringList{"A1:Ann", "A2:", ":", "B1:Cy", "B2:", ":", "C1:Dee"}));
    // Delete row 2, then a new series before B2.
    G().FocusCell(5, 2, true);
    // The answer is queued ahead of the call, as the deletion asks for confirmation while it runs.
    // Removing A2 moves the later rows up by one, and their elements have to move with them.
    Script.Push(mrOk);
    List->acDeleteRowExecute();
    EXPECT_EQ(OwnConditions(Doc, G()), (QStringList{"A1:Ann", ":", "B1:Cy", "B2:", ":", "C1:Dee"}));
    // Row 4 is now B2. The separator goes in above it, so B2 heads a series without having
    // conditions of its own; B1 and C1 keep theirs at rows 3 and 7.
    G().FocusCell(5, 4, true);
    List->acNewMeasSerieExecute();
    const QStringList expected = {"A1:Ann", ":", "B1:Cy", ":", "B2:", ":", "C1:Dee"};
    EXPECT_EQ(OwnConditions(Doc, G()), expected);
    EXPECT_TRUE(List->GetMeasInfo(3).startsWith("Operator        \t\tCy\r\n"));
    EXPECT_TRUE(List->GetMeasInfo(7).startsWith("Operator        \t\tDee\r\n"));

    // Saved and loaded again: each row with its own conditions.
    TTempFolder dir;
    ASSERT_TRUE(Doc.Save(dir.File("rows.xml"), false, false));
    TMQXML loaded;
    ASSERT_TRUE(loaded.Load(dir.File("rows.xml")));
    // A second list on the loaded document proves that the conditions come from the file and not
    // from anything the first list still holds.
    TKQMeasList list;
    list.SetEngine(&Engine);
    list.SetDocument(&loaded);
    list.LoadFromXML(nullptr, 0);
    EXPECT_EQ(OwnConditions(loaded, *list.sgMeasData), expected);
    EXPECT_TRUE(list.GetMeasInfo(3).startsWith("Operator        \t\tCy\r\n"));
    EXPECT_TRUE(list.GetMeasInfo(7).startsWith("Operator        \t\tDee\r\n"));
    // Edits after the load keep them too.
    list.sgMeasData->FocusCell(5, 2, true);
    Script.Push(mrOk);
    list.acDeleteRowExecute();
    EXPECT_EQ(OwnConditions(loaded, *list.sgMeasData), (QStringList{"A1:Ann", "B1:Cy", ":", "B2:", ":", "C1:Dee"}));
}

TEST_F(MeasListRecords, ADocumentWithoutConditionsSaysSo)
{
    const QString none = "Sorry no Measurement \r\nInformation available";
    EXPECT_EQ(List->GetMeasInfo(1), none) << "no row elements";
    Record();
    // A row element that exists but has no Info child has to give the same text as a row without
    // any element.
    Doc.KQ().MeasData().Grid().GetRowNode(1).RemoveChild(Doc.KQ().MeasData().Grid().GetRowNode(1).FindChild("Info"));
    EXPECT_EQ(List->GetMeasInfo(1), none);
}

TEST_F(MeasListRecords, FieldLinesCutAndPadByBytesAndUsePrintLabels)
{
    // The label is trimmed and brought to 20 bytes, then come "=" and the value, right-aligned in
    // 14: "12345678901234567" loses its last three digits. In the printer's single-byte text µ and
    // € take one byte each, while letters it cannot hold become "?".
    EXPECT_EQ(PrintFieldLine(" Connection ", " UST A "), "Connection          =         UST A");
    EXPECT_EQ(PrintFieldLine("A label longer than twenty", "12345678901234567"),
              "A label longer than =12345678901234");
    EXPECT_EQ(PrintFieldLine("Temp. µ€", "жж"), "Temp. µ€            =            ??");
    // The catalogue title is exchanged for its print label, here "tgD". A value that equals a
    // title is exchanged as well, so "U rms" is printed as "Urms".
    EXPECT_EQ(List->PrintField("tan delta", "0.1 %"), PrintFieldLine("tgD", "0.1 %"));
    EXPECT_EQ(List->PrintField("Cp", "U rms"), PrintFieldLine("Cp", "Urms")) << "a value that is a title too";
}

TEST_F(MeasListRecords, ARowPrintsItsFieldsInSizeTwoAndASeparatorRowNothing)
{
    Record();
    // Drops whatever the recording sent, so the bytes below come from PrintMeasData alone.
    Printed();
    List->PrintMeasData(1);
    const QByteArray bytes = Printed();
    EXPECT_TRUE(bytes.startsWith("\x1bP\x02")) << "size 2";
    // Connection appears twice: first from the recorded row's own connection column, and at the
    // end from the hidden catalogue column of that name. The selected quantities come before the
    // hidden ones, and the stars with two empty lines close the row.
    const QStringList lines = TextLines(bytes);
    // Every filled column from the first value column on, hidden ones too.
    EXPECT_EQ(lines, (QStringList{PrintFieldLine("Connection", "UST A"), PrintFieldLine("Urms", "1.000 kV"),
                                  PrintFieldLine("Cp", "1.234 nF"), PrintFieldLine("tgD", "0.2070 %"),
                                  PrintFieldLine("Frequency", "50.00 Hz"), PrintFieldLine("Connection", "UST A"),
                                  QString(42, '*'), "", ""}));
    G().SetRow(1);
    List->acNewMeasSerieExecute();
    int separator = -1;
    for (int r = 1; r < G().RowCount(); ++r)
        if (IsSeriesSeparatorRow(G(), r))
            separator = r;
    // Stops here if no separator was found; the check for empty output would otherwise run on row
    // -1.
    ASSERT_GT(separator, 0);
    List->PrintMeasData(separator);
    EXPECT_TRUE(Printed().isEmpty());
}

TEST_F(MeasListRecords, TheHeaderPrintsOncePerRunAndAfterALoadWithOptionOne)
{
    SetDocText(Doc.DUTGeneral(), "Location", "Lab 2");
    SetDocText(Doc.DUTGeneral(), "Type", "Trafo");
    SetDocText(Doc.DUTGeneral(), "SerialNo", "T-9");
    Engine.Mode = 1;  // lpAlways
    Record();
    const QByteArray first = Printed();
    const QByteArray lowPower{"\x1b[@\x18", 4};
    EXPECT_TRUE(first.startsWith(lowPower)) << "low-power mode first";
    // Each logo line is an ESC g command with 0x30, that is 48, data bytes. Counting all three
    // leading bytes avoids matches on other commands.
    EXPECT_EQ(first.count(QByteArray("\x1bg\x30", 3)), 64) << "the logo's lines";
    const QStringList lines = TextLines(first);
    // Ten header lines come before the first field line, which is read at index 10 below; a
    // shorter output has to end the test here.
    ASSERT_GE(lines.size(), 11);
    EXPECT_EQ(lines.mid(0, 10), (QStringList{"", "    QUORIN TYPE 6350", "  MEASUREMENTS RESULTS",
                                              "DATE: 13" + QString(FormatSettings().DateSeparator) + "12" + QString(FormatSettings().DateSeparator) + "26 09:05",
                                              "Unit No: SN-0042", "", "Site: Lab 2", "Object: Trafo", "SerialNo: T-9", ""}));
    EXPECT_EQ(lines[10], PrintFieldLine("Connection", "UST A"));
    // The header makes exactly these two pauses, in this order. Printing the row itself adds none.
    EXPECT_EQ(Pauses, (std::vector<uint32_t>{50, 500}));
    Record();
    EXPECT_EQ(TextLines(Printed()).first(), PrintFieldLine("Connection", "UST A")) << "the header once";
    // A load with option 1 asks for the header again, printed with the next row only.
    List->LoadFromXML(nullptr, 1);
    EXPECT_TRUE(List->DoPrintHeader);
    Record();
    Record();
    // Two rows were recorded after the load but the title occurs once, so the request made by the
    // load is used up by the first of them.
    const QStringList after = TextLines(Printed());
    EXPECT_EQ(after.count("  MEASUREMENTS RESULTS"), 1);
}

TEST_F(MeasListRecords, ARecordingPrintsByTheLinePrintMode)
{
    List->DoPrintHeader = false;
    // Modes 1 and 2 print a row as it is recorded; 0 and 3 do not. The line of 42 stars closes
    // each printed row and serves as the sign that one went out.
    const std::vector<std::pair<int, bool>> modes = {{0, false}, {1, true}, {2, true}, {3, false}};
    for (const auto& [mode, prints] : modes) {
        SCOPED_TRACE(mode);
        Engine.Mode = mode;
        Record();
        EXPECT_EQ(TextLines(Printed()).contains(QString(42, '*')), prints);
    }
}

TEST_F(MeasListRecords, ARefusedLogoLeavesTheHeaderWithoutIt)
{
    TTempFolder dir;
    // The file does not exist, so no raster command may be sent, while the text of the header
    // still has to be printed.
    Engine.Logo = dir.File("missing.pcx");
    List->PrintHeader();
    const QByteArray b = Printed();
    EXPECT_EQ(b.count(QByteArray("\x1bg", 2)), 0);
    EXPECT_TRUE(TextLines(b).contains("  MEASUREMENTS RESULTS"));
}

TEST_F(MeasListRecords, PaperEndShowsTheMessageAndPrintsNothing)
{
    Record();
    Printed();
    // The fake link delivers the status byte, but the printer notices it only in a later pass. The
    // loop therefore runs a few passes and the assertion after it confirms the state before
    // anything is printed.
    Link.Inject("P");
    for (int i = 0; i < 10 && !Printer.IsPaperEnd(); ++i)
        Printer.PrintThread()->Pass();  // the next status poll takes it
    ASSERT_TRUE(Printer.IsPaperEnd());
    Link.Clear();
    List->PrintMeasData(1);
    List->PrintHeader();
    // Nothing may even be queued, since held bytes would go out once paper is back. The row and
    // the header each show the message, which makes two requests.
    EXPECT_EQ(Printer.PrintThread()->Pending(), 0);
    ASSERT_EQ(Script.Count(), 2);
    EXPECT_EQ(Script.Requests()[0].Text, "Please check paper in printer");
}

TEST_F(MeasListRecords, PrintRowsNeedsAnActivePrinterAndPrintsTheSelection)
{
    Record();
    Record();
    Record();
    Printed();
    List->UpdatePrintRowAction();
    ASSERT_TRUE(List->acPrintRow.Visible);
    List->DoPrintHeader = false;
    // The rectangle covers rows 1 and 2, both included, so two of the three recorded rows are
    // printed, each closed by its line of stars.
    G().SetSelection(TGridRect{0, 1, G().ColCount() - 1, 2});
    List->acPrintRow.Execute();
    EXPECT_EQ(TextLines(Printed()).count(QString(42, '*')), 2);
    // Without the clear-to-send line the printer counts as not active. The action is still visible
    // until it is updated, so running it has to show the message instead of printing.
    Link.CTS = false;
    List->acPrintRow.Execute();
    ASSERT_EQ(Script.Count(), 1);
    EXPECT_EQ(Script.Requests()[0].Text,
              "Sorry no printer connected\r\nSee Accessories and Options 6390 VAV\r\nfor more information");
    List->UpdatePrintRowAction();
    EXPECT_FALSE(List->acPrintRow.Visible) << "hidden without a printer";
    // The printer is made available again, so that only the simulation can be the reason for
    // hiding the action.
    Link.CTS = true;
    Engine.Simulated = true;
    List->UpdatePrintRowAction();
    EXPECT_FALSE(List->acPrintRow.Visible) << "hidden while the program simulates";
}

// ---- loading documents ----------------------------------------------------------------------

// A document grid: the given headers and one row of cells "v<column>".
void WriteDocGrid(TMQXML& Doc, const QStringList& Headers)
{
    TFStringGridModel m;
    m.SetColCount(Headers.size());
    m.SetRowCount(2);
    m.SetFixedCols(1);
    for (int c = 0; c < Headers.size(); ++c) {
        m.SetCells(c, 0, Headers[c]);
        m.SetCells(c, 1, QString("v%1").arg(c));
    }
    // Only the document receives this grid; the list shows it after LoadFromXML. As the cells are
    // named after their columns, "v5" found elsewhere later proves that column 5 was moved
    // together with its content.
    Doc.KQ().MeasData().Grid().GridToXML(m);
}

QStringList Headers(const TFStringGrid& g)
{
    QStringList h;
    for (int c = 0; c < g.ColCount(); ++c)
        h.append(g.Cells(c, 0));
    return h;
}

// Leaves out the columns without width, which Headers still reports. Tests of the selection need
// this one, tests of the column order the other.
QStringList ShownHeaders(const TFStringGrid& g)
{
    QStringList h;
    for (int c = 0; c < g.ColCount(); ++c)
        if (g.ColWidths(c) > 0)
            h.append(g.Cells(c, 0));
    return h;
}

// Five headers, so the first value column a test appends is column 5, with the cell "v5".
const QStringList FixedPart = {"Time", "SqNr", "Descr.", "Conn.", "Label"};

TEST_F(MeasListRecords, ANormalDocumentTakesItsStoredSelection)
{
    WriteDocGrid(Doc, FixedPart + QStringList{"Cp", "U rms", "Comment"});
    // Position 2 is Cp and 0 is U rms, so the stored selection asks for the same order as the
    // document's columns and has to be left as it is.
    Doc.KQ().Sequence().FieldSelection().SetValue("2, 0");
    int loaded = 0;
    List->OnLoadFromXML = [&](TComponent*) { ++loaded; };
    List->DoPrintHeader = false;
    List->LoadFromXML(nullptr, 0);
    EXPECT_EQ(Doc.KQ().Sequence().FieldSelection().Value(), "2, 0");
    const QStringList h = Headers(G());
    EXPECT_EQ(h.mid(5, 2), (QStringList{"Cp", "Urms"})) << "headers by the blank-free titles";
    EXPECT_EQ(h.last(), "Comment");
    EXPECT_EQ(G().Cells(h.indexOf("Cp"), 1), "v5") << "the cells move with their column";
    EXPECT_EQ(G().Row(), G().RowCount() - 1);
    EXPECT_FALSE(List->DoPrintHeader);
    EXPECT_EQ(loaded, 1);
}

TEST_F(MeasListRecords, OptionOneGivesOldDocumentsTheDefaultSelectionAndTheHeader)
{
    WriteDocGrid(Doc, FixedPart + QStringList{"Frequency", "Comment"});
    Doc.KQ().Sequence().FieldSelection().SetValue("");
    List->DoPrintHeader = false;
    List->LoadFromXML(nullptr, 1);
    EXPECT_EQ(Doc.KQ().Sequence().FieldSelection().Value(), "11, 1, 29,  17, 38, 16");
    EXPECT_TRUE(List->DoPrintHeader);
    // Of the default positions only 1 lies within the five entries of this catalogue, and that is
    // Frequency. The others have no quantity here.
    EXPECT_TRUE(ShownHeaders(G()).contains("Frequency"));
}

TEST_F(MeasListRecords, AMicroDocumentShowsItsVisibleColumnsAndMovesConnectionAndComment)
{
    // The micro software's layout: Connection after Label, Comment in the middle.
    Doc.KQ().Setup().ChildNode("DeviceInfo").SetAttribute("Value", "6390 micro");
    ASSERT_TRUE(Doc.IsTavinMicroFile());
    WriteDocGrid(Doc, {"Time", "SqNr", "Descr.", "Label", "Connection", "Comment", "U rms", "Cp"});
    const TXMLNode visible = Doc.KQ().MeasData().Grid().ChildNode("VisibleCols");
    // One character per column: SqNr at place 1 and Cp at place 7 are hidden. Nine characters
    // stand for eight columns, hence the unread last one. After the load place 4, where Connection
    // was, has turned to 0, giving "101101101".
    visible.SetAttribute("Value", "101111101");  // the last character is not read
    List->LoadFromXML(nullptr, 4);
    const TFStringGrid& g = G();
    EXPECT_EQ(g.Cells(3, 1), "v4") << "the connection column moved to place 3";
    EXPECT_EQ(g.Cells(3, 0), "Conn.") << "under the list's own fixed header";
    EXPECT_EQ(g.Cells(g.ColCount() - 1, 0), "Comment");
    EXPECT_EQ(visible.Attribute("Value"), "101101101") << "the connection's former place stored as hidden";
    EXPECT_LE(g.ColWidths(1), 0) << "SqNr hidden by its 0";
    EXPECT_GT(g.ColWidths(g.ColCount() - 1), 0);
    // The selection follows the shown catalogue columns.
    const QString selection = Doc.KQ().Sequence().FieldSelection().Value();
    EXPECT_TRUE(selection.contains(QString::number(rUEff))) << selection.toStdString();
    EXPECT_TRUE(selection.contains(QString::number(rConn))) << selection.toStdString();
}

TEST_F(MeasListRecords, AFireWireDocumentGetsItsSelectionFromItsHeaders)
{
    Doc.KQ().Setup().SWVersion().SetValue("1.4");
    ASSERT_TRUE(Doc.IsFireWireFile());
    WriteDocGrid(Doc, FixedPart + QStringList{"tan delta", "Cp", "Frequency", "Comment"});
    // The stored selection is deliberately different from the columns. It has to be replaced by
    // the positions of the document's headers in their order: tan delta is 3, Cp 2 and Frequency
    // 1.
    Doc.KQ().Sequence().FieldSelection().SetValue("0");
    List->LoadFromXML(nullptr, 0);
    EXPECT_EQ(Doc.KQ().Sequence().FieldSelection().Value(), "3, 2, 1");
    const QStringList shown = ShownHeaders(G());
    EXPECT_EQ(shown.mid(shown.indexOf("tandelta"), 3), (QStringList{"tandelta", "Cp", "Frequency"}));
    EXPECT_EQ(Headers(G()).last(), "Comment");
}

// ---- the program's engine ------------------------------------------------------------------

TEST(MeasListRecordsEngine, TheGlobalStateOpensItsPanelPrinterOnTheConfiguredPort)
{
    TKQGlobalFolders folders;
    TPtyPeer peer;
    ASSERT_FALSE(peer.Path().isEmpty());
    SetSerialPortDevice(QStringLiteral("COM7"), peer.Path());
    {
        // The braces close the file before the global state is created, so the settings are on
        // disk when it reads them. ComPort counts from 0: the value 6 means COM7, the port that
        // was just directed to the pseudo-terminal.
        QFile f(KQWinCFGFileName);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Printer]\r\nComPort=6\r\n[Globals]\r\nLinePrintMode=2\r\n");
    }
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
    {
        TKQGlobal g(nullptr, env);
        ASSERT_TRUE(g.LinePrinter);
        EXPECT_EQ(g.LinePrinter->RS232Port(), rsCOM7);
        EXPECT_TRUE(g.LinePrinter->ComDev()->IsOpen()) << "opened at the start";
        EXPECT_FALSE(g.LinePrinter->Active()) << "a pseudo-terminal shows no clear-to-send line";
        TKQGlobalMeasListEngine engine(g);
        EXPECT_EQ(engine.LinePrinter(), g.LinePrinter.get());
        EXPECT_EQ(engine.LinePrinterMode(), 2);
        EXPECT_TRUE(engine.LogoFile().endsWith(QStringLiteral("Quorin.pcx")));
        // Set after the engine was made: Conditions has to read the settings at the time of the
        // call, not keep those from its construction.
        g.Settings.StrayCalcWithParams = true;
        g.Settings.StrayY_Im = 3;
        g.Settings.CT_XEnable = true;
        g.Settings.CCMeasuringMode = 3;
        const TKQEngineConditions c = engine.Conditions();
        EXPECT_TRUE(c.StrayCalcWithParams);
        EXPECT_EQ(c.StrayYIm, 3);
        EXPECT_TRUE(c.CurrentComparator);
        EXPECT_EQ(c.CCMeasuringMode, 3);
        EXPECT_EQ(engine.ModelNumber(), g.KQModel);
    }
    // Removes the redirection once the inner block has destroyed the global state and with it the
    // open printer port. Otherwise a later test would find COM7 still pointing at this test's
    // terminal.
    SetSerialPortDevice(QStringLiteral("COM7"), QString());
}

}  // namespace
