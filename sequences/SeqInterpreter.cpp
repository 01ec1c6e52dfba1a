#include "sequences/SeqInterpreter.h"

#include "core/LogFile.h"
#include "platform/Clock.h"
#include "sequences/SeqBytes.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

// ---- TDataStack -------------------------------------------------------------------

TDataStack::TDataStack(int Capacity)
    : data(size_t(std::clamp(Capacity, 1, 0xFFFF)), 0), MaxStack(uint16_t(std::clamp(Capacity, 1, 0xFFFF)))
{
}

bool TDataStack::Check(int Delta)
{
    const int64_t top = int64_t(eos) + Delta;
    if (top >= 0 && top <= int64_t(MaxStack) - 1)
        return true;
    ErrorCode = -2;
    return false;
}

void TDataStack::Reset()
{
    std::fill(data.begin(), data.end(), uint8_t(0));
    eos = 0;
    ErrorCode = 0;
    Faults = 0;
}

void TDataStack::Fault()
{
    ErrorCode = -2;
    ++Faults;
}

bool TDataStack::Push(const void* Src, int64_t Size)
{
    if (Size < 0 || Size > MaxStack) {
        Fault();
        return false;
    }
    if (!Check(int(Size)))
        return false;
    if (Size > 0)
        std::memcpy(data.data() + eos, Src, size_t(Size));
    eos = uint16_t(eos + Size);
    return true;
}

bool TDataStack::Pop(void* Dst, int64_t Size)
{
    if (Size < 0 || Size > eos) {
        Fault();
        return false;
    }
    eos = uint16_t(eos - Size);
    if (Size > 0)
        std::memcpy(Dst, data.data() + eos, size_t(Size));
    return true;
}

bool TDataStack::Raise(int64_t Size)
{
    if (Size < 0 || Size > MaxStack) {
        Fault();
        return false;
    }
    if (!Check(int(Size)))
        return false;
    eos = uint16_t(eos + Size);
    return true;
}

bool TDataStack::Lower(int64_t Size)
{
    if (Size < 0 || Size > eos) {
        Fault();
        return false;
    }
    eos = uint16_t(eos - Size);
    return true;
}

bool TDataStack::PushFrom(int64_t Adr, int64_t Size)
{
    if (!Holds(Adr, Size)) {
        Fault();
        return false;
    }
    if (!Check(int(Size)))
        return false;
    // The source lies below the top, the copy above it.
    if (Size > 0)
        std::memcpy(data.data() + eos, data.data() + Adr, size_t(Size));
    eos = uint16_t(eos + Size);
    return true;
}

bool TDataStack::PopTo(int64_t Adr, int64_t Size)
{
    if (Size < 0 || Size > eos || Adr < 0 || Adr + Size > eos - Size) {
        Fault();
        return false;
    }
    eos = uint16_t(eos - Size);
    if (Size > 0)
        std::memmove(data.data() + Adr, data.data() + eos, size_t(Size));
    return true;
}

uint8_t* TDataStack::At(int64_t Adr, int64_t Size)
{
    if (!Holds(Adr, Size)) {
        Fault();
        return nullptr;
    }
    return data.data() + Adr;
}

// ---- TExecStack -------------------------------------------------------------------

TExecStack::TExecStack(int Entries)
    : MaxStack(uint16_t(std::clamp(Entries, 1, 0xFFFF))), Stack(size_t(std::clamp(Entries, 1, 0xFFFF)), 0)
{
}

bool TExecStack::PushExec(uint16_t Value)
{
    if (eoe >= MaxStack) {
        ErrorCode = -2;
        return false;
    }
    Stack[eoe++] = Value;
    return true;
}

uint16_t TExecStack::PopExec()
{
    if (eoe == 0) {
        ErrorCode = -2;
        return 0;
    }
    return Stack[--eoe];
}

void TExecStack::Reset()
{
    std::fill(Stack.begin(), Stack.end(), uint16_t(0));
    eoe = 0;
    ErrorCode = 0;
}

// ---- Stack variables ----------------------------------------------------------------

double TDoubleStackVar::Get() const
{
    const uint8_t* b = Bytes();
    return b ? GetF64(b, 0) : 0.0;
}

void TDoubleStackVar::Set(double Value) const
{
    if (uint8_t* b = Bytes())
        PutF64(b, 0, Value);
}

