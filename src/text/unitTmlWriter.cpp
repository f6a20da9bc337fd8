#include "text/unitTmlWriter.h"

#include "support/unitStreams.h"
#include "text/unitTmlErrors.h"

#include <cstring>

namespace wardlark
{

static_assert(kTmlStepLimit == 26, "TTmlWriter::kStepLimitCode must match kTmlStepLimit");

TTmlWriter::TTmlWriter(TStream& stream, int64_t maxOutput, int64_t maxSteps)
    : stream_(stream), maxOutput_(maxOutput), maxSteps_(maxSteps)
{
    held_.reserve(128);
    buffer_.reserve(kBufferSize);
}

void TTmlWriter::Hold(char c)
{
    if (emitted_ + static_cast<int64_t>(held_.size()) >= maxOutput_)
        throw TTmlStop{kTmlOutputLimit};
    held_.push_back(c);
}

void TTmlWriter::HoldSpaces(int64_t count)
{
    if (count <= 0)
        return;
    // Indentation is always followed by a visible byte, so it counts against the output limit now.
    if (emitted_ + static_cast<int64_t>(held_.size()) + count > maxOutput_)
        throw TTmlStop{kTmlOutputLimit};
    Step(count);
    held_.append(static_cast<size_t>(count), ' ');
}

void TTmlWriter::LineBreak()
{
    Hold('\r');
    Hold('\n');
    lineStart_ = true;
    column_ = 1;
}

void TTmlWriter::Release(const char* bytes, size_t count)
{
    const auto n = static_cast<int64_t>(count);
    if (!emitting)
    {
        if (!notCounting)
            produced += n;
        return;
    }
    produced += n;
    emitted_ += n;
    if (emitted_ > maxOutput_)
        throw TTmlStop{kTmlOutputLimit};
    if (buffer_.size() + count > kBufferSize)
    {
        Flush();
        if (count >= kBufferSize)
        {
            if (stream_.Write(bytes, static_cast<int32_t>(count)) != static_cast<int32_t>(count))
                throw TTmlStop{kTmlOutputLimit};
            return;
        }
    }
    buffer_.append(bytes, count);
}

void TTmlWriter::Flush()
{
    if (buffer_.empty())
        return;
    const auto count = static_cast<int32_t>(buffer_.size());
    const int32_t written = stream_.Write(buffer_.data(), count);
    buffer_.clear();
    if (written != count)
        throw TTmlStop{kTmlOutputLimit};
}

void TTmlWriter::WritePlain(std::string_view text)
{
    // Line state: a line break starts a line at column 1; a visible byte other than a comma
    // ends the line's start; every other byte moves one column on. Only the last of each
    // counts, so the text is searched from its end.
    size_t lastVisible = text.size();
    while (lastVisible > 0 && IsTmlBlank(text[lastVisible - 1]))
        --lastVisible;
    size_t lastMark = lastVisible; // one past the last visible byte other than a comma
    while (lastMark > 0 && (IsTmlBlank(text[lastMark - 1]) || text[lastMark - 1] == ','))
        --lastMark;
    const auto* newline = static_cast<const char*>(memrchr(text.data(), '\n', text.size()));
    const auto* ret = static_cast<const char*>(memrchr(text.data(), '\r', text.size()));
    const char* lastBreak = newline == nullptr || (ret != nullptr && ret > newline) ? ret : newline;
    if (lastBreak != nullptr)
    {
        const auto at = static_cast<size_t>(lastBreak - text.data());
        column_ = 1 + static_cast<int64_t>(text.size() - at - 1);
        lineStart_ = lastMark <= at;
        whitespaceSkipped_ = false;
    }
    else
    {
        column_ += static_cast<int64_t>(text.size());
        if (lastMark > 0)
        {
            lineStart_ = false;
            whitespaceSkipped_ = false;
        }
    }
    if (lastVisible == 0)
    {
        held_.append(text);
        return;
    }
    if (!held_.empty())
    {
        Release(held_.data(), held_.size());
        held_.clear();
    }
    Release(text.data(), lastVisible);
    held_.append(text.substr(lastVisible));
}

void TTmlWriter::WritePiece(std::string_view piece)
{
    const size_t n = piece.size();
    Step(static_cast<int64_t>(n) + 1);
    size_t i = 0;
    if (itemStart)
    {
        if (TrimsLeft(trim))
        {
            while (i < n && IsTmlBlank(piece[i]))
                ++i;
            if (i == n)
                return;
        }
        itemStart = false;
    }
    const bool collapse = (trim == TTmlTrim::Static && !inValue) || trim == TTmlTrim::All;
    const bool wrapSpaces = wrap == TTmlWrap::Spaces && wrapWidth > 0;
    const bool wrapCommas = wrap == TTmlWrap::Commas && wrapWidth > 0;
    // Most pieces need none of the rules: with nothing to collapse, wrap or indent, and the
    // output limit out of reach, they go out in one piece as the rules below would write them.
    if (emitting && !collapse && !wrapSpaces && !wrapCommas && indent <= 0 && trim != TTmlTrim::Static &&
        emitted_ + static_cast<int64_t>(held_.size() + (n - i)) < maxOutput_)
    {
        WritePlain(piece.substr(i));
        return;
    }
    auto skipFollowingBlanks = [&]
    {
        while (i + 1 < n && IsTmlBlank(piece[i + 1]))
            ++i;
    };
    for (; i < n; ++i)
    {
        const char c = piece[i];
        if (IsTmlBlank(c))
        {
            if (collapse)
            {
                if (emitting)
                    whitespaceSkipped_ = true;
                continue;
            }
            if (c == '\n' || c == '\r')
            {
                Hold(c);
                if (emitting)
                {
                    lineStart_ = true;
                    whitespaceSkipped_ = false;
                    column_ = 1;
                }
                continue;
            }
            if (wrapSpaces && column_ >= wrapWidth && emitting)
            {
                LineBreak();
                skipFollowingBlanks();
                continue;
            }
            Hold(c);
            if (emitting)
                ++column_;
            continue;
        }
        if (c == ',')
        {
            Put(c);
            if (wrapCommas && column_ >= wrapWidth)
            {
                if (emitting)
                    LineBreak();
                skipFollowingBlanks();
            }
            else if (emitting)
                ++column_;
            continue;
        }
        if (emitting)
        {
            if (!lineStart_ && whitespaceSkipped_ && (trim == TTmlTrim::Static || trim == TTmlTrim::All))
            {
                if (wrapSpaces && column_ >= wrapWidth)
                    LineBreak();
                else
                {
                    Hold(' ');
                    ++column_;
                }
            }
            if (lineStart_)
            {
                if (column_ <= indent)
                {
                    HoldSpaces(indent - column_ + 1);
                    column_ = indent + 1;
                }
                lineStart_ = false;
            }
        }
        Put(c);
        // The visible bytes that follow (up to a blank or a comma) need none of the rules above:
        // nothing is held back any more and the line has started, so they go out in one piece.
        size_t runEnd = i + 1;
        while (runEnd < n && !IsTmlBlank(piece[runEnd]) && piece[runEnd] != ',')
            ++runEnd;
        if (runEnd > i + 1)
            Release(piece.data() + i + 1, runEnd - i - 1);
        if (emitting)
        {
            whitespaceSkipped_ = false;
            column_ += static_cast<int64_t>(runEnd - i);
        }
        i = runEnd - 1;
    }
}

} // namespace wardlark
