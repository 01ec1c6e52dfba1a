// The sequence virtual machine on hand-assembled programs: every operator of
// every type, the loads and stores of globals, locals, parameters and array
// elements by value and by address, calls with frames, the error states and
// refused accesses, built-ins in process, restarts, state events and the
// pacing on the manual clock.
#include "sequences/SeqInterpreter.h"

#include "platform/Clock.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TBuild = std::function<void(TSeqGenerator&)>;

// Builds a program in place: the callback emits instructions through the generator, and jump or
// call targets given as numbers are indexes into this code. The generator ends with this function,
// while the code lives on through the shared pointer.
std::shared_ptr<TSeqCode> Assemble(const TBuild& Build)
{
    // Room for 4096 instructions, far more than these programs emit.
    auto code = std::make_shared<TSeqCode>(4096);
    TSeqGenerator g(nullptr, code.get());
    Build(g);
    return code;
}

// Runs until the machine stops (or MaxSteps steps); the number of steps.
int RunToEnd(TSeqInterpreter& M, int MaxSteps = 100000)
{
    int steps = 0;
    // The limit keeps a program that loops from hanging the test run. A machine that is still
    // running afterwards shows up in the caller's check of State.
    while (M.IsRunning() && steps < MaxSteps) {
        M.Interpret();
        ++steps;
    }
    return steps;
}

// An interpreter that is already started when the constructor returns. Handlers assigned to M
// afterwards therefore miss the change from ready to running.
struct TMachine {
    explicit TMachine(const TBuild& Build, int StackSize = TSeqInterpreter::DefaultStackSize,
                      int ExecEntries = TSeqInterpreter::DefaultExecEntries)
        : M(StackSize, Assemble(Build), ExecEntries)
    {
        M.StartInterpret();
    }
    TSeqInterpreter M;
};

TArraySpecs Specs(std::initializer_list<std::pair<int, int>> Bounds, int ElemSize)
{
    // Dims is the write position as well as the count, so bounds land in the order given, first
    // dimension first. They are narrowed to bytes, which limits a bound to 0..255. ElemSize is in
    // bytes.
    TArraySpecs s;
    for (const auto& b : Bounds)
        s.Bounds[size_t(s.Dims++)] = {uint8_t(b.first), uint8_t(b.second)};
    s.ElemSize = ElemSize;
    return s;
}

// Reads an INTEGER from the data stack without popping it, lowest byte at the lowest address: the
// bytes 5, 0, 0, 0 give 5. The address is not checked against the top, so the caller must pass one
// inside the array.
int32_t IntAt(const TSeqInterpreter& M, int Adr)
{
    int32_t v = 0;
    // Starts at the highest byte and shifts it up as the lower ones follow. The shift is done
    // unsigned so that negative values need no signed shift.
    for (int i = 3; i >= 0; --i)
        v = int32_t(uint32_t(v) << 8 | M.DataStack.data[size_t(Adr + i)]);
    return v;
}

// The values left on the stack, popped by their letters (the last letter is
// the top): I INTEGER, R DOUBLE, B BOOLEAN, S STRING; joined by blanks in
// stack order.
std::string PopAll(TSeqInterpreter& M, const std::string& Letters)
{
    // Values come off in reverse, so each one is stored at the index of its letter. For "RIBS" the
    // string is popped first and goes to parts[3].
    std::vector<std::string> parts(Letters.size());
    // Testing before the decrement lets the unsigned k reach 0 without wrapping round.
    for (size_t k = Letters.size(); k-- > 0;) {
        switch (Letters[k]) {
        case 'I': parts[k] = std::to_string(M.IntFromStack()); break;
        // Fifteen significant digits without trailing zeros: 0.75 prints as "0.75" and -3.0 as
        // "-3".
        case 'R': parts[k] = QString::number(M.DoubleFromStack(), 'g', 15).toStdString(); break;
        case 'B': parts[k] = M.BoolFromStack() ? "T" : "F"; break;
        default: parts[k] = "'" + M.StrFromStack().toStdString() + "'"; break;
        }
    }
    std::string s;
    // An empty s marks the first part, which gets no blank in front. No part is itself empty,
    // since strings come with their quotes.
    for (const std::string& p : parts)
        s += (s.empty() ? "" : " ") + p;
    return s;
}

// ---- Operators ------------------------------------------------------------------------

struct TOpCase {
    // Shown by SCOPED_TRACE, so that a failure inside the shared loop names its case.
    const char* Name;
    TBuild Build;
    std::string Letters;   // what is left on the stack
    // The text PopAll must return for Letters, strings in single quotes.
    std::string Expected;
};

// Pushes L first, so R is on top and the operator computes L Op R: 3 and 10 with SubOp give -7.
// Arithmetic and bitwise operators leave an INTEGER, comparisons a BOOLEAN.
void Ints(TSeqGenerator& g, int32_t L, int32_t R, Operation Op)
{
    g.IntLitOp(L);
    g.IntLitOp(R);
    g.IntOp(Op);
}

// The DOUBLE form of Ints, with the same operand order. The operands take 16 bytes, and a
// comparison leaves a BOOLEAN in their place.
void Doubles(TSeqGenerator& g, double L, double R, Operation Op)
{
    g.DoubleLitOp(L);
    g.DoubleLitOp(R);
    g.DoubleOp(Op);
}

void Bools(TSeqGenerator& g, bool L, bool R, Operation Op)
{
    g.BoolLitOp(L);
    g.BoolLitOp(R);
    g.BoolOp(Op);
}

// Pushes two STRING values, each taking 256 bytes on the stack whatever its length. Equality
// compares content and length, and a concatenation is cut at 255 characters.
void Strs(TSeqGenerator& g, const QByteArray& L, const QByteArray& R, Operation Op)
{
    g.StrLitOp(L);
    g.StrLitOp(R);
    g.StrOp(Op);
}

using O = Operation;

