// The generic built-in library through compiled programs: its registration
// order, numbers and texts, the parse built-ins, text files, the wait on the
// manual clock, the operator signals, dialogs through a recording dialog,
// and the serial and GPIB port slots.
#include "sequences/SeqProcs.h"

#include "core/Format.h"
#include "links/CommIFaceGPIB.h"
#include "links/CommIFaceRS232.h"
#include "platform/Beeper.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "platform/GpibLibrary.h"
#include "platform/SerialPort.h"
#include "platform/WallClock.h"
#include "tests/links/PtyPeer.h"
#include "tests/sequences/SeqLibrarySupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using TGlobals = std::vector<std::string>;

// The value a program leaves in its global R (of type Type) after R := Expr.
struct TExprRun {
    // Evaluate first fills this with nothing but a compile error, then replaces it whole with the
    // result of the run, so an error text here means the program never started.
    TSeqRun Run;
    // Text as SeqGlobal renders it: strings in single quotes ('bcd'), booleans as T or F, numbers
    // bare (2.5, nan). Stays empty after a compile error.
    std::string Value;
};

// Builds a one-statement program around the expression, compiles it against the built-in library
// and runs it on a fresh parser and interpreter, so no compiled code or stack carries over from
// one expression to the next.
TExprRun Evaluate(const char* Type, const QByteArray& Expr)
{
    // With Type "INTEGER" and Expr "Round(2.5)" the program is VAR r: INTEGER; BEGIN r :=
    // Round(2.5); END. The declared type decides how the value is rendered later. The program
    // writes r in small letters while the global is read back as R.
    const QByteArray source = QByteArray("VAR r: ") + Type + ";\r\nBEGIN\r\n  r := " + Expr + ";\r\nEND.\r\n";
    TSeqParser p(TSeqParser::CodeVersion);
    TExprRun e;
    e.Run.CompileError = SeqCompile(p, source, SeqRegisterLibrary);
    // Without this return a program that did not compile would be run and the error lost when Run
    // is overwritten below.
    if (!e.Run.CompileError.isEmpty())
        return e;
    TSeqInterpreter m(TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries);
    e.Run = SeqRunOn(p, m, 10000);
    e.Value = SeqGlobal(p, m, "R");
    return e;
}

// Records what the I/O-result and math-error hooks are told.
struct THookLog {
    // Code and operation name in the order reported. Successful operations are in here too, with
    // code 0, which lets a test count the reports as well as look at the failures.
    std::vector<std::pair<int, QByteArray>> IO;
    std::vector<QByteArray> Math;

    // Both hooks capture this, so the log must stay where it is while a program can still call
    // them: do not copy it elsewhere or let it go out of scope before the run ends. A later
    // assignment to a hook replaces the recording one, as the Append test does.
    void Install()
    {
        SeqLibraryHooks().IOResult = [this](TSeqInterpreter&, int Code, const QByteArray& Name) {
            IO.emplace_back(Code, Name);
            // The answer decides what happens next. Handing the code back unchanged leaves a
            // failure a failure, so a failed Append halts the run; a hook that answers 0 makes the
            // same program go on.
            return Code;
        };
        SeqLibraryHooks().MathError = [this](TSeqInterpreter&, const QByteArray& Name) { Math.push_back(Name); };
    }
    // Keeps the reporting order and duplicates, so a test can compare the result with an exact
    // list such as {2, "Open"}, {103, "Close"}.
    std::vector<std::pair<int, QByteArray>> Failures() const
    {
        std::vector<std::pair<int, QByteArray>> f;
        for (const auto& e : IO)
            if (e.first != 0)
                f.push_back(e);
        return f;
    }
};

// ---- Registration ---------------------------------------------------------------------------

// An entry as "NAME=value" (constants), "NAME(letters)" (procedures) or
// "NAME(letters):type" (functions).
std::string Entry(const TSeqParser& P, const TParseObj& O)
{
    // The name comes from the scanner, which holds the identifiers; the entry itself has just a
    // reference to it.
    std::string s = P.Scanner.GetIdent(O.Name).toStdString();
    switch (O.obClass) {
    case ObjectClass::IConst: return s + "=" + std::to_string(O.ic);
    case ObjectClass::BConst: return s + (O.bc ? "=T" : "=F");
    case ObjectClass::SConst: return s + "='" + O.sc.toStdString() + "'";
    case ObjectClass::RConst: return s + "=R";
    case ObjectClass::FarProcCall: return s + "(" + O.parStr.toStdString() + ")";
    // The type number is used as an index into the letters: 0 gives R, 1 I, 2 B, 3 S and 5 T. A
    // type number above 5 has no letter here, so a new result type needs the string extended.
    case ObjectClass::FarFuncCall: return s + "(" + O.parStr.toStdString() + "):" + "RIBS?T"[O.fVarType];
    // An unexpected class of entry is made visible as "NAME?", which matches nothing in the
    // expected list.
    default: return s + "?";
    }
}

// The comparison is by position, so a built-in added in the middle, or two that changed places,
// fails here even when the names and parameter letters are right. The expected list has to be
// changed together with the registration.
TEST(SeqProcsRegistration, EightyTwoEntriesInTheirOrder)
{
    TSeqLibraryScope scope;
    TSeqParser p(TSeqParser::CodeVersion);
    p.InitParser(TSeqParser::DefaultCodeSize, TSeqParser::DefaultStackSize);
    p.ResetParser();
    // Called directly on an initialised and reset parser, with no program compiled, so the object
    // list holds what the registration put there and nothing from a source text.
    RegisterSeqProcs(p);
    EXPECT_EQ(p.ErrorCode, 0);
    std::vector<std::string> entries;
    for (int i = 0; i < p.ObjList.Count(); ++i)
        entries.push_back(Entry(p, p.ObjList[i]));
    // A capital parameter letter takes a value, a small one a variable of the program:
    // PARSEDOUBLE(sr) shortens the text it is given and writes the number to its second argument,
    // while PARSEUNTILCHAR(ssS) takes its stop character by value. Real constants would show as =R
    // without their value.
    const std::vector<std::string> expected = {
        "COM1=1", "COM2=2", "COM3=3", "COM4=4", "ESC='Esc'", "F1='F1'", "F2='F2'", "F3='F3'", "F4='F4'",
        "F5='F5'", "F6='F6'", "F7='F7'", "F8='F8'", "F9='F9'", "F10='F10'", "TRUE=T", "FALSE=F",
        "ADDDOUBLE(RII):S", "ADDINT(II):S", "UPSTR(S):S", "ROUND(R):I", "SOUND(II)", "WAIT(I)", "SEQTIME():R",
        "ADDTIME():S", "ADDDATE():S", "CHR(I):S", "SQR(R):R", "SQRT(R):R", "EXP(R):R", "LN(R):R", "SIN(R):R",
        "COS(R):R", "ARCTAN(R):R", "ABS(R):R", "INT(R):R", "ODD(I):B", "TRUNC(R):I", "MIN(RR):R", "MAX(RR):R",
        "HALT()", "PARSEDOUBLE(sr):B", "PARSEINT(si):B", "PARSESTR(ss):B", "PARSECHAR(ss):B",
        "PARSEUNTILCHAR(ssS):B", "STRCOPY(SII):S", "LENGTH(S):I",
        "INPUT=0", "OUTPUT=1", "FILEEXIST(S):B", "DRIVEREADY(I):B", "ERRORWINDOW(S)", "OPEN(tSI)", "APPEND(tS)",
        "CLOSE(t)", "WRITE(tS)", "WRITELN(tS)", "READLN(ts)", "EOF(t):B", "PRINTEROK():B",
        "EXTRACTFILEPATH(S):S", "EXTRACTFILENAME(S):S", "GETFILENAME(SS):S",
        "NEWDIALOG(IIIIS):I", "NEWSTRFLD(ISIIIISS)", "NEWEDITBOX(ISIIIISS)", "NEWRADIOBUTTON(ISIIIISS)",
        "NEWCOMBOBOX(ISIIIISS)", "NEWGROUPBOX(ISIIIISS)", "NEWPANEL(ISIIIISS)", "SETSTR(ISS)", "GETSTR(IS):S",
        "SETINT(ISI)", "GETINT(IS):I", "SETFLOAT(ISRII)", "GETFLOAT(IS):R", "EXECDIALOG(I):B",
        "RS232OPEN(IIIIISSSI)", "IEEEOPEN(IISI)", "PORTSEND(IS)", "PORTRECEIVE(I):S"};
    // Checked apart from the contents because a bare count tells a missing or extra entry at once,
    // before the long list comparison is read.
    EXPECT_EQ(entries.size(), 82u);
    EXPECT_EQ(entries, expected);
}

// Registration must not overwrite a hook that the host installed earlier, and must supply one
// where the host installed none, because the built-ins report through them.
TEST(SeqProcsRegistration, DefaultHooksOnlyWhereNoneIsSet)
{
    TSeqLibraryScope scope;
    THookLog log;
    log.Install();
    TSeqParser p(TSeqParser::CodeVersion);
    p.InitParser(TSeqParser::DefaultCodeSize, TSeqParser::DefaultStackSize);
    RegisterSeqProcs(p);
    // Runs no program; it exists because the hooks take the interpreter as their first argument,
    // hence the tiny stack.
    TSeqInterpreter m(16, nullptr, 4);
    // Calls the hook directly. Had the registration put its default in place of the test's hook,
    // the log would still be empty on the next line.
    SeqLibraryHooks().IOResult(m, 7, "Open");
    EXPECT_EQ(log.IO.size(), 1u);  // the test's hook stayed

    // The reset has to come before the second registration: a hook still in place would be kept,
    // and the default would not be put in.
    ResetSeqLibrary();
    p.ResetParser();
    RegisterSeqProcs(p);
    // Fatal, because the next line calls the hook and an unset one cannot be called.
    ASSERT_TRUE(SeqLibraryHooks().IOResult && SeqLibraryHooks().MathError);
    // The default passes the code through, 5 in and 5 out, so without a host's hook an error is
    // not forgiven.
    EXPECT_EQ(SeqLibraryHooks().IOResult(m, 5, "Open"), 5);
}

