/*
 * Moves the program's settings between TKQSettings and an INI file, and guards that file with a
 * backup and with dated copies beside it. Free functions judge the text of a file and read or
 * write the keys; TKQSettingsFile adds locking, folders and copying. CheckAtStart resets the flags
 * of a session and may put the backup in place, so it belongs before the first load. A store
 * judges the old file, keeps a bad one aside, refreshes the backup and then writes its keys into
 * the loaded text. FLock is recursive because these methods call one another, and FKeepBackup
 * protects an existing backup.
 */
#include "engine/KQSettingsFile.h"

#include "core/KQConsts.h"

#include "core/ControlGlobals.h"
#include "core/Format.h"
#include "core/LogFile.h"
#include "engine/KQFolders.h"
#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include <unistd.h>

namespace {

// The section names are shared by the reading and the writing code, so that a key is looked for in
// the section it was stored in.
const QString sGlobals = QStringLiteral("Globals");
const QString sCalculation = QStringLiteral("Calculation");
const QString sCalcOptions = QStringLiteral("CalcOptions");
const QString sPrinter = QStringLiteral("Printer");
const QString sOptions = QStringLiteral("Options");
const QString sCalibration = QStringLiteral("Calibration");
const QString sPkScaling = QStringLiteral("PkScaling");

// Both texts take the source, the target and the error message, in this order. They differ in one
// blank before "ErrorMessage".
const QString sCopyFailed = QStringLiteral("Copy from:\r\n\t%s to\r\n\t%s\r\n\r\nErrorMessage:\r\n%s");
const QString sCopyFailed2 = QStringLiteral("Copy from:\r\n\t%s to\r\n\t%s\r\n\r\n ErrorMessage:\r\n%s");

// Message text with its arguments; a translated text whose "%s" do not fit
// the arguments is shown as it is rather than lost.
template <typename... A>
QString Msg(const QString& fmt, const A&... args)
{
    try {
        return Format(fmt, args...);
    } catch (const std::exception&) {
        return fmt;
    }
}

// Values read from the file: a missing key or one that does not parse keeps
// the value held; texts lose one pair of enclosing quotes.
double ReadFloat(const TIniFile& ini, const QString& section, const QString& key, double current)
{
    // A number that parses to infinity or NaN is refused like a missing one, and the value held
    // stays.
    const double v = ini.ReadFloat(section, key, current);
    return std::isfinite(v) ? v : current;
}

int ReadOrdinal(const TIniFile& ini, const QString& section, const QString& key, int current, int count)
{
    // The valid range is 0 to count - 1. With a count of 4 a stored 3 is taken, while 4 or -1
    // leaves the value held; that value itself is not checked here.
    const int v = ini.ReadInteger(section, key, current);
    return (v >= 0 && v < count) ? v : current;
}

QString ReadText(const TIniFile& ini, const QString& section, const QString& key, const QString& current)
{
    // Existence is tested first, so that the value held comes back as it is when the key is
    // missing, without passing through the handling of quotes.
    if (!ini.ValueExists(section, key))
        return current;
    return ini.ReadProfileString(section, key, current);
}

// Index 2 gives the key "Scale[2]". Loading and storing both build their keys here and so cannot
// drift apart.
QString ScaleKey(int i) { return Format(QStringLiteral("Scale[%d]"), i); }

// A path that does not exist gives an invalid time, so the callers test for existence before they
// compare.
QDateTime ModTime(const QString& path) { return QFileInfo(path).lastModified(); }

// The user's word on a settings file kept under a name of its own.
QString KeptWord(const QString& kept)
{
    // No name gives an empty text, which lets the callers append the result to a message without a
    // test of their own.
    return kept.isEmpty() ? QString() : Msg(QStringLiteral("\r\nThe file itself is kept as\r\n'%s'."), kept);
}

}  // namespace

TKQSettingsTexts KQSettingsTexts()
{
    // Filled anew at each call and not held in a static, so a caller gets what KQConsts returns at
    // that moment.
    TKQSettingsTexts t;
    t.SErrWritingFile = KQConsts::SErrWritingFile();
    t.SErrMsgCFGFileMissing = KQConsts::SErrMsgCFGFileMissing();
    t.SErrMsgCFG_ORIMissing = KQConsts::SErrMsgCFG_ORIMissing();
    t.SErrNoFileAccess = KQConsts::SErrNoFileAccess();
    return t;
}

// ---------------------------------------------------------------------------
// Reading and writing the keys

void LoadLamdaSettings(const TIniFile& ini, TKQSettings& s)
{
    // The size of the array decides how many keys are looked for. A missing or unusable key leaves
    // its element as it was.
    for (int i = 0; i < int(s.PkScale.size()); ++i)
        s.PkScale[i] = ReadFloat(ini, sPkScaling, ScaleKey(i), s.PkScale[i]);
}

void StoreLamdaSettings(TIniFile& ini, const TKQSettings& s)
{
    for (int i = 0; i < int(s.PkScale.size()); ++i)
        ini.WriteFloat(sPkScaling, ScaleKey(i), s.PkScale[i]);
}

namespace {

// A name as the program writes them: printable ASCII with a letter or digit.
bool IsSettingName(const QString& name)
{
    // Stays false for an empty name or one of punctuation alone, such as "--", so neither passes
    // as a setting.
    bool alnum = false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // This range test comes before the letter test because isLetterOrNumber also accepts
        // letters outside ASCII, which would let wrongly decoded bytes pass as a name.
        if (u < 0x20 || u > 0x7E)
            return false;
        alnum = alnum || c.isLetterOrNumber();
    }
    return alnum;
}

// A control character that no text of a settings file holds: all but TAB,
// CR and LF, and DEL.
bool IsControlCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u < 0x20 && u != u'\t' && u != u'\r' && u != u'\n') || u == 0x7F;
}

// The file as it reads; nullopt when it cannot be read.
std::optional<TIniFile> LoadedIni(const QString& fileName)
{
    TIniFile ini;
    // Load tells by its result whether the file could be read. Constructing a TIniFile from a
    // path, as LoadSettingsFrom does, makes a missing file look like an empty one.
    ini.SetFileName(fileName);
    if (!ini.Load())
        return std::nullopt;
    return ini;
}

}  // namespace

// One plausible section with one plausible key is enough, and the values are not looked at. A file
// that holds just the line "[Globals]" returns false, because the section has no key.
bool KQHoldsSettings(const TIniFile& ini)
{
    for (const QString& section : ini.ReadSections()) {
        // A junk section is passed over and does not condemn the file, so real settings further
        // down still count.
        if (!IsSettingName(section))
            continue;
        const QStringList keys = ini.ReadSection(section);
        if (std::any_of(keys.begin(), keys.end(), IsSettingName))
            return true;
    }
    return false;
}

namespace {

// Where the text's last line begins (after its last line end).
qsizetype LastLineStart(const QString& text)
{
    // lastIndexOf gives -1 where there is no line end, so such a text starts at 0. In "a\r\nbc"
    // the last line end is at index 2 and the result is 3.
    return std::max(text.lastIndexOf(QLatin1Char('\n')), text.lastIndexOf(QLatin1Char('\r'))) + 1;
}

// The last line ends with its line end, or holds nothing but blanks.
bool LastLineEnded(const QString& text) { return text.mid(LastLineStart(text)).trimmed().isEmpty(); }

bool HoldsControlCharacter(const QString& text) { return std::any_of(text.cbegin(), text.cend(), IsControlCharacter); }

// The section and key of the text's last line, as the reader takes them;
// empty when that line holds no value (a header, a comment, a line before
// the first section or without a key).
std::pair<QString, QString> LastLineKey(const QString& text)
{
    // Splitting at LF leaves the CR of a CRLF text on its line; the tests below trim the line
    // first and so do not see it.
    const QStringList lines = text.split(QLatin1Char('\n'));
    qsizetype last = lines.size() - 1;
    // Blank lines at the end are stepped over, so that "last" is the last line with something on
    // it, or -1 when there is none.
    while (last >= 0 && lines[last].trimmed().isEmpty())
        --last;
    if (last < 0)
        return {};
    // The header and the line are parsed as a small text of two lines. Section and key then follow
    // the rules of TIniFile itself, and no second parser has to agree with it.
    const auto parsed = [](const QString& header, const QString& line) {
        TIniFile ini;
        ini.SetText(header + QStringLiteral("\r\n") + line);
        return ini;
    };
    // Walks up from the line above the last one to the nearest line that looks like a header. If
    // the last line is itself a header, the section found above it holds no key in the small text,
    // and the result is empty.
    for (qsizetype i = last - 1; i >= 0; --i) {
        const QString t = lines[i].trimmed();
        if (!t.startsWith(QLatin1Char('[')) || !t.contains(QLatin1Char(']')))
            continue;
        // The section the reader puts the last line in, and its key there.
        const TIniFile ini = parsed(lines[i], lines[last]);
        const QStringList sections = ini.ReadSections();
        if (sections.isEmpty())
            return {};
        const QStringList keys = ini.ReadSection(sections.first());
        return keys.isEmpty() ? std::pair<QString, QString>() : std::pair(sections.first(), keys.first());
    }
    return {};
}

}  // namespace

