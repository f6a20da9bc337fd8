/*
 * Converts list, window and splitter layouts to and from the text kept in the settings. A column
 * layout is written as an option list with "Order", "Width" and "Sort" lines, then Base64-encoded
 * into one value. Form and control layouts are plain "|"-separated integers. ReadColumnLayout and
 * ApplyColumnLayout connect a QHeaderView to TColumnLayout: saving reads and then encodes,
 * restoring decodes and then applies. Bad input is handled per part. A column layout drops only
 * the unreadable list, a control layout keeps the defaults of the unreadable parts, and a form
 * layout gives nothing at all.
 */
#include "ui/unitLayouts.h"

#include "config/unitOptionsList.h"
#include "support/unitNumberText.h"
#include "support/unitTextRoutines.h"

#include <QHeaderView>

#include <algorithm>
#include <climits>

namespace wardlark
{

namespace
{

// Joined with commas and no spaces, so {3,-1,2} becomes "3,-1,2". An empty vector gives an empty
// string.
std::string JoinNumbers(const std::vector<int>& values)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            text += ',';
        text += std::to_string(values[i]);
    }
    return text;
}

// The integers of a separated list; false when an entry is not an integer in int's range.
bool SplitNumbers(const std::string& text, char separator, std::vector<int>& values)
{
    // On failure the values read so far stay in the vector; the callers clear it themselves. A
    // blank text counts as an empty list, not as a failure.
    values.clear();
    if (Trim(text).empty())
        return true;
    const int count = FieldCount(text, separator);
    for (int i = 0; i < count; ++i)
    {
        int64_t value = 0;
        // The value is parsed into 64 bits first, so a value outside int's range such as
        // "3000000000" is caught before narrowing.
        if (!ValueAsInteger(Trim(Field(text, i, separator)), value) || value < INT_MIN || value > INT_MAX)
            return false;
        values.push_back(static_cast<int>(value));
    }
    return true;
}

} // namespace

std::string EncodeColumnLayout(const TColumnLayout& layout)
{
    TOptionsList options;
    options.WriteString("Order", JoinNumbers(layout.Order));
    options.WriteString("Width", JoinNumbers(layout.Widths));
    options.WriteString("Sort", std::to_string(layout.Sort));
    // Base64 puts the multi-line option text into one single-line settings value.
    return Base64Encode(options.Text());
}

TColumnLayout DecodeColumnLayout(const std::string& text)
{
    TColumnLayout layout;
    TOptionsList options;
    options.SetText(Base64Decode(text));
    // Each part is checked on its own, so a bad "Width" does not throw away a good "Order".
    if (!SplitNumbers(options.ReadString("Order"), ',', layout.Order))
        layout.Order.clear();
    if (!SplitNumbers(options.ReadString("Width"), ',', layout.Widths))
        layout.Widths.clear();
    // A missing or unreadable "Sort" reads as 0, meaning not sorted.
    layout.Sort = options.ReadInteger("Sort", 0);
    return layout;
}

TColumnLayout ReadColumnLayout(const QHeaderView& header, int sortColumn, bool ascending)
{
    TColumnLayout layout;
    for (int position = 0; position < header.count(); ++position)
    {
        const int column = header.logicalIndex(position);
        // Column numbers are stored 1-based so that the sign can mark hidden columns even for
        // column 0. For example, hidden column 0 is stored as -1.
        layout.Order.push_back(header.isSectionHidden(column) ? -(column + 1) : column + 1);
        layout.Widths.push_back(header.sectionSize(column));
    }
    // Column 2 gives -3 when ascending and 3 when descending; -1 (no sort column) gives 0.
    layout.Sort = sortColumn < 0 ? 0 : (ascending ? -(sortColumn + 1) : sortColumn + 1);
    return layout;
}

