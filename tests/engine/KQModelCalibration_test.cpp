// Command line, model and version; the calibration file and the transfer of
// the hardware settings against a scripted unit.
#include "core/WinTools.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQModels.h"
#include "engine/KQVersion.h"
#include "platform/Clock.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <thread>

namespace {

// A message number of the tests' own, which Flush() uses to mark the end of the queue.
constexpr uint32_t wm_TestSentinel = WM_USER + 901;

TEST(KQModels, ModelNamesAndCodesBothWays)
{
    EXPECT_EQ(KQModelRows.size(), 16u);
    // Pairs of model code and the row that GetModelStr() picks for it. A code can stand in more
    // than one row: row 4 also belongs to the 6391, but the look-up by code gives row 3.
    const std::pair<int, int> rows[] = {{6390, 0}, {6391, 3}, {6320, 6}, {6321, 7}, {6322, 8}, {6360, 9},
                                        {6361, 10}, {6338, 11}, {6350, 12}, {6323, 13}, {16323, 15}};
    for (auto [code, row] : rows) {
        EXPECT_EQ(GetModelStr(code), QString::fromLatin1(KQModelRows[size_t(row)].Text)) << code;
        EXPECT_EQ(KQModelRows[size_t(row)].Code, code);
        EXPECT_EQ(KQModelRowOf(GetModelStr(code)), row);
    }
    EXPECT_EQ(GetModelStr(1234), "");
    EXPECT_EQ(GetModelStr(6390), " x   Tavin 6390 G(15 kV)");
    // Row texts have to match exactly; one trailing blank is enough for -1.
    EXPECT_EQ(KQModelRowOf("6350 "), -1);
    EXPECT_EQ(ModelDisplayName(6338), "QTS 6338");
    EXPECT_EQ(ModelDisplayName(6322), "6320a");
    EXPECT_EQ(ModelDisplayName(16323), "6323 REF");
    EXPECT_EQ(ModelDisplayName(1), "");
    EXPECT_EQ(HelpFileOfModel(6350), "Instructions Manual 6350.pdf");
    EXPECT_EQ(HelpFileOfModel(6391), "");
}

TEST(KQModels, VersionsCompatibilityAndProgramPath)
{
    // Each further part counts a thousandth of the one before: 3 + 0/1000 + 7/1000000 +
    // 6/1000000000 = 3.000007006. A part that is no number counts as 0, so "3.x.5" gives 3.000005.
    EXPECT_DOUBLE_EQ(SWVersionVal("3.0.7.6"), 3.000007006);
    EXPECT_DOUBLE_EQ(SWVersionVal("3.076"), 3.076);
    EXPECT_DOUBLE_EQ(SWVersionVal("3.076 beta"), 3.076);
    EXPECT_DOUBLE_EQ(SWVersionVal("3.x.5"), 3.000005);
    EXPECT_DOUBLE_EQ(SWVersionVal(""), 0);
    EXPECT_EQ(VersionText("", "3.0.7.6"), "3.076");
    EXPECT_EQ(VersionText("1.0.0.0", "3.0.7.6"), "3.076");
    EXPECT_EQ(VersionText("3.1", "3.0.7.6"), "3.1");
    struct Pair {
        int program, detected;
        bool ok;
    };
    // The table is not a plain test for equality: 6361 accepts itself and 6360, while 6350 with
    // 6350 and 6360 with 6360 give false. Callers cannot read false as "different models".
    const Pair pairs[] = {{6361, 6360, true}, {6361, 6361, true}, {6361, 6390, false}, {6322, 6321, true},
                          {6321, 6322, true}, {6323, 16323, true}, {6391, 6390, true}, {6390, 6391, true},
                          {6390, 6350, false}, {6350, 6350, false}, {6360, 6360, false}};
    for (const Pair& p : pairs)
        EXPECT_EQ(CheckValidModel(p.program, p.detected), p.ok) << p.program << " " << p.detected;
    // The model comes from the number in the folder name, and a path without one gives 6390.
    EXPECT_EQ(ModelFromProgramPath("/opt/kq6350/kq"), 6350);
    EXPECT_EQ(ModelFromProgramPath("/opt/kq6360a/kq"), 6360);
    EXPECT_EQ(ModelFromProgramPath("/opt/kq6320a/kq"), 6322);
    EXPECT_EQ(ModelFromProgramPath("/opt/kq/kq"), 6390);
}

TKQGlobalEnvironment Sim(QStringList args)
{
    TKQGlobalEnvironment env;
    // The list is passed by value, so adding the switch leaves the caller's test case unchanged.
    args << QStringLiteral("/SIM");
    env.Arguments = args;
    return env;
}

TEST(KQCommandLine, SwitchTable)
{
    TKQGlobalFolders folders;
    struct Case {
        QStringList args;
        int model;
        bool expert, nocal, dbgAR, dbgAV;
    };
    // A switch counts only as a whole word with its slash, in upper or lower case. "/6390x" and
    // "EXPERT" are therefore ignored, and the model stays 6350.
    const Case cases[] = {
        {{}, 6350, false, false, false, false},
        {{"/expert"}, 6350, true, false, false, false},
        {{"/6390"}, 6390, false, false, false, false},
        {{"/6391", "/6338"}, 6338, false, false, false, false},  // the last one wins
        {{"/6320A"}, 6321, false, false, false, false},
        {{"/6323REF"}, 16323, false, false, false, false},
        {{"/NOCAL", "/DBGAR", "/DbgAv"}, 6350, false, true, true, true},
        {{"/6390x", "EXPERT"}, 6350, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Each case builds a new state, which also shows that the model chosen by one command line
        // does not carry over to the next.
        TKQGlobal g(nullptr, Sim(c.args));
        EXPECT_TRUE(g.Simulation);
        EXPECT_EQ(g.KQModel, c.model);
        EXPECT_EQ(g.ExpertMode(), c.expert);
        EXPECT_EQ(g.NoCalibration.load(), c.nocal);
        EXPECT_EQ(g.DbgAutoRange, c.dbgAR);
        EXPECT_EQ(g.DbgAutoVoltage, c.dbgAV);
    }
    int windows = 0;
    TKQGlobalEnvironment env = Sim({"/DBG"});
    env.ShowDebugWindow = [&] { ++windows; };
    TKQGlobal g(nullptr, env);
    EXPECT_EQ(windows, 1);
    // The switch also sets the process-wide debug level to 0, so the test leaves it at 5 for those
    // that follow.
    EXPECT_EQ(DebugLevel.load(), 0);
    DebugLevel.store(5);
}

TEST(KQCommandLine, ModelTextsAndThe6350)
{
    TKQGlobalFolders folders;
    {
        // The block ends this state before the next is created, because both set the global
        // MeasDevice and KQModelName.
        TKQGlobal g(nullptr, Sim({}));
        EXPECT_EQ(KQModelName, "6350");
        EXPECT_EQ(g.KQModelRegStr, "6350");
        EXPECT_EQ(g.KQModelStr, "6350");
        EXPECT_EQ(g.SWVersion, KQProgramVersion());
        EXPECT_EQ(g.Settings.CFGSWVersion, KQProgramVersion());
        EXPECT_EQ(g.Settings.InitFieldSelection, "13,0,28,31");
        EXPECT_TRUE(g.HelpFile.endsWith("Instructions Manual 6350.pdf"));
        EXPECT_EQ(g.KQVersionCaption, "6350");
        EXPECT_TRUE(g.IsOilTester());
        EXPECT_TRUE(g.IsHighPrecision());
        EXPECT_FALSE(g.CheckValidModel());
        EXPECT_EQ(MeasDevice->InstrumentType(), it6360);
        EXPECT_EQ(g.MaxSystemACVoltage(), 2500);
        EXPECT_EQ(g.KQModelList.size(), 16);
    }
    {
        TKQGlobal g(nullptr, Sim({"/6391", "/EXPERT"}));
        EXPECT_EQ(KQModelName, "Tavin 6391");
        EXPECT_EQ(g.KQVersionCaption, "Tavin 6391 -  Build " + KQFileVersion());
        EXPECT_EQ(MeasDevice->InstrumentType(), it6390);
        EXPECT_TRUE(g.IsTavin());
        // A registered name of row 4 names the model and marks it "T".
        g.KQModelRegStr = QString::fromLatin1(KQModelRows[4].Text);
        g.SetKQModelAndSettings(g.KQModelRegStr);
        EXPECT_EQ(g.KQModel, 6391);
        EXPECT_EQ(KQModelName, QString::fromLatin1(KQModelRows[4].Text));
        EXPECT_EQ(g.KQModelStr, g.KQModelRegStr);  // a found row wins
        // The trailing blank matches no row, so the model becomes 0, and SetDeviceModel() then
        // gives the device the type itNone.
        g.SetKQModelAndSettings(QStringLiteral("6350 "));
        EXPECT_EQ(g.KQModel, 0);
        g.SetDeviceModel();
        EXPECT_EQ(MeasDevice->InstrumentType(), itNone);
    }
    KQModelName = QStringLiteral("6350");
}

// A unit whose download the test finishes by hand.
class TScriptedUnit : public TFakeUnit {
public:
    using TFakeUnit::TFakeUnit;
    // Only notes the file name and marks the unit as busy. The transfer waits in state 2 until
    // Finish() clears that mark, so a test decides when the download ends.
    bool LoadDeviceSettings(const QString& AFileName, bool) override
    {
        LoadRequests << AFileName;
        SetDoLoadDeviceSettings(true);
        return false;
    }
    bool StoreDeviceSettings(const QString& AFileName) override
    {
        StoreRequests << AFileName;
        return true;
    }
    bool IsHWSettingsRead() override { return HWRead; }
    // The unit's copy arrives.
    void Finish(const QByteArray& text, bool read = true)
    {
        // With an empty text no file is written, as for a unit that holds no settings. Otherwise
        // the text goes to the file asked for last, so a load must have been requested before.
        if (!text.isEmpty()) {
            QFile f(LoadRequests.last());
            f.open(QIODevice::WriteOnly);
            f.write(text);
        }
        // The result is set before the busy mark is cleared, and the file is closed by then, so a
        // step that sees the unit ready finds both complete.
        HWRead = read;
        SetDoLoadDeviceSettings(false);
    }
    QStringList LoadRequests, StoreRequests;
    bool HWRead = false;
};

QByteArray CalText(const char* serial, const char* type)
{
    // Starting with a QByteArray makes each + join texts; two plain literals could not be added.
    // Cn_Int and Frequency are the values the first transfer test finds again in the state.
    return QByteArray("[Globals]\r\nSerialNr=") + serial + "\r\nCn_Int=1.0001E-10\r\nDeviceType=" + type
           + "\r\n[Calibration]\r\nFrequency=60\r\n[RefSensor]\r\nK=1\r\n";
}

struct Transfer : ::testing::Test {
    TKQGlobalFolders folders;
    TManualClock clock{50000};
    // The clock is in place before Make() creates the state, so the transfer's waiting times run
    // on it from the start.
    TScopedClock scoped{clock};
    TBusRecorder rec;
    std::unique_ptr<TKQGlobal> g;
    // Set by the factory while Make() builds the state, and null before that.
    TScriptedUnit* unit = nullptr;
    std::vector<QString> sensorFiles;

    void Make(QStringList args = {})
    {
        TKQGlobalEnvironment env;
        env.Arguments = args;
        // Without "/SIM" the state gets its device from this factory, so the scripted unit takes
        // the place of a real one.
        env.CreateETHDevice = [this](TComponent* owner) {
            unit = new TScriptedUnit(owner);
            return unit;
        };
        g = std::make_unique<TKQGlobal>(nullptr, env);
        // Notes which file the sensors are loaded from, in place of reading them.
        g->RangeModels.LoadSensors = [this](const TIniFile& ini) { sensorFiles.push_back(ini.FileName()); };
        g->WinMsgList.load()->RegisterHWND(rec.Handle);
        Flush();
    }
    void TearDown() override
    {
        g.reset();
        KQModelName = QStringLiteral("6350");
    }
    void Flush()
    {
        // Messages arrive in the order they were posted, so once this one is there, all earlier
        // ones are too. It is erased afterwards, or the next Flush() would take the old one for
        // its own and return too soon.
        g->WinMsgList.load()->PostNotifyAll(wm_TestSentinel, 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return rec.Count(wm_TestSentinel) > 0; }));
        std::erase_if(rec.Items, [](const TMessage& m) { return m.Msg == wm_TestSentinel; });
    }
    // WParams of wm_SettingsChanged with lpBlockReadWrite, then cleared.
    std::vector<int> Steps()
    {
        Flush();
        std::vector<int> w;
        for (const TMessage& m : rec.Items)
            if (m.Msg == wm_SettingsChanged && m.LParam == lpBlockReadWrite)
                w.push_back(int(m.WParam));
        // Every recorded message is dropped, not only those returned, so later checks, Fatal()
        // included, see only what comes after this call.
        rec.Items.clear();
        return w;
    }
    // Counts without clearing, so a test with several transfers has to empty the recorder between
    // them.
    int Fatal(int lparam)
    {
        Flush();
        int n = 0;
        for (const TMessage& m : rec.Items)
            n += m.Msg == wm_ShowFatalErrorMessage && m.LParam == lparam;
        return n;
    }
    // Steps until the transfer is idle again.
    void RunToEnd()
    {
        // The limit of ten steps keeps a stuck transfer from hanging the test.
        for (int i = 0; i < 10 && g->LoadDeviceSettingsState() != 0; ++i)
            g->UpdateLoadDeviceSettingsStep(false);
    }
};

