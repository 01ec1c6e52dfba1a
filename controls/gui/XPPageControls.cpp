#include "controls/gui/XPPageControls.h"

#include "platform/gui/ImageList.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

// ---- pages -------------------------------------------------------------------------------

TTabSheet::TTabSheet(TXPPageControl* APageControl, TComponent* AOwner)
    : QWidget(APageControl), TComponent(AOwner), FPageControl(APageControl)
{
}

void TTabSheet::SetCaption(const QString& Value)
{
    FCaption = Value;
    FPageControl->Relayout();
}

void TTabSheet::SetImageIndex(int Value)
{
    FImageIndex = Value;
    FPageControl->update();
}

void TTabSheet::SetTabVisible(bool Value)
{
    FTabVisible = Value;
    FPageControl->Relayout();
}

void TTabSheet::SetEnabled(bool Value)
{
    FEnabled = Value;
    setEnabled(Value);
    FPageControl->update();
}

int TTabSheet::PageIndex() const
{
    const auto& p = FPageControl->FPages;
    const auto it = std::find(p.begin(), p.end(), this);
    return it == p.end() ? -1 : int(it - p.begin());
}

int TTabSheet::TabIndex() const
{
    if (!FTabVisible)
        return -1;
    int t = 0;
    for (const TTabSheet* s : FPageControl->FPages) {
        if (s == this)
            return t;
        if (s->FTabVisible)
            ++t;
    }
    return -1;
}

// ---- the plan of one tab ---------------------------------------------------------------

TTabPlan PlanTab(TTabPosition Position, const TRect& R, bool WithImages, int IW, int IH, int cx, int cy)
{
    TTabPlan p;
    const int L = R.Left, T = R.Top, Rt = R.Right, B = R.Bottom, W = R.Width(), H = R.Height();
    const int CW = IW + 5 + cx;
    p.HasImage = WithImages;
    switch (Position) {
    case tpTop:
    case tpBottom:
        if (WithImages) {
            p.Image = {L + 4, T + 3};
            p.Text = {L + 4 + IW + 5, T + (H - cy) / 2};
        } else {
            p.Text = {L + (W - cx) / 2, T + (H - cy) / 2};
        }
        p.Angle = 0;
        p.HasSeparator = true;
        p.SepFrom = {L, T};
        p.SepTo = {L, B};
        break;
    case tpLeft:
        if (WithImages) {
            p.Image = {L + (W - IH) / 2 + 4, B - IH - (H - CW) / 2};
            p.Text = {L + (W - cy) / 2, p.Image.y() - 5};
        } else {
            p.Text = {L + (W - cy) / 2, B - (H - cx) / 2};
        }
        p.Angle = 90;
        p.HasSeparator = true;
        p.SepFrom = {L, T};
        p.SepTo = {Rt, T};
        break;
    case tpRight:
        if (WithImages) {
            p.Image = {L + (W - IH) / 2, T + (H - CW) / 2};
            p.Text = {L + cy + (W - cy) / 2, p.Image.y() + IH + 5};
            p.HasSeparator = true;
            p.SepFrom = {L, T};
            p.SepTo = {Rt, T};
        } else {
            p.Text = {Rt - (W - cy) / 2, T + (H - cx) / 2};
        }
        p.Angle = 270;
        break;
    }
    return p;
}

// ---- the control -------------------------------------------------------------------------

TXPPageControl::TXPPageControl(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    QFont f(QStringLiteral("Arial"));
    setFont(f);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover, false);
}

void TXPPageControl::SetTabPosition(TTabPosition Value)
{
    FTabPosition = Value;
    FMarks.clear();
    Relayout();
}

void TXPPageControl::SetTabHeight(int Value)
{
    FTabHeight = Value;
    Relayout();
}

void TXPPageControl::SetTabWidth(int Value)
{
    FTabWidth = Value;
    Relayout();
}

void TXPPageControl::SetMultiLine(bool Value)
{
    FMultiLine = Value;
    Relayout();
}

void TXPPageControl::SetImages(TImageList* Value)
{
    FImages = Value;
    Relayout();
}

TTabSheet* TXPPageControl::AddPage(const QString& Caption, int ImageIndex)
{
    auto* page = new TTabSheet(this);  // freed by its parent widget, the control
    FPages.push_back(page);
    page->FCaption = Caption;
    page->FImageIndex = ImageIndex;
    page->hide();
    if (!FActive)
        FActive = page;
    Relayout();
    return page;
}

