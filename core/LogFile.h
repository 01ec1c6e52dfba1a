#pragma once
// Log files and the locked string queue.
//
// TLogFile appends one time-stamped line per WriteLog: open, append, close,
// all under the log's own lock, so lines of several threads never interleave
// and each line is in the file when WriteLog returns.
//
// TStrQueueList hands text lines from worker threads to the main thread.
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>

class TLogFile {
public:
    // A name without a folder lands in the program folder; a name with a
    // folder delimiter ("\" or "/") is used unchanged. DeleteOldFile deletes
    // the file first (a missing file is no error).
    TLogFile(const QString& ALogFile, bool DeleteOldFile);
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // Appends "dd.mm.yy<TAB>" (WithDate), "hh:mm:ss<TAB>" (WithTime), the text
    // padded to 30 characters (with "<TAB>Memavail: n" when WithMemory) and
    // CR LF, in Windows-1252. True when written. When the file can be neither
    // opened nor created: on the main thread the operator is asked (Retry
    // retries the open, Cancel sets Abort); on any other thread the failure
    // goes to standard error. The line is then lost and the result False.
    bool WriteLog(const QString& AText);
    // Deletes the file when it exists (under the lock).
    void DeleteLogFile();

    QString FileName() const { return FLogFile; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v) { FEnabled = v; }
    bool WithTime() const { return FWithTime; }
    void SetWithTime(bool v) { FWithTime = v; }
    bool WithMemory() const { return FWithMemory; }
    void SetWithMemory(bool v) { FWithMemory = v; }
    bool WithDate() const { return FWithDate; }
    void SetWithDate(bool v) { FWithDate = v; }
    QChar Separator() const { return FSeparator; }
    void SetSeparator(QChar v) { FSeparator = v; }

    // Set when the operator answered Cancel to the open-failure box.
    std::atomic<bool> Abort{false};

private:
    bool AppendLine(const QByteArray& line);
    QString FLogFile;
    std::recursive_mutex FCritSect;
    std::atomic<bool> FEnabled{true};
    std::atomic<bool> FWithTime{true};
    std::atomic<bool> FWithMemory{true};
    std::atomic<bool> FWithDate{false};
    QChar FSeparator;
};

// The program's two logs, created by the settings unit at start-up (nullptr
// until then): "Startup.log" (time only) and the program log (date and time).
extern TLogFile* StartupLog;
extern TLogFile* ProgramLog;
// A line into the program log, when it exists.
void WriteProgramLog(const QString& Text);

// A string queue guarded by its own lock; oldest entry first.
class TStrQueueList {
public:
    TStrQueueList() = default;
    TStrQueueList(const TStrQueueList&) = delete;
    TStrQueueList& operator=(const TStrQueueList&) = delete;

    void Acquire() { FLock.lock(); }
    void Release() { FLock.unlock(); }

    void Push(const QString& s);
    // Oldest entry; "" when the queue is empty.
    QString PopFirst();
    // Newest entry; "" when the queue is empty.
    QString Pop();
    QString PopLast();
    bool IsEmpty();
    void Clear();

private:
    std::recursive_mutex FLock;
    QStringList sl;
};
