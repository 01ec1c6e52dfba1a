// The help loader: a missing help file is reported at every request and
// opens nothing; once the file is there the next request loads the help and
// hands the file to the viewer hook; a close-all before any help loads nothing.
#include "core/HtmlHlp.h"

#include "platform/Dialogs.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(HtmlHelp, MissingFileIsReportedThenTheFileOpensThroughTheHook)
{
    UnloadHtmlHelp();
    TTempFolder dir;
    const QString file = dir.File("KQ6350.chm");
    QStringList opened;
    SetHelpViewerHook([&](const QString& f) {
        opened << f;
        return true;
    });
    TScriptedDialogs dialogs;
    TScopedDialogs scope(dialogs);

    // Close-all before any request: nothing loaded, nothing said.
    EXPECT_EQ(HtmlHelp(0, file, HH_CLOSE_ALL, 0), 0);
    EXPECT_FALSE(HtmlHelpLoaded());
    EXPECT_EQ(dialogs.Count(), 0);

    // A missing file: the message at every request, nothing opened.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(HtmlHelp(0, file, HH_DISPLAY_TOPIC, 0), 0);
        EXPECT_FALSE(HtmlHelpLoaded());
    }
    ASSERT_EQ(dialogs.Count(), 2);
    EXPECT_EQ(dialogs.Requests()[0].Text,
              "\tSorry no Help available.\r\n\r\n\r\nHelpfile :\r\n\r\n'" + file + "'\r\n\r\nnot found.");
    EXPECT_TRUE(opened.isEmpty());

    // The file in place: the next request loads the help and opens it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(HtmlHelp(0, file, HH_DISPLAY_TOPIC, 0), 0);
    EXPECT_TRUE(HtmlHelpLoaded());
    EXPECT_EQ(opened, QStringList{file});
    EXPECT_EQ(dialogs.Count(), 2);
    // Close-all after loading opens nothing more.
    EXPECT_EQ(HtmlHelp(0, file, HH_CLOSE_ALL, 0), 0);
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(HelpContextFor(7), 0);

    SetHelpViewerHook(nullptr);
    UnloadHtmlHelp();
}
