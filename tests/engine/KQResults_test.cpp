// The result set: creation from the coefficient files, values, settings with
// the upgrade of old files, and the result calculations.
#include "engine/KQFolders.h"
#include "engine/KQResults.h"
#include "platform/Dialogs.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

// Exercises TKQResultsExt from creation through settings to the result calculations. The fixture
// points the program folder and two global hooks at itself, so a set built in a test reads the
// coefficient files from resources, reports failures into a list and sees the global state the
// test has put into G. A set reads its coefficient files while it is constructed, so a test that
// changes the folder or the failure hook has to do so first. The calculation tests feed in
// synthetic cosines and compare the results with values known in closed form.
constexpr double ResultsFs = 48828.125;
constexpr double ResultsPi = std::numbers::pi;
const double ResultsNaN = std::numeric_limits<double>::quiet_NaN();

// Replaces process-wide state for the length of one test. The hooks installed in SetUp capture
// this, so TearDown has to take them out before the fixture goes away.
class KQResultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FOldFolder = ProgramFolder;
        ProgramFolder = SourcePath(QStringLiteral("resources")) + QLatin1Char('/');
        FOldFailure = KQResultsStartFailure;
        KQResultsStartFailure = [this](const QString& m) { Failures << m; };
        // G is copied at each call of the hook, so a test may change it after the set was created
        // and the next calculation sees the change. HasGlobals = false plays a program without a
        // global state.
        KQResultsGlobals = [this](TKQResultsGlobals& g) {
            g = G;
            return HasGlobals;
        };
        // This state is shared by the sets and outlives them; without the reset, pass counts and
        // block lengths of an earlier test would carry over into the mixed phase test.
        KQResultsShared() = TKQResultsSharedState();
    }
    // The folder and the failure hook go back to what SetUp found, while the globals hook is
    // simply cleared, since its old value was not kept.
    void TearDown() override
    {
        ProgramFolder = FOldFolder;
        KQResultsStartFailure = FOldFailure;
        KQResultsGlobals = nullptr;
    }

    // A pair of channels: U = a cos(2 pi f t + u0), I = b cos(2 pi f t + u0 + phi).
    static std::unique_ptr<TUIDoubleData> Pair(int n, double f, double a, double b, double phi,
                                               double startTime = 0, double u0 = 0)
    {
        auto d = std::make_unique<TUIDoubleData>(n, true);
        // Mains and amplifier channels without a buffer: the pair's count is
        // that of U and I.
        d->MainsData = std::make_unique<TDoubleData>(0);
        d->AmpData = std::make_unique<TDoubleData>(0);
        for (TDoubleData* x : {d->UData.get(), d->IData.get()}) {
            x->NrOfValids = n;
            // The sample spacing is 1 / 48828.125 s = 20.48 microseconds.
            x->DeltaX = 1 / ResultsFs;
            x->Min = -1;
            x->Max = 1;
        }
        // Values are numbered from 1, so sample k lies at startTime + (k - 1) * DeltaX. Passing i
        // * n / ResultsFs as the start time for block i cuts consecutive blocks out of one
        // unbroken wave, which the continuity tests depend on.
        for (int k = 1; k <= n; ++k) {
            const long double t = startTime + (k - 1) / (long double)ResultsFs;
            const long double w = 2 * std::numbers::pi_v<long double> * f * t + u0;
            d->UData->SetValue(k, double(a * std::cos(w)));
            d->IData->SetValue(k, double(b * std::cos(w + phi)));
        }
        return d;
    }

    TKQResultsGlobals G;
    bool HasGlobals = true;
    // Messages in the order in which they were reported, one for each coefficient file that could
    // not be used.
    QStringList Failures;

private:
    QString FOldFolder;
    std::function<void(const QString&)> FOldFailure;
};

}  // namespace

TEST_F(KQResultsTest, ThreeSetsAreCreatedFromTheShippedFiles)
{
    TKQResultsExt working, mixed, copy;
    EXPECT_TRUE(Failures.isEmpty()) << Failures.join(QLatin1Char('\n')).toStdString();
    for (TKQResultsExt* r : {&working, &mixed, &copy}) {
        EXPECT_EQ(r->IIRResample.size(), 10u);
        EXPECT_EQ(r->IIRMatrix.size(), 4u);
        EXPECT_TRUE(r->IIRPhiSensor.empty());
        EXPECT_EQ(r->IIRFilter_UEff->Filter.size(), 2u);
        EXPECT_EQ(r->IIRFilter_PhiSensor->Filter.size(), 2u);
        EXPECT_EQ(r->IIRFilter_UEff->MaxCount(), 20);
    }
    // Each set is its own recursive lock.
    std::lock_guard a(working);
    // Locking a second time from the same thread would hang or be undefined with a plain mutex.
    // The guards are declared after the sets, so they release the lock before the sets are
    // destroyed.
    std::lock_guard b(working);
    // The copy can be locked while the working set is held, which shows that the lock is not
    // shared. The explicit unlock is needed because no guard owns this one.
    EXPECT_TRUE(copy.try_lock());
    copy.unlock();
}

TEST_F(KQResultsTest, MissingCoefficientFilesAreReportedAndCreationCompletes)
{
    TTempFolder tmp;
    // Has to happen before r is constructed, since that is when the files are read. Only one of
    // the four files is copied, so three failures are expected.
    ProgramFolder = tmp.Path() + QLatin1Char('/');
    QFile::copy(SourcePath(QStringLiteral("resources/IIR_URef.PRN")), tmp.File(QStringLiteral("IIR_URef.PRN")));
    TKQResultsExt r;
    // Asserted rather than expected, because the next lines index the list up to 2.
    ASSERT_EQ(Failures.size(), 3);
    EXPECT_TRUE(Failures[0].contains(QStringLiteral("can not start")));
    EXPECT_TRUE(Failures[0].contains(QStringLiteral("Following file is missing: \"IIRMatrix_1Hz.PRN\"")));
    EXPECT_TRUE(Failures[1].contains(QStringLiteral("\"IIRResample.PRN\"")));
    EXPECT_TRUE(Failures[2].contains(QStringLiteral("\"IIR_PhiSensor.PRN\"")));
    EXPECT_TRUE(r.IIRMatrix.empty());
    EXPECT_DOUBLE_EQ(r.IIRFilter_PhiSensor->AddVal(3), 3);  // passes without coefficients
}

