// The main window driven by clicks and keys, with a fake analyzer (control
// box, heatings, sequences, remote controller, pages) and the simulated
// measuring unit's global state.
#include "app/KQ6350Main.h"

#include "app/KQ6350HeatSetups.h"
#include "app/KQ6350Sequence.h"
#include "app/KQ6350SetupFrame.h"
#include "controls/gui/Gradients.h"
#include "controls/gui/PanelButton.h"
#include "core/KQConsts.h"
#include "core/WinMsgList.h"
#include "engine/KQMeasValues.h"
#include "engine/KQMessages.h"
#include "engine/KQValueFormat.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "sequences/HVOwner.h"
#include "service/KQ1394InfoFrames.h"
#include "service/KQCalibration.h"
#include "tests/app/KQMainTestSupport.h"
#include "views/KQLogFrame.h"
#include "views/KQScopeTabFrame.h"

#include <QApplication>
#include <QDir>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>


TEST(KQ6350Main, FunctionKeysForEveryPageModeAndRemoteState)
{
    TMainFixture f;
    TKQ6350MainForm& w = f.Create();
    const QString fm = QStringLiteral("File Manager|");
    struct Row {
        int Page;
        bool Service, Expert, Remote;
        QString Keys;
        bool Runs = false, HV = false;  // a sequence runs; the C tan delta voltage is on
    };
    const QString svcF4 = f.G->IsTavin() || f.G->IsOilTester() ? QStringLiteral("|on") : QStringLiteral("|off");
    const Row rows[] = {
        {mpSetup, false, false, false, "|on; |on; |on; About|on; |on; File Manager|on"},
        {mpSetup, false, true, false, "|on; |on; Service Setup|on; About|on; |on; File Manager|on"},
        {mpSetup, false, false, true, "|on; |on; |off; About|off; |on; File Manager|off"},
        {mpManual, false, false, false, "High Voltage ON|on; |on; Signal Analysis|on; |on; Tools|on; File Manager|on"},
        {mpManual, false, false, true, "High Voltage ON|on; |on; Signal Analysis|off; |off; Tools|on; File Manager|off"},
        {mpMegaOhm, false, false, false, "StartTest|on; Start Shorting|on; |on; |on; Tools|on; File Manager|on"},
        {mpMegaOhm, false, false, true, "StartTest|on; Start Shorting|on; |off; |off; Tools|on; File Manager|off"},
        {mpSequence, false, false, false, "|off; |off; |on; |on; |on; File Manager|on"},
        {mpSequence, false, false, true, "|off; |off; |off; |off; |on; File Manager|off"},
        // A controller's rights never take the operator's stop away.
        {mpSequence, false, false, false, "|on; |on; |on; |on; |on; File Manager|on", true},
        {mpSequence, false, false, true, "|on; |on; |off; |off; |on; File Manager|off", true},
        {mpScope, true, true, true, "HV OFF|on; Meas Stop|off; Main|off; |off; Run|on; Toolbox|off", false, true},
        {mp1394Info, true, true, false, "High Voltage ON|on; Meas Stop|on; Main|on; " + svcF4.mid(0) + "; Run|on; Toolbox|on"},
        {mpScope, true, true, true, "High Voltage ON|off; Meas Stop|off; Main|off; |off; Run|on; Toolbox|off"},
        {mpCalibration, true, true, false, "High Voltage ON|on; Meas Stop|on; Main|on; " + svcF4.mid(0) + "; Run|on; Toolbox|on"},
        {mpDataHistory, true, true, false, "High Voltage ON|on; Meas Stop|on; Main|on; " + svcF4.mid(0) + "; Run|on; Toolbox|on"},
    };
    for (const Row& r : rows) {
        f.G->UserMode = r.Expert ? usrExpert : usrNormal;
        f.G->InService = r.Service;
        f.A.Remote = r.Remote;
        f.A.SeqRuns = r.Runs;
        f.A.HVOn = r.HV;
        w.SelectPage(r.Page);
        f.Refresh();
        EXPECT_EQ(w.ActivePage(), r.Page);
        EXPECT_EQ(f.Keys(), r.Keys) << "page " << r.Page << " remote " << r.Remote;
        for (int p = 0; p < KQMainPageCount; ++p)
            EXPECT_EQ(w.pcMainPageControl->isTabVisible(p), IsServicePage(p) == r.Service) << p;
        EXPECT_EQ(w.KQMeasDataFrame1->isVisible(), r.Service);
    }
    (void)fm;
    f.A.SeqRuns = f.A.HVOn = false;

    // Service mode: hold shows "Meas Start" and "Hold"; an external AC source blanks F1.
    f.A.Remote = false;
    f.G->SetIsMeasuringStopped(true);
    f.G->SetExternalACSource(true);
    f.Refresh();
    EXPECT_EQ(w.bnF[0]->Caption(), QString());
    EXPECT_EQ(w.bnF[1]->Caption(), QStringLiteral("Meas Start"));
    EXPECT_EQ(w.bnF[4]->Caption(), QStringLiteral("Hold"));
    f.G->SetIsMeasuringStopped(false);
    f.G->SetExternalACSource(false);
    // High voltage on: "HV OFF", minimize disabled.
    f.A.HVOn = true;
    f.Refresh();
    EXPECT_EQ(w.bnF[0]->Caption(), QStringLiteral("HV OFF"));
    EXPECT_FALSE(w.bnMinimize->isEnabled());
    f.A.HVOn = false;

    // The close button's popup: no "Shut Down " in simulation.
    f.Refresh();
    EXPECT_EQ(w.bnClose->StateMax(), 1);
    EXPECT_EQ(w.bnClose->PopupStateMin, 1);
    EXPECT_EQ(w.bnClose->PopupStateMax, 1);
    f.G->Simulation = false;
    f.Refresh();
    EXPECT_EQ(w.bnClose->StateMax(), 2);
    EXPECT_EQ(w.bnClose->PopupStateMax, 2);
    EXPECT_TRUE(w.bnMinimize->isEnabled());
}

