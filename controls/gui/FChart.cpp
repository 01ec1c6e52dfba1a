#include "controls/gui/FChart.h"

#include <QDate>
#include <QDateTime>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

std::vector<double> AxisTicks(double Min, double Max, int Count)
{
    std::vector<double> ticks;
    if (!(Max > Min) || Count < 1 || !std::isfinite(Min) || !std::isfinite(Max))
        return ticks;
    const double raw = (Max - Min) / Count;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double f : {1.0, 2.0, 5.0, 10.0}) {
        step = f * mag;
        if (step >= raw)
            break;
    }
    for (double v = std::ceil(Min / step) * step; v <= Max + step * 1e-9; v += step)
        ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    return ticks;
}

TFChart::TFChart(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TFChartModel(AOwner)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(480, 320);
}

TFChart::~TFChart() { delete FPopup; }

QString TFChart::GetXTitle() const { return FXSelBtn ? FXSelBtn->Caption() : QString(); }
QString TFChart::GetYTitle() const { return FYSelBtn ? FYSelBtn->Caption() : QString(); }

void TFChart::resizeEvent(QResizeEvent*) { update(); }

QString TFChart::AxisLabel(bool IsX, double Value, bool DateTime) const
{
    QString label;
    if (DateTime) {
        const QDateTime dt = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(qint64(std::llround(Value * 86400000.0)));
        label = dt.toString(QStringLiteral("dd.MM.yy hh:mm"));
    } else {
        label = QString::number(Value, 'g', 10);  // "##0.##########"
    }
    if (OnGetAxisLabel)
        OnGetAxisLabel(const_cast<TFChart*>(this), IsX, Value, label);
    return label;
}

namespace {

void DrawPointer(TCanvas& c, TSeriesPointerStyle style, int x, int y, TColor color)
{
    const int r = 3;
    c.Pen = TPen{clBlack, 1, psSolid};
    c.Brush = TBrush{color, bsSolid};
    switch (style) {
    case psRectangle: c.Rectangle(x - r, y - r, x + r + 1, y + r + 1); break;
    case psCircle: c.Ellipse(x - r, y - r, x + r + 2, y + r + 2); break;
    case psTriangle: c.Polygon({{x, y - r}, {x + r, y + r}, {x - r, y + r}}); break;
    case psDownTriangle: c.Polygon({{x - r, y - r}, {x + r, y - r}, {x, y + r}}); break;
    case psCross:
        c.Pen.Color = color;
        c.MoveTo(x - r, y); c.LineTo(x + r + 1, y); c.MoveTo(x, y - r); c.LineTo(x, y + r + 1);
        break;
    case psDiagCross:
        c.Pen.Color = color;
        c.MoveTo(x - r, y - r); c.LineTo(x + r + 1, y + r + 1); c.MoveTo(x + r, y - r); c.LineTo(x - r - 1, y + r + 1);
        break;
    case psStar:
        c.Pen.Color = color;
        c.MoveTo(x - r, y); c.LineTo(x + r + 1, y); c.MoveTo(x, y - r); c.LineTo(x, y + r + 1);
        c.MoveTo(x - r, y - r); c.LineTo(x + r + 1, y + r + 1); c.MoveTo(x + r, y - r); c.LineTo(x - r - 1, y + r + 1);
        break;
    case psDiamond: c.Polygon({{x, y - r}, {x + r, y}, {x, y + r}, {x - r, y}}); break;
    case psSmallDot: c.Brush.Color = color; c.FillRect(Rect(x - 1, y - 1, x + 1, y + 1)); break;
    case psNothing: break;
    case psLeftTriangle: c.Polygon({{x - r, y}, {x + r, y - r}, {x + r, y + r}}); break;
    case psRightTriangle: c.Polygon({{x + r, y}, {x - r, y - r}, {x - r, y + r}}); break;
    }
}

}  // namespace

