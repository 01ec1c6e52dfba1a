/*
 * Runs the tester's text protocol as a state machine in which each reply line decides the next
 * state. Stop and SetPower only set FState and leave the sending to the next due step, while Open,
 * StartMeasurement and PressKey send at once. lastTime marks the start of the current wait, so a
 * state with a time limit needs it renewed on entry. Replies arrive in FLastReceive; during a
 * test, lines that are no echo or status word go on to GetMeasData, which informs the owner
 * through OnNewMeasAvail. Without a link object the real steps do nothing.
 */
#include "links/MetrelDevices.h"

#include "links/MetrelReplies.h"

#include "core/Format.h"
#include "core/StrTools.h"
#include "core/Win1252.h"
#include "core/WinTools.h"
#include "links/CommIFaceRS232.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <QList>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

// The state is the index, so the order must follow TMetrelStates and a new state needs its text at
// the same place. The size is 17; a text left out would leave a null pointer at the end.
const char* const MetrelStateNames[mtTestDone + 1] = {
    "Init",
    "SetPowerOn",
    "WaitPowerOn..",
    "IsPowerOn",
    "WaitCalibrated..",
    "SkipCalibration..",
    "CheckCalibration..",
    "Calibration Failed",
    "SetPowerOff",
    "Wait PowerOff..",
    "Is Power Off",
    "Set Stop",
    "Wait Stopped..",
    "Measure..",
    "Measure Cancelled",
    "Comm. Error",
    "TestDone",
};

namespace {

// Line end of the tester's commands: LF CR.
const QByteArray MetrelLineEnd("\n\r");

bool Is(const QByteArray& line, const char* text) { return line.compare(QByteArray(text), Qt::CaseInsensitive) == 0; }

// Milliseconds since start, more than limit (strict).
bool Passed(uint32_t start, uint32_t limit) { return TicksSince(start) > limit; }

}  // namespace

TMetrelMegaOhm::TMetrelMegaOhm(TComponent* AOwner) : TComponent(AOwner), FTimer(std::make_unique<QTimer>())
{
    FLastStep = TickCount();
    // The timer looks often and steps once a second on the installed clock.
    FTimer->setInterval(100);
    QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] { Tick(); });
    FTimer->start();
}

TMetrelMegaOhm::~TMetrelMegaOhm()
{
    // The owner may be half gone: its handlers are not called any more.
    OnNewMeasAvail = nullptr;
    OnStatusChanged = nullptr;
    OnSend = nullptr;
    OnReceive = nullptr;
    // Close still needs the link and runs its own steps, so it comes before the timer is stopped
    // and the link is let go.
    Close();
    FTimer->stop();
    SetRS232Dev(nullptr);
}

void TMetrelMegaOhm::SetRS232Dev(TRS232Device* Value)
{
    if (FComDev == Value)
        return;
    // Moving the registration along with the pointer lets Notification clear FComDev when the link
    // is destroyed before this object.
    if (FComDev)
        RemoveFreeNotification(FComDev);
    FComDev = Value;
    if (FComDev)
        FreeNotification(FComDev);
}

void TMetrelMegaOhm::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FComDev)
        FComDev = nullptr;
}

// ---- operations --------------------------------------------------------------

void TMetrelMegaOhm::Open()
{
    if (FComDev && !FSimulation) {
        FComDev->Open(false);
        // Present means here only that the port opened without an error; the tester itself has not
        // answered yet.
        FIsPresent = FComDev->ErrorCode() == 0;
        if (FComDev->IsOpen()) {
            MetrelSetState(mtInit);
            FComDev->SetEndOfSeq(MetrelLineEnd);
            MetrelSendLine("~ON");
            // The next step sends "~ON" once more.
            MetrelSetState(mtSetPowerOn);
        }
    } else if (FSimulation) {
        MetrelSetState(mtSetPowerOn);
    }
}

