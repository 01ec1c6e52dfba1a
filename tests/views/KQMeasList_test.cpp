// The measurement list: recording rows of current values, the series and
// comment edits, the column choice, formula columns and the limit marks,
// each change written into the document and announced on the bus.
#include "views/KQMeasLists.h"

#include "controls/gui/Gradients.h"
#include "controls/gui/MQRVTnt.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "engine/KQMessages.h"
#include "platform/Dialogs.h"
#include "platform/WallClock.h"
#include "tests/support/TestOutput.h"
#include "tests/support/TestSupport.h"
#include "tests/views/MeasListStubEngine.h"
#include "views/KQLimitGlyphs.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

namespace {

// Catalogue positions of the stub engine.
enum : int { pUEff, pFreq, pBlank, pCp, pTanD, pConn, pF1, pF2, pCount };

// Engine double with a fixed catalogue. The position of each Add call is the number used in
// selection strings, so the calls must stay in step with the enum above: "0, 3, 4" means U rms,
// Cp, tan delta. Inserting an entry shifts every later number in the tests.
class TStubEngine : public TStubMeasListEngine {
public:
    TStubEngine()
    {
        Add("U rms", rlUEffRMS, "V");
        Add("Frequency", rlFrequency, "Hz");
        // The entry without title or object still takes position 2, so Cp is 3 and not 2. The
        // column chooser must skip it when it offers the catalogue.
        List.Add(QString(), nullptr);
        Add("Cp", rlTestCapPar, "F");
        Add("tan delta", rlTgDelta, "");
        Add("Connection", rlConnection, "");
        Add("Formula_1", rlFormula, "");
        Add("Formula_2", rlFormula, "");
        CatalogueBuilt();
        // Display texts keyed by quantity, not by catalogue position. Tests overwrite single
        // entries between recordings to give the next row other values. The formula slots have no
        // entry here, since their cells come from the parser.
        Values = {{rlUEffRMS, "1.000 kV"}, {rlFrequency, "50.00 Hz"}, {rlTestCapPar, "1.234 nF"},
                  {rlTgDelta, "207"}, {rlConnection, "UST A"}};
    }
    // Touch and Tavin are plain switches that a test flips in the middle of its run; both getters
    // read them afresh on each call.
    bool TouchScreenInput() const override { return Touch; }
    bool IsTavin() const override { return Tavin; }
    bool Touch = false;
    bool Tavin = false;
    // Bus() is const but hands out a mutable pointer to a member held by value, hence the cast.
    // The list and the fixture's receiver window thus meet on the same bus object.
    TWinMsgList* Bus() const override { return const_cast<TWinMsgList*>(&WinMsgs); }
    TWinMsgList WinMsgs;
};

// Evaluates "A*B" style formulas by a table: formula text -> (code, result).
class TStubParser : public IKQGridParser {
public:
    void SetDataSource(TFStringGridModel* g) override { Source = g; }
    int Parse(const QString& f, int, int Row, double& r) override
    {
        // The lookup goes by the exact formula text. An unknown text returns code 3 and leaves r
        // as the caller set it.
        const auto it = Results.find(f);
        if (it == Results.end())
            return 3;
        // Adding the row shows that the right row was evaluated: "ratio" is stored as 11.25 and
        // gives 12.25 in row 1, "volt" is stored as 1499 and gives 1500.
        r = it->second.second + Row;  // differs per row
        return it->second.first;
    }
    // The text carries the code, so a test can tell from the cell which code came back: code 5
    // becomes "error 5".
    QString ErrorText(int Code) const override { return QStringLiteral("error %1").arg(Code); }
    TFStringGridModel* Source = nullptr;
    std::map<QString, std::pair<int, double>> Results;
};

// Stands in for the column dialog. It notes what it was offered and answers with the positions in
// Choice, so one test can check both the input and the effect of a selection.
class TStubChooser : public IKQColumnChooser {
public:
    bool Execute(std::vector<TKQColumnChoice>& Active, std::vector<TKQColumnChoice>& Source,
                 bool& FormulaDefined) override
    {
        ++Calls;
        // Both lists are copied before Active is overwritten below, otherwise SeenActive would
        // show the answer instead of the offer.
        SeenActive = Active;
        SeenSource = Source;
        // The Cancel path returns before touching Active or FormulaDefined, so the caller's values
        // stay as they were passed in.
        if (!Ok)
            return false;
        Active.clear();
        // The answer carries positions with empty titles, so the list has to find the titles
        // through the catalogue.
        for (int p : Choice)
            Active.push_back({QString(), p});
        FormulaDefined = DefineFormula;
        return true;
    }
    bool Ok = true;
    bool DefineFormula = false;
    std::vector<int> Choice;
    int Calls = 0;
    std::vector<TKQColumnChoice> SeenActive, SeenSource;
};

// A flat copy of one bus message. A pointer sent in L is kept as a number and is compared with an
// address, not followed.
struct TBusMessage {
    uint32_t Msg;
    WPARAM W;
    LPARAM L;
};

// Wires a real list to a real document and to stubbed engine, parser, chooser, dialogs and clock.
// A test usually sets up columns and rows, calls Reset, performs one step and then compares grid,
// document and recorded messages.
class MeasList : public ::testing::Test {
public:
    // The fixed time makes the time cell predictable: the 12th of December 2026 at 17:30:05 is
    // shown as "12.12.26 17:30:05".
    MeasList() : Dialogs(Script), Clock(QDateTime(QDate(2026, 12, 12), QTime(17, 30, 5)))
    {
        Doc.New();
        // Rows added through this handle land in Doc itself. Their order matters: the first
        // formula answers to the slot name Formula_1, the second to Formula_2.
        const TXMLFormulaTypeList f = Doc.KQ().MeasData().Grid().Formula();
        TXMLFormulaType a = f.Add();
        a.SetTitle("Loss Ratio");
        a.SetFormula("ratio");
        a.SetUnit("%");
        TXMLFormulaType b = f.Add();
        b.SetTitle("Test Volt");
        b.SetFormula("volt");
        b.SetUnit("V");
        // Code 0 and code 7 both stand for success here, so the two formulas cover both accepted
        // codes.
        Parser.Results = {{"ratio", {0, 11.25}}, {"volt", {7, 1499}}};
        // The receiver is a window of its own on the bus, so the tests see what the list announces
        // to others and not just what it does to itself.
        Receiver = AllocateHWnd(nullptr, [this](TMessage& m) { Bus.push_back({m.Msg, m.WParam, m.LParam}); });
        Engine.WinMsgs.RegisterHWND(Receiver);
        List = std::make_unique<TKQMeasList>();
        List->SetEngine(&Engine);
        List->SetDocument(&Doc);
        List->SetGridParser(&Parser);
        List->SetColumnChooser(&Chooser);
        List->resize(760, 330);
        // Qt reports a child widget as visible only when its parents are shown, so the visibility
        // checks in the tests need the list on screen.
        List->show();
        QApplication::processEvents();
    }
    ~MeasList() override
    {
        // The list holds pointers to the engine, document, parser and chooser, so it goes first
        // while they still exist. The receiver follows while Bus, which its handler writes to, is
        // still alive.
        List.reset();
        DeallocateHWnd(Receiver);
    }

