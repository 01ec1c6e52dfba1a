// Stack code: the generator (records, listing, fix-ups, capacity) and the
// code and definition files (layout, reload with the same bindings, and the
// errors of a damaged file or a different host).
#include "sequences/SeqCode.h"

#include "sequences/SeqBytes.h"
#include "sequences/SeqParser.h"
#include "tests/sequences/SeqTestHost.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Finds a built-in by name: the text goes into the scanner's buffer, and FindObject searches with
// the position left in idPos. The name must have been registered in P before the call.
const TParseObj& Entry(TSeqParser& P, const QByteArray& Name)
{
    EXPECT_TRUE(P.Scanner.AddToBuffer(Name));
    const TParseObj* o = P.FindObject(0, P.Scanner.idPos);
    EXPECT_TRUE(o) << Name.constData();
    return *o;
}

// An array with bounds 1..3 and 0..9 and elements of 8 bytes. The two dimensions differ in both
// bounds, so swapped or shifted bounds would not compare equal.
TArraySpecs TwoDims()
{
    TArraySpecs s;
    s.Dims = 2;
    s.Bounds[0] = {1, 3};
    s.Bounds[1] = {0, 9};
    s.ElemSize = 8;
    return s;
}

// Every instruction kind, literals of every type, an array access, a built-in
// variable's getter and setter, a procedure, a function, init and exit.
void BuildCode(TSeqParser& P)
{
    // The order of the calls is part of the tests: they address instructions by number, such as 5
    // for the first string, 24 for the array access, 25 and 26 for getter and setter, and 31 for
    // the conditional jump. An instruction added in between moves every later number and the total
    // of 37.
    TSeqGenerator& g = *P.Generator;
    const TParseObj& level = Entry(P, "Level");
    const TParseObj& wait = Entry(P, "Wait");
    const TParseObj& sqrt = Entry(P, "SQRT");
    g.LineOp(1);
    g.ExecOp(P.InitFunc, InitFuncName);
    g.DoubleLitOp(1.5);
    g.IntLitOp(-7);
    g.BoolLitOp(true);
    g.StrLitOp("h\xE9llo");
    // The empty text still takes one byte behind its record in the file, the length 0.
    g.StrLitOp("");
    // Longer than a length byte can count, so that the cut to 255 characters is exercised.
    g.StrLitOp(QByteArray(300, 'z'));
    g.DoubleOp(Operation::AddOp);
    g.IntOp(Operation::ModOp);
    g.BoolOp(Operation::NotOp);
    g.StrOp(Operation::EqlOp);
    g.IntToDoubleConvOp();
    g.IntSwapDoubleConvOp();
    g.AllocOp(16);
    g.DeAllocOp(4);
    g.AdrToStackOp(12, true);
    g.AdrToStackOp(-8, false);
    g.LoadOp(0, 8);
    g.StoreOp(8, 4);
    g.StLoadOp(-4, 4);
    g.StStoreOp(0, 256);
    g.DataToStackOp(-4, 8);
    g.DataFromStackOp(-4, 1);
    g.ArrayOp(20, arStoreGlobal, TwoDims());
    // Getter and setter go in under the same name. Only the callback tells them apart, and the
    // file has to preserve that difference.
    g.ExecOp(level.rwGetFunc, level.Name);
    g.ExecOp(level.rwSetfunc, level.Name);
    g.ExecOp(wait.Exec, wait.Name);
    g.ExecOp(sqrt.Exec, sqrt.Name);
    g.SetStackOp(true, 12);
    g.SetStackOp(false, -16);
    // CodeAdr is the address of the next instruction, so it must be read before the jump is
    // generated. Here it is 31.
    const int jc = g.CodeAdr();
    // The target is not known yet. The -1 has to be replaced by the fix-up below, as a load
    // refuses a jump to a negative address.
    g.CondJmpOp(-1);
    g.AbsJmpOp(0);
    g.CallOp(3);
    g.RetOp();
    // Points the jump at the next instruction to be generated: 31 is the jump, 32 to 34 follow it,
    // so the target becomes 35, the LineOp below.
    g.Fixup(jc);
    g.LineOp(9);
    g.ExecOp(P.ExitFunc, ExitFuncName);
}

