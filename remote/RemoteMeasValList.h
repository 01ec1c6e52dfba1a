#pragma once
// TRemoteMeasValList (the remote MeasValList; the engine's TMeasValList is the
// quantity catalogue): the measured values a remote controller can ask for by name
// ("URMS", "DF", "CAPX" ...), each with its quantity of the result set, and
// the selection of the data command MDAT (MSET).
//
// Names are looked up without regard to case, first as written, then by
// their short form (the mnemonic without its "~" parts; none of the built-in
// names has one). A selection text is a comma list of names; it is accepted
// only when every name is known: a refused text leaves the selection and its
// text as they were. Used by the remote thread only.
#include "engine/KQMeasValues.h"

#include <QByteArray>

#include <functional>
#include <vector>

class TRemoteMeasValList {
public:
    // The value text of one quantity (MDAT joins them).
    using TValueText = std::function<QByteArray(TMeasValues Quantity)>;

    // The analyzer's 21 names, in the order of the list.
    TRemoteMeasValList();

    // Adds Name with its quantity, and its short form when that differs.
    void AddVal(const QByteArray& Name, TMeasValues Quantity);
    // The quantity of Name (a name or a short form, without regard to case).
    // False when Name is not in the list.
    bool GetVal(const QByteArray& Name, TMeasValues& Quantity) const;
    // Name without its "~" parts.
    static QByteArray GetShort(const QByteArray& Name);

    // A new selection from a comma list of names (blanks around a name do
    // not count, nor does letter case). True when every name is known: the
    // selection is then those quantities in order and MeasValues the text as
    // it was sent. False at the first unknown name, with nothing changed.
    bool SetMeasValues(const QByteArray& Text);
    // The value texts of the selection, joined with ", " (empty when nothing
    // is selected).
    QByteArray GetMeasResults(const TValueText& ValueText) const;

    // The text of the last accepted selection and its quantities.
    const QByteArray& MeasValues() const { return FMeasValues; }
    const std::vector<TMeasValues>& SelList() const { return FSelList; }

    int Count() const { return int(FNames.size()); }
    const QByteArray& Name(int Index) const { return FNames[size_t(Index)]; }
    TMeasValues Quantity(int Index) const { return FQuantities[size_t(Index)]; }

private:
    std::vector<QByteArray> FNames;
    std::vector<TMeasValues> FQuantities;
    std::vector<TMeasValues> FSelList;
    QByteArray FMeasValues;
};