// A coefficient file that would ask for a matrix out of proportion to its
// size is reported like a missing one.
TEST_F(KQResultsTest, ACoefficientFileOutOfProportionIsReported)
{
    TTempFolder tmp;
    ProgramFolder = tmp.Path() + QLatin1Char('/');
    // The other three files are intact, so exactly one failure can be put down to the oversized
    // matrix.
    for (const char* name : {"IIRResample.PRN", "IIR_PhiSensor.PRN", "IIR_URef.PRN"})
        QFile::copy(SourcePath(QStringLiteral("resources/") + QLatin1String(name)), tmp.File(QLatin1String(name)));
    QByteArray wide;
    for (int i = 0; i < 2000; ++i)
        wide += "1 ";
    wide += "\r\n" + QByteArray(2000, '\n');
    // The file is about 6 kB, 4000 bytes of numbers and 2000 line feeds, but read as one row per
    // line it would span 2000 columns by some 2000 rows, or 4 million values.
    WriteFileBytes(tmp.File(QStringLiteral("IIRMatrix_1Hz.PRN")), wide);
    TKQResultsExt r;
    ASSERT_EQ(Failures.size(), 1);
    EXPECT_TRUE(Failures[0].contains(QStringLiteral("\"IIRMatrix_1Hz.PRN\""))) << Failures[0].toStdString();
    EXPECT_TRUE(r.IIRMatrix.empty());
}

TEST_F(KQResultsTest, DefaultStartFailureShowsTheErrorAndAsksToQuit)
{
    TTempFolder tmp;
    ProgramFolder = tmp.Path() + QLatin1Char('/');
    // Puts the program's own handler in place of the one that collects messages; it has to be set
    // before the set is created. The scripted dialogs catch what it shows.
    KQResultsStartFailure = ShowKQResultsStartFailure;
    TScriptedDialogs dialogs;
    TScopedDialogs scoped(dialogs);
    TKQResultsExt r;
    // The folder is empty, so each of the four files gives one dialog. The last, at index 3,
    // belongs to IIR_URef.PRN.
    ASSERT_EQ(dialogs.Count(), 4);
    EXPECT_EQ(dialogs.Requests()[3].Type, mtError);
    EXPECT_TRUE(dialogs.Requests()[3].Text.endsWith(QStringLiteral("\"IIR_URef.PRN\"")));
}

TEST_F(KQResultsTest, NewSetDefaults)
{
    TKQResultsExt r;
    for (int c = 0; c < 7; ++c)
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(r.Values.NoiseFreq[c][s], -1);
            EXPECT_EQ(r.Values.NoiseCurr[c][s], 0);
            EXPECT_FALSE(r.HasInterference(TConnection(c), s));
        }
    EXPECT_EQ(r.Values.FrequencyCorrection, 1.0);
    EXPECT_EQ(r.Values.TemperatureCorrection, 1.0);
    EXPECT_EQ(r.Values.AmbientTemperature, 20);
    EXPECT_EQ(r.Values.RelativeHumidity, 50);
    EXPECT_EQ(r.TemperatureUnit, QStringLiteral("\u00B0C"));
    EXPECT_EQ(r.CableParams[0].Len, 20);
    EXPECT_EQ(r.CableParams[2].ResCoating, 0.0061);
    EXPECT_EQ(r.CableParams[3].Len, 1.0);
    EXPECT_EQ(r.CableParams[4].ResCoating, 0.0045);
    EXPECT_EQ(r.CableParams[5].Len, 0);
    EXPECT_EQ(r.CableCnLen[capCurrentBooster], 2.0L);
    // The three places are stored as AvgDeep_UST, AvgDeep_GST and AvgDeep_EXT, so only the last
    // starts with the deeper average of 200.
    EXPECT_EQ(r.AvgDeep, (std::array<int32_t, 3>{100, 100, 200}));
    EXPECT_EQ(r.AvgPhiSensorMixedAbove->Name(), QStringLiteral("AvgPhiSensorMixed1"));
    EXPECT_EQ(r.AvgFreq->ClearRange, 5.0);
    EXPECT_EQ(r.AvgUEff->MinStdDev, 5.0);
    EXPECT_EQ(r.MinMaxPhiSensor->Size(), 100);
    EXPECT_FALSE(r.AmpCurrData->UData);

    // The frequency stays at 50 for both checks, so the current alone decides: 2e-6 counts as
    // interference, 5e-7 is too small.
    r.Values.NoiseFreq[cnUSTB][1] = 50;
    r.Values.NoiseCurr[cnUSTB][1] = 2e-6;
    EXPECT_TRUE(r.HasInterference(cnUSTB, 1));
    r.Values.NoiseCurr[cnUSTB][1] = 5e-7;
    EXPECT_FALSE(r.HasInterference(cnUSTB, 1));
}

