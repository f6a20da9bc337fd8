// Figures of the desktop interface with a large monitor list, on Qt's offscreen platform:
// UI-thread time per check result, time to start and show the main window, filter and sort
// times, and the memory the window adds to the headless program.
//
//   WardlarkUiBench [COUNT]          all figures for COUNT monitors (default 10000)
//   WardlarkUiBench --rss MODE COUNT  (internal) resident memory after loading, MODE headless|gui
#include "config/unitWardlark.h"
#include "project/unitMonitorCommands.h"
#include "project/unitProject.h"
#include "support/unitMainThread.h"
#include "ui/unitMain.h"
#include "ui/unitMonitorModel.h"
#include "ui/unitMonitorView.h"
#include "ui/unitQtDispatcher.h"

#include <QApplication>
#include <QHeaderView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace wardlark;
using Clock = std::chrono::steady_clock;

namespace
{

// Converts a steady-clock interval to microseconds as a double, so that sub-microsecond parts
// survive and every figure in the output shares one unit.
double Microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// A data folder with `count` monitors of all types (disabled, so that the figures measure the
// window and not 10,000 real checks), each with a short check log.
std::string MakeDataFolder(int count)
{
    // mkdtemp replaces the six X's in this writable array with a unique suffix and creates the
    // folder; the trailing slash appended below lets file names be joined straight on.
    char pattern[] = "/tmp/wardlark-uibench-XXXXXX";
    const std::string folder = std::string(mkdtemp(pattern)) + "/";
    TWardlarkList list(true);
    for (int i = 0; i < count; ++i)
    {
        auto monitor = NewMonitorOfType(i % kMonitorTypeCount);
        // Multiplying the index scatters the names so that load order differs from name order and
        // the first sort by name has real work to do; with count 10000, i = 1 gives "monitor 7919"
        // and i = 2 gives "monitor 5838".
        monitor->DisplayName = "monitor " + std::to_string((i * 7919) % count);
        monitor->Description = "service number " + std::to_string(i);
        monitor->DisplayHost = "host" + std::to_string(i % 97) + ".example";
        monitor->DisplayAddress = "http://host" + std::to_string(i % 97) + ".example/";
        monitor->Interval = 60000;
        monitor->Enabled = 0;
        // Every third monitor carries alert options, so the alert-related column has a mix of
        // values to sort.
        monitor->GeneralOptions = i % 3 == 0 ? "ShowPopup=TRUE\r\nSendEmail=TRUE" : "";
        list.Add(std::move(monitor));
    }
    // The monitors are written to the file the window later loads from DataFolder; the in-memory
    // list goes out of scope when this function returns.
    list.SaveToFile(folder + "wardlarks.dat", 1, 0);
    return folder;
}

// Reads the current resident set size from the Linux proc status file; the VmRSS line looks like
// "VmRSS:   12345 kB", and atol skips the blanks and stops at the space, giving 12345. Returns -1
// when no such line is found.
long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Body of the internal --rss mode: loads the same monitor list either headless or behind the full
// window, then prints only the resident kilobytes so the parent can read them as a single number.
int RssMode(const std::string& mode, int count, int argc, char** argv)
{
    const std::string folder = MakeDataFolder(count);
    TOptionsList globals;
    long rss = 0;
    if (mode == "headless")
    {
        THeadlessLoop loop;
        TProject project(loop, folder, globals);
        project.LoadMonitors();
        rss = ResidentKilobytes();
    }
    else
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QApplication application(argc, argv);
        TQtDispatcher dispatcher;
        TfrmMain::TStartOptions options;
        options.DataFolder = folder;
        options.UseTray = false;
        TfrmMain window(dispatcher, globals, options);
        window.StartUp();
        // One pass of the event loop lets the window finish showing and painting before memory is
        // read.
        QApplication::processEvents();
        rss = ResidentKilobytes();
    }
    std::printf("%ld\n", rss);
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}

// Starts this same program again in --rss mode and reads the first integer it prints. Each figure
// comes from a fresh process, so the parent's own allocations don't count. Returns -1 if the
// process can't be started or prints no number.
long ChildRss(const char* self, const std::string& mode, int count)
{
    const std::string command = std::string("'") + self + "' --rss " + mode + " " + std::to_string(count);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    long value = -1;
    if (std::fscanf(pipe, "%ld", &value) != 1)
        value = -1;
    pclose(pipe);
    return value;
}

