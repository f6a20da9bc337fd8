/*
 * Runs two periodic jobs on the main-thread dispatcher. One moves messages handed over by other
 * starts into OnMessage. The other, only for an instance started by the service, watches whether
 * the service still runs. Both timer callbacks capture the object itself, so the destructor must
 * remove the timers before the object goes. A timer id of 0 means no timer is set.
 */
#include "project/unitServiceMode.h"

#include "project/unitInstanceHandOver.h"
#include "project/unitServiceControl.h"
#include "support/unitLog.h"
#include "support/unitMainThread.h"

namespace wardlark
{

TInstanceChores::TInstanceChores(IMainThreadDispatcher& dispatcher, TInstanceHandOver* handOver, bool service,
                                 TCallbacks callbacks)
    : dispatcher_(dispatcher), handOver_(handOver), callbacks_(std::move(callbacks))
{
    // Filled here so ServiceTick can call IsServiceRunning without checking it for null.
    if (!callbacks_.IsServiceRunning)
        callbacks_.IsServiceRunning = [] { return IsServiceRunning(); };
    if (handOver_ != nullptr && handOver_->HasBlock())
        messageTimer_ = dispatcher_.AddTimer(kMessageIntervalMs,
                                             [this]
                                             {
                                                 if (auto message = handOver_->Take(); message && callbacks_.OnMessage)
                                                     callbacks_.OnMessage(*message);
                                             });
    if (service)
        serviceTimer_ = dispatcher_.AddTimer(kServiceIntervalMs, [this] { ServiceTick(); });
}

TInstanceChores::~TInstanceChores()
{
    if (messageTimer_ != 0)
        dispatcher_.RemoveTimer(messageTimer_);
    if (serviceTimer_ != 0)
        dispatcher_.RemoveTimer(serviceTimer_);
}

void TInstanceChores::ServiceTick()
{
    const bool hidden = callbacks_.IsHidden && callbacks_.IsHidden();
    // Once a user has taken the instance over, each tick returns at once unless the instance is
    // hidden again.
    if (!hidden && takenOverNoted_)
        return;
    if (callbacks_.IsServiceRunning())
        return;
    if (hidden)
    {
        LogMessage("The service has stopped; the instance it started ends");
        // The timer is removed and zeroed before EndProgram, so the destructor does not try to
        // remove it a second time.
        dispatcher_.RemoveTimer(serviceTimer_);
        serviceTimer_ = 0;
        if (callbacks_.EndProgram)
            callbacks_.EndProgram();
        return;
    }
    takenOverNoted_ = true;
    LogMessage("The service has stopped; this instance, taken over by a user, goes on");
}

std::string HandOverLogLine(const std::string& message)
{
    return "Handed over by another start: " + EscapeForLog(message, TInstanceHandOver::kMaxMessage);
}

} // namespace wardlark
