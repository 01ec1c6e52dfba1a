/*
 * Computes what the main window shows from plain input values: the function keys with their
 * captions, the alarm text and its actions, the title and the layout. No widget or device is
 * touched here; the results are returned as values. Captions and key states belong together,
 * because a state is the position in that key's caption list, so neither may be reordered alone.
 * ApplicableAlarms lists the alarms by rank, and ComputeAlarm picks the text to show from that
 * list and merges the actions.
 */
#include "app/KQMainKeys.h"

#include "core/KQConsts.h"
#include "engine/KQ63xxGlobals.h"

#include <Qt>

#include <algorithm>
#include <cmath>

namespace {

// Wraps each caption as an item such as "Hold",-1. Empty captions become items too, so the ones
// after them keep their position.
QStringList Lines(std::initializer_list<const char*> Captions)
{
    QStringList l;
    for (const char* c : Captions)
        l << QStringLiteral("\"%1\",-1").arg(QString::fromUtf8(c));
    return l;
}

}  // namespace

QStringList KQMainPageCaptions()
{
    return {QStringLiteral("Setup"),    QStringLiteral("C Tanδ"),      QStringLiteral("DC Resistivy"),
            QStringLiteral("Sequence"), QStringLiteral("1394 Info"),   QStringLiteral("Scope"),
            QStringLiteral("Calibration"), QStringLiteral("Data History")};
}

// Key counts from 1, while TKQMainKeys::F counts from 0. The position in the list is the key's
// state: state 7 of key 1 is "Stop Test". Other keys get an empty list.
QStringList FunctionKeyCaptionItems(int Key)
{
    switch (Key) {
    case 1:
        return Lines({"High Voltage  ON", "HV OFF", "Start Sequence", "", "Hold", "Run", "StartTest", "Stop Test"});
    case 2:
        return Lines({"High Voltage  OFF", "Stop Sequence", "Meas Start", "Meas Stop", "", "Start Shorting",
                      "Stop Shorting", ""});
    case 3:
        return Lines({"Start at    Selected", "Service      Setup  ", "Main", "", "Signal Analysis"});
    case 4:
        return Lines({"About", "Device Settings", "", "", "More  Analysis", " Extd. Noise Reduction",
                      " Extd. Noise Reduction"});
    case 5:
        return Lines({"", "Hold", "Run", "Tools", "Edit Note", "New Series", "Delete Row(s)", "Delete All Rows"});
    case 6:
        return Lines({"File      Manager", "Toolbox", "Toolbox"});
    default:
        return {};
    }
}

QStringList CloseButtonCaptionItems()
{
    // State 0 is the button's own face (a cross).
    return Lines({"X", "Exit to Windows", "Shut Down "});
}

namespace {

// A key with one face: the lowest and highest state are the same, so there is nothing to change
// to.
TKQKeyState Fixed(int State, bool Enabled = true)
{
    TKQKeyState k;
    k.StateMin = k.StateMax = k.State = State;
    k.Enabled = Enabled;
    return k;
}

TKQKeyState Range(int Min, int Max, int State, bool Enabled)
{
    TKQKeyState k;
    k.StateMin = Min;
    k.StateMax = Max;
    k.State = State;
    k.Enabled = Enabled;
    return k;
}

TKQKeyState Tools()
{
    TKQKeyState k = Fixed(F5Tools);
    k.Popup = true;
    k.PopupMin = F5ToolsFirst;
    k.PopupMax = F5ToolsLast;
    return k;
}

}  // namespace