TEST_F(Transfer, MessageSequenceFromResetToEnd)
{
    Make();
    ASSERT_NE(unit, nullptr);
    // true starts the transfer afresh and only moves it to state 1. The file is requested by the
    // next step, which goes to state 2.
    g->UpdateLoadDeviceSettingsStep(true);
    EXPECT_EQ(g->LoadDeviceSettingsState(), 1);
    g->UpdateLoadDeviceSettingsStep(false);
    EXPECT_EQ(g->LoadDeviceSettingsState(), 2);
    ASSERT_EQ(unit->LoadRequests, QStringList{KQWinCALFileName});
    // While the unit is busy a step changes nothing and sends no second request.
    g->UpdateLoadDeviceSettingsStep(false);  // still downloading
    EXPECT_EQ(g->LoadDeviceSettingsState(), 2);
    unit->Finish(CalText("WDBGHU", "KQ6350"));
    g->UpdateLoadDeviceSettingsStep(false);
    EXPECT_EQ(g->LoadDeviceSettingsState(), 3);
    // In state 3 the file has arrived but loading does not count as finished. The next step sets
    // the flag and goes to state 6, and the one after returns true and is idle again.
    EXPECT_FALSE(g->IsHWLoadingFinished.load());
    g->UpdateLoadDeviceSettingsStep(false);
    EXPECT_EQ(g->LoadDeviceSettingsState(), 6);
    EXPECT_TRUE(g->IsHWLoadingFinished.load());
    EXPECT_TRUE(g->UpdateLoadDeviceSettingsStep(false));
    EXPECT_EQ(g->LoadDeviceSettingsState(), 0);
    // These numbers are the progress codes sent to the windows, not the states, which ran 1, 2, 3,
    // 6, 0.
    EXPECT_EQ(Steps(), (std::vector<int>{1, 1, 2, 5, 3, 6}));
    EXPECT_EQ(g->KQModel, 6350);  // "KQ6350" is taken as "6350"
    EXPECT_EQ(g->KQModelRegStr, "6350");
    EXPECT_EQ(g->KQModelCFG, 6350);
    EXPECT_DOUBLE_EQ(g->Settings.Cn_Int, 1.0001e-10);
    EXPECT_DOUBLE_EQ(g->CalFrequency(), 60);
    EXPECT_FALSE(g->IsSerialNrMismatch.load());
    EXPECT_EQ(sensorFiles.back(), KQWinCALFileName);
    EXPECT_EQ(Fatal(lpSysMsgErrorFatal) + Fatal(0), 0);

    // Idle: with the settings not read, a re-request every 10 s.
    g->IsHWLoadingFinished.store(false);
    // The clock has stood at 50000 until now. At exactly 10 s nothing is sent; it takes more than
    // that, so the request comes at 10001 ms.
    clock.Advance(10000);
    g->UpdateLoadDeviceSettingsStep(false);
    EXPECT_EQ(Steps(), std::vector<int>{});
    clock.Advance(1);
    g->UpdateLoadDeviceSettingsStep(false);
    EXPECT_EQ(Steps(), (std::vector<int>{6}));
}

