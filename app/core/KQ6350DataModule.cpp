// TKQ6350Global: the analyzer data module.
#include "app/core/KQ6350Globals.h"
#include "app/core/KQ6350HVUnit.h"

#include "core/Format.h"
#include "core/KQConsts.h"
#include "core/LogFile.h"
#include "core/WinTools.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMeasValues.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "engine/KQSettingsFile.h"
#include "links/CommIFaceLAN.h"
#include "links/MetrelDevices.h"
#include "platform/Beeper.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "sequences/HVOwner.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

// Set by the constructor and cleared by the destructor only while it still names that object.
TKQ6350Global* KQ6350Global = nullptr;

namespace {

// The three real places, without htNone: what loops over them switches heaters or reads
// temperatures, and there is nothing to switch or read for "no heating".
constexpr THeatings Places[] = {htLiquid1, htLiquid2, htSolid};

// htNone counts as valid because the per-heating arrays have a slot for it too; anything outside
// the range is refused before it can index one of them.
bool ValidHeating(THeatings H) { return int(H) >= int(htLiquid1) && int(H) <= int(htNone); }

// Only the bits of the three places are taken over, so a mask from a file cannot bring a foreign
// bit into the set.
THeatingSet SetFromMask(int Mask)
{
    THeatingSet s;
    for (THeatings h : Places)
        if (Mask & (1 << int(h)))
            s.Include(h);
    return s;
}

// The process-wide re-entry flag of the heating switch.
bool InSetIsHeating = false;

}  // namespace

// An unknown code gives an empty string, which DbgWMMessage prints in place of a name; the numbers
// after it still identify the message.
QString OLStatusName(int64_t AStatus)
{
    switch (AStatus) {
    case olNone: return QStringLiteral("olNone");
    case olStatus: return QStringLiteral("olStatus");
    case olStatusTemp: return QStringLiteral("olStatusTemp");
    case olStatusCell: return QStringLiteral("olStatusCell");
    case olStatusHV: return QStringLiteral("olStatusHV");
    case olHeatingSourceConnected: return QStringLiteral("olHeatingSourceConnected");
    case olHeatingSourceActivated: return QStringLiteral("olHeatingSourceActivated");
    case olCellChanged: return QStringLiteral("olCellChanged");
    case olHeatChanged: return QStringLiteral("olHeatChanged");
    case olMegaOhm: return QStringLiteral("olMegaOhm");
    case olHeatingOnOff: return QStringLiteral("olHeatingOnOff");
    case olStartSequence: return QStringLiteral("olStartSequence");
    case olCellRemoved: return QStringLiteral("olCellRemoved");
    case olFileLoaded: return QStringLiteral("olFileLoaded");
    case olRefTempChanged: return QStringLiteral("olRefTempChanged");
    default: return QString();
    }
}

namespace {

// The cell list resized to N; cells whose document does not exist lose it,
// with their calibration. Nothing when N is the current count.
void ResizeCells(std::vector<TCellInfo>& Cells, int N)
{
    // Clamped before the comparison: a negative count from a file becomes 0, and one above
    // MaxCells changes nothing when the list already has MaxCells entries.
    N = std::clamp(N, 0, TGlobals6351Record::MaxCells);
    if (N == int(Cells.size()))
        return;
    Cells.resize(size_t(N));
    // Goes over the whole list, not just the entries added, so a resize also cleans up older
    // cells. The serial number and the temperature of such a cell stay.
    for (TCellInfo& c : Cells)
        if (!QFileInfo(c.XMLFile).isFile()) {
            c.XMLFile.clear();
            c.LastCalibrated.clear();
            c.C_Air = 0;
        }
}

// A number of the file; a text that is no finite number keeps Default.
double ReadFinite(const TIniFile& Ini, const QString& Section, const QString& Key, double Default)
{
    // NaN and infinity are refused because they would go on into limits and set temperatures,
    // where each comparison with NaN but "not equal" is false.
    const double v = Ini.ReadFloat(Section, Key, Default);
    return std::isfinite(v) ? v : Default;
}

}  // namespace

// Each value falls back to what R holds already. The caller therefore fills R with the values in
// force first, and a key missing in the file leaves its field as it was.
void ReadGlobals6351(const TIniFile& Ini, const QString& S, const QString& DataFolder, TGlobals6351Record& R)
{
    R.HeatSourceConnected =
        SetFromMask(Ini.ReadInteger(S, QStringLiteral("HeatSourceConnected"), R.HeatSourceConnected.Bits()));
    R.HeatSourceActive = SetFromMask(Ini.ReadInteger(S, QStringLiteral("HeatSourceActive"), R.HeatSourceActive.Bits()));
    for (int i = 0; i <= int(htNone); ++i)
        R.RefTemperature[size_t(i)] =
            ReadFinite(Ini, S, QStringLiteral("RefTemperature[%1]").arg(i), R.RefTemperature[size_t(i)]);
    // The count goes first, so that the loop below has an entry for each stored cell. Cells stored
    // beyond MaxCells are not read.
    ResizeCells(R.Cells, Ini.ReadInteger(S, QStringLiteral("NumberOfCells"), int(R.Cells.size())));
    for (size_t i = 0; i < R.Cells.size(); ++i) {
        TCellInfo& c = R.Cells[i];
        const QString k = QStringLiteral("Cell[%1].").arg(i);
        c.SerialNr = Ini.ReadString(S, k + QStringLiteral("SerialNr"), c.SerialNr);
        c.C_Air = ReadFinite(Ini, S, k + QStringLiteral("C_Air"), c.C_Air);
        c.Temperature = ReadFinite(Ini, S, k + QStringLiteral("Temperature"), c.Temperature);
        c.LastCalibrated = Ini.ReadString(S, k + QStringLiteral("LastCalibrated"), c.LastCalibrated);
        c.XMLFile = Ini.ReadString(S, k + QStringLiteral("FileName"), c.XMLFile);
        // A stored path that no longer exists is tried once more by its bare name in the data
        // folder: with DataFolder "D:/Data/" the path "C:/Old/Cell1.xml" becomes
        // "D:/Data/Cell1.xml". The two are joined as they stand, so DataFolder has to end with a
        // separator. When neither file exists the cell loses its document, but keeps the
        // calibration values just read.
        if (!c.XMLFile.isEmpty() && !QFileInfo(c.XMLFile).isFile()) {
            const QString name = ExtractFileNameOf(c.XMLFile);
            const QString there = DataFolder + name;
            c.XMLFile = !DataFolder.isEmpty() && !name.isEmpty() && QFileInfo(there).isFile() ? there : QString();
        }
    }
    R.RefACVoltage = ReadFinite(Ini, S, QStringLiteral("RefACVoltage"), R.RefACVoltage);
    R.RefFrequency = ReadFinite(Ini, S, QStringLiteral("RefFrequency"), R.RefFrequency);
    R.MaxLiquidTemperature = ReadFinite(Ini, S, QStringLiteral("MaxLiquidTemperature"), R.MaxLiquidTemperature);
    R.MaxSolidTemperature = ReadFinite(Ini, S, QStringLiteral("MaxSolidTemperature"), R.MaxSolidTemperature);
    R.HVSignalEnabled = Ini.ReadBool(S, QStringLiteral("HVSignalEnabled"), R.HVSignalEnabled);
    R.HVSignalAvailable = Ini.ReadBool(S, QStringLiteral("HVSignalAvailable"), R.HVSignalAvailable);
    const int material = Ini.ReadInteger(S, QStringLiteral("SolidMaterial"), R.SolidMaterial);
    // LoadSettings casts this number straight to TSolidMaterials, so a number outside the
    // enumeration must not get into the record.
    if (material >= int(smCommon) && material <= int(smPID))
        R.SolidMaterial = material;
    R.SolidPlateDistance = ReadFinite(Ini, S, QStringLiteral("SolidPlateDistance"), R.SolidPlateDistance);
    const QString address = Ini.ReadString(S, QStringLiteral("BoxAddress"), R.BoxAddress).trimmed();
    // An entry of blanks alone counts as missing and keeps the address in force.
    if (!address.isEmpty())
        R.BoxAddress = address;
    const int port = Ini.ReadInteger(S, QStringLiteral("BoxPort"), R.BoxPort);
    // Only a usable TCP port is taken over: 0 or 70000 in the file leaves the port as it was.
    if (port > 0 && port <= 65535)
        R.BoxPort = port;
}

