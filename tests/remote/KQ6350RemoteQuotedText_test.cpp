// ctest-labels: threads
// A controller's quoted texts over the analyzer's remote link (a TCP client
// on 127.0.0.1): a text is never read as commands, whatever the state and
// whatever the node it is given to. A command refused in the present state,
// a node without a setter and a node that takes a number each leave the
// registers as the same command with a plain text does; no identification
// comes back from inside a text, no REN or GTL inside one changes the remote
// state, and no wrong password is counted from one.
#include "remote/KQ6350Remote.h"

#include "document/MQXML.h"
#include "document/XMLKQ.h"
#include "engine/KQ63xxGlobals.h"
#include "remote/LANServer.h"
#include "remote/Parser488.h"
#include "remote/Registers488.h"
#include "tests/remote/RemoteEngineKit.h"
#include "tests/remote/TcpClient488.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

const QByteArray QuotedTextPassword = TKQ6350Remote::DefaultPassword;
// DDR, CMR, EXR, ESR and ISR, each cleared by its query.
const QByteArray QuotedTextRegisters = "DDR?;CMR?;EXR?;*ESR?;ISR?";

class KQ6350RemoteQuotedTextTest : public ::testing::Test, protected TRemoteEngineKit {
protected:
    void SetUp() override
    {
        StartEngine();
        R = StartRemoteOnLoopback();
        ASSERT_TRUE(R->Parser()->Active());
        ASSERT_TRUE(Client.Connect(uint16_t(R->LANServer()->Port())));
    }
    void TearDown() override
    {
        R.reset();
        Interpreter488().Reset();
        EndEngine();
    }
    QByteArray Ask(const QByteArray& M) { return AskOverTcp(Client, M); }
    void Tell(const QByteArray& M) { TellOverTcp(Client, *R->LANServer(), M); }
    // Into the state wanted, the registers read (and so cleared).
    void EnterState(bool Remote)
    {
        Tell(Remote ? "REN '" + QuotedTextPassword + "'" : QByteArray("GTL"));
        ASSERT_EQ(Ask(QuotedTextRegisters + ";*TST?").endsWith(";0"), true);
        ASSERT_EQ(R->RemoteControlled(), Remote);
    }
    // The message sent alone (no reply line expected), then the registers:
    // a reply that came from the message is read in their place.
    QByteArray RegistersAfter(const QByteArray& M)
    {
        Tell(M);
        return Ask(QuotedTextRegisters);
    }
    QString SetupField(const QString& Name) const
    {
        const TXMLNode n = Doc->KQ().Setup().FindChild(Name);
        return n ? n.Attribute(QStringLiteral("Value")) : QStringLiteral("absent");
    }

    std::unique_ptr<TKQ6350Remote> R;
    TTcpTestClient Client;
};

}  // namespace

