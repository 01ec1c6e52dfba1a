/*
 * Gives the program its helpers for debug output, file names and files, processes, system actions,
 * and line breaks and string lists in INI values. Names are split and joined as typed, with "/",
 * "\" or a drive, and FsName turns them into the form the file system takes when it is asked. The
 * debug sink and the system hooks are shared state behind mutexes: callers copy them under the
 * lock and call the copy after releasing it. EncodeIniBreaks and DecodeIniBreaks are a pair and
 * need the same CrLfToken, which the string list functions fix at false.
 */
#include "core/WinTools.h"

#include "core/StrTools.h"
#include "core/Win1252.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// A lower bound for what is shown: DebugLog and DebugLogNoTime drop a line whose Level is below
// it. At 5 a line of level 4 is dropped and one of level 5 is written, so raising the value
// silences more.
std::atomic<int32_t> DebugLevel{5};

namespace {

// ---- Debug sink ----------------------------------------------------------------

struct TDebugState {
    std::mutex Lock;
    TDebugSink Sink;
    TDebugState()
    {
        // Without the variable the sink stays empty and DebugOut drops its text. The choice is
        // made once, when the state is first used; a later SetDebugSink replaces it.
        if (!qEnvironmentVariableIsEmpty("KQ_DEBUG_OUTPUT"))
            Sink = StdErrDebugSink();
    }
};

TDebugState& Debug()
{
    // Built on first use, so debug output also works from initializers that run before this file's
    // own globals would be ready.
    static TDebugState s;
    return s;
}

// ---- Path helpers ----------------------------------------------------------------

bool IsDelimiter(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':'); }

bool HasDrive(const QString& s) { return s.size() >= 2 && s[1] == QLatin1Char(':') && s[0].isLetter(); }

// The name as the file system sees it: "\" becomes "/".
QString FsName(const QString& s)
{
    QString r = s;
    r.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return r;
}

QString Expanded(const QString& s)
{
    // On a POSIX system a name such as "C:\Data\a.xml" would count as relative and get the working
    // directory put in front, so names with a drive are returned as they are.
    if (HasDrive(s))
        return s;
    return QFileInfo(FsName(s)).absoluteFilePath();
}

// Toolkit date pattern ("dd.mm.yy", "/" for the date separator).
QString FormatDatePattern(const QString& pattern, const QDate& d)
{
    QString r;
    const TFormatSettings& fs = FormatSettings();
    int i = 0;
    const int n = int(pattern.size());
    // Measures the run of one pattern letter that starts at i, in either case, and moves i behind
    // it. The length picks the form: on 5 March 2024 "d.m.yy" gives "5.3.24" and "dd.mm.yyyy"
    // gives "05.03.2024".
    auto run = [&](QChar c) {
        int k = i;
        while (k < n && pattern[k].toLower() == c)
            ++k;
        const int len = k - i;
        i = k;
        return len;
    };
    while (i < n) {
        const QChar c = pattern[i].toLower();
        if (c == QLatin1Char('d')) {
            const int len = run(c);
            r += len >= 2 ? QStringLiteral("%1").arg(d.day(), 2, 10, QLatin1Char('0')) : QString::number(d.day());
        } else if (c == QLatin1Char('m')) {
            const int len = run(c);
            r += len >= 2 ? QStringLiteral("%1").arg(d.month(), 2, 10, QLatin1Char('0')) : QString::number(d.month());
        } else if (c == QLatin1Char('y')) {
            const int len = run(c);
            r += len <= 2 ? QStringLiteral("%1").arg(d.year() % 100, 2, 10, QLatin1Char('0'))
                          : QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
        } else if (c == QLatin1Char('/')) {
            r += fs.DateSeparator;
            ++i;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // Quoted text is copied without its quotes. When the closing quote is missing, the
            // rest of the pattern is taken as text and i ends beyond n, which ends the loop.
            const int end = int(pattern.indexOf(pattern[i], i + 1));
            const int stop = end < 0 ? n : end;
            r += pattern.mid(i + 1, stop - i - 1);
            i = stop + 1;
        } else {
            r += pattern[i];
            ++i;
        }
    }
    return r;
}

// ---- Hooks -------------------------------------------------------------------------

struct THooks {
    std::mutex Lock;
    TProcessLister Lister;
    TProcessTerminator Terminator;
    TShutdownHook Shutdown;
    TRunAsAdminHook RunAsAdmin;
    TShowTaskbarHook ShowTaskbar;
};

THooks& Hooks()
{
    static THooks h;
    return h;
}

// Replaces one hook under the lock.
template <typename T>
void StoreHook(T THooks::*Slot, T Hook)
{
    // The slot is a pointer to a member of THooks, so one template serves hooks of different types
    // and the lock cannot be forgotten at a call.
    THooks& h = Hooks();
    std::lock_guard g(h.Lock);
    h.*Slot = std::move(Hook);
}

// A copy of one hook taken under the lock, to be called outside it.
template <typename T>
T LoadHook(T THooks::*Slot)
{
    THooks& h = Hooks();
    std::lock_guard g(h.Lock);
    return h.*Slot;
}

