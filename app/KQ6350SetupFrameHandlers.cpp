// The setup page's settings, its handlers, the tab navigation with the
// mandatory-field check, the data folder and the bus messages.
#include "app/KQ6350SetupFrame.h"

#include "app/KQ6350CellFrames.h"
#include "app/KQ6350HeatSetups.h"
#include "app/KQ6350SetupFrameSeams.h"
#include "app/KQ6350SetupFrameTools.h"
#include "app/KQFileManager.h"
#include "app/KQSetupWiz.h"
#include "controls/gui/XMLDialogs.h"
#include "controls/gui/XPPageControls.h"
#include "core/Format.h"
#include "core/WinTools.h"
#include "core/gui/WinToolsGui.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "links/gui/I3ESetupFrames.h"
#include "links/gui/KQI3ESetups.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>

// ---- settings ---------------------------------------------------------------------------------

void TKQ6350SetupFrame::LoadSettings()
{
    // The current tab is the default for a file without this entry. If the file cannot be read at
    // all, the first tab is taken instead.
    int index = PageControl1->ActivePageIndex();
    bool read = false;
    if (KQGlobal && !KQWinCFGFileName.isEmpty()) {
        std::lock_guard<std::recursive_mutex> g(KQGlobal->SettingsFile.Lock());
        TIniFile ini;
        ini.SetFileName(KQWinCFGFileName);
        if (ini.Load()) {
            index = ini.ReadInteger(Section, QStringLiteral("ActivePageIndex"), index);
            read = true;
        }
        // The remote links go to the link frame, which reads their settings;
        // the parser then works on the kind the frame holds.
        TI3ESetupFrame* frame = RemoteSetupDlg->I3ESetupFrame1;
        RemoteSetupDlg->SettingsFile = KQWinCFGFileName;
        IKQSetupRemote* remote = KQSetupRemote();
        if (remote) {
            // The order matters: the frame gets its devices, loads their settings, and only then
            // is its active device handed back to the remote object.
            frame->SetLANDevice(remote->LANServer());
            frame->SetRS232Device(remote->RS232Device());
        }
        frame->LoadSettings(KQWinCFGFileName);
        if (remote)
            remote->SetActDevice(frame->ActDevice());
    }
    if (!read)
        index = 0;
    // A tab that is not offered (the XML tab outside expert mode) is not shown.
    if (index < 0 || index >= PageControl1->PageCount() || !PageControl1->Pages(index)->TabVisible())
        index = 0;
    // By now the index is within range and its tab visible, or it is 0. Tab visibility comes from
    // DataToFields, which the callers run after LoadSettings, so this sees the state set by an
    // earlier transfer.
    PageControl1->SetActivePageIndex(index);
    // Run explicitly so that the tab images and the XML text fit the restored tab. It also writes
    // the index back through StoreSettings.
    PageControl1Change();
}

void TKQ6350SetupFrame::StoreSettings()
{
    if (!KQGlobal || KQWinCFGFileName.isEmpty())
        return;
    std::lock_guard<std::recursive_mutex> g(KQGlobal->SettingsFile.Lock());
    if (PageControl1->ActivePage()) {
        // The block ends the life of this object after UpdateFile, before the link frame writes to
        // the same file. An ini object written later could put older contents over the frame's
        // entries.
        TIniFile ini(KQWinCFGFileName);
        ini.WriteInteger(Section, QStringLiteral("ActivePageIndex"), PageControl1->ActivePageIndex());
        ini.UpdateFile();
    }
    if (RemoteSetupDlg && RemoteSetupDlg->I3ESetupFrame1)
        RemoteSetupDlg->I3ESetupFrame1->StoreSettings(KQWinCFGFileName);
}

// ---- field and button handlers ----------------------------------------------------------------

void TKQ6350SetupFrame::DoChangeFields(QObject*)
{
    // A hidden page stores nothing, and neither does a field being filled by the program, which
    // would otherwise write half-loaded fields back.
    if (!isVisible() || Loading)
        return;
    // 1. A text the operator changed makes the document one to save.
    if (FieldsToData() && ActiveDocument)
        ActiveDocument->IsModified = true;
    // 2.
    if (KQ6350Global)
        KQ6350Global->StoreSettings();
    // 3.
    if (KQGlobal)
        KQGlobal->SettingsChanged(true, lpByNormalOp);
}

// At a click the button already shows the wanted unit and the results still hold the old one.
// DataToFields makes the same two tests with the opposite arguments, because there the results are
// ahead of the button.
void TKQ6350SetupFrame::bnTempUnitClick()
{
    using namespace KQSetupPage;
    const QString unit = ResultUnit();
    if (bnTempUnit->State() == 0 && UnitIsFahrenheit(unit))
        ChangeTemperatureUnits(true);
    else if (bnTempUnit->State() == 1 && UnitIsCelsius(unit))
        ChangeTemperatureUnits(false);
}

