/*
 * Plays the measuring unit on the other end of its text protocol, keeping the unit's settings in
 * plain members that tests can read and set while a client talks to it. FServer passes each
 * received line to OnLine, which collects uploads itself and gives other lines to Execute to
 * change state and form a reply; OnLine then delays, splits or withholds that reply. Test code and
 * the server's handler share the state under FLock, which is not recursive, so hooks, sleeps and
 * sends happen with it released. FCond wakes waiting tests once a command has been recorded.
 */
#include "tools/ethunit/EthUnitSim.h"

#include <algorithm>
#include <cmath>

#include <chrono>
#include <utility>
#include <thread>

namespace {

// Blanks around the number are accepted, so "ACS 55, 1F" parses although a space follows the
// comma. On failure v is overwritten with 0, so callers must go by the result and not expect v to
// keep its old value.
bool ToInt(const QByteArray& s, int& v, int base = 10)
{
    bool ok = false;
    v = s.trimmed().toInt(&ok, base);
    return ok;
}

// An empty argument text still gives one field, an empty one, so a size check alone does not catch
// a missing parameter; ToInt then fails on the empty field.
QList<QByteArray> Fields(const QByteArray& args)
{
    QList<QByteArray> f = args.split(',');
    for (auto& x : f)
        x = x.trimmed();
    return f;
}

}  // namespace

TEthUnitSim::TEthUnitSim()
    : FIdn("MORVANE Instruments,ETH6360,000815,2.05"),
      FEEPROM{QByteArray("6360-MB;REV C"), QByteArray("SN 000815;CAL 2024-03")}
{
    // OnLine needs the CRs to tell upload data from line ends. Both calls come before any Start,
    // so the first line already finds its handler.
    FServer.SetKeepCR(true);
    FServer.SetHandler([this](int c, const QByteArray& line) { OnLine(c, line); });
}

TEthUnitSim::~TEthUnitSim()
{
    // FServer is declared first and so destroyed last, after the state its handler works on.
    // Stopping here ends the service while the lock, the maps and the hooks still exist.
    Stop();
}

bool TEthUnitSim::Start(uint16_t port)
{
    return FServer.Start(port);
}

void TEthUnitSim::Stop()
{
    FServer.Stop();
}

// --- identity and state ------------------------------------------------------

#define SIM_GET(type, expr)                        \
    {                                              \
        std::lock_guard<std::mutex> g(FLock);      \
        return type(expr);                         \
    }
// The macros supply the whole function body, so the lines using them have no braces of their own.
// A comma outside parentheses would split the macro argument; this is why SetShuntResistance
// builds its key with std::make_pair and not with braces. Several assignments in one SIM_SET
// happen under one lock, so a reader never sees only half of a new range.
#define SIM_SET(stmt)                              \
    {                                              \
        std::lock_guard<std::mutex> g(FLock);      \
        stmt;                                      \
    }

// The indexed accessors use at(), so an index outside the array throws std::out_of_range and does
// not touch a neighbouring member. The shunt arrays have a spare element 0 and end at channel 2,
// the gain array ends at channel 4; SetRange is therefore limited to channels 0 to 2 by its shunt
// part.
void TEthUnitSim::SetIdentification(const QByteArray& idn) SIM_SET(FIdn = idn)
void TEthUnitSim::SetEEPROM(int index, const QByteArray& text) SIM_SET(FEEPROM.at(size_t(index)) = text)
QByteArray TEthUnitSim::EEPROM(int index) const SIM_GET(QByteArray, FEEPROM.at(size_t(index)))
int TEthUnitSim::OpMode() const SIM_GET(int, FOpMode)
void TEthUnitSim::SetOpMode(int mode) SIM_SET(FOpMode = mode)
double TEthUnitSim::Frequency() const SIM_GET(double, FFrequency)
uint32_t TEthUnitSim::Amplitude() const SIM_GET(uint32_t, FAmplitude)
void TEthUnitSim::SetACS(double frequency, uint32_t amplitude) SIM_SET(FFrequency = frequency; FAmplitude = amplitude)
int TEthUnitSim::Shunt(int channel) const SIM_GET(int, FShunt.at(size_t(channel)))
int TEthUnitSim::ShuntGain(int channel) const SIM_GET(int, FShuntGain.at(size_t(channel)))
int TEthUnitSim::Gain(int channel) const SIM_GET(int, FGain.at(size_t(channel)))
void TEthUnitSim::SetRange(int channel, int shunt, int shuntGain, int gain)
    SIM_SET(FShunt.at(size_t(channel)) = shunt; FShuntGain.at(size_t(channel)) = shuntGain;
            FGain.at(size_t(channel)) = gain)
