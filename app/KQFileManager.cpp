#include "app/KQFileManager.h"

#include "app/KQDocInit.h"
#include "app/core/KQ6350Globals.h"
#include "app/core/KQLastFiles.h"
#include "app/KQMainAnalyzer6350.h"
#include "controls/CSVCells.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/XMLDialogs.h"
#include "core/ControlGlobals.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "core/WinMsgList.h"
#include "core/WinTools.h"
#include "core/gui/MQRVBases.h"
#include "document/MQXML.h"
#include "document/XMLDom.h"
#include "document/XMLGrid.h"
#include "document/XMLMQRVDoc.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "platform/InOutError.h"
#include "remote/ControllerDialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

const QString SNewTest = QStringLiteral("New Test");
const QString SFilter = QStringLiteral("Test Files(*.xml)|*.xml");
// What Yes and No do with the rows recorded since the last explicit save
// (each row is written into the file at once, as an automatic save).
const QString SRowsSinceSave = QStringLiteral(
    "\r\n\r\nYes keeps the rows recorded since the last explicit save, No goes back to that save and drops "
    "them.");
const QString SNotSaved =
    QStringLiteral("The file \r\n'%1'\r\nis not saved.\r\nDo you want to save it now?") + SRowsSinceSave;
const QString SAbandon = QStringLiteral(
    "Do want to abandon changements and reload the file \r\n'%1'?\r\n\r\nIf you press yes, all changements are gone!");
const QString SRestore =
    QStringLiteral("The file \r\n'%1'\r\nwas not saved before.\r\nDo you want to restore the file?") +
    SRowsSinceSave;
const QString SCannotOpen = QStringLiteral("It is not possible to open file :\r\n\r\n%1");
const QString SStaysOpen = QStringLiteral("The document\r\n'%1'\r\nstays open.");
const QString SNotSavedStaysOpen = QStringLiteral(
    "The document\r\n'%1'\r\nwas not saved and stays open with its rows.\r\n"
    "\"Save As\" can save it under another name.");
const QString SErrWriting = QStringLiteral("Error writing file :\r\n\t%1");
const QString SCopyUnreadable = QStringLiteral(
    "The saved copy\r\n'%1'\r\ncould not be read.\r\n\r\nThe file\r\n'%2'\r\nand its copies stay as they are.");