TKQMainKeys ComputeFunctionKeys(const TKQMainKeyInputs& In)
{
    TKQMainKeys K;
    // State 0 is the cross and the popup starts at 1. In simulation the top state is 1, which
    // leaves "Exit to Windows"; otherwise 2 adds "Shut Down".
    K.Close = Range(0, In.Simulation ? 1 : 2, 0, true);
    K.Close.Popup = true;
    K.Close.PopupMin = 1;
    K.Close.PopupMax = K.Close.StateMax;
    K.MinimizeEnabled = !In.HVOn;
    K.MeasDataVisible = In.InService;
    // Each page is visible in one mode only: service pages while in service, the others outside
    // it.
    for (int p = 0; p < KQMainPageCount; ++p)
        K.TabVisible[size_t(p)] = In.InService == IsServicePage(p);
    auto& F = K.F;
    const bool local = !In.Remote;

    if (In.InService) {
        // With an external AC source F1 only resumes measuring; else it
        // switches the high voltage and shows what it does. A controller's
        // rights never take the operator's "HV OFF" away.
        F[0] = In.ExternalACSource ? Fixed(F1Blank, local) : Range(0, 1, In.HVOn ? 1 : 0, local || In.HVOn);
        // F2 names what a press will do: on hold it is state 2, "Meas Start", otherwise state 3,
        // "Meas Stop".
        F[1] = Range(2, 3, In.Hold ? 2 : 3, local);
        F[2] = Fixed(2, local);
        F[3] = Fixed(F4Blank + 1, In.TavinOrOilTester && local);
        // F5 names the present condition instead, "Hold" or "Run", and stays live under a remote
        // controller.
        F[4] = Range(1, 2, In.Hold ? 1 : 2, true);
        F[5] = Range(1, 2, In.ToolBar ? 1 : 2, local);
        // Leaves before the page rules, which would overwrite the service keys.
        return K;
    }

    // Defaults for F3 to F6, which the pages below change where needed. F1 and F2 have none, so
    // each case must set both.
    F[2] = Fixed(F3Blank, local);
    F[3] = Fixed(F4Blank, local);
    F[4] = Fixed(F5Blank);
    F[5] = Fixed(0, local);
    // The common part of the DC rule: the C tan delta voltage is off, no
    // sequence of the selected heating runs and nobody holds the mark.
    const bool dcFree = !In.HVOn && !In.SequenceRunsSelected && !In.HVOwned;
    switch (In.Page) {
    case mpSetup:
        F[0] = Fixed(F1Blank);
        F[1] = Fixed(F2Blank);
        // Sets only the state; Enabled keeps the default from above, so the key stays off under a
        // remote controller.
        F[2].State = F[2].StateMin = F[2].StateMax = In.Expert ? 1 : F3Blank;
        F[3].State = F[3].StateMin = F[3].StateMax = 0;
        break;
    case mpManual: {
        // The solid place needs no cell, a liquid place does. A DC test, a sequence of the
        // selected heating or a held owner mark also bars switching on.
        const bool canSwitchOn = (In.SelectedHeating == mhSolid || In.CellSelected) && !In.DCTestRuns &&
                                 !In.SequenceRunsSelected && !In.HVOwned;
        // While the voltage is on, F1 is live whatever the other conditions say, so that it can be
        // switched off.
        F[0] = Range(0, 1, In.HVOn ? 1 : 0, In.HVOn || canSwitchOn);
        F[1] = Fixed(F2Blank);
        // "Signal Analysis" is live only when its window is in the program.
        F[2].State = F[2].StateMin = F[2].StateMax = 4;
        F[2].Enabled = local && In.SignalAnalysisAvailable;
        F[4] = Tools();
        break;
    }
    case mpMegaOhm:
        // Test and shorting exclude each other, but whichever runs can be stopped. While a test
        // runs, F1 is live at state 7, "Stop Test", and F2 shows state 5, "Start Shorting",
        // disabled.
        F[0] = Range(6, 7, In.DCTestRuns ? 7 : 6, In.DCTestRuns || (In.DCAllowTest && !In.DCShorting && dcFree));
        F[1] = Range(5, 6, In.DCShorting ? 6 : 5, In.DCShorting || (In.DCAllowTest && !In.DCTestRuns && dcFree));
        F[4] = Tools();
        break;
    case mpSequence:
        // Both keys stop the running sequences; they are live only then, also
        // under a controller (its rights never take the operator's stop away).
        F[0] = Fixed(F1Blank, In.AnySequenceRuns);
        F[1] = Fixed(F2Blank, In.AnySequenceRuns);
        break;
    default:
        F[0] = Fixed(F1Blank);
        F[1] = Fixed(F2Blank);
        break;
    }
    return K;
}