    TFStringGrid& G() { return *List->sgMeasData; }
    // Value columns U rms, Cp, tan delta and the two formulas, all catalogue titles added hidden.
    void ChooseDefaultColumns()
    {
        // The same selection goes into the document and into the headers, so a test starts with
        // both in agreement. Frequency (1) and Connection (5) are not listed and become the hidden
        // columns.
        Doc.KQ().Sequence().FieldSelection().SetValue("0, 3, 4, 6, 7");
        List->BuildColumnHeaders(TMeasListCatalogue::Of(&Engine.List), "0, 3, 4, 6, 7", true);
    }
    // Records one row with the current engine values. The default of -1 means no sequence row, and
    // it appears as "-1" in the SqNr cell.
    void Record(int SeqRow = -1, const QString& Descr = "Manual")
    {
        List->AddMeasurement(Descr, "UST A", SeqRow, true);
    }
    QString DocCell(int c, int r) { return Doc.KQ().MeasData().Grid().Cells(c, r); }
    // Gives -1 when no header matches. Callers that use the result as a column index rely on the
    // title being there.
    int Col(const QString& title) { return List->FindColumnByTitle(title); }
    QAction* Entry(const TKQAction& a) { return List->MenuEntry(a); }
    // The edit wrote the document and announced it: 1430 (4) and 1431 (34) with the grid.
    void ExpectAnnounced()
    {
        // The sender is announced as the address of its TComponent base. The static_cast has to
        // come first, because a base part may lie at another address than the whole grid, and a
        // direct reinterpret_cast would then not match.
        const LPARAM grid = reinterpret_cast<LPARAM>(static_cast<TComponent*>(&G()));
        bool read = false, write = false;
        // The whole log is searched, so neither the order of the two messages nor further messages
        // between them matter.
        for (const TBusMessage& m : Bus) {
            read = read || (m.Msg == wm_KQDocRead && m.W == 4 && m.L == grid);
            write = write || (m.Msg == wm_KQDocWrite && m.W == 34 && m.L == grid);
        }
        EXPECT_TRUE(read);
        EXPECT_TRUE(write);
        EXPECT_TRUE(Doc.IsModified);
        // Shown rows are compared with document rows one to one, which holds for an unfiltered
        // grid. The filter test therefore checks its cells by hand instead of calling this helper.
        EXPECT_EQ(Doc.KQ().MeasData().Grid().RowCount(), G().RowCount());
        for (int r = 0; r < G().RowCount(); ++r)
            for (int c = 0; c < G().ColCount(); ++c)
                ASSERT_EQ(DocCell(c, r), G().Cells(c, r)) << c << "/" << r;
    }
    // Call it after the setup and before the step under test, so that messages, the modified flag
    // and dialog requests belong to that step. Grid and document contents stay, and answers are
    // pushed after it.
    void Reset()
    {
        Bus.clear();
        Doc.IsModified = false;
        Script.Clear();
    }

    // Members are built in the order of declaration, and Dialogs takes Script in its constructor,
    // so Script must stand before it.
    TScriptedDialogs Script;
    TScopedDialogs Dialogs;
    TScopedNow Clock;
    TMQXML Doc;
    TStubEngine Engine;
    TStubParser Parser;
    TStubChooser Chooser;
    HWND Receiver = 0;
    std::vector<TBusMessage> Bus;
    std::unique_ptr<TKQMeasList> List;
};

}  // namespace

TEST_F(MeasList, FrameHasItsCaptionsActionsAndMenuInOrder)
{
    EXPECT_EQ(List->lbMeasurements->Caption(), "MEASUREMENTS");
    EXPECT_EQ(List->lbAnalysis->Caption(), "ANALYSIS");
    QStringList actions;
    // The first action has an empty caption and no menu entry, which is why 14 captions stand here
    // against 13 menu texts below.
    for (TAction* a : List->acMeasListActions)
        actions << a->Caption;
    EXPECT_EQ(actions, QStringList({"", "Record", "Define Columns", "Edit Description", "Show Comment",
                                    "Edit Comment", "New Series", "Delete Row(s)", "Delete All Rows",
                                    "Signal Analysis", "Test Conditions", "Record Timer", "Use As Limit",
                                    "Print Row(s)"}));
    QStringList menu;
    for (QAction* a : List->pmMeasData->actions())
        menu << a->text();
    EXPECT_EQ(menu, QStringList({"Record", "Edit Description", "Define Columns", "Edit Comment", "Show Comment",
                                 "New Series", "Delete Row(s)", "Delete All Rows", "Print Row(s)",
                                 "Signal Analysis", "Test Conditions", "Record Timer", "Use As Limit"}));
    // Hidden entries still belong to the menu and appear in the list above, so visibility needs
    // its own checks.
    EXPECT_FALSE(Entry(List->acPrintRow)->isVisible());
    EXPECT_FALSE(Entry(List->acUseAsLimit)->isVisible());
    EXPECT_FALSE(Entry(List->acUseAsLimit)->isEnabled());
    // The tools button's states follow the visible actions; hiding one rebuilds them.
    const int states = List->bnTools->StateCount();
    // One call must reach both places: the button loses a state and the menu entry disappears.
    List->SetActionVisible(List->acSignalAnalysis, false);
    EXPECT_EQ(List->bnTools->StateCount(), states - 1);
    EXPECT_FALSE(Entry(List->acSignalAnalysis)->isVisible());
    // An empty list: header and one empty row; Comment last.
    EXPECT_EQ(G().RowCount(), 2);
    EXPECT_EQ(G().Cells(G().ColCount() - 1, 0), "Comment");
    // Time, SqNr, Descr., Conn. and Label are the fixed columns 0 to 4, so value columns begin at
    // 5 throughout these tests.
    EXPECT_EQ(G().FixedCols(), 5);
}

