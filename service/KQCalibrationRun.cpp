// The calibration runs of TKQCalibFrame: the factor backup, the start
// buttons, Start/StartAt/Stop, the 200 ms step and the result rows.
#include "service/KQCalibration.h"

#include "controls/gui/FChart.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/SGNavigator.h"
#include "core/Format.h"
#include "core/LogFile.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQResults.h"
#include "links/Datron4700.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/WallClock.h"

#include <QScopedValueRollback>

#include <cmath>
#include <complex>
#include <mutex>
#include <utility>

namespace {

// The run's step is due every 200 ms.
constexpr uint32_t StepInterval = 200;

// Setting Modified marks the grid for the saves that pass over unmodified grids, so the separating
// row reaches the file too.
void AppendBlankRow(TFStringGrid* Grid)
{
    Grid->SetGridSize(0, Grid->RowCount() + 1);
    Grid->Modified = true;
}

}  // namespace

// ---- factor backup -------------------------------------------------------------------------------

namespace {

// The kind of a run: 0 internal (gain stages), 1 external (shunts).
int KindOf(bool External)
{
    // The result indexes FKept and FAwaiting, and 1 - K gives the other kind, so the two values
    // must stay 0 and 1.
    return External ? 1 : 0;
}

}  // namespace

// Refreshes only the parts of the backup that no run has claimed. The part of a kept kind holds
// the factors from before its run and must not be overwritten with the present ones, which may be
// that run's defaults.
void TKQCalibFrame::SaveFactors()
{
    const TFactorSnapshot now = TakeSnapshot();
    if (!FKept[0])
        FactorBackup.Gains = now.Gains;
    if (!FKept[1])
        FactorBackup.Shunts = now.Shunts;
    // CalFrequency and InverseSignal belong to both kinds, so one kept kind is enough to freeze
    // them.
    if (!FKept[0] && !FKept[1]) {
        FactorBackup.CalFrequency = now.CalFrequency;
        FactorBackup.InverseSignal = now.InverseSignal;
    }
    FHasBackup = true;
}

// Claims the backup for one kind before its run changes the factors. A second call for a kept kind
// does nothing, so a repeated start cannot replace the good factors with defaults.
void TKQCalibFrame::KeepKind(int K)
{
    if (FKept[size_t(K)])
        return;
    const TFactorSnapshot now = TakeSnapshot();
    // The first kind kept takes the shared values. Say CalFrequency is 1.5 when kind 0 is kept and
    // the start then sets it to 0: keeping kind 1 afterwards skips this block, and the backup
    // still holds 1.5.
    if (!FKept[size_t(1 - K)]) {
        FactorBackup.CalFrequency = now.CalFrequency;
        FactorBackup.InverseSignal = now.InverseSignal;
    }
    if (K == 1)
        FactorBackup.Shunts = now.Shunts;
    else
        FactorBackup.Gains = now.Gains;
    FKept[size_t(K)] = true;
    FHasBackup = true;
    PublishKeptFactors();
}

// Builds the whole set anew and hands it to FGlobal, so it has to follow every change of FKept.
// The lists of a kind that is not kept stay empty, and with neither kept a default set replaces
// the earlier one.
void TKQCalibFrame::PublishKeptFactors()
{
    TKQGlobal::TKeptFactors k;
    auto copy = [](const TFactorList& From, TKQGlobal::TKeptFactors::TList& To) {
        To.clear();
        for (const TFactors& f : From)
            To.push_back({f.GainFact, f.Phase, f.PhaseExt});
    };
    for (size_t i = 0; i < 2; ++i) {
        if (FKept[0])
            copy(FactorBackup.Gains[i], k.Gains[i]);
        if (FKept[1])
            copy(FactorBackup.Shunts[i], k.Shunts[i]);
    }
    if (FKept[0] || FKept[1])
        k.CalFrequency = FactorBackup.CalFrequency;
    FGlobal.SetKeptFactors(std::move(k));
}

// Returns one kind's factors from the backup and stores them; without a kept backup it does
// nothing. With both kinds kept, PutBack(0) restores the gains and leaves the shared values alone,
// and PutBack(1) then restores the shunts together with the shared values.
void TKQCalibFrame::PutBack(int K)
{
    if (!FKept[size_t(K)])
        return;
    // Marked first: nothing the store sets off puts it back a second time.
    FKept[size_t(K)] = false;
    FAwaiting[size_t(K)] = false;
    // Starting from the present factors lets the other kind's values pass through unchanged; only
    // the parts assigned below are replaced.
    TFactorSnapshot s = TakeSnapshot();
    if (K == 1)
        s.Shunts = FactorBackup.Shunts;
    else
        s.Gains = FactorBackup.Gains;
    // The shared values go back with the last kind that kept them.
    if (!FKept[size_t(1 - K)]) {
        s.CalFrequency = FactorBackup.CalFrequency;
        s.InverseSignal = FactorBackup.InverseSignal;
        FHasBackup = false;
    }
    PublishKeptFactors();
    // The files kept them: the inputs and the files agree again.
    PutSnapshotAndStore(s);
}

