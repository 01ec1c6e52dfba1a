// ctest-labels: threads
#include "core/LogFile.h"
#include "platform/Dialogs.h"
#include "platform/WallClock.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Month, day, hour, minute and second all have one digit, so the expected 04.03.26 and 05:06:07
// also prove the zero padding.
const QDateTime kFixed(QDate(2026, 3, 4), QTime(5, 6, 7));

}  // namespace

// Pins the columns as bytes: date if on, time if on, then the text, split by tabs. The text is
// padded with blanks to 30 characters, so "Hello" gets 25 and an empty text gets 30.
TEST(LogFile, LineFormatIsByteExact)
{
    TTempFolder dir;
    TScopedNow now(kFixed);
    TLogFile log(dir.File("a.log"), false);
    // The memory figure changes from run to run, so a byte comparison needs the column off.
    log.SetWithMemory(false);
    EXPECT_TRUE(log.WriteLog("Hello"));
    log.SetWithDate(true);
    EXPECT_TRUE(log.WriteLog(""));
    log.SetWithTime(false);
    // 36 characters pass the width of 30. The micro sign is one byte in Windows-1252 but two in
    // UTF-8, so it also pins the encoding.
    const QString longText = QString(35, QLatin1Char('x')) + QChar(0x00B5);
    EXPECT_TRUE(log.WriteLog(longText));
    const QByteArray want = "05:06:07\tHello" + QByteArray(25, ' ') + "\r\n" +
                            "04.03.26\t05:06:07\t" + QByteArray(30, ' ') + "\r\n" +
                            "04.03.26\t" + QByteArray(35, 'x') + "\xB5\r\n";  // never cut; Windows-1252
    EXPECT_EQ(ReadFileBytes(log.FileName()), want);
}

TEST(LogFile, MemoryColumn)
{
    TTempFolder dir;
    TScopedNow now(kFixed);
    TLogFile log(dir.File("m.log"), false);
    EXPECT_TRUE(log.WithMemory());
    EXPECT_TRUE(log.WithTime());
    EXPECT_FALSE(log.WithDate());
    EXPECT_TRUE(log.WriteLog("x"));
    const QString line = QString::fromLatin1(ReadFileBytes(log.FileName()));
    // One x and 29 blanks fill the 30 characters. The amount of memory is captured and only
    // checked to be positive, as it can't be predicted.
    const QRegularExpression re("^05:06:07\\tx {29}\\tMemavail: (\\d+)\\r\\n$");
    const auto m = re.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    EXPECT_GT(m.captured(1).toLongLong(), 0);
}

TEST(LogFile, FileNamesDeletionAndDisabling)
{
    // A bare name is placed in the folder of the program, while a full path, as below, is kept as
    // given.
    TLogFile bare("kq_logfile_test_bare.log", false);
    EXPECT_EQ(bare.FileName(), QCoreApplication::applicationDirPath() + "/kq_logfile_test_bare.log");

    TTempFolder dir;
    const QString path = dir.File("d.log");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old\r\n");
    }
    // Both logs name the same file, so the order counts: false must be seen to leave the old file
    // in place before true deletes it on construction.
    TLogFile keep(path, false);
    EXPECT_EQ(keep.FileName(), path);
    EXPECT_TRUE(QFile::exists(path));
    TLogFile fresh(path, true);
    EXPECT_FALSE(QFile::exists(path));

    fresh.SetEnabled(false);
    EXPECT_FALSE(fresh.WriteLog("nothing"));
    EXPECT_FALSE(QFile::exists(path));  // not even created
    fresh.SetEnabled(true);
    EXPECT_TRUE(fresh.WriteLog("line"));
    EXPECT_TRUE(QFile::exists(path));
    fresh.DeleteLogFile();
    EXPECT_FALSE(QFile::exists(path));
    fresh.DeleteLogFile();  // a missing file is no error
}

// The order between the threads is free. What must hold is that each line is whole and that the
// lines of one thread keep their order.
TEST(LogFile, ThreadsNeverInterleaveLines)
{
    TTempFolder dir;
    TLogFile log(dir.File("t.log"), true);
    log.SetWithMemory(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The number is captured by value because the loop variable changes and ends while the
        // thread runs.
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 500; ++i)
                log.WriteLog(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    }
    // The file is complete only after the joins, and destroying a thread that is still joinable
    // would end the program.
    for (auto& th : threads)
        th.join();
    const QList<QByteArray> lines = ReadFileBytes(log.FileName()).split('\n');
    // 4 times 500 lines give 2000 line ends and so 2001 parts. The check is fatal because the loop
    // below indexes the list.
    ASSERT_EQ(lines.size(), 2001);  // the text ends with a line end
    EXPECT_TRUE(lines.last().isEmpty());
    const QRegularExpression re("^\\d\\d:\\d\\d:\\d\\d\\tthread \\d line \\d+ *\\r$");
    int next[4] = {0, 0, 0, 0};
    for (int i = 0; i < 2000; ++i) {
        const QString line = QString::fromLatin1(lines[i]);
        ASSERT_TRUE(re.match(line).hasMatch()) << line.toStdString();
        // Taking out the padding and the carriage return leaves four words, such as "thread", "2",
        // "line", "37", with the numbers at 1 and 3.
        const QStringList parts = line.split('\t')[1].simplified().split(' ');
        const int t = parts[1].toInt();
        EXPECT_EQ(parts[3].toInt(), next[t]++);  // each thread's lines in order
    }
}

