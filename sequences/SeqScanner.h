#pragma once
// The scanner of the sequence language: reads an 8-bit ".seq" source one
// character at a time and delivers one symbol per GetSym. It also owns the
// identifier buffer, the single store of every name the language knows
// (keywords, registered built-ins, declared names). Symbol-table entries and
// compiled code refer to names by their position in this buffer, so its
// layout is part of the code-file format: after Reset the 33 keywords fill
// positions 0..200 in name order and idPos is 201.
//
// A name in the buffer is a length byte followed by that many characters.
// Names compare by length first, then byte by byte (Diff). With IsUpcase set
// (always, except for the program name) a..z are folded to A..Z.
//
// Scanner errors (30, 31, 35) only set ErrorCode; the compiler reports them
// where it looks. Mark is the one reporting path (memo line and OnError).
// Main thread only.
#include "sequences/SeqTypes.h"

#include <QByteArray>
#include <QPoint>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

enum class Symboltype : uint8_t {
    NoSym,  // a character outside the language (not consumed)
    VarDecl,
    ParDecl,
    ConstDecl,
    BeginSym,
    StartSeq,
    EndSeq,
    NotSym,
    AndSym,
    MulSym,  // *
    ModSym,
    DivSym,  // /
    Plus,
    Minus,
    OrSym,
    NEq,  // <>
    Eql,  // =
    Gtr,  // >
    GEq,  // >=
    LEq,  // <=
    Lss,  // <
    Comma,
    RParen,
    LParen,
    RBrackets,  // ]
    LBrackets,  // [
    Semicolon,
    Becomes,  // :=
    ReNum,
    IntNum,
    StrConst,
    EndSym,
    IfSym,
    ThenSym,
    ElsIfSym,
    ElseSym,
    WhileSym,
    DoSym,
    ToSym,
    RepSym,
    UntSym,
    Times,  // reserved, used by no construct
    DoublePoint,  // :
    TwoPoint,     // ..
    DoubleSym,    // DoubleSym..Texttype minus 44 are the type codes 0..5
    IntSym,
    BoolSym,
    StrSym,
    ArraySym,
    Texttype,
    CaseSym,
    OfSym,
    ProcSym,
    FuncSym,
    PrgSym,
    ForSym,
    Pointtype,  // .
    Ident,
    eof,
};

class TSeqScanner;
// Sender, APos (X = n - 1, Y = line - 1), AnError = n, ErrorText.
using TOnErrorEvent =
    std::function<void(TSeqScanner& Sender, QPoint APos, int AnError, const QByteArray& ErrorText)>;

class TSeqScanner {
public:
    static constexpr int BufferSize = 8192;
    static constexpr int KeyTabSize = 58;
    static constexpr int MaxNameLength = 255;
    static constexpr int MaxStringLength = 79;

    struct TKeyEntry {
        Symboltype symbol = Symboltype::NoSym;
        int32_t pos = 0;  // of the keyword's name in the buffer
    };

    // Optional echo of every consumed character and of the error lines.
    TSeqMemo* Memo = nullptr;
    uint8_t ch = ' ';  // current character, the first not yet part of a symbol
    int32_t id1 = 0;   // just behind the last name written into the buffer
    std::array<TKeyEntry, KeyTabSize + 1> KeyTab{};  // 1..lastKey, name order
    int32_t lastKey = 0;
    uint8_t prevCh = 0;  // delivered again by the next character read; 0 none
    TOnErrorEvent OnError;
    Symboltype sym = Symboltype::NoSym;
    // First free buffer position; names below it are permanent. The name of
    // the current identifier lies here until KeepId.
    int32_t idPos = 0;
    double reVal = 0;
    int32_t intVal = 0;
    QByteArray sVal;  // text of the current string literal (at most 79 characters)
    int ErrorCode = 0;
    bool IsUpcase = true;
    int Line = 1;

    TSeqScanner();  // an empty buffer with the keywords, no source
    TSeqScanner(const TSeqScanner&) = delete;
    TSeqScanner& operator=(const TSeqScanner&) = delete;

    // Keywords only in the buffer, ErrorCode 0, Line 1, ch blank. The source,
    // sym and prevCh are not touched.
    void Reset();
    // Opens (reads) the source; the first GetSym starts at its first
    // character. False when the file cannot be read (the source is then
    // empty and GetSym delivers eof).
    bool OpenSourceFile(const QString& FileName);
    // The same with the source given as bytes.
    void OpenSourceText(const QByteArray& Source);
    void CloseSourceFile();

    void GetSym();

    // The name stored at Pos (empty outside the buffer).
    QByteArray GetIdent(int Pos) const;
    // Writes the (folded) name at idPos without keeping it; id1 is set behind
    // it. A name that does not fit the buffer or the length byte is refused
    // with error 35 (false).
    bool AddToBuffer(const QByteArray& Name);
    // Makes the name at idPos permanent.
    void KeepId();
    // Compares the names at U and V: the difference of the first differing
    // bytes (length byte first), 0 when equal.
    int Diff(int U, int V) const;
    void EnterKeyword(Symboltype Sym, const QByteArray& Name);

    void Error(int Code) { ErrorCode = Code; }
    // Reports an error: "%d %s" to the memo, then OnError.
    void Mark(int N, const QByteArray& Text);

    // The whole buffer (the definition file stores it).
    const std::vector<uint8_t>& Buffer() const { return buf; }
    // Upper-cases a..z when IsUpcase.
    QByteArray Fold(const QByteArray& Name) const;

private:
    bool GetCh();  // false when the end of the source gave nothing
    void ReadIdent();
    void ReadNumber(bool Hex);
    void ReadString();
    bool SkipBraceComment();
    bool SkipParenComment();
    bool SkipLineComment();
    // Index of the first keyword entry whose name sorts after Name
    // (lastKey + 1 when none).
    int FindKeyPos(const QByteArray& Name) const;
    int CompareWith(int Pos, const QByteArray& Name) const;
    int CompareAt(int Pos, const uint8_t* Name, int Len) const;
    Symboltype LookupKeyword() const;

    std::vector<uint8_t> buf;  // the identifier buffer, BufferSize bytes
    QByteArray FSrc;
    qsizetype FSrcPos = 0;
};
