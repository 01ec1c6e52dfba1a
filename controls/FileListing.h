#pragma once
// The file dialogs without widgets: the folder listing with its filter and
// sort rule, the history of chosen files and its file, and the dialogs' nine
// texts. Paths use "/" as separator.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TLangManager;

// ---- listing -------------------------------------------------------------------------
// One entry of a folder list: the caption and the sub-items Size, Type and
// Date modified (as shown), with the full path.
struct TFileListItem {
    QString Name;
    QString Path;
    bool IsFolder = false;
    QStringList SubItems;  // 0 size, 1 type, 2 date modified
};

// Whether an entry is listed: folders always, everything for an empty filter;
// a file when one "|"-separated part of Filter (upper-cased, not empty)
// occurs in the upper-cased extension of its path.
bool FileFilterAccepts(const QString& Filter, const QString& Path, bool IsFolder);

// The date text of the list: the program's short date and long time format.
QString FileDateText(const QDateTime& Time);
// The size text ("0 KB" for an empty file, else whole KB rounded up).
QString FileSizeText(qint64 Size);
// The type text: "File Folder", or the upper-cased extension and " File".
QString FileTypeText(const QString& Name, bool IsFolder);

// Reads a folder: files always, folders when WithFolders; "." and ".." never.
// CanAdd decides for each entry (nullptr: all). Folders first, each group by
// name without regard to case.
using TCanAddItem = std::function<bool(const QString& Path, bool IsFolder)>;
std::vector<TFileListItem> ListFolder(const QString& Folder, bool WithFolders, const TCanAddItem& CanAdd);

// The sort comparison of two list entries: Param -1 compares captions,
// otherwise the sub-item Param ('' when missing); DateMode reads both as date
// and time (an unreadable text counts as 0, both unreadable: equal), else a
// locale-aware case-sensitive comparison. Negated when Descending.
int CompareListItems(const TFileListItem& A, const TFileListItem& B, int Param, bool DateMode, bool Descending);

// ---- history -------------------------------------------------------------------------
constexpr int MaxHistoryEntries = 10;
// Puts Entry at the top unless the list holds it already (without regard to
// case); then drops entries from the end beyond MaxHistoryEntries. True when
// the list changed.
bool AddHistoryEntry(QStringList& History, const QString& Entry);
// The history file: UTF-8 (a leading byte-order mark skipped, invalid bytes
// replaced), one entry a line (CR LF, LF or CR), a last empty line dropped.
QStringList ReadHistoryText(const QByteArray& Data);
// CR LF after each entry (line breaks inside an entry are dropped).
QByteArray WriteHistoryText(const QStringList& History);
bool LoadHistoryFile(const QString& FileName, QStringList& History);
bool SaveHistoryFile(const QString& FileName, const QStringList& History);
// FileName relative to the folder of the program (".." steps where they
// part; the whole path when they share nothing but the root).
QString RelativeToFolder(const QString& FileName, const QString& Folder);
// The history file of a name box: ProgramFolder + BoxName + ".cfg", or the
// same in AppDataFolder when the program folder cannot be written.
QString HistoryFileName(const QString& ProgramFolder, const QString& AppDataFolder, const QString& BoxName);

// A text in the folder box is taken as a path only when it is absolute.
bool IsAbsolutePathText(const QString& Path);

// ---- texts ---------------------------------------------------------------------------
struct TXMLDialogTexts {
    QString SFileNotExists = QStringLiteral("File :%s\r\ndoes not exists\r\nPlease select a valid file.");
    QString SSaveFile = QStringLiteral("Save File");
    QString SErrCreateDir = QStringLiteral("Not possible to Create Directory");
    QString SErrDriveNotReady = QStringLiteral("Drive : \"%s\" not ready");
    QString SErrInvalidFileName = QStringLiteral("FileName \"%s\" is not a valid filename\r\nPlease try again.");
    QString SErrFileExists = QStringLiteral("File \"%s\" already exists\r\nDo you want to replace it ?");
    QString SNewFolder = QStringLiteral("New Folder");
    QString SCreateDir = QStringLiteral("Create Directory");
    QString SDirName = QStringLiteral("Directory Name");
};
// The texts in force (main thread).
TXMLDialogTexts& XMLDialogTexts();
// Re-reads the nine texts from section "XMLDialogs" of the common language
// file; a missing key keeps its text.
void TranslateXMLDialogTexts(TLangManager& LM);
