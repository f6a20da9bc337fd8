#include "engine/unitInternetCheck.h"

#include "config/unitGlobalSettings.h"
#include "config/unitWardlark.h"
#include "engine/engineFixtures.h"
#include "net/unitPingSend.h"

#include <atomic>
#include <cstdint>
#include <memory>

using namespace wardlark;

namespace
{

// The network as the Internet check sees it, on a clock the test moves: while `up` a ping gets
// a real answer (from the loopback address), otherwise none. Each ping takes `pingMs` on the
// clock.
struct TScriptedNetwork
{
    std::atomic<uint64_t> nowMs{0};
    std::atomic<bool> up{false};
    std::atomic<uint64_t> pingMs{0};
    std::atomic<int> pings{0};
};

class TScriptedPing : public TPINGSend
{
public:
    explicit TScriptedPing(TScriptedNetwork& network) : network_(network) {}
    bool Ping(const std::string&) override
    {
        ++network_.pings;
        network_.nowMs += network_.pingMs;
        return network_.up && TPINGSend::Ping("127.0.0.1");
    }

private:
    TScriptedNetwork& network_;
};

using InternetCheck = test::TWorkerTest;

// A stored result is reused only while it is younger than 5 s counted from the pings that
// produced it; reusing it never makes it younger. With the age refreshed on every reuse, the
// "not available" of the first step would have been reused until step 4 and beyond, turning
// failures after the connection came back into Internet failures.
TEST_F(InternetCheck, ResultAgesFromThePingsThatProducedIt)
{
    TScriptedNetwork network;
    SetInternetCheckPingFactory([&network] { return std::make_unique<TScriptedPing>(network); });
    SetInternetCheckClock([&network] { return network.nowMs.load(); });
    SetUpServers("192.0.2.10");
    const auto monitor = Monitor(mtCustom, "Host=127.0.0.1\r\nPort=1\r\nCheckInet=TRUE");
    const struct
    {
        uint64_t atMs;   // when the check's Internet step runs
        bool up;         // whether a ping would be answered now
        uint64_t pingMs; // how long a ping takes
        int status;      // the check's final status
        int pings;       // pings sent so far
    } steps[] = {
        {0, false, 0, msInetFailureQuiet, 1},
        {3000, true, 0, msInetFailureQuiet, 1},   // reused at the age of 3 s
        {4999, true, 0, msInetFailureQuiet, 1},   // reused at the age of 4.999 s
        {6000, true, 0, msFailure, 2},            // 6 s old: pinged again, and the connection is back
        {10999, false, 0, msFailure, 2},          // reused
        {11000, false, 0, msInetFailureQuiet, 3}, // 5 s old: never reused
        // A slow ping: the result's age counts from when the ping ended (24000), not began.
        {20000, true, 4000, msFailure, 4},
        {28999, false, 0, msFailure, 4},
        {29000, false, 0, msInetFailureQuiet, 5},
    };
    for (const auto& step : steps)
    {
        network.nowMs = step.atMs;
        network.up = step.up;
        network.pingMs = step.pingMs;
        const int before = network.pings;
        const TWardlark& result = Check(*monitor);
        EXPECT_EQ(result.Status, step.status) << "at " << step.atMs << "\n" << result.LastCheckLog;
        EXPECT_EQ(network.pings, step.pings) << "at " << step.atMs;
        const bool pinged = HasLine(result, "|Pinging 192.0.2.10 with 32 bytes of data:");
        EXPECT_EQ(pinged, network.pings > before) << "at " << step.atMs;
        if (step.status == msFailure)
            EXPECT_TRUE(HasLine(result, "|Internet connection is available.")) << result.LastCheckLog;
        else
            EXPECT_EQ(result.Reason, "Internet connection is not available.");
    }
}

} // namespace
