// The operator's everyday road from one document to the next, through the
// real program in-process and offscreen: rows recorded in a chosen cell on
// the C tan delta page or the DC page, "Save As" through the file manager
// (F6), then New, New with the list's value filter, New with the high
// voltage on, Load, New based on template and the close button, with the
// question "... is not saved" answered No or Yes after one more row. The
// previous file and its report must hold what the operator kept: the last
// explicit save after No, every row after Yes.
#include "app/KQFileManager.h"
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "app/KQ6350Sequence.h"
#include "app/KQ6350SetupFrame.h"
#include "app/KQ6350Startups.h"
#include "app/KQHeatingSelector.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "document/MQXML.h"
#include "document/XMLGrid.h"
#include "core/WinMsgList.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "links/MetrelDevices.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/gui/Forms.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/gui/KQ6350SeqFrames.h"
#include "tests/app/KQDocumentRoadSupport.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "tests/support/TestFiles.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include <functional>
#include <utility>
#include <map>
#include <vector>

namespace {

// One measuring page as the road uses it.
struct TDocPage {
    int Page = mpManual;
    TKQ6350HeatFrame* Heat = nullptr;
    TFStringGrid* Grid = nullptr;
    QLineEdit* Sample = nullptr;
    std::function<void()> Record;
    QString GridPath;  // of the page's grid in the document
};

TDocPage ManualPage(TKQ6350MainForm& W)
{
    TKQ6350ManualFrame& p = *W.KQ6350ManualFrame1;
    return {mpManual, p.KQ6350HeatFrame1, p.ML->sgMeasData, p.edSampleId,
            [&p] { QTest::mouseClick(p.bnRecData, Qt::LeftButton); }, QStringLiteral("KQ/MeasData/Grid")};
}

// A DC reading goes in through the page's own recording of a reading.
TDocPage DCPage(TKQ6350MainForm& W)
{
    TKQ6350MegaOhmFrame& p = *W.KQ6350MegaOhmFrame1;
    return {mpMegaOhm, p.KQ6350HeatFrame1, p.ML->sgMeasData, p.edSampleId,
            [&p] { p.AddMeasurement(p.ML->sgMeasData, false, QString(), -1); },
            QStringLiteral("XML6351/DCResistivity/MeasData/Grid")};
}

using TRows = TTableRows;

QString ReportOf(const QString& File)
{
    TMQXML doc;
    doc.SetFileName(File);
    QFile f(doc.GetReportFile());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

QString SnapshotOf(const QString& File)
{
    TMQXML doc;
    doc.SetFileName(File);
    return doc.GetSaveFile();
}


// What the road leaves of a document: its file's rows with their values,
// no snapshot, and a report that lists exactly these rows (each row names
// its test cell once).
void ExpectKept(const QString& File, const TDocPage& P, const TRows& Kept)
{
    SCOPED_TRACE(File.toStdString());
    ASSERT_FALSE(Kept.empty());
    const TRows rows = FileDataRows(File, P.GridPath, int(Kept.front().size()));
    EXPECT_EQ(rows, Kept);
    EXPECT_FALSE(QFile::exists(SnapshotOf(File))) << "the snapshot goes with the answer";
    const QString report = ReportOf(File);
    ASSERT_FALSE(report.isEmpty());
    EXPECT_EQ(report.count(Kept.front()[3]), qsizetype(Kept.size())) << "rows in the report";
    for (const QStringList& r : Kept)
        EXPECT_TRUE(report.contains(r[0]) && report.contains(r[2])) << r[2].toStdString();
}

enum class TRoadStep { New, NewFiltered, NewHVOn, Load, Template, Close };

struct TRoadCase {
    const char* Name;
    TRoadStep Step;
    bool Cell;       // a cell chosen for the rows
    bool ExtraRow;   // one more row after the explicit save
    int Answer;      // to "is not saved"
    bool KeepsExtra; // the file keeps the extra row
};

// One program run: per case three rows (in the chosen cell or in none),
// "Save As" <name>, perhaps one more row, then the case's step. The close
// case is the run's last.
void DriveDocumentRoad(TDocRoadFixture& f, bool DC, const std::vector<TRoadCase>& Cases)
{
    struct TDone {
        QString File;
        TRows Kept;
    };
    std::vector<TDone> done;
    QString loadable;  // a saved document for Load and the template
    bool ran = false;
    TDocPage page;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        bool closed = false;
        [&] {
            EndStartScreen(p);
            ASSERT_TRUE(w.isVisible());
            page = DC ? DCPage(w) : ManualPage(w);
            ShowPage(w, page.Page);
            ASSERT_EQ(w.ActivePage(), page.Page);
            int n = 0;
            for (const TRoadCase& c : Cases) {
                SCOPED_TRACE(c.Name);
                ++n;
                const QString tag = QStringLiteral("%1%2").arg(DC ? "D" : "C").arg(n);
                // "Record" on the C tan delta page with no cell chosen records
                // no row and says why: its rows are then of Cell 1.
                const bool cell = c.Cell || !DC;
                if (!c.Cell) {
                    ASSERT_EQ(data.ActCellToMeasure(), -1);
                    if (!DC) {
                        const int told = f.Count(SDocNoCell);
                        page.Record();
                        ProcessEvents();
                        EXPECT_TRUE(GridDataRows(*page.Grid).empty());
                        EXPECT_EQ(f.Count(SDocNoCell), told + 1);
                    }
                }
                if (cell) {
                    ChoosePopupEntry(page.Heat->bnCellLiquid1, QStringLiteral("Cell 1"));
                    ASSERT_EQ(data.ActCellToMeasure(), 1);
                }
                for (int r = 1; r <= 3; ++r) {
                    TypeText(page.Sample, QStringLiteral("%1-%2").arg(tag).arg(r));
                    page.Record();
                    ProcessEvents();
                }
                const TRows saved = GridDataRows(*page.Grid);
                ASSERT_EQ(saved.size(), 3u);
                EXPECT_EQ(saved[0][3], cell ? QStringLiteral("#1:SN-101") : QStringLiteral("#-1:"));
                const QString file = DataPath + QStringLiteral("Oil %1.xml").arg(tag);
                f.SaveName = file;
                FileManager(w, &TKQ6350FileManager::bnSaveAs);
                ASSERT_EQ(ActiveDocument->FileName(), file);
                ASSERT_EQ(FileDataRows(file, page.GridPath, int(saved[0].size())), saved);
                TRows kept = saved;
                if (c.ExtraRow) {
                    TypeText(page.Sample, QStringLiteral("%1-4").arg(tag));
                    page.Record();
                    ProcessEvents();
                    ASSERT_EQ(FileDataRows(file, page.GridPath, int(saved[0].size())).size(), 4u) << "saved at once";
                    ASSERT_TRUE(QFile::exists(SnapshotOf(file)));
                    if (c.KeepsExtra)
                        kept = GridDataRows(*page.Grid);
                }
                done.push_back({file, kept});
                const int questions = f.Questions();
                f.NotSaved = c.Answer;
                const QString next = DataPath + QStringLiteral("Next %1.xml").arg(tag);
                f.SaveName = next;
                switch (c.Step) {
                case TRoadStep::NewFiltered:
                    // Only the first row in sight.
                    page.Grid->ShowFullTableRows({1});
                    ASSERT_TRUE(page.Grid->IsFiltered());
                    [[fallthrough]];
                case TRoadStep::New:
                    FileManager(w, &TKQ6350FileManager::bnNewTest);
                    break;
                case TRoadStep::NewHVOn: {
                    TKQ6350ManualFrame& m = *w.KQ6350ManualFrame1;
                    TypeText(m.edRefVoltage, QStringLiteral("1000"));
                    w.SetFunctionKeys();
                    QTest::mouseClick(w.bnF[0], Qt::LeftButton);
                    ProcessEvents();
                    ASSERT_TRUE(m.IsHVOn());
                    ASSERT_EQ(HVOwner(), int32_t(htLiquid1));
                    FileManager(w, &TKQ6350FileManager::bnNewTest);
                    // The cell and its owner stay while the voltage is on.
                    EXPECT_TRUE(m.IsHVOn());
                    EXPECT_EQ(HVOwner(), int32_t(htLiquid1));
                    EXPECT_EQ(data.ActSelectHeating(), htLiquid1);
                    EXPECT_EQ(data.ActCellToMeasure(), 1);
                    EXPECT_EQ(m.KQ6350HeatFrame1->Selected(), htLiquid1);
                    break;
                }
                case TRoadStep::Load:
                    f.OpenName = loadable;
                    FileManager(w, &TKQ6350FileManager::bnLoad);
                    break;
                case TRoadStep::Template:
                    f.OpenName = loadable;
                    FileManager(w, &TKQ6350FileManager::bnLoadFromTemplate);
                    break;
                case TRoadStep::Close:
                    closed = true;
                    CloseProgram(w);
                    return;
                }
                EXPECT_EQ(f.Questions(), questions + (c.ExtraRow ? 1 : 0));
                // The previous file as the operator kept it.
                ExpectKept(file, page, kept);
                // The new document is open and empty; a loaded one holds its rows.
                if (c.Step == TRoadStep::Load) {
                    EXPECT_EQ(ActiveDocument->FileName(), loadable);
                    EXPECT_EQ(GridDataRows(*page.Grid), done.front().Kept);
                } else {
                    EXPECT_NE(ActiveDocument->FileName(), file);
                    EXPECT_TRUE(GridDataRows(*page.Grid).empty());
                    EXPECT_TRUE(FileDataRows(ActiveDocument->FileName(), page.GridPath, 4).empty());
                }
                if (c.Step == TRoadStep::New || c.Step == TRoadStep::NewFiltered) {
                    EXPECT_EQ(ActiveDocument->FileName(), next);
                }
                if (c.Step == TRoadStep::NewHVOn) {
                    // A row now is one of the new document, in the kept cell.
                    TypeText(page.Sample, tag + QStringLiteral("-new"));
                    page.Record();
                    ProcessEvents();
                    ASSERT_EQ(GridDataRows(*page.Grid).size(), 1u);
                    EXPECT_EQ(GridDataRows(*page.Grid)[0][3], QStringLiteral("#1:SN-101"));
                    QTest::mouseClick(w.bnF[0], Qt::LeftButton);
                    ProcessEvents();
                    EXPECT_FALSE(w.KQ6350ManualFrame1->IsHVOn());
                    EXPECT_FALSE(IsHVOwned());
                }
                if (loadable.isEmpty())
                    loadable = file;
                // The next sample starts in a new document of its own.
                if (c.Step == TRoadStep::Load || c.Step == TRoadStep::NewHVOn) {
                    f.SaveName = DataPath + QStringLiteral("Fresh %1.xml").arg(tag);
                    FileManager(w, &TKQ6350FileManager::bnNewTest);
                    ASSERT_EQ(ActiveDocument->FileName(), f.SaveName);
                }
                // The next case's rows start without a cell when it says so.
                if (data.ActCellToMeasure() != -1 && n < int(Cases.size()) && !Cases[size_t(n)].Cell) {
                    QTest::mouseClick(page.Heat, Qt::LeftButton, {},
                                      QPoint(page.Heat->width() - 3, page.Heat->height() - 3));
                    ProcessEvents();
                }
            }
        }();
        if (!closed)
            CloseProgram(w);
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    ASSERT_TRUE(ran);
    // After the run (the close case included): every file as kept.
    for (const TDone& d : done)
        ExpectKept(d.File, page, d.Kept);
}

TEST(DocumentRoad, CTanDeltaPageKeepsThePreviousDocument)
{
    TDocRoadFixture f;
    DriveDocumentRoad(f, false,
                      {
                          {"New", TRoadStep::New, true, false, mrNo, false},
                          {"New with no cell", TRoadStep::New, false, false, mrNo, false},
                          {"New with the value filter", TRoadStep::NewFiltered, true, false, mrNo, false},
                          {"Load with no cell, No", TRoadStep::Load, false, true, mrNo, false},
                          {"New with the high voltage on", TRoadStep::NewHVOn, true, false, mrNo, false},
                          {"Load, No", TRoadStep::Load, true, true, mrNo, false},
                          {"Load, Yes", TRoadStep::Load, true, true, mrYes, true},
                          {"New based on template, No", TRoadStep::Template, true, true, mrNo, false},
                          {"New, No", TRoadStep::New, true, true, mrNo, false},
                          {"close, No", TRoadStep::Close, true, true, mrNo, false},
                      });
}

TEST(DocumentRoad, DCPageKeepsThePreviousDocument)
{
    TDocRoadFixture f;
    DriveDocumentRoad(f, true,
                      {
                          {"New", TRoadStep::New, true, false, mrNo, false},
                          {"Load, No", TRoadStep::Load, true, true, mrNo, false},
                          {"New based on template, No", TRoadStep::Template, true, true, mrNo, false},
                          {"New, No", TRoadStep::New, true, true, mrNo, false},
                          {"Load, Yes", TRoadStep::Load, true, true, mrYes, true},
                          {"close, No", TRoadStep::Close, true, true, mrNo, false},
                      });
}

// ---- a document with rows on both pages --------------------------------------

struct TDocRows {
    TRows C, DC;
};

// Rows typed and recorded on a page, each with its own sample text.
void RecordRows(TKQ6350MainForm& W, const TDocPage& P, const QString& Tag, int From, int To)
{
    ShowPage(W, P.Page);
    for (int r = From; r <= To; ++r) {
        TypeText(P.Sample, QStringLiteral("%1-%2").arg(Tag).arg(r));
        P.Record();
        ProcessEvents();
    }
}

// The file holds exactly these rows on both pages, no snapshot, and its
// report lists every one of them (each names its cell once).
void ExpectDocument(const QString& File, const TDocRows& Kept)
{
    SCOPED_TRACE(File.toStdString());
    EXPECT_EQ(FileDataRows(File, QStringLiteral("KQ/MeasData/Grid"), Kept.C.empty() ? 4 : int(Kept.C.front().size())),
              Kept.C)
        << "C tan delta rows";
    EXPECT_EQ(FileDataRows(File, QStringLiteral("XML6351/DCResistivity/MeasData/Grid"),
                       Kept.DC.empty() ? 4 : int(Kept.DC.front().size())),
              Kept.DC)
        << "DC rows";
    EXPECT_FALSE(QFile::exists(SnapshotOf(File))) << "the snapshot goes with the answer";
    const QString report = ReportOf(File);
    ASSERT_FALSE(report.isEmpty());
    std::map<QString, qsizetype> cells;
    for (const TRows* rows : {&Kept.C, &Kept.DC})
        for (const QStringList& r : *rows) {
            ++cells[r[3]];
            EXPECT_TRUE(report.contains(r[0]) && report.contains(r[2])) << r[2].toStdString();
        }
    for (const auto& [cell, n] : cells)
        EXPECT_EQ(report.count(cell), n) << "rows of " << cell.toStdString() << " in the report";
}

void ChooseCell1(TKQ6350MainForm& W, TKQ6350Global& Data)
{
    if (Data.ActCellToMeasure() == 1)
        return;
    ShowPage(W, mpManual);
    ChoosePopupEntry(W.KQ6350ManualFrame1->KQ6350HeatFrame1->bnCellLiquid1, QStringLiteral("Cell 1"));
    ASSERT_EQ(Data.ActCellToMeasure(), 1);
}

// "Cell 2.xml", then "Cell 1.xml" (which stays open) saved with "Save As".
void SaveCellDocuments(TDocRoadFixture& F, TKQ6350MainForm& W)
{
    for (const QString& name : {DataPath + QStringLiteral("Cell 2.xml"), DataPath + QStringLiteral("Cell 1.xml")}) {
        F.SaveName = name;
        FileManager(W, &TKQ6350FileManager::bnSaveAs);
        ASSERT_EQ(ActiveDocument->FileName(), name);
    }
}

// The tester powered on, Cell 1 chosen and a DC test started with F1; the
// step that moves the tester on along the manual clock.
std::function<void()> StartDCTest(TKQ6350MainForm& W, TKQ6350Global& Data, TManualClock& Clock)
{
    const std::function<void()> step = RoadPoweredTester(W, Clock);
    ChooseCell1(W, Data);
    ShowPage(W, mpMegaOhm);
    W.SetFunctionKeys();
    QTest::mouseClick(W.bnF[0], Qt::LeftButton);
    ProcessEvents();
    return step;
}

enum class TMixedStep { New, Load };

struct TMixedCase {
    const char* Name;
    bool Voltage;   // the AC high voltage on before the step
    bool ExtraRow;  // one more C tan delta row after the explicit save
    TMixedStep Step;
    int Answer;     // to "is not saved"
};

// Cell 1, three C tan delta rows and two DC rows in one document, "Save As",
// perhaps the voltage and one more row, then New or Load: the previous
// file keeps both pages' rows as the operator kept them, whether or not the
// voltage keeps the cell chosen while the pages start the next document.
TEST(DocumentRoadSelection, MixedDocumentKeptWhileTheVoltageKeepsTheCell)
{
    TDocRoadFixture f;
    const std::vector<TMixedCase> cases = {
        {"New with the voltage on, nothing unsaved", true, false, TMixedStep::New, mrNo},
        {"New with the voltage on, Yes", true, true, TMixedStep::New, mrYes},
        {"Load with the voltage on, No", true, true, TMixedStep::Load, mrNo},
        {"Load with the voltage on, nothing unsaved", true, false, TMixedStep::Load, mrNo},
        {"New without the voltage, No", false, true, TMixedStep::New, mrNo},
    };
    std::vector<std::pair<QString, TDocRows>> done;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        const TDocPage manual = ManualPage(w);
        const TDocPage dc = DCPage(w);
        int n = 0;
        for (const TMixedCase& c : cases) {
            SCOPED_TRACE(c.Name);
            ++n;
            const QString tag = QStringLiteral("M%1").arg(n);
            ChooseCell1(w, data);
            RecordRows(w, dc, tag + QStringLiteral("d"), 1, 2);
            RecordRows(w, manual, tag, 1, 3);
            const QString file = DataPath + QStringLiteral("Oil %1.xml").arg(tag);
            f.SaveName = file;
            FileManager(w, &TKQ6350FileManager::bnSaveAs);
            ASSERT_EQ(ActiveDocument->FileName(), file);
            TDocRows kept{GridDataRows(*manual.Grid), GridDataRows(*dc.Grid)};
            ASSERT_EQ(kept.C.size(), 3u);
            ASSERT_EQ(kept.DC.size(), 2u);
            ASSERT_EQ(kept.DC[0][3], QStringLiteral("#1:SN-101"));
            if (c.Voltage)
                RoadSetManualHV(w, true);
            if (c.ExtraRow) {
                RecordRows(w, manual, tag, 4, 4);
                ASSERT_TRUE(QFile::exists(SnapshotOf(file)));
                if (c.Answer == mrYes)
                    kept.C = GridDataRows(*manual.Grid);
            }
            const int questions = f.Questions();
            f.NotSaved = c.Answer;
            f.SaveName = DataPath + QStringLiteral("Next %1.xml").arg(tag);
            f.OpenName = done.empty() ? QString() : done.front().first;
            if (c.Step == TMixedStep::New) {
                FileManager(w, &TKQ6350FileManager::bnNewTest);
                EXPECT_EQ(ActiveDocument->FileName(), f.SaveName);
            } else {
                ASSERT_FALSE(f.OpenName.isEmpty());
                FileManager(w, &TKQ6350FileManager::bnLoad);
                EXPECT_EQ(ActiveDocument->FileName(), f.OpenName);
            }
            EXPECT_EQ(f.Questions(), questions + (c.ExtraRow ? 1 : 0));
            EXPECT_EQ(data.ActCellToMeasure(), c.Voltage ? 1 : -1);
            ExpectDocument(file, kept);
            done.push_back({file, kept});
            if (c.Voltage)
                RoadSetManualHV(w, false);
            // The next case starts in a document of its own.
            if (c.Step == TMixedStep::Load) {
                f.SaveName = DataPath + QStringLiteral("Fresh %1.xml").arg(tag);
                FileManager(w, &TKQ6350FileManager::bnNewTest);
                ASSERT_EQ(ActiveDocument->FileName(), f.SaveName);
            }
        }
    });
    for (const auto& [file, kept] : done)
        ExpectDocument(file, kept);
}

