/*
 * Tests the main window and its layout helpers through a fixture that opens a TfrmMain on a
 * temporary data folder, with no tray and with the config home pointed into that folder. Helpers
 * put monitors straight into the window's project and announce each change with Notify. They then
 * read the rows the filter model shows after forcing its pending reorder, so assertions see the
 * order a user would. Tests drive the UI with QTest clicks and key presses, and they answer modal
 * boxes from timers, because those boxes run their own event loop until closed.
 */
#include "ui/unitMain.h"

#include "config/unitOptionsList.h"
#include "project/unitInstanceHandOver.h"
#include "project/unitMonitorCommands.h"
#include "project/unitProject.h"
#include "project/unitServiceMode.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "testFixtures.h"
#include "ui/unitDlgNotifications.h"
#include "ui/unitLayouts.h"
#include "ui/unitMonitorModel.h"
#include "ui/unitMonitorView.h"
#include "ui/unitQtDispatcher.h"
#include "uiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace wardlark
{
namespace
{

// A main window on a fresh data folder (no tray, the autostart entry kept in the folder too).
class MainWindow : public ::testing::Test
{
protected:
    // Every test starts with a window already shown; a test that needs other start options resets
    // it and builds its own.
    void SetUp() override { Open(); }
    // Destroys the window before the folder, dispatcher and options list it was built on.
    void TearDown() override { window_.reset(); }

    // Also reopens a window after a reset, so a test can check what a new window restores from the
    // same folder and the same options list.
    void Open()
    {
        TfrmMain::TStartOptions options;
        options.DataFolder = folder_.Path();
        options.UseTray = false;
        // The dispatcher and options list are declared before window_, so they outlive the window.
        window_ = std::make_unique<TfrmMain>(dispatcher_, globals_, options);
        window_->StartUp();
        // Visibility is polled through the event loop instead of being checked once right after
        // StartUp.
        ASSERT_TRUE(test::ProcessEventsUntil([&] { return window_->isVisible(); }));
    }

    // The defaults give an enabled ping monitor whose status is not checked yet; the long interval
    // keeps it from falling due during a test.
    TWardlark* Add(const std::string& name, int type = mtPing, int status = msNotChecked, bool enabled = true)
    {
        auto monitor = NewMonitorOfType(type);
        monitor->DisplayName = name;
        monitor->Enabled = enabled ? 1 : 0;
        monitor->Interval = 3600000;
        TWardlark* added = window_->Project().AddMonitor(std::move(monitor));
        // Checked a moment ago: the scheduler leaves it alone while a test runs the event loop.
        added->LastCheckTick = std::max<uint32_t>(TickCount(), 1);
        // The status is set after the monitor is added so that the models hear of it through
        // Notify.
        SetStatus(added, status);
        return added;
    }

    // A status as a check result would leave it.
    void SetStatus(TWardlark* monitor, int status)
    {
        monitor->Status = status;
        // Without this notification the models keep showing the row as it was before the fields
        // changed.
        window_->Project().Monitors().Notify(monitor, nfChanged);
    }

    // Names of the visible rows, in view order.
    // The rows shown, in order, once changed rows have taken their place.
    std::vector<std::string> Visible()
    {
        std::vector<std::string> names;
        TMonitorFilterModel& filter = window_->MonitorFilter();
        // Applies any reorder still waiting, so changed rows already stand in their sorted or
        // filtered place.
        filter.RefreshNow();
        // Each proxy row is mapped back to its source row, and then to the monitor that row shows.
        for (int row = 0; row < filter.rowCount(); ++row)
            names.push_back(
                window_->MonitorModel().MonitorAt(filter.mapToSource(filter.index(row, 0)).row())->DisplayName);
        return names;
    }

    // Finds the filter tree entry by its exact caption at any depth; there must be exactly one
    // such entry. Unchecking it hides the rows of that category.
    void SetFilterEntry(const std::string& caption, bool checked)
    {
        const QList<QTreeWidgetItem*> items =
            window_->FilterTree().findItems(QString::fromStdString(caption), Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(items.size(), 1) << caption;
        items.front()->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }

    void ClickHeader(int column)
    {
        QHeaderView* header = window_->MonitorView().horizontalHeader();
        // Aims at the middle of the section's on-screen position, which still works after sections
        // have been moved.
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
    }

    test::TTempFolder folder_;
    // Declared after folder_ because its initializer reads folder_.Path(), and members are
    // initialized in declaration order.
    test::TScopedEnvironment config_{"XDG_CONFIG_HOME", folder_.Path() + "config"};
    TQtDispatcher dispatcher_;
    TOptionsList globals_;
    std::unique_ptr<TfrmMain> window_;
};

// Started by the service, the window stays hidden until a later start hands over
// "ShowMainForm"; then it shows and the instance no longer counts as the service's.
TEST_F(MainWindow, AServiceInstanceShowsOnlyOnAHandOver)
{
    // Drops the fixture's window and starts another one as the service would start it.
    window_.reset();
    TfrmMain::TStartOptions options;
    options.DataFolder = folder_.Path();
    options.UseTray = false;
    options.Service = true;
    window_ = std::make_unique<TfrmMain>(dispatcher_, globals_, options);
    window_->StartUp();
    // The test claims the hand-over as the first instance itself, and routes the messages it
    // receives to the window through TInstanceChores.
    TInstanceHandOver first(folder_.Path());
    ASSERT_EQ(first.Claim(), TInstanceHandOver::TClaim::First);
    TInstanceChores::TCallbacks callbacks;
    callbacks.OnMessage = [this](const std::string& message)
    {
        // Only the show request is acted on; any other message is ignored.
        if (message == TInstanceHandOver::kShowMainForm)
            window_->ShowMainForm();
    };
    callbacks.IsHidden = [this] { return window_->ServiceHidden(); };
    callbacks.IsServiceRunning = [] { return true; };
    TInstanceChores chores(dispatcher_, &first, true, std::move(callbacks));
    // A pass of the event loop lets anything queued by the start-up run before the window is
    // checked.
    QApplication::processEvents();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(window_->ServiceHidden());

    TInstanceHandOver later(folder_.Path());
    // A second claim on the same folder finds the first one, so it can only send.
    ASSERT_EQ(later.Claim(), TInstanceHandOver::TClaim::Other);
    bool sent = false;
    // Send runs on its own thread so that the main thread stays free to pump the events through
    // which the first instance receives the message.
    std::thread start([&] { sent = later.Send({"--headless", TInstanceHandOver::kShowMainForm}); });
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return window_->isVisible(); }));
    start.join();
    EXPECT_TRUE(sent);
    EXPECT_FALSE(window_->ServiceHidden());
}

