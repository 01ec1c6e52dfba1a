#pragma once
// The instrument of the sequence built-ins over the program's own parts: the
// analyzer data module with its high-voltage source and control box, the
// measuring unit's state with its copied result set and notification bus,
// and the measurement document. Main thread only.
#include "app/core/KQSeqHost.h"

class TKQGlobal;
class TKQ6350Global;

class TSeqInstrument6350 : public ISeqInstrument {
public:
    // Both outlive the instrument.
    TSeqInstrument6350(TKQGlobal& AGlobal, TKQ6350Global& AData) : G(AGlobal), D(AData) {}

    double ActTemperature(THeatings H) const override;
    double RefTemperature(THeatings H) const override;
    void SetRefTemperature(THeatings H, double T) override;
    bool IsHeating(THeatings H) const override;
    void SetIsHeating(THeatings H, bool On) override;
    THeatingSet HeatSourceConnected() const override;
    void SetHeatSourceConnected(THeatingSet S) override;
    double MaxLiquidTemperature() const override;
    double MaxSolidTemperature() const override;
    void SetActSelectHeating(THeatings H) override;
    bool SetActCellToMeasure(int Cell) override;
    QString CellRefusal() const override;
    int ActCellToMeasure() const override;
    int NumberOfCells() const override;
    TCellInfo CellInfo(int Index) const override;
    void SetCellInfo(int Index, const TCellInfo& Info) override;
    void StoreSettings() override;
    double AmbientTemperature() const override;
    double RelativeHumidity() const override;
    bool BoxSimulated() const override;
    void SetHVLamp(THeatings H, bool On) override;
    bool AnalyzerHVOn() const override;
    double ElectricStress(THeatings Heat, double U) const override;
    double Permittivity(THeatings Heat, int Cell, double C) const override;
    QString NoGeometry(THeatings Heat, int Cell, bool Stress) const override;
    bool HVOn() const override;
    void HVSetOn() override;
    QString HVSwitchOnRefusal() const override;
    QString HVOffItself() const override;
    void HVSetOff(bool ResetTrip) override;
    double HVRefACVoltage() const override;
    void HVSetRefACVoltage(double V) override;
    void HVSetRefFrequency(double F) override;
    void HVResetAutoVoltage() override;
    double MinFrequency() const override;
    double MaxFrequency() const override;
    double MaxSystemACVoltage() const override;
    // No input overflows and the unit is not ranging (without the overflow
    // supervision that the evaluation of each block runs).
    bool DataValid() override;
    bool ACVoltageStabilized() override;
    bool IsMeasuringAccurate() override;
    bool NoSignalAccepted() override;
    void ResetAverages() override;
    RKQgDResults CopyResults() override;
    QString NoResultsReason() override;
    bool AmbientCurrent() const override;
    bool TemperaturesCurrent() const override;
    void PostNotifyAll(uint32_t Msg, WPARAM W, LPARAM L) override;
    void SendNotifyAll(uint32_t Msg, WPARAM W, LPARAM L) override;
    TMQXML* Document() const override;
    bool SequenceRunning(THeatings H) const override;

private:
    TKQGlobal& G;
    TKQ6350Global& D;
};
