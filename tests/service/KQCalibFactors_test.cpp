// The factors of the calibration frame: the factor grid sgCal with "Default
// Values" and "Save To Device", and the two calculations with a scripted
// operator (searches in order, partners and phase rules, Cancel, the two
// questions).
#include "tests/service/KQCalibrationTestSupport.h"

#include "core/MathConsts.h"
#include "engine/KQRanges.h"
#include "platform/IniFile.h"

#include <QFileInfo>
#include <QTest>

#include <cmath>

namespace {

constexpr double Rad = KQMath::Pi / 180;

struct KQCalibFactorsTest : ::testing::Test, TCalibFixture {
    // The operator's answers: Yes to every report unless CancelAt (1-based)
    // names the report to cancel; Answer1 and Answer2 for the two questions.
    int CancelAt = 0;
    int Answer1 = mrOk, Answer2 = mrOk;
    QStringList Reports, Questions;

    KQCalibFactorsTest()
    {
        Folders.Dialogs.Responder = [this](const TDialogRequest& r) {
            TDialogAnswer a;
            a.Result = r.DefaultResult;
            if (r.Kind != TDialogKind::Message)
                return a;
            if (r.Buttons == mbYesNoCancel) {
                Reports << r.Text;
                a.Result = Reports.size() == CancelAt ? mrCancel : mrYes;
            } else if (r.Buttons == mbOKCancel) {
                Questions << r.Text;
                a.Result = Questions.size() == 1 ? Answer1 : Answer2;
            }
            return a;
        };
    }
    ~KQCalibFactorsTest() override { Folders.Dialogs.Responder = nullptr; }

    // One result row of the internal grid for gain stages A and B.
    void AddInternalRow(int A, int B, double X, double RefReading, double TestReading, double PhaseDeg)
    {
        TFStringGrid* g = F->sgMeas;
        const int row = g->RowCount() == 2 && g->Cells(1, 1).isEmpty() ? 1 : g->RowCount();
        if (row == g->RowCount())
            g->SetGridSize(0, row + 1);
        const QStringList cells = {"11.06.24 09:00:00", CalibNumber(X), "50", "0", "0", QString::number(A), "1", "0",
                                   "0", QString::number(B), "1", CalibNumber(RefReading), CalibNumber(TestReading),
                                   CalibNumber(PhaseDeg), "0", "0", "0", "0", "0", "0", "50.001 Hz", ""};
        for (int c = 0; c < 22; ++c)
            g->SetCells(c, row, cells[c]);
    }
    void AddExternalRow(int A, int B, double X, double RefReading, double TestReading, double PhaseDeg,
                        const QString& Mark)
    {
        TFStringGrid* g = F->sgMeasExt;
        const int row = g->RowCount() == 2 && g->Cells(1, 1).isEmpty() ? 1 : g->RowCount();
        if (row == g->RowCount())
            g->SetGridSize(0, row + 1);
        const QStringList cells = {"11.06.24 09:00:00", CalibNumber(X), "50", QString::number(A), "0", "0", "1",
                                   QString::number(B), "0", "0", "1", CalibNumber(RefReading), CalibNumber(TestReading),
                                   CalibNumber(PhaseDeg), "0", "0", "0", "0", "0", "0", "49.99 Hz", Mark};
        for (int c = 0; c < 22; ++c)
            g->SetCells(c, row, cells[c]);
    }
    double Phase(bool Ref, bool Shunt, int Index) const
    {
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        TCurrentSensor& s = Ref ? *G->Ref : *G->Test;
        return Shunt ? s.Shunts[size_t(Index)]->Phase : s.Gains[size_t(Index)]->Phase;
    }
    // A gain factor as the settings file holds it.
    static double StoredGainFact(const QString& File, bool Ref, int Gain)
    {
        TCurrentSensor ref(QStringLiteral("Ref"), 3, 4), test(QStringLiteral("Tst"), 5, 4);
        FillDefaultRanges(ref, test, true);
        TCurrentSensor& s = Ref ? ref : test;
        s.LoadSettings(File, Ref ? QStringLiteral("RefSensor") : QStringLiteral("TestSensor"));
        return s.Gains[size_t(Gain)]->GainFact;
    }
};

// The eight rows of the internal calculation: gain errors r (reference) and
// t (test), phases p (degrees) per pair.
const double R[4] = {1.001, 0.999, 1.002, 0.998};
const double T[4] = {0.9995, 1.0005, 1.0015, 0.9985};
struct TPair {
    int A, B;
    double P;
};
const TPair Pairs[7] = {{0, 0, 0.002}, {1, 0, 0.004}, {0, 1, -0.003}, {2, 1, 0.001},
                        {1, 2, 0.005}, {3, 2, -0.002}, {2, 3, 0.0035}};

double P(int A, int B)
{
    for (const TPair& p : Pairs)
        if (p.A == A && p.B == B)
            return p.P * Rad;
    return 0;
}

}  // namespace

