// The main window's messages, the saving of the document and the close
// sequence.
#include "app/KQ6350Main.h"
#include "service/KQControlFrame.h"

#include "app/KQDocInit.h"
#include "app/KQ6350SetupFrame.h"
#include "controls/gui/PanelButton.h"
#include "core/KQConsts.h"
#include "core/LogFile.h"
#include "core/WinMsgList.h"
#include "core/WinTools.h"
#include "core/gui/WinToolsGui.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "links/KQ63xxDevices.h"
#include "links/IF1394.h"
#include "links/TETHDevice.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "platform/InOutError.h"
#include "platform/gui/GuiDialogs.h"
#include "remote/ControllerDialogs.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqLibrary.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace {

// Why an emergency switch-off cut a DC test when a test cell was removed.
const QString SCellRemoved = QStringLiteral("Test cell removed");

// The accuracy question's key among the boxes nobody asked for: asked once
// at a time in the whole process.
const QString SAccuracyQuestion = QStringLiteral("AccuracyQuestion");

const QString SMissingFileName = QStringLiteral("Missing file name.");
const QString SStyleSheet = QStringLiteral("MQRV6350.xsl");

QString Fmt(QString Text, const QString& A)
{
    return Text.replace(QStringLiteral("%s"), A);
}

const QString SEarlierTestNotKept = QStringLiteral(
    "The file\r\n'%1'\r\nholds the rows of an earlier test\r\nand could not be kept under another name.\r\n\r\n"
    "The new test is not saved over it: each save tries again to keep them first.");

}  // namespace

void TKQ6350MainForm::WndProc(TMessage& Msg)
{
    if (OnMessage)
        OnMessage(Msg);
    switch (Msg.Msg) {
    case WM_CLOSE:
        CloseForGood();
        break;
    case wm_NoiseCalculated:
        DoUpdate();
        break;
    case wm_DeviceSettingsProgress:
        WMDeviceSettingsProgress(Msg.LParam);
        break;
    case wm_SettingsChanged:
        WMSettingsChanged(Msg.WParam, Msg.LParam);
        break;
    case wm_SequenceChanged:
        SetFunctionKeys();
        break;
    case wm_KQDocRead:
        PostMessage(FHandle, wm_SettingsChanged, olFileLoaded, 0);
        break;
    case wm_KQDocWrite:
        // The save runs after every view has written its part.
        if (Msg.HasText)
            PostMessageText(FHandle, wm_KQDocSave, Msg.Text, Msg.WParam, Msg.LParam);
        else
            PostMessage(FHandle, wm_KQDocSave, Msg.WParam, Msg.LParam);
        break;
    case wm_KQDocSave:
        // The sender sees a save that did not write the file.
        Msg.Result = DocSave(Msg.WParam, Msg.HasText, Msg.Text) ? 0 : KQDocNotSaved;
        break;
    case wm_KQDocLoad:  // a remote controller's LOAD, the name as text
        if (Msg.HasText)
            FAnalyzer.LoadDocument(Msg.Text);
        break;
    case wm_KQDocRecord:  // a remote controller's REC
        FAnalyzer.ManualRecord();
        break;
    case wm_KQDocPrint:
        WMDocPrint();
        break;
    case wm_StatusChanged:
        WMStatusChanged(Msg.WParam);
        break;
    case wm_StartupFinished:
        WMStartupFinished();
        break;
    case wm_SelectMenu: {
        static constexpr int Pages[4] = {mpSetup, mpMegaOhm, mpManual, mpSequence};
        if (Msg.WParam >= 0 && Msg.WParam < 4)
            SelectPage(Pages[Msg.WParam]);
        pcMainPageControlChange();
        break;
    }
    case wm_ShowFatalErrorMessage:
        WMShowFatalErrorMessage(Msg.Text, Msg.LParam);
        break;
    case wm_ShowAccuracyMessage:
        WMShowAccuracyMessage();
        break;
    case wm_ShowNoSignalCn:
        WMShowNoSignal(2);
        break;
    case wm_ShowNoSignalCx:
        WMShowNoSignal(1);
        break;
    case wm_NoCellFileAssigned:
        WMNoCellFileAssigned(Msg.WParam, Msg.LParam);
        break;
    case wm_ScopeChanged:
        WMScopeChanged();
        break;
    default:  // 1375, wm_Calculated, wm_StartUpMsg and the rest: nothing
        break;
    }
}

