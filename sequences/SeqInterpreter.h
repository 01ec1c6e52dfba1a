#pragma once
// The sequence virtual machine: runs a compiled program (TSeqCode) on two
// stacks, one instruction per step, on the main thread.
//
// - TDataStack: the byte array of globals, procedure frames and expression
//   values (DOUBLE 8, INTEGER 4, BOOLEAN 1, STRING 256, TEXT 268 bytes,
//   little-endian images). TExecStack: 16-bit entries, return addresses and
//   frame marks.
// - TSeqInterpreter: the machine. One per runner; the host gives it code,
//   sets state 1 and starts it. Every step (`Interpret`) runs on the main
//   thread; a per-interpreter main-thread timer polls the tick clock and
//   steps every 75 ms while running, and looks at the state every 750 ms
//   otherwise (`Poll`). Tests call `Interpret` or `Poll` themselves.
//
// Every access is checked against the bytes in use: a pop, load, store,
// frame access or array copy outside them, an undefined operator or an
// empty exec stack on `Ret` ends the step with state -2 and counts a code
// fault (compiled code never makes one; see CodeFaults). A push or frame that
// does not fit the stack ends with -2 too, without a fault.
//
// Main thread only. An interpreter is never destroyed from inside one of its
// own steps (a built-in or an event handler).
#include "sequences/SeqCode.h"
#include "sequences/SeqTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QFile;

// Machine states (TSeqInterpreter::State).
enum TSeqState : int {
    ssReady = 1,              // loaded, not started: the host sets it before each start
    ssRunning = 2,            // StartInterpret
    ssBroken = 3,             // Break (the host's stop, or a built-in)
    ssFinished = 4,           // stepped past the last instruction
    ssHalted = 5,             // a built-in halted the sequence
    ssDivisionByZero = -1,    // DoubleOper, IntOper
    ssStackError = -2,        // a full or empty stack, an access outside the data stack
    ssBuiltinFailed = -3,     // an exception escaped a built-in (logged)
    ssIndexOutOfBounds = -4,  // ArrOper
};

// The bytes in use of a data stack and the pushes, pops and accesses on them.
// A failure sets ErrorCode -2 and changes nothing; one that compiled code
// never causes (a pop or access outside the bytes in use) also counts in
// Faults.
class TDataStack {
public:
    explicit TDataStack(int Capacity);  // zero-filled; 1..65535 bytes

    std::vector<uint8_t> data;
    uint16_t eos = 0;       // top: the number of bytes in use
    uint16_t MaxStack;      // capacity in bytes
    int ErrorCode = 0;      // 0, or -2 after a failure
    int Faults = 0;         // failures that only broken code causes

    // True when eos + Delta stays within 0 .. MaxStack - 1, else ErrorCode -2.
    bool Check(int Delta);
    // Empties the stack, zero-fills it and clears ErrorCode and Faults.
    void Reset();

    bool Push(const void* Src, int64_t Size);
    bool Pop(void* Dst, int64_t Size);
    // Raises the top by Size bytes (not initialised); Size >= 0.
    bool Raise(int64_t Size);
    // Lowers the top by Size bytes; Size >= 0.
    bool Lower(int64_t Size);
    // Pushes Size bytes from Adr.
    bool PushFrom(int64_t Adr, int64_t Size);
    // Pops Size bytes and writes them to Adr (which must lie in the bytes
    // left in use after the pop).
    bool PopTo(int64_t Adr, int64_t Size);
    // The bytes Adr .. Adr + Size - 1 when they lie in the bytes in use;
    // null (and a fault) otherwise.
    uint8_t* At(int64_t Adr, int64_t Size);
    // Whether Adr .. Adr + Size - 1 lie in the bytes in use (no fault).
    bool Holds(int64_t Adr, int64_t Size) const
    {
        return Adr >= 0 && Size >= 0 && Adr + Size <= eos;
    }
    // Records a fault: ErrorCode -2, Faults + 1.
    void Fault();
};

// Return addresses and frame marks. The frame mark of the running procedure
// is the top entry.
class TExecStack {
public:
    explicit TExecStack(int Entries);  // zero-filled; 1..65535 entries

    uint16_t MaxStack;            // capacity in entries
    std::vector<uint16_t> Stack;
    int ErrorCode = 0;            // 0, or -2
    uint16_t eoe = 0;             // entries in use

    // False (ErrorCode -2) when the stack is full.
    bool PushExec(uint16_t Value);
    // The top entry; 0 and ErrorCode -2 when the stack is empty.
    uint16_t PopExec();
    void Reset();
};