// Ends the keeping in favour of the present factors. The backup's shared values are renewed as
// well: if the other kind is still kept, its later PutBack would otherwise bring back a
// CalFrequency from before this acceptance.
void TKQCalibFrame::AcceptKind(int K)
{
    FKept[size_t(K)] = false;
    FAwaiting[size_t(K)] = false;
    FactorBackup.CalFrequency = FGlobal.CalFrequency();
    FactorBackup.InverseSignal = FGlobal.InverseSignal.load();
    PublishKeptFactors();
}

// Drops the claim without touching the factors or the backup's shared values. NextRow uses it for
// a finished run that did not begin from defaults and so has nothing to go back to.
void TKQCalibFrame::ReleaseKind(int K)
{
    FKept[size_t(K)] = false;
    FAwaiting[size_t(K)] = false;
    PublishKeptFactors();
}

// Acts on the kind in ExtCalibration, so that field must still name the run being undone. It has
// no effect once the kind has been released or put back.
void TKQCalibFrame::RestoreFactors()
{
    PutBack(KindOf(ExtCalibration));
}

// FAwaiting is set in NextRow when a run from defaults reaches its end. Until the calculation is
// accepted the present factors of that kind are only defaults, and this replaces them with the
// backup.
void TKQCalibFrame::PutBackUncalculatedRun()
{
    for (int k = 0; k < 2; ++k)
        if (FAwaiting[size_t(k)])
            PutBack(k);
}

// ---- start and stop -------------------------------------------------------------------------------

void TKQCalibFrame::SetStartButtons(bool Run)
{
    // The order of the limits keeps the minimum at or below the maximum at each step: 0..4 becomes
    // 0..5 and then 5..5 for a run, and 5..5 becomes 0..5 and then 0..4 after it.
    for (TPanelButton* b : {bnCalibrationInt, bnCalibrationExt}) {
        if (Run) {
            b->SetPopup(false);
            b->SetStateMax(5);
            b->SetStateMin(5);
            b->SetState(5);
        } else {
            b->SetStateMin(0);
            b->SetStateMax(4);
            // The internal button keeps a state that already lies within 0 to 4; the external one
            // goes back to 0 in either case.
            if (b == bnCalibrationExt || b->State() > 4)
                b->SetState(0);
            b->SetPopup(true);
            b->PopupStateMin = 0;
            b->PopupStateMax = 4;
        }
        b->update();
    }
    // A calculation during a run would take the run's default factors for
    // the ones to go back to, and its rows are not complete yet.
    for (TPanelButton* b : {bnCalcCalibration, bnCalcExtCalibration})
        if (b)
            b->setEnabled(!Run);
}

