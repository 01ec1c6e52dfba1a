// ctest-labels: threads
// ctest-resource-lock: loopback-frames
// The whole program on its instruments' simulators, as a lab runs it
// (in-process, offscreen, the real clock): the measuring unit's simulator
// (commands over TCP, sample frames over UDP, so each block is evaluated on
// the capture thread, not the main thread as under "/SIM") and the control
// box's, both on 127.0.0.1, with a controller over TCP.
// - Recordings by the Record key, by a controller's REC and by a run's
//   AC_Record while blocks arrive and the temperature unit is switched, a
//   value box of the C tan delta page on the insulation temperature: every
//   one is answered, no lock is crossed (ThreadSanitizer), and the program
//   ends on the termination signal. CI records 10 times by REC and 4 by the
//   key (one pass through each lock order is enough for ThreadSanitizer);
//   KQ_LAB_MINUTE=1 in the environment makes it a minute's worth at a lab's
//   pace, 240 RECs (one every 0.25 s) and 200 keys (one every 0.3 s), some
//   minutes of CPU under ThreadSanitizer.
// - A box that answers each request after 900 ms, and one that takes the
//   commands and never answers: while a controller keeps asking, the
//   window's thread never waits for the box, HV OFF reaches the box, and the
//   termination signal ends the program.
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350Startups.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "controls/gui/NumLabel.h"
#include "engine/KQ63xxGlobals.h"
#include "links/KQ6351Devices.h"
#include "links/TETHDevice.h"
#include "links/TETHDeviceFrames.h"
#include "platform/QuitSignals.h"
#include "remote/KQ6350Remote.h"
#include "remote/LANServer.h"
#include "tests/app/KQDocumentRoadSupport.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/remote/TcpClient488.h"
#include "tools/ctrlbox/CtrlBoxSim.h"
#include "tools/ethunit/EthUnitSim.h"
#include "tools/ethunit/FrameStreamer.h"
#include "views/KQMeasDataFrame.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// The measuring unit's simulator streaming its test object to a UDP port of
// loopback, and the control box's simulator.
struct TLabInstruments {
    TEthUnitSim Unit;
    TFrameStreamer Stream;
    TCtrlBoxSim Box;
    uint16_t UdpPort = 0;

    bool Start()
    {
        if (!Unit.Start(0))
            return false;
        Unit.SetEEPROM(0, "board 0");
        Unit.SetEEPROM(1, "board 1");
        UdpPort = FreeUdpPort();
        // A test object the program measures at some hundred volts (far
        // below the box's full scale, which would switch a voltage off).
        TTestObject obj;
        obj.Frequency = 50;
        obj.RefAmplitude = 150;
        obj.TestAmplitude = 110;
        obj.Phase = -0.3;
        obj.Noise = 1;
        Stream.SetTestObject(obj);
        Stream.SetTarget("127.0.0.1", UdpPort);
        Stream.SetSpeed(2);  // twice the unit's rate: more blocks, same road
        Stream.AttachTo(Unit);
        Box.SetGreeting("LAN2IO");
        for (int ch = 1; ch <= 4; ++ch)
            Box.SetChannelTemperature(ch, 23.4);
        return Box.Start();
    }
    ~TLabInstruments()
    {
        Unit.SetStreamHook(nullptr);
        Unit.Stop();
        Stream.Stop();
        Box.Stop();
        SetETHCaptureFactory(nullptr);
    }
};

// The program's fixture: the box at its simulator, the unit at its own
// (frames through the UDP socket: no capture of loopback).
struct TLabFixture : TDocRoadFixture {
    explicit TLabFixture(TLabInstruments& Lab)
    {
        SeedBoxAddress(Lab.Box.Port());
        const uint16_t unitPort = Lab.Unit.Port(), udpPort = Lab.UdpPort;
        SetETHCaptureFactory([udpPort](TETHDevice& d) -> std::unique_ptr<TETHFrameCapture> {
            auto c = std::make_unique<TETHWinPCapCapture>(d, d.Frames());
            c->PCap().SetAllowCapture(false);
            c->PCap().SetCapturePort(udpPort);
            return c;
        });
        S.CreateMeasuringUnit = [unitPort, udpPort](TComponent* Owner) -> T63xxDeviceAbstract* {
            auto* eth = new TETHDevice(Owner);
            eth->SetIPLocalAddress(QStringLiteral("127.0.0.1"));
            eth->SetIPHostAddress(QStringLiteral("127.0.0.1"));
            eth->LanDevice()->SetPort(unitPort);
            eth->SetUDPPort(udpPort);
            eth->SetCalibrationDone(true);
            return eth;
        };
    }
};

