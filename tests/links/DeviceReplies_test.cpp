// The readers of the measuring unit's replies and of the insulation tester's
// reading line, on their own: one table per reader.
#include "links/MetrelReplies.h"
#include "links/TETHReplies.h"

#include <gtest/gtest.h>

#include <cmath>

// A status word is one hexadecimal number, with or without 0x in either case, blanks around it
// allowed. Nine digits are refused because they no longer fit 32 bits, and "-1" is refused instead
// of wrapping to FFFFFFFF.
TEST(ETHReplies, StatusWord)
{
    const struct {
        const char* Reply;
        // Empty stands for a refused reply, which keeps a failed read apart from a status of 0.
        std::optional<uint32_t> Word;
    } cases[] = {
        {"0x1F1", 0x1F1u},  {"1F1", 0x1F1u},     {" 0x00ff00 ", 0xFF00u}, {"0XaB", 0xABu},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"ERR", std::nullopt},      // not decoded digit by digit
        {"", std::nullopt},         {"0x", std::nullopt},    {"1, 2, 1", std::nullopt},
        {"123456789", std::nullopt}, {"12 34", std::nullopt}, {"-1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseETHStatusReply(c.Reply), c.Word) << c.Reply;
}

// The second argument is the number that the reply's first field has to repeat: "2, 4, 1" is
// refused when 1 was asked for. A range has exactly three fields and a gain exactly two.
TEST(ETHReplies, RangeAndGainHaveTheirFieldCounts)
{
    auto range = ParseETHRangeReply(" 1 , 5 , 2 ", 1);
    // Stops here on an empty result, since the next lines dereference it.
    ASSERT_TRUE(range);
    EXPECT_EQ(range->Shunt, 5);
    EXPECT_EQ(range->ShuntGain, 2);
    range = ParseETHRangeReply("2, 4, 9", 2);   // shunt gain out of range: shunt alone
    ASSERT_TRUE(range);
    EXPECT_EQ(range->Shunt, 4);
    EXPECT_FALSE(range->ShuntGain);
    for (const char* bad : {"2, 4, 1", "1, 3", "1, 3, 1, 0", "1, x, 1", "", "1"})
        EXPECT_FALSE(ParseETHRangeReply(bad, 1)) << bad;

    EXPECT_EQ(ParseETHGainReply("1, 3", 1), 3);
    EXPECT_EQ(ParseETHGainReply("2,0", 2), 0);
    // The accepted 0 and 3 above lie right beside the refused -1 and 4, which pins both ends of
    // the gain's range.
    for (const char* bad : {"1, 2, 1", "2, 3", "1, 4", "1, -1", "1, x", "1", "", "0x1F1"})
        EXPECT_FALSE(ParseETHGainReply(bad, 1)) << bad;
}

// These replies must be one decimal number within the limits of their own reader. "0x3" is refused
// here although the status reader takes that prefix, and a list such as "1, 0" does not yield its
// first number.
TEST(ETHReplies, SingleNumbers)
{
    EXPECT_EQ(ParseETHOpModeReply("4"), 4);
    EXPECT_FALSE(ParseETHOpModeReply("5"));
    EXPECT_FALSE(ParseETHOpModeReply(""));
    EXPECT_FALSE(ParseETHOpModeReply("1, 0"));
    EXPECT_EQ(ParseETHRCapReply(" 1 "), 1);
    EXPECT_FALSE(ParseETHRCapReply("2"));
    EXPECT_EQ(ParseETHHVRangeReply("3"), 3);
    EXPECT_FALSE(ParseETHHVRangeReply("0x3"));
}

TEST(ETHReplies, SourceReadBackAndIdentification)
{
    TETHACSReply acs = ParseETHACSReply("55.02, 32767");
    EXPECT_EQ(acs.Frequency, 55.02);
    EXPECT_EQ(acs.Amplitude, 32767u);
    // The two fields are read independently, so an unreadable frequency does not cost the
    // amplitude.
    acs = ParseETHACSReply("x, 12");
    EXPECT_FALSE(acs.Frequency);
    EXPECT_EQ(acs.Amplitude, 12u);
    acs = ParseETHACSReply("");
    EXPECT_FALSE(acs.Frequency);
    EXPECT_FALSE(acs.Amplitude);

    TETHIdentification id = ParseETHIdentification("Morvane,6360,42, 1.07 ,x");
    EXPECT_TRUE(id.IsOurUnit);
    EXPECT_EQ(id.FirmwareVersion, QStringLiteral("1.07"));
    // The identification keeps the reply as received, blanks included, while the version is its
    // fourth field with the blanks removed.
    EXPECT_EQ(id.DeviceId, QStringLiteral("Morvane,6360,42, 1.07 ,x"));
    id = ParseETHIdentification("Other,1");
    EXPECT_FALSE(id.IsOurUnit);
    EXPECT_TRUE(id.FirmwareVersion.isEmpty());
}

TEST(MetrelReplies, ReadingLine)
{
    // Fields after the third are ignored and do not make the line malformed.
    TMetrelReading r = ParseMetrelReading("  4.0E+11; 1000;5;7;8");
    EXPECT_FALSE(r.Malformed);
    EXPECT_EQ(r.Resistance, 4.0e11);
    EXPECT_EQ(r.Voltage, 1000);
    EXPECT_EQ(r.Time, 5);
    r = ParseMetrelReading("5.0E+11;1001;xx");
    EXPECT_FALSE(r.Malformed);
    EXPECT_FALSE(r.Time);
    r = ParseMetrelReading("1e400;1;2");   // out of range: no value
    EXPECT_FALSE(r.Resistance);
    // A line is malformed when its first field is empty or the separators are missing. A first
    // field that is present but unreadable loses just its own value.
    for (const char* bad : {";1000;5", "4.0E+11 1000 5", ""})
        EXPECT_TRUE(ParseMetrelReading(bad).Malformed) << bad;

    EXPECT_EQ(MetrelCurrent(1000, 4e11), 1000 / 4e11);
    // 1000 / 1e-320 would be about 1e323, beyond the largest double, so there is no current, just
    // as for a resistance of 0.
    EXPECT_FALSE(MetrelCurrent(1000, 1e-320));
    EXPECT_FALSE(MetrelCurrent(1000, 0));
}

// The tester's over-range mark: ">" and a number is a bound, no value; what
// almost is one stays unread.
TEST(MetrelReplies, OverRangeMark)
{
    struct Case {
        const char* Line;
        // A field gives either a value or a lower bound, so R and RAbove are not both set in one
        // row, nor are V and VAbove.
        std::optional<double> R, RAbove, V, VAbove;
    };
    const std::optional<double> none;
    const Case cases[] = {
        {">1.0E13;1000.0;6.0", none, 1e13, 1000, none},
        {"  > 1.0E13;1000;6", none, 1e13, 1000, none},
        {"1e13;>2500;6", 1e13, none, none, 2500},
        {">;1000;6", none, none, 1000, none},
        {">>1e13;1000;6", none, none, 1000, none},
        {"1e13>;1000;6", none, none, 1000, none},
        {"<1e5;1000;6", none, none, 1000, none},
        {">abc;1000;6", none, none, 1000, none},
        {">1e400;1000;6", none, none, 1000, none},
        {"0.0;2.0;8", 0.0, none, 2.0, none},
    };
    for (const Case& c : cases) {
        const TMetrelReading r = ParseMetrelReading(c.Line);
        EXPECT_FALSE(r.Malformed) << c.Line;
        EXPECT_EQ(r.Resistance, c.R) << c.Line;
        EXPECT_EQ(r.ResistanceAbove, c.RAbove) << c.Line;
        EXPECT_EQ(r.Voltage, c.V) << c.Line;
        EXPECT_EQ(r.VoltageAbove, c.VAbove) << c.Line;
    }
    // The time has no mark: ">6" is no time.
    EXPECT_FALSE(ParseMetrelReading("1e13;1000;>6").Time);
}
