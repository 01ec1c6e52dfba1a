// The remote interpreter's command list over a tree with every argument type,
// fed messages of arbitrary bytes split at arbitrary points.
//
// Input: repeated groups of one control byte (low two bits: pieces - 1; bit 2:
// local state; bits 5 to 7 below) and, per piece, a length byte (200 and
// above: (n - 200) * 40 bytes) and the piece's bytes (with bit 6, one more
// byte after them). The pieces of a group make one message; the last one
// carries the end of the message.
//
// Properties: the channels never hold more than they can; after every
// complete message the list is back at the root, both channels are empty and
// no node keeps partial input or reply; the same messages each sent in one
// piece give the same replies, errors, callbacks and registers; the settings
// dump changes no register, and sent to a fresh interpreter it sets values
// that dump the same text again.
//
// The same messages then run over the analyzer's own command tree (the 6350
// tree, or the 6390 family's when bit 3 of the first control byte is set)
// with a simulated measuring unit ("/SIM", blocks evaluated at the start), a
// document and the remote data module, its state put back before each run
// (the wrong passwords of REN and their pause forgotten; bits 4 to 6 of the
// first control byte: an alarm, the owner mark held, a sequence running). Properties: the list at the root, the channels and nodes
// idle after every message; the selection of MDAT always the one its text
// names (a refused MSET changes neither); DDR holds only the analyzer's two
// bits; split and whole messages give the same replies and errors; a SAVE or
// LOAD that reaches the windows names a file without control characters (a
// SAVE: one ending in ".xml"), and RemoteMaySaveTo / RemoteMayLoad refuse
// every name holding one. Names are decoded as the command set decodes them,
// in the program's code page (Windows-1252): every byte one character and
// back to the same byte, a control character exactly where a byte is C0,
// DEL or one the code page leaves undefined.
//
// There, with bit 5 of its control byte, a message's pieces are the lines of
// one read of the link (line ends taken out), joined with ";" and each taken
// in the state it begins in, as the remote thread takes them (REN and GTL
// among them count from the next line); with bit 6 the byte after a line
// sets the state before it (1 remote, 2 local, as another client's REN or
// GTL or the disconnect watch would; else it follows the flag) when the
// line's state is asked for (a read of nothing asks none), so that a text
// begins in one state and ends in another. With bit 7 the lines hold one
// command with a quoted text (the header picked by the first byte of the
// first piece, the quote by its low bit) that runs across them, its bytes 1
// to 6 standing for ";*IDN?;", ";GTL;", a REN with the right password, one
// with a wrong one, ";DDR?;" and a setting: no reply comes from inside the
// text, the remote state stays the one its last line began in, and no wrong
// password is counted (CMR 16). The second byte of the first piece picks the
// text's place: the argument of the picked header (above), a header's place
// at the message's start or after "*TST?;", after the parent header "RCAP "
// or "RCAP:" (each with ";*TST?" after the text: nothing but the first
// *TST? answers, and an invalid command or illegal syntax is in CMR), or a
// word glued to a value or a query (a command picked by the first byte, the
// word's letters and quotes made of the line's bytes, ";*TST?" after it):
// the *TST? is answered or an error is in the registers. With bit 6 of the
// first byte each line is a read of its own of client A, run as the remote
// thread runs the reads of its clients (TSenderTexts), and the byte after
// each line says more of that read: bits 0 and 1 the state before it (as
// above), bit 2 client B asks "*TST?" first (which drops a text A left open),
// bit 3 the read ends without a line end, bit 4 the read is lost as a line
// too long (with bit 6, one ended by A's quiet of the link's wait, without
// its line end: A, read anew after it, sends nothing more), bit 5 nothing
// came from anyone for the link's wait before it (the open text ends, and A,
// read anew after it, sends nothing more). There
// the property covers the texts dropped too: A gets no reply but the *TST?
// outside its text, B gets its "0" each time and nothing else, the remote
// state stays, no wrong password is counted. Without bit 7 the lines are, in
// the run of pieces, one read without a line end (held for it when it ends
// in a quote that may be the first of a doubled one, or inside a quoted text)
// ended by the quiet, another client or a line end alone (bit 2): the
// replies and errors are those of the read with its line end, each line
// taken in the state it began in however the end of the message came.
// fuzz-libs: remote
#include "tests/fuzz/FuzzSupport.h"

