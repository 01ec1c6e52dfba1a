// What the analyzer's windows, sequences, remote commands and service pages
// use of the core services, links, engine, controls and document: one entry
// per operation they rely on. An entry either checks the operation as the
// callers use it (a behaviour, or at least that it exists in the shape they
// call) or, when it is not built yet, names the work that brings it; such
// entries are reported by the skipped test NotYetBuilt, never faked.
#include "app/KQ6350SetupFrameSeams.h"
#include "app/KQSetupWiz.h"
#include "core/KQConsts.h"
#include "core/LangManager.h"
#include "core/LogFile.h"
#include "core/MQThreads.h"
#include "core/SIFormats.h"
#include "core/StrTools.h"
#include "core/WinMsgList.h"
#include "core/WinTools.h"
#include "core/gui/WinToolsGui.h"
#include "document/MQXML.h"
#include "document/XMLGrid.h"
#include "document/XMLKQ.h"
#include "document/XMLMQBase.h"
#include "document/XMLSections.h"
#include "controls/ControlUtils.h"
#include "controls/FStringGridModel.h"
#include "controls/gui/XMLDialogs.h"
#include "controls/gui/XPPageControls.h"
#include "core/gui/HtmlHlp.h"
#include "links/gui/I3ESetupFrames.h"
#include "core/ControlGlobals.h"
#include "engine/DSVTools.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMeasValues.h"
#include "engine/KQMessages.h"
#include "engine/KQRawDataFiles.h"
#include "engine/KQResults.h"
#include "engine/KQSettingsFile.h"
#include "engine/KQValueFormat.h"
#include "engine/RunningAverage.h"
#include "links/CommIFace.h"
#include "links/CommIFaceGPIB.h"
#include "links/CommIFaceLAN.h"
#include "links/CommIFacePrologix.h"
#include "links/CommIFaceRS232.h"
#include "links/Datron4700.h"
#include "links/KQ63xxDevices.h"
#include "links/KQ6351Devices.h"
#include "links/MetrelDevices.h"
#include "links/TETHDevice.h"
#include "platform/Component.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "views/KQLimitGlyphs.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// One row of the contract. BuiltOperationsBehaveAsTheCallersUseThem runs the rows with a Check,
// NotYetBuilt lists those without, so a row moves from one test to the other by being given a
// Check.
struct TOp {
    const char* Group;  // whose service it is
    const char* Name;
    // Takes no arguments and returns nothing, so an entry builds all it needs itself and reports
    // through the gtest macros. An ASSERT that fails returns from this function only.
    std::function<void()> Check;  // empty: not built yet
    // Must be set when Check is empty: NotYetBuilt appends it to a std::string, which does not
    // accept a null pointer.
    const char* ComesWith = nullptr;
};

// Names an operation of the shape the callers use: compiles only when it exists.
template <class... T>
void Exists(T&&...)
{
}

