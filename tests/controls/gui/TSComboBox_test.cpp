// The touch combo box: choosing from its list, the change event, the list's
// height and place on the form, the keyboard of an editable combo.
#include "controls/gui/TSComboBox.h"
#include "controls/gui/AscInput.h"
#include "controls/gui/PanelButton.h"
#include "core/ControlGlobals.h"
#include "core/gui/MQRVBases.h"
#include "platform/Dialogs.h"
#include "tests/support/TestOutput.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Builds form, panel and combo, each the parent of the next, and records the sender of every
// OnChange in senders. The combo sits in a panel and not directly on the form, so that the list's
// place has to be converted between the two.
struct Combo : ::testing::Test {
    TScriptedDialogs dialogs;
    // Declared after dialogs, so it is destroyed while the dialogs it refers to still exist.
    TScopedDialogs scoped{dialogs};
    QWidget form;
    QWidget* panel = nullptr;
    TTSComboBox* cb = nullptr;
    std::vector<TComponent*> senders;
    void SetUp() override
    {
        CreateMQRVBase();
        TouchScreenInput = false;
        form.resize(400, 600);
        panel = new QWidget(&form);
        // The panel's offset enters the expected places: the combo's left edge is 20 + 10 = 30 on
        // the form, its top edge 30 plus its top in the panel.
        panel->setGeometry(20, 30, 360, 560);
        cb = new TTSComboBox(nullptr, panel);
        cb->setGeometry(10, 10, 200, 30);
        cb->SetItems({QStringLiteral("Oil"), QStringLiteral("Paper"), QStringLiteral("Resin")});
        cb->OnChange = [this](TComponent* s) { senders.push_back(s); };
        form.show();
        QApplication::setActiveWindow(&form);
        QApplication::processEvents();
    }
    // TouchScreenInput is global and outlives the test. It is set to true, whatever it was before.
    void TearDown() override { TouchScreenInput = true; }
    // Clicks a row as the operator would. The list has to be open. A failed ASSERT_NE leaves this
    // helper alone; the calling test goes on.
    void Choose(int row)
    {
        TFrListBox* l = cb->ListBox();
        ASSERT_NE(l, nullptr);
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(l->item(row)).center());
        QApplication::processEvents();
    }
};
}  // namespace

TEST_F(Combo, ChoosingRaisesChangeOnlyForAnotherItem)
{
    EXPECT_EQ(cb->Button()->x() + cb->Button()->width(), cb->width() - cb->BevelWidth());
    // Setting the index in code raises no OnChange: senders is still empty after the next choice.
    cb->SetItemIndex(1);
    EXPECT_EQ(cb->Caption(), QStringLiteral("Paper"));
    QTest::mouseClick(cb->Button(), Qt::LeftButton);
    ASSERT_TRUE(cb->DroppedDown());
    EXPECT_EQ(cb->ListBox()->currentRow(), 1);
    form.grab().save(TestOutputPath(QStringLiteral("TSComboBox_open.png")));
    // The item that is already chosen: the list closes, but nothing has changed and so no event
    // follows.
    Choose(1);
    EXPECT_FALSE(cb->DroppedDown());
    EXPECT_TRUE(senders.empty());
    QTest::mouseClick(cb->Button(), Qt::LeftButton);
    Choose(2);
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], cb);
    EXPECT_EQ(cb->ItemIndex(), 2);
    EXPECT_EQ(cb->Caption(), QStringLiteral("Resin"));
    // Beyond the items: -1 and an empty edit, no change event.
    cb->SetItemIndex(3);
    EXPECT_EQ(cb->ItemIndex(), -1);
    EXPECT_EQ(cb->Caption(), QString());
    EXPECT_EQ(senders.size(), 1u);
    // Preselection ignores letter case.
    cb->SetCaption(QStringLiteral("oIL"));
    cb->SetDroppedDown(true);
    EXPECT_EQ(cb->ListBox()->currentRow(), 0);
    cb->SetDroppedDown(false);
    EXPECT_FALSE(cb->DroppedDown());
}

