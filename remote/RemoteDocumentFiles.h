#pragma once
// Which files a remote controller may have the program write or open. A
// controller on the network must not make the program replace a file of
// another kind with a measurement document, nor feed it a file that is none,
// nor have a save replace or delete a file that no document save made.
#include <QString>

// A name holding a control character (NUL, line ends, tabs, escapes, DEL, the
// C1 range): refused by SAVE and LOAD as it stands. The file system would see
// another name than the one checked (a NUL ends the name there). A name the
// protocol brought (decoded in the program's code page, Windows-1252) holds
// one exactly where its bytes hold C0, DEL (0x7F) or a byte the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D); 0x80 to 0x9F else are
// printable characters there (0x96 the en dash).
bool HasControlCharacter(const QString& Name);
// The file a controller's SAVE or LOAD names, as both take it: blanks at both
// ends dropped (the no-break space too), and a relative name (no folder, or a
// relative folder) taken relative to DataFolder, the data folder of the
// program (an empty DataFolder leaves it as it is); ".." leaves the data
// folder ("../x.xml" lies beside it). An absolute name names any folder. The
// path is cleaned as it reads ("." and ".." parts and doubled "/" taken out,
// without asking the file system; ".." above "/" stays at "/", as the system
// takes it). A name holding a control character is
// returned as it stands, so that the checks below refuse it.
QString RemoteDocumentPath(const QString& Name, const QString& DataFolder);
// True when Name, as RemoteDocumentPath takes it, is taken relative to the
// data folder.
bool RemoteNameIsRelative(const QString& Name);
// SAVE: the name holds no control character; (blanks at both ends dropped, as
// the save takes it) it ends in the document extension ".xml" (any case) and
// has a title before it as the save dialogs want one (HasFileTitle: not
// "..xml", " .xml", "Sub/..xml"), and what it names is either not there yet or a measurement document itself (for
// a link: what it leads to; a link that leads nowhere is refused). A name not
// there yet is refused while anything lies where the save would write or
// delete beside it: the temporary file beside the name ("<name>.~tmp") and,
// in its companion folder, the backup ".~xml", the snapshot ".save", the
// report ".html" and the report's temporary file. For a document that is
// there, those temporary files must not be there and the backup, when there,
// must be a measurement document.
bool RemoteMaySaveTo(const QString& Name);
// LOAD: the name holds no control character and the file is a measurement
// document.
bool RemoteMayLoad(const QString& Name);
