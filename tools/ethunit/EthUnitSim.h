#pragma once
// A simulated Ethernet measuring unit: the unit's command protocol (text
// lines ending in CR LF) on a TCP port of 127.0.0.1.
//
// Commands and replies:
//   "*IDN?"                      -> identification, comma-separated, the fourth
//                                   field the firmware version
//   "SETEEPROM? n,0"             -> identification string n (0 or 1)
//   "SETEEPROM n,0,<text>"          stores identification string n
//   "UDP 1" / "UDP 0"               switches the sample stream on / off
//   "OPM n"  / "OPM?"            -> operating mode, decimal
//   "ACS <freq>, <hex amp>" / "ACS?" -> "<freq with 2 decimals>, <amp decimal>"
//   "MRANGE ch, shunt, sg" / "MRANGE? ch" -> "ch, shunt, sg"   (ch 1, 2)
//   "GAIN ch, g" / "GAIN? ch"    -> "ch, g"                    (ch 1..4)
//   "HVRANGE n" / "HVRANGE?"     -> "0".."3"
//   "RCAP n" / "RCAP?"           -> "0" or "1"
//   "MMODE n", "HVON n", "INST n"
//   "STATUS?"                    -> status word, "0x" and upper-case hex
//   "STORE 0,n,len,<chunk>"         block n of an upload (the chunk may hold
//                                   CR LF; the last one may be shorter than len)
//   "STORE?"                     -> "0" once the last block is stored
//   "LOAD? 0,n,512"              -> "0,0,n,<len>,<block n of the settings text>"
// A query the unit does not know, or a command with bad parameters, gets no
// reply and changes nothing (the client sees a time-out); it is counted.
//
// Status word: bit 0 power ok, 1 watchdog, 4 safety circuit ok, 5..7 set
// while there is no emergency, hand-held or HV-ground alarm, 8 high voltage
// on (HVON 1 with the safety circuit closed), 9 PWM enabled (with the high
// voltage), 10 PWM failed, 11 current booster connected, 12 resistivity
// indicator connected, 16..19 overload of channels 1..4, 20..23 channel flags.
//
// Every received line is recorded in order. Test knobs: silence, scripted
// replies, late replies, replies split in two pieces, dropped connections
// (at once, or after a given block of a device-settings download).
// The sample stream itself is a hook (SetStreamHook) that a frame generator
// connects to.
#include "tools/ethunit/LineServer.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class TEthUnitSim {
public:
    TEthUnitSim();
    ~TEthUnitSim();
    TEthUnitSim(const TEthUnitSim&) = delete;
    TEthUnitSim& operator=(const TEthUnitSim&) = delete;

    // Listens on 127.0.0.1:port (0: a free port).
    bool Start(uint16_t port = 0);
    void Stop();
    uint16_t Port() const { return FServer.Port(); }

    // --- identity -----------------------------------------------------------
    void SetIdentification(const QByteArray& idn);
    void SetEEPROM(int index, const QByteArray& text);
    QByteArray EEPROM(int index) const;

    // --- state set by commands -------------------------------------------------
    int OpMode() const;
    void SetOpMode(int mode);  // as if the unit changed it itself
    double Frequency() const;
    uint32_t Amplitude() const;
    void SetACS(double frequency, uint32_t amplitude);  // as if changed by the unit
    int Shunt(int channel) const;       // channel 1, 2
    int ShuntGain(int channel) const;   // channel 1, 2
    int Gain(int channel) const;        // channel 1..4
    void SetRange(int channel, int shunt, int shuntGain, int gain);
    int HVRange() const;
    void SetHVRange(int n);
    int RCap() const;
    void SetRCap(int n);
    int MMode() const;
    bool HVOnRequested() const;
    int InstrumentType() const;
    bool Streaming() const;

    // --- AC calibration mode and a current from outside ------------------------
    // In the AC calibration mode ("OPM 4") the source drives both inputs: the
    // sample stream carries the source's RMS voltage (the "ACS" amplitude of
    // DACFullScale, ACSMaxVoltageEff) at its frequency, amplified by each
    // input's "GAIN". Otherwise a current driven from outside (a calibrator,
    // RMS amperes at a frequency; 0: none) flows through the reference and the
    // test shunt in series, in opposite directions, and the stream carries
    // it across each input's shunt (its range's resistance), shunt gain and
    // gain.
    static constexpr uint32_t DACFullScale = 0x7FFF;
    static constexpr double ACSMaxVoltageEff = 5.0 / (2.0 * 1.4142135623730951);
    static constexpr double ADCFullScale = 8388608.0;
    static constexpr double ADCMaxVolt = 2.5;
    void SetExternalCurrent(double ampsRMS, double frequency);
    double ExternalCurrent() const;
    double ExternalFrequency() const;
    // The shunt resistance (ohm) of a range number on input 1 or 2; 1 ohm
    // unless set.
    void SetShuntResistance(int channel, int range, double ohms);
    double ShuntResistance(int channel, int range) const;
    // What the stream carries now in place of the test object: the reference
    // and test amplitudes (peak, counts), the phase of the test input and the
    // frequency. False when neither the calibration mode nor an outside
    // current applies.
    struct TCalibrationSignal {
        double RefAmplitude = 0, TestAmplitude = 0, Phase = 0, Frequency = 0;
    };
    bool CalibrationSignal(TCalibrationSignal& signal) const;

    // --- status -----------------------------------------------------------------
    uint32_t StatusWord() const;
    void SetSafetyOk(bool ok);
    void SetAlarm(int bit, bool active);  // bit 5 emergency, 6 hand-held, 7 HV ground
    void SetCurrentBooster(bool connected);
    void SetResistivityIndicator(bool connected);
    void SetPWMFailed(bool failed);
    void SetOverload(int channel, bool on);     // channels 1..4
    void SetChannelFlag(int channel, bool on);  // channels 1..4
    // Replies "STATUS?" without the "0x" prefix.
    void SetStatusWithoutPrefix(bool v);

    // --- knobs --------------------------------------------------------------------
    // No replies at all.
    void SetSilent(bool v);
    // A scripted reply to a query (exact command text), instead of the real one.
    void SetReply(const QByteArray& query, const QByteArray& reply);
    void ClearReplies();
    // Replies go out this many ms late.
    void SetReplyDelay(int ms);
    // The next reply to this query goes out delayMs late; the unit handles
    // nothing else meanwhile, so later replies follow it.
    void SetLateReply(const QByteArray& query, int delayMs);
    // Replies go out in two pieces, the second gapMs after the first.
    void SetSplitReplies(bool v, int gapMs = 50);
    // Closes every connection now.
    void DropConnections();
    // The device-settings text the unit holds (served by "LOAD?"); a finished
    // upload replaces it. Blocks of the last upload by number.
    void SetDeviceSettingsText(const QByteArray& text);
    QByteArray DeviceSettingsText() const;
    std::map<int, QByteArray> StoredBlocks() const;
    // The next count "LOAD?" replies carry a wrong block number.
    void SetWrongBlockReplies(int count);
    // "LOAD?" replies carry only the first n data characters (0: all).
    void SetShortBlockReplies(int count, int n);
    // "STORE?" answers 1 (not stored) instead of 0.
    void SetStoreUnacknowledged(bool v);
    // Once the reply to "LOAD?" of this block has gone out, the connection
    // is closed (once; -1: never).
    void SetDropAfterBlock(int block);
    // Called (on the server thread) when the stream is switched on or off.
    void SetStreamHook(std::function<void(bool on)> hook);
    // Called (on the server thread) with each query the unit answers, before
    // its reply goes out; the hook's time counts into the reply's delay
    // (SetReplyDelay), so a test can look at the program while the query's
    // caller waits for the reply.
    void SetQueryHook(std::function<void(const QByteArray& query)> hook);

    // --- record -----------------------------------------------------------------
    QList<QByteArray> Commands() const;
    void ClearCommands();
    // Waits until the command was received (real time).
    bool WaitForCommand(const QByteArray& command, int timeoutMs = 5000) const;
    // Waits until the stream is on (real time).
    bool WaitForStreaming(int timeoutMs = 5000) const;
    int UnknownCount() const;
    int ConnectionCount() const { return FServer.AcceptCount(); }
    int ClientCount() const { return FServer.ClientCount(); }

