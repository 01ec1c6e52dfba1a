#pragma once
// The GUI side of the translation manager: TLangComponent, the invisible
// control that links a form to the manager, and the translation of forms
// (the component walk and the per-class tables of texts).
//
// Forms, frames and their controls are widgets that are components as well
// (QWidget + TComponent). A form is a top-level widget or one with the
// property "IsForm" set; a frame carries the property "IsFrame". Texts are
// reached through the by-name access of platform/gui/ControlText.h, so the
// touch controls take part through their properties ("Caption", "Hint",
// "CaptionItems", "Lines", "LabelStr", "UnitStr", and "State", "WithUnit",
// "Value", "Text", "ImageIndex") with no change here. The original class
// names "TPanelButton", "TStateButton", "TNumEdit", "TAscEdit", "TAscMemo" and
// "TExtStaticText" select their rows of the tables.
#include "core/LangManager.h"

#include <QWidget>

#include <functional>

// Installs the form translation into the manager's unit (once per program).
void InstallLangFormTexts();

// True while a form is being walked (a language switch then waits).
bool LangWalkInProgress();

// Whether a component is a form / a frame.
bool LangIsForm(TComponent* c);
bool LangIsFrame(TComponent* c);

class TLangComponent : public QWidget, public TComponent, public TLangReceiver {
public:
    explicit TLangComponent(TComponent* AOwner, QWidget* parent = nullptr);
    ~TLangComponent() override;
    QString ClassName() const override { return QStringLiteral("TLangComponent"); }

    TLangManager* LanManager() const { return FLanManager; }
    // A nil manager is ignored. Registers with the manager and posts
    // message 4044 to itself, so its form is translated once events run.
    void SetLanManager(TLangManager* Value);
    bool UseCommonLanguageFile() const { return FUseCommonLanguageFile; }
    void SetUseCommonLanguageFile(bool v) { FUseCommonLanguageFile = v; }
    TComponent* Form() const { return FForm; }

    std::function<void(TLangComponent* Sender)> OnLanguageChanged;

    // Message 4044: translates the form (forced) and fires OnLanguageChanged.
    void LanguageChangedMessage() override;

protected:
    bool event(QEvent* e) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TLangManager* FLanManager = nullptr;
    TComponent* FForm = nullptr;
    bool FUseCommonLanguageFile = false;
};
