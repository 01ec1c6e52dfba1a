// The range model of a current input on the group A tables: defaults,
// conversions, the search, the selection walk and the settings.
#include "engine/KQRanges.h"

#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct TGroupA : ::testing::Test {
    TCurrentSensor Ref{QStringLiteral("Ref"), 3, 4};
    TCurrentSensor Test{QStringLiteral("Tst"), 5, 4};
    TGroupA() { FillDefaultRanges(Ref, Test, true); }
    std::pair<int, int> Sel() const { return {Test.ShuntIdx(), Test.GainIdx()}; }
};

}  // namespace

TEST_F(TGroupA, DefaultTablesAndConversions)
{
    ASSERT_EQ(Ref.Shunts.size(), 3u);
    ASSERT_EQ(Test.Shunts.size(), 5u);
    EXPECT_EQ(Test.Shunts[0]->Name, QString::fromUtf8("0.022\u03A9 (3-15A)"));
    EXPECT_EQ(Ref.Shunts[2]->Name, QString::fromUtf8("2200 \u03A9 (20-75\u00B5A"));
    EXPECT_EQ(Test.Gains[3]->Name, QStringLiteral("10x"));
    EXPECT_EQ(Test.Rsv, 0.02);
    EXPECT_FALSE(Test.Shunts[2]->ActiveShunt);
    EXPECT_TRUE(Test.Shunts[3]->ActiveShunt);
    EXPECT_EQ(Test.Shunts[0]->ShuntGainIdx(), gnGain5);
    EXPECT_EQ(Test.Shunts[3]->ShuntGainIdx(), gnGain1);

    // Group B carries device range numbers and shunt-gain codes.
    TCurrentSensor r(QStringLiteral("Ref"), 3, 4), t(QStringLiteral("Tst"), 4, 4);
    FillDefaultRanges(r, t, false);
    ASSERT_EQ(t.Shunts.size(), 4u);
    EXPECT_EQ(r.Shunts[0]->ShuntIdx, 1);
    EXPECT_EQ(r.Shunts[0]->GainIdx, gnGain5);
    EXPECT_EQ(t.Shunts[3]->ShuntIdx, 3);
    EXPECT_EQ(t.Rsv, 0);
    EXPECT_TRUE(IsRangeGroupA(6350));
    EXPECT_FALSE(IsRangeGroupA(6390));

    // A limit at level x of full scale is the current giving x / 0.8 of the
    // ADC's voltage: shunt 2 (1 ohm, shunt gain 5), gain 10x.
    Test.SetShuntIdx(2);
    Test.SetGainIdx(3);
    EXPECT_NEAR(Test.UpperLimit(2, 3), 0.9 / 0.8 * 2.5 / 10 / 5 / 1, 1e-15);
    EXPECT_NEAR(Test.Current(Test.ADCFullScale), 2.5 / 10 / 5, 1e-15);
    EXPECT_NEAR(Test.GainCorr(), 10 * Test.ADCFullScale / 2.5 * 5, 1e-6);
    EXPECT_NEAR(Test.TotalGainCorr(), Test.GainCorr() * 1 * 1, 1e-6);  // shunt code gnGain1, 1 ohm
    EXPECT_EQ(Test.ActShuntInCircuit(), 1);
    Test.SetShuntIdx(3);
    EXPECT_EQ(Test.ActShuntInCircuit(), 0);
    EXPECT_TRUE(Test.ShuntOnSensor() == (Test.ActShuntStage().ShuntIdx > 1));
}

