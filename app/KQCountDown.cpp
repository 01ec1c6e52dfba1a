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
    auto arrow = [&](const char* name, TTimePart part, bool up) {
        auto* b = new TTimeArrowButton(this, this, part, up);
        b->SetName(QString::fromLatin1(name));
        b->setObjectName(QString::fromLatin1(name));
        b->setMinimumHeight(26);
        FArrows.Attach(b);
        grid->addWidget(b, up ? 0 : 2, int(part));
        return b;
    };
    bnHourUp = arrow("bnHourUp", tpHours, true);
    bnMinUp = arrow("bnMinUp", tpMinutes, true);
    bnSecUp = arrow("bnSecUp", tpSeconds, true);
    bnHourDown = arrow("bnHourDown", tpHours, false);
    bnMinDown = arrow("bnMinDown", tpMinutes, false);
    bnSecDown = arrow("bnSecDown", tpSeconds, false);

    edTimer->setObjectName(QStringLiteral("edTimer"));
    SetupTimeEdit(edTimer);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(27);
    f.setBold(true);
    edTimer->setFont(f);
    edTimer->setAlignment(Qt::AlignCenter);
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
    const double elapsed = double(TimeFactor) * double(TicksSince(StartTime)) / 1000.0;
    if (double(TotalTime) >= elapsed) {
        edTimer->setText(SecondsToTimeText(std::max(0.0, double(TotalTime) - elapsed)));
        return;
    }
    if (OnTimerFinished)
        OnTimerFinished(&CountDownTimer);
    Stop();
}
