/*
 * Draws and drives a push button that steps through numbered states, each a text line giving a
 * caption and an image index, or offers those states in a popup. Mouse and Enter input reaches
 * Click, which opens or closes the popup, reports a choice to the owning button, or steps to the
 * next state. A popup entry is itself such a button, pinned to one state; it writes its choice
 * into the owner and posts messages that the owner's WndProc handles later. SelfClick is the flag
 * shared by these paths and decides whether a close message or a second click counts. Painting
 * goes through DrawItem, LayoutFace and BuildGlyph, whose masked pictures sit in a cache shared by
 * the buttons.
 */
#include "controls/gui/PanelButton.h"
#include "controls/PanelButtonLines.h"

#include "core/Format.h"
#include "platform/gui/ImageList.h"
#include "platform/gui/Screen.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

// ---- glyph lists ----------------------------------------------------------

int TGlyphList::AddMasked(const QImage& Image, TColor MaskColor)
{
    // The conversion yields an image whose pixels can be written through scanLine without changing
    // the caller's picture.
    QImage img = Image.convertToFormat(QImage::Format_ARGB32);
    // Alpha is left out of the comparison, so a pixel matches by its red, green and blue alone. A
    // match becomes 0, which is fully transparent in ARGB32.
    const QRgb mask = ToQColor(MaskColor).rgb() & 0xFFFFFF;
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((line[x] & 0xFFFFFF) == mask)
                line[x] = 0;
    }
    // The first freed slot is used again before the list grows. With slots 0 and 2 in use and 1
    // free, the new picture gets index 1. Slots are not moved, so indexes already handed out stay
    // valid.
    auto it = std::find(FUsed.begin(), FUsed.end(), false);
    size_t slot = size_t(it - FUsed.begin());
    if (it == FUsed.end()) {
        FUsed.push_back(false);
        FImages.emplace_back();
    }
    FImages[slot] = img;
    FUsed[slot] = true;
    ++FCount;
    return int(slot);
}

// An index out of range or already free is ignored, which keeps FCount from dropping twice for one
// picture. The image data stays in its slot until AddMasked overwrites it.
void TGlyphList::Delete(int Index)
{
    if (Index >= 0 && size_t(Index) < FUsed.size() && FUsed[size_t(Index)]) {
        FUsed[size_t(Index)] = false;
        --FCount;
    }
}

namespace {
// Made by BuildGlyph for the first glyph and dropped by ReleaseGlyphs once it holds no lists, so
// GlyphCache() can return null in between.
std::unique_ptr<TGlyphCache> gCache;
}

TGlyphCache* GlyphCache() { return gCache.get(); }

// Buttons whose images have the same size share one list, so an index must be freed by the button
// that got it. The cache keeps ownership. The lists are held by pointer, so a returned address
// stays valid while FLists grows.
TGlyphList* TGlyphCache::GetList(int AWidth, int AHeight)
{
    for (auto it = FLists.rbegin(); it != FLists.rend(); ++it)
        if ((*it)->Width() == AWidth && (*it)->Height() == AHeight)
            return it->get();
    FLists.push_back(std::make_unique<TGlyphList>(AWidth, AHeight));
    return FLists.back().get();
}

// A list that still holds another button's pictures stays. Otherwise it is destroyed here and the
// caller must drop its pointer.
void TGlyphCache::ReturnList(TGlyphList* List)
{
    if (List->Count() != 0)
        return;
    FLists.erase(std::remove_if(FLists.begin(), FLists.end(), [List](auto& l) { return l.get() == List; }),
                 FLists.end());
}

// RGB888 has no alpha and takes three bytes a pixel, hence the step of 3. Dark pixels, with a
// channel sum below 200, turn white; the rest become a quarter of the sum. White gives 765 / 4 =
// 191, and pure red gives 255 / 4 = 63.
QImage GreyGlyph(const QImage& Image)
{
    QImage img = Image.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < img.height(); ++y) {
        uchar* p = img.scanLine(y);
        for (int x = 0; x < img.width(); ++x, p += 3) {
            const int s = p[0] + p[1] + p[2];
            const uchar v = uchar(s < 200 ? 255 : s / 4);
            p[0] = p[1] = p[2] = v;
        }
    }
    return img;
}

