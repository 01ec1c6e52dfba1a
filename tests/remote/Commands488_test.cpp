// Command tree nodes: mnemonic forms and matching, every argument type's
// parsing, ranges, errors and reply format, replies that do not fit the
// output channel, an argument split over two calls, options and callbacks.
#include "remote/Commands488.h"

#include "remote/Registers488.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The interpreter's registers and an error report that records codes.
class Commands488Test : public ::testing::Test {
protected:
    // The interpreter and its registers are shared by the whole program, so a test has to start
    // from a reset state and leave one behind in TearDown.
    void SetUp() override
    {
        Interpreter488().Reset();
        InitRegisters();
        // The callback captures the fixture, so it must not run once the test object is gone.
        // Codes are appended in the order reported, which lets tests compare the whole list and
        // notice a second report.
        Interpreter488().ErrorReport = [this](uint16_t code, uint16_t info, QByteArray& text) {
            ParserErrorText(code, info, text);
            Errors.push_back(code);
        };
    }
    void TearDown() override { Interpreter488().Reset(); }

    // The argument's text in a channel, its first character already read as
    // the look-ahead (as the command list leaves it); the execution code.
    uint16_t Feed(TArgument& arg, const QByteArray& text, bool eom = true, uint16_t state = 3)
    {
        // PutByte's result is not looked at, so the text together with what is still unread has to
        // fit the 1024 bytes of In.
        for (const char c : text)
            In.PutByte(uint8_t(c));
        uint8_t b = 0;
        // One look-ahead is read per message. On a second Feed the argument is already in the
        // middle of its text, and another read here would swallow a character. A new message
        // therefore needs In.Clear() and FirstRead = false first.
        if (!FirstRead) {
            In.GetByte(b);
            FirstRead = true;
        }
        return arg.ExecProc(&In, eom, state);
    }
    // The reply of a query, with a large output channel.
    QByteArray Reply(TArgument& arg, uint16_t state = 3)
    {
        // 1000 bytes hold any reply asked for this way, so one call must finish with 0; a code of
        // 7 would mean that more is to come.
        TIOBuffer out(1000);
        EXPECT_EQ(arg.AnswerProc(&out, state), 0);
        QByteArray r;
        uint8_t b = 0;
        while (out.GetByte(b))
            r.append(char(b));
        return r;
    }
    // What the parser would go on with: the look-ahead in LastByte, then the unread bytes. After
    // "1,5" LastByte is the comma and the channel holds "5", giving ",5". A LastByte of 0 counts
    // as no look-ahead. The call empties the channel.
    QByteArray Rest()
    {
        QByteArray r;
        if (In.LastByte)
            r.append(char(In.LastByte));
        uint8_t b = 0;
        while (In.GetByte(b))
            r.append(char(b));
        return r;
    }

    TIOBuffer In{1024};
    bool FirstRead = false;
    std::vector<uint16_t> Errors;
    std::vector<std::pair<int32_t, bool>> Calls;
    // Records the node's id and whether it was called for a query (true) or for execution (false).
    TCmd488ExecProc Rec = [this](TCommandBase*, int32_t& id, bool isAnswer) { Calls.emplace_back(id, isAnswer); };
};

}  // namespace

TEST(ExpandIdent488, LongAndShortForms)
{
    // Markers enclose the letters that the short form drops. "D~e~B~u~G" splits into D, e, B, u,
    // G: the long form joins all five, the short form takes D, B and G.
    const struct {
        const char* ident;
        const char* full;
        const char* shortForm;
    } cases[] = {
        {"TEMP~erature~", "TEMPerature", "TEMP"},
        {"R~ef~CAP~", "RefCAP", "RCAP"},
        {"FR~e~Q~uency~", "FReQuency", "FRQ"},
        {"D~e~B~u~G", "DeBuG", "DBG"},
        {"R~e~P~ly~ER~ror~", "RePlyERror", "RPER"},
        {"*IDN", "*IDN", "*IDN"},
        {"URMS", "URMS", "URMS"},
        {"AB~cd", "ABcd", "ABcd"},  // an unpaired last marker is only removed
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExpandIdent(c.ident, '~', true), c.full) << c.ident;
        EXPECT_EQ(ExpandIdent(c.ident, '~', false), c.shortForm) << c.ident;
    }
}

