// The sequence runner frame driven as an operator would: choosing a file of
// its folder, compiling (code and definition files written), a faulty source
// with its line selected, the freshness rule between ".seq" and ".cod", Run
// with and without edits, the line and message display, Load and Save As
// through the file prompts, and the stop in every way a run ends: only the
// frame's own high voltage goes off and only its own owner mark is freed.
#include "sequences/gui/KQ6350SeqFrames.h"

#include "controls/gui/PanelButton.h"
#include "core/ControlGlobals.h"
#include "core/KQMessages.h"
#include "engine/KQFolders.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqParser.h"
#include "sequences/gui/KQSeqInfo.h"
#include "sequences/gui/KQSeqRun.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestOutput.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace {

// Six CR LF lines that compile and run to the end. The Wait call between the two assignments gives
// the run a message to show, and the memo shows the same text with plain line feeds.
const QByteArray SGood =
    "VAR i: INTEGER;\r\n"
    "BEGIN\r\n"
    "  i := 1;\r\n"
    "  Wait(1);\r\n"
    "  i := 2;\r\n"
    "END.\r\n";
// Line 3 holds the error.
const QByteArray SFaulty =
    "VAR i: INTEGER;\r\n"
    "BEGIN\r\n"
    "  i := ;\r\n"
    "END.\r\n";
// Compiles without an error because the divisor is a variable. The zero shows up when MOD is
// executed, so this source starts and then ends with a run-time error.
const QByteArray SDivision =
    "VAR i, j: INTEGER;\r\n"
    "BEGIN\r\n"
    "  j := 0;\r\n"
    "  i := 5 MOD j;\r\n"
    "END.\r\n";

// One notification sent by the frame. Posts without a text are stored with an empty Text, so that
// whole posts of both kinds can be compared with the defaulted equality.
struct TPost {
    uint32_t Msg;
    WPARAM W;
    LPARAM L;
    QString Text;
    bool operator==(const TPost&) const = default;
};

