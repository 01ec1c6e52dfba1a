/*
 * Joins the remote command interpreter to the instrument: it owns the TCP and serial links and the
 * parser, builds the command tree and carries out what its nodes call for. Each node built here
 * calls ParserExecProc with its id, which passes it to three handlers; a setting takes its value
 * from the argument node, a query leaves the reply there for the node to write. Work on the
 * document, the windows or the high voltage goes through OnMain to the main thread, with a bounded
 * wait. What went wrong reaches the controller as DDR 1 or DDR 2, or as a parser error. Texts
 * reported by other threads wait in FErrors, under FLock, until DrainErrors runs.
 */
#include "remote/KQ6350Remote.h"

#include "core/Format.h"
#include "core/LogFile.h"
#include "core/SIFormats.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "document/XMLKQ.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "links/CommIFaceRS232.h"
#include "links/KQ63xxDevices.h"
#include "platform/FormatSettings.h"
#include "platform/IniFile.h"
#include "platform/Win1252.h"
#include "remote/CmdList.h"
#include "remote/Commands488.h"
#include "remote/ControllerDialogs.h"
#include "remote/LANServer.h"
#include "remote/Parser488.h"
#include "remote/Registers488.h"
#include "remote/RemoteDocumentFiles.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <array>
#include <cmath>
#include <cstring>

// Set by the constructor before the parser can become active. The destructor clears it only when
// it still points to the object being destroyed, so an instance created later keeps its entry.
TKQ6350Remote* KQ6350Remote = nullptr;

namespace {

// Answer options of a query (remote and local state) and execution options
// of a setting (remote state only).
constexpr TOptions488 RemQ = 5;
// With the states 3 (remote) and 12 (local), 5 & 3 = 1 and 5 & 12 = 4 let a query run in both,
// while 2 & 3 = 2 and 2 & 12 = 0 let a setting run in the remote state and give error 10 in the
// local one. Options of 0 share no bit with either state.
constexpr TOptions488 RemS = 2;

constexpr double NoLimit = 1.7e38;

const QString SCelsius = QStringLiteral("\u00B0C");
const QString SFahrenheit = QStringLiteral("\u00B0F");
const QString SRelHumidity = QStringLiteral(" % r.h.");

// The names of the value commands 142 .. 160, in id order.
const char* const ValueCommandNames[] = {"URMS",  "DF",    "DF20", "PF",    "PF20", "CAPX",  "FREQ",
                                         "IREF",  "ITEST", "RESX", "PWRA",  "PWRP", "PWRQ",  "PWR25",
                                         "PWR10", "INDX",  "RINDX", "ZX",   "YX"};
// ValueCommandNames is indexed with id - cidFirstValue, so 142 is "URMS" and 160, at index 18, is
// "YX". The check covers the count of 19, not the order: a name put in the wrong place still
// compiles and answers under another id.
static_assert(std::size(ValueCommandNames) == TKQ6350Remote::cidLastValue - TKQ6350Remote::cidFirstValue + 1);

// A text of the remote protocol as a text of the program, and back: the
// protocol's 8-bit texts are in the program's code page, Windows-1252 (0x96 is
// an en dash, not a control character). Every byte decodes to one character
// and back to the same byte; a character the code page lacks goes out as "?".
// Each is a new copy, so a text handed to the other thread shares nothing.
QString FromRemote(const QByteArray& S) { return Win1252Decode(S); }
QByteArray ToRemote(const QString& S) { return Win1252Encode(S); }

// The number a document field starts with ("   25.0 °C" -> 25); 0 when it
// starts with none.
double LeadingNumber(const QString& Text)
{
    // Accepts "25", "25." and ".5"; an exponent counts only with digits behind it, so "1.5E" gives
    // 1.5. Being static, the pattern is compiled once, at the first call.
    static const QRegularExpression number(
        QStringLiteral("^\\s*([-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?)"));
    const QRegularExpressionMatch m = number.match(Text);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const double v = m.captured(1).toDouble(&ok);
    // A text such as "1e999" fits the pattern but no double, and gives 0 like a text without a
    // number.
    return ok && std::isfinite(v) ? v : 0;
}

// A number as a document field shows it: one decimal (fewer when longer),
// right-aligned in seven characters.
QString FieldNumber(double V) { return FloatToStrModeAuto(7, 1, 2, V, false); }

// The plain number of a value (the general form, decimal point ".").
QByteArray PlainNumber(double V)
{
    QString s = FloatToStr(V);
    // The program's separator follows its format settings, the protocol's does not: with "," set,
    // "1,5" goes out as "1.5".
    const QChar sep = FormatSettings().DecimalSeparator;
    if (sep != QLatin1Char('.'))
        s.replace(sep, QLatin1Char('.'));
    return ToRemote(s);
}

// A setup field of the document without adding anything to it.
QString SetupFieldText(const TMQXML& Doc, const QString& Name)
{
    // Each step is taken only when the node before it was found. A missing KQ, Setup or field node
    // therefore ends in a null text, which LeadingNumber turns into 0.
    const TXMLNode kq = Doc.Data().FindChild(QStringLiteral("KQ"));
    const TXMLNode setup = kq ? kq.FindChild(QStringLiteral("Setup")) : TXMLNode();
    const TXMLNode field = setup ? setup.FindChild(Name) : TXMLNode();
    return field ? field.Attribute(QStringLiteral("Value")) : QString();
}

// Enough of an evaluated block to tell it from the next one.
using TBlockStamp = std::array<uint64_t, 12>;

TBlockStamp BlockStampOf(const RKQgDResults& V)
{
    const double f[12] = {V.UEff,     V.ITestEff,   V.IRefEff,      V.Phi,        V.PhiSensor,    V.Frequency,
                          V.TgDelta,  V.TestCapPar, V.TestResPar,   V.TestIndPar, V.RealPower,    V.ApparentPower};
    // The stamp holds the bit patterns, not the doubles. A NaN differs from itself as a double, so
    // a block holding one would never compare equal and MeasResults would use up its attempts on
    // an unchanged block.
    TBlockStamp s;
    for (size_t i = 0; i < s.size(); ++i)
        std::memcpy(&s[i], &f[i], sizeof(double));
    return s;
}

}  // namespace

// ---- creation ----------------------------------------------------------------------------

