// The file a controller's SAVE or LOAD names: relative names in the data
// folder, ".." leading out of it, every name cleaned as it reads (what FILE?
// then names), control characters left for the checks to refuse.
#include "remote/RemoteDocumentFiles.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(RemoteDocumentPath, RelativeNamesInTheDataFolderAndEveryNameCleaned)
{
    const QString data = QStringLiteral("/srv/kq/Data");
    const struct {
        const char* Name;
        QString Folder;
        const char* Path;
    } cases[] = {
        {"Oil.xml", data, "/srv/kq/Data/Oil.xml"},
        {" Oil.xml \xC2\xA0", data + '/', "/srv/kq/Data/Oil.xml"},
        {"Sub/Oil.xml", data, "/srv/kq/Data/Sub/Oil.xml"},
        {"./Sub//Oil.xml", data, "/srv/kq/Data/Sub/Oil.xml"},
        {"../x.xml", data, "/srv/kq/x.xml"},
        {"Sub/../../x1.xml", data, "/srv/kq/x1.xml"},
        {"Sub/../x2.xml", data, "/srv/kq/Data/x2.xml"},
        {"/tmp/a/../b.xml", data, "/tmp/b.xml"},
        {"//tmp/./c.xml", data, "/tmp/c.xml"},
        // Above the root there is nothing: "/.." is "/".
        {"/../../tmp/../d.xml", data, "/d.xml"},
        {"/..//../tmp/e.xml", data, "/tmp/e.xml"},
        {"/..", data, "/"},
        {"../../../../../f.xml", data, "/f.xml"},
        {"Sub/../../../../../../g/../h.xml", data, "/h.xml"},
        {"Oil.xml", QString(), "Oil.xml"},
        {"", data, ""},
        {"../x\n.xml", data, "../x\n.xml"},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.Name);
        EXPECT_EQ(RemoteDocumentPath(name, c.Folder), QString::fromUtf8(c.Path)) << c.Name;
    }
}
