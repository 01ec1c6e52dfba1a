/*
 * Shows one of several caption and image states on a gradient face, and steps through them by
 * click or lets the user choose in a popup window. SetState reads the state's line and fills the
 * caption and image labels, which LayoutChildren then places. Click decides the path: open or
 * close the popup, act as a popup element, or go to the next state. The popup's elements are
 * buttons of the same class that write their choice back through PopupOwner. While the popup is
 * open its owner grabs the mouse, so presses arrive at the owner and it passes them on or closes
 * the popup.
 */
#include "controls/gui/StateButton.h"
#include "controls/PanelButtonLines.h"

#include "controls/ColorTools.h"
#include "controls/gui/Gradients.h"
#include "core/Format.h"
#include "platform/gui/Canvas.h"
#include "platform/gui/ImageList.h"
#include "platform/gui/Screen.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {
// The window-destroy request the button posts to itself to free its popup.
constexpr uint32_t KDestroyRequest = 2;

// "caption",image[,flag] with an integer image: the only form the face shows.
bool ReadStrictLine(const QString& Line, QString& Caption, int& Image)
{
    // Stricter than ParseStateLine, which supplies the caption: the comma must follow the closing
    // quote directly and the image must be a number. "Pump",3,1 gives Pump and 3, since the text
    // is cut at the next comma; "Pump",x returns false. Spaces around the number are allowed.
    const TStateLine l = ParseStateLine(Line);
    if (!l.Quoted)
        return false;
    const int open = int(Line.indexOf(QLatin1Char('"')));
    const int close = int(Line.indexOf(QLatin1Char('"'), open + 1));
    if (close < 0)
        return false;
    QString rest = Line.mid(close + 1);
    if (!rest.startsWith(QLatin1Char(',')))
        return false;
    rest = rest.mid(1);
    const int comma = int(rest.indexOf(QLatin1Char(',')));
    bool ok = false;
    Image = rest.left(comma < 0 ? rest.size() : comma).trimmed().toInt(&ok);
    Caption = l.Caption;
    return ok;
}
}  // namespace

// ---- TStateButton -------------------------------------------------------------------

TStateButton::TStateButton(TComponent* AOwner, QWidget* Parent)
    : QFrame(Parent), TComponent(AOwner), FSelf(this, [this](TMessage& m) { WndProc(m); })
{
    // The margin of 1 leaves the outer pixel free for the bevel drawn in paintEvent. The child
    // widgets let the mouse through, so presses reach the button itself. FStart, FMid and FEnd
    // take over the gradient's own colours, because ApplyColours needs the enabled colours after
    // the gradient has been given the disabled ones. The children must exist before ApplyColours
    // lays them out.
    setContentsMargins(1, 1, 1, 1);
    resize(100, 41);
    FGradient = new TExtGradient(nullptr, this);
    FGradient->SetCenterColor(true);
    FGradient->setAttribute(Qt::WA_TransparentForMouseEvents);
    FStart = FGradient->GradStart();
    FMid = FGradient->GradMid();
    FEnd = FGradient->GradEnd();
    FCaption = new QLabel(this);
    FCaption->setObjectName(QStringLiteral("Caption"));
    FCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
    FCaption->setAttribute(Qt::WA_TranslucentBackground);
    FCaption->setWordWrap(false);
    FCaption->setText(Name());
    FCaption->move(5, FCaption->y());
    FImage = new QLabel(this);
    FImage->setObjectName(QStringLiteral("Image"));
    FImage->setAttribute(Qt::WA_TransparentForMouseEvents);
    FImage->setGeometry(5, (height() - 32) / 2, 32, 32);
    FImage->hide();
    ApplyColours();
    LayoutChildren();
}

TStateButton::~TStateButton()
{
    // The popup is created without a parent, so nothing else deletes it with the button. A mouse
    // grab still held is given back first.
    if (FCapture)
        releaseMouse();
    FreePopup();
}

QStringList TStateButton::StrPropertyNames() const
{
    return {QStringLiteral("Caption"), QStringLiteral("Hint"), QStringLiteral("CaptionItems")};
}

