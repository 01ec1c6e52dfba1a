// The shipped IIR coefficient files: made by the generator, unity gain at DC,
// and the attenuation each one needs.
#include "engine/DSVTools.h"
#include "tests/support/TestSupport.h"
#include "tools/filterdesign/FilterDesign.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

TDoubleMatrix Shipped(const QString& name)
{
    TDoubleMatrix m;
    EXPECT_EQ(ReadMatrixFromFile(SourcePath(QStringLiteral("resources/") + name), m,
                                 QLatin1Char(' '), 0),
              3)
        << name.toStdString();
    return m;
}

double Db(const TDoubleMatrix& m, double f, double rate)
{
    double re, im;
    IIRFrequencyResponse(m, f, rate, re, im);
    return -20 * std::log10(std::hypot(re, im));
}

// Amplitude of the last period of a sine at f after filtering `periods` periods.
double FilteredAmplitude(const TDoubleMatrix& m, double f, double rate, int periods)
{
    const int n = int(periods * rate / f);
    TDoubleArray in(static_cast<size_t>(n));
    TDoubleArray out;
    for (int i = 0; i < n; ++i)
        in[size_t(i)] = std::sin(2 * std::numbers::pi * f * i / rate);
    TDoubleMatrix state;
    IIRFilterArray(m, in, state, 0, 1.0, out);
    double peak = 0;
    for (int i = n - int(rate / f) - 1; i < n; ++i)
        peak = std::max(peak, std::fabs(out[size_t(i)]));
    return peak;
}

const double Decimated = KQSampleRate / KQResampleFactor;  // 1525.88 Hz
const double DecimatedNyquist = Decimated / 2;             // 762.94 Hz

}  // namespace

TEST(FilterFiles, ShippedFilesAreTheGeneratorsOutput)
{
    const auto files = ShippedFilterFiles();
    ASSERT_EQ(files.size(), 5u);
    for (const TFilterFile& f : files) {
        QFile shipped(SourcePath(QStringLiteral("resources/") + f.FileName));
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly)) << f.FileName.toStdString();
        EXPECT_EQ(shipped.readAll(), CoefficientFileText(f.Sections).toLatin1())
            << f.FileName.toStdString();
    }
    TTempFolder tmp;
    ASSERT_TRUE(WriteFilterFiles(tmp.Path()));
    EXPECT_TRUE(QFile::exists(tmp.File(QStringLiteral("IIRMatrix_0153Hz.PRN"))));
}

TEST(FilterFiles, EveryFileHasUnityGainAtDC)
{
    for (const char* name : {"IIRResample.PRN", "IIRMatrix_1Hz.PRN", "IIRMatrix_0153Hz.PRN",
                             "IIR_URef.PRN", "IIR_PhiSensor.PRN"}) {
        const TDoubleMatrix m = Shipped(QString::fromLatin1(name));
        ASSERT_FALSE(m.empty()) << name;
        double re, im;
        IIRFrequencyResponse(m, 0, 1, re, im);
        EXPECT_NEAR(re, 1.0, 1e-12) << name;
        EXPECT_NEAR(im, 0.0, 1e-12) << name;
        // In the time domain: a constant settles at itself.
        TDoubleMatrix state;
        TDoubleArray out;
        IIRFilterArray(m, TDoubleArray(200000, 2.5), state, 0, 1.0, out);
        EXPECT_NEAR(out.back(), 2.5, 1e-6) << name;
    }
}

TEST(FilterFiles, ResamplingFilterSuppressesAliasesOfTheDecimationBy32)
{
    const TDoubleMatrix m = Shipped(QStringLiteral("IIRResample.PRN"));
    EXPECT_EQ(m.size(), 10u);  // five sections
    // From the decimated Nyquist frequency on nothing passes with less than 80 dB.
    for (double f : {DecimatedNyquist, 800.0, 1000.0, 1525.88, 3000.0, 10000.0, 24000.0})
        EXPECT_GE(Db(m, f, KQSampleRate), 80.0) << f;
    EXPECT_GE(Db(m, DecimatedNyquist, KQSampleRate), 84.9);
    // The pass band is flat.
    for (double f : {5.0, 50.0, 200.0, 400.0})
        EXPECT_LE(Db(m, f, KQSampleRate), 0.1) << f;
    // A sine at the decimated Nyquist frequency, filtered sample by sample.
    EXPECT_LT(FilteredAmplitude(m, DecimatedNyquist, KQSampleRate, 200), 1e-4);
    EXPECT_NEAR(FilteredAmplitude(m, 50, KQSampleRate, 20), 1.0, 0.01);
}

TEST(FilterFiles, MixedLowPassRejectsTwiceTheMixingFrequency)
{
    const TDoubleMatrix m1 = Shipped(QStringLiteral("IIRMatrix_1Hz.PRN"));
    const TDoubleMatrix m0 = Shipped(QStringLiteral("IIRMatrix_0153Hz.PRN"));
    // 2 x the mixing frequency, from the lowest (5 Hz) to 50 Hz.
    EXPECT_GE(Db(m1, 10, Decimated), 75.0);
    EXPECT_GE(Db(m1, 100, Decimated), 150.0);
    EXPECT_GE(Db(m0, 10, Decimated), 140.0);
    // The decimated Nyquist frequency is a zero of both.
    EXPECT_GE(Db(m1, DecimatedNyquist, Decimated), 200.0);
    EXPECT_GE(Db(m0, DecimatedNyquist, Decimated), 200.0);
    // Slow difference terms pass: 3 dB at the corner.
    EXPECT_NEAR(Db(m1, 1.0, Decimated), 3.01, 0.05);
    EXPECT_NEAR(Db(m0, 0.153, Decimated), 3.01, 0.05);
    EXPECT_LE(Db(m1, 0.1, Decimated), 0.01);
    EXPECT_LT(FilteredAmplitude(m1, 100, Decimated, 500), 1e-6);
}

TEST(FilterFiles, BlockAveragesSmoothWithinTwentyValues)
{
    for (const char* name : {"IIR_URef.PRN", "IIR_PhiSensor.PRN"}) {
        const TDoubleMatrix m = Shipped(QString::fromLatin1(name));
        // Alternating values (the Nyquist frequency of the block rate) vanish.
        EXPECT_GE(Db(m, 0.5, 1.0), 100.0) << name;
        // A step settles to 1 % within about 20 values.
        TDoubleMatrix state;
        TDoubleArray out;
        IIRFilterArray(m, TDoubleArray(40, 1.0), state, 0, 1.0, out);
        EXPECT_LT(out[1], 0.2) << name;
        EXPECT_NEAR(out[24], 1.0, 0.01) << name;
    }
}
