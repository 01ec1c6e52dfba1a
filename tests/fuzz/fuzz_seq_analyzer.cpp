// Texts and numbers a sequence hands to the analyzer's built-ins: cell values
// with their units, the sample identifier, report lines, the answer of a
// number input and measured-value ids.
//
// Input: operations until the input ends, each a byte (which one, and the
// heating of the run) followed by its operands (texts end at a 0 byte, at
// most 255 characters; a number input's answer is 8 raw bytes of a double).
//
// Properties: every built-in leaves the stack as it should (a setter pops its
// value, a getter and a function push one), never a stack error; a cell value
// is stored exactly when the cell table's editor would take the text (read
// whole with its unit or none, within 0 .. 1 nF or 0 .. 300 degrees C), as
// that editor reads it, and the cell's text read back is taken again as
// nearly the same value; any other text leaves the cell as it was and ends
// the run; what a getter gives back is at most 255 characters; a sample
// identifier of printable characters reads back as written; the report grows
// by the text; an integer input gives the nearest integer held to the
// INTEGER range; an unknown measured-value id gives 0.
// fuzz-libs: app_core
#include "tests/fuzz/FuzzSupport.h"

#include "app/core/KQSeqFunctions.h"
#include "app/core/KQSeqHost.h"
#include "controls/NumEditModel.h"
#include "document/MQXML.h"
#include "platform/Win1252.h"
#include "sequences/SeqInterpreter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

class TFuzzInstrument : public TSeqNoInstrument {
public:
    std::vector<TCellInfo> Cells{TCellInfo(), TCellInfo()};
    TMQXML* Doc = nullptr;
    double ActTemperature(THeatings) const override { return 20; }
    double RefTemperature(THeatings) const override { return 20; }
    double MaxLiquidTemperature() const override { return 150; }
    double MaxSolidTemperature() const override { return 200; }
    int NumberOfCells() const override { return int(Cells.size()); }
    TCellInfo CellInfo(int Index) const override
    {
        return Index >= 0 && Index < NumberOfCells() ? Cells[size_t(Index)] : TCellInfo();
    }
    void SetCellInfo(int Index, const TCellInfo& Info) override
    {
        if (Index >= 0 && Index < NumberOfCells())
            Cells[size_t(Index)] = Info;
    }
    double AmbientTemperature() const override { return 24; }
    double RelativeHumidity() const override { return 40; }
    bool BoxSimulated() const override { return true; }
    double ElectricStress(THeatings, double U) const override { return U / 2; }
    double MinFrequency() const override { return 40; }
    double MaxFrequency() const override { return 65; }
    double MaxSystemACVoltage() const override { return 2200; }
    bool DataValid() override { return true; }
    TMQXML* Document() const override { return Doc; }
};

class TFuzzRunner : public ISeqRunner {
public:
    explicit TFuzzRunner(int ACell) : FCell(ACell) {}
    int ActualCell() const override { return FCell; }
    void PressRun() override {}

private:
    int FCell;
};

TFuzzInstrument* Inst = nullptr;
TFuzzRunner* Runners[3] = {};

// Calls a built-in; the stack must end Delta bytes above where it was.
void Call(TSeqInterpreter& M, void (*Builtin)(TSeqInterpreter&), int Before, int Delta, const char* Name)
{
    Builtin(M);
    FUZZ_CHECK(M.DataStack.ErrorCode == 0 && M.State() != ssStackError, QString::fromLatin1(Name) + " stack error");
    FUZZ_CHECK(M.DataStack.eos == Before + Delta,
               QStringLiteral("%1 left %2 bytes").arg(QLatin1String(Name)).arg(int(M.DataStack.eos) - Before));
}

bool Printable(const QByteArray& S)
{
    return std::all_of(S.begin(), S.end(), [](char c) { return uint8_t(c) >= 0x20 && uint8_t(c) != 0x7F; });
}

// A cell value written as text: stored as the cell table's editor (unit
// "F" or "°C" shown with its value, limits 0 .. Max) would take it; the
// cell's value afterwards in Got. True when the text was taken.
bool CellSet(TSeqInterpreter& M, const QByteArray& Text, bool Capacitance, double& Got)
{
    const int cell = SeqFrameActualCell(SeqHeat(M)) - 1;
    const TCellInfo before = Inst->CellInfo(cell);
    const QString unit = Capacitance ? QStringLiteral("F") : QStringLiteral(u"°C");
    const double max = Capacitance ? 1e-9 : 300;
    const QString text = FuzzQuote(Win1252Decode(Text));
    const int base = M.DataStack.eos;
    M.StrToStack(Text);
    Call(M, Capacitance ? SeqFunctions::SetCellCAir : SeqFunctions::SetCellCTemp, base, 0, "cell setter");
    const TCellInfo after = Inst->CellInfo(cell);
    Got = Capacitance ? after.C_Air : after.Temperature;
    double want = 0;
    const bool taken = ReadNumEditText(Win1252Decode(Text), unit, true, 1, want) && NumWithinLimits(want, 0, max, false);
    if (taken && cell >= 0)
        FUZZ_CHECK(Got == want, QStringLiteral("%1 (%2) stored as %3").arg(text).arg(want).arg(Got));
    else
        FUZZ_CHECK(after == before, QStringLiteral("%1 changed the cell").arg(text));
    // Refused with why, the run ends (the input goes on with a run of its own).
    FUZZ_CHECK((M.State() == ssBroken) == (!taken && cell >= 0), QStringLiteral("%1: run state %2").arg(text).arg(M.State()));
    M.SetState(ssRunning);
    FUZZ_CHECK(std::isfinite(Got) && Got >= 0 && Got <= max, QStringLiteral("cell value %1 outside its limits").arg(Got));
    return taken;
}

