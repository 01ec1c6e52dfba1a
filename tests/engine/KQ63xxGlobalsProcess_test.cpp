// Sample frames on loopback: the capture tests see every one of them.
// ctest-resource-lock: loopback-frames
// Raw-data block processing of the global state on the Ethernet unit's frame
// path: one evaluation and one wm_Calculated per block, the throttle, the
// re-entry guard, failures that never stop the evaluation, the measuring
// error of the mixed evaluation, the copy for the views and the channel
// buffers.
#include "engine/KQ63xxGlobals.h"

#include "core/WinTools.h"
#include "core/KQDData.h"
#include "engine/KQResults.h"
#include "links/TETHDeviceFrames.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tools/ethunit/FrameStreamer.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>

namespace {

// The Ethernet unit without its command link and timer: frames are handed
// to its collector by the test.
class TQuietETHDevice : public TETHDevice {
public:
    using TETHDevice::TETHDevice;
    void Open() override {}
    void UpdateStatus() override { ++StatusUpdates; }
    bool ExtractData(TChannelDataArray& ExtData) override
    {
        if (ThrowOnExtract) {
            ThrowOnExtract = false;
            throw std::runtime_error("extraction failed");
        }
        return TETHDevice::ExtractData(ExtData);
    }
    std::atomic<int> StatusUpdates{0};
    bool ThrowOnExtract = false;
};

TPacketInfo Udp(const QByteArray& payload)
{
    TPacketInfo i;
    i.EtherProto = 0x0800;
    i.ProtoType = 17;
    i.DataLen = i.CapLen = payload.size();
    i.DataBuf = reinterpret_cast<const uint8_t*>(payload.constData());
    return i;
}

// True when another thread can take the lock (the locks are recursive, so
// the test's own thread would always get them).
template <class L>
bool FreeForOtherThreads(L& lock)
{
    bool got = false;
    std::thread t([&] {
        got = lock.try_lock();
        if (got)
            lock.unlock();
    });
    t.join();
    return got;
}

struct TProcessFixture : ::testing::Test {
    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    TQuietETHDevice* Dev = nullptr;
    TBusRecorder Rec;
    TFrameStreamer Gen;
    std::vector<QString> Debug;

    TProcessFixture()
    {
        SetDebugSink([this](const QString& t) { Debug.push_back(t); });
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{};
        env.CreateETHDevice = [this](TComponent* owner) {
            Dev = new TQuietETHDevice(owner);
            return Dev;
        };
        G = std::make_unique<TKQGlobal>(nullptr, env);
        Dev->Timer()->stop();
        Dev->SetStartupState(0);
        G->WinMsgList.load()->RegisterHWND(Rec.Handle);
        TTestObject obj;
        obj.RefAmplitude = 1000000;
        obj.TestAmplitude = 400000;
        Gen.SetTestObject(obj);
    }
    ~TProcessFixture() override
    {
        G.reset();
        SetDebugSink(nullptr);
    }
    // 153 frames through the device's frame handler: one block.
    void FeedBlock()
    {
        for (int i = 0; i < 153; ++i) {
            const QByteArray f = Gen.NextFrame();
            Dev->Frames().OnUdpFrame(true, Udp(f));
        }
    }
    int Calculated()
    {
        QCoreApplication::processEvents();
        return Rec.Count(wm_Calculated);
    }
    bool DebugSaid(const QString& text) const
    {
        for (const QString& t : Debug)
            if (t.contains(text))
                return true;
        return false;
    }
};

}  // namespace

