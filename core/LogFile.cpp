/*
 * Writes log lines by opening, appending to and closing the file for each one, and implements the
 * locked string queue. WriteLog builds the line and holds the log's lock, AppendLine does the file
 * work, and a failure leads to a retry dialog on the main thread or a message on standard error
 * elsewhere. The queue has a lock of its own and is independent of the logs.
 */
#include "core/LogFile.h"
#include "core/WinTools.h"

#include "core/Format.h"
#include "core/Win1252.h"
#include "platform/Dialogs.h"
#include "platform/WallClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <string>

TLogFile* StartupLog = nullptr;
TLogFile* ProgramLog = nullptr;

void WriteProgramLog(const QString& Text)
{
    if (ProgramLog)
        ProgramLog->WriteLog(Text);
}

namespace {

QString ProgramFolder()
{
    // Qt knows the program's folder once the application object exists; before that the current
    // folder is used.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath() + QLatin1Char('/');
    return QDir::currentPath() + QLatin1Char('/');
}

bool OnMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object the answer is false, so an early failure never tries to open a
    // dialog.
    return app && QThread::currentThread() == app->thread();
}

QString TwoDigits(int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); }

}  // namespace

TLogFile::TLogFile(const QString& ALogFile, bool DeleteOldFile)
{
    if (ALogFile.contains(QLatin1Char('\\')) || ALogFile.contains(QLatin1Char('/')))
        FLogFile = ALogFile;
    else
        FLogFile = ProgramFolder() + ALogFile;
    if (DeleteOldFile)
        QFile::remove(FLogFile);
}

TLogFile::~TLogFile() = default;

// Append mode creates a missing file but not a missing folder. A short write counts as failure
// too.
bool TLogFile::AppendLine(const QByteArray& line)
{
    QFile f(FLogFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const bool ok = f.write(line) == line.size();
    f.close();
    return ok;
}

bool TLogFile::WriteLog(const QString& AText)
{
    if (!FEnabled)
        return false;
    // Held during the retry dialog as well, so lines from other threads wait for the answer. The
    // mutex is recursive, which lets the same thread log again meanwhile.
    std::lock_guard<std::recursive_mutex> guard(FCritSect);
    QString line;
    const QDateTime now = Now();
    if (FWithDate) {
        const QDate d = now.date();
        line += TwoDigits(d.day()) + QLatin1Char('.') + TwoDigits(d.month()) + QLatin1Char('.') +
                TwoDigits(d.year() % 100) + QLatin1Char('\t');
    }
    if (FWithTime) {
        const QTime t = now.time();
        line += TwoDigits(t.hour()) + QLatin1Char(':') + TwoDigits(t.minute()) + QLatin1Char(':') +
                TwoDigits(t.second()) + QLatin1Char('\t');
    }
    if (FWithMemory)
        line += Format(QStringLiteral("%-30s\tMemavail: %d"), AText, int64_t(GetAvailPhysMem()));
    else
        line += Format(QStringLiteral("%-30s"), AText);
    line += QLatin1String("\r\n");
    // Encoded once before the loop, so a retry writes the same bytes with the time of the first
    // attempt.
    const QByteArray bytes = Win1252Encode(line);

    for (;;) {
        if (AppendLine(bytes))
            return true;
        const QString msg = Format(QStringLiteral("Cannot open Log file: %s.\r\n"), FLogFile);
        if (!OnMainThread()) {
            // Only the main thread may ask the operator.
            std::fprintf(stderr, "%s", msg.toLocal8Bit().constData());
            return false;
        }
        TDialogRequest request;
        request.Kind = TDialogKind::Message;
        request.Caption = QString();
        request.Text = msg;
        request.Type = mtCustom;
        request.Buttons = mbRetry | mbCancel;
        request.DefaultResult = mrCancel;
        const int answer = DialogService().Ask(request).Result;
        // Set from each answer, so choosing Retry clears an earlier Cancel.
        Abort = answer == mrCancel;
        if (answer != mrRetry)
            return false;
    }
}

void TLogFile::DeleteLogFile()
{
    // Sharing the lock with WriteLog keeps the deletion from falling between another thread's open
    // and close.
    std::lock_guard<std::recursive_mutex> guard(FCritSect);
    if (QFile::exists(FLogFile))
        QFile::remove(FLogFile);
}

// ---------------------------------------------------------------------------

void TStrQueueList::Push(const QString& s)
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    sl.append(s);
}

QString TStrQueueList::PopFirst()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    // An empty result can also be an empty string that was pushed; IsEmpty tells the two apart.
    return sl.isEmpty() ? QString() : sl.takeFirst();
}

QString TStrQueueList::Pop()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return sl.isEmpty() ? QString() : sl.takeLast();
}

QString TStrQueueList::PopLast() { return Pop(); }

bool TStrQueueList::IsEmpty()
{
    // The answer can be outdated once the lock is released. A caller that needs test and pop as
    // one step holds Acquire around both, which works because the mutex is recursive.
    std::lock_guard<std::recursive_mutex> g(FLock);
    return sl.isEmpty();
}

void TStrQueueList::Clear()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    sl.clear();
}