// Serves both start buttons and also stops a run. For a start, states 1 and 2 load the default
// factors first while others run with the present ones; states 2 and 4 begin at the grid's current
// row, others at row 1.
void TKQCalibFrame::bnCalibrationIntClick(TPanelButton* Sender)
{
    if (FStarting)
        return;
    // Opening the calibrator's link or showing a message can take time; a further click in that
    // time is ignored. The guard resets the flag on each way out.
    const QScopedValueRollback<bool> guard(FStarting, true);
    // Both values are read once, before anything below changes them. The last check needs to know
    // whether this click was meant as a start, which Running() can no longer tell by then.
    const bool running = Running();
    const int state = Sender->State();
    // A start that would be refused changes nothing: neither the factors
    // nor the file.
    if (!running && (!TakeShownValues(this, QStringLiteral("Calibration not started")) ||
                     !CanStart(Sender == bnCalibrationExt)))
        return;
    // 1. A stop keeps the kind of the run it stops (its calibrator goes off).
    StartTime = Now();
    if (!running)
        ExtCalibration = Sender == bnCalibrationExt;
    // 2. A stop puts the backup back (StopRun below). After a finished run
    // of the kind that was not calculated the backup keeps the factors of
    // before it: the present ones are that run's defaults. The files keep
    // the kind's factors until its calculation is accepted.
    if (!running)
        KeepKind(KindOf(ExtCalibration));
    // NextRow reads this at the end of the run to decide whether the backup must wait for a
    // calculation.
    if (!running)
        FRunFromDefaults = state == 1 || state == 2;
    // 3.
    if (ExtCalibration && (FGlobal.NominalCapSwitch() != capExtern || FGlobal.ActConnection() != cnUSTA)) {
        FGlobal.SetConnection(cnUSTA);
        FGlobal.SetNominalCapSwitch(capExtern);
    }
    // 4. "Calibration Start" / "Calibration At" begin from the default factors.
    if (!running && (state == 1 || state == 2)) {
        // From here on the earlier values exist only in the backup, so KeepKind has to run before
        // this block.
        FGlobal.SetCalFrequency(0);
        FGlobal.InverseSignal.store(false);
        if (ExtCalibration) {
            FGlobal.DefaultSensorValues(TKQGlobal::rsOnlyShunts, false);
        } else {
            TCalcSettings cs = FGlobal.CalcSettings();
            // The internal run from defaults measures without the ADC compensation; Stop switches
            // it on again.
            cs.UseADCCompensation = false;
            FGlobal.SetCalcSettings(cs);
            FGlobal.DefaultSensorValues(TKQGlobal::rsOnlyGains, false);
        }
        FGlobal.SettingsChanged(true, lpByNormalOp);
        LoadCalFactors();
    }
    // 5.
    for (TFStringGrid* g : {sgSeq, sgSeqExt})
        if (g->Modified)
            g->Save(QString());
    // 6.
    if (running)
        StopRun();
    else if (state == 2 || state == 4)
        StartAt();
    else
        Start();
    // A start that fails after the defaults were stored (the calibrator
    // went after the check) puts the factors back as a stop does.
    if (!running && !Running())
        RestoreFactors();
}

// Runs the whole sequence: it names the result file after the kind and the serial number, moves
// the grid to row 1 and leaves the rest to StartAt, which begins at the current row.
void TKQCalibFrame::Start()
{
    TFStringGrid* m = MeasGrid();
    m->FileName = Format(ExtCalibration ? QStringLiteral("TestResults Extern SNr %s.csv")
                                        : QStringLiteral("TestResults Intern SNr %s.csv"),
                         [this] {
                             std::lock_guard<std::recursive_mutex> s(FGlobal.SettingsFile.Lock());
                             return FGlobal.Settings.SerialNr;
                         }());
    // Checked before the result grid is touched, so a refused start leaves no blank row behind.
    if (!CheckCalibrator())
        return;
    TFStringGrid* g = SeqGrid();
    if (g->RowCount() > 1)
        g->FocusCell(1, 1, true);
    // The blank row sets this run apart from earlier results. With 2 rows or fewer none is added,
    // and AddMeasurements can fill a still empty row 1.
    if (m->RowCount() > 2)
        AppendBlankRow(m);
    StartAt();
}

// Takes over the input fields first, so the caller works with what is shown even when no
// calibrator is needed. An internal run always passes. For an external one the link is opened here
// and stays open on success.
bool TKQCalibFrame::CheckCalibrator(bool WithMessage)
{
    FieldsToData();
    if (!ExtCalibration)
        return true;
    // Present only when the link opens and the calibrator answers on it.
    Datron4700->SetActive(true);
    FDatronChecked = true;
    UpdateDatron();
    if (Datron4700->Active())
        return true;
    if (WithMessage)
        ShowMessage(KQCalibTexts().SNoDatron);
    return false;
}

// CheckCalibrator reads the kind from ExtCalibration, so the field is lent the asked kind and
// restored on return. The opened link is not undone.
bool TKQCalibFrame::CanStart(bool External)
{
    const QScopedValueRollback<bool> kind(ExtCalibration, External);
    return CheckCalibrator();
}

// Begins at the current row of the sequence grid. It checks the calibrator itself because it is
// also called without Start. No values are sent to the source for the row here; that is left to
// the steps.
void TKQCalibFrame::StartAt()
{
    // 1.
    if (!CheckCalibrator())
        return;
    // Failures of the calibrator's link count from here.
    FCalibratorFailed = false;
    // 2.
    if (ExtCalibration) {
        Datron4700->SetRemoteActive(true);
        FGlobal.SetCalibrationMode(calExtern);
        FGlobal.SetNominalCapSwitch(capExtern);
        FGlobal.SetExternalACSource(true);
        bnCheckDatronClick(true);
        FGlobal.SetOpMode(opMeasure);
    } else {
        FGlobal.SetOpMode(opCalAC);
        FGlobal.SetCalibrationMode(calIntern);
    }
    // 3.
    FSeqState = ssInitRow;
    TFStringGrid* g = SeqGrid();
    // A current row inside the fixed header is moved to the first data row: with one fixed row,
    // Row() 0 gives 1.
    actRow = std::max(g->FixedRows(), g->Row());
    // 4.
    SetStartButtons(true);
    // The sequence prescribes the ranges of each row, so automatic ranging must not change them
    // during the run. Stop allows it again.
    FGlobal.SetEnableAutoRange(false);
    FNextStep = TickCount() + StepInterval;
    g->AdjustWidths(true, true);
    g->update();
}

