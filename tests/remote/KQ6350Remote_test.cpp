// The analyzer's remote command set over the simulated measuring unit
// ("/SIM"), its tree driven on the test's thread as the worker drives it:
// the tree and its states, the reference capacitor, the temperature unit and
// the document fields, the measured values one by one and as a selection
// (MSET / MDAT, one block), the value-text rules, LOAD / SAVE / REC with the
// windows that act on them, the 6390 family's tree with its refusals of the
// high voltage, and the settings section.
#include "remote/KQ6350Remote.h"

#include "core/Format.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "document/XMLKQ.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "links/KQ63xxDevices.h"
#include "platform/Clock.h"
#include "platform/FormatSettings.h"
#include "platform/IniFile.h"
#include "remote/LANServer.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/remote/KQ6350RemoteRig.h"
#include "tests/remote/RemoteEngineKit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <utility>

#include <sys/stat.h>

namespace {

// Remote() sends this password, and SettingsSectionRoundTrip expects it while the settings file
// holds none.
const QByteArray RemotePassword = TKQ6350Remote::DefaultPassword;

// A window on the bus that does what the main window does with a
// controller's LOAD (opens the named file) and records every message.
struct TFakeMainWindow {
    QObject Owner;
    HWND Handle = 0;
    // A message is stored before the window reacts to it, so one whose hook reports an error is
    // counted too.
    std::vector<TMessage> Items;
    // With false a wm_KQDocLoad is still recorded but nothing is opened, which is how a test makes
    // LOAD fail after the message was sent.
    bool OpensDocuments = true;
    // Both run inside the message handler, so an error they report falls into the SAVE or REC
    // command that is still being carried out.
    std::function<void(const TMessage&)> OnSave, OnRecord;
    explicit TFakeMainWindow(TKQGlobal& G)
    {
        // The handler captures this, so the object must stay at its address; the fixture holds it
        // in a unique_ptr.
        Handle = AllocateHWnd(&Owner, [this](TMessage& m) {
            Items.push_back(m);
            // The order of the conditions matters: the document is touched only for a LOAD
            // message, and it takes the new file name only after Load succeeded. A failed load
            // leaves the old name, by which a test can tell the two apart.
            if (m.Msg == wm_KQDocLoad && OpensDocuments && ActiveDocument && ActiveDocument->Load(m.Text))
                ActiveDocument->SetFileName(m.Text);
            if (m.Msg == wm_KQDocSave && OnSave)
                OnSave(m);
            if (m.Msg == wm_KQDocRecord && OnRecord)
                OnRecord(m);
        });
        G.WinMsgList.load()->RegisterHWND(Handle);
    }
    ~TFakeMainWindow() { DeallocateHWnd(Handle); }
    int Count(uint32_t Msg) const
    {
        int n = 0;
        for (const TMessage& m : Items)
            n += m.Msg == Msg;
        return n;
    }
    // Searches from the newest message back and gives null if none came. The pointer points into
    // Items, so the next message may invalidate it; use it before the next Ask.
    const TMessage* Last(uint32_t Msg) const
    {
        for (auto it = Items.rbegin(); it != Items.rend(); ++it)
            if (it->Msg == Msg)
                return &*it;
        return nullptr;
    }
};

// Create() builds engine, window, remote and rig in that order, and each needs the ones before it.
// It is no SetUp(), because a test may first have to set Starting or pass program switches. The
// other flags are read through the hooks at each call and may be changed at any time.
class KQ6350RemoteTest : public ::testing::Test, protected TRemoteEngineKit {
protected:
    // Takes down in the reverse order of Create(). The rig refers to R and resets the interpreter
    // that holds the tree built from R, and R refers to the engine, so the engine must end last.
    ~KQ6350RemoteTest() override
    {
        Rig.reset();
        R.reset();
        Window.reset();
        EndEngine();
    }

    void Create(const QStringList& Extra = {})
    {
        StartEngine(Extra);
        Window = std::make_unique<TFakeMainWindow>(*G);
        TKQ6350RemoteEnvironment renv;
        // The rig drives the interpreter itself; an active parser would work on the same
        // process-wide objects.
        renv.Activate = false;
        renv.ListenAddress = QStringLiteral("127.0.0.1");
        renv.Port = 0;
        // Either source counts as voltage on: a test can pretend it with HVOn alone, but cannot
        // hide a voltage the engine has really switched on.
        renv.Hooks.HVOn = [this] { return HVOn || G->IsHVOn(); };
        renv.Hooks.HVOwnerHeld = [this] { return OwnerHeld; };
        renv.Hooks.SequenceRuns = [this] { return SequenceRuns; };
        renv.Hooks.HVSwitchOnRefusal = [this] { return SwitchOnRefusal; };
        // Copied once, unlike the hooks above, so a test must set Starting before Create();
        // afterwards only StartFinished() ends that state.
        renv.Starting = Starting;
        R = std::make_unique<TKQ6350Remote>(nullptr, *G, renv);
        Rig = std::make_unique<TKQ6350TreeRig>(*R);
    }
    // Simulated blocks at 2 kV (each evaluated on this thread).
    void Measure(int Steps = 12)
    {
        // The voltage is on before the first tick, so each simulated block already measures at
        // 2000 V.
        G->SetHVOn();
        G->SetRefACVoltage(2000);
        for (int i = 0; i < Steps; ++i) {
            // Time passes only through this clock, so no test waits: the default 12 steps advance
            // it by 12 * 300 = 3600.
            Clock.Advance(300);
            G->SimTimerTimer();
        }
        // Handles what the ticks left in the event queue, so that it does not turn up in the
        // middle of later checks.
        QCoreApplication::processEvents();
    }
    QByteArray Ask(const QByteArray& M) { return Rig->Ask(M); }
    // REN must go in a message of its own before any setting: the rig reads the remote flag once,
    // ahead of parsing, so the state it passes changes only with the next message. A failed ASSERT
    // leaves this helper, not the calling test.
    void Remote() { ASSERT_EQ(Ask("REN '" + RemotePassword + "';ISR?"), "4"); }
    // The register queries, each cleared by its reading.
    QByteArray Registers() { return Ask("CMR?;EXR?;DDR?"); }
    // "absent" tells a field that was never written from one that exists with an empty value.
    QString SetupField(const QString& Name) const
    {
        const TXMLNode n = Doc->KQ().Setup().FindChild(Name);
        return n ? n.Attribute(QStringLiteral("Value")) : QStringLiteral("absent");
    }
    // Empties the list while returning it, so each check sees only the errors reported since the
    // previous one.
    std::vector<uint16_t> TakeErrors() { return std::exchange(Rig->Errors, {}); }

