#pragma once
// The two parts of the alarm-waiting message. They are not translated: the
// language files carry no keys for them.
#include <QString>

namespace KQConsts {
// "Following alarms are occured:" and two line breaks.
QString SAlarmsOccured();
// Two line breaks, "Please fix them to continue sequence.", a line break and
// "or cancel. ".
QString SFixAlarms();
}  // namespace KQConsts
