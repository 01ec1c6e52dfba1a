// The simulated measuring unit's AC calibration mode and the current driven
// from outside: what its sample stream carries, set through its commands.
#include "tools/ethunit/EthUnitSim.h"
#include "tools/ethunit/FrameStreamer.h"

#include "links/CommIFaceLAN.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class EthUnitCalibration : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Start());
        link.SetAddress("127.0.0.1");
        link.SetPort(sim.Port());
        link.SetTimeOut(300);
        link.Open(false);
        ASSERT_TRUE(link.IsOpen());
        streamer.AttachTo(sim);
    }
    void Tell(const QByteArray& c)
    {
        link.Error(0);
        link.SendStr(c);
        ASSERT_TRUE(sim.WaitForCommand(c));
    }
    TEthUnitSim sim;
    TFrameStreamer streamer;
    TLANDevice link;
};

const double CountsPerVolt = TEthUnitSim::ADCFullScale / TEthUnitSim::ADCMaxVolt;

}  // namespace

// "OPM 4": both inputs carry the source's set voltage and frequency, each
// amplified by its gain.
TEST_F(EthUnitCalibration, CalibrationModeFollowsTheSource)
{
    TTestObject obj;
    obj.Noise = 3;
    streamer.SetTestObject(obj);
    EXPECT_EQ(streamer.ActualObject().RefAmplitude, obj.RefAmplitude);  // the test object until then
    Tell("OPM 4");
    Tell("ACS 60.00, E7B");  // 3707 of 32767
    Tell("GAIN 1, 2");
    Tell("GAIN 2, 1");
    const double v = 3707.0 / 32767 * TEthUnitSim::ACSMaxVoltageEff;
    EXPECT_NEAR(v, 0.2, 0.001);
    const TTestObject a = streamer.ActualObject();
    EXPECT_DOUBLE_EQ(a.Frequency, 60);
    EXPECT_NEAR(a.RefAmplitude, std::sqrt(2.0) * v * 5 * CountsPerVolt, 1e-6);
    EXPECT_NEAR(a.TestAmplitude, std::sqrt(2.0) * v * 2 * CountsPerVolt, 1e-6);
    EXPECT_EQ(a.Phase, 0.0);
    EXPECT_EQ(a.Noise, 3.0);
    // The samples: a sine of that amplitude on both inputs.
    int32_t set[4];
    double peakRef = 0, peakTest = 0;
    for (uint64_t k = 0; k < 4000; ++k) {
        TFrameStreamer::SampleSet(a, k, 0, 0, set);
        peakRef = std::max(peakRef, double(set[0]));
        peakTest = std::max(peakTest, double(set[1]));
    }
    EXPECT_NEAR(peakRef, a.RefAmplitude, a.RefAmplitude * 1e-3);
    EXPECT_NEAR(peakTest, a.TestAmplitude, a.TestAmplitude * 1e-3);
    // Out of the mode the test object comes back.
    Tell("OPM 1");
    EXPECT_EQ(streamer.ActualObject().RefAmplitude, obj.RefAmplitude);
}

// A current from outside flows through both shunts in series: each input
// sees it across its range's resistance, shunt gain and gain; the test input
// in opposite phase.
TEST_F(EthUnitCalibration, CurrentFromOutside)
{
    sim.SetShuntResistance(1, 2, 150);
    sim.SetShuntResistance(2, 3, 150);
    Tell("OPM 1");
    Tell("MRANGE 1, 2, 0");
    Tell("MRANGE 2, 3, 0");
    Tell("GAIN 1, 1");
    Tell("GAIN 2, 0");
    sim.SetExternalCurrent(0.005, 50);
    const TTestObject a = streamer.ActualObject();
    EXPECT_DOUBLE_EQ(a.Frequency, 50);
    EXPECT_NEAR(a.RefAmplitude, std::sqrt(2.0) * 0.005 * 150 * 2 * CountsPerVolt, 1e-6);
    EXPECT_NEAR(a.TestAmplitude, std::sqrt(2.0) * 0.005 * 150 * 1 * CountsPerVolt, 1e-6);
    EXPECT_DOUBLE_EQ(a.Phase, M_PI);
    // A shunt gain of 5 and an unknown range (1 ohm).
    Tell("MRANGE 2, 7, 2");
    EXPECT_NEAR(streamer.ActualObject().TestAmplitude, std::sqrt(2.0) * 0.005 * 1 * 5 * CountsPerVolt, 1e-6);
    EXPECT_EQ(sim.ShuntResistance(2, 7), 1.0);
    // No current: the test object again.
    sim.SetExternalCurrent(0, 50);
    EXPECT_EQ(streamer.ActualObject().Phase, TTestObject().Phase);
}