// ---- settings and status -------------------------------------------------------------------

void TKQ6350MainForm::WMSettingsChanged(WPARAM W, LPARAM L)
{
    DoUpdate();
    switch (W) {
    case olCellChanged:
        if (L == 0) {
            SetTitleBar();
            SetFunctionKeys();
            StoreSettings();
        }
        break;
    case olHeatChanged:
    case olStartSequence:
        esAlarmsClick();
        StoreSettings();
        SetFunctionKeys();
        break;
    case olHeatingOnOff:
        SetFunctionKeys();
        StoreSettings();
        break;
    case olFileLoaded:
        SetTitleBar();
        break;
    default:
        break;
    }
    if (!FGlobal.Simulation && MeasDevice && MeasDevice->Error() != 0)
        return;
    switch (L) {
    case lpStatusChanged:
        pcMainPageControlChange();
        [[fallthrough]];
    case lpByNormalOp:
        SetTitleBar();
        StoreSettings();
        break;
    case lpBlockReadWrite:
        SetFunctionKeys();
        if (W == 1) {
            ProgressBarWithText1->setValue(0);
            ProgressBarWithText1->setFormat(MeasDevice && MeasDevice->DoLoadDeviceSettings()
                                                ? QStringLiteral("Loading Settings..")
                                                : QStringLiteral("Storing Settings.."));
            ProgressBarWithText1->show();
        } else if (W == 6) {
            ProgressBarWithText1->hide();
            ProgressBarWithText1->setValue(0);
            FGlobal.IsHWLoadingFinished = true;
            QString serial;
            {
                std::lock_guard<std::recursive_mutex> g(FGlobal.SettingsFile.Lock());
                serial = FGlobal.Settings.SerialNr;
            }
            FGlobal.SettingsFile.CopyCFGFilesToAppFolder(serial);
            SetTitleBar();
        }
        break;
    case lpByFreqVariation:
        SetFunctionKeys();
        break;
    case lpDefaultSettingsLoaded:
        RestoreDefaultConfig();
        break;
    case lpNoHWSettings:
        FGlobal.CheckCFGFile(true);
        break;
    default:
        break;
    }
}

void TKQ6350MainForm::WMStatusChanged(WPARAM W)
{
    if (W != olStatus && W != olStatusCell) {
        pcMainPageControlChange();
        SetTitleBar();
        bnClose->setEnabled(true);
    }
    switch (W) {
    case olStartSequence:
        esAlarmsClick();
        break;
    case olCellRemoved:
        DoEmergency(SCellRemoved);
        SetFunctionKeys();
        break;
    case olStatus:
        // A run's start and end post it: the title says whether one runs.
        SetTitleBar();
        SetFunctionKeys();
        break;
    case olStatusHV:
    case olHeatingSourceConnected:
    case olMegaOhm:
        SetFunctionKeys();
        break;
    default:
        break;
    }
    DoUpdate();
}

void TKQ6350MainForm::WMDeviceSettingsProgress(LPARAM L)
{
    if (L != lpBlockReadWrite)
        return;
    auto* eth = dynamic_cast<TETHDevice*>(MeasDevice);
    const int total = eth ? eth->TotalBlocksRead() : 0;
    if (total != 0) {
        const int block = eth->actBlockReadWrite();
        ProgressBarWithText1->setVisible(block < total);
        ProgressBarWithText1->setMaximum(total - 1);
        ProgressBarWithText1->setValue(block);
    } else {
        ProgressBarWithText1->hide();
    }
}