// Works in coordinates relative to C and shifts the result at the end. The axis across the layout
// is centred; along the layout, Margin and Spacing of -1 mean that the value is worked out from
// the free room.
TFaceLayout LayoutFace(const TRect& C, QPoint Offset, QSize GS, QSize TS, TButtonLayout Layout, int Margin,
                       int Spacing, bool RightToLeft, bool OffsetText)
{
    // Right-to-left reading mirrors the side layouts only; top and bottom stay as they are.
    if (RightToLeft) {
        if (Layout == blGlyphLeft)
            Layout = blGlyphRight;
        else if (Layout == blGlyphRight)
            Layout = blGlyphLeft;
    }
    const QSize CS(C.Width(), C.Height());
    QPoint G, T;
    const bool horiz = Layout == blGlyphLeft || Layout == blGlyphRight;
    // Centres both parts across the layout. In a height of 48, a glyph of 16 starts at (48 - 16 +
    // 1) / 2 = 16 and a text of 13 at 18.
    if (horiz) {
        G.setY((CS.height() - GS.height() + 1) / 2);
        T.setY((CS.height() - TS.height() + 1) / 2);
    } else {
        G.setX((CS.width() - GS.width() + 1) / 2);
        T.setX((CS.width() - TS.width() - 1) / 2);
    }
    // A width of 0 on either part needs no gap. It also replaces a Spacing of -1, so an automatic
    // Margin is then found by the second branch below.
    if (TS.width() == 0 || GS.width() == 0)
        Spacing = 0;
    auto axis = [horiz](QSize s) { return horiz ? s.width() : s.height(); };
    // Example with height 48, glyph 16 and text 13, one above the other. Both automatic: (48 - 29)
    // / 3 = 6 for margin and gap alike. Automatic margin with gap 4: (48 - 33 + 1) / 2 = 8.
    // Automatic gap with margin 4: (48 - 20 - 13) / 2 = 7.
    if (Margin == -1 && Spacing == -1) {
        Margin = (axis(CS) - (axis(GS) + axis(TS))) / 3;
        Spacing = Margin;
    } else if (Margin == -1) {
        Margin = (axis(CS) - (axis(GS) + Spacing + axis(TS)) + 1) / 2;
    } else if (Spacing == -1) {
        Spacing = (axis(CS) - (Margin + axis(GS)) - axis(TS)) / 2;
    }
    // Side layouts keep a fixed 4 pixels from the edge, so there Margin counts only through a
    // Spacing derived from it. In a width of 150 with glyph 16, text 50 and gap 4, the right
    // layout puts the glyph at 130 and the text at 76.
    switch (Layout) {
    case blGlyphLeft:
        G.setX(4);
        T.setX(4 + GS.width() + Spacing);
        break;
    case blGlyphRight:
        G.setX(CS.width() - 4 - GS.width());
        T.setX(G.x() - Spacing - TS.width());
        break;
    case blGlyphTop:
        G.setY(Margin);
        T.setY(Margin + GS.height() + Spacing);
        break;
    case blGlyphBottom:
        G.setY(CS.height() - Margin - GS.height());
        T.setY(G.y() - Spacing - TS.height());
        break;
    }
    TFaceLayout r;
    r.Glyph = G + QPoint(C.Left, C.Top) + Offset;
    // The glyph takes the pressed offset in either case, the text only when OffsetText is set.
    // DrawItem clears that flag for the themed look, where the text stays still.
    QPoint tl = T + QPoint(C.Left, C.Top) + (OffsetText ? Offset : QPoint());
    r.Text = Bounds(tl.x(), tl.y(), TS.width(), TS.height());
    return r;
}

// ---- the button -----------------------------------------------------------

TPanelButton::TPanelButton(TComponent* AOwner, QWidget* Parent)
    : QPushButton(Parent), TComponent(AOwner), FSelf(this, [this](TMessage& m) { WndProc(m); })
{
    // The size given here holds until a caller sets another. FState starts at -1, outside the
    // valid indexes, before the first SetState.
    setGeometry(10, 10, 150, 48);
    setAttribute(Qt::WA_Hover);
    FState = -1;
    SetState(0);
}

// The glyph slots belong to the shared cache and must be given back, or they would stay in use
// after the button is gone. The popup is a top-level window without a Qt parent, so Qt's parent
// cleanup does not reach it.
TPanelButton::~TPanelButton()
{
    ReleaseGlyphs();
    delete FPopupPanel.data();
}

// Must follow a change of FLines. It keeps FObjects as long as the lines, with existing actions in
// place and null for new ones. The selection marks are cleared only when the count changes, and
// neither for a popup entry nor while the popup is open, so that the user's marks survive.
void TPanelButton::LinesChanged(int OldCount)
{
    FObjects.resize(size_t(FLines.size()), nullptr);
    if (FLines.size() != OldCount && !FPopupOwner && !IsPopupOpen())
        FSel.assign(size_t(FLines.size()), false);
}

// Replaces the lines and also forgets their actions, which LinesChanged alone would keep. The
// limits then span all lines, and SetState shows the caption of the current state from the new
// text.
void TPanelButton::SetCaptionItems(const QStringList& Lines)
{
    const int old = int(FLines.size());
    FLines = Lines;
    FObjects.assign(size_t(FLines.size()), nullptr);
    LinesChanged(old);
    FStateMin = 0;
    FStateMax = int(FLines.size()) - 1;
    SetState(FState);
}

// An index outside the lines reads as an empty caption rather than throwing, so a state of -1 can
// be asked for.
QString TPanelButton::GetCaptionOf(int Index) const
{
    return Index >= 0 && Index < FLines.size() ? ParseStateLine(FLines[Index]).Caption : QString();
}

// -1 stands for no image, both for a bad index and in DrawItem.
int TPanelButton::GetImgIndexOf(int Index) const
{
    return Index >= 0 && Index < FLines.size() ? ParseStateLine(FLines[Index]).ImageIndex : -1;
}

// Throws on a bad index, unlike the getters. The image index is read back and written into the new
// line. The caption on screen follows at the next SetState.
void TPanelButton::SetCaptionOf(int Index, const QString& ACaption)
{
    if (Index < 0 || Index >= FLines.size())
        throw EStringListError(Index);
    FLines[Index] = MakeStateLine(ACaption, GetImgIndexOf(Index));
}

void TPanelButton::SetImgIndexOf(int Index, int AnImage)
{
    if (Index < 0 || Index >= FLines.size())
        throw EStringListError(Index);
    FLines[Index] = MakeStateLine(GetCaptionOf(Index), AnImage, true);
}

