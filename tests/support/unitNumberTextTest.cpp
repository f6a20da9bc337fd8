/*
 * Runs table-driven checks of the number parsers and the decimal formatter, tagging each failure
 * with its input. The parsers return whether the whole text was accepted and write the number
 * through an out parameter.
 */
#include "support/unitNumberText.h"

#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

namespace wardlark
{
namespace
{

TEST(NumberTextTest, IntegerForms)
{
    // Blanks may lead but not trail; both int64_t bounds parse, while one past the maximum fails
    // instead of wrapping.
    const std::pair<const char*, bool> cases[] = {
        {"42", true},
        {" 42", true},
        {"+5", true},
        {"-5", true},
        {"42 ", false},
        {"+-5", false},
        {"", false},
        {"-", false},
        {"4 2", false},
        {"1.0", false},
        {"0x10", false},
        {"9223372036854775807", true},
        {"9223372036854775808", false},
        {"-9223372036854775808", true},
    };
    for (const auto& [text, expected] : cases)
    {
        int64_t value = 0;
        EXPECT_EQ(ValueAsInteger(text, value), expected) << text;
    }
}

TEST(NumberTextTest, DecimalForms)
{
    // Blanks may surround the number, a comma serves as the decimal point, and infinities, NaN,
    // hex floats and values beyond double's range are refused.
    const std::pair<const char*, bool> cases[] = {
        {"1.5", true},  {"1,5", true},  {" -1.5 ", true}, {".5", true},     {"5.", true}, {"1e5", true},
        {"1E-5", true}, {"+2", true},   {"1.2.3", false}, {"1,2.3", false}, {".", false}, {"1e", false},
        {"inf", false}, {"nan", false}, {"0x1p3", false}, {"1e400", false}, {"", false},  {"1 5", false},
    };
    for (const auto& [text, expected] : cases)
    {
        double value = 0.0;
        EXPECT_EQ(ValueAsDecimal(text, value), expected) << text;
    }
    double value = 0.0;
    ASSERT_TRUE(ValueAsDecimal("-1,25", value));
    EXPECT_EQ(value, -1.25);
}

TEST(NumberTextTest, GeneralFormat)
{
    // Negative zero prints as 0, exponents use E without a plus sign, and 18 digits round to 15
    // significant digits in exponent form.
    const std::pair<double, const char*> cases[] = {
        {3.5, "3.5"},
        {-0.0, "0"},
        {1e20, "1E20"},
        {1e-7, "1E-7"},
        {0.0001, "0.0001"},
        {1e15, "1E15"},
        {123456789012345.0, "123456789012345"},
        {123456789012345678.0, "1.23456789012346E17"},
        {-2.5, "-2.5"},
    };
    for (const auto& [value, text] : cases)
    {
        EXPECT_EQ(FormatDecimal(value), text) << value;
    }
}

} // namespace
} // namespace wardlark
