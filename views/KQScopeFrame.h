#pragma once
// TKQScopeFrame: the operator's oscilloscope. The scope frScope
// (TKQScopeBase) with, at the right, the channel list (a colour swatch and a
// check box per channel; the swatch colour is the trace's) and a page
// control with the time base (bnTimeUp, bnTimeDown) and the vertical
// scaling (bnVoltUp, bnVoltDown, bnAutoScale). The bottom panel pnBottom
// (trigger level, trigger delay, channel offsets, Lissajous, difference and
// signal selection) is built but hidden in every host.
//
// Offset, delay and trigger-level buttons repeat while held: Timer1 (a tick
// timer, 100 ms) moves the held value by a step that grows by a hundredth
// of the axis increment with every tick. A press on a trigger-level button
// moves the level once; the channel offsets are not added to it again.
//
// Settings: those of frScope (section = its full component name); loaded on
// wm_StartupFinished, stored on every channel check-box change. On the bus
// the frame handles wm_Calculated (the scope's no-op per result, dropped on
// hold) and wm_StartupFinished. Main thread only.
#include "platform/Component.h"
#include "platform/Messages.h"
#include "views/KQScopeBase.h"
#include "views/KQTimeArrows.h"

#include <QWidget>

#include <array>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class TPanelButton;
class TTabSheet;
class TXPPageControl;

class TKQScopeFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    static constexpr int ChannelCount = TKQScopeBase::SeriesCount;
    static constexpr int RightWidth = 150;
    static constexpr int RowHeight = 19;

    explicit TKQScopeFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQScopeFrame() override;
    QString ClassName() const override { return QStringLiteral("TKQScopeFrame"); }
    HWND Handle() const { return FHandle; }

    // ---- components ----
    TKQScopeBase* frScope = nullptr;
    QWidget* pnBottom = nullptr;
    QLabel* lbTrgLevel0 = nullptr;
    QLabel* lbTrgLevel1 = nullptr;
    TPanelButton* bnTrgLevelUp = nullptr;
    TPanelButton* bnTrgLevelDown = nullptr;
    TPanelButton* bnTrgSource = nullptr;
    TPanelButton* bnOfsCh1Up = nullptr;
    TPanelButton* bnOfsCh1Dn = nullptr;
    TPanelButton* bnOfsCh2Up = nullptr;
    TPanelButton* bnOfsCh2Dn = nullptr;
    TPanelButton* bnLissajous = nullptr;
    TPanelButton* bnDifference = nullptr;
    TPanelButton* bnNoise = nullptr;
    TPanelButton* bnTrgDelayLeft = nullptr;
    TPanelButton* bnTrgDelayRight = nullptr;
    QWidget* pnRight = nullptr;
    QGroupBox* gbChannels = nullptr;
    std::array<QWidget*, ChannelCount> ChPanels{};  // pnCh1 .. pnCh8
    std::array<QFrame*, ChannelCount> frCh{};       // colour swatches
    std::array<QCheckBox*, ChannelCount> cbCh{};
    TXPPageControl* pcControl = nullptr;
    TTabSheet* tsTimeBase = nullptr;
    TTabSheet* tsScaling = nullptr;
    TPanelButton* bnTimeUp = nullptr;
    TPanelButton* bnTimeDown = nullptr;
    TPanelButton* bnVoltUp = nullptr;
    TPanelButton* bnVoltDown = nullptr;
    TPanelButton* bnAutoScale = nullptr;
    TTickTimer Timer1{100, true};
    // Height of the time base and scaling pages; 0: the rest of the right
    // column (a host that puts buttons below them sets a height).
    int ControlPageHeight = 0;

    // ---- state ----
    double OfsIncrement = 0.01;
    TPanelButton* actOfsBtn = nullptr;
    bool actOfsUpDir = false;
    bool Loading = false;
    // The swatch colour of each channel (the trace colour).
    static TColor ChannelColor(int Channel);
    static QString ChannelCaption(int Channel);
    // Rows hidden by design (channels 6 and 7).
    static bool RowDesignVisible(int Channel) { return Channel != 5 && Channel != 6; }

    // ---- operations ----
    void LoadSettings();
    void StoreSettings();
    void SetChannelLabels();
    void SetTriggerLevel(double AUTrgLevel, double AITrgLevel);
    void GetTriggerLevel(double& AUTrgLevel, double& AITrgLevel) const;

    // ---- handlers ----
    void cbChClick(int Channel);
    void bnAutoScaleClick();
    // Mouse-down of bnVoltUp (Up) and bnVoltDown.
    void bnVoltUpMouseDown(bool Up);
    // Click of bnTimeUp (Up) and bnTimeDown.
    void bnTimeDownClick(bool Up);
    void bnNoiseClick();
    void bnLissajousClick();
    void bnDifferenceClick();
    void bnTrgLevelUpMouseDown(bool Up);
    void bnTrgDelayLeftMouseDown(TPanelButton* Button);
    void bnOfsCh1DnMouseDown(TPanelButton* Button);
    void bnTrgLevelUpMouseUp();
    void Timer1Timer();

    // ---- bus ----
    void WndProc(TMessage& Msg);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void CreateBottomPanel();
    void CreateRightPanel();
    void LayoutRight();
    void ScopeChanged();
    void ShowTriggerLevels();
    HWND FHandle = 0;
    int FMixedCount = 0;
};
