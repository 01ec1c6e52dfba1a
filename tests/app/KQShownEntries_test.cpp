// What the operator enters is what the instruments get, on the real program
// (in-process, everything simulated): a voltage typed and not committed when
// HV ON comes (the keyboard's F5 and a click on F1, desktop and touch input)
// switches on at the voltage shown, and HV OFF acts at once whatever the
// field shows; a DC test in touch input starts at the voltage shown; a text
// that does not read refuses the switch with a word that does not wait;
// keypad and paste entries on the real pages reach the source and the tester
// as entered, or OK refuses them with a word; no field of the window shows its
// limits as other values.
#include "app/KQ6350Main.h"
#include "app/KQ6350Manual.h"
#include "app/KQ6350MegaOhmFrame.h"
#include "controls/gui/NumEdit.h"
#include "controls/gui/NumInput.h"
#include "core/ControlGlobals.h"
#include "tests/app/KQDocumentRoadSupport.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include <functional>

namespace {

// The input kind of a case, put back afterwards.
using TShownEntriesInput = TScopedTouchScreenInput;

// Typed into the field, without Return.
void TypeOnly(QLineEdit* Edit, const QString& Text)
{
    Edit->setFocus();
    Edit->selectAll();
    QTest::keyClicks(Edit, Text);
    ProcessEvents();
}

// F1 as the operator gives it: the keyboard's key (F5) in the field that has
// the keyboard, or a click on the panel key.
void PressF1(TKQ6350MainForm& W, QWidget* Focus, bool Key)
{
    W.SetFunctionKeys();
    if (Key)
        QTest::keyClick(Focus, Qt::Key_F5);
    else
        QTest::mouseClick(W.bnF[0], Qt::LeftButton);
    ProcessEvents();
}

// The last word the program gave, and whether it was a box that does not wait.
QString LastWord(const TProgramFolderFixture& F, bool* Unasked = nullptr)
{
    const std::vector<TDialogRequest> r = F.Dialogs.Requests();
    if (r.empty())
        return QString();
    if (Unasked)
        *Unasked = !r.back().Key.isEmpty();
    return r.back().Text;
}

// The keypad of Field opened by a tap; Keys act on it as the operator's
// fingers do, and the keypad is cancelled when they leave it open.
void OnKeypad(TNumEdit* Field, const std::function<void(TNumInputForm&)>& Keys)
{
    TScopedModalHook hook([&](TForm* Form) {
        auto* k = qobject_cast<TNumInputForm*>(Form);
        ASSERT_NE(k, nullptr);
        k->show();
        Keys(*k);
        if (k->ModalResult() == mrNone)
            QTest::mouseClick(k->Key(QStringLiteral("Cancel")), Qt::LeftButton);
        k->hide();
    });
    QTest::mouseClick(Field, Qt::LeftButton);
    ProcessEvents();
}

void TapKeys(TNumInputForm& K, const QStringList& Captions)
{
    for (const QString& c : Captions) {
        TNumKey* k = K.Key(c);
        ASSERT_NE(k, nullptr) << c.toStdString();
        QTest::mouseClick(k, Qt::LeftButton);
    }
}

void PasteOnKeypad(TNumInputForm& K, const QString& Text)
{
    QGuiApplication::clipboard()->setText(Text);
    TapKeys(K, {QStringLiteral("Paste")});
}

}  // namespace

