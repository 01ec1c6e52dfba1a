#pragma once
// The settings of the global instrument state and the file that keeps them.
//
// TKQSettings is the plain record of every value TKQGlobal keeps in the
// settings file, with the values of creation. TKQSettingsFile loads it from
// and stores it into the settings file (KQWinCFGFileName or another file),
// checks the file, derives the data folders and copies the companion files.
//
// Loading changes only the keys the file holds, so a partial file (the
// hardware overrides, a sparse defaults file) leaves every other value as it
// was. Loads and stores are serialised by one lock. A store copies the old
// file to the backup first and then writes the new file beside the old one
// and renames it over it; it never throws: failures go to OnError.
#include "engine/KQFolders.h"
#include "platform/IniFile.h"

#include <QString>

#include <array>
#include <functional>
#include <mutex>

// Placeholder of a reference capacitance that was never entered (F).
constexpr double KQPlaceholderCn = 1.2345e-10;

// Ordinal counts of the enumerations the file holds as numbers; an ordinal
// outside 0 .. count-1 is ignored on load.
constexpr int KQLimWindowCount = 5;        // RectangleWin .. SincWin
constexpr int KQLimWindowDefault = 2;      // HanningWin
constexpr int KQCapSwitchCount = 4;        // capIntern, capExtern, capCurrentBooster, capNone
constexpr int KQCapSwitchNone = 3;         // capNone
constexpr int KQConnectionCount = 7;       // cnUSTA .. cnGSTgA_B
constexpr int KQCCMeasuringModeCount = 4;  // ccConfA .. ccConfD
constexpr int KQStartupModeCount = 4;      // smSelect .. smLoadLast
constexpr int KQLinePrinterModeCount = 4;  // lpNoPrint .. lpSequence
constexpr int KQUserInterfaceCount = 2;    // uiStandard, uiTouchScreen
constexpr int KQUserInputListCount = 2;    // uiNoList, uiInputLists
constexpr int KQRs232PortCount = 20;       // rsCOM1 .. rsCom20
constexpr int KQLanguageNone = 255;        // no language chosen yet

