/*
 * Implements a file open dialog, a save dialog derived from it, and the function that runs either
 * them or the platform's file prompt. A folder list and a folder box point at each other, so that
 * moving in one moves the other, and the dialog combines the box's folder with the typed name into
 * FFileName. UpdateFileName is the meeting point: navigation and typed names end there, and it
 * refreshes the preview. The accept buttons check FFileName, store the history and set the modal
 * result. The two dialogs are created on first use and reused until FreeXMLDialogs, so folder,
 * history and sort flags carry over between calls.
 */
#include "controls/gui/XMLDialogs.h"

#include "controls/gui/PanelButton.h"
#include "core/ControlGlobals.h"
#include "core/Format.h"
#include "core/StrTools.h"
#include "core/WinTools.h"
#include "core/gui/LangComponent.h"
#include "core/gui/ProjectGlyphs.h"
#include "core/gui/WinToolsGui.h"
#include "document/XSLReport.h"
#include "platform/gui/Canvas.h"
#include "platform/gui/ImageList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSplitter>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>

// ---- special folders --------------------------------------------------------------------

QString ResolveSpecialFolder(const QString& NameOrPath)
{
    // A standard location can be empty or name a folder that is not there; the home folder then
    // takes its place, so callers get a folder they can list.
    auto existing = [](QStandardPaths::StandardLocation l) {
        const QString p = QStandardPaths::writableLocation(l);
        return !p.isEmpty() && QFileInfo(p).isDir() ? p : QDir::homePath();
    };
    if (NameOrPath.compare(QLatin1String("rfDesktop"), Qt::CaseInsensitive) == 0)
        return existing(QStandardPaths::DesktopLocation);
    if (NameOrPath.compare(QLatin1String("rfPersonal"), Qt::CaseInsensitive) == 0)
        return existing(QStandardPaths::DocumentsLocation);
    if (NameOrPath.compare(QLatin1String("rfMyComputer"), Qt::CaseInsensitive) == 0)
        return QDir::rootPath();
    return NameOrPath;
}

namespace {

// The dialogs' own button pictures: 4 up, 5 new folder, 6 computer, 7 home;
// 0..3 are the shared Cancel, help, open and save pictures.
QImage DialogGlyph(int Index)
{
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(0);
    TCanvas c(&img);
    const TColor ink = RGBColor(32, 32, 48), folder = RGBColor(230, 190, 60), navy = RGBColor(20, 50, 140);
    const TColor green = RGBColor(20, 140, 40);
    auto box = [&](int l, int t, int r, int b, TColor fill) {
        c.Brush = TBrush{fill, bsSolid};
        c.Pen = TPen{ink, 1, psSolid};
        c.Rectangle(l, t, r, b);
    };
    auto poly = [&](std::vector<QPoint> pts, TColor fill) {
        c.Brush = TBrush{fill, bsSolid};
        c.Pen = TPen{fill, 1, psSolid};
        c.Polygon(pts);
    };
    auto folderShape = [&] {
        box(2, 10, 28, 28, folder);
        box(2, 7, 12, 11, folder);
    };
    // Index counts from 0 within these four drawings. MakeDialogImages appends them after the four
    // shared pictures, so case 0 becomes image 4.
    switch (Index) {
    case 0:  // up
        folderShape();
        poly({{15, 2}, {25, 12}, {19, 12}, {19, 22}, {11, 22}, {11, 12}, {5, 12}}, green);
        break;
    case 1:  // new folder
        folderShape();
        c.Brush = TBrush{green, bsSolid};
        c.FillRect(Rect(19, 3, 23, 19));
        c.FillRect(Rect(13, 9, 29, 13));
        break;
    case 2:  // computer
        box(3, 3, 29, 21, RGBColor(180, 210, 250));
        c.Brush = TBrush{navy, bsSolid};
        c.FillRect(Rect(13, 21, 19, 25));
        box(7, 25, 25, 29, RGBColor(170, 170, 170));
        break;
    case 3:  // home
        poly({{16, 2}, {30, 15}, {2, 15}}, RGBColor(200, 30, 30));
        box(6, 15, 26, 30, RGBColor(250, 250, 250));
        box(13, 20, 19, 30, navy);
        break;
    }
    return img;
}

TImageList* MakeDialogImages(TComponent* Owner)
{
    auto* list = new TImageList(32, 32, Owner);
    list->SetName(QStringLiteral("imXMLDialogs"));
    // The order of both loops fixes the image numbers, and the enum below has to match it: picture
    // 14 is added second and so is imgHelp = 1.
    for (int i : {0, 14, 11, 15})  // Cancel, help, open, save
        list->Add(ButtonImage32(i));
    for (int i = 0; i < 4; ++i)
        list->Add(DialogGlyph(i));
    return list;
}

enum { imgCancel = 0, imgHelp = 1, imgOpen = 2, imgSave = 3, imgUp = 4, imgNew = 5, imgComputer = 6, imgHome = 7 };

QString CleanFolder(const QString& Path)
{
    // Cleaning drops a trailing slash and resolves dots, so \"/data/x/../y/\" becomes \"/data/y\"
    // and paths can be compared and joined as text.
    QString p = QDir::cleanPath(QDir::fromNativeSeparators(Path));
    return p;
}

// The shared sort state of every dialog list: the mode (0 text, 2 date) and
// one descending flag per column.
int g_sortMode = 0;
bool g_descending[4] = {false, false, false, false};

// Text input used by the New button on a touch screen; while it is empty, the plain input query is
// used instead.
TTouchNameInput g_touchInput;

}  // namespace

void SetTouchNameInput(TTouchNameInput Input) { g_touchInput = std::move(Input); }

