#pragma once
// What the on-screen keypads (numeric, hexadecimal, text) have in common:
// their translation through the shared data module's language manager, their
// placement, the help panel under the display, and the key symbols, which
// this program draws itself (arrows, Tab, Backspace, Enter, Shift, tick,
// cross, undo) so that no symbol font is needed.
#include <QColor>
#include <QRect>

class QFrame;
class QLabel;
class QPainter;
class QWidget;
class TForm;

// TLangManager::MakeForm on Form when the shared data module has a manager.
// The keypads call it when made (ForceIt True) and when shown (False, False).
void KeypadMakeForm(TForm* Form, bool ForceIt, bool UseCommonFile);
// Centred on the window of Parent (the main form), else on the screen.
void CentreOnMainForm(QWidget* Form, QWidget* Parent);
// Centred on the desktop's work area.
void CentreOnDesktop(QWidget* Form);

// The help panel: a raised info-coloured panel with the help picture and a
// word-wrapped label, hidden until it has a text.
struct THelpPanel {
    QFrame* Panel = nullptr;
    QLabel* Label = nullptr;
};
THelpPanel MakeHelpPanel(QWidget* Parent, const QRect& Geometry);

enum class TKeySymbol { Up, Down, Left, Right, Tab, Backspace, Enter, Shift, Tick, Cross, Undo, DropDown };
// Draws the symbol centred in R, about Size pixels tall, in Ink.
void DrawKeySymbol(QPainter& P, const QRectF& R, TKeySymbol Symbol, const QColor& Ink, double Size);
