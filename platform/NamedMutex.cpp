/*
 * Takes a non-blocking flock on a per-user file in the constructor and keeps it until destruction.
 * FFd stays -1 when the open or the lock fails.
 */
#include "platform/NamedMutex.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int64_t TNamedMutex::CurrentUserId() { return int64_t(::getuid()); }

QString TNamedMutex::LockFileName(const QString& name, int64_t OwnerId)
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = QDir::tempPath();
    return QDir(dir).filePath(name + QLatin1Char('.') + QString::number(OwnerId) + QStringLiteral(".lock"));
}

TNamedMutex::TNamedMutex(const QString& name, int64_t OwnerId) : FFileName(LockFileName(name, OwnerId))
{
    const QByteArray path = QFile::encodeName(FFileName);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    FFd = fd;
}

TNamedMutex::~TNamedMutex()
{
    // The file itself stays on disk: unlinking it could let two processes each lock a different
    // file of the same name.
    if (FFd >= 0) {
        ::flock(FFd, LOCK_UN);
        ::close(FFd);
    }
}
