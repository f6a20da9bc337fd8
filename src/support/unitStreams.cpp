/*
 * Implements the stream classes. TStream's helpers and CopyFrom work over any Read and Write.
 * TDirectMemoryStream loads from a file or stream and saves through an atomic file. TMemoryStream
 * holds one contiguous malloc buffer grown by realloc, while TBlockStream holds a vector of
 * equal-sized blocks. Both stores track size_, position_ and a byte cursor that NextByte walks,
 * and every change of buffer or size re-derives that cursor through SetCursor. Positions stay in
 * the signed 32-bit range; shortage of room is noted in lastError_, while SetSize and the loaders
 * throw EStreamError.
 */
#include "support/unitStreams.h"

#include "support/unitAtomicFile.h"
#include "support/unitErrors.h"
#include "support/unitFileStream.h"
#include "support/unitKeypoint.h"
#include "support/unitSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace wardlark
{

namespace
{

// Keypoint and code recorded when a TBlockStream is created with a block size of zero or less.
constexpr uint32_t kKeypointZeroBlockSize = 0x6B1C4F07;
constexpr int32_t kCodeZeroBlockSize = -1230;
// Size of the stack buffer CopyFrom moves data through.
constexpr int32_t kCopyChunk = 16384;

// Resolves a seek request against the current position and size; -1 when the result is
// negative, beyond the 32-bit range, or the origin is unknown.
int64_t ResolveSeek(int64_t offset, int origin, int64_t position, int64_t size)
{
    // Example: with position 10 and size 50, Seek(-20, soCurrent) gives -10 and so -1; Seek(5,
    // soEnd) gives 55, since a position past the end is allowed and a later write zero-fills the
    // gap.
    int64_t base = 0;
    if (origin == soCurrent)
        base = position;
    else if (origin == soEnd)
        base = size;
    else if (origin != soBeginning)
        return -1;
    const int64_t target = base + offset;
    return target < 0 || target > INT32_MAX ? -1 : target;
}

} // namespace

// --- TStream -------------------------------------------------------------------------------

void TStream::ReadBuffer(void* buffer, int32_t count)
{
    // A count of zero or less is a no-op; any short transfer throws, with no partial count
    // reported.
    if (count > 0 && Read(buffer, count) != count)
        throw EStreamError(kErrorReading);
}

void TStream::WriteBuffer(const void* buffer, int32_t count)
{
    if (count > 0 && Write(buffer, count) != count)
        throw EStreamError(kErrorWriting);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    // Zero or less means the whole source: it is rewound and Size() bytes are copied.
    if (count <= 0)
    {
        source.Seek(0, soBeginning);
        count = source.Size();
    }
    char chunk[kCopyChunk];
    int64_t copied = 0;
    while (copied < count)
    {
        const auto want = static_cast<int32_t>(std::min<int64_t>(kCopyChunk, count - copied));
        const int32_t got = source.Read(chunk, want);
        // Stops at the source's end or failure; the result counts bytes actually written, which
        // can be fewer than asked.
        if (got <= 0)
            break;
        const int32_t put = Write(chunk, got);
        // Adds what this stream took; a short write ends the copy after counting it.
        copied += put;
        if (put < got)
            break;
    }
    return copied;
}

// --- TDirectMemoryStream -------------------------------------------------------------------

void TDirectMemoryStream::LoadFromStream(TStream& source)
{
    Clear();
    // Taken before the copy, so a short copy can be reported with both numbers, e.g. "... 5000
    // bytes needed. Only 4096 bytes available.".
    const int64_t needed = source.Size();
    const int64_t copied = CopyFrom(source, 0);
    // Rewinds the copy before a possible throw, so the loaded bytes read from the start either
    // way.
    Seek(0, soBeginning);
    if (copied < needed)
    {
        char message[160];
        std::snprintf(message, sizeof message, "Insufficient memory. %lld bytes needed. Only %lld bytes available.",
                      static_cast<long long>(needed), static_cast<long long>(copied));
        throw EStreamError(message);
    }
}

void TDirectMemoryStream::LoadFromFile(const std::string& path, int attempts, int delayMs)
{
    TFileStream file(path, TFileMode::ReadDenyWrite, attempts, delayMs);
    LoadFromStream(file);
}

void TDirectMemoryStream::SaveToFile(const std::string& path, int /*attempts*/, int /*delayMs*/, bool durable) const
{
    // The whole stream is written into the atomic file before Commit; `durable` is passed to
    // Commit, and the retry arguments are not used here.
    TAtomicFile file(path, kPrivateFileMode);
    file.Write(*this);
    file.Commit(durable);
}

// --- TMemoryStream -------------------------------------------------------------------------

TMemoryStream::TMemoryStream(int32_t initialCapacity, int32_t maximumSize, int32_t growthStep)
    : maximumSize_(maximumSize > 0 ? maximumSize : 0), growthStep_(growthStep)
{
    // A failed malloc does not throw: capacity stays 0 and the error is left in lastError_.
    if (initialCapacity > 0)
    {
        buffer_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(initialCapacity)));
        if (buffer_ != nullptr)
            capacity_ = initialCapacity;
        else
            lastError_ = kStreamOutOfMemory;
    }
}

