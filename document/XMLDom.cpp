#include "document/XMLDom.h"

#include <QFile>
#include <QIODevice>
#include <QStringDecoder>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace {

const xmlChar* X(const QByteArray& b) { return reinterpret_cast<const xmlChar*>(b.constData()); }
QString Q(const xmlChar* s) { return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString(); }

// libxml2 is initialised once; its external entity loader refuses every
// resource, so no document we parse can make it read a file or the network.
xmlParserInputPtr NoExternalLoads(const char* URL, const char*, xmlParserCtxtPtr ctxt)
{
    (void)URL;
    (void)ctxt;
    return nullptr;
}

void InitLibXml()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(NoExternalLoads);
    });
}

bool IsBlankXmlText(const xmlChar* s)
{
    if (!s)
        return true;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r')
            return false;
    return true;
}

// An attribute value that holds entity references keeps only its text: the
// references go as they go in element content (the declarations are not
// kept, so a saved reference would not load again).
void DropAttributeReferences(xmlNodePtr node)
{
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        bool hasRef = false;
        for (xmlNodePtr c = a->children; c && !hasRef; c = c->next)
            hasRef = c->type == XML_ENTITY_REF_NODE;
        if (!hasRef)
            continue;
        QByteArray text;
        for (xmlNodePtr c = a->children; c; c = c->next)
            if (c->type == XML_TEXT_NODE && c->content)
                text += reinterpret_cast<const char*>(c->content);
        xmlFreeNodeList(a->children);  // an entity reference's own children are not freed
        a->children = a->last = nullptr;
        xmlNodePtr t = xmlNewDocText(node->doc, X(text));
        if (t) {
            t->parent = reinterpret_cast<xmlNodePtr>(a);
            a->children = a->last = t;
        }
    }
}

// Drops entity references and, in element-only content, whitespace-only text.
void Tidy(TXMLDocument& owner, xmlNodePtr node)
{
    DropAttributeReferences(node);
    bool hasMarkup = false, hasText = false;
    for (xmlNodePtr c = node->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE) {
            if (!IsBlankXmlText(c->content))
                hasText = true;
        } else if (c->type == XML_CDATA_SECTION_NODE) {
            hasText = true;
        } else if (c->type == XML_ELEMENT_NODE || c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE) {
            hasMarkup = true;
        }
    }
    for (xmlNodePtr c = node->children; c;) {
        xmlNodePtr next = c->next;
        if (c->type == XML_ENTITY_REF_NODE || (c->type == XML_TEXT_NODE && hasMarkup && !hasText &&
                                                IsBlankXmlText(c->content))) {
            xmlUnlinkNode(c);
            owner.Retire(c);
        } else if (c->type == XML_ELEMENT_NODE) {
            Tidy(owner, c);
        }
        c = next;
    }
}

// An element that takes its first child element loses a whitespace-only
// value: it was layout, and a loaded file drops it between elements too.
void DropBlankValue(TXMLDocument& owner, xmlNodePtr node)
{
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (c->type != XML_TEXT_NODE || !IsBlankXmlText(c->content))
            return;
    while (node->children) {
        xmlNodePtr c = node->children;
        xmlUnlinkNode(c);
        owner.Retire(c);
    }
}

// Hands libxml2's output on in pieces, holding back line feeds at the end
// until more text follows them, so the text ends without a line break.
struct TPieceWriter {
    const TXMLWriteFn* Write;
    qsizetype HeldFeeds = 0;
    bool Failed = false;

    bool Put(const char* p, qsizetype n)
    {
        qsizetype keep = n;
        while (keep > 0 && p[keep - 1] == '\n')
            --keep;
        if (keep == 0) {
            HeldFeeds += n;
            return true;
        }
        // Mostly one line feed that ended the previous piece.
        for (; HeldFeeds > 0; --HeldFeeds)
            if (!(*Write)("\n", 1))
                return false;
        HeldFeeds = n - keep;
        return (*Write)(p, keep);
    }

    static int OnWrite(void* context, const char* buffer, int len)
    {
        auto* w = static_cast<TPieceWriter*>(context);
        if (w->Failed || len < 0)
            return -1;
        if (len > 0 && !w->Put(buffer, len)) {
            w->Failed = true;
            return -1;
        }
        return len;
    }
    static int OnClose(void*) { return 0; }
};

bool WriteTree(xmlNodePtr node, bool format, const TXMLWriteFn& write)
{
    if (!node)
        return true;
    TPieceWriter writer{&write};
    const int options = XML_SAVE_NO_DECL | (format ? XML_SAVE_FORMAT : 0);
    xmlSaveCtxtPtr ctxt = xmlSaveToIO(TPieceWriter::OnWrite, TPieceWriter::OnClose, &writer, "UTF-8", options);
    if (!ctxt)
        return false;
    xmlSaveTree(ctxt, node);
    const bool closed = xmlSaveClose(ctxt) >= 0;
    return closed && !writer.Failed;
}

QString Serialise(xmlNodePtr node, bool format)
{
    QByteArray text;
    WriteTree(node, format, [&text](const char* p, qsizetype n) {
        text.append(p, n);
        return true;
    });
    return QString::fromUtf8(text);
}

}  // namespace

