#include "tools/filterdesign/FilterDesign.h"

#include "platform/IniFile.h"  // WriteFileAtomic

#include <QDir>

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

using C = std::complex<long double>;
constexpr long double Pi = 3.141592653589793238462643383279503L;

// Bilinear transform s -> z with the rate fs.
C Bilinear(C s, long double fs)
{
    return (2 * fs + s) / (2 * fs - s);
}

// Pre-warped analog frequency (rad/s) of the digital frequency f.
long double Warp(double f, double fs)
{
    return 2.0L * fs * std::tan(Pi * f / fs);
}

// A section from a pole (upper half-plane or real) and its zeros, scaled to
// unity gain at DC. A real pole with zero at zReal makes a first-order section.
TBiquad PairSection(C pole, bool realPole, C zero, bool realZero)
{
    // 1 + c1 z^-1 + c2 z^-2 with the root and its conjugate, or 1 + c1 z^-1
    // with a real root.
    const auto coefficients = [](C root, bool real, long double& c1, long double& c2) {
        if (real) {
            c1 = -root.real();
            c2 = 0;
        } else {
            c1 = -2 * root.real();
            c2 = std::norm(root);
        }
    };
    TBiquad s;
    long double a1, a2, b0 = 1, b1, b2;
    coefficients(pole, realPole, a1, a2);
    coefficients(zero, realZero, b1, b2);
    s.a1 = double(a1);
    s.a2 = double(a2);
    // The gain from the stored (rounded) denominator, so the file has unity
    // DC gain as it is read back.
    const long double den = 1.0L + (long double)s.a1 + (long double)s.a2;
    const long double num = b0 + b1 + b2;
    const long double g = den / num;
    s.b0 = double(g * b0);
    s.b1 = double(g * b1);
    s.b2 = double(g * b2);
    return s;
}

}  // namespace

std::vector<TBiquad> ButterworthLowPass(int Order, double fc, double fs)
{
    std::vector<TBiquad> result;
    const long double wc = Warp(fc, fs);
    const C minusOne(-1, 0);
    for (int k = 0; k < Order / 2; ++k) {
        const long double theta = Pi * (2 * k + 1 + Order) / (2.0L * Order);
        const C s = wc * C(std::cos(theta), std::sin(theta));
        result.push_back(PairSection(Bilinear(s, fs), false, minusOne, false));
    }
    if (Order % 2)
        result.push_back(PairSection(Bilinear(C(-wc, 0), fs), true, minusOne, true));
    return result;
}

std::vector<TBiquad> ChebyshevIILowPass(int Order, double fStop, double StopDb, double fs)
{
    std::vector<TBiquad> result;
    const long double ws = Warp(fStop, fs);
    const long double eps = 1.0L / std::sqrt(std::pow(10.0L, StopDb / 10.0L) - 1.0L);
    const long double mu = std::asinh(1.0L / eps) / Order;
    struct TPair {
        C pole, zero;
    };
    std::vector<TPair> pairs;
    for (int k = 1; k <= Order / 2; ++k) {
        const long double th = Pi * (2 * k - 1) / (2.0L * Order);
        // Chebyshev I pole of the unit prototype, then inverted onto the stop edge.
        const C p1(-std::sinh(mu) * std::sin(th), std::cosh(mu) * std::cos(th));
        const C pole = ws / p1;
        const C zero(0, ws / std::cos(th));
        pairs.push_back({Bilinear(pole, fs), Bilinear(zero, fs)});
    }
    // Poles closest to the unit circle first get the zeros nearest to them.
    std::sort(pairs.begin(), pairs.end(),
              [](const TPair& a, const TPair& b) { return std::abs(a.pole) < std::abs(b.pole); });
    for (const TPair& p : pairs)
        result.push_back(PairSection(p.pole, false, p.zero, false));
    if (Order % 2) {
        const C pole = -ws / std::sinh(mu);
        result.push_back(PairSection(Bilinear(pole, fs), true, C(-1, 0), true));
    }
    return result;
}

int ChebyshevIIOrder(double fPass, double PassDb, double fStop, double StopDb, double fs)
{
    const long double ratio = Warp(fStop, fs) / Warp(fPass, fs);
    const long double d = std::sqrt((std::pow(10.0L, StopDb / 10.0L) - 1.0L) /
                                    (std::pow(10.0L, PassDb / 10.0L) - 1.0L));
    return int(std::ceil(std::acosh(d) / std::acosh(ratio)));
}

double CascadeMagnitude(const std::vector<TBiquad>& Sections, double f, double fs)
{
    const C z1 = std::polar(1.0L, -2 * Pi * f / fs);
    const C z2 = z1 * z1;
    C h = 1;
    for (const TBiquad& s : Sections)
        h *= (C(s.b0) + C(s.b1) * z1 + C(s.b2) * z2) / (C(1) + C(s.a1) * z1 + C(s.a2) * z2);
    return double(std::abs(h));
}

QString CoefficientFileText(const std::vector<TBiquad>& Sections)
{
    QString text;
    for (int row = 0; row < 3; ++row) {
        QStringList items;
        for (const TBiquad& s : Sections) {
            const double b = row == 0 ? s.b0 : row == 1 ? s.b1 : s.b2;
            const double a = row == 0 ? 1.0 : row == 1 ? s.a1 : s.a2;
            items << QString::number(b, 'g', 17) << QString::number(a, 'g', 17);
        }
        text += items.join(QLatin1Char(' ')) + QStringLiteral("\r\n");
    }
    return text;
}

std::vector<TFilterFile> ShippedFilterFiles()
{
    const double decimated = KQSampleRate / KQResampleFactor;
    const double nyquist = decimated / 2;
    const int order = ChebyshevIIOrder(400.0, 0.1, nyquist, 85.0, KQSampleRate);
    return {
        {QStringLiteral("IIRResample.PRN"), KQSampleRate,
         ChebyshevIILowPass(order, nyquist, 85.0, KQSampleRate)},
        {QStringLiteral("IIRMatrix_1Hz.PRN"), decimated, ButterworthLowPass(4, 1.0, decimated)},
        {QStringLiteral("IIRMatrix_0153Hz.PRN"), decimated, ButterworthLowPass(4, 0.153, decimated)},
        {QStringLiteral("IIR_URef.PRN"), 1.0, ButterworthLowPass(2, 0.05, 1.0)},
        {QStringLiteral("IIR_PhiSensor.PRN"), 1.0, ButterworthLowPass(2, 0.05, 1.0)},
    };
}

bool WriteFilterFiles(const QString& Folder, QString* Error)
{
    QDir dir(Folder);
    for (const TFilterFile& f : ShippedFilterFiles()) {
        const QString path = dir.filePath(f.FileName);
        if (!WriteFileAtomic(path, CoefficientFileText(f.Sections).toLatin1())) {
            if (Error)
                *Error = path;
            return false;
        }
    }
    return true;
}
