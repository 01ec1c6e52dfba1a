// The multi-state panel button: states and limits, the popup and its
// choices, the posted messages, the drawing with the shared glyph cache and
// the translated texts by name.
#include "controls/gui/PanelButton.h"
#include "platform/gui/ControlProperties.h"
#include "platform/gui/ControlText.h"
#include "platform/gui/Screen.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QStringList Lines(std::initializer_list<const char*> captions)
{
    QStringList l;
    int i = 0;
    for (const char* c : captions)
        l << MakeStateLine(QString::fromUtf8(c), i++);
    return l;
}

void Settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// A 16 x 16 image: a coloured square on a transparent ground.
QImage Square(QColor c)
{
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.fillRect(2, 2, 12, 12, c);
    return img;
}

QRect ButtonPixelsOf(const QImage& img, QColor color)
{
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == color)
                r = r.united(QRect(x, y, 1, 1));
    return r;
}

struct Themes {
    explicit Themes(bool on) { SetThemesEnabled(on); }
    ~Themes() { SetThemesEnabled(false); }
};

}  // namespace

TEST(PanelButton, CyclingLimitsAndLines)
{
    QWidget host;
    host.resize(300, 200);
    TPanelButton b(nullptr, &host);
    host.show();
    int clicks = 0;
    b.OnClick = [&](TComponent*) { ++clicks; };

    // Without lines: State -1 and OnClick on every click; the caption stays.
    b.SetCaption("Free");
    QTest::mouseClick(&b, Qt::LeftButton);
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(b.State(), -1);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(b.Caption(), "Free");

    SetupStates(&b, Lines({"A", "B", "C"}), 0, 2, 0);
    EXPECT_EQ(b.Caption(), "A");
    b.SetStateMax(5);  // outside the lines: ignored
    EXPECT_EQ(b.StateMax(), 2);
    QString seen;
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(&b, Qt::LeftButton);
        seen += QString::number(b.State()) + b.Caption();
    }
    EXPECT_EQ(seen, "1B2C0A1B");
    // A form that stores no StateMax: the state stays 0.
    b.SetState(0);
    b.SetStateMax(0);
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(b.State(), 0);
    // StateMin/StateMax pull the state into their range.
    b.SetStateMax(2);
    b.SetStateMin(1);
    EXPECT_EQ(b.State(), 1);
    QTest::keyClick(&b, Qt::Key_Return);  // Enter clicks once
    EXPECT_EQ(b.State(), 2);

    // Lookup and the lines the button writes.
    EXPECT_EQ(b.GetIndexOf("c", false), 2);
    b.SetCaptionOf(1, "Two Words");
    EXPECT_EQ(b.GetIndexOf("twowords", true), 1);
    EXPECT_EQ(b.GetIndexOf("twowords", false), -1);
    b.SetImgIndexOf(1, 9);
    EXPECT_EQ(b.CaptionItems()[1], "\"Two Words\", 9");
    EXPECT_EQ(b.GetImgIndexOf(1), 9);
    EXPECT_EQ(b.GetCaptionOf(7), "");
    EXPECT_EQ(b.GetImgIndexOf(-1), -1);
    b.SetCaptionItems({"\"x\",1,N", "\"y\",2", "z"});
    EXPECT_TRUE(b.IsInPopup(0));
    EXPECT_FALSE(b.IsInPopup(1));
    EXPECT_FALSE(b.IsInPopup(2));
    EXPECT_THROW(b.IsInPopup(3), EStringListError);
    EXPECT_THROW(b.SetSelected(3, true), EStringListError);
    EXPECT_FALSE(b.GetSelected(3));
}

TEST(PanelButton, MultiCaptionAndMarks)
{
    TPanelButton b;
    b.SetCaptionItems(Lines({"All", "X", "Y", "Z"}));
    b.SetSelected(2, true);  // marks survive a change that keeps the count
    b.SetCaptionItems(Lines({"All", "X", "Y", "Z"}));
    EXPECT_TRUE(b.GetSelected(2));
    b.SetCaptionItems(Lines({"All", "X", "Y"}));  // a new count renews them
    EXPECT_FALSE(b.GetSelected(2));
    b.SetCaptionItems(Lines({"All", "X", "Y", "Z"}));
    b.SetPopupButton(true);
    b.Selection = fsMulti;
    b.SetSelected(1, true);
    b.SetState(3);
    EXPECT_EQ(b.Caption(), "X, Z");
    EXPECT_EQ(b.State(), 3);
    EXPECT_EQ(b.OwnState(), 0);
    b.SetState(0);
    EXPECT_EQ(b.Caption(), "All");
    // Outside the lines only the own state changes.
    b.SetState(7);
    EXPECT_EQ(b.Caption(), "All");
    EXPECT_EQ(b.OwnState(), 7);
}

