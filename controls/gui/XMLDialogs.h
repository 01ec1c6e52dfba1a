#pragma once
// The program's own touch-screen file dialogs, TXMLOpenDialog and
// TXMLSaveDialog: big buttons, a folder box (the folder's ancestors, the
// mounted volumes and the special folders), our own folder list in report
// view (Name, Size, Type, Date modified) kept fresh by a watcher, a large
// file-name box with the history of the last files, and a preview pane that
// shows a measurement document through its style sheet as rich text, or a
// bitmap as a picture. One instance of each is made on first use and reused;
// main thread only. Paths use "/" as separator.
#include "controls/FileListing.h"
#include "core/WinTools.h"
#include "platform/gui/Forms.h"

#include <QComboBox>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QTreeWidget>

#include <functional>
#include <vector>

class QSplitter;
class QTextBrowser;
class TImageList;
class TLangComponent;
class TPanelButton;
class TFolderBox;

// The special folder names a root may be given as: "rfDesktop", "rfPersonal"
// (documents) and "rfMyComputer" (the file-system root); anything else is a
// path.
QString ResolveSpecialFolder(const QString& NameOrPath);

// The folder list: the entries of one root folder with their path and kind,
// filtered by OnAddFolder, refreshed when the folder changes on disk.
class TFolderList : public QTreeWidget, public TComponent {
    Q_OBJECT
public:
    explicit TFolderList(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TFolderList"); }

    // The root: a folder path or a special folder name. The linked folder box
    // follows it.
    QString Root() const { return FRoot; }
    void SetRoot(const QString& NameOrPath);
    QString RootPath() const { return FRootPath; }
    bool GoUp();  // False at the top

    bool ListFolders = false;  // object types: files, and folders when set
    void Refresh();            // selection kept for entries still there

    const std::vector<TFileListItem>& Items() const { return FItems; }
    const TFileListItem* Selected() const;
    int SelectedIndex() const;
    void SetItemSelected(int Index, bool Value);
    // The first item from Start on (wrapping) whose caption starts with Text
    // (any case); -1 when none.
    int FindCaption(int Start, const QString& Text) const;
    void SortList(int Param, bool DateMode, bool Descending);

    TFolderBox* LinkedBox = nullptr;  // nullptr: unlinked
    bool AutoNavigate = true;

    TCanAddItem OnAddFolder;
    std::function<void()> OnClick, OnDblClick;
    std::function<void(int Column)> OnColumnClick;

private:
    void Rebuild(const QStringList& SelectedPaths);
    QString FRoot, FRootPath;
    std::vector<TFileListItem> FItems;
    QFileSystemWatcher FWatcher;
};

// The folder box: the current folder with its ancestors, the mounted volumes
// and the special folders in its drop-down list.
class TFolderBox : public QComboBox, public TComponent {
    Q_OBJECT
public:
    explicit TFolderBox(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TFolderBox"); }
    QString Path() const { return FPath; }
    void SetPath(const QString& Value);  // no change event
    TFolderList* LinkedList = nullptr;
    std::function<void()> OnChange;      // the operator chose a folder

private:
    void Fill();
    QString FPath;
    bool FFilling = false;
};

class TXMLOpenDialog : public TForm {
    Q_OBJECT
public:
    explicit TXMLOpenDialog(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TXMLOpenDialog"); }

    QWidget* pnHeader;
    TFolderBox* scPath;
    TPanelButton *bnDirUp, *bnNew, *bnMyComputer, *bnHomeFolder, *bnOpen, *bnCancel, *bnHelp, *bnContextMenu;
    QComboBox* cbFileName;
    QLabel* lbFileName;
    TFolderList* lbFiles;
    QSplitter* Splitter1;
    QWidget* pnWeb;
    QLabel* imViewBMP;
    QTextBrowser* WebBrowser1;
    TLangComponent* LangComponent1;
    TImageList* ImageList;  // the buttons' pictures

    QString FileName() const { return FFileName; }
    void SetFileName(const QString& Value);
    QString Path() const;
    void SetPath(const QString& Value);
    QString Filter() const { return FFilter; }
    void SetFilter(const QString& Value);
    QString HomeFolder = QStringLiteral("rfPersonal");
    bool SaveCFGFile = true;
    QString CFGFileName;

    // The history of the file-name box.
    QStringList History() const;
    void SetHistory(const QStringList& Items);

    void UpdateFileName();
    void SelectFileName(const QString& AFileName);
    void ShowPreview();

    // Handlers.
    void scPathChange();
    void bnDirUpClick();
    void bnNewClick();
    void bnMyComputerClick();
    void bnHomeFolderClick();
    void bnOpenClick();
    void bnCancelClick();
    // The edit of the name box; False when the name was not valid.
    bool cbFileNameChange();
    bool lbFilesAddFolder(const QString& ItemPath, bool IsFolder);
    void lbFilesClick();
    virtual void lbFilesDblClick();
    void lbFilesColumnClick(int Column);
    void LangComponent1LanguageChanged();

protected:
    virtual void FormShow();
    void showEvent(QShowEvent* e) override;
    void SetBoxText(const QString& Text);
    void SaveHistory();
    QString FFileName;
    QString FFilter;
    bool FInNameChange = false;
};

class TXMLSaveDialog : public TXMLOpenDialog {
    Q_OBJECT
public:
    explicit TXMLSaveDialog(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TXMLSaveDialog"); }
    void bnSaveClick();
    void lbFilesDblClick() override;

protected:
    void FormShow() override;
};

// The name entry of "New folder" on a touch screen: shows Hint, edits Text,
// True on OK. Installed by the text controls; without it the input query asks.
using TTouchNameInput = std::function<bool(const QString& Hint, QString& Text)>;
void SetTouchNameInput(TTouchNameInput Input);

// The program's two dialogs, made on first use (owner: none, like the
// application's forms), and freeing them.
TXMLOpenDialog* XMLOpenDialog();
TXMLSaveDialog* XMLSaveDialog();
void FreeXMLDialogs();

// The library's file dialog: with touch input the dialogs above, else the
// platform's file prompt. Filter in the form "Name(*.ext)|*.ext|..." or as
// extensions (".xml|.csv"). True when a file was chosen; FileName becomes it.
// In save mode a name with nothing before its extension (HasFileTitle) is
// refused with a message, and so is one whose companions another file would
// share (DocumentNameRefusal by Rule): false, FileName unchanged.
bool XMLFileDialog(QString& FileName, const QString& Filter, const QString& DefaultExt, bool SaveMode,
                   const QString& InitialDir, const QString& Title, TNameRule Rule = TNameRule::Document);
// The "|"-separated extensions of such a filter as the touch dialogs take
// them (".xml|.csv"; "*.*" lists everything).
QString ExtensionsOfFilter(const QString& Filter);
