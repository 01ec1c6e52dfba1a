// The heating setup over the analyzer data module, on the control box
// simulator at 127.0.0.1 and on the box's own simulation: the connection
// toggles, the save question, switching a heating off (duty 0 at the box and
// the heat log), a place that loses its cell, the button states around
// 45 degC, the degF display, the chart points and their time axis (also with
// the material sensor alone), the document guarantee, the heating strip's
// set-temperature texts and a picture.
#include "app/KQ6350HeatSetups.h"

#include "app/KQDocInit.h"
#include "app/KQFileManager.h"
#include "app/KQHeatingSelector.h"
#include "controls/gui/FChart.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/NumLabel.h"
#include "controls/gui/PanelButton.h"
#include "core/ControlGlobals.h"
#include "core/DateTimeText.h"
#include "core/WinMsgList.h"
#include "engine/KQMeasValues.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "platform/FormatSettings.h"
#include "platform/WallClock.h"
#include "tests/app_core/KQ6350DataModuleKit.h"
#include "tests/support/TestOutput.h"
#include "views/ChartFrames.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <mutex>

namespace {

QList<QByteArray> FileLines(const QString& Name)
{
    QFile f(Name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> l = f.readAll().split('\n');
    if (!l.isEmpty() && l.back().isEmpty())
        l.pop_back();
    return l;
}

std::vector<const TChartSeries*> SeriesOf(TChartFrame* c)
{
    const std::vector<TChartSeries*> all = c->AllSeries();
    return {all.begin(), all.end()};
}

struct HeatSetupTest : TDataModuleFixture {
    // The wall clock moves one second at every reading.
    QDateTime Wall{QDate(2024, 3, 12), QTime(10, 0, 0)};
    TScopedNow ScopedNow{[this] {
        Wall = Wall.addSecs(1);
        return Wall;
    }};
    std::unique_ptr<TKQ6350HeatSetup> F;

    ~HeatSetupTest() override
    {
        F.reset();
        FreeKQ6350FileManager();
    }
    void Temperatures(double c1, double c2, double c3, double c4)
    {
        const double t[] = {c1, c2, c3, c4};
        for (int ch = 1; ch <= 4; ++ch)
            Sim.SetChannelTemperature(ch, t[ch - 1]);
    }
    void MakeFrame()
    {
        F = std::make_unique<TKQ6350HeatSetup>();
        F->resize(760, 520);
        F->show();
        G->WinMsgList.load()->RegisterHWND(F->Handle());
        M->KQDoc()->SetFileName(Folders.Temp.File(QStringLiteral("docs/Oil 7.xml")));
        F->DataToFields();
        Settle();
    }
    // The frame on the box simulator with the sensors read once.
    void StartOnBox(double c1 = 23, double c2 = 23, double c3 = 23, double c4 = 23)
    {
        Temperatures(c1, c2, c3, c4);
        BuildOnBox();
        Poll();
        MakeFrame();
    }
    // The frame on the box's own simulation.
    void StartSimulated()
    {
        Build();
        MakeFrame();
    }
    // One poll of the box with a new reading of the sensors (the box reads
    // them every 5 s): its statuses reach the frame over the bus.
    void Poll()
    {
        Clock.Advance(5100);
        M->Update(0);
        Pump();
    }
    static void Pump()
    {
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
    }
    void Click(TPanelButton* b)
    {
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << b->Name().toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        Pump();
    }
    void Status(WPARAM Code, LPARAM L = 0)
    {
        TMessage m;
        m.Msg = wm_StatusChanged;
        m.WParam = Code;
        m.LParam = L;
        F->WndProc(m);
    }
    // The display unit of the result set and of the copy the views read.
    void SetUnit(const QString& Unit)
    {
        for (TKQResultsExt* r : {G->KQResults.get(), G->CopyKQResults.get()}) {
            std::lock_guard<TKQResultsExt> l(*r);
            r->TemperatureUnit = Unit;
        }
    }
};

}  // namespace

TEST_F(HeatSetupTest, ConnectionTogglesAsOneTable)
{
    StartSimulated();
    const struct {
        const char* name;
        THeatingSet before;
        THeatings selectedBefore;
        int button;  // 0 liquid 1, 1 liquid 2, 2 solid
        THeatingSet after;
        THeatings selected;
    } cases[] = {
        {"liquid 1 added", {}, htNone, 0, {htLiquid1}, htLiquid1},
        {"liquid 2 beside liquid 1 keeps the selection", {htLiquid1}, htLiquid1, 1, {htLiquid1, htLiquid2}, htLiquid1},
        {"both liquids, none selected: liquid 2", {htLiquid1}, htNone, 1, {htLiquid1, htLiquid2}, htLiquid2},
        {"liquid 1 removed", {htLiquid1, htLiquid2}, htLiquid1, 0, {htLiquid2}, htLiquid2},
        {"the solid place stands alone", {htLiquid1, htLiquid2}, htLiquid1, 2, {htSolid}, htSolid},
        {"a liquid place removes the solid one", {htSolid}, htSolid, 0, {htLiquid1}, htLiquid1},
        {"liquid 2 removes the solid one", {htSolid}, htSolid, 1, {htLiquid2}, htLiquid2},
        {"the last place removed", {htLiquid2}, htLiquid2, 1, {}, htNone},
        {"the solid place removed", {htSolid}, htSolid, 2, {}, htNone},
    };
    TPanelButton* buttons[] = {F->bnCell1, F->bnCell2, F->bnCellSolid};
    const QString heat1 = TKQ6350HeatSetup::HeatLogFileName(htLiquid1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        M->SetHeatSourceConnected(c.before);
        M->SetActSelectHeating(htNone);
        if (c.selectedBefore == htSolid)
            M->SetActSelectHeating(htSolid);
        else if (c.selectedBefore != htNone)
            M->SetActSelectHeating(c.selectedBefore);
        ASSERT_EQ(M->HeatSourceConnected(), c.before);
        F->DataToFields();
        QFile::remove(heat1);
        Settle();
        Click(buttons[c.button]);
        EXPECT_EQ(M->HeatSourceConnected(), c.after);
        EXPECT_EQ(M->ActSelectHeating(), c.selected);
        // The buttons show the new set; every window hears of it.
        EXPECT_EQ(F->bnCell1->State(), c.after.Contains(htLiquid1) ? 1 : 0);
        EXPECT_EQ(F->bnCell2->State(), c.after.Contains(htLiquid2) ? 1 : 0);
        EXPECT_EQ(F->bnCellSolid->State(), c.after.Contains(htSolid) ? 1 : 0);
        EXPECT_GE(Count(wm_StatusChanged, olHeatingSourceConnected), 1);
        // Liquid heating 1 is off: the toggle rewrote its heat log.
        EXPECT_TRUE(QFile::exists(heat1));
    }
}

TEST_F(HeatSetupTest, UnsavedNewTestIsOfferedForSaving)
{
    StartSimulated();
    // The simulated box starts with liquid heating 1 connected; here none is.
    M->SetHeatSourceConnected(THeatingSet{});
    F->DataToFields();
    TMQXML& doc = *M->KQDoc();
    doc.SetFileName(DataPath + KQNewTestName + QStringLiteral(".xml"));
    // No copy of unsaved changes: no question.
    Folders.Dialogs.Clear();
    Click(F->bnCell1);
    EXPECT_EQ(Folders.Dialogs.Count(), 0);
    EXPECT_TRUE(M->HeatSourceConnected().Contains(htLiquid1));
    // With the copy the file manager asks; Cancel still toggles the place.
    QDir().mkpath(QFileInfo(doc.GetSaveFile()).path());
    QFile save(doc.GetSaveFile());
    ASSERT_TRUE(save.open(QIODevice::WriteOnly));
    save.write("<x/>");
    save.close();
    Folders.Dialogs.Push(mrCancel);
    Click(F->bnCell1);
    ASSERT_EQ(Folders.Dialogs.Count(), 1);
    EXPECT_TRUE(Folders.Dialogs.Requests().front().Text.contains(QStringLiteral("is not saved")));
    EXPECT_FALSE(M->HeatSourceConnected().Contains(htLiquid1));
    // A named document is never asked about.
    doc.SetFileName(DataPath + QStringLiteral("Oil 7.xml"));
    Folders.Dialogs.Clear();
    Click(F->bnCell2);
    EXPECT_EQ(Folders.Dialogs.Count(), 0);
}

TEST_F(HeatSetupTest, SwitchingOffZeroesTheDutyAndWritesTheWholeChart)
{
    StartOnBox();
    Click(F->bnCell1);
    ASSERT_EQ(M->HeatSourceConnected(), THeatingSet{htLiquid1});
    EXPECT_EQ(F->bnHeat1->Caption(), "Heating On");
    // On: a control step at once drives the heater.
    Click(F->bnHeat1);
    ASSERT_TRUE(M->IsHeating(htLiquid1));
    EXPECT_EQ(F->bnHeat1->Caption(), "Heating Off");
    Sim.WaitIdle();
    EXPECT_GT(Sim.PWMDuty(0), 0u);
    for (int i = 0; i < 4; ++i)
        Poll();
    TChartFrame& ch = *F->chLiquid1;
    ASSERT_EQ(ch.srPT100->Count(), 4);
    EXPECT_EQ(ch.srMat->Count(), 4);
    EXPECT_EQ(ch.srPWM->Count(), 4);
    EXPECT_EQ(ch.srPWM1->Count(), 0);
    // Duties in per mille, temperatures in degC.
    EXPECT_DOUBLE_EQ(ch.srPWM->YValues.Values.back(),
                     M->KQ6351Device1->PWMDuty(ocHeat1) * 1000.0 / M->KQ6351Device1->PWMPeriod());
    EXPECT_GT(ch.srPWM->YValues.Values.back(), 0);
    EXPECT_LE(ch.srPWM->YValues.Values.back(), 1000);
    EXPECT_NEAR(ch.srPT100->YValues.Values.back(), 23, 0.2);

    // Off: duty 0 at the box and the whole chart in the heat log.
    const QString log = TKQ6350HeatSetup::HeatLogFileName(htLiquid1);
    EXPECT_TRUE(log.endsWith(QStringLiteral("/Log/Oil 7_Heat#1.csv"))) << log.toStdString();
    QFile::remove(log);
    Click(F->bnHeat1);
    EXPECT_FALSE(M->IsHeating(htLiquid1));
    Sim.WaitIdle();
    EXPECT_EQ(Sim.PWMDuty(0), 0u);
    const QList<QByteArray> lines = FileLines(log);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "Time;PT100;Mat;PWM0;PWM1;\r");
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), HeatLogText(SeriesOf(&ch), QStringLiteral(";")));
    // The chart keeps its points.
    EXPECT_EQ(ch.srPT100->Count(), 4);
}

