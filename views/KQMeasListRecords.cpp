// The measurement list's rows as records: the test conditions stored with
// the first row of a series, the output on the serial panel printer and the
// adaptation of documents written by other software when they are loaded.
#include "views/KQMeasLists.h"

#include "controls/gui/MQRVTnt.h"
#include "core/DateTimeText.h"
#include "core/Format.h"
#include "core/Win1252.h"
#include "document/MQXML.h"
#include "links/GPTPrinters.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "platform/WallClock.h"

#include <cmath>

namespace {

// A text cut or padded with blanks to Width bytes of Windows-1252.
QString FitBytes(const QString& Text, int Width, bool RightAligned)
{
    // Measured in Windows-1252, where one character takes one byte, so Width is also a count of
    // characters.
    QByteArray b = Win1252Encode(Text);
    if (b.size() > Width)
        b.truncate(Width);
    // After the cut above the pad length cannot be negative. "12.3 kV" has 7 bytes, so with Width
    // 14 and right alignment it gets 7 leading blanks. A text that is too long loses its end in
    // both alignments.
    const QByteArray pad(Width - b.size(), ' ');
    return Win1252Decode(RightAligned ? pad + b : b + pad);
}

// Text nodes do not count, so a row element that holds nothing but white space between its tags is
// still taken as empty.
bool HasChildElements(const TXMLNode& Node)
{
    for (const TXMLNode& c : Node.ChildNodes())
        if (c.IsElement())
            return true;
    return false;
}

// The attributes of "Info" in their order, with the caption each gets in
// the condition text ("" : stored, not shown; Optional: shown only when present).
struct TInfoField {
    const char* Attribute;
    const char* Caption;
    bool Optional;
};
// GetMeasInfo reads by these names, so they must match what AppendMeasInfo writes letter for
// letter, "RelHumitidy" included; documents already saved carry that spelling. The order here is
// the order of the shown text, not the order of writing.
const TInfoField InfoFields[] = {
    {"Operator", "Operator        \t\t", false},
    {"Supervisor", "Supervisor      \t\t", false},
    {"Job", "Job             \t\t", false},
    {"Insulation", "Insulation      \t\t", false},
    {"InsulationTemp", "Insulation Temp.\t", false},
    {"AmbientTemp", "Ambient Temp.   \t", false},
    {"RelHumitidy", "Rel. Humidity   \t\t", false},
    {"TempCorr", "Temp.Correction \t", false},
    {"Cn", "Cn              \t\t", false},
    {"CnValue", "Cn Value        \t\t", false},
    {"CnExtCableLen", "Cn Ext. Cable Len\t", false},
    {"StrayErrCorr", "Stray Error Corr.\t", false},
    {"MeasCableLen", "Meas Cable Len  \t", false},
    {"CC", "Current Comparator:\t", true},
    {"SerialNr", "Serial Nr.      \t\t", true},
};

}  // namespace

// The result is 35 characters wide: 20 for the label, the equals sign and 14 for the value.
// "Voltage" is followed by 13 blanks before the sign, while the value ends flush at the right
// edge.
QString PrintFieldLine(const QString& Label, const QString& Value)
{
    return FitBytes(Label.trimmed(), 20, false) + QLatin1Char('=') + FitBytes(Value.trimmed(), 14, true);
}

// ---- test conditions ---------------------------------------------------------------------

