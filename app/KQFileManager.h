#pragma once
// The file manager: the dialog through which the operator creates, opens,
// saves, copies to a USB stick and exports measurement documents. It works on
// the program's one document (TMQXML) and never reads document content
// itself: it names the document, asks it to load or save, and tells the
// registered windows over the notification bus to write their parts into the
// document (wm_KQDocWrite), read them back (wm_KQDocRead), put default
// content into a new one (wm_KQDocInit) or save it (wm_KQDocSave; the main
// window is the only saver).
//
// It keeps the recent documents in "LastFiles.cfg" in the settings folder
// (one full path a line, most recent first, at most four; three are offered).
// The document's pre-change copy is always TMQXML::GetSaveFile of the file
// in question, and only when that copy is the document's own
// (TMQXML::IsCopyOfAnother); a restore renames the copy over the file in one
// step.
//
// One instance for the run (KQ6350FileManager()), shown modally: ModalResult
// mrOk when a document was created or loaded, mrCancel otherwise. Main
// thread only.
#include "app/core/USBDriveDetect.h"
#include "platform/Messages.h"
#include "platform/gui/Forms.h"

#include <QLocale>
#include <QStringList>

#include <functional>
#include <optional>

class TMQXML;
class TPanelButton;
class TWinMsgList;
struct TKQ6350Environment;

// What the file manager needs from its surroundings; every member may stay
// unset and then takes the program's own.
struct TFileManagerEnvironment {
    TMQXML* Document = nullptr;  // unset: ActiveDocument
    TWinMsgList* Bus = nullptr;  // unset: the bus of KQGlobal
    QString DataFolder;          // unset: DataPath
    QString TemplatesFolder;     // unset: TemplatesPath
    QString SettingsFolder;      // unset: the folder of the settings file
    QString ProgramFolder;       // the style sheet's source; unset: the program's folder
    // TKQGlobal::SettingsChanged; unset: KQGlobal's.
    std::function<void(bool Storing, uint16_t LParam)> SettingsChanged;
    // The remote controller holds the program (copy errors are not shown).
    std::function<bool()> RemoteControlled;
    // No heating place is selected any more (a recent document was opened);
    // unset: the analyzer data module's, when there is one.
    std::function<void()> ClearHeatingSelection;
    // Why the open document may not give way to another now; unset: the
    // analyzer data module's DocumentChangeRefusal, when there is one.
    std::function<QString()> DocumentChangeRefusal;
    // Opens a file with its desktop program; unset: the desktop services.
    std::function<bool(const QString& File)> OpenFile;
    // The mounted volumes for the USB detection; unset: the machine's.
    TUSBDriveDetect::TVolumeSource Volumes;
    // Numbers of the CSV export; unset: the system's locale.
    std::optional<QLocale> CSVLocale;
};

class TKQ6350FileManager : public TForm {
    Q_OBJECT
public:
    static constexpr int ShownLastFiles = 3;  // history buttons
    static constexpr int FormWidth = 266, FormHeight = 517;

    explicit TKQ6350FileManager(TComponent* AOwner = nullptr, TFileManagerEnvironment Env = {});
    ~TKQ6350FileManager() override;
    QString ClassName() const override { return QStringLiteral("TKQ6350FileManager"); }

    TPanelButton *bnNewTest, *bnLoadFromTemplate, *bnLoad, *bnSave, *bnSaveAs, *bnCopyToUSB, *bnPrint;
    TPanelButton *bnHis1, *bnHis2, *bnHis3;
    TUSBDriveDetect* USBDriveDetect1;

    QStringList LastFiles;
    QString LastFilesName;
    int SaveAsResult = mrCancel;

    // The pre-change copy of a document file; empty when the copy there
    // belongs to another document of the same title.
    QString SaveFileOf(const QString& AFileName) const;
    // A document never named ("New Test").
    bool IsNewTest() const;

