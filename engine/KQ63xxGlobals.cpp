#include "engine/KQ63xxGlobals.h"
#include "engine/KQVersion.h"

#include "core/KQConsts.h"

#include "core/WinTools.h"

#include "core/ControlGlobals.h"
#include "core/Format.h"
#include "core/LogFile.h"
#include "core/MQConstsLoader.h"
#include "core/SIFormats.h"
#include "engine/KQDCalcs.h"
#include "core/KQDData.h"
#include "engine/KQFolders.h"
#include "engine/KQResults.h"
#include "links/NetWorkTools.h"
#include "links/TETHDevice.h"
#include "links/TETHDeviceFrames.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QObject>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <deque>
#include <exception>

QString KQModelName = QStringLiteral("6350");
QString KQModelFolder = QStringLiteral("6350\\");
int KQModelCode = 6350;

TKQGlobal* KQGlobal = nullptr;


TKQGlobalTexts KQGlobalTexts()
{
    TKQGlobalTexts t;
    t.SCalibrationFailed = KQConsts::SCalibrationFailed();
    t.SCalibrationFailedExpert = KQConsts::SCalibrationFailedExpert();
    t.SNoCommunicationWithDevice = KQConsts::SNoCommunicationWithDevice();
    return t;
}

namespace {

// Private message of the object's own window: run queued main-thread work.
constexpr uint32_t wm_KQGlobalRunQueued = WM_USER + 1;
// Private message: the start-up under simulation is finished.
constexpr uint32_t wm_KQGlobalSimStartupFinished = WM_USER + 2;

// Built-in addresses of the instrument's private network.
const QString ETHDeviceIPAddrLocalDefault = QStringLiteral("192.168.6.1");
const QString ETHDeviceIPAddrHostDefault = QStringLiteral("192.168.6.60");

// Work handed to the main thread, per object.
struct TQueuedWork {
    std::mutex Lock;
    std::deque<std::function<void()>> Items;
};
std::mutex QueuesLock;
std::vector<std::pair<const TKQGlobal*, std::shared_ptr<TQueuedWork>>> Queues;

std::shared_ptr<TQueuedWork> QueueOf(const TKQGlobal* g, bool create)
{
    std::lock_guard<std::mutex> l(QueuesLock);
    for (auto& q : Queues)
        if (q.first == g)
            return q.second;
    if (!create)
        return nullptr;
    Queues.emplace_back(g, std::make_shared<TQueuedWork>());
    return Queues.back().second;
}

void DropQueue(const TKQGlobal* g)
{
    std::lock_guard<std::mutex> l(QueuesLock);
    for (auto it = Queues.begin(); it != Queues.end(); ++it)
        if (it->first == g) {
            Queues.erase(it);
            return;
        }
}

// The lp names of the change reasons (empty for a number without a name).
QString ReasonName(int64_t code)
{
    switch (code) {
    case lpByNormalOp: return QStringLiteral("lpByNormalOp");
    case lpRangeChanged: return QStringLiteral("lpRangeChanged");
    case lpDACChanged: return QStringLiteral("lpDACChanged");
    case lpStatusChanged: return QStringLiteral("lpStatusChanged");
    case lpOverFlowChanged: return QStringLiteral("lpOverFlowChanged");
    case lpBlockReadWrite: return QStringLiteral("lpBlockReadWrite");
    case lpByRemote: return QStringLiteral("lpByRemote");
    case lpBySimulation: return QStringLiteral("lpBySimulation");
    case lpUserModeChanged: return QStringLiteral("lpUserModeChanged");
    case lpOpModeChanged: return QStringLiteral("lpOpModeChanged");
    case lpRegModeChanged: return QStringLiteral("lpRegModeChanged");
    case lpAutoRangeChanged: return QStringLiteral("lpAutoRangeChanged");
    case lpAutoVoltageChanged: return QStringLiteral("lpAutoVoltageChanged");
    case lpFullScreenChanged: return QStringLiteral("lpFullScreenChanged");
    case lpByNoiseDetection: return QStringLiteral("lpByNoiseDetection");
    case lpByConnection: return QStringLiteral("lpByConnection");
    case lpFrequencyChanged: return QStringLiteral("lpFrequencyChanged");
    case lpByFreqVariation: return QStringLiteral("lpByFreqVariation");
    case lpDefaultSettingsLoaded: return QStringLiteral("lpDefaultSettingsLoaded");
    case lpNoHWSettings: return QStringLiteral("lpNoHWSettings");
    case lpSysMsgErrorInfo: return QStringLiteral("lpSysMsgErrorInfo");
    case lpSysMsgErrorFatal: return QStringLiteral("lpSysMsgErrorFatal");
    case lpByCalibration: return QStringLiteral("lpByCalibration");
    case lpObjCreateDestroy: return QStringLiteral("lpObjCreateDestroy");
    case lpDocChanged: return QStringLiteral("lpDocChanged");
    case lpBySequence: return QStringLiteral("lpBySequence");
    default: return QString();
    }
}

// Difference in ppm as the start-up texts show it: fixed, 1 decimal,
// insignificant zeros removed.
QString PpmText(double diff)
{
    return Trim(FloatToStrModeAuto(0, 1, 2, diff * 1e6, true));
}

// A voltage in the SI-prefix form with 1 decimal.
QString VoltText(double u)
{
    return Trim(FloatToStrModeAuto(0, 1, 3, u, false));
}

void WriteStartupLog(const QString& text)
{
    if (StartupLog)
        StartupLog->WriteLog(text);
}

// Clears a busy flag when a step ends, however it ends.
struct TBusyGuard {
    std::atomic<bool>& Flag;
    ~TBusyGuard() { Flag.store(false); }
};

}  // namespace

QString ChangeReasonName(int64_t code) { return ReasonName(code); }

T63xxDeviceAbstract* CreateETHMeasDevice(TComponent* owner)
{
    SetETHCaptureFactory(WinPCapCaptureFactory());
    auto* eth = new TETHDevice(owner);
    eth->SetIPLocalAddress(ETHDeviceIPAddrLocalDefault);
    eth->SetIPHostAddress(ETHDeviceIPAddrHostDefault);
    return eth;
}

// ---------------------------------------------------------------------------
// Creation and destruction

TKQGlobal::TKQGlobal(TComponent* AOwner, const TKQGlobalEnvironment& AEnv)
    : TComponent(AOwner), Env(AEnv)
{
    SetName(QStringLiteral("KQGlobal"));
    KQGlobal = this;
    FMsgObject = new QObject();
    FHandle = AllocateHWnd(FMsgObject, [this](TMessage& m) { HandleOwnMessage(m); });
    // The designed simulation timer: disabled, 300 ms.
    FSimTimer = new QTimer(FMsgObject);
    FSimTimer->setInterval(300);
    QObject::connect(FSimTimer, &QTimer::timeout, FMsgObject, [this] { SimTimerTimer(); });
    try {
        DataModuleCreate();
    } catch (...) {
        // A creation that fails half-way leaves nothing running: the status
        // poll is stopped and the device closed before the object goes.
        Teardown();
        throw;
    }
}

