/*
 * Draws the keypad's keys and drives the number entry from them. Screen keys and hardware keys end
 * in the same TNumKeypadModel calls, mostly followed by ShowValue, which rewrites the display and
 * refreshes the keys from the model. The constructor builds the widgets first and calls SetParams
 * last, because the refresh reaches into the display, the prefix keys and the help panel. OK and
 * Enter pass the limit test before the form closes with mrOk; Cancel and Escape close it with
 * mrCancel.
 */
#include "controls/gui/NumInput.h"

#include "controls/gui/KeypadForms.h"

#include "core/LangManager.h"
#include "core/MQConsts.h"
#include "core/gui/MQRVBases.h"
#include "core/gui/ProjectGlyphs.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "platform/gui/Canvas.h"
#include "platform/gui/Screen.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

// ---- TNumKey --------------------------------------------------------------

TNumKey::TNumKey(const QString& Caption, QWidget* Parent) : QAbstractButton(Parent)
{
    setText(Caption);
    // Pressing a key must not move the keyboard focus.
    setFocusPolicy(Qt::NoFocus);
}

void TNumKey::SetBold(bool B)
{
    FBold = B;
    update();
}

void TNumKey::mousePressEvent(QMouseEvent* e)
{
    // The base class goes first so that the key is already down when OnMouseDown runs. That
    // handler acts at the press, while the clicked signal waits for a release inside the key.
    QAbstractButton::mousePressEvent(e);
    if (OnMouseDown)
        OnMouseDown();
}