void TKQ6350MainForm::RestoreDefaultConfig()
{
    const QString cfg = KQWinCFGFileName, def = KQWinDefaultFileName;
    if (!QFile::exists(def)) {
        if (ProgramLog)
            ProgramLog->WriteLog(QStringLiteral("Default File missing"));
        MessageDlg(QStringLiteral("The file '%1'\r\nis missing or wrong.\r\nPlease copy it from your USB Stick into "
                                  "directory.\r\n\t'%2'\r\nIf this is not possible,\r\nplease contact our customer "
                                  "service.")
                           .arg(cfg, def) +
                       QStringLiteral("\r\nE-Mail: ") + KQConsts::ServiceEMail(),
                   mtError, mbOK);
        return;
    }
    bool kept = false, copied = false;
    QString keptName;
    {
        std::lock_guard<std::recursive_mutex> g(FGlobal.SettingsFile.Lock());
        // The overwritten file is kept under a name of its own, and as the
        // backup (unless that costs the settings the backup holds); one that
        // cannot be kept is not overwritten.
        kept = FGlobal.SettingsFile.KeepBeforeWritingOver(cfg, true, &keptName);
        if (kept) {
            const QString temp = cfg + QStringLiteral(".~tmp");
            QFile::remove(temp);
            copied = QFile::copy(def, temp);
            if (copied) {
                QFile::remove(cfg);
                copied = QFile::rename(temp, cfg);
            }
            QFile::remove(temp);
        }
    }
    if (kept && !FGlobal.Simulation) {
        if (ProgramLog)
            ProgramLog->WriteLog(QStringLiteral("CFG missing, Default will used"));
        MessageDlg(Fmt(KQConsts::SErrMsgCFGFileMissingDefaultUsed(), cfg)
                       + (keptName.isEmpty() ? QString()
                                             : QStringLiteral("\r\nThe former file is kept as\r\n'%1'.").arg(keptName)),
                   mtWarning, mbOK);
    }
    if (!copied)
        MessageDlg(Fmt(KQConsts::SErrWritingFile(), cfg), mtError, mbOK);
    LoadSettings();
}

// ---- start-up end ---------------------------------------------------------------------------

void TKQ6350MainForm::WMStartupFinished()
{
    // The new document is saved as "New Test" at its first save: the rows
    // an earlier run left in that file are kept under a name of their own
    // first, and the log and the screen say where.
    if (ActiveDocument && StartupDocumentIsNew(*ActiveDocument))
        KeepEarlierNewTest(DataPath, ActiveDocument->XMLFileExtension, SEarlierTestNotKept, FAnalyzer.RemoteControlled());
    // A named document stays open (a start again after the data folder
    // changed): only a new one gets the views' new contents, so recorded
    // rows and the DUT data stay in the open document.
    const bool newDocument = !ActiveDocument || InitStartupDocument(*ActiveDocument, DataPath, FGlobal.SWVersion);
    if (TWinMsgList* bus = FGlobal.WinMsgList.load(); bus && newDocument)
        bus->SendNotifyAll(wm_KQDocInit, 0, 0);
    if (!FAnalyzer.BoxSimulated() && !FAnalyzer.BoxOpen())
        FGlobal.PostErrorMessage(QStringLiteral("Error Connecting 6351\r\n\r\nPlease power on 6351 or\r\ncheck "
                                                "ethernet connection\r\nbetween 6350 and 6351"),
                                 lpSysMsgErrorFatal);
    // What the start did with a settings file that was missing or not sound
    // (the log has it too): told without waiting, a controller gets no box.
    const QString settingsNotice = FGlobal.SettingsFile.TakeStartNotice();
    if (!settingsNotice.isEmpty() && !FAnalyzer.RemoteControlled())
        MessageDlgUnasked(QStringLiteral("SettingsFileNotice"), settingsNotice, mtWarning, mbOK);
    if (MeasDevice)
        MeasDevice->SetTimerUpdateIdle(2000);
    FAnalyzer.HVSourceOffAndReset();
    if (ActiveDocument)
        ActiveDocument->XSLStyleSheetFile = SStyleSheet;
    StartupFinished = true;
    SetTitleBar();
}

