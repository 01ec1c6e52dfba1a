#pragma once
// The command tree of the remote interpreter: header nodes carry a mnemonic,
// argument nodes one typed value each; both call an execution callback that
// the application supplies.
//
// Mnemonics are written with "~" markers: "TEMP~erature~" has the long form
// TEMPerature and the short form TEMP (ExpandIdent). A header matches a token
// that equals its long or short form without regard to case; no other
// abbreviation matches.
//
// Options are 16-bit sets of application states: the interpreter passes 3
// while the instrument is remote-controlled and 12 otherwise; a node runs when
// the state shares a bit with its options (opAll allows every state, 0 none).
//
// Trees are built inside out with the New* builders: the last sibling first,
// each node created with its Next and SubCmd chains, which it then owns.
//
// Partial input of an argument is kept in InOutString between calls, and so is
// the part of a reply that did not fit the output channel; codes 5 and 7 make
// the command list resume the same step on its next call.
#include "remote/IOBuffer.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

class TCommandBase;

using TOptions488 = uint16_t;
constexpr TOptions488 opAll = 0xFFFF;

// Codes of ExecProc, AnswerProc, ParseArgument and PutArgument.
enum : uint16_t {
    rc488Done = 0,
    rc488MoreInput = 5,   // the argument is incomplete and waits for more input
    rc488ReplyPending = 7, // the reply was not written completely
    rc488IllegalSyntax = 8 // a value with a quote glued to it: not carried out, the list drops
                           // the rest of the message with error 8
};

// (node, its command id, true for a query).
using TCmd488ExecProc = std::function<void(TCommandBase* pCmd, int32_t& ACmdId, bool IsAnswer)>;

// A set of byte values.
class TByteSet {
public:
    constexpr TByteSet() = default;
    constexpr explicit TByteSet(std::string_view Chars) { Add(Chars); }
    constexpr TByteSet& Add(std::string_view Chars)
    {
        for (const char c : Chars)
            Add(uint8_t(c));
        return *this;
    }
    constexpr TByteSet& Add(uint8_t B)
    {
        FBits[B >> 6] |= uint64_t(1) << (B & 63);
        return *this;
    }
    constexpr TByteSet& AddRange(uint8_t From, uint8_t To)
    {
        for (int b = From; b <= To; ++b)
            Add(uint8_t(b));
        return *this;
    }
    constexpr bool Has(uint8_t B) const { return (FBits[B >> 6] >> (B & 63)) & 1; }

private:
    std::array<uint64_t, 4> FBits{};
};

// Whether a byte may follow the closing quote of a quoted text: a blank or
// another control character, the line feed, "," or ";" (the end of the input
// too, which is no byte). Anything else glued to a closed text (the rest of
// "'Men's oil'") is illegal syntax (error 8): the command is not carried out
// and the rest of the message is dropped.
constexpr bool MayFollowText(uint8_t c) { return c <= 32 || c == ',' || c == ';'; }
// Whether a quote right behind the characters S of a number or a word value
// is glued to it ("1'000", "YES'S"): illegal syntax as well. A blank between
// them parts them.
bool QuoteGluedToValue(const QByteArray& S, uint8_t Next);

// S with its markers removed: odd-numbered markers open and even-numbered ones
// close an optional part, which Full = false removes too; an unpaired last
// marker is simply removed.
QByteArray ExpandIdent(const QByteArray& S, char Marker, bool Full);

// The reply text of a floating value: for |x| > 9999, or x <> 0 and
// |x| < 0.001, the 23-character scientific text (sign position, one digit,
// ".", 14 digits, "E", exponent sign, four exponent digits) with the trailing
// zeros of the mantissa (and a "." left in front of "E") removed:
// " 1.23456E+0004"; otherwise fixed-point with 10 decimals and the trailing
// zeros (and a "." left at the end) removed: "1.5", "250", "0".
QByteArray FloatToAnswerStr(double X);

class TCommandBase {
public:
    TCommandBase(TOptions488 AAnswerOptions, TOptions488 AExecOptions, const QByteArray& AIdent,
                 int32_t ACommandId, TCmd488ExecProc AExec, std::unique_ptr<TCommandBase> ASubCmd,
                 std::unique_ptr<TCommandBase> ANext);
    virtual ~TCommandBase();
    TCommandBase(const TCommandBase&) = delete;
    TCommandBase& operator=(const TCommandBase&) = delete;