TEST_F(TGroupA, FindRangeCases)
{
    struct TCase {
        double Peak, RMS;
        int StartShunt, StartGain;
        bool Result;
        int Shunt, Gain;
        const char* Why;
    };
    const TCase cases[] = {
        {0.2, 0, 0, 0, true, 2, 1, "last gain of shunt 1, then the next shunt's gain 1"},
        {0.1, 0, 0, 0, true, 2, 2, "the overlap goes to the more sensitive stage"},
        {1e-6, 0, 0, 0, true, 4, 3, "below every window: highest sensitivity"},
        {100, 0, 1, 2, false, 1, 2, "above every window: nothing changes"},
        {0.05, 0.3 / std::sqrt(2.0), 0, 0, true, 1, 3, "the RMS value raises the peak"},
    };
    for (const TCase& c : cases) {
        Test.SetShuntIdx(c.StartShunt);
        Test.SetGainIdx(c.StartGain);
        EXPECT_EQ(Test.FindRange(c.Peak, c.RMS), c.Result) << c.Why;
        EXPECT_EQ(Sel(), std::make_pair(c.Shunt, c.Gain)) << c.Why;
    }
    // The same search again changes nothing.
    Test.SetShuntIdx(2);
    Test.SetGainIdx(2);
    EXPECT_FALSE(Test.FindRange(0.1, 0));
    EXPECT_EQ(Sel(), std::make_pair(2, 2));
}

TEST_F(TGroupA, PowerAndLowLevelSteps)
{
    // Gain 0 of shunt 3 (150 ohm) over its power: one shunt down, last gain.
    Test.Shunts[3]->MaxPower = 0.005;
    const double rms = 0.01 / std::sqrt(2.0);
    EXPECT_TRUE(Test.IsOverPower(rms, 3, 0));
    EXPECT_FALSE(Test.IsOverPower(rms, 3, 1));  // only gain 0 is judged
    EXPECT_FALSE(Test.IsOverPower(rms, 2, 0));  // no limit set
    EXPECT_FALSE(Test.IsOverPower(rms, 5, 0));  // beyond the table
    EXPECT_TRUE(Test.FindRange(0.01, rms));
    EXPECT_EQ(Sel(), std::make_pair(2, 3));
    Test.SetToLowestSensitivity();
    Test.SetShuntIdx(3);
    EXPECT_TRUE(Test.CheckPower(rms));  // over power in the active range: searched again
    EXPECT_EQ(Sel(), std::make_pair(2, 3));

    // A low-level step at the last shunt stays inside the table.
    Test.Shunts[4]->LowLevelRange = 0.5;
    Test.SetToLowestSensitivity();
    EXPECT_TRUE(Test.FindRange(3e-4, 0));
    EXPECT_EQ(Sel(), std::make_pair(4, 1));
}

TEST_F(TGroupA, ADCFindRangeBelow4000Counts)
{
    // From the lowest sensitivity: found at shunt 3, then one shunt down with gain 0.
    EXPECT_TRUE(Test.ADCFindRange(3000, 0));
    EXPECT_EQ(Sel(), std::make_pair(2, 0));
    // At the highest sensitivity nothing moves, but the result is true.
    Test.SetToHighestSensitivity();
    EXPECT_TRUE(Test.ADCFindRange(1000, 0));
    EXPECT_EQ(Sel(), std::make_pair(4, 3));
}