TEST_F(MainWindow, FiltersHideAndShowTheRightRows)
{
    // The eight monitors below cover one each of the statuses, types and enabled states that the
    // filter entries act on.
    Add("ok", mtPing, msOK);
    Add("disabled but normal", mtPing, msOK, false);
    Add("config", mtPing, msConfigError);
    Add("failed", mtHTTP, msFailure);
    Add("internet", mtHTTP, msInetFailure);
    Add("internet quiet", mtFTP, msInetFailureQuiet);
    Add("maintenance", mtAgent, msMaintenance);
    Add("new", mtHTTP, msNotChecked);
    // The description and the log are changed after Add, so both monitors are notified again
    // below.
    TWardlark* described = Add("described", mtSMTP, msOK);
    described->Description = "the xabcx server";
    TWardlark* logged = Add("logged", mtSMTP, msOK);
    logged->LastCheckLog = "0|0|10:00:00|Reply from ABC.";
    window_->Project().Monitors().Notify(described, nfChanged);
    window_->Project().Monitors().Notify(logged, nfChanged);
    // With every filter entry checked and the box empty, all ten rows show.
    ASSERT_EQ(Visible().size(), 10u);

    struct Case
    {
        const char* entry;
        std::vector<std::string> hidden;
    };
    // Each entry is unchecked alone and then checked again, so every case starts from all ten
    // rows. "Normal" also hides the disabled monitor, whose status is OK, and "HTTP" hides by
    // type, including the not-checked "new".
    const Case cases[] = {
        {"Disabled", {"disabled but normal"}},
        // Statuses 3, 4 and 5 go together; a monitor not checked yet always stays.
        {"Monitor Failed", {"failed", "internet", "internet quiet"}},
        {"Configuration Error", {"config"}},
        {"Maintenance", {"maintenance"}},
        {"Normal", {"described", "disabled but normal", "logged", "ok"}},
        {"HTTP", {"failed", "internet", "new"}},
    };
    for (const Case& c : cases)
    {
        SetFilterEntry(c.entry, false);
        std::vector<std::string> visible = Visible();
        for (const std::string& name : c.hidden)
            EXPECT_EQ(std::count(visible.begin(), visible.end(), name), 0) << c.entry << ": " << name;
        EXPECT_EQ(visible.size(), 10u - c.hidden.size()) << c.entry;
        SetFilterEntry(c.entry, true);
        EXPECT_EQ(Visible().size(), 10u) << c.entry;
    }

    // A focused row hidden by a filter entry loses the focus, and the info panel follows.
    window_->FocusMonitor(window_->Project().Monitors().Monitor(3));
    // Monitor(3) is the fourth one added, "failed"; the info panel updates through the event loop,
    // so the test waits for it.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return window_->InfoPanel().toPlainText().contains("failed"); }));
    SetFilterEntry("Monitor Failed", false);
    // The focus is cleared at once, while the panel catches up through the event loop.
    EXPECT_EQ(window_->FocusedMonitor(), nullptr);
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return !window_->InfoPanel().toPlainText().contains("failed"); }));
    SetFilterEntry("Monitor Failed", true);

    // The substring matches name, description or log, without regard to case.
    QTest::keyClicks(&window_->FilterEdit(), "ABC");
    EXPECT_EQ(Visible(), (std::vector<std::string>{"described", "logged"}));
    // A row that becomes hidden loses the focus instead of handing it to a neighbour.
    window_->FocusMonitor(described);
    ASSERT_EQ(window_->FocusedMonitor(), described);
    // Without the description, "described" no longer matches the box, so its row leaves the view.
    described->Description.clear();
    window_->Project().Monitors().Notify(described, nfChanged);
    EXPECT_EQ(Visible(), std::vector<std::string>{"logged"});
    EXPECT_EQ(window_->FocusedMonitor(), nullptr);
    // Escape in the box clears it.
    QTest::keyClick(&window_->FilterEdit(), Qt::Key_Escape);
    EXPECT_EQ(window_->FilterEdit().text(), "");
    EXPECT_EQ(Visible().size(), 10u);
}

