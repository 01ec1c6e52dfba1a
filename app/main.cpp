// The analyzer program.
#include <QApplication>
#include <QMainWindow>
#include <cstdio>

#include "platform/FormatSettings.h"
#include "platform/gui/GuiDialogs.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "kq6350: no display found (DISPLAY and WAYLAND_DISPLAY are unset).\n"
                     "Run it under a virtual X server (xvfb-run -a kq6350 /SIM) or headless\n"
                     "with QT_QPA_PLATFORM=offscreen.\n");
        return 2;
    }
    QApplication app(argc, argv);
    SetNumericLocaleC();
    InstallGuiDialogs();
    QApplication::setApplicationName(QStringLiteral("6350"));
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("6350 Dozovozada Vudozeza"));
    w.resize(800, 600);
    w.show();
    return app.exec();
}
