// ctest-labels: threads
// Quoted texts of a controller that cannot be read to their end at once, over
// the analyzer's remote link with several TCP clients on 127.0.0.1: a text
// dropped because another client spoke or a line was too long is passed over
// up to its closing quote (or the client's quiet), so nothing inside it ever
// answers, sets, gives or ends remote control or counts a password, while
// the other clients are answered at once; a quote at the end of a read
// without a line end waits for the next read; a closed text or a number with
// something glued to it is illegal syntax. Each case is judged by a fresh
// client reading the registers, and by the settings.
#include "remote/KQ6350Remote.h"

#include "core/KQMessages.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "document/XMLKQ.h"
#include "engine/KQ63xxGlobals.h"
#include "platform/Messages.h"
#include "remote/LANServer.h"
#include "remote/Parser488.h"
#include "remote/Registers488.h"
#include "tests/remote/RemoteEngineKit.h"
#include "tests/remote/TcpClient488.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// How long a wait for the program may take before it counts as a hang: far
// beyond a busy machine's times; it times nothing.
constexpr int Backstop = 180000;
const QByteArray DroppedTextRegisters = "DDR?;CMR?;EXR?;*ESR?;ISR?";
// What a dropped text leaves: error 5 (CMR 2, ESR 32), nothing else.
const QByteArray DroppedTextError = "0;2;0;32;0";

class KQ6350RemoteDroppedTextTest : public ::testing::Test, protected TRemoteEngineKit {
protected:
    void SetUp() override
    {
        StartEngine();
        R = StartRemoteOnLoopback();
        ASSERT_TRUE(R->Parser()->Active());
        Window = AllocateHWnd(&WindowOwner, [this](TMessage& m) {
            if (m.Msg == wm_KQDocRecord || m.Msg == wm_KQDocSave)
                ++DocumentActions;
        });
        G->WinMsgList.load()->RegisterHWND(Window);
        ASSERT_TRUE(Connect(A));
        ASSERT_TRUE(Connect(B));
    }
    void TearDown() override
    {
        R.reset();
        DeallocateHWnd(Window);
        Interpreter488().Reset();
        EndEngine();
    }
    TLANServer& Server() { return *R->LANServer(); }
    bool Connect(TTcpTestClient& c)
    {
        const int before = Server().ConnectionCount();
        return c.Connect(uint16_t(Server().Port())) &&
               WaitUntil([&] { return Server().ConnectionCount() > before; }, Backstop);
    }
    // Bytes of a client, read by the server before anything else is sent.
    void Write(TTcpTestClient& c, const QByteArray& bytes)
    {
        const uint64_t before = Server().BytesReceived();
        ASSERT_TRUE(c.Send(bytes));
        ASSERT_TRUE(WaitUntil([&] { return Server().BytesReceived() >= before + uint64_t(bytes.size()); }, Backstop));
    }
    // A pause of the clients of Ms on the program's clock, seen by the
    // server before anything more is sent: its reading thread has looked at
    // every connection's quiet since (it looks every 20 ms while a line is
    // being dropped or waits for its end).
    void Pause(uint32_t Ms)
    {
        Clock.Advance(Ms);
        const uint32_t now = Clock.TickCount();
        ASSERT_TRUE(WaitUntil([&] { return int32_t(Server().QuietLookedAt() - now) >= 0; }, Backstop));
    }
    // A message of a client and its reply line.
    static QByteArray Ask(TTcpTestClient& c, const QByteArray& M)
    {
        EXPECT_TRUE(c.Send(M + "\r\n"));
        return c.Line(Backstop);
    }
    void EnterState(bool Remote)
    {
        Write(A, Remote ? "REN '" + TKQ6350Remote::DefaultPassword + "'\r\n" : QByteArray("GTL\r\n"));
        ASSERT_TRUE(Ask(A, DroppedTextRegisters + ";*TST?").endsWith(";0"));
        ASSERT_EQ(R->RemoteControlled(), Remote);
    }
    // The registers, read by a client that has said nothing before.
    QByteArray FreshRegisters()
    {
        QByteArray registers;
        {
            TTcpTestClient fresh;
            EXPECT_TRUE(Connect(fresh));
            registers = Ask(fresh, DroppedTextRegisters);
        }
        // Gone from the server before the next one connects (Connect counts).
        EXPECT_TRUE(WaitUntil([&] { return Server().ConnectionCount() == 2; }, Backstop));
        return registers;
    }
    QString SetupField(const QString& Name) const
    {
        const TXMLNode n = Doc->KQ().Setup().FindChild(Name);
        return n ? n.Attribute(QStringLiteral("Value")) : QStringLiteral("absent");
    }
    QByteArray Id() const { return "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1(); }
    // A text of A that another client's query drops: the query is answered.
    void DroppedByB()
    {
        EXPECT_EQ(Ask(B, "*TST?"), "0");
    }

    std::unique_ptr<TKQ6350Remote> R;
    QObject WindowOwner;
    HWND Window = 0;
    int DocumentActions = 0;
    TTcpTestClient A, B;
};

}  // namespace

