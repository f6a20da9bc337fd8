/*
 * The program's main window. It builds the monitor list with its filter panel; the info, failures,
 * statistics, maintenance and reports tabs; the menus, toolbar and tray icon. It ties all of these
 * to a TProject holding the monitors, failures, maintenances, reports and statistics. Monitors
 * reach the view through TMonitorListModel and TMonitorFilterModel, so view rows must be mapped to
 * source rows. Project notifications come back through callbacks, and some refreshes are queued on
 * zero-delay or short timers. Commands run as named QActions wrapped in Guarded, edit copies in
 * dialogs, and look records up again by name afterwards. StartUp loads the data, the first
 * showEvent restores the saved layouts, and EndProgram or the destructor saves them. ending_ stops
 * refreshes once closing has begun.
 */
#include "ui/unitMain.h"

#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "project/unitAutostart.h"
#include "project/unitMonitorCommands.h"
#include "project/unitProject.h"
#include "reports/unitReportPages.h"
#include "reports/unitStatistics.h"
#include "support/unitKeypoint.h"
#include "support/unitLog.h"
#include "support/unitProcesses.h"
#include "support/unitTextRoutines.h"
#include "ui/unitDlgEditMonitor.h"
#include "ui/unitDlgImport.h"
#include "ui/unitDlgNotifications.h"
#include "ui/unitDlgPreferences.h"
#include "ui/unitDlgRemoteViewing.h"
#include "ui/unitDlgSchedules.h"
#include "ui/unitDlgSummaryReport.h"
#include "ui/unitFailureModel.h"
#include "ui/unitIcons.h"
#include "ui/unitLayouts.h"
#include "ui/unitMessageBoxes.h"
#include "ui/unitMonitorModel.h"
#include "ui/unitMonitorView.h"
#include "ui/unitSkins.h"
#include "ui/unitTimeDiagramWidget.h"
#include "ui/unitWeekScheduleWidget.h"
#include "unitVersion.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