// Uses the same section keys as ReadGlobals6351, so a key has to be changed in both. Keys of cells
// above the stored count are not removed here; the count keeps the reader from taking them up
// again. The caller finishes with UpdateFile.
void WriteGlobals6351(TIniFile& Ini, const QString& S, const TGlobals6351Record& R)
{
    Ini.WriteInteger(S, QStringLiteral("HeatSourceConnected"), R.HeatSourceConnected.Bits());
    Ini.WriteInteger(S, QStringLiteral("HeatSourceActive"), R.HeatSourceActive.Bits());
    for (int i = 0; i <= int(htNone); ++i)
        Ini.WriteFloat(S, QStringLiteral("RefTemperature[%1]").arg(i), R.RefTemperature[size_t(i)]);
    Ini.WriteInteger(S, QStringLiteral("NumberOfCells"), int(R.Cells.size()));
    for (size_t i = 0; i < R.Cells.size(); ++i) {
        const TCellInfo& c = R.Cells[i];
        const QString k = QStringLiteral("Cell[%1].").arg(i);
        Ini.WriteString(S, k + QStringLiteral("SerialNr"), c.SerialNr);
        Ini.WriteFloat(S, k + QStringLiteral("C_Air"), c.C_Air);
        Ini.WriteFloat(S, k + QStringLiteral("Temperature"), c.Temperature);
        Ini.WriteString(S, k + QStringLiteral("LastCalibrated"), c.LastCalibrated);
        Ini.WriteString(S, k + QStringLiteral("FileName"), c.XMLFile);
    }
    Ini.WriteFloat(S, QStringLiteral("RefACVoltage"), R.RefACVoltage);
    Ini.WriteFloat(S, QStringLiteral("RefFrequency"), R.RefFrequency);
    Ini.WriteFloat(S, QStringLiteral("MaxLiquidTemperature"), R.MaxLiquidTemperature);
    Ini.WriteFloat(S, QStringLiteral("MaxSolidTemperature"), R.MaxSolidTemperature);
    Ini.WriteBool(S, QStringLiteral("HVSignalEnabled"), R.HVSignalEnabled);
    Ini.WriteBool(S, QStringLiteral("HVSignalAvailable"), R.HVSignalAvailable);
    Ini.WriteInteger(S, QStringLiteral("SolidMaterial"), R.SolidMaterial);
    Ini.WriteFloat(S, QStringLiteral("SolidPlateDistance"), R.SolidPlateDistance);
    Ini.WriteString(S, QStringLiteral("BoxAddress"), R.BoxAddress);
    Ini.WriteInteger(S, QStringLiteral("BoxPort"), R.BoxPort);
}

// Each argument is compared as a whole and without regard to case, so "/sim6351" works while
// "/SIM6351=1" is passed over. Unknown arguments are ignored.
TAnalyzerSwitches ReadAnalyzerSwitches(const QStringList& Args)
{
    TAnalyzerSwitches r;
    for (const QString& a : Args) {
        const QString arg = a.toUpper();
        if (arg == QLatin1String("/SIM6351"))
            r.Sim6351 = true;
        else if (arg == QLatin1String("/DBG6351"))
            r.Dbg6351 = true;
        else if (arg == QLatin1String("/SIM6350"))
            r.Sim6350 = true;
        else if (arg == QLatin1String("/SIMMETREL"))
            r.SimMetrel = true;
        else if (arg == QLatin1String("/DBGMETREL"))
            r.DbgMetrel = true;
    }
    return r;
}

// --- life --------------------------------------------------------------------------

TKQ6350Global::TKQ6350Global(TComponent* AOwner, TKQGlobal& AGlobal, const TKQ6350Environment& AEnv)
    : TComponent(AOwner), G(AGlobal), Env(AEnv)
{
    SetName(QStringLiteral("KQ6350Global"));
    // Set before DataModuleCreate, because the outputs probe installed below goes through this
    // pointer at each question. Once the pointer is null the probe answers that no voltage is
    // applied.
    KQ6350Global = this;
    // A heating's owner mark goes only once its outputs are off.
    SetHVOutputsProbe([](THeatings) { return KQ6350Global && KQ6350Global->VoltageApplied(); });
    Timer1.setInterval(Timer1Interval);
    // FContext is the context object of the timer connections: when it is destroyed Qt drops them,
    // and the lambdas no longer reach this object.
    QObject::connect(&Timer1, &QTimer::timeout, &FContext, [this] { Timer1Timer(); });
    FallbackTimer.setInterval(FallbackTimerInterval);
    QObject::connect(&FallbackTimer, &QTimer::timeout, &FContext, [this] { FallbackTimerTimer(); });
    DataModuleCreate();
}

TKQ6350Global::~TKQ6350Global()
{
    // Comes before the global is cleared, so that the outputs probe still sees the module's real
    // state while the box is being closed.
    DataModuleDestroy();
    if (KQ6350Global == this)
        KQ6350Global = nullptr;
}

void TKQ6350Global::DataModuleCreate()
{
    // 1. Initial values, the high-voltage source, the limits.
    FActCellToMeasure = -1;
    // The box and its two adapters have to exist before the source, which is built on them. The
    // message lambda looks up the bus at each call, since there may be none at that moment.
    FHVBox = std::make_unique<TKQ6351HVBox>(*(KQ6351Device1 = new TKQ6351Device(this)));
    KQ6351Device1->SetName(QStringLiteral("KQ6351Device1"));
    FHVUnit = std::make_unique<TKQGlobalHVUnit>(G);
    FHVSource = new THVSource(this, *FHVBox, *FHVUnit, [this](uint32_t Msg, WPARAM W, LPARAM L) {
        if (TWinMsgList* bus = G.WinMsgList.load())
            bus->PostNotifyAll(Msg, W, L);
    });
    for (THeatings h : {htLiquid1, htLiquid2, htSolid, htNone})
        KQ6351Device1->SetRefTemperature(h, FRefTemperature[size_t(h)]);
    // These setters write the limits to the box and read the set temperatures back from it, so
    // they need the box made above. The numbers are the defaults for a settings file without
    // maxima.
    SetMaxLiquidTemperature(150.0);
    SetMaxSolidTemperature(200.0);
    SetActSelectHeating(htNone);
    FSim6351 = false;
    // The default count: SettingsRecord hands this list to the reader, so a file that names no
    // count ends up with two cells.
    SetNumberOfCells(2);
    {
        std::lock_guard<std::recursive_mutex> l(G.SettingsFile.Lock());
        G.Settings.MinFrequency = 40.0;
        G.Settings.MaxFrequency = 65.0;
    }
    FSolidPlateDistance = 0.5;

    // 2. The measurement document (the one the program made already, if any).
    if (ActiveDocument) {
        // A document that exists already is only borrowed. FOwnsDocGlobal is not set for it, and
        // DataModuleDestroy then leaves ActiveDocument alone.
        FKQDoc = ActiveDocument;
    } else {
        FKQDoc = new TMQXML(this);
        FKQDoc->SetName(QStringLiteral("KQDoc"));
        ActiveDocument = FKQDoc;
        FOwnsDocGlobal = true;
    }

    // 3. The control box on its link.
    LANDevice1 = new TLANDevice(this);
    LANDevice1->SetName(QStringLiteral("LANDevice1"));
    // Host and port must be set before LoadSettings, which takes them from the link as the
    // defaults for a file without BoxAddress and BoxPort.
    LANDevice1->SetHost(DefaultBoxAddress);
    LANDevice1->SetAddress(DefaultBoxAddress);
    LANDevice1->SetPort(DefaultBoxPort);
    LANDevice1->SetTimeOut(1000);
    LANDevice1->SetEOS(eosCRLF);
    KQ6351Device1->SetComDevice(LANDevice1);
    SetHeatSourceActive(THeatingSet());
    // -1 means that no cell is assigned; the slot of htNone gets it as well.
    FConnectedCells.fill(-1);

    // 4. Settings.
    LoadSettings();
    // The box has to learn the set from the file here, because LoadSettings writes only the
    // member. A connected solid cell is selected by writing the field, which avoids the document
    // save and the cell change that SetActSelectHeating can bring.
    KQ6351Device1->SetConnectedHeatings(FHeatSourceConnected);
    if (FHeatSourceConnected.Contains(htSolid))
        FActSelectHeating = htSolid;

    // 5. Catalogue and command line.
    BuildMeasValList();
    // Lets other code have the list built anew. The lambda captures this module, so
    // DataModuleDestroy has to take it back.
    G.Seams.InitMeasValList = [this] { BuildMeasValList(); };
    // Runs after LoadSettings and before Open: the defaults on the next line depend on whether the
    // box is simulated and whether the file named its heatings, and the box must know its mode
    // when it is opened.
    DetectCmdLineParams();
    ApplySimulationDefaults();

    // 6. The box (a real one on a thread of its own, when asked for).
    if (Env.BoxOnItsOwnThread)
        KQ6351Device1->SetOwnThread(true);
    // Opened before the status handler is set, so what the box reports during the opening itself
    // does not come into KQ6351Device1StatusChanged.
    KQ6351Device1->Open();
    KQ6351Device1->OnStatusChanged = [this](TComponent* Sender, int32_t AStatus) {
        KQ6351Device1StatusChanged(Sender, AStatus);
    };
    KQ6351Device1->SetDbg(FDbg6351);
    if (FMetrel)
        FMetrel->SetDbg(FDbgMetrel);

    // 7. The hardware-settings hooks.
    G.OnStoreHWSettings = [this](const QString& FileName) { OnHWStore(FileName); };
    G.OnLoadHWSettings = [this](const QString& FileName) { OnHWLoad(FileName); };

    // 8. Missing hardware settings.
    CheckMissingHWSettings();

    // Set at the end of the build-up, since DataModuleDestroy does nothing while it is false.
    FCreated = true;
    Timer1.start();
    FallbackTimer.start();
}

