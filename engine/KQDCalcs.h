#pragma once
// The C tan delta calculator: from one block of samples of the reference and
// the test input to the two fundamental phasors, the frequency, the phase and
// tan delta; with the calculation records every evaluation receives.
//
// Phasors are peak amplitudes Re + j Im, cosine part in Re and minus the
// sine part in Im, relative to the time of the window start: a signal
// a cos(2 pi f t + alpha) gives a e^(j alpha).
#include "core/KQDData.h"
#include "engine/KQgDResults.h"
#include "links/KQ63xxSwitches.h"

#include <cstdint>
#include <memory>
#include <vector>

// Window of the Fourier evaluation.
enum LimWindow : uint8_t { RectangleWin, TriangleWin, HanningWin, HammingWin, SincWin };

struct TCalcSettings {
    LimWindow LimWin = RectangleWin;
    double RefComponent[4] = {};  // reference capacitance per TCapSwitch, F
    double RefTgDelta[4] = {};    // its tan delta per TCapSwitch
    int32_t RefType = 0;          // 0 resistive divider, else capacitive
    double RefGain = 0;           // ADC counts per volt of the reference input
    double TestGain = 0;
    double RefShunt = 0;
    double TestShunt = 0;
    bool RefTestShuntParallel = false;
    TCapSwitch CapSwitch = capIntern;
    bool DoCalc = false;
    double ADCOfsCompensation = 0;
    bool UseADCCompensation = false;
};

struct TCalcOptRec {
    bool cActiveSettings = false; // evaluate through gains, shunts and divider
    bool cFilterData = false;     // band-filtered copies for the Fourier sums
    bool cActiveTgDelta2 = false; // tan delta also from the correlation
    bool cLowPassFilter = false;  // low-pass both inputs first
    int32_t cMaxFreq = 0;         // upper limit (Hz) of the spectral peak search
    bool cTestFreq = false;       // estimate the frequency on the test input
    double cMainFreq = 0;         // expected fundamental (Hz), 0 = none
};

// Per-period results, one entry per period.
struct RVecResults {
    std::vector<long double> RefRe, RefIm, TestRe, TestIm;
    std::vector<double> PhiSensor, PhiSensorCorr;
    std::vector<long double> RefEff1st, TestEff1st;
};

class TKQgDCalculator {
public:
    TKQgDCalculator() = default;
    TKQgDCalculator(const TKQgDCalculator&) = delete;
    TKQgDCalculator& operator=(const TKQgDCalculator&) = delete;
    virtual ~TKQgDCalculator() = default;

    // Spectrum work arrays of the frequency estimate, kept between calls: the
    // bins 1 .. N/2 + 1 of the block's spectrum, then (ReArray) the
    // band-filtered signal.
    std::unique_ptr<TDoubleData> ReArray;
    std::unique_ptr<TDoubleData> ImArray;