void TKQMeasList::AppendMeasInfo(TFStringGrid* sg, int ARow)
{
    // Takes a snapshot of the conditions at the moment a series begins, so later changes to the
    // setup do not alter what the series shows. Row 0 is the header and is refused together with
    // rows past the end.
    TMQXML* doc = Document();
    if (!sg || !doc || ARow < 1 || ARow >= sg->RowCount())
        return;
    // Only the first row of a series.
    if (ARow != 1 && !sg->Cells(mlColTime, ARow - 1).trimmed().isEmpty())
        return;
    const TXMLRType row = doc->KQ().MeasData().Grid().GetRowNode(ARow);
    // The row's element has to exist already, which is why DoNotifyDocChangement writes the grid
    // to the document before it calls this.
    if (!row)
        return;
    // A row element used before keeps no conditions of an older row.
    while (TXMLNode old = row.FindChild(QStringLiteral("Info")))
        row.RemoveChild(old);
    const TXMLNode dut = doc->DUTGeneral();
    const TXMLNode setup = doc->KQ().Setup();
    auto dutText = [&](const char* Name) { return TMQXML::GetChildStr(dut, QString::fromLatin1(Name)); };
    auto setupText = [&](const char* Name) { return TMQXML::GetChildStr(setup, QString::fromLatin1(Name)); };
    // Without an engine the defaults of the structure apply: no stray correction, no current
    // comparator and a frequency correction of 0.
    const TKQEngineConditions c = FEngine ? FEngine->Conditions() : TKQEngineConditions();
    QString stray = QStringLiteral("no");
    if (c.StrayCalcWithParams) {
        const double cap = c.StrayYIm / (100 * M_PI);
        // A stray admittance with no imaginary part would divide by zero, so the loss value is
        // given as 0 then.
        const double tanD = c.StrayYIm != 0 ? c.StrayYRe / c.StrayYIm * 1000000 : 0;
        stray = QStringLiteral("yes C=") + FloatToStr(cap) + QStringLiteral(" TanD= ") + FloatToStr(tanD) +
                QLatin1Char('%');
    }
    const TXMLNode info = row.AddChild(QStringLiteral("Info"));
    auto put = [&](const char* Name, const QString& Value) { info.SetAttribute(QString::fromLatin1(Name), Value); };
    put("Operator", dutText("Operator"));
    put("Supervisor", dutText("Supervisor"));
    put("Job", dutText("Job"));
    put("Insulation", setupText("InsulationDefinition"));
    put("InsulationTemp", setupText("InsulationTemp"));
    put("AmbientTemp", setupText("AmbientTemp"));
    put("RelHumitidy", setupText("RelHumidity"));
    put("TempCorr", setupText("TempCorrection"));
    put("FreqCorr", FloatToStr(c.FreqCorr));
    put("Cn", setupText("StandardCapacitor"));
    put("CnValue", setupText("StandardCapacitorValue"));
    put("CnExtCableLen", setupText("StandardCapCableLen"));
    put("MeasCableLen", setupText("MeasCableLen"));
    put("StrayErrCorr", stray);
    if (c.CurrentComparator) {
        static const char* const modes[] = {"A", "B", "C", "D"};
        // A mode outside 0..3 would index past the array, so it falls back to 1: mode 2 gives "C",
        // mode 7 gives "B".
        const int m = c.CCMeasuringMode >= 0 && c.CCMeasuringMode <= 3 ? c.CCMeasuringMode : 1;
        // Written when the comparator is on and absent otherwise, which is why the table above
        // marks it as optional. Ratios 100 and 1 with mode 0 give "100:1, Mode A".
        put("CC", Format(QStringLiteral("%g:%g, Mode %s"), c.CCRatioHigh, c.CCRatioLow, QString::fromLatin1(modes[m])));
    }
    put("SerialNr", setupText("SerialNr"));
}

QString TKQMeasList::GetMeasInfo(int ARow)
{
    // This text is returned when there is no document, no row element or no stored conditions, so
    // callers can show the result without testing it.
    const QString none = KQMeasListTexts().NoMeasInfo;
    TMQXML* doc = Document();
    if (!doc)
        return none;
    const auto grid = doc->KQ().MeasData().Grid();
    // The loop below climbs towards row 1 until an element with children turns up. If rows 4 to 6
    // form a series and row 4 holds the conditions, asking for row 6 visits 6, 5 and 4.
    TXMLRType row = grid.GetRowNode(ARow);
    // Later rows of a series carry nothing: their series' first row does.
    while (row && !HasChildElements(row) && ARow > 1)
        row = grid.GetRowNode(--ARow);
    // Child elements alone are not enough: without an "Info" among them the row counts as having
    // no conditions.
    const TXMLNode info = row && HasChildElements(row) ? row.FindChild(QStringLiteral("Info")) : TXMLNode();
    if (!info)
        return none;
    QString text;
    for (const TInfoField& f : InfoFields) {
        const QString name = QString::fromLatin1(f.Attribute);
        // An absent optional entry drops its whole line, whereas a required one keeps its caption
        // even when nothing was stored.
        if (f.Optional && !info.HasAttribute(name))
            continue;
        text += QString::fromLatin1(f.Caption) + info.Attribute(name) + QStringLiteral("\r\n");
    }
    return text;
}

// ---- the panel printer -------------------------------------------------------------------

TGPTPrinter* TKQMeasList::Printer() const { return FEngine ? FEngine->LinePrinter() : nullptr; }