void TKQ6350Global::DataModuleDestroy()
{
    // A second call, or one on a module that was not completely made, ends here.
    if (!FCreated)
        return;
    FCreated = false;
    Timer1.stop();
    FallbackTimer.stop();
    // Empties the list in memory only. No StoreSettings goes with it, so the cells stay in the
    // settings file.
    SetNumberOfCells(0);
    if (KQ6351Device1) {
        // The handler goes before Close, so that a status raised by the closing does not start
        // work in a module that is being taken down.
        KQ6351Device1->OnStatusChanged = nullptr;
        // While its link still exists (the link goes before the box when the
        // module's parts are freed): high voltage off, heaters to 0, closed.
        KQ6351Device1->Close();
    }
    G.OnStoreHWSettings = nullptr;
    G.OnLoadHWSettings = nullptr;
    G.Seams.InitMeasValList = nullptr;
    // Cleared only when this module set the global and it still names the module's document; a
    // document made active later by other code stays.
    if (FOwnsDocGlobal && ActiveDocument == FKQDoc)
        ActiveDocument = nullptr;
    FOwnsDocGlobal = false;
}

void TKQ6350Global::CheckMissingHWSettings()
{
    if (G.Simulation || KQ6351Device1->Simulation())
        return;
    // The settings count as missing while this component still holds the placeholder, compared
    // with a tolerance because it is a floating-point value. The question is put twice, before and
    // after the factory settings are loaded, and the message appears only if loading them did not
    // help.
    auto missing = [this] { return std::fabs(G.CalcSettings().RefComponent[1] - KQPlaceholderCn) <= 1e-20; };
    if (!missing())
        return;
    if (Env.LoadFactorySettings) {
        Env.LoadFactorySettings();
    } else {
        G.SettingsFile.LoadFactorySettings(G.Settings);
        // Loading fills G.Settings only. The calculation records, which missing() reads, have to
        // be derived from them before the second question, and the windows are told after that.
        G.CalcRecordsFromSettings();
        if (TWinMsgList* bus = G.WinMsgList.load())
            bus->PostNotifyAll(wm_LoadSettings, 0, 0);
    }
    if (!missing())
        return;
    const QString file = KQWinCFGFileName;
    const QString text =
        Format(QStringLiteral("The file '%s'\r\nis missing or wrong.\r\nPlease copy it from your USB Stick into "
                              "directory.\r\n\t'%s'\r\nIf this is not possible,\r\nplease contact our customer "
                              "service."),
               QFileInfo(file).fileName(), QFileInfo(file).absolutePath()) +
        QStringLiteral("\r\nE-Mail: ") + KQConsts::ServiceEMail();
    MessageDlg(text, mtError, mbOK);
}

// --- command line and catalogue ----------------------------------------------------

void TKQ6350Global::ApplySimulationDefaults()
{
    // A simulated box whose settings name no connected heating yet (a fresh
    // settings folder) has liquid heating 1 connected and in use, with the
    // cells it has: a simulated run reaches a measurement without a setup.
    // A settings file that names them keeps its choice; a real box keeps the
    // default of no heating.
    if (!KQ6351Device1->Simulation() || FConnectedInSettings)
        return;
    // Written to the fields rather than through the setters, so that the simulation's choice is
    // neither stored in the settings file nor checked against detected cells here. The box is
    // therefore given the set explicitly.
    FHeatSourceConnected = THeatingSet{htLiquid1};
    FHeatSourceActive = THeatingSet{htLiquid1};
    KQ6351Device1->SetConnectedHeatings(FHeatSourceConnected);
}

void TKQ6350Global::DetectCmdLineParams()
{
    QStringList args;
    // Arguments from Env replace the program's own and are taken as they are. From Qt's list the
    // first entry, the program itself, is removed; without an application object the list stays
    // empty.
    if (Env.Arguments) {
        args = *Env.Arguments;
    } else if (QCoreApplication::instance()) {
        args = QCoreApplication::arguments();
        if (!args.isEmpty())
            args.removeFirst();
    }
    const TAnalyzerSwitches sw = ReadAnalyzerSwitches(args);
    // Combined with "or", so a missing switch does not take back a mode that was already on.
    FSim6351 = FSim6351 || sw.Sim6351;
    FDbg6351 = FDbg6351 || sw.Dbg6351;
    FSim6350 = FSim6350 || sw.Sim6350;
    FSimMetrel = FSimMetrel || sw.SimMetrel;
    FDbgMetrel = FDbgMetrel || sw.DbgMetrel;
    // The program-wide simulation overrules the single switches: box, unit and Metrel device are
    // then all simulated, whatever the command line says.
    if (G.Simulation) {
        KQ6351Device1->SetSimulation(true);
        FSim6351 = FSim6350 = FSimMetrel = true;
    } else {
        KQ6351Device1->SetSimulation(FSim6351);
        // The unit's simulation asked for here starts as "/SIM" would.
        if (FSim6350)
            G.StartUnitSimulation();
    }
}