// Items 1 and 2: A's text is dropped when B speaks; the rest of it, sent
// later, is passed over up to its closing quote: no reply, setting, remote
// enable, go-to-local or wrong password from inside it. What follows the
// closing quote is read as commands.
TEST_F(KQ6350RemoteDroppedTextTest, TextDroppedByAnotherClientIsPassedOverToItsClosingQuote)
{
    const QByteArray pw = TKQ6350Remote::DefaultPassword;
    const struct {
        bool Remote;
        QByteArray Open;   // A's first write
        QByteArray Rest;   // A's write after B spoke
        QByteArray Reply;  // A's one reply line
        QByteArray Registers;
        QString InsulationTemp;
    } cases[] = {
        {true, "INSUL:TYPE \"abc\r\n", "*IDN?;REN 'wrong';INSUL:TEMP 33;GTL\r\nend\";*IDN?\r\n", Id(),
         DroppedTextError, "absent"},
        // In local state the setting is refused (error 10) as well.
        {false, "INSUL:TYPE \"abc\r\n", "*TST?;REN '" + pw + "';INSUL:TEMP 33\r\nend\";*IDN?\r\n", Id(),
         "0;2;4;48;0", "absent"},
        {true, "INSUL:TYPE 'abc\r\n", "*TST?;GTL;x''y\r\n';*IDN?\r\n", Id(), DroppedTextError, "absent"},
        // A text passed over after a value: the value was set before it.
        {true, "INSUL:TEMP 25 'it;GTL\r\n", "*TST?;REN ''wrong'';INSUL:TEMP 33\r\n';*IDN?\r\n", Id(),
         DroppedTextError, "   25.0 \u00B0C"},
        // The rest in one line of A with the closing quote.
        {true, "*SRE 5,\"x;GTL\r\n", "*TST?;INSUL:TEMP 33\";*IDN?\r\n", Id(), DroppedTextError, "absent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Open.constData());
        EnterState(c.Remote);
        Write(A, c.Open);
        DroppedByB();
        Write(A, c.Rest);
        EXPECT_EQ(A.Line(Backstop), c.Reply);
        EXPECT_EQ(FreshRegisters(), c.Registers);
        EXPECT_EQ(A.Pending(), "");
        EXPECT_EQ(R->RemoteControlled(), c.Remote);
        EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), c.InsulationTemp);
        EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), QStringLiteral("absent"));
        Doc->New();
    }
    // No text counted a wrong password: the right one is taken at once.
    EnterState(false);
    Write(A, "REN '" + pw + "'\r\n");
    EXPECT_EQ(Ask(A, "ISR?;CMR?"), "4;0");
}

