/*
 * Lets a test drive the main window against fields it sets itself. The window is built on a
 * TKQGlobal and a TFakeAnalyzer; the analyzer answers queries from its plain fields and turns
 * commands into strings in Log, so a test sets fields, acts on the window and compares Log.
 * Constructing TMainFixture prepares the global state but no window: Create must run before
 * Refresh or Keys, as both dereference W. The high-voltage owner mark and the COM6 mapping live
 * outside the fixture, so its constructor and destructor both set them.
 */
#pragma once
// The main window's test fixture: a fake analyzer that records what the
// window asks of it, the simulated measuring unit's global state in a
// temporary program folder and a recorder on the bus.
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "views/KQMeasDataFrame.h"

#include "controls/gui/PanelButton.h"
#include "core/WinMsgList.h"
#include "platform/IniFile.h"
#include "platform/SerialPort.h"
#include "sequences/HVOwner.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <memory>
#include <ostream>

namespace {

inline QString OutputFile(const QString& Name)
{
    QDir d(QDir::current().filePath(QStringLiteral("test-output")));
    // Creates the folder itself, with missing parents, and succeeds if it already exists. Files
    // from an earlier run stay there. With /work as the current directory, "a.csv" gives
    // /work/test-output/a.csv.
    d.mkpath(QStringLiteral("."));
    return d.filePath(Name);
}

// Commands record their call and leave the state fields alone, except that ManualSetHV and
// HVSourceOffAndReset also change HVOn. After "stop sequences", for instance, SeqRuns stays as it
// was until the test clears it.
class TFakeAnalyzer : public TKQMainAnalyzer {
public:
    bool Remote = false, Simulated = true, Open = false, Emergency = false, Watchdog = false;
    bool Interlock[3] = {false, false, false};
    bool HVOn = false, Trip = false, Unit = true;
    int Heating = mhLiquid1;
    bool Cell = true;
    bool SeqRuns = false;
    bool DCRuns = false, DCShort = false, DCAllow = true, DCTrip = false;
    QString DocName = QStringLiteral("/data/New Test.xml");
    bool Modified = false;
    int MeasuredCell = -1;  // the cell being measured
    QStringList Log;  // the actions, in order

    bool RemoteControlled() const override { return Remote; }
    bool BoxSimulated() const override { return Simulated; }
    bool BoxOpen() const override { return Open; }
    bool BoxEmergency() const override { return Emergency; }
    // The index is used unchecked, so i must be 0 to 2.
    bool InterlockOpen(int i) const override { return Interlock[i]; }
    bool BoxWatchdog() const override { return Watchdog; }
    bool RegTemp = false;  // the temperature and regulation cables read switched
    bool RegTempCableSwitched() const override { return RegTemp; }
    void ResetBoxAlarm() override { Log << "box reset"; }
    bool UnitConnected() const override { return Unit; }
    bool HVSourceOn() const override { return HVOn; }
    bool HVCurrentTrip() const override { return Trip; }
    int SelectedHeating() const override { return Heating; }
    bool CellSelected() const override { return Cell; }
    void SwitchHeatingOff(int h) override { Log << QStringLiteral("heating %1 off").arg(h); }
    // One flag answers for every sequence number, which keeps this consistent with
    // AnySequenceRuns.
    bool SequenceRuns(int) const override { return SeqRuns; }
    bool AnySequenceRuns() const override { return SeqRuns; }
    void StopSequences() override { Log << "stop sequences"; }
    QStringList StopReasons;  // the reasons of StopSequencesFor, in order
    void StopSequencesFor(const QString& Reason) override
    {
        StopReasons << Reason;
        // Leaves the same "stop sequences" entry in Log as a plain stop; only StopReasons tells
        // the two apart.
        StopSequences();
    }
    // As the analyzer: on only under the selected place's owner mark, off frees it.
    void ManualSetHV(bool On) override
    {
        // Logged before the owner check, so "HV on" in Log proves the request, not that the
        // voltage came on; check HVOn for that.
        Log << (On ? "HV on" : "HV off");
        // Relies on the enum order from mhLiquid1 to mhSolid. For a heating outside that range,
        // switching on has no effect and switching off clears HVOn without releasing a mark.
        const bool place = Heating >= mhLiquid1 && Heating <= mhSolid;
        if (!On) {
            HVOn = false;
            if (place)
                ReleaseHVOwner(THeatings(Heating));
        } else if (place && (HVOwner() == Heating || AcquireHVOwner(THeatings(Heating)))) {
            // With the default mhLiquid1 and a free mark, the first call acquires it and gets
            // here; a second call finds HVOwner() equal to Heating and skips acquiring. If
            // acquiring fails, HVOn keeps its value.
            HVOn = true;
        }
    }
    void ManualResetAlarms() override { Log << "manual reset"; }
    bool DCTestRuns() const override { return DCRuns; }
    bool DCShorting() const override { return DCShort; }
    bool DCAllowTest() const override { return DCAllow; }
    bool DCDUTShorted() const override { return DCTrip; }
    void DCSetTest(bool Run) override { Log << (Run ? "DC test" : "DC stop"); }
    void DCSetShorting(bool On) override { Log << (On ? "short" : "unshort"); }
    void DCResetAlarms() override { Log << "DC reset"; }
    void PageTools(int Page, int Entry) override { Log << QStringLiteral("tools %1 %2").arg(Page).arg(Entry); }
    bool SignalAnalysis = true;  // the window is in the program
    bool SignalAnalysisAvailable() const override { return SignalAnalysis; }
    void ToggleSignalAnalysis(bool) override { Log << "signal analysis"; }
    void ShowFileManager() override { Log << "file manager"; }
    void ShowAbout() override { Log << "about"; }
    void ShowVoltageSelector(bool Show) override { Log << (Show ? "selector shown" : "selector freed"); }
    void HVSourceOffAndReset() override
    {
        Log << "HV source off";
        // Unlike ManualSetHV(false), this leaves the owner mark as it is.
        HVOn = false;
    }
    void CloseTester() override { Log << "tester closed"; }
    void OpenTester() override { Log << "tester opened"; }
    void SaveCalibrationGrids() override { Log << "calibration grids"; }
    int SaveAnswer = 7;  // mrNo
    int CheckIfFileSaved(bool Closing) override
    {
        Log << (Closing ? "file saved? (closing)" : "file saved?");
        return SaveAnswer;
    }
    bool ExportCSV(const QString& File) override
    {
        Log << "csv " + File;
        return true;
    }
    void StoreDataModuleSettings() override { Log << "data module stored"; }
    void ReportRemoteError(const QString& Text) override { Log << "remote error " + Text; }
    int CellToMeasure() const override { return MeasuredCell; }
    QString DocumentFileName() const override { return DocName; }
    bool DocumentModified() const override { return Modified; }
};

// A simulated measuring unit in a temporary program folder, a fake analyzer
// and a recorder on the bus.
struct TMainFixture {
    // Folders is declared before G so that the temporary folder exists when G is built and
    // outlasts it.
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    TFakeAnalyzer A;
    TBusRecorder Rec;
    std::unique_ptr<TKQ6350MainForm> W;