int TEthUnitSim::HVRange() const SIM_GET(int, FHVRange)
void TEthUnitSim::SetHVRange(int n) SIM_SET(FHVRange = n)
int TEthUnitSim::RCap() const SIM_GET(int, FRCap)
void TEthUnitSim::SetRCap(int n) SIM_SET(FRCap = n)
int TEthUnitSim::MMode() const SIM_GET(int, FMMode)
bool TEthUnitSim::HVOnRequested() const SIM_GET(bool, FHVOn)
int TEthUnitSim::InstrumentType() const SIM_GET(int, FInst)
bool TEthUnitSim::Streaming() const SIM_GET(bool, FStreaming)

void TEthUnitSim::SetSafetyOk(bool ok) SIM_SET(FSafetyOk = ok)
void TEthUnitSim::SetAlarm(int bit, bool active)
    SIM_SET(if (bit >= 5 && bit <= 7) FAlarms = active ? (FAlarms | (1u << bit)) : (FAlarms & ~(1u << bit)))
void TEthUnitSim::SetCurrentBooster(bool connected) SIM_SET(FCB = connected)
void TEthUnitSim::SetResistivityIndicator(bool connected) SIM_SET(FResInd = connected)
void TEthUnitSim::SetPWMFailed(bool failed) SIM_SET(FPWMFailed = failed)
void TEthUnitSim::SetOverload(int channel, bool on)
    SIM_SET(if (channel >= 1 && channel <= 4) FOverloads = on ? (FOverloads | (1u << (channel - 1)))
                                                              : (FOverloads & ~(1u << (channel - 1))))
void TEthUnitSim::SetChannelFlag(int channel, bool on)
    SIM_SET(if (channel >= 1 && channel <= 4) FFlags = on ? (FFlags | (1u << (channel - 1)))
                                                          : (FFlags & ~(1u << (channel - 1))))
void TEthUnitSim::SetStatusWithoutPrefix(bool v) SIM_SET(FNoPrefix = v)
void TEthUnitSim::SetSilent(bool v) SIM_SET(FSilent = v)
void TEthUnitSim::SetReply(const QByteArray& query, const QByteArray& reply) SIM_SET(FReplies[query] = reply)
void TEthUnitSim::ClearReplies() SIM_SET(FReplies.clear())
void TEthUnitSim::SetReplyDelay(int ms) SIM_SET(FDelayMs = ms)
void TEthUnitSim::SetLateReply(const QByteArray& query, int delayMs) SIM_SET(FLateReplies[query] = delayMs)
void TEthUnitSim::SetSplitReplies(bool v, int gapMs) SIM_SET(FSplit = v; FSplitGapMs = gapMs)
void TEthUnitSim::SetStreamHook(std::function<void(bool)> hook) SIM_SET(FStreamHook = std::move(hook))
void TEthUnitSim::SetQueryHook(std::function<void(const QByteArray&)> hook) SIM_SET(FQueryHook = std::move(hook))
QList<QByteArray> TEthUnitSim::Commands() const SIM_GET(QList<QByteArray>, FCommands)
void TEthUnitSim::ClearCommands() SIM_SET(FCommands.clear())
int TEthUnitSim::UnknownCount() const SIM_GET(int, FUnknown)