QString XMLCleanText(const QString& text)
{
    qsizetype n = text.size();
    bool clean = true;
    for (qsizetype i = 0; i < n && clean; ++i) {
        const char16_t c = text[i].unicode();
        if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF ||
            QChar::isSurrogate(c))
            clean = false;
    }
    if (clean)
        return text;
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out.append(text[i]);
            out.append(text[i + 1]);
            ++i;
            continue;
        }
        if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF ||
            QChar::isSurrogate(c))
            continue;
        out.append(text[i]);
    }
    return out;
}

bool IsXMLName(const QString& name)
{
    if (name.isEmpty())
        return false;
    InitLibXml();
    const QByteArray b = name.toUtf8();
    return xmlValidateName(X(b), 0) == 0;
}

// ---- TXMLDocument ------------------------------------------------------------

TXMLDocument::TXMLDocument(_xmlDoc* doc) : FDoc(doc) {}

struct TXMLDocument::TChildIndex {
    std::unordered_map<std::string, std::vector<xmlNodePtr>> ByName;
};

namespace {

// Parents with fewer children are looked through each time.
constexpr int IndexFromChildren = 256;

}  // namespace

const std::vector<_xmlNode*>* TXMLDocument::IndexedChildren(_xmlNode* parent, const QByteArray& name)
{
    const auto it = FChildIndexes.find(parent);
    if (it == FChildIndexes.end())
        return nullptr;
    static const std::vector<_xmlNode*> none;
    const auto& byName = it->second->ByName;
    const auto list = byName.find(std::string(name.constData(), size_t(name.size())));
    return list == byName.end() ? &none : &list->second;
}

