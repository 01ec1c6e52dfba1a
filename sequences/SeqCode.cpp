/*
 * Holds the instruction list of a compiled sequence, converts instructions to and from fixed-size
 * records, and offers one emitting method per kind of instruction. The emitting methods fill an
 * InstrType and pass it to Gen, which appends it to the TSeqCode, lists it when there is a memo,
 * and stops at the capacity. Addresses are indexes into Code, so LastAdr is where the next
 * instruction lands, and Fixup relies on that. EncodeInstr and DecodeInstr must agree on the
 * offsets of each kind.
 */
#include "sequences/SeqCode.h"

#include "core/Format.h"
#include "core/Win1252.h"
#include "sequences/SeqBytes.h"
#include "sequences/SeqScanner.h"

#include <algorithm>
#include <cstring>

namespace {

// Indexed by the ordinal of FctType, so the order must follow the enumeration. A name missing at
// the end would still compile and leave a null pointer.
constexpr const char* Mnemonics[FctTypeCount] = {
    "RLit", "ILit", "BLit", "StrL", "ROpe", "IOpe", "BOpe", "SOpe", "ItoR", "ISwR",
    "Alct", "Dalc", "Load", "Stor", "StLd", "StSt", "ArOp", "SetS", "JmpC", "JmpA",
    "Exec", "AbsA", "AtoS", "DtoS", "DfrS", "Call", "Ret", "NewL",
};

constexpr const char* OperationNames[OperationCount] = {
    "*", "/", "MOD", "+", "-", "NEG", "NEQ", ">", "<", ">=", "<=", "=", "AND", "OR", "COP", "NOT",
};

}  // namespace

const char* Mnemonic(FctType F)
{
    const int i = int(F);
    return i >= 0 && i < FctTypeCount ? Mnemonics[i] : "????";
}

const char* OperationName(Operation Op)
{
    const int i = int(Op);
    return i >= 0 && i < OperationCount ? OperationNames[i] : "?";
}

// Out must have room for InstrType::FileSize bytes. The kind is at offset 0, one-byte operands and
// string data start at 1, 32-bit operands lie at 4, 8 and 12, and a double lies at 8.
void EncodeInstr(const InstrType& I, uint8_t* Out)
{
    // Bytes that a kind does not use stay 0. Without this, leftovers in the buffer would reach the
    // record and SameInstr would find equal instructions different.
    std::memset(Out, 0, InstrType::FileSize);
    PutU8(Out, 0, uint8_t(I.instr));
    switch (I.instr) {
    case FctType::DoubleLit:
        PutF64(Out, 8, I.x);
        break;
    case FctType::IntLit:
        PutI32(Out, 4, I.Int);
        break;
    case FctType::BoolLit:
        PutU8(Out, 1, I.b ? 1 : 0);
        break;
    case FctType::StrLit:
        std::memcpy(Out + 1, I.s.data(), size_t(SeqStringSize));
        break;
    case FctType::DoubleOper:
    case FctType::IntOper:
    case FctType::BoolOper:
    case FctType::StrOper:
        PutU8(Out, 1, uint8_t(I.Op));
        break;
    case FctType::ArrOper:
        // arSpecs has no place in the record: DecodeInstr leaves it as it was in I, and SameInstr
        // has to compare it separately.
        PutI32(Out, 4, I.arOp);
        PutI32(Out, 8, 0);
        PutI32(Out, 12, I.arAdr);
        break;
    case FctType::Allocate:
    case FctType::Deallocate:
        PutI32(Out, 4, I.aSize);
        break;
    case FctType::Load:
    case FctType::Store:
    case FctType::StackLoad:
    case FctType::StackStore:
    case FctType::fcDataToStack:
    case FctType::fcDataFromStack:
        PutI32(Out, 4, I.lAdr);
        PutI32(Out, 8, I.lSize);
        break;
    case FctType::AbsAdrToStack:
    case FctType::AdrToStack:
    case FctType::SetStack:
        PutI32(Out, 4, I.iAdr);
        PutI32(Out, 8, I.incr);
        break;
    case FctType::JmpC:
    case FctType::JmpA:
    case FctType::Call:
        PutI32(Out, 4, I.jAdr);
        break;
    case FctType::Exec:
        // The function reference itself is not written, only whether one is bound, as 1 or 0.
        // DecodeInstr ignores this flag and sets fct to null, so the name index at offset 8 is
        // what identifies the function after reading.
        PutI32(Out, 4, I.fct ? 1 : 0);
        PutI32(Out, 8, I.name);
        break;
    case FctType::NewLine:
        PutI32(Out, 4, I.line);
        break;
    case FctType::IntToDouble:
    case FctType::IntSwapDouble:
    case FctType::Ret:
        break;
    }
}

