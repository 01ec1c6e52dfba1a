// ctest-labels: threads
// Whose a document's snapshot is, and which rows a recording may write,
// through the real program in-process and offscreen with a controller over
// TCP on 127.0.0.1: documents saved by an earlier version under names
// without ".xml" that share one companion folder ("Oil 2.5kV" and
// "Oil 2.6kV", both "Oil 2") each keep their rows, whichever road opens
// them; "Record" and a controller's REC with no cell chosen write no row.
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQFileManager.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "document/MQXML.h"
#include "document/XMLGrid.h"
#include "engine/KQFolders.h"
#include "remote/KQ6350Remote.h"
#include "remote/LANServer.h"
#include "tests/app/KQDocumentRoadSupport.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/remote/TcpClient488.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>

namespace {

const QString SOwnGrid = QStringLiteral("KQ/MeasData/Grid");
const QString SOwnRestore = QStringLiteral("was not saved before");

TTableRows OwnRows(const QString& File) { return FileDataRows(File, SOwnGrid, 4); }

// A document as an earlier version saved it under File (a name without
// ".xml"): the first Saved rows of Proto, each with the sample "<Tag>-<n>",
// saved explicitly; then More rows more saved as rows are, so that the
// companion folder's snapshot holds the explicit save.
TTableRows EarlierDocument(const QString& Proto, const QString& File, const QString& Tag, int Saved, int More)
{
    auto write = [&](int Rows, bool Explicit) {
        TMQXML d;
        EXPECT_TRUE(d.Load(Proto));
        const TXMLGridType grid(TMQXML::GetXMLNode(d.Data(), SOwnGrid, false));
        grid.SetRowCount(Rows + 1);
        for (int r = 1; r <= Rows; ++r)
            grid.SetCells(2, r, QStringLiteral("%1-%2").arg(Tag).arg(r));
        EXPECT_TRUE(d.Save(File, true, !Explicit));
    };
    write(Saved, true);
    if (More > 0)
        write(Saved + More, false);
    return OwnRows(File);
}

// A controller on 127.0.0.1, once the program's remote control has started.
struct TOwnController {
    TTcpTestClient C;
    bool Connect(TKQProgram& P)
    {
        return QTest::qWaitFor([&] { return !P.Remote->Starting(); }, 30000) &&
               C.Connect(uint16_t(P.Remote->LANServer()->Port()));
    }
    QByteArray Ask(const QByteArray& M)
    {
        EXPECT_TRUE(C.Send(M + "\r\n"));
        return C.Line(20000);
    }
};

}  // namespace

