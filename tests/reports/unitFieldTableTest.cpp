#include "reports/unitFieldTable.h"
#include "config/unitOptionsList.h"
#include "text/unitOLInserter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wardlark;

namespace
{

struct TCell
{
    const char* column;
    int row;
    const char* value;
};

// A row template that asks every question a page asks: ranges gathered from the children, flags,
// plain and numbered values, defaults, and names looked up in another case.
constexpr const char* kTemplate =
    "{|Rows Iterate=Children|<{{Row Iterate=Parent}}|{{Name Iterate=Parent Default=\"none\"}}|"
    "{{Flag Iterate=Parent}}|{{Stat_Avg Iterate=Parent Default=\"N/A\"}}>|}"
    "{|Flag Render=Inquire|flag on|}{|Extra Render=Inquire|extra on|}"
    "[{{Rows}}][{{Row_2}}|{{ROW_3}}|{{name_1}}|{{Row_02}}|{{Title}}|{{Name}}]"
    "{|Base Iterate=Children|({{Row Iterate=Parent}})|}{{Base}}";

// The rendering from the base list and the cells must be the one of the base list with every
// cell written into it, in all the ways the two could differ.
TEST(FieldTable, RendersAsTheFieldListWithTheCellsWrittenIntoIt)
{
    const struct
    {
        const char* name;
        std::vector<const char*> base; // lines
        std::vector<TCell> cells;
    } cases[] = {
        {"rows only", {"Title=T"}, {{"Row", 1, "Even"}, {"Name", 1, "a"}, {"Row", 2, "Odd"}, {"Name", 2, "b"}}},
        {"gaps and flags",
         {"Title=T"},
         {{"Row", 1, "Even"}, {"Row", 3, "Even"}, {"Flag", 3, "TRUE"}, {"Stat_Avg", 1, "12"}, {"Flag", 2, "FALSE"}}},
        // An empty cell removes a base field of its name; a written one replaces it, whatever
        // its case; base fields beyond the rows widen the range.
        {"base fields replaced and removed",
         {"row_1=base", "Row_2=base two", "Name_1=old", "Row_7=far", "Row=plain", "Flag=FALSE"},
         {{"Row", 1, "Even"}, {"Name", 1, ""}, {"Row", 2, "Odd"}}},
        {"numbers as the table never writes them", {"Row_02=zero two", "Row_0=zero", "Extra=TRUE"}, {{"Row", 3, "x"}}},
        {"a value taken back", {}, {{"Row", 1, "a"}, {"Row", 4, "d"}, {"Row", 4, ""}, {"Row", 2, "b"}}},
        {"stored escapes", {"Title=%25%0A"}, {{"Name", 1, "50% \xC3\xA9t\xC3\xA9\r\nnext"}, {"Row", 1, "%"}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases)
    {
        TOptionsList base;
        for (const char* line : c.base)
            base.AddLine(line);
        TOptionsList reference(base);
        TFieldTable table;
        for (const TCell& cell : c.cells)
        {
            table.Set(table.Column(cell.column), cell.row, cell.value);
            reference.WriteString(std::string(cell.column) + "_" + std::to_string(cell.row), cell.value);
        }
        EXPECT_EQ(RenderTmlWithTable(kTemplate, base, table), RenderTml(kTemplate, reference)) << c.name;
        int64_t referenceSize = 0;
        for (int i = 0; i < reference.Count(); ++i)
            referenceSize += static_cast<int64_t>(reference.Line(i).size());
        EXPECT_EQ(TTableVarsSource(base, table, "/").VariablesSize(), referenceSize) << c.name;
    }
}

} // namespace
