/*
 * Shows a modal on-screen keyboard with its own editor, a single line or a memo, and hands the
 * edited text back through GetText; the calling field itself is not written. Build creates both
 * editors and the keys, then an Assign method hides one editor and fills the other, and MultiLine
 * follows from that. Key clicks become key strokes or inserted characters for the visible editor.
 * For a single line the history is loaded at the first showing, so section and insert mode have to
 * be set before; it follows each text change and is stored by OkClick.
 */
#include "controls/gui/AscInput.h"

#include "controls/gui/KeypadForms.h"
#include "core/ControlGlobals.h"
#include "core/Format.h"
#include "core/MQConsts.h"
#include "core/gui/MQRVBases.h"
#include "core/gui/WinToolsGui.h"
#include "platform/Clipboard.h"
#include "platform/gui/Screen.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

namespace {
// The symbol drawn on a key instead of a caption.
const struct {
    const char* Name;
    TKeySymbol Symbol;
    double Size;
} KSymbolKeys[] = {
    {"bnEntries", TKeySymbol::DropDown, 18}, {"pnUp", TKeySymbol::Up, 24},       {"pnDown", TKeySymbol::Down, 24},
    {"pnLeft", TKeySymbol::Left, 24},        {"pnRight", TKeySymbol::Right, 24}, {"pnBackSpace", TKeySymbol::Backspace, 26},
    {"pnTab", TKeySymbol::Tab, 26},          {"pnEnter", TKeySymbol::Enter, 26}, {"pnShift1", TKeySymbol::Shift, 26},
    {"pnShift2", TKeySymbol::Shift, 26},
};

// The position here becomes the popup state that SpecialCharChosen reads back. Build passes 23,
// the last index, along with the list, so a change of length touches both places.
const char* const KSpecialChars[24] = {"Ω", "[", "]", "?", "°", "_", "€", "£", "Ω", "α", "β", "γ",
                                       "δ", "ε", "μ", "σ", "φ", "ρ", "ξ", "∆", "?", "‰", "/", "\\"};
}  // namespace

// ---- Construction -----------------------------------------------------------------

TPanelButton* TAscInputForm::AddKey(const QString& Name, const QString& Caption, int X, int Y, int W, int H,
                                    int FontPx)
{
    auto* k = new TPanelButton(this, this);
    k->SetName(Name);
    k->setObjectName(Name);
    k->setGeometry(X, Y, W, H);
    // A key must not take the focus, nor be pressed by Enter as a default button: focus and
    // selection have to stay in the editor that receives the characters.
    k->setFocusPolicy(Qt::NoFocus);
    k->setAutoDefault(false);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(FontPx);
    k->setFont(f);
    k->SetCaption(Caption);
    for (const auto& s : KSymbolKeys)
        if (Name == QLatin1String(s.Name)) {
            const TKeySymbol sym = s.Symbol;
            const double size = s.Size;
            k->OnAfterDraw = [sym, size](TPanelButton* b, TCanvas& c) {
                DrawKeySymbol(c.Painter(), QRectF(b->rect()), sym,
                              b->isEnabled() ? QColor(0, 0, 0) : QColor(128, 128, 128), size);
            };
        }
    // Key finds keys in this list by name, UpdateKeyCaptions goes through it by Tag. The pointers
    // do not own: each key is a Qt child of the form.
    FKeys.push_back(k);
    return k;
}