void TEthUnitSim::SetExternalCurrent(double ampsRMS, double frequency)
    SIM_SET(FExtCurrent = std::isfinite(ampsRMS) ? ampsRMS : 0; FExtFrequency = std::isfinite(frequency) ? frequency : 0)
double TEthUnitSim::ExternalCurrent() const SIM_GET(double, FExtCurrent)
double TEthUnitSim::ExternalFrequency() const SIM_GET(double, FExtFrequency)
void TEthUnitSim::SetShuntResistance(int channel, int range, double ohms) SIM_SET(FShuntOhms[std::make_pair(channel, range)] = ohms)

double TEthUnitSim::ShuntResistance(int channel, int range) const
{
    std::lock_guard<std::mutex> g(FLock);
    // find leaves the map unchanged, where operator[] would add a 0 ohm entry for a range nobody
    // set.
    const auto it = FShuntOhms.find({channel, range});
    return it == FShuntOhms.end() ? 1.0 : it->second;
}

#undef SIM_GET
#undef SIM_SET

namespace {

// Codes 0, 1, 2, 3 stand for factors 1, 2, 5, 10. Other codes count as 1, which matters for the
// shunt gain, since MRANGE stores that number without a range check.
double GainCodeValue(int code)
{
    static const double f[4] = {1, 2, 5, 10};
    return code >= 0 && code <= 3 ? f[code] : 1;
}

}  // namespace

bool TEthUnitSim::CalibrationSignal(TCalibrationSignal& signal) const
{
    std::lock_guard<std::mutex> g(FLock);
    // 8388608 counts over 2.5 V give 3355443.2 counts per volt.
    const double countsPerVolt = ADCFullScale / ADCMaxVolt;
    if (FOpMode == 4) {
        // v is an RMS voltage and the square root of 2 below makes it a peak. At amplitude 0x7FFF
        // v is about 1.768 V, the peak 2.5 V, and with gain code 0 the result is the full 8388608
        // counts. Nothing is clamped, so gain code 1 gives twice that.
        const double v = double(FAmplitude) / double(DACFullScale) * ACSMaxVoltageEff;
        signal.RefAmplitude = std::sqrt(2.0) * v * GainCodeValue(FGain[1]) * countsPerVolt;
        signal.TestAmplitude = std::sqrt(2.0) * v * GainCodeValue(FGain[2]) * countsPerVolt;
        signal.Phase = 0;
        signal.Frequency = FFrequency;
        return true;
    }
    // The calibration mode wins over an outside current, and it reports a signal even at amplitude
    // 0. On false the caller's struct is left as it was.
    if (FExtCurrent == 0)
        return false;
    // The lookup is repeated here because ShuntResistance takes FLock itself and would deadlock
    // under the lock already held.
    auto ohms = [&](int ch) {
        const auto it = FShuntOhms.find({ch, FShunt[size_t(ch)]});
        return it == FShuntOhms.end() ? 1.0 : it->second;
    };
    auto amplitude = [&](int ch) {
        // One ampere RMS through 1 ohm with both gain codes 0 gives 1.414 V peak, about 4.75
        // million counts.
        return std::sqrt(2.0) * FExtCurrent * ohms(ch) * GainCodeValue(FShuntGain[size_t(ch)]) *
               GainCodeValue(FGain[size_t(ch)]) * countsPerVolt;
    };
    signal.RefAmplitude = amplitude(1);
    signal.TestAmplitude = amplitude(2);
    signal.Phase = M_PI;  // the same current, the other way through the test shunt
    signal.Frequency = FExtFrequency;
    return true;
}

