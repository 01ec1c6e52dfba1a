// Test entry for GUI tests: a QApplication (offscreen when no platform is set),
// DejaVu Sans as the application font, the numeric "C" locale.
#include <QApplication>
#include <QFont>
#include <gtest/gtest.h>

#include "platform/FormatSettings.h"
#include "tests/support/TestEnvironment.h"

int main(int argc, char** argv)
{
    SetTestEnvironment();
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    SetNumericLocaleC();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
