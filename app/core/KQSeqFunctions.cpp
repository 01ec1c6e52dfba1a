// The analyzer's built-ins: registration, the initialisation and exit steps,
// the shared operations, prompts and inputs, heating, measured values, the
// built-in variables and the test report. The high-voltage built-ins are in
// KQSeqFunctionsHV.cpp.
#include "app/core/KQSeqFunctions.h"

#include "app/core/KQ6350Limits.h"
#include "app/core/KQSeqHost.h"
#include "core/Format.h"
#include "core/LogFile.h"
#include "core/SIFormats.h"
#include "document/MQXML.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQResults.h"
#include "platform/Dialogs.h"
#include "platform/Win1252.h"
#include "sequences/HVOwner.h"
#include "sequences/SeqInterpreter.h"
#include "sequences/SeqLibrary.h"
#include "sequences/SeqParser.h"
#include "sequences/SeqProcs.h"

#include <QFileInfo>

#include <algorithm>
#include <any>
#include <cmath>
#include <functional>
#include <limits>

void RegisterSeqFunctions(TSeqParser& P)
{
    using namespace SeqFunctions;
    // The order and the names below are part of the code-file format.
    P.SetInitFunc(SeqInitStep);
    P.SetExitFunc(SeqExitStep);
    RegisterSeqProcs(P);
    P.CreateStrConst("CRLF", "\r\n");
    P.CreateIntConst("id_DF", id_DF);
    P.CreateIntConst("id_PF", id_PF);
    P.CreateIntConst("id_URMS", id_URMS);
    P.CreateIntConst("id_CAP", id_CAP);
    P.CreateIntConst("id_FREQ", id_FREQ);
    P.CreateIntConst("id_PERM", id_PERM);
    P.CreateIntConst("id_STRESS", id_STRESS);
    P.CreateIntConst("id_ACSTRESS", id_ACSTRESS);
    P.CreateIntConst("id_DCSTRESS", id_DCSTRESS);
    P.CreateIntConst("id_TEMP", id_TEMP);
    P.CreateIntConst("id_HUM", id_HUM);
    P.CreateIntConst("id_DCVOLT", id_DCVOLT);
    P.CreateIntConst("id_DCCURR", id_DCCURR);
    P.CreateIntConst("id_DCRES", id_DCRES);
    P.CreateIntConst("Liquid1", htLiquid1);
    P.CreateIntConst("Liquid2", htLiquid2);
    P.CreateIntConst("Solid", htSolid);

    P.CreatCallFuncObj("ShowMessage", "S", SeqFunctions::ShowMessage);
    P.CreatFuncReturnObj("MessageBox", "S", MessageBox, vtBoolean);
    P.CreatFuncReturnObj("InputString", "SS", InputString, vtString);
    P.CreatFuncReturnObj("InputInteger", "SI", InputInteger, vtInteger);
    P.CreatFuncReturnObj("InputDouble", "SR", InputDouble, vtDouble);
    P.CreatCallFuncObj("DoHeat", "RR", DoHeat);
    P.CreatCallFuncObj("SetHeat", "R", SetHeat);
    P.CreatCallFuncObj("Heat_OFF", "-", Heat_OFF);
    P.CreatFuncReturnObj("Heat_Temp", "-", Heat_Temp, vtDouble);
    P.CreatCallFuncObj("AC_ApplyVoltage", "RRS", AC_ApplyVoltage);
    P.CreatCallFuncObj("AC_Record", "SI", AC_Record);
    P.CreatCallFuncObj("AC_HVOn", "RR", AC_HVOn);
    P.CreatCallFuncObj("AC_NewSerie", "-", AC_NewSerie);
    P.CreatCallFuncObj("AC_HVOff", "-", AC_HVOff);
    P.CreatCallFuncObj("DC_Shorting", "I", DC_Shorting);
    P.CreatCallFuncObj("DC_Measure", "RIS", DC_Measure);
    P.CreatCallFuncObj("DC_HVOff", "-", DC_HVOff);
    P.CreatCallFuncObj("DC_NewSerie", "-", DC_NewSerie);
    P.CreatFuncReturnObj("GetMeasData", "I", GetMeasData, vtDouble);
    P.CreatRWVarObj("SkipHVOnMsg", vtBoolean, GetSkipHVOnMsg, SetSkipHVOnMsg);
    P.CreatRWVarObj("SampleId", vtString, GetSampleId, SetSampleId);
    P.CreatRWVarObj("CellCAir", vtString, GetCellCAir, SetCellCAir);
    P.CreatRWVarObj("CellCTemp", vtString, GetCellCTemp, SetCellCTemp);
    P.CreatRWVarObj("CellCalibrated", vtString, GetCellCalibrated, SetCellCalibrated);
    P.CreatFuncReturnObj("CellSNr", "-", CellSNr, vtString);
    P.CreatCallFuncObj("ReportClear", "-", ReportClear);
    P.CreatCallFuncObj("ReportAdd", "S", ReportAdd);
    P.CreatCallFuncObj("ShowReport", "-", SeqFunctions::ShowReport);
}