// "[Globals]\r\nCnx=1\r\n" is sound. Without the final line end it is not, and
// KQSettingsTextUnended is true for it instead. A text with a control character fails both tests,
// so nothing later can turn it from damaged to sound. An empty text counts as ended.
bool KQSettingsTextSound(const QString& text) { return !HoldsControlCharacter(text) && LastLineEnded(text); }

bool KQSettingsTextUnended(const QString& text) { return !HoldsControlCharacter(text) && !LastLineEnded(text); }

// Tells a hand edit (true) from a file cut off in writing (false) when the last line end is
// missing. The text must hold every section and key of the backup, which the caller has found
// sound; extra keys in the text do not matter.
bool KQUnendedTextIsEdit(const QString& text, const TIniFile& backup)
{
    TIniFile ini;
    ini.SetText(text);
    // A cut file lacks what the backup holds after the cut.
    for (const QString& section : backup.ReadSections()) {
        if (!ini.SectionExists(section))
            return false;
        for (const QString& key : backup.ReadSection(section))
            if (!ini.ValueExists(section, key))
                return false;
    }
    // A cut inside the last value leaves a part of it: taken for a cut when
    // the backup holds that key with a value that begins with the part.
    const auto [section, key] = LastLineKey(text);
    // A last line without a value, or with a key the backup does not know, offers nothing to
    // compare and so counts as an edit.
    if (key.isEmpty() || !backup.ValueExists(section, key))
        return true;
    const QString value = ini.ReadString(section, key);
    const QString before = backup.ReadString(section, key);
    // If the backup holds 1000 and the text ends in 10, the value is a shorter beginning of the
    // old one and the result is false: a cut. With 20, 1000 or 10005 in the text the result is
    // true: an edit.
    return !(value.size() < before.size() && before.startsWith(value));
}

void KQDropControlCharacters(TIniFile& ini)
{
    QString text = ini.Text();
    // A text without such characters returns here, so the usual store does not set the text again.
    if (std::none_of(text.cbegin(), text.cend(), IsControlCharacter))
        return;
    text.removeIf(IsControlCharacter);
    // The encoding is taken before SetText and put back after it, so that a cleaned text is still
    // written in the encoding the file had.
    const TIniEncoding encoding = ini.Encoding();
    ini.SetText(text);
    ini.SetEncoding(encoding);
}

// Judges a file from coarse to fine: is it there, can it be read, has it bytes, has it settings,
// is its text whole. The parsed file is handed out through "loaded" once there was text to parse,
// so for Missing, Unreadable and Empty the caller's object stays untouched. The backup serves one
// question, whether a missing last line end means a cut; with no backup named, such a file counts
// as sound.
TKQSettingsFileState KQSettingsFileState(const QString& fileName, TIniFile* loaded, const QString& backup)
{
    if (fileName.isEmpty() || !QFileInfo::exists(fileName))
        return TKQSettingsFileState::Missing;
    QFile f(fileName);
    // The size is tested before the read, so an oversized file is refused without being taken into
    // memory. It counts as Unreadable, which keeps CheckAtStart from replacing it.
    if (!f.open(QIODevice::ReadOnly) || f.size() > MaxIniFileSize)
        return TKQSettingsFileState::Unreadable;
    QByteArray bytes;
    // The limit is given again because the file may have grown since its size was asked. The error
    // is tested as well, so that a partial read is not judged as if it were the whole file.
    if (!ReadAllBounded(f, MaxIniFileSize, bytes) || f.error() != QFileDevice::NoError)
        return TKQSettingsFileState::Unreadable;
    if (bytes.isEmpty())
        return TKQSettingsFileState::Empty;
    // The decoded text is kept beside the parsed form, because control characters and the last
    // line end are judged on the text and the names on the parsed form.
    const QString text = TIniFile::DecodeBytes(bytes);
    TIniFile ini;
    ini.SetText(text);
    // The test for settings comes first: junk with control characters in it is NoSettings and not
    // Damaged. The difference matters in CheckAtStart, which announces defaults for the one and
    // the remaining settings for the other.
    TKQSettingsFileState state = !KQHoldsSettings(ini)        ? TKQSettingsFileState::NoSettings
                                 : !KQSettingsTextSound(text) ? TKQSettingsFileState::Damaged
                                                              : TKQSettingsFileState::Sound;
    // A last line without its line end: a hand edit, unless a sound backup
    // tells it was cut.
    if (state == TKQSettingsFileState::Damaged && KQSettingsTextUnended(text)) {
        TIniFile before;
        // A file is not compared with itself, since that would prove nothing. The inner call
        // judges the backup without a backup of its own and fills "before", which the comparison
        // below needs.
        const bool besideSoundBackup = !backup.isEmpty() && !IsSameFile(fileName, backup)
                                       && KQSettingsFileState(backup, &before) == TKQSettingsFileState::Sound;
        // The order of the two tests matters: "before" holds the backup's content only when
        // besideSoundBackup is true.
        if (!besideSoundBackup || KQUnendedTextIsEdit(text, before))
            state = TKQSettingsFileState::Sound;
    }
    // Done last, because the move empties "ini"; a damaged file is handed out too, with the
    // settings that could be read.
    if (loaded)
        *loaded = std::move(ini);
    return state;
}

