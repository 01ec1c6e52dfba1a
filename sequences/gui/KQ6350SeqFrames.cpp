/*
 * Builds and drives the panel on which an operator picks, edits, compiles and runs a sequence. A
 * source file goes into the memo, through the parser into code (or straight from a stored code
 * file that is new enough), and from there into the interpreter, whose callbacks show progress and
 * end the run. Every way of ending a run comes together in StopSequence, which unlocks the
 * controls and releases what this heating holds. The panel reaches the surrounding program through
 * optional Host callbacks. Tag identifies the frame in settings, messages and ownership checks, so
 * it must be set before these are used.
 */
#include "sequences/gui/KQ6350SeqFrames.h"

#include "controls/gui/PanelButton.h"
#include "controls/gui/XMLDialogs.h"
#include "core/KQMessages.h"
#include "core/WinTools.h"
#include "engine/KQFolders.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/Win1252.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqParser.h"
#include "sequences/SeqProcs.h"
#include "sequences/gui/KQSeqInfo.h"
#include "sequences/gui/KQSeqRun.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QVBoxLayout>

#include <utility>

// Empty means that bnHelpClick takes SeqCmdList.html from the program folder.
QString TSeqFrame::HelpFileName;

namespace {

const QString SSection = QStringLiteral("Sequence");
const QColor SErrorColour(Qt::red);
const QColor SSuccessColour(0, 128, 0);

// One help window serves all frames; it is created at the first click on help and deleted by
// FreeHelpWindow.
TSeqInfo* GHelpWindow = nullptr;

// A stored name as the file system takes it ("\" of a Windows path becomes "/").
QString FsPath(const QString& Name)
{
    // File names are compared as plain strings when the current sequence is looked up in the list,
    // so names and folders must go through the same conversion.
    QString r = Name;
    r.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return r;
}

void SetColour(QLabel* L, const QColor& C)
{
    QPalette p = L->palette();
    p.setColor(QPalette::WindowText, C);
    L->setPalette(p);
}

TPanelButton* MakeButton(TSeqFrame* Owner, QWidget* Parent, const char* Name, const QStringList& Lines)
{
    auto* b = new TPanelButton(Owner, Parent);
    b->setObjectName(QString::fromLatin1(Name));
    b->SetName(QString::fromLatin1(Name));
    b->SetCaptionItems(Lines);
    b->setMinimumHeight(36);
    return b;
}

}  // namespace

// Gives the heating's name for the run form's caption and the message of a stopped run; any other
// code gives "None".
QString SeqFrameHeatingName(int Heat)
{
    switch (Heat) {
    case htLiquid1: return QStringLiteral("Liquid Heating 4861#1");
    case htLiquid2: return QStringLiteral("Liquid Heating 4861#2");
    case htSolid: return QStringLiteral("Solid Heating 4872");
    default: return QStringLiteral("None");
    }
}

