// The parser's life cycle, errors, registration, lookup and code files. The
// grammar rules are in SeqParseRules.cpp.
#include "sequences/SeqParser.h"

#include "platform/IniFile.h"
#include "sequences/SeqBytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <stdexcept>

// Sets up and tears down the compiler's state, reports errors, enters built-ins in the symbol
// table, and turns compiled code into bytes and back. InitParser makes the code array and the
// generator that points into it; the registration methods then fill ObjList through Register and
// AddObject. The names of entries are positions in the scanner's identifier buffer, so the list
// and the buffer are emptied and filled together. LoadCodeData reads such positions from the file
// and binds the instructions to the registered functions, which is why the same registration has
// to come before a load.
QByteArray SeqErrorText(int Code)
{
    switch (Code) {
    case 1: return "Identifier unknown !";
    case 2: return "Left Parenthesis expected !";
    case 3: return "ErrorCount in Expression";
    case 5: return "Semicolon expected !";
    case 6: return "<DO> expected !";
    case 7: return "Number expected !";
    case 9: return "  :=  expected !";
    case 10: return " Point expected !";
    case 11: return " No Assignement allowed !";
    case 12: return " begin expected !";
    case 13: return " Read Variable not allowed here !";
    case 14: return " Unexpected End of File !";
    case 15: return " END expected !";
    case 16: return " UNTIL expected !";
    case 17: return " This Type is not expected !";
    case 18: return " Parameter expected !";
    case 19: return " Identifier expected !";
    case 20: return " = expectected !";
    case 21: return " Type = [ REAL , INTEGER, BOOLEAN ] expected !";
    case 22: return " ':' expectected !";
    case 24: return " Internal ErrorCount : Illegal Parameter Definition ";
    case 25: return " Illegal Operation";
    case 26: return " THEN expected !";
    case 27: return " Operation with this Type not possible ! ";
    case 30: return " Illegal Number Format ";
    case 31: return " AnsiString constant exceeds line";
    case 32: return "Right Parenthesis expected !";
    case 35: return " Identbuffer exceeds Length";
    case 44: return " [ expected";
    case 45: return " ] expected";
    case 46: return " '..' expected";
    case 47: return "Lower Bound greater then higher Bound";
    case 48: return "Range Check error";
    case 49: return "TO expected ";
    case 50: return "additional Index expected ";
    case 100: return " Variable expected ";
    case 101: return " OF expected";
    case 104: return " Link Error, Jump Address not defined";
    // Codes 23, 42 and 103 end here. Error puts the text of 23 together itself because it contains
    // the identifier; 42 and 103 are marked with an empty text.
    default: return QByteArray();
    }
}

TSeqParser::TSeqParser(const QByteArray& Version, bool ADisplay) : Display(ADisplay)
{
    // LoadCodeData compares this text with a file field of at most 40 characters, so a longer
    // version left uncut would not match any file.
    Header.Version = Version.left(THeader::FieldLength);
}

TSeqParser::~TSeqParser()
{
    DoneParser();
}

void TSeqParser::NewCode(int Capacity)
{
    // A new array instead of a cleared one: whoever shares the old array keeps its contents. The
    // generator has a plain pointer, so it must be turned to the new array at once; after
    // DoneParser there is no generator.
    Code = std::make_shared<TSeqCode>(Capacity);
    if (Generator)
        Generator->cd = Code.get();
}

void TSeqParser::InitParser(int CodeSize, int AStackSize)
{
    // The old generator points into the old array, so it goes before that array is replaced.
    Generator.reset();
    Code = std::make_shared<TSeqCode>(CodeSize);
    Generator = std::make_unique<TSeqGenerator>(&Scanner, Code.get());
    // StackSize has 16 bits. Without the limit 70000 would wrap to 4464; with it the result is
    // 65535.
    StackSize = uint16_t(std::clamp(AStackSize, 0, 0xFFFF));
    ResetParser();
}