// The table is built once, but a case's program is assembled only when a TMachine is made from it.
const std::vector<TOpCase>& OpCases()
{
    // Integer results wrap to 32 bits: INT_MAX * 2 is 4294967294, which reads as -2, and INT_MIN
    // div -1 stays INT_MIN. Division truncates toward zero and the remainder takes the sign of the
    // left operand, so -7 gives -3 and -1 for 2, and -3 * 2 - 1 is -7 again. The comparisons are
    // also run with equal operands, where a strict and a non-strict operator differ.
    static const std::vector<TOpCase> cases = {
        {"int mul", [](TSeqGenerator& g) { Ints(g, 6, -7, O::MulOp); }, "I", "-42"},
        {"int mul wraps", [](TSeqGenerator& g) { Ints(g, INT_MAX, 2, O::MulOp); }, "I", "-2"},
        {"int div toward zero", [](TSeqGenerator& g) { Ints(g, -7, 2, O::DivOp); }, "I", "-3"},
        {"int div negative right", [](TSeqGenerator& g) { Ints(g, 7, -2, O::DivOp); }, "I", "-3"},
        {"int div min by -1 wraps", [](TSeqGenerator& g) { Ints(g, INT_MIN, -1, O::DivOp); }, "I", "-2147483648"},
        {"int mod sign of left", [](TSeqGenerator& g) { Ints(g, -7, 2, O::ModOp); }, "I", "-1"},
        {"int mod negative right", [](TSeqGenerator& g) { Ints(g, 7, -2, O::ModOp); }, "I", "1"},
        {"int mod min by -1", [](TSeqGenerator& g) { Ints(g, INT_MIN, -1, O::ModOp); }, "I", "0"},
        {"int add wraps", [](TSeqGenerator& g) { Ints(g, INT_MAX, 1, O::AddOp); }, "I", "-2147483648"},
        {"int sub wraps", [](TSeqGenerator& g) { Ints(g, INT_MIN, 1, O::SubOp); }, "I", "2147483647"},
        {"int sub order", [](TSeqGenerator& g) { Ints(g, 3, 10, O::SubOp); }, "I", "-7"},
        {"int neg", [](TSeqGenerator& g) { g.IntLitOp(1); g.IntLitOp(5); g.IntOp(O::NegOp); }, "II", "1 -5"},
        {"int neg of min wraps", [](TSeqGenerator& g) { g.IntLitOp(INT_MIN); g.IntOp(O::NegOp); }, "I", "-2147483648"},
        {"int neq", [](TSeqGenerator& g) { Ints(g, 3, 4, O::NEqOp); }, "B", "T"},
        {"int gtr", [](TSeqGenerator& g) { Ints(g, 3, 4, O::GtrOp); }, "B", "F"},
        {"int lss", [](TSeqGenerator& g) { Ints(g, 3, 4, O::LssOp); }, "B", "T"},
        {"int geq equal", [](TSeqGenerator& g) { Ints(g, 4, 4, O::GEqOp); }, "B", "T"},
        {"int leq", [](TSeqGenerator& g) { Ints(g, 5, 4, O::LEqOp); }, "B", "F"},
        {"int eql", [](TSeqGenerator& g) { Ints(g, -4, -4, O::EqlOp); }, "B", "T"},
        {"int lss equal", [](TSeqGenerator& g) { Ints(g, 4, 4, O::LssOp); }, "B", "F"},
        {"int gtr equal", [](TSeqGenerator& g) { Ints(g, 4, 4, O::GtrOp); }, "B", "F"},
        {"int leq equal", [](TSeqGenerator& g) { Ints(g, 4, 4, O::LEqOp); }, "B", "T"},
        {"int geq less", [](TSeqGenerator& g) { Ints(g, -5, 4, O::GEqOp); }, "B", "F"},
        {"int neq equal", [](TSeqGenerator& g) { Ints(g, 4, 4, O::NEqOp); }, "B", "F"},
        {"int and bitwise", [](TSeqGenerator& g) { Ints(g, 12, 10, O::AndOp); }, "I", "8"},
        {"int or bitwise", [](TSeqGenerator& g) { Ints(g, 12, 10, O::OrOp); }, "I", "14"},
        {"int not complement", [](TSeqGenerator& g) { g.IntLitOp(5); g.IntOp(O::NotOp); }, "I", "-6"},
        {"int copy pushes twice", [](TSeqGenerator& g) { g.IntLitOp(9); g.IntOp(O::CopyOp); }, "II", "9 9"},
        {"double mul", [](TSeqGenerator& g) { Doubles(g, 1.5, -2, O::MulOp); }, "R", "-3"},
        {"double div", [](TSeqGenerator& g) { Doubles(g, 7, 2, O::DivOp); }, "R", "3.5"},
        {"double add", [](TSeqGenerator& g) { Doubles(g, 0.25, 0.5, O::AddOp); }, "R", "0.75"},
        {"double sub order", [](TSeqGenerator& g) { Doubles(g, 1, 2.5, O::SubOp); }, "R", "-1.5"},
        {"double neg", [](TSeqGenerator& g) { g.DoubleLitOp(2.5); g.DoubleOp(O::NegOp); }, "R", "-2.5"},
        {"double neq", [](TSeqGenerator& g) { Doubles(g, 1, 1, O::NEqOp); }, "B", "F"},
        {"double gtr", [](TSeqGenerator& g) { Doubles(g, 2, 1, O::GtrOp); }, "B", "T"},
        {"double lss", [](TSeqGenerator& g) { Doubles(g, 2, 1, O::LssOp); }, "B", "F"},
        {"double geq", [](TSeqGenerator& g) { Doubles(g, 1, 1, O::GEqOp); }, "B", "T"},
        {"double leq", [](TSeqGenerator& g) { Doubles(g, 0.5, 1, O::LEqOp); }, "B", "T"},
        {"double eql", [](TSeqGenerator& g) { Doubles(g, 0.1, 0.2, O::EqlOp); }, "B", "F"},
        {"double eql equal", [](TSeqGenerator& g) { Doubles(g, -0.5, -0.5, O::EqlOp); }, "B", "T"},
        {"double lss equal", [](TSeqGenerator& g) { Doubles(g, 1, 1, O::LssOp); }, "B", "F"},
        {"double gtr equal", [](TSeqGenerator& g) { Doubles(g, 1, 1, O::GtrOp); }, "B", "F"},
        {"double leq greater", [](TSeqGenerator& g) { Doubles(g, 2, 1, O::LEqOp); }, "B", "F"},
        {"double geq less", [](TSeqGenerator& g) { Doubles(g, 0.5, 1, O::GEqOp); }, "B", "F"},
        {"double neq differ", [](TSeqGenerator& g) { Doubles(g, 1, 2, O::NEqOp); }, "B", "T"},
        {"bool and", [](TSeqGenerator& g) { Bools(g, true, false, O::AndOp); }, "B", "F"},
        {"bool and true", [](TSeqGenerator& g) { Bools(g, true, true, O::AndOp); }, "B", "T"},
        {"bool or", [](TSeqGenerator& g) { Bools(g, false, true, O::OrOp); }, "B", "T"},
        {"bool or false", [](TSeqGenerator& g) { Bools(g, false, false, O::OrOp); }, "B", "F"},
        {"bool not", [](TSeqGenerator& g) { g.BoolLitOp(true); g.BoolOp(O::NotOp); }, "B", "F"},
        {"str concat", [](TSeqGenerator& g) { Strs(g, "ab", "cd", O::AddOp); }, "S", "'abcd'"},
        {"str concat cut at 255",
         [](TSeqGenerator& g) {
             // 200 and 100 characters would make 300, so all of the left operand and the first 55
             // of the right one remain.
             Strs(g, QByteArray(200, 'a'), QByteArray(100, 'b'), O::AddOp);
         },
         "S", "'" + std::string(200, 'a') + std::string(55, 'b') + "'"},
        {"str eql", [](TSeqGenerator& g) { Strs(g, "abc", "abc", O::EqlOp); }, "B", "T"},
        {"str eql case-sensitive", [](TSeqGenerator& g) { Strs(g, "abc", "ABC", O::EqlOp); }, "B", "F"},
        {"str eql length", [](TSeqGenerator& g) { Strs(g, "ab", "abc", O::EqlOp); }, "B", "F"},
        {"str neq", [](TSeqGenerator& g) { Strs(g, "ab", "abc", O::NEqOp); }, "B", "T"},
        {"str empty", [](TSeqGenerator& g) { Strs(g, "", "", O::EqlOp); }, "B", "T"},
        {"int to double", [](TSeqGenerator& g) { g.IntLitOp(1); g.IntLitOp(-7); g.IntToDoubleConvOp(); }, "IR", "1 -7"},
        {"int swap double",
         [](TSeqGenerator& g) { g.IntLitOp(3); g.DoubleLitOp(0.5); g.IntSwapDoubleConvOp(); }, "RR", "3 0.5"},
        {"literals", [](TSeqGenerator& g) { g.DoubleLitOp(1e300); g.IntLitOp(-1); g.BoolLitOp(true); g.StrLitOp("x"); },
         "RIBS", "1e+300 -1 T 'x'"},
    };
    return cases;
}

TEST(SeqInterpreterOperators, EachOperatorOfEveryType)
{
    for (const TOpCase& c : OpCases()) {
        SCOPED_TRACE(c.Name);
        // A fresh machine per case, so nothing left by one program can reach the next.
        TMachine t(c.Build);
        RunToEnd(t.M);
        EXPECT_EQ(t.M.State(), ssFinished);
        EXPECT_EQ(PopAll(t.M, c.Letters), c.Expected);
        // PopAll took what Letters names, so an empty stack shows that the operator left nothing
        // more. A wrong size of a result would show here too.
        EXPECT_EQ(t.M.DataStack.eos, 0);
        // Checked after PopAll, so it covers the pops made by the test as well as the program.
        EXPECT_EQ(t.M.CodeFaults(), 0);
    }
}

