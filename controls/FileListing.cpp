/*
 * Supplies what a file dialog needs apart from its widgets: folder rows, a short list of recent
 * entries with its text file, and translatable texts. ListFolder turns directory entries into rows
 * of ready-made texts, and CompareListItems sorts on those texts, not on raw sizes or times. The
 * history travels between file and list through ReadHistoryText and WriteHistoryText, which must
 * agree on line ends and the byte-order mark. The dialog texts live in one object that callers
 * share.
 */
#include "controls/FileListing.h"

#include "controls/FChartModel.h"  // TryStrToDateTimeWith
#include "core/LangManager.h"
#include "platform/FormatSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>

// The extension keeps its dot and the test is a substring search, so ".h" also accepts "a.hpp". A
// name without a dot has an empty extension and fails a non-empty filter.
bool FileFilterAccepts(const QString& Filter, const QString& Path, bool IsFolder)
{
    if (IsFolder || Filter.isEmpty())
        return true;
    // The folder part goes first, so that the dot in "/a.b/readme" is not taken for the start of
    // an extension.
    const QString name = Path.mid(Path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot).toUpper();
    const QStringList parts = Filter.split(QLatin1Char('|'));
    return std::any_of(parts.begin(), parts.end(),
                       [&](const QString& p) { return !p.isEmpty() && ext.contains(p.toUpper()); });
}

namespace {

// The original pattern letters as Qt's: months "m" in a date, minutes "n".
QString QtPattern(const QString& Pattern, bool Date)
{
    // "hh:nn:ss" becomes "HH:mm:ss" and "dd/mm/yyyy" becomes "dd/MM/yyyy". Other letters are
    // quoted, else Qt could read them as fields of its own.
    QString r;
    for (const QChar c : Pattern) {
        const QChar l = c.toLower();
        if (Date && l == QLatin1Char('m'))
            r += QLatin1Char('M');
        else if (!Date && l == QLatin1Char('n'))
            r += QLatin1Char('m');
        else if (!Date && l == QLatin1Char('h'))
            r += QLatin1Char('H');
        else if (l == QLatin1Char('d') || l == QLatin1Char('y') || l == QLatin1Char('s') || l == QLatin1Char('z'))
            r += l;
        else if (c.isLetter())
            r += QStringLiteral("'") + c + QStringLiteral("'");
        else
            r += c;
    }
    return r;
}

}  // namespace

QString FileDateText(const QDateTime& Time)
{
    // CompareListItems parses with these same two formats, so the two places must change together.
    const TFormatSettings& f = FormatSettings();
    return Time.toString(QtPattern(f.ShortDateFormat, true) + QLatin1Char(' ') + QtPattern(f.LongTimeFormat, false));
}

// Adding 1023 before the division rounds up: 1 and 1024 bytes give 1 KB, 1025 gives 2 KB. A
// negative size counts as 0.
QString FileSizeText(qint64 Size) { return QString::number((std::max<qint64>(Size, 0) + 1023) / 1024) + QStringLiteral(" KB"); }

QString FileTypeText(const QString& Name, bool IsFolder)
{
    if (IsFolder)
        return QStringLiteral("File Folder");
    const int dot = Name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QStringLiteral("File") : Name.mid(dot + 1).toUpper() + QStringLiteral(" File");
}

std::vector<TFileListItem> ListFolder(const QString& Folder, bool WithFolders, const TCanAddItem& CanAdd)
{
    std::vector<TFileListItem> items;
    QDir dir(Folder);
    QDir::Filters filters = QDir::Files | QDir::Hidden | QDir::System;
    if (WithFolders)
        filters |= QDir::Dirs | QDir::NoDotAndDotDot;
    // Left unsorted because the sort below sets the order. A folder that does not exist yields an
    // empty list, not an error.
    const QFileInfoList infos = dir.entryInfoList(filters, QDir::NoSort);
    items.reserve(size_t(infos.size()));
    for (const QFileInfo& fi : infos) {
        const bool folder = fi.isDir();
        const QString path = fi.absoluteFilePath();
        if (CanAdd && !CanAdd(path, folder))
            continue;
        TFileListItem it;
        it.Name = fi.fileName();
        it.Path = path;
        it.IsFolder = folder;
        // A folder gets an empty size text rather than none, so that type and date keep the
        // indexes 1 and 2 CompareListItems is asked for.
        it.SubItems = {folder ? QString() : FileSizeText(fi.size()), FileTypeText(it.Name, folder),
                       FileDateText(fi.lastModified())};
        items.push_back(std::move(it));
    }
    std::sort(items.begin(), items.end(), [](const TFileListItem& a, const TFileListItem& b) {
        if (a.IsFolder != b.IsFolder)
            return a.IsFolder;
        // Names that differ only in case compare as equal, and std::sort leaves their order open.
        return a.Name.compare(b.Name, Qt::CaseInsensitive) < 0;
    });
    return items;
}

