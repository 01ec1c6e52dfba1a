#pragma once
// What the program asks of the display, injectable because the offscreen
// platform reports an 800 x 600 screen: the screen size, the desktop's work
// area and whether visual themes are on. Main thread only.
#include <QRect>
#include <QSize>

QSize ScreenSize();                 // the primary screen, unless set
void SetScreenSize(const QSize& Size);  // an empty size: ask the system again
QRect DesktopRect();                // the work area, unless set
void SetDesktopRect(const QRect& Rect);
bool ThemesEnabled();               // false unless set
void SetThemesEnabled(bool Enabled);
