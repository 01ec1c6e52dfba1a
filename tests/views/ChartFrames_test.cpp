// The heating chart frame: its table (header, rows of the first series,
// shorter series, numbers without grouping, a replaced file), the popup
// menu's entries as an operator uses them, and a picture of a day's course.
#include "views/ChartFrames.h"

#include "controls/gui/FChart.h"
#include "core/DateTimeText.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "tests/support/TestOutput.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// 12 Mar 2024 10:00:00 as days since 30 Dec 1899.
const double Start = DateTimeToDays(QDateTime(QDate(2024, 3, 12), QTime(10, 0, 0)));
constexpr double Second = 1.0 / 86400;

QByteArray ReadFile(const QString& Name)
{
    QFile f(Name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QByteArray> Lines(const QByteArray& Text)
{
    QList<QByteArray> l = Text.split('\n');
    if (!l.isEmpty() && l.back().isEmpty())
        l.pop_back();
    return l;
}

// Opens the chart's popup menu with a right click and picks an entry.
void ChooseFromMenu(TChartFrame& f, QAction* Entry)
{
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(40, 40), f.mapToGlobal(QPoint(40, 40)));
    QApplication::sendEvent(&f, &e);
    ASSERT_TRUE(WaitUntil([&] { return f.pmChart->isVisible(); }, 2000));
    const QRect r = f.pmChart->actionGeometry(Entry);
    QTest::mouseClick(f.pmChart, Qt::LeftButton, {}, r.center());
    ASSERT_TRUE(WaitUntil([&] { return !f.pmChart->isVisible(); }, 2000));
}

}  // namespace

TEST(TChartFrameTable, NumbersHaveAPointAndNoGrouping)
{
    const struct {
        double v;
        const char* text;
    } cases[] = {{1000, "1000"},   {1234567.891, "1234567.891"}, {23.4567, "23.457"}, {0.5, "0.5"},
                 {-0.0001, "0"},   {-12.25, "-12.25"},           {0, "0"},            {999.9996, "1000"}};
    for (const auto& c : cases)
        EXPECT_EQ(HeatLogNumber(c.v), QString::fromLatin1(c.text)) << c.v;
}

TEST(TChartFrameTable, EmptyChartGivesTheHeaderOnly)
{
    TChartFrame f;
    const std::vector<TChartSeries*> all = f.AllSeries();
    const std::vector<const TChartSeries*> s(all.begin(), all.end());
    EXPECT_EQ(HeatLogText(s, QStringLiteral(";")), QByteArray("Time;PT100;Mat;PWM0;PWM1;\r\n"));
}

// Every time of any series gives a line; a series without a point at that
// time leaves its field empty.
TEST(TChartFrameTable, RowsFollowEveryTimeOfAnySeries)
{
    TChartFrame f;
    for (int i = 0; i < 3; ++i) {
        f.AddPoint(f.srPT100, Start + i * Second, 20.5 + i);
        f.AddPoint(f.srPWM, Start + i * Second, 1000);
    }
    f.AddPoint(f.srMat, Start, 21);  // one point only
    for (int i = 0; i < 5; ++i)      // more points than the first series
        f.AddPoint(f.srPWM1, Start + i * Second, 250);
    const std::vector<TChartSeries*> all = f.AllSeries();
    const std::vector<const TChartSeries*> s(all.begin(), all.end());
    const QList<QByteArray> l = Lines(HeatLogText(s, QStringLiteral(";")));
    ASSERT_EQ(l.size(), 6);
    EXPECT_EQ(l[0], "Time;PT100;Mat;PWM0;PWM1;\r");
    EXPECT_EQ(l[1], "12.03.24 10:00:00;20.5;21;1000;250;\r");
    EXPECT_EQ(l[2], "12.03.24 10:00:01;21.5;;1000;250;\r");
    EXPECT_EQ(l[3], "12.03.24 10:00:02;22.5;;1000;250;\r");
    EXPECT_EQ(l[4], "12.03.24 10:00:03;;;;250;\r");
    EXPECT_EQ(l[5], "12.03.24 10:00:04;;;;250;\r");
}