// Fills the catalogue of measured quantities from scratch, in the order of the calls below. The
// list object is made once and afterwards only cleared, so a pointer to the list survives a
// rebuild while pointers to its items do not.
void TKQ6350Global::BuildMeasValList()
{
    TKQMeasTexts& T = KQMeasTexts();
    // Extra digits for the loss factor, 0 without a source for them. With 1, tan delta gets 5
    // decimals and its percentage 3; as the percentage is 100 times as large, both resolve the
    // same step of 0.00001.
    const int ext = G.ValueSources.ExtTgDDigit ? G.ValueSources.ExtTgDDigit() : 0;
    if (!G.MeasValList)
        G.MeasValList = std::make_unique<TMeasValList>();
    TMeasValList& L = *G.MeasValList;
    L.Clear();
    auto add = [&L](const QString& Title, TMeasValues Q, const QString& Unit, const QString* UnitPtr, int Frac,
                    bool Fixed, const QString& Label, int ExtFrac = -1) {
        return L.Add(Title, std::make_unique<TMeasItem>(Q, Unit, UnitPtr, Frac, Fixed, Label, 0, ExtFrac));
    };
    // A separator is an entry with an empty title and no item, so code that walks the list has to
    // expect null items.
    auto separator = [&L] { L.Add(QString(), nullptr); };
    add(T.SrlTgDelta, rlTgDelta, QString(), nullptr, ext + 4, true, QStringLiteral("DF (tan Ã«)"), 8);
    add(T.SrlTgDeltaPC, rlTgDeltaPC, QStringLiteral("%"), nullptr, ext + 2, true, QStringLiteral("DF% (tan )"));
    add(QStringLiteral("Electrical Stress"), rlElectricalStress, QStringLiteral("kV / mm"), nullptr, 3, false,
        QStringLiteral("Elek.Stress"));
    add(QStringLiteral("Permittivity"), rlRelPermittivity, QString(), nullptr, 2, true,
        QStringLiteral("Permittivity"));
    separator();
    // The position of the voltage row is taken from the call itself, so it stays right when rows
    // are added or moved above it.
    G.MeasUEffIdx = add(T.SrlUEff, rlUEffRMS, QStringLiteral("V"), &T.SSIVolt, 2, false, QStringLiteral("U rms"), 3);
    add(T.SrlFrequency, rlFrequency, T.SSIHz, &T.SSIHz, 2, false, QString());
    add(T.SrlIEffRef, rlIEffRef, T.SSIAmpere, &T.SSIAmpere, 3, false, QString());
    add(T.SrlIEffTest, rlIEffTest, T.SSIAmpere, &T.SSIAmpere, 3, false, QString());
    separator();
    add(QStringLiteral("Cx"), rlTestCapPar, T.SSIFarad, &T.SSIFarad, 2, false, QStringLiteral("Cx"), 3);
    add(T.SrlRefCapacitor, rlRefCapacitor, T.SSIFarad, &T.SSIFarad, 3, false, QString());
    separator();
    add(T.SrlAmbientTemp, rlAmbientTemp, QString(), nullptr, 1, true, QString());
    add(T.SrlInsulTemp, rlInsulTemp, QString(), nullptr, 1, true, QString());
    add(T.SrlRelHumidity, rlRelHumidity, QString(), nullptr, 1, true, QString());
    add(QStringLiteral("Index"), rlIndex, QString(), nullptr, 3, false, QString());
    // Has to come after the last row, since it works on the finished list.
    G.AssignMVListSpaceLess();
}

// --- settings ----------------------------------------------------------------------

QString TKQ6350Global::BoxAddress() const { return LANDevice1 ? LANDevice1->Host() : QString(); }
int TKQ6350Global::BoxPort() const { return LANDevice1 ? LANDevice1->Port() : 0; }

// Reads the file over a record of the values in force and spreads the result to the members, the
// box, the source and the link. The order counts: the maxima are set before the temperatures they
// limit, and the cell list is sized before it is replaced.
void TKQ6350Global::LoadSettings()
{
    std::lock_guard<std::recursive_mutex> l(G.SettingsFile.Lock());
    TIniFile ini(KQWinCFGFileName);
    ini.Load();
    TGlobals6351Record r = SettingsRecord();
    ReadGlobals6351(ini, Section, DataPath, r);
    // Kept apart from the value, because an empty set in the record does not tell whether the file
    // says "none" or says nothing. ApplySimulationDefaults steps in only in the second case.
    FConnectedInSettings = ini.ValueExists(Section, QStringLiteral("HeatSourceConnected"));
    // Written directly: the setters would store the settings and post messages in the middle of
    // loading.
    FHeatSourceConnected = r.HeatSourceConnected;
    FHeatSourceActive = r.HeatSourceActive;
    // The maxima of the same file limit its set temperatures.
    SetMaxLiquidTemperature(r.MaxLiquidTemperature);
    SetMaxSolidTemperature(r.MaxSolidTemperature);
    for (int i = 0; i <= int(htNone); ++i)
        SetRefTemperature(THeatings(i), r.RefTemperature[size_t(i)]);
    SetNumberOfCells(int(r.Cells.size()));
    FCellInfo = r.Cells;
    KQ6351Device1->LoadSettings(ini, Section);
    FHVSource->SetRefACVoltage(r.RefACVoltage);
    FHVSource->SetRefFrequency(r.RefFrequency);
    FHVSignalEnabled = r.HVSignalEnabled;
    FHVSignalAvailable = r.HVSignalAvailable;
    KQ6351Device1->SetSolidMaterial(TSolidMaterials(r.SolidMaterial));
    FSolidPlateDistance = r.SolidPlateDistance;
    LANDevice1->SetHost(r.BoxAddress);
    LANDevice1->SetAddress(r.BoxAddress);
    LANDevice1->SetPort(r.BoxPort);
}

// A snapshot of the settings in force, used by LoadSettings as the defaults and by StoreSettings
// as the content. A new setting needs its field here, in LoadSettings and in both functions that
// read and write the record, or it is lost in one direction.
TGlobals6351Record TKQ6350Global::SettingsRecord() const
{
    TGlobals6351Record r;
    r.HeatSourceConnected = FHeatSourceConnected;
    r.HeatSourceActive = FHeatSourceActive;
    r.RefTemperature = FRefTemperature;
    r.Cells = FCellInfo;
    r.RefACVoltage = FHVSource->RefACVoltage();
    r.RefFrequency = FHVSource->RefFrequency();
    r.MaxLiquidTemperature = FMaxLiquidTemperature;
    r.MaxSolidTemperature = FMaxSolidTemperature;
    r.HVSignalEnabled = FHVSignalEnabled;
    r.HVSignalAvailable = FHVSignalAvailable;
    r.SolidMaterial = int(KQ6351Device1->SolidMaterial());
    r.SolidPlateDistance = FSolidPlateDistance;
    r.BoxAddress = BoxAddress();
    r.BoxPort = BoxPort();
    return r;
}

void TKQ6350Global::StoreSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    // Held from the loading to the writing of the file. Another holder of this lock cannot change
    // the file in between and have its change overwritten.
    std::lock_guard<std::recursive_mutex> l(G.SettingsFile.Lock());
    TIniFile ini(KQWinCFGFileName);
    if (QFileInfo::exists(KQWinCFGFileName) && !ini.Load())
        return;  // an unreadable file is not replaced by this section alone
    WriteGlobals6351(ini, Section, SettingsRecord());
    KQ6351Device1->StoreSettings(ini, Section, false);
    ini.UpdateFile();
}

bool TKQ6350Global::OnHWLoad(const QString& FileName)
{
    TIniFile ini(FileName);
    ini.Load();
    // A copy is changed and handed back as a whole. The same two values then go to G.Settings, so
    // that both records agree; a key missing in the file keeps the value in force.
    TCalcSettings cs = G.CalcSettings();
    cs.RefComponent[capExtern] = ini.ReadFloat(QStringLiteral("Globals"), QStringLiteral("Cn_Ext"),
                                               cs.RefComponent[capExtern]);
    cs.RefTgDelta[capExtern] = ini.ReadFloat(QStringLiteral("Globals"), QStringLiteral("Cn_ExtTgD"),
                                             cs.RefTgDelta[capExtern]);
    G.SetCalcSettings(cs);
    {
        std::lock_guard<std::recursive_mutex> l(G.SettingsFile.Lock());
        G.Settings.Cn_Ext = cs.RefComponent[capExtern];
        G.Settings.Cn_ExtTgD = cs.RefTgDelta[capExtern];
    }
    {
        // The results object serves as its own lock. It is taken only after the settings lock has
        // been released, so this method does not nest the two.
        std::lock_guard<TKQResultsExt> l(*G.KQResults);
        TKQResultsExt& r = *G.KQResults;
        r.CableCnLen[capExtern] = ini.ReadFloat(QStringLiteral("Calculation"), QStringLiteral("CableCnExtLen"),
                                                double(r.CableCnLen[capExtern]));
        r.CableCxLen = ini.ReadFloat(QStringLiteral("Calculation"), QStringLiteral("CableCxLen"), double(r.CableCxLen));
    }
    KQ6351Device1->LoadSettings(ini, Section);
    return true;
}