// A pre-change copy that reads as a document (a copy cut short by a disk
// fault does not).
bool CopyReads(const QString& Copy)
{
    try {
        LoadMQRVDoc(Copy);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool Exists(const QString& f) { return !f.isEmpty() && QFileInfo(f).isFile(); }

QString FolderOfFile(const QString& f)
{
    const qsizetype slash = f.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : f.left(slash + 1);
}

QString NameOfFile(const QString& f) { return f.mid(f.lastIndexOf(QLatin1Char('/')) + 1); }

// Name without folder and extension.
QString TitleOf(const QString& f) { return QFileInfo(f).completeBaseName(); }

TKQ6350FileManager* GFileManager = nullptr;
TFileManagerEnvironment GEnv;

// The caption item of a state: text in quotes and its image index.
QString Item(const QString& Caption, int Image) { return QStringLiteral("\"%1\",%2").arg(Caption).arg(Image); }

}  // namespace

// ---- the recent-documents file ---------------------------------------------

void TKQ6350FileManager::SaveLastFiles()
{
    QFile f(LastFilesName);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(LastFilesText(LastFiles));
}

// ---- creation ----------------------------------------------------------------

TKQ6350FileManager::TKQ6350FileManager(TComponent* AOwner, TFileManagerEnvironment Env)
    : TForm(AOwner), FEnv(std::move(Env))
{
    SetName(QStringLiteral("KQ6350FileManager"));
    setObjectName(QStringLiteral("KQ6350FileManager"));
    SetCaption(QStringLiteral("File Manager"));
    setFixedSize(FormWidth, FormHeight);

    TImageList* images = CreateMQRVBase()->im32x32XP;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    auto button = [&](const QString& Name, const QStringList& Items) {
        auto* b = new TPanelButton(this, this);
        b->SetName(Name);
        b->setObjectName(Name);
        b->SetImageList(images);
        b->SetLayout(blGlyphLeft);
        SetupStates(b, Items, 0, int(Items.size()) - 1, 0);
        b->setMinimumHeight(40);
        layout->addWidget(b);
        return b;
    };
    // Images: 10 insert row (new), 4 copy, 11 load, 15 save, 9 edit, 13 select all.
    bnNewTest = button(QStringLiteral("bnNewTest"), {Item(QStringLiteral("New"), 10)});
    bnLoadFromTemplate = button(QStringLiteral("bnLoadFromTemplate"), {Item(QStringLiteral("New based on Template"), 4)});
    bnLoad = button(QStringLiteral("bnLoad"), {Item(QStringLiteral("Load"), 11)});
    bnSave = button(QStringLiteral("bnSave"), {Item(QStringLiteral("Save"), 15)});
    bnSaveAs = button(QStringLiteral("bnSaveAs"), {Item(QStringLiteral("Save As"), 9)});
    bnCopyToUSB = button(QStringLiteral("bnCopyToUSB"), {Item(QStringLiteral("Copy to USB Stick"), 4)});
    bnPrint = button(QStringLiteral("bnPrint"), {Item(QStringLiteral("Report"), 13), Item(QStringLiteral("Show Report"), 13),
                                                 Item(QStringLiteral("Show Actual Diagram"), 13)});
    bnPrint->SetPopupButton(true);
    bnPrint->SetPopup(true);
    bnPrint->PopupStateMin = 1;
    bnPrint->PopupStateMax = 2;
    bnPrint->SetPopupWidth(FormWidth - 12);
    layout->addSpacing(8);
    bnHis1 = button(QStringLiteral("bnHis1"), {Item(QString(), -1)});
    bnHis2 = button(QStringLiteral("bnHis2"), {Item(QString(), -1)});
    bnHis3 = button(QStringLiteral("bnHis3"), {Item(QString(), -1)});
    layout->addStretch(1);

    bnNewTest->OnClick = [this](TComponent*) { bnNewTestClick(); };
    bnLoadFromTemplate->OnClick = [this](TComponent*) { bnLoadFromTemplateClick(); };
    bnLoad->OnClick = [this](TComponent*) { bnLoadClick(); };
    bnSave->OnClick = [this](TComponent*) { bnSaveClick(); };
    bnSaveAs->OnClick = [this](TComponent*) { bnSaveAsClick(); };
    bnCopyToUSB->OnClick = [this](TComponent*) { bnCopyToUSBClick(); };
    bnPrint->OnClick = [this](TComponent*) { bnPrintClick(); };
    for (TPanelButton* b : {bnHis1, bnHis2, bnHis3})
        b->OnClick = [this, b](TComponent*) { bnHis1Click(b); };

    USBDriveDetect1 = new TUSBDriveDetect(this, FEnv.Volumes);
    USBDriveDetect1->OnUSBArrival = [this](TComponent*) { bnCopyToUSB->setEnabled(true); };
    USBDriveDetect1->OnUSBRemove = [this](TComponent*) { bnCopyToUSB->setEnabled(false); };

    const QString settings = !FEnv.SettingsFolder.isEmpty() ? IncludeTrailingSlash(FEnv.SettingsFolder)
                                                            : FolderOfFile(KQWinCFGFileName);
    LastFilesName = settings + QStringLiteral("LastFiles.cfg");
    QFile f(LastFilesName);
    if (f.open(QIODevice::ReadOnly)) {
        LastFiles = ReadLastFiles(f.read(64 * 1024));
        // The file-name history of the touch dialogs: each entry's folder
        // below the settings folder and its name.
        if (TouchScreenInput) {
            QStringList history;
            for (const QString& e : LastFiles)
                history << QDir(settings).relativeFilePath(e);
            XMLOpenDialog()->SetHistory(history);
            XMLSaveDialog()->SetHistory(history);
        }
    }
    FormCreate();
}

TKQ6350FileManager::~TKQ6350FileManager()
{
    FormDestroy();
    if (GFileManager == this)
        GFileManager = nullptr;
}

void TKQ6350FileManager::FormCreate() { bnCopyToUSB->setEnabled(!USBDriveDetect1->FindUSBDrive().isEmpty()); }

void TKQ6350FileManager::FormDestroy() { LastFiles.clear(); }

void TKQ6350FileManager::showEvent(QShowEvent* e)
{
    FormShow();
    TForm::showEvent(e);
}

void TKQ6350FileManager::FormShow()
{
    TPanelButton* his[] = {bnHis1, bnHis2, bnHis3};
    for (TPanelButton* b : his)
        b->hide();
    for (int i = 0; i < ShownLastFiles && i < LastFiles.size(); ++i) {
        const QString shown = ShortenPathName(LastFiles[i], 1, true, QStringLiteral(".xml"), false);
        his[i]->SetCaptionItems({Item(shown, -1)});
        his[i]->SetState(0);
        his[i]->show();
        his[i]->setEnabled(Exists(LastFiles[i]));
    }
}

void TKQ6350FileManager::SetStartup(bool IsStartup)
{
    bnSaveAs->setEnabled(!IsStartup);
    bnPrint->setEnabled(!IsStartup);
}

// ---- surroundings ----------------------------------------------------------------

TMQXML& TKQ6350FileManager::Doc() const
{
    TMQXML* d = FEnv.Document ? FEnv.Document : ActiveDocument;
    if (!d)
        throw std::logic_error("the file manager has no document");
    return *d;
}

LRESULT TKQ6350FileManager::Send(uint32_t Msg, int WParam) const
{
    TWinMsgList* bus = FEnv.Bus ? FEnv.Bus : (KQGlobal ? KQGlobal->WinMsgList.load() : nullptr);
    return bus ? bus->SendNotifyAll(Msg, WPARAM(WParam), 0) : 0;
}

bool TKQ6350FileManager::SaveDocument(int Flags) const { return DocumentWritten(Send(wm_KQDocSave, Flags)); }

void TKQ6350FileManager::SettingsChanged(bool Storing, uint16_t LParam) const
{
    if (FEnv.SettingsChanged)
        FEnv.SettingsChanged(Storing, LParam);
    else if (KQGlobal)
        KQGlobal->SettingsChanged(Storing, LParam);
}

QString TKQ6350FileManager::DataFolder() const
{
    return IncludeTrailingSlash(FEnv.DataFolder.isEmpty() ? DataPath : FEnv.DataFolder);
}

QString TKQ6350FileManager::TemplatesFolder() const
{
    return IncludeTrailingSlash(FEnv.TemplatesFolder.isEmpty() ? TemplatesPath : FEnv.TemplatesFolder);
}

QString TKQ6350FileManager::SaveFileOf(const QString& AFileName) const
{
    // The document's own rule, asked of a document of that name.
    TMQXML probe;
    probe.XMLFileExtension = Doc().XMLFileExtension;
    probe.XMLSaveExtension = Doc().XMLSaveExtension;
    probe.SetFileName(AFileName);
    // Only the document's own: a snapshot another document of the same title
    // wrote (names saved before without ".xml") is never put over this one,
    // nor asked about.
    const QString copy = probe.GetSaveFile();
    return TMQXML::IsCopyOfAnother(copy, AFileName) ? QString() : copy;
}

bool TKQ6350FileManager::IsNewTest() const { return TitleOf(Doc().FileName()) == SNewTest; }

void TKQ6350FileManager::SetDocumentName(const QString& AFileName) const
{
    Doc().KQ().SetName(TitleOf(AFileName));
}

bool TKQ6350FileManager::LoadDocument(const QString& AFileName, QString* Why, bool Closing)
{
    FLoadError.clear();
    FLoadRefused = !Closing && DocumentChangeRefused(Why);
    if (FLoadRefused)
        return false;
    try {
        return Doc().Load(AFileName);
    } catch (const std::exception& e) {
        FLoadError = QString::fromStdString(e.what());
        return false;
    }
}

QString TKQ6350FileManager::CannotOpenText(const QString& AFileName) const
{
    QString text = SCannotOpen.arg(AFileName);
    if (!FLoadError.isEmpty())
        text += QStringLiteral("\r\n\r\n") + FLoadError;
    return text;
}

bool TKQ6350FileManager::RenameCopyOver(const QString& Copy, const QString& AFile) const
{
    // One rename replaces the file; the copy is gone only when it succeeded.
    // The report then lists what the file holds again. A copy that does not
    // read never replaces the file.
    if (!CopyReads(Copy)) {
        MessageDlg(SCopyUnreadable.arg(Copy, AFile), mtError, mbOK);
        return false;
    }
    if (std::rename(QFile::encodeName(Copy).constData(), QFile::encodeName(AFile).constData()) != 0)
        return false;
    Doc().MakeReportOf(AFile);
    return true;
}

bool TKQ6350FileManager::DocumentChangeRefused(QString* Why) const
{
    const QString why = FEnv.DocumentChangeRefusal ? FEnv.DocumentChangeRefusal()
                        : KQ6350Global            ? KQ6350Global->DocumentChangeRefusal()
                                                  : QString();
    if (why.isEmpty())
        return false;
    if (Why)
        *Why = why;
    else
        MessageDlg(why, mtWarning, mbOK);
    return true;
}

void TKQ6350FileManager::Finish(int Result)
{
    SetModalResult(Result);
    if (!Modal())
        hide();
}

// ---- asking to save and restoring ------------------------------------------------

int TKQ6350FileManager::CheckIfFileSaved(bool Closing)
{
    TMQXML* d = FEnv.Document ? FEnv.Document : ActiveDocument;
    if (!d)
        return 0;
    const QString copy = SaveFileOf(d->FileName());
    if (!Exists(copy) && !d->IsModified)
        return 0;
    switch (MessageDlg(SNotSaved.arg(d->FileName()), mtConfirmation, mbYesNoCancel)) {
    case mrYes:
        if (IsNewTest()) {
            bnSaveAsClick();
            return SaveAsResult;
        }
        // The document gives way only once its file holds it: a save that
        // did not write (the saver said why) stops the caller, with the
        // document and its rows open, for "Save As" elsewhere.
        if (!SaveDocument(8)) {
            MessageDlg(SNotSavedStaysOpen.arg(d->FileName()), mtWarning, mbOK);
            return mrCancel;
        }
        SettingsChanged(true, lpDocChanged);
        return mrYes;
    case mrNo: {
        // The file goes back to its last explicit save, and so does the open
        // document: the pages show what the file holds and go on with it. A
        // caller whose dialog is then cancelled leaves it open, and a later
        // save writes no emptied copy over the file. That is a change of the
        // open document, asked for now: a DC test or a shorting that began
        // while the question was open keeps its rows, and the caller stops
        // (not the close: see the declaration).
        if (!Closing && DocumentChangeRefused())
            return mrCancel;
        const QString file = d->FileName();
        // A copy that does not read puts nothing back: the file keeps every
        // row, and the document stays open as it is (the caller stops).
        if (Exists(copy) && !CopyReads(copy)) {
            MessageDlg(SCopyUnreadable.arg(copy, file), mtError, mbOK);
            return mrCancel;
        }
        if (Exists(copy))
            RenameCopyOver(copy, file);
        const bool loaded = Exists(file) && LoadDocument(file, nullptr, Closing);
        if (loaded) {
            d->SetFileName(file);
            SetDocumentName(file);
            Send(wm_KQDocRead, 1);
        } else if (Exists(file) && FLoadRefused) {
            return mrCancel;
        } else {
            // Never written: nothing to put back, the document starts empty.
            d->IsModified = false;
            Send(wm_KQDocInit, 1);
        }
        return mrNo;
    }
    default:
        return mrCancel;
    }
}

bool TKQ6350FileManager::DoRestoreFile(const QString& AFileName)
{
    const QString copy = SaveFileOf(AFileName);
    if (!Exists(AFileName) || !Exists(copy))
        return false;
    return RenameCopyOver(copy, AFileName);
}

bool TKQ6350FileManager::CheckFileToRestore(const QString& AFile, bool AbandonChangement, bool* Refused)
{
    if (Refused)
        *Refused = false;
    const QString copy = SaveFileOf(AFile);
    if (!Exists(copy) && !Doc().IsModified)
        return false;
    // Either answer goes on to AFile's content in place of the open
    // document's: asked at that moment (a DC test or a shorting may have
    // begun while the question was open), a refusal stops the caller.
    auto refused = [&] {
        const bool no = DocumentChangeRefused();
        if (Refused)
            *Refused = no;
        return no;
    };
    auto reload = [&] {
        if (Exists(copy))
            RenameCopyOver(copy, AFile);
        Doc().IsModified = false;
        if (LoadDocument(AFile)) {
            SetDocumentName(AFile);
            Send(wm_KQDocRead, 1);
        } else if (Refused) {
            *Refused = FLoadRefused;
        }
    };
    if (AbandonChangement) {
        if (MessageDlg(SAbandon.arg(AFile), mtConfirmation, mbYesNo) == mrYes && !refused())
            reload();
        return false;
    }
    const bool keep = MessageDlg(SRestore.arg(AFile), mtConfirmation, mbYesNo) == mrYes;
    if (refused())
        return false;
    if (keep) {
        // The changed file stays.
        if (Exists(AFile))
            QFile::remove(copy);
        Doc().IsModified = false;
        return true;
    }
    reload();
    return false;
}

// ---- recent documents ---------------------------------------------------------------

void TKQ6350FileManager::AddNewFileName()
{
    PutLastFile(LastFiles, Doc().FileName());
    SaveLastFiles();
}

void TKQ6350FileManager::LoadFileClick(TPanelButton* Sender, bool AbandonChangement)
{
    const int index = Sender == bnHis1 ? 0 : Sender == bnHis2 ? 1 : Sender == bnHis3 ? 2 : -1;
    if (index < 0)
        return;
    if (DocumentChangeRefused()) {
        Finish(mrCancel);
        return;
    }
    int result = mrCancel;
    if (index < LastFiles.size()) {
        const QString name = LastFiles[index];
        bool refused = false;
        if (Exists(name))
            CheckFileToRestore(name, AbandonChangement, &refused);
        // A file that is missing or does not load gives way to its backup
        // (the document says so); the list then stays as it is.
        if (refused) {
            // Told: the open document stays.
        } else if (LoadDocument(name)) {
            const bool fromBackup = !IsSameFile(Doc().LoadedFile(), name);
            Doc().SetFileName(name);
            SetDocumentName(name);
            Send(wm_KQDocRead, 1);
            if (!fromBackup) {
                MoveLastFileUp(LastFiles, name);
                SaveLastFiles();
            }
            result = mrOk;
        } else if (!FLoadRefused) {
            MessageDlg(CannotOpenText(name), mtError, mbOK);
        }
    }
    Finish(result);
}

void TKQ6350FileManager::bnHis1Click(TPanelButton* Sender)
{
    if (DocumentChangeRefused())
        return;
    bool abandon = false;
    if (Sender == bnHis1) {
        abandon = !LastFiles.isEmpty() && IsSameFile(LastFiles[0], Doc().FileName());
    } else if (CheckIfFileSaved() == mrCancel) {
        return;
    }
    LoadFileClick(Sender, abandon);
    // The loaded document is not saved again; a voltage that is on keeps its
    // cell and owner.
    if (FEnv.ClearHeatingSelection)
        FEnv.ClearHeatingSelection();
    else if (KQ6350Global)
        KQ6350Global->EndSelectionForDocument();
    TWinMsgList* bus = FEnv.Bus ? FEnv.Bus : (KQGlobal ? KQGlobal->WinMsgList.load() : nullptr);
    if (bus)
        bus->PostNotifyAll(wm_SettingsChanged, olFileLoaded, 0);
}

void TKQ6350FileManager::LoadLastFile() { LoadFileClick(bnHis1, false); }

void TKQ6350FileManager::LoadXMLFile(const QString& AFileName)
{
    TMQXML* d = FEnv.Document ? FEnv.Document : ActiveDocument;
    if (d && IsSameFile(AFileName, d->FileName()))
        return;
    // Asked again after the save question, which a test may have begun in.
    if (DocumentChangeRefused() || (d && CheckIfFileSaved() == mrCancel) || DocumentChangeRefused())
        return;
    bool refused = false;
    if (Exists(AFileName))
        CheckFileToRestore(AFileName, false, &refused);
    if (refused)
        return;
    if (!LoadDocument(AFileName)) {
        // Neither file nor backup exists: nothing to say. A file that does
        // not load is reported, with the document that stays open.
        if (!FLoadError.isEmpty()) {
            QString text = CannotOpenText(AFileName);
            if (!Doc().FileName().isEmpty())
                text += QStringLiteral("\r\n\r\n") + SStaysOpen.arg(Doc().FileName());
            MessageDlg(text, mtError, mbOK);
        }
        return;
    }
    Doc().SetFileName(AFileName);
    SetDocumentName(AFileName);
    AddNewFileName();
    Send(wm_KQDocRead, 1);
    Send(wm_SettingsChanged, olFileLoaded);
}

QString TKQ6350FileManager::LoadXMLFileForController(const QString& AFileName)
{
    TMQXML* d = FEnv.Document ? FEnv.Document : ActiveDocument;
    if (d && IsSameFile(AFileName, d->FileName()))
        return QString();
    if (QString why; DocumentChangeRefused(&why))
        return why;
    TControllerDialogs dialogs;
    // The open document's changes are kept as the automatic saves keep
    // them: written to its file, with the copy of the last explicit save
    // left as it is (the operator can still go back to it).
    if (d && d->IsModified) {
        if (!SaveDocument(2)) {
            dialogs.Texts.prepend(QStringLiteral("The document '%1' could not be saved; '%2' was not opened.")
                                      .arg(d->FileName(), AFileName));
            return dialogs.Texts.join(QStringLiteral("\r\n"));
        }
    }
    // The named file opens as it stands; a copy of its last explicit save
    // stays for the operator (nothing is restored or deleted).
    QString why;
    if (!LoadDocument(AFileName, &why)) {
        if (FLoadRefused)
            return why;
        QString text = CannotOpenText(AFileName);
        if (d && !d->FileName().isEmpty())
            text += QStringLiteral("\r\n\r\n") + SStaysOpen.arg(d->FileName());
        dialogs.Texts.prepend(text);
        return dialogs.Texts.join(QStringLiteral("\r\n"));
    }
    Doc().SetFileName(AFileName);
    SetDocumentName(AFileName);
    AddNewFileName();
    Send(wm_KQDocRead, 1);
    Send(wm_SettingsChanged, olFileLoaded);
    // A file that did not read and gave way to its backup says so.
    return dialogs.Texts.join(QStringLiteral("\r\n"));
}

// ---- new, template, load, save --------------------------------------------------------

void TKQ6350FileManager::bnNewTestClick()
{
    if (DocumentChangeRefused() || CheckIfFileSaved() == mrCancel)
        return;
    QString name = DataFolder() + SNewTest + Doc().XMLFileExtension;
    if (!XMLFileDialog(name, SFilter, Doc().XMLFileExtension, true, DataFolder(),
                       TouchScreenInput ? QStringLiteral("Save New Test As") : SNewTest) ||
        name.trimmed().isEmpty())
        return;
    // A name that cannot be written is refused before anything is cleared,
    // as "Save As" refuses it: the document stays, the dialog waits for
    // another name.
    QString why;
    if (!Doc().CanSave(name, &why)) {
        MessageDlg(SErrWriting.arg(name) + QStringLiteral("\r\n\r\n") + why, mtError, mbOK);
        return;
    }
    if (!MaySaveOverNewTest(name, false)) {
        MessageDlg(NewTestNotSavedOverMessage(name), mtError, mbOK);
        return;
    }
    // The open document gives way now, after the chooser: a DC test or a
    // shorting that began meanwhile keeps it.
    if (DocumentChangeRefused())
        return;
    const QString previous = Doc().FileName();
    Send(wm_KQDocWrite, 24);
    Send(wm_KQDocInit, 0);
    Doc().SetFileName(name);
    if (!SaveDocument(73)) {
        // Not written after all (the saver said why): the previous document
        // opens again from its file, which holds all of its rows (the
        // question above saw to that).
        if (Exists(previous) && LoadDocument(previous)) {
            Doc().SetFileName(previous);
            SetDocumentName(previous);
            Send(wm_KQDocRead, 1);
            MessageDlg(SStaysOpen.arg(previous), mtInformation, mbOK);
        }
        return;
    }
    AddNewFileName();
    Finish(mrOk);
}

void TKQ6350FileManager::bnLoadFromTemplateClick()
{
    if (DocumentChangeRefused() || CheckIfFileSaved() == mrCancel)
        return;
    const QString folder = TouchScreenInput ? DataFolder() : TemplatesFolder();
    QString templ = TemplatesFolder() + SNewTest + Doc().XMLFileExtension;
    if (!XMLFileDialog(templ, SFilter, Doc().XMLFileExtension, false, folder,
                       QStringLiteral("New Based on Template")) ||
        templ.trimmed().isEmpty())
        return;
    // A template of the templates folder makes its document in the data folder.
    QString name = templ;
    if (templ.contains(TemplatesFolder()))
        name = DataFolder() + NameOfFile(templ);
    // Named as every new document is: companion files of its own.
    name = UniqueFileName(DocumentFileName(name, Doc().XMLFileExtension));
    if (const QString refusal = DocumentNameRefusal(name); !refusal.isEmpty()) {
        MessageDlg(refusal, mtError, mbOK);
        return;
    }
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    if (!LoadDocument(templ)) {
        QGuiApplication::restoreOverrideCursor();
        if (!FLoadRefused)
            MessageDlg(CannotOpenText(templ), mtError, mbOK);
        return;
    }
    Doc().SetFileName(name);
    // The results grid keeps its header and one empty row.
    const TXMLNode node = TMQXML::GetXMLNode(Doc().Data(), QStringLiteral("KQ/MeasData/Grid"), false);
    if (node) {
        const TXMLGridType grid(node);
        grid.SetRowCount(2);
        if (const TXMLRType row = grid.R().Items(0)) {
            const int cols = grid.Headers().Count();
            row.ClearAttributes();
            for (int c = 0; c < cols; ++c)
                row.SetCells(c, QString());
        }
    }
    Send(wm_KQDocRead, 2);
    Send(wm_KQDocWrite, 24);
    AddNewFileName();
    bnSaveClick();
    QGuiApplication::restoreOverrideCursor();
    Finish(mrOk);
}

void TKQ6350FileManager::bnLoadClick()
{
    if (DocumentChangeRefused() || CheckIfFileSaved() == mrCancel)
        return;
    QString name = TouchScreenInput ? QStringLiteral("*.xml") : QString();
    if (!XMLFileDialog(name, SFilter, Doc().XMLFileExtension, false, DataFolder(), QStringLiteral("Load Test")) ||
        name.trimmed().isEmpty())
        return;
    // Every act from here on asks whether the open document may give way
    // (a DC test or a shorting may have begun while the chooser was open).
    if (DocumentChangeRefused())
        return;
    bool refused = false;
    CheckFileToRestore(name, false, &refused);
    if (refused || !LoadDocument(name)) {
        if (!refused && !FLoadRefused)
            MessageDlg(CannotOpenText(name), mtError, mbOK);
        return;
    }
    SetDocumentName(name);
    Send(wm_KQDocRead, 8);
    AddNewFileName();
    Finish(mrOk);
}

void TKQ6350FileManager::bnSaveClick()
{
    if (IsNewTest()) {
        bnSaveAsClick();
        return;
    }
    // A save that did not write keeps the dialog open for "Save As".
    if (!SaveDocument(72))
        return;
    Finish(mrCancel);
}

void TKQ6350FileManager::bnSaveAsClick()
{
    SaveAsResult = mrCancel;
    const QString current = Doc().FileName();
    QString name;
    if (IsNewTest())
        name = DataFolder() + SNewTest + Doc().XMLFileExtension;
    else if (Exists(current))
        name = current;
    else
        name = DataFolder() + NameOfFile(current);
    const QString folder = TouchScreenInput ? FolderOfFile(name) : DataFolder();
    if (!XMLFileDialog(name, SFilter, Doc().XMLFileExtension, true, folder,
                       TouchScreenInput ? QStringLiteral("Save Test As") : QStringLiteral("Save As")) ||
        name.trimmed().isEmpty())
        return;
    // The document is saved under the new name first; a save that fails
    // changes nothing (the document keeps its file, its changes stay there
    // and the question before another document is still asked).
    bool saved = false;
    CopyAllFiles(name, &saved, TCopyName::TakeName);
    if (!saved)
        return;
    SaveAsResult = mrOk;
    // The previous file goes back to its last explicit save (unless it is
    // the file just saved).
    if (!IsSameFile(current, DocumentFileName(name, Doc().XMLFileExtension)))
        DoRestoreFile(current);
    Doc().SetFileName(DocumentFileName(name, Doc().XMLFileExtension));
    Doc().KQ().SetName(ExtractFileTitle(name, true, Doc().XMLFileExtension));
    Send(wm_KQDocRead, 0);
    AddNewFileName();
    Doc().DeleteSaveFile();
    SettingsChanged(true, 0);
    Finish(mrCancel);
}

// ---- copies --------------------------------------------------------------------------

bool TKQ6350FileManager::CopyAllFiles(const QString& ADest, bool* DocumentSaved, TCopyName Name)
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const QString dest = DocumentFileName(ADest, Doc().XMLFileExtension);
    const QString folder = FolderOfFile(dest);
    bool ok = true;
    const bool quiet = FEnv.RemoteControlled ? FEnv.RemoteControlled() : false;
    auto failed = [&](const QString& Target) {
        ok = false;
        if (!quiet)
            MessageDlg(SErrWriting.arg(Target), mtError, mbOK);
    };
    // Every view writes its part first; the main window then saves the open
    // document: "Save As" explicitly under its new name, a copy's document
    // as the automatic saves do, in its own file with the copy of its last
    // explicit save kept.
    Send(wm_KQDocWrite, Name == TCopyName::TakeName ? 9 : 2);
    const QString companySource = DataFolder() + Doc().CompanyFile;
    bool saved = false;
    if (!MaySaveOverNewTest(dest, quiet)) {
        // The rows of an earlier test there are never saved over.
        ok = false;
        if (!quiet)
            MessageDlg(NewTestNotSavedOverMessage(dest), mtError, mbOK);
    } else {
        try {
            // A copy leaves the open document where it is (its file, its
            // snapshot, its companions): the next row goes there.
            if (Name == TCopyName::TakeName)
                Doc().Save(dest, true, true);
            else
                Doc().SaveCopy(dest, true, true);
            saved = true;
        } catch (const std::exception&) {
            failed(dest);
        }
    }
    if (DocumentSaved)
        *DocumentSaved = saved;
    if (!saved) {
        // Nothing goes beside a document that was not written.
        QGuiApplication::restoreOverrideCursor();
        return false;
    }
    auto copy = [&](const QString& Source, const QString& Target) {
        // Nothing to copy without a source.
        if (!Exists(Source) || IsSameFile(Source, Target) || Exists(Target))
            return;
        if (!QFile::copy(Source, Target))
            failed(Target);
    };
    if (!Doc().CompanyFile.isEmpty())
        copy(companySource, folder + Doc().CompanyFile);
    if (!Doc().XSLStyleSheetFile.isEmpty()) {
        const QString program = FEnv.ProgramFolder.isEmpty() ? GetExeFolder() : IncludeTrailingSlash(FEnv.ProgramFolder);
        copy(program + Doc().XSLStyleSheetFile, folder + Doc().XSLStyleSheetFile);
    }
    QGuiApplication::restoreOverrideCursor();
    return ok;
}