TKQ6350Remote::TKQ6350Remote(TComponent* AOwner, TKQGlobal& AGlobal, const TKQ6350RemoteEnvironment& Env)
    : TComponent(AOwner), G(AGlobal), FHooks(Env.Hooks)
{
    // The order of the steps below counts: the links exist before the parser is pointed at one,
    // the events are assigned before it is activated, and the settings are announced last, when
    // they have been loaded.
    SetName(QStringLiteral("KQ6350Remote"));

    FLANServer = std::make_unique<TLANServer>();
    FLANServer->SetName(QStringLiteral("LANServer"));
    FLANServer->SetListenAddress(Env.ListenAddress);
    FLANServer->SetPort(Env.Port);
    FLANServer->SetMaxWaitTime(2000);
    FLANServer->SetTimeOut(1000);
    FLANServer->SetEOS(eosCRLF);

    FRS232Device = std::make_unique<TRS232Device>();
    FRS232Device->SetName(QStringLiteral("RS232Device"));
    FRS232Device->SetComPort(rsCOM1);
    FRS232Device->SetBaudRate(9600);
    FRS232Device->SetParity(rsNone);
    FRS232Device->SetDataBits(8);
    FRS232Device->SetStopBits(1);
    FRS232Device->SetProtocol(rsNoProtocol);
    FRS232Device->SetEOS(eosCRLF);
    FRS232Device->SetTimeOut(10);

    FParser = std::make_unique<TParser488>();
    FParser->SetName(QStringLiteral("Parser"));
    FParser->SetRENPasswordEnable(true);
    FParser->SetRENPassword(DefaultPassword);
    // With this off, DrainErrors only sets DDR 2 for a reported error and sends no text.
    FParser->SetReplyError(false);
    FParser->SetDisconnectTimeout(4);
    FParser->SetThreadPriority(tpNormal);
    // Events are assigned while the parser is inactive; no OnCommTimeout, so
    // the disconnect watch never acts.
    FParser->OnBuildCommandTree = [this](TParser488* Sender, std::unique_ptr<TCommandBase>& ATree) {
        ParserBuildCommandTree(Sender, ATree);
    };
    FParser->OnREN = [this](TParser488* Sender) { ParserREN(Sender); };
    FParser->OnGTL = [this](TParser488* Sender) { ParserGTL(Sender); };
    FParser->OnExecProc = [this](TCommandBase* pCmd, int32_t& ACmdId, bool IsAnswer) {
        ParserExecProc(pCmd, ACmdId, IsAnswer);
    };
    FParser->SetActDevice(FLANServer.get());

    KQ6350Remote = this;
    FParser->SetIdentifier(ToRemote(QStringLiteral("Morvane Test AG, ") + G.KQModelStr + QStringLiteral(", 0, ") +
                                    G.SWVersion));
    // Decided before activation, so that the first value query already has its form: captions, not
    // plain numbers, until SetSIValues(true).
    SetSIValues(false);
    // Has to be stored before the parser goes active: a command that arrives while the program is
    // still starting must already meet RefusedWhileStarting.
    FStarting.store(Env.Starting);
    // The server opens once, on the port the settings keep: the setup page
    // then finds it open as set and leaves it (and its clients) alone.
    if (!KQWinCFGFileName.isEmpty()) {
        std::lock_guard<std::recursive_mutex> g(G.SettingsFile.Lock());
        // The default 0 stands for a missing entry: it fails the range check below, and the port
        // from Env stays.
        const int port = TIniFile(KQWinCFGFileName).ReadInteger(Section, QStringLiteral("LANPort"), 0);
        if (port > 0 && port <= 65535)
            FLANServer->SetPort(port);
    }
    if (Env.Activate)
        FParser->SetActive(true);
    if (Env.Activate && !FLANServer->IsOpen())
        WriteProgramLog(QStringLiteral("Remote: no TCP server on port %1").arg(Env.Port));
    LoadSettings();
    G.SettingsChanged(false, lpByRemote);
}

TKQ6350Remote::~TKQ6350Remote()
{
    // The worker stops (and leaves the link) before the links go.
    FParser.reset();
    FRS232Device.reset();
    FLANServer.reset();
    if (KQ6350Remote == this)
        KQ6350Remote = nullptr;
}

// ---- settings ------------------------------------------------------------------------------

void TKQ6350Remote::LoadSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    // The three values are read under the settings lock and passed on after it is released, so the
    // link and the parser are not called with the lock held.
    int port;
    bool enabled;
    QString password;
    {
        std::lock_guard<std::recursive_mutex> g(G.SettingsFile.Lock());
        const TIniFile ini(KQWinCFGFileName);
        // Each read takes the present value as its default, so a key the file lacks leaves that
        // setting as it is. For the password this is PasswordText, which also knows a text the
        // parser could not take.
        port = ini.ReadInteger(Section, QStringLiteral("LANPort"), FLANServer->Port());
        enabled = ini.ReadInteger(Section, QStringLiteral("Enabled"), FParser->Enabled() ? 1 : 0) != 0;
        password = ini.ReadString(Section, QStringLiteral("RENPW"), PasswordText());
    }
    // A port no socket can have is not taken.
    if (port > 0 && port <= 65535)
        FLANServer->SetPort(port);
    // Only a change is passed on: setting True activates an inactive parser.
    if (enabled != FParser->Enabled())
        FParser->SetEnabled(enabled);
    // The way there and back shows whether the code page can carry the password. "é" becomes 0xE9
    // and returns as "é"; "Ω" becomes "?" and returns as "?", which differs from what was read. A
    // password that really contains "?" passes.
    const QByteArray sendable = ToRemote(password);
    if (FromRemote(sendable) == password) {
        FUnsendablePassword.clear();
        FParser->SetRENPassword(sendable);
        return;
    }
    // No controller can send this password (the code page turns what it
    // lacks into "?"), and nothing else may stand for it: with no password
    // every REN is refused. The text is kept as it was for the settings file.
    FUnsendablePassword = password;
    FParser->SetRENPassword(QByteArray());
    WriteProgramLog(QStringLiteral("Remote: the REN password (key \"RENPW\" in section \"%1\") holds characters "
                                   "that the remote protocol's code page Windows-1252 cannot carry; every REN is "
                                   "refused until it is changed")
                        .arg(Section));
}

QString TKQ6350Remote::PasswordText() const
{
    // An empty password in the parser together with a kept text marks the case LoadSettings could
    // not pass on. Returning the kept text lets StoreSettings write the user's entry back
    // unchanged instead of emptying it. A password set in the parser afterwards takes precedence.
    const QByteArray password = FParser->RENPassword();
    if (password.isEmpty() && !FUnsendablePassword.isEmpty())
        return FUnsendablePassword;
    return FromRemote(password);
}

