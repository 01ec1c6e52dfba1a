// Test entry for engine-side tests: a QCoreApplication with the numeric "C" locale.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "platform/FormatSettings.h"
#include "tests/support/TestEnvironment.h"

int main(int argc, char** argv)
{
    SetTestEnvironment();
    QCoreApplication app(argc, argv);
    SetNumericLocaleC();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
