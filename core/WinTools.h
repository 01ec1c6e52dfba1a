#pragma once
// System helpers of the program (the part without widgets): files and paths,
// debug output with a level, string lists in INI files, the list of running
// processes, shutdown, access rights, shell copy and execution, available
// memory. The helpers that need widgets are in core/gui/WinToolsGui.h.
//
// Path helpers accept both "\" and "/" as folder delimiters; a name with a
// drive letter ("C:\...") keeps the drive rules, any other path is a POSIX
// path.
#include "core/Format.h"
#include "core/LogFile.h"     // the log files and the string queue of the same unit
#include "core/WinMsgList.h"  // the notification bus of the same unit
#include "platform/Clock.h"  // DelayMs: waits while processing events
#include "platform/Component.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

// ---- Debug output ------------------------------------------------------------
// Threshold of DebugLog: a line of a level below it is not written. 5 (quiet)
// at start; the global instrument state sets 0.
extern std::atomic<int32_t> DebugLevel;

// Where debug output goes. Silent by default; the environment variable
// KQ_DEBUG_OUTPUT (any non-empty value) switches the standard-error sink on at
// start. A sink may be called from any thread.
using TDebugSink = std::function<void(const QString& Text)>;
void SetDebugSink(TDebugSink Sink);  // empty: silent
TDebugSink StdErrDebugSink();

// Sends Text to the debug output when DoIt is set.
void DebugOut(const QString& Text, bool DoIt);
// Formats (Format) and sends when DoIt is set; a bad format is swallowed.
void DebugOutFmt(const QString& Fmt, std::initializer_list<TFormatArg> Args, bool DoIt);
// When Level >= DebugLevel: DebugLogLine.
void DebugLog(int Level, HWND Wnd, const QString& Fmt, std::initializer_list<TFormatArg> Args);
// The same without the time stamp.
void DebugLogNoTime(int Level, HWND Wnd, const QString& Fmt, std::initializer_list<TFormatArg> Args);
// "hh:mm:ss:zzzz \t" (local time, right-aligned fields) + the formatted text to
// the debug output and, when Wnd is given, appended to that edit window.
// Never raises.
void DebugLogLine(HWND Wnd, const QString& Fmt, std::initializer_list<TFormatArg> Args);

// Edit-window messages (AppendToEditWnd posts them; the GUI's edit receivers
// handle them). EM_SETSEL: wParam start, lParam end, clamped to the text.
// EM_REPLACESEL: the message text replaces the selection.
constexpr uint32_t EM_SETSEL = 0x00B1;
constexpr uint32_t EM_REPLACESEL = 0x00C2;
// Appends Text at the end of the edit window Wnd (select the end, replace the
// selection). Posted, so any thread may call it; a call made from within a
// running call on the same thread is ignored.
void AppendToEditWnd(HWND Wnd, const QString& Text);

// ---- Components --------------------------------------------------------------
// The names of the owners, outermost first, and its own, joined by "."; a
// leading "." (an owner without a name) is dropped.
QString ComponentFullName(const TComponent* AComponent);