// The order of the tests is the rank of the alarms: ComputeAlarm shows the first item that is not
// hidden, so moving a block changes which text wins.
std::vector<TKQAlarmItem> ApplicableAlarms(const TKQAlarmInputs& In)
{
    using namespace KQConsts;
    std::vector<TKQAlarmItem> items;
    // The reference points into the vector and is valid only until the next add, which may move
    // the items. Set the flags before adding another alarm.
    const auto add = [&items](TKQAlarm Id, const QString& Text) -> TKQAlarmItem& {
        items.push_back(TKQAlarmItem{Id, Text});
        return items.back();
    };
    if (!In.BoxSimulated && !In.BoxOpen)
        add(TKQAlarm::BoxMissing, S6351NotConnected()).LostLink = true;
    if (In.BoxEmergency) {
        TKQAlarmItem& i = add(TKQAlarm::Emergency, (In.Interlock1Open || In.Interlock2Open)
                                                       ? QStringLiteral("Emergency or Interlock not connected.")
                                                       : QStringLiteral("Emergency"));
        i.Emergency = i.AllHeatingsOff = i.StopSequences = true;
    }
    // A trip the box did not report: its link was lost (the switch-off and
    // the stop are the same).
    if (In.CurrentTrip) {
        // A trip stops the sequences but leaves the heatings on, unlike an emergency.
        TKQAlarmItem& i = add(TKQAlarm::CurrentTrip, In.CurrentTripNotRead ? S6351NotConnected() : S6351CurrentTrip());
        i.StopSequences = true;
        i.LostLink = In.CurrentTripNotRead;
    }
    if (!In.UnitSimulatedOrConnected)
        add(TKQAlarm::UnitMissing, S6350NotConnected()).LostLink = true;
    if (!In.BoxSimulated && In.SolidCableSwitched)
        add(TKQAlarm::SolidCable, QStringLiteral("Solid Control cable switched"));
    if (In.Old4889CableUsed)
        add(TKQAlarm::OldCable, QStringLiteral("Old 4889 Heater Cable is plugged in"));
    // The box finds the liquid cells' cables switched by their own channels:
    // their heaters go off whatever place is selected (a heater regulating
    // on the wrong sensor is not made safe by the place the screen shows);
    // the text is shown while a liquid place is selected.
    if (In.RegTempCableSwitched) {
        TKQAlarmItem& i = add(TKQAlarm::RegTempCables, QStringLiteral("Temp/Reg Cables switched"));
        i.LiquidHeatingsOff = true;
        i.Hidden = In.SelectedHeating == mhSolid;
    }
    if (In.DUTShorted)
        add(TKQAlarm::DCTrip, S6351DUTShorted()).StopSequences = true;
    if (In.Watchdog)
        add(TKQAlarm::Watchdog, QStringLiteral("6351 Watchdog"));
    // The run of the heating that held the voltage ends all the same (the
    // main window's ShowAlarms), not every run.
    if (!In.HVOffItself.isEmpty())
        add(TKQAlarm::HVOffItself, In.HVOffItself);
    if (In.UnitSendsNoValues)
        add(TKQAlarm::NoValues, In.NoValuesReason.isEmpty() ? TKQGlobal::NoResultsText() : In.NoValuesReason);
    return items;
}

