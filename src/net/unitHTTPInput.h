#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace wardlark
{

class TTCPBlockSocket;

// Where the HTTP client reads a response from: the connection, or bytes held in memory (a
// response parsed without a socket, the fuzz target). Every read either succeeds or fails with
// LastError() set to a network error code (net/unitResolver.h); kNetErrClosed means the input
// ended. A line that the end of the input cuts short still counts as a line.
class THTTPInput
{
public:
    virtual ~THTTPInput() = default;

    // One line without its end (CR LF, LF or CR). A line longer than `maxLength` bytes fails
    // with kNetErrLineTooLong.
    virtual bool ReadLine(std::size_t maxLength, std::string& line) = 0;
    // What arrives next, at least one byte and at most `maxCount`, handed to `take` where it
    // lies (the view is valid during the call only), so that a body is copied once.
    virtual bool ReadSome(std::size_t maxCount, const std::function<void(std::string_view bytes)>& take) = 0;
    virtual int LastError() const = 0;
    // The text of LastError(), with the detail the source knows.
    virtual std::string LastErrorDesc() const = 0;
};

// Reads from `bytes`, which must outlive it, as a connection that closes after the last byte.
class THTTPMemoryInput : public THTTPInput
{
public:
    explicit THTTPMemoryInput(std::string_view bytes) : bytes_(bytes) {}

    bool ReadLine(std::size_t maxLength, std::string& line) override;
    bool ReadSome(std::size_t maxCount, const std::function<void(std::string_view bytes)>& take) override;
    int LastError() const override { return lastError_; }
    std::string LastErrorDesc() const override;

private:
    std::string_view bytes_;
    std::size_t position_ = 0;
    int lastError_ = 0;
};

// The clock of one request: it may run for `timeoutMs` plus one second for every
// `bytesPerSecond` bytes received. A `timeoutMs` of 0 or less sets no limit at all.
class THTTPRequestClock
{
public:
    THTTPRequestClock(int timeoutMs, int64_t bytesPerSecond);

    void AddReceived(std::size_t bytes) { received_ += static_cast<int64_t>(bytes); }
    // Milliseconds the next wait may take: the time-out, or less when the request's time runs
    // out (0 once it has); -1 without a limit.
    int WaitMs() const;
    // As WaitMs, but at least 1 where a wait of 0 would mean "no limit" to the socket.
    int ConnectWaitMs() const;

private:
    uint64_t startMs_;
    int timeoutMs_;
    int64_t bytesPerSecond_;
    int64_t received_ = 0;
};

// Reads from a connected socket; each read waits as `clock` allows and adds what it received.
class THTTPSocketInput : public THTTPInput
{
public:
    THTTPSocketInput(TTCPBlockSocket& socket, THTTPRequestClock& clock) : socket_(socket), clock_(clock) {}

    bool ReadLine(std::size_t maxLength, std::string& line) override;
    bool ReadSome(std::size_t maxCount, const std::function<void(std::string_view bytes)>& take) override;
    int LastError() const override;
    std::string LastErrorDesc() const override;

private:
    TTCPBlockSocket& socket_;
    THTTPRequestClock& clock_;
};

} // namespace wardlark