TEST_F(Transfer, AStepAskedForOnAnotherThreadRunsOnTheMainThread)
{
    Make();
    std::thread([&] { g->UpdateLoadDeviceSettings(true); }).join();
    // The thread has ended, but its step only waits in the message queue, which the main thread
    // has not served yet.
    EXPECT_EQ(g->LoadDeviceSettingsState(), 0);  // not yet: posted
    ASSERT_TRUE(WaitUntil([&] { return g->LoadDeviceSettingsState() == 1; }));
    std::thread([&] {
        for (int i = 0; i < 3; ++i)
            g->UpdateLoadDeviceSettings(false);  // one request at a time
    }).join();
    ASSERT_TRUE(WaitUntil([&] { return g->LoadDeviceSettingsState() == 2; }));
    // Delivers whatever is still queued, so that the two checks below see the final state.
    Flush();
    EXPECT_EQ(g->LoadDeviceSettingsState(), 2);
    EXPECT_EQ(unit->LoadRequests.size(), 1);
}

TEST_F(Transfer, NoSettingsOnTheUnit)
{
    Make();
    g->UpdateLoadDeviceSettingsStep(true);
    g->UpdateLoadDeviceSettingsStep(false);
    // No file and nothing read: the transfer still runs to its end, and the model falls back to
    // KQModelCode.
    unit->Finish(QByteArray(), false);
    RunToEnd();
    EXPECT_TRUE(g->NoHWSettings.load());
    EXPECT_EQ(g->KQModel, KQModelCode);
    Flush();
    int noSettings = 0;
    for (const TMessage& m : rec.Items)
        noSettings += m.Msg == wm_SettingsChanged && m.LParam == lpNoHWSettings && m.WParam == 0;
    EXPECT_EQ(noSettings, 1);
}