TEST_F(MeasList, RecordingFillsRowOneThenAppendsAndWritesTheDocument)
{
    ChooseDefaultColumns();
    Reset();
    // The popup's "Record" of the list itself (no host routine).
    Entry(List->acRecord)->trigger();
    // Still header plus one row: the first recording fills the empty row 1 instead of appending a
    // second one.
    ASSERT_EQ(G().RowCount(), 2);
    EXPECT_EQ(G().Cells(mlColTime, 1), "12.12.26 17:30:05");
    EXPECT_EQ(G().Cells(mlColSqNr, 1), "-1");
    EXPECT_EQ(G().Cells(mlColDescr, 1), "Manual");
    EXPECT_EQ(G().Cells(mlColConn, 1), "UST A");
    EXPECT_EQ(G().Cells(mlColLabel, 1), "UST A");
    EXPECT_EQ(G().Cells(Col("U rms"), 1), "1.000 kV");
    EXPECT_EQ(G().Cells(Col("Cp"), 1), "1.234 nF");
    EXPECT_EQ(G().Cells(Col("tan delta"), 1), "207");
    EXPECT_EQ(G().Cells(Col("Frequency"), 1), "50.00 Hz");  // hidden columns are recorded too
    EXPECT_LE(G().ColWidths(Col("Frequency")), 0);
    // Formula columns: "%" fixed with a blank, "V" with its SI prefix; code 7 counts as success.
    EXPECT_EQ(G().Cells(Col("Loss Ratio"), 1), "12.25 %");
    // The stub gives 1499 + 1 = 1500 for row 1, which with unit "V" is written as "1.5 kV".
    EXPECT_EQ(G().Cells(Col("Test Volt"), 1), "1.5 kV");
    EXPECT_EQ(G().Cells(G().ColCount() - 1, 0), "Comment");
    EXPECT_LE(G().ColWidths(mlColSqNr), 0);
    EXPECT_GT(G().ColWidths(mlColDescr), 0);
    ExpectAnnounced();

    Reset();
    Engine.Values[rlUEffRMS] = "2.000 kV";
    Record();
    ASSERT_EQ(G().RowCount(), 3);
    EXPECT_EQ(G().Cells(Col("U rms"), 2), "2.000 kV");
    // Row 1 keeps its old reading. A new engine value must reach the new row alone.
    EXPECT_EQ(G().Cells(Col("U rms"), 1), "1.000 kV");
    // The cursor follows the recording to the row just added.
    EXPECT_EQ(G().Row(), 2);
    ExpectAnnounced();
}

TEST_F(MeasList, FirstRecordingAfterADescribedRowStartsANewSeries)
{
    ChooseDefaultColumns();
    Record(-1, "Sample 1");
    Record(-1, "Sample 1");
    // A new list on the same document (the program restarted): its first recording separates.
    List->sgMeasData->GridToCopyStr();
    auto second = std::make_unique<TKQMeasList>();
    second->SetEngine(&Engine);
    second->SetDocument(&Doc);
    // The second list takes its rows from the document, so it holds described rows without having
    // recorded any itself. That is the state in which a separator is due.
    second->LoadFromXML(nullptr, 0);
    ASSERT_EQ(second->sgMeasData->RowCount(), 3);
    second->AddMeasurement("Sample 2", "UST A", 5, true);
    const TFStringGrid& g = *second->sgMeasData;
    // Header and two loaded rows make 3; the separator becomes row 3 and the measurement row 4,
    // which gives 5.
    ASSERT_EQ(g.RowCount(), 5);
    EXPECT_TRUE(IsSeriesSeparatorRow(g, 3));
    // Sequence row 5 is written on the separator, and the measurement below it has an empty SqNr
    // cell.
    EXPECT_EQ(g.Cells(mlColSqNr, 3), "5");
    EXPECT_EQ(g.Cells(mlColDescr, 4), "Sample 2");
    EXPECT_EQ(g.Cells(mlColSqNr, 4), "");
    // Only the first recording of a list separates.
    second->AddMeasurement("Sample 2", "UST A", -1, true);
    EXPECT_EQ(second->sgMeasData->RowCount(), 6);
    EXPECT_FALSE(IsSeriesSeparatorRow(*second->sgMeasData, 5));
    // The first list had recorded already: no separator there either.
    Record(-1, "Sample 3");
    // RowCount() - 2 is the row directly above the new one, the place where a separator would
    // stand.
    EXPECT_FALSE(IsSeriesSeparatorRow(G(), G().RowCount() - 2));
}

TEST_F(MeasList, HostRoutedRecordLeavesTheGridToTheHost)
{
    ChooseDefaultColumns();
    // The header is copied so the test can show that a record action routed to the host leaves the
    // columns alone as well as the rows.
    const QStringList header = G().Rows(0);
    int hostCalls = 0;
    List->OnRecord = [&] { ++hostCalls; };
    List->RecordTimeEnabled = true;
    Reset();
    Entry(List->acRecord)->trigger();
    EXPECT_EQ(hostCalls, 1);
    EXPECT_EQ(G().Rows(0), header);
    EXPECT_EQ(G().RowCount(), 2);
    EXPECT_TRUE(G().Cells(mlColDescr, 1).isEmpty());
    EXPECT_TRUE(Bus.empty());
    // The host is called and the running timer is switched off by the same action.
    EXPECT_FALSE(List->RecordTimeEnabled);
    // Without a host routine, a running record timer is only switched off.
    List->OnRecord = nullptr;
    List->RecordTimeEnabled = true;
    List->acRecordExecute();
    EXPECT_TRUE(G().Cells(mlColDescr, 1).isEmpty());
    EXPECT_FALSE(List->RecordTimeEnabled);
}

