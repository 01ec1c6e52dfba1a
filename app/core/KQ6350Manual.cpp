#include "app/core/KQ6350Manual.h"

#include "app/core/KQ6350Globals.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQMessages.h"
#include "sequences/HVOwner.h"

#include <cmath>
#include <limits>

namespace {

constexpr double NoGeometryValue = std::numeric_limits<double>::quiet_NaN();

bool NoPlateDistance(const TKQ6350Global& Data) { return std::fabs(Data.SolidPlateDistance()) <= 1e-12; }

// A finite quotient, else no value.
double FiniteOrNoValue(double X) { return std::isfinite(X) ? X : NoGeometryValue; }

}  // namespace

QString NoGeometryReason(const TKQ6350Global& Data, THeatings Heat, int Cell, bool Stress)
{
    if (Heat == htSolid)
        return NoPlateDistance(Data) ? QStringLiteral("the solid cell has no plate distance") : QString();
    if (Stress)
        return QString();
    if (Cell < 1 || Cell > Data.NumberOfCells())
        return QStringLiteral("no test cell is chosen");
    if (std::fabs(Data.CellInfo(Cell - 1).C_Air) <= 1e-15)
        return QStringLiteral("test cell %1 has no C Air").arg(Cell);
    return QString();
}

double CalcElectricStress(const TKQ6350Global& Data, double U)
{
    return CalcElectricStress(Data, Data.ActSelectHeating(), U);
}

double CalcElectricStress(const TKQ6350Global& Data, THeatings Heat, double U)
{
    if (!NoGeometryReason(Data, Heat, -1, true).isEmpty())
        return NoGeometryValue;
    return FiniteOrNoValue(Heat == htSolid ? U / Data.SolidPlateDistance() : U / 2);
}

double CalcPermettivity(const TKQ6350Global& Data, double C)
{
    return CalcPermettivity(Data, Data.ActSelectHeating(), Data.ActCellToMeasure(), C);
}

double CalcPermettivity(const TKQ6350Global& Data, THeatings Heat, int Cell, double C)
{
    if (!NoGeometryReason(Data, Heat, Cell, false).isEmpty())
        return NoGeometryValue;
    if (Heat == htSolid)
        return FiniteOrNoValue(C * 1e12 / (1.7734562 / (Data.SolidPlateDistance() / 10)));
    return FiniteOrNoValue(C / Data.CellInfo(Cell - 1).C_Air);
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
