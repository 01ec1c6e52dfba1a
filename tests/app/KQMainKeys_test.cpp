// The main window's rules as plain functions: alarm priority, title text and
// colours, keyboard maps, the service access check and the geometry.
#include "app/KQMainKeys.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Starts from inputs that raise no alarm, as the row "none" checks, so whatever a test sees comes
// from the fields it changes afterwards.
TKQAlarmInputs KeysAlarmBase()
{
    // The fields not set here keep the defaults of TKQAlarmInputs; the tests count on those
    // defaults raising nothing.
    TKQAlarmInputs in;
    in.BoxOpen = true;
    in.UnitSimulatedOrConnected = true;
    // A liquid heating matters here: with mhSolid selected the text "Temp/Reg Cables switched" is
    // withheld, and the list's cable row would fail.
    in.SelectedHeating = mhLiquid1;
    return in;
}

// One condition of the list alone: its text and its actions (LostLink: the
// text names a lost link).
struct TKeysAlarmRow {
    // Labels the failure messages, but SwitchOffNotTakenIsToldInPlaceOfALostLink also finds its
    // row by the start "the source's own", so that label cannot be reworded alone.
    const char* What;
    // Changes the inputs in place. A row of the list may touch only the fields of its own
    // condition, because the pair test applies two rows to the same inputs.
    std::function<void(TKQAlarmInputs&)> Set;
    const char* Text;
    // The number of emergency texts expected, not the texts themselves; the pair test adds the
    // numbers of two rows.
    int Emergencies;
    // Independent expectations: an emergency expects AllOff with LiquidOff false, so one flag does
    // not imply the other.
    bool AllOff, LiquidOff, Stop;
    bool LostLink = false;
};

// The conditions of the list in its order, each alone.
std::vector<TKeysAlarmRow> KeysAlarmList()
{
    // The order of the rows is itself an expectation: the pair test takes the earlier row as the
    // one whose text is shown. A new condition has to be inserted at its rank, not appended.
    return {
        {"box gone", [](TKQAlarmInputs& i) { i.BoxOpen = false; }, "6351 not connected.", 0, false, false, false,
         true},
        {"emergency", [](TKQAlarmInputs& i) { i.BoxEmergency = true; }, "Emergency", 1, true, false, true},
        {"current trip", [](TKQAlarmInputs& i) { i.CurrentTrip = true; }, "AC Current Trip (I > 5mA)", 0, false,
         false, true},
        {"unit missing", [](TKQAlarmInputs& i) { i.UnitSimulatedOrConnected = false; }, "6350 not connected.", 0,
         false, false, false, true},
        {"solid cable", [](TKQAlarmInputs& i) { i.SolidCableSwitched = true; }, "Solid Control cable switched", 0,
         false, false, false},
        {"old cable", [](TKQAlarmInputs& i) { i.Old4889CableUsed = true; }, "Old 4889 Heater Cable is plugged in", 0,
         false, false, false},
        {"reg/temp cables", [](TKQAlarmInputs& i) { i.RegTempCableSwitched = true; }, "Temp/Reg Cables switched", 0,
         false, true, false},
        {"DC trip", [](TKQAlarmInputs& i) { i.DUTShorted = true; }, "DC Current Trip (I > 3mA)", 0, false, false,
         true},
        {"watchdog", [](TKQAlarmInputs& i) { i.Watchdog = true; }, "6351 Watchdog", 0, false, false, false},
        {"the source's own switch-off",
         [](TKQAlarmInputs& i) { i.HVOffItself = QStringLiteral("AC Over-Voltage, HV switched off"); },
         "AC Over-Voltage, HV switched off", 0, false, false, false},
        {"no values", [](TKQAlarmInputs& i) { i.UnitSendsNoValues = true; }, "6350 sends no values.", 0, false,
         false, false},
    };
}

