#pragma once
// The serial panel printer: TGPTPrinter (a component owned by the global
// instrument state as LinePrinter) and its sending thread TPrintThread.
//
// Everything sent goes through the thread's queue, in order: text one byte
// per pass under the printer's XON/XOFF flow control and paper-end signal,
// raster lines of a picture whole, each followed by a 50 ms pause of the
// thread. Text is encoded to Windows-1252 when it is queued (characters the
// code page lacks become "?"), so the caller never waits for the line.
//
// The printer talks through a link: its own RS-232 device (9600 8N1, no
// protocol, no terminator, time-out 1 ms) unless SetLink gives another one
// (tests). Presence is the link's Present(): for the serial device the
// clear-to-send line. While the printer is absent the thread is paused (on a
// condition variable) and keeps what is queued.
#include "links/CommIFaceRS232.h"
#include "platform/Component.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

enum TPrintStatus { psOk, psXOn, psXOff, psPaperEnd };
using TFontSize = int;  // 1 .. 4
using TOnPrintNotify = std::function<void(TPrintStatus PrintStatus)>;

// Printer commands.
namespace GPTCommands {
constexpr char ESC = 27;
constexpr char XOn = 17;
constexpr char XOff = 19;
QByteArray CharSize(TFontSize Size);  // ESC "P" n (n clamped to 1..4)
QByteArray SingleSize();              // ESC "H" 0
QByteArray DoubleSize();              // ESC "H" 1
QByteArray PaperFeed();               // ESC "F" 0 "x"
QByteArray LowPowerMode();            // ESC "[" 64 24
}  // namespace GPTCommands

class TPrintThread {
public:
    // Milliseconds of the thread's waits.
    static constexpr uint32_t BusyTimeOut = 5000;  // no status byte: a busy printer counts as ready
    static constexpr uint32_t RasterPause = 50;
    static constexpr uint32_t IdleWait = 300;

    // Starts the thread paused; ComDev is not owned (nullptr: nothing is sent).
    explicit TPrintThread(TCommIFace* AComDev);
    ~TPrintThread();  // ends the thread
    TPrintThread(const TPrintThread&) = delete;
    TPrintThread& operator=(const TPrintThread&) = delete;

    // Queues bytes of text (already encoded) / one raster line (sent whole).
    void Send(const QByteArray& s);
    void SendRaster(const QByteArray& Line);
    // Bytes and lines not yet sent.
    int Pending() const;

    // The busy poll: reads one status byte (17 XOn, 19 XOff, "P"/"p" paper
    // end); after BusyTimeOut ms without any byte the busy flag is cleared.
    bool Busy();
    bool IsBusy() const { return FIsBusy.load(); }
    bool IsPaperEnd() const { return FIsPaperEnd.load(); }

    // Called in the sending thread with every new status.
    void SetOnStatusChanged(TOnPrintNotify Handler);

    // Paused: the thread sends nothing and keeps its queue.
    void SetPaused(bool Value);
    bool Paused() const;

    // Held: the thread runs no pass whether paused or not; the caller runs
    // the passes itself (tests). Never call Pass while the thread may run.
    void SetHeld(bool Value);
    // One pass of the loop (the thread's body; tests call it on a held
    // thread). Returns the wait in ms the loop takes after it.
    uint32_t Pass();
    // Passes run so far.
    uint64_t PassCount() const { return FPassCount.load(); }

private:
    struct TItem {
        bool Raster = false;
        QByteArray Data;
    };
    void Execute();

    TCommIFace* const ComDev;
    mutable std::mutex FLock;  // queue, pause, stop, handler
    std::condition_variable FWake;
    std::deque<TItem> FQueue;
    bool FPaused = true;
    bool FHeld = false;
    bool FStop = false;
    TOnPrintNotify FStatusChanged;
    std::atomic<bool> FIsBusy{false};
    std::atomic<bool> FIsPaperEnd{false};
    std::atomic<uint64_t> FPassCount{0};
    // Sending thread (or the test that drives Pass) only.
    uint32_t FLastByteTime = 0;
    int FLastStatus = -1;  // none reported yet
    std::thread FThread;
};

class TGPTPrinter : public TComponent {
public:
    explicit TGPTPrinter(TComponent* AOwner = nullptr);
    ~TGPTPrinter() override;
    QString ClassName() const override { return QStringLiteral("TGPTPrinter"); }

    // The port; a port whose serial device does not exist is ignored.
    TRs232Port RS232Port() const { return FComPort; }
    void SetRS232Port(TRs232Port Value);
    // The printer's own serial device.
    TRS232Device* ComDev() const { return pComDev; }
    // Another link in place of the serial device (not owned; nullptr: the
    // serial device again). Set before printing starts.
    void SetLink(TCommIFace* Link);
    TCommIFace* Link() const { return FLink ? FLink : pComDev; }

    // Copies the port into the device, opens it; then Active.
    bool Open();
    void Close();
    // The printer is present; pauses or resumes the thread to match.
    bool Active();
    // Presence only, the thread untouched.
    bool CheckActive();

    bool Print(const QString& Text, TFontSize ASize = 1);
    bool PrintLn(const QString& Text, TFontSize ASize = 1);
    void PrintSingleSize(const QString& Text);
    void PrintDoubleSize(const QString& Text);
    void PaperFeed();
    void PrintLowPowerMode();
    // Queues the picture's raster lines when Active; false when the printer
    // is not active or the picture is refused (GrafikError says why).
    bool PrintGrafik(const QString& FileName, bool Invers);
    const QString& GrafikError() const { return FGrafikError; }

    bool Busy();
    bool IsPaperEnd() const;
    void SetOnStatusChanged(TOnPrintNotify Handler);
    TPrintThread* PrintThread() const { return FThread.get(); }

private:
    void Queue(const QByteArray& Bytes);

    TRS232Device* pComDev;  // owned (component)
    TCommIFace* FLink = nullptr;
    TRs232Port FComPort = rsCOM1;
    std::unique_ptr<TPrintThread> FThread;  // always there (made again for a new link)
    TOnPrintNotify FStatusChanged;
    QString FGrafikError;
};