// ---- folder list -----------------------------------------------------------------------

TFolderList::TFolderList(TComponent* AOwner, QWidget* Parent) : QTreeWidget(Parent), TComponent(AOwner)
{
    setColumnCount(4);
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"),
                     QStringLiteral("Date modified")});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(true);
    setColumnWidth(0, 118);
    setColumnWidth(1, 52);
    setColumnWidth(2, 66);
    // The handler is looked up when the signal arrives, so it can be assigned or replaced after
    // construction.
    connect(header(), &QHeaderView::sectionClicked, this, [this](int c) {
        if (OnColumnClick)
            OnColumnClick(c);
    });
    connect(this, &QTreeWidget::itemClicked, this, [this] {
        if (OnClick)
            OnClick();
    });
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (OnDblClick)
            OnDblClick();
    });
    // A change in the shown folder made by another program reloads the list. SetRoot keeps the
    // watcher on the current folder.
    connect(&FWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { Refresh(); });
}

void TFolderList::SetRoot(const QString& NameOrPath)
{
    // A name that does not lead to an existing folder is ignored, and the list stays where it was.
    // FRoot keeps the name as given, for example rfDesktop, while FRootPath holds the resolved
    // path.
    const QString path = CleanFolder(ResolveSpecialFolder(NameOrPath));
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return;
    FRoot = NameOrPath;
    FRootPath = path;
    const QStringList watched = FWatcher.directories();
    if (!watched.isEmpty())
        FWatcher.removePaths(watched);
    FWatcher.addPath(path);
    // Rebuilding with no paths drops the selection, so Refresh finds nothing to restore, even when
    // the same folder is set again.
    Rebuild({});
    Refresh();
    // This does not loop back: the box's SetPath only refills its entries, and the box calls
    // SetRoot only when the user activates an entry.
    if (LinkedBox)
        LinkedBox->SetPath(FRootPath);
}

bool TFolderList::GoUp()
{
    QDir d(FRootPath);
    // At the file system root cdUp fails, and the list stays where it is.
    if (FRootPath.isEmpty() || !d.cdUp())
        return false;
    SetRoot(d.absolutePath());
    return true;
}

void TFolderList::Refresh()
{
    // Rows refer to FItems by index, so the selected paths have to be collected before FItems is
    // replaced. The selection is then restored by path, because an item's index may differ in the
    // new listing.
    QStringList sel;
    for (QTreeWidgetItem* it : selectedItems()) {
        const int i = it->data(0, Qt::UserRole).toInt();
        if (i >= 0 && i < int(FItems.size()))
            sel << FItems[size_t(i)].Path;
    }
    FItems = FRootPath.isEmpty() ? std::vector<TFileListItem>{} : ListFolder(FRootPath, ListFolders, OnAddFolder);
    Rebuild(sel);
}

void TFolderList::Rebuild(const QStringList& SelectedPaths)
{
    clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(qsizetype(FItems.size()));
    for (size_t i = 0; i < FItems.size(); ++i) {
        const TFileListItem& f = FItems[i];
        auto* it = new QTreeWidgetItem(QStringList{f.Name, f.SubItems.value(0), f.SubItems.value(1), f.SubItems.value(2)});
        // The item's index in FItems is stored in the row; selection, Refresh and SetItemSelected
        // find the item through it. FItems must therefore not be reordered without a Rebuild.
        it->setData(0, Qt::UserRole, int(i));
        it->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        if (f.IsFolder) {
            QFont b = font();
            b.setBold(true);
            it->setFont(0, b);
        }
        rows.append(it);
    }
    addTopLevelItems(rows);
    // Selecting comes after the rows are added, since an item outside a tree cannot be selected.
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SelectedPaths.contains(FItems[i].Path))
            rows[qsizetype(i)]->setSelected(true);
}

// The pointer goes into FItems and is dead after the next Refresh or SortList, so callers must not
// keep it.
const TFileListItem* TFolderList::Selected() const
{
    const int i = SelectedIndex();
    return i < 0 ? nullptr : &FItems[size_t(i)];
}

int TFolderList::SelectedIndex() const
{
    const QList<QTreeWidgetItem*> sel = selectedItems();
    if (sel.isEmpty())
        return -1;
    const int i = sel.front()->data(0, Qt::UserRole).toInt();
    return i >= 0 && i < int(FItems.size()) ? i : -1;
}

void TFolderList::SetItemSelected(int Index, bool Value)
{
    for (int r = 0; r < topLevelItemCount(); ++r) {
        QTreeWidgetItem* it = topLevelItem(r);
        if (it->data(0, Qt::UserRole).toInt() == Index) {
            // Selecting from code does not raise itemClicked, so OnClick is not called and the
            // dialog's file name is unaffected. AutoNavigate decides whether the row is also
            // scrolled into view.
            it->setSelected(Value);
            if (Value && AutoNavigate)
                scrollToItem(it);
        }
    }
}

