// The cell formula evaluator (views/GridFormulas.h) on formula texts a
// document brings, over a grid whose cells come from the input as well.
//
// First byte even: the rest is a formula text (and after a 0 byte, cell
// texts separated by ';'). Properties: Parse ends, the code is one of the
// evaluator's, every code but 0 has a text, a usable result (0, 7) is a
// finite number, and the same formula gives the same answer twice.
//
// First byte odd: the bytes build an expression of numbers and cell
// references with + - * / and parentheses, written out as a formula.
// Property (round trip): the evaluator's result is the expression's own
// value computed the same way, or code 10 exactly when a division by zero
// or an overflow happens on the way, or code 4 exactly when more than four
// values wait on the calculator's stack at one time.
// fuzz-libs: engine controls core platform
#include "tests/fuzz/FuzzSupport.h"

// The evaluator has no widgets; it is compiled in here because the fuzz
// configuration builds no GUI library.
#include "views/GridFormulas.cpp"

#include "controls/FStringGridModel.h"

#include <cmath>
#include <optional>

namespace {

constexpr int FuzzCols = 6;
constexpr int FuzzRows = 4;

// The numbers of the generated cells (column c, row r >= 1).
double CellValue(int c, int r) { return (c + 1) * 1.5 - r * 0.25; }

void FillNumbers(TFStringGridModel& g)
{
    g.SetColCount(FuzzCols);
    g.SetRowCount(FuzzRows);
    for (int r = 1; r < FuzzRows; ++r)
        for (int c = 0; c < FuzzCols; ++c)
            g.SetCells(c, r, QString::number(CellValue(c, r), 'g', 17));
}

struct TValue {
    double V = 0;
    bool Failed = false;  // a division by zero or an overflow on the way
};

// Values waiting on the calculator's stack while the formula is read, and
// the most at any time (more than four cannot be evaluated).
struct TDepth {
    int Pending = 0;
    int Max = 0;
    void Push()
    {
        Max = std::max(Max, ++Pending);
    }
    void Combine() { --Pending; }
};
TDepth GDepth;

// Builds one operand or expression; Depth bounds the nesting.
QString Build(TFuzzInput& in, int Depth, TValue& out, int Col, int Row);

QString Operand(TFuzzInput& in, int Depth, TValue& out, int Col, int Row)
{
    const int kind = Depth > 6 ? in.Byte() % 2 : in.Byte() % 4;
    switch (kind) {
    case 0: {
        const int n = in.Byte();
        out = {double(n), false};
        GDepth.Push();
        return QString::number(n);
    }
    case 1: {
        const int c = in.Byte() % FuzzCols, r = 1 + in.Byte() % (FuzzRows - 1);
        out = {CellValue(c, r), false};
        GDepth.Push();
        if (in.Bool())
            return QStringLiteral("C$[%1,%2]").arg(c).arg(r);
        return QStringLiteral("C[%1,%2]").arg(c - Col).arg(r - Row);
    }
    case 2: {
        const QString inner = Build(in, Depth + 1, out, Col, Row);
        return QLatin1Char('(') + inner + QLatin1Char(')');
    }
    default: {
        const QString inner = Operand(in, Depth + 1, out, Col, Row);
        out.V = -out.V;
        return QStringLiteral("(-") + inner + QLatin1Char(')');
    }
    }
}

// A term: operands joined by * and /.
QString Term(TFuzzInput& in, int Depth, TValue& out, int Col, int Row)
{
    QString text = Operand(in, Depth, out, Col, Row);
    const int more = in.Byte() % 3;
    for (int i = 0; i < more; ++i) {
        const bool div = in.Bool();
        TValue x;
        text += (div ? QLatin1Char('/') : QLatin1Char('*')) + Operand(in, Depth + 1, x, Col, Row);
        GDepth.Combine();
        if (out.Failed || x.Failed) {
            out.Failed = true;
        } else if (div && std::fabs(x.V) <= 1e-12) {
            out.Failed = true;
        } else {
            out.V = div ? out.V / x.V : out.V * x.V;
            out.Failed = !std::isfinite(out.V);
        }
    }
    return text;
}

QString Build(TFuzzInput& in, int Depth, TValue& out, int Col, int Row)
{
    QString text = Term(in, Depth, out, Col, Row);
    const int more = in.Byte() % 3;
    for (int i = 0; i < more; ++i) {
        const bool sub = in.Bool();
        TValue x;
        text += (sub ? QLatin1Char('-') : QLatin1Char('+')) + Term(in, Depth + 1, x, Col, Row);
        GDepth.Combine();
        if (out.Failed || x.Failed) {
            out.Failed = true;
        } else {
            out.V = sub ? out.V - x.V : out.V + x.V;
            out.Failed = !std::isfinite(out.V);
        }
    }
    return text;
}

void CheckOutcome(GridFormulas::TGridParser& p, int code, double result, const QString& text)
{
    static const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11};
    FUZZ_CHECK(std::find(std::begin(codes), std::end(codes), code) != std::end(codes),
               FuzzQuote(text) + QStringLiteral(" code %1").arg(code));
    FUZZ_CHECK(code == p.ErrorCode(), FuzzQuote(text));
    FUZZ_CHECK(code == 0 || !p.ErrorText(code).isEmpty(), FuzzQuote(text) + QStringLiteral(" code %1").arg(code));
    if (code == 0 || code == 7)
        FUZZ_CHECK(std::isfinite(result), FuzzQuote(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TFuzzInput in(Data, Size);
    TFStringGridModel grid;
    FillNumbers(grid);
    GridFormulas::TGridParser parser;
    parser.SetDataSource(&grid);
    const uint8_t mode = in.Byte();
    const int col = in.Byte() % (FuzzCols + 2) - 1;
    const int row = in.Byte() % (FuzzRows + 2) - 1;

    if (mode % 2 == 0) {
        const QString formula = QString::fromUtf8(in.Line(2000));
        const QStringList cells = QString::fromUtf8(in.Rest()).split(QLatin1Char(';'));
        for (int i = 0; i < cells.size() && i < FuzzCols * (FuzzRows - 1); ++i)
            grid.SetCells(i % FuzzCols, 1 + i / FuzzCols, cells[i].left(64));
        double r1 = 0, r2 = 0;
        const int c1 = parser.Parse(formula, col, row, r1);
        CheckOutcome(parser, c1, r1, formula);
        const int c2 = parser.Parse(formula, col, row, r2);
        FUZZ_CHECK(c1 == c2 && (r1 == r2 || (std::isnan(r1) && std::isnan(r2))), FuzzQuote(formula));
        // Without a grid, no reference reads a cell.
        parser.SetDataSource(nullptr);
        double r3 = 0;
        const int c3 = parser.Parse(formula, col, row, r3);
        CheckOutcome(parser, c3, r3, formula);
        FUZZ_CHECK(c3 != 7 && c3 != 11, FuzzQuote(formula));
        return 0;
    }

    // Round trip of a generated expression, evaluated from a cell inside the grid.
    const int c = std::clamp(col, 0, FuzzCols - 1), r = std::clamp(row, 1, FuzzRows - 1);
    TValue expected;
    GDepth = TDepth();
    const QString text = QLatin1Char('=') + Build(in, 0, expected, c, r);
    double result = 0;
    const int code = parser.Parse(text, c, r, result);
    CheckOutcome(parser, code, result, text);
    if (GDepth.Max > 4) {
        FUZZ_CHECK(code == 4, FuzzQuote(text) + QStringLiteral(" code %1").arg(code));
    } else if (expected.Failed) {
        FUZZ_CHECK(code == 10, FuzzQuote(text) + QStringLiteral(" code %1").arg(code));
    } else {
        FUZZ_CHECK(code == 0, FuzzQuote(text) + QStringLiteral(" code %1").arg(code));
        FUZZ_CHECK(result == expected.V, FuzzQuote(text) + QStringLiteral(" %1 != %2").arg(result).arg(expected.V));
    }
    return 0;
}