TEST_F(TProcessFixture, ABlockIsExtractedEvaluatedCopiedAndAnnouncedOnce)
{
    G->IdleCount = 3;
    TCalcSettings cs;
    cs.RefComponent[capIntern] = 100e-12;
    G->SetCalcSettings(cs);
    int calcs = 0;
    double seenCn = 0;
    G->ProcessHooks.CalcComponents = [&](TKQResultsExt& r, bool mixed, TKQBlockContext& b) {
        EXPECT_FALSE(mixed);
        EXPECT_EQ(&r, G->KQResults.get());
        seenCn = b.CalcSettings.RefComponent[capIntern];
        r.Values.Frequency = 50;
        ++calcs;
        return true;
    };
    FeedBlock();
    EXPECT_EQ(calcs, 1);
    EXPECT_EQ(seenCn, 100e-12);
    EXPECT_EQ(Calculated(), 1);
    EXPECT_EQ(G->NrOfTotMeas.load(), 1u);
    EXPECT_TRUE(G->ProcessDataValid.load());
    ASSERT_EQ(G->ExtractedData.size(), 7u);
    EXPECT_EQ(G->ExtractedData[0]->NrOfValids, 9792);
    ASSERT_TRUE(G->RawData);
    // The calculations' inputs and the views' copies hold the block.
    EXPECT_EQ(G->UIData->UData->NrOfValids, 9792);
    EXPECT_EQ(G->UIData->IData->NrOfValids, 9792);
    EXPECT_EQ(G->UIRawData->ChRef->GetValue(100), G->ExtractedData[0]->GetValue(100));
    EXPECT_DOUBLE_EQ(G->UIData->UData->DeltaX, 1 / 48828.125);
    EXPECT_EQ(G->CopyExtractedData[1]->NrOfValids, 9792);
    EXPECT_EQ(G->CopyExtractedData[1]->GetValue(500), G->ExtractedData[1]->GetValue(500));
    EXPECT_EQ(G->CopyKQResults->Values.Frequency, 50);
    // A second block: a second announcement.
    G->IdleCount = 3;
    FeedBlock();
    EXPECT_EQ(Calculated(), 2);
    EXPECT_EQ(calcs, 2);
}

TEST_F(TProcessFixture, WithoutACalculationTheBlockIsStillCopiedButNotValid)
{
    G->ProcessHooks.CalcComponents = nullptr;
    G->IdleCount = 3;
    FeedBlock();
    EXPECT_EQ(Calculated(), 1);
    EXPECT_FALSE(G->ProcessDataValid.load());
    EXPECT_EQ(G->CopyExtractedData[0]->NrOfValids, 9792);
}

