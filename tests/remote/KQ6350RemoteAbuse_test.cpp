// ctest-labels: threads
// The analyzer's remote command set on its TCP server against input made to
// do harm: SAVE and LOAD names holding control characters (a NUL among them),
// SAVE names without a title before the extension and new names whose
// companion folder already holds the user's files are refused with every
// file left as it was; a flood of idle connections is
// held to the server's cap while the first client saves and is answered; at
// the process's descriptor limit further connections are ended at once; and a
// burst of wrong passwords costs the program log a few lines.
#include "remote/KQ6350Remote.h"

#include "core/LogFile.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "document/XMLMQRVDoc.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "platform/Clock.h"
#include "platform/InOutError.h"
#include "remote/LANServer.h"
#include "remote/Parser488.h"
#include "remote/RENThrottle.h"
#include "remote/Registers488.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/remote/RemoteEngineKit.h"
#include "tests/remote/TcpClient488.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <vector>

namespace {

const QByteArray AbusePassword = TKQ6350Remote::DefaultPassword;

// Every file under a folder (links as links, not followed) with its bytes.
std::map<QString, QByteArray> AbuseFolderFiles(const QString& Dir)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(Dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi = it.nextFileInfo();
        QByteArray bytes = "(folder)";
        if (fi.isSymLink()) {
            bytes = "(link to " + fi.symLinkTarget().toUtf8() + ")";
        } else if (fi.isFile()) {
            QFile f(fi.filePath());
            bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
        }
        files[fi.filePath()] = bytes;
    }
    return files;
}

// What differs between two looks at a folder: the names, shortly.
std::string AbuseChanges(const std::map<QString, QByteArray>& Before, const std::map<QString, QByteArray>& After)
{
    std::string d;
    for (const auto& [name, bytes] : Before) {
        const auto it = After.find(name);
        if (it == After.end())
            d += "gone: " + name.toStdString() + "\n";
        else if (it->second != bytes)
            d += "changed: " + name.toStdString() + "\n";
    }
    for (const auto& [name, bytes] : After)
        if (!Before.count(name))
            d += "new: " + name.toStdString() + "\n";
    return d;
}

void AbuseWriteFile(const QString& Name, const QByteArray& Bytes)
{
    QDir().mkpath(QFileInfo(Name).path());
    QFile f(Name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Bytes);
}

// The server's side of a client socket has ended it (end of stream or reset).
bool AbuseEndedByServer(int Fd)
{
    char b;
    const ssize_t n = ::recv(Fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);  // ENOTCONN: still on its way
}

