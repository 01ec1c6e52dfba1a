/*
 * Logs measuring results, plots one quantity against another with statistics, and can feed a
 * recorded raw-data file back into the engine. Bus messages reach WndProc through a window handle.
 * Each wm_Calculated may copy the engine's current result set into KQResList, from which the chart
 * and the figures are redrawn while the page is visible. KQResList holds the log, both axis
 * selections and the catalogue pointer, so TakeCatalogue has to run before titles or positions are
 * looked up. Loading raw data goes the other way: file and companion settings are checked first,
 * then handed to the engine and the unit.
 */
#include "views/KQLogFrame.h"

#include "controls/gui/Gradients.h"
#include "controls/gui/PanelButton.h"
#include "core/Format.h"
#include "core/WinMsgList.h"
#include "core/WinTools.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "engine/KQMessages.h"
#include "engine/KQRanges.h"
#include "engine/KQRawDataFiles.h"
#include "engine/KQResults.h"
#include "links/IF1394.h"
#include "links/KQ63xxDevices.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/gui/Canvas.h"
#include "platform/gui/Screen.h"
#include "views/SettingsFileLock.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>
#include <optional>

TKQLogFrameTexts& KQLogFrameTexts()
{
    // One instance, built at the first call. A text changed through the reference is seen by later
    // callers.
    static TKQLogFrameTexts t;
    return t;
}

