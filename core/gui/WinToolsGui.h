#pragma once
// System helpers that need widgets: questions and password input through the
// dialog service, a message box without a modal loop, scaling a form's
// controls, image lists of buttons, synthetic key strokes, capturing our own
// windows, inserting rich text, and the edit-window receiver of
// AppendToEditWnd. Main thread only.
//
// The layout properties that ScaleFormControls and ReplaceButtonImageList
// read by name are listed in platform/gui/ControlProps.h.
#include "core/WinTools.h"
#include "platform/Dialogs.h"
#include "platform/VirtualKeys.h"
#include "platform/gui/ControlProps.h"

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

class QIODevice;
class QMessageBox;
class QObject;
class QTextEdit;
class QWidget;

// ---- Questions ------------------------------------------------------------------
// Confirmation with Yes and No (Yes the default): mrYes or mrNo.
int AskYesNo(const QString& Msg);
// Confirmation with OK and Cancel (OK the default): mrOk or mrCancel.
int AskOkCancel(const QString& Msg);
// Masked input: True on OK (Value becomes the text); False on Cancel, Value kept.
bool InputPassword(const QString& Caption, const QString& Prompt, QString& Value);

// Shows a message box without waiting; every button calls OnClick with the
// box and the button's modal result. The caller closes and frees the box.
using TDlgButtonClick = std::function<void(QMessageBox* Dialog, int ModalResult)>;
QMessageBox* MessageDlgNonModal(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                TDlgButtonClick OnClick);

// Average character size of a font: the advance of "A".."Z" and "a".."z"
// divided by 52 (integer), and the line height.
QSize GetAveCharSize(const QFont& Font);

// ---- Controls of a form -----------------------------------------------------------
// Calls Proc(control, True) for every child control in order and descends
// into every child that is a container (panel, frame, group box, page control
// or one of its pages) and has children.
using TControlProc = std::function<void(QWidget* Control, bool Flag)>;
void ForEachControl(QWidget* Container, const TControlProc& Proc);

// Scales every control of the form from its current (design) size, results
// rounded to the nearest integer (halves to even):
//  - height * YFactor unless aligned left, right or client (an edit only when
//    it has a font of its own);
//  - width * YFactor for a square control, else * XFactor, unless aligned
//    top, bottom or client;
//  - anchored left: left * XFactor; anchored right: left + W0 - new width;
//    anchored top or aligned client: top * YFactor; anchored bottom:
//    top + H0 - new height;
//  - multi-state buttons: popup width * XFactor, popup height * YFactor;
//  - page controls: tab height * YFactor and tab width * XFactor with the tabs
//    on top or bottom, the other way round with the tabs left or right;
//  - automatic sizing switched off, except for edits;
//  - font size * YFactor for controls with a font of their own.
// A control named "pnDummy2" writes "name left top width height Font size" to
// the debug output first.
void ScaleFormControls(QWidget* Form, double XFactor, double YFactor);

// Every button of the form whose image list has the name of OldList gets
// NewList. A control named "a" writes its geometry to the debug output.
void ReplaceButtonImageList(QWidget* Form, QObject* NewList, QObject* OldList);

// The name a control is known by: its component name, else its object name.
QString ControlName(const QObject* Control);

// ---- Screen and keyboard ------------------------------------------------------------
// Copies the screen rectangle into Bitmap (Width x Height): the program's own
// visible windows drawn where they are, the rest black. Nothing when Width or
// Height is 0 or less.
void CaptureScreenRect(int X, int Y, int Width, int Height, QImage& Bitmap);

// Posts one key stroke to the focused widget: the modifiers of Shift pressed
// (Ctrl, Shift, Alt in this order), the key pressed and released, the
// modifiers released in reverse order. The events carry the virtual key and,
// with Extended, the extended-key flag in their native modifiers. They arrive
// once the caller returns to the event loop. Texts follow the US layout.
void SendKeyStroke(uint16_t Key, TShiftState Shift, bool Extended);
// The key and modifiers that type Ch on the US layout, as the system's layout
// look-up gives them: the virtual key in the low byte, 1 (Shift) in the high
// byte; 0xFFFF when no key types Ch.
uint16_t VkKeyScanUS(QChar Ch);
// Native-modifier flag of an extended key.
constexpr uint32_t KF_EXTENDED_FLAG = 0x01000000u;

// ---- Rich text ------------------------------------------------------------------------
// A small RTF reader: text, paragraphs, line breaks, tabs, bold and italic,
// 8-bit characters (Windows-1252) and Unicode escapes; other groups that
// hold no text (font and colour tables, pictures, ...) are skipped. Input
// that is not RTF is read as plain text, one paragraph per line.
struct TRtfRun {
    QString Text;
    bool Bold = false;
    bool Italic = false;
};
struct TRtfParagraph {
    std::vector<TRtfRun> Runs;
    QString PlainText() const;
};
std::vector<TRtfParagraph> ReadRtf(const QByteArray& Data);

// Replaces the whole text of RichEdit with the rich text read from Stream.
// Raises std::runtime_error "RTFInsertStream: Error inserting stream" when
// the stream cannot be read.
void RTFInsertStream(QTextEdit* RichEdit, QIODevice& Stream);

// A window handle for an edit control (QLineEdit, QTextEdit, QPlainTextEdit)
// that handles EM_SETSEL and EM_REPLACESEL, so AppendToEditWnd and the debug
// log reach it from any thread. It lives as long as the edit.
HWND AllocateEditWnd(QWidget* Edit);
