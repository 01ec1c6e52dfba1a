// The tuning assistance under "/SIM": opened from the signal-analysis window
// (harmonics, U Pk/√2) and from the engine's "Settings" action (accepted
// range); the harmonic edits and bars and when the engine's scales follow;
// relative and absolute units and limits; the defaults of a missing section;
// the settings on OK, on closing and on field changes while shown; the
// context help; pictures of both roles.
#include "service/KQCatchValueForms.h"

#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "core/gui/HtmlHlp.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "platform/IniFile.h"
#include "platform/gui/Screen.h"
#include "service/KQSimulations.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/TestOutput.h"
#include "views/KQSignalAnalysisView.h"
#include "views/KQTimeArrows.h"

#include <QApplication>
#include <QGroupBox>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString CatchV = QStringLiteral("CatchVoltage");
const QString CatchF = QStringLiteral("CatchFrequency");

// Each test gets its own engine started with "/SIM", with the service windows installed on it.
// SavedModel is initialised before the constructor body overwrites the global KQModelCode, so the
// destructor can put the old value back for the tests that follow.
struct KQCatchValFormTest : ::testing::Test {
    TScopedManualTicks Ticks;
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    int SavedModel = KQModelCode;

    KQCatchValFormTest()
    {
        SetScreenSize(QSize(1280, 1024));
        KQModelCode = 6390;
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{QStringLiteral("/SIM")};
        // The screen size and the model code are globals set beforehand, so they are already in
        // place while the engine is constructed.
        G = std::make_unique<TKQGlobal>(nullptr, env);
        G->SetSimTimerEnabled(false);
        InstallKQServiceWindows(*G);
    }
    ~KQCatchValFormTest() override
    {
        // The service windows are released while the engine still exists, because the call needs a
        // reference to it; resetting G first would leave nothing to pass.
        FreeKQServiceWindows(*G);
        G.reset();
        KQModelCode = SavedModel;
        SetScreenSize(QSize());
    }
    QString Ini(const QString& Section, const QString& Key) const
    {
        return TIniFile(KQWinCFGFileName).ReadString(Section, Key, QStringLiteral("absent"));
    }
    void WriteIni(const QString& Section, const QString& Key, const QString& Value)
    {
        TIniFile ini(KQWinCFGFileName);
        ini.WriteString(Section, Key, Value);
        ini.UpdateFile();
    }
    // Enters text the way an operator does: selecting everything first makes the keys replace the
    // old value instead of adding to it, and Return commits the entry.
    static void Type(TNumEdit* Edit, const QString& Text)
    {
        Edit->setFocus();
        Edit->selectAll();
        QTest::keyClicks(Edit, Text);
        QTest::keyClick(Edit, Qt::Key_Return);
        QApplication::processEvents();
    }
    static void Click(TPanelButton* B)
    {
        QTest::mouseClick(B, Qt::LeftButton);
        QApplication::processEvents();
    }
};

