#pragma once
// Stack code of the sequence language: the instruction set, the code array
// (TSeqCode) that the compiler fills through its generator and the virtual
// machine runs, and the 264-byte record form of an instruction in a code file.
//
// Machine terms: the data stack is a byte array with a top index; pushing n
// bytes copies them to the top and raises the top by n. Data addresses are
// byte offsets into it. DOUBLE takes 8 bytes, INTEGER 4, BOOLEAN 1 (0 or 1),
// STRING 256 (TShortStr). The exec stack holds 16-bit entries; the frame mark
// of the running procedure is its top entry.
//
// An instruction keeps its operands in named fields; which of them mean
// something depends on `instr` (see InstrType). The file record puts them at
// fixed little-endian offsets (EncodeInstr/DecodeInstr); bytes that the
// instruction does not use are written as zero.
#include "sequences/SeqSymbols.h"
#include "sequences/SeqTypes.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

class TSeqScanner;

// Instruction codes (byte 0 of a record). Effects, with "left"/"right" the
// operands in source order:
enum class FctType : uint8_t {
    DoubleLit,        // push x
    IntLit,           // push Int
    BoolLit,          // push b
    StrLit,           // push s as 256 bytes
    DoubleOper,       // pop right; unless NegOp pop left; push the result
    IntOper,          // pop right; unless NegOp, CopyOp or NotOp pop left; push the result
    BoolOper,         // AndOp, OrOp: pop two, push and / or; NotOp: pop one, push its negation
    StrOper,          // AddOp: pop right, pop left, push left+right (cut to 255); EqlOp, NEqOp: compare
    IntToDouble,      // pop an INTEGER, push it as DOUBLE
    IntSwapDouble,    // pop a DOUBLE d, pop an INTEGER i, push i as DOUBLE, push d
    Allocate,         // raise the top by aSize (bytes not initialised)
    Deallocate,       // lower the top by aSize (not generated)
    Load,             // push lSize bytes from data address lAdr
    Store,            // pop lSize bytes to data address lAdr
    StackLoad,        // push lSize bytes from frame mark + lAdr
    StackStore,       // pop lSize bytes to frame mark + lAdr
    ArrOper,          // array element access (arOp, arSpecs, arAdr), see below
    SetStack,         // low byte of iAdr 0 (drop): remove the top exec entry; then top += incr
    JmpC,             // pop a BOOLEAN; when false continue at jAdr
    JmpA,             // continue at jAdr
    Exec,             // call the built-in fct (nothing when none)
    AbsAdrToStack,    // push the INTEGER frame mark + iAdr
    AdrToStack,       // push the INTEGER iAdr
    fcDataToStack,    // address := INTEGER at frame mark + lAdr; push lSize bytes from it
    fcDataFromStack,  // address := INTEGER at frame mark + lAdr; pop lSize bytes to it
    Call,             // push this instruction's address, then the data-stack top, on the exec stack; go to jAdr
    Ret,              // pop the exec stack into the instruction address; continue after that Call
    NewLine,          // report source line `line` to the host
};
constexpr int FctTypeCount = 28;

// Operators (one byte). Results of DoubleOper and IntOper: MulOp left*right;
// DivOp left/right (INTEGER truncating toward zero); ModOp (INTEGER) remainder
// with the sign of left; AddOp; SubOp left-right; NegOp -right; the six
// comparisons push a BOOLEAN; AndOp, OrOp (INTEGER) bitwise; NotOp (INTEGER)
// complement; CopyOp (INTEGER) pushes the operand twice. INTEGER arithmetic
// wraps at 32 bits; division or remainder by zero pushes nothing and sets the
// machine state to -1.
enum class Operation : uint8_t {
    MulOp,
    DivOp,
    ModOp,
    AddOp,
    SubOp,
    NegOp,
    NEqOp,
    GtrOp,
    LssOp,
    GEqOp,
    LEqOp,
    EqlOp,
    AndOp,  // AndOp..NotOp are the boolean operations
    OrOp,
    CopyOp,
    NotOp,
};
constexpr int OperationCount = 16;

// The `name` of an Exec record that calls the init or the exit function.
constexpr int32_t InitFuncName = -1;
constexpr int32_t ExitFuncName = -2;

// ArrOper access kinds (arOp). The indices lie on the stack in source order
// (first index deepest); each must lie within its bounds (else state -4). The
// element offset is row-major: (sum of (index - low) * weight) * element size,
// the last dimension having weight 1.
enum TArrAccess : int32_t {
    arLoadGlobal = 0,     // push the element of the global array at arAdr
    arStoreGlobal = 1,    // the value lies above the indices: pop it, pop the indices, store
    arLoadLocal = 2,      // the same for the local array at frame mark + arAdr
    arStoreLocal = 3,
    arLoadVarPar = 4,     // through an array held by a variable parameter (not generated)
    arStoreVarPar = 5,
    arLocalAddress = 6,   // push the INTEGER address frame mark + arAdr + offset
    arGlobalAddress = 7,  // push the INTEGER address arAdr + offset
};

