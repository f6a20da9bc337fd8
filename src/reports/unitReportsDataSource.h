#pragma once

#include "config/unitFailure.h"
#include "config/unitOptionsList.h"
#include "config/unitWardlark.h"
#include "reports/unitIndexMonitor.h"
#include "reports/unitReport.h"

#include <string>
#include <vector>

namespace wardlark
{

class TStatistics;

// What the report writers (the reports thread and the web pages) need from the program. The
// project implements it.
//
// The copy calls, GetGlobalOptions and ReportDone run on the main thread, through the
// dispatcher, while the calling thread waits for them (so they may touch the project's lists
// directly); a caller skips them when the dispatcher shuts down or it is being stopped.
// DrawChart runs on the reports thread itself and must be safe there.
class IReportsDataSource
{
public:
    virtual ~IReportsDataSource() = default;

    // Replace the target's records by copies of the project's reports, failures, monitors.
    virtual void CopyReports(TReportList& target) = 0;
    virtual void CopyFailures(TFailureList& target) = 0;
    virtual void CopyMonitors(TWardlarkList& target) = 0;
    // Copies the monitor whose UIN is `uin` (upper-case) into `target`; false, with `target`
    // unchanged, when there is none. The default copies the whole list to find it; a source
    // that can look it up directly should.
    virtual bool CopyMonitor(const std::string& uin, TWardlark& target)
    {
        TWardlarkList all;
        CopyMonitors(all);
        const auto* found = dynamic_cast<const TWardlark*>(all.FindByName(uin));
        if (found == nullptr)
            return false;
        target.Assign(*found);
        return true;
    }
    // Replaces `target` by copies of the last `count` failures and returns how many failures
    // precede them. The default copies them all (and returns 0).
    virtual int CopyRecentFailures(TFailureList& target, int count)
    {
        static_cast<void>(count);
        CopyFailures(target);
        return 0;
    }
    // Replaces `target` by the index page's copies of the project's monitors, in list order.
    // The default copies the whole list first; a source that can copy the few fields directly
    // should.
    virtual void CopyIndexMonitors(std::vector<TIndexMonitor>& target)
    {
        TWardlarkList all;
        CopyMonitors(all);
        target.clear();
        target.reserve(static_cast<size_t>(all.Count()));
        for (int i = 0; i < all.Count(); ++i)
            if (const TWardlark* monitor = all.Monitor(i))
                target.push_back(IndexMonitorOf(*monitor));
    }
    // Copies the global options into `target`.
    virtual void GetGlobalOptions(TOptionsList& target) = 0;
    // A scheduled report ran: its last-run day becomes today, its last-run log `log`.
    virtual void ReportDone(const std::string& reportName, const std::string& log) = 0;
    // The PNG picture of the chart of the reader's current monitor over the reader's stored
    // period (958 x 498 pixels); empty when it cannot be drawn.
    virtual std::string DrawChart(TStatistics& reader) = 0;
};

} // namespace wardlark
