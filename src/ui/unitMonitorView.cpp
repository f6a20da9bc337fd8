/*
 * A read-only, row-selecting table view with type-ahead search by row name, a Delete-key signal
 * and per-cell tooltips. keyboardSearch builds up search_ and asks NameOfRow for each row's name,
 * and viewportEvent asks HintOfCell for tooltip text. Both callbacks are set by the owner and are
 * skipped while unset.
 */
#include "ui/unitMonitorView.h"

#include "support/unitTextRoutines.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>

namespace wardlark
{

TMonitorView::TMonitorView(QWidget* parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setShowGrid(false);
    setAlternatingRowColors(true);
    verticalHeader()->hide();
    // Each row is the font's line height plus 6 pixels.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsMovable(true);
}

void TMonitorView::keyboardSearch(const QString& search)
{
    if (search.isEmpty() || model() == nullptr || !NameOfRow)
        return;
    // A gap of 1000 ms or more starts a new search: "a" then "b" 300 ms later looks for "ab", but
    // "c" typed 1.2 s after that looks for "c" alone.
    if (!lastKey_.isValid() || lastKey_.elapsed() >= 1000)
        search_.clear();
    lastKey_.restart();
    search_ += LowerCase(search.toStdString());
    for (int row = 0; row < model()->rowCount(); ++row)
    {
        // This is a substring match, not a prefix match, taken from the first row down. With no
        // match the selection stays and the typed text is kept.
        if (LowerCase(NameOfRow(row)).find(search_) == std::string::npos)
            continue;
        const QModelIndex index = model()->index(row, 0);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(index);
        return;
    }
}

void TMonitorView::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Delete is taken here; Shift+Delete and every other key go to the table's own
    // handling.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier)
    {
        Q_EMIT DeletePressed();
        return;
    }
    QTableView::keyPressEvent(event);
}

bool TMonitorView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip)
    {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        QString hint;
        if (ShowHints && index.isValid() && HintOfCell)
            hint = HintOfCell(index, help->pos().x() - visualRect(index).left());
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), hint, viewport(), visualRect(index));
        return true;
    }
    return QTableView::viewportEvent(event);
}

} // namespace wardlark