// Both strips and the data module agree on the selection.
void ExpectStripsShow(TKQ6350MainForm& W, TKQ6350Global& Data, THeatings Heat, int Cell)
{
    EXPECT_EQ(Data.ActSelectHeating(), Heat);
    EXPECT_EQ(Data.ActCellToMeasure(), Cell);
    for (TKQ6350HeatFrame* h : {W.KQ6350ManualFrame1->KQ6350HeatFrame1, W.KQ6350MegaOhmFrame1->KQ6350HeatFrame1}) {
        EXPECT_EQ(h->Selected(), Heat);
        EXPECT_EQ(h->bnCellLiquid1->State() != 0, Cell > 0);
    }
}

// "No" to "is not saved", then Cancel in the file dialog: the file goes back
// to its last explicit save and so does the open document, so that choosing
// the cell, Save, a Record and Yes later never leave the file with fewer
// rows. Then the history buttons, and the DC readings saved as they come
// (the close answered No goes back to the last explicit save).
TEST(DocumentRoadSelection, NoThenCancelKeepsTheLastExplicitSaveOpen)
{
    TDocRoadFixture f;
    struct TFileRows {
        QString File;
        TDocRows Kept;
    };
    std::vector<TFileRows> last;  // checked again after the run
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        bool closed = false;
        [&] {
            EndStartScreen(p);
            ASSERT_TRUE(w.isVisible());
            const TDocPage manual = ManualPage(w);
            const TDocPage dc = DCPage(w);
            // "No", then the dialog cancelled: the pages show the file's rows
            // under its name.
            auto noThenCancel = [&](TPanelButton* TKQ6350FileManager::*Button, const QString& File, const TDocRows& Kept) {
                const int questions = f.Questions();
                f.NotSaved = mrNo;
                f.SaveName.clear();
                f.OpenName.clear();
                FileManager(w, Button);
                EXPECT_EQ(f.Questions(), questions + 1);
                EXPECT_EQ(ActiveDocument->FileName(), File);
                EXPECT_EQ(GridDataRows(*manual.Grid), Kept.C);
                EXPECT_EQ(GridDataRows(*dc.Grid), Kept.DC);
                ExpectDocument(File, Kept);
            };

            // The C tan delta page: Load, No, Cancel; then the cell chosen.
            ChooseCell1(w, data);
            RecordRows(w, manual, QStringLiteral("N1"), 1, 3);
            const QString n1 = DataPath + QStringLiteral("Oil N1.xml");
            f.SaveName = n1;
            FileManager(w, &TKQ6350FileManager::bnSaveAs);
            ASSERT_EQ(ActiveDocument->FileName(), n1);
            TDocRows kept{GridDataRows(*manual.Grid), {}};
            RecordRows(w, manual, QStringLiteral("N1"), 4, 4);
            ASSERT_TRUE(QFile::exists(SnapshotOf(n1)));
            noThenCancel(&TKQ6350FileManager::bnLoad, n1, kept);
            ChoosePopupEntry(manual.Heat->bnCellLiquid1, QStringLiteral("Cell 1"));
            ProcessEvents();
            ExpectDocument(n1, kept);

            // New, No, Cancel; then File Manager, Save.
            RecordRows(w, manual, QStringLiteral("N1"), 5, 5);
            noThenCancel(&TKQ6350FileManager::bnNewTest, n1, kept);
            FileManager(w, &TKQ6350FileManager::bnSave);
            ExpectDocument(n1, kept);

            // With the voltage on (the cell stays): Load, No, Cancel, one
            // Record, then Load answered Yes keeps the three rows and the new one.
            RecordRows(w, manual, QStringLiteral("N1"), 6, 6);
            RoadSetManualHV(w, true);
            noThenCancel(&TKQ6350FileManager::bnLoad, n1, kept);
            ExpectStripsShow(w, data, htLiquid1, 1);
            RecordRows(w, manual, QStringLiteral("N1"), 7, 7);
            kept.C = GridDataRows(*manual.Grid);
            ASSERT_EQ(kept.C.size(), 4u);
            f.NotSaved = mrYes;
            FileManager(w, &TKQ6350FileManager::bnLoad);
            ExpectDocument(n1, kept);
            last.push_back({n1, kept});
            RoadSetManualHV(w, false);

            // The DC page: New based on template, No, Cancel; then the cell chosen.
            const QString n2 = DataPath + QStringLiteral("Oil N2.xml");
            f.SaveName = n2;
            FileManager(w, &TKQ6350FileManager::bnNewTest);
            ASSERT_EQ(ActiveDocument->FileName(), n2);
            ChooseCell1(w, data);
            RecordRows(w, dc, QStringLiteral("N2d"), 1, 3);
            FileManager(w, &TKQ6350FileManager::bnSave);
            const TDocRows keptDC{{}, GridDataRows(*dc.Grid)};
            ASSERT_EQ(keptDC.DC.size(), 3u);
            ExpectDocument(n2, keptDC);
            RecordRows(w, dc, QStringLiteral("N2d"), 4, 4);
            ASSERT_TRUE(QFile::exists(SnapshotOf(n2)));
            noThenCancel(&TKQ6350FileManager::bnLoadFromTemplate, n2, keptDC);
            // The Setup page's change of the data folder, No, the folder
            // dialog cancelled.
            RecordRows(w, dc, QStringLiteral("N2d"), 5, 5);
            ASSERT_TRUE(QFile::exists(SnapshotOf(n2)));
            const int asked = f.Questions();
            w.KQ6350SetupFrame1->bnDataPathClick();
            ProcessEvents();
            EXPECT_EQ(f.Questions(), asked + 1);
            EXPECT_EQ(ActiveDocument->FileName(), n2);
            EXPECT_EQ(GridDataRows(*dc.Grid), keptDC.DC);
            ExpectDocument(n2, keptDC);
            ChoosePopupEntry(dc.Heat->bnCellLiquid1, QStringLiteral("Cell 1"));
            ProcessEvents();
            ExpectDocument(n2, keptDC);
            last.push_back({n2, keptDC});

            // The history buttons: 1 (the open document), then a Record;
            // 2 (the one before) and 2 again, nothing unsaved (choosing the
            // cell saved the document), then a Record. The strips show no
            // cell, as the data module has none, and a Record records no row
            // of no cell (it says why).
            auto recordWithoutCell = [&](const QString& Sample) {
                ShowPage(w, mpManual);
                TypeText(manual.Sample, Sample);
                const TRows before = GridDataRows(*manual.Grid);
                const int told = f.Count(SDocNoCell);
                manual.Record();
                ProcessEvents();
                EXPECT_EQ(GridDataRows(*manual.Grid), before);
                EXPECT_EQ(f.Count(SDocNoCell), told + 1);
                ExpectStripsShow(w, data, htNone, -1);
            };
            f.NotSaved = mrNo;
            const int questions = f.Questions();
            ChooseCell1(w, data);
            FileManager(w, &TKQ6350FileManager::bnHis1);
            ProcessEvents();
            EXPECT_EQ(ActiveDocument->FileName(), n2);
            ExpectStripsShow(w, data, htNone, -1);
            recordWithoutCell(QStringLiteral("H1"));
            last.back().Kept.C = GridDataRows(*manual.Grid);
            // A change of the cells' settings (as the Setup page announces
            // it) is no deselection: the document opened stays.
            KQGlobal->WinMsgList.load()->SendNotifyAll(wm_SettingsChanged, olCellChanged, 0);
            ProcessEvents();
            EXPECT_EQ(ActiveDocument->FileName(), n2);
            EXPECT_EQ(GridDataRows(*manual.Grid), last.back().Kept.C);
            for (const QString& file : {n1, n2}) {
                ChooseCell1(w, data);
                FileManager(w, &TKQ6350FileManager::bnHis2);
                ProcessEvents();
                EXPECT_EQ(ActiveDocument->FileName(), file);
                ExpectStripsShow(w, data, htNone, -1);
            }
            EXPECT_EQ(f.Questions(), questions);
            recordWithoutCell(QStringLiteral("H2"));

            // DC readings saved as they come: four after the explicit save
            // of a new document, then the close answered No.
            const QString n3 = DataPath + QStringLiteral("Oil N3.xml");
            f.SaveName = n3;
            FileManager(w, &TKQ6350FileManager::bnNewTest);
            ASSERT_EQ(ActiveDocument->FileName(), n3);
            ChooseCell1(w, data);
            RecordRows(w, manual, QStringLiteral("N3"), 1, 1);
            FileManager(w, &TKQ6350FileManager::bnSave);
            const TDocRows keptN3{GridDataRows(*manual.Grid), {}};
            RecordRows(w, dc, QStringLiteral("N3d"), 1, 4);
            ASSERT_EQ(FileDataRows(n3, dc.GridPath, 4).size(), 4u) << "saved as they come";
            last.push_back({n3, keptN3});
            closed = true;
            CloseProgram(w);
        }();
        if (!closed)
            CloseProgram(w);
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    ASSERT_TRUE(ran);
    for (const TFileRows& l : last)
        ExpectDocument(l.File, l.Kept);
}

