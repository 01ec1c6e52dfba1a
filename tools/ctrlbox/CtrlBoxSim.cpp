/*
 * Answers the ASCII line protocol of a simulated control box from in-memory state, with knobs that
 * disturb the replies. The server thread calls HandleLine for each received line with FMutex held;
 * it records the line, lets Answer apply it and form the natural reply, applies the knobs and
 * passes the outcome to QueueReply, which gives each piece a due time for the server to honour.
 * SPI pass-through lines go on to a register model of the converter. The public getters and
 * setters take FMutex themselves, so code running inside the hooks must use the fields directly,
 * as the mutex is not recursive.
 */
#include "tools/ctrlbox/CtrlBoxSim.h"

#include "platform/Clock.h"

#include <QList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

// The due time of a held reply (never reached; ReleaseReplies makes it now).
constexpr int64_t HeldDueMs = int64_t(1) << 60;

bool ParseInt(const QByteArray& text, int& value, int base = 10)
{
    // The result goes through a local because toInt returns 0 on failure; value must keep its old
    // content then, which callers such as the ACS and PWM branches rely on.
    bool ok = false;
    const int v = text.toInt(&ok, base);
    if (ok)
        value = v;
    return ok;
}

// "<prefix><digits>" -> number
bool NumberAfter(const QByteArray& line, const char* prefix, int& n)
{
    const QByteArray p(prefix);
    if (!line.startsWith(p) || line.size() == p.size())
        return false;
    // Digits are checked one by one because toInt would also take a sign. "OCS60" with prefix
    // "OCS" gives 60, while "SP0 FC" with prefix "S" leaves "P0 FC" and fails, so an SPI line is
    // never taken for an output command. A number too large for int fails in ParseInt.
    const QByteArray rest = line.mid(p.size());
    for (char ch : rest)
        if (ch < '0' || ch > '9')
            return false;
    return ParseInt(rest, n);
}

// "SP0 01 ..." (any case, any blanks): a read of the conversion result.
bool IsResultRead(const QByteArray& line)
{
    const QByteArray up = line.trimmed().toUpper();
    if (!up.startsWith("SP0"))
        return false;
    // The first token is compared as a number, so "SP0 01 R 3" and "sp0 1 r 3" both match. ok is
    // tested as well, although a failed parse gives 0 and could not equal 1.
    const QList<QByteArray> tokens = up.mid(3).simplified().split(' ');
    bool ok = false;
    return !tokens.isEmpty() && tokens[0].toInt(&ok, 16) == 0x01 && ok;
}

}  // namespace

TCtrlBoxSim::TCtrlBoxSim()
{
    // Inputs missing from the map read as "0", so only the one that starts high needs an entry.
    FInputs[65] = true;
    FAdsReg[0] = 0x30;
    FServer.SetNoDelay(true);
    // The hooks have to be in place before Start, as the server thread calls them. They capture
    // this, which is why the object can be neither copied nor moved.
    FServer.SetHooks(
        [this](TClient& c) {
            if (!FGreeting.isEmpty())
                c.Out.push_back({FServer.NowMs(), FGreeting + "\r\n"});
        },
        [this](TClient& c, const QByteArray& line) { return HandleLine(c, line); });
}

// The members declared after FServer are destroyed before it, so the server has to be stopped
// here, while the maps and strings its hooks use still exist.
TCtrlBoxSim::~TCtrlBoxSim() { Stop(); }

bool TCtrlBoxSim::Start(uint16_t port) { return FServer.Start(port); }

void TCtrlBoxSim::Stop() { FServer.Stop(); }

