/*
 * Draws the maintenance week view into an off-screen cairo image: rows are days, columns are
 * hours, bars are maintenance windows. Draw lays out the plot rectangle and row count from the
 * widget size, font and margins, and stores that geometry in members that TimeAt later reads to
 * turn a picture point back into a date-time. Each window's IsActiveDate decides which rows get
 * its bar, and only its time-of-day part sets the bar's span. SetSize marks the picture stale and
 * Paint redraws only when it is stale or missing, so Pixels and PixelAt show the last drawing
 * until then.
 */
#include "reports/unitWeekView.h"

#include "reports/unitMaintenance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace wardlark
{

namespace
{

constexpr int kMaxSide = 32767;
constexpr uint32_t kBarColor = 0x3333CC; // blue at 60 % saturation and 50 % lightness

// Splits 0xRRGGBB into three channels scaled to 0 .. 1 for cairo.
void SetColor(cairo_t* cr, uint32_t color, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                          alpha);
}

// Converts points to pixels at 96 per inch: a 10-point font becomes about 13.3 pixels.
double Points(double size)
{
    return size * 96.0 / 72.0;
}

// The advance is how far the pen moves after the text, so it includes the trailing side bearing.
double TextWidth(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// The font's line height, not the height of any particular text.
double TextHeight(cairo_t* cr)
{
    cairo_font_extents_t extents{};
    cairo_font_extents(cr, &extents);
    return extents.height;
}

} // namespace

// Parses the two month digits back to pick the English abbreviation, so the label does not depend
// on locale month names; a parse that gives 0 or garbage is clamped into 1 .. 12. Example: 7
// February gives "02 07", month 2, "Feb 07".
std::string WeekRowLabel(TDateTime day)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string digits = FormatDateTime("mm dd", day);
    const int month = std::clamp(std::atoi(digits.substr(0, 2).c_str()), 1, 12);
    return std::string(kMonths[month - 1]) + " " + digits.substr(3);
}

TWeekView::TWeekView(int width, int height)
    : width_(std::clamp(width, 1, kMaxSide)), height_(std::clamp(height, 1, kMaxSide))
{
}

TWeekView::~TWeekView()
{
    if (surface_ != nullptr)
        cairo_surface_destroy(surface_);
}

void TWeekView::SetSize(int width, int height)
{
    width = std::clamp(width, 1, kMaxSide);
    height = std::clamp(height, 1, kMaxSide);
    // An unchanged size leaves NeedRedraw as it is, so resizing to the same size costs no redraw.
    if (width == width_ && height == height_)
        return;
    width_ = width;
    height_ = height;
    NeedRedraw = true;
}

void TWeekView::Paint()
{
    if (NeedRedraw || surface_ == nullptr)
        Draw();
}

const uint8_t* TWeekView::Pixels() const
{
    return surface_ == nullptr ? nullptr : cairo_image_surface_get_data(surface_);
}

int TWeekView::Stride() const
{
    return surface_ == nullptr ? 0 : cairo_image_surface_get_stride(surface_);
}