// Compares one result with a row's expectations. The checks are not fatal, so a wrong field
// neither hides the others nor ends the loop over the rows; What tells which row failed.
void ExpectKeysAlarm(const TKQAlarmResult& a, const QString& Text, int Emergencies, bool AllOff, bool LiquidOff,
                     bool Stop, const std::string& What)
{
    EXPECT_EQ(a.Text, Text) << What;
    EXPECT_EQ(a.Emergencies.size(), Emergencies) << What;
    EXPECT_EQ(a.AllHeatingsOff, AllOff) << What;
    EXPECT_EQ(a.LiquidHeatingsOff, LiquidOff) << What;
    EXPECT_EQ(a.StopSequences, Stop) << What;
    // The reason and the flag have to agree: a stop without a reason fails, and so does a reason
    // without a stop.
    EXPECT_EQ(a.StopReason.isEmpty(), !Stop) << What;
}

}  // namespace

// Each condition alone, and the cases around the list.
TEST(KQMainAlarms, PriorityListAndItsActions)
{
    std::vector<TKeysAlarmRow> rows = KeysAlarmList();
    // These cases combine inputs or change the selection, so they have no rank of their own and
    // stay out of KeysAlarmList, where the pair test would combine them.
    const TKeysAlarmRow more[] = {
        {"none", [](TKQAlarmInputs&) {}, "", 0, false, false, false},
        {"simulated box is never missing", [](TKQAlarmInputs& i) { i.BoxOpen = false; i.BoxSimulated = true; }, "",
         0, false, false, false},
        {"emergency with interlock open (interlock text not added)",
         [](TKQAlarmInputs& i) { i.BoxEmergency = i.Interlock2Open = true; },
         "Emergency or Interlock not connected.", 1, true, false, true},
        {"solid cable of a simulated box is no alarm",
         [](TKQAlarmInputs& i) { i.SolidCableSwitched = i.BoxSimulated = true; }, "", 0, false, false, false},
        {"reg/temp cables with solid selected: their text falls through to the next, the liquid heaters go off",
         [](TKQAlarmInputs& i) {
             // The watchdog is set as well so that a lower condition is there to supply the text
             // once the cable text is withheld.
             i.RegTempCableSwitched = i.Watchdog = true;
             i.SelectedHeating = mhSolid;
         },
         "6351 Watchdog", 0, false, true, false},
        {"reg/temp cables alone with solid selected: no text, the liquid heaters go off",
         [](TKQAlarmInputs& i) {
             i.RegTempCableSwitched = true;
             i.SelectedHeating = mhSolid;
         },
         "", 0, false, true, false},
        {"a trip input not read names the lost link, with the trip's stop",
         [](TKQAlarmInputs& i) { i.CurrentTrip = i.CurrentTripNotRead = i.Watchdog = true; }, "6351 not connected.",
         0, false, false, true},
        {"a trip input not read with the source's off not taken: that is told",
         [](TKQAlarmInputs& i) {
             // Differs from the row before by the source's off not taken: its text now replaces
             // "6351 not connected.", while CurrentTrip still stops the runs.
             i.CurrentTrip = i.CurrentTripNotRead = i.HVOffNotTaken = true;
             i.HVOffItself = QStringLiteral("AC source does not switch off");
         },
         "AC source does not switch off", 0, false, false, true},
        {"the reason of an off that took stays below a lost link",
         [](TKQAlarmInputs& i) {
             // HVOffNotTaken stays false here, so the reason keeps its normal rank, below the
             // missing unit.
             i.UnitSimulatedOrConnected = false;
             i.HVOffItself = QStringLiteral("AC Over-Voltage, HV switched off");
         },
         "6350 not connected.", 0, false, false, false},
        {"the source's off not taken stays below an emergency",
         [](TKQAlarmInputs& i) {
             i.BoxEmergency = i.HVOffNotTaken = true;
             i.HVOffItself = QStringLiteral("AC source does not switch off");
         },
         "Emergency", 1, true, false, true},
        {"interlock 1 replaces a listed alarm", [](TKQAlarmInputs& i) { i.Interlock1Open = i.Watchdog = true; },
         "Interlock #1", 1, false, false, false},
        {"interlock 2 replaces interlock 1", [](TKQAlarmInputs& i) { i.Interlock1Open = i.Interlock2Open = true; },
         "Interlock #2", 2, false, false, false},
    };
    rows.insert(rows.end(), std::begin(more), std::end(more));
    for (const TKeysAlarmRow& r : rows) {
        // Fresh inputs for each row, because the setters do not put back what an earlier row
        // changed.
        TKQAlarmInputs in = KeysAlarmBase();
        r.Set(in);
        ExpectKeysAlarm(ComputeAlarm(in), QString::fromUtf8(r.Text), r.Emergencies, r.AllOff, r.LiquidOff, r.Stop,
                        r.What);
    }
    // The reasons the actions carry: each emergency's own text, the runs
    // stopping for the first condition that stops them.
    TKQAlarmInputs in = KeysAlarmBase();
    // The missing box supplies the text but neither an emergency nor a stop, so the text and the
    // stop reason come from different conditions.
    in.BoxOpen = false;
    in.BoxEmergency = in.CurrentTrip = in.DUTShorted = true;
    const TKQAlarmResult a = ComputeAlarm(in);
    EXPECT_EQ(a.Text, QStringLiteral("6351 not connected."));
    EXPECT_EQ(a.Emergencies, QStringList{QStringLiteral("Emergency")});
    EXPECT_EQ(a.StopReason, QStringLiteral("Emergency"));
    // Clearing the highest stopping condition uncovers the next: "Emergency", then the AC trip,
    // then the DC trip. The box stays missing throughout and never becomes the stop reason.
    in.BoxEmergency = false;
    EXPECT_EQ(ComputeAlarm(in).StopReason, QStringLiteral("AC Current Trip (I > 5mA)"));
    in.CurrentTrip = false;
    EXPECT_EQ(ComputeAlarm(in).StopReason, QStringLiteral("DC Current Trip (I > 3mA)"));
    // The heaters go off for the first condition that switches them off.
    in = KeysAlarmBase();
    in.RegTempCableSwitched = true;
    // With solid selected the line shows no cable text, yet the switch-off of the liquid heaters
    // still has to carry its reason.
    in.SelectedHeating = mhSolid;
    EXPECT_EQ(ComputeAlarm(in).HeatingsOffReason, QStringLiteral("Temp/Reg Cables switched"));
    in.BoxEmergency = true;
    EXPECT_EQ(ComputeAlarm(in).HeatingsOffReason, QStringLiteral("Emergency"));
    EXPECT_TRUE(ComputeAlarm(KeysAlarmBase()).HeatingsOffReason.isEmpty());
}