TEST(KQ6350Main, KeyEnablingFollowsTheHighVoltagePath)
{
    // The C tan delta key needs a cell (or the solid place) and a free path.
    TKQMainKeyInputs in;
    in.Page = mpManual;
    in.SelectedHeating = mhLiquid1;
    EXPECT_FALSE(ComputeFunctionKeys(in).F[0].Enabled);
    in.CellSelected = true;
    EXPECT_TRUE(ComputeFunctionKeys(in).F[0].Enabled);
    for (auto block : {&TKQMainKeyInputs::DCTestRuns, &TKQMainKeyInputs::SequenceRunsSelected,
                       &TKQMainKeyInputs::HVOwned}) {
        TKQMainKeyInputs b = in;
        b.*block = true;
        EXPECT_FALSE(ComputeFunctionKeys(b).F[0].Enabled);
        // Once on, the key stays live even while this heating holds the mark.
        b.HVOn = true;
        EXPECT_TRUE(ComputeFunctionKeys(b).F[0].Enabled);
        EXPECT_EQ(ComputeFunctionKeys(b).F[0].State, 1);
    }
    TKQMainKeyInputs solid;
    solid.Page = mpManual;
    solid.SelectedHeating = mhSolid;
    EXPECT_TRUE(ComputeFunctionKeys(solid).F[0].Enabled);

    // The DC keys.
    TKQMainKeyInputs dc;
    dc.Page = mpMegaOhm;
    EXPECT_FALSE(ComputeFunctionKeys(dc).F[0].Enabled);  // the page allows no test
    dc.DCAllowTest = true;
    EXPECT_TRUE(ComputeFunctionKeys(dc).F[0].Enabled);
    EXPECT_TRUE(ComputeFunctionKeys(dc).F[1].Enabled);
    for (auto block : {&TKQMainKeyInputs::HVOn, &TKQMainKeyInputs::SequenceRunsSelected,
                       &TKQMainKeyInputs::HVOwned}) {
        TKQMainKeyInputs b = dc;
        b.*block = true;
        EXPECT_FALSE(ComputeFunctionKeys(b).F[0].Enabled);
        EXPECT_FALSE(ComputeFunctionKeys(b).F[1].Enabled);
    }
    TKQMainKeyInputs shorting = dc;
    shorting.DCShorting = true;
    shorting.HVOwned = true;
    EXPECT_FALSE(ComputeFunctionKeys(shorting).F[0].Enabled);  // no test while shorting
    EXPECT_TRUE(ComputeFunctionKeys(shorting).F[1].Enabled);   // but shorting can stop
    EXPECT_EQ(ComputeFunctionKeys(shorting).F[1].State, 6);
    TKQMainKeyInputs running = dc;
    running.DCTestRuns = true;
    running.HVOwned = true;
    EXPECT_TRUE(ComputeFunctionKeys(running).F[0].Enabled);
    EXPECT_EQ(ComputeFunctionKeys(running).F[0].State, 7);
    EXPECT_FALSE(ComputeFunctionKeys(running).F[1].Enabled);

    // The sequence page: both keys live only while a sequence runs.
    TKQMainKeyInputs seq;
    seq.Page = mpSequence;
    seq.AnySequenceRuns = true;
    EXPECT_TRUE(ComputeFunctionKeys(seq).F[0].Enabled);
    EXPECT_TRUE(ComputeFunctionKeys(seq).F[1].Enabled);
}