// ---- Prompt texts ----------------------------------------------------------------------

namespace {

// A text of the prompt: escaped, its blanks kept as they are.
QString SqHtml(const QString& Text)
{
    return QStringLiteral("<span style=\"white-space:pre\">") + Text.toHtmlEscaped() + QStringLiteral("</span>");
}

const QString SqAttention = QStringLiteral("!!!  Attention  !!!");

// Title and heating name, the heads of every prompt.
QString SqPromptHead(const QString& Title, const QString& HeatingName)
{
    return QStringLiteral("<p align=\"center\" style=\"font-size:16pt; font-weight:bold\">") + SqHtml(Title) +
           QStringLiteral("</p><p align=\"center\" style=\"font-size:14pt; font-weight:bold\">") +
           SqHtml(HeatingName) + QStringLiteral("</p>");
}

// A highlighted block: light red behind bold lines.
QString SqHighlight(const QString& Large, const QStringList& Lines)
{
    QString s = QStringLiteral("<p align=\"center\" style=\"background-color:#ffc8c8; font-size:20pt; "
                               "font-weight:bold\">") +
                SqHtml(Large) + QStringLiteral("</p><p align=\"center\" style=\"background-color:#ffc8c8; "
                                               "font-size:14pt; font-weight:bold\">");
    for (int i = 0; i < Lines.size(); ++i)
        s += (i ? QStringLiteral("<br>") : QString()) + SqHtml(Lines[i]);
    return s + QStringLiteral("</p>");
}

}  // namespace

QString SeqPromptText(TSeqPromptKind Kind, const QString& Title, const QString& HeatingName)
{
    QString body = SqPromptHead(Title, HeatingName);
    if (Kind == TSeqPromptKind::HVNotice) {
        body += SqHighlight(SqAttention, {QStringLiteral("High Voltage     "), QStringLiteral("will be switch on.")});
    } else {
        body += QStringLiteral("<p align=\"center\" style=\"font-size:13pt\">") + SqHtml(QStringLiteral("Please connect ")) +
                QStringLiteral("<b>") + SqHtml(QStringLiteral("HV cables (U, a)")) + QStringLiteral("</b>") +
                SqHtml(QStringLiteral(" to")) + QStringLiteral("<br><b>") + SqHtml(HeatingName) +
                QStringLiteral("</b></p><p align=\"center\" style=\"font-size:13pt\">") +
                SqHtml(QStringLiteral("Press [")) + QStringLiteral("<b>OK</b>") +
                SqHtml(QStringLiteral("] when finished,")) + QStringLiteral("<br>") + SqHtml(QStringLiteral("or [")) +
                QStringLiteral("<b>Break</b>") + SqHtml(QStringLiteral("] to stop the sequence.")) +
                QStringLiteral("</p>");
        if (Kind == TSeqPromptKind::HVConnect)
            body += SqHighlight(SqAttention, {QStringLiteral("After pressing [OK],"), QStringLiteral("High Voltage will "),
                                              QStringLiteral("be switch on.")});
    }
    return QStringLiteral("<div style=\"font-family:Calibri\">") + body + QStringLiteral("</div>");
}

// ---- Shared operations ----------------------------------------------------------------

THeatings SeqHeat(const TSeqInterpreter& I)
{
    return I.Tag >= htLiquid1 && I.Tag <= htNone ? THeatings(I.Tag) : htNone;
}

QString SeqHeatingName(int Heat)
{
    switch (Heat) {
    case htLiquid1: return QStringLiteral("Liquid Heating 4861#1");
    case htLiquid2: return QStringLiteral("Liquid Heating 4861#2");
    case htSolid: return QStringLiteral("Solid Heating 4872");
    default: return QStringLiteral("None");
    }
}

int SeqFrameActualCell(int Heat)
{
    const ISeqRunner* r = SeqAnalyzer().Runner(Heat);
    return r ? r->ActualCell() : 0;
}

QString SeqLimitText(const QString& Name, double Value, double Min, double Max)
{
    return Format(QStringLiteral("Sequence stopped.\r\n\r\n%s\r\nis outside Limits.\r\n\r\nValue %f [%f..%f]"), Name,
                  Value, Min, Max);
}

