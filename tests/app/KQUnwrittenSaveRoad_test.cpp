// Saves that cannot write the document's file, through the real program
// in-process and offscreen, also when the tests run as root (where a
// read-only folder is written all the same): a folder where the save writes
// its file first, a name too long for the file system, a folder that is a
// plain file, a name the earlier test's rows cannot be kept under. Every row
// recorded stays in a document of the data folder or open on the page, and
// every save that did not write is told.
#include "app/KQFileManager.h"
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQHeatingSelector.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/PanelButton.h"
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
#include <QTest>

#include <algorithm>
#include <csignal>
#include <vector>

namespace {

const QString SUWGrid = QStringLiteral("KQ/MeasData/Grid");
const QString SUWError = QStringLiteral("Error writing file");

TFStringGrid& UWGrid(TKQ6350MainForm& W) { return *W.KQ6350ManualFrame1->ML->sgMeasData; }

TTableRows UWFileRows(const QString& File) { return FileDataRows(File, SUWGrid, 4); }

// Every row is in a document (.xml) of the data folder, or open on the page
// (a snapshot or a backup does not count).
void ExpectEveryRowKept(TKQ6350MainForm& W, const TTableRows& Recorded)
{
    TTableRows kept;
    for (const QString& name : QDir(DataPath).entryList({QStringLiteral("*.xml")}, QDir::Files))
        for (const QStringList& r : UWFileRows(DataPath + name))
            kept.push_back(r);
    for (const QStringList& r : GridDataRows(UWGrid(W)))
        kept.push_back(r.mid(0, 4));
    for (const QStringList& r : Recorded)
        EXPECT_NE(std::find(kept.begin(), kept.end(), r), kept.end()) << "lost: " << r[2].toStdString();
}

enum class TUWStep { Load, New, Close };

}  // namespace

// A named document with two saved rows, then a folder where its save writes
// first (the file cannot be written, as root too): two more rows, each told,
// then Load, New or the close button answered Yes to "...is not saved". The
// save does not write: the operator is told, and the road stops with the
// document and its four rows open. Once the file can be written, Yes saves
// them and the road goes on.
TEST(UnwrittenSaveRoad, YesWhoseSaveDoesNotWriteKeepsTheDocumentOpen)
{
    TDocRoadFixture f;
    struct TCase {
        const char* Name;
        TUWStep Step;
    };
    const std::vector<TCase> cases = {
        {"Load", TUWStep::Load},
        {"New", TUWStep::New},
        {"the close button", TUWStep::Close},  // the run's last
    };
    std::vector<std::pair<QString, TTableRows>> done;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        const QString other = RoadEmptyDocument(QStringLiteral("Other.xml"));
        TTableRows recorded;
        RoadChooseCell(w, false, 1);
        int n = 0;
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            ++n;
            const QString tag = QStringLiteral("Y%1").arg(n);
            TTableRows rows = RoadRecord(w, false, tag, 1, 2, 4);
            const QString file = DataPath + QStringLiteral("Oil %1.xml").arg(tag);
            f.SaveName = file;
            FileManager(w, &TKQ6350FileManager::bnSaveAs);
            ASSERT_EQ(ActiveDocument->FileName(), file);
            ASSERT_EQ(UWFileRows(file), rows);
            // A folder where the save writes the file first.
            const QString blocker = file + QStringLiteral(".~tmp");
            ASSERT_TRUE(QDir().mkdir(blocker));
            for (int r = 3; r <= 4; ++r) {
                const int errors = f.Count(SUWError);
                for (const QStringList& row : RoadRecord(w, false, tag, r, r, 4))
                    rows.push_back(row);
                EXPECT_EQ(f.Count(SUWError), errors + 1) << "each row that is not saved is told";
            }
            ASSERT_EQ(UWFileRows(file).size(), 2u);
            for (const QStringList& r : rows)
                recorded.push_back(r);

            const int questions = f.Questions();
            const int errors = f.Count(SUWError);
            const int open = f.Count(QStringLiteral("was not saved and stays open"));
            f.NotSaved = mrYes;
            f.OpenName = other;
            f.SaveName = DataPath + QStringLiteral("Next %1.xml").arg(tag);
            auto step = [&] {
                switch (c.Step) {
                case TUWStep::Load:
                    FileManager(w, &TKQ6350FileManager::bnLoad);
                    break;
                case TUWStep::New:
                    FileManager(w, &TKQ6350FileManager::bnNewTest);
                    break;
                case TUWStep::Close:
                    w.bnCloseClick();
                    ProcessEvents();
                    break;
                }
            };
            step();
            EXPECT_EQ(f.Questions(), questions + 1);
            QString asked;
            for (const QString& t : f.Texts())
                if (t.contains(SDocNotSaved))
                    asked = t;
            EXPECT_TRUE(asked.endsWith(QStringLiteral("\r\n\r\nYes keeps the rows recorded since the last explicit "
                                                      "save, No goes back to that save and drops them.")))
                << asked.toStdString();
            EXPECT_EQ(f.Count(SUWError), errors + 1) << "the save that did not write is told";
            EXPECT_EQ(f.Count(QStringLiteral("was not saved and stays open")), open + 1);
            EXPECT_EQ(ActiveDocument->FileName(), file) << "the road stops";
            TTableRows shown;
            for (const QStringList& r : GridDataRows(UWGrid(w)))
                shown.push_back(r.mid(0, 4));
            EXPECT_EQ(shown, rows) << "the rows stay open on the page";
            EXPECT_TRUE(w.isVisible());
            ExpectEveryRowKept(w, recorded);

            // The file can be written again: Yes saves every row and goes on.
            ASSERT_TRUE(QDir().rmdir(blocker));
            done.push_back({file, rows});
            if (c.Step == TUWStep::Close)
                break;  // the run's end closes with Yes
            step();
            EXPECT_EQ(f.Questions(), questions + 2);
            EXPECT_EQ(UWFileRows(file), rows);
            EXPECT_EQ(ActiveDocument->FileName(), c.Step == TUWStep::Load ? other : f.SaveName);
            ExpectEveryRowKept(w, recorded);
            if (c.Step == TUWStep::New)
                RoadChooseCell(w, false, 1);
        }
    });
    for (const auto& [file, rows] : done)
        EXPECT_EQ(UWFileRows(file), rows) << file.toStdString();
}

