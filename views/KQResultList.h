#pragma once
// TKQResultList: the result log. A ring of the last MaxCount result records
// (oldest first), the value of any catalogue quantity in an entry (stored
// fields and the quantities computed from them), the statistics of a
// quantity over the log, the scaling of the log chart's axes and the log as
// a CSV table.
//
// The catalogue (TKQGlobal::MeasValList) is borrowed: the engine frees and
// rebuilds it on a user-mode or language change, so the owner hands the
// current one over (SetMeasValList) before every use. Connection is the
// active measuring connection the noise quantities are read for. Main
// thread only; the records are the log's own copies and need no lock.
#include "engine/KQMeasValues.h"
#include "engine/KQgDResults.h"

#include <QString>

#include <vector>

class TScopeChart;
struct TScopeSeries;

// How a quantity is plotted: its values times Factor, the axis labels with
// Suffix (a blank, the SI prefix letter and the unit).
struct TKQLogScaling {
    double Factor = 1;
    QString Prefix;
    QString Suffix;
};

// The quantity's value in one record; Index is the entry's position in the
// log (rlIndex), Connection the active connection (noise quantities). A
// value that is not a number, and any quantity without a value here, is 0.
double KQLogValue(const RKQgDResults& R, TMeasValues Q, int Index, int Connection);

// The text of a log axis label: "###0.######" followed by Suffix.
QString KQLogAxisLabel(double Value, const QString& Suffix);

class TKQResultList {
public:
    TKQResultList(int AMaxCount, const TMeasValList* AList);

    int MaxCount;
    TMeasValues XSelection = rlIndex;
    TMeasValues YSelection = rlTgDelta;
    bool AdjustYScale = true;
    int Connection = 0;

    int Count() const { return FCount; }
    // Entry Index (0 = oldest).
    const RKQgDResults& Entry(int Index) const;
    // A copy of R; a full log drops its oldest entry first.
    void Add(const RKQgDResults& R);
    void Clear();

    double GetValue(TMeasValues Q, int Index) const;
    double GetMax(TMeasValues Q) const;
    double GetMin(TMeasValues Q) const;
    // Of YSelection.
    double GetMax() const { return GetMax(YSelection); }
    double GetMin() const { return GetMin(YSelection); }
    double GetLast() const;
    double GetMW() const;      // mean, 0 for an empty log
    double GetStdAbw() const;  // with n - 1; 0 below two entries

    const TMeasValList* MeasValList() const { return FMeasValList; }
    void SetMeasValList(const TMeasValList* AList) { FMeasValList = AList; }
    // Catalogue position of the first entry carrying Q; -1 when none.
    int FindIdx(TMeasValues Q) const;
    // That entry's unit text ("" when none).
    QString GetUnit(TMeasValues Q) const;
    // Plotted unscaled: a "%" unit or one of the dissipation and quality factors.
    bool IsFix(TMeasValues Q) const;
    // The factor and label suffix of Q over the present log.
    TKQLogScaling Scaling(TMeasValues Q) const;

    // Both axes from the log (the left one only with AdjustYScale); nothing
    // with an empty log.
    void SetScope(TScopeChart& Chart) const;
    // Every entry as a point of Series, the newest one red.
    void DrawScope(TScopeChart& Chart, TScopeSeries& Series) const;

    // The log as a CSV table (titled catalogue entries as columns); shows
    // "Error writing file :\r\n\t<name>" and returns false when the file
    // cannot be written.
    bool WriteToFile(const QString& FileName) const;
    // The table's text (what WriteToFile writes).
    QString CsvText() const;

private:
    int Slot(int Index) const { return (FFirst + Index) % MaxCount; }
    const TMeasValList* FMeasValList;
    std::vector<RKQgDResults> FRing;
    int FFirst = 0;
    int FCount = 0;
};