// Returns the first matching line, or -1. Case is ignored for the letters A to Z alone, so
// accented letters must match exactly. With RemoveSpaces, "Auto Run" finds "autorun", since both
// sides are treated alike.
int TPanelButton::GetIndexOf(const QString& s, bool RemoveSpaces) const
{
    auto norm = [RemoveSpaces](QString t) {
        if (RemoveSpaces)
            t.remove(QLatin1Char(' '));
        for (QChar& c : t)
            if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                c = QChar(c.unicode() + 32);
        return t;
    };
    const QString want = norm(s);
    for (int i = 0; i < FLines.size(); ++i)
        if (norm(GetCaptionOf(i)) == want)
            return i;
    return -1;
}

// True for a quoted line whose flag is N in either case; an unquoted line gives false whatever its
// flag.
bool TPanelButton::IsInPopup(int Index) const
{
    if (Index < 0 || Index >= FLines.size())
        throw EStringListError(Index);
    const TStateLine l = ParseStateLine(FLines[Index]);
    return l.Quoted && l.Flag.compare(QLatin1String("N"), Qt::CaseInsensitive) == 0;
}

void TPanelButton::AddState(const QString& ACaption, int AImageIndex, TAction* AnAction)
{
    const int old = int(FLines.size());
    FLines.append(MakeStateLine(ACaption, AImageIndex));
    // LinesChanged has to come before the action is stored, because it adds the FObjects entry
    // that back() then refers to.
    LinesChanged(old);
    FObjects.back() = AnAction;
    FStateMax = int(FLines.size()) - 1;
}

// Old lines and actions go first, and a null list stops there. With OnlyVisible, states are
// numbered over the actions kept: if the second of three is hidden, the third becomes state 1.
// FObjects maps that number back to its action.
void TPanelButton::AssignActionList(const TActionList* aList, bool OnlyVisible)
{
    const int old = int(FLines.size());
    FLines.clear();
    LinesChanged(old);
    if (!aList)
        return;
    for (TAction* a : *aList)
        if (a && (!OnlyVisible || a->Visible))
            AddState(a->Caption, a->ImageIndex, a);
}

// Null detaches the list but leaves the lines as they are. While a list is set, WndProc runs the
// state's action instead of OnClick.
void TPanelButton::SetActionList(const TActionList* Value)
{
    FActionList = Value;
    if (Value)
        AssignActionList(Value, true);
}

void TPanelButton::SetCaption(const QString& Value)
{
    // The same text again waits for the next painting.
    if (text() == Value) {
        update();
        return;
    }
    // A new text is painted at once when the button is visible, as repaint() does not wait for the
    // event loop.
    setText(Value);
    repaint();
}

void TPanelButton::SetState(int Index)
{
    // An index without a line is stored, but the caption stays. Click relies on this to set -1
    // when there are no states.
    if (Index < 0 || Index >= StateCount()) {
        FState = Index;
        return;
    }
    // A popup button itself remains on state 0; the choice lives in FPopupState and FSel.
    // SetState(2) with fsSingle shows caption 2, marks entry 2 alone and leaves FState at 0. Index
    // 0 clears the marks without setting one.
    if (FPopupButton) {
        switch (Selection) {
        case fsNone:
            SetCaption(GetCaptionOf(0));
            break;
        case fsSingle:
            std::fill(FSel.begin(), FSel.end(), false);
            SetCaption(GetCaptionOf(Index));
            if (Index > 0 && size_t(Index) < FSel.size())
                FSel[size_t(Index)] = true;
            FPopupState = Index;
            break;
        // Here a state is added to the marks already set, and the caption is put together from all
        // of them.
        case fsMulti:
            FPopupState = Index;
            if (size_t(Index) < FSel.size())
                FSel[size_t(Index)] = true;
            UpdateMultiCaption();
            break;
        }
        Index = 0;
    } else {
        // Every line parses (malformed lines read as ''); only a failure
        // to take and show the caption would raise the conversion error.
        try {
            SetCaption(GetCaptionOf(Index));
        } catch (const std::exception&) {
            throw EConvertError(IllegalStateLineText(FLines[Index]));
        }
    }
    // SetCaption may already have painted while FState still held the old number. This queued
    // update runs after the assignment below and so draws the new state's image.
    if (parentWidget() && parentWidget()->isVisible() && Index != FState)
        update();
    FState = Index;
}

// A value without a line is ignored. A state now outside the limits goes to the minimum: with
// limits 0 to 5 and state 2, a new minimum of 3 moves it to 3.
void TPanelButton::SetStateMin(int Value)
{
    if (Value < 0 || Value >= StateCount())
        return;
    FStateMin = Value;
    SetState(State() < FStateMin || State() > FStateMax ? FStateMin : FState);
}

// Here too the state falls back to the minimum, not to the nearest limit: with limits 1 to 5 and
// state 5, a new maximum of 4 gives state 1.
void TPanelButton::SetStateMax(int Value)
{
    if (Value < 0 || Value >= StateCount())
        return;
    FStateMax = Value;
    SetState(State() < FStateMin || State() > FStateMax ? FStateMin : FState);
}

// The default-button mark follows the pressed look. DeselectState writes FPressed directly and
// therefore makes the same two calls itself.
void TPanelButton::SetPressed(bool Value)
{
    if (Value == FPressed)
        return;
    setDefault(Value);
    FPressed = Value;
    update();
}

void TPanelButton::SetShowPressed(bool Value)
{
    if (Value == FShowPressed)
        return;
    FShowPressed = Value;
    update();
}

void TPanelButton::SetImageList(TImageList* Value)
{
    if (Value == FImageList.data())
        return;
    // Another list with the same non-empty name, in any case, counts as the current one: the old
    // pointer and the built glyphs stay.
    if (Value && FImageList && !Value->Name().isEmpty() &&
        Value->Name().compare(FImageList->Name(), Qt::CaseInsensitive) == 0)
        return;
    // The slots hold pictures built from the old list, so they go before the pointer changes.
    ReleaseGlyphs();
    FImageList = Value;
    update();
}

