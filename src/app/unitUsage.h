#pragma once

#include <span>
#include <string>
#include <string_view>

namespace wardlark
{

// The command line's documentation in one table, printed by --help (UsageText) and turned
// into the manual page Wardlark(1) at build time (ManualPage, through the hidden switch
// --man), so the two always say the same.

// One entry of a section: a term (a switch, a command, a file, a variable; empty for a plain
// paragraph) and its text, a paragraph without line breaks. In a term, words of upper-case
// letters (NAME, FILE) stand for values the user gives.
struct TUsageEntry
{
    std::string_view Term;
    std::string_view Text;
};

struct TUsageSection
{
    std::string_view Title; // "OPTIONS", "COMMANDS", ...
    std::span<const TUsageEntry> Entries;
};

// The sections in their order: SYNOPSIS (terms only), DESCRIPTION (paragraphs), OPTIONS,
// COMMANDS, FILES, ENVIRONMENT, EXIT STATUS.
std::span<const TUsageSection> UsageSections();

// The --help text: the table wrapped to `width` columns.
std::string UsageText(size_t width = 100);

// The manual page (roff, man macros) of the same table.
std::string ManualPage();

} // namespace wardlark
