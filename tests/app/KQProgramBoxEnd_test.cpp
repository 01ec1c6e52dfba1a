// The program's end with the heating on, in-process: the measuring unit
// simulated ("/SIM6350"), the control box on its simulator at 127.0.0.1,
// the solid-sample cell's heating (both heaters) switched on at the heating
// page, the run ended by a termination signal. Nothing regulates the heaters
// after the program: the box is left with both heater outputs at 0 before
// its connection ends.
#include "app/KQ6350HeatSetups.h"
#include "app/KQ6350Main.h"
#include "app/KQ6350SetupFrame.h"
#include "app/KQ6350Startups.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "platform/IniFile.h"
#include "platform/QuitSignals.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tools/ctrlbox/CtrlBoxSim.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace {

void ClickBoxEndButton(TPanelButton* B)
{
    ASSERT_TRUE(B->isVisible() && B->isEnabled()) << B->Name().toStdString();
    QTest::mouseClick(B, Qt::LeftButton);
    ProcessEvents();
}

TEST(ProgramBoxEnd, TermWithTheSolidCellHeatingLeavesBothHeatersAtZero)
{
    TCtrlBoxSim box;
    box.SetGreeting("LAN2IO");
    // The solid cell on the first socket, none on the second.
    for (int ch = 1; ch <= 2; ++ch)
        box.SetChannelTemperature(ch, 40);
    for (int ch = 3; ch <= 4; ++ch)
        box.SetChannelTemperature(ch, -150);
    ASSERT_TRUE(box.Start());
    TProgramFolderFixture f;
    f.SeedBoxAddress(box.Port());
    f.SeedCells(3, 2);
    {
        TIniFile ini(f.SettingsFile());
        const QString s = QStringLiteral("Globals6351");
        ini.WriteInteger(s, QStringLiteral("HeatSourceConnected"), 4);
        ini.WriteInteger(s, QStringLiteral("HeatSourceActive"), 4);
        ASSERT_TRUE(ini.UpdateFile());
    }
    f.AnswerNoCellDocument();
    f.S.CreateMeasuringUnit = [](TComponent* Owner) { return new TFakeUnit(Owner); };
    InstallQuitOnSignals();
    bool heated = false;
    int connection = 0;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        // The signal ends the run however the checks below end.
        struct TTermAtEnd {
            ~TTermAtEnd() { ::raise(SIGTERM); }
        } term;
        TKQ6350MainForm& w = *p.MainForm;
        EndStartScreen(p);
        // The setup page's heating tab: the solid cell's heating on.
        w.SelectPage(mpSetup);
        ProcessEvents();
        TKQ6350SetupFrame& setup = *w.KQ6350SetupFrame1;
        ASSERT_GE(setup.tbHeating->TabIndex(), 0);
        const QRect tab = setup.PageControl1->TabRect(setup.tbHeating->TabIndex()).ToQRect();
        QTest::mouseClick(setup.PageControl1, Qt::LeftButton, {}, tab.center());
        ProcessEvents();
        ASSERT_EQ(setup.PageControl1->ActivePage(), setup.tbHeating);
        TKQ6350HeatSetup& heat = *w.KQ6350SetupFrame1->KQ6350HeatSetup1;
        ClickBoxEndButton(heat.bnHeatSolid);
        // A control step runs at once when a heating goes on.
        heated = p.Data->IsHeating(htSolid) &&
                 WaitUntil([&] { return box.PWMDuty(0) > 0 && box.PWMDuty(1) > 0; }, 30000);
        connection = box.ConnectionCount();
    };
    QTimer backstop;
    backstop.setSingleShot(true);
    QObject::connect(&backstop, &QTimer::timeout, [] {
        ADD_FAILURE() << "the run did not end";
        QCoreApplication::exit(1);
    });
    backstop.start(120000);
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM6350"), QStringLiteral("/SIMMETREL")}, f.S), 0);
    backstop.stop();
    EXPECT_EQ(QuitSignalReceived(), SIGTERM);
    ResetQuitSignalsForTest();
    ASSERT_TRUE(heated);
    ASSERT_TRUE(box.WaitForOpenConnections(0));
    // Read once the end was seen: what the box was left with, on the
    // connection the heating ran on.
    EXPECT_EQ(box.PWMDuty(0), 0u);
    EXPECT_EQ(box.PWMDuty(1), 0u);
    EXPECT_EQ(box.ConnectionCount(), connection);
    const auto record = box.HeaterRecord();
    ASSERT_GE(record.size(), 2u);
    EXPECT_EQ(record.back().Connection, connection);
}

}  // namespace
