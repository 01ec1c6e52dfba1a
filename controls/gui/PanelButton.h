#pragma once
// TPanelButton: the self-drawn push button of the touch screen whose face is
// driven by a list of states (CaptionItems, one "caption",image line per
// state). A plain button cycles StateMin..StateMax on each click; a Popup
// button opens TPopupPanelForm with one element per state (fsNone/fsSingle:
// pick one, fsMulti: mark several); a menu button (PopupButton) keeps state 0
// on its face while State reads the chosen entry. A state may carry a
// TAction, executed instead of OnClick when chosen from the popup.
//
// Closing the popup and reporting a choice are posted to the button's own
// window (wm_PopupClose, wm_PopupClick), so they run after the element's
// click has finished. The glyphs of all buttons of one size live in shared
// glyph lists (TGlyphCache). Main thread only.
#include "controls/ControlMessages.h"
#include "controls/ControlTypes.h"
#include "controls/PanelButtonLines.h"
#include "platform/Colors.h"
#include "platform/Component.h"
#include "platform/Events.h"
#include "platform/Properties.h"
#include "controls/gui/Gradients.h"
#include "platform/gui/Canvas.h"
#include "platform/gui/ImageList.h"

#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class TPanelButton;
class TPopupPanelForm;

// An action a state can carry (the seam of the program's action lists).
class TAction {
public:
    QString Caption;
    int ImageIndex = -1;
    bool Visible = true;
    std::function<void()> OnExecute;
    void Execute()
    {
        if (OnExecute)
            OnExecute();
    }
};
using TActionList = std::vector<TAction*>;

enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum TButtonState { bsUp, bsDisabled, bsDown, bsExclusive };

using TAfterDrawEvent = std::function<void(TPanelButton* Sender, TCanvas& Canvas)>;

// An image list of one glyph size whose slots are reused once freed.
class TGlyphList {
public:
    TGlyphList(int AWidth, int AHeight) : FWidth(AWidth), FHeight(AHeight) {}
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Into the first free slot (the list grows when none is free); pixels of
    // MaskColor become transparent. Returns the slot.
    int AddMasked(const QImage& Image, TColor MaskColor);
    void Delete(int Index);
    int Count() const { return FCount; }
    int Capacity() const { return int(FImages.size()); }
    const QImage& Image(int Index) const { return FImages[size_t(Index)]; }

private:
    int FWidth, FHeight;
    std::vector<QImage> FImages;
    std::vector<bool> FUsed;
    int FCount = 0;
};

// The glyph lists of all panel buttons; exists while it holds a list.
class TGlyphCache {
public:
    TGlyphList* GetList(int AWidth, int AHeight);
    void ReturnList(TGlyphList* List);  // freed when none of its glyphs is in use
    bool Empty() const { return FLists.empty(); }
    int ListCount() const { return int(FLists.size()); }

private:
    std::vector<std::unique_ptr<TGlyphList>> FLists;
};
// The program's glyph cache, or nullptr when none exists.
TGlyphCache* GlyphCache();

// Greys a 24-bit image: channel sum below 200 -> white, else sum / 4.
QImage GreyGlyph(const QImage& Image);

// The placement of glyph and caption on the face.
struct TFaceLayout {
    QPoint Glyph;
    TRect Text;
};
// Content rectangle C, glyph size GS (0 x 0 without a glyph), measured text
// size TS of the caption (0 x 0 for an empty caption).
TFaceLayout LayoutFace(const TRect& C, QPoint Offset, QSize GS, QSize TS, TButtonLayout Layout, int Margin,
                       int Spacing, bool RightToLeft = false, bool OffsetText = false);

