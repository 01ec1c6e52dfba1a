// ctest-labels: threads
// A thread that formats and reads numbers while the main thread swaps the
// prefix table sees either table whole, never a mix or a torn text.
#include "core/SIFormats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(SIPrefixSnapshot, FormattingDuringSwitches)
{
    TSIPrefixArray a = *SIPrefixTable();
    TSIPrefixArray b = a;
    b[3] = QStringLiteral("u");
    b[6] = QStringLiteral("K");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        for (int i = 0; i < 20000; ++i) {
            const auto t = SIPrefixTable();
            const bool first = (*t)[3] == a[3];
            if (first ? (*t)[6] != a[6] : (*t)[6] != b[6])
                ++bad;
            const QString s = FloatToStrModeAuto(0, 1, 3, 2500, true);
            if (s != QStringLiteral("2.5 k") && s != QStringLiteral("2.5 K"))
                ++bad;
            double v = 0;
            if (!StrToFloatSI(QStringLiteral("4.7k"), v) || (v != 4700 && v != 4.7))
                ++bad;
        }
        stop = true;
    });
    // Swaps until the reader is through (at least a few thousand times).
    for (int i = 0; !stop || i < 2000; ++i)
        SetSIPrefixTable(i % 2 ? a : b);
    reader.join();
    ResetSIPrefixTable();
    EXPECT_EQ(bad, 0);
}
