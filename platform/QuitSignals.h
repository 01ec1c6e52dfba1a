#pragma once
// SIGTERM, SIGINT and SIGHUP end the program through its normal way out (the
// event loop quits, so everything after it runs: settings are stored, devices
// closed) instead of killing it where it stands.
void InstallQuitOnSignals();
