#pragma once
// TKQ6350Remote: the data module that makes the analyzer remote-controllable.
// It holds the parser component (Parser) on one of two links (the TCP server
// LANServer, or the serial link RS232Device), builds the analyzer's command
// tree below the common commands, carries the commands out against the
// global instrument state (TKQGlobal), its copied result set and the
// measurement document, and keeps its settings in section "KQRemote" of the
// settings file ("LANPort", "Enabled", "RENPW").
//
// Threads: the parser's worker parses every message and runs the handlers.
// What a handler does to the instrument, the document or a window (settings,
// value texts, document fields, LOAD / SAVE / REC, the high voltage) runs in
// the main thread through TParser488::MainThreadCall and the worker waits for
// it; such a wait ends when the parser is deactivated, so re-attaching or
// destroying the link never waits on the main thread, and it ends when the
// main thread has not begun the action within the parser's bound (the
// command is then refused with DDR 1 and never carried out). Register bits are set
// by the worker only. Plain status queries (alarms, accuracy, overflow, set
// points) read the engine's thread-safe state in the worker.
//
// The document actions: LOAD sends wm_KQDocLoad and SAVE wm_KQDocSave to the
// registered windows, each with its own copy of the file name as the
// message's text; REC sends wm_KQDocRecord. The main window opens the named
// document through the file manager, saves under the named file and presses
// Record on the C tan delta page. Errors the main window meets while doing so
// come back through ReportError.
//
// Remote-only refusals: "HV ON" (6390 family) also while a heating place
// holds the high-voltage owner mark or a sequence runs; no command of the
// 6350 tree switches the voltage on.
#include "engine/KQMeasValues.h"
#include "platform/Component.h"
#include "remote/RemoteMeasValList.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TCommandBase;
class TCommIFace;
class TKQGlobal;
class TLANServer;
class TParser488;
class TRS232Device;

// What the handlers reach of the analyzer beyond the engine and the document.
// The application installs them; each is called in the main thread. Unset:
// the voltage is the measuring unit's (TKQGlobal::IsHVOn), no heating place
// holds the owner mark, no sequence runs.
struct TKQ6350RemoteHooks {
    // The test voltage is on (the high-voltage source, a DC test or the unit).
    std::function<bool()> HVOn;
    // A heating place holds the high-voltage owner mark.
    std::function<bool()> HVOwnerHeld;
    // A sequence runs on a heating place.
    std::function<bool()> SequenceRuns;
    // Why no high voltage may be switched on now (an open interlock, the
    // box's emergency); empty when one may.
    std::function<QString()> HVSwitchOnRefusal;
};

struct TKQ6350RemoteEnvironment {
    // The TCP server's first opening: the address it listens on (empty: all
    // of the host's addresses) and the port.
    QString ListenAddress;
    int Port = 23451;
    TKQ6350RemoteHooks Hooks;
    // False: the parser stays inactive until SetActive (tests and the fuzz
    // target drive the tree on one thread, without a link).
    bool Activate = true;
    // The program is starting: until StartFinished, the analyzer's commands
    // that reach the document, the instrument or the windows are refused
    // with DDR 1 (what they set would be lost with the new document made at
    // the end of the start). The common commands answer as always.
    bool Starting = false;
};

class TKQ6350Remote : public TComponent {
public:
    static constexpr int DefaultPort = 23451;
    // The password of remote enable until the settings give another.
    static inline const QByteArray DefaultPassword = QByteArrayLiteral("2351");
    static inline const QString Section = QStringLiteral("KQRemote");

    // Ids of the analyzer's commands (the common ones are the parser's).
    enum : int32_t {
        cidHV = 101, cidACSMode = 102, cidACSRefVoltage = 103, cidACSFrequency = 104, cidACSMaxVoltage = 105,
        cidACSStabilized = 106, cidConnection = 107, cidRefCapExtern = 108, cidRefCapIntern = 109,
        cidRefCapSwitch = 110, cidInsulTemp = 111, cidInsulType = 112, cidInsulCorr = 113, cidAmbTemp = 114,
        cidAmbHumidity = 115, cidTempUnit = 116, cidLoad = 117, cidSave = 118, cidFile = 119, cidRecord = 120,
        cidSIValues = 121,
        cidAccuracy = 141, cidFirstValue = 142, cidLastValue = 160, cidOverflow = 161, cidMeasSet = 162,
        cidMeasData = 163,
        cidAlarmAny = 170, cidAlarmEmergency = 171, cidAlarmHandHeld = 172, cidAlarmPwrAmpFail = 173,
        cidAlarmHVGnd = 174,
    };

    // Configures the links and the parser, activates the parser on the TCP
    // server (which opens it, builds the tree and starts the worker), then
    // loads the settings and announces the change (lpByRemote).
    TKQ6350Remote(TComponent* AOwner, TKQGlobal& AGlobal, const TKQ6350RemoteEnvironment& Env = {});
    // The parser is deactivated before the links go.
    ~TKQ6350Remote() override;
    QString ClassName() const override { return QStringLiteral("TKQ6350Remote"); }

    TParser488* Parser() const { return FParser.get(); }
    TLANServer* LANServer() const { return FLANServer.get(); }
    TRS232Device* RS232Device() const { return FRS232Device.get(); }

    // ---- settings (main thread) ----
    // "LANPort" into the TCP server's port (used at its next opening),
    // "Enabled" into the parser's Enabled, "RENPW" into its password; a
    // missing key keeps the present value. A password that the protocol's
    // code page (Windows-1252) cannot carry exactly leaves the parser without
    // one, so that every REN is refused (said in the program log); the
    // settings file keeps it as it was.
    void LoadSettings();
    // The three keys, the port as the TCP server has it.
    void StoreSettings();

