// The analyzer's high-voltage built-ins: AC voltage with recording on the C
// tan delta page, DC shorting and DC measurement on the DC resistivity page.
//
// Each walks its steps (ProcState): 0/1 the owner mark (the AC built-ins
// wait while another heating holds it, the DC built-ins while anyone does),
// 2 arguments, limits, the mark taken, the prompt; 3 the prompt's answer; 4
// the instrument runs. The voltage comes on only at step 3, once the mark is
// the heating's own; a mark another heating took meanwhile is waited for
// there with the step's wait message. While the box forbids a voltage (an
// open interlock, its emergency) a built-in that would switch one on breaks
// its run at these steps, with the reason, instead of waiting.
#include "app/core/KQSeqFunctions.h"

#include "app/core/KQ6350Limits.h"
#include "app/core/KQSeqHost.h"
#include "core/Format.h"
#include "core/SIFormats.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQMessages.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqInterpreter.h"

#include <any>
#include <cstdint>
#include <memory>

namespace {

// The arguments of a high-voltage built-in, kept from the step that pops
// them to its last step.
struct TSqHVState {
    double Voltage = 0;
    double Frequency = 0;
    QByteArray SampleId;
    int32_t Seconds = 0;
    uint32_t Start = 0;  // tick of the deadline's start (AC_Record)
    int Cell = -1;       // the test's cell (DC_Measure)
    // The answer to DC_Measure's voltage question (mrNone while it is open).
    std::shared_ptr<int> VoltageAnswer;
};

// Whose rows a heating records: taken when its AC built-in selects the
// heating at the prompt's answer, so a row recorded later carries that
// heating, its cell and the built-in's sample identifier whatever another
// heating's sequence selects or sets meanwhile. No selection at the record
// itself: the data module's setters would save the document or load a
// cell's own document in the middle of a measurement.
TSeqRecordSource& SqRowSource(THeatings H) { return SeqAnalyzer().RowSource(H); }

TSqHVState& SqHVState(TSeqInterpreter& I)
{
    if (!std::any_cast<TSqHVState>(&I.ProcObjects))
        I.ProcObjects = TSqHVState();
    return *std::any_cast<TSqHVState>(&I.ProcObjects);
}

// The AC built-ins go on while the mark is free or the heating's own.
bool SqACPathFree(THeatings H) { return !IsHVOwned() || HVOwner() == int32_t(H); }

// A voltage as the progress texts show it ("1.5 k", "230 ").
QString SqVolts(double V, int Decimals) { return FloatToStrMode(0, Decimals, 3, V, 1, true); }

// A DC test of the heating (running or still ending) or a shorting has the
// DC outputs on: the heating's own mark is no free path for an AC voltage.
bool SqDCOutputsInUse(THeatings H)
{
    const ISeqDCPage* dc = SeqAnalyzer().DCPage;
    return dc && (dc->TestOf(H) || dc->IsShorting());
}

// No voltage comes on while the box forbids one (an open interlock, its
// emergency): True, and the run breaks with the reason in its message and
// the log; nothing waits for the box to allow it again.
bool SqSwitchOnRefused(TSeqInterpreter& I, THeatings H)
{
    const QString why = SeqAnalyzer().Instrument().HVSwitchOnRefusal();
    if (why.isEmpty())
        return false;
    SeqBreak(I);
    I.SeqMessage(LogSeqStopped(SeqHeatingName(H), why));
    return true;
}

// Steps 0 and 1 of the AC built-ins: True (on to step 2) while the mark is
// free or the heating's own and no DC output is on under it; otherwise the
// wait message, at step 1.
bool SqACPathWaited(TSeqInterpreter& I, THeatings H, const QString& Wait)
{
    if (!SqACPathFree(H) || SqDCOutputsInUse(H)) {
        I.SeqMessage(Wait);
        I.ProcState = 1;
        return false;
    }
    I.ProcState = 2;
    return true;
}

// Step 3: True once the heating's prompt was answered OK and the mark is the
// run's own; Break or Cancel breaks the run, a mark another heating took
// meanwhile is waited for with the wait message.
bool SqAnsweredWithMark(TSeqInterpreter& I, THeatings H, const QString& Wait)
{
    const int answer = SeqOwnPrompt(I).ModalResult();
    if (answer == mrCancel) {
        SeqBreak(I);
        return false;
    }
    if (answer != mrOk)
        return false;
    if (!HoldOrAcquireHVOwner(H)) {
        I.SeqMessage(Wait);
        return false;
    }
    return true;
}

// Step 3 of the AC built-ins: once answered with the mark, on to step 4 on
// the C tan delta page with the heating selected.
bool SqACAnswered(TSeqInterpreter& I, THeatings H, const QString& Wait)
{
    if (SqSwitchOnRefused(I, H) || !SqAnsweredWithMark(I, H, Wait))
        return false;
    I.ProcState = 4;
    SeqAnalyzer().MainWindow().ShowManualPage();
    if (!SeqSelectHeating(I, H))
        return false;
    SqRowSource(H) = TSeqRecordSource{H, SeqAnalyzer().Instrument().ActCellToMeasure(), QString()};
    return true;
}

// True while the run goes on; a stopped run ends the walk.
bool SqStillRunning(TSeqInterpreter& I)
{
    if (I.IsRunning())
        return true;
    SeqEndWalk(I);
    return false;
}

// The sample identifier to a page's field and to the document, and to the
// heating's rows.
void SqSampleIdToManualPage(THeatings H, const QByteArray& Id)
{
    const QString id = SeqText(Id);
    SqRowSource(H).SampleId = id;
    SeqAnalyzer().ManualPage().SetSampleId(id);
    SeqWriteSampleId(id);
}

// The measurement of step 4 is over: the readings are kept and recorded as
// the heating's row. Without fresh results of the unit (none came, or the
// copy was held too long) nothing of before is kept as this recording's: the
// kept values are not numbers, so GetMeasData breaks the run when it reads
// one; the row holds "--" for them and the run goes on; the note that says
// so and why, for the run's message and the log, is returned (empty with
// fresh results).
QString SqRecord(THeatings H, const QString& Builtin)
{
    TSeqAnalyzer& a = SeqAnalyzer();
    ISeqInstrument& inst = a.Instrument();
    const QString why = inst.NoResultsReason();
    const bool fresh = why.isEmpty();
    a.SavedResults(H) = fresh ? inst.CopyResults() : SeqNotMeasuredResults();
    a.SetRecorded(H);
    a.ManualPage().Record(SqRowSource(H));
    if (fresh)
        return QString();
    const QString note = QStringLiteral("%1: %2 The row holds \"--\".").arg(Builtin, why);
    AnalyzerLog(note);
    return note;
}

// The DC page is needed for shorting and measuring: without it the run
// breaks (nothing would be shorted or measured).
ISeqDCPage* SqDCPage(TSeqInterpreter& I, const char* Builtin)
{
    ISeqDCPage* dc = SeqAnalyzer().DCPage;
    if (!dc) {
        AnalyzerLog(QStringLiteral("%1: there is no DC resistivity page, the sequence breaks").arg(QLatin1String(Builtin)));
        SeqBreak(I);
    }
    return dc;
}

// Steps 0 to 2 of the DC built-ins: wait while any heating holds the owner
// mark (the own one too: an AC voltage of this heating first), then take it
// and show the connection prompt; step 3 waits for its answer.
void SqDCStepsToPrompt(TSeqInterpreter& I, THeatings H, TSeqPromptKind Kind, const QString& Caption,
                       const QString& Wait)
{
    if (SqSwitchOnRefused(I, H))
        return;
    if (IsHVOwned()) {
        I.SeqMessage(Wait);
        I.ProcState = 1;
        return;
    }
    AcquireHVOwner(H);
    ShowSeqPrompt(Kind, Caption, H);
    I.ProcState = 3;
}

// Step 3 of the DC built-ins: once answered with the mark, the DC page is
// shown.
bool SqDCAnswered(TSeqInterpreter& I, THeatings H, const QString& Wait)
{
    if (SqSwitchOnRefused(I, H) || !SqAnsweredWithMark(I, H, Wait))
        return false;
    SeqAnalyzer().MainWindow().ShowDCPage();
    return true;
}

// The end of a DC built-in's step 4: the run's mark freed, the walk over.
void SqDCEnd(TSeqInterpreter& I, THeatings H)
{
    ReleaseHVOwner(H);
    I.SeqMessage(QString());
    SeqEndWalk(I);
}

// A DC test or shorting cut before its time (Cut: why; empty when it ran to
// its end) did not do what the run goes on from: the run breaks, as when
// its AC voltage is lost (the rows measured until then stay), and says why
// (Text: the message with the reason as %1) in its message and the log.
void SqBreakOnCut(TSeqInterpreter& I, THeatings H, const QString& Text, const QString& Cut)
{
    if (Cut.isEmpty())
        return;
    const QString why = Text.arg(Cut.simplified());
    AnalyzerLog(QStringLiteral("%1 of %2, the sequence breaks").arg(why, SeqHeatingName(H)));
    SeqBreak(I);
    I.SeqMessage(why);
}

// The heating's high-voltage lamp on, and the pages told.
void SqHVLampOn(ISeqInstrument& Inst, THeatings H)
{
    Inst.SetHVLamp(H, true);
    Inst.PostNotifyAll(wm_StatusChanged, olStatusHV, 0);
}

// No reading is taken with the voltage off (the run breaks; a voltage that
// went off by itself says why) or after the run broke: True while both hold.
bool SqHVStillOn(TSeqInterpreter& I, ISeqInstrument& Inst)
{
    if (!Inst.HVOn()) {
        SeqBreak(I);
        if (const QString why = Inst.HVOffItself(); !why.isEmpty())
            I.SeqMessage(LogSeqStopped(SeqHeatingName(SeqHeat(I)), why));
        return false;
    }
    return SqStillRunning(I);
}

// The reading of step 4 may be recorded: it is accurate, or the test input
// is parked for want of signal and the operator chose to go on anyway (such
// a reading never becomes accurate, and nobody else would end the wait).
bool SqReadingTaken(ISeqInstrument& Inst) { return Inst.IsMeasuringAccurate() || Inst.NoSignalAccepted(); }

// AC_ApplyVoltage (Apply) and AC_HVOn.
void SqACVoltage(TSeqInterpreter& I, bool Apply)
{
    TSeqAnalyzer& a = SeqAnalyzer();
    ISeqInstrument& inst = a.Instrument();
    const THeatings h = SeqHeat(I);
    const QString wait = QStringLiteral("Wait for AC HVOn");
    switch (I.ProcState) {
    case 0:
    case 1:
        if (SqSwitchOnRefused(I, h) || !SqACPathWaited(I, h, wait))
            return;
        [[fallthrough]];
    case 2: {
        TSqHVState st;
        if (Apply)
            st.SampleId = I.StrFromStack();
        st.Frequency = I.DoubleFromStack();
        st.Voltage = I.DoubleFromStack();
        const QString prefix = Apply ? QStringLiteral("AC:ApplyVoltage:") : QStringLiteral("AC:HVOn:");
        if (!CheckSeqLimit(I, prefix + QStringLiteral("Frequency"), inst.MaxFrequency(), inst.MinFrequency(),
                           st.Frequency) ||
            !CheckSeqLimit(I, prefix + (Apply ? QStringLiteral("AC Voltage") : QStringLiteral("Voltage")),
                           inst.MaxSystemACVoltage(), 0, st.Voltage) ||
            !SqStillRunning(I))
            return;
        HoldOrAcquireHVOwner(h);
        I.SeqMessage(Apply ? Format(QStringLiteral("AC:ApplyVoltage (%sV)"), SqVolts(st.Voltage, 3))
                           : Format(QStringLiteral("sqAC_HVOn(%.1f V)"), st.Voltage));
        a.MainWindow().ShowManualPage();
        ShowSeqPrompt(SeqOwnPrompt(I).SkipHVOnMsg() ? TSeqPromptKind::HVNotice : TSeqPromptKind::HVConnect,
                      Apply ? QStringLiteral("AC:ApplyVoltage  ") : QStringLiteral("AC:HVOn"), h);
        I.ProcObjects = st;
        I.ProcState = 3;
        return;
    }
    case 3: {
        if (!SqACAnswered(I, h, wait))
            return;
        const TSqHVState st = SqHVState(I);
        inst.HVSetRefFrequency(st.Frequency);
        inst.HVSetRefACVoltage(st.Voltage);
        if (Apply) {
            SqSampleIdToManualPage(h, st.SampleId);
            inst.HVResetAutoVoltage();
        } else {
            inst.ResetAverages();
        }
        inst.HVSetOn();
        SqHVLampOn(inst, h);
        return;
    }
    case 4:
        if (inst.DataValid())
            I.SeqMessage(Format(QStringLiteral("AC:Wait for Stabilized (%sV)"), SqVolts(inst.HVRefACVoltage(), 1)));
        if (!SqHVStillOn(I, inst))
            return;
        if (!inst.ACVoltageStabilized() || (Apply && !SqReadingTaken(inst)))
            return;
        if (Apply) {
            I.SeqMessage(SqRecord(h, QStringLiteral("AC:ApplyVoltage")));
        } else {
            I.SeqMessage(Format(QStringLiteral("AC:HVOn (%sV)"), SqVolts(inst.CopyResults().UEff, 1)));
            I.SeqMessage(QString());
        }
        SeqEndWalk(I);
        return;
    default:
        SeqEndWalk(I);
        return;
    }
}

}  // namespace

