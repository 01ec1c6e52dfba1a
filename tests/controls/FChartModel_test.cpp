// The grid-fed chart's data: series cut by the first column, units and
// prefix scaling, the statistics of the Y column, the change chain, and the
// reduction of long series to pixel columns.
#include "controls/FChartModel.h"
#include "core/CommaText.h"

#include <gtest/gtest.h>

#include <QDate>

#include <cmath>
#include <random>

namespace {

void Fill(TFStringGridModel& g, const QStringList& lines)
{
    g.SetGridSize(1, int(ReadCommaText(lines.front()).size()));
    g.SetGridSize(0, int(lines.size()));
    for (int r = 0; r < lines.size(); ++r) {
        const QStringList items = ReadCommaText(lines[r]);
        for (int c = 0; c < g.ColCount(); ++c)
            g.SetCells(c, r, c < items.size() ? items[c] : QString());
    }
}

QStringList Titles(const TFChartModel& c)
{
    QStringList out;
    for (const TChartSeries* s : c.GridSeries())
        out << s->Title;
    return out;
}

}  // namespace

TEST(FChart, SeriesStartAfterBlankFirstCells)
{
    TFStringGridModel g;
    Fill(g, {"Time,U,I", "t1,\"1 V\",\"2 mA\"", "t1,\"2 V\",", "\" \",,", "t2,\"3 V\",\"4 mA\""});
    TFChartModel c;
    c.SetXSelection(1);
    c.SetYSelection(2);
    c.SetFStringGrid(&g);
    EXPECT_EQ(Titles(c), (QStringList{"t1", "t2"}));
    EXPECT_EQ(c.GridSeries()[0]->Count(), 1);  // a blank Y cell adds no point, the series goes on
    EXPECT_EQ(c.TitleStr, "I[U]");
    EXPECT_EQ(c.XUnit(), "V");
    EXPECT_EQ(c.YUnit(), "A");
    EXPECT_DOUBLE_EQ(c.YMultiplier(), 1000);  // 4 mA at most: plotted in mA
    EXPECT_EQ(c.YAxeUnit(), "[mA]");
    EXPECT_DOUBLE_EQ(c.GridSeries()[1]->YValues.Values[0], 4.0);
    EXPECT_TRUE(c.LeftAxisExponent());
    EXPECT_EQ(c.XAxeUnit(), "[ V]");  // 1..1000: not scaled
    // Colours and pointer styles take their turns.
    EXPECT_EQ(c.GridSeries()[0]->Color, clBlue);
    EXPECT_EQ(c.GridSeries()[1]->Color, clGreen);
    EXPECT_EQ(c.GridSeries()[1]->Pointer, psCircle);

    TFStringGridModel header;
    Fill(header, {"Time,U"});
    header.SetGridSize(0, 1);
    TFChartModel e;
    e.SetFStringGrid(&header);
    EXPECT_TRUE(e.GridSeries().empty());
    TFChartModel empty;
    empty.NewMeasSeriesAt = nmEmptyLine;
    empty.SetFStringGrid(&header);
    EXPECT_EQ(Titles(empty), (QStringList{""}));  // one empty series with a blank title
}

TEST(FChart, UnitsScalingAndHandlerStages)
{
    struct Case { QStringList cells; const char* unit; double mult; };
    const Case cases[] = {
        {{"2.5 mV", "1 mV"}, "[mV]", 1000},
        {{"250 V", "1 V"}, "[ V]", 1},
        {{"45 kV", "1 kV"}, "[kV]", 0.001},
        {{"50 %", "80 %"}, "[%]", 1},
    };
    for (const Case& k : cases) {
        TFStringGridModel g;
        Fill(g, {"N,U", "a,\"" + k.cells[0] + "\"", "a,\"" + k.cells[1] + "\""});
        TFChartModel c;
        c.SetXSelection(1);
        c.SetYSelection(1);
        c.SetFStringGrid(&g);
        EXPECT_EQ(c.YAxeUnit(), QString::fromUtf8(k.unit)) << k.unit;
        EXPECT_DOUBLE_EQ(c.YMultiplier(), k.mult) << k.unit;
    }

    TFStringGridModel g;
    Fill(g, {"N,U", "a,1", "\" \",2", "b,3"});
    TFChartModel c;
    c.NewMeasSeriesAt = nmEmptyLine;
    std::vector<std::pair<int, TBSState>> asked;
    c.OnBuildSeries = [&](TFChartModel* sender, int row, TBSState state) {
        asked.push_back({row, state});
        return state == bsNormal && row == 1 ? sender->CreateSerie("one", -1) : nullptr;
    };
    c.SetFStringGrid(&g);
    const std::vector<std::pair<int, TBSState>> expected = {
        {1, bsStart}, {1, bsNormal}, {2, bsNormal}, {2, bsCheckNewSeries}, {3, bsNormal}, {4, bsEnd}};
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(Titles(c), (QStringList{"one"}));
}

