// The heating and cell strip over the analyzer data module and the control
// box simulator on 127.0.0.1: the cell lists and their popups, the group and
// background clicks with their guards, the heating buttons, the messages the
// host forwards, the settings and a picture.
#include "app/KQHeatingSelector.h"

#include "controls/gui/PanelButton.h"
#include "engine/KQMeasValues.h"
#include "engine/KQMessages.h"
#include "tests/app_core/KQ6350DataModuleKit.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

namespace {

struct HeatFrameTest : TDataModuleFixture {
    TComponent Host;
    std::unique_ptr<TKQ6350HeatFrame> F;

    void Start(int Cells = 3)
    {
        const double temps[] = {23, 23, 60, 60};
        for (int ch = 1; ch <= 4; ++ch)
            Sim.SetChannelTemperature(ch, temps[ch - 1]);
        BuildOnBox();
        M->Update(0);  // the box's sensors read
        ASSERT_GT(M->ActTemperature(htLiquid2), 45);
        ASSERT_LT(M->ActTemperature(htLiquid1), 45);
        M->SetNumberOfCells(Cells);
        M->SetHeatSourceConnected({htLiquid1, htLiquid2});
        ASSERT_EQ(M->HeatSourceConnected(), (THeatingSet{htLiquid1, htLiquid2}));
        Host.SetName(QStringLiteral("KQ6350ManualFrame1"));
        F = std::make_unique<TKQ6350HeatFrame>(&Host);
        F->resize(760, 150);
        F->show();
        Status(olHeatingSourceConnected);
        Settle();
    }
    ~HeatFrameTest() override { F.reset(); }
    void Status(WPARAM Code)
    {
        TMessage m;
        m.Msg = wm_StatusChanged;
        m.WParam = Code;
        F->WMStatusChanged(m);
    }
    void Settings(WPARAM Code)
    {
        TMessage m;
        m.Msg = wm_SettingsChanged;
        m.WParam = Code;
        F->WMSettingsChanged(m);
    }
    static QStringList Captions(TPanelButton* b)
    {
        QStringList l;
        for (int i = 0; i < b->StateCount(); ++i)
            l << b->GetCaptionOf(i);
        return l;
    }
    static void Pump()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    // The operator opens the cell popup and takes the entry with that caption.
    static void Choose(TPanelButton* b, const QString& caption) { ChoosePopupEntry(b, caption); }
    // A click on a group's frame (its title line), not on one of its controls.
    static void ClickGroup(QGroupBox* g) { QTest::mouseClick(g, Qt::LeftButton, {}, QPoint(3, 3)); }
};

}  // namespace

