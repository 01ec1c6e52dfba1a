#pragma once
// Signal helpers of the engine: a cascade IIR filter driven by a coefficient
// matrix, decimation, down-mixing, range means, a floating modulo, harmonic
// spectra and their synthesis, matrix and array text files, and TIIRAverage,
// a value-by-value IIR average with extremes.
//
// The helpers keep no state of their own: the filter state lives in a matrix
// that the caller keeps between calls.
//
// Coefficient matrix (one inner array per file column, see ReadMatrixFromFile):
// the filter is a cascade of S = columns div 2 second-order sections. Section
// j takes b0, b1, b2 from rows 0..2 of column 2j and a1, a2 from rows 1..2 of
// column 2j + 1 (a0 is 1, further rows are ignored):
//     y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
// Filter state: S + 1 rows of 4 doubles; row 0 holds the input history
// (index 0 the present value, 1 and 2 the two before), row j + 1 the same for
// the output of section j, index 3 is scratch.
#include "core/KQDData.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

using TDoubleArray = std::vector<double>;
using TDoubleMatrix = std::vector<TDoubleArray>;
using TExtendedArray = std::vector<long double>;

// --- matrices ---------------------------------------------------------------------
// M := Rows arrays of Cols entries, all Value.
void CreateMatrix(int32_t Cols, int32_t Rows, TDoubleMatrix& M, double Value);
// Every existing entry := Value; sizes unchanged.
void FillMatrix(TDoubleMatrix& M, double Value);
// Dest takes the shape and the values of Source.
void CopyMatrix(TDoubleMatrix& Dest, const TDoubleMatrix& Source);

// --- IIR filter -------------------------------------------------------------------
// Filters Input's valid samples (each times Gain) through the cascade into
// Output. A missing Output is created with Input.NrOfValids slots, an existing
// one is grown to Input.NrOfValues. An empty State (or one whose shape does not
// fit the coefficient matrix) is created with zeros. With KeepPos > 0 the state
// after the 0-based sample KeepPos is kept instead of the state at the end, so
// the next call continues from the sample after KeepPos. Output takes
// NrOfValids, RecordTime and DeltaX of Input. Without sections the values pass
// through times Gain. Result: Output holds samples; False without Input.
bool IIRFilterData(const TDoubleMatrix& Filter, const TDoubleData* Input, TDoubleMatrix& State,
                   int32_t KeepPos, double Gain, std::unique_ptr<TDoubleData>& Output);
bool IIRFilterData(const TDoubleMatrix& Filter, const TDoubleData* Input, TDoubleMatrix& State,
                   int32_t KeepPos, double Gain, TDoubleData& Output);
// The same on a plain array; Output gets the length of Input (0-based values).
bool IIRFilterArray(const TDoubleMatrix& Filter, const TDoubleArray& Input, TDoubleMatrix& State,
                    int32_t KeepPos, double Gain, TDoubleArray& Output);

// Complex response of the cascade at Freq for the sample rate Rate (for
// checks of coefficient files; 1 + 0i without sections).
void IIRFrequencyResponse(const TDoubleMatrix& Filter, double Freq, double Rate, double& Re,
                          double& Im);

// --- decimation and mixing ---------------------------------------------------
// Every N-th sample of Input, starting with the first, into Output (DeltaX
// times N, RecordTime and XOffset of Input). When 2 or more samples remain
// after the last whole group they go to Rest (their own RecordTime, XOffset
// 0); with fewer Rest is not touched. False when Input or Output is missing
// or N < 1; a missing Rest is skipped.
bool DecimateWithRest(const TDoubleData* Input, int32_t N, TDoubleData* Output, TDoubleData* Rest);
bool Decimate(const TDoubleData* Input, int32_t N, TDoubleData* Output);
// Down-mixing: CosOut[k] = x cos(theta), SinOut[k] = -x sin(theta) with
// theta = 2 pi Freq / Rate * n, n the running Counter (advanced by one per
// sample, kept by the caller so that the oscillator phase continues). True
// and nothing done when an array is missing.
bool MixWithCosSin(const TDoubleData* Input, TDoubleData* CosOut, TDoubleData* SinOut,
                   double& Counter, double Rate, double Freq);
// The same with n = k - 1 on every call.
bool MixWithCosSinFromZero(const TDoubleData* Input, TDoubleData* CosOut, TDoubleData* SinOut,
                           double Rate, double Freq);

// Sum of Data[First..Last] (clipped to the valid samples) divided by the
// requested count Last - First + 1; 0 for an empty request.
double MeanOfRange(const TDoubleData* Data, int32_t First, int32_t Last);
// X - M * trunc(X / M): the sign follows X.
long double DoubleMod(long double M, long double X);

