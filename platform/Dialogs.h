#pragma once
// The one dialog service: every message box, question and input of the
// program goes through it, on the main thread only. The GUI installs a service
// that shows real dialogs; tests install a scripted responder; without either,
// a quiet service answers with the default button and writes the text to
// standard error.
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons (a set) and modal results, numbered like the original toolkit.
enum TMsgDlgBtn : unsigned {
    mbYes = 1u << 0, mbNo = 1u << 1, mbOK = 1u << 2, mbCancel = 1u << 3, mbAbort = 1u << 4,
    mbRetry = 1u << 5, mbIgnore = 1u << 6, mbAll = 1u << 7, mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9, mbHelp = 1u << 10, mbClose = 1u << 11
};
using TMsgDlgButtons = unsigned;
constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;
constexpr TMsgDlgButtons mbAbortRetryIgnore = mbAbort | mbRetry | mbIgnore;

enum TModalResult : int {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
    mrYes = 6, mrNo = 7, mrClose = 8, mrHelp = 9, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14
};

enum class TDialogKind { Message, Input, Password, OpenFile, SaveFile, SelectFolder };

struct TDialogRequest {
    TDialogKind Kind = TDialogKind::Message;
    QString Caption;
    QString Text;           // message or prompt
    TMsgDlgType Type = mtInformation;
    TMsgDlgButtons Buttons = mbOK;
    int DefaultResult = mrOk;  // the default button: what Enter and a quiet service answer
    QString Value;          // initial value of an input, file name or folder
    QString Filter;         // file dialogs: "Text(*.txt)|*.txt|All files (*.*)|*.*"
    int MaxLength = 0;      // inputs: the longest text taken (0: no limit)
    QString DefaultExt;     // file dialogs: extension added to a name without one
    QString Key;            // a box shown without waiting: its key (MessageDlgUnasked)
};

struct TDialogAnswer {
    int Result = mrNone;    // a modal result
    QString Value;          // the entered value (inputs, files)
};

using TDialogAnswered = std::function<void(const TDialogAnswer&)>;

class IDialogService {
public:
    virtual ~IDialogService() = default;
    virtual TDialogAnswer Ask(const TDialogRequest& request) = 0;
    // A message box shown without waiting (the rest of the program, its keys
    // included, goes on meanwhile); Answered runs once with the answer, or
    // with mrNone when the box went without one (the program closed). By
    // default the box is asked and answered at once, as Ask does.
    virtual void Show(const TDialogRequest& request, TDialogAnswered Answered)
    {
        const TDialogAnswer a = Ask(request);
        if (Answered)
            Answered(a);
    }
    // Closes the open box shown for the request of Key, without an answer
    // (its Answered then runs with mrNone). Nothing when none is open, as
    // with boxes answered at once.
    virtual void Withdraw(const QString& Key) { (void)Key; }
};

void SetDialogService(IDialogService* service);  // nullptr: the quiet service
IDialogService& DialogService();

// Shortcuts over DialogService(). The default button (what Enter answers) is
// the first of OK, Yes, Retry, Cancel, No ... among the buttons.
int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons,
               const QString& caption = QString());
// The same with the default button given as its modal result (one of the
// buttons'), for a question whose safe answer is not the first button.
int MessageDlgDefault(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, int defaultResult,
                      const QString& caption = QString());
void ShowMessage(const QString& text);
// A message box the operator did not ask for: a running sequence's question
// or stop, a measurement's question, an automatic save's error. It never
// waits (a modal box would lock the main window's keys, "HV OFF" among
// them, while a voltage may be on) and does not pile up: while a box of the
// same Key is open, another is not shown and False is returned. OnAnswer
// runs with the modal result once the box is answered, never for a box
// that went without an answer. Main thread only.
bool MessageDlgUnasked(const QString& Key, const QString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                       std::function<void(int)> OnAnswer = {}, const QString& caption = QString());
// Whether a box of Key is open.
bool UnaskedBoxOpen(const QString& Key);
// Closes the open boxes whose key starts with KeyPrefix, unanswered (the
// run that waits for them stopped): their OnAnswer never runs, a late
// answer does nothing, and their keys are free for the next box.
void WithdrawUnasked(const QString& KeyPrefix);
// The same for a message whose own text is its key (an error told once
// while it is open).
bool MessageDlgUnasked(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons);
// True on OK; value keeps its text on Cancel.
bool InputQuery(const QString& caption, const QString& prompt, QString& value, bool password = false);
// The same with a longest text (0: no limit); a longer answer is cut to it.
bool InputQueryMax(const QString& caption, const QString& prompt, QString& value, int maxLength);
// A file prompt: Filter in the form "Name(*.ext)|*.ext|All files (*.*)|*.*".
// True when a file was chosen (FileName becomes it); FileName kept otherwise.
bool PromptForFileName(QString& FileName, const QString& Filter, const QString& DefaultExt,
                       const QString& Title, const QString& InitialDir, bool SaveDialog);
// The pairs of such a filter as Qt's filter text ("Name(*.ext) (*.ext);;...").
QString FilterToQtFilter(const QString& Filter);

// Test responder: answers requests from a queue (or with the request's default
// when the queue is empty) and records every request.
class TScriptedDialogs : public IDialogService {
public:
    TDialogAnswer Ask(const TDialogRequest& request) override;
    void Push(int result, const QString& value = QString());
    std::vector<TDialogRequest> Requests() const;
    int Count() const;
    void Clear();
    std::function<TDialogAnswer(const TDialogRequest&)> Responder;  // used before the queue when set
private:
    mutable std::mutex FLock;
    std::deque<TDialogAnswer> FAnswers;
    std::vector<TDialogRequest> FRequests;
};

// Installs a dialog service for the lifetime of a scope (tests).
class TScopedDialogs {
public:
    explicit TScopedDialogs(IDialogService& s) { SetDialogService(&s); }
    ~TScopedDialogs() { SetDialogService(nullptr); }
    TScopedDialogs(const TScopedDialogs&) = delete;
    TScopedDialogs& operator=(const TScopedDialogs&) = delete;
};
