#pragma once
// The "hh:mm:ss" text of the time fields (interval and countdown): reading
// its parts, one arrow step of a part, and seconds shown as such a text.
// Widgets-free, so the fuzz build reaches it.
#include <QString>

enum TTimePart { tpHours, tpMinutes, tpSeconds };
// The part at characters 1-2, 4-5 or 7-8 of the text as an integer; a part
// that is no number reads as 0.
int ReadTimePart(const QString& Text, TTimePart Part);
// One arrow step: up turns the top value (23 hours, 59 minutes or seconds)
// and anything above it into 0, else adds one; down turns 0 and anything
// below into the top value, else subtracts one.
int StepTimePart(TTimePart Part, bool Up, int Value);
// "hh:mm:ss", two digits each.
QString TimePartsText(int Hours, int Minutes, int Seconds);
// The longest duration the field can show (23:59:59).
constexpr int MaxTimeFieldSeconds = 86399;
// Seconds (a real number) as shown in the field: rounded to the nearest
// whole second (halves to even) and held inside 0 .. 23:59:59.
QString SecondsToTimeText(double Seconds);