TEST_F(MainWindow, HeaderClicksSortByTheColumnsKeys)
{
    TWardlark* beta = Add("beta");
    TWardlark* alpha = Add("Alpha");
    TWardlark* empty = Add("");
    TWardlark* gamma = Add("gamma");
    // The intervals and ports are chosen so that the numeric order differs from the order by name.
    beta->Interval = 100000;
    alpha->Interval = 20000;
    empty->Interval = 3000000;
    gamma->Interval = 5000;
    beta->DisplayPort = 8080;
    alpha->DisplayPort = 443;
    empty->DisplayPort = 21;
    gamma->DisplayPort = 110;
    for (TWardlark* m : {beta, alpha, empty, gamma})
        window_->Project().Monitors().Notify(m, nfChanged);

    // First click on a new column: smallest first, texts without regard to case, empty last.
    ClickHeader(mcDescription);
    ClickHeader(mcName);
    EXPECT_EQ(Visible(), (std::vector<std::string>{"Alpha", "beta", "gamma", ""}));
    // A second click on the same column reverses the order, which puts the empty name first.
    ClickHeader(mcName);
    EXPECT_EQ(Visible(), (std::vector<std::string>{"", "gamma", "beta", "Alpha"}));
    // Numbers as numbers (as texts "100" would come before "20").
    ClickHeader(mcInterval);
    // Intervals 5000 < 20000 < 100000 < 3000000; the empty name comes last here only because its
    // interval is the largest.
    EXPECT_EQ(Visible(), (std::vector<std::string>{"gamma", "Alpha", "beta", ""}));
    ClickHeader(mcPort);
    // Ports 21 < 110 < 443 < 8080, ascending because this is the first click on that column.
    EXPECT_EQ(Visible(), (std::vector<std::string>{"", "gamma", "Alpha", "beta"}));
    // A change re-sorts the changed row.
    gamma->DisplayPort = 9999;
    window_->Project().Monitors().Notify(gamma, nfChanged);
    // Port 9999 now sorts after 8080, so gamma moves from second place to last.
    EXPECT_EQ(Visible(), (std::vector<std::string>{"", "Alpha", "beta", "gamma"}));
    // The click saved the layout with the sort.
    const TColumnLayout layout = DecodeColumnLayout(globals_.ReadString("Tree Layout"));
    // An ascending sort on the port column is stored as -(mcPort + 1); the +1 lets column 0 carry
    // a sign as well.
    EXPECT_EQ(layout.Sort, -(mcPort + 1));
}

