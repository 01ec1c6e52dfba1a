// Built-ins of the generic library for script dialogs and the port slots.
// A dialog number outside the dialogs made so far, and a port slot that is
// empty, make a built-in do nothing (a function then gives 0, FALSE or '').
#include "sequences/SeqProcs.h"

#include "core/Format.h"
#include "links/CommIFaceGPIB.h"
#include "links/CommIFaceRS232.h"
#include "platform/Dialogs.h"
#include "platform/Win1252.h"
#include "sequences/SeqInterpreter.h"

#include <algorithm>
#include <memory>

namespace {

// The arguments of the element built-ins ("ISIIIISS"): dialog, parent, left,
// top, width, height, name, text.
void SeqNewElement(TSeqInterpreter& I, int ElType)
{
    // The last argument lies on top, so the pops run backwards from the text to the dialog number.
    // All eight are taken before the dialog is looked up, so an unknown number leaves nothing
    // behind on the stack.
    const QByteArray text = I.StrFromStack();
    const QByteArray name = I.StrFromStack();
    const int32_t height = I.IntFromStack();
    const int32_t width = I.IntFromStack();
    const int32_t top = I.IntFromStack();
    const int32_t left = I.IntFromStack();
    const QByteArray parent = I.StrFromStack();
    ISeqDialog* d = SeqDialogList().Dialog(I.IntFromStack());
    if (!d)
        return;
    // An empty parent name puts the element on the dialog itself, any other name into that box.
    // The text is set afterwards because AddText finds its element by name.
    if (parent.isEmpty())
        d->AddControl(left, top, name, ElType, height, width);
    else
        d->AddToBox(left, top, parent, name, ElType, height, width);
    d->AddText(name, text);
}

// The dialog and element name of a read ("IS"); null dialog when none.
ISeqDialog* SeqReadArgs(TSeqInterpreter& I, QByteArray& Name)
{
    Name = I.StrFromStack();
    return SeqDialogList().Dialog(I.IntFromStack());
}

// Holds a script's milliseconds to what 16 bits can carry: -5 becomes 0 and 70000 becomes 65535,
// where a plain cast would wrap 70000 to 4464.
uint16_t SeqTimeOut(int32_t Ms) { return uint16_t(std::clamp<int32_t>(Ms, 0, 0xFFFF)); }

// The link of a slot, opened for one transfer; null for an empty slot.
TCommIFace* SeqOpenPort(int32_t Port)
{
    // The caller has to close the returned link again after its transfer, as PortSend and
    // PortReceive do.
    TCommIFace* link = SeqPortTable().Link(Port);
    if (link)
        link->Open();
    return link;
}

}  // namespace

