#include "platform/Messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

const QEvent::Type KMessageEventType = QEvent::Type(QEvent::registerEventType());

// Hand-over of a sent message: the sender waits until the receiver's thread
// ran the handler, or until the event is dropped undelivered.
struct TSendState {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    LRESULT Result = 0;

    void Finish(LRESULT r)
    {
        std::lock_guard g(Lock);
        if (!Finished) {
            Result = r;
            Finished = true;
            Done.notify_all();
        }
    }
};

class TMessageEvent : public QEvent {
public:
    TMessageEvent(TMessage m, std::shared_ptr<TSendState> send = {})
        : QEvent(KMessageEventType), Msg(std::move(m)), Send(std::move(send)) {}
    ~TMessageEvent() override
    {
        if (Send)
            Send->Finish(0);  // dropped without delivery: release the sender
    }
    TMessage Msg;
    std::shared_ptr<TSendState> Send;
};

class TMessageSink;

// Hand-over of posted events between threads. Qt's event queue is not
// instrumented for ThreadSanitizer, so the poster publishes each event through
// this counter (release) and the receiver reads it (acquire) before it touches
// the event or the handler: the ordering Qt gives is then visible to the tools.
std::atomic<uint64_t> GPublished{0};

struct TRegistry {
    std::mutex Lock;
    std::unordered_map<HWND, TMessageSink*> Sinks;
    HWND Next = 1;
};

TRegistry& Registry()
{
    static TRegistry r;
    return r;
}

// The receiver behind a handle: lives in its owner's thread and runs the
// handler there. It leaves the registry before anything of it is torn down,
// so a post from another thread either reaches it whole or not at all.
class TMessageSink : public QObject {
public:
    TMessageSink(HWND h, TWndMethod handler) : Handle(h), Handler(std::move(handler)) {}
    ~TMessageSink() override
    {
        TRegistry& r = Registry();
        std::lock_guard g(r.Lock);
        r.Sinks.erase(Handle);
    }
    const HWND Handle;
    TWndMethod Handler;
    // Set when the handle is given back: messages still queued for it are
    // dropped (their handler's object may be gone already).
    std::atomic<bool> Retired{false};

    // The handler runs inside the event loop of the receiver's thread, which
    // an exception must not unwind: it ends here, is reported on the debug
    // output, and the message counts as handled.
    void Deliver(TMessage& m)
    {
        if (!Handler)
            return;
        try {
            Handler(m);
        } catch (const std::exception& e) {
            qWarning("Message %u: handler raised: %s", unsigned(m.Msg), e.what());
        } catch (...) {
            qWarning("Message %u: handler raised an exception", unsigned(m.Msg));
        }
    }

protected:
    void customEvent(QEvent* e) override
    {
        GPublished.load(std::memory_order_acquire);
        if (e->type() != KMessageEventType)
            return;
        auto* me = static_cast<TMessageEvent*>(e);
        if (!Retired.load())
            Deliver(me->Msg);
        if (me->Send)
            me->Send->Finish(me->Msg.Result);
    }
};

bool Post(HWND h, TMessage m, std::shared_ptr<TSendState> send = {})
{
    TRegistry& r = Registry();
    std::lock_guard g(r.Lock);
    auto it = r.Sinks.find(h);
    if (it == r.Sinks.end())
        return false;
    auto* event = new TMessageEvent(std::move(m), std::move(send));
    GPublished.fetch_add(1, std::memory_order_acq_rel);
    QCoreApplication::postEvent(it->second, event);
    return true;
}

TMessageSink* SinkInThisThread(HWND h)
{
    TRegistry& r = Registry();
    std::lock_guard g(r.Lock);
    auto it = r.Sinks.find(h);
    if (it == r.Sinks.end() || it->second->thread() != QThread::currentThread())
        return nullptr;
    return it->second;
}

LRESULT Send(HWND h, TMessage m)
{
    // A receiver of this thread is called directly (only this thread can
    // destroy it, so it stays valid during the call).
    if (TMessageSink* sink = SinkInThisThread(h)) {
        sink->Deliver(m);
        return m.Result;
    }
    auto state = std::make_shared<TSendState>();
    if (!Post(h, std::move(m), state))
        return 0;
    std::unique_lock lk(state->Lock);
    state->Done.wait(lk, [&] { return state->Finished; });
    return state->Result;
}

}  // namespace

HWND AllocateHWnd(QObject* owner, TWndMethod handler)
{
    TRegistry& r = Registry();
    HWND h;
    {
        std::lock_guard g(r.Lock);
        h = r.Next++;
        if (r.Next == 0)
            r.Next = 1;
    }
    auto* sink = new TMessageSink(h, std::move(handler));
    if (owner) {
        if (owner->thread() != QThread::currentThread())
            sink->moveToThread(owner->thread());
        sink->setParent(owner);
    }
    {
        std::lock_guard g(r.Lock);
        r.Sinks.emplace(h, sink);
    }
    return h;
}

void DeallocateHWnd(HWND h)
{
    TRegistry& r = Registry();
    std::lock_guard g(r.Lock);
    auto it = r.Sinks.find(h);
    if (it == r.Sinks.end())
        return;
    TMessageSink* sink = it->second;
    r.Sinks.erase(it);
    // Deleted in its own thread; already unregistered, so no new message
    // reaches it, and the ones still queued are dropped.
    sink->Retired.store(true);
    sink->deleteLater();
}

bool IsWindow(HWND h)
{
    TRegistry& r = Registry();
    std::lock_guard g(r.Lock);
    return r.Sinks.count(h) != 0;
}

namespace {
TMessage MakeMessage(uint32_t msg, WPARAM wParam, LPARAM lParam, const QString* text = nullptr)
{
    TMessage m;
    m.Msg = msg;
    m.WParam = wParam;
    m.LParam = lParam;
    if (text) {
        m.Text = *text;
        m.HasText = true;
    }
    return m;
}
}  // namespace

bool PostMessage(HWND h, uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    return Post(h, MakeMessage(msg, wParam, lParam));
}

bool PostMessageText(HWND h, uint32_t msg, const QString& text, WPARAM wParam, LPARAM lParam)
{
    return Post(h, MakeMessage(msg, wParam, lParam, &text));
}

LRESULT SendMessage(HWND h, uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    return Send(h, MakeMessage(msg, wParam, lParam));
}

LRESULT SendMessageText(HWND h, uint32_t msg, const QString& text, WPARAM wParam, LPARAM lParam)
{
    return Send(h, MakeMessage(msg, wParam, lParam, &text));
}

void ProcessMessages()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool IsMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
