// The setup page over the analyzer data module (box simulated by its driver),
// driven by typing, clicks, tab changes and scripted dialogs in a temporary
// data root: a new document's contents in degrees C and F, the humidity
// rule, lengths in feet, the unit switch there and back, a document or a
// controller that brings degrees F, the write-back of every field, the
// standard capacitor under remote control, the mandatory-field check, the
// options, the settings of the page and the data folder. Pictures of the DUT
// Info tab with the hints, the Options and the Settings tab.
#include "app/KQ6350SetupFrame.h"

#include "app/KQ6350CellFrames.h"
#include "app/KQ6350HeatSetups.h"
#include "app/KQ6350SetupFrameSeams.h"
#include "app/KQFileManager.h"
#include "app/KQSetupWiz.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/AscInput.h"
#include "controls/gui/MQRVTnt.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "core/ControlGlobals.h"
#include "core/Format.h"
#include "core/WinMsgList.h"
#include "document/MQXML.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "platform/IniFile.h"
#include "platform/gui/Forms.h"
#include "tests/app_core/KQ6350DataModuleKit.h"
#include "tests/controls/gui/PanelButtonTestSupport.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <cmath>

namespace {

// Takes the place of the remote link and records what the page asks of it. Both device getters
// return null, so the page runs here without a LAN server or serial device; a test sets Controlled
// and then has to tell the page, which is not notified by the assignment.
struct TFakeSetupRemote : IKQSetupRemote {
    bool Controlled = false;
    std::vector<int> Acts;  // the kinds the parser was put on
    int Stores = 0;
    ILANServerLink* LANServer() override { return nullptr; }
    TRS232Device* RS232Device() override { return nullptr; }
    void SetActDevice(TComDevice Kind) override { Acts.push_back(Kind); }
    bool RemoteControlled() const override { return Controlled; }
    void StoreSettings() override { ++Stores; }
};

// The tests act on F through messages, typing and clicks, then compare up to four places that must
// agree: the fields, the document behind Doc(), the results and settings in G, and the settings
// file. Most tests begin with Start(); those that need something prepared before the page exists
// call Build() and construct F themselves.
struct SetupPageTest : TDataModuleFixture {
    TFakeSetupRemote Remote;
    std::unique_ptr<TKQ6350SetupFrame> F;