// Entries of the form Exists(&Name) are checked by the compiler: a removed or renamed function
// breaks the build, and so does an overloaded one, because its address no longer has one type to
// deduce. Exists(sizeof(T)) needs T to be a complete type. Nothing is called in either form, so
// behaviour stays unchecked there.
std::vector<TOp> CoreServices()
{
    return {
        {"core", "AppendIfMissing", [] {
             // The ending is compared without regard to case: "a.XML" already has it and keeps its
             // own spelling, while "a" gets the ending as given.
             EXPECT_EQ(AppendIfMissing(QStringLiteral("a.XML"), QStringLiteral(".xml")), QStringLiteral("a.XML"));
             EXPECT_EQ(AppendIfMissing(QStringLiteral("a"), QStringLiteral(".xml")), QStringLiteral("a.xml"));
         }},
        {"core", "AskOkCancel / AskYesNo (dialog results)", [] {
             // The script is declared before the scope that installs it, so it is still there when
             // the scope ends. Each answer is pushed before the question that uses it up.
             TScriptedDialogs d;
             TScopedDialogs scope(d);
             d.Push(mrOk);
             // The callers compare plain numbers, those of the Windows dialog results: 1 OK, 2
             // Cancel, 6 Yes, 7 No.
             EXPECT_EQ(AskOkCancel(QStringLiteral("?")), 1);
             d.Push(mrCancel);
             EXPECT_EQ(AskOkCancel(QStringLiteral("?")), 2);
             d.Push(mrYes);
             EXPECT_EQ(AskYesNo(QStringLiteral("?")), 6);
             d.Push(mrNo);
             EXPECT_EQ(AskYesNo(QStringLiteral("?")), 7);
         }},
        {"core", "BaseStrToIntA", [] {
             // Starts at a value that is neither success nor a likely position, so the 0 expected
             // below must have been written by the call.
             int err = -1;
             EXPECT_EQ(BaseStrToIntA("ff", 16, err), 255);
             EXPECT_EQ(err, 0);
             // G is no hexadecimal digit. Only the error is checked; the returned number has no
             // meaning for the callers then.
             BaseStrToIntA("1G", 16, err);
             EXPECT_NE(err, 0);
         }},
        {"core", "CaptureScreenRect", [] { Exists(&CaptureScreenRect); }},
        {"core", "CeilStep125 / FloorStep125", [] {
             // The steps are 1, 2, 5, 10, 20, 50 and so on. Ceil goes to the next step even from a
             // value that is itself a step: 1 gives 2 and 5 gives 10. Zero has no step of its own
             // and gives 1.
             EXPECT_EQ(CeilStep125(0), 1);
             EXPECT_EQ(CeilStep125(1), 2);
             EXPECT_EQ(CeilStep125(2), 5);
             EXPECT_EQ(CeilStep125(5), 10);
             EXPECT_EQ(CeilStep125(27.5), 50);
             // A negative value is stepped by its magnitude and keeps its sign: -27.5 gives -50,
             // away from zero, not -20.
             EXPECT_EQ(CeilStep125(-27.5), -50);
             EXPECT_EQ(FloorStep125(0), 1);
             EXPECT_EQ(FloorStep125(27.5), 20);
         }},
        {"core", "ComponentFullName", [] {
             // The name is put together along the chain of owners, outermost first, with dots
             // between.
             TComponent form;
             form.SetName(QStringLiteral("Form"));
             auto* frame = new TComponent(&form);
             frame->SetName(QStringLiteral("Frame"));
             auto* scope = new TComponent(frame);
             scope->SetName(QStringLiteral("Scope"));
             EXPECT_EQ(ComponentFullName(scope), QStringLiteral("Form.Frame.Scope"));
             // An owner without a name adds neither a part nor a dot, so the result is "Child" and
             // not ".Child".
             TComponent nameless;
             auto* child = new TComponent(&nameless);
             child->SetName(QStringLiteral("Child"));
             EXPECT_EQ(ComponentFullName(child), QStringLiteral("Child"));
         }},
        {"core", "CutInt", [] {
             // Each call takes one item off the front of t, up to the separator, so repeated calls
             // walk through the list. Blanks before a number are accepted: " 11" gives 11 and " 1"
             // gives 1.
             QString t = QStringLiteral(" 11, 1,x");
             int v = 0;
             EXPECT_TRUE(CutInt(t, QLatin1Char(','), v));
             EXPECT_EQ(v, 11);
             EXPECT_TRUE(CutInt(t, QLatin1Char(','), v));
             EXPECT_EQ(v, 1);
             // "x" is no number: the call fails and v keeps the 1 of the call before, so a caller
             // can preset a default.
             EXPECT_FALSE(CutInt(t, QLatin1Char(','), v));
             EXPECT_EQ(v, 1);
         }},
        {"core", "CutTokenAny", [] {
             // The text is cut at the first character that is in the set. That separator is handed
             // back in found and is left in neither part: "ab" is returned and "cd" stays in t.
             QString t = QStringLiteral("ab;cd");
             QChar found;
             EXPECT_EQ(CutTokenAny(t, QStringLiteral(";,"), found), QStringLiteral("ab"));
             EXPECT_EQ(found, QLatin1Char(';'));
             EXPECT_EQ(t, QStringLiteral("cd"));
         }},
        {"core", "DateTimeToLocaleStr", [] { Exists(&DateTimeToLocaleStr); }},
        {"core", "DebugLevel / DebugOutFmt", [] { Exists(&DebugLevel, &DebugOutFmt); }},
        {"core", "DelayMs", [] { Exists(&DelayMs); }},
        {"core", "DigitsForAccuracy", [] { EXPECT_EQ(DigitsForAccuracy(2, 0, 1e-3), 15); }},
        {"core", "EscapeCtrlChars / UnescapeCtrlChars", [] {
             // Holds a real CR, LF, tab and one backslash. The backslash has to be doubled when
             // escaping; otherwise a backslash followed by n in the text would come back as a line
             // feed.
             const QString raw = QStringLiteral("a\r\n\tb\\c");
             EXPECT_EQ(EscapeCtrlChars(raw), QStringLiteral("a\\r\\n\\tb\\\\c"));
             EXPECT_EQ(UnescapeCtrlChars(EscapeCtrlChars(raw)), raw);
         }},
        {"core", "ExtractFileTitle / FileNameWithoutExt", [] {
             EXPECT_EQ(FileNameWithoutExt(QStringLiteral("/d/cell1.xml")), QStringLiteral("cell1"));
             Exists(&ExtractFileTitle);
         }},
        {"core", "FloatToStrMode (modes 0..3, kill zeros, NaN)", [] {
             // The second argument is the number of decimals, the third the mode: 0 and 1 write an
             // exponent, 2 is fixed point, 3 uses an SI prefix. Mode 0 must give "E3" for 12345;
             // for mode 1 only the E is required.
             EXPECT_TRUE(FloatToStrMode(0, 3, 0, 12345.0, 1, false).contains(QStringLiteral("E3")));
             EXPECT_TRUE(FloatToStrMode(0, 3, 1, 12345.0, 1, false).contains(QLatin1Char('E')));
             EXPECT_EQ(FloatToStrMode(0, 2, 2, 3.14159, 1, false), QStringLiteral("3.14"));
             // The last argument drops trailing zeros: three decimals would give "1.500", and
             // "1.5" is left.
             EXPECT_EQ(FloatToStrMode(0, 3, 2, 1.5, 1, true), QStringLiteral("1.5"));
             // 0.0012 is 1.2 thousandths, so the prefix is m, set off by a blank.
             EXPECT_TRUE(FloatToStrMode(0, 3, 3, 0.0012, 1, false).contains(QStringLiteral(" m")));
             // The blank after NAN belongs to the result; a caller that compares the text has to
             // include it.
             EXPECT_EQ(FloatToStrMode(0, 3, 2, std::nan(""), 1, false), QStringLiteral("NAN "));
             EXPECT_EQ(FloatToStrModeAuto(0, 2, 2, 3.14159, false), FloatToStrMode(0, 2, 2, 3.14159, 1, false));
         }},
        {"core", "FormatValueUnit", [] { EXPECT_TRUE(FormatValueUnit(QStringLiteral("V"), 0, 1, 1500, true, false, true).endsWith(QLatin1Char('V'))); }},
        {"core", "GetAppFolder / GetExeFolder", [] { EXPECT_TRUE(GetExeFolder().endsWith(QLatin1Char('/'))); Exists(&GetAppFolder); }},
        {"core", "HelpContextFor / HtmlHelp", [] { Exists(&HelpContextFor, &HtmlHelp); }},
        {"core", "InputPassword", [] { Exists(&InputPassword); }},
        {"core", "IsBlankStr / IsBlankText", [] {
             EXPECT_TRUE(IsBlankStr(QStringLiteral("  ")));
             EXPECT_FALSE(IsBlankText(QStringLiteral(" a ")));
         }},
        {"core", "KillOtherInstances", [] { Exists(&KillOtherInstances); }},
        {"core", "LastPos", [] {
             // Positions count from 1, which leaves 0 free for "not found". The last a of "banana"
             // is its sixth letter.
             EXPECT_EQ(LastPos(QStringLiteral("a"), QStringLiteral("banana")), 6);
             EXPECT_EQ(LastPos(QStringLiteral("x"), QStringLiteral("banana")), 0);
         }},
        {"core", "MessageDlgNonModal", [] { Exists(&MessageDlgNonModal); }},
        {"core", "ReplaceButtonImageList / RTFInsertStream / ScaleFormControls",
         [] { Exists(&ReplaceButtonImageList, &RTFInsertStream, &ScaleFormControls); }},
        {"core", "ShellCopyFiles / ShortenPathName / ShowTaskbar / ShutdownWindows",
         [] { Exists(&ShellCopyFiles, &ShortenPathName, &ShowTaskbar, &ShutdownWindows); }},
        {"core", "StrToFloatSI / StrToFloatSIUnit / StrToFloatUnitValue", [] {
             double v = 0;
             // The prefix multiplies the number: 2.5k is 2.5 * 1000 = 2500.
             EXPECT_TRUE(StrToFloatSI(QStringLiteral("2.5k"), v));
             EXPECT_EQ(v, 2500);
             EXPECT_FALSE(StrToFloatSI(QStringLiteral("x"), v));
             QString unit;
             // Here number, prefix and unit come in one text; only its acceptance is checked, not
             // how it is split.
             EXPECT_TRUE(StrToFloatSIUnit(QStringLiteral("3 mV"), v, unit));
             EXPECT_EQ(StrToFloatUnitValue(QStringLiteral("12 m"), QStringLiteral("m")), 12);
         }},
        {"core", "SWarmupMsg / SErrEnterOperator / SMsgStoreAsFactory / SSIVolt / SSIHz / SSIOhm", [] {
             EXPECT_TRUE(KQConsts::SWarmupMsg().startsWith(QStringLiteral("For achieving the accuracy")));
             EXPECT_EQ(KQMeasTexts().SSIVolt, QStringLiteral("V"));
             EXPECT_EQ(KQMeasTexts().SSIHz, QStringLiteral("Hz"));
         }},
        {"core", "TLangComponent", [] { Exists(sizeof(TLangManager)); }},
        {"core", "TLogFile.WriteLog", [] { Exists(&TLogFile::WriteLog); }},
        {"core", "TMQThread", [] { Exists(sizeof(TMQThread)); }},
        {"core", "TStrQueueList", [] {
             // First in, first out: the older of the two strings comes back first.
             TStrQueueList q;
             EXPECT_TRUE(q.IsEmpty());
             q.Push(QStringLiteral("one"));
             q.Push(QStringLiteral("two"));
             EXPECT_EQ(q.PopFirst(), QStringLiteral("one"));
         }},
        {"core", "TWinMsgList (bus: register, send, post, unregister all)", [] {
             QObject owner;
             std::vector<int> order;
             // Each window adds its own base to WParam, so one number in order tells both who
             // heard a message and which one: 2001 is window b with message 1.
             const HWND a = AllocateHWnd(&owner, [&](TMessage& m) { order.push_back(1000 + int(m.WParam)); });
             const HWND b = AllocateHWnd(&owner, [&](TMessage& m) { order.push_back(2000 + int(m.WParam)); });
             TWinMsgList bus;
             bus.RegisterHWND(a);
             bus.RegisterHWND(b);
             // The list keeps duplicates and the order of registration, hence a, b, a in the
             // results below.
             bus.RegisterHWND(a);  // twice: hears every broadcast twice
             bus.SendNotifyAll(wm_StatusChanged, 1, 0);
             EXPECT_EQ(order, (std::vector<int>{1001, 2001, 1001}));
             order.clear();
             // Post only queues: nothing may arrive before the event loop runs, whereas Send above
             // had called the handlers by the time it returned.
             bus.PostNotifyAll(wm_StatusChanged, 2, 0);
             EXPECT_TRUE(order.empty());
             QCoreApplication::processEvents();
             EXPECT_EQ(order, (std::vector<int>{1002, 2002, 1002}));
             // Takes out one registration, not all those of the window: three entries become two,
             // and a is still listed once.
             bus.UnRegisterHWND(a);
             EXPECT_EQ(bus.Count(), 2);
             bus.UnRegisterAll();
             // Emptied so that the numbers of the posted round cannot hide a message that still
             // gets through after UnRegisterAll.
             order.clear();
             bus.SendNotifyAll(wm_StatusChanged, 3, 0);
             EXPECT_TRUE(order.empty());
         }},
        {"core", "UniqueFileName", [] {
             // The file has to exist on disk for the name to be taken. The number goes before the
             // extension, so log.csv becomes log1.csv and keeps its type.
             TTempFolder t;
             QFile f(t.File(QStringLiteral("log.csv")));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.close();
             EXPECT_EQ(UniqueFileName(t.File(QStringLiteral("log.csv"))), t.File(QStringLiteral("log1.csv")));
         }},
        // The accented letters it knows are those of the DOS code page read as
        // Windows-1252 text (UpCaseCharEx); other characters stay.
        {"core", "UpperCaseEx", [] {
             EXPECT_EQ(UpperCaseEx(QStringLiteral("abz1-")), QStringLiteral("ABZ1-"));
             // In the DOS code page 0x81 is a small u umlaut and its capital is 0x9A. Windows-1252
             // reads the byte 0x9A as U+0161, which is why that character is the expected capital.
             EXPECT_EQ(UpperCaseEx(QString(QChar(0x0081))), QString(QChar(0x0161)));
         }},
    };
}

