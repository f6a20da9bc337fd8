#pragma once

#include "text/unitOLInserter.h"
#include "text/unitTmlVarsSource.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wardlark
{

class TOptionsList;
class TStream;

// The fields of a list of rows ("Name_1" ... "Name_N" for the column "Name") kept as a table
// instead of as lines of a field list, for pages with thousands of rows: writing and looking up
// tens of thousands of list lines costs far more than the page itself.
//
// A cell is either unwritten or written with a value; written cells with a value stand for the
// field "<column>_<row>", written empty ones for a field that was removed.
//
// Thread safety: none; one table per page being built.
class TFieldTable
{
public:
    // The index of the column `name` (as written; columns are told apart without regard to
    // ASCII case, as field names are), added when new.
    int Column(std::string_view name);
    // Writes the cell of `column` in `row` (1 or more).
    void Set(int column, int row, std::string value);
    // Makes room for `rows` rows in every column, present and future.
    void Reserve(int rows);

    // Used by TTableVarsSource.
    struct TColumn
    {
        std::string name;
        std::vector<std::string> values; // [row - 1]
        std::vector<char> written;       // [row - 1]
        int32_t first = 0;               // rows with a value: lowest and highest, 0 when none
        int32_t last = 0;
    };
    // The column named `name` without regard to ASCII case, or nullptr.
    const TColumn* Find(std::string_view name) const;
    // The written cell of `name` (or `column`) in `row`, or nullptr when the cell is not written.
    const std::string* Cell(std::string_view name, int64_t row) const;
    static const std::string* Cell(const TColumn& column, int64_t row);
    const std::vector<TColumn>& Columns() const { return columns_; }
    // The size of the field lines the written values would make ("Name_N=" and the value as a
    // field list stores it), for the rendering limits that depend on it.
    int64_t LinesSize() const;

private:
    std::vector<TColumn> columns_;
    std::unordered_map<std::string, int> index_; // lower-case name -> column
    size_t reserved_ = 0;
    int64_t linesSize_ = 0; // LinesSize, kept as cells are written
};

// A variable source that answers as TOLVarsSource would over `base` with every written cell of
// `table` written into it after its own lines (TOptionsList::WriteString: a cell with a value
// replaces or adds its field, an empty one removes it).
//
// Both must outlive the source and must not change while it is in use.
class TTableVarsSource : public TBaseVarsSource
{
public:
    TTableVarsSource(const TOptionsList& base, const TFieldTable& table, std::string delimiter);
    ~TTableVarsSource() override;

    bool Inquire(std::string_view name) override;
    void GetRange(std::string_view name, int32_t& first, int32_t& last) override;
    bool GetValue(std::string_view name, int32_t index, std::string_view& value) override;
    std::string GetPathDelimiter() override { return delimiter_; }

    // The size of the lines of the combined list (TOptionsList line lengths summed).
    int64_t VariablesSize() const;

private:
    // The value of the field `name` in the combined list; false when it has none.
    bool Lookup(std::string_view name, std::string_view& value);
    // TFieldTable::Find, remembering the columns of the names the renderer asks for again and
    // again (it passes the same text of the compiled template each time).
    const TFieldTable::TColumn* FindColumn(std::string_view name);
    const std::string* Cell(std::string_view name, int64_t row);

    struct TRecent
    {
        std::string name; // as asked
        const TFieldTable::TColumn* column = nullptr;
    };
    // Enough slots that the names of a template of several KiB rarely share one: a name that
    // misses is looked up by its lower-case copy.
    static constexpr size_t kRecentSlots = 2048;
    std::vector<TRecent> recent_ = std::vector<TRecent>(kRecentSlots);

    const TFieldTable& table_;
    std::string delimiter_;
    // `base` without the fields that written cells replace (a copy only when there are any).
    std::unique_ptr<TOptionsList> ownBase_;
    const TOptionsList* base_;
    std::unique_ptr<TOLVarsSource> baseSource_;
    std::string value_;
};

// Renders `templateText` as RenderTml does, from `base` and `table` together (TTableVarsSource),
// with the limits RenderTml would choose for the combined list. Raises ETmlError as RenderTml.
std::string RenderTmlWithTable(std::string_view templateText, const TOptionsList& base, const TFieldTable& table);
// The same written into `output` as RenderTmlInto writes (what was rendered before an error
// may have been written).
void RenderTmlWithTableInto(TStream& output, std::string_view templateText, const TOptionsList& base,
                            const TFieldTable& table);

} // namespace wardlark
