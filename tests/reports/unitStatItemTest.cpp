/*
 * Checks that a TStatItem whose texts hold bytes above 127 serializes exactly to the stored
 * StatItem.bin image.
 */
#include "reports/unitStatItem.h"

#include "testGolden.h"

#include <gtest/gtest.h>

namespace wardlark
{
namespace
{

TEST(StatItemTest, GoldenImage)
{
    TStatItem item;
    item.ID = 5;
    item.Name = "NormalTime";
    item.Caption = "Normal time \xE2\x80\x94 Betriebszeit";
    item.Value = "99.5 % (\xC3\xBC)";
    item.Hint = "Time without failures<br>Zeit ohne St\xC3\xB6rung\xFF";
    test::ExpectGoldenImage(item, "StatItem.bin");
}

} // namespace
} // namespace wardlark
