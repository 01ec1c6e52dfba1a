// The "Record Timer" dialog: its seconds, the arrows that step and wrap the
// three parts and repeat while held (on manual ticks), typed digits and the
// "Automatic Recording" switch.
#include "views/KQRecordOptions.h"

#include "controls/gui/PanelButton.h"
#include "tests/support/TestOutput.h"
#include "tests/views/ScopedMQRVBase.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class RecordOption : public ::testing::Test {
public:
    RecordOption()
    {
        D.SetTimerEnabled(true);
        D.show();
        QApplication::processEvents();
    }
    // One short press of an arrow (press, click on the release, release).
    void Step(TTimeArrowButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    TScopedMQRVBase Base;
    TScopedManualTicks Manual;
    TKQRecordOption D;
};

TEST_F(RecordOption, SecondsGoIntoThePartsAndBack)
{
    EXPECT_EQ(D.windowTitle(), "Record Timer");
    EXPECT_EQ(D.Label1->text(), "Intervall");
    EXPECT_EQ(D.edTimer->text(), "00:00:00");
    const std::pair<int, const char*> cases[] = {
        {3725, "01:02:05"}, {0, "00:00:00"}, {59, "00:00:59"}, {3600, "01:00:00"}, {86399, "23:59:59"},
    };
    for (const auto& [seconds, text] : cases) {
        D.SetTimeSeconds(seconds);
        EXPECT_EQ(D.edTimer->text(), text);
        EXPECT_EQ(D.TimeSeconds(), seconds);
    }
    // What the field cannot show is held at its ends.
    D.SetTimeSeconds(90000);
    EXPECT_EQ(D.edTimer->text(), "23:59:59");
    EXPECT_EQ(D.TimeSeconds(), 86399);
    D.SetTimeSeconds(-5);
    EXPECT_EQ(D.edTimer->text(), "00:00:00");
    EXPECT_EQ(D.TimeSeconds(), 0);
}

TEST_F(RecordOption, ArrowsStepAndWrapEachPart)
{
    struct TCase {
        int Start;
        TTimeArrowButton* TKQRecordOption::*Arrow;
        const char* Text;
    };
    const TCase cases[] = {
        {23 * 3600, &TKQRecordOption::bnHourUp, "00:00:00"},
        {0, &TKQRecordOption::bnHourDown, "23:00:00"},
        {5 * 3600 + 7, &TKQRecordOption::bnHourUp, "06:00:07"},
        {59 * 60, &TKQRecordOption::bnMinUp, "00:00:00"},
        {0, &TKQRecordOption::bnMinDown, "00:59:00"},
        {3600 + 60 + 1, &TKQRecordOption::bnMinDown, "01:00:01"},
        {59, &TKQRecordOption::bnSecUp, "00:00:00"},
        {0, &TKQRecordOption::bnSecDown, "00:00:59"},
        {23 * 3600 + 59 * 60 + 58, &TKQRecordOption::bnSecUp, "23:59:59"},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Text);
        D.SetTimeSeconds(t.Start);
        Step(D.*t.Arrow);
        EXPECT_EQ(D.edTimer->text(), t.Text);
        EXPECT_EQ(D.edTimer->text(), TimePartsText(D.hour(), D.min(), D.sec()));
        EXPECT_EQ(D.Arrows().Selected(), nullptr);
    }
    // A click from the keyboard (no arrow held) steps nothing.
    D.SetTimeSeconds(0);
    D.bnSecUp->click();
    EXPECT_EQ(D.edTimer->text(), "00:00:00");
}

