// The measured-quantity catalogue and the value texts.
#include "engine/KQ63xxGlobals.h"
#include "engine/KQMeasValues.h"
#include "engine/KQModels.h"
#include "engine/KQValueFormat.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Blank entries are null items, so code that walks the list has to test an item for null before it
// reads it.
int Blanks(const TMeasValList& l)
{
    int n = 0;
    for (int i = 0; i < l.Count(); ++i)
        n += l.Item(i) == nullptr;
    return n;
}

// Returns the position of the first entry with this quantity, skipping null items, or -1 when the
// list lacks it. The tests use -1 to prove absence, so a result has to be checked before it goes
// to Item().
int Find(const TMeasValList& l, TMeasValues q)
{
    for (int i = 0; i < l.Count(); ++i)
        if (l.Item(i) && l.Item(i)->Idx == q)
            return i;
    return -1;
}

struct Variant {
    const char* name;
    TMeasValListModel model;
    // Expected list length, number of null entries and the two positions the builder reports. The
    // last two are indexes into the list, not measured values.
    int count, blanks, uEff, iEff;
};

TEST(MeasCatalogue, DefaultVariantsFollowModelUserModeAndDetector)
{
    // The model's fields are the code, the 6390 family flag, expert mode and the detector flag,
    // then a last number. The detector adds nothing on the 6350 (51 entries either way), but on
    // the 6390 it adds three entries, one of them blank: 54 and 4 become 57 and 5.
    const Variant variants[] = {
        {"6350", {6350, false, false, false, 0}, 51, 4, 11, 16},
        {"6350 detector", {6350, false, false, true, 0}, 51, 4, 11, 16},
        {"6390", {6390, true, false, false, 0}, 54, 4, 11, 16},
        {"6390 detector", {6390, true, false, true, 0}, 57, 5, 11, 16},
        {"6338", {6338, false, false, false, 0}, 61, 5, 50, 16},
        {"6350 expert", {6350, false, true, false, 0}, 82, 6, 11, 16},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        TMeasValList l;
        // -1 is no list position, so a builder that left either output unset would fail the
        // comparisons below.
        int32_t u = -1, i = -1;
        BuildDefaultMeasValList(l, v.model, u, i);
        EXPECT_EQ(l.Count(), v.count);
        EXPECT_EQ(Blanks(l), v.blanks);
        EXPECT_EQ(u, v.uEff);
        EXPECT_EQ(i, v.iEff);
        EXPECT_EQ(l.Item(i)->Idx, rlIEffTest);
        // The 6338 is the exception: its voltage index points at rlIPXabs, at position 50, and not
        // at the effective voltage.
        EXPECT_EQ(l.Item(u)->Idx, v.model.Model == 6338 ? rlIPXabs : rlUEffRMS);
        // The tail is fixed: five formula entries, then the index. With 51 entries the index is at
        // 50, Formula_1 at 45 and Formula_5 at 49.
        EXPECT_EQ(l.Title(l.Count() - 1), "Index");
        EXPECT_EQ(l.Title(l.Count() - 6), "Formula_1");
        EXPECT_EQ(l.Item(l.Count() - 2)->PrintLabel, "Formula_5");
        EXPECT_EQ(Find(l, rlRelPermittivity), -1);
        // Both sides of each comparison are truth values, so an entry that appears where it should
        // not fails just like a missing one. The detector flag alone is not enough for
        // rlPDValueIEC: the 6350 stays without it.
        EXPECT_EQ(Find(l, rlConnection) >= 0, v.model.Model != 6350);
        EXPECT_EQ(Find(l, rlPDValueIEC) >= 0, v.model.Model != 6350 && v.model.DetectorEnabled);
        EXPECT_EQ(Find(l, rlNoiseFreq) >= 0, v.model.Is6390Family);
        EXPECT_EQ(Find(l, rlPhiSensor) >= 0, v.model.Expert);
        if (v.model.Expert) {  // the expert group stands before the formula entries
            // With 82 entries this is position 75, directly before Formula_1 at 76.
            EXPECT_EQ(Find(l, rlNrOfValids), l.Count() - 7);
        }
    }
}