TEST_F(TProcessFixture, ThrottleDropsEarlyBlocksWhileTheMainThreadIsBusyAndTheVoltageUnsettled)
{
    // The 6350: 700 ms. A first block sets the time of the last block.
    G->IdleCount = 3;
    TMessage m;
    m.Msg = wm_ChFastRawData;
    G->WMChFastRawData(m);
    ASSERT_EQ(G->NrOfTotMeas.load(), 1u);
    struct Case {
        const char* name;
        int idle;
        bool hv, inRange, mixed;
        uint32_t after;
        bool evaluated;
    } cases[] = {
        {"busy, HV off", 0, false, false, false, 300, false},
        {"idle twice", 2, false, false, false, 300, false},
        {"idle three times", 3, false, false, false, 300, true},
        {"HV on, not in range", 0, true, false, false, 300, false},
        {"HV on and in range", 0, true, true, false, 300, true},
        {"mixed detection", 0, false, false, true, 300, true},
        {"late enough", 0, false, false, false, 701, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        G->ProcessHooks.HVOn = [&] { return c.hv; };
        G->ProcessHooks.ACVoltInRange = [&](double tol, bool) {
            EXPECT_EQ(tol, 0.03);
            return c.inRange;
        };
        G->ProcessHooks.IsDetectPhiSensorMixed = [&] { return c.mixed; };
        // Start from a freshly evaluated block.
        G->IdleCount = 3;
        G->ProcessHooks.IsDetectPhiSensorMixed = [] { return true; };
        G->WMChFastRawData(m);
        G->ProcessHooks.IsDetectPhiSensorMixed = [&] { return c.mixed; };
        const uint32_t before = G->NrOfTotMeas.load();
        G->IdleCount = c.idle;
        Clock.Advance(c.after);
        G->WMChFastRawData(m);
        EXPECT_EQ(G->NrOfTotMeas.load() - before, c.evaluated ? 1u : 0u);
        if (!c.evaluated)
            EXPECT_EQ(G->IdleCount.load(), c.idle) << "a dropped block leaves the idle count";
        else
            EXPECT_EQ(G->IdleCount.load(), 0);
    }
}

TEST_F(TProcessFixture, ADroppedBlockFoundLateOnTheSecondReadUpdatesTheStatus)
{
    // A clock that moves 400 ms with every reading: the first reading is
    // within the limit, the second beyond it.
    class TSlowClock : public IClock {
    public:
        uint32_t TickCount() override { return FNow += 400; }
        void Sleep(uint32_t ms) override { FNow += ms; }
        std::atomic<uint32_t> FNow{500000};
    } slow;
    TScopedClock scoped(slow);
    G->IdleCount = 3;
    TMessage m;
    m.Msg = wm_ChFastRawData;
    G->WMChFastRawData(m);  // evaluated; the last block's time is now
    const uint32_t before = G->NrOfTotMeas.load();
    G->IdleCount = 0;
    G->WMChFastRawData(m);
    EXPECT_EQ(G->NrOfTotMeas.load(), before);
    EXPECT_TRUE(DebugSaid(QStringLiteral("WMChFastRawData Failed 800")));
    EXPECT_EQ(Dev->StatusUpdates, 1);
}

TEST_F(TProcessFixture, ABlockArrivingDuringAnEvaluationIsSkipped)
{
    G->ProcessHooks.IsDetectPhiSensorMixed = [] { return true; };
    int nested = 0;
    G->ProcessHooks.CalcComponents = [&](TKQResultsExt&, bool, TKQBlockContext&) {
        if (nested++ == 0) {
            G->IdleCount = 5;
            TMessage m;
            m.Msg = wm_ChFastRawData;
            G->WMChFastRawData(m);  // re-entry from the same thread
            EXPECT_EQ(G->IdleCount.load(), 0) << "reset even for a skipped block";
        }
        return true;
    };
    FeedBlock();
    EXPECT_TRUE(DebugSaid(QStringLiteral("WMChFastRawData InRoutine Failed")));
    EXPECT_EQ(G->NrOfTotMeas.load(), 1u);
    EXPECT_EQ(Calculated(), 1);
    // A cancelled device: skipped the same way.
    Debug.clear();
    TMessage m;
    m.Msg = wm_ChFastRawData;
    Dev->SetCancelIO(true);
    G->WMChFastRawData(m);
    Dev->SetCancelIO(false);
    EXPECT_TRUE(DebugSaid(QStringLiteral("WMChFastRawData InRoutine Failed")));
    EXPECT_EQ(G->NrOfTotMeas.load(), 1u);
}

TEST_F(TProcessFixture, FailuresNeverStopTheEvaluationForGood)
{
    G->ProcessHooks.IsDetectPhiSensorMixed = [] { return true; };
    bool throwCalc = true;
    G->ProcessHooks.CalcComponents = [&](TKQResultsExt&, bool, TKQBlockContext&) -> bool {
        if (throwCalc)
            throw std::runtime_error("bad block");
        return true;
    };
    // A calculation that raises: a failed calculation, still copied and announced.
    FeedBlock();
    EXPECT_EQ(Calculated(), 1);
    EXPECT_FALSE(G->ProcessDataValid.load());
    // An extraction that raises: no announcement, every lock and the flag released.
    throwCalc = false;
    Dev->ThrowOnExtract = true;
    FeedBlock();
    EXPECT_EQ(Calculated(), 1);
    for (const auto& ch : G->ExtractedData)
        EXPECT_TRUE(FreeForOtherThreads(*ch));
    EXPECT_TRUE(FreeForOtherThreads(*G->KQResults));
    EXPECT_TRUE(FreeForOtherThreads(*Dev->RawData()));
    // The next block is evaluated normally.
    FeedBlock();
    EXPECT_EQ(Calculated(), 2);
    EXPECT_TRUE(G->ProcessDataValid.load());
}

TEST_F(TProcessFixture, TheMeasuringErrorIsPostedOncePerEpisodeOfFailedMixedCalculations)
{
    G->ProcessHooks.IsDetectPhiSensorMixed = [] { return true; };
    G->ProcessHooks.MixedEvaluation = [] { return true; };
    bool succeed = false;
    G->ProcessHooks.CalcMixedData = [&](TKQBlockContext&) {
        if (succeed)
            G->LastMixedCalc = TickCount();
        return succeed;
    };
    auto errors = [&] {
        QCoreApplication::processEvents();
        return Rec.Count(wm_ShowFatalErrorMessage);
    };
    FeedBlock();  // enters the mixed mode: the clock of the episode starts
    EXPECT_NE(G->LastMixedCalc.load(), 0u);
    Clock.Advance(60000);
    FeedBlock();
    EXPECT_EQ(errors(), 0);
    Clock.Advance(31000);  // 91 s without success
    FeedBlock();
    EXPECT_EQ(errors(), 1);
    ASSERT_FALSE(Rec.Texts(wm_ShowFatalErrorMessage).empty());
    EXPECT_EQ(Rec.Texts(wm_ShowFatalErrorMessage)[0], KQProcessTexts().SErrMsgMeasuring);
    for (int i = 0; i < 3; ++i) {
        Clock.Advance(1000);
        FeedBlock();
    }
    EXPECT_EQ(errors(), 1) << "once per episode";
    succeed = true;
    FeedBlock();
    succeed = false;
    Clock.Advance(91000);
    FeedBlock();
    EXPECT_EQ(errors(), 2) << "re-armed by a good block";
    // The standard evaluation clears the time of the last mixed calculation.
    G->ProcessHooks.MixedEvaluation = [] { return false; };
    FeedBlock();
    EXPECT_EQ(G->LastMixedCalc.load(), 0u);
}

TEST_F(TProcessFixture, WhileTheDeviceIsRangingTheViewsKeepTheLastCopy)
{
    G->ProcessHooks.IsDetectPhiSensorMixed = [] { return true; };
    double f = 50;
    G->ProcessHooks.CalcComponents = [&](TKQResultsExt& r, bool, TKQBlockContext&) {
        r.Values.Frequency = f;
        return true;
    };
    FeedBlock();
    const int32_t copied = G->CopyExtractedData[0]->GetValue(10);
    EXPECT_EQ(G->CopyKQResults->Values.Frequency, 50);
    Dev->SetIsRanging(true);
    f = 60;
    TTestObject other;
    other.RefAmplitude = 10;
    Gen.SetTestObject(other);
    FeedBlock();
    EXPECT_EQ(G->KQResults->Values.Frequency, 60);
    EXPECT_EQ(G->CopyKQResults->Values.Frequency, 50);
    EXPECT_EQ(G->CopyExtractedData[0]->GetValue(10), copied);
    EXPECT_EQ(Calculated(), 2);
}

TEST_F(TProcessFixture, CopyFromTheMixedResultsWhenTheFrequencyVariationHasAResult)
{
    G->ProcessHooks.IsDetectPhiSensorMixed = [] { return true; };
    G->ProcessHooks.IsDetectPhiSensorFreqVariation = [] { return true; };
    G->ProcessHooks.FreqVariationResultReady = [] { return true; };
    G->MixedResults->Values.Frequency = 33;
    G->KQResults->Values.Frequency = 44;
    FeedBlock();
    EXPECT_EQ(G->CopyKQResults->Values.Frequency, 33);
}

TEST_F(TProcessFixture, ALowSourceFrequencyResizesAllChannelsInPlaceAndLengthensTheBlock)
{
    G->KQModel = 6390;  // not the 6350: the block length follows the frequency
    ASSERT_EQ(G->ExtractedData.size(), 7u);
    std::vector<TChannelData*> copies;
    for (const auto& c : G->CopyExtractedData)
        copies.push_back(c.get());
    // The working set's buffer of the mixed evaluation follows the device.
    EXPECT_EQ(G->KQResults->MixedFastBufferSize, Dev->Frames().FastBufferSize());
    G->SetACSourceFrequencyField(20);
    G->CreateExtractedData();
    EXPECT_EQ(Dev->Frames().FastBufferSize(), 229u);
    EXPECT_EQ(G->KQResults->MixedFastBufferSize, 229u);
    EXPECT_EQ(Dev->Frames().BufferSize(), 161133);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(G->ExtractedData[i]->NrOfValues, 14648);
        EXPECT_EQ(G->CopyExtractedData[i]->NrOfValues, 14648);
        EXPECT_EQ(G->CopyExtractedData[i].get(), copies[i]) << "a view's channel is never replaced";
    }
    // Back to 50 Hz with a mixed detection: 0.2 s blocks again.
    G->ProcessHooks.IsDetectPhiSensorMixedAbove = [] { return true; };
    G->SetACSourceFrequencyField(50);
    G->CreateExtractedData();
    EXPECT_EQ(Dev->Frames().FastBufferSize(), 153u);
    EXPECT_EQ(G->CopyExtractedData[3].get(), copies[3]);
    // A 0.3 s block fills the channels completely.
    G->SetACSourceFrequencyField(20);
    G->CreateExtractedData();
    G->ProcessHooks.IsDetectPhiSensorMixed = [] { return true; };
    for (int i = 0; i < 229; ++i) {
        const QByteArray fr = Gen.NextFrame();
        Dev->Frames().OnUdpFrame(true, Udp(fr));
    }
    EXPECT_EQ(Calculated(), 1);
    EXPECT_EQ(G->ExtractedData[0]->NrOfValids, 229 * 64);
    EXPECT_EQ(G->CopyExtractedData[0]->NrOfValids, 229 * 64);
}