void TKQ6350Remote::StoreSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    // The same lock as in LoadSettings, held over all three writes and the update of the file, so
    // that a load never falls between two of the keys.
    std::lock_guard<std::recursive_mutex> g(G.SettingsFile.Lock());
    TIniFile ini(KQWinCFGFileName);
    ini.WriteInteger(Section, QStringLiteral("LANPort"), FLANServer->Port());
    ini.WriteInteger(Section, QStringLiteral("Enabled"), FParser->Enabled() ? 1 : 0);
    ini.WriteString(Section, QStringLiteral("RENPW"), PasswordText());
    if (!ini.UpdateFile())
        WriteProgramLog(QStringLiteral("Remote: settings not written to ") + KQWinCFGFileName);
}

// ---- seams -----------------------------------------------------------------------------------

void TKQ6350Remote::SetActDevice(TCommIFace* Link)
{
    // Three cases: the TCP server that is open as set is left alone, the same link with other
    // settings is reopened if the parser is active, and another link, or null, goes straight to
    // the parser.
    if (Link && Link == FParser->ActDevice()) {
        // The TCP server open as set stays open with its clients (the setup
        // page attaches it again whenever it loads its settings).
        if (Link == FLANServer.get() && FLANServer->OpenAsSet())
            return;
        // The same link with new settings: closed and opened again.
        if (FParser->Active()) {
            FParser->SetActive(false);
            FParser->SetActive(true);
        }
        return;
    }
    FParser->SetActDevice(Link);
}

// The pointer test covers the time before the constructor has made the parser and after the
// destructor has dropped it; both count as not remote-controlled.
bool TKQ6350Remote::RemoteControlled() const { return FParser && FParser->RemoteControlled(); }

void TKQ6350Remote::ReportError(const QString& Text)
{
    WriteProgramLog(QStringLiteral("Remote: ") + Text);
    std::lock_guard<std::mutex> l(FLock);
    // A controller that sends nothing for long does not make the list grow.
    if (FErrors.size() >= MaxReportedErrors)
        FErrors.erase(FErrors.begin());
    // Built from characters and length, the entry gets a buffer of its own. A plain copy of a
    // QString would share the caller's buffer across threads.
    FErrors.push_back(QString(Text.constData(), Text.size()));
}

bool TKQ6350Remote::DrainErrors()
{
    // The list is swapped out under the lock and worked off without it, so a thread that reports
    // an error does not wait for a reply to be sent, and what it reports meanwhile stays for the
    // next call. The result tells the caller whether there was anything, which cidRecord uses to
    // recognise a refused record.
    std::vector<QString> errors;
    {
        std::lock_guard<std::mutex> l(FLock);
        errors.swap(FErrors);
    }
    for (const QString& e : errors) {
        SetDDRBits(2);
        if (FParser->ReplyError())
            FParser->SendReply(ToRemote(e) + ' ');
    }
    return !errors.empty();
}

QString TKQ6350Remote::RemoteSeqFile() const
{
    std::lock_guard<std::mutex> l(FLock);
    return QString(FRemoteSeqFile.constData(), FRemoteSeqFile.size());
}

void TKQ6350Remote::SetRemoteSeqFile(const QString& Name)
{
    std::lock_guard<std::mutex> l(FLock);
    FRemoteSeqFile = QString(Name.constData(), Name.size());
}

bool TKQ6350Remote::OnMain(int32_t ACmdId, std::function<void()> Action)
{
    // Hands Action to the main thread and waits for it up to the parser's bound. Because Action
    // may still be running after the wait is given up, it must capture values, never references to
    // a handler's locals. When the result is false the callers leave out their follow-up steps;
    // after a time-out DDR 1 is already set here, so they need not set it.
    bool timedOut = false;
    // The call owns the action: one given up on after it began still ends in
    // the main thread, after this handler has answered.
    const bool ran = FParser->MainThreadCall(
        [this, ACmdId, Action = std::move(Action)] {
            if (OnMainAction)
                OnMainAction(ACmdId);
            // What the action would show comes back to the controller (DDR 2).
            TControllerDialogs dialogs;
            Action();
            // These texts wait in FErrors; the handler's own DrainErrors call, or the one at the
            // start of the next command, turns them into DDR 2.
            for (const QString& text : dialogs.Texts)
                ReportError(text);
        },
        &timedOut);
    if (timedOut) {
        WriteProgramLog(QStringLiteral("Remote: command %1 not answered in time, the main thread was busy").arg(ACmdId));
        SetDDRBits(1);
    }
    return ran;
}

bool TKQ6350Remote::DocumentName(int32_t ACmdId, const QByteArray& Sent, QString& Name)
{
    // Only a relative name needs the data folder and so a trip to the main thread; any other name
    // goes on with an empty folder. When the result is false, Name holds the decoded text and not
    // yet a path, so callers must stop there.
    Name = FromRemote(Sent);
    QString folder;
    // The data folder is the main thread's (the setup page may move it).
    if (RemoteNameIsRelative(Name)) {
        const std::optional<QString> path =
            OnMainValue<QString>(ACmdId, [] { return QString(DataPath.constData(), DataPath.size()); });
        if (!path)
            return false;
        folder = *path;
    }
    Name = RemoteDocumentPath(Name, folder);
    return true;
}

bool TKQ6350Remote::RefusedWhileStarting(int32_t ACmdId)
{
    // The value selection and the number form are the remote module's own.
    if (!FStarting.load() || ACmdId == cidSIValues || ACmdId == cidMeasSet)
        return false;
    // The handlers are not called after this, so the argument node keeps the value it had.
    SetDDRBits(1);
    return true;
}

// An installed HVOn hook replaces the answer of G; the two are not combined.
bool TKQ6350Remote::HVOnNow() const { return FHooks.HVOn ? FHooks.HVOn() : G.IsHVOn(); }

void TKQ6350Remote::SetWhileHVOff(int32_t ACmdId, std::function<void()> Set)
{
    // The test and the change are one action in the main thread, so nothing else that runs there
    // can switch the voltage on between them. Set is moved into the action because the action may
    // outlive this call.
    const std::optional<bool> refused = OnMainValue<bool>(ACmdId, [this, Set = std::move(Set)] {
        if (HVOnNow())
            return true;
        Set();
        return false;
    });
    // An empty result means that the action gave no answer in time; OnMain has dealt with that. Of
    // the other two, true is a refusal and sets DDR 1, false means that Set ran and the change is
    // announced.
    if (!refused)
        return;
    if (*refused)
        SetDDRBits(1);
    else
        G.SettingsChangedRemote();
}