// Undoes SelectStepRow on both grids: editing comes back and whole-row selection goes.
void TKQCalibFrame::ResetRunControls()
{
    FSeqState = ssIdle;
    for (TFStringGrid* g : {sgSeq, sgSeqExt}) {
        g->SetOptions((g->Options() | goEditing) & ~unsigned(goRowSelect));
        g->update();
    }
    SetStartButtons(false);
}

// Switches the source off and returns the device and settings to normal measuring, but leaves the
// factors alone. NextRow relies on that to keep the defaults for the calculation; to abandon a
// run, call StopRun.
void TKQCalibFrame::Stop()
{
    Datron4700->SetPowerOn(false);
    ResetRunControls();
    if (T63xxDeviceAbstract* dev = MeasDevice) {
        dev->SetDACVoltageEff(0);
        if (dev->StartupState() == 0)
            FGlobal.SetOpMode(opMeasure);
    }
    TCalcSettings cs = FGlobal.CalcSettings();
    if (!cs.UseADCCompensation) {
        cs.UseADCCompensation = true;
        FGlobal.SetCalcSettings(cs);
    }
    FGlobal.SetEnableAutoRange(true);
    if (ExtCalibration) {
        // The current is set to zero and remote control given up while the link is still open;
        // closing it comes last.
        Datron4700->SetACCurrent(0);
        Datron4700->SetRemoteActive(false);
        Datron4700->SetActive(false);
        UpdateDatron();
    }
    FGlobal.SetCalibrationMode(calOff);
    // The calibrator's link did not take the off: it goes out again once
    // the link answers, and the operator is told meanwhile.
    if (Datron4700->OffPending()) {
        FOffNoticeDue = true;
        FNextOffRetry = TickCount() + CalibratorOffRetryMs;
        ShowCalibratorOffLine(KQCalibTexts().SDatronOffPendingLine);
        WriteProgramLog(QStringLiteral("TKQCalibFrame: the calibrator's off did not go out, sent again when its "
                                       "link answers"));
    }
}

void TKQCalibFrame::ShowCalibratorOffLine(const QString& Text)
{
    sbBar->SetPanel(0, Text);
    sbBar2->SetPanel(0, Text);
}

// Called from each poll outside a step. It begins at most one attempt per CalibratorOffRetryMs,
// and the non-waiting send keeps the poll from blocking while a connection is being made.
void TKQCalibFrame::RetryCalibratorOff()
{
    // During a run a repeated off would cut the output the run needs, so an attempt under way is
    // forgotten as well.
    if (Running() || !Datron4700->OffPending()) {
        FOffRetryUnderWay = false;
        return;
    }
    // An attempt whose connection is being made is looked at on every poll.
    if (!FOffRetryUnderWay) {
        // The signed difference stays right when the 32-bit tick counter wraps: with the retry due
        // at 5 and the counter at 4294967290 it is -11, so not yet due.
        if (int32_t(TickCount() - FNextOffRetry) < 0)
            return;
        FNextOffRetry = TickCount() + CalibratorOffRetryMs;
    }
    const TDatron4700::TOffAttempt attempt = Datron4700->SendPendingOffWithoutWaiting();
    FOffRetryUnderWay = attempt == TDatron4700::TOffAttempt::UnderWay;
    if (attempt != TDatron4700::TOffAttempt::Sent)
        return;
    // A failure on the way was noted for no run.
    FCalibratorFailed = false;
    ShowCalibratorOffLine(KQCalibTexts().SDatronOffSent);
    WriteProgramLog(QStringLiteral("TKQCalibFrame: the calibrator's pending off went out"));
    UpdateDatron();
}

// Abandons a run. The factors go back before Stop, because Stop sets the state to ssIdle and the
// question whether a run was active could not be answered afterwards.
void TKQCalibFrame::StopRun()
{
    if (Running())
        RestoreFactors();
    Stop();
}

// Two kinds can be open at once: with an external run active and a finished internal one not yet
// calculated, StopRun puts back the shunts and the second call the gains.
void TKQCalibFrame::ServiceModeLeft()
{
    if (Running())
        StopRun();
    PutBackUncalculatedRun();
}