// New and "Save As" with a name that cannot be written (a title of 300
// characters, more than the file system takes; a folder that is a plain
// file): refused before anything is cleared, the operator told; the open
// document keeps its name and its rows, in the file and on the page.
TEST(UnwrittenSaveRoad, NewAndSaveAsRefuseANameThatCannotBeWritten)
{
    TDocRoadFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        RoadChooseCell(w, false, 1);
        const TTableRows two = RoadRecord(w, false, QStringLiteral("N"), 1, 2, 4);
        const QString file = DataPath + QStringLiteral("Oil N.xml");
        f.SaveName = file;
        FileManager(w, &TKQ6350FileManager::bnSaveAs);
        ASSERT_EQ(ActiveDocument->FileName(), file);
        TTableRows rows = two;
        for (const QStringList& r : RoadRecord(w, false, QStringLiteral("N"), 3, 3, 4))
            rows.push_back(r);
        {
            QFile plain(DataPath + QStringLiteral("plain"));
            ASSERT_TRUE(plain.open(QIODevice::WriteOnly) && plain.write("a file, not a folder") > 0);
        }
        // The question before New keeps the third row (the sound road).
        f.NotSaved = mrYes;
        const QStringList bad{DataPath + QString(300, QLatin1Char('x')) + QStringLiteral(".xml"),
                              DataPath + QStringLiteral("plain/Other.xml")};
        for (const QString& name : bad) {
            SCOPED_TRACE(name.left(60).toStdString());
            for (TPanelButton* TKQ6350FileManager::*button :
                 {&TKQ6350FileManager::bnNewTest, &TKQ6350FileManager::bnSaveAs}) {
                SCOPED_TRACE(button == &TKQ6350FileManager::bnNewTest ? "New" : "Save As");
                f.SaveName = name;
                const qsizetype asked = f.Texts().size();
                bool stayed = false;
                TScopedModalHook hook([&](TForm* Form) {
                    auto* fm = qobject_cast<TKQ6350FileManager*>(Form);
                    ASSERT_NE(fm, nullptr);
                    Form->show();  // the hook stands for the dialog's loop
                    ProcessEvents();
                    QTest::mouseClick(fm->*button, Qt::LeftButton);
                    ProcessEvents();
                    stayed = fm->isVisible();  // for another name
                    Form->close();
                });
                QTest::mouseClick(w.bnF[5], Qt::LeftButton);
                ProcessEvents();
                EXPECT_TRUE(stayed);
                const QString told = f.Texts().mid(asked).join(QLatin1Char('\n'));
                EXPECT_TRUE(told.contains(SUWError) && told.contains(name)) << "the operator is told";
                EXPECT_EQ(ActiveDocument->FileName(), file);
                TTableRows shown;
                for (const QStringList& r : GridDataRows(UWGrid(w)))
                    shown.push_back(r.mid(0, 4));
                EXPECT_EQ(shown, rows) << "the rows stay on the page";
                EXPECT_EQ(UWFileRows(file), rows);
                EXPECT_FALSE(QFileInfo::exists(name));
            }
        }
        // The next row goes into the document's own file.
        for (const QStringList& r : RoadRecord(w, false, QStringLiteral("N"), 4, 4, 4))
            rows.push_back(r);
        EXPECT_EQ(UWFileRows(file), rows);
    });
}

