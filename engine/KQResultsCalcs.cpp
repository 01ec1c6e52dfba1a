// The result calculations of TKQResultsExt: effective values, amplifier
// current, mains frequency, sensor phase (per block, continuous and mixed),
// power factor, reference impedance, cable parameters and the current
// transformer test. They run on the capture thread inside the set's lock.
#include "engine/KQResults.h"

#include "core/WinTools.h"
#include "platform/Clock.h"
#include "core/MathConsts.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

using KQMath::PiL;
using KQMath::TwoPiL;

namespace {
// Samples in the whole periods of a block; 0 when the frequency gives none
// (NaN, infinite or beyond the block), so no out-of-range value is converted.
int32_t WholePeriodSamples(double periods, double samplesPerPeriod, int32_t valids)
{
    const double n = std::trunc(periods * samplesPerPeriod);
    // The negated comparison also rejects NaN, and the upper limit rejects infinity, so the
    // conversion below sees only 1 to valids. For example, 5 periods of 333.4 samples give 1667.
    if (!(n >= 1) || n > double(valids))
        return 0;
    return int32_t(n);
}
}  // namespace

namespace {

// Absolute limits, not relative to the size of the operands. NaN counts as non-zero here, so
// callers have to test for it themselves.
bool IsZeroD(double x) { return std::fabs(x) <= 1e-12; }
bool IsZeroE(long double x) { return std::fabs(x) <= 1e-16L; }

bool Globals(TKQResultsGlobals& G)
{
    // With no provider set, G keeps its member defaults (all ratios 1, connection cnUSTA). Callers
    // that ignore the result calculate with those.
    return KQResultsGlobals && KQResultsGlobals(G);
}

// Division that treats a zero divisor as "no value": 0.
long double SafeDiv(long double a, long double b)
{
    // Only an exact zero is caught; a tiny divisor still gives a huge quotient.
    return b == 0 ? 0 : a / b;
}

bool HasSamples(const TDoubleData* D)
{
    return D && D->NrOfValids > 0 && D->NrOfValues > 0;
}

// Sum of v, v^2 and |v| over samples 1..n of D divided by Gain.
void Sums(const TDoubleData& D, int32_t n, long double Gain, long double& s, long double& s2,
          long double& sa)
{
    s = s2 = sa = 0;
    // Keeps the loop inside both the valid count and the allocated count. Gain must not be 0; the
    // callers check that first.
    n = std::min(n, std::min(D.NrOfValids, D.NrOfValues));
    for (int32_t i = 0; i < n; ++i) {
        const long double v = D.Values[size_t(i)] / Gain;
        s += v;
        s2 += v * v;
        sa += std::fabs(v);
    }
}

// Lends two arrays to a holder for a scope and takes them back on every path.
class TBorrow {
public:
    TBorrow(TUIDoubleData& Holder, TDoubleData* U, TDoubleData* I) : FHolder(Holder)
    {
        // reset deletes whatever the holder owned before, so its slots should be empty or already
        // released. The caller's containers still own the lent arrays, which is why the destructor
        // must release them: deleting them there would free them twice.
        FHolder.UData.reset(U);
        FHolder.IData.reset(I);
    }
    ~TBorrow()
    {
        (void)FHolder.UData.release();
        (void)FHolder.IData.release();
    }
    TBorrow(const TBorrow&) = delete;
    TBorrow& operator=(const TBorrow&) = delete;

private:
    TUIDoubleData& FHolder;
};

}  // namespace

// ---------------------------------------------------------------------------
// Effective values

