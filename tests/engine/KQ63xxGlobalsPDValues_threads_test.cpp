// ctest-labels: threads
// The partial-discharge detector's charges in the value texts and in the
// evaluated result set, against the simulated detector on 127.0.0.1 polled
// on the manual clock: a detector that stops answering its values request
// while its calibration request still answers never has an older charge
// shown or recorded as a calibrated reading.
#include "engine/KQ63xxGlobals.h"

#include "engine/KQResults.h"
#include "links/CommIFaceLAN.h"
#include "links/DevPDM470b.h"
#include "platform/Clock.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tools/pddetector/PDDetectorSim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace {

struct TPDValuesRig {
    TKQGlobalFolders Folders;
    TManualClock Clock{100000};
    TScopedClock Scoped{Clock};
    TPDDetectorSim Sim;
    std::unique_ptr<TKQGlobal> G;

    TPDValuesRig()
    {
        EXPECT_TRUE(Sim.Start());
        Sim.SetValues(123.4, 56.7);
        G = MakeSimGlobal();
        // The test polls on the manual clock in place of the worker.
        G->PDDevice->StopPolling();
        G->PDLink->SetPort(Sim.Port());
        G->PDLink->SetTimeOut(1000);
        G->PDDevice->SetWithPing(false);
        G->PDDevice->SetUpdateDeviceTime(2500);
        G->PDDevice->SetEnabled(true);
    }
    QString Caption(TMeasValues Q)
    {
        QString c;
        int fs = 0, inv = 0;
        G->GetMeasValue(c, Q, fs, inv);
        return c.trimmed();
    }
    // What a block evaluated now puts into the result set (peak, IEC).
    std::pair<double, double> Evaluated()
    {
        TKQResultsExt& r = *G->KQResults;
        std::lock_guard<TKQResultsExt> l(r);
        G->ProcessHooks.UpdatePDDevice(r);
        return {r.Values.PDValuePeak, r.Values.PDValueIEC};
    }
    void Poll()
    {
        Clock.Advance(2501);
        G->PDDevice->UpdateDevice();
    }
};

// The charges a block takes, as the detector read them (picocoulombs).
void ExpectEvaluated(const std::pair<double, double>& Charges, double PeakPC, double IecPC)
{
    EXPECT_DOUBLE_EQ(Charges.first, PeakPC * 1e-12);
    EXPECT_DOUBLE_EQ(Charges.second, IecPC * 1e-12);
}

}  // namespace

TEST(KQGlobalDetectorValues, AnUnansweredValuesRequestShowsNoOlderCharge)
{
    TPDValuesRig rig;
    rig.G->PDDevice->UpdateDevice();   // connects
    rig.Poll();
    ASSERT_EQ(rig.G->PDDevice->DevStatus(), devCalibrated);
    // A good reading: shown and recorded as today.
    EXPECT_EQ(rig.Caption(rlPDValuePeak), QStringLiteral("123.40 pC"));
    EXPECT_EQ(rig.Caption(rlPDValueIEC), QStringLiteral("56.70 pC"));
    ExpectEvaluated(rig.Evaluated(), 123.4, 56.7);

    // The charge changes, and the values request is no longer answered.
    rig.Sim.SetValues(999.9, 88.8);
    rig.Sim.SetSilentOn("PDAllLastPeakValues=?");
    const uint32_t start = TickCount();
    int polls = 0;
    while (TicksSince(start) <= 10000) {
        rig.Poll();
        ++polls;
        for (const TMeasValues q : {rlPDValuePeak, rlPDValueIEC}) {
            const QString c = rig.Caption(q);
            EXPECT_FALSE(c.contains(QStringLiteral("123.4")) || c.contains(QStringLiteral("56.7")))
                << "poll " << polls << ": " << c.toStdString();
        }
        EXPECT_NE(rig.G->PDDevice->DevStatus(), devCalibrated) << "poll " << polls;
        const auto [peak, iec] = rig.Evaluated();
        EXPECT_TRUE(std::isnan(peak) && std::isnan(iec)) << "poll " << polls << ": " << peak << ", " << iec;
    }
    EXPECT_EQ(polls, 4);
    EXPECT_EQ(rig.Caption(rlPDValuePeak), QStringLiteral("Connecting.."));
    EXPECT_GE(rig.Sim.Requests().count("PDAllLastPeakValues=?"), 2) << "asked, never answered";

    // Answered again: the new charge.
    rig.Sim.SetSilentOn(QByteArray());
    rig.Poll();
    rig.Poll();
    EXPECT_EQ(rig.G->PDDevice->DevStatus(), devCalibrated);
    EXPECT_EQ(rig.Caption(rlPDValuePeak), QStringLiteral("999.90 pC"));
    ExpectEvaluated(rig.Evaluated(), 999.9, 88.8);
}

// A reply whose fields are no numbers: each charge not read shows " -- ",
// the other one as read, and the result set takes neither an older value.
TEST(KQGlobalDetectorValues, AFieldThatIsNoNumberIsNotMeasured)
{
    TPDValuesRig rig;
    rig.G->PDDevice->UpdateDevice();
    rig.Poll();
    ASSERT_EQ(rig.Caption(rlPDValueIEC), QStringLiteral("56.70 pC"));
    rig.Sim.SetValueTexts("77", "n/a");
    rig.Poll();
    EXPECT_EQ(rig.Caption(rlPDValuePeak), QStringLiteral("77.00 pC"));
    EXPECT_EQ(rig.Caption(rlPDValueIEC), QStringLiteral("--"));
    const auto [peak, iec] = rig.Evaluated();
    EXPECT_DOUBLE_EQ(peak, 77e-12);
    EXPECT_TRUE(std::isnan(iec)) << iec;
}
