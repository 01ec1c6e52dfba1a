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
        TKQ6350RemoteEnvironment renv;
        renv.ListenAddress = QStringLiteral("127.0.0.1");
        renv.Port = 0;
        R = std::make_unique<TKQ6350Remote>(nullptr, *G, renv);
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
    EXPECT_EQ(Ask("INSUL:TYPE \"it's; \"\"x\"\"\";INSUL:TYPE?"), "\"it's; \"\"x\"\"\"");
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
