#pragma once
// Forms and the conventions every control of the program follows:
//  - TLoadable: BeginLoad/EndLoad around building a form; the last EndLoad
//    calls Loaded, and setters may behave differently while Loading();
//  - TForm: a modal form with ModalResult (mrNone 0, mrOk 1, mrCancel 2,
//    mrYes 6, mrNo 7 ...): setting a result other than mrNone closes a modal
//    form with it. ShowModal runs the dialog's loop, or, when a test has set
//    a modal hook, calls the hook with the form instead (the hook may click
//    and type on the form) and returns the form's ModalResult afterwards.
#include "platform/Component.h"
#include "platform/Dialogs.h"

#include <QDialog>

#include <functional>

class TLoadable {
public:
    virtual ~TLoadable() = default;
    bool Loading() const { return FLoading > 0; }
    void BeginLoad() { ++FLoading; }
    void EndLoad()
    {
        if (FLoading > 0 && --FLoading == 0)
            Loaded();
    }

protected:
    virtual void Loaded() {}

private:
    int FLoading = 0;
};

class TForm : public QDialog, public TComponent, public TLoadable {
    Q_OBJECT
public:
    explicit TForm(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TForm"); }

    int ModalResult() const { return FModalResult; }
    void SetModalResult(int Value);
    int ShowModal();
    bool Modal() const { return FModal; }
    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& Value) { setWindowTitle(Value); }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    int FModalResult = mrNone;
    bool FModal = false;
};

// Answers modal forms in tests: called with the form instead of its loop.
using TModalHook = std::function<void(TForm* Form)>;
void SetModalHook(TModalHook Hook);  // an empty hook: real modal loops again
class TScopedModalHook {
public:
    explicit TScopedModalHook(TModalHook Hook) { SetModalHook(std::move(Hook)); }
    ~TScopedModalHook() { SetModalHook(nullptr); }
    TScopedModalHook(const TScopedModalHook&) = delete;
    TScopedModalHook& operator=(const TScopedModalHook&) = delete;
};
