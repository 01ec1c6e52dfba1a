// The grammar of the sequence language, compiled in one pass of recursive
// descent straight into stack code. The first error ends the compilation
// (Fail throws a private marker that Parse catches), so no rule runs on
// after an error.
#include "sequences/SeqParser.h"

#include <stdexcept>
#include <vector>

namespace {

using S = Symboltype;

// Nested statements and factors deeper than this are more than the compiler
// takes ("Sequence too big"); it keeps the recursion off the stack's end.
constexpr int MaxNesting = 200;
// Branches of one CASE.
constexpr int MaxCaseBranches = 256;
// An array larger than this cannot lie on any data stack (16-bit addresses).
constexpr int64_t MaxArrayBytes = 0xFFFF;

// Locals and value parameters both carry LocConstObj (see VariableDeclaration and ParameterList),
// so despite its name that class is assignable and may serve as a FOR or CASE variable. Named
// constants have other classes and are refused.
bool IsVariable(ObjectClass C)
{
    return C == ObjectClass::VarObject || C == ObjectClass::LocVarObj || C == ObjectClass::LocConstObj;
}

bool IsRelation(S Sym)
{
    return Sym == S::Eql || Sym == S::NEq || Sym == S::Lss || Sym == S::LEq || Sym == S::Gtr || Sym == S::GEq;
}

// Whatever is not one of the five listed symbols becomes GEqOp, so the caller must have asked
// IsRelation first, as Relation does.
Operation RelationOp(S Sym)
{
    switch (Sym) {
    case S::Eql: return Operation::EqlOp;
    case S::NEq: return Operation::NEqOp;
    case S::Lss: return Operation::LssOp;
    case S::LEq: return Operation::LEqOp;
    case S::Gtr: return Operation::GtrOp;
    default: return Operation::GEqOp;
    }
}

// The type code of a parameter letter; -1 for a letter that is none.
int LetterType(char L)
{
    // Both cases of a letter give the same type. The case itself says how the parameter is passed,
    // and Arguments looks at that separately.
    switch (L) {
    case 'R': case 'r': return vtDouble;
    case 'I': case 'i': return vtInteger;
    case 'B': case 'b': return vtBoolean;
    case 'S': case 's': return vtString;
    case 'T': case 't': return vtText;
    default: return -1;
    }
}

// The inverse of LetterType: the type code is the index into the table, so the letters must keep
// the order of the codes. Passing by reference adds 32 to the character, so 'I' (73) becomes 'i'
// (105). A code without a letter gives a character that LetterType answers with -1.
char TypeLetter(int Type, bool ByRef)
{
    static constexpr char letters[] = {'R', 'I', 'B', 'S', '?', 'T'};
    const char c = Type >= 0 && Type <= 5 ? letters[Type] : '?';
    return ByRef ? char(c + ('a' - 'A')) : c;
}

}  // namespace

// ---- Helpers -------------------------------------------------------------------

void TSeqParser::Next()
{
    // Only scanner error 35 stops the compilation here. Other codes stay pending in
    // Scanner.ErrorCode until a rule that cares about them calls ReportScannerError.
    Scanner.GetSym();
    if (Scanner.ErrorCode == 35)
        ReportScannerError();
}

// Tests the symbol already read and only then moves on, so on return the scanner stands on the
// symbol after Sym.
void TSeqParser::Expect(Symboltype Sym, int ACode)
{
    if (Scanner.sym != Sym)
        Fail(ACode);
    Next();
}

void TSeqParser::ReportScannerError()
{
    const int c = Scanner.ErrorCode;
    if (c == 0)
        return;
    // The code is cleared before Fail leaves by exception, so the same scanner error is not
    // pending any more afterwards.
    Scanner.ErrorCode = 0;
    Fail(c);
}

// Statement and Factor share this one counter and lower it again at their ends. In x := ((1)); the
// statement and three factors bring it to 4. When Fail throws, the lowering is skipped, which does
// no harm because Parse starts again from 0.
void TSeqParser::Nest()
{
    if (++FDepth > MaxNesting)
        TooBig();
}

void TSeqParser::TraceRule(const char* Name)
{
    if (Display && Trace)
        Trace->AddLine(Name);
}

// The template holds no name: the entry is named after the identifier the scanner read last.
// Callers therefore have to declare before they read another identifier. A null from AddObject
// ends the compilation with error 23.
TParseObj* TSeqParser::Declare(int First, const TParseObj& Template)
{
    TParseObj* o = AddObject(First, Template);
    if (!o)
        Fail(23);
    return o;
}

// ---- Program and declarations -----------------------------------------------------

void TSeqParser::Parse()
{
    // A missing generator is a mistake of the calling program, not of the sequence, so it leaves
    // as a real exception instead of a parse error.
    if (!Generator)
        throw std::logic_error("TSeqParser::Parse called before InitParser");
    // All state of an earlier run is reset, including what an error left half done, so that the
    // same parser can compile again. With dAdr at 0 the globals are laid out from the start of the
    // data stack.
    ErrorCount = 0;
    dAdr = 0;
    vType = vtNone;
    Header.Name.clear();
    FDepth = 0;
    FProcIndex = -1;
    FTextAllowed = false;
    FParsing = true;
    try {
        Program();
        // The last instructions must have found room too.
        CheckError();
    } catch (const TParseStop&) {
    }
    // FProcIndex is still set only if an error struck inside a procedure. Its parameters and
    // locals are then dropped and its result address is cleared, just as Procedure does at its
    // normal end, while the procedure's own entry stays in the table.
    FParsing = false;
    Scanner.IsUpcase = true;
    if (FProcIndex >= 0) {
        ObjList[FProcIndex].fVarAdr = 0;
        ObjList.DeleteFrom(FProcIndex + 1);
        FProcIndex = -1;
    }
}

