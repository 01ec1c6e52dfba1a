/*
 * Runs a modal dialog that splits columns between a source list and an ordered list of active
 * ones. Execute fills both lists, shows the window and copies them back on OK. A column's Idx
 * rides on its list item, so moving or reordering items needs no separate mapping. The click
 * handlers end in SetButtons, directly or through SetItem, which derives the button states and the
 * formula text from the current lists. bnDefineClick opens the formula editor for the slot that
 * FormulaSlot reads from the title of the first selected active column.
 */
#include "views/KQChooseFields.h"

#include "controls/gui/NamedControl.h"
#include "core/Format.h"
#include "core/gui/LangComponent.h"
#include "core/gui/MQRVBases.h"
#include "document/MQXML.h"
#include "platform/Dialogs.h"
#include "views/KQFormulas.h"
#include "views/KQMeasLists.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

enum TChooserGlyph { cgRight, cgAllRight, cgLeft, cgAllLeft, cgUp, cgDown };

// The pictures of the move buttons: one or two filled triangles.
QIcon ChooserGlyph(TChooserGlyph Kind)
{
    // The canvas has the same 28 pixels as the icon size set for the buttons. The triangle
    // coordinates below are pixels on it, with 14 as the middle.
    QPixmap pm(28, 28);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    auto triangle = [&p](QPointF a, QPointF b, QPointF c) {
        QPainterPath path;
        path.moveTo(a);
        path.lineTo(b);
        path.lineTo(c);
        path.closeSubpath();
        p.fillPath(path, QColor(0, 0, 128));
    };
    switch (Kind) {
    case cgRight: triangle({9, 6}, {20, 14}, {9, 22}); break;
    case cgLeft: triangle({19, 6}, {8, 14}, {19, 22}); break;
    // The second triangle starts at x 14, where the tip of the first ends, so the pair spans 4 to
    // 24. cgAllLeft mirrors this.
    case cgAllRight:
        triangle({4, 6}, {14, 14}, {4, 22});
        triangle({14, 6}, {24, 14}, {14, 22});
        break;
    case cgAllLeft:
        triangle({14, 6}, {4, 14}, {14, 22});
        triangle({24, 6}, {14, 14}, {24, 22});
        break;
    case cgUp: triangle({6, 19}, {14, 8}, {22, 19}); break;
    case cgDown: triangle({6, 9}, {14, 20}, {22, 9}); break;
    }
    return QIcon(pm);
}

}  // namespace