TEST(PanelButton, MenuButtonPopupChoices)
{
    SetDesktopRect(QRect(0, 0, 800, 600));
    QWidget host;
    host.resize(400, 300);
    TPanelButton b(nullptr, &host);
    b.setGeometry(10, 10, 128, 44);
    host.show();
    SetupStates(&b, Lines({"Menu", "Open", "Save", "Close"}), 0, 3, 0);
    b.SetPopup(true);
    b.SetPopupButton(true);
    b.Selection = fsNone;
    int clicks = 0;
    b.OnClick = [&](TComponent*) { ++clicks; };

    QTest::mouseClick(&b, Qt::LeftButton);
    ASSERT_TRUE(b.IsPopupOpen());
    TPopupPanelForm* f = b.PopupPanel();
    ASSERT_EQ(f->SBList().size(), 4u);
    EXPECT_FALSE(f->SBList()[0]->isVisible());  // the title is hidden
    EXPECT_EQ(f->width(), 139);
    EXPECT_EQ(f->height(), 3 * 44 + 11);
    QImage popup = f->grab().toImage();
    popup.save(TestOutputPath("PanelButton_menu_popup.png"));
    EXPECT_EQ(clicks, 0);

    QTest::mouseClick(f->SBList()[2], Qt::LeftButton);
    Settle();
    EXPECT_FALSE(b.IsPopupOpen());
    EXPECT_EQ(b.State(), 2);          // the choice
    EXPECT_EQ(b.Caption(), "Menu");   // the title stays on the face
    EXPECT_EQ(b.OwnState(), 0);
    EXPECT_EQ(clicks, 1);             // wm_PopupClick raised OnClick

    // fsSingle: the chosen caption shows and the popup closes on a choice.
    b.Selection = fsSingle;
    QTest::mouseClick(&b, Qt::LeftButton);
    ASSERT_TRUE(b.IsPopupOpen());
    QTest::mouseClick(b.PopupPanel()->SBList()[3], Qt::LeftButton);
    Settle();
    EXPECT_FALSE(b.IsPopupOpen());
    EXPECT_EQ(b.State(), 3);
    EXPECT_EQ(b.Caption(), "Close");
    EXPECT_TRUE(b.GetSelected(3));

    // A second click on the owner closes the popup again.
    QTest::mouseClick(&b, Qt::LeftButton);
    ASSERT_TRUE(b.IsPopupOpen());
    QTest::mouseClick(&b, Qt::LeftButton);
    Settle();
    EXPECT_FALSE(b.IsPopupOpen());
}

TEST(PanelButton, MultiSelectionStaysOpenAndDeactivationCloses)
{
    SetDesktopRect(QRect(0, 0, 800, 600));
    QWidget host;
    host.resize(400, 300);
    TPanelButton b(nullptr, &host);
    b.setGeometry(10, 10, 120, 40);
    host.show();
    SetupStates(&b, Lines({"All", "X", "Y", "Z"}), 0, 3, 0);
    b.SetPopup(true);
    b.Selection = fsMulti;
    b.SetSelected(0, true);
    QTest::mouseClick(&b, Qt::LeftButton);
    ASSERT_TRUE(b.IsPopupOpen());
    TPopupPanelForm* f = b.PopupPanel();
    ASSERT_EQ(f->SBList().size(), 4u);
    EXPECT_EQ(f->width(), 130 + 11);  // fsMulti elements are 10 px wider
    QTest::mouseClick(f->SBList()[1], Qt::LeftButton);
    QTest::mouseClick(f->SBList()[3], Qt::LeftButton);
    Settle();
    ASSERT_TRUE(b.IsPopupOpen());
    EXPECT_EQ(b.Caption(), "X, Z");
    EXPECT_FALSE(b.GetSelected(0));  // marking X cleared All
    EXPECT_TRUE(f->SBList()[1]->Pressed());
    EXPECT_TRUE(f->SBList()[3]->Pressed());
    EXPECT_FALSE(f->SBList()[0]->Pressed());
    f->grab().toImage().save(TestOutputPath("PanelButton_multi_popup.png"));
    QTest::mouseClick(f->SBList()[1], Qt::LeftButton);
    QTest::mouseClick(f->SBList()[3], Qt::LeftButton);
    EXPECT_EQ(b.Caption(), "[..]");  // nothing marked
    QTest::mouseClick(f->SBList()[3], Qt::LeftButton);
    Settle();

    // Reopened: the marks show pressed and bold.
    QTest::mouseClick(&b, Qt::LeftButton);
    Settle();
    ASSERT_FALSE(b.IsPopupOpen());
    QTest::mouseClick(&b, Qt::LeftButton);
    f = b.PopupPanel();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->SBList()[3]->Pressed());
    EXPECT_TRUE(f->SBList()[3]->font().bold());
    EXPECT_FALSE(f->SBList()[2]->font().bold());
    f->DeSelectButton(3);
    EXPECT_FALSE(f->SBList()[3]->Pressed());

    // Another application became active: the close is posted, not run at once.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(b.IsPopupOpen());
    Settle();
    EXPECT_FALSE(b.IsPopupOpen());
    EXPECT_EQ(b.PopupPanel(), nullptr);
}

