// The measurement list with its own formula evaluator, column chooser and
// record timer: formula columns recalculated after each recording, their
// number formats, error cells, formulas defined through the chooser and the
// record timer dialog behind the list's action.
#include "views/KQMeasLists.h"

#include "controls/gui/AscEdit.h"
#include "controls/gui/MQRVTnt.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "platform/Dialogs.h"
#include "platform/WallClock.h"
#include "platform/gui/Forms.h"
#include "tests/views/ScopedMQRVBase.h"
#include "tests/views/MeasListStubEngine.h"
#include "views/KQChooseFields.h"
#include "views/KQFormulas.h"
#include "views/KQRecordOptions.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// A catalogue of three quantities and three formula slots.
class TFormulaEngine : public TStubMeasListEngine {
public:
    TFormulaEngine()
    {
        Add("U rms", rlUEffRMS, "V");
        Add("Cp", rlTestCapPar, "F");
        Add("tan delta", rlTgDelta, "");
        Add("Formula_1", rlFormula, "");
        Add("Formula_2", rlFormula, "");
        Add("Formula_3", rlFormula, "");
        CatalogueBuilt();
        Values = {{rlUEffRMS, "1.000 kV"}, {rlTestCapPar, "1.234 nF"}, {rlTgDelta, "0.00205"}};
    }
};

// Columns: 5 U rms, 6 Cp, 7 tan delta, 8 "tan delta %", 9 "U step", 10 Comment.
class MeasListFormulas : public ::testing::Test {
public:
    MeasListFormulas() : Dialogs(Script), Clock(QDateTime(QDate(2026, 12, 12), QTime(9, 0, 0)))
    {
        Doc.New();
        AddFormula("tan delta %", "=C[-1,0]*100", "%");
        AddFormula("U step", "=C[-4,0]-C[-4,-1]", "V");
        List = std::make_unique<TKQMeasList>();
        List->SetEngine(&Engine);
        List->SetDocument(&Doc);
        List->resize(760, 330);
        Doc.KQ().Sequence().FieldSelection().SetValue("0, 1, 2, 3, 4");
        List->BuildColumnHeaders(TMeasListCatalogue::Of(&Engine.List), "0, 1, 2, 3, 4", true);
    }
    void AddFormula(const QString& title, const QString& formula, const QString& unit)
    {
        TXMLFormulaType f = Doc.KQ().MeasData().Grid().Formula().Add();
        f.SetTitle(title);
        f.SetFormula(formula);
        f.SetUnit(unit);
    }
    TXMLFormulaType Item(int k) { return Doc.KQ().MeasData().Grid().Formula().Items(k); }
    TFStringGrid& G() { return *List->sgMeasData; }
    int Col(const QString& title) { return List->FindColumnByTitle(title); }
    void Record(const QString& volts)
    {
        Engine.Values[rlUEffRMS] = volts;
        List->AddMeasurement("Manual", "UST A", -1, false);
    }

    TScopedMQRVBase Base;
    TScriptedDialogs Script;
    TScopedDialogs Dialogs;
    TScopedNow Clock;
    TMQXML Doc;
    TFormulaEngine Engine;
    std::unique_ptr<TKQMeasList> List;
};

