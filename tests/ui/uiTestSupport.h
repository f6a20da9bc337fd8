#pragma once

#include <functional>

namespace wardlark::test
{

// Runs Qt's event loop on this (the main) thread until `done()` is true or `timeoutMs` passed;
// returns done(). The desktop tests' counterpart of THeadlessLoop::RunUntil.
bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000);

} // namespace wardlark::test
