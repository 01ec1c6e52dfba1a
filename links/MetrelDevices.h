#pragma once
// Driver of the insulation tester on an RS-232 link.
//
// A step timer drives a state machine in the main thread once a second: it
// powers the tester on, waits for its automatic calibration, runs insulation
// tests with a DC voltage and a duration, passes the interim readings to its
// owner, stops a test on request and powers the tester off on Close. Each
// step sends at most a few command lines and reads at most one reply line. In
// simulation the same states run with invented readings and no link.
//
// The timer ticks on the main thread's event loop; a step is due when 1000 ms
// on the installed clock (platform/Clock.h) have passed since the last one, so
// tests with a manual clock advance the clock and call Tick(), or call
// MetrelStep()/MetrelSimStep() directly.
#include "platform/Component.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

class QTimer;
class TIniFile;
class TRS232Device;

enum TMetrelStates : uint8_t {
    mtInit,
    mtSetPowerOn,
    mtWaitPowerOn,
    mtIsPowerOn,
    mtWaitCalibrated,
    mtSkipCalibration,
    mtCheckCalibration,
    mtCalibrationFailed,
    mtSetPowerOff,
    mtWaitPowerOff,
    mtIsPowerOff,
    mtSetStop,
    mtWaitStopped,
    mtMeasure,
    mtMeasureFailed,
    mtCommError,
    mtTestDone,
};

// Display names of the states, indexed by state.
extern const char* const MetrelStateNames[mtTestDone + 1];

using TMetrelStateEvent = std::function<void(TComponent* Sender, TMetrelStates oldState, TMetrelStates newState)>;
using TMetrelCommEvent = std::function<void(TComponent* Sender, const QByteArray& Msg)>;
using TMetrelNotifyEvent = std::function<void(TComponent* Sender)>;

class TMetrelMegaOhm : public TComponent {
public:
    // Interval of the state machine's steps.
    static constexpr uint32_t StepInterval = 1000;

    explicit TMetrelMegaOhm(TComponent* AOwner = nullptr);
    ~TMetrelMegaOhm() override;
    QString ClassName() const override { return QStringLiteral("TMetrelMegaOhm"); }

    // --- properties ---
    TRS232Device* RS232Dev() const { return FComDev; }
    void SetRS232Dev(TRS232Device* Value);
    double DCRefVoltage() const { return FDCRefVoltage; }
    void SetDCRefVoltage(double Value) { FDCRefVoltage = Value; }
    double MeasuringTime() const { return FMeasuringTime; }
    void SetMeasuringTime(double Value) { FMeasuringTime = Value; }
    double MinMeasuringTime() const { return FMinMeasuringTime; }
    void SetMinMeasuringTime(double Value) { FMinMeasuringTime = Value; }
    int32_t CalibRetry() const { return FCalibRetry; }
    void SetCalibRetry(int32_t Value) { FCalibRetry = Value; }
    bool Dbg() const { return FDbg; }
    void SetDbg(bool Value) { FDbg = Value; }
    bool Simulation() const { return FSimulation; }
    void SetSimulation(bool Value) { FSimulation = Value; }

    // The last reading's own values: NaN for one it did not give (a field
    // that was no number, the tester's over-range mark, a current without
    // both or without a finite quotient), and before the first reading of a
    // test.
    double DCResistance() const { return FResistance; }
    double DCVoltage() const { return FVoltage; }
    double DCCurrent() const { return FCurrent; }
    // The bound of the tester's over-range mark of the last reading (its
    // value is above it); NaN without the mark.
    double DCResistanceAbove() const { return FResistanceAbove; }
    double DCVoltageAbove() const { return FVoltageAbove; }
    // The last reading shows a short: a resistance so small that the set
    // voltage across it would pass more than 3 mA (MetrelShortResistance),
    // whatever voltage the tester reports; 0 ohms at any set voltage.
    bool Shorted() const;
    double ActMeasTime() const { return FActMeasTime; }
    bool IsPresent() const { return FIsPresent; }
    TMetrelStates State() const { return FState; }
    const QByteArray& LastReceive() const { return FLastReceive; }
    uint32_t MeasTimeOut() const { return FMeasTimeOut; }

    // --- events ---
    TMetrelNotifyEvent OnNewMeasAvail;
    TMetrelStateEvent OnStatusChanged;
    TMetrelCommEvent OnSend;
    TMetrelCommEvent OnReceive;

    // --- operations ---
    // Opens the link, sets its line end to LF CR and powers the tester on.
    void Open();
    // Powers the tester off (waiting up to 10 s for it) and closes the link.
    void Close();
    void StartMeasurement();
    void Stop();
    bool IsMeasuring() const;
    void SetPower(bool PowerOn);
    void EscKey();
    void SwitchLight();
    void ToMainMenu();
    // Parses LastReceive as a reading "resistance;voltage;seconds". Each
    // value is this reading's own: a field that is no number leaves it NaN
    // (never the value of the reading before); a missing time keeps the
    // last one.
    void GetMeasData();
    void LoadSettings(const TIniFile& IniFile, const QString& Section);
    void StoreSettings(TIniFile& IniFile, const QString& Section) const;

    // The test command for the current voltage and duration (without the
    // link's line end): "~ISO;V;M;S" and CR.
    QByteArray TestCommand() const;

    // --- steps ---
    // The timer's tick: runs the step of the current mode when one is due.
    void Tick();
    void MetrelStep();
    void MetrelSimStep();

    void MetrelSendLine(const QByteArray& Text);
    void MetrelSendChar(char Ch);
    void MetrelReceiveLine(QByteArray& Text);
    void MetrelSetState(TMetrelStates NewState);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ReadDuringTest();
    void SimReading(double t);
    void PressKey(const QByteArray& Key);
    // No reading held (a new test holds none of the one before).
    void ClearReading();

    TRS232Device* FComDev = nullptr;
    double FDCRefVoltage = 0;
    std::unique_ptr<QTimer> FTimer;
    double FResistance = std::numeric_limits<double>::quiet_NaN();
    double FVoltage = std::numeric_limits<double>::quiet_NaN();
    double FCurrent = std::numeric_limits<double>::quiet_NaN();
    double FResistanceAbove = std::numeric_limits<double>::quiet_NaN();
    double FVoltageAbove = std::numeric_limits<double>::quiet_NaN();
    double FActMeasTime = 0;
    bool FIsPresent = false;
    TMetrelStates FState = mtInit;
    uint32_t lastTime = 0;
    double FMeasuringTime = 60;
    bool FSimulation = false;
    QByteArray FLastReceive;
    uint32_t FMeasTimeOut = 15000;
    double FMinMeasuringTime = 20;
    int32_t FCalibRetry = 0;
    bool FDbg = false;
    // Simulation: simulated time of the last interim reading.
    double FSimLastReading = 0;
    uint32_t FLastStep = 0;  // tick of the last step
    bool FInStep = false;
};
