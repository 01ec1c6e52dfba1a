#pragma once
// TSelectList: the input history of one text field, kept in the section
// SectionName of the history file (InputListFile, one ini file for the whole
// program):
//
//   [SetupFrame.edJobNo]
//   Entries=2
//   InsertMode=2
//   Text1=J-0815
//   Text2=J-0816
//
// The list keeps its entries in order of insertion (index 0 the oldest),
// case-sensitive, never empty, never twice. Every sorted view (the popup,
// FillList, GetSortedItem, ActIndex) uses one collation that ignores letter
// case, for sorting and for the binary search alike; the list itself is never
// reordered. A stored insert mode outside the enumeration reads as
// imAutoInsert. Main thread only.
#include "controls/ControlTypes.h"

#include <QString>
#include <QStringList>

// The collation of the sorted views: true when A sorts before B, ignoring
// letter case (ties keep the order of insertion).
bool HistoryLess(const QString& A, const QString& B);
// An insert mode read from a file: ordinals outside 0..5 are imAutoInsert.
TInsertMode InsertModeFromOrdinal(int Ordinal);

class TSelectList {
public:
    // An empty name gives the section "TAscInputForm".
    TSelectList(const QString& sName, int maxSize);

    int MaxCount;
    int ActIndex = 0;
    QString SectionName;

    int Count() const { return int(FItems.size()); }
    const QString& operator[](int i) const { return FItems[i]; }
    const QStringList& Items() const { return FItems; }
    // Case-sensitive position in the list, -1 when absent.
    int IndexOf(const QString& s) const { return int(FItems.indexOf(s)); }
    void Delete(int i);
    void Clear();
    // A plain append without the checks of AddToList.
    void Append(const QString& s);

    // Adds s when it is not empty and not yet in the list; at MaxCount the
    // oldest entry goes first. ActIndex becomes the sorted place of s.
    bool AddToList(const QString& s);
    // Puts the sorted history into AList when it differs from it (count or,
    // ignoring case, the texts) and returns the sorted place of s, which also
    // becomes ActIndex. LastFillChanged tells whether AList was replaced.
    int FillList(QStringList& AList, const QString& s);
    bool LastFillChanged = false;
    // Entry Idx of the sorted history ('' when Idx is not below Count).
    QString GetSortedItem(int Idx) const;
    const QStringList& Sorted() const;
    // The place of s in the sorted history (binary search, ignoring case):
    // an equal entry, else where s would go.
    int SortedPlace(const QString& s) const;

    // Replaces the list by the section's entries of InputListFile; Mode gets
    // the stored insert mode (unchanged when none is stored).
    void Load(TInsertMode& Mode);
    // Writes the section with Mode and flushes the file; false when the file
    // could not be written.
    bool Store(TInsertMode Mode) const;
    // The same on a given ini text (the fuzz target and the tests use them).
    void LoadFromText(const QString& IniText, TInsertMode& Mode);
    QString StoreToText(const QString& IniText, TInsertMode Mode) const;

private:
    void Changed() { FSortedValid = false; }
    QStringList FItems;
    mutable QStringList FSorted;
    mutable bool FSortedValid = false;
};