namespace SeqFunctions {

void AC_ApplyVoltage(TSeqInterpreter& I) { SqACVoltage(I, true); }

void AC_HVOn(TSeqInterpreter& I) { SqACVoltage(I, false); }

void AC_Record(TSeqInterpreter& I)
{
    TSeqAnalyzer& a = SeqAnalyzer();
    ISeqInstrument& inst = a.Instrument();
    const THeatings h = SeqHeat(I);
    const QString wait = QStringLiteral("AC Record");
    switch (I.ProcState) {
    case 0:
    case 1:
        if (SqSwitchOnRefused(I, h) || !SqACPathWaited(I, h, wait))
            return;
        [[fallthrough]];
    case 2: {
        TSqHVState st;
        st.Seconds = I.IntFromStack();
        st.SampleId = I.StrFromStack();
        st.Start = TickCount();
        if (!SqStillRunning(I))
            return;
        HoldOrAcquireHVOwner(h);
        I.SeqMessage(Format(QStringLiteral("AC:Record for (%.d s)"), st.Seconds));
        a.MainWindow().ShowManualPage();
        I.ProcObjects = st;
        // No prompt: the heating's last answer decides at once.
        I.ProcState = 3;
        [[fallthrough]];
    }
    case 3: {
        if (!SqACAnswered(I, h, wait))
            return;
        TSqHVState& st = SqHVState(I);
        SqSampleIdToManualPage(h, st.SampleId);
        st.Start = TickCount();
        if (!inst.HVOn()) {
            inst.HVResetAutoVoltage();
            inst.HVSetOn();
        }
        inst.ResetAverages();
        SqHVLampOn(inst, h);
        return;
    }
    case 4: {
        const TSqHVState& st = SqHVState(I);
        const double remaining = double(int64_t(st.Seconds) * 1000 - int64_t(TicksSince(st.Start))) / 1000.0;
        I.SeqMessage(Format(QStringLiteral("AC:Wait for Record(%.1f s)"), remaining));
        if (!SqHVStillOn(I, inst))
            return;
        if ((!inst.ACVoltageStabilized() || !SqReadingTaken(inst)) && remaining > 0)
            return;
        const QString note = SqRecord(h, QStringLiteral("AC:Record"));
        inst.SendNotifyAll(wm_KQDocSave, 8, 0);
        I.SeqMessage(note);
        SeqEndWalk(I);
        return;
    }
    default:
        SeqEndWalk(I);
        return;
    }
}

void AC_NewSerie(TSeqInterpreter& I)
{
    if (!SeqSelectionWaited(I))
        return;
    if (!SeqSelectHeating(I, SeqHeat(I)))
        return;
    SeqAnalyzer().ManualPage().NewSerie();
}

void AC_HVOff(TSeqInterpreter& I)
{
    TSeqAnalyzer& a = SeqAnalyzer();
    ISeqInstrument& inst = a.Instrument();
    const THeatings h = SeqHeat(I);
    switch (I.ProcState) {
    case 0:
    case 1:
        // Never a voltage whose mark another heating holds.
        if (!SqACPathWaited(I, h, QStringLiteral("Wait for AC HVOff")))
            return;
        [[fallthrough]];
    case 2:
        if (!SqStillRunning(I))
            return;
        HoldOrAcquireHVOwner(h);
        inst.HVSetOff(true);
        I.SeqMessage(QStringLiteral("AC_HVOff)"));
        a.MainWindow().ShowManualPage();
        I.ProcState = 3;
        return;
    case 3:
        if (inst.HVOn()) {
            SeqBreak(I);
            return;
        }
        a.MainWindow().ShowManualPage();
        if (!SeqSelectHeating(I, h))
            return;
        inst.SetHVLamp(h, inst.HVOn());
        inst.PostNotifyAll(wm_StatusChanged, olStatusHV, 0);
        ReleaseHVOwner(h);
        I.SeqMessage(QString());
        SeqEndWalk(I);
        return;
    default:
        SeqEndWalk(I);
        return;
    }
}

void DC_Shorting(TSeqInterpreter& I)
{
    ISeqInstrument& inst = SeqAnalyzer().Instrument();
    const THeatings h = SeqHeat(I);
    const QString wait = QStringLiteral("Wait for DC Shorting");
    ISeqDCPage* dc = SqDCPage(I, "DC_Shorting");
    if (!dc)
        return;
    switch (I.ProcState) {
    case 0:
    case 1:
    case 2:
        SqDCStepsToPrompt(I, h, TSeqPromptKind::DCConnect, QStringLiteral("DC Shorting"), wait);
        return;
    case 3: {
        if (!SqDCAnswered(I, h, wait))
            return;
        const int32_t seconds = I.IntFromStack();
        // A break here keeps the mark until the runner's stop.
        if (!CheckSeqLimit(I, QStringLiteral("DC_Shorting:Time"), 10000, 20, seconds) || !SqStillRunning(I))
            return;
        if (!SeqSelectHeating(I, h))
            return;
        dc->SetShortingTime(seconds, inst.BoxSimulated() ? 20 : 1);
        // A shorting the page refused is not waited for as if it ran.
        if (!dc->StartShorting()) {
            SeqBreak(I);
            return;
        }
        inst.PostNotifyAll(wm_StatusChanged, olMegaOhm, 0);
        I.ProcState = 4;
        return;
    }
    case 4:
        I.SeqMessage(Format(QStringLiteral("DC Shorting: %d s"), dc->ShortingRemaining()));
        if (dc->IsShorting() && I.IsRunning())
            return;
        dc->StopShorting();
        SqDCEnd(I, h);
        // A shorting cut before its time did not discharge the specimen.
        SqBreakOnCut(I, h, QStringLiteral("DC_Shorting: shorting cut (%1)"),
                     I.IsRunning() ? dc->ShortingCut(h) : QString());
        return;
    default:
        SeqEndWalk(I);
        return;
    }
}

void DC_Measure(TSeqInterpreter& I)
{
    ISeqInstrument& inst = SeqAnalyzer().Instrument();
    const THeatings h = SeqHeat(I);
    const QString wait = QStringLiteral("Wait for DC Measure");
    ISeqDCPage* dc = SqDCPage(I, "DC_Measure");
    if (!dc)
        return;
    // The test at the voltage the page has now: the run's heating's and
    // cell's, whatever is selected while the voltage question was open.
    const auto start = [&](const TSqHVState& St) {
        I.ProcState = 4;
        if (SqSwitchOnRefused(I, h))
            return;
        // A test the page refused gives no reading to go on with.
        if (!dc->StartTest(h, St.Cell)) {
            SeqBreak(I);
            return;
        }
        const QString sample = SeqText(St.SampleId);
        dc->SetSampleId(sample);
        SeqWriteSampleId(sample);
        inst.PostNotifyAll(wm_StatusChanged, olMegaOhm, 0);
    };
    // The voltage question answered: Yes measures at the voltage; a voltage
    // the operator refused is not measured at another one.
    const auto answered = [&](const TSqHVState& St) {
        if (*St.VoltageAnswer != mrYes || !dc->SetConfirmedVoltage(St.Voltage)) {
            SeqBreak(I);
            return;
        }
        start(St);
    };
    switch (I.ProcState) {
    case 0:
    case 1:
    case 2:
        SqDCStepsToPrompt(I, h, TSeqPromptKind::HVConnect, QStringLiteral("DC_Measure"), wait);
        return;
    case 3: {
        if (!SqDCAnswered(I, h, wait))
            return;
        I.ProcState = 4;
        TSqHVState st;
        st.SampleId = I.StrFromStack();
        st.Seconds = I.IntFromStack();
        st.Voltage = I.DoubleFromStack();
        // A break here keeps the mark until the runner's stop. The voltage
        // within the run's own heating's range, whatever is selected now.
        const TDCVoltageRange range = DCVoltageRange(h);
        if (!CheckSeqLimit(I, QStringLiteral("DC_Measure:Time"), 10000, dc->MinMeasuringTime(), st.Seconds) ||
            !CheckSeqLimit(I, QStringLiteral("DC_Measure:Voltage"), range.Max, range.Min, st.Voltage) ||
            !SqStillRunning(I))
            return;
        if (!SeqSelectHeating(I, h))
            return;
        st.Cell = inst.ActCellToMeasure();
        dc->SetMeasuringTime(st.Seconds);
        const QString question = dc->VoltageQuestion(st.Voltage);
        if (question.isEmpty()) {
            if (!dc->SetVoltage(st.Voltage)) {
                SeqBreak(I);
                return;
            }
            start(st);
            return;
        }
        // The question waits for the operator without holding the rest of
        // the program (another heating's voltage and its switch-off key);
        // the run waits for its own answer at step 5.
        st.VoltageAnswer = SeqAsk(I, QStringLiteral("DC_Measure"), question, mtConfirmation, mbYesNo);
        if (!st.VoltageAnswer)
            return;
        I.ProcObjects = st;
        I.ProcState = 5;
        if (*st.VoltageAnswer != mrNone)
            answered(TSqHVState(SqHVState(I)));
        return;
    }
    case 5: {
        // A question gone without an answer is no Yes: the run breaks.
        const TSqHVState st = SqHVState(I);
        if (!SeqAnswered(I, QStringLiteral("DC_Measure"), st.VoltageAnswer))
            return;
        answered(st);
        return;
    }
    case 4:
        I.SeqMessage(Format(QStringLiteral("DC Measuring: %d s"), dc->MeasuringRemaining()));
        // Until the test has ended: its outputs off, its rows saved.
        if (I.IsRunning() && (dc->TestRunning() || dc->TestOf(h)))
            return;
        dc->StopTest();
        if (dc->TestOf(h)) {
            // Still ending (the run broke): the page frees the mark then.
            I.SeqMessage(QString());
            SeqEndWalk(I);
            return;
        }
        // The page frees the selected heating's mark; this one is the run's.
        SqDCEnd(I, h);
        // A test cut before its time measured nothing to go on with: the
        // run breaks, as when its AC voltage is lost (the rows measured
        // until then stay), and says why.
        SqBreakOnCut(I, h, QStringLiteral("DC_Measure: test cut (%1)"),
                     I.IsRunning() ? dc->TestCut(h) : QString());
        return;
    default:
        SeqEndWalk(I);
        return;
    }
}

void DC_HVOff(TSeqInterpreter& I)
{
    const THeatings h = SeqHeat(I);
    ISeqDCPage* dc = SeqAnalyzer().DCPage;
    if (dc && SqACPathFree(h))
        dc->StopShorting();
    // A DC test of the heating keeps its mark until its outputs are off.
    if (!(dc && dc->TestOf(h)))
        ReleaseHVOwner(h);
}

void DC_NewSerie(TSeqInterpreter& I)
{
    if (!SeqSelectionWaited(I))
        return;
    if (!SeqSelectHeating(I, SeqHeat(I)))
        return;
    if (ISeqDCPage* dc = SeqAnalyzer().DCPage)
        dc->NewSerie();
}

}  // namespace SeqFunctions