TSeqFrame::TSeqFrame(TComponent* AOwner, QWidget* Parent)
    : QWidget(Parent), TComponent(AOwner),
      Parser(std::make_unique<TSeqParser>(QByteArray(TSeqParser::CodeVersion))),
      Interpreter(std::make_unique<TSeqInterpreter>(TSeqInterpreter::DefaultStackSize, nullptr,
                                                    TSeqInterpreter::DefaultExecEntries))
{
    setObjectName(QStringLiteral("TSeqFrame"));
    // Only the default name is set here. No file is read until WMStartupFinished or a later call
    // loads one.
    FSeqFileName = ProgramFolder + QStringLiteral("Sequence.seq");
    SeqCodeFile = ChangeFileExtension(FSeqFileName, QStringLiteral(".cod"));

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(2, 2, 2, 2);
    top->setSpacing(3);
    bnSequence = MakeButton(this, this, "bnSequence", {QStringLiteral("\"< to be defined >\",46")});
    bnSequence->SetPopup(true);
    top->addWidget(bnSequence);

    auto* keys = new QHBoxLayout;
    bnRun = MakeButton(this, this, "bnRun", {QStringLiteral("\"Run\",-1"), QStringLiteral("\"Stop\",-1")});
    // Two captions, two states: 0 shows "Run" and 1 shows "Stop", so the state must follow the
    // run.
    bnRun->SetStateMax(1);
    bnHelp = MakeButton(this, this, "bnHelp", {QStringLiteral("\"?\",-1")});
    bnHelp->setFixedWidth(48);
    bnShowSequence =
        MakeButton(this, this, "bnShowSequence", {QStringLiteral("\"Source\",-1"), QStringLiteral("\"Source\",-1")});
    bnShowSequence->SetStateMax(1);
    bnRun->setMinimumWidth(90);
    bnShowSequence->setMinimumWidth(90);
    keys->addWidget(bnRun, 2);
    keys->addStretch(1);
    keys->addWidget(bnHelp);
    keys->addStretch(1);
    keys->addWidget(bnShowSequence, 2);
    top->addLayout(keys);

    gbSequence = new QGroupBox(QStringLiteral("Sequence"), this);
    gbSequence->setObjectName(QStringLiteral("gbSequence"));
    auto* g = new QVBoxLayout(gbSequence);
    g->setContentsMargins(4, 4, 4, 4);
    mmSource = new QPlainTextEdit(gbSequence);
    mmSource->setObjectName(QStringLiteral("mmSource"));
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPointSize(10);
    mmSource->setFont(mono);
    mmSource->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmSource->setTabChangesFocus(false);
    mmSource->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmSource->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    g->addWidget(mmSource, 1);
    auto* files = new QHBoxLayout;
    bnLoad = MakeButton(this, gbSequence, "bnLoad", {QStringLiteral("\"Load\",-1")});
    bnSave = MakeButton(this, gbSequence, "bnSave", {QStringLiteral("\"Save As..\",-1")});
    bnCompile = MakeButton(this, gbSequence, "bnCompile", {QStringLiteral("\"Compile\",-1")});
    for (TPanelButton* b : {bnLoad, bnSave, bnCompile})
        b->setMinimumWidth(80);
    // Equal buttons with equal stretches: Save As stays in the middle.
    files->addWidget(bnLoad, 2);
    files->addStretch(1);
    files->addWidget(bnSave, 2);
    files->addStretch(1);
    files->addWidget(bnCompile, 2);
    g->addLayout(files);
    lbErrorText = new QLabel(gbSequence);
    lbErrorText->setObjectName(QStringLiteral("lbErrorText"));
    lbErrorText->setWordWrap(true);
    SetColour(lbErrorText, SErrorColour);
    lbErrorText->hide();
    g->addWidget(lbErrorText);
    lbSeqMessage = new QLabel(gbSequence);
    lbSeqMessage->setObjectName(QStringLiteral("lbSeqMessage"));
    // Reserves the height of one text line, so the label keeps its room while it is empty.
    lbSeqMessage->setMinimumHeight(lbSeqMessage->fontMetrics().height() + 4);
    g->addWidget(lbSeqMessage);
    top->addWidget(gbSequence, 1);

    bnSequence->OnClick = [this](TComponent*) { bnSequenceClick(); };
    bnRun->OnClick = [this](TComponent*) { bnRunClick(); };
    bnLoad->OnClick = [this](TComponent*) { bnLoadClick(); };
    bnSave->OnClick = [this](TComponent*) { bnSaveClick(); };
    bnCompile->OnClick = [this](TComponent*) { bnCompileClick(); };
    bnShowSequence->OnClick = [this](TComponent*) { bnShowSequenceClick(); };
    bnHelp->OnClick = [this](TComponent*) { bnHelpClick(); };

    // The handlers capture this frame, so the destructor has to clear them before the members go.
    Parser->Scanner.OnError = [this](TSeqScanner&, QPoint Pos, int, const QByteArray& Text) {
        ScannerError(Pos, Text);
    };
    Interpreter->OnNewLine = [this](TSeqInterpreter&, int Line) { InterpreterNewLine(Line); };
    Interpreter->OnSeqMessage = [this](TSeqInterpreter&, const QString& S) { InterpreterSeqMessage(S); };
    Interpreter->OnStateChanged = [this](TSeqInterpreter&, int From, int To) { InterpreterStateChanged(From, To); };

    // Needs the memo and the buttons, so it comes after they are built.
    SetShowSequence(false);
    SetTabWidth(2);
}