class TPanelButton : public QPushButton, public TComponent, public IStrProperties {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(QStringList CaptionItems READ CaptionItems WRITE SetCaptionItems)
    Q_PROPERTY(int State READ State WRITE SetState)
    Q_PROPERTY(QObject* ImageList READ ImageListObject)
    Q_PROPERTY(int PopupWidth READ PopupWidth WRITE SetPopupWidth)
    Q_PROPERTY(int PopupHeight READ PopupHeight WRITE SetPopupHeight)
public:
    explicit TPanelButton(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TPanelButton() override;
    QString ClassName() const override { return QStringLiteral("TPanelButton"); }

    // State lines.
    const QStringList& CaptionItems() const { return FLines; }
    void SetCaptionItems(const QStringList& Lines);
    int StateCount() const { return int(FLines.size()); }
    QString GetCaptionOf(int Index) const;
    int GetImgIndexOf(int Index) const;
    void SetCaptionOf(int Index, const QString& ACaption);
    void SetImgIndexOf(int Index, int AnImage);
    int GetIndexOf(const QString& s, bool RemoveSpaces) const;
    bool IsInPopup(int Index) const;
    void AddState(const QString& ACaption, int AImageIndex, TAction* AnAction = nullptr);
    void AssignActionList(const TActionList* aList, bool OnlyVisible);
    const TActionList* ActionList() const { return FActionList; }
    void SetActionList(const TActionList* Value);

    int State() const { return FPopupButton ? FPopupState : FState; }
    void SetState(int Index);
    int OwnState() const { return FState; }
    int StateMin() const { return FStateMin; }
    void SetStateMin(int Value);
    int StateMax() const { return FStateMax; }
    void SetStateMax(int Value);
    int PopupStateMin = 0, PopupStateMax = 0;

    bool Popup() const { return FPopup; }
    void SetPopup(bool Value) { FPopup = Value; SelfClick = false; }
    bool PopupButton() const { return FPopupButton; }
    void SetPopupButton(bool Value) { FPopupButton = Value; }
    bool PopupImages = true;
    bool PopupAutoClose = false;
    int PopupWidth() const { return FPopupWidth; }
    void SetPopupWidth(int v) { FPopupWidth = v; }
    int PopupHeight() const { return FPopupHeight; }
    void SetPopupHeight(int v) { FPopupHeight = v; }
    int PopupElements = 0;
    TSGSelection Selection = fsNone;

    bool Pressed() const { return FPressed; }
    void SetPressed(bool Value);
    bool ShowPressed() const { return FShowPressed; }
    void SetShowPressed(bool Value);
    bool UseBackGroundColor() const { return FUseBack; }
    void SetUseBackGroundColor(bool Value) { FUseBack = Value; update(); }
    TColor BackGroundColor() const { return FBackColor; }
    void SetBackGroundColor(TColor Value) { FBackColor = Value; update(); }
    bool DrawDisabledImage = true;
    TButtonLayout Layout() const { return FLayout; }
    void SetLayout(TButtonLayout Value) { FLayout = Value; update(); }
    int Margin = -1;
    int Spacing = 4;
    int NumGlyphs = 1;
    bool WordWrap = false;

    TImageList* ImageList() const { return FImageList; }
    void SetImageList(TImageList* Value);  // the same list (by name) changes nothing
    QObject* ImageListObject() const;

    QString Caption() const { return text(); }
    void SetCaption(const QString& Value);  // the face text, repainted at once when it changes
    QString Hint() const { return toolTip(); }
    void SetHint(const QString& Value) { setToolTip(Value); }

    bool GetSelected(int Index) const;
    void SetSelected(int Index, bool Value);  // EStringListError outside the marks
    int SelCount() const { return int(FSel.size()); }

    void DoPopup();
    bool IsPopupOpen() const;
    TPopupPanelForm* PopupPanel() const { return FPopupPanel; }
    TPanelButton* PopupOwner() const { return FPopupOwner; }
    HWND Handle() const { return FSelf.Handle(); }

    // The click of the button (platform click, Enter, DoPopup).
    virtual void Click();
    bool SelfClick = false;
    bool MouseInControl() const { return FMouseInControl; }

    TNotifyEvent OnClick;
    TNotifyEvent OnExit;
    TMouseEvent OnMouseDown, OnMouseUp;
    TAfterDrawEvent OnAfterDraw;

    // The drawing, for a paint request with the given flags.
    virtual void DrawItem(TCanvas& Canvas, bool IsDown, bool HasFocus);
    // The glyph slots of the drawing states (-1: none).
    int GlyphSlot(TButtonState S) const { return FIndexs[S]; }
    TGlyphList* GlyphList() const { return FGlyphList; }

    QStringList StrPropertyNames() const override;
    bool GetStrProp(const QString& Name, QString& Value) const override;
    bool SetStrProp(const QString& Name, const QString& Value) override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    friend class TPopupPanelForm;
    void WndProc(TMessage& Msg);
    void LinesChanged(int OldCount);
    void UpdateMultiCaption();
    void DeselectState(int i);
    void ClosePopup();
    int BuildGlyph(TButtonState S, int I);
    void ReleaseGlyphs();

    QStringList FLines;
    std::vector<TAction*> FObjects;  // the action of each line (or nullptr)
    std::vector<bool> FSel;
    const TActionList* FActionList = nullptr;
    int FState = 0, FPopupState = 0, FStateMin = 0, FStateMax = 0;
    bool FPopup = false, FPopupButton = false;
    int FPopupWidth = 0, FPopupHeight = 0;
    bool FPressed = false, FShowPressed = false, FUseBack = false;
    TColor FBackColor = clBlue;
    TButtonLayout FLayout = blGlyphLeft;
    QPointer<TImageList> FImageList;
    QPointer<TPopupPanelForm> FPopupPanel;
    TPanelButton* FPopupOwner = nullptr;
    bool FMouseInControl = false;
    int FIndexs[4] = {-1, -1, -1, -1};
    TGlyphList* FGlyphList = nullptr;
    TSelfMessages FSelf;
};

// The small frameless window of a popup button's states: one element per
// listed state, in columns, below (or above) the button. A stay-on-top tool
// window that does not grab the mouse, so the owner's press logic works.
class TPopupPanelForm : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TPopupPanelForm(TPanelButton* AOwner);
    QString ClassName() const override { return QStringLiteral("TPopupPanelForm"); }
    void SetPanelBtn(TPanelButton* APanelBtn, int AHeight, int AWidth, int Elements);
    void DeSelectButton(int i);
    // The loss of activation: posts wm_PopupClose (0, 1) to the owner.
    void Deactivate();
    const std::vector<TPanelButton*>& SBList() const { return FSBList; }
    TPanelButton* PanelBtn() const { return FPanelBtn; }
    void LOnMouseDown() { update(); }
    void LOnMouseUp() { update(); }

protected:
    bool event(QEvent* e) override;

private:
    std::vector<TPanelButton*> FSBList;
    TPanelButton* FPanelBtn = nullptr;
};

// Sets a button's states in the order that works for a form built in code:
// the lines, then the limits, then the state.
void SetupStates(TPanelButton* Button, const QStringList& Lines, int StateMin, int StateMax, int State);
