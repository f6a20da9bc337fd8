#include "reports/unitSummaryCache.h"
#include "reports/unitStatistics.h"
#include "testFixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace wardlark;

namespace
{

std::string Value(const TSummaryCache::TFields& fields, const std::string& name)
{
    for (const auto& [field, value] : fields)
        if (field == name)
            return value;
    return "<none>";
}

// A kept summary must never outlive a change of its file or a change of the period asked.
TEST(SummaryCache, FollowsTheFileAndThePeriod)
{
    test::TTempFolder temp;
    const std::string folder = temp.File("stats/");
    TStatistics writer;
    writer.SetFolder(folder);
    TSummaryCache cache;
    const uint32_t t0 = 1700000000;
    EXPECT_TRUE(cache.Get(folder, "M1", t0, t0 + 7200)->empty()) << "no file yet";
    writer.AddEvent("M1", seOK, t0, 100);
    writer.AddEvent("M1", seFailed, t0 + 3600, 0);
    const auto first = cache.Get(folder, "M1", t0, t0 + 7200);
    EXPECT_EQ(Value(*first, "Stat_AvgTick"), "100");
    EXPECT_EQ(cache.Get(folder, "M1", t0, t0 + 7200), first) << "unchanged file, same period";
    writer.AddEvent("M1", seOK, t0 + 5400, 300);
    writer.AddEvent("M1", seStopped, t0 + 6000, 0);
    EXPECT_EQ(Value(*cache.Get(folder, "M1", t0, t0 + 7200), "Stat_AvgTick"), "200");
    EXPECT_EQ(Value(*cache.Get(folder, "M1", t0 + 5400, t0 + 7200), "Stat_AvgTick"), "300");
    EXPECT_EQ(Value(*cache.Get(folder, "m1", t0, t0 + 3600), "Stat_AvgTick"), "100") << "same file, any case";
}

TEST(SummaryCache, KeepsAtMostItsLimit)
{
    test::TTempFolder temp;
    TSummaryCache cache;
    for (size_t i = 0; i < TSummaryCache::kMaxSummaries + 10; ++i)
        cache.Get(temp.File("stats/"), "M" + std::to_string(i), 1, 2);
    EXPECT_LE(cache.Count(), TSummaryCache::kMaxSummaries);
    EXPECT_GE(cache.Count(), 1u);
}

} // namespace