bool DecodeInstr(const uint8_t* In, InstrType& I)
{
    const uint8_t code = GetU8(In, 0);
    if (code >= FctTypeCount)
        return false;
    I.instr = FctType(code);
    I.fct = nullptr;
    switch (I.instr) {
    case FctType::DoubleLit:
        I.x = GetF64(In, 8);
        break;
    case FctType::IntLit:
        I.Int = GetI32(In, 4);
        break;
    case FctType::BoolLit:
        I.b = GetU8(In, 1) != 0;
        break;
    case FctType::StrLit:
        std::memcpy(I.s.data(), In + 1, size_t(SeqStringSize));
        break;
    case FctType::DoubleOper:
    case FctType::IntOper:
    case FctType::BoolOper:
    case FctType::StrOper:
        if (GetU8(In, 1) >= OperationCount)
            return false;
        I.Op = Operation(GetU8(In, 1));
        break;
    case FctType::ArrOper:
        I.arOp = GetI32(In, 4);
        I.arAdr = GetI32(In, 12);
        break;
    case FctType::Allocate:
    case FctType::Deallocate:
        I.aSize = GetI32(In, 4);
        break;
    case FctType::Load:
    case FctType::Store:
    case FctType::StackLoad:
    case FctType::StackStore:
    case FctType::fcDataToStack:
    case FctType::fcDataFromStack:
        I.lAdr = GetI32(In, 4);
        I.lSize = GetI32(In, 8);
        break;
    case FctType::AbsAdrToStack:
    case FctType::AdrToStack:
    case FctType::SetStack:
        I.iAdr = GetI32(In, 4);
        I.incr = GetI32(In, 8);
        break;
    case FctType::JmpC:
    case FctType::JmpA:
    case FctType::Call:
        I.jAdr = GetI32(In, 4);
        break;
    case FctType::Exec:
        I.name = GetI32(In, 8);
        break;
    case FctType::NewLine:
        I.line = GetI32(In, 4);
        break;
    case FctType::IntToDouble:
    case FctType::IntSwapDouble:
    case FctType::Ret:
        break;
    }
    return true;
}

// Doubles are compared by their bits, so 0.0 and -0.0 differ. Two Exec instructions count as the
// same when their names match and both or neither have a function; which function it is does not
// matter.
bool SameInstr(const InstrType& A, const InstrType& B)
{
    uint8_t a[InstrType::FileSize], b[InstrType::FileSize];
    EncodeInstr(A, a);
    EncodeInstr(B, b);
    if (std::memcmp(a, b, sizeof a) != 0)
        return false;
    return A.instr != FctType::ArrOper || A.arSpecs == B.arSpecs;
}

// Addresses are cast to 16 bits, so the capacity is held within 1 to 65535: 0 becomes 1 and 100000
// becomes 65535.
TSeqCode::TSeqCode(int Capacity) : MaxCode(uint16_t(std::clamp(Capacity, 1, 65535))) {}

void TSeqCode::Append(const InstrType& I)
{
    Code.push_back(I);
    LastAdr = uint16_t(Code.size());
}

void TSeqCode::Clear()
{
    Code.clear();
    LastAdr = 0;
}

// ---- Generator -------------------------------------------------------------

void TSeqGenerator::Gen(const InstrType& I)
{
    // After an error nothing more is stored or listed, so a caller can go on emitting without a
    // check each time.
    if (ErrorCode != 0)
        return;
    const int adr = cd->LastAdr;
    cd->Append(I);
    if (Memo)
        List(adr, I);
    // The test comes after storing: with MaxCode 3 the third instruction is still kept and listed,
    // then the error is set. Code generated without this error therefore has at most MaxCode - 1
    // instructions.
    if (cd->LastAdr >= cd->MaxCode) {
        if (Memo)
            Memo->AddLine("Not enough memory to compile this sequence");
        ErrorCode = 1;
    }
}