namespace wardlark
{

namespace
{

// Keypoint codes recorded when a command, the failure pop-up or opening a document or address
// fails.
constexpr uint32_t kKeypointCommand = 0x6A11E201;
constexpr uint32_t kKeypointPopup = 0x6A11E202;
constexpr uint32_t kKeypointOpenURL = 0x6A11E203;

// Tooltip of the actions that are shown but disabled.
constexpr const char* kLater = "Comes with a later version of Wardlark.";
constexpr const char* kDeleteMonitorsQuestion = "Are you sure you wish to delete the selected monitors?";
constexpr const char* kNoMonitorText = "Select a monitor from the list above to see its statistics";

// One caption per monitor type, indexed by the type number that AddMonitor receives.
const std::array<const char*, kMonitorTypeCount> kAddCaptions = {
    "Add Ping Monitor",   "Add HTTP Monitor",    "Add FTP Monitor",    "Add POP3 Monitor",
    "Add IMAP Monitor",   "Add SMTP Monitor",    "Add Telnet Monitor", "Add SFTP Monitor",
    "Add Custom Monitor", "Add Console Monitor", "Add Agent Monitor"};

// Icon names indexed by row status, handed to the monitor model in the constructor.
const std::array<const char*, kRowStatusCount> kStatusIconNames = {
    "status-disabled",    "status-checking", "status-notchecked",  "status-normal",
    "status-configerror", "status-failed",   "status-inetfailure", "status-maintenance"};

// The date picker value of a date-time, and back (whole days).
QDate ToQDate(double day)
{
    // floor drops the time-of-day fraction, so the picker gets the calendar day of the value.
    const TDateParts parts = DecodeDateTime(std::floor(day));
    return QDate(parts.year, parts.month, parts.day);
}

double FromQDate(const QDate& date)
{
    // Gives midnight of the date, with no fraction, so callers add the hour pickers' value on top.
    return EncodeDateTime(date.year(), date.month(), date.day());
}

// A command handler's failure: a keypoint, nothing shown, the lists as they were.
template <typename F>
void Guarded(F&& body)
{
    // Exceptions of every type stop here, so a failing command never reaches the Qt event loop.
    // The only trace it leaves is the keypoint.
    try
    {
        body();
    }
    catch (...)
    {
        AddKeypoint(kKeypointCommand, -1);
    }
}

} // namespace

TfrmMain::TfrmMain(IMainThreadDispatcher& dispatcher, TOptionsList& globals, TStartOptions options, QWidget* parent)
    : QMainWindow(parent), dispatcher_(dispatcher), globals_(globals), options_(std::move(options))
{
    setObjectName("frmMain");
    setWindowTitle("Wardlark");
    setWindowIcon(AppIcon("wardlark"));
    resize(1100, 760);
    // The report opener is handed to the summary-report dialog by ShowSummaryReport.
    OpenReport = OpenWithDefaultHandler;

    // 4. The notification pop-up; its requests come back here.
    notifications_ = new TdlgNotifications(nullptr);
    // The pop-up is created without a parent window, so the destructor deletes it itself.
    notifications_->SetQuickHide(globals_.ReadBool(gs::kQuickHide));
    notifications_->SetIconSet({AppIcon("exit"), AppIcon("edit"), AppIcon("delete")});
    // The pop-up's button presses arrive at OnPopupRequest with the monitor's ID as key, and its
    // return value goes back to the pop-up.
    notifications_->OnRequest = [this](uint32_t key, int code) { return OnPopupRequest(key, code); };

    // 5. The project; the window mirrors its lists.
    project_ = std::make_unique<TProject>(dispatcher_, options_.DataFolder, globals_, options_.SharedFolder);
    // The model reads the project's monitor list directly. The filter model sits between it and
    // the views, so view indexes go through mapToSource before MonitorAt.
    monitorModel_ = new TMonitorListModel(project_->Monitors(), globals_, this);
    std::array<QIcon, kRowStatusCount> statusIcons;
    for (size_t i = 0; i < statusIcons.size(); ++i)
        statusIcons[i] = AppIcon(kStatusIconNames[i]);
    monitorModel_->SetIcons(
        statusIcons, {AppIcon("alert-popup"), AppIcon("alert-sound"), AppIcon("alert-mail"), AppIcon("alert-app")});
    // The enabled checkbox in a row changes the monitor through the project, and a failure there
    // is contained by Guarded.
    monitorModel_->OnToggleEnabled = [this](TWardlark& monitor, bool enabled)
    { Guarded([&] { project_->SetMonitorEnabled(&monitor, enabled); }); };
    monitorFilter_ = new TMonitorFilterModel(globals_, this);
    monitorFilter_->setSourceModel(monitorModel_);
    failureModel_ = new TFailureListModel(project_->Failures(), this);
    // Failure icons are indexed by failure status, and two statuses share the internet-failure
    // icon.
    failureModel_->SetIcons({AppIcon("status-notchecked"), AppIcon("status-normal"), AppIcon("status-configerror"),
                             AppIcon("status-failed"), AppIcon("status-inetfailure"), AppIcon("status-inetfailure"),
                             AppIcon("status-maintenance")});
    // Each matching notification queues its own refresh on a zero-delay timer, so the tree is
    // rebuilt after the list change has finished, not inside it.
    project_->Maintenances().Subscribe(this,
                                       [this](void*, TNamedObject*, int code)
                                       {
                                           if (!ending_ && (code == nfAdded || code == nfRemoved || code == nfChanged ||
                                                            code == nfClear || code == nfEndUpdate))
                                               QTimer::singleShot(0, this, [this] { RefreshMaintenanceList(); });
                                           return naContinue;
                                       });
    // Report list changes are queued the same way as maintenance changes.
    project_->Reports().Subscribe(this,
                                  [this](void*, TNamedObject*, int code)
                                  {
                                      if (!ending_ && (code == nfAdded || code == nfRemoved || code == nfChanged ||
                                                       code == nfClear || code == nfEndUpdate))
                                          QTimer::singleShot(0, this, [this] { RefreshReportList(); });
                                      return naContinue;
                                  });
    // The pop-up is skipped while an editor is open, and when the window is not in the tray (see
    // TrayShown).
    project_->OnFailurePopup = [this](const TWardlark& monitor, bool playSound)
    {
        if (!editorOpen_ && TrayShown())
            ShowFailurePopup(monitor, playSound);
    };
    // Statistics changes refresh the list and diagram at once, not queued. diagram_ is only
    // created later in BuildStatisticsTab, hence the null check.
    project_->Statistics().OnChange = [this](TStatistics&)
    {
        if (ending_)
            return;
        RefreshStatsList();
        if (diagram_ != nullptr)
            diagram_->Redraw();
    };

    // The order matters. BuildMenus puts actions on widgets that BuildCentral creates and looks
    // them up by the names BuildActions registers. BuildTray reuses actExit.
    BuildActions();
    BuildCentral();
    BuildMenus();
    BuildTray();

    // A single-shot 100 ms timer that is restarted on every change, so a burst of selection
    // changes ends in one RefreshInfo.
    infoTimer_ = new QTimer(this);
    infoTimer_->setSingleShot(true);
    infoTimer_->setInterval(100);
    connect(infoTimer_, &QTimer::timeout, this, &TfrmMain::RefreshInfo);
    // A repeating 50 ms timer that opens edits queued from the pop-up (DialogsTick).
    dialogsTimer_ = new QTimer(this);
    dialogsTimer_->setInterval(50);
    connect(dialogsTimer_, &QTimer::timeout, this, &TfrmMain::DialogsTick);
    dialogsTimer_->start();
    // A zero-interval single-shot timer that merges several row changes in one event-loop pass
    // into one RefreshMaintenanceChecks.
    coverTimer_ = new QTimer(this);
    coverTimer_->setSingleShot(true);
    coverTimer_->setInterval(0);
    connect(coverTimer_, &QTimer::timeout, this, &TfrmMain::RefreshMaintenanceChecks);
}

TfrmMain::~TfrmMain()
{
    // EndProgram sets layoutsSaved_. Without it, for example when the window is destroyed by other
    // means, the layouts and settings are saved here.
    if (!layoutsSaved_)
    {
        SaveLayouts();
        SaveSettings();
    }
    // Set first, so callbacks fired during teardown skip their refreshes.
    ending_ = true;
    // The models and callbacks are cut from the project before project_ is reset, so the project's
    // lists and statistics no longer call into this window.
    monitorModel_->Detach();
    failureModel_->Detach();
    project_->OnFailurePopup = nullptr;
    project_->OnCheckResult = nullptr;
    project_->Statistics().OnChange = nullptr;
    // The views drop their models before the project that feeds those models is destroyed.
    monitorView_->setModel(nullptr);
    failureView_->setModel(nullptr);
    delete notifications_;
    // The project goes last, after the models, callbacks and pop-up that refer to it.
    project_.reset();
}

// ---------------------------------------------------------------------------------------------
// Building the window

void TfrmMain::BuildActions()
{
    // Creates an action named `name`, stores it in actions_ for Action(), and routes its trigger
    // through Guarded to the member function `slot` on this window.
    auto add = [this](const std::string& name, const char* caption, const char* hint, const char* icon,
                      auto slot) -> QAction*
    {
        auto* action = new QAction(icon != nullptr ? AppIcon(icon) : QIcon(), caption, this);
        action->setObjectName(QString::fromStdString(name));
        if (hint != nullptr)
            action->setToolTip(hint);
        // slot is a pointer to a member function, captured by value and called on this.
        connect(action, &QAction::triggered, this, [this, slot] { Guarded([&] { (this->*slot)(); }); });
        actions_[name] = action;
        return action;
    };
    // A disabled placeholder: it has the kLater tooltip and no handler.
    auto later = [this](const std::string& name, const char* caption) -> QAction*
    {
        auto* action = new QAction(caption, this);
        action->setObjectName(QString::fromStdString(name));
        action->setEnabled(false);
        action->setToolTip(kLater);
        actions_[name] = action;
        return action;
    };
    add("actCloneMonitor", "Clone Monitor...", "Clone monitor...", "clone", &TfrmMain::CloneMonitor);
    add("actEditMonitor", "Edit Monitor...", "Edit monitor...", "edit", &TfrmMain::EditMonitor);
    add("actDeleteMonitor", "Delete Monitor...", "Delete monitor...", "delete", &TfrmMain::DeleteMonitors);
    add("actBulkEdit", "Edit Monitors...", "Edit selected monitors...", "bulk-edit", &TfrmMain::BulkEdit);
    add("actImportMonitors", "Import Monitors...", "Import monitors...", nullptr, &TfrmMain::ImportMonitors);
    // Backup and restore first ask for a file, so they are built by hand instead of through add.
    auto* backup = new QAction(AppIcon("backup"), "Backup Monitors...", this);
    backup->setObjectName("actBackupMonitors");
    connect(backup, &QAction::triggered, this,
            [this]
            {
                const QString path = QFileDialog::getSaveFileName(this, "Backup Monitors", QString(),
                                                                  "Wardlark Backups (*.wlb);;All Files (*)");
                // A cancelled file dialog returns an empty path, which does nothing.
                if (!path.isEmpty())
                    BackupMonitorsTo(path.toStdString());
            });
    actions_["actBackupMonitors"] = backup;
    auto* restore = new QAction(AppIcon("restore"), "Restore Monitors...", this);
    restore->setObjectName("actRestoreMonitors");
    connect(restore, &QAction::triggered, this,
            [this]
            {
                const QString path = QFileDialog::getOpenFileName(this, "Restore Monitors", QString(),
                                                                  "Wardlark Backups (*.wlb);;All Files (*)");
                if (!path.isEmpty())
                    RestoreMonitorsFrom(path.toStdString());
            });
    actions_["actRestoreMonitors"] = restore;
    add("actOpenURL", "Open in Browser...", nullptr, "browser", &TfrmMain::OpenInBrowser);
    add("actEditMonitorByFailure", "Edit Monitor...", nullptr, "edit", &TfrmMain::EditMonitorByFailure);
    add("actClearFailures", "Clear Failures List", nullptr, nullptr, &TfrmMain::ClearFailures);
    add("actAddMaintenance", "Add Interval...", "Add maintenance interval...", "add", &TfrmMain::AddMaintenance);
    add("actCloneMaintenance", "Clone Interval...", "Clone maintenanace interval...", "clone",
        &TfrmMain::CloneMaintenance);
    add("actEditMaintenance", "Edit Interval...", "Edit maintenance interval...", "edit", &TfrmMain::EditMaintenance);
    add("actDelMaintenance", "Delete Interval...", "Delete maintenance interval...", "delete",
        &TfrmMain::DeleteMaintenances);
    add("actAddReport", "Add Report...", "Add report...", "add", &TfrmMain::AddReport);
    add("actCloneReport", "Clone Report...", "Clone report...", "clone", &TfrmMain::CloneReport);
    add("actEditReport", "Edit Report...", "Edit report...", "edit", &TfrmMain::EditReport);
    add("actDelReport", "Delete Report...", "Delete report...", "delete", &TfrmMain::DeleteReports);
    add("actClearRecentResult", "Clear Recent Result", nullptr, nullptr, &TfrmMain::ClearRecentResult);
    add("actSummaryReport", "Summary Report...", "Summary report...", "report", &TfrmMain::ShowSummaryReport);
    add("actRemoteViewing", "Remote Viewing...", "Remote viewing...", nullptr, &TfrmMain::ShowRemoteViewing);
    add("actPreferences", "Preferences...", "Preferences...", "preferences", &TfrmMain::ShowPreferences);
    // Eight page actions, named actPreferencesPage0 to actPreferencesPage7, each opening the
    // preferences dialog at its page index.
    static const char* const kPages[] = {"View and Appearance...", "Internet Settings...", "Monitoring Settings...",
                                         "Sound Settings...",      "E-mail Settings...",   "Launcher Settings...",
                                         "Logging Settings...",    "Automatic Updates..."};
    // The 8 must match kPages' length, and BuildMenus uses the same count.
    for (int page = 0; page < 8; ++page)
    {
        auto* action = new QAction(kPages[page], this);
        action->setObjectName(QString::fromStdString("actPreferencesPage" + std::to_string(page)));
        connect(action, &QAction::triggered, this, [this, page] { Guarded([&] { ShowPreferencesPage(page); }); });
        actions_["actPreferencesPage" + std::to_string(page)] = action;
    }
    auto* help = new QAction("On-line Help...", this);
    help->setObjectName("actHelp");
    help->setToolTip("On-line help...");
    connect(help, &QAction::triggered, this,
            [this]
            {
                // The help pages ship with the program: the README of the shared folder's parent.
                std::string error;
                // "README.md" is appended directly, so SharedFolder must end with a path
                // separator.
                const std::string readme = options_.SharedFolder + "README.md";
                // A failure to open the file leaves only a keypoint; nothing is shown.
                if (!ShellOpen(readme, "", error))
                    AddKeypoint(kKeypointOpenURL, -1);
            });
    actions_["actHelp"] = help;
    auto* exit = new QAction(AppIcon("exit"), "Exit", this);
    exit->setObjectName("actExit");
    // Exit goes straight to EndProgram, not through Guarded.
    connect(exit, &QAction::triggered, this, &TfrmMain::EndProgram);
    actions_["actExit"] = exit;
    auto* about = new QAction(AppIcon("wardlark"), "About Wardlark", this);
    about->setObjectName("actAbout");
    connect(about, &QAction::triggered, this,
            [this]
            {
                InformationBox(this, std::string(kProgramName) + " " + kFullVersionText +
                                         "\nWatches servers and network services.");
            });
    actions_["actAbout"] = about;
    // Feedback and update checks stay disabled, with the kLater tooltip.
    later("actFeedback", "Send Feedback...");
    later("actCheckUpdates", "Check For Updates...");
}

QAction* TfrmMain::Action(const std::string& name) const
{
    // Returns null for a name that was never registered. UpdateActions and BuildMenus use the
    // result unchecked, so their names must match those in BuildActions.
    const auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

void TfrmMain::BuildMenus()
{
    // One Add Monitor menu is shared by the Monitors menu, the toolbar button and the monitor
    // list's context menu.
    auto* addMenu = new QMenu("Add Monitor", this);
    addMenu->setObjectName("mnuAddMonitor");
    addMenu->setIcon(AppIcon("add"));
    for (int type = 0; type < kMonitorTypeCount; ++type)
    {
        auto* action = addMenu->addAction(kAddCaptions[static_cast<size_t>(type)]);
        // Named actAddMonitor0, actAddMonitor1, and so on by type number. The type is passed on to
        // AddMonitor.
        action->setObjectName(QString("actAddMonitor%1").arg(type));
        connect(action, &QAction::triggered, this, [this, type] { Guarded([&] { AddMonitor(type); }); });
    }
    QMenu* file = menuBar()->addMenu("&Monitors");
    file->setToolTipsVisible(true);
    file->addMenu(addMenu);
    for (const char* name : {"actEditMonitor", "actCloneMonitor", "actBulkEdit", "actDeleteMonitor"})
        file->addAction(Action(name));
    file->addSeparator();
    for (const char* name : {"actImportMonitors", "actBackupMonitors", "actRestoreMonitors"})
        file->addAction(Action(name));
    file->addSeparator();
    file->addAction(Action("actOpenURL"));
    file->addSeparator();
    file->addAction(Action("actExit"));
    QMenu* reports = menuBar()->addMenu("&Reports");
    reports->setToolTipsVisible(true);
    reports->addAction(Action("actSummaryReport"));
    reports->addAction(Action("actRemoteViewing"));
    QMenu* optionsMenu = menuBar()->addMenu("&Options");
    optionsMenu->setToolTipsVisible(true);
    optionsMenu->addAction(Action("actPreferences"));
    optionsMenu->addSeparator();
    for (int page = 0; page < 8; ++page)
        optionsMenu->addAction(Action("actPreferencesPage" + std::to_string(page)));
    QMenu* help = menuBar()->addMenu("&Help");
    help->setToolTipsVisible(true);
    for (const char* name : {"actHelp", "actFeedback", "actCheckUpdates", "actAbout"})
        help->addAction(Action(name));

    auto* toolBar = addToolBar("Tools");
    toolBar->setObjectName("ToolBar");
    toolBar->setIconSize(QSize(24, 24));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    auto* addButton = new QToolButton(toolBar);
    addButton->setObjectName("btnAddMonitor");
    addButton->setText("Add Monitor");
    addButton->setToolTip("Add monitor...");
    addButton->setIcon(AppIcon("add"));
    addButton->setMenu(addMenu);
    // InstantPopup makes the button open the menu at once; the button has no action of its own.
    addButton->setPopupMode(QToolButton::InstantPopup);
    addButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar->addWidget(addButton);
    for (const char* name : {"actEditMonitor", "actCloneMonitor", "actDeleteMonitor"})
        toolBar->addAction(Action(name));
    toolBar->addSeparator();
    for (const char* name : {"actBackupMonitors", "actRestoreMonitors", "actOpenURL"})
        toolBar->addAction(Action(name));
    toolBar->addSeparator();
    for (const char* name : {"actSummaryReport", "actPreferences", "actExit"})
        toolBar->addAction(Action(name));

    // With ActionsContextMenu, the widget's own action list becomes its right-click menu, so the
    // enabled states set by UpdateActions apply there too.
    monitorView_->setContextMenuPolicy(Qt::ActionsContextMenu);
    monitorView_->addAction(addMenu->menuAction());
    for (const char* name : {"actEditMonitor", "actCloneMonitor", "actBulkEdit", "actDeleteMonitor", "actOpenURL"})
        monitorView_->addAction(Action(name));
    failureView_->setContextMenuPolicy(Qt::ActionsContextMenu);
    failureView_->addAction(Action("actEditMonitorByFailure"));
    failureView_->addAction(Action("actClearFailures"));
    maintenanceList_->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (const char* name : {"actAddMaintenance", "actCloneMaintenance", "actEditMaintenance", "actDelMaintenance"})
        maintenanceList_->addAction(Action(name));
    reportList_->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (const char* name : {"actAddReport", "actCloneReport", "actEditReport", "actDelReport", "actClearRecentResult"})
        reportList_->addAction(Action(name));
    // The status bar shows the program name and version until something else replaces the message.
    statusBar()->showMessage(QString("%1 %2").arg(kProgramName, kFullVersionText));
}

QWidget* TfrmMain::BuildFilterPanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName("FilterPanel");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(2, 2, 2, 2);
    filterEdit_ = new QLineEdit(panel);
    filterEdit_->setObjectName("edFilter");
    filterEdit_->setPlaceholderText("Filter");
    filterEdit_->setClearButtonEnabled(true);
    // The window filters the edit's key presses, so Escape clears the filter (see eventFilter).
    filterEdit_->installEventFilter(this);
    // Every edit of the text updates the substring filter immediately.
    connect(filterEdit_, &QLineEdit::textChanged, this,
            [this](const QString& text) { monitorFilter_->SetSubstring(text.toStdString()); });
    layout->addWidget(filterEdit_);
    filterTree_ = new QTreeWidget(panel);
    filterTree_->setObjectName("FilterTree");
    filterTree_->setHeaderHidden(true);
    auto* status = new QTreeWidgetItem(filterTree_, QStringList("Status"));
    // ItemIsAutoTristate lets the group row follow its children. Checking the group checks every
    // child, and each child emits itemChanged.
    status->setFlags(status->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
    for (int entry = 0; entry < kStatusFilterCount; ++entry)
    {
        auto* item = new QTreeWidgetItem(status, QStringList(kStatusFilterNames[static_cast<size_t>(entry)]));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Checked);
        // Status entries store their index (0 and up) as the key, and type entries store 100 +
        // type below. One handler tells them apart: type 3 has key 103.
        item->setData(0, Qt::UserRole, entry);
    }
    auto* types = new QTreeWidgetItem(filterTree_, QStringList("Type"));
    types->setFlags(types->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
    for (int type = 0; type < kMonitorTypeCount; ++type)
    {
        auto* item = new QTreeWidgetItem(types, QStringList(kTypeFilterNames[static_cast<size_t>(type)]));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Checked);
        item->setData(0, Qt::UserRole, 100 + type);
    }
    filterTree_->expandAll();
    connect(filterTree_, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int)
            {
                // Changes of the group rows themselves are ignored; their children report one by
                // one.
                if (item->parent() == nullptr)
                    return;
                const int key = item->data(0, Qt::UserRole).toInt();
                const bool checked = item->checkState(0) == Qt::Checked;
                // Keys from 100 up are types, so key 103 sets type 3 and key 2 sets status entry
                // 2.
                if (key >= 100)
                    monitorFilter_->SetTypeEntry(key - 100, checked);
                else
                    monitorFilter_->SetStatusEntry(key, checked);
            });
    layout->addWidget(filterTree_);
    return panel;
}

