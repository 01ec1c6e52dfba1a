/*
 * Builds a form from calls that name their elements, shows it with or without waiting, and reads
 * the entries back. NewDialog has to come first: until it has made the form, no element can be
 * added and showing it answers false. The elements stand in one list, newest first, which the
 * lookups, the fitting and the choice of the first field all rely on. Both ways of showing fit the
 * form first and share the button handlers, while Answer passes a result on only if Open left a
 * callback.
 */
#include "sequences/gui/SeqDialogs.h"

#include "platform/Win1252.h"
#include "platform/gui/GuiDialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Script sizes are held to 0..10000, so -5 becomes 0 and 20000 becomes 10000. Positions may be
// negative, down to -10000. The limits also keep sums such as x + width in Fit far from an int
// overflow.
int Extent(int V) { return std::clamp(V, 0, TXDialog::MaxExtent); }
int Position(int V) { return std::clamp(V, -TXDialog::MaxExtent, TXDialog::MaxExtent); }

// The lines of a memo: none when it is empty; a final line end starts no line.
QStringList MemoLines(const QPlainTextEdit* Memo)
{
    const QString text = Memo->toPlainText();
    if (text.isEmpty())
        return {};
    // "a\nb\n" splits into "a", "b" and "", and the last one is dropped. A lone "\n" is one empty
    // line.
    QStringList lines = text.split(QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

// The radio buttons directly inside a box, in the order they were added.
QList<QRadioButton*> BoxRadios(QWidget* Box)
{
    // The search stops at direct children, so the radio buttons of a box inside this box do not
    // count as its own.
    return Box->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
}

bool IsBox(tElType T) { return T == tpGroup || T == tpPanel; }

}  // namespace

// ---- TXDialogPanel ---------------------------------------------------------------------

TXDialogPanel::TXDialogPanel(QWidget* Parent) : QFrame(Parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

void TXDialogPanel::SetCaption(const QString& Value)
{
    FCaption = Value;
    update();
}

void TXDialogPanel::paintEvent(QPaintEvent* e)
{
    QFrame::paintEvent(e);
    QPainter p(this);
    p.drawText(contentsRect(), Qt::AlignCenter, FCaption);
}

// ---- TXDialog -----------------------------------------------------------------------------

TXDialog::TXDialog() : TForm(nullptr, nullptr)
{
    SetName(QStringLiteral("XDialog"));
    // A run's window: the main window's keys work while it has the keyboard.
    MarkUnaskedBox(this);
    // Escape and the window's close of an opened window answer Cancel.
    connect(this, &QDialog::finished, this, [this] { Answer(confirmed); });
}

TXDialog::~TXDialog() = default;

void TXDialog::MoveButtons(int Left)
{
    // Only x changes. Both buttons must exist, so this is called only once NewDialog has made
    // them.
    btOk->move(Left, btOk->y());
    btCancel->move(Left, btCancel->y());
}

void TXDialog::NewDialog(int X, int Y, const QByteArray& Title, int H, int W)
{
    // A second call changes nothing: the first size, position and title stay.
    if (FFormMade)
        return;
    FFormMade = true;
    resize(Extent(W), Extent(H));
    move(Position(X), Position(Y));
    setWindowTitle(Win1252Decode(Title));
    btOk = new QPushButton(QStringLiteral("OK"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setGeometry(width() - 70, 20, 60, 20);
    connect(btOk, &QPushButton::clicked, this, [this] {
        // The finished handler answers with whatever confirmed holds, so the flag is set before
        // anything that may end the dialog. Whichever call reaches Answer first takes the
        // callback, and a later one finds none.
        confirmed = true;
        SetModalResult(mrOk);
        Answer(true);
    });
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setGeometry(width() - 70, 50, 60, 20);
    connect(btCancel, &QPushButton::clicked, this, [this] {
        confirmed = false;
        SetModalResult(mrCancel);
        Answer(false);
    });
    // With W = 60 the buttons would start at x = -10. The form becomes 100 wide and they move to
    // 20.
    if (width() < 100) {
        resize(100, height());
        MoveButtons(width() - 80);
    }
    // Cancel ends at 50 + 20 = 70, and 20 pixels stay free below it, so a height under 90 becomes
    // 90.
    const int cancelBottom = btCancel->geometry().y() + btCancel->height();
    if (height() - 20 < cancelBottom)
        resize(width(), cancelBottom + 20);
}

void TXDialog::AddElement(int X, int Y, QWidget* Parent, const QByteArray& ElName, int ElType, int H, int W)
{
    QWidget* w = nullptr;
    switch (ElType) {
    case tpEdit: w = new QLineEdit(Parent); break;
    case tpCombo: w = new QComboBox(Parent); break;
    case tpStatic: w = new QLabel(Parent); break;
    case tpGroup: w = new QGroupBox(Parent); break;
    case tpRadio: {
        auto* r = new QRadioButton(Parent);
        // Radio buttons with the same parent exclude each other, so the one added last holds the
        // check until Fit gives it to the first of its box.
        r->setChecked(true);
        w = r;
        break;
    }
    case tpPanel: w = new TXDialogPanel(Parent); break;
    case tpMemo: w = new QPlainTextEdit(Parent); break;
    default: return;  // no such kind: no element
    }
    w->setGeometry(Position(X), Position(Y), Extent(W), Extent(H));
    // Qt keeps a child hidden when it is added to a parent that is already visible, so it is shown
    // explicitly.
    w->show();
    tContrElmnt e;
    e.pEl = w;
    e.Name = ElName;
    e.ElType = tElType(ElType);
    // The front place makes Find meet the newest of several equal names first. A std::list keeps
    // references valid on insertion, which AddToBox needs as it still holds its box's entry.
    pElList.push_front(e);
}

void TXDialog::AddControl(int X, int Y, const QByteArray& ElName, int ElType, int H, int W)
{
    if (FFormMade)
        AddElement(X, Y, this, ElName, ElType, H, W);
}

void TXDialog::AddToBox(int X, int Y, const QByteArray& ElParent, const QByteArray& ElName, int ElType, int H, int W)
{
    // The kind is checked here too, because otherwise ElChild would record a kind for which
    // AddElement made no element.
    if (!FFormMade || ElType < tpEdit || ElType > tpMemo)
        return;
    // New elements go to the front of the list: the walk never meets them.
    for (tContrElmnt& e : pElList) {
        if (e.Name == ElParent && e.pEl && IsBox(e.ElType)) {
            AddElement(X, Y, e.pEl, ElName, ElType, H, W);
            // Only the last kind counts: a label added after the radio buttons makes GetText
            // return "" for the box, and Fit leaves its checks alone.
            e.ElChild = tElType(ElType);
        }
    }
}

const tContrElmnt* TXDialog::Find(const QByteArray& ElName) const
{
    for (const tContrElmnt& e : pElList)
        if (e.Name == ElName && e.pEl)
            return &e;
    return nullptr;
}

QWidget* TXDialog::Element(const QByteArray& ElName) const
{
    const tContrElmnt* e = Find(ElName);
    return e ? e->pEl : nullptr;
}

void TXDialog::AddText(const QByteArray& ElName, const QByteArray& Value)
{
    const tContrElmnt* e = Find(ElName);
    if (!e)
        return;
    const QString text = Win1252Decode(Value);
    switch (e->ElType) {
    case tpEdit: static_cast<QLineEdit*>(e->pEl)->setText(text); break;
    case tpStatic: static_cast<QLabel*>(e->pEl)->setText(text); break;
    case tpGroup: static_cast<QGroupBox*>(e->pEl)->setTitle(text); break;
    case tpRadio: static_cast<QRadioButton*>(e->pEl)->setText(text); break;
    case tpPanel: static_cast<TXDialogPanel*>(e->pEl)->SetCaption(text); break;
    case tpCombo: {
        auto* c = static_cast<QComboBox*>(e->pEl);
        c->addItem(text);
        // Set after each item, so the first one stays selected however many follow.
        c->setCurrentIndex(0);
        break;
    }
    case tpMemo: {
        QString line = text;
        line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        static_cast<QPlainTextEdit*>(e->pEl)->appendPlainText(line);
        break;
    }
    default: break;
    }
}

QByteArray TXDialog::GetText(const QByteArray& ElName)
{
    const tContrElmnt* e = Find(ElName);
    if (!e)
        return QByteArray();
    QString text;
    switch (e->ElType) {
    case tpEdit: text = static_cast<QLineEdit*>(e->pEl)->text(); break;
    case tpStatic: text = static_cast<QLabel*>(e->pEl)->text(); break;
    case tpCombo: {
        auto* c = static_cast<QComboBox*>(e->pEl);
        if (c->currentIndex() >= 0)
            text = c->itemText(c->currentIndex());
        break;
    }
    case tpGroup:
    case tpPanel:
        // The checked button's caption is the box's text. With none checked the result is "".
        if (e->ElChild == tpRadio)
            for (QRadioButton* r : BoxRadios(e->pEl))
                if (r->isChecked())
                    text = r->text();
        break;
    case tpMemo: {
        // Reading uses the memo up: with "a" and "b" in it, three calls give "a", "b" and "". An
        // empty line also reads as "", so the result alone does not tell the end.
        auto* m = static_cast<QPlainTextEdit*>(e->pEl);
        QStringList lines = MemoLines(m);
        if (!lines.isEmpty()) {
            text = lines.takeFirst();
            m->setPlainText(lines.join(QLatin1Char('\n')));
        }
        break;
    }
    default: break;
    }
    return Win1252Encode(text);
}

void TXDialog::Fit()
{
    // A box is always made before its children, so the newest-first walk meets the children
    // earlier. The box has therefore grown to its final size by the time its own edges are
    // compared with its parent.
    for (tContrElmnt& e : pElList) {
        if (!e.pEl)
            continue;
        // Radio buttons placed directly on the form are not touched here, so the last one added
        // there stays checked.
        if (IsBox(e.ElType) && e.ElChild == tpRadio) {
            const QList<QRadioButton*> radios = BoxRadios(e.pEl);
            if (!radios.isEmpty())
                radios.first()->setChecked(true);
        }
        QWidget* parent = e.pEl->parentWidget();
        const QRect g = e.pEl->geometry();
        const int right = g.x() + g.width();
        const int bottom = g.y() + g.height();
        if (parent == this) {
            // The 70 pixels on the right belong to the buttons. An element ending at 100 in a form
            // 150 wide makes it 180 wide, and the buttons move to 110.
            if (width() < right + 70) {
                resize(std::min(right + 80, MaxExtent + 80), height());
                MoveButtons(width() - 70);
            }
        } else if (parent && parent->width() < right + 10) {
            parent->resize(right + 10, parent->height());
        }
        if (parent && parent->height() < bottom + 10)
            parent->resize(parent->width(), bottom + 10);
    }
}

bool TXDialog::Show()
{
    // Cleared at each showing, so an OK from an earlier one cannot count when the window is closed
    // without a button.
    confirmed = false;
    if (!FFormMade)
        return false;
    Fit();
    FocusFirstField();
    ShowModal();
    return confirmed;
}

void TXDialog::Open(std::function<void(bool)> Answered)
{
    confirmed = false;
    if (!FFormMade) {
        // The callback runs here, before Open returns, so the caller must be ready for its answer
        // by then.
        Answered(false);
        return;
    }
    Fit();
    FAnswered = std::move(Answered);
    setWindowModality(Qt::NonModal);
    FocusFirstField();
    show();
    raise();
    activateWindow();
}

void TXDialog::FocusFirstField()
{
    // The first line field made (else the first memo) takes what is typed.
    QWidget* field = nullptr;
    // The list is newest first, so the backward walk meets the element made first. Memos are
    // searched only if there is no edit.
    for (auto it = pElList.rbegin(); it != pElList.rend() && !field; ++it)
        if (it->ElType == tpEdit && it->pEl)
            field = it->pEl;
    for (auto it = pElList.rbegin(); it != pElList.rend() && !field; ++it)
        if (it->ElType == tpMemo && it->pEl)
            field = it->pEl;
    FocusTypedField(field);
}

void TXDialog::Answer(bool Ok)
{
    // The callback is taken out before it is called. It is thus called once, and it may open this
    // dialog again without its new callback being lost.
    std::function<void(bool)> answered = std::exchange(FAnswered, nullptr);
    if (!answered)
        return;
    hide();
    answered(Ok);
}

void TXDialog::CloseUnanswered()
{
    // Dropped before hiding, so nothing the hiding sets off can still answer.
    FAnswered = nullptr;
    hide();
}

void InstallSeqDialogWindows()
{
    SeqDialogList().SetFactory([] { return std::unique_ptr<ISeqDialog>(new TXDialog); });
    // The windows must not outlive the application object.
    static QCoreApplication* connected = nullptr;
    QCoreApplication* app = QCoreApplication::instance();
    // The remembered pointer keeps a repeated call from connecting a second time to the same
    // application object. Without one the factory is set, but nothing is cleared at quitting.
    if (app && app != connected) {
        connected = app;
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { SeqDialogList().Clear(); });
    }
}
