// Measurement documents: the bytes are loaded as a document file (with the
// old-layout conversion), read through the lookups and the section bindings,
// saved compact and indented.
//
// Properties: a file that is not a document raises EXMLDocError and nothing
// else; each saved file loads to the same tree; its measurement table, read
// into a grid and written back after edits, gives the same element whether
// the write skips the rows it knows or writes them all.
// fuzz-libs: document
#include "tests/fuzz/FuzzSupport.h"

#include "controls/FStringGridModel.h"
#include "document/MQXML.h"
#include "document/XMLGrid.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>

namespace {

// A folder of this process, removed when it ends.
const QString& Folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kq_document_fuzz_XXXXXX"));
    static const QString path = dir.path() + QLatin1Char('/');
    return path;
}

// The grid written into Mine (which skips the rows it knows) and into Other
// (after it forgot them) gives the same element.
void CheckSkippingWrite(const TXMLGridType& Mine, const TXMLGridType& Other, const TFStringGridModel& G,
                        const char* Step)
{
    Mine.GridToXML(G);
    Other.OwnerDocument()->TakeMemo(Other.Raw());
    Other.GridToXML(G);
    FUZZ_CHECK(Mine.XML() == Other.XML(), QStringLiteral("%1: skipping %2\nfull %3")
                                              .arg(QLatin1String(Step), FuzzQuote(Mine.XML()), FuzzQuote(Other.XML())));
}

// The twin's row elements stand for the same grid rows as Mine's: they take
// the keys Mine's rows took when G read them (the elements follow their rows
// by key, and the twin was read into a grid of its own).
void ShareRowKeys(const TXMLGridType& Other, const TFStringGridModel& G)
{
    int r = 1;
    for (const TXMLNode& n : Other.ChildElements(QStringLiteral("R")))
        if (r < G.RowCount())
            n.SetTag(G.RowKey(r++));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = Folder() + QStringLiteral("input.xml");
    {
        QFile f(input);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    TMQXML doc;
    doc.XSLStyleSheetFile = QString();
    try {
        if (!doc.Load(input))
            return 0;
    } catch (const EXMLDocError&) {
        return 0;  // not a document: refused, as it must be
    }
    // The measurement table read into a grid and written back, again after
    // edits: the write that skips the rows it knows gives what a write
    // without that knowledge gives (a second copy of the file, forgetting).
    {
        TMQXML twin;
        twin.XSLStyleSheetFile = QString();
        FUZZ_CHECK(twin.Load(input), QStringLiteral("a file that loads once loads twice"));
        const TXMLGridType mine = doc.KQ().MeasData().Grid();
        const TXMLGridType other = twin.KQ().MeasData().Grid();
        TFStringGridModel g, unused;
        mine.XMLToGrid(g);
        other.XMLToGrid(unused);
        ShareRowKeys(other, g);
        g.OnHasUnit = [](int c, QString& unit) {
            unit = c % 2 ? QStringLiteral("F") : QString();
            return c >= 1;
        };
        auto write = [&](const char* step) { CheckSkippingWrite(mine, other, g, step); };
        write("first");
        write("same again");
        write("settled");
        g.SetRowCount(g.RowCount() + 1);
        g.SetCells(std::min(1, g.ColCount() - 1), g.RowCount() - 1, QStringLiteral("1.5 nF"));
        write("row appended");
        g.SetCells(g.ColCount() - 1, std::min(1, g.RowCount() - 1), QStringLiteral("2 mF"));
        write("cell edited");
        g.SetRowCount(std::max(1, g.RowCount() - 2));
        write("rows deleted");
    }

    // A grid without units: reading notes the rows that hold exactly its
    // texts, and the writes that skip them give what full writes give.
    {
        TMQXML twin;
        twin.XSLStyleSheetFile = QString();
        FUZZ_CHECK(twin.Load(input), QStringLiteral("a file that loads once loads twice"));
        const TXMLGridType mine = doc.KQ().Sequence().Grid();
        const TXMLGridType other = twin.KQ().Sequence().Grid();
        TFStringGridModel g, unused;
        mine.XMLToGrid(g);
        other.XMLToGrid(unused);  // reading adds missing cells to both alike
        ShareRowKeys(other, g);
        for (const char* step : {"after reading", "row appended"}) {
            if (step[0] == 'r') {
                g.SetRowCount(g.RowCount() + 1);
                g.SetCells(0, g.RowCount() - 1, QStringLiteral("new"));
            }
            CheckSkippingWrite(mine, other, g, step);
        }
    }

    // Lookups that create nothing, then the bindings that create what they read.
    doc.HasKQ();
    doc.HasTTR();
    TMQXML::GetChildStr(doc.Data(), QStringLiteral("SampleId"));
    TMQXML::GetXMLNode(doc.Data(), QStringLiteral("XML6351/TestSetup/CellParams"), false);
    for (const TXMLNode& child : doc.Data().ChildNodes()) {
        int value = 0;
        ReadIntValueChild(child, QStringLiteral("Value"), value);
        FindChildrenByAttr(child, QStringLiteral("Limit"), QStringLiteral("Connection"), QStringLiteral("UST A"));
    }
    doc.IsFireWireFile();
    doc.IsTavinMicroFile();
    const XMLKQ::TXMLSequenceType seq = doc.KQ().Sequence();
    seq.CheckLimit(1, QStringLiteral("UST A"), QStringLiteral("tan delta"), QStringLiteral("1m"));
    seq.LimitCount(1, QStringLiteral("UST A"), QString());
    seq.Grid().RowCount();
    seq.Grid().ColCount();
    seq.Grid().Formula().FindByName(QStringLiteral("Formula_1"));
    doc.DUTGeneral().AuxTitleList().S(0);
    doc.DUTTrafoData().Count();
    doc.TTR().Analysis().JPEGFiles().Count();

    for (bool reformat : {false, true}) {
        const QString saved = Folder() + QStringLiteral("saved.xml");
        doc.Save(saved, reformat, false);
        TMQXML again;
        FUZZ_CHECK(again.Load(saved), QStringLiteral("the saved file is gone"));
        FUZZ_CHECK(again.XML() == doc.XML(),
                   QStringLiteral("saved %1\nloaded %2").arg(FuzzQuote(doc.XML()), FuzzQuote(again.XML())));
    }
    return 0;
}
