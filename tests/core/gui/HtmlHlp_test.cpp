// Help requests: a missing help file is reported at every request and opens
// nothing; once the file exists the next request opens it through the opener.
#include "core/gui/HtmlHlp.h"
#include "platform/Dialogs.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(HtmlHelp, MissingFileThenPresent)
{
    TScriptedDialogs dialogs;
    TScopedDialogs scoped(dialogs);
    TTempFolder dir;
    QStringList opened;
    SetHelpOpener([&](const QString& f) {
        opened << f;
        return true;
    });
    ResetHtmlHelp();
    const QString file = dir.Path() + QStringLiteral("/kq6350.chm");
    SetApplicationHelpFile(file);

    EXPECT_EQ(HtmlHelp(nullptr, file, HH_CLOSE_ALL, 0), 0);  // close-all first: nothing
    EXPECT_EQ(dialogs.Count(), 0);
    EXPECT_FALSE(HtmlHelpLoaded());

    EXPECT_EQ(HtmlHelp(nullptr, file, 0, 0), 0);
    ASSERT_EQ(dialogs.Count(), 1);
    EXPECT_EQ(dialogs.Requests()[0].Text,
              "\tSorry no Help available.\r\n\r\n\r\nHelpfile :\r\n\r\n'" + file + "'\r\n\r\nnot found.");
    EXPECT_TRUE(opened.isEmpty());
    HtmlHelp(nullptr, file, 0, 0);
    EXPECT_EQ(dialogs.Count(), 2);  // checked again at every request

    WriteFileBytes(file, "help");
    HtmlHelp(nullptr, file + QStringLiteral("::/topic.htm"), 0, 0);
    EXPECT_EQ(opened, QStringList{file});
    EXPECT_TRUE(HtmlHelpLoaded());
    EXPECT_EQ(dialogs.Count(), 2);
    EXPECT_EQ(HtmlHelp(nullptr, file, HH_CLOSE_ALL, 0), 0);
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(HelpContextFor(7), 0);

    SetHelpOpener({});
    ResetHtmlHelp();
    SetApplicationHelpFile(QString());
}
