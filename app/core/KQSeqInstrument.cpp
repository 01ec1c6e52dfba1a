/*
 * Answers the sequence built-ins by forwarding each call to one of two referenced objects and
 * keeps no state of its own. D takes the heatings, cells, climate values and calculations, and its
 * HVSource pointer leads to the high-voltage source. G takes the limits, the measuring state, the
 * copied results and the notification bus. The high-voltage source, the control box and the bus
 * are reached through pointers tested at each call, so without them a command does nothing and a
 * query gives a neutral value. Selections hold a RunSelects object while D carries them out.
 */
#include "app/core/KQSeqInstrument.h"

#include "app/core/KQ6350Manual.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQResults.h"

#include <mutex>

double TSeqInstrument6350::ActTemperature(THeatings H) const { return D.ActTemperature(H); }
double TSeqInstrument6350::RefTemperature(THeatings H) const { return D.RefTemperature(H); }
void TSeqInstrument6350::SetRefTemperature(THeatings H, double T) { D.SetRefTemperature(H, T); }
bool TSeqInstrument6350::IsHeating(THeatings H) const { return D.IsHeating(H); }
void TSeqInstrument6350::SetIsHeating(THeatings H, bool On) { D.SetIsHeating(H, On); }
THeatingSet TSeqInstrument6350::HeatSourceConnected() const { return D.HeatSourceConnected(); }
void TSeqInstrument6350::SetHeatSourceConnected(THeatingSet S)
{
    // The selection the pages check again after it is the run's too.
    const auto run = D.RunSelects();
    // The local run lives until the closing brace, so D handles the new set while it is still
    // held. An unnamed temporary would end at its own semicolon, before this call.
    D.SetHeatSourceConnected(S);
}
double TSeqInstrument6350::MaxLiquidTemperature() const { return D.MaxLiquidTemperature(); }
double TSeqInstrument6350::MaxSolidTemperature() const { return D.MaxSolidTemperature(); }
// A run's selection opens a cell's document without a question or a modal box.
void TSeqInstrument6350::SetActSelectHeating(THeatings H)
{
    const auto run = D.RunSelects();
    D.SetActSelectHeating(H);
}

bool TSeqInstrument6350::SetActCellToMeasure(int Cell)
{
    // The return value is formed before run is destroyed, so the whole cell change falls within
    // its lifetime. CellRefusal is the companion query on D for a text about a refused cell.
    const auto run = D.RunSelects();
    return D.SetActCellToMeasure(Cell);
}
QString TSeqInstrument6350::CellRefusal() const { return D.CellRefusal(); }
int TSeqInstrument6350::ActCellToMeasure() const { return D.ActCellToMeasure(); }
int TSeqInstrument6350::NumberOfCells() const { return D.NumberOfCells(); }
TCellInfo TSeqInstrument6350::CellInfo(int Index) const { return D.CellInfo(Index); }
void TSeqInstrument6350::SetCellInfo(int Index, const TCellInfo& Info) { D.SetCellInfo(Index, Info); }
void TSeqInstrument6350::StoreSettings() { D.StoreSettings(); }
double TSeqInstrument6350::AmbientTemperature() const { return D.AmbientTemperature(); }
double TSeqInstrument6350::RelativeHumidity() const { return D.RelativeHumidity(); }
bool TSeqInstrument6350::BoxSimulated() const { return D.Sim6351(); }

void TSeqInstrument6350::SetHVLamp(THeatings H, bool On)
{
    // With no box device the lamp request is dropped silently, and the caller gets no sign of it.
    if (D.KQ6351Device1)
        D.KQ6351Device1->SetHVLeds(H, On);
}

bool TSeqInstrument6350::AnalyzerHVOn() const { return D.IsHVOn(); }
double TSeqInstrument6350::ElectricStress(THeatings Heat, double U) const
{
    // htNone picks the overload that gets no heating; any other value is handed on as the heating
    // to calculate for.
    return Heat == htNone ? CalcElectricStress(D, U) : CalcElectricStress(D, Heat, U);
}

double TSeqInstrument6350::Permittivity(THeatings Heat, int Cell, double C) const
{
    // With htNone the Cell argument is ignored: only C reaches the calculation. Otherwise both
    // Heat and Cell are passed.
    return Heat == htNone ? CalcPermettivity(D, C) : CalcPermettivity(D, Heat, Cell, C);
}

