/*
 * Checks the date routines against fixed calendar facts: day of year and ISO week, zone offset
 * text, the local offset under POSIX TZ rules, RFC 822 text, conversions between TDateTime and
 * Unix seconds, duration text and pattern formatting. A TDateTime is a count of days:
 * FromUnixTime(0) is kUnixEpochDay and one day earlier is kUnixEpochDay - 1, so every offset here
 * is a fraction of a day (hours / 24). Tests that depend on the local zone use a fixture that
 * switches the process zone freely and puts the previous one back when the test ends.
 */
#include "support/unitDateRoutines.h"
#include "testFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace wardlark
{
namespace
{

// POSIX TZ rules with summer time: the northern zone is expected at +1 in January and +2 in July,
// the southern one at +11 in January and +10 in July, so both directions of the seasonal switch
// are covered.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kEasternAustralia = "AEST-10AEDT,M10.1.0,M4.1.0/3";

// Switches the process's time zone for one test and restores the previous one afterwards.
class DateRoutinesZoneTest : public ::testing::Test
{
protected:
    // Switching goes through TScopedTimeZone, so the zone_ member can restore the zone that was in
    // force before the test.
    static void UseZone(const char* zone) { test::TScopedTimeZone::Use(zone); }

private:
    test::TScopedTimeZone zone_;
};

// An ISO week belongs to the year that holds its Thursday: 1 Jan 2027, a Friday, is still week 53
// of 2026, while 30 Dec 2024, a Monday, already opens week 1 of 2025.
TEST(DateRoutinesTest, DayAndIsoWeekOfYear)
{
    const struct
    {
        int year, month, day, dayOfYear, week;
    } cases[] = {
        {2026, 1, 1, 1, 1},                           // a Thursday: week 1
        {2027, 1, 1, 1, 53},                          // a Friday: still the last week of 2026
        {2024, 12, 30, 365, 1},                       // a Monday in the first week of 2025
        {2024, 12, 31, 366, 1},                       // leap year
        {2026, 12, 31, 365, 53}, {2021, 1, 3, 3, 53}, // a Sunday at the end of 2020's last week
    };
    for (const auto& c : cases)
    {
        // A time of 12:30 checks that the fraction of the day does not move the date.
        const TDateTime t = EncodeDateTime(c.year, c.month, c.day, 12, 30);
        EXPECT_EQ(DayOfYear(t), c.dayOfYear) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(WeekOfYear(t), c.week) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(DateRoutinesTest, ZoneText)
{
    struct Case
    {
        bool allowGMT;
        double hours;
        const char* expected;
    };
    const Case cases[] = {
        {true, 0, "GMT"},
        {false, 0, "+0000"},
        {true, 1, "+0100"},
        {false, 2, "+0200"},
        {false, -5, "-0500"},
        {false, -5.5, "-0530"},
        {false, 5.75, "+0545"},
        {false, 14, "+1400"},
        // A rounding error just below zero is still zero minutes, not "-0000".
        {false, -1e-9, "+0000"},
        {true, -1e-9, "GMT"},
    };
    // Only the zero offset depends on allowGMT; other offsets print as sign, two-digit hours and
    // two-digit minutes, e.g. -5.5 hours gives "-0530" and 5.75 hours gives "+0545".
    for (const Case& c : cases)
        EXPECT_EQ(ZoneText(c.allowGMT, c.hours / 24.0), c.expected) << c.allowGMT << " " << c.hours;
}

TEST_F(DateRoutinesZoneTest, LocalOffsetFollowsTheZone)
{
    UseZone("EST5");
    // In POSIX notation "EST5" lies five hours west of UTC, so its offset is negative; "IST-5:30"
    // lies east and is positive.
    EXPECT_DOUBLE_EQ(LocalOffset(), -5.0 / 24.0);
    UseZone("UTC0");
    EXPECT_DOUBLE_EQ(LocalOffset(), 0.0);
    UseZone("IST-5:30");
    EXPECT_DOUBLE_EQ(LocalOffset(), 5.5 / 24.0);
}

TEST_F(DateRoutinesZoneTest, LocalOffsetAtUsesTheRulesOfThatDate)
{
    struct Case
    {
        const char* zone;
        int month;
        double hours;
    };
    const Case cases[] = {
        {kCentralEurope, 1, 1},     {kCentralEurope, 7, 2}, {kEasternAustralia, 1, 11},
        {kEasternAustralia, 7, 10}, {"EST5", 7, -5},
    };
    for (const Case& c : cases)
    {
        UseZone(c.zone);
        // The offset is taken at noon on the 15th of the month, not at the current moment, so the
        // result depends on the rules in force at that date.
        EXPECT_DOUBLE_EQ(LocalOffsetAt(EncodeDateTime(2026, c.month, 15, 12)), c.hours / 24.0)
            << c.zone << " month " << c.month;
    }
}

TEST_F(DateRoutinesZoneTest, RFC822Date)
{
    UseZone("EST5");
    // Day name, day of month without a leading zero, month abbreviation, four-digit year, time,
    // then zone text that never uses "GMT".
    EXPECT_EQ(RFC822Date(EncodeDateTime(2026, 1, 5, 8, 3, 0)), "Mon, 5 Jan 2026 08:03:00 -0500");
    UseZone(kCentralEurope);
    EXPECT_EQ(RFC822Date(EncodeDateTime(2026, 12, 9, 23, 53, 39)), "Wed, 9 Dec 2026 23:53:39 +0100");
    // A summer date carries the summer offset whatever the season is now.
    EXPECT_EQ(RFC822Date(EncodeDateTime(2026, 7, 1, 0, 0, 5)), "Wed, 1 Jul 2026 00:00:05 +0200");
    UseZone("UTC0");
    EXPECT_EQ(RFC822Date(EncodeDateTime(2024, 2, 29, 12, 0, 0)), "Thu, 29 Feb 2024 12:00:00 +0000");
}

TEST_F(DateRoutinesZoneTest, ToUnixTime)
{
    struct Case
    {
        const char* zone;
        TDateTime local;
        int64_t expected;
    };
    // Each input is local time in its zone: 19:00:10 on 31 Dec 1969 at UTC-5 is 00:00:10 UTC, so
    // 10 seconds. The 600 ms case gives 11, so the fraction of a second is not truncated. The 1899
    // case is 18 hours before midnight of 30 Dec 1899: -2209161600 - 64800 = -2209226400.
    const Case cases[] = {
        {"EST5", EncodeDateTime(1969, 12, 31, 19, 0, 10), 10},
        {"UTC0", EncodeDateTime(1970, 1, 1, 0, 0, 10), 10},
        {"UTC0", EncodeDateTime(1970, 1, 1, 0, 0, 10, 600), 11},
        // Before the epoch the result is negative, not the distance.
        {"UTC0", EncodeDateTime(1969, 12, 31, 23, 59, 50), -10},
        // Before day 0 the date-time's fraction counts the other way.
        {"UTC0", EncodeDateTime(1899, 12, 29, 6, 0, 0), -2209226400},
        // Summer and winter dates each use their own offset.
        {kCentralEurope, EncodeDateTime(2026, 7, 1, 12, 0, 0), 1782900000},
        {kCentralEurope, EncodeDateTime(2026, 1, 15, 12, 0, 0), 1768474800},
    };
    for (const Case& c : cases)
    {
        UseZone(c.zone);
        EXPECT_EQ(ToUnixTime(c.local), c.expected) << c.zone << " " << c.local;
    }
}

TEST(DateRoutinesTest, FromUnixTime)
{
    // 86400 seconds make one day, and 1767225600 seconds is 2026-01-01 00:00.
    EXPECT_DOUBLE_EQ(FromUnixTime(0), kUnixEpochDay);
    EXPECT_NEAR(FromUnixTime(10), EncodeDateTime(1970, 1, 1, 0, 0, 10), 1e-9);
    EXPECT_DOUBLE_EQ(FromUnixTime(-86400), kUnixEpochDay - 1);
    EXPECT_DOUBLE_EQ(FromUnixTime(1767225600), EncodeDateTime(2026, 1, 1));
    EXPECT_DOUBLE_EQ(FromUnixTime(-2209226400), EncodeDateTime(1899, 12, 29, 6));
}

TEST_F(DateRoutinesZoneTest, UnixTimeRoundTripsThroughLocalTime)
{
    UseZone(kEasternAustralia);
    // localtime_r gives the wall-clock fields under the Australian rules; encoding them again and
    // converting with ToUnixTime must return the same seconds, a negative value included.
    for (const int64_t seconds : {int64_t{0}, int64_t{1775332800}, int64_t{1790000000}, int64_t{-100000000}})
    {
        const time_t moment = static_cast<time_t>(seconds);
        tm local{};
        ASSERT_NE(localtime_r(&moment, &local), nullptr);
        const TDateTime localTime = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                                   local.tm_min, local.tm_sec);
        EXPECT_EQ(ToUnixTime(localTime), seconds);
    }
}

TEST(DateRoutinesTest, DurationText)
{
    struct Case
    {
        int64_t ms;
        const char* expected;
    };
    // Hours are not wrapped at 24 (90000000 ms is 25 hours), 59999 ms truncates to 59 seconds, and
    // a negative duration gets a leading minus.
    const Case cases[] = {
        {0, "00:00:00"},        {59999, "00:00:59"},      {3723000, "01:02:03"},   {86399999, "23:59:59"},
        {90000000, "25:00:00"}, {360000000, "100:00:00"}, {-3723000, "-01:02:03"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DurationText(c.ms), c.expected) << c.ms;
}

TEST(DateRoutinesTest, FormatDateTime)
{
    const TDateTime t = EncodeDateTime(2026, 3, 7, 8, 5, 9, 45);
    struct Case
    {
        const char* pattern;
        const char* expected;
    };
    // Pattern letters are case-insensitive ("HH:NN"), single letters are not padded, quoted text
    // is copied literally, and an unclosed quote runs to the end of the pattern.
    const Case cases[] = {
        {"dd-mm-yyyy hh:nn:ss", "07-03-2026 08:05:09"},
        {"d.m.yy h:n:s", "7.3.26 8:5:9"},
        {"yyyy.mm.dd", "2026.03.07"},
        {"yyyy-mm-dd", "2026-03-07"},
        {"mmm dd", "Mar 07"},
        {"ddd", "Sat"},
        {"hh:nn:ss.zzz", "08:05:09.045"},
        {"HH:NN", "08:05"},
        {"dd/mm/yyyy", "07/03/2026"},
        {"'day' d \"of\" m", "day 7 of 3"},
        {"'unclosed", "unclosed"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(c.pattern, t), c.expected) << c.pattern;
    // 999 ms are dropped, not rounded up into the next second or day.
    EXPECT_EQ(FormatDateTime("hh:nn:ss", EncodeDateTime(2026, 1, 1, 23, 59, 59, 999)), "23:59:59");
}

} // namespace
} // namespace wardlark