void TKQ6350Remote::SendTextToAll(uint32_t Msg, const QString& Text)
{
    // The pointer is loaded once, so the test and the loop use the same list; without a list
    // nothing is sent. cidLoad looks at the active document right after this returns and so
    // depends on the windows having handled the message by then.
    if (TWinMsgList* bus = G.WinMsgList.load())
        for (HWND h : bus->Handles())
            SendMessageText(h, Msg, Text, 0, 0);
}

QString TKQ6350Remote::TemperatureUnit() const
{
    // Celsius stands in while there is no result set. Otherwise the text is copied under the set's
    // lock into a buffer of its own, since cidTempUnit may replace it from the main thread.
    if (!G.KQResults)
        return SCelsius;
    std::lock_guard<TKQResultsExt> l(*G.KQResults);
    return QString(G.KQResults->TemperatureUnit.constData(), G.KQResults->TemperatureUnit.size());
}

// ---- events ----------------------------------------------------------------------------------

void TKQ6350Remote::ParserREN(TParser488*)
{
    if (TWinMsgList* bus = G.WinMsgList.load())
        bus->SendNotifyAll(wm_StatusChanged, 0, lpByRemote);
}

void TKQ6350Remote::ParserGTL(TParser488*)
{
    if (TWinMsgList* bus = G.WinMsgList.load())
        bus->SendNotifyAll(wm_StatusChanged, 0, lpByRemote);
}

// ---- the tree --------------------------------------------------------------------------------

void TKQ6350Remote::ParserBuildCommandTree(TParser488* Sender, std::unique_ptr<TCommandBase>& ATree)
{
    // The calls are nested because every builder takes the chain that is to follow and returns it
    // with its own nodes in front: system commands, then measuring commands, then alarms. On a
    // model without alarm commands BuildAlarmCommands returns the null it was given, and the
    // measuring commands end the chain.
    TParser488* p = Sender ? Sender : FParser.get();
    ATree = p->NewCommonCommands(
        p->NewDebugCommands(nullptr, BuildSystemCommands(BuildMeasCommands(BuildAlarmCommands(nullptr)))));
}

namespace {

// The handlers rely on these values: 1 is YES, ON or EXT, and 0 the opposite. The first label also
// gives a new argument its starting value, so it begins as NO, OFF or INT.
std::unique_ptr<TEnumLabel> NoYes() { return NewEnumLabel("NO", 0, NewEnumLabel("YES", 1, nullptr)); }
std::unique_ptr<TEnumLabel> OffOn() { return NewEnumLabel("OFF", 0, NewEnumLabel("ON", 1, nullptr)); }
std::unique_ptr<TEnumLabel> InternExtern()
{
    // "INT" and "INTERN" match the first label in any case; "INTE" matches neither form.
    return NewEnumLabel("INT~ern~", 0, NewEnumLabel("EXT~ern~", 1, nullptr));
}

}  // namespace

std::unique_ptr<TCommandBase> TKQ6350Remote::BuildSystemCommands(std::unique_ptr<TCommandBase> ANext)
{
    const TCmd488ExecProc exec = [this](TCommandBase* pCmd, int32_t& ACmdId, bool IsAnswer) {
        ParserExecProc(pCmd, ACmdId, IsAnswer);
    };
    // Exec 0 makes a number that can be queried but not set; RemS also lets a remote controller
    // set it. Next is null because the number is the single argument of its header.
    auto real = [&](TOptions488 Exec, int32_t Id) { return NewRealArg(RemQ, Exec, Id, nullptr, exec); };

    auto rcap = [&](std::unique_ptr<TCommandBase> Next) {
        // NewCmd takes Next before SubCmd. Here Next is null, since SWCH ends its chain, and the
        // argument hangs below it; swapping the two would make the argument a sibling of the
        // header. INT and EXT are then put in front, so the chain reads EXT, INT, SWCH.
        auto swch = NewCmd(opAll, "SW~it~CH", 0, nullptr,
                           NewEnumWArg(RemQ, RemS, cidRefCapSwitch, nullptr, InternExtern(), exec), nullptr);
        auto intern = NewCmd(opAll, "INT~ern~", 0, std::move(swch), real(0, cidRefCapIntern), nullptr);
        auto ext = NewCmd(opAll, "EXT~ern~", 0, std::move(intern), real(RemS, cidRefCapExtern), nullptr);
        // The first two markers enclose "ef" and the third has no partner and is just removed,
        // which gives the long form REFCAP and the short form RCAP.
        return NewCmd(opAll, "R~ef~CAP~", 0, std::move(Next), std::move(ext), nullptr);
    };

    // The two model families share just the RCAP branch in this builder. Commands such as HV and
    // CONN exist in the first tree, LOAD, SAVE and REC in the second, while SystemExecProc handles
    // the ids of both.
    if (G.IsTavin()) {
        // The handler casts these label values straight to TConnection and back, so 0 (USTA) to 6
        // (GSTgAB) must stay in step with that enumeration.
        auto conn = NewCmd(opAll, "CONN~ection~", 0, std::move(ANext),
                           NewEnumWArg(RemQ, RemS, cidConnection, nullptr,
                                       NewEnumLabel("USTA", 0, NewEnumLabel("USTB", 1, NewEnumLabel("USTAB", 2,
                                           NewEnumLabel("GSTAB", 3, NewEnumLabel("GSTgA", 4,
                                               NewEnumLabel("GSTgB", 5, NewEnumLabel("GSTgAB", 6, nullptr))))))),
                                       exec),
                           nullptr);
        auto mode = NewCmd(opAll, "MODE", 0, nullptr,
                           NewEnumWArg(RemQ, RemS, cidACSMode, nullptr, InternExtern(), exec), nullptr);
        auto stab = NewCmd(opAll, "STAB~ilized~", 0, std::move(mode),
                           NewEnumWArg(RemQ, 0, cidACSStabilized, nullptr, NoYes(), exec), nullptr);
        auto frq = NewCmd(opAll, "FR~e~Q~uency~", 0, std::move(stab), real(RemS, cidACSFrequency), nullptr);
        auto maxv = NewCmd(opAll, "MAXV~oltage~", 0, std::move(frq), real(RemS, cidACSMaxVoltage), nullptr);
        auto refv = NewCmd(opAll, "REFV~oltage~", 0, std::move(maxv), real(RemS, cidACSRefVoltage), nullptr);
        auto acs = NewCmd(opAll, "ACS~ource~", 0, std::move(conn), std::move(refv), nullptr);
        auto hv = NewCmd(opAll, "HV", 0, std::move(acs), NewEnumWArg(RemQ, RemS, cidHV, nullptr, OffOn(), exec),
                         nullptr);
        return rcap(std::move(hv));
    }

    auto sival = NewCmd(opAll, "SIVAL~ues~", 0, std::move(ANext),
                        NewEnumWArg(RemQ, RemS, cidSIValues, nullptr, NoYes(), exec), nullptr);
    // Answer options of 0 make SAVE, like LOAD below, a command without a reply: a query ends in
    // error 11 and the callback does not run.
    auto save = NewCmd(opAll, "SAVE", 0, std::move(sival), NewStringArg(0, RemS, cidSave, nullptr, exec), nullptr);
    // REC takes no argument, so the header itself carries the id and the callback. The node that
    // reaches SystemExecProc is then no argument node, and the case for cidRecord must not use
    // one.
    auto rec = NewCmd(opAll, "REC~ord~", cidRecord, std::move(save), nullptr, exec);
    auto load = NewCmd(opAll, "LOAD", 0, std::move(rec), NewStringArg(0, RemS, cidLoad, nullptr, exec), nullptr);
    auto file = NewCmd(opAll, "FILE", 0, std::move(load), NewStringArg(RemQ, RemS, cidFile, nullptr, exec), nullptr);
    auto hum = NewCmd(opAll, "HUM~idity~", 0, nullptr, real(RemS, cidAmbHumidity), nullptr);
    auto ambTemp = NewCmd(opAll, "TEMP~erature~", 0, std::move(hum), real(RemS, cidAmbTemp), nullptr);
    auto amb = NewCmd(opAll, "AMB~ient~", 0, std::move(file), std::move(ambTemp), nullptr);
    auto corr = NewCmd(opAll, "CORR~factor~", 0, nullptr, real(0, cidInsulCorr), nullptr);
    auto type = NewCmd(opAll, "TYPE", 0, std::move(corr), NewStringArg(RemQ, RemS, cidInsulType, nullptr, exec),
                       nullptr);
    auto insulTemp = NewCmd(opAll, "TEMP~erature~", 0, std::move(type), real(RemS, cidInsulTemp), nullptr);
    auto insul = NewCmd(opAll, "INSUL~ation~", 0, std::move(amb), std::move(insulTemp), nullptr);
    auto unit = NewCmd(opAll, "UNIT", 0, nullptr,
                       NewEnumWArg(RemQ, RemS, cidTempUnit, nullptr,
                                   NewEnumLabel("FAHR~enheit~", 0, NewEnumLabel("CELS~ius~", 1, nullptr)), exec),
                       nullptr);
    // The mnemonic TEMP stands at three places: here with UNIT below it, under INSUL and under
    // AMB. The position in the tree keeps them apart, and each leads to an id of its own.
    auto temp = NewCmd(opAll, "TEMP~erature~", 0, std::move(insul), std::move(unit), nullptr);
    return rcap(std::move(temp));
}