// Connects a non-blocking socket to the port on 127.0.0.1 (on its way when false with EINPROGRESS).
bool AbuseConnect(int Fd, uint16_t Port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// A non-blocking socket on its way to the server; -1 when none could be made.
int AbuseStartConnect(uint16_t Port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (!AbuseConnect(fd, Port) && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The open descriptors of the process.
int AbuseOpenDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size()); }

class KQ6350RemoteAbuseTest : public ::testing::Test, protected TRemoteEngineKit {
protected:
    void SetUp() override
    {
        StartEngine();
        // The report's style sheet in the program's folder, as installed.
        QFile::copy(SourcePath(QStringLiteral("resources/MQRV6350.xsl")), Folders.Temp.File(QStringLiteral("MQRV6350.xsl")));
        // What the main window does with a controller's SAVE.
        SaveWindow = AllocateHWnd(&SaveOwner, [this](TMessage& m) {
            if (m.Msg == wm_KQDocLoad && m.HasText && Doc->Load(m.Text))
                Doc->SetFileName(m.Text);
            if (m.Msg != wm_KQDocSave || !m.HasText)
                return;
            ++Saves;
            try {
                Doc->XSLStyleSheetFile = QStringLiteral("MQRV6350.xsl");
                Doc->SaveWithHTML = true;
                Doc->Save(m.Text.trimmed(), false, true);
            } catch (const EInOutError& e) {
                R->ReportError(QString::fromStdString(e.what()));
            }
        });
        G->WinMsgList.load()->RegisterHWND(SaveWindow);
        TKQ6350RemoteEnvironment renv;
        renv.ListenAddress = QStringLiteral("127.0.0.1");
        renv.Port = 0;
        R = std::make_unique<TKQ6350Remote>(nullptr, *G, renv);
        ASSERT_TRUE(R->Parser()->Active());
        ASSERT_TRUE(R->LANServer()->IsOpen());
        ASSERT_TRUE(Client.Connect(Port()));
        Dir = Folders.Temp.File(QStringLiteral("files")) + QLatin1Char('/');
        QDir().mkpath(Dir);
    }
    void TearDown() override
    {
        if (!Fillers.empty())
            LeaveDescriptorLimit();
        for (int fd : Flood)
            ::close(fd);
        R.reset();
        Interpreter488().Reset();
        G->WinMsgList.load()->UnRegisterHWND(SaveWindow);
        DeallocateHWnd(SaveWindow);
        EndEngine();
    }
    uint16_t Port() const { return uint16_t(R->LANServer()->Port()); }
    QByteArray Ask(const QByteArray& M) { return AskOverTcp(Client, M); }
    void Tell(const QByteArray& M) { TellOverTcp(Client, *R->LANServer(), M); }
    void Remote() { ASSERT_EQ(Ask("REN '" + AbusePassword + "';ISR?"), "4"); }
    // A measurement document on disk.
    void WriteDocument(const QString& Name)
    {
        TMQXML disk;
        disk.New();
        disk.XSLStyleSheetFile = QString();
        ASSERT_TRUE(disk.Save(Name, true, false));
    }
    // The flood's clients that the server has ended.
    int EndedFloodClients() const
    {
        int n = 0;
        for (int fd : Flood)
            n += AbuseEndedByServer(fd);
        return n;
    }
    // Attempts connections in groups, each group made and taken (kept or
    // ended) by the server before the next starts: a backlog that is full
    // would hold back the next attempts by the retry time of the system.
    void FloodWith(int Attempts)
    {
        int ended = 0;
        // The first client has been taken.
        ASSERT_TRUE(WaitUntil([&] { return R->LANServer()->ConnectionCount() == 1; }, 20000));
        const int keptBefore = 1;
        for (int done = 0; done < Attempts;) {
            std::vector<int> group;
            for (int i = 0; i < 8 && done < Attempts; ++i, ++done) {
                const int fd = AbuseStartConnect(Port());
                ASSERT_GE(fd, 0) << "attempt " << done << ": " << std::strerror(errno);
                group.push_back(fd);
                Flood.push_back(fd);
            }
            int groupEnded = 0;
            ASSERT_TRUE(WaitUntil(
                [&] {
                    groupEnded = 0;
                    for (int fd : group)
                        groupEnded += AbuseEndedByServer(fd);
                    return R->LANServer()->ConnectionCount() - keptBefore + ended + groupEnded == done;
                },
                20000))
                << "attempt " << done << ": " << R->LANServer()->ConnectionCount() << " kept, " << ended << " + "
                << groupEnded << " ended";
            ended += groupEnded;
        }
    }

    // Count sockets are made, then every descriptor number below the
    // process's limit is taken (the last open fails with FillError), then
    // the sockets connect: the server has no descriptor to take them with.
    std::vector<int> ConnectAtDescriptorLimit(int Count)
    {
        std::vector<int> pending;
        for (int i = 0; i < Count; ++i) {
            pending.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            Flood.push_back(pending.back());
        }
        ::getrlimit(RLIMIT_NOFILE, &SavedLimit);
        int highest = 0;
        for (const QString& n : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files))
            highest = std::max(highest, n.toInt());
        rlimit limit = SavedLimit;
        limit.rlim_cur = rlim_t(highest + 1);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            Fillers.push_back(fd);
        FillError = errno;
        for (int fd : pending)
            AbuseConnect(fd, Port());
        return pending;
    }
    void LeaveDescriptorLimit()
    {
        for (int fd : Fillers)
            ::close(fd);
        Fillers.clear();
        ::setrlimit(RLIMIT_NOFILE, &SavedLimit);
    }

    std::unique_ptr<TKQ6350Remote> R;
    QObject SaveOwner;
    HWND SaveWindow = 0;
    int Saves = 0;  // main thread only
    TTcpTestClient Client;
    QString Dir;
    std::vector<int> Flood;
    std::vector<int> Fillers;
    rlimit SavedLimit{};
    int FillError = 0;
};

}  // namespace

