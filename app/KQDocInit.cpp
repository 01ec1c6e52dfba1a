#include "app/KQDocInit.h"

#include "app/KQFileManager.h"
#include "app/core/KQ6350Globals.h"
#include "core/KQConsts.h"
#include "core/LogFile.h"

#include "core/WinTools.h"
#include "document/MQXML.h"
#include "engine/KQFolders.h"
#include "document/XMLMQRVDoc.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QCoreApplication>

#include <exception>

const QString KQNewTestName = QStringLiteral("New Test");
const QString KQKeptTestName = QStringLiteral("Unnamed Test 1");

bool StartupDocumentIsNew(const TMQXML& Doc)
{
    return Doc.FileName().trimmed().isEmpty() || Doc.KQ().Name().trimmed().isEmpty();
}

bool InitStartupDocument(TMQXML& Doc, const QString& DataFolder, const QString& SWVersion)
{
    const bool made = StartupDocumentIsNew(Doc);
    if (made) {
        Doc.New();
        Doc.SetFileName(DataFolder + KQNewTestName + Doc.XMLFileExtension);
        Doc.KQ().SetName(KQNewTestName);
    }
    const XMLKQ::TXMLSetupType setup = Doc.KQ().Setup();
    setup.SWVersion().SetValue(SWVersion);
    setup.DateFormat().SetValue(FormatSettings().ShortDateFormat);
    setup.TimeFormat().SetValue(FormatSettings().LongTimeFormat);
    return made;
}

namespace {

// The results tables of a document: the C tan delta page's (also under its
// old element name) and the DC page's.
const char* const SResultGrids[] = {"KQ/MeasData/Grid", "KQ/MeasData/TGrid", "XML6351/DCResistivity/MeasData/Grid"};

bool GridHoldsRows(const TXMLNode& Grid)
{
    if (!Grid)
        return false;
    for (const TXMLNode& row : Grid.ChildElements(QStringLiteral("R")))
        for (int i = 0; i < row.AttributeCount(); ++i)
            if (row.AttributeName(i).startsWith(QLatin1Char('C')) && !row.AttributeValue(i).trimmed().isEmpty())
                return true;
    return false;
}

}  // namespace