// Ends a run whose calibrator failed. Without a run only the flag is cleared.
void TKQCalibFrame::CalibratorLost()
{
    FCalibratorFailed = false;
    if (!Running())
        return;
    StopRun();
    // The stop's commands failed as well; the lamp shows the link's state.
    FCalibratorFailed = false;
    UpdateDatron();
    const TKQCalibTexts& tx = KQCalibTexts();
    // Stop may just have set FOffNoticeDue. Taking it here joins both texts in one message and
    // keeps PollTimer from showing the second one separately.
    ShowMessage(std::exchange(FOffNoticeDue, false) ? tx.SDatronLost + QStringLiteral("\r\n\r\n") + tx.SDatronOffPending
                                                    : tx.SDatronLost);
}

void TKQCalibFrame::SaveModifiedGrids()
{
    for (TFStringGrid* g : {sgSeq, sgMeas, sgSeqExt, sgMeasExt})
        if (g->Modified)
            g->Save(QString());
}

// The order matters: stopping the run may itself leave an off pending, which is then tried once
// more, and the grids are saved last.
void TKQCalibFrame::ProgramClosing()
{
    if (Running())
        StopRun();
    // A last attempt at an off the calibrator's link did not take.
    if (Datron4700->OffPending())
        Datron4700->SendPendingOff();
    PutBackUncalculatedRun();
    SaveModifiedGrids();
}

// ---- the step --------------------------------------------------------------------------------------

bool TKQCalibFrame::PollTimer()
{
    // Leaving service mode and a lost calibrator are handled before the step, so no further values
    // go out for a run that has to end. The result is true only when a step was carried out.
    if (Running() && !FGlobal.InService) {
        ServiceModeLeft();
        return false;
    }
    if (Running() && FCalibratorFailed) {
        CalibratorLost();
        return false;
    }
    // The flag is cleared before the message opens, so a poll arriving while it is shown does not
    // open it again.
    if (!Running() && std::exchange(FOffNoticeDue, false))
        ShowMessage(KQCalibTexts().SDatronOffPending);
    RetryCalibratorOff();
    // FInProcess keeps polls out while a step is still waiting in a delay or a message.
    if (!Running() || FInProcess || int32_t(TickCount() - FNextStep) < 0)
        return false;
    ProcessSequence();
    // Counted from the end of the step, so a step that took a second is not followed by a burst of
    // overdue ones.
    FNextStep = TickCount() + StepInterval;
    return true;
}

// Marks the row being measured and blocks editing of the grid while the run uses it. Only a
// visible grid takes the keyboard focus.
void TKQCalibFrame::SelectStepRow(TFStringGrid* Grid, int Row)
{
    Grid->SetOptions((Grid->Options() & ~unsigned(goEditing)) | goRowSelect);
    Grid->FocusCell(1, Row, true);
    Grid->SetSelection({Grid->FixedCols(), Row, Grid->ColCount() - 1, Row});
    Grid->MakeVisible(1, Row);
    if (Grid->isVisible())
        Grid->setFocus();
    Grid->update();
}

// Columns 0 and 1 hold the test value and frequency, columns 2 to 7 the indexes read here. The
// fields are overwritten even when the result is false, so they may be used only after true.
bool TKQCalibFrame::ReadStepIndexes(TFStringGrid* Grid, int Row)
{
    auto index = [&](int c) {
        int v = 0;
        return TryStrToInt(Trim(Grid->Cells(c, Row)), v) ? v : -1;
    };
    RefShunt = index(2);
    RefShuntGain = index(3);
    RefGain = index(4);
    DUTShunt = index(5);
    DUTShuntGain = index(6);
    DUTGain = index(7);
    // Empty or non-numeric cells arrive here as -1. Columns 3 and 6 are not tested and may be
    // empty.
    if (RefShunt == -1 || RefGain == -1 || DUTShunt == -1 || DUTGain == -1)
        return false;
    // An index outside an input's tables is as wrong as a missing one: no
    // range could ever match it.
    std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
    const TCurrentSensor* ref = FGlobal.Ref.get();
    const TCurrentSensor* test = FGlobal.Test.get();
    if (!ref || !test)
        return false;
    // The gains have a second limit, gnGain10, because the internal step casts them to TFWGains.
    return RefShunt >= 0 && RefShunt <= ref->LastShunt() && RefGain >= 0 && RefGain <= ref->LastGain() &&
           RefGain <= int(gnGain10) && DUTShunt >= 0 && DUTShunt <= test->LastShunt() && DUTGain >= 0 &&
           DUTGain <= test->LastGain() && DUTGain <= int(gnGain10);
}