TEST(CommandBase488, HeaderMatchesLongOrShortFormInAnyCase)
{
    TCommand cmd(opAll, "  TEMP~erature~ ", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(cmd.Ident(), "TEMP~erature~");
    EXPECT_EQ(cmd.GetIdent(true), "TEMPerature");
    EXPECT_EQ(cmd.GetIdent(false), "TEMP");
    // "TEMPER" contains the short form and begins the long one, yet it fails: nothing between the
    // two forms is accepted. Blanks around the token do not count.
    const struct {
        const char* token;
        bool match;
    } cases[] = {
        {"temperature", true}, {"TEMP", true},  {"Temperature", true}, {"  TEMP  ", true},
        {"TEMPER", false},     {"TEM", false},  {"TEMPERATURES", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmd.CheckIdent(c.token), c.match) << c.token;
    // The small accented letters of DOS texts are upper-cased too (DOS ä, 0x84 -> Ä, 0x8E).
    TCommand accented(opAll, "M\x8eSS", 0, nullptr, nullptr, nullptr);
    // A hex escape in a literal swallows every hex digit after it, so the letter following \x84
    // must not be one of 0-9 or a-f; "s" is not.
    EXPECT_TRUE(accented.CheckIdent("m\x84ss"));
    // An argument has no mnemonic and matches nothing.
    TArgument arg(5, 2, 1, nullptr, nullptr);
    EXPECT_TRUE(arg.GetIdent(true).isEmpty());
    // Both the argument's mnemonic and this token are empty, so a plain comparison would call them
    // equal; the match has to be refused all the same.
    EXPECT_FALSE(arg.CheckIdent(""));
}

TEST(CommandBase488, BuildersLinkOwnersAndFreeEveryNode)
{
    // The builders take the next sibling first, then the sub nodes, and the callback last. So B
    // follows A, C hangs below A, and below C come real argument 7 and byte argument 8. The
    // constructors used elsewhere here take the callback before the links.
    auto tree = NewCmd(opAll, "A", 0, NewCmd(opAll, "B", 0, nullptr, nullptr, nullptr),
                       NewCmd(opAll, "C", 0, nullptr, NewRealArg(5, 2, 7, NewByteArg(5, 2, 8, nullptr, nullptr), nullptr),
                              nullptr),
                       nullptr);
    TCommandBase* c = tree->SubCmd();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Owner, tree.get());
    EXPECT_EQ(c->SubCmd()->Owner, c);
    // The owner is set along the whole sub chain, not just on its first node.
    EXPECT_EQ(c->SubCmd()->Next()->Owner, c);
    EXPECT_EQ(tree->Next()->Owner, nullptr);
    EXPECT_EQ(tree->AnswerOptions, 0);
    // Built without limits, a real argument gets these, which is why the parsing test below sees
    // 2e38 refused.
    EXPECT_EQ(dynamic_cast<TRealArg*>(c->SubCmd())->Min, -1.7e38);
    EXPECT_EQ(dynamic_cast<TRealArg*>(c->SubCmd())->Max, 1.7e38);
    // A long sibling chain is freed without deep recursion (ASan checks the rest).
    std::unique_ptr<TCommandBase> chain;
    // Every pass wraps the old chain in a new node that owns it. Plain nested destruction would
    // then go 60000 calls deep and could exhaust the stack at the reset.
    for (int i = 0; i < 60000; ++i)
        chain = NewCmd(opAll, "X", i, std::move(chain), nullptr, nullptr);
    chain.reset();
}

TEST_F(Commands488Test, ExecutionAndQueryFollowTheOptions)
{
    // Option 2 shares a bit with state 3 and none with state 12; the command runs in the first and
    // is refused with error 10 in the second.
    TCommand withExec(2, "H", 5, Rec, nullptr, nullptr);
    EXPECT_EQ(withExec.ExecProc(nullptr, true, 3), 0);
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0], std::make_pair(5, false));
    withExec.ExecProc(nullptr, true, 12);  // not allowed in local state
    EXPECT_EQ(Errors, std::vector<uint16_t>{10});
    // EXR has a numbering of its own: reported error 10 leaves 4 there, and the range error 4 in a
    // later test leaves 5.
    EXPECT_EQ(Registers488()->EXR.GetRegister(), 4);

    Errors.clear();
    TCommand noExec(opAll, "H", 0, nullptr, nullptr, nullptr);
    noExec.ExecProc(nullptr, true, 3);
    EXPECT_EQ(Errors, std::vector<uint16_t>{1});
    // With execution option 0 the missing callback goes unreported, while the same command with
    // opAll gives error 1. The null channel also demands that neither call touches it.
    TCommand silent(0, "H", 0, nullptr, nullptr, nullptr);
    Errors.clear();
    silent.ExecProc(nullptr, true, 3);
    silent.AnswerProc(nullptr, 3);
    EXPECT_TRUE(Errors.empty());

    TArgument queryOnly(5, 2, 9, Rec, nullptr);
    Calls.clear();
    TIOBuffer out(10);
    // State 12, which refused execution above, permits this query: answer option 5 shares bit 4
    // with it.
    queryOnly.AnswerProc(&out, 12);
    EXPECT_EQ(Calls, (std::vector<std::pair<int32_t, bool>>{{9, true}}));
    TArgument setOnly(0, 2, 9, Rec, nullptr);
    setOnly.AnswerProc(&out, 3);
    EXPECT_EQ(Errors, std::vector<uint16_t>{11});
    TArgument noAnswer(5, 2, 9, nullptr, nullptr);
    noAnswer.AnswerProc(&out, 3);
    // Errors is not cleared in between, so 11 is still the refused query of setOnly and 3 is the
    // missing callback of noAnswer.
    EXPECT_EQ(Errors, (std::vector<uint16_t>{11, 3}));
}

