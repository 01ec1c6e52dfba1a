#include "document/MQXML.h"

#include "core/StrTools.h"
#include "core/WinTools.h"
#include "document/XSLReport.h"
#include "platform/Dialogs.h"
#include "platform/InOutError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtEndian>

#include <cstdio>
#include <vector>

#include <unistd.h>

TMQXML* ActiveDocument = nullptr;

QString TMQXML::SErrWritingFile = QStringLiteral("Error writing file :\r\n\t%s");
QString TMQXML::SLoadedBackup =
    QStringLiteral("The file \r\n'%1'\r\ncould not be read (%2).\r\n\r\nIts backup\r\n'%3'\r\nwas loaded.");

namespace {

QString ErrWritingFile(const QString& name)
{
    QString text = TMQXML::SErrWritingFile;
    return text.replace(QStringLiteral("%s"), name);
}

bool Exists(const QString& name) { return !name.isEmpty() && QFileInfo(name).isFile(); }

bool RenameOver(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The folder part with its trailing delimiter (D).
QString FolderOf(const QString& name) { return ExtractFilePathOf(name); }

}  // namespace

TMQXML::TMQXML(TComponent* AOwner) : TComponent(AOwner) { New(); }

TMQXML::~TMQXML()
{
    if (ActiveDocument == this)
        ActiveDocument = nullptr;
}

void TMQXML::KeepFileName(const QString& name)
{
    std::lock_guard<std::mutex> lock(FFileNameLock);
    FFileNameCopy = name;
}

QString TMQXML::FileName() const
{
    std::lock_guard<std::mutex> lock(FFileNameLock);
    return FFileNameCopy;
}

void TMQXML::SetFileName(const QString& AFileName)
{
    FData.SetName(FileNameWithoutExt(AFileName));
    FData.SetFileName(AFileName);
    KeepFileName(AFileName);
}

QString TMQXML::XML() const { return FData.XML(); }

QString TMQXML::XMLFormat() const { return FData.XMLFormat(); }

void TMQXML::New()
{
    FData = NewMQRVDoc();
    FSavedExplicitly = false;
    FLoadedFile.clear();
    KeepFileName(QString());
    DoDocChanged();
}

QString TMQXML::BackupExtension() const
{
    QString b = XMLFileExtension;
    const qsizetype dot = b.indexOf(QLatin1Char('.'));
    return dot < 0 ? b : b.insert(dot + 1, QLatin1Char('~'));
}

QString TMQXML::GetFolder() const
{
    const QString name = FileName();
    if (IsBlankText(name))
        return QString();
    return FolderOf(name) + ExtractFileTitle(name, false) + QLatin1Char('/');
}

QString TMQXML::GetSaveFile() const
{
    if (IsBlankText(FileName()))
        return QString();
    return GetFolder() + ExtractFileTitle(FileName(), true) + XMLSaveExtension;
}

QString TMQXML::GetBackupFile() const { return BackupFileOf(FileName()); }

QString TMQXML::BackupFileOf(const QString& name) const
{
    if (IsBlankText(name))
        return QString();
    return FolderOf(name) + ExtractFileTitle(name, false) + QLatin1Char('/') + ExtractFileTitle(name, true) +
           BackupExtension();
}

QString TMQXML::GetReportFile() const
{
    if (IsBlankText(FileName()))
        return QString();
    return GetFolder() + ExtractFileTitle(FileName(), true) + QStringLiteral(".html");
}

QString TMQXML::GetStyleSheetCopy() const
{
    return IsBlankText(FileName()) ? QString() : FolderOf(FileName()) + XSLStyleSheetFile;
}

bool TMQXML::HasSaveFile() const { return Exists(GetSaveFile()); }

bool TMQXML::DeleteSaveFile()
{
    // Only the document's own snapshot.
    const bool deleted = !IsCopyOfAnother(GetSaveFile(), FileName()) && QFile::remove(GetSaveFile());
    IsModified = false;
    FSavedExplicitly = true;  // the file as it stands is the one kept
    return deleted;
}

bool TMQXML::RestoreFile()
{
    const QString doc = FileName();
    const QString snapshot = GetSaveFile();
    if (!Exists(doc) || !Exists(snapshot))
        return false;
    // The snapshot replaces the document in one step; nothing is deleted before.
    return RenameOver(snapshot, doc);
}

bool TMQXML::AbandonChanges()
{
    const QString doc = FileName();
    const QString snapshot = GetSaveFile();
    if (Exists(snapshot)) {
        if (!RenameOver(snapshot, doc))
            return false;
        DeleteSaveFile();
        return true;
    }
    // No snapshot: the file is the last explicit save (kept), or it was only
    // ever written automatically by this document (it goes).
    if (FSavedExplicitly)
        return true;
    QFile::remove(doc);
    return !Exists(doc);
}

bool TMQXML::MakeReportOf(const QString& AFileName) const
{
    if (IsBlankText(AFileName) || !Exists(AFileName))
        return false;
    TMQXML file;
    file.XSLStyleSheetFile = XSLStyleSheetFile;
    file.XMLFileExtension = XMLFileExtension;
    file.XMLSaveExtension = XMLSaveExtension;
    // A file that was never saved with its report gets none now.
    file.SetFileName(AFileName);
    if (!Exists(file.GetReportFile()))
        return false;
    try {
        if (!file.Load(AFileName))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    return file.SaveAsHTML();
}

bool TMQXML::HasKQ() const
{
    const TXMLNode kq = FData.FindChild(QStringLiteral("KQ"));
    return kq && kq.FindChild(QStringLiteral("Sequence"));
}

bool TMQXML::HasDUTGeneral() const { return bool(FData.FindChild(QStringLiteral("DUTGeneral"))); }

bool TMQXML::HasTTR() const { return bool(FData.FindChild(QStringLiteral("TTR"))); }

bool TMQXML::HasDUTTrafoData() const { return bool(FData.FindChild(QStringLiteral("DUTTrafoData"))); }

bool TMQXML::IsFireWireFile() const
{
    const QString v = KQ().Setup().SWVersion().Value();
    return IsBlankText(v) || v.startsWith(QStringLiteral("1."), Qt::CaseInsensitive);
}

bool TMQXML::IsTavinMicroFile() const
{
    if (HasKQ()) {
        if (KQ().MeasData().Grid().FindChild(QStringLiteral("UserFilters")))
            return true;
    }
    return KQ().Setup().XML().contains(QStringLiteral("DeviceInfo"));
}

TXMLNode TMQXML::GetXMLNode(const TXMLNode& AParent, const QString& APath, bool CreateNode)
{
    if (!AParent)
        return TXMLNode();
    if (CreateNode) {
        // A step that is no element name is never created (the file would not
        // load again); such a path creates nothing at all.
        QString check = APath;
        while (!IsBlankText(check))
            if (!IsXMLName(CutToken(check, QStringLiteral("/"))))
                return TXMLNode();
    }
    TXMLNode node = AParent;
    QString rest = APath;
    while (!IsBlankText(rest)) {
        const QString step = CutToken(rest, QStringLiteral("/"));
        TXMLNode next = node.FindChild(step);
        if (!next) {
            if (!CreateNode)
                return TXMLNode();
            next = node.AddChild(step);
        }
        node = next;
    }
    return node;
}

QString TMQXML::GetChildStr(const TXMLNode& Parent, const QString& AName)
{
    if (!Parent)
        return QString();
    const TXMLNode child = Parent.FindChild(AName);
    return child ? child.Attribute(QStringLiteral("Value")) : QString();
}

void TMQXML::SetChildStr(const TXMLNode& Parent, const QString& AName, const QString& AValue)
{
    if (!Parent)
        return;
    Parent.ChildNode(AName).SetAttribute(QStringLiteral("Value"), AValue);
}

void TMQXML::SetChildGrid(const TXMLNode& Parent, const QString& AName, const TFStringGridModel& AGrid)
{
    if (!Parent)
        return;
    TXMLNode grid = Parent.FindChild(QStringLiteral("Grid"));
    if (!grid) {
        grid = Parent.AddChild(QStringLiteral("Grid"));
        grid.SetAttribute(QStringLiteral("Name"), AName);
    }
    SetChildStr(grid, QStringLiteral("FixedRows"), QString::number(AGrid.FixedRows()));
    SetChildStr(grid, QStringLiteral("FixedCols"), QString::number(AGrid.FixedCols()));
    const TXMLNode headers = grid.ChildNode(QStringLiteral("Headers"));
    headers.ClearAttributes();
    const int cols = AGrid.ColCount();
    for (int c = 0; c < cols; ++c)
        headers.SetAttribute(GridCellName(QLatin1Char('C'), c), AGrid.Cells(c, 0));
    for (const TXMLNode& row : grid.ChildElements(QStringLiteral("R")))
        grid.RemoveChild(row);
    for (int r = 1; r < AGrid.RowCount(); ++r) {
        const TXMLNode row = grid.AddChild(QStringLiteral("R"));
        for (int c = 0; c < cols; ++c)
            row.SetAttribute(GridCellName(QLatin1Char('C'), c), AGrid.Cells(c, r));
    }
}

namespace {

// The name a copy's root keeps is another document's, or there is none. A
// copy in this document's companion folder is another's only when the name
// it keeps has the same title (a document saved before without ".xml":
// "Oil 2.5kV" and "Oil 2.6kV" share "Oil 2/"): a file copied or renamed
// outside the program, or set aside by it, keeps the name it had, and its
// snapshot and backup are still its own.
bool KeepsAnotherName(const QString& Kept, const QString& AFileName)
{
    const QString kept = Kept.trimmed();
    if (kept.isEmpty())
        return true;
    const QString keptName = ExtractFileNameOf(kept);
    const QString name = ExtractFileNameOf(AFileName);
    return keptName != name && ExtractFileTitle(keptName, false) == ExtractFileTitle(name, false);
}

// A document whose root keeps another document's file name, or none.
bool NamesAnotherDocument(const TXMLMQRVDocType& Root, const QString& AFileName)
{
    return KeepsAnotherName(Root.GetFileName(), AFileName);
}

}  // namespace

bool TMQXML::IsCopyOfAnother(const QString& Copy, const QString& AFileName)
{
    // Read up to the root's start tag only: asked at every save that finds
    // a snapshot there.
    QFile f(Copy);
    if (!Exists(Copy) || !f.open(QIODevice::ReadOnly))
        return false;
    const auto [root, kept] = TXMLDocument::RootNameAndAttribute(f, QStringLiteral("FileName"));
    if (root != QLatin1String("MQRVDoc"))
        return false;
    return KeepsAnotherName(kept, AFileName);
}

bool TMQXML::Load(const QString& AFileName)
{
    // The file itself; when it is missing or does not load, the backup Save
    // keeps in the companion folder, then an older one beside the file.
    QString source, reason;
    TXMLMQRVDocType loaded;
    if (Exists(AFileName)) {
        try {
            loaded = LoadMQRVDoc(AFileName);
            source = AFileName;
        } catch (const EXMLDocError& e) {
            reason = QString::fromStdString(e.what());
        }
    }
    if (source.isEmpty()) {
        const QString beside = FolderOf(AFileName) + ExtractFileTitle(AFileName, false) + BackupExtension();
        for (const QString& backup : {BackupFileOf(AFileName), beside}) {
            if (!Exists(backup))
                continue;
            try {
                // Only a backup of this very document: one that another
                // document of the same title wrote stays where it is.
                const TXMLMQRVDocType read = LoadMQRVDoc(backup);
                if (NamesAnotherDocument(read, AFileName))
                    continue;
                loaded = read;
                source = backup;
                break;
            } catch (const EXMLDocError&) {
                // the next backup
            }
        }
    }
    if (source.isEmpty()) {
        if (!reason.isEmpty())
            throw EXMLDocError(reason);
        return false;
    }
    FData = ConvertOldDocument(loaded);
    IsModified = false;
    FSavedExplicitly = true;  // a file that was there before
    FLoadedFile = source;
    FData.SetFileName(AFileName);
    KeepFileName(AFileName);
    if (source != AFileName) {
        const QString why = reason.isEmpty() ? QStringLiteral("it is missing") : reason;
        MessageDlg(SLoadedBackup.arg(AFileName, why, source), mtWarning, mbOK);
    }
    DoDocChanged();
    return true;
}

namespace {

// Writes a file as UTF-16 little-endian text, converting UTF-8 pieces as they
// come (a character split between two pieces included).
class TUtf16File {
public:
    explicit TUtf16File(QFile& f) : FFile(f) {}
    bool Put(QStringView text) { return PutUnits(text.utf16(), text.size()); }
    bool PutUtf8(const char* p, qsizetype n)
    {
        FBuffer.resize(size_t(FDecoder.requiredSpace(n)));
        const QChar* end = FDecoder.appendToBuffer(FBuffer.data(), QByteArrayView(p, n));
        return PutUnits(reinterpret_cast<const char16_t*>(FBuffer.data()), end - FBuffer.data());
    }

private:
    bool PutUnits(const char16_t* units, qsizetype n)
    {
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
        FSwapped.resize(size_t(n));
        for (qsizetype i = 0; i < n; ++i)
            FSwapped[size_t(i)] = qToLittleEndian(units[i]);
        units = FSwapped.data();
#endif
        const qint64 bytes = qint64(n) * 2;
        return FFile.write(reinterpret_cast<const char*>(units), bytes) == bytes;
    }
    QFile& FFile;
    QStringDecoder FDecoder{QStringDecoder::Utf8};
    std::vector<QChar> FBuffer;
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
    std::vector<char16_t> FSwapped;
#endif
};

}  // namespace

bool TMQXML::WriteDocumentText(QFile& File, bool Reformat) const
{
    TUtf16File out(File);
    if (!out.Put(u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"))
        return false;
    if (!IsBlankText(XSLStyleSheetFile)) {
        const QString sheet = StyleSheetInstruction();
        if (!out.Put(QStringLiteral("<?xml-stylesheet %1?>\r\n<!--<?xml-stylesheet %1?>-->\r\n").arg(sheet)))
            return false;
    }
    // The root element as libxml2 writes it, straight into the file.
    const bool written = FData.WriteXML([&out](const char* p, qsizetype n) { return out.PutUtf8(p, n); }, Reformat);
    return written && out.Put(u"\r\n");
}

QString TMQXML::StyleSheetInstruction() const
{
    return QStringLiteral("type=\"text/xsl\" alternate = \"yes\" href = \"%1\"").arg(XSLStyleSheetFile);
}

bool TMQXML::Save(const QString& AFileName, bool Reformat, bool WithSaveFile)
{
    if (IsBlankText(AFileName))
        throw EInOutError(QStringLiteral("Cannot create file \"\": no file name"));
    // The file carries its own name: it is set before writing, and a save
    // that fails puts the previous one back (the automatic saves go on into
    // the document's own file).
    const QString previousFile = FileName();
    const TXMLKeptAttribute previousName(FData, QStringLiteral("Name"));
    const TXMLKeptAttribute previousFileName(FData, QStringLiteral("FileName"));
    SetFileName(AFileName);
    const QString folder = GetFolder();
    const bool madeFolder = QDir().mkdir(folder);
    try {
        WriteFile(AFileName, Reformat, WithSaveFile);
    } catch (...) {
        previousName.Restore();
        previousFileName.Restore();
        KeepFileName(previousFile);
        if (madeFolder)
            QDir().rmdir(folder);  // only when nothing went into it
        throw;
    }
    return SaveWithHTML ? SaveAsHTML() : true;
}

bool TMQXML::SaveCopy(const QString& AFileName, bool Reformat, bool WithSaveFile) const
{
    TMQXML copy;
    copy.CompanyFile = CompanyFile;
    copy.XSLStyleSheetFile = XSLStyleSheetFile;
    copy.XMLFileExtension = XMLFileExtension;
    copy.XMLSaveExtension = XMLSaveExtension;
    copy.SaveWithHTML = SaveWithHTML;
    copy.FData = LoadMQRVDocFromBytes(FData.XML().toUtf8(), FileName());
    return copy.Save(AFileName, Reformat, WithSaveFile);
}

bool TMQXML::CanSave(const QString& AFileName, QString* Why) const
{
    auto no = [Why](const QString& Reason) {
        if (Why)
            *Why = Reason;
        return false;
    };
    if (IsBlankText(AFileName))
        return no(QStringLiteral("no file name"));
    if (QFileInfo(AFileName).isDir())
        return no(QStringLiteral("a folder of that name exists"));
    // The name WriteFile writes first; one left by an earlier save is kept.
    QFile probe(AFileName + QStringLiteral(".~tmp"));
    const bool existed = probe.exists();
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
        return no(probe.errorString());
    probe.close();
    if (!existed)
        probe.remove();
    return true;
}

void TMQXML::WriteFile(const QString& AFileName, bool Reformat, bool WithSaveFile)
{
    const QString snapshot = GetSaveFile();
    if (WithSaveFile && !Exists(snapshot) && Exists(AFileName)) {
        QFile::remove(snapshot);
        if (!QFile::copy(AFileName, snapshot))
            MessageDlgUnasked(ErrWritingFile(AFileName), mtError, mbOK);
    }

    // The new text goes to a file beside the target first; the previous file is
    // replaced only once the new one is complete.
    const QString temp = AFileName + QStringLiteral(".~tmp");
    {
        QFile f(temp);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw EInOutError(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, f.errorString()));
        // On the disk before the rename, so that the rename never puts an
        // unwritten file in the place of a good one.
        const bool written = WriteDocumentText(f, Reformat) && f.flush() && ::fsync(f.handle()) == 0;
        const QString reason = f.errorString();
        f.close();
        if (!written || f.error() != QFileDevice::NoError) {
            QFile::remove(temp);
            throw EInOutError(QStringLiteral("Cannot write file \"%1\". %2").arg(AFileName, reason));
        }
    }
    const QString backup = GetBackupFile();
    QFile::remove(backup);
    if (Exists(AFileName))
        RenameOver(AFileName, backup);  // may fail (no companion folder): the rename below replaces the file
    if (!RenameOver(temp, AFileName)) {
        QFile::remove(temp);
        if (Exists(backup) && !Exists(AFileName))
            RenameOver(backup, AFileName);
        throw EInOutError(QStringLiteral("Cannot write file \"%1\"").arg(AFileName));
    }
    IsModified = false;

    const QString sheetCopy = GetStyleSheetCopy();
    if (!IsBlankText(XSLStyleSheetFile) && !Exists(sheetCopy))
        QFile::copy(GetExeFolder() + XSLStyleSheetFile, sheetCopy);

    if (!WithSaveFile) {
        // Another document's snapshot (names of an earlier version sharing
        // one companion folder) stays for that document.
        if (!IsCopyOfAnother(snapshot, AFileName))
            QFile::remove(snapshot);
        QFile::remove(backup);
        FSavedExplicitly = true;
    }
}

bool TMQXML::SaveAsHTML()
{
    const QString name = FileName();
    try {
        // The report is made from the tree in memory, which reads as the
        // saved file does (style sheet lines included): no second parse of
        // the file, and the report is written as the processor makes it.
        const TXMLDocumentPtr& data = FData.OwnerDocument();
        if (!data)
            throw EXMLDocError(QStringLiteral("no document"));
        if (IsBlankText(XSLStyleSheetFile)) {
            data->SetPrologue(QString(), QString(), QString());
        } else {
            const QString sheet = StyleSheetInstruction();
            data->SetPrologue(QStringLiteral("xml-stylesheet"), sheet,
                              QStringLiteral("<?xml-stylesheet %1?>").arg(sheet));
        }
        // Written beside the report first: a failed transformation leaves
        // the previous report as it was.
        const QString report = GetReportFile();
        const QString temp = report + QStringLiteral(".~tmp");
        QFile f(temp);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw EInOutError(f.errorString());
        try {
            WriteXSLReport(*data, GetStyleSheetCopy(),
                           [&f](const char* p, qsizetype n) { return f.write(p, n) == n; });
            if (!f.flush())
                throw EInOutError(f.errorString());
        } catch (...) {
            f.close();
            QFile::remove(temp);
            throw;
        }
        f.close();
        QFile::remove(report);
        if (!RenameOver(temp, report)) {
            QFile::remove(temp);
            throw EInOutError(QStringLiteral("Cannot write file \"%1\"").arg(report));
        }
        return true;
    } catch (const std::exception&) {
        MessageDlgUnasked(ErrWritingFile(name), mtError, mbOK);
        return false;
    }
}