// A name holding a control character names another file on the disk than the
// one checked (the system ends a name at a NUL): SAVE and LOAD refuse it with
// DDR 2, no window hears of it and every file stays as it was, whether the
// name would be new or names a document.
TEST_F(KQ6350RemoteAbuseTest, NamesWithControlCharactersAreRefused)
{
    Remote();
    AbuseWriteFile(Dir + QStringLiteral("notes.txt"), "lab notes\n");
    AbuseWriteFile(Dir + QStringLiteral("setup.cfg"), "[Setup]\nPort=1\n");
    WriteDocument(Dir + QStringLiteral("Document.xml"));
    WriteDocument(Dir + QStringLiteral("odd\x01name.xml"));
    WriteDocument(Dir + QStringLiteral("tab\tname.xml"));
    const QByteArray dir = Dir.toLatin1();
    const QByteArray names[] = {
        dir + QByteArray("notes.txt\0.xml", 14),
        dir + QByteArray("setup.cfg\0.xml", 14),
        dir + QByteArray("Document.xml\0.xml", 17),
        dir + "odd\x01name.xml",
        dir + "tab\tname.xml",
        "\t" + dir + "new.xml",
        dir + "new.xml\x0b",
        dir + "new\x1b[2J.xml",
        dir + "new\x7f.xml",
        dir + "new\x9d.xml",  // a byte the code page leaves undefined: a C1 control character
        dir + "new\x81.xml",
        dir + "new\r.xml",
    };
    const auto before = AbuseFolderFiles(Dir);
    const QString open = Doc->FileName();
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toPercentEncoding("/.").constData());
        EXPECT_EQ(Ask("SAVE '" + name + "';DDR?"), "2");
        EXPECT_EQ(Ask("LOAD '" + name + "';DDR?"), "2");
    }
    EXPECT_EQ(Saves, 0);
    EXPECT_EQ(Doc->FileName(), open);
    EXPECT_EQ(AbuseChanges(before, AbuseFolderFiles(Dir)), "");
    // Names without control characters still work.
    EXPECT_EQ(Ask("SAVE '" + dir + "new.xml';DDR?"), "0");
    EXPECT_TRUE(IsMQRVDocFile(Dir + QStringLiteral("new.xml")));
    EXPECT_EQ(Ask("LOAD '" + dir + "Document.xml';DDR?"), "0");
}

// Names whose ".." go above the root: the system takes "/.." for "/", and so
// do SAVE and LOAD; FILE? answers the cleaned absolute path, as for any name.
TEST_F(KQ6350RemoteAbuseTest, NamesAboveTheRootAreTakenAtTheRoot)
{
    Remote();
    ASSERT_TRUE(Dir.startsWith(QLatin1Char('/')));
    const QByteArray dir = Dir.toLatin1();
    const QByteArray up = "/../../..";
    EXPECT_EQ(Ask("SAVE '" + up + dir + "Above.xml';DDR?;FILE?"), "0;\"" + dir + "Above.xml\"");
    EXPECT_TRUE(IsMQRVDocFile(Dir + QStringLiteral("Above.xml")));
    WriteDocument(Dir + QStringLiteral("Document.xml"));
    EXPECT_EQ(Ask("LOAD '" + up + dir + "Sub/../Document.xml';DDR?;FILE?"), "0;\"" + dir + "Document.xml\"");
    EXPECT_EQ(Doc->FileName(), Dir + QStringLiteral("Document.xml"));
}

