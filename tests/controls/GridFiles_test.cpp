// The string grid's files and texts: separated values (with the SI
// conversion) and comma text, the load and save prompts, the encodings read.
#include "controls/CSVCells.h"
#include "controls/ControlUtils.h"
#include "controls/FStringGridModel.h"
#include "core/CommaText.h"
#include "core/MQConsts.h"
#include "core/SIFormats.h"
#include "platform/Dialogs.h"
#include "tests/support/TestFiles.h"
#include "tests/support/QtPrinters.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void FillFilesGrid(TFStringGridModel& g, const std::vector<QStringList>& rows)
{
    g.SetGridSize(1, int(rows.front().size()));
    g.SetGridSize(0, int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < int(rows[r].size()); ++c)
            g.SetCells(c, r, rows[size_t(r)][c]);
    g.GridToCopyStr();
}

std::vector<QStringList> Cells(const TStringGridModel& g)
{
    std::vector<QStringList> out;
    for (int r = 0; r < g.RowCount(); ++r)
        out.push_back(g.Rows(r));
    return out;
}

class GridFiles : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    TScriptedDialogs Dialogs;
    TScopedDialogs Scope{Dialogs};
    QString Path(const char* name) const { return Dir.filePath(QString::fromUtf8(name)); }
};

}  // namespace

TEST_F(GridFiles, SeparatedValuesRoundTrip)
{
    TFStringGridModel g;
    FillFilesGrid(g, {{"Name", "Note", "Ω"}, {"a\nb", "c:\\dir", "x;y"}, {"", "tab\there", "µ"}});
    const QString file = Path("t.csv");
    g.Modified = true;
    g.SaveAsCSV(file, ';', false, false, true);
    EXPECT_FALSE(g.Modified);
    const QByteArray bytes = ReadFileBytes(file);
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));  // UTF-8 without mark
    EXPECT_TRUE(bytes.contains("a\\nb;c:\\\\dir;\"x;y\"\r\n")) << bytes.toStdString();

    TFStringGridModel back;
    ASSERT_TRUE(back.LoadAsCSV(file, ';', false));
    // The cell holding the separator was quoted: it reads back whole.
    ASSERT_EQ(back.ColCount(), 3);
    EXPECT_EQ(back.Rows(0), (QStringList{"Name", "Note", "Ω"}));
    EXPECT_EQ(back.Rows(1), (QStringList{"a\nb", "c:\\dir", "x;y"}));
    EXPECT_EQ(back.Rows(2), (QStringList{"", "tab\there", "µ"}));
    EXPECT_EQ(Cells(back.OriginalGrid()), Cells(back));
    EXPECT_EQ(Dialogs.Count(), 0);
}

TEST_F(GridFiles, HiddenLastColumnAndMixedFieldCounts)
{
    TFStringGridModel g;
    FillFilesGrid(g, {{"A", "B", "C"}, {"1", "2", "3"}});
    g.OriginalGrid().SetColWidths(2, -1);
    EXPECT_EQ(g.GetAsCSVStr("", ';', false, false), "A;B;\r\n1;2;\r\n");
    EXPECT_EQ(g.GetAsCSVStr(">", ',', false, true), ">A,B,C\r\n>1,2,3\r\n");

    const QString file = Path("mixed.csv");
    WriteFileBytes(file, "h1;h2\r\n1;2;3;4\n\"q;\"\"x\"\"\"tail;5\r");
    TFStringGridModel back;
    ASSERT_TRUE(back.LoadAsCSV(file, ';', false));
    EXPECT_EQ(back.ColCount(), 4);
    EXPECT_EQ(back.RowCount(), 3);
    EXPECT_EQ(back.Rows(1), (QStringList{"1", "2", "3", "4"}));
    // Quotes are taken off and protect a separator inside; the text after
    // the closing quote goes.
    EXPECT_EQ(back.Rows(2), (QStringList{"q;\"x\"", "5", "", ""}));
}