#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "links/KQ63xxDevices.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Win1252.h"
#include "remote/KQ6350Remote.h"
#include "remote/RemoteDocumentFiles.h"
#include "tests/remote/KQ6350RemoteRig.h"
#include "tests/remote/TestTree488.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct TFuzzMessage {
    std::vector<QByteArray> Pieces;
    uint16_t State = StateRemote;
    // Over the analyzer's tree: the pieces are lines of one read; the state
    // set before each (0 as the flag stands, 1 remote, 2 local); the lines
    // carry a quoted text of commands.
    bool Lines = false;
    std::vector<uint8_t> LineStates;
    bool Planted = false;
    QByteArray Whole() const
    {
        QByteArray w;
        for (const QByteArray& p : Pieces)
            w += p;
        return w;
    }
};

struct TOutcome {
    QByteArray Replies;
    std::vector<uint16_t> Errors;
    std::vector<std::pair<int32_t, bool>> Calls;
    std::vector<uint16_t> Registers;
    QByteArray Dump;
};

std::vector<uint16_t> RegisterWords()
{
    std::vector<uint16_t> w;
    TRegisters488& r = *Registers488();
    for (TRegister488* reg : {&r.STB, &r.ESR, &r.ISR, &r.CMR, &r.EXR, &r.DDR, &r.QYR}) {
        w.push_back(reg->GetRegister());
        w.push_back(reg->GetMask());
    }
    return w;
}

QString Quoted(const QByteArray& text) { return FuzzQuote(QString::fromLatin1(text)); }

void CheckChannel(const TIOBuffer& b, const QByteArray& message)
{
    FUZZ_CHECK(b.Count() <= b.Capacity(), Quoted(message));
    FUZZ_CHECK(b.StartI >= 1 && b.StartI <= b.Buffer.GetNrOfElements(), Quoted(message));
    FUZZ_CHECK(b.EndI >= 1 && b.EndI <= b.Buffer.GetNrOfElements(), Quoted(message));
}

void CheckNodesIdle(TCommandBase* first, const QByteArray& message)
{
    for (TCommandBase* n = first; n; n = n->Next()) {
        FUZZ_CHECK(n->InOutString.isEmpty(), Quoted(message) + QStringLiteral(" node ") + QString::fromLatin1(n->Ident()));
        CheckNodesIdle(n->SubCmd(), message);
    }
}

QByteArray Dump(TInterpreterRig488& rig)
{
    TIOBuffer temp(100);
    QByteArray dump;
    uint16_t count = 0;
    rig.List().GetSettings(dump, count, 7, &temp);
    FUZZ_CHECK(count == uint16_t(std::min<qsizetype>(dump.size(), 0xFFFF)), Quoted(dump));
    return dump;
}

// Runs the messages; Split: in their pieces, else each in one piece.
TOutcome Run(const std::vector<TFuzzMessage>& messages, bool split)
{
    TOutcome o;
    TInterpreterRig488 rig;
    TIOBuffer& in = *Interpreter488().InBuf;
    TIOBuffer& out = *Interpreter488().OutBuf;
    for (const TFuzzMessage& m : messages) {
        const QByteArray whole = m.Whole();
        if (split) {
            for (size_t i = 0; i < m.Pieces.size(); ++i) {
                ParseText(rig.List(), in, out, m.Pieces[i], i + 1 == m.Pieces.size(), m.State, o.Replies);
                CheckChannel(in, whole);
                CheckChannel(out, whole);
            }
        } else {
            ParseText(rig.List(), in, out, whole, true, m.State, o.Replies);
        }
        o.Replies += '\n';
        FUZZ_CHECK(rig.List().AtRoot(), Quoted(whole));
        FUZZ_CHECK(in.IsEmpty() && in.LastByte == 0 && out.IsEmpty(), Quoted(whole));
        CheckNodesIdle(rig.List().First(), whole);
    }
    o.Errors = rig.Errors;
    o.Calls = rig.Tree.Calls;
    o.Registers = RegisterWords();
    o.Dump = Dump(rig);
    FUZZ_CHECK(RegisterWords() == o.Registers, QStringLiteral("the settings dump changed a register"));
    return o;
}

