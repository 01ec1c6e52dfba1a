#pragma once
// TKQ6350HeatSetup: the heating places of the control box (liquid heating 1,
// liquid heating 2, the solid heating) as the setup page's " Heating
// Cell(s)  " tab shows them. For each place the operator declares whether a
// test cell is connected, enters the set temperature, switches the heating
// on and off and watches the cell and heater-mat temperatures; in expert
// mode a chart of temperatures and heater duties follows each place.
//
// All state lives in the analyzer data module and the box driver; the frame
// keeps only its Loading flag. It is on the notification bus itself (1426:
// refresh; 1438: chart points on 102, switch-off of dropped places on 104,
// a control step or duty 0 and the heat log on 109; 1434: the new-document
// guarantee). A heating that is switched off, or whose place is no longer
// connected, gets duty 0 at once, and its chart is written to its heat log
// "<data root>Log/<document title>_Heat#1.csv" ("_Heat#2.csv",
// "_Solid.csv"). Main thread only.
#include "links/KQ6351Devices.h"
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QImage>
#include <QWidget>

class QGroupBox;
class QLabel;
class TChartFrame;
class TImageList;
class TNumEdit;
class TNumLabel;
class TPanelButton;

// The pictures of a connection button: State 0 no cell connected, 1 cell
// connected, 2 no cell and the place above 45 degC, 3 cell connected and
// above 45 degC; of a liquid or the solid cell.
QImage HeatSetupConnectionImage(int State, bool Solid);

class TKQ6350HeatSetup : public QWidget, public TComponent {
    Q_OBJECT
public:
    // A place above this (degC) shows the hot pictures.
    static constexpr double HotTemperature = 45.0;
    // What a temperature label shows for a sensor that is not connected.
    static inline const QString NotConnectedText = QStringLiteral("  - n. c. -  ");

    explicit TKQ6350HeatSetup(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQ6350HeatSetup() override;
    QString ClassName() const override { return QStringLiteral("TKQ6350HeatSetup"); }

    // The frame's window on the bus.
    HWND Handle() const { return FHandle; }
    void WndProc(TMessage& Msg);

    bool Loading = false;
    void DataToFields();
    void FieldsToData() {}
    void LoadSettings() {}
    void StoreSettings() {}

    void WMSettingsChanged(TMessage& Msg);
    void WMStatusChanged(TMessage& Msg);
    void WMDocInit(TMessage& Msg);

    // The connection buttons' click.
    void bnCellClick(TComponent* Sender);
    // A never-saved "New Test" document with unsaved changes: the file
    // manager asks whether to save it.
    void AskSaveNewTest();
    void ReselectHeating();
    // The heating button shows off, the place's heater outputs get duty 0,
    // then the data module switches the heating off.
    void SwitchOffHeating(THeatings Place);
    void bnHeat1Click();
    void bnHeat2Click();
    void bnHeatSolidClick();
    void edRefTemp1Change();
    void edRefTemp2Change();
    void edRefTempSolidChange();

    // The set temperature of a place as its field shows it (the heating
    // selector's labels).
    QString RefTempText(THeatings H) const;
    // The heat log of a place and its writing (the folder is made when
    // missing); false when it could not be written.
    static QString HeatLogFileName(THeatings H);
    bool WriteHeatLog(THeatings H);
    TChartFrame* ChartOf(THeatings H) const;

    // ---- components ----
    QGroupBox* gbLiquid1 = nullptr;
    QGroupBox* gbLiquid2 = nullptr;
    QGroupBox* gbSolid = nullptr;
    QLabel* lbConnected = nullptr;
    QLabel* lbSetTemperature = nullptr;
    QLabel* lbInsulation = nullptr;
    QLabel* lbHeatingMat = nullptr;
    TPanelButton* bnCell1 = nullptr;
    TPanelButton* bnCell2 = nullptr;
    TPanelButton* bnCellSolid = nullptr;
    TPanelButton* bnHeat1 = nullptr;
    TPanelButton* bnHeat2 = nullptr;
    TPanelButton* bnHeatSolid = nullptr;
    TNumEdit* edRefTemp1 = nullptr;
    TNumEdit* edRefTemp2 = nullptr;
    TNumEdit* edRefTempSolid = nullptr;
    TNumLabel* stCell1 = nullptr;
    TNumLabel* stCell2 = nullptr;
    TNumLabel* stCellSolid = nullptr;
    TNumLabel* stMat1 = nullptr;
    TNumLabel* stMat2 = nullptr;
    TNumLabel* stMatSolid = nullptr;
    TChartFrame* chLiquid1 = nullptr;
    TChartFrame* chLiquid2 = nullptr;
    TChartFrame* chSolid = nullptr;
    QLabel* imHeat1 = nullptr;
    QLabel* imHeat2 = nullptr;
    QLabel* imSolid = nullptr;

private:
    void AddStatusPoints();
    void RefTempChange(TNumEdit* Edit, THeatings H);
    void ToggleHeating(THeatings H);
    TNumEdit* RefTempEdit(THeatings H) const;

    HWND FHandle = 0;
    TImageList* FLiquidImages = nullptr;
    TImageList* FSolidImages = nullptr;
};