TSeqFrame::~TSeqFrame()
{
    // No handler runs into a half-destroyed frame.
    Interpreter->OnNewLine = nullptr;
    Interpreter->OnSeqMessage = nullptr;
    Interpreter->OnStateChanged = nullptr;
    Parser->Scanner.OnError = nullptr;
}

// ---- properties -------------------------------------------------------------------------

void TSeqFrame::SetSeqFileName(const QString& Name)
{
    // The name is taken over even when the file does not exist; memo and code then stay as they
    // were.
    FSeqFileName = FsPath(Name);
    const int i = FSeqFileList.indexOf(FSeqFileName);
    // A file outside the list leaves the button on its present entry.
    if (i >= 0)
        bnSequence->SetState(i);
    if (QFileInfo::exists(FSeqFileName))
        LoadSeqFile(FSeqFileName);
}

void TSeqFrame::SetSequenceFolder(const QString& Folder)
{
    FSequenceFolder = FsPath(Folder);
    LoadSequenceFiles();
}

void TSeqFrame::SetShowSequence(bool On)
{
    FShowSequence = On;
    bnShowSequence->SetState(On ? 1 : 0);
    // Only the memo and its file buttons are hidden; the error and message labels stay available
    // without the source.
    for (QWidget* w : {static_cast<QWidget*>(mmSource), static_cast<QWidget*>(bnCompile),
                       static_cast<QWidget*>(bnSave), static_cast<QWidget*>(bnLoad)})
        w->setVisible(On);
}

void TSeqFrame::SetActualHeat(THeatings H)
{
    FActualHeat = H;
    // Whether Run is allowed depends on the heating as well as the cell, so setting the cell again
    // brings the button up to date.
    SetActualCell(FActualCell);
}

void TSeqFrame::SetActualCell(int Cell)
{
    FActualCell = Cell;
    // Solid heating can run without a cell; the other heatings need a cell number above 0.
    bnRun->setEnabled(Cell > 0 || FActualHeat == htSolid);
}

void TSeqFrame::SetTabWidth(int N)
{
    FTabWidth = N;
    // The tab stop is a distance in pixels: with spaces 8 pixels wide and N = 2 it is 16.
    mmSource->setTabStopDistance(mmSource->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * N);
}

// ---- state ----------------------------------------------------------------------------

bool TSeqFrame::IsRunning() const { return Interpreter->State() == ssRunning; }

bool TSeqFrame::SequenceRunningOf(int Heat) const
{
    // A host callback takes precedence over the frame's own flags. These cover heatings 0..3, and
    // any other number reads as not running. The setter below makes the same choice, so the host
    // should supply both callbacks or neither.
    if (Host.SequenceRunning)
        return Host.SequenceRunning(Heat);
    return Heat >= 0 && Heat < 4 && FOwnRunning[Heat];
}

void TSeqFrame::SetSequenceRunningOf(int Heat, bool On)
{
    if (Host.SetSequenceRunning)
        Host.SetSequenceRunning(Heat, On);
    else if (Heat >= 0 && Heat < 4)
        FOwnRunning[Heat] = On;
}

void TSeqFrame::Post(uint32_t Msg, WPARAM W, LPARAM L)
{
    if (Host.PostNotifyAll)
        Host.PostNotifyAll(Msg, W, L);
}

void TSeqFrame::PostSeqMessage()
{
    // The text travels as the message's own copy.
    if (Host.PostNotifyAllText)
        Host.PostNotifyAllText(wm_SeqMessage, FSeqMessage, 0, Tag);
}

void TSeqFrame::EnableButtons(bool On)
{
    // Run, help and the source button are left out on purpose: Run is also the Stop key and must
    // work during a run.
    for (TPanelButton* b : {bnSequence, bnLoad, bnSave, bnCompile})
        b->setEnabled(On);
}

