#pragma once
// The multifunction calibrator on the GPIB bus, reached through a GPIB device
// link (a device behind a board or behind a GPIB-LAN adapter). Property writes
// become the calibrator's commands; values are written in the general form
// with the process decimal separator.
#include "links/CommIFace.h"
#include "platform/Component.h"

#include <QByteArray>

#include <cstdint>
#include <functional>

class TDatron4700 : public TComponent {
public:
    explicit TDatron4700(TComponent* AOwner = nullptr);
    ~TDatron4700() override;
    QString ClassName() const override { return QStringLiteral("TDatron4700"); }

    TCommIFace* GPIBDevice() const { return ComDev; }
    // Follows the link's destruction (the reference is cleared).
    void SetGPIBDevice(TCommIFace* ADevice);

    double DCVoltage() const { return FDCVoltage; }
    double ACVoltage() const { return FACVoltage; }
    double DCCurrent() const { return FDCCurrent; }
    double ACCurrent() const { return FACCurrent; }
    double Frequency() const { return FFrequency; }
    bool PowerOn() const { return FPowerOn; }
    // Each sends its function command, then the frequency command.
    void SetDCVoltage(double Value) { SetValue(0, Value); }
    void SetACVoltage(double Value) { SetValue(1, Value); }
    void SetDCCurrent(double Value) { SetValue(2, Value); }
    void SetACCurrent(double Value) { SetValue(3, Value); }
    // "H" and the value rounded to an integer (halves to even), "=".
    void SetFrequency(double Value) { SetValue(4, Value); }
    void SetPowerOn(bool Value);

    // The link's presence; False without a link and after a failed send or
    // read, until the link is opened again.
    bool Active() const;
    // True: opens the link and notes its presence. False: AC voltage 0,
    // output off, 200 ms pause, then the link's (plain) close.
    void SetActive(bool Value);
    bool RemoteActive() const;
    // True: opens the link. False: output off, then the link's forced close.
    void SetRemoteActive(bool Value);

    // The output was switched off by the program ("O0=" was to go out after
    // an "O1=") but no off has gone out since: the link failed on the way,
    // so the calibrator may still drive its output. Every opening of the
    // link (Active, RemoteActive) sends the off first while one is pending.
    bool OffPending() const { return FOutputMayBeOn && !FPowerOn; }
    // One attempt at the pending off: opens the link, sends the off and
    // gives the calibrator back to local control (the forced close). True
    // when no off is pending any more. Blocks for the link's opening (its
    // reachability probe and connect limits when the adapter is gone).
    bool SendPendingOff();
    // The same for a caller that must not wait for the link (the window's
    // thread): while the link's connection is being made (ConnectAhead)
    // nothing goes out and UnderWay comes back, to be asked again; once it
    // is made, the attempt above, which then waits for nothing. Sent: no
    // off is pending any more; Failed: the link did not connect (the next
    // call begins anew).
    enum class TOffAttempt { Sent, UnderWay, Failed };
    TOffAttempt SendPendingOffWithoutWaiting();

    // False without a link or when the link reports an error.
    bool SendStr(const QByteArray& AString);
    bool ReceiveStr(QByteArray& AString);
    // Called with the link's error code when a send or a read on the link
    // fails (the calibrator or its adapter no longer answers); not called
    // without a link. The property writers report through it as well.
    std::function<void(uint16_t ErrorCode)> OnLinkError;

    // The command text of a function (0..3) with a value, and of a frequency.
    static QByteArray FunctionCommand(int AIndex, double AValue);
    static QByteArray FrequencyCommand(double AFrequency);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void SetValue(int AIndex, double Value);
    // The link's error code after a send or read: true when 0, else
    // OnLinkError is told.
    bool LinkResult();
    void LinkFailed(uint16_t ErrorCode);
    double FDCVoltage = 0;
    double FACVoltage = 0;
    double FDCCurrent = 0;
    double FACCurrent = 0;
    double FFrequency = 50;
    bool FPowerOn = false;
    bool FActive = false;
    bool FLinkFailed = false;  // a send or read failed since the link was last opened
    bool FOutputMayBeOn = false;  // an "O1=" was sent or tried, no "O0=" went out since
    // After an opening of the link: the off that is pending, first.
    void SendOffIfPending();
    TCommIFace* ComDev = nullptr;
};