void TKQ6350FileManager::bnCopyToUSBClick()
{
    SaveAsResult = mrCancel;
    const QString target = USBDriveDetect1->FindUSBDrive();
    if (target.isEmpty())
        return;
    QString name = IsNewTest() ? target + SNewTest + Doc().XMLFileExtension : target + NameOfFile(Doc().FileName());
    const QString folder = TouchScreenInput ? FolderOfFile(name) : target;
    if (!XMLFileDialog(name, SFilter, Doc().XMLFileExtension, true, folder,
                       TouchScreenInput ? QStringLiteral("Save Test As") : QStringLiteral("Save As")) ||
        name.trimmed().isEmpty())
        return;
    SaveAsResult = mrOk;
    // A copy: the open document and its file stay as they are (no restore
    // of its last explicit save, which would take its rows since then out
    // of the file the next rows go to).
    CopyAllFiles(name);
    Finish(mrCancel);
}

// ---- CSV export ------------------------------------------------------------------------

QString TKQ6350FileManager::CSVFileOf(const QString& AFileName)
{
    const QString title = TitleOf(AFileName);
    return FolderOfFile(AFileName) + title + QLatin1Char('/') + title + QStringLiteral(".csv");
}

QString TKQ6350FileManager::ListSeparatorOf(const QLocale& L)
{
    return L.decimalPoint() == QStringLiteral(",") ? QStringLiteral(";") : QStringLiteral(",");
}