// Re-entry guard of AppendToEditWnd, per thread: a call from another thread
// is no re-entry and is never dropped.
thread_local bool GAppending = false;

}  // namespace

// ---- Debug output ----------------------------------------------------------------------

void SetDebugSink(TDebugSink Sink)
{
    TDebugState& d = Debug();
    std::lock_guard g(d.Lock);
    d.Sink = std::move(Sink);
}

TDebugSink StdErrDebugSink()
{
    // Line ends at the end of the text are cut before one is added, so text with and without its
    // own line break both take up one line on stderr.
    return [](const QString& text) {
        QString t = text;
        while (t.endsWith(QLatin1Char('\n')) || t.endsWith(QLatin1Char('\r')))
            t.chop(1);
        const QByteArray b = t.toUtf8();
        std::fprintf(stderr, "%s\n", b.constData());
    };
}

void DebugOut(const QString& Text, bool DoIt)
{
    if (!DoIt)
        return;
    TDebugSink sink;
    {
        TDebugState& d = Debug();
        std::lock_guard g(d.Lock);
        sink = d.Sink;
    }
    if (sink)
        sink(Text);  // outside the lock: a sink may write debug output itself
}

void DebugOutFmt(const QString& Fmt, std::initializer_list<TFormatArg> Args, bool DoIt)
{
    if (!DoIt)
        return;
    // Debug output must not disturb the code that asks for it: an exception from the formatting or
    // from the sink is swallowed here, and just this line is lost.
    try {
        DebugOut(FormatV(Fmt, Args.begin(), Args.size()), true);
    } catch (...) {
    }
}

void DebugLogLine(HWND Wnd, const QString& Fmt, std::initializer_list<TFormatArg> Args)
{
    try {
        const QTime t = QTime::currentTime();
        // The fields are padded with blanks, not zeros: 9:05:07 and 42 ms give " 9: 5: 7:  42"
        // before the blank and tab. The message is appended after the arg calls, so a "%1" inside
        // it is not taken for a place marker.
        QString line = QStringLiteral("%1:%2:%3:%4 \t")
                           .arg(t.hour(), 2)
                           .arg(t.minute(), 2)
                           .arg(t.second(), 2)
                           .arg(t.msec(), 4);
        line += FormatV(Fmt, Args.begin(), Args.size());
        DebugOut(line, true);
        if (Wnd != 0)
            AppendToEditWnd(Wnd, line);
    } catch (...) {
    }
}

void DebugLog(int Level, HWND Wnd, const QString& Fmt, std::initializer_list<TFormatArg> Args)
{
    if (Level >= DebugLevel.load())
        DebugLogLine(Wnd, Fmt, Args);
}

void DebugLogNoTime(int Level, HWND Wnd, const QString& Fmt, std::initializer_list<TFormatArg> Args)
{
    // The level is tested before anything is formatted, so a suppressed line costs no more than
    // the building of its arguments.
    if (Level < DebugLevel.load())
        return;
    try {
        const QString line = FormatV(Fmt, Args.begin(), Args.size());
        DebugOut(line, true);
        if (Wnd != 0)
            AppendToEditWnd(Wnd, line);
    } catch (...) {
    }
}

void AppendToEditWnd(HWND Wnd, const QString& Text)
{
    // If posting leads to debug output that is itself aimed at an edit window, the inner call
    // returns here instead of recursing; its text is not appended.
    if (GAppending)
        return;
    GAppending = true;
    const WPARAM end = WPARAM(INTPTR_MAX);
    // Start and end of the selection are the same huge position, which puts the caret behind the
    // last character. It has to be posted before the text: EM_REPLACESEL writes over the current
    // selection, so without this step the text could land in the middle or replace what the user
    // has selected.
    PostMessage(Wnd, EM_SETSEL, end, LPARAM(end));
    PostMessageText(Wnd, EM_REPLACESEL, Text, 0, 0);
    GAppending = false;
}

// ---- Components --------------------------------------------------------------------------

QString ComponentFullName(const TComponent* AComponent)
{
    if (!AComponent)
        return QString();
    QString r = AComponent->Name();
    // Walks up the owners and puts each name in front, giving for instance "Main.Panel.Button". If
    // the topmost owner has no name, the result starts with a dot, which is removed below.
    for (const TComponent* o = AComponent->Owner(); o; o = o->Owner())
        r = o->Name() + QLatin1Char('.') + r;
    if (r.startsWith(QLatin1Char('.')))
        r.remove(0, 1);
    return r;
}

// ---- Files and paths ---------------------------------------------------------------------

QString FileDateStr(const QString& FileName)
{
    const QFileInfo fi(FsName(FileName));
    // A missing file gives an empty string rather than a date, so the result can be shown
    // directly.
    if (!fi.exists())
        return QString();
    return FormatDatePattern(FormatSettings().ShortDateFormat, fi.lastModified().date());
}

int64_t GetFileSizeOf(const QString& FileName)
{
    QFile f(FsName(FileName));
    // -1 stands for a file that cannot be opened for reading, which keeps it apart from an empty
    // file with size 0.
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return int64_t(f.size());
}

