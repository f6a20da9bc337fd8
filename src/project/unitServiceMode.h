#pragma once

#include <functional>
#include <string>

namespace wardlark
{

class IMainThreadDispatcher;
class TInstanceHandOver;

// The chores a running instance does on its main thread for the other starts of the program
// and for the service:
//   - every 50 ms it takes a message another start handed over (TInstanceHandOver) and gives
//     it to OnMessage; "ShowMainForm" is the last message of every such start;
//   - when it was started by the service ("/service"), every 5000 ms it looks whether it is
//     still hidden (IsHidden) and the service has stopped; then it ends the program
//     (EndProgram). An instance a user has taken over (no longer hidden) goes on, and says so
//     in the application log once.
// Both timers stop when the object goes.
//
// Thread safety: made, used and destroyed on the dispatcher's main thread.
class TInstanceChores
{
public:
    struct TCallbacks
    {
        std::function<void(const std::string&)> OnMessage;
        std::function<bool()> IsHidden;
        std::function<void()> EndProgram;
        // Whether the service runs; IsServiceRunning when not set.
        std::function<bool()> IsServiceRunning;
    };

    // `handOver` may be null (no messages then); `service`: started with "/service".
    TInstanceChores(IMainThreadDispatcher& dispatcher, TInstanceHandOver* handOver, bool service, TCallbacks callbacks);
    ~TInstanceChores();
    TInstanceChores(const TInstanceChores&) = delete;
    TInstanceChores& operator=(const TInstanceChores&) = delete;

    static constexpr int kMessageIntervalMs = 50;
    static constexpr int kServiceIntervalMs = 5000;

private:
    void ServiceTick();

    IMainThreadDispatcher& dispatcher_;
    TInstanceHandOver* handOver_;
    TCallbacks callbacks_;
    uint64_t messageTimer_ = 0;
    uint64_t serviceTimer_ = 0;
    bool takenOverNoted_ = false;
};

// The log line of a message another start handed over: the text escaped and cut.
std::string HandOverLogLine(const std::string& message);

} // namespace wardlark
