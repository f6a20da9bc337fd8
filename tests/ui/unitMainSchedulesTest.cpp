// The main window's maintenance, report and import commands, each through its action and the
// modal dialog it opens.
#include "ui/unitMain.h"

#include "project/unitProject.h"
#include "testFixtures.h"
#include "ui/unitDlgImport.h"
#include "ui/unitQtDispatcher.h"
#include "uiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <gtest/gtest.h>

namespace wardlark
{
namespace
{

// Each test gets a new main window over an empty temporary data folder. Members start in
// declaration order, so folder_ exists before config_ reads its path.
class MainWindowSchedules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TfrmMain::TStartOptions options;
        options.DataFolder = folder_.Path();
        options.UseTray = false;
        window_ = std::make_unique<TfrmMain>(dispatcher_, globals_, options);
        window_->StartUp();
        // Waits until the window is shown before any command is run.
        ASSERT_TRUE(test::ProcessEventsUntil([&] { return window_->isVisible(); }));
    }
    // The window is destroyed before the dispatcher, settings and folder it was built with.
    void TearDown() override { window_.reset(); }

    // Triggers the action and, once its modal dialog is up, lets `drive` work on it (the
    // driver closes it). Returns the dialog's title ("" when none opened).
    QString RunCommand(const char* action, const std::function<void(QDialog&)>& drive)
    {
        QString title;
        // trigger() blocks inside the modal dialog's own event loop; this timer fires in that loop
        // every 10 ms until a modal dialog appears, then hands it to `drive`.
        QTimer watcher;
        watcher.setInterval(10);
        QObject::connect(&watcher, &QTimer::timeout,
                         [&]
                         {
                             auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                             if (dialog == nullptr)
                                 return;
                             watcher.stop();
                             title = dialog->windowTitle();
                             drive(*dialog);
                         });
        watcher.start();
        QAction* command = window_->Action(action);
        // EXPECT rather than ASSERT, so the trigger is still tried and the title still returned.
        EXPECT_TRUE(command->isEnabled()) << action;
        command->trigger();
        return title;
    }

    // Sets the Name field and confirms the dialog.
    static void Rename(QDialog& dialog, const QString& name)
    {
        dialog.findChild<QLineEdit*>(QStringLiteral("Name"))->setText(name);
        dialog.accept();
    }

    // Selects the only row of `list` whose text is `caption`, once the list shows it.
    static void Select(QTreeWidget& list, const QString& caption)
    {
        // Polls until exactly one row has the caption, since the list may be refreshed after the
        // command returns; two matching rows keep it waiting until the timeout.
        QTreeWidgetItem* found = nullptr;
        ASSERT_TRUE(test::ProcessEventsUntil(
            [&]
            {
                const QList<QTreeWidgetItem*> items = list.findItems(caption, Qt::MatchExactly);
                found = items.size() == 1 ? items.front() : nullptr;
                return found != nullptr;
            }))
            << caption.toStdString();
        // Clearing first leaves this row as the only selection, so Edit and Clone act on it alone.
        list.clearSelection();
        found->setSelected(true);
    }

    test::TTempFolder folder_;
    test::TScopedEnvironment config_{"XDG_CONFIG_HOME", folder_.Path() + "config"};
    TQtDispatcher dispatcher_;
    TOptionsList globals_;
    std::unique_ptr<TfrmMain> window_;
};

TEST_F(MainWindowSchedules, MaintenanceAddCloneEditThroughTheEditor)
{
    TMaintenanceList& list = window_->Project().Maintenances();
    // With no maintenance yet, Edit is disabled.
    EXPECT_FALSE(window_->Action("actEditMaintenance")->isEnabled());
    EXPECT_EQ(RunCommand("actAddMaintenance", [](QDialog& d) { Rename(d, "Backup window"); }),
              "Add Maintenance Interval");
    // Adding switches the main window to tab index 3.
    EXPECT_EQ(window_->Tabs().currentIndex(), 3);
    ASSERT_EQ(list.Count(), 1);
    // Name is the record's identifier, separate from the Title typed into the dialog.
    const std::string first = list.Maintenance(0)->Name;
    EXPECT_FALSE(first.empty());

    Select(window_->MaintenanceList(), "Backup window");
    QString shownName;
    EXPECT_EQ(RunCommand("actCloneMaintenance",
                         [&](QDialog& d)
                         {
                             shownName = d.findChild<QLineEdit*>(QStringLiteral("Name"))->text();
                             Rename(d, "Copy");
                         }),
              "Clone Maintenance Interval");
    // The clone dialog opens with the source's title.
    EXPECT_EQ(shownName, "Backup window");
    ASSERT_EQ(list.Count(), 2);
    // The clone gets a new identifier.
    EXPECT_NE(list.Maintenance(1)->Name, first);
    EXPECT_EQ(list.Maintenance(1)->Title, "Copy");

    // Cancel leaves the record; OK writes it in place under its identifier.
    Select(window_->MaintenanceList(), "Backup window");
    RunCommand("actEditMaintenance", [](QDialog& d) { d.reject(); });
    EXPECT_EQ(list.Maintenance(0)->Title, "Backup window");
    EXPECT_EQ(RunCommand("actEditMaintenance", [](QDialog& d) { Rename(d, "Renamed"); }), "Edit Maintenance Interval");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Maintenance(0)->Name, first);
    EXPECT_EQ(list.Maintenance(0)->Title, "Renamed");
    Select(window_->MaintenanceList(), "Renamed");

    // Reloads maintenances.dat to confirm that both records and the edit were saved.
    TMaintenanceList stored(true);
    stored.LoadFromFile(folder_.File("maintenances.dat"), 1, 0);
    ASSERT_EQ(stored.Count(), 2);
    EXPECT_EQ(stored.Maintenance(0)->Title, "Renamed");
    EXPECT_EQ(stored.Maintenance(1)->Title, "Copy");
}