TEST(KQ6350Main, ServiceEntryByHeldF3OrKeyboardF7)
{
    TMainFixture f;
    TManualClock clock(10000);
    SetClock(&clock);
    TKQ6350MainForm& w = f.Create();
    ASSERT_EQ(w.ActivePage(), mpSetup);
    ASSERT_EQ(f.G->UserMode, usrNormal);
    const int before = f.Folders.Dialogs.Count();

    // A short press does nothing.
    QTest::mousePress(w.bnF[2], Qt::LeftButton);
    clock.Advance(300);
    QTest::mouseRelease(w.bnF[2], Qt::LeftButton);
    EXPECT_EQ(f.Folders.Dialogs.Count(), before);
    EXPECT_FALSE(f.G->InService);

    // A held press asks; a wrong code is refused without a word.
    f.Folders.Dialogs.Push(mrOk, QStringLiteral("1234"));
    QTest::mousePress(w.bnF[2], Qt::LeftButton);
    clock.Advance(600);
    QTest::mouseRelease(w.bnF[2], Qt::LeftButton);
    ASSERT_EQ(f.Folders.Dialogs.Count(), before + 1);
    EXPECT_EQ(f.Folders.Dialogs.Requests().back().Kind, TDialogKind::Password);
    EXPECT_EQ(f.Folders.Dialogs.Requests().back().Text, QStringLiteral("Please Enter Password"));
    EXPECT_FALSE(f.G->InService);
    EXPECT_EQ(f.G->UserMode, usrNormal);

    // Keyboard F7 asks at once; the serial number in any case is accepted.
    const int apparent0 = f.G->MeasValList->IndexOf(KQConsts::SrlApparentPower());
    ASSERT_GE(apparent0, 0);
    f.Rec.Items.clear();
    f.Folders.Dialogs.Push(mrOk, f.G->Settings.SerialNr.toLower());
    QTest::keyClick(&w, Qt::Key_F7);
    EXPECT_EQ(f.Folders.Dialogs.Count(), before + 2);
    EXPECT_EQ(f.G->UserMode, usrExpert);
    EXPECT_TRUE(f.G->InService);
    EXPECT_EQ(w.ActivePage(), mp1394Info);
    EXPECT_EQ(w.bnF[2]->Caption(), QStringLiteral("Main"));
    EXPECT_TRUE(w.windowTitle().contains(QStringLiteral(" Build ")));

    // The expert catalogue: Electrical Stress, then Permittivity, before
    // Apparent Power S; "Cx" instead of "Cp (Zx=Cp||Rp)"; no formulas.
    TMeasValList& list = *f.G->MeasValList;
    const int stress = list.IndexOf(QStringLiteral("Electrical Stress"));
    const int perm = list.IndexOf(QStringLiteral("Permittivity"));
    const int apparent = list.IndexOf(KQConsts::SrlApparentPower());
    ASSERT_GE(stress, 0);
    EXPECT_EQ(perm, stress + 1);
    EXPECT_EQ(apparent, perm + 1);
    EXPECT_EQ(list.Item(stress)->Idx, rlElectricalStress);
    EXPECT_EQ(list.Item(stress)->UnitStr, QStringLiteral("kV / mm"));
    EXPECT_EQ(list.Item(stress)->FracLen, 3);
    EXPECT_EQ(list.Item(stress)->PrintLabel, QStringLiteral("Elek.Stress"));
    EXPECT_EQ(list.Item(perm)->Idx, rlRelPermittivity);
    EXPECT_EQ(list.Item(perm)->FracLen, 2);
    EXPECT_LT(list.IndexOf(KQConsts::SrlTestCapPar()), 0);
    EXPECT_LT(list.IndexOf(KQMeasTexts().SFormula + QStringLiteral("_1")), 0);
    EXPECT_TRUE(f.G->MVListSpaceLess->contains(QStringLiteral("ElectricalStress")));
    // The user-mode broadcast went out synchronously.
    bool sent = false;
    for (const TMessage& m : f.Rec.Items)
        sent |= m.Msg == wm_SettingsChanged && m.WParam == 0 && m.LParam == lpUserModeChanged;
    EXPECT_TRUE(sent);

    // In expert mode F3 toggles between the modes and their remembered pages.
    w.SelectPage(mpScope);
    QTest::keyClick(&w, Qt::Key_F7);
    EXPECT_FALSE(f.G->InService);
    EXPECT_EQ(w.ActivePage(), mpSetup);
    QTest::keyClick(&w, Qt::Key_F7);
    EXPECT_TRUE(f.G->InService);
    EXPECT_EQ(w.ActivePage(), mpScope);
    EXPECT_EQ(f.Folders.Dialogs.Count(), before + 2);  // no more questions

    // Alt+digits in expert mode: Alt+3 is the sequence page, Alt+4 the DC page.
    const std::pair<int, int> alt[] = {{Qt::Key_3, mpSequence}, {Qt::Key_4, mpMegaOhm}, {Qt::Key_8, mpDataHistory},
                                       {Qt::Key_1, mpSetup},    {Qt::Key_6, mpScope}};
    for (auto [key, page] : alt) {
        QTest::keyClick(&w, Qt::Key(key), Qt::AltModifier);
        EXPECT_EQ(w.ActivePage(), page);
        EXPECT_EQ(f.G->InService, IsServicePage(page));
        EXPECT_TRUE(w.pcMainPageControl->isTabVisible(page));
    }
    QTest::keyClick(&w, Qt::Key_9, Qt::AltModifier);
    EXPECT_EQ(w.ActivePage(), mpScope);
    SetClock(nullptr);
}