namespace {

// Builds one state entry: Recording becomes "Recording",-1 with the quotes included.
QString StateLine(const QString& Caption) { return QLatin1Char('"') + Caption + QStringLiteral("\",-1"); }

TPanelButton* MakeButton(TKQLogFrame* Frame, QWidget* Parent, const QString& Name, const QString& Caption)
{
    auto* b = new TPanelButton(Frame, Parent);
    b->SetName(Name);
    b->setObjectName(Name);
    b->WordWrap = true;
    b->SetCaption(Caption);
    b->setMinimumSize(120, 38);
    // A click leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QLabel* MakeLabel(QWidget* Parent, const QString& Name, const QString& Text)
{
    auto* l = new QLabel(Text, Parent);
    l->setObjectName(Name);
    return l;
}

// True when the last block's data can be logged: no input overflows and the
// unit is not switching ranges. Read without the engine's own bookkeeping of
// an overflow's duration, which belongs to the evaluating thread.
bool LogDataValid(TKQGlobal& G)
{
    // Without a unit there is no range switching to wait for, so the data counts as valid.
    T63xxDeviceAbstract* dev = MeasDevice;
    if (!dev)
        return true;
    // Outside measuring mode and in simulation overflow is not looked at, and range switching
    // alone decides.
    if (dev->OpMode() != opMeasure || G.Simulation)
        return !dev->IsRanging();
    return !G.IsOverflow() && !dev->IsRanging();
}

// The companion ".cfg" of a raw-data file: same name, extension ".cfg".
QString CompanionFile(const QString& FileName)
{
    const QFileInfo fi(FileName);
    const QString ext = fi.suffix();
    // Only the last extension is replaced: run.1.csv gives run.1.cfg, and a name without an
    // extension simply gets .cfg added.
    return (ext.isEmpty() ? FileName : FileName.left(FileName.size() - ext.size() - 1)) + QStringLiteral(".cfg");
}

// The settings a raw-data file was recorded with.
struct TRawDataSettings {
    // LoadRawData fills these with the values in force first, so a key the companion lacks keeps
    // the present setting.
    double Cn = 0;
    int RefShunt = 0, RefGain = 0, TestShunt = 0, TestGain = 0;
};

// An integer key of the companion: the default when absent; false when the
// key is there but holds no integer.
bool CompanionInt(const TIniFile& Ini, const QString& Key, int& Value)
{
    const QString s = QStringLiteral("Settings");
    if (!Ini.ValueExists(s, Key))
        return true;
    bool ok = false;
    // Text such as "2.5" or an empty entry fails the conversion. Value is then left as it was and
    // the caller reports the key.
    const int v = Ini.ReadString(s, Key).trimmed().toInt(&ok);
    if (ok)
        Value = v;
    return ok;
}

// A range number a shunt of Sensor carries, and a gain code of its stages.
bool ShuntKnown(const TCurrentSensor& Sensor, int Range)
{
    // Entries of the shunt table can be null. The range number is compared with ShuntIdx, not with
    // the position in the table.
    for (const auto& s : Sensor.Shunts)
        if (s && s->ShuntIdx == Range)
            return true;
    return false;
}

// Gain codes run from 0 to LastGain inclusive.
bool GainKnown(const TCurrentSensor& Sensor, int Gain) { return Gain >= 0 && Gain <= Sensor.LastGain(); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TKQLogFrame::TKQLogFrame(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    setProperty("IsFrame", true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(clBtnFace));
    setPalette(pal);
    CreateComponents();
    ItemSelector = std::make_unique<TItemSelector>(this, nullptr);
    ItemSelector->SetName(QStringLiteral("ItemSelector"));
    ItemSelector->setObjectName(QStringLiteral("ItemSelector"));
    ItemSelector->Frame = this;
    // The selector serves both axes. Its Tag tells ItemChosen which one was opened.
    ItemSelector->OnChoose = [this](TItemSelector* s, int q, const QString& t) { ItemChosen(s, q, t); };
    ItemSelector->hide();
    TakeCatalogue();
    SetAxisLabels();
    // Zero means that no clearing of the curve is pending.
    FClearCurveTicks = 0;
    // The button takes its state from the shared list, so a new frame shows the scaling already in
    // force.
    sbAutoScale->SetState(KQResList.AdjustYScale ? 1 : 0);
    ShowTwoState(sbAutoScale);
    // Makes the first wm_Calculated load the settings. They are stored under the frame's Name,
    // which is not set in this constructor.
    First = true;
    // Created last, because WndProc uses the controls and the selector built above.
    FHandle = AllocateHWnd(this, [this](TMessage& m) { WndProc(m); });
}

TKQLogFrame::~TKQLogFrame()
{
    // The handler captures this frame, so the handle goes before the members it uses are
    // destroyed.
    DeallocateHWnd(FHandle);
    FHandle = 0;
}

void TKQLogFrame::CreateComponents()
{
    auto* main = new QHBoxLayout(this);
    main->setContentsMargins(4, 4, 4, 4);
    main->setSpacing(6);

    auto* left = new QVBoxLayout;
    left->setSpacing(3);
    auto* top = new QHBoxLayout;
    bnYAxis = new TExtStaticText(this, this);
    bnYAxis->SetName(QStringLiteral("bnYAxis"));
    bnYAxis->setObjectName(QStringLiteral("bnYAxis"));
    bnYAxis->SetCaption(QStringLiteral("Y Axis"));
    bnYAxis->setFixedHeight(26);
    bnYAxis->setMinimumWidth(220);
    bnYAxis->OnClick = [this](TComponent*) { bnAxisClick(bnYAxis); };
    lbValue = MakeLabel(this, QStringLiteral("lbValue"), QString());
    QFont bold = lbValue->font();
    bold.setBold(true);
    lbValue->setFont(bold);
    top->addWidget(bnYAxis);
    top->addStretch(1);
    top->addWidget(lbValue);
    left->addLayout(top);

    DataScope = new TScopeChart(this);
    DataScope->setObjectName(QStringLiteral("DataScope"));
    DataScope->LabelsOutside = true;
    DataScope->BackColor = clBlack;
    // Series1 needs this one series, so it must exist before the lines below set its look.
    DataScope->Series.resize(1);
    Series1().Pointer = true;
    Series1().PointerSize = 3;
    Series1().Color = clYellow;
    // The axes do not scale themselves. The range 0 to 1 is a start value until SetScope sets up
    // the chart from the log.
    DataScope->LeftAxis.Automatic = false;
    DataScope->BottomAxis.Automatic = false;
    DataScope->LeftAxis.SetMinMax(0, 1);
    DataScope->BottomAxis.SetMinMax(0, 1);
    DataScope->LeftAxis.Increment = 0.1;
    DataScope->BottomAxis.Increment = 0.1;
    left->addWidget(DataScope, 1);

    bnXAxis = new TExtStaticText(this, this);
    bnXAxis->SetName(QStringLiteral("bnXAxis"));
    bnXAxis->setObjectName(QStringLiteral("bnXAxis"));
    bnXAxis->SetCaption(QStringLiteral("X Axis"));
    bnXAxis->setFixedHeight(26);
    bnXAxis->setMinimumWidth(220);
    bnXAxis->OnClick = [this](TComponent*) { bnAxisClick(bnXAxis); };
    auto* xRow = new QHBoxLayout;
    xRow->addStretch(1);
    xRow->addWidget(bnXAxis);
    xRow->addStretch(1);
    left->addLayout(xRow);

    // The statistics: two rows of three captioned values.
    auto* stats = new QGridLayout;
    stats->setHorizontalSpacing(6);
    stats->setVerticalSpacing(1);
    // Ties each caption to the member that will hold its value label. The loop creates the label
    // and stores it through the pointer.
    struct TStat {
        const char* Caption;
        const char* Name;
        QLabel** Label;
    } items[] = {{"Count:", "lbCount", &lbCount}, {"Last:", "lbLast", &lbLast},  {"Min:", "lbMin", &lbMin},
                 {"Mean:", "lbMW", &lbMW},       {"Std. Dev.:", "lbStdAbw", &lbStdAbw}, {"Max:", "lbMax", &lbMax}};
    for (int i = 0; i < 6; ++i) {
        // Each value takes two columns, caption and figure. Item 4, "Std. Dev.:", lands in row 1
        // with its caption in column 2 and its figure in column 3.
        const int row = i / 3, col = (i % 3) * 2;
        stats->addWidget(MakeLabel(this, QStringLiteral("lbCaption%1").arg(i + 1), QString::fromUtf8(items[i].Caption)),
                         row, col, Qt::AlignRight);
        *items[i].Label = MakeLabel(this, QString::fromLatin1(items[i].Name), QString());
        (*items[i].Label)->setMinimumWidth(90);
        stats->addWidget(*items[i].Label, row, col + 1);
    }
    // Column 5 holds the figures of the last pair and takes up the spare width.
    stats->setColumnStretch(5, 1);
    left->addLayout(stats);
    main->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    cbRecord = MakeButton(this, this, QStringLiteral("cbRecord"), QStringLiteral("Recording"));
    SetupStates(cbRecord, {StateLine(QStringLiteral("Recording")), StateLine(QStringLiteral("Recording"))}, 0, 1, 1);
    ShowTwoState(cbRecord);
    cbRecord->OnClick = [this](TComponent*) { cbRecordClick(); };
    bnSaveResults = MakeButton(this, this, QStringLiteral("bnSaveResults"), QStringLiteral("Save Log Data"));
    bnSaveResults->OnClick = [this](TComponent*) { bnSaveResultsClick(); };
    bnSaveRawData = MakeButton(this, this, QStringLiteral("bnSaveRawData"), QStringLiteral("Save Raw Data"));
    bnSaveRawData->OnClick = [this](TComponent*) { bnSaveRawDataClick(); };
    bnLoadRawData = MakeButton(this, this, QStringLiteral("bnLoadRawData"), QStringLiteral("Load Raw Data"));
    bnLoadRawData->OnClick = [this](TComponent*) { bnLoadRawDataClick(); };
    bnClrResCurve = MakeButton(this, this, QStringLiteral("bnClrResCurve"), QStringLiteral("Clear Curve"));
    bnClrResCurve->OnClick = [this](TComponent*) { bnClrResCurveClick(); };
    sbAutoScale = MakeButton(this, this, QStringLiteral("sbAutoScale"), QStringLiteral("Auto Scale"));
    SetupStates(sbAutoScale, {StateLine(QStringLiteral("Auto Scale")), StateLine(QStringLiteral("Auto Scale"))}, 0, 1,
                1);
    sbAutoScale->OnClick = [this](TComponent*) { sbAutoScaleClick(); };
    for (TPanelButton* b : {cbRecord, bnSaveResults, bnSaveRawData, bnLoadRawData, bnClrResCurve})
        right->addWidget(b);
    right->addStretch(1);
    right->addWidget(sbAutoScale);
    main->addLayout(right);
}

// State 1 is the pressed look. It has to be called after each state change, since the handlers are
// what bring the look in line.
void TKQLogFrame::ShowTwoState(TPanelButton* Button) { Button->SetShowPressed(Button->State() == 1); }

// The button's state is the recording flag itself; there is no second copy to keep in step.
bool TKQLogFrame::Recording() const { return cbRecord->State() == 1; }

void TKQLogFrame::TakeCatalogue()
{
    // Without an engine the list becomes null, so KQResList does not hold on to a catalogue from
    // an engine that is gone. The setter is called just when the pointer differs.
    const TMeasValList* list = KQGlobal ? KQGlobal->MeasValList.get() : nullptr;
    if (KQResList.MeasValList() != list)
        KQResList.SetMeasValList(list);
    // Refreshed at each call, even when the catalogue is the same one.
    if (KQGlobal)
        KQResList.Connection = int(KQGlobal->ActConnection());
}

void TKQLogFrame::SetAxisLabels()
{
    TakeCatalogue();
    QStringList texts;
    // Runs parallel to texts, one number per catalogue entry. Entries that are missing or have a
    // blank title get -1, which ItemChosen refuses, so they stay in the list without being
    // selectable as an axis.
    std::vector<int> quantities;
    if (const TMeasValList* list = KQResList.MeasValList()) {
        for (int i = 0; i < list->Count(); ++i) {
            const TMeasItem* item = list->Item(i);
            texts << list->Title(i);
            quantities.push_back(item && !list->Title(i).trimmed().isEmpty() ? int(item->Idx) : -1);
        }
    }
    ItemSelector->SetItems(texts, quantities);
}

void TKQLogFrame::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // What was logged while the page was hidden.
    if (KQResList.Count() > 0) {
        // Catalogue first, then the chart's axes, then the points drawn on them.
        TakeCatalogue();
        SetScope();
        DrawScope();
        ShowStatistics();
    }
}

// ---------------------------------------------------------------------------
// The log

QString TKQLogFrame::ValueText(double Value) const
{
    // The engine formats the figure as a value of the Y quantity. Without an engine six
    // significant digits are used: 1234.5678 gives 1234.57.
    if (KQGlobal)
        return KQGlobal->GetMeasValue(Value, KQResList.YSelection).trimmed();
    return QString::number(Value, 'g', 6);
}

void TKQLogFrame::SetScope() { KQResList.SetScope(*DataScope); }

void TKQLogFrame::DrawScope() { KQResList.DrawScope(*DataScope, Series1()); }

void TKQLogFrame::ShowStatistics()
{
    // For an empty log the figures are blank and the count is 0; KQResList is not asked for a
    // minimum or mean of nothing.
    const bool any = KQResList.Count() > 0;
    lbMin->setText(any ? ValueText(KQResList.GetMin()) : QString());
    lbMax->setText(any ? ValueText(KQResList.GetMax()) : QString());
    lbMW->setText(any ? ValueText(KQResList.GetMW()) : QString());
    lbLast->setText(any ? ValueText(KQResList.GetLast()) : QString());
    lbStdAbw->setText(any ? ValueText(KQResList.GetStdAbw()) : QString());
    lbCount->setText(QString::number(KQResList.Count()));
    // The figures describe the Y quantity, so its caption heads them.
    lbValue->setText(bnYAxis->Caption());
}

void TKQLogFrame::AddNewResults(const RKQgDResults& Record)
{
    // Stored before the visibility test: a hidden page goes on logging without drawing, and
    // showEvent catches up.
    KQResList.Add(Record);
    if (!isVisible())
        return;
    SetScope();
    DrawScope();
    ShowStatistics();
}

// ---------------------------------------------------------------------------
// Settings

void TKQLogFrame::LoadSettings()
{
    TakeCatalogue();
    if (!KQWinCFGFileName.isEmpty()) {
        // StoreSettings takes the same lock, so the file is not read in the middle of a save. It
        // is released at the end of this block, before the captions are set.
        const auto g = LockSettingsFile();
        const TIniFile ini(KQWinCFGFileName);
        const QString section = Name();
        auto quantity = [&](const QString& Key, TMeasValues Def) {
            const int v = ini.ReadInteger(section, Key, int(Def));
            // A number below 0 or from MeasValuesCount upwards is no valid quantity; the selection
            // in force is kept instead of casting it.
            return v >= 0 && v < MeasValuesCount ? TMeasValues(v) : Def;
        };
        KQResList.XSelection = quantity(QStringLiteral("XSelection"), KQResList.XSelection);
        KQResList.YSelection = quantity(QStringLiteral("YSelection"), KQResList.YSelection);
    }
    if (const TMeasValList* list = KQResList.MeasValList()) {
        // Turns the quantities into catalogue positions. A negative result means the catalogue has
        // no such entry, and the button keeps its caption.
        const int x = KQResList.FindIdx(KQResList.XSelection), y = KQResList.FindIdx(KQResList.YSelection);
        if (x >= 0)
            bnXAxis->SetCaption(list->Title(x));
        if (y >= 0)
            bnYAxis->SetCaption(list->Title(y));
    }
    lbValue->setText(bnYAxis->Caption());
    SetScope();
}

void TKQLogFrame::StoreSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    // Held from opening the file until UpdateFile, so that another user of this lock cannot write
    // in between and have its change overwritten.
    const auto g = LockSettingsFile();
    TIniFile ini(KQWinCFGFileName);
    // A file that could not be read is left alone; writing now could replace its other sections.
    if (ini.Unreadable())
        return;
    ini.WriteInteger(Name(), QStringLiteral("XSelection"), int(KQResList.XSelection));
    ini.WriteInteger(Name(), QStringLiteral("YSelection"), int(KQResList.YSelection));
    ini.UpdateFile();
}

// ---------------------------------------------------------------------------
// Handlers

void TKQLogFrame::sbAutoScaleClick()
{
    KQResList.AdjustYScale = sbAutoScale->State() == 1;
    ShowTwoState(sbAutoScale);
}

// Switches just the look. WMCalculated reads the button's state for each result, so recording
// starts or stops with the next one.
void TKQLogFrame::cbRecordClick() { ShowTwoState(cbRecord); }

void TKQLogFrame::bnAxisClick(TExtStaticText* Sender)
{
    // The click that closed the list (focus lost) does not open it again.
    if (ItemSelector->CloseTime != 0 && TicksSince(ItemSelector->CloseTime) < ReopenGuardMs)
        return;
    // Rebuilt at each opening, so the list shows the present catalogue and titles.
    SetAxisLabels();
    TItemSelector& s = *ItemSelector;
    s.setFont(bnYAxis->font());
    QPalette pal = s.lbItems->palette();
    pal.setColor(QPalette::Base, ToQColor(bnYAxis->GradMid()));
    s.lbItems->setPalette(pal);
    // One and a half times the frame's height, limited to the screen: a frame of 600 on a screen
    // of 1080 gives 900. The resize below keeps room for three entries at least.
    const int h = std::min(ScreenSize().height(), int(1.5 * height()));
    s.resize(std::max(bnXAxis->width(), 120), std::max(h, TItemSelector::ItemHeight * 3));
    QPoint p = Sender->mapToGlobal(QPoint(0, 0)) + QPoint(20, 20);
    // Moves the list up until its lower edge fits. With a height of 900 on a screen of 1080, y =
    // 700 becomes 180; a list taller than the screen starts at 0.
    p.setY(std::max(0, std::min(p.y(), ScreenSize().height() - s.height())));
    s.move(p);
    // 0 stands for the X axis and 1 for Y. Set before the preselection below, which reads it, and
    // read again in ItemChosen.
    s.Tag = Sender == bnXAxis ? 0 : 1;
    s.SelectQuantity(int(s.Tag == 0 ? KQResList.XSelection : KQResList.YSelection));
    s.show();
    s.raise();
    s.activateWindow();
}

void TKQLogFrame::ItemChosen(TItemSelector* Sender, int Quantity, const QString& Text)
{
    // Catches the -1 of untitled entries; the selector stays open and nothing changes.
    if (Quantity < 0 || Quantity >= MeasValuesCount)
        return;
    if (Sender->Tag == 0) {
        KQResList.XSelection = TMeasValues(Quantity);
        bnXAxis->SetCaption(Text);
    } else {
        KQResList.YSelection = TMeasValues(Quantity);
        bnYAxis->SetCaption(Text);
    }
    // Saved at once, so when LoadSettings runs again after a language change it reads back this
    // choice.
    StoreSettings();
    Sender->CloseSelector();
    TakeCatalogue();
    SetScope();
    // The points and figures of the new quantity at once, also on hold.
    DrawScope();
    ShowStatistics();
    if (KQGlobal)
        KQGlobal->SettingsChanged(true, 0);
}

void TKQLogFrame::bnClrResCurveClick() { KQResList.Clear(); }

void TKQLogFrame::bnSaveResultsClick()
{
    TakeCatalogue();
    // Remembers whether the operator had already put measuring on hold, so that the last step
    // restores that state instead of simply starting again.
    const bool stopped = KQGlobal && KQGlobal->IsMeasuringStopped();
    // While on hold WMCalculated adds no records, so the log does not grow while the file dialog
    // is open.
    if (KQGlobal)
        KQGlobal->SetIsMeasuringStopped(true);
    DelayMs(1000);
    const QString folder = GetExeFolder();
    // Proposes a name in the program folder; the dialog may replace it through the same variable.
    QString name = UniqueFileName(QDir(folder).filePath(QStringLiteral("Log.csv")));
    if (PromptForFileName(name, KQLogFrameTexts().SFilter, QStringLiteral("CSV"),
                          KQLogFrameTexts().SSaveRawDataTitle, folder, true))
        KQResList.WriteToFile(name);
    // Outside the if above, so a cancelled dialog ends the hold too.
    if (KQGlobal)
        KQGlobal->SetIsMeasuringStopped(stopped);
}

void TKQLogFrame::bnSaveRawDataClick()
{
    if (KQGlobal)
        KQGlobal->SaveRawData();
}

void TKQLogFrame::bnLoadRawDataClick()
{
    QString name;
    if (!PromptForFileName(name, KQLogFrameTexts().SFilter, QStringLiteral("DCSV"),
                           KQLogFrameTexts().SLoadRawDataTitle, GetExeFolder(), false))
        return;
    LoadRawData(name);
}

bool TKQLogFrame::LoadRawData(const QString& FileName)
{
    // Restores the cursor on every way out of the function, the early returns included.
    struct TWaitCursor {
        TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
        ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    } wait;
    FCaption = Format(KQLogFrameTexts().SCaption, FileName);
    setWindowTitle(FCaption);
    // 2. The words, bounded by what the file holds.
    TRawDataChannels chs;
    int32_t n = 0;
    QString error;
    if (!ReadDataFile(FileName, chs, n, &error)) {
        ShowMessage(error);
        return false;
    }
    // The first channel must really hold n words, because AssignRawData is given its pointer
    // together with n.
    if (n <= 0 || chs.empty() || chs[0].size() < size_t(n)) {
        ShowMessage(Format(KQLogFrameTexts().SNoRawDataWords, FileName));
        return false;
    }
    if (!KQGlobal)
        return false;
    TKQGlobal& G = *KQGlobal;
    T63xxDeviceAbstract* dev = MeasDevice;

    // 3. The companion's settings, checked against the sensor tables before
    // anything is changed.
    const QString cfg = CompanionFile(FileName);
    const TIniFile ini(cfg);
    TCalcSettings calc = G.CalcSettings();
    // Keeps the index within the four positions 0 to 3 of RefComponent: a CapSwitch of 5 would use
    // 3.
    const int cap = std::clamp(int(calc.CapSwitch), 0, 3);
    TRawDataSettings s;
    // Starts from the values in force. Shunts and gains taken over this way still pass the table
    // checks below, just like values from the file.
    s.Cn = calc.RefComponent[cap];
    if (dev) {
        s.RefShunt = dev->RangeREF();
        s.RefGain = int(dev->GainREF());
        s.TestShunt = dev->RangeTEST();
        s.TestGain = int(dev->GainTEST());
    }
    const QString sec = QStringLiteral("Settings");
    QString bad;
    if (ini.ValueExists(sec, QStringLiteral("Cn"))) {
        // Accepts a finite number above zero. Otherwise bad takes the key's name, which skips the
        // remaining checks and is shown in the message.
        double cn = 0;
        if (!TIniFile::IniStrToFloat(ini.ReadString(sec, QStringLiteral("Cn")).trimmed(), cn) || !std::isfinite(cn) ||
            cn <= 0)
            bad = QStringLiteral("Cn");
        else
            s.Cn = cn;
    }
    // Each row names a key, where its value goes, whether it is a shunt or a gain, and whose table
    // decides. "Test.GainIdx" is thus checked against the gains of the test sensor.
    const struct {
        const char* Key;
        int* Value;
        bool Shunt;
        bool Ref;
    } keys[] = {{"Ref.ShuntIdx", &s.RefShunt, true, true},
                {"Ref.GainIdx", &s.RefGain, false, true},
                {"Test.ShuntIdx", &s.TestShunt, true, false},
                {"Test.GainIdx", &s.TestGain, false, false}};
    {
        // Held while the tables of both sensors are read, and released before the message box or
        // any change.
        std::lock_guard<std::recursive_mutex> r(G.RangeLock());
        for (const auto& k : keys) {
            if (!bad.isEmpty())
                break;
            const QString key = QString::fromLatin1(k.Key);
            const TCurrentSensor* sensor = k.Ref ? G.Ref.get() : G.Test.get();
            // A key fails when its text is no integer, when the sensor does not exist, or when the
            // sensor's table lacks the value. The first failure ends the loop.
            if (!CompanionInt(ini, key, *k.Value) || !sensor ||
                !(k.Shunt ? ShuntKnown(*sensor, *k.Value) : GainKnown(*sensor, *k.Value)))
                bad = key;
        }
    }
    if (!bad.isEmpty()) {
        ShowMessage(Format(KQLogFrameTexts().SBadRawDataSettings, cfg, bad));
        return false;
    }

    // The first channel's words into the engine's raw-data buffer; the
    // unit's block (first in the lock order) is held while the buffer may
    // be created or replaced.
    {
        // Declared outside the if so that the lock, once taken, lasts to the end of the block. It
        // stays empty when there is no unit or the unit has no buffer.
        std::optional<TRawDataLock> blockLock;
        if (dev && dev->RawData())
            blockLock.emplace(*dev->RawData());
        // An existing buffer is reused. A new one is sized for n words and belongs to the unit's
        // channel, or to channel 0 without a unit.
        if (!G.RawData)
            G.RawData = std::make_unique<TFWRawData>(dev ? int32_t(dev->TxChannel()) : 0, n);
        TRawDataLock own(*G.RawData);
        G.RawData->AssignRawData(chs[0].data(), n);
    }
    // Changes one entry of the copy, that of the selected capacitor; the other settings go back as
    // they were read.
    calc.RefComponent[cap] = s.Cn;
    G.SetCalcSettings(calc);
    // Must come before the ranges are set, or automatic ranging could replace the file's ranges
    // with its own.
    G.SetEnableAutoRange(false);
    if (dev) {
        dev->SetRangeREF(s.RefShunt);
        dev->SetGainREF(TFWGains(s.RefGain));
        dev->SetRangeTEST(s.TestShunt);
        dev->SetGainTEST(TFWGains(s.TestGain));
    }
    // 4.
    G.SettingsChanged(true, 0);
    // Averages gathered from the earlier data must not mix with the loaded data.
    G.ResetAverages(false);
    return true;
}

// ---------------------------------------------------------------------------
// Bus

void TKQLogFrame::WndProc(TMessage& Msg)
{
    // Messages other than these four are ignored.
    switch (Msg.Msg) {
    case wm_Calculated:
        WMCalculated();
        break;
    case wm_SettingsChanged:
        WMSettingsChanged(Msg.LParam);
        break;
    case wm_StartupFinished:
        WMStartupFinished();
        break;
    case wm_LanguageChanged:
        WMLanguageChanged();
        break;
    default:
        break;
    }
}

void TKQLogFrame::WMCalculated()
{
    if (!KQGlobal)
        return;
    TKQGlobal& G = *KQGlobal;
    TakeCatalogue();
    // Runs at the first result after construction or a language change. It comes before the
    // recording test, so captions and selections are restored even when nothing is logged.
    if (First)
        LoadSettings();
    // The delay is checked when a result arrives, so the curve is cleared by the first one after
    // it has passed. That result may then become the first record of the emptied log.
    if (FClearCurveTicks != 0 && TicksSince(FClearCurveTicks) > ClearDelayMs) {
        KQResList.Clear();
        SetScope();
        FClearCurveTicks = 0;
    }
    First = false;
    // Taken before the result set's lock: the validity reads the working
    // set, which comes before the copy in the lock order.
    if (!Recording() || G.IsMeasuringStopped() || !LogDataValid(G))
        return;
    // Picks the set to log from: the mixed results while that detection mode is on, else the copy
    // of the working results. Either may not exist yet.
    TKQResultsExt* set = G.IsDetectPhiSensorMixed.load() ? G.MixedResults.get() : G.CopyKQResults.get();
    if (!set)
        return;
    RKQgDResults record;
    {
        // Held just for the copy. Drawing and statistics work on the local record, so they do not
        // keep the result set locked.
        std::lock_guard<TKQResultsExt> l(*set);
        record = set->Values;
    }
    AddNewResults(record);
}

void TKQLogFrame::WMSettingsChanged(LPARAM Reason)
{
    // Other reasons need nothing here, since WMCalculated refreshes the catalogue with each result
    // anyway.
    if (Reason == lpUserModeChanged)
        TakeCatalogue();
}

void TKQLogFrame::WMStartupFinished()
{
    FClearCurveTicks = TickCount();
    // A tick count of exactly 0 would read as "nothing pending", so it is moved to 1.
    if (FClearCurveTicks == 0)
        FClearCurveTicks = 1;
}

void TKQLogFrame::WMLanguageChanged()
{
    TakeCatalogue();
    // The next result runs LoadSettings again, which takes the axis captions afresh from the
    // catalogue's titles.
    First = true;
}
