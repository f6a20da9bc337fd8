#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wardlark::test
{

// A TCP server on 127.0.0.1 (a free port) for the desktop tests' checks. Each connection's
// request is read (head, and a body of "Content-Length" bytes); then the server writes
// `reply` and closes, or, with an empty reply, holds the connection open without answering
// until Stop() (a server that never answers, for abort tests). Accepts until Stop().
class TLoopbackServer
{
public:
    explicit TLoopbackServer(std::string reply);
    ~TLoopbackServer() { Stop(); }
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    int Port() const { return port_; }
    // Connections accepted so far.
    int Accepted() const { return accepted_.load(); }
    void Stop();

private:
    void Serve();

    const std::string reply_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::vector<int> held_; // guarded by lock_
    std::thread thread_;
};

// An HTTP/1.0 200 answer with `body`.
std::string HttpOk(const std::string& body);

} // namespace wardlark::test
