#pragma once
// The program's folders in a temporary place for a benchmark: the printer
// files beside the program and the shipped style sheet beside it and in the
// data folder ("data/" below Dir), taken from the sources' resources folder.
#include "engine/KQFolders.h"
#include "engine/KQResults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

struct TBenchFolders {
    QTemporaryDir Dir;
    TBenchFolders()
    {
        KQResultsStartFailure = [](const QString&) {};
        const QDir app(QStringLiteral(KQ_RESOURCES_DIR));
        for (const QString& name : app.entryList({QStringLiteral("*.PRN"), QStringLiteral("*.xsl")}, QDir::Files))
            QFile::copy(app.filePath(name), Dir.filePath(name));
        QDir().mkpath(Dir.filePath(QStringLiteral("data")));
        QFile::copy(app.filePath(QStringLiteral("MQRV6350.xsl")), Dir.filePath(QStringLiteral("data/MQRV6350.xsl")));
        TKQFolderEnvironment env;
        env.ProgramFile = Dir.filePath(QStringLiteral("kq6350"));
        env.AppDataRoot = Dir.filePath(QStringLiteral("appdata"));
        env.DocumentsRoot = Dir.filePath(QStringLiteral("docs"));
        KQFoldersInitialization(env);
    }
    ~TBenchFolders() { KQFoldersFinalization(); }
    TBenchFolders(const TBenchFolders&) = delete;
    TBenchFolders& operator=(const TBenchFolders&) = delete;
};
