#pragma once
// Status registers and error reporting of the remote interface, in the manner
// of IEEE 488.2, and the interpreter's process-wide objects.
//
// Seven registers: the status byte (STB), the standard event status register
// (ESR) and five of the instrument's own (ISR, CMR, EXR, DDR, QYR). Bits are
// set only through the Set*Bits functions, which propagate a change of a
// register's enabled (masked) bits as a summary bit into the register above,
// up to the request-service bit 64 of the status byte:
//   ISR -> STB 1, CMR -> ESR 32, EXR -> ESR 16, DDR -> ESR 8, ESR -> STB 32.
// A query replies the masked value and clears the register (QueryRegister).
//
// There is one interpreter per program: its registers, channels, command list,
// error report and remote flag live in one process-wide object
// (Interpreter488()). The parser component creates them when it is activated
// and frees them when it is deactivated; in between only the remote thread
// uses them. Without registers (inactive) the Set*Bits functions do nothing.
#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class TIOBuffer;
class TCmdList;

class TRegister488 {
public:
    uint16_t RegWord() const { return FRegWord.load(std::memory_order_relaxed); }
    uint16_t Mask() const { return FMask.load(std::memory_order_relaxed); }

    // RegWord := (RegWord and not Bits) or (W and Bits); SetMask the same on Mask.
    void SetRegister(uint16_t W, uint16_t Bits);
    void SetMask(uint16_t W, uint16_t Bits);
    uint16_t GetRegister() const { return RegWord(); }
    uint16_t GetMask() const { return Mask(); }
    uint16_t GetMaskedRegister() const { return uint16_t(RegWord() & Mask()); }

private:
    // Written by the remote thread only; atomic so that other threads may read.
    std::atomic<uint16_t> FRegWord{0};
    std::atomic<uint16_t> FMask{0xFFFF};
};

struct TRegisters488 {
    TRegister488 STB, ESR, ISR, CMR, EXR, DDR, QYR;
};

// The interpreter's error report: (error code, 16-bit info, text to fill).
using TErrorReport488 = std::function<void(uint16_t ACode, uint16_t AnInfo, QByteArray& AText)>;

// The interpreter's process-wide objects.
class TInterpreter488 {
public:
    TInterpreter488();
    ~TInterpreter488();
    TInterpreter488(const TInterpreter488&) = delete;
    TInterpreter488& operator=(const TInterpreter488&) = delete;

    std::unique_ptr<TRegisters488> Registers;
    // The command list over the application's tree (it owns the tree).
    std::unique_ptr<TCmdList> CmdList;
    // Input channel (1024 bytes) and output channel (256 bytes).
    std::unique_ptr<TIOBuffer> InBuf;
    std::unique_ptr<TIOBuffer> OutBuf;
    // Called by the Error operation of nodes and of the command list.
    TErrorReport488 ErrorReport;
    // Set by remote enable, cleared by go-to-local (GTL) and by the parser's
    // disconnect watch.
    std::atomic<bool> RemoteFlag{false};

    // Frees everything and clears the remote flag and the error report.
    void Reset();
};

TInterpreter488& Interpreter488();

// Channel sizes of the interpreter.
constexpr uint16_t InputChannelSize = 1024;
constexpr uint16_t OutputChannelSize = 256;

// The registers, or null while none exist.
TRegisters488* Registers488();
void CreateRegisters();
void FreeRegisters();
// Every RegWord := 0.
void ClearRegisters();
// CreateRegisters, ClearRegisters, then the masks: STB, ISR, CMR, EXR, DDR,
// QYR 255; ESR $FFFF.
void InitRegisters();

// Set bits with propagation (see above). Bit 64 of the status byte (request
// service) is never set directly: SetSTBBits sets it when the masked status
// byte changes.
void SetSTBBits(uint16_t Bits);
void SetESRBits(uint16_t Bits);
void SetISRBits(uint16_t Bits);
void SetCMRBits(uint16_t Bits);
void SetEXRBits(uint16_t Bits);
void SetDDRBits(uint16_t Bits);

// A query of a register: the masked value, then all its bits cleared.
uint16_t QueryRegister(TRegister488& Reg);
// Mask settings of the common commands: *SRE n -> (n and 255) or 64 (request
// service always enabled); *ESE n and ISE n -> n and 255.
void SetSREMask(uint16_t N);
void SetESEMask(uint16_t N);
void SetISEMask(uint16_t N);

// Error codes of the interpreter.
enum : uint16_t {
    pe488NoExecProc = 1,
    pe488InvalidArgument = 2,
    pe488NoAnswerProc = 3,
    pe488InvalidRange = 4,
    pe488NoStringEnd = 5,
    pe488InvalidCommand = 6,
    pe488NoMoreArguments = 7,
    pe488IllegalSyntax = 8,
    pe488ParserError = 9,
    pe488InvalidExec = 10,
    pe488InvalidAnswer = 11,
    pe488WrongPassword = 12,
};

// The text of an error code into AText, and its effects: the register bits of
// the code; for 6, 8 and 9 the interpreter's input channel is emptied first,
// so the rest of the received text is dropped. For 10 and 11 AnInfo carries
// the node's execution or answer options.
void ParserErrorText(uint16_t ACode, uint16_t AnInfo, QByteArray& AText);
// Calls the installed error report, when there is one.
void ReportError488(uint16_t ACode, uint16_t AnInfo, QByteArray& AText);