void TSeqParser::Program()
{
    TSeqGenerator& g = *Generator;
    Next();
    // The call of InitFunc is the first instruction after the line mark, ahead of the code that
    // allocates and clears the globals.
    g.LineOp(1);
    g.ExecOp(InitFunc, InitFuncName);
    if (Scanner.sym == S::PrgSym) {
        // The program name keeps its letter case.
        Scanner.IsUpcase = false;
        // GetSym is called directly instead of Next, so that IsUpcase is set back before an error
        // can be raised. The check for error 35 that Next would have made follows by hand. Only
        // this one symbol is read with its case kept.
        Scanner.GetSym();
        Scanner.IsUpcase = true;
        if (Scanner.ErrorCode == 35)
            ReportScannerError();
        if (Scanner.sym != S::Ident)
            Fail(19);
        Header.Name = Scanner.GetIdent(Scanner.idPos).left(THeader::FieldLength);
        Next();
        Expect(S::Semicolon, 5);
    }
    // Each round takes declarations and then procedures, so the two groups may alternate. The
    // start code of the globals stays in line, and the jumps lead from one group's start code to
    // the next and at last to the main block.
    while (Scanner.sym == S::VarDecl || Scanner.sym == S::ConstDecl || Scanner.sym == S::ProcSym) {
        int32_t unused = 0;
        DeclarationPart(true, 0, unused);
        // The procedures' code is jumped over.
        const int jump = g.CodeAdr();
        // The target is not known yet, so the jump is emitted with -1 and its own address is kept.
        // Fixup later points it at the place the code has reached by then. All forward jumps in
        // these rules are made this way, and CodeAdr must be taken before the jump is emitted.
        g.AbsJmpOp(-1);
        while (Scanner.sym == S::ProcSym || Scanner.sym == S::FuncSym)
            Procedure();
        g.Fixup(jump);
    }
    Block(true);
    g.LineOp(Scanner.Line);
    g.ExecOp(ExitFunc, ExitFuncName);
    // The closing point is only tested; Program does not ask the scanner for anything behind it.
    if (Scanner.sym != S::Pointtype)
        Fail(10);
}

void TSeqParser::DeclarationPart(bool Global, int First, int32_t& LocalBytes)
{
    // Sections may come in any order and number. The first symbol that opens none of them ends the
    // loop and is left for the caller to judge.
    for (;;) {
        if (Scanner.sym == S::VarDecl || Scanner.sym == S::ParDecl) {
            Next();
            while (Scanner.sym == S::Ident)
                VariableDeclaration(Global, First, LocalBytes);
        } else if (Scanner.sym == S::ConstDecl) {
            Next();
            while (Scanner.sym == S::Ident)
                ConstantDeclaration(First);
        } else {
            return;
        }
    }
}

void TSeqParser::VariableDeclaration(bool Global, int First, int32_t& LocalBytes)
{
    // The names come before their type, so each one is entered with its class alone. Once the type
    // has been read, the entries from firstName on are completed together.
    TParseObj t;
    t.obClass = Global ? ObjectClass::VarObject : ObjectClass::LocConstObj;
    const int firstName = ObjList.Count();
    for (;;) {
        // This has to stand before Next, because reading on to the next name would replace the
        // identifier the entry is named after.
        Declare(First, t);
        Next();
        if (Scanner.sym != S::Comma)
            break;
        Next();
        ReportScannerError();
        if (Scanner.sym != S::Ident)
            Fail(19);
    }
    Expect(S::DoublePoint, 22);
    TArraySpecs specs;
    int elemType = vtNone;
    int32_t size = 0;
    const int type = TypeSpec(specs, elemType, size);
    TSeqGenerator& g = *Generator;
    for (int i = firstName; i < ObjList.Count(); ++i) {
        TParseObj& v = ObjList[i];
        v.varId = type;
        v.vSize = size;
        v.ArSpecs = specs;
        v.arType = elemType;
        if (!Global) {
            // Locals are numbered upwards from the frame mark: after an 8-byte local at 0 the next
            // one lies at 8. No code is emitted for them here, since Procedure reserves the whole
            // sum at once.
            v.vAdr = LocalBytes;
            LocalBytes += size;
            continue;
        }
        // Globals lie on the data stack from address 0 in declaration order
        // and start at zero (arrays and TEXT are only allocated).
        v.vAdr = dAdr;
        dAdr += size;
        g.AllocOp(size);
        switch (type) {
        case vtDouble: g.DoubleLitOp(0.0); break;
        case vtInteger: g.IntLitOp(0); break;
        case vtBoolean: g.BoolLitOp(false); break;
        case vtString: g.StrLitOp(QByteArray()); break;
        // This continue belongs to the for loop and skips the StoreOp below. No literal was put on
        // the stack for an array or TEXT, so there would be nothing to store.
        default: continue;
        }
        g.StoreOp(v.vAdr, size);
    }
    Expect(S::Semicolon, 5);
    CheckError();
}

// Leaves the scanner behind the type. Specs and ElemType are written for arrays only; for a scalar
// they keep what the caller put in.
int TSeqParser::TypeSpec(TArraySpecs& Specs, int& ElemType, int32_t& Size)
{
    const S sym = Scanner.sym;
    if (sym == S::ArraySym) {
        ArrayType(Specs, ElemType, Size);
        return vtArray;
    }
    if (sym == S::DoubleSym || sym == S::IntSym || sym == S::BoolSym || sym == S::StrSym || sym == S::Texttype) {
        // The type code is the distance of the symbol from DoubleSym, so the type symbols must
        // stand in the same order as the vt codes. The same subtraction is used for array
        // elements, parameters and function results.
        const int type = int(sym) - int(S::DoubleSym);
        Size = VarTypeSize(type);
        Next();
        return type;
    }
    // Fail throws, so the return below it is not reached.
    Fail(21);
    return vtNone;
}

// Takes a number or the name of an INTEGER constant, with no sign and no expression. A negative
// value can thus come only from a named constant, and ArrayType refuses it.
int32_t TSeqParser::ConstBound()
{
    int32_t v = 0;
    if (Scanner.sym == S::IntNum) {
        v = Scanner.intVal;
    } else if (Scanner.sym == S::Ident) {
        const TParseObj* o = FindObject(0, Scanner.idPos);
        if (!o)
            Fail(1);
        if (o->obClass != ObjectClass::IConst)
            Fail(17);
        v = o->ic;
    } else {
        Fail(17);
    }
    Next();
    return v;
}

