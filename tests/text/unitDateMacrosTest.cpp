/*
 * Checks that ExpandDateMacros replaces each {{name}} placeholder in a text with a part of the
 * given date and time. Names match in any case, numeric parts carry no leading zero, the time uses
 * hyphens, and an unknown name expands to nothing.
 */
#include "text/unitDateMacros.h"

#include <vector>

#include <gtest/gtest.h>

namespace wardlark
{
namespace
{

TEST(DateMacros, ExpandEveryName)
{
    struct TCase
    {
        TDateTime t;
        const char* text;
        const char* expanded;
    };
    // Worked examples: 6 May 2013 is day 31+28+31+30+6 = 126. On 1 Jan 2014 every "previous" field
    // steps back into December 2013. On 31 Mar 2013, PrevMonth is 2 and PrevDay is 30 in month 3.
    const std::vector<TCase> cases = {
        {EncodeDateTime(2013, 5, 6, 14, 3, 9), "report_{{Date}}", "report_2013-05-06"},
        {EncodeDateTime(2013, 5, 6, 14, 3, 9), "{{DateTime}}|{{Time}}|{{date}}",
         "2013-05-06 14-03-09|14-03-09|2013-05-06"},
        {EncodeDateTime(2013, 5, 6, 14, 3, 9),
         "{{Year}}/{{PrevYear}}/{{Month}}/{{PrevMonth}}/{{PrevMonthsYear}}/{{Day}}/{{PrevDay}}/{{PrevDaysMonth}}/"
         "{{PrevDaysYear}}/{{Hour}}/{{Minute}}/{{Second}}/{{DayOfYear}}/{{WeekOfYear}}",
         "2013/2012/5/4/2013/6/5/5/2013/14/3/9/126/19"},
        {EncodeDateTime(2014, 1, 1, 0, 0, 5),
         "{{PrevMonth}}.{{PrevMonthsYear}} {{PrevDay}}.{{PrevDaysMonth}}.{{PrevDaysYear}} {{WeekOfYear}} {{Unknown}}!",
         "12.2013 31.12.2013 1 !"},
        {EncodeDateTime(2013, 3, 31, 8, 0, 0), "{{PrevMonth}} {{PrevDay}}.{{PrevDaysMonth}}", "2 30.3"},
    };
    // Streaming the template into the failure message shows which case broke.
    for (const TCase& c : cases)
        EXPECT_EQ(ExpandDateMacros(c.text, c.t), c.expanded) << c.text;
}

} // namespace
} // namespace wardlark
