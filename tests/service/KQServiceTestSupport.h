#pragma once
// Pieces the service windows' tests share: the simulated unit of one model on
// a 1280 x 1024 screen, typing into a number edit and clicking a panel button
// as a person does.
#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "platform/gui/Screen.h"
#include "tests/engine/KQGlobalTestSupport.h"

#include <QApplication>
#include <QTest>

#include <memory>
#include <utility>

namespace {

// The simulated unit ("/SIM", its simulation timer off: the tests step it) of
// one model in a temporary program folder on a 1280 x 1024 screen. The model
// and the screen are restored at the end.
struct TServiceSimUnit {
    TKQGlobalFolders Folders;
    std::unique_ptr<TKQGlobal> G;
    int SavedModel = KQModelCode;

    TServiceSimUnit() { SetScreenSize(QSize(1280, 1024)); }
    ~TServiceSimUnit()
    {
        G.reset();
        KQModelCode = SavedModel;
        SetScreenSize(QSize());
    }
    TServiceSimUnit(const TServiceSimUnit&) = delete;
    TServiceSimUnit& operator=(const TServiceSimUnit&) = delete;

    void Start(int Model, TKQGlobalEnvironment Env = {})
    {
        KQModelCode = Model;
        G = MakeSimGlobal(std::move(Env));
    }
};

// Types Text over the whole field and commits it with Enter.
[[maybe_unused]] void TypeIntoServiceEdit(TNumEdit* Edit, const QString& Text)
{
    Edit->setFocus();
    Edit->selectAll();
    QTest::keyClicks(Edit, Text);
    QTest::keyClick(Edit, Qt::Key_Return);
    QApplication::processEvents();
}

// Clicks the middle of the button and lets its handlers run.
[[maybe_unused]] void ClickServiceButton(TPanelButton* B)
{
    QTest::mouseClick(B, Qt::LeftButton, {}, B->rect().center());
    QApplication::processEvents();
}

}  // namespace