// Runs body `runs` times, passing the run index, and returns the median time in microseconds. With
// an even count it takes the upper middle value: for 20 runs, index 10, the eleventh smallest.
template <typename F>
double MedianMicroseconds(int runs, F&& body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
    {
        const auto start = Clock::now();
        body(i);
        times.push_back(Microseconds(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Exactly four arguments select the child mode used by ChildRss; any other form runs the full
    // set of figures.
    if (argc == 4 && std::string(argv[1]) == "--rss")
        return RssMode(argv[2], std::atoi(argv[3]), argc, argv);
    // Counts below 1 are raised to 1, because the row indices below are taken modulo count.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const std::string folder = MakeDataFolder(count);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Points the per-user configuration location into the temporary folder, so that settings the
    // window writes go to the folder removed at the end.
    setenv("XDG_CONFIG_HOME", (folder + "config").c_str(), 1);
    QApplication application(argc, argv);
    TQtDispatcher dispatcher;
    TOptionsList globals;
    TfrmMain::TStartOptions options;
    options.DataFolder = folder;
    options.UseTray = false;

    auto start = Clock::now();
    // The window is held by a pointer so it can be destroyed before the folder is deleted and
    // before the child processes measure memory.
    auto window = std::make_unique<TfrmMain>(dispatcher, globals, options);
    window->StartUp();
    // The start figure counts up to the first pass of the event loop, which includes the first
    // paint.
    QApplication::processEvents();
    const double startMs = Microseconds(Clock::now() - start) / 1000.0;
    std::printf("%d monitors, offscreen platform\n", count);
    std::printf("start and show the window (load, sort by name, first paint): %.1f ms\n", startMs);

    TProject& project = window->Project();
    TWardlarkList& monitors = project.Monitors();
    // One check result: the project takes it back (status, statistics event, failure record)
    // and the list shows it; measured with the list sorted by status, the costliest order, and
    // with the repaint of the visible rows included.
    window->SortByColumn(mcStatus);
    // Lets the re-sort and its repaint finish so they don't land in the first timed result.
    QApplication::processEvents();
    const int results = 2000;
    const double full = MedianMicroseconds(results,
                                           [&](int i)
                                           {
                                               // A step of 37 spreads the results over the list
                                               // instead of reusing neighbouring rows.
                                               TWardlark* monitor = monitors.Monitor((i * 37) % count);
                                               TWardlark copy;
                                               // The result is built on a copy that carries the
                                               // monitor's configuration, the way a worker hands
                                               // one back, so the project applies it to the stored
                                               // monitor.
                                               copy.CopyConfiguration(*monitor);
                                               copy.Status = i % 2 == 0 ? msOK : msFailure;
                                               copy.ResponseTime = 10 + i % 50;
                                               copy.LastCheckLog = "0|0|10:00:00|Checked.";
                                               project.OnCheckDone(nullptr, copy);
                                               // Each result is followed by its own event-loop
                                               // pass, so the timing includes one repaint per
                                               // result.
                                               QApplication::processEvents();
                                           });
    // The list's share: the row's change through the model, the filter and sort, and the repaint.
    TMonitorListModel& model = window->MonitorModel();
    // Times a status change made directly on the model's monitor and announced with dataChanged
    // across every column, so that the project's handling is left out. The second SortByColumn
    // call is made only when the first did not leave the list sorted by that column.
    auto listShare = [&](int column)
    {
        window->SortByColumn(column);
        if (window->SortColumn() != column)
            window->SortByColumn(column);
        QApplication::processEvents();
        return MedianMicroseconds(results,
                                  [&](int i)
                                  {
                                      const int row = (i * 53) % count;
                                      TWardlark* monitor = model.MonitorAt(row);
                                      monitor->Status = i % 2 == 0 ? msOK : msFailure;
                                      monitor->ResponseTime = 10 + i % 50;
                                      Q_EMIT model.dataChanged(model.index(row, 0),
                                                               model.index(row, kMonitorColumnCount - 1));
                                      QApplication::processEvents();
                                  });
    };
    // Results come from the workers in bursts, and Qt paints once per pass of the event loop:
    // the same share with one repaint per 100 results.
    auto burstShare = [&](int column)
    {
        window->SortByColumn(column);
        if (window->SortColumn() != column)
            window->SortByColumn(column);
        QApplication::processEvents();
        const double burst = MedianMicroseconds(
            40,
            [&](int round)
            {
                for (int k = 0; k < 100; ++k)
                {
                    // Consecutive rounds continue the sequence: round 0 touches rows k·53 mod
                    // count, and round 1 starts at 100·53 mod count.
                    const int row = (round * 100 + k) * 53 % count;
                    TWardlark* monitor = model.MonitorAt(row);
                    monitor->Status = k % 2 == 0 ? msOK : msFailure;
                    Q_EMIT model.dataChanged(model.index(row, 0), model.index(row, kMonitorColumnCount - 1));
                }
                QApplication::processEvents();
            });
        // The median time of a burst is spread over its 100 results; a 5000 µs burst gives 50 µs
        // per result.
        return burst / 100;
    };
    const double byStatus = listShare(mcStatus);
    const double byName = listShare(mcName);
    const double burstStatus = burstShare(mcStatus);
    const double burstName = burstShare(mcName);
    // Changed rows take their place in the order together, once per refresh interval: that
    // refresh, paid at most a few times a second however many results arrive.
    window->SortByColumn(mcStatus);
    QApplication::processEvents();
    const double refresh = MedianMicroseconds(20,
                                              [&](int i)
                                              {
                                                  TWardlark* monitor = model.MonitorAt((i * 53) % count);
                                                  monitor->Status = i % 2 == 0 ? msOK : msFailure;
                                                  // Only the first column is reported as changed;
                                                  // RefreshNow then runs the deferred re-sort at once
                                                  // instead of waiting for the refresh delay.
                                                  Q_EMIT model.dataChanged(model.index((i * 53) % count, 0),
                                                                           model.index((i * 53) % count, 0));
                                                  window->MonitorFilter().RefreshNow();
                                                  QApplication::processEvents();
                                              });
    std::printf("UI-thread time per check result (median of %d): %.1f us the whole hand-back (with its statistics "
                "event and failure record, sorted by status, one repaint per result)\n",
                results, full);
    std::printf("  the list's share, one repaint per result: %.1f us sorted by status, %.1f us sorted by name\n",
                byStatus, byName);
    // The percentage is the refresh time in milliseconds over the delay, times 100, which reduces
    // to microseconds / 10 / delay; 2000 µs with a 250 ms delay gives 0.8 %.
    std::printf("  the re-sort of the changed rows, sorted by status: %.2f ms at most every %d ms, at most %.1f %% of "
                "the UI thread however many results arrive\n",
                refresh / 1000, TMonitorFilterModel::kRefreshDelayMs,
                refresh / 10 / TMonitorFilterModel::kRefreshDelayMs);
    std::printf("  the list's share in bursts of 100 results per repaint: %.1f us sorted by status, %.1f us "
                "sorted by name\n",
                burstStatus, burstName);

    TMonitorFilterModel& filter = window->MonitorFilter();
    const double substring = MedianMicroseconds(20,
                                                [&](int i)
                                                {
                                                    // Setting and clearing the substring in turn makes
                                                    // every run a real change to the filter; the status
                                                    // and type entries below toggle the same way.
                                                    filter.SetSubstring(i % 2 == 0 ? "monitor 12" : "");
                                                    QApplication::processEvents();
                                                });
    const double status = MedianMicroseconds(20,
                                             [&](int i)
                                             {
                                                 filter.SetStatusEntry(sfFailed, i % 2 != 0);
                                                 QApplication::processEvents();
                                             });
    const double type = MedianMicroseconds(20,
                                           [&](int i)
                                           {
                                               filter.SetTypeEntry(mtHTTP, i % 2 != 0);
                                               QApplication::processEvents();
                                           });
    std::printf("filter change over %d rows (median of 20): substring %.2f ms, status entry %.2f ms, type entry "
                "%.2f ms\n",
                count, substring / 1000, status / 1000, type / 1000);
    for (const int column : {mcName, mcStatus, mcLastResponse, mcNextCheck, mcAlerts})
    {
        const double sort = MedianMicroseconds(10,
                                               [&](int)
                                               {
                                                   window->SortByColumn(column);
                                                   QApplication::processEvents();
                                               });
        // A column whose header text is empty is printed as "status".
        std::printf("sort %d rows by column %d (%s): %.2f ms\n", count, column,
                    kMonitorColumnHeaders[static_cast<size_t>(column)][0] != '\0'
                        ? kMonitorColumnHeaders[static_cast<size_t>(column)]
                        : "status",
                    sort / 1000);
    }
    // Destroys the window and its project before their data folder is removed.
    window.reset();
    std::system(("rm -rf '" + folder + "'").c_str());

    // The headless figure is taken first, and the window's share is the difference of two separate
    // processes loading the same count.
    const long headless = ChildRss(argv[0], "headless", count);
    const long gui = ChildRss(argv[0], "gui", count);
    std::printf("resident memory with %d monitors loaded: headless %ld KiB, desktop %ld KiB, window adds %ld KiB\n",
                count, headless, gui, gui - headless);
    return 0;
}
