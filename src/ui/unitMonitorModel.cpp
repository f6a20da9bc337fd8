/*
 * Presents a TWardlarkList as a Qt table and filters and sorts it for the monitor list view.
 * TMonitorListModel copies the list's monitor pointers into rows_ and keeps them in step through
 * the list's change notifications, with rowOf_ mapping each pointer back to its row. It caches
 * alert letters per monitor and their drawn pixmaps. TMonitorFilterModel sits above it and filters
 * and sorts by the free functions here (RowStatusOf, CellText, CompareMonitors,
 * EffectiveInterval). It forwards changed rows in place and gathers re-sorting and re-filtering
 * into one invalidate per single-shot timer period.
 */
#include "ui/unitMonitorModel.h"

#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "config/unitOptionsList.h"
#include "support/unitDateRoutines.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

#include <QPainter>

#include <algorithm>

namespace wardlark
{

// The first two captions are empty because those columns show a check box and a status icon;
// headerData gives them tooltips instead.
const std::array<const char*, kMonitorColumnCount> kMonitorColumnHeaders = {
    "",     "",    "Monitor Name", "Description", "Alerts",        "Protocol",  "Host",
    "Port", "URI", "Interval",     "Timeout",     "Last Response", "Next Check"};
const std::array<int, kMonitorColumnCount> kMonitorColumnWidths = {24, 24, 150, 100, 67, 55, 80, 0, 200, 0, 0, 0, 100};
// Indexed by TRowStatus as answered by RowStatusOf, so the order must follow that enum.
const std::array<const char*, kRowStatusCount> kRowStatusHints = {"Disabled",
                                                                  "Checking...",
                                                                  "Not checked yet",
                                                                  "Normal",
                                                                  "Configuration Error",
                                                                  "Monitor Failed",
                                                                  "Internet Connection Failure",
                                                                  "Scheduled Maintenance"};
// Indexed by TStatusFilter; each entry is one flag of TMonitorFilterModel::status_.
const std::array<const char*, kStatusFilterCount> kStatusFilterNames = {"Normal", "Configuration Error",
                                                                        "Monitor Failed", "Maintenance", "Disabled"};
// Indexed by monitor Type, one caption per type flag in TMonitorFilterModel::types_.
const std::array<const char*, kMonitorTypeCount> kTypeFilterNames = {
    "Ping", "HTTP", "FTP", "POP3", "IMAP", "SMTP", "Telnet", "SFTP", "Custom", "Console", "Agent"};

namespace
{

// True when `haystack`, lower-cased by the ASCII rule, contains `needle` (already lower case).
bool ContainsLowered(std::string_view haystack, std::string_view needle)
{
    if (needle.empty())
        return true;
    if (haystack.size() < needle.size())
        return false;
    // Only A to Z are folded; bytes outside ASCII letters compare unchanged, so non-ASCII letters
    // match only in the same case.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    const char first = needle[0];
    // The bound keeps i + j inside the haystack. For haystack "WebSrv" and needle "srv", i = 3
    // folds 'S' to 's', j runs to 3 and the match is found.
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    {
        if (lower(haystack[i]) != first)
            continue;
        size_t j = 1;
        while (j < needle.size() && lower(haystack[i + j]) == needle[j])
            ++j;
        if (j == needle.size())
            return true;
    }
    return false;
}

int CompareText(const std::string& a, const std::string& b)
{
    // An empty text sorts after any non-empty one in ascending order: ("", "a") answers 1.
    if (a.empty() != b.empty())
        return a.empty() ? 1 : -1;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        // Bytes are compared unsigned, so bytes of 0x80 and above order after every ASCII
        // character.
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    // On a common prefix the shorter text comes first: "ab" against "abc" answers -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename T>
int CompareNumber(T a, T b)
{
    // Uses only operator<, so it serves bools (false before true), enums and integers alike.
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

TRowStatus RowStatusOf(const TWardlark& monitor)
{
    // The checks run in priority order: a disabled monitor shows disabled even while checking, and
    // a checking one hides its last status.
    if (monitor.Enabled == 0)
        return rsDisabled;
    if (monitor.InProgress != 0)
        return rsChecking;
    switch (monitor.Status)
    {
    case msNotChecked:
        return rsNotChecked;
    case msOK:
        return rsNormal;
    case msConfigError:
        return rsConfigError;
    case msFailure:
        return rsFailed;
    case msInetFailure:
    case msInetFailureQuiet:
        return rsInetFailure;
    case msMaintenance:
        return rsMaintenance;
    // Status values not listed show as not checked yet.
    default:
        return rsNotChecked;
    }
}

std::string AlertLetters(const TWardlark& monitor)
{
    TOptionsList options;
    std::string text = monitor.GeneralOptions;
    // A type outside the table contributes no options; only the general options are read.
    if (monitor.Type >= 0 && monitor.Type < kMonitorTypeCount)
        text += "\r\n" + monitor.TypeOptions[static_cast<size_t>(monitor.Type)];
    options.SetText(text);
    std::string letters;
    const bool popup = options.ReadBool(mo::kShowPopup);
    if (popup)
        letters += 'W';
    // Sound counts only together with a popup. Popup, sound and launch on with mail off give
    // "WSA".
    if (popup && options.ReadBool(mo::kPlaySound))
        letters += 'S';
    if (options.ReadBool(mo::kSendEmail))
        letters += 'M';
    if (options.ReadBool(mo::kLaunchApp))
        letters += 'A';
    return letters;
}

uint32_t EffectiveInterval(const TWardlark& monitor, const TOptionsList& globals)
{
    // Failure statuses switch to the global failure interval when the override is on. An interval
    // of 30 seconds answers 30000 ms; otherwise the monitor's own interval is used, with negatives
    // clamped to 0.
    if ((monitor.Status == msFailure || monitor.Status == msInetFailure || monitor.Status == msInetFailureQuiet) &&
        globals.ReadBool(gs::kICFOverride))
        return static_cast<uint32_t>(ICFIntervalSeconds(globals)) * 1000u;
    return static_cast<uint32_t>(std::max(monitor.Interval, 0));
}

std::string CellText(const TWardlark& monitor, int column, const TOptionsList& globals, uint32_t nowTick, double now)
{
    switch (column)
    {
    case mcName:
        return monitor.DisplayName;
    case mcDescription:
        return monitor.Description;
    case mcProtocol:
        return MonitorTypeProtocol(monitor.Type);
    case mcHost:
        return monitor.DisplayHost;
    case mcPort:
        // A port of 0 or less leaves the cell empty.
        return monitor.DisplayPort > 0 ? std::to_string(monitor.DisplayPort) : std::string();
    case mcURI:
        return monitor.DisplayAddress;
    case mcInterval:
        // Interval is held in milliseconds and shown in whole seconds, truncated: 90500 shows
        // "90".
        return std::to_string(monitor.Interval / 1000);
    case mcTimeout:
        return std::to_string(monitor.Timeout);
    case mcLastResponse:
        // A negative response time means there is no measurement.
        return monitor.ResponseTime < 0 ? std::string("N/A") : std::to_string(monitor.ResponseTime);
    case mcNextCheck:
    {
        if (monitor.Enabled == 0)
            return "N/A";
        // Ticks compare modulo 2^32; a monitor never checked is due now.
        int64_t remaining = 0;
        if (monitor.LastCheckTick != 0)
            remaining = static_cast<int32_t>(monitor.LastCheckTick + EffectiveInterval(monitor, globals) - nowTick);
        remaining = std::max<int64_t>(remaining, 0);
        // `now` counts days, so the remaining milliseconds are divided by 86400000 before being
        // added.
        return FormatDateTime("yyyy-mm-dd hh:nn:ss", now + static_cast<double>(remaining) / 86400000.0);
    }
    default:
        return "";
    }
}

int CompareMonitors(const TWardlark& a, const TWardlark& b, int column, const TOptionsList& globals)
{
    switch (column)
    {
    case mcEnabled:
        // Ascending order puts disabled monitors before enabled ones.
        return CompareNumber(a.Enabled != 0, b.Enabled != 0);
    case mcStatus:
        return CompareNumber(a.Status, b.Status);
    case mcName:
        return CompareText(a.DisplayName, b.DisplayName);
    case mcDescription:
        return CompareText(a.Description, b.Description);
    case mcAlerts:
        return CompareText(AlertLetters(a), AlertLetters(b));
    case mcProtocol:
        return CompareNumber(a.Type, b.Type);
    case mcHost:
        return CompareText(a.DisplayHost, b.DisplayHost);
    case mcPort:
        return CompareNumber(a.DisplayPort, b.DisplayPort);
    case mcURI:
        return CompareText(a.DisplayAddress, b.DisplayAddress);
    case mcInterval:
        return CompareNumber(a.Interval, b.Interval);
    case mcTimeout:
        return CompareNumber(a.Timeout, b.Timeout);
    case mcLastResponse:
        return CompareNumber(a.ResponseTime, b.ResponseTime);
    case mcNextCheck:
        // Orders by the tick at which the next check falls due: the last check tick plus the
        // effective interval.
        return CompareNumber(a.LastCheckTick + EffectiveInterval(a, globals),
                             b.LastCheckTick + EffectiveInterval(b, globals));
    default:
        // Columns without a key compare equal, which leaves their order to the sort's stability.
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------

TMonitorListModel::TMonitorListModel(TWardlarkList& list, const TOptionsList& globals, QObject* parent)
    : QAbstractTableModel(parent), list_(list), globals_(globals)
{
    // Rows start in the list's current order; notifications keep them in step from here on.
    for (int i = 0; i < list_.Count(); ++i)
        rows_.push_back(list_.Monitor(i));
    Reindex(0);
    // The callback answers whatever OnListChange answers, which is naContinue in every case.
    list_.Subscribe(this, [this](void*, TNamedObject* record, int code) { return OnListChange(record, code); });
}

TMonitorListModel::~TMonitorListModel() = default;

void TMonitorListModel::SetIcons(const std::array<QIcon, kRowStatusCount>& status, const std::array<QIcon, 4>& alerts)
{
    statusIcons_ = status;
    alertIcons_ = alerts;
    // Cached pixmaps were drawn from the old alert icons, so they are dropped. RefreshAll then
    // makes the views repaint with the new icons.
    alertPixmaps_.clear();
    RefreshAll();
}

void TMonitorListModel::Reindex(size_t from)
{
    // Rows from `from` onward get their new index. After removing row 2 of 5, the monitors now at
    // rows 2 and 3 are renumbered.
    for (size_t i = from; i < rows_.size(); ++i)
        rowOf_[rows_[i]] = static_cast<int>(i);
}

int TMonitorListModel::OnListChange(TNamedObject* record, int code)
{
    // Once detached, notifications no longer touch rows_ or emit model signals.
    if (detached_)
        return naContinue;
    // Records that are not TWardlark become null; the row cases below then do nothing.
    auto* monitor = dynamic_cast<TWardlark*>(record);
    switch (code)
    {
    case nfBeginUpdate:
        // Only the first begin opens a reset; resetting_ makes a nested begin a no-op.
        if (!resetting_)
        {
            beginResetModel();
            resetting_ = true;
        }
        break;
    case nfEndUpdate:
        // Options may have changed during the bracket, so every cached letter set is dropped, even
        // when no reset was open.
        alertLetters_.clear();
        if (resetting_)
        {
            // The list is the truth after a bracket: take its order.
            rows_.clear();
            rowOf_.clear();
            for (int i = 0; i < list_.Count(); ++i)
                rows_.push_back(list_.Monitor(i));
            Reindex(0);
            resetting_ = false;
            endResetModel();
        }
        break;
    case nfAdded:
        // While a reset is open the row is skipped, since the end of the bracket rebuilds all
        // rows. A monitor already shown is never added twice, and a new one is always appended at
        // the bottom.
        if (monitor != nullptr && !resetting_ && rowOf_.count(monitor) == 0)
        {
            const int row = static_cast<int>(rows_.size());
            beginInsertRows(QModelIndex(), row, row);
            rows_.push_back(monitor);
            rowOf_[monitor] = row;
            endInsertRows();
        }
        break;
    case nfRemoving:
        // The cache entry goes before the row, so a monitor re-added later at the same address
        // cannot inherit stale letters.
        alertLetters_.erase(monitor);
        if (monitor != nullptr && !resetting_)
        {
            const auto it = rowOf_.find(monitor);
            if (it == rowOf_.end())
                break;
            const int row = it->second;
            beginRemoveRows(QModelIndex(), row, row);
            rows_.erase(rows_.begin() + row);
            rowOf_.erase(it);
            // Rows after the removed one each move up by one, so their indexes are renumbered from
            // `row`.
            Reindex(static_cast<size_t>(row));
            endRemoveRows();
        }
        break;
    case nfChanged:
        alertLetters_.erase(monitor);
        if (monitor != nullptr && !resetting_)
        {
            const int row = RowOf(monitor);
            if (row >= 0)
                Q_EMIT dataChanged(index(row, 0), index(row, kMonitorColumnCount - 1));
        }
        break;
    case nfClear:
        alertLetters_.clear();
        // Inside an open bracket the reset is already announced, so the rows are only emptied
        // here.
        if (!resetting_)
        {
            beginResetModel();
            rows_.clear();
            rowOf_.clear();
            endResetModel();
        }
        else
        {
            rows_.clear();
            rowOf_.clear();
        }
        break;
    default:
        break;
    }
    return naContinue;
}

int TMonitorListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TMonitorListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kMonitorColumnCount;
}

TWardlark* TMonitorListModel::MonitorAt(int row) const
{
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)] : nullptr;
}

int TMonitorListModel::RowOf(const TWardlark* monitor) const
{
    const auto it = rowOf_.find(monitor);
    return it == rowOf_.end() ? -1 : it->second;
}

const std::string& TMonitorListModel::AlertLettersAt(int row) const
{
    // Invalid rows get a reference to this shared empty text, so callers always receive a valid
    // reference.
    static const std::string kNone;
    const TWardlark* monitor = MonitorAt(row);
    if (monitor == nullptr)
        return kNone;
    const auto it = alertLetters_.find(monitor);
    if (it != alertLetters_.end())
        return it->second;
    // References into an unordered_map survive rehashing, so lessThan can hold the letters of two
    // rows at once.
    return alertLetters_.emplace(monitor, AlertLetters(*monitor)).first->second;
}

void TMonitorListModel::RefreshAll()
{
    // With no rows, index(-1, ...) would be invalid, so nothing is emitted.
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, kMonitorColumnCount - 1));
}

QPixmap TMonitorListModel::AlertPixmap(const std::string& letters) const
{
    const auto it = alertPixmaps_.find(letters);
    if (it != alertPixmaps_.end())
        return it->second;
    // Room for four 16-pixel icons side by side. "WM" draws icon 0 at x = 0 and icon 2 at x = 16,
    // leaving the rest transparent.
    QPixmap pixmap(16 * 4, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    int x = 0;
    for (const char letter : letters)
    {
        // Any letter other than W, S or M takes the fourth icon, the one for "A".
        const size_t icon = letter == 'W' ? 0 : letter == 'S' ? 1 : letter == 'M' ? 2 : 3;
        painter.drawPixmap(x, 0, alertIcons_[icon].pixmap(16, 16));
        x += 16;
    }
    // Painting is ended before the pixmap is copied into the cache and returned.
    painter.end();
    alertPixmaps_[letters] = pixmap;
    return pixmap;
}

QVariant TMonitorListModel::data(const QModelIndex& index, int role) const
{
    const TWardlark* monitor = MonitorAt(index.row());
    if (monitor == nullptr)
        return {};
    const int column = index.column();
    switch (role)
    {
    case Qt::DisplayRole:
        // These columns show a check box or icons only, so they have no text.
        if (column == mcEnabled || column == mcStatus || column == mcAlerts)
            return {};
        // The clock is read on each request, so "Next Check" stays current when RefreshAll
        // re-announces the rows.
        return QString::fromStdString(CellText(*monitor, column, globals_, TickCount(), Now()));
    case Qt::CheckStateRole:
        if (column == mcEnabled)
            return monitor->Enabled != 0 ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::DecorationRole:
        if (column == mcStatus)
            return statusIcons_[static_cast<size_t>(RowStatusOf(*monitor))];
        if (column == mcAlerts)
        {
            const std::string& letters = AlertLettersAt(index.row());
            return letters.empty() ? QVariant() : QVariant(AlertPixmap(letters));
        }
        return {};
    case Qt::ToolTipRole:
        if (column == mcStatus)
            return QString(kRowStatusHints[static_cast<size_t>(RowStatusOf(*monitor))]);
        return {};
    case MonitorRole:
        // The pointer travels as an integer; readers cast it back to TWardlark*.
        return QVariant::fromValue(reinterpret_cast<quintptr>(monitor));
    default:
        return {};
    }
}

QVariant TMonitorListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kMonitorColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString(kMonitorColumnHeaders[static_cast<size_t>(section)]);
    if (role == Qt::ToolTipRole && section == mcEnabled)
        return QString("Enabled");
    if (role == Qt::ToolTipRole && section == mcStatus)
        return QString("Status");
    return {};
}

Qt::ItemFlags TMonitorListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Only the "Enabled" column offers a check box.
    if (index.column() == mcEnabled)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool TMonitorListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TWardlark* monitor = MonitorAt(index.row());
    if (monitor == nullptr || index.column() != mcEnabled || role != Qt::CheckStateRole)
        return false;
    // The monitor itself is not changed here. The check box shows monitor.Enabled, so it flips
    // only once the handler changes the monitor and the list reports the change.
    const bool enabled = value.toInt() == Qt::Checked;
    if (OnToggleEnabled)
        OnToggleEnabled(*monitor, enabled);
    return true;
}

