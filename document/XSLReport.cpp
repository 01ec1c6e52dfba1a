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

void InitXslt()
{
    static std::once_flag once;
    std::call_once(once, [] {
        exsltRegisterAll();
        xsltRegisterExtModuleFunction(BAD_CAST "node-set", BAD_CAST "urn:schemas-microsoft-com:xslt",
                                      xsltFunctionNodeSet);
    });
}

void CollectError(void* ctx, const char* msg, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, msg);
    std::vsnprintf(buf, sizeof buf, msg, ap);
    va_end(ap);
    static_cast<QString*>(ctx)->append(QString::fromUtf8(buf));
}

struct ErrorScope {
    explicit ErrorScope(QString* sink) { xsltSetGenericErrorFunc(sink, CollectError); }
    ~ErrorScope() { xsltSetGenericErrorFunc(nullptr, nullptr); }
};

}  // namespace

QByteArray TransformXSL(const QString& XMLFile, const QString& StyleSheetFile)
{
    const TXMLDocumentPtr data = TXMLDocument::ParseFile(XMLFile);
    const TXMLDocumentPtr sheet = TXMLDocument::ParseFile(StyleSheetFile);
    InitXslt();
    QString errors;
    ErrorScope scope(&errors);

    // The style sheet takes its document over.
    std::unique_ptr<xsltStylesheet, decltype(&xsltFreeStylesheet)> style(
        xsltParseStylesheetDoc(xmlCopyDoc(sheet->Raw(), 1)), xsltFreeStylesheet);
    if (!style || style->errors > 0)
        throw EXMLDocError(QStringLiteral("%1: not a usable style sheet. %2").arg(StyleSheetFile, errors.trimmed()));
    if (style->encoding)
        xmlFree(style->encoding);
    style->encoding = xmlStrdup(BAD_CAST "UTF-8");

    std::unique_ptr<xsltTransformContext, decltype(&xsltFreeTransformContext)> ctxt(
        xsltNewTransformContext(style.get(), data->Raw()), xsltFreeTransformContext);
    std::unique_ptr<xsltSecurityPrefs, decltype(&xsltFreeSecurityPrefs)> prefs(xsltNewSecurityPrefs(),
                                                                               xsltFreeSecurityPrefs);
    if (!ctxt || !prefs)
        throw EXMLDocError(QStringLiteral("Out of memory in the XSL transformation"));
    for (xsltSecurityOption o : {XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK, XSLT_SECPREF_WRITE_FILE,
                                 XSLT_SECPREF_CREATE_DIRECTORY})
        xsltSetSecurityPrefs(prefs.get(), o, xsltSecurityForbid);
    xsltSetCtxtSecurityPrefs(prefs.get(), ctxt.get());

    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> result(
        xsltApplyStylesheetUser(style.get(), data->Raw(), nullptr, nullptr, nullptr, ctxt.get()), xmlFreeDoc);
    if (!result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED)
        throw EXMLDocError(QStringLiteral("%1: the transformation failed. %2").arg(StyleSheetFile, errors.trimmed()));
    xmlChar* text = nullptr;
    int len = 0;
    if (xsltSaveResultToString(&text, &len, result.get(), style.get()) < 0)
        throw EXMLDocError(QStringLiteral("%1: the result could not be written").arg(StyleSheetFile));
    const QByteArray out(reinterpret_cast<const char*>(text), len);
    xmlFree(text);
    return out;
}

QByteArray WithCrLfLines(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 16 + 2);
    const char* p = text.constData();
    const char* end = p + text.size();
    while (p < end) {
        const char* q = p;
        while (q < end && *q != '\r' && *q != '\n')
            ++q;
        out.append(p, q - p);
        out.append("\r\n", 2);
        if (q < end && *q == '\r' && q + 1 < end && q[1] == '\n')
            ++q;
        p = q + 1;
    }
    return out;
}