TEST(HeatFrameCaption, CellNumberRules)
{
    const struct {
        const char* caption;
        int cell;
    } cases[] = {
        {"Cell 3", 3}, {"Cell 12", 12}, {"", -1}, {"Cell", -1}, {"Cell x", -1}, {"Cell 3a", -1}, {"Zelle 7", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CellNrFromCaption(QString::fromLatin1(c.caption)), c.cell) << c.caption;
}

TEST_F(HeatFrameTest, PopupsLeaveOutTheCellOfTheOtherLiquidHeating)
{
    Start();
    const QStringList all{"", "Cell 1", "Cell 2", "Cell 3"};
    EXPECT_EQ(Captions(F->bnCellLiquid1), all);
    EXPECT_EQ(F->bnCellLiquid1->PopupStateMax, 3);
    EXPECT_EQ(F->bnCellLiquid1->GetImgIndexOf(0), 0);  // 23 degC
    EXPECT_EQ(F->bnCellLiquid2->GetImgIndexOf(0), 1);  // 60 degC read on the box
    EXPECT_EQ(F->bnCellSolid->GetImgIndexOf(0), 2);
    EXPECT_EQ(F->bnCellLiquid1->GetImgIndexOf(1), -1);
    EXPECT_TRUE(F->gbCell1->isVisible());
    EXPECT_TRUE(F->gbCell2->isVisible());
    EXPECT_FALSE(F->gbCellSolid->isVisible());

    // Liquid heating 2 takes cell 2: it becomes the selection.
    Choose(F->bnCellLiquid2, QStringLiteral("Cell 2"));
    EXPECT_EQ(F->Selected(), htLiquid2);
    EXPECT_TRUE(F->imSelRight->isVisible());
    EXPECT_EQ(M->ActSelectHeating(), htLiquid2);
    EXPECT_EQ(M->ActCellToMeasure(), 2);
    EXPECT_EQ(M->ConnectedCells(htLiquid2), 2);
    EXPECT_EQ(Count(wm_SettingsChanged, olCellChanged), 1);
    Settings(olCellChanged);  // forwarded by the host
    EXPECT_EQ(Captions(F->bnCellLiquid1), (QStringList{"", "Cell 1", "Cell 3"}));
    EXPECT_EQ(F->bnCellLiquid1->PopupStateMax, 2);
    EXPECT_EQ(Captions(F->bnCellLiquid2), all);
    EXPECT_EQ(F->bnCellLiquid2->Caption(), "Cell 2");
    EXPECT_EQ(F->FindCellState(F->bnCellLiquid1, 3), 2);
    EXPECT_EQ(F->FindCellState(F->bnCellLiquid1, 2), -1);

    // Liquid heating 1 takes cell 3; each list now leaves out the other's cell.
    Choose(F->bnCellLiquid1, QStringLiteral("Cell 3"));
    EXPECT_EQ(M->ActSelectHeating(), htLiquid1);
    EXPECT_EQ(M->ActCellToMeasure(), 3);
    Settings(olCellChanged);
    EXPECT_EQ(Captions(F->bnCellLiquid1), (QStringList{"", "Cell 1", "Cell 3"}));
    EXPECT_EQ(Captions(F->bnCellLiquid2), (QStringList{"", "Cell 1", "Cell 2"}));
    EXPECT_EQ(F->bnCellLiquid1->Caption(), "Cell 3");
    EXPECT_EQ(F->bnCellLiquid2->Caption(), "Cell 2");
    EXPECT_EQ(F->bnCellLiquid2->PopupStateMax, 2);

    // A rebuild moves the entry of cell 3 of liquid heating 1; it keeps cell 3.
    F->bnCellLiquid2->SetState(0);
    F->SetButtons();
    EXPECT_EQ(F->bnCellLiquid1->PopupStateMax, 3);
    EXPECT_EQ(F->bnCellLiquid1->State(), 3);
    EXPECT_EQ(F->bnCellLiquid1->Caption(), "Cell 3");
    // A cell that is gone leaves the button without a cell.
    M->SetNumberOfCells(2);
    F->SetButtons();
    EXPECT_EQ(F->bnCellLiquid1->State(), 0);
    EXPECT_EQ(F->bnCellLiquid1->Caption(), "");

    // No cells: only the picture entry, nothing to offer.
    M->SetNumberOfCells(0);
    F->SetButtons();
    for (TPanelButton* b : {F->bnCellLiquid1, F->bnCellLiquid2, F->bnCellSolid})
        EXPECT_EQ(Captions(b), QStringList{""});
    EXPECT_EQ(F->bnCellLiquid1->PopupStateMax, 0);
    EXPECT_EQ(F->bnCellLiquid2->PopupStateMax, 0);
}

TEST_F(HeatFrameTest, OtherCellNotLeftOutWhenItsPlaceIsNotConnected)
{
    Start();
    Choose(F->bnCellLiquid2, QStringLiteral("Cell 1"));
    F->SetButtons();
    EXPECT_EQ(F->bnCellLiquid1->PopupStateMax, 2);
    M->KQ6351Device1->SetChTemperature(4, 900);  // liquid place 2 loses its cell
    M->SetHeatSourceConnected(M->HeatSourceConnected());
    ASSERT_EQ(M->HeatSourceConnected(), THeatingSet{htLiquid1});
    F->bnCellLiquid2->SetState(1);
    F->SetButtons();
    EXPECT_EQ(Captions(F->bnCellLiquid1), (QStringList{"", "Cell 1", "Cell 2", "Cell 3"}));
    EXPECT_EQ(F->bnCellLiquid1->PopupStateMax, 3);
    Status(olHeatingSourceConnected);
    EXPECT_FALSE(F->gbCell2->isVisible());
    EXPECT_EQ(F->bnCellLiquid2->State(), 0);  // its place is gone
}

TEST_F(HeatFrameTest, GroupClicksAndTheirGuards)
{
    Start();
    // No cell chosen: nothing.
    ClickGroup(F->gbCell1);
    EXPECT_EQ(F->Selected(), htNone);
    EXPECT_EQ(M->ActSelectHeating(), htNone);

    Choose(F->bnCellLiquid1, QStringLiteral("Cell 1"));
    Choose(F->bnCellLiquid2, QStringLiteral("Cell 2"));
    ASSERT_EQ(M->ActSelectHeating(), htLiquid2);
    // High voltage on, or a DC test: the group click changes nothing.
    M->HVSource()->SetRefACVoltage(1000);
    M->HVSource()->SetHVOn();
    ASSERT_TRUE(M->IsHVOn());
    ClickGroup(F->gbCell1);
    EXPECT_EQ(M->ActSelectHeating(), htLiquid2);
    M->HVSource()->SetHVOff(true);
    M->SetIsDCTesting(true);
    ClickGroup(F->gbCell1);
    EXPECT_EQ(M->ActSelectHeating(), htLiquid2);
    M->SetIsDCTesting(false);
    // Otherwise the group selects its heating and its cell.
    ClickGroup(F->gbCell1);
    EXPECT_EQ(F->Selected(), htLiquid1);
    EXPECT_EQ(M->ActSelectHeating(), htLiquid1);
    EXPECT_EQ(M->ActCellToMeasure(), 1);
    ClickGroup(F->gbCell2);
    EXPECT_EQ(M->ActSelectHeating(), htLiquid2);
    EXPECT_EQ(M->ActCellToMeasure(), 2);

    // A state above 0 whose caption names no cell: the heating, no cell.
    F->bnCellLiquid1->SetCaptionItems({QStringLiteral("\"\",0"), QStringLiteral("\"\",-1")});
    F->bnCellLiquid1->SetState(1);
    F->gbCell1Click();
    EXPECT_EQ(M->ActSelectHeating(), htLiquid1);
    EXPECT_EQ(M->ActCellToMeasure(), -1);

    // The solid group only marks itself; the data module keeps its choice.
    F->gbCellSolidClick();  // (the group shows only with a solid cell)
    EXPECT_EQ(F->Selected(), htSolid);
    EXPECT_TRUE(F->imSelSolid->isVisibleTo(F->gbCellSolid));
    EXPECT_EQ(M->ActSelectHeating(), htLiquid1);
}

TEST_F(HeatFrameTest, BackgroundClickAndItsGuards)
{
    Start();
    Choose(F->bnCellLiquid1, QStringLiteral("Cell 1"));
    ASSERT_EQ(M->ActSelectHeating(), htLiquid1);
    struct Guard {
        const char* name;
        std::function<void(bool)> set;
    } guards[] = {
        {"high voltage",
         [this](bool on) {
             M->HVSource()->SetRefACVoltage(1000);
             on ? M->HVSource()->SetHVOn() : M->HVSource()->SetHVOff(true);
         }},
        {"DC test", [this](bool on) { M->SetIsDCTesting(on); }},
        {"shorting", [this](bool on) { M->SetIsDCShorting(on); }},
        {"page's DC test", [this](bool on) { F->Seams.DCTestRunning = [on] { return on; }; }},
        {"page's shorting", [this](bool on) { F->Seams.DCShorting = [on] { return on; }; }},
        {"sequence", [this](bool on) { M->SetSequenceRunning(htSolid, on); }},
    };
    for (const Guard& g : guards) {
        SCOPED_TRACE(g.name);
        g.set(true);
        Settle();
        QTest::mouseClick(F.get(), Qt::LeftButton, {}, QPoint(F->width() - 3, F->height() - 3));
        EXPECT_EQ(M->ActSelectHeating(), htLiquid1);
        EXPECT_EQ(F->Selected(), htLiquid1);
        EXPECT_EQ(Count(wm_SettingsChanged, olCellChanged), 0);
        g.set(false);
    }
    // Unguarded: nothing selected any more, and the pages are told once.
    Settle();
    QTest::mouseClick(F.get(), Qt::LeftButton, {}, QPoint(F->width() - 3, F->height() - 3));
    EXPECT_EQ(M->ActSelectHeating(), htNone);
    EXPECT_EQ(F->Selected(), htNone);
    EXPECT_EQ(F->bnCellLiquid1->State(), 0);
    EXPECT_TRUE(F->bnDoHeatSolid->isEnabled());
    EXPECT_EQ(Count(wm_SettingsChanged, olCellChanged), 1);
    // Nothing was selected: no message.
    Settle();
    F->FrameClick();
    EXPECT_EQ(Count(wm_SettingsChanged), 0);
    // The solid heating, once selected, is never cleared here.
    M->SetActSelectHeating(htSolid);
    F->SetSelected(htSolid);
    Settle();
    F->FrameClick();
    EXPECT_EQ(M->ActSelectHeating(), htSolid);
    EXPECT_EQ(F->Selected(), htSolid);
    EXPECT_EQ(Count(wm_SettingsChanged), 0);
}

TEST_F(HeatFrameTest, HeatingButtonsTemperaturesAndEnables)
{
    Start();
    Status(olStatusCell);
    // A heating button toggles the box's heating and waits for the status.
    QTest::mouseClick(F->bnDoHeat1, Qt::LeftButton);
    EXPECT_TRUE(M->IsHeating(htLiquid1));
    EXPECT_TRUE(M->KQ6351Device1->IsHeating(htLiquid1));
    EXPECT_FALSE(F->bnDoHeat1->isEnabled());
    EXPECT_EQ(Count(wm_StatusChanged, olHeatingOnOff), 1);
    Status(olHeatingOnOff);
    EXPECT_TRUE(F->bnDoHeat1->isEnabled());
    EXPECT_EQ(F->bnDoHeat1->State(), 1);
    QTest::mouseClick(F->bnDoHeat1, Qt::LeftButton);
    EXPECT_FALSE(M->IsHeating(htLiquid1));
    Status(olHeatingOnOff);
    EXPECT_EQ(F->bnDoHeat1->State(), 0);

    // While its runner's sequence runs, the button stops it instead.
    std::vector<int> stopped;
    F->Seams.RunnerIsRunning = [](int r) { return r == 2 || r == 1; };
    F->Seams.RunnerStopSequence = [&](int r) { stopped.push_back(r); };
    QTest::mouseClick(F->bnDoHeat2, Qt::LeftButton);
    F->bnDoHeatSolidClick();
    EXPECT_EQ(stopped, (std::vector<int>{2, 1}));
    EXPECT_FALSE(M->IsHeating(htLiquid2));
    EXPECT_FALSE(M->IsHeating(htSolid));
    EXPECT_FALSE(F->bnDoHeat2->isEnabled());
    F->Seams.RunnerIsRunning = nullptr;

    // Temperatures as the catalogue shows the insulation temperature; a
    // channel without a sensor shows "nc" and its heating cannot be switched.
    Status(olStatus);
    EXPECT_EQ(F->stCell1->text(), G->GetMeasValue(M->ActTemperature(htLiquid1), rlInsulTemp));
    EXPECT_EQ(F->stCell2->text(), G->GetMeasValue(M->ActTemperature(htLiquid2), rlInsulTemp));
    EXPECT_NE(F->stCell1->text(), "nc");
    TKQ6351Device& box = *M->KQ6351Device1;
    const struct {
        double ch1, ch3;
        bool heat1, heat2, heatSolid;
    } cases[] = {{23, 900, true, false, true}, {-150, 60, false, true, true}, {-150, 900, false, false, false}};
    for (const auto& c : cases) {
        box.SetChTemperature(1, c.ch1);
        box.SetChTemperature(3, c.ch3);
        Status(olStatus);
        EXPECT_EQ(F->stCell1->text() == "nc", !c.heat1);
        EXPECT_EQ(F->stCellSolid->text() == "nc", !c.heat1);  // the solid heating follows channel 1
        EXPECT_EQ(F->stCell2->text() == "nc", !c.heat2);
        EXPECT_EQ(F->bnDoHeat1->isEnabled(), c.heat1);
        EXPECT_EQ(F->bnDoHeat2->isEnabled(), c.heat2);
        EXPECT_EQ(F->bnDoHeatSolid->isEnabled(), c.heatSolid);
    }
    box.SetChTemperature(1, 23);
    box.SetChTemperature(3, 60);

    // Cell buttons: disabled while HV is on (status and heating codes only),
    // and while their heating's sequence runs.
    M->HVSource()->SetRefACVoltage(1000);
    M->HVSource()->SetHVOn();
    Status(olStatusTemp);
    EXPECT_TRUE(F->bnCellLiquid1->isEnabled());
    Status(olStatus);
    EXPECT_FALSE(F->bnCellLiquid1->isEnabled());
    EXPECT_FALSE(F->bnCellSolid->isEnabled());
    M->HVSource()->SetHVOff(true);
    M->SetSequenceRunning(htLiquid2, true);
    Status(olHeatingOnOff);
    EXPECT_TRUE(F->bnCellLiquid1->isEnabled());
    EXPECT_FALSE(F->bnCellLiquid2->isEnabled());
    M->SetSequenceRunning(htLiquid2, false);
    F->EnableAll(true);
    EXPECT_TRUE(F->bnCellLiquid2->isEnabled());
}

TEST_F(HeatFrameTest, MarksFollowTheSettingsMessages)
{
    Start();
    Choose(F->bnCellLiquid1, QStringLiteral("Cell 2"));
    // The data module changes the selection; the host forwards 1426.
    F->SetSelected(htNone);
    F->bnCellLiquid1->SetState(2);
    Settings(olStatus);  // other codes are not handled
    EXPECT_FALSE(F->imSelLeft->isVisible());
    Settings(olRefTempChanged);
    EXPECT_EQ(F->Selected(), htLiquid1);
    EXPECT_TRUE(F->imSelLeft->isVisible());
    EXPECT_FALSE(F->imHVLeft->isVisible());
    EXPECT_EQ(F->lbRefLeft->text(), G->GetMeasValue(M->RefTemperature(htLiquid1), rlInsulTemp));
    F->Seams.RefTempText = [](THeatings h) { return QStringLiteral("set %1").arg(int(h)); };
    Settings(olCellChanged);
    EXPECT_EQ(F->lbRefRight->text(), "set 1");
    EXPECT_EQ(F->lbRefSolid->text(), "set 2");
    EXPECT_EQ(F->bnCellLiquid1->Caption(), "Cell 2");
    // The HV mark stands beside the selected heating while the voltage is on.
    M->HVSource()->SetRefACVoltage(1000);
    M->HVSource()->SetHVOn();
    Settings(olCellChanged);
    EXPECT_TRUE(F->imHVLeft->isVisible());
    EXPECT_FALSE(F->imHVRight->isVisible());
    F->hide();
    F->SetSelected(htLiquid1);
    F->show();
    EXPECT_FALSE(F->imHVLeft->isVisible());  // not showing when marked
    M->HVSource()->SetHVOff(true);
    F->Seams.DCShorting = [] { return true; };
    F->SetSelected(htLiquid1);
    EXPECT_TRUE(F->imHVLeft->isVisible());
    F->Seams.DCShorting = nullptr;

    // A new document: nothing marked, nothing selected (the solid heating stays).
    TMessage init;
    init.Msg = wm_KQDocInit;
    F->WMDocInit(init);
    EXPECT_EQ(F->Selected(), htNone);
    EXPECT_EQ(M->ActSelectHeating(), htNone);
    EXPECT_FALSE(F->imSelLeft->isVisible());
    M->SetActSelectHeating(htSolid);
    F->WMDocInit(init);
    EXPECT_EQ(M->ActSelectHeating(), htSolid);
}

TEST_F(HeatFrameTest, SequenceTextsAndSettings)
{
    Start();
    TMessage m;
    m.Msg = wm_SeqMessage;
    m.Text = QStringLiteral("Step 3: heating to 90 degC");
    m.HasText = true;
    m.LParam = 0;
    F->WMSeqMessage(m);
    EXPECT_FALSE(F->lbSeqLeft->isVisible());  // no sequence runs
    EXPECT_EQ(F->lbSeqLeft->text(), m.Text);
    M->SetSequenceRunning(htLiquid2, true);
    m.LParam = 1;
    F->WMSeqMessage(m);
    EXPECT_TRUE(F->lbSeqRight->isVisible());
    EXPECT_EQ(F->lbSeqRight->text(), m.Text);
    m.LParam = 2;
    m.Text = QStringLiteral("ignored");
    F->WMSeqMessage(m);
    EXPECT_NE(F->lbSeqLeft->text(), "ignored");
    EXPECT_NE(F->lbSeqRight->text(), "ignored");
    M->SetSequenceRunning(htLiquid2, false);

    // The states are stored under "<owner>.<frame>" with every choice.
    Choose(F->bnCellLiquid2, QStringLiteral("Cell 3"));
    TIniFile ini(KQWinCFGFileName);
    const QString section = QStringLiteral("KQ6350ManualFrame1.KQ6350HeatFrame1");
    EXPECT_EQ(ini.ReadInteger(section, QStringLiteral("Selected"), -1), int(htLiquid2));
    EXPECT_EQ(ini.ReadInteger(section, QStringLiteral("CellLiquid2"), -1), 3);
    EXPECT_EQ(ini.ReadInteger(section, QStringLiteral("CellLiquid1"), -1), 0);
    // A frame of the same host loads them; with nothing selected the marking
    // clears every liquid button whose sequence does not run.
    {
        TKQ6350HeatFrame cleared(&Host);
        cleared.LoadSettings();
        EXPECT_EQ(cleared.bnCellLiquid2->State(), 0);
    }
    M->SetSequenceRunning(htLiquid2, true);
    TKQ6350HeatFrame other(&Host);
    other.LoadSettings();
    EXPECT_EQ(other.bnCellLiquid2->State(), 3);  // shown once the lists come
    EXPECT_EQ(other.Selected(), htNone);
    TMessage s;
    s.Msg = wm_StatusChanged;
    s.WParam = olStatus;
    other.WMStatusChanged(s);
    EXPECT_EQ(other.bnCellLiquid2->Caption(), "Cell 3");
}

TEST_F(HeatFrameTest, PictureOfTheStrip)
{
    Start();
    const QString doc = MakeDocument(QStringLiteral("Transformer oil 4711.xml"));
    M->SetCellInfo(0, {QStringLiteral("S1"), 1e-11, 20, QStringLiteral("2026-01-01"), doc});
    M->SetIsHeating(htLiquid2, true);
    Choose(F->bnCellLiquid1, QStringLiteral("Cell 1"));
    M->HVSource()->SetRefACVoltage(1000);
    M->HVSource()->SetHVOn();
    Status(olStatusCell);
    Settings(olCellChanged);
    EXPECT_TRUE(F->imSelLeft->isVisible());
    EXPECT_TRUE(F->imHVLeft->isVisible());
    EXPECT_EQ(F->bnDoHeat2->State(), 1);
    F->resize(F->sizeHint().expandedTo(QSize(760, 0)));
    const QImage img = F->grab().toImage();
    img.save(TestOutputPath(QStringLiteral("heating_selector.png")));
    // The cell picture entry and the heating pictures, drawn by the program.
    QImage sheet(6 * 36, 36, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    {
        QPainter p(&sheet);
        for (int i = 0; i < 4; ++i)
            p.drawImage(i * 36 + 2, 2, HeatFrameCellImage(i));
        for (int i = 0; i < 2; ++i)
            p.drawImage((4 + i) * 36 + 2, 2, HeatFrameHeatingImage(i));
    }
    sheet.save(TestOutputPath(QStringLiteral("heating_selector_pictures.png")));
    M->HVSource()->SetHVOff(true);
}