TEST_F(KQResultsTest, SetValuesWithNaNLeavesTheOtherFields)
{
    TKQResultsExt r;
    r.Values.Valid = true;
    r.Values.Phi = 0.25;
    r.Values.URefRe = 3;
    r.Values.URefIm = 4;
    r.Values.AmbientTemperature = 23;
    r.Values.RatioErrorPC = 1.5;
    r.Values.NoiseCurr[2][0] = 1e-3;
    r.Values.NoiseRatio[2][0] = 0.5;
    // The fields set above differ from the defaults, so a reset to defaults would show up as
    // clearly as an overwrite with NaN. Of the noise data only the frequency is overwritten;
    // current and ratio stay.
    r.SetValues(ResultsNaN);
    EXPECT_TRUE(r.Values.Valid);
    EXPECT_EQ(r.Values.Phi, 0.25);
    EXPECT_EQ(r.Values.URefRe, 3);
    EXPECT_EQ(r.Values.AmbientTemperature, 23);
    EXPECT_EQ(r.Values.RelativeHumidity, 50);
    EXPECT_EQ(r.Values.RatioErrorPC, 1.5);
    EXPECT_EQ(r.Values.NoiseCurr[2][0], 1e-3);
    EXPECT_EQ(r.Values.NoiseRatio[2][0], 0.5);
    EXPECT_TRUE(std::isnan(r.Values.UEff));
    EXPECT_TRUE(std::isnan(r.Values.TgDelta));
    EXPECT_TRUE(std::isnan(double(r.Values.UTestRe)));
    EXPECT_TRUE(std::isnan(r.Values.TestADCEff));
    EXPECT_TRUE(std::isnan(r.Values.NoiseFreq[6][1]));
    // Connection 2 still holds a noise current of 1e-3, far above the 2e-6 that counted as
    // interference in the defaults test, yet a NaN frequency has to suppress it.
    for (int c = 0; c < 7; ++c)
        EXPECT_FALSE(r.HasInterference(TConnection(c), 0));
}

TEST_F(KQResultsTest, AssignCopyAndAveragingParameters)
{
    TKQResultsExt a, b;
    a.Values.UEff = 1000;
    a.Zx = VarExtComplexCreate(1, 2);
    a.RefScale = 2;
    a.CableCxLen = 7;
    a.ParallelCaps[3][2] = 1e-12L;
    a.AvgDeep[1] = 55;
    a.Cn = 1e-10L;
    // Gives the source a count of 1, so the 0 expected in b below shows that the averaging objects
    // were not copied.
    a.AvgUEff->AddVal(9);
    b.Assign(a);
    EXPECT_EQ(b.Values.UEff, 1000);
    EXPECT_TRUE(b.Zx == VarExtComplexCreate(1, 2));
    EXPECT_EQ(b.RefScale, 2);
    EXPECT_EQ(b.CableCxLen, 7);
    EXPECT_EQ(b.ParallelCaps[3][2], 1e-12L);
    EXPECT_EQ(b.AvgDeep[1], 55);
    EXPECT_EQ(b.Cn, 1e-10L);
    EXPECT_EQ(b.AvgUEff->Count(), 0);  // averaging objects stay the set's own

    TKQResultsExt c;
    a.TestScale = 3;
    // Unlike Assign, this carries over the values and scales but not the cable length: a holds 7,
    // and c keeps its default 20.
    a.CopyEvaluationTo(c, true);
    EXPECT_EQ(c.Values.UEff, 1000);
    EXPECT_EQ(c.TestScale, 3);
    EXPECT_EQ(c.CableCxLen, 20);  // parameters are not part of the copy
    EXPECT_TRUE(c.AssignCn(2e-10, 1, 2));
    // The argument is a double, so the expected value is the double 2e-10 widened; 2e-10L would be
    // a slightly different number where long double is more precise.
    EXPECT_EQ(c.Cn, (long double)2e-10);

    a.EnableAveraging = false;
    a.AvgDeep[0] = 30;
    a.AvgClearRange[0] = 0.2;
    a.AvgMinStdDev[0] = 0.004;
    a.AvgMinAccCount[0] = 0.5;
    // With averaging disabled, the eleven averages listed below and the min-max object must pass
    // values straight through, while AvgTg goes on averaging. Depth, clear range, minimum
    // deviation and minimum count come from index 0 of the arrays filled above.
    a.SetAverageParams(false);
    for (TRunningAverage* x : {a.AvgPhiSensorMixed.get(), a.AvgPhiSensorMixedAbove.get(),
                               a.AvgMixedUEffTest.get(), a.AvgPhiSensor.get(), a.AvgPhiSensor1.get(),
                               a.AvgUEff.get(), a.AvgIRefEff.get(), a.AvgITestEff.get(),
                               a.AvgIndVal.get(), a.AvgFreq.get(), a.AvgFreqTest.get()})
        EXPECT_TRUE(x->NoAverage) << x->Name().toStdString();
    EXPECT_TRUE(a.MinMaxPhiSensor->NoAverage);
    EXPECT_FALSE(a.AvgTg->NoAverage);
    for (TRunningAverage* x : {a.AvgTg.get(), a.AvgPhiSensor.get()}) {
        EXPECT_EQ(x->AvgDeep(), 30);
        EXPECT_EQ(x->ClearRange, 0.2);
        EXPECT_EQ(x->MinStdDev, 0.004);
        EXPECT_EQ(x->MinAccCount, 0.5);
    }

    TKQResultsExt d;
    d.AvgPhiSensor->AddVal(0.01);
    d.AvgPhiSensor->AddVal(0.03);
    d.SetReducedAccuracy(true);
    // Empties the average but leaves the last mean readable: (0.01 + 0.03) / 2 = 0.02 is still
    // returned with a count of 0. The reduced-accuracy flag set just before is cleared along the
    // way.
    d.ResetAverage(true);
    EXPECT_EQ(d.AvgPhiSensor->Count(), 0);
    EXPECT_DOUBLE_EQ(d.AvgPhiSensor->MeanVal(), 0.02);
    EXPECT_FALSE(d.ReducedAccuracy());
}