// Builds a frame in a temporary folder, with scripted dialogs, a hand-driven clock and host
// callbacks that record into the members below. A test loads a file, clicks or calls the handlers,
// and then compares the records with the frame's state.
class TSeqFrameFixture : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Folder;
    QString SavedCfg;
    bool SavedTouch = false;
    TScriptedDialogs Dialogs;
    std::unique_ptr<TScopedDialogs> DialogScope;
    // Time stands still unless a test advances it, as RunOut does, so runs do not depend on the
    // speed of the machine.
    TManualClock Clock{100000};
    std::unique_ptr<TScopedClock> ClockScope;
    std::unique_ptr<TSeqFrame> F;
    std::vector<TPost> Posts;
    std::array<bool, 4> Running{};
    std::vector<int> SwitchedOff;
    std::vector<std::pair<int, bool>> Heating;
    bool HVOn = false;
    int PageShown = 0;
    int IdlePromptCloses = 0;

    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        // Ends in a slash because Write, Choose and the expected names append the file name
        // directly.
        Folder = Dir.path() + QStringLiteral("/Liquids/");
        QDir().mkpath(Folder);
        SavedCfg = KQWinCFGFileName;
        // The file prompts go to the dialog service.
        SavedTouch = TouchScreenInput;
        TouchScreenInput = false;
        // Set before the frame exists, so what the frame stores goes to the temporary folder and
        // not to a real configuration. TearDown puts the saved name back.
        KQWinCFGFileName = Dir.path() + QStringLiteral("/kq.cfg");
        DialogScope = std::make_unique<TScopedDialogs>(Dialogs);
        ClockScope = std::make_unique<TScopedClock>(Clock);
        ResetHVOwnerForTest();
        F = std::make_unique<TSeqFrame>();
        F->resize(420, 480);
        TSeqFrameHost& h = F->Host;
        // An index outside 0 to 3 answers false. The setter below has no such check and relies on
        // a valid index.
        h.SequenceRunning = [this](int H) { return H >= 0 && H < 4 && Running[size_t(H)]; };
        h.SetSequenceRunning = [this](int H, bool On) { Running[size_t(H)] = On; };
        h.AnySequenceRuns = [this] { return F->IsRunning(); };
        h.AnalyzerHVOn = [this] { return HVOn; };
        // Also clears HVOn, so AnalyzerHVOn answers false from then on, as it would after a real
        // switch-off. The list keeps which heating asked and how often.
        h.SwitchOffHV = [this](int H) {
            SwitchedOff.push_back(H);
            HVOn = false;
        };
        h.SetIsHeating = [this](int H, bool On) { Heating.emplace_back(H, On); };
        h.PostNotifyAll = [this](uint32_t M, WPARAM W, LPARAM L) { Posts.push_back({M, W, L, QString()}); };
        h.PostNotifyAllText = [this](uint32_t M, const QString& T, WPARAM W, LPARAM L) {
            Posts.push_back({M, W, L, T});
        };
        h.ShowSequencePage = [this] { ++PageShown; };
        h.CloseIdlePrompts = [this] { ++IdlePromptCloses; };
        F->Tag = htLiquid1;
        F->SetActualHeat(htLiquid1);
        // A liquid heating needs a cell number above 0 before its Run button is enabled, so the
        // fixture chooses cell 1.
        F->SetActualCell(1);
    }

    void TearDown() override
    {
        // The frame goes first: its host callbacks use members declared after F, which would
        // otherwise be destroyed before it, and its destruction still finds the scripted dialogs
        // and the manual clock in place.
        F.reset();
        // The help window belongs to the class and not to one frame, so it outlives F and has to
        // be freed on its own.
        TSeqFrame::FreeHelpWindow();
        ClockScope.reset();
        DialogScope.reset();
        KQWinCFGFileName = SavedCfg;
        TouchScreenInput = SavedTouch;
        ResetHVOwnerForTest();
    }

    QString Write(const QString& Name, const QByteArray& Text)
    {
        const QString p = Folder + Name;
        WriteFileBytes(p, Text);
        return p;
    }

    // Sets the modification time that the freshness rule compares. The file must be open for this,
    // and ReadWrite opens it without emptying it. A failed ASSERT leaves this helper only, and the
    // calling test goes on.
    static void SetTime(const QString& File, const QDateTime& T)
    {
        QFile f(File);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(T, QFileDevice::FileModificationTime));
    }

    // Chooses the listed file as the operator does in the popup.
    void Choose(const QString& Title)
    {
        // The button's state is the index in the file list, so the state is set first and the
        // click handler then loads that entry. A file that is not listed gives -1 and fails here.
        const int i = F->SeqFileList().indexOf(Folder + Title + QStringLiteral(".seq"));
        ASSERT_GE(i, 0) << Title.toStdString();
        F->bnSequence->SetState(i);
        F->bnSequenceClick();
    }

    // Steps the interpreter as its pacing would, until it stops.
    void RunOut(int MaxSteps = 200)
    {
        // The clock moves by one interval before each step, so that waits in the sequence can run
        // out. MaxSteps keeps a sequence that never ends from hanging the test; the caller's check
        // of the running state then fails.
        for (int i = 0; i < MaxSteps && F->Interpreter->IsRunning(); ++i) {
            Clock.Advance(TSeqInterpreter::RunInterval);
            F->Interpreter->Interpret();
        }
    }

    int Count(uint32_t Msg, WPARAM W) const
    {
        return int(std::count_if(Posts.begin(), Posts.end(), [&](const TPost& p) { return p.Msg == Msg && p.W == W; }));
    }

    int SelectedLine() const { return F->mmSource->textCursor().block().blockNumber(); }
};