int32_t TIntStackVar::Get() const
{
    const uint8_t* b = Bytes();
    return b ? GetI32(b, 0) : 0;
}

void TIntStackVar::Set(int32_t Value) const
{
    if (uint8_t* b = Bytes())
        PutI32(b, 0, Value);
}

QByteArray TStrStackVar::Get() const
{
    const uint8_t* b = Bytes();
    return b ? GetShortString(b, 0, SeqStringSize - 1) : QByteArray();
}

void TStrStackVar::Set(const QByteArray& Value) const
{
    if (uint8_t* b = Bytes()) {
        std::memset(b, 0, SeqStringSize);
        PutShortString(b, 0, Value, SeqStringSize - 1);
    }
}

QByteArray TTextStackVar::Name() const
{
    const uint8_t* b = Bytes();
    return b ? GetShortString(b, TTextFile::NameOffset, SeqStringSize - 1) : QByteArray();
}

void TTextStackVar::SetName(const QByteArray& Value) const
{
    if (uint8_t* b = Bytes()) {
        std::memset(b + TTextFile::NameOffset, 0, SeqStringSize);
        PutShortString(b, TTextFile::NameOffset, Value, SeqStringSize - 1);
    }
}

int32_t TTextStackVar::Pos() const
{
    const uint8_t* b = Bytes();
    return b ? GetI32(b, TTextFile::PosOffset) : 0;
}

void TTextStackVar::SetPos(int32_t Value) const
{
    if (uint8_t* b = Bytes())
        PutI32(b, TTextFile::PosOffset, Value);
}

uint16_t TTextStackVar::Mode() const
{
    const uint8_t* b = Bytes();
    return b ? GetU16(b, TTextFile::ModeOffset) : tfClosed;
}

void TTextStackVar::SetMode(uint16_t Value) const
{
    if (uint8_t* b = Bytes())
        PutU16(b, TTextFile::ModeOffset, Value);
}

int32_t TTextStackVar::Handle() const
{
    const uint8_t* b = Bytes();
    return b ? GetI32(b, TTextFile::HandleOffset) : 0;
}

void TTextStackVar::SetHandle(int32_t Value) const
{
    if (uint8_t* b = Bytes())
        PutI32(b, TTextFile::HandleOffset, Value);
}

// ---- TSeqInterpreter: life cycle and state ----------------------------------------------

TSeqInterpreter::TSeqInterpreter(int StackSize, std::shared_ptr<TSeqCode> ACode, int ExecEntries)
    : ExecStack(ExecEntries), DataStack(StackSize), FCode(std::move(ACode))
{
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
}

TSeqInterpreter::~TSeqInterpreter()
{
    FTimer.stop();
    CloseAllFiles();
}

void TSeqInterpreter::SetState(int Value)
{
    const int old = FState;
    FState = Value;
    if (old != Value && OnStateChanged)
        OnStateChanged(*this, old, Value);
}

void TSeqInterpreter::SetCode(std::shared_ptr<TSeqCode> ACode)
{
    FCode = std::move(ACode);
}

bool TSeqInterpreter::HasCode() const
{
    return FCode && FCode->LastAdr > 0 && !FCode->Code.empty();
}

void TSeqInterpreter::StartInterpret()
{
    if (FState == ssReady) {
        ExecAdr = 0;
        DataStack.Reset();
        ExecStack.Reset();
        FExecFaults = 0;
        ProcState = 0;
        ProcObjects.reset();
        CloseAllFiles();
    }
    FStartTime = TickCount();
    SetState(ssRunning);
    if (!FPacing) {
        // The first start steps at once; later ones are noticed at the next
        // look at the state.
        FPacing = true;
        FDue = TickCount();
        ArmTimer();
    }
}

void TSeqInterpreter::SeqMessage(const QString& Text)
{
    if (OnSeqMessage)
        OnSeqMessage(*this, Text);
}

// ---- Pacing -----------------------------------------------------------------------------

void TSeqInterpreter::Poll()
{
    if (FInProcess) {
        // A built-in's nested event loop: the step due waits for it to end.
        FTimer.start(int(RunInterval));
        return;
    }
    const uint32_t now = TickCount();
    if (int32_t(now - FDue) >= 0) {
        if (FState == ssRunning) {
            Interpret();
            FDue = TickCount() + RunInterval;
        } else {
            FDue = now + IdleInterval;
        }
    }
    if (FPacing)
        ArmTimer();
}

