#include "app/core/KQ6350Manual.h"

#include "app/core/KQ6350Globals.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQMessages.h"
#include "sequences/HVOwner.h"

#include <cmath>

double CalcElectricStress(const TKQ6350Global& Data, double U)
{
    return CalcElectricStress(Data, Data.ActSelectHeating(), U);
}

double CalcElectricStress(const TKQ6350Global& Data, THeatings Heat, double U)
{
    if (Heat == htSolid) {
        const double d = Data.SolidPlateDistance();
        if (std::fabs(d) <= 1e-12)
            return 0;
        return U / d;
    }
    return U / 2;
}

double CalcPermettivity(const TKQ6350Global& Data, double C)
{
    return CalcPermettivity(Data, Data.ActSelectHeating(), Data.ActCellToMeasure(), C);
}

double CalcPermettivity(const TKQ6350Global& Data, THeatings Heat, int Cell, double C)
{
    if (Heat == htSolid) {
        const double d = Data.SolidPlateDistance();
        // No plates apart, no geometry: the neutral answer, as for an empty
        // cell without its capacitance.
        if (std::fabs(d) <= 1e-12)
            return 1;
        const double r = C * 1e12 / (1.7734562 / (d / 10));
        return std::isfinite(r) ? r : 1;
    }
    const double cAir = Data.CellInfo(Cell - 1).C_Air;
    if (std::fabs(cAir) <= 1e-15)
        return 1;
    const double r = C / cAir;
    return std::isfinite(r) ? r : 1;
}

namespace {

void RefreshStatus(TKQ6350Global& Data)
{
    if (TWinMsgList* bus = Data.KQGlobalRef().WinMsgList.load())
        bus->PostNotifyAll(wm_StatusChanged, olStatus, 0);
}

}  // namespace

bool ManualSetHVOn(TKQ6350Global& Data, double RefVoltage)
{
    THVSource* hv = Data.HVSource();
    const THeatings heat = Data.ActSelectHeating();
    if (!hv || heat < htLiquid1 || heat > htSolid) {
        RefreshStatus(Data);
        return false;
    }
    // The mark may already be ours (a second switch-on); any other holder
    // keeps the one high-voltage path.
    if (!HoldOrAcquireHVOwner(heat)) {
        RefreshStatus(Data);
        return false;
    }
    hv->SetHVOn();
    if (!hv->IsHVOn()) {
        // The source refused (box lost): the mark goes back.
        ReleaseHVOwner(heat);
        RefreshStatus(Data);
        return false;
    }
    hv->SetRefACVoltage(RefVoltage);
    if (Data.KQ6351Device1)
        Data.KQ6351Device1->SetHVLeds(heat, true);
    return true;
}

void ManualSetHVOff(TKQ6350Global& Data)
{
    // The voltage is the mark holder's, whatever is selected now (the
    // selection may have moved since it came on).
    const int32_t mark = HVOwner();
    const THeatings heat = mark >= htLiquid1 && mark <= htSolid ? THeatings(mark) : Data.ActSelectHeating();
    if (THVSource* hv = Data.HVSource())
        hv->SetHVOff(true);
    if (Data.KQ6351Device1)
        Data.KQ6351Device1->SetHVLeds(heat, false);
    // The mark goes last, once every output is off: no other heating
    // switches on while this one is still going off, and a DC test or
    // shorting of the heating (an emergency switches this voltage off during
    // one) keeps it until its end frees it.
    ReleaseHVOwner(heat);
}

void ManualResetAlarms(TKQ6350Global& Data)
{
    THVSource* hv = Data.HVSource();
    if (!hv)
        return;
    if (!hv->CurrentTrip()) {
        // A switch-off of the source itself is told until reset here.
        hv->ResetAlarms();
        return;
    }
    hv->SetHVOff(true);
    hv->ResetAlarms();
}