// Builds the word from the single state flags on each call. At start it is 0xF1: power, safety
// circuit and three quiet alarm bits. After "HVON 1" it becomes 0x3F3.
uint32_t TEthUnitSim::StatusWord() const
{
    std::lock_guard<std::mutex> g(FLock);
    uint32_t w = 0x1;  // power ok
    if (FSafetyOk)
        w |= 1u << 4;
    w |= (0xE0u & ~FAlarms);  // bits 5..7 set while no alarm
    // The request in FHVOn survives an open safety circuit or an alarm; only the reported high
    // voltage goes away. It comes back as soon as the cause is cleared, without a new HVON.
    const bool hv = FHVOn && FSafetyOk && FAlarms == 0;
    if (hv)
        w |= (1u << 8) | (1u << 9) | (1u << 1);  // HV on, PWM enabled, watchdog running
    if (FPWMFailed)
        w |= 1u << 10;
    if (FCB)
        w |= 1u << 11;
    if (FResInd)
        w |= 1u << 12;
    // Overloads are kept from bit 0, so channel 2 is 0x2 there and 0x20000 in the word.
    w |= (FOverloads & 0xF) << 16;
    w |= (FFlags & 0xF) << 20;
    return w;
}

void TEthUnitSim::DropConnections()
{
    FServer.DropClients();
}

// Compares whole recorded lines, exact in case and blanks but without the CR. A command recorded
// earlier satisfies it at once, so call ClearCommands first when waiting for a repeat. An upload
// block must be given in the form FinishStore records.
bool TEthUnitSim::WaitForCommand(const QByteArray& command, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(FLock);
    return FCond.wait_for(g, std::chrono::milliseconds(timeoutMs),
                          [&] { return FCommands.contains(command); });
}

bool TEthUnitSim::WaitForStreaming(int timeoutMs) const
{
    std::unique_lock<std::mutex> g(FLock);
    // The flag changes in Execute, but the wake-up comes from OnLine after the command is
    // recorded.
    return FCond.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return FStreaming; });
}

// --- protocol -------------------------------------------------------------------

void TEthUnitSim::SetDeviceSettingsText(const QByteArray& text)
{
    std::lock_guard<std::mutex> g(FLock);
    FDeviceText = text;
}

QByteArray TEthUnitSim::DeviceSettingsText() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FDeviceText;
}

std::map<int, QByteArray> TEthUnitSim::StoredBlocks() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FStoredBlocks;
}

void TEthUnitSim::SetWrongBlockReplies(int count)
{
    std::lock_guard<std::mutex> g(FLock);
    FWrongBlocks = count;
}

void TEthUnitSim::SetShortBlockReplies(int count, int n)
{
    std::lock_guard<std::mutex> g(FLock);
    FShortBlocks = count;
    FShortLen = n;
}

void TEthUnitSim::SetStoreUnacknowledged(bool v)
{
    std::lock_guard<std::mutex> g(FLock);
    FStoreNoAck = v;
}

void TEthUnitSim::SetDropAfterBlock(int block)
{
    std::lock_guard<std::mutex> g(FLock);
    FDropAfterBlock = block;
}

// Ends the collecting state and rebuilds the settings text from the blocks held so far. The map is
// ordered by block number, so the text comes out right whatever the order of arrival, and a block
// sent again replaces its earlier copy.
void TEthUnitSim::FinishStore(const QByteArray& chunk)
{
    FStoreCollecting = false;
    // Block 0 begins a new upload. Without the clearing, the tail of a longer earlier upload would
    // stay at the end of the new text.
    if (FStoreBlock == 0)
        FStoredBlocks.clear();
    FStoredBlocks[FStoreBlock] = chunk;
    QByteArray all;
    for (const auto& b : FStoredBlocks)
        all += b.second;
    FDeviceText = all;
    // The record carries the announced length, not the chunk's own size, so a short last block
    // still shows the length from its header.
    FCommands.append("STORE 0," + QByteArray::number(FStoreBlock) + ',' + QByteArray::number(FStoreLen) + ','
                     + chunk);
    FCond.notify_all();
}

