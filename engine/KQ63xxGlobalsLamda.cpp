// Source-voltage waveform reconstruction of the global instrument state: the
// measuring unit does not sample the high voltage; its waveform follows from
// the odd harmonics of the reference current passed back through the network
// of the test circuit. The result goes to KQResults' TimeSignal_Un and, scaled
// to counts, into oscilloscope channel 4.
#include "engine/KQ63xxGlobals.h"

#include "core/KQDData.h"
#include "core/VarExtCmplx.h"
#include "engine/DSVTools.h"
#include "engine/KQResults.h"
#include "core/MathConsts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

using KQMath::PiL;
using KQMath::Sqrt2L;

namespace {

// Only the odd orders 1, 3 .. 15 are evaluated, which makes eight. Weights in TKQLamdaWork and the
// eight-element PkScale array are sized for that count, so a higher last order needs both
// enlarged.
constexpr int32_t LamdaFirstOrder = 1;
constexpr int32_t LamdaLastOrder = 15;
constexpr int32_t LamdaStep = 2;

bool IsZeroL(long double x)
{
    // The limit is absolute, so 5e-13 already counts as zero and the term or division guarded by
    // this test drops out.
    return std::fabs(x) <= 1e-12L;
}

// The time signal, created with Count values when missing; otherwise only its
// valid count changes.
void PrepareSignal(std::unique_ptr<TDoubleData>& Signal, int32_t Count)
{
    Count = std::max(Count, 0);
    if (!Signal) {
        Signal = std::make_unique<TDoubleData>(Count, true);
    } else if (Signal->NrOfValues < Count) {
        // The buffer grows but does not shrink: with 400 values present and a Count of 300 it
        // keeps 400, and only NrOfValids drops to 300.
        Signal->SetNrOfValues(Count);
    }
    Signal->NrOfValids = std::min(Count, Signal->NrOfValues);
}

int32_t RoundToCounts(long double v)
{
    v = std::nearbyint(v);
    // The clamp comes before the cast because converting an out-of-range floating-point value to
    // int32_t is undefined. A tie follows the current rounding mode, by default to even, so 2.5
    // becomes 2.
    return int32_t(std::clamp<long double>(v, -2147483647.0L, 2147483647.0L));
}

}  // namespace

// Buffers kept in FLamdaWork between blocks, so that they are not allocated on each call. Un is
// indexed by the order itself, hence the extra element; slot 0 and the even orders stay zero.
struct TKQLamdaWork {
    TDoubleData Amps{LamdaLastOrder, true};
    TDoubleData Phases{LamdaLastOrder, true};
    TDoubleData SynthAmps{LamdaLastOrder, true};
    TDoubleData SynthPhases{LamdaLastOrder, true};
    TComplexData Un[LamdaLastOrder + 1];
    double Weights[8] = {1, 1, 1, 1, 1, 1, 1, 1};  // per odd order 1 .. 15
};