// Passes the value held as the default of each read, so a file with a few keys can be laid over
// settings loaded before, as ApplyHWOverrides does. Numbers that stand for a choice are checked
// against their count. Some values are forced afterwards, whatever the file says: see the
// frequency limits, the language and the two loss factors set to 0.
void ReadKQSettings(const TIniFile& ini, TKQSettings& s)
{
    const QString& G = sGlobals;
    const QString& C = sCalculation;
    s.KQModelCFG = ini.ReadInteger(G, QStringLiteral("KQModelCFG"), s.KQModelCFG);
    s.IsDefaultConfigFile = ini.ReadBool(G, QStringLiteral("DefaultConfigFile"), s.IsDefaultConfigFile);
    s.Cn_Int = ReadFloat(ini, G, QStringLiteral("Cn_Int"), s.Cn_Int);
    s.Cn_Ext = ReadFloat(ini, G, QStringLiteral("Cn_Ext"), s.Cn_Ext);
    s.Cn_ExtCB = ReadFloat(ini, G, QStringLiteral("Cn_ExtCB"), s.Cn_ExtCB);
    {
        // A number out of range falls back to the fixed default here, not to the value held as it
        // would with ReadOrdinal.
        const int w = ini.ReadInteger(C, QStringLiteral("LimWindow"), s.LimWindow);
        s.LimWindow = (w >= 0 && w < KQLimWindowCount) ? w : KQLimWindowDefault;
    }
    s.CapSwitch = ReadOrdinal(ini, G, QStringLiteral("CapSwitch"), s.CapSwitch, KQCapSwitchCount);
    s.ResetDACDeltaFreq = ReadFloat(ini, G, QStringLiteral("ResetDACDeltaFreq"), s.ResetDACDeltaFreq);
    s.SerialNr = ReadText(ini, G, QStringLiteral("SerialNr"), s.SerialNr);
    s.LoadSettingsFromXML = ini.ReadBool(G, QStringLiteral("LoadSettingsFromXML"), s.LoadSettingsFromXML);
    s.InitFieldSelection = ReadText(ini, G, QStringLiteral("InitFieldSelection"), s.InitFieldSelection);
    s.CFGSWVersion = ReadText(ini, G, QStringLiteral("SWVersion"), s.CFGSWVersion);
    s.LastCalibrationDate = ReadText(ini, G, QStringLiteral("LastCalDate"), s.LastCalibrationDate);
    s.StartupMode = ReadOrdinal(ini, G, QStringLiteral("StartupMode"), s.StartupMode, KQStartupModeCount);
    s.LinePrinterMode =
        ReadOrdinal(ini, G, QStringLiteral("LinePrintMode"), s.LinePrinterMode, KQLinePrinterModeCount);
    // (The data root and the data folders are read by TKQSettingsFile.)
    s.Cn_IntTgD = ReadFloat(ini, G, QStringLiteral("Cn_IntTgD"), s.Cn_IntTgD);
    s.Cn_ExtTgD = ReadFloat(ini, G, QStringLiteral("Cn_ExtTgD"), s.Cn_ExtTgD);
    s.Cn_ExtCBTgD = ReadFloat(ini, G, QStringLiteral("Cn_ExtCBTgD"), s.Cn_ExtCBTgD);
    // The internal one comes from the calibration file; the booster's is 0.
    s.Cn_IntTgD = 0;
    s.Cn_ExtCBTgD = 0;
    s.ResetACRefVoltage = ini.ReadBool(G, QStringLiteral("ResetACRefVoltage"), s.ResetACRefVoltage);
    s.ACVoltStabRange = ReadFloat(ini, G, QStringLiteral("VoltStabRange"), s.ACVoltStabRange);
    s.RegCurrIPart = ReadFloat(ini, G, QStringLiteral("RegCurrIPart"), s.RegCurrIPart);
    s.RegCurrPPart = ReadFloat(ini, G, QStringLiteral("RegCurrPPart"), s.RegCurrPPart);
    s.RegVoltIPart = ReadFloat(ini, G, QStringLiteral("RegVoltIPart"), s.RegVoltIPart);
    s.RegVoltPPart = ReadFloat(ini, G, QStringLiteral("RegVoltPPart"), s.RegVoltPPart);
    s.RegVoltIndPPart = ReadFloat(ini, G, QStringLiteral("RegVoltIndPPart"), s.RegVoltIndPPart);
    s.ACVoltMinLimit = ReadFloat(ini, G, QStringLiteral("ACVoltMinLimit"), s.ACVoltMinLimit);
    s.ACCurrMinLimit = ReadFloat(ini, G, QStringLiteral("ACCurrMinLimit"), s.ACCurrMinLimit);
    s.MaxCBVoltage = ReadFloat(ini, G, QStringLiteral("MaxCBVoltage"), s.MaxCBVoltage);
    s.MaxCBCurrent = ReadFloat(ini, G, QStringLiteral("MaxCBCurrent"), s.MaxCBCurrent);
    s.ExternalACSource = ini.ReadBool(G, QStringLiteral("ExtACSource"), s.ExternalACSource);
    s.StrayCalcWithParams = ini.ReadBool(C, QStringLiteral("StrayCalcWithParams"), s.StrayCalcWithParams);
    s.StrayY_Re = ReadFloat(ini, C, QStringLiteral("StrayY_Re"), s.StrayY_Re);
    s.StrayY_Im = ReadFloat(ini, C, QStringLiteral("StrayY_Im"), s.StrayY_Im);
    s.StrayTestVoltage = ReadFloat(ini, C, QStringLiteral("StrayTestVoltage"), s.StrayTestVoltage);
    // The file can widen the frequency range but not narrow it below 30 to 1000. A stored minimum
    // of 45 becomes 30 and one of 15 stays; a stored maximum of 400 becomes 1000 and one of 2000
    // stays.
    s.MinFrequency = std::min(ReadFloat(ini, G, QStringLiteral("MinFrequency"), s.MinFrequency), 30.0);
    s.MaxFrequency = std::max(ReadFloat(ini, G, QStringLiteral("MaxFrequency"), s.MaxFrequency), 1000.0);
    s.ACSourceFrequency = ReadFloat(ini, G, QStringLiteral("ACSourceFrequency"), s.ACSourceFrequency);
    s.ACVoltRiseSpeed = ReadFloat(ini, G, QStringLiteral("ACVoltRiseSpeed"), s.ACVoltRiseSpeed);
    s.SimPhi = ReadFloat(ini, G, QStringLiteral("SimPhi"), s.SimPhi);
    s.SimCapacitance = ReadFloat(ini, G, QStringLiteral("SimCapacitance"), s.SimCapacitance);
    s.SimInductance = ReadFloat(ini, G, QStringLiteral("SimInductance"), s.SimInductance);
    s.SimIsInductance = ini.ReadBool(G, QStringLiteral("SimIsInductance"), s.SimIsInductance);
    s.SimFreqVariation = ini.ReadBool(G, QStringLiteral("SimFreqVariation"), s.SimFreqVariation);
    s.SimInterference = ini.ReadBool(G, QStringLiteral("SimInterference"), s.SimInterference);
    s.SimInterferenceFrequency =
        ReadFloat(ini, G, QStringLiteral("SimInterferenceFrequency"), s.SimInterferenceFrequency);
    s.SimInterferenceNPath = ReadFloat(ini, G, QStringLiteral("SimInterferenceNPath"), s.SimInterferenceNPath);
    s.SimInterferenceXPath = ReadFloat(ini, G, QStringLiteral("SimInterferenceXPath"), s.SimInterferenceXPath);
    s.DoubleIntegrator = ini.ReadBool(G, QStringLiteral("DoubleIntegrator"), s.DoubleIntegrator);
    s.actConnection = ReadOrdinal(ini, G, QStringLiteral("actConnection"), s.actConnection, KQConnectionCount);
    s.MaxACVoltage = ReadFloat(ini, G, QStringLiteral("MaxACVoltage"), s.MaxACVoltage);
    s.ActMaxACVoltage = ReadFloat(ini, G, QStringLiteral("ActMaxACVoltage"), s.ActMaxACVoltage);
    s.AutoVoltageEnabled = ini.ReadBool(G, QStringLiteral("AutoVoltageEnabled"), s.AutoVoltageEnabled);
    s.Cnx = ReadFloat(ini, G, QStringLiteral("Cnx"), s.Cnx);
    s.ADCOfsCompensation =
        ReadFloat(ini, G, QStringLiteral("CalcSettings.ADCOfsCompensation"), s.ADCOfsCompensation);
    s.CT_XEnable = ini.ReadBool(G, QStringLiteral("CT_XEnable"), s.CT_XEnable);
    s.CT_XPhaseShift180 = ini.ReadBool(G, QStringLiteral("CT_XPhaseShift180"), s.CT_XPhaseShift180);
    s.CT_XRatioHgh = ReadFloat(ini, G, QStringLiteral("CT_XRatioHgh"), s.CT_XRatioHgh);
    s.CT_XRatioLow = ReadFloat(ini, G, QStringLiteral("CT_XRatioLow"), s.CT_XRatioLow);
    s.CT_NEnable = ini.ReadBool(G, QStringLiteral("CT_NEnable"), s.CT_NEnable);
    s.CT_NPhaseShift180 = ini.ReadBool(G, QStringLiteral("CT_NPhaseShift180"), s.CT_NPhaseShift180);
    s.CT_NRatioHgh = ReadFloat(ini, G, QStringLiteral("CT_NRatioHgh"), s.CT_NRatioHgh);
    s.CT_NRatioLow = ReadFloat(ini, G, QStringLiteral("CT_NRatioLow"), s.CT_NRatioLow);
    s.CCMeasuringMode =
        ReadOrdinal(ini, G, QStringLiteral("CCMeasuringMode"), s.CCMeasuringMode, KQCCMeasuringModeCount);
    s.HVCableResistor = ReadFloat(ini, G, QStringLiteral("HVCableResistor"), s.HVCableResistor);
    s.TestCableResistor = ReadFloat(ini, G, QStringLiteral("TestCableResistor"), s.TestCableResistor);
    s.TemperatureUnit = ReadText(ini, G, QStringLiteral("TemperatureUnit"), s.TemperatureUnit);
    s.MainFreq = ReadFloat(ini, sCalcOptions, QStringLiteral("MainFreq"), s.MainFreq);
    s.MaxFreq = ini.ReadInteger(sCalcOptions, QStringLiteral("MaxFreq"), s.MaxFreq);
    s.PrnComPort = ReadOrdinal(ini, sPrinter, QStringLiteral("ComPort"), s.PrnComPort, KQRs232PortCount);
    s.UserInterface = ReadOrdinal(ini, G, QStringLiteral("UserInterface"), s.UserInterface, KQUserInterfaceCount);
    s.UserInputList = ReadOrdinal(ini, G, QStringLiteral("UserInputList"), s.UserInputList, KQUserInputListCount);
    s.UserMaxACVoltage = ReadFloat(ini, G, QStringLiteral("UserMaxACVoltage"), s.UserMaxACVoltage);
    s.UserPWD = ReadText(ini, G, QStringLiteral("UserPWD"), s.UserPWD);
    {
        // 255 (no language chosen) reads back as 1; so does any value that
        // cannot be a language index.
        const int l = ini.ReadInteger(sOptions, QStringLiteral("Language"), s.Language);
        s.Language = (l >= 0 && l < KQLanguageNone) ? l : 1;
    }
    s.NoSignalCnLevel = ReadFloat(ini, G, QStringLiteral("NoSignalCnLevel"), s.NoSignalCnLevel);
    s.NoSignalCxLevel = ReadFloat(ini, G, QStringLiteral("NoSignalCxLevel"), s.NoSignalCxLevel);
    s.MinMaxPhiRange = ReadFloat(ini, G, QStringLiteral("MinMaxPhiRange"), s.MinMaxPhiRange);
    s.CalFrequency = ReadFloat(ini, sCalibration, QStringLiteral("Frequency"), s.CalFrequency);
    s.AutoRangeDelay = ini.ReadInteger(G, QStringLiteral("AutoRangeDelay"), s.AutoRangeDelay);
    s.ResonatingInductanceEnabled =
        ini.ReadBool(G, QStringLiteral("ResonatingInductanceEnabled"), s.ResonatingInductanceEnabled);
    s.InductancePhaseShift180 =
        ini.ReadBool(G, QStringLiteral("InductancePhaseShift180"), s.InductancePhaseShift180);
    s.ACSourceLevel = ReadFloat(ini, G, QStringLiteral("ACSourceLevel"), s.ACSourceLevel);
    s.MinDeltaFreq = ReadFloat(ini, G, QStringLiteral("MinDeltaFreq"), s.MinDeltaFreq);
    s.HWSettingsFromDisk = ini.ReadBool(G, QStringLiteral("HWSettingsFromDisk"), s.HWSettingsFromDisk);
    LoadLamdaSettings(ini, s);
}