// Turns one reply into one to three queued pieces. The server sends a connection's pieces in queue
// order, so the due times set here only have to keep later replies from being planned ahead of
// earlier ones.
void TCtrlBoxSim::QueueReply(TClient& c, const QByteArray& reply, int extraDelay, int duplicateGap)
{
    QByteArray data = reply + "\r\n";
    const QByteArray copy = data;
    // With a gap of 0 both copies form one block of data, so a client may receive two lines in a
    // single read; a negative gap means no copy.
    if (duplicateGap == 0)
        data += copy;
    // Replies never overtake each other: a reply is due no earlier than the
    // last queued piece (and, with a spacing, that much after it).
    int64_t due = FHold ? HeldDueMs : FServer.NowMs() + FReplyDelay + extraDelay;
    // With output still queued, the last piece sets the earliest time. With an empty queue the
    // spacing counts from the last reply's due time, whatever connection it went to: spacing 50,
    // last due 1000 and now 1010 give 1050.
    if (!c.Out.empty())
        due = std::max(due, c.Out.back().DueMs + FReplySpacing);
    else if (FReplySpacing > 0 && FLastReplyDue > 0)
        due = std::max(due, FLastReplyDue + FReplySpacing);
    // A held due time must not be remembered here: with a spacing set, later replies on an empty
    // queue would be pushed out to that far-off time even after the release.
    if (!FHold)
        FLastReplyDue = due;
    // The reply "1" becomes the three bytes "1", CR, LF; half is 1, so the digit goes first and
    // the whole terminator follows FSplitGap later.
    if (FSplitGap > 0 && data.size() >= 2) {
        const int half = data.size() / 2;
        c.Out.push_back({due, data.left(half)});
        c.Out.push_back({due + FSplitGap, data.mid(half)});
    } else {
        c.Out.push_back({due, data});
    }
    if (duplicateGap > 0)
        c.Out.push_back({due + duplicateGap, copy});
}

// The order of the steps decides what each knob affects. The line is recorded first, so dropped
// and unanswered commands still show up in Commands. The drop comes before Answer, so the dropping
// command changes no state.
bool TCtrlBoxSim::HandleLine(TClient& c, const QByteArray& line)
{
    FCommands.push_back({TickCount(), FServer.NowMs(), line, c.Number});
    if (!FDropOn.isEmpty() && line == FDropOn)
        return false;
    QByteArray reply;
    // Answer runs even when the reply will be replaced or suppressed, since it also applies the
    // command: a silent box still switches its outputs.
    bool hasReply = Answer(line, reply);
    // Scripted replies are looked up by the exact line, case and blanks included, unlike the
    // built-in commands. An entry also gives a reply to a command that normally has none, such as
    // "S5".
    const auto scripted = FReplies.find(line);
    if (scripted != FReplies.end()) {
        reply = scripted->second;
        hasReply = true;
    }
    if (!hasReply)
        return true;
    if (!FReplyToAll.isEmpty())
        reply = FReplyToAll;
    // These checks come before the counter and the one-shot knobs below, so a request silenced
    // here uses up neither FSilentCount nor a pending late or duplicate reply.
    if (FSilent || (FSilentResults && IsResultRead(line)))
        return true;
    if (FSilentCount > 0) {
        --FSilentCount;
        return true;
    }
    int late = 0;
    // Late and duplicate entries are erased on use, so each affects one reply; both may apply to
    // the same one.
    const auto lateIt = FLateReplies.find(line);
    if (lateIt != FLateReplies.end()) {
        late = lateIt->second;
        FLateReplies.erase(lateIt);
    }
    int duplicate = -1;
    const auto dupIt = FDuplicateReplies.find(line);
    if (dupIt != FDuplicateReplies.end()) {
        duplicate = dupIt->second;
        FDuplicateReplies.erase(dupIt);
    }
    QueueReply(c, reply, late, duplicate);
    return true;
}

