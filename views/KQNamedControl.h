#pragma once
// A Qt control that is a component as well, so the translation walk and the
// settings reach it by its name and the original class name.
#include "platform/Component.h"

#include <QString>

template <class W>
class TKQNamed : public W, public TComponent {
public:
    TKQNamed(TComponent* AOwner, QWidget* Parent, const QString& AName, const QString& AClass)
        : W(Parent), TComponent(AOwner), FClass(AClass)
    {
        SetName(AName);
        W::setObjectName(AName);
    }
    QString ClassName() const override { return FClass; }

private:
    QString FClass;
};
