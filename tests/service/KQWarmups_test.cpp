// The warm-up dialog on an injected boot clock: the countdown, its end, a
// system that is warm already (also beyond the 32-bit millisecond range),
// and Cancel.
#include "service/KQWarmups.h"

#include "platform/Clock.h"
#include "platform/FormatSettings.h"
#include "platform/WallClock.h"
#include "tests/support/TestOutput.h"
#include "views/KQTimeArrows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <memory>

namespace {

// Runs the warm-up dialog on a fake uptime and a fixed wall clock, so half an hour passes without
// waiting. The dialog takes the uptime at creation, derives its end time and either closes at once
// or counts down. Tests move the uptime by hand and fire the timer themselves, and a modal hook
// lets them act while ShowModal() is running.
constexpr uint64_t Minute = 60 * 1000;

// Up stands before Uptime because the uptime source reads it through this, and Wall before Now_,
// which is built from it. The captured pointer also means the fixture must stay where it was
// created.
struct TWarmupFixture {
    std::atomic<uint64_t> Up{10 * Minute};
    TScopedUptime Uptime{[this] { return Up.load(); }};
    TScopedManualTicks Ticks;
    const QDateTime Wall{QDate(2024, 6, 11), QTime(9, 0)};
    TScopedNow Now_{Wall};
};

QString RemainingLine(const TKQWarmupDlg& D)
{
    // The prefix is 16 characters long, so mid(16) leaves only the time. Without such a line the
    // result is empty and fails the comparison with a time.
    for (const QString& l : D.lbInfo->text().split(QStringLiteral("\r\n")))
        if (l.startsWith(QStringLiteral("Remaining time: ")))
            return l.mid(16);
    return QString();
}

}  // namespace

TEST(KQWarmupDlg, CountsDownOnceASecondAndEndsItself)
{
    TWarmupFixture f;
    const QString timeFormat = FormatSettings().LongTimeFormat;
    TKQWarmupDlg d(nullptr);
    EXPECT_FALSE(d.ClosedAtCreation());
    EXPECT_FALSE(d.WarmupFinished());
    EXPECT_EQ(d.WarmUpDuration, 1800);
    // 10 of the 30 minutes have passed at the start, which leaves 20 and an end at 9:20.
    EXPECT_EQ(d.EndTime, f.Wall.addSecs(20 * 60));
    EXPECT_TRUE(d.lbInfo->text().contains(QStringLiteral("warm up the system for 30 Minutes.")));
    EXPECT_EQ(RemainingLine(d), QStringLiteral("0:20:00"));
    EXPECT_TRUE(d.Timer1->Enabled());
    EXPECT_EQ(d.Timer1->Interval(), 1000);

    int result = -1;
    {
        TScopedModalHook hook([&](TForm* Form) {
            ASSERT_EQ(Form, &d);
            // Each second the text counts down by one.
            for (const char* expected : {"0:19:59", "0:19:58", "0:19:57"}) {
                f.Up += 1000;
                // Moving the uptime alone changes nothing on the dialog; the text is renewed when
                // the timer fires.
                d.Timer1->Fire();
                EXPECT_EQ(RemainingLine(d), QString::fromLatin1(expected));
            }
            // Exactly at the end it still waits; a moment later it ends itself.
            f.Up = 30 * Minute;
            d.Timer1->Fire();
            EXPECT_EQ(d.ModalResult(), mrNone);
            EXPECT_EQ(RemainingLine(d), QStringLiteral("0:00:00"));
            // The end needs more than 30 minutes of uptime: at exactly 1,800,000 ms the dialog
            // stays open, one millisecond later it returns mrOk.
            f.Up = 30 * Minute + 1;
            d.Timer1->Fire();
        });
        result = d.ShowModal();
    }
    EXPECT_EQ(result, mrOk);
    EXPECT_TRUE(d.WarmupFinished());
    EXPECT_FALSE(d.Timer1->Enabled());
    // The program's time format was never touched.
    EXPECT_EQ(FormatSettings().LongTimeFormat, timeFormat);
}

TEST(KQWarmupDlg, WarmSystemClosesTheDialogAtCreation)
{
    struct Case {
        uint64_t Uptime;
        const char* What;
    };
    // Cut to 32 bits, the second case would look like an uptime of 10 minutes and the dialog would
    // wait another 20.
    const uint64_t wrap = uint64_t(1) << 32;  // 49.7 days of milliseconds
    const Case cases[] = {
        {31 * Minute, "31 minutes"},
        {wrap + 10 * Minute, "10 minutes past the 32-bit wrap"},
        {wrap - 1, "just before the 32-bit wrap"},
        {uint64_t(400) * 24 * 60 * Minute, "400 days"},
    };
    for (const Case& c : cases) {
        TWarmupFixture f;
        // Must precede the dialog, whose constructor decides whether to close.
        f.Up = c.Uptime;
        TKQWarmupDlg d(nullptr);
        EXPECT_TRUE(d.ClosedAtCreation()) << c.What;
        EXPECT_TRUE(d.WarmupFinished()) << c.What;
        EXPECT_FALSE(d.isVisible()) << c.What;
        EXPECT_FALSE(d.Timer1->Enabled()) << c.What;
        EXPECT_EQ(RemainingLine(d), QStringLiteral("0:00:00")) << c.What;
        // The end lies in the past, by whole seconds.
        EXPECT_EQ(d.EndTime, f.Wall.addSecs(1800 - int64_t(c.Uptime / 1000))) << c.What;
    }
}

TEST(KQWarmupDlg, CancelEndsTheWaitAndPictureIsWritten)
{
    TWarmupFixture f;
    // 1050.999 seconds count as 1050 whole ones, and 1800 - 1050 = 750 seconds are 12:30.
    f.Up = 17 * Minute + 30 * 1000 + 999;
    TKQWarmupDlg d(nullptr);
    EXPECT_EQ(RemainingLine(d), QStringLiteral("0:12:30"));
    d.show();
    QApplication::processEvents();
    d.grab().toImage().save(TestOutputPath(QStringLiteral("warmup_dialog.png")));
    d.hide();
    int result = -1;
    {
        TScopedModalHook hook([&](TForm*) { QTest::mouseClick(d.bnCancel, Qt::LeftButton); });
        result = d.ShowModal();
    }
    EXPECT_EQ(result, mrCancel);
    EXPECT_FALSE(d.WarmupFinished());
}

TEST(KQWarmupDlg, TimeTextBeyondAnHour)
{
    EXPECT_EQ(WarmupTimeText(0), QStringLiteral("0:00:00"));
    // A negative rest is shown as zero.
    EXPECT_EQ(WarmupTimeText(-5), QStringLiteral("0:00:00"));
    EXPECT_EQ(WarmupTimeText(3600 + 61), QStringLiteral("1:01:01"));
    // Hours run on past 24 instead of turning into days.
    EXPECT_EQ(WarmupTimeText(30 * 3600), QStringLiteral("30:00:00"));
}
