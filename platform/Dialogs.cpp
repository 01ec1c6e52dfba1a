/*
 * Turns the program's message, input and file questions into TDialogRequest records and hands them
 * to the installed service, or to a quiet one that answers with the request's default. Asked
 * dialogs return their answer to the caller through Ask. Unasked boxes go through Show and answer
 * later by callback; a list of open keys prevents duplicates, and a shared flag per box decides
 * whether a late answer still counts. The service pointer is not owned, so an installed service
 * must outlive its use. TScriptedDialogs records requests and plays back prepared answers.
 */
#include "platform/Dialogs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

// Without a GUI: answers with the request's default and tells standard error.
class TQuietDialogs : public IDialogService {
public:
    TDialogAnswer Ask(const TDialogRequest& request) override
    {
        const QByteArray text = (request.Caption.isEmpty() ? request.Text : request.Caption + QStringLiteral(": ") + request.Text).toUtf8();
        std::fprintf(stderr, "%s\n", text.constData());
        TDialogAnswer a;
        a.Result = request.DefaultResult;
        a.Value = request.Value;
        return a;
    }
};

std::atomic<IDialogService*> GService{nullptr};

// The order of the tests is the priority, with the affirmative buttons first: mbYes with mbNo
// gives mrYes, and mbRetry with mbCancel gives mrRetry. A set with none of these buttons gives
// mrOk.
int DefaultResultFor(TMsgDlgButtons buttons)
{
    if (buttons & mbOK) return mrOk;
    if (buttons & mbYes) return mrYes;
    if (buttons & mbRetry) return mrRetry;
    if (buttons & mbCancel) return mrCancel;
    if (buttons & mbNo) return mrNo;
    if (buttons & mbAbort) return mrAbort;
    if (buttons & mbIgnore) return mrIgnore;
    if (buttons & mbClose) return mrClose;
    return mrOk;
}

}  // namespace

void SetDialogService(IDialogService* service) { GService.store(service); }

IDialogService& DialogService()
{
    static TQuietDialogs quiet;
    IDialogService* s = GService.load();
    return s ? *s : quiet;
}

int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, const QString& caption)
{
    return MessageDlgDefault(text, type, buttons, DefaultResultFor(buttons), caption);
}

namespace {
// The request of a message box.
TDialogRequest MessageRequest(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, int defaultResult,
                              const QString& caption)
{
    TDialogRequest r;
    r.Kind = TDialogKind::Message;
    r.Text = text;
    r.Type = type;
    r.Buttons = buttons;
    r.Caption = caption;
    r.DefaultResult = defaultResult;
    return r;
}

// The open unasked boxes (main thread): each key with the mark that its
// answer still counts (cleared once answered or withdrawn).
struct TOpenUnasked {
    QString Key;
    std::shared_ptr<bool> Counts;
};
std::vector<TOpenUnasked>& OpenUnasked()
{
    static std::vector<TOpenUnasked> boxes;
    return boxes;
}

// Compares the shared flags rather than the keys, so exactly the answered box leaves the list.
void ForgetUnasked(const std::shared_ptr<bool>& Counts)
{
    std::vector<TOpenUnasked>& boxes = OpenUnasked();
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                               [&Counts](const TOpenUnasked& b) { return b.Counts == Counts; }),
                boxes.end());
}
}  // namespace

int MessageDlgDefault(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, int defaultResult,
                      const QString& caption)
{
    return DialogService().Ask(MessageRequest(text, type, buttons, defaultResult, caption)).Result;
}

void ShowMessage(const QString& text) { MessageDlg(text, mtInformation, mbOK); }

// Returns false when a box with this Key is already open; the new text is then dropped and
// OnAnswer is not called.
bool MessageDlgUnasked(const QString& Key, const QString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                       std::function<void(int)> OnAnswer, const QString& caption)
{
    if (UnaskedBoxOpen(Key))
        return false;
    auto counts = std::make_shared<bool>(true);
    // Listed before Show, so that an answer arriving while Show still runs finds its entry to
    // remove.
    OpenUnasked().push_back(TOpenUnasked{Key, counts});
    TDialogRequest r = MessageRequest(text, type, buttons, DefaultResultFor(buttons), caption);
    r.Key = Key;
    DialogService().Show(r, [counts, OnAnswer = std::move(OnAnswer)](const TDialogAnswer& a) {
        // A withdrawn box's late answer does nothing.
        if (!std::exchange(*counts, false))
            return;
        // The key is released before the callback runs, which lets OnAnswer open a box with the
        // same key again.
        ForgetUnasked(counts);
        if (a.Result != mrNone && OnAnswer)
            OnAnswer(a.Result);
    });
    return true;
}

bool MessageDlgUnasked(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    return MessageDlgUnasked(text, text, type, buttons);
}

bool UnaskedBoxOpen(const QString& Key)
{
    const std::vector<TOpenUnasked>& boxes = OpenUnasked();
    return std::any_of(boxes.begin(), boxes.end(), [&Key](const TOpenUnasked& b) { return b.Key == Key; });
}

