/*
 * Drives TTimeDiagram through its callbacks with scripted blocks and checks its pixels, hint
 * columns, grid marks and PNG output; it then draws real statistics through ConnectStatistics and
 * DrawMonitorChartPNG. In the TimeDiagramTest fixture, OnGetBounds answers with from_, to_ and
 * maxTick_, and OnPrepareData rewinds next_, so each Draw replays blocks_ from the first one
 * through OnGetNextData. Pixel checks read the picture in memory with PixelAt. PNG checks write
 * the file and decode it again in an outside Python process, and the tests that do this skip when
 * Pillow is missing. Colours are compared channel by channel with a small tolerance, because block
 * fills are translucent blends.
 */
#include "reports/unitTimeDiagram.h"

#include "reports/unitStatistics.h"
#include "support/unitErrors.h"
#include "testFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace wardlark
{
namespace
{

constexpr uint32_t kT0 = 1704067200; // 2024-01-01 00:00 on the local clock
// The largest time value, used to check that a widened period is held below it.
constexpr uint32_t kMaxTime = std::numeric_limits<uint32_t>::max();

// The fixture's layout: the frame at (42, 2), 914 x 464 pixels, in a 958 x 498 picture; the
// plot inside it 912 x 462 pixels from (43, 3); 60 s and 1 ms per pixel.
constexpr int kPlotLeft = 43;
constexpr int kPlotTop = 3;
constexpr int kPlotWidth = 912;
constexpr int kPlotHeight = 462;
// The first row below the plot is 3 + 462 = 465, so a block's bottom row is 464.
constexpr int kPlotBottom = kPlotTop + kPlotHeight;
// The default period, Column(912), is 912 columns of 60 s, which is 54720 s.
constexpr uint32_t kSecondsPerPixel = 60;

// The empty plot's fill. MeasureBlock and CountNot count any other colour as drawn.
constexpr uint32_t kContent = 0xFFFFFF;

uint32_t Column(int c)
{
    // Gives the time at the left edge of plot column c; for example, Column(100) is kT0 + 6000.
    return kT0 + static_cast<uint32_t>(c) * kSecondsPerPixel;
}

// `color` laid over `under` at opacity alpha/255.
uint32_t Blend(uint32_t color, int alpha, uint32_t under = kContent)
{
    // Walks the red, green and blue bytes from high to low, mixes each one and shifts it into
    // place. For kOKTone at 128 over white, red 0x33 gives 51*128/255 + 255*127/255 = 152.6, which
    // rounds to 0x99, and green 0xCC gives 229.4, which rounds to 0xE5, so the fill is 0x99E599.
    uint32_t result = 0;
    for (int shift = 16; shift >= 0; shift -= 8)
    {
        const double top = (color >> shift) & 0xFF;
        const double bottom = (under >> shift) & 0xFF;
        result =
            (result << 8) | static_cast<uint32_t>(std::lround(top * alpha / 255.0 + bottom * (255 - alpha) / 255.0));
    }
    return result;
}

::testing::AssertionResult ColorNear(uint32_t actual, uint32_t expected)
{
    // Accepts a difference of up to 2 in each channel, so small rounding differences from Blend's
    // own rounding still pass. On a mismatch, the message shows both colours as RRGGBB.
    for (int shift = 0; shift <= 16; shift += 8)
    {
        const int a = static_cast<int>((actual >> shift) & 0xFF);
        const int e = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - e) > 2)
        {
            char text[64];
            std::snprintf(text, sizeof(text), "%06X, expected %06X", actual, expected);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// The block tones: the hue of each statistics colour at 60 % saturation, 50 % lightness.
constexpr uint32_t kOKTone = 0x33CC33;
constexpr uint32_t kConfigTone = 0xCCCC33;
constexpr uint32_t kFailedTone = 0xCC3333;
constexpr uint32_t kInetTone = 0xCC6633;
constexpr uint32_t kMaintenanceTone = 0x3333CC;

// One block handed out by OnGetNextData: its start and end times, its response in ticks (which
// sets its height), and its statistics status, which picks its colour through StatSegmentColor.
struct TBlock
{
    uint32_t From;
    uint32_t To;
    int64_t Tick;
    int Status;
};

// A chart fed from a list of blocks through its events.
class TimeDiagramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        diagram_.YMarksWidth = 40;
        diagram_.XMarksHeight = 30;
        diagram_.OnGetBounds = [this](uint32_t& minTime, uint32_t& maxTime, int64_t& maxTick)
        {
            // Counted so that PaintDrawsOnlyWhenNeeded can tell whether a Paint ran a full Draw.
            ++boundsCalls_;
            minTime = from_;
            maxTime = to_;
            maxTick = maxTick_;
        };
        diagram_.OnPrepareData = [this](uint32_t, uint32_t, std::string& identity)
        {
            ++prepareCalls_;
            // Rewinding here lets every Draw read blocks_ from the start; without it, a second
            // Draw in the same test would find no data left.
            next_ = 0;
            identity = "monitor";
        };
        diagram_.OnGetNextData = [this](const std::string& identity, uint32_t& fromTime, uint32_t& toTime,
                                        int64_t& toTick, int& status, uint32_t& color)
        {
            // The identity set in OnPrepareData must come back unchanged on every read.
            EXPECT_EQ(identity, "monitor");
            // Returning false ends the data for this Draw.
            if (next_ >= blocks_.size())
                return false;
            const TBlock& block = blocks_[next_++];
            fromTime = block.From;
            toTime = block.To;
            toTick = block.Tick;
            status = block.Status;
            color = StatSegmentColor(block.Status);
            return true;
        };
    }

    // Steps far larger than the plot, used before pixel measurements so that grid lines are not
    // taken for block pixels.
    void NoGrid()
    {
        diagram_.XMarksStep = 100000;
        diagram_.YMarksStep = 100000;
    }

    // Built at the report chart size. With the mark sizes set in SetUp, this gives the layout
    // described at the top.
    TTimeDiagram diagram_{kReportChartWidth, kReportChartHeight};
    std::vector<TBlock> blocks_;
    size_t next_ = 0;
    uint32_t from_ = kT0;
    uint32_t to_ = Column(kPlotWidth);
    // 462 ticks over 462 rows gives one tick per row, so a block's height in rows equals its tick.
    int64_t maxTick_ = kPlotHeight;
    int boundsCalls_ = 0;
    int prepareCalls_ = 0;
};

// Decodes a PNG with Pillow (not cairo), which checks the chunks' CRCs and the image data:
// returns "width height" and then the RRGGBB of each pixel asked for ("x,y"), or of a whole
// row with "row:y".
std::vector<std::string> DecodePng(const std::string& png, const std::vector<std::string>& requests)
{
    // The script prints the size first, so each answer sits one line after its request in the
    // returned list.
    static const char* const kScript = R"(import sys
from PIL import Image
image = Image.open(sys.argv[1])
assert image.format == 'PNG', image.format
image.load()
rgb = image.convert('RGB')
print(image.width, image.height)
for request in sys.argv[2:]:
    if request.startswith('row:'):
        y = int(request[4:])
        print(' '.join('%02X%02X%02X' % rgb.getpixel((x, y)) for x in range(image.width)))
    else:
        x, y = map(int, request.split(','))
        print('%02X%02X%02X' % rgb.getpixel((x, y)))
)";
    test::TTempFolder folder;
    test::WriteWholeFile(folder.File("decode.py"), kScript);
    test::WriteWholeFile(folder.File("chart.png"), png);
    // Each request is passed as a separate argument and produces one output line; a row request
    // produces one long line of space-separated colours.
    std::string command = "/usr/bin/python3 " + folder.File("decode.py") + " " + folder.File("chart.png");
    for (const std::string& request : requests)
        command += " " + request;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("popen failed");
    std::string output;
    char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, got);
    // A non-zero exit, such as a failed assertion or a bad request, becomes an exception that
    // carries whatever the script printed.
    if (pclose(pipe) != 0)
        throw std::runtime_error("the PNG decoder failed: " + output);
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool HavePillow()
{
    // An exit status of 0 from the import means DecodePng can run.
    return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

uint32_t Hex(const std::string& text)
{
    // Parses the decoder's RRGGBB text as a hexadecimal colour.
    return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
}

TEST_F(TimeDiagramTest, PngReadsBackWithBackgroundBlocksAndGrid)
{
    if (!HavePillow())
        WARDLARK_SKIP_WITHOUT("no /usr/bin/python3 with Pillow to decode the PNG");
    // An OK block 231 ticks high over columns 100 to 199, and a failed block over columns 300 to
    // 399 whose height is a third of the plot whatever its tick.
    blocks_ = {{Column(100), Column(200), 231, seOK}, {Column(300), Column(400), 1000, seFailed}};
    diagram_.Draw();
    test::TTempFolder folder;
    diagram_.SaveToPNG(folder.File("chart.png"));

    // Requests are picture coordinates: column 42 is the frame's left edge, and columns 150 and
    // 350 fall inside the two blocks.
    const std::vector<std::string> lines =
        DecodePng(test::ReadWholeFile(folder.File("chart.png")),
                  {"0,0", "42,100", "700,200", "150,400", "150,233", "350,312", "350,310", "649,3", "649,5", "649,7"});
    // One size line plus one line for each of the ten requests.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "958 498");
    const TDiagramColors colors;
    EXPECT_EQ(Hex(lines[1]), colors.Background);
    EXPECT_EQ(Hex(lines[2]), colors.Border);                          // frame
    EXPECT_EQ(Hex(lines[3]), kContent);                               // empty plot
    // The OK block is 231 rows high, so its top row is 465 - 231 = 234 and row 233 is just outside
    // it.
    EXPECT_TRUE(ColorNear(Hex(lines[4]), Blend(kOKTone, 128)));       // OK block 231 ms high
    EXPECT_EQ(Hex(lines[5]), kContent);                               // just above it
    // The failure is 462 / 3 = 154 rows high, so its top row is 311: row 312 lies inside it and
    // row 310 above it.
    EXPECT_TRUE(ColorNear(Hex(lines[6]), Blend(kFailedTone, 128)));   // failure: a third of 462 rows
    EXPECT_EQ(Hex(lines[7]), kContent);                               // just above it
    // Column 649 is plot column 606, the sixth time mark at 101 pixels apart. It is drawn as
    // dashes at alpha 196, and rows 3 and 5 fall on a dash while row 7 falls in a gap.
    EXPECT_TRUE(ColorNear(Hex(lines[8]), Blend(colors.Border, 196))); // time grid line, dash on
    EXPECT_TRUE(ColorNear(Hex(lines[9]), Blend(colors.Border, 196)));
    EXPECT_EQ(Hex(lines[10]), kContent); // dash off
}

// The extent and tone of one block as MeasureBlock should report it. A case with no drawing
// expects zero width, height and tone.
struct TGeometryCase
{
    const char* name;
    TBlock block;
    int x; // plot column of the block's left end; -1: nothing drawn
    int width;
    int height;
    uint32_t tone;
};

// The block's extent as drawn: its columns along the plot's bottom row and its height in the
// middle one.
void MeasureBlock(const TTimeDiagram& diagram, int& x, int& width, int& height)
{
    // Width runs from the first to the last non-empty column of the bottom row, so a gap inside
    // the block would not shorten it.
    x = -1;
    width = 0;
    for (int column = 0; column < kPlotWidth; ++column)
    {
        if (diagram.PixelAt(kPlotLeft + column, kPlotBottom - 1) == kContent)
            continue;
        if (x < 0)
            x = column;
        width = column - x + 1;
    }
    height = 0;
    if (x < 0)
        return;
    // Height is measured upward in the block's middle column, away from any outline at its ends,
    // and stops at the plot's top.
    while (height < kPlotHeight && diagram.PixelAt(kPlotLeft + x + width / 2, kPlotBottom - 1 - height) != kContent)
        ++height;
}

TEST_F(TimeDiagramTest, BlocksArePlacedScaledAndColouredByTheirData)
{
    // Ends snap to the nearest pixel: Column(30)+40 is 30.67 pixels and becomes 31, and
    // Column(40)+20 is 40.33 and becomes 40, leaving 9 columns. A 10 s block, a sixth of a pixel,
    // still gets one column. Column(900) to Column(1000) is cut at 912, leaving 12 columns.
    const TGeometryCase cases[] = {
        {"ok", {Column(10), Column(20), 100, seOK}, 10, 10, 100, kOKTone},
        {"ok with response 0 stays visible", {Column(10), Column(20), 0, seOK}, 10, 10, 3, kOKTone},
        {"ok above the scale is cut", {Column(10), Column(20), 5000, seOK}, 10, 10, kPlotHeight, kOKTone},
        {"failure is a third high", {Column(10), Column(20), 5000, seFailed}, 10, 10, kPlotHeight / 3, kFailedTone},
        {"configuration error", {Column(10), Column(20), 0, seConfigError}, 10, 10, kPlotHeight / 3, kConfigTone},
        {"internet failure", {Column(10), Column(20), 0, seInetNoAlerts}, 10, 10, kPlotHeight / 3, kInetTone},
        {"maintenance", {Column(10), Column(20), 0, seMaintenance}, 10, 10, kPlotHeight / 3, kMaintenanceTone},
        {"narrower than a pixel", {Column(30), Column(30) + 10, 50, seOK}, 30, 1, 50, kOKTone},
        {"ends snapped to whole pixels", {Column(30) + 40, Column(40) + 20, 50, seOK}, 31, 9, 50, kOKTone},
        {"starts before the period", {kT0 - 3600, Column(5), 50, seOK}, 0, 5, 50, kOKTone},
        {"runs past the period", {Column(900), Column(1000), 50, seOK}, 900, 12, 50, kOKTone},
        {"ends before the period", {kT0 - 7200, kT0 - 60, 50, seOK}, -1, 0, 0, 0},
        {"starts after the period", {Column(kPlotWidth) + 60, Column(kPlotWidth) + 600, 50, seOK}, -1, 0, 0, 0},
    };
    NoGrid();
    // Heights follow the tick at one row each, with at least 3 rows for a zero response and at
    // most 462. Every failure status gets 154 rows whatever its tick.
    for (const TGeometryCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        blocks_ = {c.block};
        diagram_.Draw();
        int x = 0;
        int width = 0;
        int height = 0;
        MeasureBlock(diagram_, x, width, height);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        if (c.x >= 0)
        {
            // Colour is checked in the middle column because the ends may carry the darker
            // outline.
            EXPECT_TRUE(
                ColorNear(diagram_.PixelAt(kPlotLeft + c.x + c.width / 2, kPlotBottom - 1), Blend(c.tone, 128)));
        }
    }
}

TEST_F(TimeDiagramTest, OutlineSkipsThePlotEdgesAndNarrowBlocks)
{
    NoGrid();
    // The first block starts before the period and the last runs past it, so each has one end on a
    // plot edge. The second block is two columns wide, and the third is a failure 154 rows high.
    blocks_ = {{kT0 - 600, Column(20), 100, seOK},
               {Column(40), Column(42), 100, seOK},
               {Column(60), Column(80), 100, seFailed},
               {Column(890), Column(kPlotWidth) + 600, 100, seOK}};
    diagram_.Draw();
    // Fills blend at alpha 128 and outlines at 200, so the two can be told apart within one
    // column.
    const uint32_t fill = Blend(kOKTone, 128);
    const uint32_t line = Blend(kOKTone, 200);
    const int middle = kPlotBottom - 50;
    auto at = [&](int column, int y) { return diagram_.PixelAt(kPlotLeft + column, y); };
    EXPECT_TRUE(ColorNear(at(0, middle), fill)) << "no outline along the plot's left edge";
    EXPECT_TRUE(ColorNear(at(19, middle), line));
    EXPECT_TRUE(ColorNear(at(10, kPlotBottom - 100), line)) << "top";
    EXPECT_TRUE(ColorNear(at(40, kPlotBottom - 100), fill)) << "2 pixels wide: no outline";
    EXPECT_TRUE(ColorNear(at(41, middle), fill));
    // The failure's outline uses its own tone at alpha 200.
    EXPECT_TRUE(ColorNear(at(60, kPlotBottom - 10), Blend(kFailedTone, 200)));
    EXPECT_TRUE(ColorNear(at(70, kPlotBottom - 10), Blend(kFailedTone, 128)));
    EXPECT_TRUE(ColorNear(at(890, middle), line));
    EXPECT_TRUE(ColorNear(at(kPlotWidth - 1, middle), fill)) << "no outline where the block is cut";
}

// Rounding each block's length on its own left gaps and doubly covered columns between blocks
// that follow each other.
TEST_F(TimeDiagramTest, FollowingBlocksTileWithoutGapsOrOverlaps)
{
    NoGrid();
    // Each block covers 100 s, which is 5/3 of a pixel, so the 60 blocks span 6000 s, exactly
    // columns 100 to 199, with most ends falling on thirds of a pixel.
    for (uint32_t i = 0; i < 60; ++i)
        blocks_.push_back({Column(100) + i * 100, Column(100) + (i + 1) * 100, 100, seOK}); // 1 2/3 pixels each
    diagram_.Draw();
    const uint32_t fill = Blend(kOKTone, 128);
    for (int column = 100; column < 200; ++column)
        ASSERT_TRUE(ColorNear(diagram_.PixelAt(kPlotLeft + column, kPlotBottom - 1), fill)) << column;
    // Column 200 stays empty, so the last block's end did not spill into the next column.
    EXPECT_EQ(diagram_.PixelAt(kPlotLeft + 200, kPlotBottom - 1), kContent);
}

TEST_F(TimeDiagramTest, HintColumnsKeepTheLargerResponse)
{
    // Column 50 spans Column(50) to Column(51). Both OK blocks lie inside it, and the failure
    // covers it and its neighbours.
    const TBlock small = {Column(50) + 5, Column(50) + 15, 50, seOK};
    const TBlock large = {Column(50) + 20, Column(50) + 30, 80, seOK};
    const TBlock failure = {Column(49), Column(52), 0, seFailed};
    for (const auto& order :
         {std::vector<TBlock>{small, large}, std::vector<TBlock>{large, small}, std::vector<TBlock>{failure, small}})
    {
        blocks_ = order;
        diagram_.Draw();
        const std::vector<TDiagramHint>& hints = diagram_.HintColumns();
        ASSERT_EQ(hints.size(), static_cast<size_t>(kPlotWidth));
        const TDiagramHint& hint = hints[50];
        // Between two OK blocks, the one with the larger tick wins whatever their order; after a
        // failure, the later OK block is the one kept.
        const TBlock& expected = order[0].Status == seFailed ? small : large;
        EXPECT_EQ(hint.Status, seOK);
        EXPECT_EQ(hint.Tick, expected.Tick);
        EXPECT_EQ(hint.BlockStartTime, expected.From);
        // The hint's Time is the column's start, while BlockStartTime is the block's own start.
        EXPECT_EQ(hint.Time, Column(50));
        // Status -1 marks a column that no block touched.
        EXPECT_EQ(hints[10].Status, -1);
    }
}

TEST(NiceRound, StepFollowsTheUnitsMagnitude)
{
    struct
    {
        double unit;
        double value;
        int64_t expected;
    } const cases[] = {
        {0.4, 7.6, 8},
        {9.4, 123.0, 123},
        {9.5, 123.0, 120},
        {12.5, 625.0, 620},
        {99.4, 1234.0, 1230},
        {99.5, 1234.0, 1200},
        {999.0, 56789.0, 56700},
        {1000.0, 56789.0, 56000},
        {9999.0, 56789.0, 56000},
        {10000.0, 56789.0, 50000},
        {999999.0, 1234567.0, 1200000},
        {1000000.0, 1234567.0, 1234567},
        {50.0, 0.0, 0},
        {12.5, 9.4, 0},
    };
    // Unit 9.4 keeps 123 whole while 9.5 gives 120, and 99.4 gives 1230 while 99.5 gives 1200, so
    // the rounding step grows tenfold as the rounded unit crosses each power of ten. A unit of
    // 1000000 leaves 1234567 whole, and a value below the step, such as 9.4 at unit 12.5, gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(NiceRound(c.unit, c.value), c.expected) << c.unit << " " << c.value;
}

TEST_F(TimeDiagramTest, ResponseGridOf5000MsOn400PixelsIsLabelledInTens)
{
    // The picture keeps the same 36 rows outside the plot as the default 498 - 462.
    diagram_.SetSize(kReportChartWidth, 436); // plot height 400
    // 5000 ticks over 400 rows is 12.5 ticks per row. A mark every 50 rows is then 625 ticks,
    // which NiceRound(12.5, 625) cuts to 620; 1875 likewise becomes 1870, while 1250 and 2500 stay
    // whole.
    maxTick_ = 5000;
    diagram_.Draw();
    ASSERT_EQ(diagram_.Geometry().PlotHeight, 400);
    std::vector<std::string> labels;
    std::vector<int> rows;
    for (const TDiagramMark& mark : diagram_.YMarks())
    {
        labels.push_back(mark.Label);
        // Position is a picture row, so this converts it into rows above the plot's bottom edge.
        rows.push_back(kPlotTop + 400 - mark.Position);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"620", "1250", "1870", "2500", "3120", "3750", "4370"}));
    EXPECT_EQ(rows, (std::vector<int>{50, 100, 150, 200, 250, 300, 350}));
}