QObject* TPanelButton::ImageListObject() const { return FImageList.data(); }

bool TPanelButton::GetSelected(int Index) const
{
    return Index >= 0 && size_t(Index) < FSel.size() && FSel[size_t(Index)];
}

// Throws on a bad index, while GetSelected answers false. Neither the caption nor the popup
// entries are touched here.
void TPanelButton::SetSelected(int Index, bool Value)
{
    if (Index < 0 || size_t(Index) >= FSel.size())
        throw EStringListError(Index);
    FSel[size_t(Index)] = Value;
}

void TPanelButton::UpdateMultiCaption()
{
    const QString c = MultiSelectionCaption(FSel, StateCount(), [this](int i) { return GetCaptionOf(i); });
    SetCaption(c);
}

bool TPanelButton::IsPopupOpen() const { return FPopupPanel && FPopupPanel->isVisible(); }

// SetPopup makes Click take the popup branch, which closes a popup that is already open. Click
// ends with SelfClick set, and WndProc would then skip the next close message, hence the reset.
void TPanelButton::DoPopup()
{
    SetPopup(true);
    Click();
    SelfClick = false;
}

void TPanelButton::ClosePopup()
{
    if (FPopupPanel) {
        // The member is cleared before hide(), so a close message caused by hiding finds no popup
        // in WndProc. deleteLater leaves the form alive until the event loop runs, so handlers
        // still on the stack can finish.
        TPopupPanelForm* f = FPopupPanel;
        FPopupPanel = nullptr;
        f->hide();
        f->deleteLater();
    }
}

// Called on a popup entry. It clears mark i in the entry's own list and in the owner's, then lifts
// the entry that shows state i. Entries are found by state, not by position.
void TPanelButton::DeselectState(int i)
{
    TPanelButton* owner = FPopupOwner;
    if (size_t(i) < FSel.size())
        FSel[size_t(i)] = false;
    if (owner && size_t(i) < owner->FSel.size())
        owner->FSel[size_t(i)] = false;
    if (owner && owner->FPopupPanel)
        for (TPanelButton* b : owner->FPopupPanel->SBList())
            if (b->FState == i) {
                b->FPressed = false;
                b->setDefault(false);
                b->update();
            }
}

// Takes one of three roles: a button with FPopup opens or closes its popup, a popup entry reports
// to its owner, and any other button steps to its next state.
void TPanelButton::Click()
{
    if (isEnabled()) {
        if (FPopup) {
            if (FPopupPanel) {
                ClosePopup();
                SelfClick = false;
            } else {
                // Size of one entry. A popup height counts only together with a popup width;
                // otherwise entries are as high as this button. With a selection mode the default
                // width grows by 10, so a button 150 wide gets entries of 160.
                int w, h = height();
                if (FPopupWidth > 0 && FPopupHeight > 0) {
                    w = FPopupWidth;
                    h = FPopupHeight;
                } else if (FPopupWidth > 0) {
                    w = FPopupWidth;
                } else {
                    w = Selection != fsNone ? width() + 10 : width();
                }
                auto* f = new TPopupPanelForm(this);
                FPopupPanel = f;
                f->SetPanelBtn(this, h, w, PopupElements);
                f->show();
                f->activateWindow();
                f->setFocus();
            }
        } else if (TPanelButton* owner = FPopupOwner) {
            // An entry is pinned to one state, so d is also the line number in the owner.
            const int d = FState;
            if (Selection == fsNone) {
                owner->SetState(d);
                // Needed because SetState on a popup button with fsNone does not record the index,
                // and WndProc restores FPopupState when it closes the popup.
                owner->FPopupState = d;
                owner->update();
                if (owner->FPopupButton)
                    std::fill(FSel.begin(), FSel.end(), false);
            }
            if (owner->IsPopupOpen()) {
                if (Selection != fsNone) {
                    FPressed = !FPressed;
                    setDefault(FPressed);
                    if (Selection == fsMulti) {
                        // Choosing any later entry takes the mark off entry 0, so entry 0 does not
                        // stay marked beside the new one.
                        if (FPressed && d > 0 && owner->GetSelected(0))
                            DeselectState(0);
                    } else {
                        // Single choice: every mark the owner holds is lifted before the new one
                        // is written below.
                        for (int i = 0; i < owner->StateCount(); ++i)
                            if (owner->GetSelected(i))
                                DeselectState(i);
                    }
                    // Clicking the chosen entry again has toggled FPressed off; this puts it back,
                    // so the single choice of a popup button cannot be emptied by a second click.
                    if (owner->FPopupButton && owner->Selection == fsSingle)
                        FPressed = true;
                    update();
                    // The mark is kept in both lists: the owner's feeds its caption and the next
                    // popup, the entry's own matches its pressed look.
                    if (size_t(d) < owner->FSel.size())
                        owner->FSel[size_t(d)] = FPressed;
                    if (size_t(d) < FSel.size())
                        FSel[size_t(d)] = FPressed;
                    owner->FPopupState = d;
                    if (owner->Selection == fsMulti)
                        owner->UpdateMultiCaption();
                    else
                        owner->SetCaption(GetCaptionOf(d));
                    // The close is posted rather than done here, because closing disposes of the
                    // form that holds this very entry.
                    if (owner->PopupAutoClose || owner->Selection == fsSingle)
                        owner->FSelf.Post(wm_PopupClose, 0, 0);
                } else {
                    // WndProc skips a close while the owner's SelfClick is set, so the flag is
                    // cleared before the message is posted.
                    owner->SelfClick = false;
                    owner->FSelf.Post(wm_PopupClose, 0, 0);
                }
            }
            // Posted after any close message above. The owner's action or OnClick thus runs from
            // its own message and not inside the entry's click.
            owner->FSelf.Post(wm_PopupClick, 0, 0);
        } else {
            // Steps through the limits and wraps: with 0 to 2 the states run 0, 1, 2, 0. Without
            // lines the state becomes -1.
            if (StateCount() == 0)
                SetState(-1);
            else
                SetState(State() < FStateMax ? State() + 1 : FStateMin);
            FPressed = false;
            if (isVisible() && isEnabled() && OnClick)
                OnClick(this);
        }
    }
    // Tells mouseReleaseEvent that the click has been handled, so one release does not count
    // twice.
    SelfClick = true;
}

