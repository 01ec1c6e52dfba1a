/*
 * Keeps track of which devices can be reached on the 1394 bus and carries out their register
 * transfers. Plug messages, and the resets posted by the reset thread, reach TFWBus::WndProc and
 * lead to ScanDevices, which reopens the registered devices whose identifiers match a node and
 * rebuilds the active list. The scan starts a timer whose tick sends WM_FW_SCAN_FINISHED, lifting
 * the transfer stop that WM_DEVICECHANGE set. A bus must exist before a TFWDevice is built,
 * because the device registers itself there. FSelDevice, guarded by FSelLock, serves the reset
 * thread, the clock readings and ForceBusReset.
 */
#include "links/FW6360s.h"

#include "core/LogFile.h"
#include "core/MQThreads.h"
#include "core/WinMsgList.h"
#include "core/WinTools.h"
#include "links/FWIsoDecode.h"
#include "platform/Clock.h"
#include "platform/FireWireIds.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace {

// Claimed in the constructor and cleared as the last step of the destructor, so later callers of
// Instance get null.
std::atomic<TFWBus*> Bus{nullptr};

// GetBusTime's state: the seconds offset and the previous seconds reading.
std::mutex BusTimeLock;
// Empty until the first reading sets it to minus that reading's seconds. BusTimeLock guards it
// together with PrevSeconds, as the two have to change as a pair.
std::optional<int32_t> SecondsOffset;
uint32_t PrevSeconds = 0;

}  // namespace

// The reset thread: waits for the kit's reset notification on the selected
// device and hands each reset to the bus window; idle while none is selected.
class TFWBusResetThread : public TMQThread {
public:
    explicit TFWBusResetThread(TFWBus& ABus) : TMQThread(true), B(ABus) {}
    // Ends the loop wherever it waits (the caller then frees the thread).
    void Stop()
    {
        // Both flags are set before the wake-ups below, so the woken thread finds its loop
        // condition false. The thread may be waiting in the driver or on FSelChanged: CancelWait
        // ends the first wait, notify_all the second.
        FStop.store(true);
        Terminate();
        std::lock_guard<std::mutex> l(B.FSelLock);
        if (B.FSelDevice)
            B.FSelDevice->CancelWait();
        B.FSelChanged.notify_all();
    }

protected:
    void Execute() override
    {
        while (!Terminated() && !FStop.load()) {
            std::shared_ptr<IFWDeviceClient> dev;
            {
                std::unique_lock<std::mutex> l(B.FSelLock);
                B.FSelChanged.wait(l, [&] { return B.FSelDevice != nullptr || FStop.load(); });
                // The copy keeps the client alive during the wait below. That wait runs without
                // FSelLock, since SetSelDevice needs the lock to cancel it.
                dev = B.FSelDevice;
            }
            if (FStop.load() || !dev)
                continue;
            const uint32_t r = dev->WaitForBusReset();
            // The reset is posted, not handled here, so the scan runs in the window's thread.
            // FWErrAborted just goes round the loop to pick up whichever client is selected now.
            if (r == FWErrBusResetNotification) {
                PostMessage(B.MsgWnd(), wm_FWBusReset, 0, 0);
            } else if (r != FWErrAborted) {
                // This client cannot wait (closed or gone): wait for another one.
                std::unique_lock<std::mutex> l(B.FSelLock);
                // Without this wait, a client that fails at once would make the loop spin.
                B.FSelChanged.wait(l, [&] { return B.FSelDevice != dev || FStop.load(); });
            }
        }
    }

private:
    TFWBus& B;
    std::atomic<bool> FStop{false};
};

uint32_t SetHostControllerState(bool Enable) { return FireWireKit().SetHostControllerState(Enable); }

void ResetBusTime()
{
    std::lock_guard<std::mutex> l(BusTimeLock);
    SecondsOffset.reset();
    PrevSeconds = 0;
}