// The 99 lies below the operands as a witness: after the failed division it must be on top again,
// with both operands popped and no result in their place. The DOUBLE case divides by -0.0, which
// counts as zero too.
TEST(SeqInterpreterOperators, DivisionByZeroPushesNothingAndKeepsItsState)
{
    const std::vector<std::pair<const char*, TBuild>> cases = {
        {"int div", [](TSeqGenerator& g) { g.IntLitOp(99); Ints(g, 5, 0, O::DivOp); }},
        {"int mod", [](TSeqGenerator& g) { g.IntLitOp(99); Ints(g, 5, 0, O::ModOp); }},
        {"double div", [](TSeqGenerator& g) { g.IntLitOp(99); Doubles(g, 5, -0.0, O::DivOp); }},
    };
    for (const auto& [name, build] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::pair<int, int>> events;
        TMachine t(build);
        // Attached after the constructor has started the machine, so the list begins with the
        // change out of the running state.
        t.M.OnStateChanged = [&](TSeqInterpreter&, int Old, int New) { events.emplace_back(Old, New); };
        RunToEnd(t.M);
        // The division was the last instruction: its error is kept, not "finished".
        EXPECT_EQ(t.M.State(), ssDivisionByZero);
        EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{ssRunning, ssDivisionByZero}}));
        // Just the 99 is left. The INTEGER cases had 12 bytes on the stack and popped 8, the
        // DOUBLE case had 20 and popped 16.
        EXPECT_EQ(t.M.DataStack.eos, 4);
        EXPECT_EQ(t.M.IntFromStack(), 99);
    }
}

// ---- Loads and stores, frames --------------------------------------------------------

// Globals: G (INTEGER) at 0, A: ARRAY [1..2, 0..2] OF INTEGER at 4, H at 28.
// P (VAR a, b: INTEGER; VAR c: the array) with the locals L (INTEGER) at 0
// and LA: ARRAY [0..1] OF INTEGER at 4 reaches every kind of access.
void AccessProgram(TSeqGenerator& g, const TFuncRef& SetSeven)
{
    // Two rows of three INTEGER elements, 2 * 3 * 4 = 24 bytes, which is why H follows at 4 + 24 =
    // 28.
    const TArraySpecs a = Specs({{1, 2}, {0, 2}}, 4);
    const TArraySpecs la = Specs({{0, 1}}, 4);
    // G, A and H together: 4 + 24 + 4 bytes. The checks at the end rely on elements without an
    // assignment reading 0.
    g.AllocOp(32);
    g.IntLitOp(5);
    g.StoreOp(0, 4);                     // G := 5
    // Indices go on the stack first dimension first, with the value to store above them. A[2, 1]
    // lies at 4 + ((2 - 1) * 3 + 1) * 4 = 20.
    g.IntLitOp(2);
    g.IntLitOp(1);
    g.IntLitOp(77);
    g.ArrayOp(4, arStoreGlobal, a);      // A[2, 1] := 77
    // The three parameters are passed as addresses: 0 for G, 12 for A[1, 2] and 4 for the start of
    // A.
    g.AdrToStackOp(0, true);             // a: G
    g.IntLitOp(1);
    g.IntLitOp(2);
    g.ArrayOp(4, arGlobalAddress, a);    // b: A[1, 2]
    g.AdrToStackOp(4, true);             // c: A
    // The position of P is not known yet. The call is emitted with -1 and its target is filled in
    // once P begins.
    const int call = g.CodeAdr();
    g.CallOp(-1);
    // Runs after P has returned, so H receives the 49 that P stored through c.
    g.IntLitOp(2);
    g.IntLitOp(0);
    g.ArrayOp(4, arLoadGlobal, a);
    g.StoreOp(28, 4);                    // H := A[2, 0]
    // P follows the main code directly, so the main program has to jump over it. The target is set
    // by Fixup at the end.
    const int skip = g.CodeAdr();
    g.AbsJmpOp(-1);
    // P
    g.cd->Code[size_t(call)].jAdr = g.CodeAdr();
    // Makes room for the locals above the frame mark, 4 bytes for L and 8 for LA. The mark is the
    // top at the call, so the parameters lie below it: a at -12, b at -8 and c at -4.
    g.SetStackOp(true, 12);
    // Reads through the address held in the slot at -12, so this pushes the 5 in G and not the
    // address.
    g.DataToStackOp(-12, 4);
    g.IntLitOp(10);
    g.IntOp(O::MulOp);
    g.StStoreOp(0, 4);                   // L := a * 10
    g.StLoadOp(0, 4);
    // Writes 50 through b into A[1, 2]. The global array changes although P names no global.
    g.DataFromStackOp(-8, 4);            // b := L
    // The index is pushed before the value here as well. LA[1] lies at 4 + 1 * 4 = 8 in the frame.
    g.IntLitOp(1);
    g.StLoadOp(0, 4);
    g.ArrayOp(4, arStoreLocal, la);      // LA[1] := L
    // LA[1] is 50, so a, and with it G, becomes 51.
    g.IntLitOp(1);
    g.ArrayOp(4, arLoadLocal, la);
    g.IntLitOp(1);
    g.IntOp(O::AddOp);
    g.DataFromStackOp(-12, 4);           // a := LA[1] + 1
    // Pushes the absolute address of LA[0], which the built-in pops and writes through like that
    // of a global.
    g.IntLitOp(0);
    g.ArrayOp(4, arLocalAddress, la);
    g.ExecOp(SetSeven, 0);               // LA[0] := 7 through its address
    // With false the offset counts from the frame mark, so this is the address of L, not of G.
    g.AdrToStackOp(0, false);
    g.ExecOp(SetSeven, 0);               // L := 7 through its address
    // The indices 2 and 0 wait below while the product is computed above them. LA[0] and L are
    // both 7 by now, so 49 goes into A[2, 0].
    g.IntLitOp(2);
    g.IntLitOp(0);
    g.StLoadOp(4, 4);
    g.StLoadOp(0, 4);
    g.IntOp(O::MulOp);
    g.ArrayOp(-4, arStoreVarPar, a);     // c[2, 0] := LA[0] * L
    // The indices of the target, 1 and 0, stay on the stack during the whole load of c[2, 1],
    // which uses up its own pair 2 and 1. The load gives 77, so A[1, 0] becomes 78.
    g.IntLitOp(1);
    g.IntLitOp(0);
    g.IntLitOp(2);
    g.IntLitOp(1);
    g.ArrayOp(-4, arLoadVarPar, a);
    g.IntLitOp(1);
    g.IntOp(O::AddOp);
    g.ArrayOp(-4, arStoreVarPar, a);     // c[1, 0] := c[2, 1] + 1
    // Drops the 12 bytes of locals and the 12 bytes of parameters in one step and removes the
    // frame mark. This has to come before the return, which expects the address of the call on top
    // of the exec stack.
    g.SetStackOp(false, -24);
    g.RetOp();
    // Points the jump of the main program at the next instruction emitted, the one after P.
    g.Fixup(skip);
    g.LineOp(99);
}

TEST(SeqInterpreterAccess, GlobalsLocalsParametersAndElementsByValueAndByAddress)
{
    // Pops an address and writes 7 there; it cannot tell a local from a global.
    const TFuncRef setSeven = MakeFuncRef([](TSeqInterpreter& I) { I.PIntStackVar().Set(7); });
    TMachine t([&](TSeqGenerator& g) { AccessProgram(g, setSeven); });
    RunToEnd(t.M);
    EXPECT_EQ(t.M.State(), ssFinished);
    EXPECT_EQ(t.M.CodeFaults(), 0);
    // The 32 bytes of globals and nothing else: parameters, locals and temporary values are all
    // gone.
    EXPECT_EQ(t.M.DataStack.eos, 32);
    EXPECT_EQ(t.M.ExecStack.eoe, 0);
    // In address order: G, then A[1, 0] to A[1, 2], A[2, 0] to A[2, 2], then H. The two zeros are
    // A[1, 1] and A[2, 2], which the program does not assign.
    const std::vector<int32_t> expected = {51, 78, 0, 50, 49, 77, 0, 49};
    std::vector<int32_t> globals;
    for (int adr = 0; adr < 32; adr += 4)
        globals.push_back(IntAt(t.M, adr));
    EXPECT_EQ(globals, expected);
}