int TFolderList::FindCaption(int Start, const QString& Text) const
{
    const int n = int(FItems.size());
    if (n == 0 || Text.isEmpty())
        return -1;
    Start = std::clamp(Start, 0, n - 1);
    for (int k = 0; k < n; ++k) {
        // The search wraps around: with five items and Start 3 the order is 3, 4, 0, 1, 2. The
        // first name beginning with Text wins, whatever its case.
        const int i = (Start + k) % n;
        if (FItems[size_t(i)].Name.startsWith(Text, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

void TFolderList::SortList(int Param, bool DateMode, bool Descending)
{
    QStringList sel;
    if (const TFileListItem* s = Selected())
        sel << s->Path;
    // A stable sort keeps items that compare equal in their former order, so sorting by type after
    // name leaves the names ordered within a type. The order lasts until Refresh reads the folder
    // again.
    std::stable_sort(FItems.begin(), FItems.end(), [&](const TFileListItem& a, const TFileListItem& b) {
        return CompareListItems(a, b, Param, DateMode, Descending) < 0;
    });
    Rebuild(sel);
}

// ---- folder box ----------------------------------------------------------------------------

TFolderBox::TFolderBox(TComponent* AOwner, QWidget* Parent) : QComboBox(Parent), TComponent(AOwner)
{
    setMaxVisibleItems(22);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(18);
    setFont(f);
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        if (FFilling)
            return;
        // The path is copied out first because SetPath clears the entries. Separators carry no
        // data, so an empty path means there is nowhere to go.
        const QString p = itemData(i).toString();
        if (p.isEmpty())
            return;
        SetPath(p);
        if (LinkedList)
            LinkedList->SetRoot(p);
        if (OnChange)
            OnChange();
    });
}

void TFolderBox::SetPath(const QString& Value)
{
    FPath = CleanFolder(Value);
    Fill();
}

void TFolderBox::Fill()
{
    // Marks the refill, so that the activated handler ignores anything that arrives while the
    // entries are incomplete.
    FFilling = true;
    clear();
    // The ancestors, the root first, each indented by its depth.
    QStringList chain;
    // For \"/data/reports\" the chain becomes \"/\", \"/data\", \"/data/reports\", shown with 0, 2
    // and 4 leading spaces, and the last one is made current. The walk ends at the root or where a
    // path is its own parent, which would otherwise repeat without end.
    for (QString p = FPath; !p.isEmpty();) {
        chain.prepend(p);
        const QString up = QFileInfo(p).path();
        if (up == p || p == QDir::rootPath())
            break;
        p = up;
    }
    int current = -1;
    for (int d = 0; d < chain.size(); ++d) {
        // The root has no file name of its own, so its whole path is shown.
        const QString name = d == 0 ? chain[d] : QFileInfo(chain[d]).fileName();
        addItem(QString(d * 2, QLatin1Char(' ')) + name, chain[d]);
        current = count() - 1;
    }
    insertSeparator(count());
    QStringList volumes;
    // A volume that is not ready is left out, and a root path mounted more than once is listed
    // once.
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes())
        if (v.isValid() && v.isReady() && !volumes.contains(v.rootPath()))
            volumes << v.rootPath();
    std::sort(volumes.begin(), volumes.end());
    for (const QString& v : volumes)
        addItem(v, v);
    insertSeparator(count());
    addItem(QStringLiteral("Desktop"), ResolveSpecialFolder(QStringLiteral("rfDesktop")));
    addItem(QStringLiteral("Documents"), ResolveSpecialFolder(QStringLiteral("rfPersonal")));
    // With an empty path there is no chain, current is still -1 and nothing is selected.
    setCurrentIndex(current);
    FFilling = false;
}

// ---- the open dialog ----------------------------------------------------------------------

namespace {

TPanelButton* MakeButton(TXMLOpenDialog* Form, QWidget* Parent, const QString& Name, const QString& Hint,
                         const QStringList& Lines, QRect Geometry)
{
    auto* b = new TPanelButton(Form, Parent);
    b->SetName(Name);
    b->setObjectName(Name);
    // The form's image list must exist before this call, which is why the constructor creates it
    // first. A line such as \"\",4 pairs an empty caption with image number 4.
    b->SetImageList(Form->ImageList);
    SetupStates(b, Lines, 0, 0, 0);
    b->SetHint(Hint);
    b->setGeometry(Geometry);
    return b;
}

}  // namespace

TXMLOpenDialog::TXMLOpenDialog(TComponent* AOwner, QWidget* Parent) : TForm(AOwner, Parent)
{
    SetName(QStringLiteral("XMLOpenDialog"));
    SetCaption(QStringLiteral("Load File"));
    setFont(QFont(QStringLiteral("Arial")));
    resize(703, 454);
    ImageList = MakeDialogImages(this);

    pnHeader = new QWidget(this);
    pnHeader->setObjectName(QStringLiteral("pnHeader"));
    pnHeader->setFixedHeight(112);
    scPath = new TFolderBox(this, pnHeader);
    scPath->SetName(QStringLiteral("scPath"));
    scPath->setObjectName(QStringLiteral("scPath"));
    scPath->setGeometry(8, 8, 380, 40);
    bnDirUp = MakeButton(this, pnHeader, QStringLiteral("bnDirUp"), QStringLiteral("Up"),
                         {QStringLiteral("\"\",%1").arg(imgUp)}, QRect(396, 4, 52, 48));
    bnNew = MakeButton(this, pnHeader, QStringLiteral("bnNew"), QStringLiteral("New"),
                       {QStringLiteral("\"\",%1").arg(imgNew)}, QRect(452, 4, 52, 48));
    bnMyComputer = MakeButton(this, pnHeader, QStringLiteral("bnMyComputer"), QStringLiteral("Home"),
                              {QStringLiteral("\"\",%1").arg(imgComputer)}, QRect(508, 4, 52, 48));
    bnHomeFolder = MakeButton(this, pnHeader, QStringLiteral("bnHomeFolder"), QStringLiteral("Home"),
                              {QStringLiteral("\"\",%1").arg(imgHome)}, QRect(564, 4, 52, 48));
    bnHelp = MakeButton(this, pnHeader, QStringLiteral("bnHelp"), QString(),
                        {QStringLiteral("\"Help\",%1").arg(imgHelp)}, QRect(620, 4, 76, 48));
    bnContextMenu = MakeButton(this, pnHeader, QStringLiteral("bnContextMenu"), QStringLiteral("Home"),
                               {QStringLiteral("\"\",%1").arg(imgHome)}, QRect(620, 4, 52, 48));
    bnContextMenu->hide();
    cbFileName = new QComboBox(pnHeader);
    cbFileName->setObjectName(QStringLiteral("cbFileName"));
    cbFileName->setEditable(true);
    cbFileName->setInsertPolicy(QComboBox::NoInsert);
    cbFileName->setToolTip(QStringLiteral("File Name"));
    QFont nf(QStringLiteral("Arial"));
    nf.setPixelSize(24);
    cbFileName->setFont(nf);
    cbFileName->setGeometry(8, 54, 380, 38);
    lbFileName = new QLabel(pnHeader);
    lbFileName->setObjectName(QStringLiteral("lbFileName"));
    lbFileName->setGeometry(8, 94, 380, 16);
    // Two states share one button: state 0 is Open and state 1 is Save. The save dialog switches
    // to the second instead of having a button of its own.
    bnOpen = MakeButton(this, pnHeader, QStringLiteral("bnOpen"), QString(),
                        {QStringLiteral("\"Open\",%1").arg(imgOpen), QStringLiteral("\"Save\",%1").arg(imgSave)},
                        QRect(396, 56, 148, 52));
    bnOpen->setDefault(true);
    bnCancel = MakeButton(this, pnHeader, QStringLiteral("bnCancel"), QString(),
                          {QStringLiteral("\"Cancel\",%1").arg(imgCancel)}, QRect(548, 56, 148, 52));

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    lbFiles = new TFolderList(this, Splitter1);
    lbFiles->SetName(QStringLiteral("lbFiles"));
    lbFiles->setObjectName(QStringLiteral("lbFiles"));
    pnWeb = new QWidget(Splitter1);
    pnWeb->setObjectName(QStringLiteral("pnWeb"));
    imViewBMP = new QLabel(pnWeb);
    imViewBMP->setObjectName(QStringLiteral("imViewBMP"));
    imViewBMP->setAlignment(Qt::AlignCenter);
    WebBrowser1 = new QTextBrowser(pnWeb);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    // A click on a link in the preview must not replace the previewed document.
    WebBrowser1->setOpenLinks(false);
    auto* web = new QVBoxLayout(pnWeb);
    web->setContentsMargins(0, 0, 0, 0);
    web->addWidget(imViewBMP);
    web->addWidget(WebBrowser1);
    Splitter1->setSizes({364, 339});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnHeader);
    layout->addWidget(Splitter1, 1);

    LangComponent1 = new TLangComponent(this, this);
    LangComponent1->SetName(QStringLiteral("LangComponent1"));
    LangComponent1->SetUseCommonLanguageFile(true);
    LangComponent1->OnLanguageChanged = [this](TLangComponent*) { LangComponent1LanguageChanged(); };

    // The list and the folder box follow each other.
    lbFiles->LinkedBox = scPath;
    // Both links have to be in place before the first SetRoot below, which passes the starting
    // folder on to the box.
    scPath->LinkedList = lbFiles;
    scPath->OnChange = [this] { scPathChange(); };
    lbFiles->OnAddFolder = [this](const QString& p, bool f) { return lbFilesAddFolder(p, f); };
    lbFiles->OnClick = [this] { lbFilesClick(); };
    lbFiles->OnDblClick = [this] { lbFilesDblClick(); };
    lbFiles->OnColumnClick = [this](int c) { lbFilesColumnClick(c); };
    bnDirUp->OnClick = [this](TComponent*) { bnDirUpClick(); };
    bnNew->OnClick = [this](TComponent*) { bnNewClick(); };
    bnMyComputer->OnClick = [this](TComponent*) { bnMyComputerClick(); };
    bnHomeFolder->OnClick = [this](TComponent*) { bnHomeFolderClick(); };
    bnOpen->OnClick = [this](TComponent*) { bnOpenClick(); };
    bnCancel->OnClick = [this](TComponent*) { bnCancelClick(); };
    connect(cbFileName->lineEdit(), &QLineEdit::returnPressed, this, [this] { cbFileNameChange(); });
    // Clearing the entries or setting free text gives index -1, which is not a choice from the
    // history and is skipped.
    connect(cbFileName, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (i >= 0)
            cbFileNameChange();
    });

    // FormCreate.
    lbFiles->SetRoot(QStringLiteral("rfDesktop"));
    HomeFolder = QStringLiteral("rfPersonal");
    FFilter = QStringLiteral(".bmp");
    lbFiles->Refresh();
    SetFileName(QStringLiteral("*.bmp"));
    SaveCFGFile = true;
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    CFGFileName = HistoryFileName(GetExeFolder(), appData, cbFileName->objectName());
    QStringList history;
    // Without a history file the list simply starts empty.
    if (QFileInfo::exists(CFGFileName) && LoadHistoryFile(CFGFileName, history))
        SetHistory(history);
    WebBrowser1->hide();
    imViewBMP->hide();
}