// The protocol's texts are in the program's code page, Windows-1252: the
// printable characters it has at 0x80..0x9F (the en dash 0x96, the ellipsis
// 0x85), a name sent in UTF-8 (each byte one character: "Öl" becomes "Ã–l")
// and a Latin-1 umlaut name files that save and load back under those names,
// and FILE? and INSUL:TYPE? give back the bytes sent. NUL, 0x01, CR and an
// undefined byte in a name are refused and nothing is written.
TEST_F(KQ6350RemoteAbuseTest, NamesAreTextsOfTheProgramsCodePage)
{
    Remote();
    const QByteArray dir = Dir.toLatin1();
    const struct {
        QByteArray Title;  // as sent, without ".xml"
        QString OnDisk;    // the file's name; empty: refused
    } names[] = {
        {"Test \x96 1", QStringLiteral("Test \u2013 1.xml")},
        {"\xC3\x96l", QStringLiteral("\u00C3\u2013l.xml")},
        {"\xD6l und \xE4", QStringLiteral("\u00D6l und \u00E4.xml")},
        {"Note\x85 \x80 \x9F", QStringLiteral("Note\u2026 \u20AC \u0178.xml")},
        {QByteArray("nul\0name", 8), QString()},
        {"one\x01name", QString()},
        {"cr\rname", QString()},
        {"undefined\x8Fname", QString()},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.Title.toPercentEncoding().constData());
        const QByteArray file = dir + n.Title + ".xml";
        const auto before = AbuseFolderFiles(Dir);
        const QByteArray opened = Ask("FILE?");
        if (n.OnDisk.isEmpty()) {
            EXPECT_EQ(Ask("SAVE '" + file + "';DDR?;FILE?"), "2;" + opened);
            EXPECT_EQ(Ask("LOAD '" + file + "';DDR?;FILE?"), "2;" + opened);
            EXPECT_EQ(AbuseChanges(before, AbuseFolderFiles(Dir)), "");
            continue;
        }
        EXPECT_EQ(Ask("INSUL:TYPE '" + n.Title + "';SAVE '" + file + "';DDR?;FILE?"), "0;\"" + file + "\"");
        EXPECT_TRUE(IsMQRVDocFile(Dir + n.OnDisk)) << n.OnDisk.toStdString();
    }
    // Each loads back under its name, with the text it was saved with.
    for (const auto& n : names) {
        if (n.OnDisk.isEmpty())
            continue;
        SCOPED_TRACE(n.Title.toPercentEncoding().constData());
        const QByteArray file = dir + n.Title + ".xml";
        EXPECT_EQ(Ask("LOAD '" + file + "';DDR?;FILE?;INSUL:TYPE?"), "0;\"" + file + "\";\"" + n.Title + "\"");
        EXPECT_EQ(Doc->FileName(), Dir + n.OnDisk);
    }
}

// A save writes and deletes files beside the document and in its companion
// folder (the backup ".~xml", the snapshot ".save", the report ".html", the
// temporary files ".~tmp"). A new name whose companion folder already holds
// such a file is refused: those are the user's, no save of this document made
// them. A document's backup that is no document is the user's too. Other
// files of the folder do not stand in the way and are left alone, and the
// program's own companion files never stop its next save.
TEST_F(KQ6350RemoteAbuseTest, SaveNeverReplacesFilesOfTheCompanionFolderItDidNotMake)
{
    Remote();
    const struct {
        const char* Name;
        const char* UserFile;
    } refused[] = {
        {"report.xml", "report/report.html"},   {"report2.xml", "report2/report2.~xml"},
        {"report3.xml", "report3/report3.save"}, {"report4.xml", "report4.xml.~tmp"},
        {"report5.xml", "report5/report5.html.~tmp"}, {"Mixed.Case.xml", "Mixed.Case/Mixed.Case.html"},
    };
    for (const auto& c : refused)
        AbuseWriteFile(Dir + QLatin1String(c.UserFile), QByteArray("the user's own ") + c.UserFile + "\n");
    WriteDocument(Dir + QStringLiteral("kept.xml"));
    AbuseWriteFile(Dir + QStringLiteral("kept/kept.~xml"), "not a document\n");
    AbuseWriteFile(Dir + QStringLiteral("fresh/notes.txt"), "notes kept with the document\n");
    const auto before = AbuseFolderFiles(Dir);
    for (const auto& c : refused) {
        SCOPED_TRACE(c.UserFile);
        EXPECT_EQ(Ask("SAVE '" + Dir.toLatin1() + c.Name + "';DDR?"), "2");
        EXPECT_FALSE(QFileInfo::exists(Dir + QLatin1String(c.Name)));
    }
    EXPECT_EQ(Ask("SAVE '" + Dir.toLatin1() + "kept.xml';DDR?"), "2");
    EXPECT_EQ(Saves, 0);
    EXPECT_EQ(AbuseChanges(before, AbuseFolderFiles(Dir)), "");

    EXPECT_EQ(Ask("SAVE '" + Dir.toLatin1() + "fresh.xml';DDR?"), "0");
    EXPECT_TRUE(IsMQRVDocFile(Dir + QStringLiteral("fresh.xml")));
    EXPECT_EQ(AbuseFolderFiles(Dir)[Dir + QStringLiteral("fresh/notes.txt")], "notes kept with the document\n");
    // Saved again and again: the backup and report it made stand in no one's way.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Ask("SAVE '" + Dir.toLatin1() + "cycle.xml';DDR?"), "0");
        EXPECT_TRUE(IsMQRVDocFile(Dir + QStringLiteral("cycle.xml")));
    }
    EXPECT_TRUE(IsMQRVDocFile(Dir + QStringLiteral("cycle/cycle.~xml")));
    EXPECT_EQ(Saves, 4);
}