    // The link is set before any page exists because the page already uses it while being
    // constructed: one test finds the stored device in Acts right after make_unique.
    SetupPageTest() { SetKQSetupRemote(&Remote); }
    ~SetupPageTest() override
    {
        // The page goes first, while the remote link it may still call is in place. Only then are
        // the global pointers cleared, since Remote dies with this fixture and later tests must
        // not reach it.
        F.reset();
        FreeKQ6350FileManager();
        SetKQSetupRemote(nullptr);
        SetPanelPrinterPresence(nullptr);
    }
    // The page on the bus beside its heating setup, filled as at the start.
    void Start()
    {
        Build();
        TouchScreenInput = false;  // a desk with mouse and keyboard
        F = std::make_unique<TKQ6350SetupFrame>();
        TWinMsgList* bus = G->WinMsgList.load();
        // The page and its heating setup have window handles of their own, so both are registered
        // for the messages sent over the bus.
        bus->RegisterHWND(F->Handle());
        bus->RegisterHWND(F->KQ6350HeatSetup1->Handle());
        F->resize(728, 498);
        F->show();
        // Typing and the focus checks need an active window, as Qt gives the keyboard focus to
        // widgets of the active window.
        QApplication::setActiveWindow(F.get());
        F->activateWindow();
        // The order is that of a program start: windows, new document, settings. The first
        // settings message is used up here, so a later change of the user mode must be announced
        // with lpUserModeChanged, as Expert() does.
        Send(wm_AllWindowCreated);
        Send(wm_KQDocInit);
        Send(wm_SettingsChanged);  // the first: the expert groups
        Pump();
        Settle();
    }
    TMQXML& Doc() const { return *M->KQDoc(); }
    // The message has been handled when the call returns; many tests read the document or the
    // fields on the next line without pumping.
    void Send(uint32_t Msg, WPARAM W = 0, LPARAM L = 0) { SendMessage(F->Handle(), Msg, W, L); }
    static void Pump()
    {
        // Several rounds, because handling one event can post others that should also be done
        // before a check.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    QString SetupValue(const QString& Name) const
    {
        // Returns the text as stored, unit included. An expected QString() also matches an empty
        // text, since Qt compares a null and an empty string as equal.
        return TMQXML::GetChildStr(TMQXML::GetXMLNode(Doc().Data(), QStringLiteral("KQ/Setup"), false), Name);
    }
    QString DUTValue(const QString& Name) const
    {
        return TMQXML::GetChildStr(TMQXML::GetXMLNode(Doc().Data(), QStringLiteral("DUTGeneral"), false), Name);
    }
    void SetUnit(const QString& Unit)
    {
        // Changes only the unit in the results, as a controller does. The page learns of it
        // through a following DataToFields() or message, which the tests send themselves.
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        G->KQResults->TemperatureUnit = Unit;
    }
    QString Unit() const
    {
        // The return value is copied while the lock is still held, as the guard is released only
        // after the return expression is evaluated.
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        return G->KQResults->TemperatureUnit;
    }
    // The operator clicks a tab.
    void ClickTab(TTabSheet* Tab)
    {
        // A tab without a place in the bar has no rectangle to click. A failed ASSERT leaves only
        // this helper, and the calling test goes on, which is why the tests check the active page
        // themselves.
        ASSERT_GE(Tab->TabIndex(), 0);
        const QRect r = F->PageControl1->TabRect(Tab->TabIndex()).ToQRect();
        QTest::mouseClick(F->PageControl1, Qt::LeftButton, {}, r.center());
        Pump();
    }
    // The operator replaces a field's text and leaves the field.
    static void Type(QWidget* Edit, const QString& Text)
    {
        // In a line edit the old text is selected, so that the first key replaces it; any other
        // widget gets the keys at its cursor. Return then commits the entry as an operator would.
        Edit->setFocus();
        if (auto* l = qobject_cast<QLineEdit*>(Edit))
            l->selectAll();
        QTest::keyClicks(Edit, Text);
        QTest::keyClick(Edit, Qt::Key_Return);
        Pump();
    }
    void Expert()
    {
        // Two steps are needed after the mode is set: the message brings up the expert groups of
        // the Settings tab, and DataToFields() shows the XML tab.
        G->SetUserMode(usrExpert);
        Send(wm_SettingsChanged, 0, lpUserModeChanged);
        F->DataToFields(false);
        Pump();
    }
    double Cable(bool Cn) const
    {
        // Reads the stored length in metres, whatever unit the fields show: the external standard
        // capacitor's cable for true, the measuring cable for false.
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        return Cn ? double(G->KQResults->CableCnLen[capExtern]) : double(G->KQResults->CableCxLen);
    }
    QStringList HeatingFields() const
    {
        // Texts and not values are compared, so a unit or a rounding left over from a switch shows
        // up as well.
        const TKQ6350HeatSetup& h = *F->KQ6350HeatSetup1;
        return {h.edRefTemp1->Text(), h.edRefTemp2->Text(), h.edRefTempSolid->Text()};
    }
    QStringList Texts() const
    {
        // Lists the texts of the dialogs in the order in which they were asked, so last() is the
        // latest one.
        QStringList t;
        for (const TDialogRequest& r : Folders.Dialogs.Requests())
            t << r.Text;
        return t;
    }
};

}  // namespace

// ---- fields and the document ------------------------------------------------------------------

TEST_F(SetupPageTest, NewDocumentInCelsiusAndFahrenheit)
{
    struct Case {
        QString Unit, Temperature, Length;
    };
    // Both rows describe the same temperature: 20 * 9 / 5 + 32 = 68. The length unit goes with the
    // temperature unit, metres with Celsius and feet with Fahrenheit.
    for (const Case& c : {Case{QStringLiteral("\u00B0C"), QStringLiteral("20"), QStringLiteral("m")},
                          Case{QStringLiteral("\u00B0F"), QStringLiteral("68"), QStringLiteral("ft")}}) {
        SCOPED_TRACE(c.Unit.toStdString());
        Start();
        // Leftovers of a previous object under test, put straight into the document. The new
        // document below must lose them, the title at index 3 included.
        TMQXML::SetChildStr(Doc().DUTGeneral(), QStringLiteral("Type"), QStringLiteral("Transformer"));
        TMQXML::SetChildStr(Doc().DUTGeneral(), QStringLiteral("InventoryNo"), QStringLiteral("I-7"));
        Doc().DUTGeneral().AuxTitleList().SetS(3, QStringLiteral("Title 4"));
        SetUnit(c.Unit);
        // With 0 as the first parameter the page treats the document as new, writes the defaults
        // and empties the DUT data; with 1, further down, the DUT data stay. The unit has to be
        // set before, because the default temperatures are written in it.
        Send(wm_KQDocInit, 0, 0);
        EXPECT_EQ(SetupValue(QStringLiteral("InsulationTemp")), c.Temperature);
        EXPECT_EQ(SetupValue(QStringLiteral("AmbientTemp")), c.Temperature);
        EXPECT_EQ(SetupValue(QStringLiteral("RelHumidity")), QStringLiteral("50"));
        EXPECT_EQ(Doc().KQ().Setup().MaxACVoltage().Value(), 10000);
        EXPECT_EQ(SetupValue(QStringLiteral("StandardCapacitor")), QStringLiteral("Extern"));
        EXPECT_EQ(SetupValue(QStringLiteral("SerialNr")), G->Settings.SerialNr);
        EXPECT_EQ(SetupValue(QStringLiteral("CheckMandatories")), QString());
        EXPECT_EQ(Doc().KQ().Sequence().FieldSelection().Value(), G->Settings.InitFieldSelection);
        EXPECT_EQ(DUTValue(QStringLiteral("Type")), QString());
        EXPECT_EQ(DUTValue(QStringLiteral("InventoryNo")), QString());
        EXPECT_EQ(Doc().DUTGeneral().AuxTitleList().S(3), QString());
        EXPECT_EQ(F->edApparatus->Text(), QString());
        EXPECT_EQ(F->edCableCxLength->UnitStr(), c.Length);
        EXPECT_EQ(F->edExtCableCnLen->UnitStr(), c.Length);
        EXPECT_FALSE(F->SetupWiz->Active());
        // After reverting to the pre-change copy the DUT data stay.
        TMQXML::SetChildStr(Doc().DUTGeneral(), QStringLiteral("Type"), QStringLiteral("Bushing"));
        Send(wm_KQDocInit, 1, 0);
        EXPECT_EQ(DUTValue(QStringLiteral("Type")), QStringLiteral("Bushing"));
        EXPECT_EQ(F->edApparatus->Text(), QStringLiteral("Bushing"));
        // The page is destroyed before the next pass calls Build() again, so that it does not
        // outlive the data module it was made over.
        F.reset();
    }
}

TEST_F(SetupPageTest, ZeroHumidityIsReplaced)
{
    Start();
    struct Case {
        QString Stored, Read;
    };
    // A text that gives no number counts as zero and is replaced like a stored 0. A usable entry
    // is left exactly as it is, unit included.
    for (const Case& c : {Case{QStringLiteral("0"), QStringLiteral("50")}, Case{QString(), QStringLiteral("50")},
                          Case{QStringLiteral("no number"), QStringLiteral("50")},
                          Case{QStringLiteral("35.0 % r.h."), QStringLiteral("35.0 % r.h.")}}) {
        TMQXML::SetChildStr(Doc().KQ().Setup(), QStringLiteral("RelHumidity"), c.Stored);
        Send(wm_KQDocRead, 1, 0);
        EXPECT_EQ(SetupValue(QStringLiteral("RelHumidity")), c.Read) << c.Stored.toStdString();
    }
}

TEST_F(SetupPageTest, LengthsInFeetAreStoredInMetres)
{
    Start();
    Expert();
    {
        // The inner block releases the results before SetUnit() takes the lock again and before
        // the page reads them.
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        G->KQResults->CableCxLen = 10;
        G->KQResults->CableCnLen[capExtern] = 10;
    }
    SetUnit(QStringLiteral("\u00B0F"));
    F->DataToFields(false);
    ClickTab(F->tbSettings);
    ASSERT_TRUE(F->edCableCxLength->isVisible());
    // 10 m read 32.8 ft, shown as whole feet.
    EXPECT_EQ(F->edCableCxLength->Value(), 33);
    EXPECT_EQ(F->edCableCxLength->Text().trimmed(), QStringLiteral("33 ft"));
    EXPECT_EQ(F->edExtCableCnLen->Text().trimmed(), QStringLiteral("33 ft"));
    // Another field changed: the lengths stay as stored (no 33 ft = 10.06 m).
    Type(F->edTgDCn50Hz, QStringLiteral("0.0003"));
    EXPECT_DOUBLE_EQ(Cable(false), 10);
    EXPECT_DOUBLE_EQ(Cable(true), 10);
    // 10 ft entered are 3.048 m.
    Type(F->edExtCableCnLen, QStringLiteral("10"));
    EXPECT_NEAR(Cable(true), 3.048, 1e-9);
    // The document holds the text of the field in the unit shown, while the results hold the same
    // length in metres.
    EXPECT_EQ(SetupValue(QStringLiteral("StandardCapCableLen")), F->edExtCableCnLen->Text());
    Type(F->edCableCxLength, QStringLiteral("10"));
    EXPECT_NEAR(Cable(false), 3.048, 1e-9);
    {
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        // The measuring cable's length also goes into all three sets of cable parameters, and in
        // metres: 10 * 0.3048 = 3.048.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(G->KQResults->CableParams[size_t(i)].Len, 3.048, 1e-9) << i;
    }
    EXPECT_GT(Count(wm_SettingsChanged, 0), 0);
    // In degrees C the same field reads metres again.
    SetUnit(QStringLiteral("\u00B0C"));
    F->DataToFields(false);
    EXPECT_EQ(F->edCableCxLength->UnitStr(), QStringLiteral("m"));
    // The stored 3.048 m now reads as 3 m. The entry in another field that follows must not bring
    // the rounded 3 into the results.
    EXPECT_EQ(F->edCableCxLength->Text().trimmed(), QStringLiteral("3 m"));
    Type(F->edTgDCn50Hz, QStringLiteral("0.0004"));
    EXPECT_NEAR(Cable(false), 3.048, 1e-12);
}

TEST_F(SetupPageTest, DegreesFahrenheitAndBackReturnTheSetTemperatures)
{
    Start();
    // Three different temperatures, so that a mix-up of the heatings would show.
    M->SetRefTemperature(htLiquid1, 75);
    M->SetRefTemperature(htLiquid2, 90);
    M->SetRefTemperature(htSolid, 100);
    {
        std::lock_guard<TKQResultsExt> l(*G->KQResults);
        G->KQResults->CableCxLen = 20;
    }
    F->DataToFields(false);
    // Taken before the first switch, as the texts to which the fields must return after the way
    // there and back.
    const QStringList celsius = HeatingFields();
    ClickTab(F->tbOptions);
    ChoosePopupEntry(F->bnTempUnit, QStringLiteral("Fahrenheit \u00b0F"));
    Pump();
    EXPECT_EQ(Unit(), QStringLiteral("\u00B0F"));
    EXPECT_TRUE(G->IsFahrenheidt());
    // The shown values are converted: 75 * 1.8 + 32 = 167, and in the same way 90 gives 194 and
    // 100 gives 212.
    EXPECT_NEAR(F->KQ6350HeatSetup1->edRefTemp1->Value(), 167, 1e-9);
    EXPECT_NEAR(F->KQ6350HeatSetup1->edRefTemp2->Value(), 194, 1e-9);
    EXPECT_NEAR(F->KQ6350HeatSetup1->edRefTempSolid->Value(), 212, 1e-9);
    // The data module keeps degrees C.
    EXPECT_NEAR(M->RefTemperature(htLiquid1), 75, 1e-9);
    EXPECT_NEAR(M->RefTemperature(htSolid), 100, 1e-9);
    EXPECT_EQ(F->edCableCxLength->UnitStr(), QStringLiteral("ft"));
    EXPECT_EQ(F->edCableCxLength->Value(), 66);  // 65.6 ft in whole feet
    // One switch of the unit sends one message for the cell's change. The count is taken before
    // the way back, so it covers a single switch.
    EXPECT_EQ(Count(wm_SettingsChanged, olCellChanged), 1);
    ChoosePopupEntry(F->bnTempUnit, QStringLiteral("Celsius      \u00b0C"));
    Pump();
    EXPECT_EQ(Unit(), QStringLiteral("\u00B0C"));
    EXPECT_EQ(HeatingFields(), celsius);
    EXPECT_NEAR(M->RefTemperature(htLiquid2), 90, 1e-9);
    // The field had shown 66 ft, which would be 20.12 m. It reads 20 again because it is filled
    // from the stored length and not converted from its own rounded text.
    EXPECT_NEAR(F->edCableCxLength->Value(), 20, 1e-9);
    EXPECT_NEAR(Cable(false), 20, 1e-12) << "the stored length never changes with the unit";
}

TEST_F(SetupPageTest, AnAmbientTemperatureInFahrenheitSwitchesFirst)
{
    Start();
    M->SetRefTemperature(htLiquid1, 75);
    F->DataToFields(false);
    // A bare number, as a new document has it, keeps the unit.
    TMQXML::SetChildStr(Doc().KQ().Setup(), QStringLiteral("AmbientTemp"), QStringLiteral("20"));
    Send(wm_KQDocRead, 1, 0);
    EXPECT_EQ(Unit(), QStringLiteral("\u00B0C"));
    // The unit sign in the text decides, not the number: the bare 20 above left the unit alone,
    // while this text turns the whole page to Fahrenheit.
    TMQXML::SetChildStr(Doc().KQ().Setup(), QStringLiteral("AmbientTemp"), QStringLiteral("   68.0 \u00B0F"));
    Send(wm_KQDocRead, 1, 0);
    EXPECT_EQ(Unit(), QStringLiteral("\u00B0F"));
    EXPECT_EQ(F->bnTempUnit->State(), 1);
    EXPECT_EQ(F->edCableCxLength->UnitStr(), QStringLiteral("ft"));
    EXPECT_EQ(F->edExtCableCnLen->UnitStr(), QStringLiteral("ft"));
    // The set temperatures follow the document's unit in the fields only; the data module still
    // holds 75 degrees C.
    EXPECT_NEAR(F->KQ6350HeatSetup1->edRefTemp1->Value(), 167, 1e-9);
    EXPECT_NEAR(M->RefTemperature(htLiquid1), 75, 1e-9);
    TMQXML::SetChildStr(Doc().KQ().Setup(), QStringLiteral("AmbientTemp"), QStringLiteral("   20.0 \u00B0C"));
    Send(wm_KQDocRead, 1, 0);
    EXPECT_EQ(Unit(), QStringLiteral("\u00B0C"));
    EXPECT_EQ(F->edCableCxLength->UnitStr(), QStringLiteral("m"));
    EXPECT_NEAR(F->KQ6350HeatSetup1->edRefTemp1->Value(), 75, 1e-9);
}

TEST_F(SetupPageTest, AControllersUnitIsConvertedOnce)
{
    Start();
    M->SetRefTemperature(htLiquid1, 75);
    M->SetRefTemperature(htSolid, 150);
    F->DataToFields(false);
    // TEMP:UNIT FAHR, then a document field: 1430 (2, lpByRemote).
    SetUnit(QStringLiteral("\u00B0F"));
    // The results already say Fahrenheit when this message arrives, so the page has to compare
    // them with the unit it still shows. One conversion of 75 gives 167; a second one would give
    // 332.6.
    Send(wm_KQDocRead, 2, lpByRemote);
    Pump();
    EXPECT_EQ(F->bnTempUnit->State(), 1);
    EXPECT_NEAR(F->KQ6350HeatSetup1->edRefTemp1->Value(), 167, 1e-9);
    EXPECT_NEAR(F->KQ6350HeatSetup1->edRefTempSolid->Value(), 302, 1e-9);
    EXPECT_NEAR(M->RefTemperature(htLiquid1), 75, 1e-9);
    EXPECT_EQ(F->edCableCxLength->UnitStr(), QStringLiteral("ft"));
    // TEMP:UNIT CELS: the settings message of the controller.
    SetUnit(QStringLiteral("\u00B0C"));
    Send(wm_SettingsChanged, 0, lpByRemote);
    Pump();
    EXPECT_EQ(F->bnTempUnit->State(), 0);
    EXPECT_NEAR(F->KQ6350HeatSetup1->edRefTemp1->Value(), 75, 1e-9);
    EXPECT_NEAR(M->RefTemperature(htSolid), 150, 1e-9);
    EXPECT_EQ(F->edCableCxLength->UnitStr(), QStringLiteral("m"));
    // A settings message of the program itself compares nothing.
    SetUnit(QStringLiteral("\u00B0F"));
    // The results now say Fahrenheit and the button still shows Celsius. The message lacks
    // lpByRemote, so the page leaves its unit as it is.
    Send(wm_SettingsChanged, 0, lpByNormalOp);
    EXPECT_EQ(F->bnTempUnit->State(), 0);
}

TEST_F(SetupPageTest, FieldsToDataWritesEveryField)
{
    Start();
    Expert();
    SetPanelPrinterPresence([] { return false; });
    {
        // The settings are changed under the lock of the settings file, and the block ends before
        // the page reads them.
        std::lock_guard<std::recursive_mutex> g(G->SettingsFile.Lock());
        G->Settings.LinePrinterMode = 2;
        G->Settings.SerialNr = QStringLiteral("WDB-4711");
        G->Settings.LastCalibrationDate = QStringLiteral("01.02.2026");
    }
    // The switch starts on the internal capacitor, so that the external one found at the end can
    // only come from the write-back.
    G->SetNominalCapSwitch(capIntern);
    F->DataToFields(false);
    EXPECT_FALSE(F->bnLinePrinter->isVisibleTo(F.get())) << "no panel printer";
    // Pairs each field with the element it is stored in. The names do not always match:
    // edApparatus goes to Type and edJobNo to Job.
    const std::vector<std::pair<TAscEdit*, QString>> dut = {
        {F->edApparatus, "Type"},       {F->edLocation, "Location"},     {F->edBuilt, "Built"},
        {F->edSerialNo, "SerialNo"},    {F->edUser, "User"},             {F->edManufacturer, "Manufacturer"},
        {F->edMaterial, "Material"},    {F->edQuantity, "Quantity"},     {F->edDescription, "Description"},
        {F->edContainer, "Container"},  {F->edAnalysisNo, "AnalysisNo"}, {F->edOperator, "Operator"},
        {F->edSupervisor, "Supervisor"}, {F->edJobNo, "Job"}};
    // Cleared here, so that the flag found set further down stems from the entries of this test.
    Doc().IsModified = false;
    int n = 0;
    // Each field gets a number of its own, which exposes two swapped fields. The blank at the end
    // must survive, as the texts are stored untrimmed.
    for (const auto& [edit, element] : dut)
        Type(edit, QStringLiteral("v%1 ").arg(++n));
    F->edNotes->setFocus();
    // Typed by hand and not with Type(), because Return in the memo starts a new line. The
    // document stores the line break as CR LF.
    QTest::keyClicks(F->edNotes, QStringLiteral("line 1"));
    QTest::keyClick(F->edNotes, Qt::Key_Return);
    QTest::keyClicks(F->edNotes, QStringLiteral("line 2"));
    ClickTab(F->tbAuxiliary);
    // These texts are set without Return, so nothing commits them one by one. They have to reach
    // the document with a write-back that other entries or tab changes set off.
    for (int i = 0; i < 7; ++i) {
        F->edAuxTitle[size_t(i)]->SetText(QStringLiteral("T%1").arg(i));
        F->edAuxText[size_t(i)]->SetText(QStringLiteral("X%1").arg(i));
    }
    ClickTab(F->tbSettings);
    // The suffix p stands for pico: 100p is stored as 100e-12.
    Type(F->edExtCnValue, QStringLiteral("100p"));
    Type(F->edTgDCn50Hz, QStringLiteral("0.0002"));
    Type(F->edTemp1, QStringLiteral("0.5"));
    Type(F->edRef2, QStringLiteral("-1.25"));
    Type(F->edSolidPlateDistance, QStringLiteral("0.35"));
    ClickTab(F->tbOptions);
    QTest::mouseClick(F->bnEnableMandats, Qt::LeftButton);
    Pump();
    EXPECT_TRUE(Doc().IsModified);

    // The count starts again at zero and the list is walked in the same order, so each element is
    // compared with the number typed into its own field.
    n = 0;
    for (const auto& [edit, element] : dut)
        EXPECT_EQ(DUTValue(element), QStringLiteral("v%1 ").arg(++n)) << element.toStdString();
    EXPECT_EQ(DUTValue(QStringLiteral("Notes")), QStringLiteral("line 1\r\nline 2"));
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Doc().DUTGeneral().AuxTitleList().S(i), QStringLiteral("T%1").arg(i));
        EXPECT_EQ(Doc().DUTGeneral().AuxTextList().S(i), QStringLiteral("X%1").arg(i));
    }
    EXPECT_EQ(G->NominalCapSwitch(), capExtern);
    EXPECT_EQ(SetupValue(QStringLiteral("StandardCapacitor")), QStringLiteral("Extern"));
    EXPECT_NEAR(G->CalcSettings().RefComponent[capExtern], 100e-12, 1e-20);
    EXPECT_NEAR(G->CalcSettings().RefTgDelta[capExtern], 0.0002, 1e-12);
    EXPECT_EQ(SetupValue(QStringLiteral("StandardCapacitorValue")), F->edExtCnValue->Text());
    EXPECT_EQ(SetupValue(QStringLiteral("StandardCapacitorTanD")), F->edTgDCn50Hz->Text());
    EXPECT_EQ(SetupValue(QStringLiteral("MeasCableLen")), F->edCableCxLength->Text());
    EXPECT_EQ(SetupValue(QStringLiteral("SerialNr")), QStringLiteral("WDB-4711"));
    EXPECT_EQ(SetupValue(QStringLiteral("CalibrationDate")), QStringLiteral("01.02.2026"));
    EXPECT_EQ(SetupValue(QStringLiteral("CheckMandatories")), QStringLiteral("1"));
    EXPECT_TRUE(F->SetupWiz->Active());
    // The offsets go to the device by channel: the first temperature field to channel 1, the
    // second reference field to channel 4.
    EXPECT_DOUBLE_EQ(M->KQ6351Device1->ChTempOfs(1), 0.5);
    EXPECT_DOUBLE_EQ(M->KQ6351Device1->ChTempOfs(4), -1.25);
    // The field takes 0.35 and the data module holds 3.5, so the value is multiplied by ten on its
    // way.
    EXPECT_DOUBLE_EQ(M->SolidPlateDistance(), 3.5);
    EXPECT_GT(Remote.Stores, 0);
    // The settings file got the global values; the start-up stays quick;
    // the line-print mode keeps its value without a printer.
    TIniFile ini(KQWinCFGFileName);
    // The defaults passed to the reads differ from the expected values, so a key that was never
    // written fails the check.
    EXPECT_NEAR(ini.ReadFloat(QStringLiteral("Globals"), QStringLiteral("Cn_Ext"), 0), 100e-12, 1e-20);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Globals"), QStringLiteral("StartupMode"), -1), 1);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Globals"), QStringLiteral("LinePrintMode"), -1), 2);
    Doc().IsModified = false;
    // The second click switches the check off and writes a 0 into the document, whereas a new
    // document has an empty value. Both leave the check inactive.
    QTest::mouseClick(F->bnEnableMandats, Qt::LeftButton);
    Pump();
    EXPECT_EQ(SetupValue(QStringLiteral("CheckMandatories")), QStringLiteral("0"));
    EXPECT_FALSE(F->SetupWiz->Active());

    // With a panel printer the choice is shown and written back.
    SetPanelPrinterPresence([] { return true; });
    F->DataToFields(false);
    ASSERT_TRUE(F->bnLinePrinter->isVisible());
    EXPECT_EQ(F->bnLinePrinter->State(), 2);
    // The stored mode counts only while a panel printer is present. Without one the effective mode
    // is 0, but the setting itself is kept for when a printer returns.
    EXPECT_EQ(EffectiveLinePrinterMode(*G), 2);
    ChoosePopupEntry(F->bnLinePrinter, QStringLiteral("Always"));
    EXPECT_EQ(G->Settings.LinePrinterMode, 1);
    SetPanelPrinterPresence([] { return false; });
    EXPECT_EQ(EffectiveLinePrinterMode(*G), 0) << "nothing is printed without a printer";
}

