/*
 * Builds the printer's command bytes and sends queued text and picture lines to it from a thread
 * of its own. The public print calls only append to a queue under FLock; Execute runs Pass again
 * and again, and each pass sends at most one text byte or one raster line from the front. Pass
 * also polls the status bytes that set the busy flag and hold back sending. The thread starts
 * paused, so nothing leaves the queue until Active finds the printer present and resumes it.
 */
#include "links/GPTPrinters.h"

#include "core/LogFile.h"
#include "links/PCXImage.h"
#include "platform/Clock.h"
#include "platform/Win1252.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>

// ---- commands ----------------------------------------------------------------------------

QByteArray GPTCommands::CharSize(TFontSize Size)
{
    QByteArray b;
    b.append(ESC).append('P').append(char(std::clamp(Size, 1, 4)));
    return b;
}

QByteArray GPTCommands::SingleSize()
{
    QByteArray b;
    // The zero is a byte of the command. It is appended as a single char, because a C string would
    // end at it.
    b.append(ESC).append('H').append('\0');
    return b;
}

QByteArray GPTCommands::DoubleSize()
{
    QByteArray b;
    b.append(ESC).append('H').append(char(1));
    return b;
}

QByteArray GPTCommands::PaperFeed()
{
    QByteArray b;
    b.append(ESC).append('F').append('\0').append('x');
    return b;
}

QByteArray GPTCommands::LowPowerMode()
{
    QByteArray b;
    b.append(ESC).append('[').append(char(64)).append(char(24));
    return b;
}

// ---- the sending thread ------------------------------------------------------------------

TPrintThread::TPrintThread(TCommIFace* AComDev) : ComDev(AComDev)
{
    // Started in the constructor body, when the lock, queue and flags that Execute uses already
    // exist.
    FThread = std::thread([this] { Execute(); });
}

