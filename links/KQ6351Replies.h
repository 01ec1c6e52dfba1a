#pragma once
// Readers of the control box's replies, as plain functions of the reply text
// (no link involved): the converter's status and result bytes behind "SP0",
// the ambient sensor's "TEMP?" and "HUM?" and the inputs' "I<n>".
#include <QByteArray>

#include <cstdint>
#include <optional>

// "SP0 10 00 R 1": the status byte; nothing for a blank reply, 1 (not ready)
// when the reply cannot be read.
std::optional<uint8_t> ParseADS1256Status(const QByteArray& Reply);
// "SP0 01 R 3": the 24-bit code; nothing when the reply is no hexadecimal
// number of at most six digits (blanks ignored) or is "00 00 00".
std::optional<uint32_t> ParseADS1256Result(const QByteArray& Reply);
// "TEMP?": degrees C, a decimal number with "." within -50..150; "HUM?":
// percent within 0..100. Nothing for anything else.
std::optional<double> ParseAmbientTemperature(const QByteArray& Reply);
std::optional<double> ParseHumidity(const QByteArray& Reply);
// An input's answer has one token ("1" or "0"; blanks around it allowed).
bool IsBoxInputReply(const QByteArray& Reply);
// The level of an input ("I<n>") from its answer: active when the whole
// reply is the input's active text (AActive, "1" or "0"), else inactive;
// nothing when the reply is no input's answer (not read: the caller counts
// the input active, as a safety input must).
std::optional<bool> BoxInputLevel(const QByteArray& Reply, const QByteArray& AActive);
