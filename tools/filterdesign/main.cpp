// Writes the IIR coefficient files of the result sets (see FilterDesign.h for
// the design) and prints their DC gain and their attenuation at the
// frequencies they must reject.
//   filterdesign [folder]      (default: the current folder)
// The shipped copies in resources/ come from:  filterdesign resources
#include "tools/filterdesign/FilterDesign.h"

#include <cmath>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [folder]\n", argv[0]);
        return 2;
    }
    const QString folder = argc == 2 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QString failed;
    if (!WriteFilterFiles(folder, &failed)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(failed));
        return 1;
    }
    for (const TFilterFile& f : ShippedFilterFiles()) {
        const double nyq = f.SampleRate / 2;
        const double dc = CascadeMagnitude(f.Sections, 0, f.SampleRate);
        std::printf("%-22s %zu sections, rate %.6g Hz, DC gain %.15f\n", qPrintable(f.FileName),
                    f.Sections.size(), f.SampleRate, dc);
        if (f.SampleRate == KQSampleRate) {
            const double fn = KQSampleRate / KQResampleFactor / 2;
            std::printf("%22s attenuation at %.2f Hz: %.1f dB, at 400 Hz: %.3f dB\n", "", fn,
                        -20 * std::log10(CascadeMagnitude(f.Sections, fn, f.SampleRate)),
                        -20 * std::log10(CascadeMagnitude(f.Sections, 400, f.SampleRate)));
        } else if (f.SampleRate > 1) {
            for (double fr : {10.0, 100.0})
                std::printf("%22s attenuation at %.0f Hz: %.1f dB\n", "", fr,
                            -20 * std::log10(CascadeMagnitude(f.Sections, fr, f.SampleRate)));
        } else {
            std::printf("%22s attenuation at 0.25 of the rate: %.1f dB (Nyquist %.2g)\n", "",
                        -20 * std::log10(CascadeMagnitude(f.Sections, 0.25, 1)), nyq);
        }
    }
    return 0;
}