    std::unique_ptr<TFakeMainWindow> Window;
    std::unique_ptr<TKQ6350Remote> R;
    std::unique_ptr<TKQ6350TreeRig> Rig;
    bool HVOn = false, OwnerHeld = false, SequenceRuns = false;
    QString SwitchOnRefusal;  // the box forbids a voltage (an open interlock)
    // Read once by Create(), so a later change has no effect.
    bool Starting = false;
};

// Adds the outer quotes only. It does not double quotes inside the text as the INSUL:TYPE? answer
// does, so use it for texts without any.
QByteArray Quoted(const QByteArray& S) { return '"' + S + '"'; }

}  // namespace

TEST_F(KQ6350RemoteTest, TreeOfTheAnalyzerFollowsTheCommonCommands)
{
    Create();
    EXPECT_FALSE(G->IsTavin());
    QByteArray help;
    // The capitals of a header make its short form: RefCAP is also RCAP, and MeasDATa is MDAT. The
    // checks fix the start and the end of the list and leave the common commands between them
    // open.
    Rig->List().GetCommandHeaders(help);
    EXPECT_TRUE(help.startsWith("*WAI;*STB;")) << help.constData();
    EXPECT_TRUE(help.endsWith(";DeBuG;RefCAP;TEMPerature;INSULation;AMBient;FILE;LOAD;RECord;SAVE;SIVALues;"
                              "ACCUracy;OVERflow;MeasSET;MeasDATa;URMS;DF;DF20;PF;PF20;CAPX;FREQ;IREF;ITEST;"
                              "RESX;PWRA;PWRP;PWRQ;PWR25;PWR10;INDX;RINDX;ZX;YX;"))
        << help.constData();
    EXPECT_EQ(R->Parser()->Identifier(), "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1());
    // The list may count more names than the tree has value headers, because a name with a short
    // form takes two entries (see RemoteMeasValListTest).
    EXPECT_EQ(R->MeasValList.Count(), 21);
    // Long and short forms, any letter case.
    EXPECT_EQ(Ask("refcap:extern?"), Ask("RCAP:EXT?"));
    // Two queries in one message come back as one reply, joined by a semicolon; a field that was
    // never set answers 0.
    EXPECT_EQ(Ask("INSULATION:TEMPERATURE?;insul:temp?"), "0;0");
}

TEST_F(KQ6350RemoteTest, LocalStateRefusesSettingsWhileQueriesAnswer)
{
    Create();
    // Taken before the refused command, to prove that the refusal left the capacitor value alone.
    const TCalcSettings before = G->CalcSettings();
    EXPECT_EQ(Ask("RCAP:EXT 1e-10"), "");
    EXPECT_EQ(TakeErrors(), std::vector<uint16_t>{pe488InvalidExec});
    // The same refusal seen by the controller: the error code goes to the rig's list, and the
    // register shows 4 until it is read.
    EXPECT_EQ(Ask("EXR?"), "4");
    EXPECT_EQ(G->CalcSettings().RefComponent[capExtern], before.RefComponent[capExtern]);
    EXPECT_EQ(Ask("RCAP:EXT?"), FloatToAnswerStr(before.RefComponent[capExtern]).trimmed());
    for (const QByteArray m : {"TEMP:UNIT FAHR", "INSUL:TEMP 30", "MSET 'URMS'", "SIVAL YES", "LOAD 'x'"}) {
        Ask(m);
        EXPECT_EQ(TakeErrors(), std::vector<uint16_t>{pe488InvalidExec}) << m.constData();
    }
    // One look at several settings at once: none of the refused commands above has left a trace.
    EXPECT_EQ(Ask("TEMP:UNIT?;SIVAL?;MSET?"), "CELSIUS;NO;\"\"");
    EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), QStringLiteral("absent"));
    // REC runs in every state.
    Ask("REC");
    EXPECT_TRUE(TakeErrors().empty());
    EXPECT_EQ(Window->Count(wm_KQDocRecord), 1);
}

// No block of the unit came: a REC that writes its row flags it (DDR 1); one
// the window refuses wrote no row, and answers its reason (DDR 2) only.
TEST_F(KQ6350RemoteTest, RecordWithoutFreshValuesIsFlaggedUnlessRefused)
{
    Create();
    Remote();
    // The precondition of the flag: Measure() was not called, so the engine has no fresh block.
    ASSERT_FALSE(G->ResultsFresh());
    EXPECT_EQ(Ask("REC;DDR?"), "1");
    // The hook answers from within the REC message, so the reason is known before the command
    // ends.
    Window->OnRecord = [this](const TMessage&) { R->ReportError(QStringLiteral("No cell chosen")); };
    // Not 3: the refusal must not add the stale-values flag 1 to its own 2. The 1 of the first REC
    // was cleared when it was read.
    EXPECT_EQ(Ask("REC;DDR?"), "2");
    // Both reached the window; the refusal was the window's, not the command's.
    EXPECT_EQ(Window->Count(wm_KQDocRecord), 2);
}