void TSeqParser::ResetParser()
{
    // The entries refer to names in the scanner's buffer, which Scanner.Reset empties below.
    // Clearing just one of the two would leave names and positions that do not belong together.
    ObjList.Clear();
    ErrorCode = 0;
    Scanner.Reset();
}

void TSeqParser::DoneParser()
{
    ResetParser();
    Generator.reset();
}

void TSeqParser::Error(int ACode)
{
    // Set on each call, also for 0 and for errors that are no longer marked. After several errors
    // ErrorCode is therefore the last one, while the marked text belongs to the first.
    ErrorCode = ACode;
    if (ErrorCount < 1 && ACode != 0) {
        ++ErrorCount;
        QByteArray text = SeqErrorText(ACode);
        // The rejected name is still at idPos, because AddObject raises this error before it calls
        // KeepId.
        if (ACode == 23)
            text = " Identifer " + Scanner.GetIdent(Scanner.idPos) + " already defined !";
        Scanner.Mark(1, text);
    }
}

void TSeqParser::CheckError()
{
    if (Generator && Generator->ErrorCode == 1)
        TooBig();
}

void TSeqParser::TooBig()
{
    // ErrorCode is left as it is, so this failure shows in ErrorCount and not in ErrorCode.
    if (ErrorCount < 1)
        Scanner.Mark(32, "Sequence too big");
    ++ErrorCount;
    // Outside a compilation the method returns normally and the caller goes on.
    if (FParsing)
        throw TParseStop{};
}

void TSeqParser::Fail(int ACode)
{
    // Error itself does not throw. Registration and loading call it directly and return their
    // failure the normal way.
    Error(ACode);
    if (FParsing)
        throw TParseStop{};
}

// ---- Registration and lookup -------------------------------------------------

TParseObj* TSeqParser::FindObject(int First, int Pos)
{
    // Going backwards lets a later declaration hide an earlier one of the same name. With entries
    // of one name at 3 and 12, First 0 finds 12 and First 13 finds none. A negative First counts
    // as 0.
    for (int i = ObjList.Count() - 1; i >= std::max(First, 0); --i)
        if (Scanner.Diff(ObjList[i].Name, Pos) == 0)
            return &ObjList[i];
    return nullptr;
}

TParseObj* TSeqParser::AddObject(int First, const TParseObj& Template)
{
    // The caller must have put the name at idPos already. Just the entries from First on are
    // checked, so a name may be declared again if its older entry lies before First.
    if (FindObject(First, Scanner.idPos)) {
        Error(23);
        return nullptr;
    }
    TParseObj* o = ObjList.Add(Template);
    // The position has to be taken before KeepId, which makes the name permanent and moves idPos
    // on.
    o->Name = Scanner.idPos;
    Scanner.KeepId();
    return o;
}

void TSeqParser::Register(const QByteArray& Name, const TParseObj& Template)
{
    const bool upcase = Scanner.IsUpcase;
    // Set for this one write and put back before either exit, so registration does not change how
    // the scanner treats the source.
    Scanner.IsUpcase = true;
    const bool written = Scanner.AddToBuffer(Name);
    Scanner.IsUpcase = upcase;
    if (!written) {
        Error(35);
        return;
    }
    // Searching from 0 makes the name unique in the whole list: a second registration raises error
    // 23 and the first entry stays.
    AddObject(0, Template);
}

namespace {

// "" and "-" are the empty parameter list.
QByteArray ParameterLetters(const QByteArray& ParStr)
{
    return ParStr == "-" ? QByteArray() : ParStr;
}

}  // namespace

void TSeqParser::CreatRWVarObj(const QByteArray& Name, int TypeCode, FuncType Getter, FuncType Setter)
{
    TParseObj t;
    t.obClass = ObjectClass::RWVars;
    // Type codes are narrowed to 8 bits, so they must lie between -128 and 127.
    t.rwVarType = int8_t(TypeCode);
    t.rwGetFunc = MakeFuncRef(std::move(Getter));
    t.rwSetfunc = MakeFuncRef(std::move(Setter));
    Register(Name, t);
}