TEST_F(MainWindow, ACheckResultUpdatesOneRowOfTheList)
{
    std::vector<TWardlark*> monitors;
    // Fifty rows, all with the same status, so a single failure must end up as the last row in
    // status order.
    for (int i = 0; i < 50; ++i)
        monitors.push_back(Add("monitor " + std::to_string(i)));
    // Sorted by status, the row moves; the list model still announces one row.
    window_->SortByColumn(mcStatus);
    QSignalSpy changed(&window_->MonitorModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&window_->MonitorModel(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&window_->MonitorModel(), &QAbstractItemModel::rowsInserted);
    // A separate object carries the finished check; it is built from monitor 17's configuration,
    // as a check result for that monitor would be.
    TWardlark result;
    result.CopyConfiguration(*monitors[17]);
    result.Status = msFailure;
    result.ResponseTime = 250;
    result.Reason = "Connection refused";
    // Checked just now: the scheduler leaves it alone while the event loop runs below.
    result.LastCheckTick = std::max<uint32_t>(TickCount(), 1);
    TMonitorFilterModel& filter = window_->MonitorFilter();
    const int rowBefore =
        filter.mapFromSource(window_->MonitorModel().index(window_->MonitorModel().RowOf(monitors[17]), 0)).row();
    // After this call, exactly one dataChanged signal and no reset or insertion show that only the
    // one row was updated in place.
    window_->Project().OnCheckDone(nullptr, result);
    ASSERT_EQ(changed.size(), 1);
    const QModelIndex topLeft = changed[0][0].value<QModelIndex>();
    const QModelIndex bottomRight = changed[0][1].value<QModelIndex>();
    // The source row stays the same; only the sorting proxy moves the row.
    EXPECT_EQ(topLeft.row(), window_->MonitorModel().RowOf(monitors[17]));
    EXPECT_EQ(bottomRight.row(), topLeft.row());
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(inserted.size(), 0);
    // The row shows the result where it stands, and moves to its place in the status order with
    // the next refresh of the order, which changed rows wait for together.
    const QModelIndex shown = filter.mapFromSource(window_->MonitorModel().index(topLeft.row(), mcLastResponse));
    // Right after the result, the reorder is still pending and the row shows the new value where
    // it stood before.
    EXPECT_TRUE(filter.RefreshPending());
    EXPECT_EQ(shown.row(), rowBefore);
    EXPECT_EQ(shown.data().toString(), "250");
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !filter.RefreshPending(); }));
    // Failure sorts after not checked, so the failed monitor ends up last of the 50, at proxy row
    // 49.
    EXPECT_EQ(Visible().back(), "monitor 17");
    const QModelIndex cell = window_->MonitorFilter().index(49, mcLastResponse);
    EXPECT_EQ(cell.data().toString(), "250");
    EXPECT_EQ(window_->MonitorFilter().index(49, mcStatus).data(Qt::ToolTipRole).toString(), "Monitor Failed");
}

TEST_F(MainWindow, LayoutsRoundTripThroughTheSettings)
{
    Add("one");
    QHeaderView* header = window_->MonitorView().horizontalHeader();
    // Moves the host column to position 2, behind the status and check box columns.
    header->moveSection(header->visualIndex(mcHost), 2);
    header->setSectionHidden(mcDescription, true);
    header->resizeSection(mcURI, 321);
    // Two clicks on the same column leave it sorted descending.
    ClickHeader(mcTimeout);
    ClickHeader(mcTimeout);
    window_->ReportList().header()->resizeSection(2, 222);
    window_->SaveLayouts();
    const std::vector<int> order = DecodeColumnLayout(globals_.ReadString("Tree Layout")).Order;
    // The new window reads the same options list and folder, so it must restore everything set
    // above.
    window_.reset();

    Open();
    QHeaderView* restored = window_->MonitorView().horizontalHeader();
    std::vector<int> restoredOrder;
    for (int position = 0; position < restored->count(); ++position)
    {
        const int column = restored->logicalIndex(position);
        // Rebuilds the stored order form, column + 1 for each position, negated when the column is
        // hidden.
        restoredOrder.push_back(restored->isSectionHidden(column) ? -(column + 1) : column + 1);
    }
    EXPECT_EQ(restoredOrder, order);
    // Status first, then the check box; then the moved host column.
    EXPECT_EQ(restored->logicalIndex(0), mcStatus);
    EXPECT_EQ(restored->logicalIndex(1), mcEnabled);
    EXPECT_EQ(restored->logicalIndex(2), mcHost);
    EXPECT_TRUE(restored->isSectionHidden(mcDescription));
    EXPECT_EQ(restored->sectionSize(mcURI), 321);
    EXPECT_EQ(window_->SortColumn(), mcTimeout);
    EXPECT_FALSE(window_->SortAscending());
    EXPECT_EQ(window_->ReportList().header()->sectionSize(2), 222);
}

