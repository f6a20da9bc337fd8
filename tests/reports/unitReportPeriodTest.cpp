/*
 * Checks ReportPeriod against a table of named periods, each with a "now" and the expected bounds.
 * Every bound is a midnight, and "to" is the midnight after the last day covered, so "Today" runs
 * from the 12th to the 13th.
 */
#include "reports/unitReportPeriod.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wardlark
{
namespace
{

TEST(ReportPeriods, EveryPeriodFromADate)
{
    struct TCase
    {
        const char* period;
        TDateTime now;
        const char* from;
        const char* to;
    };
    // 12 May 2013 is a Sunday. The week rows show that weeks start on Monday: Sunday the 12th
    // falls in the week from Monday the 6th, and so does one second past midnight on the 6th.
    const TDateTime sunday = EncodeDateTime(2013, 5, 12, 15, 0, 0);
    // "Fortnight" has no row of its own, and the table expects it to give the same bounds as
    // "Today". The 2012 row checks the month end of a leap February.
    const std::vector<TCase> cases = {
        {"Today", sunday, "2013-05-12", "2013-05-13"},
        {"Fortnight", sunday, "2013-05-12", "2013-05-13"},
        {"Yesterday", sunday, "2013-05-11", "2013-05-12"},
        {"This Week", sunday, "2013-05-06", "2013-05-13"},
        {"This Week", EncodeDateTime(2013, 5, 6, 0, 0, 1), "2013-05-06", "2013-05-13"},
        {"Previous Week", sunday, "2013-04-29", "2013-05-06"},
        {"This Month", sunday, "2013-05-01", "2013-06-01"},
        {"This Month", EncodeDateTime(2012, 2, 29, 23, 0, 0), "2012-02-01", "2012-03-01"},
        {"Previous Month", sunday, "2013-04-01", "2013-05-01"},
        {"Previous Month", EncodeDateTime(2013, 1, 15), "2012-12-01", "2013-01-01"},
        {"This Year", sunday, "2013-01-01", "2014-01-01"},
        {"Previous Year", sunday, "2012-01-01", "2013-01-01"},
        {"\"N\" Previous Days", sunday, "2013-05-05", "2013-05-12"},
    };
    for (const TCase& c : cases)
    {
        TReport report;
        report.Period = c.period;
        // PreviousDays is read only by the "N" Previous Days row. From Sunday the 12th, 7 days
        // gives 5 May to 12 May, which stops before today.
        report.PreviousDays = 7;
        TDateTime from = 0;
        TDateTime to = 0;
        ReportPeriod(report, c.now, from, to);
        // The time part is formatted too, so any hour carried over from now, such as the 15:00 of
        // the Sunday, fails the comparison.
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", from), std::string(c.from) + " 00:00:00") << c.period;
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", to), std::string(c.to) + " 00:00:00") << c.period;
    }
}

} // namespace
} // namespace wardlark