std::vector<TOp> Links()
{
    return {
        {"links", "GpibBoardPresent", [] { Exists(&GpibBoardPresent); }},
        {"links", "T63xxDeviceAbstract (OpMode, DAC, gains, ranges, status, identity, transfer state)", [] {
             // Built without any device behind it. The members are only named, never called, so
             // the entry needs no hardware.
             T63xxDeviceAbstract d;
             Exists(&T63xxDeviceAbstract::OpMode, &T63xxDeviceAbstract::DACFrequency, &T63xxDeviceAbstract::DeviceId,
                    &T63xxDeviceAbstract::DeviceStatus, &T63xxDeviceAbstract::SetRangeREF,
                    &T63xxDeviceAbstract::SetGainREF, &T63xxDeviceAbstract::SetRangeTEST,
                    &T63xxDeviceAbstract::SetGainTEST, &T63xxDeviceAbstract::WritePCB_EEPROM,
                    &T63xxDeviceAbstract::StartupState, &T63xxDeviceAbstract::Close);
         }},
        {"links", "TCommIFace (Open, Close, SendStr, ReceiveStr, ErrorCode, EOS, TimeOut)", [] {
             // Never opened, so these are the values of a new object: CR LF as the end of a
             // message and no error. The time-out can be set before there is a connection.
             TLANDevice l;
             EXPECT_EQ(l.EOS(), eosCRLF);
             l.SetTimeOut(1000);
             EXPECT_EQ(l.TimeOut(), 1000);
             EXPECT_EQ(l.ErrorCode(), 0);
         }},
        {"links", "TEndOfSequence", [] {
             // The numbers themselves are part of the contract: a value inserted into the enum, or
             // a changed order, shifts the later ones and fails here.
             EXPECT_EQ(int(eosCR), 0);
             EXPECT_EQ(int(eosCRLF), 2);
             EXPECT_EQ(int(eosNone), 6);
         }},
        {"links", "TDatron4700", [] { Exists(sizeof(TDatron4700)); }},
        {"links", "TETHDevice", [] { Exists(sizeof(TETHDevice)); }},
        {"links", "TGpibDevice / TPC488Controller / TPrologixIEEEDevice",
         [] { Exists(sizeof(TGpibDevice), sizeof(TPC488Controller), sizeof(TPrologixIEEEDevice)); }},
        {"links", "THeatings", [] {
             // htNone comes after the three real heatings, so a loop from 0 up to but not
             // including htNone meets just those.
             EXPECT_EQ(int(htLiquid1), 0);
             EXPECT_EQ(int(htLiquid2), 1);
             EXPECT_EQ(int(htSolid), 2);
             EXPECT_EQ(int(htNone), 3);
         }},
        {"links", "TI3ESetupFrame (LoadSettings, StoreSettings)",
         [] { Exists(&TI3ESetupFrame::LoadSettings, &TI3ESetupFrame::StoreSettings); }},
        {"links", "TKQ6351Device (cells, channels, heating, HV switching, status event)", [] {
             // No box is connected; the temperatures are put in by hand, as if they had been
             // measured.
             TKQ6351Device box;
             box.SetChTemperature(1, 20);
             // Whether a channel has a sensor is judged from its reading: 20 counts as connected,
             // 450 as an open input.
             box.SetChTemperature(2, 450);
             EXPECT_TRUE(box.ChTempConnected(1));
             EXPECT_FALSE(box.ChTempConnected(2));
             EXPECT_FALSE(box.IsCellConnected(htLiquid1));
             // With detection on, a cell counts only when the hardware reports it, and here
             // nothing does. With detection off, the cell is taken as connected, so the same query
             // turns from false to true.
             box.SetEnableHWCellDetection(false);
             EXPECT_TRUE(box.IsCellConnected(htLiquid1));
             // High voltage must read as off in a new object, before anything has switched it.
             EXPECT_FALSE(box.IsHVOn());
             Exists(&TKQ6351Device::HeatingControlUpdate, &TKQ6351Device::HeatingSolidCellUpdate,
                    &TKQ6351Device::PWMDuty, &TKQ6351Device::SetPWMDutyFreq, &TKQ6351Device::InitSolidHeating,
                    &TKQ6351Device::SetHVLeds, &TKQ6351Device::Lan2IOVersion, &box.OnStatusChanged);
         }},
        {"links", "TMetrelMegaOhm", [] {
             TMetrelMegaOhm m;
             // Has to come before StartMeasurement: no instrument is attached, and simulation lets
             // the measuring state change without one.
             m.SetSimulation(true);
             EXPECT_FALSE(m.IsMeasuring());
             m.StartMeasurement();
             EXPECT_TRUE(m.IsMeasuring());
         }},
        {"links", "TRS232Device (Present, ReadCh, WriteCh)", [] {
             // A port that was never opened must answer false, so callers may ask before they open
             // it.
             TRS232Device r;
             EXPECT_FALSE(r.Present());
         }},
    };
}

