/*
 * Keeps the interpreter's shared state and turns error codes into a text plus register bits. A bit
 * set in a lower register climbs towards the status byte one register at a time, and the climb
 * stops where a masked value does not change. So a summary bit is raised by a change, not by a
 * state: an event repeated before its register is queried goes no further. The registers must
 * exist for any of this to take effect; without them the error texts are still filled in.
 */
#include "remote/Registers488.h"

#include "remote/CmdList.h"
#include "remote/IOBuffer.h"

void TRegister488::SetRegister(uint16_t W, uint16_t Bits)
{
    // Bits picks the positions to overwrite and the others keep their value: word 5 with W = 2 and
    // Bits = 3 gives 6. Load and store are separate steps, so this relies on one writer at a time.
    FRegWord.store(uint16_t((RegWord() & ~Bits) | (W & Bits)), std::memory_order_relaxed);
}

void TRegister488::SetMask(uint16_t W, uint16_t Bits)
{
    FMask.store(uint16_t((Mask() & ~Bits) | (W & Bits)), std::memory_order_relaxed);
}

TInterpreter488::TInterpreter488() = default;
TInterpreter488::~TInterpreter488() = default;

void TInterpreter488::Reset()
{
    ErrorReport = nullptr;
    CmdList.reset();
    InBuf.reset();
    OutBuf.reset();
    Registers.reset();
    RemoteFlag.store(false);
}

TInterpreter488& Interpreter488()
{
    static TInterpreter488 instance;
    return instance;
}

TRegisters488* Registers488() { return Interpreter488().Registers.get(); }

void CreateRegisters() { Interpreter488().Registers = std::make_unique<TRegisters488>(); }

void FreeRegisters() { Interpreter488().Registers.reset(); }

void ClearRegisters()
{
    // Only the words are zeroed; the masks stay as they were set.
    if (TRegisters488* r = Registers488())
        for (TRegister488* reg : {&r->STB, &r->ESR, &r->ISR, &r->CMR, &r->EXR, &r->DDR, &r->QYR})
            reg->SetRegister(0, 0xFFFF);
}

void InitRegisters()
{
    CreateRegisters();
    ClearRegisters();
    TRegisters488* r = Registers488();
    for (TRegister488* reg : {&r->STB, &r->ISR, &r->CMR, &r->EXR, &r->DDR, &r->QYR})
        reg->SetMask(255, 0xFFFF);
    r->ESR.SetMask(0xFFFF, 0xFFFF);
}

namespace {

// Sets Bits in Reg; true when its masked value changed.
bool SetBits(TRegister488& Reg, uint16_t Bits)
{
    // False when the bits were already set or are masked off. The word takes them even when
    // masked, so enabling the mask later shows them without raising a summary bit.
    const uint16_t before = Reg.GetMaskedRegister();
    Reg.SetRegister(Bits, Bits);
    return Reg.GetMaskedRegister() != before;
}

}  // namespace

void SetSTBBits(uint16_t Bits)
{
    TRegisters488* r = Registers488();
    if (!r)
        return;
    // Bit 64 is stripped so that it cannot count as its own cause. With the initial masks and
    // clear registers, SetCMRBits(2) sets ESR to 32 and STB to 32, and this step makes STB 96.
    if (SetBits(r->STB, uint16_t(Bits & ~64)))
        r->STB.SetRegister(64, 64);
}

void SetESRBits(uint16_t Bits)
{
    if (TRegisters488* r = Registers488(); r && SetBits(r->ESR, Bits))
        SetSTBBits(32);
}

void SetISRBits(uint16_t Bits)
{
    if (TRegisters488* r = Registers488(); r && SetBits(r->ISR, Bits))
        SetSTBBits(1);
}

void SetCMRBits(uint16_t Bits)
{
    if (TRegisters488* r = Registers488(); r && SetBits(r->CMR, Bits))
        SetESRBits(32);
}

