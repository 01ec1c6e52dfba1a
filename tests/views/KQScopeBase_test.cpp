// The oscilloscope view at data level: axis scaling from the data and by
// mode, the mapping of samples to trace points, the channel flags, the mode
// switches with their change notice, and the channel flags in the settings.
#include "views/KQScopeBase.h"

#include "core/WinTools.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "platform/IniFile.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

// Hands made-up channels to TKQScopeBase::DrawChannelData and reads back the chart's axes and
// trace points, with no window shown. Samples are counts, plotted as count * 100 / FS, so this
// constant (2 to the power of 23) stands for 100 on the left axis. The bottom axis comes from the
// data size noted by the drawing before, which is why tests draw the same array twice before they
// look at horizontal values. Mode switches and settings are checked on the same object through its
// flags, axes, notices and the settings file.
constexpr double FS = 8388608.0;

// A channel with Count samples from Sample(i) and its trigger position.
std::unique_ptr<TChannelData> Channel(int Count, const std::function<int32_t(int)>& Sample, int TrgPos = 0)
{
    // Room for at least one sample is reserved, so a Count of 0 does not ask for an empty channel.
    auto c = std::make_unique<TChannelData>(std::max(Count, 1));
    // Samples are numbered from 1 to Count, unlike the channels, which count from 0.
    for (int i = 1; i <= Count; ++i)
        c->SetValue(i, Sample(i));
    c->TrgPos = TrgPos;
    return c;
}

// Builds channels of equal length; Sample gets the channel from 0 and the sample number from 1.
TChannelDataArray Array(int Channels, int Count, const std::function<int32_t(int ch, int i)>& Sample)
{
    TChannelDataArray a;
    for (int ch = 0; ch < Channels; ++ch)
        a.push_back(Channel(Count, [&](int i) { return Sample(ch, i); }));
    return a;
}

// Sine of amplitude A (counts), 100 samples a period.
int32_t Sine(double A, int i) { return int32_t(std::lround(A * std::sin(2 * M_PI * i / 100.0))); }

}  // namespace

// Checks the constructed state and then what each draw mode does to the two axes.
TEST(KQScopeBase, ConstructionAndModeScaling)
{
    TKQScopeBase s;
    // The fields as constructed, with scdAll applied.
    EXPECT_EQ(s.MaxChannels(), 0);
    EXPECT_TRUE(s.IsAutoScale);
    EXPECT_FALSE(s.IsLissajous);
    EXPECT_EQ(s.XScaleDiv, 8);
    EXPECT_EQ(s.YScaleDiv, 9);
    EXPECT_DOUBLE_EQ(s.XScaleFactor, std::sqrt(2.0));
    EXPECT_EQ(s.Chart1->Series.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(s.EnableChannels(i));
        EXPECT_TRUE(s.VisibleChannels(i));
    }
    EXPECT_TRUE(s.DrawThread != nullptr);

    // Each axis stands where the other one reads 0. From -0.005 to 0.05 that is 0.005 / 0.055,
    // about 9.09 % of the width; symmetric ranges give 50 %.
    struct TCase {
        TScopeDrawMode Mode;
        double XMin, XMax, XInc, YMin, YMax, YInc, LeftPos, BottomPos;
    } cases[] = {
        {scdAll, -0.005, 0.05, 0.02, -900, 900, 200, 0.005 / 0.055 * 100, 50},
        {scdScaleX, -0.005, 0.05, 0.02, -1, 1, 1, 0.005 / 0.055 * 100, 50},
        {scdScaleY, -10, 10, 5, -900, 900, 200, 50, 50},
        {scdNone, -10, 10, 5, -1, 1, 1, 50, 50},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Mode));
        // Both axes start with ranges that no scaling mode produces, so an axis left alone by the
        // mode can be recognised.
        s.Chart1->BottomAxis = TScopeAxis{true, -10, 10, 5, 0, {}};
        s.Chart1->LeftAxis = TScopeAxis{true, -1, 1, 1, 0, {}};
        s.SetScope(c.Mode);
        const TScopeAxis& b = s.Chart1->BottomAxis;
        const TScopeAxis& l = s.Chart1->LeftAxis;
        EXPECT_NEAR(b.Minimum, c.XMin, 1e-12);
        EXPECT_NEAR(b.Maximum, c.XMax, 1e-12);
        EXPECT_NEAR(b.Increment, c.XInc, 1e-12);
        EXPECT_NEAR(l.Minimum, c.YMin, 1e-12);
        EXPECT_NEAR(l.Maximum, c.YMax, 1e-12);
        EXPECT_NEAR(l.Increment, c.YInc, 1e-12);
        EXPECT_NEAR(l.PositionPercent, c.LeftPos, 1e-9);
        EXPECT_NEAR(b.PositionPercent, c.BottomPos, 1e-9);
        // Automatic is cleared on the bottom axis only by the modes that scale X; the other two
        // leave the preset true.
        EXPECT_EQ(b.Automatic, c.Mode == scdScaleY || c.Mode == scdNone);
    }
}