void TSeqInterpreter::ArmTimer()
{
    const int32_t left = int32_t(FDue - TickCount());
    FTimer.start(std::clamp<int32_t>(left, 0, int32_t(IdleInterval)));
}

// ---- One step ---------------------------------------------------------------------------

void TSeqInterpreter::Interpret()
{
    if (FInProcess || FState != ssRunning)
        return;
    const TSeqCode* code = FCode.get();
    const int length = code ? int(std::min<size_t>(code->LastAdr, code->Code.size())) : 0;
    FInProcess = true;
    try {
        if (ProcState >= 1) {
            // A built-in in process: called again, the stacks untouched.
            if (ExecAdr < length) {
                const InstrType& I = code->Code[ExecAdr];
                if (I.instr == FctType::Exec)
                    CallBuiltin(I.fct);
            }
            if (ProcState == 0)
                EndStep(ExecAdr + 1, length);
            else
                ApplyStackErrors();
        } else if (ExecAdr >= length) {
            EndStep(ExecAdr, length);
        } else {
            const int next = Execute(code->Code[ExecAdr], length);
            if (ProcState == 0)
                EndStep(next, length);
            else
                ApplyStackErrors();  // stays on its Exec
        }
    } catch (const std::exception& e) {
        WriteProgramLog(QStringLiteral("Sequence: built-in at instruction %1 failed: %2")
                            .arg(ExecAdr)
                            .arg(QString::fromLocal8Bit(e.what())));
        FInProcess = false;
        SetState(ssBuiltinFailed);
        return;
    } catch (...) {
        WriteProgramLog(QStringLiteral("Sequence: built-in at instruction %1 failed").arg(ExecAdr));
        FInProcess = false;
        SetState(ssBuiltinFailed);
        return;
    }
    FInProcess = false;
}

void TSeqInterpreter::ApplyStackErrors()
{
    if (ExecStack.ErrorCode != 0)
        SetState(ExecStack.ErrorCode);
    if (DataStack.ErrorCode != 0)
        SetState(DataStack.ErrorCode);
}

void TSeqInterpreter::EndStep(int Next, int Length)
{
    ApplyStackErrors();
    ExecAdr = uint16_t(std::clamp(Next, 0, Length));
    if (ExecAdr >= Length && FState == ssRunning)
        SetState(ssFinished);
}

void TSeqInterpreter::CallBuiltin(const TFuncRef& Fct)
{
    if (Fct && *Fct)
        (*Fct)(*this);
}

void TSeqInterpreter::ExecFault()
{
    ExecStack.ErrorCode = -2;
    ++FExecFaults;
}

bool TSeqInterpreter::FrameMark(int64_t& Mark)
{
    if (ExecStack.eoe == 0) {
        ExecFault();
        return false;
    }
    Mark = ExecStack.Stack[ExecStack.eoe - 1];
    return true;
}

bool TSeqInterpreter::ReadAddress(int64_t Adr, int64_t& Value)
{
    const uint8_t* b = DataStack.At(Adr, 4);
    if (!b)
        return false;
    Value = GetI32(b, 0);
    return true;
}

int TSeqInterpreter::Target(int32_t Adr, int Length)
{
    if (Adr < 0 || Adr > Length) {
        ExecFault();
        return ExecAdr + 1;
    }
    return Adr;
}