void TXMLDocument::Walked(_xmlNode* parent, int count)
{
    if (count < IndexFromChildren || !parent || parent->type != XML_ELEMENT_NODE ||
        FChildIndexes.count(parent))
        return;
    auto index = std::make_unique<TChildIndex>();
    for (xmlNodePtr c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            index->ByName[reinterpret_cast<const char*>(c->name)].push_back(c);
    FChildIndexes.emplace(parent, std::move(index));
}

void TXMLDocument::ChildAppended(_xmlNode* parent, _xmlNode* child)
{
    const auto it = FChildIndexes.find(parent);
    if (it == FChildIndexes.end() || !child || child->type != XML_ELEMENT_NODE)
        return;
    if (parent->last != child) {
        FChildIndexes.erase(it);
        return;
    }
    it->second->ByName[reinterpret_cast<const char*>(child->name)].push_back(child);
}

void TXMLDocument::ChildRemoved(_xmlNode* parent, _xmlNode* child)
{
    const auto it = FChildIndexes.find(parent);
    if (it == FChildIndexes.end() || !child || child->type != XML_ELEMENT_NODE)
        return;
    // Mostly the last one (a table losing rows at its end); else the index
    // goes and is made again when needed.
    std::vector<xmlNodePtr>& list = it->second->ByName[reinterpret_cast<const char*>(child->name)];
    if (!list.empty() && list.back() == child)
        list.pop_back();
    else
        FChildIndexes.erase(it);
}

void TXMLDocument::ChildrenChanged(_xmlNode* parent) { FChildIndexes.erase(parent); }

uint64_t TXMLDocument::Tag(const _xmlNode* node) const
{
    const auto it = FTags.find(node);
    return it == FTags.end() ? 0 : it->second;
}

void TXMLDocument::SetTag(_xmlNode* node, uint64_t tag)
{
    if (!node)
        return;
    if (tag == 0)
        FTags.erase(node);
    else
        FTags[node] = tag;
}

TXMLDocument::~TXMLDocument()
{
    for (xmlNodePtr n : FRetired)
        xmlFreeNode(n);
    xmlFreeDoc(FDoc);
}

void TXMLDocument::Retire(_xmlNode* node)
{
    if (node)
        FRetired.push_back(node);
}

std::shared_ptr<TXMLNodeMemo> TXMLDocument::TakeMemo(_xmlNode* node)
{
    for (auto it = FMemos.begin(); it != FMemos.end(); ++it)
        if (it->first == node) {
            std::shared_ptr<TXMLNodeMemo> memo = std::move(it->second);
            FMemos.erase(it);
            return memo;
        }
    return nullptr;
}

void TXMLDocument::KeepMemo(_xmlNode* node, std::shared_ptr<TXMLNodeMemo> memo)
{
    TakeMemo(node);
    if (node && memo)
        FMemos.emplace_back(node, std::move(memo));
}

void TXMLDocument::Unlinking(_xmlNode* node)
{
    // The memos of the nodes taken out of the tree with node go with it.
    for (auto it = FMemos.begin(); it != FMemos.end();) {
        xmlNodePtr n = it->first;
        while (n && n != node)
            n = n->parent;
        it = n ? FMemos.erase(it) : it + 1;
    }
}

void TXMLDocument::Changing(_xmlNode* node)
{
    if (FMemos.empty())
        return;
    // Nodes are never freed before the document, so a kept node is never
    // confused with a new one at the same address.
    for (xmlNodePtr n = node; n && !FMemos.empty(); n = n->parent)
        for (auto it = FMemos.begin(); it != FMemos.end(); ++it)
            if (it->first == n) {
                FMemos.erase(it);
                break;
            }
}

std::shared_ptr<TXMLDocument> TXMLDocument::Create(const QString& rootName)
{
    InitLibXml();
    if (!IsXMLName(rootName))
        throw EXMLDocError(QStringLiteral("Invalid element name '%1'").arg(rootName));
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
    const QByteArray n = rootName.toUtf8();
    xmlDocSetRootElement(doc, xmlNewDocNode(doc, nullptr, X(n), nullptr));
    return std::shared_ptr<TXMLDocument>(new TXMLDocument(doc));
}

namespace {

[[noreturn]] void TooLarge(const QString& sourceName, qint64 size, qint64 maxBytes)
{
    const QString what = sourceName.isEmpty() ? QStringLiteral("The document") : sourceName;
    throw EXMLDocError(QStringLiteral("%1 is not read: %2 bytes, larger than the %3 MB a document may have")
                           .arg(what)
                           .arg(size)
                           .arg(maxBytes >> 20));
}

}  // namespace

std::shared_ptr<TXMLDocument> TXMLDocument::Parse(const QByteArray& bytes, const QString& sourceName, qint64 maxBytes)
{
    if (bytes.size() > maxBytes)
        TooLarge(sourceName, bytes.size(), maxBytes);
    InitLibXml();
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        throw EXMLDocError(QStringLiteral("Out of memory while parsing %1").arg(sourceName));
    // NONET, and neither NOENT nor DTDLOAD: nothing outside the bytes is read.
    // HUGE lifts libxml2's 10,000,000-byte limits; our own cap stands above.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;
    // UTF-16 text (our own files) is handed over as UTF-8: libxml2's own
    // conversion of large inputs is slow.
    QByteArray utf8;
    const char* encoding = nullptr;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                               QStringDecoder::Flag::Stateless);
        utf8 = QString(decoder(bytes.mid(2))).toUtf8();
        encoding = "UTF-8";
    }
    const QByteArray& input = encoding ? utf8 : bytes;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, input.constData(), int(input.size()), nullptr, encoding, options);
    QString error;
    if (!doc || !ctxt->wellFormed) {
        const xmlError* e = xmlCtxtGetLastError(ctxt);
        error = e && e->message ? QString::fromUtf8(e->message).trimmed() : QStringLiteral("not well-formed");
        if (e)
            error = QStringLiteral("%1 (line %2)").arg(error).arg(e->line);
    }
    xmlFreeParserCtxt(ctxt);
    if (!error.isEmpty() || !doc || !xmlDocGetRootElement(doc)) {
        if (doc)
            xmlFreeDoc(doc);
        if (error.isEmpty())
            error = QStringLiteral("no root element");
        throw EXMLDocError(sourceName.isEmpty() ? error : sourceName + QStringLiteral(": ") + error);
    }
    if (doc->intSubset) {
        xmlNodePtr dtd = reinterpret_cast<xmlNodePtr>(doc->intSubset);
        xmlUnlinkNode(dtd);
        doc->intSubset = nullptr;
        xmlFreeDtd(reinterpret_cast<xmlDtdPtr>(dtd));
    }
    if (doc->encoding)
        xmlFree(const_cast<xmlChar*>(doc->encoding));
    doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
    auto result = std::shared_ptr<TXMLDocument>(new TXMLDocument(doc));
    Tidy(*result, xmlDocGetRootElement(doc));
    return result;
}

std::shared_ptr<TXMLDocument> TXMLDocument::ParseFile(const QString& fileName, qint64 maxBytes)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EXMLDocError(QStringLiteral("Cannot read %1: %2").arg(fileName, f.errorString()));
    if (f.size() > maxBytes)
        TooLarge(fileName, f.size(), maxBytes);
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw EXMLDocError(QStringLiteral("Cannot read %1: %2").arg(fileName, f.errorString()));
    return Parse(bytes, fileName, maxBytes);
}

namespace {

// What RootElementName feeds the parser: the bytes as they are, or after a
// UTF-16 byte-order mark the text as UTF-8 (as Parse hands it over), never
// more than the limit of source bytes.
struct TRootScanInput {
    QIODevice& Source;
    qint64 Left;
    std::optional<QStringDecoder> Utf16;