bool CheckSeqLimit(TSeqInterpreter& I, const QString& Name, double Max, double Min, double Value)
{
    if (Min <= Value && Value <= Max)
        return true;
    SeqBreak(I);
    // The run has stopped; the box does not wait (another heating's voltage
    // may be on, and its switch-off key must work).
    // One box per heating and text: a later run's other limit shows too.
    const QString text = SeqLimitText(Name, Value, Min, Max);
    MessageDlgUnasked(QStringLiteral("SeqLimit:%1:%2").arg(I.Tag).arg(text), text, mtInformation, mbOK);
    return false;
}

void PlaceSeqPrompt(int Heat)
{
    ISeqPrompt* p = SeqAnalyzer().Prompt(Heat);
    if (!p || Heat < htLiquid1 || Heat > htSolid)
        return;
    const QRect main = SeqAnalyzer().MainWindow().Geometry();
    const int top = main.y() + 130;
    int left = main.x() + 10;
    if (Heat == htLiquid2)
        left = main.x() + main.width() - p->Width() - 10;
    else if (Heat == htSolid)
        left = main.x() + (main.width() - p->Width()) / 2;
    p->SetPosition(left, top);
}

void ShowSeqPrompt(TSeqPromptKind Kind, const QString& Title, int Heat)
{
    SeqAnalyzer().CreatePrompt(Heat, SeqHeatingName(Heat));
    ISeqPrompt* p = SeqAnalyzer().Prompt(Heat);
    if (!p)
        return;
    p->SetText(QString(), false);
    p->SetText(SeqPromptText(Kind, Title, SeqHeatingName(Heat)), true);
    p->SetModalResult(mrNone);
    p->SetBreakButton(true, 0);
    PlaceSeqPrompt(Heat);
    p->Show();
}

bool SeqSelectHeating(TSeqInterpreter& I, THeatings Heat)
{
    ISeqInstrument& inst = SeqAnalyzer().Instrument();
    inst.SetActSelectHeating(Heat);
    if (inst.SetActCellToMeasure(SeqFrameActualCell(Heat)))
        return true;
    QString why = inst.CellRefusal();
    if (why.isEmpty())
        why = QStringLiteral("the open document was not saved");
    SeqBreakWithReason(I, SeqStoppedText(QStringLiteral("the cell of %1 was not chosen, %2").arg(SeqHeatingName(Heat), why)));
    return false;
}

bool SeqSelectionWaited(TSeqInterpreter& I)
{
    // Another heating's measurement records into the document open now: a
    // selection of this heating would save it and open its own cell's
    // document under that measurement's next rows. Its voltages (AC, DC
    // test, shorting) are switched under the owner mark, so the mark tells.
    if (IsHVOwned() && HVOwner() != int32_t(SeqHeat(I))) {
        I.SeqMessage(QStringLiteral("Wait for HV Owner"));
        I.ProcState = 1;
        return false;
    }
    if (I.ProcState != 0) {
        I.SeqMessage(QString());
        I.ProcState = 0;
    }
    return true;
}

int SeqOwnRowCell(THeatings Heat)
{
    const TSeqRecordSource& rows = SeqAnalyzer().RowSource(Heat);
    return rows.Heat == Heat ? rows.Cell : SeqFrameActualCell(Heat);
}

ISeqPrompt& SeqOwnPrompt(TSeqInterpreter& I)
{
    const THeatings h = SeqHeat(I);
    SeqAnalyzer().CreatePrompt(h, SeqHeatingName(h));
    return *SeqAnalyzer().Prompt(h);
}

void SeqEndWalk(TSeqInterpreter& I)
{
    I.ProcState = 0;
    I.ProcObjects.reset();
}

void SeqBreak(TSeqInterpreter& I)
{
    SeqEndWalk(I);
    I.Break();
}

QString SeqText(const QByteArray& Text) { return Win1252Decode(Text); }

QByteArray SeqBytes(const QString& Text) { return Win1252Encode(Text).left(255); }

void SeqWriteSampleId(const QString& Id)
{
    if (TMQXML* doc = SeqAnalyzer().Instrument().Document())
        TMQXML::SetChildStr(doc->DUTGeneral(), QStringLiteral("SampleId"), Id);
}

// ---- The built-ins ------------------------------------------------------------------------

