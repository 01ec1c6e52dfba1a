#pragma once
// The program's help. HtmlHelp takes every help request of the program
// (calling window, help file, command, command data). The first request
// loads the help: the help file must exist, else the operator is told so at
// every request and nothing opens. Once loaded, a request shows the help by
// handing the file to the viewer hook (the desktop's viewer in the program;
// tests install their own, so nothing is ever launched there). A close-all
// request (command 18) before any help was shown loads nothing. Main thread only.
#include "platform/Messages.h"

#include <QString>

#include <cstdint>
#include <functional>

constexpr uint32_t HH_DISPLAY_TOPIC = 0;
constexpr uint32_t HH_CLOSE_ALL = 18;

// The message for a missing help file ("%s": the file).
extern QString SHelpFileNotFound;

// Shows a help file; True when it could be handed over.
using THelpViewerHook = std::function<bool(const QString& HelpFile)>;
void SetHelpViewerHook(THelpViewerHook Hook);
// The desktop's viewer ("xdg-open", started detached).
void InstallDesktopHelpViewer();

// The result is always 0.
int HtmlHelp(HWND Caller, const QString& HelpFile, uint32_t Command, intptr_t Data);
// Loads the help once: nothing while loaded; a missing file is reported and
// leaves the help unloaded, so the next request checks again.
void LoadHtmlHelp(const QString& HelpFile);
bool HtmlHelpLoaded();
// Forgets the loaded state (the program's end; tests).
void UnloadHtmlHelp();
// The help context of a form's topic: 0 for every topic.
int HelpContextFor(int Topic);
