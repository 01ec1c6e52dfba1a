#pragma once
// The measured quantities and their catalogue.
//
// Every measured or derived value is named by one member of TMeasValues; the
// order is fixed (documents, list columns, remote queries and sequences keep
// these numbers). The catalogue pairs a translatable title with a TMeasItem
// (quantity, unit, digits, print label) in display order; blank entries
// separate groups. It is built by code and rebuilt when the language or the
// user mode changes.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

enum TMeasValues : uint8_t {
    rlTgDelta, rlTgDeltaAvg, rlFrequency, rlDeltaT, rlPhi, rlURefSensorPP, rlURefSensorRMS,
    rlURefSensor1st, rlURefExcitation, rlUTestSensorPP, rlUTestSensorRMS, rlUTestSensor1st,
    rlUTestExcitation, rlUEffRMS, rlIEffRef, rlIEffTest, rlPhiSensor, rlTestCapPar, rlTestResPar,
    rlPowerFactor, rlURectMean, rlUEffPeakSqrt2, rlApparentPower, rlActivePower, rlReactivePower,
    rlTgDeltaAt20, rlPowerFactAt20, rlTestResSer, rlTestCapSer, rlTestIndPar, rlNoiseFreq,
    rlInsulTemp, rlTempCorr, rlRelHumidity, rlAmbientTemp, rlConnection, rlScope, rlURefStart,
    rlUTestStart, rlDSensorFreq, rlUDCRef, rlUDCTest, rlXOfDeltaTCurves, rlFFTWindow,
    rlRefCapacitor, rlRefTanD, rlRefShunt, rlTestShunt, rlConnCnTo, rlConnATo, rlConnBTo,
    rlConnHVGndTo, rlCnIntExt, rlDate, rlTime, rlNoisePhi, rlNoiseRatio, rlTgDeltaPC,
    rlPowerFactPC, rlTgDeltaAt20PC, rlPowerFactAt20PC, rlTgDLF, rlPFLF, rlTgD20LF, rlPF20LF,
    rlTgDPCLF, rlPFPCLF, rlTgD20PC, rlPF20PC, rlFreqCorr, rlLamdaPF, rlLamdaTgD, rlLamdaRealPwr,
    rlLamdaAppPwr, rlLamdaReactPwr, rlPDValueIEC, rlPDValuePeak, rlRelPermittivity,
    rlElectricalStress, rlZx, rlYx, rlRefADCMax, rlRefADCMin, rlTestADCMax, rlTestADCMin,
    rlRefADCEff, rlTestADCEff, rlRatioErrorPC, rlRatioErrorRCF, rlPhaseErrorCRad,
    rlPhaseErrorMin, rlIPXabs, rlIPXrel, rlISXabs, rlISXrel, rlPwrAt2_5kV, rlPwrAt10kV, rlQF,
    rlQFAt20, rlURMSSqrt3, rlPhaseMinSec, rlImagn, rlIfe, rlTestIndSer, rlSensDiffUEff,
    rlTestIndResSer, rlTestIndResPar, rlSensDiffIEff, rlAmpCurrentEff, rlAmpCurrentPhi,
    rlACSInOutRatio, rlPhiSensorMixed, rlPhiSensorCorr, rlPhiSensorIIR, rlUeffIIR,
    rlMainsFrequency, rlNoiseCurrRef, rlSignalNoiseRatio, rlNrOfValids, rlFormula, rlIndex,
    rlMikroDateTime, rlMikroSqNr, rlMikroDescr, rlMikroLbl, rlMikroVoltRamp, rlMikroComment,
    rlMikroFormula1, rlMikroFormula2, rlMikroFormula3, rlMikroFormula4, rlDefault
};
constexpr int MeasValuesCount = 132;
static_assert(int(rlDefault) == MeasValuesCount - 1);