// Applies one command to the state and returns true only if the box answers it. Setting commands
// and unknown lines return false, so the client sees no acknowledgement or error.
bool TCtrlBoxSim::Answer(const QByteArray& line, QByteArray& reply)
{
    const QByteArray up = line.trimmed().toUpper();
    int n = 0;
    if (up == "*IDN?") {
        reply = FIdn;
        return true;
    }
    if (up == "ACS?") {
        reply = "0x" + QByteArray::number(FDAC, 16) + ' ' + FFreqText;
        return true;
    }
    if (up == "TEMP?") {
        reply = QByteArray::number(FTemperature, 'f', 2);
        return true;
    }
    if (up == "HUM?") {
        reply = QByteArray::number(FHumidity, 'f', 2);
        return true;
    }
    if (NumberAfter(up, "I", n)) {
        const auto it = FInputs.find(n);
        reply = (it != FInputs.end() && it->second) ? "1" : "0";
        return true;
    }
    if (NumberAfter(up, "OCS", n)) {
        FOCOutputs[n] = true;
        return false;
    }
    if (NumberAfter(up, "OCR", n)) {
        FOCOutputs[n] = false;
        return false;
    }
    if (NumberAfter(up, "S", n)) {
        FOutputs[n] = true;
        return false;
    }
    if (NumberAfter(up, "R", n)) {
        FOutputs[n] = false;
        return false;
    }
    if (up.startsWith("ACS ")) {
        // Parsed from line rather than up so that the frequency text keeps its case. "acs 0x7FF
        // 1kHz" sets FDAC to 2047 and FFreqText to "1kHz". An unreadable DAC value leaves the old
        // one, but a missing frequency clears the text.
        const QList<QByteArray> parts = line.trimmed().mid(4).simplified().split(' ');
        if (!parts.isEmpty()) {
            QByteArray hex = parts[0];
            if (hex.startsWith("0x") || hex.startsWith("0X"))
                hex = hex.mid(2);
            ParseInt(hex, FDAC, 16);
        }
        FFreqText = parts.size() > 1 ? parts[1] : QByteArray();
        return false;
    }
    if (up.startsWith("PWM0=") || up.startsWith("PWM1=")) {
        // The prefix test has already limited this character to '0' or '1', so ch is a valid index
        // into both arrays.
        const int ch = up[3] - '0';
        const QList<QByteArray> parts = up.mid(5).simplified().split(' ');
        int v = 0;
        // Only a readable duty is stored and recorded. The period is optional and keeps its former
        // value when absent: "PWM0=50" changes the duty alone.
        if (!parts.isEmpty() && ParseInt(parts[0], v)) {
            FPWMDuty[size_t(ch)] = uint32_t(v);
            FHeaterRecord.push_back({FServer.NowMs(), FServer.AcceptCount(), ch, uint32_t(v)});
        }
        if (parts.size() > 1 && ParseInt(parts[1], v))
            FPWMPeriod[size_t(ch)] = uint32_t(v);
        return false;
    }
    if (up.startsWith("SP0")) {
        bool has = false;
        reply = SpiTransfer(up.mid(3), has);
        return has;
    }
    return false;
}

