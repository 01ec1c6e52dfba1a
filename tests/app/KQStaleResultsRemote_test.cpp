// ctest-labels: threads
// A controller over TCP on 127.0.0.1 drives the whole program ("/SIM",
// in-process, offscreen, on the manual clock) while the simulated unit's
// blocks stop: REC writes "--" for the unit's values and says so in DDR, the
// value queries answer "--" (also as SI numbers); blocks again, and REC
// records numbers with DDR 0. The measuring held for 15 s while the blocks
// come (as a dialog holds it): REC the same; held for less, or the hold over,
// numbers.
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQProgramStart.h"
#include "engine/KQ63xxGlobals.h"
#include "platform/Clock.h"
#include "remote/KQ6350Remote.h"
#include "remote/LANServer.h"
#include "tests/app/KQDocumentRoadSupport.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/remote/TcpClient488.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

// The C tan delta page's last row: U rms, Frequency, DF, Cx (trimmed).
QStringList StaleRemoteRow(const TFStringGrid& G)
{
    QStringList cells;
    for (int c = 4; c <= 7; ++c)
        cells << G.Cells(c, G.RowCount() - 1).trimmed();
    return cells;
}

// Every value of the last row is a number.
bool StaleRemoteNumbers(const TFStringGrid& G)
{
    for (const QString& v : StaleRemoteRow(G))
        if (v.isEmpty() || !v.at(0).isDigit())
            return false;
    return true;
}

// One message of the controller and its reply line.
QByteArray StaleAsk(TTcpTestClient& C, const QByteArray& M)
{
    EXPECT_TRUE(C.Send(M + "\r\n"));
    return C.Line(20000);
}

// The road of both tests up to live values: the controller connected, cell
// 1, 500 V on, 20 blocks, remote state.
void StaleRemoteLive(TKQProgram& P, TManualClock& Clock, TTcpTestClient& C)
{
    TKQ6350MainForm& w = *P.MainForm;
    TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
    P.Global->SetSimTimerEnabled(false);
    ASSERT_NE(P.Remote, nullptr);
    ASSERT_TRUE(C.Connect(uint16_t(P.Remote->LANServer()->Port())));
    RoadChooseCell(w, false, 1);
    TypeText(page.edRefVoltage, QStringLiteral("500"));
    QTest::mouseClick(w.bnF[0], Qt::LeftButton);
    ProcessEvents();
    ASSERT_TRUE(page.IsHVOn());
    SimulatedBlocks(*P.Global, Clock, 20);
    EXPECT_EQ(StaleAsk(C, "REN '" + TKQ6350Remote::DefaultPassword + "';ISR?"), "4");
}

}  // namespace

TEST(KQStaleResultsRemote, RecAndValuesWithoutTheUnitsBlocks)
{
    TManualClock clock(100000);
    TDocRoadFixture f;
    f.S.Clock = &clock;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQGlobal& g = *p.Global;
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        TFStringGrid& grid = *page.ML->sgMeasData;
        const auto blocks = [&](int N) { SimulatedBlocks(g, clock, N); };
        TTcpTestClient c;
        const auto ask = [&](const QByteArray& M) { return StaleAsk(c, M); };
        StaleRemoteLive(p, clock, c);
        if (testing::Test::HasFatalFailure())
            return;

        // Live values.
        EXPECT_TRUE(ask("URMS?").startsWith("\"50")) << ask("URMS?").constData();
        EXPECT_EQ(ask("REC;DDR?"), "0");
        EXPECT_TRUE(StaleRemoteNumbers(grid)) << StaleRemoteRow(grid).join('|').toStdString();

        // The blocks stop for 4 s with the voltage on.
        clock.Advance(4000);
        const QByteArray urms = ask("URMS?");
        EXPECT_TRUE(urms.contains("--") && !urms.contains("50")) << urms.constData();
        const QByteArray si = ask("SIVAL YES;CAPX?;SIVAL NO");
        EXPECT_TRUE(si.contains("--")) << si.constData();
        const int rows = GridDataRows(grid).size();
        EXPECT_EQ(ask("REC;DDR?"), "1") << "the state forbids a row of measured values";
        EXPECT_EQ(int(GridDataRows(grid).size()), rows + 1);
        EXPECT_EQ(StaleRemoteRow(grid), QStringList(4, QStringLiteral("--")))
            << StaleRemoteRow(grid).join('|').toStdString();
        EXPECT_TRUE(page.IsHVOn());

        // Blocks again: numbers and DDR 0.
        blocks(3);
        EXPECT_EQ(ask("REC;DDR?"), "0");
        EXPECT_TRUE(StaleRemoteNumbers(grid)) << StaleRemoteRow(grid).join('|').toStdString();
    });
}

TEST(KQStaleResultsRemote, RecWhileTheMeasuringIsHeld)
{
    TManualClock clock(100000);
    TDocRoadFixture f;
    f.S.Clock = &clock;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQGlobal& g = *p.Global;
        TFStringGrid& grid = *w.KQ6350ManualFrame1->ML->sgMeasData;
        const auto blocks = [&](int N) { SimulatedBlocks(g, clock, N); };
        TTcpTestClient c;
        const auto ask = [&](const QByteArray& M) { return StaleAsk(c, M); };
        const auto numbers = [&] { return StaleRemoteNumbers(grid); };
        StaleRemoteLive(p, clock, c);
        if (testing::Test::HasFatalFailure())
            return;

        // Held for 2.4 s: numbers.
        g.SetIsMeasuringStopped(true);
        blocks(8);
        EXPECT_EQ(ask("REC;DDR?"), "0");
        EXPECT_TRUE(numbers()) << StaleRemoteRow(grid).join('|').toStdString();
        g.SetIsMeasuringStopped(false);
        blocks(2);

        // Held for 15 s.
        g.SetIsMeasuringStopped(true);
        blocks(50);
        const int rows = GridDataRows(grid).size();
        EXPECT_EQ(ask("REC;DDR?"), "1") << "the state forbids a row of measured values";
        EXPECT_EQ(int(GridDataRows(grid).size()), rows + 1);
        EXPECT_EQ(StaleRemoteRow(grid), QStringList(4, QStringLiteral("--")))
            << StaleRemoteRow(grid).join('|').toStdString();

        // The hold over.
        g.SetIsMeasuringStopped(false);
        blocks(2);
        EXPECT_EQ(ask("REC;DDR?"), "0");
        EXPECT_TRUE(numbers()) << StaleRemoteRow(grid).join('|').toStdString();
    });
}
