#pragma once

#include "support/unitDateRoutines.h"

#include <string>
#include <string_view>

namespace wardlark
{

// `text` with every "{{Name}}" of the date macros replaced by the value for the local date-time
// `t`: "DateTime" (2013-05-06 14-03-09), "Date" (2013-05-06), "Time" (14-03-09), "Year",
// "PrevYear", "Month", "PrevMonth", "PrevMonthsYear" (month and year one month earlier), "Day",
// "PrevDay", "PrevDaysMonth", "PrevDaysYear" (the day before), "Hour", "Minute", "Second",
// "DayOfYear", "WeekOfYear" (ISO 8601); all but the first three without leading zeros. Names
// are matched without regard to case; any other "{{Name}}" becomes empty.
std::string ExpandDateMacros(std::string_view text, TDateTime t);

} // namespace wardlark
