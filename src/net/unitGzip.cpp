/*
 * Streams gzip compression and decompression over TStream objects through zlib. TGzipEncodeStream
 * compresses each Write() into its target as the data comes in, and Finish() must be called to
 * write the gzip trailer. TGzipDecodeStream pulls compressed blocks from a source on each Read(),
 * while TGzipPushDecoder takes compressed pieces as they arrive and writes the decoded bytes into
 * a target. Both decoders stop with an error once the output would exceed their cap, and both
 * accept several gzip members one after another. The in-place helpers replace a memory stream's
 * whole content with its encoded or decoded form.
 */
#include "net/unitGzip.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "support/unitErrors.h"

namespace wardlark
{

namespace
{

// Size of each compression output buffer and decompression input buffer, and the largest step a
// decode Seek reads at once.
constexpr uInt kCodingChunk = 16384;
// 16 added to the window bits selects the gzip wrapper instead of zlib's own.
constexpr int kGzipWindowBits = 15 + 16;
// The first byte of a gzip header: after a member ends, a next byte equal to it is taken as the
// start of another member.
constexpr unsigned char kGzipMagic = 0x1f;

// Z_MEM_ERROR gets a fixed text; otherwise zlib's own message is preferred, and a code without a
// message is shown by its number.
std::string ZlibReason(const z_stream& stream, int code)
{
    if (code == Z_MEM_ERROR)
    {
        return "not enough memory";
    }
    if (stream.msg != nullptr)
    {
        return stream.msg;
    }
    return "error " + std::to_string(code);
}

} // namespace

// ---- TGzipEncodeStream

struct TGzipEncodeStream::TState
{
    // zs holds zlib's deflate state, and initialized tells the destructor whether deflateEnd is
    // needed. out is the output buffer that Pump() hands to zlib afresh on every round.
    z_stream zs{};
    bool initialized = false;
    std::vector<unsigned char> out = std::vector<unsigned char>(kCodingChunk);
};

// A failed init leaves initialized false and the reason in error_; every Write() and Finish() then
// fails without touching zlib.
TGzipEncodeStream::TGzipEncodeStream(TStream& target) : state_(std::make_unique<TState>()), target_(target)
{
    const int code =
        deflateInit2(&state_->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY);
    if (code != Z_OK)
    {
        error_ = "Cannot start gzip compression: " + ZlibReason(state_->zs, code);
        return;
    }
    state_->initialized = true;
}

TGzipEncodeStream::~TGzipEncodeStream()
{
    if (state_->initialized)
    {
        deflateEnd(&state_->zs);
    }
}

// Runs deflate until the given input is taken. Each round hands zlib an empty output buffer and
// writes what it produced to the target. With Z_NO_FLUSH it stops once deflate leaves room in the
// buffer, which means all input was consumed; with Z_FINISH it goes on until Z_STREAM_END.
bool TGzipEncodeStream::Pump(int flush)
{
    z_stream& zs = state_->zs;
    while (true)
    {
        zs.next_out = state_->out.data();
        zs.avail_out = kCodingChunk;
        const int code = deflate(&zs, flush);
        // Z_BUF_ERROR only means no progress was possible, not a fault, so it is judged further
        // down.
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
        {
            error_ = "gzip compression failed: " + ZlibReason(zs, code);
            return false;
        }
        const auto produced = static_cast<int32_t>(kCodingChunk - zs.avail_out);
        // A short write to the target sets error_, which stops compression for good.
        if (produced > 0 && target_.Write(state_->out.data(), produced) != produced)
        {
            error_ = kErrorWriting;
            return false;
        }
        if (code == Z_STREAM_END)
        {
            return true;
        }
        // Output is pending only while the buffer comes back full.
        if (zs.avail_out != 0)
        {
            if (flush == Z_NO_FLUSH)
            {
                return true;
            }
            // When finishing, making no progress despite free output room means the stream cannot
            // be ended.
            if (code == Z_BUF_ERROR)
            {
                error_ = "gzip compression failed";
                return false;
            }
        }
    }
}

int32_t TGzipEncodeStream::Read(void* /*buffer*/, int32_t /*count*/)
{
    return 0;
}

int32_t TGzipEncodeStream::Write(const void* buffer, int32_t count)
{
    // Once the stream has failed or finished, writes are refused. A count of 0 or less writes
    // nothing and returns 0.
    if (!state_->initialized || finished_ || !error_.empty() || count <= 0)
    {
        return 0;
    }
    state_->zs.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
    state_->zs.avail_in = static_cast<uInt>(count);
    if (!Pump(Z_NO_FLUSH))
    {
        return 0;
    }
    // accepted_ counts the plain bytes taken, which is the position that Seek reports.
    accepted_ += count;
    return count;
}

int64_t TGzipEncodeStream::Seek(int64_t offset, int origin)
{
    // Only the position query (offset 0 from the current position) is answered, with the number of
    // plain bytes written; any real move returns -1.
    return offset == 0 && origin == soCurrent ? accepted_ : -1;
}

void TGzipEncodeStream::SetSize(int64_t /*size*/)
{
    throw EStreamError("Error setting stream size");
}

bool TGzipEncodeStream::Finish()
{
    // A second call returns the first result again and writes no second trailer.
    if (finished_)
    {
        return finishResult_;
    }
    finished_ = true;
    if (!state_->initialized || !error_.empty())
    {
        return false;
    }
    // No input is left for Z_FINISH; the call only flushes what deflate still holds and adds the
    // trailer.
    state_->zs.next_in = nullptr;
    state_->zs.avail_in = 0;
    finishResult_ = Pump(Z_FINISH);
    return finishResult_;
}

// ---- TGzipDecodeStream

struct TGzipDecodeStream::TState
{
    z_stream zs{};
    bool initialized = false;
    // sourceEnded records that the source returned nothing, so it is not asked again until
    // Restart() clears the flag.
    bool sourceEnded = false;
    std::vector<unsigned char> in = std::vector<unsigned char>(kCodingChunk);

