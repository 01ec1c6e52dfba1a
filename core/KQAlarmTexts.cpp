/*
 * Builds the fixed opening and closing of the alarm message, with CRLF line breaks.
 */
#include "core/KQAlarmTexts.h"

namespace KQConsts {

QString SAlarmsOccured() { return QStringLiteral("Following alarms are occured:\r\n\r\n"); }

QString SFixAlarms() { return QStringLiteral("\r\n\r\nPlease fix them to continue sequence.\r\nor cancel. "); }

}  // namespace KQConsts