TKQGlobal::~TKQGlobal() { Teardown(); }

void TKQGlobal::Teardown()
{
    DataModuleDestroy();
    DeallocateHWnd(FHandle);
    FHandle = 0;
    delete FMsgObject;  // also the timer and the idle-hook connection
    FMsgObject = nullptr;
    FSimTimer = nullptr;
    DropQueue(this);
    if (KQGlobal == this)
        KQGlobal = nullptr;
}

void TKQGlobal::DataModuleCreate()
{
    // 1. Numbers are written and parsed with "." and ";" from here on.
    {
        const QString dp = QLocale::system().decimalPoint();
        SystemDecimalSeparator = dp.isEmpty() ? QLatin1Char('.') : dp.at(0);
        FormatSettings().DecimalSeparator = QLatin1Char('.');
        FormatSettings().ListSeparator = QLatin1Char(';');
        SetNumericLocaleC();
    }
    // 2.
    LastMixedCalc = 0;
    Settings.SerialNr = QStringLiteral("WDBGHU");
    UserPWD.clear();
    Settings.UserPWD.clear();
    KQModel = KQModelCode;
    KQModelCFG = KQModelCode;
    // 3. Companion files of the settings file; a file that is missing or not
    // sound gives way to a sound backup, before anything reads it.
    SetCompanionFileNames();
    SettingsFile.CheckAtStart();
    // 4.
    UseDefaultFile = !KQWinCFGFileName.isEmpty() && !QFile::exists(KQWinCFGFileName);
    // 5. The settings record starts with the values of creation.
    ContPhiSensor = false;
    // 6. Result sets and extracted-data buffers; the block evaluation
    // calculates through the component calculation and reads the detection
    // modes of this object.
    CreateResultSets();
    ProcessHooks.CalcComponents = [this](TKQResultsExt& r, bool mixed, TKQBlockContext& b) {
        return CalcComponents(r, mixed, b);
    };
    ProcessHooks.IsDetectPhiSensorMixed = [this] { return IsDetectPhiSensorMixed.load(); };
    ProcessHooks.IsDetectPhiSensorMixedAbove = [this] { return IsDetectPhiSensorMixedAbove.load(); };
    ProcessHooks.IsDetectPhiSensorFreqVariation = [this] { return IsDetectPhiSensorFreqVariation.load(); };
    // The source-voltage waveform of every standard evaluation, and the
    // simulated interference on measured blocks.
    Components.ReconstructSourceVoltage = [this](TKQResultsExt&) {
        CalcLamdaValues(Components.In.CalcSettings, UIData.get());
        AddLamdaValues();
    };
    ProcessHooks.AddSimInterference = [this](TChannelDataArray& c) { AddSimulatedInterference(c); };
    // Noise detection, the mixed evaluation and the frequency-variation method.
    ProcessHooks.MixedEvaluation = [this] {
        const TNoiseDetection nd = NoiseDetection();
        return nd == ndMixedAbove || nd == ndMixedFreqVar;
    };
    ProcessHooks.CalcMixedData = [this](TKQBlockContext& b) { return CalcMixedData(b); };
    ProcessHooks.NoiseReduction = [this](TKQBlockContext& b) {
        SelectNoiseDetection();
        DoNoiseReduction(b, UIData.get());
    };
    ProcessHooks.FreqVariationResultReady = [this] { return FreqVar().ResultReady(); };
    Components.FreqVariationResult = [this](double& MeanPhase) {
        if (!FreqVar().ResultReady())
            return false;
        MeanPhase = FreqVar().GetMeanPhase();
        return true;
    };
    // Status update, range step, regulation and no-signal check of every
    // measured block (the simulation step runs them itself).
    ProcessHooks.ACVoltInRange = [this](double Tolerance, bool Flag) { return ACVoltInRange(Tolerance, Flag); };
    ProcessHooks.DoUpdateStatus = [this] { DoUpdateStatus(); };
    ProcessHooks.DoAutoRange = [this] { return DoAutoRange(); };
    ProcessHooks.AfterEvaluation = [this] {
        UpdateHVState();
        if (RegulationMode() == rmVoltage)
            DoAutoVoltage();
        else
            DoAutoCurrent();
        CheckNoSignal();
    };
    Components.SelectGainStages = [this](TCurrentInputRange& r, TCurrentInputRange& t) { SelectGainStages(r, t); };
    CreateExtractedData();
    // 7. Command line.
    DetectCmdLineParams();
    IsETHDevice = !Simulation;
    // 8.
    IsDetectPhiSensorIIR = false;
    IsDetectPhiSensorMinMax = false;
    IsDetectPhiSensorMixed = Is6390Family();
    Settings.MinMaxPhiRange = M_PI / 45.0;
    Settings.ResetACRefVoltage = true;
    KQModelFolder = KQModelName + QLatin1Char('\\');
    // 9. Partial-discharge detector and power-amplifier supervision; the panel printer.
    CreatePDDeviceAndSupervision();
    LinePrinter = std::make_unique<TGPTPrinter>();
    LinePrinter->SetName(QStringLiteral("LinePrinter"));
    // 10. The measuring device.
    CreateMeasDevice();
    UpdateMixedFastBufferSize();
    // 11.
    DiscardNoSignalMsgCn = DiscardNoSignalMsgCx = DiscardTrafoSwitchMsg = false;
    DiscardAccuracyMsg = DiscardACSLevelReached = false;
    ACSourceLevel = 0.99;
    Settings.ACSourceLevel = 0.99;
    if (MeasDevice) {
        MeasDevice->SetTxChannel(0);
        MeasDevice->SetRvChannel(2);
    }
    // 12.
    InService = false;
    DetectModel();
    DefaultSensorValues();
    // 13. The bus: nothing is broadcast before this point.
    WinMsgList.store(new TWinMsgList());
    // 14.
    IsDetectPhiSensorFreqVariation = false;
    Settings.CT_XEnable = Settings.CT_XPhaseShift180 = false;
    Settings.CT_NEnable = Settings.CT_NPhaseShift180 = false;
    Settings.CT_XRatioHgh = Settings.CT_XRatioLow = 1;
    Settings.CT_NRatioHgh = Settings.CT_NRatioLow = 1;
    Settings.CCMeasuringMode = 1;  // ccConfB
    Settings.PrnComPort = 0;       // rsCOM1
    // 15. Calculator.
    CreateCalculator();
    // 16.
    SimInterference = false;
    SimInterferenceFrequency = 50;
    SimInterferenceNPath = 0;
    SimInterferenceXPath = 0;
    Settings.MaxCBCurrent = 10;
    Settings.MaxCBVoltage = 100;
    FLanguage = 255;
    // 17. Language folder and the language-dependent texts.
    if (!LM) {
        LM = new TLangManager(this);
        LM->SetName(QStringLiteral("LM"));
        LM->SetApplicationTitle(KQApplicationTitle());
        LM->ProgramFile = KQFolderEnvironment().ProgramFile;
        LM->OnBeforeLanguageChanged = [this](TLangManager*) { LMBeforeLanguageChanged(); };
    }
    LM->SetLanguageFolder(ProgramFolder + QStringLiteral("Language/"));
    LMBeforeLanguageChanged();
    // 18. Sample channels; with them the component calculation has its inputs.
    CreateSampleChannels();
    Components.KQgDCalc = KQgDCalc.get();
    Components.UIData = UIData.get();
    Components.UIRawData = UIRawData.get();
    Components.KQResults = KQResults.get();
    // 19.
    FACSourceFrequency.store(50.0);
    Settings.SimPhi = 0.0004;
    Settings.SimCapacitance = 1.23456e-9;
    RegenerateSimSignal();
    // 20.
    FNominalCapSwitch.store(capNone);
    Settings.NoSignalCxLevel = Settings.NoSignalCnLevel = 2e-6;
    Settings.MinFrequency = 5;
    Settings.MaxFrequency = 1000;
    Settings.MaxACVoltage = 1000000;
    Settings.AutoRangeDelay = 950;
    // 21.
    KQModelFolder = QString(KQModelName).remove(QStringLiteral("KQ")) + QLatin1Char('\\');
    // 22. The settings file (its result is not used).
    LoadSettings(true);
    // 23. Model-dependent start.
    SetDeviceModel();
    OpenLinePrinter();
    if (KQResults) {
        std::lock_guard<TKQResultsExt> l(*KQResults);
        KQResults->SetAverageParams(false);
    }
    UpdateResultsGlobals(Settings, nullptr);
    if (Simulation)
        SetOpMode(opEmergency);
    else
        StartStatusPoll();
    {
        const int32_t lang = FLanguage;
        FLanguage = 255;
        SetLanguage(lang);
        // Without a language to switch to, the setter stored nothing: the
        // settings file is still written once here, so that a first run that
        // does not end normally leaves a complete file.
        if (FLanguage == 255) {
            FLanguage = lang;
            StoreSettings();
        }
    }
    // 24.
    if (Simulation) {
        SetSimTimerEnabled(true);
        SetEnableAutoRange(true);
        StartSimulation();
        // No unit reports ready under simulation: the start-up is finished
        // once the message loop runs, when the windows have registered.
        if (Env.PostSimStartupFinished)
            PostMessage(FHandle, wm_KQGlobalSimStartupFinished, 0, 0);
    }
    // 25.
    ApplyHWOverrides();
}