bool TStateButton::GetStrProp(const QString& Name, QString& Value) const
{
    // Names are compared without regard to case. CaptionItems travels as one text with a line
    // break between states, which SetStrProp splits again. An unknown name returns false and
    // leaves Value as it was.
    if (Name.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0)
        Value = Caption();
    else if (Name.compare(QLatin1String("Hint"), Qt::CaseInsensitive) == 0)
        Value = Hint();
    else if (Name.compare(QLatin1String("CaptionItems"), Qt::CaseInsensitive) == 0)
        Value = FLines.join(QLatin1Char('\n'));
    else
        return false;
    return true;
}

bool TStateButton::SetStrProp(const QString& Name, const QString& Value)
{
    if (Name.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0)
        SetCaption(Value);
    else if (Name.compare(QLatin1String("Hint"), Qt::CaseInsensitive) == 0)
        SetHint(Value);
    else if (Name.compare(QLatin1String("CaptionItems"), Qt::CaseInsensitive) == 0)
        SetCaptionItems(Value.split(QLatin1Char('\n')));
    else
        return false;
    return true;
}

// ---- States -----------------------------------------------------------------------------

void TStateButton::SetCaptionItems(const QStringList& Lines)
{
    // New lines reset the limits to the full range, so limits must be set after the lines. The
    // marks are cleared only when the number of states changes, and not for a popup element or
    // while the popup is open. SetState then shows the current index with its new text.
    const int old = StateCount();
    FLines = Lines;
    if (StateCount() != old && !PopupOwner && !IsPopupOpen())
        FSelList.assign(size_t(StateCount()), false);
    FStateMin = 0;
    FStateMax = std::max(0, StateCount() - 1);
    SetState(FState);
}

QString TStateButton::GetCaptionOf(int Index) const
{
    // An index outside the lines gives an empty caption here, while GetImgIndexOf throws for it.
    return Index >= 0 && Index < StateCount() ? ParseStateLine(FLines[Index]).Caption : QString();
}

int TStateButton::GetImgIndexOf(int Index) const
{
    if (Index < 0 || Index >= StateCount())
        throw EStringListError(Index);
    return ParseStateLine(FLines[Index]).ImageIndex;
}

void TStateButton::SetCaptionOf(int Index, const QString& ACaption)
{
    if (Index < 0 || Index >= StateCount())
        return;
    // The line is rebuilt from the new caption and its present image index; an index outside the
    // lines is ignored.
    FLines[Index] = MakeStateLine(ACaption, ParseStateLine(FLines[Index]).ImageIndex);
    LayoutChildren();
    update();
}

int TStateButton::GetIndexOf(const QString& s) const
{
    // With equal captions the first one wins; -1 means not found.
    for (int i = 0; i < StateCount(); ++i)
        if (GetCaptionOf(i) == s)
            return i;
    return -1;
}

bool TStateButton::GetSelected(int Index) const
{
    return Index >= 0 && size_t(Index) < FSelList.size() && FSelList[size_t(Index)];
}

void TStateButton::SetSelected(int Index, bool Value)
{
    // Setting a mark outside the list throws, while GetSelected answers false there. Neither
    // touches the face.
    if (Index < 0 || size_t(Index) >= FSelList.size())
        throw EStringListError(Index);
    FSelList[size_t(Index)] = Value;
}

void TStateButton::UpdateMultiCaption()
{
    // Builds the face text from the marks and the state captions. Only the label changes, not
    // FState or the lines.
    const QString c = MultiSelectionCaption(FSelList, StateCount(), [this](int i) { return GetCaptionOf(i); });
    FCaption->setText(c);
}