uint32_t GetBusCycleTime()
{
    TFWBus* bus = TFWBus::Instance();
    const std::shared_ptr<IFWDeviceClient> dev = bus ? bus->SelDevice() : nullptr;
    uint32_t ct = 0;
    // A missing bus or selected client is handled like a failed read: logged, then answered with
    // 0.
    const uint32_t e = dev ? dev->GetCycleTime(ct) : FWErrNoDevice;
    if (e != 0) {
        DebugOutFmt(QStringLiteral("CylceTimeError: %s"), {FWErrorText(e)}, true);
        return 0;
    }
    return ct;
}

long double GetBusTime()
{
    TFWBus* bus = TFWBus::Instance();
    const std::shared_ptr<IFWDeviceClient> dev = bus ? bus->SelDevice() : nullptr;
    uint32_t ct = 0;
    const uint32_t e = dev ? dev->GetCycleTime(ct) : FWErrNoDevice;
    if (e != 0) {
        DebugOutFmt(QStringLiteral("CylceTimeError: %s"), {FWErrorText(e)}, true);
        return 0;
    }
    uint32_t o, c, s;
    SplitCycleTime(ct, o, c, s);
    std::lock_guard<std::mutex> l(BusTimeLock);
    // A first reading of 120 s sets the offset to -120, so the count begins at 0 plus the
    // fraction. A later reading of 3 is below 120, so the timer has wrapped: the offset becomes 8
    // and the sum 11, which is the 8 s up to the wrap plus 3. A drop adds a single wrap, so
    // successive readings must be less than 128 s apart.
    if (!SecondsOffset)
        SecondsOffset = -int32_t(s);
    else if (s < PrevSeconds)
        *SecondsOffset += 128;
    PrevSeconds = s;
    // A cycle lasts 125 microseconds and the offset inside it counts ticks of 24.576 MHz: c = 4000
    // adds 0.5 s, o = 1536 adds 0.0000625 s.
    return (long double)(*SecondsOffset) + s + c * 0.000125L + o / 24576000.0L;
}

// ---- TFWBus --------------------------------------------------------------------

TFWBus::TFWBus(TComponent* AOwner) : TComponent(AOwner)
{
    TFWBus* expected = nullptr;
    // Test and claim are one atomic step, so two buses built at the same moment cannot both
    // succeed.
    if (!Bus.compare_exchange_strong(expected, this))
        throw std::runtime_error("TFWBus.Create: only one TFWBus possible");
    FActive = true;
    ResetBusTime();
    // Created before the window it posts to. That works because it posts only for a selected
    // client, and a client is selected by a scan, which needs the finished bus.
    FResetThread = TMQThread::Create<TFWBusResetThread>(*this);
    FMsgWnd = AllocateHWnd(nullptr, [this](TMessage& m) { WndProc(m); });
    FWinMsgList = std::make_unique<TWinMsgList>();
    FTimer = std::make_unique<QTimer>();
    FTimer->setInterval(2000);
    QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] { OnTimer(); });
    // A refused registration is logged and the bus carries on; the flag keeps the destructor from
    // undoing a registration that was not made.
    FNotifyRegistered = FireWireKit().RegisterDeviceNotification(FMsgWnd);
    if (!FNotifyRegistered)
        DebugOutFmt(QStringLiteral("RegisterDeviceNotification failed, errcode:%08X\r\n"), {FWErrNoDevice}, true);
}

TFWBus::~TFWBus()
{
    // The event sources stop first and the window goes after them. The reset thread reads
    // FSelDevice and posts to FMsgWnd, so it must have ended before either is given up.
    FTimer->stop();
    if (FNotifyRegistered)
        FireWireKit().UnregisterDeviceNotification(FMsgWnd);
    FResetThread->Stop();
    FResetThread->Free();
    FResetThread = nullptr;
    SetSelDevice(nullptr);
    DeallocateHWnd(FMsgWnd);
    // The devices are not owned by the bus and may outlive it, so the link to each is cut here.
    for (TFWDevice* d : FRegDevList)
        RemoveFreeNotification(d);
    FRegDevList.clear();
    FActDevList.clear();
    Bus.store(nullptr);
}

TFWBus* TFWBus::Instance() { return Bus.load(); }

std::shared_ptr<IFWDeviceClient> TFWBus::SelDevice() const
{
    std::lock_guard<std::mutex> l(FSelLock);
    return FSelDevice;
}