// Two conditions at once, every pair of the list: the line shows the one
// that stands first, and the actions of both are taken (a DC trip under the
// cable alarm stops the runs, the cable alarm under "6350 not connected."
// switches the liquid heatings off).
TEST(KQMainAlarms, EveryConditionThatAppliesActs)
{
    const std::vector<TKeysAlarmRow> list = KeysAlarmList();
    for (size_t u = 0; u < list.size(); ++u) {
        // Starting at u + 1 takes each pair once with the higher rank as upper; the 11 rows give
        // 55 pairs.
        for (size_t l = u + 1; l < list.size(); ++l) {
            const TKeysAlarmRow& upper = list[u];
            const TKeysAlarmRow& lower = list[l];
            TKQAlarmInputs in = KeysAlarmBase();
            upper.Set(in);
            lower.Set(in);
            // Only the text depends on rank. For the emergency above the missing unit: text
            // "Emergency", 1 + 0 emergencies, all heatings off and the runs stopped.
            ExpectKeysAlarm(ComputeAlarm(in), QString::fromUtf8(upper.Text), upper.Emergencies + lower.Emergencies,
                            upper.AllOff || lower.AllOff, upper.LiquidOff || lower.LiquidOff,
                            upper.Stop || lower.Stop, std::string(lower.What) + " under " + upper.What);
        }
    }
}

