// ctest-labels: threads
// Replies of queries that arrive together (several lines in one write, or
// one line with ";") come back in the order of the queries over a real TCP
// client on 127.0.0.1: HELP and SET, sent at once, go after the replies of
// the queries before them, which are sent whole however long they are.
#include "remote/KQ6350Remote.h"

#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "platform/Clock.h"
#include "remote/LANServer.h"
#include "remote/Parser488.h"
#include "remote/Registers488.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/remote/TcpClient488.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <vector>

namespace {

class KQ6350ReplyOrder : public ::testing::Test {
protected:
    void SetUp() override
    {
        KQModelCode = 6350;
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{QStringLiteral("/SIM")};
        G = std::make_unique<TKQGlobal>(nullptr, env);
        G->SetSimTimerEnabled(false);
        Doc = std::make_unique<TMQXML>();
        Doc->New();
        Doc->SetFileName(Folders.Temp.File(QStringLiteral("Oil sample.xml")));
        ActiveDocument = Doc.get();
        TKQ6350RemoteEnvironment renv;
        renv.ListenAddress = QStringLiteral("127.0.0.1");
        renv.Port = 0;
        R = std::make_unique<TKQ6350Remote>(nullptr, *G, renv);
        ASSERT_TRUE(R->Parser()->Active());
        ASSERT_TRUE(Client.Connect(uint16_t(R->LANServer()->Port())));
        Id = "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1();
    }
    void TearDown() override
    {
        R.reset();
        Interpreter488().Reset();
        ActiveDocument = nullptr;
        Doc.reset();
        G.reset();
        KQModelCode = SavedModel;
    }
    // The lines that answer Text, sent in one write, followed by the line of
    // a marker query: nothing else came in between.
    QStringList Lines(const QByteArray& Text, qsizetype Count)
    {
        EXPECT_TRUE(Client.Send(Text));
        QStringList lines;
        for (qsizetype i = 0; i < Count; ++i)
            lines << QString::fromLatin1(Client.Line());
        EXPECT_TRUE(Client.Send("*TST?\r\n"));
        EXPECT_EQ(QString::fromLatin1(Client.Line()), QStringLiteral("0"))
            << "a line more than expected for " << Text.constData();
        return lines;
    }
    static QStringList Expected(const std::vector<QByteArray>& Replies)
    {
        QStringList lines;
        for (const QByteArray& r : Replies)
            lines << QString::fromLatin1(r);
        return lines;
    }

    TManualClock Clock{100000};
    TScopedClock ScopedClock{Clock};
    TKQGlobalFolders Folders;
    int SavedModel = KQModelCode;
    std::unique_ptr<TKQGlobal> G;
    std::unique_ptr<TMQXML> Doc;
    std::unique_ptr<TKQ6350Remote> R;
    TTcpTestClient Client;
    QByteArray Id;
};

}  // namespace

TEST_F(KQ6350ReplyOrder, RepliesOfQueriesThatArriveTogetherKeepTheirOrder)
{
    // The dumps as they answer alone.
    const QByteArray help = Lines("HELP?\r\n", 1).front().toLatin1();
    ASSERT_TRUE(help.startsWith("*WAI;*STB;*SRE;")) << help.constData();
    const QByteArray settings = Lines("SET?\r\n", 1).front().toLatin1();
    ASSERT_TRUE(settings.startsWith("*SRE ")) << settings.constData();
    const QByteArray file = '"' + Doc->FileName().toLatin1() + '"';

    // The separator behind a reply stays with it; a line never begins with one.
    QByteArray manyIds, manyQueries;
    for (int i = 0; i < 10; ++i) {
        manyIds += Id + ';';
        manyQueries += "*IDN?;";
    }
    ASSERT_GT(manyIds.size(), 256) << "longer than the output channel";
    const struct {
        QByteArray Sent;
        std::vector<QByteArray> Replies;
    } cases[] = {
        {"*IDN?\nHELP?\n", {Id + ';', help}},
        {"HELP?\n*IDN?\n", {help, Id}},
        {"*IDN?;HELP?\n", {Id + ';', help}},
        {"*IDN?\nSET?\n", {Id + ';', settings}},
        {"FILE?\n*IDN?\nDDR?\n", {file + ';' + Id + ";0"}},
        {"*IDN?\r\nHELP?\r\nFILE?\r\nSET?\r\n*TST?\r\n", {Id + ';', help, file + ';', settings, "0"}},
        {manyQueries + "HELP?;*TST?\r\n", {manyIds, help, "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sent.constData());
        EXPECT_EQ(Lines(c.Sent, qsizetype(c.Replies.size())), Expected(c.Replies));
    }
}

TEST_F(KQ6350ReplyOrder, ReplyErrorTextsComeAfterTheRepliesBeforeThem)
{
    ASSERT_TRUE(Client.Send("REN '" + TKQ6350Remote::DefaultPassword + "'\r\n"));
    EXPECT_EQ(Lines("DBG:RPER ON\r\n", 1), QStringList{QStringLiteral("\"RePlyERror\" Done")});
    const struct {
        QByteArray Sent;
        std::vector<QByteArray> Replies;
    } cases[] = {
        {"*IDN?;RCAP:EXT 0;*TST?\r\n", {Id + ';', "Invalid Range ", "0"}},
        {"*IDN?\r\n*SRE 32\r\n*SRE?\r\n", {Id + ';', "\"*SRE\" Done", "96"}},
        {"*TST?;NOSUCH;*IDN?\r\n", {"0;", "Invalid Command "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sent.constData());
        EXPECT_EQ(Lines(c.Sent, qsizetype(c.Replies.size())), Expected(c.Replies));
    }
}