void TXPPageControl::childEvent(QChildEvent* e)
{
    if (e->removed()) {
        for (size_t i = 0; i < FPages.size(); ++i)
            if (static_cast<QObject*>(FPages[i]) == e->child()) {
                if (FActive == FPages[i])
                    FActive = nullptr;
                FPages.erase(FPages.begin() + long(i));
                FMarks.clear();
                Relayout();
                break;
            }
    }
    QWidget::childEvent(e);
}

void TXPPageControl::SetActivePage(TTabSheet* Page)
{
    if (Page && Page->FPageControl != this)
        return;
    if (FActive == Page)
        return;
    FActive = Page;
    FMarks.clear();
    Relayout();
}

void TXPPageControl::SetActivePageIndex(int Index)
{
    SetActivePage(Index >= 0 && Index < PageCount() ? FPages[size_t(Index)] : nullptr);
}

int TXPPageControl::TabCount() const
{
    return int(std::count_if(FPages.begin(), FPages.end(), [](const TTabSheet* s) { return s->TabVisible(); }));
}

TTabSheet* TXPPageControl::PageOfTab(int TabIndex) const
{
    TTabSheet* found = nullptr;
    for (TTabSheet* s : FPages)
        if (s->TabIndex() == TabIndex)
            found = s;
    return found;
}

TRect TXPPageControl::TabRect(int TabIndex) const
{
    return TabIndex >= 0 && TabIndex < int(FTabRects.size()) ? FTabRects[size_t(TabIndex)] : TRect{};
}

int TXPPageControl::IndexOfTabAt(QPoint P) const
{
    for (size_t i = 0; i < FTabRects.size(); ++i)
        if (FTabRects[i].ToQRect().contains(P))
            return int(i);
    return -1;
}

TRect TXPPageControl::PageRect() const { return FPageRect; }

void TXPPageControl::Relayout()
{
    // Tab sizes: along the strip (length) and across it (thickness).
    const QFontMetrics fm(font());
    const bool withImages = FImages != nullptr;
    const int iw = withImages ? FImages->Width() : 0, ih = withImages ? FImages->Height() : 0;
    const int thick = FTabHeight > 0 ? FTabHeight : std::max(fm.height(), ih) + 6;
    const bool vertical = FTabPosition == tpLeft || FTabPosition == tpRight;
    const int avail = std::max(1, (vertical ? height() : width()) - 4);
    std::vector<int> lengths;
    for (const TTabSheet* s : FPages)
        if (s->TabVisible())
            lengths.push_back(FTabWidth > 0 ? FTabWidth
                                            : fm.horizontalAdvance(s->Caption()) + (withImages ? iw + 5 : 0) + 12);
    // Rows of tabs (one row unless MultiLine).
    std::vector<std::pair<int, int>> place;  // row, offset along the strip
    int row = 0, pos = 2;
    for (int len : lengths) {
        if (FMultiLine && pos > 2 && pos + len > avail + 2) {
            ++row;
            pos = 2;
        }
        place.push_back({row, pos});
        pos += len;
    }
    const int rows = lengths.empty() ? 0 : row + 1;
    const int strip = rows * thick;
    FTabRects.clear();
    for (size_t i = 0; i < lengths.size(); ++i) {
        const int r = place[i].first, p = place[i].second, len = lengths[i];
        switch (FTabPosition) {
        case tpTop: FTabRects.push_back(Bounds(p, r * thick, len, thick)); break;
        case tpBottom: FTabRects.push_back(Bounds(p, height() - strip + r * thick, len, thick)); break;
        case tpLeft: FTabRects.push_back(Bounds(r * thick, p, thick, len)); break;
        case tpRight: FTabRects.push_back(Bounds(width() - strip + r * thick, p, thick, len)); break;
        }
    }
    switch (FTabPosition) {
    case tpTop: FPageRect = Rect(0, strip, width(), height()); break;
    case tpBottom: FPageRect = Rect(0, 0, width(), height() - strip); break;
    case tpLeft: FPageRect = Rect(strip, 0, width(), height()); break;
    case tpRight: FPageRect = Rect(0, 0, width() - strip, height()); break;
    }
    const QRect inner = FPageRect.ToQRect().adjusted(1, 1, -1, -1);
    for (TTabSheet* s : FPages) {
        s->setGeometry(inner);
        s->setVisible(s == FActive);
    }
    update();
}

void TXPPageControl::resizeEvent(QResizeEvent*) { Relayout(); }