// Each text holds commands that would answer, give or end remote control or
// count a wrong password, were they read as commands.
TEST_F(KQ6350RemoteQuotedTextTest, TextsOfArgumentsAreNeverReadAsCommands)
{
    const QByteArray pw = QuotedTextPassword;
    const struct {
        bool Remote;         // the state the command is sent in
        QByteArray Command;  // with a text holding commands
        QByteArray Plain;    // the same command with a plain text
        QByteArray Registers;
    } cases[] = {
        // Refused in local state (error 10).
        {false, "INSUL:TYPE 'a;*IDN?;b'", "INSUL:TYPE 'ab'", "0;0;4;16;0"},
        {false, "INSUL:TYPE \"Oil;REN '" + pw + "';x\"", "INSUL:TYPE \"Oil\"", "0;0;4;16;0"},
        {false, "INSUL:TYPE 'Oil;REN ''" + pw + "'';x'", "INSUL:TYPE 'Oil'", "0;0;4;16;0"},
        {false, "SAVE 'x;REN ''" + pw + "'''", "SAVE 'x'", "0;0;4;16;0"},
        {false, "SAVE 'x;REN ''wrong'';y.xml'", "SAVE 'x.xml'", "0;0;4;16;0"},
        // Nodes that take a number, refused in local state.
        {false, "INSUL:TEMP 'a;*IDN?;b'", "INSUL:TEMP 'ab'", "0;0;4;16;0"},
        {false, "*SRE 'a;*IDN?;b'", "*SRE 'ab'", "0;0;4;16;0"},
        {false, "AMB:TEMP \"a;REN '" + pw + "';b\"", "AMB:TEMP \"ab\"", "0;0;4;16;0"},
        // Nodes without a setter, in remote state: nothing at all.
        {true, "INSUL:CORR 'a;*IDN?;b'", "INSUL:CORR 'ab'", "0;0;0;0;0"},
        {true, "MDAT 'x;*IDN?'", "MDAT 'x'", "0;0;0;0;0"},
        {true, "RCAP:INT \"a;GTL;b\"", "RCAP:INT \"ab\"", "0;0;0;0;0"},
        // Nodes that take a number, in remote state: error 2.
        {true, "INSUL:TEMP 'a;*IDN?;b'", "INSUL:TEMP 'ab'", "0;2;0;32;0"},
        {true, "*SRE 'a;*IDN?;b'", "*SRE 'ab'", "0;2;0;32;0"},
        {true, "AMB:TEMP 'a;GTL;b'", "AMB:TEMP 'ab'", "0;2;0;32;0"},
        {true, "AMB:TEMP  \"a;GTL;b\"", "AMB:TEMP  \"ab\"", "0;2;0;32;0"},
        {true, "TEMP:UNIT 'a;GTL;b'", "TEMP:UNIT 'ab'", "0;2;0;32;0"},
        // A value passed over after the one argument of a command.
        {true, "*SRE 255,'a;GTL;*IDN?'", "*SRE 255,'a'", "0;0;0;0;0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Command.constData());
        EnterState(c.Remote);
        EXPECT_EQ(RegistersAfter(c.Plain), c.Registers);
        EnterState(c.Remote);
        // No identification line in place of the registers, no wrong password
        // (CMR 16), no remote enable (ISR 4).
        EXPECT_EQ(RegistersAfter(c.Command), c.Registers);
        EXPECT_EQ(R->RemoteControlled(), c.Remote);
        // The next setting is carried out in remote state and refused in local.
        EXPECT_EQ(Ask("INSUL:TEMP 61;DDR?;CMR?;EXR?;*ESR?;ISR?"), c.Remote ? "0;0;0;0;0" : "0;0;4;16;0");
        EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")),
                  c.Remote ? QStringLiteral("   61.0 \u00B0C") : QStringLiteral("absent"));
        Doc->New();
    }
    // No text gave remote control, and none counted as a wrong password: the
    // right one is taken at once.
    EnterState(false);
    Tell("REN '" + pw + "'");
    EXPECT_EQ(Ask("ISR?;CMR?"), "4;0");
}

// What was sound stays so: a text with ";" is set in remote state, a plain
// one refused in local state, a REN that is a command gives remote control.
TEST_F(KQ6350RemoteQuotedTextTest, TextsAreSetAndRefusedAsBefore)
{
    EnterState(true);
    EXPECT_EQ(Ask("INSUL:TYPE 'a;b';INSUL:TYPE?;DDR?;CMR?;EXR?"), "\"a;b\";0;0;0");
    EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), QStringLiteral("a;b"));
    EXPECT_EQ(Ask("INSUL:TYPE 'O''Neil';INSUL:TYPE?"), "\"O'Neil\"");
    EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), QStringLiteral("O'Neil"));
    EXPECT_EQ(Ask("INSUL:TYPE \"it's; \"\"x\"\"\";INSUL:TYPE?"), "\"it's; \"\"x\"\"\"");
    // A setting at the end of a GTL's line is carried out in the state the
    // line began in, also when the end of its value comes after it.
    EXPECT_EQ(RegistersAfter("GTL;INSUL:TEMP 25"), "0;0;0;0;0");
    EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), QStringLiteral("   25.0 \u00B0C"));
    EXPECT_FALSE(R->RemoteControlled());
    EnterState(false);
    EXPECT_EQ(RegistersAfter("INSUL:TYPE 'ab'"), "0;0;4;16;0");
    EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), QStringLiteral("it's; \"x\""));
    EXPECT_EQ(Ask("INSUL:TYPE 'ab';*IDN?;REN '" + QuotedTextPassword + "';ISR?"),
              "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1() + ";4");
}

