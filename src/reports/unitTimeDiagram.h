#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wardlark
{

class TStatistics;
class TStream;

// The size of the charts that reports and the web server deliver.
inline constexpr int kReportChartWidth = 958;
inline constexpr int kReportChartHeight = 498;
// The largest picture side cairo accepts.
inline constexpr int kMaxDiagramSide = 32767;

// The colours of the chart, each 0xRRGGBB. The block colours come with the data.
struct TDiagramColors
{
    uint32_t Background = 0xF0F0F0; // around the plot (the control's colour)
    uint32_t Content = 0xFFFFFF;    // inside the plot, unskinned
    uint32_t Skin = 0x5B7FA6;       // laid over the background at opacity 32 inside the plot, skinned
    uint32_t Border = 0x9AA3AD;     // plot frame; grid lines at opacity 196
    uint32_t Text = 0x202020;       // grid labels
    uint32_t HeaderText = 0x2B4C7E; // watermark, at opacity 64
    bool Skinned = false;
};

// What the chart knows about one pixel column of the plot after drawing: the data of the
// block shown there (the one with the largest response when several share the column).
struct TDiagramHint
{
    uint32_t BlockStartTime = 0; // start of the block
    uint32_t Time = 0;           // the time at this column
    int64_t Tick = 0;            // the block's response, milliseconds
    int Status = -1;             // the block's status; -1: no block in this column
};

// One grid line: its pixel position (column of a time mark, row of a response mark) and the
// label written beside it. Time labels hold the time, a line feed and the date.
struct TDiagramMark
{
    int Position = 0;
    std::string Label;
};

// Where the last drawing placed the plot and which scales it used. The plot is the area
// inside a 1-pixel frame; its columns run from PlotLeft to PlotLeft + PlotWidth - 1. Every
// value is 0 when the drawing stopped before the plot (no OnGetBounds, an exception in it, a
// picture too small for a plot); the two scales are also 0 when it stopped to widen the period.
struct TDiagramGeometry
{
    int PlotLeft = 0;
    int PlotTop = 0;
    int PlotWidth = 0;
    int PlotHeight = 0;
    uint32_t MinTime = 0;
    uint32_t MaxTime = 0;
    int64_t MaxTick = 0;
    double SecondsPerPixel = 0;
    double TicksPerPixel = 0;
};

// The availability and response-time chart of one monitor over a period.
//
// Time runs along the horizontal axis. Each block of data is a rectangle standing on the
// bottom of the plot, coloured by the state it stands for: an OK block (status 4) is as high
// as its response time on the response scale, any other state a third of the plot's height.
// Dashed grid lines carry time labels (local time and date, two lines) below the plot and
// response labels (milliseconds) left of it. An optional watermark text is written faintly in
// the middle of the plot.
//
// The chart knows nothing of files: it pulls its bounds and blocks through the events
// OnGetBounds, OnPrepareData and OnGetNextData (ConnectStatistics connects them to a
// TStatistics). It draws into its own 24-bit picture (a cairo RGB24 image surface), which
// can be read pixel by pixel or encoded as PNG.
//
// Drawing never throws: an exception from OnGetBounds leaves only the background drawn, one
// from OnPrepareData or OnGetNextData ends the block loop with the blocks drawn so far, one
// from OnScale is ignored; each is recorded as a keypoint (code -1).
//
// Thread safety: none. An object belongs to one thread at a time; its events run on the
// thread that draws. Separate objects may draw on separate threads at the same time.
class TTimeDiagram
{
public:
    // A chart of `width` x `height` pixels (each clamped to 1..kMaxDiagramSide). The picture is
    // created on the first drawing.
    explicit TTimeDiagram(int width = kReportChartWidth, int height = kReportChartHeight);
    ~TTimeDiagram();
    TTimeDiagram(const TTimeDiagram&) = delete;
    TTimeDiagram& operator=(const TTimeDiagram&) = delete;

    // Layout, period and appearance. Changing them does not redraw: set NeedRedraw (or call
    // Draw) afterwards.
    int YMarksWidth = -1;  // width of the response labels' column; below 0: measured from MaxTick's label
    int YMarksStep = 50;   // least pixels between response grid lines
    int XMarksHeight = -1; // height of the time labels' row; below 0: measured (two lines)
    int XMarksStep = 100;  // least pixels between time grid lines
    int LeftMargin = 2;
    int RightMargin = 2;
    int TopMargin = 2;
    int BottomMargin = 2;
    // The shown period, local Unix seconds. OnGetBounds may replace both before each drawing.
    uint32_t MinTime = 0;
    uint32_t MaxTime = 0;
    // The watermark; empty for none. UTF-8 (invalid bytes are drawn as U+FFFD).
    std::string Text;
    std::string FontFamily = "DejaVu Sans";
    double FontSize = 10; // points, at 96 pixels per inch
    TDiagramColors Colors;
    // Set when the picture must be drawn again before Paint shows it.
    bool NeedRedraw = true;

    // Events, all optional, all called on the drawing thread during Draw.
    //
    // Fills the period and the response scale (milliseconds at the top of the plot; below 1
    // counts as 1); called with MinTime and MaxTime and a scale of 0, and what it leaves in the
    // period becomes MinTime and MaxTime. Without it only the background is drawn.
    std::function<void(uint32_t& minTime, uint32_t& maxTime, int64_t& maxTick)> OnGetBounds;
    // Prepares the blocks of minTime..maxTime and names the data source; an empty identity
    // draws no blocks.
    std::function<void(uint32_t minTime, uint32_t maxTime, std::string& identity)> OnPrepareData;
    // The next block of `identity`: true with its start and end (local Unix seconds), response,
    // status (4 OK, 5 configuration error, 6 failure, 7 and 8 Internet failure, 9 maintenance)
    // and colour (0xRRGGBB); false when there are no more. A block that ends before it starts
    // also ends the loop.
    std::function<bool(const std::string& identity, uint32_t& fromTime, uint32_t& toTime, int64_t& toTick, int& status,
                       uint32_t& color)>
        OnGetNextData;
    // Asks the owner to show another period and draw again. Raised instead of drawing when the
    // period is shorter than the plot is wide in pixels: the period is widened about its centre
    // to one second per pixel (kept within 0..4294967295).
    std::function<void(uint32_t minTime, uint32_t maxTime)> OnScale;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Changes the picture's size (each side clamped to 1..kMaxDiagramSide); sets NeedRedraw
    // when it differs.
    void SetSize(int width, int height);

    // Draws the whole picture: background, plot, watermark, grid, blocks. NeedRedraw is
    // cleared, except when the period had to be widened (OnScale was raised and drawing
    // stopped after the plot and watermark), so that the next Paint draws the new period.
    // When the picture cannot be allocated nothing is drawn and NeedRedraw stays set.
    void Draw();
    // Draw, when NeedRedraw is set; otherwise the picture is kept as it is.
    void Paint();

    // The picture, once drawn: Stride() bytes per row, each pixel a native-endian 32-bit word
    // 0x00RRGGBB (cairo's RGB24, Qt's QImage::Format_RGB32). nullptr before the first drawing.
    const uint8_t* Pixels() const;
    int Stride() const;
    // Pixel (x, y) as 0xRRGGBB; 0 outside the picture or before the first drawing.
    uint32_t PixelAt(int x, int y) const;
    // The picture as a cairo surface (owned by this object), or nullptr before the first drawing.
    cairo_surface_t* Surface() const { return surface_; }

    // The picture as PNG bytes (8-bit RGB). Throws EWardlarkError when nothing has been drawn
    // yet or the encoder fails.
    std::string EncodePNG() const;
    // Writes EncodePNG() at the stream's position. Throws as EncodePNG, and EStreamError when
    // the stream takes fewer bytes.
    void SaveToPNG(TStream& stream) const;
    // Creates or replaces `fileName` with EncodePNG(). Throws as EncodePNG, and EFileError when
    // the file cannot be written.
    void SaveToPNG(const std::string& fileName) const;

    // The outcome of the last drawing: plot and scales, grid lines, and one hint per plot
    // column (index 0 is column PlotLeft). The hints and marks are empty when the drawing
    // stopped before the grid.
    const TDiagramGeometry& Geometry() const { return geometry_; }
    const std::vector<TDiagramMark>& XMarks() const { return xMarks_; }
    const std::vector<TDiagramMark>& YMarks() const { return yMarks_; }
    const std::vector<TDiagramHint>& HintColumns() const { return hints_; }

private:
    void DrawPicture(cairo_t* cr);
    void DrawBlocks();

    int width_;
    int height_;
    cairo_surface_t* surface_ = nullptr;
    TDiagramGeometry geometry_;
    std::vector<TDiagramMark> xMarks_;
    std::vector<TDiagramMark> yMarks_;
    std::vector<TDiagramHint> hints_;
};

// The label value of the response grid: `value` rounded, then cut down to a multiple of a step
// that follows the magnitude of `unit` (milliseconds per pixel, rounded): 10 for 10..99,
// 100 for 100..999, 1000 for 1000..9999, 10000 for 10000..99999, 100000 for 100000..999999;
// no step below 10 or above 999999.
int64_t NiceRound(double unit, double value);

// Connects the chart's three data events to `stats`: the bounds come from GetScale (the
// stored period of `stats` and its response scale), the blocks from BeginSegments and
// NextSegment of its current monitor. `stats` must outlive the connection, and both objects
// must be used on one thread.
void ConnectStatistics(TTimeDiagram& diagram, TStatistics& stats);

// Draws the chart of monitor `uin` for minTime..maxTime (local Unix seconds; both 0: the
// period stored in `stats`) from the statistics reader `stats`, `width` x `height` pixels,
// with the watermark `watermark`, margins of 4 pixels right and 8 top, and returns it as PNG
// bytes.
//
// The monitor is selected in `stats` (SelectMonitor) and, when the period differs from the
// stored one, summarised for it (Summarize): on return the stored period and summary items of
// `stats` are those of minTime..maxTime. A period shorter than the plot's width in seconds is
// widened to one second per pixel about its centre for the drawing. A monitor without
// statistics gives an empty chart (frame, scale and grid, no blocks).
//
// Throws EWardlarkError only when the picture cannot be allocated or encoded.
//
// Thread: any thread, as long as no other thread uses `stats` meanwhile: TStatistics is not
// thread-safe, so give each thread its own reader. The chart is drawn into a cairo image
// surface of this call's own, which cairo allows on any thread, so calls with different
// readers may run in parallel. OnChange of `stats` is called for every summary made here.
std::string DrawMonitorChartPNG(TStatistics& stats, const std::string& uin, uint32_t minTime, uint32_t maxTime,
                                int width = kReportChartWidth, int height = kReportChartHeight,
                                const std::string& watermark = "", const TDiagramColors& colors = {});

} // namespace wardlark