TEST(KQ6350Main, AltKeysAreIgnoredInNormalUserMode)
{
    TMainFixture f;
    TKQ6350MainForm& w = f.Create();
    QTest::keyClick(&w, Qt::Key_6, Qt::AltModifier);
    EXPECT_EQ(w.ActivePage(), mpSetup);
    EXPECT_FALSE(f.G->InService);
    // Keyboard F5 clicks F1 (on the C tan delta page it switches the voltage).
    w.SelectPage(mpManual);
    QTest::keyClick(&w, Qt::Key_F5);
    EXPECT_TRUE(f.A.Log.contains(QStringLiteral("HV on")));
    EXPECT_EQ(w.bnF[0]->Caption(), QStringLiteral("HV OFF"));
    QTest::keyClick(&w, Qt::Key_F5);
    EXPECT_EQ(f.A.Log.last(), QStringLiteral("HV off"));
}

TEST(KQ6350Main, StartModeAndPageFromStoredSettings)
{
    struct Row {
        TKQUserMode Mode;
        int Stored;
        bool StoredService;
        int Page;
        bool Service;
    };
    const Row rows[] = {
        {usrNormal, mpManual, true, mpManual, false},      // never starts in service mode
        {usrNormal, mpScope, true, mpSetup, false},        // a service page needs the code
        {usrNormal, 42, false, mpSetup, false},            // nonsense
        {usrExpert, mpSequence, true, mpSequence, false},
        {usrExpert, mpCalibration, false, mpCalibration, true},  // the page brings its mode
    };
    for (const Row& r : rows) {
        TMainFixture f;
        f.WriteMainSettings(r.Stored, r.StoredService);
        f.G->UserMode = r.Mode;
        TKQ6350MainForm& w = f.Create();
        EXPECT_EQ(w.ActivePage(), r.Page) << r.Stored;
        EXPECT_EQ(f.G->InService, r.Service) << r.Stored;
        EXPECT_TRUE(w.pcMainPageControl->isTabVisible(r.Page));
        // The store writes what is in force.
        w.StoreSettings();
        TIniFile ini(KQWinCFGFileName);
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("KQMain"), QStringLiteral("ActivePageIndex"), -1), r.Page);
        EXPECT_EQ(ini.ReadBool(QStringLiteral("KQMain"), QStringLiteral("InServiceMenu"), !r.Service), r.Service);
    }
}

