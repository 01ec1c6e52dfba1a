// Current-input range models and automatic range selection of TKQGlobal:
// the two inputs Ref and Test, the range step of every block (DoAutoRange),
// sending and re-reading the device's ranges, the settle delay, the overflow
// supervision and the state queries that read the ranges.
//
// Threads: DoAutoRange runs in the capture thread inside the working result
// set's lock (in the main thread under simulation); SetHWRanges also runs on
// the main thread. Ref and Test are used under RangeLock(), which is taken
// after a result set's lock and under which no other lock of this object is
// taken: the device is told outside it. The device's range and gain commands
// never wait for its link (a query under way).
#include "engine/KQ63xxGlobals.h"

#include "core/Format.h"
#include "core/WinTools.h"
#include "engine/KQResults.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <QScopeGuard>

#include <cmath>

namespace {

// These two name, for the calling thread, the object and the settings record that ReadSettings
// answers from without taking a lock. They are per thread, so a block's snapshot on one thread
// does not change what another thread reads. The owner is kept beside the record so that a second
// TKQGlobal used on the same thread still reads its own settings.
thread_local const void* tSnapshotOwner = nullptr;
thread_local const TKQSettings* tSnapshot = nullptr;

// Lies below any real reading, so the first std::max against it during the settle phase takes the
// reading itself.
constexpr double NoPeak = -1.7e308;

// The test current of a block (RMS): across the active shunt; in current
// regulation the set point; with interference on the test input in voltage
// regulation the input's noise current added.
double BlockTestCurrent(const RKQgDResults& V, const TCurrentSensor& T, TRegulationMode Mode, double RefCurrent,
                        bool InterferenceTest, TConnection Conn)
{
    if (Mode == rmCurrent)
        return RefCurrent;
    // Voltage over shunt gives the current: 0.05 V across 10 ohms is 5 mA. The second index of
    // NoiseCurr is the input, 1 for test here and 0 for reference in DoAutoRange.
    const double i = V.UTestSensorEff1st / T.ActShunt();
    return InterferenceTest ? i + V.NoiseCurr[Conn][1] : i;
}

// The test input by itself has no signal: its peak below the active range's
// lower level and the test current below the no-signal level (twice that on
// the least sensitive range or through the external current transformer).
bool TestInputBelowNoSignal(double Peak, double ITest, double FS, const TCurrentSensor& T, const TKQSettings& S)
{
    const bool wide = S.CT_XEnable || T.IsLowestSensitivity();
    // Both conditions must hold. With FS 30000 and a lower level of 0.1 the peak must be under
    // 3000, and the current must also be under the no-signal level, or under twice that level when
    // wide is set.
    return Peak < FS * T.ActLowRangeLevel() && ITest < (wide ? 2 : 1) * S.NoSignalCxLevel;
}

}  // namespace

// Only the address of S is kept, so S must outlive the scope. The previous pair is saved because
// scopes nest: the block evaluation opens one and DoAutoRange opens another inside it.
TKQGlobal::TSettingsSnapshotScope::TSettingsSnapshotScope(const TKQGlobal& G, const TKQSettings& S)
    : FPrevOwner(tSnapshotOwner), FPrev(tSnapshot)
{
    tSnapshotOwner = &G;
    tSnapshot = &S;
}

TKQGlobal::TSettingsSnapshotScope::~TSettingsSnapshotScope()
{
    tSnapshotOwner = FPrevOwner;
    tSnapshot = FPrev;
}

TKQSettings TKQGlobal::ReadSettings() const
{
    // Within a scope the thread keeps seeing the record the scope was opened with; a change made
    // through WriteSettings in the meantime shows only once the scope has ended. It also avoids
    // taking the settings lock under a result set's lock, which would reverse the lock order.
    if (tSnapshotOwner == this && tSnapshot)
        return *tSnapshot;
    std::lock_guard<std::recursive_mutex> g(const_cast<TKQSettingsFile&>(SettingsFile).Lock());
    return Settings;
}

// Change works on the live record with the settings file's lock held, so reading and altering a
// field is one step for everyone who uses that lock. The lock is recursive, so Change may take it
// again on the same thread.
void TKQGlobal::WriteSettings(const std::function<void(TKQSettings&)>& Change)
{
    std::lock_guard<std::recursive_mutex> g(SettingsFile.Lock());
    Change(Settings);
}

QString TKQGlobal::DbgAutoRangeStr() const
{
    std::lock_guard<std::mutex> g(FDbgLock);
    return FDbgAutoRangeStr;
}

QString TKQGlobal::DbgAutoVoltageStr() const
{
    std::lock_guard<std::mutex> g(FDbgLock);
    return FDbgAutoVoltageStr;
}

// ---------------------------------------------------------------------------
// Range models