void TSeqParser::ArrayType(TArraySpecs& Specs, int& ElemType, int32_t& Size)
{
    Next();
    if (Scanner.sym != S::LBrackets)
        Fail(44);
    Specs = TArraySpecs();
    int dims = 0;
    // The loop's first Next skips the opening bracket, and in later rounds the comma. Bounds are
    // inclusive, so [0..9, 1..3] has 10 times 3, that is 30 elements, and equal bounds make a
    // dimension of one element.
    do {
        Next();
        const int32_t low = ConstBound();
        if (Scanner.sym != S::TwoPoint)
            Fail(46);
        Next();
        const int32_t high = ConstBound();
        if (low > high)
            Fail(47);
        // A bound is one unsigned byte in the specs.
        if (low < 0 || high > 255)
            Fail(17);
        // The count is tested before it is used as an index, so Bounds is not written beyond
        // MaxDims entries.
        if (++dims > TArraySpecs::MaxDims)
            Fail(17);
        Specs.Bounds[size_t(dims - 1)] = {uint8_t(low), uint8_t(high)};
    } while (Scanner.sym == S::Comma);
    if (Scanner.sym != S::RBrackets)
        Fail(45);
    Next();
    if (Scanner.sym != S::OfSym)
        Fail(101);
    Next();
    // An element is one of four scalar types; TEXT and nested arrays are refused.
    const S sym = Scanner.sym;
    if (sym != S::DoubleSym && sym != S::IntSym && sym != S::BoolSym && sym != S::StrSym)
        Fail(17);
    ElemType = int(sym) - int(S::DoubleSym);
    Specs.Dims = dims;
    Specs.ElemSize = VarTypeSize(ElemType);
    // The size is tested in 64 bits before it is narrowed. [0..255, 0..255] has 65536 elements and
    // is one byte over the limit even with one-byte elements.
    const int64_t bytes = Specs.Elements() * Specs.ElemSize;
    if (bytes > MaxArrayBytes)
        Fail(17);
    Size = int32_t(bytes);
    Next();
}

// A constant emits no code. Its value rests in the symbol table, and Factor puts it into the code
// as a literal wherever the name is used.
void TSeqParser::ConstantDeclaration(int First)
{
    CheckError();
    Next();
    if (Scanner.sym != S::Eql)
        Fail(20);
    Next();
    bool negative = false;
    if (Scanner.sym == S::Minus) {
        negative = true;
        Next();
    }
    TParseObj t;
    switch (Scanner.sym) {
    case S::IntNum:
        t.obClass = ObjectClass::IConst;
        // The negation runs in unsigned arithmetic, where wrapping is defined: 5 becomes
        // 4294967291 and is read back as -5. The smallest 32-bit value would map to itself instead
        // of overflowing.
        t.ic = negative ? int32_t(0u - uint32_t(Scanner.intVal)) : Scanner.intVal;
        break;
    case S::ReNum:
        t.obClass = ObjectClass::RConst;
        t.rc = negative ? -Scanner.reVal : Scanner.reVal;
        break;
    case S::StrConst:
        if (negative)
            Fail(3);
        t.obClass = ObjectClass::SConst;
        t.sc = Scanner.sVal.left(MaxConstStringLength);
        break;
    default:
        Fail(7);
    }
    // An error found inside the literal must stop the compilation before the constant gets into
    // the table.
    ReportScannerError();
    // The name read before "=" still lies at idPos (literals do not touch
    // the identifier buffer).
    Declare(First, t);
    Next();
    Expect(S::Semicolon, 5);
}

void TSeqParser::Procedure()
{
    TSeqGenerator& g = *Generator;
    const bool isFunction = Scanner.sym == S::FuncSym;
    Next();
    if (Scanner.sym != S::Ident)
        Fail(19);
    TParseObj t;
    t.obClass = isFunction ? ObjectClass::LocFuncCall : ObjectClass::LocProcCall;
    t.fVarType = vtNone;
    // The entry is made before the body is compiled, so the body can find the procedure's own
    // name. The reference is used to the end of this method while parameters and locals are added,
    // which requires that ObjList does not move its entries.
    TParseObj& proc = *Declare(0, t);
    // Everything behind this index belongs to the procedure. The clean-up below, and the one in
    // Parse after an error, delete from there on.
    FProcIndex = ObjList.Count() - 1;
    Next();
    int32_t parameterBytes = 0;
    if (Scanner.sym == S::LParen)
        parameterBytes = ParameterList(proc);
    else if (Scanner.sym != S::Semicolon && Scanner.sym != S::DoublePoint)
        Fail(2);
    if (isFunction) {
        if (Scanner.sym != S::DoublePoint)
            Fail(22);
        Next();
        const S sym = Scanner.sym;
        if (sym != S::DoubleSym && sym != S::IntSym && sym != S::BoolSym && sym != S::StrSym)
            Fail(17);
        proc.fVarType = int8_t(int(sym) - int(S::DoubleSym));
        Next();
    }
    Expect(S::Semicolon, 5);
    // While the body is compiled, assignments to a function's name store its
    // result just below the first parameter.
    if (isFunction)
        proc.fVarAdr = -(parameterBytes + VarTypeSize(proc.fVarType));
    int32_t localBytes = 0;
    DeclarationPart(false, ObjList.Count() - 1, localBytes);
    proc.fVarSize = localBytes;
    // The entry address must be set before Block, because a recursive call in the body already
    // takes it from the table.
    proc.lJmpAdr = g.CodeAdr();
    g.SetStackOp(true, localBytes);
    Block(false);
    Expect(S::Semicolon, 5);
    // The called code frees its locals and its arguments in one step: 8 bytes of locals and 12 of
    // parameters give -20. Call sites therefore emit nothing after CallOp. A function's result
    // lies below the parameters, is not counted here, and so remains on the stack as the value.
    g.SetStackOp(false, -(localBytes + parameterBytes));
    g.RetOp();
    // A zero address ends the right to assign to the function's name. The parameter entries vanish
    // too, but their types live on in parStr, which is all that later calls are checked against.
    proc.fVarAdr = 0;
    ObjList.DeleteFrom(FProcIndex + 1);
    FProcIndex = -1;
}

