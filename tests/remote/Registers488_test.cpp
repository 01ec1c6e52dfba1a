// Status registers: initial masks, propagation up to request service, masks
// hiding bits, queries clearing only their own register, error texts and
// their bits, the input channel emptied for the syntax errors.
#include "remote/Registers488.h"

#include "remote/IOBuffer.h"

#include <gtest/gtest.h>

namespace {

// Each test starts and ends with a reset because Interpreter488() hands out one shared state, and
// masks, the remote flag or an error handler left by one test would change the next. Reset
// therefore also has to cope with having nothing left to free.
class Registers488Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: Reset leaves Registers488() null, and InitRegisters then provides the
        // registers that R() dereferences. R() must not be used after FreeRegisters or Reset.
        Interpreter488().Reset();
        InitRegisters();
    }
    void TearDown() override { Interpreter488().Reset(); }
    TRegisters488& R() { return *Registers488(); }
};

}  // namespace

TEST_F(Registers488Test, InitialisationClearsAndSetsTheMasks)
{
    R().CMR.SetRegister(7, 0xFFFF);
    InitRegisters();
    for (TRegister488* reg : {&R().STB, &R().ISR, &R().CMR, &R().EXR, &R().DDR, &R().QYR}) {
        EXPECT_EQ(reg->GetRegister(), 0);
        EXPECT_EQ(reg->GetMask(), 255);
    }
    // ESR starts with a 16-bit mask, unlike the others, until SetESEMask narrows it to a byte.
    EXPECT_EQ(R().ESR.GetMask(), 0xFFFF);
    EXPECT_EQ(R().ESR.GetRegister(), 0);
}

TEST_F(Registers488Test, SetRegisterAndMaskChangeOnlyTheGivenBits)
{
    TRegister488 r;
    EXPECT_EQ(r.GetRegister(), 0);
    EXPECT_EQ(r.GetMask(), 0xFFFF);
    r.SetRegister(0x00FF, 0x0F0F);
    EXPECT_EQ(r.GetRegister(), 0x000F);
    // The second argument selects the bits and the first gives their new values, so bits 1 and 2
    // go to 0 and 0xFFFF becomes 0xFFFC. The masked register is then 0x000F & 0xFFFC = 0x000C.
    r.SetMask(0, 0x0003);
    EXPECT_EQ(r.GetMask(), 0xFFFC);
    EXPECT_EQ(r.GetMaskedRegister(), 0x000C);
}

TEST_F(Registers488Test, CommandErrorPropagatesToRequestService)
{
    // CMR becoming non-zero under its mask sets 32 in ESR, which sets 32 in STB, which in turn
    // raises request service, 64.
    SetCMRBits(1);
    EXPECT_EQ(R().CMR.GetRegister(), 1);
    EXPECT_EQ(R().ESR.GetRegister(), 32);
    EXPECT_EQ(R().STB.GetRegister(), 32 + 64);
    // Each register is cleared only by its own query, in any order.
    EXPECT_EQ(QueryRegister(R().ESR), 32);
    EXPECT_EQ(R().CMR.GetRegister(), 1);
    EXPECT_EQ(R().STB.GetRegister(), 96);
    EXPECT_EQ(QueryRegister(R().STB), 96);
    EXPECT_EQ(QueryRegister(R().CMR), 1);
    EXPECT_EQ(QueryRegister(R().CMR), 0);
}

TEST_F(Registers488Test, SummaryBitOfEachRegister)
{
    const struct {
        void (*set)(uint16_t);
        uint16_t esr;
        uint16_t stb;
    } cases[] = {
        {SetCMRBits, 32, 32 + 64},
        {SetEXRBits, 16, 32 + 64},
        {SetDDRBits, 8, 32 + 64},
        {SetISRBits, 0, 1 + 64},
    };
    for (const auto& c : cases) {
        // Registers accumulate bits, so without a fresh start the summaries of the previous case
        // would still be set.
        InitRegisters();
        c.set(2);
        EXPECT_EQ(R().ESR.GetRegister(), c.esr);
        EXPECT_EQ(R().STB.GetRegister(), c.stb);
    }
}

