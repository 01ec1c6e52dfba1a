/*
 * Keeps one loaded flag and one viewer hook: a request passes through LoadHtmlHelp, which sets the
 * flag when the file exists, and only then reaches the hook.
 */
#include "core/HtmlHlp.h"

#include "platform/Dialogs.h"

#include <QFileInfo>
#include <QProcess>

QString SHelpFileNotFound =
    QStringLiteral("\tSorry no Help available.\r\n\r\n\r\nHelpfile :\r\n\r\n'%s'\r\n\r\nnot found.");

namespace {

bool Loaded = false;
// Built on first use, whatever the initialization order.
THelpViewerHook& ViewerHook()
{
    static THelpViewerHook hook;
    return hook;
}

}  // namespace

void SetHelpViewerHook(THelpViewerHook Hook) { ViewerHook() = std::move(Hook); }

void InstallDesktopHelpViewer()
{
    SetHelpViewerHook([](const QString& HelpFile) {
        return QProcess::startDetached(QStringLiteral("xdg-open"), {HelpFile});
    });
}

void LoadHtmlHelp(const QString& HelpFile)
{
    if (Loaded)
        return;
    if (HelpFile.isEmpty() || !QFileInfo(HelpFile).isFile()) {
        QString text = SHelpFileNotFound;
        text.replace(QStringLiteral("%s"), HelpFile);
        ShowMessage(text);
        return;
    }
    Loaded = true;
}

int HtmlHelp(HWND, const QString& HelpFile, uint32_t Command, intptr_t)
{
    if (Command == HH_CLOSE_ALL && !Loaded)
        return 0;
    LoadHtmlHelp(HelpFile);
    // The file is checked again because Loaded may stem from an earlier request with another file.
    // An unset hook is skipped, since calling an empty std::function throws.
    if (Loaded && Command != HH_CLOSE_ALL && ViewerHook() && QFileInfo(HelpFile).isFile())
        ViewerHook()(HelpFile);
    return 0;
}

bool HtmlHelpLoaded() { return Loaded; }

void UnloadHtmlHelp() { Loaded = false; }

int HelpContextFor(int) { return 0; }
