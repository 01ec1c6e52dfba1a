#pragma once
// TStateButton: the panel-based multi-state button, the older sibling of
// TPanelButton with the same state model (CaptionItems lines, State,
// StateMin/StateMax, a popup of states choosing with fsNone, fsSingle or
// fsMulti, menu mode). Its face is a centre-colour gradient (TExtGradient)
// with a caption label and a state image in front; pressed, the panel's
// bevels are lowered and the children move by one pixel; disabled, the face
// is the middle colour scaled per channel and the text is DisabledTextColor.
//
// Its popup (TPopupPanel) belongs to the application and is freed by the
// button: on a second click, on a press outside it, on the destroy request
// the button posts to itself, or with the button. While it is open the
// button holds the mouse. A line that is not "caption",image raises
// EConvertError. Main thread only.
#include "controls/ControlMessages.h"
#include "controls/ControlTypes.h"
#include "controls/gui/PanelButton.h"
#include "platform/Colors.h"
#include "platform/Component.h"
#include "platform/Events.h"
#include "platform/Properties.h"

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <vector>

class QLabel;
class TExtGradient;
class TImageList;
class TPopupPanel;

class TStateButton : public QFrame, public TComponent, public IStrProperties {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(QStringList CaptionItems READ CaptionItems WRITE SetCaptionItems)
    Q_PROPERTY(int PopupWidth READ PopupWidth WRITE SetPopupWidth)
    Q_PROPERTY(int PopupHeight READ PopupHeight WRITE SetPopupHeight)
    Q_PROPERTY(int State READ State WRITE SetState)
public:
    explicit TStateButton(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TStateButton() override;
    QString ClassName() const override { return QStringLiteral("TStateButton"); }

    const QStringList& CaptionItems() const { return FLines; }
    void SetCaptionItems(const QStringList& Lines);
    int StateCount() const { return int(FLines.size()); }
    QString GetCaptionOf(int Index) const;
    // The image of line Index; an index outside the lines raises EStringListError.
    int GetImgIndexOf(int Index) const;
    void SetCaptionOf(int Index, const QString& ACaption);
    // The first line whose caption equals s (case-sensitive), -1 when none.
    int GetIndexOf(const QString& s) const;

    int State() const { return FPopupButton ? FPopupState : FState; }
    void SetState(int Index);
    int OwnState() const { return FState; }
    int StateMin() const { return FStateMin; }
    void SetStateMin(int Value);
    int StateMax() const { return FStateMax; }
    void SetStateMax(int Value);

    bool Popup = false;
    bool PopupImages = true;
    bool PopupButton() const { return FPopupButton; }
    void SetPopupButton(bool Value) { FPopupButton = Value; }
    int PopupWidth() const { return FPopupWidth; }
    void SetPopupWidth(int v) { FPopupWidth = v; }
    int PopupHeight() const { return FPopupHeight; }
    void SetPopupHeight(int v) { FPopupHeight = v; }
    TSGSelection Selection = fsNone;
    bool PopupAutoClose = false;
    TColor DisabledTextColor = clGrayText;

    bool CenterColor() const;
    void SetCenterColor(bool Value);
    double ColorScale() const;
    void SetColorScale(double Value);
    TColor GradientStart() const { return FStart; }
    TColor GradientMid() const { return FMid; }
    TColor GradientEnd() const { return FEnd; }
    void SetGradientStart(TColor Value);
    void SetGradientMid(TColor Value);
    void SetGradientEnd(TColor Value);
    TImageList* ImageList() const { return FImageList; }
    void SetImageList(TImageList* Value);
    QString Caption() const;
    void SetCaption(const QString& Value);
    QString Hint() const { return toolTip(); }
    void SetHint(const QString& Value) { setToolTip(Value); }
    TButtonLayout Layout() const { return FLayout; }
    void SetLayout(TButtonLayout Value);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool Value);
    bool Pressed() const { return FPressed; }
    void SetPressed(bool Value);
    bool IsEnabled() const { return isEnabled(); }
    void SetEnabled(bool Value);

    bool GetSelected(int Index) const;
    void SetSelected(int Index, bool Value);  // EStringListError outside the marks
    // Sets Popup and clicks.
    void DoPopup();
    bool IsPopupOpen() const;
    TPopupPanel* PopupPanel() const { return FPopupPanel; }

    virtual void Click();
    TStateButton* PopupOwner = nullptr;
    QImage GradCopy;  // the gradient under the image (null until made)
    std::vector<bool> FSelList;

    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown, OnMouseUp;
    TNotifyEvent OnResize;

    QLabel* CaptionLabel() const { return FCaption; }
    QLabel* ImageControl() const { return FImage; }
    TExtGradient* Gradient() const { return FGradient; }
    HWND Handle() const { return FSelf.Handle(); }

    QStringList StrPropertyNames() const override;
    bool GetStrProp(const QString& Name, QString& Value) const override;
    bool SetStrProp(const QString& Name, const QString& Value) override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    friend class TPopupPanel;
    void WndProc(TMessage& Msg);
    void LayoutChildren();
    void UpdateMultiCaption();
    void ApplyColours();
    void ShowImage(int ImageIndex);
    void MakeGradCopy();
    void FreePopup();
    void DeselectState(int i);
    void ElementClick();

    QStringList FLines;
    int FState = 0, FPopupState = 0, FStateMin = 0, FStateMax = 0;
    bool FPopupButton = false;
    int FPopupWidth = 0, FPopupHeight = 0;
    TColor FStart = clWhite, FMid = clBtnFace, FEnd = RGBColor(128, 128, 128);
    QPointer<TImageList> FImageList;
    TButtonLayout FLayout = blGlyphRight;
    bool FWordWrap = false;
    bool FPressed = false;
    QFrame::Shadow FShadowSave = QFrame::Raised;
    bool FNoClick = false;
    bool FRedrawPending = true;
    bool FCapture = false;
    TExtGradient* FGradient = nullptr;
    QLabel* FCaption = nullptr;
    QLabel* FImage = nullptr;
    QPointer<TPopupPanel> FPopupPanel;
    TSelfMessages FSelf;
};

// The popup of a state button: a frameless stay-on-top window with one
// state button per state, in columns below (or above) the button.
class TPopupPanel : public QWidget, public TComponent {
    Q_OBJECT
public:
    explicit TPopupPanel(TComponent* AOwner = nullptr);
    ~TPopupPanel() override;
    QString ClassName() const override { return QStringLiteral("TPopupPanel"); }
    void SetStateBtn(TStateButton* AStateBtn, int AHeight, int AWidth);
    void DeSelectButton(int i);
    const std::vector<TStateButton*>& SBList() const { return FSBList; }
    TStateButton* StateBtn() const { return FStateBtn; }

private:
    std::vector<TStateButton*> FSBList;
    TStateButton* FStateBtn = nullptr;
};