void TFWBus::SetSelDevice(std::shared_ptr<IFWDeviceClient> Client)
{
    std::lock_guard<std::mutex> l(FSelLock);
    // The old client's wait is cancelled before the swap. The reset thread may still hold its own
    // copy, so the client lives until the last holder lets go.
    if (FSelDevice)
        FSelDevice->CancelWait();
    FSelDevice = std::move(Client);
    FSelChanged.notify_all();
}

bool TFWBus::TimerActive() const { return FTimer->isActive(); }
int TFWBus::TimerInterval() const { return FTimer->interval(); }

void TFWBus::StartTimer(int Ms)
{
    // Stopping first drops a pending tick, so the full Ms counts from this call.
    FTimer->stop();
    FTimer->setInterval(Ms);
    FTimer->start();
}

void TFWBus::RegisterDevice(TFWDevice* ADevice)
{
    // Null and devices already listed are ignored; a double entry would deliver each message
    // twice.
    if (!ADevice || std::find(FRegDevList.begin(), FRegDevList.end(), ADevice) != FRegDevList.end())
        return;
    FRegDevList.push_back(ADevice);
    // Asks for the opRemove notice that Notification uses to drop a destroyed device.
    FreeNotification(ADevice);
}

void TFWBus::UnRegisterDevice(TFWDevice* ADevice)
{
    FRegDevList.erase(std::remove(FRegDevList.begin(), FRegDevList.end(), ADevice), FRegDevList.end());
    FActDevList.erase(std::remove(FActDevList.begin(), FActDevList.end(), ADevice), FActDevList.end());
    RemoveFreeNotification(ADevice);
}

void TFWBus::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove) {
        // Only addresses are compared, without a cast to TFWDevice, because the component may be
        // of another type or already partly destroyed.
        FRegDevList.erase(std::remove(FRegDevList.begin(), FRegDevList.end(), AComponent), FRegDevList.end());
        FActDevList.erase(std::remove(FActDevList.begin(), FActDevList.end(), AComponent), FActDevList.end());
    }
}

void TFWBus::NotifyDevices(uint32_t Msg, WPARAM WParam, LPARAM LParam)
{
    // A notification raised from inside a handler is dropped, not nested. NotifyRegDevices shares
    // this flag, and OnTimer clears it.
    if (InProc)
        return;
    InProc = true;
    // The loop runs over a copy because a handler may unregister devices. The lookup in the live
    // list before each call skips a device that has gone in the meantime.
    const std::vector<TFWDevice*> devices = FActDevList;
    for (TFWDevice* d : devices)
        if (std::find(FActDevList.begin(), FActDevList.end(), d) != FActDevList.end())
            d->ProcessMessage(Msg, WParam, LParam);
    InProc = false;
}

void TFWBus::NotifyDevices(TMessage& Message)
{
    NotifyDevices(Message.Msg, Message.WParam, Message.LParam);
    // The event fires even when InProc kept the message from the devices.
    if (OnFWNotify)
        OnFWNotify(Message);
}

void TFWBus::NotifyRegDevices(uint32_t Msg, WPARAM WParam, LPARAM LParam)
{
    if (InProc)
        return;
    InProc = true;
    // Same scheme as NotifyDevices, but over the registered list, so devices that the last scan
    // did not find hear of the change too.
    const std::vector<TFWDevice*> devices = FRegDevList;
    for (TFWDevice* d : devices)
        if (std::find(FRegDevList.begin(), FRegDevList.end(), d) != FRegDevList.end())
            d->ProcessMessage(Msg, WParam, LParam);
    InProc = false;
}

bool TFWBus::ForceBusReset(bool LocalNode)
{
    const std::shared_ptr<IFWDeviceClient> sel = SelDevice();
    if (!sel)
        return false;
    // Sent first, so that the active devices refuse transfers by the time the reset starts. The
    // result true means a client was there to ask; the kit's own result is not passed on.
    NotifyDevices(WM_DEVICECHANGE, 0, 0);
    sel->BusReset(LocalNode ? FWResetLocalNode : FWResetLongReset);
    return true;
}

