/*
 * Shows a frameless window that is either a message or question of a running sequence, or the help
 * text. The caller sets the text and the mode flags first, because showEvent reads them to choose
 * the buttons, the timed confirmation and the focus. A click, a key or the elapsed timer then ends
 * in bnOkClick or bnBreakClick, which store the modal result before closing. Changes of input
 * mode, visibility or size go through ArrangeControls.
 */
#include "sequences/gui/KQSeqInfo.h"

#include "controls/gui/AscEdit.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "platform/Clock.h"
#include "platform/gui/GuiDialogs.h"

#include <QFile>
#include <QKeyEvent>
#include <QTextEdit>

TSeqInfo::TSeqInfo(TComponent* AOwner, QWidget* Parent) : TForm(AOwner, Parent)
{
    setObjectName(QStringLiteral("SeqInfo"));
    SetCaption(QStringLiteral("SeqInfo"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // A run's window: the main window's keys work while it has the keyboard.
    MarkUnaskedBox(this);
    // Qt holds back the resize event of a widget that is not yet shown, so ArrangeControls does
    // not run before the controls below exist.
    resize(360, 220);
    RichEdit1 = new QTextEdit(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setReadOnly(true);
    QFont f(QStringLiteral("Calibri"));
    f.setPointSize(13);
    RichEdit1->setFont(f);
    bnOk = new TPanelButton(this, this);
    bnOk->setObjectName(QStringLiteral("bnOk"));
    bnOk->SetCaptionItems({QStringLiteral("\"OK\",-1")});
    bnBreak = new TPanelButton(this, this);
    bnBreak->setObjectName(QStringLiteral("bnBreak"));
    bnBreak->SetCaptionItems({QStringLiteral("\"Break\",-1"), QStringLiteral("\"Cancel\",-1")});
    bnBreak->SetStateMax(0);  // the state is set by the caller, a click keeps it
    edAsciiInput = new TAscEdit(this, this);
    edAsciiInput->setObjectName(QStringLiteral("edAsciiInput"));
    edAsciiInput->hide();
    edNumInput = new TNumEdit(this, this);
    edNumInput->setObjectName(QStringLiteral("edNumInput"));
    edNumInput->SetUnitStr(QString());
    edNumInput->SetFracLen(0);
    edNumInput->hide();
    bnOk->OnClick = [this](TComponent*) { bnOkClick(); };
    bnBreak->OnClick = [this](TComponent*) { bnBreakClick(); };
    FPoll.setInterval(PollInterval);
    connect(&FPoll, &QTimer::timeout, this, [this] { Poll(); });
    ArrangeControls();
}

TSeqInfo::~TSeqInfo() = default;

// Switching this on drops the number input, so one field at most is in use; switching it off
// leaves the number mode as it is.
void TSeqInfo::SetIsAsciiInput(bool Value)
{
    FIsAsciiInput = Value;
    if (Value) {
        FIsNumInput = false;
        edNumInput->hide();
        ShowAsQuestion();
    }
    edAsciiInput->setVisible(Value);
    ArrangeControls();
}

void TSeqInfo::SetIsNumInput(bool Value)
{
    FIsNumInput = Value;
    if (Value) {
        FIsAsciiInput = false;
        edAsciiInput->hide();
        ShowAsQuestion();
    }
    edNumInput->setVisible(Value);
    ArrangeControls();
}

void TSeqInfo::ShowAsQuestion()
{
    QFont f = RichEdit1->font();
    f.setPointSize(14);
    f.setBold(true);
    RichEdit1->setFont(f);
    RichEdit1->setWordWrapMode(QTextOption::WordWrap);
}

void TSeqInfo::SetText(const QString& Text, bool Rich)
{
    if (Rich)
        RichEdit1->setHtml(Text);
    else
        RichEdit1->setPlainText(Text);
    // IsHelp must be set before the text. The alignment is merged after the text is in, as new
    // text replaces the old blocks, and merging keeps their other formatting.
    if (!IsHelp) {
        // Prompts are centred; the help reads from the left.
        QTextCursor c(RichEdit1->document());
        c.select(QTextCursor::Document);
        QTextBlockFormat b;
        b.setAlignment(Qt::AlignHCenter);
        c.mergeBlockFormat(b);
    }
}

// On failure the window itself shows the reason and false is returned, so it can still be
// displayed.
bool TSeqInfo::LoadHelpFile(const QString& FileName)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly)) {
        RichEdit1->setPlainText(QStringLiteral("The help file \"%1\" cannot be read.").arg(FileName));
        return false;
    }
    const QString text = QString::fromUtf8(f.readAll());
    if (Qt::mightBeRichText(text))
        RichEdit1->setHtml(text);
    else
        RichEdit1->setPlainText(text);
    return true;
}