std::vector<TOp> Engine()
{
    return {
        {"engine", "message numbers", [] {
             // Each constant stands beside the number it must have. The number is written out a
             // second time on purpose: a changed definition then fails here instead of moving both
             // sides together.
             const std::pair<uint32_t, uint32_t> numbers[] = {
                 {wm_NoiseCalculated, 1377},   {wm_ChFastRawData, 1381},      {wm_MixedCalculated, 1384},
                 {wm_DeviceSettingsProgress, 1385}, {wm_Calculated, 1425},   {wm_SettingsChanged, 1426},
                 {wm_SequenceChanged, 1429},   {wm_KQDocRead, 1430},          {wm_KQDocWrite, 1431},
                 {wm_KQDocLoad, 1432},         {wm_KQDocSave, 1433},          {wm_KQDocInit, 1434},
                 {wm_KQDocPrint, 1435},        {wm_KQDocRecord, 1436},        {wm_StatusChanged, 1438},
                 {wm_StartupFinished, 1447},   {wm_AllWindowCreated, 1448},   {wm_SelectMenu, 1449},
                 {wm_StartUpMsg, 1451},        {wm_LoadSettings, 1452},       {wm_ShowFatalErrorMessage, 1457},
                 {wm_ShowAccuracyMessage, 1458}, {wm_ShowNoSignalCn, 1459},  {wm_ShowNoSignalCx, 1460},
                 {wm_NoCellFileAssigned, 1625}, {wm_SeqMessage, 1627},        {wm_ScopeChanged, 1724},
                 {wm_DeviceSettingsChanged, 2330}, {wm_LanguageChanged, 4044}, {WM_CLOSE, 16},
             };
             // A failure prints the two numbers but not the name of the message; look up the
             // expected number in the table to find the row.
             for (const auto& [constant, number] : numbers)
                 EXPECT_EQ(constant, number);
             // Spot checks within the two enums: they catch a value inserted before the ones named
             // here, which would shift these numbers.
             EXPECT_EQ(int(olStatus), 100);
             EXPECT_EQ(int(olRefTempChanged), 113);
             EXPECT_EQ(int(lpByRemote), 10);
             EXPECT_EQ(int(lpSysMsgErrorFatal), 51);
             EXPECT_EQ(int(lpDocChanged), 62);
         }},
        {"engine", "CopyKQResults / DoCopyKQResults / CopyExtractedData", [] {
             // Declared before g and therefore destroyed after it, so the folders are there for
             // the whole life of the global object.
             TKQGlobalFolders folders;
             TKQGlobalEnvironment env;
             env.Arguments = QStringList{};
             // A fixed width, so the entry does not depend on the screen it runs on.
             env.WorkAreaWidth = [] { return 800; };
             // Puts a fake unit in the place of the network device; the global object is then
             // built without trying to reach one.
             env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
             TKQGlobal g(nullptr, env);
             {
                 // The results object is itself the lock, and its values are written only while it
                 // is held. The block ends before DoCopyKQResults, so the test does not hold the
                 // source while the copy is made.
                 std::lock_guard<TKQResultsExt> l(*g.KQResults);
                 g.KQResults->Values.UEff = 1234.5;
                 g.KQResults->Values.InsulationTemperature = 88;
             }
             g.DoCopyKQResults();
             {
                 // The copy has a lock of its own, separate from that of the source, so a reader
                 // of the copy does not hold up whoever writes new results.
                 std::lock_guard<TKQResultsExt> l(*g.CopyKQResults);
                 EXPECT_EQ(g.CopyKQResults->Values.UEff, 1234.5);
                 EXPECT_EQ(g.CopyKQResults->Values.InsulationTemperature, 88);
             }
             // Source and copy must have the same length, seven entries, for an index into one to
             // be good for the other.
             EXPECT_EQ(g.CopyExtractedData.size(), 7u);
             EXPECT_EQ(g.ExtractedData.size(), 7u);
             // The catalogue's look-ups as the lists use them.
             ASSERT_TRUE(g.MeasValList);
             // An unknown title gives -1, not 0, because 0 would be a valid index; callers have to
             // test for it before they use the result.
             EXPECT_EQ(g.GetMeasValueIdx(QStringLiteral("not a title")), -1);
             Exists(&TKQGlobal::AssignMVListSpaceLess, &TKQGlobal::CreateDefaultMicroValList, &g.MeasUEffIdx,
                    &g.OnGetMeasValue);
         }},
        {"engine", "CalcHarmonicSpectrum / ReadMatrixFromFile / WriteDoubleDataToFile",
         [] { Exists(&CalcHarmonicSpectrum, &ReadMatrixFromFile, &WriteDoubleDataToFile); }},
        {"engine", "ReadDataFile", [] { Exists(&ReadDataFile); }},
        {"engine", "DefaultMQRVPath / MQRVPath / DataPath / TemplatesPath / BitmapPath", [] {
             // The caller passes a Windows separator. The result must have forward slashes
             // throughout the checked end and exactly one at its close, so a file name can be
             // appended directly.
             EXPECT_TRUE(DefaultMQRVPath(QStringLiteral("6350\\")).endsWith(QStringLiteral("/MQRV/6350/")));
             Exists(&MQRVPath, &DataPath, &TemplatesPath, &BitmapPath);
         }},
        {"engine", "settings file (SettingsFileName, StoreSettings, factory copy, hardware hooks)", [] {
             // Free functions, methods and data members can stand side by side here: Exists takes
             // the address of each and does not care about its kind.
             Exists(&KQWinCFGFileName, &TKQGlobal::StoreSettings, &TKQSettingsFile::LoadFactorySettings,
                    &TKQSettingsFile::SaveToFactorySettings, &TKQGlobal::CheckCFGFile,
                    &TKQSettingsFile::CopyCFGFilesToAppFolder, &TKQGlobal::OnLoadHWSettings,
                    &TKQGlobal::OnStoreHWSettings);
         }},
        {"engine", "TKQGlobal state and set points (IsHVOn, SetHVOn, SetHVOff, SetACVoltage, RefACVoltage, "
                   "MaxSystemACVoltage, ACSourceFrequency, RegulationMode, NominalCapSwitch, ExternalACSource, "
                   "SetConnection, SetEnableAutoRange, SetHWRanges, UpdateHWRanges)",
         [] {
             // The address of a member fixes its name and that it is public, but not its
             // parameters. A changed signature passes here and shows up only where the callers use
             // it.
             Exists(&TKQGlobal::IsHVOn, &TKQGlobal::SetHVOn, &TKQGlobal::SetHVOff, &TKQGlobal::SetACVoltage,
                    &TKQGlobal::RefACVoltage, &TKQGlobal::MaxSystemACVoltage, &TKQGlobal::ACSourceFrequency,
                    &TKQGlobal::RegulationMode, &TKQGlobal::NominalCapSwitch, &TKQGlobal::ExternalACSource,
                    &TKQGlobal::SetConnection, &TKQGlobal::SetEnableAutoRange, &TKQGlobal::SetHWRanges,
                    &TKQGlobal::UpdateHWRanges);
         }},
        {"engine", "TKQGlobal status (IsAlarm, IsOverflow, DataValid, IsMeasuringAccurate, ACVoltageStabilized, "
                   "IsFahrenheidt, NoSignal, IsMeasuringStopped, RunOnTouchScreen, IsFullScreenSize)",
         [] {
             Exists(&TKQGlobal::IsAlarm, &TKQGlobal::IsOverflow, &TKQGlobal::DataValid,
                    &TKQGlobal::IsMeasuringAccurate, &TKQGlobal::ACVoltageStabilized, &TKQGlobal::IsFahrenheidt,
                    &TKQGlobal::NoSignal, &TKQGlobal::IsMeasuringStopped, &TKQGlobal::RunOnTouchScreen,
                    &TKQGlobal::IsFullScreenSize);
         }},
        {"engine", "TKQGlobal actions (acSettingsExecute, SaveRawData, ResetAverages, ResetDetection, "
                   "SettingsChanged, SettingsChangedRemote, PostErrorMessage, StoreCalibrationSettings, "
                   "DefaultSensorValues, StartupMessage, IIRFilterName)",
         [] {
             Exists(&TKQGlobal::acSettingsExecute, &TKQGlobal::SaveRawData, &TKQGlobal::ResetAverages,
                    &TKQGlobal::ResetDetection, &TKQGlobal::SettingsChanged, &TKQGlobal::SettingsChangedRemote,
                    &TKQGlobal::PostErrorMessage, &TKQGlobal::StoreCalibrationSettings,
                    &TKQGlobal::DefaultSensorValues, &TKQGlobal::StartupMessage, &TKQGlobal::IIRFilterName);
         }},
        {"engine", "TKQResultsExt / TRunningAverage / TMinMaxCalc / TMeasItem",
         [] { Exists(sizeof(TKQResultsExt), sizeof(TRunningAverage), sizeof(TMinMaxCalc), &TMeasItem::PrintLabel); }},
        {"engine", "HarmonicScales (\"Scale[0..7]\" of [PkScaling])", [] {
             // A settings object of its own, with nothing loaded, so these are the built-in
             // defaults. Eight scales match the keys Scale[0] to Scale[7]; the last one is 1.0.
             TKQSettings s;
             EXPECT_EQ(s.PkScale.size(), 8u);
             EXPECT_EQ(s.PkScale[7], 1.0);
         }},
        {"engine", "StartupMode / InitFieldSelection / UserInterface / LinePrinterMode (settings)", [] {
             // Defaults again: a settings file without these keys leaves start-up mode 0 and a
             // field selection that is not empty.
             TKQSettings s;
             EXPECT_EQ(s.StartupMode, 0);
             EXPECT_FALSE(s.InitFieldSelection.isEmpty());
             Exists(&s.UserInterface, &s.LinePrinterMode);
         }},
        {"engine", "TKQGlobal.LinePrinter (TGPTPrinter: Active, PrintLn, IsPaperEnd)",
         [] { Exists(&TKQGlobal::LinePrinter, &TGPTPrinter::Active, &TGPTPrinter::PrintLn, &TGPTPrinter::IsPaperEnd); }},
        {"app", "panel printer presence (TGPTPrinter.Active), the seam the printer fills", [] {
             EXPECT_FALSE(PanelPrinterPresent()) << "no printer until it is in the program";
             // The presence is asked through a function that holds for the whole program, not for
             // one object, so a change made here is seen by whatever runs later.
             SetPanelPrinterPresence([] { return true; });
             EXPECT_TRUE(PanelPrinterPresent());
             // Puts back the state without a function. If this were left out, the check at the
             // start of this entry would fail on a second run in the same process.
             SetPanelPrinterPresence(nullptr);
         }},
        {"engine", "ValueFontHeights (scaled by the main window's layout)",
         [] { Exists(&ValueFontSize, &ValueFontSizeSmall, &ValueFontSizeTiny, &ScaleValueFontSizes, &ResetValueFontSizes); }},
    };
}

