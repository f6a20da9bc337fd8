#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "support/unitStreams.h"

namespace wardlark
{

// gzip coding (RFC 1952, through zlib) for HTTP bodies: a compressing stream that writes into
// another stream, a decoding stream that reads from another stream, a decoder that takes the
// data as it arrives, and an in-place decoder for a memory stream. Decoding accepts several concatenated gzip members
// and ignores bytes after the last one that cannot start another member; the decoded size is always capped.
//
// Thread safety: an object belongs to one thread; the free functions are safe on any thread.

// Writes the gzip form of whatever is written into it to `target`, which must outlive it.
// Finish() writes the end of the gzip data; the destructor does not (an unfinished stream is
// abandoned). Reading, seeking and sizing are not supported: Read returns 0, Seek answers only
// Seek(0, soCurrent) with the number of bytes accepted so far, Size() is that number too, and
// SetSize throws EStreamError.
class TGzipEncodeStream : public TStream
{
public:
    explicit TGzipEncodeStream(TStream& target);
    ~TGzipEncodeStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    // Compresses `count` bytes; returns `count`, or 0 after a failure (Error() tells why).
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Size() const override { return accepted_; }
    void SetSize(int64_t size) override;

    // Flushes the compressed data and the gzip trailer into the target. True on success; later
    // calls do nothing and answer the same. After Finish, Write fails.
    bool Finish();
    // "" while nothing failed, else the reason ("Error writing compressed data", zlib's text).
    const std::string& Error() const { return error_; }

private:
    bool Pump(int flush);

    struct TState;
    std::unique_ptr<TState> state_;
    TStream& target_;
    int64_t accepted_ = 0;
    bool finished_ = false;
    bool finishResult_ = false;
    std::string error_;
};

// Reads the decoded content of the gzip data that `source` holds from its current position;
// `source` must outlive it. At most `maxDecoded` bytes come out: reading past them fails. A
// failure (damaged, truncated or oversized data) makes Read return 0 from then on and Error()
// tell why. Seeking forward reads and drops; seeking back to 0 starts again from the position
// the source had when this stream was made; Size() is -1 (unknown); SetSize and Write fail.
class TGzipDecodeStream : public TStream
{
public:
    TGzipDecodeStream(TStream& source, int64_t maxDecoded);
    ~TGzipDecodeStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Size() const override { return -1; }
    void SetSize(int64_t size) override;

    // "" while nothing failed.
    const std::string& Error() const { return error_; }
    // True once the end of the gzip data was read without error.
    bool AtEnd() const { return ended_; }

private:
    bool Restart();
    void Fail(const std::string& reason);

    struct TState;
    std::unique_ptr<TState> state_;
    TStream& source_;
    int64_t sourceStart_ = 0;
    int64_t maxDecoded_ = 0;
    int64_t position_ = 0;
    bool ended_ = false;
    std::string error_;
};

// Decodes gzip data handed to it piece by piece, as it arrives, into `target` (which must outlive
// it), so that the compressed form is never held whole. Decoding stops as soon as the output
// would pass `maxDecoded` bytes: no more than that is ever written or inflated, whatever the
// data claims about its own size. Several concatenated members are accepted; bytes after the
// last one that cannot start another member are ignored.
class TGzipPushDecoder
{
public:
    TGzipPushDecoder(TStream& target, int64_t maxDecoded);
    ~TGzipPushDecoder();
    TGzipPushDecoder(const TGzipPushDecoder&) = delete;
    TGzipPushDecoder& operator=(const TGzipPushDecoder&) = delete;

    // Decodes `size` more bytes of gzip data. False once anything failed (damaged data, output
    // beyond the cap, a target that took less than offered); Error() tells why and later calls
    // do nothing.
    bool Write(const void* data, std::size_t size);
    // The end of the data: true when nothing came at all or the last member was complete;
    // otherwise false with Error() "Incomplete gzip data" (or the earlier failure).
    bool Finish();
    // "" while nothing failed.
    const std::string& Error() const { return error_; }
    // Bytes written to the target so far.
    int64_t Decoded() const { return decoded_; }

private:
    void Fail(const std::string& reason);

    struct TState;
    std::unique_ptr<TState> state_;
    TStream& target_;
    int64_t maxDecoded_ = 0;
    int64_t decoded_ = 0;
    bool started_ = false;  // some input arrived
    bool inMember_ = false; // a member has started and not ended
    bool trailing_ = false; // the rest of the input is ignored
    std::string error_;
};

// Replaces the content of `stream` by its gzip form and rewinds it. True on success; on failure
// `error` holds the reason and the content is undefined. Throws only std::bad_alloc.
bool GzipEncodeInPlace(TMemoryStream& stream, std::string& error);

// Replaces the gzip data that `stream` holds by its decoded form and rewinds it. The decoded
// form may not exceed `maxDecoded` bytes (nor the stream's own size limit). True on success; on
// failure `error` holds the reason and the content is undefined. An empty stream stays empty
// and counts as success. Memory use is the compressed size plus the decoded size. Throws only
// std::bad_alloc.
bool GzipDecodeInPlace(TMemoryStream& stream, int64_t maxDecoded, std::string& error);

} // namespace wardlark
