#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wardlark
{

// The number forms of value expressions, shared with every caller that reads or formats values
// for them (agent replies, page query fields). Never locale-dependent: "." is the separator.

// True, with the value in `value`, when `text` is a signed 64-bit whole number in decimal
// (optional leading blanks and tabs, optional sign, digits, nothing after them).
bool ValueAsInteger(std::string_view text, int64_t& value) noexcept;
// True, with the value in `value`, when `text` is a finite floating-point number once every ","
// is read as "." (optional leading and trailing blanks, optional sign, digits with at most one
// separator, optional exponent "e"/"E" with optional sign).
bool ValueAsDecimal(std::string_view text, double& value) noexcept;
// `value` in the general format: the shortest form with at most 15 significant digits, "." as
// the separator, an exponent ("1E20", "1E-7") only where the plain form would need more digits.
std::string FormatDecimal(double value);

} // namespace wardlark