TEST(MeasCatalogue, ItemColumnsAndPrintLabels)
{
    TMeasValList l;
    int32_t u, i;
    // The 6338 in expert mode is used because its list holds rlConnection, which the 6350 lacks,
    // together with the expert quantities.
    BuildDefaultMeasValList(l, {6338, false, true, false, 2}, u, i);
    struct Row {
        TMeasValues q;
        const char* title;
        const char* unit;
        int frac;
        bool fixed;
        const char* label;
        int ext;
    };
    // Title and print label are separate columns and may differ or be empty. Both are compared
    // character for character, blanks included, as in the title "ISX ".
    const Row rows[] = {
        {rlTgDelta, "DF (tan δ)", "", 6, true, "DF (tan Ã«)", 8},
        {rlTgD20LF, "DF (tanδ) @ 20°C", "", 6, true, "DF (tan Ã«)@ 20°C", -1},
        {rlTgDeltaPC, "DF % (tan δ)", "%", 4, true, "DF% (tan )", -1},
        {rlPowerFactor, "PF (cos φ)", "", 6, false, "PF (cos  Ã¬)", -1},
        {rlPF20PC, "PF % (cosφ) @ 20°C", "%", 2, true, "PF% (cos Ã¬)@ 20°C", -1},
        {rlUEffRMS, "U rms", "V", 2, false, "U rms", 3},
        {rlURMSSqrt3, "U rms*√3", "V", 2, false, "Urms*sqrt(3)", -1},
        {rlTestCapPar, "Cp (Zx=Cp||Rp)", "F", 2, false, "Test Cx Cap(par)", 3},
        {rlZx, "Zx", "V/A", 1, false, "", -1},
        {rlTestResPar, "Rp (Zx=Cp||Rp)", "Ω", 1, false, "", -1},
        {rlPhaseErrorMin, "\"Phase Error '\"", "'", 3, false, "", -1},
        {rlPhaseErrorCRad, "Phase Error CRad", "CRad", 3, false, "", -1},
        {rlISXabs, "ISX ", "A", 3, false, "", -1},
        {rlConnection, "Connection", "", 0, false, "Test Mode", -1},
        {rlUeffIIR, "UEff IIR", "V", 2, false, "UEff IIR", 3},
        {rlPhiSensorCorr, "PhiSensor Corr.", "°", 3, false, "", -1},
        {rlURefSensor1st, "URefSensor 1st", "", 0, true, "", -1},
        {rlACSInOutRatio, "HV Out /In ", "", 3, false, "", -1},
    };
    for (const Row& r : rows) {
        const int k = Find(l, r.q);
        // The assertion ends the test here, because a position of -1 must not reach l.Item()
        // below.
        ASSERT_GE(k, 0) << r.title;
        const TMeasItem* it = l.Item(k);
        EXPECT_EQ(l.Title(k), QString::fromUtf8(r.title));
        EXPECT_EQ(it->GetUnit(), QString::fromUtf8(r.unit)) << r.title;
        EXPECT_EQ(it->FracLen, r.frac) << r.title;
        EXPECT_EQ(it->FixedLen, r.fixed) << r.title;
        EXPECT_EQ(it->PrintLabel, QString::fromUtf8(r.label)) << r.title;
        EXPECT_EQ(it->ExtFracLen, r.ext) << r.title;
        EXPECT_EQ(it->NumLen, 0);
    }
    // The ISX unit is a fixed text, the IPX unit follows the language.
    EXPECT_EQ(l.Item(Find(l, rlISXabs))->UnitPtr, nullptr);
    // The address is compared, not the text: an item with an equal but copied unit would pass a
    // text comparison and yet miss a later change of language.
    EXPECT_EQ(l.Item(Find(l, rlIPXabs))->UnitPtr, &KQMeasTexts().SSIAmpere);
    EXPECT_EQ(l.Item(Find(l, rlUeffIIR))->UnitPtr, &KQMeasTexts().SSIVolt);
}

TEST(MeasCatalogue, MicroCatalogue)
{
    TMeasValList l;
    int32_t u, i;
    BuildDefaultMicroValList(l, {6350, false, false, false, 0}, u, i);
    EXPECT_EQ(l.Title(0), "DF (tanδ)");
    EXPECT_EQ(l.Item(4)->PrintLabel, "PF (cos Ã¬)");
    EXPECT_EQ(l.Title(u), "U rms");
    EXPECT_EQ(l.Title(i), "Test Current Ix");
    EXPECT_EQ(Find(l, rlNoiseFreq), -1);
    EXPECT_GE(Find(l, rlSignalNoiseRatio), 0);
    EXPECT_EQ(Blanks(l), 4);
    EXPECT_EQ(l.Title(l.Count() - 1), "Index");
    EXPECT_EQ(l.Count(), 34);
    // The same list is filled again. rlNoiseFreq was missing after the first build, so finding it
    // now shows that this build added it.
    BuildDefaultMicroValList(l, {6390, true, false, false, 0}, u, i);
    EXPECT_EQ(l.Title(Find(l, rlNoiseFreq)), "Noise Frequency fn");
}

