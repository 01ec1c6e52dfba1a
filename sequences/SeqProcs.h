#pragma once
// The generic built-in library of the sequence language: constants, numbers
// and texts, time and waiting, text files, script dialogs and the serial and
// GPIB port slots.
//
// RegisterSeqProcs enters them into a compiler in a fixed order: the order
// and the names are part of the code-file format (a stored program calls its
// built-ins by their place). A host registers it first, before its own
// built-ins, before every compilation and every load of stored code.
//
// Every built-in pops its arguments (the last one on top) and pushes exactly
// one value of its result type; all of them run on the main thread. The
// state they share across runs lives in SeqLibrary.h.
#include "sequences/SeqLibrary.h"

#include <QByteArray>

#include <cstdint>

class TSeqParser;
class TSeqInterpreter;

void RegisterSeqProcs(TSeqParser& P);

// I/O results reported to the I/O-result hook.
enum TSeqIOResult : int {
    sioOK = 0,
    sioFileNotFound = 2,
    sioPathNotFound = 3,
    sioAccessDenied = 5,
    sioReadFault = 100,
    sioWriteFault = 101,
    sioFileNotOpen = 103,   // "Close" of a variable without an open file
    sioNoOutputFile = -1,   // "Write", "Writeln", "eof" without a fitting open file
    sioNoInputFile = -2,    // "Readln" without a file open for reading
};

// ---- Helpers the built-ins share (also for the analyzer's built-ins) ----------
// A number in a field of Width characters with Decimals decimals, through the
// program's Format ("%<width>.<decimals>f": never cut, an exact half rounded
// away from zero). A negative width aligns left.
QByteArray SeqFormatFixed(double Value, int32_t Width, int32_t Decimals);
// Reports an I/O result to the hook (the default one when none is set); the
// hook's answer.
int SeqIOResult(TSeqInterpreter& I, int Code, const QByteArray& BuiltinName);
// A 64-bit integer held to the INTEGER range.
int32_t SeqClampInt(int64_t Value);

// ---- The built-ins, in registration order --------------------------------------
namespace SeqProcs {
// Numbers, texts, time.
void AddDouble(TSeqInterpreter& I);
void AddInt(TSeqInterpreter& I);
void UpStr(TSeqInterpreter& I);
void Round(TSeqInterpreter& I);
void Sound(TSeqInterpreter& I);
void Wait(TSeqInterpreter& I);
void SeqTime(TSeqInterpreter& I);
void AddTime(TSeqInterpreter& I);
void AddDate(TSeqInterpreter& I);
void Chr(TSeqInterpreter& I);
void Sqr(TSeqInterpreter& I);
void Sqrt(TSeqInterpreter& I);
void Exp(TSeqInterpreter& I);
void Ln(TSeqInterpreter& I);
void Sin(TSeqInterpreter& I);
void Cos(TSeqInterpreter& I);
void ArcTan(TSeqInterpreter& I);
void Abs(TSeqInterpreter& I);
void Int(TSeqInterpreter& I);
void Odd(TSeqInterpreter& I);
void Trunc(TSeqInterpreter& I);
void Min(TSeqInterpreter& I);
void Max(TSeqInterpreter& I);
void Halt(TSeqInterpreter& I);
void ParseDouble(TSeqInterpreter& I);
void ParseInt(TSeqInterpreter& I);
void ParseStr(TSeqInterpreter& I);
void ParseChar(TSeqInterpreter& I);
void ParseUntilChar(TSeqInterpreter& I);
void StrCopy(TSeqInterpreter& I);
void Length(TSeqInterpreter& I);
// Files.
void FileExist(TSeqInterpreter& I);
void DriveReady(TSeqInterpreter& I);
void ErrorWindow(TSeqInterpreter& I);
void Open(TSeqInterpreter& I);
void Append(TSeqInterpreter& I);
void Close(TSeqInterpreter& I);
void Write(TSeqInterpreter& I);
void Writeln(TSeqInterpreter& I);
void Readln(TSeqInterpreter& I);
void Eof(TSeqInterpreter& I);
void PrinterOk(TSeqInterpreter& I);
void ExtractFilePath(TSeqInterpreter& I);
void ExtractFileName(TSeqInterpreter& I);
void GetFileName(TSeqInterpreter& I);
// Script dialogs.
void NewDialog(TSeqInterpreter& I);
void NewStrFld(TSeqInterpreter& I);
void NewEditBox(TSeqInterpreter& I);
void NewRadioButton(TSeqInterpreter& I);
void NewComboBox(TSeqInterpreter& I);
void NewGroupBox(TSeqInterpreter& I);
void NewPanel(TSeqInterpreter& I);
void SetStr(TSeqInterpreter& I);
void GetStr(TSeqInterpreter& I);
void SetInt(TSeqInterpreter& I);
void GetInt(TSeqInterpreter& I);
void SetFloat(TSeqInterpreter& I);
void GetFloat(TSeqInterpreter& I);
void ExecDialog(TSeqInterpreter& I);
// Ports.
void RS232Open(TSeqInterpreter& I);
void IEEEOpen(TSeqInterpreter& I);
void PortSend(TSeqInterpreter& I);
void PortReceive(TSeqInterpreter& I);
}  // namespace SeqProcs
