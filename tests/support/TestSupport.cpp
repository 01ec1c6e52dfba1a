#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

QString SourcePath(const QString& relative)
{
    QString root = qEnvironmentVariable("KQ_SOURCE_DIR");
    if (root.isEmpty())
        root = QStringLiteral(KQ_SOURCE_DIR_DEFAULT);
    return QDir(root).filePath(relative);
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

TTempFolder::TTempFolder() = default;