QString ExtractFileNameOf(const QString& FileName)
{
    // Stops at the same place as ExtractFilePathOf, so path and name joined give the input again.
    // "C:a.xml" splits behind the colon, and a text that ends in a delimiter has an empty name.
    int i = int(FileName.size());
    while (i > 0 && !IsDelimiter(FileName[i - 1]))
        --i;
    return FileName.mid(i);
}

QString ExtractFilePathOf(const QString& FileName)
{
    int i = int(FileName.size());
    while (i > 0 && !IsDelimiter(FileName[i - 1]))
        --i;
    // The closing delimiter stays on the path. Callers such as UniqueFileName and
    // CompanionFolderRefusal rely on it when they append a name directly.
    return FileName.left(i);
}

QString ExtractFileExtOf(const QString& FileName)
{
    // Only the name is searched, so a dot in a folder does not count: "a.b/c" has no extension.
    // The result includes its dot, and the last dot decides: "Oil 2.5kV" has the extension ".5kV".
    const QString name = ExtractFileNameOf(FileName);
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    return dot < 0 ? QString() : name.mid(dot);
}

QString ExtractFileTitle(const QString& FileName, bool Expand, const QString& ExtFilter)
{
    const QString full = Expand ? Expanded(FileName) : FileName;
    QString name = ExtractFileNameOf(full);
    const QString ext = ExtractFileExtOf(full);
    if (ext.isEmpty())
        return name;
    // With a filter the extension is cut only if the filter text occurs in the path, in any case:
    // for ".xml" the name "a.xml" becomes "a", while "a.txt" stays whole.
    if (ExtFilter.isEmpty() || UpperCaseEx(full).contains(UpperCaseEx(ExtFilter))) {
        // The cut is made where the extension text first appears, not at the last dot: "a.xml.xml"
        // gives "a", not "a.xml". DocumentNameRefusal compares these two results, so a change here
        // changes which names it refuses.
        const int at = int(name.indexOf(ext));
        if (at >= 0)
            name.truncate(at);
    }
    return name;
}

QString ShortenPathName(const QString& Path, int N, bool Expand, const QString& ExtFilter, bool WithExt)
{
    if (IsBlankStr(Path))
        return QString();
    const QString p = Expand ? Expanded(Path) : Path;
    // Root: drive and delimiter, or "/" of an absolute POSIX path.
    QString root;
    int pos = 0;
    QChar sep = QLatin1Char('/');
    if (HasDrive(p)) {
        sep = QLatin1Char('\\');
        pos = 2;
        if (pos < p.size() && (p[pos] == QLatin1Char('\\') || p[pos] == QLatin1Char('/'))) {
            sep = p[pos];
            ++pos;
        }
        root = p.left(2) + sep;
    } else if (p.startsWith(QLatin1Char('/')) || p.startsWith(QLatin1Char('\\'))) {
        sep = p[0];
        root = QString(sep);
        pos = 1;
    } else {
        // A relative path has no root; its first delimiter, if it has one, is used to join the
        // shortened result, and otherwise "/" is.
        const int firstSep = int(p.indexOf(QRegularExpression(QStringLiteral("[\\\\/]"))));
        if (firstSep >= 0)
            sep = p[firstSep];
    }
    const QString folderPart = ExtractFilePathOf(p).mid(pos);
    QStringList folders = folderPart.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    QString r = root;
    if (N < 0)
        N = 0;
    // Keeps the last N folders and puts ".." in place of those before them. "C:\a\b\c\d.txt" with
    // N = 1 has the folders a, b and c, of which c stays: "C:\..\c\d", plus ".txt" when WithExt is
    // set. With N = 0 it becomes "C:\..\d"; a negative N counts as 0.
    if (folders.size() > N) {
        r += QStringLiteral("..");
        for (int i = int(folders.size()) - N; i < folders.size(); ++i)
            r += sep + folders[i];
        r += sep;
    } else {
        for (const QString& f : folders)
            r += f + sep;
    }
    r += ExtractFileTitle(p, false, ExtFilter);
    if (WithExt)
        r += ExtractFileExtOf(p);
    return r;
}

bool SameFileExt(const QString& FileName, const QString& Ext)
{
    // Ext must be given with its dot: "a.XML" matches ".xml" but not "xml".
    return UpperCaseEx(ExtractFileExtOf(FileName)) == UpperCaseEx(Ext);
}

bool IsValidFileName(const QString& FileName)
{
    const QString folder = ExtractFilePathOf(FileName);
    const QString name = ExtractFileNameOf(FileName);
    // A name without a folder passes this test; a folder that is given must already exist, as
    // nothing here creates it.
    if (!folder.isEmpty() && !QFileInfo(FsName(folder)).isDir())
        return false;
    if (!HasFileTitle(name))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char(':') || c == QLatin1Char('*') || c == QLatin1Char('?') ||
            c == QLatin1Char('\\'))
            return false;
    return true;
}

bool HasFileTitle(const QString& FileName)
{
    // The title a document's companion folder and files are named after: the
    // name cut where its extension first shows (".xml.xml" has none). It is
    // never longer than the name before its last dot.
    const QString title = ExtractFileTitle(ExtractFileNameOf(FileName), false);
    // Blanks and dots alone make no title: ". .xml" leaves ". " after the cut and is refused,
    // while "1.xml" passes with "1".
    for (const QChar c : title)
        if (!c.isSpace() && c != QLatin1Char('.'))
            return true;
    return false;
}

