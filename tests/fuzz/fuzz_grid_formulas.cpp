// The cell formula evaluator (views/GridFormulas.h) on formula texts a
// document brings, over a grid whose cells come from the input as well.
//
// First byte even: the rest is a formula text (and after a 0 byte, cell
// texts separated by ';'). Properties: Parse ends, the code is one of the
// evaluator's, every code but 0 has a text, a usable result (0, 7) is a
// finite number, and the same formula gives the same answer twice.
//
// First byte odd: the bytes build an expression tree (numbers, cell
// references inside and outside the grid, cells without a number, + - * /,
// signs, parentheses) with at most one fault planted in it (a table of
// faults of the text and the code each gives), written out as a formula.
// A small evaluator of its own walks the tree as the formula rules have it
// (left to right; a reference outside the grid (7) or a cell without a
// number (11) counts as 0 and the formula goes on; every other code ends
// it; the first code found is given, but 7 gives way to any later code;
// four values at most wait on the calculator) and gives the expected code
// and value. Property: the evaluator gives that code, and that value
// whenever the formula was evaluated to its end.
// fuzz-libs: engine controls core platform
#include "tests/fuzz/FuzzSupport.h"

// The evaluator has no widgets; it is compiled in here because the fuzz
// configuration builds no GUI library.
#include "views/GridFormulas.cpp"

#include "controls/FStringGridModel.h"

#include <cmath>
#include <memory>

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

// ---- the expression tree and its own evaluation ---------------------------------------------

// Numbers as a formula writes them, with their values. One with an exponent
// ends in a blank: after its "E" a "-" still belongs to the number, so
// 1E-3-2 is one malformed number to the scanner.
struct TNumber {
    const char* Text;
    double Value;
};
constexpr TNumber Numbers[] = {{"0", 0},        {"1", 1},          {"2", 2},           {"7", 7},
                               {"255", 255},    {"2.5", 2.5},      {"0.5", 0.5},       {"1E300 ", 1e300},
                               {"1.5E-3 ", 1.5e-3}, {"1E-13 ", 1e-13}, {"3E200 ", 3e200}};

// Faults of the text in the place of an operand, and the code each gives.
struct TFault {
    const char* Text;
    int Code;
};
constexpr TFault OperandFaults[] = {
    {"'t'", 3},     // a text constant is no number
    {"#", 3},       // no symbol at all
    {"1E ", 3},     // a malformed number
    {"X[1,1]", 1},  // a name that is no cell reference
    {"C", 1},       // a bare "C"
    {"C[1 1]", 5},  // a reference broken off after its first number
    {"NOT 1", 4},   // no logic in the formulas
};

enum class TKind { Num, Cell, Neg, Paren, Bin, Fault };

struct TNode {
    TKind Kind = TKind::Num;
    double Value = 0;       // Num
    QString Text;           // Num, Fault: as written
    int Code = 0;           // Fault: the code it gives
    int Col = 0, Row = 0;   // Cell: the cell referred to
    bool Absolute = false;  // Cell: written as C$[col,row]
    bool NoBracket = false; // Cell: the closing "]" is missing (code 5 after the cell is read)
    bool Unclosed = false;  // Paren: ";" in place of ")" (code 2)
    QString Op;             // Bin: "+", "-", "*", "/" or " AND ", " MOD ", " OR " (code 4)
    std::unique_ptr<TNode> L, R;
};

// What the grid holds and where the formula sits.
struct TSheet {
    TFStringGridModel Grid;
    int Col = 0, Row = 1;
    // The value of a cell: false with code 7 or 11 when it is outside or holds no number.
    bool Read(int c, int r, double& v, int& code) const
    {
        v = 0;
        if (c < 0 || c >= Grid.ColCount() || r < 1 || r >= Grid.RowCount()) {
            code = 7;
            return false;
        }
        const QString t = Grid.Cells(c, r);
        if (t != QString::number(CellValue(c, r), 'g', 17)) {
            code = 11;
            return false;
        }
        v = CellValue(c, r);
        return true;
    }
};