void TfrmMain::BuildCentral()
{
    monitorView_ = new TMonitorView(this);
    monitorView_->setObjectName("MonitorList");
    monitorView_->setModel(monitorFilter_);
    QHeaderView* header = monitorView_->horizontalHeader();
    // Only columns with a positive default width are resized; the others keep Qt's size.
    for (int column = 0; column < kMonitorColumnCount; ++column)
        if (kMonitorColumnWidths[static_cast<size_t>(column)] > 0)
            header->resizeSection(column, kMonitorColumnWidths[static_cast<size_t>(column)]);
    // Fixed columns also keep their width on restore, since ApplyColumnLayout does not resize
    // Fixed sections.
    header->setSectionResizeMode(mcEnabled, QHeaderView::Fixed);
    header->setSectionResizeMode(mcStatus, QHeaderView::Fixed);
    // The status column is moved to the first display position; a saved Tree Layout may move it
    // again later.
    header->moveSection(header->visualIndex(mcStatus), 0);
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    // Header clicks go to SortByColumn, which keeps sortColumn_ and sortAscending_ and sorts the
    // filter model itself.
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) { SortByColumn(column); });
    // The view's row is a filter row, so it is mapped to the source row before the monitor is
    // looked up.
    monitorView_->NameOfRow = [this](int row)
    {
        const QModelIndex source = monitorFilter_->mapToSource(monitorFilter_->index(row, 0));
        const TWardlark* monitor = monitorModel_->MonitorAt(source.row());
        return monitor != nullptr ? monitor->DisplayName : std::string();
    };
    monitorView_->HintOfCell = [this](const QModelIndex& index, int x) { return CellHint(index, x); };
    connect(monitorView_, &QAbstractItemView::doubleClicked, this, [this] { Guarded([&] { EditMonitor(); }); });
    connect(monitorView_, &TMonitorView::DeletePressed, this, [this] { Guarded([&] { DeleteMonitors(); }); });
    connect(monitorView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TfrmMain::UpdateActions);
    // A change of the current row restarts infoTimer_, so the info panel follows the focus after a
    // short delay.
    connect(monitorView_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this]
            {
                infoTimer_->start();
                UpdateActions();
            });
    // A hidden row loses its focus instead of passing it to a neighbour.
    connect(monitorFilter_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last)
            {
                // Only a current index inside the removed range is cleared. The timer then redraws
                // the panel for whatever FocusedMonitor now returns.
                const QModelIndex current = monitorView_->selectionModel()->currentIndex();
                if (current.isValid() && current.row() >= first && current.row() <= last)
                {
                    monitorView_->selectionModel()->clearCurrentIndex();
                    infoTimer_->start();
                }
            });
    // Row insertions and removals, resets and relayouts all restart coverTimer_, so maintenance
    // checks are recounted over the visible rows.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(monitorFilter_, signal, this, [this] { coverTimer_->start(); });
    connect(monitorFilter_, &QAbstractItemModel::modelReset, this, [this] { coverTimer_->start(); });
    connect(monitorFilter_, &QAbstractItemModel::layoutChanged, this,
            [this]
            {
                coverTimer_->start();
                // A filter change re-lays the list out: a focused row that became hidden is gone.
                if (!monitorView_->selectionModel()->currentIndex().isValid() && !shownUin_.empty())
                    infoTimer_->start();
            });
    // A check result of the shown monitor refreshes its panel.
    connect(monitorModel_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight)
            {
                // monitorModel_ is the source model, so topLeft.row() is already a source row for
                // MonitorAt. Changes spanning several rows are ignored.
                const TWardlark* focused = FocusedMonitor();
                if (focused == nullptr || topLeft.row() != bottomRight.row())
                    return;
                // A running timer is not restarted, so a stream of check results cannot keep
                // postponing the refresh.
                if (monitorModel_->MonitorAt(topLeft.row()) == focused && !infoTimer_->isActive())
                    infoTimer_->start();
            });

    filterPanel_ = BuildFilterPanel();
    horizontalSplitter_ = new QSplitter(Qt::Horizontal, this);
    horizontalSplitter_->setObjectName("FilterSplitter");
    horizontalSplitter_->addWidget(filterPanel_);
    horizontalSplitter_->addWidget(monitorView_);
    // Extra width goes to the monitor list, not the filter panel.
    horizontalSplitter_->setStretchFactor(1, 1);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("Tabs");
    infoPanel_ = new QTextBrowser(this);
    infoPanel_->setObjectName("InfoPanel");
    // Clicking a link in the panel does not navigate the browser away from the rendered page.
    infoPanel_->setOpenLinks(false);
    tabs_->addTab(infoPanel_, "Info  ");

    failureView_ = new TMonitorView(this);
    failureView_->setObjectName("FailureList");
    failureView_->setModel(failureModel_);
    failureView_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The failure columns keep a fixed order, with four preset widths and the last column
    // stretching.
    failureView_->horizontalHeader()->setSectionsMovable(false);
    failureView_->horizontalHeader()->resizeSection(0, 24);
    failureView_->horizontalHeader()->resizeSection(1, 180);
    failureView_->horizontalHeader()->resizeSection(2, 200);
    failureView_->horizontalHeader()->resizeSection(3, 409);
    failureView_->horizontalHeader()->setStretchLastSection(true);
    // The failure model is shown without a filter, so view rows are model rows.
    failureView_->NameOfRow = [this](int row)
    {
        const TFailure* failure = failureModel_->FailureAt(row);
        return failure != nullptr ? failure->MonitorName : std::string();
    };
    connect(failureView_, &QAbstractItemView::doubleClicked, this,
            [this] { Guarded([&] { EditMonitorByFailure(); }); });
    connect(failureView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TfrmMain::UpdateActions);
    // Tab indexes are info 0, failures 1, statistics 2, maintenance 3 and reports 4.
    // AddMaintenance, AddReport and SaveScreenshots rely on them.
    tabs_->addTab(failureView_, AppIcon("failures"), "Failures  ");
    tabs_->addTab(BuildStatisticsTab(), AppIcon("report"), "Statistics  ");
    tabs_->addTab(BuildMaintenanceTab(), AppIcon("maintenance"), "Maintenance  ");
    tabs_->addTab(BuildReportsTab(), AppIcon("report"), "Reports  ");
    tabs_->setCurrentIndex(0);

    verticalSplitter_ = new QSplitter(Qt::Vertical, this);
    verticalSplitter_->setObjectName("TabsSplitter");
    verticalSplitter_->addWidget(horizontalSplitter_);
    verticalSplitter_->addWidget(tabs_);
    // Extra height goes to the list area, so the tab area keeps its height.
    verticalSplitter_->setStretchFactor(0, 1);
    setCentralWidget(verticalSplitter_);
    // Each splitter drag stores the tab height (second part of the vertical splitter) and filter
    // width (first part of the horizontal one). value() gives 0 for a missing part, and
    // DecodeCtrlLayout turns 0 into the default.
    auto saveCtrl = [this]
    {
        const QList<int> vertical = verticalSplitter_->sizes();
        const QList<int> horizontal = horizontalSplitter_->sizes();
        TCtrlLayout layout;
        layout.TabsHeight = vertical.value(1);
        layout.FilterWidth = horizontal.value(0);
        globals_.WriteString(gs::kCtrlLayout, EncodeCtrlLayout(layout));
    };
    connect(verticalSplitter_, &QSplitter::splitterMoved, this, saveCtrl);
    connect(horizontalSplitter_, &QSplitter::splitterMoved, this, saveCtrl);
}