TEST(KQ6350Main, AlarmsEmergencyAndTheHighVoltage)
{
    TMainFixture f;
    TKQ6350MainForm& w = f.Create();
    // The unit sends its values: a block now, on a clock that stands still.
    TManualClock clock;
    const TScopedClock scoped(clock);
    f.G->NoteBlockArrived();
    w.SelectPage(mpManual);
    f.Refresh();
    EXPECT_FALSE(w.esAlarms->isVisible());

    // Emergency: heatings off, sequences stopped, voltage and DC off, F1 dead.
    f.A.Emergency = true;
    f.A.DCRuns = true;
    f.A.Log.clear();
    w.DoUpdate();
    EXPECT_TRUE(w.esAlarms->isVisible());
    EXPECT_EQ(w.esAlarms->Caption(), QStringLiteral("Emergency"));
    EXPECT_EQ(f.A.Log, QStringList({"heating 0 off", "heating 1 off", "heating 2 off", "HV off", "DC stop",
                                    "unshort", "stop sequences"}));
    EXPECT_FALSE(w.bnF[0]->isEnabled());
    f.A.Emergency = f.A.DCRuns = false;

    // A click on the alarm line resets the alarms.
    f.A.Watchdog = true;
    w.DoUpdate();
    f.A.Log.clear();
    QTest::mouseClick(w.esAlarms, Qt::LeftButton);
    EXPECT_EQ(f.A.Log, QStringList({"DC reset", "manual reset", "box reset"}));

    // With the voltage on, the alarm stays on the line; the title turns red.
    f.A.HVOn = true;
    f.Refresh();
    EXPECT_TRUE(w.IsHVOn());
    EXPECT_TRUE(w.esAlarms->isVisible());
    EXPECT_EQ(w.AlarmText(), QStringLiteral("6351 Watchdog"));
    EXPECT_EQ(w.esTitleBar->GradStart(), RGBColor(255, 0, 0));
    EXPECT_EQ(w.esTitleBar->FontColor, clYellow);
    EXPECT_FALSE(w.bnMinimize->isEnabled());
    QApplication::processEvents();
    EXPECT_TRUE(w.grab().save(OutputFile(QStringLiteral("KQ6350Main_HVOnAlarm.png"))));

    // A running DC test counts as high voltage for the title too.
    f.A.HVOn = false;
    f.A.DCRuns = true;
    w.DoUpdate();
    EXPECT_TRUE(w.IsHVOn());
    f.A.DCRuns = false;
    f.A.Watchdog = false;
    w.DoUpdate();
    EXPECT_FALSE(w.IsHVOn());
    EXPECT_EQ(w.esTitleBar->GradStart(), RGBColor(117, 116, 255));
    EXPECT_FALSE(w.esAlarms->isVisible());
}

// Liquid 1's DC test trips (above 3 mA) while liquid 2's run waits, and the
// temperature and regulation cables read switched: the line shows the cable
// alarm, the liquid heatings go off and every run stops, with the DC trip's
// reason.
TEST(KQ6350Main, EveryAlarmThatAppliesActsWhicheverTextIsShown)
{
    TMainFixture f;
    TKQ6350MainForm& w = f.Create();
    f.A.SeqRuns = true;
    f.A.RegTemp = true;
    f.A.DCTrip = true;
    f.A.Log.clear();
    w.DoUpdate();
    EXPECT_EQ(w.AlarmText(), QStringLiteral("Temp/Reg Cables switched"));
    EXPECT_TRUE(f.A.Log.contains(QStringLiteral("heating 0 off"))) << f.A.Log.join('|').toStdString();
    EXPECT_TRUE(f.A.Log.contains(QStringLiteral("heating 1 off")));
    EXPECT_EQ(f.A.StopReasons, QStringList{QStringLiteral("DC Current Trip (I > 3mA)")}) << "every run stops";
}