// The callback an Exec of the built-in named there must be bound to, in P's
// current registration.
TFuncRef ExpectedBinding(TSeqParser& P, const InstrType& I, bool Getter)
{
    // For the init and exit functions the name field holds a fixed marker instead of a position in
    // the name buffer, so they are handled before any lookup.
    if (I.name == InitFuncName)
        return P.InitFunc;
    if (I.name == ExitFuncName)
        return P.ExitFunc;
    // The name is a position in the buffer. It is turned into text and looked up again, which
    // gives the callback of P's present registration.
    const TParseObj& o = Entry(P, P.Scanner.GetIdent(I.name));
    // A variable has two callbacks under one name, so the instruction's name cannot decide between
    // them and the caller has to say which one it means.
    if (o.obClass == ObjectClass::RWVars)
        return Getter ? o.rwGetFunc : o.rwSetfunc;
    return o.Exec;
}

// The program of BuildCode stored in a temporary folder, with the file's bytes in memory for tests
// that inspect or damage them.
struct TCodeFixture {
    TTempFolder Dir;
    // Members are initialised in the order of their declaration, so Dir has to stay in front of
    // File.
    QString File = Dir.File("prog.cod");
    QByteArray Bytes;
    int Count = 0;

    TCodeFixture()
    {
        TSeqParser p(TSeqParser::CodeVersion);
        PrepareSeqTestParser(p);
        p.Header.Name = "Hand Built";
        BuildCode(p);
        Count = p.Code->LastAdr;
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(p.StoreCode(File), 0);
        Bytes = ReadFileBytes(File);
    }
    // Offset of record a in Bytes.
    int RecordOffset(int a) const
    {
        // Records vary in length, so the offset is found by walking from the front: 82 bytes of
        // header and 2 of count put record 0 at 84. Record 5 starts at 84 + 5 * 264 = 1404, and
        // record 6 at 1404 + 264 + 6 = 1674, behind the five-character string copy and its length
        // byte.
        int off = THeader::FileSize + 2;
        const uint8_t* d = reinterpret_cast<const uint8_t*>(Bytes.constData());
        for (int i = 0; i < a; ++i) {
            const FctType f = FctType(d[off]);
            // The byte after the kind is the string's length only in a StrLit record. It is read
            // before off moves on, and used for that kind alone.
            const int len = d[off + 1];
            off += InstrType::FileSize;
            if (f == FctType::StrLit)
                off += len + 1;
            else if (f == FctType::ArrOper)
                off += TArraySpecs::FileSize;
        }
        return off;
    }
    // Returns the address of the record, not its offset, or -1 when there is none. Nth counts from
    // 0 and goes down only on a record of the right kind, because && skips the decrement for the
    // others.
    int FindRecord(FctType F, int Nth = 0) const
    {
        for (int a = 0; a < Count; ++a)
            if (uint8_t(Bytes[RecordOffset(a)]) == uint8_t(F) && Nth-- == 0)
                return a;
        return -1;
    }
};

// Result is what the load returned; Reported and Text are what the scanner's OnError was given
// last, and stay 0 and empty when it was not called.
struct TLoadResult {
    int Result = 0;
    int LastAdr = 0;
    int Reported = 0;
    QByteArray Text;
};

