// The state lines of the panel buttons and the layout of their state popup.
#include "controls/PanelButtonLines.h"

#include <gtest/gtest.h>

TEST(PanelButtonLines, ParsingRules)
{
    struct Case { const char* line; const char* caption; int image; const char* flag; };
    const Case cases[] = {
        {"\"Tools\", 100", "Tools", 100, ""},
        {"  \"Tools\",7", "Tools", 7, ""},            // leading blanks dropped
        {"\"Tab\",12\t\t", "Tab", 12, ""},            // control characters trimmed
        {"\"Hidden\",3,N", "Hidden", 3, "N"},
        {"\"Hidden\",3, n ,x", "Hidden", 3, "n"},
        {"\"a,b\",5", "a,b", 5, ""},                 // comma inside the quotes
        {"\"Open", "Open", -1, ""},                   // no closing quote
        {"\"Name\",abc", "Name", -1, ""},             // not a number
        {"\"Name\"", "Name", -1, ""},
        {"Name,4", "", -1, ""},                        // no leading quote
        {"", "", -1, ""},
        {"\"x\"junk,9", "x", 9, ""},                  // text after the quote skipped
    };
    for (const Case& c : cases) {
        const TStateLine l = ParseStateLine(QString::fromUtf8(c.line));
        EXPECT_EQ(l.Caption, QString::fromUtf8(c.caption)) << c.line;
        EXPECT_EQ(l.ImageIndex, c.image) << c.line;
        EXPECT_EQ(l.Flag, QString::fromUtf8(c.flag)) << c.line;
    }
    EXPECT_EQ(MakeStateLine("A", 3), "\"A\",3");
    EXPECT_EQ(MakeStateLine("A", 3, true), "\"A\", 3");
    EXPECT_EQ(IllegalStateLineText("bad"),
              "\n\rIllegal Input in TPanelButton.CaptionItems: bad\n\rValid Format : <\"Caption\">,<State>");
}

TEST(PanelButtonLines, PopupLayout)
{
    TPopupLayoutInput in;
    in.ButtonWidth = 128;
    in.ButtonHeight = 44;
    in.ElementWidth = 128;
    in.ElementHeight = 44;
    in.Min = 0;
    in.Max = 4;
    in.MenuButton = true;
    in.Desktop = QSize(1024, 768);
    in.BottomLeft = QPoint(100, 200);
    // Room below: one column of the four entries 1..4 below the button.
    TPopupLayout L = LayoutStatePopup(in);
    EXPECT_EQ(L.Width, 139);
    EXPECT_EQ(L.Height, 4 * 44 + 11);
    EXPECT_EQ(L.Left, 94);
    EXPECT_EQ(L.Top, 200);
    EXPECT_FALSE(L.ElementOf(0).Visible);  // the menu title
    EXPECT_EQ(L.ElementOf(1).Top, 3);
    EXPECT_EQ(L.ElementOf(4).Top, 3 + 3 * 44);
    EXPECT_EQ(L.ElementOf(4).Left, 3);

    // 100 pixels below: two columns of two, opening above the button.
    in.BottomLeft = QPoint(100, 668);
    L = LayoutStatePopup(in);
    EXPECT_EQ(L.Rows, 2);
    EXPECT_EQ(L.Width, 2 * 128 + 11);
    EXPECT_EQ(L.Height, 2 * 44 + 11);
    EXPECT_EQ(L.Top, 668 - L.Height - 44);
    EXPECT_EQ(L.Left, 97);
    EXPECT_EQ(L.ElementOf(3).Left, 128 + 3);
    EXPECT_EQ(L.ElementOf(3).Top, 3);

    // No room below: the rows come from the room above.
    in.BottomLeft = QPoint(100, 760);
    L = LayoutStatePopup(in);
    EXPECT_EQ(L.Rows, 4);
    EXPECT_LT(L.Top + L.Height, 760);

    // Near the right and bottom edges: moved back 10 pixels inside.
    in.MenuButton = false;
    in.Max = 30;
    in.BottomLeft = QPoint(1000, 300);
    L = LayoutStatePopup(in);
    EXPECT_EQ(L.Left + L.Width, 1024 - 10);
    EXPECT_LE(L.Width, 1024 - 10);

    // A listed range of four states (PopupStateMin 4 .. PopupStateMax 7).
    in.Min = 4;
    in.Max = 7;
    in.BottomLeft = QPoint(100, 200);
    L = LayoutStatePopup(in);
    EXPECT_EQ(L.Height, 4 * 44 + 11);
    EXPECT_EQ(L.ElementOf(4).Top, 3);
    EXPECT_EQ(L.ElementOf(7).Top, 3 + 3 * 44);

    // More columns than twice the rows: one row per column instead of a
    // division by zero.
    in.MenuButton = true;
    in.Min = 0;
    in.Max = 2;
    in.Elements = 7;
    L = LayoutStatePopup(in);
    EXPECT_EQ(L.PerColumn, 1);
    EXPECT_EQ(L.Height, 44 + 11);
    EXPECT_EQ(L.Width, 7 * 128 + 11);
    EXPECT_EQ(L.ElementOf(2).Left, 128 + 3);

    in.Max = -1;  // nothing listed
    EXPECT_TRUE(LayoutStatePopup(in).Empty);
}
