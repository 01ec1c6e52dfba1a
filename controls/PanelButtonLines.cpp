/*
 * Does the text and geometry work for buttons that offer a list of states, without drawing
 * anything. State lines are parsed from and written to the form of a quoted caption, an image
 * index and an optional flag. LayoutStatePopup fits a grid of states onto the desktop and returns
 * a TPopupLayout, whose ElementOf then places a single state using the stored Rows and PerColumn.
 * MultiSelectionCaption sums up the chosen states in one text.
 */
#include "controls/PanelButtonLines.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

QString TrimControls(const QString& s)
{
    int b = 0, e = int(s.size());
    while (b < e && s[b].unicode() <= 32)
        ++b;
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

}  // namespace

// The line "On, now",2,x gives the caption On, now, the index 2 and the flag x; commas are looked
// for after the closing quote. Without an opening quote the default result comes back with Quoted
// unset, and without a closing one the rest of the line is the caption.
TStateLine ParseStateLine(const QString& Line)
{
    TStateLine r;
    int p = 0;
    while (p < Line.size() && Line[p] == QLatin1Char(' '))
        ++p;
    if (p >= Line.size() || Line[p] != QLatin1Char('"'))
        return r;
    r.Quoted = true;
    const int close = Line.indexOf(QLatin1Char('"'), p + 1);
    if (close < 0) {
        r.Caption = Line.mid(p + 1);
        return r;
    }
    r.Caption = Line.mid(p + 1, close - p - 1);
    const int c1 = Line.indexOf(QLatin1Char(','), close + 1);
    if (c1 < 0)
        return r;
    const int c2 = Line.indexOf(QLatin1Char(','), c1 + 1);
    bool ok = false;
    const int v = TrimControls(Line.mid(c1 + 1, c2 < 0 ? -1 : c2 - c1 - 1)).toInt(&ok, 10);
    // A field that is not a whole decimal number gives -1, and the flag behind it is still read.
    r.ImageIndex = ok ? v : -1;
    if (c2 >= 0) {
        const int c3 = Line.indexOf(QLatin1Char(','), c2 + 1);
        r.Flag = TrimControls(Line.mid(c2 + 1, c3 < 0 ? -1 : c3 - c2 - 1));
    }
    return r;
}

// The caption must not contain a quote, since ParseStateLine ends it at the first one.
QString MakeStateLine(const QString& Caption, int ImageIndex, bool Spaced)
{
    return QLatin1Char('"') + Caption + QLatin1Char('"') + QLatin1Char(',') +
           (Spaced ? QStringLiteral(" ") : QString()) + QString::number(ImageIndex);
}

QString IllegalStateLineText(const QString& Line, const QString& Where)
{
    return QStringLiteral("\n\rIllegal Input in %1: %2\n\rValid Format : <\"Caption\">,<State>").arg(Where, Line);
}

EStringListError::EStringListError(int Index)
    : std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")")
{
}

TPopupLayout::Element TPopupLayout::ElementOf(int State) const
{
    // With a menu button the state Min gets k = -1 and so no place in the popup; the following
    // states move up by one.
    const int k = State - Min - (MenuButton ? 1 : 0);
    if (k < 0)
        return {false, 0, 0};
    const int r = std::max(Rows, 1);
    if (Elements > 0) {
        const int q = std::max(PerColumn, 1);
        // The running top restarts at every multiple of R or Q.
        int t = 3;
        for (int i = 1; i <= k; ++i)
            t = (i % r == 0 || i % q == 0) ? 3 : t + ElementHeight;
        return {true, (k / q) * ElementWidth + 3, t};
    }
    // Fills column by column: with 4 rows and elements of 50 by 20, k = 5 lands in the second
    // column and second row, at 53, 23.
    return {true, (k / r) * ElementWidth + 3, 3 + (k % r) * ElementHeight};
}

TPopupLayout LayoutStatePopup(const TPopupLayoutInput& In)
{
    TPopupLayout L;
    L.Min = In.Min;
    L.Elements = In.Elements;
    L.ElementWidth = In.ElementWidth;
    L.ElementHeight = In.ElementHeight;
    L.MenuButton = In.MenuButton;
    const int N = In.Max - In.Min + 1;
    const int H = std::max(In.ElementHeight, 1), W = std::max(In.ElementWidth, 1), E = In.Elements;
    const int dw = In.Desktop.width(), dh = In.Desktop.height();
    int left = In.BottomLeft.x(), top = In.BottomLeft.y(), Y = top;
    if (N <= 0)
        return L;
    L.Empty = false;
    int X = left - 6;
    int R = (dh - Y) / H;
    // No row fits below the button, so the rows are counted from the room above it. At least 1
    // remains, because R is a divisor below.
    if (R < 1) {
        X = left - 6;
        Y = top;
        R = std::max(top / H - 1, 1);
    }
    int width = 0;
    if (In.MenuButton && N > 1) {
        // The menu button's first state takes no place, so N - 1 elements are laid out. The column
        // count rounds up: N = 8 and R = 3 give 6 / 3 + 1 = 3 columns for 7 elements.
        R = std::min(R, N - 1);
        if (E == 0) {
            width = W * ((N - 2) / R + 1) + 11;
            if (width > dw) {
                R = std::min(width, dw) / W + 1;
                width = W * ((N - 2) / R + 1) + 11;
            }
        } else {
            R = N;
            width = W * E + 11;
        }
        if (left + width > dw)
            left = X = left + In.ButtonWidth + 6 - width;
        else
            X = left - 6;
    } else {
        R = std::min(R, N);
        width = W * ((N - 1) / R + 1) + 11;
        X = left - 6;
    }
    int height;
    if (E == 0) {
        height = H * R + 11 + (dw < width ? 10 : 0);
    } else {
        // Q: R / E to the nearest integer, halves to even; at least 1 (more
        // columns than twice the rows would give no row at all).
        L.PerColumn = std::max(int(std::nearbyint(double(R) / E)), 1);
        height = H * L.PerColumn + 11;
    }
    // Moves the popup above the button when it would reach the bottom edge and there is room for
    // it above.
    if (Y + height + H >= dh && Y - H - height > 0) {
        X = left - 3;
        Y = top - height - In.ButtonHeight;
    }
    left = std::max(X, 0);
    top = std::max(Y, 0);
    // Pulls the popup back inside the desktop, shrinking it when it is larger than the desktop
    // less 10 pixels.
    if (left + width >= dw) {
        left = std::max(dw - width - 10, 0);
        width = std::min(width, dw - 10);
    }
    if (top + height >= dh) {
        top = std::max(dh - height - 10, 0);
        height = std::min(height, dh - 10);
    }
    L.Left = left;
    L.Top = top;
    L.Width = width;
    L.Height = height;
    L.Rows = R;
    return L;
}

QString MultiSelectionCaption(const std::vector<bool>& Selected, int StateCount,
                              const std::function<QString(int)>& CaptionOf)
{
    const auto selected = [&](int i) { return i >= 0 && size_t(i) < Selected.size() && Selected[size_t(i)]; };
    // State 0 overrides the others: when it is selected, its caption alone is returned. Indexes
    // beyond the end of Selected count as not selected.
    if (selected(0))
        return CaptionOf(0);
    QStringList parts;
    for (int i = 1; i < StateCount; ++i)
        if (selected(i))
            parts << CaptionOf(i);
    return parts.isEmpty() ? QStringLiteral("[..]") : parts.join(QStringLiteral(", "));
}
