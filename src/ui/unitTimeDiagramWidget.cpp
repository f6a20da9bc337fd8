/*
 * Shows the core TTimeDiagram in a widget and turns mouse and wheel input into requests for a new
 * period. paintEvent sizes and paints the diagram, then draws its pixel buffer. HintAt reads the
 * geometry and per-column hints of that last paint. Press, move and release share selecting_,
 * panning_ and the two points. Every period change goes through RequestScale, which emits Scale
 * for the owner to apply.
 */
#include "ui/unitTimeDiagramWidget.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace wardlark
{

TTimeDiagramWidget::TTimeDiagramWidget(QWidget* parent) : QWidget(parent), diagram_(1, 1)
{
    setObjectName("TimeDiagram");
    setMouseTracking(true);
    setMinimumSize(200, 120);
    diagram_.RightMargin = 4;
    diagram_.TopMargin = 8;
    diagram_.OnScale = [this](uint32_t minTime, uint32_t maxTime)
    {
        // Raised while drawing: apply it after the paint.
        QMetaObject::invokeMethod(
            this, [this, minTime, maxTime] { Q_EMIT Scale(minTime, maxTime); }, Qt::QueuedConnection);
    };
}

void TTimeDiagramWidget::Redraw()
{
    diagram_.NeedRedraw = true;
    update();
}

QRect TTimeDiagramWidget::PlotRect() const
{
    const TDiagramGeometry& g = diagram_.Geometry();
    return QRect(g.PlotLeft, g.PlotTop, g.PlotWidth, g.PlotHeight);
}

QPoint TTimeDiagramWidget::ClampToPlot(QPoint point) const
{
    const QRect plot = PlotRect();
    return QPoint(std::clamp(point.x(), plot.left(), plot.right()), std::clamp(point.y(), plot.top(), plot.bottom()));
}

void TTimeDiagramWidget::paintEvent(QPaintEvent*)
{
    diagram_.SetSize(width(), height());
    diagram_.Paint();
    QPainter painter(this);
    if (diagram_.Pixels() != nullptr)
    {
        // The image wraps the diagram's pixels without copying them, and it is drawn at once,
        // before the diagram can change.
        const QImage image(diagram_.Pixels(), diagram_.Width(), diagram_.Height(), diagram_.Stride(),
                           QImage::Format_RGB32);
        painter.drawImage(0, 0, image);
    }
    if (selecting_)
    {
        // Colors.Border is packed as 0xRRGGBB; the selection frame uses it at alpha 230.
        QColor border(static_cast<int>((diagram_.Colors.Border >> 16) & 0xFF),
                      static_cast<int>((diagram_.Colors.Border >> 8) & 0xFF),
                      static_cast<int>(diagram_.Colors.Border & 0xFF), 230);
        painter.setPen(QPen(border, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(pressPoint_, currentPoint_).normalized());
    }
}

TDiagramPointer TTimeDiagramWidget::HintAt(QPoint point) const
{
    TDiagramPointer pointer;
    const TDiagramGeometry& g = diagram_.Geometry();
    const QRect plot = PlotRect();
    if (g.PlotWidth <= 0 || !plot.contains(point))
        return pointer;
    pointer.InPlot = true;
    const auto& columns = diagram_.HintColumns();
    // column picks the hint of one plot pixel column. valueAtCursor converts the height above the
    // plot's bottom into ticks: 30 pixels at 2.5 ticks per pixel gives 75.
    const int column = point.x() - g.PlotLeft;
    const double fromBottom = static_cast<double>(plot.bottom() - point.y());
    const int64_t valueAtCursor = std::llround(fromBottom * g.TicksPerPixel);
    if (column < 0 || column >= static_cast<int>(columns.size()) || columns[static_cast<size_t>(column)].Status < 0)
    {
        pointer.Hint.Tick = valueAtCursor;
        return pointer;
    }
    const TDiagramHint& hint = columns[static_cast<size_t>(column)];
    // A Status 4 block shows its hint only when the pointer is at or below the block's tick; other
    // blocks show theirs only in the lower third of the plot. Elsewhere only the value at the
    // cursor is reported.
    const bool shown = hint.Status == 4 ? valueAtCursor <= hint.Tick : fromBottom < g.PlotHeight / 3.0;
    if (shown)
        pointer.Hint = hint;
    else
        pointer.Hint.Tick = valueAtCursor;
    return pointer;
}

void TTimeDiagramWidget::RequestScale(int64_t minTime, int64_t maxTime)
{
    // Both times are clamped to the uint32 range, so panning or zooming past 0 stops at 0. An
    // empty or inverted period is dropped.
    minTime = std::clamp<int64_t>(minTime, 0, UINT32_MAX);
    maxTime = std::clamp<int64_t>(maxTime, 0, UINT32_MAX);
    if (maxTime <= minTime)
        return;
    Q_EMIT Scale(static_cast<uint32_t>(minTime), static_cast<uint32_t>(maxTime));
}

void TTimeDiagramWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    // Presses outside the plot, or while SecondsPerPixel is not positive, start nothing.
    if (!PlotRect().contains(point) || diagram_.Geometry().SecondsPerPixel <= 0)
        return;
    pressPoint_ = point;
    currentPoint_ = point;
    if (event->button() == Qt::LeftButton)
        selecting_ = true;
    else if (event->button() == Qt::RightButton)
    {
        panning_ = true;
        setCursor(Qt::ClosedHandCursor);
    }
}

void TTimeDiagramWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const TDiagramGeometry& g = diagram_.Geometry();
    if (selecting_)
    {
        currentPoint_ = ClampToPlot(point);
        update();
        return;
    }
    if (panning_)
    {
        // The shift counts from the last move, not from the press: dragging 10 pixels left at 60
        // seconds per pixel moves the period 600 seconds later.
        const int64_t shift = std::llround((pressPoint_.x() - point.x()) * g.SecondsPerPixel);
        pressPoint_ = point;
        if (shift != 0)
            RequestScale(static_cast<int64_t>(g.MinTime) + shift, static_cast<int64_t>(g.MaxTime) + shift);
        return;
    }
    // Hints are reported only while no button is held.
    if (event->buttons() == Qt::NoButton)
        Q_EMIT ShowHint(event->globalPosition().toPoint(), HintAt(point).Hint, false);
}

void TTimeDiagramWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const TDiagramGeometry& g = diagram_.Geometry();
    if (panning_ && event->button() == Qt::RightButton)
    {
        panning_ = false;
        unsetCursor();
        return;
    }
    if (!selecting_ || event->button() != Qt::LeftButton)
        return;
    selecting_ = false;
    currentPoint_ = ClampToPlot(event->position().toPoint());
    update();
    // A release at the press point counts as a click and reports the hint with clicked set.
    if (currentPoint_ == pressPoint_)
    {
        Q_EMIT ShowHint(event->globalPosition().toPoint(), HintAt(pressPoint_).Hint, true);
        return;
    }
    // The selection spans the pixels between the two points (QRect's normalized() would count
    // an inverted rectangle differently).
    const int left = std::min(pressPoint_.x(), currentPoint_.x());
    const int width = std::abs(currentPoint_.x() - pressPoint_.x());
    const double spp = g.SecondsPerPixel;
    if (currentPoint_.x() > pressPoint_.x() && currentPoint_.y() > pressPoint_.y())
    {
        // This zooms in to the dragged span. With PlotLeft 50, left 150, width 100 and 36 s per
        // pixel, the new period runs from MinTime+3600 to MinTime+7200.
        RequestScale(static_cast<int64_t>(g.MinTime) + std::llround((left - g.PlotLeft) * spp),
                     static_cast<int64_t>(g.MinTime) + std::llround((left + width - g.PlotLeft) * spp));
        return;
    }
    // Any other drag zooms out, widening both ends by the dragged width in seconds. If the start
    // would fall to 0 or below, the request becomes 0 to the unchanged MaxTime.
    const int64_t d = std::llround(width * spp);
    if (d >= static_cast<int64_t>(g.MinTime))
        RequestScale(0, static_cast<int64_t>(g.MaxTime));
    else
        RequestScale(static_cast<int64_t>(g.MinTime) - d, static_cast<int64_t>(g.MaxTime) + d);
}

void TTimeDiagramWidget::wheelEvent(QWheelEvent* event)
{
    const TDiagramGeometry& g = diagram_.Geometry();
    if (g.PlotWidth <= 0)
        return;
    // The step is a tenth of the period. For 1000 s, scrolling back requests MinTime+100 to
    // MaxTime-100, and scrolling forward requests MinTime-100 to MaxTime+100.
    const int64_t d = std::llround((static_cast<double>(g.MaxTime) - g.MinTime) / 10.0);
    if (event->angleDelta().y() <= 0)
        RequestScale(static_cast<int64_t>(g.MinTime) + d, static_cast<int64_t>(g.MaxTime) - d);
    else
        RequestScale(static_cast<int64_t>(g.MinTime) - d, static_cast<int64_t>(g.MaxTime) + d);
}

} // namespace wardlark
