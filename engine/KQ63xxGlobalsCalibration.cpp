// TKQGlobal: the command line, the model and version, the calibration file
// and the transfer of the hardware settings with the measuring unit.
#include "engine/KQ63xxGlobals.h"

#include "core/LogFile.h"
#include "core/WinTools.h"
#include "engine/KQFolders.h"
#include "engine/KQModels.h"
#include "engine/KQVersion.h"
#include "links/TETHDevice.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>


namespace {
const QString SErrMsgDeviceSettings =
    QStringLiteral("Device Settings are corrupted.\r\nplease contact our customer service.\r\n");

// Gives 0 for a device that is not a TETHDevice and for null, as dynamic_cast passes null through.
// State 2 of the transfer reads the calibration file early just for a position above 0, so such a
// device skips that early read.
int BlockPosition(T63xxDeviceAbstract* dev)
{
    auto* eth = dynamic_cast<TETHDevice*>(dev);
    return eth ? eth->actBlockReadWrite() : 0;
}

// Gives 0 like BlockPosition for other devices. State 4 then compares 0 >= 0 and ends the storing
// on its first step.
int BlockCount(T63xxDeviceAbstract* dev)
{
    auto* eth = dynamic_cast<TETHDevice*>(dev);
    return eth ? eth->TotalBlocksRead() : 0;
}
}  // namespace

// ---------------------------------------------------------------------------
// Command line

void TKQGlobal::DetectCmdLineParams()
{
    // UserMode and NoCalibration are reset on each call. Simulation, KQModel and the debug flags
    // keep their earlier value when their switch is absent.
    UserMode = usrNormal;
    NoCalibration.store(false);
    QStringList args;
    // Env.Arguments is used as it stands, so it must not contain the program name. The list of
    // QCoreApplication starts with it, and that entry is removed. With neither source the list
    // stays empty.
    if (Env.Arguments) {
        args = *Env.Arguments;
    } else if (QCoreApplication::instance()) {
        args = QCoreApplication::arguments();
        if (!args.isEmpty())
            args.removeFirst();
    }
    struct TModelSwitch {
        const char* Text;
        int Code;
    };
    // Two codes differ from the digits of their switch: /6320A gives 6321 and /6323REF gives
    // 16323.
    static const TModelSwitch models[] = {{"/6390", 6390}, {"/6391", 6391}, {"/6338", 6338},
                                          {"/6320", 6320}, {"/6320A", 6321}, {"/6360", 6360},
                                          {"/6350", 6350}, {"/6323", 6323}, {"/6323REF", 16323}};
    for (const QString& a : args) {
        // The texts compared below are in upper case, so /sim and /SIM mean the same.
        const QString arg = a.toUpper();
        if (arg == QLatin1String("/NOCAL")) {
            NoCalibration.store(true);
            continue;
        }
        if (arg == QLatin1String("/EXPERT")) {
            UserMode = usrExpert;
        } else if (arg == QLatin1String("/DBG")) {
            DebugLevel.store(0);
            if (Env.ShowDebugWindow)
                Env.ShowDebugWindow();
        } else if (arg == QLatin1String("/DBGAR")) {
            DbgAutoRange = true;
            DebugAutoRange.store(true);
        } else if (arg == QLatin1String("/DBGAV")) {
            DbgAutoVoltage = true;
            DebugAutoVoltage.store(true);
        } else if (arg == QLatin1String("/LNG")) {
            BuildLanguages = true;
        } else if (arg == QLatin1String("/SIM") || arg == QLatin1String("/WDBGHU")) {
            Simulation = true;
        } else {
            // The whole argument has to match, so /6320A does not select 6320 as well. With
            // several model switches the last one wins, and an unknown argument is ignored.
            for (const TModelSwitch& m : models)
                if (arg == QLatin1String(m.Text))
                    KQModel = m.Code;
        }
    }
}

// ---------------------------------------------------------------------------
// Model and version

