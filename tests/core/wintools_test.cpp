// ctest-labels: threads
#include "core/WinTools.h"

#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "tests/support/TestSupport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <csignal>
#include <algorithm>
#include <mutex>
#include <thread>

#include "tests/support/DebugCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

// ---- File names -------------------------------------------------------------------

TEST(WinToolsFileNames, TitleExtensionAndValidity)
{
    struct TCase {
        QString Name, Filter, Title;
    };
    const TCase titles[] = {
        {"C:\\d\\a.cfg", ".cfg", "a"},
        {"C:\\d\\a.cfg", ".xml", "a.cfg"},
        {"C:\\d\\a.cfg", "", "a"},
        {"/data/6350/a.CFG", ".cfg", "a"},   // filter compared upper-cased
        {"/data/6350/a.cfg.cfg", "", "a"},   // cut at the first occurrence
        {"/data/x.xml/b", "xml", "b"},       // no extension in the name part
        {"noext", "", "noext"},
    };
    for (const TCase& c : titles)
        EXPECT_EQ(ExtractFileTitle(c.Name, false, c.Filter), c.Title) << c.Name.toStdString();

    EXPECT_EQ(AppendIfMissing("FILE.XML", ".xml"), "FILE.XML");
    EXPECT_EQ(AppendIfMissing("file", ".xml"), "file.xml");

    EXPECT_FALSE(IsValidFileName("a?b"));
    EXPECT_FALSE(IsValidFileName("a*b"));
    EXPECT_FALSE(IsValidFileName(""));
    EXPECT_TRUE(IsValidFileName("abc.xml"));
    TTempFolder tmp;
    EXPECT_TRUE(IsValidFileName(tmp.File("x.xml")));
    EXPECT_FALSE(IsValidFileName(tmp.File("missing/x.xml")));
    EXPECT_FALSE(IsValidFileName(tmp.Path() + "/"));  // empty name part
    // A name needs a title before its extension: ".xml" would be a hidden
    // file with "." as its companion folder.
    struct TTitleCase {
        const char* Name;
        bool Title;
    };
    for (const TTitleCase c : {TTitleCase{"Oil A.xml", true}, {"x", true}, {"a.b.xml", true}, {".hidden.xml", true},
                               {"", false}, {" ", false}, {".xml", false}, {" .xml", false}, {"..xml", false},
                               {". .xml", false}, {"/data/.xml", false}, {"/data/Oil.xml/.xml", false},
                               // The companions' title: cut where the extension first shows.
                               {".xml.xml", false}, {" .xml.xml", false}, {"a.xml.xml", true}, {"...xml", false},
                               {"Sub/..xml", false}, {" . .xml", false}, {"x/ .xml", false}, {"x/ y.xml", true}}) {
        EXPECT_EQ(HasFileTitle(c.Name), c.Title) << c.Name;
        if (!c.Title) {
            EXPECT_FALSE(IsValidFileName(c.Name)) << c.Name;
        }
    }

    EXPECT_TRUE(SameFileExt("a.xml", ".XML"));
    EXPECT_FALSE(SameFileExt("a.xml", ".cfg"));

    // The naming rule of a new document: ".xml" added where the extension is
    // another or none; refused where the companions' title would not be all
    // of the name before ".xml" (another document's).
    struct TNameCase {
        const char* Typed;
        const char* File;
        bool Refused;
    };
    for (const TNameCase c : {TNameCase{"Oil 2.5kV", "Oil 2.5kV.xml", false}, {"A.1", "A.1.xml", false},
                              {"Test.v2", "Test.v2.xml", false}, {"Test.xml", "Test.xml", false},
                              {"Oil A.XML", "Oil A.XML", false}, {"x.tar.xml", "x.tar.xml", false},
                              {"/d/x.y/Oil", "/d/x.y/Oil.xml", false}, {"B.xml.xml", "B.xml.xml", true},
                              {"C.xml copy", "C.xml copy.xml", true}, {"/d/C.xml copy", "/d/C.xml copy.xml", true}}) {
        const QString file = DocumentFileName(c.Typed, ".xml");
        EXPECT_EQ(file, c.File) << c.Typed;
        EXPECT_EQ(!DocumentNameRefusal(file).isEmpty(), c.Refused) << c.Typed;
    }
    EXPECT_TRUE(DocumentNameRefusal("B.xml.xml").contains("\"B\""));
}