QWidget* TfrmMain::BuildStatisticsTab()
{
    auto* page = new QSplitter(Qt::Horizontal, this);
    page->setObjectName("StatisticsPage");
    auto* left = new QWidget(page);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* period = new QHBoxLayout();
    // Every date change calls RefreshStatistics. That call skips while periodChanging_ is set, so
    // SetPeriod's several setter calls end in one refresh.
    auto makeDate = [this, left]
    {
        auto* edit = new QDateEdit(left);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat("yyyy-MM-dd");
        edit->setMinimumDate(QDate(1970, 1, 1));
        edit->setMaximumDate(QDate(2099, 11, 30));
        connect(edit, &QDateEdit::dateChanged, this, [this] { RefreshStatistics(); });
        return edit;
    };
    auto makeHour = [this, left]
    {
        auto* spin = new QSpinBox(left);
        // Hours run 0 to 24, where 24 is the end of the day. SetPeriod uses it for a period ending
        // at midnight.
        spin->setRange(0, 24);
        spin->setSuffix(":00");
        connect(spin, &QSpinBox::valueChanged, this, [this] { RefreshStatistics(); });
        return spin;
    };
    fromDate_ = makeDate();
    fromDate_->setObjectName("edFromDate");
    fromHour_ = makeHour();
    toDate_ = makeDate();
    toDate_->setObjectName("edToDate");
    toHour_ = makeHour();
    period->addWidget(new QLabel("From:", left));
    period->addWidget(fromDate_);
    period->addWidget(fromHour_);
    period->addWidget(new QLabel("To:", left));
    period->addWidget(toDate_);
    period->addWidget(toHour_);
    auto* presets = new QPushButton("Presets", left);
    presets->setObjectName("btnPresets");
    auto* presetMenu = new QMenu(presets);
    for (const char* preset :
         {"Today", "Yesterday", "This Week", "Previous Week", "This Month", "Previous Month", "Full Time"})
        connect(presetMenu->addAction(preset), &QAction::triggered, this, [this, preset] { ApplyPreset(preset); });
    presets->setMenu(presetMenu);
    period->addWidget(presets);
    leftLayout->addLayout(period);
    statsList_ = new QTreeWidget(left);
    statsList_->setObjectName("StatsList");
    statsList_->setHeaderLabels({"Parameter", "Value"});
    statsList_->setRootIsDecorated(false);
    statsList_->header()->resizeSection(0, 190);
    statsList_->header()->resizeSection(1, 170);
    leftLayout->addWidget(statsList_);
    diagram_ = new TTimeDiagramWidget(page);
    // A zoom in the diagram sets the pickers without refreshing, then summarises the exact Unix
    // range instead of the whole hours the pickers show.
    connect(diagram_, &TTimeDiagramWidget::Scale, this,
            [this](uint32_t minTime, uint32_t maxTime)
            {
                periodChanging_ = true;
                SetPeriod(FromUnixTime(minTime), FromUnixTime(maxTime));
                periodChanging_ = false;
                project_->Statistics().Summarize(minTime, maxTime);
                diagram_->Redraw();
            });
    connect(diagram_, &TTimeDiagramWidget::ShowHint, this,
            [this](QPoint globalPos, TDiagramHint hint, bool clicked)
            {
                // A hint shows only for a click while hints are enabled. A negative status also
                // hides any tooltip already shown.
                if (!clicked || !globals_.ReadBool(gs::kShowHints) || hint.Status < 0)
                {
                    if (hint.Status < 0)
                        QToolTip::hideText();
                    return;
                }
                QToolTip::showText(globalPos, QString::fromStdString(DiagramHintText(hint)), diagram_);
            });
    // Binds the diagram to the project's statistics; the text stays until a monitor is focused
    // (RefreshInfo).
    ConnectStatistics(diagram_->Diagram(), project_->Statistics());
    diagram_->Diagram().Text = kNoMonitorText;
    page->addWidget(left);
    page->addWidget(diagram_);
    page->setStretchFactor(1, 1);
    return page;
}

QWidget* TfrmMain::BuildMaintenanceTab()
{
    auto* page = new QSplitter(Qt::Horizontal, this);
    page->setObjectName("MaintenancePage");
    maintenanceList_ = new QTreeWidget(page);
    maintenanceList_->setObjectName("MaintenanceList");
    maintenanceList_->setHeaderLabels({"Name"});
    maintenanceList_->setRootIsDecorated(false);
    maintenanceList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    maintenanceList_->header()->resizeSection(0, 360);
    // itemChanged also fires when the code sets check states. OnMaintenanceItemChanged ignores
    // those while fillingMaintenance_ is set.
    connect(maintenanceList_, &QTreeWidget::itemChanged, this, &TfrmMain::OnMaintenanceItemChanged);
    connect(maintenanceList_, &QTreeWidget::itemSelectionChanged, this, &TfrmMain::UpdateActions);
    connect(maintenanceList_, &QTreeWidget::itemDoubleClicked, this, [this] { Guarded([&] { EditMaintenance(); }); });
    // The window filters this list's keys so that Delete removes the selected intervals
    // (eventFilter).
    maintenanceList_->installEventFilter(this);
    auto* right = new QWidget(page);
    auto* layout = new QVBoxLayout(right);
    layout->setContentsMargins(0, 0, 0, 0);
    weekDate_ = new QDateEdit(right);
    weekDate_->setObjectName("edWeekDate");
    weekDate_->setCalendarPopup(true);
    weekDate_->setDisplayFormat("yyyy-MM-dd");
    weekSchedule_ = new TWeekScheduleWidget(right);
    // The week view reads the project's maintenance list through this pointer instead of holding a
    // copy.
    weekSchedule_->View().Maintenances = &project_->Maintenances();
    connect(weekDate_, &QDateEdit::dateChanged, this,
            [this](const QDate& date)
            {
                // The picked day, as a whole-day value, becomes the week view's date.
                weekSchedule_->View().Date = FromQDate(date);
                weekSchedule_->Redraw();
            });
    layout->addWidget(weekDate_, 0, Qt::AlignLeft);
    layout->addWidget(weekSchedule_, 1);
    page->addWidget(maintenanceList_);
    page->addWidget(right);
    page->setStretchFactor(1, 1);
    return page;
}

QWidget* TfrmMain::BuildReportsTab()
{
    reportList_ = new QTreeWidget(this);
    reportList_->setObjectName("ReportList");
    reportList_->setHeaderLabels({"Name", "Schedule", "Period", "Delivery", "Last Run"});
    reportList_->setRootIsDecorated(false);
    reportList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Five columns, matching the five header labels, each 150 pixels wide.
    for (int column = 0; column < 5; ++column)
        reportList_->header()->resizeSection(column, 150);
    connect(reportList_, &QTreeWidget::itemChanged, this, &TfrmMain::OnReportItemChanged);
    connect(reportList_, &QTreeWidget::itemSelectionChanged, this, &TfrmMain::UpdateActions);
    connect(reportList_, &QTreeWidget::itemDoubleClicked, this, [this] { Guarded([&] { EditReport(); }); });
    // The window filters this list's keys so that Delete removes the selected reports.
    reportList_->installEventFilter(this);
    return reportList_;
}

void TfrmMain::BuildTray()
{
    // With tray use off or no system tray, tray_ stays null, and every later use checks for that.
    if (!options_.UseTray || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    tray_ = new QSystemTrayIcon(AppIcon("wardlark"), this);
    char hint[128];
    // snprintf truncates the hint to 127 characters if the texts are longer.
    std::snprintf(hint, sizeof(hint), "%s %s (Build %d)", kProgramName, kVersionText, kVersionBuild);
    tray_->setToolTip(hint);
    auto* menu = new QMenu(this);
    QAction* restore = menu->addAction("Restore Wardlark");
    connect(restore, &QAction::triggered, this, &TfrmMain::RestoreFromTray);
    // The default action is the one shown in bold in the tray menu.
    menu->setDefaultAction(restore);
    menu->addAction(Action("actExit"));
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason)
            {
                // Both a single click (Trigger) and a double click bring the window back.
                if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
                    RestoreFromTray();
            });
}

bool TfrmMain::TrayShown() const
{
    // Without a tray the window stays a window, and the pop-up still shows (unless the
    // program runs hidden for the service).
    if (tray_ == nullptr)
        return !options_.Service;
    // With a tray icon, its visibility decides. StartUp shows it unless the program runs for the
    // service.
    return tray_->isVisible();
}

void TfrmMain::RestoreFromTray()
{
    if (tray_ != nullptr)
        tray_->show();
    // Clearing Service also makes TrayShown true when there is no tray, so failure pop-ups appear
    // from now on.
    options_.Service = false;
    if (isMinimized())
        showNormal();
    // showNormal handles a minimised window; show, raise and activateWindow bring a hidden or
    // covered one to the front.
    show();
    raise();
    activateWindow();
}

// ---------------------------------------------------------------------------------------------
// Start-up, layouts, closing

void TfrmMain::StartUp()
{
    // Running for the service, the tray icon stays hidden too until RestoreFromTray.
    if (tray_ != nullptr && !options_.Service)
        tray_->show();
    tabs_->setCurrentIndex(0);
    ApplyViewSettings();
    skins::ApplySkin(QString::fromStdString(globals_.ReadString(gs::kSkin)));
    skins::SetSkinsEnabled(!globals_.ReadBool(gs::kDisableSkins));
    // Connection settings are applied before the monitors, maintenances and reports are loaded.
    project_->ApplyConnectionSettings();
    project_->LoadMonitors();
    project_->LoadMaintenances();
    project_->LoadReports();
    // The statistics period starts as today; the week view starts at the current date.
    ApplyPreset("Today");
    weekDate_->setDate(QDate::currentDate());
    const int clientHeight = globals_.ReadInteger(gs::kClientHeight, 0);
    const int clientWidth = globals_.ReadInteger(gs::kClientWidth, 0);
    // The stored client size is used only when both dimensions are positive.
    if (clientHeight > 0 && clientWidth > 0)
        resize(clientWidth, clientHeight);
    RefreshMaintenanceList();
    RefreshReportList();
    RefreshInfo();
    UpdateActions();
    // For the service the window stays hidden, so FirstActivation waits until it is first shown.
    if (options_.Service)
        return;
    if (!globals_.ReadBool(gs::kMinimizeOnStartup))
        show();
    else if (tray_ == nullptr)
        showMinimized(); // without a tray icon a hidden window could not be brought back
}

void TfrmMain::ApplyViewSettings()
{
    monitorView_->ShowHints = globals_.ReadBool(gs::kShowHints);
    // "ShowFiltersPanel" is written at every save; a settings file without it shows the panel.
    const bool filters = !globals_.HasName(gs::kShowFiltersPanel) || globals_.ReadBool(gs::kShowFiltersPanel);
    filterPanel_->setVisible(filters);
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!activated_)
    {
        // Restoring the layouts must not save them first.
        FirstActivation();
        activated_ = true;
    }
}

void TfrmMain::FirstActivation()
{
    // An empty or unreadable Form Layout counts as the user's first start.
    const auto form = DecodeFormLayout(globals_.ReadString(gs::kFormLayout));
    if (form)
    {
        setGeometry(form->Normal);
        if (form->Maximised)
            setWindowState(windowState() | Qt::WindowMaximized);
    }
    else
    {
        // First start for this user.
        if (!options_.ProgramPath.empty() && !AddToAutostart(options_.ProgramPath))
            LogMessage("The autostart entry could not be written: " + AutostartEntryPath());
        // On a first start the window is maximised, and everything is saved at once, so the next
        // start finds a Form Layout.
        setWindowState(windowState() | Qt::WindowMaximized);
        SaveLayouts();
        SaveSettings();
    }
    // With sortColumn_ at -1, SortByColumn(mcName) sorts ascending instead of toggling. activated_
    // is still false, so it does not overwrite the stored Tree Layout before RestoreLayouts reads
    // it.
    sortColumn_ = -1;
    SortByColumn(mcName);
    RestoreLayouts();
    // The splitter sizes come last, once the window has its final geometry.
    ApplyCtrlLayout();
}

