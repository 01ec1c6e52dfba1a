// The painted chart of a grid: two series, the axis buttons and the legend;
// the Y axis button's list chooses another column.
#include "controls/gui/FChart.h"
#include "controls/gui/MQRVTnt.h"
#include "tests/support/TestOutput.h"

#include <QMenu>
#include <QTest>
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
    ASSERT_NE(chart.AxisPopup(), nullptr);
    const auto actions = chart.AxisPopup()->actions();
    ASSERT_EQ(actions.size(), 3);  // the columns after the fixed one; no date entry for Y
    EXPECT_TRUE(actions[1]->isChecked());
    actions[2]->trigger();
    EXPECT_EQ(chart.YSelection(), 3);
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(chart.GetYTitle(), "tan d");
    EXPECT_DOUBLE_EQ(chart.YMultiplier(), 1);
}
