#pragma once

#include <QElapsedTimer>
#include <QTableView>

#include <functional>
#include <string>

namespace wardlark
{

class TWardlark;

// A table view of monitors (the monitor list, the failure list) with the list's keyboard
// search and cell hints.
//
// Typing printable characters searches: keys typed less than 1000 ms apart accumulate
// (lower-cased), and the first visible row whose lower-cased name contains the text is
// selected, focused and scrolled into view. The name of a row comes from NameOfRow.
class TMonitorView : public QTableView
{
    Q_OBJECT

public:
    explicit TMonitorView(QWidget* parent = nullptr);

    // The name the search compares (row of the view's model).
    std::function<std::string(int row)> NameOfRow;
    // The hint of a cell at `x` pixels from the cell's left edge; empty for none. Asked only
    // while hints are on.
    std::function<QString(const QModelIndex& index, int x)> HintOfCell;
    bool ShowHints = true;

    void keyboardSearch(const QString& search) override;
    const std::string& SearchText() const { return search_; }

Q_SIGNALS:
    void DeletePressed();

protected:
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string search_;
    QElapsedTimer lastKey_;
};

} // namespace wardlark
