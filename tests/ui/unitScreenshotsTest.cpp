// Pictures of the monitor editor, the settings dialogs and the notification pop-up for a person to look at, saved
// as build/screenshots/*.png. Each picture must hold more than one colour: a blank grab fails.
#include "config/unitMonitorOptions.h"
#include "project/unitProject.h"
#include "reports/unitMaintenance.h"
#include "reports/unitReport.h"
#include "reports/unitReportPages.h"
#include "testFixtures.h"
#include "ui/unitDlgAlertOverrides.h"
#include "ui/unitDlgEditMonitor.h"
#include "ui/unitDlgImport.h"
#include "ui/unitDlgNotifications.h"
#include "ui/unitDlgPreferences.h"
#include "ui/unitDlgRemoteViewing.h"
#include "ui/unitDlgSchedules.h"
#include "ui/unitDlgSummaryReport.h"
#include "ui/unitQtDispatcher.h"
#include "uiDialogDriver.h"
#include "uiLoopbackServer.h"
#include "uiTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <cmath>

namespace wardlark
{
namespace
{

// Returns the folder under the build directory where every picture goes, creating it on each call;
// mkpath also succeeds when the folder already exists.
QString ScreenshotFolder()
{
    // The build directory macro is joined to the literal at compile time, so it has to end with a
    // path separator for the pictures to land inside the folder.
    const QString folder = QStringLiteral(WARDLARK_BUILD_DIR "screenshots/");
    QDir().mkpath(folder);
    return folder;
}

// Saves the picture and checks that it shows something.
void Save(QWidget* widget, const QString& name)
{
    // grab() renders the widget and its children into a pixmap, so other windows lying over the
    // dialog do not end up in the picture.
    const QImage image = widget->grab().toImage();
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    // Every third pixel in both directions is compared with the top-left one. A 620 by 560 grab is
    // sampled at about 207 by 187 points, and both loops stop at the first pixel that differs.
    const QRgb first = image.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 3)
        for (int x = 0; x < image.width() && !varied; x += 3)
            varied = image.pixel(x, y) != first;
    // A blank grab is reported but still saved below, so the empty picture can be looked at.
    EXPECT_TRUE(varied) << name.toStdString() << " is blank";
    // QImage picks the PNG format from the suffix, and a failed write fails the test under the
    // picture's name.
    EXPECT_TRUE(image.save(ScreenshotFolder() + name + QStringLiteral(".png"))) << name.toStdString();
}

// Shows the HTTP editor on each of its tabs and after a live test against a local server, then two
// more editor forms and a failure notification.
TEST(Screenshots, EditorPagesAndNotification)
{
    test::TTempFolder folder;
    TQtDispatcher dispatcher;
    TOptionsList globals;
    TProject project(dispatcher, folder.Path(), globals);
    // The local server answers with this page, so the content filter set below has both words to
    // look for when the test runs.
    test::TLoopbackServer server(test::HttpOk("<html><body>Welcome home</body></html>"));

    TWardlark monitor;
    // The identity gives the monitor the ID that the notification pop-up is keyed by further down.
    monitor.AssignNewIdentity();
    monitor.Type = mtHTTP;
    monitor.DisplayName = "Company web site";
    monitor.Description = "The public pages";
    // Type options are CRLF-separated name=value lines, and the URL takes the loopback server's
    // port so that the test run reaches it.
    monitor.TypeOptions[mtHTTP] = "URL=http://127.0.0.1:" + std::to_string(server.Port()) +
                                  "/\r\nContentFilter=welcome AND home\r\nCheckInet=TRUE";
    TDlgEditMonitor dialog(nullptr, project, monitor, true, 0, false);
    dialog.resize(620, 560);
    dialog.show();
    test::TDialogDriver driver(&dialog);
    // The tab widget is found by object name, and each page below by an object name equal to the
    // string in the loop.
    auto* tabs = driver.Find<QTabWidget>(QStringLiteral("Pages"));
    for (const char* page : {"General", "HTTP", "Proxy", "Content", "Alerts", "Logging"})
    {
        tabs->setCurrentWidget(dialog.findChild<QWidget*>(QLatin1String(page)));
        // File names are the page name in lower case, e.g. editor-http-proxy.
        Save(&dialog, QStringLiteral("editor-http-") + QString(QLatin1String(page)).toLower());
    }
    driver.Click(QStringLiteral("Test"));
    // The test runs asynchronously, so events are pumped for up to 20000 ms until it stops. A
    // timeout ends the test before a half-finished picture is saved.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !dialog.TestRunning(); }, 20000));
    Save(&dialog, QStringLiteral("editor-http-test"));
    dialog.reject();

    TWardlark agent;
    agent.Type = mtAgent;
    TDlgEditMonitor add(nullptr, project, agent, false, 0, false);
    add.resize(620, 560);
    add.show();
    test::TDialogDriver addDriver(&add);
    // The fields are filled through the driver by object name, so the picture shows typed text
    // rather than the form's defaults.
    addDriver.Type(QStringLiteral("Agent.Host"), QStringLiteral("server7.example"));
    addDriver.Type(QStringLiteral("Agent.Expression"), QStringLiteral("CPU[MaxLoad] < 60 AND Memory[AvailMb] > 10"));
    Save(&add, QStringLiteral("editor-agent-add"));
    add.reject();

    TWardlark bulk;
    bulk.Type = mtPing;
    bulk.DisplayName = "template";
    TDlgEditMonitor bulkDialog(nullptr, project, bulk, true, 2, false);
    bulkDialog.resize(620, 560);
    bulkDialog.show();
    Save(&bulkDialog, QStringLiteral("editor-bulk-mixed"));
    bulkDialog.reject();

    // The pop-up with the failure body the project renders.
    monitor.Status = msFailure;
    monitor.Reason = "Socket error 111: Connection refused";
    monitor.LastCheckLog = "0|0|10:00:00|Connecting to 127.0.0.1\r\n1|2|10:00:01|Socket error 111: Connection refused";
    TdlgNotifications popup;
    // The three button specifications and the body are passed as strings, and a non-zero return
    // fails the test before any picture is taken.
    ASSERT_EQ(popup.ShowNotification(static_cast<uint32_t>(monitor.ID), "Monitor Failed",
                                     "3|2|Delete|Delete monitor...", "2|1|Edit|Edit monitor...",
                                     "1|0|Close|Close notification window", "", 1, RenderFailurePopup(monitor)),
              0);
    // The pop-up is grabbed only after it reports being fully shown, waiting at most 5000 ms.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return popup.FullyShown(); }, 5000));
    Save(&popup, QStringLiteral("notification"));
}

// Every preferences page and the dialogs that override or extend the global settings, filled with
// sample values.
TEST(Screenshots, SettingsDialogs)
{
    test::TTempFolder folder;
    TOptionsList globals;
    // Global settings are CRLF-separated name=value text, and this same list feeds the
    // preferences, summary report and remote viewing dialogs.
    globals.SetText("SMTPHost=mail.example.com\r\nSMTPPort=25\r\nSender=wardlark@example.com\r\n"
                    "Recipient=ops@example.com\r\n"
                    "LOF=TRUE\r\nLOF Filename=/usr/local/bin/page-oncall\r\nEnable Logging=TRUE\r\n"
                    "Log Filename=%Name%.log\r\nCheck For Updates=TRUE\r\nShow Hints=TRUE\r\n"
                    "WebServer=TRUE\r\nWebServer Port=8080\r\nSummary Report Dir=/srv/reports");
    globals.WriteString("UpServers", "www.example.com\r\nwww.example.org");
    globals.WritePassword("SMTPPass", "secret");
    TPreferencesContext context;
    context.DataFolder = folder.Path();
    context.ProgramPath = "/usr/bin/Wardlark";
    TDlgPreferences preferences(nullptr, globals, context);
    preferences.show();
    // Pages are shown by index up to kPageCount. Each picture is named from the index and the
    // current page's object name, as in preferences-0-<name>.
    for (int page = 0; page < TDlgPreferences::kPageCount; ++page)
    {
        preferences.ShowPage(page);
        const QString name =
            preferences.findChild<QStackedWidget*>(QStringLiteral("Pages"))->currentWidget()->objectName();
        Save(&preferences, QStringLiteral("preferences-%1-%2").arg(page).arg(name.toLower()));
    }
    preferences.reject();

    TOptionsList monitor;
    // One per-monitor option list, with its override flags set, serves all three override dialogs.
    monitor.SetText(
        "OverrideSMTPServer=TRUE\r\nSMTPHost=relay.example.com\r\nSMTPPort=587\r\nOverrideRecipient=TRUE\r\n"
        "Recipient=web-team@example.com\r\nOverrideLaunch=TRUE\r\nLOF=TRUE\r\n"
        "LOF Filename=/usr/local/bin/restart-web\r\nOverrideSound=TRUE\r\nSound=1|0|30|");
    TDlgSoundOverride sound(nullptr, monitor, folder.Path());
    sound.show();
    Save(&sound, QStringLiteral("override-sound"));
    sound.reject();
    TDlgEmailOverride mail(nullptr, monitor);
    mail.show();
    Save(&mail, QStringLiteral("override-email"));
    mail.reject();
    TDlgLaunchOverride launch(nullptr, monitor);
    launch.show();
    Save(&launch, QStringLiteral("override-launch"));
    launch.reject();

    TDlgSummaryReport summary(nullptr, globals);
    summary.show();
    Save(&summary, QStringLiteral("summary-report"));
    summary.reject();
    TDlgRemoteViewing remote(nullptr, globals);
    remote.show();
    Save(&remote, QStringLiteral("remote-viewing"));
    remote.reject();
}

// The import dialog parsing a local HTML file, and the maintenance and report editors in several
// states.
TEST(Screenshots, ImportDialogAndScheduleEditors)
{
    test::TTempFolder folder;
    // Three links, each in an href attribute, give the import template three matches.
    test::WriteWholeFile(folder.Path() + "servers.html",
                         "<ul>\n<li><a href=\"http://www.example.com/\">Home</a></li>\n"
                         "<li><a href=\"https://shop.example.org/cart\">Shop</a></li>\n"
                         "<li><a href=\"http://status.example.net/\">Status</a></li>\n</ul>\n");
    // The file is loaded, the template is set with {{HTTP URL}} standing where the link goes, and
    // Parse builds monitors from the matches.
    TDlgImport import(nullptr);
    import.show();
    import.LoadFile(QString::fromStdString(folder.Path() + "servers.html"));
    import.findChild<QPlainTextEdit*>(QStringLiteral("Template"))
        ->setPlainText(QStringLiteral("href=\"{{HTTP URL}}\""));
    import.Parse();
    // One monitor is expected per link, and the assertion stops the test before a picture of a
    // failed parse is saved.
    ASSERT_EQ(import.Result().Monitors.size(), 3U);
    Save(&import, QStringLiteral("import-dialog"));
    import.reject();

    TMaintenance window;
    window.Title = "Nightly backup";
    // Dates and times are in days: floor keeps today's date, and 1.0/24 and 3.0/24 of a day are
    // 01:00 and 03:00.
    window.StartDate = std::floor(Now());
    window.StartTime = 1.0 / 24;
    window.EndTime = 3.0 / 24;
    window.Recurrence = rcWeekly;
    // WeekDays is a bit mask, and bits 1, 3 and 5 make the value 42.
    window.WeekDays = (1 << 1) | (1 << 3) | (1 << 5);
    TDlgMaintenance maintenance(nullptr, window, true, false);
    maintenance.resize(560, 420);
    maintenance.show();
    Save(&maintenance, QStringLiteral("maintenance-weekly"));
    // Recurrence values are used directly as combo box indexes, so these pictures rely on the
    // items being listed in enum order.
    auto* recurrence = maintenance.findChild<QComboBox*>(QStringLiteral("Recurrence"));
    recurrence->setCurrentIndex(rcDaily);
    Save(&maintenance, QStringLiteral("maintenance-daily"));
    recurrence->setCurrentIndex(rcMonthly);
    Save(&maintenance, QStringLiteral("maintenance-monthly"));
    maintenance.reject();

    TReport report;
    report.Title = "Monthly overview";
    report.StartDate = std::floor(Now());
    report.Time = 6.0 / 24;
    report.Enabled = true;
    report.ArchiveName = "overview_{{PrevMonthsYear}}_{{PrevMonth}}";
    report.Recurrence = rcMonthly;
    report.DayOfMonth = 32;
    report.Months = kAllMonths;
    report.Period = "Previous Month";
    report.SaveReport = true;
    report.SaveFolder = "/srv/reports/";
    report.SendReport = true;
    report.Recipients = "ops@example.com, boss@example.com";
    report.Subject = "Wardlark Report ({{DateTime}})";
    report.Message = "Hello,\r\n\r\nPlease see the attached report.";
    TDlgReport editor(nullptr, report, true, false);
    editor.resize(600, 480);
    editor.show();
    auto* pages = editor.findChild<QTabWidget*>(QStringLiteral("Pages"));
    // Each tab of the report editor is shown in turn and named from its page's object name, e.g.
    // report-<name>.
    for (int page = 0; page < pages->count(); ++page)
    {
        pages->setCurrentIndex(page);
        Save(&editor, QStringLiteral("report-") + pages->widget(page)->objectName().toLower());
    }
    editor.reject();
}

} // namespace
} // namespace wardlark