// ---- the analyzer's tree ----

struct TSilentDialogs : IDialogService {
    TDialogAnswer Ask(const TDialogRequest& r) override { return {r.DefaultResult, QString()}; }
};

struct TAnalyzer {
    QTemporaryDir Dir;
    TSilentDialogs Dialogs;
    TManualClock Clock{100000};
    std::unique_ptr<TKQGlobal> G;
    std::unique_ptr<TMQXML> Doc;
    std::unique_ptr<TKQ6350Remote> R;
    bool Alarm = false, OwnerHeld = false, SequenceRuns = false;
    // The state the commands change, as it was after the set-up.
    TCalcSettings Calc;
    TCapSwitch CapSwitch = capNone;
    double RefVoltage = 0, MaxVoltage = 0, DACFrequency = 0, CnExt = 0;
    TConnection Connection = cnUSTA;
    QString Unit;
    // The names of the SAVE and LOAD that reached the windows (nothing is
    // written or opened).
    QObject WindowOwner;
    HWND Window = 0;
    std::vector<std::pair<uint32_t, QString>> Named;
};
TAnalyzer* gA = nullptr;

// Back to the state after the set-up: every run starts alike.
void ResetAnalyzer(TAnalyzer& a)
{
    TKQGlobal& g = *a.G;
    g.SetCalcSettings(a.Calc);
    {
        std::lock_guard<std::recursive_mutex> l(g.SettingsFile.Lock());
        g.Settings.Cn_Ext = a.CnExt;
    }
    g.SetNominalCapSwitch(a.CapSwitch);
    g.SetExternalACSource(false);
    g.SetMaxACVoltage(a.MaxVoltage);
    g.SetRefACVoltage(a.RefVoltage);
    g.SetConnection(a.Connection);
    if (T63xxDeviceAbstract* dev = MeasDevice)
        dev->SetDACFrequency(a.DACFrequency);
    if (!g.IsHVOn())
        g.SetHVOn();
    for (TKQResultsExt* r : {g.KQResults.get(), g.CopyKQResults.get()}) {
        std::lock_guard<TKQResultsExt> l(*r);
        r->TemperatureUnit = a.Unit;
    }
    a.Doc->New();
    a.R->SetSIValues(false);
    a.R->MeasValList = TRemoteMeasValList();
    a.R->Parser()->SetReplyError(false);
    // Wrong passwords of an earlier run neither pause nor count in this one.
    a.R->Parser()->ForgetWrongPasswords();
}

void CheckSelection(const TRemoteMeasValList& l, const QByteArray& message)
{
    TRemoteMeasValList again;
    if (l.MeasValues().isEmpty()) {
        FUZZ_CHECK(l.SelList().empty(), Quoted(message));
        return;
    }
    FUZZ_CHECK(again.SetMeasValues(l.MeasValues()), Quoted(message) + QStringLiteral(" -> ") + Quoted(l.MeasValues()));
    FUZZ_CHECK(again.SelList() == l.SelList(), Quoted(message) + QStringLiteral(" -> ") + Quoted(l.MeasValues()));
}

// Commands a quoted text of the lines may hold (bytes 1 to 6 of a line).
QByteArray PlantedFragment(uint8_t b)
{
    switch (b) {
    case 1: return ";*IDN?;";
    case 2: return ";GTL;";
    case 3: return ";REN '" + TKQ6350Remote::DefaultPassword + "';";
    case 4: return ";REN 'wrong';";
    case 5: return ";DDR?;";
    case 6: return ";INSUL:TEMP 5;";
    default: return QByteArray(1, char(b));
    }
}

// Commands whose value or query a word is glued to.
const char* const ValueCommands[] = {
    "*SRE 5", "*SRE?", "*IDN?", "INSUL:TEMP 25", "INSUL:TYPE 'Men'", "SIVAL YES", "RCAP:EXT 1e-10",
    "MSET 'URMS'", "ACS:REFV 10", "*ESE 1", "INSUL:TEMP 25 it", "*STB?",
};

// Where a planted text stands (the second byte of the first piece).
enum TPlace { plArgument, plFirstHeader, plLaterHeader, plAfterParent, plAfterColon, plGluedWord, plCount };

