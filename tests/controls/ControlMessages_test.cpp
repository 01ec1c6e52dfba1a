// A control's private messages go to its own window, after the current event.
#include "controls/ControlMessages.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>

TEST(ControlMessages, PostedToTheControlItselfAndDroppedWithIt)
{
    auto control = std::make_unique<QObject>();
    std::vector<uint32_t> got;
    TSelfMessages own(control.get(), [&](TMessage& m) { got.push_back(m.Msg); });
    EXPECT_TRUE(own.Post(wm_PopupClick, 3));
    EXPECT_TRUE(own.Post(wm_PopupClose));
    EXPECT_TRUE(got.empty());  // not before the current event is done
    QCoreApplication::processEvents();
    EXPECT_EQ(got, (std::vector<uint32_t>{1825, 1824}));
    own.Post(wm_AskInsert);
    control.reset();  // gone before its message is handled
    QCoreApplication::processEvents();
    EXPECT_EQ(got.size(), 2u);
    EXPECT_FALSE(own.Post(wm_AskInsert));
}