TEST_F(TimeDiagramTest, TimeGridSpacingAndLabels)
{
    struct
    {
        int pictureWidth; // the plot is 46 pixels narrower
        int marks;
        int firstOffset;
    } const cases[] = {
        {kReportChartWidth, 8, 101}, // 912 pixels: 9 steps of 100, 8 lines 101 apart
        {146, 1, 50},                // exactly one step: one line in the middle
        {245, 1, 99},                // 199 pixels: still one
        {246, 1, 100},               // two steps: one line
        {346, 2, 100},               // three steps: two lines
        {145, 0, 0},                 // narrower than a step: none
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pictureWidth);
        diagram_.SetSize(c.pictureWidth, kReportChartHeight);
        // Keeps 60 s per pixel at every width.
        to_ = kT0 + static_cast<uint32_t>(c.pictureWidth - 46) * kSecondsPerPixel;
        diagram_.Draw();
        ASSERT_EQ(diagram_.XMarks().size(), static_cast<size_t>(c.marks));
        if (c.marks > 0)
        {
            // Position is a picture column, so it includes the plot's left edge at column 43.
            EXPECT_EQ(diagram_.XMarks()[0].Position, kPlotLeft + c.firstOffset);
        }
    }
    diagram_.SetSize(kReportChartWidth, kReportChartHeight);
    to_ = Column(kPlotWidth);
    diagram_.Draw();
    ASSERT_EQ(diagram_.XMarks().size(), 8u);
    EXPECT_EQ(diagram_.XMarks()[0].Label, "01:41:00\n2024-01-01"); // 101 pixels of 60 s
    // The eighth mark is 8 x 101 = 808 pixels in, which is 48480 s after kT0.
    EXPECT_EQ(diagram_.XMarks()[7].Label, "13:28:00\n2024-01-01");
}

