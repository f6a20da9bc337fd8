#include "support/unitReplacingStream.h"

#include <algorithm>
#include <limits>

namespace wardlark
{

TReplacingStream::TReplacingStream(TStream& target, std::string pattern, std::string replacement)
    : target_(target), pattern_(std::move(pattern)), replacement_(std::move(replacement))
{
}

int32_t TReplacingStream::Read(void*, int32_t)
{
    return 0;
}

int64_t TReplacingStream::Seek(int64_t, int)
{
    return -1;
}

void TReplacingStream::SetSize(int64_t)
{
}

int32_t TReplacingStream::Write(const void* buffer, int32_t count)
{
    if (failed_ || count <= 0 || buffer == nullptr)
        return failed_ ? 0 : std::max(count, 0);
    const std::string_view bytes(static_cast<const char*>(buffer), static_cast<size_t>(count));
    if (held_.empty())
        Process(bytes);
    else
    {
        // Rare: only a write that ended in the first bytes of the pattern leaves anything held.
        std::string joined = std::move(held_);
        held_.clear();
        joined.append(bytes);
        Process(joined);
    }
    if (failed_)
        return 0;
    size_ += count;
    return count;
}

bool TReplacingStream::Finish()
{
    if (!held_.empty())
    {
        Pass(held_);
        held_.clear();
    }
    return !failed_;
}

void TReplacingStream::Process(std::string_view text)
{
    size_t done = 0;
    for (size_t found = text.find(pattern_); found != std::string_view::npos; found = text.find(pattern_, done))
    {
        Pass(text.substr(done, found - done));
        Pass(replacement_);
        done = found + pattern_.size();
    }
    // The earliest end of the text (after the last occurrence) that the next write could
    // complete to an occurrence is held back; no occurrence can start before it any more.
    size_t keep = std::max(done, text.size() >= pattern_.size() ? text.size() - pattern_.size() + 1 : size_t{0});
    while (keep < text.size() && pattern_.compare(0, text.size() - keep, text.substr(keep)) != 0)
        ++keep;
    Pass(text.substr(done, keep - done));
    held_.assign(text.substr(keep));
}

void TReplacingStream::Pass(std::string_view bytes)
{
    if (failed_ || bytes.empty())
        return;
    constexpr size_t kMaxPiece = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    while (!bytes.empty())
    {
        const auto piece = static_cast<int32_t>(std::min(bytes.size(), kMaxPiece));
        if (target_.Write(bytes.data(), piece) != piece)
        {
            failed_ = true;
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(piece));
    }
}

} // namespace wardlark