void TMetrelMegaOhm::Close()
{
    if (FComDev && FComDev->IsOpen()) {
        if (!FSimulation) {
            MetrelSetState(mtSetPowerOff);
            // Powering off takes at least two steps, one to send "~OFF" and one to read "OFFOK",
            // so the loop keeps calling Tick until the state is reached. After more than 10 s the
            // link is closed without the confirmation.
            const uint32_t start = TickCount();
            while (FState != mtIsPowerOff && FState != mtTestDone && !Passed(start, 10000)) {
                DelayMs(200);
                Tick();  // the timer's step when due (also under a manual clock)
            }
        }
        FComDev->Close();
    }
    FIsPresent = false;
    MetrelSetState(mtInit);
}

QByteArray TMetrelMegaOhm::TestCommand() const
{
    // The duration is rounded to whole seconds first, then split.
    const double v = std::fabs(FDCRefVoltage);
    // A duration that is negative or not finite counts as 0. Both numbers are capped at 2147483647
    // before rounding, which keeps the conversion to an integer in range.
    const double d = std::isfinite(FMeasuringTime) ? std::max(0.0, FMeasuringTime) : 0.0;
    const int64_t volts = std::isfinite(v) ? Round(std::min<double>(v, std::numeric_limits<int32_t>::max())) : 0;
    const int64_t secs = Round(std::min<double>(d, std::numeric_limits<int32_t>::max()));
    // For 1000 V and 119.6 s the text is "~ISO;1000;2;0" and CR: 119.6 becomes 120, then 120 / 60
    // = 2 and 120 % 60 = 0. Splitting before rounding could give 1 minute and 60 seconds.
    return "~ISO;" + QByteArray::number(qlonglong(volts)) + ';' + QByteArray::number(qlonglong(secs / 60)) + ';' +
           QByteArray::number(qlonglong(secs % 60)) + '\r';
}

void TMetrelMegaOhm::StartMeasurement()
{
    if (!FSimulation && FComDev && FState != mtMeasure) {
        FComDev->ClearBuff();
        MetrelSendLine(TestCommand());
    }
    lastTime = TickCount();
    // The first line may take up to 15 s; once a reading has come, ReadDuringTest shortens the
    // limit to 7 s. The simulation does not use this limit and takes lastTime as the start of the
    // test.
    FMeasTimeOut = 15000;
    FSimLastReading = 0;
    ClearReading();
    MetrelSetState(mtMeasure);
}

void TMetrelMegaOhm::ClearReading()
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    FResistance = FVoltage = FCurrent = FResistanceAbove = FVoltageAbove = none;
    FActMeasTime = 0;
}

void TMetrelMegaOhm::Stop()
{
    if (FState != mtMeasure)
        return;
    // With a link, the next step sends "S" from mtSetStop. In simulation there is nothing to send,
    // so the state moves straight on to mtWaitStopped and the next step ends the test in
    // mtMeasureFailed.
    MetrelSetState(mtSetStop);
    if (FSimulation)
        MetrelSetState(mtWaitStopped);
}

bool TMetrelMegaOhm::IsMeasuring() const
{
    return FState == mtSetStop || FState == mtWaitStopped || FState == mtMeasure;
}

void TMetrelMegaOhm::SetPower(bool PowerOn)
{
    // A request is taken only in the two settled states; in any other, such as during calibration
    // or a test, it is ignored.
    if (FState == mtIsPowerOn && !PowerOn) {
        MetrelSetState(mtSetPowerOff);
        lastTime = TickCount();
    } else if (FState == mtIsPowerOff && PowerOn) {
        MetrelSetState(mtSetPowerOn);
        lastTime = TickCount();
    }
}

void TMetrelMegaOhm::PressKey(const QByteArray& Key)
{
    if (!FComDev)
        return;
    FComDev->ClearBuff();
    MetrelSendLine("~KEY");
    MetrelSendLine(Key);
    MetrelSendChar('O');
}

void TMetrelMegaOhm::EscKey() { PressKey("E"); }

void TMetrelMegaOhm::SwitchLight() { PressKey("L"); }

void TMetrelMegaOhm::ToMainMenu() { PressKey("N"); }

