#pragma once
// TTimerFrame: the countdown frame of the DC resistivity page (shorting and
// measuring time). It shows a duration as "hh:mm:ss", lets the operator set
// it with six arrows that repeat while held, and counts it down on the
// program's tick count, reporting the end.
//
// The countdown: Start disables the field and the arrows, takes the shown
// duration and the tick count; every 200 ms the field shows the remaining
// time (TimeFactor real-time seconds per second: the simulation runs it
// faster); once the time is over, OnTimerFinished fires (the frame still
// counts as running and shows the last remaining time) and Stop follows,
// which shows the full duration again and enables the field. The field
// shows at most 23:59:59; longer durations are held at that. Main thread only.
#include "views/KQTimeArrows.h"

#include <QWidget>

#include <cstdint>

class QLineEdit;

class TTimerFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TTimerFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TTimerFrame() override;
    QString ClassName() const override { return QStringLiteral("TTimerFrame"); }

    // The shown duration in seconds (parts that are no number count as 0).
    int TimeSeconds();
    // Shows the duration (held inside 0 .. 23:59:59) and counts it down next.
    void SetTimeSeconds(int Value);
    void SetTimerEnabled(bool Value) { SetEnable(Value); }

    void Start();
    void Stop();
    bool IsRunning() const { return CountDownTimer.Enabled(); }
    // Enables or disables the field and the six arrows together.
    void SetEnable(bool b);

    TNotifyEvent OnChanged;        // an arrow was pressed or released
    TNotifyEvent OnTimerFinished;  // the duration is over (Sender: CountDownTimer)
    int TimeFactor = 1;

    // The tick handlers of the two timers.
    void MouseTimerTimer() { FArrows.RepeatTick(); }
    void CountDownTimerTimer();

    QLineEdit* edTimer = nullptr;
    TTimeArrowButton* bnHourUp = nullptr;
    TTimeArrowButton* bnMinUp = nullptr;
    TTimeArrowButton* bnSecUp = nullptr;
    TTimeArrowButton* bnHourDown = nullptr;
    TTimeArrowButton* bnMinDown = nullptr;
    TTimeArrowButton* bnSecDown = nullptr;
    TTickTimer& MouseTimer() { return FArrows.RepeatTimer(); }
    TTickTimer CountDownTimer{200, false};

    TTimeArrows& Arrows() { return FArrows; }
    uint32_t StartTime = 0;
    uint32_t TotalTime = 0;
    int hour() const { return FArrows.Hour; }
    int min() const { return FArrows.Min; }
    int sec() const { return FArrows.Sec; }

private:
    TTimeArrows FArrows;
};