namespace {

// The own heating's cell record: its index when the runner's cell exists.
bool SqOwnCell(TSeqInterpreter& I, int& Index, TCellInfo& Info)
{
    const ISeqInstrument& inst = SeqAnalyzer().Instrument();
    Index = SeqFrameActualCell(SeqHeat(I)) - 1;
    if (Index < 0 || Index >= inst.NumberOfCells())
        return false;
    Info = inst.CellInfo(Index);
    return true;
}

// A number of the cell with its unit ("60 pF", "25 °C").
QString SqCellText(double Value, const QString& Unit) { return FloatToStrMode(0, 1, 3, Value, 1, true) + Unit; }
QByteArray SqCellNumber(double Value, const QString& Unit) { return SeqBytes(SqCellText(Value, Unit)); }

// CellCAir := (Capacitance) or CellCTemp := : the text read whole and
// within the cell table's limits (ReadCellValue) becomes the own cell's
// value, stored and told; a cell the runner has not changes nothing. Any
// other text changes nothing either, and the run ends there with why: a
// script never goes on with a cell value it did not set.
void SqSetCellValue(TSeqInterpreter& I, bool Capacitance)
{
    const QString text = SeqText(I.StrFromStack());
    int index = 0;
    TCellInfo cell;
    if (!SqOwnCell(I, index, cell))
        return;
    const QString unit = Capacitance ? QStringLiteral("F") : QStringLiteral(u"°C");
    const double max = Capacitance ? CellCAirMax : CellTemperatureMax;
    double& value = Capacitance ? cell.C_Air : cell.Temperature;
    if (!ReadCellValue(text, unit, max, value)) {
        SeqBreakWithReason(I, QStringLiteral("%1 := '%2' refused: not one number from %3 to %4; cell %5 keeps %6")
                                  .arg(QLatin1String(Capacitance ? "CellCAir" : "CellCTemp"), text,
                                       SqCellText(0, unit), SqCellText(max, unit), QString::number(index + 1),
                                       SqCellText(value, unit)));
        return;
    }
    ISeqInstrument& inst = SeqAnalyzer().Instrument();
    inst.SetCellInfo(index, cell);
    inst.SendNotifyAll(wm_SettingsChanged, Capacitance ? 0 : olRefTempChanged, 0);
    inst.StoreSettings();
}

// Asks the main window to save the report with the document.
void SqSaveDocument(TMQXML& Doc)
{
    Doc.IsModified = true;
    SeqAnalyzer().Instrument().SendNotifyAll(wm_KQDocSave, 2, 0);
}

// The document a heating's rows go to, when it is its cell's own: that file
// (empty: the open document).
QString SqReportFile(THeatings Heat)
{
    if (Heat != htLiquid1 && Heat != htLiquid2)
        return QString();
    // The runner's cell: the one its selection opens.
    const int cell = SeqFrameActualCell(Heat);
    if (cell < 1)
        return QString();
    const QString file = SeqAnalyzer().Instrument().CellInfo(cell - 1).XMLFile;
    return !file.isEmpty() && QFileInfo(file).isFile() ? file : QString();
}

// The file whose report a heating's run writes (the open document's name
// where it has no document of its own).
QString SqReportTarget(THeatings Heat)
{
    const QString file = SqReportFile(Heat);
    if (!file.isEmpty())
        return file;
    const TMQXML* open = SeqAnalyzer().Instrument().Document();
    return open ? open->FileName() : QString();
}

// Another heating's run is running and writes the same document's report.
bool SqReportShared(THeatings Heat)
{
    const ISeqInstrument& inst = SeqAnalyzer().Instrument();
    const QString target = SqReportTarget(Heat);
    for (int h = htLiquid1; h <= htSolid; ++h) {
        if (h == Heat || !inst.SequenceRunning(THeatings(h)))
            continue;
        const QString other = SqReportTarget(THeatings(h));
        if (other == target || IsSameFile(other, target))
            return true;
    }
    return false;
}

// Changes the test report of the document a heating's rows go to: the open
// one (saved when Save is set), or its cell's own document while another
// heating's is open (read from its file, changed and saved there).
void SqChangeReport(THeatings Heat, bool Save, const std::function<QString(const QString&)>& Change)
{
    TMQXML* open = SeqAnalyzer().Instrument().Document();
    const QString file = SqReportFile(Heat);
    if (file.isEmpty() || (open && IsSameFile(open->FileName(), file))) {
        if (!open)
            return;
        const auto report = open->XML6351().TestReports();
        report.SetValue(Change(report.Value()));
        if (Save)
            SqSaveDocument(*open);
        return;
    }
    try {
        // Only the file itself is changed: a file that did not read (its
        // backup read in its place) is left as it is for the operator.
        TMQXML doc;
        if (!doc.Load(file) || !IsSameFile(doc.LoadedFile(), file)) {
            WriteProgramLog(QStringLiteral("Sequence report of \"%1\" not written: the file does not read").arg(file));
            return;
        }
        const auto report = doc.XML6351().TestReports();
        report.SetValue(Change(report.Value()));
        // Its HTML report follows, as the open document's does.
        if (open) {
            doc.XSLStyleSheetFile = open->XSLStyleSheetFile;
            doc.SaveWithHTML = open->SaveWithHTML;
        }
        doc.Save(file, false, true);
    } catch (const std::exception& e) {
        WriteProgramLog(
            QStringLiteral("Sequence report of \"%1\" not written: %2").arg(file, QString::fromStdString(e.what())));
    }
}

// The wait of a prompt: the default an input gives back on Break.
struct TSqInputState {
    double Default = 0;
};

// DoHeat's own arguments (each run has its own wait).
struct TSqHeatState {
    double Temperature = 0;
    double Tolerance = 0;
};

// Sets a heating's temperature and switches it on (DoHeat, SetHeat).
void SqStartHeating(THeatings H, double T, WPARAM Status)
{
    ISeqInstrument& inst = SeqAnalyzer().Instrument();
    inst.SetRefTemperature(H, T);
    THeatingSet connected = inst.HeatSourceConnected();
    connected.Include(H);
    inst.SetHeatSourceConnected(connected);
    inst.SetIsHeating(H, true);
    inst.PostNotifyAll(wm_SettingsChanged, Status, 0);
}

double SqMaxTemperature(THeatings H)
{
    const ISeqInstrument& inst = SeqAnalyzer().Instrument();
    return H == htSolid ? inst.MaxSolidTemperature() : inst.MaxLiquidTemperature();
}

// An input's answer after Break: its default back, and the runner's Run
// button stops the sequence (the run breaks when it has no runner).
void SqStopFromInput(TSeqInterpreter& I)
{
    if (ISeqRunner* r = SeqAnalyzer().Runner(SeqHeat(I)))
        r->PressRun();
    else
        I.Break();
}

// The number inputs.
void SqNumberInput(TSeqInterpreter& I, bool Integer)
{
    ISeqPrompt& p = SeqOwnPrompt(I);
    if (I.ProcState == 0) {
        const double def = Integer ? double(I.IntFromStack()) : I.DoubleFromStack();
        const QString prompt = SeqText(I.StrFromStack());
        p.SetModalResult(mrNone);
        p.SetIsNumInput(true);
        p.SetNumInput(def);
        p.SetText(prompt, false);
        p.SetBreakButton(true, 0);
        p.Show();
        I.ProcObjects = TSqInputState{def};
        I.ProcState = 1;
        return;
    }
    const TSqInputState* st = std::any_cast<TSqInputState>(&I.ProcObjects);
    const double def = st ? st->Default : 0;
    auto push = [&](double v) {
        if (!Integer) {
            I.DoubleToStack(v);
            return;
        }
        // To the nearest integer (a half to the even one), within INTEGER.
        const double r = std::isnan(v) ? 0 : std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0);
        I.IntToStack(SeqClampInt(int64_t(r)));
    };
    switch (p.ModalResult()) {
    case mrOk:
        push(p.NumInput());
        p.SetIsNumInput(false);
        SeqEndWalk(I);
        break;
    case mrCancel:
        push(def);
        SeqEndWalk(I);
        SqStopFromInput(I);
        p.SetIsNumInput(false);
        break;
    default: break;
    }
}

}  // namespace