void TEthUnitSim::OnLine(int client, const QByteArray& raw)
{
    // The server hands lines over with the CR before their LF: an upload
    // line carries its chunk's bytes counted, and its CR LF, a bare LF at a
    // chunk's start and a CR at its end are all data. The pieces are put
    // together byte for byte until the chunk is complete, or until the next
    // query shows that the last, shorter chunk has ended (its line's CR LF
    // is then no part of it).
    const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FStoreCollecting) {
            // While a chunk is being collected, this is the only line taken as a query; even
            // "STATUS?" would be added to the data. After finishing the chunk, control goes on
            // below so that the query gets its answer.
            if (line == "STORE?") {
                if (FStoreBuf.endsWith('\r'))
                    FStoreBuf.chop(1);
                FinishStore(FStoreBuf);
            } else {
                // Puts back the LF that the server took off. For "STORE 0,0,6,ab" CR LF "cd" CR LF
                // the buffer grows from 3 bytes to 7, and the first 6 are the chunk: ab, CR, LF,
                // cd.
                FStoreBuf += '\n' + raw;
                if (FStoreBuf.size() >= FStoreLen)
                    FinishStore(FStoreBuf.left(FStoreLen));
                return;
            }
        } else if (line.startsWith("STORE ")) {
            // Cut from raw, not from line, because a CR at the end may belong to the chunk. Only
            // the three numbers are split off at commas; later commas are data.
            QByteArray rest = raw.mid(6);
            QList<int> nums;
            for (int i = 0; i < 3; ++i) {
                const int c = int(rest.indexOf(','));
                bool ok = false;
                nums << (c < 0 ? -1 : rest.left(c).trimmed().toInt(&ok));
                // A bad header is counted and dropped before any upload state changes, so its
                // following lines are handled as ordinary commands.
                if (!ok || c < 0) {
                    ++FUnknown;
                    return;
                }
                rest = rest.mid(c + 1);
            }
            FStoreBlock = nums[1];
            FStoreLen = nums[2];
            FStoreBuf = rest;
            FStoreCollecting = true;
            if (FStoreBuf.size() >= FStoreLen)
                FinishStore(FStoreBuf.left(FStoreLen));
            return;
        }
    }
    QByteArray reply;
    bool answer = false;
    bool silent;
    int delay;
    bool split;
    int gap;
    std::function<void(const QByteArray&)> queryHook;
    {
        // Takes a copy of the knobs in one go, so a test changing them meanwhile affects the next
        // line and not this one. The lock has to be gone before Execute, which takes it again.
        std::lock_guard<std::mutex> g(FLock);
        queryHook = FQueryHook;
        silent = FSilent;
        delay = FDelayMs;
        const auto late = FLateReplies.find(line);
        if (late != FLateReplies.end()) {
            // The late time adds to the general delay: 20 ms and 300 ms make 320 ms. Erasing the
            // entry makes it work once.
            delay += late->second;
            FLateReplies.erase(late);
        }
        split = FSplit;
        gap = FSplitGapMs;
        auto it = FReplies.find(line);
        if (it != FReplies.end()) {
            answer = true;
            reply = it->second;
        }
    }
    if (!answer) {
        answer = Execute(line, reply);
    } else {
        QByteArray ignored;  // a scripted reply still lets the command act
        Execute(line, ignored);
    }
    {
        std::lock_guard<std::mutex> g(FLock);
        // Recorded after Execute, so a test woken by WaitForCommand already finds the new state,
        // and for UDP the stream hook has run.
        FCommands.append(line);
        FCond.notify_all();
    }
    // A silent unit still carries out and records its commands; it just sends nothing.
    if (!answer || silent)
        return;
    // The hook's time is part of the reply's delay.
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(delay, 0));
    if (queryHook)
        queryHook(line);
    // With a delay of 100 ms, a hook that took 30 ms leaves 70 ms to sleep; one that took 150 ms
    // leaves none.
    std::this_thread::sleep_until(due);
    const QByteArray wire = reply + "\r\n";
    if (split && wire.size() > 1) {
        // For the reply "0" the wire has 3 bytes, so the first piece is "0" and the second just CR
        // LF.
        const int half = int(wire.size() / 2);
        FServer.Send(client, wire.left(half));
        std::this_thread::sleep_for(std::chrono::milliseconds(gap));
        FServer.Send(client, wire.mid(half));
    } else {
        FServer.Send(client, wire);
    }
    bool drop = false;
    {
        std::lock_guard<std::mutex> g(FLock);
        // Execute sets the flag while forming the reply, and it is acted on only here, after the
        // send, so that the client gets the block first. The exchange clears it, so the next
        // connection is not cut too.
        drop = std::exchange(FDropPending, false);
    }
    if (drop)
        FServer.ShutdownClient(client);
}

