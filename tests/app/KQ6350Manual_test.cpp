// The C tan delta page over the analyzer data module and the control box
// simulator on 127.0.0.1: F1's switch with the owner mark and the heating's
// lamp, the voltage field with its question above the cell limit (also with
// the voltage on), the start-up reference of 0 V, and a picture.
#include "app/KQ6350Manual.h"

#include "app/KQHeatingSelector.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "document/MQXML.h"
#include "engine/KQResults.h"
#include "views/KQMeasDataFrame.h"
#include "views/KQMeasLists.h"
#include "engine/KQMessages.h"
#include "sequences/HVOwner.h"
#include "tests/app_core/KQ6350DataModuleKit.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QTest>

namespace {

struct ManualPageTest : TDataModuleFixture {
    TScriptedDialogs Dialogs;
    std::unique_ptr<TKQ6350ManualFrame> F;
    // OnBox: the box simulator on 127.0.0.1, else the driver's own simulation.
    void Start(bool OnBox = true)
    {
        SetDialogService(&Dialogs);
        if (OnBox)
            BuildOnBox();
        else
            Build();
        TKQ6351Device& box = *M->KQ6351Device1;
        for (int ch = 1; ch <= 4; ++ch)
            box.SetChTemperature(ch, 20);
        M->SetHeatSourceConnected({htLiquid1, htLiquid2});
        SelectCell();
        F = std::make_unique<TKQ6350ManualFrame>();
        F->resize(900, 640);
        F->show();
        TMessage s{};
        s.Msg = wm_SettingsChanged;
        F->WMSettingsChanged(s);  // the limits of the unit
        TMessage m{};
        m.Msg = wm_StartupFinished;
        F->WMStartupFinished(m);
        Settle();
    }
    ~ManualPageTest() override
    {
        if (F && F->IsHVOn())
            F->SetHVOff();
        F.reset();
        ActiveDocument = nullptr;
        F.reset();
        SetDialogService(nullptr);
        ResetHVOwnerForTest();
    }
    // The first liquid place with cell 1 (a new document drops the choice).
    void SelectCell()
    {
        M->SetActSelectHeating(htLiquid1);
        M->SetConnectedCells(htLiquid1, 1);
        M->SetActCellToMeasure(1);
    }
    // A new document as the bus brings it.
    void InitDocument()
    {
        TMessage init{};
        init.Msg = wm_KQDocInit;
        F->WMKQDocInit(init);
    }
    // Types a value into the voltage field as the operator does.
    void TypeVoltage(const QString& v)
    {
        F->edRefVoltage->setFocus();
        F->edRefVoltage->selectAll();
        QTest::keyClicks(F->edRefVoltage, v);
        QTest::keyClick(F->edRefVoltage, Qt::Key_Return);
    }
    // The main window's F1 on this page.
    void F1()
    {
        if (F->IsHVOn())
            F->SetHVOff();
        else
            F->SetHVOn();
        if (Sim.Running())
            Sim.WaitIdle();
    }
};

}  // namespace

TEST_F(ManualPageTest, StartupForcesZeroVoltsWhateverTheSettingsHold)
{
    SetDialogService(&Dialogs);
    BuildOnBox();
    M->HVSource()->SetRefACVoltage(1500);  // as loaded from the settings file
    F = std::make_unique<TKQ6350ManualFrame>();
    F->edRefVoltage->SetValue(0);  // the field already shows 0: no change event
    TMessage m{};
    m.Msg = wm_StartupFinished;
    F->WMStartupFinished(m);
    EXPECT_EQ(M->HVSource()->RefACVoltage(), 0);
    EXPECT_EQ(F->edRefVoltage->Value(), 0);
    EXPECT_FALSE(F->Loading);
}

TEST_F(ManualPageTest, F1SwitchesWithTheMarkAndTheLamp)
{
    Start();
    TypeVoltage(QStringLiteral("750"));
    EXPECT_EQ(M->HVSource()->RefACVoltage(), 750);
    F1();
    EXPECT_TRUE(F->IsHVOn());
    EXPECT_EQ(HVOwner(), int32_t(htLiquid1));
    EXPECT_TRUE(Sim.Output(86));
    EXPECT_TRUE(Sim.Output(93));
    EXPECT_EQ(M->HVSource()->RefACVoltage(), 750);
    F1();
    EXPECT_FALSE(F->IsHVOn());
    EXPECT_FALSE(IsHVOwned());
    EXPECT_FALSE(Sim.Output(86));
    EXPECT_FALSE(Sim.Output(93));

    // Another heating took the mark after the keys were built: refused.
    ASSERT_TRUE(AcquireHVOwner(htLiquid2));
    EXPECT_FALSE(F->SetHVOn());
    Sim.WaitIdle();
    EXPECT_FALSE(F->IsHVOn());
    EXPECT_FALSE(Sim.Output(86));
    EXPECT_FALSE(Sim.Output(93));
    EXPECT_EQ(HVOwner(), int32_t(htLiquid2));
}

