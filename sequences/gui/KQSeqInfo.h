#pragma once
// TSeqInfo: the prompt window through which a running sequence talks to the
// operator (one per heating, non-modal, always on top, borderless), and in a
// second use the modal help window of the sequence language.
//
// A prompt shows a plain or rich text with OK and Break (state 1 "Cancel"),
// or a text or number input. With SkipHVOnMsg a message prompt shows no
// buttons and presses OK by itself 5 s after it was shown; an input prompt
// never answers by itself. The 5 s are counted on the tick clock
// (platform/Clock.h): a short timer only calls Poll, which tests call
// themselves after moving a manual clock. Main thread only.
#include "platform/gui/Forms.h"

#include <QTimer>

class QTextEdit;
class TAscEdit;
class TNumEdit;
class TPanelButton;

class TSeqInfo : public TForm {
    Q_OBJECT
public:
    static constexpr uint32_t ConfirmDelay = 5000;  // ms
    static constexpr int PollInterval = 100;        // ms

    explicit TSeqInfo(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TSeqInfo() override;
    QString ClassName() const override { return QStringLiteral("TSeqInfo"); }

    QTextEdit* RichEdit1 = nullptr;
    TPanelButton* bnOk = nullptr;
    TPanelButton* bnBreak = nullptr;
    TAscEdit* edAsciiInput = nullptr;
    TNumEdit* edNumInput = nullptr;

    bool SkipHVOnMsg = false;
    // The caller's wish for Break (a plain message asks for none).
    bool BreakAllowed = true;
    bool IsHelp = false;
    // Tag (TComponent): the heating ordinal of the prompt.

    bool IsAsciiInput() const { return FIsAsciiInput; }
    void SetIsAsciiInput(bool Value);
    bool IsNumInput() const { return FIsNumInput; }
    void SetIsNumInput(bool Value);
    // Accepted and not used.
    void SetCell(int) {}

    // The text: plain, or rich text (Qt's HTML subset).
    void SetText(const QString& Text, bool Rich);
    // The help window's text from a file (HTML, or plain text otherwise);
    // False when the file cannot be read (the window then says so).
    bool LoadHelpFile(const QString& FileName);

    // The self-confirmation runs (due at DueTime on the tick clock).
    bool TimerActive() const { return FTimerActive; }
    uint32_t DueTime() const { return FDue; }
    // Presses OK when the self-confirmation is due.
    void Poll();

    void bnOkClick();
    void bnBreakClick();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void ArrangeControls();
    void StopTimer();
    // An input prompt's text: larger, bold, wrapped.
    void ShowAsQuestion();

    bool FIsAsciiInput = false;
    bool FIsNumInput = false;
    bool FTimerActive = false;
    uint32_t FDue = 0;
    QTimer FPoll;
};