TPrintThread::~TPrintThread()
{
    {
        // Setting the flag under the lock keeps the thread from missing it between testing its
        // condition and going to sleep. A pass under way is finished; what is still queued is
        // dropped.
        std::lock_guard<std::mutex> l(FLock);
        FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TPrintThread::Send(const QByteArray& s)
{
    // An empty text item must not get into the queue, since Pass takes the first byte of the front
    // item.
    if (s.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> l(FLock);
        // Text joins the text queued last, unless the sending thread has
        // started on that item (only the front is ever being sent).
        if (FQueue.size() > 1 && !FQueue.back().Raster)
            FQueue.back().Data.append(s);
        else
            FQueue.push_back({false, s});
    }
    FWake.notify_all();
}

void TPrintThread::SendRaster(const QByteArray& Line)
{
    {
        std::lock_guard<std::mutex> l(FLock);
        FQueue.push_back({true, Line});
    }
    FWake.notify_all();
}

int TPrintThread::Pending() const
{
    std::lock_guard<std::mutex> l(FLock);
    int n = 0;
    // Mixed units: five bytes of text and two raster lines give 7.
    for (const TItem& i : FQueue)
        n += i.Raster ? 1 : int(i.Data.size());
    return n;
}

void TPrintThread::SetOnStatusChanged(TOnPrintNotify Handler)
{
    std::lock_guard<std::mutex> l(FLock);
    FStatusChanged = std::move(Handler);
}

void TPrintThread::SetPaused(bool Value)
{
    {
        std::lock_guard<std::mutex> l(FLock);
        FPaused = Value;
    }
    FWake.notify_all();
}

void TPrintThread::SetHeld(bool Value)
{
    {
        std::lock_guard<std::mutex> l(FLock);
        FHeld = Value;
    }
    FWake.notify_all();
}

bool TPrintThread::Paused() const
{
    std::lock_guard<std::mutex> l(FLock);
    return FPaused;
}

bool TPrintThread::Busy()
{
    if (!ComDev)
        return FIsBusy.load();
    char ch = 0;
    ComDev->ReadCh(ch);
    int status = -1;
    // Any received byte clears the paper-end flag, and only "P" sets it again. An unknown byte
    // leaves the busy flag alone but still restarts the time-out.
    if (ComDev->ErrorCode() == ceOK) {
        FIsPaperEnd = false;
        switch (uint8_t(ch) >= 'a' && uint8_t(ch) <= 'z' ? uint8_t(ch) - 32 : uint8_t(ch)) {
        case GPTCommands::XOn:
            FIsBusy = false;
            status = psXOn;
            break;
        case GPTCommands::XOff:
            FIsBusy = true;
            status = psXOff;
            break;
        case 'P':
            FIsBusy = true;
            FIsPaperEnd = true;
            status = psPaperEnd;
            break;
        default: break;
        }
        FLastByteTime = TickCount();
    }
    // Keeps a lost XOn from blocking the queue for good. Restarting the time gives the next XOff a
    // full time-out again; the paper-end flag is left as it is.
    if (TicksSince(FLastByteTime) > BusyTimeOut) {
        FIsBusy = false;
        FLastByteTime = TickCount();
    }
    // Repeated equal bytes are reported once. FLastStatus changes only after a handler has run, so
    // a status that found no handler is still reported when its byte comes again.
    if (status >= 0 && status != FLastStatus) {
        TOnPrintNotify handler;
        {
            // The handler is copied and called outside the lock, so it may itself queue text or
            // pause the thread without a deadlock.
            std::lock_guard<std::mutex> l(FLock);
            handler = FStatusChanged;
        }
        if (handler) {
            handler(TPrintStatus(status));
            FLastStatus = status;
        }
    }
    return FIsBusy.load();
}

uint32_t TPrintThread::Pass()
{
    uint32_t wait = 0;
    // The status is read on passes 0, 10, 20 and so on, so an XOff takes effect only at the next
    // such pass.
    if (FPassCount.load() % 10 == 0)
        wait = Busy() ? 10 : 1;
    if (!FIsBusy.load() && ComDev) {
        // Only this thread removes items, so the front stays while it is sent.
        bool have = false, raster = false;
        QByteArray data;
        {
            std::lock_guard<std::mutex> l(FLock);
            if (!FQueue.empty()) {
                have = true;
                raster = FQueue.front().Raster;
                // A copy is sent without holding the lock, so callers can go on queueing while the
                // device is slow.
                data = raster ? FQueue.front().Data : FQueue.front().Data.left(1);
            }
        }
        if (have) {
            // Raster lines count as sent whatever the device reports; only a text byte with an
            // error stays at the front.
            bool sent = true;
            if (raster) {
                ComDev->SendStr(data);
                wait = std::max(wait, RasterPause);
            } else {
                ComDev->WriteCh(data.at(0));
                sent = ComDev->ErrorCode() == ceOK;
                if (!sent)
                    wait = std::max<uint32_t>(wait, 10);  // kept, tried again
            }
            if (sent) {
                std::lock_guard<std::mutex> l(FLock);
                TItem& front = FQueue.front();
                if (front.Raster || front.Data.size() <= 1)
                    FQueue.pop_front();
                else
                    front.Data.remove(0, 1);
            }
        }
    }
    FPassCount.fetch_add(1);
    std::lock_guard<std::mutex> l(FLock);
    // With nothing left to send the longer wait applies, which Execute recognises as idle and cuts
    // short when new data arrives.
    if (FQueue.empty())
        wait = std::max(wait, IdleWait);
    return wait;
}

void TPrintThread::Execute()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> l(FLock);
            FWake.wait(l, [this] { return FStop || (!FPaused && !FHeld); });
            if (FStop)
                return;
        }
        // Stands when Pass throws, so a failing device is retried every 10 ms and not in a tight
        // loop.
        uint32_t wait = 10;
        try {
            wait = Pass();
        } catch (...) {
            // A failing pass is repeated.
        }
        if (wait == 0)
            continue;
        std::unique_lock<std::mutex> l(FLock);
        // New data ends only an idle wait. The pause after a raster line and the retry delay run
        // their full time unless the thread is stopped, paused or held.
        const bool idle = wait >= IdleWait;
        FWake.wait_for(l, std::chrono::milliseconds(wait),
                       [&] { return FStop || FPaused || FHeld || (idle && !FQueue.empty()); });
    }
}

// ---- the printer -------------------------------------------------------------------------

