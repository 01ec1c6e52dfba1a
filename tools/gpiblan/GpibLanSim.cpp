/*
 * Plays a GPIB-LAN adapter: the line server hands each received line to HandleLine, which logs it
 * and then either applies it as adapter commands or files it as data for the instrument at the
 * current address. Read and poll commands queue their answer with a due time in the client's Out
 * list, where the knobs for delay, splitting, doubling and garbling take effect. The setters and
 * record getters lock FMutex, which the server shares, while the line handlers take no lock
 * themselves.
 */
#include "tools/gpiblan/GpibLanSim.h"

#include <algorithm>

TGpibLanSim::TGpibLanSim()
{
    // With CR and LF both accepted as line ends, a client may use either one.
    FServer.SetLineEnd(TQueuedLineServer::TLineEnd::CRorLF);
    FServer.SetHooks(nullptr, [this](TClient& c, const QByteArray& line) { return HandleLine(c, line); });
}

// The hook uses members declared after FServer, which are destroyed before it, so the server has
// to stop while they still exist.
TGpibLanSim::~TGpibLanSim() { Stop(); }

bool TGpibLanSim::Start(uint16_t port) { return FServer.Start(port); }

void TGpibLanSim::Stop() { FServer.Stop(); }

// Returning false ends the connection; true keeps it open for further lines.
bool TGpibLanSim::HandleLine(TClient& c, const QByteArray& line)
{
    // Logged before any drop check, so a line that costs the client its connection still shows in
    // Lines().
    FLines.append(line);
    // The line is not applied, and the prefix stays set, so later matching lines drop the
    // connection too.
    if (!FDropOn.isEmpty() && line.startsWith(FDropOn))
        return false;
    if (line.startsWith("++")) {
        // Several commands may share one line: "++loc ++lon 0 ++clr".
        for (QByteArray part : line.split('+')) {
            // Splitting "++loc ++lon 0" at each plus also yields empty parts, which are skipped;
            // "loc" and "lon 0" remain.
            part = part.trimmed();
            if (!part.isEmpty())
                ApplyAdapterCommand(c, part);
        }
    } else {
        FInstrumentLines[FAddr].append(line);
        if (FAddr == FCalAddr)
            Calibrate(line);
    }
    // Checked after the line took effect, unlike FDropOn, and cleared so that it fires once.
    if (!FCloseAfter.isEmpty() && line.startsWith(FCloseAfter)) {
        FCloseAfter.clear();
        return false;
    }
    return true;
}

// Takes one command without its plus signs, never empty. Names not listed here, or a setting
// without a valid number, change nothing; the line is already in the log.
void TGpibLanSim::ApplyAdapterCommand(TClient& c, const QByteArray& cmd)
{
    const QList<QByteArray> w = cmd.simplified().split(' ');
    const QByteArray& name = w[0];
    bool ok = false;
    const int arg = w.size() > 1 ? w[1].toInt(&ok) : 0;
    // An address outside 0 to 30 leaves the current one in place.
    if (name == "addr" && ok && arg >= 0 && arg <= 30)
        FAddr = arg;
    else if (name == "eos" && ok)
        FEos = arg;
    else if (name == "auto" && ok)
        FAuto = arg;
    else if (name == "read") {
        if (FSilent)
            return;
        // Without a stored reply nothing is sent, and the one-time FLateRead stays armed for the
        // next read that does answer.
        const auto it = FReplies.find(FAddr);
        if (it != FReplies.end() && !it->second.isEmpty()) {
            Answer(c, it->second, FLateRead);
            FLateRead = 0;
        }
    } else if (name == "spoll") {
        if (FSilent)
            return;
        // "spoll 5" polls address 5 without moving FAddr; a bare "spoll" uses the current address.
        const int a = ok ? arg : FAddr;
        // An address without a poll byte answers 0; asking count first avoids adding an entry to
        // the map.
        QByteArray answer(1, char(FPoll.count(a) ? FPoll[a] : 0));
        if (FPollLineEnd)
            answer += "\r\n";
        Answer(c, answer, FLatePoll);
        FLatePoll = 0;
    }
}

void TGpibLanSim::Answer(TClient& c, const QByteArray& reply, int extraDelay)
{
    QByteArray data = reply;
    if (FMalformed)
        data = "\x01#?" + reply.left(reply.size() / 2);   // no line end
    // With the clock at 1000, FDelay 50 and a late read of 200, the answer is due at 1250; a
    // following one due at 1060 is then moved to 1250 as well.
    int64_t due = FServer.NowMs() + FDelay + extraDelay;
    if (!c.Out.empty())
        due = std::max(due, c.Out.back().DueMs);   // answers never overtake each other
    const int copies = FDoubled ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        // "12.5" with CR LF goes out as "12.5" plus CR, then LF after the gap. A single byte
        // cannot be split and goes out whole.
        if (FSplit > 0 && data.size() > 1) {
            const qsizetype half = data.size() - 1;   // the split falls before the last byte
            c.Out.push_back({due, data.left(half)});
            c.Out.push_back({due + FSplit, data.mid(half)});
        } else {
            c.Out.push_back({due, data});
        }
    }
}