QString TXMLOpenDialog::Path() const { return scPath->Path(); }

void TXMLOpenDialog::SetBoxText(const QString& Text)
{
    // Signals are blocked so that text set by the program is not handled as a name the user chose.
    // Index -1 detaches the text from the history, so that choosing the same entry later still
    // counts as a change.
    const QSignalBlocker block(cbFileName);
    cbFileName->setCurrentIndex(-1);
    cbFileName->setEditText(Text);
}

QStringList TXMLOpenDialog::History() const
{
    QStringList items;
    for (int i = 0; i < cbFileName->count(); ++i)
        items << cbFileName->itemText(i);
    return items;
}

void TXMLOpenDialog::SetHistory(const QStringList& Items)
{
    // Refilling would lose what is typed, so the text is saved and put back. Adding entries to an
    // empty combo box can select the first one, hence the reset to -1.
    const QString text = cbFileName->currentText();
    const QSignalBlocker block(cbFileName);
    cbFileName->clear();
    cbFileName->addItems(Items);
    cbFileName->setCurrentIndex(-1);
    cbFileName->setEditText(text);
}

void TXMLOpenDialog::SetFileName(const QString& Value)
{
    FFileName = Value;
    QString shown = Value;
    if (QFileInfo(Value).isFile()) {
        SetPath(QFileInfo(Value).absolutePath());
        lbFiles->Refresh();
        SelectFileName(Value);
    } else if (!Value.contains(Path())) {
        shown = Path() + QLatin1Char('/') + Value;
    }
    lbFileName->setText(ShortenPathName(shown, 3, true, QStringLiteral(".xml"), false));
    SetBoxText(ExtractFileTitle(shown, true, FFilter));
}