TEST_F(KQCatchValFormTest, OpenedFromTheViewShowsTheHarmonicsAsUPeak)
{
    // Scales are factors around 1, while the edits show percent and the bars run downwards as 200
    // minus the percentage. So 1.5 at index 1 gives 150 in the edit and 50 on the bar, and 0.5 at
    // index 2 gives bar position 150.
    G->SetHarmonicScales({1, 1.5, 0.5, 1, 1, 1, 1, 2});
    // The checks sit inside the hook and would be skipped without a failure if no form opened;
    // this flag, tested after the call, catches that.
    bool shown = false;
    {
        TScopedModalHook hook([&](TForm* Form) {
            auto* f = dynamic_cast<TKQCatchValForm*>(Form);
            ASSERT_NE(f, nullptr);
            shown = true;
            f->show();
            // Nothing has been written to the ini file yet, so the 1 comes from the way the form
            // was opened; the engine's "Settings" action yields 0 from the same starting state.
            EXPECT_EQ(f->ValueToAccept, 1);
            EXPECT_EQ(f->pnValueToAccept->State(), 1);
            EXPECT_TRUE(f->gbGreenArea->isHidden());
            EXPECT_TRUE(f->pnSequence->isHidden());
            EXPECT_FALSE(f->gbHarmScaling->isHidden());
            EXPECT_EQ(f->windowTitle(), QStringLiteral("U Pk/\u221A2 Harmonics Scaling"));
            // The form is exactly as high as its visible sections together, so a hidden section
            // must not contribute.
            EXPECT_EQ(f->height(), f->SectionHeight(f->gbHarmScaling) + f->SectionHeight(f->pnOkCancel));
            EXPECT_DOUBLE_EQ(f->ScaleEditAr[1]->Value(), 150);
            EXPECT_EQ(f->TrackBarAr[1]->value(), 50);
            EXPECT_EQ(f->TrackBarAr[7]->value(), 0);  // 200 % at the top
            EXPECT_EQ(f->TrackBarAr[2]->value(), 150);
            EXPECT_TRUE(f->grab().save(TestOutputPath(QStringLiteral("KQCatchValForm_harmonics.png"))));
            Click(f->bnCancel);
        });
        KQSignalAnalysisServices().ShowHarmonicsSettings();
    }
    EXPECT_TRUE(shown);
    // Every close stores; U Pk/√2 as the integer text.
    EXPECT_EQ(Ini(CatchV, QStringLiteral("ValueToAccept")), QStringLiteral("1"));
}

TEST_F(KQCatchValFormTest, OpenedFromTheEngineShowsTheAcceptedRange)
{
    bool shown = false;
    {
        TScopedModalHook hook([&](TForm* Form) {
            auto* f = static_cast<TKQCatchValForm*>(Form);
            shown = true;
            f->show();
            EXPECT_FALSE(f->gbGreenArea->isHidden());
            // U rms: no harmonics.
            EXPECT_EQ(f->ValueToAccept, 0);
            EXPECT_TRUE(f->gbHarmScaling->isHidden());
            EXPECT_EQ(f->windowTitle(), QStringLiteral("Tuning Assistance for Test Voltage(Un calc.)"));
            EXPECT_EQ(f->height(), f->SectionHeight(f->gbGreenArea) + f->SectionHeight(f->pnOkCancel));
            // The defaults of a missing section.
            EXPECT_DOUBLE_EQ(f->edMinLevel->Value(), 0.5);
            // The edits show percent and the settings hold fractions: 0.5 here stands for 0.005,
            // and 75 in the slow level for 0.75.
            EXPECT_DOUBLE_EQ(f->edMaxLevel->Value(), 0.5);
            EXPECT_DOUBLE_EQ(f->edSlowLevel->Value(), 75);
            // The button's state runs opposite to the stored flag: state 0 is relative, which is
            // saved as IsRelative=1.
            EXPECT_EQ(f->bnIsRelative->State(), 0);
            EXPECT_TRUE(f->grab().save(TestOutputPath(QStringLiteral("KQCatchValForm_range.png"))));
            // U Pk/√2 shows the harmonics and fits the height.
            Click(f->pnValueToAccept);
            EXPECT_EQ(f->ValueToAccept, 1);
            EXPECT_FALSE(f->gbHarmScaling->isHidden());
            EXPECT_EQ(f->height(), f->SectionHeight(f->gbGreenArea) + f->SectionHeight(f->gbHarmScaling) +
                                       f->SectionHeight(f->pnOkCancel));
            EXPECT_TRUE(f->grab().save(TestOutputPath(QStringLiteral("KQCatchValForm_range_upeak.png"))));
            // A field change while shown is stored at once.
            EXPECT_EQ(Ini(CatchV, QStringLiteral("ValueToAccept")), QStringLiteral("1"));
            Type(f->edMinLevel, QStringLiteral("1.5"));
            // 1.5 % is stored as the fraction 0.015, and this is read before OK is clicked, so the
            // field change alone wrote it.
            EXPECT_EQ(Ini(CatchV, QStringLiteral("MinLevel")).toDouble(), 0.015);
            Click(f->bnOK);
        });
        G->acSettingsExecute();
    }
    EXPECT_TRUE(shown);
    // The form outlives its modal run, so the values it holds can still be compared with the file
    // after closing.
    TKQCatchValForm* f = KQCatchValFormIfAny();
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(f->CatchVoltage->DeltaMin, 0.015);
    EXPECT_EQ(Ini(CatchV, QStringLiteral("IsRelative")), QStringLiteral("1"));
    // No frequency setting was touched, yet its default is in the file: storing writes the
    // frequency section along with the voltage one.
    EXPECT_EQ(Ini(CatchF, QStringLiteral("SlowLevel")).toDouble(), 0.75);
}