// Each case starts with the rows a, b and c, performs one action with scripted answers and
// compares the remaining descriptions. A refused question must leave the document text exactly as
// it was.
TEST_F(MeasList, EditActionsAskFirstAndKeepEveryOtherRow)
{
    struct Case {
        const char* name;
        // The action gets the fixture as a parameter, so the table needs no captures and each
        // entry can reach G() and Entry().
        std::function<void(MeasList&)> act;
        std::vector<int> answers;         // dialog answers in order
        QStringList descrAfter;           // "Descr." of rows 1.. afterwards ("" = separator)
        bool announced;
    };
    // New Series depends on the cursor: on the last row 3 the separator goes below it (a, b, c,
    // ""), on the inner row 2 it goes above it (a, "", b, c).
    const std::vector<Case> cases = {
        {"new series on the last row", [](MeasList& t) { t.G().SetRow(3); t.Entry(t.List->acNewMeasSerie)->trigger(); },
         {}, {"a", "b", "c", ""}, true},
        {"new series on an inner row", [](MeasList& t) { t.G().SetRow(2); t.Entry(t.List->acNewMeasSerie)->trigger(); },
         {}, {"a", "", "b", "c"}, true},
        {"delete rows OK", [](MeasList& t) {
             // True starts a new selection and false extends it, so rows 1 and 2 are both selected
             // and just "c" survives.
             t.G().FocusCell(5, 1, true); t.G().FocusCell(5, 2, false);
             t.Entry(t.List->acDeleteRow)->trigger(); }, {mrOk}, {"c"}, true},
        {"delete rows Cancel", [](MeasList& t) {
             t.G().FocusCell(5, 1, true); t.G().FocusCell(5, 2, false);
             t.Entry(t.List->acDeleteRow)->trigger(); }, {mrCancel}, {"a", "b", "c"}, false},
        {"Delete key", [](MeasList& t) {
             // The key press needs the grid to have the focus. It deletes the selected row 2 after
             // the same question as the menu entry.
             t.G().FocusCell(5, 2, true); t.G().setFocus();
             QTest::keyClick(&t.G(), Qt::Key_Delete); }, {mrOk}, {"a", "c"}, true},
        {"delete all OK", [](MeasList& t) { t.Entry(t.List->acDeleteAllRows)->trigger(); }, {mrOk}, {""}, true},
        {"delete all Cancel", [](MeasList& t) { t.Entry(t.List->acDeleteAllRows)->trigger(); }, {mrCancel},
         {"a", "b", "c"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List->AddMeasurement("a", "L", -1, true);
        List->AddMeasurement("b", "L", -1, true);
        List->AddMeasurement("c", "L", -1, true);
        // Taken after the three recordings and before the action, so a difference found later
        // comes from the action.
        const QString docBefore = Doc.KQ().MeasData().Grid().XML();
        Reset();
        for (int a : c.answers)
            Script.Push(a);
        c.act(*this);
        // The number of dialogs must match the number of answers. This catches a missing question
        // and also one too many; New Series expects none.
        EXPECT_EQ(Script.Count(), int(c.answers.size()));
        QStringList descr;
        for (int r = 1; r < G().RowCount(); ++r)
            descr << G().Cells(mlColDescr, r);
        EXPECT_EQ(descr, c.descrAfter);
        if (c.announced) {
            ExpectAnnounced();
        } else {
            EXPECT_TRUE(Bus.empty());
            EXPECT_FALSE(Doc.IsModified);
            EXPECT_EQ(Doc.KQ().MeasData().Grid().XML(), docBefore);
        }
        // back to an empty list for the next case
        Script.Push(mrOk);
        // Clearing the list through its own action also asks, hence the mrOk pushed just before.
        List->acDeleteAllRowsExecute();
        // Stops the test here if clearing failed, since leftover rows would make the following
        // cases fail for the wrong reason.
        ASSERT_EQ(G().RowCount(), 2);
    }
    EXPECT_EQ(Script.Requests().empty(), false);
}

TEST_F(MeasList, EditCommentWritesOnOkOnlyAndShowCommentSaysWhenThereIsNone)
{
    ChooseDefaultColumns();
    Record();
    Record();
    Record();
    const int comment = G().ColCount() - 1;
    // Written to the grid alone. The later comparison of every cell with the document shows that
    // an edit writes the whole grid and not just the edited rows.
    G().SetCells(comment, 3, "kept");
    // Rows 1 and 2 selected; Cancel changes nothing.
    G().FocusCell(5, 1, true);
    G().FocusCell(5, 2, false);
    Reset();
    // The dialog returns a text together with Cancel, and this text must not reach the cells.
    Script.Push(mrCancel, "ignored");
    // Measuring stops and resumes around the editor on Cancel too: this call gives the first true,
    // false pair in StopLog, the later OK the second.
    List->acEditNoteExecute();
    EXPECT_EQ(G().Cells(comment, 1), "");
    EXPECT_EQ(G().Cells(comment, 2), "");
    EXPECT_TRUE(Bus.empty());
    EXPECT_FALSE(Doc.IsModified);
    // OK: the text, escaped, in both selected rows, not in the third.
    Script.Push(mrOk, "line 1\nline 2");
    List->acEditNoteExecute();
    // Two requests, because Reset ran before the cancelled edit. Index 1 is therefore the accepted
    // one.
    ASSERT_EQ(Script.Requests().size(), 2u);
    EXPECT_EQ(Script.Requests()[1].Caption, "Comment");
    EXPECT_EQ(Script.Requests()[1].MaxLength, 255);
    // The line break is stored as the two characters backslash and n, so the comment stays on one
    // line in the cell. Showing it turns them back into a line break.
    EXPECT_EQ(G().Cells(comment, 1), "line 1\\nline 2");
    EXPECT_EQ(G().Cells(comment, 2), "line 1\\nline 2");
    EXPECT_EQ(G().Cells(comment, 3), "kept");
    ExpectAnnounced();
    // Measuring paused while the editor was open, then restored.
    EXPECT_EQ(Engine.StopLog, (std::vector<bool>{true, false, true, false}));
    // Show Comment: the text unescaped; an empty comment gives the hint.
    Reset();
    List->acShowNoteExecute();
    ASSERT_EQ(Script.Requests().size(), 1u);
    EXPECT_EQ(Script.Requests()[0].Text, "line 1\nline 2");
    // Starts a new selection on row 2, so the comment shown next is the one emptied here and not
    // that of row 1.
    G().FocusCell(5, 2, true);
    G().SetCells(comment, 2, "");
    Script.Clear();
    List->acShowNoteExecute();
    ASSERT_EQ(Script.Requests().size(), 1u);
    EXPECT_EQ(Script.Requests()[0].Text, "No Note assigned.\r\nUse  'Edit Note' to enter a text");
}

TEST_F(MeasList, ChooseColumnsAsksOnlyForANewSelectionAndCancelKeepsEverything)
{
    ChooseDefaultColumns();
    Record();
    G().SetCells(G().ColCount() - 1, 1, "note");
    // The whole document is kept, not just the grid, because a cancelled choice must leave the
    // stored column selection alone too.
    const QString docBefore = Doc.XML();
    const std::vector<QStringList> gridBefore = [&] {
        std::vector<QStringList> rows;
        for (int r = 0; r < G().RowCount(); ++r)
            rows.push_back(G().Rows(r));
        return rows;
    }();
    auto gridNow = [&] {
        std::vector<QStringList> rows;
        for (int r = 0; r < G().RowCount(); ++r)
            rows.push_back(G().Rows(r));
        return rows;
    };
    Reset();
    // The same selection: nothing asked, nothing changed.
    Chooser.Choice = {0, 3, 4, 6, 7};
    QString sel = "0, 3, 4, 6, 7";
    // False means that no new selection was taken. The chooser has run, but its answer equals sel,
    // so the warning is skipped.
    EXPECT_FALSE(List->ChooseColumns(sel));
    EXPECT_EQ(Chooser.Calls, 1);
    ASSERT_EQ(Chooser.SeenActive.size(), 5u);
    EXPECT_EQ(Chooser.SeenActive[1].Title, "Cp");
    // Eight catalogue entries less five active ones and the blank one leave two.
    EXPECT_EQ(Chooser.SeenSource.size(), 2u);  // Frequency, Connection; the blank entry is never offered
    EXPECT_EQ(Script.Count(), 0);
    // A new one asks the question; Cancel leaves grid and document as they were.
    Chooser.Choice = {4, 1, 0};
    Script.Push(mrCancel);
    List->acDefineColumnsExecute();
    ASSERT_EQ(Script.Count(), 1);
    EXPECT_EQ(Script.Requests()[0].Text, "Do you want to use the new Selection \r\nparts of the list can be destroyed");
    EXPECT_EQ(gridNow(), gridBefore);
    EXPECT_EQ(Doc.XML(), docBefore);
    EXPECT_TRUE(Bus.empty());
    // OK: the columns follow the new order with their cells, the rest hidden, Comment last.
    Script.Push(mrOk);
    // Choice still holds 4, 1, 0 from the cancelled attempt, so the same selection is now
    // accepted.
    List->acDefineColumnsExecute();
    EXPECT_EQ(Doc.KQ().Sequence().FieldSelection().Value(), "4, 1, 0");
    // The chosen order starts at the first value column: position 4 goes to column 5, position 1
    // to column 6 and position 0 to column 7.
    EXPECT_EQ(G().Cells(5, 0), "tan delta");
    EXPECT_EQ(G().Cells(5, 1), "207");
    EXPECT_EQ(G().Cells(6, 0), "Frequency");
    // Frequency was hidden when the row was recorded. Its value can appear now because hidden
    // columns are filled as well.
    EXPECT_EQ(G().Cells(6, 1), "50.00 Hz");
    EXPECT_EQ(G().Cells(7, 0), "U rms");
    EXPECT_EQ(G().Cells(7, 1), "1.000 kV");
    for (int c = 5; c <= 7; ++c)
        EXPECT_GT(G().ColWidths(c), 0) << c;
    EXPECT_LE(G().ColWidths(Col("Cp")), 0);
    // A column dropped from the selection is hidden but keeps its cells, so choosing it again
    // later brings the old readings back.
    EXPECT_EQ(G().Cells(Col("Cp"), 1), "1.234 nF");
    EXPECT_EQ(G().Cells(G().ColCount() - 1, 0), "Comment");
    EXPECT_EQ(G().Cells(G().ColCount() - 1, 1), "note");
    ExpectAnnounced();
    // A selection derived from the grid: shown catalogue columns in grid order.
    EXPECT_EQ(List->GetFieldSelection(), "4, 1, 0");
}

// The lookup drops blanks and ignores case, so " U  RMS " finds "U rms". A name like Formula_1
// leads to the title of that formula; Formula_3 finds nothing with two formulas defined, nor does
// "Formula" without a number.
TEST_F(MeasList, FindColumnByTitleIgnoresBlanksAndCaseAndResolvesFormulaSlots)
{
    ChooseDefaultColumns();
    struct Case {
        const char* title;
        const char* header;  // expected header of the found column, nullptr: none
    } cases[] = {
        {"U rms", "U rms"},     {"urms", "U rms"},   {" U  RMS ", "U rms"}, {"Formula_1", "Loss Ratio"},
        {"FORMULA_2", "Test Volt"}, {"Formula_3", nullptr}, {"Formula", nullptr}, {"Loss ratio", "Loss Ratio"},
        {"Missing", nullptr},   {"Comment", "Comment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const int col = Col(c.title);
        if (!c.header) {
            EXPECT_EQ(col, -1);
        } else {
            // Stops before the header is read with column -1.
            ASSERT_GE(col, 0);
            EXPECT_EQ(G().Cells(col, 0), c.header);
        }
    }
}

TEST_F(MeasList, FormulaErrorsShowInTheCellAndDoNotCountAsChange)
{
    ChooseDefaultColumns();
    Record();
    Parser.Results["ratio"] = {5, 0};
    // The cell text does change to the error, yet the result is false: an error is not reported as
    // a new value.
    EXPECT_FALSE(List->RecalcFormulas());
    EXPECT_EQ(G().Cells(Col("Loss Ratio"), 1), "#error 5");
    // The same result again changes nothing; a new one does.
    EXPECT_FALSE(List->RecalcFormulas());
    // A referenced cell without a number is an error too, never a silent 0.
    Parser.Results["volt"] = {11, 2500};
    // With code 11 the parser still returns 2501 in r. The cell must show the error and not that
    // number.
    EXPECT_FALSE(List->RecalcFormulas());
    EXPECT_EQ(G().Cells(Col("Test Volt"), 1), "#error 11");
    Parser.Results["volt"] = {0, 2500};
    // Going from an error to a number counts as a change. Row 1 gives 2500 + 1 = 2501, written as
    // "2.501 kV".
    EXPECT_TRUE(List->RecalcFormulas());
    EXPECT_EQ(G().Cells(Col("Test Volt"), 1), "2.501 kV");
    // Two formulas are defined, so item 5 lies outside the list and is refused with false.
    EXPECT_FALSE(List->EvaluateFormulaCell(Col("Test Volt"), 1, 5));  // no such item
}

TEST_F(MeasList, OldListsGrowToTheCatalogueWithoutLosingTheirCells)
{
    // An old list: fixed columns, two values and its comments; fewer columns than the catalogue.
    TFStringGrid& g = G();
    // The first argument picks the axis: 1 sets the columns, 0 the rows. The old list gets eight
    // columns and a header with one data row.
    g.SetGridSize(1, 8);
    g.SetGridSize(0, 2);
    const QStringList head{"Time", "SqNr", "Descr.", "Conn.", "Label", "U rms", "Cp", "Comment"};
    const QStringList row{"01.01.20 10:00:00", "-1", "old", "UST A", "UST A", "900 V", "1 nF", "old note"};
    g.SetRowsVisible(0, head);
    g.SetRowsVisible(1, row);
    g.GridToCopyStr();
    Record();
    // Columns 0 to 6, Time to Cp, stay where they were. Comment stood at 7 and has to move to the
    // end to make room for the added quantities.
    EXPECT_EQ(g.Rows(1).mid(0, 7), row.mid(0, 7));
    EXPECT_EQ(g.Cells(g.ColCount() - 1, 0), "Comment");
    EXPECT_EQ(g.Cells(g.ColCount() - 1, 1), "old note");
    // (the list's first recording after a described row: row 2 separates)
    EXPECT_TRUE(IsSeriesSeparatorRow(g, 2));
    // Row 1 is the old row and row 2 the separator, so the new readings are in row 3.
    EXPECT_EQ(g.Cells(Col("tan delta"), 3), "207");
    EXPECT_EQ(g.Cells(Col("U rms"), 3), "1.000 kV");
    EXPECT_GT(g.ColWidths(Col("U rms")), 0);
    // Quantities added to an old list start hidden, so its look stays the same although the new
    // values are recorded.
    EXPECT_LE(g.ColWidths(Col("tan delta")), 0);
    for (const char* t : {"Frequency", "tan delta", "Connection"})
        EXPECT_GE(Col(t), 0) << t;
}

TEST_F(MeasList, GridEventsAlignFilterAndSwitchToTheAnalysis)
{
    ChooseDefaultColumns();
    const int last = G().ColCount() - 1;
    EXPECT_EQ(List->sgMeasDataGetAlignment(4, 1), taLeftJustify);
    // The fixed text columns are aligned left, the value columns right, and Comment, the last one,
    // left again. The four checks sit on both sides of each boundary.
    EXPECT_EQ(List->sgMeasDataGetAlignment(5, 1), taRightJustify);
    EXPECT_EQ(List->sgMeasDataGetAlignment(last - 1, 1), taRightJustify);
    EXPECT_EQ(List->sgMeasDataGetAlignment(last, 1), taLeftJustify);
    // Expected filter kind for columns 0 to 5: several values for Time, SqNr and Descr., a single
    // one for Conn. and Label, none for the first value column.
    const TSGSelection expected[] = {fsMulti, fsMulti, fsMulti, fsSingle, fsSingle, fsNone};
    for (int c = 0; c < 6; ++c) {
        TSGSelection f = fsNone;
        // Set to true beforehand, so the check below passes only if the handler really writes
        // false.
        bool sorted = true;
        List->sgMeasDataHasFilter(c, f, sorted);
        EXPECT_EQ(f, expected[c]) << c;
        EXPECT_FALSE(sorted);
    }
    // The analysis chart takes the grid and is shown instead of it.
    QWidget chart;
    TFStringGridModel* chartGrid = nullptr;
    int builds = 0;
    // Hands over the chart widget, a callback that receives the grid, and one that rebuilds the
    // chart.
    List->SetAnalysis({&chart, [&](TFStringGridModel* g) { chartGrid = g; }, [&] { ++builds; }});
    QTest::mouseClick(List->lbAnalysis, Qt::LeftButton);
    EXPECT_TRUE(List->AnalysisShown());
    EXPECT_EQ(chartGrid, &G());
    EXPECT_FALSE(G().isVisible());
    EXPECT_TRUE(chart.isVisible());
    EXPECT_EQ(List->lbMeasurements->FontColor, clGrayText);
    EXPECT_EQ(List->lbAnalysis->FontColor, clBtnText);
    Record();
    // A recording made while the analysis is shown rebuilds the chart once.
    EXPECT_EQ(builds, 1);
    QTest::mouseClick(List->lbMeasurements, Qt::LeftButton);
    EXPECT_FALSE(List->AnalysisShown());
    EXPECT_TRUE(G().isVisible());
    EXPECT_FALSE(chart.isVisible());
    // Qt deletes child widgets together with their parent. The chart lives on the stack, so it is
    // taken out of the list's widgets before it goes out of scope.
    chart.setParent(nullptr);
    // A double click opens the popup at the current cell.
    const TRect r = G().CellRect(5, 1);
    // Five pixels inside the cell keeps the click clear of the cell border.
    QTest::mouseDClick(&G(), Qt::LeftButton, {}, QPoint(r.Left + 5, r.Top + 5));
    QApplication::processEvents();
    EXPECT_TRUE(List->pmMeasData->isVisible());
    List->pmMeasData->hide();
}

TEST_F(MeasList, FiltersNeverCostRowsInTheDocument)
{
    ChooseDefaultColumns();
    List->AddMeasurement("a", "L", -1, true);
    List->AddMeasurement("b", "L", -1, true);
    List->AddMeasurement("c", "L", -1, true);
    // Only table row 2, the measurement "b", stays visible, and it appears as row 1 of the view.
    G().ShowFullTableRows({2});
    ASSERT_TRUE(G().IsFiltered());
    // A comment edited in the filtered view: the document keeps all three rows.
    G().FocusCell(5, 1, true);
    Script.Push(mrOk, "only b");
    List->acEditNoteExecute();
    EXPECT_EQ(Doc.KQ().MeasData().Grid().RowCount(), 4);
    EXPECT_EQ(DocCell(mlColDescr, 1), "a");
    EXPECT_EQ(DocCell(mlColDescr, 3), "c");
    // The edit was made in view row 1 and must land in document row 2. Writing the view back as it
    // stands would lose "a" and "c".
    EXPECT_EQ(DocCell(G().ColCount() - 1, 2), "only b");
}

// Builds rows whose readings meet the limits differently: 1 is recorded without a sequence row, 2
// warns, 3 separates, 4 fails and 5 is inside. The picture is saved, and two pixels are compared
// with the marks.
TEST_F(MeasList, PictureOfTwoSeriesACommentAndBothLimitMarks)
{
    // Limits of sequence row 1: tan delta 200 ±5 % warns (UST A), ±10 absolute fails (UST B).
    TTempFolder dir;
    QFile f(dir.File("limits.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<MQRVDoc><KQ><Sequence><Grid><FixedRows Value=\"1\"/><FixedCols Value=\"1\"/>"
            "<Headers C000=\"Nr\"/><R C000=\"1\">"
            "<Limit Connection=\"UST A\" MeasItem=\"tan delta\" Value=\"200\" IsRel=\"1\" Att_MinTol=\"-5\" "
            "Att_MaxTol=\"5\" Att_Action=\"warn\" Fail_MinTol=\"\" Fail_MaxTol=\"\" Fail_Action=\"\" "
            "ConnectionIdx=\"0\" MeasItemIdx=\"4\" SIValue=\"200\"/>"
            "<Limit Connection=\"UST B\" MeasItem=\"tan delta\" Value=\"200\" IsRel=\"0\" Att_MinTol=\"-5\" "
            "Att_MaxTol=\"5\" Att_Action=\"\" Fail_MinTol=\"-10\" Fail_MaxTol=\"10\" Fail_Action=\"stop\" "
            "ConnectionIdx=\"1\" MeasItemIdx=\"4\" SIValue=\"200\"/>"
            "</R></Grid></Sequence><MeasData><Grid/></MeasData></KQ></MQRVDoc>");
    // Closing writes out what is still buffered, so the load below sees the complete text.
    f.close();
    ASSERT_TRUE(Doc.Load(dir.File("limits.xml")));
    // Loading replaced the document set up by the fixture, so the formula is added again. Only one
    // is defined this time.
    const TXMLFormulaTypeList fl = Doc.KQ().MeasData().Grid().Formula();
    TXMLFormulaType a = fl.Add();
    a.SetTitle("Loss Ratio");
    a.SetFormula("ratio");
    a.SetUnit("%");
    ChooseDefaultColumns();
    List->AddMeasurement("Oil A", "Cell 1", -1, true);
    Engine.Values[rlTgDelta] = "211";
    List->AddMeasurement("Oil A", "Cell 1", 1, true);  // warning
    List->acNewMeasSerieExecute();
    // The connection decides which limit applies, so from here on the limit for UST B is the one
    // that counts.
    Engine.Values[rlConnection] = "UST B";
    Engine.Values[rlTgDelta] = "189";
    Engine.Values[rlUEffRMS] = "2.000 kV";
    List->AddMeasurement("Oil B", "Cell 2", 1, true);  // failure
    Engine.Values[rlTgDelta] = "203";
    List->AddMeasurement("Oil B", "Cell 2", 1, true);  // inside
    // Relative tolerance: 5 % of 200 is 10, so 190 to 210 is accepted. 211 lies above it and gives
    // 1, the warning.
    EXPECT_EQ(Doc.KQ().Sequence().CheckLimit(1, "UST A", "tan delta", "211"), 1);
    // Absolute tolerance: 200 - 10 = 190 is the lower failure limit. 189 lies below it and gives
    // 2. The 203 recorded last lies within 195 to 205 and gets no mark.
    EXPECT_EQ(Doc.KQ().Sequence().CheckLimit(1, "UST B", "tan delta", "189"), 2);
    G().SetCells(G().ColCount() - 1, 2, "warm cell");
    List->SetColWidths(scwNormal);
    SendMessage(List->Handle(), wm_AdjustColWidths, 0, 0);
    G().FocusCell(5, 4, true);
    QApplication::processEvents();
    // The time column must be at least as wide as its text once the widths have been adjusted.
    EXPECT_GE(G().ColWidths(mlColTime), G().TextWidth(G().Cells(mlColTime, 1)));
    const QImage img = List->grab().toImage();
    EXPECT_TRUE(img.save(TestOutputPath("KQMeasList.png")));
    // The marks sit at the top-left corner of the limit cells.
    const int tan = Col("tan delta");
    const TRect warn = G().CellRect(tan, 2);
    const TRect fail = G().CellRect(tan, 4);
    const QPoint off = G().mapTo(List.get(), QPoint(0, 0));
    const QImage gridImg = G().grab().toImage();
    // The mark is drawn from the cell's corner, so pixel (7, 9) of the glyph must be found at the
    // same offset in the cell.
    EXPECT_EQ(gridImg.pixelColor(warn.Left + 7, warn.Top + 9), LimitGlyph(0).pixelColor(7, 9));
    EXPECT_EQ(gridImg.pixelColor(fail.Left + 7, fail.Top + 2).red(), LimitGlyph(1).pixelColor(7, 2).red());
    (void)off;
}

TEST_F(MeasList, ForwardedMessagesReadTheDocumentAndRebuildTheMenus)
{
    ChooseDefaultColumns();
    Record();
    // 1430 from another sender: the list reads the document's grid and says so.
    int loaded = 0;
    // Counts the call only when the list names itself as the sender.
    List->OnLoadFromXML = [&](TComponent* s) { loaded += s == List.get(); };
    Doc.KQ().MeasData().Grid().SetCells(mlColDescr, 1, "from file");
    // The 1 differs from the 4 the list uses for its own announcements, so the message is taken as
    // news and the grid is read again.
    SendMessage(List->Handle(), wm_KQDocRead, 1, 0);
    EXPECT_EQ(G().Cells(mlColDescr, 1), "from file");
    EXPECT_EQ(loaded, 1);
    // Its own announcement carries nothing new.
    Doc.KQ().MeasData().Grid().SetCells(mlColDescr, 1, "ignored");
    SendMessage(List->Handle(), wm_KQDocRead, 4, reinterpret_cast<LPARAM>(static_cast<TComponent*>(&G())));
    EXPECT_EQ(G().Cells(mlColDescr, 1), "from file");
    EXPECT_EQ(loaded, 1);
    // 1434: the analysis chart takes the grid again.
    TFStringGridModel* chartGrid = nullptr;
    List->SetAnalysis({nullptr, [&](TFStringGridModel* g) { chartGrid = g; }, nullptr});
    // SetAnalysis may already have handed over the grid. Clearing the pointer makes sure that the
    // check below sees the effect of the message.
    chartGrid = nullptr;
    SendMessage(List->Handle(), wm_KQDocInit, 0, 0);
    EXPECT_EQ(chartGrid, &G());
    // 1426 with reason 34 fits the widths and places the tools button 22 pixels in.
    G().SetColWidths(mlColDescr, 3);
    // Reason 33 must leave the widths alone, so the 3 set before survives.
    SendMessage(List->Handle(), wm_SettingsChanged, 0, 33);
    EXPECT_EQ(G().ColWidths(mlColDescr), 3);
    SendMessage(List->Handle(), wm_SettingsChanged, 0, lpFullScreenChanged);
    EXPECT_GT(G().ColWidths(mlColDescr), 3);
    // QRect::right() is the last pixel inside the rectangle, one less than left plus width, so 1
    // is added to get the outer edge.
    EXPECT_EQ(List->bnTools->geometry().right() + 1, List->width() - 22);
    EXPECT_EQ(List->bnTools->geometry().bottom() + 1, List->height() - 22);
    // 4044: the menu in the action list's order, one entry per action from the second on.
    SendMessage(List->Handle(), wm_LanguageChanged, 0, 0);
    QStringList menu;
    for (QAction* a : List->pmMeasData->actions())
        menu << a->text();
    EXPECT_EQ(menu.size(), int(List->acMeasListActions.size()) - 1);
    EXPECT_EQ(menu.first(), "Record");
    // "Print Row(s)" comes last in the action list, whereas the menu first ended with "Use As
    // Limit". The rebuilt menu thus follows another order than the initial one.
    EXPECT_EQ(menu.last(), "Print Row(s)");
    EXPECT_TRUE(List->acEditDescription.Enabled);
}

// An analyzer page's list offers no Define Columns, also after its menu is
// rebuilt for another language.
TEST_F(MeasList, AnAnalyzerPagesListKeepsDefineColumnsOutOfItsMenu)
{
    List->SetUpAnalyzerPageTools();
    // The entry is hidden, not removed. The check also stops the test before a null pointer would
    // be used.
    ASSERT_NE(List->MenuEntry(List->acDefineColumns), nullptr);
    EXPECT_FALSE(List->MenuEntry(List->acDefineColumns)->isVisible());
    SendMessage(List->Handle(), wm_LanguageChanged, 0, 0);
    // Looked up again after the rebuild rather than kept from before, as the earlier entry need
    // not have survived it.
    ASSERT_NE(List->MenuEntry(List->acDefineColumns), nullptr);
    EXPECT_FALSE(List->MenuEntry(List->acDefineColumns)->isVisible());
    // Another entry is still visible, so the rebuild did not simply hide the whole menu.
    EXPECT_TRUE(List->MenuEntry(List->acEditNote)->isVisible());
}

TEST_F(MeasList, ToolsButtonStatesRunTheirActions)
{
    ChooseDefaultColumns();
    Record();
    Record();
    // Conditions starts at -1, which is no row, so a handler that was not called can be told from
    // one called with row 0.
    int timer = 0, analysis = 0, conditions = -1;
    List->OnRecordTimer = [&] { ++timer; };
    List->OnSignalAnalysis = [&] { ++analysis; };
    List->OnTestConditions = [&](int row) { conditions = row; };
    G().SetRow(1);
    // Row 1 is not the last row, so the separator is inserted above it and the two measurements
    // move to rows 2 and 3.
    List->bnTools->SetState(4);  // New Series
    List->bnToolsClick(List->bnTools);
    EXPECT_TRUE(IsSeriesSeparatorRow(G(), 1));
    List->bnTools->SetState(7);
    List->bnToolsClick(List->bnTools);
    EXPECT_EQ(analysis, 1);
    G().SetRow(2);
    List->bnTools->SetState(8);
    List->bnToolsClick(List->bnTools);
    // The host receives the row under the cursor, here 2.
    EXPECT_EQ(conditions, 2);
    List->bnTools->SetState(9);
    List->bnToolsClick(List->bnTools);
    EXPECT_EQ(timer, 1);
    Script.Clear();
    List->bnTools->SetState(3);  // Show Comment
    List->bnToolsClick(List->bnTools);
    EXPECT_EQ(Script.Count(), 1);
    // A state without an action must do nothing: the dialog count stays at 1.
    List->bnTools->SetState(42);
    List->bnToolsClick(List->bnTools);
    EXPECT_EQ(Script.Count(), 1);
    EXPECT_EQ(List->GetConnection(2), "UST A");
    // A row beyond the end or below zero gives an empty text, so callers need not check the range
    // first.
    EXPECT_EQ(List->GetConnection(99), "");
    EXPECT_EQ(List->GetConnection(-1), "");
}

TEST_F(MeasList, HeadersFromASelectionMoveColumnsWithTheirCells)
{
    // A list whose columns do not follow the stored selection.
    TFStringGrid& g = G();
    g.SetGridSize(1, 8);
    g.SetGridSize(0, 3);
    g.SetRowsVisible(0, {"Time", "SqNr", "Descr.", "Conn.", "Label", "U rms", "Cp", "Comment"});
    g.SetRowsVisible(1, {"t1", "-1", "a", "UST A", "L", "900 V", "1 nF", "note 1"});
    g.SetRowsVisible(2, {"t2", "-1", "b", "UST A", "L", "950 V", "2 nF", "note 2"});
    g.GridToCopyStr();
    // The stored text holds a repeated position, one beyond the catalogue and one that is no
    // number. What remains is 4, 3, 0, the order expected in columns 5, 6 and 7.
    Doc.KQ().Sequence().FieldSelection().SetValue("4, 3, 0, 3, 99, x");
    List->SetColWidths(scwByFieldSelection);
    // Headers are the blank-free titles here; every cell stays under its quantity.
    struct Expect {
        const char* title;
        const char* row1;
        const char* row2;
        // Shown means a width above zero. Tan delta is chosen but absent from the old list, so it
        // appears with empty cells, while Frequency is added hidden.
        bool shown;
    } expected[] = {{"tan delta", "", "", true}, {"Cp", "1 nF", "2 nF", true}, {"U rms", "900 V", "950 V", true},
                    {"Comment", "note 1", "note 2", true}, {"Frequency", "", "", false}};
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.title);
        const int c = Col(e.title);
        ASSERT_GE(c, 0);
        EXPECT_EQ(g.Cells(c, 1), e.row1);
        EXPECT_EQ(g.Cells(c, 2), e.row2);
        EXPECT_EQ(g.ColWidths(c) > 0, e.shown);
    }
    EXPECT_EQ(Col("tan delta"), 5);
    EXPECT_EQ(Col("Cp"), 6);
    EXPECT_EQ(Col("U rms"), 7);
    EXPECT_EQ(g.Cells(g.ColCount() - 1, 0), "Comment");
    // The fixed columns take no part in the reordering, so the description stays with its row.
    EXPECT_EQ(g.Cells(mlColDescr, 2), "b");
    // The full table is the shown one.
    for (int r = 0; r < g.RowCount(); ++r)
        EXPECT_EQ(g.OriginalGrid().Rows(r), g.Rows(r));
}

TEST_F(MeasList, MovedColumnsAndTheTouchEditorAndTheModelSwitches)
{
    ChooseDefaultColumns();
    Record();
    // The operator drags "tan delta" before "U rms": the selection follows and is saved.
    Reset();
    const int from = Col("tan delta");
    // Tan delta moves from column 7 to 5, which pushes U rms to 6 and Cp to 7. The saved text is
    // then 4, 0, 3; the formula positions 6 and 7 are not part of it.
    G().MoveColumn(from, 5);
    EXPECT_EQ(Doc.KQ().Sequence().FieldSelection().Value(), "4, 0, 3");
    ExpectAnnounced();
    // The same order again changes nothing.
    Reset();
    G().MoveColumn(5, 5);
    EXPECT_TRUE(Bus.empty());
    // On a touch-screen installation the comment is edited in the touch editor.
    Engine.Touch = true;
    QString section;
    // With touch input on, this callback supplies the text in place of the dialog, which is why
    // the dialog count stays at zero.
    List->TouchTextInput = [&](const QString& s, QString& text) {
        section = s;
        text = "touched";
        return true;
    };
    G().FocusCell(5, 1, true);
    List->acEditNoteExecute();
    EXPECT_EQ(G().Cells(G().ColCount() - 1, 1), "touched");
    EXPECT_EQ(Script.Count(), 0);
    EXPECT_FALSE(section.isEmpty());
    // 6390 models: no "Edit Description"; Conn. and Label shown.
    EXPECT_TRUE(List->MenuEntry(List->acEditDescription)->isVisible());
    Engine.Tavin = true;
    // The menu takes up the model when the engine is set, so it is set again after the switch. The
    // column widths follow the model with the next SetColWidths call, as the steps below show.
    List->SetEngine(&Engine);
    EXPECT_FALSE(List->MenuEntry(List->acEditDescription)->isVisible());
    List->SetColWidths(scwNormal);
    EXPECT_GT(G().ColWidths(mlColConn), 0);
    EXPECT_GT(G().ColWidths(mlColLabel), 0);
    EXPECT_LE(G().ColWidths(mlColSqNr), 0);
    Engine.Tavin = false;
    List->SetColWidths(scwNormal);
    EXPECT_LE(G().ColWidths(mlColConn), 0);
    EXPECT_LE(G().ColWidths(mlColLabel), 0);
}