void TKQGlobal::OpenLinePrinter()
{
    if (!LinePrinter)
        return;
    int port = 0;
    {
        std::lock_guard<std::recursive_mutex> g(SettingsFile.Lock());
        port = Settings.PrnComPort;
    }
    LinePrinter->SetRS232Port(TRs232Port(port));
    LinePrinter->Open();
}

void TKQGlobal::CreateMeasDevice()
{
    T63xxDeviceAbstract* dev = nullptr;
    if (Simulation) {
        dev = new T63xxDeviceAbstract(this);
    } else {
        if (Is6390Family() && !RunOnTouchScreen()) {
            // The unit must be reachable, or the PC must at least have the
            // adapter of the instrument's network.
            QStringList list;
            TAdapterConfigAr configs;
            QString report;
            GetAdapterConfigs(list, configs, report);
            const int adapter = FindAdapterByIP(ETHDeviceIPAddrLocalDefault, configs);
            if (!PingHost(ETHDeviceIPAddrHostDefault, 1000) && adapter == -1) {
                MessageDlg(Format(KQGlobalTexts().SNoCommunicationWithDevice, ETHDeviceIPAddrLocalDefault),
                           mtError, mbOK);
                std::exit(1);
            }
            DelayMs(3000);
        }
        dev = Env.CreateETHDevice ? Env.CreateETHDevice(this) : CreateETHMeasDevice(this);
        if (!dev) {
            // No driver for the unit: the program runs with a device that
            // delivers nothing, and says so.
            WriteStartupLog(QStringLiteral("No driver for the Ethernet measuring unit"));
            WriteProgramLog(QStringLiteral("No driver for the Ethernet measuring unit"));
            dev = new T63xxDeviceAbstract(this);
        }
        dev->SetName(QStringLiteral("Lan6360"));
        dev->LoadSettings(KQWinCFGFileName);
    }
    MeasDevice = dev;
    ACSDevice = dev;
    if (!Simulation) {
        dev->OnFWNotify = [this](TMessage& m) { WndProc(m); };
        dev->OnError = [this](T63xxDeviceAbstract* s, uint32_t status) { OnDeviceError(s, status); };
        dev->Open();
        IsETHDevice = true;
    }
}

void TKQGlobal::DataModuleDestroy()
{
    // Timers first.
    StopStatusPoll();
    SetSimTimerEnabled(false);
    if (LinePrinter) {
        LinePrinter->Close();
        LinePrinter.reset();
    }
    // The device is closed and its threads are joined before anything they
    // use goes away; it reports nothing from here on.
    if (T63xxDeviceAbstract* dev = MeasDevice) {
        dev->Close();
        dev->OnFWNotify = nullptr;
        dev->OnError = nullptr;
    }
    // A block's evaluation reads the power amplifier's supervision.
    PowerAmpSuperVision.reset();
    FreeExtractedData();
    // The bus: nothing is broadcast from here on.
    delete WinMsgList.exchange(nullptr);
    FreeDevices();
    FreeMeasValList();
    RawData.reset();
    FreeResultSets();
    UIData.reset();
    UIRawData.reset();
    KQgDCalc.reset();
}

void TKQGlobal::FreeDevices()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    MeasDevice = nullptr;
    ACSDevice = nullptr;
    delete dev;
}

// ---------------------------------------------------------------------------
// Seams connected to the parts that exist

void TKQGlobal::CreateCalculator()
{
    KQgDCalc = std::make_unique<TKQgDCalculator>();
    if (KQResults && KQResults->AvgPhiSensor) {
        std::lock_guard<TKQResultsExt> l(*KQResults);
        KQResults->AvgPhiSensor->ClearRange = 1.0;
        KQResults->AvgPhiSensor->SetNrOfData(100);
    }
}

void TKQGlobal::CreateResultSets()
{
    // The sets read their coefficient files from the program folder.
    KQResults = std::make_unique<TKQResultsExt>();
    MixedResults = std::make_unique<TKQResultsExt>();
    CopyKQResults = std::make_unique<TKQResultsExt>();
    UpdateResultsGlobals(Settings, nullptr);
    KQResultsGlobals = [this](TKQResultsGlobals& g) {
        FillResultsGlobals(g);
        return true;
    };
    ConnectSettingsMembers();
}

