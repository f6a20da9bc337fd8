/*
 * Renders a chart of a monitor's results into a cairo RGB24 image surface and encodes it as PNG.
 * Draw creates the surface at the current size and calls DrawPicture, which takes the period and
 * the largest response from OnGetBounds, lays out the frame, watermark, grid and labels, and
 * records geometry_, xMarks_ and yMarks_. DrawBlocks then pulls segments through OnPrepareData and
 * OnGetNextData, blends them straight into the pixel buffer and fills one hint per plot column. A
 * period narrower than one second per pixel is not drawn but handed to OnScale with NeedRedraw
 * left set. Exceptions thrown by callbacks are caught and recorded as keypoints. ConnectStatistics
 * feeds the callbacks from TStatistics, and DrawMonitorChartPNG runs a whole drawing, including
 * the one redraw after widening.
 */
#include "reports/unitTimeDiagram.h"

#include "reports/unitStatistics.h"
#include "support/unitDateRoutines.h"
#include "support/unitErrors.h"
#include "support/unitKeypoint.h"
#include "support/unitStreams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace wardlark
{

namespace
{

// Keypoint identifiers passed to AddKeypoint, one for each place that can fail: bounds, data,
// scale, drawing and surface allocation.
constexpr uint32_t kKeypointBounds = 0x7D1A0001;
constexpr uint32_t kKeypointData = 0x7D1A0002;
constexpr uint32_t kKeypointScale = 0x7D1A0003;
constexpr uint32_t kKeypointDraw = 0x7D1A0004;
constexpr uint32_t kKeypointSurface = 0x7D1A0005;
constexpr uint16_t kKeypointRepeats = 20;

// 96 pixels per inch over 72 points per inch: a 10-point font is about 13.3 pixels tall.
constexpr double kPixelsPerPoint = 96.0 / 72.0;
constexpr double kWatermarkPoints = 22.0;
constexpr double kSkinOpacity = 32.0 / 255.0;
constexpr double kGridOpacity = 196.0 / 255.0;
constexpr double kWatermarkOpacity = 64.0 / 255.0;
// These two opacities are on BlendBox's 0..255 scale; the ones above are cairo's 0..1 fractions.
constexpr uint32_t kBlockFillOpacity = 128;
constexpr uint32_t kBlockLineOpacity = 200;
// Grid lines run 3 pixels on, 3 pixels off.
constexpr double kGridDash[] = {3.0, 3.0};
// Only blocks with this status take their height from the response; any other status is drawn a
// third of the plot high.
constexpr int kStatusOK = 4;
// A result with this status whose response rounds to zero pixels is still drawn this many pixels
// tall.
constexpr int64_t kLowestOKHeight = 3;

// Rounds half away from zero; values beyond the 64-bit range saturate and NaN gives 0, so that
// nonsense from an event can never turn into undefined behaviour.
int64_t Round(double value)
{
    // NaN is checked first because every comparison with it is false.
    if (std::isnan(value))
        return 0;
    // 9.2e18 lies just below 2^63 (about 9.223e18), so llround is only given values that fit in
    // int64.
    if (value >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return std::llround(value);
}

int ClampSide(int side)
{
    // Zero or negative sizes become 1, so a surface can always be requested.
    return std::clamp(side, 1, kMaxDiagramSide);
}

void SetColor(cairo_t* cr, uint32_t color, double alpha = 1.0)
{
    // The colour is 0xRRGGBB and the top byte is ignored: 0xFF8000 gives 1.0, about 0.502 and 0.
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                          alpha);
}

void FillBox(cairo_t* cr, int64_t x, int64_t y, int64_t width, int64_t height)
{
    if (width <= 0 || height <= 0)
        return;
    cairo_rectangle(cr, static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                    static_cast<double>(height));
    cairo_fill(cr);
}

// Pixels of a cairo RGB24 surface, for the blocks, which are blended straight into the
// picture: a year of one-minute results is half a million one-pixel-wide rectangles, and going
// through cairo's path machinery for each would cost several times the blending itself.
struct TPixels
{
    uint8_t* data = nullptr;
    int64_t stride = 0;
};

// Division of a product of two bytes by 255, rounded to nearest: 255*255 = 65025, plus 128 is
// 65153, plus 65153>>8 = 254 gives 65407, and >>8 gives 255.
uint32_t Div255(uint32_t value)
{
    value += 128;
    return (value + (value >> 8)) >> 8;
}

// Lays `color` at opacity alpha/255 over a rectangle (already clipped to the picture), rounding
// as cairo's own compositing does.
void BlendBox(const TPixels& pixels, int64_t x, int64_t y, int64_t width, int64_t height, uint32_t color,
              uint32_t alpha)
{
    if (width <= 0 || height <= 0)
        return;
    // Each channel becomes color*alpha/255 + pixel*(255-alpha)/255, each term rounded separately.
    // The first term is at most alpha and the second at most keep, so the sum never exceeds 255 or
    // spills into the next channel.
    const uint32_t keep = 255 - alpha;
    const uint32_t red = Div255(((color >> 16) & 0xFF) * alpha);
    const uint32_t green = Div255(((color >> 8) & 0xFF) * alpha);
    const uint32_t blue = Div255((color & 0xFF) * alpha);
    for (int64_t row = y; row < y + height; ++row)
    {
        // RGB24 stores each pixel in 32 bits, so a column is 4 bytes; memcpy reads it without
        // assuming the buffer's alignment.
        uint8_t* line = pixels.data + row * pixels.stride + x * 4;
        for (int64_t column = 0; column < width; ++column, line += 4)
        {
            uint32_t pixel = 0;
            std::memcpy(&pixel, line, sizeof(pixel));
            // The unused top byte is written as 0.
            pixel = ((red + Div255(((pixel >> 16) & 0xFF) * keep)) << 16) |
                    ((green + Div255(((pixel >> 8) & 0xFF) * keep)) << 8) | (blue + Div255((pixel & 0xFF) * keep));
            std::memcpy(line, &pixel, sizeof(pixel));
        }
    }
}

// A block is drawn in the hue of its data colour at 60 % saturation and 50 % lightness, which
// keeps the states apart while softening the pure colours of the data.
uint32_t BlockTone(uint32_t color)
{
    // Standard RGB-to-HSL hue. A colour without hue (black, grey, white) keeps hue 0, so it comes
    // out in the red tone 0xCC3333.
    const double r = ((color >> 16) & 0xFF) / 255.0;
    const double g = ((color >> 8) & 0xFF) / 255.0;
    const double b = (color & 0xFF) / 255.0;
    const double high = std::max({r, g, b});
    const double low = std::min({r, g, b});
    const double delta = high - low;
    double hue = 0;
    if (delta > 0)
    {
        if (high == r)
            hue = 60.0 * ((g - b) / delta);
        else if (high == g)
            hue = 60.0 * ((b - r) / delta + 2.0);
        else
            hue = 60.0 * ((r - g) / delta + 4.0);
        if (hue < 0)
            hue += 360.0;
    }
    constexpr double kSaturation = 0.6;
    constexpr double kLightness = 0.5;
    // Worked for pure red 0xFF0000: chroma = 1 * 0.6 = 0.6, second = 0, base = 0.5 - 0.3 = 0.2,
    // giving 0.8, 0.2, 0.2, that is 204, 51, 51 = 0xCC3333.
    const double chroma = (1.0 - std::fabs(2.0 * kLightness - 1.0)) * kSaturation;
    const double second = chroma * (1.0 - std::fabs(std::fmod(hue / 60.0, 2.0) - 1.0));
    const double base = kLightness - chroma / 2.0;
    double rgb[3] = {0, 0, 0};
    // The sextant of the hue, 0..5, chooses which channels take chroma and second.
    switch (static_cast<int>(hue / 60.0) % 6)
    {
    case 0:
        rgb[0] = chroma, rgb[1] = second;
        break;
    case 1:
        rgb[0] = second, rgb[1] = chroma;
        break;
    case 2:
        rgb[1] = chroma, rgb[2] = second;
        break;
    case 3:
        rgb[1] = second, rgb[2] = chroma;
        break;
    case 4:
        rgb[0] = second, rgb[2] = chroma;
        break;
    default:
        rgb[0] = chroma, rgb[2] = second;
        break;
    }
    uint32_t tone = 0;
    for (double channel : rgb)
        tone = (tone << 8) | static_cast<uint32_t>(std::clamp<int64_t>(Round((channel + base) * 255.0), 0, 255));
    return tone;
}

// The characters of `text`, each as its UTF-8 bytes. Cairo refuses invalid UTF-8 by putting the
// whole drawing context into an error state, which would silently blank the rest of the chart;
// so every byte that starts no valid sequence (and NUL, which would cut the text) becomes
// U+FFFD.
std::vector<std::string> Utf8Characters(std::string_view text)
{
    std::vector<std::string> characters;
    size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<uint8_t>(text[i]);
        size_t length = 0;
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        // Lead byte 0 is excluded so NUL becomes U+FFFD; 0xC0 and 0xC1 are excluded because they
        // could only start overlong forms.
        if (lead >= 0x01 && lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
        }
        // A sequence cut off by the end of the text is invalid.
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k)
        {
            const auto byte = static_cast<uint8_t>(text[i + k]);
            // Only the second byte carries the narrowed range; later bytes need only be
            // continuation bytes.
            valid = k == 1 ? byte >= low && byte <= high : byte >= 0x80 && byte <= 0xBF;
        }
        if (valid)
        {
            characters.emplace_back(text.substr(i, length));
            i += length;
        }
        else
        {
            characters.emplace_back("\xEF\xBF\xBD");
            // Only one byte is skipped, so the bytes after an invalid lead are examined again as
            // leads: a trailing "\xE2\x82" becomes two U+FFFD.
            ++i;
        }
    }
    return characters;
}

