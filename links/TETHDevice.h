#pragma once
// The Ethernet measuring unit: commands and replies over a TCP text link,
// connection and reconnection, the status poll and the decoding of the
// status word. The sample stream arrives through a frame capture object
// (TETHFrameCapture), which the frame-capture code provides.
//
// Threads: Open, Close, the device timer and the settings setters run in the
// main thread; UpdateStatus, UpdateRange and the setters that the block
// evaluation calls run in the capture thread. The command link is serialised:
// one mutex is held for each query's send and receive (and for opening and
// closing), never across a wait. A command (no reply) never waits for a
// query under way: it is queued and goes out in order, before the next
// exchange, from whichever thread holds the link then. Pending input is
// discarded before each query, so a late reply never becomes the answer to
// the next one.
#include "links/CommIFaceLAN.h"
#include "links/KQ63xxDevices.h"
#include "links/TETHDeviceSettings.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QTimer;
class TETHDevice;
class TETHFrameCollector;  // links/TETHDeviceFrames.h

// What a capture has carried since it was last opened (a capture only
// receives: its sent figures stay 0).
struct TETHCaptureTraffic {
    uint64_t BytesSent = 0, BytesReceived = 0, PacketsSent = 0, PacketsReceived = 0;
};

// Capture of the unit's sample frames on the local adapter that holds
// LocalAddress. The frame handler of the device is given to the capture by
// the code that creates it (SetETHCaptureFactory).
class TETHFrameCapture {
public:
    virtual ~TETHFrameCapture() = default;
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual QString LocalAddress() const = 0;
    virtual void SetLocalAddress(const QString& Address) = 0;
    // Figures for the service page (main thread). Default: none.
    virtual TETHCaptureTraffic Traffic() const { return {}; }
};
using TETHCaptureFactory = std::function<std::unique_ptr<TETHFrameCapture>(TETHDevice& Device)>;
// Installs the maker of capture objects for devices created afterwards and
// for each re-creation by Open; an empty factory means no capture (the
// device then never sees frames).
void SetETHCaptureFactory(TETHCaptureFactory Factory);

// Device error codes (Error).
enum : int32_t {
    ethErrNone = 0,
    ethErrIdentification = 1,   // no "MORVANE" in the identification, or link closed
    ethErrDeviceSettings = 2,   // settings download failed / identification string blank
    ethErrNoFramesNoIdent = 3,  // no frames and the identification strings are missing
    ethErrNoFrames = 200,       // no frames although identified; datagrams of wrong length
};

class TETHDevice : public T63xxDeviceAbstract {
public:
    explicit TETHDevice(TComponent* AOwner = nullptr);
    ~TETHDevice() override;
    QString ClassName() const override { return QStringLiteral("TETHDevice"); }

    // --- properties ---------------------------------------------------------
    TLANDevice* LanDevice() const { return FLanDevice; }
    uint16_t UDPPort() const { return FUDPPort.load(); }
    void SetUDPPort(uint16_t Value) { FUDPPort.store(Value); }
    QString IPLocalAddress() const;
    void SetIPLocalAddress(const QString& Value);
    QString IPHostAddress() const;
    void SetIPHostAddress(const QString& Value);
    TETHFrameCapture* PCap() const { return FPCap.get(); }
    // The frame handler, the block length and the extraction (TETHDeviceFrames.h).
    TETHFrameCollector& Frames() const { return *FFrames; }

    // Frame counters and times (written by the frame handler).
    std::atomic<uint32_t> Passed{0};
    std::atomic<uint32_t> Failed{0};
    std::atomic<uint32_t> Lost{0};
    // Tick of the last accepted frame; 0 after StartMeasurement until one arrives.
    uint32_t LastUpdate() const { return FLastUpdate.load(); }
    void SetLastUpdate(uint32_t Ticks) { FLastUpdate.store(Ticks); }
    uint32_t LastOpenTicks() const { return FLastOpenTicks.load(); }
    void SetLastOpenTicks(uint32_t Ticks) { FLastOpenTicks.store(Ticks); }
    // Channel-overload bits of the last status word (channels 1..4 at 0..3).
    bool CH_OVL(int AChannel) const;