TDualListDlg::TDualListDlg(TComponent* AOwner, QWidget* Parent) : TForm(AOwner, Parent)
{
    SetName(QStringLiteral("DualListDlg"));
    setWindowTitle(QStringLiteral("Choose Measuring Values"));
    const QString label = QStringLiteral("TTntLabel"), list = QStringLiteral("TTntListBox"),
                  button = QStringLiteral("TBitBtn"), speed = QStringLiteral("TSpeedButton");
    SrcLabel = new TNamedControl<QLabel>(this, this, QStringLiteral("SrcLabel"), label);
    SrcLabel->setText(QStringLiteral("Source"));
    DstLabel = new TNamedControl<QLabel>(this, this, QStringLiteral("DstLabel"), label);
    DstLabel->setText(QStringLiteral("Active Columns"));
    lbFormulaTitle = new TNamedControl<QLabel>(this, this, QStringLiteral("lbFormulaTitle"), label);
    lbFormulaTitle->setMinimumHeight(24);
    SrcList = new TNamedControl<QListWidget>(this, this, QStringLiteral("SrcList"), list);
    DstList = new TNamedControl<QListWidget>(this, this, QStringLiteral("DstList"), list);
    for (QListWidget* l : {SrcList, DstList}) {
        l->setSelectionMode(QAbstractItemView::ExtendedSelection);
        l->setMinimumSize(200, 260);
    }
    auto glyphButton = [&](const char* name, TChooserGlyph glyph) {
        auto* b = new TNamedControl<QPushButton>(this, this, QString::fromLatin1(name), speed);
        b->setIcon(ChooserGlyph(glyph));
        b->setIconSize(QSize(28, 28));
        b->setFixedSize(44, 40);
        return b;
    };
    IncludeBtn = glyphButton("IncludeBtn", cgRight);
    IncAllBtn = glyphButton("IncAllBtn", cgAllRight);
    ExcludeBtn = glyphButton("ExcludeBtn", cgLeft);
    ExAllBtn = glyphButton("ExAllBtn", cgAllLeft);
    bnUp = glyphButton("bnUp", cgUp);
    bnDown = glyphButton("bnDown", cgDown);
    bnOk = new TNamedControl<QPushButton>(this, this, QStringLiteral("bnOk"), button);
    bnOk->setText(QStringLiteral("OK"));
    bnOk->setDefault(true);
    bnCancel = new TNamedControl<QPushButton>(this, this, QStringLiteral("bnCancel"), button);
    bnCancel->setText(QStringLiteral("Cancel"));
    bnDefine = new TNamedControl<QPushButton>(this, this, QStringLiteral("bnDefine"), button);
    bnDefine->setText(QStringLiteral("Define Formula"));
    for (QPushButton* b : {bnOk, bnCancel, bnDefine})
        b->setMinimumSize(120, 40);

    auto* moves = new QVBoxLayout;
    moves->addStretch();
    for (QPushButton* b : {IncludeBtn, IncAllBtn, ExcludeBtn, ExAllBtn})
        moves->addWidget(b);
    moves->addStretch();
    auto* order = new QVBoxLayout;
    order->addStretch();
    order->addWidget(bnUp);
    order->addWidget(bnDown);
    order->addStretch();
    auto* lists = new QGridLayout;
    lists->addWidget(SrcLabel, 0, 0);
    lists->addWidget(DstLabel, 0, 2);
    lists->addWidget(SrcList, 1, 0);
    lists->addLayout(moves, 1, 1);
    lists->addWidget(DstList, 1, 2);
    lists->addLayout(order, 1, 3);
    lists->setColumnStretch(0, 1);
    lists->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bnDefine);
    buttons->addStretch();
    buttons->addWidget(bnOk);
    buttons->addWidget(bnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists, 1);
    layout->addWidget(lbFormulaTitle);
    layout->addLayout(buttons);
    resize(560, 420);

    connect(IncludeBtn, &QPushButton::clicked, this, [this] { IncludeBtnClick(); });
    connect(ExcludeBtn, &QPushButton::clicked, this, [this] { ExcludeBtnClick(); });
    connect(IncAllBtn, &QPushButton::clicked, this, [this] { IncAllBtnClick(); });
    connect(ExAllBtn, &QPushButton::clicked, this, [this] { ExAllBtnClick(); });
    connect(bnUp, &QPushButton::clicked, this, [this] { bnUpClick(); });
    connect(bnDown, &QPushButton::clicked, this, [this] { bnDownClick(); });
    connect(bnDefine, &QPushButton::clicked, this, [this] { bnDefineClick(); });
    connect(bnOk, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
    connect(bnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    // A double click takes the same path as the button, so it moves the whole selection of the
    // source list.
    connect(SrcList, &QListWidget::itemDoubleClicked, this, [this] { IncludeBtnClick(); });
    // The formula button and text depend on the first selected active column, so each change of
    // the selection has to refresh them.
    connect(DstList, &QListWidget::itemSelectionChanged, this, [this] { SetButtons(); });

    LM = new TLangComponent(this, this);
    LM->SetName(QStringLiteral("LM"));
    LM->hide();
    // Without a shared base or its language manager, LM gets no manager from here and the English
    // texts set above stand.
    if (TMQRVBase* shared = MQRVBase; shared && shared->LM())
        LM->SetLanManager(shared->LM());
}

// A document set on the dialog takes precedence over the active one. The result may be null, so
// callers must check it.
TMQXML* TDualListDlg::Document() const { return FDocument ? FDocument : ActiveDocument; }

void TDualListDlg::AddItem(QListWidget* List, const QString& Title, int Idx)
{
    // Passing List to the constructor appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(Title, List);
    item->setData(Qt::UserRole, Idx);
}

int TDualListDlg::ItemIdx(const QListWidget* List, int Index)
{
    const QListWidgetItem* item = List->item(Index);
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

int TDualListDlg::GetFirstSelection(const QListWidget* List) const
{
    for (int i = 0; i < List->count(); ++i)
        if (List->item(i)->isSelected())
            return i;
    return -1;
}

void TDualListDlg::SetItem(QListWidget* List, int Index)
{
    // Index is usually the first row of a selection just moved away. If rows 3 and 4 of five were
    // moved, 3 is past the end and is pulled back to 2; -1 becomes 0. An empty list ends at -1 and
    // selects nothing, yet SetButtons must still run to disable its buttons.
    List->setFocus();
    if (Index < 0)
        Index = 0;
    if (Index >= List->count())
        Index = List->count() - 1;
    if (Index >= 0) {
        List->clearSelection();
        List->setCurrentRow(Index, QItemSelectionModel::ClearAndSelect);
    }
    SetButtons();
}

void TDualListDlg::MoveSelected(QListWidget* List, QListWidget* Items)
{
    // Runs from the bottom up, because takeItem shifts the rows below and would make an upward
    // count skip items. Each item is appended as it is met, so selected rows 1 and 3 arrive as 3,
    // then 1.
    for (int i = List->count() - 1; i >= 0; --i) {
        if (!List->item(i)->isSelected())
            continue;
        // takeItem hands the item over without deleting it, and addItem gives it to the other
        // list, so its title and Idx survive the move.
        QListWidgetItem* item = List->takeItem(i);
        item->setSelected(false);
        Items->addItem(item);
    }
}

void TDualListDlg::IncludeBtnClick()
{
    // Read before the move, since the selected rows are gone from the list afterwards.
    const int index = GetFirstSelection(SrcList);
    MoveSelected(SrcList, DstList);
    SetItem(SrcList, index);
}

void TDualListDlg::ExcludeBtnClick()
{
    const int index = GetFirstSelection(DstList);
    MoveSelected(DstList, SrcList);
    SetItem(DstList, index);
}

void TDualListDlg::IncAllBtnClick()
{
    // Taking row 0 each time keeps the order of the items, which are appended behind those already
    // there.
    while (SrcList->count() > 0)
        DstList->addItem(SrcList->takeItem(0));
    SetItem(SrcList, 0);
}

void TDualListDlg::ExAllBtnClick()
{
    while (DstList->count() > 0)
        SrcList->addItem(DstList->takeItem(0));
    SetItem(DstList, 0);
}

void TDualListDlg::MoveCurrent(int By)
{
    // By is a signed distance from the current row. Nothing happens without a selection or when
    // the target lies outside the list, and with several rows selected just the current one moves.
    const int i = DstList->currentRow(), to = i + By;
    if (GetFirstSelection(DstList) < 0 || i < 0 || to < 0 || to >= DstList->count())
        return;
    // The item is taken out before the insertion, so the target counts in the shortened list.
    // Moving A in A, B, C from 0 to 1 leaves B, C and inserts at 1, giving B, A, C.
    DstList->insertItem(to, DstList->takeItem(i));
    DstList->setCurrentRow(to, QItemSelectionModel::ClearAndSelect);
    SetButtons();
}

int TDualListDlg::FormulaSlot(QString* Description) const
{
    if (Description)
        Description->clear();
    // Several rows may be selected; the first one alone decides. With none, the empty text
    // normally fails the prefix test below.
    const int first = GetFirstSelection(DstList);
    const QString text = first >= 0 ? DstList->item(first)->text() : QString();
    const QString& word = KQMeasListTexts().Words.Formula;
    // The English word is accepted beside the translated one, so columns titled before a change of
    // language are still recognised.
    if (!text.startsWith(word, Qt::CaseInsensitive) && !text.startsWith(QLatin1String("Formula"), Qt::CaseInsensitive))
        return -1;
    const qsizetype bar = text.indexOf(QLatin1Char('_'));
    if (bar < 0)
        return -1;
    // The leading integer after "_": an optional sign and digits.
    const QString tail = text.mid(bar + 1);
    // The number is cut out by hand because toInt rejects trailing text: "3 [mV]" has to give 3.
    // The test for codes below 128 is needed since isDigit also accepts digits of other scripts.
    qsizetype end = 0;
    if (end < tail.size() && (tail[end] == QLatin1Char('+') || tail[end] == QLatin1Char('-')))
        ++end;
    const qsizetype digits = end;
    while (end < tail.size() && tail[end].isDigit() && tail[end].unicode() < 128)
        ++end;
    bool ok = false;
    // No digits after the sign, or a number too large for int, leaves ok false and means no slot.
    const int n = end > digits ? tail.left(end).toInt(&ok) : 0;
    if (!ok)
        return -1;
    // Formula items live in the document: without one there is no slot.
    TMQXML* doc = Document();
    if (!doc)
        return -1;
    const TXMLFormulaTypeList items = doc->KQ().MeasData().Grid().Formula();
    const int count = items.Count();
    // Titles count from 1 and slots from 0: with three items "Formula_2" describes Items(1) and
    // returns 1. A number of 0 or less gives a negative result without touching the items, which
    // callers treat as no slot.
    if (count >= n) {
        if (Description && n >= 1) {
            const TXMLFormulaType f = items.Items(n - 1);
            *Description = Format(QStringLiteral("%s %s, [%s]"), f.Title(), f.Formula(), f.Unit());
        }
        return n - 1;
    }
    return n;
}

void TDualListDlg::SetButtons()
{
    IncludeBtn->setEnabled(SrcList->count() > 0);
    IncAllBtn->setEnabled(SrcList->count() > 0);
    ExcludeBtn->setEnabled(DstList->count() > 0);
    ExAllBtn->setEnabled(DstList->count() > 0);
    QString description;
    // FormulaSlot clears the description first, so a slot without an item shows an empty text and
    // not the previous one.
    const bool slot = DstList->count() > 0 && FormulaSlot(&description) >= 0;
    bnDefine->setEnabled(slot);
    lbFormulaTitle->setText(slot ? description : QString());
}

void TDualListDlg::bnDefineClick()
{
    // The editor is created on first need and reused by later clicks.
    if (!KQFormula)
        KQFormula = new TKQFormula(this, this);
    // Worked out afresh at the click, as the document or its formulas may have changed since the
    // button was enabled.
    const int r = FormulaSlot();
    if (r < 0) {
        SetButtons();
        return;
    }
    // The document is set before the index, which refers to its formulas. Both ways out below set
    // it back to null, so the reused editor does not hold on to a document that may be closed
    // later.
    KQFormula->SetDocument(FDocument);
    try {
        KQFormula->SetFormulaIdx(r);
    } catch (const std::out_of_range& e) {
        // No item for the slot: refused, said so; nothing leaves the click.
        KQFormula->SetDocument(nullptr);
        ShowMessage(QString::fromUtf8(e.what()));
        SetButtons();
        return;
    }
    const int result = KQFormula->ShowModal();
    KQFormula->SetDocument(nullptr);
    // Set on OK and not cleared by a later cancelled edit, so Execute reports a formula defined at
    // any point of the run.
    if (result == mrOk)
        IsModified = true;
    // The edit may have changed the title, formula or unit shown under the lists.
    SetButtons();
}

bool TDualListDlg::Execute(std::vector<TKQColumnChoice>& Active, std::vector<TKQColumnChoice>& Source,
                           bool& FormulaDefined)
{
    SrcList->clear();
    DstList->clear();
    for (const TKQColumnChoice& c : Active)
        AddItem(DstList, c.Title, c.Idx);
    for (const TKQColumnChoice& c : Source)
        AddItem(SrcList, c.Title, c.Idx);
    // Each run asks anew whether a formula is defined.
    IsModified = false;
    // Filling the lists selects nothing, so no selection signal would bring the buttons up to
    // date.
    SetButtons();
    // On cancel neither the two vectors nor FormulaDefined is written, and the caller keeps its
    // earlier values.
    if (ShowModal() != mrOk)
        return false;
    // The vectors are rebuilt in list order, so Active carries the column order arranged with the
    // up and down buttons.
    Active.clear();
    for (int i = 0; i < DstList->count(); ++i)
        Active.push_back({DstList->item(i)->text(), ItemIdx(DstList, i)});
    Source.clear();
    for (int i = 0; i < SrcList->count(); ++i)
        Source.push_back({SrcList->item(i)->text(), ItemIdx(SrcList, i)});
    FormulaDefined = IsModified;
    return true;
}
