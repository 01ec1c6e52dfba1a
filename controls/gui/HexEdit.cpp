/*
 * Implements a line edit that shows an unsigned 32-bit number as hexadecimal text, and the modal
 * keypad form that edits it by touch. A left click on the edit opens the form when
 * TouchScreenInput is on, hands it the value, label and length, and takes the value back only on
 * mrOk. Inside the form the keys change the state held by THexKeypadModel, and ShowValue then
 * copies its DisplayText into the memo. The memo is output only, so a key that changes the state
 * must be followed by ShowValue.
 */
#include "controls/gui/HexEdit.h"

#include "controls/gui/Gradients.h"
#include "controls/gui/KeypadForms.h"
#include "core/ControlGlobals.h"

#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>

// ---- THexEdit ----------------------------------------------------------------------

THexEdit::THexEdit(TComponent* AOwner, QWidget* Parent) : QLineEdit(Parent), TComponent(AOwner)
{
    // The length has to be set before SetValue, which formats the text with it.
    FNumLen = 8;
    FLabelStr = QStringLiteral("Clock");
    SetValue(2172218);
}

void THexEdit::SetValue(uint32_t AValue)
{
    FValue = AValue;
    setText(HexValueText(FValue, FNumLen));
}

// Index 0 is the length here and index 1 the label in SetStrPar; other indexes are ignored without
// an error.
void THexEdit::SetIntPar(int Index, int AInt)
{
    if (Index == 0) {
        FNumLen = AInt;
        setText(GetTextStr());
    }
}

void THexEdit::SetStrPar(int Index, const QString& AString)
{
    if (Index == 1) {
        FLabelStr = AString;
        setText(HexValueText(FValue, FNumLen));
    }
}

// Blocks until the form closes. Cancelling leaves value and text alone, but ModalResult is copied
// in both cases so that the caller can tell them apart. When the first check returns early,
// ModalResult keeps its earlier value.
void THexEdit::Click()
{
    if (!TouchScreenInput || !isEnabled())
        return;
    uint32_t v = FValue;
    // The form lives on the stack, so it gets no component owner; the window is only its widget
    // parent.
    TfmHexInput form(nullptr, window());
    // A held value of 0 may only mean that the number is in the text so far, so the form then
    // starts from the text if that reads as non-zero.
    if (v == 0) {
        const uint32_t t = HexTextValue(text());
        if (t != 0)
            v = t;
    }
    form.AssignVal(v, FLabelStr, FNumLen);
    if (form.ShowModal() == mrOk) {
        FValue = form.GetValue();
        setText(form.ValToStr(form.GetValue()));
    }
    ModalResult = form.ModalResult();
}

void THexEdit::mousePressEvent(QMouseEvent* e)
{
    QLineEdit::mousePressEvent(e);
    FPressed = e->button() == Qt::LeftButton;
}

void THexEdit::mouseReleaseEvent(QMouseEvent* e)
{
    QLineEdit::mouseReleaseEvent(e);
    const bool click = FPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    // Cleared before Click, because the modal form runs its own event loop and the edit must not
    // still count as pressed meanwhile.
    FPressed = false;
    if (click)
        Click();
}

// ---- TfmHexInput ---------------------------------------------------------------------

namespace {
// The names must match those given to AddKey in the constructor. These keys have empty captions,
// so the symbol is not drawn over text.
const struct {
    const char* Name;
    TKeySymbol Symbol;
    double Size;
} KSymbols[] = {
    {"pnOk", TKeySymbol::Tick, 30},
    {"pnBackSpace", TKeySymbol::Backspace, 24},
    {"pnCancel", TKeySymbol::Cross, 26},
    {"pnUndo", TKeySymbol::Undo, 28},
};
}  // namespace