void TKQGlobal::DefaultRangeModels(bool Tables)
{
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    // Without Tables only a missing model causes a build, and then both are replaced, not just the
    // missing one. A rebuild destroys the old objects together with their selected range, so no
    // pointer to a model may be kept beyond the range lock.
    if (Ref && Test && !Tables)
        return;
    const bool groupA = IsRangeGroupA(KQModel);
    Ref = std::make_unique<TCurrentSensor>(QStringLiteral("Ref"), 3, 4);
    Test = std::make_unique<TCurrentSensor>(QStringLiteral("Tst"), groupA ? 5 : 4, 4);
    FillDefaultRanges(*Ref, *Test, groupA);
    if (T63xxDeviceAbstract* dev = MeasDevice) {
        for (TCurrentSensor* s : {Ref.get(), Test.get()}) {
            s->ADCFullScale = double(dev->ADCFullScale());
            s->ADCMaxVolt = dev->ADCMaxVolt();
        }
    }
}

void TKQGlobal::LoadSensorSections(const TIniFile& Ini)
{
    // A LoadSensors hook replaces the default loading completely, including its lock and its
    // handling of ERangeError.
    if (RangeModels.LoadSensors) {
        RangeModels.LoadSensors(Ini);
        return;
    }
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    // A section the models refuse leaves them as they were.
    try {
        if (Ref)
            Ref->LoadSettings(Ini, QStringLiteral("RefSensor"));
        if (Test)
            Test->LoadSettings(Ini, QStringLiteral("TestSensor"));
    } catch (const ERangeError&) {
    }
}

void TKQGlobal::StoreSensorSections(TIniFile& Ini)
{
    if (RangeModels.StoreSensors) {
        RangeModels.StoreSensors(Ini);
        return;
    }
    StoreSensorsAsKept(Ini);
}

void TKQGlobal::StoreSensorsAsKept(TIniFile& Ini)
{
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    // For the duration of the store the models carry the kept factors and the kept lists carry the
    // live ones; the guard swaps them back even if a store raises. The range lock must stay held
    // from the first swap to the last, or an evaluation could calculate with the kept factors.
    // SwapKeptFactors takes the lock again, which works because it is recursive.
    SwapKeptFactors();
    const auto back = qScopeGuard([this] { SwapKeptFactors(); });
    if (Ref)
        Ref->StoreSettings(Ini, QStringLiteral("RefSensor"));
    if (Test)
        Test->StoreSettings(Ini, QStringLiteral("TestSensor"));
}

void TKQGlobal::SetKeptFactors(TKeptFactors Value)
{
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    FKeptFactors = std::move(Value);
}

void TKQGlobal::SwapKeptFactors()
{
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    auto swap = [](TKeptFactors::TList& Kept, auto& Elements) {
        // Only the common length is swapped: three kept entries against five shunts exchange the
        // first three and leave the other two live. With empty lists nothing is swapped, and a
        // store writes the live factors. A second call undoes the first only while neither list
        // has changed its size.
        for (size_t k = 0; k < std::min(Kept.size(), Elements.size()); ++k) {
            std::swap(Kept[k].GainFact, Elements[k]->GainFact);
            std::swap(Kept[k].Phase, Elements[k]->Phase);
            std::swap(Kept[k].PhaseExt, Elements[k]->PhaseExt);
        }
    };
    TCurrentSensor* sensors[2] = {Ref.get(), Test.get()};
    for (size_t i = 0; i < 2; ++i) {
        if (!sensors[i])
            continue;
        swap(FKeptFactors.Shunts[i], sensors[i]->Shunts);
        swap(FKeptFactors.Gains[i], sensors[i]->Gains);
    }
}

double TKQGlobal::StoredCalFrequency() const
{
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    // CalFrequency() is evaluated even when a kept frequency exists, and under the range lock, so
    // it must not take another lock of this object.
    return FKeptFactors.CalFrequency.value_or(CalFrequency());
}

void TKQGlobal::LoadRangeModels(const QString& FileName)
{
    const TIniFile ini(FileName);
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    // Unlike LoadSensorSections, an ERangeError is not caught here and reaches the caller.
    if (Ref)
        Ref->LoadSettings(ini, QStringLiteral("RefSensor"));
    if (Test)
        Test->LoadSettings(ini, QStringLiteral("TestSensor"));
}

bool TKQGlobal::StoreRangeModels(const QString& FileName)
{
    TIniFile ini(FileName);
    // The range lock is released when this call returns, so writing the file does not hold up the
    // evaluation.
    StoreSensorsAsKept(ini);
    return ini.UpdateFile();
}

namespace {

void FillRange(const TCurrentSensor& s, TCurrentInputRange& r)
{
    r.ActGain = s.ActGain();
    r.ActGainCorr = s.ActGainCorr();
    r.ActShunt = s.ActShunt();
    r.ActShuntCorr = s.ActShuntCorr();
    r.ActShuntGain = s.ActShuntGain();
    r.ActShuntInCircuit = s.ActShuntInCircuit();
    r.ActRs = s.ActRs();
    r.ActLs = s.ActLs();
    r.ShuntOnSensor = s.ShuntOnSensor();
    r.GainCorr = s.GainCorr();
    r.CalCorrGain = s.CalCorrGain();
    r.GainPhaseShift = s.GainPhaseShift();
    r.ShuntPhaseShift = s.ShuntPhaseShift();
    r.Rsv = s.Rsv;
}

}  // namespace

