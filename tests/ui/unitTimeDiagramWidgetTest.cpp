#include "ui/unitTimeDiagramWidget.h"

#include "uiTestSupport.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <gtest/gtest.h>

namespace wardlark
{
namespace
{

// A chart of 1000..11000 s with one OK block (response 500 of a 1000 scale) over 2000..4000
// and a failure block over 6000..7000.
class DiagramWidget : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TTimeDiagram& diagram = widget_.Diagram();
        diagram.OnGetBounds = [](uint32_t& minTime, uint32_t& maxTime, int64_t& maxTick)
        {
            minTime = 1000;
            maxTime = 11000;
            maxTick = 1000;
        };
        diagram.OnPrepareData = [this](uint32_t, uint32_t, std::string& identity)
        {
            identity = "M";
            next_ = 0;
        };
        diagram.OnGetNextData =
            [this](const std::string&, uint32_t& from, uint32_t& to, int64_t& tick, int& status, uint32_t& color)
        {
            if (next_ == 0)
                from = 2000, to = 4000, tick = 500, status = 4, color = 0x008000;
            else if (next_ == 1)
                from = 6000, to = 7000, tick = 0, status = 6, color = 0xFF0000;
            else
                return false;
            ++next_;
            return true;
        };
        widget_.resize(600, 300);
        widget_.show();
        ASSERT_TRUE(test::ProcessEventsUntil([&] { return widget_.Diagram().Geometry().PlotWidth > 0; }));
    }

    // The widget point of time `t` and response `tick`.
    QPoint At(uint32_t t, double tick) const
    {
        const TDiagramGeometry& g = widget_.Diagram().Geometry();
        const int x = g.PlotLeft + static_cast<int>((t - g.MinTime) / g.SecondsPerPixel);
        const int y = g.PlotTop + g.PlotHeight - 1 - static_cast<int>(tick / g.TicksPerPixel);
        return QPoint(x, y);
    }

    TTimeDiagramWidget widget_;
    int next_ = 0;
};

TEST_F(DiagramWidget, HintsFollowTheBlockUnderThePointer)
{
    struct Case
    {
        uint32_t time;
        double tick;
        int status;
    };
    const Case cases[] = {
        {3000, 250, 4},  // inside the OK block, below its response
        {3000, 900, -1}, // above the response
        {6500, 50, 6},   // failure block, lower third
        {6500, 800, -1}, // failure column, above the lower third
        {5000, 10, -1},  // no block
    };
    for (const Case& c : cases)
    {
        const TDiagramPointer pointer = widget_.HintAt(At(c.time, c.tick));
        EXPECT_TRUE(pointer.InPlot);
        EXPECT_EQ(pointer.Hint.Status, c.status) << c.time << " " << c.tick;
        if (c.status == 4)
        {
            EXPECT_EQ(pointer.Hint.Tick, 500);
            EXPECT_EQ(pointer.Hint.BlockStartTime, 2000u);
        }
    }
    EXPECT_FALSE(widget_.HintAt(QPoint(1, 1)).InPlot);
}

TEST_F(DiagramWidget, SelectionsZoomInOrOutAndTheWheelByATenth)
{
    QSignalSpy scale(&widget_, &TTimeDiagramWidget::Scale);
    const TDiagramGeometry g = widget_.Diagram().Geometry();
    // Right and down: the selected stretch.
    const QPoint from = At(3000, 800);
    const QPoint to = At(5000, 100);
    QTest::mousePress(&widget_, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&widget_, to);
    QTest::mouseRelease(&widget_, Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_EQ(scale.size(), 1);
    EXPECT_NEAR(scale[0][0].toUInt(), 1000 + (from.x() - g.PlotLeft) * g.SecondsPerPixel, 1);
    EXPECT_NEAR(scale[0][1].toUInt(), 1000 + (to.x() - g.PlotLeft) * g.SecondsPerPixel, 1);
    // Any other direction zooms out by the selection's width in seconds on both sides; a width
    // that reaches past the start (here 2000 s against 1000) starts the period at 0.
    QTest::mousePress(&widget_, Qt::LeftButton, Qt::NoModifier, to);
    QTest::mouseMove(&widget_, from);
    QTest::mouseRelease(&widget_, Qt::LeftButton, Qt::NoModifier, from);
    ASSERT_EQ(scale.size(), 2);
    EXPECT_EQ(scale[1][0].toUInt(), 0u);
    EXPECT_EQ(scale[1][1].toUInt(), 11000u);
    const QPoint narrowTo = At(3200, 100);
    QTest::mousePress(&widget_, Qt::LeftButton, Qt::NoModifier, narrowTo);
    QTest::mouseMove(&widget_, from);
    QTest::mouseRelease(&widget_, Qt::LeftButton, Qt::NoModifier, from);
    ASSERT_EQ(scale.size(), 3);
    const double d = std::round((narrowTo.x() - from.x()) * g.SecondsPerPixel);
    EXPECT_NEAR(scale[2][0].toDouble(), 1000 - d, 1);
    EXPECT_NEAR(scale[2][1].toDouble(), 11000 + d, 1);
    scale.clear();
    // A click without movement asks for no new period.
    QTest::mouseClick(&widget_, Qt::LeftButton, Qt::NoModifier, from);
    EXPECT_EQ(scale.size(), 0);
    // The wheel towards the user zooms in by a tenth of the period on each side.
    QWheelEvent wheel(QPointF(At(5000, 100)), widget_.mapToGlobal(QPointF(At(5000, 100))), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget_, &wheel);
    ASSERT_EQ(scale.size(), 1);
    EXPECT_EQ(scale[0][0].toUInt(), 2000u);
    EXPECT_EQ(scale[0][1].toUInt(), 10000u);
}

} // namespace
} // namespace wardlark