TEST_F(TSeqFrameFixture, ListsSeqFilesAndCompilesTheChosenOne)
{
    Write(QStringLiteral("Alpha.seq"), SGood);
    Write(QStringLiteral("Beta.seq"), SFaulty);
    Write(QStringLiteral("notes.txt"), "x");
    F->SetSequenceFolder(Folder);
    EXPECT_EQ(F->SeqFileList(), (QStringList{Folder + "Alpha.seq", Folder + "Beta.seq"}));
    EXPECT_EQ(F->bnSequence->CaptionItems(), (QStringList{"\"Alpha\",46", "\"Beta\",46"}));
    // The highest state is the last index: two files give 1. The text file in the folder is not
    // counted.
    EXPECT_EQ(F->bnSequence->StateMax(), 1);

    F->SetShowSequence(true);
    // isVisible is true only when the parents are shown too, so the frame must be on screen before
    // the label is checked.
    F->show();
    Choose(QStringLiteral("Alpha"));
    EXPECT_EQ(F->SeqFileName(), Folder + "Alpha.seq");
    EXPECT_EQ(F->mmSource->toPlainText(), QString::fromLatin1(SGood).replace("\r\n", "\n"));
    EXPECT_TRUE(F->lbErrorText->isVisible());
    EXPECT_EQ(F->lbErrorText->text(), QStringLiteral("Compilation succeeded."));
    EXPECT_TRUE(QFileInfo::exists(Folder + "Alpha.cod"));
    EXPECT_TRUE(QFileInfo::exists(Folder + "Alpha.def"));
    EXPECT_TRUE(F->SeqFileTested);
    EXPECT_TRUE(F->Interpreter->HasCode());
    // Stored and flushed at once.
    TIniFile ini(KQWinCFGFileName);
    EXPECT_EQ(ini.ReadString("Sequence", "SeqFileName[0]"), Folder + "Alpha.seq");
    // The default is the opposite of the expected value, so a missing entry fails the check.
    EXPECT_TRUE(ini.ReadBool("Sequence", "ShowSequence[0]", false));

    // A faulty source: its text with the line of the error selected, no code.
    Choose(QStringLiteral("Beta"));
    EXPECT_TRUE(F->lbErrorText->isVisible());
    EXPECT_NE(F->lbErrorText->text(), QStringLiteral("Compilation succeeded."));
    EXPECT_FALSE(F->lbErrorText->text().isEmpty());
    EXPECT_EQ(SelectedLine(), 2);
    EXPECT_EQ(F->mmSource->textCursor().selectedText(), QStringLiteral("  i := ;"));
    EXPECT_FALSE(F->SeqFileTested);
    EXPECT_FALSE(F->Interpreter->HasCode());
    EXPECT_FALSE(QFileInfo::exists(Folder + "Beta.cod"));
    // Run compiles again and does not start.
    F->bnRunClick();
    EXPECT_FALSE(F->IsRunning());
    EXPECT_EQ(F->bnRun->State(), 0);
    EXPECT_FALSE(Running[htLiquid1]);

    // Leaves a picture of the error display for viewing by eye; no check depends on it.
    QImage png(F->size(), QImage::Format_ARGB32);
    F->render(&png);
    png.save(TestOutputPath(QStringLiteral("SeqFrame_compile_error.png")));
}

TEST_F(TSeqFrameFixture, StoredCodeIsUsedOnlyWhenNotOlderThanTheSource)
{
    const QString seq = Write(QStringLiteral("Alpha.seq"), SGood);
    F->SetSequenceFolder(Folder);
    F->LoadSeqFile(seq);  // compiles: no code file yet
    const QString cod = Folder + "Alpha.cod";
    ASSERT_TRUE(QFileInfo::exists(cod));
    // An hour back, so a code file written by a new compilation, which carries the present time,
    // cannot be mistaken for one whose time was set here.
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-3600);

    struct TCase {
        const char* Name;
        int CodAge;  // seconds after the source
        bool Corrupt;
        bool Compiled;
    };
    const TCase cases[] = {
        {"newer code", 60, false, false},
        {"same age", 0, false, false},
        {"older code", -60, false, true},
        {"newer but damaged", 60, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Corrupt)
            WriteFileBytes(cod, "not a code file");
        else {
            F->LoadSeqFile(seq);  // a good code file again
        }
        // The times are set after the files are written, because writing renews them. For "older
        // code" the source gets t0 and the code t0 - 60 s, so the load below must compile and the
        // code file's time changes.
        SetTime(seq, t0);
        SetTime(cod, t0.addSecs(c.CodAge));
        F->LoadSeqFile(seq);
        // The result label appears after a compilation and stays hidden when stored code is used.
        // The frame is never shown in this test, so isVisibleTo asks whether the label would be
        // visible within it.
        EXPECT_EQ(F->lbErrorText->isVisibleTo(F.get()), c.Compiled);
        EXPECT_EQ(QFileInfo(cod).lastModified() != t0.addSecs(c.CodAge), c.Compiled);
        EXPECT_TRUE(F->SeqFileTested);
        // Holds for the damaged file as well: code that cannot be loaded leads to a compilation,
        // not to a frame without code.
        EXPECT_TRUE(F->Interpreter->HasCode());
    }
}