bool TKQ6350Global::OnHWStore(const QString& FileName)
{
    TIniFile ini(FileName);
    // A file that exists but cannot be loaded is left as it is, since writing it would replace its
    // other sections; a file that does not exist yet is created.
    if (QFileInfo::exists(FileName) && !ini.Load())
        return false;
    const TCalcSettings cs = G.CalcSettings();
    ini.WriteFloat(QStringLiteral("Globals"), QStringLiteral("Cn_Ext"), cs.RefComponent[capExtern]);
    ini.WriteFloat(QStringLiteral("Globals"), QStringLiteral("Cn_ExtTgD"), cs.RefTgDelta[capExtern]);
    {
        std::lock_guard<TKQResultsExt> l(*G.KQResults);
        ini.WriteFloat(QStringLiteral("Calculation"), QStringLiteral("CableCnExtLen"),
                       double(G.KQResults->CableCnLen[capExtern]));
        ini.WriteFloat(QStringLiteral("Calculation"), QStringLiteral("CableCxLen"), double(G.KQResults->CableCxLen));
    }
    KQ6351Device1->StoreSettings(ini, Section, true);
    return ini.UpdateFile();
}

// --- broadcasts --------------------------------------------------------------------

void TKQ6350Global::PostStatus(int32_t Code, LPARAM L)
{
    // Without a bus the status is dropped.
    if (TWinMsgList* bus = G.WinMsgList.load())
        bus->PostNotifyAll(wm_StatusChanged, Code, L);
}

void TKQ6350Global::SendSettings(int32_t Code, LPARAM L)
{
    if (TWinMsgList* bus = G.WinMsgList.load())
        bus->SendNotifyAll(wm_SettingsChanged, Code, L);
}

bool TKQ6350Global::SendDocSave()
{
    // Counts the requests to save, not the successful saves: SetActSelectHeating compares the
    // counter to see whether its selection has already asked for one. The answer comes from the
    // receivers of the message; without a bus nobody can refuse, and that counts as written.
    ++FDocSaves;
    if (TWinMsgList* bus = G.WinMsgList.load())
        return DocumentWritten(bus->SendNotifyAll(wm_KQDocSave, 72, 0));
    return true;
}

// --- box ---------------------------------------------------------------------------

bool TKQ6350Global::BoxPollable() const
{
    // A box whose connection was lost is still serviced: its driver reopens
    // the link (rate-limited) from the service call.
    return KQ6351Device1 &&
           (KQ6351Device1->IsOpen() || KQ6351Device1->Simulation() || KQ6351Device1->ComDevice());
}

void TKQ6350Global::PollBox()
{
    // Both the results and the fallback timer come here, and the shared time mark keeps the box
    // from being serviced more often than BoxPollIntervalMs allows. A mark of 0 means "not polled
    // yet", which is why a tick count of exactly 0 is stored as 1.
    const uint32_t now = TickCount();
    if (FLastBoxUpdate != 0 && TicksSince(FLastBoxUpdate, now) <= BoxPollIntervalMs)
        return;
    if (!BoxPollable())
        return;
    if (FDbg6351)
        DebugOutFmt(QStringLiteral("KQ6351Device1.OnTimer %d"), {TicksSince(FLastBoxUpdate, now)}, true);
    // Marked before and after: the box's waits run events, which may bring
    // another result here meanwhile.
    FLastBoxUpdate = now ? now : 1;
    KQ6351Device1->Update();
    // Taken anew, so that the interval counts from the end of the service. After a slow read the
    // next one does not follow at once.
    const uint32_t after = TickCount();
    FLastBoxUpdate = after ? after : 1;
}

void TKQ6350Global::Update(double MeasuredVoltage)
{
    const uint32_t now = TickCount();
    // Tells FallbackTimerTimer that results are arriving, so it leaves the polling to this method.
    // As with the box mark, 0 is reserved for "none yet".
    FLastResult = now ? now : 1;
    // A negative value is not passed on as a measurement; the source is then only supervised.
    if (MeasuredVoltage >= 0)
        FHVSource->Update(MeasuredVoltage);
    else
        FHVSource->Supervise();
    PollBox();
}

void TKQ6350Global::FallbackTimerTimer()
{
    // The timer polls only before the first result or once the last one is older than
    // FallbackAfterMs.
    if (FLastResult == 0 || TicksSince(FLastResult) > FallbackAfterMs)
        PollBox();
    // The source's supervision goes by the clock, not by the results: a
    // unit gone quiet switches the voltage off, an own switch-off is asked
    // again.
    FHVSource->Supervise();
    // No block brings a refresh while the unit sends none: the windows are
    // told when its results stop being fresh and when they are again (the
    // alarm line, the value displays).
    const int state = int(G.ResultsState());
    // The whole state is compared, not just fresh or stale, and a message goes out only on a
    // change; otherwise each timer tick would refresh the windows.
    if (state != FResultsWereFresh) {
        FResultsWereFresh = state;
        PostStatus(olStatus, lpStatusChanged);
    }
}

void TKQ6350Global::CopyTemperaturesToResults()
{
    if (!G.KQResults)
        return;
    // One lock for the three values, so a reader that takes it too sees them from the same copy.
    // The insulation temperature is that of the selected heating.
    std::lock_guard<TKQResultsExt> l(*G.KQResults);
    auto& v = G.KQResults->Values;
    v.AmbientTemperature = FAmbientTemperature;
    v.RelativeHumidity = FRelativeHumidity;
    v.InsulationTemperature = ActTemperature(FActSelectHeating);
}

void TKQ6350Global::KQ6351Device1StatusChanged(TComponent*, int32_t AStatus)
{
    TKQ6351Device& box = *KQ6351Device1;
    switch (AStatus) {
    case TKQ6351Device::AmbientRead:
        FAmbientTemperature = box.Temperature();
        FRelativeHumidity = box.Humitity();
        // Notes the state of the link at this reading; BoxValueCurrent compares it later to tell
        // whether the value still counts.
        FAmbientReadLost = BoxReadStamp();
        CopyTemperaturesToResults();
        PostStatus(olStatusTemp);
        break;
    case TKQ6351Device::TemperaturesRead: {
        // A sensor outside its range measures nothing: its place's
        // temperature is not measured, never its reading.
        const auto sensor = [&box](int Channel) {
            return box.ChTempConnected(Channel) ? box.ChTemperature(Channel) : std::numeric_limits<double>::quiet_NaN();
        };
        // Channel 1 serves liquid 1, channel 3 liquid 2, and the solid cell takes the mean of
        // channels 1 and 2: 80 and 84 give 82. If either of the two is not connected, its NaN
        // carries through the sum, and the solid temperature counts as not measured.
        FActTemperature[htLiquid1] = sensor(1);
        FActTemperature[htLiquid2] = sensor(3);
        FActTemperature[htSolid] = (sensor(1) + sensor(2)) / 2;
        FTemperaturesReadLost = BoxReadStamp();
        // The set temperatures are taken over from the box as they are, without the
        // olRefTempChanged message that TakeRefTemperature would send.
        for (THeatings h : Places)
            FRefTemperature[size_t(h)] = box.RefTemperature(h);
        // Handing over the unchanged set is not idle: the call compares it with the cells the box
        // detects now, so this is where a removed cell is noticed.
        SetHeatSourceConnected(FHeatSourceConnected);
        const double solid = FActTemperature[htSolid];
        // FSolidTimer holds the last time the solid cell was seen at or below SolidSafeTemperature
        // with its heating off, and it stands still while heating. The alarm needs a hot cell and
        // that time more than SolidAlarmDelayMs ago. An unmeasured temperature (NaN) fails both
        // comparisons, so it neither restarts the timer nor raises the alarm.
        if (!FIsHeating[htSolid]) {
            FIsSolidTempAlarm = false;
            if (solid <= SolidSafeTemperature)
                FSolidTimer = TickCount();
        } else if (solid >= SolidAlarmTemperature && TicksSince(FSolidTimer) > SolidAlarmDelayMs) {
            FIsSolidTempAlarm = true;
            AnalyzerLog(QStringLiteral("TKQ6350Global: solid cell at %1 C for more than an hour, solid heating "
                                   "switched off")
                        .arg(solid));
            SetIsHeating(htSolid, false);
        }
        CopyTemperaturesToResults();
        PostStatus(olStatusCell);
        break;
    }
    case TKQ6351Device::StatusChanged:
        PostStatus(olStatus);
        break;
    default:
        break;
    }
}