TKQAlarmResult ComputeAlarm(const TKQAlarmInputs& In)
{
    TKQAlarmResult R;
    const std::vector<TKQAlarmItem> items = ApplicableAlarms(In);
    // Hidden items are passed over for the text only; the loop below still applies their actions.
    const auto shown = std::find_if(items.begin(), items.end(), [](const TKQAlarmItem& i) { return !i.Hidden; });
    // A lost link gives way to the message that the source did not switch off, which matters more
    // to the operator. Items without LostLink, such as an emergency, keep their own text.
    if (shown != items.end())
        R.Text = shown->LostLink && In.HVOffNotTaken && !In.HVOffItself.isEmpty() ? In.HVOffItself : shown->Text;
    for (const TKQAlarmItem& i : items) {
        if (i.Emergency)
            R.Emergencies << i.Text;
        // The first item that needs heatings off supplies the reason. This test must stay ahead of
        // the two lines that set the flags, or no reason would be stored. With an emergency and
        // switched Temp/Reg cables, the reason is the emergency and both flags are set.
        if ((i.AllHeatingsOff || i.LiquidHeatingsOff) && !R.AllHeatingsOff && !R.LiquidHeatingsOff)
            R.HeatingsOffReason = i.Text;
        R.AllHeatingsOff |= i.AllHeatingsOff;
        R.LiquidHeatingsOff |= i.LiquidHeatingsOff;
        // Here too the first item wins: an emergency together with a current trip gives the
        // emergency as the stop reason.
        if (i.StopSequences && !R.StopSequences) {
            R.StopSequences = true;
            R.StopReason = i.Text;
        }
    }
    // During an emergency the interlocks are already covered by its text. Otherwise an open
    // interlock replaces whatever text was chosen; with both open the text is "Interlock #2",
    // while Emergencies holds both.
    if (!In.BoxEmergency) {
        for (int i = 1; i <= 2; ++i) {
            if (i == 1 ? In.Interlock1Open : In.Interlock2Open) {
                R.Text = QStringLiteral("Interlock #%1").arg(i);
                R.Emergencies << R.Text;
            }
        }
    }
    return R;
}

// The parts are joined in a fixed order. For model M, simulated, with a changed document a.xml,
// the result is "M -Simulated- a.xml(modified)"; a running sequence and hold are added after that.
QString ComposeTitle(const TKQTitleInputs& In)
{
    QString t = In.ModelName;
    if (In.Expert)
        t += QStringLiteral(" - ") + QStringLiteral(" Build ") + In.BuildNumber;
    if (In.Remote)
        t += QStringLiteral(" -Remote Controlled-");
    if (In.Simulation)
        t += QStringLiteral(" -Simulated-");
    t += QLatin1Char(' ') + In.DocumentName;
    if (In.Modified)
        t += QStringLiteral("(modified)");
    if (In.SequenceRuns)
        t += QStringLiteral(" -Running-");
    if (In.Hold)
        t += QStringLiteral(" -Hold");
    return t;
}

TKQTitleColours TitleColours(bool HVOn)
{
    if (HVOn)
        return {clYellow, RGBColor(255, 0, 0), RGBColor(202, 0, 0), RGBColor(132, 0, 0)};
    return {clWhite, RGBColor(117, 116, 255), RGBColor(0, 0, 255), RGBColor(0, 0, 128)};
}

// Maps the keyboard's F5 to F10 to function keys 1 to 6, so F7 gives 3. It returns 0 for other
// keys and relies on Qt numbering these keys in sequence.
int FunctionKeyOfKeyboard(int QtKey)
{
    if (QtKey >= Qt::Key_F5 && QtKey <= Qt::Key_F10)
        return QtKey - Qt::Key_F5 + 1;
    return 0;
}

int PageOfAltDigit(int Digit)
{
    // The digits do not follow the order of the page captions: 3 is the Sequence page and 4 the DC
    // page. Digits outside 1 to 8 give -1.
    static constexpr int Map[8] = {mpSetup, mpManual, mpSequence, mpMegaOhm,
                                   mp1394Info, mpScope, mpCalibration, mpDataHistory};
    return Digit >= 1 && Digit <= 8 ? Map[Digit - 1] : -1;
}