// A text that crosses the end of a line, in one write: the lines answer as
// their joined text does, and nothing inside the text runs.
TEST_F(KQ6350RemoteQuotedTextTest, TextsAcrossLinesAnswerAsTheirJoinedText)
{
    const QByteArray pw = QuotedTextPassword;
    const QByteArrayList cases[] = {
        {"INSUL:TYPE 'a", "*IDN?", "b';*TST?"},
        {"INSUL:TEMP \"a", "REN '" + pw + "'", "b\"", "*TST?"},
        {"*SRE 'x", "GTL;*IDN?", "';*TST?"},
        {"MDAT 'x", "*IDN?'", "*TST?"},
    };
    for (const bool remote : {false, true}) {
        for (const QByteArrayList& c : cases) {
            const QByteArray joined = c.join(';');
            SCOPED_TRACE(joined.constData());
            EnterState(remote);
            const QByteArray alone = Ask(joined);
            const QByteArray aloneRegisters = Ask(QuotedTextRegisters);
            EXPECT_EQ(alone, "0");
            EnterState(remote);
            EXPECT_TRUE(Client.Send(c.join("\r\n") + "\r\n"));
            EXPECT_EQ(Client.Line(), alone);
            EXPECT_EQ(Ask(QuotedTextRegisters), aloneRegisters);
            EXPECT_EQ(R->RemoteControlled(), remote);
        }
    }
}

// One write each. A quote inside a word after a query, or in a word passed
// over after a value, opens no text: the queries after it are answered. One
// glued to a number (a thousands mark) or a word value, and a closed text with something glued to it
// (an apostrophe in an operator's text), are illegal syntax (error 8, CMR 4):
// nothing is set and the rest of the message is dropped. A quoted text at a header's place or
// after a parent header is one unit that no header is read from: an invalid
// command or illegal syntax, nothing inside it answered, no remote state
// given or ended.
TEST_F(KQ6350RemoteQuotedTextTest, QuotesInWordsAndTextsInPlaceOfHeaders)
{
    const QByteArray pw = QuotedTextPassword;
    const QByteArray id = "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1();
    const struct {
        bool Remote;      // the state it is sent in (and stays in)
        QByteArray Write; // lines end in CR LF
        QByteArray Reply; // empty: no reply line
        QByteArray Registers;
        QString InsulationTemp;
    } cases[] = {
        {true, "INSUL:TYPE 'Men's oil';INSUL:TYPE?", "", "0;4;0;32;0", "absent"},
        {true, "INSUL:TYPE 'Men's oil';INSUL:TYPE?\r\n*IDN?", "", "0;4;0;32;0", "absent"},
        {true, "INSUL:TEMP 1'000;INSUL:TEMP?", "", "0;4;0;32;0", "absent"},
        {true, "INSUL:TEMP 25 it's;*IDN?", id, "0;0;0;0;0", "   25.0 \u00B0C"},
        {true, "*IDN?';*IDN?", id + ";" + id, "0;0;0;0;0", "absent"},
        {true, "SIVAL YES'S;SIVAL?", "", "0;4;0;32;0", "absent"},
        {true, "SIVAL YES'S;GTL'", "", "0;4;0;32;0", "absent"},
        {true, "*ESE 1'28;*ESE?", "", "0;4;0;32;0", "absent"},
        // Texts in place of headers: error 6 (CMR 1) ...
        {false, "\"REN '" + pw + "'\"", "", "0;1;0;32;0", "absent"},
        {true, "'GTL'", "", "0;1;0;32;0", "absent"},
        {true, "'*IDN?'", "", "0;1;0;32;0", "absent"},
        {true, "INSUL:'TEMP 5;*IDN?'", "", "0;1;0;32;0", "absent"},
        {true, "*TST?;'GTL;*IDN?';*IDN?", "0;", "0;1;0;32;0", "absent"},
        // ... after a parent header: error 8 (CMR 4).
        {true, "INSUL 'Oil: TEMP 5;*IDN?'", "", "0;4;0;32;0", "absent"},
        {false, "INSUL \"x:TYPE?;REN '" + pw + "'\"", "", "0;4;0;32;0", "absent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Write.constData());
        EnterState(c.Remote);
        if (c.Reply.isEmpty())
            Tell(c.Write);
        else
            EXPECT_EQ(Ask(c.Write), c.Reply);
        // No reply line in place of the registers.
        EXPECT_EQ(Ask(QuotedTextRegisters), c.Registers);
        EXPECT_EQ(R->RemoteControlled(), c.Remote);
        EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), c.InsulationTemp);
        Tell("*ESE 255;SIVAL NO");
        Doc->New();
    }
    // No text counted as a wrong password: the right one is taken at once.
    EnterState(false);
    Tell("REN '" + pw + "'");
    EXPECT_EQ(Ask("ISR?;CMR?"), "4;0");
}