TEST_F(TProcessFixture, TheCalculationRecordsAreReadAsOneSnapshotPerBlock)
{
    G->ProcessHooks.IsDetectPhiSensorMixed = [] { return true; };
    TCalcOptRec o;
    o.cMaxFreq = 2500;
    G->SetCalcOptions(o);
    std::vector<int32_t> seen;
    G->ProcessHooks.CalcComponents = [&](TKQResultsExt&, bool, TKQBlockContext& b) {
        seen.push_back(b.CalcOptions.cMaxFreq);
        b.CalcOptions.cTestFreq = true;  // written by the calculation: its own copy only
        return true;
    };
    FeedBlock();
    o.cMaxFreq = 1000;
    G->SetCalcOptions(o);
    FeedBlock();
    EXPECT_EQ(seen, (std::vector<int32_t>{2500, 1000}));
    EXPECT_FALSE(G->CalcOptions().cTestFreq);
}

TEST_F(TProcessFixture, TheCalculationRunsUnderTheBlockTheChannelsAndTheWorkingResultsOnly)
{
    // Inside the calculation the evaluating thread holds the device's block,
    // every extracted channel and KQResults, and none of the views' objects:
    // a view can always take CopyKQResults and the copied channels.
    G->ProcessHooks.IsDetectPhiSensorMixed = [] { return true; };
    bool checked = false;
    G->ProcessHooks.CalcComponents = [&](TKQResultsExt&, bool, TKQBlockContext&) {
        EXPECT_TRUE(Dev->RawData()->IsLockedByMe());
        EXPECT_FALSE(FreeForOtherThreads(*Dev->RawData()));
        for (const auto& ch : G->ExtractedData)
            EXPECT_FALSE(FreeForOtherThreads(*ch));
        EXPECT_FALSE(FreeForOtherThreads(*G->KQResults));
        EXPECT_TRUE(FreeForOtherThreads(*G->CopyKQResults));
        for (const auto& ch : G->CopyExtractedData)
            EXPECT_TRUE(FreeForOtherThreads(*ch));
        checked = true;
        return true;
    };
    FeedBlock();
    EXPECT_TRUE(checked);
    // Afterwards everything is free again.
    EXPECT_TRUE(FreeForOtherThreads(*Dev->RawData()));
    EXPECT_TRUE(FreeForOtherThreads(*G->ExtractedData[6]));
    EXPECT_TRUE(FreeForOtherThreads(*G->KQResults));
}

