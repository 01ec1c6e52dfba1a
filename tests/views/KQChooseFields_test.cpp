// The column chooser "Choose Measuring Values" and the formula dialog
// "Formula Definition", driven with the mouse on the shown windows.
#include "views/KQChooseFields.h"

#include "controls/gui/AscEdit.h"
#include "core/ControlGlobals.h"
#include "document/MQXML.h"
#include "platform/Dialogs.h"
#include "tests/support/TestOutput.h"
#include "tests/support/TestSupport.h"
#include "tests/views/ScopedMQRVBase.h"
#include "views/KQFormulas.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const QStringList ChooserTitles{"U rms", "Frequency", "Cp", "tan delta", "Formula_1", "Formula_2", "Formula_3"};

class DualListDlg : public ::testing::Test {
public:
    DualListDlg() : Dialogs(Script)
    {
        SavedInputFile = InputListFile;
        InputListFile = Folder.File("AscInput.cfg");
        Doc.New();
        Dlg.SetDocument(&Doc);
        Dlg.resize(560, 420);
    }
    ~DualListDlg() override { InputListFile = SavedInputFile; }
    // Catalogue positions in Active go to "Active Columns", the rest to "Source".
    void Fill(const std::vector<int>& Active)
    {
        Dlg.SrcList->clear();
        Dlg.DstList->clear();
        for (int i : Active)
            TDualListDlg::AddItem(Dlg.DstList, ChooserTitles[i], i);
        for (int i = 0; i < ChooserTitles.size(); ++i)
            if (std::find(Active.begin(), Active.end(), i) == Active.end())
                TDualListDlg::AddItem(Dlg.SrcList, ChooserTitles[i], i);
        Dlg.SetButtons();
        Dlg.show();
        QApplication::processEvents();
    }
    QStringList Texts(const QListWidget* l) const
    {
        QStringList t;
        for (int i = 0; i < l->count(); ++i)
            t.append(l->item(i)->text());
        return t;
    }
    // A click on an entry, with Ctrl to add it to the selection.
    void ClickEntry(QListWidget* l, int row, bool add = false)
    {
        const QRect r = l->visualItemRect(l->item(row));
        QTest::mouseClick(l->viewport(), Qt::LeftButton, add ? Qt::ControlModifier : Qt::NoModifier, r.center());
    }
    void Press(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    void AddFormula(const QString& title, const QString& formula, const QString& unit)
    {
        TXMLFormulaType f = Doc.KQ().MeasData().Grid().Formula().Add();
        f.SetTitle(title);
        f.SetFormula(formula);
        f.SetUnit(unit);
    }
    TXMLFormulaTypeList Items() { return Doc.KQ().MeasData().Grid().Formula(); }

    TScopedMQRVBase Base;
    TScriptedDialogs Script;
    TScopedDialogs Dialogs;
    TTempFolder Folder;
    QString SavedInputFile;
    TMQXML Doc;
    TDualListDlg Dlg;
};

TEST_F(DualListDlg, SeveralEntriesMoveAtOnceInReverseOrder)
{
    Fill({0, 3});
    EXPECT_EQ(Dlg.windowTitle(), "Choose Measuring Values");
    EXPECT_EQ(Texts(Dlg.SrcList), QStringList({"Frequency", "Cp", "Formula_1", "Formula_2", "Formula_3"}));
    // Three source entries at once.
    ClickEntry(Dlg.SrcList, 0);
    ClickEntry(Dlg.SrcList, 1, true);
    ClickEntry(Dlg.SrcList, 3, true);
    Press(Dlg.IncludeBtn);
    EXPECT_EQ(Texts(Dlg.DstList), QStringList({"U rms", "tan delta", "Formula_2", "Cp", "Frequency"}));
    EXPECT_EQ(TDualListDlg::ItemIdx(Dlg.DstList, 2), 5);
    EXPECT_EQ(TDualListDlg::ItemIdx(Dlg.DstList, 4), 1);
    // The source selection goes to where the first moved entry was.
    EXPECT_EQ(Texts(Dlg.SrcList), QStringList({"Formula_1", "Formula_3"}));
    EXPECT_EQ(Dlg.GetFirstSelection(Dlg.SrcList), 0);
    // Back: two active entries, the selection at the end of the shorter list.
    ClickEntry(Dlg.DstList, 3);
    ClickEntry(Dlg.DstList, 4, true);
    Press(Dlg.ExcludeBtn);
    EXPECT_EQ(Texts(Dlg.SrcList), QStringList({"Formula_1", "Formula_3", "Frequency", "Cp"}));
    EXPECT_EQ(Dlg.GetFirstSelection(Dlg.DstList), 2);
    // A double click in "Source" includes.
    ClickEntry(Dlg.SrcList, 3);
    const QRect r = Dlg.SrcList->visualItemRect(Dlg.SrcList->item(3));
    QTest::mouseDClick(Dlg.SrcList->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    EXPECT_EQ(Texts(Dlg.DstList).last(), "Cp");
    // All in, all out.
    Press(Dlg.IncAllBtn);
    EXPECT_EQ(Dlg.SrcList->count(), 0);
    EXPECT_FALSE(Dlg.IncludeBtn->isEnabled());
    EXPECT_FALSE(Dlg.IncAllBtn->isEnabled());
    EXPECT_EQ(Texts(Dlg.DstList).mid(3), QStringList({"Cp", "Formula_1", "Formula_3", "Frequency"}));
    Press(Dlg.ExAllBtn);
    EXPECT_EQ(Dlg.DstList->count(), 0);
    EXPECT_EQ(Dlg.SrcList->count(), ChooserTitles.size());
    EXPECT_FALSE(Dlg.ExcludeBtn->isEnabled());
    EXPECT_FALSE(Dlg.ExAllBtn->isEnabled());
    EXPECT_TRUE(Dlg.IncludeBtn->isEnabled());
}

TEST_F(DualListDlg, UpAndDownStopAtTheEnds)
{
    Fill({0, 2, 3});
    ClickEntry(Dlg.DstList, 0);
    Press(Dlg.bnUp);
    EXPECT_EQ(Texts(Dlg.DstList), QStringList({"U rms", "Cp", "tan delta"}));
    Press(Dlg.bnDown);
    Press(Dlg.bnDown);
    EXPECT_EQ(Texts(Dlg.DstList), QStringList({"Cp", "tan delta", "U rms"}));
    EXPECT_EQ(Dlg.GetFirstSelection(Dlg.DstList), 2);
    Press(Dlg.bnDown);
    EXPECT_EQ(Texts(Dlg.DstList), QStringList({"Cp", "tan delta", "U rms"}));
    Press(Dlg.bnUp);
    EXPECT_EQ(Texts(Dlg.DstList), QStringList({"Cp", "U rms", "tan delta"}));
    EXPECT_EQ(TDualListDlg::ItemIdx(Dlg.DstList, 1), 0);
    // Nothing selected: nothing moves.
    Dlg.DstList->clearSelection();
    Press(Dlg.bnUp);
    EXPECT_EQ(Texts(Dlg.DstList), QStringList({"Cp", "U rms", "tan delta"}));
}

TEST_F(DualListDlg, FormulaSlotsNameTheirItemInTheCaption)
{
    AddFormula("Loss", "=C[-1,0]*100", "%");
    Fill({0, 4, 5});
    // No formula slot selected: "Define Formula" is off, no caption.
    ClickEntry(Dlg.DstList, 0);
    EXPECT_FALSE(Dlg.bnDefine->isEnabled());
    EXPECT_EQ(Dlg.lbFormulaTitle->text(), "");
    ClickEntry(Dlg.DstList, 1);
    EXPECT_TRUE(Dlg.bnDefine->isEnabled());
    EXPECT_EQ(Dlg.FormulaSlot(), 0);
    EXPECT_EQ(Dlg.lbFormulaTitle->text(), "Loss =C[-1,0]*100, [%]");
    // A slot beyond the items: definable, no caption yet.
    ClickEntry(Dlg.DstList, 2);
    EXPECT_TRUE(Dlg.bnDefine->isEnabled());
    EXPECT_EQ(Dlg.FormulaSlot(), 2);
    EXPECT_EQ(Dlg.lbFormulaTitle->text(), "");
    // The picture of the chooser with a formula caption.
    ClickEntry(Dlg.DstList, 1);
    EXPECT_TRUE(Dlg.grab().save(TestOutputPath("KQChooseFields.png")));
    // After "exclude all" nothing is definable and the caption is gone.
    Press(Dlg.ExAllBtn);
    EXPECT_FALSE(Dlg.bnDefine->isEnabled());
    EXPECT_EQ(Dlg.lbFormulaTitle->text(), "");
}

TEST_F(DualListDlg, DefiningTheThirdSlotCreatesTheItemsUpToIt)
{
    Fill({0, 6});
    ClickEntry(Dlg.DstList, 1);
    ASSERT_TRUE(Dlg.bnDefine->isEnabled());
    ASSERT_EQ(Items().Count(), 0);
    int runs = 0;
    bool ok = true;
    TScopedModalHook hook([&](TForm* f) {
        auto* k = dynamic_cast<TKQFormula*>(f);
        ASSERT_NE(k, nullptr);
        ++runs;
        EXPECT_EQ(k->FormulaIdx(), 2);
        EXPECT_EQ(k->edTitle->Text(), "Title3");
        EXPECT_EQ(k->edFormula->Text(), "");
        k->edTitle->SetText("Ratio");
        k->edFormula->SetText("=C[-1,0]/C[-2,0]");
        k->edUnit->SetText("%");
        QTest::mouseClick(ok ? k->bnOk : k->bnCancel, Qt::LeftButton);
    });
    // Cancelled: the created items stay, nothing counts as defined.
    ok = false;
    Press(Dlg.bnDefine);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(Dlg.IsModified);
    ASSERT_EQ(Items().Count(), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(Items().Items(k).Title(), "Title3") << k;
    EXPECT_FALSE(Doc.IsModified);
    // OK: the third item takes the texts and the document must be saved.
    Script.Clear();
    Items().Items(2).SetTitle("Title3");
    ok = true;
    Press(Dlg.bnDefine);
    EXPECT_TRUE(Dlg.IsModified);
    EXPECT_EQ(Items().Count(), 3);
    EXPECT_EQ(Items().Items(2).Title(), "Ratio");
    EXPECT_EQ(Items().Items(2).Formula(), "=C[-1,0]/C[-2,0]");
    EXPECT_EQ(Items().Items(2).Unit(), "%");
    EXPECT_EQ(Items().Items(1).Title(), "Title3");
    EXPECT_TRUE(Doc.IsModified);
    EXPECT_EQ(Dlg.lbFormulaTitle->text(), "Ratio =C[-1,0]/C[-2,0], [%]");
}

// Without a document there is no formula item to define: "Define Formula"
// stays off, and a press that comes anyway (the document went while the
// button was on) is refused; the formula dialog never runs, nothing is thrown.
TEST_F(DualListDlg, DefineFormulaWithoutADocumentIsOffAndRefused)
{
    TMQXML* const active = ActiveDocument;
    ActiveDocument = nullptr;
    int runs = 0;
    TScopedModalHook hook([&](TForm*) { ++runs; });
    Dlg.SetDocument(nullptr);
    Fill({0, 4, 6});
    for (int row : {1, 2}) {
        ClickEntry(Dlg.DstList, row);
        EXPECT_FALSE(Dlg.bnDefine->isEnabled()) << row;
        EXPECT_EQ(Dlg.FormulaSlot(), -1);
        EXPECT_EQ(Dlg.lbFormulaTitle->text(), "");
        Press(Dlg.bnDefine);
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(Script.Count(), 0);
    // On with a document; the document goes before the press.
    Dlg.SetDocument(&Doc);
    ClickEntry(Dlg.DstList, 0);
    ClickEntry(Dlg.DstList, 2);
    ASSERT_TRUE(Dlg.bnDefine->isEnabled());
    Dlg.SetDocument(nullptr);
    Press(Dlg.bnDefine);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(Dlg.bnDefine->isEnabled()) << "the press finds no slot and turns the button off";
    EXPECT_FALSE(Dlg.IsModified);
    ActiveDocument = active;
}

TEST_F(DualListDlg, ExecuteHandsBackTheActiveColumnsOnOkOnly)
{
    std::vector<TKQColumnChoice> active{{"U rms", 0}, {"Cp", 2}}, source{{"Frequency", 1}, {"tan delta", 3}};
    bool defined = true;
    std::function<void(TDualListDlg*)> act;
    TScopedModalHook hook([&](TForm* f) { act(static_cast<TDualListDlg*>(f)); });
    act = [](TDualListDlg* d) {
        EXPECT_FALSE(d->IsModified);
        EXPECT_TRUE(d->IncludeBtn->isEnabled());
        d->SrcList->item(1)->setSelected(true);
        d->IncludeBtn->click();
        d->bnCancel->click();
    };
    EXPECT_FALSE(Dlg.Execute(active, source, defined));
    EXPECT_EQ(active.size(), 2u);
    act = [](TDualListDlg* d) {
        d->SrcList->item(1)->setSelected(true);
        d->IncludeBtn->click();
        d->IsModified = true;  // as a definition does
        d->bnOk->click();
    };
    ASSERT_TRUE(Dlg.Execute(active, source, defined));
    ASSERT_EQ(active.size(), 3u);
    EXPECT_EQ(active[2].Title, "tan delta");
    EXPECT_EQ(active[2].Idx, 3);
    EXPECT_EQ(source.size(), 1u);
    EXPECT_TRUE(defined);
    // The next run starts without a definition.
    act = [](TDualListDlg* d) { d->bnOk->click(); };
    ASSERT_TRUE(Dlg.Execute(active, source, defined));
    EXPECT_FALSE(defined);
}

// ---- the formula dialog alone -------------------------------------------------------------

TEST_F(DualListDlg, FormulaDialogEditsOneItem)
{
    AddFormula("Loss", "=C[-1,0]*100", "%");
    TKQFormula f;
    EXPECT_EQ(KQFormula, nullptr);  // the program's own is made at its start
    f.SetDocument(&Doc);
    EXPECT_EQ(f.windowTitle(), "Formula Definition");
    EXPECT_EQ(f.edTitle->Hint(), "Please Enter Text for \"Title\"");
    EXPECT_EQ(f.edUnit->SectionName, "KQFormula.edUnit");
    EXPECT_EQ(f.edFormula->InsertMode(), imNoInsert);
    f.SetFormulaIdx(0);
    EXPECT_EQ(f.edFormula->Text(), "=C[-1,0]*100");
    f.show();
    QApplication::processEvents();
    EXPECT_TRUE(f.grab().save(TestOutputPath("KQFormula.png")));
    f.edUnit->SetText("‰");
    QTest::mouseClick(f.bnCancel, Qt::LeftButton);
    EXPECT_EQ(Items().Items(0).Unit(), "%");
    // An empty document has no item 0; nothing below 0 either.
    TMQXML empty;
    empty.New();
    f.SetDocument(&empty);
    EXPECT_THROW(f.SetFormulaIdx(0), std::out_of_range);
    EXPECT_THROW(f.SetFormulaIdx(-1), std::out_of_range);
    f.SetFormulaIdx(2);
    EXPECT_EQ(f.FormulaIdx(), 1);
    EXPECT_EQ(empty.KQ().MeasData().Grid().Formula().Count(), 2);
}

}  // namespace