TEST_F(KQ6350RemoteTest, RemoteEnableAnnouncesItselfAndRefusesAWrongPassword)
{
    Create();
    Ask("REN 'wrong'");
    EXPECT_EQ(TakeErrors(), std::vector<uint16_t>{pe488WrongPassword});
    EXPECT_FALSE(Interpreter488().RemoteFlag.load());
    Remote();
    ASSERT_NE(Window->Last(wm_StatusChanged), nullptr);
    EXPECT_EQ(Window->Last(wm_StatusChanged)->WParam, 0);
    EXPECT_EQ(Window->Last(wm_StatusChanged)->LParam, lpByRemote);
    Ask("GTL");
    EXPECT_FALSE(Interpreter488().RemoteFlag.load());
    // One for the accepted REN and one for GTL, so the wrong password announced nothing.
    EXPECT_EQ(Window->Count(wm_StatusChanged), 2);
    QCoreApplication::processEvents();  // REN and GTL each announce the change (lpByRemote)
    int remoteChanges = 0;
    for (const TMessage& m : Window->Items)
        remoteChanges += m.Msg == wm_SettingsChanged && m.LParam == lpByRemote;
    // A lower bound, since other settings messages may carry the same LParam.
    EXPECT_GE(remoteChanges, 2);
}

TEST_F(KQ6350RemoteTest, ReferenceCapacitorAndItsSwitch)
{
    Create();
    Remote();
    Ask("RCAP:EXT 2.5e-10");
    EXPECT_EQ(G->CalcSettings().RefComponent[capExtern], 2.5e-10);
    {
        // Settings is shared under this lock. The block releases it before the next command runs.
        std::lock_guard<std::recursive_mutex> g(G->SettingsFile.Lock());
        EXPECT_EQ(G->Settings.Cn_Ext, 2.5e-10);
    }
    // Answers in exponent form have a sign and four exponent digits.
    EXPECT_EQ(Ask("RCAP:EXT?"), "2.5E-0010");
    // Zero is refused just like a negative value: the range starts above it.
    for (const QByteArray m : {"RCAP:EXT 0", "RCAP:EXT -1e-9"}) {
        Ask(m);
        EXPECT_EQ(TakeErrors(), std::vector<uint16_t>{pe488InvalidRange}) << m.constData();
        // In the order CMR, EXR, DDR: only the execution register is set, to 5 for a value out of
        // range. Reading clears it, so the second pass starts from zero.
        EXPECT_EQ(Registers(), "0;5;0");
    }
    EXPECT_EQ(G->CalcSettings().RefComponent[capExtern], 2.5e-10);
    EXPECT_EQ(Ask("RCAP:INT?"), FloatToAnswerStr(G->CalcSettings().RefComponent[capIntern]).trimmed());

    Ask("RCAP:SWCH INT");
    EXPECT_EQ(G->NominalCapSwitch(), capIntern);
    EXPECT_EQ(Ask("RCAP:SWCH?"), "INTERN");
    // With the voltage on the switch stays.
    HVOn = true;
    // A legal command that the present state forbids: DDR becomes 1, while CMR and EXR stay 0.
    Ask("RCAP:SWCH EXT");
    EXPECT_EQ(Registers(), "0;0;1");
    EXPECT_EQ(G->NominalCapSwitch(), capIntern);
    HVOn = false;
    Ask("RCAP:SWITCH EXTERN");
    EXPECT_EQ(G->NominalCapSwitch(), capExtern);
    // The DDR of 0 shows that the same command, in its long form, passed once the voltage was off.
    EXPECT_EQ(Ask("RCAP:SWCH?;DDR?"), "EXTERN;0");
}

