// The factors of TKQCalibFrame: the factor grid sgCal, "Default Values",
// "Save To Device" and the two calculations over the result rows.
#include "service/KQCalibration.h"

#include "controls/gui/MQRVTnt.h"
#include "core/Format.h"
#include "engine/KQ63xxGlobals.h"
#include "platform/Dialogs.h"

#include <cmath>
#include <mutex>
#include <utility>

namespace {

struct TCalRowRef {
    TAmplifier* Element;
    bool Shunt;
};

// The elements in the grid's order: reference shunts, reference gain
// stages, test shunts, test gain stages.
std::vector<TCalRowRef> CalElements(TKQGlobal& G)
{
    std::vector<TCalRowRef> r;
    for (TCurrentSensor* s : {G.Ref.get(), G.Test.get()}) {
        if (!s)
            continue;
        for (const auto& a : s->Shunts)
            r.push_back({a.get(), true});
        for (const auto& a : s->Gains)
            r.push_back({a.get(), false});
    }
    return r;
}

}  // namespace

// ---- the factor grid --------------------------------------------------------------------------

void TKQCalibFrame::LoadCalFactors()
{
    std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
    if (!FGlobal.Ref || !FGlobal.Test)
        return;
    const std::vector<TCalRowRef> els = CalElements(FGlobal);
    sgCal->SetGridSize(1, 8);
    sgCal->SetGridSize(0, int(els.size()) + 1);
    sgCal->SetGridSize(2, 1);
    sgCal->SetGridSize(3, 1);
    const QStringList head = {QStringLiteral("Sensor"), QStringLiteral("Shunt[Ohm]"),   QStringLiteral("Ls[H]"),
                              QStringLiteral("Rs[Ohm]"), QStringLiteral("Gain"),        QStringLiteral("Factor"),
                              QStringLiteral("PhaseShift[\u00B0]"), QStringLiteral("PhaseExt[\u00B0]")};
    for (int c = 0; c < 8; ++c)
        sgCal->SetCells(c, 0, head[c]);
    int row = 1;
    for (TCurrentSensor* s : {FGlobal.Ref.get(), FGlobal.Test.get()}) {
        const QString prefix = s == FGlobal.Ref.get() ? QStringLiteral("Ref") : QStringLiteral("Test");
        for (int k = 0; k <= s->LastShunt(); ++k, ++row) {
            const TShunt& a = *s->Shunts[size_t(k)];
            sgCal->SetCells(0, row, Format(QStringLiteral("%s.Shunts[%d]"), prefix, k));
            sgCal->SetCells(1, row, CalibNumber(a.Shunt));
            sgCal->SetCells(2, row, CalibNumber(a.Ls));
            sgCal->SetCells(3, row, CalibNumber(a.Rs));
            sgCal->SetCells(4, row, CalibNumber(a.GainInit));
            sgCal->SetCells(5, row, CalibNumber(a.GainFact));
            sgCal->SetCells(6, row, CalibNumber(a.Phase * CalDegPerRad));
            sgCal->SetCells(7, row, CalibNumber(a.PhaseExt * CalDegPerRad));
        }
        for (int k = 0; k <= s->LastGain(); ++k, ++row) {
            const TAmplifier& a = *s->Gains[size_t(k)];
            sgCal->SetCells(0, row, Format(QStringLiteral("%s.Gains[%d]"), prefix, k));
            for (int c : {1, 2, 3, 7})
                sgCal->SetCells(c, row, QString());
            sgCal->SetCells(4, row, CalibNumber(a.GainInit));
            sgCal->SetCells(5, row, CalibNumber(a.GainFact));
            sgCal->SetCells(6, row, CalibNumber(a.Phase * CalDegPerRad));
        }
    }
    sgCal->AdjustWidths(true, true);
    sgCal->Modified = false;
}

void TKQCalibFrame::StoreCalFactors()
{
    std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
    const std::vector<TCalRowRef> els = CalElements(FGlobal);
    // A cell that is not a plain number keeps the element's value.
    auto take = [&](int c, int row, double& Value, double Scale) {
        double v = 0;
        if (c < sgCal->ColCount() && TryStrToFloat(Trim(sgCal->Cells(c, row)), v) && std::isfinite(v))
            Value = v / Scale;
    };
    for (size_t i = 0; i < els.size() && int(i) + 1 < sgCal->RowCount(); ++i) {
        TAmplifier& a = *els[i].Element;
        const int row = int(i) + 1;
        if (els[i].Shunt) {
            take(1, row, a.Shunt, 1);
            take(2, row, a.Ls, 1);
            take(3, row, a.Rs, 1);
            take(7, row, a.PhaseExt, CalDegPerRad);
        }
        take(4, row, a.GainInit, 1);
        take(5, row, a.GainFact, 1);
        take(6, row, a.Phase, CalDegPerRad);
    }
}

void TKQCalibFrame::bnCalDefaultClick()
{
    if (MessageDlg(KQCalibTexts().SDefaultValues, mtConfirmation, mbOKCancel) != mrOk)
        return;
    FGlobal.DefaultSensorValues(TKQGlobal::rsAll, true);
    LoadCalFactors();
}