TPlace PlaceOf(const TFuzzMessage& m)
{
    if (!m.Planted || m.Pieces.empty() || m.Pieces[0].size() < 2)
        return plArgument;
    return TPlace(uint8_t(m.Pieces[0][1]) % plCount);
}

// Set commands of both trees (and a few of neither), each given a text.
const char* const PlantedHeaders[] = {
    "INSUL:TYPE", "INSUL:TEMP", "INSUL:CORR", "AMB:TEMP", "AMB:HUM", "RCAP:INT", "RCAP:EXT", "RCAP:SWCH",
    "TEMP:UNIT",  "MDAT",       "MSET",       "SAVE",     "LOAD",    "FILE",     "SIVAL",    "*SRE",
    "*ESE",       "ISE",        "*IDN",       "HELP",     "DBG:RPER", "URMS",    "REC",      "HV",
    "ACS:REFV",   "CONN",       "*WAI",       "NOSUCH",
};

// The lines of a message over the analyzer's tree, line ends taken out (the
// link cuts lines at them); with a planted text, the command and its text
// across them.
std::vector<QByteArray> LinesOf(const TFuzzMessage& m)
{
    std::vector<QByteArray> lines;
    for (QByteArray p : m.Pieces)
        lines.push_back(p.replace('\r', "").replace('\n', ""));
    if (!m.Planted || lines.empty())
        return lines;
    const uint8_t pick = lines[0].isEmpty() ? 0 : uint8_t(lines[0][0]);
    const QByteArray quote((pick & 1) ? "\"" : "'");
    const TPlace place = PlaceOf(m);
    lines[0].remove(0, lines[0].size() >= 2 ? 2 : 1);
    if (place == plGluedWord) {
        QByteArray word;
        for (const char c : lines[0])
            word += uint8_t(c) % 4 == 0 ? quote.at(0) : char('a' + uint8_t(c) % 26);
        return {QByteArray(ValueCommands[(pick >> 1) % std::size(ValueCommands)]) + word + ";*TST?"};
    }
    for (QByteArray& l : lines) {
        QByteArray t;
        for (const char c : l)
            t += PlantedFragment(uint8_t(c));
        l = t.replace(quote, quote + quote);
    }
    QByteArray before;
    switch (place) {
    case plFirstHeader: break;
    case plLaterHeader: before = "*TST?;"; break;
    case plAfterParent: before = "RCAP "; break;
    case plAfterColon: before = "RCAP:"; break;
    default: before = QByteArray(PlantedHeaders[(pick >> 1) % std::size(PlantedHeaders)]) + ' '; break;
    }
    lines.front().prepend(before + quote);
    lines.back().append(quote);
    if (place != plArgument)
        lines.back().append(";*TST?");
    return lines;
}

QString SaidLines(const std::vector<QByteArray>& lines, const QByteArray& reply)
{
    QByteArrayList l;
    for (const QByteArray& line : lines)
        l << line;
    return Quoted(l.join("|")) + QStringLiteral(" -> ") + Quoted(reply);
}

