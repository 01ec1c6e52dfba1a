#pragma once
// The notification bus: a locked list of window handles to which one message
// is posted or sent in a single call, in registration order. A handle may
// stand in the list more than once; it then hears every broadcast that often.
// The list also serves as a plain locked list of 32-bit values.
#include "platform/Messages.h"

#include <cstdint>
#include <mutex>
#include <vector>

class TWinMsgList {
public:
    TWinMsgList() = default;
    TWinMsgList(const TWinMsgList&) = delete;
    TWinMsgList& operator=(const TWinMsgList&) = delete;

    void RegisterHWND(HWND AHandle);
    // Removes the first entry equal to AHandle; nothing when there is none.
    void UnRegisterHWND(HWND AHandle);
    void UnRegisterAll();

    // Broadcasts walk a copy of the handles taken under the lock and deliver
    // outside it: no handler ever runs under the lock, and a handler may
    // register or unregister on the same bus.
    void PostNotifyAll(uint32_t Msg, WPARAM wParam, LPARAM lParam) const;
    // Each receiver gets its own copy of text.
    void PostNotifyAllText(uint32_t Msg, const QString& text, WPARAM wParam, LPARAM lParam) const;
    // Returns after every receiver's handler ran (on the receiver's thread):
    // the handlers' answers (TMessage::Result) OR'ed, 0 when none answered.
    LRESULT SendNotifyAll(uint32_t Msg, WPARAM wParam, LPARAM lParam) const;

    int Count() const;
    HWND Items(int index) const;
    std::vector<HWND> Handles() const;
    int IndexOf(HWND AHandle) const;

private:
    mutable std::recursive_mutex FCritSect;
    std::vector<HWND> FList;
};
