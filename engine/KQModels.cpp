/*
 * Translates between model codes and their texts, and turns version texts into numbers or display
 * form. One table of sixteen rows feeds the list texts, the row look-up and the code-to-text
 * function. The last of these picks rows by fixed position, so the order of the table matters to
 * more than the display. The other functions are plain mappings that share no state.
 */
#include "engine/KQModels.h"

#include <cmath>

// Codes repeat (three rows carry 6390, two carry 16323), so a code alone does not identify a row.
// The marks and blanks at the start belong to the text, and KQModelRowOf compares them too.
const std::array<TKQModelRow, 16> KQModelRows{{
    {" x   Tavin 6390 G(15 kV)", 6390},
    {" x   Tavin 6390 T(12 kV)", 6390},
    {" x   Tavin 6390 (12 kV)", 6390},
    {"Tavin 6391 G(15 kV)", 6391},
    {" x   Tavin 6391 T(12 kV)", 6391},
    {"Tavin 6391 (12 kV)", 6391},
    {" x   6320", 6320},
    {" x   6320a", 6321},
    {"6320a Lan", 6322},
    {" x   6360", 6360},
    {"6360 Lan", 6361},
    {" x   6338", 6338},
    {"6350", 6350},
    {"6323", 6323},
    {"6323 High Precision", 16323},
    {"6323 REF", 16323},
}};

QStringList KQModelListTexts()
{
    QStringList l;
    for (const TKQModelRow& r : KQModelRows)
        l << QString::fromLatin1(r.Text);
    return l;
}

QString GetModelStr(int ACode)
{
    // These numbers are positions in KQModelRows; inserting or moving a row means changing them as
    // well. Where rows share a code, one is chosen: 16323 gives row 15, "6323 REF", not row 14.
    int row = -1;
    switch (ACode) {
    case 6390: row = 0; break;
    case 6391: row = 3; break;
    case 6320: row = 6; break;
    case 6321: row = 7; break;
    case 6322: row = 8; break;
    case 6360: row = 9; break;
    case 6361: row = 10; break;
    case 6338: row = 11; break;
    case 6350: row = 12; break;
    case 6323: row = 13; break;
    case 16323: row = 15; break;
    default: return QString();
    }
    return QString::fromLatin1(KQModelRows[size_t(row)].Text);
}

int KQModelRowOf(const QString& AText)
{
    for (size_t i = 0; i < KQModelRows.size(); ++i)
        if (AText == QLatin1String(KQModelRows[i].Text))
            return int(i);
    return -1;
}

double SWVersionVal(const QString& AVersion)
{
    QString v = AVersion;
    const int blank = v.indexOf(QLatin1Char(' '));
    if (blank >= 0)
        v.truncate(blank);
    const QStringList parts = v.split(QLatin1Char('.'));
    double result = 0;
    // Part i is weighted with 10^(-3i), so "3.12 beta" is cut at the blank and gives 3 + 12 *
    // 0.001 = 3.012. A part that is not a number adds nothing, but the parts after it keep their
    // weight.
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const double p = parts[i].toDouble(&ok);
        if (!ok || !std::isfinite(p))
            continue;
        result += i == 0 ? p : p * std::pow(10.0, -3.0 * i);
    }
    return result;
}

bool CheckValidModel(int ProgramCode, int Detected)
{
    switch (ProgramCode) {
    case 6361: return Detected == 6360 || Detected == 6361;
    case 6322:
    case 6321: return Detected == 6321 || Detected == 6322;
    case 6323: return Detected == 6323 || Detected == 16323;
    case 6391:
    case 6390: return Detected == 6390 || Detected == 6391;
    default: return false;
    }
}

int ModelFromProgramPath(const QString& Path)
{
    // The whole path is searched, folder names included, and the first match wins.
    if (Path.contains(QLatin1String("6350")))
        return 6350;
    if (Path.contains(QLatin1String("6360")))
        return 6360;
    if (Path.contains(QLatin1String("6320a")))
        return 6322;
    return 6390;
}

QString ModelDisplayName(int ACode)
{
    switch (ACode) {
    case 6338: return QStringLiteral("QTS 6338");
    case 6320: return QStringLiteral("6320");
    case 6321: case 6322: return QStringLiteral("6320a");
    case 6323: return QStringLiteral("6323");
    case 6350: return QStringLiteral("6350");
    case 6360: case 6361: return QStringLiteral("6360");
    case 6390: return QStringLiteral("Tavin 6390");
    case 6391: return QStringLiteral("Tavin 6391");
    case 16323: return QStringLiteral("6323 REF");
    default: return QString();
    }
}

QString HelpFileOfModel(int ACode)
{
    switch (ACode) {
    case 6320: return QStringLiteral("Instructions Manual 6320.chm");
    case 6321: case 6322: case 6360: case 6361: return QStringLiteral("Instructions Manual 63xx.pdf");
    case 6323: case 16323: return QStringLiteral("Instructions Manual 6323.pdf");
    case 6350: return QStringLiteral("Instructions Manual 6350.pdf");
    case 6390: return QStringLiteral("Instructions Manual TAVIN 6390.chm");
    default: return QString();
    }
}

QString VersionText(const QString& ProductVersion, const QString& FileVersion)
{
    if (!ProductVersion.trimmed().isEmpty() && ProductVersion != QLatin1String("1.0.0.0"))
        return ProductVersion;
    QString v = FileVersion;
    for (int i = 0; i < 2; ++i) {
        const int dot = int(v.lastIndexOf(QLatin1Char('.')));
        if (dot >= 0)
            v.remove(dot, 1);
    }
    return v;
}