void TKQGlobal::FreeResultSets()
{
    KQResultsGlobals = nullptr;
    SettingsFile.OnLoadMembers = nullptr;
    SettingsFile.OnStoreMembers = nullptr;
    Components.KQResults = nullptr;
    Components.KQgDCalc = nullptr;
    Components.UIData = nullptr;
    Components.UIRawData = nullptr;
    KQResults.reset();
    MixedResults.reset();
    CopyKQResults.reset();
}

void TKQGlobal::ConnectSettingsMembers()
{
    // The working result set keeps its own sections in the settings file.
    // Loads and stores run on the main thread under the settings file's
    // lock; the set's lock keeps the evaluation out meanwhile.
    SettingsFile.OnLoadMembers = [this](const TIniFile& ini) {
        {
            std::lock_guard<std::recursive_mutex> r(FRangeLock);
            if (Ref)
                Ref->LoadSettings(ini, QStringLiteral("RefSensor"));
            if (Test)
                Test->LoadSettings(ini, QStringLiteral("TestSensor"));
        }
        LoadPDDeviceSettings(ini);
        if (!KQResults)
            return;
        std::lock_guard<TKQResultsExt> l(*KQResults);
        // The upgrade of older files depends on the file itself carrying a
        // version, not on the version held in memory.
        KQResults->LoadSettings(ini, ini.ReadString(QStringLiteral("Globals"), QStringLiteral("SWVersion")));
        KQResults->TemperatureUnit = Settings.TemperatureUnit;
        KQResults->SetAverageParams(false);
    };
    SettingsFile.OnStoreMembers = [this](TIniFile& ini) {
        // The measuring device's section goes out with every store.
        if (T63xxDeviceAbstract* dev = MeasDevice)
            dev->StoreSettings(ini);
        StoreSensorsAsKept(ini);
        StorePDDeviceSettings(ini);
        if (!KQResults)
            return;
        std::lock_guard<TKQResultsExt> l(*KQResults);
        KQResults->StoreSettings(ini);
    };
}

void TKQGlobal::UpdateMixedFastBufferSize()
{
    if (auto* eth = dynamic_cast<TETHDevice*>(MeasDevice); eth && KQResults) {
        std::lock_guard<TKQResultsExt> g(*KQResults);
        KQResults->MixedFastBufferSize = eth->Frames().FastBufferSize();
    }
}

void TKQGlobal::UpdateResultsGlobals(const TKQSettings& S, const TKQBlockContext* Block)
{
    TKQResultsGlobals g;
    if (Block) {
        g.CalcSettings = Block->CalcSettings;
        g.CalcOptions = Block->CalcOptions;
    } else {
        const TKQBlockContext r = CalcRecordsOnly();
        g.CalcSettings = r.CalcSettings;
        g.CalcOptions = r.CalcOptions;
    }
    g.InductancePhaseShift180 = S.InductancePhaseShift180;
    g.actConnection = TConnection(qBound(0, S.actConnection, KQConnectionCount - 1));
    g.Simulation = Simulation;
    g.CT_XRatioHgh = S.CT_XRatioHgh;
    g.CT_XRatioLow = S.CT_XRatioLow;
    g.CT_NRatioHgh = S.CT_NRatioHgh;
    g.CT_NRatioLow = S.CT_NRatioLow;
    if (T63xxDeviceAbstract* dev = MeasDevice) {
        g.ADCMaxVolt = dev->ADCMaxVolt();
        g.ADCFullScale = dev->ADCFullScale();
    }
    g.CFGSWVersion = S.CFGSWVersion;
    FExternalACSource.store(S.ExternalACSource);
    std::lock_guard<std::mutex> l(FResultsGlobalsLock);
    if (Block) {
        // The active ranges as the block's calculation uses them (only the
        // evaluating thread writes Components.In).
        g.RefActShuntGain = Components.In.Ref.ActShuntGain;
        g.RefActGain = Components.In.Ref.ActGain;
        g.TestActShuntGain = Components.In.Test.ActShuntGain;
        g.TestActGain = Components.In.Test.ActGain;
    } else {
        g.RefActShuntGain = FResultsGlobals.RefActShuntGain;
        g.RefActGain = FResultsGlobals.RefActGain;
        g.TestActShuntGain = FResultsGlobals.TestActShuntGain;
        g.TestActGain = FResultsGlobals.TestActGain;
    }
    FResultsGlobals = g;
}

void TKQGlobal::FillResultsGlobals(TKQResultsGlobals& G) const
{
    {
        std::lock_guard<std::mutex> l(FResultsGlobalsLock);
        G = FResultsGlobals;
    }
    G.Calculator = KQgDCalc.get();
}

void TKQGlobal::CreateSampleChannels()
{
    UIRawData = std::make_unique<TUIData>(0);
    UIData = std::make_unique<TUIDoubleData>(0, true);
}

bool TKQGlobal::HasValidUIData() const
{
    return UIData && UIData->GetNrOfValids() > 0;
}

// ---------------------------------------------------------------------------
// Command line and model

// DetectCmdLineParams, DetectModel: KQ63xxGlobalsCalibration.cpp

