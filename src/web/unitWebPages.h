#pragma once

#include "config/unitFailure.h"
#include "config/unitOptionsList.h"
#include "config/unitWardlark.h"
#include "reports/unitReportsDataSource.h"
#include "reports/unitSummaryCache.h"
#include "server/unitFileCache.h"
#include "support/unitDateRoutines.h"
#include "support/unitMainThread.h"
#include "support/unitMutex.h"
#include "web/unitStyleSheetCache.h"

#include <string>

namespace wardlark
{

class THTTPBackendInfo;

// The period of a dynamic page or chart, read from the query fields "fryear", "frmonth",
// "frday", "frtime" and "toyear", "tomonth", "today", "totime" (local date and hour), with
// yesterday (now minus one day) and now as the defaults. Years are kept between 2009 and the
// current year, months between 1 and 12, days within their month, hours at most 24; a "from"
// that is no valid date and hour becomes now minus one day, a "to" that is none (or lies before
// "from") becomes "from" plus one day. The final numbers are written back into `fields`, each
// with a selection field ("selfry2011" = "selected" ...) for the page's selection lists; the
// lists' choices are published too ("FrYearOpt_<n>", "FrMonthOpt_<n>", "FrDayOpt_<n>",
// "FrTimeOpt_<n>" and the "To..." ones: the year, "Jan" ... "Dec", the day, "00:00" ...
// "23:00", choice 0 under the plain name; "FrYearSel_<n>" ... := "selected" for the chosen
// one), and "FrDate" and "ToDate" as local date-time texts.
struct TDateRange
{
    TDateTime from = 0;
    TDateTime to = 0;
};
TDateRange ReadDateRange(TOptionsList& fields, TDateTime now);

// The request handler of the embedded web server: the index of all monitors, the page of one
// monitor for a period, the style sheet, the icons of the shared folder's "reports/images/" and
// the chart of a monitor as PNG.
//
// Routes, on the URL as received:
//   "/" and "/index.htm"                      index page
//   "/<uin>.htm..."                           page of the monitor <uin> (404 when unknown)
//   "/default.css"                            style sheet
//   "/images/<name>.png..." without ".."      the icon <name>.png, else the chart of the monitor
//                                             <name> (404 when no monitor has that UIN)
//   anything else                             404
//
// The style sheet is rendered once and kept until its template or the report colours change;
// icons are kept in memory (TFileCache) and read again when their file changes; the index
// page keeps its rows' statistics summaries until their files change (TSummaryCache, which
// watches the statistics folder so that a page examines only the files changed since the last).
//
// Thread safety: HandleWebRequest runs on the server's connection threads, several at once.
// Pages read project data only through calls run on the main thread, during which the
// connection thread waits. The index page copies a few fields of each monitor there and is
// then built on the connection thread, several at once; monitor pages and charts take the web
// lock, so one of them runs at a time. The style sheet and the icons need neither. The data
// source and the dispatcher must outlive the object.
class TWebPages
{
public:
    TWebPages(IMainThreadDispatcher& dispatcher, IReportsDataSource& source, std::string sharedFolder,
              std::string dataFolder);

    void HandleWebRequest(THTTPBackendInfo& info);
    // Releases the requests waiting for the main thread (they end with 503) and refuses later
    // main-thread calls. The owner calls it on the main thread before it stops the server, so
    // that the server's threads can end while the main thread waits for them.
    void Cancel();

private:
    void ServeIndex(THTTPBackendInfo& info);
    void ServeMonitorPage(THTTPBackendInfo& info, const std::string& uin);
    void ServeStyleSheet(THTTPBackendInfo& info);
    void ServeImage(THTTPBackendInfo& info, const std::string& name);

    TMainThreadCaller caller_;
    IReportsDataSource& source_;
    const std::string sharedFolder_;
    const std::string dataFolder_;
    TStyleSheetCache styleSheet_;
    TFileCache icons_;

    TSummaryCache summaries_{true}; // of the index page's rows, watching the statistics folder

    TMutex webLock_; // serialises the monitor pages and charts
};

} // namespace wardlark