    TMainFixture()
    {
        // The DC page's tester port of the form (COM6) is never a device of
        // the test machine.
        SetSerialPortDevice(QStringLiteral("COM6"), QStringLiteral("/nonexistent/tester"));
        // A mark left by an earlier test in the same process could otherwise make ManualSetHV
        // refuse to switch on.
        ResetHVOwnerForTest();
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{QStringLiteral("/SIM")};
        G = std::make_unique<TKQGlobal>(nullptr, env);
        G->SetSimTimerEnabled(false);
        // Registered before any window exists, so the recorder is already listening while Create
        // builds one.
        G->WinMsgList.load()->RegisterHWND(Rec.Handle);
        G->SetExternalACSource(false);
    }
    ~TMainFixture()
    {
        // The window goes first because it was built on *G and A. G follows while Rec, whose
        // handle it was given, still exists.
        W.reset();
        G.reset();
        ResetHVOwnerForTest();
        SetSerialPortDevice(QStringLiteral("COM6"), QString());
    }
    TKQ6350MainForm& Create()
    {
        W = std::make_unique<TKQ6350MainForm>(*G, A);
        W->show();
        // Handles the events queued by show() before the test gets the window.
        QApplication::processEvents();
        return *W;
    }
    void Refresh()
    {
        // Call this after changing fields of A, so that the window, its keys and its title are
        // brought up to date without waiting for a timer.
        W->DoUpdate();
        W->SetFunctionKeys();
        W->SetTitleBar();
    }
    // The keys as "caption|state|on" lines (disabled keys "off").
    QString Keys() const
    {
        QStringList l;
        for (TPanelButton* b : W->bnF)
            l << QStringLiteral("%1|%2").arg(b->Caption().simplified(), b->isEnabled() ? "on" : "off");
        return l.join(QStringLiteral("; "));
    }
    static void WriteIni(const QString& File, const QString& Text)
    {
        QFile f(File);
        // ASSERT_TRUE needs a function returning void, and a failure leaves only this function;
        // the calling test runs on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Text.toLatin1());
    }
    void WriteMainSettings(int Page, bool Service)
    {
        TIniFile ini(KQWinCFGFileName);
        ini.WriteInteger(QStringLiteral("KQMain"), QStringLiteral("ActivePageIndex"), Page);
        ini.WriteBool(QStringLiteral("KQMain"), QStringLiteral("InServiceMenu"), Service);
        // The values reach the disk only with UpdateFile, so its result is checked.
        ASSERT_TRUE(ini.UpdateFile());
    }
};

}  // namespace