// A DC test runs on Cell 1 (the tester's time stands still, so that only
// the readings the test records come in): two readings, then every road
// that would open another document (New answered Yes or No, Load, a
// template, a recent document, a controller's LOAD) is refused with a word
// and asks nothing; the test goes on in its document, which holds all of
// its rows, none in another. After its end (F1, the outputs off) Load opens
// the other document as always.
TEST(DocumentRoadSelection, DCTestRunningKeepsItsDocument)
{
    TDocRoadFixture f;
    TManualClock clock(10000);
    TScopedClock scoped(clock);
    const QString refusal = QStringLiteral("A DC test or a shorting is running");
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        const TDocPage dc = DCPage(w);
        const QString other = DataPath + QStringLiteral("Cell 2.xml");
        const QString file = DataPath + QStringLiteral("Cell 1.xml");
        SaveCellDocuments(f, w);
        const std::function<void()> step = StartDCTest(w, data, clock);
        ASSERT_TRUE(data.IsDCTesting());
        RecordRows(w, dc, QStringLiteral("T"), 1, 2);
        struct TCase {
            const char* Name;
            TPanelButton* TKQ6350FileManager::*Button;
            int Answer;
        };
        const TCase cases[] = {
            {"New, Yes", &TKQ6350FileManager::bnNewTest, mrYes},
            {"New, No", &TKQ6350FileManager::bnNewTest, mrNo},
            {"Load, Yes", &TKQ6350FileManager::bnLoad, mrYes},
            {"Load, No", &TKQ6350FileManager::bnLoad, mrNo},
            {"template", &TKQ6350FileManager::bnLoadFromTemplate, mrYes},
            {"recent document", &TKQ6350FileManager::bnHis2, mrYes},
        };
        int row = 2;
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            const int questions = f.Questions();
            const int refusals = f.Count(refusal);
            f.NotSaved = c.Answer;
            f.SaveName = DataPath + QStringLiteral("Other.xml");
            f.OpenName = other;
            ASSERT_TRUE((KQ6350FileManager()->*c.Button)->isEnabled());
            FileManager(w, c.Button);
            EXPECT_EQ(f.Count(refusal), refusals + 1);
            EXPECT_EQ(f.Questions(), questions);
            EXPECT_EQ(ActiveDocument->FileName(), file);
            EXPECT_TRUE(data.IsDCTesting());
            EXPECT_EQ(GridDataRows(*dc.Grid).size(), size_t(row));
            // The test goes on into its document.
            ++row;
            RecordRows(w, dc, QStringLiteral("T"), row, row);
        }
        EXPECT_TRUE(KQ6350FileManager()->LoadXMLFileForController(other).contains(refusal));
        EXPECT_EQ(ActiveDocument->FileName(), file);
        const TRows rows = GridDataRows(*dc.Grid);
        ASSERT_EQ(rows.size(), size_t(row));
        EXPECT_EQ(FileDataRows(file, dc.GridPath, int(rows.front().size())), rows);
        EXPECT_TRUE(FileDataRows(other, dc.GridPath, int(rows.front().size())).empty());
        EXPECT_FALSE(QFile::exists(DataPath + QStringLiteral("Other.xml")));
        // The test ends (F1): the tester stops, the outputs go off.
        QTest::mouseClick(w.bnF[0], Qt::LeftButton);
        for (int i = 0; i < 20 && data.IsDCTesting(); ++i)
            step();
        EXPECT_FALSE(data.IsDCTesting());
        EXPECT_FALSE(IsHVOwned());
        EXPECT_FALSE(data.KQ6351Device1->DCPositive() || data.KQ6351Device1->DCNegative());
        EXPECT_EQ(FileDataRows(file, dc.GridPath, int(rows.front().size())), rows);
        // Load after the end opens the other document.
        f.NotSaved = mrYes;
        f.OpenName = other;
        FileManager(w, &TKQ6350FileManager::bnLoad);
        EXPECT_EQ(ActiveDocument->FileName(), other);
        EXPECT_TRUE(GridDataRows(*dc.Grid).empty());
        EXPECT_EQ(FileDataRows(file, dc.GridPath, int(rows.front().size())), rows);
    });
}