void TXPPageControl::paintEvent(QPaintEvent*)
{
    TCanvas c(this);
    c.Brush = TBrush{Color, bsSolid};
    c.FillRect(Rect(0, 0, width(), height()));
    c.Brush = TBrush{clXPLine, bsSolid};
    c.FrameRect(FPageRect);
    const int activeTab = FActive ? FActive->TabIndex() : -1;
    for (int t = 0; t < int(FTabRects.size()); ++t) {
        c.Font.Font = font();
        c.Font.Color = clWindowText;
        c.Font.Orientation = 0;
        c.Painter().save();
        DrawTab(c, t, FTabRects[size_t(t)], t == activeTab);
        c.Painter().restore();
    }
    for (const auto& [tab, mark] : FMarks) {
        if (tab < 0 || tab >= int(FTabRects.size()) || mark == hmNone)
            continue;
        const bool erase = mark == hmErased;
        const TColor line = erase ? clXPFace : clXPLight, bar = erase ? clXPFace : clXPBar;
        const bool raised = mark == hmRaisedMark;
        const TRect& r = FTabRects[size_t(tab)];
        switch (FTabPosition) {
        case tpTop:
        case tpBottom: DrawBottomMark(c, r, line, bar, raised); break;
        case tpLeft: DrawLeftMark(c, r, line, bar, raised); break;
        case tpRight: DrawRightMark(c, r, line, bar, raised); break;
        }
    }
}

void TXPPageControl::DrawTab(TCanvas& C, int TabIndex, const TRect& R, bool Active)
{
    if (OnDrawTab) {
        OnDrawTab(this, C, TabIndex, R, Active);
        return;
    }
    C.Brush = TBrush{Active ? clXPFace : clXPInactive, bsSolid};
    C.FillRect(R);
    TTabSheet* page = PageOfTab(TabIndex);
    if (!page)
        return;
    const int img = page->ImageIndex();
    const QString text = page->Caption();
    C.Font.Font = font();
    const QSize ext = C.TextExtent(text);
    const bool withImages = FImages != nullptr;
    const TTabPlan plan = PlanTab(FTabPosition, R, withImages, withImages ? FImages->Width() : 0,
                                  withImages ? FImages->Height() : 0, ext.width(), ext.height());
    if (plan.HasSeparator) {
        C.Pen = TPen{clXPLine, 1, psSolid};
        C.MoveTo(plan.SepFrom.x(), plan.SepFrom.y());
        C.LineTo(plan.SepTo.x(), plan.SepTo.y());
    }
    if (img >= 0 && withImages)
        FImages->Draw(C, plan.Image.x(), plan.Image.y(), img, Active || page->Enabled());
    QFont f = font();
    C.Font.Color = page->Enabled() ? clWindowText : clGrayText;
    if (!Active)
        f.setBold(false);
    if (Active) {
        const bool raised = ActivePageIndex() == MouseOverTabIdx;
        switch (FTabPosition) {
        case tpTop:
        case tpBottom: DrawBottomMark(C, R, clXPLight, clXPBar, raised); break;
        case tpLeft: DrawLeftMark(C, R, clXPLight, clXPBar, raised); break;
        case tpRight: DrawRightMark(C, R, clXPLight, clXPBar, raised); break;
        }
    }
    C.Font.Font = f;
    C.Font.Orientation = plan.Angle * 10;
    C.Brush.Style = bsClear;
    C.TextOut(plan.Text.x(), plan.Text.y(), text);
    C.Font.Orientation = 0;
}

void TXPPageControl::DrawBottomMark(TCanvas& C, const TRect& R, TColor, TColor BarColor, bool)
{
    C.Pen = TPen{BarColor, 2, psSolid};
    C.MoveTo(R.Left + 4, R.Bottom - 3);
    C.LineTo(R.Right - 5, R.Bottom - 3);
    C.Pen = TPen{clXPLine, 1, psSolid};
    C.MoveTo(R.Left - 1, R.Top - 1);
    C.LineTo(R.Left - 1, R.Bottom);
    C.MoveTo(R.Left, R.Top - 1);
    C.LineTo(R.Left, R.Bottom);
}

void TXPPageControl::DrawLeftMark(TCanvas& C, const TRect& R, TColor LineColor, TColor BarColor, bool Raised)
{
    const int F = Raised ? 1 : 0;
    C.Pen = TPen{LineColor, 1, psSolid};
    C.MoveTo(R.Left, R.Bottom - 5 - F);
    C.LineTo(R.Left, R.Top + 2 + F);
    C.Pen = TPen{BarColor, 3, psSolid};
    C.MoveTo(R.Left + 2, R.Bottom - 3 - F);
    C.LineTo(R.Left + 2, R.Top + 1 + F);
    C.Pen = TPen{BarColor, 1, psSolid};
    C.MoveTo(R.Left, R.Top + 1 - 2 * F);
    C.LineTo(R.Right, R.Top + 1 - 2 * F);
}