int TSeqInterpreter::Execute(const InstrType& I, int Length)
{
    int next = ExecAdr + 1;
    TDataStack& d = DataStack;
    int64_t mark = 0;
    int64_t adr = 0;
    switch (I.instr) {
    case FctType::DoubleLit:
        DoubleToStack(I.x);
        break;
    case FctType::IntLit:
        IntToStack(I.Int);
        break;
    case FctType::BoolLit:
        BoolToStack(I.b);
        break;
    case FctType::StrLit:
        d.Push(I.s.data(), SeqStringSize);
        break;
    case FctType::DoubleOper:
        DoubleOper(I.Op);
        break;
    case FctType::IntOper:
        IntOper(I.Op);
        break;
    case FctType::BoolOper:
        BoolOper(I.Op);
        break;
    case FctType::StrOper:
        StrOper(I.Op);
        break;
    case FctType::IntToDouble: {
        uint8_t b[4];
        if (d.Pop(b, 4))
            DoubleToStack(GetI32(b, 0));
        break;
    }
    case FctType::IntSwapDouble: {
        uint8_t x[8], i[4];
        if (d.Pop(x, 8) && d.Pop(i, 4)) {
            DoubleToStack(GetI32(i, 0));
            d.Push(x, 8);
        }
        break;
    }
    case FctType::Allocate:
        d.Raise(I.aSize);
        break;
    case FctType::Deallocate:
        if (d.Lower(I.aSize))
            CloseFilesFrom(d.eos);
        break;
    case FctType::Load:
        d.PushFrom(I.lAdr, I.lSize);
        break;
    case FctType::Store:
        d.PopTo(I.lAdr, I.lSize);
        break;
    case FctType::StackLoad:
        if (FrameMark(mark))
            d.PushFrom(mark + I.lAdr, I.lSize);
        break;
    case FctType::StackStore:
        if (FrameMark(mark))
            d.PopTo(mark + I.lAdr, I.lSize);
        break;
    case FctType::ArrOper:
        ArrOper(I);
        break;
    case FctType::SetStack:
        SetStack(I);
        break;
    case FctType::JmpC: {
        uint8_t b = 0;
        if (d.Pop(&b, 1) && b == 0)
            next = Target(I.jAdr, Length);
        break;
    }
    case FctType::JmpA:
        next = Target(I.jAdr, Length);
        break;
    case FctType::Exec:
        ProcState = 0;
        CallBuiltin(I.fct);
        break;
    case FctType::AbsAdrToStack:
        if (FrameMark(mark))
            IntToStack(int32_t(mark + I.iAdr));
        break;
    case FctType::AdrToStack:
        IntToStack(I.iAdr);
        break;
    case FctType::fcDataToStack:
        if (FrameMark(mark) && ReadAddress(mark + I.lAdr, adr))
            d.PushFrom(adr, I.lSize);
        break;
    case FctType::fcDataFromStack:
        if (FrameMark(mark) && ReadAddress(mark + I.lAdr, adr))
            d.PopTo(adr, I.lSize);
        break;
    case FctType::Call:
        if (I.jAdr < 0 || I.jAdr > Length) {
            ExecFault();
        } else if (ExecStack.eoe + 2 > ExecStack.MaxStack) {
            ExecStack.ErrorCode = -2;  // nested too deep
        } else {
            ExecStack.PushExec(ExecAdr);
            ExecStack.PushExec(d.eos);
            next = I.jAdr;
        }
        break;
    case FctType::Ret:
        if (ExecStack.eoe == 0) {
            ExecFault();
        } else {
            const int back = ExecStack.PopExec();
            if (back >= Length)
                ExecFault();
            else
                next = back + 1;
        }
        break;
    case FctType::NewLine:
        if (OnNewLine)
            OnNewLine(*this, I.line);
        break;
    }
    return next;
}

void TSeqInterpreter::SetStack(const InstrType& I)
{
    if ((I.iAdr & 0xFF) == 0) {
        // The procedure's end: its frame mark goes.
        if (ExecStack.eoe == 0) {
            ExecFault();
            return;
        }
        ExecStack.PopExec();
    }
    if (I.incr >= 0) {
        DataStack.Raise(I.incr);
    } else if (DataStack.Lower(-int64_t(I.incr))) {
        CloseFilesFrom(DataStack.eos);
    }
}

// ---- Operators ----------------------------------------------------------------------------

void TSeqInterpreter::DoubleOper(Operation Op)
{
    switch (Op) {
    case Operation::ModOp:
    case Operation::AndOp:
    case Operation::OrOp:
    case Operation::CopyOp:
    case Operation::NotOp:
        DataStack.Fault();  // no such DOUBLE operation
        return;
    default:
        break;
    }
    uint8_t b[8];
    if (!DataStack.Pop(b, 8))
        return;
    const double r = GetF64(b, 0);
    if (Op == Operation::NegOp) {
        DoubleToStack(-r);
        return;
    }
    if (!DataStack.Pop(b, 8))
        return;
    const double l = GetF64(b, 0);
    switch (Op) {
    case Operation::MulOp: DoubleToStack(l * r); break;
    case Operation::DivOp:
        if (r == 0.0)
            SetState(ssDivisionByZero);
        else
            DoubleToStack(l / r);
        break;
    case Operation::AddOp: DoubleToStack(l + r); break;
    case Operation::SubOp: DoubleToStack(l - r); break;
    case Operation::NEqOp: BoolToStack(l != r); break;
    case Operation::GtrOp: BoolToStack(l > r); break;
    case Operation::LssOp: BoolToStack(l < r); break;
    case Operation::GEqOp: BoolToStack(l >= r); break;
    case Operation::LEqOp: BoolToStack(l <= r); break;
    case Operation::EqlOp: BoolToStack(l == r); break;
    default: break;
    }
}