    int32_t CommandId;
    TOptions488 AnswerOptions;
    TOptions488 ExecOptions;
    // The header whose SubCmd chain holds this node (null at the top level).
    TCommandBase* Owner = nullptr;
    TCmd488ExecProc Exec;
    int32_t ErrorCode = 0;
    QByteArray ErrorInfo;
    QByteArray InOutString;
    // False for nodes the settings dump leaves out (queries that clear a
    // register, identification, the dumps themselves).
    bool InSettingsDump = true;

    const QByteArray& Ident() const { return FIdent; }
    TCommandBase* Next() const { return FNext.get(); }
    TCommandBase* SubCmd() const { return FSubCmd.get(); }
    virtual bool IsArgument() const { return false; }

    // --- virtual operations, in slot order ---
    // ErrorCode := 0, ErrorInfo and InOutString emptied.
    virtual void Reset();
    // ErrorCode := ACode, then the interpreter's error report (when installed).
    virtual void Error(uint16_t ACode, uint16_t AnInfo, QByteArray& AText);
    // When AState shares a bit with ExecOptions: Exec (not a query) when
    // assigned, else error 1 for a node without SubCmd. Otherwise, when
    // ExecOptions is not 0: error 10 with ExecOptions as info.
    virtual uint16_t ExecProc(TIOBase* InBuf, bool EOM, uint16_t AState);
    // When AState shares a bit with AnswerOptions: Exec (query) when assigned,
    // else error 3. Otherwise, when ExecOptions is not 0: error 11 with
    // AnswerOptions as info.
    virtual uint16_t AnswerProc(TIOBase* OutBuf, uint16_t AState);
    // ExpandIdent(Ident, "~", Full); empty for arguments.
    virtual QByteArray GetIdent(bool Full) const;
    // S without surrounding blanks, upper-cased, equals the upper-cased long
    // or short form.
    virtual bool CheckIdent(const QByteArray& S) const;

    // Error with ErrorInfo as the text.
    void Error(uint16_t ACode, uint16_t AnInfo = 0) { Error(ACode, AnInfo, ErrorInfo); }
    // Writes InOutString into OutBuf; written bytes leave InOutString. False
    // when a byte was refused (the rest stays).
    bool PutString(TIOBase* OutBuf);
    void SetInOutString(const QByteArray& S) { InOutString = S; }

    // Upper-cased long and short form (empty for arguments).
    const QByteArray& UpperLong() const { return FUpperLong; }
    const QByteArray& UpperShort() const { return FUpperShort; }

protected:
    void CallExec(bool IsAnswer);

private:
    QByteArray FIdent;
    QByteArray FUpperLong;
    QByteArray FUpperShort;
    std::unique_ptr<TCommandBase> FSubCmd;
    std::unique_ptr<TCommandBase> FNext;
};

// A header.
class TCommand : public TCommandBase {
public:
    TCommand(TOptions488 AExecOptions, const QByteArray& AIdent, int32_t ACommandId, TCmd488ExecProc AExec,
             std::unique_ptr<TCommandBase> ASubCmd, std::unique_ptr<TCommandBase> ANext);
};

// An argument: no mnemonic, no sub-commands. A plain TArgument writes nothing
// itself; its callback writes the reply.
class TArgument : public TCommandBase {
public:
    TArgument(TOptions488 AAnswerOptions, TOptions488 AExecOptions, int32_t ACommandId, TCmd488ExecProc AExec,
              std::unique_ptr<TCommandBase> ANext);
    bool IsArgument() const override { return true; }

    // Also forgets partial input and a partly written reply.
    void Reset() override;
    // Parses the argument when AState shares a bit with ExecOptions, or when
    // its parse began in an earlier call (it is then read to its end in any
    // state, its value kept only when AState allows it); code 5 is returned
    // at once. After a parse or range error the callback does not run;
    // otherwise the inherited ExecProc runs it with the new value when AState
    // allows it, else error 10.
    uint16_t ExecProc(TIOBase* InBuf, bool EOM, uint16_t AState) override;
    // The callback fills the value, then PutArgument writes it. A reply that
    // did not fit is continued first, without running the callback again.
    uint16_t AnswerProc(TIOBase* OutBuf, uint16_t AState) override;

