// The command list over a test tree: header levels after ";", sub-headers,
// settings and queries, reply separators, the syntax errors that drop the
// rest of a message, messages split anywhere, the HELP and SET dumps.
#include "remote/CmdList.h"

#include "tests/remote/TestTree488.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using TCalls = std::vector<std::pair<int32_t, bool>>;

// The argument node of a header path ("RCAP", "EXT").
TCommandBase* FindNode(TCommandBase* first, std::initializer_list<const char*> path)
{
    TCommandBase* n = nullptr;
    TCommandBase* level = first;
    for (const char* name : path) {
        n = nullptr;
        for (TCommandBase* c = level; c; c = c->Next())
            if (c->CheckIdent(name))
                n = c;
        if (!n)
            return nullptr;
        level = n->SubCmd();
    }
    return n;
}

}  // namespace

TEST(CmdList488, SetsAndQueries)
{
    TInterpreterRig488 rig;
    EXPECT_EQ(rig.Send("*SRE?"), "255");
    EXPECT_EQ(rig.Send("*SRE 32"), "");
    EXPECT_EQ(rig.Send("*sre?"), "96");
    EXPECT_EQ(rig.Send("POINT 1.5,-7,'abc'"), "");
    EXPECT_EQ(rig.Send("PT?"), "1.5,-7,\"abc\"");
    EXPECT_EQ(rig.Send("POINT  2 , 3 ,  \"x\"\"y\""), "");
    EXPECT_EQ(rig.Send("POINT?"), "2,3,\"x\"\"y\"");
    EXPECT_EQ(rig.Send("BYTE 200;BTE?"), "200");
    EXPECT_EQ(rig.Send("MODE auto;MODE?"), "AUTO");
    EXPECT_EQ(rig.Tree.ModeVar, 7);
    EXPECT_EQ(rig.Send("*IDN?"), "Test Maker, TESTER, 0, 1.0");
    EXPECT_TRUE(rig.Errors.empty());
    EXPECT_TRUE(rig.List().AtRoot());
}

TEST(CmdList488, SubHeadersAndTheLevelOfThePreviousCommand)
{
    TInterpreterRig488 rig;
    // INT? is found at the level of EXT; *IDN at the top after that level failed.
    EXPECT_EQ(rig.Send("RCAP:EXT 1e-10;INT?"), "0");
    EXPECT_EQ(rig.Tree.Calls, (TCalls{{108, false}, {109, true}}));
    EXPECT_EQ(rig.Send("RefCAP:EXTern?"), " 1E-0010");
    EXPECT_EQ(rig.Send("RCAP:EXT 1e-10;*IDN?"), "Test Maker, TESTER, 0, 1.0");
    EXPECT_EQ(rig.Send("TEMP:UNIT CELS;UNIT?"), "CELSIUS");
    EXPECT_EQ(rig.Send("temperature:unit?;RCAP:SWCH EXT;SWITCH?"), "CELSIUS;EXTERN");
    EXPECT_EQ(rig.Send("DBG:RPER OFF;DeBuG:RePlyERror?"), "OFF");
    // A leading ":" does not return to the root: SWCH is found at the RCAP level.
    EXPECT_EQ(rig.Send("RCAP:EXT 2;:SWCH?"), "EXTERN");
    EXPECT_TRUE(rig.Errors.empty());
}

TEST(CmdList488, ReplySeparators)
{
    const struct {
        const char* message;
        const char* reply;
    } cases[] = {
        {"*SRE?;*SRE?", "255;255"},
        {"POINT?;BYTE?", "0,0,\"\";0"},
        // A reply that more of the message follows ends in ";", whatever follows.
        {"*SRE?;REC", "255;"},
        {"*SRE?;*SRE 7", "255;"},
        {"*SRE? ; *SRE 7 ; *SRE?", "255;71"},
        {"BYTE?;REC", "0;"},
        {"*SRE? xyz", "255;"},
        // Blanks and one ";" at the end are not more input.
        {"*SRE?;", "255"},
        {"*SRE?  ", "255"},
        {"*SRE? ;  ", "255"},
        // A setting followed by more puts nothing out.
        {"*SRE 7;REC", ""},
    };
    for (const auto& c : cases) {
        TInterpreterRig488 rig;
        EXPECT_EQ(rig.Send(c.message), c.reply) << c.message;
        EXPECT_TRUE(rig.Errors.empty()) << c.message;
        EXPECT_TRUE(rig.List().AtRoot()) << c.message;
    }
}