void TFWBus::NotifyBusReset()
{
    DebugOut(QStringLiteral("- B U S  R E S E T -\r\n"), true);
    ScanDevices();
}

void TFWBus::ScanDevices()
{
    std::lock_guard<std::mutex> busLock(FBusLock);
    IFireWireKit& kit = FireWireKit();
    std::unique_ptr<IFWDeviceClient> scan = kit.NewClient();
    if (!kit.CreateDeviceList())
        throw std::runtime_error("CreateDeviceList failed");
    FNumDevices.store(0);
    // Deselecting cancels the reset thread's wait on the old client before the device clients are
    // closed.
    SetSelDevice(nullptr);
    for (TFWDevice* d : FRegDevList) {
        // The client is closed even if the lock times out. In that case Signal is skipped, as the
        // lock is not this call's to release.
        const bool taken = d->Lock();
        d->FVhpd->Close();
        if (taken)
            d->Signal();
    }
    FActDevList.clear();

    for (TFWDevice* d : FRegDevList) {
        // SetConnected posts on a change, so a device connected before and after the scan causes
        // two posts. A local node needs no match on the bus and becomes active here.
        d->SetConnected(false);
        if (d->LocalNode()) {
            FActDevList.push_back(d);
            d->SetConnected(true);
        }
    }

    for (int nr = 0; nr < 64; ++nr) {
        // A number that does not open is skipped and not taken as the end, so gaps are allowed.
        // Errors after a successful open throw and end the scan.
        if (scan->Open(nr) != 0)
            continue;
        FNumDevices.fetch_add(1);
        TFWNodeAddress adr;
        uint32_t e = scan->GetNodeAddress(adr);
        if (e != 0)
            throw std::runtime_error(QStringLiteral("Failed to get address for device %1 (%2)")
                                         .arg(nr)
                                         .arg(scan->ErrorText(e))
                                         .toStdString());
        uint32_t w0 = 0, w1 = 0;
        e = scan->GetConfigInfo(w0, w1);
        if (e != 0)
            throw std::runtime_error(QStringLiteral("Failed to get Config ROM for device %1 (%2)")
                                         .arg(nr)
                                         .arg(scan->ErrorText(e))
                                         .toStdString());
        if (nr == 0) {
            const TFWDriverInfo info = scan->DriverInfo();
            DebugOut(QStringLiteral("VHPD1394 \r\n  Version %1.%2 (Build %3)%4%5\r\n  Interface Version %6\r\n")
                         .arg(info.Major)
                         .arg(info.Minor)
                         .arg(info.Build)
                         .arg(info.CheckedBuild ? QStringLiteral(" checked build") : QStringLiteral(" release build"))
                         .arg(info.DemoVersion ? QStringLiteral(" demo version") : QString())
                         .arg(info.InterfaceVersion),
                     true);
            // A separate client is needed because scan is closed and reused for the next number.
            // If this one does not open, nothing is selected and the reset thread stays idle.
            std::shared_ptr<IFWDeviceClient> sel = kit.NewClient();
            if (sel->Open(0) == 0)
                SetSelDevice(std::move(sel));
        }
        const uint32_t hi = SwapBytes32(w0), lo = SwapBytes32(w1);
        DebugOutFmt(QStringLiteral("GUID %x-%x detected\r\n"), {hi, lo}, true);
        for (TFWDevice* d : FRegDevList) {
            // There is no break after a match, so several registered devices with the same
            // identifier each get their own client opened.
            if (!d->CheckDeviceGUID(lo, hi))
                continue;
            TUID uid{};
            for (int i = 0; i < 4; ++i) {
                // With hi = 0x00112233 the shifts 24, 16, 8 and 0 give the bytes 00 11 22 33; lo
                // fills bytes 4 to 7 in the same way.
                uid[size_t(i)] = uint8_t(hi >> (24 - 8 * i));
                uid[size_t(4 + i)] = uint8_t(lo >> (24 - 8 * i));
            }
            d->SetUniqID(uid);
            d->SetConnected(true);
            DebugOutFmt(QStringLiteral("%s found.\r\n"), {d->Name()}, true);
            const bool taken = d->Lock();
            d->FVhpd->Open(nr);
            d->SetDeviceId(nr);
            d->FVhpd->GetNodeAddress(d->FNodeAdr);
            if (taken)
                d->Signal();
            // A local node may already be listed from the loop before the scan.
            if (std::find(FActDevList.begin(), FActDevList.end(), d) == FActDevList.end())
                FActDevList.push_back(d);
        }
        scan->Close();
    }
    scan.reset();
    if (FNumDevices.load() > 0) {
        // Another scan within the 2000 ms restarts the wait, so a burst of changes ends in one
        // WM_FW_SCAN_FINISHED.
        StartTimer(2000);
        if (FResetThread->Suspended())
            FResetThread->Resume();
    } else {
        // Nothing opened: the controller is restarted and the active list emptied, local nodes
        // included, so the tick 5000 ms later finds no device to notify.
        OHCIReset(true);
        FActDevList.clear();
    }
}

