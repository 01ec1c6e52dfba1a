#pragma once
// What the setup page's source files share (one definition each; the files
// of a folder are compiled together).
#include "app/core/KQ6350Globals.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQResults.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "core/MQConsts.h"

#include <QString>

#include <mutex>

namespace KQSetupPage {

inline TWinMsgList* Bus() { return KQGlobal ? KQGlobal->WinMsgList.load() : nullptr; }

inline TKQ6351Device* Box()
{
    return KQ6350Global ? KQ6350Global->KQ6351Device1 : nullptr;
}

// The temperature unit of the working result set ("°C" when there is none).
inline QString ResultUnit()
{
    if (KQGlobal && KQGlobal->KQResults) {
        std::lock_guard<TKQResultsExt> l(*KQGlobal->KQResults);
        return KQGlobal->KQResults->TemperatureUnit;
    }
    return QStringLiteral("\u00B0C");
}

inline bool UnitIsFahrenheit(const QString& Unit) { return Unit.contains(QLatin1Char('F')); }
inline bool UnitIsCelsius(const QString& Unit) { return Unit.contains(QLatin1Char('C')); }

// Reading a section of the document creates nothing.
inline TXMLNode FindSection(const TMQXML& Doc, const QString& Path)
{
    return TMQXML::GetXMLNode(Doc.Data(), Path, false);
}

// Sets the "Value" of Parent's child Name (made when missing) when it
// differs; true when the document changed.
inline bool PutValue(const TXMLNode& Parent, const QString& Name, const QString& Value)
{
    if (!Parent)
        return false;
    const TXMLNode child = Parent.FindChild(Name);
    if (child && child.HasAttribute(QStringLiteral("Value")) && child.Attribute(QStringLiteral("Value")) == Value)
        return false;
    TMQXML::SetChildStr(Parent, Name, Value);
    return true;
}

// Sets an attribute when it differs; true when the document changed.
inline bool PutAttribute(const TXMLNode& Node, const QString& Name, const QString& Value)
{
    if (!Node || (Node.HasAttribute(Name) && Node.Attribute(Name) == Value))
        return false;
    Node.SetAttribute(Name, Value);
    return true;
}

// A field shows a text; one that already shows it is left alone (its caret
// stays where the operator put it), and so is one the operator is typing in
// (the typed text is taken when the field is left).
inline void ShowText(TAscEdit* Edit, const QString& Text)
{
    if (Edit->Text() == Text || (Edit->hasFocus() && Edit->isModified()))
        return;
    Edit->SetText(Text);
}

// A number field shows a value, unless the operator is typing in it: the
// typed text stays until it is committed.
inline void ShowNumber(TNumEdit* Edit, double Value)
{
    if (Edit->hasFocus() && Edit->isModified())
        return;
    Edit->SetValue(Value);
}

inline void ShowState(TPanelButton* Button, int State)
{
    if (Button->State() != State)
        Button->SetState(State);
}

inline QString Feet() { return SSIFeet.isEmpty() ? QStringLiteral("ft") : SSIFeet; }
inline QString Metre() { return SSIMeter.isEmpty() ? QStringLiteral("m") : SSIMeter; }
inline QString Celsius() { return SSICelsius.isEmpty() ? QStringLiteral("\u00B0C") : SSICelsius; }

// The test voltage is on: the measuring unit's, the high-voltage source's or
// a DC test's.
inline bool TestVoltageOn()
{
    return (KQGlobal && KQGlobal->IsHVOn()) || (KQ6350Global && KQ6350Global->IsHVOn());
}

}  // namespace KQSetupPage
