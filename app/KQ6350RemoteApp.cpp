/*
 * Ties the remote command set to the running program. Commands read the analyzer through hooks
 * that query the live data modules, while the setup side and the main window pass their calls on
 * to the remote data module. Errors travel the other way: a failed load or a refused record goes
 * to ReportRemoteError, which hands the text to FRemote.
 */
#include "app/KQ6350RemoteApp.h"

#include "app/KQFileManager.h"
#include "app/KQ6350Manual.h"
#include "app/KQMainAnalyzer6350.h"
#include "app/core/KQ6350Globals.h"
#include "engine/KQ63xxGlobals.h"
#include "links/CommIFaceRS232.h"
#include "remote/LANServer.h"
#include "sequences/HVOwner.h"

TKQ6350RemoteHooks KQ6350RemoteHooks(TKQ6350Global& Data, TKQGlobal& Global)
{
    TKQ6350RemoteHooks h;
    // The lambdas keep references, so both modules must outlive the hooks; each call reads the
    // state of that moment.
    h.HVOn = [&Data, &Global] { return Data.IsHVOn() || Global.IsHVOn(); };
    h.HVOwnerHeld = [] { return IsHVOwned(); };
    h.SequenceRuns = [&Data] { return Data.IsSequenceRunning(); };
    h.HVSwitchOnRefusal = [&Data] { return Data.HVSwitchOnRefusal(); };
    return h;
}

ILANServerLink* TKQSetupRemoteOfProgram::LANServer() { return R.LANServer(); }
TRS232Device* TKQSetupRemoteOfProgram::RS232Device() { return R.RS232Device(); }

void TKQSetupRemoteOfProgram::SetActDevice(TComDevice Kind)
{
    // Any kind other than dvLAN selects the RS232 device.
    if (Kind == dvLAN)
        R.SetActDevice(R.LANServer());
    else
        R.SetActDevice(R.RS232Device());
}

bool TKQSetupRemoteOfProgram::RemoteControlled() const { return R.RemoteControlled(); }
void TKQSetupRemoteOfProgram::StoreSettings() { R.StoreSettings(); }

bool TKQ6350MainAnalyzer::RemoteControlled() const { return FRemote && FRemote->RemoteControlled(); }

void TKQ6350MainAnalyzer::ReportRemoteError(const QString& Text)
{
    // Without a remote module the text is dropped.
    if (FRemote)
        FRemote->ReportError(Text);
}

void TKQ6350MainAnalyzer::LoadRemoteSettings()
{
    if (FRemote)
        FRemote->LoadSettings();
}

void TKQ6350MainAnalyzer::StoreRemoteSettings()
{
    if (FRemote)
        FRemote->StoreSettings();
}

void TKQ6350MainAnalyzer::LoadDocument(const QString& FileName)
{
    // An empty result means the file was loaded.
    const QString error = KQ6350FileManager()->LoadXMLFileForController(FileName);
    if (!error.isEmpty())
        ReportRemoteError(error);
}

void TKQ6350MainAnalyzer::ManualRecord()
{
    if (!FManual)
        return;
    // A controller is answered in its registers, not with a box.
    if (const QString why = FManual->NoCellToRecord(); !why.isEmpty()) {
        ReportRemoteError(why);
        return;
    }
    FManual->bnRecDataClick();
}