// Ends the process when the run has not ended by the deadline: a program
// that froze (crossed locks) takes the event loop with it, so no timer of
// the test could end it.
class TFreezeWatch {
public:
    explicit TFreezeWatch(int Seconds)
        : FThread([this, Seconds] {
              std::unique_lock<std::mutex> l(FLock);
              if (!FDone.wait_for(l, std::chrono::seconds(Seconds), [this] { return FEnded; })) {
                  std::fprintf(stderr, "the program froze: no end within %d s\n", Seconds);
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          })
    {
    }
    ~TFreezeWatch()
    {
        {
            std::lock_guard<std::mutex> l(FLock);
            FEnded = true;
        }
        FDone.notify_all();
        FThread.join();
    }
    TFreezeWatch(const TFreezeWatch&) = delete;
    TFreezeWatch& operator=(const TFreezeWatch&) = delete;

private:
    std::mutex FLock;
    std::condition_variable FDone;
    bool FEnded = false;
    std::thread FThread;
};

// The longest gap between the turns of a 20 ms timer of the window's
// thread, measured on the monotonic clock (how long the thread did not get
// to its events).
class TMainThreadPulse {
public:
    TMainThreadPulse()
    {
        FClock.start();
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const qint64 now = FClock.elapsed();
            FLongest = std::max(FLongest, now - FLast);
            FLast = now;
        });
        FTimer.start(20);
    }
    qint64 LongestGapMs()
    {
        const qint64 now = FClock.elapsed();
        return std::max(FLongest, now - FLast);
    }

private:
    QElapsedTimer FClock;
    QTimer FTimer;
    qint64 FLast = 0;
    qint64 FLongest = 0;
};

// The unit answers and its blocks come; then its start-up ends as the
// engine ends it, and the main window shows.
void LabStart(TKQProgram& P)
{
    ASSERT_TRUE(WaitUntil(
        [&] { return MeasDevice && MeasDevice->IsConnected() && P.Global->NrOfTotMeas.load() >= 3; }, 60000))
        << "no blocks from the unit's simulator";
    P.Startup->Timer1Timer();
    P.Global->WinMsgList.load()->PostNotifyAll(wm_StartupFinished, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return P.MainForm->isVisible() && !P.Startup->isVisible(); }, 10000));
    ASSERT_TRUE(P.Data->KQ6351Device1->IsOpen()) << "the box on its simulator";
}

// A controller on its own thread: connects, enables the remote state and
// sends Count messages (Message(i) the i-th), each waited for.
class TLabController {
public:
    TLabController(uint16_t Port, int Count, std::function<QByteArray(int)> Message)
        : FThread([this, Port, Count, Message] {
              struct TEnd {
                  std::atomic<bool>& Ended;
                  ~TEnd() { Ended.store(true); }
              } end{FEnded};
              TTcpTestClient c;
              if (!c.Connect(Port))
                  return;
              QByteArray reply;
              if (!c.Send("REN '" + TKQ6350Remote::DefaultPassword + "';ISR?\r\n") || !c.ReadLine(reply, 60000))
                  return;
              for (int i = 0; i < Count && !FStop.load(); ++i) {
                  if (!c.Send(Message(i) + "\r\n") || !c.ReadLine(reply, 60000))
                      return;
                  std::lock_guard<std::mutex> l(FLock);
                  FReplies.push_back(reply);
              }
          })
    {
    }
    ~TLabController() { Join(); }
    // Its last message may wait for the main thread: events run meanwhile.
    void Join()
    {
        FStop.store(true);
        WaitUntil([this] { return FEnded.load(); }, 120000);
        if (FThread.joinable())
            FThread.join();
    }
    int Answered()
    {
        std::lock_guard<std::mutex> l(FLock);
        return int(FReplies.size());
    }
    QList<QByteArray> Replies()
    {
        std::lock_guard<std::mutex> l(FLock);
        return FReplies;
    }

private:
    std::atomic<bool> FStop{false};
    std::atomic<bool> FEnded{false};
    std::mutex FLock;
    QList<QByteArray> FReplies;
    std::thread FThread;
};