TEST_F(SetupPageTest, UnderRemoteControlTheStandardCapacitorIsLocked)
{
    Start();
    Expert();
    ClickTab(F->tbSettings);
    for (TNumEdit* e : {F->edExtCnValue, F->edTgDCn50Hz, F->edExtCableCnLen})
        EXPECT_TRUE(e->isEnabled());
    Remote.Controlled = true;
    // The page takes the state of the remote control from this message; setting Controlled alone
    // changes no field.
    Send(wm_StatusChanged, olStatus, 0);
    // The measuring cable's length is locked along with the three fields of the standard
    // capacitor.
    for (TNumEdit* e : {F->edExtCnValue, F->edTgDCn50Hz, F->edExtCableCnLen, F->edCableCxLength})
        EXPECT_FALSE(e->isEnabled()) << e->objectName().toStdString();
    Remote.Controlled = false;
    Send(wm_StatusChanged, olStatus, 0);
    EXPECT_TRUE(F->edExtCnValue->isEnabled());
    Remote.Controlled = true;
    // No status message is sent this time: DoChangeSettings() has to ask the remote link itself
    // and lock the fields.
    F->DoChangeSettings();
    for (TNumEdit* e : {F->edExtCnValue, F->edTgDCn50Hz, F->edExtCableCnLen})
        EXPECT_FALSE(e->isEnabled());
}