// Reads one native 32-bit word at y * Stride() + x * 4 and drops the top byte, which RGB24 leaves
// unused; 0 outside the picture or before the first drawing.
uint32_t TWeekView::PixelAt(int x, int y) const
{
    const uint8_t* pixels = Pixels();
    if (pixels == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    uint32_t pixel = 0;
    std::memcpy(&pixel, pixels + static_cast<ptrdiff_t>(y) * Stride() + x * 4, sizeof(pixel));
    return pixel & 0xFFFFFF;
}

TDateTime TWeekView::TimeAt(int x, int y) const
{
    if (rows_ <= 0 || plotWidth_ <= 0 || x < plotLeft_ || x >= plotLeft_ + plotWidth_ || y < plotTop_ ||
        y >= plotTop_ + plotHeight_)
        return -1;
    const double rowHeight = static_cast<double>(plotHeight_) / rows_;
    // The min keeps a point on the plot's last pixel row in the last row despite rounding.
    // Example: plot height 250 with 10 rows of 25 pixels, an offset of 249 gives row 9.
    const int row = std::min(rows_ - 1, static_cast<int>((y - plotTop_) / rowHeight));
    // The horizontal fraction is the time of day: on a 480-pixel plot, 240 pixels in is noon of
    // that row's day.
    return std::floor(Date) + row + static_cast<double>(x - plotLeft_) / plotWidth_;
}

void TWeekView::Draw()
{
    // The surface is recreated only when its size no longer matches width_ and height_.
    if (surface_ == nullptr || cairo_image_surface_get_width(surface_) != width_ ||
        cairo_image_surface_get_height(surface_) != height_)
    {
        if (surface_ != nullptr)
            cairo_surface_destroy(surface_);
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
        // On failure surface_ stays null and NeedRedraw stays set, so the next Paint tries again.
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS)
        {
            cairo_surface_destroy(surface_);
            surface_ = nullptr;
            return;
        }
    }
    cairo_t* cr = cairo_create(surface_);
    cairo_select_font_face(cr, FontFamily.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, Points(FontSize));
    SetColor(cr, Colors.Background);
    cairo_paint(cr);

    // 1. Plot area: room for the day labels on the left and the hour labels below.
    const double labelWidth = TextWidth(cr, "FEB 07");
    const double textHeight = TextHeight(cr);
    // Room for a day label measured on a sample in capitals, plus a 5-pixel gap before the plot.
    plotLeft_ = LeftMargin + static_cast<int>(std::ceil(labelWidth)) + 5;
    plotTop_ = TopMargin;
    plotWidth_ = width_ - RightMargin - plotLeft_;
    plotHeight_ = height_ - BottomMargin - static_cast<int>(std::ceil(textHeight)) - plotTop_;
    // Rows get at least 25 pixels each, sharing the rest: a plot 260 pixels high gives 10 rows of
    // 26.
    rows_ = plotHeight_ > 0 ? plotHeight_ / 25 : 0;
    // With no room for a row or for about a pixel per hour, only the background is painted and
    // rows_ stays 0, so TimeAt answers -1.
    if (plotWidth_ < 24 || rows_ <= 0)
    {
        rows_ = 0;
        cairo_destroy(cr);
        NeedRedraw = false;
        return;
    }
    SetColor(cr, Colors.Content);
    cairo_rectangle(cr, plotLeft_, plotTop_, plotWidth_, plotHeight_);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    SetColor(cr, Colors.Border);
    // The half-pixel offset puts the 1-pixel frame exactly on pixel centres instead of blurring it
    // over two.
    cairo_rectangle(cr, plotLeft_ + 0.5, plotTop_ + 0.5, plotWidth_ - 1, plotHeight_ - 1);
    cairo_stroke(cr);

    // 2. Rows: one per day, labelled on the left.
    const double rowHeight = static_cast<double>(plotHeight_) / rows_;
    const double firstDay = std::floor(Date);
    for (int i = 0; i < rows_; ++i)
    {
        const double top = plotTop_ + i * rowHeight;
        // The first row has no line above it because the frame already draws one.
        if (i > 0)
        {
            SetColor(cr, Colors.Border);
            cairo_move_to(cr, plotLeft_, std::floor(top) + 0.5);
            cairo_line_to(cr, plotLeft_ + plotWidth_, std::floor(top) + 0.5);
            cairo_stroke(cr);
        }
        SetColor(cr, Colors.Text);
        // Places the baseline so the label sits roughly centred in its row.
        cairo_move_to(cr, LeftMargin, top + (rowHeight + textHeight) / 2 - 3);
        cairo_show_text(cr, WeekRowLabel(firstDay + i).c_str());
    }

    // 3. Hour columns, labelled below; the font shrinks until a label fits its column.
    const double columnWidth = static_cast<double>(plotWidth_) / 24;
    double fontSize = FontSize;
    // Shrinking stops once a label is no wider than its column or narrower than 22 pixels, or at 1
    // point.
    while (fontSize > 1 && TextWidth(cr, "00:00") >= columnWidth + 1 && TextWidth(cr, "00:00") >= 22)
    {
        fontSize -= 1;
        cairo_set_font_size(cr, Points(fontSize));
    }
    for (int hour = 0; hour < 24; ++hour)
    {
        const double x = plotLeft_ + hour * columnWidth;
        if (hour > 0)
        {
            // Hour lines use the border colour at 35 % opacity, lighter than the row lines.
            SetColor(cr, Colors.Border, 0.35);
            cairo_move_to(cr, std::floor(x) + 0.5, plotTop_);
            cairo_line_to(cr, std::floor(x) + 0.5, plotTop_ + plotHeight_);
            cairo_stroke(cr);
        }
        char label[8];
        std::snprintf(label, sizeof(label), "%02d:00", hour);
        const double width = TextWidth(cr, label);
        // A label 21 pixels wide or narrower is not drawn.
        if (width > 21)
        {
            SetColor(cr, Colors.Text);
            cairo_move_to(cr, x + (columnWidth - width) / 2, plotTop_ + plotHeight_ + textHeight - 2);
            cairo_show_text(cr, label);
        }
    }

    // 4. The maintenance windows: partial cover first, then full cover, then the rest.
    if (Maintenances != nullptr)
    {
        std::vector<const TMaintenance*> order;
        for (int pass = 0; pass < 3; ++pass)
            for (int i = 0; i < Maintenances->Count(); ++i)
            {
                const TMaintenance* window = Maintenances->Maintenance(i);
                // FullCover wins over PartialCover, so a window with both flags is drawn in the
                // second pass; later passes paint over earlier ones.
                const int group = window->FullCover ? 1 : (window->PartialCover ? 0 : 2);
                if (group == pass)
                    order.push_back(window);
            }
        // Clipping keeps bars and outlines inside the plot rectangle.
        cairo_rectangle(cr, plotLeft_, plotTop_, plotWidth_, plotHeight_);
        cairo_clip(cr);
        for (const TMaintenance* window : order)
        {
            if (!std::isfinite(window->StartTime) || !std::isfinite(window->EndTime))
                continue;
            // Only the time of day of start and end counts; the day comes from the row.
            const double start = window->StartTime - std::floor(window->StartTime);
            // The extra second lets a window ending at 10:59:59 reach the 11:00 line; a window
            // whose end time of day is not after its start, such as 22:00 to 02:00, is skipped.
            const double end = window->EndTime - std::floor(window->EndTime) + 1.0 / 86400.0;
            if (end <= start)
                continue;
            const bool partial = window->PartialCover || window->FullCover;
            // Partial and full cover bars are 4 pixels shorter than the row, the rest 10, so the
            // first two stand out.
            const double barHeight = rowHeight - (partial ? 4 : 10);
            if (barHeight <= 0)
                continue;
            for (int i = 0; i < rows_; ++i)
            {
                if (!window->IsActiveDate(firstDay + i))
                    continue;
                const double x = plotLeft_ + start * plotWidth_;
                // An end of exactly 1.0 (23:59:59 plus a second) is capped at midnight; every bar
                // is at least 1 pixel wide.
                const double w = std::max(1.0, (std::min(end, 1.0) - start) * plotWidth_);
                const double y = plotTop_ + i * rowHeight + (rowHeight - barHeight) / 2;
                SetColor(cr, kBarColor, partial ? 128 / 255.0 : 32 / 255.0);
                cairo_rectangle(cr, x, y, w, barHeight);
                cairo_fill(cr);
                SetColor(cr, kBarColor, partial ? 192 / 255.0 : 96 / 255.0);
                cairo_rectangle(cr, std::floor(x) + 0.5, std::floor(y) + 0.5, std::max(1.0, std::floor(w) - 1),
                                std::max(1.0, std::floor(barHeight) - 1));
                cairo_stroke(cr);
                // The second outline is inset 2 pixels inside the first and needs a bar more than
                // 6 pixels each way.
                if (window->FullCover && w > 6 && barHeight > 6)
                {
                    cairo_rectangle(cr, std::floor(x) + 2.5, std::floor(y) + 2.5, std::floor(w) - 5,
                                    std::floor(barHeight) - 5);
                    cairo_stroke(cr);
                }
            }
        }
    }
    cairo_destroy(cr);
    // Flushing makes the drawn pixels visible to Pixels and PixelAt.
    cairo_surface_flush(surface_);
    NeedRedraw = false;
}

} // namespace wardlark