// C tan delta page: "1500" committed, then "100" typed without Return: HV ON
// (F5 or a click; desktop and touch input) switches on at 100 V, the field
// shows it; HV OFF goes at once and takes no typed text; "1k5" typed
// refuses HV ON with a word in a box that does not wait, the field showing
// the voltage in force again; a voltage above the cell's switches on only
// after its question's Yes.
TEST(KQ6350MainShownEntries, HighVoltageComesOnAtTheShownVoltage)
{
    TDocRoadFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        THVSource& hv = *p.Data->HVSource();
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        RoadChooseCell(w, false, 1);
        struct TCase {
            const char* Name;
            bool Touch, Key;
        };
        const TCase cases[] = {
            {"desktop, F5", false, true},
            {"desktop, click on F1", false, false},
            {"touch, F5", true, true},
            {"touch, click on F1", true, false},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            const TShownEntriesInput input(c.Touch);
            TypeText(page.edRefVoltage, QStringLiteral("1500"));
            TypeText(page.edFrequency, QStringLiteral("50"));
            ASSERT_EQ(hv.RefACVoltage(), 1500);
            TypeOnly(page.edFrequency, QStringLiteral("60"));
            TypeOnly(page.edRefVoltage, QStringLiteral("100"));
            ASSERT_EQ(hv.RefACVoltage(), 1500) << "nothing committed yet";
            PressF1(w, page.edRefVoltage, c.Key);
            ASSERT_TRUE(page.IsHVOn());
            EXPECT_EQ(hv.RefACVoltage(), 100);
            EXPECT_EQ(hv.RefFrequency(), 60);
            EXPECT_EQ(page.edRefVoltage->Value(), 100);
            EXPECT_EQ(page.edRefVoltage->text(), QStringLiteral("100 V"));

            // HV OFF: at once, the typed text not taken.
            TypeOnly(page.edRefVoltage, QStringLiteral("700"));
            int words = f.Dialogs.Count();
            PressF1(w, page.edRefVoltage, c.Key);
            EXPECT_FALSE(page.IsHVOn());
            EXPECT_EQ(hv.RefACVoltage(), 100);
            EXPECT_EQ(f.Dialogs.Count(), words);

            // HV ON over a text that does not read: refused, told, nothing on.
            // A refresh of the page meanwhile (the engine's settings message,
            // which a device's error or a remote client sends at any time)
            // leaves the typed text in the field.
            TypeOnly(page.edRefVoltage, QStringLiteral("1k5"));
            p.Data->KQGlobalRef().SettingsChangedRemote();
            ProcessEvents();
            ASSERT_EQ(page.edRefVoltage->text(), QStringLiteral("1k5"));
            words = f.Dialogs.Count();
            PressF1(w, page.edRefVoltage, c.Key);
            EXPECT_FALSE(page.IsHVOn());
            EXPECT_FALSE(IsHVOwned());
            EXPECT_EQ(hv.RefACVoltage(), 100);
            EXPECT_EQ(page.edRefVoltage->text(), QStringLiteral("100 V"));
            ASSERT_EQ(f.Dialogs.Count(), words + 1);
            bool unasked = false;
            EXPECT_EQ(LastWord(f, &unasked).toStdString(),
                      "High voltage not switched on.\r\nVoltage: '1k5' does not read as a number.\r\n"
                      "The value stays 100 V.");
            EXPECT_TRUE(unasked) << "the word does not wait: HV OFF stays at hand";
            // The refusal left nothing that holds the next switch-on back.
            PressF1(w, page.edRefVoltage, c.Key);
            EXPECT_TRUE(page.IsHVOn());
            EXPECT_EQ(hv.RefACVoltage(), 100);
            PressF1(w, page.edRefVoltage, c.Key);
            ASSERT_FALSE(page.IsHVOn());
        }

        // A voltage above the cell's asks first: No leaves everything off and
        // says so; Yes switches on at it.
        int answer = mrNo;
        const auto responder = f.Dialogs.Responder;
        f.Dialogs.Responder = [&](const TDialogRequest& r) {
            return r.Text == TKQ6350ManualFrame::VoltageQuestion ? TDialogAnswer{answer, QString()} : responder(r);
        };
        TypeOnly(page.edRefVoltage, QStringLiteral("2500"));
        PressF1(w, page.edRefVoltage, false);
        EXPECT_FALSE(page.IsHVOn());
        EXPECT_EQ(hv.RefACVoltage(), 100);
        EXPECT_EQ(LastWord(f).toStdString(),
                  "High voltage not switched on.\r\nVoltage: '2500' was not taken.\r\nThe value stays 100 V.");
        answer = mrYes;
        TypeOnly(page.edRefVoltage, QStringLiteral("2500"));
        PressF1(w, page.edRefVoltage, false);
        EXPECT_TRUE(page.IsHVOn());
        EXPECT_EQ(hv.RefACVoltage(), 2500);
        PressF1(w, page.edRefVoltage, false);
        EXPECT_FALSE(page.IsHVOn());
        f.Dialogs.Responder = responder;
    });
}

