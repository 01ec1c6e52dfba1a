// The new test's own file "New Test.xml" through the real program
// in-process and offscreen: rows recorded into it stay in a document of the
// data folder whatever starts a new test later (a cell's deselection after a
// cell's own document, New, the DC page, a controller's LOAD, the first
// history button; the data folder's change), a second start keeps the
// earlier test with its report and copies and never applies its snapshot to
// the new test, "No" with a damaged copy leaves the intact file alone, and
// a document given to a cell on the Setup page stays open.
#include "app/KQFileManager.h"
#include "app/KQ6350Main.h"
#include "app/KQ6350CellFrames.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "app/KQ6350SetupFrame.h"
#include "app/KQHeatingSelector.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "document/MQXML.h"
#include "engine/KQFolders.h"
#include "platform/Dialogs.h"
#include "platform/gui/Forms.h"
#include "tests/app/KQDocumentRoadSupport.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include <csignal>
#include <functional>
#include <vector>

namespace {

const QString SNTCGrid = QStringLiteral("KQ/MeasData/Grid");
const QString SNTDCGrid = QStringLiteral("XML6351/DCResistivity/MeasData/Grid");

// The strip's free corner: the operator ends the selection.
void NTDeselect(TKQ6350MainForm& W, bool DC)
{
    ShowPage(W, DC ? mpMegaOhm : mpManual);
    TKQ6350HeatFrame* h = RoadStrip(W, DC);
    QTest::mouseClick(h, Qt::LeftButton, {}, QPoint(h->width() - 3, h->height() - 3));
    ProcessEvents();
}

// Every data row of both tables of every document file in Folder.
TTableRows NTFolderRows(const QString& Folder, int Columns)
{
    TTableRows all;
    for (const QString& name : QDir(Folder).entryList({QStringLiteral("*.xml")}, QDir::Files))
        for (const QString& grid : {SNTCGrid, SNTDCGrid})
            for (const QStringList& r : FileDataRows(Folder + name, grid, Columns))
                all.push_back(r);
    return all;
}

int NTRowsIn(const QString& File, bool DC) { return int(FileDataRows(File, DC ? SNTDCGrid : SNTCGrid, 4).size()); }

QString NTCompanion(const QString& File, const QString& Extension)
{
    const QFileInfo fi(File);
    return fi.path() + QLatin1Char('/') + fi.completeBaseName() + QLatin1Char('/') + fi.completeBaseName() + Extension;
}

QString NTReport(const QString& File)
{
    QFile f(NTCompanion(File, QStringLiteral(".html")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

enum class TNTRoad { FilePerCell, CellChangeThenNew, RemoteLoad, History1 };

struct TNTCase {
    const char* Name;
    TNTRoad Road;
    bool DC;  // the rows on the DC page
};

}  // namespace

// Three rows in the new test, then a road that opens another document, one
// more row there, and the cell deselected: the three rows stay in a
// document file of the data folder (the kept one, with its report), the
// recent documents and a cell that named "New Test.xml" name that file, and
// the new test starts empty. With "New Test" open the deselection keeps its
// rows where they are.
TEST(NewTestRoad, RowsOfTheNewTestOutliveALaterNewTest)
{
    TDocRoadFixture f;
    const std::vector<TNTCase> cases = {
        {"a file per cell", TNTRoad::FilePerCell, false},
        {"a cell change, then New", TNTRoad::CellChangeThenNew, false},
        {"the same on the DC page", TNTRoad::CellChangeThenNew, true},
        {"a controller's LOAD", TNTRoad::RemoteLoad, false},
        {"history button 1", TNTRoad::History1, false},
    };
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        const QString newTest = DataPath + QStringLiteral("New Test.xml");
        const QString other = RoadEmptyDocument(QStringLiteral("Other B.xml"));
        TTableRows recorded;

        // The sound case: deselecting with "New Test" open keeps its rows.
        RoadChooseCell(w, false, 1);
        for (const QStringList& r : RoadRecord(w, false, QStringLiteral("S"), 1, 2))
            recorded.push_back(r);
        NTDeselect(w, false);
        EXPECT_EQ(ActiveDocument->FileName(), newTest);
        EXPECT_EQ(NTRowsIn(newTest, false), 2);
        EXPECT_FALSE(QFile::exists(DataPath + QStringLiteral("Unnamed Test 1.xml")));
        // Its rows go aside with the first case.
        int kept = 0;

        int n = 0;
        for (const TNTCase& c : cases) {
            SCOPED_TRACE(c.Name);
            ++n;
            const QString tag = QStringLiteral("R%1").arg(n);
            ASSERT_EQ(ActiveDocument->FileName(), newTest);
            RoadChooseCell(w, c.DC, 1);
            ASSERT_EQ(data.ActCellToMeasure(), 1);
            const TTableRows rows = RoadRecord(w, c.DC, tag, 1, 3);
            for (const QStringList& r : rows)
                recorded.push_back(r);
            const int before = n == 1 ? 5 : 3;  // the sound case's two rows too
            ASSERT_EQ(NTRowsIn(newTest, false) + NTRowsIn(newTest, true), before);
            const int questions = f.Count(SDocNotSaved);
            switch (c.Road) {
            case TNTRoad::FilePerCell: {
                const QString cell2 = RoadEmptyDocument(QStringLiteral("Cell 2 own.xml"));
                TCellInfo info = data.CellInfo(1);
                info.XMLFile = cell2;
                data.SetCellInfo(1, info);
                // Cell 1's own file is the new test's.
                TCellInfo first = data.CellInfo(0);
                first.XMLFile = newTest;
                data.SetCellInfo(0, first);
                RoadChooseCell(w, c.DC, 2);
                ASSERT_EQ(ActiveDocument->FileName(), cell2);
                break;
            }
            case TNTRoad::CellChangeThenNew:
                RoadChooseCell(w, c.DC, 2);
                f.SaveName = DataPath + QStringLiteral("N%1.xml").arg(n);
                FileManager(w, &TKQ6350FileManager::bnNewTest);
                ASSERT_EQ(ActiveDocument->FileName(), f.SaveName);
                RoadChooseCell(w, c.DC, 1);
                break;
            case TNTRoad::RemoteLoad:
                EXPECT_TRUE(KQ6350FileManager()->LoadXMLFileForController(other).isEmpty());
                ASSERT_EQ(ActiveDocument->FileName(), other);
                break;
            case TNTRoad::History1: {
                TKQ6350FileManager* fm = KQ6350FileManager();
                fm->LastFiles.removeAll(other);
                fm->LastFiles.prepend(other);
                fm->SaveLastFiles();
                FileManager(w, &TKQ6350FileManager::bnHis1);
                ASSERT_EQ(ActiveDocument->FileName(), other);
                RoadChooseCell(w, c.DC, 1);
                break;
            }
            }
            EXPECT_EQ(f.Count(SDocNotSaved), questions) << "nothing asked";
            const QString opened = ActiveDocument->FileName();
            if (c.Road != TNTRoad::RemoteLoad)
                for (const QStringList& r : RoadRecord(w, c.DC, tag + QStringLiteral("x"), 1, 1))
                    recorded.push_back(r);
            const int boxes = f.Count(QStringLiteral("They are kept in"));
            NTDeselect(w, c.DC);
            ASSERT_EQ(data.ActCellToMeasure(), -1);
            // The rows went aside under a name of their own; the new test
            // starts empty in "New Test.xml".
            ++kept;
            const QString keptFile = DataPath + QStringLiteral("Unnamed Test %1.xml").arg(kept);
            EXPECT_EQ(ActiveDocument->FileName(), newTest);
            EXPECT_EQ(NTRowsIn(newTest, false) + NTRowsIn(newTest, true), 0);
            EXPECT_EQ(NTRowsIn(keptFile, c.DC), n == 1 ? 5 : 3);
            const TTableRows keptRows = FileDataRows(keptFile, c.DC ? SNTDCGrid : SNTCGrid, 4);
            ASSERT_FALSE(keptRows.empty());
            EXPECT_EQ(keptRows.back(), rows.back().mid(0, 4));
            const QString report = NTReport(keptFile);
            EXPECT_FALSE(report.isEmpty()) << "the report goes with the file";
            for (const QStringList& r : rows)
                EXPECT_TRUE(report.contains(r[2])) << r[2].toStdString();
            EXPECT_EQ(f.Count(QStringLiteral("They are kept in")), boxes + 1);
            EXPECT_NE(opened, newTest);
            if (c.Road == TNTRoad::FilePerCell) {
                EXPECT_EQ(data.CellInfo(0).XMLFile, keptFile) << "the cell follows its rows";
                EXPECT_EQ(data.CellInfo(1).XMLFile, DataPath + QStringLiteral("Cell 2 own.xml"));
                TCellInfo first = data.CellInfo(0);
                first.XMLFile.clear();
                data.SetCellInfo(0, first);
            }
            for (const QString& e : KQ6350FileManager()->LastFiles)
                EXPECT_NE(e, newTest) << "the recent documents follow the rows";
        }
        // Every row recorded is in a document of the data folder with its values.
        const TTableRows all = NTFolderRows(DataPath, 4);
        for (const QStringList& r : recorded)
            EXPECT_NE(std::find(all.begin(), all.end(), r.mid(0, 4)), all.end()) << r[2].toStdString();
    });
}

// New with the cell chosen before it, then the Setup page's change of the
// data folder to a folder whose "New Test.xml" holds rows: the named
// document stays open and that file keeps its rows; the same folder
// confirmed again too.
TEST(NewTestRoad, DataFolderChangeKeepsTheNamedDocument)
{
    TDocRoadFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        // A folder whose new test an earlier run left with three rows.
        RoadChooseCell(w, false, 1);
        RoadRecord(w, false, QStringLiteral("E"), 1, 3);
        const QString earlier = DataPath + QStringLiteral("New Test.xml");
        ASSERT_EQ(NTRowsIn(earlier, false), 3);
        const QString root = f.Temp.File(QStringLiteral("other root"));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Data")));
        ASSERT_TRUE(QFile::copy(earlier, root + QStringLiteral("/Data/New Test.xml")));

        const QString n1 = DataPath + QStringLiteral("N1.xml");
        f.SaveName = n1;
        FileManager(w, &TKQ6350FileManager::bnNewTest);
        ASSERT_EQ(ActiveDocument->FileName(), n1);
        ASSERT_EQ(data.ActCellToMeasure(), -1);
        f.Folder = root;
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            w.KQ6350SetupFrame1->bnDataPathClick();
            ProcessEvents(20);
            ASSERT_EQ(DataPath, root + QStringLiteral("/Data/"));
            EXPECT_EQ(ActiveDocument->FileName(), n1) << "the named document stays open";
            EXPECT_EQ(NTRowsIn(DataPath + QStringLiteral("New Test.xml"), false), 3);
        }
    });
}