// Lays out the form in fixed pixels. Both editors are created and left unhidden; the choice
// between them comes later from an Assign method. Character and arrow keys go to OnKeyClick, Caps
// and Shift to LatchClick, and the others get a small action of their own.
void TAscInputForm::Build()
{
    SetName(QStringLiteral("AscInputForm"));
    setObjectName(QStringLiteral("AscInputForm"));
    SetCaption(QStringLiteral("Input"));
    setFixedSize(771, 533);
    QFont ff(QStringLiteral("Arial"));
    ff.setPixelSize(11);
    setFont(ff);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ThemesEnabled() ? ToQColor(TColor(0xF5F6F8)) : ToQColor(clBtnFace));
    pal.setColor(QPalette::Button, ToQColor(clBtnFace));
    setPalette(pal);
    setAutoFillBackground(true);

    edText = new QLineEdit(this);
    edText->setObjectName(QStringLiteral("edText"));
    edText->setGeometry(11, 15, 699, 32);
    QFont tf(QStringLiteral("Arial"));
    tf.setPixelSize(24);
    edText->setFont(tf);
    edText->setStyleSheet(QStringLiteral("QLineEdit { color: black; background: white; }"));
    // Also fires for texts set by code, such as those from the Assign methods; TextChanged ignores
    // them until the form is shown.
    connect(edText, &QLineEdit::textChanged, this, [this] { TextChanged(); });

    pnMemo = new QFrame(this);
    pnMemo->setObjectName(QStringLiteral("pnMemo"));
    pnMemo->setGeometry(11, 11, 697, 93);
    pnMemo->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    edMemo = new QPlainTextEdit(pnMemo);
    edMemo->setObjectName(QStringLiteral("edMemo"));
    edMemo->setGeometry(2, 2, 693, 89);
    edMemo->setFrameStyle(QFrame::NoFrame);
    edMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edMemo->setTabChangesFocus(false);
    QFont mf(QStringLiteral("Arial"));
    mf.setPixelSize(13);
    edMemo->setFont(mf);
    edMemo->setStyleSheet(QStringLiteral("QPlainTextEdit { color: black; background: white; }"));

    lbSelect = new QListWidget(this);
    lbSelect->setObjectName(QStringLiteral("lbSelect"));
    lbSelect->setGeometry(12, 49, 457, 112);
    lbSelect->setFont(tf);
    lbSelect->setFocusPolicy(Qt::NoFocus);
    lbSelect->hide();
    connect(lbSelect, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) { ListClick(lbSelect->row(it)); });

    const THelpPanel helpPanel = MakeHelpPanel(this, QRect(11, 119, 397, 105));
    pnHelp = helpPanel.Panel;
    lbHelp = helpPanel.Label;

    // Setting OnClick again afterwards replaces this handler, as pnTab does below.
    auto keyClick = [this](TPanelButton* k) {
        k->OnClick = [this](TComponent* s) { OnKeyClick(static_cast<TPanelButton*>(s)); };
        return k;
    };
    auto onClick = [](TPanelButton* k, std::function<void()> f) {
        k->OnClick = [f](TComponent*) { f(); };
    };

    TPanelButton* entries = AddKey(QStringLiteral("bnEntries"), QString(), 711, 15, 49, 32);
    onClick(entries, [this] { EntriesClick(); });
    TPanelButton* mode = AddKey(QStringLiteral("bnInsertMode"), QString(), 711, 55, 48, 42, 13);
    mode->SetImageList(MQRVBase ? MQRVBase->im32x32XP : nullptr);
    mode->SetPopup(true);
    mode->SetPopupButton(true);
    mode->SetPopupWidth(130);
    // The order is a contract: InsertModeChosen switches on these indices, 1 to 3 for actions and
    // 4 to 7 for modes, and SetInsertMode moves the mark among 4 to 7.
    SetupStates(mode,
                {MakeStateLine(QString(), 5), MakeStateLine(QStringLiteral("Add Entry"), 10),
                 MakeStateLine(QStringLiteral("Clear Entry"), 8), MakeStateLine(QStringLiteral("Clear All"), 9),
                 MakeStateLine(QStringLiteral("Ask Insert"), 7), MakeStateLine(QStringLiteral("Auto Insert"), 6),
                 MakeStateLine(QStringLiteral("No Insert"), 6), MakeStateLine(QStringLiteral("No Selection List"), 6)},
                0, 7, 0);
    onClick(mode, [this] { InsertModeChosen(); });

    const int r1 = 114, r2 = 176;
    keyClick(AddKey(QStringLiteral("pnUp"), QString(), 475, r1));
    TPanelButton* special = AddKey(QStringLiteral("bnSpecialChar"), QStringLiteral("Ω"), 536, r1);
    special->SetPopup(true);
    special->SetPopupButton(true);
    special->PopupElements = 5;
    QStringList sl;
    for (const char* c : KSpecialChars)
        sl << MakeStateLine(QString::fromUtf8(c), -1);
    SetupStates(special, sl, 0, 23, 0);
    onClick(special, [this] { SpecialCharChosen(); });
    onClick(AddKey(QStringLiteral("bnCopy"), QStringLiteral("Copy"), 592, r1, 50, 50, 13),
            [this] { SetClipboardText(MultiLine() ? edMemo->toPlainText() : edText->text()); });
    // Home, End and Delete act on the press and hand one key event straight to the editor, without
    // the Caps and Shift handling of OnKeyClick.
    AddKey(QStringLiteral("pnHome"), QStringLiteral("Home"), 651, r1, 50, 50, 13)->OnMouseDown =
        [this](TComponent*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { SendKeyDown(Qt::Key_Home); };
    AddKey(QStringLiteral("pnEnd"), QStringLiteral("End"), 709, r1, 50, 50, 13)->OnMouseDown =
        [this](TComponent*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { SendKeyDown(Qt::Key_End); };

    keyClick(AddKey(QStringLiteral("pnLeft"), QString(), 419, r2));
    keyClick(AddKey(QStringLiteral("pnDown"), QString(), 475, r2));
    keyClick(AddKey(QStringLiteral("pnRight"), QString(), 533, r2));
    // Replaces the whole text, not just the selection; a clipboard without text changes nothing.
    onClick(AddKey(QStringLiteral("bnPaste"), QStringLiteral("Paste"), 592, r2, 50, 50, 13), [this] {
        if (!ClipboardHasText())
            return;
        if (MultiLine())
            edMemo->setPlainText(ClipboardText());
        else
            edText->setText(ClipboardText());
    });
    // One step only: back to the text that was assigned, however many edits came between.
    onClick(AddKey(QStringLiteral("pnUndo"), QStringLiteral("Undo"), 651, r2, 50, 50, 13), [this] {
        if (MultiLine())
            edMemo->setPlainText(CopySave);
        else
            edText->setText(CopySave);
    });
    TPanelButton* del = AddKey(QStringLiteral("pnDelete"), QStringLiteral("Delete"), 709, r2, 50, 50, 13);
    QFont cf(QStringLiteral("Courier New"));
    cf.setPixelSize(11);  // the caption fits the key with the fixed-pitch font here
    del->setFont(cf);
    del->OnMouseDown = [this](TComponent*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        SendKeyDown(Qt::Key_Delete);
    };

    // The digit row and the keys with a Tag show NumTable's characters.
    keyClick(AddKey(QStringLiteral("estPlus"), QStringLiteral("+"), 11, 234))->Tag = 11;
    for (int i = 0; i < 10; ++i) {
        const QString n = QString::number((i + 1) % 10);
        // Tag is the one-based position in NumTable. i = 0 gives key 1 with Tag 1 at x 69; i = 9
        // gives key 0 with Tag 10 at x 591.
        keyClick(AddKey(QStringLiteral("est") + n, n, 69 + 58 * i, 234))->Tag = i + 1;
    }
    keyClick(AddKey(QStringLiteral("pnBackSpace"), QString(), 651, 234, 108, 50));

    // The key has no caption, and OnKeyClick returns early for an empty one, so the tab is
    // inserted directly.
    keyClick(AddKey(QStringLiteral("pnTab"), QString(), 11, 292, 84, 50))->OnClick = [this](TComponent*) {
        SendChar(QLatin1Char('\t'));
    };
    const char* row1 = "QWERTYUIOP";
    const int x1[10] = {103, 162, 219, 277, 335, 393, 451, 509, 567, 625};
    for (int i = 0; i < 10; ++i)
        keyClick(AddKey(QStringLiteral("est") + QLatin1Char(row1[i]), QString(QLatin1Char(row1[i])), x1[i], 292));
    keyClick(AddKey(QStringLiteral("pnEnter"), QString(), 711, 292, 48, 108));

    TPanelButton* caps = AddKey(QStringLiteral("pnCaps"), QStringLiteral("Caps Lock"), 11, 350, 106, 50, 13);
    caps->OnClick = [this](TComponent* s) { LatchClick(static_cast<TPanelButton*>(s)); };
    const char* row2 = "ASDFGHJKL";
    const int x2[9] = {125, 189, 247, 305, 363, 421, 479, 537, 595};
    for (int i = 0; i < 9; ++i)
        keyClick(AddKey(QStringLiteral("est") + QLatin1Char(row2[i]), QString(QLatin1Char(row2[i])), x2[i], 350));
    keyClick(AddKey(QStringLiteral("estSemiColon"), QStringLiteral(";"), 653, 350))->Tag = 12;

    for (const char* n : {"pnShift1", "pnShift2"}) {
        TPanelButton* sh = AddKey(QLatin1String(n), QString(), n[7] == '1' ? 11 : 679, 408, 81, 50);
        sh->OnClick = [this](TComponent* s) { LatchClick(static_cast<TPanelButton*>(s)); };
    }
    const char* row3 = "ZXCVBNM";
    const int x3[7] = {100, 157, 215, 273, 331, 389, 447};
    for (int i = 0; i < 7; ++i) {
        // The design names two of them ext instead of est.
        const QChar c = QLatin1Char(row3[i]);
        const QString name = (c == QLatin1Char('V') || c == QLatin1Char('B') ? QStringLiteral("ext") : QStringLiteral("est")) + c;
        keyClick(AddKey(name, QString(c), x3[i], 408));
    }
    keyClick(AddKey(QStringLiteral("estComma"), QStringLiteral(","), 505, 408))->Tag = 13;
    keyClick(AddKey(QStringLiteral("estPoint"), QStringLiteral("."), 563, 408))->Tag = 15;
    keyClick(AddKey(QStringLiteral("estEqual"), QStringLiteral("="), 621, 408))->Tag = 14;

    keyClick(AddKey(QStringLiteral("estSpace"), QStringLiteral(" "), 11, 476, 486, 49));
    TPanelButton* ok = AddKey(QStringLiteral("pnOK"), QStringLiteral("OK"), 515, 476, 116, 49, 13);
    ok->SetImageList(MQRVBase ? MQRVBase->im32x32XP : nullptr);
    SetupStates(ok, {MakeStateLine(QStringLiteral("OK"), 1)}, 0, 0, 0);
    onClick(ok, [this] { OkClick(); });
    TPanelButton* cancel = AddKey(QStringLiteral("pnCancel"), QStringLiteral("Cancel"), 647, 476, 116, 49, 13);
    cancel->SetImageList(MQRVBase ? MQRVBase->im32x32XP : nullptr);
    SetupStates(cancel, {MakeStateLine(QStringLiteral("Cancel"), 0)}, 0, 0, 0);
    onClick(cancel, [this] { SetModalResult(mrCancel); });
    TPanelButton* help = AddKey(QStringLiteral("BtnHelp"), QStringLiteral("Help"), 393, 475, 116, 50, 13);
    onClick(help, [this] { pnHelp->setVisible(pnHelp->isHidden()); });
    help->hide();

    edText->installEventFilter(this);
    edMemo->installEventFilter(this);
    FInsertMode = imAutoInsert;
    // Needs bnInsertMode and bnEntries, so it can only run after the keys exist. FInsertMode is
    // then written directly, which leaves the mark on Ask Insert until the next SetInsertMode.
    SetInsertMode(imAskBeforeInsert);  // the marks as designed
    FInsertMode = imNoInsert;
    lbHelp->setText(SSorryNoHlpAvail);
}

// The unused int only tells this overload apart. It builds an unassigned form, which the other
// constructor and the factories then fill from their own kind of field.
TAscInputForm::TAscInputForm(TComponent* AOwner, QWidget* Parent, int) : TForm(AOwner, Parent)
{
    Build();
    CentreOnMainForm(this, Parent);
}

TAscInputForm::TAscInputForm(TComponent* AOwner, QWidget* Parent) : TAscInputForm(AOwner, Parent, 0)
{
    KeypadMakeForm(this, true, false);
    lbHelp->setText(SSorryNoHlpAvail);
    // Assigning the form's own memo to itself selects multi-line mode without a calling field.
    AssignTMemo(edMemo);
    IsAsked = false;
}

// The widget's class picks the editor: a QLineEdit gives the single line, a QPlainTextEdit the
// memo. A null or different widget assigns nothing. The caller owns the form, shows it and copies
// GetText back itself after mrOk.
std::unique_ptr<TAscInputForm> TAscInputForm::CreateWithEdit(TComponent* AOwner, QWidget* AEdit)
{
    std::unique_ptr<TAscInputForm> f(new TAscInputForm(AOwner, AEdit ? AEdit->window() : nullptr, 0));
    f->FInsertMode = imAutoInsert;
    f->FSectionName.clear();
    KeypadMakeForm(f.get(), true, true);
    f->lbHelp->setText(SSorryNoHlpAvail);
    if (auto* e = qobject_cast<QLineEdit*>(AEdit))
        f->AssignTEdit(e);
    else if (auto* m = qobject_cast<QPlainTextEdit*>(AEdit))
        f->AssignTMemo(m);
    f->IsAsked = false;
    return f;
}

std::unique_ptr<TAscInputForm> TAscInputForm::CreateWithCombo(TComponent* AOwner, QComboBox* ACombo)
{
    std::unique_ptr<TAscInputForm> f(new TAscInputForm(AOwner, ACombo ? ACombo->window() : nullptr, 0));
    f->FInsertMode = imAutoInsert;
    f->FSectionName.clear();
    KeypadMakeForm(f.get(), true, true);
    f->lbHelp->setText(SSorryNoHlpAvail);
    if (ACombo)
        f->AssignTCombo(ACombo);
    f->IsAsked = false;
    return f;
}

TAscInputForm::~TAscInputForm() = default;

// Callers in this class use the result without a null test, so a key looked up by name must keep
// the name Build gave it.
TPanelButton* TAscInputForm::Key(const QString& Name) const
{
    for (TPanelButton* k : FKeys)
        if (k->Name() == Name)
            return k;
    return nullptr;
}

// ---- Assigning the field -------------------------------------------------------------

namespace {
void ShowHint(QFrame* Panel, QLabel* Label, const QString& Hint)
{
    if (Hint.isEmpty())
        return;
    Label->setText(Hint);
    Panel->show();
}
}  // namespace

void TAscInputForm::AssignTEdit(QLineEdit* AEdit)
{
    edMemo->hide();
    pnMemo->hide();
    edText->show();
    edText->setText(AEdit->text());
    // Serves Undo and lets OkClick tell whether the text was edited.
    CopySave = AEdit->text();
    edText->setCursorPosition(0);
    edText->selectAll();
    FCapsOn = false;
    ShowHint(pnHelp, lbHelp, AEdit->toolTip());
    InitNumTable();
    UpdateKeyCaptions();
}

void TAscInputForm::AssignTCombo(QComboBox* ACombo)
{
    edMemo->hide();
    pnMemo->hide();
    edText->show();
    edText->setText(ACombo->currentText());
    CopySave = ACombo->currentText();
    edText->setCursorPosition(0);
    edText->selectAll();
    FCapsOn = false;
    ShowHint(pnHelp, lbHelp, ACombo->toolTip());
    InitNumTable();
    UpdateKeyCaptions();
}

void TAscInputForm::AssignTMemo(QPlainTextEdit* AMemo)
{
    edText->hide();
    pnMemo->show();
    edMemo->show();
    const QString t = AMemo->toPlainText();
    // A memo with nothing but white space starts empty, though CopySave keeps the original. The
    // form's own memo is not written back to itself.
    if (AMemo != edMemo)
        edMemo->setPlainText(t.trimmed().isEmpty() ? QString() : t);
    CopySave = t;
    edMemo->moveCursor(QTextCursor::End);
    FCapsOn = false;
    Key(QStringLiteral("bnEntries"))->hide();
    ShowHint(pnHelp, lbHelp, AMemo->toolTip());
    InitNumTable();
    UpdateKeyCaptions();
    lbSelect->hide();
}

void TAscInputForm::AssignString(const QString& AString, bool Multi)
{
    if (Multi) {
        pnMemo->show();
        edMemo->show();
        edMemo->setPlainText(AString);
        edText->hide();
        edMemo->moveCursor(QTextCursor::End);
    } else {
        pnMemo->hide();
        edMemo->hide();
        edText->show();
        edText->setText(AString);
        edText->setCursorPosition(int(AString.size()));
    }
    CopySave = AString;
    Key(QStringLiteral("bnEntries"))->setVisible(!Multi);
    FCapsOn = false;
    InitNumTable();
}

// isHidden reflects the explicit hide call and is right even before the form is shown; isVisible
// would be false for both editors then.
bool TAscInputForm::MultiLine() const { return edText->isHidden(); }

QWidget* TAscInputForm::ActEdit() const { return MultiLine() ? static_cast<QWidget*>(edMemo) : edText; }

QString TAscInputForm::GetText() const { return MultiLine() ? edMemo->toPlainText() : edText->text(); }

QString TAscInputForm::GetSectionName() const
{
    // The fallback has the shape TAscEdit derives: a form owned by edName on MainForm gives
    // "MainForm.edName". Without an owner the name is empty.
    if (!FSectionName.isEmpty())
        return FSectionName;
    TComponent* o = Owner();
    if (!o)
        return QString();
    return o->Owner() ? o->Owner()->Name() + QLatin1Char('.') + o->Name() : o->Name();
}

// ---- Keys --------------------------------------------------------------------------

void TAscInputForm::InitNumTable()
{
    NumTable.fill(QChar());
    const QString plain = QStringLiteral("1234567890+;,=./\\");
    // Must be as long as plain, since one index runs over both. Shifted characters sit 20 places
    // higher: "7" is at 6 and its "&" at 26; the slots between the two runs stay null.
    const QString shifted = QStringLiteral("!@#$%^&*()-:<\">?|");
    for (int i = 0; i < plain.size(); ++i) {
        NumTable[size_t(i)] = plain[i];
        NumTable[size_t(i + 20)] = shifted[i];
    }
}

QChar TAscInputForm::KeyChar(int Tag) const
{
    // Tag 10 gives index 9, "0", and with Caps or Shift index 29, ")". Tag 0, a key without a
    // table character, gives -1 or 19, and both end in a null character.
    const int i = Tag - 1 + ((FCapsOn || FShiftOn) ? 20 : 0);
    return i >= 0 && i < int(NumTable.size()) ? NumTable[size_t(i)] : QChar();
}

void TAscInputForm::UpdateKeyCaptions()
{
    for (TPanelButton* k : FKeys)
        if (k->Tag > 0) {
            const QString c(KeyChar(int(k->Tag)));
            // Qt reads a single & in a button text as the mark of a shortcut letter, so it is
            // doubled; OnKeyClick turns it back.
            k->SetCaption(c == QLatin1String("&") ? QStringLiteral("&&") : c);
        }
}

void TAscInputForm::SetToggleLook(TPanelButton* Key, bool On)
{
    QFont f = Key->font();
    f.setBold(On);
    Key->setFont(f);
    Key->SetBackGroundColor(On ? clGray : clBtnFace);
    Key->SetUseBackGroundColor(On);
}

// Caps stays on until it is clicked again, while Shift is released by OnKeyClick after one key.
// Either one shifts the whole table, digits included, and both Shift keys show the one flag.
void TAscInputForm::LatchClick(TPanelButton* Sender)
{
    if (Sender->Name() == QLatin1String("pnCaps")) {
        FCapsOn = !FCapsOn;
        UpdateKeyCaptions();
        SetToggleLook(Sender, FCapsOn);
    } else {
        FShiftOn = !FShiftOn;
        UpdateKeyCaptions();
        SetToggleLook(Key(QStringLiteral("pnShift1")), FShiftOn);
        SetToggleLook(Key(QStringLiteral("pnShift2")), FShiftOn);
    }
}

bool TAscInputForm::HasSelection() const
{
    return MultiLine() ? edMemo->textCursor().hasSelection() : edText->hasSelectedText();
}

void TAscInputForm::DeleteSelection()
{
    // Without a selection del would remove the character right of the caret, so callers test
    // HasSelection first.
    if (MultiLine())
        edMemo->textCursor().removeSelectedText();
    else
        edText->del();
}

void TAscInputForm::FocusActEdit()
{
    activateWindow();
    ActEdit()->setFocus();
}

void TAscInputForm::AppendChar(QChar C)
{
    if (MultiLine()) {
        edMemo->moveCursor(QTextCursor::End);
        edMemo->insertPlainText(QString(C));
    } else {
        edText->setText(edText->text() + C);
        edText->setCursorPosition(int(edText->text().size()));
    }
}

void TAscInputForm::SendChar(QChar C)
{
    if (MultiLine())
        edMemo->insertPlainText(QString(C));
    else
        edText->insert(QString(C));
}

// Turns the key into a virtual key code and, at the end, sends it to the editor. Named keys have
// fixed codes; the others are worked out from their caption, so what the key shows decides what it
// types.
void TAscInputForm::OnKeyClick(TPanelButton* Sender)
{
    const QString n = Sender->Name();
    uint16_t vk = 0;
    bool modifierNeeded = false;
    QChar ch;
    if (n == QLatin1String("pnBackSpace")) {
        if (HasSelection())
            DeleteSelection();
        vk = VK_BACK;
    } else if (n == QLatin1String("pnEnter")) {
        vk = VK_RETURN;
    } else if (n == QLatin1String("pnUp")) {
        vk = VK_UP;
    } else if (n == QLatin1String("pnDown")) {
        vk = VK_DOWN;
    } else if (n == QLatin1String("pnLeft")) {
        vk = VK_LEFT;
    } else if (n == QLatin1String("pnRight")) {
        vk = VK_RIGHT;
    } else if (n == QLatin1String("estPlus")) {
        vk = (FCapsOn || FShiftOn) ? VK_SUBTRACT : VK_ADD;
    } else {
        if (HasSelection())
            DeleteSelection();
        const QString cap = Sender->Caption() == QLatin1String("&&") ? QStringLiteral("&") : Sender->Caption();
        if (cap.isEmpty())
            return;
        ch = cap[0];
        // Letter keys keep a capital caption. Looked up in lower case they need no modifier: "Q"
        // is looked up as "q" and becomes a capital only when shift goes along with the stroke.
        const QChar lower = ch >= QLatin1Char('A') && ch <= QLatin1Char('Z') ? ch.toLower() : ch;
        const uint16_t r = VkKeyScanUS(lower);
        // The high byte of the result holds the modifiers, so a value from 256 up means the bare
        // key cannot type the character, as with "&". It is then inserted as text.
        modifierNeeded = r >= 256;
        vk = uint16_t(r & 0xFF);
    }
    const TShiftState shift = (FCapsOn || FShiftOn) ? TShiftState(ssShift) : TShiftState(0);
    // SendKeyStroke is given no target, so the editor must have the focus before it is called.
    FocusActEdit();
    if (modifierNeeded)
        AppendChar(ch);
    else
        SendKeyStroke(vk, shift, false);
    // Shift counts for one key only. It is cleared after the shift state was computed and the
    // stroke sent; the early return for an empty caption leaves it latched.
    if (FShiftOn) {
        FShiftOn = false;
        UpdateKeyCaptions();
        SetToggleLook(Key(QStringLiteral("pnShift1")), false);
        SetToggleLook(Key(QStringLiteral("pnShift2")), false);
    }
}

void TAscInputForm::SendKeyDown(int QtKey)
{
    // sendEvent delivers at once and takes no ownership, so a local event will do. It passes
    // through eventFilter first, so Home and End also reach FormKeyDown.
    QKeyEvent e(QEvent::KeyPress, QtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(ActEdit(), &e);
}

void TAscInputForm::SpecialCharChosen()
{
    TPanelButton* b = Key(QStringLiteral("bnSpecialChar"));
    const QString c = b->GetCaptionOf(b->State());
    if (c.isEmpty())
        return;
    SendChar(c[0]);
    if (MultiLine()) {
        QTextCursor cur = edMemo->textCursor();
        cur.clearSelection();
        edMemo->setTextCursor(cur);
    } else {
        edText->deselect();
    }
}

// ---- Editors' keys ----------------------------------------------------------------

bool TAscInputForm::eventFilter(QObject* o, QEvent* e)
{
    // Escape cancels from either editor. Enter is consumed in the single line, where it means OK,
    // but in the memo it goes on and makes a new line. Other keys run FormKeyDown first and then
    // the editor's own handling.
    if (e->type() == QEvent::KeyPress && (o == edText || o == edMemo)) {
        const int k = static_cast<QKeyEvent*>(e)->key();
        if (k == Qt::Key_Escape) {
            SetModalResult(mrCancel);
            return true;
        }
        if ((k == Qt::Key_Return || k == Qt::Key_Enter) && o == edText) {
            FormKeyDown(k);
            return true;
        }
        FormKeyDown(k);
    }
    return TForm::eventFilter(o, e);
}

void TAscInputForm::FormKeyDown(int Key)
{
    TSelectList* h = FSelectList.get();
    const bool single = !MultiLine();
    switch (Key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (single)
            OkClick();
        break;
    case Qt::Key_Home:
    case Qt::Key_End:
        // With the history list open, Home and End put its first or last entry into the editor;
        // otherwise they only move the caret.
        if (!lbSelect->isHidden() && h && h->Count() > 0 && single) {
            h->ActIndex = Key == Qt::Key_Home ? 0 : h->Count() - 1;
            edText->setText(h->GetSortedItem(h->ActIndex));
        } else {
            ActEdit()->setFocus();
        }
        break;
    case Qt::Key_Up:
        if (h && h->Count() > 0 && single && h->ActIndex > 0) {
            --h->ActIndex;
            // setText runs TextChanged, whose FillList call may move ActIndex. Writing keep back
            // makes the next Up go on from here.
            const int keep = h->ActIndex;
            edText->setText(h->GetSortedItem(keep));
            h->ActIndex = keep;
        }
        break;
    case Qt::Key_Down:
        if (h && h->Count() > 0 && single && h->ActIndex < h->Count() - 1) {
            ++h->ActIndex;
            const int keep = h->ActIndex;
            edText->setText(h->GetSortedItem(keep));
            h->ActIndex = keep;
        }
        break;
    default:
        break;
    }
}

// ---- History ------------------------------------------------------------------------

void TAscInputForm::ShowListIfAllowed()
{
    lbSelect->setVisible(HistoryAllowed() && lbSelect->count() > 0 && FInsertMode != imNoSelList);
}

void TAscInputForm::TextChanged()
{
    // Texts assigned before the first showing must not open the list, and the history does not
    // exist until showEvent.
    if (!FShowing || MultiLine() || !FSelectList)
        return;
    const QString t = edText->text();
    if (!t.isEmpty()) {
        const int p = FSelectList->FillList(FListLines, t);
        if (FSelectList->LastFillChanged || lbSelect->count() != FListLines.size()) {
            lbSelect->clear();
            lbSelect->addItems(FListLines);
        }
        // The row is held to the last one: p = 3 with three rows selects row 2, and an empty list
        // gives -1, no current row.
        lbSelect->setCurrentRow(std::min(p, lbSelect->count() - 1));
        UpdateEntryButtons();
    } else {
        FListLines.clear();
        lbSelect->clear();
    }
    ShowListIfAllowed();
}

void TAscInputForm::ListClick(int Row)
{
    if (Row < 0 || Row >= lbSelect->count())
        return;
    edText->setText(lbSelect->item(Row)->text());
    // Setting the text has just run TextChanged, which may have filled and shown the list again,
    // so the clearing comes after it.
    FListLines.clear();
    lbSelect->clear();
    lbSelect->hide();
}

void TAscInputForm::EntriesClick()
{
    if (!lbSelect->isHidden() || !HistoryAllowed()) {
        lbSelect->hide();
        return;
    }
    if (!FSelectList)
        return;
    // Unlike TextChanged this also fills the list for an empty text, so it can be opened before
    // anything is typed.
    const int p = FSelectList->FillList(FListLines, edText->text());
    lbSelect->clear();
    lbSelect->addItems(FListLines);
    lbSelect->setCurrentRow(std::min(p, lbSelect->count() - 1));
    ShowListIfAllowed();
}

void TAscInputForm::UpdateEntryButtons()
{
    // Visible only while there is something to open: lists on, a mode that uses them and at least
    // one entry. Before the first showing there is no history object, so the key is hidden.
    Key(QStringLiteral("bnEntries"))
        ->setVisible(UseInputLists && FInsertMode != imNoInsert && FInsertMode != imNoSelList && HistoryAllowed() &&
                     FSelectList && FSelectList->Count() > 0);
    Key(QStringLiteral("bnInsertMode"))->setVisible(UseInputLists);
}

void TAscInputForm::SetPasswordChar(QChar Value)
{
    FPasswordChar = Value;
    edText->setEchoMode(Value.isNull() ? QLineEdit::Normal : QLineEdit::Password);
    lbSelect->setVisible(HistoryAllowed() && lbSelect->count() > 0 && FShowing && FInsertMode != imNoSelList);
    UpdateEntryButtons();
}

void TAscInputForm::SetInsertMode(TInsertMode Value)
{
    FInsertMode = Value;
    TPanelButton* b = Key(QStringLiteral("bnInsertMode"));
    // Takes the mark off the four mode lines, image 6, before the chosen one gets image 7.
    // imOnlyListEntries has no line here, so with it none is marked.
    for (int i = 4; i <= 7; ++i)
        b->SetImgIndexOf(i, 6);
    int line = -1;
    switch (Value) {
    case imNoInsert: line = 6; break;
    case imAutoInsert: line = 5; break;
    case imAskBeforeInsert: line = 4; break;
    case imNoSelList: line = 7; break;
    default: break;
    }
    if (line > 0)
        b->SetImgIndexOf(line, 7);
    UpdateEntryButtons();
}

void TAscInputForm::InsertModeChosen()
{
    TPanelButton* b = Key(QStringLiteral("bnInsertMode"));
    TSelectList* h = FSelectList.get();
    const QString t = edText->text();
    switch (b->State()) {
    case 1:
        // Through AddToList: no empty text, no duplicate, MaxCount kept.
        if (h && HistoryAllowed() && !t.isEmpty() && h->IndexOf(t) < 0 &&
            AskYesNo(Format(SAddToList, t)) == mrYes)
            h->AddToList(t);
        break;
    case 2:
        if (h && h->IndexOf(t) >= 0 && AskYesNo(Format(SDeleteElement, t)) == mrYes) {
            h->Delete(h->IndexOf(t));
            edText->clear();
        }
        break;
    case 3:
        if (h && AskYesNo(SDeleteListAll) == mrYes)
            h->Clear();
        break;
    case 4: SetInsertMode(imAskBeforeInsert); break;
    case 5: SetInsertMode(imAutoInsert); break;
    case 6: SetInsertMode(imNoInsert); break;
    case 7: SetInsertMode(imNoSelList); break;
    default: break;
    }
    // Adding or deleting can change whether the history is empty, which decides if bnEntries
    // shows.
    UpdateEntryButtons();
}

void TAscInputForm::AddByInsertMode()
{
    TSelectList* h = FSelectList.get();
    if (!h || !HistoryAllowed())
        return;
    const QString t = edText->text();
    if (FInsertMode == imAutoInsert) {
        h->AddToList(t);
    } else if (FInsertMode == imAskBeforeInsert && !t.isEmpty() && h->IndexOf(t) < 0) {
        if (AskYesNo(Format(SAddToList, t)) == mrYes)
            h->AddToList(t);
        // Set for yes and no alike. TAscEdit takes the flag over after mrOk, so leaving the field
        // does not ask a second time about the same text.
        IsAsked = true;
    }
}

void TAscInputForm::StoreHistory()
{
    if (UseInputLists && FSelectList)
        FSelectList->Store(FInsertMode);
}

void TAscInputForm::OkClick()
{
    // With the question already answered, adding is skipped only if the text still equals the
    // assigned one apart from case: "ab1" after "AB1" is skipped, "AB2" is treated as new.
    if (!MultiLine() && (!IsAsked || QString::compare(edText->text(), CopySave, Qt::CaseInsensitive) != 0))
        AddByInsertMode();
    // Stored before the form closes, because TAscEdit reloads the section as soon as ShowModal
    // returns.
    StoreHistory();
    SetModalResult(mrOk);
}

// ---- Showing --------------------------------------------------------------------------

void TAscInputForm::showEvent(QShowEvent* e)
{
    TForm::showEvent(e);
    FShowing = true;
    FocusActEdit();
    if (MultiLine())
        edMemo->selectAll();
    else
        edText->selectAll();
    // Created here and not in the constructor, since section and mode arrive between construction
    // and showing. A later showing keeps the list.
    if (!MultiLine() && !FSelectList) {
        FSelectList = std::make_unique<TSelectList>(GetSectionName(), 1000);
        if (UseInputLists)
            FSelectList->Load(FInsertMode);
        else
            FInsertMode = imNoSelList;
        SetInsertMode(FInsertMode);
    }
    KeypadMakeForm(this, false, false);
}