TEST(SeqInterpreterAccess, CallPushesAddressAndMarkAndSetStackDropsTheMark)
{
    // 0 ILit; 1 Call 3; 2 JmpA 6; 3 SetStack keep +8; 4 SetStack drop -12; 5 Ret.
    TMachine t([](TSeqGenerator& g) {
        g.IntLitOp(4);
        g.CallOp(3);
        g.AbsJmpOp(6);
        g.SetStackOp(true, 8);
        g.SetStackOp(false, -12);
        g.RetOp();
    });
    TSeqInterpreter& m = t.M;
    m.Interpret();
    m.Interpret();  // Call
    EXPECT_EQ(m.ExecAdr, 3);
    ASSERT_EQ(m.ExecStack.eoe, 2);
    EXPECT_EQ(m.ExecStack.Stack[0], 1);  // the Call's address
    EXPECT_EQ(m.ExecStack.Stack[1], 4);  // the top at the call: the frame mark
    m.Interpret();
    // The mark 4 plus 8 bytes of locals.
    EXPECT_EQ(m.DataStack.eos, 12);
    m.Interpret();
    EXPECT_EQ(m.ExecStack.eoe, 1);
    // 12 - 12 = 0: the drop takes the 8 bytes of locals and the 4 bytes of the parameter. The mark
    // is popped with it, which leaves the call's address for the return.
    EXPECT_EQ(m.DataStack.eos, 0);
    m.Interpret();  // Ret: on after the Call
    EXPECT_EQ(m.ExecAdr, 2);
    // The jump goes to 6, one past the last instruction, which finishes the program.
    m.Interpret();
    EXPECT_EQ(m.State(), ssFinished);
    EXPECT_EQ(m.CodeFaults(), 0);
}

// ---- Error states ---------------------------------------------------------------------

TEST(SeqInterpreterErrors, DeepRecursionFillsTheExecStack)
{
    // 0 Call 0: every step nests one level deeper.
    TMachine t([](TSeqGenerator& g) { g.CallOp(0); });
    const int steps = RunToEnd(t.M);
    EXPECT_EQ(t.M.State(), ssStackError);
    EXPECT_EQ(steps, 2049);  // 2048 calls fill the 4096 entries, the next one fails
    // Each call takes two entries, its own address and the frame mark, so 2048 calls use all 4096.
    EXPECT_EQ(t.M.ExecStack.eoe, 4096);
    EXPECT_EQ(t.M.ExecStack.ErrorCode, -2);
    // Running out of stack is an error the program can cause by itself. CodeFaults counts refused
    // accesses, which correct code does not make.
    EXPECT_EQ(t.M.CodeFaults(), 0);
}

TEST(SeqInterpreterErrors, AFullDataStackEndsInAStackError)
{
    // Pushes 8 bytes per round and jumps back, without ever popping.
    TMachine t([](TSeqGenerator& g) {
        g.DoubleLitOp(1);
        g.AbsJmpOp(0);
    });
    RunToEnd(t.M);
    EXPECT_EQ(t.M.State(), ssStackError);
    EXPECT_EQ(t.M.DataStack.ErrorCode, -2);
    // The last byte of the stack is not used, so the top may reach the size less one. The two
    // checks together say that the push failed exactly when 8 more bytes no longer fitted.
    EXPECT_LE(t.M.DataStack.eos, TSeqInterpreter::DefaultStackSize - 1);
    EXPECT_GT(t.M.DataStack.eos + 8, TSeqInterpreter::DefaultStackSize - 1);
    EXPECT_EQ(t.M.CodeFaults(), 0);
}

TEST(SeqInterpreterErrors, AnIndexOutsideItsBoundsEndsInMinusFour)
{
    // 0 and 4 are the nearest neighbours of the bounds 1..3. -1 and 256 do not fit into the bytes
    // that hold the bounds, so the comparison has to be made on the full index.
    for (const int index : {0, 4, -1, 256}) {
        SCOPED_TRACE(index);
        TMachine t([index](TSeqGenerator& g) {
            g.AllocOp(12);
            g.IntLitOp(index);
            g.ArrayOp(0, arLoadGlobal, Specs({{1, 3}}, 4));
            g.IntLitOp(1);
        });
        RunToEnd(t.M);
        EXPECT_EQ(t.M.State(), ssIndexOutOfBounds);
        // The machine has moved past the failing load at 2, but the literal at 3 is not run.
        EXPECT_EQ(t.M.ExecAdr, 3);
        EXPECT_EQ(t.M.CodeFaults(), 0);
    }
}

TEST(SeqInterpreterErrors, AnExceptionInABuiltinEndsInMinusThree)
{
    // The exception must not leave Interpret; it has to become a state of the machine.
    const TFuncRef boom = MakeFuncRef([](TSeqInterpreter&) { throw std::runtime_error("device gone"); });
    TMachine t([&](TSeqGenerator& g) {
        g.IntLitOp(1);
        g.ExecOp(boom, 0);
        g.IntLitOp(2);
    });
    RunToEnd(t.M);
    EXPECT_EQ(t.M.State(), ssBuiltinFailed);
    // Unlike after an index error, the address stays on the instruction that failed.
    EXPECT_EQ(t.M.ExecAdr, 1);
    EXPECT_FALSE(t.M.InProcess());
}

// No expected result is needed, because every case must end in the same state and count a fault.
struct TFaultCase {
    const char* Name;
    TBuild Build;
};

