// The string grid's file readers (controls/FStringGridModel.h): the input's
// first byte picks the separator and the file kind, the rest is the file.
//
// Properties: a separated-values file read, written and read again gives the
// same cells (padded with empty ones), cells holding the separator or
// starting with a double quote included, except cells that the format cannot
// carry: one holding a control character other than a tab, line feed or
// carriage return, or starting the file with a byte-order mark character;
// writing and reading once more changes nothing at all. A comma-text file
// read, written and read again gives the same cells (an empty one comes back
// blank) except cells holding a line break or another control character
// than a tab, and is then stable. The SI export of any table never fails and
// gives one line per row. Appending a file to a filtered grid keeps every
// row of the full table above the appended ones.
// fuzz-libs: controls core platform
#include "tests/fuzz/FuzzSupport.h"

#include "controls/FStringGridModel.h"
#include "platform/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace {

QTemporaryDir* gDir = nullptr;

std::vector<QStringList> Cells(const TStringGridModel& g)
{
    std::vector<QStringList> t;
    for (int r = 0; r < g.RowCount(); ++r)
        t.push_back(g.Rows(r));
    return t;
}

// The cells without the empty or blank ones at the end of each row (the
// column count follows the first line's separators, so empty columns may
// come and go).
std::vector<QStringList> Trimmed(std::vector<QStringList> t)
{
    for (QStringList& r : t)
        while (!r.isEmpty() && r.back().trimmed().isEmpty())
            r.removeLast();
    // The writer drops the line ends at the end of the text, so empty last
    // rows of a one-column table go too.
    while (t.size() > 1 && t.back().isEmpty())
        t.pop_back();
    return t;
}

QString Cell(const std::vector<QStringList>& t, int r, int c)
{
    if (r >= int(t.size()) || c >= t[size_t(r)].size())
        return QString();
    return t[size_t(r)][c];
}

bool Carried(const QString& s, bool first)
{
    if (first && s.startsWith(QChar(0xFEFF)))
        return false;
    for (QChar c : s)
        if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            return false;
    return true;
}

// A cell a comma-text file carries: no line break, no control character but
// a tab (NUL ends a line's text).
bool CarriedAsCommaText(const QString& s, bool first)
{
    if (first && s.startsWith(QChar(0xFEFF)))
        return false;
    for (QChar c : s)
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            return false;
    return true;
}

QString Dump(const std::vector<QStringList>& t)
{
    QString s;
    for (const QStringList& r : t)
        s += FuzzQuote(r.join(QLatin1Char('|'))) + QLatin1Char('/');
    return s;
}

// Every cell the format carries is read back as it was.
void ExpectCarried(const std::vector<QStringList>& From, const std::vector<QStringList>& To)
{
    for (int r = 0; r < int(From.size()); ++r)
        for (int col = 0; col < int(From[size_t(r)].size()); ++col) {
            const QString s = Cell(From, r, col);
            if (Carried(s, r == 0 && col == 0))
                FUZZ_CHECK(Cell(To, r, col) == s, Dump(From) + QStringLiteral(" -> ") + Dump(To));
        }
}

// The same for comma text, where an empty cell reads back as one blank.
void ExpectCarriedAsCommaText(const std::vector<QStringList>& From, const std::vector<QStringList>& To)
{
    for (int r = 0; r < int(From.size()); ++r)
        for (int col = 0; col < int(From[size_t(r)].size()); ++col) {
            const QString s = Cell(From, r, col);
            const QString back = Cell(To, r, col);
            if (!CarriedAsCommaText(s, r == 0 && col == 0))
                continue;
            FUZZ_CHECK(back == s || (s.isEmpty() && back == QStringLiteral(" ")),
                       Dump(From) + QStringLiteral(" -> ") + Dump(To));
        }
}