// Item 3: a long text across 40 lines in four writes while B polls: B is
// answered at every poll, nothing inside A's text runs, and what follows its
// closing quote is answered.
TEST_F(KQ6350RemoteDroppedTextTest, LongTextInSeveralWritesWhileAnotherClientPolls)
{
    QByteArray line;
    while (line.size() < 1600)
        line += "*IDN?;REN ''wrong'';INSUL:TEMP 33;GTL;";
    QByteArrayList lines{"INSUL:TYPE 'start"};
    for (int i = 0; i < 40; ++i)
        lines << line;
    lines << "end';*TST?";
    ASSERT_GT(lines.join("\r\n").size(), 64000);
    EnterState(true);
    for (int w = 0; w < 4; ++w) {
        QByteArray write;
        for (qsizetype i = w * lines.size() / 4; i < (w + 1) * lines.size() / 4; ++i)
            write += lines[i] + "\r\n";
        Write(A, write);
        EXPECT_FALSE(Ask(B, "*STB?").startsWith('<')) << w;
    }
    EXPECT_EQ(A.Line(Backstop), "0");
    EXPECT_EQ(FreshRegisters(), DroppedTextError);
    EXPECT_EQ(A.Pending(), "");
    EXPECT_TRUE(R->RemoteControlled());
    EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), QStringLiteral("absent"));
    EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), QStringLiteral("absent"));
}

// Item 4: a line too long inside an open text drops it. When the line held
// a quote, it may have held the closing one (or begun another text):
// everything the client sends is passed over until it has been quiet for the
// server's wait, then its next read is read anew. Without a quote the text
// goes on after it and is passed over to its closing quote. A line too long
// with a quote outside a text may have begun one: the same.
TEST_F(KQ6350RemoteDroppedTextTest, LineTooLongInsideATextPassesOverTheRestOfIt)
{
    const QByteArray withQuote = QByteArray(1000, 'y') + "\";GTL;\"" + QByteArray(1100, 'y');
    const QByteArray withoutQuote(2100, 'y');
    const struct {
        bool ByB;           // B speaks between the text's first line and the rest
        QByteArray Before;  // A's text before the line too long
        QByteArray Long;
        QByteArray Reply;   // A's reply to the rest; empty: none
    } cases[] = {
        {false, "INSUL:TYPE \"x\r\n", withQuote, ""},
        {true, "INSUL:TYPE \"x\r\n", withQuote, ""},
        {false, "*TST?\r\n", withQuote, ""},
        {false, "INSUL:TYPE \"x\r\n", withoutQuote, Id()},
        {true, "INSUL:TYPE \"x\r\n", withoutQuote, Id()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Before.constData());
        SCOPED_TRACE(c.Long.left(1002).constData());
        SCOPED_TRACE(c.ByB ? "B spoke first" : "alone");
        EnterState(true);
        const QByteArray rest = "*IDN?;REN 'wrong';INSUL:TEMP 33\r\n\";*IDN?\r\n";
        if (c.ByB) {
            Write(A, c.Before);
            DroppedByB();
            Write(A, c.Long + "\r\n" + rest);
        } else {
            Write(A, c.Before + c.Long + "\r\n" + rest);
        }
        if (c.Before == "*TST?\r\n") {
            EXPECT_EQ(A.Line(Backstop), "0");
        }
        if (!c.Reply.isEmpty()) {
            EXPECT_EQ(A.Line(Backstop), c.Reply);
        }
        EXPECT_EQ(FreshRegisters(), c.Before.contains('"') ? DroppedTextError : QByteArray("0;0;0;0;0"));
        EXPECT_EQ(A.Pending(), "");
        EXPECT_TRUE(R->RemoteControlled());
        EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), QStringLiteral("absent"));
        if (c.Reply.isEmpty()) {
            // Passed over while not quiet ...
            Write(A, "*IDN?;GTL\r\n");
            EXPECT_EQ(FreshRegisters(), "0;0;0;0;0");
            EXPECT_EQ(A.Pending(), "");
            EXPECT_TRUE(R->RemoteControlled());
            // ... and read anew after the server's wait of quiet.
            Clock.Advance(Server().MaxWaitTime());
        }
        EXPECT_EQ(Ask(A, "*TST?"), "0");
    }
    // A line too long without a quote outside a text is dropped alone, as before.
    Write(A, withoutQuote + "\r\n");
    EXPECT_EQ(Ask(A, "*TST?"), "0");
}