TEST_F(KQResultsTest, SettingsStoreAndLoad)
{
    TKQResultsExt a;
    a.PhiSensorCorrFact = 0.125L;
    a.AvgDeep = {120, 80, 250};
    a.AvgMinStdDev[2] = 0.25;
    a.CableCnLen[capCurrentBooster] = 2.5L;
    a.CableCap[1] = 3e-10L;
    a.MixedFilterMode = mfFIR;
    a.CableParams[2].ResCoating = 0.007;
    a.ParallelCaps[6][6] = 4e-12L;
    a.CondResistors[0][5] = 1e6L;
    a.AvgPhiSensorMixed->SetNrOfData(33);
    a.MinMaxPhiSensor->MaxMinMaxPhase = 0.4;
    // Lives in memory without a file name, so storing and loading are tested apart from the disk.
    TIniFile ini;
    a.StoreSettings(ini);
    const QStringList calc = ini.ReadSection(QStringLiteral("Calculation"));
    // The order of the keys is checked too: 13 keys from PhiSensorCorrFact on, then the ten cable
    // keys, 23 in all.
    ASSERT_EQ(calc.size(), 23);
    EXPECT_EQ(calc.mid(0, 4), (QStringList{"PhiSensorCorrFact", "AvgDeep_UST", "AvgDeep_GST", "AvgDeep_EXT"}));
    EXPECT_EQ(calc.mid(13, 10),
              (QStringList{"CableCnIntLen", "CableCnExtLen", "CableCnCBLen", "CableCxLen", "CableCapCn",
                           "CableResCn", "CapPCBCn", "CableCapCx", "CableResCx", "CapPCBCx"}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Calculation"), QStringLiteral("AvgDeep_EXT")),
              QStringLiteral("250"));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("CapParams")).first(), QStringLiteral("InputA.CapCoating"));
    // One key for each pair of connection and place, 7 * 7 = 49.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("ParCaps")).size(), 49);
    EXPECT_EQ(ini.ReadSection(QStringLiteral("CondRes")).size(), 35);
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("CondRes"), QStringLiteral("Val_0_3")));
    EXPECT_EQ(ini.ReadSections().mid(ini.ReadSections().size() - 4),
              (QStringList{"Calculation.AvgPhiSensorMixed", "Calculation.AvgPhiSensorMixedAbove",
                           "Calculation.MinMaxPhiSensor", "Calculation.AvgMixedUEffTest"}));

    TKQResultsExt b;
    // A version that is not blank means that the values are taken as they stand; the upgrade of
    // old files is tested separately.
    b.LoadSettings(ini, QStringLiteral("4.2.1"));
    EXPECT_EQ(b.PhiSensorCorrFact, 0.125L);
    EXPECT_EQ(b.AvgDeep, (std::array<int32_t, 3>{120, 80, 250}));
    EXPECT_EQ(b.AvgMinStdDev[2], 0.25);
    EXPECT_EQ(b.CableCnLen[capCurrentBooster], 2.5L);
    // Compared as double, because 3e-10L need not come back from the file with its full long
    // double digits.
    EXPECT_EQ(double(b.CableCap[1]), 3e-10);
    EXPECT_EQ(b.MixedFilterMode, mfFIR);
    EXPECT_EQ(b.CableParams[2].ResCoating, 0.007);
    EXPECT_EQ(double(b.ParallelCaps[6][6]), 4e-12);
    EXPECT_EQ(b.CondResistors[0][5], 1e6L);
    EXPECT_EQ(b.AvgPhiSensorMixed->AvgDeep(), 33);
    EXPECT_EQ(b.MinMaxPhiSensor->MaxMinMaxPhase, 0.4);

    // Missing keys keep the values, but not the phase correction factor.
    TKQResultsExt c;
    c.PhiSensorCorrFact = 0.5L;
    c.CableCxLen = 12;
    c.LoadSettings(TIniFile(), QStringLiteral("4.2.1"));
    EXPECT_EQ(c.PhiSensorCorrFact, 0);
    EXPECT_EQ(c.CableCxLen, 12);
}

TEST_F(KQResultsTest, OldSettingsFileMovesTheParallelCapacitances)
{
    TIniFile ini;
    // Each value spells out its own indexes, so a capacitance that lands in the wrong place can be
    // recognised: Val_2_3 holds 23.
    for (int c = 0; c < 7; ++c)
        for (int i = 0; i <= 6; ++i)
            ini.WriteFloat(QStringLiteral("ParCaps"), QStringLiteral("Val_%1_%2").arg(c).arg(i), c * 10 + i);
    TKQResultsExt old, current;
    // A version made up of spaces counts as none and triggers the upgrade: place 3 is copied to
    // place 4, and places 5 and 6 become 0. For connection 2 the old file gives 23, 23, 0, 0 where
    // the current one gives 23, 24, 25, 26.
    old.LoadSettings(ini, QStringLiteral("  "));
    current.LoadSettings(ini, QStringLiteral("5.0"));
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(old.ParallelCaps[c][3], c * 10 + 3);
        EXPECT_EQ(old.ParallelCaps[c][4], c * 10 + 3);
        EXPECT_EQ(old.ParallelCaps[c][5], 0);
        EXPECT_EQ(old.ParallelCaps[c][6], 0);
        EXPECT_EQ(current.ParallelCaps[c][4], c * 10 + 4);
        EXPECT_EQ(current.ParallelCaps[c][6], c * 10 + 6);
    }
}