void TSeqParser::CreatCallFuncObj(const QByteArray& Name, const QByteArray& ParStr, FuncType Fct)
{
    const QByteArray letters = ParameterLetters(ParStr);
    // Checked before Register, so a refused built-in leaves no entry and its name stays unknown.
    if (letters.size() > MaxParameters) {
        Error(24);
        return;
    }
    TParseObj t;
    t.obClass = ObjectClass::FarProcCall;
    t.parStr = letters;
    t.fVarType = vtNone;
    t.Exec = MakeFuncRef(std::move(Fct));
    Register(Name, t);
}

void TSeqParser::CreatFuncReturnObj(const QByteArray& Name, const QByteArray& ParStr, FuncType Fct,
                                    int ResultType)
{
    const QByteArray letters = ParameterLetters(ParStr);
    if (letters.size() > MaxParameters) {
        Error(24);
        return;
    }
    TParseObj t;
    t.obClass = ObjectClass::FarFuncCall;
    t.parStr = letters;
    t.fVarType = int8_t(ResultType);
    t.Exec = MakeFuncRef(std::move(Fct));
    Register(Name, t);
}

void TSeqParser::CreateRealConst(const QByteArray& Name, double Value)
{
    TParseObj t;
    t.obClass = ObjectClass::RConst;
    t.rc = Value;
    Register(Name, t);
}

void TSeqParser::CreateIntConst(const QByteArray& Name, int32_t Value)
{
    TParseObj t;
    t.obClass = ObjectClass::IConst;
    t.ic = Value;
    Register(Name, t);
}

void TSeqParser::CreateBoolConst(const QByteArray& Name, bool Value)
{
    TParseObj t;
    t.obClass = ObjectClass::BConst;
    t.bc = Value;
    Register(Name, t);
}

void TSeqParser::CreateStrConst(const QByteArray& Name, const QByteArray& Value)
{
    TParseObj t;
    t.obClass = ObjectClass::SConst;
    t.sc = Value.left(MaxConstStringLength);
    Register(Name, t);
}

void TSeqParser::SetInitFunc(FuncType Fct)
{
    // Kept outside ObjList, so ResetParser does not drop it. LoadCodeData copies it into the
    // instructions, so it must be set before a load.
    InitFunc = MakeFuncRef(std::move(Fct));
}

void TSeqParser::SetExitFunc(FuncType Fct)
{
    ExitFunc = MakeFuncRef(std::move(Fct));
}

// ---- Code files ----------------------------------------------------------------

namespace {

constexpr int InstrBytes = InstrType::FileSize;

void PutHeader(QByteArray& Out, const THeader& H)
{
    // Two fields of a length byte and 40 characters: the name at 0 to 40, the version at 41 to 81.
    // Zeroing keeps the bytes behind a short text defined.
    uint8_t r[THeader::FileSize] = {};
    PutShortString(r, 0, H.Name, THeader::FieldLength);
    PutShortString(r, THeader::FieldLength + 1, H.Version, THeader::FieldLength);
    Out.append(reinterpret_cast<const char*>(r), sizeof r);
}

THeader GetHeader(const uint8_t* In)
{
    THeader h;
    h.Name = GetShortString(In, 0, THeader::FieldLength);
    h.Version = GetShortString(In, THeader::FieldLength + 1, THeader::FieldLength);
    return h;
}

// Finds entries by name as FindObject (0, pos) does, once per file: the
// newest entry of a name wins.
class TNameIndex {
public:
    explicit TNameIndex(TObjList& List, const TSeqScanner& Scanner)
    {
        // Going from oldest to newest matters, because QHash::insert replaces the value of a name
        // it already has.
        for (int i = 0; i < List.Count(); ++i)
            FByName.insert(Scanner.GetIdent(List[i].Name), &List[i]);
    }
    TParseObj* Find(const QByteArray& Name) const { return FByName.value(Name, nullptr); }

private:
    // Plain pointers into the list: they hold as long as the entries stay where they are.
    QHash<QByteArray, TParseObj*> FByName;
};

int IoResultOf(const QString& FileName)
{
    // The failed write reports just false, so the cause is judged afterwards from whether the
    // folder exists.
    return QFileInfo(FileName).absoluteDir().exists() ? 5 : 3;
}

}  // namespace

