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

// An attribute as it was (there or not, and its text); Restore puts it back.
// For a change that has to be undone when what follows it fails.
class TXMLKeptAttribute {
public:
    TXMLKeptAttribute(const TXMLNode& ANode, const QString& AName)
        : FNode(ANode), FName(AName), FPresent(ANode.HasAttribute(AName)), FText(ANode.Attribute(AName))
    {
    }
    void Restore() const
    {
        if (FPresent)
            FNode.SetAttribute(FName, FText);
        else
            FNode.RemoveAttribute(FName);
    }

private:
    TXMLNode FNode;
    QString FName;
    bool FPresent;
    QString FText;
};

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
    // Loads the file; when it is missing or does not load, its backup (the
    // one Save keeps in the companion folder, then one beside the file), and
    // says so in a message. False when neither exists. A file that does not
    // load without a backup that does raises EXMLDocError with the parser's
    // reason; Data unchanged.
    virtual bool Load(const QString& AFileName);
    // The file the last Load read (the document's file or a backup).
    QString LoadedFile() const { return FLoadedFile; }
    // Saves under AFileName; false only when the HTML report failed. A file
    // that cannot be written raises EInOutError: the previous file stays and
    // the document keeps its name (its file, Name and FileName) and its
    // modified state.
    virtual bool Save(const QString& AFileName, bool Reformat, bool WithSaveFile);
    // Saves a copy of the document under AFileName as Save saves a document
    // (the copy's own name in it, its companion folder, report and style
    // sheet named after AFileName); this document keeps its name, its file,
    // its copies and its modified state. Raises and returns as Save does.
    bool SaveCopy(const QString& AFileName, bool Reformat, bool WithSaveFile) const;
    // True when Save can write a file of that name: the file Save first
    // writes beside it can be made there (and is removed again) and the name
    // is no folder. Nothing that exists is changed. False, with the system's
    // reason in Why, for a name too long for the file system, a folder that
    // is missing, a file or not writable.
    bool CanSave(const QString& AFileName, QString* Why = nullptr) const;
    virtual void New();

    QString GetFolder() const;    // companion folder, with a trailing "/"
    QString GetSaveFile() const;  // snapshot
    QString GetBackupFile() const;
    QString GetReportFile() const;
    QString GetStyleSheetCopy() const;
    bool HasSaveFile() const;
    bool DeleteSaveFile();
    bool RestoreFile();
    // Puts the snapshot (the last explicit save) back over the file. Without
    // a snapshot the file stays when it was ever saved explicitly or loaded,
    // and goes when this document only ever wrote it automatically. True
    // when the file on disk is the state to keep (or gone as it should be).
    bool AbandonChanges();
    // The report of a file as it stands on disk (a file put back from its
    // snapshot): read into a document of its own, with this document's style
    // sheet and extensions; this document is not touched. Only a file that
    // has a report gets it anew. False when there is none, the file does not
    // read or the report could not be written.
    bool MakeReportOf(const QString& AFileName) const;
    // Whose a snapshot or backup is: each keeps the name of the document that
    // wrote it (its root's "FileName"). True when Copy reads as a document
    // and that name's file name is not AFileName's but has its title, or it
    // keeps none (whose it is cannot be told); a file copied or renamed
    // outside the program keeps its copies: two documents saved before under names that
    // share a title ("Oil 2.5kV", "Oil 2.6kV") share one companion folder,
    // and the one's copy is never put over the other. A copy that is missing
    // or does not read is not told here (false).
    static bool IsCopyOfAnother(const QString& Copy, const QString& AFileName);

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
    // The message shown when Load read a backup (%1 the file, %2 why, %3 the backup).
    static QString SLoadedBackup;

private:
    QString BackupExtension() const;
    QString BackupFileOf(const QString& name) const;
    // The document file's text (UTF-16 with byte-order mark) written into File.
    bool WriteDocumentText(QFile& File, bool Reformat) const;
    // The pseudo-attributes of the style-sheet instruction.
    QString StyleSheetInstruction() const;
    void KeepFileName(const QString& name);
    // Save's writing of the file, the snapshot and the backup under the name set.
    void WriteFile(const QString& AFileName, bool Reformat, bool WithSaveFile);

    TXMLMQRVDocType FData;
    bool FSavedExplicitly = false;  // the file was saved explicitly or loaded
    QString FLoadedFile;
    mutable std::mutex FFileNameLock;
    QString FFileNameCopy;
};

// The one measurement document of the program (set by the global instrument state).
extern TMQXML* ActiveDocument;