TEST_F(KQResultsTest, SettingsFileItselfWithTheVersionOfTheGlobalState)
{
    TTempFolder tmp;
    const QString oldName = KQWinCFGFileName;
    KQWinCFGFileName = tmp.File(QStringLiteral("KQ6350.cfg"));
    {
        TIniFile file(KQWinCFGFileName);
        file.WriteString(QStringLiteral("Globals"), QStringLiteral("SerialNr"), QStringLiteral("X1"));
        file.WriteString(QStringLiteral("ParCaps"), QStringLiteral("Val_2_3"), QStringLiteral("7"));
        // An integer setting written with a decimal part must still load, as 64.
        file.WriteString(QStringLiteral("Calculation"), QStringLiteral("AvgDeep_UST"), QStringLiteral("64.0"));
        ASSERT_TRUE(file.UpdateFile());
    }
    // LoadSettings without arguments takes the version from the global state, here through the
    // hook. An empty one triggers the upgrade, so the 7 stored for place 3 turns up in place 4
    // below.
    G.CFGSWVersion = QString();  // the file carried no version
    TKQResultsExt r;
    r.LoadSettings();
    EXPECT_EQ(r.ParallelCaps[2][4], 7);
    EXPECT_EQ(r.AvgDeep[0], 64);
    r.CableCxLen = 33;
    // Storing has to merge with the file on disk: SerialNr belongs to a section the result set
    // does not write and must survive.
    EXPECT_TRUE(r.StoreSettings());
    const TIniFile back(KQWinCFGFileName);
    EXPECT_EQ(back.ReadString(QStringLiteral("Globals"), QStringLiteral("SerialNr")), QStringLiteral("X1"));
    EXPECT_EQ(back.ReadFloat(QStringLiteral("Calculation"), QStringLiteral("CableCxLen"), 0), 33);

    KQWinCFGFileName = tmp.File(QStringLiteral("no/such/folder/KQ6350.cfg"));
    EXPECT_FALSE(r.StoreSettings());
    // The fixture does not restore this name, so the test puts it back itself.
    KQWinCFGFileName = oldName;
}

// The settings file holds the sections of every other class too: one that
// exists but cannot be read is not replaced by the result set's sections alone.
TEST_F(KQResultsTest, StoreLeavesASettingsFileItCannotReadAlone)
{
    TTempFolder tmp;
    const QString oldName = KQWinCFGFileName;
    KQWinCFGFileName = tmp.File(QStringLiteral("KQ6350.cfg"));
    {
        QFile f(KQWinCFGFileName);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Globals]\r\nSerialNr=X1\r\n");
        f.close();
        // One byte beyond the limit is enough to make the file unreadable for the settings loader,
        // although its beginning is still valid text.
        ASSERT_TRUE(f.resize(qint64(MaxIniFileSize) + 1));  // damaged: too large to load
    }
    TKQResultsExt r;
    EXPECT_FALSE(r.StoreSettings());
    // An unchanged size shows that the file was not replaced, even though StoreSettings had values
    // to write.
    EXPECT_EQ(QFileInfo(KQWinCFGFileName).size(), qint64(MaxIniFileSize) + 1);
    KQWinCFGFileName = oldName;
}

// --------------------------------------------------------------------------
// Calculations

TEST_F(KQResultsTest, EffectiveValuesOfASine)
{
    TKQResultsExt r;
    // Sines of amplitude 1 (reference) and 2 (test), sampled at 48 828.125 Hz;
    // 16 periods are exactly 15 625 samples.
    auto d = Pair(15700, 50, 1, 2, 0, 0, -ResultsPi / 2);
    TCalcSettings cs;
    cs.RefGain = 1;
    cs.TestGain = 2;
    r.Values.Frequency = 50;
    // The value of the first harmonic comes from the peak phasor: a magnitude of 1 / sqrt(2) =
    // 0.70711.
    r.Values.URefRe = 1;  // peak phasors, as the calculator gives them
    r.Values.URefIm = 0;
    // A NaN phasor means that there is no first harmonic for the test channel, and the total
    // effective value then has to stand in for it.
    r.Values.UTestRe = ResultsNaN;
    ASSERT_TRUE(r.CalcEffVoltages(cs, d.get()));
    EXPECT_NEAR(r.Values.URefSensorEff, 0.70711, 5e-6);
    // The mean of the rectified sine, 2 / pi = 0.63662, not the plain mean, which is the DC value
    // checked next.
    EXPECT_NEAR(r.Values.URefSensorMean, 0.63662, 5e-6);
    EXPECT_NEAR(r.Values.URefSensorDC, 0, 1e-4);
    EXPECT_NEAR(r.Values.UTestSensorEff, 0.70711, 5e-6);  // 2 V at gain 2
    EXPECT_NEAR(r.Values.URefSensorEff1st, 0.70711, 5e-6);
    EXPECT_EQ(r.Values.UTestSensorEff1st, r.Values.UTestSensorEff);  // UTestRe ResultsNaN
    // A period has 48828.125 / 50 = 976.5625 samples, so only 16 periods give a whole number. The
    // remaining 75 of the 15700 samples are left out.
    EXPECT_EQ(r.SmplsPerPeriodes_N, 15625);
    EXPECT_EQ(r.NrOfPeriodes_N, 16);
    EXPECT_DOUBLE_EQ(r.NrOfSamplesAPeriode_X, 976.5625);
    EXPECT_EQ(r.Values.URefStart, d->UData->GetValue(1));
    EXPECT_EQ(r.Values.UTestSensorPP, 1);  // (Max - Min) / 2
    EXPECT_EQ(r.Values.AmpCurrentEff, 0);  // no amplifier channel
    EXPECT_EQ(r.Values.MainsFrequency, 0);  // nor mains channel
}

TEST_F(KQResultsTest, EffectiveValuesGuardsWriteNothing)
{
    TCalcSettings cs;
    cs.RefGain = 1;
    cs.TestGain = 1;
    struct Case { const char* name; int n; double f; double testGain; };
    for (const Case& c : {Case{"99 samples", 99, 50, 1}, Case{"no frequency", 1000, 0, 1},
                          Case{"NaN frequency", 1000, std::nan(""), 1}, Case{"test gain 0", 1000, 50, 0}}) {
        // A fresh set for each row, so the zeros expected below cannot be hidden or faked by an
        // earlier row.
        TKQResultsExt r;
        auto d = Pair(c.n, 50, 1, 1, 0);
        r.Values.Frequency = c.f;
        cs.TestGain = c.testGain;
        EXPECT_FALSE(r.CalcEffVoltages(cs, d.get())) << c.name;
        // The wave starts at cos(0) = 1, so a 0 here shows that not even the first sample was
        // taken over.
        EXPECT_EQ(r.Values.URefStart, 0) << c.name;
        EXPECT_EQ(r.Values.URefSensorEff, 0) << c.name;
    }
    TKQResultsExt r;
    r.Values.Frequency = 50;
    cs.TestGain = 1;
    EXPECT_FALSE(r.CalcEffVoltages(cs, nullptr));
    // Less than one period: False after the first values.
    auto d = Pair(500, 50, 1, 1, 0);
    // One period needs 976.5625 samples and there are only 500.
    EXPECT_FALSE(r.CalcEffVoltages(cs, d.get()));
    // A frequency so low that a period would hold more samples than any count.
    r.Values.Frequency = 1e-300;
    // 48828.125 / 1e-300 is about 5e304 samples a period. No integer type can hold that, and
    // converting it would be undefined, so the size has to be checked while it is still a
    // floating-point number.
    EXPECT_FALSE(r.CalcEffVoltages(cs, d.get()));
}