TEST_F(Commands488Test, FloatingArgumentParsing)
{
    const struct {
        const char* text;
        double value;  // NaN: error expected
        uint16_t error;
        const char* rest;
    } cases[] = {
        {"1e3", 1000, 0, ""},
        {"1.5", 1.5, 0, ""},
        {"-2.5E-3", -2.5e-3, 0, ""},
        {"+7", 7, 0, ""},
        {".5", 0.5, 0, ""},
        {"3.", 3, 0, ""},
        {" 1 2", 12, 0, ""},          // blanks are removed
        {"1,5", 1, 0, ",5"},          // the comma ends the argument
        {"5;X", 5, 0, ";X"},
        {"x12", NAN, 2, ""},          // the first character is taken whatever it is
        {"1e", NAN, 2, ""},
        {"--1", NAN, 2, ""},
        {"1.2.3", NAN, 2, ""},
        {"", NAN, 2, ""},
        {"2e38", NAN, 4, ""},         // beyond the real limits
        {"1e999", NAN, 4, ""},        // beyond the double range
        {"1e-999", 0, 0, ""},         // underflow reads as zero
    };
    for (const auto& c : cases) {
        // Both resets are needed: Clear drops the unread rest and LastByte of the case before, and
        // FirstRead makes Feed fetch a new look-ahead.
        In.Clear();
        FirstRead = false;
        Errors.clear();
        Calls.clear();
        auto arg = NewRealArg(5, 2, 108, nullptr, Rec);
        // A value no case yields, so that a failed parse which wrote zero or a partial number
        // would show.
        arg->DoubleVal = 42;
        // The result is 0 even for bad text, since the error goes to the report and the argument
        // is finished. Other codes ask for another call: 5 for more input, 7 for room in the
        // output.
        EXPECT_EQ(Feed(*arg, c.text), 0) << c.text;
        // NaN equals nothing, itself included, so the marker for an expected error has to be
        // tested with isnan.
        if (std::isnan(c.value)) {
            EXPECT_EQ(Errors, std::vector<uint16_t>{c.error}) << c.text;
            EXPECT_EQ(arg->DoubleVal, 42) << c.text;  // the previous value stays
            EXPECT_TRUE(Calls.empty()) << c.text;    // and is not executed
        } else {
            EXPECT_TRUE(Errors.empty()) << c.text;
            EXPECT_EQ(arg->DoubleVal, c.value) << c.text;
            EXPECT_EQ(Calls.size(), 1u) << c.text;
            EXPECT_EQ(Rest(), c.rest) << c.text;
        }
    }
}

