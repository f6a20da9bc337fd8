/*
 * Shows the week view in a Qt widget: each paint hands the widget's current size to the view, lets
 * it paint into its own pixel buffer and copies that buffer to the screen. Pointer events go
 * through the view's TimeAt, which gives a negative time off the schedule; a move becomes a tool
 * tip, a press or double click a signal.
 */
#include "ui/unitWeekScheduleWidget.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace wardlark
{

TWeekScheduleWidget::TWeekScheduleWidget(QWidget* parent) : QWidget(parent), view_(1, 1)
{
    setObjectName("WeekSchedule");
    setMouseTracking(true);
    setMinimumSize(200, 100);
}

void TWeekScheduleWidget::Redraw()
{
    view_.NeedRedraw = true;
    update();
}

void TWeekScheduleWidget::paintEvent(QPaintEvent*)
{
    view_.SetSize(width(), height());
    view_.Paint();
    // No buffer means nothing is drawn; the widget stays as Qt cleared it.
    if (view_.Pixels() == nullptr)
        return;
    QPainter painter(this);
    painter.drawImage(0, 0,
                      QImage(view_.Pixels(), view_.Width(), view_.Height(), view_.Stride(), QImage::Format_RGB32));
}

void TWeekScheduleWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const double time = view_.TimeAt(point.x(), point.y());
    if (time < 0)
    {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(event->globalPosition().toPoint(),
                       QString::fromStdString(FormatDateTime("yyyy-mm-dd hh:nn", time)), this);
}

void TWeekScheduleWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const double time = view_.TimeAt(point.x(), point.y());
    if (time >= 0)
        Q_EMIT TimeClick(time, (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) != 0);
}

void TWeekScheduleWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const double time = view_.TimeAt(point.x(), point.y());
    if (time >= 0)
        Q_EMIT TimeDoubleClick(time);
}

} // namespace wardlark