// ---- TEXT variables ----------------------------------------------------------
// A TEXT variable is a 268-byte record on the data stack: the file name (a
// STRING image, 256 bytes), the position (INTEGER at 256), the mode (16 bits
// at 260) and a handle (INTEGER at 264) naming an entry of its interpreter's
// table of open files; 0 is none. A handle whose file was closed (also through
// another copy of the record) names nothing any more.
struct TTextFile {
    static constexpr int Size = SeqTextSize;  // 268
    static constexpr int NameOffset = 0;
    static constexpr int PosOffset = 256;
    static constexpr int ModeOffset = 260;
    static constexpr int HandleOffset = 264;
};
constexpr uint16_t tfClosed = 0;
constexpr uint16_t tfInput = 0xD7B1;
constexpr uint16_t tfOutput = 0xD7B2;

// A variable on the data stack at an address a built-in popped (a VAR
// argument). Every read and write is checked against the bytes in use: a
// reference that does not lie in them reads 0 (or an empty text) and writes
// nothing (the P*StackVar call that made it has already failed the step).
class TStackRef {
public:
    TStackRef() = default;
    TStackRef(TDataStack* AStack, int64_t AAdr, int ASize) : FStack(AStack), FAdr(AAdr), FSize(ASize) {}
    bool Valid() const { return FStack && FStack->Holds(FAdr, FSize); }
    int Address() const { return int(FAdr); }

protected:
    uint8_t* Bytes() const { return Valid() ? FStack->data.data() + FAdr : nullptr; }

private:
    TDataStack* FStack = nullptr;
    int64_t FAdr = -1;
    int FSize = 0;
};

class TDoubleStackVar : public TStackRef {
public:
    using TStackRef::TStackRef;
    double Get() const;
    void Set(double Value) const;
};

class TIntStackVar : public TStackRef {
public:
    using TStackRef::TStackRef;
    int32_t Get() const;
    void Set(int32_t Value) const;
};

class TStrStackVar : public TStackRef {
public:
    using TStackRef::TStackRef;
    QByteArray Get() const;
    void Set(const QByteArray& Value) const;  // cut to 255 characters
};

class TTextStackVar : public TStackRef {
public:
    using TStackRef::TStackRef;
    QByteArray Name() const;
    void SetName(const QByteArray& Value) const;  // cut to 255 characters
    int32_t Pos() const;
    void SetPos(int32_t Value) const;
    uint16_t Mode() const;
    void SetMode(uint16_t Value) const;
    int32_t Handle() const;
    void SetHandle(int32_t Value) const;
};

// A run ended by an alarm (an open interlock, the box's emergency, a voltage
// switched off by itself ...) or by a switch-on the box refused: the run's
// message ("Sequence stopped: Interlock #1"), written with the heating's
// name (Who) into the program log.
QString SeqStoppedText(const QString& Reason);
QString LogSeqStopped(const QString& Who, const QString& Reason);

// ---- The machine ---------------------------------------------------------------
class TSeqInterpreter {
public:
    using TSILineEvent = std::function<void(TSeqInterpreter& Sender, int ALine)>;
    using TSIMessageEvent = std::function<void(TSeqInterpreter& Sender, const QString& S)>;
    using TSIStateEvent = std::function<void(TSeqInterpreter& Sender, int OldState, int NewState)>;

    // What the runner uses.
    static constexpr int DefaultStackSize = 0x4FFF;
    static constexpr int DefaultExecEntries = 4096;
    // Pacing: between two steps while running; between two looks otherwise.
    static constexpr uint32_t RunInterval = 75;
    static constexpr uint32_t IdleInterval = 750;

    // State 1, no instruction due, both stacks zero-filled, no open files.
    // Code may be null (SetCode later).
    TSeqInterpreter(int StackSize, std::shared_ptr<TSeqCode> ACode, int ExecEntries);
    // Stops the pacing and closes every file still open.
    ~TSeqInterpreter();
    TSeqInterpreter(const TSeqInterpreter&) = delete;
    TSeqInterpreter& operator=(const TSeqInterpreter&) = delete;

    TSILineEvent OnNewLine;        // a NewLine instruction: the source line
    TSIMessageEvent OnSeqMessage;  // SeqMessage: a progress text ("" clears)
    TSIStateEvent OnStateChanged;  // a real change of State only
    int Tag = 0;                   // the host's heating index; built-ins read it
    // 0 normally. A built-in sets 1 or more to be called again on the next
    // step with its Exec still current (in process), and 0 when it is done.
    int ProcState = 0;
    // Private state of a built-in in process (released at each restart).
    std::any ProcObjects;

    TExecStack ExecStack;
    TDataStack DataStack;
    uint16_t ExecAdr = 0;  // the current instruction

    int State() const { return FState; }
    // Stores the state; raises OnStateChanged when it differs from the old one.
    void SetState(int Value);
    uint32_t StartTime() const { return FStartTime; }  // tick count at the last start
    bool InProcess() const { return FInProcess; }      // a step is executing
    // Accesses refused in this run that compiled code never makes.
    int CodeFaults() const { return DataStack.Faults + FExecFaults; }

    void SetCode(std::shared_ptr<TSeqCode> ACode);
    const std::shared_ptr<TSeqCode>& Code() const { return FCode; }
    // A code array with at least one instruction.
    bool HasCode() const;