// A new name's companion folder must be free: not a file (a document saved
// before without ".xml") and not the folder of another file of the same
// title, whether or not that folder exists yet; the names that almost
// collide are taken. The Sequence page's rule refuses only where the folder
// is in use.
TEST(WinToolsFileNames, DocumentNameRefusedWhereItsFolderIsAnothers)
{
    TTempFolder tmp;
    auto touch = [&](const QString& Name) {
        QFile f(tmp.File(Name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<MQRVDoc/>");
    };
    touch(QStringLiteral("Oil 2.5kV"));          // an earlier document, companions in "Oil 2/"
    ASSERT_TRUE(QDir(tmp.Path()).mkdir(QStringLiteral("Oil 2")));
    touch(QStringLiteral("Gas 1.5kV"));          // one whose companions were never made
    touch(QStringLiteral("Own.xml"));            // a document with its own folder and backup beside it
    ASSERT_TRUE(QDir(tmp.Path()).mkdir(QStringLiteral("Own")));
    touch(QStringLiteral("Own.~xml"));
    touch(QStringLiteral("Own.xml.~tmp"));
    ASSERT_TRUE(QDir(tmp.Path()).mkdir(QStringLiteral("Bare")));  // a folder no file names
    touch(QStringLiteral("Tar.XML"));            // a document of another case of extension
    touch(QStringLiteral("Run.seq"));            // a sequence with its code: no documents
    touch(QStringLiteral("Run.cod"));
    touch(QStringLiteral("Run.DEF"));
    touch(QStringLiteral("Note.txt"));           // any other file of that title
    touch(QStringLiteral(".Hidden.5kV"));        // hidden, but a file of that title all the same
    touch(QStringLiteral("G\u00e4s.1"));         // the title in its composed form
    struct TCase {
        const char* Typed;
        bool Refused;         // as a document's name
        bool SequenceRefused;  // as a sequence's (the folder in use)
    };
    for (const TCase c : {TCase{"Oil 2.5kV", true, true}, {"Oil 2", true, true}, {"Oil 2.xml", true, true},
                          {"Oil 2.5kV.xml", true, true}, {"oil 2", false, false}, {"Oil 2 ", false, false},
                          {"Oil 2.5", false, false}, {"Oil 25", false, false},
                          // No "Gas 1/" yet: "Gas 1.5kV" names it all the same.
                          {"Gas 1", true, false}, {"Gas 1.xml", true, false}, {"Gas 1.5kV", true, true},
                          {"Gas 1.", false, false}, {"Gas 1 ", false, false}, {"gas 1", false, false},
                          {"Own", false, false}, {"Own.xml", false, false}, {"Bare", false, false},
                          {"Free", false, false}, {"Tar", true, false}, {"Tar.XML", false, false},
                          {"Run", false, false}, {"Note", true, false}, {"Note.txt", true, true},
                          {".Hidden", true, false}, {"Ga\u0308s", false, false}, {"G\u00e4s", true, false}}) {
        const QString file = DocumentFileName(tmp.File(QString::fromUtf8(c.Typed)), QStringLiteral(".xml"));
        const QString refusal = DocumentNameRefusal(file);
        EXPECT_EQ(!refusal.isEmpty(), c.Refused) << c.Typed << " " << refusal.toStdString();
        EXPECT_EQ(!DocumentNameRefusal(file, TNameRule::FolderInUse).isEmpty(), c.SequenceRefused) << c.Typed;
    }
    EXPECT_TRUE(DocumentNameRefusal(tmp.File(QStringLiteral("Oil 2.5kV.xml"))).contains(QStringLiteral("\"Oil 2.5kV\"")));
    EXPECT_TRUE(DocumentNameRefusal(tmp.File(QStringLiteral("Gas 1.xml"))).contains(QStringLiteral("\"Gas 1\"")));
}

TEST(WinToolsFileNames, ShortenPathName)
{
    struct TCase {
        QString Path;
        int N;
        bool WithExt;
        QString Result;
    };
    const TCase cases[] = {
        {"C:\\Prog\\KQ\\Data\\6350\\Sample.xml", 2, false, "C:\\..\\Data\\6350\\Sample"},
        {"C:\\Prog\\KQ\\Data\\6350\\Sample.xml", 2, true, "C:\\..\\Data\\6350\\Sample.xml"},
        {"/home/op/Data/6350/Sample.xml", 2, false, "/../Data/6350/Sample"},
        {"/home/op/Data/6350/Sample.xml", 3, true, "/../op/Data/6350/Sample.xml"},
        // Folders that fit are shown whole, the extension once.
        {"C:\\Data\\Sample.xml", 2, true, "C:\\Data\\Sample.xml"},
        {"/Data/Sample.xml", 2, false, "/Data/Sample"},
        {"   ", 2, false, ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ShortenPathName(c.Path, c.N, false, ".xml", c.WithExt), c.Result) << c.Path.toStdString();
    // The filter decides whether the title loses its extension.
    EXPECT_EQ(ShortenPathName("/a/b/c/d.cfg", 1, false, ".xml", false), "/../c/d.cfg");
}

TEST(WinToolsFileNames, UniqueFileNameCountsOnFromTheTrailingNumber)
{
    TTempFolder tmp;
    const QString name = tmp.File("ScreenShot.jpg");
    EXPECT_EQ(UniqueFileName(name), name);  // free: unchanged
    WriteFileBytes(name, "x");
    WriteFileBytes(tmp.File("ScreenShot1.jpg"), "x");
    EXPECT_EQ(UniqueFileName(name), tmp.File("ScreenShot2.jpg"));
    WriteFileBytes(tmp.File("Shot9.jpg"), "x");
    EXPECT_EQ(UniqueFileName(tmp.File("Shot9.jpg")), tmp.File("Shot10.jpg"));
}

TEST(WinToolsFiles, SizeDateTextAndExclusiveOpen)
{
    TTempFolder tmp;
    const QString big = tmp.File("big.bin");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(int64_t(5) << 30));  // sparse, beyond 32 bits
    }
    EXPECT_EQ(GetFileSizeOf(big), int64_t(5) << 30);
    EXPECT_EQ(GetFileSizeOf(tmp.File("missing")), -1);

    const QString dated = tmp.File("dated.txt");
    WriteFileBytes(dated, "x");
    {
        QFile f(dated);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2024, 3, 7), QTime(12, 0)), QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(FileDateStr(dated), "07.03.24");
    EXPECT_EQ(FileDateStr(tmp.File("missing")), "");

    // Text files: UTF-8 round trip; an 8-bit file reads as Windows-1252.
    const QString text = QString::fromUtf8("Grüße\r\n€ 5");
    ASSERT_TRUE(SaveTextFile(tmp.File("t.txt"), text));
    QString back;
    ASSERT_TRUE(LoadTextFile(tmp.File("t.txt"), back));
    EXPECT_EQ(back, text);
    WriteFileBytes(tmp.File("ansi.txt"), QByteArray("Gr\xFC\xDF" "e \x80", 7));
    ASSERT_TRUE(LoadTextFile(tmp.File("ansi.txt"), back));
    EXPECT_EQ(back, QString::fromUtf8("Grüße €"));
    EXPECT_FALSE(LoadTextFile(tmp.File("missing"), back));

    EXPECT_TRUE(CanOpenExclusive(dated));
    EXPECT_FALSE(CanOpenExclusive(tmp.File("missing")));
    const int fd = ::open(QFile::encodeName(dated).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // someone else holds it
    EXPECT_FALSE(CanOpenExclusive(dated));
    ::close(fd);
    EXPECT_TRUE(CanOpenExclusive(dated));
}

TEST(WinToolsFiles, AccessRights)
{
    TTempFolder tmp;
    const QString f = tmp.File("ro.txt");
    WriteFileBytes(f, "x");
    EXPECT_TRUE(CheckAccessRights(GENERIC_WRITE, f));
    EXPECT_TRUE(CheckAccessRights(GENERIC_WRITE, tmp.Path()));
    EXPECT_TRUE(CheckAccessRights(GENERIC_READ, f));
    EXPECT_FALSE(CheckAccessRights(GENERIC_EXECUTE, f));
    EXPECT_FALSE(CheckAccessRights(GENERIC_WRITE, tmp.File("missing")));
    ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0444), 0);
    if (::geteuid() != 0) {  // root may write anyway
        EXPECT_FALSE(CheckAccessRights(GENERIC_WRITE, f));
    }
    EXPECT_TRUE(CheckAccessRights(GENERIC_READ, f));
}

