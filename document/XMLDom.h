#pragma once
// A small DOM over libxml2 for the measurement document (QtCore only).
//
// A TXMLNode is a handle: the node plus a shared reference to its document,
// so a handle keeps the whole tree alive. Nodes taken out of the tree are
// kept by the document until it goes, so a handle to a removed node never
// dangles. Documents are parsed from bytes we read ourselves: no network, no
// DTD loading, no entity expansion (references to entities a document
// declares itself are dropped, in text and in attribute values alike), and
// whitespace-only text in element-only content is dropped, so indented and
// compact files give the same tree. Large documents (past libxml2's default
// limits) are read up to a size cap of our own.
// Every text that is stored is first cleaned of the characters XML 1.0 does
// not allow, so a saved file always loads again.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

class QIODevice;
struct _xmlDoc;
struct _xmlNode;
struct _xmlAttr;

// Parser errors (not well-formed, unreadable) and binding errors (a root of
// another name, an invalid element name).
class EXMLDocError : public std::runtime_error {
public:
    explicit EXMLDocError(const QString& msg) : std::runtime_error(msg.toStdString()) {}
};

class TXMLNode;

// Takes one piece of a text; false stops the writing.
using TXMLWriteFn = std::function<bool(const char* Data, qsizetype Size)>;

// What a writer remembers about an element it filled (so that the next write
// can skip what is unchanged). The document drops it as soon as anything in
// the element's subtree changes through a TXMLNode.
class TXMLNodeMemo {
public:
    virtual ~TXMLNodeMemo() = default;
};

class TXMLDocument : public std::enable_shared_from_this<TXMLDocument> {
public:
    ~TXMLDocument();
    TXMLDocument(const TXMLDocument&) = delete;
    TXMLDocument& operator=(const TXMLDocument&) = delete;

    // A new document (XML version "1.0") with an empty root element.
    static std::shared_ptr<TXMLDocument> Create(const QString& rootName);
    // The largest document read (bytes as stored): a test of many hours
    // stays far below it, the memory of the tree stays within reach.
    static constexpr qint64 MaxDocumentBytes = qint64(512) << 20;
    // Parses bytes (any encoding the declaration or byte-order mark names);
    // EXMLDocError with the parser's message and line on failure, and for
    // more than maxBytes.
    static std::shared_ptr<TXMLDocument> Parse(const QByteArray& bytes, const QString& sourceName = QString(),
                                               qint64 maxBytes = MaxDocumentBytes);
    // Reads and parses a file; EXMLDocError when it cannot be read or parsed,
    // or holds more than maxBytes.
    static std::shared_ptr<TXMLDocument> ParseFile(const QString& fileName, qint64 maxBytes = MaxDocumentBytes);
    // How far RootElementName reads for the root's start tag.
    static constexpr qint64 MaxRootScanBytes = qint64(1) << 20;
    // The name of the root element of the XML text source holds, read as
    // Parse reads it (a UTF-16 byte-order mark included) up to the root's
    // start tag only; at most maxBytes of source are taken. Empty when the
    // text is not XML up to there or the start tag does not come in time.
    static QString RootElementName(QIODevice& source, qint64 maxBytes = MaxRootScanBytes);
    // The root element's name, as RootElementName reads it, and the value of
    // its attribute Attribute (no namespace; empty when it has none). Both
    // empty when the root is not named.
    static std::pair<QString, QString> RootNameAndAttribute(QIODevice& source, const QString& Attribute,
                                                            qint64 maxBytes = MaxRootScanBytes);

    TXMLNode DocumentElement();
    _xmlDoc* Raw() const { return FDoc; }
    // What stands before the root element becomes a processing instruction
    // (none when Target is empty) and a comment (none when Comment is empty),
    // as a file written with them reads.
    void SetPrologue(const QString& Target, const QString& Content, const QString& Comment);
    // Takes an unlinked node over; it is freed with the document.
    void Retire(_xmlNode* node);

    // The memo kept for node, handed back and no longer kept; null when there
    // is none or the node's subtree changed since it was kept.
    std::shared_ptr<TXMLNodeMemo> TakeMemo(_xmlNode* node);
    void KeepMemo(_xmlNode* node, std::shared_ptr<TXMLNodeMemo> memo);
    // Told before every change of node (its attributes, text or children):
    // the memos of node and of its ancestors go.
    void Changing(_xmlNode* node);
    // Told before node is taken out of the tree: the memos of node and of
    // the nodes below it go.
    void Unlinking(_xmlNode* node);

    // An element with many children (a long table's rows) is looked through
    // once; then the document keeps its child elements by name, so that a
    // child of another name is found without passing every row again.
    // The child elements of parent named name, in order, when they are kept;
    // null otherwise.
    const std::vector<_xmlNode*>* IndexedChildren(_xmlNode* parent, const QByteArray& name);
    // Told after a look through parent's children that passed count of them.
    void Walked(_xmlNode* parent, int count);
    // Told after a child was added after parent's last child, after one was
    // taken out, and after parent's children changed otherwise.
    void ChildAppended(_xmlNode* parent, _xmlNode* child);
    void ChildRemoved(_xmlNode* parent, _xmlNode* child);
    void ChildrenChanged(_xmlNode* parent);

    // A number the program attaches to a node in memory (never written to a
    // file, no change of the tree); 0 when none was attached.
    uint64_t Tag(const _xmlNode* node) const;
    void SetTag(_xmlNode* node, uint64_t tag);

private:
    explicit TXMLDocument(_xmlDoc* doc);

