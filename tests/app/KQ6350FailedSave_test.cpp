// ctest-labels: threads
// The whole program ("/SIM", in-process and offscreen): a save that cannot be
// written, asked by a remote controller over TCP on 127.0.0.1 (SAVE) or by
// the operator ("Save As" of the file manager), changes nothing: the
// document keeps its file and the title its name, the next recording goes
// into the document's own file, and that file loads. A SAVE whose document
// file is written while its report cannot be is done, and said to be.
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQFileManager.h"
#include "app/KQProgramStart.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/PanelButton.h"
#include "document/MQXML.h"
#include "engine/KQFolders.h"
#include "remote/KQ6350Remote.h"
#include "remote/LANServer.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/remote/TcpClient488.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// The start screen's watchdog ends a simulated start by itself, at once.
constexpr double FailedSaveStartByItself = 0.001;

// The newest row of the C tan delta page is in the file on disk.
bool FailedSaveRowOnDisk(TKQ6350MainForm& W, const QString& File)
{
    TFStringGrid& grid = *W.KQ6350ManualFrame1->ML->sgMeasData;
    const QString time = grid.Cells(0, grid.RowCount() - 1);
    TMQXML onDisk;
    return !time.isEmpty() && onDisk.Load(File) && onDisk.XML().contains(time);
}

}  // namespace

TEST(KQ6350FailedSave, RemoteSaveAndSaveAsThatCannotWriteChangeNothing)
{
    TProgramFolderFixture f;
    f.S.ShellOpen = [](const QString&, const QString&) { return true; };
    f.S.WatchdogScale = FailedSaveStartByItself;
    QString saveAsName;  // the operator's answer in the save dialog
    // The save dialog names the file; the question at the close (the
    // recordings were saved automatically only) is answered Yes.
    f.Dialogs.Responder = [&saveAsName](const TDialogRequest& r) {
        if (r.Kind == TDialogKind::SaveFile)
            return TDialogAnswer{int(mrOk), saveAsName};
        if (r.Text.startsWith(QStringLiteral("The file ")) && (r.Buttons & mbCancel))
            return TDialogAnswer{int(mrYes), QString()};
        if (r.Text.startsWith(QStringLiteral("There is no file assigned")))
            return TDialogAnswer{int(mrNo), QString()};
        return TDialogAnswer{r.DefaultResult, QString()};
    };
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TProgramCloser closer{w};
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.StartupFinished && !p.Remote->Starting(); }, 30000));
        ChooseRowCell(p);  // REC records rows of a chosen cell
        TTcpTestClient c;
        ASSERT_TRUE(c.Connect(uint16_t(p.Remote->LANServer()->Port())));
        auto ask = [&](const QByteArray& M) {
            EXPECT_TRUE(c.Send(M + "\r\n"));
            return c.Line(20000);
        };
        const QString own = DataPath + QStringLiteral("Kept.xml");
        const QByteArray quotedOwn = '"' + own.toLatin1() + '"';
        auto remoteEnable = [&] { EXPECT_EQ(ask("REN '" + TKQ6350Remote::DefaultPassword + "';ISR?"), "4"); };
        remoteEnable();
        EXPECT_EQ(ask("SAVE '" + own.toLatin1() + "';DDR?"), "0");
        ASSERT_EQ(ask("FILE?"), quotedOwn);
        {
            QFile blocker(DataPath + QStringLiteral("blocked"));
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly) && blocker.write("a file, not a folder") > 0);
        }
        // Folders that cannot be written: below a plain file, and in /proc.
        const QStringList unwritable{DataPath + QStringLiteral("blocked/Other.xml"), QStringLiteral("/proc/Other.xml")};

        for (const QString& bad : unwritable) {
            SCOPED_TRACE(bad.toStdString());
            EXPECT_EQ(ask("INSUL:TYPE 'changed';SAVE '" + bad.toLatin1() + "';DDR?;FILE?"), "2;" + quotedOwn);
            ProcessEvents();
            EXPECT_EQ(ActiveDocument->FileName(), own);
            EXPECT_EQ(ActiveDocument->KQ().Name(), QStringLiteral("Kept"));
            EXPECT_TRUE(w.esTitleBar->Caption().contains(QStringLiteral("Kept"))) << w.esTitleBar->Caption().toStdString();
            EXPECT_FALSE(w.esTitleBar->Caption().contains(QStringLiteral("Other")));
            // The next recording is saved into the document's own file.
            EXPECT_EQ(ask("REC;DDR?"), "0");
            EXPECT_TRUE(FailedSaveRowOnDisk(w, own));
            EXPECT_EQ(ask("LOAD '" + own.toLatin1() + "';DDR?;FILE?;INSUL:TYPE?"), "0;" + quotedOwn + ";\"changed\"");
        }

        // The operator's "Save As" under a name that cannot be written.
        EXPECT_EQ(ask("GTL;ISR?"), "0");
        ProcessEvents();
        for (const QString& bad : unwritable) {
            SCOPED_TRACE(bad.toStdString());
            saveAsName = bad;
            const qsizetype asked = f.Dialogs.Requests().size();
            {
                TScopedModalHook hook([&](TForm* Form) {
                    auto* fm = qobject_cast<TKQ6350FileManager*>(Form);
                    ASSERT_NE(fm, nullptr);
                    Form->show();  // the hook stands for the dialog's loop
                    ProcessEvents();
                    QTest::mouseClick(fm->bnSaveAs, Qt::LeftButton);
                    ProcessEvents();
                    EXPECT_NE(fm->SaveAsResult, int(mrOk));
                    // The file manager stays open; the operator closes it.
                    EXPECT_TRUE(fm->isVisible());
                    Form->close();
                });
                QTest::mouseClick(w.bnF[5], Qt::LeftButton);
                ProcessEvents();
            }
            const QStringList texts = f.Texts().mid(asked);
            EXPECT_TRUE(texts.join('\n').contains(QStringLiteral("Other.xml"))) << "the operator is told";
            EXPECT_EQ(ActiveDocument->FileName(), own);
            EXPECT_EQ(ActiveDocument->KQ().Name(), QStringLiteral("Kept"));
            EXPECT_TRUE(w.esTitleBar->Caption().contains(QStringLiteral("Kept"))) << w.esTitleBar->Caption().toStdString();
            EXPECT_FALSE(w.esTitleBar->Caption().contains(QStringLiteral("Other")));
            EXPECT_EQ(ask("FILE?"), quotedOwn);
            EXPECT_EQ(ask("REC;DDR?"), "0");
            EXPECT_TRUE(FailedSaveRowOnDisk(w, own));
            remoteEnable();
            EXPECT_EQ(ask("LOAD '" + own.toLatin1() + "';DDR?;FILE?"), "0;" + quotedOwn);
            EXPECT_EQ(ask("GTL;ISR?"), "0");
            ProcessEvents();
        }
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    EXPECT_TRUE(ran);
}