// DC page in touch input: "800" committed, "-100" typed without Return: F1
// starts the test at -100 V (the tester's reference and the negative
// output); "+7x9" typed refuses the start with a word.
TEST(KQ6350MainShownEntries, DCTestStartsAtTheShownVoltage)
{
    TDocRoadFixture f;
    TManualClock clock(10000);
    TScopedClock scoped(clock);
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        TKQ6350Global& data = *p.Data;
        TKQ6350MegaOhmFrame& dc = *w.KQ6350MegaOhmFrame1;
        TMetrelMegaOhm& tester = *dc.Metrel;
        const std::function<void()> step = RoadPoweredTester(w, clock);
        ASSERT_EQ(tester.State(), mtIsPowerOn);
        RoadChooseCell(w, true, 1);
        const TShownEntriesInput touch(true);
        TypeText(dc.edRefVoltage6351, QStringLiteral("800"));
        ASSERT_EQ(tester.DCRefVoltage(), 800);

        TypeOnly(dc.edRefVoltage6351, QStringLiteral("+7x9"));
        const int words = f.Dialogs.Count();
        PressF1(w, dc.edRefVoltage6351, false);
        EXPECT_FALSE(dc.TestRunning());
        EXPECT_FALSE(data.IsDCTesting());
        EXPECT_EQ(tester.DCRefVoltage(), 800);
        ASSERT_EQ(f.Dialogs.Count(), words + 1);
        EXPECT_TRUE(LastWord(f).startsWith(QStringLiteral("DC test not started.\r\nVoltage: '+7x9' does not read")))
            << LastWord(f).toStdString();

        TypeOnly(dc.edRefVoltage6351, QStringLiteral("-100"));
        PressF1(w, dc.edRefVoltage6351, false);
        ASSERT_TRUE(dc.TestRunning());
        EXPECT_EQ(tester.DCRefVoltage(), -100);
        EXPECT_EQ(dc.edRefVoltage6351->Value(), -100);
        EXPECT_TRUE(data.KQ6351Device1->DCNegative());
        EXPECT_FALSE(data.KQ6351Device1->DCPositive());
        PressF1(w, dc.edRefVoltage6351, false);
        for (int i = 0; i < 20 && data.IsDCTesting(); ++i)
            step();
        EXPECT_FALSE(data.IsDCTesting());
    });
}

