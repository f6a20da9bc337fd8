#pragma once

#include "config/unitOptionsList.h"
#include "config/unitOptionsSnapshot.h"
#include "config/unitWardlark.h"
#include "engine/unitInternetCheck.h"
#include "engine/unitMonitorThread.h"
#include "support/unitMainThread.h"
#include "support/unitTextRoutines.h"
#include "testFixtures.h"
#include "testWait.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace wardlark::test
{

// Runs workers on a headless loop with a fresh data folder and collects the monitors they hand
// back. The Internet connection check is off (no servers) unless a test sets it up.
class TWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetInternetCheck(); }
    void TearDown() override { ResetInternetCheck(); }

    static void ResetInternetCheck()
    {
        wardlark::SetUpServers("");
        wardlark::SetInternetCheckPingFactory(nullptr);
        wardlark::SetInternetCheckClock(nullptr);
        wardlark::ResetInternetCheckResult();
    }

    std::unique_ptr<wardlark::TMonitorThread> NewWorker(uint32_t expiryMs = wardlark::kWorkerExpiryMs)
    {
        auto worker = std::make_unique<wardlark::TMonitorThread>(loop_, folder_.Path(), expiryMs);
        worker->OnCheckDone = [this](wardlark::TMonitorThread&, wardlark::TWardlark& monitor)
        {
            EXPECT_TRUE(loop_.IsMainThread());
            auto copy = std::make_unique<wardlark::TWardlark>();
            copy->Assign(monitor);
            results_.push_back(std::move(copy));
        };
        // The settings as the test left them before it made the worker.
        sharedGlobals_.Publish(globals_);
        worker->SetGlobalOptions(&sharedGlobals_);
        return worker;
    }

    // The kernel's id of `worker`'s thread, once it runs (0 when it never did).
    static pid_t WorkerThread(const wardlark::TMonitorThread& worker)
    {
        WaitUntil([&worker] { return worker.ThreadId() != 0; });
        return static_cast<pid_t>(worker.ThreadId());
    }

public:
    static std::unique_ptr<wardlark::TWardlark> Monitor(int type, const std::string& typeOptions)
    {
        auto monitor = std::make_unique<wardlark::TWardlark>();
        monitor->AssignNewIdentity();
        monitor->Type = type;
        monitor->DisplayName = "Test monitor";
        monitor->Timeout = 3000;
        monitor->TypeOptions[static_cast<size_t>(type)] = typeOptions;
        return monitor;
    }

protected:
    // Checks `monitor` on a fresh worker (with the given default proxy) and returns the
    // handed-back copy.
    const wardlark::TWardlark& Check(const wardlark::TWardlark& monitor, const std::string& proxyHost = "",
                                     const std::string& proxyPort = "")
    {
        auto worker = NewWorker();
        const size_t before = results_.size();
        EXPECT_EQ(worker->AssignMonitor(monitor, proxyHost, "", "", proxyPort), wardlark::kAssignAccepted);
        EXPECT_TRUE(loop_.RunUntil([&] { return results_.size() > before; }, 60000));
        return *results_.back();
    }

    // The full check log of the monitor's latest check (the file in "logs/").
    std::string LogFile(const wardlark::TWardlark& monitor) const
    {
        return ReadWholeFile(folder_.File("logs/" + wardlark::LowerCase(monitor.Name) + ".log"));
    }

    static bool HasLine(const wardlark::TWardlark& monitor, const std::string& text)
    {
        return monitor.LastCheckLog.find(text) != std::string::npos;
    }

    TTempFolder folder_;
    wardlark::THeadlessLoop loop_;
    wardlark::TOptionsList globals_;
    wardlark::TOptionsSnapshot sharedGlobals_;
    std::vector<std::unique_ptr<wardlark::TWardlark>> results_;
};

} // namespace wardlark::test
