#pragma once
// Small stateless helpers shared by the whole program: cutting tokens and
// fields off texts, blankness tests, escaping control characters, base-N and
// hexadecimal conversions, an upper-case conversion that knows the small
// letters of DOS texts, fixed-width integers, file-name parts, small integer
// and floating-point helpers and the 1-2-5 steps of scales.
//
// Texts are QString (positions count UTF-16 units from 1). Helpers whose name
// ends in "A" work on 8-bit texts (QByteArray, Windows-1252). Integers are
// 32-bit signed unless said otherwise. All helpers can be called from any
// thread.
#include <QByteArray>
#include <QChar>
#include <QString>

#include <cstdint>
#include <vector>

// Digit alphabet of the base-N conversions: the digit of value d is BaseDigits[d].
extern const QString BaseDigits;

// ---- Rounding ------------------------------------------------------------
// Nearest integer, halves to the even neighbour. NaN gives 0; values beyond
// the 64-bit range give the nearest end of it.
int64_t Round(long double X);
// Drops the fraction towards zero (same limits as Round).
int64_t Trunc(long double X);

// ---- Deleting characters and trimming ------------------------------------
QString DelChar(const QString& Text, QChar Ch);
void DelCharA(QByteArray& Text, char Ch);
void DelTrailingChar(QString& Text, QChar Ch);
// Blanks (U+0020 only) at the start removed.
void DelLeadingSpaces(QString& Text);
void DelTrailingSpacesA(QByteArray& Text);
void DelLeadingSpacesA(QByteArray& Text);
// Every byte up to 0x20 removed at both ends (as the UTF-16 form would be trimmed).
QByteArray TrimA(const QByteArray& Text);
bool IsBlankStr(const QString& Text);
bool IsBlankText(const QString& Text);
bool IsBlankStrA(const QByteArray& Text);
bool IsBlankTextA(const QByteArray& Text);

// ---- Case and comparison -------------------------------------------------
// a-z, and the small letters of DOS code page 437 as they read in Windows-1252.
QChar UpCaseCharEx(QChar Ch);
QString UpperCaseEx(const QString& Text);
QByteArray UpperCaseExA(const QByteArray& Text);
// Equal with a-z taken as A-Z; other characters compare exactly.
bool TextEquals(const QString& A, const QString& B);
// Position (from 1) of the last occurrence; 0 when none or SubText is empty.
int LastPos(const QString& SubText, const QString& Text);

// ---- Cutting from the front of a text ------------------------------------
// Token before the first Delim; Text loses token and delimiter. Without Delim
// (or with an empty one) the whole text, and Text becomes empty.
QString CutToken(QString& Text, const QString& Delim);
QByteArray CutTokenA(QByteArray& Text, const QByteArray& Delim);
// Token up to the first character of DelimSet, which is reported in FoundDelim
// (a blank when none occurs) and removed.
QString CutTokenAny(QString& Text, const QString& DelimSet, QChar& FoundDelim);
// Field up to Delim (or the end), cut off whatever its conversion gives.
// False (Value unchanged) for an empty text or a field that does not convert.
bool CutInt(QString& Text, QChar Delim, int& Value);
bool CutIntA(QByteArray& Text, char Delim, int& Value);
bool CutFloatA(QByteArray& Text, char Delim, double& Value);
// A leading signed decimal integer; the low 32 bits of a 64-bit reading.
bool CutLeadingInt(QString& Text, int& Value);

// ---- Numbers and texts ---------------------------------------------------
// Decimal text right-aligned in Width characters; a longer text is not cut.
QString IntToStrWidth(int Value, int Width);
QString IntToStrAligned(int Value, int Width);
// Cut or pad to Width: Mode 0 left, 1 right, 2 centred (odd surplus in front).
QString AlignStr(const QString& Text, int Width, uint8_t Mode);
// Digits of Value in Base (2-16), most significant first; ZeroFill pads with
// "0" to Width characters. Never cut.
QString IntToBaseStr(uint32_t Value, uint16_t Width, uint16_t Base, bool ZeroFill);
// Value of a base-N text (upper-cased first), read from the last character.
// A character that is not a digit of the base stops the reading: ErrorPos is
// its position (0 when every character is a digit) and the result the value
// of the digits to its right.
int BaseStrToInt(const QString& Text, uint16_t Base, int& ErrorPos);
int BaseStrToIntA(const QByteArray& Text, uint16_t Base, int& ErrorPos);
// Hexadecimal text in 32-bit two's complement; foreign characters count 0 and
// only the last eight characters count.
int HexStrToInt(const QString& Text);
// Element texts joined by ",".
QString IntArrayToStr(const std::vector<int>& Values);
QString FloatArrayToStr(const std::vector<double>& Values);
// Trailing number increased by one ("Name9" -> "Name10", "Name" -> "Name1");
// counts in 64 bits, and a number beyond even that gets "1" appended.
QString IncNameNumber(const QString& Name);
// Tab, LF, CR and backslash as "\t", "\n", "\r", "\\"; other control
// characters dropped.
QString EscapeCtrlChars(const QString& Text);
QString UnescapeCtrlChars(const QString& Text);

// ---- File names ----------------------------------------------------------
// The folder part runs up to and including the last "\", "/" or ":".
// Name part without folder, cut before the first occurrence of its extension.
QString FileNameWithoutExt(const QString& FileName);
// Folder of FileName + NewTitle + extension of FileName.
QString ChangeFileTitle(const QString& FileName, const QString& NewTitle);

// ---- Numeric helpers -----------------------------------------------------
inline int IMax(int A, int B) { return A > B ? A : B; }
inline int IMin(int A, int B) { return A < B ? A : B; }
inline void ISwap(int& A, int& B)
{
    const int t = A;
    A = B;
    B = t;
}
// 1 for X > 0, 0 for X = 0, -1 otherwise.
double FloatSign(double X);
// ln X / ln Base, computed in extended precision.
double LogToBase(double X, double Base);
// Base to the power Exponent (Base > 0), computed in extended precision.
double PowerOfBase(double Exponent, double Base);
// Next 1-2-5 step above |X| (a step itself moves on), with the sign of X; 0 gives 1.
double CeilStep125(double X);
// 1-2-5 step at or below |X|, with the sign of X; 0 gives 1.
double FloorStep125(double X);