int CompareListItems(const TFileListItem& A, const TFileListItem& B, int Param, bool DateMode, bool Descending)
{
    auto text = [Param](const TFileListItem& i) {
        if (Param < 0)
            return i.Name;
        return Param < i.SubItems.size() ? i.SubItems[Param] : QString();
    };
    const QString a = text(A), b = text(B);
    int r = 0;
    if (DateMode) {
        const TFormatSettings& f = FormatSettings();
        double da = 0, db = 0;
        const bool ra = TryStrToDateTimeWith(a, f.ShortDateFormat, f.LongTimeFormat, da);
        const bool rb = TryStrToDateTimeWith(b, f.ShortDateFormat, f.LongTimeFormat, db);
        // Reset after a failed parse, so that nothing left in the variable enters the comparison.
        if (!ra)
            da = 0;
        if (!rb)
            db = 0;
        if (ra || rb)
            r = da < db ? -1 : (da > db ? 1 : 0);
    } else {
        r = QString::localeAwareCompare(a, b);
        // localeAwareCompare promises only a sign; cut to -1, 0 or 1, both modes return the same
        // range.
        r = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    return Descending ? -r : r;
}

bool AddHistoryEntry(QStringList& History, const QString& Entry)
{
    // A known entry keeps its place and is not moved to the top.
    if (History.contains(Entry, Qt::CaseInsensitive))
        return false;
    History.insert(0, Entry);
    // With ten entries present the new one makes eleven and the last goes. A longer list read from
    // a file is cut only here, once a new entry comes in.
    while (History.size() > MaxHistoryEntries)
        History.removeLast();
    return true;
}

QStringList ReadHistoryText(const QByteArray& Data)
{
    // ConvertInitialBom keeps a leading byte-order mark as a character, so the next step decides
    // what happens to it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(Data);
    // Just one mark is removed; a second one belongs to the first entry, as WriteHistoryText
    // arranges.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(line);
            line.clear();
            // CR LF is one line end; without the skip it would add an empty entry. Blank lines
            // between entries do stay, as empty entries.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

QByteArray WriteHistoryText(const QStringList& History)
{
    QByteArray out;
    // A first entry that begins with a byte-order mark keeps it behind the
    // one the reader skips.
    if (!History.isEmpty() && History.front().startsWith(QChar(0xFEFF)))
        out += "\xEF\xBB\xBF";
    for (const QString& s : History) {
        // A line break left inside would split the entry in two at the next read.
        QString clean = s;
        clean.remove(QLatin1Char('\r'));
        clean.remove(QLatin1Char('\n'));
        out += clean.toUtf8();
        out += "\r\n";
    }
    return out;
}

bool LoadHistoryFile(const QString& FileName, QStringList& History)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Replaces the list without applying MaxHistoryEntries; when the file cannot be opened, the
    // list stays as it was.
    History = ReadHistoryText(f.readAll());
    return true;
}

bool SaveHistoryFile(const QString& FileName, const QStringList& History)
{
    QSaveFile f(FileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The result of write is not needed here: after a write error commit returns false and the
    // existing file stays in place.
    f.write(WriteHistoryText(History));
    return f.commit();
}

QString RelativeToFolder(const QString& FileName, const QString& Folder)
{
    const QString file = QDir::cleanPath(QFileInfo(FileName).absoluteFilePath());
    const QString dir = QDir::cleanPath(QFileInfo(Folder).absoluteFilePath());
    // Only the root in common: the whole path.
    const QStringList fp = file.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList dp = dir.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // "/home/a/x.txt" seen from "/home/b" gives "../a/x.txt", while "/etc/x.txt" shares no first
    // part and comes back whole.
    if (fp.isEmpty() || dp.isEmpty() || fp.front() != dp.front())
        return file;
    return QDir(dir).relativeFilePath(file);
}

QString HistoryFileName(const QString& ProgramFolder, const QString& AppDataFolder, const QString& BoxName)
{
    const QFileInfo prog(ProgramFolder);
    const QString folder = prog.isDir() && prog.isWritable() ? ProgramFolder : AppDataFolder;
    return QDir(folder).filePath(BoxName + QStringLiteral(".cfg"));
}

bool IsAbsolutePathText(const QString& Path) { return !Path.isEmpty() && QDir::isAbsolutePath(Path); }

TXMLDialogTexts& XMLDialogTexts()
{
    // Built with the default texts on the first call; the reference lets TranslateXMLDialogTexts
    // change them for later readers.
    static TXMLDialogTexts texts;
    return texts;
}

void TranslateXMLDialogTexts(TLangManager& LM)
{
    TXMLDialogTexts& t = XMLDialogTexts();
    const QString s = QStringLiteral("XMLDialogs");
    LM.MakeText(s, QStringLiteral("SFileNotExists"), t.SFileNotExists, true);
    LM.MakeText(s, QStringLiteral("SSaveFile"), t.SSaveFile, true);
    LM.MakeText(s, QStringLiteral("SErrCreateDir"), t.SErrCreateDir, true);
    LM.MakeText(s, QStringLiteral("SErrDriveNotReady"), t.SErrDriveNotReady, true);
    LM.MakeText(s, QStringLiteral("SErrInvalidFileName"), t.SErrInvalidFileName, true);
    LM.MakeText(s, QStringLiteral("SErrFileExists"), t.SErrFileExists, true);
    LM.MakeText(s, QStringLiteral("SNewFolder"), t.SNewFolder, true);
    LM.MakeText(s, QStringLiteral("SCreateDir"), t.SCreateDir, true);
    LM.MakeText(s, QStringLiteral("SDirName"), t.SDirName, true);
}