TEST_F(TimeDiagramTest, ShortPeriodIsWidenedToOneSecondPerPixel)
{
    struct
    {
        const char* name;
        uint32_t from;
        uint32_t to;
        bool widened;
        uint32_t newFrom;
    } const cases[] = {
        {"100 s about its centre", kT0, kT0 + 100, true, kT0 + 50 - kPlotWidth / 2},
        {"empty period", kT0, kT0, true, kT0 - kPlotWidth / 2},
        {"one second short, centre rounds up", kT0, kT0 + kPlotWidth - 1, true, kT0},
        {"exactly one second per pixel", kT0, kT0 + kPlotWidth, false, 0},
        {"reversed", kT0 + 1000, kT0, true, kT0 + 500 - kPlotWidth / 2},
        {"kept above 0", 10, 20, true, 0},
        {"kept below the largest time", kMaxTime - 5, kMaxTime, true, kMaxTime - kPlotWidth},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<uint32_t, uint32_t>> scaled;
        // OnScale receives the widened period; the test only records it and does not apply it.
        diagram_.OnScale = [&](uint32_t minTime, uint32_t maxTime) { scaled.emplace_back(minTime, maxTime); };
        from_ = c.from;
        to_ = c.to;
        // Reset for each case so the count shows whether this Draw reached OnPrepareData.
        prepareCalls_ = 0;
        diagram_.Draw();
        if (c.widened)
        {
            ASSERT_EQ(scaled.size(), 1u);
            EXPECT_EQ(scaled[0].first, c.newFrom);
            EXPECT_EQ(scaled[0].second, c.newFrom + kPlotWidth);
            EXPECT_EQ(prepareCalls_, 0) << "drawing stops until the owner applies the period";
            EXPECT_TRUE(diagram_.NeedRedraw);
        }
        else
        {
            EXPECT_TRUE(scaled.empty());
            EXPECT_EQ(prepareCalls_, 1);
            EXPECT_FALSE(diagram_.NeedRedraw);
        }
    }
}