// A run ended by a signal with rows in "New Test.xml", then a second start
// on the same folder: the earlier test is kept with its report, snapshot
// and backup under its new name; the new run's untouched new test is not
// "unsaved", and its first row is filed alone.
TEST(NewTestRoadStarts, SecondStartKeepsTheEarlierTestWithItsCopies)
{
    TDocRoadFixture f;
    TTableRows first;
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        EndStartScreen(p);
        ASSERT_TRUE(w.isVisible());
        RoadChooseCell(w, false, 1);
        first = RoadRecord(w, false, QStringLiteral("A"), 1, 3);
        RoadChooseCell(w, false, 2);  // the cell change saves
        RoadChooseCell(w, false, 1);
        for (const QStringList& r : RoadRecord(w, false, QStringLiteral("B"), 1, 2))
            first.push_back(r);
        const QString newTest = DataPath + QStringLiteral("New Test.xml");
        EXPECT_EQ(NTRowsIn(newTest, false), 5);
        EXPECT_TRUE(QFile::exists(NTCompanion(newTest, QStringLiteral(".save"))));
        w.CloseOnSignal(SIGTERM);
    };
    runAnalyzer({QStringLiteral("/SIM")}, f.S);
    ASSERT_TRUE(ran);
    ASSERT_EQ(first.size(), 5u);

    ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TProgramCloser closer{w};
        EndStartScreen(p);
        ASSERT_TRUE(w.isVisible());
        const QString newTest = DataPath + QStringLiteral("New Test.xml");
        const QString kept = DataPath + QStringLiteral("Unnamed Test 1.xml");
        EXPECT_EQ(NTRowsIn(kept, false), 5);
        for (const QString& ext : {QStringLiteral(".html"), QStringLiteral(".save"), QStringLiteral(".~xml")})
            EXPECT_TRUE(QFile::exists(NTCompanion(kept, ext))) << ext.toStdString();
        const QString report = NTReport(kept);
        for (const QStringList& r : first)
            EXPECT_TRUE(report.contains(r[2])) << r[2].toStdString();
        EXPECT_FALSE(QFile::exists(NTCompanion(newTest, QStringLiteral(".save"))));
        // Load asks nothing for the untouched new test ("No" would fill it).
        const int questions = f.Count(SDocNotSaved);
        f.OpenName.clear();
        FileManager(w, &TKQ6350FileManager::bnLoad);
        EXPECT_EQ(f.Count(SDocNotSaved), questions);
        EXPECT_EQ(ActiveDocument->FileName(), newTest);
        EXPECT_TRUE(GridDataRows(*w.KQ6350ManualFrame1->ML->sgMeasData).empty());
        // The new run's first row is alone in its file.
        RoadChooseCell(w, false, 1);
        RoadRecord(w, false, QStringLiteral("C"), 1, 1);
        EXPECT_EQ(NTRowsIn(newTest, false), 1);
        EXPECT_EQ(NTRowsIn(kept, false), 5);
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    ASSERT_TRUE(ran);
}

