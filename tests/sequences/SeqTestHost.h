#pragma once
// A small fixed registration of built-ins for the sequence-language tests,
// fuzz targets and benchmarks: constants of every type, two built-in
// variables, procedures and functions with value and variable parameters,
// and the init and exit functions. The callbacks do nothing; tests tell them
// apart by the references the parser keeps.
#include "sequences/SeqParser.h"

namespace {

inline void RegisterSeqTestHost(TSeqParser& P)
{
    const FuncType none = [](TSeqInterpreter&) {};
    P.SetInitFunc(none);
    P.SetExitFunc(none);
    P.CreateIntConst("Com1", 1);
    P.CreateIntConst("Com2", 2);
    P.CreateStrConst("Esc", "Esc");
    P.CreateBoolConst("TRUE", true);
    P.CreateBoolConst("FALSE", false);
    P.CreateRealConst("Pi", 3.14159265358979);
    P.CreateIntConst("Input", 0);
    P.CreateIntConst("Output", 1);
    P.CreatRWVarObj("Level", vtInteger, none, none);
    P.CreatRWVarObj("Voltage", vtDouble, none, none);
    P.CreatRWVarObj("Caption", vtString, none, none);
    P.CreatCallFuncObj("Wait", "I", none);
    P.CreatCallFuncObj("Beep", "-", none);
    P.CreatCallFuncObj("Show", "S", none);
    P.CreatFuncReturnObj("SQRT", "R", none, vtDouble);
    P.CreatFuncReturnObj("AddInt", "II", none, vtString);
    P.CreatFuncReturnObj("AddDouble", "RII", none, vtString);
    P.CreatFuncReturnObj("ParseInt", "si", none, vtBoolean);
    P.CreatFuncReturnObj("ODD", "I", none, vtBoolean);
    P.CreatFuncReturnObj("SeqTime", "-", none, vtDouble);
    P.CreatCallFuncObj("Open", "tSI", none);
    P.CreatCallFuncObj("Writeln", "tS", none);
    P.CreatCallFuncObj("Close", "t", none);
    P.CreatFuncReturnObj("eof", "t", none, vtBoolean);
    // Appended later: the positions above stay (code-file seeds depend on them).
    P.CreatCallFuncObj("Halt", "-", none);
    P.CreatFuncReturnObj("length", "S", none, vtInteger);
    P.CreatFuncReturnObj("StrCopy", "SII", none, vtString);
    P.CreatFuncReturnObj("UpStr", "S", none, vtString);
    P.CreatFuncReturnObj("Round", "R", none, vtInteger);
    P.CreatFuncReturnObj("TRUNC", "R", none, vtInteger);
    P.CreatFuncReturnObj("ABS", "R", none, vtDouble);
    P.CreatFuncReturnObj("MIN", "RR", none, vtDouble);
    P.CreatFuncReturnObj("MAX", "RR", none, vtDouble);
    P.CreatCallFuncObj("Readln", "ts", none);
    P.CreatFuncReturnObj("FileExist", "S", none, vtBoolean);
    P.CreatFuncReturnObj("CHR", "I", none, vtString);
    P.CreatFuncReturnObj("AddTime", "-", none, vtString);
    P.CreatFuncReturnObj("AddDate", "-", none, vtString);
    P.CreatCallFuncObj("ErrorWindow", "S", none);
}

// A parser as the runner prepares it: code array, stack size, registration.
inline void PrepareSeqTestParser(TSeqParser& P, int CodeSize = TSeqParser::DefaultCodeSize)
{
    P.InitParser(CodeSize, TSeqParser::DefaultStackSize);
    P.ResetParser();
    RegisterSeqTestHost(P);
}

}  // namespace