TEST_F(TimeDiagramTest, PaintDrawsOnlyWhenNeeded)
{
    // The first Paint draws; the second finds nothing changed and draws nothing.
    diagram_.Paint();
    diagram_.Paint();
    EXPECT_EQ(boundsCalls_, 1);
    // Setting the size the picture already has does not mark the chart for redrawing.
    diagram_.SetSize(kReportChartWidth, kReportChartHeight);
    diagram_.Paint();
    EXPECT_EQ(boundsCalls_, 1);
    diagram_.SetSize(600, 300);
    diagram_.Paint();
    EXPECT_EQ(boundsCalls_, 2);
    // (599, 299) is the resized picture's last pixel and holds the background; PixelAt reports 0
    // beyond the picture.
    EXPECT_EQ(diagram_.PixelAt(599, 299), diagram_.Colors.Background);
    EXPECT_EQ(diagram_.PixelAt(600, 0), 0u) << "outside the resized picture";
}

TEST_F(TimeDiagramTest, FailingEventsEndTheDrawingQuietly)
{
    EXPECT_THROW(diagram_.EncodePNG(), EWardlarkError) << "nothing drawn yet";

    // Kept so the normal bounds can be restored for the second half of the test.
    auto bounds = diagram_.OnGetBounds;
    diagram_.OnGetBounds = [](uint32_t&, uint32_t&, int64_t&) { throw EWardlarkError("bounds"); };
    diagram_.Draw();
    EXPECT_EQ(diagram_.PixelAt(kPlotLeft + 100, kPlotTop + 100), diagram_.Colors.Background) << "no plot";
    // When the bounds fail, the geometry stays zero and only the background is painted.
    EXPECT_EQ(diagram_.Geometry().PlotWidth, 0);

    diagram_.OnGetBounds = bounds;
    NoGrid();
    blocks_ = {{Column(10), Column(20), 100, seOK}, {Column(30), Column(40), 100, seOK}};
    auto next = diagram_.OnGetNextData;
    // Wraps the fixture's reader and throws when the second block is asked for; next_ is 1 once
    // the first block has been handed out.
    diagram_.OnGetNextData = [&](const std::string& identity, uint32_t& fromTime, uint32_t& toTime, int64_t& toTick,
                                 int& status, uint32_t& color)
    {
        if (next_ == 1)
            throw std::runtime_error("read error");
        return next(identity, fromTime, toTime, toTick, status, color);
    };
    diagram_.Draw();
    int x = 0;
    int width = 0;
    int height = 0;
    MeasureBlock(diagram_, x, width, height);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(width, 10) << "the block before the failure is kept, none after it";
}