// Every value of TKQGlobal that the settings file keeps. Enumerations are
// held as their ordinals. Defaults are the values of creation.
struct TKQSettings {
    // "Globals"
    int KQModelCFG = 6350;                 // model the file was made for
    bool IsDefaultConfigFile = false;      // "DefaultConfigFile"
    double Cn_Int = KQPlaceholderCn;       // reference capacitance, internal (component 0)
    double Cn_Ext = KQPlaceholderCn;       // external (component 1)
    double Cn_ExtCB = 1e-7;                // with current booster (component 2)
    int CapSwitch = KQCapSwitchNone;       // TCapSwitch of the calculation settings
    double ResetDACDeltaFreq = 5;
    QString SerialNr = QStringLiteral("WDBGHU");
    bool LoadSettingsFromXML = false;
    QString InitFieldSelection = QStringLiteral("11, 1, 29,  17, 38, 16");
    QString CFGSWVersion;                  // "SWVersion": program version that wrote the file
    QString LastCalibrationDate;           // "LastCalDate"
    int StartupMode = 0;                   // TKQStartupMode
    int LinePrinterMode = 0;               // "LinePrintMode", TKQLinePrinterMode
    double Cn_IntTgD = 0, Cn_ExtTgD = 0, Cn_ExtCBTgD = 0;
    bool ResetACRefVoltage = true;
    double ACVoltStabRange = 0.001;        // "VoltStabRange"
    double RegCurrIPart = 0, RegCurrPPart = 5;
    double RegVoltIPart = 0, RegVoltPPart = 0.4, RegVoltIndPPart = 0.1;
    double ACVoltMinLimit = 1.0, ACCurrMinLimit = 0.1;
    double MaxCBVoltage = 100, MaxCBCurrent = 10;
    bool ExternalACSource = false;         // "ExtACSource"
    double MinFrequency = 5;               // at most 30 Hz after a load
    double MaxFrequency = 1000;            // at least 1000 Hz after a load
    double ACSourceFrequency = 50;
    double ACVoltRiseSpeed = 1000;
    double SimPhi = 0.0004, SimCapacitance = 1.23456e-9, SimInductance = 0.1;
    bool SimIsInductance = false, SimFreqVariation = false, SimInterference = false;
    double SimInterferenceFrequency = 50, SimInterferenceNPath = 0, SimInterferenceXPath = 0;
    bool DoubleIntegrator = false;
    int actConnection = 0;                 // TConnection
    double MaxACVoltage = 1000000;         // applied through the setter after a load
    double ActMaxACVoltage = 0;            // MaxSystemACVoltage at creation
    bool AutoVoltageEnabled = true;
    double Cnx = 0;
    double ADCOfsCompensation = 0;         // "CalcSettings.ADCOfsCompensation"
    bool CT_XEnable = false, CT_XPhaseShift180 = false;
    double CT_XRatioHgh = 1, CT_XRatioLow = 1;
    bool CT_NEnable = false, CT_NPhaseShift180 = false;
    double CT_NRatioHgh = 1, CT_NRatioLow = 1;
    int CCMeasuringMode = 1;               // ccConfB
    double HVCableResistor = 0.42, TestCableResistor = 0;
    QString TemperatureUnit = QStringLiteral("\u00B0C");  // of KQResults
    int UserInterface = 0;                 // TKQUserInterface
    int UserInputList = 0;                 // TKQUserInputList
    double UserMaxACVoltage = 0;           // MaxSystemACVoltage at creation
    QString UserPWD;
    double NoSignalCnLevel = 2e-6, NoSignalCxLevel = 2e-6;
    double MinMaxPhiRange = 3.14159265358979323846 / 45;  // 4 degrees
    int AutoRangeDelay = 950;              // ms
    bool ResonatingInductanceEnabled = false;  // read only, never stored
    bool InductancePhaseShift180 = false;      // read only, never stored
    double ACSourceLevel = 0.99;
    double MinDeltaFreq = 0.314;
    bool HWSettingsFromDisk = false;
    // "Calculation"
    int LimWindow = KQLimWindowDefault;    // read; always stored as HanningWin
    bool StrayCalcWithParams = false;
    double StrayY_Re = 0, StrayY_Im = 0;   // StrayY
    double StrayTestVoltage = 10000;
    // "CalcOptions"
    double MainFreq = 0;                   // cMainFreq
    int MaxFreq = 2500;                    // cMaxFreq
    // "Printer"
    int PrnComPort = 0;                    // "ComPort", TRs232Port (0 = COM1)
    // "Options"
    int Language = KQLanguageNone;         // 255 read back becomes 1
    // "Calibration"
    double CalFrequency = 0;               // "Frequency"
    // "PkScaling"
    std::array<double, 8> PkScale{1, 1, 1, 1, 1, 1, 1, 1};  // "Scale[0]" .. "Scale[7]"
};