void TStateButton::SetState(int Index)
{
    // An index outside the lines is accepted: the face is emptied and the index is kept, so -1 can
    // stand for no state.
    if (Index < 0 || Index >= StateCount()) {
        FCaption->clear();
        FImage->hide();
        FState = Index;
        return;
    }
    int image = -1;
    if (FPopupButton) {
        if (Selection == fsSingle) {
            std::fill(FSelList.begin(), FSelList.end(), false);
            // FState takes the chosen index only for a moment. Index becomes 0 below, so for a
            // choice of 3 the comparison is 0 against 3, the face is redrawn, and FState ends as
            // 0. The choice itself stays in FPopupState.
            FState = Index;
            FCaption->setText(GetCaptionOf(Index));
            // State 0 gets no mark, so choosing it leaves nothing marked.
            if (Index > 0 && size_t(Index) < FSelList.size())
                FSelList[size_t(Index)] = true;
            FPopupState = Index;
        } else {
            FPopupState = Index;
            if (size_t(Index) < FSelList.size())
                FSelList[size_t(Index)] = true;
            UpdateMultiCaption();
            QString dummy;
            if (!ReadStrictLine(FLines[0], dummy, image))
                throw EConvertError(IllegalStateLineText(FLines[0], QStringLiteral("TStateButton.CaptionsItems")));
        }
        Index = 0;
    } else {
        QString caption;
        // The line is checked before the label is changed, so a bad line throws with the old
        // caption still showing.
        if (!ReadStrictLine(FLines[Index], caption, image))
            throw EConvertError(IllegalStateLineText(FLines[Index], QStringLiteral("TStateButton.CaptionsItems")));
        FCaption->setText(caption);
    }
    // The same index needs no new picture unless a redraw is pending. The caption has been set by
    // this point, so changed text shows even when the method returns here.
    if (Index == FState && !FRedrawPending)
        return;
    // The flag stays set until the button is visible and has its background copy; until then each
    // call builds the picture again.
    if (isVisible() && !GradCopy.isNull())
        FRedrawPending = false;
    ShowImage(image);
    LayoutChildren();
    update();
    FState = Index;
}

void TStateButton::SetStateMin(int Value)
{
    // A current state outside the new limits falls back to FStateMin. SetStateMax does the same:
    // with a minimum of 0 and state 4, a maximum of 2 leads to state 0, not 2.
    FStateMin = Value;
    FRedrawPending = true;
    if (State() < FStateMin || State() > FStateMax)
        SetState(FStateMin);
}

void TStateButton::SetStateMax(int Value)
{
    FStateMax = Value;
    FRedrawPending = true;
    if (State() < FStateMin || State() > FStateMax)
        SetState(FStateMin);
}

// ---- Face -------------------------------------------------------------------------------

void TStateButton::ShowImage(int ImageIndex)
{
    if (FImageList && ImageIndex >= 0 && ImageIndex < FImageList->Count()) {
        FImage->hide();
        // The picture is put together from the copied piece of gradient and the image on top, so
        // the label looks transparent. Without GradCopy the image lies on a transparent ground. An
        // index of -1 or past the end of the list hides the label.
        QImage pic(FImage->size(), QImage::Format_ARGB32_Premultiplied);
        pic.fill(Qt::transparent);
        QPainter p(&pic);
        if (!GradCopy.isNull())
            p.drawImage(0, 0, GradCopy);
        p.drawImage(0, 0, FImageList->Image(ImageIndex));
        p.end();
        FImage->setPixmap(QPixmap::fromImage(pic));
        FGradient->lower();
        FImage->show();
        FImage->raise();
    } else {
        FImage->hide();
    }
}

void TStateButton::MakeGradCopy()
{
    // Works only once the button is visible and has images, and does nothing while a copy exists;
    // the setters that change the gradient's colours reset GradCopy to have it built again.
    if (!FImageList || !GradCopy.isNull() || !isVisible() || FImageList->Count() == 0)
        return;
    const QImage g = GradientImage(FGradient->Params(), FGradient->width(), FGradient->height());
    if (g.isNull())
        return;
    const QImage first = FImageList->Image(0);
    // The image label's place is turned into gradient coordinates. With the label at (5, 4) and
    // the gradient at (1, 1) the piece starts at (4, 2), one pixel higher than the plain
    // difference. The size of the first image is used for the piece.
    const QPoint at = FImage->pos() - FGradient->pos() - QPoint(0, 1);
    GradCopy = g.copy(QRect(at, first.size()));
    // The index is saved because FState is overwritten to force the redraw; SetState puts the
    // proper value back.
    const int s = FState;
    FRedrawPending = true;
    FState = -2;  // shown again with the copy as background
    SetState(s);
}

