// The setup page's fields and the document: the two transfers, a new
// document's contents, the settings refresh, the standard capacitor and the
// temperature-unit switch.
#include "app/KQ6350SetupFrame.h"

#include "app/KQ6350CellFrames.h"
#include "app/KQ6350HeatSetups.h"
#include "app/KQ6350SetupFrameSeams.h"
#include "app/KQ6350SetupFrameTools.h"
#include "app/KQSetupWiz.h"
#include "controls/gui/AscEdit.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "core/MQConsts.h"
#include "core/SIFormats.h"
#include "core/WinTools.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScopedValueRollback>

#include <cmath>

namespace KQSetupPage {

// The DUT Info fields: the edit and its element of "DUTGeneral".
struct TDUTField {
    // A pointer to member, not an edit: it becomes a field only when applied to a frame, as in
    // this->*f.Edit, so one constant table serves any instance of the page.
    TAscEdit* TKQ6350SetupFrame::*Edit;
    const char* Element;
};
// DataToFields, FieldsToData and InitKQDocData all loop over this table, so a row added here is
// shown, stored and cleared for a new document without further code. The order of the rows has no
// effect.
constexpr TDUTField DUTFields[] = {
    {&TKQ6350SetupFrame::edApparatus, "Type"},          {&TKQ6350SetupFrame::edLocation, "Location"},
    {&TKQ6350SetupFrame::edBuilt, "Built"},             {&TKQ6350SetupFrame::edSerialNo, "SerialNo"},
    {&TKQ6350SetupFrame::edUser, "User"},               {&TKQ6350SetupFrame::edManufacturer, "Manufacturer"},
    {&TKQ6350SetupFrame::edMaterial, "Material"},       {&TKQ6350SetupFrame::edQuantity, "Quantity"},
    {&TKQ6350SetupFrame::edDescription, "Description"}, {&TKQ6350SetupFrame::edContainer, "Container"},
    {&TKQ6350SetupFrame::edAnalysisNo, "AnalysisNo"},   {&TKQ6350SetupFrame::edOperator, "Operator"},
    {&TKQ6350SetupFrame::edSupervisor, "Supervisor"},   {&TKQ6350SetupFrame::edJobNo, "Job"},
};
// Kept out of the table because its field is a multi-line QPlainTextEdit, not a TAscEdit, and its
// line ends are converted in both directions.
const QString SNotes = QStringLiteral("Notes");

}  // namespace KQSetupPage

// ---- units ------------------------------------------------------------------------------------

bool TKQ6350SetupFrame::LengthInFeet(const TNumEdit* Edit) const
{
    using namespace KQSetupPage;
    // The field's own unit string decides, not the global temperature unit. Anything other than
    // the exact Feet() text counts as metres.
    return Edit->UnitStr() == Feet();
}

double TKQ6350SetupFrame::LengthToMetres(const TNumEdit* Edit) const
{
    using namespace KQSetupPage;
    const TShownLength& shown = Edit == edCableCxLength ? FCableCx : FCableCn;
    // Exact equality of doubles works here because Shown was read back from this same field. The
    // unit is not part of the comparison, so the record must be renewed whenever the metres behind
    // the field change.
    if (shown.Valid && Edit->Value() == shown.Shown)
        return shown.Metres;
    // Reached when nothing has been shown yet or the number is a new one; here the current unit
    // string matters.
    return LengthInFeet(Edit) ? Edit->Value() * FeetLength : Edit->Value();
}

// Returns the record itself, so ShowLength can write to it. There are only two records: every edit
// other than edCableCxLength gets the one for Cn, so pass no third field.
TKQ6350SetupFrame::TShownLength& TKQ6350SetupFrame::ShownLength(const TNumEdit* Edit)
{
    return Edit == edCableCxLength ? FCableCx : FCableCn;
}

// Fills a length field and remembers which metres its number stands for; LengthToMetres relies on
// that record. Set the field's unit first, because the conversion follows it.
void TKQ6350SetupFrame::ShowLength(TNumEdit* Edit, double Metres)
{
    using namespace KQSetupPage;
    // The early return skips the record as well as the field. The typed number then differs from
    // Shown, unless it is the same number, and is converted when it is stored.
    if (Edit->hasFocus() && Edit->isModified())
        return;  // the operator's text stays until it is committed
    Edit->SetValue(MetresToLength(Edit, Metres));
    TShownLength& s = ShownLength(Edit);
    s.Valid = true;
    // Read back from the field instead of taking the computed number, since the field may round or
    // limit what it is given and LengthToMetres compares with what it holds.
    s.Shown = Edit->Value();
    s.Metres = Metres;
}