TEST_F(Combo, ListHeightAndPlace)
{
    struct Case {
        int items;
        int comboTop;
        int rows;
        bool upwards;
    };
    // The list has one row more than there are items, and at most nine: 3 give 4, 7 give 8, 8 and
    // 20 give 9. A row is as high as the combo, 30 pixels. At top 400 the combo ends at 30 + 400 +
    // 30 = 460. Four rows reach 580 and fit into the form's 600; eight would reach 700, so that
    // list goes upwards.
    const Case cases[] = {{3, 10, 4, false}, {7, 10, 8, false}, {8, 10, 9, false}, {20, 10, 9, false},
                          {3, 400, 4, false},  // lower half, but the list fits below
                          {7, 400, 8, true},   // lower half and past the bottom: upwards
                          {3, 200, 4, false}};
    for (const Case& c : cases) {
        QStringList items;
        for (int i = 0; i < c.items; ++i)
            items << QStringLiteral("Item %1").arg(i);
        cb->SetItems(items);
        cb->move(10, c.comboTop);
        cb->SetDroppedDown(true);
        TFrListBox* l = cb->ListBox();
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->height(), c.rows * cb->height()) << c.items;
        // The list is a child of the form, not of the panel, so its position is in the form's
        // coordinates.
        EXPECT_EQ(l->parentWidget(), &form);
        const int bottom = 30 + c.comboTop + cb->height();  // in the form's coordinates
        if (c.upwards)
            EXPECT_EQ(l->y(), bottom - l->height() - 6) << c.items << " " << c.comboTop;
        else
            EXPECT_EQ(l->y(), bottom) << c.items << " " << c.comboTop;
        EXPECT_EQ(l->x(), 30);
        EXPECT_EQ(l->width(), cb->width());
        cb->SetDroppedDown(false);
    }
}

TEST_F(Combo, FocusLossClosesWithoutChoosing)
{
    auto* other = new QLineEdit(&form);
    other->setGeometry(250, 500, 100, 26);
    other->show();
    cb->SetItemIndex(0);
    QTest::mouseClick(cb->Button(), Qt::LeftButton);
    ASSERT_TRUE(cb->DroppedDown());
    // Focus moves without a click on the list, so the list has to close by itself and leave the
    // item as it was.
    other->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(cb->DroppedDown());
    EXPECT_EQ(cb->Caption(), QStringLiteral("Oil"));
    EXPECT_TRUE(senders.empty());
    // One click has to be enough: a button that still took the list for open would close it
    // instead.
    QTest::mouseClick(cb->Button(), Qt::LeftButton);  // opens again
    EXPECT_TRUE(cb->DroppedDown());
}

TEST_F(Combo, DropDownListClickAndTouchKeyboard)
{
    int clicks = 0;
    cb->OnClick = [&](TComponent*) { ++clicks; };
    cb->DropDownList = true;
    QTest::mouseClick(cb->Edit(), Qt::LeftButton);
    EXPECT_TRUE(cb->DroppedDown());
    EXPECT_EQ(clicks, 2);  // the toggle's and the click's own
    cb->SetDroppedDown(false);

    cb->DropDownList = false;
    TouchScreenInput = true;
    cb->SetCaption(QStringLiteral("Oil"));
    QString typed = QStringLiteral("Oil");
    // Plays the operator whenever a form is shown modally: it enters typed and confirms. typed is
    // captured by reference, so the same hook serves both clicks. The cast is unchecked and needs
    // the keyboard form to be the one shown. It opens with "Oil" both times, as the first entry
    // changed nothing.
    TScopedModalHook hook([&](TForm* f) {
        auto* kb = static_cast<TAscInputForm*>(f);
        EXPECT_EQ(kb->GetText(), QStringLiteral("Oil"));
        kb->edText->setText(typed);
        kb->SetModalResult(mrOk);
    });
    QTest::mouseClick(cb->Edit(), Qt::LeftButton);
    EXPECT_TRUE(senders.empty());  // the unchanged text
    typed = QStringLiteral("Glass");
    QTest::mouseClick(cb->Edit(), Qt::LeftButton);
    // The text need not be among the items when DropDownList is off.
    EXPECT_EQ(cb->Caption(), QStringLiteral("Glass"));
    EXPECT_EQ(senders.size(), 1u);
}
