#pragma once
// A named mutex across processes: an exclusive lock on a lock file in the
// user's runtime folder. The lock is released when the object is destroyed or
// the process ends (also by a crash).
#include <QString>

class TNamedMutex {
public:
    explicit TNamedMutex(const QString& name);
    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    // True when this process holds the mutex; false when another one has it
    // (the platform's "already exists").
    bool Acquired() const { return FFd >= 0; }
    const QString& FileName() const { return FFileName; }

private:
    QString FFileName;
    int FFd = -1;
};