void TStateButton::LayoutChildren()
{
    // Places the labels from the button's size, font, wrap and pressed state, so each change of
    // these must lead here. P moves both labels by a pixel while pressed.
    FGradient->setGeometry(contentsRect());
    FGradient->lower();
    QFont f = font();
    FCaption->setFont(f);
    QPalette pal = FCaption->palette();
    pal.setColor(QPalette::WindowText, ToQColor(isEnabled() ? clWindowText : DisabledTextColor));
    FCaption->setPalette(pal);
    FCaption->setWordWrap(FWordWrap);
    const int P = FPressed ? 1 : 0;
    const int W = width(), H = height();
    // isHidden tells whether the image was hidden itself; isVisible would also be false while the
    // button is not yet on the screen, and the text would then be placed as if there were no
    // image.
    const bool imgVisible = !FImage->isHidden();
    const int w = imgVisible ? FImage->width() : 0;
    const int l = imgVisible ? FImage->x() : 0;
    // The label is measured after font and wrap are set, since both change its height. The text
    // starts at least 5 pixels down: with H = 41 and a text height of 16 it starts at 12, with H =
    // 20 at 5 instead of 2.
    FCaption->adjustSize();
    const int lh = FCaption->height();
    const int t = (H - lh) / 2 > 4 ? (H - lh) / 2 : 5;
    const int ih = FImage->height(), iw = FImage->width();
    switch (FLayout) {
    case blGlyphLeft: {
        // Example for W = 100, not pressed, with a 32 pixel image at x = 5: the text starts at 5 +
        // 32 + 2 = 39 and is 100 - 10 - 32 = 58 wide. A longer text keeps its natural width and
        // runs past the edge instead of being squeezed.
        FImage->move(P + 5, (H - ih) / 2 + P);
        const int labelWidth = W - 2 * FImage->x() - w;
        FCaption->setGeometry(l + w + P + 2, t + P, std::max(labelWidth, FCaption->width()), lh);
        break;
    }
    case blGlyphRight: {
        FImage->move(W + P - w - 5, (H - ih) / 2 + P);
        const int labelWidth = FImage->x() - FCaption->x();
        FCaption->setGeometry(P + 5, t + P, std::max(labelWidth, 0), lh);
        break;
    }
    case blGlyphTop: {
        FCaption->move((W - FCaption->width()) / 2 + P, FCaption->y());
        // Image and text are centred as one block. With H = 80, a text height of 16 and an image
        // of 32 the image starts at 16 and the text at 16 + 32 + 2 = 50.
        FImage->move((W - iw) / 2 + P, (H - lh - ih) / 2 + P);
        FCaption->move(FCaption->x(), FImage->y() + ih + P + 2);
        break;
    }
    case blGlyphBottom: {
        FCaption->move((W - FCaption->width()) / 2 + P, (H - lh - ih) / 2 + P);
        FImage->move((W - iw) / 2 + P, FCaption->y() + lh + P + 5);
        break;
    }
    }
    // The image and then the caption are raised, so the text stays on top where they overlap.
    FImage->raise();
    FCaption->raise();
}

void TStateButton::ApplyColours()
{
    if (isEnabled()) {
        FGradient->SetGradStart(FStart);
        FGradient->SetGradMid(FMid);
        FGradient->SetGradEnd(FEnd);
    } else {
        // A disabled face is made from the middle colour alone, with factors 1.05 and 0.95 at the
        // ends, or flat when start and end are equal. FStart, FMid and FEnd are not changed, so
        // enabling restores the old look.
        const bool flat = FStart == FEnd;
        FGradient->SetGradStart(ScaleColor(FMid, flat ? 1 : 1.05));
        FGradient->SetGradMid(ScaleColor(FMid, 1));
        FGradient->SetGradEnd(ScaleColor(FMid, flat ? 1 : 0.95));
    }
    LayoutChildren();
}

bool TStateButton::CenterColor() const { return FGradient->CenterColor(); }
void TStateButton::SetCenterColor(bool Value) { FGradient->SetCenterColor(Value); }
double TStateButton::ColorScale() const { return FGradient->ColorScale(); }

void TStateButton::SetColorScale(double Value)
{
    FGradient->SetColorScale(Value);
    GradCopy = QImage();
    FRedrawPending = true;
    update();
}