TEST_F(HeatSetupTest, ThroughTheDataModuleAndTheSolidPlace)
{
    StartSimulated();
    Click(F->bnCellSolid);
    ASSERT_EQ(M->HeatSourceConnected(), THeatingSet{htSolid});
    M->SetIsHeating(htSolid, true);
    Pump();
    for (int i = 0; i < 3; ++i)
        Poll();
    TChartFrame& ch = *F->chSolid;
    EXPECT_EQ(ch.srPT100->Title, "Bottom");
    ASSERT_GE(ch.srPWM->Count(), 3);
    EXPECT_EQ(ch.srPWM1->Count(), ch.srPWM->Count());
    // Switched off elsewhere (the heating strip, a sequence): both heaters
    // at 0 and the solid heat log written.
    const QString log = TKQ6350HeatSetup::HeatLogFileName(htSolid);
    EXPECT_TRUE(log.endsWith(QStringLiteral("Oil 7_Solid.csv")));
    QFile::remove(log);
    M->SetIsHeating(htSolid, false);
    Pump();
    EXPECT_EQ(M->KQ6351Device1->PWMDuty(ocHeat1), 0u);
    EXPECT_EQ(M->KQ6351Device1->PWMDuty(ocHeat2), 0u);
    const QList<QByteArray> lines = FileLines(log);
    ASSERT_EQ(lines.size(), ch.srPT100->Count() + 1);
    EXPECT_EQ(lines[0], "Time;Bottom;Top;BottomHeater;TopHeater;\r");
}