void TSeqInterpreter::IntOper(Operation Op)
{
    uint8_t b[4];
    if (!DataStack.Pop(b, 4))
        return;
    const int32_t r = GetI32(b, 0);
    const uint32_t ur = uint32_t(r);
    switch (Op) {
    case Operation::NegOp:
        IntToStack(int32_t(0u - ur));
        return;
    case Operation::CopyOp:
        IntToStack(r);
        IntToStack(r);
        return;
    case Operation::NotOp:
        IntToStack(int32_t(~ur));
        return;
    default:
        break;
    }
    if (!DataStack.Pop(b, 4))
        return;
    const int32_t l = GetI32(b, 0);
    const uint32_t ul = uint32_t(l);
    switch (Op) {
    case Operation::MulOp: IntToStack(int32_t(ul * ur)); break;
    case Operation::DivOp:
        if (r == 0)
            SetState(ssDivisionByZero);
        else
            IntToStack(l == INT32_MIN && r == -1 ? INT32_MIN : l / r);  // wraps
        break;
    case Operation::ModOp:
        if (r == 0)
            SetState(ssDivisionByZero);
        else
            IntToStack(r == -1 ? 0 : l % r);
        break;
    case Operation::AddOp: IntToStack(int32_t(ul + ur)); break;
    case Operation::SubOp: IntToStack(int32_t(ul - ur)); break;
    case Operation::NEqOp: BoolToStack(l != r); break;
    case Operation::GtrOp: BoolToStack(l > r); break;
    case Operation::LssOp: BoolToStack(l < r); break;
    case Operation::GEqOp: BoolToStack(l >= r); break;
    case Operation::LEqOp: BoolToStack(l <= r); break;
    case Operation::EqlOp: BoolToStack(l == r); break;
    case Operation::AndOp: IntToStack(int32_t(ul & ur)); break;
    case Operation::OrOp: IntToStack(int32_t(ul | ur)); break;
    default: break;
    }
}

void TSeqInterpreter::BoolOper(Operation Op)
{
    if (Op != Operation::AndOp && Op != Operation::OrOp && Op != Operation::NotOp) {
        DataStack.Fault();  // no such BOOLEAN operation
        return;
    }
    uint8_t r = 0;
    if (!DataStack.Pop(&r, 1))
        return;
    if (Op == Operation::NotOp) {
        BoolToStack(r == 0);
        return;
    }
    uint8_t l = 0;
    if (!DataStack.Pop(&l, 1))
        return;
    BoolToStack(Op == Operation::AndOp ? (l != 0 && r != 0) : (l != 0 || r != 0));
}

void TSeqInterpreter::StrOper(Operation Op)
{
    if (Op != Operation::AddOp && Op != Operation::EqlOp && Op != Operation::NEqOp) {
        DataStack.Fault();  // no such STRING operation
        return;
    }
    TShortStr r, l;
    if (!DataStack.Pop(r.data(), SeqStringSize) || !DataStack.Pop(l.data(), SeqStringSize))
        return;
    if (Op == Operation::AddOp) {
        TShortStr s{};
        const int nl = l[0];
        const int nr = std::min<int>(r[0], SeqStringSize - 1 - nl);
        s[0] = uint8_t(nl + nr);
        std::memcpy(s.data() + 1, l.data() + 1, size_t(nl));
        std::memcpy(s.data() + 1 + nl, r.data() + 1, size_t(nr));
        DataStack.Push(s.data(), SeqStringSize);
        return;
    }
    const bool equal = l[0] == r[0] && std::memcmp(l.data() + 1, r.data() + 1, l[0]) == 0;
    BoolToStack(Op == Operation::EqlOp ? equal : !equal);
}

