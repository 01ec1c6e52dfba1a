#pragma once
// Private messages the controls post to their own windows (never through the
// notification bus; the numbers lie outside the application's messages):
// a control allocates its own handle and posts to it, so the handling runs
// after the current event (a popup closed, a list entry clicked, a question
// asked once the edit has been left).
#include "platform/Messages.h"

#include <QObject>

#include <functional>

constexpr uint32_t wm_PopupClose = 1824;
constexpr uint32_t wm_PopupClick = 1825;
constexpr uint32_t wm_AskInsert = 4024;

// The own window of a control: messages posted to it reach Handler in the
// control's thread; the handle dies with the control.
class TSelfMessages {
public:
    TSelfMessages(QObject* Control, TWndMethod Handler) : FHandle(AllocateHWnd(Control, std::move(Handler))) {}
    HWND Handle() const { return FHandle; }
    bool Post(uint32_t Msg, WPARAM WParam = 0, LPARAM LParam = 0) const
    {
        return PostMessage(FHandle, Msg, WParam, LParam);
    }

private:
    HWND FHandle;
};