struct TBuilder {
    TFuzzInput& In;
    const TSheet& Sheet;
    bool FaultPlanted = false;

    // At most one fault per formula, planted where the input says.
    bool PlantFault() { return !FaultPlanted && In.Byte() % 16 == 0 && (FaultPlanted = true); }

    std::unique_ptr<TNode> Operand(int Depth)
    {
        auto n = std::make_unique<TNode>();
        if (PlantFault()) {
            const TFault& f = OperandFaults[In.Byte() % std::size(OperandFaults)];
            n->Kind = TKind::Fault;
            n->Text = QString::fromLatin1(f.Text);
            n->Code = f.Code;
            return n;
        }
        switch (Depth > 6 ? In.Byte() % 2 : In.Byte() % 4) {
        case 0: {
            const TNumber& x = Numbers[In.Byte() % std::size(Numbers)];
            n->Kind = TKind::Num;
            n->Text = QString::fromLatin1(x.Text);
            n->Value = x.Value;
            break;
        }
        case 1:
            n->Kind = TKind::Cell;
            // One column and one row on each side of the grid, row 0 (the header) included.
            n->Col = In.Byte() % (FuzzCols + 2) - 1;
            n->Row = In.Byte() % (FuzzRows + 2) - 1;
            n->Absolute = In.Bool();
            n->NoBracket = PlantFault();
            break;
        case 2:
            n->Kind = TKind::Paren;
            n->L = Sum(Depth + 1);
            n->Unclosed = PlantFault();
            break;
        default:
            n->Kind = TKind::Neg;
            n->L = Operand(Depth + 1);
            break;
        }
        return n;
    }

    // Up to two more parts joined to the first, left to right, by one of
    // Ops (or, planted, by one of Faulty: operators the formulas refuse).
    template <typename TPart>
    std::unique_ptr<TNode> Chain(int Depth, TPart Part, const char* const (&Ops)[2],
                                 const char* const (&Faulty)[2])
    {
        auto n = Part(Depth);
        for (int i = In.Byte() % 3; i > 0; --i) {
            auto b = std::make_unique<TNode>();
            b->Kind = TKind::Bin;
            b->Op = QString::fromLatin1(Ops[In.Bool()]);
            if (PlantFault())
                b->Op = QString::fromLatin1(Faulty[In.Bool()]);
            b->L = std::move(n);
            b->R = Part(Depth + 1);
            n = std::move(b);
        }
        return n;
    }

    // Operands joined by * and / (or a planted AND, MOD).
    std::unique_ptr<TNode> Product(int Depth)
    {
        static const char* const ops[2] = {"*", "/"}, *const faulty[2] = {" AND ", " MOD "};
        return Chain(Depth, [this](int d) { return Operand(d); }, ops, faulty);
    }

    // Products joined by + and - (or a planted OR).
    std::unique_ptr<TNode> Sum(int Depth)
    {
        static const char* const ops[2] = {"+", "-"}, *const faulty[2] = {" OR ", " OR "};
        return Chain(Depth, [this](int d) { return Product(d); }, ops, faulty);
    }
};

QString Write(const TNode& n, const TSheet& s)
{
    switch (n.Kind) {
    case TKind::Num:
    case TKind::Fault: return n.Text;
    case TKind::Cell: {
        const QString ref = n.Absolute ? QStringLiteral("C$[%1,%2").arg(n.Col).arg(n.Row)
                                       : QStringLiteral("C[%1,%2").arg(n.Col - s.Col).arg(n.Row - s.Row);
        return n.NoBracket ? ref : ref + QLatin1Char(']');
    }
    case TKind::Neg: return QStringLiteral("(-") + Write(*n.L, s) + QLatin1Char(')');
    case TKind::Paren: return QLatin1Char('(') + Write(*n.L, s) + (n.Unclosed ? QLatin1Char(';') : QLatin1Char(')'));
    case TKind::Bin: return Write(*n.L, s) + n.Op + Write(*n.R, s);
    }
    return QString();
}