namespace {

bool WriteUtf8(QIODevice& File, const QString& Text)
{
    const QByteArray bytes = Text.toUtf8();
    return File.write(bytes) == bytes.size();
}

// The columns of the operator's and the program's text: the time, the sample,
// the test cell and the comment of each results grid (headers compared
// without regard to case or surrounding blanks). Their cells are never read
// as numbers, whatever they begin with.
bool IsCSVTextColumn(const QString& Header)
{
    static const QStringList texts = {QStringLiteral("Time"), QStringLiteral("Sample"), QStringLiteral("Test Cell"),
                                      QStringLiteral("Comment"), QStringLiteral("Descr."), QStringLiteral("Conn."),
                                      QStringLiteral("Label")};
    return texts.contains(Header.trimmed(), Qt::CaseInsensitive);
}

// A cell of a number column that is a number: it looks numeric and reads as a
// value with an optional SI prefix and unit, whatever its digits look like
// (a permittivity "2.010" is a number, not a date).
bool CSVNumberCell(const QString& Text, double& V, QString& Unit)
{
    return LooksNumeric(Text) && StrToFloatSIUnit(Text, V, Unit);
}

// One grid element as separated text (UTF-8, written to File). A text column
// (IsCSVTextColumn) keeps every cell as the document holds it and its header
// bare; in every other column the header gets the unit of the column's first
// number with one in brackets, and a number cell becomes a plain number of
// the locale (its decimal sign) in that unit: its SI prefix taken in, a
// temperature in another unit converted (CSVValueInUnit). A cell that is not
// a number ("--", empty) or whose unit converts to none of the header's
// stays as the document holds it. Cells and headers are quoted as the grid's
// CSV text quotes them. False when the file refused a write.
bool GridToCSV(const TXMLNode& Grid, QChar Sep, const QLocale& L, QIODevice& File)
{
    if (!Grid)
        return true;
    const TXMLNode headers = Grid.FindChild(QStringLiteral("Headers"));
    const std::vector<TXMLNode> rows = Grid.ChildElements(QStringLiteral("R"));
    int cols = headers ? headers.AttributeCount() : 0;
    for (const TXMLNode& r : rows)
        cols = std::max(cols, r.AttributeCount());
    std::vector<QString> names(static_cast<size_t>(cols));
    std::vector<QByteArray> utf8Names(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) {
        names[size_t(c)] = GridCellName(QLatin1Char('C'), c);
        utf8Names[size_t(c)] = names[size_t(c)].toUtf8();
    }
    // The cells of a row as the grid element writes them, in one pass over the row.
    std::vector<QString> leading;
    auto readRow = [&](const TXMLNode& Row) {
        leading.clear();
        return Row.ReadLeadingAttributes(utf8Names, leading);
    };
    auto cell = [&](const TXMLNode& Row, int Read, int C) {
        return C < Read ? leading[size_t(C)] : Row.Attribute(names[size_t(C)]);
    };
    // The header line comes first and names the unit of a column as its
    // first number with a unit gives it: the units are looked up before the
    // rows are written (the columns still without one, until all have one),
    // so that no long table is held as text.
    std::vector<bool> text(static_cast<size_t>(cols), false);
    for (int c = 0; c < cols && headers; ++c)
        text[size_t(c)] = IsCSVTextColumn(headers.Attribute(names[size_t(c)]));
    std::vector<QString> units(static_cast<size_t>(cols));
    int missing = int(std::count(text.begin(), text.end(), false));
    for (size_t i = 0; i < rows.size() && missing > 0; ++i) {
        const int read = readRow(rows[i]);
        for (int c = 0; c < cols; ++c) {
            if (text[size_t(c)] || !units[size_t(c)].isEmpty())
                continue;
            double v = 0;
            QString unit;
            if (CSVNumberCell(cell(rows[i], read, c), v, unit)) {
                units[size_t(c)] = unit.trimmed();
                missing -= units[size_t(c)].isEmpty() ? 0 : 1;
            }
        }
    }
    QString line;
    for (int c = 0; c < cols; ++c) {
        QString h = headers ? headers.Attribute(names[size_t(c)]) : QString();
        if (!units[size_t(c)].isEmpty())
            h += QStringLiteral(" [%1]").arg(units[size_t(c)]);
        if (c > 0)
            line += Sep;
        AppendCSVCell(line, h, h, Sep);
    }
    if (!WriteUtf8(File, line + QStringLiteral("\r\n")))
        return false;
    // Each row is made in one reused line and written as it is made.
    for (const TXMLNode& r : rows) {
        line.truncate(0);
        const int read = readRow(r);
        for (int c = 0; c < cols; ++c) {
            const QString value = cell(r, read, c);
            if (c > 0)
                line += Sep;
            double v = 0;
            QString unit;
            if (!text[size_t(c)] && CSVNumberCell(value, v, unit) &&
                CSVValueInUnit(v, unit.trimmed(), units[size_t(c)]))
                line += L.toString(v, 'g', 15);
            else
                AppendCSVCell(line, value, value, Sep);
        }
        line += QStringLiteral("\r\n");
        if (!WriteUtf8(File, line))
            return false;
    }
    return true;
}

}  // namespace