// ---- saving -------------------------------------------------------------------------------

bool TKQ6350MainForm::DocSave(WPARAM Flags, bool HasName, const QString& Name)
{
    TMQXML* doc = ActiveDocument;
    if (!doc)
        return false;
    const bool remote = FAnalyzer.RemoteControlled();
    const QString target = HasName ? Name.trimmed() : doc->FileName();
    if (target.trimmed().isEmpty()) {
        if (remote)
            FAnalyzer.ReportRemoteError(SMissingFileName);
        else
            MessageDlgUnasked(SMissingFileName, mtError, mbOK);
        return false;
    }
    // The rows of an earlier test that a start could not keep under another
    // name are never saved over: the document stays as it is, unsaved.
    if (!MaySaveOverNewTest(target, remote)) {
        const QString text = KQNewTestNotSavedOver.arg(target);
        if (remote)
            FAnalyzer.ReportRemoteError(text);
        else
            MessageDlgUnasked(text, NewTestNotSavedOverMessage(target), mtError, mbOK);
        SetTitleBar();
        return false;
    }
    const QFileInfo fi(target);
    // The test's name follows the file; a save that fails puts it back (the
    // document keeps its own file, Save keeps its name).
    const TXMLKeptAttribute previousName(doc->KQ(), QStringLiteral("Name"));
    doc->KQ().SetName(fi.completeBaseName());
    const XMLKQ::TXMLSetupType setup = doc->KQ().Setup();
    setup.DateFormat().SetValue(FormatSettings().ShortDateFormat);
    setup.TimeFormat().SetValue(FormatSettings().LongTimeFormat);
    // The style sheet goes beside the document once (the save copies it
    // from the program folder when it is missing there).
    doc->XSLStyleSheetFile = SStyleSheet;
    FAnalyzer.PollBox();
    if (Flags & 1) {
        const QString csv = fi.path() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".csv");
        if (QFile::remove(csv))
            for (int i = 0; i < 100 && QFile::exists(csv); ++i)
                DelayMs(10);
        FAnalyzer.PollBox();
        FGlobal.SettingsChanged(true, lpDocChanged);
    }
    if (Flags & 64)
        FAnalyzer.ExportCSV(target);
    doc->SaveWithHTML = true;
    // A data folder that is not there yet (a fresh installation, a removed
    // folder) is made rather than losing the document.
    QDir().mkpath(fi.absolutePath());
    bool written = true;
    try {
        if (remote) {
            // A save is done once the document file is written: the file
            // carries the name, and the next recordings go into it. What
            // could not be written beside it (the report, the snapshot: a
            // plain file where the companion folder belongs, a disk full
            // for the report) is logged, not told to the controller as a
            // failure of a save that took place.
            TControllerDialogs besides;
            doc->Save(target, (Flags & (1 | 8)) != 0, (Flags & 8) == 0);
            for (QString text : besides.Texts)
                WriteProgramLog(QStringLiteral("Remote: \"%1\" saved, not all of its companion folder \"%2\": %3")
                                    .arg(target, doc->GetFolder(),
                                         text.replace(QStringLiteral("\r\n"), QStringLiteral(" "))
                                             .replace(QLatin1Char('\t'), QLatin1Char(' '))));
        } else {
            doc->Save(target, (Flags & (1 | 8)) != 0, (Flags & 8) == 0);
        }
    } catch (const EInOutError& e) {
        written = false;
        previousName.Restore();
        if (remote)
            FAnalyzer.ReportRemoteError(QString::fromStdString(e.what()));
        else
            MessageDlgUnasked(Fmt(KQConsts::SErrWritingFile(), target), mtError, mbOK);
    }
    FAnalyzer.PollBox();
    SetTitleBar();
    return written;
}