TEST_F(SetupPageTest, AStatusKeepsTheValueBeingTyped)
{
    Start();
    Expert();
    ClickTab(F->tbSettings);
    F->edExtCnValue->setFocus();
    F->edExtCnValue->selectAll();
    QTest::keyClicks(F->edExtCnValue, QStringLiteral("47"));
    // The entry is still open, with no Return yet. If this message refilled the field, the 47
    // would be lost and the p typed next would land in another text.
    Send(wm_StatusChanged, olStatusCell, 0);
    EXPECT_EQ(F->edExtCnValue->text(), QStringLiteral("47"));
    QTest::keyClicks(F->edExtCnValue, QStringLiteral("p"));
    QTest::keyClick(F->edExtCnValue, Qt::Key_Return);
    Pump();
    // The two parts of the entry join to 47p, which is 47e-12.
    EXPECT_NEAR(G->CalcSettings().RefComponent[capExtern], 47e-12, 1e-20);
}

// ---- the mandatory-field check ----------------------------------------------------------------

TEST_F(SetupPageTest, TheCheckInactiveAllowsEverything)
{
    Start();
    ASSERT_FALSE(F->SetupWiz->Active());
    EXPECT_EQ(F->tbEUTInfo->ImageIndex(), -1);
    EXPECT_TRUE(F->SetupWiz->IsDone(F->tbEUTInfo));
    EXPECT_TRUE(F->SetupWiz->IsDone(F->tbSettings));
    // DUT Info comes last for a reason: the stars that stand on it would count as not visible on
    // any other tab, and the checks below would then prove nothing.
    for (TTabSheet* t : {F->tbSettings, F->tbHeating, F->tbOptions, F->tbAuxiliary, F->tbEUTInfo}) {
        ClickTab(t);
        EXPECT_EQ(F->PageControl1->ActivePage(), t);
    }
    EXPECT_FALSE(F->txSetupWiz->isVisible());
    for (QLabel* l : {F->lbSrNrStar, F->lbOpStar, F->lbCnSetStar, F->lbMandatory})
        EXPECT_FALSE(l->isVisible());
}

