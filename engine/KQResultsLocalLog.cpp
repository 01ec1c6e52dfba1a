// The calculation log "KQTools.log" of a result set.
#include "engine/KQResults.h"

#include "core/Format.h"
#include "engine/KQFolders.h"

#include <QDir>
#include <QFile>

#include <cmath>

namespace {

// The fifteen columns the lines carry (no sums of the high- and low-voltage paths).
const char* const kLocalLogHeader =
    "ZSn, ZSx, Usr, Ust, Udelta, PhiSensor, Zn, Zx, UZn, UZx, Un, tgD, Phi, TCap, TRes";

QString Num(long double v) { return FloatToStr(v); }

// Phase angles are held in radians and logged in degrees; half of pi times this factor gives 90.
constexpr long double kDegPerRad = 180.0L / 3.14159265358979323846L;

QString ComplexItem(const TComplexData& z)
{
    // One complex value takes one column: magnitude, the word "exp", then the angle in degrees.
    // Magnitude 2 at an angle of 0 gives "2exp 0, ".
    return Num(z.GetAbs()) + QStringLiteral("exp ") + Num(z.GetAngle() * kDegPerRad) + QStringLiteral(", ");
}

QString PlainItem(long double v) { return Num(v) + QStringLiteral(", "); }

}  // namespace

void TKQResultsExt::WriteLocalData() const
{
    const QString name = QDir(ProgramFolder).filePath(QStringLiteral("KQTools.log"));
    QString line;
    // The order of the items must follow the header: USn and USx stand under Usr and Ust.
    for (const TComplexData* z : {&ZSn, &ZSx, &USn, &USx, &Udelta})
        line += ComplexItem(*z);
    line += PlainItem(Values.PhiSensor * kDegPerRad);
    for (const TComplexData* z : {&Zn, &Zx, &UZn, &UZx, &Un})
        line += ComplexItem(*z);
    line += PlainItem(Values.TgDelta);
    line += PlainItem(Values.Phi * kDegPerRad);
    line += PlainItem(Values.TestCapPar);
    line += PlainItem(Values.TestResPar);
    QFile f(name);
    // Asked before the file is opened, since opening it for append creates it and a new log would
    // then get no header.
    const bool isNew = !f.exists();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QByteArray out;
    if (isNew)
        out += QByteArray(kLocalLogHeader) + "\r\n";
    out += line.toLatin1() + "\r\n";
    f.write(out);
}