void TKQ6350SetupFrame::bnFactorySettingsClick()
{
    // Any answer but OK ends the handler with all settings untouched.
    if (AskOkCancel(SFactorySettings) != mrOk || !KQGlobal)
        return;
    // The factory copy of the settings into the global state; every window
    // loads its settings again.
    KQGlobal->LoadFromFactorySettings();
}

// Moves the working folder. The three ways out, at the save question, the folder dialog and the
// confirmation, all come before the first assignment, so a cancelled change leaves every path as
// it was.
void TKQ6350SetupFrame::bnDataPathClick()
{
    // The open document first: the pages start again on the new folder, and
    // results not saved would be lost. Cancel keeps the folder.
    if (ActiveDocument && KQ6350FileManager()->CheckIfFileSaved() == mrCancel)
        return;
    // 1.
    TDialogRequest ask;
    ask.Kind = TDialogKind::SelectFolder;
    ask.Caption = QStringLiteral("Data Directory");
    ask.Value = MQRVPath;
    const TDialogAnswer chosen = DialogService().Ask(ask);
    // cleanPath also drops a trailing slash, so D:/Data//KQ/ becomes D:/Data/KQ for the messages.
    // The emptiness test below uses the answer itself.
    QString folder = QDir::cleanPath(chosen.Value.trimmed());
    if (chosen.Result != mrOk || chosen.Value.trimmed().isEmpty())
        return;
    // 2.
    if (AskOkCancel(Format(SUseDirectory, folder)) != mrOk)
        return;
    // 3.
    const QString oldRoot = MQRVPath;
    // The closing slash is needed because the subfolders are formed by plain joining: D:/KQ/ and
    // Data/ give D:/KQ/Data/. The old root was saved just before, for copying the sequences.
    MQRVPath = IncludeTrailingSlash(folder);
    lbMQRVPath->setText(ShortenPathName(MQRVPath, 2, false, QString(), false));
    lbMQRVPath->setToolTip(MQRVPath);
    // 4.
    DataPath = MQRVPath + QStringLiteral("Data/");
    TemplatesPath = MQRVPath + QStringLiteral("Templates/");
    BitmapPath = MQRVPath + QStringLiteral("Bitmap/");
    // 5. The bitmap folder is made when it is needed.
    QDir().mkpath(DataPath);
    // mkdir makes one level only. It can rely on the root folder because mkpath has just created
    // the data folder with all its parents.
    if (!QFileInfo(TemplatesPath).isDir())
        QDir().mkdir(TemplatesPath);
    // 6.
    const QString sequences = oldRoot + QStringLiteral("Sequences");
    // Sequences are copied only from an old folder that is known, differs from the new one and has
    // them; choosing the same folder again must not copy it onto itself.
    if (!oldRoot.isEmpty() && !IsSameFile(oldRoot, MQRVPath) && QFileInfo(sequences).isDir())
        ShellCopyFiles(sequences, MQRVPath);
    // 7. The page's settings, and the folders in the global settings.
    StoreSettings();
    if (KQGlobal)
        KQGlobal->StoreSettings();
    // 8.
    if (KQ6350FileManagerExists()) {
        // The dialogs hold a home folder of their own and would otherwise go on opening in the old
        // one.
        XMLOpenDialog()->HomeFolder = DataPath;
        XMLSaveDialog()->HomeFolder = DataPath;
    }
    // 9.
    ShowMessage(Format(SNewDataPath, folder));
    // 10.
    if (TWinMsgList* bus = KQSetupPage::Bus())
        bus->PostNotifyAll(wm_StartupFinished, 0, 0);
}

// FieldsToData first puts the length in metres into CableCxLen, and the three cables are then
// copied from there. Taking the copy before that call would spread the previous length.
void TKQ6350SetupFrame::edCableCxLengthChange()
{
    if (Loading)
        return;
    // 1.
    FieldsToData();
    // 2. The three measuring cables A, B and HVGND.
    if (KQGlobal && KQGlobal->KQResults) {
        std::lock_guard<TKQResultsExt> l(*KQGlobal->KQResults);
        TKQResultsExt& r = *KQGlobal->KQResults;
        for (int i = 0; i < 3; ++i)
            r.CableParams[size_t(i)].Len = double(r.CableCxLen);
        // Renews the record after the transfer, not before, since FieldsToData still compares the
        // field with the old one. The next LengthToMetres then returns exactly the metres stored
        // here.
        FCableCx = {true, edCableCxLength->Value(), double(r.CableCxLen)};
    }
    // 3.
    if (KQGlobal)
        KQGlobal->SettingsChanged(true, lpByNormalOp);
}