    // The next piece; empty at the end, at the limit or on a read error.
    QByteArray Next()
    {
        if (Left <= 0)
            return QByteArray();
        char raw[4096];
        const qint64 n = Source.read(raw, std::min<qint64>(qint64(sizeof raw), Left));
        if (n <= 0)
            return QByteArray();
        Left -= n;
        if (!Utf16)
            return QByteArray(raw, n);
        return QString((*Utf16)(QByteArrayView(raw, n))).toUtf8();
    }
};

// The parser's start tag of the first element ends the scan; the value of
// its attribute Want (no namespace) is kept.
struct TRootScan {
    QByteArray Want;
    QString Name;
    QString Value;
    bool Found = false;
};

// An attribute value as the parser hands it to the start tag (character and
// predefined entity references not yet replaced) read as the tree reads it.
QString AttributeText(const xmlChar* Begin, const xmlChar* End)
{
    QString v = QString::fromUtf8(reinterpret_cast<const char*>(Begin), End - Begin);
    if (!v.contains(QLatin1Char('&')))
        return v;
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        const qsizetype semi = v[i] == QLatin1Char('&') ? v.indexOf(QLatin1Char(';'), i) : -1;
        if (semi < 0) {
            out += v[i];
            continue;
        }
        const QString ref = v.mid(i + 1, semi - i - 1);
        bool ok = false;
        uint code = 0;
        if (ref.startsWith(QLatin1String("#x")))
            code = ref.mid(2).toUInt(&ok, 16);
        else if (ref.startsWith(QLatin1Char('#')))
            code = ref.mid(1).toUInt(&ok, 10);
        if (ok) {
            const char32_t c = char32_t(code);
            out += QString::fromUcs4(&c, 1);
        } else if (ref == QLatin1String("amp")) {
            out += QLatin1Char('&');
        } else if (ref == QLatin1String("lt")) {
            out += QLatin1Char('<');
        } else if (ref == QLatin1String("gt")) {
            out += QLatin1Char('>');
        } else if (ref == QLatin1String("quot")) {
            out += QLatin1Char('"');
        } else if (ref == QLatin1String("apos")) {
            out += QLatin1Char('\'');
        } else {
            out += v.mid(i, semi - i + 1);
        }
        i = semi;
    }
    return out;
}

void RootStartTag(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI, int, const xmlChar**,
                  int nbAttributes, int, const xmlChar** attributes)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* scan = static_cast<TRootScan*>(ctxt->_private);
    // At the end of the input the parser reports a start tag before it knows
    // the tag is closed: one cut off ("<MQRVDo") is none.
    const xmlChar* cur = ctxt->input ? ctxt->input->cur : nullptr;
    const xmlChar* end = ctxt->input ? ctxt->input->end : nullptr;
    if (!cur || cur >= end || !(*cur == '>' || (*cur == '/' && cur + 1 < end && cur[1] == '>')))
        return;
    // Named as the tree of Parse names it: the local name, or the whole
    // name when its prefix is bound to no namespace.
    scan->Name = prefix && !URI ? Q(prefix) + QLatin1Char(':') + Q(localname) : Q(localname);
    for (int i = 0; !scan->Want.isEmpty() && i < nbAttributes; ++i) {
        const xmlChar** a = attributes + 5 * i;  // local name, prefix, URI, value, end
        if (!a[1] && scan->Want == reinterpret_cast<const char*>(a[0]))
            scan->Value = AttributeText(a[3], a[4]);
    }
    scan->Found = true;
    xmlStopParser(ctxt);
}

}  // namespace

QString TXMLDocument::RootElementName(QIODevice& source, qint64 maxBytes)
{
    return RootNameAndAttribute(source, QString(), maxBytes).first;
}

std::pair<QString, QString> TXMLDocument::RootNameAndAttribute(QIODevice& source, const QString& Attribute, qint64 maxBytes)
{
    InitLibXml();
    if (!source.isReadable())
        return {};
    TRootScanInput in{source, maxBytes, std::nullopt};
    const QByteArray mark = source.peek(2);
    const bool utf16 = mark == "\xFF\xFE" || mark == "\xFE\xFF";
    if (utf16) {
        source.skip(2);
        in.Left -= 2;
        in.Utf16.emplace(mark == "\xFF\xFE" ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
    }
    // libxml2's push parser, stopped at the root's start tag: a root is named
    // exactly when the text up to its start tag is well-formed, whatever
    // comes after it. Nothing outside the bytes is read; libxml2's own limits
    // stay (the scan is far below them), so entities declared before the
    // root cannot make it expensive.
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr);
    if (!ctxt)
        return {};
    // UTF-16 text goes in converted to UTF-8: the encoding its declaration
    // names no longer applies (a name libxml2 does not know would stop the
    // scan, while the full parse, told the encoding, reads the tree).
    if (utf16)
        xmlCtxtResetPush(ctxt, nullptr, 0, nullptr, "UTF-8");
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                (utf16 ? XML_PARSE_IGNORE_ENC : 0));
    TRootScan scan;
    scan.Want = Attribute.toUtf8();
    ctxt->_private = &scan;
    ctxt->sax->startElementNs = RootStartTag;
    for (;;) {
        const QByteArray piece = in.Next();
        const bool last = piece.isEmpty();
        if (xmlParseChunk(ctxt, piece.constData(), int(piece.size()), last ? 1 : 0) != 0 || last || scan.Found ||
            !ctxt->wellFormed)
            break;
    }
    if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    xmlFreeParserCtxt(ctxt);
    if (!scan.Found)
        return {};
    return {scan.Name, scan.Value};
}