TEST(LogFile, OpenFailureAsksOnceOnTheMainThread)
{
    TTempFolder dir;
    // A regular file where the path needs a folder makes the open fail.
    const QString blocker = dir.File("plain");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString path = blocker + "/sub.log";  // below a regular file
    TScriptedDialogs dialogs;
    TScopedDialogs scoped(dialogs);
    TLogFile log(path, false);
    // The answer is queued first because WriteLog asks before it returns.
    dialogs.Push(mrCancel);
    EXPECT_FALSE(log.WriteLog("lost"));
    ASSERT_EQ(dialogs.Count(), 1);
    const TDialogRequest r = dialogs.Requests()[0];
    EXPECT_EQ(r.Text, "Cannot open Log file: " + path + ".\r\n");
    EXPECT_EQ(r.Caption, "");
    EXPECT_EQ(r.Buttons, TMsgDlgButtons(mbRetry | mbCancel));
    EXPECT_TRUE(log.Abort);

    // Retry opens again; Cancel then gives up.
    dialogs.Clear();
    // The first open fails and Retry is answered, the second fails and Cancel is answered, hence
    // two dialogs. The Abort left by the earlier Cancel doesn't keep WriteLog from trying again.
    dialogs.Push(mrRetry);
    dialogs.Push(mrCancel);
    EXPECT_FALSE(log.WriteLog("lost"));
    EXPECT_EQ(dialogs.Count(), 2);

    // A Retry after the cause is gone writes the line.
    dialogs.Clear();
    EXPECT_TRUE(log.Abort);
    // The cause is removed while the dialog is being answered: the file gives way to a folder of
    // the same name, so the next open succeeds and clears Abort.
    dialogs.Responder = [&](const TDialogRequest&) {
        QFile::remove(blocker);
        QDir().mkdir(blocker);
        return TDialogAnswer{mrRetry, QString()};
    };
    EXPECT_TRUE(log.WriteLog("kept"));
    EXPECT_EQ(dialogs.Count(), 1);
    EXPECT_FALSE(log.Abort);
    EXPECT_TRUE(ReadFileBytes(path).contains("kept"));
}

TEST(LogFile, OpenFailureOnAWorkerNeverAsks)
{
    TTempFolder dir;
    const QString blocker = dir.File("plain");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TScriptedDialogs dialogs;
    TScopedDialogs scoped(dialogs);
    TLogFile log(blocker + "/sub.log", false);
    // Starts as true, so the false must come from the worker. The join makes the plain bool
    // readable here.
    bool result = true;
    std::thread worker([&] { result = log.WriteLog("lost"); });
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(dialogs.Count(), 0);
    EXPECT_FALSE(log.Abort);
}

// Pop takes the newest entry, as PopLast does, and PopFirst the oldest. Popping an empty queue
// returns an empty string.
TEST(StrQueueList, PopOrderAndEmptyPops)
{
    TStrQueueList q;
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(q.Pop(), "");
    EXPECT_EQ(q.PopFirst(), "");
    EXPECT_EQ(q.PopLast(), "");
    for (const char* s : {"a", "b", "c"})
        q.Push(s);
    EXPECT_FALSE(q.IsEmpty());
    EXPECT_EQ(q.Pop(), "c");
    EXPECT_EQ(q.PopFirst(), "a");
    EXPECT_EQ(q.PopLast(), "b");
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(q.PopFirst(), "");
    q.Push("d");  // still usable after empty pops
    q.Acquire();  // the lock is free again
    q.Release();
    EXPECT_EQ(q.PopFirst(), "d");
    q.Push("e");
    q.Clear();
    EXPECT_TRUE(q.IsEmpty());
}

TEST(StrQueueList, ProducersAndOneConsumer)
{
    TStrQueueList q;
    constexpr int kProducers = 4, kLines = 1000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&q, p] {
            for (int i = 0; i < kLines; ++i)
                q.Push(QStringLiteral("%1:%2").arg(p).arg(i));
        });
    }
    int next[kProducers] = {0, 0, 0, 0};
    int received = 0;
    std::thread consumer([&] {
        // Counts the lines, since an empty queue may only mean that the producers are behind.
        while (received < kProducers * kLines) {
            // Only this thread pops, so an entry seen by IsEmpty is still there for PopFirst. A
            // second consumer would break that.
            while (!q.IsEmpty()) {
                const QStringList parts = q.PopFirst().split(':');
                const int p = parts[0].toInt();
                EXPECT_EQ(parts[1].toInt(), next[p]++);
                ++received;
            }
            std::this_thread::yield();
        }
    });
    for (auto& t : producers)
        t.join();
    consumer.join();
    EXPECT_EQ(received, kProducers * kLines);
    EXPECT_TRUE(q.IsEmpty());
}