void TKQGlobal::SetDeviceModel()
{
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return;
    switch (KQModel) {
    case 0: dev->SetInstrumentType(itNone); break;
    case 6390: case 6391: dev->SetInstrumentType(it6390); break;
    case 6320: dev->SetInstrumentType(it6320); break;
    case 6321: case 6322: case 6323: case 16323: case 6338: case 6350: case 6360: case 6361:
        dev->SetInstrumentType(it6360);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Settings file

bool TKQGlobal::LoadSettings(bool CreateMQRVFolders)
{
    SettingsFile.ModelFolder = QString(KQModelFolder).replace(QLatin1Char('\\'), QLatin1Char('/'));
    SettingsFile.OnError = [this](const QString& text) { PostErrorMessage(text, lpSysMsgErrorInfo); };
    const bool result = SettingsFile.LoadSettings(Settings, CreateMQRVFolders);
    // What the loaded values change here, read under the lock that a device
    // thread changes the record under.
    TCapSwitch cap;
    {
        std::lock_guard<std::recursive_mutex> guard(SettingsFile.Lock());
        cap = TCapSwitch(qBound(0, Settings.CapSwitch, KQCapSwitchCount - 1));
        FACSourceFrequency.store(Settings.ACSourceFrequency);
        FCalFrequency.store(Settings.CalFrequency);
        FLanguage = Settings.Language;
        UserPWD = Settings.UserPWD;
        CalcRecordsFromSettings();
        UpdateResultsGlobals(Settings, nullptr);
        if (PowerAmpSuperVision)
            PowerAmpSuperVision->LoadSettings();
    }
    // Through the setter: the unit's switch and the calculation agree.
    SetNominalCapSwitch(cap);
    SetMaxACVoltage(ReadSettings().MaxACVoltage);  // limited by the user and system limits
    FSetupCFGIsValid.store(true);
    return result;
}

void TKQGlobal::SyncSettingsRecord()
{
    // The record changes under the file's lock: the evaluation copies it
    // under the same lock.
    std::lock_guard<std::recursive_mutex> guard(SettingsFile.Lock());
    Settings.CapSwitch = int(FNominalCapSwitch.load());
    Settings.ACSourceFrequency = FACSourceFrequency.load();
    Settings.CalFrequency = FCalFrequency.load();
    Settings.Language = FLanguage;
    Settings.UserPWD = UserPWD;
    if (KQResults) {
        std::lock_guard<TKQResultsExt> l(*KQResults);
        Settings.TemperatureUnit = KQResults->TemperatureUnit;
    }
}

bool TKQGlobal::StoreSettings()
{
    std::lock_guard<std::recursive_mutex> guard(SettingsFile.Lock());
    SyncSettingsRecord();
    // The file takes a kept calibration frequency; the record (which the
    // evaluation reads) keeps the engine's.
    Settings.CalFrequency = StoredCalFrequency();
    bool ok = [&] {
        const auto back = qScopeGuard([this] { Settings.CalFrequency = FCalFrequency.load(); });
        return SettingsFile.StoreSettings(Settings, Simulation ? KQModelCode : Settings.KQModelCFG);
    }();
    if (ok && PowerAmpSuperVision)
        ok = PowerAmpSuperVision->StoreSettings();
    return ok;
}

bool TKQGlobal::CheckCFGFile(bool CheckRefComponent)
{
    TKQCFGCheckModel model;
    model.Model = KQModel;
    model.Is6390Family = Is6390Family();
    bool reloaded = false;
    const bool ok = SettingsFile.CheckCFGFile(Settings, CheckRefComponent, Simulation, model, &reloaded);
    if (reloaded) {
        TCapSwitch cap;
        {
            std::lock_guard<std::recursive_mutex> guard(SettingsFile.Lock());
            cap = TCapSwitch(qBound(0, Settings.CapSwitch, KQCapSwitchCount - 1));
            FACSourceFrequency.store(Settings.ACSourceFrequency);
            FCalFrequency.store(Settings.CalFrequency);
        }
        SetNominalCapSwitch(cap);
    }
    return ok;
}

void TKQGlobal::ApplyHWOverrides()
{
    if (SettingsFile.ApplyHWOverrides(Settings)) {
        TCapSwitch cap;
        {
            std::lock_guard<std::recursive_mutex> guard(SettingsFile.Lock());
            cap = TCapSwitch(qBound(0, Settings.CapSwitch, KQCapSwitchCount - 1));
            FACSourceFrequency.store(Settings.ACSourceFrequency);
            FCalFrequency.store(Settings.CalFrequency);
        }
        SetNominalCapSwitch(cap);
    }
}

// ---------------------------------------------------------------------------
// Settings used by the start-up

// OpMode, SetOpMode and SetNominalCapSwitch: KQ63xxGlobalsSettings.cpp.

void TKQGlobal::SetIsMeasuringStopped(bool Value)
{
    if (!Value)
        FOperatorHold.store(false);
    if (FIsMeasuringStopped.exchange(Value) != Value)
        SettingsChanged(false, lpStatusChanged);
}

void TKQGlobal::SetOperatorHold(bool Value)
{
    FOperatorHold.store(Value);
    SetIsMeasuringStopped(Value);
}

void TKQGlobal::LMBeforeLanguageChanged()
{
    // The shared texts, then the catalogue's titles and units.
    if (LM) {
        HandLangManager(LM);  // the shared texts, through the shared module's LM
        KQConsts::TranslateMessages(*LM, true);
    }
    // The catalogue's titles and units follow the new language.
    InitMeasValList();
}

void TKQGlobal::SetLanguage(int32_t Value)
{
    const int32_t languageCount = LM ? LM->Count() : 0;
    if (Value == FLanguage || Value < 0 || Value >= languageCount)
        return;
    // The manager runs LMBeforeLanguageChanged when it switches.
    LM->SetLanguage(LM->GetLanguageName(Value));
    PostToBus(wm_LanguageChanged, 0, 0);
    FLanguage = Value;
    StoreSettings();
}

// ---------------------------------------------------------------------------
// Broadcasts

void TKQGlobal::PostToBus(uint32_t Msg, WPARAM W, LPARAM L)
{
    if (TWinMsgList* bus = WinMsgList.load())
        bus->PostNotifyAll(Msg, W, L);
}

void TKQGlobal::PostTextToBus(uint32_t Msg, const QString& Text, WPARAM W, LPARAM L)
{
    if (TWinMsgList* bus = WinMsgList.load())
        bus->PostNotifyAllText(Msg, Text, W, L);
}

void TKQGlobal::SettingsChanged(bool Storing, uint16_t LParam)
{
    // The controls' input style belongs to the main thread; a device or the
    // capture thread reports changes here too, so the switches are set there,
    // from the settings as read under their lock (never under the block's
    // locks: from inside an evaluation the update is posted).
    RunInMainThread([this] {
        int userInterface = 0, userInputList = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(SettingsFile.Lock());
            userInterface = Settings.UserInterface;
            userInputList = Settings.UserInputList;
        }
        TouchScreenInput = userInterface == 1;  // uiTouchScreen
        UseInputLists = userInputList == 1;     // uiInputLists
    }, IsEvaluatingThread());
    // In current regulation the current limit follows the system limit.
    if (RegulationMode() == rmCurrent)
        SetMaxACCurrent(std::min(MaxACCurrent(), MaxSystemACCurrent()));
    PostToBus(wm_SettingsChanged, 0, LParam);
    if (Simulation)
        RegenerateSimSignal();
    if (Storing)
        StoreSettings();
}

void TKQGlobal::SettingsChangedRemote()
{
    PostToBus(wm_SettingsChanged, 0, lpByRemote);
}

void TKQGlobal::OnDeviceError(T63xxDeviceAbstract*, uint32_t)
{
    SettingsChanged(false, lpByNormalOp);
}

void TKQGlobal::WndProc(TMessage& Msg)
{
    // A changed hardware setting reaches the windows (the hardware control
    // frame shows the device's state) once its handling here has not failed;
    // a transfer step (lpBlockReadWrite) is the engine's own business.
    const bool relay = Msg.Msg != wm_DeviceSettingsChanged;
    const TMessage original = Msg;
    try {
        switch (Msg.Msg) {
        case wm_ChFastRawData:
            if (Env.ChFastRawData)
                Env.ChFastRawData(Msg);
            else
                WMChFastRawData(Msg);
            WMDeviceStartup();
            break;
        case wm_DeviceSettingsProgress:
            UpdateLoadDeviceSettings(false);
            break;
        case wm_DeviceSettingsChanged:
            if (IsEvaluatingThread())
                DeferDeviceSettingsChanged(Msg);  // handled after the block's locks
            else if (Msg.LParam == lpBlockReadWrite)
                UpdateLoadDeviceSettings(false);
            else
                WMDeviceSettingsChanged(Msg);
            Msg.Msg = 0;
            if (original.LParam != lpBlockReadWrite)
                PostToBus(original.Msg, original.WParam, original.LParam);
            break;
        case wm_DeviceStartup:
            WMDeviceStartup();
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        WriteProgramLog(QStringLiteral("Device notification %1 failed: %2")
                            .arg(Msg.Msg).arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        WriteProgramLog(QStringLiteral("Device notification %1 failed").arg(Msg.Msg));
    }
    if (relay && Msg.Msg != 0)
        PostToBus(Msg.Msg, Msg.WParam, Msg.LParam);
}

void TKQGlobal::WMDeviceSettingsChanged(TMessage& Msg)
{
    T63xxDeviceAbstract* dev = MeasDevice;
    bool changed = false;
    // 1. Capacitor switch and current booster.
    // The record changes under the settings file's lock (the evaluation
    // copies it under the same lock); the device is told outside it.
    auto settings = [this](auto&& change) {
        std::lock_guard<std::recursive_mutex> guard(SettingsFile.Lock());
        change(Settings);
    };
    if (Is6390Family()) {
        if (dev && dev->IsCBConnected() && NominalCapSwitch() != capCurrentBooster) {
            settings([](TKQSettings& s) { s.ActMaxACVoltage = s.MaxACVoltage; });
            SetNominalCapSwitch(capCurrentBooster);
            SetMaxACVoltage(100);
            changed = true;
        } else if (NominalCapSwitch() == capCurrentBooster && dev && !dev->IsCBConnected()) {
            SetNominalCapSwitch(capIntern);
            SetMaxACVoltage(ActMaxACVoltage());
            changed = true;
        }
    } else {
        SetNominalCapSwitch(capExtern);
        SetExternalACSource(true);
    }
    // 2. By reason.
    switch (Msg.LParam) {
    case lpRangeChanged:
    case lpOverFlowChanged:
        if (SyncRangeModels() || changed) {
            ResetAutoRange(1);
            changed = true;
        }
        break;
    case lpDACChanged:
        if (OpMode() == opCalAC)
            ApplyDACChangeInCalAC();
        break;
    case lpStatusChanged:
        changed = true;
        break;
    default:
        break;
    }
    // 3.
    if (changed && (Simulation || (dev && !dev->CancelIO())))
        PostToBus(wm_SettingsChanged, Msg.WParam, Msg.LParam);
    // 4.
    if (Simulation)
        RegenerateSimSignal();
}

void TKQGlobal::UpdateLoadDeviceSettings(bool Reset)
{
    if (Env.UpdateLoadDeviceSettings) {
        Env.UpdateLoadDeviceSettings(Reset);
        return;
    }
    // The steps run on the main thread; a device thread posts a request
    // (one at a time; a reset always goes).
    if (IsMainThread()) {
        UpdateLoadDeviceSettingsStep(Reset);
    } else if (Reset || !FLoadStepPosted.exchange(true)) {
        RunInMainThread([this, Reset] {
            if (!Reset)
                FLoadStepPosted.store(false);
            UpdateLoadDeviceSettingsStep(Reset);
        }, true);
    }
}

QString TKQGlobal::DbgWMMessage(const TMessage& Msg)
{
    const int w = int(Msg.WParam);
    const int l = int(Msg.LParam);
    switch (Msg.Msg) {
    case wm_SettingsChanged:
        return Format(QStringLiteral("wm_SettingsChanged:   %.15s, %.15s [%d,%d]"), QString(),
                      ReasonName(Msg.LParam), w, l);
    case wm_StatusChanged:
        return Format(QStringLiteral("wm_StatusChanged:     %.15s, %.15s [%d,%d]"), QString(),
                      ReasonName(Msg.LParam), w, l);
    default:
        break;
    }
    const char* name = nullptr;
    switch (Msg.Msg) {
    case 1425: name = "wm_Calculated         :%d,%d"; break;
    case 1427: name = "wm_NewDeviceStatus    :%d,%d"; break;
    case 1428: name = "wm_NotifyCOMClient    :%d,%d"; break;
    case 1429: name = "wm_SequenceChanged    :%d,%d"; break;
    case 1430: name = "wm_KQDocRead          :%d,%d"; break;
    case 1431: name = "wm_KQDocWrite         :%d,%d"; break;
    case 1432: name = "wm_KQDocLoad          :%d,%d"; break;
    case 1433: name = "wm_KQDocSave          :%d,%d"; break;
    case 1434: name = "wm_KQDocInit          :%d,%d"; break;
    case 1435: name = "wm_KQDocPrint         :%d,%d"; break;
    case 1436: name = "wm_KQDocRecord        :%d,%d"; break;
    case 1437: name = "wm_KQDocShowModified  :%d,%d"; break;
    case 1447: name = "wm_StartupFinished    :%d,%d"; break;
    case 1448: name = "wm_AllWindowCreated   :%d,%d"; break;
    case 1449: name = "wm_SelectMenu         :%d,%d"; break;
    case 1450: name = "wm_ExecSequence       :%d,%d"; break;
    case 1451: name = "wm_StartUpMsg         :%d,%d"; break;
    case 1452: name = "wm_LoadSettings       :%d,%d"; break;
    case 1453: name = "wm_KQDocSeqWrite      :%d,%d"; break;
    case 1454: name = "wm_KQDocSeqInit       :%d,%d"; break;
    case 1455: name = "wm_KQDocSeqProcess    :%d,%d"; break;
    case 1456: name = "wm_SimCalcMixedData   :%d,%d"; break;
    case 1457: name = "wm_ShowFatalErrorMessage :%d,%d"; break;
    case 1458: name = "wm_ShowAccuracyMessage :%d,%d"; break;
    case 1459: name = "wm_ShowNoSignalCn      :%d,%d"; break;
    case 1460: name = "wm_ShowNoSignalCx      :%d,%d"; break;
    case 1461: name = "wm_ShowACSLevelReached :%d,%d"; break;
    case 1462: name = "wm_AdjustColWidths     :%d,%d"; break;
    default: return QString();
    }
    return Format(QString::fromLatin1(name), w, l);
}

// ---------------------------------------------------------------------------
// Errors and progress

void TKQGlobal::PostErrorMessage(const QString& AMessage, int32_t LParam)
{
    {
        std::lock_guard<std::mutex> g(FTextLock);
        FErrorMessage = AMessage;
    }
    IsFatalErrorMsg.store(LParam == lpSysMsgErrorFatal);
    // The text travels as its own copy: a second error cannot overwrite the
    // first before it is shown.
    PostTextToBus(wm_ShowFatalErrorMessage, AMessage, 0, LParam);
}

QString TKQGlobal::ErrorMessage() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return FErrorMessage;
}

void TKQGlobal::SetErrorMessage(const QString& Value)
{
    PostErrorMessage(Value, 0);
    if (IsMainThread())
        ProcessMessages();
}

void TKQGlobal::SetErrorMessageFatal(const QString& Value)
{
    PostErrorMessage(Value, lpSysMsgErrorFatal);
    if (IsMainThread())
        ProcessMessages();
}

QString TKQGlobal::StartupMessage() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return FStartupMessage;
}

void TKQGlobal::SetStartupMessage(const QString& Value)
{
    {
        std::lock_guard<std::mutex> g(FTextLock);
        FStartupMessage = Value;
    }
    PostTextToBus(wm_StartUpMsg, Value, 0, 0);
    if (IsMainThread())
        ProcessMessages();
}

void TKQGlobal::DebugText(const QString& Text)
{
    DebugOut(Text, true);
}

// ---------------------------------------------------------------------------
// Main-thread requests

void TKQGlobal::RunInMainThread(std::function<void()> Work, bool Queued)
{
    if (!Queued && IsMainThread()) {
        Work();
        return;
    }
    auto q = QueueOf(this, true);
    {
        std::lock_guard<std::mutex> l(q->Lock);
        q->Items.push_back(std::move(Work));
    }
    PostMessage(FHandle, wm_KQGlobalRunQueued, 0, 0);
}

void TKQGlobal::HandleOwnMessage(TMessage& Msg)
{
    if (Msg.Msg == wm_KQGlobalSimStartupFinished) {
        PostToBus(wm_StartupFinished, 0, 0);
        return;
    }
    if (Msg.Msg != wm_KQGlobalRunQueued)
        return;
    auto q = QueueOf(this, false);
    if (!q)
        return;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> l(q->Lock);
            if (q->Items.empty())
                return;
            work = std::move(q->Items.front());
            q->Items.pop_front();
        }
        try {
            work();
        } catch (const std::exception& e) {
            WriteProgramLog(QStringLiteral("Start-up request failed: %1").arg(QString::fromLocal8Bit(e.what())));
        }
    }
}

