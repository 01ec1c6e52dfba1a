#pragma once
// IHVUnit over the measuring unit's state TKQGlobal.
#include "app/core/KQ6350Globals.h"

class TKQGlobal;

class TKQGlobalHVUnit : public IHVUnit {
public:
    explicit TKQGlobalHVUnit(TKQGlobal& AGlobal) : G(AGlobal) {}
    bool Simulation() const override;
    void SetHVOn() override;
    void SetHVOff() override;
    bool IsHVOn() const override;
    void SetACVoltage(double V) override;
    void SetRefACVoltage(double V) override;
    void SetACSourceFrequency(double F) override;
    double MaxACVoltage() const override;
    double MinFrequency() const override;
    double MaxFrequency() const override;
    void ClearDiscardNoSignal() override;
    bool DiscardNoSignalMsgCx() const override;
    bool IsOverflow() override;
    void ResetAverage() override;
    void SetUEffNoAverage(bool Value) override;
    void SelectHighestRefShunt() override;
    bool TestCurrentMean(double& Mean) override;
    void RangeIdx(int& RefShunt, int& RefGain, int& TestShunt, int& TestGain) override;
    // "6350 not connected." while the unit (not simulated) is not connected,
    // the unit's no-values text while no block comes.
    QString MissingReason() const override;
private:
    TKQGlobal& G;
};