bool ServiceCodeAccepted(const QString& Entry, const QString& SerialNr)
{
    bool ok = false;
    const int code = Entry.trimmed().toInt(&ok);
    // ok must be tested, because toInt returns 0 for text that is not a number.
    if (ok && code == KQServiceAccessCode)
        return true;
    // An empty serial number is ruled out first, since an empty entry would otherwise match it.
    // The entry is compared untrimmed here, but without regard to case.
    return !SerialNr.isEmpty() && Entry.compare(SerialNr, Qt::CaseInsensitive) == 0;
}

QRect FunctionKeyRect(int I, int PanelClientWidth, int KeyHeight)
{
    const int w = (PanelClientWidth - 24) / 6;
    return QRect((I - 1) * w + 4 * I, 3, w, KeyHeight);
}

int TabExtent(int PageControlClientHeight)
{
    return PageControlClientHeight / 4 - 2;
}

// Places the buttons from the right edge inwards, each one next to the last. At width 1024 with
// buttons of 32, Close is at 992, Minimize 960, Help 928, ScreenShot 896, and the alarm field ends
// at 894.
TKQTopButtons TopButtonLefts(int ClientWidth, int ButtonWidth)
{
    TKQTopButtons b;
    b.Close = ClientWidth - ButtonWidth;
    b.Minimize = b.Close - ButtonWidth;
    b.Help = b.Minimize - ButtonWidth;
    b.ScreenShot = b.Help - ButtonWidth;
    b.AlarmRight = b.ScreenShot - 2;
    return b;
}

// Stacks the parts from the top: title bar, optional measuring data, pages, key panel. At design
// height they take 32, 130 and 70 pixels, so the pages get the client height less 102, or less 232
// with measuring data.
TKQMainLayout MainLayout(int ClientWidth, int ClientHeight, bool MeasDataVisible)
{
    const double wr = double(ClientWidth) / KQMainDesignWidth;
    const double hr = double(ClientHeight) / KQMainDesignHeight;
    auto sy = [&](int v) { return int(std::lround(v * hr)); };
    auto sx = [&](int v) { return int(std::lround(v * wr)); };
    TKQMainLayout L;
    // Scaled by height and also used as the button width, so the top buttons stay square in any
    // window shape.
    const int bar = sy(32);
    const TKQTopButtons b = TopButtonLefts(ClientWidth, bar);
    L.Close = QRect(b.Close, 0, bar, bar);
    L.Minimize = QRect(b.Minimize, 0, bar, bar);
    L.Help = QRect(b.Help, 0, bar, bar);
    L.ScreenShot = QRect(b.ScreenShot, 0, bar, bar);
    L.TitleBar = QRect(0, 0, b.ScreenShot, bar);
    const int alarmWidth = sx(330);
    L.Alarms = QRect(b.AlarmRight - alarmWidth, sy(3), alarmWidth, bar - 2 * sy(3));
    const int panelHeight = sy(70);
    L.Panel = QRect(0, ClientHeight - panelHeight, ClientWidth, panelHeight);
    // FunctionKeyRect starts the keys 3 pixels down, so taking off 6 leaves 3 below them as well.
    L.KeyHeight = panelHeight - 6;
    // Measured up from the panel, so the bar lies over the lowest strip of Pages, which is not
    // shortened for it.
    L.Progress = QRect(sx(4), L.Panel.top() - sy(18), ClientWidth - 2 * sx(4), sy(16));
    int top = bar;
    L.TabDepth = sx(72);
    if (MeasDataVisible) {
        const int h = sy(130);
        // Stops short of the right edge by the tab depth, so the data does not extend over the tab
        // column's width.
        L.MeasData = QRect(0, top, ClientWidth - L.TabDepth, h);
        top += h;
    }
    L.Pages = QRect(0, top, ClientWidth, L.Panel.top() - top);
    L.TabExtent = TabExtent(L.Pages.height());
    return L;
}