bool TKQGlobal::DetectModel()
{
    // 1.
    if (KQModelList.isEmpty())
        KQModelList = KQModelListTexts();
    // 2.
    if (Simulation && KQModel == 0)
        KQModel = ModelFromProgramPath(QCoreApplication::applicationFilePath());
    // 3.
    DetectSWVersion(true);
    {
        // DetectSWVersion has just filled SWVersion. The copy in Settings is the one that
        // SWVersionVal reads.
        std::lock_guard<std::recursive_mutex> g(SettingsFile.Lock());
        Settings.CFGSWVersion = SWVersion;
    }
    // 4.
    KQModelRegStr = GetModelStr(KQModel);
    // Without a model code the name is looked up in the model list instead. A name that is not in
    // the list leaves KQModel at 0.
    if (KQModel == 0)
        SetKQModelAndSettings(KQModelRegStr);
    // 5.
    const QString help = HelpFileOfModel(KQModel);
    // A model without a help file keeps the HelpFile set before.
    if (!help.isEmpty())
        HelpFile = ProgramFolder + help;
    // 6. The model flags follow KQModel.
    // 7.
    if (KQModel == 6350) {
        // The 6350 gets a fixed field selection, which replaces the one loaded with the settings.
        std::lock_guard<std::recursive_mutex> g(SettingsFile.Lock());
        Settings.InitFieldSelection = QStringLiteral("13,0,28,31");
    }
    // 8.
    DetectSWVersion(true);
    // The result is true even if KQModel is still 0, so a caller has to look at KQModel to learn
    // whether a model was found.
    return true;
}

// Derives the names and the caption from KQModel and UserMode. It must run again after either
// changes; with WithName false the model name and number stay as they are.
void TKQGlobal::DetectSWVersion(bool WithName)
{
    if (WithName) {
        // The text 6390 stands in while KQModel is 0.
        KQModelStr = QStringLiteral("6390");
        if (KQModel != 0)
            KQModelStr = QString::number(KQModel);
        const QString name = ModelDisplayName(KQModel);
        if (!name.isEmpty())
            KQModelName = name;
    }
    const QString fileVersion = KQFileVersion();
    // A blank registered name is filled from KQModelName, so the display name has to be settled
    // before this point.
    if (KQModelRegStr.trimmed().isEmpty())
        KQModelRegStr = KQModelName;
    KQVersionCaption = UserMode == usrExpert
                           ? KQModelName + QStringLiteral(" - ") + QStringLiteral(" Build ") + fileVersion
                           : KQModelName;
    SWVersion = KQProgramVersion();
}

// Works on the version in Settings, which DetectModel writes, and not on SWVersion. The const_cast
// serves to take the lock; Settings is just read.
double TKQGlobal::SWVersionVal() const
{
    std::lock_guard<std::recursive_mutex> g(const_cast<TKQSettingsFile&>(SettingsFile).Lock());
    return ::SWVersionVal(Settings.CFGSWVersion);
}

// Looks up AModel in the model list and sets the code, voltage limits and names from it. The
// callers here pass KQModelRegStr itself by reference, so changing that member in this method
// would change AModel too.
void TKQGlobal::SetKQModelAndSettings(const QString& AModel)
{
    // 1.
    KQModel = 0;
    if (KQModelList.isEmpty())
        KQModelList = KQModelListTexts();
    // The row is also the index into KQModelRows, so the list and the table must keep the same
    // order. The text has to match exactly; -1 leaves KQModel at 0.
    const int row = int(KQModelList.indexOf(AModel));
    if (row >= 0)
        KQModel = KQModelRows[size_t(row)].Code;
    // 2. The system and user voltage limits follow the model through their
    // setters. Another model keeps no limit of an earlier one.
    FMaxSystemACVoltageSet.store(0);
    if (Is6390Family()) {
        const int pos = ModelListPosition();
        SetMaxSystemACVoltage(pos == 1 || pos == 2 || pos == 4 || pos == 5 ? 12000 : 15000);
        // The user limit is read and set again after the system limit, so that its setter works
        // with the limit of the new model.
        SetMaxACVoltage(MaxACVoltage());
        // The names follow KQModelRegStr and not AModel, so KQModelRegStr has to be set before the
        // call.
        const int reg = KQModelRowOf(KQModelRegStr);
        const QString digits = QString::number(KQModel);
        if (reg == 1 || reg == 2 || reg == 4 || reg == 5) {
            KQModelName = KQModelRegStr;
            if (reg == 1 || reg == 4)
                KQModelStr = digits + QLatin1Char('T');
        } else if (reg == 0 || reg == 3) {
            KQModelName = KQModelRegStr;
            KQModelStr = digits + QLatin1Char('G');
        }
    }
    // 3. The 6350's system limit of 2500 V is MaxSystemACVoltage's.
    // 4.
    {
        std::lock_guard<std::recursive_mutex> g(SettingsFile.Lock());
        // A blank password, or the fixed text compared here, gives way to the serial number.
        // ReadCalibrationFile therefore loads SerialNr before it calls this method.
        if (UserPWD.trimmed().isEmpty() || UserPWD.compare(QStringLiteral("WDBGHU"), Qt::CaseInsensitive) == 0)
            UserPWD = Settings.SerialNr;
    }
    // 5.
    if (row >= 0)
        KQModelStr = KQModelList.at(row);
}

