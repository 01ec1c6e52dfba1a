// The CSV export beside a document, through the real program in-process and
// offscreen: C tan delta rows of two cells at 1000 V (one sample with a
// comma in it) and a DC reading, then the file manager's Save (its save
// exports the CSV). Each row's time, sample and test cell stand in the CSV
// as the document holds them, in columns of their own, with no unit in their
// headers; the numbers and their units are the export's plain numbers.
#include "app/KQCountDown.h"
#include "app/KQFileManager.h"
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "app/core/KQ6350Globals.h"
#include "controls/gui/MQRVTnt.h"
#include "core/SIFormats.h"
#include "document/MQXML.h"
#include "document/XMLGrid.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "links/MetrelDevices.h"
#include "platform/Clock.h"
#include "tests/app/KQDocumentRoadSupport.h"
#include "tests/app/KQProgramTestSupport.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/TestFiles.h"
#include "views/KQMeasLists.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>

#include <atomic>

namespace {

// The table of a CSV section: its header line and rows, each split into fields.
struct TCsvTable {
    QStringList Head;
    std::vector<QStringList> Rows;
};

// The table that follows the line Title, up to the next empty line or title.
TCsvTable CsvSection(const QStringList& Lines, const QString& Title, QChar Sep)
{
    TCsvTable t;
    const qsizetype at = Lines.indexOf(Title);
    if (at < 0 || at + 1 >= Lines.size())
        return t;
    t.Head = CsvLineFields(Lines[at + 1], Sep);
    for (qsizetype i = at + 2; i < Lines.size() && !Lines[i].isEmpty() && !Lines[i].startsWith(QLatin1Char('\n')); ++i)
        t.Rows.push_back(CsvLineFields(Lines[i], Sep));
    return t;
}

// The document's grid at Path: its header row and data rows, all columns.
TCsvTable CsvDocumentGrid(const TMQXML& Doc, const QString& Path)
{
    TCsvTable t;
    const TXMLNode node = TMQXML::GetXMLNode(Doc.Data(), Path, false);
    if (!node)
        return t;
    const TXMLGridType g(node);
    const int cols = g.Headers().Count();
    for (int c = 0; c < cols; ++c)
        t.Head << g.Cells(c, 0);
    for (int r = 1; r < g.RowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < cols; ++c)
            row << g.Cells(c, r);
        if (!row.join(QString()).trimmed().isEmpty())
            t.Rows.push_back(row);
    }
    return t;
}

// The system clock moved ahead by hand: the simulated unit's values come in
// as ever, while the DC tester's steps of a second are taken at once.
class TCsvSkipClock : public IClock {
public:
    uint32_t TickCount() override { return SystemClock().TickCount() + FSkipped.load(); }
    void Sleep(uint32_t ms) override { SystemClock().Sleep(ms); }
    void Skip(uint32_t ms) { FSkipped += ms; }

private:
    std::atomic<uint32_t> FSkipped{0};
};

// The CSV table against the document's grid: the text columns as the
// document holds them under their bare headers, every number column as the
// export's plain number (SI prefix taken in, the locale's decimal sign)
// under its header with the unit.
void ExpectCsvTable(const TCsvTable& Csv, const TCsvTable& Doc, const QStringList& TextColumns,
                    const QStringList& NumberColumns, const QLocale& L)
{
    EXPECT_EQ(Csv.Head.size(), Doc.Head.size()) << Csv.Head.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Csv.Rows.size(), Doc.Rows.size());
    if (Csv.Head.size() != Doc.Head.size() || Csv.Rows.size() != Doc.Rows.size())
        return;
    for (size_t r = 0; r < Csv.Rows.size(); ++r)
        EXPECT_EQ(Csv.Rows[r].size(), Doc.Head.size()) << "fields of row " << r;
    for (qsizetype c = 0; c < Doc.Head.size(); ++c) {
        const QString name = Doc.Head[c];
        SCOPED_TRACE(name.toStdString());
        if (TextColumns.contains(name)) {
            EXPECT_EQ(Csv.Head[c], name) << "no unit over a text column";
            for (size_t r = 0; r < Doc.Rows.size(); ++r)
                EXPECT_EQ(Csv.Rows[r][c], Doc.Rows[r][c]) << "row " << r;
        }
        if (NumberColumns.contains(name)) {
            QString unit;
            for (size_t r = 0; r < Doc.Rows.size(); ++r) {
                double v = 0;
                QString u;
                ASSERT_TRUE(StrToFloatSIUnit(Doc.Rows[r][c], v, u)) << Doc.Rows[r][c].toStdString();
                EXPECT_EQ(Csv.Rows[r][c], L.toString(v, 'g', 15)) << "row " << r;
                if (unit.isEmpty())
                    unit = u.trimmed();
            }
            EXPECT_EQ(Csv.Head[c], unit.isEmpty() ? name : name + QStringLiteral(" [%1]").arg(unit));
        }
    }
}

