// Sequences of two heatings at once on the whole program, in-process and
// offscreen (measuring unit, control box and DC tester simulated; cells
// SN-101 with 60 pF and SN-102 with 100 pF): liquid 1 applies two AC
// voltages, switches off and measures DC, while liquid 2 heats and reads and
// sets the sample identifier and starts new series every second, each of
// which selects its own heating and cell. Every row of liquid 1 is its own
// (cell, temperature, sample, C Air); a record of liquid 2 afterwards is
// liquid 2's. Then, with cell documents "Cell 1.xml" and "Cell 2.xml",
// liquid 1 reads its permittivity, the operator records at the screen under
// its voltage and it measures DC at 2000 V past the voltage question: the
// values and rows are liquid 1's, all in its cell's document. And the solid
// heating's whole sequence: its rows as the selection gives them, its
// GetMeasData(id_DCRES) the DC page's resistivity.
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "app/KQ6350Startups.h"
#include "app/KQHeatingSelector.h"
#include "app/KQProgramStart.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQSeqFunctions.h"
#include "app/core/KQSeqHost.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/NumLabel.h"
#include "document/MQXML.h"
#include "document/XMLGrid.h"
#include "engine/KQFolders.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQMeasValues.h"
#include "links/MetrelDevices.h"
#include "platform/IniFile.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqParser.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/sequences/SeqRunSupport.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <array>
#include <memory>

