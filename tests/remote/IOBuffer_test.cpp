// The interpreter's byte channels: capacity, refusal when full, wrap-around,
// LastByte; the element array under them.
#include "remote/IOBuffer.h"

#include <gtest/gtest.h>

#include <deque>

TEST(IOBuffer488, FourByteBufferTakesFourRefusesFifthAndTakesOneMoreAfterARead)
{
    TIOBuffer b(4);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Capacity(), 4);
    for (uint8_t i = 1; i <= 4; ++i)
        EXPECT_TRUE(b.PutByte(i));
    // A refused byte must leave the contents alone; the 5 read at the end comes from the later
    // put, after a place was freed.
    EXPECT_FALSE(b.PutByte(5));
    EXPECT_EQ(b.Count(), 4);
    uint8_t v = 0;
    ASSERT_TRUE(b.GetByte(v));
    EXPECT_EQ(v, 1);
    EXPECT_EQ(b.LastByte, 1);
    EXPECT_TRUE(b.PutByte(5));
    EXPECT_FALSE(b.PutByte(6));
    for (uint8_t want = 2; want <= 5; ++want) {
        ASSERT_TRUE(b.GetByte(v));
        EXPECT_EQ(v, want);
    }
    EXPECT_TRUE(b.IsEmpty());
}

TEST(IOBuffer488, ReadingAnEmptyBufferGivesZeroAndClearsLastByte)
{
    TIOBuffer b(2);
    b.PutByte('x');
    uint8_t v = 0;
    ASSERT_TRUE(b.GetByte(v));
    EXPECT_EQ(b.LastByte, 'x');
    // A value other than 0, so that the failed read can be seen to overwrite it.
    v = 99;
    EXPECT_FALSE(b.GetByte(v));
    EXPECT_EQ(v, 0);
    EXPECT_EQ(b.LastByte, 0);
}

TEST(IOBuffer488, ManyWrapsKeepOrderAndCount)
{
    // A reference queue against the ring over several hundred wraps.
    TIOBuffer b(7);
    std::deque<uint8_t> ref;
    uint8_t next = 0;
    for (int round = 0; round < 500; ++round) {
        // Up to 8 puts against a capacity of 7, and on average more puts than gets, so the ring is
        // driven to full and refusals are tested too.
        const int puts = (round * 5) % 9;
        for (int i = 0; i < puts; ++i) {
            const bool took = b.PutByte(next);
            EXPECT_EQ(took, ref.size() < 7);
            if (took)
                ref.push_back(next);
            // The value advances after a refusal as well, so a byte stored by mistake would break
            // the sequence.
            ++next;
        }
        const int gets = (round * 3) % 8;
        for (int i = 0; i < gets; ++i) {
            uint8_t v = 0;
            const bool got = b.GetByte(v);
            // An assertion that stops the test, because front() on an empty deque is undefined.
            ASSERT_EQ(got, !ref.empty());
            if (got) {
                EXPECT_EQ(v, ref.front());
                ref.pop_front();
            }
        }
        ASSERT_EQ(b.Count(), ref.size());
        // Positions are one-based and run to 8 for a capacity of 7, one element more than the
        // bytes it can hold.
        ASSERT_GE(b.StartI, 1);
        ASSERT_LE(b.StartI, 8);
        ASSERT_GE(b.EndI, 1);
        ASSERT_LE(b.EndI, 8);
    }
}

TEST(IOBuffer488, ClearEmptiesAndZeroesLastByte)
{
    TIOBuffer b(3);
    b.PutByte('a');
    b.PutByte('b');
    uint8_t v = 0;
    // Moves the start and sets LastByte to 'a', so Clear has both to undo.
    b.GetByte(v);
    b.Clear();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.LastByte, 0);
    EXPECT_EQ(b.Count(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(b.PutByte('z'));
}

TEST(IOBuffer488, CapacityIsLimitedToTheSixteenBitElementCount)
{
    // With the extra element this request would need 0x10000 elements, which is 0 in sixteen bits;
    // the capacity is cut to MaxSize instead.
    TIOBuffer b(0xFFFF);
    EXPECT_EQ(b.Capacity(), TIOBuffer::MaxSize);
    EXPECT_EQ(b.Buffer.GetNrOfElements(), 0xFFFF);
}

TEST(DataArray488, ElementsAreOneBasedZeroFilledAndBadIndexesAreRefused)
{
    TDataArray a(3, 4);
    EXPECT_EQ(a.GetNrOfElements(), 3);
    EXPECT_EQ(a.GetElementSize(), 4);
    // All bits set, so that the zero fill is visible.
    uint32_t e = 0xFFFFFFFF;
    ASSERT_TRUE(a.GetElement(1, &e));
    EXPECT_EQ(e, 0u);
    const uint32_t x = 0x01020304;
    EXPECT_TRUE(a.PutElement(3, &x));
    ASSERT_TRUE(a.GetElement(3, &e));
    EXPECT_EQ(e, x);
    EXPECT_EQ(a.ErrorCode, 0);
    EXPECT_FALSE(a.PutElement(0, &x));
    EXPECT_FALSE(a.GetElement(4, &e));
    EXPECT_EQ(a.ErrorCode, 1);
    // The refused accesses must not have spilled into a neighbouring element.
    ASSERT_TRUE(a.GetElement(2, &e));
    EXPECT_EQ(e, 0u);
}
