/*
 * Presents a TFailureList as a four-column table model. rows_ holds the list's failure pointers in
 * list order; it is filled at construction and afterwards changes only through the list's change
 * callback. A single add or removal becomes a row insert or row removal, while an update bracket
 * or a clear becomes a full model reset. After Detach every notification is ignored.
 */
#include "ui/unitFailureModel.h"

#include "support/unitDateRoutines.h"

#include <algorithm>

namespace wardlark
{

TFailureListModel::TFailureListModel(TFailureList& list, QObject* parent) : QAbstractTableModel(parent), list_(list)
{
    for (int i = 0; i < list_.Count(); ++i)
        rows_.push_back(list_.Failure(i));
    list_.Subscribe(this, [this](void*, TNamedObject* record, int code) { return OnListChange(record, code); });
}

int TFailureListModel::OnListChange(TNamedObject* record, int code)
{
    if (detached_)
        return naContinue;
    // Null for records that are not TFailure, so adds and removals of such records change nothing.
    auto* failure = dynamic_cast<TFailure*>(record);
    switch (code)
    {
    case nfBeginUpdate:
        // Only one reset is open at a time. A nested nfBeginUpdate does nothing, and the first
        // nfEndUpdate closes the reset.
        if (!resetting_)
        {
            beginResetModel();
            resetting_ = true;
        }
        break;
    case nfEndUpdate:
        if (resetting_)
        {
            // Rebuilds rows_ from the list rather than tracking each change made during the
            // update, which is why the add, remove and clear cases skip their row signals while
            // resetting_ is set.
            rows_.clear();
            for (int i = 0; i < list_.Count(); ++i)
                rows_.push_back(list_.Failure(i));
            resetting_ = false;
            endResetModel();
        }
        break;
    case nfAdded:
        if (failure != nullptr && !resetting_)
        {
            const int row = static_cast<int>(rows_.size());
            beginInsertRows(QModelIndex(), row, row);
            rows_.push_back(failure);
            endInsertRows();
        }
        break;
    case nfRemoving:
        if (failure != nullptr && !resetting_)
        {
            const auto it = std::find(rows_.begin(), rows_.end(), failure);
            // A pointer not found in rows_ changes nothing.
            if (it == rows_.end())
                break;
            const int row = static_cast<int>(it - rows_.begin());
            beginRemoveRows(QModelIndex(), row, row);
            rows_.erase(it);
            endRemoveRows();
        }
        break;
    case nfClear:
        // Inside an update only rows_ is cleared, and the reset already open reports it; otherwise
        // the clear gets a reset of its own.
        if (!resetting_)
            beginResetModel();
        rows_.clear();
        if (!resetting_)
            endResetModel();
        break;
    default:
        break;
    }
    return naContinue;
}

TFailure* TFailureListModel::FailureAt(int row) const
{
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)] : nullptr;
}

int TFailureListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TFailureListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant TFailureListModel::data(const QModelIndex& index, int role) const
{
    const TFailure* failure = FailureAt(index.row());
    if (failure == nullptr)
        return {};
    // Only column 0 shows an icon, chosen by Status. A status outside icons_, which includes every
    // status before any icons are set, shows none.
    if (role == Qt::DecorationRole && index.column() == 0 && failure->Status >= 0 &&
        failure->Status < static_cast<int>(icons_.size()))
        return icons_[static_cast<size_t>(failure->Status)];
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column())
    {
    case 1:
        return QString::fromStdString(FormatDateTime("yyyy-mm-dd hh:nn:ss", failure->Time));
    case 2:
        return QString::fromStdString(failure->MonitorName);
    case 3:
        return QString::fromStdString(failure->Reason);
    default:
        return {};
    }
}

QVariant TFailureListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Column 0 has an empty caption because it holds only the icon.
    static const char* const kHeaders[] = {"", "Time", "Monitor Name", "Reason"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4)
        return QString(kHeaders[section]);
    return {};
}

} // namespace wardlark