void TXMLOpenDialog::SetPath(const QString& Value)
{
    // Relative text and special folder names are ignored here; the special names go to the list's
    // SetRoot directly.
    if (!IsAbsolutePathText(Value))
        return;
    const QString oldRoot = lbFiles->Root();
    try {
        if (QFileInfo(Value).isDir()) {
            // The link is cut while both sides are set one after the other, so that SetRoot does
            // not fill the box a second time. Both ways out restore it.
            lbFiles->LinkedBox = nullptr;
            scPath->SetPath(Value);
            lbFiles->SetRoot(Value);
            lbFiles->LinkedBox = scPath;
            lbFiles->Refresh();
            scPath->setMaxVisibleItems(22);
        } else if (isVisible() || Modal()) {
            ShowMessage(Format(XMLDialogTexts().SErrDriveNotReady, Value));
        }
    } catch (...) {
        lbFiles->LinkedBox = scPath;
        // oldRoot may be a special name, which SetRoot resolves again.
        lbFiles->SetRoot(oldRoot);
    }
}

void TXMLOpenDialog::SetFilter(const QString& Value)
{
    FFilter = Value;
    // The filter is applied while the folder is read, through lbFilesAddFolder, so a new filter
    // takes a new listing.
    lbFiles->Refresh();
}

void TXMLOpenDialog::SelectFileName(const QString& AFileName)
{
    const auto& items = lbFiles->Items();
    for (size_t i = 0; i < items.size(); ++i) {
        DebugOutFmt(QStringLiteral("TXMLOpenDialog %s"), {items[i].Path}, true);
        // Paths are compared as exact text, so the name must have the same case and separators as
        // the listed path.
        if (items[i].Path == AFileName)
            lbFiles->SetItemSelected(int(i), true);
    }
}

// Builds FFileName from the box's folder, the typed name and the extension of the former file
// name. With folder \"/data\", former name \"/data/old.bmp\" and \"new\" typed, the result is
// \"/data/new.bmp\".
void TXMLOpenDialog::UpdateFileName()
{
    const QString P = Path();
    QString E = ExtractFileExtOf(FFileName);
    if (!QFileInfo(FFileName).isFile())
        FFileName = P + QLatin1Char('/') + ExtractFileTitle(FFileName, false, QString());
    lbFileName->setText(ShortenPathName(FFileName, 2, true, QStringLiteral(".xml"), false));
    const QString box = cbFileName->currentText();
    // An extension the typed text already contains, in either case, is not added again:
    // \"new.BMP\" stays as it is.
    if (!E.isEmpty() && box.toUpper().contains(E.toUpper()))
        E.clear();
    // A root folder already ends with a slash, so a second one must not be added; with no folder
    // the name stands alone.
    if (P.endsWith(QLatin1Char('/')))
        FFileName = P + box.trimmed() + E;
    else if (P.isEmpty())
        FFileName = box + E;
    else
        FFileName = P + QLatin1Char('/') + box.trimmed() + E;
    ShowPreview();
}

namespace {

// The style sheet a document names in its processing instruction (not one
// inside a comment), as a path beside the document; '' when none.
QString DocumentStyleSheet(const QString& XMLFile, const QByteArray& Head)
{
    // Group 1 catches a comment opening directly before the instruction, and such matches are
    // skipped below. Group 2 is the href. The part [^>]* keeps the match within one instruction.
    static const QRegularExpression pi(QStringLiteral("(<!--)?\\s*<\\?xml-stylesheet[^>]*href\\s*=\\s*\"([^\"]+)\""));
    const QString text = QString::fromUtf8(Head);
    QRegularExpressionMatchIterator it = pi.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (!m.captured(1).isEmpty())
            continue;
        const QString href = m.captured(2);
        // For \"/data/r.xml\" the href \"style.xsl\" gives \"/data/style.xsl\". A sheet that is
        // not a file there is passed over and the next instruction is tried.
        const QString path = QDir::isAbsolutePath(href) ? href : QFileInfo(XMLFile).dir().filePath(href);
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

QByteArray FileHead(const QString& FileName)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The style sheet is looked for in the first 4096 bytes only, which avoids reading a large
    // document just for its heading.
    QByteArray head = f.read(4096);
    // A UTF-16 document: its head as UTF-8 for the search.
    if (head.size() >= 2 && ((uchar(head[0]) == 0xFF && uchar(head[1]) == 0xFE) || (uchar(head[0]) == 0xFE && uchar(head[1]) == 0xFF))) {
        // The byte order mark tells which byte comes first: after FF FE the bytes 3C 00 make
        // 0x003C, the character \"<\". The loop starts behind the mark and leaves out an odd last
        // byte.
        const bool le = uchar(head[0]) == 0xFF;
        QString s;
        for (qsizetype i = 2; i + 1 < head.size(); i += 2)
            s += QChar(le ? char16_t(uchar(head[i]) | uchar(head[i + 1]) << 8) : char16_t(uchar(head[i]) << 8 | uchar(head[i + 1])));
        return s.toUtf8();
    }
    return head;
}

}  // namespace

