#pragma once
// The FireWire measuring unit and the PC-side AC source on the same bus.
//
// TFW6360 programs the unit by register writes, reads its status word and
// receives its sample stream with an isochronous listener; its timer walks the
// start-up states and watches that fast blocks keep coming (unit error 100,
// "Transmission Stopped", when none came between two ticks).
//
// TFWACSourceDevice is a local node that synthesises the AC source's sine on
// the PC and sends it to the unit with an isochronous talker; its commands are
// the unit's register numbers (0, 4, 12, 24, 52).
#include "links/FW6360s.h"
#include "links/FWIso.h"
#include "platform/FireWireIds.h"

#include <memory>

class QTimer;
class TFWACSourceDevice;

class TFW6360 : public TFWDevice {
public:
    explicit TFW6360(TComponent* AOwner = nullptr);
    ~TFW6360() override;
    QString ClassName() const override { return QStringLiteral("TFW6360"); }

    bool Is6360() const { return GUIDHigh() == FW6360GuidHigh; }
    void SetSettings() override;
    void StartMeasurement() override;
    void StopMeasurement() override;
    void UpdateStatus() override;
    void ProcessMessage(uint32_t MsgCmd, WPARAM wParam, LPARAM lParam) override;
    bool GetHW_OVL_TEST() override;
    bool GetHW_OVL_REF() override;

    // The unit timer (500 ms while supervising, 5000 ms after a transmission stop).
    void OnUnitTimer();
    bool TimerActive() const;
    int TimerInterval() const;

    TFWIsoListener* ListenThread() const { return FListen.get(); }
    TFWACSourceDevice* ACSource() const { return FACSource; }
    void SetACSource(TFWACSourceDevice* Value);
    // The unit's own error code (100 = transmission stopped), apart from the
    // base's Error; stored without an event.
    int32_t Error() const { return FUnitError.load(); }
    void SetError(int32_t Value) { FUnitError.store(Value); }
    uint32_t FWSTATUS_2() const { return FFWSTATUS_2.load(); }
    bool HW_OVL_DUT() { return GetHW_OVL_TEST(); }
    bool HW_OVL_REF() { return GetHW_OVL_REF(); }
    int32_t MeasCnt() const { return FMeasCnt.load(); }
    int32_t FastMeasCnt() const { return FFastMeasCnt.load(); }
    int32_t LastMeasCnt() const { return FLastMeasCnt; }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void StartTimer(int Ms);
    bool OverloadHeld(bool Bit, bool& Last, uint32_t& Since);

    std::unique_ptr<TFWIsoListener> FListen;
    int32_t FLastMeasCnt = -1;
    std::atomic<int32_t> FUnitError{0};
    bool InProc = false;
    TFWACSourceDevice* FACSource = nullptr;
    std::atomic<bool> FHW_OVL_DUT{false}, FHW_OVL_REF{false};
    std::atomic<int32_t> FFastMeasCnt{0}, FMeasCnt{0};
    std::unique_ptr<QTimer> FTimer;
    // Overload hold: the last bit and the start of its hold.
    bool FLastOvlDut = false, FLastOvlRef = false;
    uint32_t FOvlDutSince = 0, FOvlRefSince = 0;
    uint32_t FLastACSourceCheck = 0;
};

class TFWACSourceDevice : public TFWDevice {
public:
    explicit TFWACSourceDevice(TComponent* AOwner = nullptr);
    ~TFWACSourceDevice() override;
    QString ClassName() const override { return QStringLiteral("TFWACSourceDevice"); }

    uint32_t AsyncReadCSR(uint32_t aCmd, uint32_t& aValue) override;
    uint32_t AsyncWriteCmd(uint32_t aCmd, uint32_t aValue, uint32_t Delay) override;
    void ProcessMessage(uint32_t MsgCmd, WPARAM wParam, LPARAM lParam) override;
    void Start() override;
    void Stop() override;
    bool IsRunning() override;

    uint32_t Amplitude() const { return FAmplitude.load(); }
    void SetAmplitude(uint32_t Value);
    double Frequency() const { return FFrequency.load(); }
    void SetFrequency(double Value);
    double VoltageEff() const;
    void SetVoltageEff(double Value);
    uint32_t Channel() const { return FChannelNr; }
    TFWIsoTalker* Talker() const { return FTalker.get(); }

private:
    std::unique_ptr<TFWIsoTalker> FTalker;
    std::atomic<uint32_t> FAmplitude{0};
    std::atomic<double> FFrequency{50.0};
    uint32_t FChannelNr = 2;
    uint32_t FLastTalkerTimeStamp = 0;
};
