#pragma once
// Collects the debug output (DebugOut) while it lives; the sink is taken
// away again when it goes. Lines may be read directly once the code under
// test has stopped writing; Take() reads under the lock while threads may
// still write.
#include "core/WinTools.h"

#include <QStringList>

#include <mutex>

struct TDebugCapture {
    TDebugCapture()
    {
        SetDebugSink([this](const QString& s) {
            std::lock_guard g(Lock);
            Lines << s;
        });
    }
    ~TDebugCapture() { SetDebugSink(nullptr); }
    TDebugCapture(const TDebugCapture&) = delete;
    TDebugCapture& operator=(const TDebugCapture&) = delete;

    QStringList Take()
    {
        std::lock_guard g(Lock);
        return Lines;
    }

    std::mutex Lock;
    QStringList Lines;
};