TEST_F(SetupPageTest, TheCheckRefusesToLeaveWithTheHintsInOrder)
{
    Start();
    // Setting the state does not act like a click. FieldsToData() carries the button's state into
    // the document and switches the check on.
    F->bnEnableMandats->SetState(1);
    F->FieldsToData();
    ASSERT_TRUE(F->SetupWiz->Active());
    F->SetTabImages();
    EXPECT_EQ(F->tbEUTInfo->ImageIndex(), TSetupWiz::imgToDo);
    EXPECT_TRUE(F->lbMandatory->isVisible());
    EXPECT_TRUE(F->lbSrNrStar->isVisible());
    EXPECT_TRUE(F->lbSrNr->font().bold());
    ClickTab(F->tbSettings);
    // The click is refused, so the DUT Info stays active and the memo lists what is missing, one
    // line per field, with the serial number before the operator.
    EXPECT_EQ(F->PageControl1->ActivePage(), F->tbEUTInfo);
    ASSERT_TRUE(F->txSetupWiz->isVisible());
    EXPECT_EQ(F->txSetupWiz->toPlainText(), TSetupWiz::SMissingSerialNo + "\n" + TSetupWiz::SMissingOperator);
    EXPECT_TRUE(F->txSetupWiz->hasFocus());
    // The cursor stands at the start with nothing selected, so that the hints do not appear as
    // marked text.
    EXPECT_EQ(F->txSetupWiz->textCursor().position(), 0);
    EXPECT_FALSE(F->txSetupWiz->textCursor().hasSelection());
    F->txSetupWiz->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return F->txSetupWiz->isVisible(); }, 1000));
    QApplication::processEvents();
    EXPECT_TRUE(F->grab().save(TestOutputPath(QStringLiteral("setup_dut_info_hints.png"))));
    // Only the operator missing: one line. Leaving the memo hides it.
    Type(F->edSerialNo, QStringLiteral("   "));
    // Typing into the serial number moved the focus away from the memo, which hides it. The blanks
    // typed there count as an entry, so the next refusal names only the operator.
    EXPECT_FALSE(F->txSetupWiz->isVisible());
    ClickTab(F->tbOptions);
    EXPECT_EQ(F->PageControl1->ActivePage(), F->tbEUTInfo);
    EXPECT_EQ(F->txSetupWiz->toPlainText(), TSetupWiz::SMissingOperator);
    // Blanks count as entered.
    Type(F->edOperator, QStringLiteral(" "));
    ClickTab(F->tbOptions);
    EXPECT_EQ(F->PageControl1->ActivePage(), F->tbOptions);
    EXPECT_FALSE(F->txSetupWiz->isVisible());
    EXPECT_EQ(F->tbEUTInfo->ImageIndex(), TSetupWiz::imgDone);
    EXPECT_TRUE(F->SetupWiz->bSetDone) << "every judged tab change marks the settings done";
    EXPECT_FALSE(F->lbMandatory->isVisible());
    // With the DUT Info incomplete another tab may be left.
    F->edOperator->SetText(QString());
    // The operator is empty again, but the check guards only the way out of the DUT Info. From
    // Options the change goes through.
    ClickTab(F->tbAuxiliary);
    EXPECT_EQ(F->PageControl1->ActivePage(), F->tbAuxiliary);
    // Switched off: stars and label hidden, the labels of normal weight.
    F->SetupWiz->SetActive(false);
    // isHidden() asks for the widget's own state. The Auxiliary tab is in front here, so
    // isVisible() would be false for labels on other tabs even if they had not been hidden.
    for (QLabel* l : {F->lbSrNrStar, F->lbOpStar, F->lbCnSetStar, F->lbMandatory})
        EXPECT_TRUE(l->isHidden());
    EXPECT_FALSE(F->lbOp->font().bold());
    F->SetupWiz->SetActive(true);
    EXPECT_FALSE(F->lbCnSetStar->isHidden());
    EXPECT_TRUE(F->lbOp->font().bold());
}