QString TKQGlobal::GetModelStr(int ACode) const
{
    // The :: selects the free function. Without it the name would find this member again and the
    // call would recurse without end.
    return ::GetModelStr(ACode);
}

bool TKQGlobal::CheckValidModel() const
{
    return ::CheckValidModel(KQModelCode, KQModel);
}

// ---------------------------------------------------------------------------
// Calibration file

bool TKQGlobal::ReadCalibrationFile()
{
    // 1.
    QString serial;
    QString deviceType;
    {
        std::lock_guard<std::recursive_mutex> g(SettingsFile.Lock());
        // The serial number held so far is kept for the comparison below, because reading the file
        // overwrites it.
        serial = Settings.SerialNr;
        TIniFile ini(KQWinCALFileName);
        ini.Load();
        const QString s = QStringLiteral("Globals");
        Settings.IsDefaultConfigFile = ini.ReadBool(s, QStringLiteral("DefaultConfigFile"), false);
        // A missing Cn_Int falls back to the placeholder constant, whereas the other numbers keep
        // their present value.
        Settings.Cn_Int = ini.ReadFloat(s, QStringLiteral("Cn_Int"), KQPlaceholderCn);
        Settings.Cn_IntTgD = ini.ReadFloat(s, QStringLiteral("Cn_IntTgD"), Settings.Cn_IntTgD);
        Settings.SerialNr = ini.ReadString(s, QStringLiteral("SerialNr"), Settings.SerialNr);
        Settings.LastCalibrationDate = ini.ReadString(s, QStringLiteral("LastCalDate"), Settings.LastCalibrationDate);
        deviceType = ini.ReadString(s, QStringLiteral("DeviceType"), KQModelName);
        Settings.CalFrequency = ini.ReadFloat(QStringLiteral("Calibration"), QStringLiteral("Frequency"),
                                              Settings.CalFrequency);
        SetCalFrequency(Settings.CalFrequency);
        CalcRecordsFromSettings();
        LoadSensorSections(ini);
        // 2.
        IsSerialNrMismatch.store(Settings.SerialNr.compare(serial, Qt::CaseInsensitive) != 0);
        // The file belongs to a unit with another serial number. If that unit's data folder has
        // its own copy, KQWinCALFileName moves to the copy, and later reads and stores use it. The
        // sensor sections are loaded again from there; the values of the Globals section stay
        // those of the first file. Upper and lower case do not make a mismatch.
        if (IsSerialNrMismatch.load()) {
            const QString copy = GetCFGDataFolder(Settings.SerialNr) + QFileInfo(KQWinCALFileName).fileName();
            if (QFile::exists(copy)) {
                KQWinCALFileName = copy;
                TIniFile own(copy);
                own.Load();
                LoadSensorSections(own);
            }
        }
    }
    KQModelName = deviceType;
    KQModelRegStr = deviceType;
    // 3.
    if (KQModelRegStr == QLatin1String("Tavin 6391"))
        KQModelRegStr = QString::fromLatin1(KQModelRows[5].Text);
    // Names with and without the prefix must lead to the same list entry, so KQ6320 becomes 6320
    // before the lookup.
    if (KQModelRegStr.startsWith(QLatin1String("KQ")))
        KQModelRegStr.remove(0, 2);
    if (KQModelRegStr.contains(QLatin1String("6323 High Precision")))
        KQModelRegStr = QString::fromLatin1(KQModelRows[15].Text);
    // 4.
    SetKQModelAndSettings(KQModelRegStr);
    // The model of the file is recorded before DetectModel, which derives KQModelRegStr anew from
    // KQModel.
    KQModelCFG = KQModel;
    DetectModel();
    // 5.
    if (KQModelList.size() > 14 && !KQModelList[14].contains(QLatin1Char('x')))
        KQModelList[14] = QStringLiteral(" x   ") + KQModelList[14];
    // 6.
    PostToBus(wm_SettingsChanged, 5, lpBlockReadWrite);
    // True reports a differing serial number, not a successful read. Settings now holds the number
    // from the file, so reading the same file again gives false.
    return IsSerialNrMismatch.load();
}