// ---- Files and paths ---------------------------------------------------------
// Last-write date in the short date format of FormatSettings(); "" when the
// file does not exist.
QString FileDateStr(const QString& FileName);
// Size in bytes; -1 when the file cannot be opened.
int64_t GetFileSizeOf(const QString& FileName);
// The extension of the name part, with its dot ("" when none).
QString ExtractFileExtOf(const QString& FileName);
// The name part (after the last "\", "/" or ":").
QString ExtractFileNameOf(const QString& FileName);
// The folder part including its last delimiter.
QString ExtractFilePathOf(const QString& FileName);
// The name part (of the expanded name with Expand) without its extension;
// with ExtFilter the extension is cut only when the upper-cased name contains
// the upper-cased ExtFilter. The cut is made at the first occurrence of the
// extension in the name part.
QString ExtractFileTitle(const QString& FileName, bool Expand, const QString& ExtFilter = QString());
// Display form of a long path: the root (drive and "\", or "/"), "..", the
// last N folders and the file title; with WithExt the extension follows. A
// path whose folders fit within N is shown whole (title, extension once).
QString ShortenPathName(const QString& Path, int N, bool Expand, const QString& ExtFilter, bool WithExt);
// Extensions equal after UpperCaseEx.
bool SameFileExt(const QString& FileName, const QString& Ext);
// The folder part is empty or exists, and the name part has a title (below)
// and holds none of / : * ? \.
bool IsValidFileName(const QString& FileName);
// The name part holds more than blanks and dots before its extension, where
// ExtractFileTitle cuts it (the title of a document's companion folder and
// files): "Oil A.xml" and "x" have a title; "", " .xml", ".xml", "..xml",
// "/data/.xml" (a hidden file, and its companion folder ".") and ".xml.xml"
// (companions named after an empty title) have none. The one rule of every
// writer of a document name: the save dialogs and a controller's SAVE.
bool HasFileTitle(const QString& FileName);
// Text + Suffix, unless Text already contains Suffix (any case).
QString AppendIfMissing(const QString& Text, const QString& Suffix);
// The naming rule of every road that names a new document (both file
// dialogs when saving, New, "Save As", a template's copy, a cell's own file
// chosen through them): the typed name with Ext added unless its extension
// is Ext already (any case): "Oil 2.5kV" gives "Oil 2.5kV.xml", "A.1" gives
// "A.1.xml", "Test.xml" stays. Every document so gets companion files of its
// own, named after all of its name before Ext.
QString DocumentFileName(const QString& Typed, const QString& Ext);
// Whose files a new name may not share. A document's companion folder and
// files are named after its title (ExtractFileTitle), so a document's name
// (Document: New, "Save As", a template's copy, a controller's SAVE) is
// refused when any other file of its folder has that title, whether or not
// the companion folder exists yet. A sequence's name (the Sequence page's
// Save: a sequence has no companions) is refused only where that folder is
// in use: a file has the folder's name, or the folder exists and another
// file of the same title names it as its own (FolderInUse).
enum class TNameRule { Document, FolderInUse };
// Empty when FileName's companion folder and files are its own: its title
// (ExtractFileTitle, where the companions are named after) is all of its
// name before the extension. Else the operator's word why the name is
// refused: "B.xml.xml" and "C.xml copy.xml" would share "B" and "C" with
// "B.xml" and "C.xml". It asks CompanionFolderRefusal too.
QString DocumentNameRefusal(const QString& FileName, TNameRule Rule = TNameRule::Document);
// Empty when FileName's companion folder and files are free to be its own;
// else the word why not. Document: another document file of the same folder
// has its title ("Gas 1.5kV" or "Gas 1.txt" beside a new "Gas 1.xml", or a
// document saved without an extension, "Gas 1"), whether or not "Gas 1/"
// exists; the name's own file, its copies ".~..." and the sequence files
// ".seq", ".cod", ".def" are no other document. FolderInUse: see TNameRule.
// Names are compared as the file system compares them ("gas 1.xml" is
// another title).
QString CompanionFolderRefusal(const QString& FileName, TNameRule Rule = TNameRule::Document);
// FileName when no such file exists; else its title's trailing number raised
// (IncNameNumber) until the name is free; folder and extension kept.
QString UniqueFileName(const QString& FileName);
// The program's folder, with a trailing slash: the executable's, or the
// folder of the program file a run was started with (SetExeFolder; an
// in-process run names its own program file).
QString GetExeFolder();
QString GetAppFolder();
void SetExeFolder(const QString& Folder);  // empty: the executable's again
// The whole text of a file (UTF-8, or Windows-1252 when not valid UTF-8);
// False when it cannot be read.
bool LoadTextFile(const QString& FileName, QString& Text);
// Writes the text (UTF-8) through a new file renamed over the old one.
bool SaveTextFile(const QString& FileName, const QString& Text);
// Opens the existing file for reading and writing with an exclusive lock,
// flushes and closes it; True when all of it succeeds.
bool CanOpenExclusive(const QString& FileName);

// Generic access rights of CheckAccessRights.
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t GENERIC_EXECUTE = 0x20000000u;
constexpr uint32_t GENERIC_ALL = 0x10000000u;
// True when the process's effective user has every right of the mask on the
// file or folder (faccessat with the effective ids).
bool CheckAccessRights(uint32_t AccessMask, const QString& FileName);

// Copies files without asking: a file to a file or into a folder, a folder
// with its contents (into an existing target folder, or as the target), or
// the files matching a wildcard name into a folder. True on success.
bool ShellCopyFiles(const QString& Source, const QString& Target);

// ---- System ------------------------------------------------------------------
// The system's message text of an error number.
QString SysErrorText(int ErrorCode);
// Available physical memory in bytes.
uint64_t GetAvailPhysMem();