// Item 5: a quote at the end of a read that ended no line may be the first of
// a doubled one: the next read tells.
TEST_F(KQ6350RemoteDroppedTextTest, QuoteAtTheEndOfAReadWithoutLineEndWaitsForTheNext)
{
    const struct {
        QByteArray First, Second;  // the first without a line end
        QByteArray Reply;
        QString Stored;
    } cases[] = {
        {"INSUL:TYPE 'O'", "'Neil';INSUL:TYPE?", "\"O'Neil\"", "O'Neil"},
        {"INSUL:TYPE 'O", "''Neil';INSUL:TYPE?", "\"O'Neil\"", "O'Neil"},
        {"INSUL:TYPE \"O\"", "\"Neil\";INSUL:TYPE?", "\"O\"\"Neil\"", "O\"Neil"},
        {"INSUL:TYPE 'O'", ";INSUL:TYPE?", "\"O\"", "O"},
    };
    EnterState(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.First.constData());
        ASSERT_TRUE(Server().ReceivedEndsLine());
        Write(A, c.First);
        // Served after the server's quiet time, as one read without a line end.
        Clock.Advance(TLANServer::QuietTimeMs);
        ASSERT_TRUE(WaitUntil([&] { return !Server().ReceivedEndsLine(); }, Backstop));
        EXPECT_EQ(Ask(A, c.Second), c.Reply);
        EXPECT_EQ(FreshRegisters(), "0;0;0;0;0");
        EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), c.Stored);
    }
}

// Item 6: a closed text with something glued to it, or a quote glued to a
// number, is illegal syntax (error 8): the setting is not carried out and
// nothing of the rest of the message runs. Letters glued to a number and a
// doubled quote stay as they were.
TEST_F(KQ6350RemoteDroppedTextTest, TextsAndNumbersWithSomethingGluedToThemAreIllegalSyntax)
{
    const struct {
        QByteArray Line;
        QByteArray Reply;  // empty: none
        QByteArray Registers;
        QString Type, Temp;
        // The message's dropped rest ends in a quoted text: it is passed over
        // up to its closing quote, which this line brings.
        QByteArray After = {};
    } cases[] = {
        {"INSUL:TYPE 'Men's oil';INSUL:TYPE?", "", "0;4;0;32;0", "absent", "absent"},
        {"INSUL:TEMP 1'000;INSUL:TEMP?", "", "0;4;0;32;0", "absent", "absent"},
        {"INSUL:TYPE 'Men's oil;GTL'", "", "0;4;0;32;0", "absent", "absent"},
        {"INSUL:TYPE 'Men's oil;REC'", "", "0;4;0;32;0", "absent", "absent"},
        {"INSUL:TYPE 'Men's oil;SAVE \"Hijack.xml\"'", "", "0;4;0;32;0", "absent", "absent", "*IDN?;GTL'\r\n"},
        {"INSUL:TYPE \"a\"\"b\"c;*IDN?", "", "0;4;0;32;0", "absent", "absent"},
        {"INSUL:TEMP 'a'b;*IDN?", "", "0;6;0;32;0", "absent", "absent"},
        {"*SRE 5\"x\";*IDN?", "", "0;4;0;32;0", "absent", "absent"},
        // Sound as before.
        {"INSUL:TYPE 'Men''s oil';INSUL:TYPE?", "\"Men's oil\"", "0;0;0;0;0", "Men's oil", "absent"},
        {"INSUL:TYPE 'a' ,'b';INSUL:TYPE?", "\"a\"", "0;0;0;0;0", "a", "absent"},
        {"INSUL:TEMP 25V;INSUL:TEMP?", "25", "0;0;0;0;0", "absent", "   25.0 \u00B0C"},
        {"INSUL:TEMP 25 'a;GTL';INSUL:TEMP?", "25", "0;0;0;0;0", "absent", "   25.0 \u00B0C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line.constData());
        EnterState(true);
        if (c.Reply.isEmpty())
            Write(A, c.Line + "\r\n");
        else
            EXPECT_EQ(Ask(A, c.Line), c.Reply);
        EXPECT_EQ(FreshRegisters(), c.Registers);
        EXPECT_EQ(A.Pending(), "");
        EXPECT_TRUE(R->RemoteControlled());
        EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), c.Type);
        EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), c.Temp);
        EXPECT_EQ(DocumentActions, 0);
        if (!c.After.isEmpty())
            Write(A, c.After);
        Write(A, "*SRE 255\r\n");
        Doc->New();
    }
}