void TSeqInterpreter::ArrOper(const InstrType& I)
{
    const TArraySpecs& s = I.arSpecs;
    if (!s.Valid() || I.arOp < arLoadGlobal || I.arOp > arGlobalAddress) {
        DataStack.Fault();
        return;
    }
    const int elem = s.ElemSize;
    const bool store = I.arOp == arStoreGlobal || I.arOp == arStoreLocal || I.arOp == arStoreVarPar;
    TShortStr value{};
    if (store && !DataStack.Pop(value.data(), elem))
        return;
    // The indices, last first: row-major, the last dimension has weight 1.
    int64_t offset = 0;
    int64_t weight = 1;
    for (int d = s.Dims - 1; d >= 0; --d) {
        uint8_t b[4];
        if (!DataStack.Pop(b, 4))
            return;
        const int32_t index = GetI32(b, 0);
        const TArraySpecs::TBound bound = s.Bounds[size_t(d)];
        if (index < bound.Low || index > bound.High) {
            SetState(ssIndexOutOfBounds);
            return;
        }
        offset += int64_t(index - bound.Low) * weight;
        weight *= bound.High - bound.Low + 1;
    }
    offset *= elem;
    int64_t base = I.arAdr;
    int64_t mark = 0;
    switch (I.arOp) {
    case arLoadLocal:
    case arStoreLocal:
    case arLocalAddress:
        if (!FrameMark(mark))
            return;
        base += mark;
        break;
    case arLoadVarPar:
    case arStoreVarPar:
        if (!FrameMark(mark) || !ReadAddress(mark + I.arAdr, base))
            return;
        break;
    default:
        break;
    }
    const int64_t adr = base + offset;
    switch (I.arOp) {
    case arLoadGlobal:
    case arLoadLocal:
    case arLoadVarPar:
        DataStack.PushFrom(adr, elem);
        break;
    case arStoreGlobal:
    case arStoreLocal:
    case arStoreVarPar:
        if (uint8_t* p = DataStack.At(adr, elem))
            std::memcpy(p, value.data(), size_t(elem));
        break;
    default:  // the address of an element (a VAR argument)
        IntToStack(int32_t(adr));
        break;
    }
}

// ---- Stack access for built-ins --------------------------------------------------------

bool TSeqInterpreter::IntToStack(int32_t Value)
{
    uint8_t b[4];
    PutI32(b, 0, Value);
    return DataStack.Push(b, 4);
}

bool TSeqInterpreter::DoubleToStack(double Value)
{
    uint8_t b[8];
    PutF64(b, 0, Value);
    return DataStack.Push(b, 8);
}

bool TSeqInterpreter::BoolToStack(bool Value)
{
    const uint8_t b = Value ? 1 : 0;
    return DataStack.Push(&b, 1);
}

bool TSeqInterpreter::StrToStack(const QByteArray& Value)
{
    const TShortStr s = ToShortStr(Value);
    return DataStack.Push(s.data(), SeqStringSize);
}

bool TSeqInterpreter::DataToStack(const void* Data, int Size)
{
    return DataStack.Push(Data, Size);
}

int32_t TSeqInterpreter::IntFromStack()
{
    uint8_t b[4];
    return DataStack.Pop(b, 4) ? GetI32(b, 0) : 0;
}

double TSeqInterpreter::DoubleFromStack()
{
    uint8_t b[8];
    return DataStack.Pop(b, 8) ? GetF64(b, 0) : 0.0;
}

bool TSeqInterpreter::BoolFromStack()
{
    uint8_t b = 0;
    return DataStack.Pop(&b, 1) && b != 0;
}

QByteArray TSeqInterpreter::StrFromStack()
{
    TShortStr s{};
    return DataStack.Pop(s.data(), SeqStringSize) ? FromShortStr(s) : QByteArray();
}

bool TSeqInterpreter::DataFromStack(void* Data, int Size)
{
    return DataStack.Pop(Data, Size);
}

