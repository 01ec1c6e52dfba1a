#pragma once
// Shared helpers of the tests.
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <functional>

// Whether this test program is built with ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

// Path of a file below the source tree (resources, fixtures).
QString SourcePath(const QString& relative);

// Processes events of the calling thread until pred() is true or the time
// runs out (real time); returns pred().
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);
// Polls pred() in short steps until it is true or the time runs out (real
// time) without letting events run: the calling thread stays away from its
// event loop (a worker waiting for the main thread keeps waiting). Returns
// whether pred() became true.
bool PollWithoutEvents(const std::function<bool()>& pred, int timeoutMs = 10000);

// A UDP port on 127.0.0.1 that was free a moment ago.
uint16_t FreeUdpPort();

// A fresh temporary folder for one test.
class TTempFolder {
public:
    TTempFolder();
    QString Path() const { return FDir.path(); }
    QString File(const QString& name) const { return FDir.filePath(name); }
private:
    QTemporaryDir FDir;
};