TEST(FChart, TimeAxisStatisticsAndChain)
{
    TFStringGridModel g;
    Fill(g, {"Time,T", "\"01.02.26 10:00:00\",20", "\"02/02/26 12:00\",20", "nodate,20"});
    TFChartModel c;
    c.SetXSelection(5);  // beyond the table: the first column as date and time
    c.SetYSelection(1);
    int order = 0, chained = -1, selection = -1;
    g.OnChanged = [&](TComponent*) { chained = ++order; };
    c.SetFStringGrid(&g);
    ASSERT_EQ(c.GridSeries().size(), 1u);
    const TChartSeries* s = c.GridSeries()[0];
    EXPECT_TRUE(s->XValues.DateTime);
    ASSERT_EQ(s->Count(), 2);  // "nodate" adds no point
    const double day = double(QDate(1899, 12, 30).daysTo(QDate(2026, 2, 1)));
    EXPECT_DOUBLE_EQ(s->XValues.Values[0], day + 10.0 / 24);
    EXPECT_DOUBLE_EQ(s->XValues.Values[1], day + 1 + 12.0 / 24);  // the slash form
    EXPECT_EQ(c.TitleStr, "T[Time]");

    TCalcResults res;
    res.SigmaDelta = 7;
    ASSERT_TRUE(c.CalcSelected(res));
    EXPECT_EQ(res.Count, 3);
    EXPECT_DOUBLE_EQ(res.StdDev, 0);
    EXPECT_DOUBLE_EQ(res.Mean, 20);
    EXPECT_DOUBLE_EQ(res.SigmaDelta, 7);  // the caller's

    // A change rebuilds, then runs the grid's earlier handler, then OnSelectionChange.
    c.OnSelectionChange = [&](TComponent*) { selection = ++order; };
    g.SetCells(1, 1, "30");
    g.SetGridSize(0, 5);
    EXPECT_GT(chained, 0);
    EXPECT_GT(selection, chained);
    ASSERT_TRUE(c.CalcSelected(res));
    EXPECT_NEAR(res.StdDev, std::sqrt(100.0 / 3 * 2 / 2), 1e-9);

    int start = 99;
    EXPECT_EQ(c.FindGridSerieTitle("01.02", false, start), c.GridSeries()[0]);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(c.FindGridSerieTitle("x", true, start), nullptr);
}

TEST(FChart, PixelColumnsKeepEveryColumnsExtremes)
{
    const int n = 1000000, width = 640;
    std::vector<double> x(n), y(n);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 1);
    for (int i = 0; i < n; ++i) {
        x[size_t(i)] = i * 0.001;
        y[size_t(i)] = std::sin(i * 1e-4) + 0.1 * noise(rng);
    }
    const auto cols = ReduceToPixelColumns(x, y, 0, x.back(), width);
    ASSERT_EQ(int(cols.size()), width);
    // Every point by hand.
    std::vector<double> lo(width, 1e9), hi(width, -1e9);
    const double scale = width / x.back();
    for (int i = 0; i < n; ++i) {
        const int c = std::min(width - 1, int(x[size_t(i)] * scale));
        lo[size_t(c)] = std::min(lo[size_t(c)], y[size_t(i)]);
        hi[size_t(c)] = std::max(hi[size_t(c)], y[size_t(i)]);
    }
    for (const TColumnPoints& c : cols) {
        EXPECT_EQ(c.Min, lo[size_t(c.Column)]);
        EXPECT_EQ(c.Max, hi[size_t(c.Column)]);
    }
    EXPECT_EQ(cols.front().First, y.front());
    EXPECT_EQ(cols.back().Last, y.back());
    EXPECT_TRUE(ReduceToPixelColumns(x, y, 1, 1, width).empty());
}