// The source's own switch-off that has not taken, beside each condition of
// the list: it stands where the list puts it, but in place of a lost link's
// text (the operator is told the voltage is still on); the condition's
// actions are taken all the same.
TEST(KQMainAlarms, SwitchOffNotTakenIsToldInPlaceOfALostLink)
{
    const QString notTaken = QStringLiteral("AC source does not switch off");
    const std::vector<TKeysAlarmRow> list = KeysAlarmList();
    bool below = false;  // the row stands below the source's own switch-off
    for (const TKeysAlarmRow& r : list) {
        const bool own = QString::fromUtf8(r.What).startsWith(QStringLiteral("the source's own"));
        // Stays true once the source's row has been passed, so the rows after it expect the
        // source's text.
        below |= own;
        if (own)
            continue;  // the same input
        TKQAlarmInputs in = KeysAlarmBase();
        r.Set(in);
        in.HVOffItself = notTaken;
        in.HVOffNotTaken = true;
        // The condition reads as (LostLink or below). A current trip keeps its own text, "unit
        // missing" gives way as a lost link, and "no values" gives way because it ranks lower.
        ExpectKeysAlarm(ComputeAlarm(in), r.LostLink || below ? notTaken : QString::fromUtf8(r.Text), r.Emergencies,
                        r.AllOff, r.LiquidOff, r.Stop, r.What);
    }
    // Fails if no label starts with the searched words any more; otherwise the loop could pass
    // over a reworded row unnoticed.
    EXPECT_TRUE(below);
}

TEST(KQMainTitle, TextAndColours)
{
    TKQTitleInputs in;
    in.ModelName = QStringLiteral("6350");
    in.DocumentName = QStringLiteral("/..data/New Test.xml");
    EXPECT_EQ(ComposeTitle(in), QStringLiteral("6350 /..data/New Test.xml"));
    // The same inputs go on, so the model and document names are still set. The comparison is
    // exact, including the two spaces before "Build" and none before "(modified)".
    in.Expert = true;
    in.BuildNumber = QStringLiteral("1.2.3.4");
    in.Remote = in.Simulation = in.Modified = in.SequenceRuns = in.Hold = true;
    EXPECT_EQ(ComposeTitle(in), QStringLiteral("6350 -  Build 1.2.3.4 -Remote Controlled- -Simulated- "
                                               "/..data/New Test.xml(modified) -Running- -Hold"));

    // True stands for high voltage on: the main-road test expects this red middle colour in the
    // title bar while the voltage is on, and the blue one after it is off.
    const TKQTitleColours on = TitleColours(true), off = TitleColours(false);
    EXPECT_EQ(on.Text, clYellow);
    EXPECT_EQ(on.Start, RGBColor(255, 0, 0));
    EXPECT_EQ(on.Mid, RGBColor(202, 0, 0));
    EXPECT_EQ(on.End, RGBColor(132, 0, 0));
    EXPECT_EQ(off.Text, clWhite);
    EXPECT_EQ(off.Start, RGBColor(117, 116, 255));
    EXPECT_EQ(off.Mid, RGBColor(0, 0, 255));
    EXPECT_EQ(off.End, RGBColor(0, 0, 128));
}

TEST(KQMainKeyboard, FunctionKeysAndAltPageOrder)
{
    // F5 to F10 give 1 to 6, the keyboard number less 4; the neighbours F4 and F11 give 0, which
    // is no key.
    EXPECT_EQ(FunctionKeyOfKeyboard(Qt::Key_F4), 0);
    EXPECT_EQ(FunctionKeyOfKeyboard(Qt::Key_F5), 1);
    EXPECT_EQ(FunctionKeyOfKeyboard(Qt::Key_F7), 3);
    EXPECT_EQ(FunctionKeyOfKeyboard(Qt::Key_F10), 6);
    EXPECT_EQ(FunctionKeyOfKeyboard(Qt::Key_F11), 0);
    // Alt+3 is the sequence page and Alt+4 the DC page, unlike the tabs.
    const int expected[] = {-1, mpSetup, mpManual, mpSequence, mpMegaOhm, mp1394Info, mpScope, mpCalibration,
                            mpDataHistory, -1};
    // The digit is the index into expected; 0 and 9 have no page and give -1.
    for (int d = 0; d <= 9; ++d)
        EXPECT_EQ(PageOfAltDigit(d), expected[d]) << d;
}