TEST_F(TGroupA, SelectionWalkEndStopsAndIndexErrors)
{
    EXPECT_FALSE(Test.DoDecSensitivity());
    EXPECT_FALSE(Test.DoLowerShunt());
    EXPECT_TRUE(Test.DoIncSensitivity());
    EXPECT_EQ(Sel(), std::make_pair(0, 1));
    Test.SetGainIdx(3);
    EXPECT_TRUE(Test.DoIncSensitivity());  // last gain: next shunt, gain 0
    EXPECT_EQ(Sel(), std::make_pair(1, 0));
    EXPECT_TRUE(Test.DoDecSensitivity());  // gain 0: previous shunt, last gain
    EXPECT_EQ(Sel(), std::make_pair(0, 3));
    EXPECT_TRUE(Test.DoLowerShunt());  // shunt 0 with a gain: gain 0 only
    EXPECT_EQ(Sel(), std::make_pair(0, 0));
    Test.SetToHighestSensitivity();
    EXPECT_FALSE(Test.DoIncSensitivity());
    EXPECT_EQ(Sel(), std::make_pair(4, 3));
    Test.SetGainIdx(0);
    EXPECT_TRUE(Test.DoLowerShunt());
    EXPECT_EQ(Sel(), std::make_pair(3, 0));

    try {
        Test.SetShuntIdx(5);
        FAIL() << "no error";
    } catch (const ERangeError& e) {
        EXPECT_STREQ(e.what(), "ShuntIdx Error");
    }
    EXPECT_THROW(Test.SetGainIdx(-1), ERangeError);
    EXPECT_EQ(Sel(), std::make_pair(3, 0));

    // The device's report: the first shunt with that range number, the first
    // gain stage with that code; a value matching nothing leaves that part.
    for (int i = 0; i < 5; ++i)
        Test.Shunts[size_t(i)]->ShuntIdx = i + 10;
    Test.Gains[2]->GainIdx = gnGain5;
    EXPECT_TRUE(Test.SetWithHWRanges(11, gnGain5));
    EXPECT_EQ(Sel(), std::make_pair(1, 2));
    EXPECT_FALSE(Test.SetWithHWRanges(11, gnGain5));
    EXPECT_FALSE(Test.SetWithHWRanges(99, gnGain10));
    EXPECT_EQ(Sel(), std::make_pair(1, 2));
}

TEST_F(TGroupA, SettingsRoundTripInKeyOrder)
{
    TTempFolder tmp;
    const QString file = tmp.File(QStringLiteral("ranges.cfg"));
    Test.Shunts[1]->GainFact = 1.0001;
    Test.Shunts[1]->Phase = 0.002;
    Test.Shunts[4]->MaxPower = 0.25;
    Test.Shunts[4]->LowLevelRange = 0.1;
    Test.Gains[3]->GainFact = 0.9998;
    Test.AutoRangeLevelLow = 0.2;
    ASSERT_TRUE(Test.StoreSettings(file, QStringLiteral("TestSensor")));

    TIniFile ini(file);
    const QStringList keys = ini.ReadSection(QStringLiteral("TestSensor"));
    const QStringList shunt0 = keys.mid(0, 14);
    EXPECT_EQ(shunt0.join(QLatin1Char(',')),
              QStringLiteral("Shunt[0].Name,Shunt[0].Gain,Shunt[0].GainFact,Shunt[0].GainIdx,Shunt[0].Phase,"
                             "Shunt[0].PhaseExt,Shunt[0].ShuntIdx,Shunt[0].Shunt,Shunt[0].ActiveShunt,Shunt[0].Ls,"
                             "Shunt[0].Rs,Shunt[0].MaxPower,Shunt[0].MaxCurrent,Shunt[0].LowLevelRange"));
    EXPECT_EQ(keys.mid(70, 6).join(QLatin1Char(',')),
              QStringLiteral("Gain[0].Name,Gain[0].Gain,Gain[0].GainFact,Gain[0].GainIdx,Gain[0].Phase,"
                             "Gain[0].PhaseExt"));
    EXPECT_EQ(keys.mid(keys.size() - 3).join(QLatin1Char(',')),
              QStringLiteral("AutoRangeLevelLow,AutoRangeLevelHigh,Rsv"));

    TCurrentSensor ref2(QStringLiteral("Ref"), 3, 4), back(QStringLiteral("Tst"), 5, 4);
    FillDefaultRanges(ref2, back, true);
    back.LoadSettings(file, QStringLiteral("TestSensor"));
    EXPECT_EQ(back.Shunts[1]->GainFact, 1.0001);
    EXPECT_EQ(back.Shunts[1]->Phase, 0.002);
    EXPECT_EQ(back.Shunts[4]->MaxPower, 0.25);
    EXPECT_EQ(back.Shunts[4]->LowLevelRange, 0.1);
    EXPECT_EQ(back.Gains[3]->GainFact, 0.9998);
    EXPECT_EQ(back.AutoRangeLevelLow, 0.2);
    EXPECT_EQ(back.Shunts[0]->Name, Test.Shunts[0]->Name);
    EXPECT_EQ(back.HighestPassiveShuntIdx(), 2);  // 1 ohm is the largest passive shunt

    // A shorter list shrinks the table; a capital O of a name becomes the ohm sign.
    TIniFile small;
    small.SetFileName(tmp.File(QStringLiteral("small.cfg")));
    for (int i = 0; i < 3; ++i)
        small.WriteString(QStringLiteral("TestSensor"), QStringLiteral("Shunt[%1].Name").arg(i),
                          QStringLiteral("1 O ROOM"));
    ASSERT_TRUE(small.UpdateFile());
    back.SetToHighestSensitivity();
    back.LoadSettings(small.FileName(), QStringLiteral("TestSensor"));
    ASSERT_EQ(back.Shunts.size(), 3u);
    EXPECT_EQ(back.ShuntIdx(), 2);  // the selection stays inside the table
    EXPECT_EQ(back.Shunts[2]->Name, QString::fromUtf8("1 \u03A9 R\u03A9\u03A9M"));
    EXPECT_EQ(back.Shunts[2]->GainFact, 1);  // keys missing: values kept
    EXPECT_EQ(back.AutoRangeLevelLow, 0.2);
}

