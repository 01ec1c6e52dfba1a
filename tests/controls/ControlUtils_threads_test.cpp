// Dates written by the controls' helper while other threads read and write
// dates with their own settings: nothing is shared but the start-up formats.
// ctest-labels: threads
#include "controls/ControlUtils.h"
#include "core/DateTimeText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(ControlUtilsThreads, DatesOnThreadsDuringLocaleText)
{
    InitControlFormats();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread other([&] {
        TFormatSettings fs;
        fs.ShortDateFormat = QStringLiteral("yyyy-mm-dd");
        fs.DateSeparator = QLatin1Char('-');
        while (!stop) {
            double dt = 0;
            if (DateTimeToStrWith(43093, fs) != QStringLiteral("2017-12-24") ||
                !TryStrToDateTimeWith(QStringLiteral("2017-12-24"), dt, fs) || dt != 43093)
                ++wrong;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        EXPECT_EQ(DateTimeToLocaleStr(43093.5), QStringLiteral("24.12.17 12:00:00"));
        double dt = 0;
        EXPECT_TRUE(TryStrToDateTimeEx(QStringLiteral("24/12/2017"), dt));
    }
    stop = true;
    other.join();
    EXPECT_EQ(wrong, 0);
}