// The heating setup's feeding of a place: a duty at every status while the
// place is connected, a PT100 point only once its sensor is plugged in (at
// minute 10), a Mat point only while its channel is. Each line carries the
// values taken at its time; every duty is on the line of its own time.
TEST(TChartFrameTable, ValuesStandUnderTheTimeTheyWereTaken)
{
    constexpr double Minute = 60 * Second;
    TChartFrame late;
    TChartFrame early;
    for (int m = 0; m < 13; ++m) {
        const double t = Start + m * Minute;
        for (TChartFrame* f : {&late, &early}) {
            f->AddPoint(f->srPWM, t, 100 + m);
            if (f == &early || m >= 10)
                f->AddPoint(f->srPT100, t, 60 + m);
            if (f == &early || (m >= 11 && m != 12))
                f->AddPoint(f->srMat, t, 40 + m);
        }
    }
    const auto table = [](TChartFrame& f) {
        const std::vector<TChartSeries*> all = f.AllSeries();
        return Lines(HeatLogText(std::vector<const TChartSeries*>(all.begin(), all.end()), QStringLiteral(";")));
    };
    const QList<QByteArray> l = table(late);
    ASSERT_EQ(l.size(), 14);
    EXPECT_EQ(l[0], "Time;PT100;Mat;PWM0;PWM1;\r");
    for (int m = 0; m < 13; ++m) {
        SCOPED_TRACE(m);
        const QByteArray time = QStringLiteral("12.03.24 10:%1:00").arg(m, 2, 10, QLatin1Char('0')).toLatin1();
        const QByteArray pt = m >= 10 ? QByteArray::number(60 + m) : QByteArray();
        const QByteArray mat = m == 11 ? QByteArray::number(40 + m) : QByteArray();
        EXPECT_EQ(l[m + 1], time + ';' + pt + ';' + mat + ';' + QByteArray::number(100 + m) + ";;\r");
    }
    // With the sensors in from the start: one line per PT100 point, as ever.
    const QList<QByteArray> e = table(early);
    ASSERT_EQ(e.size(), 14);
    EXPECT_EQ(e[1], "12.03.24 10:00:00;60;40;100;;\r");
    EXPECT_EQ(e[12], "12.03.24 10:11:00;71;51;111;;\r");
    EXPECT_EQ(e[13], "12.03.24 10:12:00;72;52;112;;\r");
}

TEST(TChartFrameTable, MidnightIsTheDateAloneAndTheDayChanges)
{
    TChartFrame f;
    const double midnight = DateTimeToDays(QDateTime(QDate(2024, 3, 13), QTime(0, 0, 0)));
    for (double x : {midnight - Second, midnight, midnight + Second})
        f.AddPoint(f.srPT100, x, 1);
    const QList<QByteArray> l = Lines(HeatLogText({f.srPT100}, QStringLiteral(",")));
    ASSERT_EQ(l.size(), 4);
    EXPECT_EQ(l[0], "Time,PT100,\r");
    EXPECT_EQ(l[1], "12.03.24 23:59:59,1,\r");
    EXPECT_EQ(l[2], "13.03.24,1,\r");
    EXPECT_EQ(l[3], "13.03.24 00:00:01,1,\r");
}

TEST(TChartFrameTable, TheFileIsReplacedNotAppended)
{
    TTempFolder dir;
    const QString file = dir.File(QStringLiteral("Oil_Heat#1.csv"));
    TChartFrame f;
    f.AddPoint(f.srPT100, Start, 80);
    ASSERT_TRUE(f.SaveAsCSV(file, true));
    f.AddPoint(f.srPT100, Start + Second, 81);
    ASSERT_TRUE(f.SaveAsCSV(file, true));
    const QList<QByteArray> l = Lines(ReadFile(file));
    ASSERT_EQ(l.size(), 3);
    EXPECT_EQ(l[0], "Time;PT100;Mat;PWM0;PWM1;\r");
    EXPECT_TRUE(l[2].startsWith("12.03.24 10:00:01;81;"));
    // A folder that does not exist: no file, and the caller learns it.
    EXPECT_FALSE(f.SaveAsCSV(dir.File(QStringLiteral("missing/x.csv")), true));
}