// Counterpart of ReadKQSettings: section and key must agree there and here, also where the key
// differs from the field, as with "VoltStabRange" for ACVoltStabRange or "SWVersion" for
// CFGSWVersion. It changes the object in memory and leaves other keys in it alone; the caller
// writes the file.
void WriteKQSettings(TIniFile& ini, const TKQSettings& s, int modelCFG)
{
    const QString& G = sGlobals;
    const QString& C = sCalculation;
    // The model is the caller's argument and not s.KQModelCFG, so the two may differ.
    ini.WriteInteger(G, QStringLiteral("KQModelCFG"), modelCFG);
    ini.WriteFloat(G, QStringLiteral("Cn_Int"), s.Cn_Int);
    ini.WriteFloat(G, QStringLiteral("Cn_Ext"), s.Cn_Ext);
    ini.WriteFloat(G, QStringLiteral("Cn_ExtCB"), s.Cn_ExtCB);
    ini.WriteInteger(G, QStringLiteral("CapSwitch"), s.CapSwitch);
    // Stores the fixed default and not s.LimWindow, so the first load after a store starts from
    // the default window again.
    ini.WriteInteger(C, QStringLiteral("LimWindow"), KQLimWindowDefault);
    ini.WriteFloat(G, QStringLiteral("ResetDACDeltaFreq"), s.ResetDACDeltaFreq);
    ini.WriteBool(G, QStringLiteral("LoadSettingsFromXML"), s.LoadSettingsFromXML);
    ini.WriteString(G, QStringLiteral("InitFieldSelection"), s.InitFieldSelection);
    ini.WriteBool(G, QStringLiteral("DefaultConfigFile"), s.IsDefaultConfigFile);
    ini.WriteString(G, QStringLiteral("SerialNr"), s.SerialNr);
    ini.WriteString(G, QStringLiteral("SWVersion"), s.CFGSWVersion);
    ini.WriteString(G, QStringLiteral("LastCalDate"), s.LastCalibrationDate);
    ini.WriteInteger(G, QStringLiteral("StartupMode"), s.StartupMode);
    ini.WriteInteger(G, QStringLiteral("LinePrintMode"), s.LinePrinterMode);
    ini.WriteBool(G, QStringLiteral("ResetACRefVoltage"), s.ResetACRefVoltage);
    ini.WriteFloat(G, QStringLiteral("Cn_IntTgD"), s.Cn_IntTgD);
    ini.WriteFloat(G, QStringLiteral("Cn_ExtTgD"), s.Cn_ExtTgD);
    ini.WriteFloat(G, QStringLiteral("Cn_ExtCBTgD"), s.Cn_ExtCBTgD);
    ini.WriteFloat(G, QStringLiteral("MinMaxPhiRange"), s.MinMaxPhiRange);
    // A constant: no field of the settings stands behind this key, and ReadKQSettings does not ask
    // for it.
    ini.WriteBool(G, QStringLiteral("AutoRanging"), true);
    ini.WriteBool(G, QStringLiteral("ExtACSource"), s.ExternalACSource);
    // The four folders come from shared variables and not from the settings passed in.
    // LoadSettingsFrom reads them back, and takes a stored folder only if it exists.
    ini.WriteString(G, QStringLiteral("MQRVPath"), MQRVPath);
    ini.WriteString(G, QStringLiteral("DataPath"), DataPath);
    ini.WriteString(G, QStringLiteral("TemplatesPath"), TemplatesPath);
    ini.WriteString(G, QStringLiteral("BitmapPath"), BitmapPath);
    ini.WriteBool(C, QStringLiteral("StrayCalcWithParams"), s.StrayCalcWithParams);
    ini.WriteFloat(C, QStringLiteral("StrayY_Re"), s.StrayY_Re);
    ini.WriteFloat(C, QStringLiteral("StrayY_Im"), s.StrayY_Im);
    ini.WriteFloat(C, QStringLiteral("StrayTestVoltage"), s.StrayTestVoltage);
    ini.WriteFloat(G, QStringLiteral("MinFrequency"), s.MinFrequency);
    ini.WriteFloat(G, QStringLiteral("MaxFrequency"), s.MaxFrequency);
    ini.WriteFloat(G, QStringLiteral("ACSourceFrequency"), s.ACSourceFrequency);
    ini.WriteFloat(G, QStringLiteral("ACVoltRiseSpeed"), s.ACVoltRiseSpeed);
    ini.WriteFloat(G, QStringLiteral("SimPhi"), s.SimPhi);
    ini.WriteFloat(G, QStringLiteral("SimCapacitance"), s.SimCapacitance);
    ini.WriteFloat(G, QStringLiteral("SimInductance"), s.SimInductance);
    ini.WriteBool(G, QStringLiteral("SimIsInductance"), s.SimIsInductance);
    ini.WriteBool(G, QStringLiteral("SimFreqVariation"), s.SimFreqVariation);
    ini.WriteBool(G, QStringLiteral("SimInterference"), s.SimInterference);
    ini.WriteFloat(G, QStringLiteral("SimInterferenceFrequency"), s.SimInterferenceFrequency);
    ini.WriteFloat(G, QStringLiteral("SimInterferenceNPath"), s.SimInterferenceNPath);
    ini.WriteFloat(G, QStringLiteral("SimInterferenceXPath"), s.SimInterferenceXPath);
    ini.WriteBool(G, QStringLiteral("DoubleIntegrator"), s.DoubleIntegrator);
    ini.WriteInteger(G, QStringLiteral("actConnection"), s.actConnection);
    ini.WriteFloat(G, QStringLiteral("MaxACVoltage"), s.MaxACVoltage);
    ini.WriteFloat(G, QStringLiteral("ActMaxACVoltage"), s.ActMaxACVoltage);
    ini.WriteFloat(G, QStringLiteral("UserMaxACVoltage"), s.UserMaxACVoltage);
    ini.WriteString(G, QStringLiteral("UserPWD"), s.UserPWD);
    ini.WriteBool(G, QStringLiteral("AutoVoltageEnabled"), s.AutoVoltageEnabled);
    ini.WriteFloat(G, QStringLiteral("VoltStabRange"), s.ACVoltStabRange);
    ini.WriteInteger(G, QStringLiteral("AutoRangeDelay"), s.AutoRangeDelay);
    ini.WriteFloat(G, QStringLiteral("Cnx"), s.Cnx);
    ini.WriteFloat(G, QStringLiteral("CalcSettings.ADCOfsCompensation"), s.ADCOfsCompensation);
    ini.WriteFloat(G, QStringLiteral("RegCurrIPart"), s.RegCurrIPart);
    ini.WriteFloat(G, QStringLiteral("RegCurrPPart"), s.RegCurrPPart);
    ini.WriteFloat(G, QStringLiteral("RegVoltIPart"), s.RegVoltIPart);
    ini.WriteFloat(G, QStringLiteral("RegVoltPPart"), s.RegVoltPPart);
    ini.WriteFloat(G, QStringLiteral("RegVoltIndPPart"), s.RegVoltIndPPart);
    ini.WriteFloat(G, QStringLiteral("MaxCBVoltage"), s.MaxCBVoltage);
    ini.WriteFloat(G, QStringLiteral("MaxCBCurrent"), s.MaxCBCurrent);
    ini.WriteFloat(G, QStringLiteral("ACVoltMinLimit"), s.ACVoltMinLimit);
    ini.WriteFloat(G, QStringLiteral("ACCurrMinLimit"), s.ACCurrMinLimit);
    ini.WriteBool(G, QStringLiteral("CT_XEnable"), s.CT_XEnable);
    ini.WriteBool(G, QStringLiteral("CT_XPhaseShift180"), s.CT_XPhaseShift180);
    ini.WriteFloat(G, QStringLiteral("CT_XRatioHgh"), s.CT_XRatioHgh);
    ini.WriteFloat(G, QStringLiteral("CT_XRatioLow"), s.CT_XRatioLow);
    ini.WriteBool(G, QStringLiteral("CT_NEnable"), s.CT_NEnable);
    ini.WriteBool(G, QStringLiteral("CT_NPhaseShift180"), s.CT_NPhaseShift180);
    ini.WriteFloat(G, QStringLiteral("CT_NRatioHgh"), s.CT_NRatioHgh);
    ini.WriteFloat(G, QStringLiteral("CT_NRatioLow"), s.CT_NRatioLow);
    ini.WriteInteger(G, QStringLiteral("CCMeasuringMode"), s.CCMeasuringMode);
    ini.WriteFloat(G, QStringLiteral("HVCableResistor"), s.HVCableResistor);
    ini.WriteFloat(G, QStringLiteral("TestCableResistor"), s.TestCableResistor);
    ini.WriteString(G, QStringLiteral("TemperatureUnit"), s.TemperatureUnit);
    ini.WriteFloat(G, QStringLiteral("NoSignalCnLevel"), s.NoSignalCnLevel);
    ini.WriteFloat(G, QStringLiteral("NoSignalCxLevel"), s.NoSignalCxLevel);
    ini.WriteInteger(G, QStringLiteral("UserInterface"), s.UserInterface);
    ini.WriteInteger(G, QStringLiteral("UserInputList"), s.UserInputList);
    ini.WriteInteger(sPrinter, QStringLiteral("ComPort"), s.PrnComPort);
    ini.WriteInteger(sOptions, QStringLiteral("Language"), s.Language);
    ini.WriteFloat(sCalibration, QStringLiteral("Frequency"), s.CalFrequency);
    ini.WriteFloat(sCalcOptions, QStringLiteral("MainFreq"), s.MainFreq);
    ini.WriteInteger(sCalcOptions, QStringLiteral("MaxFreq"), s.MaxFreq);
    ini.WriteFloat(G, QStringLiteral("MinDeltaFreq"), s.MinDeltaFreq);
    ini.WriteFloat(G, QStringLiteral("ACSourceLevel"), s.ACSourceLevel);
    ini.WriteBool(G, QStringLiteral("HWSettingsFromDisk"), s.HWSettingsFromDisk);
    StoreLamdaSettings(ini, s);
}

