#pragma once
// The arithmetic of the current-input calibration, without widgets: the
// result row a calibration step records, the rows read back from a result
// grid, the search of a gain factor and a phase correction over those rows
// (FindCorrection) with the report the operator answers, and the rules that
// apply an accepted correction to a shunt or gain stage.
//
// FindCorrection is a pure function. Its searches give exactly what a plain
// scan over the grid of the search gives: the grid values are those that
// repeated addition of the step reaches (TScanGrid computes any of them
// directly), the sum is evaluated as the scan evaluates it, and of equal
// squares the first one wins. Only the grid points near the optimum are
// evaluated: the sum is linear in the searched value, so its closed form and
// a bound of the rounding errors give every point that could compete.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TAmplifier;
class TStringGridModel;

// ---- texts -------------------------------------------------------------------------

// The calibration's messages and report lines (English; the German
// after-line is the instrument's own).
struct TKQCalibTexts {
    QString SSequenceWrong = QStringLiteral("Sequence is wrong\r\nPlease check values\r\n\r\nSequence aborted!");
    QString STestCurrentTooHigh = QStringLiteral("Test Current %g too high for Range %d Gain %d");
    QString SNoDatron = QStringLiteral("Sorry no Datron4700 is connected");
    QString SDatronLost = QStringLiteral("Datron4700 does not answer\r\n\r\nSequence aborted!");
    QString SDatronOffPending = QStringLiteral(
        "The output of the Datron4700 may still be on:\r\nit is switched off as soon as the Datron4700 answers "
        "again.");
    QString SDatronOffPendingLine =
        QStringLiteral("Datron4700 output may still be on: switched off when it answers again");
    QString SDatronOffSent = QStringLiteral("Datron4700 output switched off");
    QString SCheckDatronAddress = QStringLiteral("Please check Address of Datron \r\nAddress must be ");
    QString SSequenceFinished = QStringLiteral("Sequence finished");
    QString SDefaultValues = QStringLiteral(
        "Attention\r\n***********\r\nDo you want to use Default Values?\r\nAll Values are overridden.\r\n"
        "Calibration has to be done again!");
    QString SUseCalibration = QStringLiteral("\r\nDo you want to use the calibration values?");
    QString SStoreCalibration = QStringLiteral("\r\nDo you want to store the calibration values permanently?");
    QString SNoFactorFound = QStringLiteral("No Factor found in range[%g,%g], Step %g\r\nCalculation aborted!");
    QString SNoPhiFound = QStringLiteral("No phi found in range[%g,%g], Step %g\r\nCalculation aborted!");
    QString SRefGainHead = QStringLiteral("Ref Gain %d\r\nOld Factor: %.7f\r\nNew Factor: %.7f PhCorr : %.5g\u00B0");
    QString SDUTGainHead = QStringLiteral("DUT Gain %d\r\nOld Factor: %.7f\r\nNew Factor: %.7f PhCorr : %.5g\u00B0");
    QString SRefShuntAbsHead =
        QStringLiteral("Ref Shunt %d abs to TestCurrent\r\nOld Factor: %.7f\r\nNew Factor: %.7f PhCorr : %.5g\u00B0");
    QString STestShuntAbsHead =
        QStringLiteral("Test Shunt %d abs to TestCurrent\r\nOld Factor: %.7f\r\nNew Factor: %.7f PhCorr : %.5g\u00B0");
    QString SRefShuntRelHead =
        QStringLiteral("Ref \"%s\" rel to DUT \"%s\"\r\nOld Factor: %.7f\r\nNew Factor: %.7f PhCorr : %.5g\u00B0");
    QString STestShuntRelHead =
        QStringLiteral("Dut  \"%s\" rel to Ref \"%s\"\r\nOld Factor: %.7f\r\nNew Factor: %.7f PhCorr : %.5g\u00B0");
    QString SAfterGerman = QStringLiteral("\r\nNach Korrektur\r\n\r\n");
    QString SAfterCorrectionRef = QStringLiteral("\r\nAfter Correction\r\n\r\n");
    QString SAfterCorrectionTest = QStringLiteral("\r\nAfter correction\r\n\r\n");
    QString SReportLine = QStringLiteral("%.7f %.7f -> %5f ppm %.5g\u00B0");
    QString SAcceptValue = QStringLiteral("\r\nDo you want to accept this value?");
    QString SShuntHint = QStringLiteral("Shunt Values\r\n");
    QString SShuntHintLine = QStringLiteral("%d - %s\r\n");
    QString SStatusWaitForZero = QStringLiteral("%s@%s Ref:%s *%f, Test:%s *%f PhiCorr %.4g");
    QString SStatusSetupTime = QStringLiteral("AC Source Setup Time %d s [%d s] %d of %d");
};
const TKQCalibTexts& KQCalibTexts();

// ---- the search grid ---------------------------------------------------------------

// The values a scan takes when it starts at Start and adds Step (> 0) while
// the value is <= End, in double arithmetic with rounding to nearest. Within
// a binary exponent range the increment is the same for every point, so the
// grid is kept as arithmetic segments; any point is found without the scan.
class TScanGrid {
public:
    TScanGrid(double Start, double End, double Step);
    // False when the scan would never end (the step vanishes beside the values).
    bool Finite() const { return FFinite; }
    int64_t Count() const { return FCount; }
    double At(int64_t Index) const;
    // The first index whose value is >= X (Count() when none).
    int64_t LowerIndex(double X) const;
    size_t SegmentCount() const { return FSegs.size(); }

private:
    struct TSeg {
        int64_t First;
        int64_t Count;
        double X0;
        double Step;
    };
    std::vector<TSeg> FSegs;
    int64_t FCount = 0;
    bool FFinite = true;
};

