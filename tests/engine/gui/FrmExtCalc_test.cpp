// The "Extended Calculation" tool window: it hands the frequency-variation
// method to the global state while it lives, shows the points that the method
// reports from the evaluating thread, and keeps its place in the settings file.
#include "engine/gui/FrmExtCalc.h"

#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQResults.h"
#include "platform/IniFile.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QStatusBar>
#include <gtest/gtest.h>

#include <thread>

namespace {

QString OutputFile(const QString& Name)
{
    QDir d(QDir::current().filePath(QStringLiteral("test-output")));
    d.mkpath(QStringLiteral("."));
    return d.filePath(Name);
}

}  // namespace

TEST(FrmExtCalc, ShowsTheMethodsPointsAndKeepsItsPlace)
{
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{QStringLiteral("/SIM")};
    TKQGlobal g(nullptr, env);
    g.SetSimTimerEnabled(false);
    ASSERT_FALSE(g.FreqVar().Exists());
    {
        TFrmExtCalc w(g);
        w.show();
        QApplication::processEvents();
        ASSERT_TRUE(w.isVisible());
        EXPECT_TRUE(g.FreqVar().Exists());
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Extended Calculation"));
        EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);

        // The method starts around an interference at 50.5 Hz (simulation: 50 Hz).
        {
            std::lock_guard<TKQResultsExt> l(*g.KQResults);
            w.Method().StartFreqVariation();
        }
        // Points reported from another thread arrive on the chart.
        std::thread evaluating([&] {
            w.Method().OnChartPoint(52.0, 0.0101, fvAqua);
            w.Method().OnChartPoint(52.0, 0.0100, fvBlue);
            w.Method().OnChartPoint(48.0, 0.0141, fvAqua);
            w.Method().OnChartPoint(48.0, 0.0140, fvBlue);
            w.Method().OnChartPoint(50.0, 0.0120, fvGreen);
        });
        evaluating.join();
        QApplication::processEvents();
        EXPECT_EQ(w.Chart1->Points.size(), 5u);
        EXPECT_EQ(w.Chart1->Spline.size(), 2u);
        EXPECT_NEAR(w.Chart1->AxisMin, 0.95 * 48, 1e-9);
        EXPECT_NEAR(w.Chart1->AxisMax, 1.05 * 52, 1e-9);
        w.resize(352, 252);  // larger for the picture
        QApplication::processEvents();
        EXPECT_TRUE(w.grab().save(OutputFile(QStringLiteral("FrmExtCalc.png"))));

        // ResetChart clears the series.
        w.ResetChart();
        QApplication::processEvents();
        EXPECT_TRUE(w.Chart1->Points.empty());

        // The operator moves the window and closes it.
        w.move(40, 30);
        w.close();
    }
    // The method left the evaluation; its window's place is in the settings file.
    EXPECT_FALSE(g.FreqVar().Exists());
    const TIniFile ini(KQWinCFGFileName);
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("FrmExtCalc")));
    EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("FrmExtCalc"), QStringLiteral("DeltaFreq"), 0), 2.0);
}