bool TKQResultsExt::CalcEffVoltages(const TCalcSettings& CalcSettings, const TUIDoubleData* UIData)
{
    // Works on the results of the phase evaluation: Values.Frequency and the complex URef and
    // UTest parts must already belong to this block. On a false return the fields written up to
    // that point keep their new values.
    const double f = Values.Frequency;
    // DeltaX and the frequency are divisors below, so zero is refused here. TestGain is tested
    // with a tolerance, while RefGain is only compared with exact 0 further down, after the test
    // input's peak-to-peak value has been stored.
    if (IsZeroD(f) || !std::isfinite(f) || !UIData || !UIData->UData || !UIData->IData || UIData->GetNrOfValids() < 100 ||
        UIData->UData->DeltaX == 0 || IsZeroD(CalcSettings.TestGain) || UIData->IData->DeltaX == 0)
        return false;
    try {
        const TDoubleData& U = *UIData->UData;
        const TDoubleData& I = *UIData->IData;
        const long double Gr = CalcSettings.RefGain;
        const long double Gt = CalcSettings.TestGain;
        const long double Sr = RefScale;
        const long double St = TestScale;

        Values.URefStart = U.GetValue(1);
        Values.UTestStart = I.GetValue(1);
        Values.UTestSensorPP = double((I.Max - I.Min) / Gt * St);
        if (Gr == 0)
            return false;  // a division fault ends the evaluation
        Values.URefSensorPP = double((U.Max - U.Min) / Gr * Sr);

        long double s, s2, sa;
        // Sample rate divided by signal frequency gives samples per period. With DeltaX 0.0001 and
        // 50 Hz that is 200; 1050 valid samples are 5.25 periods, cut to 5, so 1000 samples are
        // used. A partial period would bias the RMS and mean values. A negative frequency gives a
        // negative count and ends the evaluation.
        NrOfSamplesAPeriode_N = 1.0 / U.DeltaX / f;
        NrOfPeriodes_N = std::trunc(U.NrOfValids / NrOfSamplesAPeriode_N);
        SmplsPerPeriodes_N = WholePeriodSamples(NrOfPeriodes_N, NrOfSamplesAPeriode_N, U.NrOfValids);
        if (NrOfPeriodes_N < 1 || SmplsPerPeriodes_N < 1)
            return false;
        int32_t n = SmplsPerPeriodes_N;
        Sums(U, n, Gr, s, s2, sa);
        Values.URefSensorEff = double(std::sqrt(s2 / n) * Sr);
        // Mean of the absolute values, not the signed mean. The signed mean is the DC value below,
        // which is divided by the gain but not multiplied by the scale.
        Values.URefSensorMean = double(sa / n * Sr);
        Values.URefSensorDC = double(s / n);

        // The test input uses its own sample spacing and count, so its number of periods may
        // differ from the reference input's.
        NrOfSamplesAPeriode_X = 1.0 / I.DeltaX / f;
        NrOfPeriodes_X = std::trunc(I.NrOfValids / NrOfSamplesAPeriode_X);
        SmplsPerPeriodes_X = WholePeriodSamples(NrOfPeriodes_X, NrOfSamplesAPeriode_X, I.NrOfValids);
        if (NrOfPeriodes_X < 1 || SmplsPerPeriodes_X < 1)
            return false;
        n = SmplsPerPeriodes_X;
        Sums(I, n, Gt, s, s2, sa);
        Values.UTestSensorEff = double(std::sqrt(s2 / n) * St);
        Values.UTestSensorMean = double(sa / n * St);
        Values.UTestSensorDC = double(s / n);

        // The complex parts hold a peak amplitude, so dividing by sqrt(2) gives the RMS of the
        // fundamental: parts 3 and 4 with gain and scale 1 give 5 / 1.414 = 3.54.
        const long double sqrt2 = std::sqrt(2.0L);
        Values.URefSensorEff1st =
            double(std::hypot(Values.URefRe, Values.URefIm) / (sqrt2 * Gr) * Sr);
        // Without a usable test phasor the full RMS value, harmonics included, stands in for the
        // fundamental.
        if (std::isnan(Values.UTestRe) || std::isnan(Values.UTestIm))
            Values.UTestSensorEff1st = Values.UTestSensorEff;
        else
            Values.UTestSensorEff1st =
                double(std::hypot(Values.UTestRe, Values.UTestIm) / (sqrt2 * Gt) * St);

        if (CalcSettings.UseADCCompensation) {
            TKQResultsGlobals g;
            // Without global state the compensation is skipped and the evaluation goes on; a zero
            // gain product ends it instead.
            if (Globals(g)) {
                const long double kr = g.RefActShuntGain * g.RefActGain;
                const long double kt = g.TestActShuntGain * g.TestActGain;
                if (kr == 0 || kt == 0)
                    return false;
                Values.URefSensorEff1st += double(CalcSettings.ADCOfsCompensation / kr);
                Values.UTestSensorEff1st += double(CalcSettings.ADCOfsCompensation / kt);
            }
        }
        // These three report missing data as 0 and do not make the evaluation fail.
        Values.AmpCurrentEff = CalcAmpCurrentEff(UIData);
        Values.AmpCurrentPhi = CalcAmpCurrentPhi(UIData);
        Values.MainsFrequency = CalcMainsFrequency(UIData);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// RMS of the amplifier samples, converted from ADC counts and divided by the magnitude of the
// measuring path's frequency response. Returns 0 if samples, frequency or global state are
// missing.
double TKQResultsExt::CalcAmpCurrentEff(const TUIDoubleData* UIData)
{
    const double f = Values.Frequency;
    TKQResultsGlobals g;
    if (!UIData || !HasSamples(UIData->AmpData.get()) || IsZeroD(f) ||
        UIData->AmpData->DeltaX == 0 || !Globals(g))
        return 0;
    const TDoubleData& A = *UIData->AmpData;
    const long double p = 1.0L / A.DeltaX / f;
    const int32_t valid = std::min(A.NrOfValids, A.NrOfValues);
    const int32_t n = int32_t(std::trunc((valid / p) * p));
    if (n <= 0)
        return 0;
    long double s2 = 0;
    for (int32_t i = 0; i < std::min(n, valid); ++i)
        s2 += (long double)A.Values[size_t(i)] * A.Values[size_t(i)];
    const long double rms = std::sqrt(s2 / n);
    // ADCMaxVolt / ADCFullScale is volts per count, about 2.98e-7 with the defaults 2.5 and
    // 8388608. A full scale of 0 makes the factor, and so the result, 0.
    const long double k = SafeDiv(g.ADCMaxVolt, g.ADCFullScale) / 3.3L * 100;
    long double H = 0;
    if (f > 0) {
        // The imaginary part reduces to -20/f, a first-order high-pass with its corner at 20 Hz:
        // |H| = 10000 / sqrt(1 + (20/f)^2), about 9285 at 50 Hz and 7071 at 20 Hz. A negative
        // frequency leaves H at 0 and the method returns 0.
        const TComplexData h = 10000.0L / VarExtComplexCreate(1, -40 * PiL / (TwoPiL * f));
        H = VarExtComplexAbs(h);
    }
    if (H <= 0)
        return 0;
    return double(rms * k / H);
}

double TKQResultsExt::CalcAmpCurrentPhi(const TUIDoubleData* UIData)
{
    TKQResultsGlobals g;
    if (!UIData || !HasSamples(UIData->AmpData.get()) || !HasSamples(UIData->UData.get()) ||
        !Globals(g) || !g.Calculator)
        return 0;
    RKQgDResults scratch;
    scratch.Frequency = 0;
    bool ok;
    {
        // The inner scope ends the loan as soon as the calculation is done, also when it throws.
        // AmpCurrData must exist.
        TBorrow borrow(*AmpCurrData, UIData->UData.get(), UIData->AmpData.get());
        ok = g.Calculator->DCalcPhase(AmpCurrData.get(), g.CalcSettings, g.CalcOptions, 0, scratch);
    }
    if (!ok)
        return 0;
    double phi = scratch.Phi;
    if (g.InductancePhaseShift180)
        phi = phi > 0 ? double(phi - PiL) : double(phi + PiL);
    return phi;
}

double TKQResultsExt::CalcMainsFrequency(const TUIDoubleData* UIData)
{
    TKQResultsGlobals g;
    if (!UIData || !HasSamples(UIData->MainsData.get()) || !HasSamples(UIData->UData.get()) ||
        !Globals(g) || !g.Calculator)
        return 0;
    // A copy of the options, so switching cTestFreq off affects this call alone. Reference samples
    // must be present too, although only the mains samples are evaluated.
    TCalcOptRec opts = g.CalcOptions;
    opts.cTestFreq = false;
    return g.Calculator->DCalcFrequency(UIData->MainsData.get(), opts);
}

// ---------------------------------------------------------------------------
// Phases

long double TKQResultsExt::CalcPhiSensor(long double URefRe, long double URefIm,
                                         long double UTestRe, long double UTestIm) const
{
    if (std::isnan(URefRe) || std::isnan(URefIm))
        return 0;
    // With the real part as first argument each angle runs from the imaginary axis, so the
    // difference equals test angle minus reference angle. Reference (1, 0) and test (0, 1) give
    // pi/2 - 0 = +pi/2.
    const long double d = std::atan2(URefRe, URefIm) - std::atan2(UTestRe, UTestIm);
    // The difference can reach two pi either way. Whole turns are removed first, then one more
    // turn brings it into -pi..pi: 1.5 pi becomes -0.5 pi.
    const long double r = d - TwoPiL * std::trunc(d / TwoPiL);
    if (r < -PiL)
        return r + TwoPiL;
    if (r > PiL)
        return r - TwoPiL;
    return r;
}

bool TKQResultsExt::CalcContPhaseShift(const TUIDoubleData* UIData,
                                       const TCalcSettings& CalcSettings, RKQgDResults& AValues)
{
    (void)CalcSettings;  // the global calculation settings are used, as for every block
    if (!UIData || !UIData->UData || !UIData->IData || !ContData)
        return false;
    try {
        // The time check lives in the program-wide record, not in the set, so two sets running
        // this calculation alternately would disturb each other.
        TKQResultsSharedState& st = KQResultsShared();
        TDoubleData& CU = *ContData->UData;
        TDoubleData& CI = *ContData->IData;
        if (CU.NrOfValues == 0) {
            // Sized once, from the first block: room for 16 blocks of that length. The U count
            // sets both buffers.
            CU.SetNrOfValues(16 * UIData->UData->NrOfValids);
            CI.SetNrOfValues(16 * UIData->UData->NrOfValids);
        }
        // Any step other than exactly 153 empties both buffers, so a phase is not calculated
        // across a gap in the recording.
        if (CU.RecordTime - st.ContLastRecordTime != 153) {
            CU.NrOfValids = 0;
            CI.NrOfValids = 0;
            DebugOutFmt(QStringLiteral("Cont Failed %g"), {ResU->RecordTime - st.ContLastRecordTime},
                        true);
        }
        st.ContLastRecordTime = CU.RecordTime;
        CU.Append(*UIData->UData);
        CI.Append(*UIData->IData);
        TKQResultsGlobals g;
        // False until enough blocks are collected; AValues is not touched before that.
        if (CU.OriNrOfValues > 0 && CU.NrOfValids >= CU.OriNrOfValues && Globals(g) && g.Calculator)
            return g.Calculator->DCalcPhase(ContData.get(), g.CalcSettings, g.CalcOptions, 0, AValues);
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// Collects blocks into one long record, filters and decimates it, mixes it with cosine and sine at
// MixedFrequency, filters again and averages the phase difference over the end of the record.
// PhaseShift is also written when the spread is too large and the result is false, so callers must
// check the result.
bool TKQResultsExt::CalcMixedPhaseShiftV2(const TCalcSettings& CalcSettings, double MixedFrequency,
                                          const TUIDoubleData* UIData, int32_t NrOfResampleBuf,
                                          double MaxPosPhaseShift, double& PhaseShift,
                                          double& PhShiftDev, bool& Reset)
{
    (void)PhShiftDev;  // not written
    if (!UIData || !UIData->UData || !UIData->IData)
        return false;
    TKQResultsSharedState& st = KQResultsShared();
    // Declared outside the try block so that the handler can log where the calculation stopped.
    int32_t s = 0, first = 0, c = 0;
    double cu = 0, su = 0, ci = 0, si = 0;
    try {
        const TDoubleData& U = *UIData->UData;
        const TDoubleData& I = *UIData->IData;
        auto adcExtremes = [&] {
            Values.TestADCMax = double(I.Max);
            Values.TestADCMin = double(I.Min);
            Values.RefADCMax = double(U.Max);
            Values.RefADCMin = double(U.Min);
        };
        // A new block length reallocates both records and forces a restart through Reset.
        // NrOfResampleBuf is read only here, so a changed value takes effect at the next resize.
        // The 64-bit product keeps the size check from overflowing.
        if (FullResU->NrOfValues == 0 || U.NrOfValids != st.MixedBlockLen) {
            const int64_t len = int64_t(U.NrOfValids) * NrOfResampleBuf;
            if (U.NrOfValids < 1 || NrOfResampleBuf < 1 || len > MaxFileSampleCount)
                return false;
            st.MixedBufLen = int32_t(len);
            FullResU->SetNrOfValues(st.MixedBufLen);
            FullResI->SetNrOfValues(st.MixedBufLen);
            st.MixedBlockLen = U.NrOfValids;
            Reset = true;
            st.MixedPassCount = 0;
            adcExtremes();
        }
        TKQResultsGlobals g;
        const bool simulation = Globals(g) && g.Simulation;
        const double step = U.RecordTime - st.MixedLastRecordTime;
        // Blocks must follow each other by exactly MixedFastBufferSize in record time; simulated
        // data is exempt. A gap discards the collected samples and sets both mixer phases to 0,
        // because the oscillators could not continue across it. Reset is cleared for the caller.
        if (Reset || (!simulation && step != double(MixedFastBufferSize))) {
            st.MixedRestart = true;
            FullResU->NrOfValids = 0;
            FullResI->NrOfValids = 0;
            st.MixedPhaseU = 0;
            st.MixedPhaseI = 0;
            Reset = false;
            DebugOutFmt(QStringLiteral("%d Mixed Failed %g %d Passed %d"),
                        {TickCount(), step, MixedFastBufferSize, st.MixedPassCount}, true);
        }
        // Stored before the early return below, since every block, not only one that completes a
        // record, is the reference for the next step check.
        st.MixedLastRecordTime = U.RecordTime;
        FullResU->Append(U);
        FullResI->Append(I);
        adcExtremes();
        if (FullResU->NrOfValids < st.MixedBufLen)
            return false;
        st.MixedPassCount += 1;

        // Filtering has to come before the decimation by 32: afterwards, content above the reduced
        // band would already have folded into the signal.
        IIRFilterData(IIRResample, FullResU.get(), YU1, 0, 1.0, ResU1);
        IIRFilterData(IIRResample, FullResI.get(), YI1, 0, 1.0, ResI1);
        DecimateWithRest(ResU1.get(), 32, ResU.get(), FracU1.get());
        DecimateWithRest(ResI1.get(), 32, ResI.get(), FracI1.get());
        if (ResU->DeltaX == 0 || ResI->DeltaX == 0)
            return false;
        // Mixing moves the component at MixedFrequency to zero frequency, so the filtered cosine
        // and sine products act as its real and imaginary parts. Both channels use the same
        // frequency, and a common oscillator phase cancels in their difference.
        MixWithCosSin(ResU.get(), CosU.get(), SinU.get(), st.MixedPhaseU, 1.0 / ResU->DeltaX,
                      MixedFrequency);
        MixWithCosSin(ResI.get(), CosI.get(), SinI.get(), st.MixedPhaseI, 1.0 / ResI->DeltaX,
                      MixedFrequency);
        IIRFilterData(IIRMatrix, CosU.get(), YCosU1, 0, 1.0, CosU1);
        IIRFilterData(IIRMatrix, SinU.get(), YSinU1, 0, 1.0, SinU1);
        IIRFilterData(IIRMatrix, CosI.get(), YCosI1, 0, 1.0, CosI1);
        IIRFilterData(IIRMatrix, SinI.get(), YSinI1, 0, 1.0, SinI1);
        st.MixedRestart = false;
        // Dropping only the oldest block makes the record a sliding window. With 4 blocks of 1000
        // the first pass needs 4000 samples; 3000 then remain, and each further block allows
        // another pass.
        FullResU->DeleteData(1, st.MixedBlockLen);
        FullResI->DeleteData(1, st.MixedBlockLen);
        for (TDoubleData* d : {CosU1.get(), SinU1.get(), CosI1.get(), SinI1.get()}) {
            d->RecordTime = U.RecordTime;
            d->DeltaX = CosU->DeltaX;
        }

        c = std::min(CosU1->NrOfValids, CosI1->NrOfValids);
        if (c <= 1)
            return false;
        PhaseShiftCorr = 0;
        PhaseShift = 0;
        // Uses only about the last fifth of the filtered data: 100 values give first = 80 and n =
        // 21, both ends included.
        first = std::max(1, int32_t(std::nearbyint(0.8 * c)));
        const int32_t n = c - first + 1;
        Phases->SetNrOfValues(c);
        Phases->SetValuesNull();
        Phases->NrOfValids = n;
        long double sumU = 0, sumI = 0, sumPhi = 0;
        long double lo = 1.7e308, hi = -1.7e308;
        for (s = first; s <= c; ++s) {
            cu = CosU1->GetValue(s);
            su = SinU1->GetValue(s);
            ci = CosI1->GetValue(s);
            si = SinI1->GetValue(s);
            sumU += (long double)cu * cu + (long double)su * su;
            sumI += (long double)ci * ci + (long double)si * si;
            // PhaseShiftCorr was set to 0 above, so it adds nothing at present; the wrap after it
            // removes whole turns if it ever does.
            long double phi = CalcPhiSensor(cu, su, ci, si) + PhaseShiftCorr;
            phi = phi - TwoPiL * std::trunc(phi / TwoPiL);
            lo = std::min(lo, phi);
            hi = std::max(hi, phi);
            Phases->SetValue(s - first + 1, double(phi));
            sumPhi += phi;
        }
        if (CalcSettings.RefGain == 0 || CalcSettings.TestGain == 0)
            throw std::domain_error("gain 0");
        const long double sqrt2 = std::sqrt(2.0L);
        const long double UR = std::sqrt(sumU) / CalcSettings.RefGain * RefScale / n / sqrt2;
        const long double UT = std::sqrt(sumI) / CalcSettings.TestGain * TestScale / n / sqrt2;
        MixedUEffRef = double(UR);
        // Needs URefSensorEff1st from CalcEffVoltages; while that is near 0, the previous ratio
        // and test voltage stay. The quotient amounts to UT / UR * URefSensorEff1st, so factors
        // common to UR and UT cancel: UR 0.5 with reference 2 gives ratio 0.25, and UT 0.1 then
        // gives 0.4.
        if (!IsZeroD(Values.URefSensorEff1st)) {
            MixedRefRatio = double(UR / Values.URefSensorEff1st);
            if (!IsZeroD(MixedRefRatio))
                MixedUEffTest = AvgMixedUEffTest->AddVal(double(UT / MixedRefRatio));
        }
        PhaseShift = double(sumPhi / n);
        // Half the spread must stay below the limit. Phases are averaged without unwrapping, so
        // 3.1 and -3.1 average to 0 but have a half spread of 3.1, which a smaller limit rejects.
        return std::fabs((hi - lo) / 2) < MaxPosPhaseShift;
    } catch (const std::exception&) {
        DebugOutFmt(QStringLiteral("CalcMixedPhaseShift: Error %d %d %d %g %g %g %g"),
                    {s, first, c, cu, su, ci, si}, true);
        return false;
    }
}

// ---------------------------------------------------------------------------
// Power factor, impedance, cables

long double TKQResultsExt::CalcPowerFact(bool Avg) const
{
    const long double x = Avg ? Values.AvgTgDelta : Values.TgDelta;
    // Converts tan delta to a power factor and keeps the sign: 0.75 gives 0.75 / 1.25 = 0.6.
    return x / std::sqrt(x * x + 1);
}

TComplexData TKQResultsExt::CalcZn(long double AFreq) const
{
    if (IsZeroE(RParCn))
        return VarExtComplexZero();
    // Impedance of a resistor in parallel with a capacitor, R / (1 + j w C R). For R = 1000 and w
    // C R = 1 this is 500 - j500. A zero RParCn returns zero above.
    return RParCn / VarExtComplexCreate(1, TwoPiL * AFreq * Cn * RParCn);
}

TCableParams TKQResultsExt::CalcCableParams(bool IsNPath, const TCalcSettings& CalcSettings)
{
    const int sw = std::clamp(int(CalcSettings.CapSwitch), 0, 3);
    // Changes the set: entry 4 takes the length belonging to the selected switch position on every
    // call, also for the X path. The clamp keeps the index inside the four-entry table.
    CableParams[4].Len = double(CableCnLen[size_t(sw)]);
    auto single = [&](int e) {
        TCableParams r = CableParams[size_t(e)];
        r.TotalRes = r.Len * r.ResCoating;
        r.TotalCap = r.Len * r.CapCoating;
        return r;
    };
    if (IsNPath)
        return single(CalcSettings.CapSwitch == capExtern ? 4 : 3);
    TKQResultsGlobals g;
    // The result is ignored on purpose of the defaults: without global state the connection is
    // cnUSTA and entry 0 is used.
    Globals(g);
    // Cables in parallel: conductances and capacitances add. Two cables of 20 and 40 Ohm give 1 /
    // 0.075 = 13.3 Ohm. One cable with a zero length or coating value leaves the corresponding
    // total at 0, and resOk then also stops further divisions.
    auto combined = [&](std::initializer_list<int> cables) {
        TCableParams r;
        bool resOk = true, capOk = true;
        long double conductance = 0, cap = 0;
        for (int e : cables) {
            const TCableParams& p = CableParams[size_t(e)];
            resOk = resOk && !IsZeroD(p.Len) && !IsZeroD(p.ResCoating);
            capOk = capOk && !IsZeroD(p.Len) && !IsZeroD(p.CapCoating);
            if (resOk)
                conductance += 1.0L / ((long double)p.Len * p.ResCoating);
            cap += (long double)p.Len * p.CapCoating;
        }
        if (resOk)
            r.TotalRes = double(1.0L / conductance);
        if (capOk)
            r.TotalCap = double(cap);
        return r;
    };
    switch (g.actConnection) {
    case cnUSTA: return single(0);
    case cnUSTB: return single(1);
    case cnUSTA_B: return combined({0, 1});
    case cnGSTA_B: return combined({2, 1, 0});
    case cnGSTgA: return combined({2, 1});
    case cnGSTgB: return combined({2, 0});
    case cnGSTgA_B: return single(2);
    }
    // Reached only for a connection value outside the cases above; all totals are 0.
    return TCableParams{};
}

// ---------------------------------------------------------------------------
// Current transformer test

long double TKQResultsExt::NRatio() const
{
    TKQResultsGlobals g;
    Globals(g);
    // Without global state both values default to 1, so the ratio is 1; a zero low side gives 0.
    return SafeDiv(g.CT_NRatioHgh, g.CT_NRatioLow);
}

long double TKQResultsExt::XRatioSoll() const
{
    TKQResultsGlobals g;
    Globals(g);
    return SafeDiv(g.CT_XRatioHgh, g.CT_XRatioLow);
}

void TKQResultsExt::CalcQTSRatios()
{
    TKQResultsGlobals g;
    Globals(g);
    // The two phase errors use the averaged phase, while the transformer correction factor further
    // down uses the latest one.
    const long double m = AvgPhiSensor->MeanVal();
    const long double Lr = AvgIRefEff->LastVal;
    const long double Lt = AvgITestEff->LastVal;
    const long double Lp = AvgPhiSensor->LastVal;
    const long double xs = XRatioSoll();
    const long double nr = NRatio();
    // Radians to minutes of arc, about 3437.75 per radian: 0.001 rad is 3.44 minutes or 0.1 crad.
    const long double toMin = 60.0L * 180.0L / PiL;
    Values.PhaseErrorCRad = double(m * 100);
    Values.PhaseErrorMin = double(m * toMin);
    // With a zero reference current or ratio the previous RatioErrorPC stays and enters the
    // factors below. Equal ratios with Lt 0.99 and Lr 1 give -1 %, and so a ratio correction
    // factor of 1 / 0.99 = 1.0101. An error of -100 % gives 0 through SafeDiv.
    if (Lr != 0 && nr != 0)
        Values.RatioErrorPC = double((xs / nr * Lt / Lr - 1) * 100);
    const long double rcf = SafeDiv(1, Values.RatioErrorPC / 100.0L + 1);
    // A phase of 26 minutes lowers this factor by 0.01 against the ratio correction factor.
    Values.TransformerCorrectionFactor = double(rcf - (Lp * toMin) / 2600);
    Values.RatioCorrectionFactor = double(rcf);
    // Primary current from the measured secondary current, the nominal ratio and the correction,
    // so rcf must be final here. The N-path values below use their own ratio without a correction.
    Values.IPXAbs = double(xs * Values.ITestEff * rcf);
    Values.IPXRel = double(SafeDiv(100.0L * Values.IPXAbs, g.CT_XRatioHgh));
    Values.ISXAbs = Values.ITestEff;
    Values.ISXRel = double(SafeDiv(100.0L * Values.ITestEff, g.CT_XRatioLow));
    Values.IPNAbs = double(nr * Values.IRefEff);
    // The N-path percentages are also related to the X ratings, which gives both paths the same
    // base for comparison.
    Values.IPNRel = double(SafeDiv(100.0L * Values.IPNAbs, g.CT_XRatioHgh));
    Values.ISNAbs = Values.IRefEff;
    Values.ISNRel = double(SafeDiv(100.0L * Values.IRefEff, g.CT_XRatioLow));
}
