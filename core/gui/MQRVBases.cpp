#include "core/gui/MQRVBases.h"

#include "core/gui/ProjectGlyphs.h"

TMQRVBase* MQRVBase = nullptr;

TMQRVBase::TMQRVBase(TComponent* AOwner) : TComponent(AOwner)
{
    SetName(QStringLiteral("MQRVBase"));
    auto makeList = [this](int w, int h, const char* name) {
        auto* list = new TImageList(w, h, this);
        list->SetName(QString::fromLatin1(name));
        return list;
    };
    Image32x16 = makeList(32, 16, "Image32x16");
    for (int i = 0; i < NavigatorGlyphCount; ++i)
        Image32x16->Add(NavigatorGlyph(i));
    OkCancel64x32 = makeList(64, 32, "OkCancel64x32");
    OkCancel64x32->Add(OkCancelImage(0));
    OkCancel64x32->Add(OkCancelImage(1));
    im32x32XP = makeList(32, 32, "im32x32XP");
    im32x32_2K = makeList(32, 32, "im32x32_2K");
    for (int i = 0; i < ButtonImage32Count; ++i) {
        im32x32XP->Add(ButtonImage32(i));
        im32x32_2K->Add(ButtonImage32(i));
    }
}

TMQRVBase::~TMQRVBase()
{
    if (FLMComponent)
        FLMComponent->RemoveFreeNotification(this);
    FLM = nullptr;
    FLMComponent = nullptr;
    if (MQRVBase == this)
        MQRVBase = nullptr;
}

void TMQRVBase::SetLM(TLangManager* Manager, TComponent* ManagerComponent)
{
    if (FLMComponent)
        FLMComponent->RemoveFreeNotification(this);
    FLM = Manager;
    FLMComponent = Manager ? ManagerComponent : nullptr;
    if (FLMComponent)
        FLMComponent->FreeNotification(this);
}

void TMQRVBase::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FLMComponent) {
        FLM = nullptr;
        FLMComponent = nullptr;
    }
}

TMQRVBase* CreateMQRVBase()
{
    if (!MQRVBase)
        MQRVBase = new TMQRVBase();
    return MQRVBase;
}

void FreeMQRVBase()
{
    delete MQRVBase;
    MQRVBase = nullptr;
}