TEST(WinToolsFiles, ShellCopyFilesCopiesFilesFoldersAndWildcards)
{
    TTempFolder tmp;
    QDir(tmp.Path()).mkpath("src/Sequences/sub");
    WriteFileBytes(tmp.File("src/Sequences/a.seq"), "A");
    WriteFileBytes(tmp.File("src/Sequences/sub/b.seq"), "B");
    WriteFileBytes(tmp.File("src/one.cfg"), "1");
    WriteFileBytes(tmp.File("src/two.cfg"), "2");
    QDir(tmp.Path()).mkpath("dst");

    // A folder into an existing folder, with its contents.
    EXPECT_TRUE(ShellCopyFiles(tmp.File("src/Sequences"), tmp.File("dst")));
    EXPECT_EQ(ReadFileBytes(tmp.File("dst/Sequences/a.seq")), "A");
    EXPECT_EQ(ReadFileBytes(tmp.File("dst/Sequences/sub/b.seq")), "B");
    // Again: existing files are overwritten without asking.
    WriteFileBytes(tmp.File("src/Sequences/a.seq"), "A2");
    EXPECT_TRUE(ShellCopyFiles(tmp.File("src/Sequences"), tmp.File("dst")));
    EXPECT_EQ(ReadFileBytes(tmp.File("dst/Sequences/a.seq")), "A2");
    // A file to a new name, with "\" as delimiter.
    EXPECT_TRUE(ShellCopyFiles(tmp.File("src\\one.cfg"), tmp.File("dst\\uno.cfg")));
    EXPECT_EQ(ReadFileBytes(tmp.File("dst/uno.cfg")), "1");
    // Wildcards: files only.
    EXPECT_TRUE(ShellCopyFiles(tmp.File("src/*.cfg"), tmp.File("cfgs")));
    EXPECT_EQ(ReadFileBytes(tmp.File("cfgs/two.cfg")), "2");
    EXPECT_FALSE(QFileInfo::exists(tmp.File("cfgs/Sequences")));
    EXPECT_FALSE(ShellCopyFiles(tmp.File("src/missing.cfg"), tmp.File("dst")));
}

