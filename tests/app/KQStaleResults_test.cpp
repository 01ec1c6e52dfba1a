// The measuring unit stops sending its blocks (the simulated unit's step no
// longer runs, as when the unit's frames stop) on the whole program,
// in-process and offscreen, on the manual clock: the page's "Record" and a
// run's AC_ApplyVoltage and AC_Record (a block only every 4.3 s) write "--"
// for the unit's values, never the values of before under the new time, the
// run says why and goes on, and its GetMeasData of such a value breaks it
// with the reason; the value displays show "--" and the alarm line says that
// the unit sends no values. The measuring held (as a dialog holds it) longer
// than the bound while the blocks come: the same for "Record" and a run, the
// alarm line says the values are held; a shorter hold, the end of the hold and
// the service mode's own "Hold" record numbers. Blocks again, and a row of numbers
// is recorded as before; a run of range switches and a recording with the
// voltage off stay as they were. And the control box's link lost: the rows
// of both pages carry no temperature or humidity of before it.
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQSeqFunctions.h"
#include "app/core/KQSeqHost.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "core/KQMessages.h"
#include "engine/KQ63xxGlobals.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqParser.h"
#include "tests/app/KQDocumentRoadSupport.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/sequences/SeqRunSupport.h"
#include "tools/ctrlbox/CtrlBoxSim.h"
#include "views/KQMeasDataFrame.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

// The unit's quantities of a C tan delta row.
const QStringList StaleUnitTitles = {QStringLiteral("U rms"), QStringLiteral("Frequency"),
                                     QString::fromUtf8("DF (tan \u03b4)"), QStringLiteral("Cx"),
                                     QStringLiteral("Electrical Stress"), QStringLiteral("Permittivity")};

int StaleColumn(const TFStringGrid& G, const QString& Title)
{
    for (int c = 0; c < G.ColCount(); ++c)
        if (G.Cells(c, 0) == Title)
            return c;
    return -1;
}

// Cells of the grid's last row under the titles (trimmed; "absent" for a
// title the grid lacks).
QStringList StaleRowCells(const TFStringGrid& G, const QStringList& Titles)
{
    QStringList cells;
    for (const QString& t : Titles) {
        const int c = StaleColumn(G, t);
        cells << (c < 0 ? QStringLiteral("absent") : G.Cells(c, G.RowCount() - 1).trimmed());
    }
    return cells;
}

bool StaleAll(const QStringList& Cells, const std::function<bool(const QString&)>& Is)
{
    for (const QString& c : Cells)
        if (!Is(c))
            return false;
    return !Cells.isEmpty();
}

bool StaleDashes(const QString& C) { return C == QStringLiteral("--"); }

// A measured number with its unit ("500.0 V", "0.001000").
bool StaleNumber(const QString& C)
{
    const int d = C.startsWith(QLatin1Char('-')) ? 1 : 0;
    return C.size() > d && C.at(d).isDigit();
}

// The captions of the page's value displays that show a quantity of the
// unit's results.
QStringList StaleUnitDisplays(TKQMeasDataFrame& F)
{
    QStringList shown;
    const TMeasValList& list = *KQGlobal->MeasValList;
    for (int d = 1; d <= F.VisibleDispCount; ++d) {
        const int idx = F.bnSelectDisp[d]->State();
        const TMeasItem* item = idx >= 0 && idx < list.Count() ? list.Item(idx) : nullptr;
        if (d == 1 || (item && TKQGlobal::IsUnitResult(item->Idx) && F.stDisp[d]->isVisible()))
            shown << F.stDisp[d]->Caption().trimmed();
    }
    return shown;
}

// The alarm line shows Text (empty: no alarm shows).
bool StaleAlarmLine(TKQ6350MainForm& W, const QString& Text)
{
    return Text.isEmpty() ? W.esAlarms->isHidden() : !W.esAlarms->isHidden() && W.esAlarms->Caption() == Text;
}

// A 100 pF object with tan delta 0.001 on the simulated unit, the manual
// clock, cells of the first liquid heating.
struct TStaleFixture : TDocRoadFixture {
    TManualClock Clock{100000};
    TStaleFixture()
    {
        S.Clock = &Clock;
        TIniFile ini(SettingsFile());
        ini.WriteFloat(QStringLiteral("Globals"), QStringLiteral("SimCapacitance"), 100e-12);
        ini.WriteFloat(QStringLiteral("Globals"), QStringLiteral("SimPhi"), 0.001);
        EXPECT_TRUE(ini.UpdateFile());
    }
};

