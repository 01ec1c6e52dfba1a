#pragma once
// The 15 x 15 limit marks drawn in the corner of a list cell: 0 the warning
// (a yellow triangle with "!"), 1 the failure (a red disc with a white
// cross). Drawn by the program, shapes only; transparent around them.
#include <QImage>

constexpr int LimitGlyphSize = 15;
constexpr int LimitGlyphCount = 2;
QImage LimitGlyph(int Index);