TEST_F(GridFiles, AppendAddsASecondHeaderAndKeepsRows)
{
    TFStringGridModel g;
    FillFilesGrid(g, {{"A", "B"}, {"1", "2"}});
    const QString file = Path("app.csv");
    g.SaveAsCSV(file, ';', false, false, true);
    g.SaveAsCSV(file, ';', false, true, true);
    EXPECT_EQ(ReadFileBytes(file), "A;B\r\n1;2\r\nA;B\r\n1;2\r\n");

    // Loading with Append: the file's header is skipped, its rows start at
    // the grid's last row, the rows above stay.
    TFStringGridModel t;
    FillFilesGrid(t, {{"A", "B"}, {"x", "y"}, {"u", "v"}, {"", ""}});
    WriteFileBytes(Path("two.csv"), "A;B\r\n7;8\r\n");
    ASSERT_TRUE(t.LoadAsCSV(Path("two.csv"), ';', true));
    EXPECT_EQ(Cells(t), (std::vector<QStringList>{{"A", "B"}, {"x", "y"}, {"u", "v"}, {"7", "8"}}));
    EXPECT_EQ(Cells(t.OriginalGrid()), Cells(t));
}

TEST_F(GridFiles, WriteErrorsKeepModifiedAndMissingFilesChangeNothing)
{
    TFStringGridModel g;
    FillFilesGrid(g, {{"A"}, {"1"}});
    g.Modified = true;
    const QString bad = Path("no/such/folder/x.csv");
    g.SaveAsCSV(bad, ';', false, false, true);
    ASSERT_EQ(Dialogs.Count(), 1);
    EXPECT_EQ(Dialogs.Requests()[0].Text, "Error writing file :\r\n\t" + bad);
    EXPECT_TRUE(g.Modified);
    g.SaveAsCommaText(bad, false, true);
    EXPECT_EQ(Dialogs.Requests()[1].Text, "Error writing File :" + bad);
    EXPECT_TRUE(g.Modified);

    EXPECT_FALSE(g.LoadAsCSV(Path("missing.csv"), ';', false));
    EXPECT_EQ(Dialogs.Requests()[2].Text, "Cannot open input file." + Path("missing.csv"));
    EXPECT_FALSE(g.LoadAsCommaText(Path("missing.txt"), false));
    EXPECT_EQ(Cells(g), (std::vector<QStringList>{{"A"}, {"1"}}));
}

TEST_F(GridFiles, EncodingsRead)
{
    struct Case {
        QByteArray bytes;
        QString cell;
    } cases[] = {
        {"\xB5V", QStringLiteral("µV")},                         // Windows-1252
        {"\xC2\xB5V", QStringLiteral("µV")},                     // valid UTF-8
        {"\xEF\xBB\xBF\xCE\xA9", QStringLiteral("Ω")},           // UTF-8 mark
        {QByteArray("\xFF\xFE\xA9\x03", 4), QStringLiteral("Ω")},  // UTF-16 LE mark
        {"\x80 \xC2", QStringLiteral("€ Â")},                    // broken UTF-8 reads as Windows-1252
        {QByteArray("\xFE\xFF\xD8\x3F\x00\x41", 6), QStringLiteral("\uFFFDA")},  // a lone surrogate
    };
    for (const Case& c : cases) {
        const QString file = Path("enc.csv");
        WriteFileBytes(file, c.bytes);
        TFStringGridModel g;
        ASSERT_TRUE(g.LoadAsCSV(file, ';', false));
        EXPECT_EQ(g.Cells(0, 0), c.cell) << c.bytes.toHex().toStdString();
    }
}

TEST_F(GridFiles, SIConversion)
{
    TFStringGridModel g;
    FillFilesGrid(g, {{"Current", "Date", "Ratio", "Voltage", "Text"},
             {"12.5 mA", "24.12.2017 10:00", "80 %", "15 kV", "-abc"},
             {"", "24/12/2017", "1.25e-8", "0.0125", "7"}});
    const QString csv = g.GetAsCSVStr("", ';', true, true);
    EXPECT_EQ(csv, "Current[A];Date;Ratio[%];Voltage[V];Text\r\n"
                   "0.0125;24.12.2017 10:00;80;15000;-abc\r\n"
                   ";24/12/2017;1.25E-8;0.0125;7\r\n");
}