TEST(KQ6350Main, TitleFollowsTheInstrument)
{
    TMainFixture f;
    TKQ6350MainForm& w = f.Create();
    EXPECT_EQ(w.windowTitle(), KQModelName + QStringLiteral(" -Simulated- /data/New Test.xml"));
    EXPECT_EQ(w.esTitleBar->Caption(), w.windowTitle());
    f.A.Remote = true;
    f.A.Modified = true;
    f.A.SeqRuns = true;
    f.G->SetIsMeasuringStopped(true);
    w.SetTitleBar();
    EXPECT_EQ(w.windowTitle(), KQModelName + QStringLiteral(" -Remote Controlled- -Simulated- /data/New "
                                                            "Test.xml(modified) -Running- -Hold"));
    f.G->Simulation = false;
    f.A.Remote = f.A.Modified = f.A.SeqRuns = false;
    f.G->SetIsMeasuringStopped(false);
    w.SetTitleBar();
    EXPECT_EQ(w.windowTitle(), KQModelName + QStringLiteral(" /data/New Test.xml"));
}

TEST(KQ6350Main, BusRegistrationOrder)
{
    TMainFixture f;
    TKQ6350MainForm& w = f.Create();
    TWinMsgList& bus = *f.G->WinMsgList.load();
    const std::vector<HWND> expected = {f.Rec.Handle,
                                        w.Handle(),
                                        w.KQCalibFrame1->Handle(),
                                        w.KQ1394InfoFrame1->Handle(),
                                        w.KQ6350SequenceFrame1->Handle(),
                                        w.KQMeasDataFrame1->Handle(),
                                        w.ManualMeasDataFrame->Handle(),
                                        w.KQ6350ManualFrame1->Handle(),
                                        w.KQ6350SetupFrame1->Handle(),
                                        w.KQ6350HeatSetup1->Handle(),
                                        w.KQ6350MegaOhmFrame1->Handle(),
                                        w.StartScreen->Handle(),
                                        w.KQLogFrame1->Handle(),
                                        w.KQScopeFrame1->Handle(),
                                        w.ControlFrame1->Handle(),
                                        w.VoltageSelector->Handle()};
    EXPECT_EQ(bus.Handles(), expected);
    // The frames sit under their names where the real ones will be.
    EXPECT_EQ(w.KQ6350ManualFrame1->parentWidget(), w.Pages[mpManual]);
    EXPECT_EQ(w.ManualMeasDataFrame->objectName(), QStringLiteral("KQMeasDataFrame1"));
    EXPECT_EQ(w.KQScopeFrame1->parentWidget(), static_cast<QWidget*>(w.KQScopeTabFrame1));
    EXPECT_EQ(w.ControlFrame1->parentWidget(), static_cast<QWidget*>(w.KQScopeTabFrame1));
    EXPECT_EQ(w.KQScopeFrame1->frScope->MsgWindow, w.Handle());
    // "All windows created" reached each once, before the status broadcast.
    int created = 0;
    for (const TMessage& m : f.Rec.Items)
        created += m.Msg == wm_AllWindowCreated;
    EXPECT_EQ(created, 1);
    QApplication::processEvents();
    EXPECT_EQ(f.Rec.Count(wm_StatusChanged), 1);
    // At its end the window has every view write its part, then empties the bus.
    f.Rec.Items.clear();
    f.W.reset();
    EXPECT_EQ(f.Rec.Count(wm_KQDocWrite), 1);
    EXPECT_TRUE(bus.Handles().empty());
}