void WithdrawUnasked(const QString& KeyPrefix)
{
    std::vector<QString> keys;
    std::vector<TOpenUnasked>& boxes = OpenUnasked();
    for (auto it = boxes.begin(); it != boxes.end();) {
        if (it->Key.startsWith(KeyPrefix)) {
            *it->Counts = false;
            // Copied out because the erase destroys the entry, while the service still needs the
            // key afterwards.
            keys.push_back(it->Key);
            it = boxes.erase(it);
        } else {
            ++it;
        }
    }
    // Forgotten first: the boxes' going answers nothing.
    for (const QString& k : keys)
        DialogService().Withdraw(k);
}

// The default is cancel, so under the quiet service the call returns false and value stays as it
// was.
bool InputQuery(const QString& caption, const QString& prompt, QString& value, bool password)
{
    TDialogRequest r;
    r.Kind = password ? TDialogKind::Password : TDialogKind::Input;
    r.Caption = caption;
    r.Text = prompt;
    r.Buttons = mbOKCancel;
    r.Value = value;
    r.DefaultResult = mrCancel;
    const TDialogAnswer a = DialogService().Ask(r);
    if (a.Result != mrOk)
        return false;
    value = a.Value;
    return true;
}

bool InputQueryMax(const QString& caption, const QString& prompt, QString& value, int maxLength)
{
    TDialogRequest r;
    r.Kind = TDialogKind::Input;
    r.Caption = caption;
    r.Text = prompt;
    r.Buttons = mbOKCancel;
    r.Value = value;
    r.MaxLength = maxLength;
    r.DefaultResult = mrCancel;
    const TDialogAnswer a = DialogService().Ask(r);
    if (a.Result != mrOk)
        return false;
    // Cut here as well, so the limit holds even if the service ignores MaxLength: "abcdef" with 4
    // gives "abcd". Zero or a negative limit means no cut.
    value = maxLength > 0 ? a.Value.left(maxLength) : a.Value;
    return true;
}

bool PromptForFileName(QString& FileName, const QString& Filter, const QString& DefaultExt,
                       const QString& Title, const QString& InitialDir, bool SaveDialog)
{
    TDialogRequest r;
    r.Kind = SaveDialog ? TDialogKind::SaveFile : TDialogKind::OpenFile;
    r.Caption = Title;
    r.Buttons = mbOKCancel;
    // Chooses the starting path. With InitialDir "/data", the name "a.txt" becomes "/data/a.txt",
    // "/tmp/a.txt" stays because it has a slash, and an empty name gives "/data".
    r.Value = FileName.isEmpty() || InitialDir.isEmpty() || FileName.contains(QLatin1Char('/'))
                  ? (FileName.isEmpty() ? InitialDir : FileName)
                  : InitialDir + QLatin1Char('/') + FileName;
    r.Filter = Filter;
    r.DefaultExt = DefaultExt;
    r.DefaultResult = mrCancel;
    const TDialogAnswer a = DialogService().Ask(r);
    if (a.Result != mrOk || a.Value.isEmpty())
        return false;
    QString name = a.Value;
    // Only the part after the last slash is searched for a dot, so "/v1.2/report" with DefaultExt
    // ".csv" or "csv" becomes "/v1.2/report.csv", while "report.txt" is kept.
    if (!DefaultExt.isEmpty() && !name.section(QLatin1Char('/'), -1).contains(QLatin1Char('.'))) {
        const QString ext = DefaultExt.startsWith(QLatin1Char('.')) ? DefaultExt.mid(1) : DefaultExt;
        name += QLatin1Char('.') + ext;
    }
    FileName = name;
    return true;
}

QString FilterToQtFilter(const QString& Filter)
{
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    if (parts.size() % 2 == 1 && !parts.back().isEmpty())
        out << parts.back();
    return out.join(QStringLiteral(";;"));
}

TDialogAnswer TScriptedDialogs::Ask(const TDialogRequest& request)
{
    std::function<TDialogAnswer(const TDialogRequest&)> responder;
    {
        std::lock_guard g(FLock);
        FRequests.push_back(request);
        // Copied under the lock and called after its release, so a responder may itself use Push
        // or Count. A responder takes precedence and leaves the queued answers untouched; with
        // neither, the request's default is returned.
        responder = Responder;
        if (!responder && !FAnswers.empty()) {
            TDialogAnswer a = FAnswers.front();
            FAnswers.pop_front();
            return a;
        }
    }
    if (responder)
        return responder(request);
    TDialogAnswer a;
    a.Result = request.DefaultResult;
    a.Value = request.Value;
    return a;
}

void TScriptedDialogs::Push(int result, const QString& value)
{
    std::lock_guard g(FLock);
    FAnswers.push_back(TDialogAnswer{result, value});
}

std::vector<TDialogRequest> TScriptedDialogs::Requests() const
{
    std::lock_guard g(FLock);
    return FRequests;
}

int TScriptedDialogs::Count() const
{
    std::lock_guard g(FLock);
    return int(FRequests.size());
}

void TScriptedDialogs::Clear()
{
    std::lock_guard g(FLock);
    FRequests.clear();
    FAnswers.clear();
}
