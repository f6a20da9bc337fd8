#pragma once

#include "support/unitDateRoutines.h"

#include <cairo.h>

#include <cstdint>
#include <string>

namespace wardlark
{

class TMaintenanceList;

// The colours of the week view, each 0xRRGGBB.
struct TWeekViewColors
{
    uint32_t Background = 0xF0F0F0; // around the plot
    uint32_t Content = 0xFFFFFF;    // inside the plot
    uint32_t Border = 0x9AA3AD;     // frame and row lines
    uint32_t Text = 0x202020;       // labels
};

// The week view of the maintenance windows: one row per day from Date on (as many as fit at 25
// pixels or more each), 24 hour columns, and for every window and every row whose day its
// recurrence matches a bar from its start to its end time (+1 second). Windows that cover some
// of the monitors shown in the main window (PartialCover) are drawn taller and stronger; those
// that cover all of them (FullCover) get a second outline; the order is partial, then full,
// then the rest, in list order.
//
// Drawn with cairo into a 24-bit picture of its own, redrawn only when NeedRedraw is set.
//
// Thread safety: none; the main thread owns it and the list it draws.
class TWeekView
{
public:
    TWeekView(int width = 600, int height = 300);
    ~TWeekView();
    TWeekView(const TWeekView&) = delete;
    TWeekView& operator=(const TWeekView&) = delete;

    int LeftMargin = 2;
    int RightMargin = 4;
    int TopMargin = 8;
    int BottomMargin = 2;
    TDateTime Date = 0; // first day shown (whole days count)
    const TMaintenanceList* Maintenances = nullptr;
    std::string FontFamily = "DejaVu Sans";
    double FontSize = 10; // points at 96 pixels per inch
    TWeekViewColors Colors;
    bool NeedRedraw = true;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Each side clamped to 1..32767; sets NeedRedraw when it differs.
    void SetSize(int width, int height);
    void Draw();
    void Paint(); // Draw when NeedRedraw

    // The picture as 0x00RRGGBB words (QImage::Format_RGB32), Stride() bytes a row; nullptr
    // before the first drawing.
    const uint8_t* Pixels() const;
    int Stride() const;
    uint32_t PixelAt(int x, int y) const;

    // The geometry of the last drawing: plot rectangle, rows.
    int PlotLeft() const { return plotLeft_; }
    int PlotTop() const { return plotTop_; }
    int PlotWidth() const { return plotWidth_; }
    int PlotHeight() const { return plotHeight_; }
    int RowCount() const { return rows_; }
    // The local date-time under picture point (x, y): the row's day plus the horizontal fraction
    // of a day; -1 outside the plot or before the first drawing.
    TDateTime TimeAt(int x, int y) const;

private:
    int width_;
    int height_;
    cairo_surface_t* surface_ = nullptr;
    int plotLeft_ = 0;
    int plotTop_ = 0;
    int plotWidth_ = 0;
    int plotHeight_ = 0;
    int rows_ = 0;
};

// "mmm dd" with the month's first letter capitalised ("Feb 07").
std::string WeekRowLabel(TDateTime day);

} // namespace wardlark