void TMetrelMegaOhm::GetMeasData()
{
    DebugOutFmt("Metrel Rcv %s", {Win1252Decode(FLastReceive)}, FDbg);
    const TMetrelReading r = ParseMetrelReading(FLastReceive);
    // On a malformed line the test counts as failed, and the values of the reading before stay as
    // they are.
    if (r.Malformed) {
        MetrelSetState(mtMeasureFailed);
        return;
    }
    const double none = std::numeric_limits<double>::quiet_NaN();
    // A resistance that gives no finite current (0 ohms, or one so small
    // that the current overflows) leaves the current unread: the reading
    // still goes to the owner, who judges it (a short).
    std::optional<double> current;
    if (r.Resistance && r.Voltage)
        current = MetrelCurrent(*r.Voltage, *r.Resistance);
    // This reading's values only: none is completed from the one before.
    FResistance = r.Resistance.value_or(none);
    FVoltage = r.Voltage.value_or(none);
    FResistanceAbove = r.ResistanceAbove.value_or(none);
    FVoltageAbove = r.VoltageAbove.value_or(none);
    FCurrent = current.value_or(none);
    FActMeasTime = r.Time.value_or(FActMeasTime);
    // While a stop is pending (mtWaitStopped) a reading still updates the values but is not
    // announced.
    if (FState == mtMeasure && OnNewMeasAvail)
        OnNewMeasAvail(this);
}

bool TMetrelMegaOhm::Shorted() const
{
    return MetrelShortResistance(FDCRefVoltage, FResistance);
}

void TMetrelMegaOhm::LoadSettings(const TIniFile& IniFile, const QString& Section)
{
    // The field's present value is the default, so a missing key changes nothing, and a stored NaN
    // or infinity is dropped.
    auto read = [&](const char* key, double& field) {
        const double v = IniFile.ReadFloat(Section, QString::fromLatin1(key), field);
        if (std::isfinite(v))
            field = v;
    };
    read("DCRefVoltage", FDCRefVoltage);
    read("MeasuringTime", FMeasuringTime);
    read("MinMeasuringTime", FMinMeasuringTime);
    if (FComDev)
        FComDev->LoadSettings(IniFile, Section);
}

void TMetrelMegaOhm::StoreSettings(TIniFile& IniFile, const QString& Section) const
{
    IniFile.WriteFloat(Section, QStringLiteral("DCRefVoltage"), FDCRefVoltage);
    IniFile.WriteFloat(Section, QStringLiteral("MeasuringTime"), FMeasuringTime);
    IniFile.WriteFloat(Section, QStringLiteral("MinMeasuringTime"), FMinMeasuringTime);
    if (FComDev)
        FComDev->StoreSettings(IniFile, Section);
}

// ---- line transfer -----------------------------------------------------------

void TMetrelMegaOhm::MetrelSendLine(const QByteArray& Text)
{
    if (!FComDev)
        return;
    FComDev->SendStr(Text);
    if (OnSend)
        OnSend(this, Text);
    DebugOutFmt("%d Metrel Send: %s - %d", {TickCount(), Win1252Decode(Text), int(FComDev->ErrorCode())}, FDbg);
}

void TMetrelMegaOhm::MetrelSendChar(char Ch)
{
    if (!FComDev)
        return;
    FComDev->WriteCh(Ch);
    if (OnSend)
        OnSend(this, QByteArray(1, Ch));
}

void TMetrelMegaOhm::MetrelReceiveLine(QByteArray& Text)
{
    // Cleared first, so that an empty text tells the caller no line came, whether the link is
    // missing or quiet. A line made only of line ends also counts as none.
    Text.clear();
    if (!FComDev)
        return;
    FComDev->ReceiveStr(Text);
    while (Text.endsWith('\n') || Text.endsWith('\r'))
        Text.chop(1);
    if (Text.isEmpty())
        return;
    if (OnReceive)
        OnReceive(this, Text);
    DebugOutFmt("%d Metrel Rcv: %s - %d", {TickCount(), Win1252Decode(Text), int(FComDev->ErrorCode())}, FDbg);
}

void TMetrelMegaOhm::MetrelSetState(TMetrelStates NewState)
{
    const TMetrelStates old = FState;
    // The new state is in place before the handler runs, so the handler sees it in State() and may
    // change it further. The event also fires when old and new are equal, as when mtCommError
    // times out again.
    FState = NewState;
    if (OnStatusChanged)
        OnStatusChanged(this, old, NewState);
}