// "New Test.xml" holds three rows of an earlier run, and the next start
// cannot keep them under another name (a link to nowhere stands where they
// would go: rename and copy fail, as root too). The new test is never saved
// over them: a cell chosen, rows recorded and "Save As" under that name are
// each refused and told, the rows stay on the page. Once they can be kept,
// the next save keeps them first ("Unnamed Test 1.xml") and saves the new
// test; an explicit save after that loses none.
TEST(UnwrittenSaveRoadStart, EarlierNewTestThatCannotBeKeptIsNeverSavedOver)
{
    TDocRoadFixture f;
    TTableRows earlier;
    QString data;
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        EndStartScreen(p);
        ASSERT_TRUE(w.isVisible());
        RoadChooseCell(w, false, 1);
        earlier = RoadRecord(w, false, QStringLiteral("E"), 1, 3, 4);
        data = DataPath;
        EXPECT_EQ(UWFileRows(DataPath + QStringLiteral("New Test.xml")), earlier);
        w.CloseOnSignal(SIGTERM);
    };
    runAnalyzer({QStringLiteral("/SIM")}, f.S);
    ASSERT_TRUE(ran);
    ASSERT_EQ(earlier.size(), 3u);
    const QString newTest = data + QStringLiteral("New Test.xml");
    const QString keptName = data + QStringLiteral("Unnamed Test 1.xml");
    ASSERT_TRUE(QFile::link(f.Temp.File(QStringLiteral("nowhere/nothing.xml")), keptName));

    ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TProgramCloser closer{w};
        EndStartScreen(p);
        ASSERT_TRUE(w.isVisible());
        ASSERT_EQ(DataPath, data);
        const QString notKept = QStringLiteral("could not be kept under another name");
        EXPECT_EQ(f.Count(notKept), 1) << "the start says so";
        EXPECT_EQ(f.Count(QStringLiteral("saved over it.")), 0);
        ASSERT_EQ(ActiveDocument->FileName(), newTest);
        TTableRows recorded = earlier;
        // The cell chosen and two rows: each save refused.
        RoadChooseCell(w, false, 1);
        int told = 0;
        for (int r = 1; r <= 2; ++r) {
            told = f.Count(notKept);
            for (const QStringList& row : RoadRecord(w, false, QStringLiteral("F"), r, r, 4))
                recorded.push_back(row);
            EXPECT_EQ(f.Count(notKept), told + 1) << "each refused save is told";
            EXPECT_EQ(UWFileRows(newTest), earlier) << "never saved over";
        }
        // "Save As" under that name is refused too.
        told = f.Count(notKept);
        f.SaveName = newTest;
        FileManager(w, &TKQ6350FileManager::bnSaveAs);
        ProcessEvents();
        // Its own refusal, and the save the views' write asks for after it.
        EXPECT_GT(f.Count(notKept), told);
        EXPECT_EQ(UWFileRows(newTest), earlier);
        EXPECT_EQ(GridDataRows(UWGrid(w)).size(), 2u);
        ExpectEveryRowKept(w, recorded);

        // They can be kept now: the next row's save keeps them first.
        ASSERT_TRUE(QFile::remove(keptName));
        const int keptBoxes = f.Count(QStringLiteral("They are kept in"));
        for (const QStringList& row : RoadRecord(w, false, QStringLiteral("F"), 3, 3, 4))
            recorded.push_back(row);
        ProcessEvents();
        EXPECT_EQ(f.Count(QStringLiteral("They are kept in")), keptBoxes + 1);
        EXPECT_EQ(UWFileRows(keptName), earlier);
        EXPECT_EQ(UWFileRows(newTest), TTableRows(recorded.begin() + 3, recorded.end()));
        // An explicit save (another cell chosen) loses none.
        RoadChooseCell(w, false, 2);
        EXPECT_EQ(UWFileRows(keptName), earlier);
        EXPECT_EQ(UWFileRows(newTest).size(), 3u);
        ExpectEveryRowKept(w, recorded);
        f.NotSaved = mrYes;
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    ASSERT_TRUE(ran);
}

