/*
 * Decides where the configuration, its companion files and the logs live, and publishes the result
 * in global strings. KQFoldersInitialization stores the environment, fills its gaps, picks the
 * program's own folder or a per-user one by asking whether the program file is writable, then
 * names the files and opens both logs. GetCFGDataFolder later switches AppDataFolder to a folder
 * per serial number, working from what initialization left behind. That makes initialization the
 * first call, with KQFoldersFinalization closing the logs at the end.
 */
#include "engine/KQFolders.h"

#include "core/LogFile.h"
#include "core/WinTools.h"
#include "platform/FormatSettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

QString ProgramFolder;
QString AppDataFolder;
// True when the program file was not writable at initialization; GetCFGDataFolder picks its folder
// layout by it.
bool CFGInAppData = false;

QString KQWinCFGFileName;
QString KQWinORIFileName;
QString KQWinCALFileName;
QString KQWinBackupFileName;
QString KQWinDefaultFileName;
QString KQWinCFGOverrides;

QString MQRVPath;
QString DataPath;
QString TemplatesPath;
QString BitmapPath;
QString ToolsPath;
QString CFGRootFolder;

namespace {

// A function-local static is built on first use, so the environment can be read before
// initialization and then holds its defaults.
TKQFolderEnvironment& Env()
{
    static TKQFolderEnvironment env;
    return env;
}

// The configuration folder decided at start-up; the per-serial-number
// folders are derived from it, so a new serial number never nests below an
// old one.
QString& BaseConfigFolder()
{
    static QString folder;
    return folder;
}

// A path that does not exist counts as not writable, because access() fails for it.
bool AccessWritable(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    return !native.isEmpty() && ::access(native.constData(), W_OK) == 0;
}

QString DefaultAppDataRoot()
{
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, since it would make the folder depend on the current
    // directory.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(xdg)))
        return QString::fromLocal8Bit(xdg);
    return QDir::homePath() + QStringLiteral("/.config");
}

QString DefaultDocumentsRoot()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return docs.isEmpty() ? QDir::homePath() : docs;
}

// The toolkit's default date-time text: short date, blank, long time.
QString DateTimeText(const QDateTime& t)
{
    // In these formats "mm" is the month and "nn" the minute, while Qt wants "MM" and "mm". Date
    // and time are converted separately, so "dd.mm.yyyy" and "hh:nn:ss" become "dd.MM.yyyy" and
    // "hh:mm:ss" without mixing the two meanings of "mm".
    const TFormatSettings& fs = FormatSettings();
    QString date = fs.ShortDateFormat;
    date.replace(QStringLiteral("mm"), QStringLiteral("MM"));
    QString time = fs.LongTimeFormat;
    time.replace(QStringLiteral("nn"), QStringLiteral("mm"));
    return t.toString(date + QLatin1Char(' ') + time);
}

QString FileTitle(const QString& path)
{
    return QFileInfo(path).completeBaseName();
}

}  // namespace

const TKQFolderEnvironment& KQFolderEnvironment() { return Env(); }

// A check supplied in the environment replaces the file system test, which lets a caller force
// either folder choice.
bool KQIsWritable(const QString& path)
{
    const TKQFolderEnvironment& env = Env();
    return env.IsWritable ? env.IsWritable(path) : AccessWritable(path);
}

QString IncludeTrailingSlash(const QString& folder)
{
    // An empty folder stays empty; adding a slash would turn it into the root directory.
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

QString ChangeFileExtension(const QString& path, const QString& ext)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // Only a dot after the last slash starts an extension. In "/opt/app.d/tool" the dot is at 8
    // and the slash at 10, so ".cfg" is appended and the folder name stays intact.
    if (dot > slash)
        return path.left(dot) + ext;
    return path + ext;
}

bool IsSameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QFileInfo fa(a), fb(b);
    // Canonical paths resolve symbolic links but are empty for missing files, so two different
    // missing files would compare equal. Unless both exist, the cleaned absolute paths are
    // compared instead.
    if (fa.exists() && fb.exists())
        return fa.canonicalFilePath() == fb.canonicalFilePath();
    return QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath());
}

void SetCompanionFileNames()
{
    const QString programFile = Env().ProgramFile;
    if (programFile.isEmpty() || KQWinCFGFileName.isEmpty())
        return;  // not initialised: no files are named
    // The .ori and .default files stay beside the program, while .cal and .~cfg follow the
    // configuration file, so this must run again whenever KQWinCFGFileName changes.
    KQWinORIFileName = ChangeFileExtension(programFile, QStringLiteral(".ori"));
    KQWinCALFileName = ChangeFileExtension(KQWinCFGFileName, QStringLiteral(".cal"));
    KQWinBackupFileName = ChangeFileExtension(KQWinCFGFileName, QStringLiteral(".~cfg"));
    KQWinDefaultFileName = ChangeFileExtension(programFile, QStringLiteral(".default"));
    KQWinCFGOverrides = ProgramFolder + QStringLiteral("HWOverrides.cfg");
}