TEST_F(Commands488Test, DoubleLimitsAndBoundVariables)
{
    TDoubleArg arg(5, 2, 1, Rec, nullptr, 0, 10);
    double bound = -1;
    // The argument keeps the address, so the variable must live as long as the argument is used.
    arg.SetVar(&bound);
    // The limits belong to the range: 10 is taken with a maximum of 10, and 10.001 is refused.
    Feed(arg, "10");
    EXPECT_EQ(bound, 10);
    In.Clear();
    FirstRead = false;
    Feed(arg, "10.001");
    EXPECT_EQ(Errors, std::vector<uint16_t>{4});
    EXPECT_EQ(bound, 10);
    EXPECT_EQ(Registers488()->EXR.GetRegister(), 5);
    bound = 2.25;
    EXPECT_EQ(Reply(arg), "2.25");  // the reply reads the bound variable

    TRealArg real(5, 2, 1, Rec, nullptr, -1.7e38, 1.7e38);
    double r = 0;
    real.SetVar(&r);
    In.Clear();
    FirstRead = false;
    Feed(real, "-4");
    EXPECT_EQ(r, -4);
    // With a variable bound, parsing stores the value in the argument's own field as well.
    EXPECT_EQ(real.DoubleVal, -4);
    EXPECT_EQ(Reply(real), "-4");
}

TEST(FloatToAnswerStr488, BothRanges)
{
    // Zero and sizes from 0.001 up to below 10000 are written plainly, with ten digits for 1/3.
    // Others take an exponent of a sign and at least four digits, up to 15 significant digits, and
    // a blank where a negative number has its minus. So 9999 stays "9999" and 10000 becomes "
    // 1E+0004".
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {12345.6, " 1.23456E+0004"},
        {0.0005, " 5E-0004"},
        {-0.0001, "-1E-0004"},
        {9999, "9999"},
        {10000, " 1E+0004"},
        {-10000.5, "-1.00005E+0004"},
        {1.5, "1.5"},
        {0.00123, "0.00123"},
        {0.001, "0.001"},
        {0, "0"},
        {-0.0, "0"},
        {250, "250"},
        {-3.25, "-3.25"},
        {1.0 / 3, "0.3333333333"},
        {1e-10, " 1E-0010"},
        {1.7e38, " 1.7E+0038"},
        {1.2345678901234567e100, " 1.23456789012346E+0100"},
        {2.2250738585072014e-308, " 2.2250738585072E-0308"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToAnswerStr(c.x), c.text) << c.x;
    EXPECT_EQ(FloatToAnswerStr(NAN), "NAN");
    EXPECT_EQ(FloatToAnswerStr(-INFINITY), "-INF");
}

