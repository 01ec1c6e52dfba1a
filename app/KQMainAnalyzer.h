#pragma once
// What the main window asks of the analyzer beyond the measuring unit's
// global state: the control box and its high-voltage source (the analyzer
// data module), the heating places and their sequences, the remote
// controller, and the pages and windows the keys drive (C tan delta page, DC
// resistivity page, sequence page, signal analysis, file manager, About box).
//
// The base class answers for parts that are not there: no box (neither open
// nor simulated), no heating or sequence, no remote controller, pages that
// switch nothing. The program gives the window an implementation over the
// real parts; tests give it a fake.
#include <QString>

class TKQMainAnalyzer {
public:
    virtual ~TKQMainAnalyzer() = default;

    // Remote controller.
    virtual bool RemoteControlled() const { return false; }
    // Its settings, loaded and stored with the main window's.
    virtual void LoadRemoteSettings() {}
    virtual void StoreRemoteSettings() {}
    // A controller's LOAD: the file manager opens the named document.
    virtual void LoadDocument(const QString& /*FileName*/) {}
    // A controller's REC: Record on the C tan delta page.
    virtual void ManualRecord() {}

    // Control box.
    virtual bool BoxSimulated() const { return false; }
    virtual bool BoxOpen() const { return false; }
    virtual bool BoxEmergency() const { return false; }
    virtual bool InterlockOpen(int /*Index 1 or 2*/) const { return false; }
    virtual bool BoxWatchdog() const { return false; }
    virtual bool SolidCableSwitched() const { return false; }
    virtual bool Old4889CableUsed() const { return false; }
    virtual bool RegTempCableSwitched() const { return false; }
    virtual void ResetBoxAlarm() {}

    // The measuring unit answers (or is simulated).
    virtual bool UnitConnected() const { return false; }

    // The high-voltage source.
    virtual bool HVSourceOn() const { return false; }
    virtual bool HVCurrentTrip() const { return false; }
    // The trip was taken from a box input that could not be read (its link
    // lost), not reported by the box.
    virtual bool HVCurrentTripNotRead() const { return false; }
    // Why the source last switched itself off (an over-voltage, no reference
    // signal), told until a switch-on or an alarm reset; empty: it did not.
    // While such a switch-off has not taken, "AC source does not switch
    // off", which no reset clears.
    virtual QString HVOffItself() const { return QString(); }
    virtual bool HVOffNotTaken() const { return false; }
    // The heating whose voltage so went off since the last call (-1: none).
    virtual int TakeHVOffItselfHeating() { return -1; }
    // Why no high voltage (AC or DC) may be switched on now (an open
    // interlock, the box's emergency); empty when one may.
    virtual QString HVSwitchOnRefusal() const { return QString(); }

    // Heating places (TKQMainHeating) and their sequences.
    virtual int SelectedHeating() const { return 3; }
    virtual bool CellSelected() const { return false; }
    virtual bool HeatingOn(int /*Heating*/) const { return false; }
    virtual void SwitchHeatingOff(int /*Heating*/) {}
    virtual bool SequenceRuns(int /*Heating*/) const { return false; }
    virtual bool AnySequenceRuns() const { return false; }
    virtual void StopSequences() {}
    // Every run stops for Reason (an alarm), which each run that was running
    // gives in its message and the program log.
    virtual void StopSequencesFor(const QString& /*Reason*/) { StopSequences(); }
    // The heating's run, when it runs, stops for Reason.
    virtual void StopSequenceOf(int /*Heating*/, const QString& /*Reason*/) {}

    // C tan delta page: the voltage on only under the selected heating's
    // owner mark (taken here; refused when another holds it or none is
    // selected), off frees the mark.
    virtual void ManualSetHV(bool /*On*/) {}
    virtual void ManualResetAlarms() {}
    // DC resistivity page.
    virtual bool DCTestRuns() const { return false; }
    virtual bool DCShorting() const { return false; }
    virtual bool DCAllowTest() const { return false; }
    virtual bool DCDUTShorted() const { return false; }
    virtual void DCSetTest(bool /*Run*/) {}
    // Ends a running DC test before its time for Reason (an emergency).
    virtual void DCCutTest(const QString& /*Reason*/) { DCSetTest(false); }
    virtual void DCSetShorting(bool /*On*/) {}
    // Ends a running shorting before its time for Reason (an emergency).
    virtual void DCCutShorting(const QString& /*Reason*/) { DCSetShorting(false); }
    virtual void DCResetAlarms() {}
    // The Tools button of the C tan delta or DC page: entry 1 "Edit Note" ..
    // 4 "Delete All Rows".
    virtual void PageTools(int /*Page*/, int /*Entry*/) {}
    // Sequence page.
    virtual void StartSequence() {}

    // Windows the keys open. The signal-analysis key is disabled while the
    // window is not in the program.
    virtual bool SignalAnalysisAvailable() const { return false; }
    virtual void ToggleSignalAnalysis(bool /*Expert*/) {}
    virtual void ShowFileManager() {}
    virtual void ShowAbout() {}
    // Told after the main window showed or freed the voltage selector tool window.
    virtual void ShowVoltageSelector(bool /*Show*/) {}

    // ---- start-up end and shutdown ----
    // The high-voltage source: off (trip reset) and alarms reset.
    virtual void HVSourceOffAndReset() {}
    // One poll of the control box.
    virtual void PollBox() {}
    // The DC tester's serial link (the close sequence closes it first and
    // reopens it when the program goes on).
    virtual void CloseTester() {}
    virtual void OpenTester() {}
    // Saves the modified calibration grids of the calibration page.
    virtual void SaveCalibrationGrids() {}
    // Whether the changed document is to be saved (the file manager asks):
    // mrYes or mrNo to go on, mrCancel to stay. Without a file manager
    // nothing is asked.
    virtual int CheckIfFileSaved(bool /*Closing*/ = false) { return 7; /* mrNo */ }
    // The CSV export of the document (the file manager); false on failure.
    virtual bool ExportCSV(const QString& /*DocumentFile*/) { return false; }
    // The data module's settings.
    virtual void StoreDataModuleSettings() {}
    // An error of a remote request (the remote controller's error queue).
    virtual void ReportRemoteError(const QString& /*Text*/) {}
    // The cell being measured (1-based; -1 none).
    virtual int CellToMeasure() const { return -1; }
    // The voltage trigger level of the scope tab's oscilloscope in percent;
    // false without that oscilloscope.
    virtual bool ScopeVoltageTriggerLevel(double& /*Percent*/) const { return false; }

    // The document's name and state for the title (the active document:
    // modified, or its ".save" copy exists).
    virtual QString DocumentFileName() const;
    virtual bool DocumentModified() const;
};
