#include "reports/unitSummaryCache.h"
#include "reports/unitStatistics.h"
#include "testFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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

// A cache that watches its folder examines only the files named in the folder's changes: every
// kind of change (records added, a file replaced by a rename, removed, the whole folder replaced
// or moved) must still reach the next page, and a file's summary may not be served stale.
TEST(SummaryCache, WatchedFolderSeesEveryKindOfChange)
{
    test::TTempFolder temp;
    const std::string folder = temp.File("stats/");
    TStatistics writer;
    writer.SetFolder(folder);
    const uint32_t t0 = 1700000000;
    writer.AddEvent("M1", seOK, t0, 100);
    writer.AddEvent("M1", seStopped, t0 + 600, 0);
    writer.AddEvent("M2", seOK, t0, 50);
    writer.AddEvent("M2", seStopped, t0 + 600, 0);
    TSummaryCache cache(true);
    const auto page = [&](const std::string& uin)
    {
        const TSummaryCache::TFolder stats(cache, folder);
        return Value(*cache.Get(stats, uin, t0, t0 + 7200), "Stat_AvgTick");
    };
    EXPECT_EQ(page("M1"), "100");
    EXPECT_EQ(page("M2"), "50");
    {
        const TSummaryCache::TFolder stats(cache, folder);
        EXPECT_EQ(cache.Get(stats, "M1", t0, t0 + 7200), cache.Get(stats, "M1", t0, t0 + 7200)) << "kept";
    }

    writer.AddEvent("M1", seOK, t0 + 1200, 300); // records added
    writer.AddEvent("M1", seStopped, t0 + 1800, 0);
    EXPECT_EQ(page("M1"), "200");
    EXPECT_EQ(page("M2"), "50");

    // Replaced by a rename: M2's file becomes a copy of M1's.
    std::filesystem::copy_file(folder + "m1.sta", folder + "m2.tmp");
    std::filesystem::rename(folder + "m2.tmp", folder + "m2.sta");
    EXPECT_EQ(page("M2"), "200");

    std::filesystem::remove(folder + "m2.sta");
    EXPECT_EQ(page("M2"), "<none>");

    // The whole folder moved away and another put in its place.
    std::filesystem::rename(folder, temp.File("old-stats"));
    TStatistics other; // a writer of its own: the first may keep the moved files open
    other.SetFolder(folder);
    other.AddEvent("M1", seOK, t0, 700);
    other.AddEvent("M1", seStopped, t0 + 600, 0);
    EXPECT_EQ(page("M1"), "700");
    other.AddEvent("M1", seOK, t0 + 1200, 900);
    other.AddEvent("M1", seStopped, t0 + 1800, 0);
    EXPECT_EQ(page("M1"), "800") << "the new folder is watched";

    // A folder that cannot be watched (missing) is examined file by file.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(page("M1"), "<none>");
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
