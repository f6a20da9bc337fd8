#pragma once

#include "reports/unitReport.h"
#include "support/unitDateRoutines.h"

namespace wardlark
{

// The statistics period of `report` at the local date-time `now` (T = today 00:00): "Today"
// (and any unknown text) T .. T + 1; "Yesterday" T - 1 .. T; "This Week" Monday .. Monday + 7;
// "Previous Week" the Monday before .. + 7; "This Month" / "Previous Month" the first day of
// the month (of now minus one month) .. + the month's length; "This Year" / "Previous Year"
// 1 January .. 1 January of the next year; "\"N\" Previous Days" T - PreviousDays .. T.
void ReportPeriod(const TReport& report, TDateTime now, TDateTime& from, TDateTime& to);

} // namespace wardlark