TEST(KQ6350Main, ServiceKeysHoldAndVoltage)
{
    TMainFixture f;
    f.G->UserMode = usrExpert;
    TKQ6350MainForm& w = f.Create();
    // An expert without a stored page starts on the first service page.
    EXPECT_EQ(w.ActivePage(), mp1394Info);
    ASSERT_TRUE(f.G->InService);
    // F1 takes the mark and switches on; refused while a DC test runs.
    f.A.DCRuns = true;
    QTest::mouseClick(w.bnF[0], Qt::LeftButton);
    EXPECT_FALSE(f.A.HVOn);
    EXPECT_FALSE(IsHVOwned());
    f.A.DCRuns = false;
    QTest::mouseClick(w.bnF[0], Qt::LeftButton);
    EXPECT_TRUE(f.A.HVOn);
    EXPECT_EQ(HVOwner(), mhLiquid1);
    EXPECT_EQ(w.bnF[0]->Caption(), QStringLiteral("HV OFF"));
    QTest::mouseClick(w.bnF[0], Qt::LeftButton);
    EXPECT_FALSE(f.A.HVOn);
    EXPECT_FALSE(IsHVOwned());
    // With an external source F1 resumes measuring.
    f.G->SetExternalACSource(true);
    f.G->SetIsMeasuringStopped(true);
    w.SetFunctionKeys();
    QTest::mouseClick(w.bnF[0], Qt::LeftButton);
    EXPECT_FALSE(f.G->IsMeasuringStopped());
    f.G->SetExternalACSource(false);
    // F2 and F5 hold and run.
    QTest::mouseClick(w.bnF[1], Qt::LeftButton);
    EXPECT_TRUE(f.G->IsMeasuringStopped());
    EXPECT_EQ(w.bnF[1]->Caption(), QStringLiteral("Meas Start"));
    EXPECT_EQ(w.bnF[4]->Caption(), QStringLiteral("Hold"));
    QTest::mouseClick(w.bnF[4], Qt::LeftButton);
    EXPECT_FALSE(f.G->IsMeasuringStopped());
    // F6 toggles the voltage selector and stores it.
    QTest::mouseClick(w.bnF[5], Qt::LeftButton);
    EXPECT_TRUE(w.ToolBar);
    EXPECT_EQ(f.A.Log.last(), QStringLiteral("selector shown"));
    EXPECT_EQ(TIniFile(KQWinCFGFileName).ReadInteger(QStringLiteral("KQMain"), QStringLiteral("ToolBar"), 0), 1);
    QTest::mouseClick(w.bnF[5], Qt::LeftButton);
    EXPECT_FALSE(w.ToolBar);
}

TEST(KQ6350Main, NormalKeysReachTheirPages)
{
    TMainFixture f;
    TKQ6350MainForm& w = f.Create();
    // About on the setup page.
    QTest::mouseClick(w.bnF[3], Qt::LeftButton);
    EXPECT_EQ(f.A.Log.last(), QStringLiteral("about"));
    // The file manager without hold, hold restored after.
    f.G->SetIsMeasuringStopped(true);
    QTest::mouseClick(w.bnF[5], Qt::LeftButton);
    EXPECT_EQ(f.A.Log.last(), QStringLiteral("file manager"));
    EXPECT_TRUE(f.G->IsMeasuringStopped());
    f.G->SetIsMeasuringStopped(false);
    // The DC page: F1 runs the test, F2 shorts; running sequences stop first.
    w.SelectPage(mpMegaOhm);
    f.A.SeqRuns = true;
    f.A.Log.clear();
    w.bnF1Click();
    EXPECT_EQ(f.A.Log, QStringList({"DC reset", "manual reset", "box reset", "stop sequences", "DC test"}));
    f.A.SeqRuns = false;
    f.Refresh();
    QTest::mouseClick(w.bnF[1], Qt::LeftButton);
    EXPECT_EQ(f.A.Log.last(), QStringLiteral("short"));
    // The tools popup of F5: the chosen entry goes to the page.
    QTest::mouseClick(w.bnF[4], Qt::LeftButton);
    ASSERT_NE(w.bnF[4]->PopupPanel(), nullptr);
    const auto entries = w.bnF[4]->PopupPanel()->SBList();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2]->Caption(), QStringLiteral("Delete Row(s)"));
    QTest::mouseClick(entries[2], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(f.A.Log.last(), QStringLiteral("tools 2 3"));
    EXPECT_EQ(w.bnF[4]->Caption(), QStringLiteral("Tools"));
    // The sequence page: both keys stop the sequences.
    w.SelectPage(mpSequence);
    f.A.SeqRuns = true;
    f.Refresh();
    QTest::mouseClick(w.bnF[1], Qt::LeftButton);
    EXPECT_EQ(f.A.Log.last(), QStringLiteral("stop sequences"));
    QTest::mouseClick(w.bnF[0], Qt::LeftButton);
    EXPECT_EQ(f.A.Log.last(), QStringLiteral("stop sequences"));
    // The C tan delta page: F3 opens the signal analysis.
    w.SelectPage(mpManual);
    QTest::mouseClick(w.bnF[2], Qt::LeftButton);
    EXPECT_EQ(f.A.Log.last(), QStringLiteral("signal analysis"));
    // Without the window in the program the key is disabled and does nothing,
    // from the mouse and from the keyboard's F7.
    f.A.SignalAnalysis = false;
    f.Refresh();
    EXPECT_EQ(w.bnF[2]->Caption(), QStringLiteral("Signal Analysis"));
    EXPECT_FALSE(w.bnF[2]->isEnabled());
    f.A.Log.clear();
    QTest::mouseClick(w.bnF[2], Qt::LeftButton);
    QTest::keyClick(&w, Qt::Key_F7);
    EXPECT_TRUE(f.A.Log.isEmpty()) << f.A.Log.join(QStringLiteral(", ")).toStdString();
}

