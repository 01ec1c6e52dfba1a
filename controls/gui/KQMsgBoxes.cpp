/*
 * Builds the message form and runs its modal wait for the end of the alarms. The timer starts in
 * the constructor and keeps ticking for the life of the form, but a tick does nothing until
 * AwaitAlarms raises FAwaitAlarm. From then on a tick that finds no alarm ends ShowModal with
 * mrOk, and the Cancel button ends it with mrCancel. The program's one box sits in a guarded
 * pointer and is made on demand.
 */
#include "controls/gui/KQMsgBoxes.h"

#include "controls/gui/PanelButton.h"
#include "core/KQAlarmTexts.h"
#include "core/gui/LangComponent.h"
#include "core/gui/MQRVBases.h"

#include <QPointer>
#include <QVBoxLayout>

TKQMsgBox::TKQMsgBox(TComponent* AOwner, QWidget* Parent) : TForm(AOwner, Parent)
{
    SetName(QStringLiteral("KQMsgBox"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QFont f(QStringLiteral("Arial"));
    setFont(f);
    setFixedSize(364, 274);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(0, 0, 364, 274);

    lbMessage = new QTextEdit(Panel1);
    lbMessage->setObjectName(QStringLiteral("lbMessage"));
    lbMessage->setReadOnly(true);
    lbMessage->setFrameStyle(QFrame::NoFrame);
    lbMessage->setAlignment(Qt::AlignHCenter);
    QFont mf(QStringLiteral("Arial"));
    mf.setPixelSize(13);
    lbMessage->setFont(mf);
    QPalette pal = lbMessage->palette();
    pal.setColor(QPalette::Base, ToQColor(clBtnFace));
    lbMessage->setPalette(pal);
    lbMessage->setGeometry(2, 2, 360, 270);

    bnCancel = new TPanelButton(this, Panel1);
    bnCancel->SetName(QStringLiteral("bnCancel"));
    bnCancel->setObjectName(QStringLiteral("bnCancel"));
    bnCancel->SetImageList(CreateMQRVBase()->im32x32XP);  // image 0: Cancel
    SetupStates(bnCancel, {QStringLiteral("\"Cancel\",0")}, 0, 0, 0);
    bnCancel->WordWrap = true;
    bnCancel->setGeometry(119, 214, 111, 44);
    bnCancel->hide();
    bnCancel->OnClick = [this](TComponent*) { bnCancelClick(); };

    LangComponent1 = new TLangComponent(this, this);
    LangComponent1->SetName(QStringLiteral("LangComponent1"));

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TKQMsgBox::Timer1Timer);
    Timer1->start();

    // FormCreate: the caption is the instrument's model name.
    if (IAlarmState* s = AlarmState())
        SetCaption(s->ModelName());
}

QString TKQMsgBox::AlarmMessage() { return KQConsts::SAlarmsOccured() + KQConsts::SFixAlarms(); }

int TKQMsgBox::AwaitAlarms()
{
    FAwaitAlarm = true;
    bnCancel->show();
    lbMessage->setPlainText(AlarmMessage());
    lbMessage->selectAll();
    // Alignment belongs to the paragraphs of the text, so the new message is selected as a whole
    // before it is centred. Moving the cursor to the start afterwards drops the selection and
    // shows the text from its top.
    lbMessage->setAlignment(Qt::AlignHCenter);
    lbMessage->moveCursor(QTextCursor::Start);
    const int r = ShowModal();
    bnCancel->hide();
    FAwaitAlarm = false;
    return r;
}

void TKQMsgBox::Timer1Timer()
{
    if (!FAwaitAlarm)
        return;
    IAlarmState* s = AlarmState();
    // With no alarm state installed the wait ends too, since nothing could ever report the alarms
    // as gone.
    if (!(s && s->IsAlarm(true)))
        SetModalResult(mrOk);
}

void TKQMsgBox::bnCancelClick() { SetModalResult(mrCancel); }

namespace {
QPointer<TKQMsgBox> g_box;
}

TKQMsgBox* KQMsgBox()
{
    if (!g_box)
        g_box = new TKQMsgBox(nullptr);
    return g_box;
}

// Deleting a null pointer does nothing, so this may be called when no box was made. The guarded
// pointer clears itself, and a later KQMsgBox call makes a new box.
void FreeKQMsgBox() { delete g_box.data(); }
