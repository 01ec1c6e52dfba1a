/*
 * Keeps the installed remote control and printer check in file-local state, where installing again
 * replaces the earlier one.
 */
#include "app/KQ6350SetupFrameSeams.h"

#include "engine/KQ63xxGlobals.h"

#include <mutex>

namespace {

IKQSetupRemote* g_setupRemote = nullptr;
std::function<bool()>& PrinterPresence()
{
    static std::function<bool()> f;
    return f;
}

}  // namespace

void SetKQSetupRemote(IKQSetupRemote* Remote) { g_setupRemote = Remote; }

IKQSetupRemote* KQSetupRemote() { return g_setupRemote; }

void SetPanelPrinterPresence(std::function<bool()> Present) { PrinterPresence() = std::move(Present); }

bool PanelPrinterPresent()
{
    const std::function<bool()>& f = PrinterPresence();
    return f && f();
}

int EffectiveLinePrinterMode(TKQGlobal& Global)
{
    if (!PanelPrinterPresent())
        return 0;  // lpNoPrint
    // Taken after the printer check has returned, so this function never holds the settings lock
    // while the installed callback runs.
    std::lock_guard<std::recursive_mutex> g(Global.SettingsFile.Lock());
    return Global.Settings.LinePrinterMode;
}