QString TSeqInstrument6350::NoGeometry(THeatings Heat, int Cell, bool Stress) const
{
    // Here htNone is replaced by the heating and cell now selected in D, and the Cell argument is
    // ignored. This keeps the reason in step with ElectricStress and Permittivity, which also drop
    // the explicit position for htNone.
    return Heat == htNone ? NoGeometryReason(D, D.ActSelectHeating(), D.ActCellToMeasure(), Stress)
                          : NoGeometryReason(D, Heat, Cell, Stress);
}

// A missing source counts as off. This asks the source itself, whereas AnalyzerHVOn asks D.
bool TSeqInstrument6350::HVOn() const { return D.HVSource() && D.HVSource()->IsHVOn(); }

QString TSeqInstrument6350::HVSwitchOnRefusal() const { return D.HVSwitchOnRefusal(); }

QString TSeqInstrument6350::HVOffItself() const { return D.HVSource() ? D.HVSource()->OffItself() : QString(); }

void TSeqInstrument6350::HVSetOn()
{
    if (THVSource* hv = D.HVSource())
        hv->SetHVOn();
}

void TSeqInstrument6350::HVSetOff(bool ResetTrip)
{
    if (THVSource* hv = D.HVSource())
        hv->SetHVOff(ResetTrip);
}

// Zero also stands for a missing source, so a caller cannot tell that case from a reference of 0.
double TSeqInstrument6350::HVRefACVoltage() const { return D.HVSource() ? D.HVSource()->RefACVoltage() : 0; }

void TSeqInstrument6350::HVSetRefACVoltage(double V)
{
    if (THVSource* hv = D.HVSource())
        hv->SetRefACVoltage(V);
}

void TSeqInstrument6350::HVSetRefFrequency(double F)
{
    if (THVSource* hv = D.HVSource())
        hv->SetRefFrequency(F);
}

void TSeqInstrument6350::HVResetAutoVoltage()
{
    if (THVSource* hv = D.HVSource())
        hv->ResetAutoVoltage();
}

double TSeqInstrument6350::MinFrequency() const { return G.Settings.MinFrequency; }
double TSeqInstrument6350::MaxFrequency() const { return G.Settings.MaxFrequency; }
double TSeqInstrument6350::MaxSystemACVoltage() const { return G.MaxSystemACVoltage(); }
bool TSeqInstrument6350::DataValid() { return !G.IsOverflow() && !G.IsRanging(); }
bool TSeqInstrument6350::ACVoltageStabilized() { return G.ACVoltageStabilized(); }
bool TSeqInstrument6350::IsMeasuringAccurate() { return G.IsMeasuringAccurate(); }
// Both flags must be set: a missing signal alone is not enough, the message about it must have
// been discarded too. The second flag is read only when the first is true.
bool TSeqInstrument6350::NoSignalAccepted() { return G.NoSignalCx.load() && G.DiscardNoSignalMsgCx.load(); }
void TSeqInstrument6350::ResetAverages() { G.ResetAverages(false); }

RKQgDResults TSeqInstrument6350::CopyResults() { return G.CopiedValues(); }
QString TSeqInstrument6350::NoResultsReason() { return G.NoResultsReason(); }
// Only the ambient temperature's entry is asked about; the answer says nothing separate about the
// humidity.
bool TSeqInstrument6350::AmbientCurrent() const { return D.BoxValueCurrent(rlAmbientTemp); }
bool TSeqInstrument6350::TemperaturesCurrent() const { return D.BoxValueCurrent(rlInsulTemp); }

void TSeqInstrument6350::PostNotifyAll(uint32_t Msg, WPARAM W, LPARAM L)
{
    // The pointer is loaded once into a local, so the test and the call use the same bus even if
    // G.WinMsgList changes in between. With no bus the message is dropped.
    if (TWinMsgList* bus = G.WinMsgList.load())
        bus->PostNotifyAll(Msg, W, L);
}

void TSeqInstrument6350::SendNotifyAll(uint32_t Msg, WPARAM W, LPARAM L)
{
    if (TWinMsgList* bus = G.WinMsgList.load())
        bus->SendNotifyAll(Msg, W, L);
}

// The document held by D goes first and ActiveDocument is the fallback. The result is null when
// neither is set, so callers must test it.
TMQXML* TSeqInstrument6350::Document() const { return D.KQDoc() ? D.KQDoc() : ActiveDocument; }

bool TSeqInstrument6350::SequenceRunning(THeatings H) const
{
    // The range test comes first, so a value below htLiquid1 or above htNone gives false without
    // reaching D. htNone itself lies inside the range and is passed on.
    return H >= htLiquid1 && H <= htNone && D.SequenceRunning(H);
}