// The plain inverse of the conversion in LengthToMetres, without its record: metres are divided by
// FeetLength for a field in feet and pass unchanged otherwise.
double TKQ6350SetupFrame::MetresToLength(const TNumEdit* Edit, double Metres) const
{
    using namespace KQSetupPage;
    return LengthInFeet(Edit) ? Metres / FeetLength : Metres;
}

// Changes the unit strings only and converts no number. The fields must be filled afterwards
// through ShowLength, as DataToFields does with ShowCnFields and ShowCableCxLength.
void TKQ6350SetupFrame::SetLengthUnits(bool InFeet)
{
    using namespace KQSetupPage;
    const QString unit = InFeet ? Feet() : Metre();
    for (TNumEdit* e : {edCableCxLength, edExtCableCnLen})
        if (e->UnitStr() != unit)
            e->SetUnitStr(unit);
}

// Writes the unit into the live results and their copy, so that both name the same unit. No
// temperature is converted here.
void TKQ6350SetupFrame::SetResultUnits(bool Fahrenheit)
{
    using namespace KQSetupPage;
    if (!KQGlobal)
        return;
    const QString unit = Fahrenheit ? KQGlobalTexts().SSIFarenheit : Celsius();
    for (TKQResultsExt* r : {KQGlobal->KQResults.get(), KQGlobal->CopyKQResults.get()}) {
        if (!r)
            continue;
        // Locked inside the loop, one set of results at a time. The two locks are not held
        // together, so no order between them has to be kept.
        std::lock_guard<TKQResultsExt> l(*r);
        r->TemperatureUnit = unit;
    }
}

// Without a remote object the page counts as locally operated, which leaves the capacitor fields
// enabled in SetCnValues and DoChangeSettings.
bool TKQ6350SetupFrame::RemoteControlled() const
{
    using namespace KQSetupPage;
    const IKQSetupRemote* r = KQSetupRemote();
    return r && r->RemoteControlled();
}

// ---- DataToFields -----------------------------------------------------------------------------

