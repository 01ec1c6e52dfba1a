#pragma once
// Settings every test program starts with; included once, by the test mains.
//
// The sanitizer settings are compiled in (the runtimes ask for them through
// these functions), so they hold however a test is started. Only races
// inside Qt's own libraries and GLib are suppressed: Qt is not built for
// ThreadSanitizer, and its event queue's locking is invisible to it.
#include <QtGlobal>

extern "C" {
const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6Widgets.so\n"
           "deadlock:libQt6Core.so\n"
           "race:libglib-2.0.so\n"
           "called_from_lib:libglib-2.0.so\n";
}
const char* __tsan_default_options() { return "halt_on_error=1 second_deadlock_stack=1"; }
const char* __ubsan_default_options() { return "print_stacktrace=1"; }
}

// Before the application object exists: Qt's own event dispatcher (not
// GLib's) and, without a platform chosen, the offscreen one.
inline void SetTestEnvironment()
{
    qputenv("QT_NO_GLIB", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
