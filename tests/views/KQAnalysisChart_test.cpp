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

namespace {

// A DC list of five rows as the DC page records them: row 2 recorded while
// the tester gave nothing ("--") and the box's link was lost (" -- "), row 3
// a reading beyond the tester's range ("INV"), row 4 over-range marks at
// their bounds.
void FillDCList(TFStringGrid& g)
{
    const QStringList head = {"Time", "SqNr", "Sample", "Test Cell", "DC Voltage", "DC Current", "DC Resistivity",
                              "Electrical Stress", "Insulation Temperature", "Ambient Temperature",
                              "Relative Humidity", "Comment"};
    const std::vector<QStringList> rows = {
        {"15.12.26 10:00:00", "1", "S-1", "#1:C-101", "500 V", "1.20 nA", "12.50 T\u03a9m", "250 V/mm",
         "25.0 \u00b0C", "23.0 \u00b0C", "45 %", ""},
        {"15.12.26 10:05:00", "2", "S-1", "#1:C-101", "--", "--", "--", "--", " -- ", " -- ", " -- ", ""},
        {"15.12.26 10:10:00", "3", "S-1", "#1:C-101", "500 V", "1.10 nA", "INV", "250 V/mm", "25.2 \u00b0C",
         "23.2 \u00b0C", "46 %", ""},
        {"15.12.26 10:15:00", "4", "S-1", "#1:C-101", "500 V", "< 100 pA", "> 20.0 T\u03a9m", "250 V/mm",
         "25.4 \u00b0C", "23.4 \u00b0C", "47 %", ""},
        {"15.12.26 10:20:00", "5", "S-1", "#1:C-101", "500 V", "1.00 nA", "13.00 T\u03a9m", "250 V/mm",
         "25.6 \u00b0C", "23.6 \u00b0C", "48 %", ""}};
    g.SetGridSize(1, int(head.size()));
    g.SetGridSize(0, int(rows.size()) + 1);
    for (int c = 0; c < head.size(); ++c)
        g.SetCells(c, 0, head[c]);
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < head.size(); ++c)
            g.SetCells(c, int(r) + 1, rows[r][c]);
}

// Every Y value of the chart's grid series, unscaled.
std::vector<double> DCListPlotted(const TFChartModel& Chart)
{
    std::vector<double> out;
    for (const TChartSeries* s : Chart.GridSeries())
        for (double v : s->YValues.Values)
            out.push_back(v / Chart.YMultiplier());
    return out;
}

}  // namespace

// The chart frame of the DC page over its list: a value not measured is
// neither a point nor a figure of the statistics (no point at 0, minimum
// and means of the measured values); an over-range mark stands at its
// bound, against the time of its row and against another column.
TEST(TKQAnalysisChartFrame, ValuesNotMeasuredAreNeitherPlottedNorCounted)
{
    TFStringGrid g;
    FillDCList(g);
    TKQAnalysisChartFrame f;
    f.resize(640, 420);
    QTemporaryDir dir;
    f.LoadSettings(dir.filePath(QStringLiteral("none.cfg")));
    f.FChart1->SetFStringGrid(&g);
    f.show();
    struct Case {
        int X, Y;
        std::vector<double> Points;  // in row order
        int Count;  // the statistics are those of the Y column's measured values
        double Min, Max, Mean;
    };
    const int time = g.ColCount();  // the first column read as date and time
    const Case cases[] = {
        {time, 4, {500, 500, 500, 500}, 4, 500, 500, 500},
        {1, 4, {500, 500, 500, 500}, 4, 500, 500, 500},
        {time, 8, {25.0, 25.2, 25.4, 25.6}, 4, 25.0, 25.6, 25.3},
        {1, 9, {23.0, 23.2, 23.4, 23.6}, 4, 23.0, 23.6, 23.3},
        {time, 6, {12.5e12, 20e12, 13e12}, 3, 12.5e12, 20e12, 45.5e12 / 3},
        {1, 5, {1.2e-9, 1.1e-9, 100e-12, 1e-9}, 4, 100e-12, 1.2e-9, 0.85e-9},
        // Against a temperature not measured in row 2: that row has no point.
        {9, 1, {1, 3, 4, 5}, 5, 1, 5, 3},
        {8, 4, {500, 500, 500, 500}, 4, 500, 500, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "X " << c.X << " Y " << c.Y);
        f.FChart1->SetXSelection(c.X);
        f.FChart1->SetYSelection(c.Y);
        f.FChart1->BuildSeries();
        const std::vector<double> plotted = DCListPlotted(*f.FChart1);
        EXPECT_EQ(plotted.size(), c.Points.size());
        for (size_t i = 0; i < plotted.size() && plotted.size() == c.Points.size(); ++i)
            EXPECT_NEAR(plotted[i], c.Points[i], std::fabs(c.Points[i]) * 1e-9) << "point " << i;
        TCalcResults r;
        ASSERT_TRUE(f.FChart1->CalcSelected(r));
        EXPECT_EQ(r.Count, c.Count);
        EXPECT_NEAR(r.Min, c.Min, std::fabs(c.Min) * 1e-9);
        EXPECT_NEAR(r.Max, c.Max, std::fabs(c.Max) * 1e-9);
        EXPECT_NEAR(r.Mean, c.Mean, std::fabs(c.Mean) * 1e-9);
        f.grab();
        EXPECT_TRUE(f.StatisticsText().startsWith(QStringLiteral("Nr: %1 ").arg(c.Count)))
            << f.StatisticsText().toStdString();
    }
    // The voltage over time, as the operator sees it.
    f.FChart1->SetXSelection(time);
    f.FChart1->SetYSelection(4);
    f.FChart1->BuildSeries();
    f.grab().toImage().save(TestOutputPath(QStringLiteral("analysis_chart_dc_not_measured.png")));
    EXPECT_EQ(f.FChart1->YUnit(), "V");

    // A column holding no measured value at all: no point, no statistics.
    for (int r = 1; r < g.RowCount(); ++r)
        g.SetCells(4, r, r % 2 ? QStringLiteral("--") : QStringLiteral("INV"));
    f.FChart1->BuildSeries();
    EXPECT_TRUE(DCListPlotted(*f.FChart1).empty());
    TCalcResults none;
    EXPECT_FALSE(f.FChart1->CalcSelected(none));
    EXPECT_EQ(none.Count, 0);
    EXPECT_EQ(AnalysisStatisticsLine(*f.FChart1), QString());
}