TEST(CmdList488, HeaderWithArgumentsAtTheEndExecutesNothing)
{
    TInterpreterRig488 rig;
    EXPECT_EQ(rig.Send("FREQ"), "");
    EXPECT_EQ(rig.Send("*SRE"), "");
    EXPECT_TRUE(rig.Errors.empty());
    EXPECT_TRUE(rig.Tree.Calls.empty());
    EXPECT_TRUE(rig.List().AtRoot());
}

TEST(CmdList488, SyntaxErrorsResetTheListAndDropTheRest)
{
    const struct {
        const char* message;
        uint16_t error;
        uint16_t cmr;
    } cases[] = {
        {"BOGUS;*SRE 1", 6, 1},
        {"*SRE 1;BOGUS;*SRE 2", 6, 1},
        {"RCAP:BOGUS 1;*SRE 2", 6, 1},
        {"TEMPER;*SRE 2", 6, 1},
        {"FREQ;URMS?", 8, 4},
        {"*SRE;*SRE 2", 8, 4},
        {"*SRE:X 2;*SRE 2", 8, 4},
        {"*SRE 1,,2;*SRE 2", 8, 4},
        {"*SRE 1;;*SRE 2", 8, 4},
        {"POINT 1;*SRE 2", 8, 4},
        {"POINT 1,,2,'a';*SRE 2", 8, 4},
    };
    for (const auto& c : cases) {
        TInterpreterRig488 rig;
        EXPECT_EQ(rig.Send(c.message), "") << c.message;
        EXPECT_EQ(rig.Errors, std::vector<uint16_t>{c.error}) << c.message;
        EXPECT_EQ(rig.Regs().CMR.GetRegister(), c.cmr) << c.message;
        // The second *SRE never runs: the mask is 255, or 65 from a first *SRE 1.
        const uint16_t mask = rig.Regs().STB.GetMask();
        EXPECT_TRUE(mask == 255 || mask == 65) << c.message << " mask " << mask;
        EXPECT_TRUE(rig.List().AtRoot()) << c.message;
        EXPECT_TRUE(Interpreter488().InBuf->IsEmpty());
        // The next message is read from the top again.
        EXPECT_EQ(rig.Send("*SRE?"), QByteArray::number(mask)) << c.message;
    }
}

TEST(CmdList488, CommandErrorRegistersAfterAnUnknownHeader)
{
    TInterpreterRig488 rig;
    rig.Send("NOSUCH");
    EXPECT_EQ(QueryRegister(rig.Regs().CMR), 1);
    EXPECT_EQ(QueryRegister(rig.Regs().ESR), 32);
    EXPECT_EQ(QueryRegister(rig.Regs().STB), 96);
}

TEST(CmdList488, WhatFollowsTheLastArgumentIsPassedOver)
{
    const struct {
        const char* message;
        const char* reply;
    } cases[] = {
        {"*SRE 1,2;*SRE?", "65"},        // a second value for a one-argument header
        {"*SRE 1, 2 , 3;*SRE?", "65"},
        {"*SRE 1,;*SRE?", "65"},
        {"*SRE 1 xyz;*SRE?", "65"},
        {"*SRE 1x;*SRE?", "65"},
        {"REC?;*SRE?", "255"},
        {"RCAP EXT", ""},                // blank instead of colon: nothing, no error
        {"*SRE 1,2", ""},
    };
    for (const auto& c : cases) {
        TInterpreterRig488 rig;
        EXPECT_EQ(rig.Send(c.message), c.reply) << c.message;
        EXPECT_TRUE(rig.Errors.empty()) << c.message;
        EXPECT_TRUE(rig.List().AtRoot()) << c.message;
    }
}

