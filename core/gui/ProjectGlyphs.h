#pragma once
// The button pictures of the controls, drawn by this program (shapes only,
// no text, so they are the same on every machine). resources/glyphs/ holds
// them as PNG files; a test keeps the files and the drawing the same.
#include <QImage>

// The 18 navigator glyphs in button order, each 32 x 16: the normal 16 x 16
// glyph on the left, its greyed form on the right.
QImage NavigatorGlyph(int Index);
constexpr int NavigatorGlyphCount = 18;
// The 32 x 32 button images 0..18: 0 Cancel, 1 OK, 2 paste, 3 undo, 4 copy,
// 5/6/7 the insert-mode marks (ask, automatic, no insert), 8 delete row,
// 9 edit, 10 insert row, 11 load, 12 cut, 13 select all, 14 help, 15 save,
// 16 drop arrow, 17 lock, 18 define columns.
QImage ButtonImage32(int Index);
constexpr int ButtonImage32Count = 19;
// The 64 x 32 dialog glyphs: 0 OK, 1 Cancel.
QImage OkCancelImage(int Index);
