#pragma once
// A simulated control box: the box's ASCII line protocol on a TCP port of
// 127.0.0.1, served by a thread of its own over plain POSIX sockets.
//
// Commands are lines ending in CR LF (a bare LF is accepted too). Outputs are
// set with "S<n>" and reset with "R<n>", the open-collector output 60 with
// "OCS60"/"OCR60"; inputs are read with "I<n>" and answer "1" or "0". Besides
// these the box knows "*idn?", "ACS 0x<hex> <freq>", "ACS?", "PWM0=<d> <p>",
// "PWM1=<d> <p>", "TEMP?", "HUM?" and the SPI pass-through "SP0 <hex bytes>
// [R <count>]" to a small model of the ADS1256 converter.
//
// Every received line is recorded with the tick of the installed clock
// (platform/Clock.h) and the real milliseconds since Start, so tests can check
// the order of the commands and the waits between them. Replies go out at once
// unless a knob says otherwise: silence, late replies, replies split in two
// pieces, doubled replies, scripted replies, dropped and refused connections.
#include "tools/common/QueuedLineServer.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

class TCtrlBoxSim {
public:
    struct TCommand {
        uint32_t Tick = 0;    // TickCount() of the installed clock at reception
        int64_t RealMs = 0;   // real milliseconds since Start at reception
        QByteArray Text;      // the line without its terminator
        int Connection = 0;   // the connection it came on (1: the first accepted)
    };

    TCtrlBoxSim();
    ~TCtrlBoxSim();
    TCtrlBoxSim(const TCtrlBoxSim&) = delete;
    TCtrlBoxSim& operator=(const TCtrlBoxSim&) = delete;

    // Listens on 127.0.0.1:port (0: a free port) and starts the server thread.
    bool Start(uint16_t port = 0);
    void Stop();
    bool Running() const { return FServer.Running(); }
    uint16_t Port() const { return FServer.Port(); }

    // --- state of the box -------------------------------------------------
    // Outputs set with "S<n>" / reset with "R<n>" (false until set).
    bool Output(int n) const;
    // Open-collector outputs: "OCS<n>" sets, "OCR<n>" resets.
    bool OCOutput(int n) const;
    // Inputs answered to "I<n>"; all read "0" at start except 65 (current
    // limit not tripped), which reads "1".
    void SetInput(int n, bool value);
    bool Input(int n) const;
    // Last "ACS" setting: the DAC value and the frequency text as received.
    int DACValue() const;
    QByteArray FrequencyText() const;
    // Last "PWM<ch>=<duty> <period>" (channel 0 or 1).
    uint32_t PWMDuty(int channel) const;
    uint32_t PWMPeriod(int channel) const;
    // Every heater setting as the box took it, in order: a connection's
    // settings are all taken before its end is seen, so the duties once
    // OpenConnections() is 0 are the ones the box was left with.
    struct THeaterSetting {
        int64_t RealMs = 0;   // real milliseconds since Start
        int Connection = 0;   // ConnectionCount() when it came
        int Channel = 0;      // 0 or 1
        uint32_t Duty = 0;
    };
    std::vector<THeaterSetting> HeaterRecord() const;
    void SetIdentification(const QByteArray& idn);
    // A line sent to every new connection (none when empty).
    void SetGreeting(const QByteArray& greeting);
    void SetAmbient(double temperature, double humidity);
    // Raw 24-bit converter code of a sensor channel 1..4, set directly or
    // from a temperature through the sensor's forward characteristic.
    void SetADCCode(int channel, uint32_t code);
    void SetChannelTemperature(int channel, double temperature);
    // The code of a sensor at a temperature (forward characteristic).
    static uint32_t PT100Code(double temperature);
    // The converter: a conversion started with "SP0 FC"/"SP0 FF" is ready
    // this many ticks of the installed clock later (0: at once).
    void SetConversionTime(uint32_t ticks);
    // Knobs: never ready; the set-up lost now (as after a reset, buffer bit
    // clear); conversion results read "00 00 00".
    void SetConverterNeverReady(bool v);
    void LoseConverterSetup();
    void SetZeroResults(bool v);
    // The converter's status register (bit 1 buffer enabled, bit 0 not ready).
    uint8_t ConverterStatus() const;
    // Result reads ("SP0 01 R 3") get no answer (the command is recorded).
    void SetSilentResultReads(bool v);
    // Result reads taken although no status read had shown the running
    // conversion ready (since its start with "SP0 FC"/"SP0 FF").
    int UnreadyResultReads() const;