void TPanelButton::WndProc(TMessage& Msg)
{
    if (Msg.Msg == wm_PopupClose) {
        // LParam 1 comes from the popup losing activation, 0 from a choice in it. In the first
        // case an OnExit handler takes over and the popup is not closed here. A set SelfClick
        // skips a single close, as the flag is cleared below.
        if (FPopupPanel && !SelfClick) {
            if (OnExit && Msg.LParam == 1) {
                OnExit(this);
            } else {
                SetState(FPopupState);
                ClosePopup();
                SetPressed(false);
            }
        }
        SelfClick = false;
    } else if (Msg.Msg == wm_PopupClick) {
        if (FActionList) {
            // With an action list, state 0 runs nothing, and OnClick is not called for any state.
            const int s = State();
            if (s > 0 && s < StateCount() && FObjects[size_t(s)])
                FObjects[size_t(s)]->Execute();
        } else if (OnClick) {
            OnClick(this);
        }
    }
}


void TPanelButton::mousePressEvent(QMouseEvent* e)
{
    SelfClick = false;
    if (!FPopupPanel) {
        if (Selection == fsNone && isEnabled() && !FPressed)
            FPressed = true;
        setDown(true);
        if (OnMouseDown)
            OnMouseDown(this, e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
    } else {
        const QPoint p = e->globalPosition().toPoint();
        const QRect r = FPopupPanel->geometry();
        // A press outside the open popup, such as on this button, sets SelfClick so that a close
        // message caused by the lost activation is skipped. Click then closes the popup on
        // release. Without the flag, that message could close it first and Click would open it
        // again.
        if (p.x() < r.left() || p.y() < r.top() || p.x() > r.left() + r.width() || p.y() > r.top() + r.height()) {
            SelfClick = true;
            FPressed = false;
        }
        setDown(true);
    }
}

void TPanelButton::mouseReleaseEvent(QMouseEvent* e)
{
    // Must be read before setDown(false), which clears isDown(). The base handler is not called,
    // so Qt's own click handling does not run as well.
    const bool clicked = isDown() && rect().contains(e->position().toPoint()) && e->button() == Qt::LeftButton;
    setDown(false);
    if (clicked)
        Click();  // the platform's click report comes before the mouse-up
    if (OnMouseUp)
        OnMouseUp(this, e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
    if (!SelfClick)
        Click();
    else if (StateCount() == 0)
        SetPressed(false);
    SelfClick = false;
}

void TPanelButton::keyPressEvent(QKeyEvent* e)
{
    // Handled completely here; passing the key on would let QPushButton react to it too. SelfClick
    // is cleared again after Click so that the next close message is obeyed.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        SelfClick = false;
        Click();
        SelfClick = false;
        if (IsPopupOpen())
            FPopupPanel->setFocus();
        return;
    }
    QPushButton::keyPressEvent(e);
}

// Goes straight to QWidget and so leaves out the button classes' own handling of lost focus. The
// update is needed because DrawItem shows the focus.
void TPanelButton::focusOutEvent(QFocusEvent* e) { QWidget::focusOutEvent(e); update(); }

void TPanelButton::enterEvent(QEnterEvent* e)
{
    QPushButton::enterEvent(e);
    // Without themes the face does not change under the mouse, so neither the flag nor a repaint
    // is needed.
    if (ThemesEnabled() && !FMouseInControl) {
        FMouseInControl = true;
        update();
    }
}

void TPanelButton::leaveEvent(QEvent* e)
{
    QPushButton::leaveEvent(e);
    if (ThemesEnabled() && FMouseInControl) {
        FMouseInControl = false;
        update();
    }
}

// ---- drawing --------------------------------------------------------------

void TPanelButton::ReleaseGlyphs()
{
    // Frees this button's own slots first, since ReturnList removes a list only when its count is
    // 0. Setting -1 matters because a freed slot may soon hold another button's picture.
    if (FGlyphList && FGlyphList->Count() > 0) {
        for (int& s : FIndexs)
            if (s != -1) {
                FGlyphList->Delete(s);
                s = -1;
            }
        if (gCache)
            gCache->ReturnList(FGlyphList);
    }
    FGlyphList = nullptr;
    std::fill(std::begin(FIndexs), std::end(FIndexs), -1);
    if (gCache && gCache->Empty())
        gCache.reset();
}

// Builds the masked picture for one button state and returns its slot, or -1 when the image is
// empty or wider than the button. It uses FImageList unchecked; DrawItem makes sure there is one.
int TPanelButton::BuildGlyph(TButtonState S, int I)
{
    // With fewer than three pictures in the image, a pressed button shows the one for bsUp.
    TButtonState s = (S == bsDown && NumGlyphs < 3) ? bsUp : S;
    // The picture is built anew on each call, so the old slot is freed first; otherwise every
    // painting would use up another.
    if (FIndexs[s] != -1 && FGlyphList) {
        FGlyphList->Delete(FIndexs[s]);
        FIndexs[s] = -1;
    }
    const QImage orig = FImageList->Image(I);
    const int IW = orig.width(), IH = orig.height();
    if (IW > 0 && IH > 0 && width() >= IW) {
        if (!FGlyphList) {
            if (!gCache)
                gCache = std::make_unique<TGlyphCache>();
            FGlyphList = gCache->GetList(IW, IH);
        }
        const int n = std::max(NumGlyphs, 1);
        // The image holds n pictures side by side: 32 wide with n = 2 gives slices of 16, starting
        // at 0 and 16. A state without a slice of its own uses slice 0.
        const int sw = IW / n;
        const int slice = int(s) < n ? int(s) : 0;
        QImage work(IW, IH, QImage::Format_ARGB32);
        // Red fills the places the image leaves transparent and the columns beyond the slice, and
        // is turned transparent again at the end.
        work.fill(ToQColor(clRed));
        QImage src = orig;
        if (s == bsDisabled) {
            QImage flat(IW, IH, QImage::Format_ARGB32);
            flat.fill(ToQColor(clRed));
            {
                QPainter p(&flat);
                p.drawImage(0, 0, orig);
            }
            // The red ground goes through the same greying as the glyph, to 63 in every channel.
            // If only the glyph were greyed, its ground would no longer match the one in work.
            src = DrawDisabledImage ? GreyGlyph(flat) : flat.convertToFormat(QImage::Format_RGB888);
            QImage g = DrawDisabledImage ? GreyGlyph(work) : work;  // the background greys alike
            work = g.convertToFormat(QImage::Format_ARGB32);
        }
        {
            QPainter p(&work);
            if (n > 1)
                p.drawImage(0, 0, src, slice * sw, 0, sw, IH);
            else
                p.drawImage(0, 0, src);
        }
        // The bottom right pixel decides which colour becomes transparent, so every pixel of that
        // colour disappears from the picture.
        const TColor mask = FromQColor(work.pixelColor(IW - 1, IH - 1));
        FIndexs[s] = FGlyphList->AddMasked(work, mask);
    }
    return FIndexs[s];
}

void TPanelButton::paintEvent(QPaintEvent*)
{
    TCanvas c(this);
    DrawItem(c, isDown(), hasFocus());
}

// First paints the face and narrows R to the room inside it, then measures the caption, places
// glyph and text with LayoutFace, and draws them.
void TPanelButton::DrawItem(TCanvas& Canvas, bool IsDown, bool HasFocus)
{
    Canvas.Font.Font = font();
    Canvas.Font.Color = FromQColor(palette().color(QPalette::ButtonText));
    const bool disabled = !isEnabled();
    const TButtonState S = disabled ? bsDisabled : IsDown ? bsDown : bsUp;
    int I = GetImgIndexOf(FState);
    if (I == -1 && FPopup)
        I = GetImgIndexOf(0);
    TRect R = Bounds(0, 0, width(), height());
    QPoint offset;
    const bool themed = ThemesEnabled();
    unsigned F = 0;
    const bool pressedPart = !disabled && (IsDown || FShowPressed || FPressed);
    if (themed) {
        // Our themed push button: a rounded face with a light gradient.
        QPainter& p = Canvas.Painter();
        // The parent's colour fills the corners left free by the rounded face.
        if (parentWidget())
            Canvas.Brush = {FromQColor(parentWidget()->palette().color(QPalette::Window)), bsSolid};
        else
            Canvas.Brush = {clBtnFace, bsSolid};
        Canvas.FillRect(R);
        if (!FUseBack) {
            QColor top(0xF6, 0xF6, 0xF6), bottom(0xDD, 0xDD, 0xDD), border(0x70, 0x70, 0x70);
            if (disabled) {
                top = bottom = QColor(0xF4, 0xF4, 0xF4);
                border = QColor(0xAD, 0xB2, 0xB5);
            } else if (pressedPart) {
                top = QColor(0xC4, 0xE5, 0xF6);
                bottom = QColor(0x98, 0xD1, 0xEF);
                border = QColor(0x2C, 0x62, 0x8B);
            } else if (FMouseInControl) {
                top = QColor(0xEA, 0xF6, 0xFD);
                bottom = QColor(0xBE, 0xE6, 0xFD);
                border = QColor(0x3C, 0x7F, 0xB1);
            } else if (HasFocus) {
                border = QColor(0x33, 0x99, 0xFF);
            }
            QLinearGradient g(0, 1, 0, height() - 2);
            g.setColorAt(0, top);
            g.setColorAt(1, bottom);
            p.save();
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(border);
            p.setBrush(g);
            p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 3, 3);
            p.restore();
        }
        // A button of 150 by 48 leaves a content area of 144 by 42.
        R = Rect(R.Left + 3, R.Top + 3, R.Right - 3, R.Bottom - 3);  // the content rectangle
        if (FUseBack) {
            Canvas.Pen = {FBackColor, 1, psSolid};
            Canvas.Brush = {FBackColor, bsSolid};
            Canvas.Rectangle(R);
            R = Rect(R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1);
        }
        // Moves the glyph alone by one pixel, as LayoutFace is told not to shift the text with
        // themes on.
        if (pressedPart)
            offset = QPoint(1, 0);
        if (WordWrap)
            F |= DT_WORDBREAK;
    } else {
        if (HasFocus) {
            Canvas.Pen = {clWindowFrame, 1, psSolid};
            Canvas.Brush.Style = bsClear;
            Canvas.Rectangle(R);
            R = Rect(R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1);
        }
        if (FUseBack) {
            Canvas.Brush = {FBackColor, bsSolid};
            Canvas.Rectangle(R);
            R = Rect(R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1);
        } else if (FPressed && FPopupOwner) {
            Canvas.Pen = {clBtnShadow, 1, psSolid};
            Canvas.Brush = {clSilver, bsSolid};
            Canvas.Rectangle(R);
            R = Rect(R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1);
        } else if (IsDown || FShowPressed) {
            Canvas.Pen = {clBtnShadow, 1, psSolid};
            Canvas.Brush = {clBtnFace, bsSolid};
            Canvas.Rectangle(R);
            R = Rect(R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1);
        } else {
            TRect r = R;
            Canvas.Brush = {clBtnFace, bsSolid};
            Canvas.FillRect(r);
            Canvas.DrawEdge(r, EDGE_RAISED);
            R = r;
        }
        Canvas.Font.Font = font();
        // Moves R one pixel right and down at the same size. The offset stays zero without themes,
        // so this is what shifts glyph and text together.
        if (IsDown)
            R = Rect(R.Left + 1, R.Top + 1, R.Right + 1, R.Bottom + 1);
    }
    if (layoutDirection() == Qt::RightToLeft)
        F |= DT_RIGHT;
    // This check also guards BuildGlyph, which reads the image list directly.
    const bool hasGlyph = FImageList && FImageList->Width() > 0 && FImageList->Height() > 0 && I >= 0;
    const QSize GS = hasGlyph ? QSize(FImageList->Width(), FImageList->Height()) : QSize();
    QSize TS;
    const QString caption = text();
    if (!caption.isEmpty()) {
        // DT_CALCRECT measures without drawing. The width passed in, less the glyph and a gap on
        // both sides, sets where DT_WORDBREAK wraps the caption.
        TRect tr = Rect(0, 0, R.Width() - GS.width() - 2 * Spacing, 0);
        Canvas.DrawText(caption, tr, F | DT_CALCRECT);
        TS = QSize(tr.Width(), tr.Height());
    }
    const TFaceLayout L = LayoutFace(R, offset, GS, TS, FLayout, Margin, Spacing, (F & DT_RIGHT) != 0, !themed);
    if (hasGlyph) {
        const int J = BuildGlyph(S, I);
        if (FGlyphList && J >= 0) {
            // With themes an enabled button draws the list's own image; the masked copy serves the
            // disabled and unthemed looks. The slot must be valid either way, so an image too wide
            // for the button is not drawn.
            QImage img = (themed && S != bsDisabled) ? FImageList->Image(I) : FGlyphList->Image(J);
            Canvas.Painter().drawImage(L.Glyph, img);
        }
    }
    TRect tr = L.Text;
    Canvas.Brush.Style = bsClear;
    const unsigned tf = F | DT_CENTER | DT_VCENTER;
    // Gives the engraved look: a light copy one pixel down and right, then the dark text over it.
    // The order matters, as the later copy covers the earlier.
    if (S == bsDisabled) {
        TRect t1 = Rect(tr.Left + 1, tr.Top + 1, tr.Right + 1, tr.Bottom + 1);
        Canvas.Font.Color = clBtnHighlight;
        Canvas.DrawText(caption, t1, tf);
        Canvas.Font.Color = clBtnShadow;
        Canvas.DrawText(caption, tr, tf);
    } else {
        Canvas.DrawText(caption, tr, tf);
    }
    // Comes last so that the handler can paint over the finished button.
    if (OnAfterDraw)
        OnAfterDraw(this, Canvas);
}