// ---------------------------------------------------------------------------
// Start-up and calibration check

void TKQGlobal::WMDeviceStartup()
{
    if (FStartupBusy.exchange(true))
        return;
    TBusyGuard guard{FStartupBusy};
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return;
    if (Simulation)
        dev->SetStartupState(0);
    switch (dev->StartupState()) {
    case 0:
        break;
    case 1:
        SetStartupMessage(Format(QStringLiteral("Waiting for %s .."), KQModelName));
        break;
    case 2:
        if (NoCalibration.load() || CalFrequency() == 0) {
            // Without calibration the start-up ends here: state 6 finishes it.
            FRememberedACFrequency.store(ACSourceFrequency());
            dev->SetStartupState(6);
            SetStartupMessage(Format(QStringLiteral("No Calibration %s"), KQModelName));
            InstallIdleHook();
            SetIsMeasuringStopped(false);
            break;
        }
        SetStartupMessage(Format(QStringLiteral("Initialize %s .."), KQModelName));
        InstallIdleHook();
        SetIsMeasuringStopped(false);
        if (!Simulation && dev->IsConnected() && dev->Error() != 2
            && !FStartupRequestPending.exchange(true)) {
            // The file check may ask the operator and the transfer talks to
            // the unit: both run on the main thread.
            RunInMainThread([this] { StartupConnectedStep(); });
        }
        break;
    case 3:
        SetStartupMessage(Format(QStringLiteral("Initialize %s Calibrator.."), KQModelName));
        dev->SetStartupState(4);
        break;
    case 4: {
        SetStartupMessage(QStringLiteral("Verify Calibration .."));
        SetStartupMessage(QStringLiteral("Applying Voltage 1.00 V.."));
        FRememberedACFrequency.store(ACSourceFrequency());
        SetOpMode(opCalAC);
        if (T63xxDeviceAbstract* acs = ACSDevice) {
            acs->SetDACVoltageEff(1.0);
            acs->SetDACFrequency(CalFrequency());
        }
        FT0.store(TickCount());
        dev->SetStartupState(5);
        break;
    }
    case 5:
        StartupState5(dev);
        break;
    case 6:
        StartupState6(dev);
        break;
    default:
        break;
    }
}

