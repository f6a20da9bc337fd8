/*
 * Collects the date and time fields of `t` into a name-to-value list and hands it to
 * SubstituteMarkers, which replaces each "{{Name}}" in `text`. The fields of the day before come
 * from decoding `t - 1`, so the date routines carry that step across month and year ends. The
 * previous month is worked out by hand, with only the January wrap to handle.
 */
#include "text/unitDateMacros.h"

#include "config/unitOptionsList.h"
#include "text/unitSubstitutions.h"

#include <string>

namespace wardlark
{

std::string ExpandDateMacros(std::string_view text, TDateTime t)
{
    const TDateParts parts = DecodeDateTime(t);
    // Decoding the moment one day earlier gives the right PrevDay, PrevDaysMonth and PrevDaysYear
    // even on the first of a month or year.
    const TDateParts dayBefore = DecodeDateTime(t - 1);
    int monthBefore = parts.month - 1;
    int monthBeforesYear = parts.year;
    // January wraps to the prior year: 2014-01 gives monthBefore 0, which becomes 12 with
    // monthBeforesYear 2013.
    if (monthBefore < 1)
    {
        monthBefore = 12;
        --monthBeforesYear;
    }
    TOptionsList values;
    values.WriteString("DateTime", FormatDateTime("yyyy-mm-dd hh-nn-ss", t));
    values.WriteString("Date", FormatDateTime("yyyy-mm-dd", t));
    values.WriteString("Time", FormatDateTime("hh-nn-ss", t));
    values.WriteString("Year", std::to_string(parts.year));
    values.WriteString("PrevYear", std::to_string(parts.year - 1));
    values.WriteString("Month", std::to_string(parts.month));
    values.WriteString("PrevMonth", std::to_string(monthBefore));
    values.WriteString("PrevMonthsYear", std::to_string(monthBeforesYear));
    values.WriteString("Day", std::to_string(parts.day));
    values.WriteString("PrevDay", std::to_string(dayBefore.day));
    values.WriteString("PrevDaysMonth", std::to_string(dayBefore.month));
    values.WriteString("PrevDaysYear", std::to_string(dayBefore.year));
    values.WriteString("Hour", std::to_string(parts.hour));
    values.WriteString("Minute", std::to_string(parts.minute));
    values.WriteString("Second", std::to_string(parts.second));
    values.WriteString("DayOfYear", std::to_string(DayOfYear(t)));
    values.WriteString("WeekOfYear", std::to_string(WeekOfYear(t)));
    return SubstituteMarkers(text, values, "{{", "}}");
}

} // namespace wardlark