// ---- INI lists --------------------------------------------------------------------

TEST(WinToolsIni, StringListsRoundTripWhole)
{
    TIniFile ini;
    const QStringList hist{"plain", "say \"hi\"", "", "after the empty one", " blanks "};
    WriteStringsToIni(ini, "Input", "Hist", hist);
    EXPECT_EQ(ini.ReadString("Input", "Hist.List[1]"), "\"say \"\"hi\"\"\"");
    QStringList back{"old"};
    ReadStringsFromIni(ini, "Input", "Hist", back);
    EXPECT_EQ(back, hist);

    // A shorter list replaces a longer one, also beyond the first 201 keys.
    QStringList longList;
    for (int i = 0; i < 250; ++i)
        longList << QString::number(i);
    WriteStringsToIni(ini, "Input", "Hist", longList);
    WriteStringsToIni(ini, "Input", "Hist", {"x", "y"});
    ReadStringsFromIni(ini, "Input", "Hist", back);
    EXPECT_EQ(back, (QStringList{"x", "y"}));
    EXPECT_EQ(ini.ReadSection("Input").size(), 2);
}

// Items with line breaks of any kind are written on one line each and read
// back whole from the file; an item of an existing file holding "/r/n"
// reads as it always did.
TEST(WinToolsIni, ListItemsWithLineBreaksSurviveTheFile)
{
    TTempFolder dir;
    const QString file = dir.File("list.ini");
    const QStringList items{"a\r\nb", "c\nd", "e\rf", "\n", "x/r/ny", "/c/r/l/f/s/l", "km/h"};
    {
        TIniFile ini(file);
        WriteStringsToIni(ini, "S", "L", items);
        WriteStringsToIni(ini, "S", "Next", {"after"});
        ASSERT_TRUE(ini.UpdateFile());
    }
    TIniFile back(file);
    QStringList read;
    ReadStringsFromIni(back, "S", "L", read);
    EXPECT_EQ(read, items);
    ReadStringsFromIni(back, "S", "Next", read);
    EXPECT_EQ(read, QStringList{"after"});

    TIniFile old;
    old.SetText("[S]\r\nL.List[0]=\"two/r/nlines\"\r\n");
    ReadStringsFromIni(old, "S", "L", read);
    EXPECT_EQ(read, QStringList{"two/r/nlines"});
}

