#pragma once
// TSeqFrame: the editor, compiler front-end and runner of the measurement
// sequence of one heating place. It lists the ".seq" files of its folder,
// shows and edits the source, compiles it (or loads the stored ".cod" when
// that is not older than the source), starts and stops its interpreter,
// follows the running line and passes the sequence's messages on.
//
// What the frame needs of the analyzer comes through Host (unset parts do
// nothing; the running flag then lives in the frame). A stop switches off
// only what this heating holds: the high voltage, DC shorting and DC
// measurement only when the owner mark is the frame's own, and the mark is
// freed only then. A run-time error (states -1 to -4) stops the run the same
// way before its message is shown.
//
// Settings: section "Sequence", keys "SeqFileName[<Tag>]" and
// "ShowSequence[<Tag>]", written together and flushed at once.
// Main thread only.
#include "links/KQ6351Devices.h"
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class TPanelButton;
class TSeqInfo;
class TSeqInterpreter;
class TSeqParser;
class TSeqRunForm;
class TSeqScanner;

// The display name of a heating ordinal ("Liquid Heating 4861#1" ...,
// "None" for anything else).
QString SeqFrameHeatingName(int Heat);

struct TSeqFrameHost {
    // Enters the built-ins into a compiler (unset: the generic library).
    std::function<void(TSeqParser&)> RegisterBuiltins;
    // The analyzer's sequence flags per heating ordinal.
    std::function<bool(int Heat)> SequenceRunning;
    std::function<void(int Heat, bool On)> SetSequenceRunning;
    // A sequence of the page runs.
    std::function<bool()> AnySequenceRuns;
    // The AC source is on or the DC tester measures.
    std::function<bool()> AnalyzerHVOn;
    // The owner mark is Heat's: source off with its trip reset, DC shorting
    // and DC measurement stopped.
    std::function<void(int Heat)> SwitchOffHV;
    // Heat's DC test is still ending after SwitchOffHV (its tester stops):
    // the test keeps the mark and frees it once its outputs are off.
    std::function<bool(int Heat)> HVStillGoingOff;
    std::function<void(int Heat, bool On)> SetIsHeating;
    // The notification bus.
    std::function<void(uint32_t Msg, WPARAM W, LPARAM L)> PostNotifyAll;
    std::function<void(uint32_t Msg, const QString& Text, WPARAM W, LPARAM L)> PostNotifyAllText;
    // The main window shows the Sequence page.
    std::function<void()> ShowSequencePage;
    // Closes the prompt windows of the heatings without a running sequence.
    std::function<void()> CloseIdlePrompts;
    // The main window on the screen (the help window is placed against it).
    std::function<QRect()> MainWindowGeometry;
};

class TSeqFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    static constexpr int CodeSize = 4096;

    explicit TSeqFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TSeqFrame() override;
    QString ClassName() const override { return QStringLiteral("TSeqFrame"); }

    // ---- components ----
    TPanelButton* bnSequence = nullptr;
    QGroupBox* gbSequence = nullptr;
    QPlainTextEdit* mmSource = nullptr;
    QLabel* lbErrorText = nullptr;
    QLabel* lbSeqMessage = nullptr;
    TPanelButton* bnLoad = nullptr;
    TPanelButton* bnSave = nullptr;
    TPanelButton* bnCompile = nullptr;
    TPanelButton* bnRun = nullptr;
    TPanelButton* bnShowSequence = nullptr;
    TPanelButton* bnHelp = nullptr;

    TSeqFrameHost Host;
    std::unique_ptr<TSeqParser> Parser;
    std::unique_ptr<TSeqInterpreter> Interpreter;
    QString SeqCodeFile;
    bool SeqFileTested = false;
    // Tag (TComponent): the runner's index, the ordinal of its heating.
    // (The panel buttons draw no mnemonics: "Run", "Stop", "Compile".)

    // ---- properties ----
    QString SeqFileName() const { return FSeqFileName; }
    void SetSeqFileName(const QString& Name);
    QString SequenceFolder() const { return FSequenceFolder; }
    void SetSequenceFolder(const QString& Folder);
    const QStringList& SeqFileList() const { return FSeqFileList; }
    bool ShowSequence() const { return FShowSequence; }
    void SetShowSequence(bool On);
    THeatings ActualHeat() const { return FActualHeat; }
    void SetActualHeat(THeatings H);
    int ActualCell() const { return FActualCell; }
    void SetActualCell(int Cell);
    int TabWidth() const { return FTabWidth; }
    void SetTabWidth(int N);
    QString SeqMessage() const { return FSeqMessage; }
    TSeqRunForm* SeqRunForm() const { return FSeqRunForm; }

    // ---- operations ----
    bool IsRunning() const;
    // The run takes no step any more (no built-in runs, none takes the owner
    // mark or switches on), without the rest of the stop: StopSequence
    // follows. Several runs are so stopped at once before any of their
    // stops runs events.
    void MarkStopped();
    void StopSequence();
    // The same for Reason (an alarm): a run that was running says why in its
    // message ("Sequence stopped: ...") and the program log.
    void StopSequence(const QString& Reason);
    void LoadSeqFile(const QString& Name);
    void LoadSequenceFiles();
    void EnableButtons(bool On);
    void LoadSettings();
    void StoreSettings();
    // The start-up handling the page calls at the end of the start.
    void WMStartupFinished();

    // ---- handlers ----
    void bnSequenceClick();
    void bnCompileClick();
    void bnRunClick();
    void bnLoadClick();
    void bnSaveClick();
    void bnShowSequenceClick();
    void bnHelpClick();
    void ScannerError(QPoint Pos, const QByteArray& Text);
    void InterpreterNewLine(int Line);
    void InterpreterSeqMessage(const QString& Text);
    void InterpreterStateChanged(int From, int To);

    // The one help window of all frames (null before the first use).
    static TSeqInfo* HelpWindow();
    static void FreeHelpWindow();
    // The help file (default: the program folder's "SeqCmdList.html").
    static QString HelpFileName;

protected:
    void enterEvent(QEnterEvent* e) override;

private:
    void PrepareParser();
    // The host's built-ins, or the generic library without a host.
    void RegisterBuiltins();
    void SelectLine(QPlainTextEdit* Memo, int Line, int Column, bool Focus);
    bool SequenceRunningOf(int Heat) const;
    void SetSequenceRunningOf(int Heat, bool On);
    void Post(uint32_t Msg, WPARAM W, LPARAM L);
    void PostSeqMessage();

    QString FSeqFileName;
    QString FSequenceFolder;
    QStringList FSeqFileList;
    bool FShowSequence = false;
    int FTabWidth = 2;
    THeatings FActualHeat = htLiquid1;
    int FActualCell = 0;
    QString FSeqMessage;
    TSeqRunForm* FSeqRunForm = nullptr;
    bool FCompiling = false;
    bool FMarkingStopped = false;
    bool FMarkedStopped = false;
    bool FOwnRunning[4] = {false, false, false, false};  // without a host
};