TEST_F(HeatSetupTest, APlaceThatLosesItsCellGetsDutyZero)
{
    StartOnBox();
    Click(F->bnCell1);
    Click(F->bnHeat1);
    Poll();
    Sim.WaitIdle();
    ASSERT_GT(Sim.PWMDuty(0), 0u);
    QFile::remove(TKQ6350HeatSetup::HeatLogFileName(htLiquid1));
    // The cell's sensor goes: the place is dropped at the next reading.
    Sim.SetChannelTemperature(2, 600);
    Poll();
    Poll();
    EXPECT_FALSE(M->HeatSourceConnected().Contains(htLiquid1));
    EXPECT_FALSE(M->IsHeating(htLiquid1));
    Sim.WaitIdle();
    EXPECT_EQ(Sim.PWMDuty(0), 0u);
    EXPECT_EQ(F->bnHeat1->State(), 1);
    EXPECT_TRUE(QFile::exists(TKQ6350HeatSetup::HeatLogFileName(htLiquid1)));
}

TEST_F(HeatSetupTest, ButtonStatesAroundFortyFiveDegrees)
{
    StartOnBox();
    const struct {
        double c1, c2, c3, c4;
        THeatingSet connected;
        int cell1, cell2, solid;
    } cases[] = {
        {23, 23, 23, 23, {}, 0, 0, 0},
        {23, 23, 23, 23, {htLiquid1, htLiquid2}, 1, 1, 0},
        {60, 23, 23, 23, {htLiquid1}, 3, 0, 0},
        {60, 23, 23, 23, {}, 2, 0, 0},
        {60, 60, 23, 23, {}, 2, 0, 2},   // the solid place reads the mean of channels 1 and 2
        {60, 60, 23, 23, {htLiquid1}, 3, 0, 0},
        {23, 23, 60, 23, {htLiquid2}, 0, 3, 0},
        {23, 23, 60, 23, {}, 0, 2, 0},
        {40, 40, 40, 40, {htLiquid1, htLiquid2}, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c1 << " " << c.c3 << " set " << c.connected.Bits());
        Temperatures(c.c1, c.c2, c.c3, c.c4);
        M->SetHeatSourceConnected(c.connected);
        Poll();
        ASSERT_EQ(M->HeatSourceConnected(), c.connected);
        F->DataToFields();
        EXPECT_EQ(F->bnCell1->State(), c.cell1);
        EXPECT_EQ(F->bnCell2->State(), c.cell2);
        EXPECT_EQ(F->bnCellSolid->State(), c.solid);
        // Normal mode: a place's temperature and heating only while connected.
        EXPECT_EQ(F->stCell1->isVisible(), c.connected.Contains(htLiquid1));
        EXPECT_EQ(F->bnHeat2->isVisible(), c.connected.Contains(htLiquid2));
        EXPECT_FALSE(F->chLiquid1->isVisible());
        EXPECT_FALSE(F->lbHeatingMat->isVisible());
    }
    // A liquid cell at place 2 keeps the solid button disabled on a real box.
    EXPECT_FALSE(F->bnCellSolid->isEnabled());
    // A place whose sequence runs cannot be disconnected or set.
    M->SetSequenceRunning(htLiquid1, true);
    F->DataToFields();
    EXPECT_FALSE(F->bnCell1->isEnabled());
    EXPECT_FALSE(F->edRefTemp1->isEnabled());
    EXPECT_TRUE(F->bnCell2->isEnabled());
    M->SetSequenceRunning(htLiquid1, false);
    M->SetSequenceRunning(htSolid, true);
    F->DataToFields();
    EXPECT_TRUE(F->bnCell1->isEnabled());
    EXPECT_FALSE(F->edRefTemp1->isEnabled());  // the solid place shares its heater
    M->SetSequenceRunning(htSolid, false);
}