// Reads the parameters and returns the bytes they take on the stack. It also gives Proc.parStr one
// letter for each: two INTEGER parameters by reference followed by a DOUBLE by value yield "iiR".
// Empty parentheses are accepted and give 0, as is a semicolon before the closing one.
int32_t TSeqParser::ParameterList(TParseObj& Proc)
{
    const int firstParam = ObjList.Count();
    Next();
    while (Scanner.sym == S::VarDecl || Scanner.sym == S::Ident) {
        const bool byRef = Scanner.sym == S::VarDecl;
        if (byRef)
            Next();
        const int group = ObjList.Count();
        TParseObj t;
        t.obClass = byRef ? ObjectClass::LocVarObj : ObjectClass::LocConstObj;
        for (;;) {
            if (Scanner.sym != S::Ident)
                Fail(19);
            // Tested before Declare, so no entry beyond MaxParameters gets into the table.
            if (ObjList.Count() - firstParam >= MaxParameters)
                Fail(17);
            Declare(firstParam, t);
            Next();
            if (Scanner.sym != S::Comma)
                break;
            Next();
            ReportScannerError();
        }
        Expect(S::DoublePoint, 22);
        const S sym = Scanner.sym;
        if (sym != S::DoubleSym && sym != S::IntSym && sym != S::BoolSym && sym != S::StrSym && sym != S::Texttype)
            Fail(21);
        const int type = int(sym) - int(S::DoubleSym);
        Next();
        for (int i = group; i < ObjList.Count(); ++i) {
            ObjList[i].varId = type;
            // For a variable parameter this is the size of the value behind the address, not of
            // the 4-byte slot. LoadScalar and StoreScalar need it to move the right number of
            // bytes.
            ObjList[i].vSize = VarTypeSize(type);
            Proc.parStr.append(TypeLetter(type, byRef));
        }
        CheckError();
        if (Scanner.sym == S::Semicolon) {
            Next();
            continue;
        }
        if (Scanner.sym != S::RParen)
            Fail(5);
    }
    Expect(S::RParen, 32);
    // The last parameter ends at the frame mark; a variable parameter's slot
    // is its caller's 4-byte address.
    int32_t offset = 0;
    // Offsets are given from the last parameter back to the first, as the arguments were pushed in
    // source order. With value parameters of 4 and 8 bytes the second lies at -8 and the first at
    // -12, and 12 is returned.
    for (int i = ObjList.Count() - 1; i >= firstParam; --i) {
        TParseObj& p = ObjList[i];
        offset -= p.obClass == ObjectClass::LocVarObj ? 4 : p.vSize;
        p.vAdr = offset;
    }
    return -offset;
}

// ---- Statements ---------------------------------------------------------------------

void TSeqParser::Block(bool Main)
{
    TSeqGenerator& g = *Generator;
    if (!(Scanner.sym == S::BeginSym || (Main && Scanner.sym == S::StartSeq)))
        Fail(12);
    Next();
    g.LineOp(Scanner.Line);
    if (Main)
        StatementSequence({S::EndSym, S::EndSeq});
    else
        StatementSequence({S::EndSym});
    // StatementSequence also returns at the end of the text, so that case has to be told apart
    // from a real closing symbol before it is skipped.
    if (Scanner.sym == S::eof)
        Fail(14);
    g.LineOp(Scanner.Line);
    Next();
}

// The closing symbol is left unread, so that the caller can see which one it was. The loop cannot
// stand still: a symbol that starts no statement is taken as an empty statement, and Statement
// then fails for want of a semicolon.
void TSeqParser::StatementSequence(std::initializer_list<Symboltype> Closers)
{
    for (;;) {
        const S sym = Scanner.sym;
        if (sym == S::eof)
            return;
        for (S c : Closers)
            if (sym == c)
                return;
        Statement();
    }
}

void TSeqParser::Statement()
{
    Nest();
    TraceRule("statement");
    switch (Scanner.sym) {
    case S::Ident: AssignOrCall(); break;
    case S::IfSym: IfStatement(); break;
    case S::WhileSym: WhileStatement(); break;
    case S::RepSym: RepeatStatement(); break;
    case S::ForSym: ForStatement(); break;
    case S::CaseSym: CaseStatement(); break;
    default: break;  // the empty statement
    }
    // Without this test a text that breaks off would be reported as a missing semicolon (5)
    // instead of as an unexpected end (14). The semicolon is required after the last statement of
    // a sequence too.
    if (Scanner.sym == S::eof)
        Fail(14);
    Expect(S::Semicolon, 5);
    --FDepth;
}

void TSeqParser::AssignOrCall()
{
    TSeqGenerator& g = *Generator;
    g.LineOp(Scanner.Line);
    const TParseObj* o = FindObject(0, Scanner.idPos);
    if (!o)
        Fail(1);
    const TParseObj& v = *o;
    switch (v.obClass) {
    case ObjectClass::VarObject:
    case ObjectClass::LocVarObj:
    case ObjectClass::LocConstObj: {
        Next();
        const bool isArray = v.varId == vtArray;
        // The order of emission matters: Index leaves the index values on the stack first, the
        // assigned value comes on top of them, and the ArrayOp below finds both.
        if (isArray)
            Index(v);
        Expect(S::Becomes, 9);
        Relation();
        AssignConversion(isArray ? v.arType : v.varId);
        if (!isArray)
            StoreScalar(v);
        else if (v.obClass == ObjectClass::VarObject)
            g.ArrayOp(v.vAdr, arStoreGlobal, v.ArSpecs);
        else if (v.obClass == ObjectClass::LocVarObj)
            g.ArrayOp(v.vAdr, arStoreVarPar, v.ArSpecs);
        else
            g.ArrayOp(v.vAdr, arStoreLocal, v.ArSpecs);
        break;
    }
    // These have no address of their own here: assigning runs the set function with the converted
    // value on the stack, while Factor reads them through the get function.
    case ObjectClass::RWVars:
        Next();
        Expect(S::Becomes, 9);
        Relation();
        AssignConversion(v.rwVarType);
        g.ExecOp(v.rwSetfunc, v.Name);
        break;
    case ObjectClass::RVars:
        Fail(13);
        break;
    case ObjectClass::FarProcCall:
        Next();
        Arguments(v);
        g.ExecOp(v.Exec, v.Name);
        break;
    case ObjectClass::LocProcCall:
        Next();
        Arguments(v);
        g.CallOp(v.lJmpAdr);
        break;
    case ObjectClass::LocFuncCall:
        // Only inside its own body: the function's result.
        if (v.fVarAdr == 0)
            Fail(11);
        Next();
        Expect(S::Becomes, 9);
        Relation();
        AssignConversion(v.fVarType);
        // The address is negative and relative to the frame. It names the slot that Factor
        // reserved below the arguments before the call.
        g.StStoreOp(v.fVarAdr, VarTypeSize(v.fVarType));
        break;
    default:
        Fail(11);
    }
}