std::string Join(const std::vector<std::string>& parts, size_t from, size_t to)
{
    std::string text;
    // `to` may pass the end; npos joins every part.
    for (size_t i = from; i < to && i < parts.size(); ++i)
        text += parts[i];
    return text;
}

void SelectFont(cairo_t* cr, const std::string& family, double points, bool bold)
{
    // Passed through Utf8Characters so that a family with invalid bytes cannot put the context
    // into an error state.
    const std::string safeFamily = Join(Utf8Characters(family), 0, std::string::npos);
    cairo_select_font_face(cr, safeFamily.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    // Points are clamped to 1..1000 before they are turned into pixels.
    cairo_set_font_size(cr, std::clamp(points, 1.0, 1000.0) * kPixelsPerPoint);
}

double TextWidth(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // The advance rather than the ink width, so trailing spaces count and centring matches where
    // the pen ends.
    return extents.x_advance;
}

// Writes `text` with its left end at x and its baseline at y, both snapped to whole pixels so
// that hinted glyphs stay sharp.
void ShowText(cairo_t* cr, double x, double y, const std::string& text)
{
    cairo_move_to(cr, std::round(x), std::round(y));
    cairo_show_text(cr, text.c_str());
}

// The number of grid lines along `length` pixels for a step of `step` pixels: one less than the
// number of whole steps, but one when a single step fits, none when none fits.
int MarkCount(int64_t length, int step)
{
    // Example: length 100 with step 30 gives 3 steps and 2 marks; step 60 gives 1 mark; step 120
    // gives none.
    if (step <= 0)
        return 0;
    const int64_t steps = length / step;
    if (steps >= 2)
        return static_cast<int>(std::min<int64_t>(steps - 1, length));
    return length >= step ? 1 : 0;
}

void DashedLine(cairo_t* cr, double x0, double y0, double x1, double y1)
{
    cairo_move_to(cr, x0, y0);
    // The dash pattern and line width come from the caller's context.
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

std::string TimeLabel(uint32_t time)
{
    const TDateTime value = FromUnixTime(time);
    // The time and the date are joined by '\n' and split again when the label is drawn.
    return FormatDateTime("hh:nn:ss", value) + "\n" + FormatDateTime("yyyy-mm-dd", value);
}

cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length)
{
    // An exception must not leave cairo's C callback; a failed append becomes a write error, which
    // EncodePNG turns into an exception.
    try
    {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    }
    catch (...)
    {
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

} // namespace

int64_t NiceRound(double unit, double value)
{
    // The step is the power of ten just below the unit's magnitude. Example: unit 250 and value
    // 1234.6 give 1235 and then 1200. Units below 10 or from 1000000 up only round the value.
    const int64_t u = Round(unit);
    int64_t step = 0;
    if (u >= 10 && u < 100)
        step = 10;
    else if (u >= 100 && u < 1000)
        step = 100;
    else if (u >= 1000 && u <= 9999)
        step = 1000;
    else if (u >= 10000 && u <= 99999)
        step = 10000;
    else if (u >= 100000 && u <= 999999)
        step = 100000;
    const int64_t rounded = Round(value);
    return step > 0 ? rounded / step * step : rounded;
}

TTimeDiagram::TTimeDiagram(int width, int height) : width_(ClampSide(width)), height_(ClampSide(height))
{
}

TTimeDiagram::~TTimeDiagram()
{
    if (surface_ != nullptr)
        cairo_surface_destroy(surface_);
}

// Sizes are clamped before comparing, so clamping to an unchanged size does not force a redraw.
void TTimeDiagram::SetSize(int width, int height)
{
    width = ClampSide(width);
    height = ClampSide(height);
    if (width == width_ && height == height_)
        return;
    width_ = width;
    height_ = height;
    NeedRedraw = true;
}

void TTimeDiagram::Paint()
{
    if (NeedRedraw)
        Draw();
}

void TTimeDiagram::Draw()
{
    // A surface of the old size is dropped so the new one matches width_ and height_.
    if (surface_ != nullptr &&
        (cairo_image_surface_get_width(surface_) != width_ || cairo_image_surface_get_height(surface_) != height_))
    {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
    }
    if (surface_ == nullptr)
    {
        // Cairo returns an error surface rather than null on failure, and that surface must still
        // be destroyed.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        {
            cairo_surface_destroy(surface);
            // surface_ stays null, which DrawMonitorChartPNG reports as an allocation failure.
            AddKeypoint(kKeypointSurface, kKeypointException, kKeypointRepeats);
            return;
        }
        surface_ = surface;
    }
    cairo_t* cr = cairo_create(surface_);
    try
    {
        // A throw inside the drawing is recorded, and the context is still destroyed below.
        DrawPicture(cr);
    }
    catch (...)
    {
        AddKeypoint(kKeypointDraw, kKeypointException, kKeypointRepeats);
    }
    cairo_destroy(cr);
    // Flushed so that Pixels, PixelAt and the PNG encoder see everything drawn.
    cairo_surface_flush(surface_);
}

void TTimeDiagram::DrawPicture(cairo_t* cr)
{
    // Reset first so that a drawing which stops early leaves no marks or hints from the previous
    // one; NeedRedraw is cleared here so widening can set it again.
    geometry_ = {};
    xMarks_.clear();
    yMarks_.clear();
    hints_.clear();
    NeedRedraw = false;

    cairo_font_options_t* fontOptions = cairo_font_options_create();
    cairo_font_options_set_antialias(fontOptions, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(fontOptions, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(fontOptions, CAIRO_HINT_METRICS_ON);
    // The context copies the options, so the options object is destroyed right away.
    cairo_set_font_options(cr, fontOptions);
    cairo_font_options_destroy(fontOptions);

    SetColor(cr, Colors.Background);
    cairo_paint(cr);

    // Without a bounds callback only the background is painted.
    if (!OnGetBounds)
        return;
    // MinTime and MaxTime are the starting values the callback may change; the results are stored
    // back into them.
    uint32_t minTime = MinTime;
    uint32_t maxTime = MaxTime;
    int64_t maxTick = 0;
    try
    {
        OnGetBounds(minTime, maxTime, maxTick);
    }
    catch (...)
    {
        AddKeypoint(kKeypointBounds, kKeypointException, kKeypointRepeats);
        return;
    }
    MinTime = minTime;
    MaxTime = maxTime;
    // A scale of zero would divide by zero below; one millisecond is the least that means anything.
    maxTick = std::max<int64_t>(maxTick, 1);

    SelectFont(cr, FontFamily, FontSize, false);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    // When YMarksWidth is negative, the label column is as wide as maxTick's digits plus 2 pixels,
    // enough for the largest label.
    const int64_t yMarksWidth =
        YMarksWidth >= 0 ? YMarksWidth : static_cast<int64_t>(std::ceil(TextWidth(cr, std::to_string(maxTick)))) + 2;
    // Two text lines below the plot: the time and the date.
    const int64_t xMarksHeight =
        XMarksHeight >= 0 ? XMarksHeight : static_cast<int64_t>(std::ceil(2 * font.height)) + 2;

    const int64_t frameLeft = static_cast<int64_t>(LeftMargin) + yMarksWidth;
    const int64_t frameTop = TopMargin;
    const int64_t frameWidth = width_ - static_cast<int64_t>(RightMargin) - frameLeft;
    const int64_t frameHeight =
        height_ - static_cast<int64_t>(TopMargin) - static_cast<int64_t>(BottomMargin) - xMarksHeight;
    // The frame needs a one-pixel border on each side around at least one plot pixel.
    if (frameWidth < 3 || frameHeight < 3 || frameLeft < 0 || frameTop < 0)
        return;
    const int64_t plotLeft = frameLeft + 1;
    const int64_t plotTop = frameTop + 1;
    const int64_t plotWidth = frameWidth - 2;
    const int64_t plotHeight = frameHeight - 2;

    if (Colors.Skinned)
        SetColor(cr, Colors.Skin, kSkinOpacity);
    else
        SetColor(cr, Colors.Content);
    FillBox(cr, plotLeft, plotTop, plotWidth, plotHeight);
    SetColor(cr, Colors.Border);
    // The four border lines are one-pixel filled boxes rather than strokes, so each covers exactly
    // one row or column.
    FillBox(cr, frameLeft, frameTop, frameWidth, 1);
    FillBox(cr, frameLeft, frameTop + frameHeight - 1, frameWidth, 1);
    FillBox(cr, frameLeft, plotTop, 1, plotHeight);
    FillBox(cr, frameLeft + frameWidth - 1, plotTop, 1, plotHeight);

    geometry_.PlotLeft = static_cast<int>(plotLeft);
    geometry_.PlotTop = static_cast<int>(plotTop);
    geometry_.PlotWidth = static_cast<int>(plotWidth);
    geometry_.PlotHeight = static_cast<int>(plotHeight);
    geometry_.MinTime = minTime;
    geometry_.MaxTime = maxTime;
    geometry_.MaxTick = maxTick;

    // Watermark: a text wider than the plot is cut into lines of equal character counts.
    const std::vector<std::string> characters = Utf8Characters(Text);
    if (!characters.empty())
    {
        SelectFont(cr, FontFamily, kWatermarkPoints, true);
        std::vector<std::string> lines;
        const std::string whole = Join(characters, 0, characters.size());
        const int64_t textWidth = Round(TextWidth(cr, whole));
        if (textWidth > plotWidth)
        {
            // Lines = textWidth / plotWidth + 1. For 30 characters 500 pixels wide over a
            // 200-pixel plot that is 3 lines of 10; 31 characters still give 10 per line, so the
            // extra one fills a fourth line.
            const auto perLine = characters.size() / static_cast<size_t>(textWidth / plotWidth + 1);
            for (size_t i = 0; perLine > 0 && i < characters.size(); i += perLine)
                lines.push_back(Join(characters, i, i + perLine));
        }
        else
            lines.push_back(whole);
        cairo_font_extents_t bold;
        cairo_font_extents(cr, &bold);
        // The watermark is drawn only if every line fits across and the lines fit down; otherwise
        // it is left out. No lines at all (perLine 0) also skips it.
        bool fits =
            !lines.empty() && static_cast<double>(lines.size()) * bold.height <= static_cast<double>(plotHeight);
        for (size_t i = 0; fits && i < lines.size(); ++i)
            fits = TextWidth(cr, lines[i]) <= static_cast<double>(plotWidth);
        if (fits)
        {
            SetColor(cr, Colors.HeaderText, kWatermarkOpacity);
            // The block of lines is centred vertically, each line horizontally.
            const double top =
                static_cast<double>(plotTop) +
                (static_cast<double>(plotHeight) - static_cast<double>(lines.size()) * bold.height) / 2.0;
            for (size_t i = 0; i < lines.size(); ++i)
            {
                const double x =
                    static_cast<double>(plotLeft) + (static_cast<double>(plotWidth) - TextWidth(cr, lines[i])) / 2.0;
                ShowText(cr, x, top + static_cast<double>(i) * bold.height + bold.ascent, lines[i]);
            }
        }
        // The label font is restored for the grid labels.
        SelectFont(cr, FontFamily, FontSize, false);
    }

    // A period shorter than one second per pixel is widened about its centre and handed back
    // to the owner, who redraws with it.
    const int64_t span = static_cast<int64_t>(maxTime) - static_cast<int64_t>(minTime);
    // Example: 600 seconds over 1000 pixels is 0.6 s per pixel, so the period becomes 1000 seconds
    // starting at minTime + 300 - 500.
    const double secondsPerPixel = static_cast<double>(span) / static_cast<double>(plotWidth);
    if (secondsPerPixel < 1.0)
    {
        // Keeps newMin + plotWidth within uint32; the lower end is clamped to 0.
        const int64_t highest = static_cast<int64_t>(std::numeric_limits<uint32_t>::max()) - plotWidth;
        const int64_t newMin =
            std::clamp<int64_t>(Round(static_cast<double>(minTime) + static_cast<double>(span) / 2.0 -
                                      static_cast<double>(plotWidth) / 2.0),
                                0, std::max<int64_t>(highest, 0));
        const int64_t newMax = std::min<int64_t>(newMin + plotWidth, std::numeric_limits<uint32_t>::max());
        // Nothing more is drawn on this pass, and NeedRedraw stays set for the owner.
        NeedRedraw = true;
        if (OnScale)
        {
            try
            {
                OnScale(static_cast<uint32_t>(newMin), static_cast<uint32_t>(newMax));
            }
            catch (...)
            {
                AddKeypoint(kKeypointScale, kKeypointException, kKeypointRepeats);
            }
        }
        return;
    }
    const double ticksPerPixel = static_cast<double>(maxTick) / static_cast<double>(plotHeight);
    geometry_.SecondsPerPixel = secondsPerPixel;
    geometry_.TicksPerPixel = ticksPerPixel;

    cairo_text_extents_t digit;
    cairo_text_extents(cr, "0", &digit);
    // Time labels start one pixel below the frame's bottom line.
    const double labelTop = static_cast<double>(frameTop + frameHeight) + 1.0;

    // Time grid: evenly spaced columns, each labelled with its time and date below the plot.
    const int timeMarks = MarkCount(plotWidth, XMarksStep);
    // Example: plotWidth 600 and XMarksStep 100 give 6 steps, 5 marks and spacing 100, at offsets
    // 100 to 500.
    const int64_t timeSpacing = plotWidth / (timeMarks + 1);
    for (int c = 1; c <= timeMarks; ++c)
    {
        const int64_t offset = c * timeSpacing;
        // Rounded time of the mark's column, clamped into the uint32 range.
        const int64_t time =
            std::clamp<int64_t>(static_cast<int64_t>(minTime) + Round(static_cast<double>(offset) * secondsPerPixel), 0,
                                std::numeric_limits<uint32_t>::max());
        xMarks_.push_back({static_cast<int>(plotLeft + offset), TimeLabel(static_cast<uint32_t>(time))});
    }
    // Response grid: evenly spaced rows from the bottom, labelled left of the plot.
    const int tickMarks = MarkCount(plotHeight, YMarksStep);
    // Spacing is kept fractional so rows are spread evenly; each label is that row's height in
    // ticks, made round by NiceRound.
    const double tickSpacing = static_cast<double>(plotHeight) / (tickMarks + 1);
    for (int g = 1; g <= tickMarks; ++g)
    {
        const double height = g * tickSpacing;
        // Rows are counted up from the plot's bottom edge.
        yMarks_.push_back({static_cast<int>(plotTop + plotHeight - Round(height)),
                           std::to_string(NiceRound(ticksPerPixel, height * ticksPerPixel))});
    }

    cairo_save(cr);
    // No antialiasing and the 0.5 offsets below centre each line on a pixel, so it covers exactly
    // one pixel row or column.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1.0);
    cairo_set_dash(cr, kGridDash, 2, 0.0);
    SetColor(cr, Colors.Border, kGridOpacity);
    for (const TDiagramMark& mark : xMarks_)
        DashedLine(cr, mark.Position + 0.5, static_cast<double>(plotTop), mark.Position + 0.5,
                   static_cast<double>(plotTop + plotHeight));
    for (const TDiagramMark& mark : yMarks_)
        DashedLine(cr, static_cast<double>(plotLeft), mark.Position + 0.5, static_cast<double>(plotLeft + plotWidth),
                   mark.Position + 0.5);
    // Restore drops the dash, line width and antialias setting before the text is drawn.
    cairo_restore(cr);

    SetColor(cr, Colors.Text);
    for (const TDiagramMark& mark : xMarks_)
    {
        const size_t split = mark.Label.find('\n');
        const std::string lines[2] = {mark.Label.substr(0, split), mark.Label.substr(split + 1)};
        for (int i = 0; i < 2; ++i)
            ShowText(cr, mark.Position + 0.5 - TextWidth(cr, lines[i]) / 2.0, labelTop + i * font.height + font.ascent,
                     lines[i]);
    }
    for (const TDiagramMark& mark : yMarks_)
        ShowText(cr, static_cast<double>(frameLeft) - 1.0 - TextWidth(cr, mark.Label),
                 mark.Position + 0.5 - (digit.y_bearing + digit.height / 2.0), mark.Label);

    // Blocks go last, blended straight into the pixels over the grid.
    DrawBlocks();
}

void TTimeDiagram::DrawBlocks()
{
    const TDiagramGeometry& g = geometry_;
    const int64_t plotRight = static_cast<int64_t>(g.PlotLeft) + g.PlotWidth;
    const int64_t plotBottom = static_cast<int64_t>(g.PlotTop) + g.PlotHeight;
    // One hint per plot column, reset even when there is no data.
    hints_.assign(static_cast<size_t>(g.PlotWidth), TDiagramHint{});

    if (!OnPrepareData || !OnGetNextData)
        return;
    std::string identity;
    try
    {
        OnPrepareData(g.MinTime, g.MaxTime, identity);
    }
    catch (...)
    {
        AddKeypoint(kKeypointData, kKeypointException, kKeypointRepeats);
        return;
    }
    // An empty identity means there is no data to draw.
    if (identity.empty())
        return;

    // Flushed so that pending cairo drawing lands before the direct writes; mark_dirty at the end
    // tells cairo the pixels changed.
    cairo_surface_flush(surface_);
    const TPixels pixels = {cairo_image_surface_get_data(surface_), cairo_image_surface_get_stride(surface_)};
    // The tone is worked out again only when a segment's colour differs from the previous one.
    uint32_t lastColor = 0;
    uint32_t tone = BlockTone(lastColor);
    for (;;)
    {
        uint32_t fromTime = 0;
        uint32_t toTime = 0;
        int64_t toTick = 0;
        int status = -1;
        uint32_t color = 0;
        try
        {
            if (!OnGetNextData(identity, fromTime, toTime, toTick, status, color))
                break;
        }
        catch (...)
        {
            AddKeypoint(kKeypointData, kKeypointException, kKeypointRepeats);
            break;
        }
        // A segment that ends before it starts stops the whole loop, not just that segment.
        if (toTime < fromTime)
            break;
        if (toTime < g.MinTime || fromTime > g.MaxTime)
            continue;
        const uint32_t start = std::max(fromTime, g.MinTime);
        const uint32_t end = std::min(toTime, g.MaxTime);
        // Both ends are snapped to the pixel grid (rather than the start and the rounded length),
        // so that blocks which follow each other tile the plot without gaps or double lines.
        const int64_t left = Round(static_cast<double>(start - g.MinTime) / g.SecondsPerPixel);
        const int64_t right = Round(static_cast<double>(end - g.MinTime) / g.SecondsPerPixel);
        const int64_t x = g.PlotLeft + left;
        // A block shorter than one pixel is still drawn one pixel wide.
        int64_t width = std::max<int64_t>(1, right - left);
        if (x >= plotRight)
            continue;
        width = std::min(width, plotRight - x);
        // Blocks with any other status are a third of the plot high; a 2-pixel plot gives 0, and
        // such blocks are skipped.
        int64_t height = g.PlotHeight / 3;
        if (status == kStatusOK)
        {
            // Example: maxTick 1000 over 200 pixels is 5 ticks per pixel, so a response of 250 is
            // 50 pixels tall.
            height = Round(static_cast<double>(toTick) / g.TicksPerPixel);
            if (height <= 0)
                height = kLowestOKHeight;
            height = std::min<int64_t>(height, g.PlotHeight);
        }
        if (height <= 0)
            continue;
        const int64_t y = plotBottom - height;

        if (color != lastColor)
        {
            lastColor = color;
            tone = BlockTone(color);
        }
        // The outline goes over the frame's own lines only where it adds something: not along
        // the plot's left edge, not where the block runs into the right edge.
        if (width > 2 && height > 2)
        {
            const bool leftLine = x > g.PlotLeft;
            const bool rightLine = x + width < plotRight;
            BlendBox(pixels, x, y, width, 1, tone, kBlockLineOpacity);
            if (leftLine)
                BlendBox(pixels, x, y + 1, 1, height - 1, tone, kBlockLineOpacity);
            if (rightLine)
                BlendBox(pixels, x + width - 1, y + 1, 1, height - 1, tone, kBlockLineOpacity);
            BlendBox(pixels, x + (leftLine ? 1 : 0), y + 1, width - (leftLine ? 1 : 0) - (rightLine ? 1 : 0),
                     height - 1, tone, kBlockFillOpacity);
        }
        else
            BlendBox(pixels, x, y, width, height, tone, kBlockFillOpacity);

        // Each covered column keeps the hint of its highest response: an existing hint with Status
        // >= 0 and a tick at least toTick stays. The stored time is the column's own start time.
        for (int64_t column = x - g.PlotLeft; column < x - g.PlotLeft + width; ++column)
        {
            TDiagramHint& hint = hints_[static_cast<size_t>(column)];
            if (hint.Status >= 0 && hint.Tick >= toTick)
                continue;
            const int64_t time =
                static_cast<int64_t>(g.MinTime) + Round(static_cast<double>(column) * g.SecondsPerPixel);
            hint = {fromTime, static_cast<uint32_t>(std::min<int64_t>(time, std::numeric_limits<uint32_t>::max())),
                    toTick, status};
        }
    }
    cairo_surface_mark_dirty(surface_);
}

const uint8_t* TTimeDiagram::Pixels() const
{
    return surface_ != nullptr ? cairo_image_surface_get_data(surface_) : nullptr;
}

int TTimeDiagram::Stride() const
{
    return surface_ != nullptr ? cairo_image_surface_get_stride(surface_) : 0;
}

uint32_t TTimeDiagram::PixelAt(int x, int y) const
{
    // Coordinates outside the surface, or no surface, give 0.
    if (surface_ == nullptr || x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface_) ||
        y >= cairo_image_surface_get_height(surface_))
        return 0;
    uint32_t pixel = 0;
    std::memcpy(&pixel, Pixels() + static_cast<ptrdiff_t>(y) * Stride() + static_cast<ptrdiff_t>(x) * 4, sizeof(pixel));
    // The unused top byte of the RGB24 pixel is dropped.
    return pixel & 0xFFFFFF;
}

std::string TTimeDiagram::EncodePNG() const
{
    if (surface_ == nullptr)
        throw EWardlarkError("The chart has not been drawn.");
    std::string png;
    // The whole PNG is gathered in memory by AppendPng.
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface_, AppendPng, &png);
    if (status != CAIRO_STATUS_SUCCESS)
        throw EWardlarkError(std::string("Cannot encode the chart as PNG: ") + cairo_status_to_string(status));
    return png;
}

void TTimeDiagram::SaveToPNG(TStream& stream) const
{
    const std::string png = EncodePNG();
    // WriteBuffer takes an int32 length, so larger output is refused.
    if (png.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EStreamError(kErrorWriting);
    stream.WriteBuffer(png.data(), static_cast<int32_t>(png.size()));
}

void TTimeDiagram::SaveToPNG(const std::string& fileName) const
{
    // Written beside the target and renamed over it, so that a web server publishing the
    // folder never serves half a picture.
    TMemoryStream buffer;
    // Encoding happens before the file is written, so an encoding failure throws before the file
    // is touched.
    buffer.LoadFromString(EncodePNG());
    buffer.SaveToFile(fileName, 1, 0, false);
}

void ConnectStatistics(TTimeDiagram& diagram, TStatistics& stats)
{
    // The callbacks hold `stats` by reference; it must outlive every drawing that uses them.
    diagram.OnGetBounds = [&stats](uint32_t& minTime, uint32_t& maxTime, int64_t& maxTick)
    { stats.GetScale(minTime, maxTime, maxTick); };
    diagram.OnPrepareData = [&stats](uint32_t minTime, uint32_t maxTime, std::string& identity)
    { identity = stats.BeginSegments(minTime, maxTime); };
    diagram.OnGetNextData = [&stats](const std::string& identity, uint32_t& fromTime, uint32_t& toTime, int64_t& toTick,
                                     int& status, uint32_t& color)
    {
        TStatSegment segment;
        // false ends the block loop in DrawBlocks.
        if (!stats.NextSegment(identity, segment))
            return false;
        fromTime = segment.Start;
        toTime = segment.End;
        toTick = segment.Response;
        status = segment.Kind;
        color = segment.Color;
        return true;
    };
}

std::string DrawMonitorChartPNG(TStatistics& stats, const std::string& uin, uint32_t minTime, uint32_t maxTime,
                                int width, int height, const std::string& watermark, const TDiagramColors& colors)
{
    stats.SelectMonitor(uin);
    // The statistics are summarized again only when a non-zero period is asked for and it differs
    // from the current one.
    if ((minTime != 0 || maxTime != 0) && (minTime != stats.PeriodFrom() || maxTime != stats.PeriodTo()))
        stats.Summarize(minTime, maxTime);
    // Remembered so that the statistics return to this period after a widened drawing.
    const uint32_t from = stats.PeriodFrom();
    const uint32_t to = stats.PeriodTo();

    TTimeDiagram diagram(width, height);
    diagram.RightMargin = 4;
    diagram.TopMargin = 8;
    diagram.Text = watermark;
    diagram.Colors = colors;
    ConnectStatistics(diagram, stats);
    bool widened = false;
    uint32_t widenedFrom = 0;
    uint32_t widenedTo = 0;
    // The widened period is only recorded here; the redraw happens after Draw returns.
    diagram.OnScale = [&](uint32_t newFrom, uint32_t newTo)
    {
        widened = true;
        widenedFrom = newFrom;
        widenedTo = newTo;
    };
    diagram.Draw();
    if (widened)
    {
        // The widened period is exactly one second per pixel, so this drawing cannot widen again.
        stats.Summarize(widenedFrom, widenedTo);
        diagram.Draw();
        // The statistics return to the period they had before widening.
        stats.Summarize(from, to);
    }
    // Null only when the surface could not be allocated.
    if (diagram.Surface() == nullptr)
        throw EWardlarkError("Cannot allocate the chart picture.");
    return diagram.EncodePNG();
}

} // namespace wardlark
