/*
 * Applies an XSL style sheet to an XML document with libxslt and passes the UTF-8 result to a
 * write callback. Both entry points first collect the processor's messages in a local string, then
 * parse the style sheet and transform, so that an exception can quote them. One parses its data
 * from a file and gathers the output in memory. The other works on the caller's tree, which it
 * must restore, and sends the output through a line ending converter that keeps state between
 * pieces and needs a closing call.
 */
#include "document/XSLReport.h"

#include "document/XMLDom.h"

#include <libexslt/exslt.h>
#include <libxml/tree.h>
#include <libxslt/extensions.h>
#include <libxslt/extra.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

// The registrations go into tables shared by the whole process, so they run once; a second thread
// waits until the first has finished.
void InitXslt()
{
    static std::once_flag once;
    std::call_once(once, [] {
        exsltRegisterAll();
        xsltRegisterExtModuleFunction(BAD_CAST "node-set", BAD_CAST "urn:schemas-microsoft-com:xslt",
                                      xsltFunctionNodeSet);
    });
}

// The processor may deliver one message in several calls, so each piece is appended. A piece
// longer than 1023 bytes is cut.
void CollectError(void* ctx, const char* msg, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, msg);
    std::vsnprintf(buf, sizeof buf, msg, ap);
    va_end(ap);
    static_cast<QString*>(ctx)->append(QString::fromUtf8(buf));
}

// The library's handler holds a bare pointer to the sink. The string must be declared before the
// scope, as both callers do, so that the default handler is back before the string dies.
struct ErrorScope {
    explicit ErrorScope(QString* sink) { xsltSetGenericErrorFunc(sink, CollectError); }
    ~ErrorScope() { xsltSetGenericErrorFunc(nullptr, nullptr); }
};

// The style sheet of a file, ready to apply.
using TStyle = std::unique_ptr<xsltStylesheet, decltype(&xsltFreeStylesheet)>;

TStyle ParseStyle(const QString& StyleSheetFile, QString& errors)
{
    const TXMLDocumentPtr sheet = TXMLDocument::ParseFile(StyleSheetFile);
    InitXslt();
    // The style sheet takes its document over.
    TStyle style(xsltParseStylesheetDoc(xmlCopyDoc(sheet->Raw(), 1)), xsltFreeStylesheet);
    if (!style || style->errors > 0)
        throw EXMLDocError(QStringLiteral("%1: not a usable style sheet. %2").arg(StyleSheetFile, errors.trimmed()));
    // The serializer announces the style sheet's encoding, but Transform's buffer has no encoder
    // and yields UTF-8. A sheet asking for ISO-8859-1 would otherwise name a charset its bytes
    // don't have. xsltFreeStylesheet frees the string, so it must come from libxml2's allocator.
    if (style->encoding)
        xmlFree(style->encoding);
    style->encoding = xmlStrdup(BAD_CAST "UTF-8");
    return style;
}

// Hands libxml2's output on to a TXMLWriteFn.
struct TPieceSink {
    const TXMLWriteFn* Write;
    bool Failed = false;
    static int OnWrite(void* context, const char* buffer, int len)
    {
        auto* s = static_cast<TPieceSink*>(context);
        // Once a write has failed, Write isn't called again, even if libxml2 flushes more. An
        // empty piece succeeds without a call.
        if (s->Failed || len < 0 || (len > 0 && !(*s->Write)(buffer, len))) {
            s->Failed = true;
            return -1;
        }
        return len;
    }
    static int OnClose(void*) { return 0; }
};

// Applies the style sheet to data and hands the result to Write piece by
// piece as it is made.
void Transform(xsltStylesheet* style, xmlDocPtr data, const TXMLWriteFn& Write, const QString& StyleSheetFile,
               QString& errors)
{
    TPieceSink sink{&Write};
    std::unique_ptr<xmlOutputBuffer, decltype(&xmlOutputBufferClose)> output(
        xmlOutputBufferCreateIO(TPieceSink::OnWrite, TPieceSink::OnClose, &sink, nullptr), xmlOutputBufferClose);
    std::unique_ptr<xsltTransformContext, decltype(&xsltFreeTransformContext)> ctxt(
        xsltNewTransformContext(style, data), xsltFreeTransformContext);
    std::unique_ptr<xsltSecurityPrefs, decltype(&xsltFreeSecurityPrefs)> prefs(xsltNewSecurityPrefs(),
                                                                               xsltFreeSecurityPrefs);
    if (!ctxt || !prefs || !output)
        throw EXMLDocError(QStringLiteral("Out of memory in the XSL transformation"));
    // These limits hold during the transformation. Reading local files isn't among them, so
    // document() can still open one.
    for (xsltSecurityOption o : {XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK, XSLT_SECPREF_WRITE_FILE,
                                 XSLT_SECPREF_CREATE_DIRECTORY})
        xsltSetSecurityPrefs(prefs.get(), o, xsltSecurityForbid);
    xsltSetCtxtSecurityPrefs(prefs.get(), ctxt.get());

    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> result(
        xsltApplyStylesheetUser(style, data, nullptr, nullptr, nullptr, ctxt.get()), xmlFreeDoc);
    // A result tree can exist although the run was stopped, for example by xsl:message with
    // terminate="yes", so the state is checked too. Nothing has been written yet.
    if (!result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED)
        throw EXMLDocError(QStringLiteral("%1: the transformation failed. %2").arg(StyleSheetFile, errors.trimmed()));
    const bool written = xsltSaveResultTo(output.get(), result.get(), style) >= 0;
    // Closing flushes the bytes still buffered and can fail, so it is done by hand to see its
    // result; release() prevents a second close.
    if (xmlOutputBufferClose(output.release()) < 0 || !written || sink.Failed)
        throw EXMLDocError(QStringLiteral("%1: the result could not be written").arg(StyleSheetFile));
}