TGPTPrinter::TGPTPrinter(TComponent* AOwner) : TComponent(AOwner), pComDev(new TRS232Device(this))
{
    pComDev->SetName(QStringLiteral("pComDev"));
    pComDev->SetBaudRate(9600);
    pComDev->SetDataBits(8);
    pComDev->SetParity(rsNone);
    pComDev->SetStopBits(1);
    pComDev->SetProtocol(rsNoProtocol);
    pComDev->SetEOS(eosNone);
    pComDev->SetTimeOut(1);
    pComDev->SetComPort(rsCOM1);
    FThread = std::make_unique<TPrintThread>(pComDev);
}

TGPTPrinter::~TGPTPrinter()
{
    // The thread goes before the device it writes to.
    FThread.reset();
}

void TGPTPrinter::SetRS232Port(TRs232Port Value)
{
    // The enumeration value is one less than the port number. The choice reaches the device only
    // in Open.
    const QString device = SerialPortDevice(QStringLiteral("COM%1").arg(int(Value) + 1));
    if (QFileInfo::exists(device))
        FComPort = Value;
}

void TGPTPrinter::SetLink(TCommIFace* Link)
{
    // Ends the old thread before the link changes; its unsent queue goes with it. The new thread
    // starts paused, so Active or Open has to be called before anything is printed, and it needs
    // the handler again.
    FThread.reset();
    FLink = Link;
    FThread = std::make_unique<TPrintThread>(this->Link());
    FThread->SetOnStatusChanged(FStatusChanged);
}

bool TGPTPrinter::Open()
{
    pComDev->SetComPort(FComPort);
    Link()->Open();
    return Active();
}

void TGPTPrinter::Close()
{
    // Pausing keeps the queue, so unsent text goes out once Active resumes the thread.
    FThread->SetPaused(true);
    Link()->Close();
}

bool TGPTPrinter::CheckActive()
{
    TCommIFace* link = Link();
    return link && link->Present();
}

bool TGPTPrinter::Active()
{
    const bool present = CheckActive();
    // The thread does not test presence itself, so callers must call this again after the printer
    // has come or gone.
    FThread->SetPaused(!present);
    return present;
}

void TGPTPrinter::Queue(const QByteArray& Bytes) { FThread->Send(Bytes); }

bool TGPTPrinter::Print(const QString& Text, TFontSize ASize)
{
    // Size command and text are queued in one call, so output from another thread cannot get
    // between them. The result says only that the text was queued.
    Queue(GPTCommands::CharSize(ASize) + Win1252Encode(Text));
    return true;
}

bool TGPTPrinter::PrintLn(const QString& Text, TFontSize ASize)
{
    Queue(GPTCommands::CharSize(ASize) + Win1252Encode(Text) + '\r');
    return true;
}

void TGPTPrinter::PrintSingleSize(const QString& Text) { Queue(GPTCommands::SingleSize() + Win1252Encode(Text) + '\r'); }

void TGPTPrinter::PrintDoubleSize(const QString& Text) { Queue(GPTCommands::DoubleSize() + Win1252Encode(Text) + '\r'); }

void TGPTPrinter::PaperFeed() { Queue(GPTCommands::PaperFeed()); }

void TGPTPrinter::PrintLowPowerMode() { Queue(GPTCommands::LowPowerMode()); }

bool TGPTPrinter::PrintGrafik(const QString& FileName, bool Invers)
{
    FGrafikError.clear();
    // GrafikError stays empty in this case, which tells an absent printer from a refused picture.
    if (!Active())
        return false;
    TPCXImage image(FileName);
    image.Invers = Invers;
    if (image.Print([this](const QByteArray& Line) { FThread->SendRaster(Line); }))
        return true;
    FGrafikError = image.ErrorText();
    WriteProgramLog(FGrafikError);
    return false;
}

// Reads the flag only. Polling here would take status bytes away from the sending thread.
bool TGPTPrinter::Busy() { return FThread->IsBusy(); }

bool TGPTPrinter::IsPaperEnd() const { return FThread->IsPaperEnd(); }

void TGPTPrinter::SetOnStatusChanged(TOnPrintNotify Handler)
{
    // The copy is kept because SetLink has to hand the handler to a new thread.
    FStatusChanged = std::move(Handler);
    FThread->SetOnStatusChanged(FStatusChanged);
}
