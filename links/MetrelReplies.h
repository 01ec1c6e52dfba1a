#pragma once
// Reader of the insulation tester's reading line: resistance ";" voltage ";"
// elapsed seconds (more fields are ignored), decimal numbers with a point,
// leading blanks of a field skipped. No link is involved.
#include <QByteArray>

#include <optional>

struct TMetrelReading {
    // No ";" at all, or ";" as the first character: not a reading.
    bool Malformed = true;
    // Each field that is a finite number; a field that is none gives no
    // value (the reading leaves it unread).
    std::optional<double> Resistance;
    std::optional<double> Voltage;
    std::optional<double> Time;
    // The tester's over-range mark (">" before the number, e.g. ">1.0E13"):
    // the value is above this bound and unread.
    std::optional<double> ResistanceAbove;
    std::optional<double> VoltageAbove;
};
TMetrelReading ParseMetrelReading(const QByteArray& Line);

// The current of a reading, when resistance and voltage give a finite one
// (a zero resistance gives none, nor does one so small that the current
// overflows).
std::optional<double> MetrelCurrent(double AVoltage, double AResistance);

// The test current above which the specimen counts as shorted (A), whatever
// its sign.
constexpr double MetrelTripCurrent = 0.003;
// A resistance that shows a short: so small that the test's set voltage
// across it would pass more than MetrelTripCurrent, whatever voltage the
// tester reports (it may have collapsed); 0 ohms at any set voltage. An
// unread resistance (NaN) shows none.
bool MetrelShortResistance(double SetVoltage, double Resistance);
