#pragma once

#include "reports/unitWeekView.h"

#include <QWidget>

namespace wardlark
{

// The week schedule on screen: the core's week view (cairo) in a widget, redrawn when its size,
// first day or list changed. Moving reports the time under the pointer as a tool tip; a click
// reports it through TimeClick. Main thread only.
class TWeekScheduleWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TWeekScheduleWidget(QWidget* parent = nullptr);

    TWeekView& View() { return view_; }
    void Redraw();

Q_SIGNALS:
    void TimeClick(double time, bool shift);
    void TimeDoubleClick(double time);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TWeekView view_;
};

} // namespace wardlark
