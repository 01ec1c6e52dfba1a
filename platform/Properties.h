#pragma once
// Text properties that translation and settings read and write by name
// ("Caption", "Hint", "CaptionItems", "LabelStr", "UnitStr", "Lines", "Text").
// A component or control that has such properties of its own implements
// IStrProperties; plain Qt controls are served by platform/gui/ControlProperties.h.
// A list property ("CaptionItems", "Lines") travels as its lines joined by CR LF.
#include <QString>
#include <QStringList>

class IStrProperties {
public:
    virtual ~IStrProperties() = default;
    // The names this object answers to.
    virtual QStringList StrPropertyNames() const = 0;
    // False when the object has no such property (Value unchanged).
    virtual bool GetStrProp(const QString& Name, QString& Value) const = 0;
    virtual bool SetStrProp(const QString& Name, const QString& Value) = 0;
};

// The names of the translated properties.
inline const QStringList& TranslatedPropertyNames()
{
    static const QStringList names = {QStringLiteral("Caption"), QStringLiteral("Hint"),
                                      QStringLiteral("CaptionItems"), QStringLiteral("LabelStr"),
                                      QStringLiteral("UnitStr"), QStringLiteral("Lines")};
    return names;
}
