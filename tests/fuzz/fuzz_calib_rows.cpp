// The calibration's result rows as a result file brings them (cells of up to
// 22 columns, ";"-separated, rows separated by 0 bytes) read back and
// searched (service/KQCalibCorrection.h); the first bytes choose the search.
//
// Properties: every grid row gives one row; a search without usable rows
// answers F = 1 and phase 0 without a report; otherwise the factor lies on
// the scan's range (or is the initial 1), the phase inside the search's
// range, an abort carries its message and no report, a search that is not
// aborted reports; the average frequency is finite.
// fuzz-libs: engine controls core platform
#include "tests/fuzz/FuzzSupport.h"

// The arithmetic has no widgets; it is compiled in here because the fuzz
// configuration builds no GUI library.
#include "service/KQCalibCorrection.cpp"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TFuzzInput in(Data, Size);
    TCorrectionSearch s;
    s.External = in.Bool();
    s.Relative = in.Bool();
    s.IsRef = in.Bool();
    s.A = int(in.Byte() % 6) - 1;
    s.B = int(in.Byte() % 6) - 1;
    s.OldFactor = 1 + double(int(in.Byte()) - 128) * 1e-4;
    s.RefName = QString::fromUtf8(in.Line(40));
    s.TestName = QString::fromUtf8(in.Line(40));
    TPartnerLists p(4, 6);
    for (double& f : p.RefF)
        f = 1 + double(int(in.Byte()) - 128) * 1e-4;
    for (double& f : p.TestP)
        f = double(int(in.Byte()) - 128) * 1e-6;

    TStringGridModel g;
    g.SetColCount(22);
    int rows = 1;
    while (!in.Empty() && rows < 40) {
        const QStringList cells = QString::fromUtf8(in.Line(1024)).split(QLatin1Char(';'));
        g.SetRowCount(rows + 1);
        for (int c = 0; c < cells.size() && c < 22; ++c)
            g.SetCells(c, rows, cells[c]);
        ++rows;
    }
    const std::vector<TCalResultRow> read = ReadCalResultRows(g, s.External);
    FUZZ_CHECK(int(read.size()) == g.RowCount() - 1, QString::number(read.size()));

    const TCorrectionResult r = FindCorrection(read, s, p);
    FUZZ_CHECK(std::isfinite(r.AvgFrequency), QString::number(r.AvgFrequency));
    FUZZ_CHECK(r.Rows >= 0 && r.Rows <= int(read.size()), QString::number(r.Rows));
    if (r.Rows == 0) {
        FUZZ_CHECK(r.F == 1.0 && r.Phi == 0.0 && r.Report.isEmpty() && !r.Aborted, r.Report);
        return 0;
    }
    FUZZ_CHECK(r.F == 1.0 || (r.F >= 0.95 && r.F <= 1.05), QString::number(r.F, 'g', 17));
    if (r.Aborted) {
        FUZZ_CHECK(!r.Message.isEmpty() && r.Report.isEmpty(), r.Message);
        return 0;
    }
    FUZZ_CHECK(!r.Report.isEmpty(), QStringLiteral("no report"));
    if (s.External) {
        FUZZ_CHECK(r.Phi >= -0.001 && r.Phi <= 0.001, QString::number(r.Phi, 'g', 17));
    } else {
        const TSearchTerms t = CorrectionTerms(read, s, p);
        const double m = std::fabs(*std::min_element(t.Phi.begin(), t.Phi.end()));
        FUZZ_CHECK(std::fabs(r.Phi) <= 2 * m, QString::number(r.Phi, 'g', 17));
    }
    return 0;
}