TEST(CmdList488, OptionsAgainstTheApplicationState)
{
    TInterpreterRig488 rig;
    EXPECT_EQ(rig.Send("*SRE 5", StateLocal), "");
    EXPECT_EQ(rig.Errors, std::vector<uint16_t>{10});
    EXPECT_EQ(rig.Regs().EXR.GetRegister(), 4);
    EXPECT_EQ(rig.Send("*SRE?", StateLocal), "255");
    rig.Errors.clear();
    EXPECT_EQ(rig.Send("REC", StateLocal), "");
    EXPECT_EQ(rig.Tree.RecCount, 1);
    // A query-only argument (execution options 0) ignores a setting silently.
    EXPECT_EQ(rig.Send("FREQ 'x'"), "");
    EXPECT_TRUE(rig.Errors.empty());
}

TEST(CmdList488, ArgumentErrorsDoNotExecute)
{
    TInterpreterRig488 rig;
    rig.Send("*SRE 300;*SRE?");
    EXPECT_EQ(rig.Errors, std::vector<uint16_t>{4});
    EXPECT_EQ(rig.Regs().STB.GetMask(), 255);
    EXPECT_EQ(rig.Tree.Calls, (TCalls{{3, true}}));
    rig.Errors.clear();
    EXPECT_EQ(rig.Send("NAME 'unterminated"), "");
    EXPECT_EQ(rig.Errors, std::vector<uint16_t>{5});
    rig.Errors.clear();
    EXPECT_EQ(rig.Send("MODE SOMETIMES;MODE?"), "OFF");
    EXPECT_EQ(rig.Errors, std::vector<uint16_t>{2});
}

TEST(CmdList488, EnumerationWithoutLabelEndsItsReply)
{
    TInterpreterRig488 rig;
    rig.Tree.ModeVar = 5;
    EXPECT_EQ(rig.Send("MODE?;*SRE?"), ";255");
    EXPECT_EQ(rig.Errors, std::vector<uint16_t>{2});
    EXPECT_TRUE(rig.List().AtRoot());
}

TEST(CmdList488, ReplyLongerThanTheOutputChannelComesWhole)
{
    TInterpreterRig488 rig;
    const QByteArray value(700, 'n');
    EXPECT_EQ(rig.Send("NAME '" + value + "'"), "");
    EXPECT_EQ(rig.Send("NAME?;BYTE?"), "\"" + value + "\";0");
    EXPECT_TRUE(rig.List().AtRoot());
}

TEST(CmdList488, MessageLongerThanTheInputChannel)
{
    TInterpreterRig488 rig;
    QByteArray msg;
    for (int i = 0; i < 200; ++i)
        msg += "BYTE " + QByteArray::number(i) + ";";
    msg += "NAME '" + QByteArray(1500, 'q') + "';BYTE?";
    ASSERT_GT(msg.size(), 2 * InputChannelSize);
    EXPECT_EQ(rig.Send(msg), "199");
    EXPECT_EQ(rig.Send("NAME?").size(), 1502);
    EXPECT_TRUE(rig.Errors.empty());
}