void TKQCalibFrame::bnSaveCalClick()
{
    // A store that cannot be made changes nothing: its message is shown, the
    // inputs and the files keep what they hold, and a finished run that was
    // not calculated still gets its factors back.
    if (!FGlobal.CanSaveToFactorySettings()) {
        FGlobal.SaveToFactorySettings();
        return;
    }
    StoreCalFactors();
    // The operator stores the factors shown: the kinds that wait for their
    // calculation keep nothing any more (a running one keeps its factors for
    // its stop).
    const std::array<bool, 2> kept = FKept, awaiting = FAwaiting;
    for (int k = 0; k < 2; ++k)
        if (!Running() || k != (ExtCalibration ? 1 : 0)) {
            FKept[size_t(k)] = false;
            FAwaiting[size_t(k)] = false;
        }
    PublishKeptFactors();
    FGlobal.StoreSettings();
    if (!FGlobal.SaveToFactorySettings()) {
        // Not written after all: the kinds keep their factors again.
        FKept = kept;
        FAwaiting = awaiting;
        PublishKeptFactors();
        FGlobal.StoreSettings();
    }
    FGlobal.ResetAverages(false);
}

// ---- the calculations ----------------------------------------------------------------------------

TKQCalibFrame::TFactorSnapshot TKQCalibFrame::TakeSnapshot() const
{
    TFactorSnapshot s;
    s.CalFrequency = FGlobal.CalFrequency();
    s.InverseSignal = FGlobal.InverseSignal.load();
    std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
    TCurrentSensor* sensors[2] = {FGlobal.Ref.get(), FGlobal.Test.get()};
    for (int i = 0; i < 2; ++i) {
        if (!sensors[i])
            continue;
        for (const auto& a : sensors[i]->Shunts)
            s.Shunts[size_t(i)].push_back({a->GainFact, a->Phase, a->PhaseExt});
        for (const auto& a : sensors[i]->Gains)
            s.Gains[size_t(i)].push_back({a->GainFact, a->Phase, a->PhaseExt});
    }
    return s;
}

void TKQCalibFrame::PutSnapshot(const TFactorSnapshot& S)
{
    FGlobal.SetCalFrequency(S.CalFrequency);
    FGlobal.InverseSignal.store(S.InverseSignal);
    std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
    TCurrentSensor* sensors[2] = {FGlobal.Ref.get(), FGlobal.Test.get()};
    auto put = [](const TFactorList& From, auto& To) {
        for (size_t k = 0; k < std::min(From.size(), To.size()); ++k) {
            To[k]->GainFact = From[k].GainFact;
            To[k]->Phase = From[k].Phase;
            To[k]->PhaseExt = From[k].PhaseExt;
        }
    };
    for (int i = 0; i < 2; ++i) {
        if (!sensors[i])
            continue;
        put(S.Shunts[size_t(i)], sensors[i]->Shunts);
        put(S.Gains[size_t(i)], sensors[i]->Gains);
    }
}

void TKQCalibFrame::PutSnapshotAndStore(const TFactorSnapshot& S)
{
    // The inputs and the settings file agree again.
    PutSnapshot(S);
    FGlobal.StoreSettings();
    LoadCalFactors();
}

void TKQCalibFrame::CancelCalculation(int K)
{
    // The kind kept the factors of before its finished run (the present ones
    // are its defaults), else those when the calculation began: they go back
    // into the inputs and the settings file; the other kind keeps its own.
    PutBack(K);
    SaveFactors();
}

void TKQCalibFrame::StorePermanently(int K)
{
    if (MessageDlg(KQCalibTexts().SStoreCalibration, mtConfirmation, mbOKCancel) == mrOk) {
        StoreCalFactors();
        // Accepted: both files take the kind's new factors (and the other
        // kind's kept ones).
        AcceptKind(K);
        FGlobal.StoreSettings();
        FGlobal.StoreCalibrationSettings();
    } else if (FAwaiting[size_t(K)]) {
        // Both files stay as they were before the run.
        CancelCalculation(K);
    } else {
        // No run waits for this calculation: the settings file takes the
        // new factors, the calibration file stays.
        AcceptKind(K);
        FGlobal.StoreSettings();
    }
}

int TKQCalibFrame::AskCorrection(const TCorrectionResult& R)
{
    if (R.Aborted) {
        ShowMessage(R.Message);
        return mrNo;
    }
    if (R.Report.isEmpty())
        return mrNo;
    return MessageDlg(R.Report, mtConfirmation, mbYesNoCancel);
}