TEST_F(KQ6350RemoteTest, TemperatureUnitAndTheDocumentFields)
{
    Create();
    Remote();
    Ask("TEMP:UNIT CELS");
    EXPECT_EQ(Ask("TEMP:UNIT?"), "CELSIUS");
    Ask("INSUL:TEMP 25");
    // The number is right-aligned in seven characters, then come a space and the unit: three
    // spaces and "25.0" make the seven.
    EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), QStringLiteral("   25.0 \u00B0C"));
    EXPECT_EQ(Ask("INSUL:TEMP?"), "25");
    ASSERT_NE(Window->Last(wm_KQDocRead), nullptr);
    EXPECT_EQ(Window->Last(wm_KQDocRead)->WParam, 2);
    EXPECT_EQ(Window->Last(wm_KQDocRead)->LParam, lpByRemote);
    EXPECT_TRUE(Doc->IsModified);
    Ask("AMB:HUM 45;AMB:TEMP 21.5");
    EXPECT_EQ(SetupField(QStringLiteral("RelHumidity")), QStringLiteral("   45.0 % r.h."));
    EXPECT_EQ(SetupField(QStringLiteral("AmbientTemp")), QStringLiteral("   21.5 \u00B0C"));
    EXPECT_EQ(Ask("AMB:HUM?;AMB:TEMP?"), "45;21.5");
    // One message for each field written: INSUL:TEMP, AMB:HUM and AMB:TEMP. Setting the unit sent
    // none.
    EXPECT_EQ(Window->Count(wm_KQDocRead), 3);
    // A value too long for one decimal in seven characters keeps fewer.
    Ask("INSUL:TEMP 123456.7");
    // "123456.7" would need eight characters, so the decimal is given up; seven for the number and
    // three for the space and the unit remain.
    EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")).size(), 7 + 3);
    // The query reads back the shortened text, so the lost decimal is missing here too.
    EXPECT_EQ(Ask("INSUL:TEMP?"), "1.23457E+0005");

    Ask("TEMP:UNIT FAHR");
    EXPECT_EQ(Ask("TEMP:UNIT?"), "FAHRENHEIT");
    EXPECT_TRUE(G->IsFahrenheidt());
    {
        // The results are shared data, so even this single read takes their lock.
        std::lock_guard<TKQResultsExt> l(*G->CopyKQResults);
        EXPECT_EQ(G->CopyKQResults->TemperatureUnit, QStringLiteral("\u00B0F"));
    }
    Ask("INSUL:TEMP 77");
    // Only the unit of new entries changes; the number sent is stored as it is, without
    // conversion.
    EXPECT_EQ(SetupField(QStringLiteral("InsulationTemp")), QStringLiteral("   77.0 \u00B0F"));

    // The insulation type, with quotes and an 8-bit letter.
    Ask("INSUL:TYPE 'Oil \"B\" sp\xE9" "cial'");
    EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), QStringLiteral("Oil \"B\" sp\u00E9cial"));
    // Quotes inside a string are doubled in the answer. The literal is split after \xE9 because
    // the "c" that follows is a hex digit and would otherwise be read as part of the escape.
    EXPECT_EQ(Ask("INSUL:TYPE?"), "\"Oil \"\"B\"\" sp\xE9" "cial\"");
    // No handler: the argument's own value.
    EXPECT_EQ(Ask("INSUL:CORR?"), "0");
    EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(KQ6350RemoteTest, MeasuredValuesOneByOneAndAsASelection)
{
    Create();
    Measure();
    Remote();
    // No tick runs after these readings, so the later MDAT? answers can be compared with them
    // letter by letter.
    const QByteArray urms = Ask("URMS?"), df = Ask("DF?"), capx = Ask("CAPX?");
    EXPECT_TRUE(urms.startsWith('"') && urms.endsWith("V\"")) << urms.constData();
    EXPECT_TRUE(capx.endsWith("F\"")) << capx.constData();
    EXPECT_NE(capx, "\" -- \"");

    // Blanks around a name and its letter case do not matter for the lookup, yet MSET? returns the
    // text exactly as it was sent.
    Ask("MSET 'URMS, df ,CAPX'");
    EXPECT_TRUE(TakeErrors().empty());
    EXPECT_EQ(Ask("MSET?"), "\"URMS, df ,CAPX\"");
    // MDAT? puts the texts into one quoted string, so the quotes of the single answers have to go
    // first.
    const QByteArray unquote = urms.mid(1, urms.size() - 2), d = df.mid(1, df.size() - 2),
                     c = capx.mid(1, capx.size() - 2);
    EXPECT_EQ(Ask("MDAT?"), Quoted(unquote + ", " + d + ", " + c));

    // An unknown name: EXR 6, nothing changes.
    Ask("MSET 'URMS,XYZ'");
    EXPECT_EQ(TakeErrors(), std::vector<uint16_t>{pe488NoMoreArguments});
    EXPECT_EQ(Registers(), "0;6;0");
    EXPECT_EQ(Ask("MSET?"), "\"URMS, df ,CAPX\"");
    // The parsed selection must survive as well, not just its text; otherwise MDAT? would no
    // longer fit MSET?.
    EXPECT_EQ(R->MeasValList.SelList().size(), 3u);
    EXPECT_EQ(Ask("MDAT?"), Quoted(unquote + ", " + d + ", " + c));
    // An empty item, an empty list and a missing comma are each treated like an unknown name.
    for (const QByteArray m : {"MSET 'URMS,,DF'", "MSET ''", "MSET 'URMS DF'"}) {
        Ask(m);
        EXPECT_EQ(TakeErrors(), std::vector<uint16_t>{pe488NoMoreArguments}) << m.constData();
    }
    // An unquoted list is no string.
    Ask("MSET URMS,DF");
    // Only the first error matters; what the rest of the unquoted list may cause is left open.
    EXPECT_EQ(TakeErrors().front(), pe488InvalidArgument);
    EXPECT_EQ(Ask("CMR?"), "2");
    EXPECT_EQ(Ask("MSET?"), "\"URMS, df ,CAPX\"");

    // All 21 names.
    QByteArray all;
    // The comma goes before every name but the first, because an empty item at the end would make
    // MSET refuse the whole list.
    for (int i = 0; i < R->MeasValList.Count(); ++i)
        all += (i ? "," : "") + R->MeasValList.Name(i);
    Ask("MSET '" + all + "'");
    EXPECT_TRUE(TakeErrors().empty());
    const QByteArray mdat = Ask("MDAT?");
    // 21 texts have 20 separators between them.
    EXPECT_EQ(mdat.count(", "), 20) << mdat.constData();
    // Queries only.
    Ask("MDAT 'x'");
    Ask("URMS 'x'");
    for (const QByteArray& a : Ask("ACCU?;OVER?").split(';'))
        EXPECT_TRUE(a == "YES" || a == "NO") << a.constData();
}

// ACCU? answers whether the measurement is accurate: the simulated 1.23 nF
// object at 2 kV becomes so within 40 blocks, also with automatic ranging
// off (the ranges held, the test input's no-signal flag still decided from
// each block); a 10 pF object at 500 V, whose test current lies below the
// no-signal level, never does.
TEST_F(KQ6350RemoteTest, AccuracyWithAndWithoutAutomaticRanging)
{
    // C is in farad and U in volt; Answer is what ACCU? must say after the last block.
    struct TCase {
        double C, U;
        bool Ranging;
        QByteArray Answer;
    };
    const TCase cases[] = {
        {1.23456e-9, 2000, true, "YES"}, {1.23456e-9, 2000, false, "YES"}, {10e-12, 500, false, "NO"}};
    for (const TCase& c : cases) {
        // Each case gets an engine of its own, so no range or result of the case before can help
        // it.
        Create();
        Remote();
        G->SetSimCapacitance(c.C);
        G->SetHVOn();
        G->SetEnableAutoRange(c.Ranging);
        G->SetRefACVoltage(c.U);
        // Before the first block nothing can be accurate, so a YES further down was earned by the
        // blocks.
        EXPECT_EQ(Ask("ACCU?"), "NO");
        int blocks = 0;
        // Stops at the first YES. A case that expects NO runs through all 40 blocks, which makes
        // its NO mean "not within 40" rather than "not yet".
        while (blocks < 40 && Ask("ACCU?") != "YES") {
            Clock.Advance(300);
            G->SimTimerTimer();
            ++blocks;
        }
        EXPECT_EQ(Ask("ACCU?"), c.Answer) << c.C << " F at " << c.U << " V, ranging " << (c.Ranging ? "on" : "off") << ", "
                                          << blocks << " blocks";
        // The same order as in the destructor, which later finds the pointers empty and calls
        // EndEngine() once more.
        Rig.reset();
        R.reset();
        Window.reset();
        EndEngine();
    }
}