void TSeqParser::IfStatement()
{
    TSeqGenerator& g = *Generator;
    // toEnd collects the jumps that leave finished branches. pending is the one jump taken when
    // the latest condition is false, or -1 when none is open.
    std::vector<int> toEnd;
    int pending = -1;
    const auto condition = [&] {
        Next();
        // The line is noted before the condition is read, since the condition may run on to later
        // lines.
        const int line = Scanner.Line;
        Relation();
        if (vType != vtBoolean)
            Fail(17);
        g.LineOp(line);
        pending = g.CodeAdr();
        g.CondJmpOp(-1);
        Expect(S::ThenSym, 26);
        StatementSequence({S::EndSym, S::ElsIfSym, S::ElseSym});
    };
    condition();
    while (Scanner.sym == S::ElsIfSym) {
        // The finished branch's jump to the end is emitted before pending is fixed, so that a
        // false condition lands behind that jump, at the start of the next test.
        toEnd.push_back(g.CodeAdr());
        g.AbsJmpOp(-1);
        g.Fixup(pending);
        condition();
    }
    if (Scanner.sym == S::ElseSym) {
        toEnd.push_back(g.CodeAdr());
        g.AbsJmpOp(-1);
        g.Fixup(pending);
        pending = -1;
        Next();
        StatementSequence({S::EndSym});
    }
    if (Scanner.sym != S::EndSym)
        Fail(15);
    // Still open only without an ELSE part; a false last condition then goes straight to the end.
    if (pending >= 0)
        g.Fixup(pending);
    for (int a : toEnd)
        g.Fixup(a);
    Next();
}

void TSeqParser::WhileStatement()
{
    TSeqGenerator& g = *Generator;
    // The loop returns to this address, so the condition is computed anew before each round.
    // CondJmpOp jumps when the value is false, which leads out of the loop.
    const int top = g.CodeAdr();
    g.LineOp(Scanner.Line);
    Next();
    Relation();
    if (vType != vtBoolean)
        Fail(17);
    const int exit = g.CodeAdr();
    g.CondJmpOp(-1);
    Expect(S::DoSym, 6);
    StatementSequence({S::EndSym});
    if (Scanner.sym != S::EndSym)
        Fail(15);
    g.AbsJmpOp(top);
    g.Fixup(exit);
    Next();
}

void TSeqParser::RepeatStatement()
{
    TSeqGenerator& g = *Generator;
    const int top = g.CodeAdr();
    Next();
    // END is among the closers only so that a missing UNTIL is reported as error 16 rather than as
    // a missing semicolon.
    StatementSequence({S::UntSym, S::EndSym});
    if (Scanner.sym != S::UntSym)
        Fail(16);
    Next();
    Relation();
    if (vType != vtBoolean)
        Fail(17);
    g.LineOp(Scanner.Line);
    // The jump goes back while the condition is false, and its target is already known, so no
    // Fixup is needed.
    g.CondJmpOp(top);
}

void TSeqParser::ForStatement()
{
    TSeqGenerator& g = *Generator;
    Next();
    if (Scanner.sym != S::Ident)
        Fail(17);
    const TParseObj* o = FindObject(0, Scanner.idPos);
    if (!o)
        Fail(1);
    if (!IsVariable(o->obClass) || o->varId != vtInteger)
        Fail(17);
    const TParseObj& v = *o;
    Next();
    Expect(S::Becomes, 9);
    Relation();
    if (vType != vtInteger)
        Fail(17);
    // The start value is stored before the end expression is compiled, so an end value that
    // mentions the loop variable sees the new value.
    StoreScalar(v);
    Expect(S::ToSym, 49);
    Relation();  // the end value stays on the stack
    if (vType != vtInteger)
        Fail(17);
    const int top = g.CodeAdr();
    // The end value is computed once; each test works on a copy and asks whether end >= variable.
    // From 1 to 3 the body runs for 1, 2 and 3, and the test 3 >= 4 then ends the loop with the
    // variable at 4. A start above the end skips the body entirely.
    g.IntOp(Operation::CopyOp);
    LoadScalar(v);
    g.IntOp(Operation::GEqOp);
    const int exit = g.CodeAdr();
    g.CondJmpOp(-1);
    Expect(S::DoSym, 6);
    StatementSequence({S::EndSym});
    if (Scanner.sym != S::EndSym)
        Fail(15);
    LoadScalar(v);
    g.IntLitOp(1);
    g.IntOp(Operation::AddOp);
    StoreScalar(v);
    g.AbsJmpOp(top);
    g.Fixup(exit);
    // Takes the kept end value off the stack. It must stand behind the Fixup, because the exit
    // jump is the way out of the loop and has to pass it.
    g.SetStackOp(true, -VarTypeSize(vtInteger));
    Next();
}