// The lines of a planted message as the reads of client A (1), with client B
// (2) asking "*TST?" between them, reads without a line end, lines too long
// and quiet as the control byte of each line says; its own properties are
// checked here.
void RunClientReads(TKQ6350TreeRig& rig, const TFuzzMessage& m, const std::vector<QByteArray>& lines)
{
    TInterpreter488& ip = Interpreter488();
    enum : uint64_t { clientA = 1, clientB = 2 };
    std::map<uint64_t, QByteArrayList> replies;
    uint64_t replyTo = 0;
    QByteArray reply;
    const TSenderTexts::TContext c{
        rig.List(),
        *ip.InBuf,
        *ip.OutBuf,
        reply,
        [] { return TKQ6350TreeRig::State(); },
        [&](uint64_t sender) { replyTo = sender; },
        [&] {
            uint8_t b = 0;
            while (ip.OutBuf->GetByte(b))
                reply.append(char(b));
            const QByteArray line = std::exchange(reply, QByteArray()).trimmed();
            if (!line.isEmpty())
                replies[replyTo] << line;
        },
        {},
    };
    TSenderTexts texts;
    uint32_t now = 0;
    const auto read = [&](uint64_t sender, const QByteArray& text, bool endsLine) {
        replyTo = sender;
        texts.Read(c, sender, text, {}, endsLine, ++now, 2000);
    };
    bool remote = ip.RemoteFlag.load();
    int probes = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const uint8_t ctl = i < m.LineStates.size() ? m.LineStates[i] : 0;
        if (ctl & 32) {
            texts.Quiet(c);
            break;
        }
        if (ctl & 4) {
            read(clientB, "*TST?", true);
            ++probes;
        }
        if ((ctl & 3) % 3 != 0)
            ip.RemoteFlag.store((ctl & 3) % 3 == 1);
        remote = ip.RemoteFlag.load();
        if (ctl & 16) {
            const bool endedByQuiet = ctl & 64;
            texts.LineTooLong(c, clientA, ++now, lines[i].contains('\'') || lines[i].contains('"'), 0,
                              !endedByQuiet);
            if (endedByQuiet)
                break;
        } else {
            read(clientA, lines[i], !(ctl & 8));
        }
    }
    texts.Quiet(c);
    const QString said = SaidLines(lines, replies[clientA].join('|') + " / " + replies[clientB].join('|'));
    // A: nothing but the "*TST?" outside its text (one before it, one after
    // its closing quote, "0" each).
    int zeros = 0;
    for (const QByteArray& line : replies[clientA])
        for (const QByteArray& token : line.split(';')) {
            FUZZ_CHECK(token == "0" || token.isEmpty(), said);
            zeros += token == "0";
        }
    FUZZ_CHECK(zeros <= 2, said);
    // B: its answer, each time at once.
    FUZZ_CHECK(replies[clientB] == QByteArrayList(probes, "0"), said);
    FUZZ_CHECK(ip.RemoteFlag.load() == remote, said);
    FUZZ_CHECK((Registers488()->CMR.GetRegister() & 16) == 0, said);
    FUZZ_CHECK(!texts.TextOpen(), said);
}

// The lines of a message as one read of client A (1) without its line end,
// as the remote thread runs it (TSenderTexts): when the read is held for its
// line end, its end comes as the quiet or, with bit 2 of the message's
// control byte, as client B (2) asking "*TST?" (a text its quote may have
// closed) or a line end alone and then the quiet. A's replies.
QByteArray RunHeldRead(TKQ6350TreeRig& rig, const TFuzzMessage& m, const QByteArray& text,
                       const std::vector<qsizetype>& joins, const std::function<uint16_t()>& stateAtLine)
{
    TInterpreter488& ip = Interpreter488();
    enum : uint64_t { clientA = 1, clientB = 2 };
    uint64_t replyTo = clientA;
    QByteArray reply, replies;
    const TSenderTexts::TContext c{
        rig.List(),
        *ip.InBuf,
        *ip.OutBuf,
        reply,
        stateAtLine,
        [&](uint64_t sender) { replyTo = sender; },
        [&] {
            uint8_t b = 0;
            while (ip.OutBuf->GetByte(b))
                reply.append(char(b));
            if (replyTo == clientA)
                replies += reply;
            reply.clear();
        },
        {},
    };
    TSenderTexts texts;
    texts.Read(c, clientA, text, joins, false, 1, 2000);
    if (texts.TextOpen() && m.State == StateLocal) {
        if (rig.List().MayCloseText()) {
            replyTo = clientB;
            texts.Read(c, clientB, "*TST?", {}, true, 2, 2000);
        } else {
            texts.Read(c, clientA, QByteArray(), {}, true, 2, 2000);
        }
    }
    texts.Quiet(c);
    FUZZ_CHECK(!texts.TextOpen(), Quoted(text));
    return replies;
}