namespace {

// The operator at every prompt: OK as soon as it shows.
class TOkPrompt : public TSeqPlainPrompt {
public:
    using TSeqPlainPrompt::TSeqPlainPrompt;
    void Show() override
    {
        TSeqPlainPrompt::Show();
        SetModalResult(mrOk);
    }
};

// A heating's runner with its cell.
class TCellRunner : public ISeqRunner {
public:
    explicit TCellRunner(int ACell) : Cell(ACell) {}
    int Cell;
    int ActualCell() const override { return Cell; }
    void PressRun() override {}
};

// A compiled sequence of a heating, run by the interpreter's own pacing.
struct THeatingRun {
    TSeqParser Parser{TSeqParser::CodeVersion};
    std::unique_ptr<TSeqInterpreter> Run;
    QStringList Messages;
    THeatingRun(THeatings Heat, const QByteArray& Source)
    {
        const QByteArray error = SeqCompile(Parser, Source, RegisterSeqFunctions);
        EXPECT_EQ(error, QByteArray()) << Source.constData();
        Run = std::make_unique<TSeqInterpreter>(TSeqInterpreter::DefaultStackSize, Parser.Code,
                                                TSeqInterpreter::DefaultExecEntries);
        Run->OnSeqMessage = [this](TSeqInterpreter&, const QString& S) { Messages << S; };
        Run->Tag = Heat;
        Run->SetState(ssReady);
        Run->StartInterpret();
    }
    bool Running() const { return Run->IsRunning(); }
    QString Trace() const { return Messages.join(QLatin1Char('|')); }
};

// The rows of a grid that hold a reading (series separators left out).
std::vector<int> RowsWithData(const TFStringGrid& G)
{
    std::vector<int> rows;
    for (int r = 1; r < G.RowCount(); ++r)
        if (!G.Cells(0, r).trimmed().isEmpty())
            rows.push_back(r);
    return rows;
}

// The number at the start of a cell ("23.4 °C", "1.667").
double Leading(const QString& Text)
{
    QString n;
    for (QChar c : Text.trimmed()) {
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-')))
            break;
        n += c;
    }
    return n.toDouble();
}

// The heatings' temperatures at each new row of the C tan delta page: its
// recording asks for the save in the same turn (its row's temperature is
// the one of that moment). The main window's hook, taken back at the end.
struct TRowTemperatures {
    TKQ6350MainForm& W;
    std::vector<std::array<double, 3>> Rows;
    TRowTemperatures(TKQ6350MainForm& AW, TKQ6350Global& Data) : W(AW)
    {
        TFStringGrid& ac = *W.KQ6350ManualFrame1->ML->sgMeasData;
        W.OnMessage = [this, &ac, &Data](TMessage& m) {
            if (m.Msg != wm_KQDocSave || m.WParam != 2 || RowsWithData(ac).size() <= Rows.size())
                return;
            Rows.push_back({Data.ActTemperature(htLiquid1), Data.ActTemperature(htLiquid2),
                            Data.ActTemperature(htSolid)});
        };
    }
    ~TRowTemperatures() { W.OnMessage = nullptr; }
    // The row's text of heating H's temperature at the I-th row.
    QString Text(size_t I, THeatings H, const TKQ6350Global& Data) const
    {
        return I < Rows.size() ? KQGlobal->GetMeasValue(Data.TempToFahrenheid(Rows[I][size_t(H)]), rlInsulTemp)
                               : QStringLiteral("no row");
    }
};

// The answering prompts and the runners, taken back at the end.
struct TSeqHooks {
    TCellRunner R1{1}, R2{2}, RSolid{0};
    TSeqHooks()
    {
        SeqAnalyzer().RunnerSource = [this](int Heat) -> ISeqRunner* {
            switch (Heat) {
            case htLiquid1: return &R1;
            case htLiquid2: return &R2;
            case htSolid: return &RSolid;
            default: return nullptr;
            }
        };
        SeqAnalyzer().PromptFactory = [](int Tag, const QString& Caption) {
            return std::make_unique<TOkPrompt>(Tag, Caption);
        };
        SeqAnalyzer().FreePrompts();
    }
    ~TSeqHooks()
    {
        SeqAnalyzer().RunnerSource = nullptr;
        for (int h = htLiquid1; h <= htSolid; ++h)
            SeqAnalyzer().SetRunner(h, nullptr);
        SeqAnalyzer().FreePrompts();
        SeqAnalyzer().PromptFactory = nullptr;
    }
};

const QByteArray SLiquidOne =
    "BEGIN\r\n"
    "  AC_ApplyVoltage(1000.0, 50.0, 'A1');\r\n"
    "  AC_ApplyVoltage(2000.0, 50.0, 'A1');\r\n"
    "  AC_HVOff;\r\n"
    "  DC_Measure(500.0, 20, 'A1');\r\n"
    "END.\r\n";

// Heats, then selects its heating every second by reading and setting the
// sample identifier and starting new series, until it is stopped.
const QByteArray SLiquidTwoBusy =
    "VAR s: STRING;\r\n"
    "BEGIN\r\n"
    "  SetHeat(60.0);\r\n"
    "  WHILE TRUE DO\r\n"
    "    s := SampleId;\r\n"
    "    SampleId := 'Oil B';\r\n"
    "    AC_NewSerie;\r\n"
    "    DC_NewSerie;\r\n"
    "    Wait(1);\r\n"
    "  END;\r\n"
    "END.\r\n";

// Liquid 1 with cell documents: its permittivity read under its voltage and
// after it, a wait under its voltage (the operator's Record), DC at 2000 V.
const QByteArray SLiquidOneOwnDocument =
    "VAR p, q: DOUBLE;\r\n"
    "BEGIN\r\n"
    "  AC_ApplyVoltage(1000.0, 50.0, 'A3');\r\n"
    "  p := GetMeasData(id_PERM);\r\n"
    "  Wait(5);\r\n"
    "  AC_HVOff;\r\n"
    "  q := GetMeasData(id_PERM);\r\n"
    "  DC_Measure(2000.0, 20, 'A3');\r\n"
    "END.\r\n";

// The rows of a saved document's C tan delta (AC) or DC grid into G.
void LoadSavedRows(const QString& File, bool DC, TFStringGridModel& G)
{
    TMQXML doc;
    if (!doc.Load(File)) {
        ADD_FAILURE() << "cannot load " << File.toStdString();
        return;
    }
    if (DC)
        doc.XML6351().DCResistivity().MeasData().Grid().XMLToGrid(G);
    else
        doc.KQ().MeasData().Grid().XMLToGrid(G);
}

// The test cells of a grid's rows with a reading.
QStringList RowCells(const TFStringGridModel& G)
{
    QStringList cells;
    for (int r = 1; r < G.RowCount(); ++r)
        if (!G.Cells(0, r).trimmed().isEmpty())
            cells << G.Cells(3, r);
    return cells;
}

TEST(KQSeqTwoHeatings, EveryRowOfLiquidOneIsItsOwnWhileLiquidTwoSelectsItsHeating)
{
    TProgramFolderFixture f;
    f.SeedCells(3, 2);
    {
        TIniFile ini(f.SettingsFile());
        ini.WriteFloat(QStringLiteral("Globals"), QStringLiteral("SimCapacitance"), 100e-12);
        ini.WriteFloat(QStringLiteral("Globals6351"), QStringLiteral("Cell[1].C_Air"), 100e-12);
        ASSERT_TRUE(ini.UpdateFile());
    }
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return dc.Metrel && dc.Metrel->State() == mtIsPowerOn; }, 60000));
        ASSERT_TRUE(data.HeatSourceConnected().Contains(htLiquid2));
        TSeqHooks hooks;
        TRowTemperatures temps(w, data);

        THeatingRun two(htLiquid2, SLiquidTwoBusy);
        // Liquid 2 heats first, so its temperature differs from liquid 1's.
        ASSERT_TRUE(QTest::qWaitFor([&] { return data.ActTemperature(htLiquid2) > 35; }, 60000))
            << data.ActTemperature(htLiquid2);
        THeatingRun one(htLiquid1, SLiquidOne);
        const bool ended = QTest::qWaitFor([&] { return !one.Running() || !two.Running(); }, 180000);
        EXPECT_TRUE(ended) << one.Trace().toStdString();
        EXPECT_TRUE(two.Running()) << "liquid 2 went on selecting meanwhile: " << two.Trace().toStdString();
        EXPECT_EQ(one.Run->State(), ssFinished) << one.Trace().toStdString();
        two.Run->Break();
        ProcessEvents();
        const double dcRho = dc.Resistivity();
        const double dcR = dc.Metrel->DCResistance();

        // Then liquid 2 records: its own row.
        THeatingRun twoRecords(htLiquid2, "BEGIN\r\n  AC_ApplyVoltage(1000.0, 50.0, 'B2');\r\n  AC_HVOff;\r\nEND.\r\n");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !twoRecords.Running(); }, 120000)) << twoRecords.Trace().toStdString();
        EXPECT_EQ(twoRecords.Run->State(), ssFinished) << twoRecords.Trace().toStdString();
        ProcessEvents();

        const double t1 = data.ActTemperature(htLiquid1);
        const double t2 = data.ActTemperature(htLiquid2);
        ASSERT_GT(t2 - t1, 10) << t1 << " " << t2;

        // C tan delta rows: liquid 1's two, then liquid 2's.
        TFStringGrid& ac = *w.KQ6350ManualFrame1->ML->sgMeasData;
        const std::vector<int> acRows = RowsWithData(ac);
        ASSERT_EQ(acRows.size(), 3u);
        for (size_t i = 0; i < acRows.size(); ++i) {
            const int r = acRows[i];
            const bool mine = i < 2;
            SCOPED_TRACE(ac.Cells(0, r).toStdString() + " " + ac.Cells(3, r).toStdString());
            EXPECT_EQ(ac.Cells(2, r), mine ? QStringLiteral("A1") : QStringLiteral("B2"));
            EXPECT_EQ(ac.Cells(3, r), mine ? QStringLiteral("#1:SN-101") : QStringLiteral("#2:SN-102"));
            EXPECT_EQ(ac.Cells(10, r), temps.Text(i, mine ? htLiquid1 : htLiquid2, data));
            // About 100 pF against 60 pF (liquid 1) or 100 pF (liquid 2).
            EXPECT_NEAR(Leading(ac.Cells(9, r)), mine ? 100.0 / 60.0 : 1.0, 0.02) << ac.Cells(9, r).toStdString();
        }

        // DC rows: all liquid 1's, with cell 1's C Air.
        TFStringGrid& dg = *dc.ML->sgMeasData;
        const std::vector<int> dcRows = RowsWithData(dg);
        ASSERT_FALSE(dcRows.empty());
        for (int r : dcRows) {
            SCOPED_TRACE(dg.Cells(0, r).toStdString());
            EXPECT_EQ(dg.Cells(2, r), QStringLiteral("A1"));
            EXPECT_EQ(dg.Cells(3, r), QStringLiteral("#1:SN-101"));
            EXPECT_NEAR(Leading(dg.Cells(8, r)), t1, 2) << dg.Cells(8, r).toStdString();
        }
        EXPECT_EQ(dg.Cells(6, dcRows.back()), DCResistivityText(dcR, false, 0, DCCellConst(60e-12)));
        EXPECT_NEAR(dcRho, dcR * DCCellConst(60e-12), dcR * DCCellConst(60e-12) * 1e-9);
        EXPECT_EQ(HVOwner(), -1);
        EXPECT_FALSE(data.HVSource()->IsHVOn());

        // Cells with their own documents; liquid 2 selects its heating every
        // second again.
        const QString cellDocs[] = {DataPath + QStringLiteral("Cell 1.xml"), DataPath + QStringLiteral("Cell 2.xml")};
        for (int i = 0; i < 2; ++i) {
            TMQXML d;
            d.New();
            ASSERT_TRUE(d.Save(cellDocs[i], false, false));
            TCellInfo cell = data.CellInfo(i);
            cell.XMLFile = cellDocs[i];
            data.SetCellInfo(i, cell);
        }
        THeatingRun busy(htLiquid2, SLiquidTwoBusy);
        ASSERT_TRUE(QTest::qWaitFor([&] { return IsSameFile(ActiveDocument->FileName(), cellDocs[1]); }, 60000));
        // The DC voltage question stays open until liquid 2 has had its
        // turns (it waits, or it selects its heating), then Yes.
        int questions = 0;
        f.Dialogs.Responder = [&, answer = f.Dialogs.Responder](const TDialogRequest& r) {
            if (!r.Text.startsWith(QStringLiteral("A T T E N T I O N\r\nthe selected DC voltage")))
                return answer(r);
            ++questions;
            (void)QTest::qWaitFor(
                [&] { return busy.Messages.endsWith(QStringLiteral("Wait for HV Owner")) || data.ActSelectHeating() == htLiquid2; },
                60000);
            return TDialogAnswer{int(mrYes), QString()};
        };
        THeatingRun own(htLiquid1, SLiquidOneOwnDocument);
        // Record at the screen while liquid 1's voltage is on.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return own.Run->ProcState != 0 && !own.Messages.isEmpty() &&
                       own.Messages.last().startsWith(QStringLiteral("Wait("));
            },
            120000))
            << own.Trace().toStdString();
        ASSERT_TRUE(data.HVSource()->IsHVOn());
        TKQ6350ManualFrame& manual = *w.KQ6350ManualFrame1;
        QTest::mouseClick(manual.bnRecData, Qt::LeftButton);
        const int screenRow = manual.ML->sgMeasData->RowCount() - 1;
        EXPECT_EQ(manual.ML->sgMeasData->Cells(3, screenRow), QStringLiteral("#1:SN-101"));
        EXPECT_EQ(manual.ML->sgMeasData->Cells(10, screenRow),
                  KQGlobal->GetMeasValue(data.TempToFahrenheid(data.ActTemperature(htLiquid1)), rlInsulTemp));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !own.Running(); }, 180000)) << own.Trace().toStdString();
        EXPECT_EQ(own.Run->State(), ssFinished) << own.Trace().toStdString();
        EXPECT_EQ(questions, 1);
        busy.Run->Break();
        ProcessEvents();

        // Its values are its rows': 100 pF over cell 1's 60 pF.
        TFStringGridModel acOwn, dcOwn, acOther, dcOther;
        LoadSavedRows(cellDocs[0], false, acOwn);
        LoadSavedRows(cellDocs[0], true, dcOwn);
        LoadSavedRows(cellDocs[1], false, acOther);
        LoadSavedRows(cellDocs[1], true, dcOther);
        EXPECT_EQ(RowCells(acOwn), QStringList({QStringLiteral("#1:SN-101"), QStringLiteral("#1:SN-101")}));
        ASSERT_GE(acOwn.RowCount(), 2);
        const double rowPerm = Leading(acOwn.Cells(9, 1));
        EXPECT_NEAR(rowPerm, 100.0 / 60.0, 0.02);
        for (const char* name : {"P", "Q"})
            EXPECT_NEAR(std::stod(SeqGlobal(own.Parser, *own.Run, name)), rowPerm, 0.002) << name;
        // Its DC rows at 2000 V, in its cell's document.
        const QStringList dcCells = RowCells(dcOwn);
        EXPECT_FALSE(dcCells.isEmpty());
        EXPECT_EQ(dcCells.count(QStringLiteral("#1:SN-101")), dcCells.size()) << dcCells.join(QLatin1Char(' ')).toStdString();
        for (int r = 1; r < dcOwn.RowCount(); ++r)
            if (!dcOwn.Cells(0, r).trimmed().isEmpty()) {
                EXPECT_EQ(dcOwn.Cells(2, r), QStringLiteral("A3"));
            }
        // None in the other cell's.
        EXPECT_EQ(RowCells(acOther), QStringList());
        EXPECT_EQ(RowCells(dcOther), QStringList());
        EXPECT_EQ(HVOwner(), -1);
        EXPECT_FALSE(data.HVSource()->IsHVOn());
        data.SetIsHeating(htLiquid2, false);
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM"), QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL")}, f.S),
              0) << f.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ran);
}