TEST_F(MainWindowSchedules, ReportAddAndEditByDoubleClickKeepTheLastRun)
{
    TReportList& list = window_->Project().Reports();
    EXPECT_EQ(RunCommand("actAddReport", [](QDialog& d) { Rename(d, "Monthly"); }), "Add Report");
    ASSERT_EQ(list.Count(), 1);
    // Last-run fields are set by hand, to show that editing the report leaves them alone.
    list.Report(0)->LastRunDay = 45000;
    list.Report(0)->LastRunLog = "0|0|Generating report.";
    Select(window_->ReportList(), "Monthly");

    QString title;
    // A watcher of its own, because this dialog opens from a double click rather than an action.
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout,
                     [&]
                     {
                         if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                         {
                             watcher.stop();
                             title = dialog->windowTitle();
                             Rename(*dialog, "Monthly, renamed");
                         }
                     });
    watcher.start();
    QTreeWidgetItem* item = window_->ReportList().selectedItems().front();
    QTreeWidget& view = window_->ReportList();
    // An item view reports a double click only after the press that starts it.
    const QPoint centre = view.visualItemRect(item).center();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    // Stops the watcher in case no dialog opened.
    watcher.stop();
    EXPECT_EQ(title, "Edit Report");
    EXPECT_EQ(list.Report(0)->Title, "Monthly, renamed");
    EXPECT_EQ(list.Report(0)->LastRunDay, 45000);
    EXPECT_EQ(list.Report(0)->LastRunLog, "0|0|Generating report.");
    Select(window_->ReportList(), "Monthly, renamed");

    EXPECT_EQ(RunCommand("actCloneReport", [](QDialog& d) { Rename(d, "Copy"); }), "Clone Report");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_NE(list.Report(0)->Name, list.Report(1)->Name);
}

TEST_F(MainWindowSchedules, ImportAddsTheParsedMonitorsToTheList)
{
    // Two lines of name and host; the template below maps the first field to Name and the second
    // to Ping Host.
    test::WriteWholeFile(folder_.Path() + "hosts.csv", "gw;10.0.0.1\nweb;www.example.org\n");
    EXPECT_EQ(RunCommand("actImportMonitors",
                         [&](QDialog& d)
                         {
                             auto& dialog = dynamic_cast<TDlgImport&>(d);
                             dialog.LoadFile(QString::fromStdString(folder_.Path() + "hosts.csv"));
                             dialog.findChild<QPlainTextEdit*>(QStringLiteral("Template"))
                                 ->setPlainText(QStringLiteral("{{Name}};{{Ping Host}}\n"));
                             dialog.accept();
                         }),
              "Import Monitors");
    TWardlarkList& monitors = window_->Project().Monitors();
    ASSERT_EQ(monitors.Count(), 2);
    EXPECT_EQ(monitors.Monitor(0)->DisplayName, "gw");
    // A Ping Host field in the template makes the monitor a ping monitor.
    EXPECT_EQ(monitors.Monitor(0)->Type, mtPing);
    EXPECT_EQ(monitors.Monitor(1)->DisplayHost, "www.example.org");
    // Each imported monitor gets its own identifier.
    EXPECT_NE(monitors.Monitor(0)->Name, monitors.Monitor(1)->Name);
    TWardlarkList stored(true);
    // Reloads wardlarks.dat to confirm that the import was saved.
    stored.LoadFromFile(folder_.File("wardlarks.dat"), 1, 0);
    EXPECT_EQ(stored.Count(), 2);
}

} // namespace
} // namespace wardlark