void TSeqParser::CaseStatement()
{
    TSeqGenerator& g = *Generator;
    Next();
    // The selector is an INTEGER or BOOLEAN variable, nothing else.
    if (Scanner.sym != S::Ident)
        Fail(17);
    const TParseObj* o = FindObject(0, Scanner.idPos);
    if (!o || !IsVariable(o->obClass) || (o->varId != vtInteger && o->varId != vtBoolean))
        Fail(17);
    const TParseObj& sel = *o;
    Next();
    if (Scanner.sym != S::OfSym)
        Fail(17);
    Next();
    std::vector<int> toEnd;
    int branches = 0;
    for (;;) {
        const S sym = Scanner.sym;
        if (sym == S::IntNum || sym == S::Ident) {
            // Only labelled branches are counted, not ELSE.
            if (++branches > MaxCaseBranches)
                Fail(17);
            int labels = 0;
            for (;;) {
                const int32_t low = CaseLabelValue();
                // The selector is loaded afresh for each comparison, since the comparison uses it
                // up. For the labels 1, 5..7 the code tests sel = 1, then sel >= 5 AND sel <= 7,
                // and joins the two with OR.
                LoadSelector(sel);
                g.IntLitOp(low);
                if (Scanner.sym == S::TwoPoint) {
                    Next();
                    const int32_t high = CaseLabelValue();
                    g.IntOp(Operation::GEqOp);
                    LoadSelector(sel);
                    g.IntLitOp(high);
                    g.IntOp(Operation::LEqOp);
                    g.BoolOp(Operation::AndOp);
                } else {
                    g.IntOp(Operation::EqlOp);
                }
                // The first label has nothing to be joined with; from the second on, the result is
                // combined with that of the labels before it.
                if (labels++ > 0)
                    g.BoolOp(Operation::OrOp);
                if (Scanner.sym == S::Comma) {
                    Next();
                    continue;
                }
                if (Scanner.sym != S::DoublePoint)
                    Fail(22);
                break;
            }
            Next();
            const int next = g.CodeAdr();
            g.CondJmpOp(-1);
            CaseBranch();
            // After its branch the code jumps behind the whole CASE, so the first matching label
            // wins and later ones are not tested.
            toEnd.push_back(g.CodeAdr());
            g.AbsJmpOp(-1);
            g.Fixup(next);
        } else if (sym == S::ElseSym) {
            Next();
            CaseBranch();
            // ELSE has to be the last branch. Its code needs no jump, as it already ends where the
            // others jump to.
            if (Scanner.sym != S::EndSym)
                Fail(15);
            break;
        } else if (sym == S::EndSym) {
            break;
        } else if (sym == S::eof) {
            Fail(15);
        } else {
            Fail(22);
        }
    }
    for (int a : toEnd)
        g.Fixup(a);
    Next();
}

// Labels are numbers or INTEGER constants, and Boolean constants are refused. For a BOOLEAN
// selector they are therefore 0 and 1, which is what LoadSelector produces.
int32_t TSeqParser::CaseLabelValue()
{
    int32_t v = 0;
    if (Scanner.sym == S::IntNum) {
        v = Scanner.intVal;
    } else if (Scanner.sym == S::Ident) {
        const TParseObj* o = FindObject(0, Scanner.idPos);
        if (!o)
            Fail(1);
        if (o->obClass != ObjectClass::IConst)
            Fail(17);
        v = o->ic;
    } else {
        Fail(17);  // also a range without its high value
    }
    Next();
    return v;
}

void TSeqParser::CaseBranch()
{
    // A lone semicolon is an empty branch; anything else must be a BEGIN block followed by a
    // semicolon.
    if (Scanner.sym == S::Semicolon) {
        Next();
        return;
    }
    Block(false);
    Expect(S::Semicolon, 5);
}

void TSeqParser::LoadSelector(const TParseObj& Sel)
{
    TSeqGenerator& g = *Generator;
    LoadScalar(Sel);
    if (Sel.varId != vtBoolean)
        return;
    // A BOOLEAN becomes the INTEGER 0 or 1.
    const int isFalse = g.CodeAdr();
    // The conditional jump uses up the BOOLEAN. If it was true, 1 is pushed and the 0 is jumped
    // over; if false, the jump lands on the 0. Either way exactly one INTEGER is left for the
    // integer comparisons.
    g.CondJmpOp(-1);
    g.IntLitOp(1);
    const int done = g.CodeAdr();
    g.AbsJmpOp(-1);
    g.Fixup(isFalse);
    g.IntLitOp(0);
    g.Fixup(done);
}

// ---- Expressions ---------------------------------------------------------------------

void TSeqParser::MatchOperands(int Left, int Right)
{
    // Arrays, TEXT and the vtNone of a procedure name are no operands, even when both sides agree.
    const auto plain = [](int t) { return t == vtDouble || t == vtInteger || t == vtBoolean || t == vtString; };
    if (!plain(Left) || !plain(Right))
        Fail(17);
    if (Left == Right) {
        vType = Left;
    } else if (Left == vtDouble && Right == vtInteger) {
        // Both operands are already on the stack with the right one on top, so the side that is
        // INTEGER decides the instruction. In 1.5 * 2 the top value is converted, in 2 * 1.5 the
        // value beneath it. This must be emitted before the operator itself.
        Generator->IntToDoubleConvOp();
        vType = vtDouble;
    } else if (Left == vtInteger && Right == vtDouble) {
        Generator->IntSwapDoubleConvOp();
        vType = vtDouble;
    } else {
        Fail(17);
    }
}

// The one conversion allowed is INTEGER to DOUBLE. The reverse would lose digits and is error 17,
// as is an expression without a value.
void TSeqParser::AssignConversion(int Target)
{
    if (vType == Target)
        return;
    if (Target == vtDouble && vType == vtInteger) {
        Generator->IntToDoubleConvOp();
        vType = vtDouble;
        return;
    }
    Fail(17);
}

// Compiles a whole expression, leaving its value on the stack and its type in vType. At most one
// comparison is taken; a second one needs parentheses, otherwise its symbol is left over and the
// caller stumbles on it.
void TSeqParser::Relation()
{
    SimpleExpression();
    if (IsRelation(Scanner.sym)) {
        const S op = Scanner.sym;
        const int left = vType;
        Next();
        SimpleExpression();
        MatchOperands(left, vType);
        switch (vType) {
        case vtDouble:
            Generator->DoubleOp(RelationOp(op));
            break;
        case vtInteger:
            Generator->IntOp(RelationOp(op));
            break;
        case vtString:
            // Strings can be compared for equality only. BOOLEAN operands end in the default
            // branch and cannot be compared at all.
            if (op != S::Eql && op != S::NEq)
                Fail(25);
            Generator->StrOp(RelationOp(op));
            break;
        default:
            Fail(25);
        }
        vType = vtBoolean;
    }
    CheckError();
}