TEST_F(KQ6350RemoteTest, ResistancesInOhmAndPlainNumbersWithSIValues)
{
    Create();
    Measure();
    Remote();
    const QByteArray resx = Ask("RESX?");
    EXPECT_TRUE(resx.endsWith("Ohm\"")) << resx.constData();
    // A question mark is what a conversion to an 8-bit code page leaves of a character it lacks,
    // such as the ohm sign; the unit must be spelled out instead.
    EXPECT_FALSE(resx.contains('?'));
    EXPECT_EQ(Ask("RINDX?"), resx);
    // Kept from before SIVAL YES, to show below that these two texts do not change with it.
    const QByteArray df = Ask("DF?"), zx = Ask("ZX?");

    Ask("SIVAL YES");
    EXPECT_EQ(Ask("SIVAL?"), "YES");
    QString caption;
    int fs = 0, inv = 0;
    // Only the returned number is used; the other arguments are there because the call fills or
    // needs them.
    const double cx = G->GetMeasValue(caption, rlTestCapPar, fs, inv);
    EXPECT_EQ(Ask("CAPX?"), Quoted(FloatToStr(cx).toLatin1()));
    // A capacitance of about a nanofarad needs a negative exponent when given in plain farad, so a
    // scaled value would show here.
    EXPECT_TRUE(Ask("CAPX?").contains("E-")) << Ask("CAPX?").constData();
    // DF, ZX and YX keep their display texts.
    EXPECT_EQ(Ask("DF?"), df);
    EXPECT_EQ(Ask("ZX?"), zx);
    // The decimal point is "." whatever the program's separator is.
    FormatSettings().DecimalSeparator = QLatin1Char(',');
    const QByteArray plain = Ask("URMS?");
    // The separator belongs to the whole process, so it is restored before the checks, whatever
    // their outcome.
    ResetFormatSettings();
    EXPECT_FALSE(plain.contains(',')) << plain.constData();
    EXPECT_TRUE(plain.contains('.')) << plain.constData();

    Ask("SIVAL NO");
    EXPECT_EQ(Ask("SIVAL?"), "NO");
    EXPECT_EQ(Ask("RESX?"), resx);
}

TEST_F(KQ6350RemoteTest, DataAnswersOneEvaluatedBlock)
{
    Create();
    Measure();
    Remote();
    Ask("MSET 'URMS,CAPX'");
    // A new block comes in while the selection's texts are made (between the
    // voltage and the capacitance).
    int calls = 0;
    // Called while the value texts are being made, which lets the test slip in a new block at an
    // exact moment.
    G->ValueSources.ActRefValue = [&] {
        // Only the second call changes the values, so exactly one new block arrives, however often
        // the texts are made.
        if (++calls == 2) {
            std::lock_guard<TKQResultsExt> l(*G->CopyKQResults);
            G->CopyKQResults->Values.UEff *= 1.5;
            G->CopyKQResults->Values.TestCapPar *= 2;
        }
        return G->ActRefValue();
    };
    const QByteArray mdat = Ask("MDAT?");
    // Removed before the single queries, so they read the changed values undisturbed; the lambda
    // also refers to the local counter.
    G->ValueSources.ActRefValue = nullptr;
    const QByteArray urms = Ask("URMS?"), capx = Ask("CAPX?");
    // Voltage and capacitance were both changed, so an old voltage next to a new capacitance fails
    // here, and so does an answer made wholly from the old block.
    EXPECT_EQ(mdat, Quoted(urms.mid(1, urms.size() - 2) + ", " + capx.mid(1, capx.size() - 2)));
    // More than two calls prove that the block really came in the middle and that values were
    // still fetched after it.
    EXPECT_GT(calls, 2);
}

TEST_F(KQ6350RemoteTest, LoadOpensTheNamedDocumentThroughTheWindows)
{
    Create();
    Remote();
    // A document on disk with a field of its own.
    TMQXML other;
    other.New();
    other.KQ().Setup().InsulationDefinition().SetValue(QStringLiteral("from disk"));
    const QString file = Folders.Temp.File(QStringLiteral("Other.xml"));
    other.Save(file, true, false);

    Ask("LOAD '" + Folders.Temp.File(QStringLiteral("Missing.xml")).toLatin1() + "'");
    EXPECT_EQ(Registers(), "0;0;2");
    // The missing file was found out by the command itself, before any window was told.
    EXPECT_EQ(Window->Count(wm_KQDocLoad), 0);
    Ask("LOAD '" + Folders.Temp.Path().toLatin1() + "'");  // a folder is no document
    EXPECT_EQ(Registers(), "0;0;2");

    Ask("LOAD '" + file.toLatin1() + "'");
    EXPECT_EQ(Registers(), "0;0;0");
    ASSERT_EQ(Window->Count(wm_KQDocLoad), 1);
    EXPECT_TRUE(Window->Last(wm_KQDocLoad)->HasText);
    EXPECT_EQ(Window->Last(wm_KQDocLoad)->Text, file);
    // The name was set by the fake window after its successful load, so this covers the whole way
    // from command to document.
    EXPECT_EQ(Doc->FileName(), file);
    EXPECT_EQ(Ask("INSUL:TYPE?"), "\"from disk\"");
    EXPECT_EQ(Ask("FILE?"), Quoted(file.toLatin1()));
    EXPECT_EQ(R->RemoteSeqFile(), file);
    // A setting of FILE changes nothing.
    Ask("FILE 'elsewhere.xml'");
    EXPECT_TRUE(TakeErrors().empty());
    EXPECT_EQ(Ask("FILE?"), Quoted(file.toLatin1()));

    // The windows did not open it: reported.
    Doc->New();
    // The document was emptied first, so the name left by the earlier LOAD cannot pass for a
    // success of this one.
    Window->OpensDocuments = false;
    Ask("LOAD '" + file.toLatin1() + "'");
    // The file exists and the message went out, but the document did not take it: DDR 2, as for a
    // missing file.
    EXPECT_EQ(Registers(), "0;0;2");
    // Set only.
    Ask("LOAD?");
    EXPECT_EQ(TakeErrors().back(), pe488InvalidAnswer);
}