void TKQGlobal::StartupConnectedStep()
{
    struct TPendingGuard {
        std::atomic<bool>& Flag;
        ~TPendingGuard() { Flag.store(false); }
    } pending{FStartupRequestPending};
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev || dev->StartupState() != 2)
        return;
    if (!dev->FirmwareVersion().contains(QLatin1String("Firmware"))) {
        // A failed check leaves the state: the next block tries again.
        if (!CheckCFGFile(Is6390Family()))
            return;
    }
    UpdateLoadDeviceSettings(!FTransferStartedOnce.exchange(true));
    if (dev->StartupState() == 2)
        dev->SetStartupState(3);
}

void TKQGlobal::StartupState5(T63xxDeviceAbstract* dev)
{
    T63xxDeviceAbstract* acs = ACSDevice;
    const double calFrequency = CalFrequency();
    // 1. Keep the calibration source applied.
    if (dev->OpMode() != opCalAC)
        dev->SetOpMode(opCalAC);
    if (acs) {
        if (acs->DACFrequency() != calFrequency)
            acs->SetDACFrequency(calFrequency);
        acs->SetDACVoltageEff(1.0);
    }
    // 2. Compare the two inputs.
    double uRef = 0, uTest = 0;
    if (Env.CalibrationInputs) {
        Env.CalibrationInputs(uRef, uTest);
    } else if (KQResults) {
        std::lock_guard<TKQResultsExt> l(*KQResults);
        uRef = KQResults->Values.URefSensorEff1st;
        uTest = KQResults->Values.UTestSensorEff1st;
    }
    if (uRef > 0.5) {
        FCalDiff.store(std::fabs(uRef - uTest));
        SetStartupMessage(QStringLiteral("Verify Calibration ..Diff ") + PpmText(FCalDiff.load())
                          + QStringLiteral(" ppm"));
    }
    const double diff = FCalDiff.load();
    const uint32_t elapsed = TicksSince(FT0.load());
    bool passed = false;
    if (elapsed <= 2000) {
        // 3. The source settles.
        SetStartupMessage(QStringLiteral("Applying Voltage ") + VoltText(uTest) + QStringLiteral("V"));
        if (std::fabs(uRef) < 0.01 && acs)
            acs->SetDACAmplitude(acs->DACAmplitude() + 1);
    } else if (uRef > 0.5 && diff < (Is6390Family() ? 2e-4 : 5e-5)) {
        // 4. Calibrated.
        passed = true;
        const QString text = Format(QStringLiteral("System calibrated %s ppm"), PpmText(diff));
        SetStartupMessage(text);
        WriteProgramLog(text);
        if (!IsSerialNrMismatch.load() || IsHWLoadingFinished.load()) {
            if (elapsed > 4000)
                dev->SetStartupState(6);
        } else {
            FT0.store(TickCount());  // wait for the hardware settings
        }
    }
    // 5. Time-out; a check passed in this step wins.
    if (!passed && TicksSince(FT0.load()) > 15000) {
        // The operator is told once, on every model (the error text's setter
        // posts it; a second post of the same text is left out).
        const QString text = ExpertMode() ? KQGlobalTexts().SCalibrationFailedExpert
                                          : KQGlobalTexts().SCalibrationFailed;
        PostErrorMessage(text, 0);
        dev->SetStartupState(6);
        WriteProgramLog(Format(QStringLiteral("System is not calibrated %s ppm!"), PpmText(diff)));
    }
}