void TXMLDocument::SetPrologue(const QString& Target, const QString& Content, const QString& Comment)
{
    xmlNodePtr root = xmlDocGetRootElement(FDoc);
    if (!root)
        return;
    const QByteArray t = Target.toUtf8();
    const QByteArray v = XMLCleanText(Content).toUtf8();
    const QByteArray k = XMLCleanText(Comment).toUtf8();
    // Mostly the same lines as at the last save: they stay.
    std::vector<xmlNodePtr> now;
    for (xmlNodePtr c = FDoc->children; c; c = c->next)
        if (c != root && (c->type == XML_PI_NODE || c->type == XML_COMMENT_NODE))
            now.push_back(c);
    auto same = [](xmlNodePtr n, xmlElementType type, const QByteArray& name, const QByteArray& text) {
        return n->type == type && (type != XML_PI_NODE || xmlStrEqual(n->name, X(name))) &&
               std::strcmp(n->content ? reinterpret_cast<const char*>(n->content) : "", text.constData()) == 0;
    };
    std::vector<std::pair<xmlElementType, std::pair<QByteArray, QByteArray>>> wanted;
    if (!Target.isEmpty())
        wanted.push_back({XML_PI_NODE, {t, v}});
    if (!Comment.isEmpty())
        wanted.push_back({XML_COMMENT_NODE, {QByteArray(), k}});
    // Unchanged: the wanted nodes, one after the other, right before the root.
    bool unchanged = now.size() == wanted.size();
    for (size_t i = 0; unchanged && i < now.size(); ++i)
        unchanged = same(now[i], wanted[i].first, wanted[i].second.first, wanted[i].second.second) &&
                    now[i]->next == (i + 1 < now.size() ? now[i + 1] : root);
    if (unchanged)
        return;
    // Nothing outside the document reaches the nodes beside the root: they
    // are freed at once.
    for (xmlNodePtr c : now) {
        xmlUnlinkNode(c);
        xmlFreeNode(c);
    }
    if (!Target.isEmpty())
        xmlAddPrevSibling(root, xmlNewDocPI(FDoc, X(t), X(v)));
    if (!Comment.isEmpty())
        xmlAddPrevSibling(root, xmlNewDocComment(FDoc, X(k)));
}

TXMLNode TXMLDocument::DocumentElement()
{
    return TXMLNode(shared_from_this(), xmlDocGetRootElement(FDoc));
}

// ---- TXMLNode ----------------------------------------------------------------

QString TXMLNode::NodeName() const { return FNode ? Q(FNode->name) : QString(); }

bool TXMLNode::IsElement() const { return FNode && FNode->type == XML_ELEMENT_NODE; }

TXMLNode TXMLNode::ParentNode() const
{
    if (!FNode || !FNode->parent || FNode->parent->type != XML_ELEMENT_NODE)
        return TXMLNode();
    return TXMLNode(FDoc, FNode->parent);
}

bool TXMLNode::HasChildNodes() const { return FNode && FNode->children; }

int TXMLNode::ChildCount() const
{
    int n = 0;
    if (FNode)
        for (xmlNodePtr c = FNode->children; c; c = c->next)
            ++n;
    return n;
}

TXMLNode TXMLNode::ChildAt(int index) const
{
    if (!FNode || index < 0)
        return TXMLNode();
    xmlNodePtr c = FNode->children;
    for (; c && index > 0; c = c->next)
        --index;
    return c ? TXMLNode(FDoc, c) : TXMLNode();
}

std::vector<TXMLNode> TXMLNode::ChildNodes() const
{
    std::vector<TXMLNode> out;
    if (FNode)
        for (xmlNodePtr c = FNode->children; c; c = c->next)
            out.emplace_back(FDoc, c);
    return out;
}

std::vector<TXMLNode> TXMLNode::ChildElements(const QString& name) const
{
    std::vector<TXMLNode> out;
    if (!FNode)
        return out;
    const QByteArray n = name.toUtf8();
    if (const auto* list = FDoc->IndexedChildren(FNode, n)) {
        out.reserve(list->size());
        for (xmlNodePtr c : *list)
            out.emplace_back(FDoc, c);
        return out;
    }
    int walked = 0;
    for (xmlNodePtr c = FNode->children; c; c = c->next, ++walked)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, X(n)))
            out.emplace_back(FDoc, c);
    FDoc->Walked(FNode, walked);
    return out;
}

TXMLNode TXMLNode::FindChild(const QString& name) const
{
    if (!FNode)
        return TXMLNode();
    const QByteArray n = name.toUtf8();
    if (const auto* list = FDoc->IndexedChildren(FNode, n))
        return list->empty() ? TXMLNode() : TXMLNode(FDoc, list->front());
    int walked = 0;
    for (xmlNodePtr c = FNode->children; c; c = c->next, ++walked)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, X(n)))
            return TXMLNode(FDoc, c);
    FDoc->Walked(FNode, walked);
    return TXMLNode();
}

TXMLNode TXMLNode::ChildElementAt(const QString& name, int index) const
{
    if (!FNode || index < 0)
        return TXMLNode();
    const QByteArray n = name.toUtf8();
    if (const auto* list = FDoc->IndexedChildren(FNode, n))
        return size_t(index) < list->size() ? TXMLNode(FDoc, (*list)[size_t(index)]) : TXMLNode();
    int walked = 0;
    for (xmlNodePtr c = FNode->children; c; c = c->next, ++walked)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, X(n)) && index-- == 0)
            return TXMLNode(FDoc, c);
    FDoc->Walked(FNode, walked);
    return TXMLNode();
}

