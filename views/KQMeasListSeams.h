#pragma once
// What the measurement list needs from outside the views: the measurement
// engine (catalogue, value texts, the active connection, the pause switch,
// the bus), the cell formula evaluator, the column chooser and the analysis
// chart. The list reaches each through a narrow interface, so a host or a
// test can give its own; the engine adapter (KQMeasListEngine.h) serves the
// program. Main thread only.
#include "engine/KQMeasValues.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;
class TFStringGridModel;
class TGPTPrinter;
class TWinMsgList;

// The engine's part of the test conditions stored with a series.
struct TKQEngineConditions {
    double FreqCorr = 0;               // frequency correction of the current result set
    bool StrayCalcWithParams = false;  // the stray admittance is corrected
    double StrayYRe = 0, StrayYIm = 0; // the stray admittance (S)
    bool CurrentComparator = false;    // the current-comparator option is on
    double CCRatioHigh = 1, CCRatioLow = 1;
    int CCMeasuringMode = 1;           // 0..3: modes A..D
};

// The measurement engine as the list sees it.
class IKQMeasListEngine {
public:
    virtual ~IKQMeasListEngine() = default;
    // The measured-quantity catalogue (positions are field-selection items)
    // and its blank-free titles at the same positions; nullptr when none.
    virtual const TMeasValList* Catalogue() const = 0;
    virtual const QStringList* CatalogueSpaceLess() const = 0;
    // Position of a title in the catalogue, blanks and letter case ignored; -1 when absent.
    virtual int GetMeasValueIdx(const QString& Title) const;
    // The display text of a quantity's current value (SI prefix and unit).
    virtual QString GetMeasValue(TMeasValues Quantity) = 0;
    // The name of the active measuring connection.
    virtual QString ActiveConnectionName() const = 0;
    virtual bool IsMeasuringStopped() const = 0;
    virtual void SetIsMeasuringStopped(bool Value) = 0;
    // The installation uses the touch-screen input.
    virtual bool TouchScreenInput() const { return false; }
    // A 6390-family model.
    virtual bool IsTavin() const { return false; }
    // The program simulates the measuring device.
    virtual bool Simulation() const { return false; }
    // The notification bus (nullptr: nobody is told).
    virtual TWinMsgList* Bus() const = 0;
    // Replaces the catalogue by the 6390 micro files' one and rebuilds the
    // blank-free titles; false when the engine cannot.
    virtual bool UseMicroCatalogue() { return false; }
    // What the test conditions and the printed header take of the engine.
    virtual TKQEngineConditions Conditions() const { return {}; }
    virtual int ModelNumber() const { return 0; }
    virtual QString UnitSerialNr() const { return QString(); }
    // The serial panel printer (nullptr: none) and the logo printed above a header.
    virtual TGPTPrinter* LinePrinter() const { return nullptr; }
    virtual QString LogoFile() const { return QString(); }
    // The stored line-print mode: 0 no printing, 1 always, 2 only at manual
    // recordings, 3 only at sequences.
    virtual int LinePrinterMode() const { return 0; }
};

// The cell formula evaluator: parses a formula for a cell of its data source.
class IKQGridParser {
public:
    virtual ~IKQGridParser() = default;
    virtual void SetDataSource(TFStringGridModel* Grid) = 0;
    // The error code and the result: 0 success; 7 (a referenced cell outside
    // the grid, counted as 0) also gives a usable result; any other code
    // (11: a referenced cell holds no number) gives none.
    virtual int Parse(const QString& Formula, int Col, int Row, double& Result) = 0;
    virtual QString ErrorText(int Code) const = 0;
};

// One entry of the column chooser's lists: a catalogue title and its position.
struct TKQColumnChoice {
    QString Title;
    int Idx = -1;
};

// The column chooser: "Active Columns" (chosen, in column order) and
// "Source" (the rest, catalogue order). On OK Active holds the new choice in
// its order; FormulaDefined tells whether a formula was defined meanwhile.
class IKQColumnChooser {
public:
    virtual ~IKQColumnChooser() = default;
    virtual bool Execute(std::vector<TKQColumnChoice>& Active, std::vector<TKQColumnChoice>& Source,
                         bool& FormulaDefined) = 0;
};

// The analysis chart beside the grid: its frame widget (shown instead of
// the grid), how it takes the grid and how it rebuilds its series.
struct TKQMeasListAnalysis {
    QWidget* Frame = nullptr;
    std::function<void(TFStringGridModel* Grid)> SetGrid;
    std::function<void()> BuildSeries;
};
