/*
 * Turns a report's period text and the current moment into a half-open range from .. to, counted
 * in whole days from today's midnight (the floor of now). Each named period picks its own start
 * and end. Any text it does not recognise falls back to today alone.
 */
#include "reports/unitReportPeriod.h"

#include "reports/unitDateSpec.h"

#include <cmath>

namespace wardlark
{

void ReportPeriod(const TReport& report, TDateTime now, TDateTime& from, TDateTime& to)
{
    const TDateTime today = std::floor(now);
    const TDateParts parts = DecodeDateTime(now);
    const int weekday = WeekDayOf(static_cast<int32_t>(today));
    const std::string& period = report.Period;
    if (period == "Yesterday")
    {
        from = today - 1;
        to = today;
    }
    else if (period == "This Week")
    {
        // weekday is today's day number from WeekDayOf. Subtracting it and adding one gives the
        // week's first day, and the range runs seven days from there.
        from = today - weekday + 1;
        to = from + 7;
    }
    else if (period == "Previous Week")
    {
        // This is seven days before this week's first day: (today - weekday + 1) - 7.
        from = today - weekday - 6;
        to = from + 7;
    }
    else if (period == "This Month")
    {
        from = EncodeDateTime(parts.year, parts.month, 1);
        to = from + DaysInMonth(parts.year, parts.month);
    }
    else if (period == "Previous Month")
    {
        // January wraps to month 12 of the previous year; any other month steps back by one within
        // the same year.
        const int month = parts.month == 1 ? 12 : parts.month - 1;
        const int year = parts.month == 1 ? parts.year - 1 : parts.year;
        from = EncodeDateTime(year, month, 1);
        to = from + DaysInMonth(year, month);
    }
    else if (period == "This Year")
    {
        from = EncodeDateTime(parts.year, 1, 1);
        to = EncodeDateTime(parts.year + 1, 1, 1);
    }
    else if (period == "Previous Year")
    {
        from = EncodeDateTime(parts.year - 1, 1, 1);
        to = EncodeDateTime(parts.year, 1, 1);
    }
    else if (period == kPreviousDaysPeriod)
    {
        // The range ends at today's midnight, so today itself is left out. For example,
        // PreviousDays 7 covers the seven whole days before today.
        from = today - report.PreviousDays;
        to = today;
    }
    else
    {
        from = today;
        to = today + 1;
    }
}

} // namespace wardlark