// FieldsToData writes the text of this length to the document but not the number to the results,
// so this handler has to set CableCnLen itself.
void TKQ6350SetupFrame::edExtCableCnLenChange()
{
    if (Loading)
        return;
    FieldsToData();
    if (KQGlobal && KQGlobal->KQResults) {
        // Worked out before the record is replaced below, because LengthToMetres uses that record
        // to tell a new number from the shown one.
        const double metres = LengthToMetres(edExtCableCnLen);
        std::lock_guard<TKQResultsExt> l(*KQGlobal->KQResults);
        KQGlobal->KQResults->CableCnLen[capExtern] = metres;
        FCableCn = {true, edExtCableCnLen->Value(), metres};
    }
    if (KQGlobal)
        KQGlobal->SettingsChanged(true, lpByNormalOp);
}

// Entering the field is enough to count as done; its value need not change.
void TKQ6350SetupFrame::edExtCnValueEnter()
{
    if (SetupWiz)
        SetDone(edExtCnValue);
}

// The argument is ignored: it is the active page that is marked as done, not the single field.
void TKQ6350SetupFrame::SetDone(QObject*)
{
    if (!SetupWiz)
        return;
    SetupWiz->SetDone(PageControl1->ActivePage());
    SetTabImages();
}

// ---- navigation -------------------------------------------------------------------------------

void TKQ6350SetupFrame::PageControl1Changing(bool& AllowChange)
{
    // The wizard may hold the operator on a page only while the test voltage is off. With the
    // voltage on, the tab can be left whatever fields are still open.
    if (SetupWiz && !KQSetupPage::TestVoltageOn()) {
        AllowChange = SetupWiz->AllowNextPage(PageControl1->ActivePage(), txSetupWiz);
    } else {
        AllowChange = true;
        SaveXML();
    }
}

void TKQ6350SetupFrame::PageControl1Change()
{
    // The page control marks the active tab itself.
    StoreSettings();
    SetTabImages();
    // ShowXML puts no text in while another tab is active, so the text is filled in on arrival, in
    // the format last asked for.
    if (PageControl1->ActivePage() == tbXML)
        ShowXML(FXMLFormatted);
}

void TKQ6350SetupFrame::SetTabImages()
{
    if (!SetupWiz)
        return;
    tbEUTInfo->SetImageIndex(SetupWiz->GetTabImageIndex(tbEUTInfo));
    // The settings tab gets a fixed index instead of one from the wizard; whether it is done shows
    // in the two stars set below.
    tbSettings->SetImageIndex(-1);
    const bool dutDone = SetupWiz->IsDone(tbEUTInfo);
    for (QLabel* l : {lbMandatory, lbSrNrStar, lbOpStar})
        l->setVisible(!dutDone);
    const bool settingsDone = SetupWiz->IsDone(tbSettings);
    for (QLabel* l : {lbSettingsMandatary, lbCnSetStar})
        l->setVisible(!settingsDone);
}

void TKQ6350SetupFrame::SaveXML()
{
    // This page answers the same message in WMKQDocWrite, which calls FieldsToData while the page
    // is visible.
    if (TWinMsgList* bus = KQSetupPage::Bus())
        bus->SendNotifyAll(wm_KQDocWrite, 2, 0);
}

void TKQ6350SetupFrame::LoadFromTemplate()
{
    TMQXML* doc = ActiveDocument;
    if (!doc || !SetupWiz)
        return;
    const TXMLNode setup = KQSetupPage::FindSection(*doc, QStringLiteral("KQ/Setup"));
    const TXMLNode check = setup ? setup.FindChild(QStringLiteral("CheckMandatories")) : TXMLNode();
    // The presence of the attribute counts, not its value, so 0 also leads on to the reset. A
    // document without it, or with every page done, leaves the current tab and the wizard alone.
    if (!check || !check.HasAttribute(QStringLiteral("Value")) || SetupWiz->IsAllDone())
        return;
    PageControl1->SetActivePage(tbEUTInfo);
    PageControl1Change();
    // Comes after the tab change, whose handler has already drawn the images from the old state;
    // hence the second SetTabImages below.
    SetupWiz->Reset();
    SetTabImages();
}

void TKQ6350SetupFrame::ShowXML(bool Formatted)
{
    // Remembered even when the method returns early, so that opening the XML tab later uses the
    // latest choice.
    FXMLFormatted = Formatted;
    // The text is large; it is put in only while the tab is in sight.
    if (PageControl1->ActivePage() != tbXML || !tbXML->TabVisible())
        return;
    const TMQXML* doc = ActiveDocument;
    mmXML->setPlainText(doc ? (Formatted ? doc->XMLFormat() : doc->XML()) : QString());
}