bool TKQ6350FileManager::SaveAsCSV(const QString& AFileName)
{
    const QString file = CSVFileOf(AFileName);
    QDir().mkdir(FolderOfFile(file));
    QLocale locale = FEnv.CSVLocale ? *FEnv.CSVLocale : QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString sep = ListSeparatorOf(locale);
    const QChar cellSep = sep.front();

    const TXMLNode dut = TMQXML::GetXMLNode(Doc().Data(), QStringLiteral("DUTGeneral"), false);
    auto value = [&](const QString& Name) {
        const TXMLNode n = dut ? dut.FindChild(Name) : TXMLNode();
        return n ? n.Attribute(QStringLiteral("Value")) : QString();
    };
    QString out;
    // A value holding the separator, a quote or a line break is quoted as a
    // table's text cell is, so that it stays in its one field.
    auto line = [&](const QString& Title, const QString& Value, const QString& Before = QString()) {
        out += Title + sep + Before;
        AppendCSVCell(out, Value, Value, cellSep);
        out += sep + QStringLiteral("\r\n");
    };
    out += QStringLiteral("Device under Test DUT\r\n\r\n");
    line(QStringLiteral("Apparatus"), value(QStringLiteral("Type")));
    line(QStringLiteral("Manufacturer"), value(QStringLiteral("Manufacturer")));
    line(QStringLiteral("Customer"), value(QStringLiteral("User")));
    line(QStringLiteral("Location"), value(QStringLiteral("Location")));
    line(QStringLiteral("Built"), value(QStringLiteral("Built")));
    line(QStringLiteral("SerialNo"), value(QStringLiteral("SerialNo")));
    line(QStringLiteral("Material"), value(QStringLiteral("Material")));
    line(QStringLiteral("Sample Taken By"), value(QStringLiteral("Description")));
    line(QStringLiteral("Quantity"), value(QStringLiteral("Quantity")));
    line(QStringLiteral("Container"), value(QStringLiteral("Container")));
    line(QStringLiteral("AnalysisNo"), value(QStringLiteral("AnalysisNo")));
    line(QStringLiteral("Operator"), value(QStringLiteral("Operator")));
    line(QStringLiteral("Supervisor"), value(QStringLiteral("Supervisor")));
    line(QStringLiteral("JobNo"), value(QStringLiteral("Job")));
    line(QStringLiteral("Notes"), value(QStringLiteral("Notes")), QStringLiteral("\r\n"));
    out += QStringLiteral("\nMeasurements C Tan\u03b4 \r\n");

    // Written as it is made: a long table is never held as one text and
    // again as its UTF-8 copy.
    const TXMLNode grid = TMQXML::GetXMLNode(Doc().Data(), QStringLiteral("KQ/MeasData/Grid"), false);
    const TXMLNode dcGrid =
        TMQXML::GetXMLNode(Doc().Data(), QStringLiteral("XML6351/DCResistivity/MeasData/Grid"), false);
    QFile f(file);
    const bool written = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && WriteUtf8(f, out) &&
                         GridToCSV(grid, cellSep, locale, f) &&
                         WriteUtf8(f, QStringLiteral("\nMeasurements DC Resistivity\n\r\n")) &&
                         GridToCSV(dcGrid, cellSep, locale, f) && f.flush();
    if (!written) {
        // Also an automatic save's export (a new cell's save): no waiting box.
        MessageDlgUnasked(SErrWriting.arg(file), mtError, mbOK);
        return false;
    }
    return true;
}

