// The shipped report sheet of the C tan delta and DC resistivity test applied
// to documents in memory.
#include "document/MQXML.h"
#include "document/XMLGrid.h"
#include "document/XSLReport.h"

#include "controls/FStringGridModel.h"

#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

QString Report6350Of(const TMQXML& Doc)
{
    const std::shared_ptr<TXMLDocument> data = TXMLDocument::Parse(Doc.XML().toUtf8());
    QByteArray out;
    WriteXSLReport(*data, SourcePath(QStringLiteral("resources/MQRV6350.xsl")), [&out](const char* p, qsizetype n) {
        out.append(p, n);
        return true;
    });
    return QString::fromUtf8(out);
}

// A grid of the two fixed columns (time, sequence row) and one value per row.
void PutReport6350Grid(const TXMLGridType& Grid, const QStringList& Titles, const std::vector<QStringList>& Rows)
{
    TFStringGridModel g;
    g.SetGridSize(1, int(Titles.size()));
    g.SetGridSize(0, int(Rows.size()) + 1);
    for (int c = 0; c < Titles.size(); ++c)
        g.SetCells(c, 0, Titles[c]);
    for (size_t r = 0; r < Rows.size(); ++r)
        for (int c = 0; c < Rows[r].size(); ++c)
            g.SetCells(c, int(r) + 1, Rows[r][c]);
    Grid.GridToXML(g);
}

