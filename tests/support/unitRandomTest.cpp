/*
 * Checks that RandomBelow stays under its bound, gives 0 for bounds 0 and 1 and hits all ten
 * values of 10 within 2000 draws, and that 100 RandomBits draws are all distinct.
 */
#include "support/unitRandom.h"

#include <gtest/gtest.h>

#include <set>

namespace wardlark
{
namespace
{

TEST(Random, BelowStaysInRangeAndReachesEveryValue)
{
    EXPECT_EQ(RandomBelow(0), 0u);
    EXPECT_EQ(RandomBelow(1), 0u);
    std::set<uint64_t> seen;
    for (int i = 0; i < 2000; ++i)
    {
        const uint64_t value = RandomBelow(10);
        ASSERT_LT(value, 10u);
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 10u);
    std::set<uint64_t> bits;
    for (int i = 0; i < 100; ++i)
        bits.insert(RandomBits());
    EXPECT_EQ(bits.size(), 100u); // 64-bit draws do not repeat
}

} // namespace
} // namespace wardlark
