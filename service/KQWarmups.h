#pragma once
// TKQWarmupDlg: the "Warmup Message" dialog. The measuring unit reaches its
// accuracy only after half an hour of operation; the dialog tells how long
// is left and closes itself when the time is over. The operator may cancel
// it and work with reduced accuracy.
//
// The time counts from the start of the system on the 64-bit boot clock
// (UptimeMs, platform/Clock.h), so it never wraps and a wall-clock change
// does not move it. A dialog made after the warm-up closes at its creation
// (its caller does not show it). The one-second timer is a TTickTimer:
// tests switch to manual ticks and fire it. Main thread only.
#include "platform/gui/Forms.h"

#include <QDateTime>

#include <cstdint>

class QLabel;
class QPushButton;
class TLangComponent;
class TLangManager;
class TTickTimer;

class TKQWarmupDlg : public TForm {
    Q_OBJECT
public:
    // CenterOn: the window the dialog is centred on (the main window); LM:
    // the translation manager (none: English).
    explicit TKQWarmupDlg(TComponent* AOwner, QWidget* CenterOn = nullptr, TLangManager* LM = nullptr);
    ~TKQWarmupDlg() override;
    QString ClassName() const override { return QStringLiteral("TKQWarmupDlg"); }

    // ---- components ----
    QLabel* lbInfo = nullptr;
    QPushButton* bnCancel = nullptr;
    TTickTimer* Timer1 = nullptr;
    TLangComponent* LangComponent1 = nullptr;

    // ---- data ----
    int WarmUpDuration = 1800;  // seconds
    // End of the warm-up on the wall clock as SetEndTime saw it (what
    // counts is the boot clock: the end is WarmUpDuration after the start).
    QDateTime EndTime;

    // ---- operations ----
    void SetEndTime();
    // True once the system has run longer than WarmUpDuration.
    bool WarmupFinished() const;
    // Seconds left (0 once finished).
    int64_t RemainingSeconds() const;
    void ShowInfo();
    void Timer1Timer();
    void bnCancelClick();
    // Whether the creation found the warm-up over (and closed the dialog).
    bool ClosedAtCreation() const { return FClosedAtCreation; }

private:
    bool FClosedAtCreation = false;
};

// Remaining time as "h:mm:ss" (hours not limited to a day).
QString WarmupTimeText(int64_t Seconds);

// The warm-up dialog of the program while it exists (nullptr otherwise).
extern TKQWarmupDlg* KQWarmupDlg;