namespace SeqProcs {

void NewDialog(TSeqInterpreter& I)
{
    const QByteArray caption = I.StrFromStack();
    const int32_t height = I.IntFromStack();
    const int32_t width = I.IntFromStack();
    const int32_t top = I.IntFromStack();
    const int32_t left = I.IntFromStack();
    TSeqDialogList& list = SeqDialogList();
    // The number from Add is what the script gets back and must hand to the other dialog
    // built-ins.
    const int number = list.Add();
    list.Dialog(number)->NewDialog(left, top, caption, height, width);
    I.IntToStack(number);
}

void NewStrFld(TSeqInterpreter& I) { SeqNewElement(I, tpStatic); }
void NewEditBox(TSeqInterpreter& I) { SeqNewElement(I, tpEdit); }
void NewRadioButton(TSeqInterpreter& I) { SeqNewElement(I, tpRadio); }
void NewComboBox(TSeqInterpreter& I) { SeqNewElement(I, tpCombo); }
void NewGroupBox(TSeqInterpreter& I) { SeqNewElement(I, tpGroup); }
void NewPanel(TSeqInterpreter& I) { SeqNewElement(I, tpPanel); }

void SetStr(TSeqInterpreter& I)
{
    const QByteArray text = I.StrFromStack();
    const QByteArray name = I.StrFromStack();
    if (ISeqDialog* d = SeqDialogList().Dialog(I.IntFromStack()))
        d->AddText(name, text);
}

void GetStr(TSeqInterpreter& I)
{
    QByteArray name;
    ISeqDialog* d = SeqReadArgs(I, name);
    I.StrToStack(d ? d->GetText(name) : QByteArray());
}

void SetInt(TSeqInterpreter& I)
{
    const int32_t value = I.IntFromStack();
    const QByteArray name = I.StrFromStack();
    if (ISeqDialog* d = SeqDialogList().Dialog(I.IntFromStack()))
        d->AddText(name, QByteArray::number(value));
}

void GetInt(TSeqInterpreter& I)
{
    QByteArray name;
    ISeqDialog* d = SeqReadArgs(I, name);
    // A missing dialog and a text that is no integer both give 0, so the script can't tell them
    // from an entered 0.
    I.IntToStack(d ? StrToIntDef(Win1252Decode(d->GetText(name)), 0) : 0);
}

void SetFloat(TSeqInterpreter& I)
{
    const int32_t decimals = I.IntFromStack();
    const int32_t width = I.IntFromStack();
    const double value = I.DoubleFromStack();
    const QByteArray name = I.StrFromStack();
    // The number is stored as formatted text: 2.5 with width 6 and 2 decimals becomes "  2.50".
    if (ISeqDialog* d = SeqDialogList().Dialog(I.IntFromStack()))
        d->AddText(name, SeqFormatFixed(value, width, decimals));
}

void GetFloat(TSeqInterpreter& I)
{
    QByteArray name;
    ISeqDialog* d = SeqReadArgs(I, name);
    double v = 0;
    // Sets v back to 0 when the conversion fails, so the result doesn't depend on what
    // TryStrToFloat left in it.
    if (!d || !TryStrToFloat(Win1252Decode(d->GetText(name)), v))
        v = 0;
    I.DoubleToStack(v);
}

// Works in two states. State 0 pops the number and opens the window; state 1 pops nothing and only
// looks for the answer on each further call. The result is pushed once, in the call that finishes,
// so a path that keeps waiting must leave the stack alone.
void ExecDialog(TSeqInterpreter& I)
{
    // The window does not wait (another heating's voltage and its
    // switch-off key go on); the run waits for its OK or Cancel.
    struct TWait {
        int Number;
        // Shared with the callback given to Open, so an answer arriving after the run has dropped
        // its ProcObjects still writes to a living integer.
        std::shared_ptr<int> Answer;
    };
    if (I.ProcState == 0) {
        const int number = I.IntFromStack();
        // One answer per window: another run's open dialog is not taken over.
        if (SeqDialogList().OpenForAnother(number, I.Tag)) {
            SeqBreakWithReason(I, QStringLiteral("ExecDialog: the dialog is open for another run"));
            return;
        }
        auto answer = std::make_shared<int>(mrNone);
        // A window that can't be opened counts as a Cancel: the script gets FALSE and no waiting
        // state is entered.
        if (!SeqDialogList().Open(number, I.Tag, [answer](bool Ok) { *answer = Ok ? mrOk : mrCancel; })) {
            I.BoolToStack(false);
            return;
        }
        // The callback may already have run inside Open; then the result is pushed at once.
        if (*answer != mrNone) {
            I.BoolToStack(*answer == mrOk);
            return;
        }
        I.ProcObjects = TWait{number, answer};
        I.ProcState = 1;
        return;
    }
    const TWait* wait = std::any_cast<TWait>(&I.ProcObjects);
    // A run that is no longer running, or holds something other than a TWait, gives up the wait
    // and pushes no result.
    if (!I.IsRunning() || !wait) {
        I.ProcState = 0;
        I.ProcObjects.reset();
        return;
    }
    if (*wait->Answer == mrNone) {
        // No answer yet is normal while the window is open. If the dialog is gone or closed, none
        // can come, so the run is broken off instead of waiting forever.
        const ISeqDialog* d = SeqDialogList().Dialog(wait->Number);
        if (!d || !d->IsOpen())
            SeqBreakWithReason(I, QStringLiteral("ExecDialog: the dialog went without an answer"));
        return;
    }
    // Read before the reset: wait points into ProcObjects, and reset destroys the object behind
    // it.
    const bool ok = *wait->Answer == mrOk;
    I.ProcState = 0;
    I.ProcObjects.reset();
    I.BoolToStack(ok);
}

// ---- Ports -----------------------------------------------------------------------------

void RS232Open(TSeqInterpreter& I)
{
    const int32_t timeOut = I.IntFromStack();
    const QByteArray lineEnd = I.StrFromStack();
    const QByteArray handshake = I.StrFromStack();
    const QByteArray parity = I.StrFromStack().toUpper();
    const int32_t stopBits = I.IntFromStack();
    const int32_t dataBits = I.IntFromStack();
    const int32_t baudRate = I.IntFromStack();
    const int32_t com = I.IntFromStack();
    const int32_t port = I.IntFromStack();
    TSeqPortTable& table = SeqPortTable();
    // An occupied slot keeps its link and the call has no effect. The check comes after the pops,
    // so the stack is clear either way, and before the new link is created.
    if (com <= 0 || !table.IsFree(port))
        return;
    auto* link = new TRS232Device(table.LinkOwner());
    // The script counts ports from 1 and the enum from 0, so COM1 is passed as value 0. Numbers
    // past the enum's end go by device name.
    if (com <= rsCom20 + 1)
        link->SetComPort(TRs232Port(com - 1));
    else
        link->SetDeviceName(QStringLiteral("COM%1").arg(com));  // mapped like COM1..COM20
    link->SetBaudRate(uint32_t(baudRate));
    link->SetDataBits(uint8_t(dataBits));
    link->SetStopBits(uint8_t(stopBits));
    // Texts that match none of the names fall to the last choice: even parity, no handshake, LF as
    // line end.
    link->SetParity(parity == "NONE" ? rsNone : parity == "ODD" ? rsOdd : rsEven);
    link->SetProtocol(handshake == "XONXOFF" ? rsXOn_XOff : handshake == "RTSCTS" ? rsRTS_CTS : rsNoProtocol);
    link->SetEOS(lineEnd == "CRLF" ? eosCRLF : lineEnd == "CR" ? eosCR : eosLF);
    link->SetTimeOut(SeqTimeOut(timeOut));
    table.Put(port, link);
}

void IEEEOpen(TSeqInterpreter& I)
{
    const int32_t timeOut = I.IntFromStack();
    const QByteArray lineEnd = I.StrFromStack().toUpper();
    const int32_t address = I.IntFromStack();
    const int32_t port = I.IntFromStack();
    TSeqPortTable& table = SeqPortTable();
    // Tested before GpibBoard is called, so an occupied slot doesn't touch the board.
    if (!table.IsFree(port))
        return;
    TPC488Controller* board = table.GpibBoard();
    auto* link = new TPC488Device(table.LinkOwner());
    link->SetGPIBBoard(board);
    // Only the low byte of the address is used: 261 would select 5.
    link->SetGPIBAddress(TGpibAddress(address & 0xFF));
    link->SetEOS(lineEnd == "EOILF" ? eosEOILF : eosEOI);
    link->SetTimeOut(SeqTimeOut(timeOut));
    table.Put(port, link);
}

void PortSend(TSeqInterpreter& I)
{
    const QByteArray text = I.StrFromStack();
    TCommIFace* link = SeqOpenPort(I.IntFromStack());
    if (!link)
        return;
    link->SendStr(text);
    // The link is held open just for this one transfer; the next send or receive opens it again.
    link->Close();
}

void PortReceive(TSeqInterpreter& I)
{
    TCommIFace* link = SeqOpenPort(I.IntFromStack());
    QByteArray reply;
    if (link) {
        link->ReceiveStr(reply);
        link->Close();
    }
    // Cuts the reply to 255 characters, the same length Readln keeps of a line. An empty slot
    // gives ''.
    I.StrToStack(reply.left(255));
}

}  // namespace SeqProcs
