#pragma once
// The whole program on its instruments' simulators, as a lab runs it
// (in-process, offscreen, the real clock): the measuring unit's simulator
// (commands over TCP, sample frames over UDP, so each block is evaluated on
// the capture thread, not the main thread as under "/SIM") and the control
// box's, both on 127.0.0.1, a controller over TCP, and the watches of a run
// (a freeze of the whole process, the turns of the window's thread).
#include "app/KQ6350Main.h"
#include "app/KQ6350Startups.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "engine/KQ63xxGlobals.h"
#include "links/KQ6351Devices.h"
#include "links/TETHDevice.h"
#include "links/TETHDeviceFrames.h"
#include "platform/QuitSignals.h"
#include "remote/KQ6350Remote.h"
#include "tests/app/KQDocumentRoadSupport.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/engine/KQGlobalLoopback.h"
#include "tests/remote/TcpClient488.h"
#include "tools/ctrlbox/CtrlBoxSim.h"
#include "tools/ethunit/EthUnitSim.h"
#include "tools/ethunit/FrameStreamer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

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
        SetLoopbackCapture(udpPort, false);
        S.CreateMeasuringUnit = [unitPort, udpPort](TComponent* Owner) -> T63xxDeviceAbstract* {
            return NewLoopbackETHDevice(Owner, unitPort, udpPort);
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
inline void LabStart(TKQProgram& P)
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
// sends Count messages (Message(i) the i-th), each waited for; the longest
// wait for an answer is kept (a figure to report, never a bound to test).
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
                  QElapsedTimer answer;
                  answer.start();
                  if (!c.Send(Message(i) + "\r\n") || !c.ReadLine(reply, 60000))
                      return;
                  std::lock_guard<std::mutex> l(FLock);
                  FReplies.push_back(reply);
                  FLongestMs = std::max(FLongestMs, answer.elapsed());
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
    qint64 LongestAnswerMs()
    {
        std::lock_guard<std::mutex> l(FLock);
        return FLongestMs;
    }

private:
    std::atomic<bool> FStop{false};
    std::atomic<bool> FEnded{false};
    std::mutex FLock;
    QList<QByteArray> FReplies;
    qint64 FLongestMs = 0;
    std::thread FThread;
};

// How a run of the program on the instruments ends after its body: the
// termination signal, or the close button's "Exit to Windows" (the program
// then ends by itself, with 0 and no signal).
enum class TLabEnd { Signal, ExitKey };

// "Exit to Windows" from the close button's popup, as the operator chooses
// it. The backstop catches a close that leaves the program running, far
// beyond any close on a busy machine: it times nothing.
inline void LabExitToWindows(TKQ6350MainForm& W)
{
    QTimer::singleShot(300000, &W, [] {
        ADD_FAILURE() << "\"Exit to Windows\" did not end the program";
        QApplication::exit(1);
    });
    ChoosePopupEntry(W.bnClose, QStringLiteral("Exit to Windows"));
}

// One run of the program on the instruments (Prepare, when given, readies
// the fixture before the start), ended as End says after Body (however its
// checks end).
inline void RunLab(TLabInstruments& Lab, const std::function<void(TKQProgram&, TLabFixture&)>& Body,
                   TLabEnd End = TLabEnd::Signal, const std::function<void(TLabFixture&)>& Prepare = {})
{
    TLabFixture f(Lab);
    if (Prepare)
        Prepare(f);
    InstallQuitOnSignals();
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        struct TEndOfRun {
            TLabEnd End;
            TKQ6350MainForm& W;
            ~TEndOfRun()
            {
                if (End == TLabEnd::Signal)
                    ::raise(SIGTERM);
                else
                    LabExitToWindows(W);
            }
        } end{End, *p.MainForm};
        LabStart(p);
        if (::testing::Test::HasFatalFailure())
            return;
        Body(p, f);
    };
    {
        TFreezeWatch watch(kUnderThreadSanitizer ? 600 : 400);
        EXPECT_EQ(runAnalyzer({QStringLiteral("/SIMMETREL")}, f.S), 0);
    }
    EXPECT_TRUE(ran);
    if (End == TLabEnd::Signal)
        EXPECT_EQ(QuitSignalReceived(), SIGTERM) << "the program ended on the signal";
    else
        EXPECT_EQ(QuitSignalReceived(), 0) << "the program ended by itself";
    ResetQuitSignalsForTest();
    // The box's connection ended with the program.
    EXPECT_TRUE(Lab.Box.WaitForOpenConnections(0, 10000));
}
