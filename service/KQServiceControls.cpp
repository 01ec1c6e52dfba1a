// The shared makers of the service windows (see the header).
#include "service/KQServiceControls.h"

#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "platform/IniFile.h"

#include <QWidget>

#include <algorithm>
#include <mutex>

// Builds the buttons and number edits the service windows share, and reads and writes their places
// in the window settings file. Caption lists become state lines, and a line's index is the state
// number the windows later cast to an operating mode, connection or gain. Writes go through
// WriteServiceWindowSettings, which holds the settings' lock from reading the file to updating it.
// Positions read back pass through KQKeepOnScreen before the window moves.
QString ServiceStateLine(const QString& Caption) { return QLatin1Char('"') + Caption + QStringLiteral("\",-1"); }

QStringList ServiceStateLines(std::initializer_list<const char*> Captions)
{
    QStringList l;
    for (const char* c : Captions)
        l << ServiceStateLine(QString::fromUtf8(c));
    return l;
}

QStringList ServiceStateLines(const QStringList& Captions)
{
    QStringList l;
    for (const QString& c : Captions)
        l << ServiceStateLine(c);
    return l;
}

QStringList ServiceOpModeLines()
{
    return ServiceStateLines({"EMERGENCY", "MEASURE", "CAL.Offset", "CAL. DC", "CAL. AC"});
}

QStringList ServiceConnectionLines()
{
    return ServiceStateLines({"UST A", "UST B", "UST A && B", "GST A && B", "GSTg A", "GSTg B", "GSTg A && B"});
}

QStringList ServiceGainLines() { return ServiceStateLines({"x   1", "x   2", "x   5", "x  10"}); }

TPanelButton* NewServiceButton(TComponent* Owner, QWidget* Parent, const QString& Name, const QStringList& Lines,
                               bool Popup)
{
    auto* b = new TPanelButton(Owner, Parent);
    b->SetName(Name);
    b->setObjectName(Name);
    b->setFocusPolicy(Qt::NoFocus);
    // States run from 0 to the last line, so four gain lines give states 0 to 3; the popup limits
    // below follow the same count.
    SetupStates(b, Lines, 0, int(Lines.size()) - 1, 0);
    if (Popup) {
        b->SetPopup(true);
        b->PopupStateMin = 0;
        b->PopupStateMax = int(Lines.size()) - 1;
    }
    return b;
}

TNumEdit* NewServiceEdit(TComponent* Owner, QWidget* Parent, const QString& Name, const QString& Label,
                         const QString& Unit, const TServiceEditLook& Look, double Min, double Max, double Value)
{
    auto* e = new TNumEdit(Owner, Parent);
    e->SetName(Name);
    e->setObjectName(Name);
    e->SetLabelStr(Label);
    e->SetUnitStr(Unit);
    e->SetWithUnit(!Unit.isEmpty());
    if (Look.FixedLen || Unit.isEmpty())
        e->SetFixedLen(true);
    if (Look.KillZeros)
        e->SetKillZeros(true);
    e->SetFracLen(Look.FracLen);
    e->SetMin(Min);
    e->SetMax(Max);
    e->AllowZero = Look.AllowZero;
    e->SetValue(Value);
    return e;
}

void WriteServiceWindowSettings(TKQGlobal& Global, const std::function<void(TIniFile&)>& Write)
{
    if (KQWinCFGFileName.isEmpty())
        return;
    // The lock spans read, change and update, so two writers under it cannot lose each other's
    // keys.
    std::lock_guard<std::recursive_mutex> l(Global.SettingsFile.Lock());
    TIniFile ini(KQWinCFGFileName);
    // Returning before UpdateFile leaves a file that could not be read as it is.
    if (ini.Unreadable())
        return;
    Write(ini);
    ini.UpdateFile();
}

QPoint KQKeepOnScreen(QPoint Pos, QSize Window, QSize Screen)
{
    // A 470 wide window on a 1920 wide screen gets a left edge of at most 1920 - 117 = 1803. The
    // outer max makes 0 win over a negative limit or position.
    const int left = std::max(0, std::min(Pos.x(), Screen.width() - Window.width() / 4));
    const int top = std::max(0, std::min(Pos.y(), Screen.height() - Window.height() / 4));
    return {left, top};
}

void LoadServiceWindowPos(TKQGlobal& Global, QWidget* Window, const QString& Section, QSize Screen)
{
    if (KQWinCFGFileName.isEmpty())
        return;
    QPoint at = Window->pos();
    {
        std::lock_guard<std::recursive_mutex> l(Global.SettingsFile.Lock());
        const TIniFile ini(KQWinCFGFileName);
        at = QPoint(ini.ReadInteger(Section, QStringLiteral("Left"), at.x()),
                    ini.ReadInteger(Section, QStringLiteral("Top"), at.y()));
    }
    // The lock is already released here, so the move and the events it causes run without it.
    Window->move(KQKeepOnScreen(at, Window->size(), Screen));
}

void StoreServiceWindowPos(TKQGlobal& Global, const QWidget* Window, const QString& Section)
{
    // Capturing Section by reference holds because Write runs before this call returns.
    WriteServiceWindowSettings(Global, [Window, &Section](TIniFile& Ini) {
        Ini.WriteInteger(Section, QStringLiteral("Left"), Window->x());
        Ini.WriteInteger(Section, QStringLiteral("Top"), Window->y());
    });
}
