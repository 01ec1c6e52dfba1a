// A sequence on the whole program, in-process and offscreen, with the
// measuring unit, the control box and the DC tester simulated and a cell of
// the liquid heating connected: it applies an AC voltage (the prompt answers
// OK), records one row with its sample identifier, writes the tan delta of
// that row into the test report and switches the voltage off; the owner mark
// is free at the end.
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "app/KQ6350Startups.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQSeqFunctions.h"
#include "app/core/KQSeqHost.h"
#include "document/MQXML.h"
#include "links/MetrelDevices.h"
#include "platform/IniFile.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqParser.h"
#include "sequences/SeqProcs.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/sequences/SeqRunSupport.h"
#include "controls/gui/MQRVTnt.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

namespace {

// Compiles Source with the analyzer's built-ins and runs it for the liquid
// heating with its cell 1, the operator answering every prompt, until it
// ends (the interpreter's own pacing steps it on the main thread). The
// prompts shown stay in Prompts.
struct TLiquidRun {
    bool Ended = false;
    int State = -1;
    QStringList Messages;
    std::vector<TOkAtOncePrompt*> Prompts;
    TLiquidOneRunner Runner;  // in place of the Sequence page's runners
    QString Trace() const { return Messages.join('|'); }
};

void RunOnLiquidOne(const QByteArray& Source, TLiquidRun& R)
{
    SeqAnalyzer().RunnerSource = [&R](int Heat) -> ISeqRunner* { return Heat == htLiquid1 ? &R.Runner : nullptr; };
    SeqAnalyzer().PromptFactory = [&R](int Tag, const QString& Caption) {
        auto prompt = std::make_unique<TOkAtOncePrompt>(Tag, Caption);
        R.Prompts.push_back(prompt.get());
        return prompt;
    };
    TLiquidOneRun started(Source);
    ASSERT_EQ(started.Error, QByteArray());
    R.Ended = QTest::qWaitFor([&] { return !started.Run.IsRunning(); }, 120000);
    ProcessEvents();
    R.State = started.Run.State();
    R.Messages = started.Messages;
}

// The sequence at a set voltage in kV (whole kilovolts).
QByteArray SSequence(int KV)
{
    return "VAR d: DOUBLE;\r\n"
           "BEGIN\r\n"
           "  AC_ApplyVoltage(" + QByteArray::number(KV * 1000) + ".0, 50.0, 'Oil S1');\r\n"
           "  d := GetMeasData(id_DF);\r\n"
           "  ReportAdd('tan d = ' + AddDouble(d, 0, 6));\r\n"
           "  AC_HVOff;\r\n"
           "END.\r\n";
}

// 1 kV, and 2 kV, where the measurement once never became accurate and the
// sequence waited with the voltage on.
class KQSeqSystemAt : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(KV, KQSeqSystemAt, ::testing::Values(1, 2));

TEST_P(KQSeqSystemAt, SequenceAppliesRecordsReportsAndSwitchesOff)
{
    const int kv = GetParam();
    TProgramFolderFixture f;
    f.SeedCells(1, 1);
    {
        TIniFile ini(f.SettingsFile());
        ini.WriteFloat(QStringLiteral("Globals"), QStringLiteral("SimCapacitance"), 100e-12);
        ini.WriteFloat(QStringLiteral("Globals"), QStringLiteral("SimPhi"), 0.0004);
        ASSERT_TRUE(ini.UpdateFile());
    }
    f.AnswerNoCellDocument();
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        EndStartScreen(p);
        ASSERT_TRUE(w.isVisible());
        ASSERT_NE(ActiveDocument, nullptr);

        TLiquidRun r;
        SeqAnalyzer().SetRunner(htLiquid1, &r.Runner);
        RunOnLiquidOne(SSequence(kv), r);
        EXPECT_TRUE(r.Ended) << r.Trace().toStdString();
        EXPECT_EQ(r.State, ssFinished) << r.Trace().toStdString();
        const std::vector<TOkAtOncePrompt*>& prompts = r.Prompts;
        const QStringList& messages = r.Messages;
        ASSERT_EQ(prompts.size(), 4u);
        EXPECT_EQ(prompts[htLiquid1]->Shows, 1) << "the cable prompt";
        EXPECT_TRUE(messages.contains(QStringLiteral("AC:ApplyVoltage (%1 kV)").arg(kv))) << r.Trace().toStdString();
        EXPECT_TRUE(messages.contains(QStringLiteral("AC_HVOff)")));

        // One row of the C tan delta page with the sample identifier.
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        TFStringGrid& g = *page.ML->sgMeasData;
        EXPECT_EQ(g.RowCount(), 2);
        EXPECT_EQ(g.Cells(2, 1), QStringLiteral("Oil S1"));
        EXPECT_EQ(g.Cells(3, 1), QStringLiteral("#1:SN-101"));
        EXPECT_TRUE(g.Cells(4, 1).endsWith(QStringLiteral(" V")));
        EXPECT_NEAR(g.Cells(4, 1).chopped(2).toDouble(), kv * 1000, 2 * kv) << g.Cells(4, 1).toStdString();
        EXPECT_EQ(TMQXML::GetChildStr(ActiveDocument->DUTGeneral(), QStringLiteral("SampleId")),
                  QStringLiteral("Oil S1"));
        EXPECT_TRUE(ActiveDocument->XML().contains(QStringLiteral("Oil S1")));

        // The recorded tan delta in the test report, saved with the document.
        const double tanDelta = SeqAnalyzer().SavedResults(htLiquid1).TgDelta;
        EXPECT_GT(tanDelta, 0.0001);
        EXPECT_LT(tanDelta, 0.001);
        const QString report = QStringLiteral("tan d = ") + QString::fromLatin1(SeqFormatFixed(tanDelta, 0, 6));
        EXPECT_EQ(ActiveDocument->XML6351().TestReports().Value(), report);
        EXPECT_TRUE(QFile::exists(ActiveDocument->FileName()));
        {
            TMQXML saved;
            ASSERT_TRUE(saved.Load(ActiveDocument->FileName()));
            EXPECT_EQ(saved.XML6351().TestReports().Value(), report);
        }

        // Off, lamp out, the mark free.
        EXPECT_FALSE(data.HVSource()->IsHVOn());
        EXPECT_FALSE(data.IsHVOn());
        EXPECT_FALSE(data.KQ6351Device1->HVOnLED1());
        EXPECT_EQ(HVOwner(), -1);
        EXPECT_EQ(data.ActSelectHeating(), htLiquid1);
        EXPECT_EQ(data.ActCellToMeasure(), 1);

        SeqAnalyzer().RunnerSource = nullptr;
        SeqAnalyzer().SetRunner(htLiquid1, nullptr);
        SeqAnalyzer().PromptFactory = nullptr;
        CloseProgram(w);
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM"), QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL")}, f.S),
              0);
    EXPECT_TRUE(ran);
    // The program's end took the built-ins' links and prompts back.
    EXPECT_EQ(SeqAnalyzer().InstrumentLink, nullptr);
    EXPECT_EQ(SeqAnalyzer().Prompt(htLiquid1), nullptr);
}