// A text setting written without a line end is complete when its quote closes
// it: the client's next read that does not double that quote, another client,
// or a line end alone carries it out as it stands, and the next read is a
// message of its own (no error). A number was never held.
TEST_F(KQ6350RemoteDroppedTextTest, TextSettingWithoutLineEndIsCarriedOutWhenTheNextReadDoesNotGoOnWithIt)
{
    enum TThen { Query, Setting, OtherClient, LineEndAlone };
    const struct {
        QByteArray First;  // without a line end
        TThen Then;
        QByteArray Reply;  // to the query after it
        QString Type, Temp;
    } cases[] = {
        {"INSUL:TYPE 'abc'", Query, "\"abc\"", "abc", "absent"},
        {"INSUL:TYPE 'abc'", Setting, "\"abc\"", "abc", "   33.0 \u00B0C"},
        {"INSUL:TYPE \"abc\"", OtherClient, "\"abc\"", "abc", "absent"},
        {"INSUL:TYPE 'abc'", LineEndAlone, "\"abc\"", "abc", "absent"},
        {"INSUL:TEMP 31", Query, "31", "absent", "   31.0 \u00B0C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.First.constData());
        SCOPED_TRACE(int(c.Then));
        EnterState(true);
        Write(A, c.First);
        // Served after the server's quiet time, as one read without a line end.
        Clock.Advance(TLANServer::QuietTimeMs);
        ASSERT_TRUE(WaitUntil([&] { return !Server().ReceivedEndsLine(); }, Backstop));
        const QByteArray query = c.First.startsWith("INSUL:TEMP") ? "INSUL:TEMP?" : "INSUL:TYPE?";
        switch (c.Then) {
        case Query:
            break;
        case Setting:
            Write(A, "INSUL:TEMP 33\r\n");
            break;
        case OtherClient:
            EXPECT_FALSE(Ask(B, "*STB?").isEmpty());
            break;
        case LineEndAlone:
            Write(A, "\r\n");
            break;
        }
        EXPECT_EQ(Ask(A, query), c.Reply);
        EXPECT_EQ(FreshRegisters(), "0;0;0;0;0");
        EXPECT_EQ(A.Pending(), "");
        EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), c.Type);
        EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), c.Temp);
        Doc->New();
    }
}