// --- warnings and helpers ---------------------------------------------------------

IBeeper& TKQ6350Global::TheBeeper() const { return Env.Beeper ? *Env.Beeper : Beeper(); }

void TKQ6350Global::Timer1Timer()
{
    const bool hv = FHVSource && FHVSource->IsHVOn();
    const bool dc = FMetrel && FMetrel->IsMeasuring();
    // The one setting silences the signal for both the high voltage and a running Metrel
    // measurement.
    if (!FHVSignalEnabled || !(hv || dc))
        return;
    IBeeper& b = TheBeeper();
    b.Beep(600, 50);
    b.Beep(1000, 50);
    b.Beep(800, 100);
}

// A measuring Metrel device counts as high voltage too, so the callers, such as the switch-off for
// a removed cell, look at both sources.
bool TKQ6350Global::IsHVOn() const
{
    return (FHVSource && FHVSource->IsHVOn()) || (FMetrel && FMetrel->IsMeasuring());
}

bool TKQ6350Global::IsSequenceRunning() const
{
    return FSequenceRunning[htLiquid1] || FSequenceRunning[htSolid] || FSequenceRunning[htLiquid2];
}

// Runs from yellow at 30 degrees and below to red at 80 and above by taking green away. At 55 the
// fraction is 0.5, 127.5 rounds to 128, and green is 127.
TColor TKQ6350Global::GetTempColor(double T)
{
    const double f = std::clamp((T - 30.0) / 50.0, 0.0, 1.0);
    const int green = 255 - int(std::lround(255.0 * f));
    return RGBColor(255, green, 0);
}

uint64_t TKQ6350Global::BoxReadStamp() const
{
    // A step on a closed link (lost during it, or not open again yet) reads
    // nothing of the box: never current.
    const TKQ6351Device* box = KQ6351Device1;
    // The loss counter serves as a stamp: a value read at count 2 is current while the count is 2
    // and out of date as soon as it is 3, until the next read stamps it anew.
    return box && (box->Simulation() || box->IsOpen()) ? box->LostCount() : NoBoxRead;
}

bool TKQ6350Global::BoxValueCurrent(TMeasValues AValue) const
{
    if (!KQ6351Device1)
        return true;
    const uint64_t lost = KQ6351Device1->LostCount();
    // Only the three quantities that come from the box can go out of date here; the others count
    // as current.
    switch (AValue) {
    case rlInsulTemp: return FTemperaturesReadLost == lost;
    case rlAmbientTemp: case rlRelHumidity: return FAmbientReadLost == lost;
    default: return true;
    }
}

// The dashes stand both for a value from before a lost connection and for one that was not
// measured, so that neither is shown as a present reading.
QString TKQ6350Global::BoxValueText(double AValue, TMeasValues AQuantity) const
{
    return BoxValueCurrent(AQuantity) && !std::isnan(AValue) ? G.GetMeasValue(AValue, AQuantity)
                                                             : QStringLiteral(" -- ");
}

QString TKQ6350Global::TemperatureText(double Celsius) const
{
    return std::isnan(Celsius) ? QStringLiteral(" -- ") : G.GetMeasValue(TempToFahrenheid(Celsius), rlInsulTemp);
}

// Both conversions return V unchanged unless Fahrenheit is chosen. With it, 212 becomes 180 * 5 /
// 9 = 100 here, and 100 becomes 180 + 32 = 212 in the function below.
double TKQ6350Global::TempToCelsius(double V) const { return G.IsFahrenheidt() ? (V - 32.0) * 5.0 / 9.0 : V; }
double TKQ6350Global::TempToFahrenheid(double V) const { return G.IsFahrenheidt() ? V * 9.0 / 5.0 + 32.0 : V; }

// One-sided: with 90 set, 89.9 and 95 both count as stabilized and 89 does not. An unmeasured
// temperature makes the comparison false, so such a place is not stabilized.
bool TKQ6350Global::TempStabilized(THeatings H) const { return RefTemperature(H) - ActTemperature(H) <= 0.2; }

QString TKQ6350Global::DbgWMMessage(const TMessage& Msg)
{
    // Names are cut to 15 characters by the format. Both parameters are printed as numbers as
    // well, so a code without a name can still be read; messages not listed here go to TKQGlobal.
    const int w = int(Msg.WParam);
    const int l = int(Msg.LParam);
    switch (Msg.Msg) {
    case wm_SettingsChanged:
        return Format(QStringLiteral("wm_SettingsChanged:   %.15s, %.15s [%d,%d]"), OLStatusName(Msg.WParam),
                      ChangeReasonName(Msg.LParam), w, l);
    case wm_StatusChanged:
        return Format(QStringLiteral("wm_StatusChanged:     %.15s, %.15s [%d,%d]"), OLStatusName(Msg.WParam),
                      ChangeReasonName(Msg.LParam), w, l);
    case wm_NoCellFileAssigned: return Format(QStringLiteral("wm_NoCellFileAssigned :%d,%d"), w, l);
    case wm_SeqInterpret: return Format(QStringLiteral("wm_SeqInterpret       :%d,%d"), w, l);
    case wm_SeqMessage: return Format(QStringLiteral("wm_SeqMessage         :%d,%d"), w, l);
    default: return TKQGlobal::DbgWMMessage(Msg);
    }
}

// --- indexed properties ------------------------------------------------------------

double TKQ6350Global::ActTemperature(THeatings H) const
{
    // Two different "no value" answers: an invalid heating gives 0, while a valid place whose
    // sensor is not connected gives NaN. Callers have to allow for NaN.
    return ValidHeating(H) ? FActTemperature[size_t(H)] : 0.0;
}

double TKQ6350Global::RefTemperature(THeatings H) const
{
    return ValidHeating(H) ? FRefTemperature[size_t(H)] : 0.0;
}

void TKQ6350Global::SetRefTemperature(THeatings H, double T)
{
    if (!ValidHeating(H))
        return;
    KQ6351Device1->SetRefTemperature(H, T);
    TakeRefTemperature(H);
}

void TKQ6350Global::TakeRefTemperature(THeatings H)
{
    // The value is read back from the box instead of keeping the one asked for, so the member
    // shows what is in force after the box has applied its limits. It is stored before the message
    // goes out, so receivers read the new value, and a set that changes nothing sends none.
    const double inForce = KQ6351Device1->RefTemperature(H);
    const bool changed = FRefTemperature[size_t(H)] != inForce;
    FRefTemperature[size_t(H)] = inForce;
    if (changed)
        SendSettings(olRefTempChanged);
}

void TKQ6350Global::SetMaxLiquidTemperature(double V)
{
    FMaxLiquidTemperature = V;
    // A lower maximum can pull down a set temperature already in force, so both liquid places are
    // read back after their limit changes.
    for (THeatings h : {htLiquid1, htLiquid2}) {
        KQ6351Device1->SetMaxRefTemperature(h, V);
        TakeRefTemperature(h);
    }
}

void TKQ6350Global::SetMaxSolidTemperature(double V)
{
    FMaxSolidTemperature = V;
    KQ6351Device1->SetMaxRefTemperature(htSolid, V);
    TakeRefTemperature(htSolid);
}

bool TKQ6350Global::IsHeating(THeatings H) const { return ValidHeating(H) && FIsHeating[size_t(H)]; }

void TKQ6350Global::SetIsHeating(THeatings H, bool On)
{
    // A call that arrives while another one is under way is dropped, not queued, and this holds
    // for all heatings, since the flag is one for the whole process.
    if (InSetIsHeating || !ValidHeating(H))
        return;
    InSetIsHeating = true;
    const bool changed = FIsHeating[size_t(H)] != On;
    FIsHeating[size_t(H)] = On;
    // The box gets the switch even when the state is the same, which brings it back in line if it
    // was switched behind the member; only the storing and the message depend on a change.
    KQ6351Device1->SetIsHeating(H, On);
    if (H == htSolid)
        KQ6351Device1->InitSolidHeating();
    if (changed) {
        StoreSettings();
        PostStatus(olHeatingOnOff, LPARAM(H));
    }
    InSetIsHeating = false;
}