TMemoryStream::~TMemoryStream()
{
    std::free(buffer_);
}

// Returns the capacity after trying; callers compare it with `needed`. Example: capacity 1000,
// needed 1500, request 3000 and maximum 2000 realloc to 2000; with maximum 1200 the buffer grows
// to 1200 only, and Write then stores a partial count.
int32_t TMemoryStream::MakeRoom(int32_t needed, int32_t request)
{
    if (needed <= capacity_)
        return capacity_;
    if (maximumSize_ > 0 && request > maximumSize_)
    {
        request = maximumSize_;
        lastError_ = kStreamLimitReached;
    }
    if (request <= capacity_)
        return capacity_;
    // realloc failure leaves the old buffer and its contents in place.
    void* grown = std::realloc(buffer_, static_cast<size_t>(request));
    if (grown == nullptr)
    {
        lastError_ = kStreamOutOfMemory;
        return capacity_;
    }
    buffer_ = static_cast<uint8_t*>(grown);
    capacity_ = request;
    // cursor_ points into the buffer, so it must be re-derived after a move.
    SetCursor(cursorPosition_); // the buffer may have moved
    return capacity_;
}

bool TMemoryStream::Reserve(int32_t capacity)
{
    // Clamping means a request above the maximum reserves only the maximum and still reports true.
    if (maximumSize_ > 0)
        capacity = std::min(capacity, maximumSize_);
    if (capacity <= capacity_)
        return true;
    // A negative growth step marks a buffer that may never grow.
    if (growthStep_ < 0)
        return false;
    // Reserving is a query, so whatever error MakeRoom records is discarded and the previous one
    // restored.
    const int error = lastError_;
    const bool reserved = MakeRoom(capacity, capacity) >= capacity;
    lastError_ = error;
    return reserved;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count)
{
    lastError_ = kStreamOk;
    // A position at or past the end, which Seek allows, reads nothing.
    if (count <= 0 || position_ < 0 || position_ >= size_)
        return 0;
    const int32_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, buffer_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count)
{
    lastError_ = kStreamOk;
    if (count <= 0 || position_ < 0)
        return 0;
    // Computed in 64 bits so that a position near INT32_MAX plus count cannot overflow.
    const int64_t end = static_cast<int64_t>(position_) + count;
    int64_t room = capacity_;
    if (end > capacity_)
    {
        if (growthStep_ < 0)
        {
            lastError_ = kStreamCannotGrow;
            return 0;
        }
        // A positive step is added as is; zero means half the end, at least 8192. Example: an
        // empty stream written with 100 bytes asks for 8292, and a write ending at 40000 asks for
        // 60000.
        const int64_t step = growthStep_ > 0 ? growthStep_ : std::max<int64_t>(end / 2, 8192);
        const auto needed = static_cast<int32_t>(std::min<int64_t>(end, INT32_MAX));
        const auto request = static_cast<int32_t>(std::min<int64_t>(end + step, INT32_MAX));
        room = MakeRoom(needed, request);
    }
    // When growth fell short only the bytes that fit are written, possibly none.
    const auto written = static_cast<int32_t>(std::clamp<int64_t>(room - position_, 0, count));
    if (written == 0)
        return 0;
    // Bytes between the old end and a position sought past it read back as zero.
    if (position_ > size_)
        std::memset(buffer_ + size_, 0, static_cast<size_t>(position_ - size_));
    std::memcpy(buffer_ + position_, buffer, static_cast<size_t>(written));
    position_ += written;
    size_ = std::max(size_, position_);
    return written;
}

