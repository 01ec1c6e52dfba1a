/*
 * Keeps window handles in a vector behind a mutex and passes one message on to each of them. The
 * broadcasts loop over the copy that Handles returns, so the lock is free again before the first
 * delivery. A handle that another thread removes meanwhile can therefore still be sent that
 * message.
 */
#include "core/WinMsgList.h"

#include <algorithm>

void TWinMsgList::RegisterHWND(HWND AHandle)
{
    std::lock_guard g(FCritSect);
    FList.push_back(AHandle);
}

void TWinMsgList::UnRegisterHWND(HWND AHandle)
{
    std::lock_guard g(FCritSect);
    auto it = std::find(FList.begin(), FList.end(), AHandle);
    if (it != FList.end())
        FList.erase(it);
}

void TWinMsgList::UnRegisterAll()
{
    std::lock_guard g(FCritSect);
    FList.clear();
}

std::vector<HWND> TWinMsgList::Handles() const
{
    std::lock_guard g(FCritSect);
    return FList;
}

void TWinMsgList::PostNotifyAll(uint32_t Msg, WPARAM wParam, LPARAM lParam) const
{
    for (HWND h : Handles())
        PostMessage(h, Msg, wParam, lParam);
}

void TWinMsgList::PostNotifyAllText(uint32_t Msg, const QString& text, WPARAM wParam, LPARAM lParam) const
{
    for (HWND h : Handles())
        PostMessageText(h, Msg, text, wParam, lParam);
}

LRESULT TWinMsgList::SendNotifyAll(uint32_t Msg, WPARAM wParam, LPARAM lParam) const
{
    LRESULT answers = 0;
    // Answers 1 and 4 come back as 5: a caller can test bits but not tell which window set them.
    for (HWND h : Handles())
        answers |= SendMessage(h, Msg, wParam, lParam);
    return answers;
}

int TWinMsgList::Count() const
{
    std::lock_guard g(FCritSect);
    return int(FList.size());
}

HWND TWinMsgList::Items(int index) const
{
    std::lock_guard g(FCritSect);
    // An index out of range gives 0, as the list may have shrunk since the caller asked for Count.
    return index >= 0 && size_t(index) < FList.size() ? FList[size_t(index)] : 0;
}

int TWinMsgList::IndexOf(HWND AHandle) const
{
    std::lock_guard g(FCritSect);
    auto it = std::find(FList.begin(), FList.end(), AHandle);
    return it == FList.end() ? -1 : int(it - FList.begin());
}