TEST(PanelButton, ActionListStates)
{
    TAction a0, a1, a2;
    int run[3] = {};
    a0.Caption = "Title";
    a0.OnExecute = [&] { ++run[0]; };
    a1.Caption = "First";
    a1.ImageIndex = 4;
    a1.OnExecute = [&] { ++run[1]; };
    a2.Caption = "Hidden";
    a2.Visible = false;
    a2.OnExecute = [&] { ++run[2]; };
    TActionList list = {&a0, &a1, &a2};
    TPanelButton b;
    b.SetActionList(&list);
    ASSERT_EQ(b.StateCount(), 2);  // only the visible actions
    EXPECT_EQ(b.StateMax(), 1);
    EXPECT_EQ(b.GetImgIndexOf(1), 4);
    b.SetState(0);
    PostMessage(b.Handle(), wm_PopupClick, 0, 0);  // state 0: nothing
    Settle();
    b.SetState(1);
    PostMessage(b.Handle(), wm_PopupClick, 0, 0);
    Settle();
    EXPECT_EQ(run[0], 0);
    EXPECT_EQ(run[1], 1);
    EXPECT_EQ(run[2], 0);
}

TEST(PanelButton, TranslatedTextsByName)
{
    QWidget form;
    TPanelButton b(nullptr, &form);
    b.SetName("btnMode");
    b.SetCaptionItems(Lines({"Auto", "Manual"}));
    b.SetState(1);
    // The controls' property layer.
    QObject* found = FindControl(&form, "BTNMODE");
    ASSERT_EQ(found, &b);
    EXPECT_EQ(ControlClassName(&b), "TPanelButton");
    ASSERT_TRUE(SetControlProp(&b, "CaptionItems", "\"Automatik\",0\r\n\"Hand\",1"));
    EXPECT_EQ(b.Caption(), "Hand");
    EXPECT_EQ(b.State(), 1);
    EXPECT_EQ(b.StateMax(), 1);
    ASSERT_TRUE(SetControlProp(&b, "Hint", "Betriebsart"));
    QString v;
    ASSERT_TRUE(GetControlProp(&b, "Hint", v));
    EXPECT_EQ(v, "Betriebsart");
    // The translation manager's layer.
    EXPECT_TRUE(HasControlText(&b, "CaptionItems"));
    EXPECT_EQ(ReadControlText(&b, "CaptionItems").toStringList(), b.CaptionItems());
    EXPECT_TRUE(WriteControlText(&b, "Caption", QStringLiteral("Modus")));
    EXPECT_EQ(ReadControlText(&b, "Caption").toString(), "Modus");
}

TEST(PanelButton, FaceLayout)
{
    // blGlyphRight with Margin 10 keeps the glyph 4 px from the right edge.
    TFaceLayout L = LayoutFace(Rect(0, 0, 100, 40), {}, QSize(16, 16), QSize(30, 14), blGlyphRight, 10, 4);
    EXPECT_EQ(L.Glyph, QPoint(100 - 4 - 16, 12));
    EXPECT_EQ(L.Text.Left, 80 - 4 - 30);
    L = LayoutFace(Rect(3, 3, 103, 43), QPoint(1, 0), QSize(16, 16), QSize(30, 14), blGlyphLeft, -1, 4);
    EXPECT_EQ(L.Glyph, QPoint(3 + 4 + 1, 3 + 12));
    EXPECT_EQ(L.Text.Left, 3 + 4 + 16 + 4);  // the text is not offset in the themed look
    L = LayoutFace(Rect(0, 0, 100, 60), {}, QSize(16, 16), QSize(30, 14), blGlyphTop, -1, 4);
    EXPECT_EQ(L.Glyph.y(), (60 - (16 + 4 + 14) + 1) / 2);
    EXPECT_EQ(L.Glyph.x(), (100 - 16 + 1) / 2);
    // Right-to-left text exchanges left and right.
    L = LayoutFace(Rect(0, 0, 100, 40), {}, QSize(16, 16), QSize(30, 14), blGlyphLeft, -1, 4, true);
    EXPECT_EQ(L.Glyph.x(), 80);
}