    // The device timer (main thread): interval and enabling.
    QTimer* Timer() const { return FTimer.get(); }
    // Reconnect time-out of the supervision, ms (3000, 30000, 10000).
    uint32_t ReconnectTimeOut() const { return FReconnectTimeOut.load(); }

    // --- overrides ------------------------------------------------------------
    void SetOpMode(TFWOPMode Value) override;
    void SetRangeREF(int32_t Value) override;
    void SetRangeTEST(int32_t Value) override;
    void SetGainREF(TFWGains Value) override;
    void SetGainTEST(TFWGains Value) override;
    void SetGainPA(TFWGains Value) override;
    void SetGainLINE(TFWGains Value) override;
    void SetCapSwitch(TCapSwitch Value) override;
    void SetConnection(TConnection Value) override;
    void SetHVOn(bool Value) override;
    void SetTrafoSelection(TFWTrafoSelection Value) override;
    void SetInstrumentType(TFWInstrType Value) override;
    void SetDACAmplitude(uint32_t Value) override;
    void SetDACFrequency(double Value) override;
    void SetDACVoltageEff(double Value) override;
    void SetDACAmpFreq(uint32_t AnAmplitude, double AFrequency) override;

    bool GetChannelFlag(int AChannel) override;
    bool GetChannelOverload(int AChannel) override;
    void OnTimer(TComponent* Sender) override;
    void Close() override;
    void Open() override;
    bool IsRunning() override;
    void StartMeasurement() override;
    void StopMeasurement() override;
    void UpdateStatus() override;
    void UpdateDbgInfo() override;
    void LoadSettings(const QString& AFileName) override;
    void StoreSettings(const QString& AFileName) override;
    void LoadSettings(const TIniFile& AIniFile) override;
    void StoreSettings(TIniFile& AIniFile) override;
    bool ExtractData(TChannelDataArray& ExtData) override;
    void SetRecordTime(double ARecordTime, double AFastRecordTime) override;

    // --- own operations -----------------------------------------------------------
    // Identification: "*IDN?" (must name "MORVANE"), then the two
    // identification strings of the unit's board. False when the link is closed.
    bool CheckConnection();
    // Reads range, shunt gain and gain of a channel; True when the gain was read.
    bool UpdateRange(int AChannel, int32_t& Shunt, TFWGains& ShuntGain, TFWGains& Gain);
    // Close, Open, identification, the unit's state sent again, streaming started.
    void Reconnection();
    // The command link alone is closed and opened again (one attempt) and
    // the unit identified; the sample stream is not touched. A failure
    // leaves link error 14, so the next timer tick tries again.
    void ReconnectCommandLink();

    // One command line, and one query (pending input discarded, the command
    // sent, one line read). A query is True when the link reports no error.
    // A command asked while another thread holds the link (a query waiting
    // for its reply, an opening) is queued and returns at once; the holder
    // sends it as soon as its exchange has ended, before any later exchange.
    void SendCommand(const QByteArray& ACommand);
    bool Query(const QByteArray& ACommand, QByteArray& AReply);
    // A query whose reply must have the shape AShape accepts; a reply of
    // another shape is a failed query (False, the link's code untouched)
    // whose own reply, should it still come, is dropped before the next query.
    bool QueryShaped(const QByteArray& ACommand, QByteArray& AReply,
                     const std::function<bool(const QByteArray&)>& AShape);