// ---- steps -------------------------------------------------------------------

void TMetrelMegaOhm::Tick()
{
    // FInStep keeps out a nested call, for instance when a handler called from a step calls Tick
    // itself.
    if (FInStep || TicksSince(FLastStep) < StepInterval)
        return;
    FLastStep = TickCount();
    FInStep = true;
    if (FSimulation)
        MetrelSimStep();
    else
        MetrelStep();
    FInStep = false;
}

void TMetrelMegaOhm::MetrelStep()
{
    if (!FComDev)
        return;
    const TMetrelStates state = FState;
    switch (state) {
    case mtInit:
        FCalibRetry = 0;
        break;
    case mtSetPowerOn:
        MetrelSendLine("~ON");
        MetrelSetState(mtWaitPowerOn);
        lastTime = TickCount();
        break;
    case mtWaitPowerOn:
    // Sharing this branch lets a tester that answers "ONOK" late still go on to calibration.
    case mtCommError:
        MetrelReceiveLine(FLastReceive);
        if (Is(FLastReceive, "ONOK")) {
            MetrelSetState(mtWaitCalibrated);
            lastTime = TickCount();
        }
        // After an "ONOK" in this same step lastTime has just been renewed, so this check does not
        // undo the new state.
        if (FComDev->ErrorCode() == ceTimeOut && Passed(lastTime, 7000)) {
            MetrelSetState(mtCommError);
            lastTime = TickCount();
        }
        break;
    case mtIsPowerOn:
    case mtMeasureFailed:
        MetrelReceiveLine(FLastReceive);  // dropped: keeps the input empty
        break;
    case mtWaitCalibrated:
        MetrelReceiveLine(FLastReceive);
        // This test must come first, since the branch below takes any line. FCalibRetry grows with
        // each confirmed skip, so at 0, 1 and 2 the error is skipped; at 3 the error line falls to
        // the branch below, which asks again with "~ON".
        if (FLastReceive.toUpper().contains("AUTO CAL ERR") && FCalibRetry <= 2) {
            MetrelSendLine("~SKIP");
            MetrelSetState(mtSkipCalibration);
            lastTime = TickCount();
        } else if (!FLastReceive.isEmpty() || Passed(lastTime, 60000)) {
            MetrelSendLine("~ON");
            MetrelSetState(mtCheckCalibration);
            lastTime = TickCount();
        }
        break;
    case mtSkipCalibration:
        if (Passed(lastTime, 3000)) {
            MetrelReceiveLine(FLastReceive);
            if (Is(FLastReceive, "AUTO CAL SKIPPED")) {
                ++FCalibRetry;
                MetrelSetState(mtIsPowerOn);
            }
        }
        break;
    case mtCheckCalibration:
        // Waits up to 7 s for the answer to the "~ON" sent on entry. mtCalibrationFailed goes on
        // listening, so a later "ONOK" still gives mtIsPowerOn.
        MetrelReceiveLine(FLastReceive);
        if (Is(FLastReceive, "ONOK"))
            MetrelSetState(mtIsPowerOn);
        else if (Passed(lastTime, 7000))
            MetrelSetState(mtCalibrationFailed);
        break;
    case mtCalibrationFailed:
        MetrelReceiveLine(FLastReceive);
        if (Is(FLastReceive, "ONOK"))
            MetrelSetState(mtIsPowerOn);
        break;
    case mtSetPowerOff:
        MetrelSendLine("~OFF");
        MetrelSetState(mtWaitPowerOff);
        break;
    case mtWaitPowerOff:
        MetrelReceiveLine(FLastReceive);
        if (Is(FLastReceive, "OFFOK"))
            MetrelSetState(mtIsPowerOff);
        break;
    case mtIsPowerOff:
        if (FCalibRetry > 0)
            MetrelSetState(mtSetPowerOn);
        break;
    case mtSetStop:
        // The operator asked to stop: the tester's DC voltage goes off at the
        // next step, not only after a quiet time-out.
        MetrelSendLine("S");
        MetrelSetState(mtWaitStopped);
        // The wait for the stop gets a full time-out of its own, not what is left of the
        // measurement's.
        lastTime = TickCount();
        break;
    case mtWaitStopped:
    case mtMeasure:
        ReadDuringTest();
        break;
    case mtTestDone:
        MetrelSetState(mtIsPowerOn);
        break;
    }
}