std::unique_ptr<TCommandBase> TKQ6350Remote::BuildMeasCommands(std::unique_ptr<TCommandBase> ANext)
{
    const TCmd488ExecProc exec = [this](TCommandBase* pCmd, int32_t& ACmdId, bool IsAnswer) {
        ParserExecProc(pCmd, ACmdId, IsAnswer);
    };
    std::unique_ptr<TCommandBase> next = std::move(ANext);
    // Runs downwards because a chain is built from its end: 160 is created first, in front of
    // ANext, and 142 last, so the finished chain begins with URMS. The arguments are strings, as a
    // reply may be a caption with its unit.
    for (int32_t id = cidLastValue; id >= cidFirstValue; --id)
        next = NewCmd(opAll, ValueCommandNames[id - cidFirstValue], 0, std::move(next),
                      NewStringArg(RemQ, 0, id, nullptr, exec), nullptr);
    auto mdat = NewCmd(opAll, "M~eas~DAT~a~", 0, std::move(next), NewStringArg(RemQ, 0, cidMeasData, nullptr, exec),
                       nullptr);
    auto mset = NewCmd(opAll, "M~eas~SET", 0, std::move(mdat), NewStringArg(RemQ, RemS, cidMeasSet, nullptr, exec),
                       nullptr);
    auto over = NewCmd(opAll, "OVER~flow~", 0, std::move(mset),
                       NewEnumWArg(RemQ, 0, cidOverflow, nullptr, NoYes(), exec), nullptr);
    return NewCmd(opAll, "ACCU~racy~", 0, std::move(over), NewEnumWArg(RemQ, 0, cidAccuracy, nullptr, NoYes(), exec),
                  nullptr);
}

std::unique_ptr<TCommandBase> TKQ6350Remote::BuildAlarmCommands(std::unique_ptr<TCommandBase> ANext)
{
    if (!G.IsTavin())
        return ANext;
    const TCmd488ExecProc exec = [this](TCommandBase* pCmd, int32_t& ACmdId, bool IsAnswer) {
        ParserExecProc(pCmd, ACmdId, IsAnswer);
    };
    auto sub = [&](const char* Ident, int32_t Id, std::unique_ptr<TCommandBase> Next) {
        return NewCmd(opAll, Ident, 0, std::move(Next), NewEnumWArg(RemQ, RemS, Id, nullptr, OffOn(), exec), nullptr);
    };
    auto any = sub("ANY", cidAlarmAny, nullptr);
    auto hvg = sub("HVG~nd~", cidAlarmHVGnd, std::move(any));
    // Three marker pairs enclose "wr", "mp" and "ail", so the forms are PWRAMPFAIL and PAF; a
    // mixture such as PWRAF does not match.
    auto paf = sub("P~wr~A~mp~F~ail~", cidAlarmPwrAmpFail, std::move(hvg));
    auto hahe = sub("HA~nd~HE~ld~", cidAlarmHandHeld, std::move(paf));
    auto emgy = sub("EM~er~G~enc~Y", cidAlarmEmergency, std::move(hahe));
    return NewCmd(opAll, "ALARM~s~", 0, std::move(ANext), std::move(emgy), nullptr);
}

// ---- handlers --------------------------------------------------------------------------------

void TKQ6350Remote::ParserExecProc(TCommandBase* pCmd, int32_t& ACmdId, bool IsAnswer)
{
    if (!pCmd)
        return;
    // Errors left from before this command are taken out first, so that a DrainErrors call inside
    // a handler sees what has come up since.
    DrainErrors();
    // Entering or leaving remote control is announced even while the program is starting, since
    // the refusal below looks at ids from cidHV on.
    if (ACmdId == cid488REN || ACmdId == cid488GTL)
        G.SettingsChangedRemote();
    if (ACmdId >= cidHV && RefusedWhileStarting(ACmdId))
        return;
    // All three are called for every id; each returns at once for an id outside its own range, so
    // a new command has to fall inside the range of the handler that is to serve it.
    SystemExecProc(pCmd, ACmdId, IsAnswer);
    MeasExecProc(pCmd, ACmdId, IsAnswer);
    AlarmExecProc(pCmd, ACmdId, IsAnswer);
}

