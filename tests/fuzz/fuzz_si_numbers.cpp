// Numbers typed by the operator and read from replies: the SI-prefix readers
// and the number readers of the string helpers.
//
// Properties: a reader that succeeds gives a finite number; what a reader
// accepts, written by the formatters and read again, gives the same number
// (to the digits written) and the unit it was written with (also "ppm",
// "min", "ft": units of their own whose first letter is a prefix letter);
// integer and base-N readers read back what the writers write; escaping and
// unescaping give the text back.
// fuzz-libs: core
#include "tests/fuzz/FuzzSupport.h"

#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "core/Win1252.h"
#include "platform/FormatSettings.h"

#include <cmath>

namespace {

// |b - a| within the digits a text of RelDigits significant digits keeps;
// AbsTol covers values the form shows as zero.
bool Near(double a, double b, double Rel, double AbsTol)
{
    return std::fabs(a - b) <= std::fmax(std::fabs(a) * Rel, AbsTol);
}

QString Detail(const QString& Text, double v, const QString& Written, double Back)
{
    return QStringLiteral("input %1 read %2 written %3 read back %4")
        .arg(FuzzQuote(Text))
        .arg(v, 0, 'g', 17)
        .arg(FuzzQuote(Written))
        .arg(Back, 0, 'g', 17);
}

// A value the SI readers accepted goes through the scientific and the prefix
// forms and is read again.
void CheckWrittenReadsBack(const QString& Text, double v)
{
    // Fifteen digits of a value at the very top of the range round beyond it.
    if (std::fabs(v) > 1.79769313486231e308)
        return;
    double back = 0;
    const QString sci = FloatToStrMode(0, 3, 1, v, 1, false);
    FUZZ_CHECK(StrToFloatSI(sci, back) && Near(v, back, 1e-14, 1e-320), Detail(Text, v, sci, back));
    bool isUpper = false;
    // Values below the femto range are written as zero.
    const QString si = FloatToStrSI(0, 6, false, v, 1, false, isUpper);
    back = 0;
    FUZZ_CHECK(StrToFloatSI(si, back) && Near(v, back, 1e-6, 1e-15), Detail(Text, v, si, back));
    // With a unit, one whose first letter is a prefix letter among them:
    // the value and the unit come back.
    for (const QString& unit : {QStringLiteral("F"), QStringLiteral("ppm"), QStringLiteral("min"), QStringLiteral("ft"),
                                QStringLiteral("\u03a9m")}) {
        const QString written = FormatValueUnitSI(unit, 0, 6, v, true, false, 1, true);
        QString unitText;
        back = 0;
        FUZZ_CHECK(StrToFloatSIUnit(written, back, unitText) && Near(v, back, 1e-6, 1e-15),
                   Detail(Text, v, written, back));
        FUZZ_CHECK(unitText == unit, Detail(Text, v, written, back) + QStringLiteral(" unit ") + FuzzQuote(unitText));
    }
}

void SIReaders(const QString& Text)
{
    double v = 12345;
    if (StrToFloatSI(Text, v)) {
        FUZZ_CHECK(std::isfinite(v), QStringLiteral("StrToFloatSI %1 gave %2").arg(FuzzQuote(Text)).arg(v));
        CheckWrittenReadsBack(Text, v);
    }
    v = 12345;
    if (StrToFloatSIW(Text, v)) {
        FUZZ_CHECK(std::isfinite(v), QStringLiteral("StrToFloatSIW %1 gave %2").arg(FuzzQuote(Text)).arg(v));
    }
    v = 12345;
    QString unit = QStringLiteral("unset");
    if (StrToFloatSIUnit(Text, v, unit)) {
        FUZZ_CHECK(std::isfinite(v), QStringLiteral("StrToFloatSIUnit %1 gave %2").arg(FuzzQuote(Text)).arg(v));
        FUZZ_CHECK(unit.size() <= Text.size(), FuzzQuote(unit));
    }
    v = 12345;
    if (StrToFloatUnit(Text, v, QStringLiteral("V")))
        FUZZ_CHECK(std::isfinite(v), QStringLiteral("StrToFloatUnit %1 gave %2").arg(FuzzQuote(Text)).arg(v));
    (void)StrToFloatUnitValue(Text, QStringLiteral("Hz"));
}

void IntReaders(const QString& Text, const QByteArray& Raw)
{
    // Fields cut one by one until the text is used up; each cut shortens it.
    QString t = Text;
    for (int guard = 0; !t.isEmpty(); ++guard) {
        FUZZ_CHECK(guard <= Text.size(), QStringLiteral("CutInt does not end"));
        const qsizetype before = t.size();
        int v = 0;
        if (CutInt(t, QLatin1Char(','), v)) {
            QString again = QString::number(v);
            int w = ~v;
            FUZZ_CHECK(CutInt(again, QLatin1Char(','), w) && w == v && again.isEmpty(), QString::number(v));
        }
        if (t.size() >= before)
            break;  // blanks only: nothing to cut
    }
    QByteArray a = Raw;
    while (!a.isEmpty()) {
        const qsizetype before = a.size();
        int v = 0;
        double d = 0;
        if (a.startsWith('f')) {
            a.remove(0, 1);
            if (CutFloatA(a, ';', d))
                FUZZ_CHECK(std::isfinite(d), QStringLiteral("CutFloatA gave %1").arg(d));
        } else {
            (void)CutIntA(a, ';', v);
        }
        if (a.size() >= before)
            break;
    }
    t = Text;
    int v = 0;
    if (CutLeadingInt(t, v)) {
        QString again = QString::number(v);
        int w = ~v;
        FUZZ_CHECK(CutLeadingInt(again, w) && w == v && again.isEmpty(), QString::number(v));
    }
}

void BaseReaders(const QString& Text, uint16_t Base)
{
    int err = -1;
    const int v = BaseStrToInt(Text, Base, err);
    FUZZ_CHECK(err >= 0 && err <= Text.size(), QString::number(err));
    if (err == 0 && Base >= 2 && Base <= 16) {
        const QString written = IntToBaseStr(uint32_t(v), 0, Base, false);
        int err2 = -1;
        FUZZ_CHECK(BaseStrToInt(written, Base, err2) == v && err2 == 0,
                   QStringLiteral("base %1: %2 -> %3").arg(Base).arg(v).arg(written));
    }
    (void)BaseStrToIntA(Win1252Encode(Text), Base, err);
    const int h = HexStrToInt(Text);
    const QString hex = IntToBaseStr(uint32_t(h), 8, 16, true);
    FUZZ_CHECK(hex.size() == 8 && HexStrToInt(hex) == h, hex);
}

void TextHelpers(const QString& Text)
{
    // Escaping drops control characters other than tab, LF and CR; what it
    // keeps comes back.
    QString kept;
    for (const QChar c : Text)
        if (c.unicode() >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r')
            kept += c;
    const QString esc = EscapeCtrlChars(Text);
    for (const QChar c : esc)
        FUZZ_CHECK(c.unicode() >= 0x20, FuzzQuote(esc));
    FUZZ_CHECK(UnescapeCtrlChars(esc) == kept, FuzzQuote(esc));
    (void)UnescapeCtrlChars(Text);
    const QString inc = IncNameNumber(Text);
    FUZZ_CHECK(inc.size() <= Text.size() + 1, FuzzQuote(inc));
    FUZZ_CHECK(UpperCaseEx(Text).size() == Text.size(), QString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 4096)
        return 0;
    const QByteArray raw(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QString text = QString::fromUtf8(raw);
    for (const QChar sep : {QLatin1Char('.'), QLatin1Char(',')}) {
        FormatSettings().DecimalSeparator = sep;
        SIReaders(text);
    }
    FormatSettings().DecimalSeparator = QLatin1Char('.');
    // The 8-bit readers see the bytes as a device sends them.
    IntReaders(text, raw);
    BaseReaders(text, uint16_t(Size % 19));
    TextHelpers(text);
    return 0;
}
