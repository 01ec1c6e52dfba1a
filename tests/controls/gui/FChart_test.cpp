// The painted chart of a grid: two series, the axis buttons and the legend;
// the Y axis button's list chooses another column.
#include "controls/gui/FChart.h"
#include "controls/gui/MQRVTnt.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QDate>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <gtest/gtest.h>

TEST(FChartView, TwoSeriesAxisButtonsAndLegend)
{
    TFStringGrid g;
    g.SetGridSize(1, 4);
    g.SetGridSize(0, 14);
    const char* header[] = {"Cell", "U [V]", "C", "tan d"};
    for (int c = 0; c < 4; ++c)
        g.SetCells(c, 0, header[c]);
    for (int r = 1; r < 14; ++r) {
        if (r == 7)
            continue;  // a blank row ends the first cell's measurements
        const bool second = r > 7;
        const int k = second ? r - 7 : r;
        g.SetCells(0, r, second ? "Cell B" : "Cell A");
        g.SetCells(1, r, QStringLiteral("%1 V").arg(k * 2000));
        g.SetCells(2, r, QStringLiteral("%1 pF").arg(100 + k * (second ? 1.5 : 0.7)));
        g.SetCells(3, r, QStringLiteral("%1").arg(0.001 * k));
    }
    TFChart chart;
    chart.resize(560, 360);
    chart.SetXSelection(1);
    chart.SetYSelection(2);
    chart.SetFStringGrid(&g);
    chart.show();
    ASSERT_EQ(chart.GridSeries().size(), 2u);
    EXPECT_EQ(chart.XAxeUnit(), "[kV]");
    EXPECT_EQ(chart.YAxeUnit(), "[pF]");
    const QImage img = chart.grab().toImage();
    img.save(TestOutputPath(QStringLiteral("chart_two_series.png")));
    ASSERT_NE(chart.YSelBtn(), nullptr);
    ASSERT_NE(chart.XSelBtn(), nullptr);
    EXPECT_EQ(chart.GetYTitle(), "C[pF]");
    EXPECT_EQ(chart.GetXTitle(), "U [V][kV]");
    EXPECT_FALSE(chart.LegendRect().isEmpty());
    // The first series' colour is in the plot.
    bool blue = false;
    const QRect pr = chart.ChartRect();
    for (int y = pr.top(); y <= pr.bottom() && !blue; ++y)
        for (int x = pr.left(); x <= pr.right() && !blue; ++x)
            blue = img.pixelColor(x, y) == QColor(0, 0, 255);
    EXPECT_TRUE(blue);

    int selections = 0;
    chart.OnSelectionChange = [&](TComponent*) { ++selections; };
    QTest::mouseClick(chart.YSelBtn(), Qt::LeftButton);
    TPanelButton* list = chart.AxisPopup();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->IsPopupOpen());
    EXPECT_EQ(list->objectName(), "PopupPanelY");
    // The columns after the fixed one; no date entry for Y.
    EXPECT_EQ(chart.AxisPopupValues(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list->State(), 1);
    TPopupPanelForm* panel = list->PopupPanel();
    ASSERT_EQ(panel->SBList().size(), 3u);
    panel->grab().toImage().save(TestOutputPath(QStringLiteral("chart_axis_list.png")));
    QTest::mouseClick(panel->SBList()[2], Qt::LeftButton);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(chart.YSelection(), 3);
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(chart.AxisPopup(), nullptr);
    EXPECT_EQ(chart.GetYTitle(), "tan d");
    EXPECT_DOUBLE_EQ(chart.YMultiplier(), 1);

    // The X list ends with the first column as date and time.
    QTest::mouseClick(chart.XSelBtn(), Qt::LeftButton);
    ASSERT_NE(chart.AxisPopup(), nullptr);
    EXPECT_EQ(chart.AxisPopupValues(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(chart.AxisPopup()->State(), 0);
    chart.AxisPopupExit(chart.AxisPopup());
    EXPECT_EQ(chart.AxisPopup(), nullptr);
    EXPECT_EQ(chart.XSelection(), 1);
}

TEST(FChartView, ZoomScrollAndPages)
{
    TFStringGrid g;
    g.SetGridSize(1, 3);
    g.SetGridSize(0, 101);
    g.SetCells(1, 0, "X");
    g.SetCells(2, 0, "Y");
    for (int r = 1; r <= 100; ++r) {
        g.SetCells(0, r, "s");
        g.SetCells(1, r, QString::number(r));
        g.SetCells(2, r, QString::number(r % 7));
    }
    TFChart chart;
    chart.resize(560, 360);
    chart.SetXSelection(1);
    chart.SetYSelection(2);
    chart.SetFStringGrid(&g);
    chart.show();
    chart.grab();
    const QRect pr = chart.ChartRect();
    int zooms = 0, pages = 0;
    std::vector<bool> scrolled;
    chart.OnZoom = [&](TComponent*) { ++zooms; };
    chart.OnPageChange = [&](TComponent*) { ++pages; };
    chart.OnAllowScroll = [&](TFChart*, bool IsX, double&, double&, bool& Allow) {
        scrolled.push_back(IsX);
        Allow = IsX;  // the Y axis stays
    };

    // A left drag to the lower right zooms into its rectangle.
    const double x0 = chart.AxisRange().XMin, x1 = chart.AxisRange().XMax;
    QTest::mousePress(&chart, Qt::LeftButton, Qt::NoModifier, pr.center() - QPoint(50, 40));
    QTest::mouseRelease(&chart, Qt::LeftButton, Qt::NoModifier, pr.center() + QPoint(50, 40));
    EXPECT_EQ(zooms, 1);
    EXPECT_TRUE(chart.Zoomed());
    chart.grab();
    EXPECT_GT(chart.AxisRange().XMin, x0);
    EXPECT_LT(chart.AxisRange().XMax, x1);
    // To the upper left: the whole range again, no zoom event.
    QTest::mousePress(&chart, Qt::LeftButton, Qt::NoModifier, pr.center());
    QTest::mouseRelease(&chart, Qt::LeftButton, Qt::NoModifier, pr.center() - QPoint(30, 30));
    EXPECT_FALSE(chart.Zoomed());
    EXPECT_EQ(zooms, 1);

    // A right drag scrolls: each axis is asked; the refused one stays.
    chart.grab();
    const TFChart::TAxisRange before = chart.AxisRange();
    QTest::mousePress(&chart, Qt::RightButton, Qt::NoModifier, pr.center());
    QMouseEvent move(QEvent::MouseMove, QPointF(pr.center() + QPoint(40, 20)), chart.mapToGlobal(QPointF(pr.center() + QPoint(40, 20))),
                     Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&chart, &move);
    QTest::mouseRelease(&chart, Qt::RightButton, Qt::NoModifier, pr.center() + QPoint(40, 20));
    EXPECT_EQ(scrolled, (std::vector<bool>{true, false}));
    chart.grab();
    EXPECT_LT(chart.AxisRange().XMin, before.XMin);
    EXPECT_DOUBLE_EQ(chart.AxisRange().YMin, before.YMin);

    // Pages of 30 points: four pages, each raises the event once.
    chart.SetMaxPointsPerPage(30);
    EXPECT_EQ(chart.NumPages(), 4);
    chart.NextPage();
    chart.NextPage();
    chart.SetPage(9);  // no such page
    EXPECT_EQ(chart.Page(), 3);
    EXPECT_EQ(pages, 2);
    chart.grab();
    EXPECT_LT(chart.AxisRange().XMin, 61);
    EXPECT_GT(chart.AxisRange().XMin, 59);
    EXPECT_LT(chart.AxisRange().XMax, 92);
}

TEST(FChartView, DateAxisSteps)
{
    double step = 0;
    const double day = 43093;  // 24 Dec 2017
    // Two hours with six labels: steps of half an hour on the half hour.
    std::vector<double> t = DateAxisTicks(day + 10.1 / 24, day + 12.1 / 24, 6, step);
    EXPECT_DOUBLE_EQ(step, 0.5 / 24);
    ASSERT_FALSE(t.empty());
    EXPECT_NEAR(t.front(), day + 10.5 / 24, 1e-9);
    // Three years with six labels: half years on the first of January and July.
    t = DateAxisTicks(day, day + 3 * 365, 6, step);
    ASSERT_GE(t.size(), 5u);
    EXPECT_EQ(QDate(1899, 12, 30).addDays(qint64(t[0])), QDate(2018, 1, 1));
    EXPECT_EQ(QDate(1899, 12, 30).addDays(qint64(t[1])), QDate(2018, 7, 1));
    // Ten days with five labels: two-day steps at midnight.
    t = DateAxisTicks(day + 0.3, day + 10.3, 5, step);
    EXPECT_DOUBLE_EQ(step, 2);
    EXPECT_DOUBLE_EQ(t.front(), day + 1);  // whole multiples of the step from day zero
}

// Bars without a grid: each value a bar from 0 (also below it), the whole
// bar inside the plot, and the axis titles beside the axes.
TEST(FChartView, BarsFromZeroWithAxisTitles)
{
    TFChart chart;
    chart.ShowTitle = false;
    chart.ShowLegend = false;
    chart.resize(400, 300);
    auto s = std::make_unique<TChartSeries>();
    s->Kind = TChartSeries::skBar;
    s->Color = clRed;
    s->AddXY(50, 100);
    s->AddXY(150, -20);
    s->AddXY(250, 40);
    TChartSeries* bars = chart.AddSeries(std::move(s));
    EXPECT_EQ(TFChart::MinXSpacing(*bars), 100);
    chart.show();
    QImage img = chart.grab().toImage();
    const TFChart::TAxisRange r = chart.AxisRange();
    EXPECT_LE(r.XMin, 0) << "half a spacing before the first bar";
    EXPECT_GE(r.XMax, 300);
    EXPECT_LT(r.YMin, -20);
    EXPECT_GT(r.YMax, 100);
    const QRect pr = chart.ChartRect();
    const auto px = [&](double x) { return pr.left() + int(std::lround((x - r.XMin) / (r.XMax - r.XMin) * (pr.width() - 1))); };
    const auto py = [&](double y) { return pr.bottom() - int(std::lround((y - r.YMin) / (r.YMax - r.YMin) * (pr.height() - 1))); };
    const QColor red(255, 0, 0);
    // Inside each bar, between 0 and its value; nothing beside it.
    EXPECT_EQ(img.pixelColor(px(50), py(50)), red);
    EXPECT_EQ(img.pixelColor(px(150), py(-10)), red);
    EXPECT_EQ(img.pixelColor(px(250), py(20)), red);
    EXPECT_NE(img.pixelColor(px(250), py(60)), red);
    EXPECT_NE(img.pixelColor(px(100), py(20)), red);
    // The titles take their room at the left and at the bottom.
    const QRect bare = pr;
    chart.YTitle = QStringLiteral("% of the 1st Harmonic");
    chart.XTitle = QStringLiteral("Frequency");
    img = chart.grab().toImage();
    EXPECT_GT(chart.ChartRect().left(), bare.left());
    EXPECT_LT(chart.ChartRect().bottom(), bare.bottom());
    img.save(TestOutputPath(QStringLiteral("chart_bars.png")));
}