// One client's text across many lines is stored whole up to the bound of a
// quoted text; past it the text is dropped with its error (nothing of it
// kept or run) and what follows its closing quote is answered.
TEST_F(KQ6350RemoteDroppedTextTest, TextAcrossManyLinesIsStoredUpToItsBound)
{
    const QByteArray line(1900, 'y');
    for (const int lines : {35, 75}) {
        SCOPED_TRACE(lines);
        EnterState(true);
        QByteArray write = "INSUL:TYPE 'start\r\n";
        QString stored = QStringLiteral("start");
        for (int i = 0; i < lines; ++i) {
            write += line + "\r\n";
            stored += QLatin1Char(';') + QString::fromLatin1(line);
        }
        write += "end';*TST?\r\n";
        stored += QStringLiteral(";end");
        const bool fits = stored.size() + 2 <= TStringArg::MaxTextLength;
        ASSERT_EQ(fits, lines == 35);
        ASSERT_GT(stored.size(), 64000);
        Write(A, write);
        EXPECT_EQ(A.Line(Backstop), "0");
        EXPECT_EQ(FreshRegisters(), fits ? QByteArray("0;0;0;0;0") : DroppedTextError);
        EXPECT_EQ(A.Pending(), "");
        EXPECT_TRUE(R->RemoteControlled());
        EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), fits ? stored : QStringLiteral("absent"));
        Doc->New();
    }
}

// A line too long after a text setting written without a line end: one that
// does not begin with the quote leaves the text closed (the setting is carried
// out); one that begins with it goes on with the text, which is then dropped
// with its error as before.
TEST_F(KQ6350RemoteDroppedTextTest, LineTooLongAfterATextWithoutLineEndTellsByItsFirstByte)
{
    const struct {
        QByteArray Long;
        QByteArray Registers;
        QString Type;
    } cases[] = {
        {QByteArray(2100, 'y'), "0;0;0;0;0", "abc"},
        {"'" + QByteArray(2100, 'y'), DroppedTextError, "absent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Long.left(2).constData());
        EnterState(true);
        Write(A, "INSUL:TYPE 'abc'");
        Clock.Advance(TLANServer::QuietTimeMs);
        ASSERT_TRUE(WaitUntil([&] { return !Server().ReceivedEndsLine(); }, Backstop));
        Write(A, c.Long + "\r\n");
        EXPECT_EQ(FreshRegisters(), c.Registers);
        EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), c.Type);
        // A lost line that held a quote: A is passed over until it was quiet.
        Clock.Advance(Server().MaxWaitTime());
        EXPECT_EQ(Ask(A, "*TST?"), "0");
        EXPECT_EQ(A.Pending(), "");
        Doc->New();
    }
}

