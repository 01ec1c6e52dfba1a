#pragma once
// SIGTERM, SIGINT and SIGHUP end the program through its normal way out
// instead of killing it where it stands. The signal is taken over to the
// main thread's event loop; there the installed handler runs (it ends the
// event loop itself when it is done), or without one the event loop quits.
// A signal is remembered: one that arrives before the handler is installed or
// before the main event loop runs is not lost (see QuitSignalReceived).
#include <functional>

void InstallQuitOnSignals();

// The handler of a quit signal (the signal number), run once in the main
// thread; empty: the event loop quits. A signal while the handler runs is
// dropped; one after it has run ends the event loops again.
using TQuitSignalHandler = std::function<void(int Signal)>;
void SetQuitSignalHandler(TQuitSignalHandler Handler);

// The first quit signal received (0: none yet).
int QuitSignalReceived();
// Whether the installed handler has run for it.
bool QuitSignalHandled();
// Runs the installed handler for a signal that arrived before there was one
// (or before the event loop ran); true when it ran.
bool RunPendingQuitSignal();

// Tests: forget a received signal and restore the default actions.
void ResetQuitSignalsForTest();