int ApplyColumnLayout(QHeaderView& header, const TColumnLayout& layout, bool& ascending)
{
    for (size_t position = 0; position < layout.Order.size(); ++position)
    {
        const int entry = layout.Order[position];
        // An entry of -3 names column 2. An entry of 0 would give -1, which the next line skips.
        const int column = std::abs(entry) - 1;
        // Skips entries naming no column and positions past the header's end, so a layout saved
        // with more columns applies only its first ones.
        if (entry == 0 || column >= header.count() || static_cast<int>(position) >= header.count())
            continue;
        // Positions are handled in ascending order, so each move takes the column from wherever
        // earlier moves left it.
        header.moveSection(header.visualIndex(column), static_cast<int>(position));
        header.setSectionHidden(column, entry < 0);
        // Fixed sections keep their width, and a missing or non-positive width leaves the section
        // unchanged.
        if (position < layout.Widths.size() && layout.Widths[position] > 0 &&
            header.sectionResizeMode(column) != QHeaderView::Fixed)
            header.resizeSection(column, layout.Widths[position]);
    }
    // A Sort of 0 gives column -1 and ascending true. A Sort of -3 gives column 2 ascending, and 3
    // gives column 2 descending.
    ascending = layout.Sort <= 0;
    return std::abs(layout.Sort) - 1;
}

std::string EncodeFormLayout(const TFormLayout& layout)
{
    const QRect& r = layout.Normal;
    // The stored right and bottom are left + width and top + height, not QRect's inclusive
    // right()/bottom(). A maximised 800x600 window at (10,20) gives "M|10|20|810|620".
    return std::string(layout.Maximised ? "M" : "") + "|" + std::to_string(r.left()) + "|" + std::to_string(r.top()) +
           "|" + std::to_string(r.left() + r.width()) + "|" + std::to_string(r.top() + r.height());
}

std::optional<TFormLayout> DecodeFormLayout(const std::string& text)
{
    if (Trim(text).empty())
        return std::nullopt;
    TFormLayout layout;
    std::string rest = text;
    // A lower-case "m" is accepted as well.
    if (rest[0] == 'M' || rest[0] == 'm')
    {
        layout.Maximised = true;
        rest.erase(0, 1);
    }
    // After the optional M, the text must start with "|", as in "|0|0|10|10".
    if (rest.empty() || rest[0] != '|')
        return std::nullopt;
    std::vector<int> values;
    if (!SplitNumbers(rest.substr(1), '|', values) || values.size() != 4)
        return std::nullopt;
    // The differences are taken in 64 bits, so a large right minus a negative left cannot
    // overflow.
    const int64_t width = static_cast<int64_t>(values[2]) - values[0];
    const int64_t height = static_cast<int64_t>(values[3]) - values[1];
    // An empty, inverted or too large rectangle makes the whole value unreadable.
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX)
        return std::nullopt;
    layout.Normal = QRect(values[0], values[1], static_cast<int>(width), static_cast<int>(height));
    return layout;
}

std::string EncodeCtrlLayout(const TCtrlLayout& layout)
{
    return std::to_string(layout.TabsHeight) + "|" + std::to_string(layout.FilterWidth);
}

TCtrlLayout DecodeCtrlLayout(const std::string& text)
{
    TCtrlLayout layout;
    int64_t value = 0;
    // Each part must be a positive integer below INT_MAX; otherwise its default stays. For
    // example, "abc|300" gives 350 and 300, and "" gives 350 and 220.
    if (ValueAsInteger(Trim(Field(text, 0, '|')), value) && value > 0 && value < INT_MAX)
        layout.TabsHeight = static_cast<int>(value);
    if (ValueAsInteger(Trim(Field(text, 1, '|')), value) && value > 0 && value < INT_MAX)
        layout.FilterWidth = static_cast<int>(value);
    return layout;
}

TCtrlLayout ClampCtrlLayout(TCtrlLayout layout, int windowWidth, int windowHeight)
{
    // The min caps the value first and the max then raises it. Height 700 with 800 stored gives
    // min(800,500) = 500. Height 250 gives min(350,50) = 50, which is raised to 100.
    layout.TabsHeight = std::max(100, std::min(layout.TabsHeight, windowHeight - 200));
    layout.FilterWidth = std::max(100, std::min(layout.FilterWidth, windowWidth - 100));
    return layout;
}

} // namespace wardlark