// ---- translated texts by name ---------------------------------------------

QStringList TPanelButton::StrPropertyNames() const
{
    return {QStringLiteral("Caption"), QStringLiteral("Hint"), QStringLiteral("CaptionItems")};
}

// Names are compared without case. An unknown name returns false and leaves Value untouched. The
// lines are joined by CR LF, the separator SetStrProp splits on.
bool TPanelButton::GetStrProp(const QString& Name, QString& Value) const
{
    if (Name.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0)
        Value = Caption();
    else if (Name.compare(QLatin1String("Hint"), Qt::CaseInsensitive) == 0)
        Value = Hint();
    else if (Name.compare(QLatin1String("CaptionItems"), Qt::CaseInsensitive) == 0)
        Value = FLines.join(QStringLiteral("\r\n"));
    else
        return false;
    return true;
}

bool TPanelButton::SetStrProp(const QString& Name, const QString& Value)
{
    if (Name.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0) {
        SetCaption(Value);
    } else if (Name.compare(QLatin1String("Hint"), Qt::CaseInsensitive) == 0) {
        SetHint(Value);
    } else if (Name.compare(QLatin1String("CaptionItems"), Qt::CaseInsensitive) == 0) {
        // Translated captions keep the count, the limits and the state.
        QStringList l = Value.split(QStringLiteral("\r\n"));
        // Splitting an empty text yields one empty line, which would count as a state.
        if (Value.isEmpty())
            l.clear();
        const int old = int(FLines.size());
        // Set directly because SetCaptionItems would drop the actions and reset the limits. The
        // limits are reset below only if the count differs.
        FLines = l;
        LinesChanged(old);
        if (FLines.size() != old) {
            FStateMin = 0;
            FStateMax = int(FLines.size()) - 1;
        }
        // A popup button keeps its choice in FPopupState while FState is 0, so that is the state
        // whose caption must be shown again.
        SetState(FPopupButton ? FPopupState : FState);
    } else {
        return false;
    }
    return true;
}

