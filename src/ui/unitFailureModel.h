#pragma once

#include "config/unitFailure.h"

#include <QAbstractTableModel>
#include <QIcon>

#include <vector>

namespace wardlark
{

// The failure list as a table (icon, "Time", "Monitor Name", "Reason"), kept in step with the
// project's failure list one row at a time (the list appends new failures and drops the
// oldest first). Main thread only; destroy it before the list.
class TFailureListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TFailureListModel(TFailureList& list, QObject* parent = nullptr);

    // Icons by status (index: status 0..6).
    void SetIcons(const std::vector<QIcon>& byStatus) { icons_ = byStatus; }
    TFailure* FailureAt(int row) const;
    void Detach() { detached_ = true; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    int OnListChange(TNamedObject* record, int code);

    TFailureList& list_;
    std::vector<TFailure*> rows_;
    std::vector<QIcon> icons_;
    bool resetting_ = false;
    bool detached_ = false;
};

} // namespace wardlark
