#pragma once

#include "config/unitWardlark.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <array>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace wardlark
{

class TOptionsList;

// Columns of the monitor list, by index.
enum TMonitorColumn : int
{
    mcEnabled = 0,
    mcStatus = 1,
    mcName = 2,
    mcDescription = 3,
    mcAlerts = 4,
    mcProtocol = 5,
    mcHost = 6,
    mcPort = 7,
    mcURI = 8,
    mcInterval = 9,
    mcTimeout = 10,
    mcLastResponse = 11,
    mcNextCheck = 12,
    kMonitorColumnCount = 13,
};

// The status a row shows, in the order of its conditions: disabled, checking, then by status.
enum TRowStatus : int
{
    rsDisabled = 0,
    rsChecking = 1,
    rsNotChecked = 2,
    rsNormal = 3,
    rsConfigError = 4,
    rsFailed = 5,
    rsInetFailure = 6, // statuses 4 and 5
    rsMaintenance = 7,
    kRowStatusCount = 8,
};

// Entries of the status filter.
enum TStatusFilter : int
{
    sfNormal = 0,
    sfConfigError = 1,
    sfFailed = 2,
    sfMaintenance = 3,
    sfDisabled = 4,
    kStatusFilterCount = 5,
};

// Texts of the list: header captions, the status hints, the status filter entries and the
// type filter entries.
extern const std::array<const char*, kMonitorColumnCount> kMonitorColumnHeaders;
extern const std::array<int, kMonitorColumnCount> kMonitorColumnWidths; // 0: the view's default
extern const std::array<const char*, kRowStatusCount> kRowStatusHints;
extern const std::array<const char*, kStatusFilterCount> kStatusFilterNames;
extern const std::array<const char*, kMonitorTypeCount> kTypeFilterNames;

TRowStatus RowStatusOf(const TWardlark& monitor);
// The alert letters of a monitor ("W", "S", "M", "A" in this order, each when active): the
// options are read from its general options followed by those of its type.
std::string AlertLetters(const TWardlark& monitor);
// The effective recheck interval of a monitor in milliseconds (the failure interval when
// "ICFOverride" is on and the status is 3, 4 or 5).
uint32_t EffectiveInterval(const TWardlark& monitor, const TOptionsList& globals);
// The text of a cell (column `column` of `monitor`); `nowTick` and `now` for "Next Check".
std::string CellText(const TWardlark& monitor, int column, const TOptionsList& globals, uint32_t nowTick, double now);

// The monitor list as a table over the project's list, kept in step through the list's change
// notifications: a changed monitor costs one dataChanged of its row; additions and removals
// insert or remove one row; a list update bracket (loading) becomes one model reset.
//
// The model keeps its own row array of monitor pointers, so its answers never depend on the
// list's state in the middle of a notification. It must be created on the main thread and
// used there; it unsubscribes nothing on destruction, so it must outlive no list: destroy it
// before the list (the window owns both in that order).
class TMonitorListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Role that answers the monitor pointer of a row (as a quintptr).
    static constexpr int MonitorRole = Qt::UserRole + 1;

    TMonitorListModel(TWardlarkList& list, const TOptionsList& globals, QObject* parent = nullptr);
    ~TMonitorListModel() override;

    // Called when the user toggles the check box of a row.
    std::function<void(TWardlark& monitor, bool enabled)> OnToggleEnabled;
    // Status icons (index TRowStatus) and alert icons ("W", "S", "M", "A").
    void SetIcons(const std::array<QIcon, kRowStatusCount>& status, const std::array<QIcon, 4>& alerts);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    TWardlark* MonitorAt(int row) const;
    // The row of `monitor`, or -1.
    int RowOf(const TWardlark* monitor) const;
    // AlertLetters of the monitor of `row`, kept until the row changes (sorting and painting
    // the "Alerts" column would otherwise parse the options every time).
    const std::string& AlertLettersAt(int row) const;
    // Re-announces every row (the "Next Check" texts follow the clock).
    void RefreshAll();

    // Ignore the list's notifications (the application is ending).
    void Detach() { detached_ = true; }

private:
    int OnListChange(TNamedObject* record, int code);
    void Reindex(size_t from);
    QPixmap AlertPixmap(const std::string& letters) const;

    TWardlarkList& list_;
    const TOptionsList& globals_;
    std::vector<TWardlark*> rows_;
    std::unordered_map<const TWardlark*, int> rowOf_;
    bool resetting_ = false;
    bool detached_ = false;
    std::array<QIcon, kRowStatusCount> statusIcons_;
    std::array<QIcon, 4> alertIcons_;
    mutable std::unordered_map<std::string, QPixmap> alertPixmaps_;
    mutable std::unordered_map<const TWardlark*, std::string> alertLetters_;
};

// Filters and sorting of the monitor list.
//
// Filters: a disabled monitor needs the "Disabled" entry; then status 1 needs "Normal", 2
// "Configuration Error", 3 to 5 "Monitor Failed", 6 "Maintenance" (0 always passes); then the
// type's entry (an unknown type passes); then the substring (lower-cased) must occur in the
// lower-cased name, description, last check log or URI.
//
// Sorting compares the column's key: texts without regard to ASCII case with empty texts after
// every other in ascending order, numbers as numbers.
//
// Rows added or removed take their place at once. A changed row (a check result) is shown at
// once where it stands, and the order and the filters follow changed rows together, at most
// once every kRefreshDelayMs: with thousands of monitors sorted by a column that every result
// changes, moving each row as its result arrives would repaint the list once per result.
class TMonitorFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    static constexpr int kRefreshDelayMs = 250;

    explicit TMonitorFilterModel(const TOptionsList& globals, QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* source) override;
    // True while changed rows wait for the order and the filters.
    bool RefreshPending() const { return refresh_.isActive(); }
    // Applies the order and the filters to the changed rows now.
    void RefreshNow();

    void SetStatusEntry(int entry, bool checked);
    void SetTypeEntry(int type, bool checked);
    void SetSubstring(const std::string& text);
    bool StatusEntry(int entry) const { return status_[static_cast<size_t>(entry)]; }
    bool TypeEntry(int type) const { return types_[static_cast<size_t>(type)]; }
    const std::string& Substring() const { return substring_; }

    // The rules for one monitor, without the model.
    bool Accepts(const TWardlark& monitor) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    const TOptionsList& globals_;
    QTimer refresh_; // single shot: changed rows wait for it
    std::array<bool, kStatusFilterCount> status_;
    std::array<bool, kMonitorTypeCount> types_;
    std::string substring_; // lower-cased
};

// -1, 0 or 1: the order of `a` and `b` by the key of `column`, ascending.
int CompareMonitors(const TWardlark& a, const TWardlark& b, int column, const TOptionsList& globals);

} // namespace wardlark