// Cell 2 has a document of its own; the open document (cell 1) has two rows
// saved, then its saves cannot write (a folder where the save writes first)
// and two more rows are recorded. Cell 2 chosen on the strip, on the same
// liquid heating or as the second liquid heating's cell: the change stops,
// told, with heating, cell and document where they were, so that the next
// row is cell 1's, in cell 1's document. Once the file can be written, the
// change saves every row and the next row is cell 2's, in cell 2's file.
// Rows are counted per cell in each document.
TEST(UnwrittenSaveRoad, CellOrHeatingChangeWhoseSaveDoesNotWriteStays)
{
    TDocRoadFixture f;
    f.SeedCells(3, 2);
    f.NotSaved = mrYes;
    const QString SNotChanged = QStringLiteral("the cell was not changed");
    struct TCase {
        const char* Name;
        bool SecondHeating;
    };
    const std::vector<TCase> cases = {{"cell change", false}, {"heating change", true}};
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        TKQ6350HeatFrame& strip = *RoadStrip(w, false);
        const QString cell2 = RoadEmptyDocument(QStringLiteral("Cell 2 own.xml"));
        TCellInfo info = data.CellInfo(1);
        info.XMLFile = cell2;
        data.SetCellInfo(1, info);
        auto rowsOf = [](const QString& File, const QString& Cell) {
            int n = 0;
            for (const QStringList& r : UWFileRows(File))
                n += r[3].startsWith(Cell) ? 1 : 0;
            return n;
        };
        int cell2Rows = 0;
        int n = 0;
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            const QString tag = QStringLiteral("H%1").arg(++n);
            const QString file = DataPath + QStringLiteral("Oil %1.xml").arg(tag);
            f.SaveName = file;
            FileManager(w, &TKQ6350FileManager::bnNewTest);
            ASSERT_EQ(ActiveDocument->FileName(), file);
            RoadChooseCell(w, false, 1);
            ASSERT_EQ(data.ActCellToMeasure(), 1);
            ASSERT_EQ(data.ActSelectHeating(), htLiquid1);
            RoadRecord(w, false, tag, 1, 2, 4);
            ASSERT_EQ(rowsOf(file, QStringLiteral("#1:")), 2);
            const QString blocker = file + QStringLiteral(".~tmp");
            ASSERT_TRUE(QDir().mkdir(blocker));
            RoadRecord(w, false, tag, 3, 4, 4);
            ASSERT_EQ(UWFileRows(file).size(), 2u);

            auto chooseCell2 = [&] {
                ChoosePopupEntry(c.SecondHeating ? strip.bnCellLiquid2 : strip.bnCellLiquid1, QStringLiteral("Cell 2"));
                ProcessEvents();
            };
            const int told = f.Count(SNotChanged);
            chooseCell2();
            EXPECT_EQ(f.Count(SNotChanged), told + 1) << "the operator is told";
            EXPECT_EQ(data.ActCellToMeasure(), 1);
            EXPECT_EQ(data.ActSelectHeating(), htLiquid1);
            EXPECT_EQ(strip.Selected(), htLiquid1);
            EXPECT_EQ(ActiveDocument->FileName(), file);
            EXPECT_EQ(GridDataRows(UWGrid(w)).size(), 4u) << "the rows stay open";
            const TTableRows next = RoadRecord(w, false, tag, 5, 5, 4);
            ASSERT_EQ(next.size(), 1u);
            EXPECT_TRUE(next[0][3].startsWith(QStringLiteral("#1:"))) << next[0][3].toStdString();
            EXPECT_EQ(rowsOf(cell2, QStringLiteral("#")), cell2Rows);

            // The file can be written: the change saves every row and opens cell 2's.
            ASSERT_TRUE(QDir().rmdir(blocker));
            chooseCell2();
            EXPECT_EQ(data.ActCellToMeasure(), 2);
            EXPECT_EQ(ActiveDocument->FileName(), cell2);
            RoadRecord(w, false, tag, 6, 6, 4);
            ++cell2Rows;
            EXPECT_EQ(rowsOf(file, QStringLiteral("#1:")), 5);
            EXPECT_EQ(rowsOf(file, QStringLiteral("#2:")), 0);
            EXPECT_EQ(rowsOf(cell2, QStringLiteral("#2:")), cell2Rows);
            EXPECT_EQ(rowsOf(cell2, QStringLiteral("#1:")), 0);
        }
    });
}
