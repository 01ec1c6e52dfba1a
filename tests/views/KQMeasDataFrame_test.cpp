// The measured-value frame with the simulated device ("/SIM"): live values
// and the two-trace scope, display 1's colour, the scope's place on display 4
// in the settings file and in the document, the calibration swap of displays
// 2 to 4, hold, and a re-entrant refresh.
#include "views/KQMeasDataFrame.h"

#include "core/KQConsts.h"
#include "document/MQXML.h"
#include "document/XMLKQ.h"
#include "document/XMLMQBase.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "links/KQ63xxDevices.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/gui/Screen.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct KQMeasDataFrameTest : ::testing::Test {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    std::unique_ptr<TMQXML> Doc;
    std::unique_ptr<TKQMeasDataFrame> F;
    int SavedModel = KQModelCode;

    void Create(bool TouchScreen)
    {
        SetDesktopRect(QRect(0, 0, 1024, 768));
        TKQMeasDataFrame::ResetDefaults();
        KQModelCode = 6350;
        TKQGlobalEnvironment env;
        env.WorkAreaWidth = [TouchScreen] { return TouchScreen ? 800 : 1024; };
        G = MakeSimGlobal(env);
        Doc = std::make_unique<TMQXML>();
        Doc->New();
        ActiveDocument = Doc.get();
        F = std::make_unique<TKQMeasDataFrame>();
        F->resize(800, TouchScreen ? 130 : 240);
        G->WinMsgList.load()->RegisterHWND(F->Handle());
    }
    ~KQMeasDataFrameTest() override
    {
        F.reset();
        ActiveDocument = nullptr;
        Doc.reset();
        G.reset();
        KQModelCode = SavedModel;
        TKQMeasDataFrame::ResetDefaults();
    }
    // Simulated blocks at 2 kV; each posts wm_Calculated, handled here.
    void Run(int Steps)
    {
        for (int i = 0; i < Steps; ++i) {
            Clock.Advance(300);
            G->SimTimerTimer();
        }
        QApplication::processEvents();
    }
    void StartMeasuring()
    {
        G->SetHVOn();
        G->SetRefACVoltage(2000);
        Run(12);
    }
    void Calculated() { SendMessage(F->Handle(), wm_Calculated, 0, 0); }
    int Pos(const TMeasValues Q) const { return G->GetMeasValueIdx(Q); }
    int Last4() const { return F->bnSelectDisp[4]->StateCount() - 1; }
    QString Caption(int d) const { return F->stDisp[d]->Caption(); }
    static void WriteSetting(const QString& Key, const QString& Value)
    {
        TIniFile ini(KQWinCFGFileName);
        ini.Load();
        ini.WriteString(QStringLiteral("KQMain"), Key, Value);
        ini.UpdateFile();
    }
    static QString ReadSetting(const QString& Key)
    {
        const TIniFile ini(KQWinCFGFileName);
        return ini.ReadString(QStringLiteral("KQMain"), Key, QStringLiteral("absent"));
    }
    QString DocValue(const QString& Name) const
    {
        const TXMLNode n = ActiveDocument->KQ().Setup().FindChild(Name);
        return n ? n.ReadAttribute(QStringLiteral("Value")) : QStringLiteral("absent");
    }
};

}  // namespace