// ---- report --------------------------------------------------------------------------

void TKQ6350FileManager::bnPrintClick()
{
    const int state = bnPrint->State();
    bnPrint->SetState(0);
    if (state == 2)
        ShowCurve();
    else
        ShowReport();
}

void TKQ6350FileManager::ShowReport()
{
    Send(wm_KQDocPrint, 0);
    Finish(mrCancel);
}

void TKQ6350FileManager::ShowCurve()
{
    Send(wm_KQDocWrite, 4);
    const QString picture = ChangeFileExtension(QFileInfo(Doc().FileName()).absoluteFilePath(), QStringLiteral(".jpg"));
    if (FEnv.OpenFile)
        FEnv.OpenFile(picture);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(picture));
    Finish(mrCancel);
}

// ---- the one instance ----------------------------------------------------------------

TKQ6350FileManager* KQ6350FileManager()
{
    if (!GFileManager)
        GFileManager = new TKQ6350FileManager(nullptr, GEnv);
    return GFileManager;
}

bool KQ6350FileManagerExists() { return GFileManager != nullptr; }

void FreeKQ6350FileManager()
{
    delete GFileManager;
    GFileManager = nullptr;
}

void SetKQ6350FileManagerEnvironment(const TFileManagerEnvironment& Env) { GEnv = Env; }

