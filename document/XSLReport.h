#pragma once
// The XSL transformation of a saved document: reads nothing from the network
// and writes no file; the EXSLT functions and "node-set" (also under the
// namespace "urn:schemas-microsoft-com:xslt") are available to style sheets.
#include <QByteArray>
#include <QString>

// The output of StyleSheetFile applied to XMLFile, as UTF-8 bytes (an HTML
// report's charset line says UTF-8). EXMLDocError with the processor's
// messages when either file cannot be parsed or the transformation fails.
QByteArray TransformXSL(const QString& XMLFile, const QString& StyleSheetFile);

// The text with every line ending (CR, LF or CR LF) made CR LF, and a last
// line without an ending given one (an empty text stays empty).
QByteArray WithCrLfLines(const QByteArray& text);