// A run's DC_Measure on Cell 1 (the tester's time stands still until the
// test is let end): after two rows New and Load are refused with a word;
// the test ends by the tester, the run finishes, and every row of its test
// is in the document it started in, none in another.
TEST(DocumentRoadSelection, RunsDCTestKeepsItsDocument)
{
    TDocRoadFixture f;
    TManualClock clock(10000);
    TScopedClock scoped(clock);
    const QString refusal = QStringLiteral("A DC test or a shorting is running");
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        const TDocPage dc = DCPage(w);
        const QString other = DataPath + QStringLiteral("Cell 2.xml");
        const QString file = DataPath + QStringLiteral("Cell 1.xml");
        SaveCellDocuments(f, w);
        TMetrelMegaOhm& tester = *w.KQ6350MegaOhmFrame1->Metrel;
        RoadPoweredTester(w, clock);
        ASSERT_EQ(tester.State(), mtIsPowerOn);
        ChooseCell1(w, data);
        TLiquidOneLinks links;
        TLiquidOneRun started("BEGIN\r\n  DC_Measure(500.0, 20, 'R1');\r\nEND.\r\n");
        ASSERT_EQ(started.Error, QByteArray());
        TSeqInterpreter& run = started.Run;
        for (int n = 0; n < 400 && run.IsRunning() && !data.IsDCTesting(); ++n) {
            clock.Advance(TSeqInterpreter::RunInterval);
            run.Poll();
            ProcessEvents();
        }
        ASSERT_TRUE(data.IsDCTesting()) << started.Messages.join('|').toStdString();
        RecordRows(w, dc, QStringLiteral("R"), 1, 2);
        for (const bool load : {false, true}) {
            SCOPED_TRACE(load ? "Load" : "New");
            const int refusals = f.Count(refusal);
            f.NotSaved = mrYes;
            f.SaveName = DataPath + QStringLiteral("Other.xml");
            f.OpenName = other;
            FileManager(w, load ? &TKQ6350FileManager::bnLoad : &TKQ6350FileManager::bnNewTest);
            EXPECT_EQ(f.Count(refusal), refusals + 1);
            EXPECT_EQ(ActiveDocument->FileName(), file);
            EXPECT_TRUE(data.IsDCTesting());
        }
        // The tester's time goes on: its readings, its end, the run's end.
        for (int n = 0; n < 400 && run.IsRunning(); ++n) {
            clock.Advance(TMetrelMegaOhm::StepInterval + 1);
            tester.Tick();
            run.Poll();
            ProcessEvents();
        }
        EXPECT_EQ(run.State(), ssFinished) << started.Messages.join('|').toStdString();
        EXPECT_FALSE(data.IsDCTesting());
        EXPECT_FALSE(IsHVOwned());
        EXPECT_FALSE(data.KQ6351Device1->DCPositive() || data.KQ6351Device1->DCNegative());
        const TRows rows = GridDataRows(*dc.Grid);
        ASSERT_GT(rows.size(), 2u);
        for (const QStringList& r : rows)
            EXPECT_TRUE(r[3].startsWith(QStringLiteral("#1:"))) << r.join('|').toStdString();
        EXPECT_EQ(ActiveDocument->FileName(), file);
        EXPECT_EQ(FileDataRows(file, dc.GridPath, int(rows.front().size())), rows);
        EXPECT_TRUE(FileDataRows(other, dc.GridPath, int(rows.front().size())).empty());
        EXPECT_FALSE(QFile::exists(DataPath + QStringLiteral("Other.xml")));
        // Load after the end opens the other document.
        FileManager(w, &TKQ6350FileManager::bnLoad);
        EXPECT_EQ(ActiveDocument->FileName(), other);
        EXPECT_EQ(FileDataRows(file, dc.GridPath, int(rows.front().size())), rows);
    });
}

// A run's DC test that begins while a road to another document waits on the
// operator: the chooser of Load, of New and of the template, and "not
// saved?" answered No (which would put the last explicit save back). The
// change is refused with the word at the act; every row of the test is in
// the document open at its start, none in another, and its end leaves the
// outputs off.
TEST(DocumentRoadSelection, ARunsDCTestBeginningWhileARoadWaitsKeepsItsDocument)
{
    TDocRoadFixture f;
    TManualClock clock(10000);
    TScopedClock scoped(clock);
    const QString refusal = QStringLiteral("A DC test or a shorting is running");
    std::function<void()> meanwhile;  // the run's test, begun while the road waits
    QString waitsIn;                  // a question's text; empty: the chooser
    const auto answer = f.Dialogs.Responder;
    f.Dialogs.Responder = [&](const TDialogRequest& r) {
        const bool choosing = r.Kind == TDialogKind::OpenFile || r.Kind == TDialogKind::SaveFile;
        if (meanwhile && (waitsIn.isEmpty() ? choosing : r.Text.contains(waitsIn)))
            std::exchange(meanwhile, nullptr)();
        return answer(r);
    };
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        const TDocPage dc = DCPage(w);
        const QString other = DataPath + QStringLiteral("Cell 2.xml");
        const QString file = DataPath + QStringLiteral("Cell 1.xml");
        SaveCellDocuments(f, w);
        TMetrelMegaOhm& tester = *w.KQ6350MegaOhmFrame1->Metrel;
        const std::function<void()> step = RoadPoweredTester(w, clock);
        ASSERT_EQ(tester.State(), mtIsPowerOn);
        ChooseCell1(w, data);
        TLiquidOneLinks links;
        struct TCase {
            const char* Name;
            TPanelButton* TKQ6350FileManager::*Button;
            QString WaitsIn;
            int Answer;          // to "not saved?"
            const char* Sample;  // of the test's rows
            const char* Made;    // the document the road would have made
        };
        const TCase cases[] = {
            {"Load, its chooser", &TKQ6350FileManager::bnLoad, QString(), mrYes, "L", "Cell 2.xml"},
            {"New, its chooser", &TKQ6350FileManager::bnNewTest, QString(), mrYes, "N", "Other.xml"},
            {"template, its chooser", &TKQ6350FileManager::bnLoadFromTemplate, QString(), mrYes, "T", "Cell 3.xml"},
            {"Load, not saved? No", &TKQ6350FileManager::bnLoad, SDocNotSaved, mrNo, "Q", "Cell 2.xml"},
        };
        int n = 0;
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            const QString sample = QString::fromLatin1(c.Sample);
            auto testRows = [&] {
                TRows rows;
                for (const QStringList& r : GridDataRows(*dc.Grid))
                    if (r[2] == sample)
                        rows.push_back(r);
                return rows;
            };
            // A row since the last explicit save: "not saved?" is asked.
            ++n;
            RecordRows(w, dc, QStringLiteral("U"), n, n);
            // 60 s of the tester's (simulated five times faster): a reading
            // every third step.
            TLiquidOneRun started("BEGIN\r\n  DC_Measure(500.0, 60, '" + QByteArray(c.Sample) + "');\r\nEND.\r\n");
            ASSERT_EQ(started.Error, QByteArray());
            TSeqInterpreter& run = started.Run;
            meanwhile = [&] {
                for (int k = 0; k < 400 && run.IsRunning() && !data.IsDCTesting(); ++k) {
                    clock.Advance(TSeqInterpreter::RunInterval);
                    run.Poll();
                    ProcessEvents();
                }
                EXPECT_TRUE(data.IsDCTesting()) << started.Messages.join('|').toStdString();
                for (int k = 0; k < 100 && testRows().size() < 2; ++k) {
                    step();
                    run.Poll();
                }
                EXPECT_EQ(testRows().size(), 2u) << "readings while the road waits";
            };
            const int refusals = f.Count(refusal);
            waitsIn = c.WaitsIn;
            f.NotSaved = c.Answer;
            f.SaveName = DataPath + QStringLiteral("Other.xml");
            f.OpenName = other;
            FileManager(w, c.Button);
            EXPECT_FALSE(meanwhile) << "the test began while the road waited";
            EXPECT_EQ(f.Count(refusal), refusals + 1) << "told once";
            EXPECT_EQ(ActiveDocument->FileName(), file);
            // The tester's time goes on: its readings, its end, the run's end.
            for (int k = 0; k < 400 && run.IsRunning(); ++k) {
                step();
                run.Poll();
            }
            EXPECT_EQ(run.State(), ssFinished) << started.Messages.join('|').toStdString();
            EXPECT_FALSE(data.IsDCTesting());
            EXPECT_FALSE(IsHVOwned());
            EXPECT_FALSE(data.KQ6351Device1->DCPositive() || data.KQ6351Device1->DCNegative());
            const TRows rows = GridDataRows(*dc.Grid);
            const TRows test = testRows();
            EXPECT_GT(test.size(), 2u);
            for (const QStringList& r : test)
                EXPECT_TRUE(r[3].startsWith(QStringLiteral("#1:"))) << r.join('|').toStdString();
            EXPECT_EQ(ActiveDocument->FileName(), file);
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(FileDataRows(file, dc.GridPath, int(rows.front().size())), rows) << "every row in Cell 1.xml";
            for (const QStringList& r : FileDataRows(other, dc.GridPath, 3))
                EXPECT_NE(r[2], sample) << "a row of the test in Cell 2.xml";
            if (QString::fromLatin1(c.Made) != QStringLiteral("Cell 2.xml")) {
                EXPECT_FALSE(QFileInfo::exists(DataPath + QString::fromLatin1(c.Made)));
            }
        }
    });
}

// The solid heating stays selected through every new document: three C
// tan delta rows and two DC rows, "Save As", then New with nothing unsaved,
// and in the next document one more row and New answered No.
TEST(DocumentRoadSelection, SolidHeatingKeepsThePreviousDocument)
{
    TDocRoadFixture f;
    f.SeedCells(4, 0);  // the solid heating place only
    std::vector<std::pair<QString, TDocRows>> done;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        ASSERT_EQ(data.ActSelectHeating(), htSolid);
        const TDocPage manual = ManualPage(w);
        const TDocPage dc = DCPage(w);
        for (const bool extra : {false, true}) {
            SCOPED_TRACE(extra ? "New, No" : "New, nothing unsaved");
            const QString tag = QStringLiteral("S%1").arg(extra ? 2 : 1);
            RecordRows(w, dc, tag + QStringLiteral("d"), 1, 2);
            RecordRows(w, manual, tag, 1, 3);
            const QString file = DataPath + QStringLiteral("Oil %1.xml").arg(tag);
            f.SaveName = file;
            FileManager(w, &TKQ6350FileManager::bnSaveAs);
            ASSERT_EQ(ActiveDocument->FileName(), file);
            const TDocRows kept{GridDataRows(*manual.Grid), GridDataRows(*dc.Grid)};
            ASSERT_EQ(kept.C.size(), 3u);
            ASSERT_EQ(kept.DC.size(), 2u);
            ASSERT_EQ(kept.DC[0][3], kept.C[0][3]);
            if (extra)
                RecordRows(w, dc, tag + QStringLiteral("d"), 3, 3);
            f.NotSaved = mrNo;
            f.SaveName = DataPath + QStringLiteral("Next %1.xml").arg(tag);
            FileManager(w, &TKQ6350FileManager::bnNewTest);
            EXPECT_EQ(ActiveDocument->FileName(), f.SaveName);
            EXPECT_EQ(data.ActSelectHeating(), htSolid);
            ExpectDocument(file, kept);
            done.push_back({file, kept});
        }
    });
    for (const auto& [file, kept] : done)
        ExpectDocument(file, kept);
}

}  // namespace

namespace {

// The rows of a file's grid at GridPath, the blank ones (a new series)
// included, the header not.
int FileGridRows(const QString& File, const QString& GridPath)
{
    TMQXML doc;
    if (!doc.Load(File))
        return -1;
    const TXMLNode node = TMQXML::GetXMLNode(doc.Data(), GridPath, false);
    return node ? TXMLGridType(node).RowCount() - 1 : -1;
}

}  // namespace