void KQFoldersInitialization(const TKQFolderEnvironment& env)
{
    // Closes the logs of an earlier initialization, whose pointers would otherwise be overwritten
    // and leaked.
    KQFoldersFinalization();

    TKQFolderEnvironment& e = Env();
    e = env;
    if (e.ProgramFile.isEmpty())
        e.ProgramFile = QCoreApplication::applicationFilePath();
    e.ProgramFile = QDir::cleanPath(QFileInfo(e.ProgramFile).absoluteFilePath());
    if (e.AppDataRoot.isEmpty())
        e.AppDataRoot = DefaultAppDataRoot();
    if (e.DocumentsRoot.isEmpty())
        e.DocumentsRoot = DefaultDocumentsRoot();
    // The title becomes part of the per-user folder name, so it has to be settled before the
    // folder is chosen below.
    if (e.ApplicationTitle.isEmpty())
        e.ApplicationTitle = QCoreApplication::applicationName();
    if (e.ApplicationTitle.isEmpty())
        e.ApplicationTitle = FileTitle(e.ProgramFile);

    KQWinCFGFileName = ChangeFileExtension(e.ProgramFile, QStringLiteral(".cfg"));
    ProgramFolder = IncludeTrailingSlash(QFileInfo(e.ProgramFile).absolutePath());
    SetExeFolder(ProgramFolder);

    if (KQIsWritable(e.ProgramFile)) {
        AppDataFolder = ProgramFolder;
        CFGInAppData = false;
    } else {
        AppDataFolder = IncludeTrailingSlash(e.AppDataRoot) + QStringLiteral("Morvane Test AG/")
                        + e.ApplicationTitle + QStringLiteral(".LAN/");
        KQWinCFGFileName = AppDataFolder + FileTitle(KQWinCFGFileName) + QStringLiteral(".cfg");
        CFGInAppData = true;
    }
    // Overwritten on each initialization, so serial number folders never derive from the base of
    // an earlier run.
    BaseConfigFolder() = AppDataFolder;
    // The folder must exist before the log files are opened in it.
    QDir().mkpath(AppDataFolder);

    MQRVPath.clear();
    DataPath.clear();
    TemplatesPath.clear();
    BitmapPath.clear();
    ToolsPath.clear();
    CFGRootFolder.clear();
    SetCompanionFileNames();

    StartupLog = new TLogFile(AppDataFolder + QStringLiteral("Startup.log"), true);
    StartupLog->SetWithMemory(false);
    ProgramLog = new TLogFile(AppDataFolder + FileTitle(e.ProgramFile) + QStringLiteral(".log"), false);
    ProgramLog->SetWithMemory(false);
    ProgramLog->SetWithDate(true);
    ProgramLog->WriteLog(QStringLiteral("Application Started :") + DateTimeText(QDateTime::currentDateTime()));
}

void KQFoldersFinalization()
{
    SetExeFolder(QString());
    TLogFile* program = ProgramLog;
    // The global is cleared before the delete, so nothing reached from the destructor can find a
    // half-destroyed log. Null pointers are fine here, which allows calls before initialization or
    // twice in a row.
    ProgramLog = nullptr;
    delete program;
    TLogFile* startup = StartupLog;
    StartupLog = nullptr;
    delete startup;
}

QString DefaultMQRVPath(const QString& modelFolder)
{
    // Leading separators are dropped so the model stays below MQRV: "\A\B" gives "MQRV/A/B/" under
    // the documents folder.
    QString model = modelFolder;
    model.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (model.startsWith(QLatin1Char('/')))
        model.remove(0, 1);
    const QString docs = Env().DocumentsRoot.isEmpty() ? DefaultDocumentsRoot() : Env().DocumentsRoot;
    return IncludeTrailingSlash(IncludeTrailingSlash(docs) + QStringLiteral("MQRV/") + model);
}

namespace {
// The serial number as one folder-name part: characters that would leave the
// folder (separators) or that no file system takes become "_", so a damaged
// or hostile number cannot point the configuration anywhere else.
QString SerialFolderPart(const QString& serialNr)
{
    QString part = serialNr;
    for (QChar& c : part)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 32 ||
            QStringLiteral("*?\"<>|").contains(c))
            c = QLatin1Char('_');
    return part;
}
}  // namespace

QString GetCFGDataFolder(const QString& serialNr)
{
    const QString serial = SerialFolderPart(serialNr);
    if (CFGInAppData) {
        // Here CFGRootFolder is a name prefix without a trailing slash: title "Tool" and serial
        // 123 give the folder "Tool.SNr_123/", a sibling of "Tool.LAN/".
        CFGRootFolder = IncludeTrailingSlash(Env().AppDataRoot) + QStringLiteral("Morvane Test AG/")
                        + Env().ApplicationTitle;
        AppDataFolder = CFGRootFolder + QStringLiteral(".SNr_") + serial + QLatin1Char('/');
    } else {
        // Without initialization the current AppDataFolder becomes the base once, before it is
        // overwritten below; a second serial number then starts from the same base.
        if (BaseConfigFolder().isEmpty())
            BaseConfigFolder() = AppDataFolder;
        CFGRootFolder = BaseConfigFolder();
        AppDataFolder = CFGRootFolder + QStringLiteral("SNr_") + serial + QLatin1Char('/');
    }
    return AppDataFolder;
}