void TFWBus::HostControllerReset()
{
    SetHostControllerState(false);
    SetHostControllerState(true);
    DebugOut(QStringLiteral("OHCI Reset"), true);
    if (ProgramLog)
        ProgramLog->WriteLog(QStringLiteral("OHCI Reset"));
}

void TFWBus::OHCIReset(bool ForceIt)
{
    // With ForceIt the controller is reset at once. Otherwise the reset is only marked, and
    // OnTimer performs it on the tick 5000 ms later.
    if (ForceIt)
        HostControllerReset();
    FForceOHCIReset = !ForceIt;
    StartTimer(5000);
}

void TFWBus::OnTimer()
{
    // Stopping makes the timer one-shot. Clearing InProc lets notifications through again if a
    // handler left it set, as one that throws would.
    FTimer->stop();
    InProc = false;
    if (FForceOHCIReset) {
        HostControllerReset();
        FForceOHCIReset = false;
    } else {
        NotifyDevices(WM_FW_SCAN_FINISHED, 0, 0);
    }
}

void TFWBus::WndProc(TMessage& Message)
{
    const uint32_t msg = Message.Msg;
    // These messages reach the devices even while the bus is inactive; FActive holds back only the
    // reset and plug handling below.
    const bool passOn = msg == wm_ChRawData || msg == wm_ChFastRawData || msg == wm_DeviceSettingsChanged ||
                        msg == wm_DeviceStartup;
    if (passOn) {
        NotifyDevices(Message);
        return;
    }
    if (!FActive)
        return;
    if (msg == wm_FWBusReset) {
        NotifyBusReset();
        return;
    }
    // A change without a device path, or with one of 4 characters or fewer, is ignored and its
    // Result is left as it was.
    if (msg == WM_DEVICECHANGE && Message.HasText && Message.Text.size() > 4) {
        switch (uint32_t(Message.WParam)) {
        case DBT_DEVICEARRIVAL:
            DebugOut(QStringLiteral("A new 1394 device has been plugged in and is now available.\r\n"), true);
            DebugOutFmt(QStringLiteral("Device path is: %s.\r\n"), {Message.Text}, true);
            ScanDevices();
            FLastDeviceChange.store(TickCount());
            break;
        case DBT_DEVICEQUERYREMOVE:
            DebugOut(QStringLiteral("MSG: DBT_DEVICEQUERYREMOVE -- Application returned success.\r\n"), true);
            break;
        case DBT_DEVICEREMOVEPENDING:
            DebugOut(QStringLiteral("MSG: DBT_DEVICEREMOVEPENDING.\r\n"), true);
            break;
        case DBT_DEVICEREMOVECOMPLETE:
            DebugOutFmt(QStringLiteral("The 1394 device %s has been removed.\r\n"), {Message.Text}, true);
            DebugOut(QStringLiteral("Closing driver interface\r\n"), true);
            DebugOut(QStringLiteral("Device closed.\r\n"), true);
            ScanDevices();
            break;
        default:
            break;
        }
        // Sent after any scan above, this makes the registered devices refuse transfers. The
        // closing WM_FW_SCAN_FINISHED goes to the active list, so a device that the scan did not
        // find stays blocked.
        NotifyRegDevices(WM_DEVICECHANGE, Message.WParam, 0);
        if (OnFWNotify)
            OnFWNotify(Message);
        FWinMsgList->PostNotifyAllText(msg, Message.Text, Message.WParam, Message.LParam);
        Message.Result = 1;
    }
}