    // --- device-settings file (TETHDeviceSettings.cpp) -------------------------------
    // Upload: False (logged, nothing sent) for a file that needs more than
    // 30 blocks; else the transfer is requested and runs in the status polls.
    bool StoreDeviceSettings(const QString& AFileName) override;
    // Download into AFileName; runs in the status polls (at once with ForceIt).
    // The previous file is copied aside and comes back when the download fails.
    bool LoadDeviceSettings(const QString& AFileName, bool ForceIt) override;
    bool IsHWSettingsRead() override;
    void SetDoLoadDeviceSettings(bool Value) override;
    static QByteArray GetMD5(const QByteArray& AText) { return ETHSettingsMD5(AText); }
    // One step of each transfer; the download step is False when it failed.
    bool StoreDeviceSettingsLocal();
    bool LoadDeviceSettingsLocal();
    int32_t actBlockReadWrite() const { return FSettings.actBlockReadWrite.load(); }
    int32_t TotalBlocksRead() const { return FSettings.TotalBlocksRead.load(); }
    int32_t ModBlockRead() const { return FSettings.ModBlockRead.load(); }
    int32_t BlockRead() const { return FSettings.BlockRead.load(); }
    QString StoreDeviceFileName();
    QString LoadDeviceFileName();

protected:
    // Device-settings transfer (upload and download): one step per status
    // poll while requested. Connected by the transfer code; a step returns
    // False on failure.
    // The queries and commands of the transfers (the link; a test rig may
    // answer them itself).
    virtual bool SettingsQuery(const QByteArray& ACommand, QByteArray& AReply) { return Query(ACommand, AReply); }
    virtual void SettingsCommand(const QByteArray& ACommand) { SendCommand(ACommand); }
    virtual bool StoreDeviceSettingsStep() { return StoreDeviceSettingsLocal(); }
    virtual bool LoadDeviceSettingsStep() { return LoadDeviceSettingsLocal(); }
    // Frame collection: reset of the frame position and the continuity check,
    // and the single release of the raw-data block's lock at a start.
    virtual void ResetFrameCollection();
    virtual void ReleaseRawDataLock();

private:
    // Holds FLinkLock for one exchange (waiting for it, or with try_to_lock
    // only when it is free): the commands queued before go out first, those
    // queued meanwhile as it ends.
    class TLinkHold;
    // Sends the queued commands in order; FLinkLock is held.
    void SendQueuedLocked();
    // Sends the queued commands while FLinkLock is free; when another thread
    // holds it, that thread sends them.
    void SendQueued();
    bool QueryLocked(const QByteArray& ACommand, QByteArray& AReply);
    void CreateCapture();
    void EnableTimer(bool On);
    void SetTimerInterval(int Ms);
    bool IdentificationMissing() const;
    // Trace switches of the link are off while the status is polled.
    struct TTraceOff {
        explicit TTraceOff(TCommIFace& l) : link(l), in(l.Input()), out(l.Output())
        {
            l.SetInput(0);
            l.SetOutput(0);
        }
        void Restore()
        {
            link.SetInput(in);
            link.SetOutput(out);
        }
        TCommIFace& link;
        HWND in, out;
    };

    TLANDevice* FLanDevice = nullptr;  // owned component "ETHDevice"
    std::mutex FLinkLock;              // one exchange at a time (TLinkHold)
    std::mutex FCommandLock;           // the queue of commands; a leaf
    std::deque<QByteArray> FCommands;  // commands not sent yet, in order
    std::unique_ptr<TETHFrameCollector> FFrames;  // outlives the capture that feeds it
    std::unique_ptr<TETHFrameCapture> FPCap;
    std::unique_ptr<QTimer> FTimer;
    std::atomic<uint16_t> FUDPPort{23451};
    mutable std::mutex FAddrLock;
    QString FIPLocalAddress;
    QString FIPHostAddress;
    std::atomic<uint32_t> FLastUpdate{0};
    std::atomic<uint32_t> FLastOpenTicks{0};
    std::atomic<bool> FInTimer{false};

    // Device-settings transfers.
    TETHSettingsTransfer FSettings;
    void DownloadFailed();
    void Progress(int32_t WParam);

    // Supervision.
    std::atomic<uint32_t> FReconnectTimeOut{3000};
    std::atomic<uint32_t> FSupervisionStart{0};

    // Overload hold per channel 1..4 (index 0..3).
    std::mutex FOvlLock;
    std::array<bool, 4> FCH_OVL{};
    std::array<bool, 4> FPrevOvl{};
    std::array<uint32_t, 4> FOvlStart{};

    // Ranges and gains seen at the previous status poll.
    std::atomic<int32_t> FPrevRangeREF{-1};
    std::atomic<int32_t> FPrevRangeTEST{-1};
    std::atomic<TFWGains> FPrevGainTEST{gnGain10};
    std::atomic<TFWGains> FPrevGainREF{gnGain10};
    std::atomic<TFWGains> FPrevShuntGainREF{gnGain10};
    std::atomic<TFWGains> FPrevShuntGainTEST{gnGain10};
};