// Follows the left axis from the amplitudes of the first two channels and the bottom axis from the
// number of samples.
TEST(KQScopeBase, AxesFromTheData)
{
    // The larger amplitude counts, with 10 % added: FS / 2 is 50, so the axis ends at 55; with
    // factor 0.5 it ends at 27.5. Without auto scale 100 takes the place of the amplitude. The
    // increment is the span over 9 divisions, rounded up to a step of 1, 2 or 5: 110 / 9 is about
    // 12.2 and gives 20. A flat signal has no swing to scale from and ends at -100 to 900.
    struct TCase {
        const char* Name;
        bool AutoScale;
        double YScopeFactor;
        double A1, A2;  // amplitudes of channels 1 and 2 (counts); < 0: flat at -A
        double YMin, YMax, YInc;
    } cases[] = {
        {"no auto scale", false, 1, 1000, 1000, -110, 110, 50},
        {"no auto scale, factor 2", false, 2, 1000, 1000, -220, 220, 100},
        {"flat signal", true, 1, -1000, -1000, -100, 900, 200},
        {"two amplitudes", true, 1, FS / 2, FS / 10, -55, 55, 20},
        {"two amplitudes, factor 0.5", true, 0.5, FS / 10, FS / 2, -27.5, 27.5, 10},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKQScopeBase s;
        s.IsAutoScale = c.AutoScale;
        s.YScopeFactor = c.YScopeFactor;
        const TChannelDataArray a = Array(7, 400, [&](int ch, int i) -> int32_t {
            // Channels 3 to 7 swing over the full scale. If they counted, the axis would end at
            // 110 instead of 55, so the table also shows that they are left out.
            const double amp = ch == 0 ? c.A1 : ch == 1 ? c.A2 : FS;
            return amp < 0 ? int32_t(-amp) : Sine(amp, i);
        });
        s.DrawChannelData(a, 0);
        const TScopeAxis& l = s.Chart1->LeftAxis;
        EXPECT_NEAR(l.Minimum, c.YMin, 1e-6);
        EXPECT_NEAR(l.Maximum, c.YMax, 1e-6);
        EXPECT_NEAR(l.Increment, c.YInc, 1e-9);
        EXPECT_FALSE(l.Automatic);
        // Bottom axis from the size of the channel drawn before: 400 * 0.1.
        s.DrawChannelData(a, 0);
        EXPECT_EQ(s.DataSize, 400);
        EXPECT_DOUBLE_EQ(s.Chart1->BottomAxis.Maximum, 40);
        // A tenth of the 40 is added to the left of zero, which makes the span of 44 used for the
        // increment.
        EXPECT_DOUBLE_EQ(s.Chart1->BottomAxis.Minimum, -4);
        EXPECT_DOUBLE_EQ(s.Chart1->BottomAxis.Increment, 10);  // 44 / 8 -> 10
        // Channel 1's extremes.
        std::lock_guard<TChannelData> g(*a[0]);
        // The lock is taken after the last drawing, so DrawChannelData never runs here while this
        // test holds the channel.
        EXPECT_EQ(s.Min, a[0]->Min);
        EXPECT_EQ(s.Max, a[0]->Max);
    }
}

