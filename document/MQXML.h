#pragma once
// The measurement document component: the one document of the program in
// memory, with its file, companion folder, snapshot, backup, style sheet copy
// and HTML report.
//
// Files: the document D/T.xml; the companion folder D/T/ holding the snapshot
// T.save (the file as it was at the last explicit save), the backup T.~xml
// (the file as it was before the latest save) and the report T.html; the
// style sheet copy D/<XSLStyleSheetFile>. Everything runs in the main thread;
// only FileName() may be read from other threads.
#include "controls/FStringGridModel.h"
#include "document/XMLMQRVDoc.h"
#include "platform/Component.h"

#include <QString>

#include <mutex>

class QFile;

class TMQXML : public TComponent {
public:
    explicit TMQXML(TComponent* AOwner = nullptr);
    ~TMQXML() override;
    QString ClassName() const override { return QStringLiteral("TMQXML"); }

    // Plain file names that the document looks up in the data folder.
    QString CompanyFile = QStringLiteral("company.jpg");
    QString XSLStyleSheetFile = QStringLiteral("MQRVDoc.xsl");
    QString XMLFileExtension = QStringLiteral(".xml");
    QString XMLSaveExtension = QStringLiteral(".save");
    bool SaveWithHTML = false;
    bool SaveWithPDF = false;
    bool IsModified = false;

    // The root element binding; replaced by New and Load.
    const TXMLMQRVDocType& Data() const { return FData; }

    // The full path of the document file (a copy, safe to read from any thread;
    // never adds the attribute). Writing sets the root's "Name" and "FileName".
    QString FileName() const;
    void SetFileName(const QString& AFileName);

    QString XML() const;        // the root element, compact
    QString XMLFormat() const;  // the root element, one element per line

    // The sections (reading one appends it when absent).
    XMLKQ::TXMLKQType KQ() const { return FData.KQ(); }
    TXMLDUTGeneralType DUTGeneral() const { return FData.DUTGeneral(); }
    XML6351::TXML6351Type XML6351() const { return FData.XML6351(); }
    XMLTTR::TXMLTTRType TTR() const { return FData.TTR(); }
    TXMLDUTTrafoDataType DUTTrafoData() const { return FData.DUTTrafoData(); }

    virtual void DoDocChanged() {}
    // Writes the HTML report of the saved file; false (and a message) on failure.
    virtual bool SaveAsHTML();
    // Loads the file, else its backup; false when neither exists. Parser
    // errors and a root of another name raise EXMLDocError, Data unchanged.
    virtual bool Load(const QString& AFileName);
    // Saves under AFileName; false only when the HTML report failed. A file
    // that cannot be written raises EInOutError and the previous file stays.
    virtual bool Save(const QString& AFileName, bool Reformat, bool WithSaveFile);
    virtual void New();

    QString GetFolder() const;    // companion folder, with a trailing "/"
    QString GetSaveFile() const;  // snapshot
    QString GetBackupFile() const;
    QString GetReportFile() const;
    QString GetStyleSheetCopy() const;
    bool HasSaveFile() const;
    bool DeleteSaveFile();
    bool RestoreFile();
    bool AbandonChanges();

    // Lookups by name that create nothing.
    bool HasKQ() const;
    bool HasDUTGeneral() const;
    bool HasTTR() const;
    bool HasDUTTrafoData() const;
    bool IsFireWireFile() const;
    bool IsTavinMicroFile() const;

    static TXMLNode GetXMLNode(const TXMLNode& AParent, const QString& APath, bool CreateNode);
    static QString GetChildStr(const TXMLNode& Parent, const QString& AName);
    static void SetChildStr(const TXMLNode& Parent, const QString& AName, const QString& AValue);
    // Writes a grid's table into Parent's child "Grid" (added with "Name" = AName
    // when missing): fixed rows and columns, headers and one "R" per data row.
    static void SetChildGrid(const TXMLNode& Parent, const QString& AName, const TFStringGridModel& AGrid);

    // The message shown when a file could not be written ("%s": the file).
    static QString SErrWritingFile;

private:
    QString BackupExtension() const;
    // The document file's text (UTF-16 with byte-order mark) written into File.
    bool WriteDocumentText(QFile& File, bool Reformat) const;
    // The pseudo-attributes of the style-sheet instruction.
    QString StyleSheetInstruction() const;
    void KeepFileName(const QString& name);

    TXMLMQRVDocType FData;
    mutable std::mutex FFileNameLock;
    QString FFileNameCopy;
};

// The one measurement document of the program (set by the global instrument state).
extern TMQXML* ActiveDocument;