TEST(CmdList488, SplitAnywhereGivesTheResultOfOnePiece)
{
    const char* messages[] = {
        "RCAP:EXT 1e-10;INT?",
        "*SRE?;*SRE 7;*SRE?",
        "POINT 1.5 , -7,'a;b''c';POINT?",
        "TEMP:UNIT CELS;UNIT?;*IDN?",
        "*SRE 1, 2 , 3;BYTE?",
        "MODE ON ;MODE?",
        "BOGUS;*SRE 1",
        "*SRE 1,,2;*SRE 2",
        "FREQ;URMS?",
        "RCAP EXT",
        "  *SRE?",
        "NAME \"x\"\"y\";NAME?",
        "NAME 'open",
        "*SRE -5;*SRE?",
        "REC;REC?;;BYTE?",
        "DBG:RPER OFF;RPER?",
        "*SRE?;REC",
        "BYTE? x;*SRE 1",
        "*SRE?; ",
        "*IDN?junk;;*IDN?",
        "URMS?OS;;;",
        "*SRE?x , y;;*SRE?",
        "*SRE 'a;*IDN?';*SRE?",
        "POINT 'a;*IDN?',5,\"x;*SRE?\";*SRE?",
        "*SRE 7,'a;*SRE 9'' ;',8;*SRE?",
        "*SRE 7'x;*SRE?",
        "*SRE? 'a;*IDN?",
        "'*SRE 9';*SRE?",
        "RCAP 'x:INT?';*SRE?",
        "*SRE?;x 'a:*IDN?'",
    };
    for (const char* m : messages) {
        const QByteArray msg = m;
        QByteArray want;
        std::vector<uint16_t> wantErrors;
        TCalls wantCalls;
        uint16_t wantCmr = 0, wantMask = 0;
        {
            TInterpreterRig488 whole;
            want = whole.Send(msg);
            wantErrors = whole.Errors;
            wantCalls = whole.Tree.Calls;
            wantCmr = whole.Regs().CMR.GetRegister();
            wantMask = whole.Regs().STB.GetMask();
        }
        for (int cut = 0; cut <= msg.size(); ++cut) {
            for (int cut2 = cut; cut2 <= msg.size(); cut2 += 3) {
                TInterpreterRig488 rig;
                const QByteArray got = rig.SendPieces({msg.left(cut), msg.mid(cut, cut2 - cut), msg.mid(cut2)});
                ASSERT_EQ(got, want) << m << " cut " << cut << "," << cut2;
                ASSERT_EQ(rig.Errors, wantErrors) << m << " cut " << cut << "," << cut2;
                ASSERT_EQ(rig.Tree.Calls, wantCalls) << m << " cut " << cut << "," << cut2;
                ASSERT_EQ(rig.Regs().CMR.GetRegister(), wantCmr) << m;
                ASSERT_EQ(rig.Regs().STB.GetMask(), wantMask) << m;
                ASSERT_TRUE(rig.List().AtRoot()) << m << " cut " << cut;
            }
        }
    }
}