TEST_F(KQ6350RemoteTest, SaveCarriesTheNameAndItsErrorsComeBack)
{
    Create();
    Remote();
    const QString file = Folders.Temp.File(QStringLiteral("Saved.xml"));
    Ask("SAVE '" + file.toLatin1() + "'");
    ASSERT_EQ(Window->Count(wm_KQDocSave), 1);
    // Points into the window's list, so it is used only before the next SAVE adds a message.
    const TMessage* m = Window->Last(wm_KQDocSave);
    EXPECT_TRUE(m->HasText);
    EXPECT_EQ(m->Text, file);
    EXPECT_EQ(m->WParam, 0);  // no flags: the name is no flag word
    EXPECT_EQ(R->RemoteSeqFile(), file);
    EXPECT_EQ(Registers(), "0;0;0");

    // The window reports a failure while it saves.
    Window->OnSave = [this](const TMessage&) { R->ReportError(QStringLiteral("Error writing file")); };
    Ask("SAVE '" + Folders.Temp.File(QStringLiteral("Failing.xml")).toLatin1() + "'");
    EXPECT_EQ(Registers(), "0;0;2");
    Ask("SAVE?");
    EXPECT_EQ(TakeErrors().back(), pe488InvalidAnswer);
    // An error reported outside a command comes with the next one.
    R->ReportError(QStringLiteral("Error writing file"));
    // The report came with no command running, yet it is kept: DDR? in the next message still
    // reads it. The identity uses commas, so the last part after a semicolon is the register.
    EXPECT_EQ(Ask("*IDN?;DDR?").split(';').last(), "2");
}

// A controller writes measurement documents only: a name without ".xml" and
// an existing file of another kind are refused with DDR 2 before any window
// hears of them (nothing written, no companion folder); a new ".xml" name
// and an existing document are saved. LOAD opens measurement documents only.
TEST_F(KQ6350RemoteTest, SaveAndLoadTakeMeasurementDocumentsOnly)
{
    Create();
    Remote();
    const QString dir = Folders.Temp.Path() + QLatin1Char('/');
    // Returns nothing because ASSERT_TRUE needs a void function; a failure ends this lambda only.
    auto write = [](const QString& Name, const QByteArray& Bytes) {
        QFile f(Name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Bytes);
    };
    auto read = [](const QString& Name) {
        QFile f(Name);
        // A file that cannot be opened must not look like an empty one in the comparison below.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    };
    TMQXML disk;
    disk.New();
    disk.XSLStyleSheetFile = QString();
    disk.KQ().Setup().InsulationDefinition().SetValue(QStringLiteral("from disk"));
    ASSERT_TRUE(disk.Save(dir + QStringLiteral("Document.xml"), true, false));
    write(dir + QStringLiteral("notes.txt"), "lab notes\n");
    write(dir + QStringLiteral("settings.xml"), "<?xml version=\"1.0\"?><config/>");
    write(dir + QStringLiteral("notes.xml"), "not XML at all");
    QDir().mkdir(dir + QStringLiteral("folder.xml"));
    // A link with the right ending that leads to a text file: the ending alone must not decide.
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("notes.txt"), dir + QStringLiteral("tonotes.xml")));
    // A link to nothing. Treated as a new name, it would create the file it points to.
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("gone.txt"), dir + QStringLiteral("dangling.xml")));
    // Opening a pipe for reading waits for a writer, so the kind of file has to be known before
    // its content is looked at; otherwise this test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + QStringLiteral("pipe.xml")).constData(), 0600), 0);

    const struct {
        const char* Name;
        bool Saved;
    } saves[] = {
        {"notes.txt", false}, {"new.txt", false}, {"settings.xml", false}, {"notes.xml", false},
        {"folder.xml", false}, {"tonotes.xml", false}, {"dangling.xml", false}, {"pipe.xml", false},
        {".xml", false}, {"New.xml", true}, {"Document.xml", true}, {" Document.XML ", true},
    };
    for (const auto& c : saves) {
        SCOPED_TRACE(c.Name);
        const QString name = dir + QLatin1String(c.Name);
        // trimmed() works on the whole path, so it drops the blank at the end but not the one
        // after the slash.
        const QFileInfo before(name.trimmed());
        // isFile() follows links, so these are excluded by themselves, and a pipe is no file; the
        // test therefore never opens the pipe.
        const QByteArray bytes = before.isFile() && !before.isSymLink() ? read(name) : QByteArray();
        const int sent = Window->Count(wm_KQDocSave);
        Ask("SAVE '" + name.toLatin1() + "'");
        EXPECT_EQ(Registers(), c.Saved ? "0;0;0" : "0;0;2");
        // Compared with the count before this case. The fake window writes nothing, so a saved
        // case is judged by its message alone.
        EXPECT_EQ(Window->Count(wm_KQDocSave), sent + (c.Saved ? 1 : 0));
        if (!c.Saved && before.isFile() && !before.isSymLink()) {
            EXPECT_EQ(read(name), bytes);
        }
    }
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("new.txt")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("notes")));  // no companion folder
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("settings")));

    const QString open = Doc->FileName();
    for (const char* n : {"notes.txt", "settings.xml", "notes.xml", "tonotes.xml", "pipe.xml"}) {
        SCOPED_TRACE(n);
        Ask("LOAD '" + dir.toLatin1() + n + "'");
        EXPECT_EQ(Registers(), "0;0;2");
    }
    // Counted over the whole loop: no refused name reached the window, so the open document was
    // never at risk.
    EXPECT_EQ(Window->Count(wm_KQDocLoad), 0);
    EXPECT_EQ(Doc->FileName(), open);
    Ask("LOAD '" + dir.toLatin1() + "Document.xml'");
    EXPECT_EQ(Registers(), "0;0;0");
    EXPECT_EQ(Ask("INSUL:TYPE?"), "\"from disk\"");
}

