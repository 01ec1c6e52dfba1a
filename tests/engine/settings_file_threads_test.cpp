// ctest-labels: threads
// Loads and stores of the settings file from several threads are serialised:
// every load sees a whole file and every store leaves one.
#include "engine/KQFolders.h"
#include "engine/KQSettingsFile.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Four threads share one settings file object, and each stores its own values and loads them back
// 25 times. Hooks on that object count errors and torn reads in atomics, which are judged once the
// threads have been joined. The folder environment is set up before the first store and finalised
// after the last use of the file names.
TEST(SettingsFileThreads, ConcurrentLoadsAndStoresSeeWholeFiles)
{
    TTempFolder tmp;
    const QString prog = tmp.File("kq6350");
    {
        // Opening for writing creates an empty program file; the scope closes it.
        QFile f(prog);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TKQFolderEnvironment env;
    env.ProgramFile = prog;
    env.AppDataRoot = tmp.File("appdata");
    env.DocumentsRoot = tmp.File("docs");
    env.ApplicationTitle = "6350";
    env.IsWritable = [](const QString&) { return true; };
    KQFoldersInitialization(env);

    TKQSettingsFile file;
    std::atomic<int> errors{0};
    file.OnError = [&](const QString&) { ++errors; };
    // A member section that a torn file would lose.
    file.OnStoreMembers = [](TIniFile& ini) { ini.WriteString("RefSensor", "Marker", "present"); };
    std::atomic<int> torn{0};
    file.OnLoadMembers = [&](const TIniFile& ini) {
        // A file without Globals is not counted, only one with Globals but no marker.
        if (ini.SectionExists("Globals") && ini.ReadString("RefSensor", "Marker") != "present")
            ++torn;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            TKQSettings s;
            s.SerialNr = QString("T%1").arg(t);
            for (int i = 0; i < 25; ++i) {
                // Ranges never overlap: thread 2 writes 200 to 224.
                s.MaxCBCurrent = t * 100 + i;
                file.StoreSettings(s, 6350);
                TKQSettings read;
                file.LoadSettings(read, false);
                // Another thread may have stored in between, so any T serial is accepted.
                if (!read.SerialNr.startsWith('T'))
                    ++torn;
            }
        });
    for (std::thread& th : threads)
        th.join();

    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    TIniFile final(KQWinCFGFileName);
    EXPECT_EQ(final.ReadString("RefSensor", "Marker"), QString("present"));
    EXPECT_TRUE(QFileInfo::exists(KQWinBackupFileName));
    KQFoldersFinalization();
}