void TKQ6350MainForm::WMDocPrint()
{
    // Every view writes its part, then the save runs at once (not after a
    // fixed wait), then the file opens.
    if (TWinMsgList* bus = FGlobal.WinMsgList.load()) {
        for (HWND h : bus->Handles())
            if (h != FHandle)
                SendMessage(h, wm_KQDocWrite, 1, 0);
    }
    // A report of a save that did not take place is not opened.
    if (!DocSave(1, false, QString()))
        return;
    TMQXML* doc = ActiveDocument;
    if (!doc || doc->FileName().isEmpty() || !QFile::exists(doc->FileName()))
        return;
    const QString file = doc->FileName();
    const QString folder = QFileInfo(file).path();
    const bool opened = ShellOpen ? ShellOpen(file, folder) : QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    if (!opened)
        MessageDlg(Fmt(KQConsts::SErrOpenFile(), file), mtError, mbOK);
}

// ---- dialogs ------------------------------------------------------------------------------

void TKQ6350MainForm::WMShowFatalErrorMessage(const QString& Text, LPARAM L)
{
    // The voltage goes off before the operator reads why.
    if (L == lpSysMsgErrorFatal)
        DoEmergency(Text);
    MessageDlg(Text, mtError, mbOK);
    if (L == lpSysMsgErrorFatal)
        bnCloseClick();
}

void TKQ6350MainForm::WMShowAccuracyMessage()
{
    // Asked once at a time: while the question is open a new one is dropped.
    if (!isVisible())
        return;
    const QString text =
        FGlobal.ExternalACSource()
            ? QStringLiteral("It is not possible to get a valid measuring signal.\r\nIf you want to measure with "
                             "extended noise reduction \r\n(extended accuracy)  press OK.")
            : QStringLiteral("It is not possible to get a valid measuring signal.\r\n\r\nIf you want to measure "
                             "with extended noise reduction\r\n(frequency variation)  press OK.");
    MessageDlgUnasked(SAccuracyQuestion, text, mtConfirmation, mbOKCancel, [this](int) {
        // Whatever the answer: the averages start again.
        if (FGlobal.KQResults) {
            std::lock_guard<TKQResultsExt> l(*FGlobal.KQResults);
            if (FGlobal.KQResults->AvgPhiSensor)
                FGlobal.KQResults->AvgPhiSensor->ResetError();
            FGlobal.KQResults->ResetAverage(false);
        }
        FGlobal.SettingsChanged(false, 0);
    });
}

void TKQ6350MainForm::WMShowNoSignal(int Tag)
{
    if (MsgDlg || !isVisible())
        return;
    if (Tag == 2) {
        if (FGlobal.DiscardNoSignalMsgCn)
            return;
        MsgDlg = MessageDlgNonModal(
            QStringLiteral("System switched off!\r\n\r\nThere is no signal at Cn.\r\nPlease check following "
                           "items:\r\n\r\n\tTest object might be short circuited.\r\n\tPossible flashover at test "
                           "object.\r\n\r\n\r\n"),
            mtInformation, mbOK, [this](QMessageBox* d, int r) { MsgDlgClick(d, r); });
    } else {
        if (FGlobal.DiscardNoSignalMsgCx || !FAnalyzer.HVSourceOn())
            return;
        MsgDlg = MessageDlgNonModal(
            QStringLiteral("Error: \r\n\r\nNo measuring signal on test channel.\r\nPlease check "
                           "configuration\r\n\r\nDo you want to continue anyway?\r\n\r\nMeasurements results could "
                           "not be reliable anymore."),
            mtConfirmation, mbYesNo, [this](QMessageBox* d, int r) { MsgDlgClick(d, r); });
    }
    MsgDlgTag = Tag;
}