void TKQGlobal::StoreCalibrationSettings()
{
    const QString name = KQWinCALFileName;
    // Starts empty instead of loading the old file, so entries that are not written below or by
    // StoreSensorSections are gone afterwards.
    TIniFile ini;
    {
        std::lock_guard<std::recursive_mutex> g(SettingsFile.Lock());
        const QString s = QStringLiteral("Globals");
        ini.WriteString(s, QStringLiteral("SerialNr"), Settings.SerialNr);
        ini.WriteFloat(s, QStringLiteral("Cn_Int"), Settings.Cn_Int);
        ini.WriteString(s, QStringLiteral("LastCalDate"), Settings.LastCalibrationDate);
        ini.WriteString(s, QStringLiteral("DeviceType"), KQModelRegStr);
        ini.WriteFloat(s, QStringLiteral("Cn_IntTgD"), Settings.Cn_IntTgD);
        ini.WriteFloat(QStringLiteral("Calibration"), QStringLiteral("Frequency"), StoredCalFrequency());
    }
    StoreSensorSections(ini);
    // The new file is written beside the old one and renamed over it.
    if (!ini.SaveAs(name)) {
        // Leaving here keeps KQModelCFG unchanged and starts no transfer, so the device is not
        // given a file that was not written.
        PostErrorMessage(QStringLiteral("Error writing file :\r\n\t") + name, lpSysMsgErrorInfo);
        return;
    }
    if (OnStoreHWSettings)
        OnStoreHWSettings(name);
    KQModelCFG = KQModel;
    // The state machine is restarted before the device gets the file. State 1 goes on to state 4
    // once the device reports DoStoreDeviceSettings().
    UpdateLoadDeviceSettings(true);
    if (T63xxDeviceAbstract* dev = MeasDevice)
        dev->StoreDeviceSettings(name);
}

bool TKQGlobal::SaveToFactorySettings()
{
    {
        std::lock_guard<std::recursive_mutex> g(SettingsFile.Lock());
        SyncSettingsRecord();
        Settings.CalFrequency = StoredCalFrequency();
        // Settings carries the stored frequency just during the save. The guard is declared after
        // the lock, so it restores the active frequency on both exits while the lock is still
        // held.
        const auto back = qScopeGuard([this] { Settings.CalFrequency = FCalFrequency.load(); });
        if (!SettingsFile.SaveToFactorySettings(Settings, Simulation ? KQModelCode : Settings.KQModelCFG))
            return false;
    }
    PostToBus(wm_SettingsChanged, 0, lpByNormalOp);
    // True from this method refers to the factory settings. If the calibration file cannot be
    // written, StoreCalibrationSettings reports that by a message.
    StoreCalibrationSettings();
    DetectModel();
    SetHWSettingsFromDisk(false);
    return true;
}

bool TKQGlobal::LoadFromFactorySettings()
{
    int cap = 0;
    {
        std::lock_guard<std::recursive_mutex> g(SettingsFile.Lock());
        if (!SettingsFile.LoadFactorySettings(Settings))
            return false;
    }
    CalcRecordsFromSettings();
    {
        std::lock_guard<std::recursive_mutex> g(SettingsFile.Lock());
        cap = Settings.CapSwitch;
    }
    // The stored number is limited to 0 to 3 before the cast: 7 becomes 3 and -1 becomes 0.
    SetNominalCapSwitch(TCapSwitch(qBound(0, cap, 3)));
    PostToBus(wm_LoadSettings, 0, 0);
    return true;
}