// A message held for its line end (a text setting whose quote ends a read
// without a line end) is finished in the remote state its line began in,
// however its end comes: the client's next read, a line end alone, another
// client, the quiet, or the read that doubles its quote. So a GTL before it on
// its line does not refuse it and a REN before it does not carry it out, as
// when the line comes with its line end. The remote flag cleared while it
// waits, between two reads of the worker (as the disconnect watch clears it),
// holds for it (the state is asked at the moment of the act).
TEST_F(KQ6350RemoteDroppedTextTest, HeldMessageIsFinishedInTheStateItsLineBeganIn)
{
    enum TEnd { WithLineEnd, NextRead, LineEndAlone, OtherClient, Quiet, DoubledQuote, LocalMeanwhile };
    const QByteArray pw = TKQ6350Remote::DefaultPassword;
    const struct {
        bool Remote;        // the state before
        QByteArray Before;  // a line of A before, with its line end
        QByteArray Line;    // without a line end
        TEnd End;
        QString Type;
        bool RemoteAfter;
        QByteArray Registers;
    } cases[] = {
        {true, "", "GTL;INSUL:TYPE 'x'", WithLineEnd, "x", false, "0;0;0;0;0"},
        {true, "", "GTL;INSUL:TYPE 'x'", NextRead, "x", false, "0;0;0;0;0"},
        {true, "", "GTL;INSUL:TYPE 'x'", LineEndAlone, "x", false, "0;0;0;0;0"},
        {true, "", "GTL;INSUL:TYPE 'x'", OtherClient, "x", false, "0;0;0;0;0"},
        {true, "", "GTL;INSUL:TYPE 'x'", Quiet, "x", false, "0;0;0;0;0"},
        {true, "", "GTL;INSUL:TYPE 'O'", DoubledQuote, "O'Neil", false, "0;0;0;0;0"},
        {true, "", "INSUL:TYPE 'x'", LocalMeanwhile, "absent", false, "0;0;4;16;0"},
        {true, "", "INSUL:TYPE 'O'", LocalMeanwhile, "absent", false, "0;0;4;16;0"},
        // Begun in local state: the REN counts from the next line (the
        // setting refused in remote state sets no register bit, as ever).
        {false, "", "REN '" + pw + "';INSUL:TYPE 'x'", WithLineEnd, "absent", true, "0;0;0;0;4"},
        {false, "", "REN '" + pw + "';INSUL:TYPE 'x'", NextRead, "absent", true, "0;0;0;0;4"},
        {false, "", "REN '" + pw + "';INSUL:TYPE 'x'", Quiet, "absent", true, "0;0;0;0;4"},
        {false, "", "REN '" + pw + "';INSUL:TYPE 'O'", DoubledQuote, "absent", true, "0;0;0;0;4"},
        // Kept: a wrong password leaves it local.
        {false, "REN '4711'\r\n", "INSUL:TYPE 'x'", NextRead, "absent", false, "0;16;4;48;0"},
        {false, "", "REN '4711';INSUL:TYPE 'x'", NextRead, "absent", false, "0;16;4;48;0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line.constData());
        SCOPED_TRACE(int(c.End));
        EnterState(c.Remote);
        if (!c.Before.isEmpty())
            Write(A, c.Before);
        if (c.End == WithLineEnd) {
            Write(A, c.Line + "\r\n");
        } else {
            Write(A, c.Line);
            // Served after the server's quiet time, as one read without a
            // line end, which the worker parses and leaves open.
            Clock.Advance(TLANServer::QuietTimeMs);
            ASSERT_TRUE(WaitUntil([&] { return R->Parser()->ReadLeftOpen(); }, Backstop));
        }
        switch (c.End) {
        case WithLineEnd:
            break;
        case NextRead:
            EXPECT_EQ(Ask(A, "*TST?"), "0");
            break;
        case LineEndAlone:
            Write(A, "\r\n");
            break;
        case OtherClient:
            DroppedByB();
            break;
        case Quiet:
            // Nothing from anyone for the link's wait: the worker ends it.
            EXPECT_TRUE(WaitUntil([&] { return !R->Parser()->ReadLeftOpen(); }, Backstop));
            break;
        case DoubledQuote:
            Write(A, "'Neil'\r\n");
            break;
        case LocalMeanwhile:
            R->Parser()->SetRemoteControlled(false);
            if (c.Line.endsWith("'O'"))
                Write(A, "'Neil'\r\n");
            else
                EXPECT_EQ(Ask(A, "*TST?"), "0");
            break;
        }
        EXPECT_EQ(FreshRegisters(), c.Registers);
        EXPECT_EQ(A.Pending(), "");
        EXPECT_EQ(R->RemoteControlled(), c.RemoteAfter);
        EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), c.Type);
        Doc->New();
    }
    // A text still open when its line end comes alone goes on in the next
    // line, that line end in it as when the lines come in one write.
    EnterState(true);
    Write(A, "INSUL:TYPE 'ab");
    Clock.Advance(TLANServer::QuietTimeMs);
    ASSERT_TRUE(WaitUntil([&] { return R->Parser()->ReadLeftOpen(); }, Backstop));
    Write(A, "\r\n");
    Write(A, "c'\r\n");
    EXPECT_EQ(FreshRegisters(), "0;0;0;0;0");
    EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), QStringLiteral("ab;c"));
}

