/*
 * Turns the names a controller asks for into quantities and joins their value texts into one
 * answer. AddVal fills two parallel vectors, SetMeasValues resolves a comma list against them
 * through GetVal and stores the selection, and GetMeasResults walks that selection with the
 * caller's text function.
 */
#include "remote/RemoteMeasValList.h"

#include "core/StrTools.h"
#include "remote/Commands488.h"

TRemoteMeasValList::TRemoteMeasValList()
{
    // RESX and RINDX both lead to rlTestResPar; the other names each have a quantity of their own.
    static const struct {
        const char* Name;
        TMeasValues Quantity;
    } entries[] = {
        {"URMS", rlUEffRMS},        {"DF", rlTgDelta},          {"DF20", rlTgDeltaAt20},
        {"PF", rlPowerFactor},      {"PF20", rlPowerFactAt20},  {"CAPX", rlTestCapPar},
        {"FREQ", rlFrequency},      {"IREF", rlIEffRef},        {"ITEST", rlIEffTest},
        {"RESX", rlTestResPar},     {"PWRA", rlApparentPower},  {"PWRP", rlActivePower},
        {"PWRQ", rlReactivePower},  {"PWR25", rlPwrAt2_5kV},    {"PWR10", rlPwrAt10kV},
        {"INDX", rlTestIndPar},     {"RINDX", rlTestResPar},    {"CONN", rlConnection},
        {"LNFRQ", rlNoiseFreq},     {"ZX", rlZx},               {"YX", rlYx},
    };
    for (const auto& e : entries)
        AddVal(e.Name, e.Quantity);
}

void TRemoteMeasValList::AddVal(const QByteArray& Name, TMeasValues Quantity)
{
    // GetVal and Quantity pair the two vectors by index, so they must grow together. A name added
    // twice is found at its first entry.
    FNames.push_back(Name);
    FQuantities.push_back(Quantity);
    const QByteArray s = GetShort(Name);
    if (s != Name) {
        FNames.push_back(s);
        FQuantities.push_back(Quantity);
    }
}

QByteArray TRemoteMeasValList::GetShort(const QByteArray& Name) { return ExpandIdent(Name, '~', false); }

bool TRemoteMeasValList::GetVal(const QByteArray& Name, TMeasValues& Quantity) const
{
    // The short forms are entries of their own (AddVal): one pass finds both.
    const QByteArray n = Name.toUpper();
    for (size_t i = 0; i < FNames.size(); ++i)
        if (FNames[i].toUpper() == n) {
            Quantity = FQuantities[i];
            return true;
        }
    return false;
}

bool TRemoteMeasValList::SetMeasValues(const QByteArray& Text)
{
    // Built aside: a refused text must not leave half a selection behind.
    std::vector<TMeasValues> sel;
    // An empty text or a trailing comma yields an empty part, which is looked up like a name:
    // "URMS," is refused with the built-in names.
    for (const QByteArray& part : Text.toUpper().split(',')) {
        TMeasValues q;
        if (!GetVal(TrimA(part), q))
            return false;
        sel.push_back(q);
    }
    FSelList = std::move(sel);
    FMeasValues = Text;
    return true;
}

QByteArray TRemoteMeasValList::GetMeasResults(const TValueText& ValueText) const
{
    QByteArray r;
    for (size_t i = 0; i < FSelList.size(); ++i) {
        // The separator depends on the position alone, so a quantity with an empty text keeps its
        // place in the answer.
        if (i > 0)
            r += ", ";
        if (ValueText)
            r += ValueText(FSelList[i]);
    }
    return r;
}
