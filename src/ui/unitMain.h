#pragma once

#include "config/unitWardlark.h"
#include "reports/unitTimeDiagram.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QDateEdit;
class QLineEdit;
class QMenu;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTextBrowser;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace wardlark
{

class IMainThreadDispatcher;
class TFailure;
class TFailureListModel;
class TMonitorFilterModel;
class TMonitorListModel;
class TMonitorView;
class TOptionsList;
class TProject;
class TTimeDiagramWidget;
class TWeekScheduleWidget;
class TdlgNotifications;

// The program's main window: it creates the project and shows the monitor list with its filter
// panel, the five tabs below it (Info, Failures, Statistics, Maintenance, Reports), the tool
// bar, the menus and the tray icon, and turns the user's commands into changes of the
// project's lists.
//
// Everything runs on the main thread (the dispatcher's, which must be Qt's). The window owns
// the project; the project's lists reach the window's models through their change
// notifications, one row at a time.
class TfrmMain : public QMainWindow
{
    Q_OBJECT

public:
    struct TStartOptions
    {
        std::string DataFolder;   // with "/"
        std::string SharedFolder; // with "/"
        std::string ProgramPath;  // for the autostart entry
        bool Service = false;     // "/service": no tray icon, the window is not shown
        bool UseTray = true;      // false: never create a tray icon (tests)
    };

    TfrmMain(IMainThreadDispatcher& dispatcher, TOptionsList& globals, TStartOptions options,
             QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Start-up steps after construction: the lists are loaded, the period set to today, the
    // view settings applied. Shows the window unless "Minimize On Startup" or service mode.
    void StartUp();

    TProject& Project() { return *project_; }
    TMonitorListModel& MonitorModel() { return *monitorModel_; }
    TMonitorFilterModel& MonitorFilter() { return *monitorFilter_; }
    TMonitorView& MonitorView() { return *monitorView_; }
    TMonitorView& FailureView() { return *failureView_; }
    QTabWidget& Tabs() { return *tabs_; }
    QTreeWidget& FilterTree() { return *filterTree_; }
    QLineEdit& FilterEdit() { return *filterEdit_; }
    QTreeWidget& MaintenanceList() { return *maintenanceList_; }
    QTreeWidget& ReportList() { return *reportList_; }
    QTextBrowser& InfoPanel() { return *infoPanel_; }
    QTreeWidget& StatsList() { return *statsList_; }
    TTimeDiagramWidget& Diagram() { return *diagram_; }
    TWeekScheduleWidget& WeekSchedule() { return *weekSchedule_; }
    TdlgNotifications& Notifications() { return *notifications_; }

    // The monitors of the selected rows in view order, and the focused one (the current row,
    // or the first selected when none is current).
    std::vector<TWardlark*> SelectedMonitors() const;
    TWardlark* FocusedMonitor() const;
    // Selects and focuses the row of `monitor` (nothing when hidden).
    void FocusMonitor(const TWardlark* monitor);

    // Commands (see the menus).
    void AddMonitor(int type);
    void CloneMonitor();
    void EditMonitor();
    void EditMonitorByKey(uint32_t key);
    void DeleteMonitors();
    void BulkEdit();
    void BackupMonitorsTo(const std::string& path);
    void RestoreMonitorsFrom(const std::string& path);
    void OpenInBrowser();
    void ClearFailures();
    void EditMonitorByFailure();
    // A header click: the first click on a column sorts smallest first, each further one
    // reverses; the layout is saved.
    void SortByColumn(int column);
    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return sortAscending_; }
    // Statistics period: local date-times (whole hours).
    void SetPeriod(double from, double to);
    void ApplyPreset(const std::string& preset);
    double PeriodFrom() const;
    double PeriodTo() const;

    // The layouts: written to and read from the settings.
    void SaveLayouts();
    void RestoreLayouts();
    // Enabled state of the commands follows the selection.
    void UpdateActions();
    QAction* Action(const std::string& name) const;
    // The hint text of a diagram point (see the statistics tab).
    std::string DiagramHintText(const TDiagramHint& hint) const;
    // Saves a picture of the window on each tab ("main-<n>-<tab>.png") into `folder`, with
    // the first row focused and the whole statistics period shown. False when one could not
    // be written.
    bool SaveScreenshots(const std::string& folder);
    // Ends the program (no hiding to the tray): layouts and settings saved, event loop quit.
    void EndProgram();
    // Another start handed over "ShowMainForm": the tray icon and the window are shown, the
    // window restored, raised and activated. A hidden service instance becomes an ordinary
    // one: it no longer ends with the service.
    void ShowMainForm() { RestoreFromTray(); }
    // Started by the service and not yet shown by a hand-over.
    bool ServiceHidden() const { return options_.Service; }