// Matches the fixed command shapes by position. "F1R0M2.5=" gives function 1 and value "2.5",
// "H50=" gives frequency "50"; both stay text and are not checked as numbers.
void TGpibLanSim::Calibrate(const QByteArray& line)
{
    if (line == "O1=" || line == "O0=") {
        // The length tests below guarantee at least one character of value, so "F1R0M=" counts as
        // unknown.
        FCal.Output = line[1] == '1';
    } else if (line.size() > 6 && line[0] == 'F' && line.mid(2, 3) == "R0M" && line.endsWith('=') &&
               line[1] >= '0' && line[1] <= '3') {
        FCal.Function = line[1] - '0';
        FCal.Value = line.mid(5, line.size() - 6);
    } else if (line.size() > 2 && line[0] == 'H' && line.endsWith('=')) {
        FCal.Frequency = line.mid(1, line.size() - 2);
    } else {
        ++FCal.Unknown;
    }
}

// --- settings and record -----------------------------------------------------------

void TGpibLanSim::SetReply(int address, const QByteArray& reply)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FReplies[address] = reply;
}

void TGpibLanSim::SetPollByte(int address, uint8_t value)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FPoll[address] = value;
}

void TGpibLanSim::SetCalibratorAddress(int address)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FCalAddr = address;
}

TGpibLanSim::TCalibrator TGpibLanSim::Calibrator() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FCal;
}

int TGpibLanSim::Address() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FAddr;
}

int TGpibLanSim::EosMode() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FEos;
}

int TGpibLanSim::AutoMode() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FAuto;
}

void TGpibLanSim::SetSilent(bool v)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FSilent = v;
}

void TGpibLanSim::SetReplyDelay(int ms)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FDelay = ms;
}

void TGpibLanSim::SetSplitReplies(int gapMs)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FSplit = gapMs;
}

void TGpibLanSim::SetDoubledReplies(bool v)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FDoubled = v;
}

void TGpibLanSim::SetMalformedReplies(bool v)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FMalformed = v;
}

void TGpibLanSim::SetPollLineEnd(bool v)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FPollLineEnd = v;
}

void TGpibLanSim::SetLateRead(int delayMs)
{
    std::lock_guard<std::mutex> lock(FMutex);
    // A negative delay counts as none, so it cannot pull the answer ahead of its normal time.
    FLateRead = std::max(0, delayMs);
}

void TGpibLanSim::SetLatePoll(int delayMs)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FLatePoll = std::max(0, delayMs);
}

void TGpibLanSim::SetCloseAfter(const QByteArray& prefix)
{
    std::lock_guard<std::mutex> lock(FMutex);
    // An empty prefix disarms the knob.
    FCloseAfter = prefix;
}

void TGpibLanSim::SetDropOn(const QByteArray& prefix)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FDropOn = prefix;
}

void TGpibLanSim::DropConnections() { FServer.DropClients(3000); }

bool TGpibLanSim::SetListening(bool listening) { return FServer.SetListening(listening, 3000); }

bool TGpibLanSim::SetAnswering(bool answering) { return FServer.SetAnswering(answering); }

QList<QByteArray> TGpibLanSim::Lines() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FLines;
}

QList<QByteArray> TGpibLanSim::AdapterCommands() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    QList<QByteArray> r;
    // A line carrying several commands stays one entry here.
    for (const QByteArray& l : FLines)
        if (l.startsWith("++"))
            r.append(l);
    return r;
}

QList<QByteArray> TGpibLanSim::InstrumentLines(int address) const
{
    std::lock_guard<std::mutex> lock(FMutex);
    const auto it = FInstrumentLines.find(address);
    return it == FInstrumentLines.end() ? QList<QByteArray>() : it->second;
}

void TGpibLanSim::ClearRecord()
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Only the record goes; address, replies, knobs and calibrator state stay as they are.
    FLines.clear();
    FInstrumentLines.clear();
}

int TGpibLanSim::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FServer.AcceptCount();
}

int TGpibLanSim::OpenConnections() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FServer.OpenCount();
}

bool TGpibLanSim::WaitForLines(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(FMutex);
    // The wait releases FMutex, so lines can be recorded meanwhile. The count starts at the last
    // ClearRecord, and the result is false if the time runs out first.
    return FServer.Changed().wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FLines.size() >= count; });
}
