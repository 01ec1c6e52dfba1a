#pragma once
// Tests of the generic built-in library: its registration for SeqCompile,
// a clean library state for the length of a test, and a current folder of
// the test's own.
#include "sequences/SeqLibrary.h"
#include "sequences/SeqProcs.h"
#include "tests/sequences/SeqRunSupport.h"

#include <QDir>
#include <QString>

namespace {

// Hooks, dialogs, port slots and drive map as at start-up, before and after.
class TSeqLibraryScope {
public:
    TSeqLibraryScope() { ResetSeqLibrary(); }
    ~TSeqLibraryScope() { ResetSeqLibrary(); }
    TSeqLibraryScope(const TSeqLibraryScope&) = delete;
    TSeqLibraryScope& operator=(const TSeqLibraryScope&) = delete;
};

// Relative file names of a run are taken from the current folder.
class TSeqCurrentFolder {
public:
    explicit TSeqCurrentFolder(const QString& Path) : FOld(QDir::currentPath()) { QDir::setCurrent(Path); }
    ~TSeqCurrentFolder() { QDir::setCurrent(FOld); }
    TSeqCurrentFolder(const TSeqCurrentFolder&) = delete;
    TSeqCurrentFolder& operator=(const TSeqCurrentFolder&) = delete;

private:
    QString FOld;
};

inline void SeqRegisterLibrary(TSeqParser& P) { RegisterSeqProcs(P); }

}  // namespace
