// The panel-based state button: states and lines, its popup of states with
// the three selection modes, and its faces checked by pixel.
#include "controls/gui/StateButton.h"
#include "controls/gui/Gradients.h"
#include "core/Format.h"
#include "core/gui/MQRVBases.h"
#include "platform/gui/Canvas.h"
#include "platform/gui/ControlText.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Gives one line per caption, in order, so a caption's place in the list is its state number. One
// image number serves all the lines; the tests that leave it out get -1.
QStringList StateLines(std::initializer_list<const char*> captions, int image = -1)
{
    QStringList l;
    for (const char* c : captions)
        l << MakeStateLine(QString::fromUtf8(c), image);
    return l;
}

// Handling an event can post another one, so the loop is run five times. A popup that closes
// itself does so through a posted request, which is why a check for a closed popup has to come
// after this call.
void SettleStateButton()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Every test gets a fresh fixture, so clicks starts at 0 and b at its first state. b is a child
// widget of host and is destroyed with it, so no TearDown is needed.
struct StateButtonUi : ::testing::Test {
    QWidget host;
    TStateButton* b = nullptr;
    int clicks = 0;
    void SetUp() override
    {
        CreateMQRVBase();
        host.resize(400, 400);
        b = new TStateButton(nullptr, &host);
        // The pixel and position checks below are worked out from this size, 140 by 44.
        b->setGeometry(20, 20, 140, 44);
        b->OnClick = [this](TComponent*) { ++clicks; };
        host.show();
        QApplication::setActiveWindow(&host);
        SettleStateButton();
    }
};
}  // namespace

TEST_F(StateButtonUi, StatesLinesAndErrors)
{
    // Two captions differ by letter case alone: a search that ignored case would find "On" at 1
    // instead of 2.
    b->SetCaptionItems(StateLines({"Off", "on", "On"}));
    EXPECT_EQ(b->GetIndexOf(QStringLiteral("On")), 2);  // letter case counts
    EXPECT_EQ(b->GetIndexOf(QStringLiteral("on")), 1);
    EXPECT_EQ(b->GetIndexOf(QStringLiteral("ON")), -1);
    EXPECT_EQ(b->Caption(), QStringLiteral("Off"));
    // Each click goes one state further and the last one wraps: 0 to 1, 1 to 2, then 2 back to 0.
    // OnClick comes once per click, which makes three.
    QTest::mouseClick(b, Qt::LeftButton);
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(b->State(), 2);
    EXPECT_EQ(b->Caption(), QStringLiteral("On"));
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(b->State(), 0);
    EXPECT_EQ(clicks, 3);
    // With three lines the valid numbers are 0 to 2. Outside them GetImgIndexOf and SetSelected
    // throw, while GetSelected just answers false.
    EXPECT_THROW(b->GetImgIndexOf(3), EStringListError);
    EXPECT_THROW(b->SetSelected(3, true), EStringListError);
    EXPECT_FALSE(b->GetSelected(7));
    b->SetState(7);  // outside the lines: only stored
    EXPECT_EQ(b->OwnState(), 7);
    EXPECT_EQ(b->Caption(), QString());

    // A line that is not "caption",image is refused with the conversion error.
    b->SetCaptionItems({QStringLiteral("\"Good\",1"), QStringLiteral("Bad line")});
    try {
        // SetCaptionItems stands outside the try: it takes the list with the bad line in it, and
        // the refusal comes when that line's state is set.
        b->SetState(1);
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("\n\rIllegal Input in TStateButton.CaptionsItems: Bad line\n\rValid Format : <\"Caption\">,<State>"));
    }
    // The quoted caption alone is not enough; the image after the comma has to be a number.
    b->SetCaptionItems({QStringLiteral("\"x\",abc")});
    EXPECT_THROW(b->SetState(0), EConvertError);

    // Without lines the first click sets -1 and raises OnClick; later clicks do nothing.
    TStateButton empty(nullptr, &host);
    // Placed to the right of b, which ends at x = 160, so the two buttons do not overlap. The
    // button is a local variable declared after host and leaves it before host is destroyed.
    empty.setGeometry(200, 20, 80, 40);
    empty.show();
    int n = 0;
    empty.OnClick = [&](TComponent*) { ++n; };
    QTest::mouseClick(&empty, Qt::LeftButton);
    QTest::mouseClick(&empty, Qt::LeftButton);
    EXPECT_EQ(empty.OwnState(), -1);
    EXPECT_EQ(n, 1);
}