TEST(MeasCatalogue, ItemValueTexts)
{
    // Without a fixed length the value is scaled to a prefixed unit, 1500 giving "1.500 kV". The
    // item below has a fixed length of two decimals and no prefix, so 12.3456 gives "12.35 %".
    TMeasItem si(rlUEffRMS, "V", &KQMeasTexts().SSIVolt, 2, false, "U rms", 0, 3);
    EXPECT_EQ(si.GetValue(1500, false), "1.500 kV");
    TMeasItem fixed(rlTgDeltaPC, "%", nullptr, 2, true, "");
    EXPECT_EQ(fixed.GetValue(12.3456, false), "12.35 %");
    TMeasItem copy(si);
    EXPECT_EQ(copy.GetValue(1500, false), "1.500 kV");
}

// ---------------------------------------------------------------------------

struct Global : ::testing::Test {
    // Declared before the state, so the folder with the coefficient files is there when SetUp
    // creates it and is removed only after the state is gone.
    TKQGlobalFolders folders;
    std::unique_ptr<TKQGlobal> g;
    void SetUp() override
    {
        // The texts are shared by the whole process and a test below changes them, so they are
        // reset before and after each test.
        ResetKQMeasTexts();
        TKQGlobalEnvironment env;
        env.Arguments = QStringList{QStringLiteral("/SIM")};
        g = std::make_unique<TKQGlobal>(nullptr, env);
        g->SetSimTimerEnabled(false);
        g->SetRefACVoltage(1000);  // a set point: values are shown
    }
    void TearDown() override
    {
        // The state goes first, since its list items refer to the texts that are reset next.
        g.reset();
        ResetKQMeasTexts();
    }
};

TEST_F(Global, TitleLookUpIgnoresBlanksAndCase)
{
    ASSERT_TRUE(g->MeasValList);
    EXPECT_EQ(g->MeasValList->Count(), 51);
    EXPECT_EQ(g->MeasUEffIdx, 11);
    EXPECT_EQ(g->MeasIEffIdx, 16);
    const int tg = g->GetMeasValueIdx(rlTgDelta);
    EXPECT_EQ(tg, 0);
    // The look-up drops blanks anywhere in the title and folds case for Greek letters too, so "DF
    // (TAN Δ)" finds "DF (tan δ)".
    for (const char* t : {"DF(tanδ)", "df (tan δ)", "DF (TAN Δ)", " D F ( t a n δ ) "})
        EXPECT_EQ(g->GetMeasValueIdx(QString::fromUtf8(t)), tg) << t;
    EXPECT_EQ(g->GetMeasValueIdx(QString::fromUtf8("Φ(zx)")), g->GetMeasValueIdx(rlPhaseMinSec));
    EXPECT_EQ(g->GetMeasValueIdx(QString::fromUtf8("rp(zx=cp||rp)")), g->GetMeasValueIdx(rlTestResPar));
    EXPECT_EQ(g->GetMeasValueIdx(QStringLiteral("no such")), -1);
    EXPECT_EQ(g->GetMeasValueIdx(rlRelPermittivity), -1);
    // An empty or unknown title returns the caller's default text. A known one formats the number
    // with that entry's own unit and decimals.
    EXPECT_EQ(g->GetMeasValueStr(QString(), 1, QStringLiteral("dflt"), false), "dflt");
    EXPECT_EQ(g->GetMeasValueStr(QStringLiteral("U rms"), 1500, QString(), false), "1.500 kV");
    EXPECT_EQ(g->GetMeasValueStr(QStringLiteral("urms"), 1500, QString(), false), "1.500 kV");
    EXPECT_EQ(g->GetMeasValueStr(QStringLiteral("nothing"), 1500, QStringLiteral("x"), false), "x");
}

