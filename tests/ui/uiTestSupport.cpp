/*
 * Pumps Qt events, waiting at most 5 ms per round, until done() holds or the steady_clock deadline
 * passes.
 */
#include "uiTestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>

namespace wardlark::test
{

bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        // done() is checked once more at the deadline.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

} // namespace wardlark::test