    // --- knobs ------------------------------------------------------------
    // A silent box receives and records commands but answers nothing.
    void SetSilent(bool silent);
    // The next count requests get no answer.
    void SetSilentCount(int count);
    // Every reply goes out this many real milliseconds late.
    void SetReplyDelay(int ms);
    // From the next reply on, every reply (and what is queued behind it) is
    // held until ReleaseReplies, which sends them in order and ends the
    // holding; HeldReplies counts those held on open connections.
    void HoldReplies();
    void ReleaseReplies();
    int HeldReplies() const;
    // Every reply is sent in two pieces, the second gapMs real milliseconds
    // after the first (0: split off; the split falls inside the terminator
    // for short replies, so a reader must wait for the whole line).
    void SetSplitReplies(int gapMs);
    // The next reply to this command goes out delayMs real milliseconds late
    // (replies keep their order: later ones wait behind it).
    void SetLateReply(const QByteArray& command, int delayMs);
    // The next reply to this command is sent twice: the copy gapMs real
    // milliseconds after the reply (0: both in one write). The copy keeps
    // its lag: replies queued behind it wait (with the spacing) after it.
    void SetDuplicateReply(const QByteArray& command, int gapMs);
    // Replies go out at least gapMs apart (a box that answers slowly, each
    // reply gapMs after the one before or after its request, whichever is
    // later); 0: off.
    void SetReplySpacing(int gapMs);
    // Replaces the answer to one request (the text without terminator).
    void SetReply(const QByteArray& command, const QByteArray& reply);
    // Every request is answered with this line in place of its own (a box
    // that answers garbage); empty: off.
    void SetReplyToAll(const QByteArray& reply);
    void ClearReplies();
    // Drops every open connection now.
    void DropConnections();
    // Drops the connection when this command arrives (before it is applied).
    void SetDropOn(const QByteArray& command);
    // Stops listening (connects are refused) or listens again on the same port.
    bool SetListening(bool listening);

    // --- record -----------------------------------------------------------
    std::vector<TCommand> Commands() const;
    std::vector<QByteArray> CommandTexts() const;
    void ClearCommands();
    int ConnectionCount() const;   // connections accepted since Start
    int OpenConnections() const;
    // Waits until as many connections are open (real time limit).
    bool WaitForOpenConnections(int count, int timeoutMs = 3000) const;
    // Real milliseconds since Start, the scale of TCommand::RealMs.
    int64_t NowMs() const { return FServer.NowMs(); }

    // Waits until every byte sent to the box so far has been read and
    // handled (real time limit); true when idle. "Sent" means handed to the
    // network: the client must not hold data back (TCP_NODELAY, as the links
    // of the program set it).
    bool WaitIdle(int timeoutMs = 2000) const;
    // Waits until every reply queued so far (late, doubled or split pieces
    // included) has been sent on its connection or dropped with it (real
    // time limit); true when none is left.
    bool WaitRepliesSent(int timeoutMs = 10000) const;

private:
    using TClient = TQueuedLineServer::TClient;

    // Handles one line; returns false when the connection is to be dropped.
    bool HandleLine(TClient& c, const QByteArray& line);
    bool Answer(const QByteArray& line, QByteArray& reply);
    QByteArray SpiTransfer(const QByteArray& args, bool& hasReply);
    // Queues a reply (extraDelay ms late; with duplicateGap >= 0 a copy
    // follows that much later).
    void QueueReply(TClient& c, const QByteArray& reply, int extraDelay = 0, int duplicateGap = -1);

    mutable std::mutex FMutex;   // guards the server's clients and all below
    TQueuedLineServer FServer{FMutex};

    std::map<int, bool> FOutputs;
    std::map<int, bool> FOCOutputs;
    std::map<int, bool> FInputs;
    int FDAC = 0;
    QByteArray FFreqText;
    std::array<uint32_t, 2> FPWMDuty{};
    std::array<uint32_t, 2> FPWMPeriod{};
    std::vector<THeaterSetting> FHeaterRecord;
    QByteArray FIdn = "LAN2IO Simulator V1.0";
    QByteArray FGreeting;
    double FTemperature = 23.5;
    double FHumidity = 45.0;
    std::array<uint32_t, 4> FADCCode{};
    std::array<uint8_t, 16> FAdsReg{};
    uint32_t FConvTicks = 0;
    uint32_t FConvStart = 0;
    bool FNeverReady = false;
    bool FZeroResults = false;
    bool FSilentResults = false;
    bool FReadyShown = false;        // a status read showed the conversion ready
    int FUnreadyResultReads = 0;
    bool ConverterReady() const;

    bool FSilent = false;
    int FSilentCount = 0;
    int FReplyDelay = 0;
    bool FHold = false;
    int FSplitGap = 0;
    std::map<QByteArray, QByteArray> FReplies;
    QByteArray FReplyToAll;
    QByteArray FDropOn;
    std::map<QByteArray, int> FLateReplies;
    std::map<QByteArray, int> FDuplicateReplies;
    int FReplySpacing = 0;
    int64_t FLastReplyDue = 0;   // due time of the last reply queued

    std::vector<TCommand> FCommands;
};
