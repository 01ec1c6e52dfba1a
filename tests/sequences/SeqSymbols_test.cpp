// The symbol table: registration, duplicates, lookup and the scope rules of
// parameters and locals; the 93-byte entry and the 28-byte array specs.
#include "sequences/SeqParser.h"

#include "sequences/SeqBytes.h"
#include "tests/sequences/SeqTestHost.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TReported {
    int Number = 0;
    QByteArray Text;
    int Count = 0;
};

void Listen(TSeqParser& P, TReported& R)
{
    P.Scanner.OnError = [&R](TSeqScanner&, QPoint, int AnError, const QByteArray& ErrorText) {
        R.Number = AnError;
        R.Text = ErrorText;
        ++R.Count;
    };
}

// Puts a name at the scanner's idPos as the compiler does after reading it.
TParseObj* Declare(TSeqParser& P, int First, const QByteArray& Name, ObjectClass Class)
{
    EXPECT_TRUE(P.Scanner.AddToBuffer(Name));
    TParseObj t;
    t.obClass = Class;
    return P.AddObject(First, t);
}

TParseObj* Lookup(TSeqParser& P, const QByteArray& Name)
{
    EXPECT_TRUE(P.Scanner.AddToBuffer(Name));
    return P.FindObject(0, P.Scanner.idPos);
}

}  // namespace

TEST(SeqSymbols, RegistrationEntersEveryKind)
{
    TSeqParser p(TSeqParser::CodeVersion);
    PrepareSeqTestParser(p);
    EXPECT_EQ(p.ErrorCode, 0);
    EXPECT_EQ(p.ErrorCount, 0);

    const TParseObj* level = Lookup(p, "level");
    ASSERT_TRUE(level);
    EXPECT_EQ(level->obClass, ObjectClass::RWVars);
    EXPECT_EQ(level->rwVarType, vtInteger);
    EXPECT_TRUE(level->rwGetFunc && level->rwSetfunc);
    EXPECT_NE(level->rwGetFunc, level->rwSetfunc);
    EXPECT_EQ(p.Scanner.GetIdent(level->Name), QByteArray("LEVEL"));

    const TParseObj* open = Lookup(p, "OPEN");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->obClass, ObjectClass::FarProcCall);
    EXPECT_EQ(open->parStr, QByteArray("tSI"));
    EXPECT_TRUE(open->Exec);

    const TParseObj* beep = Lookup(p, "Beep");
    ASSERT_TRUE(beep);
    EXPECT_EQ(beep->parStr, QByteArray());  // "-" is no parameter

    const TParseObj* addInt = Lookup(p, "AddInt");
    ASSERT_TRUE(addInt);
    EXPECT_EQ(addInt->obClass, ObjectClass::FarFuncCall);
    EXPECT_EQ(addInt->fVarType, vtString);

    EXPECT_EQ(Lookup(p, "Pi")->obClass, ObjectClass::RConst);
    EXPECT_EQ(Lookup(p, "com2")->ic, 2);
    EXPECT_TRUE(Lookup(p, "true")->bc);
    EXPECT_EQ(Lookup(p, "ESC")->sc, QByteArray("Esc"));
    EXPECT_EQ(Lookup(p, "Missing"), nullptr);
    EXPECT_TRUE(p.InitFunc && p.ExitFunc);

    // A string constant keeps 80 characters.
    p.CreateStrConst("Long", QByteArray(100, 'x'));
    EXPECT_EQ(Lookup(p, "LONG")->sc, QByteArray(80, 'x'));
}

TEST(SeqSymbols, DuplicateRegistrationRaises23NamingIt)
{
    TSeqParser p(TSeqParser::CodeVersion);
    p.InitParser(64, TSeqParser::DefaultStackSize);
    TReported r;
    Listen(p, r);
    p.CreatCallFuncObj("Wait", "I", [](TSeqInterpreter&) {});
    const int count = p.ObjList.Count();
    const int idPos = p.Scanner.idPos;
    // Names differing only in letter case are the same name.
    p.CreateIntConst("WAIT", 3);
    EXPECT_EQ(p.ErrorCode, 23);
    EXPECT_EQ(r.Number, 1);
    EXPECT_EQ(r.Text, QByteArray(" Identifer WAIT already defined !"));
    EXPECT_EQ(p.ObjList.Count(), count);
    EXPECT_EQ(p.Scanner.idPos, idPos);  // the name is not kept
    EXPECT_EQ(Lookup(p, "wait")->obClass, ObjectClass::FarProcCall);
    // A keyword is not an entry: registering one is allowed by the table.
    p.ResetParser();
    EXPECT_EQ(p.ErrorCode, 0);
    EXPECT_EQ(p.ObjList.Count(), 0);
    EXPECT_EQ(p.Scanner.idPos, 201);
}

