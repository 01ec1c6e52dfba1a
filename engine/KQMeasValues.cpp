/*
 * Builds the catalogues of measured quantities and formats single values with their decimals and
 * unit. A catalogue is an ordered list of titled items in which a null item marks a blank
 * separator; the two build functions clear the list, fill it for the given model and report the
 * positions of two rows to the caller. Titles are copied from the shared language texts at that
 * moment or are fixed strings, while many items point to the unit text itself. A language change
 * therefore shows in those units at once, but in the titles only after the list is built again.
 */
#include "engine/KQMeasValues.h"

#include "core/SIFormats.h"

#include <utility>

// The texts live in one static object created on first use, so the addresses of its members stay
// valid and items may keep them as UnitPtr.
TKQMeasTexts& KQMeasTexts()
{
    static TKQMeasTexts texts;
    return texts;
}

void ResetKQMeasTexts()
{
    // Assigns into the existing object instead of replacing it, so pointers handed out earlier
    // keep working and then show the default texts.
    KQMeasTexts() = TKQMeasTexts();
}

// The result points into the shared texts, so writing through it changes the unit that items with
// that UnitPtr show from then on. Upper and lower case of the key are not distinguished; an
// unknown key gives nullptr, which the caller must check.
QString* KQMeasTextByKey(const QString& Key)
{
    TKQMeasTexts& t = KQMeasTexts();
    // The table is rebuilt on each call but holds just addresses. A text without a line here
    // cannot be reached by its key.
    const std::pair<const char*, QString*> keys[] = {
        {"SrlTgDelta", &t.SrlTgDelta}, {"SrlTgD20LF", &t.SrlTgD20LF},
        {"SrlTgDeltaPC", &t.SrlTgDeltaPC}, {"SrlTgD20PCLF", &t.SrlTgD20PCLF},
        {"SrlPowerFactor", &t.SrlPowerFactor}, {"SrlPF20LF", &t.SrlPF20LF},
        {"SrlPowerFactPC", &t.SrlPowerFactPC}, {"SrlPF20PCLF", &t.SrlPF20PCLF},
        {"SrlQF", &t.SrlQF}, {"SrlQFAt20", &t.SrlQFAt20}, {"SrlUEff", &t.SrlUEff},
        {"SrlURMSSqrt3", &t.SrlURMSSqrt3}, {"SrlUEffPeakSqrt2", &t.SrlUEffPeakSqrt2},
        {"SrlIEffRef", &t.SrlIEffRef}, {"SrlIEffTest", &t.SrlIEffTest},
        {"SrlFrequency", &t.SrlFrequency}, {"SrlNoiseFreq", &t.SrlNoiseFreq},
        {"SrlNoiseCurrTest", &t.SrlNoiseCurrTest}, {"SrlMainsFrequency", &t.SrlMainsFrequency},
        {"SrlZx", &t.SrlZx}, {"SrlYx", &t.SrlYx}, {"SrlPhaseMinSec", &t.SrlPhaseMinSec},
        {"SrlImagn", &t.SrlImagn}, {"SrlIfe", &t.SrlIfe}, {"SrlRefCapacitor", &t.SrlRefCapacitor},
        {"SrlTestCapPar", &t.SrlTestCapPar}, {"SrlTestResPar", &t.SrlTestResPar},
        {"SrlTestResSer", &t.SrlTestResSer}, {"SrlTestCapSer", &t.SrlTestCapSer},
        {"SrlTestIndSer", &t.SrlTestIndSer}, {"SrlTestIndResSer", &t.SrlTestIndResSer},
        {"SrlTestIndPar", &t.SrlTestIndPar}, {"SrlTestIndResPar", &t.SrlTestIndResPar},
        {"SrlApparentPower", &t.SrlApparentPower}, {"SrlActivePower", &t.SrlActivePower},
        {"SrlReactivePower", &t.SrlReactivePower}, {"SrlPwrAt2_5kV", &t.SrlPwrAt2_5kV},
        {"SrlPwrAt10kV", &t.SrlPwrAt10kV}, {"SrlAmbientTemp", &t.SrlAmbientTemp},
        {"SrlInsulTemp", &t.SrlInsulTemp}, {"SrlRelHumidity", &t.SrlRelHumidity},
        {"SrlTempCorr", &t.SrlTempCorr}, {"SrlConnection", &t.SrlConnection},
        {"SrlPDValuePeak", &t.SrlPDValuePeak}, {"SrlPDValueIEC", &t.SrlPDValueIEC},
        {"SrlRatioErrorPC", &t.SrlRatioErrorPC}, {"SrlRatioErrorRCF", &t.SrlRatioErrorRCF},
        {"SrlPhaseErrorMin", &t.SrlPhaseErrorMin}, {"SrlPhaseErrorCRad", &t.SrlPhaseErrorCRad},
        {"SrlIPXabs", &t.SrlIPXabs}, {"SrlIPXrel", &t.SrlIPXrel}, {"SrlISXabs", &t.SrlISXabs},
        {"SrlISXrel", &t.SrlISXrel}, {"SInfinite", &t.SInfinite}, {"SSIVolt", &t.SSIVolt},
        {"SSIAmpere", &t.SSIAmpere}, {"SSIVA", &t.SSIVA}, {"SSIVAR", &t.SSIVAR},
        {"SSIWatt", &t.SSIWatt}, {"SSIHz", &t.SSIHz}, {"SSISeconds", &t.SSISeconds},
        {"SSIFarad", &t.SSIFarad}, {"SSIHenry", &t.SSIHenry}, {"SSIRelHumidity", &t.SSIRelHumidity},
        {"SSICRad", &t.SSICRad}, {"SSIImpedance", &t.SSIImpedance},
        {"SSIAdmittance", &t.SSIAdmittance}, {"SSIOhm", &t.SSIOhm},
    };
    for (const auto& k : keys)
        if (Key.compare(QLatin1String(k.first), Qt::CaseInsensitive) == 0)
            return k.second;
    return nullptr;
}

