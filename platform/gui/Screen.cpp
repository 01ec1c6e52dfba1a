/*
 * Values set by the program win over the primary screen's, and fixed ones serve when no screen
 * exists.
 */
#include "platform/gui/Screen.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
QSize g_screen;
QRect g_desktop;
bool g_themes = false;
}  // namespace

QSize ScreenSize()
{
    // Empty means either side is zero or less, so 1024 x 0 counts as unset.
    if (!g_screen.isEmpty())
        return g_screen;
    if (QScreen* s = QGuiApplication::primaryScreen())
        return s->size();
    return {800, 600};
}

void SetScreenSize(const QSize& Size) { g_screen = Size; }

QRect DesktopRect()
{
    if (!g_desktop.isEmpty())
        return g_desktop;
    // A set size of 1024 x 768 gives (0, 0, 1024, 768), without asking the system.
    if (!g_screen.isEmpty())
        return QRect(QPoint(0, 0), g_screen);
    if (QScreen* s = QGuiApplication::primaryScreen())
        return s->availableGeometry();
    return {0, 0, 800, 600};
}

// An empty rectangle brings the fallbacks back.
void SetDesktopRect(const QRect& Rect) { g_desktop = Rect; }

bool ThemesEnabled() { return g_themes; }
void SetThemesEnabled(bool Enabled) { g_themes = Enabled; }