// "Record" on the C tan delta page: one row more; its cells of the unit's
// quantities.
QStringList StaleRecord(TKQ6350ManualFrame& Page)
{
    TFStringGrid& grid = *Page.ML->sgMeasData;
    const int rows = GridDataRows(grid).size();
    QTest::mouseClick(Page.bnRecData, Qt::LeftButton);
    ProcessEvents();
    EXPECT_EQ(int(GridDataRows(grid).size()), rows + 1) << "one row recorded";
    return StaleRowCells(grid, StaleUnitTitles);
}

// The test runs the simulated unit's blocks itself: cell 1 of the first
// liquid heating chosen, Volts typed, F1, 20 blocks.
void StaleVoltageOn(TKQProgram& P, TManualClock& Clock, const QString& Volts)
{
    TKQ6350MainForm& w = *P.MainForm;
    TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
    P.Global->SetSimTimerEnabled(false);
    RoadChooseCell(w, false, 1);
    ASSERT_EQ(P.Data->ActCellToMeasure(), 1);
    TypeText(page.edRefVoltage, Volts);
    QTest::mouseClick(w.bnF[0], Qt::LeftButton);
    ProcessEvents();
    ASSERT_TRUE(page.IsHVOn());
    SimulatedBlocks(*P.Global, Clock, 20);
}

// Liquid 1's run that reads Read into v and reports it ("v = ..."): it ends
// at that call with Why, goes no further and adds no line to the report.
void StaleRunEndsAtItsRead(TStaleFixture& F, const QByteArray& Read, const QString& Why)
{
    SCOPED_TRACE(Read.constData());
    TLiquidOneRun started("VAR\r\n  a, v: DOUBLE;\r\nBEGIN\r\n  v := " + Read +
                          ";\r\n  ReportAdd('v = ' + AddDouble(v, 0, 3));\r\n  a := 1;\r\nEND.\r\n");
    ASSERT_EQ(started.Error, QByteArray());
    for (int n = 0; started.Run.IsRunning() && n < 2000; ++n) {
        F.Clock.Advance(TSeqInterpreter::RunInterval);
        started.Run.Poll();
        QApplication::processEvents();
    }
    EXPECT_EQ(started.Run.State(), ssBroken);
    EXPECT_TRUE(started.Messages.contains(Why)) << started.Messages.join('|').left(2000).toStdString();
    EXPECT_EQ(SeqGlobal(started.Parser, started.Run, "A"), "0") << "the run went on after its read";
    EXPECT_FALSE(ActiveDocument && ActiveDocument->XML().contains(QStringLiteral("v = ")));
}

}  // namespace

