#pragma once
// TKQMsgBox: the small message form without title-bar buttons. Either a plain
// notice the caller fills (lbMessage) and shows without waiting, or, through
// AwaitAlarms, a modal box that stays up while the instrument reports a
// safety alarm and closes itself once the alarms are gone, unless the user
// cancels. A one-second timer asks the installed IAlarmState. Main thread.
#include "controls/AlarmState.h"
#include "platform/gui/Forms.h"

#include <QFrame>
#include <QTextEdit>
#include <QTimer>

class TLangComponent;
class TPanelButton;

class TKQMsgBox : public TForm {
    Q_OBJECT
public:
    explicit TKQMsgBox(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TKQMsgBox"); }

    QFrame* Panel1;
    QTextEdit* lbMessage;
    TPanelButton* bnCancel;
    TLangComponent* LangComponent1;
    QTimer* Timer1;

    // Waits modally until the alarms are gone (mrOk) or Cancel is pressed
    // (mrCancel). The wait mark is cleared when it ends, so a later notice in
    // the same box stays open.
    int AwaitAlarms();
    bool AwaitAlarm() const { return FAwaitAlarm; }
    // The alarm message: the two alarm texts, nothing between them.
    static QString AlarmMessage();

    // One tick of Timer1 (tests drive it by hand).
    void Timer1Timer();
    void bnCancelClick();

private:
    bool FAwaitAlarm = false;
};

// The program's one box, made on first use.
TKQMsgBox* KQMsgBox();
void FreeKQMsgBox();
