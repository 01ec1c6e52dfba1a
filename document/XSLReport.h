#pragma once
// The XSL transformation of a document: reads nothing from the network
// and writes no file; the EXSLT functions and "node-set" (also under the
// namespace "urn:schemas-microsoft-com:xslt") are available to style sheets.
#include "document/XMLDom.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The output of StyleSheetFile applied to XMLFile, as UTF-8 bytes (an HTML
// report's charset line says UTF-8). EXMLDocError with the processor's
// messages when either file cannot be parsed or the transformation fails.
QByteArray TransformXSL(const QString& XMLFile, const QString& StyleSheetFile);

// The HTML report of a document in memory: StyleSheetFile applied to Data,
// written through Write as it is made (UTF-8, every line ending CR LF, the
// last line ended too). Data is left as it was. EXMLDocError as above, and
// when Write refused a piece.
void WriteXSLReport(TXMLDocument& Data, const QString& StyleSheetFile, const TXMLWriteFn& Write);

// Passes a text on with every line ending (CR, LF or CR LF) made CR LF, also
// when a CR LF is split between two pieces; Finish ends a last line that has
// no ending (an empty text stays empty).
class TCrLfLines {
public:
    explicit TCrLfLines(TXMLWriteFn Write);
    bool Put(const char* Data, qsizetype Size);
    bool Finish();

private:
    TXMLWriteFn FWrite;
    std::vector<char> FOut;  // the piece passed on
    bool FAfterCr = false;   // the last character was a CR
    bool FOpenLine = false;  // characters written since the last line ending
};

// The text with every line ending (CR, LF or CR LF) made CR LF, and a last
// line without an ending given one (an empty text stays empty).
QByteArray WithCrLfLines(const QByteArray& text);