TEST_F(KQCatchValFormTest, HarmonicEditsAndBars)
{
    // The position is 200 minus 100 times the factor, limited to 0..200: 1.5 gives 50, 3 would
    // give -100 and becomes 0, -1 would give 300 and becomes 200. The reverse function turns bar
    // 30 into 170 %.
    EXPECT_EQ(KQHarmonicBarPosition(1.5), 50);
    EXPECT_EQ(KQHarmonicBarPosition(3), 0);
    EXPECT_EQ(KQHarmonicBarPosition(-1), 200);
    EXPECT_DOUBLE_EQ(KQHarmonicPercentOfBar(30), 170);
    TScopedModalHook hook([&](TForm* Form) {
        auto* f = static_cast<TKQCatchValForm*>(Form);
        f->show();
        // An edit: the scale at once, the bar follows.
        Type(f->ScaleEditAr[2], QStringLiteral("150"));
        EXPECT_EQ(f->TrackBarAr[2]->value(), 50);
        EXPECT_DOUBLE_EQ(G->HarmonicScales()[2], 1.5);
        // A bar: the edit follows, the scale at the next apply.
        f->TrackBarAr[4]->setFocus();
        QTest::keyClick(f->TrackBarAr[4], Qt::Key_Home);  // position 0: 200 %
        EXPECT_DOUBLE_EQ(f->ScaleEditAr[4]->Value(), 200);
        // Moving the bar has changed only the edit so far; the engine keeps 1.0 until OK applies
        // the 200 % as 2.0.
        EXPECT_DOUBLE_EQ(G->HarmonicScales()[4], 1.0);
        Click(f->bnOK);
    });
    KQSignalAnalysisServices().ShowHarmonicsSettings();
    EXPECT_DOUBLE_EQ(G->HarmonicScales()[4], 2.0);
    EXPECT_DOUBLE_EQ(G->HarmonicScales()[2], 1.5);
    // A harmonic that was not edited must come through the apply unchanged.
    EXPECT_DOUBLE_EQ(G->HarmonicScales()[0], 1.0);
}

TEST_F(KQCatchValFormTest, RelativeAndAbsoluteUnitsAndLimits)
{
    TScopedModalHook hook([&](TForm* Form) {
        auto* f = static_cast<TKQCatchValForm*>(Form);
        f->show();
        for (TNumEdit* e : {f->edMinLevel, f->edMaxLevel, f->edSlowLevel}) {
            EXPECT_EQ(e->UnitStr(), QStringLiteral("%"));
            EXPECT_EQ(e->Max(), 100);
        }
        Click(f->bnIsRelative);
        EXPECT_FALSE(f->CatchVoltage->IsRelative);
        // The unit switch applies but does not store; closing will.
        EXPECT_NE(Ini(CatchV, QStringLiteral("IsRelative")), QStringLiteral("0"));
        for (TNumEdit* e : {f->edMinLevel, f->edMaxLevel, f->edSlowLevel}) {
            EXPECT_EQ(e->UnitStr(), QStringLiteral("V"));
            // The limit follows the unit: 100 suits a percentage, while an absolute entry in volts
            // may go up to 100000.
            EXPECT_EQ(e->Max(), 100000);
        }
        f->close();
        // Read after close() without OK or Cancel, so the closing itself must have stored the
        // switch to absolute.
        EXPECT_EQ(Ini(CatchV, QStringLiteral("IsRelative")), QStringLiteral("0"));
    });
    G->acSettingsExecute();
    // 500 is now accepted as a tolerance (5 after the fraction) and stored
    // while the form shows.
    TScopedModalHook again([&](TForm* Form) {
        auto* f = static_cast<TKQCatchValForm*>(Form);
        f->show();
        // The absolute mode chosen in the first run is still in force when the form opens again;
        // the entry of 500 below depends on it, since the relative limit is 100.
        EXPECT_EQ(f->bnIsRelative->State(), 1);
        Type(f->edMaxLevel, QStringLiteral("500"));
        // The typed number is divided by 100 in absolute mode too, hence 500 becomes 5.0.
        EXPECT_DOUBLE_EQ(f->CatchVoltage->DeltaMax, 5.0);
        EXPECT_EQ(Ini(CatchV, QStringLiteral("MaxLevel")).toDouble(), 5.0);
        Click(f->bnCancel);
    });
    G->acSettingsExecute();
    // "Cancel" undoes nothing.
    EXPECT_DOUBLE_EQ(KQCatchValFormIfAny()->CatchVoltage->DeltaMax, 5.0);
}