TEST(SeqSymbols, BadRegistrationsAreRefused)
{
    TSeqParser p(TSeqParser::CodeVersion);
    p.InitParser(64, TSeqParser::DefaultStackSize);
    // More than 20 parameter letters.
    p.CreatCallFuncObj("TooMany", QByteArray(21, 'I'), [](TSeqInterpreter&) {});
    EXPECT_EQ(p.ErrorCode, 24);
    EXPECT_EQ(p.ObjList.Count(), 0);

    // A full identifier buffer refuses the entry with 35 instead of adding
    // it under whatever name lies at idPos.
    p.ResetParser();
    int n = 0;
    while (p.ErrorCode == 0) {
        p.CreateIntConst(QByteArray("CONSTANT_") + QByteArray::number(n), n);
        ++n;
    }
    EXPECT_EQ(p.ErrorCode, 35);
    EXPECT_EQ(p.ObjList.Count(), n - 1);
    for (int i = 0; i < p.ObjList.Count(); ++i)
        EXPECT_EQ(p.Scanner.GetIdent(p.ObjList[i].Name), QByteArray("CONSTANT_") + QByteArray::number(i));
}

// Registering "Wait", then a procedure P (A, B, WAIT) with locals.
TEST(SeqSymbols, ScopeRules)
{
    TSeqParser p(TSeqParser::CodeVersion);
    p.InitParser(64, TSeqParser::DefaultStackSize);
    TReported r;
    Listen(p, r);
    p.CreatCallFuncObj("Wait", "I", [](TSeqInterpreter&) {});

    // A global of the same name clashes with the built-in.
    EXPECT_EQ(Declare(p, 0, "wait", ObjectClass::VarObject), nullptr);
    EXPECT_EQ(p.ErrorCode, 23);
    p.ErrorCode = 0;

    ASSERT_TRUE(Declare(p, 0, "P", ObjectClass::LocProcCall));
    const int procIndex = p.ObjList.Count() - 1;
    // Parameters clash only with each other and may hide a built-in.
    const int firstParam = p.ObjList.Count();
    ASSERT_TRUE(Declare(p, firstParam, "A", ObjectClass::LocConstObj));
    ASSERT_TRUE(Declare(p, firstParam, "Wait", ObjectClass::LocConstObj));
    EXPECT_EQ(Declare(p, firstParam, "a", ObjectClass::LocConstObj), nullptr);
    EXPECT_EQ(p.ErrorCode, 23);
    p.ErrorCode = 0;
    ASSERT_TRUE(Declare(p, firstParam, "B", ObjectClass::LocConstObj));
    EXPECT_EQ(Lookup(p, "WAIT")->obClass, ObjectClass::LocConstObj);

    // Locals: from the newest entry when the part begins (the last parameter).
    const int firstLocal = p.ObjList.Count() - 1;
    TParseObj* localA = Declare(p, firstLocal, "A", ObjectClass::LocConstObj);
    ASSERT_TRUE(localA);
    EXPECT_EQ(Lookup(p, "A"), localA);  // the innermost declaration wins
    EXPECT_EQ(Declare(p, firstLocal, "B", ObjectClass::LocConstObj), nullptr);
    EXPECT_EQ(p.ErrorCode, 23);
    EXPECT_EQ(r.Text, QByteArray(" Identifer WAIT already defined !"));  // only the first is reported

    // After the procedure: its parameters and locals are gone, the procedure stays.
    p.ObjList.DeleteFrom(procIndex + 1);
    EXPECT_EQ(Lookup(p, "A"), nullptr);
    EXPECT_EQ(Lookup(p, "B"), nullptr);
    EXPECT_EQ(Lookup(p, "Wait")->obClass, ObjectClass::FarProcCall);
    EXPECT_EQ(Lookup(p, "p")->obClass, ObjectClass::LocProcCall);

    // A parameterless procedure: a local may not reuse its name.
    ASSERT_TRUE(Declare(p, 0, "Q", ObjectClass::LocProcCall));
    EXPECT_EQ(Declare(p, p.ObjList.Count() - 1, "Q", ObjectClass::LocConstObj), nullptr);
}

