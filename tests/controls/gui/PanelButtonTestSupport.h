#pragma once
// The operator opens a popup button's list and takes the entry with the
// given caption; the list closes again.
#include "controls/gui/PanelButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

inline void ChoosePopupEntry(TPanelButton* b, const QString& caption)
{
    QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(b->IsPopupOpen());
    TPanelButton* hit = nullptr;
    for (TPanelButton* e : b->PopupPanel()->SBList())
        if (e->isVisible() && e->Caption() == caption)
            hit = e;
    ASSERT_NE(hit, nullptr) << caption.toStdString();
    QTest::mouseClick(hit, Qt::LeftButton);
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    ASSERT_FALSE(b->IsPopupOpen());
}