TEST(WinToolsIni, ReadsExistingFilesAndLeavesListWithoutEntries)
{
    TIniFile ini;
    ini.SetText("[IPList]\r\nLAN.List[0]=\"192.168.0.10\"\r\nLAN.List[1]=\"10.0.0.1\"\r\nOther=1\r\n");
    QStringList list{"keep"};
    ReadStringsFromIni(ini, "IPList", "Missing", list);
    EXPECT_EQ(list, QStringList{"keep"});
    ReadStringsFromIni(ini, "IPList", "", list);
    EXPECT_EQ(list, QStringList{"keep"});
    ReadStringsFromIni(ini, "IPList", "LAN", list);
    EXPECT_EQ(list, (QStringList{"192.168.0.10", "10.0.0.1"}));
    WriteStringsToIni(ini, "IPList", "", {"a"});
    EXPECT_EQ(ini.ReadSection("IPList").size(), 3);
}

// ---- Debug output -----------------------------------------------------------------

TEST(WinToolsDebug, LevelFilterLineFormatAndEditWindow)
{
    TDebugCapture cap;
    const int32_t old = DebugLevel.load();
    DebugLevel = 3;
    DebugLog(2, 0, "below %d", {2});
    DebugLog(3, 0, "at %d", {3});
    DebugLogNoTime(4, 0, "plain %s", {"text"});
    DebugLogNoTime(1, 0, "dropped", {});
    DebugOut("off", false);
    DebugOutFmt("%s %d %d %d %d Font %d", {"pnDummy2", 1, 2, 3, 4, 9}, true);
    DebugOutFmt("bad %d", {"text"}, true);  // a bad format is swallowed
    DebugLog(5, 0, "bad %d", {"text"});
    DebugLevel = old;

    const QStringList lines = cap.Take();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(QRegularExpression("^[ \\d]\\d:[ \\d]\\d:[ \\d]\\d:[ \\d]{3}\\d \\tat 3$").match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], "plain text");
    EXPECT_EQ(lines[2], "pnDummy2 1 2 3 4 Font 9");

    // A handle receives "select the end" and the line.
    QObject owner;
    std::vector<TMessage> got;
    const HWND h = AllocateHWnd(&owner, [&](TMessage& m) { got.push_back(m); });
    DebugLogLine(h, "to the edit %d", {1});
    ASSERT_TRUE(WaitUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got[0].Msg, EM_SETSEL);
    EXPECT_EQ(got[0].WParam, WPARAM(INTPTR_MAX));
    EXPECT_EQ(got[1].Msg, EM_REPLACESEL);
    EXPECT_TRUE(got[1].Text.endsWith("\tto the edit 1"));
}

TEST(WinToolsDebug, SilentWithoutSink)
{
    SetDebugSink(nullptr);
    DebugOut("nobody listens", true);  // must not crash
    SUCCEED();
}

// ---- Components, system -------------------------------------------------------------

TEST(WinToolsSystem, ComponentFullName)
{
    TComponent root;  // unnamed, like the application object
    auto* form = new TComponent(&root);
    form->SetName("KQMainForm");
    auto* frame = new TComponent(form);
    frame->SetName("ScopeFrame");
    EXPECT_EQ(ComponentFullName(frame), "KQMainForm.ScopeFrame");
    root.SetName("App");
    EXPECT_EQ(ComponentFullName(frame), "App.KQMainForm.ScopeFrame");
    EXPECT_EQ(ComponentFullName(nullptr), "");
}