void TKQ6350SetupFrame::DataToFields(bool ByRemote)
{
    using namespace KQSetupPage;
    // 1.
    const QScopedValueRollback<bool> loading(Loading, true);
    // 2.
    const bool expert = KQGlobal && KQGlobal->UserMode != usrNormal;
    // The XML tab is offered in every mode but usrNormal, and is hidden while there is no
    // KQGlobal. LoadSettings depends on this when it restores the last tab.
    if (tbXML->TabVisible() != expert)
        tbXML->SetTabVisible(expert);
    // 11 (controller). A controller changed the unit: the fields switch
    // before they are filled, so that each value is converted once.
    if (ByRemote) {
        // The results already carry the controller's unit while the button still shows the old
        // one, and only such a mismatch triggers the switch. When the two agree nothing may be
        // converted, or the set temperatures of the heating setup would be converted twice.
        const QString unit = ResultUnit();
        if (bnTempUnit->State() == 0 && UnitIsFahrenheit(unit))
            ChangeTemperatureUnits(false);
        else if (bnTempUnit->State() == 1 && UnitIsCelsius(unit))
            ChangeTemperatureUnits(true);
    }
    // 3.
    if (KQGlobal && KQGlobal->KQModel == 6350)
        KQ6350HeatSetup1->DataToFields();
    // Without a document the transfer ends here, including the later steps that take their values
    // from the global settings. Loading is put back by its scope on this path too.
    TMQXML* doc = ActiveDocument;
    if (!doc)
        return;
    // 4.
    KQ6350CellFrame1->DataToFields();
    KQ6350HeatSetup1->DataToFields();
    // 5.
    if (TKQ6351Device* box = KQSetupPage::Box()) {
        // The channels alternate between sensor and reference: 1 and 2 are the first pair, 3 and 4
        // the second. FieldsToData must use the same order, or the offsets would change places on
        // storing.
        ShowNumber(edTemp1, box->ChTempOfs(1));
        ShowNumber(edRef1, box->ChTempOfs(2));
        ShowNumber(edTemp2, box->ChTempOfs(3));
        ShowNumber(edRef2, box->ChTempOfs(4));
    }
    // 6.
    const TXMLNode dut = FindSection(*doc, QStringLiteral("DUTGeneral"));
    // An element that is missing gives an empty text, so a field does not keep the entry of the
    // document shown before.
    for (const TDUTField& f : DUTFields)
        ShowText(this->*f.Edit, TMQXML::GetChildStr(dut, QString::fromLatin1(f.Element)));
    {
        QString notes = TMQXML::GetChildStr(dut, SNotes);
        // The document holds the notes with CR LF, while the edit returns its text with LF alone.
        // Without this step the comparison below would find a difference in any note of several
        // lines.
        notes.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // setPlainText resets the cursor and the undo history, so an unchanged text is left alone.
        if (edNotes->toPlainText() != notes)
            edNotes->setPlainText(notes);
    }
    // The section may be absent, hence the tests for an empty node. The title and text fields are
    // then cleared, not left with old entries.
    const TXMLNode titles = dut ? dut.FindChild(QStringLiteral("AuxTitleList")) : TXMLNode();
    const TXMLNode texts = dut ? dut.FindChild(QStringLiteral("AuxTextList")) : TXMLNode();
    for (int i = 0; i < 7; ++i) {
        // Attribute names run from S0 to S6, matching the seven pairs of fields; FieldsToData
        // builds the same names.
        const QString s = QStringLiteral("S%1").arg(i);
        ShowText(edAuxTitle[size_t(i)], titles ? titles.Attribute(s) : QString());
        ShowText(edAuxText[size_t(i)], texts ? texts.Attribute(s) : QString());
    }
    // 7.
    if (KQGlobal)
        ShowState(bnLanguage, KQGlobal->Language());
    // 8.
    if (KQ6350Global) {
        // Availability decides whether the button and its label are seen; the enabled flag sets
        // only the state, which is kept up to date even while the button is hidden.
        const bool available = KQ6350Global->HVSignalAvailable();
        bnHVSignal->setVisible(available);
        lbHVSignal->setVisible(available);
        ShowState(bnHVSignal, KQ6350Global->HVSignalEnabled() ? 1 : 0);
    } else {
        bnHVSignal->hide();
        lbHVSignal->hide();
    }
    // 9.
    {
        const TXMLNode setup = doc->KQ().Setup();
        double humidity = 0;
        // This reading step also writes: a humidity that is missing, unreadable or 0 becomes 50 in
        // the document, the same default InitKQDocData gives. WMLoadSettings benefits, as
        // DoChangeSettings then copies a usable value into the results.
        if (!StrToFloatUnit(TMQXML::GetChildStr(setup, QStringLiteral("RelHumidity")), humidity, QString())
            || humidity == 0)
            TMQXML::SetChildStr(setup, QStringLiteral("RelHumidity"), QStringLiteral("50"));
    }
    // 10.
    lbABHVGND->setVisible(KQGlobal && KQGlobal->IsTavin());
    // 11 (the program's own reading).
    if (!ByRemote) {
        const QString unit = ResultUnit();
        ShowState(bnTempUnit, UnitIsFahrenheit(unit) ? 1 : 0);
        const bool fahrenheit = KQGlobal && KQGlobal->IsFahrenheidt();
        SetResultUnits(fahrenheit);
        // The unit strings must be right before steps 12 and 13 fill the length fields, because
        // ShowLength converts by the unit it finds in the field.
        SetLengthUnits(fahrenheit);
    }
    // 12.
    SetCnValues();
    // 13.
    ShowCnFields();
    ShowCableCxLength();
    if (KQGlobal) {
        // 14.
        int startup = 0, linePrint = 0, inputList = 0, userInterface = 0;
        {
            // The four values are copied under the lock and shown after it is released, so no
            // control is touched while the settings are locked.
            std::lock_guard<std::recursive_mutex> g(KQGlobal->SettingsFile.Lock());
            startup = KQGlobal->Settings.StartupMode;
            linePrint = KQGlobal->Settings.LinePrinterMode;
            inputList = KQGlobal->Settings.UserInputList;
            userInterface = KQGlobal->Settings.UserInterface;
        }
        ShowState(bnStartup, startup);
        // 15. Without a panel printer nothing is printed in this run; the
        // stored mode is kept for a start with one.
        const bool printer = PanelPrinterPresent();
        // More than appearance: FieldsToData looks at whether this button is hidden before it
        // stores the line-print mode.
        bnLinePrinter->setVisible(printer);
        lbLinePrinter->setVisible(printer);
        if (printer)
            ShowState(bnLinePrinter, linePrint);
        // 19.
        ShowState(sbUserInput, inputList);
        ShowState(sbUserInterface, userInterface);
    }
    // 16.
    bool active = false;
    {
        const TXMLNode setup = FindSection(*doc, QStringLiteral("KQ/Setup"));
        const TXMLNode check = setup ? setup.FindChild(QStringLiteral("CheckMandatories")) : TXMLNode();
        // Only the text 1, with surrounding blanks ignored, turns the check on. A missing section,
        // element or attribute leaves it off.
        if (check && check.HasAttribute(QStringLiteral("Value")))
            active = check.Attribute(QStringLiteral("Value")).trimmed() == QLatin1String("1");
    }
    if (SetupWiz->Active() != active)
        SetupWiz->SetActive(active);
    // 17.
    ShowState(bnEnableMandats, active ? 1 : 0);
    // Must follow the change of SetupWiz, since the images and stars are read from the wizard's
    // state.
    SetTabImages();
    // 18.
    lbMQRVPath->setText(ShortenPathName(MQRVPath, 2, false, QString(), false));
    // The label shows a shortened path, so the whole path is kept in the tooltip.
    lbMQRVPath->setToolTip(MQRVPath);
    // 20.
    if (KQ6350Global)
        ShowNumber(edSolidPlateDistance, KQ6350Global->SolidPlateDistance() / 10);
    // 21: Loading ends with the scope.
}