void TKQCalibFrame::CalcCalibration()
{
    // Not during a run: its button is off meanwhile.
    if (Running())
        return;
    const TKQCalibTexts& tx = KQCalibTexts();
    // The files keep the gain stages of before the calculation (or of before
    // the finished run that awaits it) until it is accepted.
    KeepKind(0);
    const std::vector<TCalResultRow> rows = ReadCalResultRows(*sgMeas, false);
    TPartnerLists partners(4, 4);
    double avgFreq = 0;
    // 1.
    for (const TInternalStep& step : KQInternalCalibrationSteps) {
        TCorrectionSearch s;
        s.External = false;
        s.A = step.A;
        s.B = step.B;
        s.Relative = step.Relative;
        s.IsRef = step.IsRef;
        {
            std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
            TCurrentSensor* sensor = step.IsRef ? FGlobal.Ref.get() : FGlobal.Test.get();
            const int e = step.IsRef ? step.A : step.B;
            if (!sensor || e > sensor->LastGain())
                continue;
            s.OldFactor = sensor->Gains[size_t(e)]->GainFact;
        }
        const TCorrectionResult res = FindCorrection(rows, s, partners);
        avgFreq = res.AvgFrequency;
        const int answer = AskCorrection(res);
        if (answer == mrCancel) {
            CancelCalculation(0);
            return;
        }
        double phase = 0;
        {
            std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
            TCurrentSensor* sensor = step.IsRef ? FGlobal.Ref.get() : FGlobal.Test.get();
            TAmplifier& el = *sensor->Gains[size_t(step.IsRef ? step.A : step.B)];
            if (answer == mrYes)
                ApplyCorrection(el, s, res, partners);
            phase = el.Phase;
        }
        RecordPartner(partners, s, res, phase);
    }
    // 2.
    FGlobal.SettingsChanged(true, lpByNormalOp);
    // 3.
    if (MessageDlg(tx.SUseCalibration, mtConfirmation, mbOKCancel) != mrOk) {
        CancelCalculation(0);
        return;
    }
    FGlobal.SetCalFrequency(avgFreq);
    FGlobal.StoreSettings();
    LoadCalFactors();
    StorePermanently(0);
}

void TKQCalibFrame::CalcExtCalibration()
{
    // Not during a run: its button is off meanwhile.
    if (Running())
        return;
    const TKQCalibTexts& tx = KQCalibTexts();
    // The files keep the shunts as for the internal calculation.
    KeepKind(1);
    const std::vector<TCalResultRow> rows = ReadCalResultRows(*sgMeasExt, true);
    size_t refCount = 0, testCount = 0;
    {
        std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
        if (FGlobal.Ref)
            refCount = FGlobal.Ref->Shunts.size();
        if (FGlobal.Test)
            testCount = FGlobal.Test->Shunts.size();
    }
    TPartnerLists partners(refCount, testCount);
    double avgFreq = 0;
    // One search; false when it was cancelled.
    auto search = [&](const TCalResultRow& row, bool Relative, bool IsRef) {
        TCorrectionSearch s;
        s.External = true;
        s.A = row.RefShunt;
        s.B = row.TestShunt;
        s.Relative = Relative;
        s.IsRef = IsRef;
        {
            std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
            if (!FGlobal.Ref || !FGlobal.Test || s.A > FGlobal.Ref->LastShunt() || s.B > FGlobal.Test->LastShunt())
                return true;  // no such shunt: nothing to search
            s.RefName = FGlobal.Ref->Shunts[size_t(s.A)]->Name;
            s.TestName = FGlobal.Test->Shunts[size_t(s.B)]->Name;
            s.OldFactor = (IsRef ? FGlobal.Ref->Shunts[size_t(s.A)] : FGlobal.Test->Shunts[size_t(s.B)])->GainFact;
        }
        const TCorrectionResult res = FindCorrection(rows, s, partners);
        avgFreq = res.AvgFrequency;
        const int answer = AskCorrection(res);
        if (answer == mrCancel)
            return false;
        double phase = 0;
        {
            std::lock_guard<std::recursive_mutex> r(FGlobal.RangeLock());
            TAmplifier& el = IsRef ? static_cast<TAmplifier&>(*FGlobal.Ref->Shunts[size_t(s.A)])
                                   : static_cast<TAmplifier&>(*FGlobal.Test->Shunts[size_t(s.B)]);
            if (answer == mrYes)
                ApplyCorrection(el, s, res, partners);
            phase = el.Phase;
        }
        RecordPartner(partners, s, res, phase);
        return true;
    };
    // 1., 2.
    for (const TCalResultRow& row : rows) {
        if (row.RefShunt < 0 || row.TestShunt < 0)
            continue;
        const QString mark = row.Mark.trimmed().toUpper();
        bool goOn;
        if (mark == QLatin1String("A"))
            goOn = search(row, false, true) && search(row, false, false);
        else
            goOn = search(row, true, mark == QLatin1String("R"));
        // 3.
        if (!goOn) {
            CancelCalculation(1);
            return;
        }
    }
    // 4.
    if (MessageDlg(tx.SUseCalibration, mtConfirmation, mbOKCancel) != mrOk) {
        CancelCalculation(1);
        return;
    }
    FGlobal.SetCalFrequency(avgFreq);
    FGlobal.StoreSettings();
    LoadCalFactors();
    FGlobal.SettingsChanged(true, lpByNormalOp);
    StorePermanently(1);
}