// A new series (a sequence's AC_NewSerie or DC_NewSerie) after two rows and
// "Save As" is written and saved as a row is: the file holds the break at
// once, Load asks, and Yes keeps it. "Save As" and New refuse a name with
// nothing before the extension: no hidden ".xml", no report beside it, the
// document keeps its name and no recent entry names it.
TEST(DocumentRoadNames, NewSeriesIsSavedAndANameNeedsATitle)
{
    TDocRoadFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        ChooseCell1(w, data);
        struct TSeriesCase {
            const char* Name;
            TDocPage Page;
            std::function<void()> NewSerie;
        };
        TKQ6350ManualFrame& manual = *w.KQ6350ManualFrame1;
        TKQ6350MegaOhmFrame& dc = *w.KQ6350MegaOhmFrame1;
        const std::vector<TSeriesCase> cases = {
            {"C tan delta page", ManualPage(w), [&] { manual.NewSerie(); }},
            {"DC page", DCPage(w), [&] { dc.NewSerie(); }},
        };
        QString previous;
        for (const TSeriesCase& c : cases) {
            SCOPED_TRACE(c.Name);
            RecordRows(w, c.Page, QStringLiteral("S"), 1, 2);
            const QString file = DataPath + QStringLiteral("Oil %1.xml").arg(c.Page.Page == mpManual ? "A" : "B");
            f.SaveName = file;
            FileManager(w, &TKQ6350FileManager::bnSaveAs);
            ASSERT_EQ(ActiveDocument->FileName(), file);
            ASSERT_EQ(FileGridRows(file, c.Page.GridPath), 2);
            c.NewSerie();
            ProcessEvents();
            EXPECT_EQ(c.Page.Grid->RowCount(), 4);
            EXPECT_EQ(FileGridRows(file, c.Page.GridPath), 3) << "the break saved as it comes";
            const int questions = f.Questions();
            f.NotSaved = mrYes;
            f.OpenName = previous;
            FileManager(w, &TKQ6350FileManager::bnLoad);
            EXPECT_EQ(f.Questions(), questions + 1) << "Load asks for the series";
            EXPECT_EQ(FileGridRows(file, c.Page.GridPath), 3);
            EXPECT_FALSE(QFile::exists(SnapshotOf(file)));
            EXPECT_EQ(ActiveDocument->FileName(), previous.isEmpty() ? file : previous);
            previous = file;
        }

        // Names with nothing before the extension.
        const QString open = ActiveDocument->FileName();
        for (const QString& bad : {DataPath + QStringLiteral(".xml"), DataPath + QStringLiteral(" .xml")}) {
            SCOPED_TRACE(bad.toStdString());
            for (TPanelButton* TKQ6350FileManager::*button :
                 {&TKQ6350FileManager::bnSaveAs, &TKQ6350FileManager::bnNewTest}) {
                const int asked = int(f.Texts().size());
                f.SaveName = bad;
                // The file manager stays for another name; the operator closes it.
                TScopedModalHook hook([&](TForm* Form) {
                    auto* fm = qobject_cast<TKQ6350FileManager*>(Form);
                    ASSERT_NE(fm, nullptr);
                    Form->show();
                    ProcessEvents();
                    QTest::mouseClick(fm->*button, Qt::LeftButton);
                    EXPECT_EQ(Form->ModalResult(), mrNone);
                    Form->close();
                });
                QTest::mouseClick(w.bnF[5], Qt::LeftButton);
                ProcessEvents();
                EXPECT_EQ(ActiveDocument->FileName(), open);
                ASSERT_GT(f.Texts().size(), asked);
                EXPECT_TRUE(f.Texts().back().contains(QStringLiteral("is not a valid filename")));
            }
        }
        EXPECT_EQ(QDir(DataPath).entryList(QStringList{QStringLiteral(".*")}, QDir::AllEntries | QDir::Hidden |
                                                                                   QDir::NoDotAndDotDot),
                  QStringList());
        EXPECT_FALSE(QFile::exists(DataPath + QStringLiteral(".html")));
    });
    QFile recent(f.Temp.File(QStringLiteral("LastFiles.cfg")));
    ASSERT_TRUE(recent.open(QIODevice::ReadOnly));
    const QByteArray listed = recent.readAll();
    EXPECT_TRUE(listed.contains("Oil B.xml"));
    EXPECT_FALSE(listed.contains("/.xml") || listed.contains("/ .xml")) << listed.toStdString();
}

// A new series while the table shows part of its rows (the chart's view or
// the column filter): the break follows every row, in the page and in the
// file, and no row out of sight leaves the document.
TEST(DocumentRoadNames, NewSeriesUnderAFilterKeepsEveryRow)
{
    TDocRoadFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        ChooseCell1(w, data);
        TKQ6350ManualFrame& manual = *w.KQ6350ManualFrame1;
        TKQ6350MegaOhmFrame& dc = *w.KQ6350MegaOhmFrame1;
        struct TFilteredSeriesCase {
            const char* Name;
            TDocPage Page;
            std::function<void()> NewSerie;
        };
        const std::vector<TFilteredSeriesCase> cases = {
            {"C tan delta page", ManualPage(w), [&] { manual.NewSerie(); }},
            {"DC page", DCPage(w), [&] { dc.NewSerie(); }},
        };
        for (const TFilteredSeriesCase& c : cases) {
            SCOPED_TRACE(c.Name);
            ShowPage(w, c.Page.Page);
            RecordRows(w, c.Page, QStringLiteral("V"), 1, 4);
            const QString file = DataPath + QStringLiteral("Oil V %1.xml").arg(c.Page.Page);
            f.SaveName = file;
            FileManager(w, &TKQ6350FileManager::bnSaveAs);
            ASSERT_EQ(ActiveDocument->FileName(), file);
            const TRows rows = GridDataRows(*c.Page.Grid);
            ASSERT_EQ(rows.size(), 4u);
            c.Page.Grid->ShowFullTableRows({1, 3});
            ASSERT_TRUE(c.Page.Grid->IsFiltered());
            c.NewSerie();
            ProcessEvents();
            c.Page.Grid->ReleaseFilter();
            EXPECT_EQ(GridDataRows(*c.Page.Grid), rows);
            EXPECT_EQ(c.Page.Grid->RowCount(), 6) << "four rows and the break";
            EXPECT_EQ(FileDataRows(file, c.Page.GridPath, 4), FileDataRows(SnapshotOf(file), c.Page.GridPath, 4));
            EXPECT_EQ(FileDataRows(file, c.Page.GridPath, 4).size(), 4u);
            EXPECT_EQ(FileGridRows(file, c.Page.GridPath), 5) << "four rows and the break in the file";
        }
    });
}

// A run started on the Sequence page while the row filter shows part of
// both pages' tables: the run's series break follows every row, in the page
// and in the file, so that a later write of the document (a tab change on
// the Setup page, "Save As") and the next recording keep every row.
TEST(DocumentRoadNames, RunStartUnderAFilterKeepsEveryRow)
{
    TManualClock clock(100000);  // the run's Wait ends only when the test says
    TDocRoadFixture f;
    f.S.Clock = &clock;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        ChooseCell1(w, data);
        const std::vector<TDocPage> pages = {ManualPage(w), DCPage(w)};
        auto name = [](const TDocPage& P) { return P.Page == mpManual ? "C tan delta page" : "DC page"; };
        for (const TDocPage& pg : pages)
            RecordRows(w, pg, QStringLiteral("R%1").arg(pg.Page), 1, 4);
        const QString file = DataPath + QStringLiteral("Oil R.xml");
        f.SaveName = file;
        FileManager(w, &TKQ6350FileManager::bnSaveAs);
        ASSERT_EQ(ActiveDocument->FileName(), file);
        std::vector<TRows> rows;
        for (const TDocPage& pg : pages) {
            rows.push_back(GridDataRows(*pg.Grid));
            ASSERT_EQ(rows.back().size(), 4u);
            pg.Grid->ShowFullTableRows({1, 3});
            ASSERT_TRUE(pg.Grid->IsFiltered());
        }

        // A one-line sequence started on the Sequence page.
        TSeqFrame& runner = *w.KQ6350SequenceFrame1->SeqFrame1;
        QDir().mkpath(runner.SequenceFolder());
        const QString seq = runner.SequenceFolder() + QStringLiteral("Wait one.seq");
        WriteFileBytes(seq, "BEGIN\r\n  Wait(1);\r\nEND.\r\n");
        ShowPage(w, mpSequence);
        runner.LoadSeqFile(seq);
        runner.bnRun->Click();
        ASSERT_TRUE(runner.IsRunning()) << runner.lbErrorText->text().toStdString();
        ProcessEvents();
        for (size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(name(pages[i]));
            EXPECT_FALSE(pages[i].Grid->IsFiltered());
            EXPECT_EQ(GridDataRows(*pages[i].Grid), rows[i]);
            EXPECT_EQ(pages[i].Grid->RowCount(), 6) << "four rows and the break";
            EXPECT_EQ(FileDataRows(file, pages[i].GridPath, 4).size(), 4u);
            EXPECT_EQ(FileGridRows(file, pages[i].GridPath), 5) << "the break saved as it comes";
        }

        // Writes of the document: a tab change on the Setup page, "Save As".
        ShowPage(w, mpSetup);
        TKQ6350SetupFrame& setup = *w.KQ6350SetupFrame1;
        TTabSheet* tab = setup.PageControl1->ActivePage() == setup.tbEUTInfo ? setup.tbSettings : setup.tbEUTInfo;
        QTest::mouseClick(setup.PageControl1, Qt::LeftButton, {},
                          setup.PageControl1->TabRect(tab->TabIndex()).ToQRect().center());
        ProcessEvents();
        const QString copy = DataPath + QStringLiteral("Oil R copy.xml");
        f.SaveName = copy;
        FileManager(w, &TKQ6350FileManager::bnSaveAs);
        ASSERT_EQ(ActiveDocument->FileName(), copy);
        for (size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(name(pages[i]));
            EXPECT_EQ(GridDataRows(*pages[i].Grid), rows[i]);
            EXPECT_EQ(FileDataRows(file, pages[i].GridPath, 4).size(), 4u);
            EXPECT_EQ(FileDataRows(copy, pages[i].GridPath, 4), FileDataRows(file, pages[i].GridPath, 4));
            EXPECT_EQ(FileDataRows(copy, pages[i].GridPath, 4).size(), 4u);
        }

        // One more recording on each page.
        for (size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(name(pages[i]));
            RecordRows(w, pages[i], QStringLiteral("R%1").arg(pages[i].Page), 5, 5);
            EXPECT_EQ(GridDataRows(*pages[i].Grid).size(), 5u);
            EXPECT_EQ(FileDataRows(copy, pages[i].GridPath, 4).size(), 5u);
        }
        EXPECT_EQ(FileDataRows(file, pages[0].GridPath, 4).size(), 4u);
        // The run ends (its Wait over) before the program closes.
        for (int i = 0; i < 100 && runner.IsRunning(); ++i) {
            clock.Advance(TSeqInterpreter::RunInterval);
            runner.Interpreter->Poll();
            ProcessEvents(1);
        }
        EXPECT_FALSE(runner.IsRunning());
    });
}

namespace {

// A table's rows as their samples, "|" for a series break: of a page's grid
// and of a file's grid at GridPath.
QStringList SeriesOf(const TStringGridModel& G)
{
    QStringList rows;
    for (int r = 1; r < G.RowCount(); ++r)
        rows << (G.Cells(0, r).trimmed().isEmpty() ? QStringLiteral("|") : G.Cells(2, r));
    return rows;
}

QStringList FileSeriesOf(const QString& File, const QString& GridPath)
{
    TMQXML doc;
    if (!doc.Load(File))
        return {QStringLiteral("(no file)")};
    const TXMLNode node = TMQXML::GetXMLNode(doc.Data(), GridPath, false);
    if (!node)
        return {QStringLiteral("(no grid)")};
    TFStringGridModel g;
    TXMLGridType(node).XMLToGrid(g);
    return SeriesOf(g);
}

// The value filter of a column as the operator marks it: only the rows
// whose cell is one of Values stay in sight.
void FilterColumn(TFStringGrid& G, int Col, const QStringList& Values)
{
    G.AddStrGridColPopups();
    ASSERT_LT(Col, int(G.SBList.size()));
    TGridFilterButton* b = G.SBList[size_t(Col)];
    ASSERT_NE(b, nullptr);
    int marked = 0;
    for (int k = 0; k < b->StateCount(); ++k) {
        const bool on = k > 0 && Values.contains(b->CaptionOf(k).mid(2));
        marked += on ? 1 : 0;
        b->SetSelected(k, on);
    }
    ASSERT_EQ(marked, Values.size());
    b->Click();
    ProcessEvents();
    ASSERT_TRUE(G.IsFiltered());
}

// A click on the row of the table in sight that shows Sample.
void PickRow(TFStringGrid& G, const QString& Sample)
{
    int row = -1;
    for (int r = 1; r < G.RowCount(); ++r)
        if (G.Cells(2, r) == Sample)
            row = r;
    ASSERT_GT(row, 0) << Sample.toStdString();
    const TRect rc = G.CellRect(2, row);
    ASSERT_GT(rc.Right, rc.Left) << Sample.toStdString();
    QTest::mouseClick(&G, Qt::LeftButton, {}, QPoint((rc.Left + rc.Right) / 2, (rc.Top + rc.Bottom) / 2));
    ProcessEvents();
    ASSERT_EQ(G.Row(), row) << Sample.toStdString();
}

// An entry of the page's tools (F5).
void PageTool(TKQ6350MainForm& W, const QString& Entry)
{
    W.SetFunctionKeys();
    ChoosePopupEntry(W.bnF[4], Entry);
    ProcessEvents();
}

QString CellText(int Cell) { return QStringLiteral("#%1:SN-%2").arg(Cell).arg(100 + Cell); }

// P-1..P-3 recorded on cell 1, then Q-1 and Q-2 on cell 2, on an empty page.
void RecordTwoCells(TKQ6350MainForm& W, bool DC)
{
    RoadChooseCell(W, DC, 1);
    RoadRecord(W, DC, QStringLiteral("P"), 1, 3);
    RoadChooseCell(W, DC, 2);
    RoadRecord(W, DC, QStringLiteral("Q"), 1, 2);
}

}  // namespace