// ---- FieldsToData -----------------------------------------------------------------------------

bool TKQ6350SetupFrame::FieldsToData()
{
    using namespace KQSetupPage;
    // The numbers as their fields show them.
    TakeShownValues(this, SStoredWithoutEntry);
    // Collects changes of the document's texts only: DUT fields, notes, auxiliary lists and the
    // mandatory check. Offsets, settings, capacitor and cable values are stored without being
    // counted, so they alone do not make DoChangeFields mark the document as modified.
    bool changed = false;
    TMQXML* doc = ActiveDocument;
    // 1.
    if (doc) {
        const TXMLNode dut = doc->DUTGeneral();
        // The form changed |= PutValue(...) calls PutValue for each row. Written as changed ||
        // PutValue(...), it would stop storing after the first field that differs.
        for (const TDUTField& f : DUTFields)
            changed |= PutValue(dut, QString::fromLatin1(f.Element), (this->*f.Edit)->Text());
        QString notes = edNotes->toPlainText();
        // Brings all line ends to LF first and then to CR LF. Replacing LF directly would turn an
        // existing CR LF into CR CR LF.
        notes.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        changed |= PutValue(dut, SNotes, notes);
        const TXMLNode titles = doc->DUTGeneral().AuxTitleList();
        const TXMLNode texts = doc->DUTGeneral().AuxTextList();
        for (int i = 0; i < 7; ++i) {
            const QString s = QStringLiteral("S%1").arg(i);
            changed |= PutAttribute(titles, s, edAuxTitle[size_t(i)]->Text());
            changed |= PutAttribute(texts, s, edAuxText[size_t(i)]->Text());
        }
    }
    // 2.
    if (TKQ6351Device* box = KQSetupPage::Box()) {
        box->SetChTempOfs(1, edTemp1->Value());
        box->SetChTempOfs(2, edRef1->Value());
        box->SetChTempOfs(3, edTemp2->Value());
        box->SetChTempOfs(4, edRef2->Value());
    }
    // 3.
    if (KQGlobal)
        KQGlobal->SetLanguage(bnLanguage->State());
    if (KQ6350Global)
        KQ6350Global->SetHVSignalEnabled(bnHVSignal->State() == 1);
    // An empty node stands for no document, so the steps below test setup and still store the
    // global settings when nothing is open.
    const TXMLNode setup = doc ? TXMLNode(doc->KQ().Setup()) : TXMLNode();
    if (KQGlobal) {
        // 4.
        if (KQGlobal->NominalCapSwitch() != capExtern)
            KQGlobal->SetNominalCapSwitch(capExtern);
        // 5, 6.
        const double cn = edExtCnValue->Value(), tgd = edTgDCn50Hz->Value();
        {
            // Held for the two assignments only; the fields are read before it and SetCalcSettings
            // is called after it.
            std::lock_guard<std::recursive_mutex> g(KQGlobal->SettingsFile.Lock());
            KQGlobal->Settings.Cn_Ext = cn;
            KQGlobal->Settings.Cn_ExtTgD = tgd;
        }
        // Works on a copy and hands it back only if one of the two values differs. ShowCnFields
        // reads from these calculation settings, so skipping this would bring the old numbers back
        // into the fields.
        TCalcSettings cs = KQGlobal->CalcSettings();
        if (cs.RefComponent[capExtern] != cn || cs.RefTgDelta[capExtern] != tgd) {
            cs.RefComponent[capExtern] = cn;
            cs.RefTgDelta[capExtern] = tgd;
            KQGlobal->SetCalcSettings(cs);
        }
        if (KQGlobal->KQResults) {
            std::lock_guard<TKQResultsExt> l(*KQGlobal->KQResults);
            // Always metres, whatever unit the field shows. The Cn cable length is not put into
            // the results here; edExtCableCnLenChange does that.
            KQGlobal->KQResults->CableCxLen = LengthToMetres(edCableCxLength);
        }
    }
    if (setup) {
        PutValue(setup, QStringLiteral("StandardCapacitor"), QStringLiteral("Extern"));
        // These are the texts as shown in the fields, unlike the numbers stored above, so the
        // cable lengths below follow the unit on display.
        PutValue(setup, QStringLiteral("StandardCapacitorValue"), edExtCnValue->Text());
        PutValue(setup, QStringLiteral("StandardCapacitorTanD"), edTgDCn50Hz->Text());
        // 7.
        PutValue(setup, QStringLiteral("StandardCapCableLen"), edExtCableCnLen->Text());
        PutValue(setup, QStringLiteral("MeasCableLen"), edCableCxLength->Text());
        if (KQGlobal) {
            QString serial, calDate;
            {
                // Taken out under the lock first, so the document is written without holding the
                // settings.
                std::lock_guard<std::recursive_mutex> g(KQGlobal->SettingsFile.Lock());
                serial = KQGlobal->Settings.SerialNr;
                calDate = KQGlobal->Settings.LastCalibrationDate;
            }
            PutValue(setup, QStringLiteral("SerialNr"), serial);
            PutValue(setup, QStringLiteral("CalibrationDate"), calDate);
        }
    }
    // 8.
    if (IKQSetupRemote* r = KQSetupRemote())
        r->StoreSettings();
    // 9.
    const bool mandatories = bnEnableMandats->State() == 1;
    // Written before the wizard is switched, because DataToFields takes the wizard's state from
    // this element at the next reading.
    if (setup)
        changed |= PutValue(setup, QStringLiteral("CheckMandatories"), mandatories ? QStringLiteral("1")
                                                                                  : QStringLiteral("0"));
    if (SetupWiz->Active() != mandatories)
        SetupWiz->SetActive(mandatories);
    // 10.
    if (KQGlobal) {
        std::lock_guard<std::recursive_mutex> g(KQGlobal->SettingsFile.Lock());
        KQGlobal->Settings.StartupMode = bnStartup->State();
        KQGlobal->Settings.UserInterface = sbUserInterface->State();
        KQGlobal->Settings.UserInputList = sbUserInput->State();
        // The line-print choice only while it is offered (with a printer).
        if (!bnLinePrinter->isHidden())
            KQGlobal->Settings.LinePrinterMode = bnLinePrinter->State();
    }
    // 11.
    if (KQ6350Global)
        KQ6350Global->SetSolidPlateDistance(edSolidPlateDistance->Value() * 10);
    return changed;
}