TEST_F(SetupPageTest, WithTheVoltageOnEveryTabChangeWritesTheDocument)
{
    Start();
    F->bnEnableMandats->SetState(1);
    F->FieldsToData();
    ASSERT_TRUE(F->SetupWiz->Active());
    // With the voltage on, the active check refuses no tab although both mandatory fields are
    // empty.
    G->SetHVOn();
    ASSERT_TRUE(G->IsHVOn());
    Settle();
    // The sequence starts with the DUT Info in front and never names the active tab, so the four
    // clicks are four real changes. Each one sends a write message with 2 as its first parameter,
    // which gives the count of 4.
    for (TTabSheet* t : {F->tbSettings, F->tbOptions, F->tbEUTInfo, F->tbAuxiliary}) {
        ClickTab(t);
        EXPECT_EQ(F->PageControl1->ActivePage(), t);
    }
    EXPECT_EQ(Count(wm_KQDocWrite, 2), 4);
    EXPECT_FALSE(F->txSetupWiz->isVisible());
    // Switched off again before the page and the data module are destroyed.
    G->SetHVOff();
}

TEST_F(SetupPageTest, EnteringTheCnValueMarksTheSettingsDone)
{
    Start();
    // The group with the external capacitor is shown only in expert mode, and the field has to be
    // visible to be clicked.
    Expert();
    F->bnEnableMandats->SetState(1);
    F->FieldsToData();
    // Puts the settings back to not done, so that the mark set by the click below can be told from
    // an earlier one.
    F->SetupWiz->Reset();
    F->PageControl1->SetActivePage(F->tbSettings);
    // Called by hand, since the page was set by the program and no tab was clicked.
    F->PageControl1Change();
    EXPECT_TRUE(F->lbSettingsMandatary->isVisible());
    EXPECT_TRUE(F->lbCnSetStar->isVisible());
    // The click into the field is enough to mark the settings done; no value is typed.
    QTest::mouseClick(F->edExtCnValue, Qt::LeftButton);
    Pump();
    EXPECT_TRUE(F->SetupWiz->bSetDone);
    EXPECT_FALSE(F->lbSettingsMandatary->isVisible());
    EXPECT_FALSE(F->lbCnSetStar->isVisible());
}

TEST_F(SetupPageTest, ADocumentAskingForMandatoriesOpensTheDUTInfo)
{
    Start();
    // Another tab is put in front, so that the jump to the DUT Info can be seen.
    F->PageControl1->SetActivePage(F->tbOptions);
    TMQXML::SetChildStr(Doc().KQ().Setup(), QStringLiteral("CheckMandatories"), QStringLiteral("1"));
    TMQXML::SetChildStr(Doc().DUTGeneral(), QStringLiteral("SerialNo"), QStringLiteral("4711"));
    Send(wm_KQDocRead, 1, 0);
    EXPECT_TRUE(F->SetupWiz->Active());
    EXPECT_EQ(F->bnEnableMandats->State(), 1);
    // The page opens the DUT Info although its serial number is already filled in: the document's
    // request decides, not the missing fields.
    EXPECT_EQ(F->PageControl1->ActivePage(), F->tbEUTInfo);
    EXPECT_FALSE(F->SetupWiz->bSetDone);
    EXPECT_EQ(F->edSerialNo->Text(), QStringLiteral("4711"));
    // A document whose value is 0 leaves the page where it is.
    F->PageControl1->SetActivePage(F->tbOptions);
    // The check is switched off and Options stays in front, so only a document that asks for the
    // check moves the operator to another tab.
    TMQXML::SetChildStr(Doc().KQ().Setup(), QStringLiteral("CheckMandatories"), QStringLiteral("0"));
    Send(wm_KQDocRead, 1, 0);
    EXPECT_FALSE(F->SetupWiz->Active());
    EXPECT_EQ(F->PageControl1->ActivePage(), F->tbOptions);
}

// ---- settings, options and messages -----------------------------------------------------------

TEST_F(SetupPageTest, SettingsOfThePageAndTheRemoteLink)
{
    // Start() is not used because the settings file must be written before the page is constructed
    // and reads it.
    Build();
    {
        TIniFile ini(KQWinCFGFileName);
        ini.WriteInteger(TKQ6350SetupFrame::Section, QStringLiteral("ActivePageIndex"), 3);
        ini.WriteInteger(QStringLiteral("I3ESetupFrame1"), QStringLiteral("ActDevice"), int(dvRS232));
        // UpdateFile() puts the entries on disk, where the page finds them with an object of its
        // own.
        ASSERT_TRUE(ini.UpdateFile());
    }
    F = std::make_unique<TKQ6350SetupFrame>();
    // The stored index counts the tabs from zero: 3 is Options, 4 is Auxiliary and 5 is XML.
    EXPECT_EQ(F->PageControl1->ActivePage(), F->tbOptions);
    ASSERT_FALSE(Remote.Acts.empty());
    EXPECT_EQ(Remote.Acts.back(), int(dvRS232));
    EXPECT_EQ(G->Settings.StartupMode, 1) << "always the quick start-up";
    // The XML tab outside expert mode is not shown: the first tab instead.
    {
        TIniFile ini(KQWinCFGFileName);
        ini.WriteInteger(TKQ6350SetupFrame::Section, QStringLiteral("ActivePageIndex"), 5);
        ini.WriteInteger(QStringLiteral("I3ESetupFrame1"), QStringLiteral("ActDevice"), int(dvLAN));
        ASSERT_TRUE(ini.UpdateFile());
    }
    // The same page loads its settings again, so the stored tab and device also take effect after
    // the construction.
    Send(wm_LoadSettings);
    EXPECT_EQ(F->PageControl1->ActivePage(), F->tbEUTInfo);
    EXPECT_EQ(Remote.Acts.back(), int(dvLAN));
    // A tab change is stored at once.
    F->show();
    ClickTab(F->tbAuxiliary);
    TIniFile ini(KQWinCFGFileName);
    // Read back from the file after a single click. The device entry is checked too, as storing
    // the tab must not change it.
    EXPECT_EQ(ini.ReadInteger(TKQ6350SetupFrame::Section, QStringLiteral("ActivePageIndex"), -1), 4);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("I3ESetupFrame1"), QStringLiteral("ActDevice"), -1), int(dvLAN));
    // The end of the start asks every window for the cell's change.
    Settle();
    Send(wm_StartupFinished);
    EXPECT_EQ(Count(wm_SettingsChanged, olCellChanged), 1);
}