void TKQ6350Remote::SystemExecProc(TCommandBase* pCmd, int32_t ACmdId, bool IsAnswer)
{
    if (ACmdId < cidHV || ACmdId > cidSIValues)
        return;
    // The cast that fits the node gives a pointer and the others null, and the cases test theirs
    // before use: an id on a node of another type does nothing. The tree's numbers are TRealArg
    // nodes, reached through their base TDoubleArg, where DoubleVal and NoValue live.
    auto* realArg = dynamic_cast<TDoubleArg*>(pCmd);
    auto* enumArg = dynamic_cast<TEnumWArg*>(pCmd);
    auto* strArg = dynamic_cast<TStringArg*>(pCmd);
    const int32_t id = ACmdId;

    // A change of the open document, which the windows then show.
    auto changeDocument = [&](std::function<void(TMQXML&)> Change) {
        OnMain(id, [this, Change = std::move(Change)] {
            // Looked up when the action runs, so the change goes to the document open at that
            // moment. With none open, nothing is changed and no window is told.
            TMQXML* doc = ActiveDocument;
            if (!doc)
                return;
            Change(*doc);
            doc->IsModified = true;
            if (TWinMsgList* bus = G.WinMsgList.load())
                bus->SendNotifyAll(wm_KQDocRead, 2, lpByRemote);
        });
    };
    // A document field: the number, the unit after it.
    auto setField = [&](double V, const QString& Unit, void (*Write)(TMQXML&, const QString&)) {
        // 25 with the unit " °C" is stored as "   25.0 °C", from which LeadingNumber reads 25
        // again. Write is a plain function pointer, so the functions given to it can capture
        // nothing that might be gone when the action runs.
        changeDocument([V, Unit, Write](TMQXML& D) { Write(D, FieldNumber(V) + Unit); });
    };
    // The number of a document field; a call given up at the main thread's
    // bound answers no value, as the text queries do.
    auto replyFieldNumber = [&](const QString& Name) {
        const std::optional<double> v = OnMainValue<double>(id, [Name] {
            TMQXML* doc = ActiveDocument;
            return doc ? LeadingNumber(SetupFieldText(*doc, Name)) : 0.0;
        });
        // No open document, or a field without a number, answers 0; only a call that brought no
        // result answers the empty text. NoValue is assigned on every query, so the mark of an
        // earlier time-out does not stay on the node.
        realArg->DoubleVal = v.value_or(0.0);
        realArg->NoValue = !v;
    };

    switch (id) {
    case cidRefCapExtern:
        if (!realArg)
            break;
        if (IsAnswer) {
            realArg->DoubleVal = G.CalcSettings().RefComponent[capExtern];
        } else if (!(realArg->DoubleVal > 0)) {
            // Reached for 0 and negative numbers and also for NaN, which a test for <= 0 would let
            // through.
            pCmd->Error(pe488InvalidRange);
        } else {
            const double v = realArg->DoubleVal;
            if (OnMain(id, [this, v] {
                    // Takes a copy, changes one entry and stores the whole back. Done in the main
                    // thread, this cannot overwrite a change that the same thread makes between
                    // the two calls.
                    TCalcSettings cs = G.CalcSettings();
                    cs.RefComponent[capExtern] = v;
                    G.SetCalcSettings(cs);
                    std::lock_guard<std::recursive_mutex> g(G.SettingsFile.Lock());
                    G.Settings.Cn_Ext = v;
                }))
                G.SettingsChangedRemote();
        }
        break;
    case cidRefCapIntern:
        if (realArg && IsAnswer)
            realArg->DoubleVal = G.CalcSettings().RefComponent[capIntern];
        break;
    case cidRefCapSwitch:
        if (!enumArg)
            break;
        if (IsAnswer) {
            enumArg->eVal = G.NominalCapSwitch() == capIntern ? 0 : 1;
        } else {
            const bool toExtern = enumArg->eVal == 1;
            SetWhileHVOff(id, [this, toExtern] { G.SetNominalCapSwitch(toExtern ? capExtern : capIntern); });
        }
        break;
    case cidTempUnit:
        if (!enumArg)
            break;
        if (IsAnswer) {
            // "°C" contains a "C" and gives 1, the value of CELS; "°F" does not and gives 0, the
            // value of FAHR.
            enumArg->eVal = TemperatureUnit().contains(QLatin1Char('C')) ? 1 : 0;
        } else {
            const QString unit = enumArg->eVal == 1 ? SCelsius : SFahrenheit;
            if (OnMain(id, [this, unit] {
                    // Both result sets get the unit, so that they agree. Their locks are taken one
                    // after the other, never together, which leaves no lock order to keep; a set
                    // that does not exist is passed over.
                    for (TKQResultsExt* r : {G.KQResults.get(), G.CopyKQResults.get()})
                        if (r) {
                            std::lock_guard<TKQResultsExt> l(*r);
                            r->TemperatureUnit = unit;
                        }
                }))
                G.SettingsChangedRemote();
        }
        break;
    case cidInsulTemp:
    case cidAmbTemp:
    case cidAmbHumidity: {
        if (!realArg)
            break;
        const QString name = id == cidInsulTemp  ? QStringLiteral("InsulationTemp")
                             : id == cidAmbTemp ? QStringLiteral("AmbientTemp")
                                                : QStringLiteral("RelHumidity");
        if (IsAnswer) {
            replyFieldNumber(name);
        } else if (id == cidAmbHumidity) {
            setField(realArg->DoubleVal, SRelHumidity,
                     [](TMQXML& D, const QString& T) { D.KQ().Setup().RelHumidity().SetValue(T); });
        } else {
            // The number is stored as sent, with the unit in force behind it, and is not
            // converted: 77 while °F is chosen becomes "   77.0 °F".
            const QString unit = QLatin1Char(' ') + TemperatureUnit();
            if (id == cidInsulTemp)
                setField(realArg->DoubleVal, unit,
                         [](TMQXML& D, const QString& T) { D.KQ().Setup().InsulationTemp().SetValue(T); });
            else
                setField(realArg->DoubleVal, unit,
                         [](TMQXML& D, const QString& T) { D.KQ().Setup().AmbientTemp().SetValue(T); });
        }
        break;
    }
    case cidInsulType:
        if (!strArg)
            break;
        if (IsAnswer) {
            strArg->SetString(OnMainValue<QByteArray>(id, [] {
                                  TMQXML* doc = ActiveDocument;
                                  return doc ? ToRemote(SetupFieldText(*doc, QStringLiteral("InsulationDefinition")))
                                             : QByteArray();
                              }).value_or(QByteArray()));
        } else {
            const QString text = FromRemote(strArg->GetString());
            changeDocument([text](TMQXML& D) { D.KQ().Setup().InsulationDefinition().SetValue(text); });
        }
        break;
    case cidFile:
        // A setting is accepted and changes nothing.
        if (strArg && IsAnswer) {
            strArg->SetString(OnMainValue<QByteArray>(id, [] {
                                  TMQXML* doc = ActiveDocument;
                                  return doc ? ToRemote(doc->FileName()) : QByteArray();
                              }).value_or(QByteArray()));
        }
        break;
    case cidLoad: {
        if (!strArg || IsAnswer)
            break;
        QString name;
        // The name is resolved and checked before SetRemoteSeqFile, so a refused one leaves the
        // remembered file as it was. A name that is no file and a file that may not be loaded both
        // give DDR 2.
        if (!DocumentName(id, strArg->GetString(), name))
            break;
        if (!QFileInfo(name).isFile()) {
            SetDDRBits(2);
            break;
        }
        // Only a measurement document replaces the open one.
        if (!RemoteMayLoad(name)) {
            SetDDRBits(2);
            break;
        }
        SetRemoteSeqFile(name);
        // Success is judged by the outcome: the windows get the message, and the same action then
        // compares the active document's file with the requested one. Asked in a later action, the
        // answer could concern a document opened in between.
        const std::optional<bool> opened = OnMainValue<bool>(id, [this, name] {
            SendTextToAll(wm_KQDocLoad, name);
            return ActiveDocument && IsSameFile(ActiveDocument->FileName(), name);
        });
        if (!opened)
            break;
        DrainErrors();
        // The named document did not open (refused, or not readable).
        if (!*opened)
            SetDDRBits(2);
        break;
    }
    case cidSave: {
        if (!strArg || IsAnswer)
            break;
        QString name;
        if (!DocumentName(id, strArg->GetString(), name))
            break;
        // A controller writes measurement documents only, never over a file of another kind.
        if (!RemoteMaySaveTo(name)) {
            SetDDRBits(2);
            break;
        }
        // Remembered before the message goes out, so a window that asks for RemoteSeqFile while it
        // saves already gets this name.
        SetRemoteSeqFile(name);
        if (OnMain(id, [this, name] { SendTextToAll(wm_KQDocSave, name); }))
            DrainErrors();
        break;
    }
    case cidRecord: {
        if (IsAnswer)
            break;
        const std::optional<bool> fresh = OnMainValue<bool>(id, [this] { return RecordRow(); });
        // A refused record (no cell chosen, ...) wrote no row: its reason is
        // DDR 2, and the freshness of values it never wrote says nothing.
        const bool refused = fresh && DrainErrors();
        // A row without the unit's values: the state forbids a measured row.
        // (Not recorded in time is DDR 1 already.)
        if (fresh && !*fresh && !refused)
            SetDDRBits(1);
        break;
    }
    case cidSIValues:
        if (!enumArg)
            break;
        if (IsAnswer)
            enumArg->eVal = SIValues() ? 1 : 0;
        else
            SetSIValues(enumArg->eVal == 1);
        break;

    // ---- the 6390 family ----
    case cidHV:
        if (!enumArg)
            break;
        if (IsAnswer) {
            enumArg->eVal = G.IsHVOn() ? 1 : 0;
        } else if (enumArg->eVal == 0) {
            // Switching off stands under none of the conditions tested for switching on below.
            OnMain(id, [this] { G.SetHVOff(); });
        } else {
            const std::optional<bool> refused = OnMainValue<bool>(id, [this] {
                // A controller never switches on a voltage that an alarm, an
                // external source, a local owner or a sequence holds.
                const QString why = FHooks.HVSwitchOnRefusal ? FHooks.HVSwitchOnRefusal() : QString();
                // The tests and SetHVOn are one action, so no other work of the main thread comes
                // between them. The refusal hook has been asked first in any case, so its reason
                // is logged even when an alarm refuses as well; the other causes refuse without a
                // line in the log.
                const bool no = G.IsAlarm(true) || G.ExternalACSource() || Hook(FHooks.HVOwnerHeld) ||
                                Hook(FHooks.SequenceRuns) || !why.isEmpty();
                if (!why.isEmpty())
                    WriteProgramLog(QStringLiteral("Remote: high voltage not switched on: %1").arg(why));
                if (!no)
                    G.SetHVOn();
                return no;
            });
            // Set for a refusal only. An empty result after a time-out already has its DDR 1 from
            // OnMain.
            if (refused && *refused)
                SetDDRBits(1);
        }
        break;
    case cidACSRefVoltage:
        if (!realArg)
            break;
        if (IsAnswer) {
            realArg->DoubleVal = G.RefACVoltage();
        } else {
            const double v = realArg->DoubleVal;
            // Both ends belong to the range: with a maximum of 5000, 5000 is set and 5000.1 gives
            // pe488InvalidRange. The maximum is the one set by cidACSMaxVoltage, which in turn may
            // not exceed the system's.
            if (v >= 0 && v <= G.MaxACVoltage())
                OnMain(id, [this, v] { G.SetACVoltage(v, true); });
            else
                pCmd->Error(pe488InvalidRange);
        }
        break;
    case cidACSMaxVoltage:
        if (!realArg)
            break;
        if (IsAnswer) {
            realArg->DoubleVal = G.MaxACVoltage();
        } else {
            const double v = realArg->DoubleVal;
            if (v >= 0 && v <= G.MaxSystemACVoltage()) {
                if (OnMain(id, [this, v] { G.SetMaxACVoltage(v); }))
                    G.SettingsChangedRemote();
            } else {
                pCmd->Error(pe488InvalidRange);
            }
        }
        break;
    case cidACSFrequency:
        if (!realArg)
            break;
        if (IsAnswer) {
            T63xxDeviceAbstract* dev = MeasDevice;
            realArg->DoubleVal = dev ? dev->DACFrequency() : 0;
        } else {
            // Both limits are copied under one lock, so they belong together. The lock is released
            // before OnMain: actions in the main thread take it too, and would wait for this
            // thread while it waits for them.
            double lo, hi;
            {
                std::lock_guard<std::recursive_mutex> g(G.SettingsFile.Lock());
                lo = G.Settings.MinFrequency;
                hi = G.Settings.MaxFrequency;
            }
            const double v = realArg->DoubleVal;
            if (v >= lo && v <= hi)
                OnMain(id, [v] {
                    // The device is looked up in the main thread at the time of the change;
                    // without one the action does nothing.
                    if (T63xxDeviceAbstract* dev = MeasDevice)
                        dev->SetDACFrequency(v);
                });
            else
                pCmd->Error(pe488InvalidRange);
        }
        break;
    case cidACSStabilized:
        if (enumArg && IsAnswer)
            enumArg->eVal = G.ACVoltageStabilized() ? 1 : 0;
        break;
    case cidACSMode:
        if (!enumArg)
            break;
        if (IsAnswer) {
            enumArg->eVal = G.ExternalACSource() ? 1 : 0;
        } else {
            const bool external = enumArg->eVal == 1;
            SetWhileHVOff(id, [this, external] { G.SetExternalACSource(external); });
        }
        break;
    case cidConnection:
        if (!enumArg)
            break;
        if (IsAnswer) {
            enumArg->eVal = uint16_t(G.ActConnection());
        } else if (enumArg->eVal <= cnGSTgA_B) {
            const TConnection c = TConnection(enumArg->eVal);
            OnMain(id, [this, c] { G.SetConnection(c); });
        }
        break;
    default:  // 113: the argument's own value
        break;
    }
}

