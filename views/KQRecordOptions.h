#pragma once
// TKQRecordOption, "Record Timer": the interval of the measurement list's
// automatic recording as "hh:mm:ss" with six repeating arrows (the stepping
// of the time arrows, KQTimeArrows.h: only the stepped part is read from
// the field, the other two come from the stored parts) and the switch
// "Automatic Recording", which enables the field and shows the arrows.
// TimeSeconds is computed from the stored parts, so typed digits count for
// a part once an arrow steps it. The list writes its values before showing
// the dialog and reads them after OK. Main thread only.
#include "platform/gui/Forms.h"
#include "views/KQTimeArrows.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TPanelButton;

class TKQRecordOption : public TForm {
    Q_OBJECT
public:
    explicit TKQRecordOption(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQRecordOption() override;
    QString ClassName() const override { return QStringLiteral("TKQRecordOption"); }

    QLabel* Label1;
    QLineEdit* edTimer;
    TTimeArrowButton* bnHourUp;
    TTimeArrowButton* bnMinUp;
    TTimeArrowButton* bnSecUp;
    TTimeArrowButton* bnHourDown;
    TTimeArrowButton* bnMinDown;
    TTimeArrowButton* bnSecDown;
    TPanelButton* bnOptions;
    QPushButton* bnOk;
    // The auto-repeat timer of the arrows (Timer1).
    TTickTimer& Timer1() { return FArrows.RepeatTimer(); }
    TTimeArrows& Arrows() { return FArrows; }

    int hour() const { return FArrows.Hour; }
    int min() const { return FArrows.Min; }
    int sec() const { return FArrows.Sec; }

    // hour * 3600 + min * 60 + sec of the stored parts.
    int TimeSeconds() const;
    // Splits the seconds (held inside 0 .. 23:59:59, all the field can show)
    // into the parts and shows them.
    void SetTimeSeconds(int Value);
    // The switch "Automatic Recording" is on (state 1).
    bool TimerEnabled() const;
    // Sets the switch and applies it as its click does.
    void SetTimerEnabled(bool Value);

    void bnOptionsClick();
    void bnOkClick();

private:
    TTimeArrows FArrows;
};