// ---- a new document ---------------------------------------------------------------------------

void TKQ6350SetupFrame::InitKQDocData(bool WithDUTGeneral)
{
    using namespace KQSetupPage;
    // Nothing is prepared without a document; the settings and the fields stay as they are.
    TMQXML* doc = ActiveDocument;
    if (!doc)
        return;
    // 1.
    if (WithDUTGeneral) {
        const TXMLNode dut = doc->DUTGeneral();
        for (const TDUTField& f : DUTFields)
            TMQXML::SetChildStr(dut, QString::fromLatin1(f.Element), QString());
        TMQXML::SetChildStr(dut, SNotes, QString());
        // Has no row in DUTFields, so the loop above does not reach it and it must be cleared by
        // name.
        TMQXML::SetChildStr(dut, QStringLiteral("InventoryNo"), QString());
        for (int i = 0; i < 7; ++i) {
            doc->DUTGeneral().AuxTitleList().SetS(i, QString());
            doc->DUTGeneral().AuxTextList().SetS(i, QString());
        }
    }
    // 2.
    const XMLKQ::TXMLSetupType setup = doc->KQ().Setup();
    const QString unit = ResultUnit();
    // Any unit text other than Celsius() takes the Fahrenheit branch. Both defaults are the same
    // temperature: 20 * 9 / 5 + 32 = 68.
    const bool celsius = unit == Celsius();
    const QString temperature = celsius ? QStringLiteral("20") : QStringLiteral("68");
    setup.InsulationTemp().SetValue(temperature);
    setup.AmbientTemp().SetValue(temperature);
    setup.RelHumidity().SetValue(QStringLiteral("50"));
    setup.MaxACVoltage().SetValue(10000);
    if (KQGlobal) {
        QString selection;
        {
            std::lock_guard<std::recursive_mutex> g(KQGlobal->SettingsFile.Lock());
            selection = KQGlobal->Settings.InitFieldSelection;
        }
        doc->KQ().Sequence().FieldSelection().SetValue(selection);
    }
    // 3.
    if (!celsius)
        SetLengthUnits(true);
    // 4.
    setup.StandardCapacitor().SetValue(QStringLiteral("Extern"));
    // Capacitor and cable data are carried over from the page instead of being blanked, so a new
    // document starts with the values last shown there.
    setup.StandardCapacitorValue().SetValue(edExtCnValue->Text());
    setup.StandardCapacitorTanD().SetValue(edTgDCn50Hz->Text());
    setup.StandardCapCableLen().SetValue(edExtCableCnLen->Text());
    setup.MeasCableLen().SetValue(edCableCxLength->Text());
    if (KQGlobal) {
        std::lock_guard<std::recursive_mutex> g(KQGlobal->SettingsFile.Lock());
        setup.SerialNr().SetValue(KQGlobal->Settings.SerialNr);
        setup.CalibrationDate().SetValue(KQGlobal->Settings.LastCalibrationDate);
    }
    // 5.
    TMQXML::SetChildStr(setup, QStringLiteral("CheckMandatories"), QString());
    // 6.
    SetupWiz->SetActive(bnEnableMandats->State() == 1);
    // 7.
    DataToFields(false);
}