// Loads the data into a parser of its own, so no case sees code or names of another. Register has
// to run before the load, which resolves the built-ins of the file against the registered names.
TLoadResult LoadWith(const QByteArray& Data, const std::function<void(TSeqParser&)>& Register,
                     int Capacity = TSeqParser::DefaultCodeSize, const QByteArray& Version = TSeqParser::CodeVersion)
{
    TSeqParser p(Version);
    p.InitParser(Capacity, TSeqParser::DefaultStackSize);
    TLoadResult r;
    p.Scanner.OnError = [&r](TSeqScanner&, QPoint, int AnError, const QByteArray& ErrorText) {
        r.Reported = AnError;
        r.Text = ErrorText;
    };
    Register(p);
    r.Result = p.LoadCodeData(Data, Capacity);
    r.LastAdr = p.Code->LastAdr;
    return r;
}

}  // namespace

TEST(SeqCode, GeneratorListingAndFixup)
{
    TSeqParser p(TSeqParser::CodeVersion);
    PrepareSeqTestParser(p);
    TSeqMemo memo;
    // The listing is written while the code is generated, so the memo must be attached before
    // BuildCode.
    p.Generator->Memo = &memo;
    BuildCode(p);
    const TSeqCode& cd = *p.Code;
    EXPECT_EQ(cd.Code[0].instr, FctType::NewLine);
    EXPECT_EQ(cd.Code[1].instr, FctType::Exec);
    EXPECT_EQ(cd.Code[1].name, InitFuncName);
    EXPECT_EQ(cd.LastAdr, 37);
    // The conditional jump was resolved to the address after the Ret.
    EXPECT_EQ(cd.Code[31].instr, FctType::JmpC);
    EXPECT_EQ(cd.Code[31].jAdr, 35);
    // The first byte of s is the length, not a character.
    EXPECT_EQ(cd.Code[7].s[0], 255);  // a long text is cut to 255 characters
    EXPECT_EQ(cd.Code[24].arSpecs, TwoDims());

    const QList<QByteArray> expected = {
        " 0     NewL  1",
        " 1     Exec  Initfunction",
        " 2     RLit  1.500",
        " 3     ILit  -7",
        " 4     BLit  1",
        " 5     StrL  h\xE9llo",
    };
    // An ASSERT, because the loop below indexes the lines and must not run past a listing that is
    // too short.
    ASSERT_GE(memo.Lines.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(memo.Lines[i], expected[i]) << i;
    // From here on lines are searched for instead of indexed, since the fix-up writes a line of
    // its own into the listing.
    EXPECT_TRUE(memo.Lines.contains(" 8     ROpe  +"));
    EXPECT_TRUE(memo.Lines.contains(" 24     ArOp  20     1     8"));
    EXPECT_TRUE(memo.Lines.contains(" 25     Exec  LEVEL"));
    EXPECT_TRUE(memo.Lines.contains(" 18     Load  0     8"));
    EXPECT_TRUE(memo.Lines.contains(" 29     SetS     12"));
    EXPECT_TRUE(memo.Lines.contains("Fixup at   31"));
    EXPECT_TRUE(memo.Lines.contains(" 36     Exec  Exitfunction"));

    // A fix-up of anything but a jump changes nothing.
    p.Generator->Fixup(2);
    EXPECT_EQ(memo.Lines.last(), QByteArray("Error in Fixup"));
    // Instruction 2 is the literal 1.5; it must keep its value although it was named as the place
    // to fix up.
    EXPECT_EQ(cd.Code[2].x, 1.5);
}

TEST(SeqCode, GeneratorCapacity)
{
    TSeqParser p(TSeqParser::CodeVersion);
    // Room for 4 instructions. No built-ins are registered, since literals and jumps need none.
    p.InitParser(4, TSeqParser::DefaultStackSize);
    TSeqMemo memo;
    p.Generator->Memo = &memo;
    TSeqGenerator& g = *p.Generator;
    for (int i = 0; i < 3; ++i)
        g.IntLitOp(i);
    EXPECT_EQ(g.ErrorCode, 0);
    EXPECT_EQ(g.CodeAdr(), 3);
    g.IntLitOp(3);  // fills the array: at most MaxCode - 1 instructions make a program
    // The fourth instruction is still stored, but it raises the error because the array is now
    // full.
    EXPECT_EQ(g.ErrorCode, 1);
    EXPECT_EQ(memo.Lines.last(), QByteArray("Not enough memory to compile this sequence"));
    g.IntLitOp(4);
    g.AbsJmpOp(-1);
    // The literal 4 and the jump were dropped: the address stays at 4, so no later call can write
    // behind the array.
    EXPECT_EQ(p.Code->LastAdr, 4);
    // CodeAdr is 4 here while the array ends at index 3, the situation of a caller whose jump was
    // dropped.
    g.Fixup(g.CodeAdr());  // a dropped jump is not resolved (and nothing is written)
    EXPECT_EQ(p.Code->Code[3].Int, 3);
}

TEST(SeqCode, CodeFileLayout)
{
    TCodeFixture f;
    const uint8_t* d = reinterpret_cast<const uint8_t*>(f.Bytes.constData());
    // The header is two short strings of 41 bytes, a length byte and 40 characters each: the
    // program's name at 0 and the version text at 41.
    EXPECT_EQ(GetShortString(d, 0, 40), QByteArray("Hand Built"));
    EXPECT_EQ(GetShortString(d, 41, 40), QByteArray("KQSeq 1.0"));
    EXPECT_EQ(GetU16(d, 82), 37);
    // Records of 264 bytes; a string once more behind its record, array specs
    // (28 bytes) behind theirs.
    const int strings = (5 + 1) + (0 + 1) + (255 + 1);
    // The three strings add 6 + 1 + 256 = 263 bytes, so the file has 84 + 9768 + 263 + 28 = 10143.
    EXPECT_EQ(f.Bytes.size(), 82 + 2 + 37 * 264 + strings + 28);
    const int s = f.RecordOffset(5);
    EXPECT_EQ(d[s], uint8_t(FctType::StrLit));
    // The text stands twice: inside the record from byte 1, and again right behind its 264 bytes.
    EXPECT_EQ(GetShortString(d, s + 1, 255), QByteArray("h\xE9llo"));
    EXPECT_EQ(GetShortString(d, s + 264, 255), QByteArray("h\xE9llo"));
    const int r = f.RecordOffset(2);
    EXPECT_EQ(GetF64(d, r + 8), 1.5);
    EXPECT_EQ(GetI32(d, f.RecordOffset(3) + 4), -7);
    const int arr = f.RecordOffset(24);
    EXPECT_EQ(GetI32(d, arr + 4), int(arStoreGlobal));
    EXPECT_EQ(GetI32(d, arr + 8), 0);
    EXPECT_EQ(GetI32(d, arr + 12), 20);
    EXPECT_EQ(TArraySpecs::Decode(d + arr + 264), TwoDims());
    // The getter's callback slot is 0, the setter's 1.
    EXPECT_EQ(GetI32(d, f.RecordOffset(25) + 4), 0);
    EXPECT_EQ(GetI32(d, f.RecordOffset(26) + 4), 1);
    // Both records carry the same name position at byte 8, so the slot at byte 4 is all that
    // separates reading Level from writing it.
    EXPECT_EQ(GetI32(d, f.RecordOffset(25) + 8), GetI32(d, f.RecordOffset(26) + 8));
    EXPECT_EQ(GetI32(d, f.RecordOffset(1) + 8), InitFuncName);
}

TEST(SeqCode, ReloadGivesIdenticalCodeAndBindings)
{
    TCodeFixture f;
    // This parser already holds the same program when the second round loads into it, so that
    // round shows that a load replaces earlier code and bindings.
    TSeqParser a(TSeqParser::CodeVersion);
    PrepareSeqTestParser(a);
    BuildCode(a);

    // A second host with the same registration; and the first one again
    // after a reset (fresh callbacks).
    for (int round = 0; round < 2; ++round) {
        TSeqParser other(TSeqParser::CodeVersion);
        TSeqParser& p = round == 0 ? other : a;
        PrepareSeqTestParser(p);
        ASSERT_EQ(p.LoadCode(f.File, TSeqParser::DefaultCodeSize), 0);
        EXPECT_EQ(p.Header.Name, QByteArray("Hand Built"));
        ASSERT_EQ(p.Code->LastAdr, f.Count);
        // Generated afresh in each round, so the loaded code is compared with what the generator
        // makes and not with the file it came from.
        TSeqParser ref(TSeqParser::CodeVersion);
        PrepareSeqTestParser(ref);
        BuildCode(ref);
        for (int i = 0; i < f.Count; ++i) {
            const InstrType& I = p.Code->Code[size_t(i)];
            EXPECT_TRUE(SameInstr(I, ref.Code->Code[size_t(i)])) << i;
            if (I.instr == FctType::Exec) {
                // Instruction 25 is the getter of Level and 26 its setter. This follows the order
                // in BuildCode.
                const bool getter = i == 25;
                EXPECT_TRUE(I.fct) << i;
                EXPECT_EQ(I.fct, ExpectedBinding(p, I, getter)) << i;
            }
        }
        // Stored again: the same bytes.
        EXPECT_EQ(p.CodeFileData(), f.Bytes);
    }
}

TEST(SeqCode, DamagedFilesAndOtherHosts)
{
    TCodeFixture f;
    const int strRec = f.RecordOffset(5);
    const int arrRec = f.RecordOffset(24);
    const int jmpRec = f.RecordOffset(f.FindRecord(FctType::JmpC));
    const int execRec = f.RecordOffset(25);
    const int operRec = f.RecordOffset(f.FindRecord(FctType::IntOper));
    // Overwrites bytes in a copy of the intact file. The length does not change, so the offsets
    // computed above remain valid for every patch.
    const auto patched = [&f](int Off, const QByteArray& With) {
        QByteArray b = f.Bytes;
        b.replace(Off, With.size(), With);
        return b;
    };
    const auto i32 = [](int32_t V) {
        uint8_t b[4];
        PutI32(b, 0, V);
        // The length is given because the value may contain zero bytes, which would end a plain C
        // string early.
        return QByteArray(reinterpret_cast<const char*>(b), 4);
    };
    const auto host = [](TSeqParser& P) { RegisterSeqTestHost(P); };
    // A host that registered one more name in front: every position moved.
    const auto extraInFront = [](TSeqParser& P) {
        // The extra name takes the front of the name buffer, so the positions stored in the file
        // no longer match the names registered here.
        P.CreateIntConst("Zz", 0);
        RegisterSeqTestHost(P);
    };
    // A host whose variable has no setter.
    const auto noSetter = [](TSeqParser& P) {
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
        // The setter is null, while the program contains an Exec of it at instruction 26.
        P.CreatRWVarObj("Level", vtInteger, none, nullptr);
    };
    QByteArray twoStrings = f.Bytes;
    // Byte 264 behind the record's start is the copy's length, so the one after it is the first
    // letter. The length still agrees and only the text differs.
    twoStrings[strRec + 264 + 1] = 'H';  // the copy differs from the record

    struct TCase {
        const char* Name;
        QByteArray Data;
        std::function<void(TSeqParser&)> Register;
        int Capacity;
        int Result;
    };
    // Data that end too early give 14, contents that are refused give 104. The count patched to
    // 0x30 = 48 fits the capacity, but only 37 records follow, hence 14. A capacity of 37 is
    // refused and 38 accepted, as a program may fill at most one place less than the capacity.
    // Jump targets run from 0 to 36, so 37 and -1 are the nearest wrong ones. The bounds patch
    // turns the second dimension into 5..4.
    const TCase cases[] = {
        {"intact", f.Bytes, host, 4096, 0},
        {"cut inside the header", f.Bytes.left(40), host, 4096, 14},
        {"cut after the header", f.Bytes.left(82), host, 4096, 14},
        {"cut after the count", f.Bytes.left(84), host, 4096, 14},
        {"cut inside a record", f.Bytes.left(84 + 300), host, 4096, 14},
        {"cut inside a string copy", f.Bytes.left(strRec + 264 + 3), host, 4096, 14},
        {"cut before a string copy", f.Bytes.left(strRec + 264), host, 4096, 14},
        {"cut inside array specs", f.Bytes.left(arrRec + 264 + 10), host, 4096, 14},
        {"cut in the last record", f.Bytes.left(f.Bytes.size() - 1), host, 4096, 14},
        {"count at the capacity", f.Bytes, host, 37, 104},
        {"count just below the capacity", f.Bytes, host, 38, 0},
        {"count beyond the records", patched(82, QByteArray("\x30\x00", 2)), host, 4096, 14},
        {"unknown instruction", patched(f.RecordOffset(2), QByteArray(1, char(28))), host, 4096, 104},
        {"unknown operator", patched(operRec + 1, QByteArray(1, char(16))), host, 4096, 104},
        {"jump beyond the code", patched(jmpRec + 4, i32(37)), host, 4096, 104},
        {"jump before the code", patched(jmpRec + 4, i32(-1)), host, 4096, 104},
        {"no dimension", patched(arrRec + 264 + 20, i32(0)), host, 4096, 104},
        {"eleven dimensions", patched(arrRec + 264 + 20, i32(11)), host, 4096, 104},
        {"low bound above high", patched(arrRec + 264 + 2, QByteArray("\x05\x04", 2)), host, 4096, 104},
        {"element size", patched(arrRec + 264 + 24, i32(1000)), host, 4096, 104},
        {"access kind", patched(arrRec + 4, i32(8)), host, 4096, 104},
        {"string copy differs", twoStrings, host, 4096, 104},
        {"string copy of another length", patched(strRec + 264, QByteArray(1, char(4))), host, 4096, 104},
        {"built-in name outside the buffer", patched(execRec + 8, i32(9000)), host, 4096, 104},
        {"built-in name behind the names", patched(execRec + 8, i32(4000)), host, 4096, 104},
        {"other exec marker", patched(execRec + 8, i32(-3)), host, 4096, 104},
        {"name of a keyword", patched(execRec + 8, i32(0)), host, 4096, 104},
        {"host with a name in front", f.Bytes, extraInFront, 4096, 104},
        {"variable without setter", f.Bytes, noSetter, 4096, 104},
    };
    for (const TCase& c : cases) {
        const TLoadResult r = LoadWith(c.Data, c.Register, c.Capacity);
        EXPECT_EQ(r.Result, c.Result) << c.Name;
        // A refused file leaves no program at all, even when the damage is in its last record.
        EXPECT_EQ(r.LastAdr, c.Result == 0 ? f.Count : 0) << c.Name;
        if (c.Result != 0) {
            // OnError gets the number 1 for both result codes; the code itself comes back as the
            // return value and chooses the text.
            EXPECT_EQ(r.Reported, 1) << c.Name;
            EXPECT_EQ(r.Text, SeqErrorText(c.Result)) << c.Name;
        }
    }
}

TEST(SeqCode, VersionMissingFileAndRegistrationErrors)
{
    TCodeFixture f;
    // Another version text: 42, reported with an empty text.
    TLoadResult r = LoadWith(f.Bytes, [](TSeqParser& P) { RegisterSeqTestHost(P); }, 4096, "KQSeq 2.0");
    EXPECT_EQ(r.Result, 42);
    EXPECT_EQ(r.Reported, 1);
    EXPECT_EQ(r.Text, QByteArray());

    TSeqParser p(TSeqParser::CodeVersion);
    PrepareSeqTestParser(p);
    // Cleared so that the checks below cannot pass on values left from the load above.
    r = {};
    p.Scanner.OnError = [&r](TSeqScanner&, QPoint, int AnError, const QByteArray& ErrorText) {
        r.Reported = AnError;
        r.Text = ErrorText;
    };
    EXPECT_EQ(p.LoadCode(f.Dir.File("missing.cod"), 4096), 103);
    EXPECT_EQ(r.Text, QByteArray());
    EXPECT_EQ(p.Code->LastAdr, 0);
    // The requested capacity is in force although nothing was read.
    EXPECT_EQ(p.Code->MaxCode, 4096);

    // A registration error stays in ErrorCode: the load reports it.
    TSeqParser q(TSeqParser::CodeVersion);
    PrepareSeqTestParser(q);
    // The test host has registered Level already, so this is a duplicate name. The file is intact,
    // and the 23 comes from the registration alone.
    q.CreateIntConst("Level", 1);
    EXPECT_EQ(q.LoadCode(f.File, 4096), 23);
}

TEST(SeqCode, WrongBindingWhenTheRegistrationChanged)
{
    // Two procedures of the same name length swapped: the file loads and
    // binds the other one (the version text is the only guard).
    TTempFolder dir;
    const FuncType none = [](TSeqInterpreter&) {};
    TSeqParser a(TSeqParser::CodeVersion);
    a.InitParser(64, 0x4FFF);
    a.CreatCallFuncObj("Wait", "I", none);
    a.CreatCallFuncObj("Beep", "I", none);
    // The record keeps the position of Wait in the name buffer, not its text. In the second parser
    // the names are registered in the opposite order, and as both have four letters that position
    // holds Beep.
    a.Generator->ExecOp(Entry(a, "Wait").Exec, Entry(a, "Wait").Name);
    ASSERT_EQ(a.StoreCode(dir.File("x.cod")), 0);
    TSeqParser b(TSeqParser::CodeVersion);
    b.InitParser(64, 0x4FFF);
    b.CreatCallFuncObj("Beep", "I", none);
    b.CreatCallFuncObj("Wait", "I", none);
    ASSERT_EQ(b.LoadCode(dir.File("x.cod"), 64), 0);
    EXPECT_EQ(b.Code->Code[0].fct, Entry(b, "Beep").Exec);
}

TEST(SeqCode, FileErrorsAndDefinitionFile)
{
    TTempFolder dir;
    TSeqParser p(TSeqParser::CodeVersion);
    PrepareSeqTestParser(p);
    p.Header.Name = "Def";
    BuildCode(p);
    EXPECT_EQ(p.StoreCode(dir.File("no/such/folder/x.cod")), 3);
    // The same failure is reported with opposite signs: 3 for the code file, -3 for the definition
    // file.
    EXPECT_EQ(p.StoreDefinition(dir.File("no/such/folder/x.def")), -3);
    // The code stays usable.
    EXPECT_EQ(p.Code->LastAdr, 37);

    ASSERT_EQ(p.StoreDefinition(dir.File("x.def")), 0);
    const QByteArray d = ReadFileBytes(dir.File("x.def"));
    const int entries = p.ObjList.Count();
    // Header, the whole 8192-byte name buffer, a 4-byte position, then 93 bytes for each
    // registered object.
    ASSERT_EQ(d.size(), 82 + 8192 + 4 + 93 * entries);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(d.constData());
    EXPECT_EQ(GetShortString(b, 0, 40), QByteArray("Def"));
    EXPECT_EQ(GetShortString(b, 82, 255), QByteArray("DO"));  // the buffer, keywords first
    EXPECT_EQ(GetI32(b, 82 + 8192), p.Scanner.idPos);
    TParseObj last;
    // Decoding the last entry checks the size of all entries before it too: a wrong record length
    // would shift this one the most. It is the object the test host registered last.
    ASSERT_TRUE(last.Load(b + 82 + 8192 + 4 + 93 * (entries - 1)));
    EXPECT_EQ(p.Scanner.GetIdent(last.Name), QByteArray("ERRORWINDOW"));
    EXPECT_EQ(last.obClass, ObjectClass::FarProcCall);
    EXPECT_EQ(last.parStr, QByteArray("S"));
}
