#pragma once
// Readers of the measuring unit's replies on its command link. Each takes one
// reply line (without its terminator) and returns what it says, or nothing
// when the reply does not have the shape its query asks for; a caller then
// keeps the value it had. No socket and no device are involved.
//
// Shapes: "STATUS?" a hexadecimal number with or without "0x"; "MRANGE? n"
// three comma-separated fields, the first the channel; "GAIN? n" two fields,
// the first the channel; "OPM?", "RCAP?", "HVRANGE?" one decimal number;
// "ACS?" frequency, a comma, amplitude. Fields may carry blanks.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// A hexadecimal number of 1 to MaxDigits digits, nothing else.
std::optional<uint32_t> ParseHexWord(const QByteArray& Text, int MaxDigits);
// The status word.
std::optional<uint32_t> ParseETHStatusReply(const QByteArray& Reply);

// "MRANGE? n": the shunt index, and the shunt gain ordinal (0..3) when the
// third field is one. Nothing when the shape is wrong, the first field is
// not AChannel or the shunt index is not an integer.
struct TETHRangeReply {
    int32_t Shunt = 0;
    std::optional<int> ShuntGain;
};
std::optional<TETHRangeReply> ParseETHRangeReply(const QByteArray& Reply, int AChannel);

// "GAIN? n": the gain ordinal (0..3).
std::optional<int> ParseETHGainReply(const QByteArray& Reply, int AChannel);

// "OPM?": the operating mode ordinal (0..4).
std::optional<int> ParseETHOpModeReply(const QByteArray& Reply);
// "RCAP?": 0 or 1.
std::optional<int> ParseETHRCapReply(const QByteArray& Reply);
// "HVRANGE?": 0..3.
std::optional<int> ParseETHHVRangeReply(const QByteArray& Reply);

// "ACS?": either field may be missing or no number (it then stands for the
// current value); the amplitude is a decimal count.
struct TETHACSReply {
    std::optional<double> Frequency;
    std::optional<uint32_t> Amplitude;
};
TETHACSReply ParseETHACSReply(const QByteArray& Reply);

// "*IDN?": comma-separated fields, the fourth the firmware version; the unit
// is ours when the text names "MORVANE" (any letter case).
struct TETHIdentification {
    QString DeviceId;          // the whole reply
    QString FirmwareVersion;   // the fourth field, trimmed; empty when missing
    bool IsOurUnit = false;
};
TETHIdentification ParseETHIdentification(const QByteArray& Reply);