// Takes only the gain stage from the device and leaves the selected shunt alone, whereas
// SyncRangeModels follows both. The two records are filled under one hold of the lock, so they
// describe the same moment and can be used after it is released. Without both models they stay
// untouched.
void TKQGlobal::SelectGainStages(TCurrentInputRange& ARef, TCurrentInputRange& ATest)
{
    T63xxDeviceAbstract* dev = MeasDevice;
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    if (!Ref || !Test)
        return;
    if (dev) {
        // The gain code is the index of the gain stage; a code beyond the
        // table leaves the stage as it is.
        if (int(dev->GainREF()) <= Ref->LastGain())
            Ref->SetGainIdx(int(dev->GainREF()));
        if (int(dev->GainTEST()) <= Test->LastGain())
            Test->SetGainIdx(int(dev->GainTEST()));
    }
    FillRange(*Ref, ARef);
    FillRange(*Test, ATest);
}

bool TKQGlobal::SyncRangeModels()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return false;
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    if (!Ref || !Test)
        return false;
    // Each result gets its own variable because a direct || would skip the test input whenever the
    // reference call returned true.
    const bool ref = Ref->SetWithHWRanges(dev->RangeREF(), dev->GainREF());
    const bool test = Test->SetWithHWRanges(dev->RangeTEST(), dev->GainTEST());
    return ref || test;
}

// ---------------------------------------------------------------------------
// Settings used here

void TKQGlobal::SetEnableAutoRange(bool Value)
{
    // The exchange tests and sets in one step, so setting the present value again sends no
    // notification, and of two threads setting the same new value only one does.
    if (FEnableAutoRange.exchange(Value) == Value)
        return;
    AutoRangeSave.store(Value);
    SettingsChanged(false, lpAutoRangeChanged);
}

void TKQGlobal::ResetAutoRange(uint32_t Times)
{
    const int32_t delay = ReadSettings().AutoRangeDelay;
    // The start tick is put Times - 1 delays into the future, because DoAutoRange already waits
    // one delay after it. With a delay of 2000 ms, Times 1 settles for 2000 ms. Times 3 starts at
    // now + 4000 and settles for 6000 ms, the elapsed time reading negative at first. Times 0
    // wraps to now - 2000, which counts as already settled.
    AutoRangeTicks.store(TickCount() + uint32_t(int64_t(Times) - 1) * uint32_t(delay));
}

// ---------------------------------------------------------------------------
// Sending and re-reading the ranges

bool TKQGlobal::SetHWRanges(int ARefShuntIdx, int ARefGainIdx, int ATestShuntIdx, int ATestGainIdx, bool ForceIt)
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return false;
    int32_t refRange = 0, testRange = 0;
    TFWGains refCode = gnGain1, testCode = gnGain1;
    {
        std::lock_guard<std::recursive_mutex> r(FRangeLock);
        if (!Ref || !Test)
            return false;
        ARefShuntIdx = qBound(0, ARefShuntIdx, Ref->LastShunt());
        ATestShuntIdx = qBound(0, ATestShuntIdx, Test->LastShunt());
        // The index of a shunt in the model is not the device's range number: each shunt entry
        // carries its own number and shunt gain code. Two different model shunts may therefore map
        // to the same codes, and then nothing needs sending.
        refRange = Ref->Shunts[size_t(ARefShuntIdx)]->ShuntIdx;
        refCode = Ref->Shunts[size_t(ARefShuntIdx)]->ShuntGainIdx();
        testRange = Test->Shunts[size_t(ATestShuntIdx)]->ShuntIdx;
        testCode = Test->Shunts[size_t(ATestShuntIdx)]->ShuntGainIdx();
    }
    const TFWGains refGain = TFWGains(qBound(0, ARefGainIdx, int(gnGain10)));
    const TFWGains testGain = TFWGains(qBound(0, ATestGainIdx, int(gnGain10)));
    bool sent = false;
    // Each of the four groups is sent only when its codes differ or ForceIt is set. The settle
    // delay is restarted before the command, so the wait already runs when the device begins to
    // switch. The result says whether something was sent, not whether a model moved.
    if (ForceIt || refRange != dev->RangeREF() || refCode != dev->ShuntGainREF()) {
        ResetAutoRange(1);
        dev->SetShuntGainREF(refCode);
        dev->SetRangeREF(refRange);
        sent = true;
    }
    if (ForceIt || refGain != dev->GainREF()) {
        ResetAutoRange(1);
        dev->SetGainREF(refGain);
        sent = true;
    }
    if (ForceIt || testRange != dev->RangeTEST() || testCode != dev->ShuntGainTEST()) {
        ResetAutoRange(1);
        dev->SetShuntGainTEST(testCode);
        dev->SetRangeTEST(testRange);
        sent = true;
    }
    if (ForceIt || testGain != dev->GainTEST()) {
        ResetAutoRange(1);
        dev->SetGainTEST(testGain);
        sent = true;
    }
    return sent;
}

