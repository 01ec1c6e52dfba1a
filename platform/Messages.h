#pragma once
// Window handles and window messages over Qt events.
//
// A handle (HWND) is a 32-bit id in a process-wide registry of receivers. A
// receiver is created with AllocateHWnd for a QObject that lives in some
// thread with an event loop (normally the main thread); its handler runs in
// that thread. PostMessage queues, SendMessage runs the handler directly when
// called from the receiver's thread and otherwise blocks until it ran there.
// A message to a handle whose receiver is gone is dropped silently. An
// exception that escapes a handler ends there (reported on the debug output):
// it never unwinds the event loop or reaches a sender.
#include <QString>
#include <cstdint>
#include <functional>

class QObject;

using HWND = uint32_t;
using WPARAM = intptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct TMessage {
    uint32_t Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
    QString Text;       // text carried by the message (owned copy; never passed by address)
    bool HasText = false;
};

using TWndMethod = std::function<void(TMessage&)>;

// Window messages of the platform that the program uses.
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_USER = 0x0400;

// Registers a receiver living in owner's thread (owner may be null: the
// receiver then lives in the calling thread until DeallocateHWnd). The receiver
// is destroyed with its owner; its handle then stays invalid for good.
HWND AllocateHWnd(QObject* owner, TWndMethod handler);
void DeallocateHWnd(HWND h);
bool IsWindow(HWND h);

bool PostMessage(HWND h, uint32_t msg, WPARAM wParam, LPARAM lParam);
// Posts a message carrying its own copy of text.
bool PostMessageText(HWND h, uint32_t msg, const QString& text, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND h, uint32_t msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageText(HWND h, uint32_t msg, const QString& text, WPARAM wParam, LPARAM lParam);

// Lets the event loop of the calling thread run once (Application.ProcessMessages).
void ProcessMessages();
// True on the thread of the application object.
bool IsMainThread();
