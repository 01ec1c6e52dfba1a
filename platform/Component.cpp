/*
 * Maintains two relations between components: ownership, a list in the owner matched by a back
 * pointer in the child, and free notification, where each partner holds the other in its list. The
 * destructor tells the partners, frees whatever children are left and then leaves its owner. Moves
 * between owners go through RemoveComponent and InsertComponent, which also call Notification.
 */
#include "platform/Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner)
{
    if (AOwner)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    FDestroying = true;
    // Tell everyone who asked; they drop their references to us.
    while (!FFreeNotifies.empty()) {
        TComponent* c = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        // The partner's entry for this object goes before the call; otherwise the partner's own
        // destructor would later notify a dead object.
        auto& back = c->FFreeNotifies;
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
        c->Notification(this, opRemove);
    }
    DestroyComponents();
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::SetName(const QString& name) { FName = name; }

int TComponent::ComponentIndex() const
{
    if (!FOwner)
        return -1;
    const auto& v = FOwner->FComponents;
    auto it = std::find(v.begin(), v.end(), this);
    return it == v.end() ? -1 : int(it - v.begin());
}

TComponent* TComponent::FindComponent(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    for (TComponent* c : FComponents)
        if (c->FName.compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* c)
{
    if (!c || c->FOwner == this)
        return;
    // A component has one owner at a time, so it leaves the old list before it enters the new one.
    if (c->FOwner)
        c->FOwner->RemoveComponent(c);
    FComponents.push_back(c);
    c->FOwner = this;
    Notification(c, opInsert);
}

void TComponent::RemoveComponent(TComponent* c)
{
    auto it = std::find(FComponents.begin(), FComponents.end(), c);
    if (it == FComponents.end())
        return;
    FComponents.erase(it);
    c->FOwner = nullptr;
    if (!FDestroying)
        Notification(c, opRemove);
}

void TComponent::FreeNotification(TComponent* AComponent)
{
    if (!AComponent || AComponent == this)
        return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
        FFreeNotifies.push_back(AComponent);
    // Both sides are entered, so whichever dies first can tell the other and clear its entry
    // there.
    if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
        AComponent->FFreeNotifies.end())
        AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent)
{
    if (!AComponent)
        return;
    FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
    auto& other = AComponent->FFreeNotifies;
    other.erase(std::remove(other.begin(), other.end(), this), other.end());
}

void TComponent::DestroyComponents()
{
    while (!FComponents.empty()) {
        // The child is unlinked on both sides before the delete, so its destructor does not call
        // back into RemoveComponent. The list is read afresh each round because a destructor may
        // change it.
        TComponent* c = FComponents.back();
        FComponents.pop_back();
        c->FOwner = nullptr;
        delete c;
    }
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation)
{
    if (Operation == opRemove && AComponent) {
        // An owned component freed elsewhere leaves the list.
        auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
        if (it != FComponents.end())
            FComponents.erase(it);
    }
}

void TComponent::BeginDestroy()
{
    FDestroying = true;
    DestroyComponents();
}