TEST_F(HeatSetupTest, ExpertModeLabelsAndPointsOncePerStatus)
{
    StartOnBox(30, 31, 40, 41);
    G->SetUserMode(usrExpert);
    M->SetHeatSourceConnected({htLiquid1});
    F->DataToFields();
    EXPECT_TRUE(F->chLiquid1->isVisible());
    EXPECT_TRUE(F->lbHeatingMat->isVisible());
    EXPECT_TRUE(F->stCell2->isVisible());  // the expert sees every liquid place
    EXPECT_FALSE(F->stCellSolid->isVisible());
    Sim.SetChannelTemperature(4, 600);  // place 2's mat sensor missing
    Poll();
    // One point per series and status, connected or not.
    EXPECT_EQ(F->chLiquid1->srPT100->Count(), F->chLiquid1->srPWM->Count());
    EXPECT_EQ(F->chLiquid1->srPT100->Count(), 1);
    EXPECT_EQ(F->chLiquid2->srPT100->Count(), 1);
    EXPECT_EQ(F->chLiquid2->srMat->Count(), 0);
    EXPECT_EQ(F->chLiquid2->srPWM1->Count(), 0);  // not connected: no duty
    EXPECT_EQ(F->stMat2->Caption(), TKQ6350HeatSetup::NotConnectedText);
    EXPECT_EQ(F->stCell2->Caption(), G->GetMeasValue(M->ActTemperature(htLiquid2), rlInsulTemp));
    EXPECT_EQ(F->stMat1->Caption(), G->GetMeasValue(M->KQ6351Device1->ChTemperature(2), rlInsulTemp));
    G->SetUserMode(usrNormal);
}