// ---------------------------------------------------------------------------
// TKQSettingsFile

void TKQSettingsFile::Report(const QString& text)
{
    // A connected handler gets the text instead of the dialog, on whatever thread the caller runs.
    if (OnError) {
        OnError(text);
        return;
    }
    // Not connected: the dialog service on the main thread, else standard error.
    const QCoreApplication* app = QCoreApplication::instance();
    // Widgets may be used on the main thread only, so a worker thread, or a program without an
    // application object, writes to the message log. The "%s" keeps a percent sign in the text
    // from being taken as a format.
    if (app && QThread::currentThread() == app->thread())
        MessageDlg(text, mtError, mbOK);
    else
        qWarning("%s", qPrintable(text));
}

// Reads the whole source before the target is touched, so a source that fails leaves the target as
// it was. An existing target is replaced; callers that must not do that test for it first. The
// error text is optional and is set on failure alone.
bool TKQSettingsFile::CopyOver(const QString& src, const QString& dst, QString* error)
{
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = in.errorString();
        return false;
    }
    const QByteArray data = in.readAll();
    // readAll returns what it got even when it fails part of the way, so without this test a
    // shortened copy could replace a good file.
    if (in.error() != QFileDevice::NoError) {
        if (error)
            *error = in.errorString();
        return false;
    }
    in.close();
    if (!WriteFileAtomic(dst, data)) {
        if (error)
            *error = QStringLiteral("The file could not be written.");
        return false;
    }
    return true;
}

bool TKQSettingsFile::LoadSettings(TKQSettings& s, bool CreateMQRVFolders)
{
    return LoadSettingsFrom(KQWinCFGFileName, s, CreateMQRVFolders);
}

// The result does not tell whether the file could be read: errors are reported and the method
// still goes on to return. It is false when folders were asked for and neither the file nor
// MQRVPath names a data root. Besides the settings it changes the shared folder variables.
bool TKQSettingsFile::LoadSettingsFrom(const QString& fileName, TKQSettings& s, bool CreateMQRVFolders)
{
    if (fileName.isEmpty())
        return true;  // no settings file named (the folders are not initialised)
    std::lock_guard<std::recursive_mutex> guard(FLock);
    bool result = true;
    const QString previousLoading = FLoadingFile;
    // SetFolders takes the name of the file being loaded from here. The previous name is put back
    // at the end, also after an exception, so that a load within a load does not lose the outer
    // one's file.
    FLoadingFile = fileName;
    try {
        const TIniFile ini(fileName);  // a missing file reads as empty: nothing changes
        // The keys are read into a copy, so an exception on the way leaves the caller's settings
        // whole and not half replaced.
        TKQSettings t = s;
        ReadKQSettings(ini, t);

        if (CreateMQRVFolders) {
            const QString stored = ReadText(ini, sGlobals, QStringLiteral("MQRVPath"), MQRVPath).trimmed();
            // A stored root is used if it is an existing folder that can be written to; otherwise
            // the default root of the model takes its place. A folder that has gone still gives
            // the result true, an empty entry gives false.
            if (!stored.isEmpty() && QFileInfo(stored).isDir() && KQIsWritable(stored)) {
                MQRVPath = IncludeTrailingSlash(stored);
            } else {
                if (stored.isEmpty())
                    result = false;
                MQRVPath = DefaultMQRVPath(ModelFolder);
            }
            // Must run before the folders are read below: it points them at subfolders of the
            // root, and the stored ones then replace these where they exist. The other way round,
            // the stored folders would be lost.
            SetFolders(true);
        }
        // The folder held is the default of the read, and a stored path that is empty or no folder
        // changes nothing. The trailing slash is added because file names are appended to these
        // paths directly.
        const auto readFolder = [&](const QString& key, QString& folder) {
            const QString f = ReadText(ini, sGlobals, key, folder).trimmed();
            if (!f.isEmpty() && QFileInfo(f).isDir())
                folder = IncludeTrailingSlash(f);
        };
        readFolder(QStringLiteral("DataPath"), DataPath);
        readFolder(QStringLiteral("TemplatesPath"), TemplatesPath);
        readFolder(QStringLiteral("BitmapPath"), BitmapPath);

        // From here the caller has the new settings; an exception in the handler below is reported
        // but does not take them back. The handler gets the same file, to read sections that
        // ReadKQSettings does not know.
        s = t;
        if (OnLoadMembers)
            OnLoadMembers(ini);
    } catch (const std::exception& e) {
        Report(QStringLiteral("%1\r\n%2").arg(fileName, QString::fromLocal8Bit(e.what())));
    } catch (...) {
        Report(fileName);
    }
    FLoadingFile = previousLoading;
    return result;
}

bool TKQSettingsFile::StoreSettings(const TKQSettings& s, int modelCFG)
{
    return StoreSettingsTo(KQWinCFGFileName, s, modelCFG);
}

// Writes into the existing content and does not start afresh: load the file, keep a bad one aside,
// refresh the backup, set the keys, let the handler add its own, write. It returns true only when
// UpdateFile succeeded; the failures on the way are reported here, so the caller need not do so.
bool TKQSettingsFile::StoreSettingsTo(const QString& fileName, const TKQSettings& s, int modelCFG)
{
    if (fileName.isEmpty())
        return false;  // no settings file named (the folders are not initialised)
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // The function returns by value; binding the result to a const reference keeps it alive to the
    // end of the method, and so for the catch blocks too.
    const TKQSettingsTexts& texts = KQSettingsTexts();
    try {
        TIniFile ini;
        ini.SetFileName(fileName);
        // The file holds the sections of every other class as well: one that
        // exists but cannot be read is not replaced by our keys alone, and it
        // does not become the backup either (the good backup stays).
        const bool exists = QFileInfo::exists(fileName);
        // A file that is not there yet skips the load and is written from an empty object.
        if (exists && !ini.Load()) {
            Report(Msg(texts.SErrWritingFile, fileName));
            return false;
        }
        // One that is not sound is kept under a name of its own first, and
        // not written over when it cannot be.
        QString kept;
        if (exists && !KeepBeforeWritingOver(fileName, false, &kept)) {
            Report(Msg(texts.SErrWritingFile, fileName));
            return false;
        }
        // The name is set only when a new copy was made, so a file already kept with the same
        // bytes brings no second message. Under remote control no message is raised, and the log
        // entry has to do.
        if (!kept.isEmpty() && !RemoteControlled())
            Report(Msg(QStringLiteral("The settings file\r\n'%s'\r\nis damaged: it is written whole now."), fileName)
                   + KeptWord(kept));
        WriteKQSettings(ini, s, modelCFG);
        if (OnStoreMembers)
            OnStoreMembers(ini);
        // Comes after the handler, so that texts added there are covered too. A control character
        // left in the file would make the next KQSettingsFileState call it damaged.
        KQDropControlCharacters(ini);
        if (!ini.UpdateFile()) {
            Report(Msg(texts.SErrWritingFile, fileName));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        Report(Msg(texts.SErrWritingFile, fileName) + QStringLiteral("\r\n") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Report(Msg(texts.SErrWritingFile, fileName));
    }
    return false;
}

// Lays the overrides file over settings that are loaded already, so it must follow the main load.
// The root folder is not set up again, but folders named in the overrides file are still taken.
// True means that the file exists, not that its content could be used.
bool TKQSettingsFile::ApplyHWOverrides(TKQSettings& s)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!QFileInfo::exists(KQWinCFGOverrides))
        return false;
    LoadSettingsFrom(KQWinCFGOverrides, s, false);
    return true;
}

bool TKQSettingsFile::LoadDefaultSettings(TKQSettings& s, bool KeepSerialNr)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // Taken before the load, which may put the serial number of the defaults file in its place.
    const QString serial = s.SerialNr;
    const bool result = LoadSettingsFrom(KQWinDefaultFileName, s, true);
    if (KeepSerialNr)
        s.SerialNr = serial;
    return result;
}

bool TKQSettingsFile::LoadFactorySettings(TKQSettings& s)
{
    // Unlike LoadDefaultSettings, this has no way to keep the present serial number: one that
    // stands in the factory copy is taken.
    return LoadSettingsFrom(KQWinORIFileName, s, true);
}

bool TKQSettingsFile::SaveToFactorySettings(const TKQSettings& s, int modelCFG)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // Asked before the store, so that a lack of rights brings its own message and nothing is
    // changed on the way.
    if (!FactoryCopyWritable()) {
        Report(Msg(KQSettingsTexts().SErrNoFileAccess, KQWinORIFileName));
        return false;
    }
    return StoreSettingsTo(KQWinORIFileName, s, modelCFG);
}

