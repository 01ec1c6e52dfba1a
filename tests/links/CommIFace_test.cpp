// Link base class: defaults, terminators, error code, traffic trace.
#include "links/CommIFace.h"

#include "core/LogFile.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

// Checks the base link without any device: its defaults, the terminator texts, the life of the
// error code and the traffic trace. The base class moves no data, so the tests look at the state
// its calls leave behind. The trace tests install a manual clock before the link is created,
// switch recording on, send or receive, and then pop the queues to compare exact stamps.
TEST(CommIFace, DefaultsAfterCreate)
{
    TCommIFace link;
    EXPECT_EQ(link.TimeOut(), 1000);
    EXPECT_EQ(link.EOS(), eosCRLF);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.ErrorCode(), 0);
    EXPECT_EQ(link.Input(), 0u);
    EXPECT_EQ(link.Output(), 0u);
    EXPECT_TRUE(link.DbgInpQueue()->IsEmpty());
    EXPECT_TRUE(link.DbgOutQueue()->IsEmpty());
    EXPECT_EQ(link.ClassName(), "TCommIFace");
}

TEST(CommIFace, TerminatorTextOfEachValue)
{
    const struct {
        TEndOfSequence eos;
        QByteArray text;
    } cases[] = {
        {eosCR, "\r"}, {eosLF, "\n"},       {eosCRLF, "\r\n"}, {eosEOI, ""},
        {eosEOILF, "\n"}, {eosEOT, "\x04"}, {eosNone, ""},
    };
    // One link serves all the rows, so each SetEOS must fully replace the text of the row before.
    TCommIFace link;
    for (const auto& c : cases) {
        link.SetEOS(c.eos);
        EXPECT_EQ(link.EOS(), c.eos);
        EXPECT_EQ(link.EOSString(), c.text) << int(c.eos);
    }
    // Ordinals as stored in settings files.
    EXPECT_EQ(int(eosNone), 6);
    EXPECT_EQ(int(dvPrologix), 3);
}

TEST(CommIFace, ErrorCodeStaysUntilNextErrorCallOrClose)
{
    TCommIFace link;
    link.Open();
    link.Error(ceTimeOut);
    QByteArray s = "x";
    link.SendStr(s);
    link.ReceiveStr(s);
    // Base transfers leave the code alone, whereas the RS-232 link sets it anew on each send or
    // receive.
    EXPECT_EQ(link.ErrorCode(), ceTimeOut);
    link.Close();
    EXPECT_EQ(link.ErrorCode(), 0);
    EXPECT_FALSE(link.IsOpen());
    link.Error(ceConnectionFailure);
    EXPECT_EQ(link.ErrorCode(), ceConnectionFailure);
    link.Error(0);
    EXPECT_EQ(link.ErrorCode(), 0);
}

TEST(CommIFace, BaseTransfersDoNothing)
{
    TCommIFace link;
    char buf[8] = {};
    uint16_t len = 8;
    link.SendData(buf, len);
    // The length is written back as the count transferred, so 8 turns into 0.
    EXPECT_EQ(len, 0);
    len = 8;
    link.ReceiveData(buf, len);
    EXPECT_EQ(len, 0);
    EXPECT_TRUE(link.Present());
    EXPECT_TRUE(link.ClearBuff());
}

class CommIFaceTrace : public ::testing::Test {
protected:
    // The order matters: scoped refers to clock, and link is created last and destroyed first,
    // while the manual clock is in place.
    TManualClock clock{5000};
    TScopedClock scoped{clock};
    TCommIFace link;
};

TEST_F(CommIFaceTrace, NothingRecordedWithSwitchesOff)
{
    link.Open();
    QByteArray s = "abc";
    link.SendStr(s);
    link.ReceiveStr(s);
    EXPECT_TRUE(link.DbgOutQueue()->IsEmpty());
    EXPECT_TRUE(link.DbgInpQueue()->IsEmpty());
}

TEST_F(CommIFaceTrace, LinesStampedWithMillisecondsSinceOpen)
{
    link.SetOutput(7);
    link.SetInput(8);
    link.Open();
    EXPECT_EQ(link.OpenTicks(), 5000u);
    clock.Advance(250);
    QByteArray s = "abc";
    link.SendStr(s);
    // The base receive leaves s as it was, so "abc" is what gets recorded.
    link.ReceiveStr(s);
    // 5250 - 5000 = 250, padded to ten digits. Sent entries get a CR LF, received ones do not.
    EXPECT_EQ(link.DbgOutQueue()->PopFirst(), "0000000250: abc\r\n");
    EXPECT_EQ(link.DbgInpQueue()->PopFirst(), "0000000250: abc");
    EXPECT_TRUE(link.DbgOutQueue()->IsEmpty());

    // Sent and received lines go to their own queues, oldest first.
    clock.Advance(1);
    link.SendStr("one");
    link.SendStr("two");
    EXPECT_EQ(link.DbgOutQueue()->PopFirst(), "0000000251: one\r\n");
    EXPECT_EQ(link.DbgOutQueue()->PopFirst(), "0000000251: two\r\n");
    EXPECT_TRUE(link.DbgInpQueue()->IsEmpty());
}

TEST_F(CommIFaceTrace, NeverOpenedLinkStampsFullTickCount)
{
    clock.Set(3000000000u);  // beyond the signed 32-bit range
    link.SetOutput(1);
    link.SendStr("abc");
    // Without Open nothing is subtracted from the tick count. Read as signed 32-bit, it would come
    // out as -1294967296.
    EXPECT_EQ(link.DbgOutQueue()->PopFirst(), "3000000000: abc\r\n");
}

TEST_F(CommIFaceTrace, EightBitTextIsReadAsWindows1252)
{
    link.SetInput(1);
    link.Open();
    // The literal is split because a hex escape takes every hex digit that follows, and F is one.
    QByteArray s("\xB5" "F");  // micro sign
    link.ReceiveStr(s);
    EXPECT_EQ(link.DbgInpQueue()->PopFirst(), QString::fromUtf8("0000000000: \xC2\xB5" "F"));
}
