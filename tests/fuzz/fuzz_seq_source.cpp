// Sequence sources (".seq") through the compiler after a fixed registration
// of built-ins (the scanner included).
//
// Properties: a compilation reports at most one error, numbered 1 (or 32 for
// "Sequence too big"), on a line of the source, with the text of its code; a
// compilation without error gives code below the capacity that starts with
// the line instruction and the init call and ends with a line instruction
// and the exit call, whose jumps and calls stay inside it, whose global
// loads, stores and addresses stay inside the globals it allocated, and that
// the loader accepts again, record for record, from its stored file. The
// loaded code then runs on the machine (the registration's callbacks keep the
// stack as their signatures say) for a bounded number of steps: it never
// makes an access outside the data stack or its frame (no code fault), ends
// only in a state compiled code can reach (finished, division by zero, a
// full stack, an index out of bounds) or is still running, and a finished
// run leaves exactly its globals on the data stack and an empty exec stack.
// fuzz-libs: sequences
#include "tests/fuzz/FuzzSupport.h"

#include "sequences/SeqInterpreter.h"
#include "sequences/SeqParser.h"
#include "tests/sequences/SeqTestHost.h"

namespace {

constexpr int Capacity = TSeqParser::DefaultCodeSize;
constexpr int MaxSteps = 20000;

struct TEvent {
    int Count = 0;
    int Number = 0;
    int Line = 0;
    QByteArray Text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 65536)
        return 0;
    const QByteArray source(reinterpret_cast<const char*>(Data), qsizetype(Size));
    static TSeqParser p(TSeqParser::CodeVersion);
    TEvent ev;
    p.InitParser(Capacity, TSeqParser::DefaultStackSize);
    p.Scanner.OpenSourceText(source);
    p.ResetParser();
    RegisterSeqTestHost(p);
    p.Scanner.OnError = [&ev](TSeqScanner&, QPoint APos, int AnError, const QByteArray& ErrorText) {
        if (ev.Count++ == 0) {
            ev.Number = AnError;
            ev.Line = APos.y() + 1;
            ev.Text = ErrorText;
        }
    };
    p.Parse();
    p.Scanner.OnError = nullptr;
    const int lines = int(source.count('\n')) + 1;

    FUZZ_CHECK(p.ErrorCount == 0 || p.ErrorCount == 1, QString::number(p.ErrorCount));
    FUZZ_CHECK(ev.Count == p.ErrorCount, QStringLiteral("%1 events").arg(ev.Count));
    if (p.ErrorCount == 1) {
        FUZZ_CHECK(ev.Number == 1 || ev.Number == 32, QString::number(ev.Number));
        FUZZ_CHECK(ev.Line >= 1 && ev.Line <= lines, QStringLiteral("line %1 of %2").arg(ev.Line).arg(lines));
        if (ev.Number == 1) {
            const QByteArray text = p.ErrorCode == 23 ? ev.Text : SeqErrorText(p.ErrorCode);
            FUZZ_CHECK(ev.Text == text, QStringLiteral("code %1").arg(p.ErrorCode));
        } else {
            FUZZ_CHECK(ev.Text == "Sequence too big", QString());
        }
        return 0;
    }

    const TSeqCode& cd = *p.Code;
    const int n = cd.LastAdr;
    FUZZ_CHECK(n >= 4 && n < Capacity, QString::number(n));
    FUZZ_CHECK(cd.Code[0].instr == FctType::NewLine && cd.Code[0].line == 1, QString());
    FUZZ_CHECK(cd.Code[1].instr == FctType::Exec && cd.Code[1].name == InitFuncName, QString());
    FUZZ_CHECK(cd.Code[size_t(n - 2)].instr == FctType::NewLine, QString());
    FUZZ_CHECK(cd.Code[size_t(n - 1)].instr == FctType::Exec && cd.Code[size_t(n - 1)].name == ExitFuncName, QString());
    for (int a = 0; a < n; ++a) {
        const InstrType& I = cd.Code[size_t(a)];
        switch (I.instr) {
        case FctType::JmpC:
        case FctType::JmpA:
        case FctType::Call:
            FUZZ_CHECK(I.jAdr >= 0 && I.jAdr < n, QStringLiteral("target %1 at %2").arg(I.jAdr).arg(a));
            break;
        case FctType::Load:
        case FctType::Store:
            FUZZ_CHECK(I.lAdr >= 0 && I.lSize > 0 && I.lAdr + I.lSize <= p.dAdr,
                       QStringLiteral("global %1+%2 of %3 at %4").arg(I.lAdr).arg(I.lSize).arg(p.dAdr).arg(a));
            break;
        case FctType::AdrToStack:
            FUZZ_CHECK(I.iAdr >= 0 && I.iAdr < p.dAdr, QStringLiteral("address %1 at %2").arg(I.iAdr).arg(a));
            break;
        case FctType::ArrOper:
            FUZZ_CHECK(I.arSpecs.Valid() && I.arOp >= 0 && I.arOp <= 7, QString::number(a));
            if (I.arOp == arLoadGlobal || I.arOp == arStoreGlobal || I.arOp == arGlobalAddress)
                FUZZ_CHECK(I.arAdr + I.arSpecs.Elements() * I.arSpecs.ElemSize <= p.dAdr, QString::number(a));
            break;
        case FctType::Exec:
            FUZZ_CHECK(I.name < 0 || I.fct, QStringLiteral("unbound call at %1").arg(a));
            break;
        default:
            break;
        }
    }

    // The stored code loads again, record for record.
    static TSeqParser q(TSeqParser::CodeVersion);
    q.InitParser(Capacity, TSeqParser::DefaultStackSize);
    q.ResetParser();
    RegisterSeqTestHost(q);
    const QByteArray stored = p.CodeFileData();
    FUZZ_CHECK(q.LoadCodeData(stored, Capacity) == 0, QStringLiteral("stored code refused"));
    FUZZ_CHECK(q.Code->LastAdr == n, QString());
    for (int a = 0; a < n; ++a)
        FUZZ_CHECK(SameInstr(cd.Code[size_t(a)], q.Code->Code[size_t(a)]), QStringLiteral("record %1").arg(a));
    FUZZ_CHECK(q.CodeFileData() == stored, QStringLiteral("second store differs"));

    // The loaded code on the machine, as the runner starts it.
    static TSeqInterpreter vm(TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries);
    vm.SetCode(q.Code);
    vm.SetState(ssReady);
    vm.StartInterpret();
    int steps = 0;
    while (vm.IsRunning() && steps < MaxSteps) {
        vm.Interpret();
        ++steps;
    }
    const int state = vm.State();
    FUZZ_CHECK(vm.CodeFaults() == 0, QStringLiteral("code fault at %1, state %2").arg(vm.ExecAdr).arg(state));
    FUZZ_CHECK(state == ssRunning || state == ssFinished || state == ssDivisionByZero || state == ssStackError ||
                   state == ssIndexOutOfBounds,
               QStringLiteral("state %1 at %2").arg(state).arg(vm.ExecAdr));
    if (state == ssFinished) {
        FUZZ_CHECK(vm.DataStack.eos == p.dAdr,
                   QStringLiteral("%1 bytes left, %2 of globals").arg(vm.DataStack.eos).arg(p.dAdr));
        FUZZ_CHECK(vm.ExecStack.eoe == 0, QStringLiteral("%1 exec entries left").arg(vm.ExecStack.eoe));
    }
    return 0;
}