bool TKQ6350Remote::RecordRow()
{
    // Asked before the windows are told to record; asked afterwards, it could speak of a later
    // block. The row is requested whatever the answer is, and the caller decides what to report.
    const bool fresh = G.ResultsFresh();
    if (TWinMsgList* bus = G.WinMsgList.load())
        bus->SendNotifyAll(wm_KQDocRecord, 0, 0);
    return fresh;
}

QByteArray TKQ6350Remote::MeasValueText(TMeasValues Quantity)
{
    // GetMeasValue returns the number and fills the caption with the text. The plain number is
    // answered only with SI values on and a fresh value; rlTgDelta, rlZx and rlYx always answer
    // their caption.
    QString caption;
    int fontSize = 0, invFigure = 0;
    const double v = G.GetMeasValue(caption, Quantity, fontSize, invFigure);
    // A number of before is never answered as measured now.
    if (SIValues() && Quantity != rlTgDelta && Quantity != rlZx && Quantity != rlYx && G.MeasValueFresh(Quantity))
        return PlainNumber(v);
    if (Quantity == rlTestResPar) {
        // The code page lacks the ohm sign U+03A9, and ToRemote would send "?" for it. Only the
        // last one in the text is replaced, so "12.5 MΩ" goes out as "12.5 MOhm".
        const qsizetype ohm = caption.lastIndexOf(QChar(0x03A9));
        if (ohm >= 0)
            caption.replace(ohm, 1, QStringLiteral("Ohm"));
    }
    return ToRemote(caption);
}

