#pragma once
// File helpers of the tests.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// The whole file; empty when it cannot be read.
inline QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates or replaces the file (its folder too) with data; the test fails
// when the file cannot be created.
inline void WriteFileBytes(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

// The copies a settings file was kept as beside it ("<file>.damaged-<stamp>",
// "<file>.replaced-<stamp>"), by name.
inline QStringList KeptSettingsFiles(const QString& file)
{
    const QFileInfo info(file);
    const QDir folder = info.absoluteDir();
    QStringList kept;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
        if (name.startsWith(info.fileName() + QStringLiteral(".damaged-"))
            || name.startsWith(info.fileName() + QStringLiteral(".replaced-")))
            kept << folder.filePath(name);
    return kept;
}

// The fields of one CSV line as a CSV reader takes them: a field in double
// quotes runs to its closing quote (two quotes inside stand for one).
inline QStringList CsvLineFields(const QString& Line, QChar Sep)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < Line.size(); ++i) {
        const QChar c = Line[i];
        if (quoted && c == QLatin1Char('"') && i + 1 < Line.size() && Line[i + 1] == QLatin1Char('"')) {
            field += c;
            ++i;
        } else if (quoted && c == QLatin1Char('"')) {
            quoted = false;
        } else if (!quoted && c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
        } else if (!quoted && c == Sep) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}