// ---- TFWDevice -------------------------------------------------------------------

TFWDevice::TFWDevice(TComponent* AOwner) : T63xxDeviceAbstract(AOwner)
{
    TFWBus* bus = TFWBus::Instance();
    if (!bus)
        throw std::runtime_error("TFWDevice.Create: at one TFWBus has to be available");
    bus->RegisterDevice(this);
    // Counted as connected until a scan says otherwise.
    FIsConnected.store(true);
    FLocalNode = false;
    FDoSwapBytes = true;
    FScanFinished.store(true);
    FVhpd = FireWireKit().NewClient();
}

TFWDevice::~TFWDevice()
{
    // A bus destroyed earlier has already dropped its links to this device.
    if (TFWBus* bus = TFWBus::Instance())
        bus->UnRegisterDevice(this);
}

bool TFWDevice::Lock()
{
    {
        std::unique_lock<std::mutex> l(FInDeviceLock);
        // The lock is not recursive: a second Lock on the holding thread waits the full 2000 ms
        // and returns false. Callers keep the result and call Signal only after true.
        if (FInDeviceFree.wait_for(l, std::chrono::milliseconds(2000), [&] { return !FInDeviceHeld; })) {
            FInDeviceHeld = true;
            FLockOwner = std::this_thread::get_id();
            return true;
        }
    }
    DebugOutFmt(QStringLiteral("%s: Lock Error"), {Name()}, true);
    return false;
}

void TFWDevice::Signal()
{
    std::lock_guard<std::mutex> l(FInDeviceLock);
    // Releasing a lock held by another thread would let two transfers overlap, so such a call does
    // nothing.
    if (!FInDeviceHeld || FLockOwner != std::this_thread::get_id())
        return;
    FInDeviceHeld = false;
    FLockOwner = std::thread::id();
    FInDeviceFree.notify_one();
}

void TFWDevice::RaiseDeviceError(uint32_t Code)
{
    if (OnDeviceError)
        OnDeviceError(this, Code);
}

void TFWDevice::SetConnected(bool Value)
{
    // The exchange reads and writes in one step, so when two threads set the same new value, just
    // one of them posts.
    if (FIsConnected.exchange(Value) == Value)
        return;
    if (TFWBus* bus = TFWBus::Instance())
        PostMessage(bus->MsgWnd(), wm_DeviceSettingsChanged, 0, 0);
}