int64_t TMemoryStream::Seek(int64_t offset, int origin)
{
    lastError_ = kStreamOk;
    // A rejected seek returns -1 and leaves the position unchanged.
    const int64_t target = ResolveSeek(offset, origin, position_, size_);
    if (target >= 0)
        position_ = static_cast<int32_t>(target);
    return target;
}

void TMemoryStream::SetSize(int64_t size)
{
    lastError_ = kStreamOk;
    if (size < 0 || size > INT32_MAX)
        throw EStreamError("Error setting stream size");
    const auto wanted = static_cast<int32_t>(size);
    // A fixed buffer (negative step) cannot grow past its capacity, and growing here is exact,
    // without a step.
    if (wanted > capacity_ && (growthStep_ < 0 || MakeRoom(wanted, wanted) < wanted))
        throw EStreamError("Error setting stream size");
    if (wanted > size_)
        std::memset(buffer_ + size_, 0, static_cast<size_t>(wanted - size_));
    size_ = wanted;
    // Shrinking pulls the position back to the new end.
    position_ = std::min(position_, size_);
    // The cursor may now lie past the end, which clears it.
    SetCursor(cursorPosition_);
}

void TMemoryStream::SetCursor(int64_t position)
{
    // The cursor exists only on a stored byte; -1 or any position outside the data clears it.
    if (position < 0 || position >= size_)
    {
        cursor_ = nullptr;
        cursorPosition_ = -1;
        return;
    }
    cursorPosition_ = position;
    cursor_ = buffer_ + position;
}

void TMemoryStream::NextByte()
{
    if (cursor_ == nullptr)
        return;
    // Stepping onto the end clears the cursor instead of pointing past the data.
    if (++cursorPosition_ < size_)
        ++cursor_;
    else
        SetCursor(-1);
}

void TMemoryStream::Clear()
{
    // The buffer and its capacity are kept; only size, position and cursor reset.
    lastError_ = kStreamOk;
    size_ = 0;
    position_ = 0;
    SetCursor(-1);
}

std::string TMemoryStream::AsString() const
{
    return size_ > 0 ? std::string(reinterpret_cast<const char*>(buffer_), static_cast<size_t>(size_)) : std::string();
}

void TMemoryStream::SaveToStream(TStream& target) const
{
    // WriteBuffer throws if the target takes fewer than size_ bytes.
    target.WriteBuffer(buffer_, size_);
}

void TMemoryStream::LoadFromString(const std::string& text)
{
    Clear();
    if (text.size() > static_cast<size_t>(INT32_MAX))
        throw EStreamError("Error setting stream size");
    const auto length = static_cast<int32_t>(text.size());
    // Growing to exactly `length` first lets Write find room without adding a growth step; a
    // maximum below `length` throws here.
    if (length > 0 && MakeRoom(length, length) < length)
        throw EStreamError("Error setting stream size");
    Write(text.data(), length);
    // The write left the position at the end; the loaded text is read from its start.
    position_ = 0;
}

// --- TBlockStream --------------------------------------------------------------------------