TEST_F(Transfer, NoCalWithoutAnyStep)
{
    Make({QStringLiteral("/NOCAL")});
    // With calibration switched off, steps return false at once, a restart included, so the unit
    // is never asked and no progress is reported.
    EXPECT_FALSE(g->UpdateLoadDeviceSettingsStep(true));
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(g->UpdateLoadDeviceSettingsStep(false));
    EXPECT_EQ(Steps(), std::vector<int>{});
    EXPECT_TRUE(unit->LoadRequests.isEmpty());
}

TEST_F(Transfer, SerialMismatchUsesThePerSerialCopy)
{
    Make();
    const QString own = GetCFGDataFolder(QStringLiteral("SN42"));
    // The folder has to exist before the copy can be written into it.
    QDir().mkpath(own);
    const QString ownCal = own + QFileInfo(KQWinCALFileName).fileName();
    {
        QFile f(ownCal);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(CalText("SN42", "6350"));
    }
    g->UpdateLoadDeviceSettingsStep(true);
    g->UpdateLoadDeviceSettingsStep(false);
    // The first test shows that WDBGHU is accepted, so SN42 is a foreign serial number here. The
    // transfer then points KQWinCALFileName at the copy kept for that number, and the second
    // sensor load already reads it.
    unit->Finish(CalText("SN42", "6350"));
    RunToEnd();
    EXPECT_TRUE(g->IsSerialNrMismatch.load());
    EXPECT_EQ(KQWinCALFileName, ownCal);
    EXPECT_EQ(sensorFiles.at(1), ownCal);
    EXPECT_TRUE(g->IsHWLoadingFinished.load());
}