// Code the compiler never makes: each access would fall outside the data
// stack or the frame. Under AddressSanitizer none of them may touch a byte
// outside the stack's array.
const std::vector<TFaultCase>& FaultCases()
{
    // Asks for 8 bytes where its case has pushed a single INTEGER of 4.
    static const TFuncRef popTooMuch = MakeFuncRef([](TSeqInterpreter& I) { I.DoubleFromStack(); });
    // Its case passes the address 12000, which lies inside the array of 16384 bytes but far above
    // the top. The check therefore has to go by the bytes in use, not by the size of the array.
    static const TFuncRef farVariable = MakeFuncRef([](TSeqInterpreter& I) { I.PStrStackVar().Set("far"); });
    static const TFuncRef shortData = MakeFuncRef([](TSeqInterpreter& I) {
        // The buffer is large enough for the request. What is short is the stack, which holds one
        // STRING of 256 bytes.
        uint8_t b[300];
        I.DataFromStack(b, 300);
    });
    // A call to the instruction right after it is the shortest way to open a frame: Call 1 at
    // index 0 gives a frame without parameters, a literal followed by Call 2 one with a single
    // parameter at -4. "Store into the popped bytes" has 8 bytes in use, but the value is popped
    // first, so the bytes 2 to 5 reach beyond the new top of 4.
    static const std::vector<TFaultCase> cases = {
        {"load above the top", [](TSeqGenerator& g) { g.AllocOp(4); g.LoadOp(0, 8); }},
        {"load below zero", [](TSeqGenerator& g) { g.AllocOp(8); g.LoadOp(-4, 4); }},
        {"load of a huge size", [](TSeqGenerator& g) { g.AllocOp(8); g.LoadOp(4, INT_MAX); }},
        {"load of a negative size", [](TSeqGenerator& g) { g.AllocOp(8); g.LoadOp(4, -4); }},
        {"store above the top", [](TSeqGenerator& g) { g.IntLitOp(1); g.StoreOp(100, 4); }},
        {"store into the popped bytes", [](TSeqGenerator& g) { g.AllocOp(4); g.IntLitOp(1); g.StoreOp(2, 4); }},
        {"store from an empty stack", [](TSeqGenerator& g) { g.StoreOp(0, 4); }},
        {"frame load without a frame", [](TSeqGenerator& g) { g.AllocOp(8); g.StLoadOp(0, 4); }},
        {"frame store without a frame", [](TSeqGenerator& g) { g.IntLitOp(1); g.StStoreOp(0, 4); }},
        {"frame load below the stack",
         [](TSeqGenerator& g) { g.CallOp(1); g.StLoadOp(-40, 4); }},
        {"frame store above the top",
         [](TSeqGenerator& g) { g.CallOp(1); g.IntLitOp(1); g.StStoreOp(0, 4); }},
        {"parameter address outside",
         [](TSeqGenerator& g) { g.IntLitOp(30000); g.CallOp(2); g.DataToStackOp(-4, 4); }},
        {"parameter store through a negative address",
         [](TSeqGenerator& g) { g.IntLitOp(-8); g.CallOp(2); g.IntLitOp(1); g.DataFromStackOp(-4, 4); }},
        {"parameter slot below the stack", [](TSeqGenerator& g) { g.CallOp(1); g.DataToStackOp(-8, 4); }},
        {"array beyond the top",
         [](TSeqGenerator& g) { g.AllocOp(4); g.IntLitOp(3); g.ArrayOp(0, arLoadGlobal, Specs({{0, 3}}, 4)); }},
        {"array store far away",
         [](TSeqGenerator& g) {
             g.AllocOp(4);
             // The index is valid and the string supplies the full 256 bytes of the element. The
             // one thing wrong is the address 20000, beyond the end of the array.
             g.IntLitOp(0);
             g.StrLitOp("x");
             g.ArrayOp(20000, arStoreGlobal, Specs({{0, 0}}, 256));
         }},
        {"local array without a frame",
         [](TSeqGenerator& g) { g.IntLitOp(0); g.ArrayOp(0, arLoadLocal, Specs({{0, 1}}, 4)); }},
        {"array through a bad address",
         [](TSeqGenerator& g) {
             // Serves as the parameter: the frame opened by the call finds -100 in its slot at -4
             // and takes it as the start of the array.
             g.IntLitOp(-100);
             g.CallOp(2);
             g.IntLitOp(0);
             g.ArrayOp(-4, arLoadVarPar, Specs({{0, 1}}, 4));
         }},
        {"array with broken specs", [](TSeqGenerator& g) { g.IntLitOp(0); g.ArrayOp(0, arLoadGlobal, TArraySpecs()); }},
        {"array kind out of range", [](TSeqGenerator& g) { g.IntLitOp(0); g.ArrayOp(0, 9, Specs({{0, 1}}, 4)); }},
        {"array indices missing",
         [](TSeqGenerator& g) { g.IntLitOp(0); g.ArrayOp(0, arLoadGlobal, Specs({{0, 1}, {0, 1}}, 4)); }},
        {"set stack below zero", [](TSeqGenerator& g) { g.IntLitOp(1); g.SetStackOp(true, -8); }},
        {"drop without a frame", [](TSeqGenerator& g) { g.SetStackOp(false, 0); }},
        {"deallocate too much", [](TSeqGenerator& g) { g.AllocOp(4); g.DeAllocOp(8); }},
        {"allocate a negative size", [](TSeqGenerator& g) { g.AllocOp(8); g.AllocOp(-4); }},
        {"int operator on an empty stack", [](TSeqGenerator& g) { g.IntOp(O::AddOp); }},
        {"int operator one operand short", [](TSeqGenerator& g) { g.IntLitOp(1); g.IntOp(O::AddOp); }},
        {"double operator short", [](TSeqGenerator& g) { g.IntLitOp(1); g.DoubleOp(O::AddOp); }},
        {"string operator short", [](TSeqGenerator& g) { g.StrLitOp("a"); g.StrOp(O::AddOp); }},
        {"bool operator on empty", [](TSeqGenerator& g) { g.BoolOp(O::NotOp); }},
        {"conditional jump on empty", [](TSeqGenerator& g) { g.CondJmpOp(0); }},
        {"conversion short", [](TSeqGenerator& g) { g.IntToDoubleConvOp(); }},
        {"swap short", [](TSeqGenerator& g) { g.DoubleLitOp(1); g.IntSwapDoubleConvOp(); }},
        {"undefined double operator", [](TSeqGenerator& g) { Doubles(g, 1, 2, O::ModOp); }},
        {"undefined bool operator", [](TSeqGenerator& g) { Bools(g, true, true, O::MulOp); }},
        {"undefined string operator", [](TSeqGenerator& g) { Strs(g, "a", "b", O::SubOp); }},
        {"return without a call", [](TSeqGenerator& g) { g.RetOp(); }},
        {"jump outside the code", [](TSeqGenerator& g) { g.AbsJmpOp(5000); }},
        {"call outside the code", [](TSeqGenerator& g) { g.CallOp(-3); }},
        {"address outside the frame stack", [](TSeqGenerator& g) { g.AdrToStackOp(0, false); }},
        {"built-in pops too much", [](TSeqGenerator& g) { g.IntLitOp(1); g.ExecOp(popTooMuch, 0); }},
        {"built-in takes a far variable", [](TSeqGenerator& g) { g.IntLitOp(12000); g.ExecOp(farVariable, 0); }},
        {"built-in takes a block it lacks", [](TSeqGenerator& g) { g.StrLitOp("a"); g.ExecOp(shortData, 0); }},
    };
    return cases;
}

TEST(SeqInterpreterErrors, AccessesOutsideTheStackEndTheStepWithAStackError)
{
    for (const TFaultCase& c : FaultCases()) {
        SCOPED_TRACE(c.Name);
        // The size matters to the cases: 12000 must lie inside the array, while 20000 and 30000
        // must lie outside.
        TMachine t(c.Build, 16384);
        int steps = 0;
        // Some cases contain jumps, so the steps are limited in case a program does not stop.
        while (t.M.IsRunning() && steps++ < 50)
            t.M.Interpret();
        EXPECT_EQ(t.M.State(), ssStackError);
        // That a fault was counted sets these cases apart from a plain overflow, which ends in the
        // same state with no fault. How many a single instruction counts is left open.
        EXPECT_GE(t.M.CodeFaults(), 1);
    }
}

// ---- Built-ins in process ---------------------------------------------------------------

// Pops its count once, then stays in process for that many further calls,
// then pushes twice the count.
struct TSlow {
    // Kept in ProcObjects between the calls, since the built-in returns to the machine each time
    // and has no locals that last.
    struct TState {
        int Count = 0;
        int Left = 0;
    };
    // Counts the calls that found ProcState 0. More than one per run would mean that the argument
    // was popped again.
    int FirstCalls = 0;
    int Calls = 0;
    // Captures this, so the object must stay where it is and outlive the runs that use Ref. With a
    // count of 3 the first call pops, the second and third only count Left down, and the fourth
    // pushes 6.
    TFuncRef Ref = MakeFuncRef([this](TSeqInterpreter& I) {
        ++Calls;
        if (I.ProcState == 0) {
            ++FirstCalls;
            const int count = I.IntFromStack();
            I.ProcObjects = TState{count, count};
            // Any value but 0 keeps the machine on the same Exec, so the next step calls the
            // built-in again.
            I.ProcState = 1;
            return;
        }
        // The reference is needed: counting down a copy would leave Left unchanged and the
        // built-in would never end.
        TState& s = std::any_cast<TState&>(I.ProcObjects);
        if (s.Left-- > 1)
            return;
        // The push has to come before the reset, because s refers into ProcObjects.
        I.IntToStack(2 * s.Count);
        I.ProcObjects.reset();
        // Back to 0 tells the machine that the built-in is done, so this step moves on to the next
        // instruction.
        I.ProcState = 0;
    });
};

