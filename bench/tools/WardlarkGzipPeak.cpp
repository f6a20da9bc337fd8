// Peak memory of HTTP clients that download gzip bodies from hostile servers at the same time.
//
//   WardlarkGzipPeak [CLIENTS] [LIMIT_MB] [KIND] [MODE]
//
// CLIENTS clients (default 8), each with a body limit of LIMIT_MB MiB (default 16), request
// one gzip body each from a loopback server that answers only once every client's request has
// arrived, so that all of them hold their bodies at once. KIND is the body:
//   dense  gzip of random bytes, a little under the limit: large when compressed and decoded
//   bomb   gzip of zeros that decodes to 64 times the limit
// MODE is how the client decodes:
//   stream the client as it is (decoding while the body arrives)
//   whole  the body kept compressed, then decoded in place once complete (as the client did
//          before it decoded while receiving)
// Prints the peak resident size of the process (VmHWM) above the size before the clients ran.
#include "net/unitGzip.h"
#include "net/unitHTTP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace wardlark;

namespace
{

// A field of /proc/self/status in KiB.
long StatusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

std::string Gzip(const std::string& plain)
{
    TMemoryStream stream;
    stream.LoadFromString(plain);
    std::string error;
    if (!GzipEncodeInPlace(stream, error))
    {
        std::fprintf(stderr, "gzip failed: %s\n", error.c_str());
        std::exit(1);
    }
    return stream.AsString();
}

bool SendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int limitMiB = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
    const std::string kind = argc > 3 ? argv[3] : "dense";
    const std::string mode = argc > 4 ? argv[4] : "stream";
    const int32_t limit = limitMiB * 1024 * 1024;

    std::string body;
    if (kind == "bomb")
        body = Gzip(std::string(static_cast<std::size_t>(limit) * 64, '\0'));
    else
    {
        std::string random(static_cast<std::size_t>(limit) - 65536, '\0');
        std::mt19937_64 generator(42);
        for (char& c : random)
            c = static_cast<char>(generator());
        body = Gzip(random);
    }
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, clients) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        std::perror("listen");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    // Every server connection answers once all requests have arrived; every client decodes
    // ("whole" mode) once all bodies have arrived.
    std::barrier requestsIn(clients);
    std::barrier bodiesIn(clients);
    std::vector<std::thread> servers;
    std::thread acceptor(
        [&]
        {
            for (int i = 0; i < clients; ++i)
            {
                const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                servers.emplace_back(
                    [&, fd]
                    {
                        char buffer[4096];
                        std::string request;
                        while (request.find("\r\n\r\n") == std::string::npos)
                        {
                            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                            if (n <= 0)
                                break;
                            request.append(buffer, static_cast<std::size_t>(n));
                        }
                        requestsIn.arrive_and_wait();
                        SendAll(fd, response);
                        close(fd);
                    });
            }
        });

    // The peak so far (the bodies made above) is not the clients': writing 5 to clear_refs
    // resets it to the current size.
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    const long before = StatusKiB("VmRSS");
    std::vector<std::thread> workers;
    std::vector<std::string> outcomes(static_cast<std::size_t>(clients));
    for (int i = 0; i < clients; ++i)
        workers.emplace_back(
            [&, i]
            {
                THTTPClient client(0, limit);
                client.Timeout = 60000;
                client.DirectDecompression = mode == "whole";
                const bool ok = client.SendRequest("GET", url);
                std::string outcome = ok ? "ok" : "failed: " + client.ResultString();
                bodiesIn.arrive_and_wait();
                if (ok && mode == "whole")
                {
                    std::string error;
                    const int64_t cap = std::min<int64_t>(kHTTPMaxDecodedSize, limit);
                    outcome = GzipDecodeInPlace(client.Document(), cap, error) ? "ok" : "failed: " + error;
                }
                outcomes[static_cast<std::size_t>(i)] =
                    outcome + ", " + std::to_string(client.Document().Size()) + " bytes held";
            });
    for (std::thread& worker : workers)
        worker.join();
    acceptor.join();
    for (std::thread& server : servers)
        server.join();
    close(listener);

    const long peak = StatusKiB("VmHWM");
    std::printf("%d clients, limit %d MiB, %s body of %zu bytes, %s decoding: first client %s\n", clients, limitMiB,
                kind.c_str(), body.size(), mode.c_str(), outcomes.front().c_str());
    std::printf("peak resident size above the start: %.1f MiB (%.1f MiB per client)\n",
                static_cast<double>(peak - before) / 1024.0,
                static_cast<double>(peak - before) / 1024.0 / static_cast<double>(clients));
    return 0;
}