TEST_F(KQ6350RemoteTest, ModelSwitch6390TreeAndItsHighVoltage)
{
    Create({QStringLiteral("/6390")});
    ASSERT_TRUE(G->IsTavin());
    QByteArray help;
    Rig->List().GetCommandHeaders(help);
    EXPECT_TRUE(help.endsWith(";DeBuG;RefCAP;HV;ACSource;CONNection;ACCUracy;OVERflow;MeasSET;MeasDATa;URMS;DF;DF20;"
                              "PF;PF20;CAPX;FREQ;IREF;ITEST;RESX;PWRA;PWRP;PWRQ;PWR25;PWR10;INDX;RINDX;ZX;YX;ALARMs;"))
        << help.constData();
    Remote();
    G->SetHVOff();
    bool alarm = true;
    // Reads the local variable at each call, so the alarm can be switched during the test; the
    // seam is taken away again at the end.
    G->Seams.PwrAmpAlarm = [&] { return alarm; };

    // Each call has exactly one reason against the voltage set, so every reason is shown to be
    // enough on its own. Reading the registers also clears them for the next one.
    auto hvOnRefused = [&](const char* Why) {
        Ask("HV ON");
        EXPECT_EQ(Registers(), "0;0;1") << Why;
        EXPECT_FALSE(G->IsHVOn()) << Why;
        EXPECT_EQ(Ask("HV?"), "OFF") << Why;
    };
    hvOnRefused("alarm");
    EXPECT_EQ(Ask("ALARM:ANY?"), "ON");
    alarm = false;
    OwnerHeld = true;
    hvOnRefused("owner mark held");
    OwnerHeld = false;
    SequenceRuns = true;
    hvOnRefused("sequence runs");
    SequenceRuns = false;
    G->SetExternalACSource(true);
    hvOnRefused("external source");
    G->SetExternalACSource(false);
    // Any text here means a refusal; an empty one lets the voltage through.
    SwitchOnRefusal = QStringLiteral("Interlock #1");
    hvOnRefused("open interlock");
    SwitchOnRefusal.clear();

    // With all reasons gone the same command works, so the refusals above came from them and not
    // from a broken command.
    Ask("HV ON");
    EXPECT_EQ(Registers(), "0;0;0");
    EXPECT_TRUE(G->IsHVOn());
    EXPECT_EQ(Ask("HV?"), "ON");
    // Off is always carried out, whatever holds.
    alarm = true;
    OwnerHeld = SequenceRuns = true;
    Ask("HV OFF");
    EXPECT_EQ(Registers(), "0;0;0");
    EXPECT_FALSE(G->IsHVOn());
    alarm = OwnerHeld = SequenceRuns = false;

    // The source.
    const double maxV = G->MaxACVoltage();
    // One volt above the limit, whatever limit the engine has.
    Ask("ACS:REFV " + QByteArray::number(maxV + 1));
    EXPECT_EQ(Registers(), "0;5;0");
    Ask("ACS:REFV 1000");
    EXPECT_EQ(Ask("ACS:REFV?"), "1000");
    Ask("ACS:MAXV " + QByteArray::number(G->MaxSystemACVoltage() + 1));
    EXPECT_EQ(Registers(), "0;5;0");
    Ask("ACSOURCE:FREQUENCY 1e6");
    EXPECT_EQ(Registers(), "0;5;0");
    Ask("ACS:FRQ 60");
    EXPECT_EQ(Ask("ACS:FRQ?"), "60");
    EXPECT_EQ(Ask("ACS:MODE?"), "INTERN");
    // The engine's own voltage is off by now, so the hook's flag stands in for it.
    HVOn = true;
    Ask("ACS:MODE EXT");
    EXPECT_EQ(Registers(), "0;0;1");
    EXPECT_FALSE(G->ExternalACSource());
    HVOn = false;
    Ask("ACS:MODE EXT");
    EXPECT_TRUE(G->ExternalACSource());
    Ask("ACS:MODE INT");

    Ask("CONN GSTgA");
    EXPECT_EQ(G->ActConnection(), cnGSTgA);
    // The connection is accepted in mixed case and answered in capitals.
    EXPECT_EQ(Ask("CONN?"), "GSTGA");
    // The alarm sub-headers keep what was set.
    EXPECT_EQ(Ask("ALARM:EMGY?"), "OFF");
    Ask("ALARMS:EMERGENCY ON");
    EXPECT_EQ(Ask("ALARM:EMGY?;ALARM:PAF?"), "ON;OFF");
    // The three values out of range, nothing else.
    EXPECT_EQ(TakeErrors(), (std::vector<uint16_t>{pe488InvalidRange, pe488InvalidRange, pe488InvalidRange}));
    // The seam refers to a local variable and must not outlive it.
    G->Seams.PwrAmpAlarm = nullptr;
}

TEST_F(KQ6350RemoteTest, SettingsSectionRoundTrip)
{
    Create();
    // Nothing stored yet: the present values stay.
    R->LoadSettings();
    EXPECT_EQ(R->Parser()->RENPassword(), RemotePassword);
    EXPECT_TRUE(R->Parser()->Enabled());

    R->Parser()->SetRENPassword("9876");
    R->LANServer()->SetPort(34567);
    R->StoreSettings();
    {
        // Opened anew, so the values come from what was stored and not from the remote's memory.
        const TIniFile ini(KQWinCFGFileName);
        EXPECT_EQ(ini.ReadString(TKQ6350Remote::Section, QStringLiteral("RENPW")), QStringLiteral("9876"));
        EXPECT_EQ(ini.ReadInteger(TKQ6350Remote::Section, QStringLiteral("LANPort"), 0), 34567);
        // The default of -1 tells a missing key from a stored 0.
        EXPECT_EQ(ini.ReadInteger(TKQ6350Remote::Section, QStringLiteral("Enabled"), -1), 1);
    }
    // Different values in memory, so that the following load has something to restore.
    R->Parser()->SetRENPassword("1111");
    R->LANServer()->SetPort(1);
    R->LoadSettings();
    EXPECT_EQ(R->Parser()->RENPassword(), "9876");
    EXPECT_EQ(R->LANServer()->Port(), 34567);

    // Disabled in the file; a port no socket can have is not taken.
    {
        TIniFile ini(KQWinCFGFileName);
        ini.WriteInteger(TKQ6350Remote::Section, QStringLiteral("Enabled"), 0);
        ini.WriteInteger(TKQ6350Remote::Section, QStringLiteral("LANPort"), 70000);
        ASSERT_TRUE(ini.UpdateFile());
    }
    R->LoadSettings();
    EXPECT_FALSE(R->Parser()->Enabled());
    // 70000 is above 65535, the highest port, so the port loaded before stays while the other key
    // is taken.
    EXPECT_EQ(R->LANServer()->Port(), 34567);
    EXPECT_FALSE(R->Parser()->Active());
}

