#pragma once
// A small fixed registration of built-ins for the sequence-language tests,
// fuzz targets and benchmarks: constants of every type, two built-in
// variables, procedures and functions with value and variable parameters,
// and the init and exit functions.
//
// Each callback keeps the stack as its signature says and does nothing else:
// it pops its arguments and pushes a zero of its result type (a variable's
// getter pushes, its setter pops), so any compiled program runs on the
// machine with a balanced stack. Tests that run programs replace callbacks by
// name (TSeqTestOverrides); registration order and names never change.
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqParser.h"

#include <QByteArray>
#include <QHash>

namespace {

// Bytes an argument of a parameter letter takes on the data stack: a
// variable parameter (lower case) is a 4-byte address.
inline int SeqTestArgumentSize(char Letter)
{
    switch (Letter) {
    case 'R': return 8;
    case 'I': return 4;
    case 'B': return 1;
    case 'S': return SeqStringSize;
    case 'T': return SeqTextSize;
    default: return 4;
    }
}

// Pops the arguments of Letters (the last on top) and pushes a zero of
// ResultType (nothing for vtNone).
inline FuncType SeqStackOnly(const QByteArray& Letters, int ResultType)
{
    return [Letters, ResultType](TSeqInterpreter& I) {
        uint8_t scratch[SeqTextSize];
        for (qsizetype k = Letters.size() - 1; k >= 0; --k)
            I.DataFromStack(scratch, SeqTestArgumentSize(Letters[k]));
        switch (ResultType) {
        case vtDouble: I.DoubleToStack(0); break;
        case vtInteger: I.IntToStack(0); break;
        case vtBoolean: I.BoolToStack(false); break;
        case vtString: I.StrToStack(QByteArray()); break;
        default: break;
        }
    };
}

// Callbacks given by name in place of the stack-only ones; a built-in
// variable's getter is keyed by its name, its setter by its name and ":=".
using TSeqTestOverrides = QHash<QByteArray, FuncType>;

inline void RegisterSeqTestHost(TSeqParser& P, const TSeqTestOverrides& Overrides = {})
{
    const auto pick = [&Overrides](const QByteArray& Key, FuncType Default) {
        const auto it = Overrides.constFind(Key);
        return it != Overrides.constEnd() ? *it : Default;
    };
    const auto variable = [&](const QByteArray& Name, int Type) {
        P.CreatRWVarObj(Name, Type, pick(Name, SeqStackOnly("", Type)),
                        pick(Name + ":=", SeqStackOnly(QByteArray(1, "RIBS?T"[Type]), vtNone)));
    };
    const auto procedure = [&](const QByteArray& Name, const QByteArray& Letters) {
        P.CreatCallFuncObj(Name, Letters, pick(Name, SeqStackOnly(Letters == "-" ? QByteArray() : Letters, vtNone)));
    };
    const auto function = [&](const QByteArray& Name, const QByteArray& Letters, int Type) {
        P.CreatFuncReturnObj(Name, Letters, pick(Name, SeqStackOnly(Letters == "-" ? QByteArray() : Letters, Type)),
                             Type);
    };
    P.SetInitFunc(pick("<init>", [](TSeqInterpreter&) {}));
    P.SetExitFunc(pick("<exit>", [](TSeqInterpreter&) {}));
    P.CreateIntConst("Com1", 1);
    P.CreateIntConst("Com2", 2);
    P.CreateStrConst("Esc", "Esc");
    P.CreateBoolConst("TRUE", true);
    P.CreateBoolConst("FALSE", false);
    P.CreateRealConst("Pi", 3.14159265358979);
    P.CreateIntConst("Input", 0);
    P.CreateIntConst("Output", 1);
    variable("Level", vtInteger);
    variable("Voltage", vtDouble);
    variable("Caption", vtString);
    procedure("Wait", "I");
    procedure("Beep", "-");
    procedure("Show", "S");
    function("SQRT", "R", vtDouble);
    function("AddInt", "II", vtString);
    function("AddDouble", "RII", vtString);
    function("ParseInt", "si", vtBoolean);
    function("ODD", "I", vtBoolean);
    function("SeqTime", "-", vtDouble);
    procedure("Open", "tSI");
    procedure("Writeln", "tS");
    procedure("Close", "t");
    function("eof", "t", vtBoolean);
    // Appended later: the positions above stay (code-file seeds depend on them).
    procedure("Halt", "-");
    function("length", "S", vtInteger);
    function("StrCopy", "SII", vtString);
    function("UpStr", "S", vtString);
    function("Round", "R", vtInteger);
    function("TRUNC", "R", vtInteger);
    function("ABS", "R", vtDouble);
    function("MIN", "RR", vtDouble);
    function("MAX", "RR", vtDouble);
    procedure("Readln", "ts");
    function("FileExist", "S", vtBoolean);
    function("CHR", "I", vtString);
    function("AddTime", "-", vtString);
    function("AddDate", "-", vtString);
    procedure("ErrorWindow", "S");
}

// A parser as the runner prepares it: code array, stack size, registration.
inline void PrepareSeqTestParser(TSeqParser& P, int CodeSize = TSeqParser::DefaultCodeSize)
{
    P.InitParser(CodeSize, TSeqParser::DefaultStackSize);
    P.ResetParser();
    RegisterSeqTestHost(P);
}

}  // namespace
