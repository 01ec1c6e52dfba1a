// The unit names of the shared texts and their number conversions: the names
// follow the translated texts, prefixes come from the prefix table, and the
// unit after a number is not compared.
#include "core/SIConversion.h"

#include "core/MQConsts.h"
#include "core/SIFormats.h"

#include <gtest/gtest.h>

TEST(SIConversion, NamesFollowTheUnitTextsAndNumbersCarryPrefixes)
{
    ResetMQConsts();
    ResetSIPrefixTable();
    TSIConversion si;
    ASSERT_EQ(si.size(), TSIConversion::UnitCount);
    EXPECT_EQ(si.SIUnit(0), "V");
    EXPECT_EQ(si.SIUnit(11), "°C");
    EXPECT_EQ(si.SIUnit(15), "Ω");
    EXPECT_EQ(si.SIUnit(16), "m");
    EXPECT_EQ(si.SIUnit(17), "T");
    EXPECT_EQ(si.SIUnit(22), "hPa");
    EXPECT_EQ(si.SIUnit(23), "");
    EXPECT_EQ(si.SIUnit(-1), "");
    for (const char* missing : {"K", "ft", "%", "V/s"})
        EXPECT_FALSE(si.contains(missing)) << missing;

    struct Case {
        int idx;
        int frac;
        double value;
        const char* text;
    } cases[] = {{0, 3, 1500, "1.5 kV"}, {7, 2, 4.7e-9, "4.7 nF"}, {5, 1, 50, "50 Hz"}, {99, 3, 0.002, "2 m"}};
    for (const Case& c : cases)
        EXPECT_EQ(si.SIToStr(c.idx, c.frac, c.value), c.text) << c.text;

    // The unit is not compared: "k" and "V" asked as amperes still give 1000 times the number.
    EXPECT_DOUBLE_EQ(si.StrToSI("2.5 kV", 1, -1), 2500);
    EXPECT_DOUBLE_EQ(si.StrToSI("12 nF", 7, -1), 12e-9);
    EXPECT_DOUBLE_EQ(si.StrToSI("abc", 0, -7), -7);

    // Translated unit texts reach the names with SetSIUnits.
    SSIVolt = "Volt";
    EXPECT_EQ(si.SIUnit(0), "V");
    si.SetSIUnits();
    EXPECT_EQ(si.SIUnit(0), "Volt");
    EXPECT_EQ(si.SIToStr(0, 3, 1500), "1.5 kVolt");
    ResetMQConsts();
    si.SetSIUnits();
    EXPECT_EQ(SIConversion().SIUnit(1), "A");
}
