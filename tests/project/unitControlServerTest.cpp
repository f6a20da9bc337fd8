#include "project/unitControlServer.h"

#include "config/unitOptionsList.h"
#include "project/unitProject.h"
#include "support/unitMainThread.h"
#include "testFixtures.h"
#include "testWait.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace wardlark;

namespace
{

// 0 when a client connects to `path`, else the errno of the refusal.
int ConnectError(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    close(fd);
    return result;
}

// A command run while the program starts looks for the socket's name and connects: the name
// must appear only once the socket accepts. A watcher connects the moment it sees the name,
// over many starts, so a name visible before the socket listens shows as a refusal.
TEST(ControlServer, TheSocketAcceptsAsSoonAsItsNameAppears)
{
    test::TTempFolder folder;
    THeadlessLoop loop;
    TOptionsList globals;
    TProject project(loop, folder.Path(), globals, "", "", true);
    const std::string path = ControlSocketPath(folder.Path());
    constexpr int kRounds = 2000;

    std::atomic<int> started{0};  // rounds whose start has begun
    std::atomic<int> answered{0}; // rounds the watcher has connected in
    std::atomic<int> refusals{0};
    std::thread watcher(
        [&]
        {
            for (int round = 1; round <= kRounds; ++round)
            {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (started.load() < round || !std::filesystem::exists(path))
                    if (std::chrono::steady_clock::now() > deadline)
                        return;
                if (ConnectError(path) != 0)
                    ++refusals;
                answered = round;
            }
        });
    for (int round = 1; round <= kRounds; ++round)
    {
        TControlServer server(loop, project);
        started = round;
        std::string error;
        if (!server.Start(path, error))
        {
            ADD_FAILURE() << error;
            break;
        }
        const bool seen = test::WaitUntil([&] { return answered.load() == round; }, 30000);
        server.Stop();
        if (!seen)
        {
            ADD_FAILURE() << "the watcher did not see the socket in round " << round;
            break;
        }
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    watcher.join();
    EXPECT_EQ(refusals.load(), 0) << "of " << kRounds << " starts";
}

} // namespace
