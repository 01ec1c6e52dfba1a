#pragma once
// A named mutex across the processes of one user: an exclusive lock on a lock
// file "<name>.<user id>.lock" in the user's runtime folder (the system's
// temporary folder when there is none). Another user's copy holds a file of
// its own name, so it neither blocks nor is blocked. The lock is released
// when the object is destroyed or the process ends (also by a crash).
#include <QString>

#include <cstdint>

class TNamedMutex {
public:
    // OwnerId: the user the mutex belongs to (the process's own by default;
    // tests stand in another user's copy with another id).
    explicit TNamedMutex(const QString& name, int64_t OwnerId = CurrentUserId());
    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    // True when this process holds the mutex; false when another one has it
    // (the platform's "already exists").
    bool Acquired() const { return FFd >= 0; }
    const QString& FileName() const { return FFileName; }

    // The real user id of this process.
    static int64_t CurrentUserId();
    // The lock file of a name and user.
    static QString LockFileName(const QString& name, int64_t OwnerId);

private:
    QString FFileName;
    int FFd = -1;
};
