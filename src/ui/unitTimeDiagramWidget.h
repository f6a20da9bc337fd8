#pragma once

#include "reports/unitTimeDiagram.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <cstdint>

namespace wardlark
{

// What the pointer is over in the time diagram (see HintAt).
struct TDiagramPointer
{
    bool InPlot = false;
    TDiagramHint Hint; // Status -1: no block under the pointer (Tick: the value at its height)
};

// The time diagram on screen: the core's chart (TTimeDiagram, drawn with cairo) shown in a
// widget, redrawn only when its size or data changed, with the mouse of the chart: a left-button
// selection zooms in (dragged right and down) or out (any other direction), the right button
// pans, the wheel zooms by a tenth of the period about its middle, and moving over the plot
// reports the block under the pointer.
//
// The widget asks for a new period through Scale; its owner applies it (period, summary) and
// calls Redraw. Main thread only.
class TTimeDiagramWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TTimeDiagramWidget(QWidget* parent = nullptr);

    TTimeDiagram& Diagram() { return diagram_; }
    const TTimeDiagram& Diagram() const { return diagram_; }
    // Draws the chart again at the next paint.
    void Redraw();
    // The block under widget point `point` of the last drawing.
    TDiagramPointer HintAt(QPoint point) const;

Q_SIGNALS:
    // The user asked for another period (local Unix seconds).
    void Scale(uint32_t minTime, uint32_t maxTime);
    // The pointer moved over the plot without buttons (hint.Status -1: nothing to show), or a
    // point was clicked (clicked true).
    void ShowHint(QPoint globalPos, TDiagramHint hint, bool clicked);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QRect PlotRect() const;
    QPoint ClampToPlot(QPoint point) const;
    void RequestScale(int64_t minTime, int64_t maxTime);

    TTimeDiagram diagram_;
    bool selecting_ = false;
    bool panning_ = false;
    QPoint pressPoint_;
    QPoint currentPoint_;
};

} // namespace wardlark