// Compares the ranges both inputs are at now with those the row asks for. A missing input counts
// as not there yet.
bool TKQCalibFrame::SensorsAtStepRanges() const
{
    std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
    const TCurrentSensor* ref = FGlobal.Ref.get();
    const TCurrentSensor* test = FGlobal.Test.get();
    return ref && test && ref->ShuntIdx() == RefShunt && ref->GainIdx() == RefGain && test->ShuntIdx() == DUTShunt &&
           test->GainIdx() == DUTGain;
}

void TKQCalibFrame::NextRow()
{
    TFStringGrid* g = SeqGrid();
    // With 4 rows, actRow 3 is the last: 3 + 1 >= 4 ends the run.
    if (actRow + 1 >= g->RowCount()) {
        FSeqState = ssIdle;
        // Its defaults stay for the calculation; the backup waits for it. A
        // verification leaves the factors it ran with.
        const int k = KindOf(ExtCalibration);
        // A run from defaults leaves its kind waiting for the calculation. A verification releases
        // the kind, except when an earlier run from defaults still waits: then the backup has to
        // survive the verification.
        if (FRunFromDefaults && FKept[size_t(k)])
            FAwaiting[size_t(k)] = true;
        else if (!FAwaiting[size_t(k)])
            ReleaseKind(k);
        Stop();
        ShowMessage(KQCalibTexts().SSequenceFinished);
    } else {
        ++actRow;
        g->update();
    }
}