int LabRowsWithSample(const TFStringGrid& G, const QString& Prefix)
{
    int n = 0;
    for (const QStringList& r : GridDataRows(G))
        n += r.value(2).startsWith(Prefix) ? 1 : 0;
    return n;
}

// One run of the program on the instruments, ended by the termination
// signal after Body (however its checks end).
void RunLab(TLabInstruments& Lab, const std::function<void(TKQProgram&, TLabFixture&)>& Body)
{
    TLabFixture f(Lab);
    InstallQuitOnSignals();
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        struct TTermAtEnd {
            ~TTermAtEnd() { ::raise(SIGTERM); }
        } term;
        LabStart(p);
        if (::testing::Test::HasFatalFailure())
            return;
        Body(p, f);
    };
    {
        TFreezeWatch watch(kUnderThreadSanitizer ? 600 : 240);
        EXPECT_EQ(runAnalyzer({QStringLiteral("/SIMMETREL")}, f.S), 0);
    }
    EXPECT_TRUE(ran);
    EXPECT_EQ(QuitSignalReceived(), SIGTERM) << "the program ended on the signal";
    ResetQuitSignalsForTest();
    // The box's connection ended with the program.
    EXPECT_TRUE(Lab.Box.WaitForOpenConnections(0, 10000));
}

}  // namespace

TEST(KQProgramInstruments, RecordingsWhileBlocksArriveCrossNoLock)
{
    TLabInstruments lab;
    ASSERT_TRUE(lab.Start());
    RunLab(lab, [&](TKQProgram& p, TLabFixture&) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        TFStringGrid& grid = *page.ML->sgMeasData;
        RoadChooseCell(w, false, 1);
        ASSERT_EQ(p.Data->ActCellToMeasure(), 1);
        // A value box of the page on the insulation temperature: its text
        // is made at every block.
        const int insulation = p.Global->GetMeasValueIdx(rlInsulTemp);
        ASSERT_GE(insulation, 0);
        TNumLabel& valueBox = *page.KQMeasDataFrame1->stDisp[2];
        ChoosePopupEntry(page.KQMeasDataFrame1->bnSelectDisp[2], p.Global->MeasValList->Title(insulation));
        ASSERT_TRUE(WaitUntil([&] { return valueBox.Caption().contains(QStringLiteral("\u00B0C")); }, 20000))
            << valueBox.Caption().toStdString();
        const int64_t blocksBefore = p.Global->NrOfTotMeas.load();
        // A controller records and switches the temperature unit between
        // the recordings.
        const bool minute = qEnvironmentVariableIsSet("KQ_LAB_MINUTE");
        const int Recs = minute ? 240 : 10;
        TLabController controller(uint16_t(p.Remote->LANServer()->Port()), Recs, [](int i) -> QByteArray {
            return (i % 2 ? "TEMP:UNIT FAHR;REC;DDR?" : "TEMP:UNIT CELS;REC;DDR?");
        });
        // The Record key meanwhile.
        const int Keys = minute ? 200 : 4;
        for (int k = 0; k < Keys; ++k) {
            TypeText(page.edSampleId, QStringLiteral("KEY-%1").arg(k));
            QTest::mouseClick(page.bnRecData, Qt::LeftButton);
            ProcessEvents();
        }
        // A run's recordings with the voltage on (the heating's prompt was
        // answered OK before), then the voltage off.
        {
            TLiquidOneLinks links;
            ShowSeqPrompt(TSeqPromptKind::HVConnect, QStringLiteral("AC:HVOn"), htLiquid1);
            TLiquidOneRun started("BEGIN\r\n  AC_Record('RUN-1', 1);\r\n  AC_Record('RUN-2', 1);\r\n"
                                  "  AC_Record('RUN-3', 1);\r\n  AC_HVOff;\r\nEND.\r\n");
            ASSERT_EQ(started.Error, QByteArray());
            EXPECT_TRUE(WaitUntil([&] { return !started.Run.IsRunning(); }, 120000))
                << started.Messages.join('|').left(2000).toStdString();
            EXPECT_NE(started.Run.State(), ssBroken) << started.Messages.join('|').left(2000).toStdString();
        }
        ASSERT_TRUE(WaitUntil([&] { return controller.Answered() == Recs; }, 120000))
            << controller.Answered() << " of " << Recs << " answered";
        controller.Join();
        // Every recording is a row; the blocks came all along.
        for (int k = 0; k < Keys; ++k)
            EXPECT_GE(LabRowsWithSample(grid, QStringLiteral("KEY-%1").arg(k)), 1) << k;
        EXPECT_EQ(LabRowsWithSample(grid, QStringLiteral("RUN-")), 3);
        EXPECT_EQ(int(GridDataRows(grid).size()), Keys + 3 + Recs);
        EXPECT_GT(p.Global->NrOfTotMeas.load(), blocksBefore + 5);
        for (const QByteArray& r : controller.Replies())
            EXPECT_TRUE(r == "0" || r == "1") << r.constData();
        // The value box shows the temperature in the unit set last.
        EXPECT_TRUE(WaitUntil([&] { return valueBox.Caption().contains(QStringLiteral("\u00B0F")); }, 10000))
            << valueBox.Caption().toStdString();
    });
}

