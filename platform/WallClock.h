#pragma once
// Local date and time of the wall clock, behind a replaceable source so that
// tests can fix the time that time-stamped texts (log lines) show.
#include <QDateTime>
#include <functional>

// The current local date and time of the installed source.
QDateTime Now();

// Installs a source process-wide; an empty function restores the system clock.
void SetNowFunction(std::function<QDateTime()> source);

// Fixes the wall clock for the lifetime of a scope (tests).
class TScopedNow {
public:
    explicit TScopedNow(const QDateTime& fixed)
    {
        SetNowFunction([fixed] { return fixed; });
    }
    explicit TScopedNow(std::function<QDateTime()> source) { SetNowFunction(std::move(source)); }
    ~TScopedNow() { SetNowFunction({}); }
    TScopedNow(const TScopedNow&) = delete;
    TScopedNow& operator=(const TScopedNow&) = delete;
};
