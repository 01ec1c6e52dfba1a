#pragma once
// Help: every help request of the program ends in HtmlHelp. The first request
// that finds the program's help file marks help as loaded; a request then
// opens the file with the desktop's viewer through the help opener (tests
// install their own, so nothing is launched). Main thread only.
#include <QString>

#include <functional>

class QWidget;

// The program's help file (set by the analyzer model).
void SetApplicationHelpFile(const QString& FileName);
QString ApplicationHelpFile();

// Opens a help file; true when it was opened. An empty opener restores the
// desktop's viewer.
using THelpOpener = std::function<bool(const QString& FileName)>;
void SetHelpOpener(THelpOpener Opener);

constexpr unsigned HH_CLOSE_ALL = 18;

// A help request (calling window, help file, command, command data). A close
// request before any help was shown does nothing. Returns 0.
int HtmlHelp(QWidget* Window, const QString& HelpFile, unsigned Command, quintptr Data);
// Marks help as loaded when the program's help file exists; otherwise shows
// the missing-file message and leaves the flag clear, so the next request
// checks again. Nothing once loaded.
void LoadHtmlHelp();
bool HtmlHelpLoaded();
// The help context of a form's topic: no numbers are assigned, always 0.
int HelpContextFor(int Topic);
// Back to the state at program start (tests).
void ResetHtmlHelp();