QString AppendIfMissing(const QString& Text, const QString& Suffix)
{
    // Looks for the suffix anywhere in the text and in any case, not just at the end: "a.xml.bak"
    // is returned unchanged for ".xml".
    if (Text.toUpper().contains(Suffix.toUpper()))
        return Text;
    return Text + Suffix;
}

QString DocumentFileName(const QString& Typed, const QString& Ext)
{
    // An extension other than Ext is kept as part of the name: "Oil 2.5kV" with ".xml" becomes
    // "Oil 2.5kV.xml". Replacing it instead would lose the "5kV".
    if (Ext.isEmpty() || SameFileExt(Typed, Ext))
        return Typed;
    return Typed + Ext;
}

namespace {
QString CompanionsOfAnotherText(const QString& Name, const QString& Title)
{
    // The two texts go in through one arg call, which fills both markers in a single pass. With
    // two chained calls a "%2" inside a file name would be replaced as well.
    return QStringLiteral("The name \"%1\" is not taken: its folder, copies and report would be named \"%2\", "
                          "as those of another document.\r\nPlease choose another name.")
        .arg(Name, Title);
}
}  // namespace

QString DocumentNameRefusal(const QString& FileName, TNameRule Rule)
{
    const QString name = ExtractFileNameOf(FileName);
    const QString title = ExtractFileTitle(name, false);
    // Refuses a name whose title is shorter than the part before its last dot. "Gas.xml.xml" has
    // the title "Gas" but "Gas.xml" before the last dot, so its companions would be those of
    // "Gas.xml". An empty result from here or from CompanionFolderRefusal means that the name is
    // accepted.
    if (title != name.left(name.size() - ExtractFileExtOf(name).size()))
        return CompanionsOfAnotherText(name, title);
    return CompanionFolderRefusal(FileName, Rule);
}