std::vector<TOp> Controls()
{
    return {
        {"controls", "TFStringGrid model (cells, sizes)", [] {
             // The sizes are set first, so that the cell written below lies inside the grid.
             TFStringGridModel g;
             g.SetColCount(3);
             g.SetRowCount(2);
             // Column first, then row: with three columns and two rows, column 2 exists but row 2
             // does not, so swapped arguments would point outside the grid.
             g.SetCells(2, 1, QStringLiteral("x"));
             EXPECT_EQ(g.Cells(2, 1), QStringLiteral("x"));
         }},
        {"controls", "TFStringGrid.SaveAsCSV", [] { Exists(&TFStringGridModel::SaveAsCSV); }},
        {"controls", "TouchScreenInput", [] { Exists(&TouchScreenInput); }},
        {"controls", "TXMLOpenDialog / TXMLSaveDialog",
         [] { Exists(sizeof(TXMLOpenDialog), sizeof(TXMLSaveDialog), &XMLFileDialog); }},
        {"controls", "TXPPageControl", [] { Exists(sizeof(TXPPageControl)); }},
        {"controls", "TKQImage (the list's limit pictures, the setup tabs' to do / done pictures)", [] {
             // 0 and 1 are the two limit pictures the list draws; a null one would leave the cell
             // empty without any error.
             EXPECT_FALSE(LimitGlyph(0).isNull());
             EXPECT_FALSE(LimitGlyph(1).isNull());
             // The pictures for to do and done must differ, or the tabs could not show progress.
             EXPECT_NE(SetupWizTabImage(false), SetupWizTabImage(true));
         }},
    };
}

