// The analysis chart frame over a measurement grid: the document and
// settings choices, the order cycle of a click, the statistics line, the
// views and a picture.
#include "views/KQAnalysisChart.h"

#include "controls/StringGridModel.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/PanelButton.h"
#include "document/MQXML.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "tests/support/TestOutput.h"
#include "tests/support/TestSupport.h"

#include <QMenu>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Time, voltage, capacitance and tan delta of one cell.
void FillGrid(TFStringGrid& g)
{
    g.SetGridSize(1, 4);
    g.SetGridSize(0, 9);
    const char* header[] = {"Cell", "U", "C", "tan d"};
    for (int c = 0; c < 4; ++c)
        g.SetCells(c, 0, header[c]);
    for (int r = 1; r < 9; ++r) {
        g.SetCells(0, r, "Cell 1");
        g.SetCells(1, r, QStringLiteral("%1 kV").arg(r));
        g.SetCells(2, r, QStringLiteral("%1 pF").arg(100 + r * (r % 3)));
        g.SetCells(3, r, QStringLiteral("%1 %").arg(0.01 * r + 0.002 * (r % 2)));
    }
}

}  // namespace

TEST(TKQAnalysisChartFrame, DocumentAndSettingsKeepTheAxisChoice)
{
    TFStringGrid g;
    FillGrid(g);
    TKQAnalysisChartFrame f;
    f.FChart1->SetFStringGrid(&g);

    // A node without a choice gets both children with "0"; the chart plots them.
    auto doc = TXMLDocument::Create(QStringLiteral("Analysis"));
    TXMLNode node = doc->DocumentElement();
    f.FChart1->SetXSelection(2);
    f.XMLLoadSettings(node);
    EXPECT_EQ(node.FindChild(QStringLiteral("XSelection")).Attribute(QStringLiteral("Value")), "0");
    EXPECT_EQ(node.FindChild(QStringLiteral("YSelection")).Attribute(QStringLiteral("Value")), "0");
    EXPECT_EQ(f.FChart1->XSelection(), 0);
    EXPECT_EQ(f.FChart1->YSelection(), 0);

    f.FChart1->SetXSelection(1);
    f.FChart1->SetYSelection(3);
    f.XMLStoreSettings(node);
    EXPECT_EQ(node.FindChild(QStringLiteral("XSelection")).Attribute(QStringLiteral("Value")), "1");
    EXPECT_EQ(node.FindChild(QStringLiteral("YSelection")).Attribute(QStringLiteral("Value")), "3");

    TKQAnalysisChartFrame other;
    other.FChart1->SetFStringGrid(&g);
    other.XMLLoadSettings(node);
    EXPECT_EQ(other.FChart1->XSelection(), 1);
    EXPECT_EQ(other.FChart1->YSelection(), 3);
    ASSERT_EQ(other.FChart1->GridSeries().size(), 1u);
    EXPECT_EQ(other.FChart1->GridSeries()[0]->Count(), 8);
    // A value that is no number leaves that choice alone.
    node.FindChild(QStringLiteral("YSelection")).SetAttribute(QStringLiteral("Value"), QStringLiteral("x"));
    node.FindChild(QStringLiteral("XSelection")).SetAttribute(QStringLiteral("Value"), QStringLiteral("2"));
    other.XMLLoadSettings(node);
    EXPECT_EQ(other.FChart1->XSelection(), 2);
    EXPECT_EQ(other.FChart1->YSelection(), 3);

    // XMLInitSettings puts "0" into existing children too.
    f.XMLInitSettings(node);
    EXPECT_EQ(node.FindChild(QStringLiteral("XSelection")).Attribute(QStringLiteral("Value")), "0");
    EXPECT_EQ(node.ChildElementCount(QStringLiteral("XSelection")), 1);

    // Settings file: the section is the frame's name; the defaults are the
    // current choices.
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("kq.cfg"));
    f.SetName(QStringLiteral("AnalysisChart"));
    f.StoreSettings(ini);
    TIniFile check(ini);
    EXPECT_EQ(check.ReadInteger(QStringLiteral("AnalysisChart"), QStringLiteral("Chart.XSelection"), -1), 1);
    EXPECT_EQ(check.ReadInteger(QStringLiteral("AnalysisChart"), QStringLiteral("Chart.YSelection"), -1), 3);
    TKQAnalysisChartFrame loaded;
    loaded.SetName(QStringLiteral("AnalysisChart"));
    EXPECT_FALSE(loaded.FChart1->OnAfterDraw);
    loaded.LoadSettings(ini);
    EXPECT_EQ(loaded.FChart1->XSelection(), 1);
    EXPECT_EQ(loaded.FChart1->YSelection(), 3);
    EXPECT_TRUE(loaded.FChart1->OnAfterDraw);
    TKQAnalysisChartFrame fresh;
    fresh.SetName(QStringLiteral("Other"));
    fresh.FChart1->SetXSelection(2);
    fresh.LoadSettings(ini);
    EXPECT_EQ(fresh.FChart1->XSelection(), 2);
    EXPECT_EQ(fresh.FChart1->YSelection(), 1);
}