void TFChart::paintEvent(QPaintEvent*)
{
    TCanvas c(this);
    const int W = width(), H = height();
    c.Brush.Color = clBtnFace;
    c.FillRect(Rect(0, 0, W, H));
    QFont f = font();
    const QFontMetrics fm(f);
    // Title.
    QFont tf = f;
    tf.setBold(true);
    c.Font.Font = tf;
    c.Font.Color = clNavy;
    c.Brush.Style = bsClear;
    TRect title = Rect(0, 4, W, 4 + fm.height() + 2);
    c.DrawText(TitleStr, title, DT_CENTER | DT_SINGLELINE);
    c.Font.Font = f;
    c.Font.Color = clBlack;

    // Legend in series style.
    const std::vector<TChartSeries*>& gs = GridSeries();
    int legendW = 0;
    for (const auto& s : Series())
        legendW = std::max(legendW, fm.horizontalAdvance(s->Title));
    legendW = Series().empty() ? 0 : legendW + 40;
    const int legendH = int(Series().size()) * (fm.height() + 2) + 8;
    FLegendRect = legendW ? QRect(W - legendW - 8, title.Bottom + 8, legendW, legendH) : QRect();
    const int top = title.Bottom + 8;
    const int left = 28 + fm.horizontalAdvance(QStringLiteral("-0.0000000")) ;
    const int right = (legendW ? FLegendRect.left() : W) - 12;
    const int bottom = H - 2 * fm.height() - 30;
    FChartRect = QRect(QPoint(left, top), QPoint(right, bottom));
    if (FChartRect.width() < 10 || FChartRect.height() < 10)
        return;

    // Ranges of the active series.
    double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
    bool xDate = false;
    for (const auto& s : Series()) {
        if (!s->Active || s->Count() == 0)
            continue;
        xmin = std::min(xmin, s->XValues.MinValue());
        xmax = std::max(xmax, s->XValues.MaxValue());
        ymin = std::min(ymin, s->YValues.MinValue());
        ymax = std::max(ymax, s->YValues.MaxValue());
        xDate = xDate || s->XValues.DateTime;
    }
    if (xmin > xmax) {
        xmin = 0;
        xmax = 1;
        ymin = 0;
        ymax = 1;
    }
    if (xmax == xmin) {
        xmin -= 1;
        xmax += 1;
    }
    if (ymax == ymin) {
        ymin -= 1;
        ymax += 1;
    }
    // A little room so the outer points and their pointers are not cut.
    const double padX = (xmax - xmin) * 0.03, padY = (ymax - ymin) * 0.05;
    xmin -= padX;
    xmax += padX;
    ymin -= padY;
    ymax += padY;
    const QRect& pr = FChartRect;
    c.Brush = TBrush{clWhite, bsSolid};
    c.Pen = TPen{clBlack, 1, psSolid};
    c.Rectangle(pr.left(), pr.top(), pr.right() + 1, pr.bottom() + 1);
    auto px = [&](double x) { return pr.left() + int(std::lround((x - xmin) / (xmax - xmin) * (pr.width() - 1))); };
    auto py = [&](double y) { return pr.bottom() - int(std::lround((y - ymin) / (ymax - ymin) * (pr.height() - 1))); };

    // Grid lines and labels.
    c.Brush.Style = bsClear;
    for (double t : AxisTicks(ymin, ymax, std::max(2, pr.height() / 40))) {
        const int y = py(t);
        c.Pen = TPen{clSilver, 1, psDot};
        c.MoveTo(pr.left() + 1, y);
        c.LineTo(pr.right(), y);
        const QString l = AxisLabel(false, t, false) + (LeftAxisExponent() ? QString() : QString());
        c.TextOut(pr.left() - 6 - c.TextWidth(l), y - fm.height() / 2, l);
    }
    for (double t : AxisTicks(xmin, xmax, std::max(2, pr.width() / (xDate ? 120 : 70)))) {
        const int x = px(t);
        c.Pen = TPen{clSilver, 1, psDot};
        c.MoveTo(x, pr.top() + 1);
        c.LineTo(x, pr.bottom());
        const QString l = AxisLabel(true, t, xDate);
        c.TextOut(x - c.TextWidth(l) / 2, pr.bottom() + 4, l);
    }

    // Series.
    c.Painter().save();
    c.Painter().setClipRect(pr.adjusted(1, 1, -1, -1));
    for (const auto& s : Series()) {
        if (!s->Active || s->Count() == 0)
            continue;
        c.Pen = TPen{s->Color, 1, psSolid};
        const auto& xs = s->XValues.Values;
        const auto& ys = s->YValues.Values;
        if (s->Count() > 2 * pr.width()) {
            const auto cols = ReduceToPixelColumns(xs, ys, xmin, xmax, pr.width());
            bool first = true;
            for (const TColumnPoints& col : cols) {
                const int x = pr.left() + col.Column;
                if (first)
                    c.MoveTo(x, py(col.First));
                else
                    c.LineTo(x, py(col.First));
                c.MoveTo(x, py(col.Min));
                c.LineTo(x, py(col.Max) - 1);  // both ends lit
                c.MoveTo(x, py(col.Last));
                first = false;
            }
        } else {
            c.MoveTo(px(xs[0]), py(ys[0]));
            for (size_t i = 1; i < xs.size(); ++i)
                c.LineTo(px(xs[i]), py(ys[i]));
            c.SetPixel(px(xs.back()), py(ys.back()), s->Color);
            if (s->Count() <= 200)
                for (size_t i = 0; i < xs.size(); ++i)
                    DrawPointer(c, s->Pointer, px(xs[i]), py(ys[i]), s->Color);
        }
    }
    c.Painter().restore();

    // Legend.
    if (legendW) {
        c.Brush = TBrush{clWhite, bsSolid};
        c.Pen = TPen{clBlack, 1, psSolid};
        c.Rectangle(FLegendRect.left(), FLegendRect.top(), FLegendRect.right() + 1, FLegendRect.bottom() + 1);
        int y = FLegendRect.top() + 4;
        for (const auto& s : Series()) {
            const int my = y + fm.height() / 2;
            c.Pen = TPen{s->Color, 1, psSolid};
            c.MoveTo(FLegendRect.left() + 6, my);
            c.LineTo(FLegendRect.left() + 28, my);
            DrawPointer(c, s->Pointer, FLegendRect.left() + 17, my, s->Color);
            c.Brush.Style = bsClear;
            c.Font.Color = s->Active ? clBlack : clGrayText;
            c.TextOut(FLegendRect.left() + 34, y, s->Title);
            y += fm.height() + 2;
        }
        c.Font.Color = clBlack;
    }
    Q_UNUSED(gs);
    DoAfterDraw();
}

