#include "support/unitAbortToken.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace wardlark
{
namespace
{

bool FdReadable(const TAbortToken& token)
{
    pollfd fd = {token.Fd(), POLLIN, 0};
    return poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
}

// A waiter polls the descriptor, so it must be readable exactly while the flag is raised, also
// after repeated raises (the eventfd counter must be drained by one Reset).
TEST(AbortTokenTest, DescriptorIsReadableExactlyWhileRaised)
{
    TAbortToken token;
    ASSERT_GE(token.Fd(), 0);
    EXPECT_FALSE(token.IsAborted());
    EXPECT_FALSE(FdReadable(token));

    token.Abort();
    token.Abort();
    EXPECT_TRUE(token.IsAborted());
    EXPECT_TRUE(FdReadable(token));

    token.Reset();
    EXPECT_FALSE(token.IsAborted());
    EXPECT_FALSE(FdReadable(token));

    token.Abort();
    EXPECT_TRUE(FdReadable(token));
}

} // namespace
} // namespace wardlark