TEST_F(StateButtonUi, PopupSelectionModes)
{
    b->SetCaptionItems(StateLines({"All", "Oil", "Paper", "Resin"}));
    b->Popup = true;
    b->Selection = fsSingle;
    // Opening the popup and making the first choice give one OnClick together, as the count of 1
    // further down shows.
    QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(b->IsPopupOpen());
    TPopupPanel* p = b->PopupPanel();
    // One popup button per state line, and the index in SBList is the state number: SBList()[2] is
    // "Paper".
    ASSERT_EQ(p->SBList().size(), 4u);
    p->grab().save(TestOutputPath(QStringLiteral("StateButton_popup.png")));
    b->SetPressed(true);
    b->grab().save(TestOutputPath(QStringLiteral("StateButton_popup_owner.png")));
    b->SetPressed(false);
    p->SBList()[2]->Click();
    SettleStateButton();
    EXPECT_TRUE(b->IsPopupOpen());  // fsSingle stays open
    EXPECT_TRUE(b->GetSelected(2));
    EXPECT_EQ(b->Caption(), QStringLiteral("Paper"));
    EXPECT_EQ(clicks, 1);  // at once
    // A second choice in fsSingle takes the mark from the first. This is checked twice, in the
    // owner's selection and in the pressed look of the popup's buttons.
    p->SBList()[3]->Click();
    SettleStateButton();
    EXPECT_FALSE(b->GetSelected(2));
    EXPECT_TRUE(b->GetSelected(3));
    EXPECT_TRUE(p->SBList()[3]->Pressed());
    EXPECT_FALSE(p->SBList()[2]->Pressed());
    QTest::mouseClick(b, Qt::LeftButton);  // the second click closes it
    EXPECT_FALSE(b->IsPopupOpen());

    // With PopupAutoClose a choice closes it, through the posted request.
    b->PopupAutoClose = true;
    b->DoPopup();
    ASSERT_TRUE(b->IsPopupOpen());
    // The popup is still open right after the choice, since the request to close is only posted;
    // the event passes then carry it out. Closing inside Click() would fail the first check.
    b->PopupPanel()->SBList()[1]->Click();
    EXPECT_TRUE(b->IsPopupOpen());
    SettleStateButton();
    EXPECT_FALSE(b->IsPopupOpen());

    // fsMulti: several marks, the caption joins them.
    b->PopupAutoClose = false;
    b->Selection = fsMulti;
    // From the second opening on, the panel is asked for again through b, so nothing depends on p
    // still being the current panel.
    b->DoPopup();
    EXPECT_TRUE(b->PopupPanel()->SBList()[1]->Pressed());  // the mark of the last choice
    // "Oil" is still marked from the step before, so these two choices make three marks. The
    // caption names them in the order of the lines, with a comma and a blank between.
    b->PopupPanel()->SBList()[2]->Click();
    b->PopupPanel()->SBList()[3]->Click();
    SettleStateButton();
    EXPECT_TRUE(b->IsPopupOpen());
    EXPECT_EQ(b->Caption(), QStringLiteral("Oil, Paper, Resin"));
    // In fsMulti a click on a marked entry takes its mark away, and the caption follows without an
    // event pass.
    b->PopupPanel()->SBList()[1]->Click();
    EXPECT_EQ(b->Caption(), QStringLiteral("Paper, Resin"));
    // DoPopup works as a toggle: called while the popup is open, it closes it at once.
    b->DoPopup();
    EXPECT_FALSE(b->IsPopupOpen());

    // fsNone: a choice sets the state and closes.
    b->Selection = fsNone;
    b->DoPopup();
    // PopupAutoClose is false here, so this closing comes from fsNone itself.
    b->PopupPanel()->SBList()[2]->Click();
    SettleStateButton();
    EXPECT_FALSE(b->IsPopupOpen());
    EXPECT_EQ(b->State(), 2);
}

TEST_F(StateButtonUi, PopupGoesWithItsOwner)
{
    // On the heap because the test deletes the button itself while its popup is open.
    auto* owner = new TStateButton(nullptr, &host);
    owner->setGeometry(20, 100, 100, 40);
    owner->show();
    owner->SetCaptionItems(StateLines({"A", "B"}));
    owner->Popup = true;
    owner->DoPopup();
    QPointer<TPopupPanel> popup = owner->PopupPanel();
    // Without this check a popup that never opened would pass the last line too. The QPointer
    // turns null when the panel is destroyed, so it can be read after the delete.
    ASSERT_TRUE(popup);
    delete owner;
    EXPECT_TRUE(popup.isNull());
}