void TStateButton::SetGradientStart(TColor Value)
{
    // The three colour setters work alike: the stored colour changes, the background copy is
    // dropped because it shows the old gradient, and the requested repaint builds a new one
    // through MakeGradCopy.
    FStart = Value;
    GradCopy = QImage();
    FRedrawPending = true;
    ApplyColours();
    update();
}

void TStateButton::SetGradientMid(TColor Value)
{
    FMid = Value;
    GradCopy = QImage();
    FRedrawPending = true;
    ApplyColours();
    update();
}

void TStateButton::SetGradientEnd(TColor Value)
{
    FEnd = Value;
    GradCopy = QImage();
    FRedrawPending = true;
    ApplyColours();
    update();
}

void TStateButton::SetImageList(TImageList* Value)
{
    FImageList = Value;
    // The copy is as large as the first image of the list, so a new list needs a new copy.
    GradCopy = QImage();
    FRedrawPending = true;
    SetState(FState);
}

QString TStateButton::Caption() const { return FCaption->text(); }

void TStateButton::SetCaption(const QString& Value)
{
    // Only the label changes; the state lines keep their text, and the next SetState to a valid
    // index replaces this caption.
    FCaption->setText(Value);
    FRedrawPending = true;
    LayoutChildren();
    update();
}

void TStateButton::SetLayout(TButtonLayout Value)
{
    FLayout = Value;
    LayoutChildren();
    update();
}

void TStateButton::SetWordWrap(bool Value)
{
    const QString c = FCaption->text();
    // The text is replaced by blanks of the same length while the wrap mode changes and is put
    // back before LayoutChildren measures it.
    FCaption->setText(QString(c.size(), QLatin1Char(' ')));
    FWordWrap = Value;
    FCaption->setWordWrap(Value);
    FCaption->setText(c);
    LayoutChildren();
}

void TStateButton::SetPressed(bool Value)
{
    // The shadow is saved only on the change from up to down, so a repeated call with true keeps
    // the first value.
    if (Value && !FPressed)
        FShadowSave = frameShadow();
    FPressed = Value;
    FRedrawPending = true;
    LayoutChildren();
    update();
}

void TStateButton::SetEnabled(bool Value) { setEnabled(Value); }

void TStateButton::changeEvent(QEvent* e)
{
    QFrame::changeEvent(e);
    // Enabling or disabling arrives here by whatever way it happens, also through a parent widget,
    // so SetEnabled need not set the colours itself.
    if (e->type() == QEvent::EnabledChange)
        ApplyColours();
    else if (e->type() == QEvent::FontChange)
        LayoutChildren();
}

void TStateButton::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    LayoutChildren();
    // The handler runs after the layout and finds the labels in their new places.
    if (OnResize)
        OnResize(this);
}