void TSeqInfo::showEvent(QShowEvent* e)
{
    if (IsHelp) {
        StopTimer();
        bnOk->show();
        bnBreak->hide();
    } else {
        const bool input = FIsAsciiInput || FIsNumInput;
        // A prompt confirms itself only when it asks for nothing: with SkipHVOnMsg and a number
        // input, self is false, OK appears and the timer stays off.
        const bool self = SkipHVOnMsg && !input;
        if (self) {
            FDue = TickCount() + ConfirmDelay;
            FTimerActive = true;
            FPoll.start();
        } else {
            StopTimer();
        }
        // Without visible buttons, Return and Escape cannot answer a self-confirming message
        // either, since keyPressEvent tests their visibility.
        bnOk->setVisible(!self);
        bnBreak->setVisible(!self && BreakAllowed);
    }
    ArrangeControls();
    TForm::showEvent(e);
    // What the operator types goes into the field (its default selected).
    if (!IsHelp && FIsAsciiInput)
        FocusTypedField(edAsciiInput);
    else if (!IsHelp && FIsNumInput)
        FocusTypedField(edNumInput);
}

void TSeqInfo::hideEvent(QHideEvent* e)
{
    // A window hidden by other means must not confirm itself later.
    StopTimer();
    TForm::hideEvent(e);
}

void TSeqInfo::StopTimer()
{
    FTimerActive = false;
    FPoll.stop();
}

void TSeqInfo::Poll()
{
    // The signed difference survives a wrap of the tick counter: due at 16 and now at 4294967280
    // gives -32, so it keeps waiting.
    if (!FTimerActive || int32_t(TickCount() - FDue) < 0)
        return;
    // Once.
    StopTimer();
    bnOkClick();
}

void TSeqInfo::bnOkClick()
{
    // The number as typed, also when OK comes before the field took it (Return
    // is pressed, not yet released); one that does not read keeps the prompt
    // open with a word.
    if (FIsNumInput && !IsHelp && !TakeShownValues({edNumInput}, QStringLiteral("The entry was not taken")))
        return;
    SetModalResult(mrOk);
    // The help mode ends here, so it has to be set again before the help is next shown.
    IsHelp = false;
    close();
}

void TSeqInfo::bnBreakClick()
{
    SetModalResult(mrCancel);
    close();
}

void TSeqInfo::keyPressEvent(QKeyEvent* e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && bnOk->isVisible()) {
        bnOkClick();
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        // Help and self-confirming messages hide Break, so Escape does nothing there.
        if (bnBreak->isVisible())
            bnBreakClick();
        return;  // never closes a prompt without its answer
    }
    TForm::keyPressEvent(e);
}

void TSeqInfo::resizeEvent(QResizeEvent* e)
{
    TForm::resizeEvent(e);
    ArrangeControls();
}

// Stacks from the bottom up and gives the text the rest. At 360 x 220 with buttons and input:
// buttons at y 172, field at 132, text 116 high from y 8.
void TSeqInfo::ArrangeControls()
{
    const int m = 8;
    const int bh = 40;
    const int bw = 100;
    const int w = width();
    int bottom = height() - m;
    // isVisibleTo ignores that the window itself may still be hidden, so the layout is right
    // before it appears.
    const bool buttons = bnOk->isVisibleTo(this) || bnBreak->isVisibleTo(this);
    if (buttons) {
        bottom -= bh;
        bnOk->setGeometry(w / 2 - bw - m / 2, bottom, bw, bh);
        bnBreak->setGeometry(w / 2 + m / 2, bottom, bw, bh);
        bottom -= m;
    }
    QWidget* input = FIsAsciiInput ? static_cast<QWidget*>(edAsciiInput)
                                   : (FIsNumInput ? static_cast<QWidget*>(edNumInput) : nullptr);
    if (input) {
        const int ih = 32;
        bottom -= ih;
        input->setGeometry(m * 2, bottom, w - m * 4, ih);
        bottom -= m;
    }
    RichEdit1->setGeometry(m, m, w - 2 * m, std::max(20, bottom - m));
}
