/*
 * Implements the two HTTP response sources and the clock that paces the socket one.
 * THTTPMemoryInput moves a position through a borrowed byte view. It splits lines at CR LF, LF or
 * CR, hands out chunks of at most 4096 bytes, and reports kNetErrClosed once the position reaches
 * the end. THTTPSocketInput asks the shared THTTPRequestClock for each read's wait and reads
 * through the shared TTCPBlockSocket. It then adds what it received to the clock, so every
 * received byte lengthens the request's time budget.
 */
#include "net/unitHTTPInput.h"

#include <algorithm>
#include <climits>

#include "net/unitBlockSocket.h"
#include "net/unitDeadline.h"
#include "net/unitResolver.h"

namespace wardlark
{

// ---- THTTPMemoryInput

bool THTTPMemoryInput::ReadLine(std::size_t maxLength, std::string& line)
{
    line.clear();
    if (position_ >= bytes_.size())
    {
        lastError_ = kNetErrClosed;
        return false;
    }
    // find_first_of stops at either byte, so a lone CR ends a line just as a lone LF does.
    const std::size_t end = bytes_.find_first_of("\r\n", position_);
    const std::size_t stop = end == std::string_view::npos ? bytes_.size() : end;
    std::size_t next = stop;
    if (end != std::string_view::npos)
    {
        // A CR directly followed by LF is consumed as one two-byte end; "ab\r\ncd" from position 0
        // gives stop 2 and next 4. A CR that is the last byte consumes one.
        next = end + (bytes_[end] == '\r' && end + 1 < bytes_.size() && bytes_[end + 1] == '\n' ? 2 : 1);
    }
    const std::size_t start = position_;
    // The position moves on even when the line turns out too long, so the next read starts after
    // the overlong line instead of meeting it again.
    position_ = next;
    if (stop - start > maxLength)
    {
        lastError_ = kNetErrLineTooLong;
        return false;
    }
    line.assign(bytes_.substr(start, stop - start));
    lastError_ = 0;
    return true;
}

bool THTTPMemoryInput::ReadSome(std::size_t maxCount, const std::function<void(std::string_view bytes)>& take)
{
    if (position_ >= bytes_.size())
    {
        lastError_ = kNetErrClosed;
        return false;
    }
    // Packets of a few kilobytes, as a connection delivers them.
    const std::size_t count =
        std::min<std::size_t>({bytes_.size() - position_, 4096, std::max<std::size_t>(maxCount, 1)});
    // The count is at most 4096 and at most what is left, with a maxCount of 0 treated as 1 so a
    // successful read always hands out a byte; 10 bytes left and maxCount 0 give 1.
    const std::string_view bytes = bytes_.substr(position_, count);
    position_ += count;
    lastError_ = 0;
    // The view points into bytes_, whose owner keeps it alive, so take may look at it without a
    // copy.
    take(bytes);
    return true;
}

std::string THTTPMemoryInput::LastErrorDesc() const
{
    return NetErrorText(lastError_);
}

// ---- THTTPRequestClock

THTTPRequestClock::THTTPRequestClock(int timeoutMs, int64_t bytesPerSecond)
    : startMs_(NowMs()), timeoutMs_(timeoutMs), bytesPerSecond_(std::max<int64_t>(bytesPerSecond, 1))
{
}

int THTTPRequestClock::WaitMs() const
{
    if (timeoutMs_ <= 0)
    {
        return -1;
    }
    // The budget grows with the bytes received; a 30000 ms time-out with 50000 bytes received at
    // 10000 bytes per second gives 35000 ms in all.
    const int64_t budget = timeoutMs_ + received_ * 1000 / bytesPerSecond_;
    const auto elapsed = static_cast<int64_t>(NowMs() - startMs_);
    const int64_t left = budget - elapsed;
    // A single wait never exceeds timeoutMs even when the budget has grown, and a spent budget
    // gives 0; a 35000 ms budget with 36000 ms elapsed gives 0.
    return static_cast<int>(std::clamp<int64_t>(std::min<int64_t>(left, timeoutMs_), 0, INT_MAX));
}

int THTTPRequestClock::ConnectWaitMs() const
{
    const int wait = WaitMs();
    // No limit (-1) becomes 0, and a spent budget (0) becomes 1, so the socket does not take it
    // for "no limit".
    return wait < 0 ? 0 : std::max(wait, 1);
}

// ---- THTTPSocketInput

bool THTTPSocketInput::ReadLine(std::size_t maxLength, std::string& line)
{
    // The limit is set on every call because callers may pass a different maxLength for each line.
    socket_.SetMaxLineLength(maxLength);
    line = socket_.RecvString(clock_.WaitMs());
    if (socket_.LastError() == kNetErrOk)
    {
        // One byte is counted beyond the returned text, for the line end that the returned line
        // does not contain.
        clock_.AddReceived(line.size() + 1);
        return true;
    }
    if (socket_.LastError() == kNetErrClosed)
    {
        // The peer closed in the middle of a line: what it sent of it is the last line.
        std::string rest = socket_.RecvPacket(0);
        if (socket_.LastError() == kNetErrOk && !rest.empty())
        {
            clock_.AddReceived(rest.size());
            line = std::move(rest);
            return true;
        }
    }
    // The socket's error is left in place, so LastError() reports why the read failed.
    return false;
}

bool THTTPSocketInput::ReadSome(std::size_t maxCount, const std::function<void(std::string_view bytes)>& take)
{
    // RecvSome gives the number of bytes it handed to take; 0 means nothing was received, and the
    // socket's error tells why.
    const std::size_t count = socket_.RecvSome(maxCount, clock_.WaitMs(), take);
    if (count == 0)
    {
        return false;
    }
    clock_.AddReceived(count);
    return true;
}

int THTTPSocketInput::LastError() const
{
    return socket_.LastError();
}

std::string THTTPSocketInput::LastErrorDesc() const
{
    return socket_.LastErrorDesc();
}

} // namespace wardlark