// Runs a message of lines as the remote thread runs a read of the link; Held
// (not for a planted text): as one read without its line end (RunHeldRead).
// Checked: the message's properties were checked here.
QByteArray RunLines(TKQ6350TreeRig& rig, const TFuzzMessage& m, bool Held, bool& RemoteAtLastLine, bool& Checked)
{
    Checked = false;
    const std::vector<QByteArray> lines = LinesOf(m);
    QByteArray text;
    std::vector<qsizetype> joins;
    for (const QByteArray& l : lines) {
        if (!text.isEmpty() || !joins.empty()) {
            joins.push_back(text.size());
            text += ';';
        }
        text += l;
    }
    // The state set before a line is set when the state is asked at that
    // line's start; the remote thread asks it at the start of each line of
    // the text, in order, and then, for a read it leaves open, when it leaves
    // it and when it finishes its message: those asks set nothing.
    const size_t lineStarts = joins.size() + 1;
    size_t line = 0;
    auto stateAtLine = [&]() -> uint16_t {
        if (line < lineStarts) {
            const uint8_t set = line < m.LineStates.size() ? m.LineStates[line] % 3 : 0;
            if (set != 0)
                Interpreter488().RemoteFlag.store(set == 1);
            RemoteAtLastLine = Interpreter488().RemoteFlag.load();
        }
        ++line;
        return TKQ6350TreeRig::State();
    };
    QByteArray reply;
    TInterpreter488& ip = Interpreter488();
    const uint8_t first = m.Pieces.empty() || m.Pieces[0].isEmpty() ? 0 : uint8_t(m.Pieces[0][0]);
    if (!m.Planted && Held)
        return RunHeldRead(rig, m, text, joins, stateAtLine);
    if (!m.Planted || !(first & 0x40) || lines.size() < 2) {
        // A read of nothing (a line end alone) is no message: the remote
        // thread asks no state for it, so none is set before its line.
        if (!text.isEmpty())
            ParseJoinedLines(rig.List(), *ip.InBuf, *ip.OutBuf, text, joins, stateAtLine, reply);
        return reply;
    }
    // Each line a read of its own of one of two clients.
    if (PlaceOf(m) != plGluedWord) {
        RunClientReads(rig, m, lines);
        Checked = true;
        return reply;
    }
    bool open = false;
    for (const QByteArray& l : lines)
        open = !ParseReadText(rig.List(), *ip.InBuf, *ip.OutBuf, l, {}, open, true, true, stateAtLine, reply);
    if (open)
        EndMessage(rig.List(), *ip.InBuf, *ip.OutBuf, TKQ6350TreeRig::State(), reply);
    return reply;
}

struct TAnalyzerOutcome {
    QByteArray Replies;
    std::vector<uint16_t> Errors;
};

TAnalyzerOutcome RunAnalyzer(const std::vector<TFuzzMessage>& messages, bool split, bool tavin)
{
    TAnalyzer& a = *gA;
    ResetAnalyzer(a);
    // The tree of the model family (the tree is built at every activation).
    const int model = a.G->KQModel;
    a.G->KQModel = tavin ? 6390 : 6350;
    TKQ6350TreeRig rig(*a.R);
    a.G->KQModel = model;
    TAnalyzerOutcome o;
    TIOBuffer& in = *Interpreter488().InBuf;
    TIOBuffer& out = *Interpreter488().OutBuf;
    for (const TFuzzMessage& m : messages) {
        const QByteArray whole = m.Whole();
        // The state as the worker takes it: local until REN.
        const uint16_t state = Interpreter488().RemoteFlag.load() ? StateRemote : StateLocal;
        in.Clear();
        out.Clear();
        if (m.Lines || m.Planted) {
            // A wrong password is error 12 (CMR 16) wherever it comes from;
            // the errors of a planted text are its own.
            Registers488()->CMR.SetRegister(0, m.Planted ? 0xFFFF : 16);
            if (m.Planted) {
                Registers488()->EXR.SetRegister(0, 0xFFFF);
                Registers488()->DDR.SetRegister(0, 0xFFFF);
            }
            bool remoteAtLastLine = false;
            bool checked = false;
            const QByteArray reply = RunLines(rig, m, split, remoteAtLastLine, checked);
            CheckChannel(in, whole);
            CheckChannel(out, whole);
            const TPlace place = PlaceOf(m);
            const auto said = [&] { return SaidLines(LinesOf(m), reply); };
            TRegisters488& regs = *Registers488();
            const bool flagged =
                (regs.CMR.GetRegister() | regs.EXR.GetRegister() | regs.DDR.GetRegister()) != 0;
            if (checked) {
                // RunClientReads did.
            } else if (m.Planted && place == plGluedWord) {
                // The query after the word is answered, or the registers say why not.
                const QByteArray r = reply.trimmed();
                FUZZ_CHECK((r.endsWith('0') && (r.size() == 1 || r.at(r.size() - 2) == ';')) || flagged, said());
            } else if (m.Planted) {
                const QByteArray expected = place == plLaterHeader ? "0;" : "";
                FUZZ_CHECK(reply.trimmed() == expected, said());
                FUZZ_CHECK(Interpreter488().RemoteFlag.load() == remoteAtLastLine, said());
                FUZZ_CHECK((Registers488()->CMR.GetRegister() & 16) == 0, said());
                if (place != plArgument)
                    FUZZ_CHECK((regs.CMR.GetRegister() & (1 | 4)) != 0, said());
            }
            o.Replies += reply;
        } else if (split) {
            for (size_t i = 0; i < m.Pieces.size(); ++i) {
                ParseText(rig.List(), in, out, m.Pieces[i], i + 1 == m.Pieces.size(), state, o.Replies);
                CheckChannel(in, whole);
                CheckChannel(out, whole);
            }
        } else {
            ParseText(rig.List(), in, out, whole, true, state, o.Replies);
        }
        o.Replies += '\n';
        FUZZ_CHECK(rig.List().AtRoot(), Quoted(whole));
        FUZZ_CHECK(in.IsEmpty() && in.LastByte == 0 && out.IsEmpty(), Quoted(whole));
        CheckNodesIdle(rig.List().First(), whole);
        CheckSelection(a.R->MeasValList, whole);
        FUZZ_CHECK((Registers488()->DDR.GetRegister() & ~3) == 0, Quoted(whole));
        for (const auto& [msg, name] : a.Named) {
            FUZZ_CHECK(!HasControlCharacter(name), Quoted(whole));
            if (msg == wm_KQDocSave)
                FUZZ_CHECK(name.trimmed().endsWith(QLatin1String(".xml"), Qt::CaseInsensitive), Quoted(whole));
        }
        a.Named.clear();
    }
    o.Errors = rig.Errors;
    QCoreApplication::processEvents();
    return o;
}

}  // namespace