// The evaluation by the rules, walking the tree.
struct TExpected {
    const TSheet& Sheet;
    int Code = 0;
    bool Stopped = false;
    int Waiting = 0;  // values on the calculator's stack

    void Set(int code)
    {
        if (Stopped)
            return;
        if (code != 7 && code != 11)
            Stopped = true;
        if (Code == 0 || (Code == 7 && code != 7))
            Code = code;
    }
    bool Push()
    {
        if (Waiting >= 4) {
            Set(4);
            return false;
        }
        ++Waiting;
        return true;
    }
    double Eval(const TNode& n)
    {
        switch (n.Kind) {
        case TKind::Num: return Push() ? n.Value : 0;
        case TKind::Fault: Set(n.Code); return 0;
        case TKind::Cell: {
            double v = 0;
            int code = 0;
            if (!Sheet.Read(n.Col, n.Row, v, code))
                Set(code);
            if (!Push())
                return 0;
            if (n.NoBracket)
                Set(5);
            return v;
        }
        case TKind::Neg: {
            const double v = Eval(*n.L);
            return Stopped ? 0 : -v;
        }
        case TKind::Paren: {
            const double v = Eval(*n.L);
            if (!Stopped && n.Unclosed)
                Set(2);
            return v;
        }
        case TKind::Bin: {
            const double l = Eval(*n.L);
            if (Stopped)
                return 0;
            if (n.Op.size() > 1) {  // AND, MOD, OR
                Set(4);
                return 0;
            }
            const double r = Eval(*n.R);
            if (Stopped)
                return 0;
            --Waiting;
            const char op = n.Op.at(0).toLatin1();
            if (op == '/' && std::fabs(r) <= 1e-12) {
                Set(10);
                return 0;
            }
            const double v = op == '+' ? l + r : op == '-' ? l - r : op == '*' ? l * r : l / r;
            if (!std::isfinite(v))
                Set(10);
            return v;
        }
        }
        return 0;
    }
};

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

    // A generated expression against its own evaluation, from a cell inside the grid.
    TSheet sheet;
    FillNumbers(sheet.Grid);
    sheet.Col = std::clamp(col, 0, FuzzCols - 1);
    sheet.Row = std::clamp(row, 1, FuzzRows - 1);
    // Some cells hold no number.
    for (int i = in.Byte() % 4; i > 0; --i)
        sheet.Grid.SetCells(in.Byte() % FuzzCols, 1 + in.Byte() % (FuzzRows - 1), in.Bool() ? "x" : "");
    parser.SetDataSource(&sheet.Grid);
    TBuilder build{in, sheet};
    const std::unique_ptr<TNode> tree = build.Sum(0);
    QString text = Write(*tree, sheet);
    TExpected expected{sheet};
    const uint8_t frame = in.Byte() % 16;
    if (frame != 0) {
        const double v = expected.Eval(*tree);
        text.prepend(QLatin1Char('='));
        if (frame == 1) {
            // A comparison after the expression: the formulas give no truth values.
            text += QStringLiteral("<1");
            expected.Set(4);
        }
        if (!expected.Stopped)
            text += QStringLiteral(" ignored");  // symbols after the expression do not count
        double result = 0;
        const int code = parser.Parse(text, sheet.Col, sheet.Row, result);
        CheckOutcome(parser, code, result, text);
        FUZZ_CHECK(code == expected.Code,
                   FuzzQuote(text) + QStringLiteral(" code %1, expected %2").arg(code).arg(expected.Code));
        if (!expected.Stopped)
            FUZZ_CHECK(result == v, FuzzQuote(text) + QStringLiteral(" %1 != %2").arg(result, 0, 'g', 17).arg(v, 0, 'g', 17));
        return 0;
    }
    // Without the "=" nothing is evaluated.
    double result = 0;
    const int code = parser.Parse(text, sheet.Col, sheet.Row, result);
    FUZZ_CHECK(code == 9, FuzzQuote(text) + QStringLiteral(" code %1").arg(code));
    return 0;
}