TEST_F(Commands488Test, IntegerArgumentParsing)
{
    // Rows with an error code leave the value column unused. "99999999999" does not fit 32 bits
    // and must end as a range error (4), not as a format error (2).
    const struct {
        const char* text;
        int32_t value;
        uint16_t error;
        const char* rest;
    } cases[] = {
        {"17", 17, 0, ""},
        {"1 7", 17, 0, ""},
        {"-5", -5, 0, ""},           // the first character may be a sign
        {"5-", 5, 0, "-"},           // a later one is left for the parser
        {"+9", 9, 0, ""},
        {"1000", 1000, 0, ""},
        {"1001", 0, 4, ""},
        {"-1001", 0, 4, ""},
        {"99999999999", 0, 4, ""},
        {"x", 0, 2, ""},
        {"-", 0, 2, ""},
        {"1.5", 1, 0, ".5"},
    };
    for (const auto& c : cases) {
        In.Clear();
        FirstRead = false;
        Errors.clear();
        // The builder takes the maximum before the minimum, while the TLIntArg constructor takes
        // the minimum first.
        auto arg = NewLIntArg(5, 2, 1, nullptr, 1000, -1000, Rec);
        arg->LIntVal = 77;
        Feed(*arg, c.text);
        if (c.error) {
            EXPECT_EQ(Errors, std::vector<uint16_t>{c.error}) << c.text;
            EXPECT_EQ(arg->LIntVal, 77) << c.text;
        } else {
            EXPECT_TRUE(Errors.empty()) << c.text;
            EXPECT_EQ(arg->LIntVal, c.value) << c.text;
            EXPECT_EQ(Rest(), c.rest) << c.text;
            EXPECT_EQ(Reply(*arg), QByteArray::number(c.value)) << c.text;
        }
    }
}

TEST_F(Commands488Test, ByteArgumentRangeAndBinding)
{
    TByteArg arg(5, 2, 1, Rec, nullptr);
    uint8_t b = 3;
    arg.SetVar(&b);
    Feed(arg, "255");
    EXPECT_EQ(b, 255);
    EXPECT_EQ(Reply(arg), "255");
    In.Clear();
    FirstRead = false;
    // Narrowed to a byte first, -5 would turn into 251 and pass, so the range has to be checked on
    // the signed value.
    Feed(arg, "-5");  // read as -5, outside 0..255
    EXPECT_EQ(Errors, std::vector<uint16_t>{4});
    EXPECT_EQ(b, 255);
    b = 9;
    EXPECT_EQ(Reply(arg), "9");
}

TEST_F(Commands488Test, EnumerationParsingAndReply)
{
    // A fresh argument per case, so that its starting value can be checked and no parse state
    // carries over.
    auto make = [this] {
        return NewEnumWArg(5, 2, 116, nullptr,
                           NewEnumLabel("FAHR~enheit~", 0, NewEnumLabel("CELS~ius~", 1, NewEnumLabel("ON", 2, nullptr))),
                           Rec);
    };
    const struct {
        const char* text;
        int value;  // -1: error 2
    } cases[] = {
        {"CELS", 1}, {"celsius", 1}, {"Fahrenheit", 0}, {"FAHR", 0}, {"on", 2},
        {"CEL", -1}, {"CELSIUSX", -1}, {"1", -1}, {"", -1},
    };
    for (const auto& c : cases) {
        In.Clear();
        FirstRead = false;
        Errors.clear();
        auto arg = make();
        EXPECT_EQ(arg->eVal, 0);  // the first label's value
        arg->eVal = 2;
        Feed(*arg, c.text);
        if (c.value < 0) {
            EXPECT_EQ(Errors, std::vector<uint16_t>{2}) << c.text;
            EXPECT_EQ(arg->eVal, 2) << c.text;
        } else {
            EXPECT_EQ(arg->eVal, c.value) << c.text;
        }
    }
    auto arg = make();
    arg->eVal = 1;
    // The reply is the long form in capitals, whatever mix of cases the label was built with.
    EXPECT_EQ(Reply(*arg), "CELSIUS");
    uint16_t bound = 0;
    arg->SetVar(&bound);
    // The bound variable holds 0 and eVal still 1; the answer follows the variable.
    EXPECT_EQ(Reply(*arg), "FAHRENHEIT");
    In.Clear();
    FirstRead = false;
    Feed(*arg, "ON");
    EXPECT_EQ(bound, 2);
}