bool TKQSettingsFile::FactoryCopyWritable() const
{
    // Write access to the program file stands for the right to change the factory copy. A copy
    // that does not exist yet is no obstacle, one that exists must be writable itself.
    return KQIsWritable(KQFolderEnvironment().ProgramFile)
           && (!QFileInfo::exists(KQWinORIFileName) || KQIsWritable(KQWinORIFileName));
}

// True means the settings file can be used as it stands. False has two meanings, told apart by
// "reloaded": with true there, the factory copy was put in place and loaded into s; with false,
// nothing was loaded. A simulation skips the whole check.
bool TKQSettingsFile::CheckCFGFile(TKQSettings& s, bool CheckRefComponent, bool simulation,
                                   const TKQCFGCheckModel& model, bool* reloaded)
{
    if (reloaded)
        *reloaded = false;
    if (simulation)
        return true;
    std::lock_guard<std::recursive_mutex> guard(FLock);
    const TKQSettingsTexts& texts = KQSettingsTexts();

    bool valid = true;
    if (CheckRefComponent) {
        // Compared within 1e-20 and not for equality, because a value that went through the text
        // of a file need not come back bit for bit.
        if (model.Is6390Family && std::fabs(s.Cn_Int - KQPlaceholderCn) < 1e-20)
            valid = false;
        static const int calibratedModels[] = {6360, 6338, 6350, 6320, 6323};
        // The calibration is asked for only with these models, and only if a handler is connected;
        // without one this test does not make the file invalid.
        if (std::find(std::begin(calibratedModels), std::end(calibratedModels), model.Model)
                != std::end(calibratedModels)
            && CheckCalibrated && !CheckCalibrated())
            valid = false;
        if (model.Model == 6350 && std::fabs(s.Cn_Ext - KQPlaceholderCn) < 1e-20)
            valid = false;
    }

    // A file that is there but cannot be read (damaged) counts as missing.
    const bool exists = QFileInfo::exists(KQWinCFGFileName);
    const std::optional<TIniFile> ini = exists ? LoadedIni(KQWinCFGFileName) : std::nullopt;
    // So does one that reads but holds no settings (NUL bytes, junk).
    if (ini && KQHoldsSettings(*ini) && (valid || s.IsDefaultConfigFile)) {
        // A file marked as the default configuration passes once even when the checks above
        // failed. The mark is cleared in s, so the next check with these settings applies them in
        // full.
        s.IsDefaultConfigFile = false;
        return true;
    }

    // The factory copy looked for here lies beside the settings file, with the same name but for
    // its ending; KQWinORIFileName is not used.
    const QString ori =
        KQWinCFGFileName.isEmpty() ? QString() : ChangeFileExtension(KQWinCFGFileName, QStringLiteral(".ori"));
    if (!ori.isEmpty() && QFileInfo::exists(ori)) {
        // An invalid file that is replaced is kept under a name of its own,
        // and as the backup (unless that would cost the settings the backup
        // holds); one that cannot be kept stays.
        QString kept;
        if (exists && !KeepBeforeWritingOver(KQWinCFGFileName, true, &kept)) {
            Report(Msg(texts.SErrWritingFile, KQWinCFGFileName));
            return false;
        }
        // Reached only when the old file has been kept or there was none, so a copy that succeeds
        // costs no settings.
        if (!CopyOver(ori, KQWinCFGFileName, nullptr)) {
            Report(Msg(texts.SErrWritingFile, KQWinCFGFileName));
            return false;
        }
        WriteProgramLog(QStringLiteral("CFG missing, ORI copied"));
        // No file made from the factory copy replaces the backup this session.
        if (QFileInfo::exists(KQWinBackupFileName))
            FKeepBackup = true;
        Report(Msg(texts.SErrMsgCFGFileMissing, KQWinCFGFileName) + KeptWord(kept));
        // Loads the file just put in place, so that s agrees with the disk. The result stays false
        // although this worked; "reloaded" tells the caller.
        LoadSettings(s, true);
        if (reloaded)
            *reloaded = true;
        return false;
    }

    // Neither file is there to use. The settings in s stay as they were and no file is created.
    WriteProgramLog(QStringLiteral("CFG and ORI missing"));
    Report(Msg(texts.SErrMsgCFG_ORIMissing, KQWinCFGFileName, QFileInfo(KQWinCFGFileName).absolutePath()));
    return false;
}

namespace {

// How the log and the user name what is wrong with a settings file.
QString StateText(TKQSettingsFileState state)
{
    // The states are listed without a default branch, so that a compiler can warn when a new one
    // is added. Sound has no text, as there is nothing wrong to name.
    switch (state) {
    case TKQSettingsFileState::Missing: return QStringLiteral("missing");
    case TKQSettingsFileState::Unreadable: return QStringLiteral("unreadable");
    case TKQSettingsFileState::Empty: return QStringLiteral("empty");
    case TKQSettingsFileState::NoSettings: return QStringLiteral("holds no settings");
    case TKQSettingsFileState::Damaged: return QStringLiteral("damaged");
    case TKQSettingsFileState::Sound: break;
    }
    return QString();
}

// The same as the user is told it.
QString UserStateText(TKQSettingsFileState state)
{
    // "holds no settings" already carries its verb; the others need one, as in "is damaged".
    return state == TKQSettingsFileState::NoSettings ? StateText(state) : QStringLiteral("is ") + StateText(state);
}

}  // namespace

// Settles before the first load which file the session works with. A sound file is left alone.
// Otherwise a file with content is kept aside first, and a sound backup is then copied into its
// place, unless the file is unreadable. Where that fails, FKeepBackup guards the backup. No dialog
// is raised here: the message waits in FStartNotice until TakeStartNotice fetches it.
void TKQSettingsFile::CheckAtStart()
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FKeepBackup = false;
    FBackupKeptLogged = false;
    FStartNotice.clear();
    if (KQWinCFGFileName.isEmpty() || KQWinBackupFileName.isEmpty())
        return;
    // The settings file is judged beside its backup, which may show that a missing last line end
    // is a cut; the backup below is judged by itself.
    const TKQSettingsFileState state = KQSettingsFileState(KQWinCFGFileName, nullptr, KQWinBackupFileName);
    if (state == TKQSettingsFileState::Sound)
        return;  // the usual start (a hand edit without its last line end too)
    const bool backupSound = KQSettingsFileState(KQWinBackupFileName) == TKQSettingsFileState::Sound;
    const QString why = StateText(state);
    // What the program does not use as it stands is kept under a name of its
    // own before anything writes over it (the backup in its place, or the
    // next store writing it whole).
    TKept kept;
    // Missing and empty files have nothing to keep, and an unreadable one cannot be copied. For
    // those states the code below needs a fresh TKept to count as kept, or a missing file would
    // not be replaced by the backup.
    if (state == TKQSettingsFileState::NoSettings || state == TKQSettingsFileState::Damaged)
        kept = KeepAside(KQWinCFGFileName, QStringLiteral("damaged"));
    const QString keptLog = kept.Name.isEmpty() ? QString() : Msg(QStringLiteral(", the file kept as %s"), kept.Name);
    const QString notKept = kept.Kept ? QString() : QStringLiteral(" and cannot be kept");
    if (!kept.Kept)
        WriteProgramLog(Msg(QStringLiteral("CFG %s %s cannot be kept under a name of its own: it is not written over"),
                            KQWinCFGFileName, why));
    // Without a sound backup the file stays where it is and FKeepBackup stays false, so a later
    // store may create a good backup. A missing, empty or unreadable file brings no notice here.
    if (!backupSound) {
        // As without a backup: defaults for a file without settings, the
        // settings before the damage for a damaged one.
        if (state == TKQSettingsFileState::NoSettings) {
            WriteProgramLog(Msg(QStringLiteral("CFG %s holds no settings, defaults used"), KQWinCFGFileName) + keptLog);
            if (!kept.Name.isEmpty())
                FStartNotice = Msg(QStringLiteral("The settings file\r\n'%s'\r\nholds no settings: defaults are used."),
                                   KQWinCFGFileName) + KeptWord(kept.Name);
        } else if (state == TKQSettingsFileState::Damaged) {
            WriteProgramLog(Msg(QStringLiteral("CFG %s damaged, no sound backup, its settings before the damage "
                                               "used"),
                                KQWinCFGFileName) + keptLog);
            FStartNotice = Msg(QStringLiteral("The settings file\r\n'%s'\r\nis damaged and has no sound backup.\r\n"
                                              "The settings it holds before the damage are used;\r\n"
                                              "please check them."),
                               KQWinCFGFileName) + KeptWord(kept.Name);
        }
        return;
    }
    if (state == TKQSettingsFileState::Unreadable) {
        // Not replaced (it may hold more than this user may see); no file
        // of this session takes the backup's place.
        FKeepBackup = true;
        WriteProgramLog(Msg(QStringLiteral("CFG %s unreadable, backup %s kept"), KQWinCFGFileName,
                            KQWinBackupFileName));
        FStartNotice = Msg(QStringLiteral("The settings file\r\n'%s'\r\ncannot be read: defaults are used.\r\n"
                                          "Your settings are kept in\r\n'%s'."),
                           KQWinCFGFileName, KQWinBackupFileName);
        return;
    }
    // Missing, empty, without settings or damaged: the backup's settings
    // take its place (once the file is kept).
    if (kept.Kept && CopyOver(KQWinBackupFileName, KQWinCFGFileName, nullptr)) {
        WriteProgramLog(Msg(QStringLiteral("CFG %s %s, backup %s loaded"), KQWinCFGFileName, why,
                            KQWinBackupFileName) + keptLog);
        FStartNotice = Msg(QStringLiteral("The settings file\r\n'%s'\r\n%s.\r\n"
                                          "The settings of its backup\r\n'%s'\r\nare used."),
                           KQWinCFGFileName, UserStateText(state), KQWinBackupFileName) + KeptWord(kept.Name);
        return;
    }
    // Reached when the file could not be kept aside or the backup could not be copied over it. The
    // flag stops later stores from copying a poorer file over the sound backup.
    FKeepBackup = true;
    WriteProgramLog(Msg(QStringLiteral("CFG %s %s%s and cannot be replaced, backup %s kept"), KQWinCFGFileName, why,
                        notKept, KQWinBackupFileName) + keptLog);
    FStartNotice = Msg(QStringLiteral("The settings file\r\n'%s'\r\n%s%s and cannot be replaced.\r\n"
                                      "Your settings are kept in\r\n'%s'."),
                       KQWinCFGFileName, UserStateText(state), notKept, KQWinBackupFileName) + KeptWord(kept.Name);
}