void TNumKey::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    const QColor face = palette().color(QPalette::Button);
    p.fillRect(r, isDown() ? face.darker(115) : face);
    const QColor light(255, 255, 255), dark(128, 128, 128), shadow(64, 64, 64);
    // Swapping the light and shadow pens between the two edge pairs makes the key look sunken
    // while it is held.
    const bool down = isDown();
    p.setPen(down ? shadow : light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(down ? light : shadow);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.setPen(down ? light : dark);
    p.drawLine(r.left() + 1, r.bottom() - 1, r.right() - 1, r.bottom() - 1);
    p.drawLine(r.right() - 1, r.top() + 1, r.right() - 1, r.bottom() - 1);
    const QColor ink = isEnabled() ? QColor(0, 0, 0) : dark;
    if (BackspaceGlyph) {
        // A left arrow with a short tail: the erase key.
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(r).center();
        QPainterPath path;
        path.moveTo(c.x() - 14, c.y());
        path.lineTo(c.x() - 4, c.y() - 9);
        path.lineTo(c.x() - 4, c.y() - 4);
        path.lineTo(c.x() + 13, c.y() - 4);
        path.lineTo(c.x() + 13, c.y() + 4);
        path.lineTo(c.x() - 4, c.y() + 4);
        path.lineTo(c.x() - 4, c.y() + 9);
        path.closeSubpath();
        p.fillPath(path, ink);
        // The arrow replaces icon and caption, so a backspace key needs no text.
        return;
    }
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(FontPx);
    f.setBold(FBold);
    p.setFont(f);
    p.setPen(ink);
    // The face moves one pixel right and down while pressed.
    const QRect tr = down ? r.translated(1, 1) : r;
    if (!icon().isNull()) {
        const QSize is = iconSize();
        // Icon, a gap of 6 and caption are centred as one block. With a 32 pixel icon and a 40
        // pixel caption w is 78; on a key 116 wide the centre is 57, so the icon starts at 18 and
        // the text at 56.
        const int w = is.width() + 6 + p.fontMetrics().horizontalAdvance(text());
        // Takes the centre from r and adds the pressed shift itself; taking it from tr as well
        // would shift the block twice.
        const int x = r.center().x() - w / 2 + (down ? 1 : 0);
        p.drawPixmap(x, tr.center().y() - is.height() / 2, icon().pixmap(is));
        p.drawText(QRect(x + is.width() + 6, tr.top(), w, tr.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        return;
    }
    p.drawText(tr, Qt::AlignCenter, text());
}

// ---- TNumInputForm --------------------------------------------------------

namespace {
// Left and top edges of the 50 by 50 keys. Columns 0 to 2 hold the digit block, 3 and 4 the
// prefixes, 5 and 6 the editing keys.
const int Cols[7] = {15, 81, 147, 229, 295, 371, 443};
const int Rows[4] = {80, 146, 212, 279};

// Tag must be 0 to 7, pico to giga; it indexes the table unchecked. The first letter of the unit
// text is used, or the model's own letter when that text is empty.
QString PrefixCaption(int Tag)
{
    const QString* texts[8] = {&SSIUnitPico, &SSIUnitNano,  &SSIUnitMikro, &SSIUnitMilli,
                               &SSIUnitSI,   &SSIUnitKilo, &SSIUnitMega,  &SSIUnitGiga};
    const QString& t = *texts[Tag];
    return t.isEmpty() ? QString(TNumKeypadModel::PrefixLetter(Tag)) : t.left(1);
}
}  // namespace

TNumKey* TNumInputForm::AddKey(const QString& Caption, int X, int Y, int FontPx)
{
    auto* k = new TNumKey(Caption, this);
    k->setGeometry(X, Y, 50, 50);
    k->FontPx = FontPx;
    // The caption serves as the object name by which Key() finds the key; keys with an empty or
    // variable caption get a name of their own afterwards.
    k->setObjectName(Caption);
    FKeys.push_back(k);
    return k;
}

TNumInputForm::TNumInputForm(TComponent* AOwner, QWidget* Parent) : TForm(AOwner, Parent)
{
    setObjectName(QStringLiteral("NumInputForm"));
    setFixedSize(511, 423);
    SetCaption(QStringLiteral("Input"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ThemesEnabled() ? QColor(248, 245, 245) : ToQColor(clBtnFace));
    pal.setColor(QPalette::Button, ToQColor(clBtnFace));
    setPalette(pal);
    setAutoFillBackground(true);

    auto* pnMemo = new QFrame(this);
    pnMemo->setGeometry(15, 12, 477, 50);
    pnMemo->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnMemo->setStyleSheet(QStringLiteral("background: white"));
    edMemo = new QPlainTextEdit(pnMemo);
    edMemo->setObjectName(QStringLiteral("edMemo"));
    edMemo->setGeometry(2, 2, 473, 46);
    edMemo->setFrameStyle(QFrame::NoFrame);
    edMemo->setFocusPolicy(Qt::NoFocus);
    edMemo->setReadOnly(true);
    edMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont mf(QStringLiteral("Arial"));
    mf.setPixelSize(24);
    edMemo->setFont(mf);

    const char* digits[3][3] = {{"7", "8", "9"}, {"4", "5", "6"}, {"1", "2", "3"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            AddKey(QString::fromLatin1(digits[r][c]), Cols[c], Rows[r], 19);
    AddKey(QStringLiteral("0"), Cols[0], Rows[3], 19);
    TNumKey* dec = AddKey(QString(FormatSettings().DecimalSeparator), Cols[1], Rows[3], 19);
    dec->setObjectName(QStringLiteral("pnDecimal"));
    // FKeys holds just the digits and the decimal key at this point. Keys added before this loop
    // would enter their caption as a digit, so the others must follow it.
    for (TNumKey* k : FKeys) {
        const QString cap = k->text();
        k->OnMouseDown = [this, cap] {
            DigitKey(cap);
            ShowValue();
        };
    }
    AddKey(QStringLiteral("+/-"), Cols[2], Rows[3], 19)->OnMouseDown = nullptr;
    // The sign changes on the finished click, not at the press, so sliding off the key leaves it
    // alone.
    connect(Key(QStringLiteral("+/-")), &QAbstractButton::clicked, this, [this] {
        SignKey();
        ShowValue();
    });
    static const char* prefixNames[8] = {"pnPico", "pnNano", "pnMikro", "pnMilli",
                                         "pnSI",   "pnKilo", "pnMega",  "pnGiga"};
    for (int t = 0; t < 8; ++t) {
        // Tags 0 to 3 fill the first prefix column and 4 to 7 the second: tag 5 (kilo) lands at
        // Cols[4], Rows[1], which is 295, 146. The caption stays empty until RefreshKeys sets it.
        TNumKey* k = AddKey(QString(), Cols[t < 4 ? 3 : 4], Rows[t % 4], 13);
        k->setObjectName(QString::fromLatin1(prefixNames[t]));
        k->Tag = t;
        FPrefix[t] = k;
        // A full click calls PrefixKey twice, with false at the press and with true at the
        // release. A press released outside the key makes the first call only.
        k->OnMouseDown = [this, t] {
            PrefixKey(t, false);
            ShowValue();
        };
        connect(k, &QAbstractButton::clicked, this, [this, t] {
            PrefixKey(t, true);
            ShowValue();
        });
    }
    auto onClick = [this](TNumKey* k, std::function<void()> f) {
        // The action is captured by value because the connection outlives this local helper and
        // its argument.
        connect(k, &QAbstractButton::clicked, this, [this, f] {
            f();
            ShowValue();
        });
    };
    onClick(AddKey(QStringLiteral("Copy"), Cols[5], Rows[0], 13), [this] { DoCopy(); });
    onClick(AddKey(QStringLiteral("Paste"), Cols[5], Rows[1], 13), [this] { DoPaste(); });
    onClick(AddKey(QStringLiteral("Empty"), Cols[5], Rows[2], 13), [this] { EmptyKey(); });
    onClick(AddKey(QStringLiteral("exp"), Cols[5], Rows[3], 13), [this] { ExpKey(); });
    TNumKey* bs = AddKey(QString(), Cols[6], Rows[0], 13);
    bs->setObjectName(QStringLiteral("pnBackSpace"));
    bs->BackspaceGlyph = true;
    onClick(bs, [this] { BackspaceKey(); });
    onClick(AddKey(QStringLiteral("Clear"), Cols[6], Rows[1], 13), [this] { ClearKey(); });
    onClick(AddKey(QStringLiteral("Undo"), Cols[6], Rows[2], 13), [this] { UndoKey(); });
    onClick(AddKey(QStringLiteral("Show"), Cols[6], Rows[3], 13), [this] { ShowKey(); });

    const THelpPanel help = MakeHelpPanel(this, QRect(14, 337, 210, 73));
    pnHelp = help.Panel;
    lbHelp = help.Label;

    // OK and Cancel are wider than AddKey's square keys and are built by hand, but they still join
    // FKeys so that Key() finds them.
    TNumKey* ok = new TNumKey(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setGeometry(245, 360, 116, 50);
    ok->setIcon(QIcon(QPixmap::fromImage(ButtonImage32(1))));
    ok->setIconSize(QSize(32, 32));
    FKeys.push_back(ok);
    connect(ok, &QAbstractButton::clicked, this, [this] { OkClick(); });
    TNumKey* cancel = new TNumKey(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->setGeometry(375, 360, 116, 50);
    cancel->setIcon(QIcon(QPixmap::fromImage(ButtonImage32(0))));
    cancel->setIconSize(QSize(32, 32));
    FKeys.push_back(cancel);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        // Set here and on Escape alike; keep the two ways of cancelling in step.
        IsFirstKey = true;
        SetModalResult(mrCancel);
    });

    // Key preview: the hardware keys reach the form whatever has the focus.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);

    KeypadMakeForm(this, true, true);
    CentreOnMainForm(this, Parent);

    // Must stay last: it uses the display, the prefix keys, the Empty key and the help label, all
    // created above.
    SetParams(InitValue, QStringLiteral(" "), false, QString(), 7, 1, false, 1, false);
}

TNumKey* TNumInputForm::Key(const QString& Caption) const
{
    // The object name is tried as well as the caption, so a key named at creation is still found
    // after its caption has changed. The first match in order of creation wins; nullptr means no
    // match.
    for (TNumKey* k : FKeys)
        if (k->objectName() == Caption || (!k->text().isEmpty() && k->text() == Caption))
            return k;
    return nullptr;
}

QString TNumInputForm::HelpLabelText() const { return lbHelp->text(); }

void TNumInputForm::RefreshKeys()
{
    for (int t = 0; t < 8; ++t) {
        FPrefix[t]->setVisible(PrefixKeyVisible(t));
        // With the prefix letter k and the unit V the key reads kV.
        FPrefix[t]->setText(PrefixCaption(t) + Fmt.UnitStr);
        FPrefix[t]->SetBold(SelectedPrefixKey() == t);
    }
    // The result of Key() is used without a null test, so this key must keep the object name it
    // got from AddKey.
    Key(QStringLiteral("Empty"))->setVisible(AllowEmpty);
}

void TNumInputForm::RefreshHelp()
{
    const QString t = HelpText();
    lbHelp->setText(t);
    pnHelp->setVisible(!t.isEmpty());
}

void TNumInputForm::SetMin(double V)
{
    // The model takes the limit first, so that keys and help are refreshed from the new state.
    TNumKeypadModel::SetMin(V);
    RefreshKeys();
    RefreshHelp();
}

void TNumInputForm::SetMax(double V)
{
    TNumKeypadModel::SetMax(V);
    RefreshKeys();
    RefreshHelp();
}

void TNumInputForm::SetHintText(const QString& S)
{
    Hint = S;
    RefreshHelp();
}

void TNumInputForm::SetParams(double AValue, const QString& AUnit, bool AWithUnit, const QString& ALabel,
                              int NumLen, int FracLen, bool FixedLen, double SIFactor, bool KillZeros)
{
    TNumKeypadModel::SetParams(AValue, AUnit, AWithUnit, ALabel, NumLen, FracLen, FixedLen, SIFactor, KillZeros);
    // Hands the current maximum back through the form's own SetMax, which also renews the keys and
    // the help for the new parameters.
    SetMax(Max());
    ShowValue();
    QTextCursor c = edMemo->textCursor();
    // Selects the number within the shown text, with both ends held inside it. With a start of 2,
    // a value of 4 characters and a text of 7, characters 2 to 6 are marked; with a start of 5 the
    // end stops at 7. This comes after ShowValue, since replacing the text drops the selection.
    const int start = std::min<int>(SelStart(), int(edMemo->toPlainText().size()));
    c.setPosition(start);
    c.setPosition(std::min<int>(start + int(ValueStr.size()), int(edMemo->toPlainText().size())),
                  QTextCursor::KeepAnchor);
    edMemo->setTextCursor(c);
}

void TNumInputForm::ShowValue()
{
    edMemo->setPlainText(DisplayText());
    RefreshKeys();
}

void TNumInputForm::showEvent(QShowEvent* e)
{
    TForm::showEvent(e);
    KeypadMakeForm(this, false, false);
    // TNumEdit::Click assigns AllowEmpty after SetParams, and that assignment refreshes nothing,
    // so the keys are brought up to date here.
    RefreshKeys();
}

void TNumInputForm::OkClick()
{
    QString msg;
    // A refusal leaves the form open with the entry as it was, ready for correction.
    if (!OkAllowed(msg)) {
        MessageDlg(msg, mtWarning, mbOK);
        return;
    }
    SetModalResult(mrOk);
}

void TNumInputForm::DoCopy()
{
    // Copies the whole display text, not the number alone.
    if (QClipboard* cb = QGuiApplication::clipboard())
        cb->setText(edMemo->toPlainText());
}

void TNumInputForm::DoPaste()
{
    QClipboard* cb = QGuiApplication::clipboard();
    const QMimeData* md = cb ? cb->mimeData() : nullptr;
    // Without text on the clipboard the entry stays unchanged. Redrawing is left to the callers,
    // which call ShowValue afterwards.
    if (!md || !md->hasText())
        return;
    Paste(md->text());
}

bool TNumInputForm::eventFilter(QObject* o, QEvent* e)
{
    if (e->type() == QEvent::KeyPress && o != this) {
        // Returning true keeps the press from the child widget. Otherwise an unused press would
        // travel on to the form and a digit could be entered twice.
        keyPressEvent(static_cast<QKeyEvent*>(e));
        return true;
    }
    return TForm::eventFilter(o, e);
}

void TNumInputForm::keyPressEvent(QKeyEvent* e)
{
    const int k = e->key();
    const QString t = e->text();
    if (k == Qt::Key_Return || k == Qt::Key_Enter) {
        // The same limit test as the OK key.
        OkClick();
    } else if (k == Qt::Key_Escape) {
        IsFirstKey = true;
        SetModalResult(mrCancel);
    } else if (k == Qt::Key_Delete) {
        ClearKey();
        ShowValue();
    } else if (k == Qt::Key_Insert && (e->modifiers() & Qt::ControlModifier)) {
        // Copying changes no entry, so nothing is redrawn. With Ctrl and Shift both held, this
        // branch wins over pasting.
        DoCopy();
    } else if (k == Qt::Key_Insert && (e->modifiers() & Qt::ShiftModifier)) {
        DoPaste();
        ShowValue();
    } else if (k == Qt::Key_Backspace) {
        BackspaceKey();
        ShowValue();
    } else if (t.size() == 1 && (t[0].isDigit() || t[0] == FormatSettings().DecimalSeparator)) {
        HardwareDigit(t);
        ShowValue();
    }
    // Keys without a branch are accepted too, so they go no further than the keypad.
    e->accept();
}