TEST_F(TSeqFrameFixture, RunStartsWithoutCompilingUnlessTheMemoWasEdited)
{
    const QString seq = Write(QStringLiteral("Alpha.seq"), SGood);
    F->SetSequenceFolder(Folder);
    F->SetShowSequence(true);
    F->show();
    F->LoadSeqFile(seq);
    const QString cod = Folder + "Alpha.cod";
    const QDateTime old = QDateTime::currentDateTime().addSecs(-600);
    // The source is 10 s older than its code, so the code counts as fresh. If its time is still
    // the same after Run, nothing was compiled.
    SetTime(seq, old.addSecs(-10));
    SetTime(cod, old);
    // Hidden by hand after the first compilation, so that a visible label after Run would reveal
    // another one.
    F->lbErrorText->hide();

    // Unedited: no compile, the run starts.
    QTest::mouseClick(F->bnRun, Qt::LeftButton);
    EXPECT_TRUE(F->IsRunning());
    EXPECT_EQ(QFileInfo(cod).lastModified(), old);
    EXPECT_FALSE(F->lbErrorText->isVisible());
    EXPECT_EQ(F->bnRun->State(), 1);
    EXPECT_TRUE(F->mmSource->isReadOnly());
    EXPECT_FALSE(F->bnCompile->isEnabled());
    EXPECT_FALSE(F->bnSequence->isEnabled());
    EXPECT_TRUE(Running[htLiquid1]);
    EXPECT_EQ(Count(wm_StatusChanged, olStatus), 1);
    EXPECT_EQ(Count(wm_StatusChanged, olStartSequence), 1);
    ASSERT_NE(F->SeqRunForm(), nullptr);
    EXPECT_EQ(F->SeqRunForm()->Caption(), QStringLiteral("Liquid Heating 4861#1\"Alpha\" - running"));
    // The run window is created with the run but does not open by itself.
    EXPECT_FALSE(F->SeqRunForm()->isVisible());

    // The line display and the sequence's message.
    bool lineShown = false;
    bool waitPosted = false;
    const QRegularExpression lineText(QStringLiteral("^ +\\d+: "));
    // The label is read after every step because later steps overwrite it, and both flags keep a
    // hit once found. The loop ends when the Wait message has been posted, at the latest after 20
    // steps.
    for (int i = 0; i < 20 && !waitPosted; ++i) {
        F->Interpreter->Interpret();
        lineShown |= lineText.match(F->lbSeqMessage->text()).hasMatch();
        for (const TPost& p : Posts)
            waitPosted |= p.Msg == wm_SeqMessage && p.Text.startsWith(QStringLiteral("Wait(")) && p.L == htLiquid1;
    }
    EXPECT_TRUE(lineShown);
    EXPECT_TRUE(waitPosted);
    EXPECT_EQ(F->SeqMessage().left(5), QStringLiteral("Wait("));

    // Run pressed again stops.
    QTest::mouseClick(F->bnRun, Qt::LeftButton);
    EXPECT_FALSE(F->IsRunning());
    EXPECT_EQ(F->bnRun->State(), 0);
    EXPECT_FALSE(F->mmSource->isReadOnly());
    EXPECT_TRUE(F->bnCompile->isEnabled());
    EXPECT_FALSE(Running[htLiquid1]);
    EXPECT_TRUE(F->lbSeqMessage->text().isEmpty());
    EXPECT_EQ(Posts.back(), (TPost{wm_StatusChanged, olStatus, 0, QString()}));
    EXPECT_TRUE(std::any_of(Posts.begin(), Posts.end(),
                            [](const TPost& p) { return p.Msg == wm_SeqMessage && p.Text.isEmpty(); }));

    // Edited: saved, compiled, started.
    QTest::keyClick(F->mmSource, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(F->mmSource, "{ edited }");
    ASSERT_TRUE(F->mmSource->document()->isModified());
    QTest::mouseClick(F->bnRun, Qt::LeftButton);
    EXPECT_TRUE(F->IsRunning());
    EXPECT_TRUE(ReadFileBytes(seq).contains("{ edited }"));
    EXPECT_NE(QFileInfo(cod).lastModified(), old);
    EXPECT_EQ(F->lbErrorText->text(), QStringLiteral("Compilation succeeded."));
    EXPECT_FALSE(F->mmSource->document()->isModified());
    RunOut();
    EXPECT_EQ(F->Interpreter->State(), ssBroken);  // the end stops: state 4, then the break
    EXPECT_FALSE(Running[htLiquid1]);
    EXPECT_EQ(PageShown, 2);  // the Stop pressed and the end
}

// The liquid heatings need a cell above 0, so 0 and -1 disable Run. The solid heating can run with
// cell 0.
TEST_F(TSeqFrameFixture, RunButtonFollowsTheCell)
{
    struct TCase {
        THeatings Heat;
        int Cell;
        bool Enabled;
    };
    const TCase cases[] = {{htLiquid1, 0, false}, {htLiquid1, -1, false}, {htLiquid1, 2, true},
                           {htLiquid2, 0, false}, {htLiquid2, 3, true},   {htSolid, 0, true}};
    for (const TCase& c : cases) {
        F->SetActualHeat(c.Heat);
        F->SetActualCell(c.Cell);
        EXPECT_EQ(F->bnRun->isEnabled(), c.Enabled) << int(c.Heat) << " " << c.Cell;
    }
}

// Every way a run ends, with the owner mark the frame's own or another
// heating's: the own voltage goes off and its mark is freed; another
// heating's mark and voltage stay.
TEST_F(TSeqFrameFixture, EveryStopSwitchesOffOnlyTheOwnHighVoltage)
{
    const QString good = Write(QStringLiteral("Alpha.seq"), SGood);
    const QString division = Write(QStringLiteral("Division.seq"), SDivision);
    enum TEnd { eError, eStopPressed, eEndOfCode, eRunWindowBreak };
    struct TCase {
        const char* Name;
        TEnd End;
        bool OwnMark;
    };
    const TCase cases[] = {
        {"run-time error, own mark", eError, true},       {"run-time error, other mark", eError, false},
        {"Stop pressed, own mark", eStopPressed, true},    {"Stop pressed, other mark", eStopPressed, false},
        {"end of code, own mark", eEndOfCode, true},       {"end of code, other mark", eEndOfCode, false},
        {"run window Break, own mark", eRunWindowBreak, true}, {"run window Break, other mark", eRunWindowBreak, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // One frame serves all cases, so the owner mark and the records are cleared each time;
        // otherwise the counts below would include earlier runs.
        ResetHVOwnerForTest();
        SwitchedOff.clear();
        Heating.clear();
        Dialogs.Clear();
        PageShown = 0;
        F->LoadSeqFile(c.End == eError ? division : good);
        F->bnRunClick();
        ASSERT_TRUE(F->IsRunning());
        // What a built-in did meanwhile: the voltage on under a mark.
        ASSERT_TRUE(AcquireHVOwner(c.OwnMark ? htLiquid1 : htLiquid2));
        HVOn = true;
        switch (c.End) {
        case eError:
        // Both ends come from stepping the interpreter. The source loaded above decides which one
        // it is: the division fails at MOD, the good source reaches its END.
        case eEndOfCode: RunOut(); break;
        case eStopPressed: F->bnRunClick(); break;
        case eRunWindowBreak: F->SeqRunForm()->bnBreakClick(); break;
        }
        EXPECT_FALSE(F->IsRunning());
        EXPECT_FALSE(Running[htLiquid1]);
        EXPECT_EQ(F->bnRun->State(), 0);
        EXPECT_TRUE(F->bnCompile->isEnabled());
        EXPECT_FALSE(F->mmSource->isReadOnly());
        // The heating is reported off at every stop, whoever holds the owner mark.
        EXPECT_EQ(Heating.back(), std::make_pair(int(htLiquid1), false));
        if (c.OwnMark) {
            // Exactly one switch-off for the own heating; a second call would make the list longer
            // and fail.
            EXPECT_EQ(SwitchedOff, std::vector<int>{htLiquid1});
            EXPECT_EQ(HVOwner(), -1);
            EXPECT_FALSE(HVOn);
        } else {
            EXPECT_TRUE(SwitchedOff.empty());
            EXPECT_EQ(HVOwner(), htLiquid2);
            EXPECT_TRUE(HVOn);
        }
        // Back to the Sequence page (for Stop pressed: the break of the running state).
        EXPECT_EQ(PageShown, 1);
        // A run-time error is the one end that opens a dialog.
        if (c.End == eError) {
            ASSERT_EQ(Dialogs.Count(), 1);
            EXPECT_EQ(Dialogs.Requests()[0].Text, QStringLiteral("Sequence Error\r\n\r\nDivision by zero"));
        } else {
            EXPECT_EQ(Dialogs.Count(), 0);
        }
    }
}

TEST_F(TSeqFrameFixture, LoadAndSaveAsGoThroughTheFilePrompt)
{
    const QString other = Dir.path() + QStringLiteral("/Solids/");
    QDir().mkpath(other);
    WriteFileBytes(other + "Gamma.seq", SGood);
    F->SetSequenceFolder(Folder);
    F->SetShowSequence(true);
    F->show();

    // The answer is queued before the click, because the prompt opens and is answered while the
    // click is being handled.
    Dialogs.Push(mrOk, other + "Gamma.seq");
    QTest::mouseClick(F->bnLoad, Qt::LeftButton);
    const TDialogRequest r = Dialogs.Requests().back();
    EXPECT_EQ(r.Kind, TDialogKind::OpenFile);
    EXPECT_EQ(r.Caption, QStringLiteral("Sequence"));
    // Loading from another folder makes that folder the current one and lists its files anew.
    EXPECT_EQ(F->SequenceFolder(), other);
    EXPECT_EQ(F->SeqFileName(), other + "Gamma.seq");
    EXPECT_EQ(F->SeqFileList(), QStringList{other + "Gamma.seq"});
    EXPECT_TRUE(F->Interpreter->HasCode());

    // Cancel changes nothing.
    Dialogs.Push(mrCancel);
    QTest::mouseClick(F->bnSave, Qt::LeftButton);
    EXPECT_EQ(F->SeqFileName(), other + "Gamma.seq");

    // Typed without moving the cursor, which stands at the start after loading; the saved file
    // therefore begins with this text.
    QTest::keyClicks(F->mmSource, "{x}");
    Dialogs.Push(mrOk, Folder + "Delta.seq");
    QTest::mouseClick(F->bnSave, Qt::LeftButton);
    EXPECT_EQ(Dialogs.Requests().back().Kind, TDialogKind::SaveFile);
    EXPECT_EQ(F->SeqFileName(), Folder + "Delta.seq");
    EXPECT_EQ(F->SequenceFolder(), Folder);
    EXPECT_TRUE(ReadFileBytes(Folder + "Delta.seq").startsWith("{x}"));
    EXPECT_FALSE(F->mmSource->document()->isModified());
    // Gamma.seq lies in the other folder, so the new file is the sole entry and has index 0.
    EXPECT_EQ(F->SeqFileList(), QStringList{Folder + "Delta.seq"});
    EXPECT_EQ(F->bnSequence->State(), 0);
}

TEST_F(TSeqFrameFixture, StartUpRestoresFileAndSourceSwitch)
{
    const QString seq = Write(QStringLiteral("Alpha.seq"), SGood);
    {
        TIniFile ini(KQWinCFGFileName);
        // A name stored with Windows separators is read as a path of this system.
        QString stored = seq;
        stored.replace('/', '\\');
        ini.WriteString("Sequence", "SeqFileName[0]", stored);
        ini.WriteBool("Sequence", "ShowSequence[0]", true);
        // Written to disk here, before the frame reads its settings at start-up.
        ASSERT_TRUE(ini.UpdateFile());
    }
    F->SetSequenceFolder(Folder);
    F->WMStartupFinished();
    EXPECT_EQ(F->SeqFileName(), seq);
    EXPECT_TRUE(F->ShowSequence());
    EXPECT_TRUE(F->mmSource->isVisibleTo(F.get()));
    EXPECT_TRUE(F->Interpreter->HasCode());

    // The source switch hides the source and the file buttons and is stored.
    F->show();
    QTest::mouseClick(F->bnShowSequence, Qt::LeftButton);
    EXPECT_FALSE(F->ShowSequence());
    EXPECT_FALSE(F->mmSource->isVisible());
    EXPECT_FALSE(F->bnLoad->isVisible());
    EXPECT_FALSE(TIniFile(KQWinCFGFileName).ReadBool("Sequence", "ShowSequence[0]", true));
}

TEST_F(TSeqFrameFixture, MissingSourceIsReportedAtCompile)
{
    F->SetShowSequence(true);
    // The source must exist while it is loaded, so that the frame has a file name to compile. It
    // is removed afterwards together with its code.
    WriteFileBytes(Folder + "Gone.seq", SGood);
    F->LoadSeqFile(Folder + "Gone.seq");
    QFile::remove(Folder + "Gone.seq");
    QFile::remove(Folder + "Gone.cod");
    Dialogs.Clear();
    F->bnCompileClick();
    ASSERT_EQ(Dialogs.Count(), 1);
    EXPECT_EQ(Dialogs.Requests()[0].Text, QStringLiteral("File does not exists"));
}

TEST_F(TSeqFrameFixture, HelpWindowShowsTheLanguageHelp)
{
    const QString help = Dir.path() + "/help.html";
    WriteFileBytes(help, "<html><body><h1>Sequence language</h1><p>BEGIN ... END.</p></body></html>");
    TSeqFrame::HelpFileName = help;
    F->Host.MainWindowGeometry = [] { return QRect(100, 50, 800, 600); };
    F->show();
    bool shown = false;
    {
        // The hook is called with the form in place of a modal wait, during the click on Help, so
        // it must be installed before that click. A failed ASSERT inside leaves the hook only.
        TScopedModalHook hook([&](TForm* Form) {
            auto* h = dynamic_cast<TSeqInfo*>(Form);
            ASSERT_NE(h, nullptr);
            shown = true;
            EXPECT_TRUE(h->IsHelp);
            // Derived from the main window at (100, 50) with 800 x 600: left 100 + 10, top 50 +
            // 30, width 800 - 10, height 600 - 60.
            EXPECT_EQ(h->geometry(), QRect(110, 80, 790, 540));
            EXPECT_TRUE(h->RichEdit1->toPlainText().contains(QStringLiteral("Sequence language")));
            // The form is shown here because the visibility checks of the two buttons need a
            // window on screen.
            h->show();
            EXPECT_TRUE(h->bnOk->isVisible());
            EXPECT_FALSE(h->bnBreak->isVisible());
            QTest::mouseClick(h->bnOk, Qt::LeftButton);
        });
        QTest::mouseClick(F->bnHelp, Qt::LeftButton);
    }
    // The name is static and would carry over into later tests.
    TSeqFrame::HelpFileName.clear();
    // Without this check the test could pass although the hook, with all its checks, never ran.
    EXPECT_TRUE(shown);
    ASSERT_NE(TSeqFrame::HelpWindow(), nullptr);
    EXPECT_EQ(TSeqFrame::HelpWindow()->ModalResult(), mrOk);
}

}  // namespace