// ---- settings ---------------------------------------------------------------------------

void TSeqFrame::LoadSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    TIniFile ini(KQWinCFGFileName);
    // The key carries the Tag, so each frame has its own entry, for example SeqFileName[2]. The
    // present value is the default and survives a missing entry.
    FSeqFileName = FsPath(ini.ReadString(SSection, QStringLiteral("SeqFileName[%1]").arg(Tag), FSeqFileName));
    // Sets the field only; WMStartupFinished applies it to the widgets through SetShowSequence.
    FShowSequence = ini.ReadBool(SSection, QStringLiteral("ShowSequence[%1]").arg(Tag), FShowSequence);
}

void TSeqFrame::StoreSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    TIniFile ini(KQWinCFGFileName);
    ini.WriteString(SSection, QStringLiteral("SeqFileName[%1]").arg(Tag), FSeqFileName);
    ini.WriteBool(SSection, QStringLiteral("ShowSequence[%1]").arg(Tag), FShowSequence);
    ini.UpdateFile();
}

void TSeqFrame::WMStartupFinished()
{
    // The order matters: the settings give the file name, the list must be filled before
    // SetSeqFileName can find that name in it, and the visibility is applied last.
    LoadSettings();
    LoadSequenceFiles();
    SetSeqFileName(FSeqFileName);
    SetShowSequence(FShowSequence);
}

// ---- files --------------------------------------------------------------------------------

void TSeqFrame::LoadSequenceFiles()
{
    // FSeqFileList and the button's captions are filled side by side, so the button's state is an
    // index into the list. bnSequenceClick relies on that.
    FSeqFileList.clear();
    QStringList lines;
    if (!FSequenceFolder.isEmpty()) {
        QDir dir(FSequenceFolder);
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& fi : entries) {
            if (!fi.fileName().contains(QLatin1String(".seq")))
                continue;
            FSeqFileList << IncludeTrailingSlash(FSequenceFolder) + fi.fileName();
            lines << QStringLiteral("\"%1\",%2").arg(fi.completeBaseName()).arg(46);
        }
    }
    if (lines.isEmpty()) {
        // With no files the button shows a placeholder as its state 0. The list is empty then, so
        // a click on it is stopped by the range check in bnSequenceClick.
        bnSequence->SetCaptionItems({QStringLiteral("\"< to be defined >\",46")});
        bnSequence->SetStateMax(0);
        return;
    }
    bnSequence->SetCaptionItems(lines);
    bnSequence->SetStateMax(int(lines.size()) - 1);
    // The captions were just replaced, so the current file's entry is looked up again; if it is
    // not in this folder, the state is not set here.
    const int i = FSeqFileList.indexOf(FSeqFileName);
    if (i >= 0)
        bnSequence->SetState(i);
}

void TSeqFrame::bnSequenceClick()
{
    const int i = bnSequence->State();
    // Also covers the placeholder entry, which has no file behind it.
    if (i < 0 || i >= FSeqFileList.size())
        return;
    FSeqFileName = FSeqFileList[i];
    LoadSeqFile(FSeqFileName);
    StoreSettings();
}

void TSeqFrame::PrepareParser()
{
    Parser->InitParser(CodeSize, TSeqParser::DefaultStackSize);
}

void TSeqFrame::RegisterBuiltins()
{
    // The host can supply its own set of built-ins; otherwise the standard set is registered.
    if (Host.RegisterBuiltins)
        Host.RegisterBuiltins(*Parser);
    else
        RegisterSeqProcs(*Parser);
}