TEST_F(Global, TitlesAndUnitsFollowTheLanguageAndTheUserMode)
{
    KQMeasTexts().SSIVolt = QStringLiteral("Volt");
    *KQMeasTextByKey(QStringLiteral("SrlUEff")) = QStringLiteral("U eff");
    // Units follow at once through the item's reference, titles with the rebuild.
    EXPECT_EQ(g->GetMeasValueStr(QStringLiteral("U rms"), 1500, QString(), false), "1.500 kVolt");
    // Titles are copied when the list is built, so the old title is found until this call and
    // gives -1 after it. The entry keeps its position 11.
    g->InitMeasValList();  // what the language hook does once the texts are read
    EXPECT_EQ(g->GetMeasValueIdx(QStringLiteral("U rms")), -1);
    EXPECT_EQ(g->GetMeasValueIdx(QStringLiteral("ueff")), 11);
    EXPECT_EQ(g->MeasValList->Item(11)->UnitStr, "Volt");

    TBusRecorder rec;
    // The recorder has to be registered before the mode changes, or it would miss the message
    // awaited below.
    g->WinMsgList.load()->RegisterHWND(rec.Handle);
    g->SetUserMode(usrExpert);
    // Changing the user mode rebuilds the list at once, from 51 to the 82 entries of the expert
    // variant, while the current keeps position 16.
    EXPECT_EQ(g->MeasValList->Count(), 82);
    EXPECT_EQ(g->MeasIEffIdx, 16);
    EXPECT_GE(g->GetMeasValueIdx(QStringLiteral("PhiSensorIIR")), 0);
    ASSERT_TRUE(WaitUntil([&] {
        for (const TMessage& m : rec.Items)
            if (m.Msg == wm_SettingsChanged && m.LParam == lpUserModeChanged)
                return true;
        return false;
    }));
}

// ---------------------------------------------------------------------------

TEST(ValueFormat, ShowFamilyInNormalAndExpertMode)
{
    // Two different sizes let the font size output tell the modes apart: normal mode reports 24,
    // expert mode 22.
    ValueFontSize = 24;
    ValueFontSizeSmall = 22;
    TKQFormatMode normal, expert;
    expert.Expert = true;
    bool up = false;
    int fs = 0;
    EXPECT_EQ(ShowVolt(normal, 1500, fs, up, 1), "1.500 kV");
    EXPECT_EQ(ShowVolt(expert, 1500, fs, up, 1), "1.50000 kV");
    fs = 0;
    EXPECT_EQ(ShowCurr(normal, 0.0123, fs, up), "12.300 mA");
    EXPECT_EQ(fs, 24);
    EXPECT_EQ(ShowCurr(expert, 0.0123, fs, up), "12.3000 mA");
    EXPECT_EQ(fs, 22);
    // The digit after the last one shown does not round up here: 0.0012345 gives 0.001234, and
    // 1.2345 below gives 1.234.
    EXPECT_EQ(ShowTg(normal, 0.0012345, "", fs), "0.001234");
    EXPECT_EQ(fs, 24);
    EXPECT_GE(ShowTg(expert, 0.00123456, "", fs).length(), ShowTg(normal, 0.00123456, "", fs).length());
    ShowTg(expert, 0.0012345, "", fs);
    EXPECT_EQ(fs, 22);
    EXPECT_EQ(ShowTg(normal, 1.2345, " %", fs), "1.234 %");
    EXPECT_EQ(ShowCap(normal, 1.23456e-9, "F", fs, up), "1.2346 nF");
    EXPECT_EQ(ShowPwr(normal, 12.345, "W", fs, up), "12.35 W");
    EXPECT_EQ(ShowVal(normal, 1234.5, 0.0001, 0.1, "Ω", up), "1.2345 kΩ");
    // NaN is shown as the busy text, whose length depends on time. The reset brings it back to a
    // single square, which the next two lines expect.
    ResetExtAccuracyLbl();
    EXPECT_EQ(ShowVolt(normal, std::nan(""), fs, up, 1), QString(QChar(0x25A0)));
    EXPECT_EQ(ShowTg(normal, std::nan(""), "", fs), QString(QChar(0x25A0)));
}

