// ctest-labels: threads
// The partial-discharge detector client against the simulated detector on
// 127.0.0.1, on a manual clock.
#include "links/DevPDM470b.h"

#include "links/CommIFaceLAN.h"
#include "links/NetWorkTools.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"
#include "tools/pddetector/PDDetectorSim.h"

#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

class TPdmYesProbe : public IReachabilityProbe {
public:
    bool PingHost(const QString&, uint32_t) override { return Reachable.load(); }
    std::atomic<bool> Reachable{true};
};

class PDM470b : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetReachabilityProbe(&Probe);
        ASSERT_TRUE(Sim.Start());
        Link.SetHost(QStringLiteral("127.0.0.1"));
        Link.SetAddress(QStringLiteral("127.0.0.1"));
        Link.SetPort(Sim.Port());
        // A loaded machine must not turn a reply into a time-out: these tests
        // are not about time-outs (a silent detector waits this out once).
        Link.SetTimeOut(5000);
        Dev.SetLANDevice(&Link);
        Dev.SetEnabled(true);
    }
    void TearDown() override
    {
        Dev.StopPolling();
        SetReachabilityProbe(nullptr);
    }
    // Polls until n requests have reached the detector (real time).
    bool Requests(int n)
    {
        return WaitUntil([&] { return Sim.Requests().size() >= n; }, 3000) && Sim.Requests().size() == n;
    }

    TManualClock Clock{100000};
    TScopedClock Scoped{Clock};
    TPdmYesProbe Probe;
    TPDDetectorSim Sim;
    TLANDevice Link;
    TDevicePDM470b Dev;
};

}  // namespace