TEST_F(KQCatchValFormTest, SettingsAreReadBackAndBadAcceptFallsBack)
{
    WriteIni(CatchV, QStringLiteral("MinLevel"), QStringLiteral("0.02"));
    WriteIni(CatchV, QStringLiteral("IsRelative"), QStringLiteral("0"));
    WriteIni(CatchV, QStringLiteral("ValueToAccept"), QStringLiteral("1"));
    WriteIni(CatchF, QStringLiteral("MaxLevel"), QStringLiteral("0.3"));
    // The entries above must be written before this call, because the settings have been loaded by
    // the time it returns. The later change to the file needs an explicit LoadSettings().
    TKQCatchValForm* f = KQCatchValForm(*G);
    EXPECT_DOUBLE_EQ(f->CatchVoltage->DeltaMin, 0.02);
    // MaxLevel was not written for the voltage, so this single key falls back to its default
    // although the section exists.
    EXPECT_DOUBLE_EQ(f->CatchVoltage->DeltaMax, 0.005);
    EXPECT_FALSE(f->CatchVoltage->IsRelative);
    EXPECT_EQ(f->ValueToAccept, 1);
    EXPECT_DOUBLE_EQ(f->CatchFrequency->DeltaMax, 0.3);
    EXPECT_TRUE(f->CatchFrequency->IsRelative);
    // A value the form cannot show counts as U rms.
    WriteIni(CatchV, QStringLiteral("ValueToAccept"), QStringLiteral("7"));
    f->LoadSettings();
    EXPECT_EQ(f->ValueToAccept, 0);
}

// Fitting the height keeps the window's top on a small screen.
TEST_F(KQCatchValFormTest, FittingKeepsTheTopOnTheScreen)
{
    SetScreenSize(QSize(640, 480));
    TKQCatchValForm* f = KQCatchValForm(*G);
    f->move(10, 400);
    f->FitHeight();
    EXPECT_EQ(f->y(), 80);
    f->move(10, 100);
    f->FitHeight();
    EXPECT_EQ(f->y(), 100);
    f->move(10, 900);
    // A top beyond the 480 rows of the screen ends at 0 and never at a negative position.
    f->FitHeight();
    EXPECT_EQ(f->y(), 0);
}

TEST_F(KQCatchValFormTest, ContextHelpAsksForTheHelpFile)
{
    // The help file is created for real, though empty, and the inner block closes it before F1 is
    // pressed.
    const QString help = Folders.Temp.File(QStringLiteral("help.chm"));
    {
        QFile file(help);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    SetApplicationHelpFile(help);
    QStringList opened;
    // The opener replaces the real help viewer and records the request; returning true reports the
    // file as opened.
    SetHelpOpener([&](const QString& File) {
        opened << File;
        return true;
    });
    TKQCatchValForm* f = KQCatchValForm(*G);
    f->show();
    QTest::keyClick(f, Qt::Key_F1);
    EXPECT_EQ(opened, QStringList{help});
    f->close();
    // The opener captures the local list by reference, so it has to be removed before the test
    // returns, or a later help request would write to a destroyed object.
    SetHelpOpener(nullptr);
    SetApplicationHelpFile(QString());
    ResetHtmlHelp();
}

}  // namespace