// ---- the state popup ------------------------------------------------------

TPopupPanelForm::TPopupPanelForm(TPanelButton* AOwner)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), TComponent(AOwner)
{
    // The popup must become active when shown, since losing activation is what later closes it.
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(clBlue));
    setPalette(pal);
    setGeometry(10, 10, 0, 0);
    hide();
    // Another application became active: close as on any loss of activation.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s != Qt::ApplicationActive)
            Deactivate();
    });
}

// Places the form by the button, then makes one entry for each state from Min to Max. Entries
// belong to the form; FSBList only refers to them.
void TPopupPanelForm::SetPanelBtn(TPanelButton* B, int AHeight, int AWidth, int Elements)
{
    FPanelBtn = B;
    TPopupLayoutInput in;
    QWidget* par = B->parentWidget();
    // Without a parent the button is a window itself, and its position is already in screen
    // coordinates.
    in.BottomLeft = par ? par->mapToGlobal(QPoint(B->x(), B->y() + B->height())) : QPoint(B->x(), B->y() + B->height());
    in.ButtonWidth = B->width();
    in.ButtonHeight = B->height();
    in.ElementWidth = AWidth;
    in.ElementHeight = AHeight;
    in.Elements = Elements;
    // Both popup limits at 0 mean that none are set, and the button's own limits apply.
    if (B->PopupStateMin != 0 || B->PopupStateMax != 0) {
        in.Min = B->PopupStateMin;
        in.Max = B->PopupStateMax;
    } else {
        in.Min = B->StateMin();
        in.Max = B->StateMax();
    }
    in.MenuButton = B->PopupButton();
    const QRect desk = DesktopRect();
    // QRect::right() is the last column inside, so a desktop 1920 wide starting at 0 gives 1919 +
    // 1.
    in.Desktop = QSize(desk.right() + 1, desk.bottom() + 1);
    const TPopupLayout L = LayoutStatePopup(in);
    if (L.Empty)
        return;
    hide();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(ThemesEnabled() ? TColor(0xEDF1F1) : clGray));
    setPalette(pal);
    setGeometry(L.Left, L.Top, L.Width, L.Height);
    TPanelButton* focus = nullptr;
    for (int d = in.Min; d <= in.Max; ++d) {
        auto* e = new TPanelButton(this, this);
        e->OnAfterDraw = B->OnAfterDraw;
        if (B->PopupImages) {
            e->SetCaptionItems(B->CaptionItems());
        } else {
            // Lines from 0 up to Max are copied, even those below Min, so that state d keeps the
            // same line number here as in the button. The image index -1 leaves the pictures out.
            QStringList l;
            for (int i = 0; i <= in.Max; ++i)
                l << MakeStateLine(B->GetCaptionOf(i), -1);
            e->SetCaptionItems(l);
        }
        e->SetImageList(B->ImageList());
        // Both limits become d, which pins the entry: for d = 3 it has limits 3 to 3 and state 3.
        e->SetStateMax(d);
        e->SetStateMin(e->StateMax());
        e->Selection = B->Selection;
        e->SetPressed(false);
        e->SetState(e->StateMin());
        e->SetLayout(B->Layout());
        const TPopupLayout::Element pos = L.ElementOf(d);
        e->setVisible(pos.Visible);
        e->setGeometry(pos.Left, pos.Top, AWidth, AHeight);
        e->setDefault(false);
        e->setFont(B->font());
        e->SetUseBackGroundColor(B->UseBackGroundColor());
        e->SetBackGroundColor(B->BackGroundColor());
        // A popup button's own state says nothing about the choice, as it stays 0, so there the
        // marks alone count. Marked entries are pressed and bold, and the last one is remembered
        // for the focus.
        if ((B->State() == d && !B->PopupButton()) || B->GetSelected(d)) {
            e->SetPressed(true);
            QFont f = e->font();
            f.setBold(true);
            e->setFont(f);
            focus = e;
        }
        // Set only after the lines are in, because LinesChanged does not size the selection marks
        // of a button that has a popup owner.
        e->FPopupOwner = B;
        e->WordWrap = B->WordWrap;
        FSBList.push_back(e);
    }
    show();
    move(L.Left, L.Top);
    setFocus();
    if (focus) {
        focus->setDefault(true);
        focus->setFocus();
    }
}

// Here i is a position in the list, not a state: if the popup starts at state 2, position 0 is
// state 2. Other positions are ignored.
void TPopupPanelForm::DeSelectButton(int i)
{
    if (i >= 0 && size_t(i) < FSBList.size())
        FSBList[size_t(i)]->SetPressed(false);
}

// Posts to the button instead of closing directly. The 1 in LParam lets WndProc tell lost
// activation from a choice. A hidden form posts nothing.
void TPopupPanelForm::Deactivate()
{
    if (FPanelBtn && isVisible())
        PostMessage(FPanelBtn->Handle(), wm_PopupClose, 0, 1);
}

bool TPopupPanelForm::event(QEvent* e)
{
    if (e->type() == QEvent::WindowDeactivate)
        Deactivate();
    return QWidget::event(e);
}

// The order counts: the lines come first because they reset the limits, and limits without a line
// are ignored. The state comes last because setting a limit may move it. SetState checks it
// against the number of lines, not against the limits.
void SetupStates(TPanelButton* Button, const QStringList& Lines, int StateMin, int StateMax, int State)
{
    Button->SetCaptionItems(Lines);
    Button->SetStateMin(StateMin);
    Button->SetStateMax(StateMax);
    Button->SetState(State);
}
