/*
 * Shows one formula item of a document in three text edits and writes them back on OK.
 * SetFormulaIdx picks the item, adding items when the list is too short, and fills the edits
 * through ShowItem, which showEvent calls again when the dialog appears. The edits are working
 * copies, so the item keeps its old texts until bnOkClick runs. Which item is meant is held as a
 * plain index, which each access checks against the list as it is then.
 */
#include "views/KQFormulas.h"

#include "controls/gui/AscEdit.h"
#include "controls/gui/NamedControl.h"
#include "core/gui/MQRVBases.h"
#include "document/MQXML.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

TKQFormula* KQFormula = nullptr;

TKQFormula::TKQFormula(TComponent* AOwner, QWidget* Parent) : TForm(AOwner, Parent)
{
    SetName(QStringLiteral("KQFormula"));
    setWindowTitle(QStringLiteral("Formula Definition"));
    const QString label = QStringLiteral("TTntLabel");
    lbTitle = new TNamedControl<QLabel>(this, this, QStringLiteral("lbTitle"), label);
    lbTitle->setText(QStringLiteral("Title"));
    lbFormula = new TNamedControl<QLabel>(this, this, QStringLiteral("lbFormula"), label);
    lbFormula->setText(QStringLiteral("Formula"));
    lbUnit = new TNamedControl<QLabel>(this, this, QStringLiteral("lbUnit"), label);
    lbUnit->setText(QStringLiteral("Unit"));
    // The control name also ends the section name: "edTitle" gives "KQFormula.edTitle". The field
    // appears in the hint, here Please Enter Text for "Title".
    auto edit = [this](const char* name, const QString& field) {
        auto* e = new TAscEdit(this, this);
        e->SetName(QString::fromLatin1(name));
        e->setObjectName(QString::fromLatin1(name));
        e->SectionName = QStringLiteral("KQFormula.") + QString::fromLatin1(name);
        e->SetHint(QStringLiteral("Please Enter Text for \"%1\"").arg(field));
        e->setMinimumHeight(28);
        return e;
    };
    edTitle = edit("edTitle", QStringLiteral("Title"));
    edFormula = edit("edFormula", QStringLiteral("Formula"));
    edUnit = edit("edUnit", QStringLiteral("Unit"));
    edFormula->SetInsertMode(imNoInsert);
    edUnit->SetInsertMode(imNoInsert);

    const QString button = QStringLiteral("TBitBtn");
    bnOk = new TNamedControl<QPushButton>(this, this, QStringLiteral("bnOk"), button);
    bnOk->setText(QStringLiteral("OK"));
    bnCancel = new TNamedControl<QPushButton>(this, this, QStringLiteral("bnCancel"), button);
    bnCancel->setText(QStringLiteral("Cancel"));
    TMQRVBase* base = CreateMQRVBase();
    bnOk->setIcon(QPixmap::fromImage(base->OkCancel64x32->Image(0)));
    bnCancel->setIcon(QPixmap::fromImage(base->OkCancel64x32->Image(1)));
    for (QPushButton* b : {bnOk, bnCancel}) {
        b->setIconSize(QSize(64, 32));
        b->setMinimumSize(140, 44);
    }

    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(10);
    fields->addWidget(lbTitle, 0, 0);
    fields->addWidget(edTitle, 0, 1);
    fields->addWidget(lbFormula, 1, 0);
    fields->addWidget(edFormula, 1, 1);
    fields->addWidget(lbUnit, 2, 0);
    fields->addWidget(edUnit, 2, 1);
    fields->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bnOk);
    buttons->addWidget(bnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addStretch();
    layout->addLayout(buttons);
    resize(460, 200);

    connect(bnOk, &QPushButton::clicked, this, [this] { bnOkClick(); });
    // Cancel just ends the modal run. Typed text stays in the edits until ShowItem overwrites it.
    connect(bnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
}

TKQFormula::~TKQFormula()
{
    // Destroying another instance must not clear the pointer to the program's dialog, hence the
    // comparison.
    if (KQFormula == this)
        KQFormula = nullptr;
}

// Evaluated at each call: without a document of its own the dialog follows whichever one is active
// at that moment.
TMQXML* TKQFormula::Document() const { return FDocument ? FDocument : ActiveDocument; }

void TKQFormula::SetFormulaIdx(int a)
{
    TMQXML* doc = Document();
    const int count = [&] {
        if (!doc)
            return 0;
        const TXMLFormulaTypeList list = doc->KQ().MeasData().Grid().Formula();
        // The title takes the index asked for, not the item's position. With one item and a = 3
        // the loop adds two, both titled "Title3".
        while (list.Count() < a)
            list.Add().SetTitle(QStringLiteral("Title") + QString::number(a));
        return list.Count();
    }();
    // A request one past the last item lands on the last one: a = 3 with three items edits item 2.
    a = std::min(a, count - 1);
    // Without a document count is 0, so a has become -1 and this throws as well. FFormulaIdx is
    // set after the check and keeps its previous value on a throw.
    if (a < 0 || a >= count)
        throw std::out_of_range("Value should be less than Formula.Count");
    FFormulaIdx = a;
    ShowItem();
}

void TKQFormula::ShowItem()
{
    TMQXML* doc = Document();
    if (!doc)
        return;
    const TXMLFormulaTypeList list = doc->KQ().MeasData().Grid().Formula();
    // The document or its list may have changed since the index was set. The edits then keep their
    // texts.
    if (FFormulaIdx < 0 || FFormulaIdx >= list.Count())
        return;
    const TXMLFormulaType item = list.Items(FFormulaIdx);
    edTitle->SetText(item.Title());
    edFormula->SetText(item.Formula());
    edUnit->SetText(item.Unit());
}

void TKQFormula::showEvent(QShowEvent* e)
{
    // Reads the item again, which replaces text left over from a cancelled run.
    ShowItem();
    TForm::showEvent(e);
}

void TKQFormula::bnOkClick()
{
    if (TMQXML* doc = Document()) {
        const TXMLFormulaTypeList list = doc->KQ().MeasData().Grid().Formula();
        // When the item no longer exists nothing is written, yet the dialog still closes with
        // mrOk.
        if (FFormulaIdx >= 0 && FFormulaIdx < list.Count()) {
            const TXMLFormulaType item = list.Items(FFormulaIdx);
            item.SetTitle(edTitle->Text());
            item.SetFormula(edFormula->Text());
            item.SetUnit(edUnit->Text());
            // The definition is part of the document: it must be saved.
            doc->IsModified = true;
        }
    }
    SetModalResult(mrOk);
}