// The recorded quantities of the C tan delta page are shown as measured
// (not " -- " nor " ... "): what a recording now would write.
bool CsvShownAsMeasured(TKQGlobal& G)
{
    for (const TMeasValues v : {rlUEffRMS, rlTestCapPar}) {
        QString caption;
        int fontSize = 0, inverted = 0;
        G.GetMeasValue(caption, v, fontSize, inverted);
        if (caption.trimmed() == QStringLiteral("--") || caption.trimmed() == QStringLiteral("..."))
            return false;
    }
    return true;
}

}  // namespace

// Cell 1 "S-1" and cell 2 "Oil, new" at 1000 V, a DC reading "Oil; used";
// then F6 "Save" writes the document and its CSV.
TEST(CSVExportRoad, TextColumnsStayAsTheDocumentHoldsThem)
{
    TDocRoadFixture f;
    TCsvSkipClock clock;
    TScopedClock scoped(clock);
    bool checked = false;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        TKQ6350ManualFrame& m = *w.KQ6350ManualFrame1;
        TKQ6350MegaOhmFrame& d = *w.KQ6350MegaOhmFrame1;
        const QString file = DataPath + QStringLiteral("Oil CSV.xml");
        f.SaveName = file;
        FileManager(w, &TKQ6350FileManager::bnSaveAs);
        ASSERT_EQ(ActiveDocument->FileName(), file);

        // Each cell at 1000 V, recorded once the simulated unit's results at
        // that voltage are shown as measured (right after the switch-on the
        // reference input reports no signal for a few blocks, and a row
        // recorded then holds " -- ": in the optimised build the first
        // blocks come before that clears).
        const QStringList samples = {QStringLiteral("S-1"), QStringLiteral("Oil, new")};
        TFStringGrid& grid = *m.ML->sgMeasData;
        for (int cell = 1; cell <= 2; ++cell) {
            RoadChooseCell(w, false, cell);
            ASSERT_EQ(data.ActCellToMeasure(), cell);
            RoadSetManualHV(w, true);
            TBusRecorder results;
            p.Global->WinMsgList.load()->RegisterHWND(results.Handle);
            const bool live = WaitUntil(
                [&] {
                    return results.Count(wm_Calculated) >= 2 && p.Global->CopiedValues().UEff > 990 &&
                           CsvShownAsMeasured(*p.Global);
                },
                30000);
            p.Global->WinMsgList.load()->UnRegisterHWND(results.Handle);
            ASSERT_TRUE(live) << "no live values at 1000 V";
            TypeText(m.edSampleId, samples[cell - 1]);
            QTest::mouseClick(m.bnRecData, Qt::LeftButton);
            ProcessEvents();
            RoadSetManualHV(w, false);
            // A recording without values fails here, not in the export.
            ASSERT_EQ(grid.RowCount(), cell + 1);
            for (int c = 0; c < grid.ColCount(); ++c)
                ASSERT_NE(grid.Cells(c, cell).trimmed(), QStringLiteral("--"))
                    << "cell " << cell << " recorded without values: " << grid.Rows(cell).join(QLatin1Char('|')).toStdString();
        }
        // A DC test on cell 2, its tester's steps taken at once: a reading
        // recorded, then F1 ends it.
        TMetrelMegaOhm& tester = *d.Metrel;
        auto step = [&] {
            clock.Skip(TMetrelMegaOhm::StepInterval + 1);
            tester.Tick();
            ProcessEvents();
        };
        for (int i = 0; i < 20 && tester.State() != mtIsPowerOn; ++i)
            step();
        ASSERT_EQ(tester.State(), mtIsPowerOn);
        ShowPage(w, mpMegaOhm);
        TypeText(d.edSampleId, QStringLiteral("Oil; used"));
        // The simulated test runs on the wall clock too: a measuring time of
        // an hour keeps it running until F1 ends it, however slow the
        // machine (a test over by itself would make F1 start a second one,
        // after a series break).
        d.tfMeasuringTime->SetTimeSeconds(3600);
        w.SetFunctionKeys();
        QTest::mouseClick(w.bnF[0], Qt::LeftButton);
        ProcessEvents();
        ASSERT_TRUE(data.IsDCTesting());
        for (int i = 0; i < 3; ++i)
            step();
        d.AddMeasurement(d.ML->sgMeasData, false, QString(), -1);
        ProcessEvents();
        ASSERT_TRUE(data.IsDCTesting()) << "the DC test ended before F1";
        QTest::mouseClick(w.bnF[0], Qt::LeftButton);
        for (int i = 0; i < 20 && data.IsDCTesting(); ++i)
            step();
        ASSERT_FALSE(data.IsDCTesting());

        // A customer holding the separator stays in its one field.
        TMQXML::SetChildStr(ActiveDocument->DUTGeneral(), QStringLiteral("User"), QStringLiteral("Acme, Inc."));
        const QString csvFile = TKQ6350FileManager::CSVFileOf(file);
        QFile::remove(csvFile);
        FileManager(w, &TKQ6350FileManager::bnSave);
        ASSERT_TRUE(QFile::exists(csvFile));

        TMQXML saved;
        ASSERT_TRUE(saved.Load(file));
        const TCsvTable docC = CsvDocumentGrid(saved, QStringLiteral("KQ/MeasData/Grid"));
        const TCsvTable docDC = CsvDocumentGrid(saved, QStringLiteral("XML6351/DCResistivity/MeasData/Grid"));
        ASSERT_EQ(docC.Rows.size(), 2u);
        ASSERT_GE(docDC.Rows.size(), 1u);
        ASSERT_GE(docC.Head.size(), 10);
        EXPECT_EQ(docC.Rows[0][2], samples[0]);
        EXPECT_EQ(docC.Rows[1][2], samples[1]);
        EXPECT_EQ(docC.Rows[0][3], QStringLiteral("#1:SN-101"));
        EXPECT_EQ(docC.Rows[1][3], QStringLiteral("#2:SN-102"));
        EXPECT_TRUE(docC.Rows[0][0].contains(QLatin1Char(':'))) << "a date and time";

        QFile csv(csvFile);
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"));
        QLocale locale = QLocale::system();
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        const QChar sep = TKQ6350FileManager::ListSeparatorOf(locale).front();
        const qsizetype customer =
            lines.indexOf(QRegularExpression(QStringLiteral("^Customer%1.*").arg(QRegularExpression::escape(sep))));
        ASSERT_GE(customer, 0);
        EXPECT_EQ(CsvLineFields(lines[customer], sep),
                  QStringList({QStringLiteral("Customer"), QStringLiteral("Acme, Inc."), QString()}));
        const TCsvTable c = CsvSection(lines, QStringLiteral("\nMeasurements C Tan\u03b4 "), sep);
        const TCsvTable dc = CsvSection(lines, QStringLiteral("\nMeasurements DC Resistivity\n"), sep);

        const QStringList text = {QStringLiteral("Time"), QStringLiteral("Sample"), QStringLiteral("Test Cell")};
        ExpectCsvTable(c, docC, text,
                           {QStringLiteral("U rms"), QStringLiteral("DF (tan \u03b4)"), QStringLiteral("Cx"),
                            QStringLiteral("Electrical Stress"), QStringLiteral("Permittivity")},
                           locale);
        ExpectCsvTable(dc, docDC, text,
                       {QStringLiteral("DC Voltage"), QStringLiteral("DC Resistivity"),
                        QStringLiteral("Electrical Stress")},
                       locale);
        // The report lists every row with its sample and test cell.
        TMQXML named;
        named.SetFileName(file);
        QFile report(named.GetReportFile());
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(report.readAll());
        for (const TCsvTable* t : {&docC, &docDC})
            for (const QStringList& row : t->Rows)
                EXPECT_TRUE(html.contains(row[2]) && html.contains(row[3])) << row[2].toStdString();
        // The figures of the simulated test object at 1000 V in a 2 mm gap,
        // within what the simulation and the regulation guarantee (the
        // simulated capacitance within 1 pF, the voltage within 1 %; the
        // stress is the recorded voltage over the gap, at its resolution).
        ASSERT_EQ(c.Rows.size(), 2u);
        ASSERT_GE(c.Head.size(), 9);
        EXPECT_EQ(c.Head[4], QStringLiteral("U rms [V]"));
        EXPECT_EQ(c.Head[7], QStringLiteral("Cx [F]"));
        EXPECT_EQ(c.Head[8], QStringLiteral("Electrical Stress [V/mm]"));
        for (const QStringList& row : c.Rows) {
            bool okU = false, okC = false, okE = false;
            const double u = locale.toDouble(row[4], &okU);
            const double cx = locale.toDouble(row[7], &okC);
            const double stress = locale.toDouble(row[8], &okE);
            ASSERT_TRUE(okU && okC && okE) << row.join(QLatin1Char('|')).toStdString();
            EXPECT_NEAR(u, 1000, 10);
            EXPECT_NEAR(cx, 1.23456e-9, 1e-12);
            EXPECT_NEAR(stress, u / 2, 1);
        }
        checked = true;
    });
    EXPECT_TRUE(checked);
}