TEST(KQRanges, HighestPassiveShuntKnownAfterAnyLoad)
{
    // A file without a shunt table keeps the tables in use, and their largest
    // passive shunt is known after the load all the same.
    struct Case {
        const char* name;
        QByteArray file;
        bool groupA;
        int highestPassive;
    };
    const Case cases[] = {
        {"empty file", "", true, 2},
        {"other section", "[RefSensor]\nShunt[0].Name=x\n", true, 2},
        {"levels only", "[TestSensor]\nAutoRangeLevelLow=0.1\n", true, 2},
        {"empty file, group B", "", false, 1},
    };
    TTempFolder tmp;
    for (const Case& c : cases) {
        const QString file = tmp.File(QStringLiteral("ranges.cfg"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.file);
        f.close();
        TCurrentSensor ref(QStringLiteral("Ref"), 3, 4), test(QStringLiteral("Tst"), 5, 4);
        FillDefaultRanges(ref, test, c.groupA);
        test.LoadSettings(file, QStringLiteral("TestSensor"));
        EXPECT_EQ(test.HighestPassiveShuntIdx(), c.highestPassive) << c.name;
    }
}

// A gain step up on the RMS current only where the ADC search, given the
// peak that current then makes, does not step back: no swing between two
// stages. The
// reference input at 77.6 µA (2 kV on 123.45 pF) among others.
TEST_F(TGroupA, HigherGainOnlyWhereTheADCSearchKeepsIt)
{
    for (double rms = 2e-6; rms < 2e-2; rms *= 1.07) {
        for (int g = 0; g < Ref.LastGain(); ++g) {
            Ref.SetShuntIdx(2);
            Ref.SetGainIdx(g);
            if (!Ref.CheckIfHigherGainPossible(rms))
                continue;
            // The ADC peak of that current in the new range, in counts.
            const double counts = std::sqrt(2.0) * rms / Ref.Current(1.0);
            EXPECT_LT(counts, Ref.ADCFullScale * Ref.AutoRangeLevelHigh) << rms << " A from gain " << g;
            // The search may go on to a more sensitive stage, never back.
            const int promoted = Ref.GainIdx();
            Ref.ADCFindRange(counts, rms);
            EXPECT_EQ(Ref.ShuntIdx(), 2) << rms << " A from gain " << g;
            EXPECT_GE(Ref.GainIdx(), promoted) << rms << " A from gain " << g;
        }
    }
}