QString TFWDevice::UniqIDStr() const
{
    // The bytes 00 11 22 33 44 55 66 77 are added in pairs and give 11-55-99-DD-00.
    QStringList parts;
    for (int i = 0; i < 5; ++i) {
        // Bytes 2i and 2i + 1; the identifier has 8, so the last number is 0
        // (a sum above 255 shows three digits).
        const unsigned a = size_t(2 * i) < FUniqID.size() ? FUniqID[size_t(2 * i)] : 0;
        const unsigned b = size_t(2 * i + 1) < FUniqID.size() ? FUniqID[size_t(2 * i + 1)] : 0;
        parts << QString::number(a + b, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return parts.join(QLatin1Char('-'));
}

void TFWDevice::ProcessMessage(uint32_t MsgCmd, WPARAM wParam, LPARAM lParam)
{
    if (MsgCmd == WM_DEVICECHANGE) {
        DebugOutFmt(QStringLiteral("%s: WM_DEVICECHANGE\r\n"), {Name()}, true);
        SetCancelIO(true);
        FScanFinished.store(false);
    } else if (MsgCmd == WM_FW_SCAN_FINISHED) {
        // Transfers are allowed again before FScanFinished turns true, so code that waits for
        // ScanFinished is not refused.
        SetCancelIO(false);
        DebugOut(QStringLiteral("FW_SCAN_FINISHED\r\n"), true);
        FScanFinished.store(true);
    }
    if (OnNotification) {
        // The handler gets a message of its own, so its changes, Result included, do not travel
        // back to the sender.
        TMessage m;
        m.Msg = MsgCmd;
        m.WParam = wParam;
        m.LParam = lParam;
        OnNotification(this, m);
    }
}

uint32_t TFWDevice::AsyncReadBase(const QString& AProcStr, uint32_t DestAdrHgh, uint32_t DestAdrLow, uint32_t ACmd,
                                  uint32_t& aValue)
{
    // A refused read leaves aValue untouched, while a failed or short one sets it to 0.
    if (CancelIO())
        return 0;
    const bool taken = Lock();
    aValue = 0;
    uint8_t bytes[4] = {};
    uint32_t got = 0;
    // The command is an offset from the area's base: AsyncReadStatus with aCmd 4 reads 0xF0000D04.
    const uint32_t e = FVhpd->AsyncRead(DestAdrHgh, ACmd + DestAdrLow, bytes, 4, got);
    if (e != 0) {
        DebugOutFmt(QStringLiteral("%-20s, %s failed %s\r\n"), {AProcStr, Name(), FVhpd->ErrorText(e)}, true);
        RaiseDeviceError(e);
    } else if (got == 4) {
        uint32_t v;
        std::memcpy(&v, bytes, 4);
        // On a little-endian host the bytes 12 34 56 78 load as 0x78563412, and the swap turns
        // them into 0x12345678.
        aValue = FDoSwapBytes ? SwapBytes32(v) : v;
        DebugOutFmt(QStringLiteral("%-12s, %-20s, Cmd 0x%-4x, Value 0x%-4x\r\n"), {AProcStr, Name(), ACmd, aValue},
                    true);
    } else {
        DebugOutFmt(QStringLiteral("%-20s%-20s returned invalid number of bytes (Exp %d), Got %d\r\n"),
                    {AProcStr, Name(), 4, got}, true);
    }
    if (taken)
        Signal();
    return e;
}

uint32_t TFWDevice::AsyncReadCSR(uint32_t aCmd, uint32_t& aValue)
{
    return AsyncReadBase(QStringLiteral("AsyncReadCSR"), 0xFFFF, 0xF0000000, aCmd, aValue);
}

uint32_t TFWDevice::AsyncReadStatus(uint32_t aCmd, uint32_t& aValue)
{
    return AsyncReadBase(QStringLiteral("ReadStatus"), 0xFFFF, 0xF0000D00, aCmd, aValue);
}

uint32_t TFWDevice::AsyncReadCmd(uint32_t aCmd, uint32_t& aValue)
{
    return AsyncReadBase(QStringLiteral("AsyncReadCmd"), 0xFFFF, 0xF0000B00, aCmd, aValue);
}

uint32_t TFWDevice::AsyncWriteCmd(uint32_t aCmd, uint32_t aValue, uint32_t Delay)
{
    if (CancelIO())
        return 0;
    const bool taken = Lock();
    const uint32_t v = FDoSwapBytes ? SwapBytes32(aValue) : aValue;
    uint8_t bytes[4];
    std::memcpy(bytes, &v, 4);
    uint32_t sent = 0;
    uint32_t e = FVhpd->AsyncWrite(0xFFFF, 0xF0000B00 + aCmd, bytes, 4, sent);
    if (e != 0) {
        DebugOutFmt(QStringLiteral("AsyncWriteCmd %s failed %s\r\n"), {Name(), FVhpd->ErrorText(e)}, true);
        RaiseDeviceError(e);
    } else if (sent == 4) {
        DebugOutFmt(QStringLiteral("%-12s, %-20s, Cmd 0x%-4x, Value 0x%-4x\r\n"),
                    {QStringLiteral("WriteCmd"), Name(), aCmd, aValue}, true);
    } else {
        DebugOutFmt(QStringLiteral("AsyncWriteCmd %s returned invalid number of bytes (Exp %d), Got %d\r\n"),
                    {Name(), 4, sent}, true);
        // A short count is reported through the event; the function still returns the kit's code,
        // here 0.
        RaiseDeviceError(FWErrByteCount);
    }
    if (taken)
        Signal();
    // The pause comes after Signal, so other threads can use the device meanwhile.
    if (Delay != 0)
        DelayMs(Delay);
    return e;
}