TEST(TKQAnalysisChartFrame, ClickCyclesThePointOrder)
{
    TFStringGrid g;
    FillGrid(g);
    TKQAnalysisChartFrame f;
    f.resize(600, 400);
    f.FChart1->SetXSelection(2);
    f.FChart1->SetYSelection(3);
    f.FChart1->SetFStringGrid(&g);
    f.show();
    f.grab();  // painted once: the axis buttons exist
    const TChartListOrder expected[] = {loAscending, loDescending, loNone};
    for (TChartListOrder o : expected) {
        QTest::mouseClick(f.FChart1, Qt::LeftButton, {}, f.FChart1->ChartRect().center());
        EXPECT_EQ(f.FChart1->DefaultSerieOrder, o);
        ASSERT_FALSE(f.FChart1->GridSeries().empty());
        EXPECT_EQ(f.FChart1->GridSeries()[0]->XValues.Order, o);
    }
    // A click on an axis button chooses a column, it does not sort.
    ASSERT_NE(f.FChart1->XSelBtn(), nullptr);
    QTest::mouseClick(f.FChart1->XSelBtn(), Qt::LeftButton);
    EXPECT_EQ(f.FChart1->DefaultSerieOrder, loNone);
    if (f.FChart1->AxisPopup())
        f.FChart1->AxisPopup()->hide();
}

TEST(TKQAnalysisChartFrame, StatisticsLineOfPercentAndOtherUnits)
{
    TFStringGrid g;
    FillGrid(g);
    TKQAnalysisChartFrame f;
    f.resize(640, 420);
    f.FChart1->SetXSelection(1);
    f.FChart1->SetYSelection(3);
    f.FChart1->SetFStringGrid(&g);
    QTemporaryDir dir;
    f.LoadSettings(dir.filePath(QStringLiteral("none.cfg")));
    f.show();
    const QImage percent = f.grab().toImage();
    // tan d in %: 0.012 .. 0.08, three decimals and the unit glued on.
    EXPECT_EQ(f.StatisticsText(), QStringLiteral("Nr: 8 Min: 0.012% Max: 0.080% Mean: 0.046% StdDev: 0.024%"));
    EXPECT_EQ(f.FChart1->YTitle, f.FChart1->GetYTitle());
    const QRect r = f.StatisticsRect();
    EXPECT_GT(r.top(), f.FChart1->ChartRect().bottom());
    EXPECT_LE(r.bottom(), f.FChart1->height());
    percent.save(TestOutputPath(QStringLiteral("analysis_chart_percent.png")));

    // Capacitance in pF: the SI prefix form and the chart's Y unit.
    f.FChart1->SetYSelection(2);
    f.FChart1->BuildSeries();
    const QImage pf = f.grab().toImage();
    EXPECT_EQ(f.FChart1->YUnit(), "F");
    EXPECT_EQ(f.StatisticsText(), QStringLiteral("Nr: 8 Min: 100.00 pF Max: 116.00 pF Mean: 105.25 pF StdDev:  5.57 pF"))
        << f.StatisticsText().toStdString();
    pf.save(TestOutputPath(QStringLiteral("analysis_chart.png")));

    // A translation with the wrong place holders falls back to English.
    const QString keep = AnalysisChartTexts().Statistics;
    AnalysisChartTexts().Statistics = QStringLiteral("Anzahl: %d");
    EXPECT_TRUE(AnalysisStatisticsLine(*f.FChart1).startsWith(QStringLiteral("Nr: 8 ")));
    AnalysisChartTexts().Statistics = keep;

    // An empty grid has no line.
    TFStringGrid empty;
    empty.SetGridSize(1, 4);
    f.FChart1->SetFStringGrid(&empty);
    EXPECT_EQ(AnalysisStatisticsLine(*f.FChart1), QString());
}