// A quoted text begun in a state that lets its command run (a line taken in
// remote state) and ended in one that does not (the next line, taken in local
// state) is read to its end, so none of it is taken for commands, and refused
// there. It leaves nothing on its node: its next use runs, or is refused with
// an error, in either state.
TEST(CmdList488, ArgumentBegunInOneStateAndEndedInAnotherLeavesNothingBehind)
{
    const struct {
        uint16_t NextState;
        std::vector<uint16_t> Errors;
        QByteArray Name;
    } cases[] = {
        {StateRemote, {}, "\"new\""},
        {StateLocal, {10}, "\"old\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.NextState);
        TInterpreterRig488 rig;
        rig.Send("NAME 'old'");
        QByteArray reply;
        TIOBuffer& in = *Interpreter488().InBuf;
        TIOBuffer& out = *Interpreter488().OutBuf;
        ParseText(rig.List(), in, out, "NAME 'ab;", false, StateRemote, reply);
        ParseText(rig.List(), in, out, "*SRE 9;cd';*SRE?", true, StateLocal, reply);
        EXPECT_EQ(reply, "255");
        EXPECT_EQ(rig.Errors, std::vector<uint16_t>{10});
        EXPECT_EQ(rig.Regs().EXR.GetRegister(), 4);
        EXPECT_TRUE(rig.List().AtRoot());
        rig.Errors.clear();
        EXPECT_EQ(rig.Send("NAME 'new'", c.NextState), "");
        EXPECT_EQ(rig.Errors, c.Errors);
        EXPECT_EQ(rig.Send("NAME?"), c.Name);
    }
}

// A quoted text is read to its closing quote whatever node it is given to and
// whatever the state: refused, given to a node that takes no text (error 2),
// to one without a setter, or passed over after the last argument. Nothing
// inside it is taken for a command, also when its lines come in different
// states.
TEST(CmdList488, QuotedTextsAreNeverTakenForCommands)
{
    const struct {
        std::vector<std::pair<QByteArray, uint16_t>> Pieces;  // (text, state), the last with the end
        QByteArray Reply;
        std::vector<uint16_t> Errors;
        TCalls Calls;
    } cases[] = {
        {{{"NAME 'a;*IDN?;b';*SRE?", StateLocal}}, "255", {10}, {{3, true}}},
        {{{"*SRE 'a;*IDN?;b';*SRE?", StateLocal}}, "255", {10}, {{3, true}}},
        {{{"*SRE 'a;*IDN?;b';*SRE?", StateRemote}}, "255", {2}, {{3, true}}},
        {{{"*SRE  \"a;*IDN?\";*SRE?", StateRemote}}, "255", {2}, {{3, true}}},
        {{{"MODE 'a;*IDN?';MODE?", StateRemote}}, "OFF", {2}, {{130, true}}},
        {{{"RCAP:EXT 'a;*SRE 9';*SRE?", StateRemote}}, "255", {2}, {{3, true}}},
        {{{"FREQ 'a;*IDN?;b'", StateRemote}}, "", {}, {}},
        {{{"RCAP:INT \"a;*SRE 9\";*SRE?", StateRemote}}, "255", {}, {{3, true}}},
        {{{"*SRE 7,'a;*SRE 9';*SRE?", StateRemote}}, "71", {}, {{3, false}, {3, true}}},
        {{{"*SRE? 'a;*IDN?'", StateRemote}}, "255;", {}, {{3, true}}},
        // Refused arguments one by one, each text passed over.
        {{{"POINT 'a;*SRE 9',5,'b;*IDN?';*SRE?", StateLocal}}, "255", {10, 10, 10}, {{3, true}}},
        {{{"POINT 'a;*SRE 9',5,'b;*IDN?';*SRE?", StateRemote}}, "255", {2}, {{125, false}, {126, false}, {3, true}}},
        // Lines in different states: no text of them runs.
        {{{"NAME 'x;", StateLocal}, {"*SRE 9;", StateRemote}, {"';*SRE?", StateRemote}}, "255", {10}, {{3, true}}},
        // (A closed text with a word glued to it is illegal syntax.)
        {{{"*SRE 'x;", StateRemote}, {"NAME 'y';", StateLocal}, {"';*SRE?", StateLocal}}, "", {2, 8}, {}},
        // A quote glued to a number is illegal syntax: nothing of it is set.
        {{{"*SRE 7'x;*SRE?", StateRemote}}, "", {8}, {}},
        // One glued to a query is left over with its word.
        {{{"*SRE? it's;*SRE?", StateRemote}}, "255;255", {}, {{3, true}, {3, true}}},
        // A text that the message's end finds open is error 5.
        {{{"*SRE? 'a;*IDN?", StateRemote}}, "255;", {5}, {{3, true}}},
        {{{"*SRE 7 'a;", StateRemote}, {"*SRE?", StateRemote}}, "", {5}, {{3, false}}},
        // A text at a header's place, after a parent header.
        {{{"'*SRE 9';*SRE?", StateRemote}}, "", {6}, {}},
        {{{"*SRE?;\"*IDN?\";*SRE?", StateRemote}}, "255;", {6}, {{3, true}}},
        {{{"RCAP 'x:INT?';*SRE?", StateRemote}}, "", {8}, {}},
        {{{"RCAP:'INT?';*SRE?", StateRemote}}, "", {6}, {}},
        // Its end decides: in remote state the text is set.
        {{{"NAME 'x;", StateRemote}, {"*SRE 9;", StateLocal}, {"';NAME?;*SRE?", StateRemote}},
         "\"x;*SRE 9;\";255", {}, {{122, false}, {122, true}, {3, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Pieces.front().first.constData());
        TInterpreterRig488 rig;
        rig.Send("NAME 'old'");
        rig.Tree.Calls.clear();
        QByteArray reply;
        for (size_t i = 0; i < c.Pieces.size(); ++i)
            ParseText(rig.List(), *Interpreter488().InBuf, *Interpreter488().OutBuf, c.Pieces[i].first,
                      i + 1 == c.Pieces.size(), c.Pieces[i].second, reply);
        EXPECT_EQ(reply, c.Reply);
        EXPECT_EQ(rig.Errors, c.Errors);
        EXPECT_EQ(rig.Tree.Calls, c.Calls);
        EXPECT_TRUE(rig.List().AtRoot());
    }
}

// A NUL byte where an argument begins is read alike whether the end of the
// message comes with it or in a piece of its own.
TEST(CmdList488, ArgumentBeginningWithANulByteBeforeTheEndOfMessage)
{
    const QByteArray messages[] = {
        QByteArrayLiteral("RCAP:EXT \0\0\0;:EXT 1e-10EXT;POINT 1P.5,_-7,X';"),
        QByteArrayLiteral("*SRE \0\0;*SRE?"),
        QByteArrayLiteral("POINT 1,\0\0"),
    };
    for (const QByteArray& msg : messages) {
        SCOPED_TRACE(msg.size());
        TInterpreterRig488 whole;
        const QByteArray want = whole.Send(msg);
        const std::vector<uint16_t> wantErrors = whole.Errors;
        const TCalls wantCalls = whole.Tree.Calls;
        for (const std::vector<QByteArray>& pieces : {std::vector<QByteArray>{msg, ""}, {msg, "", "", ""}}) {
            TInterpreterRig488 rig;
            EXPECT_EQ(rig.SendPieces(pieces), want);
            EXPECT_EQ(rig.Errors, wantErrors);
            EXPECT_EQ(rig.Tree.Calls, wantCalls);
        }
    }
}

TEST(CmdList488, WithoutTreeOrOutputChannelParserError)
{
    {
        TInterpreterRig488 rig;
        Interpreter488().CmdList = std::make_unique<TCmdList>(nullptr);
        EXPECT_EQ(rig.Send("*SRE?"), "");
        EXPECT_EQ(rig.Errors, std::vector<uint16_t>{9});
        EXPECT_EQ(rig.Regs().CMR.GetRegister(), 8);
    }
    TInterpreterRig488 rig;
    TIOBuffer& in = *Interpreter488().InBuf;
    for (const char c : QByteArray("*SRE?;*SRE 1"))
        in.PutByte(uint8_t(c));
    for (int i = 0; i < 10 && !in.IsEmpty(); ++i)
        rig.List().Parse(&in, nullptr, true, StateRemote);
    EXPECT_EQ(rig.Errors, std::vector<uint16_t>{9});
    EXPECT_TRUE(in.IsEmpty());
    EXPECT_EQ(rig.Regs().STB.GetMask(), 255);
}

TEST(CmdList488, ParseBufTokens)
{
    TCmdList list(nullptr);
    const TByteSet ident = TByteSet("*ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    TIOBuffer in(16);
    for (const char c : QByteArray("  *IDN?"))
        in.PutByte(uint8_t(c));
    QByteArray s;
    // Blanks in front are passed over one per call; the token ends at "?".
    int calls = 0;
    while (!list.ParseBuf(s, &in, true, ident) && ++calls < 10) {
    }
    EXPECT_EQ(s, "*IDN");
    EXPECT_EQ(in.LastByte, '?');
    // Without the end of the message a token cut by the end of the input waits.
    TIOBuffer part(16);
    for (const char c : QByteArray("AB"))
        part.PutByte(uint8_t(c));
    QByteArray t;
    EXPECT_FALSE(list.ParseBuf(t, &part, false, ident));
    EXPECT_EQ(t, "AB");
    part.PutByte('C');
    part.PutByte(';');
    EXPECT_TRUE(list.ParseBuf(t, &part, false, ident));
    EXPECT_EQ(t, "ABC");
}

TEST(CmdList488, HelpListsTheTopLevelHeaders)
{
    TInterpreterRig488 rig;
    QByteArray help;
    rig.List().GetCommandHeaders(help);
    EXPECT_EQ(help, "*STB;*SRE;*IDN;RefCAP;TEMPerature;FREQ;URMS;PoinT;ByTE;NAME;MODE;REC;DeBuG;");
}

TEST(CmdList488, SettingsDumpSetsNothingAndReadsBack)
{
    QByteArray dump;
    uint16_t count = 0;
    {
        TInterpreterRig488 rig;
        rig.Send("*SRE 7;RCAP:EXT 2.5e-10;SWCH EXT;TEMP:UNIT CELS;POINT -1.25,12,'a\"b';BYTE 9;NAME 'n';MODE AUTO");
        rig.Send("NOSUCH");  // raises CMR, ESR and STB bits
        const uint16_t stb = rig.Regs().STB.GetRegister();
        const uint16_t esr = rig.Regs().ESR.GetRegister();
        const uint16_t cmr = rig.Regs().CMR.GetRegister();
        ASSERT_NE(stb, 0);
        rig.Tree.Calls.clear();
        rig.Errors.clear();

        TIOBuffer temp(100);
        rig.List().GetSettings(dump, count, 7, &temp);
        EXPECT_EQ(dump, "*SRE 71;RefCAP:EXTern  2.5E-0010;SWitCH EXTERN;TEMPerature:UNIT CELSIUS;"
                        "PoinT -1.25,12,\"a\"\"b\";ByTE 9;NAME \"n\";MODE AUTO;DeBuG:RePlyERror ON");
        EXPECT_EQ(count, dump.size());
        // No register changed and no node was set.
        EXPECT_EQ(rig.Regs().STB.GetRegister(), stb);
        EXPECT_EQ(rig.Regs().ESR.GetRegister(), esr);
        EXPECT_EQ(rig.Regs().CMR.GetRegister(), cmr);
        EXPECT_TRUE(rig.Errors.empty());
        for (const auto& call : rig.Tree.Calls)
            EXPECT_TRUE(call.second) << call.first;
        EXPECT_TRUE(rig.List().AtRoot());

        // A value longer than the scratch channel comes whole; without a
        // scratch channel the dump is empty.
        rig.Send("NAME '" + QByteArray(300, 'w') + "'");
        QByteArray longDump;
        rig.List().GetSettings(longDump, count, 7, &temp);
        EXPECT_TRUE(longDump.contains("NAME \"" + QByteArray(300, 'w') + "\";"));
        rig.List().GetSettings(longDump, count, 7, nullptr);
        EXPECT_TRUE(longDump.isEmpty());
        EXPECT_EQ(count, 0);
    }
    // Sent to a fresh interpreter, the dump sets the same values.
    TInterpreterRig488 fresh;
    EXPECT_EQ(fresh.Send(dump), "");
    EXPECT_TRUE(fresh.Errors.empty());
    TIOBuffer temp2(100);
    QByteArray again;
    fresh.List().GetSettings(again, count, 7, &temp2);
    EXPECT_EQ(again, dump);
}

TEST(CmdList488, SettingsDumpLeavesOutHeadersWithoutAValue)
{
    TInterpreterRig488 rig;
    rig.Tree.ModeVar = 5;  // no label: MODE gives no value and is left out
    TIOBuffer temp(100);
    QByteArray dump;
    uint16_t count = 0;
    rig.List().GetSettings(dump, count, 7, &temp);
    EXPECT_FALSE(dump.contains("MODE"));
    EXPECT_FALSE(dump.contains("*STB"));
    EXPECT_FALSE(dump.contains("*IDN"));
    EXPECT_FALSE(dump.contains("INTern"));
    EXPECT_FALSE(dump.contains("FREQ"));
    EXPECT_FALSE(dump.contains("REC"));
    EXPECT_FALSE(dump.contains(";;"));
    // A state the options do not cover leaves everything out.
    rig.List().GetSettings(dump, count, 0x30, &temp);
    EXPECT_TRUE(dump.isEmpty());
    ASSERT_NE(FindNode(rig.List().First(), {"RCAP", "INT"}), nullptr);
}

TEST(CmdList488, SettingsDumpListsAnArgumentWhoseLastSettingWasRefused)
{
    // Found by the fuzz target: an error kept from a refused setting left the
    // argument out of the dump.
    TInterpreterRig488 rig;
    const struct {
        const char* refused;
        const char* listed;
    } cases[] = {
        {"*SRE 300", "*SRE 255"},
        {"RCAP:EXT x", "RefCAP:EXTern 0"},
        {"MODE SOMETIMES", "MODE OFF"},
        {"NAME 'open", "NAME \"\""},
    };
    for (const auto& c : cases) {
        rig.Send(c.refused);
        TIOBuffer temp(100);
        QByteArray dump;
        uint16_t count = 0;
        rig.List().GetSettings(dump, count, 7, &temp);
        EXPECT_TRUE(dump.contains(c.listed)) << c.refused << " -> " << dump.constData();
    }
    EXPECT_EQ(rig.Errors.size(), 4u);
}

// A quoted text has a bound, also when it comes in many pieces: one of
// MaxTextLength bytes as sent (its quotes counted) is stored whole; one byte
// more is dropped with error 5 as soon as it passes the bound, the rest of it
// is read to its closing quote without being kept (never as commands), and
// what follows the text runs.
TEST(CmdList488, AQuotedTextLongerThanTheBoundIsDroppedAndNeverKept)
{
    constexpr qsizetype Bound = TStringArg::MaxTextLength;
    const struct {
        qsizetype Sent;  // the text as sent, its two quotes included
        std::vector<uint16_t> Errors;
        bool Stored;
    } cases[] = {{Bound, {}, true}, {Bound + 1, {5}, false}, {3 * Bound, {5}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sent);
        TInterpreterRig488 rig;
        rig.Send("NAME 'old'");
        TCommandBase* arg = FindNode(rig.List().First(), {"NAME"})->SubCmd();
        ASSERT_NE(arg, nullptr);
        QByteArray reply;
        TIOBuffer& in = *Interpreter488().InBuf;
        TIOBuffer& out = *Interpreter488().OutBuf;
        // Inside it: commands and a doubled quote (11 bytes), then x's.
        const QByteArray content = ";*SRE 9;'';" + QByteArray(c.Sent - 2 - 11, 'x');
        ParseText(rig.List(), in, out, "NAME '", false, StateRemote, reply);
        qsizetype most = 0;
        for (qsizetype at = 0; at < content.size(); at += 1000) {
            ParseText(rig.List(), in, out, content.mid(at, 1000), false, StateRemote, reply);
            most = std::max(most, arg->InOutString.size());
        }
        EXPECT_LE(most, Bound);
        ParseText(rig.List(), in, out, "';*SRE?", true, StateRemote, reply);
        EXPECT_EQ(reply, "255");
        EXPECT_EQ(rig.Errors, c.Errors);
        EXPECT_TRUE(rig.List().AtRoot());
        const QByteArray name = rig.Send("NAME?");
        if (c.Stored) {
            // In double quotes, the doubled quote one.
            EXPECT_EQ(name, '"' + QByteArray(content).replace("''", "'") + '"');
        } else {
            EXPECT_EQ(name, "\"old\"");
        }
    }
}
