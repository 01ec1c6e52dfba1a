#pragma once
// Compiling a program under a registration and running it on the machine,
// and reading what it left: the globals in declaration order as texts.
#include "sequences/SeqBytes.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqParser.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// A value on the data stack as text: INTEGER, DOUBLE, "T"/"F" for a BOOLEAN
// (its byte otherwise), 'text', the mode of a TEXT.
inline std::string SeqValueAt(const TSeqInterpreter& M, int Adr, int Type)
{
    const uint8_t* p = M.DataStack.data.data() + Adr;
    switch (Type) {
    case vtDouble: return QString::number(GetF64(p, 0), 'g', 15).toStdString();
    case vtInteger: return std::to_string(GetI32(p, 0));
    case vtBoolean: return p[0] == 1 ? "T" : p[0] == 0 ? "F" : std::to_string(p[0]);
    case vtString: return "'" + GetShortString(p, 0, 255).toStdString() + "'";
    case vtText: {
        const uint16_t mode = GetU16(p, TTextFile::ModeOffset);
        return mode == tfClosed ? "closed" : mode == tfOutput ? "output" : mode == tfInput ? "input" : "?";
    }
    default: return "?";
    }
}

// The program's globals in declaration order: "NAME=value", arrays as
// "NAME=[v,v,...]".
inline std::vector<std::string> SeqGlobals(const TSeqParser& P, const TSeqInterpreter& M)
{
    std::vector<std::string> out;
    for (int i = 0; i < P.ObjList.Count(); ++i) {
        const TParseObj& o = P.ObjList[i];
        if (o.obClass != ObjectClass::VarObject)
            continue;
        std::string s = P.Scanner.GetIdent(o.Name).toStdString() + "=";
        if (o.vAdr + o.vSize > M.DataStack.eos) {
            out.push_back(s + "<not allocated>");
            continue;
        }
        if (o.varId == vtArray) {
            s += "[";
            for (int64_t e = 0; e < o.ArSpecs.Elements(); ++e)
                s += (e ? "," : "") + SeqValueAt(M, int(o.vAdr + e * o.ArSpecs.ElemSize), o.arType);
            s += "]";
        } else {
            s += SeqValueAt(M, o.vAdr, o.varId);
        }
        out.push_back(s);
    }
    return out;
}

// One global of the program by name (upper case), as SeqGlobals writes its
// value; "" when there is none.
inline std::string SeqGlobal(const TSeqParser& P, const TSeqInterpreter& M, const std::string& Name)
{
    for (const std::string& g : SeqGlobals(P, M))
        if (g.compare(0, Name.size() + 1, Name + "=") == 0)
            return g.substr(Name.size() + 1);
    return std::string();
}

struct TSeqRun {
    QByteArray CompileError;  // text of the first error, empty when compiled
    int State = 0;
    int Steps = 0;
    int Faults = 0;
    int StackLeft = 0;  // bytes above the globals, exec entries
    int ExecLeft = 0;
    std::vector<std::string> Globals;
};

using TSeqRegistration = std::function<void(TSeqParser&)>;

// Compiles as the runner does (InitParser, ResetParser, the registration,
// Parse) into P; the text of the first error, empty when compiled.
inline QByteArray SeqCompile(TSeqParser& P, const QByteArray& Source, const TSeqRegistration& Register)
{
    QByteArray error;
    P.InitParser(TSeqParser::DefaultCodeSize, TSeqParser::DefaultStackSize);
    P.Scanner.OpenSourceText(Source);
    P.ResetParser();
    Register(P);
    P.Scanner.OnError = [&error](TSeqScanner&, QPoint APos, int, const QByteArray& Text) {
        if (error.isEmpty())
            error = "line " + QByteArray::number(APos.y() + 1) + ":" + Text;
    };
    P.Parse();
    P.Scanner.OnError = nullptr;
    return P.ErrorCount == 0 ? QByteArray() : error.isEmpty() ? QByteArray("error") : error;
}

// Starts the program afresh and steps it until it stops (at most MaxSteps);
// Between (when set) runs after every step (the operator at a window the
// run waits for).
inline TSeqRun SeqRunOn(TSeqParser& P, TSeqInterpreter& M, int MaxSteps,
                        const std::function<void()>& Between = nullptr)
{
    TSeqRun r;
    M.SetCode(P.Code);
    M.SetState(ssReady);
    M.StartInterpret();
    while (M.IsRunning() && r.Steps < MaxSteps) {
        M.Interpret();
        ++r.Steps;
        if (Between)
            Between();
    }
    r.State = M.State();
    r.Faults = M.CodeFaults();
    r.StackLeft = M.DataStack.eos - P.dAdr;
    r.ExecLeft = M.ExecStack.eoe;
    r.Globals = SeqGlobals(P, M);
    return r;
}

inline TSeqRun SeqCompileAndRun(const QByteArray& Source, const TSeqRegistration& Register, int MaxSteps = 200000,
                                const std::function<void()>& Between = nullptr)
{
    TSeqParser p(TSeqParser::CodeVersion);
    TSeqRun r;
    r.CompileError = SeqCompile(p, Source, Register);
    if (!r.CompileError.isEmpty())
        return r;
    TSeqInterpreter m(TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries);
    return SeqRunOn(p, m, MaxSteps, Between);
}

// A sample program of resources/.
inline QByteArray SeqSample(const char* Name)
{
    return ReadFileBytes(SourcePath(QStringLiteral("resources/") + QLatin1String(Name)));
}

// Lines each ended with CR LF.
inline QByteArray SeqLines(std::initializer_list<const char*> L)
{
    QByteArray s;
    for (const char* l : L)
        s += QByteArray(l) + "\r\n";
    return s;
}

}  // namespace