// ---------------------------------------------------------------------------------------------

TMonitorFilterModel::TMonitorFilterModel(const TOptionsList& globals, QObject* parent)
    : QSortFilterProxyModel(parent), globals_(globals)
{
    // Every status and type passes until the user unchecks an entry.
    status_.fill(true);
    types_.fill(true);
    // Changed rows are sorted and filtered by the refresh timer, not one by one.
    setDynamicSortFilter(false);
    // Single shot and not restarted while running, so a steady stream of results still gets one
    // refresh per kRefreshDelayMs.
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshDelayMs);
    // invalidate re-filters and re-sorts every row, which also places the changed ones.
    connect(&refresh_, &QTimer::timeout, this, [this] { invalidate(); });
}

void TMonitorFilterModel::setSourceModel(QAbstractItemModel* source)
{
    QSortFilterProxyModel::setSourceModel(source);
    if (source == nullptr)
        return;
    // The proxy's own handling of changed rows may move them at once (whatever the dynamic
    // sort flag says, after a re-sort); changed rows are passed on as they stand instead, and
    // take their place with the next refresh.
    disconnect(source, &QAbstractItemModel::dataChanged, this, nullptr);
    connect(source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight)
            {
                // Each changed source row is mapped into the proxy. Rows the filter currently
                // hides are skipped, so a hidden row that now matches appears only at the next
                // refresh.
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                {
                    const QModelIndex shown = mapFromSource(sourceModel()->index(row, 0));
                    if (shown.isValid())
                        Q_EMIT dataChanged(shown, index(shown.row(), columnCount() - 1));
                }
                if (!refresh_.isActive())
                    refresh_.start();
            });
}