void TXPPageControl::DrawRightMark(TCanvas& C, const TRect& R, TColor LineColor, TColor BarColor, bool Raised)
{
    const int F = Raised ? 1 : 0;
    C.Pen = TPen{LineColor, 1, psSolid};
    C.MoveTo(R.Right - 2, R.Bottom - 5 - F);
    C.LineTo(R.Right - 2, R.Top + 2 + F);
    C.Pen = TPen{BarColor, 3, psSolid};
    C.MoveTo(R.Right - 3, R.Bottom - 3 - F);
    C.LineTo(R.Right - 3, R.Top + 1 + F);
    C.Pen = TPen{clXPLine, 1, psSolid};
    C.MoveTo(R.Left, R.Top + 1 - 2 * F);
    C.LineTo(R.Right, R.Top + 1 - 2 * F);
}

TXPPageControl::THoverMark TXPPageControl::HoverMarkOf(int TabIndex) const
{
    const auto it = FMarks.find(TabIndex);
    return it == FMarks.end() ? hmNone : it->second;
}

void TXPPageControl::SetMark(int TabIndex, TColor LineColor, TColor BarColor, bool Raised)
{
    if (TabIndex < 0)
        return;
    FMarks[TabIndex] = BarColor == clXPFace && LineColor == clXPFace ? hmErased : (Raised ? hmRaisedMark : hmMark);
    update();
}

void TXPPageControl::mouseMoveEvent(QMouseEvent* e)
{
    if (FTabPosition != tpTop) {
        const int h = IndexOfTabAt(e->position().toPoint());
        if (h >= 0) {
            const TTabSheet* marked = PageOfTab(MouseOverTab);
            MouseOverTabIdx = MouseOverTab >= 0 && marked ? marked->PageIndex() : -1;
            if (MouseOverTabIdx >= 0 && MouseOverTabIdx != ActivePageIndex())
                SetMark(MouseOverTab, clXPFace, clXPFace, false);
            MouseOverTab = h;
            SetMark(h, clXPLight, clXPBar, ActivePageIndex() == MouseOverTabIdx);
        }
    }
    QWidget::mouseMoveEvent(e);
}

void TXPPageControl::leaveEvent(QEvent*)
{
    if (MouseOverTabIdx >= 0 && MouseOverTabIdx != ActivePageIndex()) {
        SetMark(MouseOverTab, clXPFace, clXPFace, ActivePageIndex() == MouseOverTabIdx);
        MouseOverTab = -1;
    }
}

bool TXPPageControl::ChangeTo(TTabSheet* Page)
{
    if (!Page || Page == FActive)
        return false;
    bool allow = true;
    if (OnChanging)
        OnChanging(this, allow);
    if (!allow)
        return false;
    SetActivePage(Page);
    if (OnChange)
        OnChange(this);
    return true;
}

void TXPPageControl::mousePressEvent(QMouseEvent* e)
{
    const int t = IndexOfTabAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton && t >= 0) {
        TTabSheet* page = PageOfTab(t);
        if (FTabPosition != tpTop && page && !page->Enabled()) {
            e->accept();  // swallowed
            return;
        }
        setFocus(Qt::MouseFocusReason);
        ChangeTo(page);
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

bool TXPPageControl::CtrlTab(bool Backwards)
{
    if (FPages.empty() || !FActive)
        return false;
    const int n = PageCount();
    const int start = FActive->PageIndex();
    int i = start;
    for (;;) {
        i = Backwards ? (i + n - 1) % n : (i + 1) % n;
        if (i == start)
            return false;
        TTabSheet* s = FPages[size_t(i)];
        if (s->TabVisible() && s->Enabled())
            break;
    }
    ChangeTo(FPages[size_t(i)]);
    return true;
}

bool TXPPageControl::event(QEvent* e)
{
    // Ctrl+Tab and Ctrl+Shift+Tab reach the control before focus handling.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && (k->modifiers() & Qt::ControlModifier)) {
            keyPressEvent(k);
            return true;
        }
    }
    return QWidget::event(e);
}

void TXPPageControl::keyPressEvent(QKeyEvent* e)
{
    if ((e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) && (e->modifiers() & Qt::ControlModifier)
        && hasFocus()) {
        CtrlTab(e->key() == Qt::Key_Backtab || (e->modifiers() & Qt::ShiftModifier));
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}
