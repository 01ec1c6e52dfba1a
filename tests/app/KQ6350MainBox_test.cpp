// The main window over the analyzer data module and the control box
// simulator on 127.0.0.1: the alarm line and keys follow the box, and a fatal
// error switches the high voltage off before its text is shown.
#include "app/KQ6350Main.h"
#include "app/KQFileManager.h"
#include "app/KQMainAnalyzer6350.h"

#include "controls/gui/Gradients.h"
#include "controls/gui/PanelButton.h"
#include "engine/KQMessages.h"
#include "platform/Dialogs.h"
#include "sequences/HVOwner.h"
#include "tests/app_core/KQ6350DataModuleKit.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

// The analyzer over the data module, with the box's temperature and
// regulation cables reading switched when Swapped is set.
class TMainBoxCablesAnalyzer : public TKQ6350MainAnalyzer {
public:
    using TKQ6350MainAnalyzer::TKQ6350MainAnalyzer;
    bool Swapped = false;
    bool RegTempCableSwitched() const override { return Swapped || TKQ6350MainAnalyzer::RegTempCableSwitched(); }
};

struct TMainOnBox : TDataModuleFixture {
    std::unique_ptr<TMainBoxCablesAnalyzer> A;
    std::unique_ptr<TKQ6350MainForm> W;
    void Open()
    {
        A = std::make_unique<TMainBoxCablesAnalyzer>(*M);
        W = std::make_unique<TKQ6350MainForm>(*G, *A);
        W->show();
        QApplication::processEvents();
    }
    ~TMainOnBox() override
    {
        W.reset();
        A.reset();
        // The close sequence's save question makes the run's file manager:
        // it goes with the test, not into the next program run.
        FreeKQ6350FileManager();
        ResetHVOwnerForTest();
    }
};

}  // namespace

TEST_F(TMainOnBox, SimulatedBoxHasNoAlarmAndTheVoltageKey)
{
    Build();  // "/SIM6351"
    Open();
    auto* unit = dynamic_cast<TFakeUnit*>(MeasDevice);
    ASSERT_NE(unit, nullptr);
    unit->SetConnected(false);
    W->DoUpdate();
    EXPECT_EQ(W->AlarmText(), QStringLiteral("6350 not connected."));
    unit->SetConnected(true);
    G->NoteBlockArrived();  // and sends its values
    W->DoUpdate();
    EXPECT_FALSE(W->esAlarms->isVisible()) << W->AlarmText().toStdString();
    EXPECT_FALSE(W->IsHVOn());
    // The voltage comes on with the selected place's owner mark only, and
    // never without a selected place.
    M->HVSource()->SetRefACVoltage(100);
    if (M->ActSelectHeating() == htNone) {
        A->ManualSetHV(true);
        EXPECT_FALSE(M->HVSource()->IsHVOn());
        EXPECT_FALSE(IsHVOwned());
    }
    M->SetHeatSourceConnected({htSolid});
    M->SetActSelectHeating(htSolid);
    ASSERT_EQ(M->ActSelectHeating(), htSolid);
    ASSERT_TRUE(AcquireHVOwner(htLiquid2));
    A->ManualSetHV(true);
    EXPECT_FALSE(M->HVSource()->IsHVOn());
    ReleaseHVOwner(htLiquid2);
    A->ManualSetHV(true);
    ASSERT_TRUE(M->HVSource()->IsHVOn());
    EXPECT_EQ(HVOwner(), int32_t(htSolid));
    // The title turns red.
    W->DoUpdate();
    EXPECT_TRUE(W->IsHVOn());
    W->SetFunctionKeys();
    EXPECT_FALSE(W->bnMinimize->isEnabled());
    // Resetting the alarms leaves the voltage as it is.
    W->esAlarmsClick();
    EXPECT_TRUE(M->HVSource()->IsHVOn());
    A->ManualSetHV(false);
    EXPECT_FALSE(M->HVSource()->IsHVOn());
    EXPECT_FALSE(IsHVOwned());
}

TEST_F(TMainOnBox, FatalErrorSwitchesTheVoltageOffBeforeItsText)
{
    BuildOnBox();
    Open();
    M->HVSource()->SetRefACVoltage(100);
    M->HVSource()->SetHVOn();
    ASSERT_TRUE(M->HVSource()->IsHVOn());
    ASSERT_TRUE(M->KQ6351Device1->IsHVOn());
    Sim.WaitIdle();
    Sim.ClearCommands();
    W->DoUpdate();
    EXPECT_TRUE(W->IsHVOn());

    bool hvAtText = true;
    size_t boxCommandsAtText = 0;
    Folders.Dialogs.Responder = [&](const TDialogRequest& r) {
        if (r.Text.startsWith(QStringLiteral("Lost the box"))) {
            hvAtText = M->KQ6351Device1->IsHVOn() || M->HVSource()->IsHVOn();
            Sim.WaitIdle();
            boxCommandsAtText = Sim.CommandTexts().size();
        }
        return TDialogAnswer{r.DefaultResult, QString()};
    };
    G->PostErrorMessage(QStringLiteral("Lost the box"), lpSysMsgErrorFatal);
    QApplication::processEvents();
    Folders.Dialogs.Responder = nullptr;
    EXPECT_FALSE(hvAtText);
    // The box had received the switch-off before the text was shown.
    EXPECT_GT(boxCommandsAtText, 0u);
    // Then the close sequence ran: the window is closed.
    QApplication::processEvents();
    EXPECT_FALSE(W->isVisible());
}