TEST(KQStaleResults, RecordAndDisplaysWithoutTheUnitsBlocks)
{
    TStaleFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQGlobal& g = *p.Global;
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        TFStringGrid& grid = *page.ML->sgMeasData;
        const auto blocks = [&](int N) { SimulatedBlocks(g, f.Clock, N); };
        const auto record = [&](uint32_t After = 1000) {
            f.Clock.Advance(After);
            return StaleRecord(page);
        };
        ASSERT_NO_FATAL_FAILURE(StaleVoltageOn(p, f.Clock, QStringLiteral("500")));
        ASSERT_TRUE(g.ACVoltageStabilized());

        // Live values: a row of numbers.
        const QStringList live = record();
        EXPECT_TRUE(StaleAll(live, StaleNumber)) << live.join('|').toStdString();
        EXPECT_TRUE(StaleAll(StaleUnitDisplays(*page.KQMeasDataFrame1), StaleNumber))
            << StaleUnitDisplays(*page.KQMeasDataFrame1).join('|').toStdString();
        EXPECT_TRUE(StaleAlarmLine(w, QString())) << w.esAlarms->Caption().toStdString();

        // The blocks stop for 4 s and for 11 s with the voltage on.
        for (const uint32_t gap : {4000u, 7000u}) {
            f.Clock.Advance(gap);
            // Each window is told by a message of its own.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return StaleAlarmLine(w, TKQGlobal::NoResultsText()) &&
                           StaleAll(StaleUnitDisplays(*page.KQMeasDataFrame1), StaleDashes);
                },
                20000))
                << gap << ": " << w.esAlarms->Caption().toStdString() << " / "
                << StaleUnitDisplays(*page.KQMeasDataFrame1).join('|').toStdString();
            const QStringList stale = record();
            EXPECT_TRUE(StaleAll(stale, StaleDashes)) << gap << ": " << stale.join('|').toStdString();
            EXPECT_NE(grid.Cells(0, grid.RowCount() - 1), QString()) << "the recording's time";
            ASSERT_TRUE(page.IsHVOn());
        }
        EXPECT_TRUE(ActiveDocument && ActiveDocument->XML().contains(grid.Cells(0, grid.RowCount() - 1)))
            << "the row is in the document";

        // Blocks again: the alarm goes, numbers are recorded.
        blocks(3);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return StaleAlarmLine(w, QString()) && StaleAll(StaleUnitDisplays(*page.KQMeasDataFrame1), StaleNumber);
            },
            20000))
            << w.esAlarms->Caption().toStdString() << " / "
            << StaleUnitDisplays(*page.KQMeasDataFrame1).join('|').toStdString();
        const QStringList again = record();
        EXPECT_TRUE(StaleAll(again, StaleNumber)) << again.join('|').toStdString();

        // A run of range switches holds the copied set while the blocks
        // come: the values stay the unit's (" ... " while it switches, as
        // before), never "--"; right after it, numbers.
        T63xxDeviceAbstract* dev = MeasDevice;
        ASSERT_NE(dev, nullptr);
        for (int i = 0; i < 6; ++i) {
            dev->SetIsRanging(true);
            blocks(2);
            EXPECT_FALSE(StaleAlarmLine(w, TKQGlobal::NoResultsText())) << "switch " << i;
        }
        dev->SetIsRanging(true);
        const QStringList switching = record(0);
        for (const QString& c : switching)
            EXPECT_NE(c, QStringLiteral("--")) << switching.join('|').toStdString();
        blocks(2);
        const QStringList switched = record();
        EXPECT_TRUE(StaleAll(switched, StaleNumber)) << switched.join('|').toStdString();

        // The voltage off, the blocks coming: recorded as before.
        QTest::mouseClick(w.bnF[0], Qt::LeftButton);
        ProcessEvents();
        ASSERT_FALSE(page.IsHVOn());
        blocks(3);
        // (The values read as before: no signal without a voltage.)
        EXPECT_TRUE(g.ResultsFresh());
        record();
        EXPECT_TRUE(StaleAlarmLine(w, QString())) << w.esAlarms->Caption().toStdString();
    }, {QStringLiteral("/SIM"), QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL")});
}

// The measuring held while the blocks come (as the list's note dialog and the
// log page's save hold it): for less than the bound, "Record" gives numbers
// as before; for 15 s, "--" and the alarm line says the values are held, not
// the values of 15 s before under the new time; the hold over, numbers again.
// The service mode's "Hold", set on purpose, keeps what it holds.
TEST(KQStaleResults, HeldMeasuringRecordsNoValuesOfBefore)
{
    TStaleFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQGlobal& g = *p.Global;
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        TFStringGrid& grid = *page.ML->sgMeasData;
        const auto blocks = [&](int N) { SimulatedBlocks(g, f.Clock, N); };
        const auto record = [&] { return StaleRecord(page); };
        const auto alarm = [&](const QString& Text) {
            return QTest::qWaitFor([&] { return StaleAlarmLine(w, Text); }, 20000);
        };
        ASSERT_NO_FATAL_FAILURE(StaleVoltageOn(p, f.Clock, QStringLiteral("500")));

        // Held for 2.4 s: numbers, no alarm.
        g.SetIsMeasuringStopped(true);
        blocks(8);
        EXPECT_TRUE(g.ResultsFresh());
        const QStringList brief = record();
        EXPECT_TRUE(StaleAll(brief, StaleNumber)) << brief.join('|').toStdString();
        EXPECT_TRUE(alarm(QString())) << w.esAlarms->Caption().toStdString();
        g.SetIsMeasuringStopped(false);
        blocks(2);

        // Held for 15 s while the blocks come.
        g.SetIsMeasuringStopped(true);
        blocks(50);
        EXPECT_TRUE(alarm(TKQGlobal::HeldResultsText())) << w.esAlarms->Caption().toStdString();
        const QStringList held = record();
        EXPECT_TRUE(StaleAll(held, StaleDashes)) << held.join('|').toStdString();
        EXPECT_NE(grid.Cells(0, grid.RowCount() - 1), QString()) << "the recording's time";

        // The hold over: numbers, the alarm gone.
        g.SetIsMeasuringStopped(false);
        blocks(2);
        EXPECT_TRUE(alarm(QString())) << w.esAlarms->Caption().toStdString();
        const QStringList after = record();
        EXPECT_TRUE(StaleAll(after, StaleNumber)) << after.join('|').toStdString();

        // The operator's own hold keeps what it holds.
        g.SetOperatorHold(true);
        blocks(50);
        EXPECT_TRUE(g.ResultsFresh());
        const QStringList kept = record();
        EXPECT_TRUE(StaleAll(kept, StaleNumber)) << kept.join('|').toStdString();
        // Its release ends it: a dialog's hold of 15 s then is not fresh.
        g.SetIsMeasuringStopped(false);
        g.SetIsMeasuringStopped(true);
        blocks(50);
        EXPECT_FALSE(g.ResultsFresh());
        g.SetIsMeasuringStopped(false);
        blocks(2);
        EXPECT_TRUE(g.ResultsFresh());
    }, {QStringLiteral("/SIM"), QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL")});
}