// "New Series" while the value filter shows one cell's rows: the break goes
// before the row the operator picked (after it when that row is the last of
// the table), on both pages, in the page and in the file after Save; no row
// of one cell joins another cell's series.
TEST(DocumentRoadListEdits, NewSeriesUnderACellFilterBreaksAtThePickedRow)
{
    struct TCase {
        int FilterCell;
        const char* Picked;
        QStringList Expected;
    };
    const std::vector<TCase> cases = {
        {2, "Q-1", {"P-1", "P-2", "P-3", "|", "Q-1", "Q-2"}},
        {2, "Q-2", {"P-1", "P-2", "P-3", "Q-1", "Q-2", "|"}},
        {1, "P-3", {"P-1", "P-2", "|", "P-3", "Q-1", "Q-2"}},
    };
    TDocRoadFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        const QStringList recorded = {"P-1", "P-2", "P-3", "Q-1", "Q-2"};
        for (const bool dc : {false, true}) {
            TFStringGrid& g = dc ? *w.KQ6350MegaOhmFrame1->ML->sgMeasData : *w.KQ6350ManualFrame1->ML->sgMeasData;
            const QString path = dc ? DCPage(w).GridPath : ManualPage(w).GridPath;
            const QString tag = dc ? QStringLiteral("d") : QStringLiteral("c");
            RecordTwoCells(w, dc);
            const QString base = DataPath + QStringLiteral("Oil L%1.xml").arg(tag);
            f.SaveName = base;
            FileManager(w, &TKQ6350FileManager::bnSaveAs);
            ASSERT_EQ(ActiveDocument->FileName(), base);
            int n = 0;
            for (const TCase& c : cases) {
                SCOPED_TRACE(QStringLiteral("%1, filter on cell %2, %3 picked")
                                 .arg(dc ? "DC page" : "C tan delta page")
                                 .arg(c.FilterCell)
                                 .arg(c.Picked)
                                 .toStdString());
                // Each case from a copy of the recorded file, loaded.
                const QString file = DataPath + QStringLiteral("Oil L%1%2.xml").arg(tag).arg(++n);
                ASSERT_TRUE(QFile::copy(base, file));
                f.OpenName = file;
                FileManager(w, &TKQ6350FileManager::bnLoad);
                ASSERT_EQ(ActiveDocument->FileName(), file);
                ShowPage(w, dc ? mpMegaOhm : mpManual);
                ASSERT_EQ(SeriesOf(g), recorded);
                FilterColumn(g, 3, {CellText(c.FilterCell)});
                PickRow(g, QString::fromLatin1(c.Picked));
                PageTool(w, QStringLiteral("New Series"));
                EXPECT_FALSE(g.IsFiltered());
                EXPECT_EQ(SeriesOf(g), c.Expected);
                FileManager(w, &TKQ6350FileManager::bnSave);
                EXPECT_EQ(FileSeriesOf(file, path), c.Expected);
            }
        }
    });
}

// The C tan delta page's list edits reach the file without a Save: "New
// Series" on an inner row, "Delete Row(s)" of the row picked under the
// cell filter and a comment on the row picked under it; "New Series" on
// the last row appends the break. On the DC page with no cell chosen (its
// own write waits then) an edit stays, in the page and in the file.
TEST(DocumentRoadListEdits, EditsOfTheListsReachTheFile)
{
    TDocRoadFixture f;
    const auto answer = f.Dialogs.Responder;
    f.Dialogs.Responder = [answer](const TDialogRequest& r) {
        if (r.Kind == TDialogKind::Input)
            return TDialogAnswer{int(mrOk), QStringLiteral("drift")};
        return answer(r);
    };
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        // Both lists announce their edits; neither offers "Edit Description"
        // nor "Define Columns".
        for (TKQMeasList* ml : {w.KQ6350ManualFrame1->ML, w.KQ6350MegaOhmFrame1->ML}) {
            ASSERT_NE(ml->Engine(), nullptr);
            for (const TKQAction* a : {&ml->acEditDescription, &ml->acDefineColumns}) {
                ASSERT_NE(ml->MenuEntry(*a), nullptr);
                EXPECT_FALSE(ml->MenuEntry(*a)->isVisible()) << a->Name.toStdString();
            }
        }
        const TDocPage manual = ManualPage(w);
        TFStringGrid& g = *manual.Grid;
        RecordTwoCells(w, false);
        const QString file = DataPath + QStringLiteral("Oil E.xml");
        f.SaveName = file;
        FileManager(w, &TKQ6350FileManager::bnSaveAs);
        ASSERT_EQ(ActiveDocument->FileName(), file);
        const QStringList saved = {"P-1", "P-2", "P-3", "Q-1", "Q-2"};
        ASSERT_EQ(FileSeriesOf(file, manual.GridPath), saved);

        PickRow(g, QStringLiteral("P-2"));
        PageTool(w, QStringLiteral("New Series"));
        const QStringList split = {"P-1", "|", "P-2", "P-3", "Q-1", "Q-2"};
        EXPECT_EQ(SeriesOf(g), split);
        EXPECT_EQ(FileSeriesOf(file, manual.GridPath), split) << "New Series in the file";

        FilterColumn(g, 3, {CellText(2)});
        PickRow(g, QStringLiteral("Q-1"));
        PageTool(w, QStringLiteral("Delete Row(s)"));
        const QStringList deleted = {"P-1", "|", "P-2", "P-3", "Q-2"};
        EXPECT_EQ(SeriesOf(g), deleted);
        EXPECT_EQ(FileSeriesOf(file, manual.GridPath), deleted) << "Delete Row(s) in the file";

        FilterColumn(g, 3, {CellText(1)});
        PickRow(g, QStringLiteral("P-3"));
        PageTool(w, QStringLiteral("Edit Note"));
        const int comment = g.ColCount() - 1;
        ASSERT_EQ(g.Cells(comment, 0), QStringLiteral("Comment"));
        g.ReleaseFilter();
        EXPECT_EQ(SeriesOf(g), deleted);
        for (int r = 1; r < g.RowCount(); ++r)
            EXPECT_EQ(g.Cells(comment, r), g.Cells(2, r) == QStringLiteral("P-3") ? QStringLiteral("drift") : QString())
                << r;
        FileManager(w, &TKQ6350FileManager::bnSave);
        EXPECT_EQ(FileSeriesOf(file, manual.GridPath), deleted);
        for (const QStringList& r : FileDataRows(file, manual.GridPath, comment + 1))
            EXPECT_EQ(r.at(comment), r.at(2) == QStringLiteral("P-3") ? QStringLiteral("drift") : QString())
                << r.at(2).toStdString();

        PickRow(g, QStringLiteral("Q-2"));
        PageTool(w, QStringLiteral("New Series"));
        const QStringList appended = {"P-1", "|", "P-2", "P-3", "Q-2", "|"};
        EXPECT_EQ(SeriesOf(g), appended);
        EXPECT_EQ(FileSeriesOf(file, manual.GridPath), appended);

        // The DC page: readings on cell 1, then the open document opened
        // again from the recent files (F6, 1), which leaves no cell chosen.
        const TDocPage dc = DCPage(w);
        TFStringGrid& d = *dc.Grid;
        RoadChooseCell(w, true, 1);
        RoadRecord(w, true, QStringLiteral("D"), 1, 3);
        FileManager(w, &TKQ6350FileManager::bnSave);
        const QStringList readings = {"D-1", "D-2", "D-3"};
        ASSERT_EQ(FileSeriesOf(file, dc.GridPath), readings);
        FileManager(w, &TKQ6350FileManager::bnHis1);
        ProcessEvents();
        ASSERT_EQ(ActiveDocument->FileName(), file);
        ASSERT_LT(data.ActCellToMeasure(), 0);
        ShowPage(w, mpMegaOhm);
        ASSERT_EQ(SeriesOf(d), readings);
        PickRow(d, QStringLiteral("D-2"));
        PageTool(w, QStringLiteral("New Series"));
        const QStringList dcSplit = {"D-1", "|", "D-2", "D-3"};
        EXPECT_EQ(SeriesOf(d), dcSplit) << "the edit stays in the page";
        EXPECT_EQ(FileSeriesOf(file, dc.GridPath), dcSplit) << "and reaches the file";
    });
}

// A DC test ends (F1) while the value filter shows part of its readings:
// the document and its file keep every reading.
TEST(DocumentRoadListEdits, DCTestEndedUnderAFilterKeepsEveryRow)
{
    TDocRoadFixture f;
    TManualClock clock(10000);
    TScopedClock scoped(clock);
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        const TDocPage dc = DCPage(w);
        TFStringGrid& g = *dc.Grid;
        const std::function<void()> step = StartDCTest(w, data, clock);
        ASSERT_TRUE(data.IsDCTesting());
        RecordRows(w, dc, QStringLiteral("E"), 1, 4);
        const QString file = DataPath + QStringLiteral("Oil T.xml");
        f.SaveName = file;
        FileManager(w, &TKQ6350FileManager::bnSaveAs);
        ASSERT_EQ(ActiveDocument->FileName(), file);
        const QStringList readings = {"E-1", "E-2", "E-3", "E-4"};
        ASSERT_EQ(SeriesOf(g), readings);
        FilterColumn(g, 2, {QStringLiteral("E-2"), QStringLiteral("E-4")});
        QTest::mouseClick(w.bnF[0], Qt::LeftButton);
        for (int i = 0; i < 20 && data.IsDCTesting(); ++i)
            step();
        ASSERT_FALSE(data.IsDCTesting());
        ProcessEvents();
        EXPECT_EQ(FileSeriesOf(file, dc.GridPath), readings);
        EXPECT_EQ(DocumentDataRows(*ActiveDocument, dc.GridPath, 4).size(), 4u);
    });
}