// A controller's SAVE takes a name as the save dialogs do: one with nothing
// but blanks and dots before its extension (where the document's companion
// folder and files take their title from) is refused with DDR 2 and nothing
// is written, no file, no companion folder, no report. In the data folder,
// where a name without a folder goes, and in a folder named in full. Names
// with a title still save, also one whose ".." is cleaned away.
TEST_F(KQ6350RemoteAbuseTest, SaveRefusesANameWithoutATitle)
{
    Remote();
    const QString data = DataPath;
    for (const QString& root : {data, Dir})
        for (const char* sub : {"x", "Sub"})
            ASSERT_TRUE(QDir().mkpath(root + QLatin1String(sub)));
    const QByteArray untitled[] = {"..xml", "x/ .xml", "...xml", "Sub/..xml", " . .xml", ".xml", " .xml", ".xml.xml",
                                   "Sub/.XML"};
    const QString open = Doc->FileName();
    for (const QString& root : {QString(), Dir}) {
        SCOPED_TRACE(root.isEmpty() ? "in the data folder" : "named in full");
        const QString folder = root.isEmpty() ? data : root;
        const auto before = AbuseFolderFiles(folder);
        for (const QByteArray& name : untitled) {
            SCOPED_TRACE(name.constData());
            EXPECT_EQ(Ask("SAVE '" + root.toLatin1() + name + "';DDR?"), "2");
            EXPECT_EQ(Doc->FileName(), open);
        }
        EXPECT_EQ(Saves, 0);
        EXPECT_EQ(AbuseChanges(before, AbuseFolderFiles(folder)), "");
    }

    const struct {
        QByteArray Name;
        QString File;
    } titled[] = {
        {"Oil.xml", data + QStringLiteral("Oil.xml")},
        {".hidden.xml", data + QStringLiteral(".hidden.xml")},
        {"a.xml.xml", data + QStringLiteral("a.xml.xml")},
        {" Sub/../Oil B.xml ", data + QStringLiteral("Oil B.xml")},
        {Dir.toLatin1() + "x/ y.xml", Dir + QStringLiteral("x/ y.xml")},
    };
    for (const auto& t : titled) {
        SCOPED_TRACE(t.Name.constData());
        EXPECT_EQ(Ask("SAVE '" + t.Name + "';DDR?"), "0");
        EXPECT_TRUE(IsMQRVDocFile(t.File));
        EXPECT_EQ(Doc->FileName(), t.File);
    }
    EXPECT_EQ(Saves, int(std::size(titled)));
}