// A small ADS1256: reset, register writes and reads, and conversion results
// of the channel the multiplexer selects. A conversion is ready its
// conversion time after it started (never with the never-ready knob); the
// result register answers with the channel's code whether or not the
// conversion is ready, as the real part does.
QByteArray TCtrlBoxSim::SpiTransfer(const QByteArray& args, bool& hasReply)
{
    // Hex bytes are collected up to the "R" token, whose following number is decimal. "SP0 01 R 3"
    // gives the single byte 0x01 and a readCount of 3; tokens that are not hex are skipped.
    const QList<QByteArray> tokens = args.simplified().split(' ');
    std::vector<uint8_t> bytes;
    int readCount = -1;
    for (int i = 0; i < tokens.size(); ++i) {
        if (tokens[i].isEmpty())
            continue;
        if (tokens[i] == "R") {
            if (i + 1 < tokens.size())
                ParseInt(tokens[i + 1], readCount);
            break;
        }
        int b = 0;
        if (ParseInt(tokens[i], b, 16))
            bytes.push_back(uint8_t(b));
    }
    std::vector<uint8_t> out;
    if (!bytes.empty()) {
        const uint8_t cmd = bytes[0];
        if (cmd == 0xFC || cmd == 0xFF) {
            // A new start restarts the conversion time and forgets any earlier ready status, so
            // each conversion has to be seen ready again before its result read counts as a proper
            // one.
            FConvStart = TickCount();
            FReadyShown = false;
        } else if (cmd == 0xFE) {
            FAdsReg.fill(0);
            FAdsReg[0] = 0x30;
        } else if ((cmd & 0xF0) == 0x50 && bytes.size() >= 3) {
            // The low nibble is the first register and the data starts at the third byte; the
            // second byte is not evaluated. "SP0 51 00 45" therefore puts 0x45 into register 1,
            // which selects channel 3 below. Data running past register 15 is ignored.
            const size_t reg = cmd & 0x0F;
            for (size_t k = 2; k < bytes.size() && reg + k - 2 < FAdsReg.size(); ++k)
                FAdsReg[reg + k - 2] = bytes[k];
        } else if ((cmd & 0xF0) == 0x10) {
            const size_t reg = cmd & 0x0F;
            uint8_t v = reg < FAdsReg.size() ? FAdsReg[reg] : 0;
            // Bit 0 of register 0 is worked out at each read, not stored, and is set while the
            // conversion is not ready: a stored 0x32 reads as 0x33 until then. Once a read has
            // shown it ready, FReadyShown stays set until the next start.
            if (reg == 0) {
                const bool ready = ConverterReady();
                v = uint8_t((v & ~0x01) | (ready ? 0 : 1));
                FReadyShown = FReadyShown || ready;
            }
            out.push_back(v);
        } else if (cmd == 0x01) {
            if (!FReadyShown)
                ++FUnreadyResultReads;
            // The result depends on the multiplexer register at the time of the read, not at the
            // start of the conversion. Any value other than the four sensor pairs yields code 0.
            const int mux = FAdsReg[1];
            int channel = 0;
            switch (mux) {
            case 0x01: channel = 1; break;
            case 0x23: channel = 2; break;
            case 0x45: channel = 3; break;
            case 0x67: channel = 4; break;
            default: break;
            }
            const uint32_t code = (channel && !FZeroResults) ? FADCCode[size_t(channel - 1)] : 0;
            // The 24-bit code goes out highest byte first: 0x123456 reads as "12 34 56".
            out.push_back(uint8_t(code >> 16));
            out.push_back(uint8_t(code >> 8));
            out.push_back(uint8_t(code));
        }
    }
    // The reply's length follows the count asked for, not the bytes produced; missing ones are
    // filled with "00". Without a positive count the command still takes effect but gets no
    // answer.
    hasReply = readCount > 0;
    if (!hasReply)
        return QByteArray();
    QByteArray reply;
    for (int i = 0; i < readCount; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", i < int(out.size()) ? out[size_t(i)] : 0);
        if (i)
            reply += ' ';
        reply += b;
    }
    return reply;
}

// Expects FMutex to be held. Readiness is computed from the installed clock at each call, so a
// test that advances the clock makes the conversion ready without any further command.
bool TCtrlBoxSim::ConverterReady() const
{
    if (FNeverReady)
        return false;
    return TicksSince(FConvStart, TickCount()) >= FConvTicks;
}

// --- state -------------------------------------------------------------------

bool TCtrlBoxSim::Output(int n) const
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Looks up with find because operator[] would insert an entry and cannot be used in a const
    // method.
    const auto it = FOutputs.find(n);
    return it != FOutputs.end() && it->second;
}

bool TCtrlBoxSim::OCOutput(int n) const
{
    std::lock_guard<std::mutex> lock(FMutex);
    const auto it = FOCOutputs.find(n);
    return it != FOCOutputs.end() && it->second;
}

void TCtrlBoxSim::SetInput(int n, bool value)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FInputs[n] = value;
}

bool TCtrlBoxSim::Input(int n) const
{
    std::lock_guard<std::mutex> lock(FMutex);
    const auto it = FInputs.find(n);
    return it != FInputs.end() && it->second;
}

int TCtrlBoxSim::DACValue() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FDAC;
}

QByteArray TCtrlBoxSim::FrequencyText() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FFreqText;
}

uint32_t TCtrlBoxSim::PWMDuty(int channel) const
{
    std::lock_guard<std::mutex> lock(FMutex);
    // at() throws std::out_of_range for a channel other than 0 or 1; a negative one becomes a huge
    // index and throws too.
    return FPWMDuty.at(size_t(channel));
}

