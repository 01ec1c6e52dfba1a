// The pause of remote enable after wrong passwords: how it grows, when it
// ends (across the wrap of the tick count) and what ends it.
#include "remote/RENThrottle.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

TEST(TRENThrottle, PauseStartsAtTheThirdWrongPasswordAndDoublesUpToAMinute)
{
    TRENThrottle t;
    const std::vector<uint32_t> pauses = {0, 0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    uint32_t now = 5000;
    for (size_t i = 0; i < pauses.size(); ++i) {
        SCOPED_TRACE(i + 1);
        ASSERT_EQ(t.PauseLeft(now), 0u);
        EXPECT_EQ(t.Wrong(now), pauses[i]);
        EXPECT_EQ(t.PauseLeft(now), pauses[i]);
        now += pauses[i];
    }
    t.Right();
    EXPECT_EQ(t.Wrong(now), 0u);
    EXPECT_EQ(t.Wrong(now), 0u);
    EXPECT_EQ(t.Wrong(now), 1000u);
}

TEST(TRENThrottle, PauseEndsAcrossTheWrapOfTheTickCount)
{
    TRENThrottle t;
    const uint32_t start = 0xFFFFFF00u;
    for (int i = 0; i < 3; ++i)
        t.Wrong(start);
    EXPECT_EQ(t.PauseLeft(start + 500), 500u);  // past the wrap
    EXPECT_EQ(t.PauseLeft(start + 1000), 0u);
    EXPECT_EQ(t.PauseLeft(start + 0x80000000u), 0u);
}