// ---- the factor grid ------------------------------------------------------------------------

TEST_F(KQCalibFactorsTest, FactorGridLoadsEveryElementAndStoresEditsBack)
{
    // The program file exists (the factory copy needs it writable).
    QFile program(Folders.Temp.File(QStringLiteral("kq6350")));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.close();
    {
        std::lock_guard<std::recursive_mutex> r(G->RangeLock());
        G->Ref->Shunts[1]->Ls = 2e-6;
        G->Ref->Shunts[1]->Rs = 0.01;
        G->Ref->Shunts[1]->PhaseExt = 0.001;
        G->Test->Gains[3]->Phase = -0.0002;
    }
    F->LoadCalFactors();
    TFStringGrid* g = F->sgCal;
    ASSERT_EQ(g->RowCount(), 1 + 3 + 4 + 5 + 4);
    EXPECT_EQ(g->ColCount(), 8);
    EXPECT_EQ(g->FixedRows(), 1);
    EXPECT_EQ(g->FixedCols(), 1);
    EXPECT_EQ(g->GetRows(0).join(QLatin1Char('|')),
              QStringLiteral("Sensor|Shunt[Ohm]|Ls[H]|Rs[Ohm]|Gain|Factor|PhaseShift[\u00B0]|PhaseExt[\u00B0]"));
    EXPECT_EQ(g->Cells(0, 1), QStringLiteral("Ref.Shunts[0]"));
    EXPECT_EQ(g->Cells(0, 4), QStringLiteral("Ref.Gains[0]"));
    EXPECT_EQ(g->Cells(0, 8), QStringLiteral("Test.Shunts[0]"));
    EXPECT_EQ(g->Cells(0, 16), QStringLiteral("Test.Gains[3]"));
    EXPECT_EQ(g->GetRows(2).mid(1).join(QLatin1Char('|')), QStringLiteral("150|2E-6|0.01|1|1|0|") +
                                                               CalibNumber(0.001 * 180 / KQMath::Pi));
    EXPECT_EQ(g->GetRows(5).mid(1).join(QLatin1Char('|')), QStringLiteral("|||2|1|0|"));
    EXPECT_NEAR(g->Cells(6, 16).toDouble(), -0.0002 * 180 / KQMath::Pi, 1e-15);

    // Edits: a factor, a phase in degrees, an inductance; a text that is no
    // number keeps the element's value.
    g->SetCells(5, 6, QStringLiteral("1.0012"));
    g->SetCells(6, 6, QStringLiteral("0.01"));
    g->SetCells(2, 8, QStringLiteral("3e-7"));
    g->SetCells(5, 8, QStringLiteral("abc"));
    g->SetCells(7, 8, QStringLiteral("1k"));  // a prefix is no plain number
    {
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        for (int i = 0; i < 4; ++i)
            G->KQResults->AvgPhiSensor->AddVal(0.001);
    }
    ShowPage(F->tsCalData);
    F->grab().toImage().save(TestOutputPath(QStringLiteral("calibration_factor_grid.png")));
    QTest::mouseClick(F->bnSaveCal, Qt::LeftButton);
    EXPECT_EQ(GainFact(true, false, 2), 1.0012);
    EXPECT_NEAR(Phase(true, false, 2), 0.01 * Rad, 1e-18);
    EXPECT_EQ(G->Test->Shunts[0]->Ls, 3e-7);
    EXPECT_EQ(GainFact(false, true, 0), 1.0);
    EXPECT_EQ(G->Test->Shunts[0]->PhaseExt, 0.0);
    // Settings, factory copy, calibration file; the averages restart.
    EXPECT_EQ(StoredGainFact(KQWinCFGFileName, true, 2), 1.0012);
    EXPECT_TRUE(QFileInfo::exists(KQWinORIFileName));
    EXPECT_EQ(StoredGainFact(KQWinORIFileName, true, 2), 1.0012);
    EXPECT_EQ(StoredGainFact(KQWinCALFileName, true, 2), 1.0012);
    {
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        EXPECT_EQ(G->KQResults->AvgPhiSensor->Count(), 0);
    }
}