TEST_F(Commands488Test, EnumerationReplyWithoutMatchingLabelReportsOnceAndEnds)
{
    TEnumWArg arg(5, 2, 1, Rec, nullptr, NewEnumLabel("OFF", 0, NewEnumLabel("ON", 1, nullptr)));
    arg.eVal = 5;
    TIOBuffer out(10);
    // Code 0 matters as much as the error: a caller that repeats the call while more is to come
    // would otherwise never finish.
    EXPECT_EQ(arg.AnswerProc(&out, 3), 0);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(Errors, std::vector<uint16_t>{2});
}

TEST_F(Commands488Test, StringArgumentParsing)
{
    // A doubled quote stands for one character only when it is the enclosing kind; the other kind
    // is ordinary text. Error 5 means a string was opened and not closed, error 2 that none was
    // opened.
    const struct {
        const char* text;
        const char* value;  // nullptr: error
        uint16_t error;
        const char* rest;
    } cases[] = {
        {"'abc'", "abc", 0, ""},
        {"\"abc\"", "abc", 0, ""},
        {"\"a\"\"b\"", "a\"b", 0, ""},
        {"'it''s'", "it's", 0, ""},
        {"'a\"b'", "a\"b", 0, ""},
        {"''", "", 0, ""},
        {"'x';NEXT", "x", 0, ";NEXT"},
        {"'x' ,'y'", "x", 0, " ,'y'"},
        {"  'pad'", "pad", 0, ""},            // blanks before the quote are skipped
        {"\t'tab'", "tab", 0, ""},
        {"'a;b,c'", "a;b,c", 0, ""},
        {"'abc", nullptr, 5, ""},             // no closing quote at the end of the message
        {"'", nullptr, 5, ""},
        {"abc", nullptr, 2, ""},
        {"", nullptr, 2, ""},
    };
    for (const auto& c : cases) {
        In.Clear();
        FirstRead = false;
        Errors.clear();
        Calls.clear();
        auto arg = NewStringArg(5, 2, 117, nullptr, Rec);
        arg->SetString("old");
        Feed(*arg, c.text);
        if (!c.value) {
            EXPECT_EQ(Errors, std::vector<uint16_t>{c.error}) << c.text;
            EXPECT_EQ(arg->GetString(), "old") << c.text;
            EXPECT_TRUE(Calls.empty()) << c.text;
        } else {
            EXPECT_TRUE(Errors.empty()) << c.text;
            EXPECT_EQ(arg->GetString(), c.value) << c.text;
            // After a closing quote one more character must be read to rule out a doubled quote.
            // It stays in LastByte, which is how the blank in " ,'y'" survives.
            EXPECT_EQ(Rest(), c.rest) << c.text;
        }
    }
}

TEST_F(Commands488Test, StringReplyDoublesDoubleQuotes)
{
    TStringArg arg(5, 2, 1, Rec, nullptr);
    arg.SetString("a\"b");
    EXPECT_EQ(Reply(arg), "\"a\"\"b\"");
    QByteArray bound = "it's";
    arg.SetVar(&bound);
    // Replies are enclosed in double quotes, so a single quote inside needs no doubling.
    EXPECT_EQ(Reply(arg), "\"it's\"");
    // What is sent back reads as the same value.
    arg.SetVar(nullptr);
    // Unbinding brings back the argument's own a"b, which the bound variable did not overwrite.
    const QByteArray sent = Reply(arg);
    TStringArg back(5, 2, 1, nullptr, nullptr);
    Feed(back, sent);
    EXPECT_EQ(back.GetString(), "a\"b");
}