TExtStaticText* TfmHexInput::AddKey(const QString& Name, const QString& Caption, int X, int Y, int W, int FontPx)
{
    auto* k = new TExtStaticText(this, FBack);
    k->SetName(Name);
    k->setObjectName(Name);
    k->setGeometry(X, Y, W, 50);
    k->SetCenterColor(true);
    // Scale 4 keeps the shaded border narrow: on a 50 x 50 key the step is 0.16 of the difference,
    // so the middle colour is reached 7 pixels from the left edge.
    k->SetColorScale(4);
    QFont f;
    f.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(FontPx);
    k->setFont(f);
    k->SetCaption(Caption);
    for (const auto& s : KSymbols)
        if (Name == QLatin1String(s.Name)) {
            const TKeySymbol sym = s.Symbol;
            const double size = s.Size;
            // Runs after the caption is painted and moves the symbol by the same one pixel when
            // pressed. The cast holds because the handler is set only on keys made here.
            k->OnPaint = [sym, size](TGradientBox* b, TCanvas& c) {
                const int p = static_cast<TExtStaticText*>(b)->IsPressed() ? 1 : 0;
                DrawKeySymbol(c.Painter(), QRectF(b->rect()).translated(p, p), sym, QColor(0, 0, 0), size);
            };
        }
    FKeys.push_back(k);
    return k;
}

