#pragma once
// What the alarm-waiting message box asks of the measurement engine: whether
// a safety alarm is active and the instrument's model name for its caption.
// The program installs an adapter over the global instrument state; tests
// install a fake. Main thread only.
#include <QString>

class IAlarmState {
public:
    virtual ~IAlarmState() = default;
    // True while the instrument reports a safety alarm (with WithPowerAlarm
    // also the power amplifier's).
    virtual bool IsAlarm(bool WithPowerAlarm) = 0;
    // The model name as window titles show it.
    virtual QString ModelName() const = 0;
};

// The installed state (nullptr: none; the box then reports no alarm, as for a
// model without alarm inputs, and has an empty caption).
void SetAlarmState(IAlarmState* State);
IAlarmState* AlarmState();
