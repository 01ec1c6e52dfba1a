#pragma once
// The analyzer's built-ins of the sequence language: heating, AC high voltage
// with recording on the C tan delta page, DC shorting and measurement on the
// DC resistivity page, measured values, prompts and inputs, the test cell's
// data, the sample identifier and the test report.
//
// RegisterSeqFunctions enters them into a compiler before every compilation
// and every load of stored code: the initialisation and exit steps, the
// generic library (RegisterSeqProcs), then the analyzer's constants and
// built-ins. The order and the names are part of the code-file format.
//
// Every built-in runs on the main thread and finds its heating in the
// interpreter's Tag (the THeatings ordinal of its runner). It reaches the
// program through SeqAnalyzer() (app/core/KQSeqHost.h). Built-ins that wait
// keep their arguments and their step in the interpreter (ProcState,
// ProcObjects): the steps are 0 -> 1 (waiting for the high-voltage owner
// mark) -> 2 (arguments, limits, mark taken, prompt) -> 3 (the prompt's
// answer) -> 4 (the instrument runs) -> 0. A break (prompt Break, a limit,
// the high voltage found off) ends the walk at once; switching off what the
// heating holds is the runner's stop.
//
// High voltage: a built-in switches it on only while the owner mark is its
// own heating's (taken when free, waited for otherwise) and never switches
// off a voltage whose mark another heating holds.
#include "links/KQ6351Devices.h"

#include <QByteArray>
#include <QString>

class TSeqParser;
class TSeqInterpreter;

void RegisterSeqFunctions(TSeqParser& P);

// Measured-value ids of GetMeasData.
enum TSeqMeasId : int {
    id_DF = 0,
    id_PF = 1,
    id_URMS = 2,
    id_CAP = 3,
    id_FREQ = 4,
    id_PERM = 5,
    id_STRESS = 6,
    id_ACSTRESS = 6,
    id_DCSTRESS = 7,
    id_TEMP = 8,
    id_HUM = 9,
    id_DCVOLT = 10,
    id_DCCURR = 11,
    id_DCRES = 12,
};

// ---- Prompt texts ----------------------------------------------------------------------------
enum class TSeqPromptKind {
    HVNotice,   // the high voltage comes on (a prompt that confirms itself)
    HVConnect,  // connect the HV cables; the high voltage comes on after OK
    DCConnect,  // connect the HV cables (shorting)
};
// The prompt's rich text (the HTML subset of Qt's rich text: centred,
// Calibri, bold headings): Title and the heating's name, then the text of
// the kind.
QString SeqPromptText(TSeqPromptKind Kind, const QString& Title, const QString& HeatingName);

// ---- Operations the built-ins share -------------------------------------------------------
// The heating of a run (its Tag; htNone for anything outside 0..3).
THeatings SeqHeat(const TSeqInterpreter& I);
// The display name of a heating ordinal ("Liquid Heating 4861#1" ...).
QString SeqHeatingName(int Heat);
// The cell of the heating's runner (0 without runner, for any other heating).
int SeqFrameActualCell(int Heat);
// True when Min <= Value <= Max; otherwise the run breaks, the limit message
// names the argument, and False.
bool CheckSeqLimit(TSeqInterpreter& I, const QString& Name, double Max, double Min, double Value);
// The limit message ("Sequence stopped. ... is outside Limits. ...").
QString SeqLimitText(const QString& Name, double Value, double Min, double Max);
// Shows the heating's prompt with one of the prompt texts (answer cleared,
// Break in state 0, placed beside the main window).
void ShowSeqPrompt(TSeqPromptKind Kind, const QString& Title, int Heat);
// Places the heating's prompt against the main window: 130 pixels below its
// top, on its left for heating 0, its right for heating 1, centred for 2.
void PlaceSeqPrompt(int Heat);
// ActSelectHeating := Heat, ActCellToMeasure := its runner's cell. False
// when the cell change was refused (the open document's save did not write):
// the run breaks with the reason, so that none of its rows or values goes
// into another cell's document. The cell selected then is what the
// heating's rows carry.
bool SeqSelectHeating(TSeqInterpreter& I, THeatings Heat);
// Before a built-in selects its heating outside its own measurement
// (SampleId, the new series, the report): False, the built-in staying at
// step 1 with the message "Wait for HV Owner", while another heating holds
// the high-voltage owner mark; True (step 0, the message cleared after a
// wait) once the mark is free or the run's own. A selection saves the open
// document and may open another cell's: never under another heating's
// measurement, whose rows go into the document open now.
bool SeqSelectionWaited(TSeqInterpreter& I);
// The cell of the heating's rows (taken at its AC built-in's selection; its
// runner's cell before that): the cell its script's values are computed for.
int SeqOwnRowCell(THeatings Heat);
// The prompt of the run's heating (made when it does not exist yet).
class ISeqPrompt;
ISeqPrompt& SeqOwnPrompt(TSeqInterpreter& I);
// Ends the walk of a built-in in process and breaks the run.
void SeqBreak(TSeqInterpreter& I);
// Ends the walk of a built-in in process (the run goes on).
void SeqEndWalk(TSeqInterpreter& I);
// Texts of the language (8-bit) and of the program.
QString SeqText(const QByteArray& Text);
QByteArray SeqBytes(const QString& Text);  // cut to 255 characters
// The document's sample identifier := Id (nothing without a document).
void SeqWriteSampleId(const QString& Id);

// ---- The built-ins, in registration order --------------------------------------------------
namespace SeqFunctions {
void SeqInitStep(TSeqInterpreter& I);
void SeqExitStep(TSeqInterpreter& I);
void ShowMessage(TSeqInterpreter& I);
void MessageBox(TSeqInterpreter& I);
void InputString(TSeqInterpreter& I);
void InputInteger(TSeqInterpreter& I);
void InputDouble(TSeqInterpreter& I);
void DoHeat(TSeqInterpreter& I);
void SetHeat(TSeqInterpreter& I);
void Heat_OFF(TSeqInterpreter& I);
void Heat_Temp(TSeqInterpreter& I);
void AC_ApplyVoltage(TSeqInterpreter& I);
void AC_Record(TSeqInterpreter& I);
void AC_HVOn(TSeqInterpreter& I);
void AC_NewSerie(TSeqInterpreter& I);
void AC_HVOff(TSeqInterpreter& I);
void DC_Shorting(TSeqInterpreter& I);
void DC_Measure(TSeqInterpreter& I);
void DC_HVOff(TSeqInterpreter& I);
void DC_NewSerie(TSeqInterpreter& I);
void GetMeasData(TSeqInterpreter& I);
void GetSkipHVOnMsg(TSeqInterpreter& I);
void SetSkipHVOnMsg(TSeqInterpreter& I);
void GetSampleId(TSeqInterpreter& I);
void SetSampleId(TSeqInterpreter& I);
void GetCellCAir(TSeqInterpreter& I);
void SetCellCAir(TSeqInterpreter& I);
void GetCellCTemp(TSeqInterpreter& I);
void SetCellCTemp(TSeqInterpreter& I);
void GetCellCalibrated(TSeqInterpreter& I);
void SetCellCalibrated(TSeqInterpreter& I);
void CellSNr(TSeqInterpreter& I);
void ReportClear(TSeqInterpreter& I);
void ReportAdd(TSeqInterpreter& I);
void ShowReport(TSeqInterpreter& I);
}  // namespace SeqFunctions
