// What the analysis chart frame asks of the global instrument state (kept
// apart: its header and the control library's key names do not mix).
#include "engine/KQ63xxGlobals.h"

void AnalysisChartSendToBus(uint32_t Msg, WPARAM WParam, LPARAM LParam)
{
    if (KQGlobal)
        if (TWinMsgList* bus = KQGlobal->WinMsgList.load())
            bus->SendNotifyAll(Msg, WParam, LParam);
}

void AnalysisChartSettingsChanged()
{
    if (KQGlobal)
        KQGlobal->SettingsChanged(false, 0);
}