void TSeqParser::SimpleExpression()
{
    TSeqGenerator& g = *Generator;
    TraceRule("expression");
    bool negative = false;
    if (Scanner.sym == S::Plus) {
        Next();
    } else if (Scanner.sym == S::Minus) {
        negative = true;
        Next();
    }
    Term();
    // The sign applies to the whole first term but not to what follows: -2 + 3 is compiled as (-2)
    // + 3 and gives 1, while -a * b negates the product.
    if (negative) {
        if (vType == vtDouble)
            g.DoubleOp(Operation::NegOp);
        else if (vType == vtInteger)
            g.IntOp(Operation::NegOp);
        else
            Fail(17);
    }
    // Each operator is emitted right after its second term, which makes the chain group from the
    // left: 7 - 2 - 1 gives 4. OR ranks with plus and minus, above comparisons, so comparisons
    // joined by OR need parentheses.
    while (Scanner.sym == S::Plus || Scanner.sym == S::Minus || Scanner.sym == S::OrSym) {
        const S op = Scanner.sym;
        const int left = vType;
        Next();
        Term();
        MatchOperands(left, vType);
        if (op == S::OrSym) {
            if (vType == vtInteger)
                g.IntOp(Operation::OrOp);
            else if (vType == vtBoolean)
                g.BoolOp(Operation::OrOp);
            else
                Fail(27);
            continue;
        }
        const Operation o = op == S::Plus ? Operation::AddOp : Operation::SubOp;
        if (vType == vtDouble)
            g.DoubleOp(o);
        else if (vType == vtInteger)
            g.IntOp(o);
        else if (vType == vtString && op == S::Plus)
            g.StrOp(Operation::AddOp);
        else
            Fail(27);
    }
}

void TSeqParser::Term()
{
    TSeqGenerator& g = *Generator;
    TraceRule("term");
    Factor();
    while (Scanner.sym == S::MulSym || Scanner.sym == S::DivSym || Scanner.sym == S::ModSym ||
           Scanner.sym == S::AndSym) {
        const S op = Scanner.sym;
        const int left = vType;
        Next();
        Factor();
        MatchOperands(left, vType);
        switch (op) {
        case S::MulSym:
            if (vType == vtDouble)
                g.DoubleOp(Operation::MulOp);
            else if (vType == vtInteger)
                g.IntOp(Operation::MulOp);
            else
                Fail(27);
            break;
        case S::DivSym:
            if (vType == vtInteger) {
                // "/" always divides as DOUBLE.
                g.IntToDoubleConvOp();
                g.IntSwapDoubleConvOp();
                vType = vtDouble;
            } else if (vType != vtDouble) {
                Fail(27);
            }
            g.DoubleOp(Operation::DivOp);
            break;
        case S::ModSym:
            if (vType != vtInteger)
                Fail(27);
            g.IntOp(Operation::ModOp);
            break;
        // The loop condition lets only AND come this far. It ranks with multiplication and works
        // bit by bit or logically depending on the type.
        default:
            if (vType == vtInteger)
                g.IntOp(Operation::AndOp);
            else if (vType == vtBoolean)
                g.BoolOp(Operation::AndOp);
            else
                Fail(27);
            break;
        }
    }
}

// Emits the code for one operand, sets vType to its type and leaves the scanner behind it. Term
// and the rules above choose their instructions from that vType alone, so each branch must set it.
void TSeqParser::Factor()
{
    TSeqGenerator& g = *Generator;
    Nest();
    TraceRule("factor");
    switch (Scanner.sym) {
    case S::Ident: {
        const TParseObj* o = FindObject(0, Scanner.idPos);
        if (!o)
            Fail(1);
        const TParseObj& v = *o;
        switch (v.obClass) {
        case ObjectClass::VarObject:
        case ObjectClass::LocVarObj:
        case ObjectClass::LocConstObj:
            Next();
            if (v.varId == vtArray) {
                Index(v);
                const int kind = v.obClass == ObjectClass::VarObject   ? arLoadGlobal
                                 : v.obClass == ObjectClass::LocVarObj ? arLoadVarPar
                                                                       : arLoadLocal;
                g.ArrayOp(v.vAdr, kind, v.ArSpecs);
                vType = v.arType;
            } else {
                // A TEXT value only as the argument of a TEXT parameter.
                if (v.varId == vtText && !FTextAllowed)
                    Fail(17);
                LoadScalar(v);
                vType = v.varId;
            }
            break;
        case ObjectClass::RWVars:
            g.ExecOp(v.rwGetFunc, v.Name);
            vType = v.rwVarType;
            Next();
            break;
        case ObjectClass::RVars:
            g.ExecOp(v.rGetFunc, v.Name);
            vType = v.rVarType;
            Next();
            break;
        case ObjectClass::FarFuncCall:
            Next();
            Arguments(v);
            g.ExecOp(v.Exec, v.Name);
            vType = v.fVarType;
            break;
        case ObjectClass::LocFuncCall:
            // Room for the result is made before the arguments are pushed, so it lies just below
            // them. With 8 bytes of arguments and a 4-byte result the function stores at -12. When
            // it returns the arguments are gone and the result is on top.
            g.SetStackOp(true, VarTypeSize(v.fVarType));
            Next();
            Arguments(v);
            g.CallOp(v.lJmpAdr);
            vType = v.fVarType;
            break;
        case ObjectClass::RConst:
            g.DoubleLitOp(v.rc);
            vType = vtDouble;
            Next();
            CheckError();
            break;
        case ObjectClass::IConst:
            g.IntLitOp(v.ic);
            vType = vtInteger;
            Next();
            CheckError();
            break;
        case ObjectClass::BConst:
            g.BoolLitOp(v.bc);
            vType = vtBoolean;
            Next();
            CheckError();
            break;
        case ObjectClass::SConst:
            g.StrLitOp(v.sc);
            vType = vtString;
            Next();
            CheckError();
            break;
        default:
            // With vtNone, operators, assignments and conditions all refuse the operand, so the
            // misuse is reported by the rule that wanted a value.
            vType = vtNone;  // a procedure has no value
            Next();
            break;
        }
        break;
    }
    case S::IntNum:
        g.IntLitOp(Scanner.intVal);
        vType = vtInteger;
        Next();
        CheckError();
        break;
    case S::ReNum:
        // A faulty literal must be reported before its value goes into the code and before Next
        // reads on.
        if (Scanner.ErrorCode == 30)
            ReportScannerError();
        g.DoubleLitOp(Scanner.reVal);
        vType = vtDouble;
        Next();
        CheckError();
        break;
    case S::StrConst:
        if (Scanner.ErrorCode == 31)
            ReportScannerError();
        g.StrLitOp(Scanner.sVal);
        vType = vtString;
        Next();
        CheckError();
        break;
    case S::LParen:
        Next();
        Relation();
        Expect(S::RParen, 32);
        break;
    case S::NotSym:
        Next();
        // NOT takes a single factor and so binds more tightly than AND: NOT a AND b means (NOT a)
        // AND b.
        Factor();
        if (vType == vtInteger)
            g.IntOp(Operation::NotOp);
        else if (vType == vtBoolean)
            g.BoolOp(Operation::NotOp);
        else
            Fail(17);
        break;
    default:
        Fail(3);
    }
    --FDepth;
}