// The message is posted from another thread while DelayMs waits: a timer that
// only the wait's own event loop can run starts the poster and lets it finish
// before the loop goes on, so no scheduling decides whether the post falls
// into the wait. Spinning shows as the event dispatcher waking over and over
// without sleeping in between, which is counted, whatever the machine's load.
TEST(WinToolsSystem, DelayMsDeliversEventsPostedMeanwhileWithoutSpinning)
{
    QObject owner;
    int delivered = 0;
    bool posted = false;
    const HWND h = AllocateHWnd(&owner, [&](TMessage&) { ++delivered; });
    QTimer::singleShot(0, &owner, [&] {
        std::thread poster([h] { PostMessage(h, WM_USER, 0, 0); });
        poster.join();
        posted = true;
    });
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_NE(dispatcher, nullptr);
    int wakes = 0, blocks = 0;
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &owner, [&] { ++wakes; });
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &owner, [&] { ++blocks; });
    struct rusage before {}, after {};
    getrusage(RUSAGE_THREAD, &before);
    const uint32_t start = TickCount();
    DelayMs(50);
    const uint32_t waited = TicksSince(start);
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_TRUE(posted);
    EXPECT_EQ(delivered, 1);
    EXPECT_GE(waited, 50u);
    // A handful of wake-ups (the timer, the post, the end of the wait) with
    // the thread asleep in between; a busy loop wakes thousands of times.
    EXPECT_LE(wakes, 20);
    const long cpuMs = ((after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1000000L +
                        (after.ru_utime.tv_usec - before.ru_utime.tv_usec) +
                        (after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1000000L +
                        (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1000;
    EXPECT_LT(cpuMs, long(waited) / 2);

    // No wait at all: the loop is not entered.
    wakes = blocks = 0;
    DelayMs(0);
    EXPECT_EQ(wakes, 0);
    EXPECT_EQ(blocks, 0);
}

TEST(WinToolsSystem, KillOtherInstancesEndsWhatTheAnswersAllow)
{
    const QString own = OwnExeFileName();
    const int64_t ownPid = QCoreApplication::applicationPid();
    std::vector<std::pair<int64_t, int>> sent;
    std::vector<int64_t> gone;
    TManualClock clock;
    TScopedClock scopedClock(clock);
    SetProcessHooks(
        [&](std::vector<TProcessEntry>& list) {
            // 105 is another user's copy: neither asked about nor ended.
            const int64_t me = int64_t(::getuid());
            list.clear();
            for (const TProcessEntry& p : std::vector<TProcessEntry>{
                     {ownPid, own, me}, {101, own}, {102, own.toUpper(), me}, {103, "other"}, {105, own, me + 1},
                     {104, own, me}})
                if (std::find(gone.begin(), gone.end(), p.ProcessID) == gone.end())
                    list.push_back(p);
            return true;
        },
        [&](int64_t pid, int sig) {
            if (pid == 104)
                return false;  // refused
            sent.emplace_back(pid, sig);
            gone.push_back(pid);  // ends at once
            return true;
        });
    TScriptedDialogs dlg;
    TScopedDialogs scoped(dlg);
    dlg.Push(mrNo);   // 101
    dlg.Push(mrYes);  // 102
    dlg.Push(mrYes);  // 104, refused
    dlg.Push(mrOk);   // the failure message
    EXPECT_TRUE(KillOtherInstances());
    EXPECT_EQ(sent, (std::vector<std::pair<int64_t, int>>{{102, SIGTERM}}));
    const auto req = dlg.Requests();
    ASSERT_EQ(req.size(), 4u);
    EXPECT_EQ(req[0].Text, QString("There is another process \"%1\" running\r\nDo you want to kill it?").arg(own));
    EXPECT_EQ(req[0].Buttons, mbYesNo);
    EXPECT_EQ(req[1].Text, QString("There is another process \"%1\" running\r\nDo you want to kill it?").arg(own.toUpper()));
    EXPECT_EQ(req[3].Text, QString("Cannot terminate process \"%1\".").arg(own));
    EXPECT_EQ(req[3].Type, mtInformation);

    // Nobody ended, and a list that cannot be read: False.
    dlg.Clear();
    gone.clear();
    dlg.Push(mrNo);
    dlg.Push(mrNo);
    dlg.Push(mrNo);
    EXPECT_FALSE(KillOtherInstances());
    SetProcessHooks([](std::vector<TProcessEntry>&) { return false; }, nullptr);
    dlg.Clear();
    EXPECT_FALSE(KillOtherInstances());
    EXPECT_EQ(dlg.Count(), 0);
    SetProcessHooks(nullptr, nullptr);
}

// The other copy may hold the high voltage on: the question defaults to No,
// and Yes first asks the copy to end (SIGTERM, its own close sequence); only
// a copy still running after the grace time is killed. The wait runs on the
// manual clock: each poll moves it on.
TEST(WinToolsSystem, KillOtherInstancesDefaultsToNoAndKillsOnlyACopyThatOutlivesTheGrace)
{
    const QString own = OwnExeFileName();
    const int64_t me = int64_t(::getuid());
    TManualClock clock(50000);
    TScopedClock scopedClock(clock);
    struct TCopy {
        int64_t Pid;
        int Answer;       // the operator's answer
        int64_t EndsAfter;  // ms after SIGTERM until it is gone; -1: never
        bool TermRefused;
    };
    const TCopy copies[] = {
        {201, mrNo, 0, false},      // left alone
        {202, mrYes, 0, false},     // gone at the first look
        {203, mrYes, 3400, false},  // a slow close sequence, within the grace
        {204, mrYes, -1, false},    // hangs: killed after the grace
        {205, mrYes, 5300, false},  // too slow: killed as well
        {206, mrYes, -1, true},     // cannot be signalled
    };
    struct TSent {
        int64_t Pid;
        int Signal;
        uint32_t At;
        bool operator==(const TSent&) const = default;
    };
    std::vector<TSent> sent;
    std::map<int64_t, uint32_t> termAt;
    std::set<int64_t> killed;
    const auto running = [&](const TCopy& c) {
        if (killed.count(c.Pid))
            return false;
        const auto t = termAt.find(c.Pid);
        return t == termAt.end() || c.EndsAfter < 0 || TicksSince(t->second) < uint32_t(c.EndsAfter);
    };
    SetProcessHooks(
        [&](std::vector<TProcessEntry>& list) {
            list.clear();
            for (const TCopy& c : copies)
                if (running(c))
                    list.push_back({c.Pid, own, me});
            return true;
        },
        [&](int64_t pid, int sig) {
            const TCopy& c = *std::find_if(std::begin(copies), std::end(copies), [&](const TCopy& x) { return x.Pid == pid; });
            if (c.TermRefused)
                return false;
            sent.push_back({pid, sig, TickCount()});
            if (sig == SIGTERM)
                termAt[pid] = TickCount();
            else if (sig == SIGKILL)
                killed.insert(pid);
            return true;
        });
    TScriptedDialogs dlg;
    TScopedDialogs scoped(dlg);
    for (const TCopy& c : copies)
        dlg.Push(c.Answer);
    dlg.Push(mrOk);  // "Cannot terminate" of 206
    EXPECT_TRUE(KillOtherInstances());

    const auto req = dlg.Requests();
    ASSERT_EQ(req.size(), std::size(copies) + 1);
    for (size_t i = 0; i < std::size(copies); ++i) {
        EXPECT_EQ(req[i].Buttons, mbYesNo) << i;
        EXPECT_EQ(req[i].DefaultResult, mrNo) << i;
    }
    EXPECT_EQ(req.back().Text, QString("Cannot terminate process \"%1\".").arg(own));
    // SIGTERM to every copy answered with Yes; SIGKILL only to those still
    // listed when the grace time is over, no earlier.
    ASSERT_EQ(sent.size(), 6u);
    const int64_t order[] = {202, 203, 204, 204, 205, 205};
    const int expectedSignals[] = {SIGTERM, SIGTERM, SIGTERM, SIGKILL, SIGTERM, SIGKILL};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].Pid, order[i]) << i;
        EXPECT_EQ(sent[i].Signal, expectedSignals[i]) << i;
    }
    for (size_t i : {3u, 5u}) {
        EXPECT_GE(sent[i].At - sent[i - 1].At, KillOtherInstanceGraceMs) << sent[i].Pid;
        EXPECT_LT(sent[i].At - sent[i - 1].At, KillOtherInstanceGraceMs + 2 * KillOtherInstancePollMs) << sent[i].Pid;
    }
    // The slow close ended within the grace: the next question came without the full wait.
    EXPECT_LT(sent[2].At - sent[1].At, 3400 + 2 * KillOtherInstancePollMs);

    // A quiet start (no operator: the default answer) ends nobody.
    SetDialogService(nullptr);
    sent.clear();
    termAt.clear();
    killed.clear();
    EXPECT_FALSE(KillOtherInstances());
    EXPECT_TRUE(sent.empty());
    SetDialogService(&dlg);
    SetProcessHooks(nullptr, nullptr);
}