// ---------------------------------------------------------------------------

TMeasItem::TMeasItem(TMeasValues AIdx, const QString& AUnit, const QString* AUnitPtr,
                     int32_t AFracLen, bool AFixedLen, const QString& APrintLabel, int32_t ANumLen,
                     int32_t AExtFracLen)
    : Idx(AIdx), UnitStr(AUnit), UnitPtr(AUnitPtr), FracLen(AFracLen), FixedLen(AFixedLen),
      PrintLabel(APrintLabel), NumLen(ANumLen), ExtFracLen(AExtFracLen)
{
}

// The fields are listed by hand, so a field added to the class must be added here too, or copies
// silently get its default. The copy shares the text behind UnitPtr and does not own it.
TMeasItem::TMeasItem(const TMeasItem& o)
    : Idx(o.Idx), UnitStr(o.UnitStr), UnitPtr(o.UnitPtr), FracLen(o.FracLen),
      FixedLen(o.FixedLen), PrintLabel(o.PrintLabel), NumLen(o.NumLen), ExtFracLen(o.ExtFracLen)
{
}

// The pointed-to text wins over UnitStr, which lets the unit follow a language change without
// rebuilding the item.
QString TMeasItem::GetUnit() const
{
    return UnitPtr ? *UnitPtr : UnitStr;
}

QString TMeasItem::GetValue(double r, bool KillZeros)
{
    // An ExtFracLen of -1 means not set, and FracLen applies. An item with FracLen 2 and
    // ExtFracLen 3, such as "U rms", is therefore formatted with 3. With FixedLen the space is
    // added even when the unit is empty, so the text then ends in a blank.
    const int d = ExtFracLen != -1 ? ExtFracLen : FracLen;
    QString s = FloatToStrModeAuto(NumLen, d, FixedLen ? 2 : 3, r, KillZeros);
    if (FixedLen)
        s += QLatin1Char(' ');
    return s + GetUnit();
}

// ---------------------------------------------------------------------------

