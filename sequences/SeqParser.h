#pragma once
// The sequence compiler: owns the scanner, the symbol table, the generator
// and the code array; registers built-ins, compiles a ".seq" source in one
// pass of recursive descent into stack code, and stores and loads code files.
//
// Use (the runner's order): InitParser(4096, 0x4FFF); Scanner.OpenSourceFile;
// ResetParser; register the built-ins (SetInitFunc, SetExitFunc, the generic
// library, the analyzer's set); Parse; when ErrorCount is 0 StoreCode and
// StoreDefinition, hand Code to the interpreter; Scanner.CloseSourceFile;
// DoneParser. Loading instead of compiling: InitParser, ResetParser, the same
// registration, LoadCode.
//
// Only the first error of a compilation is reported (Scanner.Mark with the
// number 1 and the text of ErrorText, or 32 with "Sequence too big").
// Main thread only.
#include "sequences/SeqCode.h"
#include "sequences/SeqScanner.h"
#include "sequences/SeqSymbols.h"
#include "sequences/SeqTypes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <memory>

// Program name and version text of a code or definition file: each a length
// byte and up to 40 characters (82 bytes in a file).
struct THeader {
    static constexpr int FieldLength = 40;
    static constexpr int FileSize = 82;
    QByteArray Name;
    QByteArray Version;
};

// The text of a compiler error code (empty for a code without text).
QByteArray SeqErrorText(int Code);

class TSeqParser {
public:
    static constexpr int DefaultCodeSize = 4096;
    static constexpr int DefaultStackSize = 0x4FFF;
    // The version text the runner gives its parsers.
    static constexpr const char* CodeVersion = "KQSeq 1.0";

    THeader Header;
    int ErrorCode = 0;   // last error raised (0 none)
    int ErrorCount = 0;  // errors reported in this compilation (0 or 1)
    TObjList ObjList;
    int vType = vtNone;  // type of the expression just compiled
    bool Display = false;
    TSeqMemo* Trace = nullptr;  // rule trace when Display is set
    TFuncRef InitFunc;
    TFuncRef ExitFunc;
    int dAdr = 0;  // next free data address of a global
    TSeqScanner Scanner;
    std::unique_ptr<TSeqGenerator> Generator;
    uint16_t StackSize = 0;
    // The code array; the interpreter may keep a reference to it after the
    // parser has replaced it.
    std::shared_ptr<TSeqCode> Code;

    explicit TSeqParser(const QByteArray& Version, bool ADisplay = false);
    virtual ~TSeqParser();
    TSeqParser(const TSeqParser&) = delete;
    TSeqParser& operator=(const TSeqParser&) = delete;

    // A fresh code array of CodeSize instructions and its generator, then
    // ResetParser.
    void InitParser(int CodeSize, int AStackSize);
    // Empty symbol table, ErrorCode 0 (ErrorCount untouched), keywords only
    // in the identifier buffer.
    void ResetParser();
    // Compiles the source the scanner has open; ErrorCount 0 is success and
    // the code is in Code. Only the first error is reported.
    void Parse();
    // ResetParser and frees the generator; the code stays.
    void DoneParser();

    // Stores the code; reports the first error of a compilation.
    virtual void Error(int Code);
    // "Sequence too big" (Mark 32) when the generator ran out of room.
    void CheckError();

    // ---- Registration (before each compilation and each load) ----------
    // A built-in variable: reading calls Getter (pushes), assigning Setter (pops).
    void CreatRWVarObj(const QByteArray& Name, int TypeCode, FuncType Getter, FuncType Setter);
    // A built-in procedure with its parameter letters (Part of the call syntax:
    // R I B S T value, r i b s t variable; "" or "-" none).
    void CreatCallFuncObj(const QByteArray& Name, const QByteArray& ParStr, FuncType Fct);
    // A built-in function pushing one value of ResultType.
    void CreatFuncReturnObj(const QByteArray& Name, const QByteArray& ParStr, FuncType Fct, int ResultType);
    void CreateRealConst(const QByteArray& Name, double Value);
    void CreateIntConst(const QByteArray& Name, int32_t Value);
    void CreateBoolConst(const QByteArray& Name, bool Value);
    void CreateStrConst(const QByteArray& Name, const QByteArray& Value);  // cut to 80
    void SetInitFunc(FuncType Fct);
    void SetExitFunc(FuncType Fct);

    // ---- Lookup ---------------------------------------------------------
    // The newest entry at index First or later whose name equals the name
    // stored at buffer position Pos; null when none.
    TParseObj* FindObject(int First, int Pos);
    // Adds Template under the name at the scanner's idPos (which becomes
    // permanent), unless an entry from First on has that name: error 23 then,
    // and null.
    TParseObj* AddObject(int First, const TParseObj& Template);

    // ---- Files ------------------------------------------------------------
    // The ".cod" file; 0 or an I/O result code (3 folder missing, 5 cannot
    // be created or written).
    int StoreCode(const QString& FileName);
    // Replaces the code by the file's; the result is ErrorCode (0 success;
    // 103 no file, 42 other version, 14 file too short, 104 unbound or
    // invalid content). On failure no code is left (LastAdr 0).
    int LoadCode(const QString& FileName, int Capacity);
    // The ".def" file: 0, or -3 when it cannot be created.
    int StoreDefinition(const QString& FileName);

    // The bytes StoreCode writes and LoadCode reads.
    QByteArray CodeFileData();
    int LoadCodeData(const QByteArray& Data, int Capacity);
    QByteArray DefinitionData();

private:
    struct TParseStop {};
    void Fail(int Code);  // Error, then ends the compilation
    void TooBig();        // "Sequence too big", then ends the compilation
    void Register(const QByteArray& Name, const TParseObj& Template);
    void NewCode(int Capacity);
    void Next();  // the next symbol; a full identifier buffer ends the compilation
    void Expect(Symboltype Sym, int Code);
    void ReportScannerError();  // a pending scanner error ends the compilation
    void Nest();                // one level deeper (statements, factors)
    void TraceRule(const char* Name);
    TParseObj* Declare(int First, const TParseObj& Template);

    // Grammar rules.
    void Program();
    void DeclarationPart(bool Global, int First, int32_t& LocalBytes);
    void VariableDeclaration(bool Global, int First, int32_t& LocalBytes);
    void ConstantDeclaration(int First);
    int TypeSpec(TArraySpecs& Specs, int& ElemType, int32_t& Size);
    void ArrayType(TArraySpecs& Specs, int& ElemType, int32_t& Size);
    int32_t ConstBound();
    void Procedure();
    int32_t ParameterList(TParseObj& Proc);
    void Block(bool Main);
    void StatementSequence(std::initializer_list<Symboltype> Closers);
    void Statement();
    void AssignOrCall();
    void IfStatement();
    void WhileStatement();
    void RepeatStatement();
    void ForStatement();
    void CaseStatement();
    void CaseBranch();
    int32_t CaseLabelValue();
    void LoadSelector(const TParseObj& Sel);
    void Relation();
    void SimpleExpression();
    void Term();
    void Factor();
    void Index(const TParseObj& Var);
    void Arguments(const TParseObj& Callee);
    void VarArgument(int Type);
    void MatchOperands(int Left, int Right);
    void AssignConversion(int Target);
    void LoadScalar(const TParseObj& Var);
    void StoreScalar(const TParseObj& Var);

    bool FParsing = false;
    bool FTextAllowed = false;  // while a value argument of a TEXT parameter is compiled
    int FDepth = 0;
    int FProcIndex = -1;  // list index of the procedure being compiled
};