    // The block evaluation. Res.Frequency > 0 is taken as the signal
    // frequency, 0 asks for an estimate. Len > 0 limits the samples used.
    // The caller's arrays are not changed.
    bool DCalcPhase(TUIDoubleData* AUIData, TCalcSettings CalcSettings, TCalcOptRec CalcOptions,
                    int32_t Len, RKQgDResults& Res);
    bool CalcPhasePerPeriod(TUIDoubleData* AUIData, TCalcSettings CalcSettings,
                            TCalcOptRec CalcOptions, int32_t Len, double& AFrequency,
                            RVecResults& Res);
    // Estimated frequency of one array, 0 on failure.
    double DCalcFrequency(const TDoubleData* AData, TCalcOptRec CalcOptions);
    // Estimated frequency of the pair, 0 on failure.
    double DoubleCalcFrequency(TUIDoubleData* AUIData, TCalcOptRec CalcOptions);
    bool CalcDoubleAtFreq(TUIDoubleData* AUIData, TCalcSettings CalcSettings,
                          TCalcOptRec CalcOptions, double fs, double fx, int32_t Len,
                          RKQgDResults& Res);
    bool CalcDoubleBesidesFreq(TUIDoubleData* AUIData, TCalcSettings CalcSettings,
                               TCalcOptRec CalcOptions, double fs, double f1, double f2,
                               int32_t Len, RKQgDResults& Res);
    bool Calc(TUIData* AUIData, TCalcSettings CalcSettings, TCalcOptRec CalcOptions, int32_t Len,
              RKQgDResults& Res);
    bool CalcAtFreq(TUIData* AUIData, TCalcSettings CalcSettings, TCalcOptRec CalcOptions,
                    double fs, double fx, int32_t Len, RKQgDResults& Res);
    bool CalcBesidesFreq(TUIData* AUIData, TCalcSettings CalcSettings, TCalcOptRec CalcOptions,
                         double fs, double f1, double f2, int32_t Len, RKQgDResults& Res);
    static bool CalcDualFreqRelations(double fs, double fm, double dfm, double tm, double& f1,
                                      double& f2, int32_t& Len);

    // Window weights at sample position ii of a window starting at iStart
    // with length mm; 0 outside the window. The DFT variants have mean 1.
    static long double GetRectangularWeight(double ii, double iStart, double mm);
    static long double GetTriangularWeight(double ii, double iStart, double mm);
    static long double GetDFTTriangularWeight(double ii, double iStart, double mm);
    static long double GetHanningWeight(double ii, double iStart, double mm);
    static long double GetDFTHanningWeight(double ii, double iStart, double mm);
    static long double GetHammingWeight(double ii, double iStart, double mm);
    static long double GetDFTHammingWeight(double ii, double iStart, double mm);
    static long double GetSincWeight(double ii, double iStart, double mm);
    static long double GetWindowWeight(double ii, double iStart, double mm, LimWindow LimWin);

    // 201-tap linear-phase FIR low-pass (cut-off 0.001 of the sample rate).
    static void FilterUIData(TUIDoubleData* AUIData);
    static void FIRLowPass001(TDoubleData* AnArray);

private:
    struct TWorkPair;
    bool Prepare(TUIDoubleData* AUIData, const TCalcOptRec& Options, int32_t Len,
                 double& AFrequency, TWorkPair& W);
    bool EstimateFrequency(const TDoubleData* U, const TDoubleData* I, double& F,
                           const TCalcOptRec& Options, std::unique_ptr<TDoubleData>* FiltU,
                           std::unique_ptr<TDoubleData>* FiltI);
    bool SpectralEstimate(const TDoubleData* Src, double& F, bool Given,
                          const TCalcOptRec& Options, double& dF, int32_t& Bin, int32_t& N,
                          bool& Spectral);
    bool BandFilteredCopy(const TDoubleData* Src, int32_t N, int32_t Bin,
                          std::unique_ptr<TDoubleData>& Copy);
    void BandFilter(int32_t N, int32_t Bin);
};

// Windowed single-frequency Fourier sum over P whole periods of spp samples
// (fractional end corrected) of samples s.. of D, valid up to ValidCount,
// at frequency f; the time of sample i is (i - s - XOffset) * D.DeltaX.
// False when the window does not fit.
bool WindowedDFT(const TDoubleData& D, int32_t ValidCount, int32_t s, int32_t P,
                 long double spp, LimWindow LimWin, double f, long double XOffset,
                 long double& Re, long double& Im);

// Frequency of a signal by counting mid-level crossings over the samples
// First..Last of D: mid = (max + min) / 2, a crossing counts once the signal
// passed half the way to the extreme on the other side, its position is
// interpolated linearly, every second crossing closes a period. The
// frequency is periods / (time from the first crossing to the last closing
// one). False with fewer than 2 samples or no complete period.
bool CountPeriodsFrequency(const TDoubleData& D, int32_t First, int32_t Last, double& F);