TEST(KQ6350Main, PicturesInBothModes)
{
    TMainFixture f;
    TKQ6350MainForm& w = f.Create();
    f.A.Open = true;
    f.A.Simulated = false;
    f.Refresh();
    QApplication::processEvents();
    EXPECT_EQ(w.size(), QSize(800, 600));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.grab().save(OutputFile(QStringLiteral("KQ6350Main_Normal.png"))));
    f.G->UserMode = usrExpert;
    QTest::keyClick(&w, Qt::Key_F7);
    QApplication::processEvents();
    EXPECT_TRUE(w.grab().save(OutputFile(QStringLiteral("KQ6350Main_Service.png"))));
    // The desktop's close is consumed; the window stays.
    w.close();
    EXPECT_TRUE(w.isVisible());
    // On a panel as narrow as the window the title bar neither drags nor maximizes.
    if (w.RunsOnTouchScreen()) {
        const QRect before = w.geometry();
        QTest::mouseDClick(w.esTitleBar, Qt::LeftButton);
        EXPECT_EQ(w.geometry(), before);
        QTest::mousePress(w.esTitleBar, Qt::LeftButton);
        EXPECT_EQ(w.MoveStart, QPoint(-1, -1));
        QTest::mouseRelease(w.esTitleBar, Qt::LeftButton);
    }
    // Twice the size: everything scales with the window.
    w.resize(1600, 1200);
    QApplication::processEvents();
    EXPECT_EQ(w.bnF[5]->geometry(), FunctionKeyRect(6, 1600, w.bnF[5]->height()));
    EXPECT_EQ(w.bnClose->geometry().right(), 1599);
    // So do the measured values' fonts, and they come back with the design size.
    EXPECT_EQ(ValueFontSize.load(), 48);
    EXPECT_EQ(ValueFontSizeSmall.load(), 46);
    EXPECT_EQ(ValueFontSizeTiny.load(), 35);
    w.resize(800, 600);
    QApplication::processEvents();
    EXPECT_EQ(ValueFontSize.load(), 24);
    EXPECT_EQ(ValueFontSizeSmall.load(), 22);
    EXPECT_EQ(ValueFontSizeTiny.load(), 14);
}

TEST(KQ6350Main, ScreenshotIsAJpegUnderAFreeName)
{
    TMainFixture f;
    TManualClock clock(5000);
    SetClock(&clock);
    TKQ6350MainForm& w = f.Create();
    // The start-up's messages (the DC page reports its missing tester) are
    // answered before the screenshot's file dialog is scripted.
    QApplication::processEvents();
    QApplication::processEvents();
    const QString target = f.Folders.Temp.File(QStringLiteral("shot.jpg"));
    f.Folders.Dialogs.Push(mrOk, target);
    f.G->SetIsMeasuringStopped(false);
    QTest::mouseClick(w.bnScreenShot, Qt::LeftButton);
    const TDialogRequest r = f.Folders.Dialogs.Requests().back();
    EXPECT_EQ(r.Kind, TDialogKind::SaveFile);
    EXPECT_EQ(r.Caption, QStringLiteral("Save Screenshot"));
    EXPECT_TRUE(r.Value.endsWith(QStringLiteral("ScreenShot.jpg")));
    QImage img;
    ASSERT_TRUE(img.load(target));
    EXPECT_EQ(img.size(), QSize(800, 600));
    EXPECT_FALSE(f.G->IsMeasuringStopped());  // hold restored
    // Help without a reader says so.
    w.StartProgram = [](const QString&, const QString&) { return false; };
    QTest::mouseClick(w.bnHelp, Qt::LeftButton);
    EXPECT_TRUE(f.Folders.Dialogs.Requests().back().Text.startsWith(QStringLiteral("It is not possible to open file")));
    SetClock(nullptr);
}