// The DC built-ins on the real DC page: shorting, then a measurement with
// its sample identifier, the resistance into the test report; at the end the
// DC outputs are off and the mark is free.
const QByteArray SDCSequence =
    "VAR r: DOUBLE;\r\n"
    "BEGIN\r\n"
    "  DC_Shorting(20);\r\n"
    "  DC_Measure(500.0, 20, 'Oil D1');\r\n"
    "  r := GetMeasData(id_DCRES);\r\n"
    "  ReportAdd('R = ' + AddDouble(r, 0, 0));\r\n"
    "  DC_HVOff;\r\n"
    "END.\r\n";

TEST(KQSeqSystem, DCShortingAndMeasurementOnTheDCPage)
{
    TProgramFolderFixture f;
    f.SeedCells(1, 1);
    // The report added after the last save is not saved at the close.
    f.AnswerNoCellDocument({QStringLiteral("The file ")});
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        TProgramCloser closer{w};
        EndStartScreen(p);
        ASSERT_NE(ActiveDocument, nullptr);
        TKQ6350MegaOhmFrame& dc = *w.KQ6350MegaOhmFrame1;
        // The simulated tester is ready once powered on and calibrated.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dc.Metrel && dc.Metrel->State() == mtIsPowerOn; }, 60000));

        TLiquidRun r;
        RunOnLiquidOne(SDCSequence, r);
        EXPECT_TRUE(r.Ended) << r.Trace().toStdString();
        EXPECT_EQ(r.State, ssFinished) << r.Trace().toStdString();

        // A row of the DC page with the sample identifier, its resistance in
        // the report.
        TFStringGrid& g = *dc.ML->sgMeasData;
        ASSERT_GE(g.RowCount(), 2);
        EXPECT_EQ(g.Cells(2, g.RowCount() - 1), QStringLiteral("Oil D1"));
        const QString report = ActiveDocument->XML6351().TestReports().Value();
        EXPECT_TRUE(report.startsWith(QStringLiteral("R = "))) << report.toStdString();
        EXPECT_GT(report.mid(4).toDouble(), 0) << report.toStdString();

        EXPECT_FALSE(data.IsDCTesting());
        EXPECT_FALSE(data.IsDCShorting());
        EXPECT_FALSE(data.KQ6351Device1->DCPositive());
        EXPECT_FALSE(data.KQ6351Device1->DCNegative());
        EXPECT_EQ(HVOwner(), -1);
        SeqAnalyzer().RunnerSource = nullptr;
        SeqAnalyzer().PromptFactory = nullptr;
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM"), QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL")}, f.S),
              0) << f.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ran);
}

}  // namespace