TEST_F(KQMeasDataFrameTest, LiveValuesWithTheTwoTraceScope)
{
    Create(true);
    // The scope on display 4 (the stored choice), two channels as on the manual page.
    WriteSetting(QStringLiteral("MeasDisp4"), QStringLiteral("-1"));
    F->show();
    F->BuildUserList(false);
    F->LoadSettings();
    F->PaintScope();
    ASSERT_TRUE(F->ScopeShown());
    EXPECT_FALSE(F->bnSelectDisp[4]->isVisible());
    EXPECT_TRUE(F->pnDisp[5]->isHidden());  // touch screen: four displays
    EXPECT_EQ(Caption(2), QStringLiteral("--"));

    StartMeasuring();
    ASSERT_TRUE(WaitUntil([&] { return F->KQScopeBase1->RedrawCount() >= 2; }));
    // Display 1: the regulated voltage; 2, 3: the normal defaults (tan delta, Cp).
    EXPECT_EQ(F->bnSelectDisp[2]->State(), Pos(rlTgDelta));
    EXPECT_EQ(F->bnSelectDisp[3]->State(), Pos(rlTestCapPar));
    EXPECT_TRUE(Caption(1).contains(QStringLiteral("kV")) || Caption(1).contains(QStringLiteral("V")))
        << Caption(1).toStdString();
    EXPECT_TRUE(Caption(3).contains(QStringLiteral("F"))) << Caption(3).toStdString();
    for (int d = 1; d <= 3; ++d) {
        EXPECT_FALSE(Caption(d).isEmpty()) << d;
        EXPECT_NE(Caption(d), QStringLiteral("--")) << d;
        EXPECT_NE(Caption(d), QStringLiteral("...")) << d;
    }
    // The scope draws the reference and the test input only.
    TKQScopeBase& s = *F->KQScopeBase1;
    EXPECT_EQ(s.MaxChannels(), 2);
    EXPECT_FALSE(s.IsAutoScale);
    EXPECT_GT(s.Series(0).Count(), 10);
    EXPECT_GT(s.Series(1).Count(), 10);
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(s.Series(i).Count(), 0) << i;
    EXPECT_DOUBLE_EQ(s.Chart1->LeftAxis.Maximum, 110);
    EXPECT_TRUE(F->grab().save(TestOutputPath(QStringLiteral("KQMeasDataFrame.png"))));

    // A larger scope of the same data, four channels, scaled to the data.
    TKQScopeBase big;
    big.resize(520, 300);
    big.show();
    big.SetMaxChannels(4);
    big.DrawChannelData(G->CopyExtractedData, 4);
    big.DrawChannelData(G->CopyExtractedData, 4);
    EXPECT_GT(big.Series(3).Count(), 0);
    EXPECT_TRUE(big.grab().save(TestOutputPath(QStringLiteral("KQScopeBase.png"))));

    // A click on the scope opens display 4's list; its last entry is the scope.
    SetDesktopRect(QRect(0, 0, 1024, 768));
    EXPECT_EQ(F->bnSelectDisp[4]->GetCaptionOf(Last4()), KQConsts::SScope());
    QTest::mouseClick(s.Chart1, Qt::LeftButton);
    EXPECT_TRUE(F->bnSelectDisp[4]->IsPopupOpen());
    F->bnSelectDisp[4]->PopupPanel()->close();
    QApplication::processEvents();

    // The scope's menu: "Lissajous", "Scope" (back to time traces, axes reset), "Off".
    F->mnLissajous->trigger();
    EXPECT_TRUE(s.IsLissajous);
    EXPECT_EQ(s.Series(0).Count(), 0);
    F->mnScope->trigger();
    EXPECT_FALSE(s.IsLissajous);
    EXPECT_DOUBLE_EQ(s.Chart1->LeftAxis.Maximum, 900);
    F->mnScopeOff->trigger();
    EXPECT_FALSE(F->ScopeShown());
    EXPECT_TRUE(F->stDisp[4]->isVisible());
    EXPECT_TRUE(F->bnSelectDisp[4]->isVisible());
}