int TXMLNode::ChildElementCount(const QString& name) const
{
    int count = 0;
    if (!FNode)
        return count;
    const QByteArray n = name.toUtf8();
    if (const auto* list = FDoc->IndexedChildren(FNode, n))
        return int(list->size());
    int walked = 0;
    for (xmlNodePtr c = FNode->children; c; c = c->next, ++walked)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, X(n)))
            ++count;
    FDoc->Walked(FNode, walked);
    return count;
}

std::vector<int> TXMLNode::ChildrenWithAttribute(const QString& attrName, const QString& text,
                                                 std::vector<TXMLNode>* nodes) const
{
    std::vector<int> out;
    if (!FNode)
        return out;
    const QByteArray n = attrName.toUtf8();
    const QString want = text.trimmed();
    // ASCII texts compare byte-wise, lower-cased.
    QByteArray wantAscii;
    bool ascii = true;
    for (QChar ch : want)
        if (ch.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        wantAscii = want.toLatin1().toLower();
    int pos = 0;
    for (xmlNodePtr c = FNode->children; c; c = c->next, ++pos) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        xmlAttrPtr a = xmlHasProp(c, X(n));
        if (!a)
            continue;
        bool match;
        if (!a->children || (a->children->type == XML_TEXT_NODE && !a->children->next)) {
            // The common case, compared in place.
            const char* v = a->children ? reinterpret_cast<const char*>(a->children->content) : "";
            qsizetype len = v ? qsizetype(strlen(v)) : 0;
            while (len > 0 && uchar(*v) <= ' ')
                ++v, --len;
            while (len > 0 && uchar(v[len - 1]) <= ' ')
                --len;
            bool plain = ascii;
            if (plain && len == wantAscii.size()) {
                match = true;
                for (qsizetype i = 0; i < len && match; ++i) {
                    const uchar b = uchar(v[i]);
                    if (b >= 0x80)
                        plain = false;
                    else
                        match = (b >= 'A' && b <= 'Z' ? b + 32 : b) == uchar(wantAscii[i]);
                }
            } else if (plain) {
                match = false;
                for (qsizetype i = 0; i < len && plain; ++i)
                    plain = uchar(v[i]) < 0x80;  // a longer UTF-8 text may still fold to the same
            }
            if (!plain)
                match = QAnyStringView::compare(QUtf8StringView(v, len), want, Qt::CaseInsensitive) == 0;
        } else {
            xmlChar* v = xmlNodeListGetString(c->doc, a->children, 1);
            match = Q(v).trimmed().compare(want, Qt::CaseInsensitive) == 0;
            xmlFree(v);
        }
        if (match) {
            out.push_back(pos);
            if (nodes)
                nodes->emplace_back(FDoc, c);
        }
    }
    return out;
}

TXMLNode TXMLNode::ChildNode(const QString& name) const
{
    TXMLNode found = FindChild(name);
    return found ? found : AddChild(name);
}

TXMLNode TXMLNode::AddChild(const QString& name, int index) const
{
    // Only elements take children (libxml2 would free the new node under a text).
    if (!FNode || FNode->type != XML_ELEMENT_NODE)
        return TXMLNode();
    if (!IsXMLName(name))
        throw EXMLDocError(QStringLiteral("Invalid element name '%1'").arg(name));
    const QByteArray n = name.toUtf8();
    xmlNodePtr child = xmlNewDocNode(FNode->doc, nullptr, X(n), nullptr);
    FDoc->Changing(FNode);
    DropBlankValue(*FDoc, FNode);
    TXMLNode before = index >= 0 ? ChildAt(index) : TXMLNode();
    if (before) {
        xmlAddPrevSibling(before.FNode, child);
        FDoc->ChildrenChanged(FNode);
    } else {
        xmlAddChild(FNode, child);
        FDoc->ChildAppended(FNode, child);
    }
    return TXMLNode(FDoc, child);
}

void TXMLNode::RemoveChild(const TXMLNode& child) const
{
    if (!FNode || !child.FNode || child.FNode->parent != FNode)
        return;
    FDoc->Changing(FNode);
    FDoc->Unlinking(child.FNode);
    xmlUnlinkNode(child.FNode);
    FDoc->ChildRemoved(FNode, child.FNode);
    FDoc->Retire(child.FNode);
}

void TXMLNode::MoveChildBefore(const TXMLNode& child, const TXMLNode& before) const
{
    if (!FNode || !child.FNode || child.FNode->parent != FNode || child.FNode == before.FNode ||
        (before.FNode && before.FNode->parent != FNode))
        return;
    FDoc->Changing(FNode);
    xmlUnlinkNode(child.FNode);
    if (before.FNode)
        xmlAddPrevSibling(before.FNode, child.FNode);
    else
        xmlAddChild(FNode, child.FNode);
    FDoc->ChildrenChanged(FNode);
}