    // ---- the setup page's seams (main thread) ----
    // Attaches the parser to Link (LANServer() or RS232Device()) and opens it
    // with the link's present settings. The link already attached is closed
    // and opened again, so a new port or line setting takes effect.
    void SetActDevice(TCommIFace* Link);
    // A controller holds the instrument (REN given, not yet GTL).
    bool RemoteControlled() const;
    // The program's start has finished (its new document is made): the
    // commands refused while Starting are carried out from now on.
    void StartFinished() { FStarting.store(false); }
    bool Starting() const { return FStarting.load(); }

    // An error of a document action the main window carried out for a
    // controller (any thread): the worker sets DDR 2 for it at its next
    // command and, in reply-error mode, answers the text. The latest
    // MaxReportedErrors wait; older ones are dropped.
    static constexpr size_t MaxReportedErrors = 16;
    void ReportError(const QString& Text);

    // Measured values are answered as plain numbers (SIVAL).
    bool SIValues() const { return FSIValues.load(); }
    void SetSIValues(bool Value) { FSIValues.store(Value); }
    // The file name last given to LOAD or SAVE.
    QString RemoteSeqFile() const;

    // The measured values of the data commands (worker thread).
    TRemoteMeasValList MeasValList;

    // ---- the parser's events and the tree (worker; tests and the fuzz
    // target call them on one thread) ----
    void ParserBuildCommandTree(TParser488* Sender, std::unique_ptr<TCommandBase>& ATree);
    void ParserExecProc(TCommandBase* pCmd, int32_t& ACmdId, bool IsAnswer);
    // wm_StatusChanged (0, lpByRemote) to the registered windows (main thread).
    void ParserREN(TParser488* Sender);
    void ParserGTL(TParser488* Sender);

    // The answer of a measured value (main thread): the display text of the
    // copied result set ("Ohm" for the ohm sign of the resistances), or with
    // SIValues the plain number (not for DF, ZX and YX). A value of the
    // unit's results that is not fresh answers " -- " in both forms.
    QByteArray MeasValueText(TMeasValues Quantity);
    // REC (main thread): the page records its row; false when the unit's
    // results were not fresh (the row holds "--" for them).
    bool RecordRow();
    // MDAT: the value texts of the selection, all of one evaluated block
    // (main thread).
    QByteArray MeasResults();

    // Called with each main-thread action of a handler before it runs (tests).
    std::function<void(int32_t ACmdId)> OnMainAction;

private:
    std::unique_ptr<TCommandBase> BuildSystemCommands(std::unique_ptr<TCommandBase> ANext);
    std::unique_ptr<TCommandBase> BuildMeasCommands(std::unique_ptr<TCommandBase> ANext);
    std::unique_ptr<TCommandBase> BuildAlarmCommands(std::unique_ptr<TCommandBase> ANext);
    void SystemExecProc(TCommandBase* pCmd, int32_t ACmdId, bool IsAnswer);
    void MeasExecProc(TCommandBase* pCmd, int32_t ACmdId, bool IsAnswer);
    void AlarmExecProc(TCommandBase* pCmd, int32_t ACmdId, bool IsAnswer);
    // Action in the main thread, waited for; false when it did not run to
    // its end in time (TParser488::MainThreadBound): the command is then
    // refused with DDR 1; an action not begun never runs, one begun ends in
    // the main thread later. Action owns what it uses (captures by value):
    // it may outlive the handler's frame.
    bool OnMain(int32_t ACmdId, std::function<void()> Action);
    // The same for an action with a result: empty when it did not run to its
    // end in time.
    template <class T>
    std::optional<T> OnMainValue(int32_t ACmdId, std::function<T()> Action)
    {
        auto result = std::make_shared<std::optional<T>>();
        if (!OnMain(ACmdId, [result, Action = std::move(Action)] { *result = Action(); }))
            return std::nullopt;
        return *result;
    }
    // The file a SAVE or LOAD names (RemoteDocumentPath: blanks at the ends
    // dropped, a relative name in the data folder); false when the main
    // thread did not give the data folder.
    bool DocumentName(int32_t ACmdId, const QByteArray& Sent, QString& Name);
    // While the program starts: refused with DDR 1 (true) unless the command
    // reaches neither the document nor the instrument.
    bool RefusedWhileStarting(int32_t ACmdId);
    // The errors reported since the last call become DDR 2 (worker); true
    // when there was one.
    bool DrainErrors();
    bool HVOnNow() const;
    // A setting made in the main thread only while no test voltage is on:
    // refused with DDR 1 otherwise, announced when made.
    void SetWhileHVOff(int32_t ACmdId, std::function<void()> Set);
    // Sends Msg with its own copy of Text to every registered window (main thread).
    void SendTextToAll(uint32_t Msg, const QString& Text);
    bool Hook(const std::function<bool()>& F) const { return F && F(); }
    void SetRemoteSeqFile(const QString& Name);
    // The password as the settings file has it (main thread).
    QString PasswordText() const;
    // The temperature unit text of the working result set.
    QString TemperatureUnit() const;

    TKQGlobal& G;
    TKQ6350RemoteHooks FHooks;
    std::unique_ptr<TLANServer> FLANServer;
    std::unique_ptr<TRS232Device> FRS232Device;
    std::unique_ptr<TParser488> FParser;
    std::atomic<bool> FSIValues{false};
    std::atomic<bool> FStarting{false};
    mutable std::mutex FLock;  // RemoteSeqFile and the reported errors
    QString FRemoteSeqFile;
    std::vector<QString> FErrors;
    // The settings' password when the code page cannot carry it (main thread).
    QString FUnsendablePassword;
};

// The one remote data module of the program (set while it exists).
extern TKQ6350Remote* KQ6350Remote;