TBlockStream::TBlockStream(int32_t blockSize, int32_t maximumSize)
{
    // A block size of zero or less is recorded and replaced by 1.
    if (blockSize <= 0)
    {
        AddKeypoint(kKeypointZeroBlockSize, kCodeZeroBlockSize);
        blockSize = 1;
    }
    blockSize_ = blockSize;
    if (maximumSize > 0)
    {
        // The maximum is rounded up to whole blocks: block 4096 and maximum 10000 give 3 blocks,
        // so 12288.
        const int64_t blocks = (static_cast<int64_t>(maximumSize) + blockSize - 1) / blockSize;
        maximumSize_ = static_cast<int32_t>(std::min<int64_t>(blocks * blockSize, INT32_MAX));
    }
}

TBlockStream::~TBlockStream() = default;

// Keeps exactly as many blocks as `needed` takes, rounded up (10000 bytes in 4096-byte blocks is
// 3), freeing any beyond. It returns Capacity(), capped at INT32_MAX.
int32_t TBlockStream::MakeRoom(int32_t needed)
{
    if (maximumSize_ > 0 && needed > maximumSize_)
    {
        needed = maximumSize_;
        lastError_ = kStreamLimitReached;
    }
    const size_t wanted =
        (static_cast<size_t>(needed) + static_cast<size_t>(blockSize_) - 1) / static_cast<size_t>(blockSize_);
    if (blocks_.size() > wanted)
        blocks_.resize(wanted);
    while (blocks_.size() < wanted)
    {
        // A failed allocation stops growth with the blocks already added; the caller sees the
        // smaller capacity.
        std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(blockSize_)]);
        if (!block)
        {
            lastError_ = kStreamOutOfMemory;
            break;
        }
        blocks_.push_back(std::move(block));
    }
    return static_cast<int32_t>(std::min<int64_t>(Capacity(), INT32_MAX));
}

int32_t TBlockStream::Read(void* buffer, int32_t count)
{
    lastError_ = kStreamOk;
    if (count <= 0 || position_ < 0 || position_ >= size_)
        return 0;
    const int32_t total = std::min(count, size_ - position_);
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < total)
    {
        // Each piece stays within one block: with block 4096, reading 200 bytes at 4000 takes 96
        // from block 0 and 104 from block 1.
        const int32_t offset = position_ % blockSize_;
        const int32_t n = std::min(total - done, blockSize_ - offset);
        std::memcpy(out + done, blocks_[static_cast<size_t>(position_ / blockSize_)].get() + offset,
                    static_cast<size_t>(n));
        done += n;
        position_ += n;
    }
    return total;
}

int32_t TBlockStream::Write(const void* buffer, int32_t count)
{
    lastError_ = kStreamOk;
    if (count <= 0 || position_ < 0)
        return 0;
    const int64_t end = static_cast<int64_t>(position_) + count;
    int64_t room = Capacity();
    // Blocks are asked for only when the write passes the end of the data.
    if (end > size_)
        room = MakeRoom(static_cast<int32_t>(std::min<int64_t>(end, INT32_MAX)));
    // Limited to the room obtained, so a limit or allocation failure yields a partial count or 0.
    const auto total = static_cast<int32_t>(std::clamp<int64_t>(room - position_, 0, count));
    if (total == 0)
        return 0;
    // Bytes of a gap between the old end and the position read back as zero.
    for (int32_t gap = size_; gap < position_;)
    {
        const int32_t offset = gap % blockSize_;
        const int32_t n = std::min(position_ - gap, blockSize_ - offset);
        std::memset(blocks_[static_cast<size_t>(gap / blockSize_)].get() + offset, 0, static_cast<size_t>(n));
        gap += n;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < total)
    {
        const int32_t offset = position_ % blockSize_;
        const int32_t n = std::min(total - done, blockSize_ - offset);
        std::memcpy(blocks_[static_cast<size_t>(position_ / blockSize_)].get() + offset, in + done,
                    static_cast<size_t>(n));
        done += n;
        position_ += n;
    }
    if (position_ > size_)
    {
        size_ = position_;
        SetCursor(cursorPosition_); // the current block may now reach further
    }
    return total;
}