void TSeqGenerator::List(int Adr, const InstrType& I)
{
    QString t = Format(QStringLiteral(" %d %8s  "), Adr, Mnemonic(I.instr));
    switch (I.instr) {
    case FctType::DoubleLit:
        t += Format(QStringLiteral("%3.3f"), I.x);
        break;
    case FctType::IntLit:
        t += Format(QStringLiteral("%d"), I.Int);
        break;
    case FctType::BoolLit:
        t += Format(QStringLiteral("%d"), I.b ? 1 : 0);
        break;
    case FctType::StrLit:
        t += Win1252Decode(FromShortStr(I.s));
        break;
    case FctType::DoubleOper:
    case FctType::IntOper:
    case FctType::BoolOper:
    case FctType::StrOper:
        t += QString::fromLatin1(OperationName(I.Op));
        break;
    case FctType::Allocate:
    case FctType::Deallocate:
        t += Format(QStringLiteral("%d"), I.aSize);
        break;
    case FctType::Load:
    case FctType::Store:
    case FctType::StackLoad:
    case FctType::StackStore:
    case FctType::fcDataToStack:
    case FctType::fcDataFromStack:
        t += Format(QStringLiteral("%d %5d"), I.lAdr, I.lSize);
        break;
    case FctType::ArrOper:
        t += Format(QStringLiteral("%d %5d %5d"), I.arAdr, I.arOp, I.arSpecs.ElemSize);
        break;
    case FctType::SetStack:
        // Only the increment is shown, not the keep flag that SetStackOp puts in iAdr.
        t += Format(QStringLiteral("%5d"), I.incr);
        break;
    case FctType::AbsAdrToStack:
    case FctType::AdrToStack:
        t += Format(QStringLiteral("%d"), I.iAdr);
        break;
    case FctType::JmpC:
    case FctType::JmpA:
    case FctType::Call:
        t += Format(QStringLiteral("%d"), I.jAdr);
        break;
    case FctType::Exec:
        // These two values are tested before the scanner is asked, so they are not looked up as
        // identifiers. Without a scanner any other name is left blank.
        if (I.name == InitFuncName)
            t += QStringLiteral("Initfunction");
        else if (I.name == ExitFuncName)
            t += QStringLiteral("Exitfunction");
        else if (Scanner)
            t += Win1252Decode(Scanner->GetIdent(I.name));
        break;
    case FctType::NewLine:
        t += Format(QStringLiteral("%d"), I.line);
        break;
    case FctType::IntToDouble:
    case FctType::IntSwapDouble:
    case FctType::Ret:
        break;
    }
    Memo->AddLine(Win1252Encode(t));
}

// Closes a forward jump: emit it with any target, keep its address, and call this when the
// destination is the next instruction. With a JmpC at 5 and LastAdr 9, its target becomes 9, where
// the next Gen stores.
void TSeqGenerator::Fixup(int Adr)
{
    // A jump that Gen refused was not stored, so an address taken from LastAdr just before it
    // still equals LastAdr and is turned down here. The code then stays as it is.
    if (Adr < 0 || Adr >= cd->LastAdr ||
        (cd->Code[size_t(Adr)].instr != FctType::JmpC && cd->Code[size_t(Adr)].instr != FctType::JmpA)) {
        if (Memo)
            Memo->AddLine("Error in Fixup");
        return;
    }
    cd->Code[size_t(Adr)].jAdr = cd->LastAdr;
    if (Memo)
        Memo->AddLine(Win1252Encode(Format(QStringLiteral("Fixup at %4d"), Adr)));
}

namespace {
InstrType Instr(FctType F)
{
    InstrType i;
    i.instr = F;
    return i;
}
}  // namespace

void TSeqGenerator::LineOp(int Line)
{
    InstrType i = Instr(FctType::NewLine);
    i.line = Line;
    Gen(i);
}

void TSeqGenerator::DoubleLitOp(double X)
{
    InstrType i = Instr(FctType::DoubleLit);
    i.x = X;
    Gen(i);
}

void TSeqGenerator::IntLitOp(int32_t I)
{
    InstrType i = Instr(FctType::IntLit);
    i.Int = I;
    Gen(i);
}

void TSeqGenerator::BoolLitOp(bool B)
{
    InstrType i = Instr(FctType::BoolLit);
    i.b = B;
    Gen(i);
}

void TSeqGenerator::StrLitOp(const QByteArray& S)
{
    InstrType i = Instr(FctType::StrLit);
    i.s = ToShortStr(S);
    Gen(i);
}

void TSeqGenerator::IntToDoubleConvOp()
{
    Gen(Instr(FctType::IntToDouble));
}