// The solid heating alone: heat, AC at two voltages, DC, off. Its rows carry
// what its selection gives (as a single heating's always did), and the
// script's DC resistivity is the page's, with the plate formula.
TEST(KQSeqTwoHeatings, SolidHeatingsWholeSequenceAndItsDCResistivity)
{
    TProgramFolderFixture f;
    f.SeedCells(4, 1);
    {
        TIniFile ini(f.SettingsFile());
        ini.WriteFloat(QStringLiteral("Globals"), QStringLiteral("SimCapacitance"), 100e-12);
        ASSERT_TRUE(ini.UpdateFile());
    }
    f.AnswerNoCellDocument({QStringLiteral("The file ")});
    bool ran = false;
    f.S.OnLoopStarted = [&](TKQProgram& p) {
        ran = true;
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        TProgramCloser closer{w};
        EndStartScreen(p);
        ASSERT_NE(ActiveDocument, nullptr);
        ASSERT_EQ(data.HeatSourceConnected(), THeatingSet{htSolid});
        TKQ6350MegaOhmFrame& dc = *w.KQ6350MegaOhmFrame1;
        ASSERT_TRUE(QTest::qWaitFor([&] { return dc.Metrel && dc.Metrel->State() == mtIsPowerOn; }, 60000));
        TSeqHooks hooks;
        TRowTemperatures temps(w, data);

        THeatingRun solid(htSolid,
                          "VAR r: DOUBLE;\r\n"
                          "BEGIN\r\n"
                          "  SetHeat(40.0);\r\n"
                          "  AC_ApplyVoltage(1000.0, 50.0, 'S1');\r\n"
                          "  AC_ApplyVoltage(2000.0, 50.0, 'S1');\r\n"
                          "  AC_HVOff;\r\n"
                          "  DC_Measure(500.0, 20, 'S1');\r\n"
                          "  r := GetMeasData(id_DCRES);\r\n"
                          "  ReportAdd(AddDouble(r, 0, 0));\r\n"
                          "  Heat_OFF;\r\n"
                          "END.\r\n");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !solid.Running(); }, 180000)) << solid.Trace().toStdString();
        EXPECT_EQ(solid.Run->State(), ssFinished) << solid.Trace().toStdString();
        ProcessEvents();

        // The script's value: within 2 % of the page's, which is the plate
        // formula's (0.5 mm), not 0.
        const double script = ActiveDocument->XML6351().TestReports().Value().toDouble();
        const double page = dc.Resistivity();
        const double plates = dc.Metrel->DCResistance() * 0.002002962 / (data.SolidPlateDistance() / 1000);
        EXPECT_GT(page, 0);
        EXPECT_NEAR(page, plates, plates * 1e-9);
        EXPECT_NEAR(script, page, page * 0.02) << ActiveDocument->XML6351().TestReports().Value().toStdString();
        EXPECT_EQ(dc.stResistivity->Caption(), DCResistivityText(dc.Metrel->DCResistance(), true,
                                                                 data.SolidPlateDistance(), 0));

        // Rows as the solid heating's selection gives them.
        const int cell = data.ActCellToMeasure();
        const QString testCell = QStringLiteral("#%1:%2").arg(cell).arg(data.CellInfo(cell - 1).SerialNr);
        ASSERT_EQ(data.ActSelectHeating(), htSolid);
        TFStringGrid& ac = *w.KQ6350ManualFrame1->ML->sgMeasData;
        const std::vector<int> acRows = RowsWithData(ac);
        ASSERT_EQ(acRows.size(), 2u);
        for (size_t i = 0; i < acRows.size(); ++i) {
            const int r = acRows[i];
            EXPECT_EQ(ac.Cells(2, r), QStringLiteral("S1"));
            EXPECT_EQ(ac.Cells(3, r), testCell);
            EXPECT_EQ(ac.Cells(10, r), temps.Text(i, htSolid, data));
        }
        EXPECT_NEAR(Leading(ac.Cells(8, acRows[0])), 1000 / data.SolidPlateDistance() * 0.001, 0.05)
            << ac.Cells(8, acRows[0]).toStdString();
        TFStringGrid& dg = *dc.ML->sgMeasData;
        const std::vector<int> dcRows = RowsWithData(dg);
        ASSERT_FALSE(dcRows.empty());
        for (int r : dcRows) {
            EXPECT_EQ(dg.Cells(2, r), QStringLiteral("S1"));
            EXPECT_EQ(dg.Cells(3, r), testCell);
        }
        EXPECT_EQ(dg.Cells(6, dcRows.back()), dc.stResistivity->Caption());
        EXPECT_FALSE(data.IsHeating(htSolid));
        EXPECT_EQ(HVOwner(), -1);
    };
    EXPECT_EQ(runAnalyzer({QStringLiteral("/SIM"), QStringLiteral("/SIM6351"), QStringLiteral("/SIMMETREL")}, f.S),
              0) << f.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ran);
}

}  // namespace