void TMetrelMegaOhm::ReadDuringTest()
{
    // Kept because GetMeasData and the owner's handler can change FState, while the repeated "S"
    // below depends on the state in which the line was read.
    const TMetrelStates state = FState;
    MetrelReceiveLine(FLastReceive);
    if (FLastReceive.isEmpty()) {
        if (Passed(lastTime, FMeasTimeOut)) {
            // The tester may still hold its test voltage: ask it once to stop.
            MetrelSendLine("S");
            MetrelSetState(mtCommError);
        }
        return;
    }
    lastTime = TickCount();
    const QByteArray& line = FLastReceive;
    // This test must stand before the echoes, since "S" is itself a one-character line and would
    // be passed over there.
    if (Is(line, "S")) {
        MetrelSetState(mtMeasureFailed);
    } else if (Is(line, "ISO") || Is(line, "~KEY") || Is(line, "KEY") || line.size() == 1) {
        // an echo
    } else if (Is(line, "~ISO")) {
        MetrelSetState(mtCommError);  // the test command was not taken
    } else if (Is(line, "OK")) {
        MetrelSetState(mtTestDone);
    } else {
        GetMeasData();
        if (state == mtWaitStopped)
            MetrelSendLine("S");
        lastTime = TickCount();
        FMeasTimeOut = 7000;
    }
}

void TMetrelMegaOhm::SimReading(double t)
{
    QRandomGenerator* rnd = QRandomGenerator::global();
    // bounded(100) gives 0 to 99, so voltage and resistance each lie up to 0.99 % above their
    // base: 1000 V set gives 1000 to 1009.9 V across 50 to 50.495 GOhm, a current of about 20 nA.
    FVoltage = std::fabs(FDCRefVoltage) * (1 + rnd->bounded(100) / 10000.0);
    FResistance = 5e10 * (1 + rnd->bounded(100) / 10000.0);
    FCurrent = FVoltage / FResistance;
    FResistanceAbove = FVoltageAbove = std::numeric_limits<double>::quiet_NaN();
    FActMeasTime = t;
    if (OnNewMeasAvail)
        OnNewMeasAvail(this);
}

void TMetrelMegaOhm::MetrelSimStep()
{
    switch (FState) {
    case mtSetPowerOn:
        MetrelSetState(mtWaitPowerOn);
        break;
    case mtWaitPowerOn:
        if (Passed(lastTime, 1000)) {
            MetrelSetState(mtWaitCalibrated);
            lastTime = TickCount();
            FIsPresent = true;
        }
        break;
    case mtWaitCalibrated:
        if (Passed(lastTime, 5000)) {
            MetrelSetState(mtIsPowerOn);
            lastTime = TickCount();
        }
        break;
    case mtSetStop:
        if (Passed(lastTime, 5000))
            MetrelSetState(mtMeasure);
        break;
    case mtWaitStopped:
        MetrelSetState(mtMeasureFailed);
        break;
    case mtMeasure: {
        // The simulated test runs five times faster than real time.
        const double t = TicksSince(lastTime) / 1000.0 * 5;
        // With 60 s set and steps exactly 1 s apart, interim readings come at 4, 8 and 12 s (t =
        // 20, 40, 60), because a gap of 15 is not more than 15. At 13 s t is 65, which gives the
        // last reading and mtTestDone.
        if (t > FMeasuringTime) {
            SimReading(t);
            MetrelSetState(mtTestDone);
        } else if (t - FSimLastReading > 15) {
            SimReading(t);
            FSimLastReading = t;
        }
        break;
    }
    case mtTestDone:
        MetrelSetState(mtIsPowerOn);
        break;
    default:
        break;
    }
}
