// Built-ins of the generic library for files and TEXT variables. File names
// are the language's 8-bit texts; a relative name is taken from the process's
// current folder. Lines are written with CR LF and read up to LF (a CR before
// it is dropped).
#include "sequences/SeqProcs.h"

#include "core/WinTools.h"
#include "platform/Dialogs.h"
#include "platform/Win1252.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <memory>

namespace {

// Why a file could not be opened.
int SeqOpenFailure(const QString& Path, bool Input)
{
    if (Path.isEmpty())
        return sioFileNotFound;
    const QFileInfo info(Path);
    if (!info.absoluteDir().exists())
        return sioPathNotFound;
    if (Input && !info.exists())
        return sioFileNotFound;
    return sioAccessDenied;
}

// Opens Name for the variable (an open file of the variable is closed first)
// with the given open mode; the I/O result.
int SeqOpenText(TSeqInterpreter& I, const TTextStackVar& Var, const QByteArray& Name, QIODevice::OpenMode Mode,
                uint16_t TextMode)
{
    I.CloseTextFile(Var);
    Var.SetName(Name);
    const QString path = Win1252Decode(Name);
    if (path.isEmpty())
        return sioFileNotFound;
    auto file = std::make_unique<QFile>(path);
    if (QFileInfo(path).isDir() || !file->open(Mode))
        return SeqOpenFailure(path, TextMode == tfInput);
    if (!I.AttachTextFile(Var, std::move(file), TextMode))
        return sioAccessDenied;
    return sioOK;
}

void SeqWriteText(TSeqInterpreter& I, const QByteArray& BuiltinName, bool LineEnd)
{
    QByteArray s = I.StrFromStack();
    const TTextStackVar var = I.PTextStackVar();
    if (!var.Valid())
        return;
    QFile* f = I.TextFile(var);
    if (!f || var.Mode() != tfOutput) {
        SeqIOResult(I, sioNoOutputFile, BuiltinName);
        return;
    }
    if (LineEnd)
        s += "\r\n";
    const bool ok = f->write(s) == s.size() && f->flush();
    SeqIOResult(I, ok ? sioOK : sioWriteFault, BuiltinName);
}

// The next line of F without its line end: the first 255 characters are
// kept, the rest of a longer line is read past. False on a read error.
bool SeqReadLine(QFile& F, QByteArray& Line)
{
    Line.clear();
    qint64 total = 0;  // characters of the line, kept or not
    bool ended = false;
    char buf[512];
    while (!ended && !F.atEnd()) {
        const qint64 n = F.readLine(buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && !F.atEnd())
                return false;
            break;
        }
        qint64 len = n;
        if (buf[len - 1] == '\n') {
            ended = true;
            --len;
        }
        if (Line.size() < 256)
            Line.append(buf, qsizetype(std::min<qint64>(len, 256 - Line.size())));
        total += len;
    }
    // A CR right before the LF belongs to the line end.
    if (ended && total == Line.size() && Line.endsWith('\r'))
        Line.chop(1);
    Line.truncate(255);
    return true;
}

}  // namespace

namespace SeqProcs {

void FileExist(TSeqInterpreter& I)
{
    const QString path = Win1252Decode(I.StrFromStack());
    const QFileInfo info(path);
    I.BoolToStack(!path.isEmpty() && info.exists() && !info.isDir());
}

void DriveReady(TSeqInterpreter& I)
{
    const QString root = SeqDriveMap().Root(I.IntFromStack());
    bool ready = false;
    if (!root.isEmpty()) {
        const QStorageInfo storage(root);
        ready = storage.isValid() && storage.bytesTotal() > 0;
    }
    I.BoolToStack(ready);
}

void ErrorWindow(TSeqInterpreter& I)
{
    // The box waits for the operator, the run waits for the box's own OK;
    // the rest of the program (a voltage's switch-off among it) does not.
    const QString name = QStringLiteral("ErrorWindow");
    if (I.ProcState == 0) {
        const TSeqAnswer answer =
            SeqAsk(I, name, Win1252Decode(I.StrFromStack()), mtError, mbOK, QStringLiteral("Error"));
        if (!answer || *answer != mrNone)
            return;
        I.ProcObjects = answer;
        I.ProcState = 1;
        return;
    }
    const TSeqAnswer* answer = std::any_cast<TSeqAnswer>(&I.ProcObjects);
    if (!SeqAnswered(I, name, answer ? *answer : nullptr))
        return;
    I.ProcState = 0;
    I.ProcObjects.reset();
}

void Open(TSeqInterpreter& I)
{
    const int32_t mode = I.IntFromStack();
    const QByteArray name = I.StrFromStack();
    const TTextStackVar var = I.PTextStackVar();
    if (!var.Valid())
        return;
    const bool input = mode == 0;
    const int code = input ? SeqOpenText(I, var, name, QIODevice::ReadOnly, tfInput)
                           : SeqOpenText(I, var, name, QIODevice::WriteOnly | QIODevice::Truncate, tfOutput);
    SeqIOResult(I, code, "Open");
}

void Append(TSeqInterpreter& I)
{
    const QByteArray name = I.StrFromStack();
    const TTextStackVar var = I.PTextStackVar();
    if (!var.Valid())
        return;
    const int code = SeqOpenText(I, var, name, QIODevice::WriteOnly | QIODevice::Append, tfOutput);
    if (SeqIOResult(I, code, "Append") != 0)
        I.SetState(ssHalted);
    SeqIOResult(I, code, "Append");
}

void Close(TSeqInterpreter& I)
{
    const TTextStackVar var = I.PTextStackVar();
    if (!var.Valid())
        return;
    const bool wasOpen = I.CloseTextFile(var);
    SeqIOResult(I, wasOpen ? sioOK : sioFileNotOpen, "Close");
}

void Write(TSeqInterpreter& I) { SeqWriteText(I, "Write", false); }

void Writeln(TSeqInterpreter& I) { SeqWriteText(I, "Writeln", true); }

void Readln(TSeqInterpreter& I)
{
    const TStrStackVar target = I.PStrStackVar();
    const TTextStackVar var = I.PTextStackVar();
    if (!var.Valid())
        return;
    QFile* f = I.TextFile(var);
    if (!f || var.Mode() != tfInput) {
        SeqIOResult(I, sioNoInputFile, "Readln");
        return;
    }
    QByteArray line;
    const bool ok = SeqReadLine(*f, line);
    target.Set(line);
    SeqIOResult(I, ok ? sioOK : sioReadFault, "Readln");
}

void Eof(TSeqInterpreter& I)
{
    const TTextStackVar var = I.PTextStackVar();
    QFile* f = var.Valid() ? I.TextFile(var) : nullptr;
    if (f && var.Mode() == tfInput) {
        I.BoolToStack(f->atEnd());
        return;
    }
    if (var.Valid())
        SeqIOResult(I, sioNoOutputFile, "eof");
    I.BoolToStack(true);
}

void PrinterOk(TSeqInterpreter& I) { I.BoolToStack(false); }

void ExtractFilePath(TSeqInterpreter& I)
{
    I.StrToStack(Win1252Encode(ExtractFilePathOf(Win1252Decode(I.StrFromStack()))));
}

void ExtractFileName(TSeqInterpreter& I)
{
    I.StrToStack(Win1252Encode(ExtractFileNameOf(Win1252Decode(I.StrFromStack()))));
}

void GetFileName(TSeqInterpreter& I)
{
    I.StrFromStack();
    I.StrFromStack();
    I.StrToStack(QByteArray());
}

}  // namespace SeqProcs