void TKQGlobal::UpdateHWRanges()
{
    TMessage m;
    m.Msg = wm_DeviceSettingsChanged;
    m.WParam = 0;
    m.LParam = lpRangeChanged;
    // Under a block's locks the follow-up (which takes the settings lock)
    // runs once they are released.
    if (IsEvaluatingThread())
        DeferDeviceSettingsChanged(m);
    else
        WMDeviceSettingsChanged(m);
}

bool TKQGlobal::DataValid()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return true;
    // Outside measuring and under simulation the overflow is not looked at; only ranging makes the
    // data invalid.
    if (dev->OpMode() != opMeasure || Simulation)
        return !dev->IsRanging();
    const bool overflow = IsOverflow();
    if (overflow) {
        // This query keeps state. A start tick of 0 means no overflow is running, and the first
        // overflowing call sets it. Once the overflow has lasted more than 5000 ms, every further
        // call has the device's ranges handled again until a call without overflow clears the
        // tick.
        if (AutoRangeState.OverflowStartTicks == 0)
            AutoRangeState.OverflowStartTicks = TickCount();
        else if (TicksSince(AutoRangeState.OverflowStartTicks) > 5000)
            UpdateHWRanges();
    } else {
        AutoRangeState.OverflowStartTicks = 0;
    }
    return !overflow && !dev->IsRanging();
}

void TKQGlobal::DoOverflowReaction()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return;
    const bool ovlRef = dev->HW_OVL_REF();
    const bool ovlTest = dev->HW_OVL_TEST();
    if (!ovlRef && !ovlTest)
        return;
    int rs = 0, rg = 0, ts = 0, tg = 0;
    {
        std::lock_guard<std::recursive_mutex> r(FRangeLock);
        if (!Ref || !Test)
            return;
        if (ovlRef) {
            DebugOutFmt(QStringLiteral("Overflow Ref %d %d %d"),
                        {int32_t(TicksSince(AutoRangeTicks.load())), Ref->ShuntIdx(), Ref->GainIdx()}, DebugAutoRange.load());
            Ref->SetToLowestSensitivity();
        }
        if (ovlTest) {
            DebugOutFmt(QStringLiteral("Overflow Test %d %d %d"),
                        {int32_t(TicksSince(AutoRangeTicks.load())), Test->ShuntIdx(), Test->GainIdx()}, DebugAutoRange.load());
            Test->SetToLowestSensitivity();
        }
        // The indexes are copied out so that SetHWRanges can talk to the device after the range
        // lock is released. An input without overflow is sent with the range it already has.
        rs = Ref->ShuntIdx();
        rg = Ref->GainIdx();
        ts = Test->ShuntIdx();
        tg = Test->GainIdx();
    }
    ResetAutoRange(1);
    // Forced, because the model may already have been on its lowest sensitivity; the codes would
    // then match the device's and nothing would be sent.
    SetHWRanges(rs, rg, ts, tg, true);
}

// ---------------------------------------------------------------------------
// State queries that read the ranges

bool TKQGlobal::IsOverflowRef()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev || !KQResults)
        return false;
    if (dev->HW_OVL_REF())
        return true;
    const double fs = double(dev->ADCFullScale());
    double max = 0;
    {
        std::lock_guard<TKQResultsExt> l(*KQResults);
        max = KQResults->Values.RefADCMax;
    }
    // A reading within one count of full scale is clipped on any range. On the least sensitive
    // range the upper level already counts, since no lower range is left to switch to: with full
    // scale 10000 and a level of 0.9, 9500 is an overflow there but only a reason to change range
    // elsewhere.
    if (max >= fs - 1)
        return true;
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    return Ref && Ref->IsLowestSensitivity() && max > fs * Ref->AutoRangeLevelHigh;
}

bool TKQGlobal::IsOverflowTest()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev || !KQResults)
        return false;
    if (dev->HW_OVL_TEST())
        return true;
    const double fs = double(dev->ADCFullScale());
    double max = 0;
    {
        std::lock_guard<TKQResultsExt> l(*KQResults);
        max = KQResults->Values.TestADCMax;
    }
    if (max >= fs - 1)
        return true;
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    return Test && Test->IsLowestSensitivity() && max > fs * Test->AutoRangeLevelHigh;
}

bool TKQGlobal::IsOverRangeRef()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev || !KQResults)
        return false;
    double max = 0;
    {
        std::lock_guard<TKQResultsExt> l(*KQResults);
        max = KQResults->Values.RefADCMax;
    }
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    // Compares with the upper level on whatever range is active and ignores the hardware flag, so
    // it can be true while IsOverflowRef is still false.
    return Ref && max > double(dev->ADCFullScale()) * Ref->AutoRangeLevelHigh;
}