TEST(KQMainService, AccessCodeOrSerialNumber)
{
    const QString serial = QStringLiteral("WdB7Hu");
    EXPECT_TRUE(ServiceCodeAccepted(QString::number(KQServiceAccessCode), serial));
    // A leading zero is accepted, so the code is not matched as plain text.
    EXPECT_TRUE(ServiceCodeAccepted(QStringLiteral("0") + QString::number(KQServiceAccessCode), serial));
    EXPECT_TRUE(ServiceCodeAccepted(QStringLiteral("wdb7hu"), serial));
    EXPECT_TRUE(ServiceCodeAccepted(QStringLiteral("WDB7HU"), serial));
    EXPECT_FALSE(ServiceCodeAccepted(QString::number(KQServiceAccessCode + 1), serial));
    EXPECT_FALSE(ServiceCodeAccepted(QString(), serial));
    // Two empty texts are equal, so a bare comparison with the serial number would let this
    // through; an empty entry has to be refused even then.
    EXPECT_FALSE(ServiceCodeAccepted(QString(), QString()));
    EXPECT_FALSE(ServiceCodeAccepted(QStringLiteral("WDB7H"), serial));
}

TEST(KQMainGeometry, KeysTabsAndTopButtonsAtTwoWidths)
{
    // 800 pixels: keys 129 wide with 4-pixel gaps, the last ending 4 pixels
    // inside the panel.
    EXPECT_EQ(FunctionKeyRect(1, 800, 64), QRect(4, 3, 129, 64));
    // Each key starts 129 + 4 = 133 pixels after the one before: 4 + 133 = 137, and the sixth at 4
    // + 5 * 133 = 669.
    EXPECT_EQ(FunctionKeyRect(2, 800, 64), QRect(137, 3, 129, 64));
    EXPECT_EQ(FunctionKeyRect(6, 800, 64), QRect(669, 3, 129, 64));
    // 1600 pixels (scaled twice).
    EXPECT_EQ(FunctionKeyRect(1, 1600, 128), QRect(4, 3, 262, 128));
    // The gaps and the top offset do not scale: 4 + 5 * (262 + 4) = 5 * 262 + 24 = 1334.
    EXPECT_EQ(FunctionKeyRect(6, 1600, 128), QRect(5 * 262 + 24, 3, 262, 128));
    // QRect::right() is the last pixel inside, here 1334 + 262 - 1 = 1595, so the limit is 1599
    // and not 1600.
    EXPECT_LE(FunctionKeyRect(6, 1600, 128).right(), 1600 - 1);

    // A quarter of the height, rounded down, less 2: 498 / 4 = 124 gives 122. The 2 is not scaled,
    // so 996 gives 249 - 2 = 247 and not 244.
    EXPECT_EQ(TabExtent(498), 122);
    EXPECT_EQ(TabExtent(996), 247);

    // The buttons stand edge to edge from the right, each 32 further left; the alarm line ends 2
    // pixels before the last one, 672 - 2 = 670.
    const TKQTopButtons b = TopButtonLefts(800, 32);
    EXPECT_EQ(b.Close, 768);
    EXPECT_EQ(b.Minimize, 736);
    EXPECT_EQ(b.Help, 704);
    EXPECT_EQ(b.ScreenShot, 672);
    EXPECT_EQ(b.AlarmRight, 670);

    for (const QSize s : {QSize(800, 600), QSize(1600, 1200)}) {
        for (bool service : {false, true}) {
            const TKQMainLayout L = MainLayout(s.width(), s.height(), service);
            SCOPED_TRACE(s.width());
            EXPECT_EQ(L.Close.right(), s.width() - 1);
            // Adding 1 to right() gives the first pixel outside, which keeps the same 2-pixel gap
            // as AlarmRight.
            EXPECT_EQ(L.Alarms.right() + 1, L.ScreenShot.left() - 2);
            EXPECT_EQ(L.Panel.bottom(), s.height() - 1);
            // The pages and the key panel meet with neither a gap nor an overlap.
            EXPECT_EQ(L.Pages.bottom() + 1, L.Panel.top());
            EXPECT_EQ(L.TabExtent, L.Pages.height() / 4 - 2);
            EXPECT_EQ(L.MeasData.isEmpty(), !service);
            // Without service the rectangle is empty and its bottom edge says nothing about the
            // pages.
            if (service) {
                EXPECT_EQ(L.MeasData.bottom() + 1, L.Pages.top());
            }
            // The key starts at 3, so its last pixel is 3 + KeyHeight - 1.
            EXPECT_EQ(FunctionKeyRect(6, L.Panel.width(), L.KeyHeight).bottom(), L.KeyHeight + 2);
        }
    }
    EXPECT_EQ(MainLayout(1600, 1200, false).Close.width(), 64);
}