// The cells of a report table's rows below the section heading Title.
std::vector<QStringList> Report6350Rows(const QString& Html, const QString& Title)
{
    std::vector<QStringList> rows;
    const qsizetype from = Html.indexOf(QStringLiteral("<h2>") + Title + QStringLiteral("</h2>"));
    if (from < 0)
        return rows;
    const qsizetype to = Html.indexOf(QStringLiteral("</table>"), from);
    const QString table = Html.mid(from, to - from);
    static const QRegularExpression rowRe(QStringLiteral("<tr>(.*?)</tr>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression cellRe(QStringLiteral("<td[^>]*>([^<]*)</td>|<td[^>]*/>"));
    for (auto it = rowRe.globalMatch(table); it.hasNext();) {
        QStringList cells;
        const QString row = it.next().captured(1);
        for (auto c = cellRe.globalMatch(row); c.hasNext();)
            cells << c.next().captured(1).trimmed();
        if (!cells.isEmpty())
            rows.push_back(cells);
    }
    return rows;
}

}  // namespace

// A document saved with its insulation type set (as "INSUL:TYPE" stores it)
// and no test-object fields: the report names the liquid, leaves out the
// empty "Test object" section, shows no "-1" of rows no sequence made and no
// number where the resistivity had no cell constant.
TEST(Report6350Sheet, NamesTheLiquidAndShowsNoPlaceholders)
{
    TMQXML doc;
    doc.KQ().Setup().InsulationDefinition().SetValue(QStringLiteral("Mineral oil LR-7"));
    doc.DUTGeneral().Type().SetValue(QString());  // present, but empty
    PutReport6350Grid(doc.KQ().MeasData().Grid(), {QStringLiteral("Time"), QStringLiteral("SqNr"), QStringLiteral("Cx")},
                      {{QStringLiteral("10:00"), QStringLiteral("-1"), QStringLiteral("10.1 pF")},
                       {QStringLiteral("10:01"), QStringLiteral("3"), QStringLiteral("10.2 pF")}});
    PutReport6350Grid(doc.XML6351().DCResistivity().MeasData().Grid(),
                      {QStringLiteral("Time"), QStringLiteral("SqNr"), QStringLiteral("DC Resistivity")},
                      {{QStringLiteral("11:00"), QStringLiteral("-1"), QStringLiteral("--")},
                       {QStringLiteral("11:01"), QStringLiteral("-1"), QString::fromUtf8("226.00 G\u03a9m")}});
    const QString html = Report6350Of(doc);

    EXPECT_FALSE(html.contains(QStringLiteral("Test object"))) << html.toStdString();
    const std::vector<QStringList> setup = Report6350Rows(html, QStringLiteral("Set-up"));
    ASSERT_FALSE(setup.empty()) << html.toStdString();
    EXPECT_EQ(setup[0], QStringList({QStringLiteral("Insulation"), QStringLiteral("Mineral oil LR-7")}));

    const std::vector<QStringList> measured = Report6350Rows(html, QString::fromUtf8("C tan \u03b4 measurements"));
    ASSERT_EQ(measured.size(), 2u) << html.toStdString();
    EXPECT_EQ(measured[0], QStringList({QStringLiteral("10:00"), QString(), QStringLiteral("10.1 pF")}));
    EXPECT_EQ(measured[1], QStringList({QStringLiteral("10:01"), QStringLiteral("3"), QStringLiteral("10.2 pF")}));
    const std::vector<QStringList> dc = Report6350Rows(html, QStringLiteral("DC resistivity"));
    ASSERT_EQ(dc.size(), 2u) << html.toStdString();
    EXPECT_EQ(dc[0], QStringList({QStringLiteral("11:00"), QString(), QStringLiteral("--")}));
    EXPECT_EQ(dc[1][2], QString::fromUtf8("226.00 G\u03a9m"));
    // The document keeps what the lists wrote.
    EXPECT_EQ(doc.KQ().MeasData().Grid().Cells(1, 1), QStringLiteral("-1"));
}

// A test object with one field set keeps its section, with that field only.
TEST(Report6350Sheet, ATestObjectWithAFieldKeepsItsSection)
{
    TMQXML doc;
    doc.DUTGeneral().SerialNo().SetValue(QStringLiteral("T-4711"));
    const QString html = Report6350Of(doc);
    const std::vector<QStringList> object = Report6350Rows(html, QStringLiteral("Test object"));
    ASSERT_EQ(object.size(), 1u) << html.toStdString();
    EXPECT_EQ(object[0], QStringList({QStringLiteral("Serial No."), QStringLiteral("T-4711")}));
    EXPECT_FALSE(html.contains(QStringLiteral("Set-up"))) << html.toStdString();
}

// A document as this analyzer's new test starts it (the set-up's insulation
// and ambient temperature 20, humidity 50: neither measured nor set by the
// operator) with rows that measured other conditions: the Set-up section
// states none of the three; every row shows its own temperatures and
// humidity; the document keeps the set-up values.
TEST(Report6350Sheet, SetUpStatesNoConditionNothingMeasuredOrSet)
{
    TMQXML doc;
    const XMLKQ::TXMLSetupType setup = doc.KQ().Setup();
    setup.InsulationDefinition().SetValue(QStringLiteral("Mineral oil LR-7"));
    setup.InsulationTemp().SetValue(QStringLiteral("20"));
    setup.AmbientTemp().SetValue(QStringLiteral("20"));
    setup.RelHumidity().SetValue(QStringLiteral("50"));
    setup.MaxACVoltage().SetValue(10000);
    const QStringList titles = {QStringLiteral("Time"), QStringLiteral("SqNr"), QStringLiteral("Insulation Temperature"),
                                QStringLiteral("Ambient Temperature"), QStringLiteral("Relative Humidity")};
    const std::vector<QStringList> rows = {
        {QStringLiteral("10:00"), QStringLiteral("1"), QString::fromUtf8("40.0 \u00b0C"),
         QString::fromUtf8("24.3 \u00b0C"), QStringLiteral("34.5 %")},
        {QStringLiteral("10:05"), QStringLiteral("2"), QString::fromUtf8("90.1 \u00b0C"),
         QString::fromUtf8("20.0 \u00b0C"), QStringLiteral("50.0 %")}};
    PutReport6350Grid(doc.KQ().MeasData().Grid(), titles, rows);
    PutReport6350Grid(doc.XML6351().DCResistivity().MeasData().Grid(), titles, {rows[0]});
    const QString html = Report6350Of(doc);

    const std::vector<QStringList> shown = Report6350Rows(html, QStringLiteral("Set-up"));
    ASSERT_FALSE(shown.empty()) << html.toStdString();
    EXPECT_EQ(shown[0], QStringList({QStringLiteral("Insulation"), QStringLiteral("Mineral oil LR-7")}));
    for (const QStringList& row : shown) {
        SCOPED_TRACE(row.join(QLatin1Char('|')).toStdString());
        ASSERT_FALSE(row.isEmpty());
        for (const char* label : {"Insulation temperature", "Ambient temperature", "Relative humidity"})
            EXPECT_NE(row[0], QString::fromLatin1(label));
        EXPECT_FALSE(row.join(QLatin1Char(' ')).contains(QString::fromUtf8("20 \u00b0C")));
        EXPECT_FALSE(row.join(QLatin1Char(' ')).contains(QStringLiteral("50 %")));
    }
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const QStringList& r) {
        return r.value(0) == QStringLiteral("Max. AC voltage");
    })) << "the operator's set-up values stay";

    const std::vector<QStringList> measured = Report6350Rows(html, QString::fromUtf8("C tan \u03b4 measurements"));
    ASSERT_EQ(measured.size(), rows.size()) << html.toStdString();
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 2; c < 5; ++c)
            EXPECT_EQ(measured[r].value(c), rows[r][c]) << r << "," << c;
    const std::vector<QStringList> dc = Report6350Rows(html, QStringLiteral("DC resistivity"));
    ASSERT_EQ(dc.size(), 1u) << html.toStdString();
    for (int c = 2; c < 5; ++c)
        EXPECT_EQ(dc[0].value(c), rows[0][c]) << c;
    // The document keeps the set-up values for its readers.
    EXPECT_EQ(TMQXML::GetChildStr(setup, QStringLiteral("InsulationTemp")), QStringLiteral("20"));
    EXPECT_EQ(TMQXML::GetChildStr(setup, QStringLiteral("AmbientTemp")), QStringLiteral("20"));
    EXPECT_EQ(TMQXML::GetChildStr(setup, QStringLiteral("RelHumidity")), QStringLiteral("50"));
}