// The titles and unit texts of the catalogue (English; a language switch
// replaces them, then the catalogue is rebuilt). A catalogue item refers to
// its unit text here, so the unit follows the language.
struct TKQMeasTexts {
    // Titles.
    QString SrlTgDelta = QStringLiteral("DF (tan δ)");
    QString SrlTgD20LF = QStringLiteral("DF (tanδ) @ 20°C");
    QString SrlTgDeltaPC = QStringLiteral("DF % (tan δ)");
    QString SrlTgD20PCLF = QStringLiteral("DF % (tanδ) @ 20°C");
    QString SrlPowerFactor = QStringLiteral("PF (cos φ)");
    QString SrlPF20LF = QStringLiteral("PF (cosφ) @ 20°C");
    QString SrlPowerFactPC = QStringLiteral("PF % (cos φ)");
    QString SrlPF20PCLF = QStringLiteral("PF % (cosφ) @ 20°C");
    QString SrlQF = QStringLiteral("QF");
    QString SrlQFAt20 = QStringLiteral("QF @ 20°C");
    QString SrlUEff = QStringLiteral("U rms");
    QString SrlURMSSqrt3 = QStringLiteral("U rms*√3");
    QString SrlUEffPeakSqrt2 = QStringLiteral("U Peak/√2");
    QString SrlIEffRef = QStringLiteral("In rms");
    QString SrlIEffTest = QStringLiteral("Ix rms");
    QString SrlFrequency = QStringLiteral("Frequency");
    QString SrlNoiseFreq = QStringLiteral("Interferenced Freq.");
    QString SrlNoiseCurrTest = QStringLiteral("S / N Ratio");
    QString SrlMainsFrequency = QStringLiteral("Mains Frequency");
    QString SrlZx = QStringLiteral("Zx");
    QString SrlYx = QStringLiteral("Yx");
    QString SrlPhaseMinSec = QStringLiteral("φ(Zx)");
    QString SrlImagn = QStringLiteral("I mag (Lp)");
    QString SrlIfe = QStringLiteral("I fe (Rp)");
    QString SrlRefCapacitor = QStringLiteral("Cn");
    QString SrlTestCapPar = QStringLiteral("Cp (Zx=Cp||Rp)");
    QString SrlTestResPar = QStringLiteral("Rp (Zx=Cp||Rp)");
    QString SrlTestResSer = QStringLiteral("Rs (Zx=Cs+Rs)");
    QString SrlTestCapSer = QStringLiteral("Cs (Zx=Cs+Rs)");
    QString SrlTestIndSer = QStringLiteral("Ls (Zx=Ls+Rs)");
    QString SrlTestIndResSer = QStringLiteral("Rs (Zx=Ls+Rs)");
    QString SrlTestIndPar = QStringLiteral("Lp (Zx=Lp||Rp)");
    QString SrlTestIndResPar = QStringLiteral("Rp (Zx=Lp||Rp)");
    QString SrlApparentPower = QStringLiteral("Apparent Power S");
    QString SrlActivePower = QStringLiteral("Real Power P");
    QString SrlReactivePower = QStringLiteral("Reactive Power Q");
    QString SrlPwrAt2_5kV = QStringLiteral("Real Power @ 2.5kV");
    QString SrlPwrAt10kV = QStringLiteral("Real Power @ 10kV");
    QString SrlAmbientTemp = QStringLiteral("Ambient Temperature");
    QString SrlInsulTemp = QStringLiteral("Insulation Temperature");
    QString SrlRelHumidity = QStringLiteral("Relative Humidity");
    QString SrlTempCorr = QStringLiteral("Temperature Correction");
    QString SrlConnection = QStringLiteral("Connection");
    QString SrlPDValuePeak = QStringLiteral("PD Value Peak");
    QString SrlPDValueIEC = QStringLiteral("PD Value IEC");
    QString SrlRatioErrorPC = QStringLiteral("Ratio Error %");
    QString SrlRatioErrorRCF = QStringLiteral("Ratio Error RCF");
    QString SrlPhaseErrorMin = QStringLiteral("\"Phase Error '\"");
    QString SrlPhaseErrorCRad = QStringLiteral("Phase Error CRad");
    QString SrlIPXabs = QStringLiteral("IPX ");
    QString SrlIPXrel = QStringLiteral("IPX %");
    QString SrlISXabs = QStringLiteral("ISX ");
    QString SrlISXrel = QStringLiteral("ISX %");
    QString SFormula = QStringLiteral("Formula");
    QString SInfinite = QStringLiteral("INFINITE");
    QStringList SConnectionStrings{QStringLiteral("UST A"), QStringLiteral("UST B"),
                                   QStringLiteral("UST A&B"), QStringLiteral("GST A&B"),
                                   QStringLiteral("GSTg A"), QStringLiteral("GSTg B"),
                                   QStringLiteral("GSTg A&B")};
    // Unit texts.
    QString SSIVolt = QStringLiteral("V");
    QString SSIAmpere = QStringLiteral("A");
    QString SSIVA = QStringLiteral("VA");
    QString SSIVAR = QStringLiteral("VAR");
    QString SSIWatt = QStringLiteral("W");
    QString SSIHz = QStringLiteral("Hz");
    QString SSISeconds = QStringLiteral("s");
    QString SSIFarad = QStringLiteral("F");
    QString SSIHenry = QStringLiteral("H");
    QString SSIRelHumidity = QStringLiteral("% r.h.");
    QString SSICRad = QStringLiteral("CRad");
    QString SSIImpedance = QStringLiteral("V/A");
    QString SSIAdmittance = QStringLiteral("A/V");
    QString SSIOhm = QStringLiteral("Ω");
};
TKQMeasTexts& KQMeasTexts();
// The text of a language-file key of TKQMeasTexts ("SrlUEff", "SSIVolt"...);
// nullptr for an unknown key. A language switch writes through it.
QString* KQMeasTextByKey(const QString& Key);
// Restores the English texts.
void ResetKQMeasTexts();