TEST(ValueFormat, BusyTextGrowsEverySecondAndWraps)
{
    TManualClock clock(10000);
    TScopedClock scoped(clock);
    ResetExtAccuracyLbl();
    std::vector<int> lengths;
    // Reading i is taken at i * 200 ms. If each step comes 1200 ms after the last, length 7 is
    // reached at reading 36 and the wrap at 42, which is still inside the 45 readings.
    for (int i = 0; i < 45; ++i) {  // every 200 ms for 9 s
        lengths.push_back(GetExtAccuracyLbl().length());
        clock.Advance(200);
    }
    EXPECT_EQ(lengths[0], 1);
    EXPECT_EQ(lengths[5], 1);   // 1000 ms is not more than a second
    EXPECT_EQ(lengths[6], 2);   // 1200 ms
    EXPECT_EQ(lengths[12], 3);
    EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 7);
    const auto seven = std::find(lengths.begin(), lengths.end(), 7) - lengths.begin();
    // Six steps of a little more than a second each.
    EXPECT_GE(seven * 200, 6000);
    EXPECT_LE(seven * 200, 7200);
    EXPECT_EQ(lengths[seven + 6], 1);  // and starts again at one
    ResetExtAccuracyLbl();
}

TEST(ValueFormat, FontSizesFollowTheLayout)
{
    // 12.75 is three quarters of 17, the small size after rounding, so a change to the small size
    // moves the tiny one as well.
    ScaleValueFontSizes(24, 0.8);  // 19.2 -> 19
    EXPECT_EQ(ValueFontSize.load(), 19);
    EXPECT_EQ(ValueFontSizeSmall.load(), 17);
    EXPECT_EQ(ValueFontSizeTiny.load(), 13);  // 12.75
    ScaleValueFontSizes(25, 0.9);  // 22.5 -> 22 (halves to even)
    EXPECT_EQ(ValueFontSize.load(), 22);
    EXPECT_EQ(ValueFontSizeTiny.load(), 15);  // 15.0
    // The sizes are global, so the scale is put back to 1.0 for the tests that follow.
    ScaleValueFontSizes(24, 1.0);
}

TEST_F(Global, CaptionGates)
{
    ASSERT_TRUE(g->CopyKQResults && MeasDevice);
    // The 6350 follows its device into the external source; the gates of
    // the internal source are checked here.
    g->SetExternalACSource(false);
    {
        // Captions are read from the copied set, so the values are written there, under its lock.
        // A loss factor of 0 is chosen for the quality factor checked below.
        std::lock_guard<TKQResultsExt> l(*g->CopyKQResults);
        g->CopyKQResults->Values.TgDelta = 0;
        g->CopyKQResults->Values.UEff = 1500;
    }
    QString cap;
    int fs = 0, inv = 1;
    // Before the unit's first block the set holds nothing measured; once a
    // block came it is fresh (the clock stands still here).
    TManualClock clock;
    // The clock is replaced before the block is noted, so arrival and age are measured on the same
    // standing clock.
    const TScopedClock scoped(clock);
    // The set already holds 1500 V, yet the caption stays empty: the arrival of a block decides,
    // not the stored value.
    g->GetMeasValue(cap, rlUEffRMS, fs, inv);
    EXPECT_EQ(cap, " -- ");
    EXPECT_EQ(g->NoResultsReason(), TKQGlobal::NoResultsText());
    g->NoteBlockArrived();
    EXPECT_TRUE(g->ResultsFresh());
    g->GetMeasValue(cap, rlQF, fs, inv);
    EXPECT_EQ(cap, "INFINITE");
    // inv started at 1, so 0 proves that the call wrote it.
    EXPECT_EQ(inv, 0);
    g->GetMeasValue(cap, rlUEffRMS, fs, inv);
    EXPECT_EQ(cap, "1.500 kV");
    EXPECT_EQ(fs, ValueFontSize.load());

    // Ranging hides even a fresh value.
    MeasDevice->SetIsRanging(true);
    g->GetMeasValue(cap, rlTgDelta, fs, inv);
    EXPECT_EQ(cap, " ... ");
    MeasDevice->SetIsRanging(false);

    bool noSignal = true;
    g->ValueSources.NoSignal = [&] { return noSignal; };
    MeasDevice->SetOpMode(opMeasure);
    {
        std::lock_guard<TKQResultsExt> l(*g->CopyKQResults);
        g->CopyKQResults->Values.TgDelta = 0.001;
    }
    TMeasValues hookSaw = rlTgDelta;
    // The hook runs after the gates and can change the caption and inv. For a withheld value it
    // gets rlDefault instead of the quantity asked for.
    g->OnGetMeasValue = [&](QString& c, TMeasValues q, int&, int& invFig) {
        hookSaw = q;
        invFig = 3;
        c += QStringLiteral("!");
        return 0.0;
    };
    EXPECT_EQ(g->GetMeasValue(cap, rlTgDelta, fs, inv), 0);
    EXPECT_EQ(cap, " -- !");
    EXPECT_EQ(hookSaw, rlDefault);
    EXPECT_EQ(inv, 3);
    // Temperatures pass the gates.
    g->GetMeasValue(cap, rlAmbientTemp, fs, inv);
    EXPECT_EQ(cap, "  20.0 °C!");
    noSignal = false;
    // The hook returns 0.0, but the caller still gets 0.001: the hook's result does not replace
    // the value.
    EXPECT_DOUBLE_EQ(g->GetMeasValue(cap, rlTgDelta, fs, inv), 0.001);
    EXPECT_EQ(hookSaw, rlTgDelta);
    // The hook refers to the local hookSaw, so it is removed before that variable ends.
    g->OnGetMeasValue = nullptr;
}