// Keypad and paste on the real pages (touch input): the source and the
// tester get the entered value, or OK refuses with a word and nothing
// changes; typed texts that read in part are refused; no limited field of
// the window shows a limit as another value.
TEST(KQ6350MainShownEntries, KeypadAndPasteEntriesReachTheInstruments)
{
    TDocRoadFixture f;
    RunProgram(f, [&](TKQProgram& p) {
        TKQ6350MainForm& w = *p.MainForm;
        THVSource& hv = *p.Data->HVSource();
        TKQ6350ManualFrame& page = *w.KQ6350ManualFrame1;
        TKQ6350MegaOhmFrame& dc = *w.KQ6350MegaOhmFrame1;
        RoadChooseCell(w, false, 1);
        {
            const TShownEntriesInput touch(true);
            TypeText(page.edRefVoltage, QStringLiteral("1500"));
            ASSERT_EQ(hv.RefACVoltage(), 1500);
            ASSERT_EQ(page.edRefVoltage->text(), QStringLiteral("1.5 kV"));
            // The unit alone is taken as written, whatever prefix was chosen.
            OnKeypad(page.edRefVoltage, [](TNumInputForm& k) {
                PasteOnKeypad(k, QStringLiteral("1 V"));
                TapKeys(k, {QStringLiteral("OK")});
            });
            EXPECT_EQ(hv.RefACVoltage(), 1);
            EXPECT_EQ(page.edRefVoltage->Value(), 1);
            TypeText(page.edRefVoltage, QStringLiteral("1500"));
            // Entries that do not read: OK refuses with a word, Cancel leaves all.
            const std::vector<std::pair<const char*, std::function<void(TNumInputForm&)>>> refused = {
                {"1.5 exp", [](TNumInputForm& k) { TapKeys(k, {"1", ".", "5", "exp"}); }},
                {"1e999", [](TNumInputForm& k) { PasteOnKeypad(k, QStringLiteral("1e999")); }},
                {"abc", [](TNumInputForm& k) { PasteOnKeypad(k, QStringLiteral("abc")); }},
                {"fullwidth 500", [](TNumInputForm& k) { PasteOnKeypad(k, QString::fromUtf8("\uff15\uff10\uff10")); }},
                {"1,5", [](TNumInputForm& k) { PasteOnKeypad(k, QStringLiteral("1,5")); }},
            };
            for (const auto& [name, keys] : refused) {
                SCOPED_TRACE(name);
                const int words = f.Dialogs.Count();
                int result = mrNone;
                OnKeypad(page.edRefVoltage, [&, keys = keys](TNumInputForm& k) {
                    keys(k);
                    TapKeys(k, {QStringLiteral("OK")});
                    result = k.ModalResult();
                });
                EXPECT_EQ(result, mrNone) << "the keypad stays open";
                ASSERT_EQ(f.Dialogs.Count(), words + 1);
                EXPECT_TRUE(LastWord(f).contains(QStringLiteral("does not read as a number"))) << LastWord(f).toStdString();
                EXPECT_EQ(hv.RefACVoltage(), 1500);
                EXPECT_EQ(page.edRefVoltage->Value(), 1500);
            }

            // The DC field: "+/-" then 1 0 0 is -100 V at the tester.
            ShowPage(w, mpMegaOhm);
            TypeText(dc.edRefVoltage6351, QStringLiteral("0"));
            OnKeypad(dc.edRefVoltage6351, [](TNumInputForm& k) { TapKeys(k, {"+/-", "1", "0", "0", "OK"}); });
            EXPECT_EQ(dc.edRefVoltage6351->Value(), -100);
            EXPECT_EQ(dc.Metrel->DCRefVoltage(), -100);
        }

        // Typed with Return: read whole or refused with a word.
        ShowPage(w, mpManual);
        TypeText(page.edRefVoltage, QStringLiteral("1500"));
        for (const char* t : {"1,5", "1k5", "+7x9"}) {
            const int words = f.Dialogs.Count();
            TypeText(page.edRefVoltage, QString::fromUtf8(t));
            EXPECT_EQ(hv.RefACVoltage(), 1500) << t;
            EXPECT_EQ(page.edRefVoltage->text(), QStringLiteral("1.5 kV")) << t;
            EXPECT_EQ(f.Dialogs.Count(), words + 1) << t;
        }
        ShowPage(w, mpMegaOhm);
        TypeText(dc.edRefVoltage6351, QStringLiteral("800"));
        for (const char* t : {"+1k5", "+7x9"}) {
            TypeText(dc.edRefVoltage6351, QString::fromUtf8(t));
            EXPECT_EQ(dc.Metrel->DCRefVoltage(), 800) << t;
            EXPECT_EQ(dc.edRefVoltage6351->Value(), 800) << t;
            EXPECT_NE(dc.edRefVoltage6351->text(), QString::fromUtf8(t));
        }

        // Every limited field of the window shows its limits as themselves,
        // and one without decimals a whole number inside them as itself (the
        // calibration page's "AC Source Setup Time" 1500 s is no "2 ks").
        QStringList wholeChecked;
        for (const TNumEdit* e : w.findChildren<TNumEdit*>()) {
            if (e->Min() == 0 && e->Max() == 0)
                continue;
            for (const double limit : {e->Min(), e->Max()}) {
                const QString shown = NumValueText(e->NumFormat(), limit);
                double back = 0;
                ASSERT_TRUE(ReadNumEditText(shown, e->UnitStr(), e->WithUnit(), e->NumFormat().SIFactor, back))
                    << e->objectName().toStdString() << ": " << shown.toStdString();
                EXPECT_TRUE(back >= e->Min() && back <= e->Max())
                    << e->objectName().toStdString() << ": " << limit << " shown as " << shown.toStdString();
            }
            if (e->NumFormat().FracLen != 0 || e->NumFormat().SIFactor != 1)
                continue;
            for (const double whole : {1500.0, e->Max() - 1}) {
                if (whole < e->Min() || whole > e->Max())
                    continue;
                const QString shown = NumValueText(e->NumFormat(), whole);
                double back = 0;
                EXPECT_TRUE(ReadNumEditText(shown, e->UnitStr(), e->WithUnit(), 1, back) && back == whole)
                    << e->objectName().toStdString() << ": " << whole << " shown as " << shown.toStdString();
                wholeChecked << e->objectName();
            }
        }
        EXPECT_TRUE(wholeChecked.contains(QStringLiteral("edIntSetupTime")) &&
                    wholeChecked.contains(QStringLiteral("edExtSetupTime")))
            << wholeChecked.join(u' ').toStdString();
    });
}