// A column whose cells carry two units: every number is written in the
// unit of the column's first one (its header's), a temperature converted, a
// cell in a unit that converts to none of it as its text; SI prefixes of one
// unit, a cell without a unit and the temperature's header (the degree sign
// alone) as before.
TEST_F(GridFiles, SIConversionWritesEveryNumberInItsHeadersUnit)
{
    TFStringGridModel g;
    FillFilesGrid(g, {{"T", "U", "E"},
                      {"23.4 \u00b0C", "15 kV", "500 V/mm"},
                      {"167.7 \u00b0F", "500 V", "12 kV/in"},
                      {"300 K", "1.5 kV", "1.5 kV/mm"},
                      {"24", "--", "250 V/mm"}});
    EXPECT_EQ(g.GetAsCSVStr("", ';', true, true), QString::fromUtf8("T[\u00b0];U[V];E[V/mm]\r\n"
                                                                   "23.4;15000;500\r\n"
                                                                   "75.3888888888889;500;12 kV/in\r\n"
                                                                   "26.85;1500;1500\r\n"
                                                                   "24;--;250\r\n"));
}

// Units that almost pass as a prefix and a unit: the grid's CSV text takes
// each column's unit where the number reader splits it. A difference in ppm
// is no pico-"pm", minutes no milli-"in"; a column whose first cell is below
// one of its prefix ("0.950 kV", as the hysteresis shows it) is in volts.
TEST_F(GridFiles, SIConversionSplitsPrefixAndUnitAsTheReaderDoes)
{
    TFStringGridModel g;
    FillFilesGrid(g, {{"USensorDiff 1st", "U", "t"},
                      {"  0.512  ppm", "0.950 kV", "0.005 min"},
                      {"  5.000  ppm", "1.2 kV", "2 min"},
                      {" -2.500  ppm", "999 V", "1.5 min"}});
    EXPECT_EQ(g.GetAsCSVStr("", ';', true, true), QString::fromUtf8("USensorDiff 1st[ppm];U[V];t[min]\r\n"
                                                                   "0.512;950;0.005\r\n"
                                                                   "5;1200;2\r\n"
                                                                   "-2.5;999;1.5\r\n"));
}

