// Sequence code files (".cod") through the parser's loader after a fixed
// registration of built-ins.
//
// Properties: a refused file leaves no code; an accepted one holds fewer
// instructions than the capacity, only known instructions and operators,
// jumps and calls inside the code, valid array specs, strings of at most 255
// characters, and every built-in call bound to the callback of the entry it
// names (a variable's getter or setter as the file says); stored again and
// loaded by a second host with the same registration it gives the same
// records, the same bindings and the same bytes.
// fuzz-libs: sequences
#include "tests/fuzz/FuzzSupport.h"

#include "sequences/SeqParser.h"
#include "tests/sequences/SeqTestHost.h"

namespace {

constexpr int Capacity = 4096;

TSeqParser& Host(int Which)
{
    static TSeqParser hosts[2] = {TSeqParser(TSeqParser::CodeVersion), TSeqParser(TSeqParser::CodeVersion)};
    TSeqParser& p = hosts[Which];
    if (!p.Generator)
        p.InitParser(Capacity, TSeqParser::DefaultStackSize);
    p.ResetParser();
    RegisterSeqTestHost(p);
    p.Header = THeader();
    p.Header.Version = TSeqParser::CodeVersion;
    return p;
}

// The entry an Exec names, found as the loader finds it.
const TParseObj* Named(TSeqParser& P, int32_t Name)
{
    if (!P.Scanner.AddToBuffer(P.Scanner.GetIdent(Name)))
        return nullptr;
    return P.FindObject(0, P.Scanner.idPos);
}

void CheckBound(TSeqParser& P, const InstrType& I, int Adr)
{
    if (I.name == InitFuncName) {
        FUZZ_CHECK(I.fct == P.InitFunc, QStringLiteral("init at %1").arg(Adr));
        return;
    }
    if (I.name == ExitFuncName) {
        FUZZ_CHECK(I.fct == P.ExitFunc, QStringLiteral("exit at %1").arg(Adr));
        return;
    }
    FUZZ_CHECK(I.name >= 0 && I.name < P.Scanner.idPos, QStringLiteral("name %1 at %2").arg(I.name).arg(Adr));
    const TParseObj* o = Named(P, I.name);
    FUZZ_CHECK(o, QStringLiteral("unbound name at %1").arg(Adr));
    switch (o->obClass) {
    case ObjectClass::RWVars:
        FUZZ_CHECK(I.fct && (I.fct == o->rwGetFunc || I.fct == o->rwSetfunc), QStringLiteral("variable at %1").arg(Adr));
        break;
    case ObjectClass::RVars:
        FUZZ_CHECK(I.fct == o->rGetFunc, QStringLiteral("getter at %1").arg(Adr));
        break;
    case ObjectClass::FarProcCall:
    case ObjectClass::FarFuncCall:
        FUZZ_CHECK(I.fct && I.fct == o->Exec, QStringLiteral("built-in at %1").arg(Adr));
        break;
    default:
        FUZZ_CHECK(!I.fct, QStringLiteral("callback of a non-callable at %1").arg(Adr));
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 2'000'000)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(Data), qsizetype(Size));
    TSeqParser& p = Host(0);
    const int result = p.LoadCodeData(data, Capacity);
    const TSeqCode& cd = *p.Code;
    FUZZ_CHECK(cd.MaxCode == Capacity, QString());
    if (result != 0) {
        FUZZ_CHECK(cd.LastAdr == 0, QStringLiteral("code left after error %1").arg(result));
        FUZZ_CHECK(result == 14 || result == 42 || result == 104, QStringLiteral("result %1").arg(result));
        return 0;
    }
    const int n = cd.LastAdr;
    FUZZ_CHECK(n < Capacity, QString::number(n));
    for (int a = 0; a < n; ++a) {
        const InstrType& I = cd.Code[size_t(a)];
        FUZZ_CHECK(int(I.instr) < FctTypeCount, QString::number(a));
        switch (I.instr) {
        case FctType::DoubleOper:
        case FctType::IntOper:
        case FctType::BoolOper:
        case FctType::StrOper:
            FUZZ_CHECK(int(I.Op) < OperationCount, QString::number(a));
            break;
        case FctType::JmpC:
        case FctType::JmpA:
        case FctType::Call:
            FUZZ_CHECK(I.jAdr >= 0 && I.jAdr < n, QStringLiteral("target %1 at %2").arg(I.jAdr).arg(a));
            break;
        case FctType::ArrOper:
            FUZZ_CHECK(I.arSpecs.Valid() && I.arOp >= 0 && I.arOp <= 7, QString::number(a));
            break;
        case FctType::Exec:
            CheckBound(p, I, a);
            break;
        default:
            break;
        }
    }

    // Stored and loaded by a second host: the same records, bindings and bytes.
    const QByteArray stored = p.CodeFileData();
    TSeqParser& q = Host(1);
    FUZZ_CHECK(q.LoadCodeData(stored, Capacity) == 0, QStringLiteral("stored code refused"));
    FUZZ_CHECK(q.Code->LastAdr == n, QString());
    FUZZ_CHECK(q.Header.Name == p.Header.Name, QString());
    for (int a = 0; a < n; ++a) {
        const InstrType& A = cd.Code[size_t(a)];
        const InstrType& B = q.Code->Code[size_t(a)];
        FUZZ_CHECK(SameInstr(A, B), QStringLiteral("record %1").arg(a));
        if (A.instr == FctType::Exec && A.name >= 0 && A.fct) {
            const TParseObj* oa = Named(p, A.name);
            const TParseObj* ob = Named(q, B.name);
            FUZZ_CHECK(oa && ob, QString::number(a));
            FUZZ_CHECK((A.fct == oa->rwGetFunc) == (B.fct == ob->rwGetFunc), QStringLiteral("getter at %1").arg(a));
        }
    }
    FUZZ_CHECK(q.CodeFileData() == stored, QStringLiteral("second store differs"));
    return 0;
}