TEST_F(Registers488Test, RepeatedErrorDoesNotRaiseTheSummaryAgain)
{
    SetCMRBits(1);
    // Only the two upper registers are emptied; CMR keeps its 1, so setting that bit again is no
    // change and nothing propagates.
    QueryRegister(R().ESR);
    QueryRegister(R().STB);
    SetCMRBits(1);  // masked CMR unchanged
    EXPECT_EQ(R().ESR.GetRegister(), 0);
    EXPECT_EQ(R().STB.GetRegister(), 0);
    SetCMRBits(4);  // a new bit changes it
    EXPECT_EQ(R().ESR.GetRegister(), 32);
}

TEST_F(Registers488Test, MaskHidesABitFromTheRegisterAbove)
{
    SetISEMask(0);
    SetISRBits(4);
    EXPECT_EQ(R().ISR.GetRegister(), 4);
    EXPECT_EQ(R().ISR.GetMaskedRegister(), 0);
    EXPECT_EQ(R().STB.GetRegister(), 0);
    // A query returns the masked value, 4 & 0 = 0, although the register held 4.
    EXPECT_EQ(QueryRegister(R().ISR), 0);
    EXPECT_EQ(R().ISR.GetRegister(), 0);  // the query clears hidden bits too

    InitRegisters();
    // The mask 16 leaves out the command error summary 32, so ESR records it but its masked value
    // stays 0 and STB sees nothing.
    SetESEMask(16);
    SetCMRBits(1);
    EXPECT_EQ(R().ESR.GetRegister(), 32);
    EXPECT_EQ(R().STB.GetRegister(), 0);
}

TEST_F(Registers488Test, ServiceRequestMaskAlwaysKeepsRequestService)
{
    // Bit 64 is forced into this mask, and only the low byte of the argument counts: 0 gives 64
    // and 0x1FF gives 255.
    SetSREMask(0);
    EXPECT_EQ(R().STB.GetMask(), 64);
    SetSREMask(0x1FF);
    EXPECT_EQ(R().STB.GetMask(), 255);
    SetESEMask(0x1234);
    EXPECT_EQ(R().ESR.GetMask(), 0x34);
    // With the event summary hidden, request service is not raised.
    SetSREMask(1);
    // The ESR mask 0x34 still contains 32, so the summary reaches STB. There the mask is 1 + 64 =
    // 65, which hides it: 64 is not raised and the query returns 32 & 65 = 0.
    SetCMRBits(1);
    EXPECT_EQ(R().STB.GetRegister(), 32);
    EXPECT_EQ(QueryRegister(R().STB), 0);
}

TEST_F(Registers488Test, RequestServiceIsNeverSetDirectly)
{
    SetSTBBits(64);
    EXPECT_EQ(R().STB.GetRegister(), 0);
    // The 64 seen afterwards is raised by bit 1 passing the mask, since 64 given alone was dropped
    // just before.
    SetSTBBits(1 + 64);
    EXPECT_EQ(R().STB.GetRegister(), 1 + 64);
}

TEST_F(Registers488Test, WithoutRegistersNothingHappens)
{
    // With the registers gone, the setters do nothing and the error text is still produced, so
    // errors can be reported at that stage.
    FreeRegisters();
    EXPECT_EQ(Registers488(), nullptr);
    SetCMRBits(1);
    SetSTBBits(1);
    QByteArray text;
    ParserErrorText(6, 0, text);
    EXPECT_EQ(text, "Invalid Command");
}