// The layout is the header, a 2-byte instruction count and the instruction records. Text and array
// instructions have extra bytes directly behind their record, so the address of a record cannot be
// calculated and the file has to be read in order.
QByteArray TSeqParser::CodeFileData()
{
    QByteArray out;
    PutHeader(out, Header);
    const int n = Code ? Code->LastAdr : 0;
    uint8_t cnt[2];
    PutU16(cnt, 0, uint16_t(n));
    out.append(reinterpret_cast<const char*>(cnt), 2);
    out.reserve(out.size() + qsizetype(n) * InstrBytes);
    const TNameIndex index(ObjList, Scanner);
    uint8_t rec[InstrBytes];
    for (int a = 0; a < n; ++a) {
        const InstrType& I = Code->Code[size_t(a)];
        // Must come before the marker below, which overwrites four bytes of the encoded record.
        EncodeInstr(I, rec);
        if (I.instr == FctType::Exec && I.name >= 0) {
            // A reader tells a built-in variable's getter (0) from its setter.
            const TParseObj* o = index.Find(Scanner.GetIdent(I.name));
            const bool getter = o && I.fct &&
                                ((o->obClass == ObjectClass::RWVars && I.fct == o->rwGetFunc) ||
                                 (o->obClass == ObjectClass::RVars && I.fct == o->rGetFunc));
            PutI32(rec, 4, getter ? 0 : 1);
        }
        out.append(reinterpret_cast<const char*>(rec), InstrBytes);
        if (I.instr == FctType::StrLit) {
            // Byte 0 of the text is its length, so "abc" adds four bytes: 3, a, b, c. LoadCodeData
            // compares this copy with the text in the record.
            out.append(reinterpret_cast<const char*>(I.s.data()), I.s[0] + 1);
        } else if (I.instr == FctType::ArrOper) {
            uint8_t specs[TArraySpecs::FileSize];
            I.arSpecs.Encode(specs);
            out.append(reinterpret_cast<const char*>(specs), sizeof specs);
        }
    }
    return out;
}

int TSeqParser::StoreCode(const QString& FileName)
{
    return WriteFileAtomic(FileName, CodeFileData()) ? 0 : IoResultOf(FileName);
}

int TSeqParser::LoadCode(const QString& FileName, int Capacity)
{
    QFile f(FileName);
    if (!f.exists() || !f.open(QIODevice::ReadOnly)) {
        // The previous code is dropped even when there is no file, so a failed load cannot leave
        // an older sequence to be run.
        NewCode(Capacity);
        Error(103);
        return ErrorCode;
    }
    // Nothing behind the largest code file of this capacity is ever read.
    const qint64 limit = THeader::FileSize + 2 +
                         qint64(std::clamp(Capacity, 1, 65535)) * (InstrBytes + SeqStringSize + TArraySpecs::FileSize);
    return LoadCodeData(f.read(std::min(f.size(), limit)), Capacity);
}