TEST_F(KQMeasDataFrameTest, Display1ColourByOverflowOverRangeAndAccuracy)
{
    Create(false);
    F->show();
    F->BuildUserList(false);
    F->LoadSettings();  // no stored choices: the defaults
    StartMeasuring();
    const double fs = double(MeasDevice->ADCFullScale());
    struct TCase {
        const char* Name;
        double RefADCMax;
        bool Accurate;
        TColor Expected;
    } cases[] = {
        {"overflow", fs, true, clYellow},
        {"over range", fs * 0.999 - 2, true, clOlive},
        {"not accurate", 1000, false, clGreen},
        {"accurate", 1000, true, clLime},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            std::lock_guard<TKQResultsExt> l(*G->KQResults);
            G->KQResults->Values.RefADCMax = c.RefADCMax;
            G->KQResults->Values.TestADCMax = 1000;
            G->KQResults->AvgPhiSensor->IsAccurate = c.Accurate;
        }
        if (c.Expected == clOlive) {
            ASSERT_FALSE(G->IsOverflow());
            ASSERT_TRUE(G->IsOverRange());
        }
        Calculated();
        EXPECT_EQ(F->stDisp[1]->ColorHighLight(), c.Expected);
        for (int d = 2; d <= 8; ++d)
            EXPECT_EQ(F->stDisp[d]->ColorHighLight(), c.Expected) << d;
    }
    // Off the touch screen displays 5 .. 8 are shown and refreshed as well.
    EXPECT_TRUE(F->pnDisp[5]->isVisible());
    for (int d = 5; d <= 7; ++d)
        EXPECT_FALSE(Caption(d).isEmpty()) << d;
    // Display 8's default is the scope entry, which the oil tester's catalogue
    // lacks: it names no quantity and shows no value. Every display that
    // names a quantity shows its value.
    EXPECT_EQ(F->bnSelectDisp[8]->State(), -1);
    EXPECT_TRUE(Caption(8).isEmpty());
    EXPECT_TRUE(F->bnSelectDisp[8]->Caption().isEmpty()) << F->bnSelectDisp[8]->Caption().toStdString();
    for (int d = 1; d <= 8; ++d)
        if (!F->bnSelectDisp[d]->Caption().isEmpty()) {
            EXPECT_FALSE(Caption(d).isEmpty()) << d;
        }
    EXPECT_TRUE(F->grab().save(TestOutputPath(QStringLiteral("KQMeasDataFrame_eight.png"))));
}

