#pragma once
// Dates and times as texts in the original toolkit's rules, always with
// format settings handed in (never the process-wide ones read behind the
// caller's back, never swapped): the reader of typed or stored date-and-time
// texts and the writer of pattern strings. A date and time is a number of
// days since 30 Dec 1899 with the time of day as fraction.
//
// Pattern letters (any case): d dd (day), ddd dddd (day name), m mm (month;
// minutes right after an hour), mmm mmmm (month name), yy yyyy (year), h hh
// (hour), n nn (minutes), s ss (seconds), z zzz (milliseconds), am/pm a/p
// ampm (12-hour clock), c (short date, then the long time unless midnight),
// "/" (date separator), ":" (time separator), text in double or single
// quotes as written; every other character is written as it is.
#include "platform/FormatSettings.h"

#include <QDateTime>
#include <QString>

// The time of day is exactly midnight when the fraction is 0.
QString FormatDateTimeWith(const QString& Pattern, double DT, const TFormatSettings& FS);
// The short date, a blank and the long time; the time is left out at midnight.
QString DateTimeToStrWith(double DT, const TFormatSettings& FS);
// A date and time (its local date and time of day) as days since 30 Dec 1899.
double DateTimeToDays(const QDateTime& DT);

// Reads "date[ time]" or a time alone. The date is two or three numbers
// joined by the date separator, in the order of the short date format (two
// numbers: the current year; a year of one or two digits: 1950..2049). The
// time is hour and minutes, optional seconds and milliseconds (after the
// decimal separator), joined by the time separator, optional "AM"/"PM".
// Blanks around are allowed, nothing else. With RequireDate a time alone is
// refused. DT is changed only on success.
bool TryStrToDateTimeWith(const QString& S, double& DT, const TFormatSettings& FS, bool RequireDate = false);