// ---- settings, the standard capacitor and the unit -------------------------------------------

void TKQ6350SetupFrame::DoChangeSettings()
{
    using namespace KQSetupPage;
    // The fields filled below may report a change; while Loading is set, this page's change
    // handlers return at once and store nothing.
    const QScopedValueRollback<bool> loading(Loading, true);
    // 1.
    if (KQGlobal && !KQGlobal->IsOilTester() && ActiveDocument && KQGlobal->KQResults) {
        const TXMLNode setup = FindSection(*ActiveDocument, QStringLiteral("KQ/Setup"));
        // The three texts are parsed before the results are locked, which keeps the lock down to
        // three assignments.
        const double insulation = StrToFloatUnitValue(TMQXML::GetChildStr(setup, QStringLiteral("InsulationTemp")),
                                                      QString());
        const double ambient = StrToFloatUnitValue(TMQXML::GetChildStr(setup, QStringLiteral("AmbientTemp")),
                                                   QString());
        const double humidity = StrToFloatUnitValue(TMQXML::GetChildStr(setup, QStringLiteral("RelHumidity")),
                                                    QString());
        // One lock covers all three values, so a reader that takes it sees them from the same
        // document.
        std::lock_guard<TKQResultsExt> l(*KQGlobal->KQResults);
        KQGlobal->KQResults->Values.InsulationTemperature = insulation;
        KQGlobal->KQResults->Values.AmbientTemperature = ambient;
        KQGlobal->KQResults->Values.RelativeHumidity = humidity;
    }
    // 2, 3.
    const bool enabled = !RemoteControlled();
    for (TNumEdit* e : {edExtCableCnLen, edExtCnValue, edTgDCn50Hz})
        e->setEnabled(enabled);
    ShowCnFields();
    ShowCableCxLength();
}