// 1,100 connection attempts held open and idle: the server keeps
// MaxClients connections and ends the others at once; the client connected
// before them saves the document and is answered.
TEST_F(KQ6350RemoteAbuseTest, FloodOfIdleConnectionsIsHeldToTheCap)
{
    constexpr int Attempts = 1100;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    const rlim_t need = rlim_t(AbuseOpenDescriptors() + Attempts + 256);
    if (limit.rlim_cur < need) {
        if (limit.rlim_max < need)
            GTEST_SKIP() << "the descriptor limit " << limit.rlim_max << " is below " << need;
        limit.rlim_cur = need;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    QElapsedTimer flooding;
    flooding.start();
    FloodWith(Attempts);
    std::printf("%d attempts made in %lld ms\n", Attempts, static_cast<long long>(flooding.elapsed()));
    const int kept = TLANServer::MaxClients - 1;  // the first client holds one place
    EXPECT_TRUE(WaitUntil([&] { return EndedFloodClients() == Attempts - kept; }, 20000))
        << EndedFloodClients() << " of " << Attempts << " ended";
    EXPECT_EQ(R->LANServer()->ConnectionCount(), TLANServer::MaxClients);
    std::printf("%d ended by the server after %lld ms\n", EndedFloodClients(), static_cast<long long>(flooding.elapsed()));

    Remote();
    EXPECT_EQ(Ask("SAVE '" + Dir.toLatin1() + "flood.xml';DDR?"), "0");
    EXPECT_TRUE(IsMQRVDocFile(Dir + QStringLiteral("flood.xml")));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(Ask("*IDN?"), "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1());
    std::printf("*IDN? answered in %lld ms beside %d idle connections\n", static_cast<long long>(t.elapsed()),
                kept);
    // The flood's kept clients leave: their places are free again.
    for (int fd : Flood)
        ::close(fd);
    Flood.clear();
    EXPECT_TRUE(WaitUntil([&] { return R->LANServer()->ConnectionCount() == 1; }, 20000));
    TTcpTestClient late;
    ASSERT_TRUE(late.Connect(Port()));
    ASSERT_TRUE(late.Send("*IDN?\r\n"));
    EXPECT_EQ(late.Line(), "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1());
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// With no descriptor left in the process, a connection cannot be taken
// normally: the server ends it at once (it does not stay waiting, which would
// keep the server's thread busy) and serves its client on.
TEST_F(KQ6350RemoteAbuseTest, AtTheDescriptorLimitConnectionsAreEndedAtOnce)
{
    ASSERT_TRUE(WaitUntil([&] { return R->LANServer()->ConnectionCount() == 1; }, 20000));
    const std::vector<int> pending = ConnectAtDescriptorLimit(3);
    const bool ended = WaitUntil(
        [&] {
            int n = 0;
            for (int fd : pending)
                n += AbuseEndedByServer(fd);
            return n == int(pending.size());
        },
        10000);
    const bool answered = Client.Send("*IDN?\r\n") && Client.Line().startsWith("Morvane Test AG, 6350");
    LeaveDescriptorLimit();
    EXPECT_EQ(FillError, EMFILE);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(answered);
    EXPECT_EQ(R->LANServer()->ConnectionCount(), 1);
    // Descriptors free again: connections are taken as before.
    TTcpTestClient late;
    ASSERT_TRUE(late.Connect(Port()));
    ASSERT_TRUE(late.Send("*IDN?\r\n"));
    EXPECT_EQ(late.Line(), "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1());
}

// 5,000 wrong passwords in one burst: the three heard are logged, the REN
// refused in the pause make one line for the client, and their count is
// logged once the pause is over.
TEST_F(KQ6350RemoteAbuseTest, BurstOfWrongPasswordsCostsTheLogAFewLines)
{
    const QString logBefore = TKQGlobalFolders::ProgramLogText();
    QByteArray burst;
    for (int i = 0; i < 5000; ++i)
        burst += "REN '0000'\r\n";
    ASSERT_TRUE(Client.Send(burst + "*IDN?\r\n"));
    EXPECT_EQ(Client.Line(30000), "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1());
    // Reconnected: the same client.
    ASSERT_TRUE(Client.Connect(Port()));
    EXPECT_EQ(Ask("REN '0000';*IDN?"), "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1());
    Clock.Advance(TRENThrottle::FirstPauseMs);
    EXPECT_EQ(Ask("REN '" + AbusePassword + "';ISR?"), "4");
    const QStringList lines =
        TKQGlobalFolders::ProgramLogText().mid(logBefore.size()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    int renLines = 0;
    for (const QString& l : lines)
        renLines += l.contains(QLatin1String("REN from"));
    EXPECT_LT(lines.size(), 100);
    EXPECT_EQ(renLines, 5) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.filter(QLatin1String("REN from 127.0.0.1 refused 4997 more times in the pause")).size() == 1)
        << lines.join(QLatin1Char('\n')).toStdString();
}

// The program's CPU time over 5 s of 1,100 idle connection attempts, and
// over 5 s at the process's descriptor limit with connections coming in: a
// figure, not a check (it takes real seconds); run it by hand with
// --gtest_also_run_disabled_tests.
TEST_F(KQ6350RemoteAbuseTest, DISABLED_CpuTimeOverFiveSecondsOfIdleConnections)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
    ::setrlimit(RLIMIT_NOFILE, &limit);
    FloodWith(1100);
    std::printf("%d of 1100 attempts ended by the server\n", EndedFloodClients());
    auto cpu = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    auto measure = [&](const char* What) {
        const double start = cpu();
        QElapsedTimer t;
        t.start();
        ::poll(nullptr, 0, 5000);
        std::printf("CPU time %.3f s over %.3f s %s (%d connections kept)\n", cpu() - start,
                    double(t.elapsed()) / 1000, What, R->LANServer()->ConnectionCount());
    };
    measure("of 1,100 idle connection attempts");

    // At the descriptor limit, connections arriving.
    const std::vector<int> pending = ConnectAtDescriptorLimit(20);
    measure("at the descriptor limit, 20 connections arriving");
    int ended = 0;
    for (int fd : pending)
        ended += AbuseEndedByServer(fd);
    std::printf("%d of %zu connections at the limit ended by the server\n", ended, pending.size());
    LeaveDescriptorLimit();
    ::setrlimit(RLIMIT_NOFILE, &saved);
}
