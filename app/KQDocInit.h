#pragma once
// The start-up document guarantee: a document without a file name or
// without a name in its KQ section becomes a new document named
// "<DataFolder>New Test<extension>" (KQ name "New Test"), in memory only;
// every call writes the software version and the program's date and time
// formats into KQ/Setup. The main window runs it at the end of start-up and
// the heating setup at each document re-initialisation. True when it made a
// new document.
#include <QString>

class TMQXML;

extern const QString KQNewTestName;  // "New Test"

bool InitStartupDocument(TMQXML& Doc, const QString& DataFolder, const QString& SWVersion);