// The return value is false on every path and carries no success information; the results are
// TimeSignal_Un and UPeakSqrt2.
bool TKQGlobal::CalcLamdaValues(const TCalcSettings& ACalcSettings, TUIDoubleData* AUIData)
{
    if (!KQResults || !AUIData || !AUIData->UData || !Components.In.DataValid)
        return false;
    if (!FLamdaWork)
        FLamdaWork = std::make_shared<TKQLamdaWork>();
    TKQLamdaWork& w = *FLamdaWork;
    TKQResultsExt& R = *KQResults;
    try {
        // 1. The time signals.
        const int32_t nN = R.SmplsPerPeriodes_N + 1;
        const int32_t nX = R.SmplsPerPeriodes_X + 1;
        PrepareSignal(R.TimeSignal_Un, nN);
        PrepareSignal(R.TimeSignal_Ix, nX);
        PrepareSignal(R.TimeSignal_Ucx, nX);
        PrepareSignal(R.TimeSignal_Ux, std::max(nN, nX));
        TDoubleData& un = *R.TimeSignal_Un;
        un.ResetTriggerParams(un.Hysterese);
        un.DeltaX = AUIData->UData->DeltaX;

        // 2. Reference capacitor and cables.
        TCalcSettings cs = ACalcSettings;
        // The switch position indexes the four entries used of RefComponent and RefTgDelta, so it
        // is forced into 0 .. 3.
        const int sw = std::clamp(int(cs.CapSwitch), 0, 3);
        const long double cn = cs.RefComponent[sw];
        const TCableParams n = R.CalcCableParams(true, cs);
        const TComponentInputs& in = Components.In;
        const TCurrentInputRange& ref = in.Ref;
        const TCurrentInputRange& test = in.Test;
        const double f = R.Values.Frequency;
        const long double omega = 2 * PiL * f;
        // ActLs is applied only to the deviation from the calibration frequency. Calibrated at 50
        // Hz and measuring at 50.5 Hz, dOmega is 2π · 0.5, about 3.14; at 50 Hz, in simulation or
        // without a calibration frequency the inductive part vanishes.
        const long double dOmega =
            (!IsZeroL(in.CalFrequency) && !in.Simulation) ? 2 * PiL * (f - in.CalFrequency) : 0;

        // The weights of the odd harmonics, as the block's settings hold them.
        const std::array<double, 8> weights = ReadSettings().PkScale;
        std::copy(weights.begin(), weights.end(), std::begin(w.Weights));

        // 3. The odd-harmonic spectrum of the reference input.
        const int32_t periods = f < 30 ? 4 : 6;
        // All orders are cleared first, so an order skipped below, or a failed spectrum, leaves
        // zeros and not the values of the previous block.
        for (int32_t k = 1; k <= LamdaLastOrder; ++k) {
            w.SynthAmps.SetValue(k, 0);
            w.SynthPhases.SetValue(k, 0);
            w.Un[k] = TComplexData();
        }
        // The same number of periods goes into the analysis here and the synthesis in step 5;
        // change both together.
        const bool spectrum = CalcHarmonicSpectrum(LamdaFirstOrder, LamdaLastOrder, LamdaStep, &w.Phases,
                                                   &w.Amps, AUIData->UData.get(), 1, periods, f);
        w.SynthAmps.NrOfValids = w.SynthPhases.NrOfValids = LamdaLastOrder;
        w.SynthAmps.DeltaX = w.SynthPhases.DeltaX = spectrum ? w.Amps.DeltaX : 0;

        // 4. Each order back through the network, without a test current.
        const long double refTgD = cs.RefTgDelta[sw];
        // The loss factor becomes a resistance parallel to the capacitor, R = 1 / (ω · C · tan δ),
        // with ω = 100π, that is 50 Hz. For C = 1e-10 and tan δ = 1e-4 it is about 3.2e11. A zero
        // loss factor gives conductance 0, a purely capacitive branch.
        const long double rParCn = (IsZeroL(refTgD) || IsZeroL(cn)) ? 0 : 1 / (100 * PiL * cn * refTgD);
        const long double g = IsZeroL(rParCn) ? 0 : 1 / rParCn;
        // The cable is treated as a T network: half its resistance on each side, with the whole
        // capacitance at the midpoint unMid.
        const long double nHalf = (long double)n.TotalRes / 2;
        const long double refGain = IsZeroL(cs.RefGain) ? 1 : cs.RefGain;
        for (int32_t k = LamdaFirstOrder; spectrum && k <= LamdaLastOrder; k += LamdaStep) {
            const long double wk = k * omega;
            // Both values are factors of the admittance inverted for zn, so such an order is left
            // at zero.
            if (IsZeroL(cn) || IsZeroL(wk))
                continue;
            const long double dwk = k * dOmega;
            // The measured voltage divided by the shunt impedance gives the reference current. The
            // network is linear, so the division by Sqrt2L and the gain carries through to Un[k].
            const TComplexData iRef = VarExtComplexFromPolar(w.Amps.GetValue(k), w.Phases.GetValue(k)) /
                                      VarExtComplexCreate(ref.ActShunt, ref.ActLs * dwk) / (Sqrt2L * refGain);
            const TComplexData zn = 1 / VarExtComplexCreate(g, wk * cn);
            const TComplexData uRsv = ref.ShuntOnSensor ? iRef * (long double)ref.Rsv : TComplexData();
            TComplexData unLow =
                iRef * VarExtComplexCreate((long double)ref.ActShuntInCircuit + ref.ActRs, ref.ActLs * dwk);
            if (ref.ShuntOnSensor)
                unLow = unLow + uRsv;
            const TComplexData uxLow = test.ShuntOnSensor ? uRsv : TComplexData();
            // Cnx couples the low ends of the two branches. As no test current is assumed, the
            // test side sits at uRsv or at zero, and the difference drives the extra current that
            // also flows through the cable.
            const TComplexData iCnx = (unLow - uxLow) * VarExtComplexImag(wk * in.Cnx);
            const TComplexData unMid = unLow + (iRef + iCnx) * nHalf;
            const TComplexData inHigh = iRef + iCnx + VarExtComplexImag(wk * n.TotalCap) * unMid;
            const TComplexData u = unMid + inHigh * (zn + nHalf);
            // Un[k] keeps the unweighted phasor; the weight enters only the synthesis amplitude.
            // Order 5 takes Weights[2].
            w.Un[k] = u;
            w.SynthAmps.SetValue(k, double(VarExtComplexAbs(u) * w.Weights[(k - 1) / 2]));
            w.SynthPhases.SetValue(k, double(VarExtComplexAngle(u)));
        }

        // 5. The waveform and its peak.
        if (spectrum)
            SynthesizeHarmonics(LamdaFirstOrder, LamdaLastOrder, LamdaStep, &un, &w.SynthPhases, &w.SynthAmps,
                                un.NrOfValids, periods, f);
        R.Values.UPeakSqrt2 = double(un.Max);

        // 6. The test-side signals stay empty.
        R.TimeSignal_Ix->NrOfValids = 0;
        R.TimeSignal_Ux->NrOfValids = 0;
        R.TimeSignal_Ucx->NrOfValids = 0;
    } catch (...) {
        // The waveform is only for the oscilloscope: a failure ends it quietly.
    }
    return false;
}