TEST_F(MeasListFormulas, RecordingCalculatesTheFormulaColumns)
{
    ASSERT_EQ(Col("tan delta %"), 8);
    ASSERT_EQ(Col("U step"), 9);
    Record("1.000 kV");
    // "%": fixed notation, one blank; other units: SI prefix, no blank.
    EXPECT_EQ(G().Cells(8, 1), "0.205 %");
    // The first row has no row above: that reference counts as 0, and the
    // cell shows the formula's value computed with it.
    EXPECT_EQ(G().Cells(9, 1), "1 kV");
    Record("2.500 kV");
    EXPECT_EQ(G().Cells(9, 2), "1.5 kV");
    EXPECT_EQ(G().Cells(8, 2), "0.205 %");
    // Nothing changed since: no cell is rewritten.
    EXPECT_FALSE(List->RecalcFormulas());
    // "‰" is fixed as well.
    Item(0).SetFormula("=C[-1,0]*1000");
    Item(0).SetUnit("‰");
    EXPECT_TRUE(List->RecalcFormulas());
    EXPECT_EQ(G().Cells(8, 1), "2.05 ‰");
    EXPECT_EQ(G().Cells(8, 2), "2.05 ‰");
    Item(1).SetFormula("=C$[5,2]*C[-3,0]/1000");
    Item(1).SetUnit("F");
    EXPECT_TRUE(List->RecalcFormulas());
    EXPECT_EQ(G().Cells(9, 1), "3.085 nF");
    // A series separator row is left blank.
    G().SetRow(1);
    List->acNewMeasSerieExecute();
    ASSERT_TRUE(IsSeriesSeparatorRow(G(), 1));
    List->RecalcFormulas();
    EXPECT_EQ(G().Cells(8, 1), "");
    EXPECT_EQ(G().Cells(9, 1), "");
    EXPECT_EQ(G().Cells(8, 2), "2.05 ‰");
}

TEST_F(MeasListFormulas, ErrorCellsShowTheirTextAndAreNoChange)
{
    Record("1.000 kV");
    Record("2.000 kV");
    struct TCase {
        const char* Formula;
        const char* Cell;
    };
    const TCase cases[] = {
        {"=C[1,0]", "#Double expected"},  // the empty comment cell
        {"=C[-4,0]/(C[-3,0]-C[-3,0])", "#Divide by 0"},
        {"=C[-4,0] > 1", "#Operation not possible"},
        {"=U[0,0]", "#Wrong Identifier"},
        {"=C[-4,0", "#Right Brackets missing"},
        {"C[-4,0]", "#Equal sign missing"},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Formula);
        Item(1).SetFormula(t.Formula);
        EXPECT_FALSE(List->RecalcFormulas());
        EXPECT_EQ(G().Cells(9, 2), t.Cell);
        EXPECT_FALSE(List->RecalcFormulas());
    }
    // A cell of another formula column that shows an error is no number either.
    Item(0).SetFormula("=C[1,0]");
    EXPECT_FALSE(List->RecalcFormulas());
    EXPECT_EQ(G().Cells(8, 2), "#Double expected");
    Item(1).SetFormula("=C[-4,0]*2");
    EXPECT_TRUE(List->RecalcFormulas());
    EXPECT_EQ(G().Cells(9, 2), "4 kV");
}

// ---- the column chooser behind "Define Columns" ------------------------------------------