TEST(Layouts, EncodingsAreTheStoredForms)
{
    TColumnLayout layout;
    // Order entries are column + 1, negative for a hidden column; the sort keeps the same sign
    // scheme.
    layout.Order = {2, 1, -4, 3};
    layout.Widths = {24, 24, 100, 150};
    layout.Sort = -3;
    const std::string text = EncodeColumnLayout(layout);
    // The stored text is Base64 of key=value lines joined by CRLF, with no CRLF after the last
    // line.
    EXPECT_EQ(Base64Decode(text), "Order=2,1,-4,3\r\nWidth=24,24,100,150\r\nSort=-3");
    const TColumnLayout back = DecodeColumnLayout(text);
    EXPECT_EQ(back.Order, layout.Order);
    EXPECT_EQ(back.Widths, layout.Widths);
    EXPECT_EQ(back.Sort, -3);
    // A damaged value leaves the columns as they are.
    EXPECT_TRUE(DecodeColumnLayout("!!!").Order.empty());
    EXPECT_TRUE(DecodeColumnLayout(Base64Encode("Order=1,x,3")).Order.empty());

    struct FormCase
    {
        const char* text;
        bool valid;
        bool maximised;
        QRect rect;
    };
    // A form text is a maximised flag, then left, top, right and bottom: "M|10|20|810|620" gives a
    // maximised 800 by 600 window at (10, 20).
    const FormCase forms[] = {
        {"M|10|20|810|620", true, true, QRect(10, 20, 800, 600)},
        {"|0|0|640|480", true, false, QRect(0, 0, 640, 480)},
        {"", false, false, {}},
        {"M|10|20|5|620", false, false, {}}, // right before left
        {"|1|2|3", false, false, {}},
        {"X|1|2|3|4", false, false, {}},
        {"|1|2|99999999999|4", false, false, {}},
    };
    for (const FormCase& c : forms)
    {
        const auto form = DecodeFormLayout(c.text);
        ASSERT_EQ(form.has_value(), c.valid) << c.text;
        if (!c.valid)
            continue;
        EXPECT_EQ(form->Maximised, c.maximised) << c.text;
        EXPECT_EQ(form->Normal, c.rect) << c.text;
        EXPECT_EQ(EncodeFormLayout(*form), c.text);
    }

    // An empty text decodes to the defaults, which encode as "350|220".
    EXPECT_EQ(EncodeCtrlLayout(DecodeCtrlLayout("")), "350|220");
    EXPECT_EQ(EncodeCtrlLayout(DecodeCtrlLayout("400|300")), "400|300");
    struct ClampCase
    {
        int tabs, filter, width, height, wantTabs, wantFilter;
    };
    // Tab height is clamped to between 100 and height - 200, and filter width to between 100 and
    // width - 100. For example, 700 against 800 - 200 gives 600, and in a 150 by 250 window both
    // upper bounds fall below 100, so 100 wins.
    const ClampCase clamps[] = {
        {350, 220, 1000, 800, 350, 220},
        {700, 950, 1000, 800, 600, 900}, // at most height - 200, width - 100
        {50, 20, 1000, 800, 100, 100},   // at least 100
        {350, 220, 150, 250, 100, 100},  // a tiny window: the lower bounds win
    };
    for (const ClampCase& c : clamps)
    {
        const TCtrlLayout clamped = ClampCtrlLayout({c.tabs, c.filter}, c.width, c.height);
        EXPECT_EQ(clamped.TabsHeight, c.wantTabs);
        EXPECT_EQ(clamped.FilterWidth, c.wantFilter);
    }
}

