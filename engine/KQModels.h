#pragma once
// The model vocabulary of the instrument family: the model list with its
// codes, the row of a code, version numbers and the compatibility of a
// detected model with this program's model code.
#include <QString>
#include <QStringList>

#include <array>

struct TKQModelRow {
    const char* Text;
    int Code;
};
// The 16 rows of the model list, in order.
extern const std::array<TKQModelRow, 16> KQModelRows;
QStringList KQModelListTexts();
// The row text of a model code; empty for a code without a row.
QString GetModelStr(int ACode);
// The row of a model text (exact), -1 when not listed.
int KQModelRowOf(const QString& AText);
// Numeric value of a version text ("3.0.7.6" -> 3.000007006, "3.076" -> 3.076).
double SWVersionVal(const QString& AVersion);
// Whether the detected model may run with the program's model code.
bool CheckValidModel(int ProgramCode, int Detected);
// Under simulation without a model switch: the model from the program
// file's path ("6350", "6360", "6320a", else the 6390).
int ModelFromProgramPath(const QString& Path);
// Display name of a model code (empty: unchanged).
QString ModelDisplayName(int ACode);
// Help file name of a model (empty: unchanged).
QString HelpFileOfModel(int ACode);
// The software version: the product version when it is set and not
// "1.0.0.0", else the file version without its last two ".".
QString VersionText(const QString& ProductVersion, const QString& FileVersion);