// A run's AC_Record while the measuring is held (the blocks coming) records
// "--" and says the values are held; its GetMeasData then breaks it there.
TEST(KQStaleResults, RunRecordsNoHeldValues)
{
    TStaleFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQGlobal& g = *p.Global;
        TFStringGrid& grid = *w.KQ6350ManualFrame1->ML->sgMeasData;
        g.SetSimTimerEnabled(false);
        TLiquidOneLinks links;
        const QByteArray source = "VAR\r\n  a, b: DOUBLE;\r\nBEGIN\r\n"
                                  "  AC_ApplyVoltage(500.0, 50.0, 'LIVE');\r\n"
                                  "  AC_Record('HELD', 5);\r\n  b := GetMeasData(id_DF);\r\n"
                                  "  ReportAdd('tan d = ' + AddDouble(b, 0, 6));\r\n  a := 1;\r\n"
                                  "  AC_HVOff;\r\nEND.\r\n";
        TLiquidOneRun started(source);
        ASSERT_EQ(started.Error, QByteArray());
        TSeqInterpreter& run = started.Run;
        const auto step = [&] {
            f.Clock.Advance(TSeqInterpreter::RunInterval);
            run.Poll();
            QApplication::processEvents();
        };
        const auto sample = [&] { return grid.Cells(2, grid.RowCount() - 1); };
        int n = 0;
        while (run.IsRunning() && sample() != QStringLiteral("LIVE") && n++ < 8000) {
            step();
            if (n % 4 == 0 && sample() != QStringLiteral("LIVE"))
                SimulatedBlocks(g, f.Clock, 1);
        }
        ASSERT_EQ(sample(), QStringLiteral("LIVE"));
        EXPECT_TRUE(StaleAll(StaleRowCells(grid, StaleUnitTitles), StaleNumber))
            << StaleRowCells(grid, StaleUnitTitles).join('|').toStdString();
        const int before = started.Messages.size();
        // Held from here on (as the note dialog holds it); the blocks come.
        g.SetIsMeasuringStopped(true);
        while (run.IsRunning() && n++ < 16000) {
            step();
            if (n % 4 == 0)
                SimulatedBlocks(g, f.Clock, 1);
        }
        const QStringList said = started.Messages.mid(before);
        EXPECT_EQ(run.State(), ssBroken) << said.join('|').left(2000).toStdString();
        EXPECT_EQ(sample(), QStringLiteral("HELD"));
        EXPECT_TRUE(StaleAll(StaleRowCells(grid, StaleUnitTitles), StaleDashes))
            << StaleRowCells(grid, StaleUnitTitles).join('|').toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("AC:Record: ") + TKQGlobal::HeldResultsText() +
                                  QStringLiteral(" The row holds \"--\".")))
            << said.join('|').left(2000).toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("GetMeasData: id_DF was not measured (\"--\" in its row)")))
            << said.join('|').left(2000).toStdString();
        EXPECT_EQ(SeqGlobal(started.Parser, run, "A"), "0") << "the run went on after GetMeasData";
        EXPECT_FALSE(ActiveDocument && ActiveDocument->XML().contains(QStringLiteral("tan d = ")));
        g.SetIsMeasuringStopped(false);
    }, {QStringLiteral("/SIM"), QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL")});
}

