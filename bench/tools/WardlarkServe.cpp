// Serves one file's bytes for every request with the embedded HTTP server, so that a load
// generator can measure its rate beside another server that serves the same bytes:
//
//   WardlarkServe PORT FILE [CONTENT-TYPE]
//   wrk -t2 -c50 -d10s http://127.0.0.1:PORT/
//
// The content type defaults by the file's extension (.css text/css, .png image/png, .htm and
// .html text/html, otherwise application/octet-stream). Runs until SIGINT or SIGTERM, then shuts
// the server down and prints the requests served.
#include "server/unitHTTPServer.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using namespace wardlark;

namespace
{

std::string TypeOf(const std::string& file)
{
    const std::string ext = LowerCase(ExtractFileExt(file));
    if (ext == ".css")
        return "text/css";
    if (ext == ".png")
        return "image/png";
    if (ext == ".htm" || ext == ".html")
        return "text/html";
    return "application/octet-stream";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: WardlarkServe PORT FILE [CONTENT-TYPE]\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string type = argc > 3 ? std::string(argv[3]) : TypeOf(argv[2]);

    // The signals are taken synchronously by this thread; the server's threads inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::atomic<uint64_t> served{0};
    THTTPServer server(std::atoi(argv[1]));
    server.OnLog = [](const std::string& message, int) { std::fprintf(stderr, "%s\n", message.c_str()); };
    server.SetHandler(
        [&](THTTPBackendInfo& info)
        {
            info.ResponseBody().Write(bytes.data(), static_cast<int32_t>(bytes.size()));
            info.ResponseContentType = type;
            info.StatusCode = 200;
            served.fetch_add(1, std::memory_order_relaxed);
        });
    server.Start();
    if (!server.Listening())
    {
        return 1;
    }
    std::printf("listening on port %d, %zu bytes of %s\n", server.ListeningPort(), bytes.size(), type.c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    server.Shutdown();
    std::printf("served %llu requests\n", static_cast<unsigned long long>(served.load()));
    return 0;
}