// Splits the line at its first blank and compares the name in upper case, so "opm 2" works like
// "OPM 2". Parameters are checked before anything is stored, so a rejected command leaves the
// state alone. The result says whether to answer; the unknown count is separate, since a valid
// setting command also returns false.
bool TEthUnitSim::Execute(const QByteArray& line, QByteArray& reply)
{
    const QByteArray text = line.trimmed();
    const int blank = int(text.indexOf(' '));
    const QByteArray name = (blank < 0 ? text : text.left(blank)).toUpper();
    const QByteArray args = blank < 0 ? QByteArray() : text.mid(blank + 1).trimmed();
    const QList<QByteArray> f = Fields(args);
    std::function<void(bool)> hook;
    bool streamOn = false;
    bool known = true;
    bool hasReply = false;
    {
        std::lock_guard<std::mutex> g(FLock);
        int a = 0, b = 0, c = 0;
        if (name == "*IDN?") {
            reply = FIdn;
            hasReply = true;
        } else if (name == "SETEEPROM?") {
            if (f.size() >= 1 && ToInt(f[0], a) && (a == 0 || a == 1)) {
                reply = FEEPROM[size_t(a)];
                hasReply = true;
            } else {
                known = false;
            }
        } else if (name == "SETEEPROM") {
            // "SETEEPROM n,0,<text>": the text is everything after the second comma.
            const int c1 = int(args.indexOf(','));
            const int c2 = c1 < 0 ? -1 : int(args.indexOf(',', c1 + 1));
            // The text is not cut into fields, so it may hold commas of its own and keeps blanks
            // right after the second comma.
            if (c2 > 0 && ToInt(args.left(c1), a) && (a == 0 || a == 1))
                FEEPROM[size_t(a)] = args.mid(c2 + 1);
            else
                known = false;
        } else if (name == "UDP") {
            if (f.size() == 1 && ToInt(f[0], a) && (a == 0 || a == 1)) {
                // The hook is copied here and called after the lock is released, so it may use the
                // public getters. It is called for a repeated "UDP 1" as well.
                FStreaming = a == 1;
                streamOn = FStreaming;
                hook = FStreamHook;
            } else {
                known = false;
            }
        } else if (name == "OPM") {
            if (f.size() == 1 && ToInt(f[0], a) && a >= 0 && a <= 4)
                FOpMode = a;
            else
                known = false;
        } else if (name == "OPM?") {
            reply = QByteArray::number(FOpMode);
            hasReply = true;
        } else if (name == "ACS") {
            bool ok = false;
            const double freq = f.size() == 2 ? f[0].toDouble(&ok) : 0.0;
            // The amplitude comes in as hex but is reported in decimal: after "ACS 55, 7FFF" the
            // query gives "55.00, 32767".
            if (ok && ToInt(f[1], a, 16) && a >= 0) {
                FFrequency = freq;
                FAmplitude = uint32_t(a);
            } else {
                known = false;
            }
        } else if (name == "ACS?") {
            reply = QByteArray::number(FFrequency, 'f', 2) + ", " + QByteArray::number(FAmplitude);
            hasReply = true;
        } else if (name == "MRANGE") {
            // The channel must be 1 or 2, as the arrays are indexed with it directly; the shunt
            // and shunt gain numbers are stored as sent.
            if (f.size() == 3 && ToInt(f[0], a) && ToInt(f[1], b) && ToInt(f[2], c) && (a == 1 || a == 2)) {
                FShunt[size_t(a)] = b;
                FShuntGain[size_t(a)] = c;
            } else {
                known = false;
            }
        } else if (name == "MRANGE?") {
            if (f.size() == 1 && ToInt(f[0], a) && (a == 1 || a == 2)) {
                reply = QByteArray::number(a) + ", " + QByteArray::number(FShunt[size_t(a)]) + ", "
                        + QByteArray::number(FShuntGain[size_t(a)]);
                hasReply = true;
            } else {
                known = false;
            }
        } else if (name == "GAIN") {
            if (f.size() == 2 && ToInt(f[0], a) && ToInt(f[1], b) && a >= 1 && a <= 4 && b >= 0 && b <= 3)
                FGain[size_t(a)] = b;
            else
                known = false;
        } else if (name == "GAIN?") {
            if (f.size() == 1 && ToInt(f[0], a) && a >= 1 && a <= 4) {
                reply = QByteArray::number(a) + ", " + QByteArray::number(FGain[size_t(a)]);
                hasReply = true;
            } else {
                known = false;
            }
        } else if (name == "HVRANGE") {
            if (f.size() == 1 && ToInt(f[0], a) && a >= 0 && a <= 3)
                FHVRange = a;
            else
                known = false;
        } else if (name == "HVRANGE?") {
            reply = QByteArray::number(FHVRange);
            hasReply = true;
        } else if (name == "RCAP") {
            if (f.size() == 1 && ToInt(f[0], a) && (a == 0 || a == 1))
                FRCap = a;
            else
                known = false;
        } else if (name == "RCAP?") {
            reply = QByteArray::number(FRCap);
            hasReply = true;
        } else if (name == "MMODE") {
            if (f.size() == 1 && ToInt(f[0], a) && a >= 0 && a <= 6)
                FMMode = a;
            else
                known = false;
        } else if (name == "HVON") {
            if (f.size() == 1 && ToInt(f[0], a) && (a == 0 || a == 1))
                FHVOn = a == 1;
            else
                known = false;
        } else if (name == "INST") {
            if (f.size() == 1 && ToInt(f[0], a) && a >= 0 && a <= 4)
                FInst = a;
            else
                known = false;
        } else if (name == "STATUS?") {
            hasReply = true;
        } else if (name == "STORE?") {
            reply = FStoreNoAck ? "1" : "0";
            hasReply = true;
        } else if (name == "LOAD?") {
            if (f.size() == 3 && ToInt(f[0], a) && ToInt(f[1], b) && ToInt(f[2], c) && b >= 0 && c > 0) {
                // Block b starts at byte b * c: block 2 of 512 starts at 1024. The cast widens the
                // product before multiplying. Past the end of the text the data is empty and the
                // reply announces length 0, while the last block may be short.
                QByteArray data = FDeviceText.mid(qsizetype(b) * c, c);
                if (FShortBlocks > 0) {
                    --FShortBlocks;
                    // Shortened before the reply is put together, so the length field agrees with
                    // the cut data.
                    data = data.left(FShortLen);
                }
                int number = b;
                if (FWrongBlocks > 0) {
                    --FWrongBlocks;
                    // Only the number is off by one; the data is still that of the block asked
                    // for.
                    number = b + 1;
                }
                reply = "0,0," + QByteArray::number(number) + ',' + QByteArray::number(data.size()) + ',' + data;
                hasReply = true;
                // Compares the requested number, not the altered one. As b is never negative, -1
                // matches no block, and setting it back makes the drop happen once.
                if (b == FDropAfterBlock) {
                    FDropAfterBlock = -1;
                    FDropPending = true;
                }
            } else {
                known = false;
            }
        } else {
            known = false;
        }
        if (!known)
            ++FUnknown;
    }
    // Done outside the block above because StatusWord locks FLock itself. The prefix is added
    // after toUpper, which keeps its x in lower case.
    if (name == "STATUS?") {
        const uint32_t w = StatusWord();
        std::lock_guard<std::mutex> g(FLock);
        reply = (FNoPrefix ? QByteArray() : QByteArray("0x")) + QByteArray::number(w, 16).toUpper();
    }
    if (hook)
        hook(streamOn);
    return hasReply;
}