TEST(FChart, ValueUnits)
{
    struct Case { const char* text; const char* unit; };
    // The unit follows the prefix the number reader takes, whatever the
    // value's size; a unit of its own ("ppm", "min") is never cut.
    const Case cases[] = {{"12.5 mV", "V"},        {"3 kOhm", "Ohm"},       {"20 %", "%"},
                          {"7", ""},               {"+5 V", "V"},           {"", ""},
                          {"5 ppm", "ppm"},        {"  0.512  ppm", "ppm"}, {"0.005 min", "min"},
                          {"5 mppm", "ppm"},       {"0.8 kV", "V"},         {"1500 mV", "V"},
                          {"1.2 m", ""},           {"5 pm", "m"},           {"5 mm", "m"},
                          {"> 20.0 T\u03a9m", "\u03a9m"}, {"5 \u03a9m", "\u03a9m"}, {"5 ft", "ft"},
                          {"5 m", ""},             {"5 min", "min"},        {"0012", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(ExtractValueUnit(QString::fromUtf8(c.text)), QString::fromUtf8(c.unit)) << c.text;
}

// A cell is a point and a figure of the statistics only when it reads as a
// measured value: the marks of a value not measured, a formula's error
// text and other texts that almost read as numbers give no point, on
// either axis; an over-range mark stands at its bound, a measured 0 at 0.
TEST(FChart, OnlyMeasuredValuesArePointsAndFigures)
{
    struct Case { const char* text; bool point; double value; };
    const Case cases[] = {
        {"--", false, 0},          {" -- ", false, 0},         {"INV", false, 0},
        {" ... ", false, 0},       {"#Divide by 0", false, 0}, {"#ln(0)", false, 0},
        {"#Double expected", false, 0}, {"NaN", false, 0},     {"+Inf", false, 0},
        {"S-1", false, 0},         {"#1:C-101", false, 0},     {"1e308 PHz", false, 0},
        {"-", false, 0},           {"> --", false, 0},         {"<", false, 0},
        {"> 20.0 T\u03a9m", true, 20e12}, {"< 100 pA", true, 100e-12}, {"> -1.00kV", true, -1000},
        {"0012", true, 12},        {"-5 \u00b0C", true, -5},   {" +2.5e3 ", true, 2500},
        {"0", true, 0},            {"0.0004", true, 0.0004},
    };
    QStringList lines = {"N,Row,Y"};
    std::vector<double> want;
    std::vector<double> wantRows;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QString cell = QString::fromUtf8(cases[i].text);
        lines << QStringLiteral("a,%1,\"%2\"").arg(i + 1).arg(cell);
        if (cases[i].point) {
            want.push_back(cases[i].value);
            wantRows.push_back(double(i + 1));
        }
    }
    // The cells on the Y axis against their row numbers, then on the X axis.
    TFStringGridModel g;
    Fill(g, lines);
    TFChartModel c;
    c.SetXSelection(1);
    c.SetYSelection(2);
    c.SetFStringGrid(&g);
    ASSERT_EQ(c.GridSeries().size(), 1u);
    const TChartSeries* s = c.GridSeries()[0];
    ASSERT_EQ(s->Count(), int(want.size()));
    for (int i = 0; i < s->Count(); ++i) {
        EXPECT_EQ(s->XValues.Values[size_t(i)], wantRows[size_t(i)]);
        EXPECT_NEAR(s->YValues.Values[size_t(i)] / c.YMultiplier(), want[size_t(i)], std::fabs(want[size_t(i)]) * 1e-12)
            << cases[size_t(wantRows[size_t(i)]) - 1].text;
    }
    TCalcResults res;
    ASSERT_TRUE(c.CalcSelected(res));
    EXPECT_EQ(res.Count, int(want.size()));
    EXPECT_NEAR(res.Min, -1000, 1e-9);
    EXPECT_NEAR(res.Max, 20e12, 1);

    c.SetXSelection(2);
    c.SetYSelection(1);
    c.BuildSeries();
    ASSERT_EQ(c.GridSeries().size(), 1u);
    s = c.GridSeries()[0];
    ASSERT_EQ(s->Count(), int(want.size()));
    for (int i = 0; i < s->Count(); ++i)
        EXPECT_EQ(s->YValues.Values[size_t(i)], wantRows[size_t(i)]);
}

// The expert's "USensorDiff 1st" column holds differences in ppm: each is a
// point at its value in ppm (not pico-"pm"), the axis's unit is "ppm".
TEST(FChart, PartsPerMillionArePointsInPpm)
{
    TFStringGridModel g;
    Fill(g, {"N,Row,USensorDiff 1st", "a,1,\"  0.512  ppm\"", "a,2,\"  5.000  ppm\"", "a,3,\" -2.500  ppm\""});
    TFChartModel c;
    c.SetXSelection(1);
    c.SetYSelection(2);
    c.SetFStringGrid(&g);
    ASSERT_EQ(c.GridSeries().size(), 1u);
    const TChartSeries* s = c.GridSeries()[0];
    const double want[] = {0.512, 5, -2.5};
    ASSERT_EQ(s->Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(s->YValues.Values[size_t(i)] / c.YMultiplier(), want[i], 1e-12);
    EXPECT_EQ(c.YUnit(), QStringLiteral("ppm"));
}