void TKQ6350MainForm::MsgDlgClick(QMessageBox* Dlg, int ModalResult)
{
    if (!Dlg || Dlg != MsgDlg)
        return;
    Dlg->close();
    if (MsgDlgTag == 1) {
        if (ModalResult == mrYes) {
            FGlobal.DiscardNoSignalMsgCx = true;
        } else {
            FAnalyzer.ManualSetHV(false);
            FAnalyzer.StopSequences();
        }
    } else if (MsgDlgTag == 2) {
        FAnalyzer.StopSequences();
    }
    MsgDlg = nullptr;
    MsgDlgTag = 0;
    Dlg->deleteLater();
    SetFunctionKeys();
}

void TKQ6350MainForm::WMNoCellFileAssigned(WPARAM W, LPARAM L)
{
    // The cell asked about (else the one being measured), and the heating
    // whose running run's step asks (-1: the operator's selection).
    const int cell = W > 0 ? int(W) : FAnalyzer.CellToMeasure();
    const int run = int(L) - 1;
    // A run's question goes with its run: none for a run that has ended
    // since, and a run's stop closes an open one (CloseSeqQuestions).
    if (run >= mhLiquid1 && run <= mhSolid && !FAnalyzer.SequenceRuns(run))
        return;
    // One question per cell at a time, whoever asks.
    const QString name = QStringLiteral("NoCellFile:%1").arg(cell);
    if (UnaskedBoxOpen(name))
        return;
    for (int h = mhLiquid1; h <= mhSolid; ++h)
        if (UnaskedBoxOpen(SeqQuestionKey(h, name)))
            return;
    // Yes shows the cell it was asked for.
    MessageDlgUnasked(run >= mhLiquid1 && run <= mhSolid ? SeqQuestionKey(run, name) : name,
                      QStringLiteral("There is no file assigned to this cell\r\nDo you want to assign it now?"),
                      mtConfirmation, mbYesNo, [this, cell](int Answer) {
                          if (Answer != mrYes)
                              return;
                          SelectPage(mpSetup);
                          pcMainPageControlChange();
                          KQ6350SetupFrame1->ShowCellGrid(cell);
                      });
}

void TKQ6350MainForm::WMScopeChanged()
{
    double percent = 0;
    if (!FAnalyzer.ScopeVoltageTriggerLevel(percent) || !MeasDevice)
        return;
    if (TFWRawData* raw = MeasDevice->RawData()) {
        std::lock_guard<TFWRawData> l(*raw);
        raw->Params.TrgLevel = percent * 8388608 / 100;
    }
}

// ---- the close sequence -----------------------------------------------------------------------

void TKQ6350MainForm::ShowClosingBox(bool Show)
{
    if (!Show) {
        if (ClosingBox)
            ClosingBox->hide();
        return;
    }
    if (!ClosingBox) {
        ClosingBox = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        ClosingBox->setObjectName(QStringLiteral("KQMsgBox"));
        auto* l = new QVBoxLayout(ClosingBox);
        auto* text = new QLabel(QStringLiteral("\n\n\n\n\n") + KQConsts::SClosing(), ClosingBox);
        text->setAlignment(Qt::AlignCenter);
        l->addWidget(text);
        ClosingBox->resize(300, 160);
    }
    ClosingBox->move(geometry().center() - ClosingBox->rect().center());
    ClosingBox->show();
    ClosingBox->raise();
}

void TKQ6350MainForm::CloseOnSignal(int Signal)
{
    if (FClosedBySignal)
        return;
    FClosedBySignal = true;
    auto log = [](const QString& Text) {
        if (ProgramLog)
            ProgramLog->WriteLog(Text);
    };
    log(QStringLiteral("Signal %1: closing without questions").arg(Signal));
    // No run steps from here on (a DC test's end below waits with events):
    // none takes the owner mark or switches a voltage on during the close.
    FAnalyzer.StopSequences();
    // The high voltage next, whatever else is under way; each heating's
    // mark goes once its outputs are off.
    DoEmergency();
    log(QStringLiteral("Signal %1: high voltage %2")
            .arg(Signal)
            .arg(FAnalyzer.HVSourceOn() || FAnalyzer.DCTestRuns() || FGlobal.IsHVOn() ? QStringLiteral("still ON")
                                                                                         : QStringLiteral("off")));
    FAnalyzer.CloseTester();
    FAnalyzer.StopSequences();
    ReleaseHeldHVOwner();
    FAnalyzer.SaveCalibrationGrids();
    ControlFrame1->ServiceModeLeft();
    FGlobal.StoreSettings();
    FAnalyzer.StoreDataModuleSettings();
    StoreSettings();
    if (!FGlobal.Simulation) {
        FGlobal.SetIsMeasuringStopped(true);
        if (MeasDevice)
            MeasDevice->Close();
    }
    if (RunsOnTouchScreen())
        ShowTaskbar(true);
    log(QStringLiteral("Signal %1: settings stored, program ends").arg(Signal));
    FCloseAllowed = true;
    QCoreApplication::exit(0);
}