QByteArray TKQ6350Remote::MeasResults()
{
    // The result set's lock is held only to tell the block, never around the
    // texts: they take the settings first, and the settings are never taken
    // under a result set's lock. A block that came in meanwhile makes the
    // texts again.
    auto stamp = [this] {
        TKQResultsExt* r = G.CopyKQResults.get();
        // Without a result set both stamps are all zero and equal, so the loop below ends after
        // its first pass.
        if (!r)
            return TBlockStamp{};
        std::lock_guard<TKQResultsExt> l(*r);
        return BlockStampOf(r->Values);
    };
    const TRemoteMeasValList::TValueText text = [this](TMeasValues q) { return MeasValueText(q); };
    QByteArray results;
    // The texts count as belonging to one block when the stamps before and after them agree. The
    // bound of three keeps blocks that arrive quickly from holding up the main thread, where this
    // runs; the third set of texts is answered whatever its stamps say.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const TBlockStamp before = stamp();
        results = MeasValList.GetMeasResults(text);
        if (stamp() == before)
            break;
    }
    return results;
}

void TKQ6350Remote::MeasExecProc(TCommandBase* pCmd, int32_t ACmdId, bool IsAnswer)
{
    if (ACmdId < cidAccuracy || ACmdId > cidMeasData)
        return;
    auto* enumArg = dynamic_cast<TEnumWArg*>(pCmd);
    auto* strArg = dynamic_cast<TStringArg*>(pCmd);
    const int32_t id = ACmdId;
    switch (id) {
    case cidAccuracy:
        if (enumArg && IsAnswer)
            enumArg->eVal = G.IsMeasuringAccurate() ? 1 : 0;
        break;
    case cidOverflow:
        if (enumArg && IsAnswer)
            enumArg->eVal = G.IsOverflow() ? 1 : 0;
        break;
    case cidMeasSet:
        if (!strArg)
            break;
        if (IsAnswer)
            strArg->SetString(MeasValList.MeasValues());
        else if (!MeasValList.SetMeasValues(strArg->GetString()))
            pCmd->Error(pe488NoMoreArguments);
        break;
    case cidMeasData:
        if (strArg && IsAnswer)
            strArg->SetString(OnMainValue<QByteArray>(id, [this] { return MeasResults(); }).value_or(QByteArray()));
        break;
    default: {
        // The guard at the top admits the whole range from cidAccuracy to cidMeasData, so ids in
        // it that are neither a case above nor a value command end here without effect.
        if (!strArg || !IsAnswer || id < cidFirstValue || id > cidLastValue)
            break;
        TMeasValues q;
        // The quantity is found by its mnemonic, not by the id, so each entry of ValueCommandNames
        // must be a name that MeasValList knows; with another the node's text stays as it was.
        if (!MeasValList.GetVal(ValueCommandNames[id - cidFirstValue], q))
            break;
        strArg->SetString(OnMainValue<QByteArray>(id, [this, q] { return MeasValueText(q); }).value_or(QByteArray()));
        break;
    }
    }
}

void TKQ6350Remote::AlarmExecProc(TCommandBase* pCmd, int32_t ACmdId, bool)
{
    // 171 .. 174 keep the argument's own value.
    if (ACmdId != cidAlarmAny)
        return;
    // The state is written for a setting as well as for a query, so a value sent for ANY is
    // replaced by the present alarm state.
    if (auto* enumArg = dynamic_cast<TEnumWArg*>(pCmd))
        enumArg->eVal = G.IsAlarm(true) ? 1 : 0;
}