// A quiet of the link's wait ends a line too long as it ends a held text: one
// without a line end (with or without a quote) is reported once the client
// has been quiet for 2 s (a pause of 0.3 s ends nothing of it), and after
// 2.5 s of quiet the client's next line is read as its own; nothing of the
// lost line runs. Kept: a line too long with its line end is dropped up to
// it, and the next line is answered.
TEST_F(KQ6350RemoteDroppedTextTest, QuietEndsALineTooLong)
{
    QByteArray commands;
    while (commands.size() < 2100)
        commands += "*IDN?;GTL;INSUL:TEMP 33;";
    const struct {
        QByteArray Long;
        bool LineEnd;
    } cases[] = {
        {commands, false},
        {"INSUL:TYPE '" + commands, false},
        {QByteArray(2100, 'y') + "'", false},
        {commands, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Long.left(12).constData());
        SCOPED_TRACE(c.LineEnd);
        EnterState(true);
        if (c.LineEnd) {
            Write(A, c.Long + "\r\n");
        } else {
            Write(A, c.Long);
            // A pause past the server's quiet time is no end of it ...
            Pause(300);
            EXPECT_EQ(FreshRegisters(), "0;0;0;0;0");
            EXPECT_TRUE(Server().ReceivedEndsLine());
            // ... the quiet of the link's wait is: reported then; 2.5 s of
            // quiet before the next line.
            Pause(2500 - 300);
            EXPECT_TRUE(WaitUntil([&] { return !Server().ReceivedEndsLine(); }, Backstop));
        }
        EXPECT_EQ(Ask(A, "*IDN?"), Id());
        EXPECT_EQ(FreshRegisters(), "0;0;0;0;0");
        EXPECT_EQ(A.Pending(), "");
        EXPECT_TRUE(R->RemoteControlled());
        EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), QStringLiteral("absent"));
        EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), QStringLiteral("absent"));
    }
}

// A line too long is dropped whole, up to and including its line end,
// whatever pauses the client makes in it: nothing of it is carried out or
// answered, no register shows it, and the line after it is served. Only a
// quiet of the link's wait (2 s; 1999 ms is not enough) ends it before its
// line end: what the client sends after that is a line of its own.
TEST_F(KQ6350RemoteDroppedTextTest, LineTooLongIsDroppedWholeUnlessItsClientIsQuietForTheLinksWait)
{
    QByteArray settings;
    while (settings.size() < 2100)
        settings += "INSUL:TEMP 33;";
    const QString before = QStringLiteral("   21.0 \u00B0C");
    const QString after = QStringLiteral("   44.0 \u00B0C");
    const struct {
        QByteArray Long;  // without its line end
        uint32_t PauseMs;
        QByteArray Next;  // then, with its line end
        QString Temp;     // the insulation temperature afterwards
    } cases[] = {
        {settings, 300, "INSUL:TEMP 44", before},
        {settings, 1000, "INSUL:TEMP 44", before},
        {settings, 1999, "INSUL:TEMP 44", before},
        {QByteArray(2000, 'y'), 500, "*TST?", before},
        {QByteArray(2000, 'y'), 500, "INSUL:TYPE 'tail'", before},
        {settings, 2000, "INSUL:TEMP 44", after},
        {QByteArray(2000, 'y'), 2500, "INSUL:TEMP 44", after},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Long.left(12).constData());
        SCOPED_TRACE(c.PauseMs);
        SCOPED_TRACE(c.Next.constData());
        EnterState(true);
        Write(A, "INSUL:TEMP 21\r\n");
        Write(A, c.Long);
        Pause(c.PauseMs);
        Write(A, c.Next + "\r\n");
        EXPECT_EQ(FreshRegisters(), "0;0;0;0;0");
        // A lost line that held a quote: A is passed over until it was quiet.
        if (c.Next.contains('\''))
            Clock.Advance(Server().MaxWaitTime());
        // The first reply A gets: nothing of a dropped line answered.
        EXPECT_EQ(Ask(A, "*IDN?"), Id());
        EXPECT_EQ(A.Pending(), "");
        EXPECT_TRUE(R->RemoteControlled());
        EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), c.Temp);
        EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), QStringLiteral("absent"));
        Doc->New();
    }
}