QString TKQSettingsFile::TakeStartNotice()
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // Hands the text out and clears it in one step under the lock, so the notice appears once; a
    // second call gets an empty text.
    return std::exchange(FStartNotice, QString());
}

void TKQSettingsFile::LogBackupKept(const QString& why)
{
    // Each store can come past here with the same reason, so the log takes the first one of a
    // session. CheckAtStart clears the flag.
    if (FBackupKeptLogged)
        return;
    FBackupKeptLogged = true;
    WriteProgramLog(why);
}

namespace {

// A file judged beside the backup: the settings file (the factory copy and
// the defaults file have none of their own).
TKQSettingsFileState StateBesideItsBackup(const QString& fileName)
{
    // The factory copy and the defaults file must not be measured against this backup: it belongs
    // to another file, and a key they lack would make a missing last line end look like a cut.
    const bool settingsFile = !KQWinCFGFileName.isEmpty() && IsSameFile(fileName, KQWinCFGFileName);
    return KQSettingsFileState(fileName, nullptr, settingsFile ? KQWinBackupFileName : QString());
}

}  // namespace

bool TKQSettingsFile::CopyToBackup(const QString& fileName)
{
    // For callers that have not judged the file yet; KeepBeforeWritingOver knows the state already
    // and goes to CopyToBackupAs directly.
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return CopyToBackupAs(fileName, StateBesideItsBackup(fileName));
}

// The state comes from the caller, so the file is not judged twice. False does not always mean an
// error: it is also the result when the present backup is kept on purpose, and then there is a log
// entry but no message to the user.
bool TKQSettingsFile::CopyToBackupAs(const QString& fileName, TKQSettingsFileState state)
{
    if (fileName.isEmpty() || KQWinBackupFileName.isEmpty() || IsSameFile(fileName, KQWinBackupFileName))
        return false;
    // The flag protects a backup that exists. Where none is there nothing can be lost, and the
    // copy may be made.
    if (FKeepBackup && QFileInfo::exists(KQWinBackupFileName)) {
        LogBackupKept(Msg(QStringLiteral("Backup %s kept, %s not copied over it"), KQWinBackupFileName, fileName));
        return false;
    }
    // An unsound file is refused only while the backup is sound. If both are bad, the copy goes
    // ahead, since the old backup is no better.
    if (state != TKQSettingsFileState::Sound
        && KQSettingsFileState(KQWinBackupFileName) == TKQSettingsFileState::Sound) {
        // What this session writes next is no more than what the file kept:
        // the backup stays for the session.
        FKeepBackup = true;
        LogBackupKept(Msg(QStringLiteral("CFG %s %s, backup %s kept"), fileName, StateText(state),
                          KQWinBackupFileName));
        return false;
    }
    if (CopyOver(fileName, KQWinBackupFileName, nullptr))
        return true;
    Report(Msg(KQSettingsTexts().SErrWritingFile, KQWinBackupFileName));
    return false;
}

// Guards a file about to be overwritten in two ways: a dated copy beside it, made for an unsound
// file or for one replaced as a whole, and then the backup. False means that the dated copy
// failed, and the caller must not write. A missing file needs no care and gives true.
bool TKQSettingsFile::KeepBeforeWritingOver(const QString& fileName, bool Replaced, QString* keptName)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (keptName)
        keptName->clear();
    if (fileName.isEmpty() || !QFileInfo::exists(fileName))
        return true;
    const TKQSettingsFileState state = StateBesideItsBackup(fileName);
    const bool sound = state == TKQSettingsFileState::Sound;
    if (!sound || Replaced) {
        const TKept kept = KeepAside(fileName, sound ? QStringLiteral("replaced") : QStringLiteral("damaged"));
        if (!kept.Kept) {
            WriteProgramLog(Msg(QStringLiteral("CFG %s cannot be kept under a name of its own: it is not written "
                                               "over"),
                                fileName));
            return false;
        }
        // Not new means that a copy with the same bytes was there before; the log and the caller's
        // message are then spared a repeat.
        if (kept.New) {
            WriteProgramLog(Msg(QStringLiteral("CFG %s %s, the file kept as %s"), fileName,
                                sound ? QStringLiteral("replaced") : StateText(state), kept.Name));
            if (keptName)
                *keptName = kept.Name;
        }
    }
    // Comes before the caller writes, so the backup holds the settings as they were before the
    // store. Its result is not passed on: a backup that is kept or fails does not stop the store.
    CopyToBackupAs(fileName, state);
    return true;
}

namespace {

// Whether two files hold the same bytes (read in blocks: a file kept may be
// beyond what a load reads).
bool SameBytes(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    // Different sizes settle the matter without opening either file.
    if (fa.size() != fb.size() || !fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    for (;;) {
        const QByteArray x = fa.read(1 << 16), y = fb.read(1 << 16);
        // The error is tested in every round, because a failed read also returns an empty block
        // and two of those would pass for the end of equal files.
        if (x != y || fa.error() != QFileDevice::NoError || fb.error() != QFileDevice::NoError)
            return false;
        if (x.isEmpty())
            return true;
    }
}

// Copies src into a file dst that is not there yet, on disk when done:
// 1 copied, 0 dst is taken, -1 failed (nothing left behind).
int CopyToNewFile(QFile& src, const QString& dst)
{
    QFile out(dst);
    // NewOnly makes the opening fail when the file exists, so there is no gap between a test and
    // the creation in which another file could be overwritten. A name that is taken gives 0, and
    // the caller tries the next one.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QFileInfo::exists(dst) ? 0 : -1;
    // The caller uses the same open source for several names, so each copy starts again from the
    // beginning.
    bool written = src.seek(0);
    while (written) {
        const QByteArray block = src.read(1 << 16);
        // An empty block at the end of the source writes 0 bytes, which equals its size, and the
        // loop then ends with "written" still true. A failed read is empty too, but is caught by
        // its error.
        if (src.error() != QFileDevice::NoError || out.write(block) != block.size())
            written = false;
        if (block.isEmpty())
            break;
    }
    // flush passes Qt's buffer to the system and fsync passes that to the disk. Both must come
    // before close, which gives up the handle. Only then may the caller overwrite the original.
    written = written && out.flush() && ::fsync(out.handle()) == 0;
    out.close();
    if (written && out.error() == QFileDevice::NoError)
        return 1;
    // A partial copy is removed, so that it does not lie beside the settings file looking like a
    // kept one.
    QFile::remove(dst);
    return -1;
}

}  // namespace

// Makes a copy and leaves the original in place. The result holds whether the content is kept,
// under which name, and whether that copy is new. A missing or empty file counts as kept without a
// name, because no content can be lost.
TKQSettingsFile::TKept TKQSettingsFile::KeepAside(const QString& fileName, const QString& tag)
{
    const QFileInfo info(fileName);
    if (!info.exists() || info.size() == 0)
        return {true, QString(), false};
    QFile in(fileName);
    if (!in.open(QIODevice::ReadOnly))
        return {false, QString(), false};
    const QDir folder = info.absoluteDir();
    // The dot belongs to the prefix: for a.cfg the search below looks at names such as
    // a.cfg.damaged-..., and not at those of a file that merely begins the same way.
    const QString base = info.fileName() + QLatin1Char('.');
    // Kept before with these bytes (a start and the store after it, a check
    // that repeats): kept.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) {
        // Copies of both tags are compared, whichever is asked for now, since the same bytes need
        // no second copy. Names are tested first, so that unrelated files in the folder are not
        // read.
        if ((name.startsWith(base + QStringLiteral("damaged-")) || name.startsWith(base + QStringLiteral("replaced-")))
            && SameBytes(folder.filePath(name), fileName))
            return {true, folder.filePath(name), false};
    }
    // For a.cfg and the tag "damaged" this gives a.cfg.damaged-yyyyMMdd-HHmmss with the local time
    // filled in, so two different files kept in the same second would get one name; the loop below
    // handles that.
    const QString stem = folder.filePath(base + tag + QLatin1Char('-')
                                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    // Never over another file, not even one kept before.
    for (int n = 1; n <= 100; ++n) {
        // The first try has no number, and the next ones end in -2 up to -100. When all of these
        // are taken, the file counts as not kept.
        const QString name = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
        const int copied = CopyToNewFile(in, name);
        if (copied > 0)
            return {true, name, true};
        // A negative result is a real failure, such as a folder without write access, which
        // another name would not cure.
        if (copied < 0)
            break;
    }
    return {false, QString(), false};
}

// Puts the program's files where the session looks for them, filling gaps and not overwriting what
// is there. The steps depend on their order: the root must be known before its subfolders, and
// these must exist before files are copied into them. Without CreateFolders the data folders keep
// their present values and are not created.
void TKQSettingsFile::SetFolders(bool CreateFolders)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // During a load this is the file being loaded, which may be the defaults or the factory copy;
    // otherwise it is the settings file.
    const QString settingsFile = FLoadingFile.isEmpty() ? KQWinCFGFileName : FLoadingFile;
    const auto copyReporting = [this](const QString& fmt, const QString& src, const QString& dst) {
        QString error;
        if (!CopyOver(src, dst, &error))
            Report(Msg(fmt, src, dst, error));
    };
    // The document's files of a folder into the data folder, where missing there.
    const auto copyDocumentFiles = [&](const QString& folder) {
        // DataPath and the two names are read when the lambda is called, not when it is defined.
        // The call in step 1 therefore works with the earlier folder, the one in step 4 with the
        // folder just set.
        for (const QString& name : {XSLStyleSheetFile, CompanyFile}) {
            const QString src = folder + name;
            const QString dst = DataPath + name;
            if (!QFileInfo::exists(dst) && QFileInfo::exists(src))
                copyReporting(sCopyFailed, src, dst);
        }
    };
    // A file into the configuration folder, where missing there.
    const auto copyIntoConfiguration = [&](const QString& src, const QString& dst) {
        if (QFileInfo::exists(src) && !IsSameFile(src, dst) && !QFileInfo::exists(dst))
            copyReporting(sCopyFailed2, src, dst);
    };