    // The settings dialogs of the Options and Reports menus. Each answers true when confirmed;
    // confirmed settings are applied to the window and the project and saved (ApplySettings).
    bool ShowPreferences();
    bool ShowPreferencesPage(int page);
    bool ShowSummaryReport();
    bool ShowRemoteViewing();
    // Re-applies the settings (view, connection, web server, static pages) and saves them.
    void ApplySettings();

    // The system service as the preferences show and change it. Left empty, the service is
    // not available there.
    std::function<bool()> IsServiceRunning;
    std::function<bool(bool on, std::string* why)> SetRunAsService;
    // Opens a written summary report (the system's default handler unless a test watches).
    std::function<void(const std::string& path)> OpenReport;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildActions();
    void BuildMenus();
    void BuildCentral();
    QWidget* BuildFilterPanel();
    QWidget* BuildStatisticsTab();
    QWidget* BuildMaintenanceTab();
    QWidget* BuildReportsTab();
    void BuildTray();
    void ApplyViewSettings();
    void FirstActivation();
    void ApplyCtrlLayout();
    void RefreshInfo();
    void RefreshStatistics();
    void RefreshStatsList();
    void RefreshMaintenanceList();
    void RefreshMaintenanceChecks();
    void RefreshReportList();
    void OnMaintenanceItemChanged(QTreeWidgetItem* item, int column);
    void OnReportItemChanged(QTreeWidgetItem* item, int column);
    void AddMaintenance();
    void CloneMaintenance();
    void EditMaintenance();
    void DeleteMaintenances();
    void AddReport();
    void CloneReport();
    void EditReport();
    void DeleteReports();
    void ImportMonitors();
    void ClearRecentResult();
    void ShowFailurePopup(const TWardlark& monitor, bool playSound);
    // The pop-up's owner callback: true lets the pop-up go.
    bool OnPopupRequest(uint32_t key, int code);
    void DialogsTick();
    bool RunEditor(TWardlark& monitor, bool editing, int bulk, bool cloning);
    void WriteBackup();
    void RestoreFromTray();
    bool TrayShown() const;
    QString CellHint(const QModelIndex& index, int x) const;
    const TFailure* FailureAt(const std::string& uin, uint32_t startTime) const;
    void SaveSettings();

    IMainThreadDispatcher& dispatcher_;
    TOptionsList& globals_;
    TStartOptions options_;
    std::unique_ptr<TProject> project_;
    TMonitorListModel* monitorModel_ = nullptr;
    TMonitorFilterModel* monitorFilter_ = nullptr;
    TFailureListModel* failureModel_ = nullptr;
    TMonitorView* monitorView_ = nullptr;
    TMonitorView* failureView_ = nullptr;
    QTreeWidget* filterTree_ = nullptr;
    QLineEdit* filterEdit_ = nullptr;
    QSplitter* verticalSplitter_ = nullptr;
    QSplitter* horizontalSplitter_ = nullptr;
    QWidget* filterPanel_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QTextBrowser* infoPanel_ = nullptr;
    QTreeWidget* statsList_ = nullptr;
    QDateEdit* fromDate_ = nullptr;
    QSpinBox* fromHour_ = nullptr;
    QDateEdit* toDate_ = nullptr;
    QSpinBox* toHour_ = nullptr;
    TTimeDiagramWidget* diagram_ = nullptr;
    QTreeWidget* maintenanceList_ = nullptr;
    QDateEdit* weekDate_ = nullptr;
    TWeekScheduleWidget* weekSchedule_ = nullptr;
    QTreeWidget* reportList_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    TdlgNotifications* notifications_ = nullptr;
    QTimer* infoTimer_ = nullptr;
    QTimer* dialogsTimer_ = nullptr;
    QTimer* coverTimer_ = nullptr;
    std::map<std::string, QAction*> actions_;
    std::deque<uint32_t> pendingEdits_;
    int sortColumn_ = -1;
    bool sortAscending_ = true;
    bool activated_ = false;
    bool ending_ = false;
    bool layoutsSaved_ = false;
    bool editorOpen_ = false;
    bool fillingMaintenance_ = false;
    bool fillingReports_ = false;
    bool periodChanging_ = false;
    std::string shownUin_; // monitor of the info panel and statistics
};

} // namespace wardlark