TEST_F(SetupPageTest, ExpertGroupsOnTheFirstSettingsMessageAndOnAUserModeChange)
{
    Build();
    // Built without Start(), which would already have sent the first settings message that this
    // test is about.
    F = std::make_unique<TKQ6350SetupFrame>();
    F->show();
    F->PageControl1->SetActivePage(F->tbSettings);
    G->UserMode = usrExpert;  // before the first message
    // The parameters say nothing of a user mode: the first settings message brings up the groups
    // whatever it carries.
    Send(wm_SettingsChanged, olStatusCell, lpStatusChanged);
    EXPECT_TRUE(F->gbExtCn->isVisible());
    G->UserMode = usrNormal;
    Send(wm_SettingsChanged, 0, lpByNormalOp);
    EXPECT_TRUE(F->gbExtCn->isVisible()) << "only the first message and a user-mode change";
    Send(wm_SettingsChanged, 0, lpUserModeChanged);
    for (QGroupBox* g : {F->gbExtCn, F->gbMeasuringCable, F->gbPT100Cal})
        EXPECT_FALSE(g->isVisible());
    // The group for solids belongs to the normal user as well and stays, while the three groups
    // above disappear.
    EXPECT_TRUE(F->gbSolid->isVisible());
    EXPECT_FALSE(F->tbXML->TabVisible());
    G->UserMode = usrExpert;
    // The XML tab follows the user mode when the fields are filled, here without any message.
    F->DataToFields(false);
    EXPECT_TRUE(F->tbXML->TabVisible());
}

TEST_F(SetupPageTest, TheXMLTabShowsTheDocument)
{
    Start();
    Expert();
    ClickTab(F->tbXML);
    ASSERT_EQ(F->PageControl1->ActivePage(), F->tbXML);
    // The memo shows the formatted document after a tab change and after a write message, but the
    // plain text of XML() after a read message.
    EXPECT_EQ(F->mmXML->toPlainText(), Doc().XMLFormat());
    Send(wm_KQDocRead, 1, 0);
    EXPECT_EQ(F->mmXML->toPlainText(), Doc().XML());
    // Changed directly in the document, so the memo is out of date until the write message fills
    // it again.
    TMQXML::SetChildStr(Doc().DUTGeneral(), QStringLiteral("Job"), QStringLiteral("J-1"));
    Send(wm_KQDocWrite, 0, 0);
    EXPECT_EQ(F->mmXML->toPlainText(), Doc().XMLFormat());
}

TEST_F(SetupPageTest, OptionsAndTheirPicture)
{
    Start();
    // The button for the signal is shown only if the box has one, so the module has to report it
    // before the fields are filled.
    M->SetHVSignalAvailable(true);
    F->DataToFields(false);
    ClickTab(F->tbOptions);
    EXPECT_TRUE(F->bnHVSignal->isVisible());
    EXPECT_FALSE(F->bnStartup->isVisible());
    EXPECT_FALSE(F->lbStartup->isVisible());
    QTest::mouseClick(F->bnHVSignal, Qt::LeftButton);
    Pump();
    EXPECT_TRUE(M->HVSignalEnabled());
    ChoosePopupEntry(F->sbUserInput, QStringLiteral("Use Input Lists"));
    EXPECT_EQ(G->Settings.UserInputList, 1);
    // The choice sets both the stored setting and the global flag.
    EXPECT_TRUE(UseInputLists);
    ChoosePopupEntry(F->sbUserInput, QStringLiteral("No Input Lists"));
    EXPECT_FALSE(UseInputLists);
    F->SetLanguages({QStringLiteral("English"), QStringLiteral("Deutsch")});
    // StateMax() is the highest state, counted from zero: two languages give 1.
    EXPECT_EQ(F->bnLanguage->StateMax(), 1);
    Pump();
    EXPECT_TRUE(F->grab().save(TestOutputPath(QStringLiteral("setup_options.png"))));
    // Factory settings: Cancel changes nothing; OK loads the factory copy and
    // every window loads its settings again.
    Folders.Dialogs.Push(mrCancel);
    // The answers are queued before the click, and each dialog takes the next one. Cancel here
    // must not send the load message to the windows.
    QTest::mouseClick(F->bnFactorySettings, Qt::LeftButton);
    Pump();
    EXPECT_EQ(Count(wm_LoadSettings), 0);
    {
        TIniFile ori(KQWinORIFileName);
        // The factory copy gets 2, while the page sets 1 at its construction. The 2 found
        // afterwards therefore shows that the values came from this copy.
        ori.WriteInteger(QStringLiteral("Globals"), QStringLiteral("StartupMode"), 2);
        ASSERT_TRUE(ori.UpdateFile());
    }
    Folders.Dialogs.Push(mrOk);
    QTest::mouseClick(F->bnFactorySettings, Qt::LeftButton);
    Pump();
    EXPECT_EQ(Texts().last(), TKQ6350SetupFrame::SFactorySettings);
    EXPECT_EQ(Count(wm_LoadSettings), 1);
    EXPECT_EQ(G->Settings.StartupMode, 2);
    EXPECT_EQ(F->bnStartup->State(), 2);
}

TEST_F(SetupPageTest, APanelClickOpensTheKeyboardOnATouchScreen)
{
    Start();
    int shown = 0;
    {
        // The touch setting and the dialog hook are both undone at the end of the block, so they
        // cannot reach other tests.
        const TScopedTouchScreenInput touch(true);
        // The hook gets the form that would open and answers with Cancel, so the test does not
        // wait for an operator.
        TScopedModalHook keyboard([&](TForm* f) {
            ++shown;
            EXPECT_NE(qobject_cast<TAscInputForm*>(f), nullptr);
            f->SetModalResult(mrCancel);
        });
        QWidget* panel = F->edSerialNo->parentWidget();
        ASSERT_NE(qobject_cast<TKQSetupPanel*>(panel), nullptr);
        // The corner of the panel is clicked and not the edit on it: the panel has to pass the
        // click on to its field.
        QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(1, 1));
        Pump();
    }
    EXPECT_EQ(shown, 1);
}