void TSeqFrame::LoadSeqFile(const QString& Name)
{
    const QString name = FsPath(Name);
    QFile f(name);
    // A file that cannot be opened changes nothing: memo, file name and code all stay as they
    // were.
    if (!f.open(QIODevice::ReadOnly))
        return;
    mmSource->setPlainText(Win1252Decode(f.readAll()));
    // The memo now equals the file. The flag decides whether a compile writes the memo back and
    // whether Run compiles first.
    mmSource->document()->setModified(false);
    f.close();
    FSeqFileName = name;
    SeqCodeFile = ChangeFileExtension(name, QStringLiteral(".cod"));
    lbErrorText->hide();

    const QFileInfo src(name);
    const QFileInfo cod(SeqCodeFile);
    // The stored code is used when it is at least as new as the source. A source saved at 10:00
    // with code from 10:00 or 10:05 is not compiled; one saved at 10:06 is.
    if (cod.exists() && cod.lastModified() >= src.lastModified()) {
        PrepareParser();
        Parser->ResetParser();
        // Callbacks cannot be kept in a file, so the built-ins are registered anew before the
        // stored code is read.
        RegisterBuiltins();
        const int err = Parser->LoadCode(SeqCodeFile, CodeSize);
        SeqFileTested = err == 0;
        if (SeqFileTested) {
            Interpreter->SetCode(Parser->Code);
            return;
        }
    }
    // Reached when the code file is missing, older than the source or refused by LoadCode; the
    // source is then compiled.
    bnCompileClick();
}

void TSeqFrame::bnCompileClick()
{
    if (FCompiling)
        return;  // a compile is under way
    // Every path from here must reach the end of the method, where the flag and the wait cursor
    // are reset; an early return would block all later compiles.
    FCompiling = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (mmSource->document()->isModified()) {
        // The compiler reads the file, not the memo.
        QFile f(FSeqFileName);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.write(Win1252Encode(mmSource->toPlainText()));
            f.close();
            mmSource->document()->setModified(false);
        }
    }
    lbErrorText->hide();
    PrepareParser();
    if (QFileInfo::exists(FSeqFileName)) {
        Parser->Scanner.OpenSourceFile(FSeqFileName);
        // The count decides below whether the code may be used, so errors of the previous compile
        // must not remain in it.
        Parser->ErrorCount = 0;
        Parser->ResetParser();
        // Must come after the reset and before Parse, so that the source can use the built-in
        // names.
        RegisterBuiltins();
        Parser->Parse();
        SeqFileTested = Parser->ErrorCount == 0;
        if (!SeqFileTested) {
            // The error text is shown already; Run compiles again and does not start.
            Interpreter->SetCode(nullptr);
        } else {
            lbErrorText->setText(QStringLiteral("Compilation succeeded."));
            SetColour(lbErrorText, SSuccessColour);
            lbErrorText->show();
            // Written after the source, so the next LoadSeqFile finds it new enough and need not
            // compile.
            Parser->StoreCode(SeqCodeFile);
            Parser->StoreDefinition(ChangeFileExtension(FSeqFileName, QStringLiteral(".def")));
            Interpreter->SetCode(Parser->Code);
        }
        Parser->Scanner.CloseSourceFile();
        Parser->DoneParser();
    } else {
        SeqFileTested = false;
        ShowMessage(QStringLiteral("File does not exists"));
    }
    QApplication::restoreOverrideCursor();
    FCompiling = false;
}

void TSeqFrame::SelectLine(QPlainTextEdit* Memo, int Line, int Column, bool Focus)
{
    // Line counts from 0 here. A number outside the text leaves the selection alone.
    const QTextBlock block = Memo->document()->findBlockByNumber(Line);
    if (!block.isValid())
        return;
    QTextCursor c(block);
    // A block's length includes its end mark: "abc" has length 4, so Column is held to 0..3.
    c.setPosition(block.position() + std::clamp(Column, 0, int(block.length()) - 1));
    // Stops before the end mark, so the selection does not reach into the next line; on an empty
    // line nothing is selected.
    c.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    Memo->setTextCursor(c);
    Memo->ensureCursorVisible();
    if (Focus && isVisible() && Memo->isVisible() && Memo->isEnabled())
        Memo->setFocus();
}

void TSeqFrame::ScannerError(QPoint Pos, const QByteArray& Text)
{
    // The whole line of the error is selected.
    SelectLine(mmSource, Pos.y(), 0, true);
    SetColour(lbErrorText, SErrorColour);
    lbErrorText->setText(Win1252Decode(Text));
    lbErrorText->show();
}