// Reads the keys of TKQSettings that the ini holds into s (other values stay),
// with the clamps of a load: MinFrequency at most 30 Hz, MaxFrequency at least
// 1000 Hz, Language 255 (or any value outside 0 .. 254) becomes 1, the tan delta
// of the internal and the booster capacitor become 0, an enumeration ordinal
// out of range keeps the value held. "PkScaling" is read as well. The folder
// keys are not read here (see TKQSettingsFile::LoadSettings).
void ReadKQSettings(const TIniFile& ini, TKQSettings& s);
// Writes every stored key of s into the ini in the file's order; "KQModelCFG"
// is written as modelCFG. The four folder keys get the current folder globals.
void WriteKQSettings(TIniFile& ini, const TKQSettings& s, int modelCFG);
// Section "PkScaling" alone.
void LoadLamdaSettings(const TIniFile& ini, TKQSettings& s);
void StoreLamdaSettings(TIniFile& ini, const TKQSettings& s);
// Whether a loaded settings file holds a setting at all: a section with a
// key, both named in printable ASCII as every name of the program is. What a
// power loss leaves (NUL bytes) or a file of binary junk holds none, although
// it reads.
bool KQHoldsSettings(const TIniFile& ini);
// Whether the text of a settings file is whole: no control character but
// TAB, CR and LF (NUL bytes, junk), and its last line ends with its line end
// (or holds only blanks), as every file the program writes does. Characters
// from 0x80 on are text (the code page's letters and signs).
bool KQSettingsTextSound(const QString& text);
// Whether the text's only flaw is a last line without its line end: what an
// editor leaves that saves without a final line end, and what a cut leaves.
bool KQSettingsTextUnended(const QString& text);
// Whether such a text (KQSettingsTextUnended) reads as a hand edit beside
// its backup rather than as a cut: it holds every section and every key the
// backup holds (a cut file lacks those after the cut), and the value of its
// last line is not the backup's value of that key cut short (what a cut
// inside a value that did not change leaves; "RENPW=73" beside "RENPW=7306").
// A cut inside a value that changed since the backup cannot be told from an
// edit and reads as one.
bool KQUnendedTextIsEdit(const QString& text, const TIniFile& backup);

// Takes every control character but TAB, CR and LF out of the ini's names,
// values and comments (what a damaged file that was read, or a value read
// from one, would carry into the next store), so that the file written is
// sound; an ini without one stays exactly as it is. Every store does this.
void KQDropControlCharacters(TIniFile& ini);

// What a settings file (or its backup) holds, as the start and the copy to
// the backup judge it.
enum class TKQSettingsFileState {
    Missing,     // no file (or no name)
    Unreadable,  // there, but cannot be read (or beyond MaxIniFileSize)
    Empty,       // no byte
    NoSettings,  // reads, but without a setting (KQHoldsSettings)
    Damaged,     // holds settings, but its text is not sound (KQSettingsTextSound)
    Sound        // holds settings and its text is sound
};
// The state of fileName; loaded gets the file as it reads (NoSettings,
// Damaged, Sound). A file whose only flaw is a last line without its line end
// (KQSettingsTextUnended) is judged beside backup (the backup's name, when it
// is another file): Sound when the backup is not (or there is none) or the
// file reads as a hand edit beside it (KQUnendedTextIsEdit), else Damaged.
// Judged alone (no backup named), such a file is Sound.
TKQSettingsFileState KQSettingsFileState(const QString& fileName, TIniFile* loaded = nullptr,
                                         const QString& backup = QString());

// Texts of the messages of this unit (English; the program texts replace
// them at every language switch). "%s" marks the inserted paths.
struct TKQSettingsTexts {
    QString SErrWritingFile = QStringLiteral("Error writing file :\r\n\t%s");
    QString SErrMsgCFGFileMissing = QStringLiteral(
        "The file '%s'\r\nis missing or wrong.\r\nThe factory settings will be used instead.");
    QString SErrMsgCFG_ORIMissing = QStringLiteral(
        "The file '%s'\r\nis missing or wrong.\r\nPlease copy it from your USB Stick into directory.\r\n\t'%s'\r\n"
        "If this is not possible,\r\nplease contact our customer service.\r\n");
    QString SErrNoFileAccess = QStringLiteral(
        "You have no rights to access file: \r\n\r\n%s\r\n\r\nPlease restart program with Admininistrator Rights.");
};
// The texts in force (from the program message texts).
TKQSettingsTexts KQSettingsTexts();

// The model as CheckCFGFile needs it.
struct TKQCFGCheckModel {
    int Model = 6350;            // detected model number (6350, 6360, ...)
    bool Is6390Family = false;   // the model is of the 6390 family
};

