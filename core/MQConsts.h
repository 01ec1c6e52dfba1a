#pragma once
// The shared texts of the controls (section [MQConsts] of the common language
// file), program-wide variables holding their English defaults until the
// shared action module's MakeConsts replaces them. Main thread writes them.
#include <QString>

#include <utility>
#include <vector>

extern QString SSorryNoHlpAvail, SAddToList, SDeleteElement, SDeleteListAll, SErrOnlyListValues,
    SNumValBetween, SNumValLblBtw, SNumValErr, SNumHint, SErrWritingFile, SLoadStringGrid,
    SSaveStringGrid, SAddInfo, SFileName;
extern QString SSIUnitFemto, SSIUnitPico, SSIUnitNano, SSIUnitMikro, SSIUnitMilli, SSIUnitSI,
    SSIUnitKilo, SSIUnitMega, SSIUnitGiga, SSIUnitTera, SSIUnitPeta;
extern QString SSIVolt, SSIAmpere, SSIVA, SSIVAR, SSIWatt, SSIHz, SSISeconds, SSIFarad, SSIHenry,
    SSIRelHumidity, SSICRad, SSICelsius, SSIFarenheit, SSIKelvin, SSIImpedance, SSIAdmittance,
    SSIOhm, SSIMeter, SSIFeet, SSIPercent, SSITesla, SSIKiloGramm, SSITons, SSIMinutes,
    SSIPCPerSeconds, SSIVoltPerSeconds, SSIPressure;
extern QString SFirstRecord, SPriorRecord, SNextRecord, SLastRecord, SInsertRecord, SDeleteRecord,
    SLoadCSV, SSaveCSV, SCopyRow, SPasteRow, SAddCol, SDelCol, SIncFixedCol, SDecFixedCol,
    SIncFixedRow, SDecFixedRow, SRefreshRecord, SDeleteRecordQuestion,
    SDeleteMultipleRecordsQuestion, SDataSourceFixed, SNotReplicatable, SPropDefByLookup,
    STooManyColumns, SDeleteColumnQuestion, SColumnName, SColumn, SAdjustWidth, SDefineColumns,
    SNumNotANumber, SNumNotTaken;

// Every text in the order MakeConsts reads them: key and variable.
const std::vector<std::pair<const char*, QString*>>& MQConstsTable();
// Index in MQConstsTable of the first and last of the eleven prefix texts.
constexpr int MQConstsFirstPrefix = 14;
constexpr int MQConstsLastPrefix = 24;
// Puts every text back to its English default.
void ResetMQConsts();