// A document saved with three rows and a fourth recorded; its snapshot and
// backup cut to 60 % as a disk fault would leave them. Load, "No", the
// dialog cancelled: the file keeps its four rows and its copies stay, a box
// says the saved copy could not be read, the document stays open with its
// rows; choosing the cell then writes no empty document over the file.
TEST(NewTestRoadDamagedCopy, NoWithADamagedCopyKeepsTheFile)
{
    TDocRoadFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        RoadChooseCell(w, false, 1);
        RoadRecord(w, false, QStringLiteral("D"), 1, 3);
        const QString file = DataPath + QStringLiteral("Oil D.xml");
        f.SaveName = file;
        FileManager(w, &TKQ6350FileManager::bnSaveAs);
        ASSERT_EQ(ActiveDocument->FileName(), file);
        RoadRecord(w, false, QStringLiteral("D4"), 1, 1);
        ASSERT_EQ(NTRowsIn(file, false), 4);
        const TTableRows rows = FileDataRows(file, SNTCGrid, 4);
        std::vector<qint64> sizes;
        for (const QString& ext : {QStringLiteral(".save"), QStringLiteral(".~xml")}) {
            QFile copy(NTCompanion(file, ext));
            ASSERT_TRUE(copy.exists()) << ext.toStdString();
            ASSERT_TRUE(copy.resize(copy.size() * 6 / 10));
            sizes.push_back(copy.size());
        }
        const int boxes = f.Count(QStringLiteral("could not be read"));
        f.NotSaved = mrNo;
        f.OpenName.clear();
        f.SaveName.clear();
        FileManager(w, &TKQ6350FileManager::bnLoad);
        EXPECT_EQ(f.Count(QStringLiteral("could not be read")), boxes + 1);
        EXPECT_EQ(FileDataRows(file, SNTCGrid, 4), rows);
        EXPECT_EQ(QFile(NTCompanion(file, QStringLiteral(".save"))).size(), sizes[0]);
        EXPECT_EQ(QFile(NTCompanion(file, QStringLiteral(".~xml"))).size(), sizes[1]);
        EXPECT_EQ(ActiveDocument->FileName(), file);
        EXPECT_EQ(GridDataRows(*w.KQ6350ManualFrame1->ML->sgMeasData).size(), 4u);
        RoadChooseCell(w, false, 1);
        EXPECT_EQ(FileDataRows(file, SNTCGrid, 4), rows);
        f.NotSaved = mrYes;  // the close keeps every row
    });
}