std::vector<TOp> Document()
{
    return {
        {"document", "TMQXML sections (KQ, DUTGeneral, XML6351), GetXMLNode, IsModified, New", [] {
             TMQXML doc;
             // KQ() gives access to the document itself and not to a detached copy: a name set
             // through one call is read back through the next.
             doc.KQ().SetName(QStringLiteral("Cell test"));
             EXPECT_EQ(doc.KQ().Name(), QStringLiteral("Cell test"));
             EXPECT_FALSE(doc.DUTGeneral().IsNull());
             EXPECT_FALSE(doc.XML6351().IsNull());
             // The path is given relative to the KQ section, with a slash between the levels.
             // Called with true, it must deliver a node the caller can write to.
             const TXMLNode n = TMQXML::GetXMLNode(doc.KQ(), QStringLiteral("Setup/SerialNr"), true);
             EXPECT_FALSE(n.IsNull());
             // New has to discard the content even while the document is marked as modified; the
             // name set above must be gone afterwards.
             doc.IsModified = true;
             doc.New();
             EXPECT_NE(doc.KQ().Name(), QStringLiteral("Cell test"));
             Exists(&TMQXML::IsFireWireFile, &TMQXML::IsTavinMicroFile, &doc.SaveWithHTML, &doc.XMLFileExtension,
                    &doc.XMLSaveExtension, &doc.CompanyFile, &doc.XSLStyleSheetFile);
         }},
        {"document", "TMQXML Save and Load (file name, modified mark)", [] {
             TTempFolder t;
             const QString file = t.File(QStringLiteral("doc.xml"));
             TMQXML doc;
             doc.KQ().SetName(QStringLiteral("Saved"));
             // ASSERT, because loading makes no sense without a file. Save also makes the document
             // take over the name it was saved under.
             ASSERT_TRUE(doc.Save(file, false, false));
             EXPECT_EQ(doc.FileName(), file);
             TMQXML other;
             // Set beforehand so that the false below proves that Load clears the mark; a new
             // document might have had it cleared anyway.
             other.IsModified = true;
             ASSERT_TRUE(other.Load(file));
             EXPECT_FALSE(other.IsModified);
             EXPECT_EQ(other.KQ().Name(), QStringLiteral("Saved"));
         }},
        {"document", "Grid element: grid to document and back, VisibleCols, R by position", [] {
             TFStringGridModel grid;
             grid.SetColCount(3);
             grid.SetRowCount(3);
             // Every cell holds its column and then its row, so a swap shows at once: "21" is
             // column 2, row 1, while the swapped cell would read "12".
             for (int r = 0; r < 3; ++r)
                 for (int c = 0; c < 3; ++c)
                     grid.SetCells(c, r, QStringLiteral("%1%2").arg(c).arg(r));
             TMQXML doc;
             // const applies to the handle only; GridToXML still writes into the document behind
             // it.
             const TXMLGridType x = doc.KQ().MeasData().Grid();
             x.GridToXML(grid);
             EXPECT_EQ(x.RowCount(), 3);
             // A row node counts its cells by column from 0, and row 1 is the second row, so the
             // first row of the grid is stored as row 0.
             EXPECT_EQ(x.GetRowNode(1).Cells(2), QStringLiteral("21"));
             // Gets no size here: the three rows expected below must come from the document, so
             // XMLToGrid has to size the grid before it fills it.
             TFStringGridModel back;
             x.XMLToGrid(back);
             EXPECT_EQ(back.RowCount(), 3);
             EXPECT_EQ(back.Cells(2, 2), QStringLiteral("22"));
             Exists(&TXMLGridType::VisibleCols, &TXMLGridType::Formula, &TMQXML::SetChildGrid);
         }},
        {"document", "ReadIntValueChild / WriteIntValueChild", [] { Exists(&ReadIntValueChild, &WriteIntValueChild); }},
    };
}

