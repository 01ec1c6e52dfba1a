/*
 * Shows a duration, lets the arrows change it and counts it down against the tick count. Start
 * freezes the field's value in TotalTime, each timer tick works out the remaining time from
 * StartTime, and Stop writes TotalTime back, so the set duration survives a run. FArrows works on
 * the same text field, which makes the field the source of the duration between runs.
 */
#include "app/KQCountDown.h"

#include "platform/Clock.h"

#include <QGridLayout>
#include <QLineEdit>

#include <algorithm>

TTimerFrame::TTimerFrame(TComponent* AOwner, QWidget* Parent)
    : QWidget(Parent), TComponent(AOwner), edTimer(new QLineEdit(this)), FArrows(edTimer, true, 100, true)
{
    SetName(QStringLiteral("TimerFrame"));
    setProperty("IsFrame", true);
    CountDownTimer.SetName(QStringLiteral("CountDownTimer"));
    FArrows.RepeatTimer().SetName(QStringLiteral("MouseTimer"));
    FArrows.Sender = this;
    FArrows.OnChanged = [this](TComponent* s) {
        if (OnChanged)
            OnChanged(s);
    };
    CountDownTimer.OnTimer = [this] { CountDownTimerTimer(); };

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(2);
    bnHourUp = FArrows.AddButton(this, this, grid, tpHours, true, 26);
    bnMinUp = FArrows.AddButton(this, this, grid, tpMinutes, true, 26);
    bnSecUp = FArrows.AddButton(this, this, grid, tpSeconds, true, 26);
    bnHourDown = FArrows.AddButton(this, this, grid, tpHours, false, 26);
    bnMinDown = FArrows.AddButton(this, this, grid, tpMinutes, false, 26);
    bnSecDown = FArrows.AddButton(this, this, grid, tpSeconds, false, 26);

    edTimer->setObjectName(QStringLiteral("edTimer"));
    SetupTimeEdit(edTimer);
    edTimer->setStyleSheet(QStringLiteral("QLineEdit { background: black; color: rgb(224, 224, 224); }"
                                          "QLineEdit:disabled { color: rgb(160, 160, 160); }"));
    edTimer->setMinimumHeight(38);
    grid->addWidget(edTimer, 1, 0, 1, 3);
    SetTimeSeconds(0);
}

TTimerFrame::~TTimerFrame()
{
    CountDownTimer.SetEnabled(false);
    FArrows.RepeatTimer().SetEnabled(false);
}

int TTimerFrame::TimeSeconds()
{
    FArrows.ReadParts();
    return FArrows.Hour * 3600 + FArrows.Min * 60 + FArrows.Sec;
}

void TTimerFrame::SetTimeSeconds(int Value)
{
    // Negative values become 0 and anything past the limit becomes 23:59:59, so 90000 is held at
    // 86399.
    TotalTime = uint32_t(std::clamp(Value, 0, MaxTimeFieldSeconds));
    edTimer->setText(SecondsToTimeText(TotalTime));
}

void TTimerFrame::SetEnable(bool b)
{
    edTimer->setEnabled(b);
    for (QWidget* w : {bnHourUp, bnMinUp, bnSecUp, bnHourDown, bnMinDown, bnSecDown})
        w->setEnabled(b);
}

void TTimerFrame::Start()
{
    SetEnable(false);
    StartTime = TickCount();
    TotalTime = uint32_t(std::clamp(TimeSeconds(), 0, MaxTimeFieldSeconds));
    CountDownTimer.SetEnabled(true);
}

void TTimerFrame::Stop()
{
    CountDownTimer.SetEnabled(false);
    SetTimeSeconds(int(TotalTime));
    SetEnable(true);
}

void TTimerFrame::CountDownTimerTimer()
{
    if (!CountDownTimer.Enabled())
        return;
    // Measured from the start, so late ticks add no error. With 60 s and TimeFactor 10, 3000 ms
    // make 30 s elapsed and show 30 s left; at exactly 60 s the field shows zero and the end
    // follows on a later tick.
    const double elapsed = double(TimeFactor) * double(TicksSince(StartTime)) / 1000.0;
    if (double(TotalTime) >= elapsed) {
        edTimer->setText(SecondsToTimeText(std::max(0.0, double(TotalTime) - elapsed)));
        return;
    }
    // Stop follows the handler, so a Start made inside it would be ended at once.
    if (OnTimerFinished)
        OnTimerFinished(&CountDownTimer);
    Stop();
}