class TMeasItem {
public:
    TMeasItem(TMeasValues AIdx, const QString& AUnit, const QString* AUnitPtr, int32_t AFracLen,
              bool AFixedLen, const QString& APrintLabel, int32_t ANumLen = 0, int32_t AExtFracLen = -1);
    TMeasItem(const TMeasItem& AMeasItem);  // all but IsUpper
    TMeasItem& operator=(const TMeasItem&) = delete;
    virtual ~TMeasItem() = default;

    QString GetUnit() const;
    // FloatToStrModeAuto in the fixed or SI form, then the unit.
    QString GetValue(double r, bool KillZeros);

    TMeasValues Idx;
    QString UnitStr;
    const QString* UnitPtr;
    int32_t FracLen;
    bool FixedLen;
    QString PrintLabel;
    int32_t NumLen;
    int32_t ExtFracLen;
    bool IsUpper = false;
};

// The catalogue: titles with their items, unsorted; a blank entry has an
// empty title and no item. Title look-ups ignore letter case.
class TMeasValList {
public:
    int Count() const { return int(FEntries.size()); }
    const QString& Title(int i) const { return FEntries[size_t(i)].Title; }
    void SetTitle(int i, const QString& t) { FEntries[size_t(i)].Title = t; }
    TMeasItem* Item(int i) const { return FEntries[size_t(i)].Item.get(); }
    int Add(const QString& Title, std::unique_ptr<TMeasItem> Item);
    void Insert(int i, const QString& Title, std::unique_ptr<TMeasItem> Item);
    void Delete(int i);
    void Clear() { FEntries.clear(); }
    int IndexOf(const QString& Title) const;
    QStringList Titles() const;

private:
    struct Entry {
        QString Title;
        std::unique_ptr<TMeasItem> Item;
    };
    std::vector<Entry> FEntries;
};

// What the default catalogue depends on.
struct TMeasValListModel {
    int Model = 6350;               // KQModel
    bool Is6390Family = false;
    bool Expert = false;            // user mode usrExpert
    bool DetectorEnabled = false;   // the partial-discharge detector exists and is enabled
    int ExtTgDDigit = 0;
};

// Builds the default and the micro catalogue into AList (emptied first) and
// returns the positions of the voltage and test-current entries.
void BuildDefaultMeasValList(TMeasValList& AList, const TMeasValListModel& M, int32_t& UEffIdx,
                             int32_t& IEffIdx);
void BuildDefaultMicroValList(TMeasValList& AList, const TMeasValListModel& M, int32_t& UEffIdx,
                              int32_t& IEffIdx);
// The title with every blank removed.
QString SpaceLess(const QString& Title);