TEST(WinToolsSystem, ProcessListFromProcHoldsThisProcess)
{
    std::vector<TProcessEntry> list;
    ASSERT_TRUE(ListRunningProcesses(list));
    bool found = false;
    for (const TProcessEntry& p : list)
        if (p.ProcessID == QCoreApplication::applicationPid())
            found = p.ExeFile == OwnExeFileName() && p.OwnerId == int64_t(::getuid());
    EXPECT_TRUE(found);
    EXPECT_FALSE(TerminateProcessByID(0, SIGTERM));
}

TEST(WinToolsSystem, ShutdownAndElevationOnlyThroughHooks)
{
    std::vector<bool> shutdowns;
    SetShutdownHook([&](bool reboot) { shutdowns.push_back(reboot); });
    ShutdownWindows(false);
    ShutdownWindows(true);
    EXPECT_EQ(shutdowns, (std::vector<bool>{false, true}));
    SetShutdownHook(nullptr);

    EXPECT_FALSE(RunAsAdmin(0, "/bin/true", ""));  // no hook: not started
    QString seen;
    SetRunAsAdminHook([&](const QString& program, const QString& params) {
        seen = program + " " + params;
        return true;
    });
    EXPECT_TRUE(RunAsAdmin(0, "setup", "/S"));
    EXPECT_EQ(seen, "setup /S");
    SetRunAsAdminHook(nullptr);
    ShowTaskbar(true);  // no task bar here: nothing happens
}