bool TKQGlobal::IsOverRangeTest()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev || !KQResults)
        return false;
    double max = 0;
    {
        std::lock_guard<TKQResultsExt> l(*KQResults);
        max = KQResults->Values.TestADCMax;
    }
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    return Test && max > double(dev->ADCFullScale()) * Test->AutoRangeLevelHigh;
}

// ---------------------------------------------------------------------------
// Noise-detection queries on the working result set

TConnection TKQGlobal::ActConnection() const
{
    // The clamp keeps the value usable as an array index, as in NoiseCurr[conn].
    return TConnection(qBound(0, ReadSettings().actConnection, KQConnectionCount - 1));
}

bool TKQGlobal::HasFrequency()
{
    if (!KQResults)
        return false;
    const double f0 = ACSourceFrequency();
    std::lock_guard<TKQResultsExt> l(*KQResults);
    // The window is 30 % either side and excludes its edges: at 50 Hz a result between 35 and 65
    // Hz passes. With a source frequency of 0 the answer is false.
    return std::fabs(KQResults->Values.Frequency - f0) < 0.3 * f0;
}

bool TKQGlobal::HasInterference()
{
    if (!KQResults)
        return false;
    // The connection is read before the result set is locked because, outside a snapshot,
    // ReadSettings takes the settings lock, which comes first in the lock order.
    const TConnection c = ActConnection();
    std::lock_guard<TKQResultsExt> l(*KQResults);
    return KQResults->HasInterference(c, 0) || KQResults->HasInterference(c, 1);
}

bool TKQGlobal::HasInterferenceTest()
{
    if (!KQResults)
        return false;
    const TConnection c = ActConnection();
    std::lock_guard<TKQResultsExt> l(*KQResults);
    return KQResults->HasInterference(c, 1);
}

bool TKQGlobal::HasInterferenceRef()
{
    return InterferenceRefUEff() > 10;
}

// ResetAverages and ResetDetection: KQ63xxGlobalsNoise.cpp.

// ---------------------------------------------------------------------------
// The range step of one block