TEST_F(Commands488Test, ArgumentSplitOverTwoCalls)
{
    // Each split point of each text gives the value of the text in one piece.
    const struct {
        const char* text;
        const char* value;
    } cases[] = {
        {"-12.5E1", "-125"},
        {"'ab''cd'", "ab'cd"},
        {"\"x\"", "x"},
    };
    for (const auto& c : cases) {
        const QByteArray text = c.text;
        // Both ends are included, so either piece may be empty. Cutting "'ab''cd'" after four
        // characters leaves "'ab'", whose last quote may close the string or be half of a doubled
        // one; the next piece decides.
        for (int cut = 0; cut <= text.size(); ++cut) {
            In.Clear();
            FirstRead = false;
            Errors.clear();
            std::unique_ptr<TArgument> arg;
            if (text[0] == '-')
                arg = NewRealArg(5, 2, 1, nullptr, Rec);
            else
                arg = NewStringArg(5, 2, 1, nullptr, Rec);
            // Without the end of the message the argument always waits.
            EXPECT_EQ(Feed(*arg, text.left(cut), false), 5) << text.constData() << " cut " << cut;
            // The same argument goes on from its kept state. After a cut at 0 the look-ahead was
            // tried on an empty channel, so here the argument must fetch the first character
            // itself.
            EXPECT_EQ(Feed(*arg, text.mid(cut), true), 0);
            EXPECT_TRUE(Errors.empty()) << text.constData() << " cut " << cut;
            if (auto* d = dynamic_cast<TRealArg*>(arg.get()))
                EXPECT_EQ(FloatToAnswerStr(d->DoubleVal), c.value) << cut;
            else
                EXPECT_EQ(static_cast<TStringArg*>(arg.get())->GetString(), c.value) << cut;
        }
    }
}

TEST_F(Commands488Test, ReplyLongerThanTheOutputChannelContinuesWithoutRunningTheCallbackAgain)
{
    TStringArg arg(5, 2, 1, Rec, nullptr);
    // With its two quotes the reply is 602 bytes, which a channel of 256 passes on as 256, 256 and
    // 90: three rounds.
    const QByteArray value(600, 'v');
    arg.SetString(value);
    TIOBuffer out(256);
    QByteArray got;
    int rounds = 0;
    uint16_t code = 0;
    do {
        // Code 7 says that part of the reply is still waiting. The channel is drained before the
        // next call to make room, and the limit of ten rounds keeps a faulty reply from looping
        // forever.
        code = arg.AnswerProc(&out, 3);
        uint8_t b = 0;
        while (out.GetByte(b))
            got.append(char(b));
        ++rounds;
    } while (code == 7 && rounds < 10);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rounds, 3);
    EXPECT_EQ(got, '"' + value + '"');
    EXPECT_EQ(Calls.size(), 1u);
    // The next query starts afresh.
    arg.SetString("s");
    TIOBuffer out2(10);
    EXPECT_EQ(arg.AnswerProc(&out2, 3), 0);
    // One letter and two quotes; anything kept from the long reply would change the count.
    EXPECT_EQ(out2.Count(), 3);
}

TEST_F(Commands488Test, ArgumentNotParsedWhenTheStateForbidsSetting)
{
    TLIntArg arg(5, 2, 1, Rec, nullptr, 0, 255);
    arg.LIntVal = 4;
    // The refusal comes before parsing: valid text leaves the value at 4, and the callback is not
    // run.
    Feed(arg, "7", true, 12);
    EXPECT_EQ(arg.LIntVal, 4);
    EXPECT_EQ(Errors, std::vector<uint16_t>{10});
    EXPECT_TRUE(Calls.empty());
}

TEST_F(Commands488Test, PutStringKeepsWhatWasRefused)
{
    TCommand node(opAll, "N", 0, nullptr, nullptr, nullptr);
    node.SetInOutString("abcdef");
    TIOBuffer out(4);
    EXPECT_FALSE(node.PutString(&out));
    // The channel took "abcd"; the refused part stays in the node for the next call.
    EXPECT_EQ(node.InOutString, "ef");
    uint8_t b = 0;
    // Two reads free exactly the two places that "ef" needs.
    out.GetByte(b);
    out.GetByte(b);
    EXPECT_TRUE(node.PutString(&out));
    EXPECT_TRUE(node.InOutString.isEmpty());
    node.ErrorCode = 3;
    node.ErrorInfo = "x";
    node.Reset();
    EXPECT_EQ(node.ErrorCode, 0);
    EXPECT_TRUE(node.ErrorInfo.isEmpty());
}
