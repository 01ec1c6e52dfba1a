/*
 * Keeps a filter button's lines, marks and shown state in step and derives its caption from them.
 * Changes to lines, marks or state pass through UpdateCaption, which ends in Changed and so
 * notifies the view, even when the caption comes out the same. The lines have to be set first,
 * because marks exist only for their indexes.
 */
#include "controls/GridFilterButton.h"

void TGridFilterButton::SetCaptionItems(const QStringList& Lines)
{
    // With an equal count the marks stay by position, even if the texts at those positions are
    // new.
    if (Lines.size() != FLines.size())
        FSelected.assign(size_t(Lines.size()), false);
    FLines = Lines;
    if (FState >= StateCount())
        FState = 0;
    UpdateCaption();
}

bool TGridFilterButton::HasLine(const QString& Line) const
{
    // Compares the whole line, with its quotes and image part, not just the caption.
    for (const QString& l : FLines)
        if (l.compare(Line, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString TGridFilterButton::LineCaption(const QString& Line)
{
    if (Line.startsWith(QLatin1Char('"'))) {
        // Searching for the last quote keeps quotes inside the caption. Both "Name",3 in quoted
        // form and a plain Name,3 give Name.
        const qsizetype close = Line.lastIndexOf(QLatin1Char('"'));
        if (close > 0)
            return Line.mid(1, close - 1);
        return Line.mid(1);
    }
    const qsizetype comma = Line.indexOf(QLatin1Char(','));
    return comma < 0 ? Line : Line.left(comma);
}

QString TGridFilterButton::CaptionOf(int Index) const
{
    if (Index < 0 || Index >= StateCount())
        return QString();
    return LineCaption(FLines[Index]);
}

void TGridFilterButton::SetState(int Value)
{
    // Stored unchecked; UpdateCaption shows the caption of state 0 for an index out of range.
    FState = Value;
    UpdateCaption();
}

bool TGridFilterButton::GetSelected(int Index) const
{
    return Index >= 0 && Index < int(FSelected.size()) && FSelected[size_t(Index)];
}

void TGridFilterButton::SetSelected(int Index, bool Value)
{
    if (Index < 0 || Index >= int(FSelected.size()))
        return;
    FSelected[size_t(Index)] = Value;
    UpdateCaption();
}

void TGridFilterButton::MarkNoFilter()
{
    std::fill(FSelected.begin(), FSelected.end(), false);
    if (!FSelected.empty())
        FSelected[0] = true;
    FState = 0;
    UpdateCaption();
}

void TGridFilterButton::SetCaption(const QString& Value)
{
    FCaption = Value;
    Changed();
}

void TGridFilterButton::UpdateCaption()
{
    if (StateCount() == 0) {
        FCaption.clear();
    } else if (Selection == fsMulti) {
        QStringList marked;
        // A mark on state 0 outweighs the others. With only 1 and 2 marked, the captions A and B
        // give "A, B".
        if (!GetSelected(0))
            for (int k = 1; k < StateCount(); ++k)
                if (GetSelected(k))
                    marked << CaptionOf(k);
        FCaption = marked.isEmpty() ? CaptionOf(0) : marked.join(QStringLiteral(", "));
    } else {
        FCaption = CaptionOf(FState >= 0 && FState < StateCount() ? FState : 0);
    }
    Changed();
}