// A long write is read in pieces, and the server serves the lines of each
// read as one text: a quoted text that crosses the reads' ends is read to
// its closing quote all the same. Nothing inside it answers, gives or ends
// remote control or counts a wrong password; in remote state a string
// argument takes it whole.
TEST_F(KQ6350RemoteQuotedTextTest, TextsAcrossTheServersReadsAreReadToTheirEnd)
{
    const QByteArray pw = QuotedTextPassword;
    QByteArray inner = "*IDN?;REN ''" + pw + "'';REN ''x'';GTL;";
    QByteArray line;
    while (line.size() + inner.size() < 1800)
        line += inner;
    QByteArrayList lines{"INSUL:TYPE 'start"};
    for (int i = 0; i < 40; ++i)
        lines << line;
    lines << "end';*TST?";
    const QByteArray write = lines.join("\r\n") + "\r\n";
    ASSERT_GT(write.size(), 70000);
    QByteArray stored = lines.join(';');
    stored = stored.mid(stored.indexOf('\'') + 1);
    stored = stored.left(stored.lastIndexOf('\'')).replace("''", "'");
    for (const bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        EnterState(remote);
        EXPECT_TRUE(Client.Send(write));
        EXPECT_EQ(Client.Line(30000), "0");
        EXPECT_EQ(Ask(QuotedTextRegisters), remote ? "0;0;0;0;0" : "0;0;4;16;0");
        EXPECT_EQ(R->RemoteControlled(), remote);
        EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")),
                  remote ? QString::fromLatin1(stored) : QStringLiteral("absent"));
        Doc->New();
    }
}

// A text left open at the end of what a client sent (a string argument's, or
// one opened after a value and passed over) is dropped with error 5 (CMR 2)
// when another client's text comes, also after the first client has gone:
// the replies before it go to the client that asked (";" behind them, as
// more of the text followed), nothing inside it runs.
TEST_F(KQ6350RemoteQuotedTextTest, TextLeftOpenByOneClientIsDroppedWhenAnotherSpeaks)
{
    const QByteArray id = "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1();
    const struct {
        QByteArray Write;
        QString InsulationTemp;
    } cases[] = {
        {"*IDN?;INSUL:TYPE 'abc\r\nGTL;*IDN?", "absent"},
        {"*IDN?;INSUL:TEMP 25 'it;GTL\r\n*IDN?", "   25.0 \u00B0C"},
    };
    for (const auto& c : cases) {
        for (const bool gone : {false, true}) {
            SCOPED_TRACE(c.Write.constData());
            SCOPED_TRACE(gone ? "gone" : "connected");
            ASSERT_TRUE(Client.Connect(uint16_t(R->LANServer()->Port())));
            TTcpTestClient other;
            ASSERT_TRUE(other.Connect(uint16_t(R->LANServer()->Port())));
            EnterState(true);
            Tell(c.Write);
            if (gone)
                Client.Close();
            EXPECT_EQ(AskOverTcp(other, QuotedTextRegisters), "0;2;0;32;0");
            if (!gone) {
                EXPECT_EQ(Client.Line(), id + ";");
            }
            EXPECT_EQ(R->RemoteControlled(), true);
            EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), QStringLiteral("absent"));
            EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), c.InsulationTemp);
            Doc->New();
        }
    }
}