struct InstrType {
    static constexpr int FileSize = 264;

    FctType instr = FctType::DoubleLit;  // byte 0
    double x = 0;           // DoubleLit: bytes 8..15
    int32_t Int = 0;        // IntLit (`int`): bytes 4..7
    bool b = false;         // BoolLit: byte 1
    TShortStr s{};          // StrLit: bytes 1..256
    Operation Op = Operation::MulOp;  // DoubleOper, IntOper (Op), BoolOper (BOp), StrOper (SOp): byte 1
    int32_t arOp = 0;       // ArrOper: access kind, bytes 4..7
    TArraySpecs arSpecs;    // ArrOper: the instruction's own copy (its 28 bytes follow the record)
    int32_t arAdr = 0;      // ArrOper: bytes 12..15
    int32_t aSize = 0;      // Allocate, Deallocate: bytes 4..7
    int32_t lAdr = 0;       // Load, Store, StackLoad, StackStore, fcDataToStack, fcDataFromStack: 4..7
    int32_t lSize = 0;      //   and 8..11
    int32_t iAdr = 0;       // AbsAdrToStack, AdrToStack, SetStack: 4..7
    int32_t incr = 0;       //   and 8..11
    int32_t jAdr = 0;       // JmpC, JmpA, Call: 4..7
    TFuncRef fct;           // Exec: the built-in (null: none), slot 4..7
    int32_t name = 0;       // Exec: buffer position of the built-in's name, or Init/ExitFuncName; 8..11
    int32_t line = 0;       // NewLine: 4..7
};

// The listing mnemonic ("RLit" ...) and an operator's listing name ("*" ...).
const char* Mnemonic(FctType F);
const char* OperationName(Operation Op);

// The 264-byte record (unused bytes zero). An Exec's callback slot is written
// 1 when a callback is set and 0 otherwise; the array-specs slot of an
// ArrOper is written 0 (the specs follow the record).
void EncodeInstr(const InstrType& I, uint8_t* Out);
// Reads a record's operands into I (callback null, array specs untouched);
// false for an unknown instruction code.
bool DecodeInstr(const uint8_t* In, InstrType& I);
// Records equal in every byte of their file form, in their array specs and
// in their callback.
bool SameInstr(const InstrType& A, const InstrType& B);

// A compiled program: the records 0..LastAdr-1 (Code holds exactly LastAdr
// records), at most MaxCode of them.
class TSeqCode {
public:
    // Capacity in instructions (1..65535; the runner uses 4096).
    explicit TSeqCode(int Capacity);
    uint16_t MaxCode;
    std::vector<InstrType> Code;
    uint16_t LastAdr = 0;  // number of instructions = address of the next one

    // Appends a record (the caller keeps within MaxCode).
    void Append(const InstrType& I);
    // No instructions left.
    void Clear();
};

// Writes instructions into a code array on behalf of the compiler. When the
// array is full it sets ErrorCode 1 and drops every further record (the
// compiler reports "Sequence too big"); a program therefore holds at most
// MaxCode - 1 instructions.
class TSeqGenerator {
public:
    TSeqGenerator(TSeqScanner* AScanner, TSeqCode* ACode) : Scanner(AScanner), cd(ACode) {}

    TSeqMemo* Memo = nullptr;  // listing sink (optional)
    int ErrorCode = 0;
    TSeqScanner* Scanner;
    TSeqCode* cd;

    void LineOp(int Line);
    void DoubleLitOp(double X);
    void IntLitOp(int32_t I);
    void BoolLitOp(bool B);
    void StrLitOp(const QByteArray& S);
    void IntToDoubleConvOp();
    void IntSwapDoubleConvOp();
    void AllocOp(int32_t Size);
    void DeAllocOp(int32_t Size);
    // AdrToStack for a global address, else AbsAdrToStack; incr 0.
    void AdrToStackOp(int32_t Adr, bool Global);
    void LoadOp(int32_t Adr, int32_t Size);
    void StoreOp(int32_t Adr, int32_t Size);
    void StLoadOp(int32_t Adr, int32_t Size);
    void StStoreOp(int32_t Adr, int32_t Size);
    void DataToStackOp(int32_t Adr, int32_t Size);
    void DataFromStackOp(int32_t Adr, int32_t Size);
    void ExecOp(const TFuncRef& Fct, int32_t Name);
    void IntOp(Operation Op);
    void StrOp(Operation Op);
    void DoubleOp(Operation Op);
    void BoolOp(Operation Op);
    void ArrayOp(int32_t Adr, int32_t Kind, const TArraySpecs& Specs);
    // SetStack: Keep false drops the top exec entry (the frame mark).
    void SetStackOp(bool Keep, int32_t Incr);
    void CondJmpOp(int32_t Target);
    void AbsJmpOp(int32_t Target);
    void CallOp(int32_t Target);
    void RetOp();

    void Gen(const InstrType& I);
    int CodeAdr() const { return cd->LastAdr; }
    // Resolves the JmpC or JmpA at Adr to the next address.
    void Fixup(int Adr);

private:
    void List(int Adr, const InstrType& I);
};