void TfrmMain::ApplyCtrlLayout()
{
    // The stored sizes are clamped to the window. For a 700-pixel-high window and a stored 600,
    // the tab area gets 500 and the list area the rest.
    const TCtrlLayout layout =
        ClampCtrlLayout(DecodeCtrlLayout(globals_.ReadString(gs::kCtrlLayout)), width(), height());
    const int total = verticalSplitter_->height();
    // max(0, ...) keeps the list area's size from going negative when the splitter is shorter than
    // the tab height.
    verticalSplitter_->setSizes({std::max(0, total - layout.TabsHeight), layout.TabsHeight});
    const int totalWidth = horizontalSplitter_->width();
    horizontalSplitter_->setSizes({layout.FilterWidth, std::max(0, totalWidth - layout.FilterWidth)});
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Before the first activation nothing is applied. Afterwards each resize keeps the tab height
    // and filter width, and the list area absorbs the change.
    if (activated_)
        ApplyCtrlLayout();
}

void TfrmMain::SaveLayouts()
{
    TFormLayout form;
    form.Maximised = isMaximized();
    // normalGeometry is the unmaximised rectangle. When it is invalid, the current geometry is
    // stored instead.
    form.Normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    globals_.WriteString(gs::kFormLayout, EncodeFormLayout(form));
    globals_.WriteString(gs::kTreeLayout, EncodeColumnLayout(ReadColumnLayout(*monitorView_->horizontalHeader(),
                                                                              sortColumn_, sortAscending_)));
    // The report list has no sorting, so its Sort is stored as 0.
    globals_.WriteString(gs::kRepoLayout, EncodeColumnLayout(ReadColumnLayout(*reportList_->header(), -1, true)));
}

