/*
 * Renders templates from a name=value option list, or from any variable source, under output and
 * step limits. TOLVarsSource answers the renderer's questions from the list. It reads values on
 * demand and builds a map of the numbered "base_N" entries once, at its first GetRange. Each
 * RenderTml overload works out its limits and passes them to RenderWith. RenderWith compiles the
 * template in a TTmlInserter, renders it into a memory stream or a given stream, and turns any
 * error code into ETmlError.
 */
#include "text/unitOLInserter.h"

#include "config/unitOptionsList.h"
#include "support/unitStreams.h"

#include <algorithm>
#include <limits>

namespace wardlark
{

namespace
{

// 16 << 20 is 16 MiB (16,777,216 bytes), the floor of the default output limit.
constexpr int64_t kMinOutputLimit = int64_t{16} << 20;
constexpr int64_t kOutputPerInputByte = 64;
constexpr int64_t kStepsPerOutputByte = 16;
constexpr int64_t kMinVariablesEstimate = 1024;

// Sums the lengths of the list's lines; the result only sizes limits and buffers, so the exact
// count does not matter.
int64_t VariablesSize(const TOptionsList& variables)
{
    int64_t total = 0;
    for (int i = 0; i < variables.Count(); ++i)
        total += static_cast<int64_t>(variables.Line(i).size());
    return total;
}

// Limits are set before the template, so both compiling and rendering run under them. Rendering
// runs only if compiling succeeded, and the second check catches a failure of either step.
void RenderWith(std::string_view templateText, TBaseVarsSource& source, const TTmlLimits& limits, TStream& output)
{
    TTmlInserter inserter;
    inserter.SetLimits(limits);
    inserter.SetTemplate(templateText);
    if (inserter.ErrorCode() == kTmlOk)
        inserter.RenderInto(&source, &output);
    if (inserter.ErrorCode() != kTmlOk)
        throw ETmlError(inserter.ErrorCode(), inserter.ErrorPosition());
}

std::string RenderWith(std::string_view templateText, TBaseVarsSource& source, int64_t variablesSize,
                       const TTmlLimits& limits)
{
    // Sized in advance so that a typical rendering never grows the stream.
    const int64_t estimate = static_cast<int64_t>(templateText.size()) + std::max(kMinVariablesEstimate, variablesSize);
    TMemoryStream output(static_cast<int32_t>(std::min<int64_t>(estimate, limits.maxOutput)));
    RenderWith(templateText, source, limits, output);
    return output.AsString();
}

} // namespace

TOLVarsSource::TOLVarsSource(const TOptionsList& list, std::string delimiter)
    : list_(list), delimiter_(std::move(delimiter))
{
}

bool TOLVarsSource::Inquire(std::string_view name)
{
    // The test is exact and case-sensitive, so "false" or "0" count as true.
    const std::string value = list_.ReadString(name);
    return !value.empty() && value != "FALSE";
}

void TOLVarsSource::BuildRanges()
{
    // Set before the scan, so the map is built at most once; entries added to the list later are
    // never seen.
    rangesBuilt_ = true;
    for (int i = 0; i < list_.Count(); ++i)
    {
        const std::string& line = list_.Line(i);
        // A line without '=' is taken whole as a name.
        const std::string_view name = std::string_view(line).substr(0, line.find('='));
        // The number is everything after the last "_", so that is the only split to test.
        const size_t bar = name.rfind('_');
        // Skips names with no '_' or ending in '_', such as "Host" or "Host_".
        if (bar == std::string_view::npos || bar + 1 == name.size())
            continue;
        int64_t number = 0;
        bool whole = true;
        for (char c : name.substr(bar + 1))
        {
            if (c < '0' || c > '9')
            {
                whole = false;
                break;
            }
            number = number * 10 + (c - '0');
            // The check runs after each digit, so number stays well inside int64;
            // "Host_3000000000" is skipped.
            if (number > std::numeric_limits<int32_t>::max())
            {
                whole = false;
                break;
            }
        }
        if (!whole)
            continue;
        const auto n = static_cast<int32_t>(number);
        // Both ends start at the first N seen. "Host_3", "Host_1" and "Host_7" give (1, 7).
        auto [it, added] = ranges_.try_emplace(std::string(name.substr(0, bar)), n, n);
        if (!added)
        {
            it->second.first = std::min(it->second.first, n);
            it->second.second = std::max(it->second.second, n);
        }
    }
}

void TOLVarsSource::GetRange(std::string_view name, int32_t& first, int32_t& last)
{
    if (!rangesBuilt_)
        BuildRanges();
    first = list_.ReadString(name).empty() ? -1 : 0;
    last = -1;
    const auto it = ranges_.find(std::string(name));
    if (it == ranges_.end())
        return;
    // With "Host" and "Host_2" .. "Host_5" the range is (0, 5); without "Host" it is (2, 5).
    if (first == -1 || first > it->second.first)
        first = it->second.first;
    last = it->second.second;
}

bool TOLVarsSource::GetValue(std::string_view name, int32_t index, std::string_view& value)
{
    if (index < 1)
        value_ = list_.ReadString(name);
    else
    {
        std::string indexed(name);
        indexed += '_';
        indexed += std::to_string(index);
        value_ = list_.ReadString(indexed);
    }
    // value points into value_, so it stays valid only until the next GetValue on this source.
    value = value_;
    return !value_.empty();
}

TTmlLimits DefaultTmlLimits(int64_t templateSize, int64_t variablesSize)
{
    TTmlLimits limits;
    // A 1000-byte template with 200,000 bytes of variables gives 64 × 201,000 = 12,864,000, below
    // the floor, so the output limit is 16,777,216 and the step limit is 268,435,456.
    limits.maxOutput = std::max(kMinOutputLimit, kOutputPerInputByte * (templateSize + variablesSize));
    limits.maxSteps = kStepsPerOutputByte * limits.maxOutput;
    return limits;
}

std::string RenderTml(std::string_view templateText, const TOptionsList& variables)
{
    return RenderTml(templateText, variables,
                     DefaultTmlLimits(static_cast<int64_t>(templateText.size()), VariablesSize(variables)));
}

std::string RenderTml(std::string_view templateText, const TOptionsList& variables, const TTmlLimits& limits)
{
    TOLVarsSource source(variables, "/");
    return RenderWith(templateText, source, VariablesSize(variables), limits);
}

std::string RenderTml(std::string_view templateText, TBaseVarsSource& source, int64_t variablesSize)
{
    return RenderWith(templateText, source, variablesSize,
                      DefaultTmlLimits(static_cast<int64_t>(templateText.size()), variablesSize));
}

void RenderTmlInto(TStream& output, std::string_view templateText, TBaseVarsSource& source, int64_t variablesSize)
{
    // No buffer estimate is needed here, because the bytes go straight into the caller's stream.
    RenderWith(templateText, source, DefaultTmlLimits(static_cast<int64_t>(templateText.size()), variablesSize),
               output);
}

} // namespace wardlark
