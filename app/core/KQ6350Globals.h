#pragma once
// The analyzer's engine-side state (no Qt Widgets/Gui): the high-voltage
// source control THVSource.
//
// THVSource switches the test high voltage on and off and regulates the AC
// test voltage: the control box's AC source gets a DAC value and a frequency,
// the measuring unit's results bring the voltage back, and Update moves the
// DAC in a fixed sequence of states (0..2 ramp, 3 ratio, 4 verify, 5/6
// frequency change, 7 fine regulation). In simulation (the unit's simulation
// or a simulated box) the switching goes to the measuring unit and no
// regulation step runs.
//
// Safety: the high voltage never comes on by itself. It goes off on a current
// trip, on a missing reference signal, and when readings above 2800 V last
// more than 3 s with the voltage on. Main thread only.
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QString>

#include <cstdint>
#include <functional>

class TKQ6351Device;
class TKQGlobal;

// What the high-voltage source needs of the control box.
class IHVBox {
public:
    virtual ~IHVBox() = default;
    virtual bool IsOpen() const = 0;
    virtual bool Simulation() const = 0;
    virtual bool Dbg() const = 0;
    virtual void ResetAlarm() = 0;
    virtual void SetResetACCurrentLimit(bool Value) = 0;
    virtual bool SetHVOn() = 0;
    virtual void SetHVOff(bool ResetTrip) = 0;
    virtual bool IsHVOn() const = 0;
    virtual bool IsCurrentTrip() const = 0;
    virtual int32_t DACVoltage() const = 0;
    virtual int32_t DACVoltageSet() const = 0;
    virtual void SetACS(double AVoltage, double AFrequency) = 0;
    virtual void SetACS_DAC(uint32_t DACValue, double AFrequency) = 0;
};

// IHVBox over the control box driver.
class TKQ6351HVBox : public IHVBox {
public:
    explicit TKQ6351HVBox(TKQ6351Device& ADevice) : FDevice(ADevice) {}
    bool IsOpen() const override;
    bool Simulation() const override;
    bool Dbg() const override;
    void ResetAlarm() override;
    void SetResetACCurrentLimit(bool Value) override;
    bool SetHVOn() override;
    void SetHVOff(bool ResetTrip) override;
    bool IsHVOn() const override;
    bool IsCurrentTrip() const override;
    int32_t DACVoltage() const override;
    int32_t DACVoltageSet() const override;
    void SetACS(double AVoltage, double AFrequency) override;
    void SetACS_DAC(uint32_t DACValue, double AFrequency) override;
private:
    TKQ6351Device& FDevice;
};

// What the high-voltage source needs of the measuring unit's state.
class IHVUnit {
public:
    virtual ~IHVUnit() = default;
    virtual bool Simulation() const = 0;
    virtual void SetHVOn() = 0;
    virtual void SetHVOff() = 0;
    virtual bool IsHVOn() const = 0;
    virtual void SetACVoltage(double V) = 0;
    virtual void SetRefACVoltage(double V) = 0;
    virtual void SetACSourceFrequency(double F) = 0;
    virtual double MaxACVoltage() const = 0;
    virtual double MinFrequency() const = 0;
    virtual double MaxFrequency() const = 0;
    // Clears DiscardNoSignalMsgCn and DiscardNoSignalMsgCx.
    virtual void ClearDiscardNoSignal() = 0;
    virtual bool DiscardNoSignalMsgCx() const = 0;
    virtual bool IsOverflow() = 0;
    // The averages of the current result set.
    virtual void ResetAverage() = 0;
    // The averaging of the effective-voltage mean (AvgUEff.NoAverage).
    virtual void SetUEffNoAverage(bool Value) = 0;
    // Puts the reference input on its highest shunt (other ranges unchanged)
    // when it is not there.
    virtual void SelectHighestRefShunt() = 0;
    // The mean of the effective test current once its average has its count.
    virtual bool TestCurrentMean(double& Mean) = 0;
    virtual void RangeIdx(int& RefShunt, int& RefGain, int& TestShunt, int& TestGain) = 0;
};

class THVSource : public TComponent {
public:
    // Steps of the ramp and the verification are at least this far apart.
    static constexpr uint32_t StepIntervalMs = 1500;
    // Readings above this make no regulation step.
    static constexpr double MaxRegulatedVoltage = 2800;
    // State 4 waiting, state 7 deviating, and over-voltage readings are
    // given this long.
    static constexpr uint32_t StuckMs = 3000;

    // Box and Unit outlive the source. Post receives the broadcasts
    // (wm_StatusChanged, wm_ShowNoSignalCn, wm_ShowNoSignalCx).
    using TPost = std::function<void(uint32_t Msg, WPARAM WParam, LPARAM LParam)>;
    THVSource(TComponent* AOwner, IHVBox& ABox, IHVUnit& AUnit, TPost APost);
    QString ClassName() const override { return QStringLiteral("THVSource"); }

    void SetHVOn();
    void SetHVOff(bool ResetTrip);
    void ResetAlarms() { FCurrentTrip = false; }
    void ResetAutoVoltage();
    void Update(double M);

    bool IsHVOn() const { return FIsHVOn; }
    double RefACVoltage() const { return FRefACVoltage; }
    void SetRefACVoltage(double V);
    double RefFrequency() const { return FRefFrequency; }
    void SetRefFrequency(double F);
    bool CurrentTrip() const { return FCurrentTrip; }
    int32_t VoltageState() const { return FVoltageState; }
    double LastError() const { return FLastError; }

    uint32_t LastStepTick = 0;
    double LastSetVoltage = 0;
    double PrevRefACVoltage = 0;

private:
    bool InSimulation() const;
    bool BoxUsable() const;
    void Step();
    uint32_t Elapsed() const;
    void NextStep(int32_t NewState, double X, double M);
    void CheckNoSignal(double M);
    void CheckTestCurrent(bool WithDebugLine);
    void LoggedResetAutoVoltage(const char* Why);

    IHVBox& FBox;
    IHVUnit& FUnit;
    TPost FPost;
    bool FIsHVOn = false;
    double FRefFrequency = 50.0;
    double FRefACVoltage = 0;
    bool FCurrentTrip = false;
    int32_t FVoltageState = 0;
    double FLastError = 1.0;
    bool FResetAutoVoltage = true;
    uint32_t FState4Since = 0;     // state 4 first saw a ratio >= 1.1 (0: not)
    uint32_t FOverVoltageSince = 0;  // first reading above 2800 V with HV on (0: none)
};
