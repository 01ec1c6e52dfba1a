#include "platform/NamedMutex.h"

#include <QFile>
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
    QFile::remove(again.FileName());
}

// Each user has a lock of its own: another user's holder neither blocks this
// user's nor is blocked by it, and the file names differ.
TEST(NamedMutex, AnotherUsersHolderDoesNotBlock)
{
    const QString name = QStringLiteral("kqtest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const int64_t me = TNamedMutex::CurrentUserId();
    TNamedMutex other(name, me + 1);
    ASSERT_TRUE(other.Acquired());
    TNamedMutex mine(name);
    EXPECT_TRUE(mine.Acquired());
    EXPECT_NE(mine.FileName(), other.FileName());
    EXPECT_TRUE(mine.FileName().endsWith(QStringLiteral(".%1.lock").arg(me))) << mine.FileName().toStdString();
    TNamedMutex mineAgain(name);
    EXPECT_FALSE(mineAgain.Acquired());
    QFile::remove(other.FileName());
    QFile::remove(mine.FileName());
}
