#pragma once
// TKQ6350SetupFramesHost: the heating setup and the test-cell frame on the
// setup page's place while that page itself is not in the program: a page
// control with the tabs " Heating Cell(s)  " (TKQ6350HeatSetup) and
// "Settings" (the group " Liquid Test Cells" with TKQ6350CellFrame).
//
// The heating setup is on the bus itself. The cell frame is not: the setup
// page's stand-in on the bus hands its messages to SetupPageMessage, which
// does the setup page's part for the frames (their refresh on 1448, 1452
// and 1430; ShowCellParams on the first 1426 and on a change of the user
// mode). The setup page, once built, creates both frames on its own tabs in
// the same way and takes this host's place. Main thread only.
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QWidget>

class QGroupBox;
class TKQ6350CellFrame;
class TKQ6350HeatSetup;
class TTabSheet;
class TXPPageControl;

class TKQ6350SetupFramesHost : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TKQ6350SetupFramesHost(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TKQ6350SetupFramesHost"); }

    TXPPageControl* PageControl1 = nullptr;
    TTabSheet* tbHeating = nullptr;
    TTabSheet* tbSettings = nullptr;
    QGroupBox* gbCells = nullptr;
    TKQ6350HeatSetup* KQ6350HeatSetup1 = nullptr;
    TKQ6350CellFrame* KQ6350CellFrame1 = nullptr;

    // A message of the setup page's place on the bus.
    void SetupPageMessage(TMessage& Msg);
    // The "Settings" tab with the cell grid at a cell's document column.
    void ShowCellGrid(int Cell);

private:
    bool FFirstSettingsChange = true;
};
