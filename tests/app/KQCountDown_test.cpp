// The countdown frame on the manual clock and manual ticks: the shown text,
// the countdown with its time factor and end, the arrows with their wraps
// and repeat schedule, and a picture.
#include "app/KQCountDown.h"
#include "platform/Clock.h"
#include "tests/support/TestOutput.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct CountDownFixture : ::testing::Test {
    TScopedManualTicks ticks;
    TManualClock clock{5000};
    TScopedClock scoped{clock};
};

QString Shown(TTimerFrame& f) { return f.edTimer->displayText(); }

}  // namespace

using TTimerFrameTest = CountDownFixture;

TEST_F(TTimerFrameTest, TextOfSecondsRoundsHalvesToEvenAndHoldsTheRange)
{
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {3725, "01:02:05"}, {4.5, "00:00:04"}, {5.5, "00:00:06"}, {0.5, "00:00:00"}, {59.5, "00:01:00"},
        {0, "00:00:00"}, {-3, "00:00:00"}, {86399, "23:59:59"}, {86400, "23:59:59"}, {1e9, "23:59:59"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SecondsToTimeText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;

    TTimerFrame f;
    f.SetTimeSeconds(3725);
    EXPECT_EQ(Shown(f), "01:02:05");
    EXPECT_EQ(f.TimeSeconds(), 3725);
    EXPECT_EQ(f.hour(), 1);
    EXPECT_EQ(f.min(), 2);
    EXPECT_EQ(f.sec(), 5);
    // A duration the field cannot show is held at 23:59:59, and so is what
    // Start counts down.
    f.SetTimeSeconds(90000);
    EXPECT_EQ(Shown(f), "23:59:59");
    EXPECT_EQ(f.TotalTime, 86399u);
    f.edTimer->setText(QStringLiteral("99:00:00"));
    f.Start();
    EXPECT_EQ(f.TotalTime, 86399u);
    f.Stop();
    EXPECT_EQ(Shown(f), "23:59:59");
    // A part that is no number reads as 0.
    f.edTimer->setText(QStringLiteral("  :07:  "));
    EXPECT_EQ(f.TimeSeconds(), 7 * 60);
}

TEST_F(TTimerFrameTest, CountdownTicksTimeFactorAndEnd)
{
    struct Case {
        int duration, factor;
        int finishingTick;          // 1-based tick (200 ms each) that ends it
        const char* afterFirstTick;  // shown after the first tick (when it goes on)
    } cases[] = {
        {0, 1, 1, ""},
        {10, 20, 3, "00:00:06"},
        {3, 1, 16, "00:00:03"},  // 2.8 s left shows 3
        {60, 1, 301, "00:01:00"},
    };
    for (const Case& c : cases) {
        TTimerFrame f;
        f.TimeFactor = c.factor;
        f.SetTimeSeconds(c.duration);
        int finished = 0;
        bool runningInside = false;
        QString shownInside;
        TComponent* sender = nullptr;
        f.OnTimerFinished = [&](TComponent* s) {
            ++finished;
            runningInside = f.IsRunning();
            shownInside = Shown(f);
            sender = s;
        };
        f.Start();
        EXPECT_TRUE(f.IsRunning());
        EXPECT_FALSE(f.edTimer->isEnabled());
        EXPECT_FALSE(f.bnSecUp->isEnabled());
        int tick = 0;
        while (f.IsRunning() && tick < 1000) {
            clock.Advance(200);
            f.CountDownTimerTimer();
            ++tick;
            if (tick == 1 && f.IsRunning()) {
                EXPECT_EQ(Shown(f), QString::fromLatin1(c.afterFirstTick)) << c.duration;
            }
        }
        EXPECT_EQ(tick, c.finishingTick) << c.duration << " x" << c.factor;
        EXPECT_EQ(finished, 1);
        EXPECT_TRUE(runningInside);
        EXPECT_EQ(sender, &f.CountDownTimer);
        EXPECT_EQ(shownInside, SecondsToTimeText(c.duration - c.factor * 0.2 * (tick - 1)));
        EXPECT_FALSE(f.IsRunning());
        // The full duration again, and the field usable.
        EXPECT_EQ(Shown(f), SecondsToTimeText(c.duration));
        EXPECT_TRUE(f.edTimer->isEnabled());
        EXPECT_TRUE(f.bnHourDown->isEnabled());
        // A late tick after the end changes nothing.
        clock.Advance(200);
        f.CountDownTimerTimer();
        EXPECT_EQ(finished, 1);
    }
}

TEST_F(TTimerFrameTest, CountdownSurvivesTheTickCounterWrap)
{
    clock.Set(0xFFFFFF00u);
    TTimerFrame f;
    f.SetTimeSeconds(2);
    f.Start();
    clock.Advance(1000);  // wraps
    f.CountDownTimerTimer();
    EXPECT_EQ(Shown(f), "00:00:01");
    EXPECT_TRUE(f.IsRunning());
    f.Stop();
    EXPECT_EQ(Shown(f), "00:00:02");
}

TEST_F(TTimerFrameTest, ArrowsStepWrapAndOnlyWhileHeld)
{
    TTimerFrame f;
    f.resize(170, 110);
    f.show();
    int changed = 0;
    f.OnChanged = [&](TComponent*) { ++changed; };
    struct Case {
        const char* before;
        TTimeArrowButton* TTimerFrame::*arrow;
        const char* after;
    } cases[] = {
        {"00:10:30", &TTimerFrame::bnSecUp, "00:10:31"},
        {"23:15:07", &TTimerFrame::bnHourUp, "00:15:07"},
        {"00:15:07", &TTimerFrame::bnHourDown, "23:15:07"},
        {"05:00:42", &TTimerFrame::bnMinDown, "05:59:42"},
        {"05:59:42", &TTimerFrame::bnMinUp, "05:00:42"},
        {"05:59:00", &TTimerFrame::bnSecDown, "05:59:59"},
        {"05:59:59", &TTimerFrame::bnSecUp, "05:59:00"},
        {"31:75:99", &TTimerFrame::bnSecUp, "31:75:00"},  // typed beyond the range
        {"31:75:99", &TTimerFrame::bnHourUp, "00:75:99"},
    };
    for (const Case& c : cases) {
        f.edTimer->setText(QString::fromLatin1(c.before));
        QTest::mouseClick(f.*c.arrow, Qt::LeftButton);  // a short press steps once
        EXPECT_EQ(Shown(f), QString::fromLatin1(c.after)) << c.before;
    }
    EXPECT_EQ(changed, 2 * int(std::size(cases)));
    EXPECT_EQ(f.Arrows().Selected(), nullptr);
    EXPECT_FALSE(f.MouseTimer().Enabled());
    // A click that comes without a held arrow (the keyboard) does nothing.
    f.edTimer->setText(QStringLiteral("00:00:10"));
    f.bnSecUp->setFocus();
    QTest::keyClick(f.bnSecUp, Qt::Key_Space);
    f.bnSecUp->click();
    EXPECT_EQ(Shown(f), "00:00:10");
}

TEST_F(TTimerFrameTest, HeldArrowRepeatsEverFaster)
{
    TTimerFrame f;
    f.show();
    // From creation the repeat timer runs at 100 ms.
    EXPECT_TRUE(f.MouseTimer().Enabled());
    EXPECT_EQ(f.MouseTimer().Interval(), 100);
    f.SetTimeSeconds(0);

    // The first hold after creation: a step at once on the first tick, then
    // every 50 ms.
    QTest::mousePress(f.bnSecUp, Qt::LeftButton);
    std::vector<int> intervals;
    for (int i = 0; i < 3; ++i) {
        intervals.push_back(f.MouseTimer().Interval());
        f.MouseTimerTimer();
    }
    EXPECT_EQ(intervals, (std::vector<int>{100, 50, 50}));
    EXPECT_EQ(Shown(f), "00:00:03");
    QTest::mouseRelease(f.bnSecUp, Qt::LeftButton);  // and once more at the release
    EXPECT_EQ(Shown(f), "00:00:04");
    EXPECT_FALSE(f.MouseTimer().Enabled());
    EXPECT_EQ(f.MouseTimer().Interval(), 200);

    // Every later hold: 200, 150, 100, then 50 ms.
    QTest::mousePress(f.bnMinDown, Qt::LeftButton);
    EXPECT_TRUE(f.MouseTimer().Enabled());
    intervals.clear();
    for (int i = 0; i < 6; ++i) {
        intervals.push_back(f.MouseTimer().Interval());
        f.MouseTimerTimer();
    }
    EXPECT_EQ(intervals, (std::vector<int>{200, 150, 100, 50, 50, 50}));
    EXPECT_EQ(Shown(f), "00:54:04");
    QTest::mouseRelease(f.bnMinDown, Qt::LeftButton);
    EXPECT_EQ(Shown(f), "00:53:04");
    // Ticks without a held arrow step nothing.
    f.MouseTimerTimer();
    EXPECT_EQ(Shown(f), "00:53:04");
}

TEST_F(TTimerFrameTest, Picture)
{
    TTimerFrame idle;
    idle.resize(170, 112);
    idle.SetTimeSeconds(3725);
    idle.show();
    idle.grab().save(TestOutputPath(QStringLiteral("countdown_idle.png")));
    TTimerFrame counting;
    counting.resize(170, 112);
    counting.SetTimeSeconds(600);
    counting.show();
    counting.Start();
    clock.Advance(1400);
    counting.CountDownTimerTimer();
    EXPECT_EQ(counting.edTimer->displayText(), "00:09:59");
    counting.grab().save(TestOutputPath(QStringLiteral("countdown_counting.png")));
}