TEST(SeqInterpreterInProcess, ABuiltinKeepsItsExecAndPopsOnce)
{
    TSlow slow;
    TMachine t([&](TSeqGenerator& g) {
        g.IntLitOp(100);
        g.IntLitOp(3);
        g.ExecOp(slow.Ref, 0);
        g.IntOp(O::AddOp);
    });
    TSeqInterpreter& m = t.M;
    m.Interpret();
    m.Interpret();
    m.Interpret();  // the first call pops the 3
    EXPECT_EQ(m.ExecAdr, 2);
    EXPECT_EQ(m.ProcState, 1);
    // The 3 is popped and the 100 remains. The same 4 bytes after the next two calls show that
    // nothing more was taken.
    EXPECT_EQ(m.DataStack.eos, 4);
    m.Interpret();
    m.Interpret();
    EXPECT_EQ(m.ExecAdr, 2);
    EXPECT_EQ(m.DataStack.eos, 4);
    m.Interpret();  // done: pushes and moves on
    EXPECT_EQ(slow.Calls, 4);
    EXPECT_EQ(slow.FirstCalls, 1);
    EXPECT_EQ(m.ProcState, 0);
    EXPECT_EQ(m.ExecAdr, 3);
    // The 100 and the result 6. The addition has not run yet, as the last call used up the whole
    // step.
    EXPECT_EQ(m.DataStack.eos, 8);
    m.Interpret();  // the next instruction on the following step
    EXPECT_EQ(m.State(), ssFinished);
    EXPECT_EQ(m.IntFromStack(), 106);
}

TEST(SeqInterpreterInProcess, ResumingAfterABreakCallsItAgainWithoutASecondPop)
{
    TSlow slow;
    TMachine t([&](TSeqGenerator& g) {
        g.IntLitOp(100);
        g.IntLitOp(2);
        g.ExecOp(slow.Ref, 0);
        g.IntOp(O::AddOp);
    });
    TSeqInterpreter& m = t.M;
    // The two literals and the first call of the built-in, which pops the 2.
    for (int i = 0; i < 3; ++i)
        m.Interpret();
    m.Break();
    m.Interpret();  // nothing while broken off
    EXPECT_EQ(slow.Calls, 1);
    // From the broken state a start goes on where the run stopped and keeps ProcState and
    // ProcObjects. From the ready state it would begin afresh.
    m.StartInterpret();  // continues
    EXPECT_EQ(m.ExecAdr, 2);
    RunToEnd(m);
    EXPECT_EQ(m.State(), ssFinished);
    EXPECT_EQ(slow.FirstCalls, 1);
    // One call before the break and two after it, as for a count of 2 without a break. The result
    // is 100 + 2 * 2 = 104.
    EXPECT_EQ(slow.Calls, 3);
    EXPECT_EQ(m.IntFromStack(), 104);
}

TEST(SeqInterpreterInProcess, AStepNeverRunsInsideAStepOfTheSameInterpreter)
{
    int nested = 0;
    // The built-in is made before the machine exists, so it reaches the machine through this
    // pointer, which is set before the first step.
    TSeqInterpreter* self = nullptr;
    const TFuncRef modal = MakeFuncRef([&](TSeqInterpreter& I) {
        // What a modal dialog's event loop may do: the pacing fires again.
        const uint16_t adr = I.ExecAdr;
        self->Interpret();
        self->Poll();
        // Counts 1 if the two nested calls left the address alone and the machine still reports a
        // built-in in process. A nested step that got through would call the built-in again
        // without end.
        nested += I.ExecAdr == adr && I.InProcess() ? 1 : 0;
    });
    TMachine t([&](TSeqGenerator& g) {
        g.ExecOp(modal, 0);
        g.IntLitOp(1);
    });
    self = &t.M;
    t.M.Interpret();
    EXPECT_EQ(nested, 1);
    // The outer step moved on by one, and the empty stack shows that the literal at 1 has not run.
    EXPECT_EQ(t.M.ExecAdr, 1);
    EXPECT_EQ(t.M.DataStack.eos, 0);
}

TEST(SeqInterpreterInProcess, AStackErrorOfABuiltinInProcessEndsTheRunAtOnce)
{
    // Pops from an empty stack and then asks to be called again. The stack error must win, or the
    // machine would go on calling a built-in that has already failed.
    const TFuncRef greedy = MakeFuncRef([](TSeqInterpreter& I) {
        I.IntFromStack();
        I.ProcState = 1;
    });
    TMachine t([&](TSeqGenerator& g) { g.ExecOp(greedy, 0); });
    t.M.Interpret();
    EXPECT_EQ(t.M.State(), ssStackError);
    EXPECT_EQ(t.M.ExecAdr, 0);
}

// ---- Stack access for built-ins ------------------------------------------------------

TEST(SeqInterpreterBuiltins, StackValuesAndVariablesByAddress)
{
    // No program at all: the test plays the part of the built-in and uses the stack directly.
    TSeqInterpreter m(4096, nullptr, 16);
    m.DataStack.Raise(8 + 4 + 256);  // a DOUBLE, an INTEGER and a STRING variable
    // The addresses are pushed in the reverse order of their use: the STRING at 12 is taken first,
    // then the INTEGER at 8, then the DOUBLE at 0.
    m.IntToStack(0);
    m.IntToStack(8);
    m.IntToStack(12);
    m.PStrStackVar().Set(QByteArray(300, 's'));
    m.PIntStackVar().Set(-5);
    // Taking the variable pops its address, but the variable itself stays usable for the reads and
    // writes that follow.
    const TDoubleStackVar d = m.PDoubleStackVar();
    d.Set(2.5);
    EXPECT_TRUE(d.Valid());
    EXPECT_EQ(d.Get(), 2.5);
    EXPECT_EQ(IntAt(m, 8), -5);
    // The address was popped by the first access, so it has to be pushed again. The 300 characters
    // written come back as 255.
    m.IntToStack(12);
    EXPECT_EQ(m.PStrStackVar().Get(), QByteArray(255, 's'));
    // 8 + 4 + 256: each address pushed was popped by the variable made from it.
    EXPECT_EQ(m.DataStack.eos, 268);

    EXPECT_TRUE(m.StrToStack("text"));
    EXPECT_EQ(m.DataStack.eos, 268 + 256);
    EXPECT_EQ(m.StrFromStack(), "text");
    m.BoolToStack(true);
    m.DoubleToStack(-0.5);
    EXPECT_EQ(m.DoubleFromStack(), -0.5);
    EXPECT_TRUE(m.BoolFromStack());
    const uint8_t block[3] = {1, 2, 3};
    uint8_t back[3] = {};
    EXPECT_TRUE(m.DataToStack(block, 3));
    EXPECT_TRUE(m.DataFromStack(back, 3));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), std::vector<uint8_t>(block, block + 3));
    EXPECT_EQ(m.CodeFaults(), 0);

    // A variable whose bytes are not in use: reads 0, writes nothing, fails.
    m.IntToStack(265);
    const TIntStackVar far = m.PIntStackVar();
    EXPECT_FALSE(far.Valid());
    far.Set(1);
    EXPECT_EQ(far.Get(), 0);
    EXPECT_EQ(m.DataStack.ErrorCode, -2);
    // One fault for the variable as a whole, not one more for each Set or Get on it.
    EXPECT_EQ(m.CodeFaults(), 1);
    // Lowers the top by 268 to 0, so the next pop meets an empty stack. It returns 0 and counts as
    // the second fault.
    EXPECT_TRUE(m.DataStack.Lower(268));
    EXPECT_EQ(m.IntFromStack(), 0);  // nothing left to pop
    EXPECT_EQ(m.CodeFaults(), 2);
}

