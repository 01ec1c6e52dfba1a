#pragma once
// Files and folders of the analyzer: the settings file and its companions,
// the configuration folder, the data folders and the two logs.
//
// Paths use "/" and every folder name ends with "/". The program file, the
// user's application-data root, the common documents root, the application
// title and the writability check are taken from a TKQFolderEnvironment, so
// tests run in temporary folders.
#include <QString>

#include <functional>

// Where the program lives and which folders of the user it may use.
struct TKQFolderEnvironment {
    // Full path of the program file. Empty: the running executable.
    QString ProgramFile;
    // The user's application-data folder. Empty: $XDG_CONFIG_HOME, else ~/.config.
    QString AppDataRoot;
    // The documents folder shared by the users. Empty: the user's documents folder.
    QString DocumentsRoot;
    // The application title. Empty: the application name (the program file's title).
    QString ApplicationTitle;
    // Whether the current user may write to a file or folder. Empty: access(W_OK).
    std::function<bool(const QString&)> IsWritable;
};

// The environment in force (completed with the defaults by KQFoldersInitialization).
const TKQFolderEnvironment& KQFolderEnvironment();
// True when the current user may write to the file or folder (through the environment).
bool KQIsWritable(const QString& path);

// Folder of the program file, with a trailing "/".
extern QString ProgramFolder;
// The configuration folder: ProgramFolder when the program file is writable,
// otherwise AppDataRoot + "/Morvane Test AG/" + title + ".LAN/"; replaced by the
// per-serial-number folder once CFGDataFolder is asked for.
extern QString AppDataFolder;
// True when the configuration moved to the application-data folder.
extern bool CFGInAppData;

// The settings file and its companions.
extern QString KQWinCFGFileName;      // settings file (".cfg")
extern QString KQWinORIFileName;      // factory copy: program file with ".ori"
extern QString KQWinCALFileName;      // calibration file: settings file with ".cal"
extern QString KQWinBackupFileName;   // backup: settings file with ".~cfg"
extern QString KQWinDefaultFileName;  // defaults: program file with ".default"
extern QString KQWinCFGOverrides;     // ProgramFolder + "HWOverrides.cfg"

// Data folders.
extern QString MQRVPath;       // data root
extern QString DataPath;       // MQRVPath + "Data/"
extern QString TemplatesPath;  // MQRVPath + "Templates/"
extern QString BitmapPath;     // MQRVPath + "Bitmap/"
extern QString ToolsPath;      // AppDataFolder + "Tools/"
extern QString CFGRootFolder;  // base of the per-serial-number configuration folders

// The unit initialization: names the settings file after the program file,
// decides the configuration folder (creating it), and opens the logs
// "Startup.log" (recreated, time only) and the program log (kept, date and
// time) in it, writing "Application Started :" with the date and time to the
// program log. Call once the application object exists, before TKQGlobal is
// created. Calling it again (tests) closes the old logs first.
void KQFoldersInitialization(const TKQFolderEnvironment& env = TKQFolderEnvironment());
// The unit finalization: frees ProgramLog, then StartupLog.
void KQFoldersFinalization();

// Names the companions from the settings file and the program file (done by
// the creation of TKQGlobal; KQFoldersInitialization does it as well).
void SetCompanionFileNames();

// The default data root: common documents folder + "/MQRV/" + the model folder
// ("6350/" for the 6350; a "\" in the model folder counts as "/").
QString DefaultMQRVPath(const QString& modelFolder);

// The per-serial-number configuration folder; asking for it makes it
// AppDataFolder (the logs stay where they were opened). Does not create it.
QString GetCFGDataFolder(const QString& serialNr);

// Folder of a path with a trailing "/"; the path itself when it already ends in "/".
QString IncludeTrailingSlash(const QString& folder);
// Path with its extension (from the last "." of the file name) replaced.
QString ChangeFileExtension(const QString& path, const QString& ext);
// True when both names denote the same file: canonical paths when the files
// exist, cleaned absolute paths otherwise.
bool IsSameFile(const QString& a, const QString& b);