    _xmlDoc* FDoc;
    std::vector<_xmlNode*> FRetired;
    std::vector<std::pair<_xmlNode*, std::shared_ptr<TXMLNodeMemo>>> FMemos;
    struct TChildIndex;
    std::unordered_map<_xmlNode*, std::unique_ptr<TChildIndex>> FChildIndexes;
    // Nodes are never freed before the document: a tag never passes to another node.
    std::unordered_map<const _xmlNode*, uint64_t> FTags;
};

using TXMLDocumentPtr = std::shared_ptr<TXMLDocument>;

class TXMLNode {
public:
    TXMLNode() = default;
    TXMLNode(TXMLDocumentPtr doc, _xmlNode* node) : FDoc(std::move(doc)), FNode(node) {}

    bool IsNull() const { return FNode == nullptr; }
    explicit operator bool() const { return FNode != nullptr; }
    bool operator==(const TXMLNode& o) const { return FNode == o.FNode; }
    bool operator!=(const TXMLNode& o) const { return FNode != o.FNode; }
    _xmlNode* Raw() const { return FNode; }
    const TXMLDocumentPtr& OwnerDocument() const { return FDoc; }

    QString NodeName() const;
    bool IsElement() const;
    TXMLNode ParentNode() const;

    // ---- children (all child nodes: elements, texts, comments) ----
    bool HasChildNodes() const;
    int ChildCount() const;
    TXMLNode ChildAt(int index) const;            // null when out of range
    std::vector<TXMLNode> ChildNodes() const;
    std::vector<TXMLNode> ChildElements(const QString& name) const;  // of that name, in order
    TXMLNode FindChild(const QString& name) const;  // first child element of that name, or null
    TXMLNode ChildElementAt(const QString& name, int index) const;  // index-th of that name, or null
    int ChildElementCount(const QString& name) const;
    // Positions (among all child nodes) of the children whose attribute attrName,
    // trimmed, equals text, trimmed, ignoring case.
    // The children themselves go to nodes when given.
    std::vector<int> ChildrenWithAttribute(const QString& attrName, const QString& text,
                                           std::vector<TXMLNode>* nodes = nullptr) const;
    // The first child element of that name, appended when absent.
    TXMLNode ChildNode(const QString& name) const;
    // A new element appended (index < 0) or inserted before child position index;
    // null when this is no element. EXMLDocError for a name that is not an XML name.
    TXMLNode AddChild(const QString& name, int index = -1) const;
    void RemoveChild(const TXMLNode& child) const;
    // Moves child (a child of this node) to stand right before before (also
    // a child), or last when before is null. Nothing happens otherwise.
    void MoveChildBefore(const TXMLNode& child, const TXMLNode& before) const;
    // The node after this one among its parent's children (any kind); null at the end.
    TXMLNode NextSibling() const;
    // The document's tag of this node (TXMLDocument::Tag).
    uint64_t Tag() const { return FNode && FDoc ? FDoc->Tag(FNode) : 0; }
    void SetTag(uint64_t tag) const
    {
        if (FNode && FDoc)
            FDoc->SetTag(FNode, tag);
    }
    void ClearChildNodes() const;
    // Appends a deep copy of this node to newParent and returns it.
    TXMLNode CloneInto(const TXMLNode& newParent) const;

    // ---- text content ----
    QString Text() const;
    void SetText(const QString& text) const;

    // ---- attributes (in list order; a replaced value keeps its place) ----
    bool HasAttribute(const QString& name) const;
    QString Attribute(const QString& name) const;  // "" when absent; creates nothing
    // The attribute's text; an absent attribute is first added empty.
    QString ReadAttribute(const QString& name) const;
    void SetAttribute(const QString& name, const QString& value) const;
    // The same with a name already known to be valid, in UTF-8 (tight loops).
    void SetAttributeUtf8(const QByteArray& name, const QString& value) const;
    // The element's attributes become exactly these names (valid, UTF-8) with
    // these values, in this order. When the element holds the same names in
    // the same order already, only the values that differ are written.
    void SetAttributeListUtf8(const std::vector<QByteArray>& names, const std::vector<QString>& values) const;
    // True when the element's attributes are exactly these names in this
    // order with these values, each held as one text: SetAttributeListUtf8
    // of them would leave the element as it is.
    bool AttributeListIs(const std::vector<QByteArray>& names, const std::vector<QString>& values) const;
    // The texts of the element's first attributes while they bear the names
    // given, in that order, appended to values; the number read. All (when
    // given) tells whether those were all of the element's attributes and
    // every name was found. Nothing is created.
    int ReadLeadingAttributes(const std::vector<QByteArray>& names, std::vector<QString>& values,
                              bool* all = nullptr) const;
    void RemoveAttribute(const QString& name) const;
    void ClearAttributes() const;
    int AttributeCount() const;
    QString AttributeName(int index) const;   // "" when out of range
    QString AttributeValue(int index) const;  // "" when out of range
    void SetAttributeValue(int index, const QString& value) const;  // ignored when out of range

    // ---- serialisation (no declaration) ----
    QString XML() const;        // compact
    QString XMLFormat() const;  // one element per line, two blanks per level
    // The same text as UTF-8, handed to Write piece by piece as it is made
    // (no copy of the whole text); false when a piece could not be taken.
    bool WriteXML(const TXMLWriteFn& Write, bool Format) const;

private:
    _xmlAttr* AttrAt(int index) const;
    TXMLDocumentPtr FDoc;
    _xmlNode* FNode = nullptr;
};

// The text without the characters XML 1.0 does not allow (controls other than
// tab, line feed and carriage return, lone surrogates, U+FFFE, U+FFFF).
QString XMLCleanText(const QString& text);
// True when name is a valid XML element or attribute name.
bool IsXMLName(const QString& name);
