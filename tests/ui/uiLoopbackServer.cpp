/*
 * Sets up one listening socket on a free loopback port and one thread that runs Serve, which
 * accepts connections one after another. For each connection Serve reads the request up to the end
 * of its head, plus any Content-Length body, and then either writes the stored reply and closes,
 * or, when the reply is empty, parks the descriptor in held_. Stop, which the destructor also
 * runs, sets stopping_, joins the thread, then closes the listener and every held connection.
 */
#include "uiLoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace wardlark::test
{

TLoopbackServer::TLoopbackServer(std::string reply) : reply_(std::move(reply))
{
    // The zeroed address has port 0, so the kernel picks a free port on bind; getsockname then
    // reads back which port it chose.
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 16) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("loopback server: cannot listen");
    port_ = ntohs(address.sin_port);
    // The thread starts last, so Serve only ever sees a bound, listening descriptor.
    thread_ = std::thread([this] { Serve(); });
}

void TLoopbackServer::Stop()
{
    // The exchange lets only the first call do the work, so an explicit Stop followed by the
    // destructor's Stop is harmless.
    if (stopping_.exchange(true))
        return;
    shutdown(listenFd_, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    // The listener is closed only after the join, so the thread never polls a closed descriptor.
    close(listenFd_);
    std::lock_guard<std::mutex> guard(lock_);
    for (int fd : held_)
        close(fd);
    held_.clear();
}

void TLoopbackServer::Serve()
{
    while (!stopping_)
    {
        pollfd waiting{listenFd_, POLLIN, 0};
        // The 100 ms timeout makes the loop look at stopping_ again at least that often; a timeout
        // or an error just loops.
        if (poll(&waiting, 1, 100) <= 0)
            continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A connection is counted as soon as it is accepted, before its request is read or
        // answered.
        ++accepted_;
        // The request: its head, then as many body bytes as it announces (bounded).
        std::string request;
        char buffer[4096];
        size_t wanted = std::string::npos;
        while (request.size() < 65536)
        {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 2000) <= 0)
                break;
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<size_t>(got));
            const size_t head = request.find("\r\n\r\n");
            if (head != std::string::npos && wanted == std::string::npos)
            {
                // wanted counts the head and its blank line: a head whose "\r\n\r\n" starts at
                // index 100 gives 104, and "Content-Length: 12" makes it 116.
                wanted = head + 4;
                const size_t field = request.find("Content-Length:");
                // Only a field inside the head counts, not the same text in a body. stoul skips
                // the space after the 15-character field name.
                if (field != std::string::npos && field < head)
                    wanted += std::stoul(request.substr(field + 15));
            }
            if (wanted != std::string::npos && request.size() >= wanted)
                break;
        }
        // With an empty reply the connection is kept open, unanswered, until Stop closes it.
        if (reply_.empty())
        {
            std::lock_guard<std::mutex> guard(lock_);
            held_.push_back(fd);
            continue;
        }
        size_t sent = 0;
        while (sent < reply_.size())
        {
            const ssize_t put = send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
            if (put <= 0)
                break;
            sent += static_cast<size_t>(put);
        }
        shutdown(fd, SHUT_WR);
        close(fd);
    }
}

std::string HttpOk(const std::string& body)
{
    // Content-Length is the body's byte count: for "up" it is 2.
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace wardlark::test