TEST_F(ManualPageTest, VoltageAboveTheCellLimitAsksFirst)
{
    Start();
    ASSERT_GE(F->edRefVoltage->Max(), 2500);
    TypeVoltage(QStringLiteral("1200"));
    ASSERT_EQ(M->HVSource()->RefACVoltage(), 1200);
    EXPECT_EQ(Dialogs.Count(), 0);

    // No: the reference stays and the field shows it again.
    Dialogs.Push(mrNo);
    TypeVoltage(QStringLiteral("2500"));
    ASSERT_EQ(Dialogs.Count(), 1);
    EXPECT_EQ(Dialogs.Requests()[0].Text, TKQ6350ManualFrame::VoltageQuestion);
    EXPECT_EQ(Dialogs.Requests()[0].Buttons, mbYesNo);
    EXPECT_EQ(M->HVSource()->RefACVoltage(), 1200);
    EXPECT_EQ(F->edRefVoltage->Value(), 1200);
    EXPECT_FALSE(F->Loading);

    // Yes with the voltage on: the new target at once.
    F1();
    ASSERT_TRUE(F->IsHVOn());
    Dialogs.Push(mrYes);
    TypeVoltage(QStringLiteral("2400"));
    EXPECT_EQ(Dialogs.Count(), 2);
    EXPECT_EQ(M->HVSource()->RefACVoltage(), 2400);
    EXPECT_TRUE(F->IsHVOn());
    F1();
    EXPECT_FALSE(F->IsHVOn());
    EXPECT_FALSE(Sim.Output(86));
}

TEST_F(ManualPageTest, PictureWithLiveSimulatedValues)
{
    // The measuring unit simulated ("/SIM"), the box on its simulator.
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{QStringLiteral("/SIM")};
    env.WorkAreaWidth = [] { return 1024; };
    G.reset();
    G = std::make_unique<TKQGlobal>(nullptr, env);
    G->SetSimTimerEnabled(false);
    G->WinMsgList.load()->RegisterHWND(Spy.Handle);
    SetHardwareSettings(true);
    TMQXML doc;
    doc.New();
    ActiveDocument = &doc;
    Start(false);
    InitDocument();
    SelectCell();
    TKQMeasDataFrame& d = *F->KQMeasDataFrame1;
    d.setMinimumHeight(200);
    d.BuildUserList(false);
    d.LoadSettings();
    EXPECT_EQ(F->ML->sgMeasData->ColCount(), 14);
    EXPECT_EQ(F->ML->sgMeasData->Cells(3, 0), QStringLiteral("Test Cell"));
    EXPECT_EQ(F->ML->sgMeasData->ColWidths(1), -1);

    auto run = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            Clock.Advance(300);
            G->SimTimerTimer();
            TMessage c{};
            c.Msg = wm_Calculated;
            F->WMCalculated(c);
            d.WMCalculated(c);
        }
        QApplication::processEvents();
    };
    TypeVoltage(QStringLiteral("1000"));
    run(6);
    F->grab().toImage().save(TestOutputPath(QStringLiteral("manual_page_hv_off.png")));
    F1();
    ASSERT_TRUE(F->IsHVOn());
    TMessage m{};
    m.Msg = wm_StatusChanged;
    m.WParam = olStatus;
    F->WMStatusChanged(m);
    run(30);
    F->edSampleId->setText(QStringLiteral("Oil 7"));
    QTest::mouseClick(F->bnRecData, Qt::LeftButton);
    run(3);
    QTest::mouseClick(F->bnRecData, Qt::LeftButton);
    EXPECT_EQ(F->ML->sgMeasData->RowCount(), 3);
    QApplication::processEvents();
    F->grab().toImage().save(TestOutputPath(QStringLiteral("manual_page_hv_on.png")));
    F1();
    EXPECT_FALSE(F->IsHVOn());
    EXPECT_FALSE(IsHVOwned());
    F.reset();
    ActiveDocument = nullptr;
}

