#pragma once

#include <atomic>

namespace wardlark
{

// A flag another thread raises to break a blocking wait at once.
//
// The flag owns an eventfd that is readable exactly while the flag is raised, so a waiting
// call polls it together with its own descriptors (the network layer ends such a wait with
// kNetErrAborted). Abort() and IsAborted() may be called from any thread at any time; Reset()
// must not race with a wait that should see the abort (the owner calls it between operations).
// The object must outlive every wait that uses it.
//
// One token serves one unit of work: its owner (a monitor worker, the reports thread, the web
// server) lends it to every client the work uses (sockets, HTTP, SMTP, ping, name lookups,
// commands), so that one Abort() reaches whatever call happens to block. Clients only look at
// a lent token; raising and lowering it stay with the owner.
class TAbortToken
{
public:
    TAbortToken();
    ~TAbortToken();
    TAbortToken(const TAbortToken&) = delete;
    TAbortToken& operator=(const TAbortToken&) = delete;

    // Raises the flag; every current and later wait on it ends as aborted.
    void Abort();
    // Lowers the flag again.
    void Reset();
    bool IsAborted() const { return aborted_.load(std::memory_order_acquire); }
    // The descriptor to poll for POLLIN; -1 only when the system refused an eventfd, in which
    // case waits fall back to short poll slices and IsAborted().
    int Fd() const { return fd_; }

private:
    std::atomic<bool> aborted_{false};
    int fd_ = -1;
};

// A token that is never raised: what a client waits on while no token is lent to it. It lives
// until the process ends and may be used from any thread.
const TAbortToken& NeverRaisedToken();

} // namespace wardlark