// Answers every message box that opens with the button captioned `answer`; counts them.
class TBoxAnswerer
{
public:
    // Polls every 10 ms because an open message box blocks its caller in its own event loop,
    // inside which this timer still fires.
    explicit TBoxAnswerer(QString answer) : answer_(std::move(answer))
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this]
                         {
                             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                             // last_ stops one box from being counted again on later ticks while
                             // it is closing.
                             if (box == nullptr || box == last_)
                                 return;
                             last_ = box;
                             ++count_;
                             text_ = box->text();
                             title_ = box->windowTitle();
                             // Clicks the button whose caption equals answer exactly; with no such
                             // button the box stays open.
                             for (QAbstractButton* button : box->buttons())
                                 if (button->text() == answer_)
                                     button->click();
                         });
        timer_.start();
    }
    int Count() const { return count_; }
    const QString& Text() const { return text_; }
    const QString& Title() const { return title_; }

private:
    QString answer_;
    QTimer timer_;
    QMessageBox* last_ = nullptr;
    int count_ = 0;
    QString text_;
    QString title_;
};

TEST_F(MainWindow, RestoreWithConflictsAnsweredNoAddsOnlyTheOthers)
{
    TWardlark* a = Add("a (file)");
    TWardlark* b = Add("b (file)");
    Add("c");
    Add("d");
    const std::string file = folder_.File("monitors.wlb");
    // The backup holds all four monitors, including "a (file)" and "b (file)".
    window_->BackupMonitorsTo(file);
    ASSERT_TRUE(std::filesystem::exists(file));
    // Index 3 is removed before index 2, so index 2 still refers to "c" when it is removed.
    window_->Project().RemoveMonitor(window_->Project().Monitors().Monitor(3));
    window_->Project().RemoveMonitor(window_->Project().Monitors().Monitor(2));
    // Renaming a and b shows below which version wins: after "No", the monitors in the list keep
    // their new names, and only c and d come back from the file.
    a->DisplayName = "a";
    b->DisplayName = "b";

    TBoxAnswerer answerer("No");
    window_->RestoreMonitorsFrom(file);
    EXPECT_EQ(answerer.Count(), 1);
    EXPECT_EQ(answerer.Title(), "Confirm");
    EXPECT_EQ(answerer.Text(), "Some monitors already exists. Do you wish to overwrite them?");
    EXPECT_EQ(Visible(), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Saved at once.
    TWardlarkList saved;
    // Reads the data file back from disk to show that the restore wrote it without a separate
    // save.
    saved.LoadFromFile(folder_.File("wardlarks.dat"), 1, 0);
    EXPECT_EQ(saved.Count(), 4);
}

TEST_F(MainWindow, AFailingCommandLeavesTheListsAsTheyWere)
{
    Add("one");
    Add("two");
    const std::string file = folder_.File("monitors.wlb");
    // The backup holds "one" and "two"; "three" is added and "one" removed afterwards, so the list
    // differs from the file.
    window_->BackupMonitorsTo(file);
    Add("three");
    window_->Project().RemoveMonitor(window_->Project().Monitors().Monitor(0));
    const std::string stored = test::ReadWholeFile(folder_.File("wardlarks.dat"));
    const std::vector<std::string> before = Visible();
    // Cutting off the last five bytes damages the backup.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 5);
    TBoxAnswerer answerer("Yes");
    window_->RestoreMonitorsFrom(file);
    // A backup into a folder that does not exist fails.
    window_->BackupMonitorsTo(folder_.Path() + "missing/folder/x.wlb");
    // Neither failing command got as far as a confirmation box.
    EXPECT_EQ(answerer.Count(), 0);
    EXPECT_EQ(Visible(), before);
    // The data file is byte-for-byte what it was before both commands.
    EXPECT_EQ(test::ReadWholeFile(folder_.File("wardlarks.dat")), stored);
}

TEST_F(MainWindow, DeleteAsksAndRemovesEverySelectedMonitor)
{
    Add("keep");
    Add("drop 1");
    Add("drop 2");
    TMonitorView& view = window_->MonitorView();
    // Selects the first two rows across every column.
    view.selectionModel()->select(QItemSelection(window_->MonitorFilter().index(0, 0),
                                                 window_->MonitorFilter().index(1, kMonitorColumnCount - 1)),
                                  QItemSelectionModel::ClearAndSelect);
    // A selection made in code does not update the actions by itself, so they are refreshed here.
    window_->UpdateActions();
    EXPECT_TRUE(window_->Action("actBulkEdit")->isEnabled());
    {
        // Each answerer lives in its own scope, so the "No" timer is gone before the "Yes" one
        // starts.
        TBoxAnswerer no("No");
        QTest::keyClick(&view, Qt::Key_Delete);
        EXPECT_EQ(no.Count(), 1);
        EXPECT_EQ(no.Text(), "Are you sure you wish to delete the selected monitors?");
        EXPECT_EQ(Visible().size(), 3u);
    }
    TBoxAnswerer yes("Yes");
    QTest::keyClick(&view, Qt::Key_Delete);
    EXPECT_EQ(Visible(), std::vector<std::string>{"keep"});
    // With the selected rows removed, bulk edit is disabled again.
    EXPECT_FALSE(window_->Action("actBulkEdit")->isEnabled());
}

TEST_F(MainWindow, TypingSearchesTheNamesAndFocusesTheFirstMatch)
{
    Add("web server");
    Add("mail server");
    Add("Mainframe");
    window_->MonitorView().setFocus();
    // Keys typed one after another build one search text: "mai" matches "mail server" first, and
    // "mainf" then matches only "Mainframe", despite the capital M.
    QTest::keyClicks(&window_->MonitorView(), "mai");
    ASSERT_NE(window_->FocusedMonitor(), nullptr);
    EXPECT_EQ(window_->FocusedMonitor()->DisplayName, "mail server");
    QTest::keyClicks(&window_->MonitorView(), "nf");
    EXPECT_EQ(window_->FocusedMonitor()->DisplayName, "Mainframe");
}

TEST_F(MainWindow, ThePopupsEditRequestOpensTheEditorOnThatMonitor)
{
    TWardlark* original = Add("original");
    window_->FocusMonitor(original);
    // The clone becomes a separate monitor with its own ID once it is added.
    auto clone = CloneMonitor(*original);
    clone->DisplayName = "the clone";
    TWardlark* copy = window_->Project().AddMonitor(std::move(clone));
    ASSERT_NE(copy->ID, original->ID);
    // The editor opens from the dialogs timer; the test reads what it shows and cancels it.
    QStringList shown;
    int dialogs = 0;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout,
                     [&]
                     {
                         auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                         if (dialog == nullptr)
                             return;
                         ++dialogs;
                         for (const QLineEdit* edit : dialog->findChildren<QLineEdit*>())
                             shown << edit->text();
                         dialog->reject();
                     });
    watcher.start();
    // OnRequest returns whether the request was taken; the editor then opens from a timer, not
    // inside this call.
    EXPECT_TRUE(window_->Notifications().OnRequest(static_cast<uint32_t>(copy->ID), 2));
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !shown.isEmpty(); }));
    EXPECT_TRUE(shown.contains("the clone")) << shown.join("|").toStdString();
    EXPECT_FALSE(shown.contains("original"));
    // A request for a monitor that is gone is refused (the pop-up stays): the next request
    // opens its own monitor, and only that one.
    shown.clear();
    dialogs = 0;
    const uint32_t gone = static_cast<uint32_t>(copy->ID);
    window_->Project().RemoveMonitor(copy);
    EXPECT_FALSE(window_->Notifications().OnRequest(gone, 2));
    // The same ID with the other request code is still accepted, yet it opens no editor: the
    // dialog count below stays at one, and that dialog shows the original.
    EXPECT_TRUE(window_->Notifications().OnRequest(gone, 1));
    EXPECT_TRUE(window_->Notifications().OnRequest(static_cast<uint32_t>(original->ID), 2));
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(shown.contains("original"));
}

TEST_F(MainWindow, AlertIconsFollowTheOptions)
{
    struct Case
    {
        const char* general;
        const char* letters;
    };
    // Each option set to TRUE adds its letter in a fixed order; the second case shows that the
    // e-mail gives M, and that the sound adds no S without the pop-up.
    const Case cases[] = {
        {"ShowPopup=TRUE\r\nPlaySound=TRUE\r\nSendEmail=TRUE\r\nLaunchApp=TRUE", "WSMA"},
        // The sound needs the pop-up.
        {"PlaySound=TRUE\r\nSendEmail=TRUE", "M"},
        {"ShowPopup=TRUE", "W"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        TWardlark monitor;
        monitor.GeneralOptions = c.general;
        EXPECT_EQ(AlertLetters(monitor), c.letters) << c.general;
    }
}

} // namespace
} // namespace wardlark
