/*
 * Tests how monitor results are stored as 10-byte records in one file per monitor, read back into
 * an in-memory copy, searched by time and turned into summaries, chart scales and coloured
 * segments. Each test writes files through the helper `Bytes`, then drives a `TStatistics` whose
 * folder lies inside a per-test temporary folder. Most tests first select a monitor, which loads
 * its file, and then call `Summarize`, `GetScale` or `BeginSegments`/`NextSegment` on that copy.
 * `Summarize` stores its period, so later calls with a zero period and later monitor selections
 * reuse it.
 */
#include "reports/unitStatistics.h"
#include "config/unitOptionsList.h"
#include "support/unitFileStream.h"
#include "support/unitSystem.h"
#include "testFixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace wardlark;

namespace
{

// One record as the tests build it. In the files, `kind` 4 is what `seOK` writes, 6 is `seFailed`
// and 9 is `seMaintenance`.
struct TRec
{
    uint32_t time;
    uint32_t response;
    uint8_t kind;
};

// Encodes records in the file layout: 4 bytes of time and 4 of response, both least significant
// byte first, then the kind byte and a checksum byte. For example, {100, 5, 4} gives 64 00 00 00
// 05 00 00 00 04 6D. An empty list gives an empty string.
std::string Bytes(const std::vector<TRec>& records)
{
    std::string out;
    for (const TRec& r : records)
    {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>(r.time >> (8 * i));
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>(r.response >> (8 * i));
        out += static_cast<char>(r.kind);
        // The sum uses the full 32-bit values, wrapping, before only its low byte is kept. For
        // {100, 5, 4} that is 109, or 0x6D.
        out += static_cast<char>(static_cast<uint8_t>(r.time + r.response + r.kind));
    }
    return out;
}

class StatisticsTest : public testing::Test
{
protected:
    // `temp.Path()` is joined without a separator, so it must end with one, as the path expected
    // by the first test shows.
    StatisticsTest() { stats.SetFolder(temp.Path() + "stats"); }

    // Writes `records` as the file of "m1" and selects it.
    void Load(const std::vector<TRec>& records, const std::string& tail = "")
    {
        test::WriteWholeFile(stats.FileNameOf("m1"), Bytes(records) + tail);
        // Clearing first is needed because selecting the monitor already current, in any case,
        // does not reload its file.
        stats.Clear();
        stats.SelectMonitor("m1");
    }

    // Maps each item's `Name` to its `Value`. The table tests check for exactly ten entries, which
    // also proves the names are distinct.
    std::map<std::string, std::string> Values() const
    {
        std::map<std::string, std::string> values;
        for (int i = 0; i < stats.Items().Count(); ++i)
            values[stats.Items().Item(i)->Name] = stats.Items().Item(i)->Value;
        return values;
    }