TEST_F(KQCalibFactorsTest, DefaultValuesAfterTheQuestion)
{
    SetFactor(true, false, 1, 1.003, 0.0001);
    SetFactor(false, true, 2, 0.998, 0.0002);
    F->LoadCalFactors();
    Answer1 = mrCancel;
    ShowPage(F->tsCalData);
    QTest::mouseClick(F->bnCalDefault, Qt::LeftButton);
    ASSERT_EQ(Questions.size(), 1);
    EXPECT_EQ(Questions[0], KQCalibTexts().SDefaultValues);
    EXPECT_EQ(GainFact(true, false, 1), 1.003);
    Answer1 = mrOk;
    Questions.clear();
    QTest::mouseClick(F->bnCalDefault, Qt::LeftButton);
    EXPECT_EQ(GainFact(true, false, 1), 1.0);
    EXPECT_EQ(GainFact(false, true, 2), 1.0);
    EXPECT_EQ(Phase(false, true, 2), 0.0);
    EXPECT_EQ(F->sgCal->Cells(5, 5), QStringLiteral("1"));
}

// ---- the internal calculation ------------------------------------------------------------------

// Yes to every search: the eight searches in order, each with the partner
// factors and phases of the searches before it; then both questions OK.
TEST_F(KQCalibFactorsTest, InternalCalculationInOrderWithPartnersAndPhaseRules)
{
    for (const TPair& p : Pairs)
        AddInternalRow(p.A, p.B, 0.25, 0.25 * R[p.A], 0.25 * T[p.B], p.P);
    // A row of a pair no search takes, and a separator.
    AddInternalRow(3, 0, 0.25, 0.5, 0.5, 0);
    F->sgMeas->SetGridSize(0, F->sgMeas->RowCount() + 1);
    ShowPage(F->tsMeas);
    QTest::mouseClick(F->bnCalcCalibration, Qt::LeftButton);
    ASSERT_EQ(Reports.size(), 8);
    const char* heads[8] = {"Ref Gain 0\r\n", "DUT Gain 0\r\n", "Ref Gain 1\r\n", "DUT Gain 1\r\n",
                            "Ref Gain 2\r\n", "DUT Gain 2\r\n", "Ref Gain 3\r\n", "DUT Gain 3\r\n"};
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(Reports[i].startsWith(QString::fromLatin1(heads[i]))) << i << Reports[i].toStdString();
    EXPECT_TRUE(Reports[0].contains(QStringLiteral("\r\nNach Korrektur\r\n")));
    // Each gain stage gets its error as its factor.
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(GainFact(true, false, i), R[i], 1.1e-7) << i;
        EXPECT_NEAR(GainFact(false, false, i), T[i], 1.1e-7) << i;
    }
    // The phase rules with the partners' phases.
    const double tol = 2e-8;
    EXPECT_EQ(Phase(true, false, 0), 0.0);
    EXPECT_NEAR(Phase(false, false, 0), P(0, 0), tol);
    EXPECT_NEAR(Phase(true, false, 1), -P(1, 0) + Phase(false, false, 0), tol);
    EXPECT_NEAR(Phase(false, false, 1), P(0, 1) + Phase(true, false, 0), tol);
    EXPECT_NEAR(Phase(true, false, 2), -P(2, 1) + Phase(false, false, 1), tol);
    EXPECT_NEAR(Phase(false, false, 2), P(1, 2) + Phase(true, false, 1), tol);
    EXPECT_NEAR(Phase(true, false, 3), -P(3, 2) + Phase(false, false, 2), tol);
    EXPECT_NEAR(Phase(false, false, 3), P(2, 3) + Phase(true, false, 2), tol);
    // The questions; the calibration frequency; stored everywhere.
    ASSERT_EQ(Questions.size(), 2);
    EXPECT_EQ(Questions[0], KQCalibTexts().SUseCalibration);
    EXPECT_EQ(Questions[1], KQCalibTexts().SStoreCalibration);
    EXPECT_NEAR(G->CalFrequency(), 50.001, 1e-9);
    EXPECT_NEAR(StoredGainFact(KQWinCFGFileName, true, 2), R[2], 1.1e-7);
    EXPECT_NEAR(StoredGainFact(KQWinCALFileName, false, 3), T[3], 1.1e-7);
    EXPECT_EQ(F->sgCal->Cells(5, 4).toDouble(), GainFact(true, false, 0));
}