TEST_F(TimeDiagramTest, BlockEndingBeforeItStartsEndsTheData)
{
    NoGrid();
    // The second block ends a minute before it starts. The data stops there, so the third block is
    // never drawn even though it is valid.
    blocks_ = {
        {Column(10), Column(20), 100, seOK}, {Column(30), Column(29), 100, seOK}, {Column(50), Column(60), 100, seOK}};
    diagram_.Draw();
    EXPECT_EQ(diagram_.HintColumns()[15].Status, seOK);
    EXPECT_EQ(diagram_.HintColumns()[55].Status, -1);
}

int CountNot(const TTimeDiagram& diagram, uint32_t color, int top, int bottom)
{
    // Counts pixels in the plot's columns, over rows top to bottom - 1, whose colour differs from
    // color.
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = kPlotLeft; x < kPlotLeft + kPlotWidth; ++x)
            count += diagram.PixelAt(x, y) != color ? 1 : 0;
    return count;
}

TEST_F(TimeDiagramTest, WatermarkIsDrawnOnlyWhenItFitsAndNeverBreaksTheChart)
{
    NoGrid();
    const int middle = kPlotTop + kPlotHeight / 2;
    diagram_.Text = "Select a monitor from the list above to see its statistics";
    diagram_.Draw();
    // More than 200 changed pixels in the 80 rows around the middle show that the text was drawn.
    EXPECT_GT(CountNot(diagram_, kContent, middle - 40, middle + 40), 200) << "broken into lines that fit";

    diagram_.Text = std::string(3000, 'W');
    diagram_.Draw();
    // 3000 wide letters do not fit even when broken into lines, so the whole plot stays blank.
    EXPECT_EQ(CountNot(diagram_, kContent, kPlotTop, kPlotBottom), 0) << "too long even when broken";

    // Invalid UTF-8 would put cairo's context into an error state that blanks the rest.
    diagram_.Text = "bad \xC3\x28 \xFF text\xE2\x82";
    // A block is added so the check covers drawing that goes on past the text.
    blocks_ = {{Column(10), Column(20), 100, seOK}};
    diagram_.Draw();
    EXPECT_GT(CountNot(diagram_, kContent, middle - 20, middle + 20), 50);
    EXPECT_TRUE(ColorNear(diagram_.PixelAt(kPlotLeft + 15, kPlotBottom - 10), Blend(kOKTone, 128)));
}

