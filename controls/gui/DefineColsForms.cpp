/*
 * Builds the column chooser dialog in code and carries the choice back to a string grid.
 * SetStringGrid fills the check list from the grid and keeps its pointer; the user then ticks
 * entries or uses the two "all" boxes, and OkClick writes the ticks back as column widths. List
 * row and grid column share one index, so the grid's columns must not be reordered while the
 * dialog is open.
 */
#include "controls/gui/DefineColsForms.h"

#include "controls/gui/MQRVTnt.h"
#include "controls/gui/NamedControl.h"
#include "core/gui/LangComponent.h"
#include "core/gui/MQRVBases.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

TDefineColForm::TDefineColForm(TComponent* AOwner, QWidget* Parent) : TForm(AOwner, Parent)
{
    SetName(QStringLiteral("DefineColForm"));
    setWindowTitle(QStringLiteral("Define Columns"));
    clTitles = new QListWidget(this);
    clTitles->setObjectName(QStringLiteral("clTitles"));
    clTitles->setFlow(QListView::TopToBottom);  // two columns: the entries wrap
    clTitles->setWrapping(true);
    clTitles->setResizeMode(QListView::Adjust);
    const QString box = QStringLiteral("TCheckBox"), button = QStringLiteral("TBitBtn");
    cbSelectAll = new TNamedControl<QCheckBox>(this, this, QStringLiteral("cbSelectAll"), box);
    cbSelectAll->setText(QStringLiteral("Select All"));
    cbDeselectAll = new TNamedControl<QCheckBox>(this, this, QStringLiteral("cbDeselectAll"), box);
    cbDeselectAll->setText(QStringLiteral("Deselect All"));
    cbDefault = new TNamedControl<QCheckBox>(this, this, QStringLiteral("cbDefault"), box);
    cbDefault->setText(QStringLiteral("Use As Default"));
    bnOk = new TNamedControl<QPushButton>(this, this, QStringLiteral("bnOk"), button);
    bnCancel = new TNamedControl<QPushButton>(this, this, QStringLiteral("bnCancel"), button);
    TMQRVBase* base = CreateMQRVBase();
    bnOk->setIcon(QPixmap::fromImage(base->OkCancel64x32->Image(0)));
    bnCancel->setIcon(QPixmap::fromImage(base->OkCancel64x32->Image(1)));
    for (QPushButton* b : {bnOk, bnCancel}) {
        b->setIconSize(QSize(64, 32));
        b->setMinimumSize(80, 40);
    }
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(cbSelectAll);
    boxes->addWidget(cbDeselectAll);
    boxes->addStretch();
    boxes->addWidget(cbDefault);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bnOk);
    buttons->addWidget(bnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(clTitles);
    layout->addLayout(boxes);
    layout->addLayout(buttons);
    resize(420, 320);

    // Each box, whenever it changes, unticks the other, then sets every entry.
    connect(cbSelectAll, &QCheckBox::toggled, this, [this] {
        // The other box goes first: if it was ticked, its own handler runs at once inside
        // setChecked and fills the list with the opposite value. SetAll comes last so that this
        // box's value wins.
        cbDeselectAll->setChecked(false);
        SetAll(true);
    });
    connect(cbDeselectAll, &QCheckBox::toggled, this, [this] {
        cbSelectAll->setChecked(false);
        SetAll(false);
    });
    connect(bnOk, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(bnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });

    LM = new TLangComponent(this, this);
    LM->SetName(QStringLiteral("LM"));
    LM->hide();
    LM->SetUseCommonLanguageFile(true);
    // Without a shared manager LM simply stays unlinked.
    if (TMQRVBase* shared = MQRVBase; shared && shared->LM())
        LM->SetLanManager(shared->LM());
}

void TDefineColForm::SetStringGrid(TFStringGrid* Grid)
{
    FStringGrid = Grid;
    clTitles->clear();
    if (Grid) {
        // One entry per column, hidden ones included, in grid order; skipping one would shift all
        // later ticks in OkClick. Row 0 holds the header text.
        for (int i = 0; i < Grid->ColCount(); ++i) {
            auto* item = new QListWidgetItem(Grid->Cells(i, 0), clTitles);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Grid->ColWidths(i) > 0 ? Qt::Checked : Qt::Unchecked);
        }
    }
    // The form is reused, so a tick from the previous grid would otherwise carry over.
    cbDefault->setChecked(false);
}

bool TDefineColForm::Checked(int Index) const
{
    // item() gives null for an index outside the list, which counts as not ticked.
    const QListWidgetItem* item = clTitles->item(Index);
    return item && item->checkState() == Qt::Checked;
}

void TDefineColForm::SetChecked(int Index, bool Value)
{
    if (QListWidgetItem* item = clTitles->item(Index))
        item->setCheckState(Value ? Qt::Checked : Qt::Unchecked);
}

void TDefineColForm::SetAll(bool Value)
{
    for (int i = 0; i < clTitles->count(); ++i)
        SetChecked(i, Value);
}

void TDefineColForm::OkClick()
{
    // Without a grid the dialog closes with OK and changes nothing.
    if (FStringGrid) {
        // Columns that were already visible lose their old width too: 150 becomes 20 here and gets
        // its final size from the fitting below.
        for (int i = 0; i < FStringGrid->ColCount(); ++i)
            FStringGrid->SetColWidths(i, Checked(i) ? 20 : -1);
        // Must follow the loop, since it works on the widths set there.
        FStringGrid->AdjustWidths(true, true);
    }
    SetModalResult(mrOk);
}

TDefineColForm* DefineColForm()
{
    // The same object comes back on each call, still holding the last grid, so call SetStringGrid
    // before showing it again.
    static TDefineColForm* form = nullptr;
    if (!form)
        form = new TDefineColForm();  // lives until the program ends, as the application's
    return form;
}