// The one rule of the separated-values writers (the grid's text and the
// document's CSV export): what is a number, what gives a header its unit, and
// which cells go in quotes.
TEST(CSVCells, NumberRuleAndQuoting)
{
    const TCSVNumberRule rule;
    struct {
        const char* Cell;
        bool Number, Unit;
    } cells[] = {{"15.12.26 06:03:01", false, false}, {"24/12/2017", false, false}, {"15.12.26", false, false},
                 {"S-1", false, false},               {"#1:C-101", false, false},   {"Oil, new", false, false},
                 {"-1", true, true},                  {"1.23456 nF", true, true},   {"500 V/mm", true, true},
                 {" +2.5e3", true, true},             {",5", true, true},           {"", false, false}};
    for (const auto& c : cells) {
        EXPECT_EQ(rule.IsNumber(QString::fromUtf8(c.Cell)), c.Number) << c.Cell;
        EXPECT_EQ(rule.NamesUnit(QString::fromUtf8(c.Cell)), c.Unit) << c.Cell;
    }
    EXPECT_EQ(rule.DecimalSeparator(), QLatin1Char('.'));

    // A number in its column's unit.
    struct {
        const char* Cell;
        const char* Column;
        bool Converts;
        double Value;  // the number after the call
    } units[] = {{"10 \u00b0F", "\u00b0C", true, (10 - 32) * 5 / 9.0},
                 {"10 \u00b0C", "\u00b0F", true, 50},
                 {"10 K", "\u00b0C", true, 10 - 273.15},
                 {"10 \u00b0C", "K", true, 283.15},
                 {"10 \u00b0F", "K", true, (10 - 32) * 5 / 9.0 + 273.15},
                 {"10 kV", "V", true, 10000},
                 {"10", "\u00b0C", true, 10},
                 {"10 kV/in", "V/mm", false, 10000},
                 {"10 \u00b0C", "V", false, 10},
                 {"10 \u00b0", "\u00b0C", false, 10}};
    for (const auto& u : units) {
        const QString cell = QString::fromUtf8(u.Cell);
        double v = 0;
        ASSERT_TRUE(StrToFloatUnit(cell, v, QString())) << u.Cell;
        EXPECT_EQ(CSVValueInUnit(v, CSVCellUnit(cell), QString::fromUtf8(u.Column)), u.Converts) << u.Cell;
        EXPECT_NEAR(v, u.Value, 1e-9) << u.Cell << " in " << u.Column;
    }
    EXPECT_EQ(CSVCellUnit(QStringLiteral("23.4 \u00b0C")), QString::fromUtf8("\u00b0C"));
    EXPECT_EQ(CSVCellUnit(QStringLiteral("1.5 kV")), QStringLiteral("V"));
    EXPECT_EQ(CSVCellUnit(QStringLiteral("7")), QString());

    struct {
        const char* Cell;
        char Sep;
        const char* Written;
    } quoting[] = {{"Oil, new", ',', "\"Oil, new\""},
                   {"Oil, new", ';', "Oil, new"},
                   {"a;b", ';', "\"a;b\""},
                   {"\"x\" y", ',', "\"\"\"x\"\" y\""},
                   {"x \"y\"", ',', "x \"y\""},
                   {"two\r\nlines", ',', "\"two\r\nlines\""},
                   {"one\nline", ';', "\"one\nline\""},
                   {"plain", ',', "plain"}};
    for (const auto& q : quoting) {
        QString out = QStringLiteral(">");
        AppendCSVCell(out, QString::fromUtf8(q.Cell), QString::fromUtf8(q.Cell), QLatin1Char(q.Sep));
        EXPECT_EQ(out, QLatin1Char('>') + QString::fromUtf8(q.Written)) << q.Cell;
    }
}

TEST_F(GridFiles, CommaTextFiles)
{
    TFStringGridModel g;
    FillFilesGrid(g, {{"A", "B,1", "C"}, {"x \"y\"", "", "z"}});
    g.OriginalGrid().SetColWidths(1, -1);
    const QString file = Path("t.txt");
    g.Modified = true;
    g.SaveAsCommaText(file, false, false);
    EXPECT_FALSE(g.Modified);
    EXPECT_EQ(ReadFileBytes(file), ("A,C\r\n" + CommaTextOf({"x \"y\"", "z"}) + "\r\n").toUtf8());
    g.SaveAsCommaText(file, false, true);
    g.SaveAsCommaText(file, true, true);

    TFStringGridModel back;
    ASSERT_TRUE(back.LoadAsCommaText(file, false));
    // Every comma of the first line counts, quoted or not.
    EXPECT_EQ(TFStringGridModel::CountCommaColumns(ReadCommaText("x").join(',') + ",\"a,b\""), 3);
    EXPECT_EQ(back.ColCount(), 4);
    EXPECT_EQ(back.RowCount(), 4);
    EXPECT_EQ(back.Rows(1).mid(0, 3), (QStringList{"x \"y\"", " ", "z"}));
    EXPECT_EQ(back.Rows(2).mid(0, 3), (QStringList{"A", "B,1", "C"}));
}