bool DocumentFileHoldsRows(const QString& FileName)
{
    if (!QFile::exists(FileName))
        return false;
    try {
        const TXMLMQRVDocType root = LoadMQRVDoc(FileName);
        for (const char* path : SResultGrids)
            if (GridHoldsRows(TMQXML::GetXMLNode(root, QString::fromLatin1(path), false)))
                return true;
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

namespace {

// "<DataFolder>Unnamed Test <n><Extension>" with the lowest n whose file and
// companion folder are both free.
QString FreeKeptName(const QString& DataFolder, const QString& Extension)
{
    for (int n = 1;; ++n) {
        const QString title = QStringLiteral("Unnamed Test %1").arg(n);
        if (!QFileInfo::exists(DataFolder + title + Extension) && !QFileInfo::exists(DataFolder + title))
            return DataFolder + title + Extension;
    }
}

// The companion files of "<DataFolder>New Test" (snapshot, backup, report,
// CSV export) go with the file to the kept name's folder, each renamed after
// it; Copied: the file was copied, so are they, and the earlier test's
// snapshot and backup leave the "New Test" folder all the same (the new test
// must not take them for its own).
void MoveCompanionFiles(const QString& DataFolder, const QString& KeptTitle, bool Copied)
{
    const QString from = DataFolder + KQNewTestName + QLatin1Char('/');
    const QDir source(from);
    if (!source.exists())
        return;
    const QString to = DataFolder + KeptTitle + QLatin1Char('/');
    if (!Copied && QDir().rename(from, to)) {
        QDir kept(to);
        for (const QString& name : kept.entryList(QDir::Files | QDir::Hidden))
            if (name.startsWith(KQNewTestName + QLatin1Char('.')))
                kept.rename(name, KeptTitle + name.mid(KQNewTestName.size()));
        return;
    }
    QDir().mkpath(to);
    for (const QString& name : source.entryList(QDir::Files | QDir::Hidden)) {
        if (!name.startsWith(KQNewTestName + QLatin1Char('.')))
            continue;
        const QString target = to + KeptTitle + name.mid(KQNewTestName.size());
        if (!QFile::rename(from + name, target) && QFile::copy(from + name, target))
            QFile::remove(from + name);
    }
}

}  // namespace

QString SetAsideEarlierNewTest(const QString& DataFolder, const QString& Extension, bool* Failed)
{
    if (Failed)
        *Failed = false;
    const QString file = DataFolder + KQNewTestName + Extension;
    const QString snapshot = DataFolder + KQNewTestName + QLatin1Char('/') + KQNewTestName + QStringLiteral(".save");
    if (!DocumentFileHoldsRows(file)) {
        // The snapshot of an earlier test whose file holds no rows (any
        // more) is no copy of the new one: its rows become a document of
        // their own, an empty one goes.
        if (!QFileInfo(snapshot).isFile())
            return QString();
        if (!DocumentFileHoldsRows(snapshot)) {
            QFile::remove(snapshot);
            return QString();
        }
        const QString kept = FreeKeptName(DataFolder, Extension);
        if (!QFile::rename(snapshot, kept)) {
            if (Failed)
                *Failed = true;
            return QString();
        }
        return kept;
    }
    const QString kept = FreeKeptName(DataFolder, Extension);
    // A file that cannot be renamed (another program holds it) is copied.
    bool copied = false;
    if (!QFile::rename(file, kept)) {
        if (!QFile::copy(file, kept)) {
            if (Failed)
                *Failed = true;
            return QString();
        }
        copied = true;
    }
    MoveCompanionFiles(DataFolder, QFileInfo(kept).completeBaseName(), copied);
    return kept;
}

namespace {

const QString SEarlierTestKept = QStringLiteral(
    "The file\r\n'%1'\r\nholds the rows of an earlier test.\r\nThey are kept in\r\n'%2'.\r\n\r\n"
    "The new test starts empty.");

// The "New Test" file whose earlier rows could not be kept (its folder and
// extension as KeepEarlierNewTest was given them); empty when there is none.
struct TRowsNotKept {
    QString DataFolder, Extension;
} GRowsNotKept;

}  // namespace

const QString KQNewTestNotSavedOver = QStringLiteral(
    "The file\r\n'%1'\r\nholds the rows of an earlier test\r\nand could not be kept under another name.\r\n\r\n"
    "The new test is not saved over it: it stays open, and each save tries again to keep them.");

QString NewTestNotSavedOverMessage(const QString& File)
{
    return QString(KQConsts::SErrWritingFile()).replace(QStringLiteral("%s"), File) + QStringLiteral("\r\n\r\n") +
           KQNewTestNotSavedOver.arg(File);
}

bool MaySaveOverNewTest(const QString& Target, bool Remote)
{
    if (GRowsNotKept.DataFolder.isEmpty())
        return true;
    const TRowsNotKept noted = GRowsNotKept;
    if (!IsSameFile(Target, noted.DataFolder + KQNewTestName + noted.Extension))
        return true;
    return KeepEarlierNewTest(noted.DataFolder, noted.Extension, QString(), Remote);
}

bool KeepEarlierNewTest(const QString& DataFolder, const QString& Extension, const QString& TextWhenFailed,
                        bool Remote)
{
    const QString earlier = DataFolder + KQNewTestName + Extension;
    const bool fileHeldRows = DocumentFileHoldsRows(earlier);
    bool failed = false;
    const QString kept = SetAsideEarlierNewTest(DataFolder, Extension, &failed);
    // Until they are kept, no save writes over them.
    if (failed)
        GRowsNotKept = {DataFolder, Extension};
    else if (IsSameFile(GRowsNotKept.DataFolder + KQNewTestName + GRowsNotKept.Extension, earlier))
        GRowsNotKept = {};
    if (kept.isEmpty() && !failed)
        return true;
    if (failed && TextWhenFailed.isEmpty())
        return false;
    if (!kept.isEmpty() && fileHeldRows) {
        // Whatever named the file names its rows.
        if (KQ6350Global) {
            bool changed = false;
            for (int i = 0; i < KQ6350Global->NumberOfCells(); ++i) {
                TCellInfo cell = KQ6350Global->CellInfo(i);
                if (!cell.XMLFile.isEmpty() && IsSameFile(cell.XMLFile, earlier)) {
                    cell.XMLFile = kept;
                    KQ6350Global->SetCellInfo(i, cell);
                    changed = true;
                }
            }
            if (changed)
                KQ6350Global->StoreSettings();
        }
        RenameLastFile(earlier, kept);
    }
    const QString shown = fileHeldRows || failed
                              ? earlier
                              : DataFolder + KQNewTestName + QLatin1Char('/') + KQNewTestName + QStringLiteral(".save");
    const QString text = failed ? QString(TextWhenFailed).arg(earlier) : SEarlierTestKept.arg(shown, kept);
    WriteProgramLog(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")).simplified());
    // Shown once the event loop turns again; a controller gets no box.
    if (!Remote)
        QTimer::singleShot(0, qApp, [text, failed] { MessageDlg(text, failed ? mtWarning : mtInformation, mbOK); });
    return !failed;
}