void TMonitorFilterModel::RefreshNow()
{
    // With nothing pending, the order and filters are already current.
    if (!refresh_.isActive())
        return;
    refresh_.stop();
    invalidate();
}

void TMonitorFilterModel::SetStatusEntry(int entry, bool checked)
{
    // Out-of-range entries and unchanged values skip the costly invalidate.
    if (entry < 0 || entry >= kStatusFilterCount || status_[static_cast<size_t>(entry)] == checked)
        return;
    status_[static_cast<size_t>(entry)] = checked;
    invalidate();
}

void TMonitorFilterModel::SetTypeEntry(int type, bool checked)
{
    if (type < 0 || type >= kMonitorTypeCount || types_[static_cast<size_t>(type)] == checked)
        return;
    types_[static_cast<size_t>(type)] = checked;
    invalidate();
}

void TMonitorFilterModel::SetSubstring(const std::string& text)
{
    // Stored lower-cased because ContainsLowered expects an already lowered needle.
    const std::string lowered = LowerCase(text);
    if (lowered == substring_)
        return;
    substring_ = lowered;
    invalidate();
}

bool TMonitorFilterModel::Accepts(const TWardlark& monitor) const
{
    // The disabled test comes first, so a disabled monitor needs the "Disabled" entry whatever its
    // status.
    if (monitor.Enabled == 0 && !status_[sfDisabled])
        return false;
    switch (monitor.Status)
    {
    case msOK:
        if (!status_[sfNormal])
            return false;
        break;
    case msConfigError:
        if (!status_[sfConfigError])
            return false;
        break;
    case msFailure:
    case msInetFailure:
    case msInetFailureQuiet:
        if (!status_[sfFailed])
            return false;
        break;
    case msMaintenance:
        if (!status_[sfMaintenance])
            return false;
        break;
    // Not-checked and unknown statuses pass the status filter.
    default:
        break;
    }
    if (monitor.Type >= 0 && monitor.Type < kMonitorTypeCount && !types_[static_cast<size_t>(monitor.Type)])
        return false;
    if (substring_.empty())
        return true;
    // Any one field suffices: substring "db" accepts a monitor named "Main DB".
    return ContainsLowered(monitor.DisplayName, substring_) || ContainsLowered(monitor.Description, substring_) ||
           ContainsLowered(monitor.LastCheckLog, substring_) || ContainsLowered(monitor.DisplayAddress, substring_);
}

bool TMonitorFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    // Expects the source to be a TMonitorListModel.
    const auto* model = static_cast<const TMonitorListModel*>(sourceModel());
    const TWardlark* monitor = model->MonitorAt(sourceRow);
    return monitor != nullptr && Accepts(*monitor);
}

bool TMonitorFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const auto* model = static_cast<const TMonitorListModel*>(sourceModel());
    const TWardlark* a = model->MonitorAt(left.row());
    const TWardlark* b = model->MonitorAt(right.row());
    if (a == nullptr || b == nullptr)
        return false;
    if (left.column() == mcAlerts)
    {
        const std::string& x = model->AlertLettersAt(left.row());
        const std::string& y = model->AlertLettersAt(right.row());
        // Rows without alerts sort after those with alerts in ascending order; "W" comes before
        // "".
        if (x.empty() != y.empty())
            return y.empty();
        // Non-empty letter sets compare bytewise, so "A" sorts before "M", which sorts before "S",
        // which sorts before "W".
        return x < y;
    }
    // Every other column uses its key from CompareMonitors; ties answer false.
    return CompareMonitors(*a, *b, left.column(), globals_) < 0;
}

} // namespace wardlark