TEST_F(GridFiles, LoadAndSavePrompts)
{
    TFStringGridModel g;
    FillFilesGrid(g, {{"A"}, {"1"}});
    // Without a prompt exactly the name given is read.
    WriteFileBytes(Path("plain"), "X\r\n2\r\n");
    g.FileName = Path("plain");
    g.Modified = true;
    g.Load(false);
    EXPECT_EQ(g.Cells(0, 1), "2");
    EXPECT_FALSE(g.Modified);
    EXPECT_EQ(Dialogs.Count(), 0);

    // Save of a name ".CSV": offered as it is, its own filter entry in front.
    g.FileName = Path(".CSV");
    g.Modified = true;
    Dialogs.Push(mrCancel);
    g.Save("ignored");
    ASSERT_EQ(Dialogs.Count(), 1);
    TDialogRequest r = Dialogs.Requests()[0];
    EXPECT_EQ(r.Kind, TDialogKind::SaveFile);
    EXPECT_EQ(r.Value, Path(".CSV"));
    EXPECT_EQ(r.Caption, SSaveStringGrid);
    EXPECT_EQ(r.Filter, "*.CSV|*.CSV|Comma Separated Values(*.csv)|*.csv|All files (*.*)|*.*");
    EXPECT_TRUE(g.Modified);  // cancelled: nothing saved

    Dialogs.Push(mrOk, Path("saved.csv"));
    g.Save(QString());
    EXPECT_FALSE(g.Modified);
    EXPECT_EQ(g.FileName, Path("saved.csv"));
    EXPECT_EQ(ReadFileBytes(Path("saved.csv")), "X\r\n2\r\n");

    g.FileName = Path("data.txt");
    Dialogs.Push(mrOk, Path("saved.csv"));
    g.SetCells(0, 1, "changed");
    g.Load(true);
    r = Dialogs.Requests().back();
    EXPECT_EQ(r.Kind, TDialogKind::OpenFile);
    EXPECT_EQ(r.Caption, SLoadStringGrid);
    EXPECT_EQ(r.Filter, "(*.txt)|*.txt|Comma Separated Values(*.csv)|*.csv|All files (*.*)|*.*");
    EXPECT_EQ(g.Cells(0, 1), "2");
}

TEST(ControlUtils, Helpers)
{
    EXPECT_EQ(DoubleFirstAmpersand("R&D & Co"), "R&&D & Co");
    EXPECT_EQ(DoubleFirstAmpersand("none"), "none");
    EXPECT_EQ(FirstNonLetter("hh:mm:ss"), ':');
    EXPECT_EQ(FirstNonLetter("yyyyMMdd"), ' ');
    EXPECT_EQ(FirstNonLetter("dd_MM"), ' ');
    EXPECT_EQ(LightenColor(RGBColor(250, 10, 100), 180), RGBColor(200, 190, 200));
    EXPECT_EQ(ScaleColor(RGBColor(250, 10, 100), 1.05), RGBColor(255, 10, 105));
    EXPECT_EQ(GeneralFloatText(1.25e-8), "1.25E-8");
    EXPECT_EQ(GeneralFloatText(0.0125), "0.0125");
    EXPECT_EQ(GeneralFloatText(0.0125, ','), "0,0125");
    struct {
        double Value;
        int Decimals;
        const char* Text;
    } fixed[] = {{23.4567, 3, "23.457"}, {1000, 3, "1000"}, {-12.25, 6, "-12.25"}, {-0.0001, 3, "0"},
                 {999.9996, 3, "1000"},  {0.5, 0, "1"},     {-0.4, 0, "0"},       {1234567.891, 3, "1234567.891"}};
    for (const auto& c : fixed)
        EXPECT_EQ(PlainFixedText(c.Value, c.Decimals), c.Text) << c.Value << " " << c.Decimals;
    for (auto [text, unit] : {std::pair{"12.5 mV", "V"}, {"3 kOhm", "Ohm"}, {"20 %", "%"}, {"7", ""}, {"+ 5 kV", "V"}})
        EXPECT_EQ(ExtractValueUnit(QString::fromUtf8(text)), QString::fromUtf8(unit)) << text;
    EXPECT_TRUE(TFStringGridModel::LooksNumeric(" ,5"));
    EXPECT_FALSE(TFStringGridModel::LooksNumeric(" "));
    EXPECT_FALSE(TFStringGridModel::LooksNumeric("e5"));

    // Start formats "dd.mm.yy" and "hh:nn:ss"; the slash form as fallback.
    double dt = 0;
    ASSERT_TRUE(TryStrToDateTimeEx("24/12/2017 10:00", dt));
    EXPECT_DOUBLE_EQ(dt, 43093 + 10 / 24.0);
    EXPECT_FALSE(TryStrToDateTimeEx("24-12-2017", dt));
    EXPECT_EQ(DateTimeToLocaleStr(43093), "24.12.17");  // midnight: the date alone
    EXPECT_EQ(DateTimeToLocaleStr(43093 + 10.5 / 24.0), "24.12.17 10:30:00");
    EXPECT_EQ(DateFormat(), "dd.mm.yy");
    EXPECT_EQ(TimeFormat(), "hh:nn:ss");
    EXPECT_EQ(SlashFormatSettings().ShortDateFormat, "dd/mm/yy");
}