// Case 1: "Oil 2.6kV" with two rows saved, "Oil 2.5kV" with two saved and
// one more (the shared snapshot holds Oil 2.5kV's two). "Oil 2.6kV" opened
// by its typed name, the recent list and a controller's LOAD: no restore
// question, and every file keeps its rows. "Oil 2.5kV" then gets its own
// snapshot back on "No" (the sound road).
// Case 2: "Gas 1.5kV" with three rows, "Gas 1.6kV" with two saved and one
// more; a controller's LOAD of "Gas 1.5kV", one row; F6 Load "Gas 1.6kV":
// no "not saved?" for Gas 1.5kV, which keeps its four rows, and Gas 1.6kV's
// own snapshot is still there for it.
TEST(DocumentOwnership, SharedSnapshotOfNamesSavedBeforeIsPutOverNeither)
{
    TDocRoadFixture f;
    f.NotSaved = mrNo;
    const auto base = f.Dialogs.Responder;
    f.Dialogs.Responder = [base](const TDialogRequest& r) {
        if (r.Text.contains(SOwnRestore))
            return TDialogAnswer{int(mrNo), QString()};
        return base(r);
    };
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TOwnController c;
        ASSERT_TRUE(c.Connect(p));
        auto ask = [&](const QByteArray& M) { return c.Ask(M); };
        TFStringGrid& grid = *w.KQ6350ManualFrame1->ML->sgMeasData;
        auto shown = [&] {
            TTableRows rows;
            for (const QStringList& r : GridDataRows(grid))
                rows.push_back(r.mid(0, 4));
            return rows;
        };
        RoadChooseCell(w, false, 1);
        RoadRecord(w, false, QStringLiteral("P"), 1, 4, 4);
        const QString proto = DataPath + QStringLiteral("Proto.xml");
        f.SaveName = proto;
        FileManager(w, &TKQ6350FileManager::bnSaveAs);
        ASSERT_EQ(ActiveDocument->FileName(), proto);

        const QString a = DataPath + QStringLiteral("Oil 2.6kV"), b = DataPath + QStringLiteral("Oil 2.5kV");
        const TTableRows aRows = EarlierDocument(proto, a, QStringLiteral("A"), 2, 0);
        const TTableRows bRows = EarlierDocument(proto, b, QStringLiteral("B"), 2, 1);
        ASSERT_EQ(aRows.size(), 2u);
        ASSERT_EQ(bRows.size(), 3u);
        const QString shared = DataPath + QStringLiteral("Oil 2/Oil 2.save");
        ASSERT_TRUE(QFileInfo::exists(shared));
        enum class TRoad { Typed, Recent, Controller };
        for (TRoad road : {TRoad::Typed, TRoad::Recent, TRoad::Controller}) {
            SCOPED_TRACE(road == TRoad::Typed ? "typed" : road == TRoad::Recent ? "recent list" : "controller");
            // Another document first.
            f.OpenName = proto;
            FileManager(w, &TKQ6350FileManager::bnLoad);
            ASSERT_EQ(ActiveDocument->FileName(), proto);
            const int asked = f.Count(SOwnRestore), notSaved = f.Questions();
            switch (road) {
            case TRoad::Typed:
                f.OpenName = a;
                FileManager(w, &TKQ6350FileManager::bnLoad);
                break;
            case TRoad::Recent:  // the second entry, after Proto.xml
                FileManager(w, &TKQ6350FileManager::bnHis2);
                break;
            case TRoad::Controller:
                EXPECT_EQ(ask("REN '" + TKQ6350Remote::DefaultPassword + "';ISR?"), "4");
                EXPECT_EQ(ask("LOAD '" + a.toLatin1() + "';DDR?"), "0");
                EXPECT_EQ(ask("GTL;ISR?"), "0");
                ProcessEvents();
                break;
            }
            EXPECT_EQ(ActiveDocument->FileName(), a);
            EXPECT_EQ(f.Count(SOwnRestore), asked) << "another document's snapshot asks nothing";
            EXPECT_EQ(f.Questions(), notSaved);
            EXPECT_EQ(shown(), aRows);
            EXPECT_EQ(OwnRows(a), aRows);
            EXPECT_EQ(OwnRows(b), bRows);
            EXPECT_TRUE(QFileInfo::exists(shared));
        }
        // Oil 2.5kV's own snapshot: asked, and "No" puts its two rows back.
        const int asked = f.Count(SOwnRestore);
        f.OpenName = b;
        FileManager(w, &TKQ6350FileManager::bnLoad);
        EXPECT_EQ(f.Count(SOwnRestore), asked + 1);
        EXPECT_EQ(ActiveDocument->FileName(), b);
        EXPECT_EQ(OwnRows(b), TTableRows(bRows.begin(), bRows.begin() + 2));
        EXPECT_EQ(shown(), OwnRows(b));
        EXPECT_EQ(OwnRows(a), aRows);

        // Case 2.
        const QString c5 = DataPath + QStringLiteral("Gas 1.5kV"), d6 = DataPath + QStringLiteral("Gas 1.6kV");
        TTableRows cRows = EarlierDocument(proto, c5, QStringLiteral("C"), 3, 0);
        const TTableRows dRows = EarlierDocument(proto, d6, QStringLiteral("D"), 2, 1);
        ASSERT_TRUE(QFileInfo::exists(DataPath + QStringLiteral("Gas 1/Gas 1.save")));
        EXPECT_EQ(ask("REN '" + TKQ6350Remote::DefaultPassword + "';ISR?"), "4");
        EXPECT_EQ(ask("LOAD '" + c5.toLatin1() + "';DDR?"), "0");
        EXPECT_EQ(ask("GTL;ISR?"), "0");
        ProcessEvents();
        ASSERT_EQ(ActiveDocument->FileName(), c5);
        RoadChooseCell(w, false, 1);
        for (const QStringList& r : RoadRecord(w, false, QStringLiteral("E"), 1, 1, 4))
            cRows.push_back(r);
        EXPECT_EQ(OwnRows(c5), cRows);
        const int notSaved = f.Questions();
        f.OpenName = d6;
        FileManager(w, &TKQ6350FileManager::bnLoad);
        EXPECT_EQ(f.Questions(), notSaved) << "Gas 1.6kV's snapshot is no unsaved state of Gas 1.5kV";
        EXPECT_EQ(OwnRows(c5), cRows);
        // Gas 1.5kV's explicit save left Gas 1.6kV's snapshot alone: "No"
        // puts Gas 1.6kV's own explicit save back.
        EXPECT_EQ(ActiveDocument->FileName(), d6);
        EXPECT_EQ(OwnRows(d6), TTableRows(dRows.begin(), dRows.begin() + 2));
        EXPECT_EQ(shown(), OwnRows(d6));
    });
}

// "Record" on the C tan delta page and a controller's REC with no cell
// chosen write no row: the button says why, REC answers with DDR 2. Once a
// cell is chosen both record rows of that cell.
TEST(DocumentOwnership, RecordWithNoCellWritesNoRow)
{
    TDocRoadFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        ASSERT_EQ(p.Data->ActCellToMeasure(), -1);
        TOwnController c;
        ASSERT_TRUE(c.Connect(p));
        auto ask = [&](const QByteArray& M) { return c.Ask(M); };
        TFStringGrid& grid = *w.KQ6350ManualFrame1->ML->sgMeasData;
        ShowPage(w, mpManual);
        for (bool cell : {false, true}) {
            SCOPED_TRACE(cell ? "cell 1" : "no cell");
            if (cell) {
                RoadChooseCell(w, false, 1);
                // The unit's values have come (REC of a row without them is DDR 1).
                ASSERT_TRUE(QTest::qWaitFor([] { return KQGlobal->ResultsFresh(); }, 30000));
            }
            const size_t rows = GridDataRows(grid).size();
            const int told = f.Count(SDocNoCell);
            QTest::mouseClick(w.KQ6350ManualFrame1->bnRecData, Qt::LeftButton);
            ProcessEvents();
            EXPECT_EQ(f.Count(SDocNoCell), told + (cell ? 0 : 1));
            EXPECT_EQ(ask("REN '" + TKQ6350Remote::DefaultPassword + "';ISR?"), "4");
            EXPECT_EQ(ask("REC;DDR?"), cell ? "0" : "2");
            EXPECT_EQ(ask("GTL;ISR?"), "0");
            ProcessEvents();
            const TTableRows now = GridDataRows(grid);
            ASSERT_EQ(now.size(), rows + (cell ? 2 : 0));
            for (const QStringList& r : now)
                EXPECT_EQ(r[3], QStringLiteral("#1:SN-101"));
            EXPECT_EQ(OwnRows(ActiveDocument->FileName()).size(), now.size());
        }
    });
}