void TfrmMain::RestoreLayouts()
{
    const std::string tree = globals_.ReadString(gs::kTreeLayout);
    if (!tree.empty())
    {
        bool ascending = true;
        const int column = ApplyColumnLayout(*monitorView_->horizontalHeader(), DecodeColumnLayout(tree), ascending);
        // A stored sort column outside the column range is ignored, and the name sort set in
        // FirstActivation stays.
        if (column >= 0 && column < kMonitorColumnCount)
        {
            sortColumn_ = column;
            sortAscending_ = ascending;
            monitorFilter_->sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
            monitorView_->horizontalHeader()->setSortIndicator(column,
                                                               ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        }
    }
    const std::string repo = globals_.ReadString(gs::kRepoLayout);
    if (!repo.empty())
    {
        bool ascending = true;
        // The report list's sort result is ignored; only order, visibility and widths apply.
        ApplyColumnLayout(*reportList_->header(), DecodeColumnLayout(repo), ascending);
    }
}

bool TfrmMain::ShowPreferences()
{
    return ShowPreferencesPage(0);
}

bool TfrmMain::ShowPreferencesPage(int page)
{
    TPreferencesContext context;
    context.DataFolder = options_.DataFolder;
    context.ProgramPath = options_.ProgramPath;
    context.IsServiceRunning = IsServiceRunning;
    context.SetRunAsService = SetRunAsService;
    // Lets the dialog re-apply the view settings while it is still open.
    context.ApplyIconSet = [this] { ApplyViewSettings(); };
    // A cancelled dialog applies and saves nothing.
    if (!wardlark::ShowPreferences(this, globals_, context, page))
        return false;
    ApplySettings();
    return true;
}

bool TfrmMain::ShowSummaryReport()
{
    return wardlark::ShowSummaryReport(this, *project_, globals_, OpenReport);
}

bool TfrmMain::ShowRemoteViewing()
{
    if (!wardlark::ShowRemoteViewing(this, globals_))
        return false;
    ApplySettings();
    return true;
}

void TfrmMain::ApplySettings()
{
    ApplyViewSettings();
    project_->ApplyConnectionSettings();
    project_->ApplyWebServerSettings();
    project_->ApplyStaticReportsSettings();
    // Settings accepted in a dialog are written to config.dat at once.
    SaveSettings();
}

void TfrmMain::SaveSettings()
{
    // The window's own list: the process-wide one in the program, a test's list in a test.
    if (!SaveSettingsFile(globals_, options_.DataFolder + "config.dat"))
        LogMessage("The settings could not be saved.");
}

void TfrmMain::EndProgram()
{
    // Saving happens before ending_ is set. layoutsSaved_ keeps the destructor from saving again,
    // and ending_ lets closeEvent accept and stops refreshes.
    SaveLayouts();
    SaveSettings();
    layoutsSaved_ = true;
    ending_ = true;
    if (tray_ != nullptr)
        tray_->hide();
    notifications_->hide();
    hide();
    // quit ends the event loop; the window itself is destroyed later, by its owner.
    QCoreApplication::quit();
}

bool TfrmMain::SaveScreenshots(const std::string& folder)
{
    // Focuses the first row so the info and statistics tabs have content to show.
    if (monitorFilter_->rowCount() > 0)
        monitorView_->selectionModel()->setCurrentIndex(
            monitorFilter_->index(0, mcName), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    RefreshInfo();
    ApplyPreset("Full Time");
    static const char* const kNames[] = {"info", "failures", "statistics", "maintenance", "reports"};
    bool ok = true;
    for (int tab = 0; tab < tabs_->count() && tab < 5; ++tab)
    {
        tabs_->setCurrentIndex(tab);
        // Lets the newly current tab paint before it is grabbed.
        QApplication::processEvents();
        const QString path = QString::fromStdString(folder) + QString("/main-%1-%2.png").arg(tab + 1).arg(kNames[tab]);
        // The save runs before `&& ok`, so one failed file does not skip the later tabs; the
        // result is false if any save failed.
        ok = grab().save(path, "PNG") && ok;
    }
    tabs_->setCurrentIndex(0);
    return ok;
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // After EndProgram the close goes through without the tray or service checks.
    if (ending_)
    {
        event->accept();
        return;
    }
    if (CountProgramProcesses("WardlarkSvc") > 0)
    {
        // The service keeps this program running: the close box only hides it.
        event->ignore();
        hide();
        // With close-to-tray off, the tray icon is hidden too, so the window disappears
        // completely.
        if (tray_ != nullptr && !globals_.ReadBool(gs::kCloseToTray))
            tray_->hide();
        return;
    }
    // Close-to-tray applies only while the tray icon is visible; otherwise closing ends the
    // program.
    if (globals_.ReadBool(gs::kCloseToTray) && tray_ != nullptr && tray_->isVisible())
    {
        event->ignore();
        hide();
        return;
    }
    event->accept();
    EndProgram();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress)
    {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Escape clears the filter text and is consumed, so it goes no further.
        if (watched == filterEdit_ && key->key() == Qt::Key_Escape)
        {
            filterEdit_->clear();
            return true;
        }
        // Only a bare Delete counts. The monitor view has its own DeletePressed signal, so only
        // the two tree lists are handled here.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier)
        {
            if (watched == maintenanceList_)
            {
                Guarded([&] { DeleteMaintenances(); });
                return true;
            }
            if (watched == reportList_)
            {
                Guarded([&] { DeleteReports(); });
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Minimising while the tray icon is visible hides the window. The hide is deferred until the
    // state change has been handled.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_ != nullptr && tray_->isVisible())
        QTimer::singleShot(0, this, [this] { hide(); });
}

// ---------------------------------------------------------------------------------------------
// Selection, info panel, statistics

std::vector<TWardlark*> TfrmMain::SelectedMonitors() const
{
    std::vector<TWardlark*> monitors;
    QModelIndexList rows = monitorView_->selectionModel()->selectedRows();
    // Sorting by view row returns the monitors in display order, whatever order selectedRows
    // gives.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows)
        if (TWardlark* monitor = monitorModel_->MonitorAt(monitorFilter_->mapToSource(index).row()))
            monitors.push_back(monitor);
    return monitors;
}

TWardlark* TfrmMain::FocusedMonitor() const
{
    // The current index wins. With none, the first selected row in display order is used, and null
    // means neither exists.
    const QModelIndex current = monitorView_->selectionModel()->currentIndex();
    if (current.isValid())
        return monitorModel_->MonitorAt(monitorFilter_->mapToSource(current).row());
    const std::vector<TWardlark*> selected = SelectedMonitors();
    return selected.empty() ? nullptr : selected.front();
}

void TfrmMain::FocusMonitor(const TWardlark* monitor)
{
    const int row = monitorModel_->RowOf(monitor);
    if (row < 0)
        return;
    // An invalid index means the filter hides the monitor, which then stays unfocused.
    const QModelIndex index = monitorFilter_->mapFromSource(monitorModel_->index(row, mcName));
    if (!index.isValid())
        return;
    monitorView_->selectionModel()->setCurrentIndex(index,
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    monitorView_->scrollTo(index);
}

void TfrmMain::UpdateActions()
{
    // Counts selected rows. Clone and edit need one; bulk edit needs at least two.
    const size_t selected = static_cast<size_t>(monitorView_->selectionModel()->selectedRows().size());
    const TWardlark* focused = FocusedMonitor();
    Action("actCloneMonitor")->setEnabled(selected >= 1);
    Action("actEditMonitor")->setEnabled(selected >= 1);
    Action("actDeleteMonitor")->setEnabled(selected >= 1);
    Action("actBulkEdit")->setEnabled(selected >= 2);
    Action("actBackupMonitors")->setEnabled(project_->Monitors().Count() > 0);
    // Open in Browser needs a focused HTTP or FTP monitor, the same test OpenInBrowser makes.
    Action("actOpenURL")->setEnabled(focused != nullptr && (focused->Type == mtHTTP || focused->Type == mtFTP));
    Action("actEditMonitorByFailure")->setEnabled(!failureView_->selectionModel()->selectedRows().isEmpty());
    const bool maintenanceSelected = !maintenanceList_->selectedItems().isEmpty();
    Action("actCloneMaintenance")->setEnabled(maintenanceSelected);
    Action("actEditMaintenance")->setEnabled(maintenanceSelected);
    Action("actDelMaintenance")->setEnabled(maintenanceSelected);
    const bool reportSelected = !reportList_->selectedItems().isEmpty();
    Action("actCloneReport")->setEnabled(reportSelected);
    Action("actEditReport")->setEnabled(reportSelected);
    Action("actDelReport")->setEnabled(reportSelected);
    Action("actClearRecentResult")->setEnabled(!reportList_->selectedItems().isEmpty());
}

void TfrmMain::RefreshInfo()
{
    if (ending_)
        return;
    // The panel is re-rendered on every call; a rendering failure leaves only a keypoint.
    const TWardlark* monitor = FocusedMonitor();
    try
    {
        infoPanel_->setHtml(QString::fromStdString(RenderMonitorPanel(monitor)));
    }
    catch (...)
    {
        AddKeypoint(kKeypointCommand, -1);
    }
    // Name serves as the monitor's unique identifier. The statistics are reloaded only when it
    // differs from the shown one, or when no monitor is focused.
    const std::string uin = monitor != nullptr ? monitor->Name : std::string();
    if (uin == shownUin_ && !uin.empty())
        return;
    shownUin_ = uin;
    TStatistics& stats = project_->Statistics();
    if (monitor == nullptr)
    {
        diagram_->Diagram().Text = kNoMonitorText;
        // Clearing the statistics makes RefreshStatsList below show an empty list.
        stats.Clear();
    }
    else
    {
        diagram_->Diagram().Text.clear();
        stats.SelectMonitor(uin);
        RefreshStatistics();
    }
    RefreshStatsList();
    diagram_->Redraw();
}

double TfrmMain::PeriodFrom() const
{
    // The hour picker adds a day fraction: hour 6 adds 0.25, and hour 24 reaches the next day's
    // midnight.
    return FromQDate(fromDate_->date()) + fromHour_->value() / 24.0;
}

double TfrmMain::PeriodTo() const
{
    return FromQDate(toDate_->date()) + toHour_->value() / 24.0;
}

void TfrmMain::SetPeriod(double from, double to)
{
    // In a nested call the caller's periodChanging_ is kept and no refresh is made. Only the
    // outermost call refreshes, once, after all pickers are set.
    const bool outer = !periodChanging_;
    periodChanging_ = true;
    fromDate_->setDate(ToQDate(from));
    // The 1e-9 absorbs rounding. A fraction worth 6 hours that computes as 5.9999999 would
    // otherwise floor to 5.
    fromHour_->setValue(static_cast<int>(std::floor((from - std::floor(from)) * 24.0 + 1e-9)));
    const double toDay = std::floor(to);
    const double toHours = (to - toDay) * 24.0;
    // A period ending exactly at midnight, for example on day 10, shows day 9 at hour 24. The to >
    // from test keeps an empty period out of this case.
    if (toHours < 1e-9 && to > from)
    {
        // Midnight ends the day before at hour 24.
        toDate_->setDate(ToQDate(toDay - 1));
        toHour_->setValue(24);
    }
    else
    {
        toDate_->setDate(ToQDate(toDay));
        // A partial hour rounds up, so an end at 14:30 shows 15:00; the min caps the value at 24.
        toHour_->setValue(std::min(24, static_cast<int>(std::ceil(toHours - 1e-9))));
    }
    if (outer)
    {
        periodChanging_ = false;
        RefreshStatistics();
    }
}

void TfrmMain::ApplyPreset(const std::string& preset)
{
    const double today = std::floor(Now());
    // today - (weekDay - 1) leaves today unchanged for weekDay 1, so a week starts on the day
    // WeekDayOf numbers 1.
    const int weekDay = WeekDayOf(static_cast<int32_t>(today));
    const double monday = today - (weekDay - 1);
    const TDateParts parts = DecodeDateTime(today);
    const double monthStart = EncodeDateTime(parts.year, parts.month, 1);
    // December rolls over to January of the next year, and January's previous month is December of
    // the year before.
    const double nextMonth =
        parts.month == 12 ? EncodeDateTime(parts.year + 1, 1, 1) : EncodeDateTime(parts.year, parts.month + 1, 1);
    const double previousMonth =
        parts.month == 1 ? EncodeDateTime(parts.year - 1, 12, 1) : EncodeDateTime(parts.year, parts.month - 1, 1);
    if (preset == "Yesterday")
        SetPeriod(today - 1, today);
    else if (preset == "This Week")
        SetPeriod(monday, monday + 7);
    else if (preset == "Previous Week")
        SetPeriod(monday - 7, monday);
    else if (preset == "This Month")
        SetPeriod(monthStart, nextMonth);
    else if (preset == "Previous Month")
        SetPeriod(previousMonth, monthStart);
    else if (preset == "Full Time")
    {
        TStatistics& stats = project_->Statistics();
        TStatRecord first;
        TStatRecord last;
        // Full Time needs the first and last records to be readable and at different times;
        // otherwise the period falls back to today.
        if (stats.RecordCount() > 0 && stats.RecordAt(0, first) && stats.RecordAt(stats.RecordCount() - 1, last) &&
            last.Time > first.Time)
        {
            // The pickers are set without refreshing, since a refresh would use hour-rounded
            // values; the exact Summarize follows.
            periodChanging_ = true;
            SetPeriod(FromUnixTime(first.Time), FromUnixTime(last.Time));
            periodChanging_ = false;
            // The exact instants, not the whole hours the pickers show.
            stats.Summarize(first.Time, last.Time);
            diagram_->Redraw();
        }
        else
            SetPeriod(today, today + 1);
    }
    else
        SetPeriod(today, today + 1);
}

void TfrmMain::RefreshStatistics()
{
    if (periodChanging_ || ending_)
        return;
    // The pickers' local date-times are converted to Unix seconds for Summarize.
    const uint32_t from = LocalUnixSeconds(PeriodFrom());
    const uint32_t to = LocalUnixSeconds(PeriodTo());
    // An empty or reversed period is skipped, for example both pickers on the same day at hour 0.
    if (to <= from)
        return;
    project_->Statistics().Summarize(from, to);
    diagram_->Redraw();
}

void TfrmMain::RefreshStatsList()
{
    // statsList_ is null until BuildStatisticsTab runs, and the constructor's statistics callback
    // may call this earlier.
    if (statsList_ == nullptr)
        return;
    statsList_->clear();
    const TStatItemList& items = project_->Statistics().Items();
    // The list is always emptied, but refilled only while a monitor is focused.
    if (FocusedMonitor() == nullptr)
        return;
    for (int i = 0; i < items.Count(); ++i)
    {
        const TStatItem* item = items.Item(i);
        auto* row = new QTreeWidgetItem(statsList_,
                                        {QString::fromStdString(item->Caption), QString::fromStdString(item->Value)});
        row->setToolTip(0, QString::fromStdString(item->Hint));
    }
}

const TFailure* TfrmMain::FailureAt(const std::string& uin, uint32_t startTime) const
{
    // The failures are kept in the order of their start times.
    TFailureList& failures = project_->Failures();
    // A lower-bound search for the first failure starting at or after startTime, followed by a
    // scan of failures with exactly that start for the monitor. For start times [5,7,7,9] and 7,
    // low ends at 1 and indexes 1 and 2 are checked.
    int low = 0;
    int high = failures.Count();
    while (low < high)
    {
        const int middle = (low + high) / 2;
        if (static_cast<uint32_t>(failures.Failure(middle)->StartTime) < startTime)
            low = middle + 1;
        else
            high = middle;
    }
    for (int i = low; i < failures.Count() && static_cast<uint32_t>(failures.Failure(i)->StartTime) == startTime; ++i)
        if (failures.Failure(i)->MonitorUIN == uin)
            return failures.Failure(i);
    return nullptr;
}

std::string TfrmMain::DiagramHintText(const TDiagramHint& hint) const
{
    std::string text = "<b>Check Time:</b> " + FormatDateTime("yyyy-mm-dd hh:nn:ss", FromUnixTime(hint.BlockStartTime));
    // Maintenance blocks have no response time, so that line is left out.
    if (hint.Status != seMaintenance)
        text += "<br><b>Response Time (ms):</b> " + std::to_string(hint.Tick);
    text += "<br><b>Status:</b> ";
    switch (hint.Status)
    {
    case seOK:
        text += "OK";
        break;
    case seConfigError:
        text += "Configuration error";
        break;
    case seFailed:
        text += "Failure";
        break;
    case seMaintenance:
        text += "Scheduled Maintenance";
        break;
    // All statuses not named above, internet failure among them, read as an internet connection
    // failure.
    default:
        text += "Internet connection failure";
        break;
    }
    // The failure's check log is added when a failure of the diagram's current monitor starts at
    // the block's time.
    if (const TFailure* failure = FailureAt(project_->Statistics().CurrentUIN(), hint.BlockStartTime))
        text += "<br>" + LogToHtml(failure->CheckLog, 0, TLogForm::Panel);
    return text;
}

QString TfrmMain::CellHint(const QModelIndex& index, int x) const
{
    const TWardlark* monitor = monitorModel_->MonitorAt(monitorFilter_->mapToSource(index).row());
    if (monitor == nullptr)
        return {};
    const int column = index.column();
    switch (column)
    {
    case mcStatus:
        // The status column's hint is the text for the monitor's row status.
        return kRowStatusHints[static_cast<size_t>(RowStatusOf(*monitor))];
    case mcName:
    case mcDescription:
    case mcURI:
    {
        const QString text = QString::fromStdString(CellText(*monitor, column, globals_, 0, 0));
        const int margin = monitorView_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
        // Text cells get a hint only when their text does not fit: the text width plus the focus
        // margin on both sides, against the column width less 3 pixels.
        if (monitorView_->fontMetrics().horizontalAdvance(text) + 2 * margin >= monitorView_->columnWidth(column) - 3)
            return text;
        return {};
    }
    case mcLastResponse:
        if (Trim(monitor->LastCheckLog).empty())
            return {};
        return QString::fromStdString(LogToHtml(monitor->LastCheckLog, 0, TLogForm::Panel));
    case mcAlerts:
    {
        static const char* const kAlertHints[] = {"Show a pop-up notification window", "Play a sound",
                                                  "Send a notification e-mail message", "Launch an application"};
        const std::string letters = AlertLetters(*monitor);
        // Each alert icon is 16 pixels wide, so x = 40 is slot 2, the third letter. A negative x
        // or a slot past the letters gives no hint.
        const int slot = x / 16;
        if (x < 0 || slot >= static_cast<int>(letters.size()))
            return {};
        const char letter = letters[static_cast<size_t>(slot)];
        // W is the pop-up, S the sound and M the e-mail; any other letter is the application
        // launch.
        return kAlertHints[letter == 'W' ? 0 : letter == 'S' ? 1 : letter == 'M' ? 2 : 3];
    }
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------------------------
// Monitor commands

bool TfrmMain::RunEditor(TWardlark& monitor, bool editing, int bulk, bool cloning)
{
    // While the editor is open, failure pop-ups and queued pop-up edits wait. The flags are reset
    // after the editor closes, whether it returned or threw.
    editorOpen_ = true;
    project_->SetEditing(true);
    bool accepted = false;
    try
    {
        accepted = wardlark::EditMonitor(this, *project_, monitor, editing, bulk, cloning);
    }
    catch (...)
    {
        AddKeypoint(kKeypointCommand, -1);
    }
    project_->SetEditing(false);
    editorOpen_ = false;
    return accepted;
}

void TfrmMain::AddMonitor(int type)
{
    // The new monitor joins the project only if the editor is accepted; otherwise the unique_ptr
    // discards it.
    std::unique_ptr<TWardlark> monitor = NewMonitorOfType(type);
    if (!RunEditor(*monitor, false, 0, false))
        return;
    TWardlark* added = project_->AddMonitor(std::move(monitor));
    // A daily backup is written after each add or edit.
    WriteDailyBackup(*project_, ".bkp", false);
    FocusMonitor(added);
    UpdateActions();
}

void TfrmMain::CloneMonitor()
{
    const TWardlark* source = FocusedMonitor();
    if (source == nullptr)
        return;
    std::unique_ptr<TWardlark> clone = wardlark::CloneMonitor(*source);
    if (!RunEditor(*clone, false, 0, true))
        return;
    TWardlark* added = project_->AddMonitor(std::move(clone));
    WriteDailyBackup(*project_, ".bkp", false);
    FocusMonitor(added);
}

void TfrmMain::EditMonitor()
{
    if (TWardlark* monitor = FocusedMonitor())
        EditMonitorByKey(static_cast<uint32_t>(monitor->ID));
}

void TfrmMain::EditMonitorByKey(uint32_t key)
{
    auto* monitor = static_cast<TWardlark*>(project_->Monitors().FindByID(static_cast<int32_t>(key)));
    if (monitor == nullptr)
        return;
    // The name is kept because the editor works on a copy holding both configuration and status;
    // the live monitor is looked up again afterwards.
    const std::string uin = monitor->Name;
    TWardlark copy;
    copy.CopyConfiguration(*monitor);
    copy.CopyStatus(*monitor);
    if (!RunEditor(copy, true, 0, false))
        return;
    // The monitor may have gone while the editor was open.
    monitor = static_cast<TWardlark*>(project_->Monitors().FindByName(uin));
    if (monitor == nullptr)
        return;
    ApplyMonitorEdit(*project_, *monitor, copy);
    WriteDailyBackup(*project_, ".bkp", false);
}

void TfrmMain::DeleteMonitors()
{
    // The UINs are taken before the question: while it waits for an answer, the command line or
    // the web API may remove monitors, and the selection's pointers with them.
    std::vector<std::string> uins;
    for (const TWardlark* monitor : SelectedMonitors())
        uins.push_back(monitor->Name);
    if (uins.empty() || !Confirm(this, kDeleteMonitorsQuestion))
        return;
    for (const std::string& uin : uins)
        if (auto* monitor = static_cast<TWardlark*>(project_->Monitors().FindByName(uin)))
            project_->RemoveMonitor(monitor);
    UpdateActions();
}

void TfrmMain::BulkEdit()
{
    // Both the selection and the focused monitor are required; the editor opens on the focused
    // monitor's configuration.
    const std::vector<TWardlark*> selected = SelectedMonitors();
    const TWardlark* focused = FocusedMonitor();
    if (selected.size() < 2 || focused == nullptr)
        return;
    // before and after start identical, and only after goes through the editor; both go to
    // BulkEditMonitors.
    TWardlark before;
    before.CopyConfiguration(*focused);
    TWardlark after;
    after.CopyConfiguration(*focused);
    // Mode 1 when all selected monitors share the focused monitor's type, mode 2 when types are
    // mixed.
    const bool singleType = std::all_of(selected.begin(), selected.end(),
                                        [focused](const TWardlark* m) { return m->Type == focused->Type; });
    std::vector<std::string> uins;
    for (const TWardlark* monitor : selected)
        uins.push_back(monitor->Name);
    if (!RunEditor(after, true, singleType ? 1 : 2, false))
        return;
    // Monitors removed while the editor was open are left out.
    std::vector<TWardlark*> monitors;
    for (const std::string& uin : uins)
        if (auto* monitor = static_cast<TWardlark*>(project_->Monitors().FindByName(uin)))
            monitors.push_back(monitor);
    BulkEditMonitors(*project_, monitors, before, after, singleType);
}

void TfrmMain::BackupMonitorsTo(const std::string& path)
{
    std::string error;
    if (!BackupMonitors(*project_, path, error))
        LogMessage("Backup of the monitors failed: " + error);
}

void TfrmMain::RestoreMonitorsFrom(const std::string& path)
{
    // RestoreMonitors asks through this callback before overwriting monitors that already exist.
    RestoreMonitors(*project_, path,
                    [this] { return Confirm(this, "Some monitors already exists. Do you wish to overwrite them?"); });
    UpdateActions();
}

void TfrmMain::OpenInBrowser()
{
    const TWardlark* monitor = FocusedMonitor();
    // Only HTTP and FTP monitors with a non-blank address are opened; the address is trimmed
    // first.
    if (monitor == nullptr || (monitor->Type != mtHTTP && monitor->Type != mtFTP) ||
        Trim(monitor->DisplayAddress).empty())
        return;
    std::string error;
    if (!ShellOpen(Trim(monitor->DisplayAddress), "", error))
    {
        AddKeypoint(kKeypointOpenURL, -1);
        LogMessage("Open in browser: " + error);
    }
}

void TfrmMain::ClearFailures()
{
    project_->Failures().Clear();
    UpdateActions();
}

void TfrmMain::EditMonitorByFailure()
{
    const QModelIndexList rows = failureView_->selectionModel()->selectedRows();
    const TFailure* failure = rows.isEmpty() ? nullptr : failureModel_->FailureAt(rows.front().row());
    if (failure == nullptr)
        return;
    // The failure names its monitor by UIN. If the monitor has been deleted since, an error is
    // shown instead.
    const auto* monitor = static_cast<const TWardlark*>(project_->Monitors().FindByName(failure->MonitorUIN));
    if (monitor == nullptr)
    {
        ErrorBox(this, "Monitor not found.");
        return;
    }
    EditMonitorByKey(static_cast<uint32_t>(monitor->ID));
}

void TfrmMain::SortByColumn(int column)
{
    if (column < 0 || column >= kMonitorColumnCount)
        return;
    // Clicking the sorted column again reverses the order, and a new column starts ascending:
    // clicking Name twice sorts it descending.
    sortAscending_ = column == sortColumn_ ? !sortAscending_ : true;
    sortColumn_ = column;
    const Qt::SortOrder order = sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder;
    monitorFilter_->sort(column, order);
    monitorView_->horizontalHeader()->setSortIndicator(column, order);
    // Before the first activation the stored layout is left for RestoreLayouts to read.
    if (activated_)
        globals_.WriteString(gs::kTreeLayout, EncodeColumnLayout(ReadColumnLayout(*monitorView_->horizontalHeader(),
                                                                                  sortColumn_, sortAscending_)));
}

// ---------------------------------------------------------------------------------------------
// Pop-up

void TfrmMain::ShowFailurePopup(const TWardlark& monitor, bool playSound)
{
    try
    {
        std::string sound;
        if (playSound)
        {
            TOptionsList general;
            general.SetText(monitor.GeneralOptions);
            // The monitor's own sound is used when its options override the default; otherwise the
            // global default sound plays.
            sound = general.ReadBool(mo::kOverrideSound) ? general.ReadString(mo::kSound)
                                                         : globals_.ReadString(gs::kSoundDefault);
        }
        // The key is the monitor's ID. OnPopupRequest looks the monitor up again by that ID, since
        // it may be gone when a button is pressed.
        notifications_->ShowNotification(static_cast<uint32_t>(monitor.ID), "Monitor Failed",
                                         "3|2|Delete|Delete monitor...", "2|1|Edit|Edit monitor...",
                                         "1|0|Close|Close notification window", sound, 1, RenderFailurePopup(monitor));
    }
    catch (...)
    {
        AddKeypoint(kKeypointPopup, -1);
    }
}

bool TfrmMain::OnPopupRequest(uint32_t key, int code)
{
    // Close always lets the pop-up go; edit and delete only for a monitor that still exists.
    // The edit is queued for the dialogs timer, so the editor never opens inside the pop-up's
    // own click; delete goes only after the user confirms, and "No" keeps the pop-up.
    if (code != 2 && code != 3)
        return true;
    // Edit and delete on a monitor that no longer exists return false.
    auto* monitor = static_cast<TWardlark*>(project_->Monitors().FindByID(static_cast<int32_t>(key)));
    if (monitor == nullptr)
        return false;
    if (code == 2)
    {
        // The edit is only queued here; DialogsTick opens it later.
        pendingEdits_.push_back(key);
        return true;
    }
    bool deleted = false;
    // Returns true only when the user confirmed and the monitor was removed.
    Guarded(
        [&]
        {
            if (!Confirm(this, kDeleteMonitorsQuestion))
                return;
            project_->RemoveMonitor(monitor);
            deleted = true;
        });
    return deleted;
}

void TfrmMain::DialogsTick()
{
    // Waits while an editor or any modal dialog is open, and opens at most one queued edit per
    // tick.
    if (editorOpen_ || pendingEdits_.empty() || QApplication::activeModalWidget() != nullptr)
        return;
    const uint32_t key = pendingEdits_.front();
    pendingEdits_.pop_front();
    // A monitor deleted since the request was queued is dropped.
    if (project_->Monitors().FindByID(static_cast<int32_t>(key)) == nullptr)
        return;
    // The window is brought back first, so the editor has a visible parent.
    RestoreFromTray();
    Guarded([&] { EditMonitorByKey(key); });
}

// ---------------------------------------------------------------------------------------------
// Maintenance and reports

void TfrmMain::RefreshMaintenanceList()
{
    // While the tree is rebuilt, the itemChanged handler is blocked. The selection is kept through
    // the records' names stored in UserRole.
    fillingMaintenance_ = true;
    std::set<std::string> selected;
    for (const QTreeWidgetItem* item : maintenanceList_->selectedItems())
        selected.insert(item->data(0, Qt::UserRole).toString().toStdString());
    maintenanceList_->clear();
    TMaintenanceList& list = project_->Maintenances();
    for (int i = 0; i < list.Count(); ++i)
    {
        const TMaintenance* window = list.Maintenance(i);
        auto* item = new QTreeWidgetItem(maintenanceList_, QStringList(QString::fromStdString(window->DisplayName())));
        item->setData(0, Qt::UserRole, QString::fromStdString(window->Name));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Checks start unchecked; RefreshMaintenanceChecks below sets the real states.
        item->setCheckState(0, Qt::Unchecked);
        item->setIcon(0, AppIcon("maintenance"));
        item->setToolTip(0, QString::fromStdString(window->ScheduleHtml()));
        if (selected.count(window->Name) != 0)
            item->setSelected(true);
    }
    fillingMaintenance_ = false;
    RefreshMaintenanceChecks();
}

void TfrmMain::RefreshMaintenanceChecks()
{
    TMaintenanceList& list = project_->Maintenances();
    std::vector<const TWardlark*> visible;
    // Only monitors visible through the filter count, and they are collected only when some
    // interval exists.
    if (list.Count() > 0)
        for (int row = 0; row < monitorFilter_->rowCount(); ++row)
            if (const TWardlark* monitor =
                    monitorModel_->MonitorAt(monitorFilter_->mapToSource(monitorFilter_->index(row, 0)).row()))
                visible.push_back(monitor);
    fillingMaintenance_ = true;
    for (int i = 0; i < list.Count(); ++i)
    {
        TMaintenance* window = list.Maintenance(i);
        size_t covered = 0;
        for (const TWardlark* monitor : visible)
            if (window->HasMonitor(monitor->Name))
                ++covered;
        // With 3 visible monitors, an interval holding all 3 is checked, one holding 1 or 2 is
        // partly checked, and none is unchecked. With no visible monitors, nothing is covered.
        window->FullCover = !visible.empty() && covered == visible.size();
        window->PartialCover = covered > 0;
        // Row i matches list index i because RefreshMaintenanceList fills the tree in list order;
        // a missing row is skipped.
        if (QTreeWidgetItem* item = maintenanceList_->topLevelItem(i))
            item->setCheckState(0, window->FullCover ? Qt::Checked
                                                     : (window->PartialCover ? Qt::PartiallyChecked : Qt::Unchecked));
    }
    fillingMaintenance_ = false;
    weekSchedule_->Redraw();
}

void TfrmMain::OnMaintenanceItemChanged(QTreeWidgetItem* item, int)
{
    // Check states set by the code itself are ignored.
    if (fillingMaintenance_)
        return;
    Guarded(
        [&]
        {
            auto* window = static_cast<TMaintenance*>(
                project_->Maintenances().FindByName(item->data(0, Qt::UserRole).toString().toStdString()));
            if (window == nullptr)
                return;
            // Any state other than unchecked adds the visible monitors; unchecked removes them.
            const bool add = item->checkState(0) != Qt::Unchecked;
            // Only monitors visible through the filter are added or removed; hidden monitors keep
            // their membership. The set drops duplicates.
            std::set<std::string> uins(window->MonitorList().begin(), window->MonitorList().end());
            for (int row = 0; row < monitorFilter_->rowCount(); ++row)
                if (const TWardlark* monitor =
                        monitorModel_->MonitorAt(monitorFilter_->mapToSource(monitorFilter_->index(row, 0)).row()))
                {
                    if (add)
                        uins.insert(monitor->Name);
                    else
                        uins.erase(monitor->Name);
                }
            window->SetMonitorList(std::vector<std::string>(uins.begin(), uins.end()));
            project_->Maintenances().Notify(window, nfChanged);
            project_->SaveMaintenances();
        });
    // The check states are recomputed later, outside this itemChanged signal.
    QTimer::singleShot(0, this, [this] { RefreshMaintenanceChecks(); });
}

namespace
{

// A new record of type R under an identifier the list does not hold yet.
template <class R>
std::unique_ptr<R> NewRecord(const TNamedObjectList& list, const R* source)
{
    // With a source, the record copies it, then gets a fresh name and ID of its own.
    auto record = std::make_unique<R>();
    if (source != nullptr)
        record->Assign(*source);
    // New names are drawn until one is not in the list, and the ID is derived from that name.
    do
        record->Name = NewMonitorUIN();
    while (list.FindByName(record->Name) != nullptr);
    record->ID = MonitorIDOf(record->Name);
    return record;
}

template <class R>
R* FirstSelected(QTreeWidget& view, const TNamedObjectList& list)
{
    const QList<QTreeWidgetItem*> items = view.selectedItems();
    if (items.isEmpty())
        return nullptr;
    QTreeWidgetItem* first = items.front();
    // The topmost selected row wins, whatever order selectedItems returns.
    for (QTreeWidgetItem* item : items)
        if (view.indexOfTopLevelItem(item) < view.indexOfTopLevelItem(first))
            first = item;
    // Gives null when the name is unknown or the record is not of type R.
    return dynamic_cast<R*>(list.FindByName(first->data(0, Qt::UserRole).toString().toStdString()));
}

} // namespace

void TfrmMain::AddMaintenance()
{
    // Switches to the Maintenance tab (index 3) before the editor opens.
    tabs_->setCurrentIndex(3);
    std::unique_ptr<TMaintenance> window = NewRecord<TMaintenance>(project_->Maintenances(), nullptr);
    if (!ShowMaintenanceEditor(this, *window, false, false))
        return;
    project_->Maintenances().Add(std::move(window));
    project_->SaveMaintenances();
}

void TfrmMain::CloneMaintenance()
{
    const auto* source = FirstSelected<TMaintenance>(*maintenanceList_, project_->Maintenances());
    if (source == nullptr)
        return;
    // The clone starts as a copy of the topmost selected interval, under a new name and ID.
    std::unique_ptr<TMaintenance> window = NewRecord<TMaintenance>(project_->Maintenances(), source);
    if (!ShowMaintenanceEditor(this, *window, true, true))
        return;
    project_->Maintenances().Add(std::move(window));
    project_->SaveMaintenances();
}

void TfrmMain::EditMaintenance()
{
    const auto* window = FirstSelected<TMaintenance>(*maintenanceList_, project_->Maintenances());
    if (window == nullptr)
        return;
    // The editor works on a copy; the record is looked up again afterwards, since the list
    // may have changed while the dialog was open.
    TMaintenance copy;
    // The record's name is kept so the edited copy can be written back to whatever record holds it
    // after the dialog.
    copy.Assign(*window);
    const std::string name = window->Name;
    if (!ShowMaintenanceEditor(this, copy, true, false))
        return;
    auto* target = dynamic_cast<TMaintenance*>(project_->Maintenances().FindByName(name));
    if (target == nullptr)
        return;
    target->Assign(copy);
    project_->Maintenances().Notify(target, nfChanged);
    project_->SaveMaintenances();
}

void TfrmMain::AddReport()
{
    // Switches to the Reports tab (index 4) before the editor opens.
    tabs_->setCurrentIndex(4);
    std::unique_ptr<TReport> report = NewRecord<TReport>(project_->Reports(), nullptr);
    if (!ShowReportEditor(this, *report, false, false))
        return;
    project_->Reports().Add(std::move(report));
    project_->SaveReports();
}

void TfrmMain::CloneReport()
{
    const auto* source = FirstSelected<TReport>(*reportList_, project_->Reports());
    if (source == nullptr)
        return;
    // The clone starts as a copy of the topmost selected report, under a new name and ID.
    std::unique_ptr<TReport> report = NewRecord<TReport>(project_->Reports(), source);
    if (!ShowReportEditor(this, *report, true, true))
        return;
    project_->Reports().Add(std::move(report));
    project_->SaveReports();
}

void TfrmMain::EditReport()
{
    const auto* report = FirstSelected<TReport>(*reportList_, project_->Reports());
    if (report == nullptr)
        return;
    TReport copy;
    // The report is edited as a copy, and its name is kept for looking it up again after the
    // dialog.
    copy.Assign(*report);
    const std::string name = report->Name;
    if (!ShowReportEditor(this, copy, true, false))
        return;
    auto* target = dynamic_cast<TReport*>(project_->Reports().FindByName(name));
    if (target == nullptr)
        return;
    // The last run may have been recorded while the dialog was open; the editor never
    // changes it.
    copy.LastRunDay = target->LastRunDay;
    copy.LastRunLog = target->LastRunLog;
    target->Assign(copy);
    project_->Reports().Notify(target, nfChanged);
    project_->SaveReports();
}

void TfrmMain::ImportMonitors()
{
    std::vector<std::unique_ptr<TWardlark>> monitors;
    if (!wardlark::ImportMonitors(this, monitors) || monitors.empty())
        return;
    // Only the monitors the project actually added are returned. The first of them gets the focus,
    // and an empty result skips the backup.
    const std::vector<TWardlark*> added = AddImportedMonitors(*project_, monitors);
    if (added.empty())
        return;
    WriteDailyBackup(*project_, ".bkp", false);
    FocusMonitor(added.front());
    UpdateActions();
}

void TfrmMain::DeleteMaintenances()
{
    const QList<QTreeWidgetItem*> items = maintenanceList_->selectedItems();
    if (items.isEmpty() || !Confirm(this, "Are you sure you wish to delete the selected intervals?"))
        return;
    // Names are gathered first and each is looked up again, so a record already removed is
    // skipped.
    std::vector<std::string> names;
    for (const QTreeWidgetItem* item : items)
        names.push_back(item->data(0, Qt::UserRole).toString().toStdString());
    for (const std::string& name : names)
        if (TNamedObject* window = project_->Maintenances().FindByName(name))
            project_->Maintenances().Remove(window);
    // The list is saved once, after all removals.
    project_->SaveMaintenances();
}

void TfrmMain::RefreshReportList()
{
    fillingReports_ = true;
    reportList_->clear();
    TReportList& list = project_->Reports();
    for (int i = 0; i < list.Count(); ++i)
    {
        const auto* report = static_cast<const TReport*>(list.Item(i));
        // A LastRunDay of 0 means never run and shows "N/A".
        const std::string lastRun =
            report->LastRunDay > 0 ? FormatDateTime("yyyy-mm-dd", report->LastRunDay) : std::string("N/A");
        auto* item = new QTreeWidgetItem(
            reportList_, {QString::fromStdString(report->Title), QString::fromStdString(report->ScheduleText()),
                          QString::fromStdString(report->PeriodText()), QString::fromStdString(report->DeliveryText()),
                          QString::fromStdString(lastRun)});
        item->setData(0, Qt::UserRole, QString::fromStdString(report->Name));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The checkbox mirrors the report's Enabled flag, which is stored as 0 or 1.
        item->setCheckState(0, report->Enabled != 0 ? Qt::Checked : Qt::Unchecked);
        item->setIcon(0, AppIcon("report"));
    }
    fillingReports_ = false;
}

void TfrmMain::OnReportItemChanged(QTreeWidgetItem* item, int column)
{
    // Changes during a refill, and changes in other columns, do nothing.
    if (fillingReports_ || column != 0)
        return;
    Guarded(
        [&]
        {
            auto* report = static_cast<TReport*>(
                project_->Reports().FindByName(item->data(0, Qt::UserRole).toString().toStdString()));
            if (report == nullptr)
                return;
            const int32_t enabled = item->checkState(0) == Qt::Checked ? 1 : 0;
            // An itemChanged that leaves the checkbox as stored does not save.
            if (report->Enabled == enabled)
                return;
            report->Enabled = enabled;
            project_->SaveReports();
        });
}

void TfrmMain::DeleteReports()
{
    const QList<QTreeWidgetItem*> items = reportList_->selectedItems();
    if (items.isEmpty() || !Confirm(this, "Are you sure you wish to delete the selected reports?"))
        return;
    std::vector<std::string> names;
    for (const QTreeWidgetItem* item : items)
        names.push_back(item->data(0, Qt::UserRole).toString().toStdString());
    for (const std::string& name : names)
        if (TNamedObject* report = project_->Reports().FindByName(name))
            project_->Reports().Remove(report);
    project_->SaveReports();
}

void TfrmMain::ClearRecentResult()
{
    const QList<QTreeWidgetItem*> items = reportList_->selectedItems();
    if (items.isEmpty())
        return;
    // Only the report of the first item selectedItems returns is cleared.
    auto* report = static_cast<TReport*>(
        project_->Reports().FindByName(items.front()->data(0, Qt::UserRole).toString().toStdString()));
    if (report == nullptr)
        return;
    // A LastRunDay of 0 makes the list show "N/A" after the change notification.
    report->LastRunDay = 0;
    report->LastRunLog.clear();
    project_->Reports().Notify(report, nfChanged);
    project_->SaveReports();
}

} // namespace wardlark