// A run's AC_ApplyVoltage and AC_Record reach their recording while the
// unit's blocks have stopped: "--" rows, the run says why and goes on; its
// GetMeasData of the value then breaks it there with the reason, and the
// report gets no line of a made-up value.
TEST(KQStaleResults, RunRecordsNoValuesOfBefore)
{
    TStaleFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQGlobal& g = *p.Global;
        TFStringGrid& grid = *w.KQ6350ManualFrame1->ML->sgMeasData;
        g.SetSimTimerEnabled(false);
        TLiquidOneLinks links;
        const QByteArray source = "VAR\r\n  a, b, live: DOUBLE;\r\nBEGIN\r\n"
                                  "  AC_ApplyVoltage(500.0, 50.0, 'LIVE');\r\n  live := GetMeasData(id_URMS);\r\n"
                                  "  AC_ApplyVoltage(500.0, 50.0, 'SA');\r\n"
                                  "  AC_Record('SB', 5);\r\n  b := GetMeasData(id_DF);\r\n"
                                  "  ReportAdd('tan d = ' + AddDouble(b, 0, 6));\r\n  a := 1;\r\n"
                                  "  AC_HVOff;\r\nEND.\r\n";
        TLiquidOneRun started(source);
        ASSERT_EQ(started.Error, QByteArray());
        TSeqInterpreter& run = started.Run;
        const QStringList& messages = started.Messages;
        const auto step = [&] {
            f.Clock.Advance(TSeqInterpreter::RunInterval);
            run.Poll();
            QApplication::processEvents();
        };
        const auto block = [&] {
            f.Clock.Advance(300);
            g.SimTimerTimer();
            ProcessEvents(2);
        };
        const auto sample = [&] { return grid.Cells(2, grid.RowCount() - 1); };
        // The first recording with the blocks coming: numbers.
        int n = 0;
        while (run.IsRunning() && sample() != QStringLiteral("LIVE") && n++ < 8000) {
            step();
            if (n % 4 == 0 && sample() != QStringLiteral("LIVE"))
                block();
        }
        ASSERT_TRUE(run.IsRunning());
        ASSERT_EQ(sample(), QStringLiteral("LIVE"));
        EXPECT_TRUE(StaleAll(StaleRowCells(grid, StaleUnitTitles), StaleNumber))
            << StaleRowCells(grid, StaleUnitTitles).join('|').toStdString();
        const int before = messages.size();
        // Then a block comes only every 4.3 s: the run never looks at
        // results of less than 4 s; AC_ApplyVoltage and AC_Record record.
        while (run.IsRunning() && n++ < 16000) {
            g.SimTimerTimer();
            f.Clock.Advance(TKQGlobal::FreshResultsMs + 1000);
            for (int i = 0; i < 4 && run.IsRunning(); ++i)
                step();
        }
        EXPECT_EQ(run.State(), ssBroken) << messages.mid(before).join('|').left(2000).toStdString();
        const TTableRows rows = GridDataRows(grid);
        ASSERT_GE(rows.size(), 3u);
        for (size_t r = rows.size() - 2; r < rows.size(); ++r) {
            const int c = StaleColumn(grid, QStringLiteral("U rms"));
            EXPECT_EQ(rows[r].value(c).trimmed(), QStringLiteral("--")) << rows[r].join('|').toStdString();
        }
        EXPECT_EQ(rows[rows.size() - 2].value(2), QStringLiteral("SA"));
        EXPECT_EQ(rows.back().value(2), QStringLiteral("SB"));
        const QStringList said = messages.mid(before);
        EXPECT_TRUE(said.contains(QStringLiteral("AC:ApplyVoltage: 6350 sends no values. The row holds \"--\".")))
            << said.join('|').left(2000).toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("AC:Record: 6350 sends no values. The row holds \"--\".")))
            << said.join('|').left(2000).toStdString();
        EXPECT_NEAR(std::stod(SeqGlobal(started.Parser, run, "LIVE")), 500, 5);
        // The run ended at GetMeasData, saying why; nothing after it ran.
        EXPECT_TRUE(said.contains(QStringLiteral("GetMeasData: id_DF was not measured (\"--\" in its row)")))
            << said.join('|').left(2000).toStdString();
        EXPECT_EQ(SeqGlobal(started.Parser, run, "A"), "0") << "the run went on after GetMeasData";
        EXPECT_FALSE(ActiveDocument && ActiveDocument->XML().contains(QStringLiteral("tan d = ")))
            << "a report line of a value not measured";
    }, {QStringLiteral("/SIM"), QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL")});
}