// ---- running ------------------------------------------------------------------------------

void TSeqFrame::bnRunClick()
{
    // During a run the same button stops it.
    if (IsRunning()) {
        StopSequence();
        // Ownership is kept while the host reports the analyzer's HV on; without that callback it
        // counts as off.
        if (!(Host.AnalyzerHVOn && Host.AnalyzerHVOn()))
            ClearHVOwnerOfSequence(FActualHeat);
        bnRun->SetState(0);
        return;
    }
    const bool anyRuns = Host.AnySequenceRuns ? Host.AnySequenceRuns() : false;
    if (!anyRuns && !(Host.AnalyzerHVOn && Host.AnalyzerHVOn()))
        ClearHVOwnerOfSequence(FActualHeat);
    if (!FSeqRunForm) {
        // Created at the first run and used again for later ones; only the texts and settings are
        // renewed each time.
        FSeqRunForm = new TSeqRunForm(this, window());
        FSeqRunForm->OnBreak = [this](int ATag) {
            // A break meant for another frame's tag is ignored.
            if (ATag == Tag)
                StopSequence();
        };
    }
    FSeqRunForm->Tag = Tag;
    Interpreter->Tag = int(Tag);
    FSeqRunForm->LoadSettings();
    lbErrorText->hide();
    // The last run's message (why it stopped) goes with the new run.
    if (!FSeqMessage.isEmpty())
        InterpreterSeqMessage(QString());
    // The form gets its own copy of the source with the same line numbers, so InterpreterNewLine
    // can mark the same line in both memos.
    FSeqRunForm->mmSource->setPlainText(mmSource->toPlainText());
    FSeqRunForm->mmSource->setVisible(FShowSequence);
    FSeqRunForm->ArrangeControls();
    FSeqRunForm->SetCaption(QStringLiteral("%1\"%2\" - running")
                                .arg(SeqFrameHeatingName(FActualHeat), QFileInfo(FSeqFileName).completeBaseName()));
    // Edited text must be compiled before it runs; the compile also writes it to the file. After
    // errors the interpreter has no code, and the check below ends the start before any control is
    // locked.
    if (!Interpreter->HasCode() || mmSource->document()->isModified())
        bnCompileClick();
    if (!Interpreter->HasCode()) {
        bnRun->SetState(0);
        return;
    }
    bnRun->SetState(1);
    // Locking the memo keeps the text in step with the compiled line numbers while the run marks
    // its lines.
    mmSource->setReadOnly(true);
    Interpreter->SetState(ssReady);
    EnableButtons(false);
    // The controls are locked and the run is flagged before StartInterpret, so a handler called
    // from the run finds the state it has to undo.
    SetSequenceRunningOf(int(Tag), true);
    Post(wm_StatusChanged, olStatus, 0);
    Post(wm_StatusChanged, olStartSequence, 0);
    Interpreter->SetState(ssReady);
    Interpreter->StartInterpret();
}

void TSeqFrame::InterpreterNewLine(int Line)
{
    SelectLine(mmSource, Line - 1, 0, true);
    const QTextBlock block = mmSource->document()->findBlockByNumber(Line - 1);
    lbSeqMessage->setText(QString::asprintf("%3d: ", Line) + (block.isValid() ? block.text() : QString()));
    // The form's memo is marked without taking the focus, which the frame's own memo may hold.
    if (FSeqRunForm && FSeqRunForm->isVisible())
        SelectLine(FSeqRunForm->mmSource, Line - 1, 0, false);
}

void TSeqFrame::InterpreterSeqMessage(const QString& Text)
{
    lbSeqMessage->setText(Text);
    // Kept as well as shown, because PostSeqMessage sends this field and StopSequence later clears
    // it.
    FSeqMessage = Text;
    PostSeqMessage();
}