TEST_F(KQResultsTest, AmplifierCurrentThroughItsPathTransfer)
{
    TKQResultsExt r;
    auto d = Pair(9766, 50, 1, 1, 0);
    // Pair leaves the amplifier channel without a buffer, so it has to be sized before values are
    // set. 9766 samples cover just over 10 periods of 50 Hz.
    d->AmpData->SetNrOfValues(9766);
    for (int k = 1; k <= 9766; ++k)
        d->AmpData->SetValue(k, 1000 * std::sin(2 * ResultsPi * 50 * (k - 1) / ResultsFs));
    d->AmpData->NrOfValids = 9766;
    d->AmpData->DeltaX = 1 / ResultsFs;
    r.Values.Frequency = 50;
    G.ADCMaxVolt = 3.3;
    G.ADCFullScale = 100;
    const double rms = 1000 / std::sqrt(2.0);
    // The first bracket works out to 1, so the converter settings cancel. The divisor is 10000 /
    // sqrt(1 + 400 / 2500) = 9284.8, where 2500 is 50 squared, and the result is 707.107 / 9284.8
    // = 0.07616.
    const double expect = rms * (3.3 / 100 / 3.3 * 100) / (10000 / std::sqrt(1 + 400.0 / 2500));
    EXPECT_NEAR(r.CalcAmpCurrentEff(d.get()), expect, expect * 1e-4);
    // Without a global state there are no converter settings to scale with, and the result is 0.
    HasGlobals = false;
    EXPECT_EQ(r.CalcAmpCurrentEff(d.get()), 0);
}

TEST_F(KQResultsTest, AmplifierPhaseAndMainsFrequencyUseTheCalculator)
{
    TKQgDCalculator calc;
    G.Calculator = &calc;
    TKQResultsExt r;
    auto d = Pair(9766, 50, 1, 1, 0);
    d->AmpData->SetNrOfValues(9766);
    d->MainsData->SetNrOfValues(9766);
    // The mains channel runs at 60 Hz while the pair runs at 50, so a calculation on the wrong
    // channel would be noticed.
    for (int k = 1; k <= 9766; ++k) {
        const double t = (k - 1) / ResultsFs;
        d->AmpData->SetValue(k, std::cos(2 * ResultsPi * 50 * t + 0.5));
        d->MainsData->SetValue(k, std::cos(2 * ResultsPi * 60 * t));
    }
    for (TDoubleData* x : {d->AmpData.get(), d->MainsData.get()}) {
        x->NrOfValids = 9766;
        x->DeltaX = 1 / ResultsFs;
    }
    const double phi = r.CalcAmpCurrentPhi(d.get());
    EXPECT_NE(phi, 0);
    EXPECT_FALSE(r.AmpCurrData->UData);  // the borrowed arrays went back
    G.InductancePhaseShift180 = true;
    const double shifted = r.CalcAmpCurrentPhi(d.get());
    // Only the size of the difference is compared, since the shift of pi may be added or
    // subtracted.
    EXPECT_NEAR(std::fabs(shifted - phi), ResultsPi, 1e-9);
    EXPECT_NEAR(r.CalcMainsFrequency(d.get()), 60, 0.1);
    G.Calculator = nullptr;
    EXPECT_EQ(r.CalcMainsFrequency(d.get()), 0);
}

// The result is the reference angle minus the test angle, each from atan2(re, im) and moved into 0
// .. 2 pi. In the third row that is pi - 3 pi / 2 = -pi / 2, in the last pi / 4 - 0. A NaN in the
// reference gives 0 instead of spreading.
TEST_F(KQResultsTest, SensorPhaseTable)
{
    TKQResultsExt r;
    struct Case { long double rr, ri, tr, ti; double want; };
    const long double h = 0.5L;
    for (const Case& c : {Case{ResultsNaN, 1, 1, 1, 0}, Case{1, ResultsNaN, 1, 1, 0},
                          // atan2(re, im): (0, -1) gives pi, (-1, 0) gives -pi/2 -> 3 pi / 2
                          Case{0, -1, -1, 0, -ResultsPi / 2}, Case{1, 0, 1, 0, 0},
                          Case{h, h, 0, 1, ResultsPi / 4}})
        EXPECT_NEAR(double(r.CalcPhiSensor(c.rr, c.ri, c.tr, c.ti)), c.want, 1e-15)
            << double(c.rr) << " " << double(c.ri) << " " << double(c.tr) << " " << double(c.ti);
}

