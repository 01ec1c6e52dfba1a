// The text form of complex numbers: "3 + 4i", "1 - 2i", "5".
//
// Properties: a text that does not parse raises EConvertError and leaves the
// number unchanged; a parsed number has finite parts; its text form parses
// again to the same number (to the 15 digits written) and prints the same
// text; the operations on parsed numbers raise nothing but the division error.
// fuzz-libs: core
#include "tests/fuzz/FuzzSupport.h"

#include "core/VarExtCmplx.h"

#include <cmath>

namespace {

bool Near(long double a, long double b)
{
    return std::fabs(a - b) <= std::fmax(std::fabs(a) * 1e-14L, 1e-4900L);
}

QString Parts(const TComplexData& z)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "(%.20Lg, %.20Lg)", z.Real(), z.Imaginary());
    return QString::fromLatin1(buf);
}

void Operations(const TComplexData& z)
{
    const TComplexData w(1.5L, -0.25L);
    using Op = void (TComplexData::*)();
    const Op ops[] = {&TComplexData::DoSqrt, &TComplexData::DoLn,    &TComplexData::DoExp,
                      &TComplexData::DoSin,  &TComplexData::DoTan,   &TComplexData::DoArcTan,
                      &TComplexData::DoInverse, &TComplexData::DoCotH, &TComplexData::DoArcSecH};
    for (Op op : ops) {
        TComplexData x = z;
        try {
            (x.*op)();
        } catch (const EZeroDivide&) {
        }
    }
    try {
        (void)(w / z);
        (void)(z / w);
        (void)(z * z);
        TComplexData p = z;
        p.DoPower(w);
    } catch (const EZeroDivide&) {
    }
    (void)z.FixedTheta();
    (void)z.GetAbs();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 1024)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(Data), qsizetype(Size));
    SymbolBeforeImaginary = (Size % 7) == 3;  // both text forms
    TComplexData z(7.0L, 8.0L);
    try {
        z.SetAsString(text);
    } catch (const EConvertError& e) {
        FUZZ_CHECK(z.Real() == 7.0L && z.Imaginary() == 8.0L, FuzzQuote(text) + QStringLiteral(" changed the number"));
        FUZZ_CHECK(QString::fromStdString(e.what()).contains(QStringLiteral("<?>")), QString::fromStdString(e.what()));
        SymbolBeforeImaginary = false;
        return 0;
    }
    FUZZ_CHECK(std::isfinite(z.Real()) && std::isfinite(z.Imaginary()),
               FuzzQuote(text) + QStringLiteral(" gave ") + Parts(z));
    const QString written = z.AsString();
    TComplexData again;
    try {
        again.SetAsString(written);
    } catch (const EConvertError& e) {
        FUZZ_CHECK(false, QStringLiteral("%1 -> %2 %3 does not parse: %4")
                              .arg(FuzzQuote(text), Parts(z), FuzzQuote(written), QString::fromStdString(e.what())));
    }
    FUZZ_CHECK(Near(z.Real(), again.Real()) && Near(z.Imaginary(), again.Imaginary()),
               QStringLiteral("%1 -> %2 -> %3").arg(Parts(z), FuzzQuote(written), Parts(again)));
    FUZZ_CHECK(again.AsString() == written, FuzzQuote(written) + QStringLiteral(" -> ") + FuzzQuote(again.AsString()));
    FUZZ_CHECK(z.Equals(written), FuzzQuote(written));
    Operations(z);
    SymbolBeforeImaginary = false;
    return 0;
}
