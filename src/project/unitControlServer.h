#pragma once

#include "support/unitMainThread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace wardlark
{

class TProject;

// The control socket of a running instance: a Unix stream socket in the data folder through
// which the command line asks the running program to change its monitors, so that the files
// are never written under its feet.
//
// Protocol: each side sends one frame, a 4-byte big-endian length and that many bytes of JSON:
// the client a request, the server its answer (ExecuteControlRequest), then the server closes.
// A frame longer than kControlMaxFrame, or a request that does not arrive within
// kControlReceiveTimeoutMs, ends the connection without an answer.
//
// Only the user the program runs as may use it: the socket is created 0600 in the data folder
// (itself 0700), and the peer's credentials (SO_PEERCRED) are checked on every connection; any
// other user gets the answer {"status": "refused"} and nothing is done.

inline constexpr uint32_t kControlMaxFrame = 64u * 1024u * 1024u;
inline constexpr int kControlReceiveTimeoutMs = 10000;

// The socket's path in `dataFolder` (ending with "/").
std::string ControlSocketPath(const std::string& dataFolder);

// One frame on `fd` within `timeoutMs` (negative: no limit). False on a failure, a time-out or
// a frame over `maxBytes`. Never throws but std::bad_alloc.
bool SendControlFrame(int fd, std::string_view payload, int timeoutMs);
bool ReceiveControlFrame(int fd, std::string& payload, uint32_t maxBytes, int timeoutMs);

// Serves the control socket on a thread of its own; each request runs on the main thread
// through the project's management layer, while the connection's thread waits.
//
// Thread safety: Start and Stop on the main thread. The object must be stopped (or destroyed)
// before the project goes.
class TControlServer
{
public:
    TControlServer(IMainThreadDispatcher& dispatcher, TProject& project);
    ~TControlServer();
    TControlServer(const TControlServer&) = delete;
    TControlServer& operator=(const TControlServer&) = delete;

    // Creates the socket at `path` (a file left there by an earlier run is replaced: the caller
    // holds the instance lock, so no other instance serves it) and starts serving. False with
    // `error` when the socket cannot be made.
    bool Start(const std::string& path, std::string& error);
    // Releases a request waiting for the main thread, ends the thread and removes the socket.
    void Stop();

    // Connections refused because their peer was another user (for tests and the log).
    int RefusedPeers() const { return refused_.load(); }

private:
    void Run();
    void Serve(int connection);

    TMainThreadCaller caller_;
    TProject& project_;
    std::string path_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<int> refused_{0};
};

} // namespace wardlark