TEST_F(Global, ValueFormAndDeltaT)
{
    {
        std::lock_guard<TKQResultsExt> l(*g->CopyKQResults);
        g->CopyKQResults->Values.Frequency = 50;
        // The time is the phase divided by the angular frequency: 0.314 rad at 50 Hz, where 2 * pi
        // * 50 is 314 per second, gives 1 ms.
        g->CopyKQResults->Values.PhiSensor = 2 * M_PI * 50 * 1e-3;  // 1 ms
    }
    TManualClock clock;
    const TScopedClock scoped(clock);
    g->NoteBlockArrived();  // values of a block
    QString cap;
    int fs, inv;
    EXPECT_NEAR(g->GetMeasValue(cap, rlDeltaT, fs, inv), 1e-3, 1e-15);
    EXPECT_EQ(cap, "1.000 ms");
    // This overload formats the number passed in and does not read the set. For rlQF the number is
    // the loss factor and its reciprocal is shown: 0.01 gives 100.0 and 0 gives INFINITE.
    EXPECT_EQ(g->GetMeasValue(0, rlQF), "INFINITE");
    EXPECT_EQ(g->GetMeasValue(0.01, rlQF), "100.0 ");
    EXPECT_EQ(g->GetMeasValue(50.0, rlFrequency), "50.00 Hz");
    // Counts are cut, not rounded: 1234.7 gives 1234.
    EXPECT_EQ(g->GetMeasValue(1234.7, rlRefADCMax), "1234");
    EXPECT_EQ(g->GetMeasValue(2.5, rlNrOfValids), "2");
    EXPECT_EQ(g->GetMeasValue(1, rlDate), "");
}

TEST_F(Global, MaxSystemGetters)
{
    EXPECT_EQ(g->KQModel, 6350);
    g->SetExternalACSource(false);  // the 6350 follows its device into the external source
    EXPECT_EQ(g->MaxSystemACVoltage(), 2500);
    // Only the device's switch moves here, and the current limit stays at 0.3. It rises to 10 once
    // the nominal switch of the global state is set as well.
    MeasDevice->SetCapSwitch(capCurrentBooster);
    EXPECT_EQ(g->MaxSystemACVoltage(), 2500);
    EXPECT_EQ(g->MaxSystemACCurrent(), 0.3);
    g->SetNominalCapSwitch(capCurrentBooster);
    EXPECT_EQ(g->MaxSystemACCurrent(), 10);
    g->Settings.ExternalACSource = true;
    EXPECT_EQ(g->MaxSystemACCurrent(), 15);
    g->Settings.ExternalACSource = false;

    g->KQModel = 6390;
    g->Settings.MaxCBVoltage = 100;
    // For the 6390 the registered model text picks the voltage limit: 15000 for row 0, 12000 for
    // row 4.
    g->KQModelRegStr = GetModelStr(6390);  // row 0
    MeasDevice->SetCapSwitch(capIntern);
    EXPECT_EQ(g->MaxSystemACVoltage(), 15000);
    g->KQModelRegStr = QString::fromLatin1(KQModelRows[4].Text);
    EXPECT_EQ(g->MaxSystemACVoltage(), 12000);
    g->KQModelRegStr.clear();  // counts as row 3
    EXPECT_EQ(g->MaxSystemACVoltage(), 15000);
    MeasDevice->SetCapSwitch(capCurrentBooster);
    // With the booster selected, the 6390 is held to MaxCBVoltage, whatever its row allows.
    EXPECT_EQ(g->MaxSystemACVoltage(), 100);
    g->KQModel = 6350;
    EXPECT_EQ(g->GetNoiseDetection(), "Standard");
}

}  // namespace