void TSeqGenerator::IntSwapDoubleConvOp()
{
    Gen(Instr(FctType::IntSwapDouble));
}

void TSeqGenerator::AllocOp(int32_t Size)
{
    InstrType i = Instr(FctType::Allocate);
    i.aSize = Size;
    Gen(i);
}

void TSeqGenerator::DeAllocOp(int32_t Size)
{
    InstrType i = Instr(FctType::Deallocate);
    i.aSize = Size;
    Gen(i);
}

void TSeqGenerator::AdrToStackOp(int32_t Adr, bool Global)
{
    InstrType i = Instr(Global ? FctType::AdrToStack : FctType::AbsAdrToStack);
    i.iAdr = Adr;
    // EncodeInstr writes incr for this kind too, so a fixed 0 keeps the records of equal
    // instructions equal.
    i.incr = 0;
    Gen(i);
}

namespace {
InstrType Transfer(FctType F, int32_t Adr, int32_t Size)
{
    InstrType i = Instr(F);
    i.lAdr = Adr;
    i.lSize = Size;
    return i;
}
}  // namespace

void TSeqGenerator::LoadOp(int32_t Adr, int32_t Size)
{
    Gen(Transfer(FctType::Load, Adr, Size));
}

void TSeqGenerator::StoreOp(int32_t Adr, int32_t Size)
{
    Gen(Transfer(FctType::Store, Adr, Size));
}

void TSeqGenerator::StLoadOp(int32_t Adr, int32_t Size)
{
    Gen(Transfer(FctType::StackLoad, Adr, Size));
}

void TSeqGenerator::StStoreOp(int32_t Adr, int32_t Size)
{
    Gen(Transfer(FctType::StackStore, Adr, Size));
}

void TSeqGenerator::DataToStackOp(int32_t Adr, int32_t Size)
{
    Gen(Transfer(FctType::fcDataToStack, Adr, Size));
}

void TSeqGenerator::DataFromStackOp(int32_t Adr, int32_t Size)
{
    Gen(Transfer(FctType::fcDataFromStack, Adr, Size));
}

void TSeqGenerator::ExecOp(const TFuncRef& Fct, int32_t Name)
{
    InstrType i = Instr(FctType::Exec);
    i.fct = Fct;
    i.name = Name;
    Gen(i);
}

namespace {
InstrType Oper(FctType F, Operation Op)
{
    InstrType i = Instr(F);
    i.Op = Op;
    return i;
}
}  // namespace

void TSeqGenerator::IntOp(Operation Op)
{
    Gen(Oper(FctType::IntOper, Op));
}

void TSeqGenerator::StrOp(Operation Op)
{
    Gen(Oper(FctType::StrOper, Op));
}

void TSeqGenerator::DoubleOp(Operation Op)
{
    Gen(Oper(FctType::DoubleOper, Op));
}

void TSeqGenerator::BoolOp(Operation Op)
{
    Gen(Oper(FctType::BoolOper, Op));
}

void TSeqGenerator::ArrayOp(int32_t Adr, int32_t Kind, const TArraySpecs& Specs)
{
    InstrType i = Instr(FctType::ArrOper);
    i.arAdr = Adr;
    i.arOp = Kind;
    i.arSpecs = Specs;
    Gen(i);
}

void TSeqGenerator::SetStackOp(bool Keep, int32_t Incr)
{
    InstrType i = Instr(FctType::SetStack);
    // The flag travels as 1 or 0 in iAdr, the field that holds an address in the other two kinds
    // with this layout.
    i.iAdr = Keep ? 1 : 0;
    i.incr = Incr;
    Gen(i);
}

namespace {
// Target is an absolute index into Code, not a distance. For a forward jump it can be a
// placeholder until Fixup sets it.
InstrType Jump(FctType F, int32_t Target)
{
    InstrType i = Instr(F);
    i.jAdr = Target;
    return i;
}
}  // namespace

void TSeqGenerator::CondJmpOp(int32_t Target)
{
    Gen(Jump(FctType::JmpC, Target));
}

void TSeqGenerator::AbsJmpOp(int32_t Target)
{
    Gen(Jump(FctType::JmpA, Target));
}

// The target must be final when the call is emitted, because Fixup accepts JmpC and JmpA only.
void TSeqGenerator::CallOp(int32_t Target)
{
    Gen(Jump(FctType::Call, Target));
}

void TSeqGenerator::RetOp()
{
    Gen(Instr(FctType::Ret));
}