    test::TTempFolder temp;
    TStatistics stats;
};

// `FileNameOf` lowercases the identity and adds ".sta" inside the folder. The 3-byte tail is not a
// whole record, so the append lands at offset 20 and leaves a 30-byte file.
TEST_F(StatisticsTest, AppendWritesOneRecordAfterTheLastWholeRecord)
{
    EXPECT_EQ(stats.FileNameOf("AbC9"), temp.Path() + "stats/abc9.sta");
    // 23 bytes hold two records; the third replaces the partial tail at bytes 20..29.
    const std::string two = Bytes({{100, 5, 4}, {160, 7, 6}});
    test::WriteWholeFile(stats.FileNameOf("AbC9"), two + "xyz");
    stats.AddEvent("AbC9", seMaintenance, 0x01020304, 0x0A0B0C0D);
    const std::string file = test::ReadWholeFile(stats.FileNameOf("abc9"));
    ASSERT_EQ(file.size(), 30u);
    EXPECT_EQ(file.substr(0, 20), two);
    // The checksum is the low byte of time + response + kind: 0x04 + 0x0D + 9.
    EXPECT_EQ(file.substr(20), std::string("\x04\x03\x02\x01\x0D\x0C\x0B\x0A\x09\x1A", 10));
    // A missing file is created; responses are clamped to the unsigned 32-bit range.
    stats.AddEvent("new", seOK, 7, -3);
    // Kind `seOK` is stored as 4, and the response of -3 becomes 0.
    EXPECT_EQ(test::ReadWholeFile(stats.FileNameOf("new")), Bytes({{7, 0, 4}}));
}

// An empty identity, one that leaves the folder, and kinds 10 and -1 must each be refused before
// any file is created.
TEST_F(StatisticsTest, RefusesEventsThatNameNoFileOrKind)
{
    stats.AddEvent("", seOK, 1, 1);
    stats.AddEvent("../escape", seOK, 1, 1);
    stats.AddEvent("m1", 10, 1, 1);
    stats.AddEvent("m1", -1, 1, 1);
    EXPECT_EQ(stats.FileNameOf("../escape"), "");
    EXPECT_FALSE(FileExists(temp.Path() + "escape.sta"));
    EXPECT_FALSE(FileExists(stats.FileNameOf("m1")));
    // An empty identity would have produced the bare name ".sta".
    EXPECT_FALSE(FileExists(temp.Path() + "stats/.sta"));
}

// While another stream holds the file open for writing, the second append leaves the file at one
// record. The selected monitor's copy still gains both records.
TEST_F(StatisticsTest, LockedFileLosesTheRecordButTheCurrentCopyKeepsIt)
{
    stats.SelectMonitor("m1");
    stats.AddEvent("m1", seOK, 100, 1);
    {
        TFileStream holder(stats.FileNameOf("m1"), TFileMode::ReadWrite);
        stats.AddEvent("m1", seFailed, 200, 0);
    }
    EXPECT_EQ(test::ReadWholeFile(stats.FileNameOf("m1")).size(), 10u);
    EXPECT_EQ(stats.RecordCount(), 2);
    TStatRecord record;
    ASSERT_TRUE(stats.RecordAt(1, record));
    EXPECT_EQ(record.Time, 200u);
    EXPECT_EQ(record.Kind, seFailed);
    // `RecordAt` returns false on both sides of the valid range, 0..RecordCount()-1.
    EXPECT_FALSE(stats.RecordAt(2, record));
    EXPECT_FALSE(stats.RecordAt(-1, record));
}

TEST_F(StatisticsTest, SelectReadsWholeRecordsAndComparesUINsWithoutCase)
{
    // The 3-byte tail is ignored, leaving two whole records.
    Load({{10, 1, 4}, {20, 2, 6}}, "\x01\x02\x03");
    EXPECT_EQ(stats.RecordCount(), 2);
    // The same monitor in another case is not reloaded: appended bytes stay unseen.
    test::WriteWholeFile(stats.FileNameOf("m1"), Bytes({{10, 1, 4}, {20, 2, 6}, {30, 3, 4}}));
    stats.SelectMonitor("M1");
    EXPECT_EQ(stats.RecordCount(), 2);
    // A monitor without a file still becomes current, with an empty copy.
    stats.SelectMonitor("missing");
    EXPECT_EQ(stats.CurrentUIN(), "missing");
    EXPECT_EQ(stats.RecordCount(), 0);
    // Switching back from another monitor reloads the file, which now holds three records.
    stats.SelectMonitor("m1");
    EXPECT_EQ(stats.RecordCount(), 3);
    stats.Clear();
    EXPECT_EQ(stats.CurrentUIN(), "");
    EXPECT_EQ(stats.RecordCount(), 0);
}

TEST_F(StatisticsTest, UnreadableFileLeavesNoRecords)
{
    // A folder where the file should be cannot be read as one.
    ForceDirectories(stats.FileNameOf("m1"));
    stats.SelectMonitor("m1");
    EXPECT_EQ(stats.RecordCount(), 0);
    EXPECT_EQ(stats.Items().Count(), 0);
}

// With a limit of 3, loading keeps the newest three records: times 3, 4 and 5.
TEST_F(StatisticsTest, LongFileKeepsItsNewestRecordsWithinTheLimit)
{
    stats.SetRecordLimit(3);
    Load({{1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {5, 0, 4}});
    ASSERT_EQ(stats.RecordCount(), 3);
    TStatRecord record;
    stats.RecordAt(0, record);
    EXPECT_EQ(record.Time, 3u);
    // The copy is full: appends still reach the file.
    stats.AddEvent("m1", seOK, 6, 0);
    EXPECT_EQ(stats.RecordCount(), 3);
    EXPECT_EQ(test::ReadWholeFile(stats.FileNameOf("m1")).size(), 60u);
}

// "Name=Value" of each summary item.
std::vector<std::string> ItemValues(const TStatistics& stats)
{
    std::vector<std::string> values;
    for (int i = 0; i < stats.Items().Count(); ++i)
        values.push_back(stats.Items().Item(i)->Name + "=" + stats.Items().Item(i)->Value);
    return values;
}

// Compares a monitor loaded only from `from` onward with one loaded whole. Both must give
// identical summaries, and a later, longer period must make the tail copy read the entire file.
TEST_F(StatisticsTest, SelectSinceReadsTheTailThatCoversThePeriod)
{
    // 200,000 one-minute records (three tail sizes) with a failure every 1000th.
    std::vector<TRec> records;
    const uint32_t t0 = 1700000000;
    for (uint32_t i = 0; i < 200000; ++i)
        records.push_back({t0 + i * 60, 50 + i % 100, static_cast<uint8_t>(i % 1000 == 0 ? seFailed : seOK)});
    test::WriteWholeFile(stats.FileNameOf("m1"), Bytes(records));
    struct TCase
    {
        uint32_t from; // record index, or a time between two records when `between` is set
        bool between;
        int32_t atLeast; // records that must be loaded
        int32_t atMost;
    };
    const std::vector<TCase> cases = {
        {199990, false, 10, 65536},      // the last few minutes: the first tail is enough
        {150000, true, 50000, 65536},    // between two records: the one before is loaded too
        {100000, false, 100000, 524288}, // the first tail is too short: a longer one
        {0, false, 200000, 200000},      // from the file's first record: all of it
    };
    for (const TCase& c : cases)
    {
        // For the second case, from = t0 + 9,000,030. That lies between records 150000 and 150001,
        // so at least records 150000..199999, which is 50000 of them, must be loaded.
        const uint32_t from = t0 + c.from * 60 + (c.between ? 30 : 0);
        // This is 60 seconds after the last record's time, t0 + 11,999,940.
        const uint32_t to = t0 + 200000 * 60;
        TStatistics full;
        full.SetFolder(stats.Folder());
        full.SelectMonitor("m1");
        full.Summarize(from, to);
        TStatistics tail;
        tail.SetFolder(stats.Folder());
        tail.SelectMonitorSince("m1", from);
        EXPECT_GE(tail.RecordCount(), c.atLeast) << c.from;
        EXPECT_LE(tail.RecordCount(), c.atMost) << c.from;
        tail.Summarize(from, to);
        EXPECT_EQ(ItemValues(tail), ItemValues(full)) << c.from;
        // A summary of a longer period reads further back first.
        full.Summarize(t0 + 600, to);
        tail.Summarize(t0 + 600, to);
        EXPECT_EQ(tail.RecordCount(), 200000) << c.from;
        EXPECT_EQ(ItemValues(tail), ItemValues(full)) << c.from;
    }
}

struct TFindCase
{
    uint32_t time;
    bool lower;
    int32_t expected;
};

// An empty copy gives -1. With one record, both searches give 0 whatever the time.
TEST_F(StatisticsTest, FindIndexFollowsTheBinarySearch)
{
    EXPECT_EQ(stats.FindIndex(5, true), -1);
    Load({{10, 0, 4}});
    EXPECT_EQ(stats.FindIndex(5, true), 0);
    EXPECT_EQ(stats.FindIndex(50, false), 0);

    // Times compare as unsigned: 0xF0000000 is the latest.
    Load({{10, 0, 4}, {20, 0, 4}, {30, 0, 4}, {40, 0, 4}, {50, 0, 4}, {0xF0000000, 0, 4}});
    // The table pins the exact results, including ones at the ends that are not the nearest
    // record. An exact match on the last record gives 4 for the lower search, and a time before
    // every record gives 1 for the upper one.
    const TFindCase cases[] = {
        {5, true, 0},  {5, false, 1},  {10, true, 0},         {10, false, 0},
        {25, true, 1}, {25, false, 2}, {30, true, 2},         {30, false, 2},
        {45, true, 3}, {45, false, 4}, {0xF0000000, true, 4}, {0xF0000000, false, 5},
        {60, true, 4}, {60, false, 5}, {0xFFFFFFFF, true, 4}, {0xFFFFFFFF, false, 5},
    };
    for (const TFindCase& c : cases)
        EXPECT_EQ(stats.FindIndex(c.time, c.lower), c.expected) << c.time << (c.lower ? " lower" : " upper");
}

TEST(StatDurationText, PartsAndPercentages)
{
    // Zero seconds give "N/A". Zero parts are left out, and a nonzero period adds a percentage
    // rounded half up. For example, 2 of 3 seconds is 66.7%, shown as 67%, and 1 of 201 is 0.497%,
    // shown as 0%.
    const struct
    {
        uint64_t seconds;
        uint64_t period;
        const char* expected;
    } cases[] = {
        {0, 100, "N/A"},
        {2 * 86400 + 3 * 3600 + 5, 0, "2d 3h 5s"},
        {3 * 3600 + 5, 4 * (3 * 3600 + 5), "3h 5s (25%)"},
        {59, 0, "59s"},
        {60, 0, "1m"},
        {86400, 86400, "1d (100%)"},
        {1, 200, "1s (1%)"}, // 0.5 rounds up
        {1, 201, "1s (0%)"},
        {2, 3, "2s (67%)"},
        {90061, 0, "1d 1h 1m 1s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatDurationText(c.seconds, c.period), c.expected) << c.seconds << "/" << c.period;
}

// One row of the summary table: the records to load, the period passed to `Summarize`, and a
// subset of the expected item values.
struct TSummaryCase
{
    const char* name;
    std::vector<TRec> records;
    uint32_t from;
    uint32_t to;
    // Expected values; an empty map means no summary.
    std::map<std::string, std::string> expected;
};

class StatisticsSummary : public StatisticsTest, public testing::WithParamInterface<TSummaryCase>
{
};

// Checks only the named items, but any non-empty summary must hold exactly ten.
TEST_P(StatisticsSummary, MatchesTable)
{
    const TSummaryCase& c = GetParam();
    Load(c.records);
    stats.Summarize(c.from, c.to);
    const auto values = Values();
    if (c.expected.empty())
    {
        EXPECT_TRUE(values.empty());
        return;
    }
    ASSERT_EQ(values.size(), 10u);
    for (const auto& [name, value] : c.expected)
        EXPECT_EQ(values.at(name), value) << name;
}

// Base time shared by the summary table and the later tests.
const uint32_t T0 = 1700000000;

// Worked numbers for "EveryCategory", whose period is 1000 s. The OK record at T0-50 is clipped to
// 100 s of normal time, and with T0+500..600 this makes 200 s. Kind 6 gives 100 s of failed time,
// kind 5 30 s of configuration time, kinds 7 and 8 give 30 + 40 s of internet time, and kind 9 100
// s of maintenance. Kind 3 counts nowhere, so active time is 500 s. The ticks come only from the
// two OK records, 7 and 3, giving 3, 5 and 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatisticsSummary,
    testing::Values(
        TSummaryCase{"NoRecords", {}, T0, T0 + 100, {}},
        // Both searches land on the only record.
        TSummaryCase{"SingleRecord", {{T0 + 10, 5, 4}}, T0, T0 + 100, {}},
        TSummaryCase{"EmptyPeriod", {{T0, 5, 4}, {T0 + 10, 5, 4}}, T0 + 5, T0 + 5, {}},
        TSummaryCase{"ReversedPeriod", {{T0, 5, 4}, {T0 + 10, 5, 4}, {T0 + 20, 5, 4}}, T0 + 15, T0 + 5, {}},
        TSummaryCase{"TwoRecordsBeforePeriod",
                     {{T0, 5, 6}, {T0 + 10, 5, 6}},
                     T0 + 100,
                     T0 + 200,
                     {{"Period", "1m 40s"},
                      {"ActiveTime", "N/A"},
                      {"NormalTime", "N/A"},
                      {"FailedTime", "N/A"},
                      {"MinTick", "N/A"}}},
        // Ten one-minute OK results, then the program stops: the time after the stop counts nowhere.
        TSummaryCase{"OkThenStopped",
                     {{T0, 10, 4},
                      {T0 + 60, 20, 4},
                      {T0 + 120, 30, 4},
                      {T0 + 180, 40, 4},
                      {T0 + 240, 50, 4},
                      {T0 + 300, 60, 4},
                      {T0 + 360, 70, 4},
                      {T0 + 420, 80, 4},
                      {T0 + 480, 90, 4},
                      {T0 + 540, 100, 4},
                      {T0 + 600, 0, 1},
                      {T0 + 1200, 0, 0},
                      {T0 + 1300, 0, 4}},
                     T0,
                     T0 + 1200,
                     {{"Period", "20m"},
                      {"ActiveTime", "10m (50%)"},
                      {"NormalTime", "10m (50%)"},
                      {"FailedTime", "N/A"},
                      {"MinTick", "10"},
                      {"AvgTick", "55"},
                      {"MaxTick", "100"}}},
        // The OK record that opens the first segment lies before the period and still counts its response;
        // the segment opened by the last record inside the period is not counted.
        TSummaryCase{"EveryCategory",
                     {{T0 - 50, 7, 4},
                      {T0 + 100, 999, 6},
                      {T0 + 200, 0, 5},
                      {T0 + 230, 0, 7},
                      {T0 + 260, 0, 8},
                      {T0 + 300, 0, 9},
                      {T0 + 400, 0, 3},
                      {T0 + 500, 3, 4},
                      {T0 + 600, 0, 6}},
                     T0,
                     T0 + 1000,
                     {{"Period", "16m 40s"},
                      {"ActiveTime", "8m 20s (50%)"},
                      {"NormalTime", "3m 20s (20%)"},
                      {"FailedTime", "1m 40s (10%)"},
                      {"ConfigTime", "30s (3%)"},
                      {"InetTime", "1m 10s (7%)"},
                      {"Maintenance", "1m 40s (10%)"},
                      {"MinTick", "3"},
                      {"AvgTick", "5"},
                      {"MaxTick", "7"}}},
        // A period ending after the last record leaves the time after it uncounted.
        TSummaryCase{"PeriodPastLastRecord",
                     {{T0, 4, 4}, {T0 + 100, 8, 4}},
                     T0,
                     T0 + 400,
                     {{"NormalTime", "1m 40s (25%)"}, {"MinTick", "4"}, {"MaxTick", "4"}}},
        // A segment cut at both ends of the period.
        TSummaryCase{"ClippedSegment",
                     {{T0, 4, 6}, {T0 + 1000, 0, 6}, {T0 + 2000, 0, 6}},
                     T0 + 100,
                     T0 + 400,
                     {{"FailedTime", "5m (100%)"}, {"ActiveTime", "5m (100%)"}}},
        // Records out of order: segments whose end precedes their start add nothing; unknown kinds open none.
        TSummaryCase{"OutOfOrderAndUnknownKinds",
                     {{T0, 1, 4}, {T0 + 500, 2, 4}, {T0 + 100, 3, 200}, {T0 + 200, 4, 6}, {T0 + 900, 0, 1}},
                     T0,
                     T0 + 1000,
                     {{"NormalTime", "8m 20s (50%)"}, {"FailedTime", "11m 40s (70%)"}, {"AvgTick", "1"}}}),
    [](const testing::TestParamInfo<TSummaryCase>& param) { return std::string(param.param.name); });

// A non-empty summary lists its ten items in a fixed order. The item "Period" has an empty hint.
TEST_F(StatisticsTest, ItemsCarryNamesCaptionsAndHintsInOrder)
{
    Load({{T0, 1, 4}, {T0 + 10, 1, 4}});
    stats.Summarize(T0, T0 + 10);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Period", "Selected Period"},
        {"ActiveTime", "Monitor Active"},
        {"NormalTime", "Server Uptime"},
        {"FailedTime", "Server Downtime"},
        {"ConfigTime", "Configuration Errors"},
        {"InetTime", "Internet Connection Problems"},
        {"Maintenance", "Scheduled Maintenance"},
        {"MinTick", "Minimum Response Time"},
        {"AvgTick", "Average Response Time"},
        {"MaxTick", "Maximun Response Time"},
    };
    ASSERT_EQ(stats.Items().Count(), 10);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(stats.Items().Item(i)->Name, expected[static_cast<size_t>(i)].first);
        EXPECT_EQ(stats.Items().Item(i)->Caption, expected[static_cast<size_t>(i)].second);
    }
    EXPECT_EQ(stats.Items().FindItem("Maintenance")->Hint, "The maintenance intervals within the selected period");
    EXPECT_EQ(stats.Items().FindItem("ConfigTime")->Hint,
              "The time interval within the selected<br>period when the server checks were failed because<br>of the "
              "monitor configuration errors");
    EXPECT_EQ(stats.Items().FindItem("Period")->Hint, "");
    // The single OK segment T0..T0+10 fills the whole 10-second period.
    EXPECT_EQ(stats.Items().FindItem("NormalTime")->Value, "10s (100%)");
}

TEST_F(StatisticsTest, TargetGetsTemplateFieldsWithRowSuffix)
{
    // The OK segment T0..T0+30 gives 30 s of the 60-second period as normal time, and the kind-6
    // segment gives the other 30 s as failed time. The maximum tick is the OK response of 12.
    Load({{T0, 12, 4}, {T0 + 30, 0, 6}, {T0 + 60, 0, 1}});
    TOptionsList target;
    // Target fields are "Stat_", the field name and "_" with the row number. The maintenance item
    // is written as "Stat_MaintenanceTime".
    stats.Summarize(T0, T0 + 60, 3, &target);
    EXPECT_EQ(target.ReadString("Stat_Period_3"), "1m");
    EXPECT_EQ(target.ReadString("Stat_NormalTime_3"), "30s (50%)");
    EXPECT_EQ(target.ReadString("Stat_FailedTime_3"), "30s (50%)");
    EXPECT_EQ(target.ReadString("Stat_MaintenanceTime_3"), "N/A");
    EXPECT_EQ(target.ReadString("Stat_MaxTick_3"), "12");
    EXPECT_EQ(target.Count(), 10);

    TOptionsList plain;
    // A period of 0..0 reuses the stored one, and row -1 adds no suffix.
    stats.Summarize(0, 0, -1, &plain); // the stored period
    EXPECT_EQ(plain.ReadString("Stat_ActiveTime"), "1m (100%)");
    EXPECT_EQ(plain.Count(), 10);

    // An empty summary writes nothing.
    TOptionsList none;
    // The empty period yields no items and no fields, yet it still becomes the stored period.
    stats.Summarize(T0 + 5, T0 + 5, 0, &none);
    EXPECT_EQ(none.Count(), 0);
    EXPECT_EQ(stats.PeriodFrom(), T0 + 5);
}

TEST_F(StatisticsTest, StoredPeriodCarriesOverToTheNextMonitorAndNotifies)
{
    int changes = 0;
    // `OnChange` receives the statistics object itself. It fires once per `SelectMonitor` and once
    // per `Clear`.
    stats.OnChange = [&](TStatistics& sender)
    {
        EXPECT_EQ(&sender, &stats);
        ++changes;
    };
    test::WriteWholeFile(stats.FileNameOf("m2"), Bytes({{T0, 1, 6}, {T0 + 40, 0, 1}}));
    Load({{T0, 1, 4}, {T0 + 20, 0, 1}});
    stats.Summarize(T0, T0 + 40);
    EXPECT_EQ(Values()["NormalTime"], "20s (50%)");
    const int before = changes;
    // The stored period T0..T0+40 is applied to m2. m2's kind-6 record covers all 40 seconds of
    // it.
    stats.SelectMonitor("m2");
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(Values()["FailedTime"], "40s (100%)");
    stats.Clear();
    EXPECT_EQ(changes, before + 2);
    EXPECT_EQ(stats.Items().Count(), 0);
}

TEST_F(StatisticsTest, AppendToCurrentMonitorGrowsTheCopy)
{
    // Summarizing before any monitor is selected only stores the period, here T0..T0+100.
    stats.Summarize(T0, T0 + 100);
    stats.SelectMonitor("m1");
    // "M1" matches the current monitor in any case, so the copy grows. "other" is written to its
    // own file only.
    stats.AddEvent("M1", seOK, T0, 5);
    stats.AddEvent("other", seOK, T0, 5);
    stats.AddEvent("m1", seFailed, T0 + 50, 0);
    EXPECT_EQ(stats.RecordCount(), 2);
    stats.Summarize(0, 0);
    // The OK segment T0..T0+50 is half of the stored 100-second period.
    EXPECT_EQ(Values()["NormalTime"], "50s (50%)");
}

// With no records, the scale still spans the stored period and its maximum is 9.
TEST_F(StatisticsTest, ScaleIgnoresFailedResponses)
{
    stats.Summarize(T0, T0 + 100);
    uint32_t from = 0;
    uint32_t to = 0;
    int64_t maximum = 0;
    stats.GetScale(from, to, maximum);
    EXPECT_EQ(from, T0);
    EXPECT_EQ(to, T0 + 100);
    EXPECT_EQ(maximum, 9); // 9 × 1.01 rounds to 9

    // The responses of kinds 6, 7 and 8 are ignored. The largest remaining one is 300, and 300 ×
    // 1.01 = 303.
    Load({{T0, 200, 4}, {T0 + 10, 5000, 6}, {T0 + 20, 6000, 7}, {T0 + 30, 7000, 8}, {T0 + 40, 300, 9}});
    stats.Summarize(T0, T0 + 40);
    stats.GetScale(from, to, maximum);
    EXPECT_EQ(maximum, 303);
}

// Each record of kind 4..9 opens a segment up to the next record's time. The kind-2 record at
// T0+30 opens none, and the kind-1 record at T0+70 only ends the last segment. Kinds 7 and 8 share
// one colour.
TEST_F(StatisticsTest, SegmentsCarryKindColourAndResponse)
{
    Load({{T0, 11, 4},
          {T0 + 10, 0, 5},
          {T0 + 20, 0, 6},
          {T0 + 30, 0, 2},
          {T0 + 40, 0, 7},
          {T0 + 50, 0, 8},
          {T0 + 60, 0, 9},
          {T0 + 70, 0, 1}});
    // `BeginSegments` returns the current identity, which `NextSegment` expects back.
    const std::string uin = stats.BeginSegments(T0, T0 + 70);
    EXPECT_EQ(uin, "m1");
    std::vector<TStatSegment> segments;
    TStatSegment segment;
    while (stats.NextSegment(uin, segment))
        segments.push_back(segment);
    const std::vector<std::tuple<uint32_t, uint32_t, int, uint32_t>> expected = {
        {T0, T0 + 10, 4, 0x008000},      {T0 + 10, T0 + 20, 5, 0xFFFF00}, {T0 + 20, T0 + 30, 6, 0xFF0000},
        {T0 + 40, T0 + 50, 7, 0xFF8040}, {T0 + 50, T0 + 60, 8, 0xFF8040}, {T0 + 60, T0 + 70, 9, 0x000080}};
    ASSERT_EQ(segments.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(segments[i].Start, std::get<0>(expected[i]));
        EXPECT_EQ(segments[i].End, std::get<1>(expected[i]));
        EXPECT_EQ(segments[i].Kind, std::get<2>(expected[i]));
        EXPECT_EQ(segments[i].Color, std::get<3>(expected[i]));
    }
    EXPECT_EQ(segments[0].Response, 11u);
    // Once the iteration has ended, further calls keep returning false.
    EXPECT_FALSE(stats.NextSegment(uin, segment));
}

TEST_F(StatisticsTest, LastPendingSegmentReachesNowOnlyPastTheFinalRecord)
{
    // The kind-6 record is final, so its segment has no next record to end at.
    Load({{T0, 7, 4}, {T0 + 10, 0, 6}});
    TStatSegment segment;
    // The period reaches past the final record: its segment runs up to now.
    std::string uin = stats.BeginSegments(T0, T0 + 1000);
    ASSERT_TRUE(stats.NextSegment(uin, segment));
    EXPECT_EQ(segment.End, T0 + 10);
    // The end of the last segment is taken from the clock during the call, so it is bracketed by
    // two readings.
    const uint32_t before = LocalUnixNow();
    ASSERT_TRUE(stats.NextSegment(uin, segment));
    EXPECT_EQ(segment.Start, T0 + 10);
    EXPECT_EQ(segment.Kind, seFailed);
    EXPECT_GE(segment.End, before);
    EXPECT_LE(segment.End, LocalUnixNow());
    EXPECT_FALSE(stats.NextSegment(uin, segment));

    // A foreign identity ends the iteration at once.
    uin = stats.BeginSegments(T0, T0 + 1000);
    EXPECT_FALSE(stats.NextSegment("m2", segment));

    // A period ending before the final record stops at the record after it.
    Load({{T0, 7, 4}, {T0 + 10, 0, 6}, {T0 + 20, 0, 4}, {T0 + 30, 0, 4}});
    // The period ends at T0+15, so iteration stops after the segment that the record at T0+20
    // ends. That gives two segments.
    uin = stats.BeginSegments(T0, T0 + 15);
    int count = 0;
    while (stats.NextSegment(uin, segment))
        ++count;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(segment.End, T0 + 20);
}

TEST_F(StatisticsTest, RandomCorruptFilesAreReadWithoutHarm)
{
    // A fixed seed makes every run see the same files.
    std::mt19937 random(20240611);
    for (int round = 0; round < 200; ++round)
    {
        std::string bytes(random() % 400, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        test::WriteWholeFile(stats.FileNameOf("m1"), bytes);
        stats.Clear();
        stats.SelectMonitor("m1");
        // Every whole 10-byte chunk is counted, whatever its checksum or kind.
        ASSERT_EQ(stats.RecordCount(), static_cast<int32_t>(bytes.size() / 10));
        const uint32_t from = static_cast<uint32_t>(random());
        const uint32_t to = static_cast<uint32_t>(random());
        TOptionsList target;
        stats.Summarize(from, to, 0, &target);
        // Random periods, reversed ones included, give either no summary or all ten items.
        EXPECT_TRUE(stats.Items().Count() == 0 || stats.Items().Count() == 10);
        uint32_t f = 0;
        uint32_t t = 0;
        int64_t maximum = 0;
        stats.GetScale(f, t, maximum);
        EXPECT_GE(maximum, 9);
        const std::string uin = stats.BeginSegments(from, to);
        TStatSegment segment;
        int guard = 0;
        // At most 39 records are loaded, so reaching 100 segments would mean the iteration never
        // ends.
        while (stats.NextSegment(uin, segment) && guard < 100)
        {
            EXPECT_GE(segment.Kind, 4);
            EXPECT_LE(segment.Kind, 9);
            ++guard;
        }
        EXPECT_LT(guard, 100);
    }
}

TEST(StatTime, LocalClockSecondsSinceEpoch)
{
    // The argument counts days. Each day past `kUnixEpochDay` adds 86400 seconds, so 1.5 days
    // gives 129600.
    EXPECT_EQ(LocalUnixSeconds(kUnixEpochDay), 0u);
    EXPECT_EQ(LocalUnixSeconds(kUnixEpochDay + 1.5), 129600u);
    EXPECT_EQ(LocalUnixSeconds(EncodeDateTime(2024, 3, 1, 12, 0, 0)), 1709294400u);
    // Times before the epoch clamp to 0, and times past the 32-bit range clamp to 4294967295.
    EXPECT_EQ(LocalUnixSeconds(0.0), 0u);
    EXPECT_EQ(LocalUnixSeconds(kUnixEpochDay + 60000.0), 4294967295u);
}

} // namespace