// Names typed in the file dialog of New and "Save As": every document gets a
// companion folder, snapshot, backup and report of its own. A name whose
// extension is another or none gets ".xml" ("Oil 2.5kV" is "Oil 2.5kV.xml",
// not a document whose companions are those of "Oil 2"); a name whose
// companions would carry another document's title ("B.xml.xml" that of
// "B.xml", "C.xml copy.xml" that of "C.xml") is refused with a word and the
// open document stays. After each name every document file holds its own
// rows, and the report of "Test.xml" still lists its two.
TEST(DocumentRoadNames, EveryTypedNameGetsCompanionsOfItsOwn)
{
    TDocRoadFixture f;
    f.NotSaved = mrYes;  // the rows recorded go with their document
    struct TCase {
        const char* Typed;
        bool New;          // else "Save As"
        const char* File;  // null: refused
    };
    const std::vector<TCase> cases = {
        {"Test.xml", false, "Test.xml"},  // typed with ".xml": as it is
        {"Test.v2", true, "Test.v2.xml"},       {"Oil 2.6kV", true, "Oil 2.6kV.xml"},
        {"Oil 2.5kV", true, "Oil 2.5kV.xml"},   {"A.1", true, "A.1.xml"},
        {"A.2", true, "A.2.xml"},               {"x.tar.xml", true, "x.tar.xml"},
        {"B.xml.xml", false, nullptr},          {"C.xml copy", false, nullptr},
    };
    const QString SRefused = QStringLiteral("is not taken");
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        RoadChooseCell(w, false, 1);
        std::map<QString, TTableRows> kept;
        QString report;  // of Test.xml, with its two rows
        int n = 0;
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Typed);
            const QString tag = QStringLiteral("T%1").arg(++n);
            const QString open = ActiveDocument->FileName();
            const int refused = f.Count(SRefused);
            TTableRows rows = c.New ? TTableRows() : RoadRecord(w, false, tag, 1, 2, 4);
            f.SaveName = DataPath + QString::fromUtf8(c.Typed);
            FileManager(w, c.New ? &TKQ6350FileManager::bnNewTest : &TKQ6350FileManager::bnSaveAs);
            if (!c.File) {
                EXPECT_EQ(f.Count(SRefused), refused + 1) << "the operator is told";
                EXPECT_EQ(ActiveDocument->FileName(), open);
                EXPECT_FALSE(QFileInfo::exists(f.SaveName));
                EXPECT_FALSE(QFileInfo::exists(f.SaveName + QStringLiteral(".xml")));
                if (kept.count(open))
                    for (const QStringList& r : rows)
                        kept[open].push_back(r);
            } else {
                const QString file = DataPath + QString::fromUtf8(c.File);
                ASSERT_EQ(ActiveDocument->FileName(), file);
                EXPECT_EQ(f.Count(SRefused), refused);
                if (c.New) {
                    RoadChooseCell(w, false, 1);  // a new document ends the selection
                    rows = RoadRecord(w, false, tag, 1, 1, 4);
                }
                kept[file] = rows;
                if (n == 1)
                    report = ReportOf(file);
            }
            // Every document file holds its own rows, in a companion folder
            // named after all of its name.
            for (const auto& [file, own] : kept) {
                EXPECT_EQ(FileDataRows(file, QStringLiteral("KQ/MeasData/Grid"), 4), own) << file.toStdString();
                EXPECT_TRUE(QFileInfo(DataPath + QFileInfo(file).completeBaseName()).isDir()) << file.toStdString();
            }
            EXPECT_EQ(ReportOf(DataPath + QStringLiteral("Test.xml")), report) << "unchanged";
        }
        EXPECT_TRUE(report.contains(QStringLiteral("T1-1")) && report.contains(QStringLiteral("T1-2")));
        EXPECT_FALSE(QFileInfo::exists(DataPath + QStringLiteral("Oil 2")));
        EXPECT_FALSE(QFileInfo::exists(DataPath + QStringLiteral("A")));
    });
}

// A list edit acts on the rows picked when it was chosen, on both pages:
// a run records while "Delete Row(s)" asks (with and without a cell
// filter, which the recording releases and whose current row it moves)
// and while the comment editor is open. The picked row is deleted or
// commented, the run's row stays, in the page and in the file.
TEST(DocumentRoadListEdits, AnEditActsOnThePickedRowWhileARunRecords)
{
    for (const bool dcPage : {false, true}) {
        SCOPED_TRACE(dcPage ? "DC page" : "C tan delta page");
        TDocRoadFixture f;
        const auto answer = f.Dialogs.Responder;
        std::function<void()> meanwhile;
        f.Dialogs.Responder = [&](const TDialogRequest& r) {
            const bool asks = r.Text.contains(QStringLiteral("delete selected row"));
            if ((asks || r.Kind == TDialogKind::Input) && meanwhile) {
                const auto step = std::exchange(meanwhile, nullptr);
                step();
            }
            if (r.Kind == TDialogKind::Input)
                return TDialogAnswer{int(mrOk), QStringLiteral("Note-X")};
            return answer(r);
        };
        RunProgram(f, [&](TKQProgram& p) {
            TKQ6350MainForm& w = *p.MainForm;
            const TDocPage page = dcPage ? DCPage(w) : ManualPage(w);
            TFStringGrid& g = *page.Grid;
            RecordTwoCells(w, dcPage);
            const QString file = DataPath + QStringLiteral("Oil R.xml");
            f.SaveName = file;
            FileManager(w, &TKQ6350FileManager::bnSaveAs);
            ASSERT_EQ(ActiveDocument->FileName(), file);
            ASSERT_EQ(FileSeriesOf(file, page.GridPath), (QStringList{"P-1", "P-2", "P-3", "Q-1", "Q-2"}));
            ShowPage(w, page.Page);
            // The run's row, recorded on the page while the question or the
            // editor is open.
            auto run = [&](int N) {
                meanwhile = [&w, dcPage, N] { RoadRecord(w, dcPage, QStringLiteral("RUN"), N, N); };
            };

            PickRow(g, QStringLiteral("P-1"));
            run(1);
            PageTool(w, QStringLiteral("Delete Row(s)"));
            EXPECT_FALSE(meanwhile) << "the run recorded while the question was open";
            const QStringList first = {"P-2", "P-3", "Q-1", "Q-2", "RUN-1"};
            EXPECT_EQ(SeriesOf(g), first);
            EXPECT_EQ(FileSeriesOf(file, page.GridPath), first);

            ShowPage(w, page.Page);
            FilterColumn(g, 3, {CellText(1)});
            PickRow(g, QStringLiteral("P-3"));
            run(2);
            PageTool(w, QStringLiteral("Delete Row(s)"));
            EXPECT_FALSE(meanwhile);
            const QStringList second = {"P-2", "Q-1", "Q-2", "RUN-1", "RUN-2"};
            g.ReleaseFilter();
            EXPECT_EQ(SeriesOf(g), second);
            EXPECT_EQ(FileSeriesOf(file, page.GridPath), second);

            ShowPage(w, page.Page);
            FilterColumn(g, 3, {CellText(2)});
            PickRow(g, QStringLiteral("Q-1"));
            run(3);
            PageTool(w, QStringLiteral("Edit Note"));
            EXPECT_FALSE(meanwhile);
            g.ReleaseFilter();
            const QStringList third = {"P-2", "Q-1", "Q-2", "RUN-1", "RUN-2", "RUN-3"};
            EXPECT_EQ(SeriesOf(g), third);
            const int comment = g.ColCount() - 1;
            ASSERT_EQ(g.Cells(comment, 0), QStringLiteral("Comment"));
            for (int r = 1; r < g.RowCount(); ++r)
                EXPECT_EQ(g.Cells(comment, r), g.Cells(2, r) == QStringLiteral("Q-1") ? QStringLiteral("Note-X") : QString())
                    << g.Cells(2, r).toStdString();
            FileManager(w, &TKQ6350FileManager::bnSave);
            EXPECT_EQ(FileSeriesOf(file, page.GridPath), third);
            for (const QStringList& r : FileDataRows(file, page.GridPath, comment + 1))
                EXPECT_EQ(r.at(comment), r.at(2) == QStringLiteral("Q-1") ? QStringLiteral("Note-X") : QString())
                    << r.at(2).toStdString();
        });
    }
}

namespace {

const QString SEditNotMade = QStringLiteral("no longer in the list");

// The dialogs of a list edit's road with the run's doings: Meanwhile runs
// when the question Asks (or the comment editor) is up; the editor takes
// "Note-X".
void AnswerEditsMeanwhile(TDocRoadFixture& F, std::function<void()>& Meanwhile, const QStringList& Asks)
{
    const auto answer = F.Dialogs.Responder;
    F.Dialogs.Responder = [answer, &Meanwhile, Asks](const TDialogRequest& r) {
        bool asks = r.Kind == TDialogKind::Input;
        for (const QString& a : Asks)
            asks = asks || r.Text.contains(a);
        if (asks && Meanwhile)
            std::exchange(Meanwhile, nullptr)();
        if (r.Kind == TDialogKind::Input)
            return TDialogAnswer{int(mrOk), QStringLiteral("Note-X")};
        return answer(r);
    };
}

}  // namespace

// A list edit acts only on the rows it was chosen for, in one program run.
// On both pages the empty row of a new document picked and "Delete Row(s)"
// chosen while a run records into that very row and then a row of its own;
// "Delete All Rows" while a run records: no measurement recorded meanwhile
// is deleted, in the page and in the file, and the edit whose row was
// recorded into is told. Then edits of the C tan delta list answered after
// a run opened its cell's own document (the comment editor, the question
// of "Delete Row(s)"): told, and neither the document the rows were picked
// in nor the one open now is changed.
TEST(DocumentRoadListEdits, AnEditActsOnlyOnTheRowsItWasChosenFor)
{
    TDocRoadFixture f;
    f.NotSaved = mrYes;
    std::function<void()> meanwhile;
    AnswerEditsMeanwhile(f, meanwhile, {QStringLiteral("delete selected row"), QStringLiteral("delete all rows")});
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        for (const bool dcPage : {false, true}) {
            SCOPED_TRACE(dcPage ? "DC page" : "C tan delta page");
            const TDocPage page = dcPage ? DCPage(w) : ManualPage(w);
            TFStringGrid& g = *page.Grid;
            const QString file = DataPath + (dcPage ? QStringLiteral("Fresh DC.xml") : QStringLiteral("Fresh.xml"));
            f.SaveName = file;
            FileManager(w, &TKQ6350FileManager::bnNewTest);
            ASSERT_EQ(ActiveDocument->FileName(), file);
            RoadChooseCell(w, dcPage, 1);
            ShowPage(w, page.Page);
            ASSERT_EQ(g.RowCount(), 2);
            ASSERT_TRUE(GridDataRows(g).empty());
            const int told = f.Count(SEditNotMade);

            PickRow(g, QString());  // the one empty row
            meanwhile = [&w, dcPage] {
                RoadRecord(w, dcPage, QStringLiteral("A"), 1, 1);  // into the empty row
                RoadRecord(w, dcPage, QStringLiteral("RUN"), 1, 1);
            };
            PageTool(w, QStringLiteral("Delete Row(s)"));
            EXPECT_FALSE(meanwhile) << "the run recorded while the question was open";
            const QStringList both = {"A-1", "RUN-1"};
            EXPECT_EQ(SeriesOf(g), both);
            EXPECT_EQ(FileSeriesOf(file, page.GridPath), both);
            EXPECT_EQ(f.Count(SEditNotMade), told + 1) << "told";

            ShowPage(w, page.Page);
            meanwhile = [&w, dcPage] { RoadRecord(w, dcPage, QStringLiteral("RUN"), 2, 2); };
            PageTool(w, QStringLiteral("Delete All Rows"));
            EXPECT_FALSE(meanwhile);
            EXPECT_EQ(SeriesOf(g), QStringList{"RUN-2"});
            EXPECT_EQ(FileSeriesOf(file, page.GridPath), QStringList{"RUN-2"});
            EXPECT_EQ(f.Count(SEditNotMade), told + 1);
        }

        SCOPED_TRACE("a run opens another document");
        const TDocPage page = ManualPage(w);
        TFStringGrid& g = *page.Grid;
        const QString other = DataPath + QStringLiteral("Oil P.xml");
        const QString file = DataPath + QStringLiteral("Oil R.xml");
        RoadChooseCell(w, false, 1);
        RoadRecord(w, false, QStringLiteral("P"), 1, 2);
        f.SaveName = other;
        FileManager(w, &TKQ6350FileManager::bnSaveAs);
        f.SaveName = file;
        FileManager(w, &TKQ6350FileManager::bnNewTest);
        ASSERT_EQ(ActiveDocument->FileName(), file);
        RoadChooseCell(w, false, 1);
        RoadRecord(w, false, QStringLiteral("R"), 1, 2);
        FileManager(w, &TKQ6350FileManager::bnSaveAs);  // under its own name: its last explicit save
        ASSERT_EQ(ActiveDocument->FileName(), file);
        // Each cell with its own document: a run's selection opens it.
        for (const auto& [cell, doc] : {std::pair{1, file}, std::pair{2, other}}) {
            TCellInfo info = data.CellInfo(cell - 1);
            info.XMLFile = doc;
            data.SetCellInfo(cell - 1, info);
        }
        auto runSelects = [&data](int Cell) {
            return [&data, Cell] {
                const auto runs = data.RunSelects();
                data.SetActCellToMeasure(Cell);
                ProcessEvents();
            };
        };
        const QStringList pRows = {"P-1", "P-2"}, rRows = {"R-1", "R-2"};
        auto unchanged = [&] {
            EXPECT_EQ(FileSeriesOf(other, page.GridPath), pRows);
            EXPECT_EQ(FileSeriesOf(file, page.GridPath), rRows);
            for (const QString& doc : {other, file})
                for (const QStringList& r : FileDataRows(doc, page.GridPath, g.ColCount()))
                    EXPECT_FALSE(r.contains(QStringLiteral("Note-X"))) << doc.toStdString();
            for (int r = 1; r < g.RowCount(); ++r)
                EXPECT_FALSE(g.Rows(r).contains(QStringLiteral("Note-X")));
        };
        const int told = f.Count(SEditNotMade);

        ShowPage(w, page.Page);
        PickRow(g, QStringLiteral("R-1"));
        meanwhile = runSelects(2);
        PageTool(w, QStringLiteral("Edit Note"));
        EXPECT_FALSE(meanwhile) << "the run opened its document while the editor was open";
        EXPECT_EQ(ActiveDocument->FileName(), other);
        EXPECT_EQ(SeriesOf(g), pRows);
        EXPECT_EQ(f.Count(SEditNotMade), told + 1) << "told";
        unchanged();

        ShowPage(w, page.Page);
        PickRow(g, QStringLiteral("P-1"));
        meanwhile = runSelects(1);
        PageTool(w, QStringLiteral("Delete Row(s)"));
        EXPECT_FALSE(meanwhile);
        EXPECT_EQ(ActiveDocument->FileName(), file);
        EXPECT_EQ(SeriesOf(g), rRows);
        EXPECT_EQ(f.Count(SEditNotMade), told + 2) << "told";
        unchanged();
    });
}

