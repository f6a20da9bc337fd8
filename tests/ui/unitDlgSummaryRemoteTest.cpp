/*
 * Tests the summary-report and remote-viewing dialogs, both alone and as opened from the main
 * window's actions. The summary-report tests check the dates PresetPeriod picks, the dialog's
 * From()/To() values (days from EncodeDateTime, with hours added as fractions of a day), how the
 * period is kept valid, and how the folder is checked and created on OK. The remote-viewing tests
 * check that the five settings pass through the controls and back, that a static-pages folder is
 * required only while that box is ticked, and that the main window starts and stops the project's
 * web server. The server is probed over loopback with FreePort and Fetch; Fetch's client runs on
 * its own thread while the main thread pumps events, because the pages are built on the main
 * thread.
 */
#include "ui/unitDlgRemoteViewing.h"
#include "ui/unitDlgSummaryReport.h"

#include "config/unitGlobalSettings.h"
#include "project/unitProject.h"
#include "testFixtures.h"
#include "ui/unitMain.h"
#include "ui/unitQtDispatcher.h"
#include "uiDialogDriver.h"
#include "uiTestSupport.h"

#include <QComboBox>
#include <QDateEdit>
#include <QMenu>

#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace wardlark
{
namespace
{

using test::TDialogDriver;
using test::TMessageCatcher;

// Converts std::string to QString, so paths can be typed into widgets and compared with their
// text.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Encoded value of midnight on `date`; expected From()/To() values are built from it plus
// hours/24, e.g. 10 o'clock adds 10 / 24.0.
double Day(const QDate& date)
{
    return EncodeDateTime(date.year(), date.month(), date.day());
}

// A loopback port that was free a moment ago.
int FreePort()
{
    // The address's port is left at 0 by the value-initialisation, so bind lets the kernel choose
    // a port; getsockname reads that port back, and close releases it so the server can bind it
    // later.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// GET `path` from 127.0.0.1:`port` on a thread of its own while the main thread's loop runs
// (the pages are built there); the whole answer, or "" when the connection failed.
std::string Fetch(int port, const std::string& path)
{
    // Atomic because the client thread sets it while the main thread polls it from the event loop.
    std::atomic<bool> done{false};
    std::string answer;
    std::thread client(
        [&]
        {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A 10-second receive timeout keeps recv from blocking forever if the server never
            // answers or never closes.
            timeval timeout{10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            {
                // An HTTP/1.0 request lets the server close after answering, so the loop reads
                // until recv returns 0 on close, -1 on error or timeout, or the answer reaches
                // 1,000,000 bytes.
                const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
                // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of
                // SIGPIPE; a short send is treated like a failure and leaves the answer empty.
                if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
                {
                    char buffer[4096];
                    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0 && answer.size() < 1000000;)
                        answer.append(buffer, static_cast<size_t>(got));
                }
            }
            // Reached whether or not connect succeeded, so the descriptor is closed on every path.
            close(fd);
            done = true;
        });
    // Pumps events for at most 20000 ms so the server can build its pages; join must still run
    // before `answer` is read and before `client` is destroyed.
    test::ProcessEventsUntil([&] { return done.load(); }, 20000);
    client.join();
    return answer;
}

// --- summary report ----------------------------------------------------------------------

TEST(SummaryReport, PresetsFollowTheCalendar)
{
    // One preset applied on `today`, with the inclusive first and last day expected.
    struct TCase
    {
        QDate today;
        const char* preset;
        QDate from, to;
    };
    // Weeks run Monday to Sunday, so Sunday 10 Mar 2024 belongs to the week starting 4 Mar.
    // Yesterday from 1 Mar 2024 and Previous Month from 31 Mar 2024 both land in February of a
    // leap year, ending on the 29th.
    const TCase cases[] = {
        {QDate(2024, 2, 14), "Today", QDate(2024, 2, 14), QDate(2024, 2, 14)},
        {QDate(2024, 3, 1), "Yesterday", QDate(2024, 2, 29), QDate(2024, 2, 29)},
        {QDate(2024, 3, 10), "This Week", QDate(2024, 3, 4), QDate(2024, 3, 10)},  // a Sunday
        {QDate(2024, 3, 11), "This Week", QDate(2024, 3, 11), QDate(2024, 3, 17)}, // a Monday
        {QDate(2024, 3, 11), "Previous Week", QDate(2024, 3, 4), QDate(2024, 3, 10)},
        {QDate(2024, 2, 14), "This Month", QDate(2024, 2, 1), QDate(2024, 2, 29)}, // leap year
        {QDate(2023, 2, 14), "This Month", QDate(2023, 2, 1), QDate(2023, 2, 28)},
        {QDate(2024, 1, 15), "Previous Month", QDate(2023, 12, 1), QDate(2023, 12, 31)},
        {QDate(2024, 3, 31), "Previous Month", QDate(2024, 2, 1), QDate(2024, 2, 29)},
    };
    for (const TCase& c : cases)
    {
        // The preset name and today are streamed into each failure, so the failing case can be
        // identified.
        const auto [from, to] = PresetPeriod(QLatin1String(c.preset), c.today);
        EXPECT_EQ(from, c.from) << c.preset << " " << c.today.toString().toStdString();
        EXPECT_EQ(to, c.to) << c.preset << " " << c.today.toString().toStdString();
    }

    // Through the button's menu: whole days, hours 00 and 24.
    TOptionsList globals;
    const QDate today(2024, 2, 14);
    // Today is passed in, so the preset results do not depend on the date the test runs.
    TDlgSummaryReport dialog(nullptr, globals, today);
    // A non-zero start hour is set first, so the checks below show that the preset puts it back to
    // 00.
    dialog.findChild<QComboBox*>(QStringLiteral("FromHour"))->setCurrentIndex(5);
    // Triggers the action whose text matches; if none matches, nothing happens and the checks
    // below fail.
    for (QAction* action : dialog.findChild<QMenu*>(QStringLiteral("PresetsMenu"))->actions())
        if (action->text() == QStringLiteral("This Month"))
            action->trigger();
    EXPECT_EQ(dialog.From(), Day(QDate(2024, 2, 1)));
    // The end of 29 Feb is hour 24 on that day, which encodes the same as midnight on 1 Mar.
    EXPECT_EQ(dialog.To(), Day(QDate(2024, 2, 29)) + 1);
}

TEST(SummaryReport, OpensOnTodayAndKeepsThePeriodValid)
{
    TOptionsList globals;
    const QDate today(2024, 6, 12);
    // An hour of -1 means the case sets the date box named by `control`; otherwise it sets that
    // hour list's index.
    struct TCase
    {
        const char* control;
        QDate date; // for a date box
        int hour;   // for an hour list (-1: none)
        QDate wantFrom, wantTo;
    };
    // Example: From set to 20 Jun while To is 12 Jun 24:00 pushes To to 21 Jun. 1 Jan 1970 is the
    // lowest date accepted and 30 Nov 2099 the highest.
    const TCase cases[] = {
        // A from date after the to date moves the to date to the day after.
        {"From", QDate(2024, 6, 20), -1, QDate(2024, 6, 20), QDate(2024, 6, 21)},
        // A to date before the from date moves the from date to the day before.
        {"To", QDate(2024, 6, 1), -1, QDate(2024, 5, 31), QDate(2024, 6, 1)},
        // Dates outside the supported years are brought inside.
        {"From", QDate(1969, 5, 1), -1, QDate(1970, 1, 1), QDate(2024, 6, 12)},
        {"To", QDate(2100, 1, 1), -1, QDate(2024, 6, 12), QDate(2099, 11, 30)},
        // A period inside one day stays.
        {"FromHour", QDate(), 10, QDate(2024, 6, 12), QDate(2024, 6, 12)},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.control);
        // A fresh dialog for each case, so no change carries over from the case before.
        TDlgSummaryReport dialog(nullptr, globals, today);
        EXPECT_EQ(dialog.From(), Day(today));
        EXPECT_EQ(dialog.To(), Day(today) + 1); // 00 to 24: the whole of today
        if (c.hour >= 0)
            dialog.findChild<QComboBox*>(QLatin1String(c.control))->setCurrentIndex(c.hour);
        else
            dialog.findChild<QDateEdit*>(QLatin1String(c.control))->setDate(c.date);
        // Only the dates are checked here; the hour lists keep whatever they held.
        EXPECT_EQ(dialog.findChild<QDateEdit*>(QStringLiteral("From"))->date(), c.wantFrom);
        EXPECT_EQ(dialog.findChild<QDateEdit*>(QStringLiteral("To"))->date(), c.wantTo);
    }

    // The same date from 10 to 09: the rule compares date and hour together.
    TDlgSummaryReport dialog(nullptr, globals, today);
    // An hour list's index is the hour itself, so index 9 is 09:00; 00 to 09 on one day is still a
    // valid period.
    dialog.findChild<QComboBox*>(QStringLiteral("ToHour"))->setCurrentIndex(9); // 00 to 09: valid
    EXPECT_EQ(dialog.findChild<QDateEdit*>(QStringLiteral("From"))->date(), today);
    EXPECT_EQ(dialog.findChild<QDateEdit*>(QStringLiteral("To"))->date(), today);
    // Start 10:00 and end 09:00 on the same day would end before it starts, so the To date moves
    // to the next day; both hours stay, giving 12 Jun + 10/24 through 13 Jun + 9/24.
    dialog.findChild<QComboBox*>(QStringLiteral("FromHour"))->setCurrentIndex(10);
    EXPECT_EQ(dialog.findChild<QDateEdit*>(QStringLiteral("From"))->date(), today);
    EXPECT_EQ(dialog.findChild<QDateEdit*>(QStringLiteral("To"))->date(), QDate(2024, 6, 13));
    EXPECT_EQ(dialog.From(), Day(today) + 10 / 24.0);
    EXPECT_EQ(dialog.To(), Day(QDate(2024, 6, 13)) + 9 / 24.0);
}

TEST(SummaryReport, SaveNeedsAFolderItCanCreate)
{
    test::TTempFolder folder;
    // A plain file, so a folder path beneath it cannot be created.
    std::ofstream(folder.File("plain-file")) << "x";
    TOptionsList globals;
    // The saved folder is what the Folder box shows when the dialog opens.
    globals.WriteString(gs::kSummaryReportDir, folder.Path() + "last");
    TDlgSummaryReport dialog(nullptr, globals);
    // The dialog must be shown and active for the driver's typing and clicks to reach its widgets.
    ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
    TDialogDriver driver(&dialog);
    EXPECT_EQ(driver.Text(QStringLiteral("Folder")), Q(folder.Path() + "last"));
    TMessageCatcher catcher;
    // An empty folder and a path under a plain file are both refused: the dialog stays open, focus
    // returns to the Folder box, and one message is shown for each.
    for (const std::string& bad : {std::string(), folder.File("plain-file") + "/below"})
    {
        driver.Type(QStringLiteral("Folder"), Q(bad));
        driver.Click(QStringLiteral("OK"));
        EXPECT_TRUE(dialog.isVisible()) << bad;
        EXPECT_EQ(dialog.focusWidget(), dialog.findChild<QWidget*>(QStringLiteral("Folder")));
    }
    EXPECT_EQ(catcher.Texts(), QStringList(2, QStringLiteral("Please specify an existing folder.")));
    // A refused OK leaves the saved folder as it was.
    EXPECT_EQ(globals.ReadString(gs::kSummaryReportDir), folder.Path() + "last");
    // Neither "new" nor "new/reports" exists yet; OK creates both levels.
    const std::string created = folder.Path() + "new/reports";
    driver.Type(QStringLiteral("Folder"), Q(created));
    driver.Click(QStringLiteral("OK"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(std::filesystem::is_directory(created));
    EXPECT_EQ(globals.ReadString(gs::kSummaryReportDir), created);
    // Folder() ends with a slash, while the stored setting does not.
    EXPECT_EQ(dialog.Folder(), created + "/");
}

// From the main window: the report is built for today into the chosen folder and the written
// file is handed to the default handler.
TEST(SummaryReport, MainWindowBuildsTheReportAndOpensIt)
{
    test::TTempFolder folder;
    // XDG_CONFIG_HOME points into the temporary folder for the length of the test.
    test::TScopedEnvironment config("XDG_CONFIG_HOME", folder.Path() + "config");
    TQtDispatcher dispatcher;
    TOptionsList globals;
    TfrmMain::TStartOptions options;
    options.DataFolder = folder.Path() + "data/";
    options.SharedFolder = std::string(WARDLARK_SOURCE_DIR) + "resources/";
    options.UseTray = false;
    std::filesystem::create_directories(options.DataFolder);
    TfrmMain window(dispatcher, globals, options);
    window.StartUp();
    std::vector<std::string> opened;
    // Records the path instead of handing the file to the default handler.
    window.OpenReport = [&](const std::string& path) { opened.push_back(path); };
    const std::string target = folder.Path() + "summary";
    // The lambda fills in the folder and confirms once the summary dialog is open; Fired() below
    // checks that it ran.
    test::TWhenModal<TDlgSummaryReport> drive(
        [&](TDlgSummaryReport* dialog)
        {
            TDialogDriver driver(dialog);
            driver.Type(QStringLiteral("Folder"), Q(target));
            driver.Click(QStringLiteral("OK"));
        });
    window.Action("actSummaryReport")->trigger();
    ASSERT_TRUE(drive.Fired());
    ASSERT_EQ(opened.size(), 1u);
    // rfind(..., 0) == 0 is a prefix test: the file must sit in the target folder and its name
    // must start with today's date and a dash; the rest of the name is not checked.
    const std::string today = QDate::currentDate().toString("yyyy.MM.dd").toStdString();
    EXPECT_EQ(opened[0].rfind(target + "/Wardlark Summary Report " + today + "-", 0), 0u) << opened[0];
    EXPECT_TRUE(std::filesystem::exists(opened[0]));
    EXPECT_EQ(globals.ReadString(gs::kSummaryReportDir), target);
}

// --- remote viewing ----------------------------------------------------------------------

TEST(RemoteViewing, ControlsReadAndWriteTheFiveSettings)
{
    test::TTempFolder folder;
    struct TCase
    {
        // Settings text as "key=value" lines separated by CR LF.
        const char* text; // the settings at opening
        bool web;
        int port;
        bool pages;
        std::string pagesFolder;
        int interval;
    };
    // A non-numeric port or interval falls back to 50080 and 600, the same as a missing one.
    const TCase cases[] = {
        // A missing port shows the one the server uses: confirming unchanged never moves it.
        {"", false, 50080, false, "", 600},
        {"WebServer Port=abc\r\nStatisReports Interval=x", false, 50080, false, "", 600},
        {"WebServer=TRUE\r\nWebServer Port=8081\r\nStatisReports=TRUE\r\nStatisReports Interval=30", true, 8081, true,
         "", 30},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        TOptionsList globals;
        // SetText replaces every setting; the folder is written afterwards, so every case shows
        // the same folder.
        globals.SetText(c.text);
        globals.WriteString(gs::kStatisReportsFolder, folder.Path() + "pages");
        TDlgRemoteViewing dialog(nullptr, globals);
        EXPECT_EQ(dialog.findChild<QCheckBox*>(QStringLiteral("Remote.WebServer"))->isChecked(), c.web);
        EXPECT_EQ(dialog.findChild<QSpinBox*>(QStringLiteral("Remote.WebServer Port"))->value(), c.port);
        EXPECT_EQ(dialog.findChild<QCheckBox*>(QStringLiteral("Remote.StatisReports"))->isChecked(), c.pages);
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("Remote.StatisReports Folder"))->text(),
                  Q(folder.Path() + "pages"));
        EXPECT_EQ(dialog.findChild<QSpinBox*>(QStringLiteral("Remote.StatisReports Interval"))->value(), c.interval);
        // Accepting without changes writes the shown values back, so the defaults become explicit
        // settings.
        dialog.accept();
        // The numbers shown are what OK writes.
        EXPECT_EQ(globals.ReadString(gs::kWebServerPort), std::to_string(c.port));
        EXPECT_EQ(globals.ReadString(gs::kStatisReportsInterval), std::to_string(c.interval));
        EXPECT_EQ(globals.ReadString(gs::kWebServer), c.web ? "TRUE" : "FALSE");
        EXPECT_EQ(globals.ReadString(gs::kStatisReports), c.pages ? "TRUE" : "FALSE");
    }

    // Typed values.
    TOptionsList globals;
    TDlgRemoteViewing dialog(nullptr, globals);
    ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
    TDialogDriver driver(&dialog);
    // Press toggles a check box; both start unticked here.
    driver.Press(QStringLiteral("Remote.WebServer"));
    driver.Type(QStringLiteral("Remote.WebServer Port"), QStringLiteral("65535"));
    driver.Press(QStringLiteral("Remote.StatisReports"));
    driver.Type(QStringLiteral("Remote.StatisReports Folder"), Q(folder.Path() + "a/b"));
    // 65535 is the highest port; an interval of 1000000 is written unchanged.
    driver.Type(QStringLiteral("Remote.StatisReports Interval"), QStringLiteral("1000000"));
    // Ctrl+Return confirms the dialog just as OK does.
    QTest::keyClick(&dialog, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // The settings are written in this order; folder a/b did not exist before and is created.
    EXPECT_EQ(globals.Text(), "WebServer=TRUE\r\nWebServer Port=65535\r\nStatisReports=TRUE\r\nStatisReports Folder=" +
                                  folder.Path() + "a/b\r\nStatisReports Interval=1000000");
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path() + "a/b"));
}

TEST(RemoteViewing, StaticPagesNeedAFolderOnlyWhenTicked)
{
    test::TTempFolder folder;
    std::ofstream(folder.File("plain-file")) << "x";
    TOptionsList globals;
    // Ticked when the dialog opens, so the folder check applies from the start.
    globals.WriteBool(gs::kStatisReports, true);
    // Snapshot used to show that refused OKs write nothing.
    const std::string before = globals.Text();
    TDlgRemoteViewing dialog(nullptr, globals);
    ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
    TDialogDriver driver(&dialog);
    TMessageCatcher catcher;
    for (const std::string& bad : {std::string(), folder.File("plain-file") + "/sub"})
    {
        driver.Type(QStringLiteral("Remote.StatisReports Folder"), Q(bad));
        driver.Click(QStringLiteral("OK"));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.focusWidget(), dialog.findChild<QWidget*>(QStringLiteral("Remote.StatisReports Folder")));
    }
    EXPECT_EQ(catcher.Texts(), QStringList(2, QStringLiteral("Please specify a valid folder name")));
    EXPECT_EQ(globals.Text(), before);
    // With the box unticked, an empty folder is accepted.
    driver.Type(QStringLiteral("Remote.StatisReports Folder"), QString());
    driver.Press(QStringLiteral("Remote.StatisReports"));
    driver.Click(QStringLiteral("OK"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(globals.ReadString(gs::kStatisReports), "FALSE");
}

// Switched on in the dialog, the main window's project listens at once and serves the pages;
// static pages start being written; switched off, the server stops.
TEST(RemoteViewing, MainWindowAppliesTheSettingsToTheProject)
{
    test::TTempFolder folder;
    test::TScopedEnvironment config("XDG_CONFIG_HOME", folder.Path() + "config");
    TQtDispatcher dispatcher;
    TOptionsList globals;
    TfrmMain::TStartOptions options;
    options.DataFolder = folder.Path() + "data/";
    options.SharedFolder = std::string(WARDLARK_SOURCE_DIR) + "resources/";
    options.UseTray = false;
    std::filesystem::create_directories(options.DataFolder);
    TfrmMain window(dispatcher, globals, options);
    window.StartUp();
    // Port 0 means the server is not listening.
    ASSERT_EQ(window.Project().WebServerListeningPort(), 0);

    const int port = FreePort();
    const std::string pages = folder.Path() + "pages/";
    // Opens Remote Viewing through the window's action, applies `steps`, and confirms with OK.
    auto change = [&](const std::function<void(TDialogDriver&)>& steps)
    {
        test::TWhenModal<TDlgRemoteViewing> drive(
            [&](TDlgRemoteViewing* dialog)
            {
                TDialogDriver driver(dialog);
                steps(driver);
                driver.Click(QStringLiteral("OK"));
            });
        window.Action("actRemoteViewing")->trigger();
        ASSERT_TRUE(drive.Fired());
    };
    change(
        [&](TDialogDriver& driver)
        {
            driver.Press(QStringLiteral("Remote.WebServer"));
            driver.Type(QStringLiteral("Remote.WebServer Port"), QString::number(port));
            driver.Press(QStringLiteral("Remote.StatisReports"));
            driver.Type(QStringLiteral("Remote.StatisReports Folder"), Q(pages));
        });
    // Listening as soon as the dialog closes, without a restart.
    EXPECT_EQ(window.Project().WebServerListeningPort(), port);
    const std::string answer = Fetch(port, "/");
    EXPECT_EQ(answer.rfind("HTTP/1.", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find(" 200 "), std::string::npos) << answer.substr(0, 200);
    // The static pages are written to the folder within 30 s; index.htm is the file awaited.
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return std::filesystem::exists(pages + "index.htm"); }, 30000));
    TOptionsList saved;
    // The new settings are also saved to config.dat in the data folder.
    LoadSettingsFile(saved, options.DataFolder + "config.dat");
    EXPECT_EQ(saved.ReadString(gs::kWebServerPort), std::to_string(port));
    EXPECT_TRUE(saved.ReadBool(gs::kWebServer));

    // Pressing the box again unticks it: the server stops, and a connection to the port fails, so
    // Fetch returns "".
    change([&](TDialogDriver& driver) { driver.Press(QStringLiteral("Remote.WebServer")); });
    EXPECT_EQ(window.Project().WebServerListeningPort(), 0);
    EXPECT_EQ(Fetch(port, "/"), "");
}

} // namespace
} // namespace wardlark