private:
    void OnLine(int client, const QByteArray& raw);  // a line with the CR before its LF
    // The reply to a line, empty when there is none (the bool says whether
    // there is a reply at all).
    bool Execute(const QByteArray& line, QByteArray& reply);

    TLineServer FServer;
    mutable std::mutex FLock;
    mutable std::condition_variable FCond;
    QByteArray FIdn;
    std::array<QByteArray, 2> FEEPROM;
    int FOpMode = 0;
    double FFrequency = 55.0;
    uint32_t FAmplitude = 0;
    std::array<int, 3> FShunt{};       // index 1, 2
    std::array<int, 3> FShuntGain{};
    std::array<int, 5> FGain{};        // index 1..4
    int FHVRange = 0;
    int FRCap = 0;
    int FMMode = 0;
    bool FHVOn = false;
    int FInst = 0;
    bool FStreaming = false;
    double FExtCurrent = 0;
    double FExtFrequency = 0;
    std::map<std::pair<int, int>, double> FShuntOhms;  // (channel, range)
    bool FSafetyOk = true;
    uint32_t FAlarms = 0;           // bits 5..7 set = alarm active
    bool FCB = false;
    bool FResInd = false;
    bool FPWMFailed = false;
    uint32_t FOverloads = 0;        // bits 0..3
    uint32_t FFlags = 0;            // bits 0..3
    bool FNoPrefix = false;
    bool FSilent = false;
    std::map<QByteArray, QByteArray> FReplies;
    std::map<QByteArray, int> FLateReplies;
    int FDelayMs = 0;
    bool FSplit = false;
    int FSplitGapMs = 50;
    std::function<void(bool)> FStreamHook;
    std::function<void(const QByteArray&)> FQueryHook;
    QList<QByteArray> FCommands;
    int FUnknown = 0;
    // Device-settings file.
    QByteArray FDeviceText;
    std::map<int, QByteArray> FStoredBlocks;
    int FWrongBlocks = 0;
    int FShortBlocks = 0, FShortLen = 0;
    bool FStoreNoAck = false;
    int FDropAfterBlock = -1;
    bool FDropPending = false;  // the reply going out is the last one
    bool FStoreCollecting = false;
    int FStoreBlock = 0, FStoreLen = 0;
    QByteArray FStoreBuf;
    void FinishStore(const QByteArray& chunk);  // under FLock
};