TEST_F(TProcessFixture, TheRecordsTakeTheirStoredFieldsFromTheSettings)
{
    // Defaults of a fresh settings file: Hanning window, peak search to 2500 Hz.
    EXPECT_EQ(G->CalcSettings().LimWin, HanningWin);
    EXPECT_EQ(G->CalcOptions().cMaxFreq, 2500);
    G->Settings.LimWindow = 9;  // out of range: the last window
    G->Settings.Cn_Ext = 47e-12;
    G->Settings.Cn_ExtTgD = 1e-4;
    G->Settings.CapSwitch = 1;
    G->Settings.ADCOfsCompensation = 0.5;
    G->Settings.MainFreq = 60;
    G->Settings.MaxFreq = 1000;
    TCalcSettings cs = G->CalcSettings();
    cs.UseADCCompensation = true;  // not a settings-file field: kept
    G->SetCalcSettings(cs);
    G->CalcRecordsFromSettings();
    const TKQBlockContext r = G->CalcRecords();
    EXPECT_EQ(r.CalcSettings.LimWin, SincWin);
    EXPECT_EQ(r.CalcSettings.RefComponent[capExtern], 47e-12);
    EXPECT_EQ(r.CalcSettings.RefTgDelta[capExtern], 1e-4);
    EXPECT_EQ(r.CalcSettings.CapSwitch, capExtern);
    EXPECT_EQ(r.CalcSettings.ADCOfsCompensation, 0.5);
    EXPECT_TRUE(r.CalcSettings.UseADCCompensation);
    EXPECT_EQ(r.CalcOptions.cMainFreq, 60);
    EXPECT_EQ(r.CalcOptions.cMaxFreq, 1000);
}

