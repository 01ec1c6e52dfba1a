#pragma once
// TSeqRunForm: the small always-on-top window of a runner with its source
// and a Break button. It is filled at every start of the runner; Break stops
// the runner whose Tag equals the window's (through OnBreak), then the window
// stores its position and closes. Settings: section "SeqRunForm", keys
// "Left[<Tag>]" and "Top[<Tag>]". Main thread only.
#include "platform/gui/Forms.h"

#include <functional>

class QPlainTextEdit;
class TPanelButton;

class TSeqRunForm : public TForm {
    Q_OBJECT
public:
    explicit TSeqRunForm(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TSeqRunForm"); }

    QPlainTextEdit* mmSource = nullptr;
    QWidget* Panel1 = nullptr;
    TPanelButton* bnBreak = nullptr;
    // Tag (TComponent): the runner's Tag.
    // Stops the runner of a Tag (0..2).
    std::function<void(int Tag)> OnBreak;

    void LoadSettings();
    void StoreSettings();
    // The size for the memo's visibility (also done when shown).
    void ArrangeControls();
    void bnBreakClick();

protected:
    void showEvent(QShowEvent* e) override;
};
