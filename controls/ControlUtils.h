#pragma once
// Helpers the controls share, and the date and time formats the control
// library keeps from its start. Widgets-free; the font and rectangle helpers
// are in controls/gui/ControlUtilsGui.h.
//
// The start-up formats are taken once, at the first use of any of them (the
// program touches them right after its format settings are in force), and
// never change afterwards, so every thread may read them. Dates are always
// read and written with a copy of format settings; the process-wide ones are
// never swapped.
#include "controls/ColorTools.h"
#include "platform/Colors.h"
#include "platform/FormatSettings.h"

#include <QChar>
#include <QString>
#include <QStringList>

// The short date format and the long time format in force at the start.
const QString& StartShortDateFormat();
const QString& StartLongTimeFormat();
// The program's date and time formats (the start-up ones; the date format is
// also the short date format).
inline const QString& DateFormat() { return StartShortDateFormat(); }
inline const QString& TimeFormat() { return StartLongTimeFormat(); }
// The settings of the start with every "." of the short date format turned
// into "/" and "/" as date separator: the second try when reading a date.
const TFormatSettings& SlashFormatSettings();
// The start-up settings (date and time formats and separators as they were).
const TFormatSettings& StartFormatSettings();
// Takes the start-up formats now when nothing took them yet.
void InitControlFormats();

// The first character of S outside "A".."z" (codes 65 to 122); a blank when none.
QChar FirstNonLetter(const QString& S);
// S with its first "&" doubled (a caption then shows it).
QString DoubleFirstAmpersand(const QString& S);
// LightenColor and ScaleColor: controls/ColorTools.h.

// A date and time read with (a copy of) the process-wide settings, else with
// SlashFormatSettings().
bool TryStrToDateTimeEx(const QString& S, double& DT);
// The date (short date format of the start) and, unless it is exactly
// midnight, a blank and the time (long time format of the start); separators
// are the formats' first non-letters.
QString DateTimeToLocaleStr(double Value);

// The unit text of a value text: "%" or "°" when it holds one; else the text
// after the SI prefix letter the number reader takes (SIPrefixPosition), or
// after its first blank; '' when there is none. '12.5 mV' gives 'V', '0.8 kV'
// 'V', '3 kOhm' 'Ohm', '0.5 ppm' 'ppm', '1.2 m' (milli, no unit) '', '7' ''.
QString ExtractValueUnit(const QString& AText);

// A table cell read as a measured value: the one reader of every chart and
// statistic fed by a grid. Trimmed, the cell must look numeric (a sign, a
// decimal sign or a digit first) and read as a finite number with an
// optional SI prefix and unit ("1.5 kV", "0.0004", "-3 °C"); an over-range
// mark reads as its bound ("> 20.0 TΩm", "< 100 pA"). False, Value left
// alone, for an empty cell, a value not measured ("--", " -- ", "INV",
// " ... ", "NaN"), a formula's error text ("#Divide by 0", "#ln(0)") and
// every other text ("S-1", "#1:C-101"), whatever number the SI reader would
// dig out of it.
bool ReadCellValue(const QString& Cell, double& Value);

// The general float text: up to 15 significant digits, the exponent form
// ("E", "-" only for negative exponents) only for very small or very large
// values, the given decimal separator. 1.25e-8 gives "1.25E-8".
QString GeneralFloatText(double Value, QChar DecimalSeparator = QLatin1Char('.'));
// A finite value rounded to Decimals decimals with "." and without grouping,
// its insignificant zeros and a trailing "." left out, and "0" for a value
// that rounds to zero (never "-0"): 23.4567 with 3 gives "23.457", 1000 "1000".
QString PlainFixedText(double Value, int Decimals);

// Text files of the controls: written in UTF-8 without byte-order mark; read
// by their byte-order mark (UTF-8, UTF-16 LE/BE), else as UTF-8 when they are
// valid UTF-8, else as Windows-1252.
QString DecodeTextFile(const QByteArray& Bytes);
// Lines ended by CR, LF or CR LF; a last line without an end counts.
QStringList SplitTextLines(const QString& Text);
// False when the file cannot be read.
bool ReadTextFileLines(const QString& FileName, QStringList& Lines);
