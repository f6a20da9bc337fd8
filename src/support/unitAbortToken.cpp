#include "support/unitAbortToken.h"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace wardlark
{

TAbortToken::TAbortToken() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

TAbortToken::~TAbortToken()
{
    if (fd_ >= 0)
    {
        close(fd_);
    }
}

void TAbortToken::Abort()
{
    aborted_.store(true, std::memory_order_release);
    if (fd_ >= 0)
    {
        const uint64_t one = 1;
        // Nonblocking: a full counter only means the descriptor is readable already.
        [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof(one));
    }
}

void TAbortToken::Reset()
{
    aborted_.store(false, std::memory_order_release);
    if (fd_ >= 0)
    {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t got = read(fd_, &value, sizeof(value));
    }
}

const TAbortToken& NeverRaisedToken()
{
    // Never freed: clients of threads that outlive static destruction may still poll it.
    static const TAbortToken* token = new TAbortToken;
    return *token;
}

namespace
{

// Made while the program starts, so that its descriptor is open from the start instead of
// appearing whenever the first client without a lent token is made.
[[maybe_unused]] const TAbortToken& neverRaisedAtStart = NeverRaisedToken();

} // namespace

} // namespace wardlark