// Leaves one INTEGER per dimension on the stack, in source order, for the ArrayOp that the caller
// emits next. The caller has already read past the array's name.
void TSeqParser::Index(const TParseObj& Var)
{
    if (Scanner.sym != S::LBrackets)
        Fail(44);
    const TArraySpecs& specs = Var.ArSpecs;
    int dims = 0;
    do {
        Next();
        // Too many indexes are refused before Bounds is read; too few are found after the closing
        // bracket.
        if (++dims > specs.Dims)
            Fail(50);
        const TArraySpecs::TBound bound = specs.Bounds[size_t(dims - 1)];
        // An index that starts with a constant value is checked now.
        bool known = false;
        int32_t value = 0;
        if (Scanner.sym == S::IntNum) {
            known = true;
            value = Scanner.intVal;
        } else if (Scanner.sym == S::Ident) {
            const TParseObj* o = FindObject(0, Scanner.idPos);
            if (!o)
                Fail(1);
            if (o->obClass == ObjectClass::IConst) {
                known = true;
                value = o->ic;
            }
        } else {
            Fail(17);
        }
        if (known && (value < bound.Low || value > bound.High))
            Fail(48);
        Relation();
        if (vType != vtInteger)
            Fail(17);
    } while (Scanner.sym == S::Comma);
    if (Scanner.sym != S::RBrackets)
        Fail(45);
    if (dims != specs.Dims)
        Fail(50);
    Next();
}

// Walks through the callee's letters and compiles one argument for each. For "iR" it wants an
// INTEGER variable, then an expression that is converted to DOUBLE if need be. Without parameters
// nothing is read, so such a call is written without parentheses.
void TSeqParser::Arguments(const TParseObj& Callee)
{
    const QByteArray& letters = Callee.parStr;
    if (letters.isEmpty())
        return;
    if (Scanner.sym != S::LParen)
        Fail(18);
    for (qsizetype i = 0; i < letters.size(); ++i) {
        if (i > 0 && Scanner.sym != S::Comma)
            Fail(18);
        Next();
        const char letter = letters[i];
        const int type = LetterType(letter);
        if (type < 0)
            Fail(24);
        if (letter >= 'A' && letter <= 'Z') {
            // An argument may contain further calls with arguments of their own, so the flag is
            // saved and put back. It is switched off as well as on: a DOUBLE argument nested
            // within a TEXT one must not let TEXT through.
            const bool saved = FTextAllowed;
            FTextAllowed = type == vtText;
            Relation();
            FTextAllowed = saved;
            AssignConversion(type);
        } else {
            VarArgument(type);
        }
    }
    Expect(S::RParen, 32);
}

// Pushes the address of a variable. The type must match exactly, with no conversion from INTEGER
// to DOUBLE, because the callee reads and writes the caller's own storage through that address.
void TSeqParser::VarArgument(int Type)
{
    TSeqGenerator& g = *Generator;
    if (Scanner.sym != S::Ident)
        Fail(100);
    const TParseObj* o = FindObject(0, Scanner.idPos);
    if (!o)
        Fail(1);
    if (!IsVariable(o->obClass))
        Fail(100);
    const TParseObj& v = *o;
    Next();
    // A single array element may be passed by reference: its indexes are pushed and ArrayOp turns
    // them into an address.
    if (v.varId == vtArray) {
        if (v.arType != Type)
            Fail(17);
        Index(v);
        g.ArrayOp(v.vAdr, v.obClass == ObjectClass::VarObject ? arGlobalAddress : arLocalAddress, v.ArSpecs);
    } else {
        if (v.varId != Type)
            Fail(17);
        if (v.obClass == ObjectClass::VarObject)
            g.AdrToStackOp(v.vAdr, true);
        else if (v.obClass == ObjectClass::LocVarObj)
            g.StLoadOp(v.vAdr, 4);  // passes on the address it holds
        else
            g.AdrToStackOp(v.vAdr, false);
    }
    vType = Type;
}

// Three ways to reach a value: a global by its data address, a variable parameter through the
// address held in its slot, and a local or value parameter relative to the frame. StoreScalar
// mirrors these cases, so the two must change together.
void TSeqParser::LoadScalar(const TParseObj& Var)
{
    if (Var.obClass == ObjectClass::VarObject)
        Generator->LoadOp(Var.vAdr, Var.vSize);
    else if (Var.obClass == ObjectClass::LocVarObj)
        Generator->DataToStackOp(Var.vAdr, Var.vSize);
    else
        Generator->StLoadOp(Var.vAdr, Var.vSize);
}

void TSeqParser::StoreScalar(const TParseObj& Var)
{
    if (Var.obClass == ObjectClass::VarObject)
        Generator->StoreOp(Var.vAdr, Var.vSize);
    else if (Var.obClass == ObjectClass::LocVarObj)
        Generator->DataFromStackOp(Var.vAdr, Var.vSize);
    else
        Generator->StStoreOp(Var.vAdr, Var.vSize);
}
