#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "support/unitMutex.h"

namespace wardlark
{

using TMainThreadCall = std::function<void()>;
using TTimerId = uint64_t;

// The main thread as the rest of the core sees it: one thread that runs the scheduler, takes
// results back from workers and owns every list. Each front end binds it to its own event
// loop (the headless loop below; the desktop binds it to Qt's), so nothing in the core
// assumes which loop runs it.
//
// Calls never carry exceptions across: a call that throws is caught and dropped on the main
// thread.
//
// Thread safety: Queue, Synchronize and IsMainThread may be called from any thread; timers
// are added and removed on the main thread.
class IMainThreadDispatcher
{
public:
    virtual ~IMainThreadDispatcher() = default;

    // Runs `call` on the main thread later, in posting order. Returns false (and drops the
    // call) once the dispatcher shuts down.
    virtual bool Queue(TMainThreadCall call) = 0;
    // Runs `call` on the main thread and blocks until it has returned; runs it at once when
    // already on the main thread. Returns false without running it when the dispatcher is
    // shutting down (waiting callers are released then).
    virtual bool Synchronize(TMainThreadCall call) = 0;
    // A repeating timer: `tick` runs on the main thread every `intervalMs`, counted from the
    // end of the previous run (the timer is stopped while it works).
    virtual TTimerId AddTimer(int intervalMs, TMainThreadCall tick) = 0;
    virtual void RemoveTimer(TTimerId id) = 0;
    virtual bool IsMainThread() const = 0;
};

// Runs one call taken from a dispatcher's queue, catching what it throws: no exception crosses
// a dispatcher.
void RunDispatchedCall(const TMainThreadCall& call);

// The core's own event loop: the main thread of the headless program and of the tests.
// The thread that creates the loop is its main thread and must be the one that runs it.
class THeadlessLoop : public IMainThreadDispatcher
{
public:
    THeadlessLoop();
    ~THeadlessLoop() override;

    bool Queue(TMainThreadCall call) override;
    bool Synchronize(TMainThreadCall call) override;
    TTimerId AddTimer(int intervalMs, TMainThreadCall tick) override;
    void RemoveTimer(TTimerId id) override;
    bool IsMainThread() const override;

    // Runs queued calls and due timers until Quit() (from any thread, or from a call).
    void Run();
    // Runs the loop until `done()` is true or `timeoutMs` passed; returns done(). For tests
    // and for shutdown sequences that must keep serving workers while they wait.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs);
    // Makes Run return after the current call.
    void Quit();
    // Refuses new calls and releases every thread waiting in Synchronize. Final.
    void Shutdown();
    // The calls queued by Queue and Synchronize that the loop has not taken up yet; any
    // thread. Tells a test that another thread has come to wait for the main thread.
    size_t PendingCalls() const;

private:
    // The completion of one Synchronize call, shared so that a released waiter and a late run
    // never touch freed memory. Each waiter has its own condition, so finishing one call wakes
    // one thread, not all that wait.
    struct TWaiter
    {
        int done = 0; // 0 waiting, 1 ran, 2 refused; guarded by the loop's lock
        std::condition_variable finished;
    };
    struct TPending
    {
        TMainThreadCall call;
        std::shared_ptr<TWaiter> waiter; // set for Synchronize
    };
    struct TTimer
    {
        int intervalMs;
        TMainThreadCall tick;
        std::chrono::steady_clock::time_point due;
    };

    // Runs everything queued and every due timer once; waits at most until `deadline` for
    // work when there is none. Returns after doing some work or at the deadline.
    void RunOnce(std::chrono::steady_clock::time_point deadline);

