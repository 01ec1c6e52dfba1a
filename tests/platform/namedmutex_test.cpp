#include "platform/NamedMutex.h"

#include <QUuid>
#include <gtest/gtest.h>

TEST(NamedMutex, SecondHolderIsRefusedUntilTheFirstGoes)
{
    const QString name = QStringLiteral("kqtest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        TNamedMutex first(name);
        ASSERT_TRUE(first.Acquired());
        TNamedMutex second(name);  // a new open file description: flock refuses it
        EXPECT_FALSE(second.Acquired());
    }
    TNamedMutex again(name);
    EXPECT_TRUE(again.Acquired());
}
