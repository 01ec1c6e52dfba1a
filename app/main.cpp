// The analyzer program: the main block.
#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <memory>

#include "core/WinTools.h"
#include "document/MQXML.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "platform/NamedMutex.h"
#include "platform/QuitSignals.h"
#include "platform/gui/GuiClipboard.h"
#include "platform/gui/GuiDialogs.h"

namespace {

bool HasDisplay()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv)
{
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "kq6350: no display found (DISPLAY and WAYLAND_DISPLAY are unset).\n"
                     "Run it under a virtual X server (xvfb-run -a kq6350 /SIM) or headless\n"
                     "with QT_QPA_PLATFORM=offscreen.\n");
        return 2;
    }
    QApplication app(argc, argv);
    SetNumericLocaleC();
    InstallGuiDialogs();
    InstallGuiClipboard();
    InstallQuitOnSignals();
    InstallSystemHooks();
    KQFoldersInitialization();

    KQModelName = QStringLiteral("6350");
    KQModelFolder = QStringLiteral("6350\\");
    KQModelCode = 6350;
    QApplication::setApplicationName(QStringLiteral("6350"));
    if (KillOtherInstances())
        DelayMs(500);
    TNamedMutex instance(QStringLiteral("KQ63xx"));
    if (!instance.Acquired()) {
        MessageDlg(QStringLiteral("The application is already running ! \r\nMultiple startup not possible."),
                   mtWarning, mbOK, QStringLiteral("Warning"));
        KQFoldersFinalization();
        return 0;
    }
    QApplication::setApplicationDisplayName(QStringLiteral("6350 Dozovozada Vudozeza"));

    int result;
    {
        auto global = std::make_unique<TKQGlobal>();
        // The one measurement document, owned by the global state.
        auto* doc = new TMQXML(global.get());
        doc->SetName(QStringLiteral("KQDoc"));
        doc->CompanyFile = QStringLiteral("company.jpg");
        doc->XSLStyleSheetFile = QStringLiteral("MQRVDoc.xsl");
        doc->XMLFileExtension = QStringLiteral(".xml");
        doc->XMLSaveExtension = QStringLiteral(".save");
        ActiveDocument = doc;
        QMainWindow w;
        w.setWindowTitle(QStringLiteral("6350 Dozovozada Vudozeza"));
        w.resize(800, 600);
        w.show();
        result = app.exec();
        if (KQGlobal)
            KQGlobal->StoreSettings();
        ActiveDocument = nullptr;
    }
    KQFoldersFinalization();
    return result;
}