void TSeqFrame::InterpreterStateChanged(int From, int To)
{
    // Marked stopped: the stop itself follows (MarkStopped).
    if (FMarkingStopped)
        return;
    // Covers the ends without an error. The check of From keeps a change out of a state other than
    // running from stopping things again.
    if (From == ssRunning && (To == ssBroken || To == ssFinished || To == ssHalted)) {
        StopSequence();
        if (Host.ShowSequencePage)
            Host.ShowSequencePage();
    }
    QString error;
    switch (To) {
    case ssIndexOutOfBounds: error = QStringLiteral("Sequence Error\r\n\r\nRangeCheck"); break;
    case ssBuiltinFailed: error = QStringLiteral("Sequence Error\r\n\r\nProc Error"); break;
    case ssStackError: error = QStringLiteral("Sequence Error\r\n\r\nStack overflow"); break;
    case ssDivisionByZero: error = QStringLiteral("Sequence Error\r\n\r\nDivision by zero"); break;
    // Ends the handler for every state without an error text, including the ends handled above.
    default: return;
    }
    // The run ends before the message waits for the operator: nothing of
    // this heating stays switched on meanwhile.
    StopSequence();
    if (Host.ShowSequencePage)
        Host.ShowSequencePage();
    // Without waiting: another heating's voltage may be on, and its
    // switch-off key must work while the box is open.
    // One box per heating and reason: a later run's other reason shows too.
    MessageDlgUnasked(QStringLiteral("SeqError:%1:%2").arg(int(Tag)).arg(error), error, mtInformation, mbOK);
}

// Breaks the run at once but leaves the rest of the stop, such as unlocking and switching off, to
// a later StopSequence. Does nothing unless the interpreter is running.
void TSeqFrame::MarkStopped()
{
    if (Interpreter->State() != ssRunning)
        return;
    // Set only while Break is called, so InterpreterStateChanged ignores that one change; the old
    // value returns when the method is left.
    const QScopedValueRollback<bool> marking(FMarkingStopped, true);
    Interpreter->Break();
    // Remembered so that StopSequence shows the sequence page, which the suppressed handler did
    // not do.
    FMarkedStopped = true;
}

void TSeqFrame::StopSequence(const QString& Reason)
{
    // Read before the stop, which clears the running flag and breaks the interpreter.
    const bool wasRunning = SequenceRunningOf(FActualHeat) || Interpreter->State() == ssRunning;
    StopSequence();
    if (wasRunning && !Reason.isEmpty())
        InterpreterSeqMessage(LogSeqStopped(SeqFrameHeatingName(FActualHeat), Reason));
}

// Brings interpreter, controls, HV and flags back to the idle state. It may be entered again from
// its own Break through the state handler, so each step has to bear being repeated.
void TSeqFrame::StopSequence()
{
    // 1. A running interpreter's break runs the handler above, which
    //    performs a complete stop first.
    const bool wasNotBroken = Interpreter->State() != ssBroken;
    Interpreter->Break();
    // The run's questions that wait for an answer go with it (a late answer
    // does nothing; its next run asks its own).
    CloseSeqQuestions(int(Tag));
    // 2.
    EnableButtons(true);
    mmSource->setReadOnly(false);
    // 3.
    if (Host.CloseIdlePrompts)
        Host.CloseIdlePrompts();
    // 4. Only what this heating holds.
    bool switchedOff = false;
    if (HVOwner() == Tag) {
        if (Host.SwitchOffHV)
            Host.SwitchOffHV(int(Tag));
        // While the host reports the HV still going off, this heating stays the owner and nothing
        // here passes it on.
        if (!(Host.HVStillGoingOff && Host.HVStillGoingOff(int(Tag))))
            ClearHVOwnerOfSequence(FActualHeat);
        switchedOff = true;
    }
    // 5.
    if (Host.SetIsHeating)
        Host.SetIsHeating(FActualHeat, false);
    // 6. (The message of a run that ended before, such as why it was
    //    stopped, stays until the next run.)
    const bool wasRunning = SequenceRunningOf(FActualHeat);
    bnRun->SetState(0);
    if (wasRunning) {
        lbSeqMessage->clear();
        FSeqMessage.clear();
        PostSeqMessage();
    }
    // 7.
    SetSequenceRunningOf(FActualHeat, false);
    // A repeated stop that finds nothing to change posts no status message.
    if (wasNotBroken || switchedOff || wasRunning)
        Post(wm_StatusChanged, olStatus, 0);
    // A run marked stopped shows its page as a run's break does.
    if (std::exchange(FMarkedStopped, false) && Host.ShowSequencePage)
        Host.ShowSequencePage();
}