class TKQSettingsFile {
public:
    TKQSettingsFile() = default;
    TKQSettingsFile(const TKQSettingsFile&) = delete;
    TKQSettingsFile& operator=(const TKQSettingsFile&) = delete;

    // --- connections (set by TKQGlobal) ------------------------------------
    // The program's error-message path (TKQGlobal::PostErrorMessage). Without
    // it, messages go to the dialog service.
    std::function<void(const QString& text)> OnError;
    // Members that read their own sections (Ref "RefSensor", Test "TestSensor",
    // PDDevice "470b", KQResults, PowerAmpSuperVision); ini.FileName() names the file.
    std::function<void(const TIniFile& ini)> OnLoadMembers;
    // Members that store their sections (MeasDevice, Ref, Test, PDDevice,
    // KQResults, PowerAmpSuperVision) into the same file before it is written.
    std::function<void(TIniFile& ini)> OnStoreMembers;
    // The remote-control parser's RemoteControlled: no copy-failure messages while true.
    std::function<bool()> IsRemoteControlled;
    // Whether the current inputs carry a calibration (CheckCalibrated).
    std::function<bool()> CheckCalibrated;
    // Model folder for the default data root ("6350/").
    QString ModelFolder = QStringLiteral("6350/");
    // Document files that SetFolders copies into the data folder.
    QString XSLStyleSheetFile = QStringLiteral("MQRVDoc.xsl");
    QString CompanyFile = QStringLiteral("company.jpg");

    // --- loading and storing --------------------------------------------------
    // Reads KQWinCFGFileName into s. With CreateMQRVFolders the stored data
    // root is taken when it exists and is writable, else the default root;
    // the data folders are derived and created. False only when that stored
    // data root was blank. The caller applies the setter effects afterwards
    // (NominalCapSwitch := s.CapSwitch, FreqFromTestSensor := False,
    // MaxACVoltage through its setter, SWVersionVal, SetupCFGIsValid := True).
    bool LoadSettings(TKQSettings& s, bool CreateMQRVFolders);
    bool LoadSettingsFrom(const QString& fileName, TKQSettings& s, bool CreateMQRVFolders);
    // Writes s into KQWinCFGFileName (backup first); modelCFG is what
    // "KQModelCFG" gets (KQModelCode under simulation, else s.KQModelCFG).
    // False when the file could not be written (reported through OnError).
    bool StoreSettings(const TKQSettings& s, int modelCFG);
    bool StoreSettingsTo(const QString& fileName, const TKQSettings& s, int modelCFG);
    // Reads KQWinCFGOverrides over s when it exists (data folders untouched);
    // true when it was applied.
    bool ApplyHWOverrides(TKQSettings& s);
    // Loads the defaults file (data folders derived); with KeepSerialNr the
    // serial number held before stays.
    bool LoadDefaultSettings(TKQSettings& s, bool KeepSerialNr);
    // Loads the factory copy (data folders derived).
    bool LoadFactorySettings(TKQSettings& s);
    // Stores s as the factory copy, unless the program file or an existing
    // factory copy is not writable (SErrNoFileAccess). True when stored.
    bool SaveToFactorySettings(const TKQSettings& s, int modelCFG);
    // Whether the factory copy may be written (no message).
    bool FactoryCopyWritable() const;

    // True when the settings file exists, can be read and is valid (a file
    // that cannot be read or holds no settings counts as missing). Under
    // simulation: true. A missing or invalid file is replaced by the factory
    // copy beside it when there is one (and the settings are then loaded from
    // it: *reloaded is set; the file it replaced becomes the backup through
    // CopyToBackup, and the backup then stays for the session), else reported
    // as missing. Clears s.IsDefaultConfigFile when it passes.
    bool CheckCFGFile(TKQSettings& s, bool CheckRefComponent, bool simulation,
                      const TKQCFGCheckModel& model, bool* reloaded = nullptr);