// The control box on its simulator: its link lost after the temperatures
// were read, a row of either page carries none of them as current.
TEST(KQStaleResults, BoxLinkLostLeavesNoTemperatureOfBefore)
{
    TCtrlBoxSim box;
    box.SetGreeting("LAN2IO");
    for (int ch = 1; ch <= 4; ++ch)
        box.SetChannelTemperature(ch, 23.4);
    box.SetAmbient(21.5, 45.0);
    ASSERT_TRUE(box.Start());
    TStaleFixture f;
    f.SeedBoxAddress(box.Port());
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        TKQ6350MegaOhmFrame& dc = *w.KQ6350MegaOhmFrame1;
        TFStringGrid& grid = *page.ML->sgMeasData;
        TFStringGrid& dcGrid = *dc.ML->sgMeasData;
        RoadChooseCell(w, false, 1);
        const QStringList boxTitles = {QStringLiteral("Insulation Temperature"), QStringLiteral("Ambient Temperature"),
                                       QStringLiteral("Relative Humidity")};
        const auto recordBoth = [&] {
            ShowPage(w, mpManual);
            QTest::mouseClick(page.bnRecData, Qt::LeftButton);
            ProcessEvents();
            ShowPage(w, mpMegaOhm);
            dc.AddMeasurement(dc.ML->sgMeasData, false, QString(), -1);
            ProcessEvents();
            return StaleRowCells(grid, boxTitles) + StaleRowCells(dcGrid, boxTitles);
        };
        // The box's values read.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                f.Clock.Advance(250);
                return std::abs(data.ActTemperature(htLiquid1) - 23.4) < 0.05 && data.AmbientTemperature() == 21.5;
            },
            60000))
            << data.ActTemperature(htLiquid1) << " " << data.AmbientTemperature() << " " << data.KQ6351Device1->IsOpen();
        const QStringList read = recordBoth();
        EXPECT_TRUE(StaleAll(read, StaleNumber)) << read.join('|').toStdString();
        EXPECT_TRUE(read.first().startsWith(QStringLiteral("23.4"))) << read.join('|').toStdString();

        // The link lost: the box no longer listens and its connection drops.
        const uint64_t lost = data.KQ6351Device1->LostCount();
        box.SetListening(false);
        box.DropConnections();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                f.Clock.Advance(250);
                return data.KQ6351Device1->LostCount() != lost;
            },
            60000));
        const QStringList gone = recordBoth();
        EXPECT_TRUE(StaleAll(gone, StaleDashes)) << gone.join('|').toStdString();

        // A run's reading of a box value then ends it there, saying why.
        TLiquidOneLinks links;
        struct Case {
            QByteArray Read;
            QString Why;
        };
        const Case cases[] = {
            {"GetMeasData(id_TEMP)", QStringLiteral("GetMeasData: the control box's link is lost, no ambient "
                                                    "temperature was measured")},
            {"GetMeasData(id_HUM)", QStringLiteral("GetMeasData: the control box's link is lost, no humidity was "
                                                   "measured")},
            {"Heat_Temp", QStringLiteral("Heat_Temp: the control box's link is lost, no temperature was measured")},
        };
        for (const Case& c : cases)
            StaleRunEndsAtItsRead(f, c.Read, c.Why);
    }, {QStringLiteral("/SIM6350"), QStringLiteral("/SIMMETREL")});
}