TEST_F(HeatSetupTest, FahrenheitDisplay)
{
    StartOnBox();
    G->SetUserMode(usrExpert);
    SetUnit(QStringLiteral("\u00B0F"));
    M->SetHeatSourceConnected({htLiquid1, htLiquid2});
    M->SetRefTemperature(htLiquid1, 100);
    F->DataToFields();
    EXPECT_EQ(F->edRefTemp1->UnitStr(), "\u00B0F");
    EXPECT_DOUBLE_EQ(F->edRefTemp1->Min(), 32);
    EXPECT_DOUBLE_EQ(F->edRefTemp1->Max(), 302);   // 150 degC
    EXPECT_DOUBLE_EQ(F->edRefTemp2->Max(), 302);
    EXPECT_DOUBLE_EQ(F->edRefTempSolid->Max(), 392);  // 200 degC
    EXPECT_DOUBLE_EQ(F->edRefTemp1->Value(), 212);
    EXPECT_TRUE(F->edRefTemp1->Text().contains(QStringLiteral("212.0")));
    // Typed in degF, stored in degC.
    F->edRefTemp1->SetText(QStringLiteral("194"));
    EXPECT_NEAR(M->RefTemperature(htLiquid1), 90, 1e-9);
    // A typed value beyond the converted limit is refused.
    F->edRefTemp1->SetText(QStringLiteral("310"));
    EXPECT_NEAR(M->RefTemperature(htLiquid1), 90, 1e-9);
    // Liquid heating 1's chart keeps degC, the others take degF.
    Poll();
    EXPECT_NEAR(F->chLiquid1->srPT100->YValues.Values.back(), 23, 0.2);
    EXPECT_NEAR(F->chLiquid2->srPT100->YValues.Values.back(), 73.4, 0.4);
    EXPECT_TRUE(F->stCell1->Caption().contains(QStringLiteral("F")));
    SetUnit(QStringLiteral("\u00B0C"));
    G->SetUserMode(usrNormal);
}