void TKQMeasList::UpdatePrintRowAction()
{
    // The entry needs a printer that is active and an engine that is not simulating. The action's
    // flag, its menu entry and its visibility are set together so that menu and tools button
    // agree.
    TGPTPrinter* p = Printer();
    const bool shown = p && !(FEngine && FEngine->Simulation()) && p->Active();
    acPrintRow.Enabled = shown;
    if (QAction* a = MenuEntry(acPrintRow))
        a->setEnabled(shown);
    SetActionVisible(acPrintRow, shown);
}

// Gives the printer when it can print now, otherwise null. Header and row printing each ask again,
// so paper that runs out between two rows stops the rows that follow.
TGPTPrinter* TKQMeasList::ReadyPrinter()
{
    TGPTPrinter* p = Printer();
    if (!p || !p->Active())
        return nullptr;
    if (p->IsPaperEnd()) {
        // A recording prints by itself (a sequence's too, its voltage on):
        // the box does not wait.
        MessageDlgUnasked(KQMeasListTexts().CheckPaper, mtInformation, mbOK);
        return nullptr;
    }
    return p;
}

QString TKQMeasList::PrintField(const QString& ALabel, const QString& AValue) const
{
    // A catalogue title with a print label prints as that label.
    auto printed = [this](const QString& Text) {
        // Trimmed before the lookup; blank text and text that is no catalogue title come back as
        // the trimmed text itself.
        const QString t = Text.trimmed();
        const TMeasValList* cat = FEngine ? FEngine->Catalogue() : nullptr;
        const int i = cat && !t.isEmpty() ? cat->IndexOf(t) : -1;
        const TMeasItem* item = i >= 0 ? cat->Item(i) : nullptr;
        return item && !item->PrintLabel.isEmpty() ? item->PrintLabel : t;
    };
    // The value passes through the same lookup as the label, so a cell whose content is itself a
    // catalogue title is shortened too.
    return PrintFieldLine(printed(ALabel), printed(AValue));
}

void TKQMeasList::PrintHeader()
{
    TGPTPrinter* p = ReadyPrinter();
    if (!p)
        return;
    TMQXML* doc = Document();
    // Without a document these fields print empty, and the rest of the header still comes out.
    auto dut = [doc](const QString& Name) { return doc ? TMQXML::GetChildStr(doc->DUTGeneral(), Name) : QString(); };
    const TFormatSettings& fs = FormatSettings();
    p->PrintLowPowerMode();
    // A missing or refused logo leaves the header without it.
    if (FEngine && !FEngine->LogoFile().isEmpty())
        p->PrintGrafik(FEngine->LogoFile(), false);
    p->PrintLn(QString(), 1);
    p->PrintLn(QStringLiteral("    QUORIN TYPE ") + QString::number(FEngine ? FEngine->ModelNumber() : 0), 1);
    p->PrintLn(QStringLiteral("  MEASUREMENTS RESULTS"), 1);
    p->PrintLn(QStringLiteral("DATE: ") +
                   FormatDateTimeWith(fs.ShortDateFormat + QStringLiteral(" hh:nn"), DateTimeToDays(Now()), fs),
               1);
    p->PrintLn(QStringLiteral("Unit No: ") + (FEngine ? FEngine->UnitSerialNr() : QString()), 1);
    p->PrintLn(QString(), 1);
    p->PrintLn(QStringLiteral("Site: ") + dut(QStringLiteral("Location")), 1);
    p->PrintLn(QStringLiteral("Object: ") + dut(QStringLiteral("Type")), 1);
    p->PrintLn(QStringLiteral("SerialNo: ") + dut(QStringLiteral("SerialNo")), 1);
    p->PrintLn(QString(), 1);
    // The pause is a hook that can be replaced or left empty, so it is tested before each call.
    if (PrintPause)
        PrintPause(50);
}

void TKQMeasList::PrintMeasData(int ARow)
{
    TGPTPrinter* p = ReadyPrinter();
    if (!p)
        return;
    const TFStringGrid& g = *sgMeasData;
    // The header row and rows past the end print nothing.
    if (ARow < 1 || ARow >= g.RowCount())
        return;
    const QString conn = g.Cells(mlColConn, ARow);
    // A row without a connection, such as the blank row between two series, is passed over.
    if (conn.trimmed().isEmpty())
        return;
    p->PrintLn(PrintField(KQMeasListTexts().Connection, conn), 2);
    // The first printed data column is 5; the connection, which lies before it, has just been
    // printed with its own label. Column headers in row 0 serve as labels, and blank cells take up
    // no paper.
    for (int c = 5; c < g.ColCount(); ++c) {
        const QString cell = g.Cells(c, ARow);
        if (!cell.trimmed().isEmpty())
            p->PrintLn(PrintField(g.Cells(c, 0), cell), 2);
    }
    p->PrintLn(QString(42, QLatin1Char('*')), 2);
    p->PrintLn(QString(), 2);
    p->PrintLn(QString(), 2);
}