// ---- bus messages -----------------------------------------------------------------------------

void TKQ6350SetupFrame::WndProc(TMessage& Msg)
{
    // Messages not listed here are ignored.
    switch (Msg.Msg) {
    case wm_AllWindowCreated: WMAllWindowCreated(); break;
    case wm_KQDocInit: WMKQDocInit(Msg); break;
    case wm_KQDocRead: WMKQDocRead(Msg); break;
    case wm_KQDocWrite: WMKQDocWrite(Msg); break;
    case wm_LoadSettings: WMLoadSettings(); break;
    case wm_SettingsChanged: WMSettingsChanged(Msg); break;
    case wm_StartupFinished: WMStartupFinished(); break;
    case wm_StatusChanged: WMStatusChanged(); break;
    default: break;
    }
}

void TKQ6350SetupFrame::WMAllWindowCreated()
{
    // The tab and the remote links are restored first; the fields are filled afterwards.
    LoadSettings();
    DataToFields(false);
}

void TKQ6350SetupFrame::WMKQDocInit(TMessage& Msg)
{
    // A WParam of 1 keeps the DUT data and renews only the setup part; any other value clears
    // both.
    InitKQDocData(Msg.WParam != 1);
    ShowXML(true);
}

void TKQ6350SetupFrame::WMKQDocRead(TMessage& Msg)
{
    using namespace KQSetupPage;
    if (Msg.LParam == lpByRemote) {
        // A controller's change: the unit is the one it set.
        DataToFields(true);
    } else {
        // 1. The unit the document was written in.
        const TMQXML* doc = ActiveDocument;
        const TXMLNode setup = doc ? FindSection(*doc, QStringLiteral("KQ/Setup")) : TXMLNode();
        const QString ambient = TMQXML::GetChildStr(setup, QStringLiteral("AmbientTemp"));
        // The unit is read from the text of the ambient temperature. If it names neither unit, the
        // units in use stay as they are.
        if (UnitIsFahrenheit(ambient)) {
            SetResultUnits(true);
            SetLengthUnits(true);
        } else if (UnitIsCelsius(ambient)) {
            SetResultUnits(false);
            SetLengthUnits(false);
        }
        // 2.
        DataToFields(false);
    }
    // 3.
    ShowXML(false);
    // 4.
    LoadFromTemplate();
}

void TKQ6350SetupFrame::WMKQDocWrite(TMessage&)
{
    // A hidden page does not write its fields into the document. The result is not used, so this
    // path does not mark the document as modified.
    if (isVisible())
        FieldsToData();
    ShowXML(true);
}

void TKQ6350SetupFrame::WMLoadSettings()
{
    LoadSettings();
    DataToFields(false);
    // Last, because DataToFields may just have put the default humidity into the document and this
    // call copies it into the results.
    DoChangeSettings();
}

void TKQ6350SetupFrame::WMSettingsChanged(TMessage& Msg)
{
    using namespace KQSetupPage;
    // A controller switched the unit: the fields follow it.
    if (Msg.LParam == lpByRemote) {
        const QString unit = ResultUnit();
        const QString caption = bnTempUnit->Caption();
        // The caption still names the unit shown before the controller's change. If the fields
        // have already followed, caption and results agree and nothing is converted again.
        if (caption.contains(QLatin1Char('C')) && UnitIsFahrenheit(unit))
            ChangeTemperatureUnits(false);
        else if (caption.contains(QLatin1Char('F')) && UnitIsCelsius(unit))
            ChangeTemperatureUnits(true);
    }
    // What follows runs for the first settings message and then only when the user mode changes;
    // other messages end here, after the unit check.
    if (!FFirstSettingsChange && Msg.LParam != lpUserModeChanged)
        return;
    FFirstSettingsChange = false;
    // 1.
    const bool expert = KQGlobal && KQGlobal->UserMode == usrExpert;
    for (QGroupBox* g : {gbExtCn, gbMeasuringCable, gbPT100Cal})
        g->setVisible(expert);
    // 2.
    KQ6350CellFrame1->ShowCellParams();
    // 3.
    DoChangeSettings();
}

void TKQ6350SetupFrame::WMStartupFinished()
{
    // Leads back to WMSettingsChanged, whose first pass sets the visibility of the expert groups
    // and applies the settings.
    if (TWinMsgList* bus = KQSetupPage::Bus())
        bus->PostNotifyAll(wm_SettingsChanged, olCellChanged, lpByNormalOp);
}

void TKQ6350SetupFrame::WMStatusChanged()
{
    // Keeps the fields enabled or disabled as remote control comes and goes. A length being typed
    // survives, since ShowLength leaves a modified field with the focus alone.
    SetCnValues();
}