TEST(RemoteMeasValListTest, ANameWithAShortFormIsFoundByBothAnyCase)
{
    TRemoteMeasValList list;
    const int count = list.Count();
    list.AddVal("RES~ist~X2", rlTestResPar);
    // The name as written and its short form, without the part between the tildes, make two
    // entries.
    EXPECT_EQ(list.Count(), count + 2);
    for (const QByteArray name : {"RES~ist~X2", "resx2", "ResX2"}) {
        // Starts with a value other than the expected one, so a lookup that finds the name but
        // sets nothing is noticed.
        TMeasValues q = rlIndex;
        EXPECT_TRUE(list.GetVal(name, q)) << name.constData();
        EXPECT_EQ(q, rlTestResPar) << name.constData();
    }
    TMeasValues q = rlIndex;
    EXPECT_FALSE(list.GetVal("RESX3", q));
    EXPECT_TRUE(list.GetVal("df", q));
    EXPECT_EQ(q, rlTgDelta);
}

// A password of the settings file that the protocol's code page cannot carry
// exactly gives no remote control to any REN (the question marks that stand
// for it included) and stays in the settings file as it was; one of the code
// page is taken as it is.
TEST_F(KQ6350RemoteTest, PasswordOutsideTheCodePageGivesNoRemoteControl)
{
    Create();
    // The first text has six characters the code page lacks, so six question marks are the obvious
    // wrong match; the empty password is tried against it too. In the third the literal is split
    // after \x80, as the "2" would otherwise count as a hex digit of the escape.
    const struct {
        QString Stored;
        QByteArray Sent;
        bool Remote;
    } cases[] = {
        {QStringLiteral("\u043F\u0430\u0440\u043E\u043B\u044C"), "??????", false},
        {QStringLiteral("\u043F\u0430\u0440\u043E\u043B\u044C"), "", false},
        {QStringLiteral("Mot \u20AC2 \u00E9t\u00E9"), "Mot \x80" "2 \xE9t\xE9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sent.constData());
        {
            TIniFile ini(KQWinCFGFileName);
            ini.WriteString(TKQ6350Remote::Section, QStringLiteral("RENPW"), c.Stored);
            ASSERT_TRUE(ini.UpdateFile());
        }
        R->LoadSettings();
        // Drops what the wrong tries of earlier cases left behind, so each case is judged by
        // itself.
        R->Parser()->ForgetWrongPasswords();
        EXPECT_EQ(Ask("REN '" + c.Sent + "';ISR?"), c.Remote ? "4" : "0");
        EXPECT_EQ(Interpreter488().RemoteFlag.load(), c.Remote);
        EXPECT_EQ(TakeErrors(), c.Remote ? std::vector<uint16_t>{} : std::vector<uint16_t>{pe488WrongPassword});
        // Back to local, so a REN that worked cannot make the next case look accepted.
        Ask("GTL");
        R->StoreSettings();
        const TIniFile ini(KQWinCFGFileName);
        // Storing must write back the original text even where the parser could not use it;
        // otherwise saving the settings would destroy the password.
        EXPECT_EQ(ini.ReadString(TKQ6350Remote::Section, QStringLiteral("RENPW")), c.Stored);
    }
}

TEST_F(KQ6350RemoteTest, WhileTheProgramStartsWhatReachesTheDocumentOrTheInstrumentIsRefused)
{
    // Must come before Create(), which copies it.
    Starting = true;
    Create();
    std::vector<int32_t> actions;
    // Collects the ids of main-thread actions; a refused command must not get as far as one.
    R->OnMainAction = [&](int32_t Id) { actions.push_back(Id); };
    Remote();
    const double cn = G->CalcSettings().RefComponent[capExtern];
    // Queries stand here next to settings: reading the document or a measured value is refused as
    // well.
    const char* refused[] = {"INSUL:TYPE 'Early'", "INSUL:TEMP 25", "AMB:TEMP 31", "AMB:HUM 40", "RCAP:EXT 1e-10",
                             "RCAP:SWCH INT",     "TEMP:UNIT FAHR", "SAVE 'early.xml'", "LOAD 'early.xml'", "REC",
                             "INSUL:TYPE?",       "FILE?",          "CAPX?",            "MDAT?"};
    for (const char* m : refused) {
        Ask(m);
        // DDR 1 for each. Reading clears it, so every pass proves its own refusal.
        EXPECT_EQ(Ask("DDR?"), "1") << m;
    }
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(SetupField(QStringLiteral("InsulationDefinition")), QStringLiteral("absent"));
    EXPECT_EQ(G->CalcSettings().RefComponent[capExtern], cn);
    // Identity, registers and the remote module's own choices answer as always.
    EXPECT_EQ(Ask("*IDN?"), "Morvane Test AG, 6350, 0, " + G->SWVersion.toLatin1());
    // The settings answer nothing, so three parts come back, and the final 0 shows that none of
    // them was refused.
    EXPECT_EQ(Ask("SIVAL YES;SIVAL?;MSET 'URMS';MSET?;DDR?"), "YES;\"URMS\";0");
    EXPECT_TRUE(R->Starting());

    R->StartFinished();
    EXPECT_FALSE(R->Starting());
    // The kind of command refused above now passes, without a new REN.
    EXPECT_EQ(Ask("INSUL:TYPE 'Late';DDR?;INSUL:TYPE?"), "0;\"Late\"");
    EXPECT_FALSE(actions.empty());
}