TEST_F(KQResultsTest, PowerFactorAndReferenceImpedance)
{
    TKQResultsExt r;
    r.Values.TgDelta = 1;
    r.Values.AvgTgDelta = 0.75;
    // The power factor is tg / sqrt(1 + tg * tg). The argument selects the averaged loss factor,
    // where 0.75 / 1.25 = 0.6; the sign of the loss factor is kept.
    EXPECT_NEAR(double(r.CalcPowerFact(false)), 1 / std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(double(r.CalcPowerFact(true)), 0.6, 1e-15);
    EXPECT_NEAR(TgDeltaToPowerFactor(-0.75), -0.6, 1e-15);
    // Resistance and capacitance of the reference have not been set at this point, and the
    // impedance is then zero rather than a division by zero.
    EXPECT_TRUE(r.CalcZn(50).IsZero());
    r.RParCn = 1e6L;
    r.Cn = 1e-9L;
    const TComplexData z = r.CalcZn(50);
    // x is omega * R * C = 0.31416, and R parallel to C is R / (1 + jx). That gives about 910170
    // for the real and -285938 for the imaginary part.
    const long double x = 2 * std::numbers::pi_v<long double> * 50 * 1e-9L * 1e6L;
    EXPECT_NEAR(double(z.Real()), double(1e6L / (1 + x * x)), 1e-6);
    EXPECT_NEAR(double(z.Imaginary()), double(-1e6L * x / (1 + x * x)), 1e-6);
}

TEST_F(KQResultsTest, CableParametersTable)
{
    TKQResultsExt r;
    TCalcSettings cs;
    cs.CapSwitch = capIntern;
    const auto R = [&](int e) { return r.CableParams[e].Len * r.CableParams[e].ResCoating; };
    const auto C = [&](int e) { return r.CableParams[e].Len * r.CableParams[e].CapCoating; };
    // Cables used together lie in parallel: conductances add up to the total resistance computed
    // here, while capacitances are simply added in the table.
    const auto par = [](std::initializer_list<double> rs) {
        double g = 0;
        for (double x : rs)
            g += 1 / x;
        return 1 / g;
    };
    struct Case { TConnection conn; double res, cap; double len; };
    // A single cable keeps its length of 20; a combination has no length of its own and reports 0.
    // The last row is cable 2 alone, with a resistance of 20 * 0.0061 = 0.122.
    const Case cases[] = {
        {cnUSTA, R(0), C(0), 20},
        {cnUSTB, R(1), C(1), 20},
        {cnUSTA_B, par({R(0), R(1)}), C(0) + C(1), 0},
        {cnGSTA_B, par({R(2), R(1), R(0)}), C(2) + C(1) + C(0), 0},
        {cnGSTgA, par({R(2), R(1)}), C(2) + C(1), 0},
        {cnGSTgB, par({R(2), R(0)}), C(2) + C(0), 0},
        {cnGSTgA_B, R(2), C(2), 20},
    };
    for (const Case& c : cases) {
        // The connection is not an argument; CalcCableParams gets it from the global state through
        // the hook.
        G.actConnection = c.conn;
        const TCableParams p = r.CalcCableParams(false, cs);
        EXPECT_NEAR(p.TotalRes, c.res, 1e-15) << int(c.conn);
        EXPECT_NEAR(p.TotalCap, c.cap, 1e-22) << int(c.conn);
        EXPECT_EQ(p.Len, c.len) << int(c.conn);
    }
    // N path: the internal capacitor's cable, or the external one with its length.
    TCableParams n = r.CalcCableParams(true, cs);
    EXPECT_EQ(n.Len, 1.0);
    EXPECT_EQ(n.TotalRes, 0);
    EXPECT_NEAR(n.TotalCap, 7e-11, 1e-25);
    cs.CapSwitch = capExtern;
    // The external length replaces the one in the cable table, so the totals are 2 * 0.0045 =
    // 0.009 and 2 * 1.55e-10 = 3.1e-10.
    r.CableCnLen[capExtern] = 2;
    n = r.CalcCableParams(true, cs);
    EXPECT_EQ(n.Len, 2);
    EXPECT_NEAR(n.TotalRes, 2 * 0.0045, 1e-15);
    EXPECT_NEAR(n.TotalCap, 2 * 1.55e-10, 1e-24);
    // A cable of length 0 in a combination: no totals.
    r.CableParams[1].Len = 0;
    // Cable 1 now has a resistance of 0, whose reciprocal is not finite. Both totals become 0,
    // even though cable 0 still has its length.
    G.actConnection = cnUSTA_B;
    const TCableParams p = r.CalcCableParams(false, cs);
    EXPECT_EQ(p.TotalRes, 0);
    EXPECT_EQ(p.TotalCap, 0);
}

TEST_F(KQResultsTest, CurrentTransformerTable)
{
    TKQResultsExt r;
    G.CT_XRatioHgh = 1000;
    G.CT_XRatioLow = 5;
    G.CT_NRatioHgh = 500;
    G.CT_NRatioLow = 5;
    // Each ratio is the high side over the low side: 1000 / 5 = 200 and 500 / 5 = 100.
    EXPECT_EQ(r.XRatioSoll(), 200);
    EXPECT_EQ(r.NRatio(), 100);
    r.AvgIRefEff->AddVal(2.0);
    r.AvgITestEff->AddVal(1.01);
    r.AvgPhiSensor->AddVal(0.001);
    r.Values.ITestEff = 1.01;
    r.Values.IRefEff = 2.0;
    r.CalcQTSRatios();
    const double toMin = 60 * 180 / ResultsPi;
    // 200 / 100 * 1.01 / 2.0 = 1.01, which is 1 % too much, and the correction factor is 1 / 1.01
    // = 0.990099. The phase of 0.001 rad is 0.1 crad or 3.438 minutes, which lowers the
    // transformer correction factor by 3.438 / 2600.
    const double err = (200.0 / 100 * 1.01 / 2.0 - 1) * 100;  // 1 %
    const double rcf = 1 / (err / 100 + 1);
    struct Case { const char* name; double got, want; };
    for (const Case& c : {Case{"PhaseErrorCRad", r.Values.PhaseErrorCRad, 0.1},
                          Case{"PhaseErrorMin", r.Values.PhaseErrorMin, 0.001 * toMin},
                          Case{"RatioErrorPC", r.Values.RatioErrorPC, err},
                          Case{"RatioCorrectionFactor", r.Values.RatioCorrectionFactor, rcf},
                          Case{"TransformerCorrectionFactor", r.Values.TransformerCorrectionFactor,
                               rcf - 0.001 * toMin / 2600},
                          Case{"IPXAbs", r.Values.IPXAbs, 200 * 1.01 * rcf},
                          Case{"IPXRel", r.Values.IPXRel, 100 * 200 * 1.01 * rcf / 1000},
                          Case{"ISXAbs", r.Values.ISXAbs, 1.01},
                          Case{"ISXRel", r.Values.ISXRel, 100 * 1.01 / 5},
                          Case{"IPNAbs", r.Values.IPNAbs, 200},
                          Case{"IPNRel", r.Values.IPNRel, 20},
                          Case{"ISNAbs", r.Values.ISNAbs, 2},
                          Case{"ISNRel", r.Values.ISNRel, 40}})
        EXPECT_NEAR(c.got, c.want, 1e-12) << c.name;

    // The last reference current 0 keeps the ratio error.
    r.AvgIRefEff->NoAverage = true;
    r.AvgIRefEff->AddVal(0);
    r.AvgITestEff->AddVal(5);
    r.CalcQTSRatios();
    EXPECT_NEAR(r.Values.RatioErrorPC, err, 1e-12);
}

TEST_F(KQResultsTest, ContinuousPhaseNeedsSixteenUnbrokenBlocks)
{
    TKQgDCalculator calc;
    G.Calculator = &calc;
    TKQResultsExt r;
    // Rounded up from 976.5625 samples. The start time of each block follows from the sample
    // count, so the rounding causes no jump between blocks.
    const int n = 977;  // one period at 50 Hz
    TCalcSettings cs;
    RKQgDResults v;
    auto block = [&](int i, double recordTime) {
        auto d = Pair(n, 50, 1, 1, 0.2, i * n / ResultsFs);
        d->UData->RecordTime = recordTime;
        d->IData->RecordTime = recordTime;
        return d;
    };
    int firstResult = -1;
    for (int i = 0; i < 20 && firstResult < 0; ++i) {
        // Set again before each call, because v is also where the call puts its results.
        v.Frequency = 50;
        if (r.CalcContPhaseShift(block(i, 1000 + 153 * i).get(), cs, v))
            firstResult = i;
    }
    // The first block is dropped by the continuity check; then 16 are needed.
    EXPECT_EQ(firstResult, 16);
    // Blocks 1 to 16 are in the buffer, 16 * 977 = 15632 samples.
    EXPECT_EQ(r.ContData->UData->NrOfValids, 16 * n);
    EXPECT_TRUE(v.Valid);
    // A gap empties the buffer: 16 further blocks are needed.
    r.CalcContPhaseShift(block(30, 9000).get(), cs, v);
    v.Frequency = 50;
    EXPECT_FALSE(r.CalcContPhaseShift(block(31, 9153).get(), cs, v));
    EXPECT_EQ(r.ContData->UData->NrOfValids, n);
}

TEST_F(KQResultsTest, MixedPhaseShiftFindsThePhaseBetweenTheInputs)
{
    TKQResultsExt r;
    r.MixedFastBufferSize = 153;
    TCalcSettings cs;
    cs.RefGain = 1;
    cs.TestGain = 1;
    r.Values.URefSensorEff1st = 1 / std::sqrt(2.0);
    // 7470 / 48828.125 is 0.15299 s, which matches the record times that step by 153.
    const int n = 7470;  // 153 ms
    const double phi = 0.01;
    bool reset = false;
    double shift = 0, dev = -5;
    bool ok = false;
    int passes = 0;
    for (int i = 0; i < 40; ++i) {
        auto d = Pair(n, 50, 1, 1, phi, i * n / ResultsFs);
        d->UData->RecordTime = d->IData->RecordTime = 153.0 * i;
        ok = r.CalcMixedPhaseShiftV2(cs, 50, d.get(), 25, 0.1, shift, dev, reset);
        // Filling the buffers takes time: no result may come in the first 24 blocks, and only the
        // last of the 40 is checked for its phase.
        if (i < 24) {
            EXPECT_FALSE(ok) << i;
        }
        // The highest count is kept, since the counter lives in the shared state and can fall back
        // to 0 between blocks.
        if (KQResultsShared().MixedPassCount > passes)
            passes = KQResultsShared().MixedPassCount;
    }
    EXPECT_EQ(passes, 16);
    EXPECT_TRUE(ok);
    EXPECT_NEAR(shift, phi, 1e-4);
    EXPECT_EQ(dev, -5);  // not written
    // The reference amplitude carries a factor 1 / sqrt(n) that cancels in
    // the test amplitude scaled to the reference RMS.
    EXPECT_DOUBLE_EQ(r.MixedRefRatio, r.MixedUEffRef / r.Values.URefSensorEff1st);
    EXPECT_GT(r.MixedRefRatio, 0);
    EXPECT_NEAR(r.MixedUEffTest, 1 / std::sqrt(2.0), 1e-3);
    EXPECT_GT(r.Phases->NrOfValids, 0);

    // A block of another length sizes the buffers anew and restarts.
    auto other = Pair(n - 10, 50, 1, 1, phi);
    // The record time continues the series without a gap, so the restart is due to the changed
    // length.
    other->UData->RecordTime = 153.0 * 40;
    EXPECT_FALSE(r.CalcMixedPhaseShiftV2(cs, 50, other.get(), 25, 0.1, shift, dev, reset));
    EXPECT_FALSE(reset);
    EXPECT_EQ(KQResultsShared().MixedPassCount, 0);
    EXPECT_EQ(KQResultsShared().MixedBlockLen, n - 10);
    // The new block is not thrown away: it is already the first content of the resized buffer,
    // 7460 samples.
    EXPECT_EQ(r.FullResU->NrOfValids, n - 10);
}