TEST(PanelButton, GlyphsFromTheSharedCache)
{
    TImageList images(16, 16);
    images.Add(Square(QColor(0, 160, 0)));
    images.Add(Square(QColor(0, 0, 200)));
    QWidget host;
    TPanelButton a(nullptr, &host), b(nullptr, &host);
    for (TPanelButton* p : {&a, &b}) {
        p->SetCaptionItems({"\"One\",0", "\"Two\",1", "\"None\",-1"});
        p->SetImageList(&images);
    }
    a.setGeometry(0, 0, 100, 40);
    b.setGeometry(0, 50, 100, 40);
    host.resize(120, 100);
    b.SetLayout(blGlyphRight);
    b.Margin = 10;
    host.show();
    QImage ia = a.grab().toImage(), ib = b.grab().toImage();
    ASSERT_NE(GlyphCache(), nullptr);
    EXPECT_EQ(a.GlyphList(), b.GlyphList());  // one list per glyph size
    EXPECT_EQ(GlyphCache()->ListCount(), 1);
    EXPECT_EQ(a.GlyphList()->Count(), 2);
    // The glyph: 4 px from the left, resp. the right edge of the face inside
    // the 2 px classic frame (the square covers 2..13 of the image).
    EXPECT_EQ(ButtonPixelsOf(ia, QColor(0, 160, 0)), QRect(2 + 4 + 2, 2 + (36 - 16 + 1) / 2 + 2, 12, 12));
    EXPECT_EQ(ButtonPixelsOf(ib, QColor(0, 160, 0)).right(), 100 - 2 - 4 - 16 + 13);

    // A freed slot is taken again before the list grows.
    const int capacity = a.GlyphList()->Capacity();
    a.SetState(1);
    a.grab();
    EXPECT_EQ(a.GlyphList()->Capacity(), capacity);
    EXPECT_FALSE(ButtonPixelsOf(a.grab().toImage(), QColor(0, 0, 200)).isEmpty());

    // A popup button whose state has image -1 shows line 0's image.
    b.SetState(2);
    b.SetPopup(true);
    EXPECT_FALSE(ButtonPixelsOf(b.grab().toImage(), QColor(0, 160, 0)).isEmpty());
    b.SetPopup(false);
    EXPECT_TRUE(ButtonPixelsOf(b.grab().toImage(), QColor(0, 160, 0)).isEmpty());

    // The cache goes with its last list.
    a.SetImageList(nullptr);
    ASSERT_NE(GlyphCache(), nullptr);
    b.SetImageList(nullptr);
    EXPECT_EQ(GlyphCache(), nullptr);

    // A 16 px image on a button 12 px wide is not built into a list.
    TPanelButton narrow(nullptr, &host);
    narrow.setGeometry(0, 0, 12, 40);
    narrow.SetCaptionItems({"\"\",0"});
    narrow.SetImageList(&images);
    narrow.grab();
    EXPECT_EQ(narrow.GlyphList(), nullptr);
}

TEST(PanelButton, PressedThemedShiftAndPanelPictures)
{
    TImageList images(16, 16);
    images.Add(Square(QColor(0, 160, 0)));
    for (bool themed : {false, true}) {
        Themes t(themed);
        QWidget panel;
        panel.resize(5 * 130 + 10, 60);
        const char* names[] = {"Normal", "Hot", "Pressed", "Disabled", "Popup"};
        std::vector<TPanelButton*> bs;
        for (int i = 0; i < 5; ++i) {
            auto* p = new TPanelButton(nullptr, &panel);
            p->setGeometry(5 + i * 130, 8, 124, 44);
            p->SetCaptionItems({MakeStateLine(names[i], 0)});
            p->SetImageList(&images);
            bs.push_back(p);
        }
        panel.show();
        if (themed)
            QTest::mouseMove(bs[1]);
        bs[2]->SetPressed(true);
        bs[3]->setEnabled(false);
        bs[4]->SetPopup(true);
        QTest::mouseClick(bs[4], Qt::LeftButton);
        ASSERT_TRUE(bs[4]->IsPopupOpen());
        if (themed) {
            EXPECT_TRUE(bs[1]->MouseInControl());
        }
        const QImage img = panel.grab().toImage();
        img.save(TestOutputPath(themed ? "PanelButton_panel_themed.png" : "PanelButton_panel_classic.png"));
        if (themed) {
            // Pressed shifts the content 1 px to the right.
            const QImage normal = bs[0]->grab().toImage(), pressed = bs[2]->grab().toImage();
            EXPECT_EQ(ButtonPixelsOf(pressed, QColor(0, 160, 0)).left(), ButtonPixelsOf(normal, QColor(0, 160, 0)).left() + 1);
        } else {
            // Classic: Pressed alone changes nothing on a button that is no popup element.
            bs[2]->SetCaptionItems({MakeStateLine("Normal", 0)});
            EXPECT_EQ(bs[2]->grab().toImage(), bs[0]->grab().toImage());
        }
        // The disabled glyph is greyed.
        EXPECT_TRUE(ButtonPixelsOf(bs[3]->grab().toImage(), QColor(0, 160, 0)).isEmpty());
        bs[4]->Click();
        Settle();
    }
}