    // --- the backup (".~cfg") ------------------------------------------------
    // At the start, before anything reads the settings file, when the backup
    // is sound (KQSettingsFileState): a settings file that is missing, empty,
    // holds no settings or is damaged (judged beside the backup: a last line
    // without its line end is a hand edit when the file holds what the
    // backup holds) is replaced by the backup, whose settings are then in
    // force; an unreadable one stays as it is and the backup is kept for the
    // whole session. Without a sound backup nothing changes (a damaged file
    // gives the settings before the damage). A file that holds no settings or
    // is damaged is first kept under a name of its own beside it (KeepAside);
    // one that cannot be kept is not replaced (the backup is then kept for
    // the session). Each case is written to the program log, with the name
    // of the kept file; StartNotice then tells the user.
    void CheckAtStart();
    // What the user is told about the settings file of this start, once:
    // empty when it was sound (or missing without a backup) or was told.
    QString TakeStartNotice();
    // The one road that copies a file over the backup (a store, the file
    // check, the defaults file replacing the settings file). A file that is
    // not sound (judged beside the backup) never replaces a sound backup: the
    // backup stays, and from then on for the whole session, as it does once
    // CheckAtStart or the file check kept it; that is logged once.
    // False when the backup was not replaced (a failed copy is reported).
    bool CopyToBackup(const QString& fileName);
    // Before fileName is written over, by a store (Replaced false) or by
    // another file (Replaced: the factory copy or the defaults file in its
    // place): a file that is not sound, and with Replaced any file that holds
    // a byte, is first kept under a name of its own beside it (KeepAside; the
    // log names it, and *keptName gets it when it was kept now); then it goes
    // to the backup (CopyToBackup). False, with nothing copied, when it had
    // to be kept and could not be: it must not be written over then.
    bool KeepBeforeWritingOver(const QString& fileName, bool Replaced, QString* keptName = nullptr);

    // --- folders and companion files --------------------------------------
    // Derives the data folders (creating them with CreateFolders) and copies
    // the companion files that are missing.
    void SetFolders(bool CreateFolders);
    // The per-serial-number configuration folder (becomes AppDataFolder).
    QString CFGDataFolder(const QString& serialNr) { return GetCFGDataFolder(serialNr); }
    // Fills the per-serial-number configuration folder; always true.
    bool CopyCFGFilesToAppFolder(const QString& serialNr);
    // Copies src to dst unless they are the same file or dst exists.
    bool DoCopyFile(const QString& src, const QString& dst);

    // The lock that serialises loads and stores.
    std::recursive_mutex& Lock() { return FLock; }

private:
    void Report(const QString& text);
    bool RemoteControlled() const { return IsRemoteControlled && IsRemoteControlled(); }
    bool CopyOver(const QString& src, const QString& dst, QString* error);
    void LogBackupKept(const QString& why);
    bool CopyToBackupAs(const QString& fileName, TKQSettingsFileState state);
    // A settings file kept under a name of its own beside it, never over
    // another file: "<file>.<tag>-<yyyyMMdd-HHmmss>" (tag "damaged" for a
    // file that is not sound, "replaced" for one that another file replaces;
    // "-2", "-3" ... appended while the name is taken). A file whose bytes a
    // kept file of it holds already is not kept again. Name empty: nothing to
    // keep (no file, or an empty one); Kept false: it could not be kept.
    struct TKept {
        bool Kept = true;
        QString Name;
        bool New = false;  // kept now (not found kept before)
    };
    TKept KeepAside(const QString& fileName, const QString& tag);
    std::recursive_mutex FLock;
    bool FKeepBackup = false;        // the backup of the start stays this session
    bool FBackupKeptLogged = false;  // CopyToBackup said so once
    QString FStartNotice;            // CheckAtStart's word to the user
    QString FLoadingFile;  // the file a load is reading (SetFolders copies it)
};
