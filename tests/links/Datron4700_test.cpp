// ctest-labels: threads
// The calibrator driver through a GPIB board link (recording board library)
// and through the GPIB-LAN adapter (simulated adapter on 127.0.0.1).
#include "links/Datron4700.h"

#include "links/CommIFaceGPIB.h"
#include "links/CommIFacePrologix.h"
#include "links/NetWorkTools.h"
#include "platform/Clock.h"
#include "platform/GpibLibrary.h"
#include "tests/support/TestSupport.h"
#include "tools/gpiblan/GpibLanSim.h"

#include <gtest/gtest.h>

#include <vector>


namespace {

class TYesProbe : public IReachabilityProbe {
public:
    bool PingHost(const QString&, uint32_t) override { return true; }
};

// The calibrator's device link (address 3, CR LF) behind the simulated
// adapter, every host answering the probe while it lives.
struct TDatronAdapterRig {
    TYesProbe Probe;
    TGpibLanSim Sim;
    TPrologixIEEEController Ctrl{nullptr, QStringLiteral("127.0.0.1")};
    TPrologixIEEEDevice Dev;
    bool Started = false;
    TDatronAdapterRig()
    {
        SetReachabilityProbe(&Probe);
        Started = Sim.Start();
        Ctrl.SetPort(Sim.Port());
        Dev.SetGPIBBoard(&Ctrl);
        Dev.SetEOS(eosCRLF);
        Dev.SetTimeOut(300);
        Dev.SetGPIBAddress(3);
    }
    ~TDatronAdapterRig() { SetReachabilityProbe(nullptr); }
    // The link errors the driver told.
    std::vector<uint16_t> Errors;
    // A driver on the link, in remote control.
    void Attach(TDatron4700& Cal)
    {
        Cal.OnLinkError = [this](uint16_t Code) { Errors.push_back(Code); };
        Cal.SetGPIBDevice(&Dev);
        Cal.SetRemoteActive(true);
    }
    TDatronAdapterRig(const TDatronAdapterRig&) = delete;
    TDatronAdapterRig& operator=(const TDatronAdapterRig&) = delete;
};

TEST(Datron4700, CommandTexts)
{
    EXPECT_EQ(TDatron4700::FunctionCommand(3, 0.0007), "F3R0M0.0007=");
    EXPECT_EQ(TDatron4700::FunctionCommand(0, 100), "F0R0M100=");
    EXPECT_EQ(TDatron4700::FunctionCommand(1, 0), "F1R0M0=");
    EXPECT_EQ(TDatron4700::FunctionCommand(2, -1.5e-5), "F2R0M-1.5E-5=");
    for (const auto& [f, text] : {std::pair{59.5, "H60="}, std::pair{60.5, "H60="}, std::pair{50.0, "H50="},
                                  std::pair{61.5, "H62="}, std::pair{49.4, "H49="}})
        EXPECT_EQ(TDatron4700::FrequencyCommand(f), text) << f;
}

TEST(Datron4700, WithoutALinkValuesAreStoredAndFailuresReported)
{
    TManualClock clock;
    TScopedClock scoped(clock);
    TDatron4700 cal;
    cal.SetACCurrent(0.5);
    EXPECT_EQ(cal.ACCurrent(), 0.5);
    EXPECT_FALSE(cal.SendStr("O1="));
    QByteArray r;
    EXPECT_FALSE(cal.ReceiveStr(r));
    EXPECT_FALSE(cal.Active());
    EXPECT_FALSE(cal.RemoteActive());
}

TEST(Datron4700, ThroughABoardLink)
{
    TManualClock clock;
    TScopedClock scoped(clock);
    TFakeGpibLibrary lib;
    SetGpibLibrary(&lib);
    {
        TPC488Controller board;
        TPC488Device dev;
        dev.SetGPIBBoard(&board);
        dev.SetEOS(eosLF);
        TDatron4700 cal;
        cal.SetGPIBDevice(&dev);
        cal.SetActive(true);
        EXPECT_TRUE(cal.Active());
        lib.Calls.clear();
        cal.SetACCurrent(0.0007);
        cal.SetPowerOn(true);
        const std::vector<QByteArray> sent = lib.CallsOf("TRANSMIT");
        EXPECT_EQ(sent, (std::vector<QByteArray>{"TRANSMIT UNL UNT MTA LISTEN 3 DATA 'F3R0M0.0007=' 10",
                                                 "TRANSMIT UNL UNT MTA LISTEN 3 DATA 'H50=' 10",
                                                 "TRANSMIT UNL UNT MTA LISTEN 3 DATA 'O1=' 10"}));
        lib.Statuses = {gsTimeOut};
        EXPECT_FALSE(cal.SendStr("O1="));
        lib.Calls.clear();
        const uint32_t before = clock.TickCount();
        cal.SetActive(false);
        EXPECT_GE(clock.TickCount() - before, 200u);
        EXPECT_EQ(lib.CallsOf("TRANSMIT"), (std::vector<QByteArray>{"TRANSMIT UNL UNT MTA LISTEN 3 DATA 'F1R0M0=' 10",
                                                                  "TRANSMIT UNL UNT MTA LISTEN 3 DATA 'H50=' 10",
                                                                  "TRANSMIT UNL UNT MTA LISTEN 3 DATA 'O0=' 10",
                                                                  "TRANSMIT GTL UNL UNT MTA LISTEN 3"}));
        lib.Calls.clear();
    }
    SetGpibLibrary(nullptr);
}

TEST(Datron4700, ThroughTheAdapterEndToEnd)
{
    TManualClock clock;
    TScopedClock scoped(clock);
    TYesProbe probe;
    SetReachabilityProbe(&probe);
    TGpibLanSim sim;
    ASSERT_TRUE(sim.Start());
    TPrologixIEEEController ctrl(nullptr, QStringLiteral("127.0.0.1"));
    ctrl.SetPort(sim.Port());
    TPrologixIEEEDevice dev;
    dev.SetGPIBBoard(&ctrl);
    dev.SetEOS(eosCRLF);
    dev.SetTimeOut(300);
    {
        TDatron4700 cal;
        cal.SetGPIBDevice(&dev);
        cal.SetRemoteActive(true);
        EXPECT_TRUE(cal.RemoteActive());
        EXPECT_TRUE(cal.Active());
        cal.SetFrequency(59.5);
        cal.SetACCurrent(0.0007);
        cal.SetPowerOn(true);
        cal.SetFrequency(60.5);
        cal.SetDCVoltage(100);
        // Five adapter settings, then the calibrator's seven lines.
        ASSERT_TRUE(sim.WaitForLines(12));
        EXPECT_EQ(sim.InstrumentLines(3), (QList<QByteArray>{"H60=", "F3R0M0.0007=", "H60=", "O1=", "H60=",
                                                              "F0R0M100=", "H60="}));
        EXPECT_TRUE(sim.Calibrator().Output);
        EXPECT_EQ(sim.Calibrator().Unknown, 0);
        // Destroying the driver switches the output off and closes the link.
    }
    ASSERT_TRUE(sim.WaitForLines(15));
    const QList<QByteArray> tail = sim.InstrumentLines(3).mid(7);
    EXPECT_EQ(tail, (QList<QByteArray>{"F1R0M0=", "H60=", "O0="}));
    EXPECT_FALSE(sim.Calibrator().Output);
    EXPECT_EQ(sim.Calibrator().Function, 1);
    EXPECT_EQ(sim.Calibrator().Value, "0");

    // Switching it off remotely: output off, then the forced close.
    TDatron4700 cal2;
    cal2.SetGPIBDevice(&dev);
    cal2.SetRemoteActive(true);
    cal2.SetRemoteActive(false);
    EXPECT_FALSE(ctrl.Connected());
    EXPECT_TRUE(WaitUntil([&] { return sim.Lines().contains("++loc ++lon 0 ++clr"); }));
    cal2.SetGPIBDevice(nullptr);
    SetReachabilityProbe(nullptr);
}

TEST(Datron4700, OutputCommandAfterTheAdapterClosedIsReportedFailed)
{
    TManualClock clock;
    TScopedClock scoped(clock);
    TDatronAdapterRig rig;
    ASSERT_TRUE(rig.Started);
    TGpibLanSim& sim = rig.Sim;
    TPrologixIEEEDevice& dev = rig.Dev;
    std::vector<uint16_t>& errors = rig.Errors;
    {
        TDatron4700 cal;
        rig.Attach(cal);
        EXPECT_TRUE(cal.Active());
        // The adapter takes the frequency command and closes.
        sim.SetCloseAfter("H50=");
        cal.SetACCurrent(0.0007);
        ASSERT_TRUE(WaitUntil([&] { return sim.InstrumentLines(3).contains("H50=") && sim.OpenConnections() == 0; }));
        EXPECT_TRUE(errors.empty());
        // The property writer's failure is reported, and the calibrator is
        // no longer present.
        cal.SetPowerOn(true);
        EXPECT_EQ(dev.ErrorCode(), ceTimeOut);
        EXPECT_EQ(errors, std::vector<uint16_t>{ceTimeOut});
        EXPECT_FALSE(cal.Active());
        EXPECT_FALSE(cal.SendStr("O1="));
        QByteArray reply;
        EXPECT_FALSE(cal.ReceiveStr(reply));
        EXPECT_EQ(errors.size(), 3u);
        EXPECT_FALSE(sim.Calibrator().Output);
        EXPECT_EQ(sim.InstrumentLines(3), (QList<QByteArray>{"F3R0M0.0007=", "H50="}));
        // Present again once the link is opened again.
        cal.SetActive(true);
        EXPECT_TRUE(cal.Active());
        cal.SetGPIBDevice(nullptr);
    }
}

// The off left pending by a link that went (the adapter no longer answers
// connections, as a powered-off one): attempts that never wait for the
// adapter on this (the application's) thread, begun and looked at until the
// connection is given up; once the adapter answers, the off goes out and the
// calibrator is back in local control.
TEST(Datron4700, APendingOffWithoutWaitingGoesOutOnceTheAdapterAnswers)
{
    TDatronAdapterRig rig;
    ASSERT_TRUE(rig.Started);
    TDatron4700 cal;
    rig.Attach(cal);
    cal.SetACCurrent(0.1);
    cal.SetPowerOn(true);
    ASSERT_TRUE(WaitUntil([&] { return rig.Sim.Calibrator().Output; }));
    ASSERT_TRUE(rig.Sim.SetAnswering(false));
    rig.Sim.DropConnections();
    ASSERT_TRUE(WaitUntil([&] { return rig.Sim.OpenConnections() == 0; }));
    cal.SetPowerOn(false);
    ASSERT_TRUE(cal.OffPending());
    const int waits = rig.Ctrl.MainThreadWaits();
    // One attempt: its connection begun once, under way until given up.
    const int attempts = rig.Ctrl.ConnectAttempts();
    const size_t told = rig.Errors.size();
    TDatron4700::TOffAttempt attempt = TDatron4700::TOffAttempt::UnderWay;
    EXPECT_TRUE(WaitUntil([&] { return (attempt = cal.SendPendingOffWithoutWaiting()) !=
                                       TDatron4700::TOffAttempt::UnderWay; }, 60000));
    EXPECT_EQ(attempt, TDatron4700::TOffAttempt::Failed);
    EXPECT_EQ(rig.Errors.size(), told + 1) << "the failed attempt is told as a failed opening";
    EXPECT_EQ(rig.Ctrl.ConnectAttempts(), attempts + 1);
    EXPECT_FALSE(cal.Active());
    EXPECT_TRUE(cal.OffPending());
    EXPECT_TRUE(rig.Sim.Calibrator().Output);
    // The adapter answers: the next attempt sends the off.
    rig.Sim.ClearRecord();
    ASSERT_TRUE(rig.Sim.SetAnswering(true));
    EXPECT_TRUE(WaitUntil([&] { return (attempt = cal.SendPendingOffWithoutWaiting()) !=
                                       TDatron4700::TOffAttempt::UnderWay; }, 60000));
    EXPECT_EQ(attempt, TDatron4700::TOffAttempt::Sent);
    EXPECT_FALSE(cal.OffPending());
    EXPECT_TRUE(WaitUntil(
        [&] { return !rig.Sim.Calibrator().Output && rig.Sim.Lines().contains("++loc ++lon 0 ++clr"); }));
    EXPECT_EQ(rig.Sim.InstrumentLines(3), QList<QByteArray>{"O0="});
    EXPECT_EQ(rig.Ctrl.MainThreadWaits(), waits) << "an attempt waited for the adapter";
    // Nothing pending: nothing goes out.
    EXPECT_EQ(cal.SendPendingOffWithoutWaiting(), TDatron4700::TOffAttempt::Sent);
    EXPECT_EQ(rig.Ctrl.ConnectAttempts(), attempts + 2);
    cal.SetGPIBDevice(nullptr);
}

}  // namespace
