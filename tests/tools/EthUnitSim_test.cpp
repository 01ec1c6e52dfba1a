// Sample frames on loopback: the capture tests see every one of them.
// ctest-resource-lock: loopback-frames
// The simulated measuring unit: its command protocol seen through a TCP link.
#include "tools/ethunit/EthUnitSim.h"

#include "links/CommIFaceLAN.h"

#include <gtest/gtest.h>

namespace {

class EthUnitSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Start());
        link.SetAddress("127.0.0.1");
        link.SetPort(sim.Port());
        link.SetTimeOut(300);
        link.Open(false);
        ASSERT_TRUE(link.IsOpen());
    }
    QByteArray Ask(const QByteArray& q)
    {
        link.Error(0);
        link.SendStr(q);
        QByteArray r;
        link.ReceiveStr(r);
        return link.ErrorCode() == 0 ? r : QByteArray("<none>");
    }
    // Commands get no reply, so this waits until the simulator has received the line; its state
    // can be read directly afterwards. Malformed commands pass the wait too, as receipt is all it
    // checks.
    void Tell(const QByteArray& c)
    {
        link.Error(0);
        link.SendStr(c);
        ASSERT_TRUE(sim.WaitForCommand(c));
    }
    TEthUnitSim sim;
    TLANDevice link;
};

}  // namespace

TEST_F(EthUnitSim, CommandsAndTheirQueries)
{
    EXPECT_EQ(Ask("*IDN?").split(',').value(3), "2.05");
    EXPECT_TRUE(Ask("*IDN?").toUpper().contains("MORVANE"));
    Tell("SETEEPROM 1,0,board, rev D");
    // Only the first two commas separate fields; the rest is stored whole, with its own comma and
    // blank.
    EXPECT_EQ(Ask("SETEEPROM? 1,0"), "board, rev D");
    EXPECT_EQ(Ask("SETEEPROM? 0,0"), "6360-MB;REV C");
    Tell("OPM 1");
    EXPECT_EQ(Ask("OPM?"), "1");
    Tell("ACS 55.00, 7FFF");
    EXPECT_EQ(Ask("ACS?"), "55.00, 32767");  // amplitude read back in decimal
    EXPECT_EQ(sim.Amplitude(), 32767u);
    Tell("MRANGE 2, 4, 3");
    EXPECT_EQ(Ask("MRANGE? 2"), "2, 4, 3");
    Tell("GAIN 4, 2");
    EXPECT_EQ(Ask("GAIN? 4"), "4, 2");
    Tell("HVRANGE 3");
    EXPECT_EQ(Ask("HVRANGE?"), "3");
    Tell("RCAP 1");
    EXPECT_EQ(Ask("RCAP?"), "1");
    Tell("MMODE 2");
    EXPECT_EQ(sim.MMode(), 2);
    Tell("INST 1");
    EXPECT_EQ(sim.InstrumentType(), 1);
    bool streamed = false;
    sim.SetStreamHook([&](bool on) { streamed = on; });
    Tell("UDP 1");
    EXPECT_TRUE(sim.Streaming());
    EXPECT_TRUE(streamed);
    Tell("UDP 0");
    EXPECT_FALSE(sim.Streaming());
    EXPECT_EQ(sim.UnknownCount(), 0);
}

TEST_F(EthUnitSim, UnknownOrMalformedCommandsGetNoReplyAndChangeNothing)
{
    for (const char* bad : {"FOO?", "MRANGE? 3", "GAIN? 9", "SETEEPROM? 2,0"})
        EXPECT_EQ(Ask(bad), "<none>") << bad;
    Tell("GAIN 1, 7");
    Tell("ACS fast, 10");
    Tell("OPM x");
    EXPECT_EQ(Ask("GAIN? 1"), "1, 0");
    EXPECT_EQ(Ask("ACS?"), "55.00, 0");
    EXPECT_EQ(Ask("OPM?"), "0");
    // The four unanswered queries and the three rejected commands: a bad value counts just like an
    // unknown name.
    EXPECT_EQ(sim.UnknownCount(), 7);
}

TEST_F(EthUnitSim, StatusWord)
{
    EXPECT_EQ(Ask("STATUS?"), "0xF1");
    Tell("HVON 1");
    EXPECT_EQ(Ask("STATUS?"), "0x3F3");  // HV on, PWM enabled, watchdog running
    sim.SetAlarm(6, true);               // hand-held button released: HV drops
    // Against 0xF1, bit 6 (0x40) is cleared by the alarm, and the 0x302 that HVON had added is
    // gone as well.
    EXPECT_EQ(Ask("STATUS?"), "0xB1");
    sim.SetAlarm(6, false);
    sim.SetSafetyOk(false);
    // Bit 4 (0x10) is cleared while safety is missing; the HV bits stay off although the alarm has
    // ended.
    EXPECT_EQ(Ask("STATUS?"), "0xE1");
    sim.SetSafetyOk(true);
    sim.SetCurrentBooster(true);
    sim.SetResistivityIndicator(true);
    sim.SetOverload(2, true);
    sim.SetChannelFlag(4, true);
    sim.SetStatusWithoutPrefix(true);
    // This is 0x3F3 again plus 0x821800 from the four settings above: with alarm and safety back
    // in order, HV returns without a new HVON.
    EXPECT_EQ(Ask("STATUS?"), "821BF3");
}

TEST_F(EthUnitSim, Knobs)
{
    sim.SetReply("OPM?", "");
    EXPECT_EQ(Ask("OPM?"), "");
    sim.ClearReplies();
    sim.SetSplitReplies(true, 100);
    // The link must join the two parts into one reply despite the pause between them.
    EXPECT_EQ(Ask("*IDN?"), "MORVANE Instruments,ETH6360,000815,2.05");
    sim.SetSplitReplies(false);
    sim.SetSilent(true);
    EXPECT_EQ(Ask("OPM?"), "<none>");
    sim.SetSilent(false);
    sim.DropConnections();
    EXPECT_EQ(Ask("OPM?"), "<none>");
    EXPECT_EQ(link.ErrorCode(), ceConnectionFailure);
    // The link does not reconnect by itself after the drop; the reopened connection is the second
    // one counted below.
    link.Close();
    link.Open(false);
    EXPECT_EQ(Ask("OPM?"), "0");
    EXPECT_EQ(sim.ConnectionCount(), 2);
}