// Cancel in the fourth search ends the calculation: no more searches, no
// question, every factor as it was when "Calc Calibration " was pressed, in
// the inputs and in the settings file; the run's backup follows them.
TEST_F(KQCalibFactorsTest, CancelInASearchRestoresTheFactors)
{
    SetFactor(true, false, 0, 1.004, 0.0003);
    SetFactor(false, false, 1, 0.996, -0.0001);
    G->StoreSettings();
    for (const TPair& p : Pairs)
        AddInternalRow(p.A, p.B, 0.25, 0.25 * R[p.A], 0.25 * T[p.B], p.P);
    CancelAt = 4;
    F->CalcCalibration();
    EXPECT_EQ(Reports.size(), 4);
    EXPECT_TRUE(Questions.isEmpty());
    EXPECT_EQ(GainFact(true, false, 0), 1.004);
    EXPECT_EQ(Phase(true, false, 0), 0.0003);
    EXPECT_EQ(GainFact(false, false, 0), 1.0);
    EXPECT_EQ(GainFact(false, false, 1), 0.996);
    EXPECT_EQ(StoredGainFact(KQWinCFGFileName, true, 0), 1.004);
    EXPECT_EQ(StoredGainFact(KQWinCFGFileName, false, 0), 1.0);
    EXPECT_FALSE(QFileInfo::exists(KQWinCALFileName));
    ASSERT_TRUE(F->HasFactorBackup());
    EXPECT_EQ(F->FactorBackup.Gains[0][0].GainFact, 1.004);
}

// Cancel at "use the calibration values?" restores as well (the settings
// file was written with the corrections before the question).
TEST_F(KQCalibFactorsTest, CancelAtTheFirstQuestionRestores)
{
    SetFactor(true, false, 2, 1.0007, 0);
    G->StoreSettings();
    for (const TPair& p : Pairs)
        AddInternalRow(p.A, p.B, 0.25, 0.25 * R[p.A], 0.25 * T[p.B], p.P);
    Answer1 = mrCancel;
    F->CalcCalibration();
    EXPECT_EQ(Reports.size(), 8);
    EXPECT_EQ(Questions.size(), 1);
    EXPECT_EQ(GainFact(true, false, 2), 1.0007);
    EXPECT_EQ(GainFact(true, false, 0), 1.0);
    EXPECT_EQ(StoredGainFact(KQWinCFGFileName, true, 2), 1.0007);
    EXPECT_EQ(G->CalFrequency(), 0.0);
    EXPECT_EQ(F->FactorBackup.Gains[0][2].GainFact, 1.0007);
}

// OK, then declining the permanent store: the settings file has the new
// factors, the calibration file is not written.
TEST_F(KQCalibFactorsTest, DecliningThePermanentStoreWritesTheSettingsOnly)
{
    for (const TPair& p : Pairs)
        AddInternalRow(p.A, p.B, 0.25, 0.25 * R[p.A], 0.25 * T[p.B], p.P);
    Answer2 = mrCancel;
    F->CalcCalibration();
    ASSERT_EQ(Questions.size(), 2);
    EXPECT_NEAR(StoredGainFact(KQWinCFGFileName, true, 1), R[1], 1.1e-7);
    EXPECT_FALSE(QFileInfo::exists(KQWinCALFileName));
    EXPECT_NEAR(G->CalFrequency(), 50.001, 1e-9);
}

