/*
 * Answers help requests by opening a local file, with the help file name, the opener and the
 * loaded flag held in one shared state. Each request first passes the load check, and a command
 * other than the closing one goes on to the opener once the flag is set.
 */
#include "core/gui/HtmlHlp.h"

#include "platform/Dialogs.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {

struct THelpState {
    bool Loaded = false;
    QString HelpFile;
    THelpOpener Opener;
};

THelpState& State()
{
    static THelpState s;
    return s;
}

bool OpenHelpFile(const QString& FileName)
{
    if (State().Opener)
        return State().Opener(FileName);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(FileName));
}

}  // namespace

void SetApplicationHelpFile(const QString& FileName) { State().HelpFile = FileName; }
QString ApplicationHelpFile() { return State().HelpFile; }
void SetHelpOpener(THelpOpener Opener) { State().Opener = std::move(Opener); }
bool HtmlHelpLoaded() { return State().Loaded; }

void ResetHtmlHelp()
{
    State().Loaded = false;
}

void LoadHtmlHelp()
{
    THelpState& s = State();
    if (s.Loaded)
        return;
    if (s.HelpFile.isEmpty() || !QFileInfo(s.HelpFile).isFile()) {
        QString msg = QStringLiteral("\tSorry no Help available.\r\n\r\n\r\nHelpfile :\r\n\r\n'%s'\r\n\r\nnot found.");
        msg.replace(QLatin1String("%s"), s.HelpFile);
        ShowMessage(msg);
        return;
    }
    s.Loaded = true;
}

int HtmlHelp(QWidget*, const QString& HelpFile, unsigned Command, quintptr)
{
    // Returning before LoadHtmlHelp keeps a close request from raising the missing-file message.
    if (Command == HH_CLOSE_ALL && !State().Loaded)
        return 0;
    LoadHtmlHelp();
    if (State().Loaded && Command != HH_CLOSE_ALL) {
        // A topic after "::" is the viewer's business; the file is what opens.
        QString file = HelpFile.isEmpty() ? State().HelpFile : HelpFile.section(QStringLiteral("::"), 0, 0);
        // The request may name another file than the one LoadHtmlHelp checked, so it is tested
        // again; "a.chm::/b.htm" tests and opens "a.chm".
        if (QFileInfo(file).isFile())
            OpenHelpFile(file);
    }
    return 0;
}

int HelpContextFor(int) { return 0; }