    // Gives inflate the next block of the source when it has used up the last one; notes the
    // source's end instead when nothing more comes.
    void Refill(TStream& source)
    {
        if (zs.avail_in != 0 || sourceEnded)
            return;
        const int32_t got = source.Read(in.data(), static_cast<int32_t>(kCodingChunk));
        if (got > 0)
        {
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(got);
        }
        else
        {
            sourceEnded = true;
        }
    }
};

// The source's current position is kept for Restart(). A negative cap counts as 0, under which any
// decoded byte fails.
TGzipDecodeStream::TGzipDecodeStream(TStream& source, int64_t maxDecoded)
    : state_(std::make_unique<TState>()), source_(source), sourceStart_(source.Position()),
      maxDecoded_(std::max<int64_t>(maxDecoded, 0))
{
    const int code = inflateInit2(&state_->zs, kGzipWindowBits);
    if (code != Z_OK)
    {
        Fail("Cannot start gzip decoding: " + ZlibReason(state_->zs, code));
        return;
    }
    state_->initialized = true;
}

TGzipDecodeStream::~TGzipDecodeStream()
{
    if (state_->initialized)
    {
        inflateEnd(&state_->zs);
    }
}

// Only the first reason is kept, so a later failure does not hide the original cause.
void TGzipDecodeStream::Fail(const std::string& reason)
{
    if (error_.empty())
    {
        error_ = reason;
    }
}

// Rewinds the source to where decoding began and resets zlib, so Seek can reach a position behind
// the current one by decoding again from the start. Fails when the source cannot seek back there.
bool TGzipDecodeStream::Restart()
{
    if (!state_->initialized || source_.Seek(sourceStart_, soBeginning) != sourceStart_)
    {
        return false;
    }
    inflateReset(&state_->zs);
    state_->zs.next_in = nullptr;
    state_->zs.avail_in = 0;
    state_->sourceEnded = false;
    position_ = 0;
    ended_ = false;
    error_.clear();
    return true;
}

int32_t TGzipDecodeStream::Read(void* buffer, int32_t count)
{
    // After the end, after an error, or with nothing requested, Read returns 0; Error() tells a
    // failure apart from the end.
    if (!state_->initialized || !error_.empty() || ended_ || count <= 0)
    {
        return 0;
    }
    z_stream& zs = state_->zs;
    auto* target = static_cast<unsigned char*>(buffer);
    int32_t produced = 0;
    unsigned char probe = 0;
    while (produced < count)
    {
        state_->Refill(source_);
        // The source ran out before the member ended, so the data is cut short.
        if (zs.avail_in == 0 && state_->sourceEnded)
        {
            Fail("Incomplete gzip data");
            break;
        }
        // At the cap, one byte of room is offered to a scratch byte: any output there means
        // the content is larger than allowed.
        const int64_t allowed = maxDecoded_ - position_ - produced;
        const bool probing = allowed <= 0;
        zs.next_out = probing ? &probe : target + produced;
        // Room is limited to what the cap leaves. With a cap of 100, position 90 and a request of
        // 50, allowed is 10, so inflate may write only 10 bytes in this round.
        zs.avail_out = probing ? 1u : static_cast<uInt>(std::min<int64_t>(count - produced, allowed));
        const uInt room = zs.avail_out;
        const int code = inflate(&zs, Z_NO_FLUSH);
        const auto written = static_cast<int32_t>(room - zs.avail_out);
        if (probing && written > 0)
        {
            Fail("Decoded content is larger than " + std::to_string(maxDecoded_) + " bytes");
            break;
        }
        produced += written;
        if (code == Z_STREAM_END)
        {
            // Another member may follow; anything else after the data is ignored.
            state_->Refill(source_);
            // After a member ends, the next input byte decides. The gzip magic starts another
            // member; anything else, or no more input, ends the data and is left unread.
            if (zs.avail_in > 0 && zs.next_in[0] == kGzipMagic)
            {
                inflateReset(&zs);
                continue;
            }
            ended_ = true;
            break;
        }
        // Z_BUF_ERROR with input left over would fall through to the failure below; here only the
        // lack of input is excused.
        if (code == Z_BUF_ERROR && zs.avail_in == 0)
        {
            // No progress for want of input: more is fetched at the top of the loop.
            continue;
        }
        if (code != Z_OK)
        {
            Fail(code == Z_MEM_ERROR ? "Not enough memory to decode gzip data"
                                     : "Invalid gzip data: " + ZlibReason(zs, code));
            break;
        }
    }
    // position_ counts the decoded bytes handed out, which both Seek and the cap rely on.
    position_ += produced;
    return produced;
}

int32_t TGzipDecodeStream::Write(const void* /*buffer*/, int32_t /*count*/)
{
    return 0;
}

// Decoded data can only be walked through: a forward move reads and discards, and a backward move
// restarts from the source's start and reads again. For a stream at 5000, Seek(100, soBeginning)
// restarts and reads 100 bytes. Any other origin gives -1.
int64_t TGzipDecodeStream::Seek(int64_t offset, int origin)
{
    int64_t target = -1;
    if (origin == soBeginning)
    {
        target = offset;
    }
    else if (origin == soCurrent)
    {
        target = position_ + offset;
    }
    if (target < 0)
    {
        return -1;
    }
    if (target < position_ && !Restart())
    {
        return -1;
    }
    std::vector<unsigned char> scratch;
    while (position_ < target)
    {
        if (scratch.empty())
        {
            scratch.resize(kCodingChunk);
        }
        const auto step = static_cast<int32_t>(std::min<int64_t>(target - position_, kCodingChunk));
        // If the data ends or fails before the target is reached, the seek fails and position_
        // stays where reading stopped.
        if (Read(scratch.data(), step) <= 0)
        {
            return -1;
        }
    }
    return position_;
}

void TGzipDecodeStream::SetSize(int64_t /*size*/)
{
    throw EStreamError("Error setting stream size");
}

// ---- TGzipPushDecoder

struct TGzipPushDecoder::TState
{
    z_stream zs{};
    bool initialized = false;
    // out receives each round's decoded bytes before they go to the target.
    std::vector<unsigned char> out = std::vector<unsigned char>(kCodingChunk);
};

// A negative cap counts as 0. A failure to start zlib is kept in error_, so every Write() then
// returns false.
TGzipPushDecoder::TGzipPushDecoder(TStream& target, int64_t maxDecoded)
    : state_(std::make_unique<TState>()), target_(target), maxDecoded_(std::max<int64_t>(maxDecoded, 0))
{
    const int code = inflateInit2(&state_->zs, kGzipWindowBits);
    if (code != Z_OK)
    {
        Fail("Cannot start gzip decoding: " + ZlibReason(state_->zs, code));
        return;
    }
    state_->initialized = true;
}

TGzipPushDecoder::~TGzipPushDecoder()
{
    if (state_->initialized)
    {
        inflateEnd(&state_->zs);
    }
}

void TGzipPushDecoder::Fail(const std::string& reason)
{
    if (error_.empty())
    {
        error_ = reason;
    }
}

// Takes the next piece of compressed data. Returns false once any error has been recorded; data
// after the last member is ignored and still returns true.
bool TGzipPushDecoder::Write(const void* data, std::size_t size)
{
    if (!error_.empty())
    {
        return false;
    }
    if (trailing_ || size == 0)
    {
        return true;
    }
    z_stream& zs = state_->zs;
    const auto* input = static_cast<const unsigned char*>(data);
    std::size_t left = size;
    // Output the last call left inside zlib (it came back with a full buffer) is taken too.
    bool outputFull = false;
    // The loop runs while input is pending, in the caller's piece or inside zlib, or while the
    // last round filled the output buffer, since zlib may then still hold more output.
    while (left > 0 || zs.avail_in > 0 || outputFull)
    {
        if (zs.avail_in == 0 && left > 0)
        {
            // avail_in is a uInt, so a very large piece is fed in parts of at most UINT_MAX bytes.
            const auto step = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
            zs.next_in = const_cast<Bytef*>(input);
            zs.avail_in = step;
            input += step;
            left -= step;
        }
        if (!inMember_)
        {
            // Between members with no input left, the call ends and waits for the next piece, so a
            // member boundary may fall between two calls.
            if (zs.avail_in == 0)
            {
                break;
            }
            // A member ended: another may follow; anything else ends the data.
            if (started_ && zs.next_in[0] != kGzipMagic)
            {
                trailing_ = true;
                zs.avail_in = 0;
                return true;
            }
            // The first member uses the state set up by inflateInit2; each later one needs a
            // reset.
            if (started_)
            {
                inflateReset(&zs);
            }
            started_ = true;
            inMember_ = true;
        }
        // Never more room than the cap leaves, plus one byte: output there means the content is
        // larger than allowed, and inflating stops before producing more.
        const int64_t allowed = maxDecoded_ - decoded_;
        // Example: a cap of 100 with 95 already decoded gives allowed 5 and room 6. If inflate
        // writes 6 bytes, the 5 allowed ones go to the target and the sixth fails the call.
        const uInt room = allowed >= kCodingChunk ? kCodingChunk : static_cast<uInt>(allowed + 1);
        zs.next_out = state_->out.data();
        zs.avail_out = room;
        const int code = inflate(&zs, Z_NO_FLUSH);
        const auto produced = static_cast<int64_t>(room - zs.avail_out);
        // The target gets everything up to the cap, as a decoder reading up to it would.
        const int64_t kept = std::min(produced, allowed);
        if (kept > 0 && target_.Write(state_->out.data(), static_cast<int32_t>(kept)) != static_cast<int32_t>(kept))
        {
            Fail("Not enough memory to hold the decoded content");
            return false;
        }
        decoded_ += kept;
        if (produced > allowed)
        {
            Fail("Decoded content is larger than " + std::to_string(maxDecoded_) + " bytes");
            return false;
        }
        // A full buffer means zlib may have more output pending, so the loop runs again even when
        // no input is left.
        outputFull = zs.avail_out == 0;
        if (code == Z_STREAM_END)
        {
            inMember_ = false;
            outputFull = false;
            continue;
        }
        if (code == Z_BUF_ERROR && zs.avail_in == 0)
        {
            // Everything given was used; the member goes on in the next piece.
            continue;
        }
        if (code != Z_OK)
        {
            Fail(code == Z_MEM_ERROR ? "Not enough memory to decode gzip data"
                                     : "Invalid gzip data: " + ZlibReason(zs, code));
            return false;
        }
    }
    return true;
}

bool TGzipPushDecoder::Finish()
{
    if (!error_.empty())
    {
        return false;
    }
    // A member that began but never reached its end means the compressed data was cut short.
    if (inMember_)
    {
        Fail("Incomplete gzip data");
        return false;
    }
    return true;
}

// ---- In place

bool GzipEncodeInPlace(TMemoryStream& stream, std::string& error)
{
    // The plain content is copied out before the stream is cleared, because the encoder writes its
    // output into that same stream.
    const std::string plain = stream.AsString();
    stream.Clear();
    TGzipEncodeStream encoder(stream);
    std::size_t done = 0;
    while (done < plain.size() && encoder.Error().empty())
    {
        // Write takes an int32_t count, so the content is fed in parts of at most INT32_MAX bytes.
        const auto step = static_cast<int32_t>(std::min<std::size_t>(plain.size() - done, INT32_MAX));
        if (encoder.Write(plain.data() + done, step) != step)
        {
            break;
        }
        done += static_cast<std::size_t>(step);
    }
    // Finish runs only when all the content was taken. The position is reset to 0 either way, so
    // the caller reads the result from its start.
    const bool ok = done == plain.size() && encoder.Finish();
    error = encoder.Error();
    stream.SetPosition(0);
    return ok;
}

bool GzipDecodeInPlace(TMemoryStream& stream, int64_t maxDecoded, std::string& error)
{
    // An empty stream counts as valid and stays empty.
    error.clear();
    if (stream.Size() == 0)
    {
        return true;
    }
    // The compressed bytes are copied to a separate stream because the decoded output replaces the
    // original content.
    TMemoryStream compressed(static_cast<int32_t>(stream.Size()));
    compressed.Write(stream.Memory(), static_cast<int32_t>(stream.Size()));
    compressed.SetPosition(0);
    stream.Clear();
    TGzipDecodeStream decoder(compressed, maxDecoded);
    std::vector<char> chunk(kCodingChunk);
    while (true)
    {
        const int32_t got = decoder.Read(chunk.data(), static_cast<int32_t>(chunk.size()));
        if (got <= 0)
        {
            break;
        }
        if (stream.Write(chunk.data(), got) != got)
        {
            error = "Not enough memory to hold the decoded content";
            stream.SetPosition(0);
            return false;
        }
    }
    stream.SetPosition(0);
    // A read loop that ended without the decoder reaching its end means an error or cut data; when
    // there is no recorded reason, it is reported as incomplete data.
    if (!decoder.AtEnd())
    {
        error = decoder.Error().empty() ? "Incomplete gzip data" : decoder.Error();
        return false;
    }
    return true;
}

} // namespace wardlark
