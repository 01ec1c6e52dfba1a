#pragma once
// The shared data module of the controls: the image lists of their buttons
// and the link to the translation manager (LM), through which the controls
// and the keypads translate themselves. One instance, MQRVBase, made by
// CreateMQRVBase before the first form; main thread only.
//
// What is here: the image lists (drawn by this program, see ProjectGlyphs.h)
// and LM with its free notification. The action lists, menus and MakeConsts'
// reading of the language file follow with the translation manager; the
// texts themselves are core/MQConsts.h.
#include "platform/Component.h"
#include "platform/gui/ImageList.h"

#include <QObject>

class TLangManager;

class TMQRVBase : public QObject, public TComponent {
    Q_OBJECT
public:
    explicit TMQRVBase(TComponent* AOwner = nullptr);
    ~TMQRVBase() override;
    QString ClassName() const override { return QStringLiteral("TMQRVBase"); }

    TImageList* Image32x16;      // the 18 navigator glyphs (normal and greyed halves)
    TImageList* OkCancel64x32;   // 0 OK, 1 Cancel
    TImageList* im32x32XP;       // button images, themed look
    TImageList* im32x32_2K;      // button images, classic look

    // The translation manager (nullptr when none is set; every caller tests it).
    // The manager must be a component; it is told nothing here beyond the
    // free notification that clears LM when it goes.
    TLangManager* LM() const { return FLM; }
    void SetLM(TLangManager* Manager, TComponent* ManagerComponent);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TLangManager* FLM = nullptr;
    TComponent* FLMComponent = nullptr;
};

// The one instance (nullptr before CreateMQRVBase and after it is freed).
extern TMQRVBase* MQRVBase;
TMQRVBase* CreateMQRVBase();  // makes it once, returns it
void FreeMQRVBase();