void TKQGlobal::AddLamdaValues()
{
    if (!KQResults || ExtractedData.size() < 7)
        return;
    TKQResultsExt& R = *KQResults;
    int32_t ch0Max = 0;
    // Channel 0 is locked only for this read and released before channel 4 is locked, so no two
    // channel locks are held together here.
    if (ExtractedData[0]) {
        std::lock_guard<TChannelData> g(*ExtractedData[0]);
        ch0Max = ExtractedData[0]->Max;
    }
    // Channel 4: the reconstructed source voltage.
    if (R.TimeSignal_Un && ExtractedData[4]) {
        const TDoubleData& s = *R.TimeSignal_Un;
        TChannelData& ch = *ExtractedData[4];
        std::lock_guard<TChannelData> g(ch);
        const int32_t n = std::min(s.NrOfValids, s.NrOfValues);
        if (ch.NrOfValues < n)
            ch.SetNrOfValues(n);
        ch.DeltaX = s.DeltaX;
        // The inverted start values make the first sample set both limits.
        ch.Min = 2147483647;
        ch.Max = -2147483647;
        ch.ResetTriggerParams();
        const long double peak = s.Max;
        long double a = 1;
        // Scales the peak up to the maximum of channel 0 but never reduces it: ch0Max 6000000 and
        // peak 12000 give 500, while ch0Max 5000 gives 1.
        if (peak > 0)
            a = std::max<long double>((long double)ch0Max / peak, 1);
        for (int32_t i = 1; i <= n; ++i) {
            const int32_t v = RoundToCounts(a * (long double)s.Values[size_t(i - 1)]);
            ch.Min = std::min(ch.Min, v);
            ch.Max = std::max(ch.Max, v);
            ch.Values[size_t(i - 1)] = v;
            // Positions count from 1 because CheckTrigger reads a TrgPos of 0 as not yet
            // triggered.
            if (CheckTrigger(4, v, LamdaTriggerHysteresis))
                ch.TrgPos = i;
        }
        ch.NrOfValids = n;
    }
    // Channels 5 and 6: the test current and the test voltage, when present.
    const double fs = MeasDevice ? double(MeasDevice->ADCFullScale()) : 8388608.0;
    auto copy = [&](const std::unique_ptr<TDoubleData>& sig, TChannelData* ch, long double minScale) {
        if (!sig || !ch || !(sig->Max > 0))
            return;
        bool any = false;
        const int32_t n = std::min(sig->NrOfValids, sig->NrOfValues);
        for (int32_t i = 0; i < n && !any; ++i)
            any = sig->Values[size_t(i)] != 0;
        if (!any)
            return;
        std::lock_guard<TChannelData> g(*ch);
        if (ch->NrOfValues < n)
            ch->SetNrOfValues(n);
        // The peak is brought to three quarters of full scale, but the factor does not fall below
        // minScale. With fs 8388608 and a peak of 2 it is 3145728.
        const long double a = std::max<long double>(0.75L * fs / sig->Max, minScale);
        ch->DeltaX = sig->DeltaX;
        ch->Min = 2147483647;
        ch->Max = -2147483647;
        for (int32_t i = 1; i <= n; ++i) {
            const int32_t v = RoundToCounts(a * (long double)sig->Values[size_t(i - 1)]);
            ch->Min = std::min(ch->Min, v);
            ch->Max = std::max(ch->Max, v);
            ch->Values[size_t(i - 1)] = v;
        }
        ch->NrOfValids = n;
    };
    copy(R.TimeSignal_Ix, ExtractedData[5].get(), 1);
    copy(R.TimeSignal_Ux, ExtractedData[6].get(), 10);
}

// Finds the first rising crossing of the trigger level from flags kept in the channel between
// samples; the caller stores the position. With level 0 and hysteresis 10, the sample -25 sets
// TrgLow and a following 15 returns true.
bool TKQGlobal::CheckTrigger(int32_t Index, int32_t Value, int32_t Hysteresis)
{
    if (Index < 0 || size_t(Index) >= ExtractedData.size() || !ExtractedData[size_t(Index)])
        return false;
    TChannelData& ch = *ExtractedData[size_t(Index)];
    if (ch.TrgPos != 0)
        return false;
    // In 64 bits, level plus or minus twice the hysteresis cannot overflow.
    const int64_t l = ch.TrgLevel;
    const int64_t h = Hysteresis;
    const int64_t v = Value;
    if (v < l - 2 * h)
        ch.TrgHgh = false;
    if (v > l + 2 * h)
        ch.TrgLow = false;
    // The edge must be taken before the two latches below: the sample that first sets TrgHgh would
    // otherwise cancel its own edge.
    ch.TrgRiseEdge = ch.TrgLow && !ch.TrgHgh;
    ch.TrgLow = ch.TrgLow || v < l - h;
    ch.TrgHgh = ch.TrgHgh || v > l + h;
    return ch.TrgLow && ch.TrgHgh && ch.TrgRiseEdge && v > l;
}