TEST_F(Transfer, ACalibrationOfAnotherFamilyEndsFatallyOnce)
{
    Make();
    // Set directly, so the program expects a 6390 while the unit's file names a 6350, which is of
    // another family.
    g->KQModel = 6390;  // this program runs a 6390
    g->UpdateLoadDeviceSettingsStep(true);
    g->UpdateLoadDeviceSettingsStep(false);
    unit->Finish(CalText("WDBGHU", "6350"));
    RunToEnd();
    EXPECT_EQ(Fatal(lpSysMsgErrorFatal), 1);
    EXPECT_EQ(Fatal(0), 0);
    // The transfer ends even after the fatal message, so it does not stay stuck half way.
    EXPECT_TRUE(g->IsHWLoadingFinished.load());
    EXPECT_TRUE(g->ErrorMessage().startsWith("Device Settings are corrupted."));

    // An incompatible model of the same family: the message once, not fatal.
    rec.Items.clear();
    g->KQModel = 6350;
    g->UpdateLoadDeviceSettingsStep(true);
    g->UpdateLoadDeviceSettingsStep(false);
    // "6360 Lan" is read as model 6361, which a 6350 does not accept. The message then carries 0
    // instead of lpSysMsgErrorFatal.
    unit->Finish(CalText("WDBGHU", "6360 Lan"));
    RunToEnd();
    EXPECT_EQ(g->KQModel, 6361);
    EXPECT_EQ(Fatal(0), 1);
    EXPECT_EQ(Fatal(lpSysMsgErrorFatal), 0);
}