TEST_F(Registers488Test, EveryErrorCodeTextAndBits)
{
    // For codes 10 and 11 the EXR value depends on both info and the remote flag: code 10 with
    // info 2 gives 4 in local state and nothing in remote. A code without a text of its own yields
    // "Error: " and its number, and sets no bits.
    const struct {
        uint16_t code;
        uint16_t info;
        bool remote;
        const char* text;
        uint16_t cmr, exr;
    } cases[] = {
        {1, 0, false, "No Exec Proc", 0, 0},
        {2, 0, false, "Invalid Argument", 2, 0},
        {3, 0, false, "No Answer Proc", 0, 0},
        {4, 0, false, "Invalid Range", 0, 5},
        {5, 0, false, "No String End", 2, 0},
        {6, 0, false, "Invalid Command", 1, 0},
        {7, 0, false, "No more Arguments", 0, 6},
        {8, 0, false, "Illegal Syntax", 4, 0},
        {9, 0, false, "Parser Error", 8, 0},
        {10, 2, true, "Invalid Exec", 0, 0},
        {10, 8, true, "Invalid Exec", 0, 3},
        {10, 2, false, "Invalid Exec", 0, 4},
        {10, 4, false, "Invalid Exec", 0, 0},
        {11, 1, true, "Invalid Anwser", 0, 0},
        {11, 12, true, "Invalid Anwser", 0, 1},
        {11, 3, false, "Invalid Anwser", 0, 2},
        {11, 8, false, "Invalid Anwser", 0, 0},
        {12, 0, false, "Wrong Password", 16, 0},
        {13, 0, false, "Error: 13", 0, 0},
        {999, 0, false, "Error: 999", 0, 0},
    };
    for (const auto& c : cases) {
        InitRegisters();
        Interpreter488().RemoteFlag = c.remote;
        // The old content shows that the text is replaced, not appended to.
        QByteArray text = "old";
        ParserErrorText(c.code, c.info, text);
        EXPECT_EQ(text, c.text) << c.code;
        EXPECT_EQ(R().CMR.GetRegister(), c.cmr) << c.code << " info " << c.info;
        EXPECT_EQ(R().EXR.GetRegister(), c.exr) << c.code << " info " << c.info;
    }
}

TEST_F(Registers488Test, SyntaxErrorsEmptyTheInputChannel)
{
    Interpreter488().InBuf = std::make_unique<TIOBuffer>(InputChannelSize);
    TIOBuffer& in = *Interpreter488().InBuf;
    for (uint16_t code = 1; code <= 12; ++code) {
        // Most codes leave the bytes in place, so the channel is refilled from empty for each
        // code.
        in.Clear();
        for (const char c : QByteArray("rest;of;message"))
            in.PutByte(uint8_t(c));
        QByteArray text;
        ParserErrorText(code, 0, text);
        // These three codes discard the rest of the message; after the others, the bytes still
        // waiting stay in the channel.
        const bool emptied = code == 6 || code == 8 || code == 9;
        EXPECT_EQ(in.IsEmpty(), emptied) << code;
    }
}

TEST_F(Registers488Test, ErrorReportIsCalledOnlyWhenInstalled)
{
    QByteArray text;
    ReportError488(2, 0, text);  // nothing installed: nothing happens
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(R().CMR.GetRegister(), 0);
    int calls = 0;
    // The handler does all the work: ReportError488 itself sets no bits and no text, as the call
    // before it shows. It holds a reference to the local counter, so it must not be called after
    // this test; the reset in TearDown removes it.
    Interpreter488().ErrorReport = [&calls](uint16_t code, uint16_t info, QByteArray& t) {
        ++calls;
        ParserErrorText(code, info, t);
    };
    ReportError488(2, 0, text);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(text, "Invalid Argument");
    EXPECT_EQ(R().CMR.GetRegister(), 2);
}

TEST_F(Registers488Test, ResetFreesEverythingAndClearsTheRemoteFlag)
{
    // Everything is given a non-default value first, so that the checks below can only pass
    // through Reset.
    Interpreter488().RemoteFlag = true;
    Interpreter488().InBuf = std::make_unique<TIOBuffer>(8);
    Interpreter488().ErrorReport = [](uint16_t, uint16_t, QByteArray&) {};
    Interpreter488().Reset();
    EXPECT_EQ(Registers488(), nullptr);
    EXPECT_FALSE(Interpreter488().InBuf);
    EXPECT_FALSE(Interpreter488().ErrorReport);
    EXPECT_FALSE(Interpreter488().RemoteFlag);
}
