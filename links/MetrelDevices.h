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

    double DCResistance() const { return FResistance; }
    double DCVoltage() const { return FVoltage; }
    double DCCurrent() const { return FCurrent; }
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
    // Parses LastReceive as a reading "resistance;voltage;seconds".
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

    TRS232Device* FComDev = nullptr;
    double FDCRefVoltage = 0;
    std::unique_ptr<QTimer> FTimer;
    double FResistance = 0;
    double FVoltage = 0;
    double FCurrent = 0;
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