// A statistics folder with one monitor's file written through TStatistics.
class TimeDiagramStatisticsTest : public ::testing::Test
{
protected:
    // Tests write through writer_ into this folder and open their own TStatistics readers on it.
    void SetUp() override { writer_.SetFolder(folder_.Path()); }

    // The RRGGBB texts of row `y` of the PNG.
    static std::vector<std::string> Row(const std::string& png, int y, std::string& size)
    {
        const std::vector<std::string> lines = DecodePng(png, {"row:" + std::to_string(y)});
        // Expects the size line and one row line; on a short answer, the failure is recorded and
        // the results fall back to empty.
        EXPECT_EQ(lines.size(), 2u);
        size = lines.empty() ? "" : lines[0];
        std::vector<std::string> row;
        std::istringstream in(lines.size() > 1 ? lines[1] : "");
        for (std::string pixel; in >> pixel;)
            row.push_back(pixel);
        return row;
    }

    static int Count(const std::vector<std::string>& row, uint32_t color)
    {
        int count = 0;
        for (const std::string& pixel : row)
            count += ColorNear(Hex(pixel), color) ? 1 : 0;
        return count;
    }

    test::TTempFolder folder_;
    TStatistics writer_;
};

TEST_F(TimeDiagramStatisticsTest, EmptyStatisticsGiveAnEmptyChart)
{
    if (!HavePillow())
        WARDLARK_SKIP_WITHOUT("no /usr/bin/python3 with Pillow to decode the PNG");
    TStatistics reader;
    reader.SetFolder(folder_.Path());
    std::string size;
    const std::vector<std::string> row =
        Row(DrawMonitorChartPNG(reader, "none", kT0, kT0 + 86400, 640, 320), 300 - 20, size);
    EXPECT_EQ(size, "640 320");
    EXPECT_GT(Count(row, kContent), 500);
    EXPECT_EQ(Count(row, Blend(kOKTone, 128)), 0);

    TTimeDiagram diagram(640, 320);
    ConnectStatistics(diagram, reader);
    diagram.Draw();
    // With no data, the response scale falls back to a maximum of 9 ticks.
    EXPECT_EQ(diagram.Geometry().MaxTick, 9);
    for (const TDiagramHint& hint : diagram.HintColumns())
        ASSERT_EQ(hint.Status, -1);
}