TEST(SeqSymbols, EntryFileLayout)
{
    const auto stored = [](const TParseObj& o) {
        QByteArray b;
        o.Store(b);
        EXPECT_EQ(b.size(), TParseObj::FileSize);
        return b;
    };
    const auto at = [](const QByteArray& b, int off) { return reinterpret_cast<const uint8_t*>(b.constData()) + off; };

    TParseObj proc;
    proc.Name = 210;
    proc.obClass = ObjectClass::FarFuncCall;
    proc.Exec = MakeFuncRef([](TSeqInterpreter&) {});
    proc.parStr = "RIs";
    proc.fVarType = vtString;
    proc.fVarAdr = -12;
    proc.fVarSize = 40;
    proc.lJmpAdr = 77;
    QByteArray b = stored(proc);
    EXPECT_EQ(GetI32(at(b, 0), 0), 210);
    EXPECT_EQ(GetU8(at(b, 4), 0), uint8_t(ObjectClass::FarFuncCall));
    EXPECT_EQ(GetI32(at(b, 5), 0), 1);  // a callback is set
    EXPECT_EQ(GetShortString(at(b, 5), 4, 20), QByteArray("RIs"));
    EXPECT_EQ(GetU8(at(b, 5), 25), uint8_t(vtString));
    EXPECT_EQ(GetI32(at(b, 5), 28), -12);
    EXPECT_EQ(GetI32(at(b, 5), 32), 40);
    EXPECT_EQ(GetI32(at(b, 5), 36), 77);
    TParseObj back;
    ASSERT_TRUE(back.Load(at(b, 0)));
    EXPECT_EQ(back.parStr, proc.parStr);
    EXPECT_EQ(back.lJmpAdr, 77);
    EXPECT_FALSE(back.Exec);  // callbacks do not survive a file

    TParseObj var;
    var.obClass = ObjectClass::VarObject;
    var.varId = vtArray;
    var.vAdr = 300;
    var.vSize = 240;
    var.arType = vtDouble;
    b = stored(var);
    EXPECT_EQ(GetI32(at(b, 5), 0), int(vtArray));
    EXPECT_EQ(GetI32(at(b, 5), 4), 300);
    EXPECT_EQ(GetI32(at(b, 5), 8), 240);
    EXPECT_EQ(GetI32(at(b, 5), 12), 0);
    EXPECT_EQ(GetI32(at(b, 5), 16), int(vtDouble));

    TParseObj rw;
    rw.obClass = ObjectClass::RWVars;
    rw.rwVarType = vtDouble;
    rw.rwGetFunc = MakeFuncRef([](TSeqInterpreter&) {});
    b = stored(rw);
    EXPECT_EQ(GetU8(at(b, 5), 0), uint8_t(vtDouble));
    EXPECT_EQ(GetI32(at(b, 5), 4), 0);  // no setter
    EXPECT_EQ(GetI32(at(b, 5), 8), 1);

    TParseObj c;
    c.obClass = ObjectClass::RConst;
    c.rc = -2.5;
    b = stored(c);
    EXPECT_EQ(GetF64(at(b, 5), 0), -2.5);
    c.obClass = ObjectClass::SConst;
    c.sc = "abc";
    b = stored(c);
    EXPECT_EQ(GetShortString(at(b, 5), 0, 80), QByteArray("abc"));
    ASSERT_TRUE(back.Load(at(b, 0)));
    EXPECT_EQ(back.sc, QByteArray("abc"));

    // An unknown class is refused.
    b[4] = char(13);
    EXPECT_FALSE(back.Load(at(b, 0)));
}

TEST(SeqSymbols, ArraySpecs)
{
    TArraySpecs s;
    s.Dims = 2;
    s.Bounds[0] = {1, 3};
    s.Bounds[1] = {0, 9};
    s.ElemSize = 8;
    EXPECT_TRUE(s.Valid());
    EXPECT_EQ(s.Elements() * s.ElemSize, 240);
    uint8_t b[TArraySpecs::FileSize];
    s.Encode(b);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 3);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 9);
    EXPECT_EQ(GetI32(b, 20), 2);
    EXPECT_EQ(GetI32(b, 24), 8);
    EXPECT_EQ(TArraySpecs::Decode(b), s);

    struct TBad {
        const char* Name;
        TArraySpecs Specs;
    };
    std::vector<TBad> bad;
    TArraySpecs t = s;
    t.Dims = 0;
    bad.push_back({"no dimension", t});
    t.Dims = 11;
    bad.push_back({"eleven dimensions", t});
    t = s;
    t.Bounds[1] = {5, 4};
    bad.push_back({"low above high", t});
    t = s;
    t.ElemSize = 3;
    bad.push_back({"element size", t});
    for (const TBad& c : bad)
        EXPECT_FALSE(c.Specs.Valid()) << c.Name;
    t = s;
    t.Bounds[5] = {9, 1};  // behind the dimensions: not looked at
    EXPECT_TRUE(t.Valid());
}