bool TKQ6350Global::SequenceRunning(THeatings H) const { return ValidHeating(H) && FSequenceRunning[size_t(H)]; }

void TKQ6350Global::SetSequenceRunning(THeatings H, bool V)
{
    if (ValidHeating(H))
        FSequenceRunning[size_t(H)] = V;
}

int32_t TKQ6350Global::ConnectedCells(THeatings H) const { return ValidHeating(H) ? FConnectedCells[size_t(H)] : -1; }

void TKQ6350Global::SetConnectedCells(THeatings H, int32_t Cell)
{
    if (ValidHeating(H))
        FConnectedCells[size_t(H)] = Cell;
}

TCellInfo TKQ6350Global::CellInfo(int Index) const
{
    // An index out of range gives an empty cell, and callers rely on it: choosing "no cell" (-1)
    // asks here for index -2 and gets an empty file name.
    if (Index < 0 || Index >= NumberOfCells())
        return TCellInfo();
    return FCellInfo[size_t(Index)];
}

void TKQ6350Global::SetCellInfo(int Index, const TCellInfo& Info)
{
    if (Index < 0 || Index >= NumberOfCells())
        return;
    FCellInfo[size_t(Index)] = Info;
}

// --- setters with effects ------------------------------------------------------------

void TKQ6350Global::SetNumberOfCells(int N)
{
    ResizeCells(FCellInfo, N);
}

namespace {
const QString SCellNotChanged = QStringLiteral(
    "The document\r\n'%1'\r\nwas not saved: the cell was not changed, and the document stays open with its "
    "rows.\r\n\"Save As\" can save it under another name.");
}  // namespace

// Carries out a cell selection in two halves: DoSave has the open document saved, DoCell opens the
// cell's own document and sends olCellChanged. On false, FCellRefusal holds the reason, and
// SetActCellToMeasure, which has already set the new cell, puts the old one back.
bool TKQ6350Global::SelectCell(int32_t V, bool DoSave, bool DoCell, bool CellChange)
{
    if (DoSave || DoCell) {
        if (Env.CreateFileManager)
            Env.CreateFileManager();
    }
    // Changes the save did not write stay with their own document: the
    // saver has told why, and the cell's rows must not follow them there.
    // Told without modality: a run's step may have chosen the cell, with its
    // voltage on (the keys that switch it off must stay live). A selection of
    // the cell and document in force changes nothing: its rows stay where
    // they go, and the saver's word is all.
    if (DoSave && !SendDocSave() && FKQDoc && FKQDoc->IsModified && CellChange) {
        MessageDlgUnasked(SCellNotChanged.arg(FKQDoc->FileName()), mtWarning, mbOK);
        FCellRefusal = QStringLiteral("the open document was not saved");
        return false;
    }
    if (!DoCell)
        return true;
    // Counts each run of the cell half, so that SetActSelectHeating can tell whether its selection
    // got this far.
    ++FCellSelections;
    // Cells are numbered from 1 here but stored from 0. For "no cell" nothing is opened or asked,
    // and only the message below goes out.
    if (V > 0) {
        const QString file = CellInfo(V - 1).XMLFile;
        if (!file.isEmpty() && QFileInfo(file).isFile()) {
            // The cell's own document did not open (the question before it
            // cancelled, a save there that did not write, a file that does
            // not read: each told there).
            const auto& load = FRunSelects && Env.LoadXMLFileForRun ? Env.LoadXMLFileForRun : Env.LoadXMLFile;
            if (load && !load(file)) {
                FCellRefusal = QStringLiteral("its document '%1' was not opened").arg(file);
                return false;
            }
        } else if (TWinMsgList* bus = G.WinMsgList.load()) {
            // The cell asked about; a run's step that selects for its running
            // heating names that heating (+1): the question is the run's and
            // goes with it.
            const bool runs = FRunSelects && SequenceRunning(FActSelectHeating);
            // 0 means that no running sequence is asking, hence the 1 added to the heating: a
            // heating with ordinal 0 could not be told from it otherwise.
            bus->PostNotifyAll(wm_NoCellFileAssigned, WPARAM(V), runs ? LPARAM(FActSelectHeating) + 1 : 0);
        }
    }
    SendSettings(olCellChanged);
    return true;
}

// Choosing the cell in force again also counts as a change when that cell has an existing file of
// its own and another document is open. Without such a file, choosing it again is no change.
bool TKQ6350Global::IsCellChange(int32_t V) const
{
    if (V != FActCellToMeasure)
        return true;
    const QString own = CellInfo(V - 1).XMLFile;
    return !own.isEmpty() && QFileInfo(own).isFile() && !(FKQDoc && IsSameFile(own, FKQDoc->FileName()));
}

bool TKQ6350Global::SetActCellToMeasure(int32_t V)
{
    // With 2 cells the values from -1 to 2 are accepted.
    if (V < -1 || V > NumberOfCells()) {
        FCellRefusal = QStringLiteral("cell %1 is not one of the %2 cells").arg(V).arg(NumberOfCells());
        return false;
    }
    // Takes the note that SetActSelectHeating left and clears it in one step. It serves one call
    // only, also when that call names another cell, so a later choice does its full work.
    const TSelection selection = std::exchange(FSelection, TSelection());
    // The selection's own change of this cell was refused just now (and
    // told): its reason stays.
    if (selection.Active && selection.Cell == V && selection.Refused)
        return false;
    FCellRefusal.clear();
    // Any selection but that of the cell in force with its own document open
    // saves the open document (a cell without a file of its own is told);
    // only a cell change is refused when that save does not write.
    const bool cellChange = IsCellChange(V);
    const QString own = CellInfo(V - 1).XMLFile;
    const bool changed = cellChange || !(FKQDoc && IsSameFile(own, FKQDoc->FileName()));
    // The new cell is set before the document work, because the loader and the receivers of
    // olCellChanged may ask for the cell in force; the old one is kept for a refusal.
    const int32_t was = FActCellToMeasure;
    FActCellToMeasure = V;
    FConnectedCells[size_t(FActSelectHeating)] = V;
    if (!changed)
        return true;
    // When the heating selection has just brought this same cell, only the halves it did not do
    // are done now. The document is thus not saved or opened twice for one user action.
    const bool done = selection.Active && selection.Cell == V
                          ? SelectCell(V, !selection.Saved, !selection.CellDone, cellChange)
                          : SelectCell(V, true, true, cellChange);
    if (done)
        return true;
    // Refused: the cell and its document stay, and the pages show it.
    FActCellToMeasure = was;
    FConnectedCells[size_t(FActSelectHeating)] = was;
    SendSettings(olCellChanged);
    return false;
}

bool TKQ6350Global::RecheckCellSelection(bool ByRun)
{
    // The rollback object exists only for a run. It lives until the selection has returned and
    // then restores FRunSelects; meanwhile SelectCell uses the run's loader if there is one.
    std::optional<QScopedValueRollback<bool>> run;
    if (ByRun)
        run.emplace(FRunSelects, true);
    return SetActCellToMeasure(FActCellToMeasure);
}

QString TKQ6350Global::DocumentChangeRefusal() const
{
    // An empty text means that nothing speaks against changing the document; callers can show any
    // other text as it is.
    if (!FIsDCTesting && !FIsDCShorting)
        return QString();
    return QStringLiteral("A DC test or a shorting is running.\r\nThe document '%1' stays open until it has ended.")
        .arg(FKQDoc ? FKQDoc->FileName() : QString());
}

bool TKQ6350Global::VoltageApplied() const
{
    const TKQ6351Device* box = KQ6351Device1;
    // Wider than IsHVOn: a DC test, a shorting and DC outputs reported by the box count as well.
    // The outputs probe set in the constructor asks this, so a heating's mark is held until all of
    // them are off.
    return IsHVOn() || FIsDCTesting || FIsDCShorting || (box && (box->DCPositive() || box->DCNegative()));
}

bool TKQ6350Global::HeatingUnderVoltage(THeatings H) const
{
    // Needs both the owner mark and an applied voltage, since the mark alone can outlast the
    // voltage. htNone gives false.
    return H >= htLiquid1 && H <= htSolid && HVOwner() == int32_t(H) && VoltageApplied();
}