TEST_F(Transfer, StoringTheCalibrationWritesTheFileAndSendsIt)
{
    Make();
    {
        QFile f(KQWinCALFileName);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // An older file with a section of its own. That section must be gone after storing, which
        // shows that the file is written anew and not merged.
        f.write("[Old]\r\nx=1\r\n");
    }
    g->Settings.SerialNr = QStringLiteral("SN7");
    g->KQModelRegStr = QStringLiteral("6350");
    QString stored;
    g->OnStoreHWSettings = [&](const QString& f) { stored = f; };
    g->StoreCalibrationSettings();
    TIniFile ini(KQWinCALFileName);
    ASSERT_TRUE(ini.Load());
    EXPECT_EQ(ini.ReadString("Globals", "SerialNr"), "SN7");
    EXPECT_EQ(ini.ReadString("Globals", "DeviceType"), "6350");
    EXPECT_FALSE(ini.SectionExists("Old"));
    EXPECT_EQ(stored, KQWinCALFileName);
    EXPECT_EQ(unit->StoreRequests, QStringList{KQWinCALFileName});
    // Storing also restarts the transfer, so the settings will be read back from the unit.
    EXPECT_EQ(g->LoadDeviceSettingsState(), 1);
    EXPECT_EQ(Steps(), (std::vector<int>{1}));
}

TEST_F(Transfer, TheRangeModelsTravelWithTheCalibrationFile)
{
    Make();
    // Without the hook the range models read their sensors from the file themselves, which this
    // test is about.
    g->RangeModels.LoadSensors = nullptr;
    ASSERT_TRUE(g->Ref && g->Test);
    EXPECT_FALSE(g->CheckCalibrated());  // the default tables carry no calibration
    // One shunt and one gain on each of the two sides get a factor other than 1, and that is
    // enough to count as calibrated.
    for (TAmplifier* a : std::initializer_list<TAmplifier*>{g->Ref->Shunts[2].get(), g->Test->Shunts[0].get(),
                                                          g->Ref->Gains[0].get(), g->Test->Gains[0].get()})
        a->GainFact = 1.01;
    EXPECT_TRUE(g->CheckCalibrated());
    // This shunt gets a value of its own, so the factor read back later can only come from the
    // file.
    g->Ref->Shunts[2]->GainFact = 1.02;
    g->StoreCalibrationSettings();
    TIniFile ini(KQWinCALFileName);
    ASSERT_TRUE(ini.Load());
    EXPECT_TRUE(ini.SectionExists("RefSensor"));
    EXPECT_TRUE(ini.SectionExists("TestSensor"));

    g->DefaultSensorValues(TKQGlobal::rsOnlyGains);
    // Resetting the gains alone ends the calibrated state, although the shunts still hold their
    // factors.
    EXPECT_FALSE(g->CheckCalibrated());
    EXPECT_EQ(g->Ref->Gains[0]->GainFact, 1.0);
    EXPECT_EQ(g->Ref->Shunts[2]->GainFact, 1.02);  // the shunts keep theirs
    g->DefaultSensorValues(TKQGlobal::rsOnlyShunts);
    EXPECT_EQ(g->Ref->Shunts[2]->GainFact, 1.0);
    // Both resets changed only the models in memory. The file still holds shunts and gains, so
    // reading it restores the calibrated state.
    g->ReadCalibrationFile();
    EXPECT_EQ(g->Ref->Shunts[2]->GainFact, 1.02);
    EXPECT_TRUE(g->CheckCalibrated());
}

}  // namespace
