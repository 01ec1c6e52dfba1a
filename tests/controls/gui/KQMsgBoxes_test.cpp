// The alarm-waiting message box with a fake alarm state; the timer's ticks
// are driven by hand.
#include "controls/gui/KQMsgBoxes.h"
#include "controls/gui/PanelButton.h"
#include "core/KQAlarmTexts.h"
#include "tests/support/TestOutput.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// Answers with Alarm and records how it was asked, so a test can steer the box and count its
// questions.
class TFakeAlarms : public IAlarmState {
public:
    bool Alarm = true;
    int Calls = 0;
    bool LastWithPower = false;
    bool IsAlarm(bool WithPowerAlarm) override
    {
        ++Calls;
        LastWithPower = WithPowerAlarm;
        return Alarm;
    }
    QString ModelName() const override { return QStringLiteral("6350"); }
};

// Registers the fake for the life of a test. The destructor's body runs before Fake is destroyed,
// so no pointer to a dead object stays behind. Declared ahead of the box, it also outlives it.
struct TAlarmScope {
    TFakeAlarms Fake;
    TAlarmScope() { SetAlarmState(&Fake); }
    ~TAlarmScope() { SetAlarmState(nullptr); }
};

}  // namespace

TEST(KQMsgBox, TextsAndCaption)
{
    EXPECT_EQ(KQConsts::SAlarmsOccured(), QStringLiteral("Following alarms are occured:\r\n\r\n"));
    EXPECT_EQ(KQConsts::SFixAlarms(), QStringLiteral("\r\n\r\nPlease fix them to continue sequence.\r\nor cancel. "));
    TAlarmScope alarms;
    TKQMsgBox box;
    // The caption is the fake's ModelName.
    EXPECT_EQ(box.Caption(), QStringLiteral("6350"));
    EXPECT_TRUE(box.bnCancel->isHidden());
    EXPECT_EQ(box.Timer1->interval(), 1000);
    EXPECT_TRUE(box.Timer1->isActive());
    EXPECT_EQ(box.size(), QSize(364, 274));
}

TEST(KQMsgBox, WaitEndsWhenTheAlarmsAreGone)
{
    TAlarmScope alarms;
    TKQMsgBox box;
    // The timer runs from construction on. It is stopped so that the ticks come from the hook's
    // own calls, on which the count of 2 below depends.
    box.Timer1->stop();
    bool cancelShown = false;
    QString text;
    TScopedModalHook hook([&](TForm*) {
        // Read while the box waits, because the Cancel button is hidden again once AwaitAlarms has
        // returned.
        cancelShown = !box.bnCancel->isHidden();
        text = box.lbMessage->toPlainText();
        box.grab().save(TestOutputPath(QStringLiteral("alarm_box.png")));
        box.Timer1Timer();  // alarm still on: the box stays
        EXPECT_EQ(box.ModalResult(), mrNone);
        alarms.Fake.Alarm = false;
        box.Timer1Timer();
    });
    EXPECT_EQ(box.AwaitAlarms(), mrOk);
    EXPECT_TRUE(cancelShown);
    // The text control gives each \r\n back as \n. The fake names no alarms, so the two line ends
    // of the first text meet the two of the second.
    EXPECT_EQ(text, QStringLiteral("Following alarms are occured:\n\n\n\nPlease fix them to continue sequence.\nor cancel. "));
    EXPECT_TRUE(alarms.Fake.LastWithPower);
    EXPECT_EQ(alarms.Fake.Calls, 2);
    EXPECT_TRUE(box.bnCancel->isHidden());
    EXPECT_FALSE(box.AwaitAlarm());
}

TEST(KQMsgBox, CancelWhileTheAlarmLastsAndALaterNoticeStaysOpen)
{
    TAlarmScope alarms;
    TKQMsgBox box;
    box.Timer1->stop();
    {
        TScopedModalHook hook([&](TForm*) {
            box.show();
            // A tick with the alarm still on leaves the box open, so the mrCancel below can come
            // just from the click.
            box.Timer1Timer();
            QTest::mouseClick(box.bnCancel, Qt::LeftButton);
        });
        EXPECT_EQ(box.AwaitAlarms(), mrCancel);
    }
    // A plain notice in the same box: no tick closes it, alarm or not.
    alarms.Fake.Alarm = false;
    box.lbMessage->setPlainText(QStringLiteral("\r\n\r\n\r\n\r\n\r\nClosing .."));
    box.show();
    // With the alarm off, a tick during a wait would close the box. Outside a wait the tick does
    // not even ask the alarm state, so the count stays the same.
    const int calls = alarms.Fake.Calls;
    box.Timer1Timer();
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(alarms.Fake.Calls, calls);
    box.grab().save(TestOutputPath(QStringLiteral("notice_box.png")));
    box.hide();
}

TEST(KQMsgBox, OneSharedBox)
{
    TKQMsgBox* a = KQMsgBox();
    EXPECT_EQ(KQMsgBox(), a);
    FreeKQMsgBox();
    // Checked for non-null and not for a new address, since the allocator may hand out the old one
    // again.
    EXPECT_NE(KQMsgBox(), nullptr);
    FreeKQMsgBox();
}
