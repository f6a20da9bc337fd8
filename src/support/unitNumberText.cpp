/*
 * Reads integers and decimals from text strictly, accepting leading blanks, an explicit sign and,
 * for decimals, a comma separator, and writes decimals back with up to 15 significant digits and
 * an upper-case exponent. Each parser writes `value` only on success, so a failed parse leaves it
 * unchanged.
 */
#include "support/unitNumberText.h"

#include <charconv>
#include <cmath>
#include <new>
#include <string_view>

namespace wardlark
{
namespace
{

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool ValueAsInteger(std::string_view text, int64_t& value) noexcept
{
    size_t i = 0;
    // Only leading blanks and tabs are skipped; trailing ones fail the end check below, so " 42"
    // parses and "42 " does not.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    {
        ++i;
    }
    if (i < text.size() && text[i] == '+')
    {
        ++i;
        // from_chars would accept a second sign after the "+".
        if (i >= text.size() || !IsDigit(text[i]))
        {
            return false;
        }
    }
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    int64_t parsed = 0;
    // A minus sign is left to from_chars; out-of-range input such as "99999999999999999999" sets
    // ec and fails.
    const auto [end, ec] = std::from_chars(first, last, parsed, 10);
    if (ec != std::errc() || end != last)
    {
        return false;
    }
    value = parsed;
    return true;
}

bool ValueAsDecimal(std::string_view text, double& value) noexcept
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && (text[first] == ' ' || text[first] == '\t'))
    {
        ++first;
    }
    // Unlike the integer parser, blanks are trimmed at both ends.
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t'))
    {
        --last;
    }
    // Checked by hand so that from_chars sees only plain decimal notation (no "inf", "nan" or
    // hexadecimal forms), with "," read as the separator.
    size_t i = first;
    if (i < last && (text[i] == '+' || text[i] == '-'))
    {
        ++i;
    }
    const size_t mantissaFirst = i;
    size_t digits = 0;
    size_t separator = std::string_view::npos;
    for (; i < last; ++i)
    {
        if (IsDigit(text[i]))
        {
            ++digits;
        }
        else if ((text[i] == '.' || text[i] == ',') && separator == std::string_view::npos)
        {
            // Only the first separator is recorded; a second one ends the scan, so "1.2.3" fails
            // at the end check.
            separator = i;
        }
        else
        {
            break;
        }
    }
    // Rejects a sign or separator without digits, such as "-" or ",".
    if (digits == 0)
    {
        return false;
    }
    if (i < last && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < last && (text[i] == '+' || text[i] == '-'))
        {
            ++i;
        }
        const size_t exponentFirst = i;
        while (i < last && IsDigit(text[i]))
        {
            ++i;
        }
        // An exponent needs digits: "1e" and "1e+" fail.
        if (i == exponentFirst)
        {
            return false;
        }
    }
    if (i != last)
    {
        return false;
    }
    try
    {
        // from_chars accepts neither a leading "+" nor ",".
        std::string plain(text.substr(mantissaFirst, last - mantissaFirst));
        if (separator != std::string_view::npos)
        {
            // The separator index is shifted into `plain`, which starts after the sign: "-1,5"
            // gives "1,5", then "1.5", then "-1.5".
            plain[separator - mantissaFirst] = '.';
        }
        if (text[first] == '-')
        {
            plain.insert(plain.begin(), '-');
        }
        double parsed = 0.0;
        const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), parsed);
        // Overflow such as "1e999" fails here as out of range or not finite.
        if (ec != std::errc() || end != plain.data() + plain.size() || !std::isfinite(parsed))
        {
            return false;
        }
        value = parsed;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        // Allocation failure of `plain` counts as a failed parse, keeping the function noexcept.
        return false;
    }
}

std::string FormatDecimal(double value)
{
    if (value == 0.0)
    {
        return "0"; // also for -0
    }
    char buffer[64];
    // General form at 15 significant digits with trailing zeros dropped: 0.1 + 0.2 comes out as
    // "0.3".
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 15);
    if (ec != std::errc())
    {
        return "0";
    }
    std::string text(buffer, end);
    // "1e+20" becomes "1E20" and "1e-07" becomes "1E-7".
    const size_t e = text.find('e');
    if (e != std::string::npos)
    {
        // Digits and sign are read in place and the text rebuilt from views: GCC's sanitizer
        // builds report a false overlap (-Wrestrict) for the string copies this once made.
        const std::string_view exponent = std::string_view(text).substr(e + 1);
        const bool negative = !exponent.empty() && exponent[0] == '-';
        std::string_view digits = exponent;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-'))
            digits.remove_prefix(1);
        const size_t nonZero = digits.find_first_not_of('0');
        // Leading zeros of the exponent are dropped; all zeros leave "0".
        digits = nonZero == std::string_view::npos ? std::string_view("0") : digits.substr(nonZero);
        std::string result(text, 0, e);
        result += 'E';
        if (negative)
            result += '-';
        result += digits;
        text = std::move(result);
    }
    return text;
}

} // namespace wardlark