    // In state 1 a restart: first instruction, empty zero-filled stacks,
    // cleared errors and faults, ProcState 0, every open file closed. In any
    // other state the run continues with the instruction that is due (a
    // built-in in process is called again). Then StartTime, state 2, and the
    // pacing runs.
    void StartInterpret();
    void Break() { SetState(ssBroken); }
    bool IsRunning() const { return FState == ssRunning; }
    void SeqMessage(const QString& Text);

    // One step while running. A built-in in process is called again (without
    // touching the stacks) and the step advances only once it has set
    // ProcState 0; otherwise the current instruction executes. A stack error
    // becomes the state; past the last instruction a running machine is
    // finished (an error state set by the last instruction is kept). An
    // exception from a built-in is logged and gives state -3. Does nothing
    // while another step of this interpreter is executing (a built-in's
    // nested event loop).
    void Interpret();
    // What the pacing timer does: one step when due while running, else a
    // look at the state; never inside a step.
    void Poll();
    // The tick count at which Poll acts next.
    uint32_t DueTime() const { return FDue; }
    bool Pacing() const { return FPacing; }

    // ---- Stack access for built-ins ----------------------------------------
    // Arguments lie in parameter order, the last one on top: pop them last
    // first. A push that does not fit, or a pop the stack does not hold,
    // fails the step with state -2 (a failed pop gives 0, false or "").
    bool IntToStack(int32_t Value);
    bool DoubleToStack(double Value);
    bool BoolToStack(bool Value);
    bool StrToStack(const QByteArray& Value);  // cut to 255 characters, 256 bytes
    bool DataToStack(const void* Data, int Size);
    int32_t IntFromStack();
    double DoubleFromStack();
    bool BoolFromStack();
    QByteArray StrFromStack();
    bool DataFromStack(void* Data, int Size);
    // Pop the INTEGER address of a VAR argument and refer to the variable
    // there. An address whose variable does not lie in the bytes in use fails
    // the step (state -2) and gives a reference that reads 0 and writes nothing.
    TDoubleStackVar PDoubleStackVar();
    TIntStackVar PIntStackVar();
    TStrStackVar PStrStackVar();
    TTextStackVar PTextStackVar();

    // ---- Files of TEXT variables -------------------------------------------
    // The data addresses of the TEXT variables open for output, in opening
    // order.
    const QList<int>& FileList() const { return FFileList; }
    // Makes File (already opened by the caller) the variable's file: an entry
    // of the table of open files, named by the variable's handle; mode Mode,
    // position 0. A file the variable still had is closed first. An output
    // file (tfOutput) joins the file list. False (nothing kept) for a
    // variable that does not lie in the bytes in use.
    bool AttachTextFile(const TTextStackVar& Var, std::unique_ptr<QFile> File, uint16_t Mode);
    // The variable's open file, or null.
    QFile* TextFile(const TTextStackVar& Var) const;
    // Position 0, mode closed, handle none; closes the file the variable has
    // (also when it was opened through another copy of the record) and takes
    // it off the file list. True when a file was open.
    bool CloseTextFile(const TTextStackVar& Var);
    int OpenFileCount() const { return FOpenFiles; }

private:
    struct TOpenText {
        std::unique_ptr<QFile> File;
        int Owner = -1;       // data address of the variable that opened it
        int32_t Handle = 0;   // the handle its variable holds
    };

    // Executes one instruction; the address of the next one.
    int Execute(const InstrType& I, int Length);
    // After an instruction (or a built-in in process that has finished):
    // stack errors become the state, then the address moves on.
    void EndStep(int Next, int Length);
    void ApplyStackErrors();
    // The frame mark; false (exec stack error, fault) without a frame.
    bool FrameMark(int64_t& Mark);
    // The INTEGER held at Adr (a VAR parameter's slot).
    bool ReadAddress(int64_t Adr, int64_t& Value);
    int Target(int32_t Adr, int Length);
    void ExecFault();
    void DoubleOper(Operation Op);
    void IntOper(Operation Op);
    void BoolOper(Operation Op);
    void StrOper(Operation Op);
    void ArrOper(const InstrType& I);
    void SetStack(const InstrType& I);
    void CallBuiltin(const TFuncRef& Fct);
    // Closes the files of variables at Adr and above (a released frame).
    void CloseFilesFrom(int Adr);
    void CloseAllFiles();
    void CloseEntry(TOpenText& E);
    TOpenText* Entry(int32_t Handle);
    const TOpenText* Entry(int32_t Handle) const;
    void ArmTimer();

    std::shared_ptr<TSeqCode> FCode;
    int FState = ssReady;
    uint32_t FStartTime = 0;
    bool FInProcess = false;
    int FExecFaults = 0;
    QList<int> FFileList;
    std::vector<TOpenText> FFiles;  // slot i is handle low word i + 1
    int FOpenFiles = 0;
    uint16_t FGeneration = 0;
    bool FPacing = false;
    uint32_t FDue = 0;
    QTimer FTimer;
};
