#pragma once
// TXPPageControl: the page control of the main windows and several dialogs,
// on our own tab strip and page stack. Every tab is drawn by the control in a
// flat light look: a light fill, the page's image, the caption (rotated for
// tabs at the left or right), thin separator lines and a coloured bar on the
// active tab. With tabs at the bottom, left or right the tab under the mouse
// carries the same bar (a per-tab mark state, painted with the tabs), clicks
// on the tabs of disabled pages are swallowed, and Ctrl+Tab skips disabled
// pages. Main thread only.
#include "platform/Colors.h"
#include "platform/Component.h"
#include "platform/Events.h"
#include "platform/gui/Canvas.h"

#include <QPointer>
#include <QWidget>

#include "platform/gui/ControlProps.h"
#include "platform/gui/ImageList.h"

#include <functional>
#include <map>
#include <vector>

class TXPPageControl;

// TTabPosition (tpTop, tpBottom, tpLeft, tpRight) is the layout properties' own.
enum TBevelKind { bkNone, bkTile, bkSoft, bkFlat };

// One page: a container widget with the caption and image of its tab.
class TTabSheet : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TTabSheet(TXPPageControl* APageControl, TComponent* AOwner = nullptr);
    QString ClassName() const override { return QStringLiteral("TTabSheet"); }
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int Value);
    bool TabVisible() const { return FTabVisible; }
    void SetTabVisible(bool Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    TXPPageControl* PageControl() const { return FPageControl; }
    int PageIndex() const;
    int TabIndex() const;  // -1 when the tab is hidden

private:
    friend class TXPPageControl;
    TXPPageControl* FPageControl;
    QString FCaption;
    int FImageIndex = -1;
    bool FTabVisible = true;
    bool FEnabled = true;
};

// Where DrawTab puts a tab's parts (the table of the four positions).
struct TTabPlan {
    bool HasImage = false;
    QPoint Image;
    QPoint Text;
    int Angle = 0;  // degrees, counter-clockwise: 90 writes upwards, 270 downwards
    bool HasSeparator = false;
    QPoint SepFrom, SepTo;
};
// R: the tab rectangle; WithImages: the control has an image list of IW x IH;
// (cx, cy): the caption's extent in the control's font.
TTabPlan PlanTab(TTabPosition Position, const TRect& R, bool WithImages, int IW, int IH, int cx, int cy);

class TXPPageControl : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TXPPageControl(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TXPPageControl"); }

    static constexpr TColor clXPFace = TColor(0xF5F6F8);      // background, active tab
    static constexpr TColor clXPInactive = TColor(0xEDF1F1);  // inactive tab
    static constexpr TColor clXPBar = TColor(0x3CC8FF);       // mark bar
    static constexpr TColor clXPLight = TColor(0xEEF3F4);     // line beside the bar
    static constexpr TColor clXPLine = TColor(0x91A7B4);      // separators, borders

    int MouseOverTab = -1;     // tab index carrying the hover mark
    int MouseOverTabIdx = -1;  // page index of the tab marked before the last move

    bool Ownerdraw() const { return true; }
    void SetOwnerdraw(bool) {}  // the tabs stay owner-drawn
    TBevelKind BevelKind = bkNone;
    TColor Color = clXPFace;

    TTabPosition TabPosition() const { return FTabPosition; }
    void SetTabPosition(TTabPosition Value);
    int TabHeight() const { return FTabHeight; }
    void SetTabHeight(int Value);
    int TabWidth() const { return FTabWidth; }
    void SetTabWidth(int Value);
    bool MultiLine() const { return FMultiLine; }
    void SetMultiLine(bool Value);
    TImageList* Images() const { return FImages; }
    void SetImages(TImageList* Value);

    TTabSheet* AddPage(const QString& Caption, int ImageIndex = -1);
    int PageCount() const { return int(FPages.size()); }
    TTabSheet* Pages(int Index) const { return FPages[size_t(Index)]; }
    TTabSheet* ActivePage() const { return FActive; }
    void SetActivePage(TTabSheet* Page);
    int ActivePageIndex() const { return FActive ? FActive->PageIndex() : -1; }
    void SetActivePageIndex(int Index);

    int TabCount() const;
    TTabSheet* PageOfTab(int TabIndex) const;  // the last page with that tab index
    TRect TabRect(int TabIndex) const;
    int IndexOfTabAt(QPoint P) const;  // -1 off the tabs
    TRect PageRect() const;

    TNotifyEvent OnChange;
    std::function<void(TComponent* Sender, bool& AllowChange)> OnChanging;
    std::function<void(TXPPageControl* Control, TCanvas& Canvas, int TabIndex, const TRect& Rect, bool Active)>
        OnDrawTab;

    virtual void DrawTab(TCanvas& Canvas, int TabIndex, const TRect& Rect, bool Active);
    void DrawBottomMark(TCanvas& C, const TRect& R, TColor LineColor, TColor BarColor, bool Raised);
    void DrawLeftMark(TCanvas& C, const TRect& R, TColor LineColor, TColor BarColor, bool Raised);
    void DrawRightMark(TCanvas& C, const TRect& R, TColor LineColor, TColor BarColor, bool Raised);

    // The hover mark a tab carries until the next page change: none, the bar
    // (raised or not), or the erasing lines in the face colour.
    enum THoverMark { hmNone, hmMark, hmRaisedMark, hmErased };
    THoverMark HoverMarkOf(int TabIndex) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool event(QEvent* e) override;
    void childEvent(QChildEvent* e) override;

private:
    friend class TTabSheet;
    void Relayout();
    bool ChangeTo(TTabSheet* Page);  // with the change query; true when changed
    void SetMark(int TabIndex, TColor LineColor, TColor BarColor, bool Raised);
    bool CtrlTab(bool Backwards);

    std::vector<TTabSheet*> FPages;
    TTabSheet* FActive = nullptr;
    TTabPosition FTabPosition = tpTop;
    int FTabHeight = 0, FTabWidth = 0;
    bool FMultiLine = false;
    QPointer<TImageList> FImages;
    std::vector<TRect> FTabRects;  // by tab index
    TRect FPageRect;
    std::map<int, THoverMark> FMarks;
};