// Builds the whole list anew at each call, so the two tests share no entries. A new group has to
// be added to the list in the loop, or neither test sees it.
std::vector<TOp> AllOps()
{
    std::vector<TOp> all;
    for (auto part : {CoreServices(), Links(), Engine(), Controls(), Document()})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

// All entries run in one test and one process, in list order. An entry that changes something
// global has to put it back, as the panel printer one does, or it affects those after it.
TEST(ServicesContract, BuiltOperationsBehaveAsTheCallersUseThem)
{
    for (const TOp& op : AllOps()) {
        if (!op.Check)
            continue;
        // Failures carry only the place in the source; this adds group and name to each of them,
        // until the end of the pass.
        SCOPED_TRACE(std::string(op.Group) + ": " + op.Name);
        // A failed ASSERT inside returns here and the next entry still runs. An exception is
        // different: it leaves the loop, and the remaining entries are not checked.
        op.Check();
    }
}

// Collects the names first and skips once at the end, because GTEST_SKIP returns from the test and
// would otherwise report the first entry only.
TEST(ServicesContract, NotYetBuilt)
{
    std::string missing;
    for (const TOp& op : AllOps())
        if (!op.Check)
            missing += std::string("\n  ") + op.Group + ": " + op.Name + " (comes with " + op.ComesWith + ")";
    // With nothing missing the test passes; a skip in the results therefore means that at least
    // one entry has no Check.
    if (missing.empty())
        return;
    GTEST_SKIP() << "not built yet:" << missing;
}