void TKQGlobal::StartupState6(T63xxDeviceAbstract* dev)
{
    if (T63xxDeviceAbstract* acs = ACSDevice)
        acs->SetDACVoltageEff(0);
    FACSourceFrequency.store(FRememberedACFrequency.load());
    SetOpMode(opMeasure);
    dev->SetStartupState(0);
    SetEnableAutoRange(true);
    SetNominalCapSwitch(NominalCapSwitch());
    InstallIdleHook();
    dev->SetCalibrationDone(true);
    PostToBus(wm_StartupFinished, 0, 0);
    FT0.store(TickCount());
}

// ---------------------------------------------------------------------------
// Timers and idle hook

bool TKQGlobal::SimTimerEnabled() const
{
    return FSimTimer && FSimTimer->isActive();
}

void TKQGlobal::StartUnitSimulation()
{
    if (Simulation && SimTimerEnabled())
        return;
    Simulation = true;
    StopStatusPoll();
    SetOpMode(opEmergency);
    SetSimTimerEnabled(true);
    SetEnableAutoRange(true);
    StartSimulation();
}

void TKQGlobal::SetSimTimerEnabled(bool Value)
{
    if (!FSimTimer)
        return;
    if (Value)
        FSimTimer->start();
    else
        FSimTimer->stop();
}

void TKQGlobal::SimTimerTimer()
{
    if (FSimBusy.exchange(true))
        return;
    TBusyGuard guard{FSimBusy};
    if (!UIData)
        return;
    // Held on purpose: the simulated unit still delivers, as a unit would.
    if (IsMeasuringStopped()) {
        NoteBlockArrived();
        return;
    }
    // 1.
    if (OpMode() == opEmergency)
        SetOpMode(opMeasure);
    // 2.
    if (!HasValidUIData() || !SetupCFGIsValid())
        return;
    SimulationEvaluation();
    // The regulation of the 6390 family, the high-voltage state and the
    // no-signal check after the simulated block.
    if (Is6390Family()) {
        if (RegulationMode() == rmVoltage)
            DoAutoVoltage();
        else
            DoAutoCurrent();
    }
    UpdateHVState();
    CheckNoSignal();
    // The supervision's place is after the regulation of the simulated block.
    UpdatePowerAmpSuperVision();
    UpdateCyclicKeyStroke();
    PostToBus(wm_Calculated, 0, 0);
}

void TKQGlobal::StartStatusPoll()
{
    if (FPollThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> l(FPollLock);
        FPollStop = false;
    }
    TimerID = 1;
    FStatusPollOn.store(true);
    FPollThread = std::thread([this] {
        std::unique_lock<std::mutex> l(FPollLock);
        while (!FPollStop) {
            FPollWake.wait_for(l, std::chrono::milliseconds(300));
            if (FPollStop)
                break;
            l.unlock();
            try {
                StatusPollTimerProc();
            } catch (const std::exception& e) {
                WriteProgramLog(QStringLiteral("Status poll failed: %1").arg(QString::fromLocal8Bit(e.what())));
            } catch (...) {
                WriteProgramLog(QStringLiteral("Status poll failed"));
            }
            l.lock();
        }
    });
}

void TKQGlobal::StopStatusPoll()
{
    if (!FPollThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> l(FPollLock);
        FPollStop = true;
    }
    FPollWake.notify_all();
    FPollThread.join();
    FStatusPollOn.store(false);
    TimerID = 0;
}

bool TKQGlobal::StatusPollServesUnit() const
{
    const T63xxDeviceAbstract* dev = MeasDevice;
    return FStatusPollOn.load() && dev && dev->IsConnected();
}

void TKQGlobal::StatusPollTimerProc()
{
    TKQGlobal* g = KQGlobal;
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!g || !dev)
        return;
    // With the unit connected its status is refreshed about twice a second:
    // at most every 501 ms, whichever path does it (the device keeps the time
    // of the last refresh), so never more than one poll period beyond that.
    if (dev->IsConnected()) {
        dev->UpdateStatusIfDue(StatusRefreshInterval);
        return;
    }
    // Not connected: only within 10 s of the last refresh (and never beside
    // a refresh the block evaluation makes meanwhile).
    const uint32_t diff = TickCount() - dev->LastStatusUpdate();
    if (diff > 500 && diff < 10000)
        dev->UpdateStatusOnce();
}

void TKQGlobal::InstallIdleHook()
{
    RunInMainThread([this] {
        if (FIdleHookInstalled || !FMsgObject)
            return;
        QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(QCoreApplication::instance()
                                                                             ? QCoreApplication::instance()->thread()
                                                                             : QThread::currentThread());
        if (!d)
            return;
        QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, FMsgObject, [this] { ApplicationIdle(); });
        FIdleHookInstalled = true;
    });
}

void TKQGlobal::ApplicationIdle()
{
    IdleCount.fetch_add(1);
}

// ---------------------------------------------------------------------------
// Window size and keep-alive

bool TKQGlobal::RunOnTouchScreen() const
{
    return Env.WorkAreaWidth && Env.WorkAreaWidth() < 801;
}

bool TKQGlobal::IsFullScreenSize()
{
    FullSizeWidthRatio = 1.0;
    FullSizeHeightRatio = 1.0;
    const QSize main = Env.MainWindowSize ? Env.MainWindowSize() : QSize();
    if (!main.isValid())
        return false;
    if (main.width() <= 800) {
        const QSize screen = Env.PrimaryScreenSize ? Env.PrimaryScreenSize() : QSize();
        if (screen.width() > 0 && screen.height() > 0) {
            FullSizeWidthRatio = 800.0 / screen.width();
            FullSizeHeightRatio = 600.0 / screen.height();
        }
        return false;
    }
    FullSizeWidthRatio = main.width() / 800.0;
    FullSizeHeightRatio = main.height() / 600.0;
    return true;
}

void TKQGlobal::UpdateCyclicKeyStroke()
{
    const uint32_t now = TickCount();
    const uint32_t last = FLastKeyStroke.load();
    if (last == 0) {
        FLastKeyStroke.store(now);
        return;
    }
    if (TicksSince(last, now) <= 55000)
        return;
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev || !(dev->IsHVOn() || dev->HVOn()))
        return;
    FLastKeyStroke.store(now);
    if (Env.SendKeyStroke)
        Env.SendKeyStroke(VK_F15, 0, false);
}
