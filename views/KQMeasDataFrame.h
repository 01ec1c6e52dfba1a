#pragma once
// TKQMeasDataFrame: the live results as large numeric displays. Up to eight
// displays, each a selector (TPanelButton) naming a quantity of the engine's
// catalogue and a value label (TNumLabel); an oscilloscope (TKQScopeBase,
// fixed full scale) can take the place of display 4.
//
// The selector's State is a position in TKQGlobal::MeasValList. The choices
// are kept in the settings file (section "KQMain", keys "MeasDisp<n>" in
// normal and "ExpMeasDisp<n>" in expert mode, n = DisplayIndex * 8 + display)
// and in the document's "KQ/Setup" children of the same names (a new
// document's positions go there too); display 4 is stored as -1 in the
// settings file while the scope covers it. A display whose position holds no
// quantity shows neither a name nor a value.
//
// The frame handles the bus messages wm_Calculated (refresh from the copied
// result set; dropped while any frame refreshes, while hidden and on hold),
// wm_SettingsChanged (rebuild on user, operating, regulation mode and screen
// size changes; tan delta and the sensor differences on displays 2..4 while
// a calibration switches the operating mode), wm_KQDocRead and wm_KQDocInit.
// Hosts register Handle() on the bus. Main thread only.
#include "controls/gui/NumLabel.h"
#include "controls/gui/PanelButton.h"
#include "engine/KQMeasValues.h"
#include "platform/Component.h"
#include "platform/Messages.h"
#include "views/KQScopeBase.h"

#include <QWidget>

#include <array>

class QMenu;
class QAction;
class TMeasValList;

class TKQMeasDataFrame : public QWidget, public TComponent {
    Q_OBJECT
public:
    static constexpr int DispCount = 8;

    explicit TKQMeasDataFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TKQMeasDataFrame() override;
    QString ClassName() const override { return QStringLiteral("TKQMeasDataFrame"); }
    HWND Handle() const { return FHandle; }

    void BuildDspTitles(TPanelButton* Selector, const TMeasValList& List);
    void BuildUserList(bool AdjustScope);
    void DoUpdateDisplays();
    // Display AnIndex (1..8; -1 = VisibleDispCount) is at -1 or at its last entry.
    bool IsScopeVisible(int AnIndex = -1) const;
    void LoadSettings();
    void StoreSettings();
    void LoadFromXMLDoc();
    void StoreToXMLDoc();
    // Limits the scope to two channels.
    void PaintScope();

    // Handlers.
    void bnSelectDispNormalClick(TComponent* Sender);
    void bnScopeDisplayClick(TComponent* Sender);
    void KQScopeBase1ScopeClick();
    void mnScopeClick();
    void mnLissajousClick();
    void mnToggleScopeClick();
    void FrameResize();

    // Bus messages.
    void WndProc(TMessage& Msg);
    void WMCalculated(TMessage& Msg);
    void WMSettingsChanged(TMessage& Msg);
    void WMKQDocRead(TMessage& Msg);
    void WMKQDocInit(TMessage& Msg);

    int DisplayIndex = 0;
    int VisibleDispCount = 4;
    bool NoScope = false;

    // Displays 1..8 at [1]..[8] ([0] unused); filled by BuildUserList.
    std::array<TPanelButton*, DispCount + 1> bnArray{};
    std::array<TNumLabel*, DispCount + 1> stArray{};
    std::array<QWidget*, DispCount + 1> pnArray{};

    std::array<QWidget*, DispCount + 1> pnDisp{};
    std::array<TPanelButton*, DispCount + 1> bnSelectDisp{};
    std::array<TNumLabel*, DispCount + 1> stDisp{};
    TKQScopeBase* KQScopeBase1 = nullptr;
    QMenu* pmScope = nullptr;
    QAction* mnScope = nullptr;
    QAction* mnLissajous = nullptr;
    QAction* mnScopeOff = nullptr;

    // The shared defaults table [DisplayIndex][user mode][display - 1].
    static int DefaultDisplay(int ADisplayIndex, int AUserMode, int ADisplay);
    static void SetDefaultDisplay(int ADisplayIndex, int AUserMode, int ADisplay, int Value);
    // Back to the table as it is before any list was built (tests).
    static void ResetDefaults();
    // The settings key of a display (1..8) in the current user mode.
    QString DisplayKey(int ADisplay) const;
    // The scope is shown in place of display 4.
    bool ScopeShown() const;
    // Shows the scope or display 4 as display 4's position says (a host
    // that set the positions itself).
    void ApplyScopePlace();

    // One row of four displays; a host's layout keeps the frame at its hint
    // when there is room and may shrink a row down to MinRowHeight.
    static constexpr int RowHeight = 96;
    static constexpr int MinRowHeight = 64;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The positions of the eight displays into the document's Setup children
    // (the children reading and storing use) and into the settings file,
    // without announcing a change: a host that set positions of a new
    // document keeps them so for a later read, a restart and "New Test".
    void KeepPositions();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    bool ListsBuilt() const { return pnArray[2] != nullptr; }
    int UserModeIndex() const;
    void RefreshNormalDefaults();
    void ShowScope(bool Show);
    void ShowValue(int Display, TMeasValues Quantity);
    void LayoutDisplays();
    void WritePositionsToDoc();
    // A selector at a position without an entry (no quantity) names nothing.
    void ShowTitles();
    HWND FHandle = 0;
};