TEST_F(KQMeasDataFrameTest, ScopePlaceInSettingsAndDocument)
{
    Create(false);
    F->show();
    F->BuildUserList(false);
    TPanelButton* b4 = F->bnSelectDisp[4];
    // The oil tester lists the whole catalogue; the scope is one entry more.
    ASSERT_EQ(Last4(), G->MeasValList->Count());

    // Settings: -1 shows the scope, and storing while it shows writes -1.
    WriteSetting(QStringLiteral("MeasDisp4"), QStringLiteral("-1"));
    WriteSetting(QStringLiteral("MeasDisp2"), QStringLiteral("9999"));
    F->LoadSettings();
    EXPECT_TRUE(F->ScopeShown());
    EXPECT_TRUE(F->IsScopeVisible());
    // Values arrive; display 4 keeps its place under the scope, display 2's
    // stored position beyond the catalogue becomes its last entry.
    StartMeasuring();
    EXPECT_EQ(b4->State(), -1);
    EXPECT_EQ(F->bnSelectDisp[2]->State(), G->MeasValList->Count() - 1);
    F->StoreSettings();
    EXPECT_EQ(ReadSetting(QStringLiteral("MeasDisp4")), QStringLiteral("-1"));

    // The operator picks the frequency for display 4 from its list.
    b4->show();
    QTest::mouseClick(b4, Qt::LeftButton);
    ASSERT_TRUE(b4->IsPopupOpen());
    QTest::mouseClick(b4->PopupPanel()->SBList()[size_t(Pos(rlFrequency))], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(b4->State(), Pos(rlFrequency));
    EXPECT_FALSE(F->ScopeShown());
    EXPECT_TRUE(F->stDisp[4]->isVisible());
    EXPECT_EQ(ReadSetting(QStringLiteral("MeasDisp4")), QString::number(Pos(rlFrequency)));
    EXPECT_EQ(DocValue(QStringLiteral("MeasDisp4")), QString::number(Pos(rlFrequency)));
    Calculated();
    EXPECT_TRUE(Caption(4).contains(QStringLiteral("Hz"))) << Caption(4).toStdString();

    // ... and the scope again: stored as -1, in the document as its entry.
    b4->SetState(Last4());
    b4->OnClick(b4);
    EXPECT_TRUE(F->ScopeShown());
    EXPECT_EQ(ReadSetting(QStringLiteral("MeasDisp4")), QStringLiteral("-1"));
    EXPECT_EQ(DocValue(QStringLiteral("MeasDisp4")), QString::number(Last4()));

    // Which of the two supplies the choices: a document named "New Test"
    // takes the settings file; any other its own children.
    const XMLKQ::TXMLSetupType setup = ActiveDocument->KQ().Setup();
    struct TCase {
        const char* Name;
        QString DocName, Disp3, Disp4, Setting3, Setting4;
        int Expected3;
        bool Scope;
    } cases[] = {
        {"new test: settings", KQConsts::SNewTest(), "5", "3", "7", "-1", 7, true},
        {"document", "Transformer 12", "5", "3", "7", "-1", 5, false},
        {"document value beyond the list", "Transformer 12", "5", "100000", "7", "3", 5, true},
        {"blank and non-numeric values keep the defaults", "Transformer 12", "", "x", "7", "-1",
         Pos(rlTestCapPar), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKQMeasDataFrame::ResetDefaults();
        ActiveDocument->Data().SetName(c.DocName);
        WriteValueChild(setup, QStringLiteral("MeasDisp3"), c.Disp3);
        WriteValueChild(setup, QStringLiteral("MeasDisp4"), c.Disp4);
        WriteSetting(QStringLiteral("MeasDisp3"), c.Setting3);
        WriteSetting(QStringLiteral("MeasDisp4"), c.Setting4);
        TKQMeasDataFrame g;
        g.BuildUserList(false);  // the normal defaults from the catalogue
        SendMessage(g.Handle(), wm_KQDocRead, 0, 0);
        EXPECT_EQ(g.bnSelectDisp[3]->State(), c.Expected3);
        EXPECT_EQ(g.ScopeShown(), c.Scope);
        EXPECT_EQ(g.stDisp[4]->isHidden(), c.Scope);
    }
    // A new document takes the defaults and writes them where a read takes
    // them from: the children of the settings keys and the settings file.
    SendMessage(F->Handle(), wm_KQDocInit, 0, 0);
    EXPECT_EQ(F->bnSelectDisp[3]->State(), Pos(rlTestCapPar));  // normal rows come from the catalogue
    EXPECT_EQ(DocValue(QStringLiteral("MeasDisp3")), QString::number(Pos(rlTestCapPar)));
    EXPECT_EQ(DocValue(QStringLiteral("MeasDisp5")), QString::number(Pos(rlIEffTest)));
    EXPECT_EQ(ReadSetting(QStringLiteral("MeasDisp3")), QString::number(Pos(rlTestCapPar)));
    EXPECT_EQ(DocValue(QStringLiteral("MeasDisplay3")), QStringLiteral("absent")) << "one set of places";
}

// The positions a host gives a new document (the C tan delta page: tan
// delta, Cx, the scope on display 4) are what every later read shows: the
// document still named "New Test", saved under another name, saved and
// loaded again, and the next run's frame.
TEST_F(KQMeasDataFrameTest, PositionsOfANewDocumentSurviveSaveAsLoadAndRestart)
{
    Create(false);
    F->show();
    F->BuildUserList(false);
    ActiveDocument->Data().SetName(KQConsts::SNewTest());
    auto hostInit = [&](TKQMeasDataFrame& f) {
        SendMessage(f.Handle(), wm_KQDocInit, 0, 0);
        f.bnSelectDisp[2]->SetState(Pos(rlTgDelta));
        f.bnSelectDisp[3]->SetState(Pos(rlTestCapPar));
        f.bnSelectDisp[4]->SetState(f.bnSelectDisp[4]->StateMax());
        f.ApplyScopePlace();
        f.KeepPositions();
    };
    auto shown = [](const TKQMeasDataFrame& f) {
        QStringList t;
        for (int d = 1; d <= TKQMeasDataFrame::DispCount; ++d)
            t << (d == 4 && f.ScopeShown() ? QStringLiteral("scope") : f.bnSelectDisp[d]->Caption());
        return t;
    };
    hostInit(*F);
    const QStringList before = shown(*F);
    ASSERT_EQ(before[3], QStringLiteral("scope"));
    ASSERT_EQ(before[2], G->MeasValList->Title(Pos(rlTestCapPar)));
    auto read = [&](TKQMeasDataFrame& f) { SendMessage(f.Handle(), wm_KQDocRead, 0, 0); };

    read(*F);
    EXPECT_EQ(shown(*F), before) << "still \"New Test\"";
    ActiveDocument->Data().SetName(QStringLiteral("Oil sample 7"));
    read(*F);
    EXPECT_EQ(shown(*F), before) << "saved under another name";
    // Saved and loaded into another document object, read by a frame of its own.
    const QString file = QFileInfo(KQWinCFGFileName).absolutePath() + QStringLiteral("/Oil sample 7.xml");
    ASSERT_TRUE(ActiveDocument->Save(file, false, false));
    {
        TMQXML loaded;
        ASSERT_TRUE(loaded.Load(file));
        TMQXML* previous = ActiveDocument;
        ActiveDocument = &loaded;
        TKQMeasDataFrame::ResetDefaults();
        TKQMeasDataFrame g;
        g.BuildUserList(false);
        read(g);
        EXPECT_EQ(shown(g), before) << "loaded";
        ActiveDocument = previous;
    }
    // The next run: a fresh frame, a new document and the host's choices.
    {
        TKQMeasDataFrame::ResetDefaults();
        Doc->New();
        ActiveDocument->Data().SetName(KQConsts::SNewTest());
        TKQMeasDataFrame g;
        g.BuildUserList(false);
        hostInit(g);
        read(g);
        EXPECT_EQ(shown(g), before) << "restart";
    }
}

TEST_F(KQMeasDataFrameTest, CalibrationSwapsDisplays2To4AndGivesThemBack)
{
    Create(true);
    F->show();
    F->BuildUserList(false);
    const int before[3] = {F->bnSelectDisp[2]->State(), F->bnSelectDisp[3]->State(), F->bnSelectDisp[4]->State()};
    auto settings = [&](LPARAM reason) { SendMessage(F->Handle(), wm_SettingsChanged, 0, reason); };
    // Outside a calibration nothing is swapped.
    settings(lpOpModeChanged);
    EXPECT_EQ(F->bnSelectDisp[2]->State(), before[0]);
    // A calibration switching the operating mode shows tan delta and the two sensor differences.
    G->CalibrationMode.store(calIntern);
    settings(lpOpModeChanged);
    EXPECT_EQ(F->bnSelectDisp[2]->State(), Pos(rlTgDelta));
    EXPECT_EQ(F->bnSelectDisp[3]->State(), Pos(rlSensDiffUEff));
    EXPECT_EQ(F->bnSelectDisp[4]->State(), Pos(rlSensDiffIEff));
    // With the simulated device display 1 keeps naming the regulated voltage.
    EXPECT_EQ(F->bnSelectDisp[1]->GetCaptionOf(0), G->MeasValList->Title(G->MeasUEffIdx));
    // Switching the regulation mode gives the earlier choices back.
    settings(lpRegModeChanged);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(F->bnSelectDisp[i + 2]->State(), before[i]) << i;
    G->CalibrationMode.store(calOff);
}

TEST_F(KQMeasDataFrameTest, HoldFreezesAndARefreshIsNotReentered)
{
    Create(true);
    F->show();
    F->BuildUserList(false);
    StartMeasuring();
    ASSERT_NE(Caption(2), QStringLiteral("--"));

    // On hold the values stay as they are.
    G->SetIsMeasuringStopped(true);
    F->stDisp[2]->SetCaption(QStringLiteral("held"));
    Calculated();
    EXPECT_EQ(Caption(2), QStringLiteral("held"));
    G->SetIsMeasuringStopped(false);
    Calculated();
    EXPECT_NE(Caption(2), QStringLiteral("held"));

    // A hidden frame does not refresh either.
    F->hide();
    F->stDisp[2]->SetCaption(QStringLiteral("hidden"));
    Calculated();
    EXPECT_EQ(Caption(2), QStringLiteral("hidden"));
    F->show();

    // A wm_Calculated that arrives while a refresh runs is dropped.
    int values = 0;
    bool reenter = false;
    G->ValueSources.NoSignal = [&] {
        ++values;
        if (reenter) {
            reenter = false;
            Calculated();
        }
        return false;
    };
    Calculated();
    const int once = values;
    ASSERT_GT(once, 0);
    values = 0;
    reenter = true;
    Calculated();
    EXPECT_EQ(values, once);
    G->ValueSources.NoSignal = nullptr;
}
