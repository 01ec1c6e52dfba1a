/*
 * Holds the shared control texts as program-wide QString variables and ties each one to a key and
 * an English default in a single constant table. ResetMQConsts copies the defaults into the
 * variables, first during static initialisation and again on request. MQConstsTable hands out the
 * same rows as pairs of key and pointer, through which a language loader overwrites the variables
 * in place. Row order is part of the contract, because the prefix texts are found by their
 * position.
 */
#include "core/MQConsts.h"

namespace {

struct TDefault {
    // The loader passes this as the lookup name in the language file and reads it as Latin-1, so
    // it has to stay within that character set.
    const char* Key;
    // Not owned. The row itself is const, but the text behind the pointer is rewritten at every
    // reset or language load.
    QString* Var;
    // Must end with a zero unit, because ResetMQConsts passes it to fromUtf16 without a length.
    const char16_t* Text;
};

}  // namespace

// A variable also needs a row in Defaults: without one it stays empty after start and MakeMQConsts
// does not load it.
QString SSorryNoHlpAvail;
QString SAddToList;
QString SDeleteElement;
QString SDeleteListAll;
QString SErrOnlyListValues;
QString SNumValBetween;
QString SNumValLblBtw;
QString SNumValErr;
QString SNumHint;
QString SErrWritingFile;
QString SLoadStringGrid;
QString SSaveStringGrid;
QString SAddInfo;
QString SFileName;
// The eleven prefixes climb in steps of a thousand from 10^-15 to 10^15, with the blank SSIUnitSI
// in the centre for 10^0.
QString SSIUnitFemto;
QString SSIUnitPico;
QString SSIUnitNano;
QString SSIUnitMikro;
QString SSIUnitMilli;
QString SSIUnitSI;
QString SSIUnitKilo;
QString SSIUnitMega;
QString SSIUnitGiga;
QString SSIUnitTera;
QString SSIUnitPeta;
// SSIKelvin, SSIFeet, SSIPercent and SSIVoltPerSeconds have no place among the 23 names of
// TSIConversion. The other unit texts are copied there, so a change to one of them shows up only
// after SetSIUnits.
QString SSIVolt;
QString SSIAmpere;
QString SSIVA;
QString SSIVAR;
QString SSIWatt;
QString SSIHz;
QString SSISeconds;
QString SSIFarad;
QString SSIHenry;
QString SSIRelHumidity;
QString SSICRad;
QString SSICelsius;
QString SSIFarenheit;
QString SSIKelvin;
QString SSIImpedance;
QString SSIAdmittance;
QString SSIOhm;
QString SSIMeter;
QString SSIFeet;
QString SSIPercent;
QString SSITesla;
QString SSIKiloGramm;
QString SSITons;
QString SSIMinutes;
QString SSIPCPerSeconds;
QString SSIVoltPerSeconds;
QString SSIPressure;
QString SFirstRecord;
QString SPriorRecord;
QString SNextRecord;
QString SLastRecord;
QString SInsertRecord;
QString SDeleteRecord;
QString SLoadCSV;
QString SSaveCSV;
QString SCopyRow;
QString SPasteRow;
QString SAddCol;
QString SDelCol;
QString SIncFixedCol;
QString SDecFixedCol;
QString SIncFixedRow;
QString SDecFixedRow;
QString SRefreshRecord;
QString SDeleteRecordQuestion;
QString SDeleteMultipleRecordsQuestion;
QString SDataSourceFixed;
QString SNotReplicatable;
QString SPropDefByLookup;
QString STooManyColumns;
QString SDeleteColumnQuestion;
QString SColumnName;
QString SColumn;
QString SAdjustWidth;
QString SDefineColumns;
QString SNumNotANumber;
QString SNumNotTaken;

