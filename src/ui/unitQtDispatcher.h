#pragma once

#include "support/unitMainThread.h"
#include "support/unitMutex.h"

#include <QObject>

#include <condition_variable>
#include <map>
#include <memory>
#include <thread>
#include <vector>

class QTimer;

namespace wardlark
{

// The core's main-thread dispatcher bound to Qt's event loop: queued calls become queued
// events of one receiver object, timers become single-shot QTimers restarted after each tick,
// so the project runs under the desktop exactly as it runs on the headless loop.
//
// The thread that creates the dispatcher must be the thread of the QCoreApplication, and it
// is the main thread from then on. Calls run in posting order. A call that throws is caught
// and dropped.
//
// Thread safety: Queue, Synchronize and IsMainThread may be called from any thread; timers are
// added and removed on the main thread; Shutdown may be called from any thread.
class TQtDispatcher : public QObject, public IMainThreadDispatcher
{
    Q_OBJECT

public:
    TQtDispatcher();
    ~TQtDispatcher() override;
    TQtDispatcher(const TQtDispatcher&) = delete;
    TQtDispatcher& operator=(const TQtDispatcher&) = delete;

    bool Queue(TMainThreadCall call) override;
    bool Synchronize(TMainThreadCall call) override;
    TTimerId AddTimer(int intervalMs, TMainThreadCall tick) override;
    void RemoveTimer(TTimerId id) override;
    bool IsMainThread() const override;

    // Refuses new calls, drops the queued ones and releases every thread waiting in
    // Synchronize. Final; the destructor does it too.
    void Shutdown();
    // The calls queued by Queue and Synchronize that the main thread has not taken up yet.
    size_t PendingCalls() const;

private:
    struct TWaiter
    {
        int done = 0; // 0 waiting, 1 ran, 2 refused; guarded by the dispatcher's lock
        std::condition_variable finished;
    };
    struct TPending
    {
        TMainThreadCall call;
        std::shared_ptr<TWaiter> waiter; // set for Synchronize
    };
    struct TTimer
    {
        int intervalMs = 0;
        TMainThreadCall tick;
        QTimer* timer = nullptr; // owned by the dispatcher (Qt parent)
    };

    // Appends to the queue and, when the queue was empty, posts one event that drains it:
    // a burst of calls from the workers costs the event loop one event, not one each.
    bool Post(TPending pending);
    // Runs the calls queued so far, in order (main thread).
    void Drain();
    void Tick(TTimerId id);

    const std::thread::id mainThread_;
    mutable TMutex lock_;
    std::vector<TPending> queue_ GUARDED_BY(lock_);
    bool drainPosted_ GUARDED_BY(lock_) = false;
    bool shutdown_ GUARDED_BY(lock_) = false;
    std::map<TTimerId, TTimer> timers_; // main thread only
    TTimerId nextTimer_ = 1;            // main thread only
};

} // namespace wardlark
