// Texts a sequence takes from outside (a line of a file, a reply of an
// instrument, an entry of a dialog) through the parse built-ins of the
// generic library, and text files through "Open", "Readln" and "eof".
//
// Input: a line (the text, at most 255 characters) ended by a 0 byte, then
// one byte per parse call (which built-in, and the delimiter of
// ParseUntilChar), up to a 0 byte; the rest is the content of a text file.
//
// Properties: every call leaves the stack as it found it and pushes one
// BOOLEAN; the text only ever loses a front part; what a call takes is what
// the text lost (a word, a character, the part before the delimiter, a
// number that converts); a file reads back as its lines, each without its
// line end (LF, or CR LF), cut to 255 characters, and then is at its end.
// fuzz-libs: sequences
#include "tests/fuzz/FuzzSupport.h"

#include "core/Format.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqProcs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

// Globals of the harness on the data stack.
constexpr int TextAdr = 0;
constexpr int WordAdr = 256;
constexpr int IntAdr = 512;
constexpr int DoubleAdr = 516;
constexpr int FileAdr = 524;
constexpr int GlobalBytes = FileAdr + SeqTextSize;

QTemporaryDir* Dir = nullptr;

QByteArray Blanked(const QByteArray& S)
{
    qsizetype k = 0;
    while (k < S.size() && S[k] == ' ')
        ++k;
    return S.mid(k);
}

void CheckParse(TSeqInterpreter& M, uint8_t Op, const QByteArray& Delimiter)
{
    TStrStackVar text(&M.DataStack, TextAdr, SeqStringSize);
    TStrStackVar word(&M.DataStack, WordAdr, SeqStringSize);
    TIntStackVar number(&M.DataStack, IntAdr, 4);
    word.Set("w");
    number.Set(77);
    const QByteArray before = text.Get();
    M.IntToStack(TextAdr);
    const int kind = Op % 5;
    switch (kind) {
    case 0: M.IntToStack(DoubleAdr); SeqProcs::ParseDouble(M); break;
    case 1: M.IntToStack(IntAdr); SeqProcs::ParseInt(M); break;
    case 2: M.IntToStack(WordAdr); SeqProcs::ParseStr(M); break;
    case 3: M.IntToStack(WordAdr); SeqProcs::ParseChar(M); break;
    default:
        M.IntToStack(WordAdr);
        M.StrToStack(Delimiter);
        SeqProcs::ParseUntilChar(M);
        break;
    }
    FUZZ_CHECK(M.DataStack.eos == GlobalBytes + 1, QStringLiteral("stack after parse %1").arg(kind));
    const bool ok = M.BoolFromStack();
    FUZZ_CHECK(M.DataStack.ErrorCode == 0, QStringLiteral("stack error after parse %1").arg(kind));
    const QByteArray after = text.Get();
    const QByteArray got = word.Get();
    FUZZ_CHECK(before.endsWith(after), QStringLiteral("parse %1 changed more than the front of %2")
                                           .arg(kind)
                                           .arg(FuzzQuote(QString::fromLatin1(before))));
    const QByteArray lost = before.left(before.size() - after.size());
    switch (kind) {
    case 1:
        if (ok) {
            int v = 0;
            FUZZ_CHECK(TryStrToInt(QString::fromLatin1(Blanked(lost)), v) && v == number.Get(), "ParseInt value");
        } else {
            FUZZ_CHECK(number.Get() == 77, "ParseInt changed its number");
        }
        break;
    case 2:
        FUZZ_CHECK(Blanked(before) == got + after && !got.contains(' ') && ok == !got.isEmpty(), "ParseStr word");
        break;
    case 3:
        if (ok)
            FUZZ_CHECK(Blanked(before) == got + after && got.size() == 1 && got != " ", "ParseChar character");
        else
            FUZZ_CHECK(got == "w" && Blanked(before).isEmpty(), "ParseChar without a character");
        break;
    case 4:
        if (ok)
            FUZZ_CHECK(before.startsWith(got + Delimiter) && after == before.mid(got.size() + 1),
                       "ParseUntilChar part");
        else
            FUZZ_CHECK(got.isEmpty() && after == before, "ParseUntilChar without the delimiter");
        break;
    default: {
        const double v = TDoubleStackVar(&M.DataStack, DoubleAdr, 8).Get();
        double want = 0;
        if (ok)
            FUZZ_CHECK(TryStrToFloat(QString::fromLatin1(Blanked(lost)), want) && v == want, "ParseDouble value");
        else
            FUZZ_CHECK(v == 0.5, "ParseDouble changed its number");
        break;
    }
    }
}

void CheckFile(TSeqInterpreter& M, const QByteArray& Content)
{
    const QString name = Dir->filePath(QStringLiteral("in.txt"));
    {
        QFile f(name);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "temporary file");
        f.write(Content);
    }
    M.IntToStack(FileAdr);
    M.StrToStack(QFile::encodeName(name));
    M.IntToStack(0);
    SeqProcs::Open(M);
    FUZZ_CHECK(M.OpenFileCount() == 1, "file not open");
    QList<QByteArray> expected = Content.split('\n');
    if (Content.endsWith('\n') || Content.isEmpty())
        expected.removeLast();
    TStrStackVar line(&M.DataStack, WordAdr, SeqStringSize);
    for (int n = 0;; ++n) {
        M.IntToStack(FileAdr);
        SeqProcs::Eof(M);
        const bool end = M.BoolFromStack();
        FUZZ_CHECK(end == (n == expected.size()), QStringLiteral("eof after %1 of %2 lines").arg(n).arg(expected.size()));
        if (end)
            break;
        M.IntToStack(FileAdr);
        M.IntToStack(WordAdr);
        SeqProcs::Readln(M);
        FUZZ_CHECK(M.DataStack.eos == GlobalBytes, "stack after Readln");
        QByteArray want = expected[n];
        if (n + 1 < expected.size() || Content.endsWith('\n'))
            if (want.endsWith('\r'))
                want.chop(1);
        FUZZ_CHECK(line.Get() == want.left(255), QStringLiteral("line %1").arg(n));
    }
    M.IntToStack(FileAdr);
    SeqProcs::Close(M);
    FUZZ_CHECK(M.OpenFileCount() == 0 && M.DataStack.eos == GlobalBytes, "Close");
}

}  // namespace

void FuzzSetUp() { Dir = new QTemporaryDir; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TFuzzInput in(Data, Size);
    TSeqInterpreter m(4096, nullptr, 16);
    m.DataStack.Raise(GlobalBytes);
    TStrStackVar(&m.DataStack, TextAdr, SeqStringSize).Set(in.Line(255));
    TDoubleStackVar(&m.DataStack, DoubleAdr, 8).Set(0.5);
    QByteArray ops = in.Line(64);
    for (qsizetype k = 0; k < ops.size(); ++k) {
        TDoubleStackVar(&m.DataStack, DoubleAdr, 8).Set(0.5);
        const uint8_t op = uint8_t(ops[k]);
        const QByteArray delimiter = QByteArray(1, char(' ' + op % 64)) + (op & 0x80 ? QByteArray(";") : QByteArray());
        CheckParse(m, op, delimiter);
    }
    CheckFile(m, in.Rest());
    return 0;
}