// Compiles a sample in one parser, takes its code as bytes and loads them into a second parser
// that never saw the source. The second one gets just the registration, so a correct output file
// shows that the stored references to built-ins still meet the right ones.
TEST(SeqProcsRegistration, StoredCodeLoadsUnderTheSameRegistration)
{
    TSeqLibraryScope scope;
    TTempFolder dir;
    // The sample opens its output by a bare name, so the temporary folder is made the current one
    // before the program runs.
    TSeqCurrentFolder cwd(dir.Path());
    TSeqParser p(TSeqParser::CodeVersion);
    ASSERT_EQ(SeqCompile(p, SeqSample("Arithmetic.seq"), SeqRegisterLibrary), QByteArray());
    const QByteArray stored = p.CodeFileData();
    TSeqParser q(TSeqParser::CodeVersion);
    q.InitParser(TSeqParser::DefaultCodeSize, TSeqParser::DefaultStackSize);
    q.ResetParser();
    // Must precede LoadCodeData, so that the built-ins the stored code calls are already known
    // when it is loaded.
    RegisterSeqProcs(q);
    ASSERT_EQ(q.LoadCodeData(stored, TSeqParser::DefaultCodeSize), 0);
    TSeqInterpreter m(TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries);
    const TSeqRun r = SeqRunOn(q, m, 100000);
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(ReadFileBytes(dir.File(QStringLiteral("Arithmetic.txt"))),
              SeqLines({"Arithmetic", "q=3 r=2 x=3.50 y= 4.125", "all right", "bits 271"}));
}

// ---- Numbers and texts --------------------------------------------------------------------

struct TExprCase {
    const char* Type;
    QByteArray Expr;
    // In the notation of TExprRun::Value, with the quotes that belong to a string.
    std::string Expected;
};

// A table of expressions, each run as a program of its own. Two rounding rules stand side by side:
// AddDouble takes an exact half away from zero (-2.5 gives -3), Round takes it to the even number
// (2.5 gives 2, 3.5 gives 4). Values beyond the INTEGER range stop at its ends, as Round(1.0E12)
// does at 2147483647.
TEST(SeqProcsValues, FormattingArithmeticAndTexts)
{
    TSeqLibraryScope scope;
    // A string holds at most 255 characters. AddInt(1, 2000000000) would put its digit far beyond
    // that, so blanks are what remains.
    const std::string blanks255(255, ' ');
    // AddInt(12, 256) is 254 blanks, then '1' at 255 and '2' at 256; the cut at 255 loses the '2',
    // so copying from 254 gives ' 1'. CHR takes a Unicode number: 8364, the euro sign, becomes
    // byte 0x80, while 128 has no byte of its own and becomes '?'. In the UpStr case the expected
    // literal is split after \x9a because a following E would be read as another hex digit.
    const std::vector<TExprCase> cases = {
        // Width and decimals; a number is never cut; an exact half away from zero.
        {"STRING", "AddDouble(3.14159, 8, 2)", "'    3.14'"},
        {"STRING", "AddDouble(123456.789, 3, 1)", "'123456.8'"},
        {"STRING", "AddDouble(0.125, 1, 2)", "'0.13'"},
        {"STRING", "AddDouble(-2.5, 6, 0)", "'    -3'"},
        {"STRING", "AddDouble(1.5, -6, 1)", "'1.5   '"},
        {"STRING", "AddDouble(7, 1, 0)", "'7'"},
        {"STRING", "AddInt(42, 5)", "'   42'"},
        {"STRING", "AddInt(-7, 4)", "'  -7'"},
        {"STRING", "AddInt(123456, 3)", "'123456'"},
        {"STRING", "AddInt(5, -3)", "'5'"},
        {"STRING", "AddInt(1, 2000000000)", "'" + blanks255 + "'"},
        {"INTEGER", "length(AddInt(1, 256))", "255"},
        {"STRING", "StrCopy(AddInt(12, 256), 254, 5)", "' 1'"},
        // Halves to even; truncation toward zero.
        {"INTEGER", "Round(2.5)", "2"},
        {"INTEGER", "Round(3.5)", "4"},
        {"INTEGER", "Round(-2.5)", "-2"},
        {"INTEGER", "Round(-2.6)", "-3"},
        {"INTEGER", "Round(1.0E12)", "2147483647"},
        {"INTEGER", "TRUNC(-2.7)", "-2"},
        {"INTEGER", "TRUNC(2.7)", "2"},
        {"INTEGER", "TRUNC(-1.0E12)", "-2147483648"},
        {"DOUBLE", "INT(-2.7)", "-2"},
        {"DOUBLE", "INT(2.7)", "2"},
        {"BOOLEAN", "ODD(3)", "T"},
        {"BOOLEAN", "ODD(-3)", "T"},
        {"BOOLEAN", "ODD(0)", "F"},
        {"DOUBLE", "MIN(1, 2)", "1"},
        {"DOUBLE", "MIN(2, 1)", "1"},
        {"DOUBLE", "MAX(1, 2)", "2"},
        {"DOUBLE", "MAX(-1, -2)", "-1"},
        {"DOUBLE", "SQR(-3)", "9"},
        {"DOUBLE", "SQRT(16)", "4"},
        {"DOUBLE", "EXP(1)", "2.71828182845905"},
        {"DOUBLE", "LN(1)", "0"},
        {"DOUBLE", "SIN(0)", "0"},
        {"DOUBLE", "COS(0)", "1"},
        {"DOUBLE", "ARCTAN(1) * 4", "3.14159265358979"},
        {"DOUBLE", "ABS(-2.5)", "2.5"},
        // Outside the domain: NaN, the value is still there.
        {"DOUBLE", "SQRT(-1)", "nan"},
        {"DOUBLE", "LN(0)", "nan"},
        // Texts.
        {"STRING", "StrCopy('abcdef', 2, 3)", "'bcd'"},
        {"STRING", "StrCopy('abc', 2, 10)", "'bc'"},
        {"STRING", "StrCopy('abc', 0, 2)", "'ab'"},
        {"STRING", "StrCopy('abc', 4, 1)", "''"},
        {"STRING", "StrCopy('abc', 1, -1)", "''"},
        {"INTEGER", "length('')", "0"},
        {"INTEGER", "length('abc')", "3"},
        {"STRING", "CHR(65) + CHR(8364)", "'A\x80'"},
        {"STRING", "CHR(128)", "'?'"},
        {"STRING", "UpStr('abc xyz 1')", "'ABC XYZ 1'"},
        // The small letters of DOS texts as 8-bit bytes: u, e, a, o umlaut and
        // accents; the code page's own small letters stay.
        {"STRING", "UpStr('\x81\x82\x84\x85\x88\x8a\x94\xe4')", "'\x9a" "E\x8e" "AEE\x99\xe4'"},
        {"STRING", "ExtractFilePath('C:\\data\\run.txt')", "'C:\\data\\'"},
        {"STRING", "ExtractFilePath('/tmp/a/run.txt')", "'/tmp/a/'"},
        {"STRING", "ExtractFilePath('run.txt')", "''"},
        {"STRING", "ExtractFileName('C:\\data\\run.txt')", "'run.txt'"},
        {"STRING", "ExtractFileName('/tmp/a/run.txt')", "'run.txt'"},
        {"STRING", "GetFileName('*.txt', 'Load')", "''"},
        {"BOOLEAN", "PrinterOk", "F"},
        // Constants.
        {"INTEGER", "Com1 + Com2 * 10 + Com3 * 100 + Com4 * 1000", "4321"},
        {"STRING", "Esc + F1 + F10", "'EscF1F10'"},
        {"INTEGER", "Input + Output * 10", "10"},
        {"BOOLEAN", "TRUE AND NOT FALSE", "T"},
    };
    for (const TExprCase& c : cases) {
        // Names the expression in a failure message; the loop's line number alone would not tell
        // which case failed.
        SCOPED_TRACE(c.Expr.constData());
        const TExprRun e = Evaluate(c.Type, c.Expr);
        // Fatal: after a compile error there is no value to compare, and the checks below would
        // only add noise.
        ASSERT_EQ(e.Run.CompileError, QByteArray());
        EXPECT_EQ(e.Run.State, ssFinished);
        EXPECT_EQ(e.Run.StackLeft, 0);  // every function pushed exactly one value
        EXPECT_EQ(e.Value, c.Expected);
    }
}