TfmHexInput::TfmHexInput(TComponent* AOwner, QWidget* Parent)
    : TForm(AOwner, Parent)
{
    SetName(QStringLiteral("fmHexInput"));
    setObjectName(QStringLiteral("fmHexInput"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(485, 338);

    FBack = new TGradient(this, this);
    FBack->setObjectName(QStringLiteral("Gradient"));
    FBack->setGeometry(0, 0, 485, 338);
    FBack->SetCenterColor(true);
    FBack->SetGradMode(gmVertical);
    // With this scale the blend from the top is complete after 9 of the 338 rows, which leaves the
    // middle flat.
    FBack->SetColorScale(20);
    FBack->SetGradientEnd(clBlack);
    FBack->SetFrameWidth(1);

    auto* title = new TExtStaticText(this, FBack);
    title->SetName(QStringLiteral("lbTitle"));
    title->setGeometry(0, 0, 485, 22);
    title->SetCaption(QStringLiteral("Hexadecimal Input"));
    title->SetGradStart(clSilver);
    title->SetGradMid(clBlue);
    title->SetGradEnd(clBlue);
    title->SetColorScale(0.9);
    title->FontColor = clWhite;
    // Keeps the title from sinking when it is pressed. It is also not in FKeys, so Key does not
    // find it.
    title->ReadOnly = true;
    QFont tf(QStringLiteral("Arial"));
    tf.setPixelSize(11);
    title->setFont(tf);

    auto* panel = new QFrame(FBack);
    panel->setGeometry(23, 34, 313, 50);
    panel->setStyleSheet(QStringLiteral("background: white"));
    edMemo = new QPlainTextEdit(panel);
    edMemo->setObjectName(QStringLiteral("edMemo"));
    edMemo->setGeometry(0, 0, 313, 50);
    edMemo->setFrameStyle(QFrame::NoFrame);
    edMemo->setReadOnly(true);
    edMemo->setFocusPolicy(Qt::NoFocus);
    edMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont mf(QStringLiteral("Arial"));
    mf.setPixelSize(24);
    edMemo->setFont(mf);

    // The caption serves three purposes: the text shown, the name after "pn", and the digit passed
    // to DigitKey. Changing one therefore changes what the key enters.
    const struct {
        const char* Caption;
        int X, Y, W;
    } digits[] = {{"7", 23, 94, 50},   {"8", 89, 95, 50},   {"9", 149, 95, 50},  {"4", 22, 155, 50},
                  {"5", 89, 155, 50},  {"6", 149, 155, 50}, {"3", 23, 213, 50},  {"2", 86, 214, 50},
                  {"1", 150, 214, 50}, {"0", 23, 275, 115}, {"A", 230, 94, 50},  {"B", 227, 155, 50},
                  {"C", 229, 216, 50}, {"D", 229, 274, 50}, {"E", 286, 94, 50},  {"F", 286, 155, 50}};
    for (const auto& d : digits) {
        TExtStaticText* k = AddKey(QStringLiteral("pn") + QLatin1String(d.Caption), QLatin1String(d.Caption), d.X,
                                   d.Y, d.W, 19);
        // Digits act on the press, while the keys below act on a click, so only those can be
        // abandoned by sliding off before the release.
        k->OnMouseDown = [this](TComponent* s, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            NumericMouseDown(static_cast<TExtStaticText*>(s));
        };
    }
    auto click = [](TExtStaticText* k, std::function<void()> f) { k->OnClick = [f](TComponent*) { f(); }; };
    click(AddKey(QStringLiteral("pnShow"), QStringLiteral("Show"), 361, 34, 50, 15), [this] {
        ShowKey();
        ShowValue();
    });
    click(AddKey(QStringLiteral("pnOk"), QString(), 420, 34, 50, 32), [this] { SetModalResult(mrOk); });
    click(AddKey(QStringLiteral("pnBackSpace"), QString(), 361, 94, 50, 19), [this] {
        BackspaceKey();
        ShowValue();
    });
    click(AddKey(QStringLiteral("pnCancel"), QString(), 421, 94, 50, 24), [this] { SetModalResult(mrCancel); });
    click(AddKey(QStringLiteral("pnClear"), QStringLiteral("Clear"), 361, 154, 50, 15), [this] {
        ClearKey();
        ShowValue();
    });
    click(AddKey(QStringLiteral("pnUndo"), QString(), 423, 155, 50, 24), [this] {
        UndoKey();
        ShowValue();
    });

    KeypadMakeForm(this, true, true);
    CentreOnDesktop(this);
    InitValue = 13127;
    // Must come after the memo is built, since AssignVal writes into it. THexEdit::Click replaces
    // these starting values before it shows the form.
    AssignVal(InitValue, QStringLiteral("Clock"), 7);
}

// Takes either form, so "7" and "pn7" find the same key; the first match in creation order wins.
// Empty captions are skipped, or an empty string would match the symbol keys.
TExtStaticText* TfmHexInput::Key(const QString& NameOrCaption) const
{
    for (TExtStaticText* k : FKeys)
        if (k->Name() == NameOrCaption || (!k->Caption().isEmpty() && k->Caption() == NameOrCaption))
            return k;
    return nullptr;
}

void TfmHexInput::AssignVal(uint32_t AValue, const QString& ALabel, int ANumLen)
{
    THexKeypadModel::AssignVal(AValue, ALabel, ANumLen);
    ShowValue();
    const int n = int(edMemo->toPlainText().size());
    // The selection is made after ShowValue because setting the text resets the cursor, and for
    // the same reason the next ShowValue removes it. Both ends are limited to the text: with 10
    // characters, a start of 6 and an 8 character value, 6 to 10 is selected.
    QTextCursor c = edMemo->textCursor();
    const int start = std::min(SelStart(), n);
    c.setPosition(start);
    c.setPosition(std::min(start + int(ValueStr.size()), n), QTextCursor::KeepAnchor);
    edMemo->setTextCursor(c);
}

void TfmHexInput::ShowValue() { edMemo->setPlainText(DisplayText()); }

void TfmHexInput::NumericMouseDown(TExtStaticText* Sender)
{
    DigitKey(Sender->Caption());
    ShowValue();
}

void TfmHexInput::pnBMouseDown(TExtStaticText* Sender)
{
    ShowValue();
    Sender->SetIsPressed(true);
}

// Runs at each showing of the form, not just the first, and passes false for both flags where the
// constructor passes true.
void TfmHexInput::showEvent(QShowEvent* e)
{
    TForm::showEvent(e);
    KeypadMakeForm(this, false, false);
}