TEST(TKQAnalysisChartFrame, ViewsKeepNamesAndNeedAGrid)
{
    TScriptedDialogs dialogs;
    TScopedDialogs scope(dialogs);
    TKQAnalysisChartFrame f;
    f.resize(600, 400);
    f.show();
    // Add, Rename and Save do nothing without a bound grid; Delete without a tab.
    f.AddView1Click();
    f.RenameView1Click();
    f.SaveView1Click();
    f.DeleteView1Click();
    EXPECT_EQ(dialogs.Count(), 0);
    EXPECT_EQ(f.pcViewSelector->count(), 0);
    EXPECT_FALSE(f.pcViewSelector->isVisible());

    TFStringGrid g;
    FillGrid(g);
    f.FChart1->SetFStringGrid(&g);
    f.FChart1->TitleStr = QStringLiteral("Cell 1");
    f.FChart1->SetXSelection(1);
    f.FChart1->SetYSelection(2);
    dialogs.Push(mrOk, QStringLiteral("U & C"));
    f.AddView1Click();
    ASSERT_EQ(dialogs.Count(), 1);
    EXPECT_EQ(dialogs.Requests()[0].Kind, TDialogKind::Input);
    EXPECT_EQ(dialogs.Requests()[0].Value, "Cell 1");  // the chart's title proposed
    ASSERT_EQ(f.pcViewSelector->count(), 1);
    EXPECT_TRUE(f.pcViewSelector->isVisible());
    EXPECT_EQ(f.pcViewSelector->tabText(0), "U && C");
    EXPECT_EQ(f.sgView->Cells(0, 1), "U & C");
    EXPECT_EQ(f.sgView->Cells(2, 1), "1");
    EXPECT_EQ(f.sgView->Cells(3, 1), "2");

    f.FChart1->SetYSelection(3);
    dialogs.Push(mrOk, QStringLiteral("U && tan d"));
    f.AddView1Click();
    ASSERT_EQ(f.pcViewSelector->count(), 2);
    EXPECT_EQ(f.pcViewSelector->currentIndex(), 1);
    EXPECT_EQ(f.sgView->RowCount(), 3);

    // Choosing the first tab applies its choice.
    f.pcViewSelector->setCurrentIndex(0);
    EXPECT_EQ(f.FChart1->XSelection(), 1);
    EXPECT_EQ(f.FChart1->YSelection(), 2);

    // Rename with a changed choice: asked to save first (here: no), then the name.
    f.FChart1->SetYSelection(3);
    dialogs.Push(mrCancel);
    dialogs.Push(mrOk, QStringLiteral("A&B"));
    f.RenameView1Click();
    EXPECT_EQ(f.sgView->Cells(0, 1), "A&B");
    EXPECT_EQ(f.sgView->Cells(3, 1), "2");
    EXPECT_EQ(f.pcViewSelector->tabText(0), "A&&B");

    // Save stores the choice on OK.
    dialogs.Push(mrOk);
    f.SaveView1Click();
    EXPECT_EQ(f.sgView->Cells(3, 1), "3");

    // Deleting: the rows after the view move up; the last leaves no tab.
    dialogs.Push(mrOk);
    f.DeleteView1Click();
    ASSERT_EQ(f.pcViewSelector->count(), 1);
    EXPECT_EQ(f.sgView->RowCount(), 2);
    EXPECT_EQ(f.sgView->Cells(0, 1), "U && tan d");
    dialogs.Push(mrCancel);
    f.DeleteView1Click();
    EXPECT_EQ(f.pcViewSelector->count(), 1);
    dialogs.Push(mrOk);
    f.DeleteView1Click();
    EXPECT_EQ(f.pcViewSelector->count(), 0);
    EXPECT_EQ(f.sgView->RowCount(), 1);
}

TEST(TKQAnalysisChartFrame, PrintOpensThePictureBesideTheDocument)
{
    std::vector<QString> opened;
    auto keep = TKQAnalysisChartFrame::OpenFile;
    TKQAnalysisChartFrame::OpenFile = [&](const QString& n) { opened.push_back(n); };
    TMQXML doc;
    TMQXML* prev = ActiveDocument;
    ActiveDocument = &doc;
    doc.SetFileName(QStringLiteral("/data/tests/Oil 12.xml"));
    {
        TKQAnalysisChartFrame f;
        f.show();
        f.PrintActualDiagram();
        EXPECT_TRUE(f.isVisible());  // the frame stays
    }
    ActiveDocument = prev;
    TKQAnalysisChartFrame::OpenFile = keep;
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "/data/tests/Oil 12.jpg");
}