namespace {

// HV on with a box that answers; then the box turns slow or silent
// (MakeSlow) while a controller keeps asking for the identification and a
// measured value: HV OFF acts at once and reaches the box, the controller is
// answered, and the window's thread never waits for the box (no exchange of
// it on that thread, counted by the box) until the box has taken Requests
// more requests; the termination signal then ends the program.
void SlowBoxRun(const std::function<void(TCtrlBoxSim&)>& MakeSlow, int Requests)
{
    TLabInstruments lab;
    ASSERT_TRUE(lab.Start());
    RunLab(lab, [&](TKQProgram& p, TLabFixture&) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        TCtrlBoxSim& box = lab.Box;
        RoadChooseCell(w, false, 1);
        w.SetFunctionKeys();
        QTest::mouseClick(w.bnF[0], Qt::LeftButton);
        ProcessEvents();
        ASSERT_TRUE(page.IsHVOn());
        ASSERT_TRUE(WaitUntil([&] { return box.Output(86); }, 10000)) << "the box's AC relay";
        // A controller asks all the time: the identification (the worker
        // alone) and the frequency (a value text, made in the main thread).
        TLabController controller(uint16_t(p.Remote->LANServer()->Port()), 100000,
                                  [](int) -> QByteArray { return "*IDN?;FREQ?"; });
        ASSERT_TRUE(WaitUntil([&] { return controller.Answered() >= 2; }, 30000));
        TMainThreadPulse pulse;
        const auto isRequest = [](const QByteArray& c) {
            return c.startsWith('I') || c == "*idn?" || c == "ACS?" || c == "TEMP?" || c == "HUM?" ||
                   c.contains(" R ");
        };
        const auto requests = [&] {
            int n = 0;
            for (const QByteArray& c : box.CommandTexts())
                n += isRequest(c) ? 1 : 0;
            return n;
        };
        MakeSlow(box);
        const int before = requests();
        const int answeredBefore = controller.Answered();
        // HV OFF: off at once for the program; the box gets its relay open.
        QTest::mouseClick(w.bnF[0], Qt::LeftButton);
        ProcessEvents();
        EXPECT_FALSE(page.IsHVOn());
        EXPECT_TRUE(WaitUntil([&] { return !box.Output(86); }, 60000)) << "the relay stays closed";
        EXPECT_TRUE(WaitUntil([&] { return requests() >= before + Requests; }, 120000))
            << requests() - before << " requests";
        EXPECT_GT(controller.Answered(), answeredBefore) << "the controller was answered meanwhile";
        // No wait for the box on the window's thread, from the start on (the
        // box's own thread takes every exchange); the pulse is a backstop
        // against a stall of any other kind.
        EXPECT_EQ(p.Data->KQ6351Device1->MainThreadWaits(), 0) << "the window's thread waited for the box";
        EXPECT_LT(pulse.LongestGapMs(), 60000) << "the window's thread stalled";
        controller.Join();
    });
}

}  // namespace

TEST(KQProgramInstruments, ABoxAnsweringAfter900msStallsNoWindow)
{
    SlowBoxRun([](TCtrlBoxSim& Box) { Box.SetReplyDelay(900); }, 6);
}

TEST(KQProgramInstruments, ABoxThatNeverAnswersStallsNoWindow)
{
    SlowBoxRun([](TCtrlBoxSim& Box) { Box.SetSilent(true); }, 6);
}