// Carries out one state per call. A row goes from ssInitRow to ssSetValues, with ssWaitForZero
// between them for an external run, then to ssWaitMeas, which either records the row or goes back
// to ssSetValues. Messages and the delay let other calls in, hence the FInProcess guard.
void TKQCalibFrame::ProcessSequence()
{
    if (FInProcess)
        return;
    const QScopedValueRollback<bool> guard(FInProcess, true);
    const TKQCalibTexts& tx = KQCalibTexts();
    TFStringGrid* g = SeqGrid();
    T63xxDeviceAbstract* dev = MeasDevice;
    switch (FSeqState) {
    case ssIdle:
        break;
    case ssInitRow: {
        // 1.
        if (TKQResultsExt* R = FGlobal.KQResults.get()) {
            std::lock_guard<TKQResultsExt> l(*R);
            if (R->AvgTg) {
                RefAvg->Assign(*R->AvgTg);
                DUTAvg->Assign(*R->AvgTg);
                PhiAvg->Assign(*R->AvgTg);
            }
        }
        // 2. Blank rows separate the results, with a new date after them.
        while (Running() && actRow < g->RowCount() && IsBlankStr(g->Cells(0, actRow))) {
            StartTime = Now();
            NextRow();
            AppendBlankRow(MeasGrid());
        }
        // Blank rows at the end of the sequence finish the run inside NextRow, and then there is
        // no row left to prepare.
        if (!Running())
            break;
        // 3.
        const QString unit = ExtCalibration ? QStringLiteral("A") : QStringLiteral("V");
        TestVal = StrToFloatUnitValue(g->Cells(0, actRow), unit);
        // An unreadable value becomes 0, which ssWaitMeas takes as the reason to stop the run.
        if (!std::isfinite(TestVal))
            TestVal = 0;
        TestFreq = StrToFloatUnitValue(g->Cells(1, actRow), QStringLiteral("Hz"));
        // 4.
        if (!ReadStepIndexes(g, actRow)) {
            ShowMessage(tx.SSequenceWrong);
            StopRun();
            break;
        }
        // 5.
        if (ExtCalibration && dev) {
            double refPeak = 0, testPeak = 0;
            {
                // The lock covers only the calculation, so it is not held while a message waits
                // for the operator.
                std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
                refPeak = FGlobal.Ref->CalcCurrentPeak(dev->ADCFullScale(), RefShunt, RefGain);
                testPeak = FGlobal.Test->CalcCurrentPeak(dev->ADCFullScale(), DUTShunt, DUTGain);
            }
            if (TestVal > refPeak)
                ShowMessage(Format(tx.STestCurrentTooHigh, TestVal, RefShunt, RefGain));
            if (TestVal > testPeak)
                ShowMessage(Format(tx.STestCurrentTooHigh, TestVal, DUTShunt, DUTGain));
            // A current above a peak only warns and the row goes on, unless the run was stopped
            // while the message was open.
            if (!Running())
                break;
        }
        // 6.
        SelectStepRow(g, actRow);
        FSeqState = ssSetValues;
        if (ExtCalibration) {
            // This lies under the 0.001 limit of the next state, so the ranges are switched with
            // almost no current flowing.
            Datron4700->SetACCurrent(0.0007);
            FSeqState = ssWaitForZero;
        }
        break;
    }
    case ssWaitForZero: {
        Datron4700->SetACCurrent(0.0007);
        const RKQgDResults v = FGlobal.CopiedValues();
        if (v.IRefEff < 0.001) {
            // Reached only once the measured reference current is below the limit; until then each
            // step repeats the small current and waits.
            FGlobal.SetHWRanges(RefShunt, RefGain, DUTShunt, DUTGain, false);
            QString refName, testName;
            double refGainShunt = 1, testGainShunt = 1;
            {
                std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
                const TCurrentSensor& ref = *FGlobal.Ref;
                const TCurrentSensor& test = *FGlobal.Test;
                const double w = 2 * M_PI * TestFreq;
                // The phase angle of R + jwL of the test shunt minus that of the reference. With R
                // = 1 for both and wL of 0.01 and 0.002 it is about 0.008 rad. ActShunt and ActLs
                // belong to the active ranges, so this follows SetHWRanges.
                ShuntPhiSensorCorrection = std::arg(std::complex<double>(test.ActShunt(), w * test.ActLs())) -
                                           std::arg(std::complex<double>(ref.ActShunt(), w * ref.ActLs()));
                refName = ref.Shunts[size_t(RefShunt)]->Name;
                testName = test.Shunts[size_t(DUTShunt)]->Name;
                refGainShunt = ref.ActGainStage().Shunt;
                testGainShunt = test.ActGainStage().Shunt;
            }
            sbBar->SetPanel(0, Format(tx.SStatusWaitForZero, g->Cells(0, actRow), g->Cells(1, actRow), refName,
                                      refGainShunt, testName, testGainShunt, ShuntPhiSensorCorrection));
            FSeqState = ssSetValues;
        }
        break;
    }
    case ssSetValues: {
        // 1.
        if (ExtCalibration) {
            Datron4700->SetACCurrent(TestVal);
            Datron4700->SetFrequency(TestFreq);
            // The output goes on only after current and frequency are set.
            Datron4700->SetPowerOn(true);
            // Leaves the switch for the check at the end of the method, which ends the run.
            if (FCalibratorFailed)
                break;
            FGlobal.UpdateHWRanges();
        } else if (dev) {
            dev->SetDACVoltageEff(TestVal);
            dev->SetDACFrequency(TestFreq);
            dev->SetGainREF(TFWGains(RefGain));
            dev->SetGainTEST(TFWGains(DUTGain));
        }
        // 2.
        if (!ExtCalibration || SensorsAtStepRanges()) {
            FGlobal.ResetAverages(false);
            FGlobal.SettingsChanged(false, lpByCalibration);
            FSeqState = ssWaitMeas;
            // The settling time counts from here, so each return to ssSetValues starts it afresh.
            FWaitStart = TickCount();
            break;
        }
        // 3. The ranges again, a second for them to settle.
        FGlobal.SetHWRanges(RefShunt, RefGain, DUTShunt, DUTGain, true);
        // The state stays ssSetValues, so the next step sends the values and compares the ranges
        // again.
        DelayMs(1000);
        // A stop meanwhile ends the step here.
        if (!Running() || FSeqState != ssSetValues)
            break;
        // The grid or the inputs may have changed during the delay, so the row's indexes are read
        // and checked anew.
        if (!ReadStepIndexes(g, actRow)) {
            ShowMessage(tx.SSequenceWrong);
            StopRun();
        }
        break;
    }
    case ssWaitMeas: {
        const RKQgDResults v = FGlobal.CopiedValues();
        // 1.
        const uint32_t wait = ExtCalibration ? ExtWaitTime : IntWaitTime;
        // Stays 0 when there are no results or no average to ask; the count test below then passes
        // at once.
        int needed = 0;
        if (TKQResultsExt* R = FGlobal.KQResults.get()) {
            std::lock_guard<TKQResultsExt> l(*R);
            if (R->AvgTg)
                needed = R->AvgTg->NrOfAverage();
        }
        // The run's own average may be shorter than the live one: with 10 against 20, 10 values
        // are enough.
        if (ExtCalibration)
            needed = std::min(RefAvg->NrOfAverage(), needed);
        // 2.
        const uint32_t elapsed = TicksSince(FWaitStart);
        sbBar->SetPanel(1, Format(tx.SStatusSetupTime, int(elapsed / 1000), int(wait / 1000), RefAvg->Count(), needed));
        // 3. Until the source has settled the averages start afresh.
        if (elapsed < wait) {
            RefAvg->ClearRange = 0.002;
            DUTAvg->ClearRange = 0.002;
            PhiAvg->ClearRange = 0.003;
            RefAvg->Clear(TestVal, 0, false);
            DUTAvg->Clear(TestVal, 0, false);
            PhiAvg->Clear(v.PhiSensorCorr, 0, false);
        }
        // 4.
        sbBar2->SetPanel(0, sbBar->Panel(0));
        sbBar2->SetPanel(1, sbBar->Panel(1));
        // 5.
        const double measured = ExtCalibration ? v.IRefEff : v.URefSensorEff;
        // Tested first, because the next condition divides by TestVal.
        if (TestVal == 0) {
            StopRun();
        } else if (std::fabs(measured - TestVal) / std::fabs(TestVal) >= 0.2) {
            // The measured value is off by 20 % or more: for 5, a reading of 3.9 gives 0.22 and
            // the values are sent again, while 4.5 gives 0.1 and passes. This also applies during
            // the settling time, which therefore restarts until the source is near its target.
            FSeqState = ssSetValues;
        } else if (RefAvg->Count() >= needed) {
            // Must come before NextRow, since it copies the sequence row at actRow.
            AddMeasurements();
            NextRow();
            // After the last row NextRow has ended the run; setting ssInitRow then would overwrite
            // ssIdle.
            if (Running())
                FSeqState = ssInitRow;
        }
        break;
    }
    }
    // A command the calibrator did not take ends the run.
    if (FCalibratorFailed)
        CalibratorLost();
}