// A SAVE to a name whose companion folder is a plain file of the user's is
// refused (DDR bit 2), as the file dialogs refuse it: the open document, its
// name and its rows stay, nothing named after the new name is written, and
// the user's file stays as it was. The open document saves on as before.
TEST(KQ6350FailedSave, RemoteSaveBesideABlockedCompanionFolderIsRefused)
{
    TProgramFolderFixture f;
    f.S.ShellOpen = [](const QString&, const QString&) { return true; };
    f.S.WatchdogScale = FailedSaveStartByItself;
    f.Dialogs.Responder = [](const TDialogRequest& r) {
        if (r.Text.startsWith(QStringLiteral("The file ")) && (r.Buttons & mbCancel))
            return TDialogAnswer{int(mrYes), QString()};
        if (r.Text.startsWith(QStringLiteral("There is no file assigned")))
            return TDialogAnswer{int(mrNo), QString()};
        return TDialogAnswer{r.DefaultResult, QString()};
    };
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TProgramCloser closer{w};
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.StartupFinished && !p.Remote->Starting(); }, 30000));
        ChooseRowCell(p);  // REC records rows of a chosen cell
        TTcpTestClient c;
        ASSERT_TRUE(c.Connect(uint16_t(p.Remote->LANServer()->Port())));
        auto ask = [&](const QByteArray& M) {
            EXPECT_TRUE(c.Send(M + "\r\n"));
            return c.Line(20000);
        };
        EXPECT_EQ(ask("REN '" + TKQ6350Remote::DefaultPassword + "';ISR?"), "4");
        const QString own = DataPath + QStringLiteral("Own.xml");
        EXPECT_EQ(ask("SAVE '" + own.toLatin1() + "';DDR?"), "0");
        const QString blocker = DataPath + QStringLiteral("cf");
        const QByteArray userBytes = "the user's own file, where the companion folder would be\n";
        {
            QFile file(blocker);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(userBytes) == userBytes.size());
        }
        const QString target = DataPath + QStringLiteral("cf.xml");
        const QByteArray quoted = '"' + target.toLatin1() + '"';
        const QByteArray ownQuoted = '"' + own.toLatin1() + '"';
        EXPECT_EQ(ask("INSUL:TYPE 'Mineral oil';SAVE '" + target.toLatin1() + "';DDR?;FILE?"), "2;" + ownQuoted);
        ProcessEvents();
        EXPECT_EQ(ActiveDocument->FileName(), own);
        EXPECT_FALSE(QFileInfo::exists(target));
        // Every later recording goes into the open document.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(ask("REC;DDR?;FILE?"), "0;" + ownQuoted);
            EXPECT_TRUE(FailedSaveRowOnDisk(w, own));
        }
        EXPECT_EQ(ask("SAVE '" + own.toLatin1() + "';DDR?;FILE?"), "0;" + ownQuoted);
        EXPECT_EQ(ask("LOAD '" + own.toLatin1() + "';DDR?;FILE?;INSUL:TYPE?"), "0;" + ownQuoted + ";\"Mineral oil\"");
        EXPECT_FALSE(QFileInfo::exists(target));
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), userBytes);
        EXPECT_TRUE(QFileInfo(blocker).isFile());
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM")}, f.S), 0);
    EXPECT_TRUE(ran);
}