namespace {
// Files beside a document that are no other document of its title: its
// own copies (".~xml", ".~tmp") and a sequence's source and code.
bool IsNoOtherDocument(const QString& Ext)
{
    if (Ext.startsWith(QStringLiteral(".~")))
        return true;
    for (const char* seq : {".seq", ".cod", ".def"})
        if (Ext.compare(QLatin1String(seq), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
}  // namespace

QString CompanionFolderRefusal(const QString& FileName, TNameRule Rule)
{
    const QString name = ExtractFileNameOf(FileName);
    const QString title = ExtractFileTitle(name, false);
    // Without a title the path built below would be the containing folder itself, so there is
    // nothing to compare.
    if (title.isEmpty())
        return QString();
    // The companion folder must be free to be this document's: a file of
    // that name (a document saved before without an extension, "Oil 2.5kV"
    // beside a new "Oil 2.5kV.xml") leaves no room for it, and another file
    // of the same title ("Gas 1.5kV" beside a new "Gas 1.xml") names it as
    // its own, made or still to be made by its next save.
    const QString folder = ExtractFilePathOf(FsName(FileName));
    const QFileInfo companion(folder + title);
    if (companion.exists() && !companion.isDir())
        return QStringLiteral("The name \"%1\" is not taken: its folder \"%2\" would be the file \"%2\" "
                              "of another document.\r\nPlease choose another name.")
            .arg(name, title);
    // Under FolderInUse another file of the same title matters only once the companion folder
    // exists. Under another rule the directory is searched in any case.
    if (Rule == TNameRule::FolderInUse && !companion.isDir())
        return QString();
    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    for (const QString& other : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        // The document's own file is passed over, so saving again under the same name is not
        // refused.
        if (other == name || IsNoOtherDocument(ExtractFileExtOf(other)))
            continue;
        if (ExtractFileTitle(other, false) == title)
            return CompanionsOfAnotherText(name, title);
    }
    return QString();
}

QString UniqueFileName(const QString& FileName)
{
    if (!QFileInfo::exists(FsName(FileName)))
        return FileName;
    const QString folder = ExtractFilePathOf(FileName);
    const QString ext = ExtractFileExtOf(FileName);
    const QString name = ExtractFileNameOf(FileName);
    // Cuts at the last dot, unlike ExtractFileTitle, so that title and ext joined give the whole
    // name again. The loop counts on IncNameNumber returning a new title each time; a repeated one
    // would keep it running.
    QString title = name.left(name.size() - ext.size());
    QString candidate = FileName;
    do {
        title = IncNameNumber(title);
        candidate = folder + title + ext;
    } while (QFileInfo::exists(FsName(candidate)));
    return candidate;
}

namespace {
QString& ExeFolderOverride()
{
    static QString folder;
    return folder;
}
}  // namespace

void SetExeFolder(const QString& Folder)
{
    ExeFolderOverride() = Folder;
}

QString GetExeFolder()
{
    // The folder set by SetExeFolder comes first, then the application's directory, then the
    // target of the process's own exe link, for calls made before the application object exists.
    // Setting an empty folder returns to the automatic search. The result ends in "/", so callers
    // can append a name.
    QString dir = ExeFolderOverride();
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    if (dir.isEmpty())
        dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString GetAppFolder() { return GetExeFolder(); }

bool LoadTextFile(const QString& FileName, QString& Text)
{
    QFile f(FsName(FileName));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(data);
    // A single invalid sequence makes the whole file count as Windows-1252. An "é" stored as the
    // one byte E9 before a plain letter is no valid UTF-8 and leads here, while pure ASCII reads
    // the same either way.
    if (decoder.hasError())
        text = Win1252Decode(data);
    else if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Text is assigned only after reading and decoding are done, so on a false result the caller's
    // string is unchanged.
    Text = text;
    return true;
}

bool SaveTextFile(const QString& FileName, const QString& Text)
{
    // Writes UTF-8 whatever encoding the file had before: a Windows-1252 file that was loaded with
    // LoadTextFile changes its encoding when it is saved.
    return WriteFileAtomic(FsName(FileName), Text.toUtf8());
}

bool CanOpenExclusive(const QString& FileName)
{
    const QByteArray path = QFile::encodeName(FsName(FileName));
    // Opened without O_CREAT, so a missing file gives false and is not created by the test.
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The lock is asked for without waiting and fails if another open file description holds one.
    // It is advisory, so programs that take no lock go unnoticed. Closing releases it: the answer
    // holds for this moment and reserves nothing.
    bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ok = ok && ::fsync(fd) == 0;
    // The close stands on the left of && so that it also runs when the lock or fsync failed; the
    // other way round the descriptor would leak.
    ok = (::close(fd) == 0) && ok;
    return ok;
}

bool CheckAccessRights(uint32_t AccessMask, const QString& FileName)
{
    int mode = 0;
    if (AccessMask & (GENERIC_READ | GENERIC_ALL))
        mode |= R_OK;
    if (AccessMask & (GENERIC_WRITE | GENERIC_ALL))
        mode |= W_OK;
    if (AccessMask & (GENERIC_EXECUTE | GENERIC_ALL))
        mode |= X_OK;
    // A mask with none of the known bits asks only whether the file exists. Otherwise the bits add
    // up and all must be granted: GENERIC_READ with GENERIC_WRITE tests R_OK and W_OK together.
    if (mode == 0)
        mode = F_OK;
    const QByteArray path = QFile::encodeName(FsName(FileName));
    // AT_EACCESS tests with the effective user, the one that counts when a file is opened; plain
    // access() would use the real user.
    return ::faccessat(AT_FDCWD, path.constData(), mode, AT_EACCESS) == 0;
}

bool ShellCopyFiles(const QString& Source, const QString& Target)
{
    namespace fs = std::filesystem;
    const fs::path src(QFile::encodeName(FsName(Source)).toStdString());
    const fs::path dst(QFile::encodeName(FsName(Target)).toStdString());
    std::error_code ec;
    const auto options = fs::copy_options::overwrite_existing | fs::copy_options::recursive;
    const QString name = ExtractFileNameOf(Source);
    if (name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'))) {
        // Wildcards: the matching files (not folders) into the target folder.
        const QDir dir(FsName(ExtractFilePathOf(Source)).isEmpty() ? QStringLiteral(".")
                                                                     : FsName(ExtractFilePathOf(Source)));
        const QStringList files = dir.entryList(QStringList{name}, QDir::Files | QDir::Hidden);
        if (files.isEmpty())
            return false;
        // With wildcards the target is always meant as a folder, so it is created along with its
        // parents. The first file that fails ends the copying; files copied before it stay.
        fs::create_directories(dst, ec);
        if (ec)
            return false;
        for (const QString& f : files) {
            const fs::path from(QFile::encodeName(dir.filePath(f)).toStdString());
            fs::copy_file(from, dst / from.filename(), fs::copy_options::overwrite_existing, ec);
            if (ec)
                return false;
        }
        return true;
    }
    if (!fs::exists(src, ec))
        return false;
    fs::path to = dst;
    // An existing target folder receives the source inside it, otherwise the source takes the
    // target's name: "Oil" copied to "Backup" becomes "Backup/Oil" if Backup is there and "Backup"
    // if it is not.
    if (fs::is_directory(dst, ec))
        to = dst / src.filename();
    if (fs::is_directory(src, ec)) {
        // Made beforehand because a recursive fs::copy creates the target folder itself but not
        // its missing parents.
        fs::create_directories(to, ec);
        if (ec)
            return false;
        fs::copy(src, to, options, ec);
    } else {
        fs::copy_file(src, to, fs::copy_options::overwrite_existing, ec);
    }
    return !ec;
}

// ---- System ----------------------------------------------------------------------------

QString SysErrorText(int ErrorCode)
{
    return QString::fromStdString(std::generic_category().message(ErrorCode));
}

uint64_t GetAvailPhysMem()
{
    QFile f(QStringLiteral("/proc/meminfo"));
    if (f.open(QIODevice::ReadOnly)) {
        while (!f.atEnd()) {
            const QByteArray line = f.readLine();
            if (line.startsWith("MemAvailable:")) {
                const QList<QByteArray> parts = line.simplified().split(' ');
                if (parts.size() >= 2) {
                    bool ok = false;
                    const qulonglong kb = parts[1].toULongLong(&ok);
                    if (ok)
                        return uint64_t(kb) * 1024u;
                }
            }
        }
    }
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, and cast to unsigned that would be a huge amount of memory;
    // both values must be positive. 0 tells the caller that the amount is unknown.
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

void SetProcessHooks(TProcessLister Lister, TProcessTerminator Terminator)
{
    THooks& h = Hooks();
    // Both hooks change under one lock, so KillOtherInstances cannot pick up the lister of one
    // pair and the terminator of another. An empty hook brings back the built-in function.
    std::lock_guard g(h.Lock);
    h.Lister = std::move(Lister);
    h.Terminator = std::move(Terminator);
}

bool ListRunningProcesses(std::vector<TProcessEntry>& List)
{
    List.clear();
    const QDir proc(QStringLiteral("/proc"));
    if (!proc.exists())
        return false;
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool ok = false;
        // In /proc the folders with a purely numeric name are the processes; others, such as
        // "sys", are skipped here.
        const qlonglong pid = e.toLongLong(&ok);
        if (!ok)
            continue;
        QString exe = QFile::symLinkTarget(proc.filePath(e + QStringLiteral("/exe")));
        // Linux adds this to the link when the program file was removed or replaced while running.
        // Its ten characters are cut so that the name still compares equal.
        if (exe.endsWith(QStringLiteral(" (deleted)")))
            exe.chop(10);
        if (exe.isEmpty()) {
            // Another user's process: the first word of its command line.
            QFile cmd(proc.filePath(e + QStringLiteral("/cmdline")));
            if (cmd.open(QIODevice::ReadOnly)) {
                const QByteArray all = cmd.read(4096);
                // Arguments in cmdline are separated by zero bytes, so the text up to the first
                // one is the program.
                exe = QFile::decodeName(all.left(all.indexOf('\0') < 0 ? all.size() : all.indexOf('\0')));
            }
        }
        if (exe.isEmpty())
            continue;  // kernel threads and vanished processes
        // The owner of the process folder is the process's user.
        struct stat st {};
        const int64_t owner =
            ::stat(QFile::encodeName(proc.filePath(e)).constData(), &st) == 0 ? int64_t(st.st_uid) : -1;
        List.push_back(TProcessEntry{int64_t(pid), ExtractFileNameOf(exe), owner});
    }
    return true;
}

bool TerminateProcessByID(int64_t ProcessID, int Signal)
{
    // kill() gives 0 and negative numbers a wider meaning: 0 signals the caller's own process
    // group and -1 every process it may signal.
    if (ProcessID <= 0)
        return false;
    return ::kill(pid_t(ProcessID), Signal) == 0;
}

QString OwnExeFileName()
{
    QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (exe.isEmpty())
        exe = QCoreApplication::applicationFilePath();
    return ExtractFileNameOf(exe);
}

namespace {

// Whether the process still runs this program's file. A list that cannot be
// read proves nothing: the copy counts as still there.
bool StillListed(const TProcessLister& Lister, const TProcessEntry& Copy)
{
    std::vector<TProcessEntry> list;
    if (!(Lister ? Lister(list) : ListRunningProcesses(list)))
        return true;
    return std::any_of(list.begin(), list.end(), [&](const TProcessEntry& p) {
        // The number alone is not enough, since the system may give it to a new process once the
        // copy has ended; the file name must match as well.
        return p.ProcessID == Copy.ProcessID && p.ExeFile.compare(Copy.ExeFile, Qt::CaseInsensitive) == 0;
    });
}

// Ends a copy: SIGTERM lets it run its own close sequence; SIGKILL only when
// it is still there after the grace time. True when it has gone or was killed.
bool EndCopy(const TProcessLister& Lister, const TProcessTerminator& Terminator, const TProcessEntry& Copy)
{
    const auto send = [&](int sig) {
        return Terminator ? Terminator(Copy.ProcessID, sig) : TerminateProcessByID(Copy.ProcessID, sig);
    };
    if (!send(SIGTERM))
        return false;
    const uint32_t start = TickCount();
    for (;;) {
        // The list is read before the time is checked, so a copy that went during the last pause
        // is noticed and no SIGKILL is sent.
        if (!StillListed(Lister, Copy))
            return true;
        if (TicksSince(start) >= KillOtherInstanceGraceMs)
            break;
        DelayMs(KillOtherInstancePollMs);
    }
    return send(SIGKILL);
}

}  // namespace

bool KillOtherInstances()
{
    TProcessLister lister;
    TProcessTerminator terminator;
    {
        // The hooks are copied and the lock is released at the end of this block, because the
        // questions below may stay open for as long as the user likes.
        THooks& h = Hooks();
        std::lock_guard g(h.Lock);
        lister = h.Lister;
        terminator = h.Terminator;
    }
    std::vector<TProcessEntry> list;
    const bool listed = lister ? lister(list) : ListRunningProcesses(list);
    if (!listed)
        return false;
    const int64_t ownPid = int64_t(QCoreApplication::applicationPid());
    const QString ownName = OwnExeFileName();
    const int64_t ownUser = int64_t(::getuid());
    bool killed = false;
    for (const TProcessEntry& p : list) {
        if (p.ProcessID == ownPid || p.ExeFile.compare(ownName, Qt::CaseInsensitive) != 0)
            continue;
        // An owner of -1 means that it could not be found out; such a copy is not skipped, and the
        // user is asked about it.
        if (p.OwnerId >= 0 && p.OwnerId != ownUser)
            continue;  // another user's copy
        // No by default: that copy may hold the high voltage on.
        const int answer = MessageDlgDefault(
            Format("There is another process \"%s\" running\r\nDo you want to kill it?", p.ExeFile), mtConfirmation,
            mbYesNo, mrNo);
        if (answer != mrYes)
            continue;
        if (EndCopy(lister, terminator, p))
            killed = true;
        else
            MessageDlg(Format("Cannot terminate process \"%s\".", p.ExeFile), mtInformation, mbOK);
    }
    // True as soon as one copy was ended, even if others were declined or could not be terminated.
    return killed;
}

void SetShutdownHook(TShutdownHook Hook) { StoreHook(&THooks::Shutdown, std::move(Hook)); }

void SetRunAsAdminHook(TRunAsAdminHook Hook) { StoreHook(&THooks::RunAsAdmin, std::move(Hook)); }

void SetShowTaskbarHook(TShowTaskbarHook Hook) { StoreHook(&THooks::ShowTaskbar, std::move(Hook)); }

void InstallSystemHooks()
{
    SetShutdownHook([](bool reboot) {
        // Started detached, so the command does not depend on this process, which the shutdown
        // will end.
        QProcess::startDetached(QStringLiteral("systemctl"),
                                {reboot ? QStringLiteral("reboot") : QStringLiteral("poweroff")});
    });
    SetRunAsAdminHook([](const QString& program, const QString& params) {
        QProcess p;
        p.setProgram(QStringLiteral("pkexec"));
        // pkexec takes the program as its first argument and the program's own arguments after it.
        // splitCommand keeps quoted parts together: a "b c" becomes two arguments.
        p.setArguments(QStringList{FsName(program)} + QProcess::splitCommand(params));
        p.start();
        if (!p.waitForStarted(-1))
            return false;
        // Blocks the calling thread until the program has ended. The true that follows says that
        // pkexec was started, not which exit code it returned.
        p.waitForFinished(-1);
        return true;
    });
}

void ShutdownWindows(bool Reboot)
{
    const TShutdownHook hook = LoadHook(&THooks::Shutdown);
    if (hook)
        hook(Reboot);
    else
        DebugOut(Reboot ? QStringLiteral("ShutdownWindows: reboot (no hook installed)")
                        : QStringLiteral("ShutdownWindows: power-off (no hook installed)"),
                 true);
}

bool RunAsAdmin(HWND Owner, const QString& Program, const QString& Params)
{
    (void)Owner;
    const TRunAsAdminHook hook = LoadHook(&THooks::RunAsAdmin);
    // Without a hook nothing is started and the caller gets false; ShutdownWindows in that case
    // only writes a debug line.
    return hook ? hook(Program, Params) : false;
}

void ShowTaskbar(bool Show)
{
    const TShowTaskbarHook hook = LoadHook(&THooks::ShowTaskbar);
    if (hook)
        hook(Show);
}

bool ExecuteAndWait(HWND Owner, const QString& Program, const QString& Params, TExecuteCallback Callback,
                    void* UserData)
{
    (void)Owner;
    const QString program = FsName(Program);
    QProcess p;
    p.setProgram(program);
    p.setArguments(QProcess::splitCommand(Params));
    const QString folder = QFileInfo(program).absolutePath();
    // The program runs in its own folder, so files it opens by relative names are looked up beside
    // it. If that folder does not exist, the current directory stays in force.
    if (QFileInfo(folder).isDir())
        p.setWorkingDirectory(folder);
    // The child's output goes to this process's own streams; otherwise QProcess would collect it
    // in memory with no one here to read it.
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start();
    if (!p.waitForStarted(-1))
        return false;
    const uint32_t start = TickCount();
    if (!Callback) {
        p.waitForFinished(-1);
        return true;
    }
    // waitForFinished(200) gives false when 200 ms pass without an end, and then Callback gets the
    // time since the start. It runs on the calling thread, so a slow callback delays noticing the
    // end, and a program that finishes within the first 200 ms causes no call.
    while (p.state() != QProcess::NotRunning && !p.waitForFinished(200)) {
        if (p.state() == QProcess::NotRunning)
            break;
        Callback(UserData, TicksSince(start));
    }
    return true;
}

// ---- Line breaks in INI values --------------------------------------------------------------

namespace {

// The four-character form at the start of S, or none.
bool IsBreakToken(QStringView S, bool CrLfToken, QString* Decoded = nullptr)
{
    // Encoder and decoder both ask this function, so they agree on what counts as an encoding.
    // "/r/n" is one only with CrLfToken set; without it the four characters are ordinary text.
    // Decoded is written only on a match.
    if (S.size() < 4 || S[0] != QLatin1Char('/') || S[2] != QLatin1Char('/'))
        return false;
    const char16_t a = S[1].unicode(), b = S[3].unicode();
    const char* out = nullptr;
    if (a == u'r' && b == u'n' && CrLfToken)
        out = "\r\n";
    else if (a == u'c' && b == u'r')
        out = "\r";
    else if (a == u'l' && b == u'f')
        out = "\n";
    else if (a == u's' && b == u'l')
        out = "/";
    if (out && Decoded)
        *Decoded = QString::fromLatin1(out);
    return out != nullptr;
}

}  // namespace

QString EncodeIniBreaks(const QString& S, bool CrLfToken)
{
    bool plain = true;
    for (QChar c : S)
        plain = plain && c != QLatin1Char('\r') && c != QLatin1Char('\n') && c != QLatin1Char('/');
    if (plain)
        return S;
    // Built from the end: a slash is written "/s/l" exactly when, written
    // plainly, the decoder would take it with what follows as an encoding.
    QString out;
    out.reserve(S.size() + 8);
    for (qsizetype i = S.size() - 1; i >= 0; --i) {
        const QChar c = S[i];
        QString piece;
        if (c == QLatin1Char('\n') && i > 0 && S[i - 1] == QLatin1Char('\r')) {
            // A CR LF pair is taken in one step, hence the extra --i over the CR. Without
            // CrLfToken "a", CR LF, "b" becomes "a/c/r/l/fb", with it "a/r/nb".
            piece = CrLfToken ? QStringLiteral("/r/n") : QStringLiteral("/c/r/l/f");
            --i;
        } else if (c == QLatin1Char('\n')) {
            piece = QStringLiteral("/l/f");
        } else if (c == QLatin1Char('\r')) {
            piece = QStringLiteral("/c/r");
        } else if (c == QLatin1Char('/')) {
            // out holds the result backwards, so its last three characters are the three that will
            // follow this slash, in reverse. For the plain text "/c/r" the second slash has just
            // "r" behind it and stays, while the first sees "c/r" and becomes "/s/l", giving
            // "/s/lc/r".
            QString ahead = QLatin1Char('/') + QStringView(out).right(3).toString();
            std::reverse(ahead.begin() + 1, ahead.end());
            piece = IsBreakToken(ahead, CrLfToken) ? QStringLiteral("/s/l") : QStringLiteral("/");
        } else {
            piece = c;
        }
        // Each piece is turned round before it is appended, so that the final reverse of out sets
        // both the pieces and their characters right.
        std::reverse(piece.begin(), piece.end());
        out += piece;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

QString DecodeIniBreaks(const QString& S, bool CrLfToken)
{
    if (!S.contains(QLatin1Char('/')))
        return S;
    QString out;
    out.reserve(S.size());
    QString decoded;
    for (qsizetype i = 0; i < S.size();) {
        // Decoded text is not looked at again, which is what makes "/s/l" work: "/s/lc/r" yields a
        // slash, then "c/r" as it stands, so the text "/c/r" comes back and not a CR.
        if (IsBreakToken(QStringView(S).mid(i), CrLfToken, &decoded)) {
            out += decoded;
            i += 4;
        } else {
            out += S[i++];
        }
    }
    return out;
}

// ---- String lists in INI files ------------------------------------------------------------

QString IniListKey(const QString& Name, int Index)
{
    // Name "Files" and Index 0 give the key "Files.List[0]". Writing, deleting and reading all use
    // this form.
    return Name + QStringLiteral(".List[") + QString::number(Index) + QLatin1Char(']');
}

void WriteStringsToIni(TIniFile& Ini, const QString& Section, const QString& Name, const QStringList& Strings)
{
    if (Name.isEmpty())
        return;
    // Delete the old list: the usual 0..200, and any longer list beyond.
    for (int i = 0; i <= 200 || Ini.ValueExists(Section, IniListKey(Name, i)); ++i)
        Ini.DeleteKey(Section, IniListKey(Name, i));
    for (int i = 0; i < Strings.size(); ++i) {
        QString v = EncodeIniBreaks(Strings[i], false);
        // Quotes inside the value are doubled and the whole is then put in quotes: say "hi" is
        // stored as "say ""hi""". ReadStringsFromIni undoes the steps in the opposite order,
        // quotes first and line breaks last.
        v.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        Ini.WriteString(Section, IniListKey(Name, i), QLatin1Char('"') + v + QLatin1Char('"'));
    }
}

void ReadStringsFromIni(const TIniFile& Ini, const QString& Section, const QString& Name, QStringList& Strings)
{
    if (Name.isEmpty())
        return;
    // Without an entry 0 Strings keeps what the caller put in, which can thus serve as the
    // default.
    if (!Ini.ValueExists(Section, IniListKey(Name, 0)))
        return;
    Strings.clear();
    // Reading ends at the first missing index, so entries behind a gap are not seen.
    for (int i = 0; Ini.ValueExists(Section, IniListKey(Name, i)); ++i) {
        QString v = Ini.ReadString(Section, IniListKey(Name, i));
        // A lone quote both starts and ends with one; the size test keeps it from being cut as if
        // it were a pair. Values without outer quotes are taken as they are.
        if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) {
            v = v.mid(1, v.size() - 2);
            v.replace(QStringLiteral("\"\""), QStringLiteral("\""));
        }
        Strings.append(DecodeIniBreaks(v, false));
    }
}