QListWidgetItem* Entry(QListWidget* l, const QString& text)
{
    const auto found = l->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

TEST_F(MeasListFormulas, DefineColumnsAsksOnlyWhenSomethingChanged)
{
    Record("1.000 kV");
    int runs = 0;
    std::function<void(TDualListDlg*)> onChooser;
    std::function<void(TKQFormula*)> onFormula;
    TScopedModalHook hook([&](TForm* f) {
        if (auto* d = dynamic_cast<TDualListDlg*>(f)) {
            ++runs;
            onChooser(d);
        } else if (auto* k = dynamic_cast<TKQFormula*>(f)) {
            onFormula(k);
        }
    });

    // Nothing changed: OK asks nothing and leaves the columns.
    const QStringList header = G().Rows(0);
    onChooser = [](TDualListDlg* d) {
        EXPECT_EQ(d->DstList->count(), 5);
        EXPECT_EQ(d->SrcList->count(), 1);
        EXPECT_EQ(d->SrcList->item(0)->text(), "Formula_3");
        d->bnOk->click();
    };
    List->acDefineColumnsExecute();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(Script.Count(), 0);
    EXPECT_EQ(G().Rows(0), header);

    // A third formula, defined in the chooser: asked, and the new column is calculated.
    onChooser = [&](TDualListDlg* d) {
        Entry(d->SrcList, "Formula_3")->setSelected(true);
        d->IncludeBtn->click();
        d->DstList->setCurrentItem(Entry(d->DstList, "Formula_3"));
        EXPECT_TRUE(d->bnDefine->isEnabled());
        EXPECT_EQ(d->lbFormulaTitle->text(), "");  // no such item yet
        d->bnDefine->click();
        EXPECT_TRUE(d->IsModified);
        EXPECT_EQ(d->lbFormulaTitle->text(), "Cp in pF =C[-4,0]*1E12, [%]");
        d->bnOk->click();
    };
    onFormula = [](TKQFormula* k) {
        EXPECT_EQ(k->edTitle->Text(), "Title3");
        k->edTitle->SetText("Cp in pF");
        k->edFormula->SetText("=C[-4,0]*1E12");
        k->edUnit->SetText("%");
        k->bnOk->click();
    };
    List->acDefineColumnsExecute();
    ASSERT_EQ(Script.Count(), 1);
    EXPECT_EQ(Script.Requests()[0].Text, KQMeasListTexts().AskNewSelection);
    EXPECT_EQ(Doc.KQ().Sequence().FieldSelection().Value(), "0, 1, 2, 3, 4, 5");
    ASSERT_EQ(Col("Cp in pF"), 10);
    EXPECT_EQ(G().Cells(10, 1), "1234 %");
    EXPECT_TRUE(Doc.IsModified);

    // Opened again and OK: the formula defined last time asks nothing now.
    Script.Clear();
    const QStringList now = G().Rows(0);
    onChooser = [](TDualListDlg* d) {
        EXPECT_FALSE(d->IsModified);
        d->bnOk->click();
    };
    List->acDefineColumnsExecute();
    EXPECT_EQ(Script.Count(), 0);
    EXPECT_EQ(G().Rows(0), now);
    // Cancel keeps everything as well.
    onChooser = [](TDualListDlg* d) {
        d->ExAllBtn->click();
        d->bnCancel->click();
    };
    List->acDefineColumnsExecute();
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(Script.Count(), 0);
    EXPECT_EQ(G().Rows(0), now);
}

// ---- the record timer behind "Record Timer" -----------------------------------------------

TEST_F(MeasListFormulas, RecordTimerDialogTakesAndGivesTheListsValues)
{
    List->RecordTime = 3725;
    std::function<void(TKQRecordOption*)> onTimer;
    TScopedModalHook hook([&](TForm* f) {
        if (auto* d = dynamic_cast<TKQRecordOption*>(f))
            onTimer(d);
    });
    // OK: the seconds stepped in the dialog and its switch go into the list.
    onTimer = [](TKQRecordOption* d) {
        EXPECT_EQ(d->edTimer->text(), "01:02:05");
        EXPECT_TRUE(d->TimerEnabled());
        d->Arrows().MouseDown(d->bnMinDown);
        d->bnMinDown->click();
        d->Arrows().MouseUp(d->bnMinDown);
        d->bnOk->click();
    };
    ASSERT_TRUE(List->OnRecordTimer);
    List->OnRecordTimer();
    EXPECT_EQ(List->RecordTime, 3665);
    EXPECT_TRUE(List->RecordTimeEnabled);
    // The same dialog again, switched on anew; switched off and OK.
    TKQRecordOption* first = List->RecordOption();
    onTimer = [&](TKQRecordOption* d) {
        EXPECT_EQ(d, first);
        EXPECT_EQ(d->edTimer->text(), "01:01:05");
        EXPECT_TRUE(d->TimerEnabled());
        d->SetTimerEnabled(false);
        d->bnOk->click();
    };
    List->acRecordTimer.Execute();
    EXPECT_EQ(List->RecordTime, 3665);
    EXPECT_FALSE(List->RecordTimeEnabled);
    // Closed without OK: the list keeps its values.
    onTimer = [](TKQRecordOption* d) { d->SetTimeSeconds(10); };
    List->RecordTimeEnabled = true;
    List->acRecordTimerExecute();
    EXPECT_EQ(List->RecordTime, 3665);
    EXPECT_TRUE(List->RecordTimeEnabled);
    // With the timer on, "Record" only switches it off.
    List->acRecordExecute();
    EXPECT_FALSE(List->RecordTimeEnabled);
    EXPECT_EQ(G().Cells(mlColDescr, 1), "");
}

}  // namespace