// --- harmonic spectrum -------------------------------------------------------
// Over N = round(Periods / (Input.DeltaX * F)) samples, for orders h =
// FirstOrder, FirstOrder + Step, ... <= LastOrder with k = h * Periods:
//     z = sum_{i = FirstSample..N} Input[i] e^(j 2 pi k (i - 1) / N) / N
// Amps[h] := |z| (half the peak amplitude), Phases[h] := arg z (0 for z = 0).
// A component a cos(2 pi h F t + alpha) gives |z| = a / 2 and arg z = -alpha.
// Both arrays hold LastOrder values; their DeltaX is the order spacing in Hz.
// False (outputs untouched) without arrays, with F or Input.DeltaX 0, a Step
// below 1 or too few samples.
bool CalcHarmonicSpectrum(int32_t FirstOrder, int32_t LastOrder, int32_t Step, TDoubleData* Phases,
                          TDoubleData* Amps, const TDoubleData* Input, int32_t FirstSample,
                          int32_t Periods, double F);
// The inverse of CalcHarmonicSpectrum: Count samples spaced Output.DeltaX of
//     sum_h 2 Amps[h] cos(2 pi F h (r - 1) Output.DeltaX - Phases[h])
// over the orders 1, 1 + Step, ... <= LastOrder (FirstOrder 1), feeding the
// trigger detector and Min/Max. False without arrays, with F, Output.DeltaX or
// Amps.DeltaX 0, a Step below 1, or when Count is below n + 1 with
// n = round(Periods / (Amps.DeltaX * F)) (Output then stays zero-filled).
bool SynthesizeHarmonics(int32_t FirstOrder, int32_t LastOrder, int32_t Step, TDoubleData* Output,
                         const TDoubleData* Phases, const TDoubleData* Amps, int32_t Count,
                         int32_t Periods, double F);

// --- files -------------------------------------------------------------------------
// Reads a text matrix: skips ASkipLines lines, counts the rest (empty lines
// included), takes the column count from the first non-empty line, and stores
// item c of line l at AMatrix[c][l] (values with magnitude <= 1e-15 as 0;
// items beyond the column count are ignored). Items are separated by
// ASeparator; blanks and control characters around them are dropped.
// Result: the lines read after the header, 0 on any failure (missing file, an
// item that is not a number), leaving AMatrix as far as it got. A matrix of
// more than MatrixEntriesPerFileByte entries per byte of the file (plus 1024)
// is out of proportion to it: 0, AMatrix empty, nothing allocated.
constexpr qint64 MatrixEntriesPerFileByte = 16;
int32_t ReadMatrixFromFile(const QString& AFileName, TDoubleMatrix& AMatrix, QChar ASeparator,
                           int32_t ASkipLines);
// Writes AData[1..NrOfValids], one value a line, 23 characters wide in
// exponent notation (" 1.23456789012345E+0001"); failures are swallowed.
void WriteDoubleDataToFile(const QString& AFileName, const TDoubleData* AData);

// ---------------------------------------------------------------------------
// A value-by-value IIR average with extremes, mean and a priming reset.
class TIIRAverage {
public:
    // Loads the coefficient file (its result is not checked) and resets at 0.
    TIIRAverage(const QString& AnIIRFile, int32_t ACount);
    virtual ~TIIRAverage() = default;
    TIIRAverage(const TIIRAverage&) = delete;
    TIIRAverage& operator=(const TIIRAverage&) = delete;

    TDoubleMatrix Filter;   // coefficient matrix
    TDoubleArray xVal;      // one-element input buffer
    TDoubleArray xResult;   // output of the last step
    TDoubleMatrix YResult;  // filter state
    // When set, values pass through unfiltered.
    bool NoAverage = false;

    // Filter := the matrix of the file; true when it gave at least one line.
    // A changed number of sections re-creates the state at the next value.
    bool Load(const QString& AFileName);
    // Restarts at AVal: counters and extremes cleared, state zeroed, then
    // primed with AVal until the output is within 1e-16 of it (at most 100
    // values, all counted).
    void Reset(double AVal);
    // One value; result: the filtered value. A NaN or Inf is not taken in
    // (the last result is returned) unless NoAverage passes it through.
    double AddVal(double AVal);
    bool Calc();

    double LastVal() const { return FLastVal; }
    double LastResult() const { return FLastResult; }
    double Min() const { return FMin; }
    double Max() const { return FMax; }
    double MeanVal() const { return FMeanVal; }
    int32_t Count() const { return FCount; }
    int32_t MaxCount() const { return FMaxCount; }
    bool IsFull() const { return FCount >= FMaxCount; }
    bool Accuracy() const { return FAccuracy; }
    // Seconds since the last reset.
    double LastResetSec() const;

private:
    int32_t FCount = 0;
    int32_t FMaxCount = 0;
    double FLastVal = 0;
    double FLastResult = 0;
    double FMeanSum = 0;
    int32_t FStartPos = 0;
    double FMeanVal = 0;
    double FStdDev = 0;
    double FMin = 1.7e308;
    double FMax = -1.7e308;
    bool FAccuracy = false;
    uint32_t FLastResetTicks = 0;
};