void RenameLastFile(const QString& From, const QString& To)
{
    auto rename = [&](QStringList& Files) {
        bool changed = false;
        for (QString& e : Files)
            if (IsSameFile(e, From)) {
                e = To;
                changed = true;
            }
        return changed;
    };
    if (GFileManager) {
        if (rename(GFileManager->LastFiles))
            GFileManager->SaveLastFiles();
        return;
    }
    const QString settings =
        !GEnv.SettingsFolder.isEmpty() ? IncludeTrailingSlash(GEnv.SettingsFolder) : FolderOfFile(KQWinCFGFileName);
    QFile f(settings + QStringLiteral("LastFiles.cfg"));
    if (!f.open(QIODevice::ReadOnly))
        return;
    QStringList files = ReadLastFiles(f.read(64 * 1024));
    f.close();
    if (rename(files) && f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(LastFilesText(files));
}

void ConnectFileManager(TKQ6350Environment& Env)
{
    Env.CreateFileManager = [] { KQ6350FileManager(); };
    Env.LoadXMLFile = [](const QString& FileName) {
        KQ6350FileManager()->LoadXMLFile(FileName);
        return ActiveDocument && IsSameFile(ActiveDocument->FileName(), FileName);
    };
    // A run's step opens a cell's document as a controller does: no
    // question waits in the step, and what went wrong is told without
    // modality.
    Env.LoadXMLFileForRun = [](const QString& FileName) {
        if (const QString error = KQ6350FileManager()->LoadXMLFileForController(FileName); !error.isEmpty())
            MessageDlgUnasked(error, mtError, mbOK);
        return ActiveDocument && IsSameFile(ActiveDocument->FileName(), FileName);
    };
}

// ---- the main window's requests ----------------------------------------------------------

void TKQ6350MainAnalyzer::ShowFileManager()
{
    TKQ6350FileManager* m = KQ6350FileManager();
    m->SetStartup(false);
    m->ShowModal();
}

int TKQ6350MainAnalyzer::CheckIfFileSaved(bool Closing)
{
    const int r = KQ6350FileManager()->CheckIfFileSaved(Closing);
    return r == mrNone ? int(mrNo) : r;  // nothing to ask: go on
}

bool TKQ6350MainAnalyzer::ExportCSV(const QString& DocumentFile) { return KQ6350FileManager()->SaveAsCSV(DocumentFile); }