TEST(SeqInterpreterBuiltins, ChecksOfBothStacks)
{
    TDataStack d(16);
    EXPECT_TRUE(d.Check(15));
    EXPECT_FALSE(d.Check(16));  // the last byte is never used
    EXPECT_EQ(d.ErrorCode, -2);
    EXPECT_FALSE(d.Check(-1));
    TExecStack e(2);
    EXPECT_TRUE(e.PushExec(7));
    EXPECT_TRUE(e.PushExec(8));
    EXPECT_FALSE(e.PushExec(9));
    EXPECT_EQ(e.ErrorCode, -2);
    EXPECT_EQ(e.PopExec(), 8);
    EXPECT_EQ(e.PopExec(), 7);
    // The push that failed left -2 behind. Clearing it shows that the next -2 comes from popping
    // an empty stack.
    e.ErrorCode = 0;
    EXPECT_EQ(e.PopExec(), 0);
    EXPECT_EQ(e.ErrorCode, -2);
}

// ---- Files, restart, events ---------------------------------------------------------------

// Opens a file below Folder for the TEXT variable whose address is on top of
// the stack; counts the files destroyed.
struct TFileHost {
    // The built-ins capture this, so a host must stay in place and outlive the runs that call
    // them.
    explicit TFileHost(const QString& AFolder) : Folder(AFolder) {}
    QString Folder;
    int Opened = 0;
    TFuncRef Open = MakeFuncRef([this](TSeqInterpreter& I) {
        const TTextStackVar v = I.PTextStackVar();
        // The files are numbered from 1, so the first one opened by a host is out1.txt.
        auto f = std::make_unique<QFile>(Folder + "/out" + QString::number(++Opened) + ".txt");
        if (f->open(QIODevice::WriteOnly))
            I.AttachTextFile(v, std::move(f), tfOutput);
    });
    // Pops the string first and then the address below it, so a program pushes the address first.
    // Both are popped even when the variable has no open file, which keeps the stack balanced.
    TFuncRef Write = MakeFuncRef([](TSeqInterpreter& I) {
        const QByteArray s = I.StrFromStack();
        if (QFile* f = I.TextFile(I.PTextStackVar()))
            f->write(s + "\r\n");
    });
    TFuncRef Close = MakeFuncRef([](TSeqInterpreter& I) { I.CloseTextFile(I.PTextStackVar()); });
};