    // 1. The settings file into the configuration folder; the document's
    //    files beside it into the data folder.
    if (QFileInfo::exists(settingsFile) && !IsSameFile(settingsFile, KQWinDefaultFileName)) {
        // The target keeps the file's own name, so a factory copy being loaded does not take the
        // place of the settings file in the configuration folder.
        const QString target = AppDataFolder + QFileInfo(settingsFile).fileName();
        if (!IsSameFile(settingsFile, target) && !QFileInfo::exists(target))
            copyReporting(sCopyFailed, settingsFile, target);
        // DataPath still has its value from before this call and nothing has been created yet, so
        // the folder is tested before files are copied to it.
        if (!DataPath.isEmpty() && QFileInfo(DataPath).isDir())
            copyDocumentFiles(IncludeTrailingSlash(QFileInfo(settingsFile).absolutePath()));
    }

    // 2. The tools folder of the configuration.
    ToolsPath = AppDataFolder + QStringLiteral("Tools/");
    QDir().mkpath(ToolsPath);
    {
        const QString name = QStringLiteral("Stray Capacitance.xml");
        copyIntoConfiguration(ProgramFolder + QStringLiteral("Tools/") + name, ToolsPath + name);
    }

    // 3., 4. The data folders.
    if (MQRVPath.trimmed().isEmpty())
        MQRVPath = DefaultMQRVPath(ModelFolder);
    // The slash is needed because the subfolders are appended as plain text: /x/ gives /x/Data/,
    // while /x would give /xData/.
    MQRVPath = IncludeTrailingSlash(MQRVPath);
    if (CreateFolders) {
        DataPath = MQRVPath + QStringLiteral("Data/");
        TemplatesPath = MQRVPath + QStringLiteral("Templates/");
        BitmapPath = MQRVPath + QStringLiteral("Bitmap/");
        XSLStyleSheetFile = QStringLiteral("MQRVDoc.xsl");
        CompanyFile = QStringLiteral("company.jpg");
        QDir().mkpath(MQRVPath);
        QDir().mkpath(DataPath);
        // mkdir makes one level, which is enough after mkpath has made the root above.
        QDir().mkdir(TemplatesPath);
        QDir().mkdir(BitmapPath);
        // Comes after the files found beside the settings file in step 1, and copies a file only
        // where the data folder still lacks it.
        copyDocumentFiles(ProgramFolder);
    }

    // 5. The input histories of the text edits live in the configuration folder.
    {
        QString src = InputListFile;
        // A relative name is looked for in the program folder. Afterwards InputListFile holds the
        // path in the configuration folder, so if that is absolute, a second call finds source and
        // target to be the same file and copies nothing.
        if (QFileInfo(src).isRelative())
            src = ProgramFolder + src;
        const QString name = QFileInfo(src).fileName();
        const QString dst = AppDataFolder + name;
        copyIntoConfiguration(src, dst);
        InputListFile = dst;
    }
}

// True also when the target was there already, whatever it holds, so the result alone does not
// prove that a copy was made. The caller in CopyCFGFilesToAppFolder tests for existence first and
// so logs real copies only.
bool TKQSettingsFile::DoCopyFile(const QString& src, const QString& dst)
{
    if (IsSameFile(src, dst) || QFileInfo::exists(dst))
        return true;
    if (CopyOver(src, dst, nullptr))
        return true;
    if (!RemoteControlled())
        Report(Msg(KQSettingsTexts().SErrWritingFile, dst));
    return false;
}

// Brings the configuration folder up to date file by file. A copy that fails is reported and the
// others still follow; the result is true in any case and says nothing about single files.
bool TKQSettingsFile::CopyCFGFilesToAppFolder(const QString& serialNr)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    GetCFGDataFolder(serialNr);
    QDir().mkpath(AppDataFolder);

    // Equal times do not count as older, so rule A leaves a target with the same time alone.
    const auto isOlder = [](const QString& a, const QString& b) { return ModTime(a) < ModTime(b); };
    const QString copiedFmt = QStringLiteral("CopyCFGFilesToAppFolder:Files %s to %s copied.");

    // Rule A: copy when the target is missing or older than the source.
    const auto ruleA = [&](const QString& src, const QString& dst) {
        // A target from 10:00 is replaced by a source from 10:05, but one changed at 10:10 stays.
        // The copy gets the time of its writing, so an unchanged source is not copied again at the
        // next call.
        if (!QFileInfo::exists(src) || IsSameFile(src, dst))
            return;
        if (QFileInfo::exists(dst) && !isOlder(dst, src))
            return;
        if (CopyOver(src, dst, nullptr))
            WriteProgramLog(Msg(copiedFmt, src, dst));
        else if (!RemoteControlled())
            Report(Msg(KQSettingsTexts().SErrWritingFile, dst));
    };
    // Rule B: a file of the program folder goes to the configuration folder
    // when it is missing there; a file only the configuration folder holds
    // goes back to the program folder (unless the configuration lives in the
    // application-data folder). Existing files are never overwritten.
    const auto ruleB = [&](const QString& name) {
        // With an empty name the two paths would be the folders themselves.
        if (name.isEmpty())
            return;
        const QString src = ProgramFolder + name;
        const QString dst = AppDataFolder + name;
        if (IsSameFile(src, dst))
            return;
        // At most one of the two directions runs: after a copy this way both files exist, and
        // after a failed one the target is still missing, so the second condition is false in
        // either case.
        if (QFileInfo::exists(src) && !QFileInfo::exists(dst)) {
            if (DoCopyFile(src, dst))
                WriteProgramLog(Msg(copiedFmt, src, dst));
        }
        if (!CFGInAppData && QFileInfo::exists(dst) && !QFileInfo::exists(src)) {
            if (DoCopyFile(dst, src))
                WriteProgramLog(Msg(QStringLiteral("Files %s to %s copied."), dst, src));
        }
    };

    // Calibration, settings, the tools file and the overrides follow rule A, so a newer source
    // replaces them. The factory copy, the defaults, the document's files and the input histories
    // follow rule B and fill gaps only.
    ruleA(KQWinCALFileName, AppDataFolder + QFileInfo(KQWinCALFileName).fileName());
    ruleA(KQWinCFGFileName, AppDataFolder + QFileInfo(KQWinCFGFileName).fileName());
    ruleB(QFileInfo(KQWinORIFileName).fileName());
    ruleB(QFileInfo(KQWinDefaultFileName).fileName());
    ruleB(XSLStyleSheetFile);
    ruleB(CompanyFile);
    {
        const QString name = QStringLiteral("Stray Capacitance.xml");
        const QString src = ProgramFolder + QStringLiteral("Tools/") + name;
        const QString toolsFolder = AppDataFolder + QStringLiteral("Tools/");
        QDir().mkpath(toolsFolder);
        ruleA(src, toolsFolder + name);
    }
    // InputListFile may hold a full path, as it does after SetFolders, so the bare name is taken
    // for both folders.
    ruleB(QFileInfo(InputListFile).fileName());
    // The target has a fixed name here and does not take over that of the source, unlike the other
    // copies made by rule A from a settings path.
    ruleA(KQWinCFGOverrides, AppDataFolder + QStringLiteral("HWOverrides.cfg"));
    return true;
}
