/*
 * Keeps a text field's input history in insertion order and serves case-insensitive sorted views
 * of it from a cached copy. A change to the entries ends in Changed, which drops the cache; the
 * next call of Sorted rebuilds it, and FillList, GetSortedItem and SortedPlace read through it.
 * Loading and storing go through one pair of section helpers, whether the ini text comes from
 * InputListFile or from the caller.
 */
#include "controls/SelectList.h"

#include "core/ControlGlobals.h"
#include "platform/IniFile.h"

#include <algorithm>

bool HistoryLess(const QString& A, const QString& B)
{
    return QString::compare(A, B, Qt::CaseInsensitive) < 0;
}

TInsertMode InsertModeFromOrdinal(int Ordinal)
{
    return Ordinal >= imNoInsert && Ordinal <= imLocked ? TInsertMode(Ordinal) : imAutoInsert;
}

namespace {
// A value of the history file is one line: a text with a line break cannot
// be stored as one entry and is never taken into a history.
bool Storable(const QString& s)
{
    // Either half of a line break is refused, so CR alone counts as well as LF.
    return !s.isEmpty() && !s.contains(QLatin1Char('\n')) && !s.contains(QLatin1Char('\r'));
}
}  // namespace

TSelectList::TSelectList(const QString& sName, int maxSize)
    : MaxCount(maxSize), SectionName(sName.isEmpty() ? QStringLiteral("TAscInputForm") : sName)
{
}

void TSelectList::Delete(int i)
{
    if (i >= 0 && i < Count()) {
        FItems.removeAt(i);
        Changed();
    }
}

void TSelectList::Clear()
{
    FItems.clear();
    Changed();
}

void TSelectList::Append(const QString& s)
{
    FItems.append(s);
    Changed();
}

const QStringList& TSelectList::Sorted() const
{
    if (!FSortedValid) {
        FSorted = FItems;
        // Must use the same comparison as the binary search in SortedPlace; the stable sort keeps
        // "Bolt" and "bolt" in their order of insertion.
        std::stable_sort(FSorted.begin(), FSorted.end(), HistoryLess);
        FSortedValid = true;
    }
    return FSorted;
}

int TSelectList::SortedPlace(const QString& s) const
{
    const QStringList& sorted = Sorted();
    // Ranges from 0 to Count: with "abc" and "Bolt" stored, "bolt" gives 1 and "zeta" gives 2, one
    // past the last entry.
    return int(std::lower_bound(sorted.begin(), sorted.end(), s, HistoryLess) - sorted.begin());
}

bool TSelectList::AddToList(const QString& s)
{
    if (!Storable(s) || FItems.contains(s))
        return false;
    // MaxCount is public and may have been lowered, hence a loop; a value below 1 counts as 1.
    // With MaxCount 3, adding D to A, B, C leaves B, C, D.
    while (!FItems.isEmpty() && Count() >= std::max(MaxCount, 1))
        FItems.removeFirst();
    FItems.append(s);
    Changed();
    ActIndex = SortedPlace(s);
    return true;
}

int TSelectList::FillList(QStringList& AList, const QString& s)
{
    const QStringList& sorted = Sorted();
    bool differs = AList.size() != sorted.size();
    // The sizes are compared first, so AList[i] stays in range. Texts that differ in letter case
    // alone leave AList untouched.
    for (qsizetype i = 0; !differs && i < sorted.size(); ++i)
        differs = QString::compare(AList[i], sorted[i], Qt::CaseInsensitive) != 0;
    LastFillChanged = differs;
    if (differs)
        AList = sorted;
    ActIndex = SortedPlace(s);
    return ActIndex;
}

QString TSelectList::GetSortedItem(int Idx) const
{
    const QStringList& sorted = Sorted();
    return Idx >= 0 && Idx < sorted.size() ? sorted[Idx] : QString();
}

namespace {
void ReadSection(const TIniFile& Ini, TSelectList& List, TInsertMode& Mode)
{
    List.Clear();
    const QString& sec = List.SectionName;
    const int n = Ini.ReadInteger(sec, QStringLiteral("Entries"), 0);
    if (Ini.ValueExists(sec, QStringLiteral("InsertMode")))
        Mode = InsertModeFromOrdinal(Ini.ReadInteger(sec, QStringLiteral("InsertMode"), int(Mode)));
    // Only keys that exist can add an entry: a damaged count reads no further
    // than the highest "Text" key of the section.
    int last = 0;
    for (const QString& key : Ini.ReadSection(sec))
        if (key.startsWith(QStringLiteral("Text"), Qt::CaseInsensitive)) {
            bool ok = false;
            // "Text12" yields 12; a key whose rest is no number is skipped.
            const int i = key.mid(4).toInt(&ok);
            if (ok && i > last)
                last = i;
        }
    // Entries=1000000 with Text3 as the highest key stops after 3. AddToList filters and trims, so
    // of too many stored entries the last ones remain.
    for (int i = 1; i <= std::min(n, last); ++i)
        List.AddToList(Ini.ReadString(sec, QStringLiteral("Text") + QString::number(i)));
}

void WriteSection(TIniFile& Ini, const TSelectList& List, TInsertMode Mode)
{
    const QString& sec = List.SectionName;
    Ini.WriteInteger(sec, QStringLiteral("Entries"), List.Count());
    Ini.WriteInteger(sec, QStringLiteral("InsertMode"), int(Mode));
    // Text keys above Count are not removed here; the Entries value keeps ReadSection from reading
    // them.
    for (int i = 0; i < List.Count(); ++i)
        Ini.WriteString(sec, QStringLiteral("Text") + QString::number(i + 1), List[i]);
}
}  // namespace

void TSelectList::Load(TInsertMode& Mode)
{
    const TIniFile ini(InputListFile);
    ReadSection(ini, *this, Mode);
}

bool TSelectList::Store(TInsertMode Mode) const
{
    TIniFile ini(InputListFile);
    WriteSection(ini, *this, Mode);
    return ini.UpdateFile();
}

void TSelectList::LoadFromText(const QString& IniText, TInsertMode& Mode)
{
    TIniFile ini;
    ini.SetText(IniText);
    ReadSection(ini, *this, Mode);
}

QString TSelectList::StoreToText(const QString& IniText, TInsertMode Mode) const
{
    TIniFile ini;
    ini.SetText(IniText);
    WriteSection(ini, *this, Mode);
    return ini.Text();
}
