/*
 * Asks a detector for its charges by text requests and keeps the newest answer for other threads.
 * The worker made by StartPolling calls UpdateDevice, which either connects and asks for the
 * version or sends the requests of one poll through Request; the parse functions turn the replies
 * into numbers, which are stored under FValueLock. FLinkLock is held for a whole poll, so Open,
 * Close and the settings methods wait for a running one. Where both locks are needed, FLinkLock is
 * taken first.
 */
#include "links/DevPDM470b.h"

#include "core/Format.h"
#include "core/WinTools.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <QList>

#include <chrono>
#include <cmath>
#include <limits>

namespace {

// One poll at a time in the program.
std::atomic<bool> gPollBusy{false};

class TBusyGuard {
public:
    bool Take() { return FTaken = !gPollBusy.exchange(true); }
    ~TBusyGuard()
    {
        // A guard that was refused leaves the flag alone; clearing it here would let a third call
        // in beside the poll still running.
        if (FTaken)
            gPollBusy.store(false);
    }

private:
    bool FTaken = false;
};

// The text after the first "=", or the whole text without one.
QByteArray AfterEquals(const QByteArray& Reply)
{
    const int eq = int(Reply.indexOf('='));
    return eq < 0 ? Reply : Reply.mid(eq + 1);
}

// The first field of a part: leading blanks skipped, up to a blank, ";" or ",".
QByteArray FirstField(const QByteArray& Part)
{
    const QByteArray t = Part.trimmed();
    int end = 0;
    while (end < t.size() && t[end] != ' ' && t[end] != '\t' && t[end] != ';' && t[end] != ',')
        ++end;
    return t.left(end);
}

std::optional<double> Number(const QByteArray& Field)
{
    if (Field.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double v = Field.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

}  // namespace

QString DeviceStatusName(TDeviceStatus AStatus)
{
    switch (AStatus) {
    case devDisConnected: return QStringLiteral("Disconnected");
    case devConnecting: return QStringLiteral("Connecting..");
    case devNotCalibrated: return QStringLiteral("Not Calibrated");
    case devCalibrated: return QStringLiteral("Calibrated");
    }
    return QString();
}

int32_t ParsePDMVersion(const QByteArray& Reply)
{
    QByteArray t = AfterEquals(Reply);
    t.replace(".", "");
    bool ok = false;
    const int v = t.trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

bool ParsePDMCalibrated(const QByteArray& Reply)
{
    return Number(FirstField(AfterEquals(Reply))).has_value();
}

TPDMCharges ParsePDMValues(const QByteArray& Reply)
{
    const QByteArray t = AfterEquals(Reply);
    // For "PDAllValues=12.5 pC | 8 pC" the peak becomes 1.25e-11 and the IEC value 8e-12. Without
    // a bar the whole text is searched for the peak and the IEC value stays missing.
    const int bar = int(t.indexOf('|'));
    TPDMCharges r;
    if (const auto peak = Number(FirstField(bar < 0 ? t : t.left(bar))))
        r.Peak = *peak * 1e-12;
    if (bar >= 0)
        if (const auto iec = Number(FirstField(t.mid(bar + 1))))
            r.Iec = *iec * 1e-12;
    if (r.Peak && !std::isfinite(*r.Peak))
        r.Peak.reset();
    if (r.Iec && !std::isfinite(*r.Iec))
        r.Iec.reset();
    return r;
}

double TPDMValues::Charge(bool Iec) const
{
    // The stored charges start as 0, so without this test a client that has not polled yet would
    // seem to have measured zero charge.
    if (DevStatus != devNotCalibrated && DevStatus != devCalibrated)
        return std::numeric_limits<double>::quiet_NaN();
    return Iec ? QIecValue : QPeakValue;
}

QByteArray PDMValuesRequest(int32_t AVersion)
{
    return AVersion < 7300 ? QByteArray("PDAllValues=?") : QByteArray("PDAllLastPeakValues=?");
}

// ---------------------------------------------------------------------------

TDevicePDM470b::TDevicePDM470b(TComponent* AOwner) : TComponent(AOwner) {}

TDevicePDM470b::~TDevicePDM470b()
{
    // The worker calls into this object and its link, so it is joined before the link is closed.
    // The notification is withdrawn so that the link does not later call a destroyed object.
    StopPolling();
    Close();
    if (TLANDevice* link = FLANDevice.load())
        RemoveFreeNotification(link);
}

double TDevicePDM470b::QPeakValue() const
{
    std::lock_guard<std::mutex> g(FValueLock);
    return FQPeakValue;
}

void TDevicePDM470b::SetQPeakValue(double Value)
{
    std::lock_guard<std::mutex> g(FValueLock);
    FQPeakValue = Value;
}

double TDevicePDM470b::QIecValue() const
{
    std::lock_guard<std::mutex> g(FValueLock);
    return FQIecValue;
}

void TDevicePDM470b::SetQIecValue(double Value)
{
    std::lock_guard<std::mutex> g(FValueLock);
    FQIecValue = Value;
}

TDeviceStatus TDevicePDM470b::DevStatus() const
{
    std::lock_guard<std::mutex> g(FValueLock);
    return FDevStatus;
}

void TDevicePDM470b::SetDevStatus(TDeviceStatus Value)
{
    std::lock_guard<std::mutex> g(FValueLock);
    FDevStatus = Value;
}

TPDMValues TDevicePDM470b::Values() const
{
    std::lock_guard<std::mutex> g(FValueLock);
    return {FQPeakValue, FQIecValue, FDevStatus};
}

void TDevicePDM470b::SetLANDevice(TLANDevice* Value)
{
    std::lock_guard<std::mutex> g(FLinkLock);
    TLANDevice* old = FLANDevice.load();
    if (old == Value)
        return;
    if (old)
        RemoveFreeNotification(old);
    FLANDevice.store(Value);
    if (Value)
        FreeNotification(Value);
}

void TDevicePDM470b::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FLANDevice.load()) {
        // The link goes away: no poll may use it any more.
        StopPolling();
        // Locked only after StopPolling has joined the worker: its poll needs this lock, so
        // joining with it held could wait for ever.
        std::lock_guard<std::mutex> g(FLinkLock);
        FLANDevice.store(nullptr);
        FIsOpen.store(false);
    }
}

void TDevicePDM470b::Open()
{
    std::lock_guard<std::mutex> g(FLinkLock);
    FIsOpen.store(false);
    if (TLANDevice* link = FLANDevice.load()) {
        link->Open(true);
        FIsOpen.store(link->IsOpen());
    }
}

void TDevicePDM470b::Close()
{
    std::lock_guard<std::mutex> g(FLinkLock);
    FIsOpen.store(false);
    if (TLANDevice* link = FLANDevice.load())
        link->Close(false);
}

void TDevicePDM470b::Dbg(const QString& Text) const
{
    DebugOut(Text, FDebug.load());
}

QByteArray TDevicePDM470b::Request(TCommIFace& ALink, const QByteArray& ACommand, const char* ADebugFmt)
{
    // The handlers below run while UpdateDevice holds FLinkLock; one that calls Open, Close,
    // SetLANDevice or the settings methods would lock the same mutex twice. The reply is returned
    // even after a link error, so the caller has to check the link before using it.
    ALink.SendStr(ACommand);
    if (OnSend)
        OnSend(this, QString::fromLatin1(ACommand));
    QByteArray reply;
    ALink.ReceiveStr(reply);
    if (OnReceive)
        OnReceive(this, QString::fromLatin1(reply));
    if (ADebugFmt)
        Dbg(Format(ADebugFmt, reply));
    if (ALink.ErrorCode() != 0) {
        // The rest of this poll finds the link closed; the next one reconnects.
        ALink.Close(true);
        FIsOpen.store(false);
    }
    return reply;
}

void TDevicePDM470b::UpdateDevice()
{
    // The flag is tried before the lock, so a second caller returns instead of waiting behind a
    // slow link.
    TBusyGuard busy;
    if (!busy.Take())
        return;
    std::lock_guard<std::mutex> g(FLinkLock);
    TLANDevice* link = FLANDevice.load();
    if (!link || !FEnabled.load())
        return;
    const uint32_t now = TickCount();
    // A call that is not due changes nothing. FUpdateTime starts at 0, which makes the first call
    // due; later, with 1000 ms, an elapsed time of exactly 1000 still waits for the worker's next
    // step.
    if (!(TicksSince(FLastTime, now) > FUpdateTime))
        return;
    constexpr double NotRead = std::numeric_limits<double>::quiet_NaN();
    if (link->IsOpen()) {
        link->Error(0);
        const QByteArray cal = Request(*link, "PDCalibrateLevel=?", "PDCalibrateLevel? %s");
        const bool calibrated = ParsePDMCalibrated(cal);
        Request(*link, "PDQIEC=no", "PDQIEC %s");
        const QByteArray values = Request(*link, PDMValuesRequest(FVersion.load()), "PDAllValues %s");
        // A request that failed on the way closed the link: what this poll
        // took is not the detector's answer, and the next poll connects.
        const bool answered = link->IsOpen();
        const TPDMCharges q = answered ? ParsePDMValues(values) : TPDMCharges();
        {
            // Both charges and the status change under one lock, so Values() cannot pair the
            // charges of one poll with the status of another.
            std::lock_guard<std::mutex> v(FValueLock);
            FQPeakValue = q.Peak.value_or(NotRead);
            FQIecValue = q.Iec.value_or(NotRead);
            FDevStatus = !answered ? devConnecting : calibrated ? devCalibrated : devNotCalibrated;
        }
        if (!q.Peak || !q.Iec)
            Dbg(Format("PDAllValues not read: %s", values));
    } else {
        {
            // Nothing is read on a new connection before its first poll.
            std::lock_guard<std::mutex> v(FValueLock);
            FQPeakValue = NotRead;
            FQIecValue = NotRead;
            FDevStatus = devConnecting;
        }
        link->Error(0);
        // The state above is stored before connecting, so readers see "Connecting.." while Open is
        // still at work.
        link->Open(FWithPing.load());
        FIsOpen.store(link->IsOpen());
        if (link->IsOpen()) {
            // The interval is copied here and holds until the next connecting poll. With the
            // defaults a made connection is polled after 1000 ms and a failed one tried again
            // after 30000 ms.
            FUpdateTime = FUpdateDeviceTime.load();
            FVersion.store(ParsePDMVersion(Request(*link, "RemoteVersion=?", nullptr)));
        } else {
            FUpdateTime = FConnectionRetryTime.load();
            SetDevStatus(devDisConnected);
        }
    }
    // Taken anew at the end, so the pause is counted from the end of a slow poll and not from its
    // start.
    FLastTime = TickCount();
}

void TDevicePDM470b::LoadSettings(const QString& AIniFile, const QString& ASection)
{
    const TIniFile ini(AIniFile);
    LoadSettings(ini, ASection);
}

void TDevicePDM470b::StoreSettings(const QString& AIniFile, const QString& ASection)
{
    TIniFile ini(AIniFile);
    StoreSettings(ini, ASection);
    ini.UpdateFile();
}

void TDevicePDM470b::LoadSettings(const TIniFile& ini, const QString& ASection)
{
    std::lock_guard<std::mutex> g(FLinkLock);
    TLANDevice* link = FLANDevice.load();
    if (!link)
        return;
    // The present value is the default of each read, so a missing key changes nothing. A port such
    // as 70000 also leaves the old one in place.
    const int port = ini.ReadInteger(ASection, QStringLiteral("Port"), link->Port());
    if (port > 0 && port <= 65535)
        link->SetPort(port);
    const int eos = ini.ReadInteger(ASection, QStringLiteral("EOS"), int(link->EOS()));
    if (eos >= eosCR && eos <= eosNone)
        link->SetEOS(TEndOfSequence(eos));
    link->SetAddress(ini.ReadString(ASection, QStringLiteral("Address"), link->Address()));
    link->SetHost(ini.ReadString(ASection, QStringLiteral("Host"), link->Host()));
    const int update = ini.ReadInteger(ASection, QStringLiteral("UpdateDeviceTime"), int(FUpdateDeviceTime.load()));
    // A negative number is refused because the unsigned cast would turn -1 into 4294967295 ms, a
    // pause of about 49 days.
    if (update >= 0)
        FUpdateDeviceTime.store(uint32_t(update));
    const int retry =
        ini.ReadInteger(ASection, QStringLiteral("FConnectionRetryTime"), int(FConnectionRetryTime.load()));
    if (retry >= 0)
        FConnectionRetryTime.store(uint32_t(retry));
    FWithPing.store(ini.ReadBool(ASection, QStringLiteral("WithPing"), FWithPing.load()));
    FEnabled.store(ini.ReadBool(ASection, QStringLiteral("Enabled"), FEnabled.load()));
    FDebug.store(ini.ReadBool(ASection, QStringLiteral("Debug"), FDebug.load()));
}

void TDevicePDM470b::StoreSettings(TIniFile& ini, const QString& ASection)
{
    std::lock_guard<std::mutex> g(FLinkLock);
    TLANDevice* link = FLANDevice.load();
    if (!link)
        return;
    ini.WriteInteger(ASection, QStringLiteral("Port"), link->Port());
    ini.WriteInteger(ASection, QStringLiteral("EOS"), int(link->EOS()));
    ini.WriteString(ASection, QStringLiteral("Address"), link->Address());
    ini.WriteString(ASection, QStringLiteral("Host"), link->Host());
    ini.WriteBool(ASection, QStringLiteral("WithPing"), FWithPing.load());
    ini.WriteInteger(ASection, QStringLiteral("UpdateDeviceTime"), int(FUpdateDeviceTime.load()));
    // The key carries the leading F that LoadSettings also reads; changing one alone would lose
    // the stored retry time.
    ini.WriteInteger(ASection, QStringLiteral("FConnectionRetryTime"), int(FConnectionRetryTime.load()));
    ini.WriteBool(ASection, QStringLiteral("Enabled"), FEnabled.load());
    ini.WriteBool(ASection, QStringLiteral("Debug"), FDebug.load());
}

void TDevicePDM470b::StartPolling(uint32_t AIntervalMs)
{
    // A second start is ignored and the first interval stays. FWorker has no lock of its own, so
    // StartPolling and StopPolling must not run at the same time in two threads.
    if (FWorker.joinable())
        return;
    {
        std::lock_guard<std::mutex> g(FWorkerLock);
        FStop = false;
    }
    FWorker = std::thread([this, AIntervalMs] {
        std::unique_lock<std::mutex> lock(FWorkerLock);
        while (!FStop) {
            lock.unlock();
            UpdateDevice();
            lock.lock();
            // The predicate ends the wait at once when FStop was set during the poll, and keeps a
            // spurious wake-up from polling early.
            FWorkerWake.wait_for(lock, std::chrono::milliseconds(AIntervalMs), [this] { return FStop; });
        }
    });
}

void TDevicePDM470b::StopPolling()
{
    // A thread cannot join itself, so a call from a handler in the polling thread returns without
    // stopping anything.
    if (!FWorker.joinable() || FWorker.get_id() == std::this_thread::get_id())
        return;
    {
        std::lock_guard<std::mutex> g(FWorkerLock);
        FStop = true;
    }
    FWorkerWake.notify_all();
    // Waits for a poll in progress, so the caller must not hold FLinkLock. Afterwards StartPolling
    // can start a new worker.
    FWorker.join();
}