void TKQ6350MainForm::bnCloseClick()
{
    // A fatal error during the sequence does not start a second one.
    if (FInCloseSequence)
        return;
    struct TGuard {
        bool& Flag;
        explicit TGuard(bool& f) : Flag(f) { Flag = true; }
        ~TGuard() { Flag = false; }
    } guard(FInCloseSequence);
    const bool shutDown = bnClose->State() == 2;
    const bool sim = FGlobal.Simulation;
    // No run steps from the moment the close begins (its waits run events):
    // none takes the owner mark or switches a voltage on during the close.
    FAnalyzer.StopSequences();
    if (!sim) {
        ShowClosingBox(true);
        DelayMs(200);
    }
    // The C tan delta voltage goes off before the tester closes; each
    // heating's owner mark goes once its outputs are off (a DC test's end
    // frees its own).
    FAnalyzer.ManualSetHV(false);
    FAnalyzer.CloseTester();
    FAnalyzer.StopSequences();
    ReleaseHeldHVOwner();
    FAnalyzer.SaveCalibrationGrids();
    if (FAnalyzer.CheckIfFileSaved(true) == mrCancel) {
        // The program goes on.
        ShowClosingBox(false);
        FAnalyzer.OpenTester();
        bnClose->SetState(0);
        return;
    }
    // A calibration mode of the service windows ends before the unit closes.
    ControlFrame1->ServiceModeLeft();
    FGlobal.StoreSettings();
    FAnalyzer.StoreDataModuleSettings();
    StoreSettings();
    const bool hold = FGlobal.IsMeasuringStopped();
    if (!sim) {
        FGlobal.SetIsMeasuringStopped(true);
        if (MeasDevice)
            MeasDevice->Close();
    }
    if (RunsOnTouchScreen())
        ShowTaskbar(true);
    if (shutDown) {
        if (MessageDlg(KQConsts::SMsgShutDown(), mtConfirmation, mbYesNo) == mrYes) {
            ShutdownWindows(false);
        } else {
            // The program goes on normally.
            FAnalyzer.OpenTester();
            if (!sim && MeasDevice) {
                MeasDevice->SetCancelIO(false);
                MeasDevice->Open();
            }
            FGlobal.SetIsMeasuringStopped(hold);
            ShowClosingBox(false);
            bnClose->SetState(0);
        }
        return;
    }
    if (TWinMsgList* bus = FGlobal.WinMsgList.load())
        for (HWND h : bus->Handles())
            PostMessage(h, WM_CLOSE, 1, 0);
    if (sim)
        CloseForGood();
}

void TKQ6350MainForm::CloseForGood()
{
    FCloseAllowed = true;
    // A box nobody asked for goes unanswered with the window.
    CloseUnaskedBoxes();
    close();
    // The program ends with this window, whatever other window is still
    // open: one without an owner (a box shown while no window of the program
    // was active, "Missing file name." of a save at the start) would
    // otherwise stand as the last window and leave the program running
    // without its main window. The quit comes once, after the close
    // messages the other windows were sent, only from the program's event
    // loop, and goes with the window (no later run of the loop gets it).
    if (!std::exchange(FQuitQueued, true))
        QMetaObject::invokeMethod(this, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}