namespace SeqFunctions {

void SeqInitStep(TSeqInterpreter& I)
{
    TSeqAnalyzer& a = SeqAnalyzer();
    for (int h = htLiquid1; h <= htNone; ++h)
        a.CreatePrompt(h, SeqHeatingName(h));
    if (ISeqPrompt* p = a.Prompt(SeqHeat(I)))
        p->SetSkipHVOnMsg(false);
    a.RefreshRunners();
    // The report of the document the run's rows go to; one another
    // heating's running run writes too keeps its lines.
    const THeatings h = SeqHeat(I);
    if (!SqReportShared(h))
        SqChangeReport(h, false, [](const QString&) { return QString(); });
}

void SeqExitStep(TSeqInterpreter& I)
{
    // Only the own heating's mark: another heating's stays with it. A DC
    // test (also one still ending) or a shorting frees it itself once its
    // outputs are off.
    const ISeqDCPage* dc = SeqAnalyzer().DCPage;
    if (!SeqAnalyzer().Instrument().AnalyzerHVOn() && !(dc && (dc->TestOf(SeqHeat(I)) || dc->IsShorting())))
        ClearHVOwnerOfSequence(SeqHeat(I));
}

void ShowMessage(TSeqInterpreter& I)
{
    ISeqPrompt& p = SeqOwnPrompt(I);
    if (I.ProcState == 0) {
        const QString text = SeqText(I.StrFromStack());
        p.SetModalResult(mrNone);
        p.SetText(text, false);
        p.SetBreakButton(false, 0);
        p.Show();
        I.ProcState = 1;
        return;
    }
    if (p.ModalResult() == mrOk)
        SeqEndWalk(I);
    else if (p.ModalResult() == mrCancel)
        SeqBreak(I);
}

void MessageBox(TSeqInterpreter& I)
{
    ISeqPrompt& p = SeqOwnPrompt(I);
    if (I.ProcState == 0) {
        const QString text = SeqText(I.StrFromStack());
        p.SetModalResult(mrNone);
        p.SetText(text, false);
        p.SetBreakButton(true, 1);
        p.Show();
        I.ProcState = 1;
        return;
    }
    if (p.ModalResult() == mrOk || p.ModalResult() == mrCancel) {
        I.BoolToStack(p.ModalResult() == mrOk);
        SeqEndWalk(I);
    }
}

void InputString(TSeqInterpreter& I)
{
    ISeqPrompt& p = SeqOwnPrompt(I);
    if (I.ProcState == 0) {
        const QString def = SeqText(I.StrFromStack());
        const QString prompt = SeqText(I.StrFromStack());
        p.SetAsciiInput(def);
        p.SetModalResult(mrNone);
        p.SetText(prompt, false);
        p.SetBreakButton(true, 0);
        p.SetIsAsciiInput(true);
        PlaceSeqPrompt(SeqHeat(I));
        p.Show();
        I.ProcState = 1;
        return;
    }
    switch (p.ModalResult()) {
    case mrOk:
        I.StrToStack(SeqBytes(p.AsciiInput()));
        p.SetIsAsciiInput(false);
        SeqEndWalk(I);
        break;
    case mrCancel:
        I.StrToStack(QByteArray());
        p.SetIsAsciiInput(false);
        SeqEndWalk(I);
        SqStopFromInput(I);
        break;
    default: break;
    }
}

void InputInteger(TSeqInterpreter& I) { SqNumberInput(I, true); }

void InputDouble(TSeqInterpreter& I) { SqNumberInput(I, false); }

// A place's temperature that is not measured (NaN: one of its sensors reads
// outside the sensors' range) is never taken as a reading.
static QString SeqSensorOutOfRangeText(const char* Builtin, THeatings H)
{
    return QStringLiteral("%1: a temperature sensor of %2 reads outside its range (open or shorted), no "
                          "temperature was measured")
        .arg(QLatin1String(Builtin), SeqHeatingName(H));
}

void DoHeat(TSeqInterpreter& I)
{
    ISeqInstrument& inst = SeqAnalyzer().Instrument();
    const THeatings h = SeqHeat(I);
    if (I.ProcState == 0) {
        const double tolerance = I.DoubleFromStack();
        const double temperature = I.DoubleFromStack();
        if (!CheckSeqLimit(I, QStringLiteral("DoHeat:Temperature"), SqMaxTemperature(h), 0, temperature) ||
            !I.IsRunning())
            return;
        I.ProcObjects = TSqHeatState{temperature, tolerance};
        I.ProcState = 1;
        SqStartHeating(h, temperature, h == htSolid ? olRefTempChanged : olCellChanged);
        if (!SeqOwnPrompt(I).SkipHVOnMsg())
            SeqAnalyzer().MainWindow().ShowHeatingSetup();
        return;
    }
    const TSqHeatState* st = std::any_cast<TSqHeatState>(&I.ProcObjects);
    const double tolerance = st ? st->Tolerance : 0;
    const double act = inst.ActTemperature(h);
    const double ref = inst.RefTemperature(h);
    // An open or shorted sensor breaks the run (its heating goes off).
    if (std::isnan(act) && I.IsRunning()) {
        SeqBreakWithReason(I, SeqSensorOutOfRangeText("DoHeat", h));
        return;
    }
    I.SeqMessage(Format(QStringLiteral(u"DoHeat(%.1f°C,%.1f°C)"), act, ref));
    // A reading from before the box's link was lost is no reading of now:
    // the wait goes on until a current one has come.
    const bool reached = inst.TemperaturesCurrent() && std::fabs(ref - act) <= tolerance;
    if (!reached && I.IsRunning() && inst.IsHeating(h))
        return;
    SeqEndWalk(I);
    I.SeqMessage(QString());
    if (!inst.IsHeating(h))
        SeqBreakWithReason(I, QStringLiteral("DoHeat: %1 was switched off").arg(SeqHeatingName(h)));
}

void SetHeat(TSeqInterpreter& I)
{
    const THeatings h = SeqHeat(I);
    const double temperature = I.DoubleFromStack();
    if (!CheckSeqLimit(I, QStringLiteral("SetHeat:Temperature"), SqMaxTemperature(h), 0, temperature) ||
        !I.IsRunning())
        return;
    SqStartHeating(h, temperature, olCellChanged);
    SeqAnalyzer().MainWindow().ShowHeatingSetup();
}

void Heat_OFF(TSeqInterpreter& I) { SeqAnalyzer().Instrument().SetIsHeating(SeqHeat(I), false); }

// A run never reads as measured what was not: a value that is no number
// (kept by a recording without fresh results, or a reading that could not
// be taken) or one the control box gave before its link was lost breaks the
// run at the call, with the reason in its message and the program log.
static bool SeqMeasuredOrBreak(TSeqInterpreter& I, double Value, const QString& NotMeasured)
{
    if (!std::isnan(Value) && NotMeasured.isEmpty())
        return true;
    SeqBreakWithReason(I, NotMeasured);
    // The run ends here; its stack stays whole.
    I.DoubleToStack(std::numeric_limits<double>::quiet_NaN());
    return false;
}

static QString SeqBoxLinkLostText(const char* Builtin, const char* What)
{
    return QStringLiteral("%1: the control box's link is lost, no %2 was measured")
        .arg(QLatin1String(Builtin), QLatin1String(What));
}

void Heat_Temp(TSeqInterpreter& I)
{
    const ISeqInstrument& inst = SeqAnalyzer().Instrument();
    const double v = inst.ActTemperature(SeqHeat(I));
    const QString notMeasured = !inst.TemperaturesCurrent() ? SeqBoxLinkLostText("Heat_Temp", "temperature")
                                : std::isnan(v)             ? SeqSensorOutOfRangeText("Heat_Temp", SeqHeat(I))
                                                            : QString();
    if (SeqMeasuredOrBreak(I, v, notMeasured))
        I.DoubleToStack(v);
}

void GetMeasData(TSeqInterpreter& I)
{
    TSeqAnalyzer& a = SeqAnalyzer();
    const ISeqInstrument& inst = a.Instrument();
    const ISeqDCPage* dc = a.DCPage;
    const int32_t id = I.IntFromStack();
    // The values of the run's own heating and of the cell its rows carry,
    // whatever another heating's sequence selects meanwhile.
    const THeatings h = SeqHeat(I);
    const int cell = SeqOwnRowCell(h);
    const RKQgDResults& r = a.SavedResults(h);
    // The DC values too: the heating's own last reading.
    const ISeqDCPage::TReading dcReading = dc ? dc->Reading(h) : ISeqDCPage::TReading();
    const double dcVoltage = dcReading.Voltage;
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    // A value derived from one not measured is not measured either; nor is
    // the stress or permittivity of a cell without their geometry (why kept).
    QString noGeometry;
    const auto geometric = [&](double From, bool Stress) {
        if (std::isnan(From))
            return From;
        const double d = Stress ? inst.ElectricStress(h, From) : inst.Permittivity(h, cell, From);
        if (std::isnan(d))
            noGeometry = inst.NoGeometry(h, cell, Stress);
        return d;
    };
    double v = 0;
    QString lost;  // a box value read before its link was lost is no value of now
    switch (id) {
    case id_DF: v = r.TgDelta; break;
    case id_PF: v = std::isnan(r.TgDelta) ? r.TgDelta : TgDeltaToPowerFactor(r.TgDelta); break;
    case id_URMS: v = r.UEff; break;
    case id_CAP: v = r.TestCapPar; break;
    case id_FREQ: v = r.Frequency; break;
    case id_PERM: v = geometric(r.TestCapPar, false); break;
    case id_ACSTRESS: v = geometric(r.UEff, true); break;
    case id_DCSTRESS: v = geometric(dcVoltage, true); break;
    case id_TEMP:
        v = inst.AmbientCurrent() ? inst.AmbientTemperature() : NaN;
        if (!inst.AmbientCurrent())
            lost = SeqBoxLinkLostText("GetMeasData", "ambient temperature");
        break;
    case id_HUM:
        v = inst.AmbientCurrent() ? inst.RelativeHumidity() : NaN;
        if (!inst.AmbientCurrent())
            lost = SeqBoxLinkLostText("GetMeasData", "humidity");
        break;
    case id_DCVOLT: v = dcVoltage; break;
    case id_DCCURR: v = dcReading.Current; break;
    case id_DCRES: v = dcReading.Resistivity; break;
    default: v = 0; break;  // no such value
    }
    // id_STRESS is the older name of id_ACSTRESS.
    static const char* const names[] = {"id_DF",     "id_PF",       "id_URMS",     "id_CAP",  "id_FREQ",
                                        "id_PERM",   "id_ACSTRESS", "id_DCSTRESS", "id_TEMP", "id_HUM",
                                        "id_DCVOLT", "id_DCCURR",   "id_DCRES"};
    if (lost.isEmpty() && std::isnan(v) && id >= 0 && id < int(std::size(names))) {
        const QString name = QLatin1String(names[id]);
        if (!noGeometry.isEmpty())
            lost = QStringLiteral("GetMeasData: %1 was not measured, %2 (\"--\" in its row)").arg(name, noGeometry);
        else if (id <= id_ACSTRESS && !a.Recorded(h))
            lost = QStringLiteral("GetMeasData: %1 was not measured (%2 has recorded no row yet)")
                       .arg(name, SeqHeatingName(h));
        else
            lost = QStringLiteral("GetMeasData: %1 was not measured (\"--\" in its row)").arg(name);
    }
    if (SeqMeasuredOrBreak(I, v, lost))
        I.DoubleToStack(v);
}

void GetSkipHVOnMsg(TSeqInterpreter& I) { I.BoolToStack(SeqOwnPrompt(I).SkipHVOnMsg()); }

void SetSkipHVOnMsg(TSeqInterpreter& I)
{
    const bool v = I.BoolFromStack();
    TSeqAnalyzer& a = SeqAnalyzer();
    ISeqPrompt& own = SeqOwnPrompt(I);
    int set = 0;
    for (int h = 0; h < TSeqAnalyzer::PromptCount; ++h)
        if (const ISeqPrompt* p = a.Prompt(h); p && p->SkipHVOnMsg())
            ++set;
    if (v && set > 1 && SeqHeat(I) != htSolid) {
        for (int h = 0; h < TSeqAnalyzer::PromptCount; ++h)
            if (ISeqPrompt* p = a.Prompt(h))
                p->SetSkipHVOnMsg(false);
    } else {
        own.SetSkipHVOnMsg(v);
    }
}

void GetSampleId(TSeqInterpreter& I)
{
    if (!SeqSelectionWaited(I))
        return;
    if (!SeqSelectHeating(I, SeqHeat(I)))
        return;
    const TMQXML* doc = SeqAnalyzer().Instrument().Document();
    I.StrToStack(doc ? SeqBytes(TMQXML::GetChildStr(doc->DUTGeneral(), QStringLiteral("SampleId"))) : QByteArray());
}

void SetSampleId(TSeqInterpreter& I)
{
    if (!SeqSelectionWaited(I))
        return;
    const QString id = SeqText(I.StrFromStack());
    if (!SeqSelectHeating(I, SeqHeat(I)))
        return;
    SeqWriteSampleId(id);
    ISeqInstrument& inst = SeqAnalyzer().Instrument();
    inst.PostNotifyAll(wm_KQDocRead, 0, 0);
    inst.PostNotifyAll(wm_KQDocWrite, 2, 0);
}

void GetCellCAir(TSeqInterpreter& I)
{
    int index = 0;
    TCellInfo cell;
    SqOwnCell(I, index, cell);
    I.StrToStack(SqCellNumber(cell.C_Air, QStringLiteral("F")));
}

void SetCellCAir(TSeqInterpreter& I) { SqSetCellValue(I, true); }

void GetCellCTemp(TSeqInterpreter& I)
{
    int index = 0;
    TCellInfo cell;
    SqOwnCell(I, index, cell);
    I.StrToStack(SqCellNumber(cell.Temperature, QStringLiteral(u"°C")));
}

void SetCellCTemp(TSeqInterpreter& I) { SqSetCellValue(I, false); }

void GetCellCalibrated(TSeqInterpreter& I)
{
    int index = 0;
    TCellInfo cell;
    SqOwnCell(I, index, cell);
    I.StrToStack(SeqBytes(cell.LastCalibrated));
}

void SetCellCalibrated(TSeqInterpreter& I)
{
    const QString text = SeqText(I.StrFromStack());
    int index = 0;
    TCellInfo cell;
    if (!SqOwnCell(I, index, cell))
        return;
    cell.LastCalibrated = text;
    ISeqInstrument& inst = SeqAnalyzer().Instrument();
    inst.SetCellInfo(index, cell);
    inst.PostNotifyAll(wm_SettingsChanged, 0, 0);
}

void CellSNr(TSeqInterpreter& I)
{
    int index = 0;
    TCellInfo cell;
    SqOwnCell(I, index, cell);
    I.StrToStack(SeqBytes(cell.SerialNr));
}

void ReportClear(TSeqInterpreter& I)
{
    const THeatings h = SeqHeat(I);
    if (!SqReportShared(h))
        SqChangeReport(h, true, [](const QString&) { return QString(); });
}

void ReportAdd(TSeqInterpreter& I)
{
    const QString text = SeqText(I.StrFromStack());
    SqChangeReport(SeqHeat(I), true, [&text](const QString& Old) { return Old + text; });
}

void ShowReport(TSeqInterpreter& I)
{
    if (!SeqSelectionWaited(I))
        return;
    TSeqAnalyzer& a = SeqAnalyzer();
    a.Instrument().SetActCellToMeasure(SeqFrameActualCell(SeqHeat(I)));
    if (a.ShowReport)
        a.ShowReport();
}

}  // namespace SeqFunctions