int TSeqParser::LoadCodeData(const QByteArray& Data, int Capacity)
{
    NewCode(Capacity);
    TSeqCode& cd = *Code;
    TSeqByteReader in(Data);
    const auto fail = [&](int ACode) {
        cd.Clear();
        Error(ACode);
        return ErrorCode;
    };
    const uint8_t* h = in.Take(THeader::FileSize);
    if (!h)
        return fail(14);
    const THeader header = GetHeader(h);
    // The parser's own header is replaced only after this test, so a file of another version does
    // not change the version expected next time.
    if (header.Version != Header.Version)
        return fail(42);
    Header = header;
    const uint8_t* cnt = in.Take(2);
    if (!cnt)
        return fail(14);
    const int n = GetU16(cnt, 0);
    // The count must stay below MaxCode: with 4096, a file of 4095 instructions is accepted and
    // one of 4096 is not.
    if (n >= cd.MaxCode)
        return fail(104);
    const TNameIndex index(ObjList, Scanner);
    // Limited by the bytes that are there: a count of 60000 with data for ten records reserves
    // ten.
    cd.Code.reserve(size_t(std::min<qsizetype>(n, in.Left() / InstrBytes)));
    for (int a = 0; a < n; ++a) {
        const uint8_t* rec = in.Take(InstrBytes);
        if (!rec)
            return fail(14);
        cd.Append(InstrType());
        InstrType& I = cd.Code.back();
        if (!DecodeInstr(rec, I))
            return fail(104);
        switch (I.instr) {
        case FctType::Exec: {
            // These two reserved values are not looked up in the identifier buffer, so they are
            // handled before the range check.
            if (I.name == InitFuncName) {
                I.fct = InitFunc;
                break;
            }
            if (I.name == ExitFuncName) {
                I.fct = ExitFunc;
                break;
            }
            // The value is a position in the buffer as it was when the code was stored. It leads
            // to the same name only if the registration has filled the buffer in the same way.
            if (I.name < 0 || I.name >= Scanner.idPos)
                return fail(104);
            const TParseObj* o = index.Find(Scanner.GetIdent(I.name));
            if (!o)
                return fail(104);
            switch (o->obClass) {
            case ObjectClass::RWVars:
                if (!o->rwGetFunc || !o->rwSetfunc)
                    return fail(104);
                // The marker written by CodeFileData: 0 is a read, anything else an assignment.
                // The other classes have one function and ignore it.
                I.fct = GetI32(rec, 4) == 0 ? o->rwGetFunc : o->rwSetfunc;
                break;
            case ObjectClass::RVars:
                if (!o->rGetFunc)
                    return fail(104);
                I.fct = o->rGetFunc;
                break;
            case ObjectClass::FarProcCall:
            case ObjectClass::FarFuncCall:
                if (!o->Exec)
                    return fail(104);
                I.fct = o->Exec;
                break;
            default:
                break;
            }
            break;
        }
        case FctType::StrLit: {
            const uint8_t* len = in.Take(1);
            if (!len)
                return fail(14);
            const uint8_t* chars = in.Take(*len);
            if (!chars)
                return fail(14);
            if (*len != I.s[0] || std::memcmp(chars, I.s.data() + 1, *len) != 0)
                return fail(104);
            break;
        }
        case FctType::ArrOper: {
            const uint8_t* specs = in.Take(TArraySpecs::FileSize);
            if (!specs)
                return fail(14);
            I.arSpecs = TArraySpecs::Decode(specs);
            if (!I.arSpecs.Valid() || I.arOp < arLoadGlobal || I.arOp > arGlobalAddress)
                return fail(104);
            break;
        }
        case FctType::JmpC:
        case FctType::JmpA:
        case FctType::Call:
            // Compared with the total and not with the instructions read so far, since jumps may
            // go forward. In a code of 10 instructions, 9 is a valid target and 10 is not.
            if (I.jAdr < 0 || I.jAdr >= n)
                return fail(104);
            break;
        default:
            break;
        }
    }
    // A load does not reset ErrorCode, so an error from the registration before it is returned
    // here although the code was read.
    return ErrorCode;
}

QByteArray TSeqParser::DefinitionData()
{
    QByteArray out;
    PutHeader(out, Header);
    // The whole buffer and idPos go in front of the entries, whose names are positions in it.
    const std::vector<uint8_t>& buf = Scanner.Buffer();
    out.append(reinterpret_cast<const char*>(buf.data()), qsizetype(buf.size()));
    uint8_t pos[4];
    PutI32(pos, 0, Scanner.idPos);
    out.append(reinterpret_cast<const char*>(pos), 4);
    for (int i = 0; i < ObjList.Count(); ++i)
        ObjList[i].Store(out);
    return out;
}

int TSeqParser::StoreDefinition(const QString& FileName)
{
    return WriteFileAtomic(FileName, DefinitionData()) ? 0 : -3;
}
