/*
 * Shows how much warm-up time is left and closes the dialog once it has passed. The constructor
 * sets the duration and checks the system's uptime at once; if time remains, a one-second timer
 * refreshes the text and repeats the check. Expiry ends with mrOk, while Cancel or a warm-up
 * already over at creation ends with mrCancel. The check and the countdown both read the uptime
 * afresh, so EndTime decides neither.
 */
#include "service/KQWarmups.h"

#include "core/Format.h"
#include "core/KQConsts.h"
#include "core/gui/LangComponent.h"
#include "platform/Clock.h"
#include "platform/WallClock.h"
#include "views/KQTimeArrows.h"

#include <QLabel>
#include <QPushButton>

TKQWarmupDlg* KQWarmupDlg = nullptr;

// Negative input counts as 0. 5025 seconds gives 1 hour, 83 % 60 = 23 minutes and 45 seconds:
// "1:23:45".
QString WarmupTimeText(int64_t Seconds)
{
    if (Seconds < 0)
        Seconds = 0;
    const int64_t h = Seconds / 3600;
    const int m = int(Seconds / 60 % 60);
    const int s = int(Seconds % 60);
    return QStringLiteral("%1:%2:%3")
        .arg(h)
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

TKQWarmupDlg::TKQWarmupDlg(TComponent* AOwner, QWidget* CenterOn, TLangManager* LM) : TForm(AOwner)
{
    SetName(QStringLiteral("KQWarmupDlg"));
    setObjectName(QStringLiteral("KQWarmupDlg"));
    SetCaption(QStringLiteral("Warmup Message"));
    setFixedSize(420, 230);

    lbInfo = new QLabel(this);
    lbInfo->setObjectName(QStringLiteral("lbInfo"));
    lbInfo->setGeometry(16, 12, 388, 160);
    lbInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbInfo->setWordWrap(true);

    bnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bnCancel->setObjectName(QStringLiteral("bnCancel"));
    bnCancel->setGeometry(162, 184, 96, 30);
    connect(bnCancel, &QPushButton::clicked, this, [this] { bnCancelClick(); });

    LangComponent1 = new TLangComponent(this, this);
    LangComponent1->setObjectName(QStringLiteral("LangComponent1"));
    if (LM)
        LangComponent1->SetLanManager(LM);

    Timer1 = new TTickTimer(1000, false);
    Timer1->SetName(QStringLiteral("Timer1"));
    Timer1->OnTimer = [this] { Timer1Timer(); };

    if (CenterOn) {
        const QRect r = CenterOn->frameGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }

    // FormCreate
    WarmUpDuration = 1800;
    SetEndTime();
    if (WarmupFinished()) {
        FClosedAtCreation = true;
        SetModalResult(mrCancel);
        close();
    }
    // Fills the label now, since the first tick comes only a second later.
    ShowInfo();
    Timer1->SetEnabled(!FClosedAtCreation);
}

TKQWarmupDlg::~TKQWarmupDlg()
{
    // OnTimer captures this, so the timer must not outlive the dialog.
    Timer1->SetEnabled(false);
    delete Timer1;
    if (KQWarmupDlg == this)
        KQWarmupDlg = nullptr;
}

void TKQWarmupDlg::SetEndTime()
{
    // Whole seconds, sign kept: a system that runs longer than the warm-up
    // gives an end in the past.
    const int64_t upSec = int64_t(UptimeMs() / 1000u);
    EndTime = Now().addSecs(int64_t(WarmUpDuration) - upSec);
}

// Strictly greater, in milliseconds: at exactly 1800000 ms the warm-up still runs though
// RemainingSeconds already gives 0. A negative duration counts as 0; cast unsigned it would become
// huge and never expire.
bool TKQWarmupDlg::WarmupFinished() const
{
    return UptimeMs() > uint64_t(WarmUpDuration < 0 ? 0 : WarmUpDuration) * 1000u;
}

int64_t TKQWarmupDlg::RemainingSeconds() const
{
    const int64_t left = int64_t(WarmUpDuration) - int64_t(UptimeMs() / 1000u);
    return left > 0 ? left : 0;
}

void TKQWarmupDlg::ShowInfo()
{
    // The remaining time is written here, in its own format: the program's
    // time format stays as it is.
    lbInfo->setText(Format(KQConsts::SWarmupMsg(), WarmUpDuration / 60, WarmupTimeText(RemainingSeconds())));
}

void TKQWarmupDlg::Timer1Timer()
{
    if (WarmupFinished()) {
        Timer1->SetEnabled(false);
        SetModalResult(mrOk);
        close();
    }
    ShowInfo();
}

void TKQWarmupDlg::bnCancelClick()
{
    SetModalResult(mrCancel);
    close();
}
