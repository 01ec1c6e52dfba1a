#pragma once
// Numbers with SI prefixes: reading texts such as '2.5k', '100 pF' or '10u'
// and writing values such as '1.234 kV', '12.5 pF', '0.00  V' or '2.21E-3'.
//
// Conventions: x is "zero within eps" when |x| <= eps. Mode values of the
// formatters: 0 engineering ("E" exponent, a multiple of 3), 1 scientific,
// 2 fixed, 3 SI prefix; any other mode gives an empty text. NumLen is the
// total width (0 = free), FracLen the number of decimals, KillZeros removes
// insignificant zeros, SIFactor 1 lets the prefix follow the value (any other
// factor fixes the prefix to that factor's own), IsUpper is the hysteresis
// state a caller keeps per display field.
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

// Eleven prefix texts, one per power of 1000 from 10^-15 to 10^15; the entry of
// a multiple-of-three exponent e is SIPrefixTable[e / 3 + 5]. Initially
// "f" "p" "n" "µ" "m" " " "k" "M" "G" "T" "P". The table is published as an
// immutable snapshot: a language switch swaps in a new one while other threads
// keep formatting with the snapshot they took.
using TSIPrefixArray = std::array<QString, 11>;
std::shared_ptr<const TSIPrefixArray> SIPrefixTable();
void SetSIPrefixTable(const TSIPrefixArray& Table);
// A new snapshot with one entry changed.
void SetSIPrefixEntry(int Index, const QString& Text);
// Restores the initial texts.
void ResetSIPrefixTable();

// ---- Parsing (True when the number text converts completely) -------------
// A blank text returns False and leaves Value untouched.
bool StrToFloatSI(const QString& Text, double& Value);
// Twin with the prefixes "f" to "G" only; only an empty text counts as blank.
bool StrToFloatSIW(const QString& Text, double& Value);
// Also returns the text after the number, less its prefix letter; "u" reads
// as micro. '5 kV' gives 5000 and 'V'.
bool StrToFloatSIUnit(const QString& Text, double& Value, QString& UnitText);
// Every reader splits the text after a number into a prefix and a unit by
// one rule: a unit of its own whose first letter is a prefix letter ("ppm",
// "min", "ft") takes no prefix ('5 ppm' gives 5 and 'ppm', '5 mppm' 0.005
// and 'ppm'); a prefix letter alone is the prefix of a value without unit
// ('1.5 m' gives 0.0015).
// Where in Text the prefix letter StrToFloatSI takes stands; -1 when it
// takes none. '0.8 kV' gives 4, '5 ppm' and '5 V' -1.
qsizetype SIPrefixPosition(const QString& Text);
// Its Value for the text Head followed by Tail (a text with a part cut out).
bool StrToFloatSIUnitValue(QStringView Head, QStringView Tail, double& Value);
// Deletes the last occurrence of UnitStr, then StrToFloatSI.
bool StrToFloatUnit(const QString& Text, double& Value, const QString& UnitStr);
// The Value of StrToFloatUnit (0 when the text is blank).
double StrToFloatUnitValue(const QString& Text, const QString& UnitStr);
// The whole text as one number with at most one prefix letter, nothing else:
// blanks, a sign, digits with "." or the decimal separator (a mantissa may
// begin with "." only), an exponent with its digits, then blanks and a
// prefix letter of the table (also "u" and "\u00b5" for micro), then blanks.
// False for '1k5', '1.5.3', '1,5' in a point locale, '1.5E', '+7x9', '5 e3',
// fullwidth digits and a number beyond the range of a double (Value is left
// untouched then). Prefix: the prefix letter read, a null character when
// there was none.
bool StrToFloatSIWhole(QStringView Text, double& Value, QChar* Prefix = nullptr);

// ---- Exponents and prefixes ----------------------------------------------
// Decimal exponent of |X| rounded down to a multiple of 3; 0 when X is zero
// within 1e-20 and for infinite or NaN values.
int EngExponent(double X);
// The same with hysteresis at the thousand boundaries (state in IsUpper).
int EngExponentHyst(bool& IsUpper, double X);
// "" when Value is zero within 1e-12, else a blank and the prefix entry.
// Exponents beyond the table give "e" and the exponent ('1e18' -> " e18").
QString SIPrefixText(double Value);

// ---- Formatting ----------------------------------------------------------
// Value right-aligned in NumLen characters with D decimals and "." whatever
// the decimal separator; D < 0 gives a scientific form. NaN "Nan",
// infinities "+Inf" and "-Inf".
QString WidthStr(double Value, int NumLen, int D);
// At most 15 significant digits, the process-wide decimal separator.
QString FixedStr15(double Value, int D);
QString SciStr15(double Value, int P, int D);
// Deletes insignificant trailing zeros (of the mantissa in a scientific text)
// and then a trailing ".".
QString StripTrailingZeros(const QString& Text);

QString FloatToStrSI(int NumLen, int FracLen, bool KillZeros, double Value, double SIFactor,
                     bool UseHyst, bool& IsUpper);
QString FloatToStrMode(int NumLen, int FracLen, uint8_t Mode, double Value, double SIFactor,
                       bool KillZeros);
QString FloatToStrModeAuto(int NumLen, int FracLen, uint8_t Mode, double Value, bool KillZeros);
// Decimals chosen from a relative Resolution and the smallest value worth
// showing (MinValue).
QString FloatToStrResolution(int NumLen, uint8_t Mode, bool KillZeros, double Value,
                             double Resolution, double MinValue, bool UseHyst, bool& IsUpper);
QString FloatToStrResolutionHyst(int NumLen, uint8_t Mode, bool KillZeros, double Value,
                                 double Resolution, double MinValue, bool& IsUpper);
QString FloatToStrResolutionPlain(int NumLen, uint8_t Mode, bool KillZeros, double Value,
                                  double Resolution, double MinValue);
// The text of a numeric input field.
QString FormatValueUnitSI(const QString& UnitStr, int NumLen, int FracLen, double Value,
                          bool WithUnit, bool FixedLen, double SIFactor, bool KillZeros);
QString FormatValueUnit(const QString& UnitStr, int NumLen, int FracLen, double Value,
                        bool WithUnit, bool FixedLen, bool KillZeros);
// Decimals needed to show Value to RelAccuracy in Mode; never negative.
int DigitsForAccuracy(uint8_t Mode, double Value, double RelAccuracy);