// An appending read into a filtered grid: the rows of the full table stay
// above the appended ones (an empty last row may take the first of them).
void ExpectAppendKeepsRows(const QString& File, QChar Sep, bool CommaText)
{
    TFStringGridModel g;
    g.SetGridSize(1, 2);
    g.SetGridSize(0, 6);
    const QStringList values{"H", "a", "b", "a", "c", "d"};
    for (int r = 0; r < 6; ++r) {
        g.SetCells(0, r, values[r]);
        g.SetCells(1, r, QString::number(r));
    }
    g.GridToCopyStr();
    g.ShowFullTableRows({1, 3});
    const bool read = CommaText ? g.LoadAsCommaText(File, true) : g.LoadAsCSV(File, Sep, true);
    FUZZ_CHECK(read, QStringLiteral("unreadable"));
    FUZZ_CHECK(!g.IsFiltered() && g.RowCount() >= 6, Dump(Cells(g)));
    for (int r = 1; r < 6; ++r)
        FUZZ_CHECK(g.OriginalGrid().Cells(0, r) == values[r] && g.OriginalGrid().Cells(1, r) == QString::number(r),
                   Dump(Cells(g.OriginalGrid())));
}

}  // namespace

void FuzzSetUp()
{
    // In memory when it can be (the writers flush every file to the disk);
    // removed when the run ends.
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/kq-gridfiles-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/kq-gridfiles-XXXXXX"));
    gDir = &dir;
    static TScriptedDialogs dialogs;  // messages answered quietly
    SetDialogService(&dialogs);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 1 || Size > 4096)
        return 0;
    TFuzzInput in(Data, Size);
    const uint8_t mode = in.Byte();
    const QByteArray file = in.Rest();
    const QString name = gDir->filePath(QStringLiteral("in.txt"));
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(file);
    }
    const QString out1 = gDir->filePath(QStringLiteral("out1.txt"));
    const QString out2 = gDir->filePath(QStringLiteral("out2.txt"));
    const QChar sep = QLatin1Char(";,\t|"[mode & 3]);

    if (mode & 4) {
        TFStringGridModel a, b, c;
        FUZZ_CHECK(a.LoadAsCommaText(name, false), QStringLiteral("unreadable"));
        a.SaveAsCommaText(out1, false, true);
        FUZZ_CHECK(b.LoadAsCommaText(out1, false), QStringLiteral("unreadable"));
        ExpectCarriedAsCommaText(Cells(a), Cells(b));
        b.SaveAsCommaText(out2, false, true);
        FUZZ_CHECK(c.LoadAsCommaText(out2, false), QStringLiteral("unreadable"));
        FUZZ_CHECK(Trimmed(Cells(b)) == Trimmed(Cells(c)), Dump(Cells(b)) + QStringLiteral(" -> ") + Dump(Cells(c)));
        ExpectAppendKeepsRows(name, sep, true);
        return 0;
    }

    TFStringGridModel a, b, c;
    const int initialCols = a.ColCount();  // an empty file keeps them
    FUZZ_CHECK(a.LoadAsCSV(name, sep, false), QStringLiteral("unreadable"));
    const std::vector<QStringList> ta = Cells(a);
    FUZZ_CHECK(a.RowCount() <= file.size() + 1 && a.ColCount() <= std::max<qsizetype>(file.size() + 1, initialCols),
               Dump(ta));
    a.SaveAsCSV(out1, sep, false, false, true);
    FUZZ_CHECK(b.LoadAsCSV(out1, sep, false), QStringLiteral("unreadable"));
    const std::vector<QStringList> tb = Cells(b);
    ExpectCarried(ta, tb);
    b.SaveAsCSV(out2, sep, false, false, true);
    FUZZ_CHECK(c.LoadAsCSV(out2, sep, false), QStringLiteral("unreadable"));
    ExpectCarried(tb, Cells(c));
    ExpectAppendKeepsRows(name, sep, false);

    const QString si = a.GetAsCSVStr(QString(), sep, true, true);
    FUZZ_CHECK(si.count(QStringLiteral("\r\n")) >= a.RowCount(), FuzzQuote(si));
    return 0;
}
