#pragma once
// A Qt control that is a component as well, so the translation walk and the
// settings reach it by its name and the original class name (AClass, e.g.
// "TBitBtn"). For dialogs built in code.
#include "platform/Component.h"

#include <QString>

template <class W>
class TNamedControl : public W, public TComponent {
public:
    TNamedControl(TComponent* AOwner, QWidget* Parent, const QString& AName, const QString& AClass)
        : W(Parent), TComponent(AOwner), FClass(AClass)
    {
        SetName(AName);
        W::setObjectName(AName);
    }
    QString ClassName() const override { return FClass; }

private:
    QString FClass;
};
