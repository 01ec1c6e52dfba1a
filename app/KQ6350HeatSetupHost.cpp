/*
 * Puts the heating setup and the test-cell frame on two tabs and passes the setup page's messages
 * on to them. The load messages refill both frames; a settings change refills only the cell table,
 * and only the first time or when the user mode has changed. ShowCellGrid leads straight to one
 * row of that table.
 */
#include "app/KQ6350HeatSetupHost.h"

#include "app/KQ6350CellFrames.h"
#include "app/KQ6350HeatSetups.h"
#include "controls/gui/XPPageControls.h"
#include "engine/KQMessages.h"

#include <QGroupBox>
#include <QVBoxLayout>

TKQ6350SetupFramesHost::TKQ6350SetupFramesHost(TComponent* AOwner, QWidget* Parent)
    : QWidget(Parent), TComponent(AOwner)
{
    SetName(QStringLiteral("KQ6350SetupFramesHost"));
    setObjectName(QStringLiteral("KQ6350SetupFramesHost"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    PageControl1 = new TXPPageControl(this, this);
    PageControl1->SetName(QStringLiteral("PageControl1"));
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    l->addWidget(PageControl1);
    tbHeating = PageControl1->AddPage(QStringLiteral(" Heating Cell(s)  "));
    tbHeating->setObjectName(QStringLiteral("tbHeating"));
    tbSettings = PageControl1->AddPage(QStringLiteral("Settings"));
    tbSettings->setObjectName(QStringLiteral("tbSettings"));

    auto* hl = new QVBoxLayout(tbHeating);
    hl->setContentsMargins(2, 2, 2, 2);
    KQ6350HeatSetup1 = new TKQ6350HeatSetup(this, tbHeating);
    hl->addWidget(KQ6350HeatSetup1);

    auto* sl = new QVBoxLayout(tbSettings);
    sl->setContentsMargins(6, 6, 6, 6);
    gbCells = new QGroupBox(QStringLiteral(" Liquid Test Cells"), tbSettings);
    gbCells->setObjectName(QStringLiteral("gbCells"));
    auto* gl = new QVBoxLayout(gbCells);
    gl->setContentsMargins(4, 4, 4, 4);
    KQ6350CellFrame1 = new TKQ6350CellFrame(this, gbCells);
    gl->addWidget(KQ6350CellFrame1);
    sl->addWidget(gbCells);
    PageControl1->SetActivePage(tbHeating);
}

void TKQ6350SetupFramesHost::SetupPageMessage(TMessage& Msg)
{
    switch (Msg.Msg) {
    case wm_AllWindowCreated:
    case wm_LoadSettings:
    case wm_KQDocRead:
        KQ6350HeatSetup1->DataToFields();
        KQ6350CellFrame1->DataToFields();
        break;
    case wm_SettingsChanged:
        // The flag starts true and falls with the first settings change of whatever kind, so the
        // table is filled once even without a load message. Later changes are passed over, as
        // ShowCellParams would rebuild the grid and the document's copy each time.
        if (FFirstSettingsChange || Msg.LParam == lpUserModeChanged)
            KQ6350CellFrame1->ShowCellParams();
        FFirstSettingsChange = false;
        break;
    default:
        break;
    }
}

void TKQ6350SetupFramesHost::ShowCellGrid(int Cell)
{
    // The tab comes first, because SelectCell scrolls the grid and gives it the focus, which needs
    // a page that is shown.
    PageControl1->SetActivePage(tbSettings);
    KQ6350CellFrame1->SelectCell(Cell, TKQ6350CellFrame::colFile);
}