// A "No" keeps the element but its values still serve as partners.
TEST_F(KQCalibFactorsTest, RejectedSearchesStillServeAsPartners)
{
    for (const TPair& p : Pairs)
        AddInternalRow(p.A, p.B, 0.25, 0.25 * R[p.A], 0.25 * T[p.B], p.P);
    Folders.Dialogs.Responder = [this](const TDialogRequest& r) {
        TDialogAnswer a;
        a.Result = r.Buttons == mbYesNoCancel ? (Reports.size() == 0 ? mrNo : mrYes) : mrOk;
        if (r.Buttons == mbYesNoCancel)
            Reports << r.Text;
        return a;
    };
    F->CalcCalibration();
    EXPECT_EQ(GainFact(true, false, 0), 1.0);  // declined
    // The test gain 0 was searched against the found (declined) reference factor.
    EXPECT_NEAR(GainFact(false, false, 0), T[0], 1.1e-7);
    EXPECT_NEAR(GainFact(true, false, 1), R[1], 1.1e-7);
}

// ---- the external calculation ----------------------------------------------------------------

// "A" rows: an absolute search for the reference shunt, then for the test
// shunt; "R": one relative search of the reference shunt; another mark: one
// of the test shunt. Rows without shunt indexes take no part.
TEST_F(KQCalibFactorsTest, ExternalCalculationByMark)
{
    // Absolute: shunt 0 of Ref and 2 of Test at 100 mA; phases near 0.
    AddExternalRow(0, 2, 0.1, 0.1 * 1.002, 0.1 * 0.997, 0.0002, QStringLiteral("A"));
    // Relative: Ref shunt 0 against Test shunt 1 ("R") and the reverse ("T").
    AddExternalRow(0, 1, 0.25, 0.25 * 1.002, 0.25 * 1.0006, -0.0003, QStringLiteral("r"));
    AddExternalRow(1, 3, 0.005, 0.005 * 0.9994, 0.005 * 1.0009, 0.0004, QStringLiteral("T"));
    AddExternalRow(-1, 3, 0.005, 0.005, 0.005, 0, QStringLiteral("A"));
    ShowPage(F->tsMeasExt);
    QTest::mouseClick(F->bnCalcExtCalibration, Qt::LeftButton);
    ASSERT_EQ(Reports.size(), 4);
    EXPECT_TRUE(Reports[0].startsWith(QStringLiteral("Ref Shunt 0 abs to TestCurrent\r\n")));
    EXPECT_TRUE(Reports[1].startsWith(QStringLiteral("Test Shunt 2 abs to TestCurrent\r\n")));
    EXPECT_TRUE(Reports[2].startsWith(QStringLiteral("Ref \"")));
    EXPECT_TRUE(Reports[2].contains(QStringLiteral("\" rel to DUT \"")));
    EXPECT_TRUE(Reports[3].startsWith(QStringLiteral("Dut  \"")));
    EXPECT_TRUE(Reports[0].contains(QStringLiteral("New Factor: 1.0020000 PhCorr")));
    EXPECT_NEAR(GainFact(false, true, 2), 0.997, 1.1e-7);
    EXPECT_NEAR(Phase(false, true, 2), 0.0002 * Rad, 2e-8);
    // "r": Ref shunt 0 relative to Test shunt 1 (whose found factor is 1.0).
    // The reference shunt is searched again, now against the test shunt.
    EXPECT_NEAR(GainFact(true, true, 0), 1.002 / 1.0006, 1.1e-7);
    EXPECT_NEAR(Phase(true, true, 0), 0.0003 * Rad, 2e-8);  // phi + the test shunt's phase (0)
    // "T": Test shunt 3 relative to Ref shunt 1.
    EXPECT_NEAR(GainFact(false, true, 3), 1.0009 / 0.9994, 1.1e-7);
    EXPECT_NEAR(G->CalFrequency(), 49.99, 1e-9);
    ASSERT_EQ(Questions.size(), 2);
    EXPECT_TRUE(QFileInfo::exists(KQWinCALFileName));
}

// Cancel in an external search stops the rest and asks nothing.
TEST_F(KQCalibFactorsTest, ExternalCancel)
{
    SetFactor(true, true, 0, 1.0005, 0);
    AddExternalRow(0, 2, 0.1, 0.1 * 1.002, 0.1 * 0.997, 0.0002, QStringLiteral("A"));
    AddExternalRow(0, 1, 0.25, 0.25 * 1.002, 0.25 * 1.0006, -0.0003, QStringLiteral("R"));
    CancelAt = 2;
    F->CalcExtCalibration();
    EXPECT_EQ(Reports.size(), 2);
    EXPECT_TRUE(Questions.isEmpty());
    EXPECT_EQ(GainFact(true, true, 0), 1.0005);
}