TEST(WinToolsSystem, ExecuteAndWaitRunsInTheProgramFolder)
{
    // clang 14's ThreadSanitizer runtime stops with a failed internal check
    // when Qt starts a process (its clone() after fork); the test runs in the
    // other stages.
    if (kUnderThreadSanitizer)
        GTEST_SKIP() << "starting a process is not supported under this ThreadSanitizer runtime";
    TTempFolder tmp;
    const QString script = tmp.File("job.sh");
    WriteFileBytes(script, "#!/bin/sh\npwd > where.txt\nsleep 0.5\necho \"$1\" > arg.txt\n");
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0755), 0);
    int calls = 0;
    uint32_t lastElapsed = 0;
    int tag = 42;
    ASSERT_TRUE(ExecuteAndWait(0, script, "\"two words\"", [&](void* user, uint32_t ms) {
        EXPECT_EQ(user, &tag);
        ++calls;
        lastElapsed = ms;
    }, &tag));
    EXPECT_GE(calls, 1);
    EXPECT_GT(lastElapsed, 0u);
    EXPECT_EQ(ReadFileBytes(tmp.File("where.txt")).trimmed(), QFileInfo(tmp.Path()).canonicalFilePath().toUtf8());
    EXPECT_EQ(ReadFileBytes(tmp.File("arg.txt")).trimmed(), "two words");
    EXPECT_TRUE(ExecuteAndWait(0, "/bin/true", ""));
    EXPECT_FALSE(ExecuteAndWait(0, tmp.File("missing.sh"), ""));
}

TEST(WinToolsSystem, MemoryAndErrorTexts)
{
    EXPECT_GT(GetAvailPhysMem(), uint64_t(0));
    EXPECT_FALSE(SysErrorText(ENOENT).isEmpty());
    EXPECT_NE(GetExeFolder().right(1), "");
    EXPECT_TRUE(GetExeFolder().endsWith('/'));
    EXPECT_EQ(GetAppFolder(), GetExeFolder());
}
