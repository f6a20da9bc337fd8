/*
 * Checks TRecurrence's rules and the date helpers beside it, building rules with three small
 * helpers and comparing IsActiveDate, RecurrenceText, ValidationMessage and the text functions
 * against table cases. Dates are day numbers from EncodeDateTime, with the time of day as a
 * fraction, so a time part can be added to any date. As the cases show, month sets are bit masks
 * with bit n for month n, and weekday sets use bit 1 for Monday through bit 7 for Sunday.
 */
#include "reports/unitWeekSchedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace wardlark
{
namespace
{

double Day(int year, int month, int day)
{
    // Returns a whole-day value; adding a fraction to it gives a time on that day.
    return EncodeDateTime(year, month, day);
}

// A weekly rule on the given weekday bits that repeats every everyNWeeks weeks from start.
TRecurrence Weekly(double start, int32_t weekDays, int32_t everyNWeeks)
{
    TRecurrence rule;
    rule.StartDate = start;
    rule.Recurrence = rcWeekly;
    rule.WeekDays = weekDays;
    rule.EveryNWeeks = everyNWeeks;
    return rule;
}

// A monthly rule whose start is no later than any date these tests ask about. The ordinal text
// reads "week.weekday": "1.1" is the first Monday, and a week of 0 means the last, so "0.5" is the
// last Friday.
TRecurrence Monthly(int32_t months, int32_t mode, int32_t dayOfMonth, const char* ordinal = "1.1")
{
    TRecurrence rule;
    rule.StartDate = Day(2012, 1, 1);
    rule.Recurrence = rcMonthly;
    rule.Months = months;
    rule.MonthlyMode = mode;
    rule.DayOfMonth = dayOfMonth;
    rule.OrdinalWeekday = ordinal;
    return rule;
}

TRecurrence Daily(int32_t mode, int32_t everyNDays = 1)
{
    TRecurrence rule;
    rule.StartDate = Day(2013, 5, 1); // a Wednesday
    rule.Recurrence = rcDaily;
    rule.DailyMode = mode;
    rule.EveryNDays = everyNDays;
    return rule;
}

TEST(WeekScheduleTest, IsActiveDate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TRecurrence once;
    once.StartDate = Day(2013, 5, 6) + 0.75; // a time part on the start date does not matter
    TRecurrence unknown = once;
    // 4 is not a recurrence kind the rule knows, so no date is active for it.
    unknown.Recurrence = 4;
    TRecurrence badStart = once;
    badStart.StartDate = nan;
    const TRecurrence fridayFortnight = Weekly(Day(2013, 5, 3), kAllWeekDays, 2); // starts on a Friday
    // Month masks by bit number; kAllMonths covers every month.
    const int32_t may = 1 << 5, april = 1 << 4, february = 1 << 2;

    struct Case
    {
        const char* what;
        TRecurrence rule;
        double date;
        bool expected;
    };
    // Every 3 days counts from the start, so the start plus 3 is active and the start plus 4 is
    // not; zero or negative intervals never match. Day 31 never matches in April, while
    // kLastDayOfMonth follows each month's length, leap years included. "5.5" only matches in a
    // month that has five Fridays.
    const Case cases[] = {
        {"once on its day", once, Day(2013, 5, 6) + 0.1, true},
        {"once, day after", once, Day(2013, 5, 7), false},
        {"once, day before", once, Day(2013, 5, 5) + 0.99, false},
        {"unknown recurrence", unknown, Day(2013, 5, 6), false},
        {"start not a number", badStart, Day(2013, 5, 6), false},
        {"date not a number", once, nan, false},
        {"date beyond year 9999", once, 1e12, false},
        {"every day", Daily(dmEveryDay), Day(2013, 5, 2), true},
        {"every day, before start", Daily(dmEveryDay), Day(2013, 4, 30), false},
        {"weekends: Saturday", Daily(dmWeekends), Day(2013, 5, 4), true},
        {"weekends: Sunday", Daily(dmWeekends), Day(2013, 5, 5), true},
        {"weekends: Monday", Daily(dmWeekends), Day(2013, 5, 6), false},
        {"every 3 days: 3rd", Daily(dmEveryNDays, 3), Day(2013, 5, 4), true},
        {"every 3 days: 4th", Daily(dmEveryNDays, 3), Day(2013, 5, 5), false},
        {"every 0 days", Daily(dmEveryNDays, 0), Day(2013, 5, 1), false},
        {"every -2 days", Daily(dmEveryNDays, -2), Day(2013, 5, 3), false},
        {"unknown daily mode", Daily(7), Day(2013, 5, 1), false},
        // Weeks run Saturday to Friday, so the Saturday after a Friday start is already week 2.
        {"fortnight: start Friday", fridayFortnight, Day(2013, 5, 3), true},
        {"fortnight: next Saturday", fridayFortnight, Day(2013, 5, 4), false},
        {"fortnight: next Friday", fridayFortnight, Day(2013, 5, 10), false},
        {"fortnight: Saturday after", fridayFortnight, Day(2013, 5, 11), true},
        {"fortnight: Friday after", fridayFortnight, Day(2013, 5, 17), true},
        {"weekly: weekday not chosen", Weekly(Day(2013, 5, 1), 1 << 1, 1), Day(2013, 5, 7), false},
        {"weekly: Monday chosen", Weekly(Day(2013, 5, 1), 1 << 1, 1), Day(2013, 5, 6), true},
        {"weekly: Sunday chosen", Weekly(Day(2013, 5, 1), 1 << 7, 1), Day(2013, 5, 5), true},
        {"weekly: every 0 weeks", Weekly(Day(2013, 5, 1), kAllWeekDays, 0), Day(2013, 5, 1), false},
        {"day 31 in April", Monthly(april, mmDayOfMonth, 31), Day(2013, 4, 30), false},
        {"day 30 in April", Monthly(april, mmDayOfMonth, 30), Day(2013, 4, 30), true},
        {"last day of April", Monthly(april, mmDayOfMonth, kLastDayOfMonth), Day(2013, 4, 30), true},
        {"last day, leap February", Monthly(february, mmDayOfMonth, kLastDayOfMonth), Day(2012, 2, 29), true},
        {"last day, February 28th", Monthly(february, mmDayOfMonth, kLastDayOfMonth), Day(2013, 2, 28), true},
        {"day 33", Monthly(kAllMonths, mmDayOfMonth, 33), Day(2013, 1, 31), false},
        {"month not chosen", Monthly(april, mmDayOfMonth, 6), Day(2013, 5, 6), false},
        {"last Friday, five Fridays", Monthly(may, mmOrdinalWeekday, 1, "0.5"), Day(2013, 5, 31), true},
        {"last Friday, not the fourth", Monthly(may, mmOrdinalWeekday, 1, "0.5"), Day(2013, 5, 24), false},
        {"fifth Friday of May", Monthly(may, mmOrdinalWeekday, 1, "5.5"), Day(2013, 5, 31), true},
        {"fifth Friday, four Fridays", Monthly(february, mmOrdinalWeekday, 1, "5.5"), Day(2013, 2, 22), false},
        {"first Monday", Monthly(may, mmOrdinalWeekday, 1, "1.1"), Day(2013, 5, 6), true},
        {"unparsable ordinal", Monthly(may, mmOrdinalWeekday, 1, "first.monday"), Day(2013, 5, 6), false},
        {"unknown monthly mode", Monthly(may, 2, 6), Day(2013, 5, 6), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rule.IsActiveDate(c.date), c.expected) << c.what;
}

// An Easter form in the ordinal field names its own day; the month filter still applies. Western
// Easter: 8 April 2012, 31 March 2013, 20 April 2014; Orthodox Easter 2013: 5 May.
TEST(WeekScheduleTest, EasterFormsInTheMonthlyRule)
{
    // "weaster-2" is two days before the western date and "+50" is fifty days after it, with
    // letter case ignored; "easter" uses the Orthodox date.
    const int32_t march = 1 << 3, april = 1 << 4, may = 1 << 5;
    const struct
    {
        const char* spec;
        int32_t months;
        double date;
        bool expected;
    } cases[] = {
        {"weaster-2", kAllMonths, Day(2013, 3, 29), true}, // Good Friday
        {"weaster-2", kAllMonths, Day(2013, 3, 28), false},
        {"weaster-2", kAllMonths, Day(2013, 3, 31), false},
        {"weaster-2", kAllMonths, Day(2012, 4, 6), true},
        {"weaster-2", kAllMonths, Day(2014, 4, 18), true},
        {"weaster", march, Day(2013, 3, 31), true},
        {"weaster", april, Day(2013, 3, 31), false}, // Easter Sunday 2013 is not in April
        {"weaster", april, Day(2014, 4, 20), true},
        {"WEaster+1", kAllMonths, Day(2013, 4, 1), true},   // Easter Monday, any case
        {"weaster+50", kAllMonths, Day(2013, 5, 20), true}, // Whit Monday
        {"easter+1", may, Day(2013, 5, 6), true},           // Orthodox
        {"easter+1", may, Day(2013, 4, 1), false},
        {"easter", kAllMonths, Day(2013, 5, 5), true},
        {"weaster", kAllMonths, Day(2051, 4, 16), false}, // beyond the tables
        // The other forms still get the month appended.
        {"0.5", may, Day(2013, 5, 31), true},
        {"5.5", kAllMonths, Day(2013, 3, 29), true},
        {"1.1", kAllMonths, Day(2013, 4, 1), true},
        {"easter.1", kAllMonths, Day(2013, 5, 5), false}, // a "." makes it a day form
    };
    // Each spec goes into the ordinal field of a monthly rule, and the failure message shows the
    // spec with the date.
    for (const auto& c : cases)
        EXPECT_EQ(Monthly(c.months, mmOrdinalWeekday, 1, c.spec).IsActiveDate(c.date), c.expected)
            << c.spec << " on " << ShortDateText(c.date);
}

TEST(WeekScheduleTest, RecurrenceText)
{
    TRecurrence once;
    TRecurrence unknown;
    unknown.Recurrence = -1;
    struct Case
    {
        TRecurrence rule;
        const char* expected;
    };
    // An unparsable ordinal falls back to the first Monday, while week 6 leaves only the month
    // names. Unknown daily or monthly modes, and an unknown kind, give an empty text.
    const Case cases[] = {
        {once, "One time only"},
        {unknown, ""},
        {Daily(dmEveryDay), "Every day"},
        {Daily(dmWeekends), "Weekends"},
        {Daily(dmEveryNDays, 3), "Every 3 days"},
        {Daily(9), ""},
        {Weekly(0, (1 << 1) | (1 << 5) | (1 << 7), 1), "Monday, Friday, Sunday"},
        {Weekly(0, 1 << 3, 2), "Wednesday (every 2 weeks)"},
        {Monthly((1 << 1) | (1 << 3), mmDayOfMonth, 5), "Day 5 of January, March"},
        {Monthly(1 << 12, mmDayOfMonth, kLastDayOfMonth), "The last day of December"},
        {Monthly(1 << 5, mmOrdinalWeekday, 1, "0.5"), "The last Friday of May"},
        {Monthly(1 << 5, mmOrdinalWeekday, 1, "1.7"), "The first Sunday of May"},
        {Monthly(1 << 5, mmOrdinalWeekday, 1, "5.3"), "The fifth Wednesday of May"},
        {Monthly(1 << 5, mmOrdinalWeekday, 1, "x.y"), "The first Monday of May"},
        {Monthly(1 << 5, mmOrdinalWeekday, 1, "6.1"), "May"},
        {Monthly(1 << 5, 3, 1), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rule.RecurrenceText(), c.expected);
}

TEST(WeekScheduleTest, ValidationMessage)
{
    // Weekly rules need a day bit from 1 to 7, and monthly rules need at least one month bit;
    // daily rules have nothing to check here.
    EXPECT_EQ(Weekly(0, 0, 1).ValidationMessage(), "Please select the days of the week");
    EXPECT_EQ(Weekly(0, 1, 1).ValidationMessage(), "Please select the days of the week"); // bit 0 is no day
    EXPECT_EQ(Weekly(0, 1 << 2, 1).ValidationMessage(), "");
    EXPECT_EQ(Monthly(0, mmDayOfMonth, 1).ValidationMessage(), "Please select the months");
    EXPECT_EQ(Monthly(1 << 12, mmDayOfMonth, 1).ValidationMessage(), "");
    EXPECT_EQ(Daily(dmEveryDay).ValidationMessage(), "");
}

TEST(WeekScheduleTest, SplitDateTimeRoundsToTheMillisecondAndRejectsJunk)
{
    struct Case
    {
        double value;
        bool ok;
        int32_t day;
        int32_t ms;
    };
    // 0.25 of a day is 21600000 ms. A value within half a millisecond of midnight rolls over to
    // the next day with 0 ms. Accepted values end at day 2958465; beyond that, and for infinity
    // and NaN, the call returns false and both outputs read 0.
    const Case cases[] = {
        {41400.5, true, 41400, 43200000},
        {41400.0 + 86399999.6 / 86400000.0, true, 41401, 0}, // within half a millisecond of midnight
        {0, true, 0, 0},
        {-1.25, true, -1, 21600000}, // before 1899-12-30 the fraction counts away from zero
        {2958465.5, true, 2958465, 43200000},
        {2958466.5, false, 0, 0},
        {-693595.0, false, 0, 0},
        {std::numeric_limits<double>::infinity(), false, 0, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0, 0},
    };
    for (const Case& c : cases)
    {
        int32_t day = 0;
        int32_t ms = 0;
        EXPECT_EQ(SplitDateTime(c.value, day, ms), c.ok) << c.value;
        EXPECT_EQ(day, c.day) << c.value;
        EXPECT_EQ(ms, c.ms) << c.value;
    }
}

TEST(WeekScheduleTest, WeekDayAndTexts)
{
    // Week days run from 1 for Monday to 7 for Sunday and keep cycling before day 0, so day -1 is
    // 5 and day -7 is 6 again.
    EXPECT_EQ(WeekDayOf(0), 6); // 1899-12-30 was a Saturday
    EXPECT_EQ(WeekDayOf(static_cast<int32_t>(Day(2013, 5, 6))), 1);
    EXPECT_EQ(WeekDayOf(static_cast<int32_t>(Day(2013, 5, 5))), 7);
    EXPECT_EQ(WeekDayOf(-1), 5);
    EXPECT_EQ(WeekDayOf(-7), 6);
    EXPECT_EQ(ShortDateText(Day(2013, 5, 6) + 0.9), "2013-05-06");
    // NaN gives the text of day 0.
    EXPECT_EQ(ShortDateText(std::numeric_limits<double>::quiet_NaN()), "1899-12-30");
    EXPECT_EQ(TimeOfDayText(22.5 / 24), "22:30");
    EXPECT_EQ(TimeOfDayText(Day(2013, 5, 6) + 8.0 / 24), "08:00");
    // 0.99999 of a day is 86399.1 s, which lies in the last minute of the day.
    EXPECT_EQ(TimeOfDayText(0.99999), "23:59"); // rounds to midnight's minute, not to "24:00"
    // Infinity gives midnight.
    EXPECT_EQ(TimeOfDayText(std::numeric_limits<double>::infinity()), "00:00");
}

TEST(WeekScheduleTest, WrapForHtmlBreaksAt45)
{
    const TRecurrence rule = Monthly(kAllMonths, mmDayOfMonth, 1);
    // Each line holds at most 45 characters: the first is 41 long, and adding " May," would make
    // it 46, so the break comes before May; the second line stops at 44 for the same reason.
    EXPECT_EQ(WrapForHtml(rule.RecurrenceText()),
              "Day 1 of January, February, March, April,<br>May, June, July, August, September, October,<br>"
              "November, December");
    EXPECT_EQ(WrapForHtml("Every day"), "Every day");
}

} // namespace
} // namespace wardlark