// The capacitor's value and loss factor come from the calculation settings, its cable length from
// the results. The caller sets Loading first, as SetCnValues and DoChangeSettings do.
void TKQ6350SetupFrame::ShowCnFields()
{
    using namespace KQSetupPage;
    if (!KQGlobal)
        return;
    const TCalcSettings cs = KQGlobal->CalcSettings();
    ShowNumber(edExtCnValue, cs.RefComponent[capExtern]);
    ShowNumber(edTgDCn50Hz, cs.RefTgDelta[capExtern]);
    if (KQGlobal->KQResults) {
        double cn = 0;
        {
            // The length is copied out so that the lock is gone before ShowLength touches the
            // control.
            std::lock_guard<TKQResultsExt> l(*KQGlobal->KQResults);
            cn = double(KQGlobal->KQResults->CableCnLen[capExtern]);
        }
        ShowLength(edExtCableCnLen, cn);
    }
}

void TKQ6350SetupFrame::ShowCableCxLength()
{
    if (!KQGlobal || !KQGlobal->KQResults)
        return;
    double cx = 0;
    {
        std::lock_guard<TKQResultsExt> l(*KQGlobal->KQResults);
        cx = double(KQGlobal->KQResults->CableCxLen);
    }
    ShowLength(edCableCxLength, cx);
}

void TKQ6350SetupFrame::SetCnValues()
{
    using namespace KQSetupPage;
    // The rollback restores the former value, not false. Called from DataToFields, this method
    // therefore leaves Loading set for the steps that follow there.
    const QScopedValueRollback<bool> loading(Loading, true);
    // 1.
    gbExtCn->setTitle(QStringLiteral("Standard Capacitor Cn"));
    // 2.
    const bool enabled = !RemoteControlled();
    for (TNumEdit* e : {edExtCableCnLen, edCableCxLength, edExtCnValue, edTgDCn50Hz})
        e->setEnabled(enabled);
    // 3.
    ShowCnFields();
}

// Call only when the unit really changes; the callers compare the button or its caption with the
// results' unit first. The set temperatures are converted without a check, so a repeated call to
// Fahrenheit would turn 50 into 122 and then into 251.6.
void TKQ6350SetupFrame::ChangeTemperatureUnits(bool ToCelsius)
{
    using namespace KQSetupPage;
    const QScopedValueRollback<bool> loading(Loading, true);
    ShowState(bnTempUnit, ToCelsius ? 0 : 1);
    SetResultUnits(!ToCelsius);
    // The lengths show their stored metres in the new unit.
    for (TNumEdit* e : {edCableCxLength, edExtCableCnLen}) {
        // Must be read before SetUnitStr: a newly typed number is converted by the unit string the
        // field has at this moment.
        const double metres = LengthToMetres(e);
        e->SetUnitStr(ToCelsius ? Metre() : Feet());
        ShowLength(e, metres);
    }
    // The heating setup's set temperatures: their change handlers store the
    // converted values (in degrees C, as the data module keeps them).
    const QString unit = ToCelsius ? Celsius() : KQGlobalTexts().SSIFarenheit;
    for (TNumEdit* e : {KQ6350HeatSetup1->edRefTemp1, KQ6350HeatSetup1->edRefTemp2, KQ6350HeatSetup1->edRefTempSolid}) {
        // Value and limit are both saved before anything is set, so a field that limits its value
        // to a new, lower maximum cannot spoil the conversion.
        const double v = e->Value(), max = e->Max();
        e->SetUnitStr(unit);
        if (ToCelsius) {
            e->SetMax((max - 32) * 5 / 9);
            e->SetValue((v - 32) * 5 / 9);
        } else {
            // The limit goes up before the value. With a maximum of 100 and a value of 50, the
            // limit becomes 212 and then the value 122, which the old limit would not have
            // admitted.
            e->SetMax(max * 9 / 5 + 32);
            e->SetValue(v * 9 / 5 + 32);
        }
    }
    if (TWinMsgList* bus = KQSetupPage::Bus())
        bus->PostNotifyAll(wm_SettingsChanged, olCellChanged, 0);
}