namespace {
// Rows 14 to 24 must remain the prefixes from SSIUnitFemto to SSIUnitPeta, since
// MQConstsFirstPrefix and MQConstsLastPrefix address them by number. A row added above them shifts
// the block and both constants have to follow. SSIUnitSI is row 19, so it lands at 19 - 14 = 5,
// the entry the prefix reader skips when comparing.
const TDefault Defaults[] = {
    {"SSorryNoHlpAvail", &SSorryNoHlpAvail, u"Sorry no Help available"},
    {"SAddToList", &SAddToList, u"Do you want to add \"%s\" to the list?"},
    {"SDeleteElement", &SDeleteElement, u"Do you want to delete \"%s\"?"},
    {"SDeleteListAll", &SDeleteListAll, u"Do you want to delete the whole list"},
    {"SErrOnlyListValues", &SErrOnlyListValues, u"Sorry only Entries from List are valid.\r\nPlease DoubleClick to get the entries"},
    {"SNumValBetween", &SNumValBetween, u"Please enter value between %s and %s"},
    {"SNumValLblBtw", &SNumValLblBtw, u"%s:\r\nPlease enter value between %s and %s"},
    {"SNumValErr", &SNumValErr, u"Value has to be between %s and %s"},
    {"SNumHint", &SNumHint, u"'%s' between %s and %s"},
    {"SErrWritingFile", &SErrWritingFile, u"Error writing file :\r\n\t%s"},
    {"SLoadStringGrid", &SLoadStringGrid, u"Load String Grid"},
    {"SSaveStringGrid", &SSaveStringGrid, u"Save String Grid"},
    {"SAddInfo", &SAddInfo, u"\r\n\r\nPlease use right button\r\nto set the behaviour of this field"},
    {"SFileName", &SFileName, u"File Name"},
    {"SSIUnitFemto", &SSIUnitFemto, u"f"},
    {"SSIUnitPico", &SSIUnitPico, u"p"},
    {"SSIUnitNano", &SSIUnitNano, u"n"},
    {"SSIUnitMikro", &SSIUnitMikro, u"\u00b5"},
    {"SSIUnitMilli", &SSIUnitMilli, u"m"},
    {"SSIUnitSI", &SSIUnitSI, u" "},
    {"SSIUnitKilo", &SSIUnitKilo, u"k"},
    {"SSIUnitMega", &SSIUnitMega, u"M"},
    {"SSIUnitGiga", &SSIUnitGiga, u"G"},
    {"SSIUnitTera", &SSIUnitTera, u"T"},
    {"SSIUnitPeta", &SSIUnitPeta, u"P"},
    {"SSIVolt", &SSIVolt, u"V"},
    {"SSIAmpere", &SSIAmpere, u"A"},
    {"SSIVA", &SSIVA, u"VA"},
    {"SSIVAR", &SSIVAR, u"VAR"},
    {"SSIWatt", &SSIWatt, u"W"},
    {"SSIHz", &SSIHz, u"Hz"},
    {"SSISeconds", &SSISeconds, u"s"},
    {"SSIFarad", &SSIFarad, u"F"},
    {"SSIHenry", &SSIHenry, u"H"},
    {"SSIRelHumidity", &SSIRelHumidity, u"% r.h."},
    {"SSICRad", &SSICRad, u"CRad"},
    {"SSICelsius", &SSICelsius, u"\u00b0C"},
    {"SSIFarenheit", &SSIFarenheit, u"\u00b0F"},
    {"SSIKelvin", &SSIKelvin, u"K"},
    {"SSIImpedance", &SSIImpedance, u"V/A"},
    {"SSIAdmittance", &SSIAdmittance, u"A/V"},
    {"SSIOhm", &SSIOhm, u"\u03a9"},
    {"SSIMeter", &SSIMeter, u"m"},
    {"SSIFeet", &SSIFeet, u"ft"},
    {"SSIPercent", &SSIPercent, u"%"},
    {"SSITesla", &SSITesla, u"T"},
    {"SSIKiloGramm", &SSIKiloGramm, u"kg"},
    {"SSITons", &SSITons, u"t"},
    {"SSIMinutes", &SSIMinutes, u"min"},
    {"SSIPCPerSeconds", &SSIPCPerSeconds, u"%/s"},
    {"SSIVoltPerSeconds", &SSIVoltPerSeconds, u"V/s"},
    {"SSIPressure", &SSIPressure, u"hPa"},
    {"SFirstRecord", &SFirstRecord, u"First Row"},
    {"SPriorRecord", &SPriorRecord, u"Prior Row"},
    {"SNextRecord", &SNextRecord, u"Next Row"},
    {"SLastRecord", &SLastRecord, u"Last Row"},
    {"SInsertRecord", &SInsertRecord, u"Insert Row"},
    {"SDeleteRecord", &SDeleteRecord, u"Delete Row"},
    {"SLoadCSV", &SLoadCSV, u"Load CSV"},
    {"SSaveCSV", &SSaveCSV, u"Save CSV"},
    {"SCopyRow", &SCopyRow, u"Copy Row"},
    {"SPasteRow", &SPasteRow, u"Paste Row"},
    {"SAddCol", &SAddCol, u"Add Column"},
    {"SDelCol", &SDelCol, u"Delete Column"},
    {"SIncFixedCol", &SIncFixedCol, u"Inc Fixed Column"},
    {"SDecFixedCol", &SDecFixedCol, u"Dec Fixed Column"},
    {"SIncFixedRow", &SIncFixedRow, u"Inc Fixed Row"},
    {"SDecFixedRow", &SDecFixedRow, u"Dec Fixed Row"},
    {"SRefreshRecord", &SRefreshRecord, u"Refresh data"},
    {"SDeleteRecordQuestion", &SDeleteRecordQuestion, u"Delete Row?"},
    {"SDeleteMultipleRecordsQuestion", &SDeleteMultipleRecordsQuestion, u"Delete all selected records?"},
    {"SDataSourceFixed", &SDataSourceFixed, u"Operation not allowed in a DBCtrlGrid"},
    {"SNotReplicatable", &SNotReplicatable, u"Control cannot be used in a DBCtrlGrid"},
    {"SPropDefByLookup", &SPropDefByLookup, u"Property already defined by lookup field"},
    {"STooManyColumns", &STooManyColumns, u"Grid requested to display more than 256 columns"},
    {"SDeleteColumnQuestion", &SDeleteColumnQuestion, u"Delete last Column?"},
    {"SColumnName", &SColumnName, u"Please Enter Column Name"},
    {"SColumn", &SColumn, u"Column"},
    {"SAdjustWidth", &SAdjustWidth, u"Adjust Width"},
    {"SDefineColumns", &SDefineColumns, u"Define Columns"},
    {"SNumNotANumber", &SNumNotANumber, u"%s: '%s' does not read as a number.\r\nThe value stays %s."},
    {"SNumNotTaken", &SNumNotTaken, u"%s: '%s' was not taken.\r\nThe value stays %s."},
};

// Runs the reset from a constructor so that it happens during static initialisation. Objects of
// one source file are initialised in order of definition, so the instance has to stay below the
// variables it fills.
struct TInit {
    TInit() { ResetMQConsts(); }
};
}  // namespace

// Assigns in place, so pointers taken from MQConstsTable stay valid. The number formatting's
// prefix table and the unit names in SIConversion() are copies and keep their previous texts until
// they are set again.
void ResetMQConsts()
{
    for (const TDefault& d : Defaults)
        *d.Var = QString::fromUtf16(d.Text);
}

// The pairs carry pointers rather than texts, so a caller sees the current language through them
// and can write a translation back. The reference stays good until static destruction at program
// end.
const std::vector<std::pair<const char*, QString*>>& MQConstsTable()
{
    // Built once, on the first call. Copying Defaults front to back keeps the row numbers that the
    // prefix constants rely on.
    static const std::vector<std::pair<const char*, QString*>> table = [] {
        std::vector<std::pair<const char*, QString*>> t;
        for (const TDefault& d : Defaults)
            t.push_back({d.Key, d.Var});
        return t;
    }();
    return table;
}

// The defaults are in place before main() runs.
static TInit g_init;