int64_t TBlockStream::Seek(int64_t offset, int origin)
{
    lastError_ = kStreamOk;
    const int64_t target = ResolveSeek(offset, origin, position_, size_);
    if (target >= 0)
        position_ = static_cast<int32_t>(target);
    return target;
}

void TBlockStream::SetSize(int64_t size)
{
    lastError_ = kStreamOk;
    if (size < 0 || size > INT32_MAX)
        throw EStreamError("Error setting stream size");
    const auto wanted = static_cast<int32_t>(size);
    // When shrinking, this frees the blocks beyond the new size.
    if (MakeRoom(wanted) < wanted)
        throw EStreamError("Error setting stream size");
    // Newly exposed bytes are zeroed; blocks may hold old data from before a shrink.
    for (int32_t fill = size_; fill < wanted;)
    {
        const int32_t offset = fill % blockSize_;
        const int32_t n = std::min(wanted - fill, blockSize_ - offset);
        std::memset(blocks_[static_cast<size_t>(fill / blockSize_)].get() + offset, 0, static_cast<size_t>(n));
        fill += n;
    }
    size_ = wanted;
    // Shrinking pulls the position back to the new end.
    position_ = std::min(position_, size_);
    SetCursor(cursorPosition_);
}

void TBlockStream::SetCursor(int64_t position)
{
    if (position < 0 || position >= size_)
    {
        cursor_ = nullptr;
        blockEnd_ = nullptr;
        cursorPosition_ = -1;
        return;
    }
    // blockEnd_ marks the last valid byte of the current block plus one: with block 4096 and size
    // 5000, position 4500 is block 1 at offset 404, and blockEnd_ lies 904 bytes into block 1.
    const auto index = static_cast<size_t>(position / blockSize_);
    const auto offset = static_cast<int32_t>(position % blockSize_);
    const int64_t blockStart = position - offset;
    const auto inBlock = static_cast<int32_t>(std::min<int64_t>(blockSize_, size_ - blockStart));
    cursorPosition_ = position;
    cursor_ = blocks_[index].get() + offset;
    blockEnd_ = blocks_[index].get() + inBlock;
}

void TBlockStream::NextByte()
{
    if (cursor_ == nullptr)
        return;
    ++cursorPosition_;
    // Reaching blockEnd_ re-derives the cursor, which moves it into the next block or clears it at
    // the end of the data.
    if (++cursor_ == blockEnd_)
        SetCursor(cursorPosition_);
}

void TBlockStream::Clear()
{
    lastError_ = kStreamOk;
    // Unlike TMemoryStream::Clear, this frees all storage.
    blocks_.clear();
    size_ = 0;
    position_ = 0;
    SetCursor(-1);
}

std::string TBlockStream::AsString() const
{
    std::string text;
    text.reserve(static_cast<size_t>(size_));
    // Copies whole blocks in order, with the last one cut to the data size.
    for (int32_t done = 0; done < size_;)
    {
        const int32_t n = std::min(blockSize_, size_ - done);
        text.append(reinterpret_cast<const char*>(blocks_[static_cast<size_t>(done / blockSize_)].get()),
                    static_cast<size_t>(n));
        done += n;
    }
    return text;
}

void TBlockStream::SaveToStream(TStream& target) const
{
    SaveToStream(target, 0);
}

void TBlockStream::SaveToStream(TStream& target, int64_t from) const
{
    // `from` is clamped: a negative value writes everything, one past the end writes nothing. The
    // first piece may start mid-block.
    for (auto done = static_cast<int32_t>(std::clamp<int64_t>(from, 0, size_)); done < size_;)
    {
        const int32_t offset = done % blockSize_;
        const int32_t n = std::min(blockSize_ - offset, size_ - done);
        target.WriteBuffer(blocks_[static_cast<size_t>(done / blockSize_)].get() + offset, n);
        done += n;
    }
}

} // namespace wardlark
