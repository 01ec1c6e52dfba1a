// The start screen's instrument fields: box version, unit identification and
// the model picture.
#include "app/core/KQStartupInfo.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

// Table-driven checks of free functions that turn comma-separated identification text and a model
// number into start-screen text. The box label is "6351-" plus the fourth field, and only the
// prefix remains when that field is missing or empty.
TEST(StartupInfo, BoxVersionField)
{
    const std::pair<const char*, const char*> cases[] = {
        {"LAN2IO,HW 2,SN 17,V1.23,2024", "6351-V1.23"},
        {"A,B,C,D", "6351-D"},
        {"A,B,C", "6351-"},
        {"", "6351-"},
        {"A,,,", "6351-"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Lan2IOLabel(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

// The lines are the fields from the fourth up to, but not including, the last, each ended by a
// newline. With six fields, the fourth and fifth remain. A trailing comma creates an empty last
// field, so "a,b,c,d,e," still yields both d and e.
TEST(StartupInfo, DeviceIdFields)
{
    const std::pair<const char*, const char*> cases[] = {
        {"KQ,6350,SN1,Amp 2.1,ADC 3,FW 7", "Amp 2.1\nADC 3\n"},
        {"KQ,6350,SN1,Amp 2.1,FW 7", "Amp 2.1\n"},
        {"KQ,6350,SN1,FW 7", ""},
        {"KQ,6350", ""},
        {"   ", ""},
        {"", ""},
        {"a,b,c,d,e,", "d\ne\n"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DeviceIdLines(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST(StartupInfo, ModelPictures)
{
    const std::pair<int, const char*> table[] = {{6320, "About6320.bmp"}, {6321, "About6320a.bmp"},
                                                 {6350, "About6350.bmp"}, {6360, "About6360.bmp"},
                                                 {6390, "About6390.bmp"}, {6391, "About6391.bmp"},
                                                 {6338, ""},              {0, ""}};
    for (const auto& [model, file] : table)
        EXPECT_EQ(ModelPictureFile(model), QString::fromLatin1(file)) << model;
    TTempFolder t;
    const QString folder = t.Path() + QLatin1Char('/');
    EXPECT_EQ(ModelPicturePath(folder, 6350), QString());  // missing: the window keeps its picture
    QFile f(folder + QStringLiteral("About6350.bmp"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // An empty file is enough, because the lookup depends on existence and not on picture content.
    f.close();
    EXPECT_EQ(ModelPicturePath(folder, 6350), folder + QStringLiteral("About6350.bmp"));
    // A model without a picture must give an empty path, although the bare folder exists.
    EXPECT_EQ(ModelPicturePath(folder, 6338), QString());
}