TEST_F(RecordOption, AHeldArrowRepeatsEverFaster)
{
    D.SetTimeSeconds(0);
    EXPECT_FALSE(D.Timer1().Enabled());
    EXPECT_EQ(D.Timer1().Interval(), 200);
    QTest::mousePress(D.bnSecUp, Qt::LeftButton);
    EXPECT_EQ(D.Arrows().Selected(), D.bnSecUp);
    EXPECT_TRUE(D.Timer1().Enabled());
    // Each tick steps and shortens the interval by 50 ms down to 50 ms.
    const int intervals[] = {150, 100, 50, 50, 50};
    for (int i = 0; i < 5; ++i) {
        D.Timer1().Fire();
        EXPECT_EQ(D.TimeSeconds(), i + 1);
        EXPECT_EQ(D.Timer1().Interval(), intervals[i]);
    }
    // The release steps once more, stops the timer and resets its interval.
    QTest::mouseRelease(D.bnSecUp, Qt::LeftButton);
    EXPECT_EQ(D.TimeSeconds(), 6);
    EXPECT_EQ(D.Arrows().Selected(), nullptr);
    EXPECT_FALSE(D.Timer1().Enabled());
    EXPECT_EQ(D.Timer1().Interval(), 200);
    // A tick after the release steps nothing.
    D.Timer1().Fire();
    EXPECT_EQ(D.TimeSeconds(), 6);
}

TEST_F(RecordOption, TypedDigitsCountOnceTheirPartIsStepped)
{
    D.SetTimeSeconds(3725);  // 01:02:05
    D.edTimer->selectAll();
    QTest::keyClicks(D.edTimer, "020730");
    EXPECT_EQ(D.edTimer->text(), "02:07:30");
    EXPECT_EQ(D.TimeSeconds(), 3725);
    // The minutes step from the typed 07; hours and seconds come from the stored parts.
    Step(D.bnMinUp);
    EXPECT_EQ(D.edTimer->text(), "01:08:05");
    EXPECT_EQ(D.TimeSeconds(), 3600 + 8 * 60 + 5);
    // Unreadable digits count as 0.
    D.edTimer->setText("01:  :05");
    Step(D.bnMinDown);
    EXPECT_EQ(D.edTimer->text(), "01:59:05");
}

TEST_F(RecordOption, TheSwitchEnablesTheFieldAndShowsTheArrows)
{
    auto arrowsShown = [this] {
        int shown = 0;
        for (QWidget* b : {D.bnHourUp, D.bnMinUp, D.bnSecUp, D.bnHourDown, D.bnMinDown, D.bnSecDown})
            shown += b->isVisible();
        return shown;
    };
    {
        TKQRecordOption fresh;
        EXPECT_FALSE(fresh.TimerEnabled());
        EXPECT_FALSE(fresh.edTimer->isEnabled());
    }
    D.SetTimerEnabled(false);
    EXPECT_FALSE(D.edTimer->isEnabled());
    EXPECT_EQ(arrowsShown(), 0);
    QTest::mouseClick(D.bnOptions, Qt::LeftButton);
    EXPECT_TRUE(D.TimerEnabled());
    EXPECT_EQ(D.bnOptions->State(), 1);
    EXPECT_TRUE(D.edTimer->isEnabled());
    EXPECT_EQ(arrowsShown(), 6);
    D.SetTimeSeconds(3725);
    QApplication::processEvents();
    EXPECT_TRUE(D.grab().save(TestOutputPath("KQRecordOption.png")));
    // The field keeps its place when the arrows go.
    const QRect field = D.edTimer->geometry();
    QTest::mouseClick(D.bnOptions, Qt::LeftButton);
    EXPECT_FALSE(D.TimerEnabled());
    EXPECT_FALSE(D.edTimer->isEnabled());
    EXPECT_EQ(arrowsShown(), 0);
    QApplication::processEvents();
    EXPECT_EQ(D.edTimer->geometry(), field);
    EXPECT_TRUE(D.grab().save(TestOutputPath("KQRecordOption_off.png")));
    D.SetTimerEnabled(true);
    EXPECT_EQ(arrowsShown(), 6);
    // OK closes with OK.
    TScopedModalHook hook([](TForm* f) { QTest::mouseClick(static_cast<TKQRecordOption*>(f)->bnOk, Qt::LeftButton); });
    EXPECT_EQ(D.ShowModal(), mrOk);
}

}  // namespace
