#pragma once
// The folder tests write pictures and other results into for a person to look
// at: $KQ_TEST_OUTPUT when set, else "test-output" below the current folder.
#include <QDir>
#include <QString>

inline QString TestOutputPath(const QString& name)
{
    QString dir = qEnvironmentVariable("KQ_TEST_OUTPUT");
    if (dir.isEmpty())
        dir = QDir::current().filePath(QStringLiteral("test-output"));
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}
