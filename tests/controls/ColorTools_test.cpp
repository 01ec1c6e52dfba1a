// Scaling and lightening colours per channel.
#include "controls/ColorTools.h"

#include <gtest/gtest.h>

TEST(ColorTools, ScaleAndLighten)
{
    EXPECT_EQ(ScaleColor(RGBColor(250, 10, 100), 1.05), RGBColor(255, 10, 105));  // 262.5 -> 255, 10.5 -> 10
    EXPECT_EQ(ScaleColor(RGBColor(250, 10, 100), 1), RGBColor(250, 10, 100));
    EXPECT_EQ(ScaleColor(RGBColor(20, 40, 200), 0.95), RGBColor(19, 38, 190));
    EXPECT_EQ(LightenColor(RGBColor(250, 10, 100), 180), RGBColor(200, 190, 200));
    EXPECT_EQ(LightenColor(clBtnFace, 0), RGBColor(200, 200, 200));  // a system colour, resolved first
}