// ---- file buttons ---------------------------------------------------------------------------

namespace {
const QString SSeqFilter = QStringLiteral("Sequence files (*.seq)|*.Seq|All files (*.*)|*.*");
}

void TSeqFrame::bnLoadClick()
{
    QString name = QStringLiteral("*.seq");
    if (!XMLFileDialog(name, SSeqFilter, QStringLiteral("seq"), false, FSequenceFolder, QStringLiteral("Sequence")))
        return;
    name = FsPath(name);
    // Fills the list from the chosen file's folder, while FSeqFileName still holds the previous
    // file.
    SetSequenceFolder(ExtractFilePathOf(name));
    LoadSeqFile(name);
    // Fills the list again now that LoadSeqFile has set the name, so the button can move to the
    // loaded file.
    LoadSequenceFiles();
    StoreSettings();
}

void TSeqFrame::bnSaveClick()
{
    QString name = QStringLiteral("*.seq");
    // A sequence has no companion files: its name is refused only where a
    // folder of its title is in use.
    if (!XMLFileDialog(name, SSeqFilter, QStringLiteral("seq"), true, FSequenceFolder, QStringLiteral("Sequence"),
                       TNameRule::FolderInUse))
        return;
    name = FsPath(name);
    FSeqFileName = name;
    SeqCodeFile = ChangeFileExtension(name, QStringLiteral(".cod"));
    // Set directly, without SetSequenceFolder, because the list is read at the end, when the new
    // file exists and can appear in it.
    FSequenceFolder = ExtractFilePathOf(name);
    QFile f(name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(Win1252Encode(mmSource->toPlainText()));
        f.close();
        mmSource->document()->setModified(false);
    } else {
        // The memo keeps its modified mark here, since its text did not reach the file.
        ShowMessage(QStringLiteral("Cannot write \"%1\".").arg(name));
    }
    LoadSequenceFiles();
}

void TSeqFrame::bnShowSequenceClick()
{
    SetShowSequence(!FShowSequence);
    StoreSettings();
}

TSeqInfo* TSeqFrame::HelpWindow() { return GHelpWindow; }

void TSeqFrame::FreeHelpWindow()
{
    // Deleting null does nothing, so this can be called when help was never opened; clearing the
    // pointer lets a later click create a new window.
    delete GHelpWindow;
    GHelpWindow = nullptr;
}

void TSeqFrame::bnHelpClick()
{
    if (!GHelpWindow) {
        // Has no parent that would delete it, so FreeHelpWindow has to.
        GHelpWindow = new TSeqInfo;
        GHelpWindow->setSizeGripEnabled(true);
    }
    TSeqInfo& h = *GHelpWindow;
    h.IsHelp = true;
    h.SetText(QString(), false);
    const QRect main = Host.MainWindowGeometry ? Host.MainWindowGeometry() : window()->frameGeometry();
    // Placed a little inside the main window: one at (100, 50) of 1000 x 800 gives (110, 80) and
    // 990 x 740. The lower limits of 200 and 150 keep it usable over a small window.
    h.setGeometry(main.left() + 10, main.top() + 30, std::max(200, main.width() - 10),
                  std::max(150, main.height() - 60));
    const QString file =
        HelpFileName.isEmpty() ? ProgramFolder + QStringLiteral("SeqCmdList.html") : HelpFileName;
    h.LoadHelpFile(file);
    h.ShowModal();
}

// ---- enter ------------------------------------------------------------------------

void TSeqFrame::enterEvent(QEnterEvent* e)
{
    // Measures the tab stop again with the memo's current font each time the pointer enters, so
    // another width set through SetTabWidth lasts only until then.
    SetTabWidth(2);
    QWidget::enterEvent(e);
}
