#include "reports/unitWeekView.h"

#include "reports/unitMaintenance.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace wardlark;

namespace
{

// Monday 2026-12-14 is the first day shown.
class WeekView : public ::testing::Test
{
protected:
    TMaintenance* AddWindow(double start, double end, int recurrence, int weekDays = 0)
    {
        auto window = std::make_unique<TMaintenance>();
        window->StartDate = kMonday - 7;
        window->StartTime = start / 24;
        window->EndTime = end / 24;
        window->Recurrence = recurrence;
        window->WeekDays = weekDays;
        return static_cast<TMaintenance*>(list_.Add(std::move(window)));
    }

    // The colour in the middle of day `row` at hour `hour`.
    uint32_t At(int row, double hour)
    {
        view_.Paint();
        const double rowHeight = static_cast<double>(view_.PlotHeight()) / view_.RowCount();
        const int x = view_.PlotLeft() + static_cast<int>(hour / 24 * view_.PlotWidth());
        const int y = view_.PlotTop() + static_cast<int>((row + 0.5) * rowHeight);
        return view_.PixelAt(x, y);
    }

    static constexpr double kMonday = 46370; // 2026-12-14
    TMaintenanceList list_;
    TWeekView view_{800, 300};
};

TEST_F(WeekView, BarsStandOnTheDaysAndHoursOfTheirWindows)
{
    view_.Date = kMonday;
    view_.Maintenances = &list_;
    AddWindow(2, 3, rcDaily)->PartialCover = true;
    AddWindow(13, 17, rcWeekly, 1 << 3); // Wednesdays
    AddWindow(22, 2, rcDaily);           // ends before it starts: never drawn
    view_.Draw();
    ASSERT_GE(view_.RowCount(), 7);
    const uint32_t empty = view_.Colors.Content;
    for (int row = 0; row < 7; ++row)
    {
        EXPECT_NE(At(row, 2.5), empty) << row;
        EXPECT_EQ(At(row, 5.5), empty) << row;
        EXPECT_EQ(At(row, 23.5), empty) << row;
        EXPECT_EQ(At(row, 15.5) != empty, row == 2) << row;
    }
    // A window covering the shown monitors is drawn stronger than one that covers none.
    const uint32_t strong = At(0, 2.5);
    const uint32_t faint = At(2, 15.5);
    EXPECT_LT(strong & 0xFF0000, faint & 0xFF0000);
    // The time under a point: the row's day plus the fraction of the day.
    const double rowHeight = static_cast<double>(view_.PlotHeight()) / view_.RowCount();
    const int x = view_.PlotLeft() + view_.PlotWidth() / 2;
    const int y = view_.PlotTop() + static_cast<int>(3.5 * rowHeight);
    EXPECT_NEAR(view_.TimeAt(x, y), kMonday + 3 + 0.5, 1.0 / view_.PlotWidth());
    EXPECT_LT(view_.TimeAt(0, 0), 0);
    EXPECT_EQ(WeekRowLabel(kMonday), "Dec 14");
}

} // namespace