void TXMLOpenDialog::ShowPreview()
{
    // Both views are hidden first, so a folder, a missing file or another file type leaves the
    // preview empty rather than showing the former file.
    WebBrowser1->hide();
    imViewBMP->hide();
    const TFileListItem* sel = lbFiles->Selected();
    if (!sel || sel->IsFolder || !QFileInfo(FFileName).isFile())
        return;
    if (SameFileExt(FFileName, QStringLiteral(".XML"))) {
        WebBrowser1->show();
        WebBrowser1->setSearchPaths({QFileInfo(FFileName).absolutePath()});
        const QString sheet = DocumentStyleSheet(FFileName, FileHead(FFileName));
        try {
            // A document with a style sheet is shown transformed. Without one, or when the
            // transformation throws, control goes on to the plain text below.
            if (!sheet.isEmpty()) {
                WebBrowser1->setHtml(QString::fromUtf8(TransformXSL(FFileName, sheet)));
                return;
            }
        } catch (...) {
            // shown as text below
        }
        QFile f(FFileName);
        // At most 4 MiB (4 << 20 = 4194304 bytes) are read, which bounds the time a large file
        // takes; a file that cannot be opened shows as empty text.
        const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.read(4 << 20) : QByteArray();
        // The encoding comes from the data's own marks, with UTF-8 as the fallback.
        QStringDecoder decode(QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8));
        WebBrowser1->setPlainText(decode(bytes));
    } else if (SameFileExt(FFileName, QStringLiteral(".BMP"))) {
        const QPixmap pm(FFileName);
        // An unreadable picture gives a null pixmap, which is set unscaled and clears the label.
        imViewBMP->setPixmap(pm.isNull() ? pm : pm.scaled(pnWeb->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        imViewBMP->show();
    }
}

bool TXMLOpenDialog::lbFilesAddFolder(const QString& ItemPath, bool IsFolder)
{
    return FileFilterAccepts(FFilter, ItemPath, IsFolder);
}

void TXMLOpenDialog::lbFilesClick()
{
    try {
        const TFileListItem* sel = lbFiles->Selected();
        if (!sel)
            return;
        // One click on a folder does not enter it; that takes a double click. A volume's root is
        // the exception for the box, which switches to it at once.
        if (sel->IsFolder) {
            if (QStorageInfo(sel->Path).rootPath() == sel->Path)  // a volume's root
                scPath->SetPath(sel->Path);
            UpdateFileName();
            return;
        }
        // A listed file supplies its full path directly, so UpdateFileName is not needed and the
        // preview is called here.
        FFileName = sel->Path;
        lbFileName->setText(FFileName);
        SetBoxText(ExtractFileTitle(FFileName, true, FFilter));
        ShowPreview();
    } catch (...) {
    }
}

void TXMLOpenDialog::lbFilesDblClick()
{
    const TFileListItem* sel = lbFiles->Selected();
    if (!sel) {
        UpdateFileName();
    } else if (sel->IsFolder) {
        // Selected() points into the list's items, which SetPath replaces, so sel is not used
        // after this call.
        SetPath(sel->Path);
        UpdateFileName();
    } else {
        bnOpenClick();
    }
}

void TXMLOpenDialog::lbFilesColumnClick(int Column)
{
    if (Column < 0 || Column > 3)
        return;
    g_sortMode = Column == 3 ? 2 : 0;
    // Name, size, type and date are columns 0 to 3 and are passed as -1, 0, 1 and 2. The flag is
    // turned after sorting, so the first click on a column sorts ascending and the next one
    // descending. The flags outlive the dialog and are shared by both dialogs.
    lbFiles->SortList(Column - 1, g_sortMode == 2, g_descending[Column]);
    g_descending[Column] = !g_descending[Column];
    lbFiles->viewport()->update();
}

void TXMLOpenDialog::scPathChange() { UpdateFileName(); }

void TXMLOpenDialog::bnDirUpClick()
{
    lbFiles->ListFolders = true;
    lbFiles->GoUp();
    // GoUp has already moved the list; SetPath brings the box and the list to that folder
    // together. At the root both stay.
    SetPath(lbFiles->RootPath());
    UpdateFileName();
}

void TXMLOpenDialog::bnHomeFolderClick()
{
    lbFiles->ListFolders = true;
    lbFiles->SetRoot(HomeFolder);
    UpdateFileName();
}

void TXMLOpenDialog::bnMyComputerClick()
{
    lbFiles->ListFolders = true;
    lbFiles->SetRoot(QStringLiteral("rfMyComputer"));
    UpdateFileName();
}

void TXMLOpenDialog::bnNewClick()
{
    const TXMLDialogTexts& t = XMLDialogTexts();
    const QString folder = Path();
    QString name;
    bool ok = false;
    if (TouchScreenInput && g_touchInput) {
        // The touch input starts from the proposed folder name and hands the chosen one back in
        // name.
        name = t.SNewFolder;
        ok = g_touchInput(folder + QLatin1Char('/') + t.SNewFolder, name);
    } else {
        ok = InputQuery(t.SCreateDir, t.SDirName, name) && !name.trimmed().isEmpty();
    }
    if (ok) {
        if (QDir().mkdir(folder + QLatin1Char('/') + name))
            lbFiles->Refresh();
        else
            ShowMessage(t.SErrCreateDir);
    }
    // Runs after a cancel as well, so the list shows folders again whatever the outcome.
    lbFiles->ListFolders = true;
    lbFiles->Refresh();
}

// Applies the text of the name box: checks it, follows a folder typed with it, selects a matching
// item and rebuilds FFileName. It returns false when the name was refused, which the save button
// relies on to keep the dialog open.
bool TXMLOpenDialog::cbFileNameChange()
{
    // Setting the path or showing a message from here can lead back into this method; the nested
    // call does nothing and reports success.
    if (FInNameChange)
        return true;
    FInNameChange = true;
    // The destructor clears the flag on every way out, exceptions included; a flag left set would
    // make later names be ignored.
    struct TReset {
        bool& F;
        ~TReset() { F = false; }
    } reset{FInNameChange};
    const QString T = cbFileName->currentText();
    if (!IsValidFileName(T)) {
        ShowMessage(Format(XMLDialogTexts().SErrInvalidFileName, T));
        // The refused text is replaced with the title of the last accepted name.
        SetBoxText(ExtractFileTitle(FFileName, false, FFilter));
        return false;
    }
    if (!ExtractFilePathOf(T).isEmpty())
        SetPath(QFileInfo(T).absolutePath());
    const QString box = ExtractFileTitle(T, false, FFilter);
    SetBoxText(box);
    // Scrolling is off while a match is selected, so the list does not jump as a name is entered.
    lbFiles->AutoNavigate = false;
    if (!box.isEmpty() && lbFiles->Items().size() > 1) {
        // The search starts at item 1, so item 0 is tried last and is chosen only when no other
        // name begins with the text.
        const int i = lbFiles->FindCaption(1, box);
        if (i >= 0)
            lbFiles->SetItemSelected(i, true);
    }
    lbFiles->AutoNavigate = true;
    // The new title goes in first, because UpdateFileName takes the extension from FFileName
    // before joining folder and box text.
    FFileName = ChangeFileTitle(FFileName, box);
    UpdateFileName();
    return true;
}

void TXMLOpenDialog::SaveHistory()
{
    if (SaveCFGFile)
        SaveHistoryFile(CFGFileName, History());
}

void TXMLOpenDialog::bnOpenClick()
{
    // Opening requires an existing file; otherwise the dialog stays up and the history is
    // untouched.
    if (!QFileInfo(FFileName).isFile()) {
        ShowMessage(Format(XMLDialogTexts().SFileNotExists, FFileName));
        return;
    }
    QStringList h = History();
    // The history stores names relative to the program's folder, and the box is refilled only when
    // AddHistoryEntry returns true.
    if (AddHistoryEntry(h, RelativeToFolder(FFileName, GetExeFolder())))
        SetHistory(h);
    SaveHistory();
    SetModalResult(mrOk);
}

void TXMLOpenDialog::bnCancelClick() { SetModalResult(mrCancel); }

void TXMLOpenDialog::LangComponent1LanguageChanged()
{
    if (TLangManager* lm = LangComponent1->LanManager())
        TranslateXMLDialogTexts(*lm);
}

void TXMLOpenDialog::FormShow()
{
    // The button's state is set again at each showing, with the caption lines it has at that
    // moment, since a language change may have altered them.
    SetupStates(bnOpen, bnOpen->CaptionItems(), 0, 0, 0);
}

void TXMLOpenDialog::showEvent(QShowEvent* e)
{
    FormShow();
    TForm::showEvent(e);
}

// ---- the save dialog --------------------------------------------------------------------------

TXMLSaveDialog::TXMLSaveDialog(TComponent* AOwner, QWidget* Parent) : TXMLOpenDialog(AOwner, Parent)
{
    SetName(QStringLiteral("XMLSaveDialog"));
    SetCaption(XMLDialogTexts().SSaveFile);
    // The base constructor has set the button up as Open, so the second caption line is selected
    // afterwards.
    SetupStates(bnOpen, bnOpen->CaptionItems(), 1, 1, 1);
    // Replaces the base handler, which would refuse a file that does not exist yet.
    bnOpen->OnClick = [this](TComponent*) { bnSaveClick(); };
}

void TXMLSaveDialog::FormShow()
{
    SetupStates(bnOpen, bnOpen->CaptionItems(), 1, 1, 1);
}

void TXMLSaveDialog::lbFilesDblClick()
{
    const TFileListItem* sel = lbFiles->Selected();
    if (sel && !sel->IsFolder)
        bnSaveClick();
    else
        TXMLOpenDialog::lbFilesDblClick();
}

void TXMLSaveDialog::bnSaveClick()
{
    // The typed text may not have been confirmed with Enter, so it is applied before FFileName is
    // used.
    if (!cbFileNameChange())
        return;  // the name was refused; the dialog stays
    // The complete name is checked again because the folder and extension have been joined to the
    // typed text since the first check.
    if (!IsValidFileName(ExtractFileNameOf(FFileName))) {
        ShowMessage(Format(XMLDialogTexts().SErrInvalidFileName, FFileName));
        SetModalResult(mrNone);
        return;
    }
    if (!FFileName.isEmpty()) {
        QStringList h = History();
        if (AddHistoryEntry(h, RelativeToFolder(FFileName, GetExeFolder())))
            SetHistory(h);
    }
    // The history is written before the overwrite question, so the name is remembered even when
    // the answer keeps the dialog open.
    SaveHistory();
    if (QFileInfo::exists(FFileName) && AskOkCancel(Format(XMLDialogTexts().SErrFileExists, FFileName)) != mrOk)
        return;
    SetModalResult(mrOk);
}

// ---- instances and the file-dialog function ------------------------------------------------

namespace {
// These pointers turn null when a dialog is deleted, so a call after FreeXMLDialogs creates a new
// one instead of using a dead object.
QPointer<TXMLOpenDialog> g_open;
QPointer<TXMLSaveDialog> g_save;
}  // namespace

TXMLOpenDialog* XMLOpenDialog()
{
    if (!g_open)
        g_open = new TXMLOpenDialog(nullptr);
    return g_open;
}

TXMLSaveDialog* XMLSaveDialog()
{
    if (!g_save)
        g_save = new TXMLSaveDialog(nullptr);
    return g_save;
}

void FreeXMLDialogs()
{
    delete g_open.data();
    delete g_save.data();
}

// Reduces a file prompt filter to the extensions the list filter takes:
// \"Reports|*.xml;*.xsl|Pictures|*.bmp\" becomes \".xml|.xsl|.bmp\". Text without a star is taken
// to be in that form already.
QString ExtensionsOfFilter(const QString& Filter)
{
    if (!Filter.contains(QLatin1Char('*')))
        return Filter;
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QStringList exts;
    // Descriptions and patterns alternate, so the patterns are the odd parts. One pattern for all
    // files makes the whole result empty, whatever else is listed.
    for (int i = 1; i < parts.size(); i += 2)
        for (QString p : parts[i].split(QLatin1Char(';'))) {
            p = p.trimmed();
            if (p == QLatin1String("*.*") || p == QLatin1String("*"))
                return QString();
            if (p.startsWith(QLatin1Char('*')))
                p.remove(0, 1);
            if (!p.isEmpty())
                exts << p;
        }
    return exts.join(QLatin1Char('|'));
}

namespace {

// The name a file dialog hands back. Saving, the document naming rule: the
// extension added where it is another or none, and a name whose companion
// files would be another document's refused (the operator told). Opening, a
// file that is there as typed is taken as it is (a document saved before
// under "Oil 2.5kV"); else the name with the extension when that one is there.
bool TakeChosenName(QString& FileName, const QString& Chosen, const QString& DefaultExt, bool SaveMode,
                    TNameRule Rule)
{
    // Accepts the extension with or without its dot: \"xml\" becomes \".xml\", and an empty one
    // stays empty.
    const QString ext =
        DefaultExt.isEmpty() || DefaultExt.startsWith(QLatin1Char('.')) ? DefaultExt : QLatin1Char('.') + DefaultExt;
    const QString named = DocumentFileName(Chosen, ext);
    if (!SaveMode) {
        FileName = !QFileInfo(Chosen).isFile() && QFileInfo(named).isFile() ? named : Chosen;
        return true;
    }
    // A blank choice skips the naming rule and is handed back as it is.
    const QString refusal = Chosen.trimmed().isEmpty() ? QString() : DocumentNameRefusal(named, Rule);
    if (!refusal.isEmpty()) {
        ShowMessage(refusal);
        return false;
    }
    FileName = Chosen.trimmed().isEmpty() ? Chosen : named;
    return true;
}

}  // namespace

// Returns true with FileName set when a name was accepted. On a cancel or a refusal it returns
// false and FileName keeps its former value.
bool XMLFileDialog(QString& FileName, const QString& Filter, const QString& DefaultExt, bool SaveMode,
                   const QString& InitialDir, const QString& Title, TNameRule Rule)
{
    if (!TouchScreenInput) {
        QString chosen = FileName;
        if (!PromptForFileName(chosen, Filter, DefaultExt, Title, InitialDir, SaveMode))
            return false;
        // A new file needs a title: ".xml" would be a hidden file with a
        // companion folder "." (the touch dialog refuses it as it is typed).
        if (SaveMode && !chosen.trimmed().isEmpty() && !HasFileTitle(chosen)) {
            ShowMessage(Format(XMLDialogTexts().SErrInvalidFileName, ExtractFileNameOf(chosen)));
            return false;
        }
        return TakeChosenName(FileName, chosen, DefaultExt, SaveMode, Rule);
    }
    // The dialog is shared between calls, so an empty title or folder here means that the one from
    // the last use stays.
    TXMLOpenDialog* d = SaveMode ? static_cast<TXMLOpenDialog*>(XMLSaveDialog()) : XMLOpenDialog();
    if (!Title.isEmpty())
        d->SetCaption(Title);
    if (!InitialDir.isEmpty())
        d->SetPath(InitialDir);
    // Folder and filter come before the name, because the name below is built on Path() and
    // selected in the filtered list.
    d->SetFilter(ExtensionsOfFilter(Filter));
    // With no name given, folder \"/data\" and extension \".xml\" start the dialog from
    // \"/data/.xml\", which gives UpdateFileName the extension to add to a typed title.
    d->SetFileName(FileName.isEmpty() ? d->Path() + QLatin1Char('/') + DefaultExt : FileName);
    if (d->ShowModal() != mrOk)
        return false;
    QString chosen = d->FileName();
    if (ExtractFileExtOf(chosen).isEmpty() && !DefaultExt.isEmpty())
        chosen += DefaultExt.startsWith(QLatin1Char('.')) ? DefaultExt : QLatin1Char('.') + DefaultExt;
    return TakeChosenName(FileName, chosen, DefaultExt, SaveMode, Rule);
}