// The box's link is cut while the high voltage is on (the source at 1 kV,
// the cell's lamp lit), then it comes back. The status read that finds the
// link lost cannot read the trip input, which counts as tripped: the source
// goes off (and stays off), but the box reported no trip, so the alarm names
// the lost link. The box back gets its source at 0 and its lamps off, as
// the program shows them.
TEST_F(TMainOnBox, ACutBoxBackIsSetOffAndTheAlarmNamesTheLostLink)
{
    BuildOnBox();
    Open();
    auto* unit = dynamic_cast<TFakeUnit*>(MeasDevice);
    ASSERT_NE(unit, nullptr);
    unit->SetConnected(true);
    TKQ6351Device& box = *M->KQ6351Device1;
    M->HVSource()->SetRefACVoltage(1000);
    M->HVSource()->SetHVOn();
    ASSERT_TRUE(M->HVSource()->IsHVOn());
    box.SetHVLeds(htLiquid1, true);
    box.SetACS(1000, 50);
    Sim.WaitIdle();
    ASSERT_EQ(Sim.DACValue(), 13005);
    ASSERT_TRUE(Sim.Output(93));
    // Cut: the connection goes, new ones are refused.
    ASSERT_TRUE(Sim.SetListening(false));
    Sim.DropConnections();
    ASSERT_TRUE(Sim.WaitForOpenConnections(0));
    for (int i = 0; i < 3; ++i) {
        Clock.Advance(1100);
        M->Update(0);
        QApplication::processEvents();
    }
    EXPECT_FALSE(box.IsOpen());
    EXPECT_FALSE(M->HVSource()->IsHVOn());
    EXPECT_TRUE(M->HVSource()->CurrentTrip());
    W->DoUpdate();
    EXPECT_EQ(W->AlarmText(), QStringLiteral("6351 not connected."));
    // The box kept what it was told before the cut.
    EXPECT_EQ(Sim.DACValue(), 13005);
    EXPECT_TRUE(Sim.Output(93));

    // Back.
    ASSERT_TRUE(Sim.SetListening(true));
    for (int i = 0; i < 8 && !box.IsOpen(); ++i) {
        Clock.Advance(1100);
        M->Update(0);
        QApplication::processEvents();
    }
    ASSERT_TRUE(box.IsOpen());
    Sim.WaitIdle();
    EXPECT_EQ(Sim.DACValue(), 0);
    EXPECT_FALSE(Sim.Output(93));
    EXPECT_FALSE(Sim.Output(94));
    EXPECT_FALSE(Sim.Output(86));
    EXPECT_FALSE(box.IsCurrentTrip()) << "the box reports no trip";
    EXPECT_FALSE(M->HVSource()->IsHVOn());
    W->DoUpdate();
    EXPECT_EQ(W->AlarmText(), QStringLiteral("6351 not connected."));
    // Acknowledged: the trip and the watchdog go, nothing came on again.
    W->esAlarmsClick();
    W->DoUpdate();
    EXPECT_FALSE(M->HVSource()->CurrentTrip());
    EXPECT_FALSE(box.IsWatchDog());
    EXPECT_NE(W->AlarmText(), QStringLiteral("6351 not connected."));
    EXPECT_FALSE(M->HVSource()->IsHVOn());
    EXPECT_FALSE(Sim.Output(86));
}

// Service mode: F1 switches the C tan delta voltage through the analyzer,
// which takes the selected place's owner mark and frees it; a switch-on it
// refuses (no place selected) leaves the mark free for everyone else.
TEST_F(TMainOnBox, ServiceVoltageKeyLeavesNoMarkItDidNotUse)
{
    Build();
    Open();
    M->HVSource()->SetRefACVoltage(100);
    G->InService = true;
    M->SetHeatSourceConnected({});
    M->SetActSelectHeating(htNone);
    ASSERT_EQ(M->ActSelectHeating(), htNone);
    W->bnF1Click();
    EXPECT_FALSE(M->HVSource()->IsHVOn());
    EXPECT_FALSE(IsHVOwned()) << "mark of " << HVOwner();

    M->SetHeatSourceConnected({htSolid});
    M->SetActSelectHeating(htSolid);
    W->bnF1Click();
    ASSERT_TRUE(M->HVSource()->IsHVOn());
    EXPECT_EQ(HVOwner(), int32_t(htSolid));
    W->bnF1Click();
    EXPECT_FALSE(M->HVSource()->IsHVOn());
    EXPECT_FALSE(IsHVOwned());
}

// The measuring unit not connected as the program reads it (its driver's
// connection) and the liquid cells' temperature and regulation cables
// switched: the line says "6350 not connected.", and the cable alarm's
// heaters-off is taken all the same.
TEST_F(TMainOnBox, CableAlarmSwitchesTheHeatersOffUnderAMissingUnit)
{
    Build();  // "/SIM6351"
    Open();
    auto* unit = dynamic_cast<TFakeUnit*>(MeasDevice);
    ASSERT_NE(unit, nullptr);
    M->SetHeatSourceConnected({htLiquid1, htLiquid2});
    M->SetIsHeating(htLiquid1, true);
    M->SetIsHeating(htLiquid2, true);
    ASSERT_TRUE(M->IsHeating(htLiquid1));
    ASSERT_TRUE(M->IsHeating(htLiquid2));
    unit->SetConnected(false);
    A->Swapped = true;
    W->DoUpdate();
    EXPECT_EQ(W->AlarmText(), QStringLiteral("6350 not connected."));
    EXPECT_FALSE(M->IsHeating(htLiquid1));
    EXPECT_FALSE(M->IsHeating(htLiquid2));
    EXPECT_FALSE(M->KQ6351Device1->IsHeating(htLiquid1));
    EXPECT_FALSE(M->KQ6351Device1->IsHeating(htLiquid2));
}