    void SetStartup(bool IsStartup);
    // Before the document gives way: asks "...is not saved" when it has
    // changes since its last explicit save. mrYes when saved (or "Save As"'s
    // result for a "New Test"), mrNo when it went back to that save,
    // mrCancel when the caller must stop: Cancel, or a save that did not
    // write the file (the operator is told; the document stays open).
    // Closing: asked by the program's close, which has ended every run and
    // closed the tester before it asks (no test records into the document
    // any more; one in its end pause only waits for its outputs to go off),
    // so the No is never refused there.
    int CheckIfFileSaved(bool Closing = false);
    // The restore question for AFile (or, AbandonChangement, the abandon
    // question for the open document): the answer goes on to AFile's
    // content, which the open document may give way to only now; Refused:
    // it may not (the operator told), the caller stops.
    bool CheckFileToRestore(const QString& AFile, bool AbandonChangement, bool* Refused = nullptr);
    bool DoRestoreFile(const QString& AFileName);
    void AddNewFileName();
    // Writes LastFiles to LastFilesName.
    void SaveLastFiles();
    void LoadFileClick(TPanelButton* Sender, bool AbandonChangement);
    void LoadXMLFile(const QString& AFileName);
    // A remote controller's LOAD: LoadXMLFile without a question to the
    // operator. Unsaved changes of the open document are saved as the
    // automatic saves save them (the copy of its last explicit save stays);
    // the named file opens as it stands (a copy of its last explicit save
    // stays too). No message box: the texts of what went wrong are returned
    // (empty when the document opened, or was open already).
    QString LoadXMLFileForController(const QString& AFileName);
    void LoadLastFile();
    // False when the CSV file could not be written.
    bool SaveAsCSV(const QString& AFileName);
    void ShowReport();
    void ShowCurve();
    // Copy: a copy of the document saved under ADest (Copy to USB Stick); the
    // open document keeps its name, its file, its snapshot and companions.
    // TakeName ("Save As"): the document saved under ADest takes that name.
    enum class TCopyName { Copy, TakeName };
    // The document saved under ADest with the company picture and the style
    // sheet beside it; false when something was not written. DocumentSaved:
    // whether the document (or its copy) itself was (else it keeps its file
    // and name).
    bool CopyAllFiles(const QString& ADest, bool* DocumentSaved = nullptr, TCopyName Name = TCopyName::Copy);

    // Handlers.
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void bnNewTestClick();
    void bnLoadFromTemplateClick();
    void bnLoadClick();
    void bnSaveClick();
    void bnSaveAsClick();
    void bnCopyToUSBClick();
    void bnPrintClick();
    void bnHis1Click(TPanelButton* Sender);

    // The CSV companion file of a document ("D/T.xml" -> "D/T/T.csv").
    static QString CSVFileOf(const QString& AFileName);
    // The field separator of numbers in a locale: ";" where the decimal sign is ",".
    static QString ListSeparatorOf(const QLocale& L);

protected:
    void showEvent(QShowEvent* e) override;

private:
    TMQXML& Doc() const;
    // The handlers' answers OR'ed (core/KQMessages.h).
    LRESULT Send(uint32_t Msg, int WParam) const;
    // wm_KQDocSave with Flags; false when the saver answered that the
    // document file was not written (it told the operator why).
    bool SaveDocument(int Flags) const;
    void SettingsChanged(bool Storing, uint16_t LParam) const;
    QString DataFolder() const;
    QString TemplatesFolder() const;
    // The act of every road that puts another content in the open
    // document's place (Load, a template, the recent documents, a cell's own
    // document, a controller's LOAD, a run's selection, the No that puts the
    // last explicit save back): DocumentChangeRefused asked now, after every
    // question and chooser the road waited on, then the document (or its
    // backup) loaded. False when refused (FLoadRefused; the operator told,
    // or Why holds the word) or when nothing was loaded, with the reason in
    // FLoadError when a file did not load. Closing: the close's No (see
    // CheckIfFileSaved), never refused.
    bool LoadDocument(const QString& AFileName, QString* Why = nullptr, bool Closing = false);
    // "It is not possible to open file" with the name and the load error.
    QString CannotOpenText(const QString& AFileName) const;
    void SetDocumentName(const QString& AFileName) const;
    void Finish(int Result);
    // The one rule that guards a change of the open document: True when it
    // may not change now (a DC test or a shorting runs), the operator told
    // why (or the reason given in Why instead). Every road asks it at its
    // start and again at the act itself (LoadDocument, New's start of the
    // new document, the No of "not saved?", the restore questions), since
    // a test may begin while a question or a chooser is open.
    bool DocumentChangeRefused(QString* Why = nullptr) const;
    bool RenameCopyOver(const QString& Copy, const QString& AFile) const;

    TFileManagerEnvironment FEnv;
    QString FLoadError;
    bool FLoadRefused = false;  // the last LoadDocument was refused
};

// The one file manager of the run: made on first use (the application as
// owner) and kept; FreeKQ6350FileManager ends it (program end, tests).
TKQ6350FileManager* KQ6350FileManager();
bool KQ6350FileManagerExists();
void FreeKQ6350FileManager();
// A document file renamed: its entry of the recent documents names the new
// file (in the one file manager's list, else in the settings folder's file).
void RenameLastFile(const QString& From, const QString& To);
// The environment the next KQ6350FileManager() is made with (tests).
void SetKQ6350FileManagerEnvironment(const TFileManagerEnvironment& Env);
// Connects the analyzer data module's file-manager hooks (creation, a cell's
// document load) to the one file manager.
void ConnectFileManager(TKQ6350Environment& Env);