TEST(SeqInterpreterRestart, ARestartAfterABreakInsideAProcedureBeginsAfresh)
{
    TTempFolder dir;
    TFileHost host(dir.Path());
    // A global TEXT at 0; a procedure that opens it and loops forever.
    TMachine t([&](TSeqGenerator& g) {
        g.AllocOp(SeqTextSize);
        g.CallOp(3);
        // The end of the program, one past the last instruction at 9. It is not reached, because
        // the procedure does not return.
        g.AbsJmpOp(10);
        g.SetStackOp(true, 4);           // 3
        g.AdrToStackOp(0, true);
        g.ExecOp(host.Open, 0);
        g.AdrToStackOp(0, true);         // 6
        g.StrLitOp("line");
        g.ExecOp(host.Write, 0);         // 8
        g.AbsJmpOp(6);                   // 9
    });
    TSeqInterpreter& m = t.M;
    // The first 8 steps are Alloc, Call, SetStack, the address, Open, the address, the string and
    // Write. The jump back and one more round make 12, so two lines are written and the break
    // falls inside the procedure.
    for (int i = 0; i < 12; ++i)
        m.Interpret();
    m.Break();
    // The address and the frame mark of the call that is still open.
    EXPECT_EQ(m.ExecStack.eoe, 2);
    EXPECT_EQ(m.FileList(), QList<int>{0});
    EXPECT_EQ(m.OpenFileCount(), 1);
    m.DataStack.ErrorCode = -2;  // as if a stack error had ended it
    // The ready state is what makes the next start a restart; after the break alone it would
    // continue in the loop.
    m.SetState(ssReady);
    m.StartInterpret();
    EXPECT_EQ(m.State(), ssRunning);
    EXPECT_EQ(m.ExecAdr, 0);
    EXPECT_EQ(m.DataStack.eos, 0);
    EXPECT_EQ(m.ExecStack.eoe, 0);
    EXPECT_EQ(m.DataStack.ErrorCode, 0);
    EXPECT_EQ(m.ExecStack.ErrorCode, 0);
    EXPECT_EQ(m.ProcState, 0);
    EXPECT_TRUE(m.FileList().isEmpty());
    EXPECT_EQ(m.OpenFileCount(), 0);
    QFile written(dir.File("out1.txt"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Both lines can be read back, so the restart closed the file and did not just forget it.
    EXPECT_EQ(written.readAll(), "line\r\nline\r\n");
    m.Interpret();
    // Alloc has run from an empty stack. Had the old data remained, the top would be higher.
    EXPECT_EQ(m.DataStack.eos, SeqTextSize);
}

TEST(SeqInterpreterRestart, ATextFileOfADroppedFrameIsClosed)
{
    TTempFolder dir;
    TFileHost host(dir.Path());
    // A procedure with a local TEXT (at mark + 0) that it opens and leaves open.
    TMachine t([&](TSeqGenerator& g) {
        g.CallOp(2);
        g.AbsJmpOp(7);                    // the end
        g.SetStackOp(true, SeqTextSize);  // 2
        g.AdrToStackOp(0, false);
        g.ExecOp(host.Open, 0);
        g.SetStackOp(false, -SeqTextSize);
        g.RetOp();
    });
    TSeqInterpreter& m = t.M;
    // Call, SetStack, the address and Open. The procedure now stands before its dropping SetStack
    // with the file still open.
    for (int i = 0; i < 4; ++i)
        m.Interpret();
    EXPECT_EQ(m.OpenFileCount(), 1);
    // The list holds addresses of variables. The local has address 0 here because nothing was on
    // the stack before the call.
    EXPECT_EQ(m.FileList(), QList<int>{0});
    m.Interpret();  // the dropping SetStack
    // The bytes of the variable are free for other data from here on, so no later instruction
    // could close the file through it.
    EXPECT_EQ(m.OpenFileCount(), 0);
    EXPECT_TRUE(m.FileList().isEmpty());
}

TEST(SeqInterpreterRestart, AHandleOfAClosedFileNamesNothing)
{
    TTempFolder dir;
    TFileHost host(dir.Path());
    TSeqInterpreter m(4096, nullptr, 16);
    // Room for two TEXT records, the original at 0 and the copy right behind it.
    m.DataStack.Raise(2 * SeqTextSize);
    m.IntToStack(0);
    (*host.Open)(m);
    // A copy of the record (a TEXT value parameter) closes the file.
    std::memcpy(m.DataStack.data.data() + SeqTextSize, m.DataStack.data.data(), SeqTextSize);
    m.IntToStack(SeqTextSize);
    const TTextStackVar copy = m.PTextStackVar();
    EXPECT_NE(m.TextFile(copy), nullptr);
    EXPECT_TRUE(m.CloseTextFile(copy));
    // The file was opened through the variable at 0 but closed through its copy, and no entry for
    // the first address may remain.
    EXPECT_TRUE(m.FileList().isEmpty());
    m.IntToStack(0);
    const TTextStackVar original = m.PTextStackVar();
    // Closing changed the copy, so this record still claims to be open for output. TextFile must
    // go by the handle and not by the recorded mode.
    EXPECT_EQ(original.Mode(), tfOutput);
    EXPECT_EQ(m.TextFile(original), nullptr);
    // The slot is used again: the old handle still names nothing.
    m.IntToStack(SeqTextSize);
    (*host.Open)(m);
    EXPECT_EQ(m.OpenFileCount(), 1);
    EXPECT_EQ(m.TextFile(original), nullptr);
    // Refused, and the newer file stays open, although the old record is a copy from the time of
    // the first one. The record itself is set to closed.
    EXPECT_FALSE(m.CloseTextFile(original));
    EXPECT_EQ(m.OpenFileCount(), 1);
    EXPECT_EQ(original.Mode(), tfClosed);
}

TEST(SeqInterpreterRestart, OutputFilesAreClosedWhenTheInterpreterGoes)
{
    TTempFolder dir;
    TFileHost host(dir.Path());
    {
        TSeqInterpreter m(4096, nullptr, 16);
        m.DataStack.Raise(SeqTextSize);
        m.IntToStack(0);
        (*host.Open)(m);
        // Address first and string second, in the order in which Write takes them off again.
        m.IntToStack(0);
        m.StrToStack("kept");
        (*host.Write)(m);
        // Still open when the block ends, so what the file holds afterwards depends on the
        // destructor of the interpreter.
        EXPECT_EQ(m.OpenFileCount(), 1);
    }
    QFile written(dir.File("out1.txt"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "kept\r\n");
}

TEST(SeqInterpreterEvents, StateChangesOnceLinesAndMessages)
{
    std::vector<std::string> events;
    TSeqInterpreter m(1024, Assemble([](TSeqGenerator& g) {
                          g.LineOp(7);
                          g.LineOp(8);
                      }),
                      16);
    // Attached before the start, unlike with TMachine, so the change from ready to running is
    // recorded as well.
    m.OnStateChanged = [&](TSeqInterpreter&, int Old, int New) {
        events.push_back("state " + std::to_string(Old) + ">" + std::to_string(New));
    };
    m.OnNewLine = [&](TSeqInterpreter&, int Line) { events.push_back("line " + std::to_string(Line)); };
    m.OnSeqMessage = [&](TSeqInterpreter&, const QString& S) { events.push_back("msg " + S.toStdString()); };
    EXPECT_TRUE(m.HasCode());
    EXPECT_EQ(m.State(), ssReady);
    // The machine is ready already, so this must not produce an event. The expected list begins
    // with the start.
    m.SetState(ssReady);
    m.StartInterpret();
    m.SeqMessage(QStringLiteral("Wait(1.0)"));
    RunToEnd(m);
    // The first call changes the finished state to broken; the second call and Break find it
    // broken and stay silent.
    m.SetState(ssBroken);
    m.SetState(ssBroken);
    m.Break();
    const std::vector<std::string> expected = {"state 1>2", "msg Wait(1.0)", "line 7",   "line 8",
                                               "state 2>4", "state 4>3"};
    EXPECT_EQ(events, expected);
    // Room for 16 instructions but none emitted: HasCode goes by what the code contains, not by
    // its being there.
    m.SetCode(std::make_shared<TSeqCode>(16));
    EXPECT_FALSE(m.HasCode());
}

TEST(SeqInterpreterEvents, AStartWithoutInstructionsFinishes)
{
    // Without any code the first step finishes the run instead of counting as an error.
    TSeqInterpreter m(1024, nullptr, 16);
    m.StartInterpret();
    m.Interpret();
    EXPECT_EQ(m.State(), ssFinished);
}

// ---- Pacing on the manual clock --------------------------------------------------------

std::shared_ptr<TSeqCode> Plain(int N)
{
    // Each instruction reports its line, so the number of OnNewLine events is the number of
    // instructions run.
    return Assemble([N](TSeqGenerator& g) {
        for (int i = 0; i < N; ++i)
            g.LineOp(i + 1);
    });
}

TEST(SeqInterpreterPacing, NPlainInstructionsTakeNTicksOf75Ms)
{
    TManualClock clock(5000);
    // Has to be in place before the interpreter starts, since the start time and the pacing read
    // the clock it installs.
    TScopedClock scoped(clock);
    constexpr int n = 12;
    TSeqInterpreter m(1024, Plain(n), 16);
    int lines = 0;
    m.OnNewLine = [&](TSeqInterpreter&, int) { ++lines; };
    m.StartInterpret();
    EXPECT_EQ(m.StartTime(), 5000u);
    for (int k = 1; k <= n; ++k) {
        // The first poll after the start runs at once. Round k runs its instruction at 5000 + (k -
        // 1) * 75.
        m.Poll();
        EXPECT_EQ(lines, k);
        clock.Advance(74);
        m.Poll();
        EXPECT_EQ(lines, k);  // not before 75 ms
        clock.Advance(1);
    }
    EXPECT_EQ(m.State(), ssFinished);
    // The last instruction ran at 5825, and its own 75 ms bring the clock to 5900.
    EXPECT_EQ(clock.TickCount(), 5000u + n * 75);
}

TEST(SeqInterpreterPacing, AStartIsNoticedWithin750Ms)
{
    TManualClock clock(100);
    TScopedClock scoped(clock);
    TSeqInterpreter m(1024, Plain(1), 16);
    m.StartInterpret();
    m.Poll();
    EXPECT_EQ(m.State(), ssFinished);
    clock.Advance(75);
    // This look, at 175, finds nothing to run, so the next one is due at 925.
    m.Poll();  // idle from now on
    clock.Advance(300);
    // A finished machine is set to ready so that the start begins afresh.
    m.SetState(ssReady);
    m.StartInterpret();
    uint32_t waited = 0;
    // The second start is at 475 and does not bring the look forward, so the wait is 925 - 475 =
    // 450 ms. The limit of 1000 ends the loop if the start is not noticed at all.
    while (m.State() == ssRunning && waited <= 1000) {
        m.Poll();
        // Leaves before the clock moves on, so waited is the time of the poll that ran the
        // program.
        if (m.State() != ssRunning)
            break;
        clock.Advance(10);
        waited += 10;
    }
    EXPECT_EQ(m.State(), ssFinished);
    EXPECT_LE(waited, 750u);
    EXPECT_GE(waited, 400u);  // the look due 750 ms after the last one
}

TEST(SeqInterpreterPacing, ThreeInterpretersAdvanceIndependently)
{
    TManualClock clock(1000);
    TScopedClock scoped(clock);
    std::vector<std::unique_ptr<TSeqInterpreter>> ms;
    // The size is fixed before the handlers refer to it. The Tag of the sender picks the counter,
    // so one handler serves all three.
    std::vector<int> lines(3, 0);
    for (int k = 0; k < 3; ++k) {
        // 50 instructions are far more than the test runs, so none of the three can finish early.
        ms.push_back(std::make_unique<TSeqInterpreter>(1024, Plain(50), 16));
        ms[size_t(k)]->Tag = k;
        ms[size_t(k)]->OnNewLine = [&lines](TSeqInterpreter& S, int) { ++lines[size_t(S.Tag)]; };
    }
    ms[0]->StartInterpret();
    clock.Advance(25);
    ms[1]->StartInterpret();
    clock.Advance(25);
    ms[2]->StartInterpret();
    const auto pollAll = [&] {
        for (auto& m : ms)
            m->Poll();
    };
    // 5 ms steps for 300 ms: each advances on its own 75 ms rhythm.
    for (int t = 0; t < 60; ++t) {
        pollAll();
        clock.Advance(5);
    }
    // The polls go from 1050 to 1345. Each machine steps at its first poll at 1050 and then at
    // 1125, 1200 and 1275; the next step would be at 1350.
    EXPECT_EQ(lines, (std::vector<int>{4, 4, 4}));
    ms[1]->Break();
    for (int t = 0; t < 30; ++t) {
        pollAll();
        clock.Advance(5);
    }
    // The 30 polls from 1350 to 1495 give the two running machines steps at 1350 and 1425. The
    // broken one stays at 4 and does not hold up the others.
    EXPECT_EQ(lines, (std::vector<int>{6, 4, 6}));
    EXPECT_TRUE(ms[0]->IsRunning());
    EXPECT_TRUE(ms[2]->IsRunning());
}

}  // namespace