// A math error does not stop a program: the function reports its name to the hook, yields NaN and
// the next statement runs.
TEST(SeqProcsValues, MathErrorsReachTheHookAndTheRunGoesOn)
{
    TSeqLibraryScope scope;
    THookLog log;
    log.Install();
    // Both LN calls stand in one expression, so the hook must hear LN twice, and the sum of two
    // NaN values is again NaN. SQRT(4) is inside the domain and must not be reported.
    const TSeqRun r = SeqCompileAndRun("VAR a, b, c: DOUBLE;\r\nBEGIN\r\n  a := SQRT(-4);\r\n  b := LN(-1) + LN(0);\r\n"
                                       "  c := SQRT(4);\r\nEND.\r\n",
                                       SeqRegisterLibrary);
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(r.StackLeft, 0);
    EXPECT_EQ(r.Globals, (TGlobals{"A=nan", "B=nan", "C=2"}));
    EXPECT_EQ(log.Math, (std::vector<QByteArray>{"SQRT", "LN", "LN"}));
}

TEST(SeqProcsValues, TimeAndDateInTheProgramsFormats)
{
    TSeqLibraryScope scope;
    // Fixes the wall clock, since the texts are compared to the second.
    TScopedNow now(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    const QByteArray source = "VAR t, d: STRING;\r\nBEGIN\r\n  t := AddTime;\r\n  d := AddDate;\r\nEND.\r\n";
    // With the default settings: hours, minutes and seconds for the time, and day first with a
    // two-digit year for the date.
    EXPECT_EQ(SeqCompileAndRun(source, SeqRegisterLibrary).Globals, (TGlobals{"T='14:07:09'", "D='05.03.24'"}));
    // The slash stands for the date separator, not for itself. With '-' set below, yyyy/mm/dd
    // gives 2024-03-05. In the time format nn are the minutes, as mm are the months.
    FormatSettings().ShortDateFormat = QStringLiteral("yyyy/mm/dd");
    FormatSettings().DateSeparator = QLatin1Char('-');
    FormatSettings().LongTimeFormat = QStringLiteral("hh:nn");
    const TSeqRun r = SeqCompileAndRun(source, SeqRegisterLibrary);
    // The settings are shared by the whole process. They go back before the comparison, once the
    // program has run, so later tests see the defaults whatever the outcome here.
    ResetFormatSettings();
    EXPECT_EQ(r.Globals, (TGlobals{"T='14:07'", "D='2024-03-05'"}));
}

// ---- Parsing ---------------------------------------------------------------------------------

struct TParseCase {
    QByteArray Call;  // with t the text, i, d, w the receivers
    QByteArray Text;
    // What the function answers; the program stores it in ok.
    bool Result;
    // The rest of t after the call, quoted. The parse functions take what they read off the front
    // of the text, so a program can call one after the other on the same variable.
    std::string TextAfter;
    std::string Receiver;  // "I=..", "D=.." or "W=.."
};

// Checks three things per call: the answer, what is left of the text and what the receiver holds.
// The last two matter most on failure, where the functions differ from one another.
TEST(SeqProcsParse, EdgeCasesAndTheTextLeft)
{
    TSeqLibraryScope scope;
    // On failure ParseInt, ParseDouble and ParseChar leave their receiver alone (77, 7.5, 'w'),
    // while ParseStr and ParseUntilChar empty it. Leading blanks go even when nothing follows.
    // Characters that look like a number but do not convert are taken as well: '+-3 z' answers
    // false and leaves ' z'. ParseUntilChar looks at the first character of its stop text, so '::'
    // on 'a::b' leaves ':b', and without the stop character the text stays whole.
    const std::vector<TParseCase> cases = {
        {"ParseInt(t, i)", " 12 ab", true, "' ab'", "I=12"},
        {"ParseInt(t, i)", "ab", false, "'ab'", "I=77"},
        {"ParseInt(t, i)", "", false, "''", "I=77"},
        {"ParseInt(t, i)", "   ", false, "''", "I=77"},
        {"ParseInt(t, i)", "-5x", true, "'x'", "I=-5"},
        {"ParseInt(t, i)", "+-3 z", false, "' z'", "I=77"},  // the run goes anyway
        {"ParseInt(t, i)", "99999999999", false, "''", "I=77"},
        {"ParseInt(t, i)", "12.5", true, "'.5'", "I=12"},
        {"ParseDouble(t, d)", "1.5E3x", true, "'x'", "D=1500"},
        {"ParseDouble(t, d)", "  -2.25 rest", true, "' rest'", "D=-2.25"},
        {"ParseDouble(t, d)", "2e-3;", true, "';'", "D=0.002"},
        {"ParseDouble(t, d)", "1.2.3", true, "'.3'", "D=1.2"},
        {"ParseDouble(t, d)", "1E5E", true, "'E'", "D=100000"},
        {"ParseDouble(t, d)", "abc", false, "'abc'", "D=7.5"},
        {"ParseDouble(t, d)", "-", false, "''", "D=7.5"},
        {"ParseDouble(t, d)", "1E999", false, "''", "D=7.5"},
        {"ParseDouble(t, d)", "", false, "''", "D=7.5"},
        {"ParseStr(t, w)", "  alpha beta", true, "' beta'", "W='alpha'"},
        {"ParseStr(t, w)", "single", true, "''", "W='single'"},
        {"ParseStr(t, w)", "   ", false, "''", "W=''"},
        {"ParseStr(t, w)", "", false, "''", "W=''"},
        {"ParseChar(t, w)", " xyz", true, "'yz'", "W='x'"},
        {"ParseChar(t, w)", "a", true, "''", "W='a'"},
        {"ParseChar(t, w)", "", false, "''", "W='w'"},
        {"ParseChar(t, w)", "   ", false, "''", "W='w'"},
        {"ParseUntilChar(t, w, ';')", "a;b;c", true, "'b;c'", "W='a'"},
        {"ParseUntilChar(t, w, ';')", ";x", true, "'x'", "W=''"},
        {"ParseUntilChar(t, w, ';')", "abc", false, "'abc'", "W=''"},
        {"ParseUntilChar(t, w, '::')", "a::b", true, "':b'", "W='a'"},
        {"ParseUntilChar(t, w, '')", "a;b", false, "'a;b'", "W=''"},
    };
    for (const TParseCase& c : cases) {
        SCOPED_TRACE(c.Call.constData());
        SCOPED_TRACE(c.Text.constData());
        // The receivers get known values before the call, so one left alone can be told from one
        // that was written. The text is put between single quotes in the source, so a case must
        // not contain a quote itself.
        const QByteArray source = "VAR t, w: STRING; i: INTEGER; d: DOUBLE; ok: BOOLEAN;\r\nBEGIN\r\n"
                                  "  t := '" + c.Text + "';\r\n  i := 77;\r\n  d := 7.5;\r\n  w := 'w';\r\n"
                                  "  ok := " + c.Call + ";\r\nEND.\r\n";
        const TSeqRun r = SeqCompileAndRun(source, SeqRegisterLibrary);
        ASSERT_EQ(r.CompileError, QByteArray());
        EXPECT_EQ(r.State, ssFinished);
        EXPECT_EQ(r.StackLeft, 0);
        // Globals come in the order of their declaration: t, w, i, d, ok are 0 to 4. Fatal,
        // because the lines below index into the vector.
        ASSERT_EQ(r.Globals.size(), 5u);
        EXPECT_EQ(r.Globals[4], c.Result ? "OK=T" : "OK=F");
        EXPECT_EQ(r.Globals[0], "T=" + c.TextAfter);
        // The first letter of the expected text picks the global: "I=12" compares with index 2,
        // "D=1500" with index 3 and "W='x'" with index 1.
        const std::string receiver = c.Receiver.substr(0, 1);
        const std::string& got = receiver == "I" ? r.Globals[2] : receiver == "D" ? r.Globals[3] : r.Globals[1];
        EXPECT_EQ(got, c.Receiver);
    }
}

// The typical use of the parse functions: a reply is eaten from the front by type. The loop takes
// 12.5, 13.25 and 14, giving a sum of 39.75 and k = 3. At 'V' ParseDouble answers false, leaves v
// at 14 and leaves the letter for ParseStr. The program never sets sum and k, so it also relies on
// globals starting at zero.
TEST(SeqProcsParse, AWholeLineTakenApart)
{
    TSeqLibraryScope scope;
    const TSeqRun r = SeqCompileAndRun(
        "VAR t, name, unit: STRING; n, k: INTEGER; v, sum: DOUBLE;\r\nBEGIN\r\n"
        "  t := 'cell 3 12.5 13.25 14 V';\r\n"
        "  IF ParseStr(t, name) AND ParseInt(t, n) THEN\r\n"
        "    WHILE ParseDouble(t, v) DO sum := sum + v; k := k + 1; END;\r\n"
        "    IF ParseStr(t, unit) THEN END;\r\n"
        "  END;\r\nEND.\r\n",
        SeqRegisterLibrary);
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(r.Globals, (TGlobals{"T=''", "NAME='cell'", "UNIT='V'", "N=3", "K=3", "V=14", "SUM=39.75"}));
}

// ---- Files ---------------------------------------------------------------------------------------

class SeqProcsFiles : public ::testing::Test {
protected:
    TSeqLibraryScope Scope;
    TTempFolder Dir;
    // Takes its path from Dir, so it must be declared after it. Members are destroyed in reverse,
    // which also ends it before the temporary folder goes.
    TSeqCurrentFolder Cwd{Dir.Path()};
    THookLog Log;

    // Installed before each test body, so Log holds the reports of that test's programs from their
    // first file operation on.
    void SetUp() override { Log.Install(); }
    // Raw bytes, so the tests see the line ends that were really written.
    QByteArray FileText(const char* Name) const { return ReadFileBytes(Dir.File(QLatin1String(Name))); }
};

// Write leaves the line open, so 'one' and ' two' end up in one line, and Append continues behind
// the existing text. Reading under WHILE NOT eof gives three lines and no empty fourth one after
// the last line end. FileExist answers F for a folder.
TEST_F(SeqProcsFiles, WriteAppendAndReadBackToTheEnd)
{
    const TSeqRun r = SeqCompileAndRun(
        "VAR f: TEXT; s, all: STRING; n: INTEGER; there, gone, dir: BOOLEAN;\r\nBEGIN\r\n"
        "  Open(f, 'out.txt', Output);\r\n  Write(f, 'one');\r\n  Writeln(f, ' two');\r\n"
        "  Writeln(f, 'three');\r\n  Close(f);\r\n"
        "  Append(f, 'out.txt');\r\n  Writeln(f, 'four');\r\n  Close(f);\r\n"
        "  Open(f, 'out.txt', Input);\r\n"
        "  WHILE NOT eof(f) DO\r\n    Readln(f, s);\r\n    all := all + s + '|';\r\n    n := n + 1;\r\n  END;\r\n"
        "  Close(f);\r\n"
        "  there := FileExist('out.txt');\r\n  gone := FileExist('none.txt');\r\n  dir := FileExist('.');\r\n"
        "END.\r\n",
        SeqRegisterLibrary);
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(r.StackLeft, 0);
    EXPECT_EQ(FileText("out.txt"), "one two\r\nthree\r\nfour\r\n");
    EXPECT_EQ(r.Globals,
              (TGlobals{"F=closed", "S='four'", "ALL='one two|three|four|'", "N=3", "THERE=T", "GONE=F", "DIR=F"}));
    EXPECT_TRUE(Log.Failures().empty());
    // The count is made of Open, Write, two Writeln and Close (5), Append counted twice, Writeln
    // and Close (4), then Open, three Readln and Close (5). The eof calls and FileExist add
    // nothing.
    EXPECT_EQ(Log.IO.size(), 14u);  // every operation reported (Append twice), eof only when it fails
}

// The file mixes the line ends on purpose. CR LF and a bare LF end a line, a CR inside a line is
// kept as text, an empty line counts, and the last line needs no line end.
TEST_F(SeqProcsFiles, ReadlnTakesBothLineEndsAndCutsLongLines)
{
    const QByteArray longLine(300, 'x');
    // Six lines: crlf, lf, the 300 x, mid CR cr, an empty one and last. The 45 characters beyond
    // 255 are dropped with their line; if they came back as a line of their own, n would be 7.
    WriteFileBytes(Dir.File(QStringLiteral("in.txt")), "crlf\r\nlf\n" + longLine + "\r\nmid\rcr\n\nlast");
    const TSeqRun r = SeqCompileAndRun(
        "VAR f: TEXT; a: ARRAY [1..7] OF STRING; n: INTEGER; after: BOOLEAN;\r\nBEGIN\r\n"
        "  Open(f, 'in.txt', Input);\r\n"
        "  WHILE NOT eof(f) DO\r\n    n := n + 1;\r\n    Readln(f, a[n]);\r\n  END;\r\n"
        "  after := eof(f);\r\n  Readln(f, a[7]);\r\nEND.\r\n",
        SeqRegisterLibrary);
    EXPECT_EQ(r.State, ssFinished);
    const std::string cut = "'" + std::string(255, 'x') + "'";
    // f is still open for reading since the program never closes it. The Readln after the end
    // gives '' and is not a failure, which the check on the next line confirms.
    EXPECT_EQ(r.Globals, (TGlobals{"F=input", "A=['crlf','lf'," + cut + ",'mid\rcr','','last','']", "N=6", "AFTER=T"}));
    EXPECT_TRUE(Log.Failures().empty());
}

// File operations on a variable that is not open, or open in the wrong direction, report to the
// hook and return. The eof answer is the important one: it is true, so a WHILE NOT eof loop ends
// instead of spinning on a file that cannot be read.
TEST_F(SeqProcsFiles, WithoutAnOpenFileTheHookHearsAndTheRunGoesOn)
{
    const TSeqRun r = SeqCompileAndRun(
        "VAR f: TEXT; s: STRING; e: BOOLEAN; x: INTEGER;\r\nBEGIN\r\n"
        "  Writeln(f, 'lost');\r\n  Write(f, 'lost');\r\n  Readln(f, s);\r\n  e := eof(f);\r\n  Close(f);\r\n"
        "  Open(f, 'out.txt', Output);\r\n  Readln(f, s);\r\n  IF eof(f) THEN x := 1; END;\r\n"
        "  Close(f);\r\n  x := x + 10;\r\nEND.\r\n",
        SeqRegisterLibrary);
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(r.StackLeft, 0);
    EXPECT_EQ(r.Globals, (TGlobals{"F=closed", "S=''", "E=T", "X=11"}));
    // The first five come from the variable that was never opened, the last two from reading while
    // the file is open for output. The final Close succeeds and is absent. x is 11 because eof
    // answered true (1) and the run went on (plus 10).
    const std::vector<std::pair<int, QByteArray>> failures = {
        {-1, "Writeln"}, {-1, "Write"}, {-2, "Readln"}, {-1, "eof"}, {103, "Close"}, {-2, "Readln"}, {-1, "eof"}};
    EXPECT_EQ(Log.Failures(), failures);
}

// Unlike Append, a failed Open does not halt the run. It leaves the variable closed, so a Close
// after it reports 103 like a Close without any Open.
TEST_F(SeqProcsFiles, FailedOpensReportAndCloseAfterThemNeverThrows)
{
    WriteFileBytes(Dir.File(QStringLiteral("old.txt")), "old\r\n");
    const TSeqRun r = SeqCompileAndRun(
        "VAR f: TEXT; x: INTEGER;\r\nBEGIN\r\n"
        "  Open(f, 'missing.txt', Input);\r\n  Close(f);\r\n"
        "  Open(f, 'nodir/new.txt', Output);\r\n  Close(f);\r\n"
        "  Open(f, '', Input);\r\n  Open(f, '.', Input);\r\n  Close(f);\r\n"
        "  x := 1;\r\nEND.\r\n",
        SeqRegisterLibrary);
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(r.Globals, (TGlobals{"F=closed", "X=1"}));
    // A missing file and an empty name both give 2, a missing folder 3 and opening a folder as a
    // file 5. There are two Open reports in a row because the program does not close after the
    // empty name.
    const std::vector<std::pair<int, QByteArray>> failures = {{2, "Open"},   {103, "Close"}, {3, "Open"}, {103, "Close"},
                                                              {2, "Open"},   {5, "Open"},    {103, "Close"}};
    EXPECT_EQ(Log.Failures(), failures);
}

TEST_F(SeqProcsFiles, OpenOnAnOpenVariableClosesTheOldFileFirst)
{
    TSeqParser p(TSeqParser::CodeVersion);
    ASSERT_EQ(SeqCompile(p,
                         "VAR f: TEXT;\r\nBEGIN\r\n  Open(f, 'a.txt', Output);\r\n  Writeln(f, 'a');\r\n"
                         "  Open(f, 'b.txt', Output);\r\n  Writeln(f, 'b');\r\n"
                         "  Open(f, 'a.txt', Input);\r\nEND.\r\n",
                         SeqRegisterLibrary),
              QByteArray());
    // Kept by the test instead of using SeqCompileAndRun, because the open files are counted on
    // the interpreter after the run.
    TSeqInterpreter m(TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries);
    const TSeqRun r = SeqRunOn(p, m, 1000);
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(m.OpenFileCount(), 1);  // a.txt for reading; b.txt was closed by the last Open
    EXPECT_TRUE(m.FileList().isEmpty());
    // Both texts are complete on disk although the program never calls Close, so it was the next
    // Open that wrote out and closed each of them.
    EXPECT_EQ(FileText("a.txt"), "a\r\n");
    EXPECT_EQ(FileText("b.txt"), "b\r\n");
    EXPECT_TRUE(Log.Failures().empty());
}

// A failed Append reports twice and then halts the run if the hook's answer is not 0. That is why
// x keeps 1: the statement after the Append is never reached.
TEST_F(SeqProcsFiles, AppendToAnImpossiblePathHaltsTheSequence)
{
    const TSeqRun r = SeqCompileAndRun(
        "VAR f: TEXT; x: INTEGER;\r\nBEGIN\r\n  x := 1;\r\n  Append(f, 'nodir/log.txt');\r\n  x := 2;\r\nEND.\r\n",
        SeqRegisterLibrary);
    EXPECT_EQ(r.State, ssHalted);
    EXPECT_EQ(r.Globals, (TGlobals{"F=closed", "X=1"}));
    const std::vector<std::pair<int, QByteArray>> reports = {{3, "Append"}, {3, "Append"}};
    EXPECT_EQ(Log.IO, reports);

    // A hook that forgives lets the run go on.
    SeqLibraryHooks().IOResult = [](TSeqInterpreter&, int, const QByteArray&) { return 0; };
    // The same Append with a hook that answers 0: the file stays closed, yet the run gets to x :=
    // 2. The recording hook has been replaced by now, so Log gains nothing from this run.
    EXPECT_EQ(SeqCompileAndRun("VAR f: TEXT; x: INTEGER;\r\nBEGIN\r\n  Append(f, 'nodir/log.txt');\r\n  x := 2;\r\n"
                               "END.\r\n",
                               SeqRegisterLibrary)
                  .Globals,
              (TGlobals{"F=closed", "X=2"}));
}

TEST_F(SeqProcsFiles, DriveReadyThroughTheDriveMap)
{
    // Drive numbers count from 1, and 0 asks for the current drive. The test gives a root to
    // number 2 alone; 1 has none and is not ready, while 3 is ready without any help.
    SeqDriveMap().SetDriveRoot(2, Dir.Path());
    const TSeqRun r = SeqCompileAndRun(
        "VAR cur, a, b, c, neg: BOOLEAN;\r\nBEGIN\r\n  cur := DriveReady(0);\r\n  a := DriveReady(1);\r\n"
        "  b := DriveReady(2);\r\n  c := DriveReady(3);\r\n  neg := DriveReady(-1);\r\nEND.\r\n",
        SeqRegisterLibrary);
    EXPECT_EQ(r.Globals, (TGlobals{"CUR=T", "A=F", "B=T", "C=T", "NEG=F"}));
}

// The three programs share the folder and the log, so the last check covers the file operations of
// them all.
TEST_F(SeqProcsFiles, TheSamplesWriteWhatTheyDidUnderTheTestRegistration)
{
    const TSeqRun a = SeqCompileAndRun(SeqSample("Arithmetic.seq"), SeqRegisterLibrary);
    EXPECT_EQ(a.State, ssFinished);
    EXPECT_EQ(FileText("Arithmetic.txt"), SeqLines({"Arithmetic", "q=3 r=2 x=3.50 y= 4.125", "all right", "bits 271"}));
    const TSeqRun l = SeqCompileAndRun(SeqSample("LoopsAndCase.seq"), SeqRegisterLibrary);
    EXPECT_EQ(l.State, ssFinished);
    EXPECT_EQ(FileText("LoopsAndCase.txt"),
              SeqLines({"zero", "one", "two", "three to five", "three to five", "three to five", "other", "sum ok"}));
    const TSeqRun p = SeqCompileAndRun(SeqSample("Procedures.seq"), SeqRegisterLibrary);
    EXPECT_EQ(p.State, ssFinished);
    EXPECT_EQ(FileText("Procedures.txt"), SeqLines({"a =      8.000", "Total =  40326.000", "Mean =  20163.000"}));
    EXPECT_TRUE(Log.Failures().empty());
}

// ---- Waiting ---------------------------------------------------------------------------------------

// A program that waits, on the manual clock: the messages it reports and the
// ticks of the wait's first and last call.
class SeqProcsWait : public ::testing::Test {
protected:
    TSeqLibraryScope Scope;
    // Starts well above zero because WaitStart uses 0 for "not seen yet"; a clock starting at 0
    // would make the two the same.
    TManualClock Clock{50000};
    // Puts the manual clock in the place of the real one for the life of the fixture. It refers to
    // Clock and must therefore be declared after it.
    TScopedClock Scoped{Clock};
    TSeqParser P{TSeqParser::CodeVersion};
    TSeqInterpreter M{TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries};
    std::vector<QString> Messages;
    // Tick at which the wait was first seen in progress; 0 until then.
    uint32_t WaitStart = 0;
    // Tick of the last empty message, which is how the wait clears its text when it ends or is
    // broken.
    uint32_t WaitEnd = 0;

    void SetUp() override
    {
        ASSERT_EQ(SeqCompile(P, "VAR x: INTEGER; t: DOUBLE;\r\nBEGIN\r\n  Wait(2);\r\n  x := 1;\r\n  t := SeqTime;\r\nEND.\r\n",
                             SeqRegisterLibrary),
                  QByteArray());
        // M was built without code because the program is compiled only here, after construction.
        M.SetCode(P.Code);
        M.OnSeqMessage = [this](TSeqInterpreter&, const QString& S) {
            Messages.push_back(S);
            if (S.isEmpty())
                WaitEnd = TickCount();
        };
    }
    // One step per tick of 75 ms until the run stops.
    void RunTicks(int MaxSteps = 1000)
    {
        for (int i = 0; i < MaxSteps && M.IsRunning(); ++i) {
            M.Interpret();
            // ProcState becomes 1 when Wait has been entered and wants to be called again. The
            // test for 0 keeps the first such tick, since the state stays at 1 for many steps.
            if (M.ProcState == 1 && WaitStart == 0)
                WaitStart = TickCount();
            Clock.Advance(TSeqInterpreter::RunInterval);
        }
    }
};

TEST_F(SeqProcsWait, ReportsTheFallingTimeAndEndsWithinATick)
{
    M.StartInterpret();
    RunTicks();
    EXPECT_EQ(M.State(), ssFinished);
    ASSERT_GE(Messages.size(), 3u);
    // The first text already shows less than the full time: one tick of 75 ms leaves 1.925 s,
    // shown as 1.9.
    EXPECT_EQ(Messages.front(), QStringLiteral("Wait(1.9)"));
    EXPECT_EQ(Messages[Messages.size() - 2], QStringLiteral("Wait(0.0)"));
    EXPECT_EQ(Messages.back(), QString());
    // Above the two seconds waited, so the first value passes.
    double last = 3;
    // Stops before the last message, which is the empty one and holds no number.
    for (size_t k = 0; k + 1 < Messages.size(); ++k) {
        // Cuts the number out: "Wait(1.9)" has 9 characters, and 3 of them from position 5 are
        // "1.9".
        const double v = Messages[k].mid(5, Messages[k].size() - 6).toDouble();
        // Equal values are allowed, since a tick of 75 ms is shorter than the tenth of a second
        // shown and the same text can come twice.
        EXPECT_LE(v, last) << Messages[k].toStdString();
        last = v;
    }
    // The time is looked at once per tick, so the wait cannot end on 2000 exactly: 26 ticks are
    // 1950 ms, too early, and 27 are 2025 ms. Hence a lower bound and one of a tick more.
    EXPECT_GE(WaitEnd - WaitStart, 2000u);
    EXPECT_LE(WaitEnd - WaitStart, 2000u + TSeqInterpreter::RunInterval);
    EXPECT_EQ(SeqGlobal(P, M, "X"), "1");
    EXPECT_GE(std::stod(SeqGlobal(P, M, "T")), 2.0);
}

TEST_F(SeqProcsWait, EndsEarlyWhenTheRunIsBroken)
{
    // A copy of the fixture's handler, called first by the new one, so Messages and WaitEnd are
    // still filled.
    auto report = M.OnSeqMessage;
    M.OnSeqMessage = [report](TSeqInterpreter& I, const QString& S) {
        report(I, S);
        // The break comes from inside the message handler, in the middle of a Wait call. This text
        // is sure to appear, because the ticks are shorter than the tenths counted down.
        if (S == QLatin1String("Wait(1.0)"))
            I.Break();
    };
    M.StartInterpret();
    RunTicks();
    EXPECT_EQ(M.State(), ssBroken);
    // A broken wait must leave nothing behind: neither its step number nor its stored objects, or
    // the next built-in would start in the middle.
    EXPECT_EQ(M.ProcState, 0);
    EXPECT_FALSE(M.ProcObjects.has_value());
    EXPECT_EQ(Messages.back(), QString());
    EXPECT_LT(WaitEnd - WaitStart, 2000u);
    // Continued, the run goes on after the wait.
    const size_t reported = Messages.size();
    M.StartInterpret();
    RunTicks();
    EXPECT_EQ(M.State(), ssFinished);
    // No new message means the wait was not started a second time; the program went on with x :=
    // 1.
    EXPECT_EQ(Messages.size(), reported);
    EXPECT_EQ(SeqGlobal(P, M, "X"), "1");
}

// Uses its own parser and interpreter and takes just the manual clock from the fixture. The wall
// clock is fixed separately, so the start line of the log can be compared literally while the
// waits run on ticks.
TEST_F(SeqProcsWait, TheSampleSequenceOnTheManualClock)
{
    TTempFolder dir;
    TSeqCurrentFolder cwd(dir.Path());
    TScopedNow now(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    TSeqParser p(TSeqParser::CodeVersion);
    ASSERT_EQ(SeqCompile(p, SeqSample("Sequence.seq"), SeqRegisterLibrary), QByteArray());
    TSeqInterpreter m(TSeqInterpreter::DefaultStackSize, p.Code, TSeqInterpreter::DefaultExecEntries);
    m.StartInterpret();
    // Poll is called every 25 ms, a third of the run interval, the way a host's loop would drive
    // it. The limit of 10000 polls is 250 seconds of manual time.
    for (int polls = 0; m.IsRunning() && polls < 10000; ++polls) {
        m.Poll();
        Clock.Advance(25);
    }
    EXPECT_EQ(m.State(), ssFinished);
    const QByteArray text = ReadFileBytes(dir.File(QStringLiteral("Sequence.log")));
    EXPECT_TRUE(text.startsWith(SeqLines({"Sequence started 05.03.24 14:07:09", "Step  1 done", "Step  2 done",
                                          "Step  3 done"})))
        << text.constData();
    const double elapsed = std::stod(SeqGlobal(p, m, "ELAPSED"));
    EXPECT_GE(elapsed, 3.0);
    // The elapsed time depends on how the waits fall on the ticks, so the last line is built from
    // the program's own global in the same %8.1f format instead of being written out.
    EXPECT_TRUE(text.endsWith("Elapsed " + Format(QStringLiteral("%8.1f"), elapsed).toLatin1() + " s\r\n"));
}

// ---- Operator signals ------------------------------------------------------------------------

class TRecordingBeeper : public IBeeper {
public:
    // Frequency and duration of each call, in that order.
    std::vector<std::pair<uint32_t, uint32_t>> Tones;
    void Beep(uint32_t F, uint32_t D) override { Tones.emplace_back(F, D); }
};

// Sound takes signed integers but the beeper unsigned ones. Negative values must arrive as 0;
// converted as they are, -1 would be 4294967295.
TEST(SeqProcsSignals, SoundBeepsAndErrorWindowAsksTheDialogService)
{
    TSeqLibraryScope scope;
    TRecordingBeeper beeper;
    SetBeeper(&beeper);
    TScriptedDialogs dialogs;
    TScopedDialogs scoped(dialogs);
    const TSeqRun r = SeqCompileAndRun(
        "BEGIN\r\n  Sound(880, 200);\r\n  Sound(-1, -5);\r\n  ErrorWindow('Cell ' + AddInt(2, 1) + ' too hot');\r\nEND.\r\n",
        SeqRegisterLibrary);
    // The beeper is a local object behind a global pointer. It is taken out before the checks,
    // since the ASSERT below can leave the function early.
    SetBeeper(nullptr);
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(beeper.Tones, (std::vector<std::pair<uint32_t, uint32_t>>{{880, 200}, {0, 0}}));
    ASSERT_EQ(dialogs.Count(), 1);
    const TDialogRequest q = dialogs.Requests()[0];
    EXPECT_EQ(q.Kind, TDialogKind::Message);
    EXPECT_EQ(q.Type, mtError);
    EXPECT_EQ(q.Buttons, TMsgDlgButtons(mbOK));
    EXPECT_EQ(q.Caption, QStringLiteral("Error"));
    EXPECT_EQ(q.Text, QStringLiteral("Cell 2 too hot"));
}

// A screen that keeps each box open until the test lets it go (with an
// answer, or without one as when a box is destroyed).
class TSeqHeldBoxes : public IDialogService {
public:
    // The answer callbacks of boxes shown and not answered yet. Calling one is the operator's
    // click.
    std::vector<TDialogAnswered> Open;
    std::vector<QString> Withdrawn;
    TDialogAnswer Ask(const TDialogRequest& R) override { return TDialogAnswer{R.DefaultResult, QString()}; }
    // Keeps the callback and returns at once, so the caller has to go on living without an answer.
    // Ask, by contrast, answers immediately.
    void Show(const TDialogRequest&, TDialogAnswered Answered) override { Open.push_back(std::move(Answered)); }
    void Withdraw(const QString& Key) override { Withdrawn.push_back(Key); }
};

// ErrorWindow waits for its own OK: the run goes on only after it; a box
// gone without an answer breaks the run with the reason in its message;
// the run's stop withdraws its box, and a late OK then does nothing.
TEST(SeqProcsSignals, ErrorWindowWaitsForItsOwnOk)
{
    struct TCase {
        const char* Name;
        int Answer;     // given after 20 steps; -1: the run's stop instead
        int State;
        const char* After;  // the global set after the box
    };
    // The last column tells whether x := 1 was reached: only a real OK lets the run pass the box.
    const TCase cases[] = {{"OK", mrOk, ssFinished, "1"},
                           {"gone without an answer", mrNone, ssBroken, "0"},
                           {"the run stopped", -1, ssBroken, "0"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSeqLibraryScope scope;
        TSeqHeldBoxes screen;
        TScopedDialogs scoped(screen);
        TSeqParser p(TSeqParser::CodeVersion);
        ASSERT_EQ(SeqCompile(p, "VAR x: INTEGER;\r\nBEGIN\r\n  ErrorWindow('stop');\r\n  x := 1;\r\nEND.\r\n",
                             SeqRegisterLibrary),
                  QByteArray());
        TSeqInterpreter m(TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries);
        // The tag identifies the run; CloseSeqQuestions below uses it to find the questions of
        // this run.
        m.Tag = 1;
        QString message;
        m.OnSeqMessage = [&message](TSeqInterpreter&, const QString& Text) { message = Text; };
        int steps = 0;
        // The function passed in is called during the run and plays the operator, since the test
        // itself gets no control back before SeqRunOn returns.
        const TSeqRun r = SeqRunOn(p, m, 1000, [&] {
            // Acts once, at step 20, and only if exactly one box is up. Had ErrorWindow shown none
            // or two, no answer would be given and the checks below would fail.
            if (++steps != 20 || screen.Open.size() != 1)
                return;
            if (c.Answer < 0) {
                // The order is the point of this case: the run is broken, its question closed, and
                // then the OK arrives. x must stay 0, so the late answer may not wake the run.
                m.Break();
                CloseSeqQuestions(m.Tag);
                screen.Open[0](TDialogAnswer{mrOk, QString()});  // too late
            } else {
                screen.Open[0](TDialogAnswer{c.Answer, QString()});
            }
        });
        EXPECT_GE(steps, 20) << "the run did not wait for the box";
        EXPECT_EQ(r.State, c.State);
        EXPECT_EQ(SeqGlobal(p, m, "X"), c.After);
        if (c.Answer == mrNone) {
            EXPECT_EQ(message, QStringLiteral("ErrorWindow: the question went without an answer"));
        }
        // An answered box is gone by itself; a box is withdrawn only where the run stopped while
        // it was still open.
        EXPECT_EQ(screen.Withdrawn.size(), c.Answer < 0 ? 1u : 0u);
    }
}

// ---- Dialog built-ins -----------------------------------------------------------------------------

// Records the calls a program makes on its dialogs; texts read back are
// scripted per element name.
class TRecordingDialog : public ISeqDialog {
public:
    // The log is shared by reference among the dialogs of a test, so calls to different dialogs
    // appear in the order the program made them. The number in front of each line tells them
    // apart.
    TRecordingDialog(std::vector<std::string>& Log, int Number) : FLog(Log), FNumber(Number) {}
    // A name without an entry reads as an empty text.
    QHash<QByteArray, QByteArray> Texts;
    bool Answer = true;

    // Takes the height before the width, the reverse of the built-in: NewDialog(10, 20, 300, 200,
    // 'Setup') arrives as h=200 w=300. AddControl and AddToBox have the same order.
    void NewDialog(int X, int Y, const QByteArray& Title, int H, int W) override
    {
        Add("NewDialog x=" + N(X) + " y=" + N(Y) + " '" + Title.toStdString() + "' h=" + N(H) + " w=" + N(W));
    }
    void AddControl(int X, int Y, const QByteArray& ElName, int ElType, int H, int W) override
    {
        Add("AddControl " + N(X) + "," + N(Y) + " " + ElName.toStdString() + " kind " + N(ElType) + " h=" + N(H) +
            " w=" + N(W));
    }
    void AddToBox(int X, int Y, const QByteArray& ElParent, const QByteArray& ElName, int ElType, int H,
                  int W) override
    {
        Add("AddToBox " + N(X) + "," + N(Y) + " " + ElParent.toStdString() + "/" + ElName.toStdString() + " kind " +
            N(ElType) + " h=" + N(H) + " w=" + N(W));
    }
    void AddText(const QByteArray& ElName, const QByteArray& Value) override
    {
        Add("AddText " + ElName.toStdString() + " '" + Value.toStdString() + "'");
    }
    QByteArray GetText(const QByteArray& ElName) override
    {
        Add("GetText " + ElName.toStdString());
        return Texts.value(ElName);
    }
    bool Show() override
    {
        Add("Show");
        return Answer;
    }

private:
    static std::string N(int V) { return std::to_string(V); }
    void Add(const std::string& S) { FLog.push_back(std::to_string(FNumber) + ": " + S); }
    std::vector<std::string>& FLog;
    int FNumber;
};

TEST(SeqProcsDialogs, ElementsGoToTheirDialogAndReadsAreConverted)
{
    TSeqLibraryScope scope;
    std::vector<std::string> log;
    // Plain pointers for counting; the dialogs belong to the dialog list, so these must not be
    // deleted here.
    std::vector<TRecordingDialog*> made;
    SeqDialogList().SetFactory([&] {
        // The count before the new dialog is added is also the number the program receives for it:
        // 0 for a, 1 for b.
        auto d = std::make_unique<TRecordingDialog>(log, int(made.size()));
        // Texts for the first dialog only. " 123" converts despite its blank, "12x" does not and
        // gives 0, "2.5E1" is 25, and the 300 letters test the limit of 255.
        if (made.empty())
            d->Texts = {{"num", " 123"}, {"bad", "12x"}, {"fl", "2.5E1"}, {"long", QByteArray(300, 'L')}};
        made.push_back(d.get());
        return std::unique_ptr<ISeqDialog>(std::move(d));
    });
    TSeqParser p(TSeqParser::CodeVersion);
    ASSERT_EQ(SeqCompile(p,
                         "VAR a, b, n, m: INTEGER; v, w: DOUBLE; s, u: STRING; ok, no: BOOLEAN;\r\nBEGIN\r\n"
                         "  a := NewDialog(10, 20, 300, 200, 'Setup');\r\n"
                         "  b := NewDialog(0, 0, 50, 40, 'Second');\r\n"
                         "  NewStrFld(a, '', 5, 6, 70, 15, 'lbl', 'Voltage');\r\n"
                         "  NewEditBox(a, '', 80, 6, 60, 20, 'ed', '1.5');\r\n"
                         "  NewGroupBox(a, '', 5, 40, 150, 80, 'grp', 'Cell');\r\n"
                         "  NewRadioButton(a, 'grp', 8, 20, 60, 17, 'r1', 'One');\r\n"
                         "  NewComboBox(b, '', 1, 2, 3, 4, 'cb', 'x');\r\n"
                         "  NewPanel(a, '', 1, 2, 3, 4, 'pn', '');\r\n"
                         "  SetStr(a, 'ed', 'text');\r\n  SetInt(a, 'ed', -42);\r\n  SetFloat(a, 'ed', 2.345, 7, 2);\r\n"
                         "  n := GetInt(a, 'num');\r\n  m := GetInt(a, 'bad');\r\n  v := GetFloat(a, 'fl');\r\n"
                         "  w := GetFloat(a, 'bad');\r\n  s := GetStr(a, 'long');\r\n"
                         "  ok := ExecDialog(a);\r\n  no := ExecDialog(5);\r\n"
                         "  NewStrFld(7, '', 1, 1, 1, 1, 'x', 'x');\r\n  SetStr(-1, 'x', 'x');\r\n"
                         "  u := GetStr(2, 'x');\r\n  n := n + GetInt(9, 'x');\r\n  w := w + GetFloat(9, 'x');\r\n"
                         "END.\r\n",
                         SeqRegisterLibrary),
              QByteArray());
    TSeqInterpreter m(TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries);
    SeqRunOn(p, m, 10000);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(m.State(), ssFinished);
    // The stack is back at the end of the globals, so neither a procedure nor a function left
    // anything on it, not even those called with a wrong dialog number.
    EXPECT_EQ(m.DataStack.eos, p.dAdr);
    // An element without a parent goes through AddControl, the radio button with its group 'grp'
    // through AddToBox, and each is followed by its text. The calls with dialog numbers 5, 7, -1,
    // 2 and 9 leave no line at all: they reach no dialog and answer F, 0 or ''.
    const std::vector<std::string> expected = {
        "0: NewDialog x=10 y=20 'Setup' h=200 w=300",
        "1: NewDialog x=0 y=0 'Second' h=40 w=50",
        "0: AddControl 5,6 lbl kind 3 h=15 w=70",
        "0: AddText lbl 'Voltage'",
        "0: AddControl 80,6 ed kind 1 h=20 w=60",
        "0: AddText ed '1.5'",
        "0: AddControl 5,40 grp kind 4 h=80 w=150",
        "0: AddText grp 'Cell'",
        "0: AddToBox 8,20 grp/r1 kind 5 h=17 w=60",
        "0: AddText r1 'One'",
        "1: AddControl 1,2 cb kind 2 h=4 w=3",
        "1: AddText cb 'x'",
        "0: AddControl 1,2 pn kind 6 h=4 w=3",
        "0: AddText pn ''",
        "0: AddText ed 'text'",
        "0: AddText ed '-42'",
        "0: AddText ed '   2.35'",
        "0: GetText num",
        "0: GetText bad",
        "0: GetText fl",
        "0: GetText bad",
        "0: GetText long",
        "0: Show",
    };
    EXPECT_EQ(log, expected);
    const TGlobals g = SeqGlobals(p, m);
    EXPECT_EQ(g, (TGlobals{"A=0", "B=1", "N=123", "M=0", "V=25", "W=0", "S='" + std::string(255, 'L') + "'", "U=''",
                           "OK=T", "NO=F"}));
}

// With no factory set the dialogs still get their numbers, 0 and 1, so a program runs through to
// its end. Reading gives '' and 0, and ExecDialog answers F as if cancelled.
TEST(SeqProcsDialogs, WithoutAWindowBuilderDialogsAnswerNothing)
{
    TSeqLibraryScope scope;
    const TSeqRun r = SeqCompileAndRun(
        "VAR a, b, n: INTEGER; s: STRING; ok: BOOLEAN;\r\nBEGIN\r\n"
        "  a := NewDialog(10, 20, 300, 200, 'Setup');\r\n  b := NewDialog(10, 20, 300, 200, 'Setup');\r\n"
        "  NewEditBox(a, '', 80, 6, 60, 20, 'ed', '1.5');\r\n  s := GetStr(a, 'ed');\r\n"
        "  n := GetInt(b, 'ed');\r\n  ok := ExecDialog(a);\r\nEND.\r\n",
        SeqRegisterLibrary);
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(r.Globals, (TGlobals{"A=0", "B=1", "N=0", "S=''", "OK=F"}));
    EXPECT_EQ(SeqDialogList().Count(), 2);
}

// A script dialog that stays open until the test answers it.
class TSeqHeldDialog : public TRecordingDialog {
public:
    using TRecordingDialog::TRecordingDialog;
    // Set while the dialog is open, empty otherwise; IsOpen depends on nothing else.
    std::function<void(bool)> Answered;
    // How often Open was called, so a second run taking the dialog over would be noticed.
    int Opened = 0;
    void Open(std::function<void(bool)> A) override
    {
        ++Opened;
        Answered = std::move(A);
    }
    bool IsOpen() const override { return bool(Answered); }
    void CloseUnanswered() override { Answered = nullptr; }
    // Empties Answered before calling it, so the dialog already counts as closed while the run
    // handles the answer. Call it only on an open dialog, since an empty function cannot be
    // called. The name hides the field of the base class.
    void Answer(bool Ok) { std::exchange(Answered, nullptr)(Ok); }
};

// Two runs with the same dialog number: the run that opened it gets its
// answer; the second is refused while it is open (its run ends with the
// reason) and opens it itself once it was answered.
TEST(SeqProcsDialogs, ADialogsAnswerGoesToTheRunThatOpenedIt)
{
    TSeqLibraryScope scope;
    std::vector<std::string> log;
    TSeqHeldDialog* dialog = nullptr;
    SeqDialogList().SetFactory([&] {
        auto d = std::make_unique<TSeqHeldDialog>(log, 0);
        dialog = d.get();
        return std::unique_ptr<ISeqDialog>(std::move(d));
    });
    // The test makes dialog 0 itself, so the program needs no NewDialog and both runs mean the
    // same one.
    ASSERT_EQ(SeqDialogList().Add(), 0);
    TSeqParser p(TSeqParser::CodeVersion);
    ASSERT_EQ(SeqCompile(p, "VAR ok: BOOLEAN;\r\nBEGIN\r\n  ok := ExecDialog(0);\r\nEND.\r\n", SeqRegisterLibrary),
              QByteArray());
    TSeqInterpreter first(TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries);
    TSeqInterpreter second(TSeqInterpreter::DefaultStackSize, nullptr, TSeqInterpreter::DefaultExecEntries);
    // Different tags are what makes the two interpreters different runs to the dialog code.
    first.Tag = 1;
    second.Tag = 2;
    QString firstMessage;
    QString secondMessage;
    first.OnSeqMessage = [&](TSeqInterpreter&, const QString& Text) { firstMessage = Text; };
    second.OnSeqMessage = [&](TSeqInterpreter&, const QString& Text) { secondMessage = Text; };
    // Used twice for the second run. Setting the state to ready matters there: StartInterpret on a
    // broken run would continue it, and here the program has to begin again.
    const auto start = [&p](TSeqInterpreter& M) {
        M.SetCode(p.Code);
        M.SetState(ssReady);
        M.StartInterpret();
    };
    // Limited, because a run waiting for its dialog stays running and would never end the loop.
    const auto steps = [](TSeqInterpreter& M, int N) {
        for (int i = 0; i < N && M.IsRunning(); ++i)
            M.Interpret();
    };
    start(first);
    steps(first, 200);
    ASSERT_TRUE(dialog->IsOpen());
    ASSERT_TRUE(first.IsRunning());
    start(second);
    steps(second, 200);
    // The first run is stepped on after the second was refused, to show that the refusal neither
    // answered nor ended its wait.
    steps(first, 200);
    EXPECT_EQ(dialog->Opened, 1) << "the second run took the first run's dialog over";
    EXPECT_EQ(second.State(), ssBroken);
    EXPECT_EQ(secondMessage, QStringLiteral("ExecDialog: the dialog is open for another run"));
    ASSERT_TRUE(dialog->IsOpen());
    dialog->Answer(true);
    steps(first, 200);
    EXPECT_EQ(first.State(), ssFinished) << firstMessage.toStdString();
    EXPECT_EQ(SeqGlobal(p, first, "OK"), "T");
    // Answered, the window is free for the other run (Cancel this time).
    start(second);
    steps(second, 200);
    ASSERT_TRUE(dialog->IsOpen());
    dialog->Answer(false);
    steps(second, 200);
    EXPECT_EQ(second.State(), ssFinished);
    EXPECT_EQ(SeqGlobal(p, second, "OK"), "F");
}

// ---- Ports -------------------------------------------------------------------------------------------

TEST(SeqProcsPorts, RS232OpenMapsItsTextsAndKeepsTheFirstLink)
{
    TSeqLibraryScope scope;
    const TSeqRun r = SeqCompileAndRun(
        "BEGIN\r\n"
        "  RS232Open(1, 3, 19200, 7, 2, 'odd', 'RTSCTS', 'CR', 500);\r\n"
        "  RS232Open(1, 4, 9600, 8, 1, 'NONE', '', '', 100);\r\n"
        "  RS232Open(2, 1, 4800, 8, 1, 'NONE', 'XONXOFF', 'CRLF', 70000);\r\n"
        "  RS232Open(3, 2, 9600, 8, 1, 'even', 'xonxoff', 'crlf', -5);\r\n"
        "  RS232Open(4, 25, 9600, 8, 1, 'Mark', 'none', 'LF', 1000);\r\n"
        "  RS232Open(5, 0, 9600, 8, 1, 'NONE', '', '', 1000);\r\n"
        "  RS232Open(0, 1, 9600, 8, 1, 'NONE', '', '', 1000);\r\n"
        "  RS232Open(9, 1, 9600, 8, 1, 'NONE', '', '', 1000);\r\n"
        "END.\r\n",
        SeqRegisterLibrary);
    EXPECT_EQ(r.State, ssFinished);
    TSeqPortTable& t = SeqPortTable();
    struct TExpect {
        int Port;
        QString Device;
        uint32_t Baud;
        int Data, Stop;
        TRs232Parity Parity;
        TRs232Protocol Protocol;
        TEndOfSequence EOS;
        uint16_t TimeOut;
    };
    const std::vector<TExpect> expected = {
        {1, QStringLiteral("COM3"), 19200, 7, 2, rsOdd, rsRTS_CTS, eosCR, 500},
        {2, QStringLiteral("COM1"), 4800, 8, 1, rsNone, rsXOn_XOff, eosCRLF, 65535},
        {3, QStringLiteral("COM2"), 9600, 8, 1, rsEven, rsNoProtocol, eosLF, 0},
        {4, QStringLiteral("COM25"), 9600, 8, 1, rsEven, rsNoProtocol, eosLF, 1000},
    };
    for (const TExpect& e : expected) {
        SCOPED_TRACE(e.Port);
        // Null if the slot is empty or holds another kind of link, so the ASSERT below covers
        // both.
        auto* l = dynamic_cast<TRS232Device*>(t.Link(e.Port));
        ASSERT_NE(l, nullptr);
        // The name can be in either property, depending on the port; an empty device name means
        // that the port name counts.
        EXPECT_EQ(l->DeviceName().isEmpty() ? l->PortName() : l->DeviceName(), e.Device);
        EXPECT_EQ(l->BaudRate(), e.Baud);
        EXPECT_EQ(l->DataBits(), e.Data);
        EXPECT_EQ(l->StopBits(), e.Stop);
        EXPECT_EQ(l->Parity(), e.Parity);
        EXPECT_EQ(l->Protocol(), e.Protocol);
        EXPECT_EQ(l->EOS(), e.EOS);
        EXPECT_EQ(l->TimeOut(), e.TimeOut);
        EXPECT_FALSE(l->IsOpen());  // opened only to send or receive
        // With no owner set by the host, the links belong to the table itself.
        EXPECT_EQ(l->Owner(), &t);
    }
    // Port number 0 names no port, so the slot stays empty and the run still finishes.
    EXPECT_EQ(t.Link(5), nullptr);
    // COM ports count from 1 and the Linux devices from 0, hence 24 for COM25.
    EXPECT_EQ(SerialPortDevice(QStringLiteral("COM25")), QStringLiteral("/dev/ttyS24"));
}

TEST(SeqProcsPorts, LinksBelongToTheHostsOwnerAndLeaveTheirSlotWithIt)
{
    TSeqLibraryScope scope;
    // Created with new because the test deletes it midway, to see what becomes of the slots.
    auto* owner = new TComponent;
    SeqPortTable().SetLinkOwner(owner);
    const TSeqRun r = SeqCompileAndRun("BEGIN\r\n  RS232Open(1, 1, 9600, 8, 1, 'NONE', '', '', 100);\r\n"
                                       "  IEEEOpen(2, 5, 'EOI', 100);\r\nEND.\r\n",
                                       SeqRegisterLibrary);
    EXPECT_EQ(r.State, ssFinished);
    ASSERT_NE(SeqPortTable().Link(1), nullptr);
    EXPECT_EQ(SeqPortTable().Link(1)->Owner(), owner);
    EXPECT_EQ(SeqPortTable().Link(2)->Owner(), owner);
    EXPECT_EQ(owner->ComponentCount(), 3);  // two links and the GPIB board
    // Deleting the owner deletes the links it owns. The slots must turn empty with them, or Link
    // would hand out pointers to deleted objects, and the ownership falls back to the table.
    delete owner;
    EXPECT_EQ(SeqPortTable().Link(1), nullptr);
    EXPECT_EQ(SeqPortTable().Link(2), nullptr);
    EXPECT_EQ(SeqPortTable().LinkOwner(), &SeqPortTable());
}

// Two slots use the same COM port, which works because a link holds the port open only while it
// transfers. Slot 3 is never opened: sending to it does nothing and receiving gives ''.
TEST(SeqProcsPorts, SendAndReceiveThroughAPseudoTerminal)
{
    TSeqLibraryScope scope;
    TPtyPeer peer;
    ASSERT_FALSE(peer.Path().isEmpty());
    // Leads COM5 to the pseudo terminal, whose other end the test reads and writes.
    SetSerialPortDevice(QStringLiteral("COM5"), peer.Path());
    TSeqParser p(TSeqParser::CodeVersion);
    ASSERT_EQ(SeqCompile(p,
                         "VAR r, e, silent: STRING;\r\nBEGIN\r\n"
                         "  RS232Open(2, 5, 9600, 8, 1, 'NONE', '', 'CRLF', 1000);\r\n"
                         "  RS232Open(6, 5, 9600, 8, 1, 'NONE', '', 'LF', 50);\r\n"
                         "  PortSend(2, 'MEAS?');\r\n  r := PortReceive(2);\r\n"
                         "  e := PortReceive(3);\r\n  PortSend(3, 'lost');\r\n"
                         "  silent := PortReceive(6);\r\nEND.\r\n",
                         SeqRegisterLibrary),
              QByteArray());
    TSeqInterpreter m(TSeqInterpreter::DefaultStackSize, p.Code, TSeqInterpreter::DefaultExecEntries);
    // Stepped by hand, because the test has to answer between the program's send and its receive.
    m.StartInterpret();
    QByteArray got;
    // Runs until the request has come out at the other end, looking after each step without
    // waiting. The step limit ends the loop if nothing is ever sent.
    for (int i = 0; i < 1000 && m.IsRunning() && got.isEmpty(); ++i) {
        m.Interpret();
        got += peer.ReadAll(0);
    }
    EXPECT_EQ(got, "MEAS?\r\n");
    // Written after the request was seen, so it is the answer to it. The line end is taken off
    // before the text gets into r.
    peer.Write("42.5\r\n");
    for (int i = 0; i < 1000 && m.IsRunning(); ++i)
        m.Interpret();
    // The mapping outlives the test, so it is removed before the checks.
    SetSerialPortDevice(QStringLiteral("COM5"), QString());
    EXPECT_EQ(m.State(), ssFinished);
    EXPECT_EQ(SeqGlobals(p, m), (TGlobals{"R='42.5'", "E=''", "SILENT=''"}));  // no reply: '' after the time-out
    EXPECT_FALSE(SeqPortTable().Link(2)->IsOpen());
}

TEST(SeqProcsPorts, IEEEOpenAndPortSendReachTheGpibBoard)
{
    TSeqLibraryScope scope;
    TFakeGpibLibrary gpib;
    SetGpibLibrary(&gpib);
    // Queued in advance, since the program runs through in one call and the test cannot answer in
    // between.
    gpib.Received.push_back("12.5\n");
    const TSeqRun r = SeqCompileAndRun("VAR r: STRING;\r\nBEGIN\r\n  IEEEOpen(4, 9, 'eoilf', 2000);\r\n"
                                       "  IEEEOpen(4, 3, 'EOI', 100);\r\n  IEEEOpen(5, 7, 'EOI', 100);\r\n"
                                       "  PortSend(4, 'VOLT 5');\r\n  r := PortReceive(4);\r\n"
                                       "  PortSend(5, '');\r\nEND.\r\n",
                                       SeqRegisterLibrary);
    // Takes the local fake out of the global pointer as soon as the run is over, ahead of the
    // fatal check below.
    SetGpibLibrary(nullptr);
    EXPECT_EQ(r.State, ssFinished);
    EXPECT_EQ(r.Globals, (TGlobals{"R='12.5'"}));
    auto* dev = dynamic_cast<TPC488Device*>(SeqPortTable().Link(4));
    ASSERT_NE(dev, nullptr);
    // Still 9: the second IEEEOpen for slot 4, with address 3, is ignored just as with the serial
    // ports. The small letters of 'eoilf' are accepted here.
    EXPECT_EQ(dev->GPIBAddress(), 9);
    EXPECT_EQ(dev->EOS(), eosEOILF);
    EXPECT_EQ(dev->TimeOut(), 2000);
    EXPECT_EQ(dev->GPIBBoard(), SeqPortTable().GpibBoard());
    const std::vector<QByteArray> transmits = gpib.CallsOf("TRANSMIT");
    // Each transfer is followed by a GTL to the same address. That makes two lines for the send to
    // 9, one for the receive (its reading is the ENTER below) and two for the send to 7. An empty
    // text is still sent. The end differs by setting: EOI with a line feed (10) for slot 4, plain
    // END for slot 5.
    const std::vector<QByteArray> expected = {
        "TRANSMIT UNL UNT MTA LISTEN 9 DATA 'VOLT 5' EOI 10", "TRANSMIT GTL UNL UNT MTA LISTEN 9",
        "TRANSMIT GTL UNL UNT MTA LISTEN 9", "TRANSMIT UNL UNT MTA LISTEN 7 DATA '' END",
        "TRANSMIT GTL UNL UNT MTA LISTEN 7"};
    EXPECT_EQ(transmits, expected);
    EXPECT_EQ(gpib.CallsOf("ENTER"), (std::vector<QByteArray>{"ENTER 1024 9"}));
}

}  // namespace