uint32_t TCtrlBoxSim::PWMPeriod(int channel) const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FPWMPeriod.at(size_t(channel));
}

std::vector<TCtrlBoxSim::THeaterSetting> TCtrlBoxSim::HeaterRecord() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FHeaterRecord;
}

void TCtrlBoxSim::SetIdentification(const QByteArray& idn)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FIdn = idn;
}

void TCtrlBoxSim::SetGreeting(const QByteArray& greeting)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FGreeting = greeting;
}

void TCtrlBoxSim::SetAmbient(double temperature, double humidity)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FTemperature = temperature;
    FHumidity = humidity;
}

void TCtrlBoxSim::SetADCCode(int channel, uint32_t code)
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Other channels are ignored, and the mask keeps the code within the three bytes a result read
    // returns.
    if (channel >= 1 && channel <= 4)
        FADCCode[size_t(channel - 1)] = code & 0xFFFFFF;
}

uint32_t TCtrlBoxSim::PT100Code(double temperature)
{
    // IEC 60751 for 0 degrees C and above: R = R0 (1 + A t + B t^2); the box
    // drives 0.41628 mA through the sensor into a 24-bit converter whose
    // full scale is 0.15625 V.
    const double r = 100.0 * (1 + 3.9083e-3 * temperature - 5.775e-7 * temperature * temperature);
    const double code = r * 0.00041628 / 0.15625 * 8388607.0;
    // Written as a negated comparison so that NaN also gives 0; the upper clamp is the largest
    // positive 24-bit code. At 0 degrees r is 100 and the code comes to 2234886.
    if (!(code > 0))
        return 0;
    if (code >= 8388607.0)
        return 0x7FFFFF;
    return uint32_t(std::lround(code));
}

void TCtrlBoxSim::SetChannelTemperature(int channel, double temperature)
{
    // Takes no lock here, since SetADCCode locks FMutex itself and a second lock on the same
    // thread would deadlock.
    SetADCCode(channel, PT100Code(temperature));
}

void TCtrlBoxSim::SetConversionTime(uint32_t ticks)
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Also affects a conversion already running, as readiness is compared with this value only
    // when asked for.
    FConvTicks = ticks;
}

void TCtrlBoxSim::SetConverterNeverReady(bool v)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FNeverReady = v;
}

void TCtrlBoxSim::LoseConverterSetup()
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Clears the multiplexer register too, so result reads give 0 until a channel is selected
    // again. The channel codes and the running conversion's start time are kept.
    FAdsReg.fill(0);
    FAdsReg[0] = 0x30;
}

void TCtrlBoxSim::SetZeroResults(bool v)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FZeroResults = v;
}

void TCtrlBoxSim::SetSilentResultReads(bool v)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FSilentResults = v;
}

int TCtrlBoxSim::UnreadyResultReads() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FUnreadyResultReads;
}

uint8_t TCtrlBoxSim::ConverterStatus() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Builds the same value as a status read over the protocol but leaves FReadyShown alone, so a
    // test looking here does not influence UnreadyResultReads.
    return uint8_t((FAdsReg[0] & ~0x01) | (ConverterReady() ? 0 : 1));
}

// --- knobs -------------------------------------------------------------------

void TCtrlBoxSim::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FSilent = silent;
}

void TCtrlBoxSim::SetSilentCount(int count)
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Replaces what is left of an earlier count. Only requests that would have been answered use
    // it up, so an "S<n>" in between does not.
    FSilentCount = count;
}

void TCtrlBoxSim::SetReplyDelay(int ms)
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Applies to replies queued from now on; pieces already queued keep their due times.
    FReplyDelay = std::max(0, ms);
}

void TCtrlBoxSim::HoldReplies()
{
    std::lock_guard<std::mutex> lock(FMutex);
    FHold = true;
}

void TCtrlBoxSim::ReleaseReplies()
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Both steps happen under one lock, so no reply can be queued as held after the release. Split
    // or spaced pieces lie at or beyond HeldDueMs, so the threshold covers them too.
    FHold = false;
    FServer.MakeDueNow(HeldDueMs);
}

