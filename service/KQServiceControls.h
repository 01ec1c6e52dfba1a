#pragma once
// The panel buttons, number edits and settings writes the service windows
// share: one maker each, the windows pass what differs (sizes stay theirs).
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>

class QWidget;
class TComponent;
class TIniFile;
class TKQGlobal;
class TNumEdit;
class TPanelButton;

// The caption line of one panel-button state: "Caption",-1.
QString ServiceStateLine(const QString& Caption);
// One caption line per caption (UTF-8 texts).
QStringList ServiceStateLines(std::initializer_list<const char*> Captions);
// One caption line per caption.
QStringList ServiceStateLines(const QStringList& Captions);

// The unit's operating modes, connections and input gains as state lines,
// in the order of their state numbers.
QStringList ServiceOpModeLines();
QStringList ServiceConnectionLines();
QStringList ServiceGainLines();

// A panel button named Name (component and object name), kept out of the
// focus chain, with one state per line of Lines, at state 0. With Popup it
// offers all its states as a menu.
TPanelButton* NewServiceButton(TComponent* Owner, QWidget* Parent, const QString& Name, const QStringList& Lines,
                               bool Popup = false);

// How a service number edit shows its value. An edit without unit shows no
// unit and always has a fixed length.
struct TServiceEditLook {
    int FracLen = 3;
    bool KillZeros = true;
    bool FixedLen = false;
    bool AllowZero = true;
};

// A number edit named Name with its label (the keypad's caption), unit, look,
// limits and value.
TNumEdit* NewServiceEdit(TComponent* Owner, QWidget* Parent, const QString& Name, const QString& Label,
                         const QString& Unit, const TServiceEditLook& Look, double Min, double Max, double Value);

// Writes the program's window settings file under the settings' lock; nothing
// without a file name or when the file cannot be read.
void WriteServiceWindowSettings(TKQGlobal& Global, const std::function<void(TIniFile&)>& Write);

// A window position kept on a screen: at least a quarter of the window
// visible, never negative.
QPoint KQKeepOnScreen(QPoint Pos, QSize Window, QSize Screen);
// Moves Window to "Left" and "Top" of Section in the window settings (its
// present place for a missing key), kept on Screen; nothing without a
// settings file.
void LoadServiceWindowPos(TKQGlobal& Global, QWidget* Window, const QString& Section, QSize Screen);
// Writes the window's place as "Left" and "Top" of Section.
void StoreServiceWindowPos(TKQGlobal& Global, const QWidget* Window, const QString& Section);
