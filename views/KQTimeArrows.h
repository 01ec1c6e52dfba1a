#pragma once
// The "hh:mm:ss" field with six arrow buttons (one up and one down each for
// hours, minutes and seconds) that step it and repeat while held, shared by
// the time dialogs and frames of the program:
//  - a press on an arrow selects it and starts the repeat timer, a release
//    deselects it, stops the timer and sets its interval back to 200 ms;
//  - a click steps only while an arrow is selected, so a click from the
//    keyboard does nothing; releasing the mouse clicks before the release is
//    handled, so a short press steps once;
//  - each repeat tick clicks the held arrow and then shortens the interval by
//    50 ms while it is above 50 ms (200, 150, 100, then every 50 ms).
//
// TTickTimer is the timer these windows use: a window-message timer with an
// Enabled flag and an interval. Tests switch every tick timer to manual
// ticks (TScopedManualTicks) and call the tick handlers themselves, so no
// real timer ever runs in them. Main thread only.
#include "controls/TimeText.h"
#include "platform/Component.h"
#include "platform/Events.h"

#include <QPushButton>
#include <QString>

#include <functional>

class QGridLayout;
class QLineEdit;
class QTimer;

// ---- The time text (controls/TimeText.h) --------------------------------------
// The field's mask (two digits, ':', two digits, ':', two digits) and face
// (bold Arial of 27 pixels, centred).
void SetupTimeEdit(QLineEdit* Edit);

// ---- The timer ----------------------------------------------------------------
class TTickTimer : public TComponent {
public:
    TTickTimer(int IntervalMs, bool Enabled);
    ~TTickTimer() override;
    QString ClassName() const override { return QStringLiteral("TTimer"); }
    TTickTimer(const TTickTimer&) = delete;
    TTickTimer& operator=(const TTickTimer&) = delete;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    int Interval() const { return FInterval; }
    void SetInterval(int Ms);
    std::function<void()> OnTimer;
    // One tick (what the running timer does every interval).
    void Fire()
    {
        if (OnTimer)
            OnTimer();
    }

private:
    void Apply();
    bool FEnabled;
    int FInterval;
    QTimer* FTimer;
};
// While set, tick timers never start a real timer (the flag is read when a
// timer is switched on or its interval changes).
void SetManualTicks(bool Value);
bool ManualTicks();
class TScopedManualTicks {
public:
    TScopedManualTicks() { SetManualTicks(true); }
    ~TScopedManualTicks() { SetManualTicks(false); }
    TScopedManualTicks(const TScopedManualTicks&) = delete;
    TScopedManualTicks& operator=(const TScopedManualTicks&) = delete;
};

// ---- The arrows -----------------------------------------------------------------
// A push button with an up or down triangle drawn by the program. Mouse
// presses and releases are reported; a release on the button clicks it first.
class TTimeArrowButton : public QPushButton, public TComponent {
    Q_OBJECT
public:
    TTimeArrowButton(TComponent* AOwner, QWidget* Parent, TTimePart APart, bool AUp);
    QString ClassName() const override { return QStringLiteral("TButton"); }
    TTimePart Part() const { return FPart; }
    bool Up() const { return FUp; }
    std::function<void(TTimeArrowButton* Sender)> OnMouseDown;
    std::function<void(TTimeArrowButton* Sender)> OnMouseUp;
    QSize sizeHint() const override { return {40, 28}; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    TTimePart FPart;
    bool FUp;
};

// The stepping and repeat logic of one field and its six arrows.
class TTimeArrows {
public:
    // ReadAllParts: a step reads all three parts from the field (the other
    // two are shown again as read); otherwise only the stepped part is read
    // and the other two come from Hour, Min and Sec as last stored.
    // RepeatInterval: the repeat timer's interval at creation; RepeatRunning:
    // whether it runs from creation.
    TTimeArrows(QLineEdit* AEdit, bool AReadAllParts, int RepeatInterval, bool RepeatRunning);

    // Connects an arrow: its presses, releases and clicks.
    void Attach(TTimeArrowButton* Button);
    // Makes the arrow of Part and direction ("bnHourUp" .. "bnSecDown", at
    // least MinHeight high; a hidden arrow keeps its place), attaches it and
    // puts it into Grid: up arrows in row 0, down arrows in row 2, one
    // column for each part (the field goes into row 1).
    TTimeArrowButton* AddButton(TComponent* Owner, QWidget* Parent, QGridLayout* Grid, TTimePart Part, bool Up,
                                int MinHeight);
    void MouseDown(TTimeArrowButton* Button);
    void MouseUp(TTimeArrowButton* Button);
    // The arrow's click: one step while an arrow is selected.
    void Click(TTimeArrowButton* Button);
    // One tick of the repeat timer.
    void RepeatTick();

    TTimeArrowButton* Selected() const { return FSelected; }
    TTickTimer& RepeatTimer() { return FTimer; }
    TNotifyEvent OnChanged;  // after every press and release
    TComponent* Sender = nullptr;  // the sender OnChanged reports

    int Hour = 0, Min = 0, Sec = 0;  // the parts as last read or set
    // Reads the three parts from the field into Hour, Min and Sec.
    void ReadParts();
    // Shows Hour, Min and Sec.
    void ShowParts();

private:
    QLineEdit* FEdit;
    bool FReadAllParts;
    TTimeArrowButton* FSelected = nullptr;
    TTickTimer FTimer;
};