int TCtrlBoxSim::HeldReplies() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FServer.QueuedFrom(HeldDueMs);
}

void TCtrlBoxSim::SetSplitReplies(int gapMs)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FSplitGap = std::max(0, gapMs);
}

void TCtrlBoxSim::SetLateReply(const QByteArray& command, int delayMs)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FLateReplies[command] = std::max(0, delayMs);
}

void TCtrlBoxSim::SetDuplicateReply(const QByteArray& command, int gapMs)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FDuplicateReplies[command] = std::max(0, gapMs);
}

void TCtrlBoxSim::SetReplySpacing(int gapMs)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FReplySpacing = std::max(0, gapMs);
}

void TCtrlBoxSim::SetReply(const QByteArray& command, const QByteArray& reply)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FReplies[command] = reply;
}

void TCtrlBoxSim::SetReplyToAll(const QByteArray& reply)
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Replaces scripted replies as well, but only where a reply exists: commands that get no
    // answer stay unanswered.
    FReplyToAll = reply;
}

void TCtrlBoxSim::ClearReplies()
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Removes only the SetReply entries; the reply to all and pending late or duplicate entries
    // remain.
    FReplies.clear();
}

void TCtrlBoxSim::DropConnections()
{
    std::lock_guard<std::mutex> lock(FMutex);
    // This only shuts the connections down; the server thread removes them afterwards, so a caller
    // that needs them gone should follow with WaitForOpenConnections(0).
    FServer.ShutdownClients();
}

void TCtrlBoxSim::SetDropOn(const QByteArray& command)
{
    std::lock_guard<std::mutex> lock(FMutex);
    // Stays in force after a drop, so a client that reconnects and sends the command again is
    // dropped again. An empty command turns it off.
    FDropOn = command;
}

// Called without FMutex, because it waits for the server thread, which needs that mutex to make
// progress.
bool TCtrlBoxSim::SetListening(bool listening) { return FServer.SetListening(listening, 5000); }

// --- record ------------------------------------------------------------------

std::vector<TCtrlBoxSim::TCommand> TCtrlBoxSim::Commands() const
{
    // Returns a copy made under the lock, so the caller can walk through it while the server
    // thread goes on recording.
    std::lock_guard<std::mutex> lock(FMutex);
    return FCommands;
}

std::vector<QByteArray> TCtrlBoxSim::CommandTexts() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    std::vector<QByteArray> texts;
    texts.reserve(FCommands.size());
    for (const TCommand& c : FCommands)
        texts.push_back(c.Text);
    return texts;
}

void TCtrlBoxSim::ClearCommands()
{
    std::lock_guard<std::mutex> lock(FMutex);
    FCommands.clear();
}

int TCtrlBoxSim::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FServer.AcceptCount();
}

int TCtrlBoxSim::OpenConnections() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FServer.OpenCount();
}

bool TCtrlBoxSim::WaitForOpenConnections(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(FMutex);
    // wait_for gives up FMutex while it sleeps, which lets the server thread accept and close
    // connections. The count has to match exactly, and on a timeout the result is that of a last
    // check.
    return FServer.Changed().wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return FServer.OpenCount() == count; });
}

// Polls instead of waiting on Changed, which is not signalled when a piece is written. Held
// replies stay queued, so without a ReleaseReplies this runs into its limit.
bool TCtrlBoxSim::WaitRepliesSent(int timeoutMs) const
{
    const int64_t end = FServer.NowMs() + timeoutMs;
    for (;;) {
        {
            // The inner block releases the lock before the sleep, so the server thread can send in
            // the meantime. The queue is checked before the time, so even a limit of 0 gets one
            // look.
            std::lock_guard<std::mutex> lock(FMutex);
            if (!FServer.OutputQueued())
                return true;
        }
        if (FServer.NowMs() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool TCtrlBoxSim::WaitIdle(int timeoutMs) const { return FServer.WaitIdle(timeoutMs); }