// A cell value written as text and read back; the text read back is taken
// again as nearly the same value.
void CellValue(TSeqInterpreter& M, const QByteArray& Text, bool Capacitance)
{
    double got = 0;
    CellSet(M, Text, Capacitance, got);
    const int base = M.DataStack.eos;
    Call(M, Capacitance ? SeqFunctions::GetCellCAir : SeqFunctions::GetCellCTemp, base, SeqStringSize, "cell getter");
    const QByteArray back = M.StrFromStack();
    FUZZ_CHECK(back.size() <= 255, "cell text too long");
    double again = 0;
    const QString shown = FuzzQuote(Win1252Decode(back));
    FUZZ_CHECK(CellSet(M, back, Capacitance, again), QStringLiteral("the cell's own text %1 refused").arg(shown));
    FUZZ_CHECK(std::fabs(again - got) <= 0.05 * std::fabs(got) + 1e-15,
               QStringLiteral("%1 read back as %2 (%3)").arg(got).arg(again).arg(shown));
}

}  // namespace

void FuzzSetUp()
{
    Inst = new TFuzzInstrument;
    Inst->Doc = new TMQXML;
    for (int h = 0; h < 3; ++h)
        Runners[h] = new TFuzzRunner(h == htSolid ? 0 : h + 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TFuzzInput in(Data, Size);
    ResetSeqAnalyzer();
    TSeqAnalyzer& a = SeqAnalyzer();
    a.InstrumentLink = Inst;
    for (int h = 0; h < 3; ++h)
        a.SetRunner(h, Runners[h]);
    Inst->Cells = {TCellInfo(), TCellInfo()};
    Inst->Doc->New();
    TSeqInterpreter m(4096, nullptr, 16);
    m.SetState(ssRunning);
    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        m.Tag = (op >> 4) % 5;  // htNone and one outside the heatings too
        const int base = m.DataStack.eos;
        switch (op % 6) {
        case 0: CellValue(m, in.Line(255), true); break;
        case 1: CellValue(m, in.Line(255), false); break;
        case 2: {
            const QByteArray id = in.Line(255);
            m.StrToStack(id);
            Call(m, SeqFunctions::SetSampleId, base, 0, "SampleId :=");
            Call(m, SeqFunctions::GetSampleId, base, SeqStringSize, "SampleId");
            const QByteArray back = m.StrFromStack();
            FUZZ_CHECK(back.size() <= 255, "sample id too long");
            if (Printable(id))
                FUZZ_CHECK(back == id, QStringLiteral("sample id %1 read back as %2")
                                           .arg(FuzzQuote(QString::fromLatin1(id)), FuzzQuote(QString::fromLatin1(back))));
            break;
        }
        case 3: {
            const QByteArray line = in.Line(255);
            const QString before = Inst->Doc->XML6351().TestReports().Value();
            m.StrToStack(line);
            Call(m, SeqFunctions::ReportAdd, base, 0, "ReportAdd");
            const QString after = Inst->Doc->XML6351().TestReports().Value();
            if (Printable(line))
                FUZZ_CHECK(after == before + Win1252Decode(line), "report did not grow by the line");
            else
                FUZZ_CHECK(after.startsWith(before) || after.size() <= before.size() + line.size(), "report");
            break;
        }
        case 4: {
            const QByteArray raw = in.Bytes(8);
            double answer = 0;
            std::memcpy(&answer, raw.leftJustified(8, '\0').constData(), 8);
            m.StrToStack("Count");
            m.IntToStack(int32_t(in.U32()));
            SeqFunctions::InputInteger(m);
            FUZZ_CHECK(m.ProcState == 1 && m.DataStack.eos == base, "InputInteger did not wait");
            ISeqPrompt& p = SeqOwnPrompt(m);
            p.SetNumInput(answer);
            p.SetModalResult(mrOk);
            Call(m, SeqFunctions::InputInteger, base, 4, "InputInteger");
            const int32_t got = m.IntFromStack();
            const double want =
                std::isnan(answer) ? 0 : std::clamp(std::nearbyint(answer), -2147483648.0, 2147483647.0);
            FUZZ_CHECK(double(got) == want, QStringLiteral("InputInteger %1 gave %2").arg(answer).arg(got));
            FUZZ_CHECK(m.ProcState == 0, "InputInteger still in process");
            break;
        }
        default: {
            const int32_t id = int32_t(in.U32());
            m.IntToStack(id);
            Call(m, SeqFunctions::GetMeasData, base, 8, "GetMeasData");
            const double v = m.DoubleFromStack();
            if (std::isnan(v)) {
                // A value not measured is never read as a number: the run
                // ends at the call (its reason given), as the fuzz input
                // goes on with a run of its own.
                FUZZ_CHECK(id >= 0 && id <= 12, QStringLiteral("GetMeasData(%1) not measured").arg(id));
                FUZZ_CHECK(m.State() == ssBroken, "GetMeasData of a value not measured did not end the run");
                m.SetState(ssRunning);
            } else {
                FUZZ_CHECK(std::isfinite(v), "GetMeasData not finite");
            }
            if (id < 0 || id > 12)
                FUZZ_CHECK(v == 0, QStringLiteral("GetMeasData(%1) gave %2").arg(id).arg(v));
            break;
        }
        }
        FUZZ_CHECK(m.DataStack.eos == base, "stack not back to its base");
    }
    ResetSeqAnalyzer();
    return 0;
}