    // --- added virtual operations ---
    virtual uint16_t ParseArgument(TIOBase* InBuf, bool EOM);
    virtual uint16_t PutArgument(TIOBase* OutBuf);

protected:
    // Collects the argument's characters into S: the look-ahead byte (the
    // argument's first character, whatever it is but a quote), then bytes
    // while they are in Set; the first byte outside stays in LastByte. A
    // quote as the first character gives an empty S and stays in LastByte:
    // the command list passes over the quoted text. False (text kept in
    // InOutString) when the channel ran empty before such a byte and EOM is
    // False; otherwise the text kept from earlier calls is put in front and
    // InOutString emptied.
    bool GetValidString(QByteArray& S, TIOBase* InBuf, bool EOM, const TByteSet& Set);
    // Writes what is left of an earlier reply, else AText: code 7 when not
    // everything went out.
    uint16_t PutReply(TIOBase* OutBuf, const QByteArray& AText);

    // The first character of the argument was taken (partial input pending).
    bool FStarted = false;
    // A reply is partly written.
    bool FReplying = false;
    // The parse in work reads the argument to its end without keeping its
    // value (its execution is refused in the present state).
    bool FReadOnly = false;
};

// A 64-bit floating argument: blank, "+", "-", ".", digits, "E", "e".
class TDoubleArg : public TArgument {
public:
    TDoubleArg(TOptions488 AAnswerOptions, TOptions488 AExecOptions, int32_t ACommandId, TCmd488ExecProc AExec,
               std::unique_ptr<TCommandBase> ANext, double AMin, double AMax);
    double DoubleVal = 0;
    double* pDouble = nullptr;
    double Min;
    double Max;
    // Set by a query's callback that could not have the value: that reply is
    // the empty text "" (as a text argument without a value answers), never
    // a number.
    bool NoValue = false;
    void SetVar(double* P) { pDouble = P; }

    uint16_t ParseArgument(TIOBase* InBuf, bool EOM) override;
    uint16_t PutArgument(TIOBase* OutBuf) override;

protected:
    virtual void StoreValue(double V);
    virtual double ReplyValue() const;
};

// A floating argument bound to a Real variable (the builder's limits are
// -1.7e38 .. 1.7e38).
class TRealArg : public TDoubleArg {
public:
    using TDoubleArg::TDoubleArg;
    double* PReal = nullptr;
    void SetVar(double* P) { PReal = P; }

protected:
    void StoreValue(double V) override;
    double ReplyValue() const override;
};

// A 32-bit integer argument: blank, digits (the first character may be a sign).
class TLIntArg : public TArgument {
public:
    TLIntArg(TOptions488 AAnswerOptions, TOptions488 AExecOptions, int32_t ACommandId, TCmd488ExecProc AExec,
             std::unique_ptr<TCommandBase> ANext, int32_t AMin, int32_t AMax);
    int32_t LIntVal = 0;
    int32_t* PLInt = nullptr;
    int32_t Min;
    int32_t Max;
    void SetVar(int32_t* P) { PLInt = P; }

    uint16_t ParseArgument(TIOBase* InBuf, bool EOM) override;
    uint16_t PutArgument(TIOBase* OutBuf) override;

protected:
    virtual void StoreValue(int32_t V);
    virtual int32_t ReplyValue() const;
};

// An integer argument 0..255 that may be bound to a byte.
class TByteArg : public TLIntArg {
public:
    TByteArg(TOptions488 AAnswerOptions, TOptions488 AExecOptions, int32_t ACommandId, TCmd488ExecProc AExec,
             std::unique_ptr<TCommandBase> ANext);
    uint8_t* PByte = nullptr;
    void SetVar(uint8_t* P) { PByte = P; }

protected:
    void StoreValue(int32_t V) override;
    int32_t ReplyValue() const override;
};

// One label of an enumeration: a mnemonic with "~" markers and its value.
class TEnumLabel {
public:
    TEnumLabel(const QByteArray& ALbl, uint16_t AValue, std::unique_ptr<TEnumLabel> ANext);
    ~TEnumLabel();
    QByteArray Lbl;
    uint16_t Value;
    TEnumLabel* Next() const { return FNext.get(); }
    const QByteArray& UpperLong() const { return FUpperLong; }
    const QByteArray& UpperShort() const { return FUpperShort; }

private:
    QByteArray FUpperLong;
    QByteArray FUpperShort;
    std::unique_ptr<TEnumLabel> FNext;
};

