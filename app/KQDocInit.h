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
// True when InitStartupDocument makes a new document of Doc.
bool StartupDocumentIsNew(const TMQXML& Doc);

// The name a "New Test" file of an earlier run is kept under:
// "<DataFolder>Unnamed Test 1<extension>", its number raised until the name
// is free (no name holding "New Test": the pages take any such name for the
// new-test document).
extern const QString KQKeptTestName;  // "Unnamed Test 1"
// True when the file is a document that holds a row of results (a cell text
// in a data row of the C tan delta or the DC table), or a file that does not
// read as a document (nothing can tell it is empty). False for a missing file.
bool DocumentFileHoldsRows(const QString& FileName);
// A start's new document is saved as "<DataFolder>New Test<extension>" at
// the first save (a cell chosen, a row recorded), and a page's new test
// (a deselected cell) is saved there at once. A file of that name that
// holds rows (an earlier run's automatic saves, also when a signal ended it,
// or this run's) is renamed first, under KQKeptTestName (or copied there
// when it cannot be renamed), and its companion folder's files (snapshot,
// backup, report, CSV export) go with it under the new name. A snapshot left
// of "New Test" whose file holds no rows is never the new test's: one with
// rows is renamed as such a document, an empty one is deleted. The new
// name; empty when nothing was kept and when keeping failed (Failed set).
QString SetAsideEarlierNewTest(const QString& DataFolder, const QString& Extension, bool* Failed = nullptr);

// SetAsideEarlierNewTest and what follows it: the test cells and the recent
// documents that named "New Test" name the kept file, the program log says
// where the rows are, and so does a message box once the event loop turns
// (not under remote control, Remote). TextWhenFailed: what the box and the log say
// when the rows could not be kept ("%1" the file; empty: nothing is said,
// the caller says it). False when they could not be kept: the file is then
// noted, and no save writes over it until they are (MaySaveOverNewTest).
bool KeepEarlierNewTest(const QString& DataFolder, const QString& Extension, const QString& TextWhenFailed,
                        bool Remote);
// Asked before every save of the document: False when Target is a "New
// Test" file whose earlier rows could not be kept under another name and
// still cannot be (KeepEarlierNewTest is tried again here, saying what it
// kept as it does); the save must then not write. True for any other file.
bool MaySaveOverNewTest(const QString& Target, bool Remote);
// What a save refused by MaySaveOverNewTest tells ("%1" the file).
extern const QString KQNewTestNotSavedOver;
// The operator's box of such a save of File: the write error, then why.
QString NewTestNotSavedOverMessage(const QString& File);