void TFChart::DoAfterDraw()
{
    if (FInAfterDraw)
        return;
    FInAfterDraw = true;
    CreateAxisButtons();
    if (OnAfterDraw)
        OnAfterDraw(this);
    FInAfterDraw = false;
}

void TFChart::CreateAxisButtons()
{
    TFStringGridModel* g = FStringGrid();
    if (!g || !isVisible() || FChartRect.isEmpty())
        return;
    int w = g->ColWidths(0);
    for (int i = g->FixedCols(); i < g->ColCount(); ++i)
        w = std::max(w, g->ColWidths(i));
    w = w * 11 / 10;
    const int rowH = std::max(16, g->RowHeights(0));
    auto setup = [this](TExtStaticText* b) {
        b->SetGradStart(GradientStart);
        b->SetGradMid(GradientMid);
        b->SetGradEnd(GradientEnd);
        b->SetCenterColor(CenterColor);
        b->SetColorScale(ColorScale);
        b->SetCenterText(true);
        b->OnClick = [this](TComponent* s) { AxisPopupOpenClick(s); };
    };
    if (!FYSelBtn) {
        FYSelBtn = new TExtStaticText(nullptr, this);
        FYSelBtn->SetName(QStringLiteral("YSelBtn"));
        setup(FYSelBtn);
    }
    FYSelBtn->SetAngle(90);
    FYSelBtn->setGeometry(4, FChartRect.top(), rowH, std::min(std::max(height() / 2, w), FChartRect.height()));
    FYSelBtn->SetCaption(g->Cells(YSelection(), 0) + YAxeUnit());
    FYSelBtn->show();
    FYSelBtn->raise();
    if (!FXSelBtn) {
        FXSelBtn = new TExtStaticText(nullptr, this);
        FXSelBtn->SetName(QStringLiteral("XSelBtn"));
        setup(FXSelBtn);
    }
    const int xw = std::min(width() / 2, std::max(w, 60));
    const int xl = FLegendRect.isEmpty() ? width() - xw : FLegendRect.right() - xw;
    FXSelBtn->setGeometry(xl, height() - rowH - 8, xw, rowH);
    FXSelBtn->SetCaption(XSelection() < g->ColCount() ? g->Cells(XSelection(), 0) + XAxeUnit() : g->Cells(0, 0));
    FXSelBtn->show();
    FXSelBtn->raise();
}

void TFChart::AxisPopupOpenClick(TComponent* Sender)
{
    TFStringGridModel* g = FStringGrid();
    if (!g || (FPopup && FPopup->isVisible()))
        return;
    const bool isX = Sender == static_cast<TComponent*>(FXSelBtn.data());
    TExtStaticText* btn = isX ? FXSelBtn.data() : FYSelBtn.data();
    if (!btn)
        return;
    delete FPopup;
    FPopup = new QMenu(this);
    FPopup->setObjectName(isX ? QStringLiteral("PopupPanelX") : QStringLiteral("PopupPanelY"));
    QAction* chosen = nullptr;
    for (int c = g->FixedCols(); c < g->ColCount(); ++c) {
        if (g->ColWidths(c) <= 0)
            continue;
        QAction* a = FPopup->addAction(g->Cells(c, 0));
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, isX, c] { AxisPopupCloseClick(isX, c); });
        if (btn->Caption().startsWith(g->Cells(c, 0), Qt::CaseInsensitive))
            chosen = a;
    }
    // The first column as date and time: an X axis choice only.
    if (isX) {
        QAction* a = FPopup->addAction(g->Cells(0, 0));
        a->setCheckable(true);
        const int v = g->ColCount();
        connect(a, &QAction::triggered, this, [this, v] { AxisPopupCloseClick(true, v); });
        if (!chosen || XSelection() >= g->ColCount())
            chosen = a;
    }
    if (!chosen && !FPopup->actions().isEmpty())
        chosen = FPopup->actions().front();
    if (chosen)
        chosen->setChecked(true);
    FPopup->popup(btn->mapToGlobal(QPoint(0, btn->height())));
}

void TFChart::AxisPopupCloseClick(bool IsX, int Value)
{
    TFStringGridModel* g = FStringGrid();
    if (!g)
        return;
    if (IsX)
        SetXSelection(Value);
    else
        SetYSelection(Value);
    BuildSeries();
    if (FPopup)
        FPopup->hide();
    update();
    CreateAxisButtons();
}
