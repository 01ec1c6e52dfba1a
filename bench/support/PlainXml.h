#pragma once
// The yardstick of the document benchmarks: the same tree written by plain
// libxml2 (UTF-8, into a file) and transformed by plain libxslt with the same
// style sheet (the result written into a file). A benchmark measures it in
// the same run, after its own loop, and shows it beside its own figure:
// "plain_ms" (median of a few runs) and "x_plain" (own time / plain time).
#include "document/MQXML.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <vector>

// The folder of the shipped data files (style sheets).
inline QString BenchResourcesDir() { return QStringLiteral(KQ_RESOURCES_DIR); }

class TPlainXmlReference {
public:
    // A copy of Doc's tree and the style sheet file; files go into Folder.
    TPlainXmlReference(const TMQXML& Doc, const QString& StyleSheet, const QString& Folder)
        : FXmlFile(QFile::encodeName(QDir(Folder).filePath(QStringLiteral("plain.xml")))),
          FHtmlFile(QFile::encodeName(QDir(Folder).filePath(QStringLiteral("plain.html"))))
    {
        FDoc = xmlCopyDoc(Doc.Data().OwnerDocument()->Raw(), 1);
        // Read from memory: the program's parser setup lets libxml2 load no file itself.
        QFile f(StyleSheet);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.readAll();
            if (xmlDocPtr sheet = xmlReadMemory(bytes.constData(), int(bytes.size()), "sheet.xsl", nullptr, 0)) {
                FStyle = xsltParseStylesheetDoc(sheet);
                if (!FStyle)
                    xmlFreeDoc(sheet);
            }
        }
    }
    ~TPlainXmlReference()
    {
        if (FStyle)
            xsltFreeStylesheet(FStyle);
        if (FDoc)
            xmlFreeDoc(FDoc);
    }
    TPlainXmlReference(const TPlainXmlReference&) = delete;
    TPlainXmlReference& operator=(const TPlainXmlReference&) = delete;

    // One write and transform; false when one of them failed.
    bool Run(bool Format = true)
    {
        if (!FDoc || !FStyle)
            return false;
        if (xmlSaveFormatFileEnc(FXmlFile.constData(), FDoc, "UTF-8", Format ? 1 : 0) < 0)
            return false;
        xmlDocPtr result = xsltApplyStylesheet(FStyle, FDoc, nullptr);
        if (!result)
            return false;
        const bool ok = xsltSaveResultToFilename(FHtmlFile.constData(), result, FStyle, 0) >= 0;
        xmlFreeDoc(result);
        return ok;
    }

    // The median of Runs runs in milliseconds; -1 when a run failed.
    double MedianMs(int Runs = 3, bool Format = true)
    {
        std::vector<double> ms;
        for (int i = 0; i < Runs; ++i) {
            QElapsedTimer t;
            t.start();
            if (!Run(Format))
                return -1;
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    }

    // Sets the counters "plain_ms" and "x_plain" of a benchmark whose
    // iterations took OwnMs each.
    // Without the yardstick when KQ_BENCH_NO_PLAIN is set (for profiling).
    void Report(benchmark::State& State, double OwnMs, bool Format = true)
    {
        if (qEnvironmentVariableIsSet("KQ_BENCH_NO_PLAIN"))
            return;
        const double plain = MedianMs(3, Format);
        if (plain <= 0) {
            State.SkipWithError("the plain libxml2/libxslt run failed");
            return;
        }
        State.counters["plain_ms"] = plain;
        State.counters["x_plain"] = OwnMs / plain;
    }

private:
    QByteArray FXmlFile;
    QByteArray FHtmlFile;
    xmlDocPtr FDoc = nullptr;
    xsltStylesheetPtr FStyle = nullptr;
};

// The mean time of one iteration of a finished benchmark loop in milliseconds,
// measured by the caller's timer over the whole loop.
inline double MeanMs(const QElapsedTimer& Loop, benchmark::IterationCount Iterations)
{
    return Iterations > 0 ? double(Loop.nsecsElapsed()) / 1e6 / double(Iterations) : 0;
}