TEST(PDM470bReplies, ParsingAndTheValuesRequest)
{
    EXPECT_EQ(ParsePDMVersion("7300"), 7300);
    EXPECT_EQ(ParsePDMVersion("RemoteVersion=7.3.0.0"), 7300);   // prefixed: not read as 0
    EXPECT_EQ(ParsePDMVersion("RemoteVersion= 6.9.5.1 "), 6951);
    EXPECT_EQ(ParsePDMVersion("RemoteVersion=beta"), 0);
    EXPECT_EQ(ParsePDMVersion(""), 0);

    EXPECT_TRUE(ParsePDMCalibrated("PDCalibrateLevel=10.0 pC"));
    EXPECT_TRUE(ParsePDMCalibrated("PDCalibrateLevel=   5"));
    EXPECT_FALSE(ParsePDMCalibrated("PDCalibrateLevel="));
    EXPECT_FALSE(ParsePDMCalibrated("PDCalibrateLevel=none"));
    EXPECT_FALSE(ParsePDMCalibrated(""));

    const struct {
        const char* Reply;
        std::optional<double> Peak, Iec;
    } cases[] = {
        {"PDAllValues=12.5 pC|3.25 pC", 12.5e-12, 3.25e-12},
        {"PDAllLastPeakValues=1e3|0", 1e-9, 0.0},
        {"PDAllValues=7 pC", 7e-12, std::nullopt},          // no "|": peak alone
        {"PDAllValues=abc|3.25", std::nullopt, 3.25e-12},   // a field that is no number
        {"PDAllValues=|", std::nullopt, std::nullopt},
        {"PDAllValues=1e400|nan", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const TPDMCharges q = ParsePDMValues(c.Reply);
        EXPECT_EQ(q.Peak, c.Peak) << c.Reply;
        EXPECT_EQ(q.Iec, c.Iec) << c.Reply;
    }
    EXPECT_EQ(PDMValuesRequest(7299), QByteArray("PDAllValues=?"));
    EXPECT_EQ(PDMValuesRequest(7300), QByteArray("PDAllLastPeakValues=?"));
    EXPECT_EQ(DeviceStatusName(devConnecting), QStringLiteral("Connecting.."));
    EXPECT_EQ(DeviceStatusName(devNotCalibrated), QStringLiteral("Not Calibrated"));
}

TEST_F(PDM470b, ConnectsThenPollsCalibrationAndValues)
{
    std::vector<QString> sent;
    Dev.OnSend = [&](TComponent*, const QString& t) { sent.push_back(t); };   // OnReceive not assigned
    Dev.UpdateDevice();   // the first poll at once: connect and read the version
    EXPECT_TRUE(Dev.IsOpen());
    EXPECT_EQ(Dev.DevStatus(), devConnecting);
    EXPECT_EQ(Dev.Version(), 7300);
    Clock.Advance(1001);
    Dev.UpdateDevice();
    EXPECT_EQ(Dev.DevStatus(), devCalibrated);
    EXPECT_DOUBLE_EQ(Dev.QPeakValue(), 12.5e-12);
    EXPECT_DOUBLE_EQ(Dev.QIecValue(), 3.25e-12);
    EXPECT_EQ(Sim.Requests(), (QList<QByteArray>{"RemoteVersion=?", "PDCalibrateLevel=?", "PDQIEC=no",
                                                  "PDAllLastPeakValues=?"}));
    EXPECT_EQ(sent.size(), 4u);

    // Not calibrated, no IEC part, then fields that are no numbers: a
    // charge the reply did not carry is not read (never the one before).
    Sim.SetCalibrated(false);
    Sim.SetValues(20, 0, false);
    Clock.Advance(1001);
    Dev.UpdateDevice();
    EXPECT_EQ(Dev.DevStatus(), devNotCalibrated);
    EXPECT_DOUBLE_EQ(Dev.QPeakValue(), 20e-12);
    EXPECT_TRUE(std::isnan(Dev.QIecValue()));
    EXPECT_DOUBLE_EQ(Dev.Values().Charge(false), 20e-12);
    Sim.SetValueTexts("n/a", "x");
    Clock.Advance(1001);
    Dev.UpdateDevice();
    const TPDMValues v = Dev.Values();
    EXPECT_TRUE(std::isnan(v.QPeakValue));
    EXPECT_TRUE(std::isnan(v.QIecValue));
    EXPECT_EQ(v.DevStatus, devNotCalibrated);
}

// A poll whose request fails on the way (the detector closes the connection
// at one of them) reads nothing, whatever the calibration reply said: the
// status is the reconnecting one at once, both charges are not read, and
// the poll after the next reads the detector's values again.
TEST_F(PDM470b, ARequestFailingInMidPollLeavesNothingRead)
{
    for (const QByteArray& failing : {QByteArray("PDAllLastPeakValues=?"), QByteArray("PDQIEC=no"),
                                      QByteArray("PDCalibrateLevel=?")}) {
        SCOPED_TRACE(failing.constData());
        Sim.SetDropOn(QByteArray());
        Sim.SetValues(12.5, 3.25);
        Dev.Close();
        Clock.Advance(1001);
        Dev.UpdateDevice();   // connects
        Clock.Advance(1001);
        Dev.UpdateDevice();
        ASSERT_EQ(Dev.DevStatus(), devCalibrated);
        ASSERT_DOUBLE_EQ(Dev.Values().Charge(true), 3.25e-12);
        Sim.SetValues(999.9, 88.8);
        Sim.SetDropOn(failing);
        Clock.Advance(1001);
        Dev.UpdateDevice();
        TPDMValues v = Dev.Values();
        EXPECT_FALSE(Dev.IsOpen());
        EXPECT_EQ(v.DevStatus, devConnecting);
        EXPECT_TRUE(std::isnan(v.QPeakValue) && std::isnan(v.QIecValue));
        EXPECT_TRUE(std::isnan(v.Charge(false)) && std::isnan(v.Charge(true)));
        // The reconnecting poll reads nothing either.
        Sim.SetDropOn(QByteArray());
        Clock.Advance(1001);
        Dev.UpdateDevice();
        v = Dev.Values();
        EXPECT_TRUE(Dev.IsOpen());
        EXPECT_EQ(v.DevStatus, devConnecting);
        EXPECT_TRUE(std::isnan(v.Charge(false)));
        Clock.Advance(1001);
        Dev.UpdateDevice();
        v = Dev.Values();
        EXPECT_EQ(v.DevStatus, devCalibrated);
        EXPECT_DOUBLE_EQ(v.Charge(false), 999.9e-12);
        EXPECT_DOUBLE_EQ(v.Charge(true), 88.8e-12);
    }
}

TEST_F(PDM470b, OldVersionsAskForAllValuesAndAPrefixlessVersionReads)
{
    for (const bool bare : {false, true}) {
        SCOPED_TRACE(bare);
        Sim.SetVersion("7.2.9.9", bare);
        Dev.Close();
        Sim.ClearRequests();
        Clock.Advance(40000);
        Dev.UpdateDevice();
        EXPECT_EQ(Dev.Version(), 7299);
        Clock.Advance(1001);
        Dev.UpdateDevice();
        EXPECT_TRUE(Sim.Requests().contains("PDAllValues=?"));
        EXPECT_FALSE(Sim.Requests().contains("PDAllLastPeakValues=?"));
    }
}

TEST_F(PDM470b, TimingOnTheManualClock)
{
    // Connected: at most one poll per update interval, however often called.
    Dev.UpdateDevice();
    ASSERT_TRUE(Requests(1));
    for (int i = 0; i < 10; ++i) {
        Clock.Advance(100);
        Dev.UpdateDevice();
    }
    EXPECT_TRUE(Requests(1));   // 1000 ms: not more than the interval yet
    for (int i = 0; i < 5; ++i) {
        Clock.Advance(100);
        Dev.UpdateDevice();
    }
    EXPECT_TRUE(Requests(4));   // one poll after more than 1000 ms
    // Nothing while disabled.
    Dev.SetEnabled(false);
    Clock.Advance(5000);
    Dev.UpdateDevice();
    EXPECT_TRUE(Requests(4));
    Dev.SetEnabled(true);

    // A refused connection: "Disconnected", and the next attempt only after
    // the retry time.
    Dev.Close();
    Sim.Stop();
    Clock.Advance(5000);
    Dev.UpdateDevice();
    EXPECT_FALSE(Dev.IsOpen());
    EXPECT_EQ(Dev.DevStatus(), devDisConnected);
    const uint16_t port = Link.Port();
    ASSERT_TRUE(Sim.Start(uint16_t(port)));
    Sim.ClearRequests();
    const int connections = Sim.ConnectionCount();
    Clock.Advance(29999);
    Dev.UpdateDevice();
    EXPECT_FALSE(Dev.IsOpen());
    EXPECT_EQ(Sim.ConnectionCount(), connections);
    Clock.Advance(2);
    Dev.UpdateDevice();
    EXPECT_TRUE(Dev.IsOpen());
    EXPECT_TRUE(Requests(1));
    // An unreachable detector (reachability test) is not connected either.
    Dev.Close();
    Probe.Reachable = false;
    Clock.Advance(2000);
    Dev.UpdateDevice();
    EXPECT_EQ(Dev.DevStatus(), devDisConnected);
}

TEST_F(PDM470b, ACallWhileAPollRunsReturnsAtOnce)
{
    Dev.UpdateDevice();
    Clock.Advance(1001);
    int nested = 0;
    Dev.OnSend = [&](TComponent*, const QString&) {
        const auto before = Sim.Requests().size();
        Dev.UpdateDevice();   // returns at once: no second poll inside the first
        if (Sim.Requests().size() <= before + 1)
            ++nested;
    };
    Dev.UpdateDevice();
    Dev.OnSend = nullptr;
    EXPECT_EQ(nested, 3);
    EXPECT_TRUE(Requests(4));
}

TEST_F(PDM470b, ADropInMidPollClosesAndTheNextPollReconnects)
{
    Dev.UpdateDevice();
    Clock.Advance(1001);
    Sim.SetDropOn("PDQIEC=no");
    Dev.UpdateDevice();
    EXPECT_FALSE(Dev.IsOpen());
    EXPECT_FALSE(Link.IsOpen());
    Sim.SetDropOn(QByteArray());
    Sim.ClearRequests();
    Clock.Advance(1001);
    Dev.UpdateDevice();   // reconnects and reads the version again
    EXPECT_TRUE(Dev.IsOpen());
    EXPECT_EQ(Sim.ConnectionCount(), 2);
    EXPECT_TRUE(Requests(1));
    EXPECT_EQ(Sim.Requests().value(0), QByteArray("RemoteVersion=?"));
    Clock.Advance(1001);
    Dev.UpdateDevice();
    EXPECT_EQ(Dev.DevStatus(), devCalibrated);

    // A silent detector: the poll ends with the link closed.
    Sim.SetSilent(true);
    Clock.Advance(1001);
    Dev.UpdateDevice();
    EXPECT_FALSE(Dev.IsOpen());
}

TEST_F(PDM470b, TheWorkerPollsAndReadersTakeTheLatestValues)
{
    Dev.SetUpdateDeviceTime(0);
    Dev.StartPolling(5);
    // The worker polls on its own; the clock moves meanwhile.
    std::atomic<bool> stop{false};
    std::thread tick([&] {
        while (!stop.load()) {
            Clock.Advance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return Dev.Values().DevStatus == devCalibrated; }, 5000));
    Sim.SetValues(99, 11);
    ASSERT_TRUE(WaitUntil([&] { return Dev.Values().QPeakValue == 99e-12; }, 5000));
    EXPECT_DOUBLE_EQ(Dev.Values().QIecValue, 11e-12);
    Dev.StopPolling();
    EXPECT_FALSE(Dev.Polling());
    stop = true;
    tick.join();
}

TEST_F(PDM470b, SettingsRoundTripInTheirKeyOrder)
{
    TTempFolder tmp;
    const QString file = tmp.File(QStringLiteral("kq.cfg"));
    Link.SetPort(4711);
    Link.SetEOS(eosLF);
    Link.SetAddress(QStringLiteral("127.0.0.1"));
    Link.SetHost(QStringLiteral("localhost"));
    Dev.SetWithPing(false);
    Dev.SetUpdateDeviceTime(1500);
    Dev.SetConnectionRetryTime(20000);
    Dev.SetDebug(true);
    Dev.StoreSettings(file, QStringLiteral("470b"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_EQ(text.toStdString(),
              QByteArray("[470b]\r\nPort=4711\r\nEOS=1\r\nAddress=127.0.0.1\r\nHost=localhost\r\nWithPing=0\r\n"
                         "UpdateDeviceTime=1500\r\nFConnectionRetryTime=20000\r\nEnabled=1\r\nDebug=1\r\n\r\n")
                  .toStdString());

    TLANDevice other;
    TDevicePDM470b back;
    back.LoadSettings(file, QStringLiteral("470b"));   // without a link: nothing
    EXPECT_FALSE(back.Enabled());
    back.SetLANDevice(&other);
    back.LoadSettings(file, QStringLiteral("470b"));
    EXPECT_EQ(other.Port(), 4711);
    EXPECT_EQ(other.EOS(), eosLF);
    EXPECT_EQ(other.Address(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(other.Host(), QStringLiteral("localhost"));
    EXPECT_FALSE(back.WithPing());
    EXPECT_EQ(back.UpdateDeviceTime(), 1500u);
    EXPECT_EQ(back.ConnectionRetryTime(), 20000u);
    EXPECT_TRUE(back.Enabled());
    EXPECT_TRUE(back.Debug());
}

TEST(PDM470bLink, DefaultsAndAFreedLinkIsForgotten)
{
    TDevicePDM470b dev;
    EXPECT_FALSE(dev.Enabled());
    EXPECT_TRUE(dev.WithPing());
    EXPECT_EQ(dev.UpdateDeviceTime(), 1000u);
    EXPECT_EQ(dev.ConnectionRetryTime(), 30000u);
    EXPECT_EQ(dev.DevStatus(), devDisConnected);
    {
        TLANDevice link;
        dev.SetLANDevice(&link);
        EXPECT_EQ(dev.LANDevice(), &link);
    }
    EXPECT_EQ(dev.LANDevice(), nullptr);
    dev.SetEnabled(true);
    dev.UpdateDevice();   // no link: nothing
    dev.Open();
    EXPECT_FALSE(dev.IsOpen());
}