void TKQMeasList::LinePrint()
{
    // The header comes out once, before the first row. The constructor sets the flag, and
    // LoadFromXML sets it again when its option is 1.
    if (DoPrintHeader) {
        PrintHeader();
        if (PrintPause)
            PrintPause(500);
    }
    DoPrintHeader = false;
    // Prints the last row of the grid, where AddMeasurement has just put the new recording.
    PrintMeasData(sgMeasData->RowCount() - 1);
}

void TKQMeasList::acLinePrintSelectionExecute()
{
    TGPTPrinter* p = Printer();
    // The operator asked for this printout, so a missing or inactive printer is reported here,
    // while the automatic LinePrint stays silent about it.
    if (!p || !p->Active()) {
        ShowMessage(KQMeasListTexts().NoPrinter);
        return;
    }
    if (DoPrintHeader) {
        PrintHeader();
        if (PrintPause)
            PrintPause(500);
        DoPrintHeader = false;
    }
    const TGridRect sel = sgMeasData->Selection();
    // Starts at 1 so that a selection reaching the header does not print it, and compares with the
    // row count on each pass because the grid may have become shorter than the selection.
    for (int r = std::max(1, sel.Top); r <= sel.Bottom && r < sgMeasData->RowCount(); ++r)
        PrintMeasData(r);
}

// ---- documents of other software ---------------------------------------------------------

void TKQMeasList::LoadMicroFile(int rdOption)
{
    // Runs after the grid was filled from the document. It brings columns and stored field
    // selection into agreement, choosing by the kind of document: a "VisibleCols" value first,
    // then a FireWire file, then option bit 1.
    TMQXML* doc = Document();
    if (!doc)
        return;
    TFStringGrid& g = *sgMeasData;
    const TMeasListWords& words = KQMeasListTexts().Words;
    const auto grid = doc->KQ().MeasData().Grid();
    const TXMLNode visible = grid.FindChild(QStringLiteral("VisibleCols"));
    if (visible && visible.HasAttribute(QStringLiteral("Value"))) {
        // A 6390 micro file: one "0" or "1" per column.
        QString flags = visible.Attribute(QStringLiteral("Value"));
        // Moving columns raises the grid's column event, whose handler would store a selection and
        // save the document in the middle of loading.
        FSuppressColumnMoved = true;
        const QString stored =
            ArrangeMicroFileColumns(g, flags, KQMeasListTexts().Connection, words, g.DefaultColWidth());
        FSuppressColumnMoved = false;
        // An empty result leaves the attribute in the document as it was.
        if (!stored.isEmpty())
            visible.SetAttribute(QStringLiteral("Value"), stored);
        // The full-table copy has to take over the new column order before the selection is read
        // from it and stored.
        g.GridToCopyStr();
        StoreFieldSelection(GetFieldSelection());
    } else if (doc->IsFireWireFile()) {
        // The older FireWire software: the selection follows the headers.
        const TMeasListCatalogue cat = TMeasListCatalogue::Of(FEngine ? FEngine->Catalogue() : nullptr);
        const QString selection = FireWireFieldSelection(g, cat, FEngine ? FEngine->CatalogueSpaceLess() : nullptr);
        // The selection is stored first so that the document already agrees with the headers built
        // from it on the next line.
        StoreFieldSelection(selection);
        BuildColumnHeaders(cat, selection, false);
    } else if (rdOption & 1) {
        StoreFieldSelection(DefaultOldFieldSelection());
    }
    // Options 0, 2 and 4 rebuild the headers, and so does exactly 8. Option 1 does not, nor does 8
    // combined with another bit, such as 9 or 12.
    if (rdOption == 8 || !(rdOption & 1 || rdOption & 8)) {
        BuildColumnHeaders(TMeasListCatalogue::Of(FEngine ? FEngine->Catalogue() : nullptr), StoredFieldSelection(),
                           true);
        if (rdOption == 8)
            RecalcFormulas();
    }
}