// ---- result rows ---------------------------------------------------------------------

// What one step of a run measured, for its result row (22 columns).
struct TCalibRowInputs {
    bool External = false;
    QString Date;             // column 0
    double Applied = 0;       // calibrator current or source voltage
    double AppliedFreq = 0;
    QStringList Step;         // the step row's 9 cells
    double RefFactor = 1;     // GainFact of the reference element in use
    double TestFactor = 1;
    double RefPhase = 0;      // Phase of those elements (rad)
    double TestPhase = 0;
    double RefMean = 0;       // means of the run's averages
    double DUTMean = 0;
    double PhiMean = 0;       // rad
    double URefSensorEff1st = 0;
    double UTestSensorEff1st = 0;
    double ADCMaxVolt = 2.5;
    double Frequency = 0;     // measured
};
QStringList CalibResultRow(const TCalibRowInputs& In);
// Column 0 of a result row: date and time in the program's formats.
QString CalibDateText(const QDateTime& T);
// Numbers of the result rows: the general form with up to 15 significant digits.
QString CalibNumber(double Value);

// One row of a result grid as the calculation reads it; NaN (or -1 for an
// index) where a cell is not a number.
struct TCalResultRow {
    double Applied;                    // column 1
    int RefShunt = -1, RefGain = -1;   // columns 3, 5
    int TestShunt = -1, TestGain = -1; // columns 7, 9
    double RefFactor, TestFactor;      // columns 6, 10
    double RefReading, TestReading;    // columns 11, 12
    double Phase, PhaseCorr;           // columns 13, 14 (degrees)
    double Frequency = 0;              // column 20 (Hz; 0 when not a number)
    QString Mark;                      // column 21
    TCalResultRow();
};
// Rows 1 .. RowCount-1 of a result grid: columns 1, 11, 12 with SI prefix and
// the unit "A" (external) or "V"; the external gain indexes are read as
// numbers and rounded.
std::vector<TCalResultRow> ReadCalResultRows(const TStringGridModel& Grid, bool External);

// ---- the correction search -------------------------------------------------------------

struct TCorrectionSearch {
    bool External = false;
    int A = 0;              // reference element (gain stage or shunt)
    int B = 0;              // test element
    bool Relative = false;
    bool IsRef = true;      // the reference element is corrected
    double OldFactor = 1;   // its present GainFact (of A or B)
    QString RefName;        // shunt names of A and B (external relative reports)
    QString TestName;
};

// Factors found (F) and phases (P) of a run, per element of each input; the
// partners of later searches. Missing entries count 1.0 and 0.
struct TPartnerLists {
    std::vector<double> RefF, RefP, TestF, TestP;
    TPartnerLists() = default;
    TPartnerLists(size_t RefCount, size_t TestCount);
    double Get(const std::vector<double>& L, int Index, double Default) const;
};

struct TCorrectionResult {
    double AvgFrequency = 0;  // mean of the non-zero frequencies of all rows
    int Rows = 0;             // rows searched
    double F = 1.0;           // factor found (the new factor is 1/F)
    double Phi = 0;           // phase correction found (rad)
    bool Aborted = false;     // an external range end: Message, then the answer No
    QString Message;
    QString Report;           // the question; empty: no question, the answer is No
};

TCorrectionResult FindCorrection(const std::vector<TCalResultRow>& Rows, const TCorrectionSearch& Search,
                                 const TPartnerLists& Partners);

// The searched sums: the factor sum S(F) and the phase sum S(phi) of the rows
// a search takes, evaluated exactly as the plain scan does, and the first
// grid index of the smallest square.
struct TSearchTerms {
    std::vector<double> Num, Den;  // factor: e_i = F * Num_i / Den_i - 1
    std::vector<double> Phi;       // phase: phi_i + phi
    double FactorSum(double F) const;
    double PhaseSum(double Phi) const;
};
struct TFoundValue {
    double Value;     // the grid value found; the start value when none qualifies
    int64_t Index;    // -1 when none
    int64_t Evaluated;
};
TFoundValue SearchFactor(const TSearchTerms& Terms, double Start, double End, double Step, double Initial);
TFoundValue SearchPhase(const TSearchTerms& Terms, double Start, double End, double Step, double Initial);

// The search's terms from the selected rows (the rows FindCorrection takes).
TSearchTerms CorrectionTerms(const std::vector<TCalResultRow>& Rows, const TCorrectionSearch& Search,
                             const TPartnerLists& Partners, std::vector<int>* Selected = nullptr);

// ---- applying a correction ----------------------------------------------------------------

// An accepted correction: GainFact := 1/F and the phase rule of the search
// (absolute reference: 0; relative reference: phi + the test partner's phase;
// the internal test gain 0 of the second step: -phi; every other test
// search: -phi + the reference partner's phase).
void ApplyCorrection(TAmplifier& Element, const TCorrectionSearch& Search, const TCorrectionResult& Result,
                     const TPartnerLists& Partners);
// After a search answered Yes or No: the partner entries of the corrected
// element become F found and the element's present phase.
void RecordPartner(TPartnerLists& Partners, const TCorrectionSearch& Search, const TCorrectionResult& Result,
                   double ElementPhase);

// The eight searches of the internal calculation, in order (A, B, Relative, IsRef).
struct TInternalStep {
    int A, B;
    bool Relative, IsRef;
};
extern const TInternalStep KQInternalCalibrationSteps[8];
