#include "reports/unitFieldTable.h"

#include "config/unitOptionsList.h"
#include "support/unitTextRoutines.h"

#include <algorithm>

namespace wardlark
{

namespace
{

// Splits a field name "<column>_<row>" whose row is written as the table writes rows (a whole
// number from 1 without leading zeros); false for any other name.
bool SplitRow(std::string_view name, std::string_view& column, int64_t& row)
{
    const size_t bar = name.rfind('_');
    if (bar == std::string_view::npos || bar + 1 == name.size() || name.size() - bar - 1 > 10 || name[bar + 1] == '0')
        return false;
    int64_t number = 0;
    for (const char c : name.substr(bar + 1))
    {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    column = name.substr(0, bar);
    row = number;
    return true;
}

// The length of `value` as a field list stores it (bytes below 32, from 128 up and "%" take
// three bytes).
int64_t StoredSize(const std::string& value)
{
    int64_t size = 0;
    for (const char c : value)
    {
        const auto byte = static_cast<unsigned char>(c);
        size += byte < 32 || byte >= 128 || byte == '%' ? 3 : 1;
    }
    return size;
}

int64_t DecimalDigits(int64_t n)
{
    int64_t digits = 1;
    for (; n >= 10; n /= 10)
        ++digits;
    return digits;
}

} // namespace

int TFieldTable::Column(std::string_view name)
{
    const auto [found, added] = index_.try_emplace(LowerCase(name), static_cast<int>(columns_.size()));
    if (added)
    {
        columns_.push_back(TColumn{std::string(name), {}, {}, 0, 0});
        columns_.back().values.reserve(reserved_);
        columns_.back().written.reserve(reserved_);
    }
    return found->second;
}

void TFieldTable::Reserve(int rows)
{
    reserved_ = static_cast<size_t>(std::max(rows, 0));
    for (TColumn& column : columns_)
    {
        column.values.reserve(reserved_);
        column.written.reserve(reserved_);
    }
}

void TFieldTable::Set(int column, int row, std::string value)
{
    if (column < 0 || column >= static_cast<int>(columns_.size()) || row < 1)
        return;
    TColumn& target = columns_[static_cast<size_t>(column)];
    const auto at = static_cast<size_t>(row - 1);
    if (target.values.size() <= at)
    {
        target.values.resize(at + 1);
        target.written.resize(at + 1);
    }
    // The field line "Name_N=value" the cell stands for, counted while it has a value.
    const auto lineSize = [&](const std::string& text)
    { return text.empty() ? 0 : static_cast<int64_t>(target.name.size()) + 2 + DecimalDigits(row) + StoredSize(text); };
    linesSize_ += lineSize(value) - lineSize(target.values[at]);
    if (!value.empty())
    {
        target.first = target.first == 0 ? row : std::min(target.first, row);
        target.last = std::max(target.last, row);
    }
    else if (!target.values[at].empty())
    {
        // A value taken back: the range is that of the other rows.
        target.first = 0;
        target.last = 0;
        target.values[at].clear();
        for (size_t i = 0; i < target.values.size(); ++i)
            if (!target.values[i].empty())
            {
                target.first = target.first == 0 ? static_cast<int32_t>(i + 1) : target.first;
                target.last = static_cast<int32_t>(i + 1);
            }
    }
    target.values[at] = std::move(value);
    target.written[at] = 1;
}

const TFieldTable::TColumn* TFieldTable::Find(std::string_view name) const
{
    if (columns_.empty())
        return nullptr;
    const auto found = index_.find(LowerCase(name));
    return found == index_.end() ? nullptr : &columns_[static_cast<size_t>(found->second)];
}

const std::string* TFieldTable::Cell(std::string_view name, int64_t row) const
{
    const TColumn* column = Find(name);
    return column == nullptr ? nullptr : Cell(*column, row);
}

const std::string* TFieldTable::Cell(const TColumn& column, int64_t row)
{
    if (row < 1 || row > static_cast<int64_t>(column.values.size()) ||
        column.written[static_cast<size_t>(row - 1)] == 0)
        return nullptr;
    return &column.values[static_cast<size_t>(row - 1)];
}

int64_t TFieldTable::LinesSize() const
{
    return linesSize_;
}

TTableVarsSource::TTableVarsSource(const TOptionsList& base, const TFieldTable& table, std::string delimiter)
    : table_(table), delimiter_(std::move(delimiter)), base_(&base)
{
    // A written cell replaces (or removes) the field of its name in the base list.
    std::vector<int> replaced;
    for (int i = 0; i < base.Count(); ++i)
    {
        const std::string& line = base.Line(i);
        std::string_view column;
        int64_t row = 0;
        if (SplitRow(std::string_view(line).substr(0, line.find('=')), column, row) &&
            table.Cell(column, row) != nullptr)
            replaced.push_back(i);
    }
    if (!replaced.empty())
    {
        ownBase_ = std::make_unique<TOptionsList>(base);
        for (auto it = replaced.rbegin(); it != replaced.rend(); ++it)
            ownBase_->DeleteLine(*it);
        base_ = ownBase_.get();
    }
    baseSource_ = std::make_unique<TOLVarsSource>(*base_, delimiter_);
}

TTableVarsSource::~TTableVarsSource() = default;

const TFieldTable::TColumn* TTableVarsSource::FindColumn(std::string_view name)
{
    // The renderer passes the text of the compiled template, so a name asked again usually
    // comes from the same place: that picks the slot, and the name itself decides.
    TRecent& recent = recent_[(reinterpret_cast<uintptr_t>(name.data()) >> 2) % kRecentSlots];
    if (recent.column != nullptr && recent.name == name)
        return recent.column;
    const TFieldTable::TColumn* column = table_.Find(name);
    if (column != nullptr)
    {
        recent.name.assign(name);
        recent.column = column;
    }
    return column;
}

const std::string* TTableVarsSource::Cell(std::string_view name, int64_t row)
{
    const TFieldTable::TColumn* column = FindColumn(name);
    return column == nullptr ? nullptr : TFieldTable::Cell(*column, row);
}

bool TTableVarsSource::Lookup(std::string_view name, std::string_view& value)
{
    std::string_view column;
    int64_t row = 0;
    if (SplitRow(name, column, row))
        if (const std::string* cell = Cell(column, row))
        {
            value = *cell;
            return !cell->empty();
        }
    value_ = base_->ReadString(name);
    value = value_;
    return !value_.empty();
}

bool TTableVarsSource::Inquire(std::string_view name)
{
    std::string_view value;
    return Lookup(name, value) && value != "FALSE";
}

void TTableVarsSource::GetRange(std::string_view name, int32_t& first, int32_t& last)
{
    std::string_view plain;
    first = Lookup(name, plain) ? 0 : -1;
    last = -1;
    int32_t baseFirst = -1;
    int32_t baseLast = -1;
    baseSource_->GetRange(name, baseFirst, baseLast);
    // The base list has numbered fields of that name when its range ends at 0 or later; its
    // first is then their lowest number, or 0 when it has the plain name too (and so do we).
    if (baseLast >= 0)
    {
        if (first == -1 || first > baseFirst)
            first = baseFirst;
        last = baseLast;
    }
    const TFieldTable::TColumn* column = FindColumn(name);
    // Numbered fields are gathered by their name as written, case and all.
    if (column != nullptr && column->last > 0 && column->name == name)
    {
        if (first == -1 || first > column->first)
            first = column->first;
        last = std::max(last, column->last);
    }
}

bool TTableVarsSource::GetValue(std::string_view name, int32_t index, std::string_view& value)
{
    if (index < 1)
        return Lookup(name, value);
    if (const std::string* cell = Cell(name, index))
    {
        value = *cell;
        return !cell->empty();
    }
    std::string indexed(name);
    indexed += '_';
    indexed += std::to_string(index);
    value_ = base_->ReadString(indexed);
    value = value_;
    return !value_.empty();
}

int64_t TTableVarsSource::VariablesSize() const
{
    int64_t size = table_.LinesSize();
    for (int i = 0; i < base_->Count(); ++i)
        size += static_cast<int64_t>(base_->Line(i).size());
    return size;
}

std::string RenderTmlWithTable(std::string_view templateText, const TOptionsList& base, const TFieldTable& table)
{
    TTableVarsSource source(base, table, "/");
    return RenderTml(templateText, source, source.VariablesSize());
}

void RenderTmlWithTableInto(TStream& output, std::string_view templateText, const TOptionsList& base,
                            const TFieldTable& table)
{
    TTableVarsSource source(base, table, "/");
    RenderTmlInto(output, templateText, source, source.VariablesSize());
}

} // namespace wardlark