bool TKQ6350Global::EndSelectionForDocument()
{
    // False leaves the selection as it is: for the solid cell, while a voltage is applied, and
    // while the selected heating still holds the owner mark. Otherwise the selection ends without
    // asking for a save of the document.
    if (FActSelectHeating == htSolid)
        return false;
    if (VoltageApplied() || (FActSelectHeating != htNone && HVOwner() == int32_t(FActSelectHeating)))
        return false;
    SetActSelectHeating(htNone, false);
    return true;
}

void TKQ6350Global::SetActSelectHeating(THeatings H, bool SaveDocument)
{
    if (!ValidHeating(H))
        return;
    // A note left by an earlier selection no longer fits and would make the next cell choice skip
    // its work.
    FSelection = TSelection();
    // 1. The heating's mark goes with it only once its outputs are off
    //    (else their end or "HV OFF" frees it).
    if (H == htNone && FActSelectHeating != htNone) {
        ReleaseHVOwner(FActSelectHeating);
        SendSettings(olHeatChanged);
    }
    // 2.
    if (FActSelectHeating == htSolid) {
        // A selected solid cell is not replaced here, whatever H is: only the cell to measure is
        // cleared. That selection ends in SetHeatSourceConnected, which writes the field itself.
        FActCellToMeasure = -1;
        return;
    }
    // 3.
    const bool changed = FActSelectHeating != htNone && FActSelectHeating != H;
    // 4.
    const uint32_t saves = FDocSaves;
    // The counters from before the cell choice show afterwards what it has done. Going from liquid
    // 1 with cell 1 to liquid 2 with cell 2, the choice saves the document and both counters move,
    // so step 5 does not save again.
    const uint32_t cells = FCellSelections;
    const THeatings before = FActSelectHeating;
    const int32_t connected = FConnectedCells[size_t(H)];
    // Has to be in force before the cell is chosen, since SetActCellToMeasure writes the cell into
    // the slot of the selected heating.
    FActSelectHeating = H;
    if (H == htNone) {
        FActCellToMeasure = -1;
    } else if (connected != FActCellToMeasure && !SetActCellToMeasure(connected)) {
        // The cell change was refused: the heating stays too, and the
        // caller's own change of that cell after this does nothing.
        FActSelectHeating = before;
        // The refusal wrote the previous cell into the slot of H, which was selected at that
        // moment, so the cell that belongs to H is put back.
        if (H != before)
            FConnectedCells[size_t(H)] = connected;
        SendSettings(olCellChanged);
        // A caller that now chooses this same cell itself is refused without a second question or
        // message. The timer of 0 ms clears the note once control is back in the event loop, so a
        // later choice by the user is tried afresh.
        FSelection = {true, connected, false, false, true};
        QTimer::singleShot(0, &FContext, [this] { FSelection = TSelection(); });
        return;
    }
    // 5. Once per selection.
    if (changed && SaveDocument && FDocSaves == saves)
        SendDocSave();
    if (H != htNone) {
        // Notes which halves are already done for a choice of the same cell by the caller that
        // follows directly; the timer ends its life as above.
        FSelection = {true, FActCellToMeasure, FDocSaves != saves, FCellSelections != cells};
        QTimer::singleShot(0, &FContext, [this] { FSelection = TSelection(); });
    }
}

void TKQ6350Global::SetHeatSourceActive(THeatingSet S)
{
    // An unchanged set is neither stored nor announced.
    if (S == FHeatSourceActive)
        return;
    FHeatSourceActive = S;
    for (THeatings h : Places)
        if (!FHeatSourceConnected.Contains(h))
            KQ6351Device1->SetIsHeating(h, false);
    // Without any connected place no heating can stay selected.
    if (FHeatSourceConnected.Bits() == 0)
        SetActSelectHeating(htNone);
    StoreSettings();
    PostStatus(olHeatingSourceActivated);
}

// Reduces the wanted set to the places where the box detects a cell, then brings the heaters, the
// cell assignments and the owner marks in line with it. It is called with a new set, and also at
// each temperature read with the set in force, to notice cells that went missing.
void TKQ6350Global::SetHeatSourceConnected(THeatingSet S)
{
    TKQ6351Device& box = *KQ6351Device1;
    const THeatingSet old = FHeatSourceConnected;
    // 1.
    bool changed = !(S == old);
    box.SetPWMPeriod(5000);
    // 2.
    if (S.Contains(htSolid)) {
        // The solid cell excludes the liquid places: liquid 1 and solid together become solid
        // alone.
        S = THeatingSet{htSolid};
    } else if (changed && old.Contains(htSolid)) {
        // Leaving the solid cell forgets the assigned cells and the selected heating. The field is
        // written directly, because SetActSelectHeating does not leave a selected solid cell.
        FConnectedCells.fill(-1);
        FActSelectHeating = htNone;
    }
    // 3. Cell detection.
    THeatingSet dropped;
    // Keeps the places lost by detection apart from those the caller left out; only the former can
    // count as a removed cell in step 5.
    auto drop = [&](THeatings h) {
        if (S.Contains(h)) {
            S.Exclude(h);
            dropped.Include(h);
            changed = true;
        }
    };
    if (!box.IsCellConnected(htLiquid1)) {
        drop(htLiquid1);
        box.SetIsHeating(htSolid, false);
        box.SetIsHeating(htLiquid1, false);
    }
    if (!box.IsCellConnected(htLiquid2)) {
        drop(htLiquid2);
        box.SetIsHeating(htLiquid2, false);
    }
    // A real box that detects a cell at liquid place 2 is taken to have no solid cell; a simulated
    // one is exempt from this rule.
    if (!box.IsCellConnected(htSolid) || (box.IsCellConnected(htLiquid2) && !box.Simulation())) {
        drop(htSolid);
        box.SetIsHeating(htSolid, false);
    }
    FHeatSourceConnected = S;
    // 4.
    box.SetConnectedHeatings(S);
    // The regular call after each temperature read normally ends here, so the settings are not
    // stored and the pages not told each time.
    if (!changed)
        return;
    // 5.
    bool cellRemoved = false;
    for (THeatings h : Places) {
        if (S.Contains(h))
            continue;
        box.SetIsHeating(h, false);
        int32_t& cell = FConnectedCells[size_t(h)];
        // The comparison has to come before the slot is cleared below. A lost place counts as a
        // removed cell only if a cell was assigned to it: with -1 in the slot the high voltage is
        // not switched off in step 6.
        if (FActCellToMeasure == cell)
            FActCellToMeasure = -1;
        if (dropped.Contains(h) && cell != -1)
            cellRemoved = true;
        cell = -1;
    }
    if (S.Bits() == 0)
        FActCellToMeasure = -1;
    // The same channels as in the temperature read: 1 for liquid 1, 3 for liquid 2, 1 and 2 for
    // solid. Without them the selected heating has no measured temperature, so no cell stays
    // chosen.
    const bool noSensor = (FActSelectHeating == htLiquid1 && !box.ChTempConnected(1)) ||
                          (FActSelectHeating == htLiquid2 && !box.ChTempConnected(3)) ||
                          (FActSelectHeating == htSolid && (!box.ChTempConnected(1) || !box.ChTempConnected(2)));
    if (noSensor)
        FActCellToMeasure = -1;
    StoreSettings();
    // The pages check the selection again on it; a run's step (its DoHeat)
    // says so, and the check then takes the run's road (RecheckCellSelection).
    PostStatus(olHeatingSourceConnected, FRunSelects ? lpBySequence : lpByNormalOp);
    // 6. A place lost its cell while the high voltage is on.
    if (cellRemoved && IsHVOn()) {
        // The voltage is switched off before the pages hear of the removal, so they do not react
        // to it with the switch-off still to come.
        AnalyzerLog(QStringLiteral("TKQ6350Global: a connected cell was removed, high voltage switched off"));
        FHVSource->SetHVOff(true);
        PostStatus(olCellRemoved);
    }
    // A place without its cell keeps no owner mark once its outputs are off
    // (else nothing would free it: its "HV OFF" is the mark holder's).
    for (THeatings h : Places)
        if (!S.Contains(h))
            ReleaseHVOwner(h);
}