// Compares single trace points with the samples they come from, for several trigger positions and
// offsets.
TEST(KQScopeBase, TraceMapping)
{
    // Sample i is i * 1000 counts; 100 samples: the bottom axis ends at 10.
    struct TCase {
        const char* Name;
        // The trigger sample is drawn at x = XOffset and the following ones 1 apart: with trigger
        // 5 and offset 2.5, sample 6 is at 3.5. Trigger 0 names no sample, so sample 1 is used for
        // the first two points.
        int TrgPos;
        double XOffset, YOffset;
        // The y values are in counts; the check below converts them to the axis scale.
        std::vector<QPointF> First;  // the first points
        // Points have to lie below the axis end of 10: from 0 that leaves 10 points, from 2.5 it
        // leaves 8 (the last at 9.5), and from -3 it leaves 13.
        int Count;
        double LastX;
    } cases[] = {
        {"trigger 0: sample 1 twice", 0, 0, 0, {{0, 1000}, {1, 1000}, {2, 2000}}, 10, 9},
        {"trigger 5", 5, 0, 0, {{0, 5000}, {1, 6000}}, 10, 9},
        {"X offset", 5, 2.5, 0, {{2.5, 5000}, {3.5, 6000}}, 8, 9.5},
        {"negative X offset", 5, -3, 0, {{-3, 5000}}, 13, 9},
        {"Y offset truncated", 5, 0, 3.7, {{0, 5000}}, 10, 9},
        {"trigger beyond the data", 101, 0, 0, {}, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKQScopeBase s;
        s.IsAutoScale = false;
        s.XOffset[0] = c.XOffset;
        s.YOffset[0] = c.YOffset;
        // Two channels are needed because DrawChannelData ignores an array with fewer.
        TChannelDataArray a = Array(2, 100, [](int, int i) { return int32_t(i * 1000); });
        a[0]->TrgPos = c.TrgPos;
        s.DrawChannelData(a, 0);  // sets DataSize
        s.DrawChannelData(a, 0);
        const std::vector<QPointF>& p = s.Series(0).Points;
        // ASSERT, because the loop below indexes the points and must not run past a shorter trace.
        ASSERT_EQ(int(p.size()), c.Count);
        // The offset loses its fraction before it is added, and it is added after the conversion
        // to the axis scale: 3.7 raises each point by 3.
        const double d = std::trunc(c.YOffset);
        for (size_t k = 0; k < c.First.size(); ++k) {
            EXPECT_DOUBLE_EQ(p[k].x(), c.First[k].x());
            EXPECT_DOUBLE_EQ(p[k].y(), c.First[k].y() * 100 / FS + d);
        }
        // The case with the trigger beyond the data has no points, and back() must not be called
        // on an empty vector.
        if (!p.empty()) {
            EXPECT_DOUBLE_EQ(p.back().x(), c.LastX);
            EXPECT_LT(p.back().x(), s.Chart1->BottomAxis.Maximum);  // points at the axis end are dropped
        }
    }
}

// Goes through the reasons for a trace to end up empty and checks that the remaining channels are
// still drawn.
TEST(KQScopeBase, ChannelSelection)
{
    TKQScopeBase s;
    // The amplitudes differ per channel but none is 0, so an empty trace can only come from the
    // selection.
    TChannelDataArray a = Array(7, 200, [](int ch, int i) { return Sine(FS / (ch + 2), i); });
    s.DrawChannelData(a, 0);
    s.DrawChannelData(a, 0);
    for (int i = 0; i < 7; ++i)
        EXPECT_GT(s.Series(i).Count(), 0) << i;
    // The chart has eight traces for seven channels; the last one gets no data.
    EXPECT_EQ(s.Series(7).Count(), 0);
    EXPECT_EQ(s.Series(6).Color, clWhite);

    // MaxChannels 2 (the measured-value frame's): channels 3 .. 7 cleared.
    s.SetMaxChannels(2);
    // The limit takes effect through the second argument. The calls above passed 0 and drew the
    // seven channels, so 0 means no limit.
    s.DrawChannelData(a, s.MaxChannels());
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(s.Series(i).Count() > 0, i < 2) << i;

    // Disabled, invisible and empty channels end empty; the others are drawn.
    s.SetMaxChannels(0);
    s.SetEnableChannels(1, false);
    s.SetVisibleChannels(2, false);
    {
        // The inner block releases the lock before DrawChannelData is called with the same
        // channel.
        std::lock_guard<TChannelData> g(*a[3]);
        // The samples stay stored; it is the count of valid ones that makes the channel empty.
        a[3]->NrOfValids = 0;
    }
    s.DrawChannelData(a, 0);
    const bool drawn[7] = {true, false, false, false, true, true, true};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(s.Series(i).Count() > 0, drawn[i]) << i;

    // Fewer than two channels: nothing changes.
    const long redraws = s.RedrawCount();
    TChannelDataArray one = Array(1, 10, [](int, int) { return 0; });
    s.DrawChannelData(one, 0);
    // An array that is too short causes no redraw, and the traces of the last drawing stay instead
    // of being cleared.
    EXPECT_EQ(s.RedrawCount(), redraws);
    EXPECT_GT(s.Series(0).Count(), 0);
    TChannelDataArray none;
    s.DrawChannelData(none, 0);
    EXPECT_GT(s.Series(0).Count(), 0);

    // An index outside 0 .. 7 is a range error naming the property.
    auto what = [](const std::function<void()>& f) {
        // Only out_of_range is turned into text; another kind of exception would leave the lambda
        // and fail the test.
        try {
            f();
        } catch (const std::out_of_range& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(what([&] { (void)s.EnableChannels(8); }), "EnableChannel");
    EXPECT_EQ(what([&] { s.SetEnableChannels(-1, true); }), "EnableChannel");
    EXPECT_EQ(what([&] { (void)s.VisibleChannels(8); }), "VisibleChannels");
    EXPECT_EQ(what([&] { s.SetVisibleChannels(8, true); }), "VisibleChannels");
    // The last valid index is 7, even though the arrays drawn here hold seven channels.
    EXPECT_EQ(what([&] { (void)s.EnableChannels(7); }), "no error");
}

// Runs one scope through trigger levels, auto scale, Lissajous and difference mode; later steps
// build on the state left by earlier ones.
TEST(KQScopeBase, ModeSwitchesAndTriggerLevels)
{
    // Declared before the scope, so the window handle given to it stays valid for as long as the
    // scope lives.
    TBusRecorder rec;
    TKQScopeBase s;
    // Each channel gets its own offsets, so a level shifted by the wrong channel or a reset of too
    // many channels shows up.
    for (int i = 0; i < 8; ++i) {
        s.YOffset[size_t(i)] = 5 + i;
        s.XOffset[size_t(i)] = 7 + i;
    }
    // Trigger levels carry the offsets of channels 1 and 2.
    s.SetTriggerLevel(10, 20);
    // The stored levels include the vertical offsets: 10 + 5 = 15 and 20 + 6 = 26. GetTriggerLevel
    // takes them off again.
    EXPECT_DOUBLE_EQ(s.UTrgLevel, 15);
    EXPECT_DOUBLE_EQ(s.ITrgLevel, 26);
    double u = 0, i = 0;
    s.GetTriggerLevel(u, i);
    EXPECT_DOUBLE_EQ(u, 10);
    EXPECT_DOUBLE_EQ(i, 20);

    // Auto scale on clears only channels 1 and 2's offsets and tells MsgWindow.
    s.MsgWindow = rec.Handle;
    // A factor other than 1 is set so that its reset by auto scale can be seen.
    s.YScopeFactor = 3;
    s.SetAutoScale(false);
    // Switching auto scale off sends no notice; only switching it on does.
    EXPECT_EQ(rec.Count(wm_ScopeChanged), 0);
    s.SetAutoScale(true);
    EXPECT_TRUE(s.IsAutoScale);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(s.YOffset[size_t(k)], k < 2 ? 0 : 5 + k) << k;
        EXPECT_EQ(s.XOffset[size_t(k)], k < 2 ? 0 : 7 + k) << k;
    }
    EXPECT_EQ(s.YScopeFactor, 1);
    EXPECT_DOUBLE_EQ(s.Chart1->LeftAxis.Maximum, 900);
    EXPECT_DOUBLE_EQ(s.UTrgLevel, 0);
    EXPECT_DOUBLE_EQ(s.ITrgLevel, 0);
    // ASSERT, because the next lines read the last recorded message.
    ASSERT_EQ(rec.Count(wm_ScopeChanged), 1);
    EXPECT_EQ(rec.Items.back().WParam, 0);
    EXPECT_EQ(rec.Items.back().LParam, 0);

    // Lissajous keeps the axes and gives them back; every switch clears the traces.
    TChannelDataArray a = Array(2, 400, [](int ch, int i) { return Sine(FS / (ch + 2), i); });
    s.DrawChannelData(a, 0);
    s.DrawChannelData(a, 0);
    // Without points here, the check for cleared traces after the switch would prove nothing.
    ASSERT_GT(s.Series(0).Count(), 0);
    s.SetLissajous(true);
    EXPECT_TRUE(s.IsLissajous);
    EXPECT_EQ(s.Series(0).Count(), 0);
    s.SetLissajous(false);
    EXPECT_FALSE(s.IsLissajous);
    EXPECT_DOUBLE_EQ(s.Chart1->LeftAxis.Maximum, 900);
    // The drawings had moved the axes to the data, with ends at 55 and 40. After Lissajous is
    // switched off they stand at 900 and 0.05, the same ends that scdAll sets.
    EXPECT_DOUBLE_EQ(s.Chart1->BottomAxis.Maximum, 0.05);
    s.SetDifference(true);
    EXPECT_TRUE(s.IsDifference);
    // Both modes still draw time traces.
    s.DrawChannelData(a, 0);
    s.DrawChannelData(a, 0);
    EXPECT_GT(s.Series(0).Count(), 0);
}

// Stores the flags of one scope and loads them into a second one that has the same owner and name.
TEST(KQScopeBase, ChannelFlagsInTheSettingsFile)
{
    TKQGlobalFolders folders;
    TComponent form;
    form.SetName(QStringLiteral("ScopeForm"));
    // The section joins the owner's name and the component's own, so both names must be set before
    // settings are stored or loaded.
    const QString section = QStringLiteral("ScopeForm.KQScopeBase1");
    {
        // The block ends the first scope before a second one with the same name is created on the
        // form.
        TKQScopeBase s(&form);
        s.SetName(QStringLiteral("KQScopeBase1"));
        EXPECT_EQ(ComponentFullName(&s), section);
        s.SetEnableChannels(3, false);
        s.SetVisibleChannels(5, false);
        s.StoreSettings();
    }
    const TIniFile ini(KQWinCFGFileName);
    // The default passed to each read differs from the expected value, so a missing key fails the
    // check instead of passing unnoticed.
    EXPECT_DOUBLE_EQ(ini.ReadFloat(section, QStringLiteral("YMax"), 0), 900);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(section, QStringLiteral("XMax"), 0), 0.05);
    EXPECT_FALSE(ini.ReadBool(section, QStringLiteral("EnableChannel[3]"), true));
    EXPECT_TRUE(ini.ReadBool(section, QStringLiteral("EnableChannel[4]"), false));
    EXPECT_FALSE(ini.ReadBool(section, QStringLiteral("VisibleChannel[5]"), true));

    TKQScopeBase t(&form);
    t.SetName(QStringLiteral("KQScopeBase1"));
    t.SetVisibleChannels(0, false);  // no key would keep it; the file has one
    t.LoadSettings();
    // Flags 3 and 5 come back as false and the others as true, including the visibility of channel
    // 0 that was switched off just before loading.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(t.EnableChannels(i), i != 3) << i;
        EXPECT_EQ(t.VisibleChannels(i), i != 5) << i;
    }
}