TEST_F(SetupPageTest, SettingsTabPicture)
{
    Build();
    M->SetNumberOfCells(3);
    // Three cells with different values, so that the rows of the picture can be told apart: the
    // capacitances are 60, 63.5 and 67 pF.
    for (int i = 0; i < 3; ++i) {
        TCellInfo c;
        c.SerialNr = QStringLiteral("4861-%1").arg(1040 + i);
        c.C_Air = (60 + 3.5 * i) * 1e-12;
        c.Temperature = 22.5;
        c.LastCalibrated = QStringLiteral("1%1.01.2026").arg(i);
        M->SetCellInfo(i, c);
    }
    G->Settings.Cn_Ext = 100e-12;
    G->Settings.Cn_ExtTgD = 0.0001;
    // The calculation records are derived from the settings, so this has to follow the two
    // assignments; the field then reads 100 pF.
    G->CalcRecordsFromSettings();
    F = std::make_unique<TKQ6350SetupFrame>();
    G->WinMsgList.load()->RegisterHWND(F->Handle());
    F->resize(728, 498);
    F->show();
    // Set before the first settings message, on which the page decides whether to show the expert
    // groups.
    G->UserMode = usrExpert;
    Send(wm_AllWindowCreated);
    Send(wm_KQDocInit);
    Send(wm_SettingsChanged);
    F->PageControl1->SetActivePage(F->tbSettings);
    F->bnEnableMandats->SetState(1);
    F->FieldsToData();
    // The settings count as not done again, so that the picture shows the tab with its marks for
    // mandatory fields.
    F->SetupWiz->Reset();
    F->SetTabImages();
    Pump();
    EXPECT_TRUE(F->gbExtCn->isVisible());
    EXPECT_EQ(F->edExtCnValue->Text().trimmed(), QStringLiteral("100 pF"));
    EXPECT_TRUE(F->grab().save(TestOutputPath(QStringLiteral("setup_settings.png"))));
    F->PageControl1->SetActivePage(F->tbHeating);
    Pump();
    EXPECT_TRUE(F->grab().save(TestOutputPath(QStringLiteral("setup_heating.png"))));
    F->PageControl1->SetActivePage(F->tbAuxiliary);
    Pump();
    EXPECT_TRUE(F->grab().save(TestOutputPath(QStringLiteral("setup_auxiliary.png"))));
}

// ---- the data folder --------------------------------------------------------------------------

TEST_F(SetupPageTest, ANewDataFolder)
{
    Start();
    // A copy, because the global path changes during the test and the old root is needed for the
    // comparisons.
    const QString oldRoot = MQRVPath;
    QDir().mkpath(oldRoot + QStringLiteral("Sequences"));
    {
        QFile f(oldRoot + QStringLiteral("Sequences/Oil.seq"));
        // This file lies in the old root and must turn up under the new one, which shows that the
        // sequences are copied.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("BEGIN END.");
    }
    // Only a path, with a blank in its name; the folder itself is created once the operator has
    // agreed.
    const QString newRoot = Folders.Temp.File(QStringLiteral("new root"));
    ClickTab(F->tbOptions);
    // The folder dialog cancelled, then the question refused: nothing changes.
    Folders.Dialogs.Push(mrCancel);
    // The first click meets the cancelled folder dialog and asks nothing more. The second chooses
    // a folder but has the question refused, and even then the folder must not be created.
    QTest::mouseClick(F->bnDataPath, Qt::LeftButton);
    Folders.Dialogs.Push(mrOk, newRoot);
    Folders.Dialogs.Push(mrCancel);
    QTest::mouseClick(F->bnDataPath, Qt::LeftButton);
    Pump();
    EXPECT_EQ(MQRVPath, oldRoot);
    EXPECT_FALSE(QFileInfo::exists(newRoot));
    EXPECT_EQ(Count(wm_StartupFinished), 0);

    // Drops the requests recorded so far, so that the list below holds only the three dialogs of
    // the successful run.
    Folders.Dialogs.Clear();
    Folders.Dialogs.Push(mrOk, newRoot);
    Folders.Dialogs.Push(mrOk);
    Folders.Dialogs.Push(mrOk);
    QTest::mouseClick(F->bnDataPath, Qt::LeftButton);
    Pump();
    const std::vector<TDialogRequest> asked = Folders.Dialogs.Requests();
    // An ASSERT, because the following lines index the list: first the choice of the folder, then
    // the question, then the notice of the new path.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].Kind, TDialogKind::SelectFolder);
    EXPECT_EQ(asked[0].Value, oldRoot);
    EXPECT_EQ(asked[1].Text, Format(TKQ6350SetupFrame::SUseDirectory, newRoot));
    EXPECT_EQ(asked[2].Text, Format(TKQ6350SetupFrame::SNewDataPath, newRoot));
    // The dialog returned the path without a slash at its end. It is added, so that the subfolders
    // can be appended directly.
    EXPECT_EQ(MQRVPath, newRoot + QStringLiteral("/"));
    EXPECT_EQ(DataPath, newRoot + QStringLiteral("/Data/"));
    EXPECT_EQ(TemplatesPath, newRoot + QStringLiteral("/Templates/"));
    EXPECT_EQ(BitmapPath, newRoot + QStringLiteral("/Bitmap/"));
    EXPECT_TRUE(QFileInfo(DataPath).isDir());
    EXPECT_TRUE(QFileInfo(TemplatesPath).isDir());
    // The bitmap path is set like the others, but its folder is not created, unlike those for data
    // and templates.
    EXPECT_FALSE(QFileInfo::exists(BitmapPath));
    EXPECT_TRUE(QFile::exists(newRoot + QStringLiteral("/Sequences/Oil.seq")));
    EXPECT_TRUE(F->lbMQRVPath->text().endsWith(QStringLiteral("new root/")) ||
                F->lbMQRVPath->text().contains(QStringLiteral("new root")))
        << F->lbMQRVPath->text().toStdString();
    // The move ends with one more start-up message, sent just once and not at all for the two
    // refused tries above.
    EXPECT_EQ(Count(wm_StartupFinished), 1);
    TIniFile ini(KQWinCFGFileName);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Globals"), QStringLiteral("MQRVPath"), QString()), MQRVPath);
}

TEST_F(SetupPageTest, UnsavedResultsAreAskedForFirst)
{
    Start();
    const QString oldRoot = MQRVPath;
    const QString doc = Folders.Temp.File(QStringLiteral("data/Oil 4.xml"));
    QDir().mkpath(QFileInfo(doc).absolutePath());
    Doc().SetFileName(doc);
    // The document exists on disk, so the question can name a file. The flag is set after the
    // save, which makes the results count as changed.
    ASSERT_TRUE(Doc().Save(doc, false, true));
    Doc().IsModified = true;
    ClickTab(F->tbOptions);
    Folders.Dialogs.Clear();
    // Only one answer is queued: a Cancel at the first question must end the whole action before
    // the folder dialog opens.
    Folders.Dialogs.Push(mrCancel);
    QTest::mouseClick(F->bnDataPath, Qt::LeftButton);
    Pump();
    ASSERT_EQ(Folders.Dialogs.Count(), 1);
    EXPECT_TRUE(Texts()[0].startsWith(QStringLiteral("The file "))) << Texts()[0].toStdString();
    EXPECT_TRUE(Texts()[0].contains(QStringLiteral("is not saved")));
    EXPECT_EQ(MQRVPath, oldRoot);
    EXPECT_EQ(Count(wm_StartupFinished), 0);
}

// ---- the frames' way in ----------------------------------------------------------------------

TEST_F(SetupPageTest, TheCellGridOfACell)
{
    Start();
    // The grid needs a row for the cell asked for, so the cells are set and the fields filled
    // before the call.
    M->SetNumberOfCells(3);
    F->DataToFields(false);
    F->ShowCellGrid(2);
    EXPECT_EQ(F->PageControl1->ActivePage(), F->tbSettings);
    // The argument is used as the grid's row, and the cursor lands in the file column, whichever
    // tab was in front before.
    EXPECT_EQ(F->KQ6350CellFrame1->sgCellParams->Row(), 2);
    EXPECT_EQ(F->KQ6350CellFrame1->sgCellParams->Col(), TKQ6350CellFrame::colFile);
}