// An enumeration argument: "0"-"9", "A"-"Z", "a"-"z". It owns its labels;
// its first value is the first label's. The reply is the matching label's
// long form in capitals.
class TEnumWArg : public TArgument {
public:
    TEnumWArg(TOptions488 AAnswerOptions, TOptions488 AExecOptions, int32_t ACommandId, TCmd488ExecProc AExec,
              std::unique_ptr<TCommandBase> ANext, std::unique_ptr<TEnumLabel> AFirst);
    uint16_t eVal = 0;
    uint16_t* eP = nullptr;
    void SetVar(uint16_t* P) { eP = P; }
    TEnumLabel* First() const { return FFirst.get(); }

    uint16_t ParseArgument(TIOBase* InBuf, bool EOM) override;
    uint16_t PutArgument(TIOBase* OutBuf) override;

private:
    std::unique_ptr<TEnumLabel> FFirst;
};

// A string argument in single or double quotes (a doubled quote inside stands
// for one). The reply is in double quotes, inner double quotes doubled. A text
// of more than MaxTextLength bytes between its quotes (also one held open
// across reads) is dropped with error 5 as soon as it passes the bound: it is
// read on to its closing quote without being kept, and not carried out.
class TStringArg : public TArgument {
public:
    using TArgument::TArgument;
    static constexpr qsizetype MaxTextLength = 128 * 1024;
    void Reset() override
    {
        TArgument::Reset();
        FTooLong = false;
    }
    QByteArray pS;
    QByteArray* pStr = nullptr;
    void SetVar(QByteArray* P) { pStr = P; }
    void SetString(const QByteArray& S) { pS = S; }
    const QByteArray& GetString() const { return pS; }

    uint16_t ParseArgument(TIOBase* InBuf, bool EOM) override;
    uint16_t PutArgument(TIOBase* OutBuf) override;
    // Its text is begun and not closed by what was read so far (a quote at
    // the end of what was read closes it unless another quote follows).
    bool InText() const { return FStarted && FQuote != 0 && !(FQuoteRun & 1); }
    // The quote of the text begun (0: none) and the quotes that end what was
    // read of it after the opening one (odd: closed, unless the next byte is
    // the quote again).
    char OpenQuote() const { return FStarted ? FQuote : 0; }
    int QuoteRun() const { return FQuoteRun; }

private:
    char FQuote = 0;      // the opening quote of the string being read
    int FQuoteRun = 0;    // quotes ending the text after the opening one
    bool FTooLong = false;  // the text passed MaxTextLength and is dropped
};

// --- builders (each returns the new node, which owns Next and SubCmd) ---
std::unique_ptr<TCommand> NewCmd(TOptions488 ExecOptions, const QByteArray& Ident, int32_t CommandId,
                                 std::unique_ptr<TCommandBase> Next, std::unique_ptr<TCommandBase> SubCmd,
                                 TCmd488ExecProc Exec);
std::unique_ptr<TArgument> NewArg(TOptions488 AnswerOptions, TOptions488 ExecOptions, int32_t CommandId,
                                  std::unique_ptr<TCommandBase> Next, TCmd488ExecProc Exec);
std::unique_ptr<TRealArg> NewRealArg(TOptions488 AnswerOptions, TOptions488 ExecOptions, int32_t CommandId,
                                     std::unique_ptr<TCommandBase> Next, TCmd488ExecProc Exec);
std::unique_ptr<TLIntArg> NewLIntArg(TOptions488 AnswerOptions, TOptions488 ExecOptions, int32_t CommandId,
                                     std::unique_ptr<TCommandBase> Next, int32_t Max, int32_t Min,
                                     TCmd488ExecProc Exec);
std::unique_ptr<TByteArg> NewByteArg(TOptions488 AnswerOptions, TOptions488 ExecOptions, int32_t CommandId,
                                     std::unique_ptr<TCommandBase> Next, TCmd488ExecProc Exec);
std::unique_ptr<TEnumLabel> NewEnumLabel(const QByteArray& Label, uint16_t Value, std::unique_ptr<TEnumLabel> Next);
std::unique_ptr<TEnumWArg> NewEnumWArg(TOptions488 AnswerOptions, TOptions488 ExecOptions, int32_t CommandId,
                                       std::unique_ptr<TCommandBase> Next, std::unique_ptr<TEnumLabel> First,
                                       TCmd488ExecProc Exec);
std::unique_ptr<TStringArg> NewStringArg(TOptions488 AnswerOptions, TOptions488 ExecOptions, int32_t CommandId,
                                         std::unique_ptr<TCommandBase> Next, TCmd488ExecProc Exec);