namespace {

// The Setup page's cell table: clicks on cell Row's file column until the
// file manager has shown (Shown counts it; a first click may only select).
void NTClickCellFile(TKQ6350MainForm& W, int Row, const int& Shown)
{
    const int before = Shown;
    ShowPage(W, mpSetup);
    TKQ6350SetupFrame& setup = *W.KQ6350SetupFrame1;
    setup.PageControl1->SetActivePage(setup.tbSettings);
    ProcessEvents();
    TKQ6350CellFrame& cells = *setup.KQ6350CellFrame1;
    const TRect r = cells.sgCellParams->CellRect(TKQ6350CellFrame::colFile, Row);
    ASSERT_GT(r.Right, r.Left);
    const QPoint at((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    for (int i = 0; i < 2 && Shown == before; ++i) {
        QTest::mouseClick(cells.sgCellParams, Qt::LeftButton, {}, at);
        ProcessEvents();
    }
}

}  // namespace

// The Setup page's file column gives cell 2 a document through the file
// manager (Load) while a named document is open, with cell 1 chosen before
// or no cell: the chosen document stays open for the cell, no new test
// starts in its place, and the rows stay where they were.
TEST(NewTestRoadCellFile, ChosenCellDocumentStaysOpen)
{
    TDocRoadFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        int n = 0;
        for (const bool chosenBefore : {false, true}) {
            SCOPED_TRACE(chosenBefore ? "cell 1 chosen before" : "no cell chosen before");
            ++n;
            RoadChooseCell(w, false, 1);
            const TTableRows rows = RoadRecord(w, false, QStringLiteral("F%1").arg(n), 1, 2);
            const QString named = DataPath + QStringLiteral("Oil F%1.xml").arg(n);
            f.SaveName = named;
            FileManager(w, &TKQ6350FileManager::bnSaveAs);
            ASSERT_EQ(ActiveDocument->FileName(), named);
            if (!chosenBefore) {
                // New ends the selection.
                f.SaveName = DataPath + QStringLiteral("N%1.xml").arg(n);
                FileManager(w, &TKQ6350FileManager::bnNewTest);
                ASSERT_EQ(ActiveDocument->FileName(), f.SaveName);
            }
            ASSERT_EQ(data.ActCellToMeasure() == 1, chosenBefore);
            const QString own = RoadEmptyDocument(QStringLiteral("Cell 2 own %1.xml").arg(n));
            const int boxes = f.Count(QStringLiteral("They are kept in"));
            f.OpenName = own;
            int shown = 0;
            {
                TScopedModalHook hook([&](TForm* Form) {
                    ++shown;
                    auto* fm = qobject_cast<TKQ6350FileManager*>(Form);
                    ASSERT_NE(fm, nullptr);
                    Form->show();
                    ProcessEvents();
                    QTest::mouseClick(fm->bnLoad, Qt::LeftButton);
                    if (fm->isVisible())
                        fm->hide();
                });
                NTClickCellFile(w, 2, shown);
                ProcessEvents(20);
            }
            EXPECT_EQ(shown, 1);
            EXPECT_EQ(data.CellInfo(1).XMLFile, own);
            EXPECT_EQ(data.ActCellToMeasure(), -1);
            EXPECT_EQ(ActiveDocument->FileName(), own) << "the document chosen for the cell stays open";
            EXPECT_EQ(f.Count(QStringLiteral("They are kept in")), boxes);
            EXPECT_EQ(FileDataRows(named, SNTCGrid, 4).size(), rows.size());
            EXPECT_FALSE(QFile::exists(DataPath + QStringLiteral("Unnamed Test 1.xml")));
            TCellInfo info = data.CellInfo(1);
            info.XMLFile.clear();
            data.SetCellInfo(1, info);
        }
    });
}
