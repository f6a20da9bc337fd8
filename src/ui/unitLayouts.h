#pragma once

#include <QRect>

#include <optional>
#include <string>
#include <vector>

class QHeaderView;

namespace wardlark
{

// The column layout of a list as the settings store it ("Tree Layout", "Repo Layout"): an
// option list with the lines "Order", "Width" and "Sort", Base64-encoded as one value.
// "Order" has one entry per display position: the column index + 1, negated when the column
// is hidden; "Width" the widths in the same order; "Sort" the sort column + 1, negated when the
// list is sorted smallest first (0: not sorted).
struct TColumnLayout
{
    std::vector<int> Order;  // empty: "Order" missing, the columns stay as they are
    std::vector<int> Widths; // by display position
    int Sort = 0;
};

std::string EncodeColumnLayout(const TColumnLayout& layout);
// Unreadable parts are left empty (0 for "Sort").
TColumnLayout DecodeColumnLayout(const std::string& text);

// The layout of a header view; `sortColumn` -1 for none.
TColumnLayout ReadColumnLayout(const QHeaderView& header, int sortColumn, bool ascending);
// Moves each entry's column to its position, hides it when negative, applies the width to
// resizable columns. Entries naming no column are skipped. Returns the sort column (-1 for
// none) and sets `ascending` ("Sort" of 0 or less means smallest first).
int ApplyColumnLayout(QHeaderView& header, const TColumnLayout& layout, bool& ascending);

// "Form Layout": "M" when maximised, then "|left|top|right|bottom" of the normal rectangle.
struct TFormLayout
{
    bool Maximised = false;
    QRect Normal; // stored as left, top, left + width, top + height
};
std::string EncodeFormLayout(const TFormLayout& layout);
// Nothing for an empty or unreadable value.
std::optional<TFormLayout> DecodeFormLayout(const std::string& text);

// "Ctrl Layout": "tabsHeight|filterWidth"; defaults 350 and 220 for missing or unreadable parts.
struct TCtrlLayout
{
    int TabsHeight = 350;
    int FilterWidth = 220;
};
std::string EncodeCtrlLayout(const TCtrlLayout& layout);
TCtrlLayout DecodeCtrlLayout(const std::string& text);
// The tab area height clamped to 100 .. windowHeight - 200, the filter width to 100 ..
// windowWidth - 100 (the lower bound wins in a window too small for both).
TCtrlLayout ClampCtrlLayout(TCtrlLayout layout, int windowWidth, int windowHeight);

} // namespace wardlark