int TMeasValList::Add(const QString& Title, std::unique_ptr<TMeasItem> Item)
{
    // The list takes over the item, which may be null for a separator. The returned position holds
    // until something is inserted or deleted in front of it.
    FEntries.push_back(Entry{Title, std::move(Item)});
    return int(FEntries.size()) - 1;
}

void TMeasValList::Insert(int i, const QString& Title, std::unique_ptr<TMeasItem> Item)
{
    // Valid positions run from 0 to the number of entries, the latter appending. Positions kept by
    // a caller, such as UEffIdx, are not adjusted when rows behind them move.
    FEntries.insert(FEntries.begin() + i, Entry{Title, std::move(Item)});
}

void TMeasValList::Delete(int i)
{
    // The position must name an existing entry; the end position is not allowed here, unlike in
    // Insert.
    FEntries.erase(FEntries.begin() + i);
}

int TMeasValList::IndexOf(const QString& Title) const
{
    // Returns the first match, ignoring case. Separators have an empty title, so searching for an
    // empty string finds the first separator instead of -1.
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Title.compare(Title, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QStringList TMeasValList::Titles() const
{
    QStringList l;
    // Separators are included as empty strings, so an index into the result is also an index into
    // the list.
    for (const Entry& e : FEntries)
        l << e.Title;
    return l;
}

QString SpaceLess(const QString& Title)
{
    QString s = Title;
    // Removes just the plain space character; tabs and non-breaking spaces stay. The argument
    // itself is left unchanged.
    s.remove(QLatin1Char(' '));
    return s;
}

// ---------------------------------------------------------------------------
// The default catalogue

namespace {

// Columns of one item, filled by brace lists in this order, so reordering the fields would break
// the tables below. When UnitPtr is set it takes precedence over Unit; ExtFracLen may be left off
// and then means not set.
struct TItemSpec {
    TMeasValues Idx;
    QString Unit;             // fixed unit text
    const QString* UnitPtr;   // or the language's unit text
    int32_t FracLen;
    bool FixedLen;
    QString PrintLabel;
    int32_t ExtFracLen = -1;
};

class TBuilder {
public:
    explicit TBuilder(TMeasValList& l) : L(l) {}
    int Add(const QString& title, const TItemSpec& s)
    {
        // With a UnitPtr the current text is also copied into UnitStr as a snapshot, but GetUnit
        // keeps reading through the pointer. NumLen is 0 for items made here.
        return L.Add(title, std::make_unique<TMeasItem>(s.Idx, s.UnitPtr ? *s.UnitPtr : s.Unit, s.UnitPtr,
                                                        s.FracLen, s.FixedLen, s.PrintLabel, 0,
                                                        s.ExtFracLen));
    }
    // A separator has an empty title and no item, so code walking the list must test the item for
    // null before using it.
    void Blank() { L.Add(QString(), nullptr); }
    TMeasValList& L;
};

// The item columns of a quantity in the default catalogue.
TItemSpec Spec(TMeasValues q, const TMeasValListModel& M)
{
    TKQMeasTexts& t = KQMeasTexts();
    // Extra decimals for the dissipation factor. The percent form gets two fewer because its value
    // is a hundred times larger: with 0 extra digits, 4 decimals show 0.0012 and 2 decimals show
    // the same value as 0.12 %; with 1 extra digit it is 5 and 3.
    const int tg = M.ExtTgDDigit;
    const QString none;
    switch (q) {
    // The last column overrides the decimals in GetValue, so this item is formatted with 8
    // whatever the model's extra digits are; the temperature-corrected form below has no such
    // column and uses tg + 4.
    case rlTgDelta: return {q, none, nullptr, tg + 4, true, QStringLiteral("DF (tan Ã«)"), 8};
    case rlTgD20LF: return {q, none, nullptr, tg + 4, true, QStringLiteral("DF (tan Ã«)@ 20°C")};
    case rlTgDeltaPC: return {q, QStringLiteral("%"), nullptr, tg + 2, true, QStringLiteral("DF% (tan )")};
    case rlTgD20PC:
        return {q, QStringLiteral("%"), nullptr, tg + 2, true, QStringLiteral("DF% (tan Ã«) @ 20°C")};
    case rlPowerFactor: return {q, none, nullptr, tg + 4, false, QStringLiteral("PF (cos  Ã¬)")};
    case rlPF20LF: return {q, none, nullptr, 2, true, QStringLiteral("PF (cos Ã¬)@ 20°C")};
    case rlPowerFactPC: return {q, QStringLiteral("%"), nullptr, 2, true, QStringLiteral("PF% (cos Ã¬)")};
    case rlPF20PC: return {q, QStringLiteral("%"), nullptr, 2, true, QStringLiteral("PF% (cos Ã¬)@ 20°C")};
    case rlQF: return {q, none, nullptr, 2, true, QStringLiteral("QF")};
    case rlQFAt20: return {q, none, nullptr, 2, true, QStringLiteral("QF @ 20°C")};
    case rlUEffRMS: return {q, none, &t.SSIVolt, 2, false, QStringLiteral("U rms"), 3};
    case rlURMSSqrt3: return {q, none, &t.SSIVolt, 2, false, QStringLiteral("Urms*sqrt(3)")};
    case rlURectMean: return {q, none, &t.SSIVolt, 2, false, QStringLiteral("U rect.mean")};
    case rlUEffPeakSqrt2: return {q, none, &t.SSIVolt, 2, false, QStringLiteral("Upeak/sqrt(2)")};
    case rlIEffRef:
    case rlIEffTest: return {q, none, &t.SSIAmpere, 3, false, none};
    case rlFrequency:
    case rlNoiseFreq:
    case rlMainsFrequency: return {q, none, &t.SSIHz, 2, false, none};
    case rlSignalNoiseRatio: return {q, none, &t.SSIAmpere, 3, false, none};
    case rlZx: return {q, none, &t.SSIImpedance, 1, false, none};
    case rlYx: return {q, none, &t.SSIAdmittance, 1, false, none};
    case rlPhaseMinSec: return {q, none, nullptr, 1, false, none};
    case rlImagn: return {q, none, &t.SSIAmpere, 1, false, none};
    case rlIfe: return {q, none, &t.SSIAmpere, 3, false, none};
    case rlRefCapacitor: return {q, none, &t.SSIFarad, 3, false, none};
    case rlTestCapPar: return {q, none, &t.SSIFarad, 2, false, QStringLiteral("Test Cx Cap(par)"), 3};
    case rlTestResPar:
    case rlTestResSer: return {q, none, &t.SSIOhm, 1, false, none};
    case rlTestCapSer: return {q, none, &t.SSIFarad, 3, false, none};
    case rlTestIndSer: return {q, none, &t.SSIHenry, 3, false, none};
    case rlTestIndResSer: return {q, none, &t.SSIOhm, 3, false, none};
    case rlTestIndPar: return {q, none, &t.SSIHenry, 3, false, none};
    case rlTestIndResPar: return {q, none, &t.SSIOhm, 1, false, none};
    case rlApparentPower: return {q, none, &t.SSIVA, 2, false, none};
    case rlActivePower: return {q, none, &t.SSIWatt, 3, false, none};
    case rlReactivePower: return {q, none, &t.SSIVAR, 3, false, none};
    case rlPwrAt2_5kV:
    case rlPwrAt10kV: return {q, none, &t.SSIWatt, 3, false, none};
    // No unit is given for these three, so GetValue returns the number with one decimal and the
    // trailing blank of a fixed-length item.
    case rlAmbientTemp:
    case rlInsulTemp:
    case rlRelHumidity: return {q, none, nullptr, 1, true, none};
    case rlTempCorr: return {q, none, nullptr, 3, false, none};
    case rlConnection: return {q, none, nullptr, 0, false, QStringLiteral("Test Mode")};
    case rlIndex: return {q, none, nullptr, 3, false, none};
    // A quantity without a case gets no unit, no decimals and no print label; a new one that needs
    // them must get its own case above.
    default: return {q, none, nullptr, 0, false, none};
    }
}

void AddFormulasAndIndex(TBuilder& b, const TMeasValListModel& M)
{
    for (int i = 1; i <= 5; ++i) {
        // The five rows share the quantity rlFormula, so just the title with its suffix _1 to _5
        // tells them apart.
        const QString title = KQMeasTexts().SFormula + QLatin1Char('_') + QString::number(i);
        b.Add(title, {rlFormula, QString(), nullptr, 0, false, title});
    }
    b.Add(QStringLiteral("Index"), Spec(rlIndex, M));
}

}  // namespace

void BuildDefaultMeasValList(TMeasValList& AList, const TMeasValListModel& M, int32_t& UEffIdx,
                             int32_t& IEffIdx)
{
    AList.Clear();
    TBuilder b(AList);
    TKQMeasTexts& t = KQMeasTexts();
    // Returns the row's position, which the two index outputs below depend on.
    auto add = [&](const QString& title, TMeasValues q) { return b.Add(title, Spec(q, M)); };

    add(t.SrlTgDelta, rlTgDelta);
    add(t.SrlTgD20LF, rlTgD20LF);
    add(t.SrlTgDeltaPC, rlTgDeltaPC);
    add(t.SrlTgD20PCLF, rlTgD20PC);
    add(t.SrlPowerFactor, rlPowerFactor);
    add(t.SrlPF20LF, rlPF20LF);
    add(t.SrlPowerFactPC, rlPowerFactPC);
    add(t.SrlPF20PCLF, rlPF20PC);
    add(t.SrlQF, rlQF);
    add(t.SrlQFAt20, rlQFAt20);
    b.Blank();
    // The position is taken from the insertion itself, so it stays right when rows are added
    // above. Here ten rows and one separator come first, giving 11, and IEffIdx becomes 16.
    UEffIdx = add(t.SrlUEff, rlUEffRMS);
    add(t.SrlURMSSqrt3, rlURMSSqrt3);
    add(QStringLiteral("U rect.mean"), rlURectMean);
    add(t.SrlUEffPeakSqrt2, rlUEffPeakSqrt2);
    add(t.SrlIEffRef, rlIEffRef);
    IEffIdx = add(t.SrlIEffTest, rlIEffTest);
    add(t.SrlFrequency, rlFrequency);
    // These optional rows come after both recorded positions and so do not shift them.
    if (M.Is6390Family) {
        add(t.SrlNoiseFreq, rlNoiseFreq);
        add(t.SrlNoiseCurrTest, rlSignalNoiseRatio);
    }
    add(t.SrlMainsFrequency, rlMainsFrequency);
    add(t.SrlZx, rlZx);
    add(t.SrlYx, rlYx);
    add(t.SrlPhaseMinSec, rlPhaseMinSec);
    add(t.SrlImagn, rlImagn);
    add(t.SrlIfe, rlIfe);
    b.Blank();
    add(t.SrlRefCapacitor, rlRefCapacitor);
    add(t.SrlTestCapPar, rlTestCapPar);
    add(t.SrlTestResPar, rlTestResPar);
    add(t.SrlTestResSer, rlTestResSer);
    add(t.SrlTestCapSer, rlTestCapSer);
    add(t.SrlTestIndSer, rlTestIndSer);
    add(t.SrlTestIndResSer, rlTestIndResSer);
    add(t.SrlTestIndPar, rlTestIndPar);
    add(t.SrlTestIndResPar, rlTestIndResPar);
    b.Blank();
    add(t.SrlApparentPower, rlApparentPower);
    add(t.SrlActivePower, rlActivePower);
    add(t.SrlReactivePower, rlReactivePower);
    add(t.SrlPwrAt2_5kV, rlPwrAt2_5kV);
    add(t.SrlPwrAt10kV, rlPwrAt10kV);
    b.Blank();
    add(t.SrlAmbientTemp, rlAmbientTemp);
    add(t.SrlInsulTemp, rlInsulTemp);
    add(t.SrlRelHumidity, rlRelHumidity);
    add(t.SrlTempCorr, rlTempCorr);
    if (M.Model != 6350)
        add(t.SrlConnection, rlConnection);

    // The separator belongs to this block, so no empty line is left behind when the block is
    // skipped.
    if (M.Model != 6350 && M.DetectorEnabled) {
        b.Add(t.SrlPDValuePeak, {rlPDValuePeak, QString(), nullptr, 0, false, QStringLiteral("PD Peak")});
        b.Add(t.SrlPDValueIEC, {rlPDValueIEC, QString(), nullptr, 0, false, QStringLiteral("PD IEC")});
        b.Blank();
    }

    if (M.Model == 6338) {
        const QString pc = QStringLiteral("%");
        b.Add(t.SrlRatioErrorPC, {rlRatioErrorPC, pc, nullptr, 6, false, QString()});
        b.Add(t.SrlRatioErrorRCF, {rlRatioErrorRCF, pc, nullptr, 6, false, QString()});
        b.Add(t.SrlPhaseErrorMin, {rlPhaseErrorMin, QStringLiteral("'"), nullptr, 3, false, QString()});
        b.Add(t.SrlPhaseErrorCRad, {rlPhaseErrorCRad, QString(), &t.SSICRad, 3, false, QString()});
        // For this model UEffIdx is moved from the voltage row to this one, while IEffIdx keeps
        // its value. Without the noise and PD rows the position is 50 instead of 11, so callers
        // must use the returned index and not a fixed number.
        UEffIdx = b.Add(t.SrlIPXabs, {rlIPXabs, QString(), &t.SSIAmpere, 3, false, QString()});
        b.Add(t.SrlIPXrel, {rlIPXrel, pc, nullptr, 3, false, QString()});
        b.Add(t.SrlISXabs, {rlISXabs, t.SSIAmpere, nullptr, 3, false, QString()});
        b.Add(t.SrlISXrel, {rlISXrel, pc, nullptr, 3, false, QString()});
        b.Blank();
    }

    if (M.Expert) {
        // Expert rows have fixed unit texts that do not follow the language, and no print label.
        // Unless told otherwise they use 3 decimals without fixed length; the ADC extremes and
        // counts pass 0 and true to appear as whole numbers.
        auto ex = [&](const char* title, TMeasValues q, const char* unit, int frac = 3, bool fixed = false) {
            b.Add(QString::fromUtf8(title), {q, QString::fromUtf8(unit), nullptr, frac, fixed, QString()});
        };
        ex("Phi Sensor", rlPhiSensor, "rad");
        ex("PhiSensor Corr.", rlPhiSensorCorr, "°");
        ex("PhiSensor IIR", rlPhiSensorIIR, "°");
        ex("Mixed PhiSensor", rlPhiSensorMixed, "°");
        b.Blank();
        ex("URefSensor PP", rlURefSensorPP, "V");
        ex("URefSensor RMS", rlURefSensorRMS, "V");
        ex("URefSensor 1st", rlURefSensor1st, "", 0, true);
        ex("URefExcitation", rlURefExcitation, "%", 2);
        ex("UTestSensor PP", rlUTestSensorPP, "V");
        ex("UTestSensor RMS", rlUTestSensorRMS, "V");
        ex("UTestSensor 1st", rlUTestSensor1st, "", 0, true);
        ex("UTestExcitation", rlUTestExcitation, "%", 2);
        ex("USensorDiff 1st", rlSensDiffUEff, "ppm");
        ex("ISensorDiff 1st", rlSensDiffIEff, "ppm");
        ex("AmpCurrentEff", rlAmpCurrentEff, "A");
        ex("AmpCurrentPhi", rlAmpCurrentPhi, "°");
        ex("HV Out /In ", rlACSInOutRatio, "");
        ex("UDC Test", rlUDCTest, "V");
        ex("UDC Ref", rlUDCRef, "V");
        // Written without the helper because it needs a UnitPtr, a print label and ExtFracLen. The
        // statement after it changes the last item of the list, so no other row may be added in
        // between.
        b.Add(QStringLiteral("UEff IIR"),
              {rlUeffIIR, QStringLiteral("V"), &t.SSIVolt, 2, false, QStringLiteral("UEff IIR"), 3});
        // The item refers to the language's volt text; its own text stays "V".
        AList.Item(AList.Count() - 1)->UnitStr = QStringLiteral("V");
        ex("Rn Ref", rlRefShunt, "V");
        ex("Rx Test", rlTestShunt, "V");
        b.Blank();
        ex("Ref ADC Max", rlRefADCMax, "", 0, true);
        ex("Ref ADC Min", rlRefADCMin, "", 0, true);
        ex("Ref ADC 1st", rlRefADCEff, "", 0, true);
        ex("Test ADC Max", rlTestADCMax, "", 0, true);
        ex("Test ADC Min", rlTestADCMin, "", 0, true);
        ex("Test ADC 1st", rlTestADCEff, "", 0, true);
        ex("NrOfValids", rlNrOfValids, "", 0, true);
    }

    // Formulas and the index close the list for each model, directly behind whichever optional
    // block came last.
    AddFormulasAndIndex(b, M);
}

// Shorter catalogue with fixed titles that ignore the language texts, while units still follow
// them through Spec. Of the model data just Is6390Family and the extra dissipation factor digits
// have an effect; Model, DetectorEnabled and Expert are not consulted.
void BuildDefaultMicroValList(TMeasValList& AList, const TMeasValListModel& M, int32_t& UEffIdx,
                              int32_t& IEffIdx)
{
    AList.Clear();
    TBuilder b(AList);
    auto add = [&](const char* title, TMeasValues q) { return b.Add(QString::fromUtf8(title), Spec(q, M)); };
    add("DF (tanδ)", rlTgDelta);
    add("DF (tanδ) @20°C", rlTgD20LF);
    add("DF (tanδ)%", rlTgDeltaPC);
    add("DF (tanδ)% @20°C", rlTgD20PC);
    {
        // Spec returns a value, so changing the print label here leaves the same quantity in the
        // other catalogue untouched.
        TItemSpec s = Spec(rlPowerFactor, M);
        s.PrintLabel = QStringLiteral("PF (cos Ã¬)");
        b.Add(QStringLiteral("PF (cosφ)"), s);
    }
    add("PF (cosφ) @20°C", rlPF20LF);
    add("PF (cosφ)%", rlPowerFactPC);
    add("PF (cosφ)% @20°C", rlPF20PC);
    add("Quality Factor QF", rlQF);
    b.Blank();
    // Nine rows and one separator come first, so UEffIdx is 10 and IEffIdx 12. These differ from
    // the other catalogue, so the positions must be kept together with the list they were built
    // for.
    UEffIdx = add("U rms", rlUEffRMS);
    add("Ref Current In", rlIEffRef);
    IEffIdx = add("Test Current Ix", rlIEffTest);
    add("Frequency f", rlFrequency);
    // Added after both recorded positions, which therefore do not depend on the model family.
    if (M.Is6390Family)
        add("Noise Frequency fn", rlNoiseFreq);
    add("Mains Frequency fm", rlMainsFrequency);
    add("S/N Ratio", rlSignalNoiseRatio);
    add("Current Imag (Lp)", rlImagn);
    add("Current Ife (Rp)", rlIfe);
    b.Blank();
    add("Capacitance Cn", rlRefCapacitor);
    add("Capacitance Cx", rlTestCapPar);
    add("Resistance Rx", rlTestResPar);
    add("Inductance Lx", rlTestIndPar);
    b.Blank();
    add("Apparent Power S", rlApparentPower);
    add("Real Power P", rlActivePower);
    add("Reactive Power Q", rlReactivePower);
    b.Blank();
    AddFormulasAndIndex(b, M);
}