namespace {

// The bytes of a file and of every file of a folder, by name.
std::map<QString, QByteArray> FilesOf(const QString& File, const QString& Folder)
{
    std::map<QString, QByteArray> files;
    auto read = [&files](const QString& Name) {
        QFile f(Name);
        files[Name] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unread)");
    };
    read(File);
    for (const QFileInfo& fi : QDir(Folder).entryInfoList(QDir::Files))
        read(fi.filePath());
    return files;
}

}  // namespace

// New with a name whose companion folder is taken: "Oil 2.5kV" beside an
// older document saved under that very name without ".xml" (its companions
// are in "Oil 2/"), and "Oil 2" beside it. Each is refused with a word: no
// "Error writing file", the older document and its companions untouched,
// the open document keeps its rows.
TEST(DocumentRoadNames, ANameWhoseCompanionFolderIsTakenIsRefused)
{
    TDocRoadFixture f;
    f.NotSaved = mrYes;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        const QString older = DataPath + QStringLiteral("Oil 2.5kV");
        {
            TMQXML d;
            d.New();
            TMQXML::SetChildStr(d.DUTGeneral(), QStringLiteral("SampleId"), QStringLiteral("K1"));
            ASSERT_TRUE(d.Save(older, true, false));
            TMQXML::SetChildStr(d.DUTGeneral(), QStringLiteral("SampleId"), QStringLiteral("K2"));
            ASSERT_TRUE(d.Save(older, true, true));  // its snapshot and backup in "Oil 2/"
            ASSERT_TRUE(d.HasSaveFile());
        }
        const auto before = FilesOf(older, DataPath + QStringLiteral("Oil 2"));
        RoadChooseCell(w, false, 1);
        const TTableRows rows = RoadRecord(w, false, QStringLiteral("N"), 1, 2, 4);
        f.SaveName = DataPath + QStringLiteral("Open.xml");
        FileManager(w, &TKQ6350FileManager::bnSaveAs);
        const QString open = DataPath + QStringLiteral("Open.xml");
        ASSERT_EQ(ActiveDocument->FileName(), open);
        for (const char* typed : {"Oil 2.5kV", "Oil 2", "Oil 2.xml"}) {
            SCOPED_TRACE(typed);
            const int refused = f.Count(QStringLiteral("is not taken"));
            f.SaveName = DataPath + QString::fromUtf8(typed);
            FileManager(w, &TKQ6350FileManager::bnNewTest);
            EXPECT_EQ(f.Count(QStringLiteral("is not taken")), refused + 1) << "the operator is told";
            EXPECT_EQ(f.Count(QStringLiteral("Error writing")), 0);
            EXPECT_EQ(ActiveDocument->FileName(), open);
            EXPECT_FALSE(QFileInfo::exists(DataPath + QStringLiteral("Oil 2.5kV.xml")));
            EXPECT_FALSE(QFileInfo::exists(DataPath + QStringLiteral("Oil 2.xml")));
            EXPECT_EQ(FileDataRows(open, QStringLiteral("KQ/MeasData/Grid"), 4), rows);
            EXPECT_TRUE(FilesOf(older, DataPath + QStringLiteral("Oil 2")) == before) << "the older one untouched";
        }
        // "Gas 1.5kV", saved without an extension, whose companions were
        // never made: "Gas 1/" would be its folder all the same.
        const QString gas = DataPath + QStringLiteral("Gas 1.5kV");
        ASSERT_TRUE(QFile::copy(older, gas));
        ASSERT_FALSE(QFileInfo::exists(DataPath + QStringLiteral("Gas 1")));
        auto bytesOf = [](const QString& File) {
            QFile in(File);
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        };
        const QByteArray gasBytes = bytesOf(gas);
        for (const char* typed : {"Gas 1", "Gas 1.xml"}) {
            SCOPED_TRACE(typed);
            const int refused = f.Count(QStringLiteral("is not taken"));
            f.SaveName = DataPath + QString::fromUtf8(typed);
            FileManager(w, &TKQ6350FileManager::bnNewTest);
            EXPECT_EQ(f.Count(QStringLiteral("is not taken")), refused + 1) << "the operator is told";
            EXPECT_EQ(ActiveDocument->FileName(), open);
            EXPECT_FALSE(QFileInfo::exists(DataPath + QStringLiteral("Gas 1.xml")));
            EXPECT_FALSE(QFileInfo::exists(DataPath + QStringLiteral("Gas 1")));
            EXPECT_EQ(FileDataRows(open, QStringLiteral("KQ/MeasData/Grid"), 4), rows);
            EXPECT_EQ(bytesOf(gas), gasBytes);
        }
    });
}

// Copy to USB Stick writes a copy: the open document stays in the data
// folder with its file and the copy of its last explicit save, the next
// row goes there, and the stick's copy holds the rows up to the copy.
TEST(DocumentRoadNames, ACopyToTheStickLeavesTheDocumentWhereItIs)
{
    TDocRoadFixture f;
    const QString stick = f.Temp.File(QStringLiteral("stick/"));
    ASSERT_TRUE(QDir().mkpath(stick));
    f.S.Volumes = [stick] { return std::vector<TMountedVolume>{{stick, QStringLiteral("/dev/sdb1"), true}}; };
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        const QString grid = QStringLiteral("KQ/MeasData/Grid");
        RoadChooseCell(w, false, 1);
        const TTableRows saved = RoadRecord(w, false, QStringLiteral("U"), 1, 2, 4);
        const QString file = DataPath + QStringLiteral("Oil U.xml");
        f.SaveName = file;
        FileManager(w, &TKQ6350FileManager::bnSaveAs);
        ASSERT_EQ(ActiveDocument->FileName(), file);
        TTableRows rows = saved;
        for (const QStringList& r : RoadRecord(w, false, QStringLiteral("V"), 1, 1, 4))
            rows.push_back(r);
        const QString copy = stick + QStringLiteral("Oil U.xml");
        f.SaveName = copy;
        ASSERT_TRUE(KQ6350FileManager()->bnCopyToUSB->isEnabled());
        FileManager(w, &TKQ6350FileManager::bnCopyToUSB);
        ProcessEvents();
        EXPECT_EQ(ActiveDocument->FileName(), file);
        EXPECT_EQ(FileDataRows(copy, grid, 4), rows) << "the copy";
        const TTableRows copied = rows;
        for (const QStringList& r : RoadRecord(w, false, QStringLiteral("W"), 1, 1, 4))
            rows.push_back(r);
        EXPECT_EQ(ActiveDocument->FileName(), file);
        EXPECT_EQ(FileDataRows(file, grid, 4), rows) << "the next row in the data folder's document";
        EXPECT_EQ(FileDataRows(copy, grid, 4), copied) << "the stick keeps the copy";
        EXPECT_EQ(FileDataRows(SnapshotOf(file), grid, 4), saved) << "the last explicit save stays for No";
    });
}

// A document copied outside the program under another name ("Oil A.xml" to
// "Oil B.xml") and loaded: its rows recorded, the next document's Load asks
// "not saved?" for it, and "No" puts its last save back. (Here the cell's
// choice writes the file under its own name before the first row; a
// snapshot of the file as copied is the document tests' case.)
TEST(DocumentRoadNames, ACopyUnderANewNameIsAskedForAndGoesBack)
{
    TDocRoadFixture f;
    f.NotSaved = mrNo;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        RoadChooseCell(w, false, 1);
        const TTableRows saved = RoadRecord(w, false, QStringLiteral("A"), 1, 2, 4);
        const QString a = DataPath + QStringLiteral("Oil A.xml");
        const QString b = DataPath + QStringLiteral("Oil B.xml");
        f.SaveName = a;
        FileManager(w, &TKQ6350FileManager::bnSaveAs);
        ASSERT_EQ(ActiveDocument->FileName(), a);
        ASSERT_TRUE(QFile::copy(a, b));
        f.OpenName = b;
        FileManager(w, &TKQ6350FileManager::bnLoad);
        ASSERT_EQ(ActiveDocument->FileName(), b);
        RoadChooseCell(w, false, 1);
        RoadRecord(w, false, QStringLiteral("B"), 1, 2, 4);
        ASSERT_EQ(FileDataRows(b, QStringLiteral("KQ/MeasData/Grid"), 4).size(), 4u) << "saved as rows are";
        const int asked = f.Questions();
        f.OpenName = a;
        FileManager(w, &TKQ6350FileManager::bnLoad);
        EXPECT_EQ(f.Questions(), asked + 1) << "\"not saved?\" for Oil B";
        EXPECT_EQ(ActiveDocument->FileName(), a);
        EXPECT_EQ(FileDataRows(b, QStringLiteral("KQ/MeasData/Grid"), 4), saved) << "No: the last save";
        EXPECT_EQ(FileDataRows(a, QStringLiteral("KQ/MeasData/Grid"), 4), saved);
        EXPECT_FALSE(QFileInfo::exists(DataPath + QStringLiteral("Oil B/Oil B.save")));
    });
}