TEST_F(ManualPageTest, RecordingsFillTheFirstRowThenAppend)
{
    TMQXML doc;
    doc.New();
    ActiveDocument = &doc;
    Start();
    InitDocument();
    SelectCell();
    TFStringGrid& g = *F->ML->sgMeasData;
    ASSERT_EQ(g.RowCount(), 2);
    ASSERT_EQ(g.ColCount(), 14);
    TCellInfo c = M->CellInfo(0);
    c.SerialNr = QStringLiteral("A17");
    M->SetCellInfo(0, c);
    Settle();

    QTest::mouseClick(F->bnRecData, Qt::LeftButton);
    EXPECT_EQ(g.RowCount(), 2);  // the fresh document's empty row
    EXPECT_EQ(g.Cells(1, 1), QStringLiteral("-1"));
    EXPECT_EQ(g.Cells(3, 1), QStringLiteral("#1:A17"));
    EXPECT_FALSE(g.Cells(0, 1).isEmpty());
    EXPECT_EQ(g.FixedCols(), 4);
    EXPECT_EQ(Count(wm_KQDocSave, 2), 1);
    EXPECT_TRUE(doc.IsModified);

    M->SetActCellToMeasure(-1);
    F->RecordMeasurement(&g, 7);
    EXPECT_EQ(g.RowCount(), 3);
    EXPECT_EQ(g.Cells(1, 2), QStringLiteral("7"));
    EXPECT_EQ(g.Cells(3, 2), QStringLiteral("#-1:"));
    EXPECT_TRUE(g.Cells(13, 2).isEmpty());  // the comment
    EXPECT_TRUE(F->ML->pnAnalysisLbl->isVisibleTo(F->ML));
    EXPECT_EQ(Count(wm_KQDocSave, 2), 2);

    // A normal user's grid of 16 columns keeps "In rms" and "Ix rms".
    g.SetColCount(16);
    F->SetGridHeader();
    EXPECT_EQ(g.ColCount(), 16);
    EXPECT_EQ(g.Cells(13, 0), QStringLiteral("In rms"));
    EXPECT_EQ(g.Cells(15, 0), QStringLiteral("Comment"));
    g.SetColCount(20);
    F->SetGridHeader();
    EXPECT_EQ(g.ColCount(), 16);
}

TEST_F(ManualPageTest, FormatterOfThePagesQuantities)
{
    Start();
    TKQResultsExt& r = *G->CopyKQResults;
    auto caption = [&](TMeasValues q, int* font = nullptr) {
        QString c = QStringLiteral("unchanged");
        int fs = 0, inv = 0;
        F->GetManualMeasValue(c, q, fs, inv);
        if (font)
            *font = fs;
        return c;
    };
    auto setU = [&](double u) {
        std::lock_guard<TKQResultsExt> l(r);
        r.Values.UEff = u;
    };
    setU(1000);
    EXPECT_EQ(caption(rlUEffRMS), QStringLiteral("1000.0 V"));
    int font = 0;
    EXPECT_EQ(caption(rlElectricalStress, &font), QStringLiteral("0.500 kV/mm"));  // liquid cell: 2 mm
    EXPECT_EQ(font, TKQ6350ManualFrame::SmallValueFont);
    setU(1000.1);
    EXPECT_EQ(caption(rlUEffRMS), QStringLiteral("1000 V"));
    {
        std::lock_guard<TKQResultsExt> l(r);
        r.Values.TestCapPar = 44e-12;
    }
    TCellInfo c = M->CellInfo(0);
    c.C_Air = 0;
    M->SetCellInfo(0, c);
    EXPECT_EQ(caption(rlRelPermittivity, &font), QStringLiteral(" -- "));
    EXPECT_EQ(font, TKQ6350ManualFrame::LargeValueFont);
    c.C_Air = 20e-12;
    M->SetCellInfo(0, c);
    EXPECT_EQ(caption(rlRelPermittivity), QStringLiteral("2.200"));
    EXPECT_EQ(caption(rlTgDelta), QStringLiteral("unchanged"));
    // Installed at start-up end, removed with the page.
    EXPECT_TRUE(bool(G->OnGetMeasValue));
    F.reset();
    EXPECT_FALSE(bool(G->OnGetMeasValue));
}