void TStateButton::paintEvent(QPaintEvent*)
{
    // The panel's bevel: light above and left, dark below and right; lowered
    // while pressed.
    QPainter p(this);
    const QRect r = rect();
    const QColor light = ToQColor(clBtnHighlight), dark = ToQColor(clBtnShadow);
    const bool sunk = FPressed;
    p.setPen(sunk ? dark : light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(sunk ? light : dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.end();
    // The copy is made here because it needs a visible button. The painter is ended first, since
    // SetState moves and shows child widgets.
    MakeGradCopy();
}

// ---- Clicks and the popup -------------------------------------------------------------------

bool TStateButton::IsPopupOpen() const { return FPopupPanel && FPopupPanel->isVisible(); }

void TStateButton::DoPopup()
{
    // Popup stays on after this call, so later clicks use the popup as well. Calling DoPopup while
    // the popup exists closes it.
    Popup = true;
    Click();
}

void TStateButton::FreePopup()
{
    if (FPopupPanel) {
        TPopupPanel* f = FPopupPanel;
        // The pointer is cleared before the delete, so code that runs during it finds no popup.
        // The elements die with the window, so an element's click must not call this directly; it
        // posts KDestroyRequest instead.
        FPopupPanel = nullptr;
        delete f;
    }
}

void TStateButton::WndProc(TMessage& Msg)
{
    if (Msg.Msg == KDestroyRequest) {
        // ElementClick may have grabbed the mouse again, so the grab is released before the popup
        // goes.
        if (FCapture) {
            releaseMouse();
            FCapture = false;
        }
        FreePopup();
    }
}

void TStateButton::DeselectState(int i)
{
    // Runs on a popup element and clears mark i in its own list and in the owner's, then gives the
    // pressed element of that state the raised, lightened look. A negative i becomes a huge size_t
    // and fails the bounds checks.
    TStateButton* owner = PopupOwner;
    if (size_t(i) < FSelList.size())
        FSelList[size_t(i)] = false;
    if (owner && size_t(i) < owner->FSelList.size())
        owner->FSelList[size_t(i)] = false;
    if (owner && owner->FPopupPanel)
        for (TStateButton* b : owner->FPopupPanel->SBList())
            if (b->FState == i && b->FPressed) {
                b->SetPressed(false);
                b->SetGradientStart(LightenColor(owner->FStart, 180));
                b->SetGradientMid(LightenColor(owner->FMid, 180));
                b->SetGradientEnd(LightenColor(owner->FEnd, 180));
            }
}

void TStateButton::ElementClick()
{
    // Runs on the clicked element; d is the state it stands for, which has the same index in the
    // owner. With fsNone the owner takes the state at once and the popup closes; otherwise the
    // click changes marks and the popup stays open unless PopupAutoClose is set.
    TStateButton* owner = PopupOwner;
    const int d = FState;
    if (Selection == fsNone) {
        owner->SetState(d);
        owner->FPopupState = d;
        if (owner->FPopupButton)
            std::fill(owner->FSelList.begin(), owner->FSelList.end(), false);
    }
    if (owner->IsPopupOpen()) {
        if (Selection != fsNone) {
            bool pressed = !FPressed;
            SetPressed(pressed);
            // With fsMulti, marking a state above 0 removes the mark of state 0, so entry 0 cannot
            // stay marked beside a later choice. With fsSingle all the owner's marks are removed
            // before the new one is set.
            if (Selection == fsMulti) {
                if (pressed && d > 0 && owner->GetSelected(0))
                    DeselectState(0);
            } else {
                for (int i = 0; i < owner->StateCount(); ++i)
                    if (owner->GetSelected(i))
                        DeselectState(i);
            }
            // In a menu button with fsSingle a second click on the chosen entry keeps it chosen.
            // In a plain popup the same click removes the mark and leaves none.
            if (owner->FPopupButton && owner->Selection == fsSingle)
                pressed = true;
            SetPressed(pressed);
            const TColor s = pressed ? owner->FStart : LightenColor(owner->FStart, 180);
            const TColor m = pressed ? owner->FMid : LightenColor(owner->FMid, 180);
            const TColor e = pressed ? owner->FEnd : LightenColor(owner->FEnd, 180);
            SetGradientStart(s);
            SetGradientMid(m);
            SetGradientEnd(e);
            // Owner and element each hold a list of marks and both are updated, so they agree when
            // the element is clicked again.
            if (size_t(d) < owner->FSelList.size())
                owner->FSelList[size_t(d)] = pressed;
            if (size_t(d) < FSelList.size())
                FSelList[size_t(d)] = pressed;
            owner->FPopupState = d;
            owner->UpdateMultiCaption();
            if (owner->PopupAutoClose)
                owner->FSelf.Post(KDestroyRequest, 0, 0);
        } else {
            owner->FSelf.Post(KDestroyRequest, 0, 0);
        }
    }
    // The owner released the mouse before it passed the press on. It grabs it again so that the
    // next press, also one outside the popup, comes to it.
    if (owner->isVisible() && !owner->FCapture) {
        owner->grabMouse();
        owner->FCapture = true;
    }
    // The handler runs last and finds the owner's state, marks and caption already updated.
    if (owner->OnClick)
        owner->OnClick(owner);
}

void TStateButton::Click()
{
    if (!isEnabled())
        return;
    GradCopy = QImage();
    FRedrawPending = true;
    if (Popup) {
        // An existing popup is closed by the click, so the button works as a switch.
        if (FPopupPanel) {
            if (FCapture) {
                releaseMouse();
                FCapture = false;
            }
            FreePopup();
            PopupOwner = nullptr;
        } else {
            // These are the sizes of one element. A button of 100 x 41 gives 100 x 41 for fsNone
            // and 110 x 41 with marks. A PopupWidth of 150 gives 150 wide, with the button's own
            // height unless PopupHeight is above 0.
            int w = width(), h = height();
            if (FPopupWidth > 0) {
                w = FPopupWidth;
                h = FPopupHeight > 0 ? FPopupHeight : height();
            } else if (Selection != fsNone) {
                w = width() + 10;
            }
            auto* f = new TPopupPanel(nullptr);
            FPopupPanel = f;
            f->SetStateBtn(this, h, w);
            if (isVisible()) {
                grabMouse();
                FCapture = true;
            }
        }
    } else if (PopupOwner) {
        ElementClick();
    } else {
        // State -1 takes no clicks. Otherwise the state runs round between the limits: with 0 and
        // 2 it goes 0, 1, 2, 0.
        if (FState == -1)
            return;
        if (StateCount() == 0)
            SetState(-1);
        else
            SetState(State() < FStateMax ? State() + 1 : FStateMin);
        FNoClick = false;
        FPressed = false;
        if (isVisible() && isEnabled() && OnClick)
            OnClick(this);
    }
}

void TStateButton::mousePressEvent(QMouseEvent* e)
{
    FNoClick = false;
    if (!FPopupPanel) {
        // A popup element's Pressed is its selection mark, which its click toggles.
        if (isEnabled() && !FPressed && !PopupOwner)
            SetPressed(true);
        if (OnMouseDown)
            OnMouseDown(this, e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
        return;
    }
    // The popup is open and this button holds the mouse.
    if (FCapture) {
        // The grab ends with this press; ElementClick takes it again if an element was hit.
        releaseMouse();
        FCapture = false;
    }
    const QPoint g = e->globalPosition().toPoint();
    const QRect r = FPopupPanel->geometry();
    if (g.x() < r.left() || g.y() < r.top() || g.x() > r.left() + r.width() || g.y() > r.top() + r.height()) {
        FreePopup();
        // Without FNoClick the release over the button would call Click and open the popup again
        // at once.
        FNoClick = true;
        return;
    }
    // A press on an element: the element clicks on the release.
    for (TStateButton* b : FPopupPanel->SBList())
        if (b->isVisible() && QRect(b->mapToGlobal(QPoint(0, 0)), b->size()).contains(g)) {
            // The element's click runs here, on the press; FNoClick keeps the following release
            // from also clicking the owner. The hidden title of a menu is skipped by the
            // visibility test.
            FNoClick = true;
            b->Click();
            return;
        }
}

void TStateButton::mouseReleaseEvent(QMouseEvent* e)
{
    // An element keeps its pressed look, which is its mark. OnMouseUp is called before Click, so a
    // handler still sees the old state.
    if (isEnabled() && !PopupOwner)
        SetPressed(false);
    if (OnMouseUp)
        OnMouseUp(this, e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
    if (!FNoClick && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        Click();
    FNoClick = false;
}

// ---- TPopupPanel ------------------------------------------------------------------------------

TPopupPanel::TPopupPanel(TComponent* AOwner)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), TComponent(AOwner)
{
    // The size is 0 until SetStateBtn has worked out the place and fills it.
    setObjectName(QStringLiteral("PopupPanel"));
    setAutoFillBackground(true);
    setGeometry(10, 10, 0, 0);
}

TPopupPanel::~TPopupPanel() = default;

void TPopupPanel::SetStateBtn(TStateButton* B, int H, int W)
{
    // Fits the popup to the screen and builds one element per state. H and W are the size of one
    // element; top is the button's lower edge. Without states or with a size of 0 the window is
    // not shown.
    FStateBtn = B;
    const QSize screen = ScreenSize();
    QPoint bl = B->mapToGlobal(QPoint(0, B->height()));
    int left = bl.x(), top = bl.y();
    const int n = B->StateMax() - B->StateMin() + 1;
    if (n <= 0 || H <= 0 || W <= 0)
        return;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(clGray));
    setPalette(pal);
    int x = left - 6, y = top;
    // r is the number of rows that fit below the button. With a screen height of 768 and H = 41,
    // top = 700 gives 68 / 41 = 1; top = 750 gives 0, so the rows are counted above the button:
    // 750 / 41 - 1 = 17.
    int r = (screen.height() - top) / H;
    if (r <= 0) {
        y = top;
        r = std::max(1, top / H - 1);
    }
    int width;
    const bool menu = B->PopupButton();
    if (menu && n > 1) {
        // The first state of a menu is its title and takes no place, so n - 1 elements are laid
        // out. For n = 8 and r = 3, 6 / 3 + 1 = 3 columns hold the 7 elements. The 11 added pixels
        // leave room for a border.
        r = std::min(r, n - 1);
        width = W * ((n - 2) / r + 1) + 11;
        if (left + width > screen.width())
            left = x = left + B->width() - width + 6;
        else
            x = left - 6;
    } else {
        r = std::min(r, n);
        width = W * ((n - 1) / r + 1) + 11;
        x = left - 6;
    }
    const int height = H * r + 11;
    // The window moves above the button when it does not fit below but does above. With a screen
    // of 600, top = 430, H = 41 and 4 rows the height is 175; 430 + 175 + 41 passes 600, so y =
    // 430 - 175 - 41 = 214 and the window ends at the button's upper edge.
    if (y + height + H >= screen.height() && y - H - height > 0) {
        x = left - 3;
        y = top - height - H;
    }
    left = std::max(x, 0);
    top = std::max(y, 0);
    if (left + width >= screen.width())
        left = std::max(left + W - width + 6, 0);
    setGeometry(left, top, width, height);

    int T = 6;
    for (int d = B->StateMin(); d <= B->StateMax(); ++d) {
        auto* e = new TStateButton(this, this);
        // An element gets all the lines, not just its own, so its state index equals the owner's.
        // Without images the lines are rebuilt from index 0 with image -1 for the same reason.
        // PopupOwner is still null here, which lets SetCaptionItems size the element's own marks.
        if (B->PopupImages) {
            e->SetCaptionItems(B->CaptionItems());
        } else {
            QStringList lines;
            for (int i = 0; i <= B->StateMax(); ++i)
                lines << MakeStateLine(B->GetCaptionOf(i), -1);
            e->SetCaptionItems(lines);
        }
        e->SetImageList(B->ImageList());
        e->SetStateMin(d);
        e->Selection = B->Selection;
        e->FPressed = false;
        e->SetState(d);
        int idx = d - B->StateMin() - (menu ? 1 : 0);
        if (idx < 0) {
            e->hide();  // the menu's title
            // The hidden title stays in the list, so position i in FSBList is state StateMin + i
            // for menus too.
            FSBList.push_back(e);
            e->PopupOwner = B;
            continue;
        }
        // A new column starts after r elements. With r = 3, W = 110 and H = 41, element 4 is the
        // second in column 1 and lies at x = 113, y = 3 + 41 = 44.
        if (idx % r == 0)
            T = 3;
        e->setGeometry(W * (idx / r) + 3, T, W, H);
        T += H;
        e->SetCenterColor(B->CenterColor());
        e->SetColorScale(B->ColorScale());
        e->SetGradientStart(LightenColor(B->GradientStart(), 180));
        e->SetGradientMid(LightenColor(B->GradientMid(), 180));
        e->SetGradientEnd(LightenColor(B->GradientEnd(), 180));
        QFont f = e->font();
        f.setFamily(B->font().family());
        e->setFont(f);
        // The current state, the marked states and the entries of a menu with fsNone get the
        // owner's full colours, its whole font and the pressed look; the others keep the lightened
        // colours and only the font family.
        if ((d == B->State() && B->Selection == fsNone) || B->GetSelected(d) || (menu && B->Selection == fsNone)) {
            e->SetGradientStart(B->GradientStart());
            e->SetGradientMid(B->GradientMid());
            e->SetGradientEnd(B->GradientEnd());
            e->SetPressed(true);
            e->setFont(B->font());
        }
        e->PopupOwner = B;
        e->SetWordWrap(B->WordWrap());
        FSBList.push_back(e);
    }
    // Shown last, when the elements are placed and coloured.
    show();
    raise();
}

void TPopupPanel::DeSelectButton(int i)
{
    // i is a position in the list, not a state number. Only the pressed look ends here; the marks
    // stay as they are.
    if (i >= 0 && size_t(i) < FSBList.size())
        FSBList[size_t(i)]->SetPressed(false);
}
