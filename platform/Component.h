#pragma once
// The component model of the program: an owner that frees what it owns, a
// name, a tag, the class name that settings sections and language-file keys
// are built from, and free notification. It is kept apart from Qt's parent
// chain: a widget can be a component too (it then derives from both).
#include <QString>
#include <cstdint>
#include <vector>

enum TOperation { opInsert, opRemove };

class TComponent {
public:
    explicit TComponent(TComponent* AOwner = nullptr);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const QString& Name() const { return FName; }
    virtual void SetName(const QString& name);
    intptr_t Tag = 0;
    // The class name of the original class (used for sections and language keys).
    virtual QString ClassName() const { return QStringLiteral("TComponent"); }

    int ComponentCount() const { return int(FComponents.size()); }
    TComponent* Components(int index) const { return FComponents.at(size_t(index)); }
    int ComponentIndex() const;
    TComponent* FindComponent(const QString& name) const;  // case-insensitive
    void InsertComponent(TComponent* c);
    void RemoveComponent(TComponent* c);

    // Asks to be told (Notification with opRemove) when AComponent is destroyed.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    // Owned components are freed last-created first, as the original did.
    void DestroyComponents();
    bool Destroying() const { return FDestroying; }

protected:
    virtual void Notification(TComponent* AComponent, TOperation Operation);
    // Call at the start of a derived destructor that must run before owned
    // components go (sets Destroying, frees the owned components).
    void BeginDestroy();

private:
    TComponent* FOwner = nullptr;
    QString FName;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    bool FDestroying = false;
};