void TKQGlobal::DefaultSensorValues(TResetSensorMode Mode, bool LoadDefault)
{
    if (RangeModels.DefaultSensors)
        RangeModels.DefaultSensors(Mode, Mode == rsAll);
    else
        DefaultRangeModels(Mode == rsAll);
    // An existing default file takes precedence. ApplyHWOverrides follows the load so that the
    // overrides win, and the resets by mode below are skipped.
    if (LoadDefault && !KQWinDefaultFileName.isEmpty() && QFile::exists(KQWinDefaultFileName)) {
        SettingsFile.LoadDefaultSettings(Settings, false);
        ApplyHWOverrides();
        return;
    }
    if (Mode == rsAll)
        return;
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    for (TCurrentSensor* s : {Ref.get(), Test.get()}) {
        if (!s)
            continue;
        // rsAll has already returned, so a mode other than rsOnlyShunts resets the gain stages.
        if (Mode == rsOnlyShunts)
            for (auto& a : s->Shunts)
                a->ResetFactors();
        else
            for (auto& a : s->Gains)
                a->ResetFactors();
    }
}

bool TKQGlobal::CheckCalibrated() const
{
    if (RangeModels.Calibrated)
        return RangeModels.Calibrated();
    // Shunt 2 of Ref, shunt 0 of Test and the first gain stages of both: a
    // factor of exactly 1 is the uncalibrated default.
    std::lock_guard<std::recursive_mutex> r(FRangeLock);
    // A missing sensor or too few stages counts as not calibrated. The sizes are checked first
    // because index 2 and index 0 are read below.
    if (!Ref || !Test || Ref->Shunts.size() < 3 || Test->Shunts.empty() || Ref->Gains.empty() || Test->Gains.empty())
        return false;
    for (const double f : {Ref->Shunts[2]->GainFact, Test->Shunts[0]->GainFact, Ref->Gains[0]->GainFact,
                           Test->Gains[0]->GainFact})
        if (f == 1.0)
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Transfer of the hardware settings

bool TKQGlobal::UpdateLoadDeviceSettingsStep(bool Reset)
{
    if (NoCalibration.load())
        return false;
    if (FLoadIdleTicks == 0)
        FLoadIdleTicks = TickCount();
    // A reset just sets the state; the work starts with the next call. It comes before the device
    // check, so it is also accepted while no device is connected.
    if (Reset) {
        FLoadState = 1;
        PostToBus(wm_SettingsChanged, 1, lpBlockReadWrite);
        return false;
    }
    T63xxDeviceAbstract* dev = MeasDevice;
    if (Simulation || !dev)
        return false;
    bool result = false;
    // One state is handled per call: 0 idle, 1 start, 2 loading, 3 evaluation, 4 storing, 6
    // finished. State 6 alone returns true and goes back to 0; an unknown state also ends in 0.
    switch (FLoadState) {
    case 0:
        // While loading is not finished, the idle state repeats the closing message about every 10
        // seconds.
        if (!IsHWLoadingFinished.load() && TicksSince(FLoadIdleTicks) > 10000) {
            PostToBus(wm_SettingsChanged, 6, lpBlockReadWrite);
            FLoadIdleTicks = TickCount();
        }
        break;
    case 1: {
        IsHWLoadingFinished.store(false);
        FCalReadInDownload = false;
        bool fromDisk;
        {
            std::lock_guard<std::recursive_mutex> g(SettingsFile.Lock());
            fromDisk = Settings.HWSettingsFromDisk;
        }
        // Settings from disk need no transfer. IsHWLoadingFinished stays false here, so the idle
        // state goes on sending its message.
        if (fromDisk) {
            FLoadState = 0;
            NoHWSettings.store(true);
        } else if (dev->DoStoreDeviceSettings()) {
            FLoadState = 4;
            NoHWSettings.store(false);
        } else if (dev->DoLoadDeviceSettings()) {
            FLoadState = 0;
        } else {
            FLoadState = 2;
            dev->LoadDeviceSettings(KQWinCALFileName, false);
            PostToBus(wm_SettingsChanged, 1, lpBlockReadWrite);
        }
        break;
    }
    case 2:
        if (dev->DoLoadDeviceSettings()) {
            const int pos = BlockPosition(dev);
            // The calibration file is read once per download, as soon as the position is above 0.
            // State 1 clears the flag for the next download.
            if (!FCalReadInDownload && pos > 0) {
                FCalReadInDownload = true;
                ReadCalibrationFile();
            }
            PostToBus(wm_DeviceSettingsProgress, WPARAM(pos), lpBlockReadWrite);
        } else {
            FLoadState = 3;
            PostToBus(wm_SettingsChanged, 2, lpBlockReadWrite);
        }
        break;
    case 3:
        LoadDeviceSettingsEvaluation(dev);
        break;
    case 4: {
        const int pos = BlockPosition(dev);
        // Storing ends at the last block or when the device drops its request. The delay below
        // holds up the calling thread for 100 ms per step.
        if (pos >= BlockCount(dev) || !dev->DoStoreDeviceSettings())
            FLoadState = 6;
        PostToBus(wm_DeviceSettingsProgress, WPARAM(pos), lpBlockReadWrite);
        DelayMs(100);
        break;
    }
    case 6:
        result = true;
        FLoadState = 0;
        PostToBus(wm_SettingsChanged, 6, lpBlockReadWrite);
        FLoadIdleTicks = TickCount();
        break;
    default:
        FLoadState = 0;
        break;
    }
    return result;
}

void TKQGlobal::StatusUpdateTransferStep()
{
    if (Simulation || NoCalibration.load())
        return;
    const uint32_t now = TickCount();
    uint32_t last = FLastStatusTransferStep.load();
    // Steps are more than 500 ms apart; 0 means that there has been none yet.
    if (last != 0 && TicksSince(last, now) < 501)
        return;
    // If several threads get here with the same last time, the exchange succeeds for one of them
    // and the others skip the step.
    if (FLastStatusTransferStep.compare_exchange_strong(last, now))
        UpdateLoadDeviceSettings(false);
}

void TKQGlobal::LoadDeviceSettingsEvaluation(T63xxDeviceAbstract* dev)
{
    auto fatal = [this] {
        FLoadState = 6;
        // The text is posted once, as a fatal error.
        PostErrorMessage(SErrMsgDeviceSettings, lpSysMsgErrorFatal);
    };
    try {
        // 1.
        if (!dev->IsHWSettingsRead()) {
            NoHWSettings.store(true);
            FLoadState = 6;
            KQModel = KQModelCode;
            PostToBus(wm_SettingsChanged, 0, lpNoHWSettings);
            return;
        }
        // 2.
        const int remembered = KQModel;
        // The model is remembered first, because reading the file replaces KQModel and the checks
        // below compare the two.
        ReadCalibrationFile();
        if (KQModel == 0) {
            NoHWSettings.store(true);
            FLoadState = 6;
            KQModel = KQModelCode;
        } else if ((remembered == 6390 || remembered == 6391) && !Is6390Family()) {
            fatal();
        } else {
            // The message is fatal within the 6390 family and plain for other models. The
            // evaluation goes on after it in both cases.
            if (!CheckValidModel() && KQModel != remembered) {
                FLoadState = 6;
                PostErrorMessage(SErrMsgDeviceSettings, Is6390Family() ? lpSysMsgErrorFatal : 0);
            }
            // 3.
            KQModelCFG = KQModel;
            // KQWinCALFileName may have moved to the copy of another serial number, so the name is
            // taken anew. The overrides have to follow the sensor sections, which would otherwise
            // replace them.
            TIniFile ini(KQWinCALFileName);
            ini.Load();
            LoadSensorSections(ini);
            ApplyHWOverrides();
            PostToBus(wm_SettingsChanged, 3, lpBlockReadWrite);
            if (OnLoadHWSettings)
                OnLoadHWSettings(KQWinCALFileName);
            FLoadState = 6;
        }
    } catch (...) {
        fatal();
        return;
    }
    // 4.
    IsHWLoadingFinished.store(true);
}