TEST(TChartFrameMenu, ClearSaveAndCopy)
{
    TTempFolder dir;
    TScriptedDialogs dialogs;
    TScopedDialogs scoped(dialogs);
    TChartFrame f;
    f.resize(320, 200);
    f.show();
    for (int i = 0; i < 10; ++i) {
        f.AddPoint(f.srPT100, Start + i * Second, 20 + i);
        f.AddPoint(f.srPWM, Start + i * Second, 100 * i);
    }
    // Save As CSV..: the proposed name in the program folder; Cancel writes nothing.
    dialogs.Push(mrCancel);
    ChooseFromMenu(f, f.SaveAsCSV1);
    ASSERT_EQ(dialogs.Count(), 1);
    const TDialogRequest ask = dialogs.Requests().front();
    EXPECT_EQ(ask.Kind, TDialogKind::SaveFile);
    EXPECT_TRUE(ask.Value.endsWith(QStringLiteral("/Heating Data.csv")));
    EXPECT_EQ(ask.DefaultExt, "csv");
    const QString file = dir.File(QStringLiteral("chosen.csv"));
    EXPECT_FALSE(QFile::exists(file));
    dialogs.Push(mrOk, file);
    ChooseFromMenu(f, f.SaveAsCSV1);
    EXPECT_EQ(Lines(ReadFile(file)).size(), 11);

    // Copy Bitmap and Copy WMF: the chart as a picture on the clipboard.
    QApplication::clipboard()->clear();
    ChooseFromMenu(f, f.CopyBitmap1);
    EXPECT_EQ(QApplication::clipboard()->image().size(), f.Chart->size());
    QApplication::clipboard()->clear();
    ChooseFromMenu(f, f.CopyWMF1);
    EXPECT_EQ(QApplication::clipboard()->image().size(), f.Chart->size());

    // Clear Data: every series empty; the table is the header alone.
    ChooseFromMenu(f, f.mnClear);
    for (TChartSeries* s : f.AllSeries())
        EXPECT_EQ(s->Count(), 0);
    ASSERT_TRUE(f.SaveAsCSV(file, true));
    EXPECT_EQ(ReadFile(file), QByteArray("Time;PT100;Mat;PWM0;PWM1;\r\n"));
}

TEST(TChartFrameMenu, ADayOfPointsPaintsAndIsWrittenWhole)
{
    TTempFolder dir;
    TChartFrame f;
    f.srPWM1->Active = true;
    const int n = 86400;
    for (int i = 0; i < n; ++i) {
        const double x = Start + i * Second;
        const double heat = std::min(1.0, i / 20000.0);
        f.srPT100->AddXY(x, 23 + 60 * heat + 0.3 * std::sin(i / 300.0));
        f.srMat->AddXY(x, 25 + 70 * heat + 0.5 * std::sin(i / 200.0));
        f.srPWM->AddXY(x, i < 20000 ? 1000 : 350 + 100 * std::sin(i / 500.0));
        f.srPWM1->AddXY(x, i < 20000 ? 600 : 150);
    }
    f.resize(420, 260);
    f.show();
    const QImage img = f.ChartImage();
    EXPECT_TRUE(img.save(TestOutputPath(QStringLiteral("heat_chart_day.png"))));
    // No title and no legend: the plot takes the frame.
    EXPECT_TRUE(f.Chart->LegendRect().isEmpty());
    EXPECT_GT(f.Chart->ChartRect().width(), f.width() * 3 / 4);
    // The right axis holds the duties, the left one the temperatures.
    const TFChart::TAxisRange r = f.Chart->AxisRange();
    EXPECT_LT(r.YMax, 200);
    EXPECT_GT(r.Y2Max, 999);
    const QString file = dir.File(QStringLiteral("day.csv"));
    ASSERT_TRUE(f.SaveAsCSV(file, true));
    EXPECT_EQ(Lines(ReadFile(file)).size(), n + 1);
}