void FuzzSetUp()
{
    gA = new TAnalyzer;
    TAnalyzer& a = *gA;
    SetDialogService(&a.Dialogs);
    SetClock(&a.Clock);
    TKQFolderEnvironment env;
    env.ProgramFile = a.Dir.filePath(QStringLiteral("kq6350"));
    env.AppDataRoot = a.Dir.filePath(QStringLiteral("appdata"));
    env.DocumentsRoot = a.Dir.filePath(QStringLiteral("docs"));
    KQFoldersInitialization(env);
    KQModelCode = 6350;
    TKQGlobalEnvironment genv;
    genv.Arguments = QStringList{QStringLiteral("/SIM")};
    a.G = std::make_unique<TKQGlobal>(nullptr, genv);
    a.G->SetSimTimerEnabled(false);
    a.G->Seams.PwrAmpAlarm = [] { return gA->Alarm; };
    a.Doc = std::make_unique<TMQXML>();
    a.Doc->New();
    ActiveDocument = a.Doc.get();
    TKQ6350RemoteEnvironment renv;
    renv.Activate = false;
    renv.ListenAddress = QStringLiteral("127.0.0.1");
    renv.Port = 0;
    renv.Hooks.HVOwnerHeld = [] { return gA->OwnerHeld; };
    renv.Hooks.SequenceRuns = [] { return gA->SequenceRuns; };
    a.R = std::make_unique<TKQ6350Remote>(nullptr, *a.G, renv);
    a.Window = AllocateHWnd(&a.WindowOwner, [](TMessage& m) {
        if ((m.Msg == wm_KQDocSave || m.Msg == wm_KQDocLoad) && m.HasText)
            gA->Named.emplace_back(m.Msg, m.Text);
    });
    a.G->WinMsgList.load()->RegisterHWND(a.Window);
    // Values of a measured test object.
    a.G->SetHVOn();
    a.G->SetRefACVoltage(2000);
    for (int i = 0; i < 12; ++i) {
        a.Clock.Advance(300);
        a.G->SimTimerTimer();
    }
    QCoreApplication::processEvents();
    a.Calc = a.G->CalcSettings();
    a.CapSwitch = a.G->NominalCapSwitch();
    a.RefVoltage = a.G->RefACVoltage();
    a.MaxVoltage = a.G->MaxACVoltage();
    a.Connection = a.G->ActConnection();
    a.DACFrequency = MeasDevice ? MeasDevice->DACFrequency() : 0;
    {
        std::lock_guard<std::recursive_mutex> l(a.G->SettingsFile.Lock());
        a.CnExt = a.G->Settings.Cn_Ext;
    }
    std::lock_guard<TKQResultsExt> l(*a.G->KQResults);
    a.Unit = a.G->KQResults->TemperatureUnit;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 8192)
        return 0;
    TFuzzInput input(Data, Size);
    std::vector<TFuzzMessage> messages;
    while (!input.Empty() && messages.size() < 16) {
        const uint8_t ctl = input.Byte();
        TFuzzMessage m;
        m.State = (ctl & 4) ? StateLocal : StateRemote;
        m.Lines = ctl & 0x20;
        m.Planted = ctl & 0x80;
        const int pieces = 1 + (ctl & 3);
        for (int i = 0; i < pieces; ++i) {
            const uint8_t n = input.Byte();
            m.Pieces.push_back(input.Bytes(n < 200 ? n : size_t(n - 200) * 40));
            if (ctl & 0x40)
                m.LineStates.push_back(input.Byte());
        }
        messages.push_back(m);
    }

    const TOutcome split = Run(messages, true);
    const TOutcome whole = Run(messages, false);
    const auto replies = [&] { return Quoted(split.Replies) + QStringLiteral(" vs ") + Quoted(whole.Replies); };
    FUZZ_CHECK(split.Replies == whole.Replies, replies());
    FUZZ_CHECK(split.Errors == whole.Errors, replies());
    FUZZ_CHECK(split.Calls == whole.Calls, replies());
    FUZZ_CHECK(split.Registers == whole.Registers, replies());
    FUZZ_CHECK(split.Dump == whole.Dump, Quoted(split.Dump));

    // The dump sent back sets the values it lists.
    TFuzzMessage back;
    back.Pieces.push_back(split.Dump);
    const TOutcome again = Run({back}, true);
    FUZZ_CHECK(again.Errors.empty(), Quoted(split.Dump));
    FUZZ_CHECK(again.Dump == split.Dump, Quoted(split.Dump) + QStringLiteral(" -> ") + Quoted(again.Dump));

    // The analyzer's tree.
    const uint8_t first = Size > 0 ? Data[0] : 0;
    gA->Alarm = first & 16;
    gA->OwnerHeld = first & 32;
    gA->SequenceRuns = first & 64;
    const bool tavin = first & 8;
    const TAnalyzerOutcome aSplit = RunAnalyzer(messages, true, tavin);
    const TAnalyzerOutcome aWhole = RunAnalyzer(messages, false, tavin);
    // Every quoted text of the messages as a name of SAVE and LOAD.
    for (const TFuzzMessage& m : messages) {
        const QList<QByteArray> parts = m.Whole().split('\'');
        for (qsizetype i = 1; i < parts.size(); i += 2) {
            const QString name = Win1252Decode(parts[i]);
            FUZZ_CHECK(Win1252Encode(name) == parts[i], Quoted(parts[i]));
            bool controlByte = false;
            for (const char b : parts[i]) {
                const uint8_t u = uint8_t(b);
                controlByte |= u < 0x20 || u == 0x7F || u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D;
            }
            FUZZ_CHECK(HasControlCharacter(name) == controlByte, Quoted(parts[i]));
            if (HasControlCharacter(name))
                FUZZ_CHECK(!RemoteMaySaveTo(name) && !RemoteMayLoad(name), Quoted(parts[i]));
        }
    }
    FUZZ_CHECK(aSplit.Replies == aWhole.Replies, Quoted(aSplit.Replies) + QStringLiteral(" vs ") + Quoted(aWhole.Replies));
    const auto codes = [](const std::vector<uint16_t>& E) {
        QStringList l;
        for (const uint16_t e : E)
            l << QString::number(e);
        return l.join(QLatin1Char(','));
    };
    FUZZ_CHECK(aSplit.Errors == aWhole.Errors,
               Quoted(aSplit.Replies) + QStringLiteral(" errors ") + codes(aSplit.Errors) + QStringLiteral(" vs ") +
                   codes(aWhole.Errors));
    return 0;
}