TXMLNode TXMLNode::NextSibling() const
{
    return FNode && FNode->next ? TXMLNode(FDoc, FNode->next) : TXMLNode();
}

void TXMLNode::ClearChildNodes() const
{
    if (!FNode || !FNode->children)
        return;
    FDoc->Changing(FNode);
    FDoc->ChildrenChanged(FNode);
    while (FNode->children) {
        xmlNodePtr c = FNode->children;
        FDoc->Unlinking(c);
        xmlUnlinkNode(c);
        FDoc->Retire(c);
    }
}

TXMLNode TXMLNode::CloneInto(const TXMLNode& newParent) const
{
    if (!FNode || !newParent.FNode || newParent.FNode->type != XML_ELEMENT_NODE)
        return TXMLNode();
    xmlNodePtr copy = xmlDocCopyNode(FNode, newParent.FNode->doc, 1);
    if (!copy)
        return TXMLNode();
    newParent.FDoc->Changing(newParent.FNode);
    if (copy->type == XML_ELEMENT_NODE)
        DropBlankValue(*newParent.FDoc, newParent.FNode);
    xmlNodePtr added = xmlAddChild(newParent.FNode, copy);
    newParent.FDoc->ChildAppended(newParent.FNode, added);
    // xmlAddChild merges adjacent texts and frees the copy then.
    return TXMLNode(newParent.FDoc, added);
}

QString TXMLNode::Text() const
{
    if (!FNode)
        return QString();
    xmlChar* s = xmlNodeGetContent(FNode);
    const QString t = Q(s);
    xmlFree(s);
    return t;
}

void TXMLNode::SetText(const QString& text) const
{
    if (!FNode)
        return;
    FDoc->Changing(FNode);
    // Children removed by setting the content are retired first, so handles to them stay valid.
    if (FNode->type == XML_ELEMENT_NODE)
        ClearChildNodes();
    const QByteArray b = XMLCleanText(text).toUtf8();
    xmlChar* escaped = xmlEncodeSpecialChars(FNode->doc, X(b));
    xmlNodeSetContent(FNode, escaped);
    xmlFree(escaped);
}

bool TXMLNode::HasAttribute(const QString& name) const
{
    if (!FNode || FNode->type != XML_ELEMENT_NODE)
        return false;
    const QByteArray n = name.toUtf8();
    return xmlHasProp(FNode, X(n)) != nullptr;
}

QString TXMLNode::Attribute(const QString& name) const
{
    if (!FNode || FNode->type != XML_ELEMENT_NODE)
        return QString();
    const QByteArray n = name.toUtf8();
    xmlChar* v = xmlGetProp(FNode, X(n));
    const QString s = Q(v);
    xmlFree(v);
    return s;
}

QString TXMLNode::ReadAttribute(const QString& name) const
{
    if (!HasAttribute(name))
        SetAttribute(name, QString());
    return Attribute(name);
}

void TXMLNode::SetAttribute(const QString& name, const QString& value) const
{
    if (!FNode || FNode->type != XML_ELEMENT_NODE)
        return;
    const QByteArray n = name.toUtf8();
    const QByteArray v = XMLCleanText(value).toUtf8();
    FDoc->Changing(FNode);
    xmlAttrPtr a = xmlHasProp(FNode, X(n));
    if (a && !a->ns && a->children && a->children->type == XML_TEXT_NODE && !a->children->next && !v.isEmpty()) {
        xmlNodeSetContent(a->children, X(v));  // the value in place: one string instead of a new node
        return;
    }
    if (!a && !IsXMLName(name))
        throw EXMLDocError(QStringLiteral("Invalid attribute name '%1'").arg(name));
    xmlSetProp(FNode, X(n), X(v));  // an existing attribute keeps its place
}

void TXMLNode::SetAttributeUtf8(const QByteArray& name, const QString& value) const
{
    if (!FNode || FNode->type != XML_ELEMENT_NODE)
        return;
    const QByteArray v = XMLCleanText(value).toUtf8();
    FDoc->Changing(FNode);
    xmlAttrPtr a = xmlHasProp(FNode, X(name));
    if (a && !a->ns && a->children && a->children->type == XML_TEXT_NODE && !a->children->next && !v.isEmpty())
        xmlNodeSetContent(a->children, X(v));
    else
        xmlSetProp(FNode, X(name), X(v));
}

namespace {

// The attribute's value equals the text as it would be written.
bool SameAttrValue(const xmlAttr* a, const QString& value)
{
    const xmlChar* cur = a->children ? a->children->content : nullptr;
    const char* q = cur ? reinterpret_cast<const char*>(cur) : "";
    const QChar* p = value.constData();
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c >= 0x80 || c < 0x20) {
            const QByteArray b = XMLCleanText(value).toUtf8();
            return std::strcmp(q, b.constData()) == 0;
        }
        if (uchar(q[i]) != c)
            return false;
    }
    return q[n] == 0;
}

}  // namespace

