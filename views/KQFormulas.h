#pragma once
// TKQFormula, "Formula Definition": edits the title, formula text and unit
// of one formula item of the measurement document (KQ/MeasData/Grid, list
// "Formula"; item k belongs to catalogue slot "Formula_<k + 1>"). Setting
// FormulaIdx creates the missing items up to it (titled "Title" and the
// index asked for) and shows the item; OK writes the three texts back and
// marks the document modified. Cancel leaves the item as it is (items
// created meanwhile stay).
//
// The program creates one at its start (KQFormula); the column chooser
// creates one when none exists. Main thread only.
#include "platform/gui/Forms.h"

class QLabel;
class QPushButton;
class TAscEdit;
class TMQXML;

class TKQFormula : public TForm {
    Q_OBJECT
public:
    explicit TKQFormula(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQFormula() override;
    QString ClassName() const override { return QStringLiteral("TKQFormula"); }

    QLabel* lbTitle;
    QLabel* lbFormula;
    QLabel* lbUnit;
    TAscEdit* edTitle;
    TAscEdit* edFormula;
    TAscEdit* edUnit;
    QPushButton* bnOk;
    QPushButton* bnCancel;

    // The document whose items are edited (nullptr: the active one).
    void SetDocument(TMQXML* Document) { FDocument = Document; }
    TMQXML* Document() const;

    int FormulaIdx() const { return FFormulaIdx; }
    // Creates the missing items up to a, then edits item min(a, count - 1)
    // and shows its texts. std::out_of_range "Value should be less than
    // Formula.Count" when there is still no such item (a document without
    // items asked for index 0, or a negative index).
    void SetFormulaIdx(int a);

    void bnOkClick();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void ShowItem();
    TMQXML* FDocument = nullptr;
    int FFormulaIdx = 0;
};

// The formula dialog of the program (nullptr while none exists).
extern TKQFormula* KQFormula;
