// ctest-labels: threads
// The internal calculation's permanent store with the Ethernet unit on its
// simulator (tools/ethunit on 127.0.0.1): declining it leaves the unit
// alone; OK twice writes the calibration file and uploads it to the unit.
#include "service/KQCalibration.h"

#include "controls/gui/MQRVTnt.h"
#include "core/Format.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "links/NetWorkTools.h"
#include "links/TETHDevice.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tools/ethunit/EthUnitSim.h"
#include "views/KQTimeArrows.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

void AddStoreRow(TFStringGrid* g, int A, int B, double Ref, double Test)
{
    // A grid with only its heading and a blank row 1 gets that row filled first. With row 1 taken,
    // RowCount 2 gives row 2 and the grid grows to 3.
    const int row = g->RowCount() == 2 && g->Cells(1, 1).isEmpty() ? 1 : g->RowCount();
    if (row == g->RowCount())
        g->SetGridSize(0, row + 1);
    const QStringList cells = {"d", "0.25", "50", "0", "0", QString::number(A), "1", "0", "0", QString::number(B), "1",
                               CalibNumber(0.25 * Ref), CalibNumber(0.25 * Test), "0.001", "0", "0", "0", "0", "0", "0",
                               "50 Hz", ""};
    for (int c = 0; c < 22; ++c)
        g->SetCells(c, row, cells[c]);
}

}  // namespace

// Both calculations run on the same frame and rows; only the answer to the second question changes
// between them.
TEST(KQCalibStore, PermanentStoreReachesTheUnitOnlyOnOK)
{
    TManualClock clock(100000);
    TScopedClock scopedClock(clock);
    TScopedManualTicks ticks;
    TKQGlobalFolders folders;
    TScopedReachableHosts hosts;
    TEthUnitSim sim;
    ASSERT_TRUE(sim.Start());
    TSimLinkedETHUnit* unit = nullptr;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [&](TComponent* owner) {
        unit = new TSimLinkedETHUnit(owner, sim.Port());
        return unit;
    };
    {
        auto G = std::make_unique<TKQGlobal>(nullptr, env);
        ASSERT_NE(unit, nullptr);
        ASSERT_TRUE(unit->LanDevice()->IsOpen());
        unit->SetConnected(true);
        auto F = std::make_unique<TKQCalibFrame>(*G);
        F->LoadSettings();
        // Every gain stage 0 to 3 of both inputs occurs, and each pair after the first shares a
        // stage with an earlier one, so partner factors are at hand.
        const int pairs[7][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 1}, {1, 2}, {3, 2}, {2, 3}};
        for (const auto& p : pairs)
            AddStoreRow(F->sgMeas, p[0], p[1], 1.0 + 0.001 * (p[0] + 1), 1.0 - 0.0005 * (p[1] + 1));
        int questions = 0, second = mrCancel;
        folders.Dialogs.Responder = [&](const TDialogRequest& r) {
            TDialogAnswer a;
            a.Result = r.DefaultResult;
            if (r.Buttons == mbYesNoCancel)
                a.Result = mrYes;
            else if (r.Buttons == mbOKCancel)
                a.Result = ++questions % 2 == 1 ? mrOk : second;
            return a;
        };
        // Declined: the settings file only.
        F->CalcCalibration();
        EXPECT_EQ(questions, 2);
        EXPECT_FALSE(QFileInfo::exists(KQWinCALFileName));
        EXPECT_FALSE(unit->DoStoreDeviceSettings());
        // OK twice: the calibration file, then its upload to the unit.
        second = mrOk;
        F->CalcCalibration();
        EXPECT_EQ(questions, 4);
        ASSERT_TRUE(QFileInfo::exists(KQWinCALFileName));
        const TIniFile cal(KQWinCALFileName);
        EXPECT_TRUE(cal.SectionExists(QStringLiteral("RefSensor")));
        EXPECT_TRUE(unit->DoStoreDeviceSettings());
        // The upload advances only through these polls. At most 200 rounds of 600 ms, 120 s on the
        // manual clock, are made, so a stuck upload fails the check below instead of hanging.
        for (int i = 0; i < 200 && unit->DoStoreDeviceSettings(); ++i) {
            clock.Advance(600);
            TKQGlobal::StatusPollTimerProc();
            QCoreApplication::processEvents();
        }
        EXPECT_FALSE(unit->DoStoreDeviceSettings());
        EXPECT_FALSE(sim.StoredBlocks().empty());
        EXPECT_TRUE(sim.DeviceSettingsText().contains("[RefSensor]"));
        // The responder refers to questions and second, which end with this block, while folders
        // lives on.
        folders.Dialogs.Responder = nullptr;
        F.reset();
    }
    sim.Stop();
}