bool TKQGlobal::DoAutoRange()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev || !KQResults)
        return false;
    // The settings are copied before the result set is locked, and the snapshot makes every query
    // called below, such as HasInterference, use this same copy.
    const TKQSettings S = ReadSettings();
    TSettingsSnapshotScope snapshot(*this, S);
    TAutoRangeState& st = AutoRangeState;
    std::lock_guard<TKQResultsExt> results(*KQResults);
    const RKQgDResults& V = KQResults->Values;
    const double FS = double(dev->ADCFullScale());
    const int32_t delay = S.AutoRangeDelay;
    const TConnection conn = TConnection(qBound(0, S.actConnection, KQConnectionCount - 1));

    // 1.
    if (AutoRangeTicks.load() == 0)
        AutoRangeTicks.store(TickCount());
    // 2. Gate.
    if (!EnableAutoRange() || (dev->OpMode() != opMeasure && !Simulation) || IsCalibrating() || !V.Valid) {
        st.RefADCPeak = st.TestADCPeak = NoPeak;
        // The ranges stay as they are (switched off, set by hand, a
        // calibration, another mode of the device), but the test input's
        // no-signal flag still follows the valid block on its present range:
        // it starts true and is what the accuracy asks first.
        if (V.Valid) {
            // Mode, set current and interference are asked before the range lock, under which no
            // other lock of this object may be taken.
            const TRegulationMode mode = RegulationMode();
            const double refCurrent = RefACCurrent();
            const bool interference = HasInterferenceTest();
            std::lock_guard<std::recursive_mutex> ranges(FRangeLock);
            if (Test) {
                const double iTest = BlockTestCurrent(V, *Test, mode, refCurrent, interference, conn);
                NoSignalCx.store(
                    TestInputBelowNoSignal((V.TestADCMax - V.TestADCMin) / 2, iTest, FS, *Test, S));
            }
        }
        return false;
    }
    // 3. Settle phase.
    const int32_t since = int32_t(TicksSince(AutoRangeTicks.load()));
    // Step 17 sets the count to -1 after a range change, so at least one block is discarded even
    // when the delay is zero or has already passed. The true returned below reports ranging to the
    // caller.
    if (dev->IsRanging() || st.SettleCount < 0 || since < delay) {
        // With interference the averages and the settle count are left alone and only the highest
        // readings are kept. With a delay of 2000 ms and a count of -1 this goes on until 3000 ms;
        // the next block then resets the averages and raises the count to 0.
        if (HasInterference() && since < delay + 1000) {
            st.RefADCPeak = std::max(st.RefADCPeak, V.RefADCMax);
            st.TestADCPeak = std::max(st.TestADCPeak, V.TestADCMax);
            return false;
        }
        st.RefADCPeak = st.TestADCPeak = NoPeak;
        ResetAverages(false);
        ++st.SettleCount;
        return true;
    }
    // Everything that takes another lock is asked before the range lock.
    const bool ovlRef = IsOverflowRef();
    const bool ovlTest = IsOverflowTest();
    const bool overflow = ovlRef || ovlTest;
    const bool inRange20 = ACVoltInRange(0.2, false);
    const bool cbConnected = IsCBConnected();
    const bool hasFrequency = HasFrequency();
    const bool interferenceTest = HasInterferenceTest();
    const double actRef = ActRefValue();
    const TRegulationMode regMode = RegulationMode();
    const TCapSwitch cap = NominalCapSwitch();
    const bool hvOn = IsHVOn();
    const double cn = CalcSettings().RefComponent[CalcSettings().CapSwitch];
    const bool external = S.ExternalACSource;
    const uint32_t dacAmplitude = dev->DACAmplitude();
    const bool noiseCal = false;  // the noise calibration never runs

    std::unique_lock<std::recursive_mutex> ranges(FRangeLock);
    if (!Ref || !Test)
        return false;
    TCurrentSensor& R = *Ref;
    TCurrentSensor& T = *Test;
    R.DebugAutoRange = T.DebugAutoRange = DebugAutoRange.load();
    // The starting indexes are what step 17 compares with to see whether a model really moved.
    const int rs0 = R.ShuntIdx(), rg0 = R.GainIdx(), ts0 = T.ShuntIdx(), tg0 = T.GainIdx();
    // 4. Peaks.
    if (overflow) {
        // The plain maximum is kept on overflow so that the comparisons with FS - 1 below can
        // recognise clipping.
        st.RefADCPeak = V.RefADCMax;
        st.TestADCPeak = V.TestADCMax;
    } else {
        // Half the span removes an offset of the input: a maximum of 5200 and a minimum of -4800
        // give a peak of 5000.
        st.RefADCPeak = (V.RefADCMax - V.RefADCMin) / 2;
        st.TestADCPeak = (V.TestADCMax - V.TestADCMin) / 2;
    }
    bool changed = false;
    // 5.
    double F = 1;
    if (dev->DACFrequency() > 0)
        F = std::max(1.0, double(V.MainsFrequency) / dev->DACFrequency());
    // 6. Reference no-signal flag.
    bool noSignalCn = NoSignalCn.load();
    // The flag starts from the previous block's value, and a branch that reaches no decision keeps
    // it. The external capacitor is judged by current and frequency scatter, an external source
    // can only clear the flag, the booster goes by high voltage and amplitude, and otherwise the
    // measured frequency decides.
    if (cap == capExtern) {
        TRunningAverage* avg = KQResults->AvgFreq.get();
        if (avg) {
            avg->ClearRange = 1e6;
            avg->SetMinStdDev(1e6);
            if (avg->NrOfAverage() != 10)
                avg->SetNrOfData(10);
        }
        if (Simulation)
            noSignalCn = !(RefACVoltage() > 0 || dev->DACVoltageEff() > 0);
        // Five or more readings with a deviation under 5 count as steady, and the current alone
        // decides. From six scattered readings on, a deviation over 100 also means no signal, and
        // the average is cleared to start afresh. Exactly five scattered readings without overflow
        // change nothing.
        if (avg && avg->Count() >= 5 && avg->StdDev < 5) {
            if (!Simulation)
                noSignalCn = V.IRefEff < S.NoSignalCnLevel;
        } else if (overflow) {
            noSignalCn = true;
        } else if (avg && avg->Count() >= 6) {
            if (!Simulation)
                noSignalCn = V.IRefEff < S.NoSignalCnLevel || avg->StdDev > 100;
            avg->Clear(V.Frequency, 0, false);
        }
    } else if (external) {
        if (st.RefADCPeak >= FS - 1)
            noSignalCn = false;
    } else if (cbConnected) {
        noSignalCn = !(hvOn && dacAmplitude >= 5);
    } else {
        noSignalCn = !hasFrequency;
    }
    // 7. Reference current (RMS). A result set without a capacitance gives
    // the current across the shunt.
    double IRef = std::fabs(V.URefSensorEff1st) / R.ActShunt();
    if (regMode == rmCurrent && !noSignalCn) {
        // The set current is scaled by the ratio of the capacitances: 100 pF against 1 nF at 10 mA
        // gives 1 mA. A zero or non-finite capacitance leaves the shunt current calculated above.
        const double ratio = cn / double(KQResults->Cn);
        if (std::isfinite(ratio) && KQResults->Cn != 0)
            IRef = ratio * RefACCurrent();
    }
    // 8.
    st.LowCountLimit = interferenceTest ? 16 : 2;
    bool noSignalCx = false;
    // 9. Reference input.
    if (noSignalCn || (cbConnected && !hvOn)) {
        // Without a reference signal the input is parked on the highest passive shunt at the first
        // gain, but only for the external capacitor or the booster; otherwise the range stays
        // where it is.
        if (cap == capExtern || cbConnected) {
            const int hp = R.HighestPassiveShuntIdx();
            if (R.ShuntIdx() != hp || R.GainIdx() != 0) {
                R.SetShuntIdx(hp);
                R.SetGainIdx(0);
                changed = true;
            }
        }
        st.RefLowCount = 0;
    } else {
        if (external || inRange20 || cbConnected) {
            // A peak under FS - 1 is a true measure, and the range can be calculated from it. A
            // clipped one says nothing about the real size, so the step just goes one shunt down.
            if (st.RefADCPeak > FS * R.AutoRangeLevelHigh) {
                st.RefLowCount = 0;
                if (!changed)
                    changed = st.RefADCPeak < FS - 1 ? R.ADCFindRange(st.RefADCPeak, IRef) : R.DoLowerShunt();
            } else if (st.RefADCPeak < FS * R.ActLowRangeLevel()) {
                // The count must exceed the limit, so the third low block in a row may raise the
                // sensitivity, or the seventeenth under interference. A block that is not low
                // starts the count again, which keeps single dips from switching the range.
                ++st.RefLowCount;
                if (!external && dacAmplitude < 100)
                    noSignalCx = true;
                if (!R.IsHighestSensitivity() && st.RefLowCount > st.LowCountLimit)
                    changed = R.ADCFindRange(st.RefADCPeak, IRef);
            } else {
                st.RefLowCount = 0;
            }
        } else if (regMode == rmVoltage && actRef > 0) {
            // The voltage is not yet near its set point, so the current to expect there is used
            // instead of the measured one: C times U times 2 pi f plus the noise current, times F.
            // 100 pF at 10 kV and 50 Hz gives about 0.31 mA before noise and F. F is 5 for 50 Hz
            // mains with a 10 Hz source and never falls below 1.
            IRef = (cn * actRef * ACSourceFrequency() * 2 * M_PI + V.NoiseCurr[conn][0]) * F;
            changed = R.ADCFindRange(st.RefADCPeak, IRef);
            if (changed)
                DebugOutFmt(QStringLiteral("Int. IRef %f Hz %fpF %fuA Rng %d %d"),
                            {V.Frequency, cn * 1e12, IRef * 1e6, R.ShuntIdx(), R.GainIdx()}, DebugAutoRange.load());
        }
        if (!changed)
            changed = R.CheckPower(IRef);
    }
    // 10. Test current (RMS).
    const double ITest = BlockTestCurrent(V, T, regMode, RefACCurrent(), interferenceTest, conn);
    // 11. Test no-signal flag.
    const double low = FS * T.ActLowRangeLevel();
    const bool testBelow = TestInputBelowNoSignal(st.TestADCPeak, ITest, FS, T, S);
    // On the least sensitive range or with the external transformer the test input's own verdict
    // replaces the mark a weak reference may have set in step 9; on other ranges either one is
    // enough.
    if (S.CT_XEnable || T.IsLowestSensitivity())
        noSignalCx = testBelow;
    else
        noSignalCx = noSignalCx || testBelow;
    // 12.
    st.TestPeakFactor = (Is6390Family() && !external) ? 1.1 : 1.0;
    // 13. Test input.
    const int hp = T.HighestPassiveShuntIdx();
    // Returns whether the selection moved. Callers write it to the left of || changed, because on
    // the right it would be skipped, and the range not selected, once changed is true.
    auto selectTest = [&](int s, int g) {
        if (T.ShuntIdx() == s && T.GainIdx() == g)
            return false;
        T.SetShuntIdx(s);
        T.SetGainIdx(g);
        return true;
    };
    if (external || inRange20 || cbConnected || ovlTest) {
        if (ovlTest || (noSignalCn && !noiseCal && dev->OpMode() == opMeasure && !FreqFromTestSensor.load())) {
            if (ovlTest) {
                // An overflow steps down at once, without counting blocks: shunt 3 with gain 2
                // becomes shunt 2 with gain 0. The gain is lowered only when shunt 0 is already
                // active.
                if (T.ShuntIdx() > 0)
                    changed = selectTest(T.ShuntIdx() - 1, 0) || changed;
                else if (T.GainIdx() > 0)
                    changed = selectTest(0, T.GainIdx() - 1) || changed;
            } else if (!external) {
                if (cbConnected)
                    changed = selectTest(0, T.GainIdx()) || changed;
                else
                    changed = selectTest(hp, T.GainIdx()) || changed;
            } else if (T.ShuntIdx() > hp || T.GainIdx() != 0) {
                changed = selectTest(hp, 0) || changed;
            }
            st.TestLowCount = 0;
        } else if (noSignalCx && (!noSignalCn || FreqFromTestSensor.load()) && cap != capCurrentBooster) {
            // Marked as changed even if the input is already parked there; step 17 drops the mark
            // again when no index moved and the device needed no new codes.
            selectTest(hp, 0);
            changed = true;
            st.TestLowCount = 0;
        } else {
            if (st.TestADCPeak > FS * T.AutoRangeLevelHigh) {
                st.TestLowCount = 0;
                if (st.TestADCPeak < FS - 1)
                    changed = T.DoDecSensitivity();
                else if (T.ShuntIdx() > 0)
                    changed = selectTest(T.ShuntIdx() - 1, 0);
            } else if (st.TestADCPeak < low) {
                ++st.TestLowCount;
                if (st.TestLowCount > st.LowCountLimit && !T.IsHighestSensitivity()) {
                    // Below the highest passive shunt, an exhausted gain goes straight to that
                    // shunt at the first gain. Otherwise the range is calculated from the peak
                    // times TestPeakFactor, so a peak of 5000 is judged as 5500 on a 6390 without
                    // an external source, leaving headroom.
                    if (T.ShuntIdx() < hp) {
                        if (T.IsHighestGain())
                            changed = selectTest(hp, 0);
                        else
                            changed = T.ADCFindRange(st.TestPeakFactor * st.TestADCPeak, ITest);
                    } else {
                        changed = T.ADCFindRange(st.TestPeakFactor * st.TestADCPeak, ITest);
                        if (changed)
                            DebugOutFmt(QStringLiteral("Test.ADCFindRanges %g %g %d %d"),
                                        {ITest, st.TestADCPeak, T.ShuntIdx(), T.GainIdx()}, DebugAutoRange.load());
                    }
                }
            } else {
                st.TestLowCount = 0;
            }
            if (!changed)
                changed = T.CheckPower(ITest);
        }
        // 13.4 Over-current of the active test shunt: one shunt down.
        if (!ovlTest && !noSignalCx && T.IsOverCurrent(ITest, T.ShuntIdx()) && T.ShuntIdx() > 0)
            changed = selectTest(T.ShuntIdx() - 1, 0) || changed;
    } else if (!hvOn) {
        // 14. Parked with the high voltage off; the change goes to the device.
        noSignalCx = true;
        noSignalCn = true;
        if (cbConnected) {
            changed = selectTest(0, T.GainIdx()) || changed;
        } else {
            const int g = std::min(3, T.LastGain());
            if (selectTest(hp, g)) {
                dev->SetShuntGainTEST(T.Shunts[size_t(hp)]->GainIdx);
                changed = true;
            }
        }
    }
    // 15. External current transformer of the test path.
    if (S.CT_XEnable) {
        // The higher current bars the two most sensitive shunts: of five, index 2 is the highest
        // allowed. Otherwise only the last one is barred, and index 3 is taken with the last gain.
        if (V.ITestEff > 2 || S.CT_XRatioLow == 5) {
            const int limit = std::max(0, int(T.Shunts.size()) - 3);
            if (T.ShuntIdx() > limit)
                T.SetShuntIdx(limit);
            changed = true;
        } else if (T.ShuntIdx() == T.LastShunt() && T.LastShunt() > 0) {
            selectTest(T.LastShunt() - 1, T.LastGain());
            changed = true;
        }
    }
    // 16.
    if (external && !changed) {
        // Tried only when nothing else moved, and the test input only if the reference stays, so
        // at most one input gains sensitivity here per block.
        changed = R.CheckIfHigherGainPossible(IRef);
        if (!changed)
            changed = T.CheckIfHigherGainPossible(ITest);
    }
    NoSignalCn.store(noSignalCn);
    NoSignalCx.store(noSignalCx);
    const int rs = R.ShuntIdx(), rg = R.GainIdx(), ts = T.ShuntIdx(), tg = T.GainIdx();
    ranges.unlock();
    // 17. The evaluation takes the shunt and gain stage from the models, so a
    // step that moved a model is a range change even when the device needs
    // no new codes (shunts that share their device range number and code, as
    // the default tables' do until a unit's settings number them): it settles
    // and restarts the averages like any other, instead of judging the next
    // block's peak, made in the old range, by the new one.
    if (changed) {
        // Read before SetHWRanges, which restarts AutoRangeTicks when it sends something;
        // afterwards the time since the last change would be lost to the debug line.
        const int32_t ms = int32_t(TicksSince(AutoRangeTicks.load()));
        const bool moved = rs != rs0 || rg != rg0 || ts != ts0 || tg != tg0;
        changed = SetHWRanges(rs, rg, ts, tg, false) || moved;
        if (changed) {
            st.SettleCount = -1;
            const QString line = Format(QStringLiteral("AutoRange %d -  %d %d %d - %g  %g  %d %d,  %d %d"), ms,
                                        int(noSignalCn), int(noSignalCx), int(overflow), V.IRefEff, V.ITestEff,
                                        rs, rg, ts, tg);
            {
                std::lock_guard<std::mutex> g(FDbgLock);
                FDbgAutoRangeStr = line;
            }
            // SetHWRanges restarts the settle delay only if it sent codes, so it is restarted here
            // for a change that moved the models alone.
            AutoRangeTicks.store(TickCount());
            DebugOut(line, DebugAutoRange.load());
            ResetAverages(false);
            if (KQResults->AvgFreq)
                KQResults->AvgFreq->Clear(V.Frequency, 0, false);
            SettingsChanged(false, lpAutoRangeChanged);
        }
    }
    // 18.
    return changed;
}
