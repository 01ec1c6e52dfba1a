#pragma once
// The main window's view of the analyzer over the data module TKQ6350Global:
// control box, high-voltage source, heatings, cell selection and sequence
// flags. The pages, windows and the remote controller that are not in the
// program yet keep the base class's answers (nothing runs, nothing opens).
// The C tan delta voltage comes on only with the owner mark of the selected
// heating place (taken when free) and always goes off.
#include "app/KQMainAnalyzer.h"

class TKQ6350Global;
class TKQ6350ManualFrame;
class TKQ6350MegaOhmFrame;
class TKQ6350Remote;
class TKQ6350SequenceFrame;
class TKQCalibFrame;
class TKQScopeFrame;

class TKQ6350MainAnalyzer : public TKQMainAnalyzer {
public:
    explicit TKQ6350MainAnalyzer(TKQ6350Global& AData) : FData(AData) {}
    // The C tan delta page, once the main window has made it: F1 and the
    // Tools entries act on it, and its list's "Signal Analysis" shows the
    // signal-analysis window.
    void SetManualPage(TKQ6350ManualFrame* Page);
    // The DC resistivity page: F1, F2, the Tools entries, its alarm and the
    // tester's link act on it. Without it nothing runs or switches.
    void SetMegaOhmPage(TKQ6350MegaOhmFrame* Page) { FMegaOhm = Page; }
    // The Sequence page: the main window's stops (F1, F2, alarms, closing)
    // stop its runners; F1 starts nothing there.
    void SetSequencePage(TKQ6350SequenceFrame* Page) { FSequence = Page; }
    void StopSequences() override;
    void StopSequencesFor(const QString& Reason) override;
    void StopSequenceOf(int Heating, const QString& Reason) override;
    void StartSequence() override;
    // The scope tab's oscilloscope: its voltage trigger level goes to the unit.
    void SetScopeFrame(TKQScopeFrame* Frame) { FScope = Frame; }
    // The calibration page: the close sequence stops its run and saves its grids.
    void SetCalibFrame(TKQCalibFrame* Frame) { FCalib = Frame; }
    void SaveCalibrationGrids() override;
    bool ScopeVoltageTriggerLevel(double& Percent) const override;
    // The remote command set (app/KQ6350RemoteApp.cpp).
    void SetRemote(TKQ6350Remote* Remote) { FRemote = Remote; }
    bool RemoteControlled() const override;
    void ReportRemoteError(const QString& Text) override;
    void LoadRemoteSettings() override;
    void StoreRemoteSettings() override;
    void LoadDocument(const QString& FileName) override;
    void ManualRecord() override;

    bool BoxSimulated() const override;
    bool BoxOpen() const override;
    bool BoxEmergency() const override;
    bool InterlockOpen(int Index) const override;
    bool BoxWatchdog() const override;
    bool SolidCableSwitched() const override;
    bool Old4889CableUsed() const override;
    bool RegTempCableSwitched() const override;
    void ResetBoxAlarm() override;
    bool UnitConnected() const override;
    bool HVSourceOn() const override;
    bool HVCurrentTrip() const override;
    bool HVCurrentTripNotRead() const override;
    QString HVOffItself() const override;
    bool HVOffNotTaken() const override;
    int TakeHVOffItselfHeating() override;
    QString HVSwitchOnRefusal() const override;
    int SelectedHeating() const override;
    bool CellSelected() const override;
    int CellToMeasure() const override;
    bool HeatingOn(int Heating) const override;
    void SwitchHeatingOff(int Heating) override;
    bool SequenceRuns(int Heating) const override;
    bool AnySequenceRuns() const override;
    void ManualSetHV(bool On) override;
    void ManualResetAlarms() override;
    void PageTools(int Page, int Entry) override;
    bool DCTestRuns() const override;
    bool DCShorting() const override;
    bool DCAllowTest() const override;
    bool DCDUTShorted() const override;
    void DCSetTest(bool Run) override;
    void DCCutTest(const QString& Reason) override;
    void DCSetShorting(bool On) override;
    void DCCutShorting(const QString& Reason) override;
    void DCResetAlarms() override;
    void CloseTester() override;
    void OpenTester() override;
    void HVSourceOffAndReset() override;
    void PollBox() override;
    void StoreDataModuleSettings() override;
    // The program's signal-analysis window (views/KQSignalAnalysisView.h):
    // made on first use, shown or closed.
    bool SignalAnalysisAvailable() const override { return true; }
    void ToggleSignalAnalysis(bool Expert) override;
    // The file manager (app/KQFileManager.cpp).
    void ShowFileManager() override;
    int CheckIfFileSaved(bool Closing = false) override;
    bool ExportCSV(const QString& DocumentFile) override;

private:
    TKQ6350Global& FData;
    TKQ6350ManualFrame* FManual = nullptr;
    TKQ6350MegaOhmFrame* FMegaOhm = nullptr;
    TKQ6350SequenceFrame* FSequence = nullptr;
    TKQScopeFrame* FScope = nullptr;
    TKQ6350Remote* FRemote = nullptr;
    TKQCalibFrame* FCalib = nullptr;
};