TEST_F(TimeDiagramStatisticsTest, OneSegmentFillsItsPartOfThePeriod)
{
    if (!HavePillow())
        WARDLARK_SKIP_WITHOUT("no /usr/bin/python3 with Pillow to decode the PNG");
    // Started a minute early, OK with response 120 from kT0, and stopped an hour later: this gives
    // one OK segment from kT0 to kT0 + 3600.
    writer_.AddEvent("m1", seStarted, kT0 - 60, 0);
    writer_.AddEvent("m1", seOK, kT0, 120);
    writer_.AddEvent("m1", seStopped, kT0 + 3600, 0);

    TStatistics reader;
    reader.SetFolder(folder_.Path());
    reader.SelectMonitor("m1");
    // The 7200 s period places the segment from 1800 s in, for 3600 s, covering the second quarter
    // to the third quarter of the width.
    reader.Summarize(kT0 - 1800, kT0 + 5400);
    TTimeDiagram diagram;
    diagram.RightMargin = 4;
    diagram.TopMargin = 8;
    ConnectStatistics(diagram, reader);
    diagram.Draw();
    const TDiagramGeometry& g = diagram.Geometry();
    // One above the largest response in the period.
    EXPECT_EQ(g.MaxTick, 121);
    int first = -1;
    int count = 0;
    for (size_t i = 0; i < diagram.HintColumns().size(); ++i)
    {
        const TDiagramHint& hint = diagram.HintColumns()[i];
        if (hint.Status < 0)
            continue;
        EXPECT_EQ(hint.Status, seOK);
        EXPECT_EQ(hint.Tick, 120);
        EXPECT_EQ(hint.BlockStartTime, kT0);
        first = first < 0 ? static_cast<int>(i) : first;
        ++count;
    }
    // The segment's first column, at the geometry's own scale.
    EXPECT_EQ(first, std::lround(1800 / g.SecondsPerPixel));
    EXPECT_EQ(count, std::lround(3600 / g.SecondsPerPixel));

    // The PNG of the same period: a row through the block is about half block, half plot.
    std::string size;
    const std::vector<std::string> row =
        Row(DrawMonitorChartPNG(reader, "m1", kT0 - 1800, kT0 + 5400), g.PlotTop + g.PlotHeight - 20, size);
    EXPECT_EQ(size, "958 498");
    // Allows 8 pixels for the outline and the grid lines that cross the row.
    EXPECT_NEAR(Count(row, Blend(kOKTone, 128)), count, 8) << "less the outline and the grid lines";
}

