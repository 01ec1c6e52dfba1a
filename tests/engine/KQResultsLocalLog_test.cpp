// The calculation log "KQTools.log": header once, one line per call, complex
// items as magnitude, "exp " and angle in degrees.
#include "engine/KQResults.h"

#include "engine/KQFolders.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/TestFiles.h"

#include <QDir>

#include <gtest/gtest.h>

// Writes the same result set to the log twice and reads the file back, to show that the header
// comes once and that each call adds one whole line.
TEST(KQResultsLocalLog, HeaderOnceAndFifteenItemsPerLine)
{
    TKQGlobalFolders folders;
    TKQResultsExt r;
    r.ZSn = TComplexData(0, 2);  // magnitude 2, angle 90 degrees
    r.Values.TgDelta = 0.001;
    // Phi is held in radians, so pi / 2 must appear as 90 in the log.
    r.Values.Phi = 3.14159265358979323846 / 2;
    r.WriteLocalData();
    r.WriteLocalData();
    const QString text = QString::fromLatin1(ReadFileBytes(QDir(ProgramFolder).filePath("KQTools.log")));
    const QStringList lines = text.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "ZSn, ZSx, Usr, Ust, Udelta, PhiSensor, Zn, Zx, UZn, UZx, Un, tgD, Phi, TCap, TRes");
    EXPECT_EQ(lines[0].split(", ").size(), 15);
    EXPECT_TRUE(lines[1].startsWith("2exp 90, 0exp 0, ")) << lines[1].toStdString();
    // Each data item is followed by a comma and a space, also the last, so the empty part at the
    // end is skipped.
    EXPECT_EQ(lines[1].split(", ", Qt::SkipEmptyParts).size(), 15);
    EXPECT_TRUE(lines[1].endsWith("0.001, 90, 0, 0, ")) << lines[1].toStdString();
    EXPECT_EQ(lines[1], lines[2]);
}