// Appending a file to a filtered grid: the filter is released first and the
// file's rows go below the last row of the full table.
TEST_F(GridFiles, AppendToAFilteredGridKeepsTheHiddenRows)
{
    WriteFileBytes(Path("more.csv"), "K;V\r\nx;7\r\ny;8\r\n");
    WriteFileBytes(Path("more.txt"), "K,V\r\nx,7\r\ny,8\r\n");
    const std::vector<QStringList> expected{{"K", "V"}, {"a", "1"}, {"b", "2"}, {"a", "3"},
                                            {"c", "4"}, {"d", "5"}, {"x", "7"}, {"y", "8"}};
    for (const bool commaText : {false, true}) {
        SCOPED_TRACE(commaText ? "comma text" : "separated values");
        TFStringGridModel g;
        FillFilesGrid(g, {{"K", "V"}, {"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}, {"d", "5"}});
        g.ShowFullTableRows({1, 3});  // the two "a" rows
        ASSERT_TRUE(commaText ? g.LoadAsCommaText(Path("more.txt"), true) : g.LoadAsCSV(Path("more.csv"), ';', true));
        EXPECT_FALSE(g.IsFiltered());
        EXPECT_EQ(Cells(g), expected);
        EXPECT_EQ(Cells(g.OriginalGrid()), expected);
    }
}

// Cells holding the separator or starting with a double quote are quoted on
// write (inner quotes doubled) and read back as they were; every other cell
// is written as it always was.
TEST_F(GridFiles, QuotedCellsReadBack)
{
    const std::vector<QStringList> table{{"Name", "Note"}, {"x;y", "\"q\" said"}, {"a\"b", "tab\there;"}};
    TFStringGridModel g;
    FillFilesGrid(g, table);
    const QString file = Path("q.csv");
    g.SaveAsCSV(file, ';', false, false, true);
    EXPECT_EQ(ReadFileBytes(file), "Name;Note\r\n\"x;y\";\"\"\"q\"\" said\"\r\na\"b;\"tab\\there;\"\r\n");
    TFStringGridModel back;
    ASSERT_TRUE(back.LoadAsCSV(file, ';', false));
    EXPECT_EQ(Cells(back), table);

    // A tab as the separator: a cell holding a tab is quoted too.
    g.SaveAsCSV(file, '\t', false, false, true);
    ASSERT_TRUE(back.LoadAsCSV(file, '\t', false));
    EXPECT_EQ(Cells(back), table);
}

// A cancelled or failed Load keeps Modified: the unsaved edits stay marked.
TEST_F(GridFiles, LoadClearsModifiedOnlyAfterAFileWasRead)
{
    TFStringGridModel g;
    FillFilesGrid(g, {{"A"}, {"1"}});
    g.FileName = Path("missing.csv");
    g.Modified = true;
    g.Load(false);  // no such file
    EXPECT_TRUE(g.Modified);
    Dialogs.Push(mrCancel);
    g.Load(true);
    EXPECT_TRUE(g.Modified);
    WriteFileBytes(Path("there.csv"), "A\r\n2\r\n");
    Dialogs.Push(mrOk, Path("there.csv"));
    g.Load(true);
    EXPECT_FALSE(g.Modified);
    EXPECT_EQ(g.Cells(0, 1), "2");
}