TEST_F(HeatSetupTest, TypingIsNotOverwrittenByTheStatus)
{
    StartOnBox();
    M->SetHeatSourceConnected({htLiquid1});
    F->DataToFields();
    QApplication::setActiveWindow(F.get());
    F->activateWindow();
    F->edRefTemp1->setFocus();
    F->edRefTemp1->selectAll();
    QTest::keyClicks(F->edRefTemp1, QStringLiteral("88"));
    Poll();  // a status arrives while the operator types
    EXPECT_EQ(F->edRefTemp1->text(), "88");
    QTest::keyClick(F->edRefTemp1, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(M->RefTemperature(htLiquid1), 88);
    EXPECT_DOUBLE_EQ(M->KQ6351Device1->RefTemperature(htLiquid1), 88);
    // Committed, the field follows the data module again.
    M->SetRefTemperature(htLiquid1, 70);
    Pump();
    EXPECT_DOUBLE_EQ(F->edRefTemp1->Value(), 70);
}

TEST_F(HeatSetupTest, TheStripShowsTheSetTemperatureFields)
{
    StartOnBox();
    SetUnit(QStringLiteral("\u00B0F"));
    M->SetHeatSourceConnected({htLiquid1, htLiquid2});
    F->DataToFields();
    TComponent host;
    host.SetName(QStringLiteral("KQ6350ManualFrame1"));
    TKQ6350HeatFrame strip(&host);
    strip.Seams.RefTempText = [this](THeatings h) { return F->RefTempText(h); };
    // A set temperature changed elsewhere (a sequence) shows at once.
    M->SetRefTemperature(htLiquid2, 50);
    TMessage m;
    m.Msg = wm_SettingsChanged;
    m.WParam = olRefTempChanged;
    strip.WMSettingsChanged(m);
    F->WndProc(m);
    EXPECT_EQ(strip.lbRefLeft->text(), F->edRefTemp1->Text().trimmed());
    EXPECT_EQ(strip.lbRefRight->text(), F->edRefTemp2->Text().trimmed());
    EXPECT_EQ(strip.lbRefRight->text(), QStringLiteral("122.0 \u00B0F"));
    EXPECT_EQ(strip.lbRefSolid->text(), F->edRefTempSolid->Text().trimmed());
    SetUnit(QStringLiteral("\u00B0C"));
}

TEST_F(HeatSetupTest, DocInitMakesTheNewTestDocument)
{
    StartSimulated();
    TMQXML& doc = *M->KQDoc();
    const struct {
        const char* name;
        QString file, kqName;
        QString wantFile, wantName;
    } cases[] = {
        {"blank file name", QString(), QStringLiteral("x"), DataPath + "New Test.xml", "New Test"},
        {"blank KQ name", QStringLiteral("/d/Oil.xml"), QString(), DataPath + "New Test.xml", "New Test"},
        {"named document kept", QStringLiteral("/d/Oil.xml"), QStringLiteral("Oil"), "/d/Oil.xml", "Oil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doc.New();
        doc.SetFileName(c.file);
        doc.KQ().SetName(c.kqName);
        doc.KQ().Setup().SWVersion().SetValue(QStringLiteral("old"));
        SendMessage(F->Handle(), wm_KQDocInit, 0, 0);
        EXPECT_EQ(doc.FileName(), c.wantFile);
        EXPECT_EQ(doc.KQ().Name(), c.wantName);
        EXPECT_EQ(doc.KQ().Setup().SWVersion().Value(), G->SWVersion);
        EXPECT_EQ(doc.KQ().Setup().DateFormat().Value(), FormatSettings().ShortDateFormat);
        EXPECT_EQ(doc.KQ().Setup().TimeFormat().Value(), FormatSettings().LongTimeFormat);
    }
}

TEST_F(HeatSetupTest, PictureInExpertModeWithChartData)
{
    StartOnBox(23, 24, 60, 62);
    G->SetUserMode(usrExpert);
    Click(F->bnCell1);
    Click(F->bnCell2);
    M->SetRefTemperature(htLiquid1, 80);
    Click(F->bnHeat1);
    for (int i = 0; i < 30; ++i) {
        Temperatures(23 + i * 1.5, 24 + i * 2.0, 60, 62 - i * 0.1);
        Poll();
    }
    ASSERT_EQ(F->chLiquid1->srPT100->Count(), 30);
    F->resize(760, 520);
    const QImage img = F->grab().toImage();
    EXPECT_TRUE(img.save(TestOutputPath(QStringLiteral("heat_setup_expert.png"))));
    G->SetUserMode(usrNormal);
}

TEST_F(HeatSetupTest, SimulatedStepsGiveOneHeatLogLineEach)
{
    StartSimulated();
    ASSERT_TRUE(M->HeatSourceConnected().Contains(htLiquid1));
    TChartFrame& ch = *F->chLiquid1;
    const int before = ch.srPT100->Count();
    constexpr int steps = 5;
    for (int i = 0; i < steps; ++i)
        Poll();
    EXPECT_EQ(ch.srPT100->Count(), before + steps);
    const QString log = TKQ6350HeatSetup::HeatLogFileName(htLiquid1);
    QFile::remove(log);
    ASSERT_TRUE(F->WriteHeatLog(htLiquid1));
    EXPECT_EQ(FileLines(log).size(), 1 + before + steps);   // the header and one line per step
}

// A set temperature that the settings file holds beyond its heating's maximum
// is limited to the maximum of the same file when it is loaded (and said in
// the program log): the field shows the value in force, and "Heat" regulates
// the simulated liquid to it, the box's target never above it. One within its
// maximum heats to it as before, also above the stock maximum when the file
// raises the maximum.
TEST_F(HeatSetupTest, AStoredSetTemperatureNeverHeatsBeyondItsMaximum)
{
    struct TCase {
        const char* Stored;
        const char* Max;
        double InForce;
    };
    const TCase cases[] = {{"500", "150", 150}, {"80", "150", 80}, {"170", "180", 170}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Stored);
        F.reset();
        M.reset();
        WriteSetting(QStringLiteral("RefTemperature[0]"), QString::fromLatin1(c.Stored));
        WriteSetting(QStringLiteral("MaxLiquidTemperature"), QString::fromLatin1(c.Max));
        WriteSetting(QStringLiteral("HeatSourceConnected"), QStringLiteral("1"));
        StartSimulated();
        TKQ6351Device& box = *M->KQ6351Device1;
        const double max = QString::fromLatin1(c.Max).toDouble();
        EXPECT_DOUBLE_EQ(M->MaxLiquidTemperature(), max);
        EXPECT_DOUBLE_EQ(M->RefTemperature(htLiquid1), c.InForce);
        EXPECT_DOUBLE_EQ(box.GetRefTempForControl(htLiquid1), c.InForce);
        EXPECT_DOUBLE_EQ(F->edRefTemp1->Value(), c.InForce);
        EXPECT_EQ(F->RefTempText(htLiquid1), QStringLiteral("%1 \u00B0C").arg(c.InForce, 0, 'f', 1));
        EXPECT_EQ(TKQGlobalFolders::ProgramLogText().contains(
                      QStringLiteral("set temperature %1 C of liquid heating 1 above its maximum, limited to %2 C")
                          .arg(QString::fromLatin1(c.Stored), QString::fromLatin1(c.Max))),
                  c.InForce != QString::fromLatin1(c.Stored).toDouble());

        Click(F->bnHeat1);
        ASSERT_TRUE(box.IsHeating(htLiquid1));
        double highest = box.ChTemperature(1);
        for (int i = 0; i < 20; ++i) {
            Poll();
            highest = std::max(highest, box.ChTemperature(1));
            EXPECT_LE(box.GetRefTempForControl(htLiquid1), max);
            EXPECT_DOUBLE_EQ(M->RefTemperature(htLiquid1), c.InForce);
        }
        EXPECT_LE(highest, c.InForce);
        EXPECT_NEAR(box.ChTemperature(1), c.InForce, 0.1);
        Click(F->bnHeat1);
        EXPECT_FALSE(box.IsHeating(htLiquid1));
    }
}

// In expert mode place 2's sensors are charted while the place is not
// connected; its duty only from the status after it is connected. The heat
// log has a line for every time, each series' value taken then or an empty
// field: no duty stands under a time it was not taken at, none is left out.
TEST_F(HeatSetupTest, EveryValueOfTheHeatLogStandsUnderItsTime)
{
    StartOnBox(30, 31, 40, 41);
    G->SetUserMode(usrExpert);
    M->SetHeatSourceConnected({htLiquid1});
    F->DataToFields();
    for (int i = 0; i < 3; ++i)
        Poll();
    TChartFrame& ch = *F->chLiquid2;
    ASSERT_EQ(ch.srPWM1->Count(), 0);
    const int before = ch.srPT100->Count();
    ASSERT_GE(before, 2);
    M->SetHeatSourceConnected({htLiquid1, htLiquid2});
    F->DataToFields();
    for (int i = 0; i < 3; ++i)
        Poll();
    G->SetUserMode(usrNormal);
    ASSERT_GE(ch.srPWM1->Count(), 2);

    const QString log = TKQ6350HeatSetup::HeatLogFileName(htLiquid2);
    QFile::remove(log);
    ASSERT_TRUE(F->WriteHeatLog(htLiquid2));
    const QList<QByteArray> lines = FileLines(log);
    const std::vector<const TChartSeries*> series = SeriesOf(&ch);
    std::vector<double> times;
    for (const TChartSeries* s : series)
        times.insert(times.end(), s->XValues.Values.begin(), s->XValues.Values.begin() + s->Count());
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    ASSERT_EQ(lines.size(), qsizetype(1 + times.size())) << "a line for every time";
    const TFormatSettings& fs = FormatSettings();
    for (size_t j = 0; j < times.size(); ++j) {
        SCOPED_TRACE(j);
        const QList<QByteArray> fields = lines[qsizetype(j) + 1].split(';');
        ASSERT_EQ(fields.size(), qsizetype(series.size()) + 2);
        const double x = times[j];
        EXPECT_EQ(fields[0], (FormatDateTimeWith(fs.ShortDateFormat, x, fs) + QLatin1Char(' ') +
                              FormatDateTimeWith(fs.LongTimeFormat, x, fs))
                                 .toLatin1());
        for (size_t k = 0; k < series.size(); ++k) {
            QByteArray taken;
            for (int i = 0; i < series[k]->Count(); ++i)
                if (series[k]->XValues.Values[size_t(i)] == x)
                    taken = HeatLogNumber(series[k]->YValues.Values[size_t(i)]).toLatin1();
            EXPECT_EQ(fields[qsizetype(k) + 1], taken) << series[k]->Title.toStdString();
        }
    }
}

// A heating goes on at the set temperature its field shows, also one typed
// without Return (touch input: leaving the field commits nothing); a text
// that does not read keeps the heating off with a word that does not wait;
// off goes at once whatever the field shows.
TEST_F(HeatSetupTest, HeatingComesOnAtTheShownSetTemperature)
{
    StartOnBox();
    Click(F->bnCell1);
    const TScopedTouchScreenInput touch(true);
    M->SetRefTemperature(htLiquid1, 70);
    F->DataToFields();
    Folders.Dialogs.Clear();
    auto typeOnly = [this](const char* T) {
        F->edRefTemp1->setFocus();
        F->edRefTemp1->selectAll();
        QTest::keyClicks(F->edRefTemp1, QString::fromLatin1(T));
    };
    typeOnly("8k8");
    Click(F->bnHeat1);
    EXPECT_FALSE(M->IsHeating(htLiquid1));
    EXPECT_DOUBLE_EQ(M->RefTemperature(htLiquid1), 70);
    ASSERT_EQ(Folders.Dialogs.Count(), 1);
    EXPECT_TRUE(Folders.Dialogs.Requests().back().Text.startsWith(QStringLiteral("Heating not switched on.\r\n")))
        << Folders.Dialogs.Requests().back().Text.toStdString();
    EXPECT_FALSE(Folders.Dialogs.Requests().back().Key.isEmpty()) << "a box that does not wait";

    typeOnly("88");
    Click(F->bnHeat1);
    EXPECT_TRUE(M->IsHeating(htLiquid1));
    EXPECT_DOUBLE_EQ(M->RefTemperature(htLiquid1), 88);
    EXPECT_DOUBLE_EQ(M->KQ6351Device1->RefTemperature(htLiquid1), 88);

    typeOnly("8k8");
    Click(F->bnHeat1);
    EXPECT_FALSE(M->IsHeating(htLiquid1));
    EXPECT_EQ(Folders.Dialogs.Count(), 1);
}

// The expert's chart of a liquid place whose heating is off, with only the
// material sensor plugged: the one series it shows is on a time axis, as
// with every sensor in (the times of the readings, from 10:00 on).
TEST_F(HeatSetupTest, OnlyTheMatSensorStillGivesATimeAxis)
{
    StartOnBox(600, 31, 600, 600);  // 600: no sensor
    G->SetUserMode(usrExpert);
    M->SetHeatSourceConnected({});
    F->DataToFields();
    for (int i = 0; i < 4; ++i) {
        Sim.SetChannelTemperature(2, 31 + i);
        Poll();
    }
    TChartFrame& ch = *F->chLiquid1;
    ASSERT_TRUE(ch.isVisible());
    EXPECT_EQ(ch.srPT100->Count(), 0);
    EXPECT_EQ(ch.srPWM->Count(), 0);
    ASSERT_GE(ch.srMat->Count(), 4);
    QStringList labels;
    ch.Chart->OnGetAxisLabel = [&](TFChart*, bool IsX, double, QString& Label) {
        if (IsX)
            labels << Label;
    };
    const QImage img = ch.Chart->grab().toImage();
    ch.Chart->OnGetAxisLabel = nullptr;
    EXPECT_TRUE(img.save(TestOutputPath(QStringLiteral("heat_chart_mat_only.png"))));
    ASSERT_FALSE(labels.isEmpty());
    const QRegularExpression time(QStringLiteral("^10:\\d\\d(:\\d\\d)?$"));
    for (const QString& l : labels)
        EXPECT_TRUE(time.match(l).hasMatch()) << l.toStdString();
    G->SetUserMode(usrNormal);
}