TEST_F(StateButtonUi, FacesByPixel)
{
    const TColor ours = RGBColor(30, 160, 90);
    b->SetCaptionItems(StateLines({"Heater"}));
    // With three equal colours the gradient is one flat colour, so a face pixel can be compared
    // exactly wherever it is taken.
    b->SetGradientStart(ours);
    b->SetGradientMid(ours);
    b->SetGradientEnd(ours);
    SettleStateButton();
    QImage face = b->grab().toImage();
    face.save(TestOutputPath(QStringLiteral("StateButton_normal.png")));
    // The point (132, 6) is on the face, inside the bevel. The corners (0, 0) and (139, 43) belong
    // to the bevel: light at the top left and dark at the bottom right while the button is up.
    EXPECT_EQ(face.pixelColor(b->width() - 8, 6), ToQColor(ours));
    EXPECT_EQ(face.pixelColor(0, 0), ToQColor(clBtnHighlight));
    EXPECT_EQ(face.pixelColor(b->width() - 1, b->height() - 1), ToQColor(clBtnShadow));

    // Pressed: the bevel lowered, the caption one pixel further.
    const QPoint up = b->CaptionLabel()->pos();
    // Press without release, so that the picture is taken while the button is down. The label's
    // place was read before, because the shift is measured against it.
    QTest::mousePress(b, Qt::LeftButton);
    EXPECT_TRUE(b->Pressed());
    face = b->grab().toImage();
    face.save(TestOutputPath(QStringLiteral("StateButton_pressed.png")));
    EXPECT_EQ(face.pixelColor(0, 0), ToQColor(clBtnShadow));
    EXPECT_EQ(face.pixelColor(b->width() - 1, b->height() - 1), ToQColor(clBtnHighlight));
    EXPECT_EQ(b->CaptionLabel()->pos(), up + QPoint(1, 1));
    QTest::mouseRelease(b, Qt::LeftButton);
    EXPECT_FALSE(b->Pressed());

    // Disabled with equal start and end: a flat middle colour and grey text.
    const TColor mid = RGBColor(200, 40, 40);
    // Blue ends around a red middle: a face still drawn as a gradient would show blue near the top
    // or the bottom. The points (2, 2) and (70, 41) have to be red alike.
    b->SetGradientStart(RGBColor(0, 0, 255));
    b->SetGradientEnd(RGBColor(0, 0, 255));
    b->SetGradientMid(mid);
    b->SetEnabled(false);
    SettleStateButton();
    face = b->grab().toImage();
    face.save(TestOutputPath(QStringLiteral("StateButton_disabled.png")));
    EXPECT_EQ(face.pixelColor(2, 2), ToQColor(mid));
    EXPECT_EQ(face.pixelColor(b->width() / 2, b->height() - 3), ToQColor(mid));
    EXPECT_EQ(b->CaptionLabel()->palette().color(QPalette::WindowText), ToQColor(clGrayText));
    // The press and release above may have been counted, so the count starts again for the
    // disabled button.
    clicks = 0;
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    // Different start and end: the middle colour scaled by 1.05 at the start.
    b->SetGradientStart(RGBColor(255, 255, 255));
    SettleStateButton();
    // 200 * 1.05 = 210 and 40 * 1.05 = 42. The white start colour is not lost: it is back as soon
    // as the button is enabled.
    EXPECT_EQ(b->Gradient()->GradStart(), RGBColor(210, 42, 42));
    b->SetEnabled(true);
    EXPECT_EQ(b->Gradient()->GradStart(), RGBColor(255, 255, 255));
    EXPECT_EQ(b->CaptionLabel()->palette().color(QPalette::WindowText), ToQColor(clWindowText));
}

TEST_F(StateButtonUi, ImageOnTheGradientCopy)
{
    b->SetImageList(MQRVBase->im32x32XP);
    b->SetCaptionItems({MakeStateLine(QStringLiteral("Accept"), 1), MakeStateLine(QStringLiteral("Reject"), 0)});
    // Paints at once, so that GradCopy is checked on a button that has been drawn.
    b->repaint();
    SettleStateButton();
    EXPECT_FALSE(b->GradCopy.isNull());
    EXPECT_EQ(b->GradCopy.size(), QSize(32, 32));
    EXPECT_TRUE(b->ImageControl()->isVisible());
    // blGlyphRight: the image 5 pixels from the right edge, the caption on the left.
    EXPECT_EQ(b->ImageControl()->x(), b->width() - 32 - 5);
    EXPECT_EQ(b->CaptionLabel()->x(), 5);
    b->grab().save(TestOutputPath(QStringLiteral("StateButton_image.png")));
    // The second line has image 0, which is a real image and must stay visible.
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(b->Caption(), QStringLiteral("Reject"));
    EXPECT_TRUE(b->ImageControl()->isVisible());
}

TEST_F(StateButtonUi, TextsByNameForTheTranslation)
{
    b->SetCaptionItems(StateLines({"Off", "On"}));
    b->SetState(1);
    b->setToolTip(QStringLiteral("Heater"));
    EXPECT_EQ(ReadControlText(b, "CaptionItems").toStringList(), StateLines({"Off", "On"}));
    EXPECT_EQ(ReadControlText(b, "Hint").toString(), QStringLiteral("Heater"));
    // Lines replaced, then the state set again: the caption follows.
    ASSERT_TRUE(WriteControlText(b, "CaptionItems", StateLines({"Aus", "Ein"})));
    WriteControlText(b, "Caption", QStringLiteral("\"Ein\",-1"));
    b->setProperty("State", b->property("State"));
    EXPECT_EQ(b->Caption(), QStringLiteral("Ein"));
    EXPECT_EQ(b->GetCaptionOf(0), QStringLiteral("Aus"));
    ASSERT_TRUE(WriteControlText(b, "Hint", QStringLiteral("Heizung")));
    EXPECT_EQ(b->Hint(), QStringLiteral("Heizung"));
}
