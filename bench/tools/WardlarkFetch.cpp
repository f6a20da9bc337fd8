// Downloads one URL with the program's HTTP client and prints the throughput and CPU, for a
// side-by-side with other clients (for example `curl -o /dev/null URL`).
//
//   WardlarkFetch URL [ROUNDS]
//
// The body streams through OnSaveData and is dropped, as a client that saves a large file
// to disk would see it without the disk.
#include "net/unitHTTP.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

using namespace wardlark;

namespace
{

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: WardlarkFetch URL [ROUNDS]\n");
        return 2;
    }
    const std::string url = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    for (int round = 0; round < rounds; ++round)
    {
        THTTPClient client;
        int64_t received = 0;
        client.OnSaveData = [&received](THTTPClient&, int, int64_t, const char*, int32_t size) { received += size; };
        const double cpuBefore = CpuSeconds();
        const auto begin = std::chrono::steady_clock::now();
        const bool ok = client.SendRequest("GET", url);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const double cpu = CpuSeconds() - cpuBefore;
        if (!ok || client.ResultCode() != 200)
        {
            std::fprintf(stderr, "failed: %d %s (socket %d %s)\n", client.ResultCode(), client.ResultString().c_str(),
                         client.Sock().LastError(), client.Sock().LastErrorDesc().c_str());
            return 1;
        }
        std::printf("%lld bytes in %.3f s: %.1f MB/s, CPU %.3f s\n", static_cast<long long>(received), wall,
                    static_cast<double>(received) / wall / 1e6, cpu);
    }
    return 0;
}