    const std::thread::id mainThread_;
    mutable TMutex lock_;
    std::condition_variable wake_; // work arrived for the main thread
    std::deque<TPending> queue_ GUARDED_BY(lock_);
    std::map<TTimerId, TTimer> timers_; // main thread only
    TTimerId nextTimer_ = 1;            // main thread only
    bool quit_ GUARDED_BY(lock_) = false;
    bool shutdown_ GUARDED_BY(lock_) = false;
};

// Calls on the main thread that the owner can break off: a thread that waits for its call is
// released at once by Cancel(), and a call that was queued but not run yet then does nothing
// when the main thread reaches it. For objects whose threads wait on the main thread and that
// are shut down from the main thread (which would otherwise wait for them forever).
//
// Thread safety: Call may be made from any thread, several at once; Cancel and Reopen from
// any thread.
class TMainThreadCaller
{
public:
    explicit TMainThreadCaller(IMainThreadDispatcher& dispatcher) : dispatcher_(dispatcher) {}
    ~TMainThreadCaller() { Cancel(); }
    TMainThreadCaller(const TMainThreadCaller&) = delete;
    TMainThreadCaller& operator=(const TMainThreadCaller&) = delete;

    // Runs `call` on the main thread (at once when already there) and waits for it. True when
    // it ran; false when it was cancelled, refused by the dispatcher or cancelled before. What
    // `call` throws is caught and counts as having run. `call` must stay valid until Call
    // returns.
    bool Call(const std::function<void()>& call);
    // Releases every waiting Call and refuses later ones until Reopen.
    void Cancel();
    void Reopen();

private:
    struct TCall
    {
        TMutex lock;
        std::condition_variable finished;
        bool done GUARDED_BY(lock) = false;
        bool cancelled GUARDED_BY(lock) = false;
    };

    IMainThreadDispatcher& dispatcher_;
    TMutex lock_;
    bool closed_ GUARDED_BY(lock_) = false;
    std::vector<std::shared_ptr<TCall>> waiting_ GUARDED_BY(lock_);
};

// Events that one thread hands to the main thread without waiting for them: they run there
// in the order they were posted, and all that were posted before the main thread comes round
// run in one queued call. After Close, none runs any more. For a worker whose owner needs
// no answer to what it reports (a check started, a log line, a result), so that a report
// costs no round trip between the threads.
//
// An event must carry what it reports by value: the poster goes on at once and may
// overwrite its own state before the event runs.
//
// Thread safety: Post, Close and Pending may be called from any thread. Close waits for an
// event of this channel that runs on the main thread at that moment, unless it is called on
// the main thread (from such an event, or outside any).
class TMainThreadEvents
{
public:
    explicit TMainThreadEvents(IMainThreadDispatcher& dispatcher);
    ~TMainThreadEvents() { Close(); }
    TMainThreadEvents(const TMainThreadEvents&) = delete;
    TMainThreadEvents& operator=(const TMainThreadEvents&) = delete;

    // Queues `event`. False (and `event` dropped) after Close, or when the dispatcher no
    // longer takes calls. What the event throws is caught and dropped on the main thread.
    bool Post(TMainThreadCall event);
    // Drops every event that has not run and refuses later ones. Final.
    void Close();
    // True while an event that was posted has not finished running. Lets an owner tell that
    // every report of its thread has reached the main thread.
    bool Pending() const;

private:
    struct TShared
    {
        mutable TMutex lock;
        std::condition_variable finished; // an event ended on the main thread
        std::vector<TMainThreadCall> events GUARDED_BY(lock);
        bool closed GUARDED_BY(lock) = false;
        bool drainQueued GUARDED_BY(lock) = false; // a call that runs the events is queued or running
        bool running GUARDED_BY(lock) = false;     // the main thread runs one of them now
    };

    // Runs the events posted so far (main thread); queues itself again for those that were
    // posted while it ran.
    static void Drain(IMainThreadDispatcher& dispatcher, const std::shared_ptr<TShared>& shared);

    IMainThreadDispatcher& dispatcher_;
    // Shared with the queued call, which may reach the main thread after this object is gone.
    const std::shared_ptr<TShared> shared_;
};

} // namespace wardlark