TEST_F(TimeDiagramStatisticsTest, LastSegmentRunsToTheEndOfAPeriodPastTheLastRecord)
{
    writer_.AddEvent("m1", seOK, kT0, 120);
    TStatistics reader;
    reader.SetFolder(folder_.Path());
    reader.SelectMonitor("m1");
    // The single record has no stop event, so its OK segment runs to the period's end, while
    // columns before kT0 stay empty.
    reader.Summarize(kT0 - 3600, kT0 + 3600);
    TTimeDiagram diagram;
    ConnectStatistics(diagram, reader);
    diagram.Draw();
    const std::vector<TDiagramHint>& hints = diagram.HintColumns();
    ASSERT_FALSE(hints.empty());
    EXPECT_EQ(hints.back().Status, seOK);
    EXPECT_EQ(hints.front().Status, -1);
}

TEST_F(TimeDiagramStatisticsTest, ShortPeriodIsDrawnWidenedAndTheReadersPeriodKept)
{
    if (!HavePillow())
        WARDLARK_SKIP_WITHOUT("no /usr/bin/python3 with Pillow to decode the PNG");
    writer_.AddEvent("m1", seOK, kT0, 120);
    writer_.AddEvent("m1", seStopped, kT0 + 3600, 0);
    TStatistics reader;
    reader.SetFolder(folder_.Path());
    int summaries = 0;
    reader.OnChange = [&](TStatistics&) { ++summaries; };
    // 60 s is shorter than the 912 s the plot needs, so drawing widens the period.
    const std::string png = DrawMonitorChartPNG(reader, "m1", kT0 + 600, kT0 + 660);
    // After drawing, the reader's period is back to the one asked for.
    EXPECT_EQ(reader.PeriodFrom(), kT0 + 600);
    EXPECT_EQ(reader.PeriodTo(), kT0 + 660);
    EXPECT_EQ(summaries, 4) << "select, the period, the widened period, the period again";
    std::string size;
    const std::vector<std::string> row = Row(png, kReportChartHeight / 2, size);
    // A middle row with more than 800 OK-filled pixels out of 958.
    EXPECT_GT(Count(row, Blend(kOKTone, 128)), 800) << "the widened 15 minutes lie inside the hour of OK";
}

TEST_F(TimeDiagramStatisticsTest, ChartsDrawOnSeveralThreadsAtOnce)
{
    for (uint32_t i = 0; i < 2000; ++i)
        writer_.AddEvent("m1", i % 50 == 0 ? seFailed : seOK, kT0 + i * 60, 50 + i % 200);
    auto draw = [this]
    {
        TStatistics reader;
        reader.SetFolder(folder_.Path());
        return DrawMonitorChartPNG(reader, "m1", kT0, kT0 + 2000 * 60, kReportChartWidth, kReportChartHeight,
                                   "Wardlark");
    };
    // A drawing on one thread serves as the reference. The two threads each use their own reader
    // on the shared folder and must produce byte-identical PNGs.
    const std::string expected = draw();
    std::string results[2];
    std::thread first([&] { results[0] = draw(); });
    std::thread second([&] { results[1] = draw(); });
    first.join();
    second.join();
    EXPECT_EQ(results[0], expected);
    EXPECT_EQ(results[1], expected);
}

} // namespace
} // namespace wardlark