void SetEXRBits(uint16_t Bits)
{
    if (TRegisters488* r = Registers488(); r && SetBits(r->EXR, Bits))
        SetESRBits(16);
}

void SetDDRBits(uint16_t Bits)
{
    if (TRegisters488* r = Registers488(); r && SetBits(r->DDR, Bits))
        SetESRBits(8);
}

uint16_t QueryRegister(TRegister488& Reg)
{
    const uint16_t v = Reg.GetMaskedRegister();
    // Masked-off bits are lost here too, although the reply did not show them. Summary bits in the
    // registers above stay set until those are queried or cleared themselves.
    Reg.SetRegister(0, 0xFFFF);
    return v;
}

void SetSREMask(uint16_t N)
{
    // With N = 0 the mask is 64 alone, so no summary bit changes the masked value and no request
    // is raised.
    if (TRegisters488* r = Registers488())
        r->STB.SetMask(uint16_t((N & 255) | 64), 0xFFFF);
}

void SetESEMask(uint16_t N)
{
    if (TRegisters488* r = Registers488())
        r->ESR.SetMask(uint16_t(N & 255), 0xFFFF);
}

void SetISEMask(uint16_t N)
{
    if (TRegisters488* r = Registers488())
        r->ISR.SetMask(uint16_t(N & 255), 0xFFFF);
}

void ParserErrorText(uint16_t ACode, uint16_t AnInfo, QByteArray& AText)
{
    const bool remote = Interpreter488().RemoteFlag.load();
    switch (ACode) {
    case pe488NoExecProc:
        AText = "No Exec Proc";
        break;
    case pe488InvalidArgument:
        AText = "Invalid Argument";
        SetCMRBits(2);
        break;
    case pe488NoAnswerProc:
        AText = "No Answer Proc";
        break;
    case pe488InvalidRange:
        AText = "Invalid Range";
        SetEXRBits(1 + 4);
        break;
    case pe488NoStringEnd:
        AText = "No String End";
        SetCMRBits(2);
        break;
    case pe488InvalidCommand:
    case pe488IllegalSyntax:
    case pe488ParserError:
        AText = ACode == pe488InvalidCommand ? "Invalid Command"
              : ACode == pe488IllegalSyntax  ? "Illegal Syntax"
                                             : "Parser Error";
        if (TIOBuffer* in = Interpreter488().InBuf.get())
            in->Clear();
        SetCMRBits(ACode == pe488InvalidCommand ? 1 : ACode == pe488IllegalSyntax ? 4 : 8);
        break;
    case pe488NoMoreArguments:
        AText = "No more Arguments";
        SetEXRBits(2 + 4);
        break;
    case pe488InvalidExec:
        AText = "Invalid Exec";
        // The remote flag picks which option bits silence the register bits: 1 or 2 when remote, 4
        // or 8 when local. AnInfo = 4 thus still sets EXR bits 1 and 2 when remote, but none when
        // local. The text is filled in either way.
        if (remote) {
            if (!(AnInfo & (1 | 2)))
                SetEXRBits(1 + 2);
        } else if (!(AnInfo & (4 | 8))) {
            SetEXRBits(4);
        }
        break;
    case pe488InvalidAnswer:
        AText = "Invalid Anwser";
        if (remote) {
            if (!(AnInfo & (1 | 2)))
                SetEXRBits(1);
        } else if (!(AnInfo & (4 | 8))) {
            SetEXRBits(2);
        }
        break;
    case pe488WrongPassword:
        AText = "Wrong Password";
        SetCMRBits(16);
        break;
    default:
        AText = "Error: " + QByteArray::number(ACode);
        break;
    }
}

void ReportError488(uint16_t ACode, uint16_t AnInfo, QByteArray& AText)
{
    // Without an installed report AText stays as the caller passed it and no register bit is set.
    if (const TErrorReport488& report = Interpreter488().ErrorReport)
        report(ACode, AnInfo, AText);
}
