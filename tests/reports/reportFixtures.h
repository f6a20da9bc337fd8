#pragma once

// Helpers shared by the tests of the reports thread and of the project's reports.

#include "reports/unitReport.h"
#include "reports/unitWeekSchedule.h"
#include "support/unitDateRoutines.h"
#include "support/unitTextRoutines.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace wardlark::test
{

// A report that is due now: daily since five days ago, from 00:00.
inline std::unique_ptr<TReport> DueReport(const std::string& name)
{
    auto report = std::make_unique<TReport>();
    report->Name = name;
    report->Enabled = true;
    report->ArchiveName = "report_{{Date}}";
    report->StartDate = std::floor(Now()) - 5;
    report->Time = 0;
    report->Recurrence = rcDaily;
    report->DailyMode = dmEveryDay;
    return report;
}

// The lines of a report log as "kind|indent|message" (the time left out).
inline std::vector<std::string> LogLines(const std::string& log)
{
    std::vector<std::string> lines;
    for (int i = 0; i < FieldCount(log, '\n'); ++i)
    {
        std::string line = Field(log, i, '\n');
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(Field(line, 0, '|') + "|" + Field(line, 1, '|') + "|" + line.substr(line.find('|', 4) + 1));
    }
    return lines;
}

} // namespace wardlark::test