void TXMLNode::SetAttributeListUtf8(const std::vector<QByteArray>& names, const std::vector<QString>& values) const
{
    if (!FNode || FNode->type != XML_ELEMENT_NODE || names.size() != values.size())
        return;
    FDoc->Changing(FNode);
    // One walk: values written in place while the names match.
    xmlAttrPtr a = FNode->properties;
    size_t i = 0;
    for (; a && i < names.size(); a = a->next, ++i) {
        if (a->ns || std::strcmp(reinterpret_cast<const char*>(a->name), names[i].constData()) != 0 ||
            (a->children && (a->children->type != XML_TEXT_NODE || a->children->next)))
            break;
        if (SameAttrValue(a, values[i]))
            continue;
        const QByteArray v = XMLCleanText(values[i]).toUtf8();
        if (a->children && !v.isEmpty())
            xmlNodeSetContent(a->children, X(v));
        else
            xmlSetProp(FNode, X(names[i]), X(v));
    }
    if (!a && i == names.size())
        return;
    ClearAttributes();
    for (i = 0; i < names.size(); ++i) {
        const QByteArray v = XMLCleanText(values[i]).toUtf8();
        xmlNewProp(FNode, X(names[i]), X(v));
    }
}

bool TXMLNode::AttributeListIs(const std::vector<QByteArray>& names, const std::vector<QString>& values) const
{
    if (!FNode || FNode->type != XML_ELEMENT_NODE || names.size() != values.size())
        return false;
    xmlAttrPtr a = FNode->properties;
    size_t i = 0;
    for (; a && i < names.size(); a = a->next, ++i)
        if (a->ns || std::strcmp(reinterpret_cast<const char*>(a->name), names[i].constData()) != 0 ||
            (a->children && (a->children->type != XML_TEXT_NODE || a->children->next)) ||
            !SameAttrValue(a, values[i]))
            return false;
    return !a && i == names.size();
}

int TXMLNode::ReadLeadingAttributes(const std::vector<QByteArray>& names, std::vector<QString>& values,
                                    bool* all) const
{
    if (all)
        *all = false;
    if (!FNode || FNode->type != XML_ELEMENT_NODE)
        return 0;
    xmlAttrPtr a = FNode->properties;
    size_t i = 0;
    for (; a && i < names.size(); a = a->next, ++i) {
        if (a->ns || std::strcmp(reinterpret_cast<const char*>(a->name), names[i].constData()) != 0)
            break;
        if (!a->children) {
            values.emplace_back(QLatin1String(""));
        } else if (a->children->type == XML_TEXT_NODE && !a->children->next && a->children->content) {
            values.push_back(Q(a->children->content));
        } else {
            xmlChar* v = xmlNodeListGetString(FNode->doc, a->children, 1);
            values.push_back(Q(v));
            xmlFree(v);
        }
    }
    if (all)
        *all = !a && i == names.size();
    return int(i);
}

void TXMLNode::RemoveAttribute(const QString& name) const
{
    if (!FNode || FNode->type != XML_ELEMENT_NODE)
        return;
    const QByteArray n = name.toUtf8();
    if (xmlAttrPtr a = xmlHasProp(FNode, X(n))) {
        FDoc->Changing(FNode);
        xmlRemoveProp(a);
    }
}

void TXMLNode::ClearAttributes() const
{
    if (!FNode || FNode->type != XML_ELEMENT_NODE || !FNode->properties)
        return;
    FDoc->Changing(FNode);
    while (FNode->properties)
        xmlRemoveProp(FNode->properties);
}

int TXMLNode::AttributeCount() const
{
    int n = 0;
    if (FNode && FNode->type == XML_ELEMENT_NODE)
        for (xmlAttrPtr a = FNode->properties; a; a = a->next)
            ++n;
    return n;
}

_xmlAttr* TXMLNode::AttrAt(int index) const
{
    if (!FNode || FNode->type != XML_ELEMENT_NODE || index < 0)
        return nullptr;
    xmlAttrPtr a = FNode->properties;
    for (; a && index > 0; a = a->next)
        --index;
    return a;
}

QString TXMLNode::AttributeName(int index) const
{
    xmlAttrPtr a = AttrAt(index);
    return a ? Q(a->name) : QString();
}

QString TXMLNode::AttributeValue(int index) const
{
    xmlAttrPtr a = AttrAt(index);
    if (!a)
        return QString();
    xmlChar* v = xmlNodeListGetString(FNode->doc, a->children, 1);
    const QString s = Q(v);
    xmlFree(v);
    return s;
}

void TXMLNode::SetAttributeValue(int index, const QString& value) const
{
    xmlAttrPtr a = AttrAt(index);
    if (!a)
        return;
    const QByteArray v = XMLCleanText(value).toUtf8();
    FDoc->Changing(FNode);
    if (a->ns)
        xmlSetNsProp(FNode, a->ns, a->name, X(v));
    else
        xmlSetProp(FNode, a->name, X(v));
}

QString TXMLNode::XML() const { return Serialise(FNode, false); }

QString TXMLNode::XMLFormat() const { return Serialise(FNode, true); }

bool TXMLNode::WriteXML(const TXMLWriteFn& Write, bool Format) const { return WriteTree(FNode, Format, Write); }
