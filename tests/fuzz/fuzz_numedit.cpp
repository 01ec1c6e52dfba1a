// Values typed into a numeric edit: the reader of the edit's text.
//
// Properties: a text that reads gives a finite number; it reads whole (the
// text, its unit taken off, is one number with at most one prefix letter, as
// an independent pattern says; a number of moderate size so written always
// reads; a letter more never does); the number's shortest exact text reads
// back to it exactly, and the value text of it within the shown digits; the
// limit rule never lets a value outside Min..Max through (zero only when
// allowed).
// fuzz-libs: controls core
#include "tests/fuzz/FuzzSupport.h"

#include "controls/NumEditModel.h"
#include "platform/FormatSettings.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// The whole-read rule written as a pattern: a sign, blanks, digits with "."
// or the separator (the separator only after a digit), an exponent, blanks, a
// prefix letter, blanks (Sep is "." or ","). Moderate: a number whose value
// is surely within the range of a double.
bool WholeNumberText(const QString& T, QChar Sep, bool& Moderate)
{
    auto pattern = [](const QString& OtherSep) {
        return QRegularExpression(QStringLiteral("^[+-]? *(?:([0-9]+)(?:[.%1]([0-9]*))?|\\.([0-9]+))"
                                                 "(?:[eE]([+-]?[0-9]+))? *[fpn\u00b5umkMGTP]? *$")
                                      .arg(OtherSep));
    };
    static const QRegularExpression point = pattern(QString());
    static const QRegularExpression comma = pattern(QStringLiteral(","));
    const QRegularExpressionMatch m = (Sep == QLatin1Char(',') ? comma : point).match(T);
    if (!m.hasMatch())
        return false;
    const qsizetype digits = m.captured(1).size() + m.captured(2).size() + m.captured(3).size();
    const QString e = m.captured(4);
    Moderate = T.size() <= 400 && digits <= 30 && e.size() <= 4 && std::abs(e.toInt()) <= 250;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 2048)
        return 0;
    const QByteArray raw(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QString text = QString::fromUtf8(raw);
    const QString units[] = {QString(), QStringLiteral("V"), QStringLiteral("m"), QStringLiteral("%"),
                             QString::fromUtf8("°C")};
    for (const QChar sep : {QLatin1Char('.'), QLatin1Char(',')}) {
        FormatSettings().DecimalSeparator = sep;
        for (const QString& unit : units)
            for (const double factor : {1.0, 1000.0}) {
                double x = 0;
                const bool read = ReadNumEditText(text, unit, !unit.isEmpty(), factor, x);
                QString bare = text.trimmed();
                if (!unit.isEmpty() && bare.endsWith(unit))
                    bare = bare.chopped(unit.size()).trimmed();
                bool moderate = false;
                const bool whole = WholeNumberText(bare, sep, moderate);
                FUZZ_CHECK(!read || whole, QStringLiteral("read in part: %1 unit %2").arg(FuzzQuote(text), unit));
                FUZZ_CHECK(read || !whole || !moderate,
                           QStringLiteral("a whole number not read: %1 unit %2").arg(FuzzQuote(text), unit));
                if (!read)
                    continue;
                FUZZ_CHECK(std::isfinite(x), QStringLiteral("input %1 unit %2").arg(FuzzQuote(text), unit));
                double more = 0;
                FUZZ_CHECK(!ReadNumEditText(text + QStringLiteral("x"), unit, !unit.isEmpty(), factor, more),
                           QStringLiteral("a letter more read: %1").arg(FuzzQuote(text)));
                double exact = 0;
                const QString shortest = QString::number(x, 'g', 17);
                FUZZ_CHECK(ReadNumEditText(shortest, QString(), false, 1, exact) && exact == x,
                           QStringLiteral("input %1: %2 read back as %3").arg(FuzzQuote(text), shortest).arg(exact, 0, 'g', 17));
                const bool in = NumWithinLimits(x, -10, 10, false);
                FUZZ_CHECK(in == (x >= -10 && x <= 10), FuzzQuote(text));
                if (std::fabs(x) > 1e15 || std::fabs(x) < 1e-12 || factor != 1)
                    continue;
                TNumFormat f;
                f.UnitStr = unit;
                f.WithUnit = !unit.isEmpty();
                f.FracLen = 6;
                const QString shown = NumValueText(f, x);
                double back = 0;
                FUZZ_CHECK(ReadNumEditText(shown, unit, f.WithUnit, 1, back),
                           QStringLiteral("input %1 shown %2").arg(FuzzQuote(text), FuzzQuote(shown)));
                FUZZ_CHECK(std::fabs(back - x) <= std::fabs(x) * 1e-5 + 1e-6,
                           QStringLiteral("input %1 read %2 shown %3 read back %4")
                               .arg(FuzzQuote(text))
                               .arg(x, 0, 'g', 17)
                               .arg(FuzzQuote(shown))
                               .arg(back, 0, 'g', 17));
            }
    }
    FormatSettings().DecimalSeparator = QLatin1Char('.');
    return 0;
}