TEST_F(TProcessFixture, TheComponentCalculationEvaluatesTheStreamedObject)
{
    // 100 pF reference, the test current 0.75 times the reference current
    // and 0.02 rad behind it: a capacitor with tan delta = tan(0.02).
    TTestObject obj;
    obj.Frequency = 60;
    obj.RefAmplitude = 2000000;
    obj.TestAmplitude = 1500000;
    obj.Phase = -0.02;
    Gen.SetTestObject(obj);
    G->Settings.Cn_Int = 100e-12;
    G->Settings.CapSwitch = capIntern;
    G->CalcRecordsFromSettings();
    // Both inputs in the same range (1 ohm, shunt gain 5): the ADC
    // amplitudes compare as the currents do.
    {
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        G->Test->Shunts[0]->SetVal(1, 5, QStringLiteral("1"));
        ASSERT_EQ(G->Ref->ActShunt(), 1);
        ASSERT_EQ(G->Ref->ActShuntGain(), 5);
    }
    for (int i = 0; i < 3; ++i) {
        G->IdleCount = 3;
        FeedBlock();
    }
    EXPECT_EQ(Calculated(), 3);
    EXPECT_TRUE(G->ProcessDataValid.load());
    {
        std::lock_guard<TKQResultsExt> l(*G->CopyKQResults);
        const RKQgDResults& v = G->CopyKQResults->Values;
        EXPECT_TRUE(v.Valid);
        EXPECT_NEAR(v.Frequency, 60, 0.01);
        EXPECT_NEAR(v.TgDelta, std::tan(0.02), 1e-5);
        // |Yx| = 0.75 w Cn = w Cp / cos(delta)
        EXPECT_NEAR(v.TestCapPar, 75e-12 * std::cos(0.02), 0.05e-12);
    }
    // The calculation's own fields go back into the records.
    G->FreqFromTestSensor = true;
    G->IdleCount = 3;
    FeedBlock();
    EXPECT_TRUE(G->CalcOptions().cTestFreq);
    EXPECT_NE(G->CalcSettings().RefGain, 0.0);
    EXPECT_NEAR(G->CopyKQResults->Values.Frequency, 60, 0.01);
}