namespace {

// The variable of VarSize bytes at the INTEGER address on top of the stack.
template <typename TVar>
TVar SeqStackVarAt(TSeqInterpreter& I, int VarSize)
{
    uint8_t b[4];
    if (!I.DataStack.Pop(b, 4))
        return TVar();
    const int32_t adr = GetI32(b, 0);
    if (!I.DataStack.Holds(adr, VarSize)) {
        I.DataStack.Fault();
        return TVar();
    }
    return TVar(&I.DataStack, adr, VarSize);
}

}  // namespace

TDoubleStackVar TSeqInterpreter::PDoubleStackVar()
{
    return SeqStackVarAt<TDoubleStackVar>(*this, 8);
}

TIntStackVar TSeqInterpreter::PIntStackVar()
{
    return SeqStackVarAt<TIntStackVar>(*this, 4);
}

TStrStackVar TSeqInterpreter::PStrStackVar()
{
    return SeqStackVarAt<TStrStackVar>(*this, SeqStringSize);
}

TTextStackVar TSeqInterpreter::PTextStackVar()
{
    return SeqStackVarAt<TTextStackVar>(*this, TTextFile::Size);
}

// ---- Files of TEXT variables ---------------------------------------------------------

TSeqInterpreter::TOpenText* TSeqInterpreter::Entry(int32_t Handle)
{
    const int slot = (Handle & 0xFFFF) - 1;
    if (Handle == 0 || slot < 0 || slot >= int(FFiles.size()))
        return nullptr;
    TOpenText& e = FFiles[size_t(slot)];
    return e.File && e.Handle == Handle ? &e : nullptr;
}

const TSeqInterpreter::TOpenText* TSeqInterpreter::Entry(int32_t Handle) const
{
    return const_cast<TSeqInterpreter*>(this)->Entry(Handle);
}

bool TSeqInterpreter::AttachTextFile(const TTextStackVar& Var, std::unique_ptr<QFile> File, uint16_t Mode)
{
    if (!Var.Valid() || !File)
        return false;
    CloseTextFile(Var);
    size_t slot = 0;
    while (slot < FFiles.size() && FFiles[slot].File)
        ++slot;
    if (slot == FFiles.size()) {
        if (slot >= 0xFFFF)
            return false;
        FFiles.emplace_back();
    }
    // The high word tells this opening from earlier ones of the same slot.
    FGeneration = uint16_t(FGeneration % 0x7FFF + 1);
    TOpenText& e = FFiles[slot];
    e.File = std::move(File);
    e.Owner = Var.Address();
    e.Handle = int32_t(uint32_t(FGeneration) << 16 | uint32_t(slot + 1));
    ++FOpenFiles;
    Var.SetHandle(e.Handle);
    Var.SetMode(Mode);
    Var.SetPos(0);
    if (Mode == tfOutput)
        FFileList.append(e.Owner);
    return true;
}

QFile* TSeqInterpreter::TextFile(const TTextStackVar& Var) const
{
    const TOpenText* e = Var.Valid() ? Entry(Var.Handle()) : nullptr;
    return e ? e->File.get() : nullptr;
}

bool TSeqInterpreter::CloseTextFile(const TTextStackVar& Var)
{
    if (!Var.Valid())
        return false;
    TOpenText* e = Entry(Var.Handle());
    Var.SetPos(0);
    Var.SetMode(tfClosed);
    Var.SetHandle(0);
    if (!e)
        return false;
    CloseEntry(*e);
    return true;
}

void TSeqInterpreter::CloseEntry(TOpenText& E)
{
    FFileList.removeOne(E.Owner);
    E.File.reset();  // closes (and flushes) it
    E.Owner = -1;
    E.Handle = 0;
    --FOpenFiles;
}

void TSeqInterpreter::CloseFilesFrom(int Adr)
{
    if (FOpenFiles == 0)
        return;
    for (TOpenText& e : FFiles) {
        if (e.File && e.Owner >= Adr) {
            // The released variable no longer names it.
            CloseEntry(e);
        }
    }
}

void TSeqInterpreter::CloseAllFiles()
{
    FFiles.clear();
    FFileList.clear();
    FOpenFiles = 0;
}

QString SeqStoppedText(const QString& Reason)
{
    return QStringLiteral("Sequence stopped: %1").arg(Reason.simplified());
}

QString LogSeqStopped(const QString& Who, const QString& Reason)
{
    const QString text = SeqStoppedText(Reason);
    WriteProgramLog(QStringLiteral("%1 (%2)").arg(text, Who));
    return text;
}
