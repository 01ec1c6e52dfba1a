/*
 * Fills a frameless tool window with a single list and hands the clicked entry to the host.
 * SetItems stores each quantity on its list item, and ItemQuantity reads it back for
 * SelectQuantity and the click handler, so no second table has to stay in step with the rows.
 * Hiding goes through CloseSelector, which stamps CloseTime first.
 */
#include "views/ItemSelector.h"

#include "platform/Clock.h"

#include <QEvent>
#include <QVBoxLayout>

TItemSelector::TItemSelector(TComponent* AOwner, QWidget* Parent) : TForm(AOwner, Parent)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QFont f(QStringLiteral("Arial"));
    setFont(f);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    lbItems = new QListWidget(this);
    lbItems->setObjectName(QStringLiteral("lbItems"));
    lbItems->setUniformItemSizes(true);
    lbItems->setFrameShape(QFrame::Box);
    l->addWidget(lbItems);
    connect(lbItems, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* Item) { lbItemsClick(lbItems->row(Item)); });
}

void TItemSelector::SetItems(const QStringList& Texts, const std::vector<int>& Quantities)
{
    lbItems->clear();
    for (int i = 0; i < Texts.size(); ++i) {
        auto* item = new QListWidgetItem(Texts[i], lbItems);
        // Texts without a matching quantity get -1: with three texts and two quantities, the third
        // row carries -1.
        item->setData(Qt::UserRole, i < int(Quantities.size()) ? Quantities[size_t(i)] : -1);
        item->setSizeHint(QSize(0, ItemHeight));
        if (Texts[i].trimmed().isEmpty())
            item->setFlags(Qt::ItemIsEnabled);  // a separator: not selectable
    }
}

int TItemSelector::ItemQuantity(int Row) const
{
    const QListWidgetItem* item = lbItems->item(Row);
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

void TItemSelector::SelectQuantity(int Quantity)
{
    for (int i = 0; i < lbItems->count(); ++i)
        if (ItemQuantity(i) == Quantity) {
            lbItems->setCurrentRow(i);
            lbItems->scrollToItem(lbItems->item(i), QAbstractItemView::PositionAtCenter);
            return;
        }
    lbItems->setCurrentRow(-1);
}

void TItemSelector::lbItemsClick(int Row)
{
    const QListWidgetItem* item = lbItems->item(Row);
    if (!item || item->text().trimmed().isEmpty())
        return;
    // Quantity and text are copied before the handler runs, so a handler that refills the list
    // cannot pull them away.
    const int q = ItemQuantity(Row);
    const QString text = item->text();
    if (OnChoose)
        OnChoose(this, q, text);
}

void TItemSelector::CloseSelector()
{
    // Zero is reserved for never closed, so a tick count of 0 is stored as 1.
    CloseTime = TickCount();
    if (CloseTime == 0)
        CloseTime = 1;
    hide();
}

void TItemSelector::DoDeactivate()
{
    // A deactivation that arrives once the window is hidden must not overwrite the earlier
    // CloseTime.
    if (isVisible())
        CloseSelector();
}

bool TItemSelector::event(QEvent* e)
{
    if (e->type() == QEvent::WindowDeactivate)
        DoDeactivate();
    return TForm::event(e);
}