// Running processes and ending them. The defaults read /proc and send the
// signal with kill(); tests install their own.
struct TProcessEntry {
    int64_t ProcessID = 0;
    QString ExeFile;  // file name of the program, without folder
    int64_t OwnerId = -1;  // the user running it; -1 when unknown
};
using TProcessLister = std::function<bool(std::vector<TProcessEntry>& List)>;
// Sends Signal (SIGTERM, SIGKILL) to the process; True when it was sent.
using TProcessTerminator = std::function<bool(int64_t ProcessID, int Signal)>;
void SetProcessHooks(TProcessLister Lister, TProcessTerminator Terminator);  // empty: defaults
bool ListRunningProcesses(std::vector<TProcessEntry>& List);
bool TerminateProcessByID(int64_t ProcessID, int Signal);
// File name of the program file of this process.
QString OwnExeFileName();
// How long a copy asked to end (SIGTERM) is given for its own close
// sequence (high voltage off, settings stored) before it is killed, and how
// often the process list is read meanwhile.
constexpr uint32_t KillOtherInstanceGraceMs = 5000;
constexpr uint32_t KillOtherInstancePollMs = 100;
// Asks for every other process of this user running this program's file
// (name compared without regard to case) whether to end it (No is the
// default answer); other users' copies are left alone (an unknown owner is
// asked about). Yes sends SIGTERM and waits, reading the process list every
// KillOtherInstancePollMs on the installed clock (DelayMs), up to
// KillOtherInstanceGraceMs for the copy to go; only a copy still listed then
// gets SIGKILL. True when at least one was ended; False also when the list
// cannot be read.
bool KillOtherInstances();

// Power-off and elevated start act only through hooks; without an installed
// hook nothing happens (ShutdownWindows writes a debug line, RunAsAdmin
// returns False). InstallSystemHooks() installs the real ones
// ("systemctl poweroff"/"systemctl reboot", "pkexec").
using TShutdownHook = std::function<void(bool Reboot)>;
using TRunAsAdminHook = std::function<bool(const QString& Program, const QString& Params)>;
using TShowTaskbarHook = std::function<void(bool Show)>;
void SetShutdownHook(TShutdownHook Hook);
void SetRunAsAdminHook(TRunAsAdminHook Hook);
void SetShowTaskbarHook(TShowTaskbarHook Hook);
void InstallSystemHooks();
void ShutdownWindows(bool Reboot);
// Starts Program elevated and waits for its end; True when it could be started.
bool RunAsAdmin(HWND Owner, const QString& Program, const QString& Params);
// Shows or hides the desktop's task bar; nothing where there is none.
void ShowTaskbar(bool Show);

// Starts Program with its own folder as working folder and waits for its
// end; with a callback it waits in slices of 200 ms and calls the callback
// after each slice with UserData and the milliseconds since the start. False
// when the program cannot be started.
using TExecuteCallback = std::function<void(void* UserData, uint32_t ElapsedMs)>;
bool ExecuteAndWait(HWND Owner, const QString& Program, const QString& Params,
                    TExecuteCallback Callback = nullptr, void* UserData = nullptr);

// ---- Line breaks in INI values ---------------------------------------------------
// A value holds no line break: each one is written as four characters, CR LF
// as "/r/n" (only with CrLfToken, as texts of language files have always had
// it; else as "/c/r/l/f"), a lone CR as "/c/r", a lone LF as "/l/f". A slash
// that would read as the start of one of these is written "/s/l". The decoder
// is the exact inverse and leaves every other slash alone, so values written
// before read as they always did.
QString EncodeIniBreaks(const QString& S, bool CrLfToken);
QString DecodeIniBreaks(const QString& S, bool CrLfToken);

// ---- String lists in INI files -------------------------------------------------
// Keys "<Name>.List[<index>]". The writer deletes the old entries and writes
// each string with its line breaks encoded (EncodeIniBreaks without the
// "/r/n" form) in double quotes (inner quotes doubled). The reader is its
// exact inverse: when index 0 exists the list is cleared, then entries are
// read from index 0 on until a key is missing (an empty entry does not stop
// it). Nothing happens for an empty Name.
// The key of a list's entry Index in its section: "<Name>.List[<Index>]".
QString IniListKey(const QString& Name, int Index);
void WriteStringsToIni(TIniFile& Ini, const QString& Section, const QString& Name, const QStringList& Strings);
void ReadStringsFromIni(const TIniFile& Ini, const QString& Section, const QString& Name, QStringList& Strings);