// A freshly started program: a run that reads a value of its heating's
// recordings before the heating ever recorded ends at that call with the
// reason, for each value; the report gets no line of a made-up 0.
TEST(KQStaleResults, ARunReadsNoValueBeforeItsHeatingRecorded)
{
    TStaleFixture f;
    RunProgram(f, [&](TKQProgram&) {
        TLiquidOneLinks links;
        for (const char* id : {"id_URMS", "id_DF"})
            StaleRunEndsAtItsRead(f, "GetMeasData(" + QByteArray(id) + ")",
                                  QStringLiteral("GetMeasData: %1 was not measured (Liquid Heating 4861#1 has "
                                                 "recorded no row yet)")
                                      .arg(QLatin1String(id)));
    }, {QStringLiteral("/SIM"), QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL")});
}

// The expert's service hold ends with the service pages, whichever road
// leaves them (F3 by its key F7, Alt+2, the page message, a run's page): set
// with F5 at 500 V, the pages left by Alt+2, the voltage set to 2000 V and
// Record 15 s later: the row holds values measured after the change, never
// the held ones stamped now.
TEST(KQStaleResults, ServiceHoldEndsWithTheServicePages)
{
    TStaleFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQGlobal& g = *p.Global;
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        TFStringGrid& grid = *page.ML->sgMeasData;
        const auto blocks = [&](int N) { SimulatedBlocks(g, f.Clock, N); };
        ASSERT_NO_FATAL_FAILURE(StaleVoltageOn(p, f.Clock, QStringLiteral("500")));
        const QStringList before = StaleRecord(page);
        ASSERT_TRUE(StaleAll(before, StaleNumber)) << before.join('|').toStdString();

        // The service pages (the code once, then the expert's keys) and their Hold.
        f.Dialogs.Responder = [documents = f.Dialogs.Responder, serial = g.Settings.SerialNr](const TDialogRequest& r) {
            return r.Kind == TDialogKind::Password ? TDialogAnswer{int(mrOk), serial} : documents(r);
        };
        ShowPage(w, mpSetup);
        QTest::keyClick(&w, Qt::Key_F7);
        ASSERT_TRUE(g.InService);
        const auto holdInService = [&] {
            QTest::keyClick(&w, Qt::Key_7, Qt::AltModifier);
            ProcessEvents();
            ASSERT_TRUE(g.InService);
            ASSERT_EQ(w.bnF[4]->Caption(), QStringLiteral("Run"));
            QTest::mouseClick(w.bnF[4], Qt::LeftButton);
            ProcessEvents();
            ASSERT_TRUE(g.IsMeasuringStopped()) << "F5 holds";
        };
        struct Road {
            const char* Name;
            std::function<void()> Leave;
        };
        const Road roads[] = {
            {"F3 (the key F7)", [&] { QTest::keyClick(&w, Qt::Key_F7); }},
            {"Alt+1", [&] { QTest::keyClick(&w, Qt::Key_1, Qt::AltModifier); }},
            {"the page message", [&] { SendMessage(w.Handle(), wm_SelectMenu, 1, 0); }},
            {"a run's page", [&] { SeqAnalyzer().MainWindow().ShowManualPage(); }},
            {"Alt+2", [&] { QTest::keyClick(&w, Qt::Key_2, Qt::AltModifier); }},
        };
        for (const Road& r : roads) {
            SCOPED_TRACE(r.Name);
            holdInService();
            blocks(3);
            r.Leave();
            ProcessEvents();
            EXPECT_FALSE(g.InService);
            EXPECT_FALSE(w.pcMainPageControl->isTabVisible(mpCalibration));
            EXPECT_FALSE(g.IsMeasuringStopped()) << "the hold outlived the service pages";
        }
        ASSERT_EQ(w.ActivePage(), mpManual);

        // Left by Alt+2: 2000 V, 15 s, Record.
        TypeText(page.edRefVoltage, QStringLiteral("2000"));
        ProcessEvents();
        blocks(50);
        const QStringList after = StaleRecord(page);
        const int u = StaleColumn(grid, QStringLiteral("U rms"));
        const QString urms = grid.Cells(u, grid.RowCount() - 1).trimmed();
        if (StaleAll(after, StaleDashes)) {
            EXPECT_FALSE(w.esAlarms->isHidden()) << "a row of \"--\" without the reason";
        } else {
            EXPECT_TRUE(StaleAll(after, StaleNumber)) << after.join('|').toStdString();
            EXPECT_NE(after, before) << "the held values under the new time";
            EXPECT_GT(urms.section(QLatin1Char(' '), 0, 0).toDouble(), 1000) << urms.toStdString();
        }
    }, {QStringLiteral("/SIM"), QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL")});
}
