#pragma once
// TKQ6350HeatFrame: the strip of the three heating places at the top of the
// C tan delta page, the DC resistivity page and the sequence page (liquid
// heating 1, liquid heating 2, the solid heating). Each group shows the
// actual and the set temperature, switches its heating, chooses the test
// cell in its place (a popup of the defined cells; a cell shown by the other
// liquid heating is not offered) and marks whether it is the heating selected
// for measuring and whether high voltage is on.
//
// The frame keeps only the heating marked on it; heatings, cells,
// temperatures and the selection live in the analyzer data module, which the
// frame reads on every status or settings message its host forwards and
// writes the operator's choices to. It is not on the bus. Settings: the
// section "<owner>.KQ6350HeatFrame1" of the settings file. Main thread only.
#include "links/KQ6351Devices.h"
#include "platform/Component.h"
#include "platform/Messages.h"

#include <QImage>
#include <QWidget>

#include <functional>

class QGroupBox;
class QLabel;
class TCanvas;
class TImageList;
class TPanelButton;

// The pictures of the strip, drawn by the program: the cell pictures 0
// liquid cell at or below 45 degC, 1 liquid cell above, 2 solid cell at or
// below, 3 solid cell above; the heating button's 0 off and 1 on; the HV and
// selection marks.
QImage HeatFrameCellImage(int Index);
QImage HeatFrameHeatingImage(int Index);
QImage HeatFrameHVMark();
QImage HeatFrameSelectionMark();

// The cell number a cell button's caption names: the text after its first
// blank as a decimal integer, else -1 ("Cell 3" gives 3, "" gives -1).
int CellNrFromCaption(const QString& Caption);

class TKQ6350HeatFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TKQ6350HeatFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQ6350HeatFrame() override;
    QString ClassName() const override { return QStringLiteral("TKQ6350HeatFrame"); }

    THeatings Selected() const { return FSelected; }
    void SetSelected(THeatings Value);  // the marking steps
    void EnableAll(bool Enable);
    void SetButtons();
    void SetCellButtons(TPanelButton* AButton, int AnImage, int Without);
    int CellNrFromCaption(TPanelButton* AButton) const;
    // The position 1 .. PopupStateMax of the first entry naming cell n, else -1.
    int FindCellState(TPanelButton* AButton, int n) const;
    void LoadSettings();
    void StoreSettings();
    QString SettingsSection() const;

    // The host's handlers of the same messages call these.
    void WMStatusChanged(TMessage& Msg);
    void WMSettingsChanged(TMessage& Msg);
    void WMSeqMessage(TMessage& Msg);  // the text travels with the message
    void WMDocInit(TMessage& Msg);

    void bnHeatClick(TComponent* Sender);
    void gbCell1Click();
    void gbCell2Click();
    void gbCellSolidClick();
    void FrameClick();
    void bnDoHeat1Click();
    void bnDoHeat2Click();
    void bnDoHeatSolidClick();
    void bnCellLiquid1AfterDraw(TPanelButton* Sender, TCanvas& Canvas);
    void bnCellSolidAfterDraw(TPanelButton* Sender, TCanvas& Canvas);
    // HV is indicated: the frame shows and the source is on, the DC test runs
    // or the sample is being shorted.
    bool IsHVIndicated() const;

    // What the frame asks of the pages around it. Unset, the DC page's test
    // and shorting follow the data module's DC flags, no runner runs, and the
    // set temperatures are the data module's reference temperatures.
    struct THostSeams {
        std::function<bool()> DCTestRunning;
        std::function<bool()> DCShorting;
        std::function<bool(int Runner)> RunnerIsRunning;  // 0 first, 1 second, 2 third
        std::function<void(int Runner)> RunnerStopSequence;
        std::function<QString(THeatings)> RefTempText;
    };
    THostSeams Seams;

    QGroupBox* gbCell1 = nullptr;
    QGroupBox* gbCell2 = nullptr;
    QGroupBox* gbCellSolid = nullptr;
    QLabel* stCell1 = nullptr;
    QLabel* stCell2 = nullptr;
    QLabel* stCellSolid = nullptr;
    QLabel* lbRefLeft = nullptr;
    QLabel* lbRefRight = nullptr;
    QLabel* lbRefSolid = nullptr;
    QLabel* lbSeqLeft = nullptr;
    QLabel* lbSeqRight = nullptr;
    QLabel* imHVLeft = nullptr;
    QLabel* imHVRight = nullptr;
    QLabel* imHVSolid = nullptr;
    QLabel* imSelLeft = nullptr;
    QLabel* imSelRight = nullptr;
    QLabel* imSelSolid = nullptr;
    TPanelButton* bnCellLiquid1 = nullptr;
    TPanelButton* bnCellLiquid2 = nullptr;
    TPanelButton* bnCellSolid = nullptr;
    TPanelButton* bnDoHeat1 = nullptr;
    TPanelButton* bnDoHeat2 = nullptr;
    TPanelButton* bnDoHeatSolid = nullptr;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void DoHeatClick(TPanelButton* Button, THeatings H, int Runner);
    void DrawFileTitle(TCanvas& Canvas, TPanelButton* Button, const QString& FileName);
    bool DCTestRunning() const;
    bool DCShorting() const;
    QString TempText(THeatings H) const;

    THeatings FSelected = htNone;
    TImageList* FCellImages = nullptr;
    TImageList* FHeatImages = nullptr;
};