// Collects the inputs of one result row from the source, the factors in use, the averages and the
// latest values, and lets CalibResultRow turn them into cells.
void TKQCalibFrame::AddMeasurements()
{
    TFStringGrid* m = MeasGrid();
    TFStringGrid* g = SeqGrid();
    T63xxDeviceAbstract* dev = MeasDevice;
    const RKQgDResults v = FGlobal.CopiedValues();
    TCalibRowInputs in;
    in.External = ExtCalibration;
    in.Date = CalibDateText(StartTime);
    if (ExtCalibration) {
        in.Applied = Datron4700->ACCurrent();
        in.AppliedFreq = Datron4700->Frequency();
    } else if (dev) {
        in.Applied = dev->DACVoltageEff();
        in.AppliedFreq = dev->DACFrequency();
    }
    in.Step = g->GetRows(actRow);
    {
        // The stage pointers point into the inputs' own objects, so the factors are copied before
        // the lock is released.
        std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
        const TCurrentSensor* ref = FGlobal.Ref.get();
        const TCurrentSensor* test = FGlobal.Test.get();
        const TAmplifier* re = nullptr;
        const TAmplifier* te = nullptr;
        if (ExtCalibration) {
            if (ref)
                re = &ref->ActShuntStage();
            if (test)
                te = &test->ActShuntStage();
        } else if (dev) {
            // The internal run records the gain stage the device is set to. An index above
            // LastGain leaves the pointer null, and the factor and phase keep the defaults of
            // TCalibRowInputs.
            if (ref && int(dev->GainREF()) <= ref->LastGain())
                re = ref->Gains[size_t(dev->GainREF())].get();
            if (test && int(dev->GainTEST()) <= test->LastGain())
                te = test->Gains[size_t(dev->GainTEST())].get();
        }
        if (re) {
            in.RefFactor = re->GainFact;
            in.RefPhase = re->Phase;
        }
        if (te) {
            in.TestFactor = te->GainFact;
            in.TestPhase = te->Phase;
        }
    }
    in.RefMean = RefAvg->MeanVal();
    in.DUTMean = DUTAvg->MeanVal();
    in.PhiMean = PhiAvg->MeanVal();
    in.URefSensorEff1st = v.URefSensorEff1st;
    in.UTestSensorEff1st = v.UTestSensorEff1st;
    in.ADCMaxVolt = dev ? dev->ADCMaxVolt() : 2.5;
    in.Frequency = v.Frequency;
    const QStringList cells = CalibResultRow(in);
    int row;
    // A grid with the header and one blank row takes the first result in row 1. Otherwise a row is
    // appended: 2 filled rows become 3, and the result goes to row 2.
    if (m->RowCount() == 2 && IsBlankStr(m->Cells(1, 1))) {
        row = 1;
    } else {
        m->SetGridSize(0, m->RowCount() + 1);
        row = m->RowCount() - 1;
    }
    // Bounded by both counts, so a grid with fewer columns drops the surplus cells.
    for (int c = 0; c < cells.size() && c < m->ColCount(); ++c)
        m->SetCells(c, row, cells[c]);
    m->AdjustWidths(true, true);
    // Both navigators are told, but only the chart of the run's kind is rebuilt.
    SGNavMeas->DataChanged();
    SGNavMeasExt->DataChanged();
    (ExtCalibration ? ctMeasExt : ctMeas)->BuildSeries();
    m->Modified = true;
}
