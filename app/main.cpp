// The analyzer program: the main block.
#include "app/KQProgramStart.h"
#include "document/LongDocumentHeap.h"
#include "platform/FormatSettings.h"
#include "platform/QuitSignals.h"
#include "platform/gui/GuiClipboard.h"
#include "platform/gui/GuiDialogs.h"

#include <QApplication>
#include <cstdio>

namespace {

bool HasDisplay()
{
    // qEnvironmentVariableIsEmpty is true for unset and for empty variables, so an empty DISPLAY
    // counts as no display.
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv)
{
    KeepHeapForLongDocuments();
    // This must precede QApplication, which aborts the process when it cannot open a display.
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "kq6350: no display found (DISPLAY and WAYLAND_DISPLAY are unset).\n"
                     "Run it under a virtual X server (xvfb-run -a kq6350 /SIM) or headless\n"
                     "with QT_QPA_PLATFORM=offscreen.\n");
        return 2;
    }
    QApplication app(argc, argv);
    // On Unix the QApplication constructor adopts the user's locale, so the numeric part is set
    // back after it; otherwise C functions could expect a decimal comma.
    SetNumericLocaleC();
    InstallGuiDialogs();
    InstallGuiClipboard();
    InstallQuitOnSignals();
    InstallSystemHooks();
    QStringList args = QApplication::arguments();
    // The first argument is the program's own name.
    if (!args.isEmpty())
        args.removeFirst();
    return runAnalyzer(args, TKQProgramServices());
}
