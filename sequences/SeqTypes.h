#pragma once
// Shared vocabulary of the sequence language: value types and their sizes on
// the data stack, the 256-byte STRING value, the callbacks of built-ins and
// the optional line sink (a memo) that scanner, generator and compiler echo
// into.
//
// Every text of the language (sources, names, string values, code files) is
// 8-bit; it becomes a QString only at a GUI boundary (Win1252Decode).
#include <QByteArray>
#include <QList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class TSeqInterpreter;

// Type codes: one byte where stored as VarTypes, an integer elsewhere.
enum VarTypes : int8_t {
    vtNone = -1,  // no value (a procedure, a name without a value)
    vtDouble = 0,
    vtInteger = 1,
    vtBoolean = 2,
    vtString = 3,
    vtArray = 4,
    vtText = 5,
};

// Bytes a value of the type takes on the data stack; -1 for ARRAY (the size
// is per declaration) and for codes outside 0..5.
int VarTypeSize(int TypeCode);
constexpr int SeqStringSize = 256;  // length byte + up to 255 characters
constexpr int SeqTextSize = 268;    // a TEXT variable (the interpreter's file record)

// A STRING value as it lies on the data stack and in a StrLit record: byte 0
// the length, bytes 1..255 the characters; bytes behind the text are zero
// here (their content has no meaning).
using TShortStr = std::array<uint8_t, SeqStringSize>;
TShortStr ToShortStr(const QByteArray& Text);  // cut to 255 characters
QByteArray FromShortStr(const TShortStr& S);

// A built-in: works on the interpreter's stacks (pops its arguments, the last
// one on top, and pushes its result).
using FuncType = std::function<void(TSeqInterpreter&)>;
// How the symbol table and the code hold a built-in. Registration wraps each
// callback once, so two references to the same registration compare equal
// (a built-in variable's getter and setter never do). Null is "none".
using TFuncRef = std::shared_ptr<const FuncType>;
TFuncRef MakeFuncRef(FuncType F);  // null for an empty F

// An optional text sink with lines, the original's memo: the scanner echoes
// the characters it consumes and adds its error lines, the generator writes
// its listing, the compiler its trace. Nothing in the program attaches one.
class TSeqMemo {
public:
    QList<QByteArray> Lines;
    // Appends to the last line; a CR starts a new line, an LF is dropped.
    void Echo(uint8_t Ch);
    void AddLine(const QByteArray& Text);
    QByteArray Text() const;  // the lines joined with LF
};