// The transformation numbers the elements of its input in the field that
// elements leave unused (document order for XPath); the numbers go again,
// so the tree is left exactly as it was.
void ClearElementOrder(xmlNodePtr node)
{
    for (; node; node = node->next)
        if (node->type == XML_ELEMENT_NODE) {
            // The field holds a number here, not an allocated string, so it is reset without being
            // freed. Text nodes keep real content there and are skipped.
            node->content = nullptr;
            ClearElementOrder(node->children);
        }
}

}  // namespace

TCrLfLines::TCrLfLines(TXMLWriteFn Write) : FWrite(std::move(Write)) {}

bool TCrLfLines::Put(const char* Data, qsizetype Size)
{
    // The piece goes on in one call, its line endings made CR LF.
    FOut.resize(size_t(Size) * 2);
    char* out = FOut.data();
    for (const char* p = Data; p < Data + Size; ++p) {
        const char c = *p;
        if (c == '\n') {
            // A CR has already produced the full CR LF, so the LF after it is dropped: "a\r" and
            // then "\nb" pass on "a\r\n" and "b".
            if (!FAfterCr) {
                *out++ = '\r';
                *out++ = '\n';
            }
            FAfterCr = false;
            FOpenLine = false;
        } else if (c == '\r') {
            *out++ = '\r';
            *out++ = '\n';
            FAfterCr = true;
            FOpenLine = false;
        } else {
            *out++ = c;
            FAfterCr = false;
            FOpenLine = true;
        }
    }
    const qsizetype n = out - FOut.data();
    // A piece that was only the LF of a split CR LF yields nothing, which counts as success.
    return n == 0 || FWrite(FOut.data(), n);
}

bool TCrLfLines::Finish()
{
    if (!FOpenLine)
        return true;
    FOpenLine = false;
    return FWrite("\r\n", 2);
}

QByteArray TransformXSL(const QString& XMLFile, const QString& StyleSheetFile)
{
    const TXMLDocumentPtr data = TXMLDocument::ParseFile(XMLFile);
    QString errors;
    ErrorScope scope(&errors);
    TStyle style = ParseStyle(StyleSheetFile, errors);
    QByteArray out;
    Transform(
        style.get(), data->Raw(),
        [&out](const char* p, qsizetype n) {
            out.append(p, n);
            return true;
        },
        StyleSheetFile, errors);
    return out;
}

void WriteXSLReport(TXMLDocument& Data, const QString& StyleSheetFile, const TXMLWriteFn& Write)
{
    QString errors;
    ErrorScope scope(&errors);
    TStyle style = ParseStyle(StyleSheetFile, errors);
    TCrLfLines lines(Write);
    // A style sheet that strips white space changes the tree it reads: it
    // gets a copy.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> copy(nullptr, xmlFreeDoc);
    if (style->stripSpaces)
        copy.reset(xmlCopyDoc(Data.Raw(), 1));
    xmlDocPtr input = copy ? copy.get() : Data.Raw();
    // The numbers are set during the transformation, so they must go on the failure path too.
    try {
        Transform(
            style.get(), input, [&lines](const char* p, qsizetype n) { return lines.Put(p, n); }, StyleSheetFile,
            errors);
    } catch (...) {
        ClearElementOrder(input->children);
        throw;
    }
    ClearElementOrder(input->children);
    if (!lines.Finish())
        throw EXMLDocError(QStringLiteral("%1: the report could not be written").arg(StyleSheetFile));
}

QByteArray WithCrLfLines(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 16 + 2);
    TCrLfLines lines([&out](const char* p, qsizetype n) {
        out.append(p, n);
        return true;
    });
    lines.Put(text.constData(), text.size());
    lines.Finish();
    return out;
}
