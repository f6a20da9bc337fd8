/*
 * Records keypoints as fixed-size little-endian records of identifier, run stamp, thread, negative
 * code and time in an in-memory buffer that is appended to a file. One process-wide state behind a
 * mutex holds the file name, the buffer and an occurrence table. InitKeypoints must set a name and
 * a buffer before AddKeypoint keeps anything. The buffer is flushed when it fills, when the flush
 * interval has passed or on request, and FinishKeypoints flushes and switches recording off.
 * TItems is a sorted, bounded table of identifiers with per-identifier counts, searched by binary
 * search with a memo of the last lookup.
 */
#include "support/unitKeypoint.h"

#include "support/unitDateRoutines.h"
#include "support/unitFileStream.h"
#include "support/unitMutex.h"
#include "support/unitSystem.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>

namespace wardlark
{

namespace
{

// Up to 10 tries 10 ms apart, so a flush sleeps at most 90 ms on a file that another writer holds
// locked.
constexpr int kOpenAttempts = 10;
constexpr int kOpenDelayMs = 10;
constexpr int kFinishWaitMs = 100;

struct TKeypointState
{
    TMutex lock;
    // Empty while recording is off; set only together with a buffer.
    std::string fileName GUARDED_BY(lock);
    std::unique_ptr<uint8_t[]> buffer GUARDED_BY(lock);
    int32_t capacity GUARDED_BY(lock) = 0;
    int32_t count GUARDED_BY(lock) = 0;
    uint32_t flushInterval GUARDED_BY(lock) = 0;
    // 0 at start, so that the first keypoint of a run is written at once.
    uint32_t lastFlushTick GUARDED_BY(lock) = 0;
    // Set once when the state is built, so every record of one process carries the same run stamp.
    const uint32_t runStamp = TickCount();
    TItems items GUARDED_BY(lock);
};

TKeypointState& State()
{
    // Never destroyed: threads may still record while static objects are torn down at exit.
    static auto* state = new TKeypointState();
    return *state;
}

// Stores the value low byte first on any host; for example, 0x11223344 becomes 44 33 22 11.
void PutUint32(uint8_t* target, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        target[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutUint64(uint8_t* target, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        target[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Cuts off whatever ExtractFileExt reports and appends `extension`; with no extension found, it is
// simply appended.
std::string ChangeFileExt(const std::string& name, const std::string& extension)
{
    const std::string old = ExtractFileExt(name);
    return name.substr(0, name.size() - old.size()) + extension;
}

void FlushLocked(TKeypointState& state) REQUIRES(state.lock)
{
    if (state.count == 0 || state.fileName.empty() || !state.buffer)
        return;
    const auto file = TryOpenFile(state.fileName, TFileMode::OpenOrCreate, kOpenAttempts, kOpenDelayMs);
    // While the file stays locked, the records stay buffered for a later flush.
    if (!file)
        return;
    // The size before the write is kept so that a failed or short write can be cut back to it.
    const int64_t size = file->Size();
    const int32_t bytes = state.count * kKeypointRecordSize;
    // Only when the seek lands exactly at the old size and all bytes go out is the buffer emptied;
    // for example, 5 records must write 5 * kKeypointRecordSize bytes.
    if (file->Seek(0, soEnd) == size && file->Write(state.buffer.get(), bytes) == bytes)
    {
        state.lastFlushTick = TickCount();
        state.count = 0;
        return;
    }
    // A reader finds records by the file size alone, so a partial record must not stay behind.
    try
    {
        // A failure here is ignored, and the records stay buffered either way.
        file->SetSize(size);
    }
    catch (...)
    {
    }
}

} // namespace

void InitKeypoints(const std::string& fileName, int32_t capacity, uint32_t flushIntervalMs) noexcept
{
    try
    {
        TKeypointState& state = State();
        const TMutexLock guard(state.lock);
        // Records still buffered go to the old file before the settings are dropped.
        FlushLocked(state);
        state.fileName.clear();
        state.buffer.reset();
        state.capacity = 0;
        state.count = 0;

        std::string folder = ExtractFilePath(fileName);
        if (folder.empty())
            folder = ProgramFolder();
        std::string name = ExtractFileName(fileName);
        if (name.empty())
            name = ChangeFileExt(ExtractFileName(ProgramPath()), ".key");
        // Every early return from here on leaves recording off, since the state is already
        // cleared.
        if (!ForceDirectories(folder))
            return;

        capacity = std::clamp(capacity, kKeypointMinCapacity, kKeypointMaxCapacity);
        std::unique_ptr<uint8_t[]> buffer(
            new (std::nothrow) uint8_t[static_cast<size_t>(capacity) * static_cast<size_t>(kKeypointRecordSize)]);
        if (!buffer)
            return;
        std::string path = folder + name;

        state.buffer = std::move(buffer);
        state.capacity = capacity;
        state.flushInterval = flushIntervalMs;
        state.fileName = std::move(path);
    }
    catch (...)
    {
    }
}

void AddKeypoint(uint32_t id, int32_t code, uint16_t maxRepeats) noexcept
{
    // Only negative codes are recorded; zero and positive codes return at once.
    if (code >= 0)
        return;
    try
    {
        // Taken before the lock so that threads recording at once hold it for a copy only.
        const uint32_t thread = DiagnosticThreadId();
        // The exact bits of Now() are stored, so no precision is lost in the record.
        const uint64_t time = std::bit_cast<uint64_t>(Now());
        TKeypointState& state = State();
        const TMutexLock guard(state.lock);
        if (state.fileName.empty() || !state.buffer)
            return;
        // The occurrence table is consulted under the lock, so a limit holds from any thread.
        if (maxRepeats > 0)
        {
            // When the table is full, FindOrAdd returns -1 and the keypoint is recorded without a
            // limit.
            const int32_t index = state.items.FindOrAdd(id);
            if (index >= 0)
            {
                const uint16_t seen = state.items.CountAt(index);
                // Example: maxRepeats 3 lets the first three occurrences of an identifier through
                // and drops the fourth onwards, while maxRepeats 0 never limits.
                if (seen >= maxRepeats)
                    return;
                state.items.SetCountAt(index, static_cast<uint16_t>(seen + 1));
            }
        }
        // If flushing a full buffer fails, the new keypoint is dropped and the buffered ones are
        // kept.
        if (state.count >= state.capacity)
        {
            FlushLocked(state);
            if (state.count >= state.capacity)
                return;
        }

        uint8_t* record =
            state.buffer.get() + static_cast<size_t>(state.count) * static_cast<size_t>(kKeypointRecordSize);
        PutUint32(record, id);
        PutUint32(record + 4, state.runStamp);
        PutUint32(record + 8, thread);
        PutUint32(record + 12, static_cast<uint32_t>(code));
        PutUint64(record + 16, time);
        ++state.count;

        // The subtraction is unsigned, so the elapsed ticks stay right when TickCount wraps
        // around.
        if (state.count >= state.capacity || TickCount() - state.lastFlushTick > state.flushInterval)
            FlushLocked(state);
    }
    catch (...)
    {
    }
}

void FlushKeypoints() noexcept
{
    try
    {
        TKeypointState& state = State();
        const TMutexLock guard(state.lock);
        FlushLocked(state);
    }
    catch (...)
    {
    }
}

void FinishKeypoints() noexcept
{
    try
    {
        SleepMs(kFinishWaitMs);
        TKeypointState& state = State();
        const TMutexLock guard(state.lock);
        FlushLocked(state);
        state.fileName.clear();
        state.buffer.reset();
        state.capacity = 0;
        state.count = 0;
        // Unlike InitKeypoints, this also forgets the repeat counts, so limits start anew.
        state.items.Clear();
    }
    catch (...)
    {
    }
}

uint32_t KeypointRunStamp() noexcept
{
    try
    {
        // runStamp is const after construction, so it is read without the lock.
        return State().runStamp;
    }
    catch (...)
    {
        return 0;
    }
}

std::string KeypointFileName() noexcept
{
    try
    {
        TKeypointState& state = State();
        const TMutexLock guard(state.lock);
        // An empty result means recording is off.
        return state.fileName;
    }
    catch (...)
    {
        return {};
    }
}

TItems::TItems(int32_t byteSize)
{
    // The size is rounded down to whole entries and then clamped; for example, 3 * kEntrySize + 1
    // becomes 3 * kEntrySize before the clamp.
    byteSize = std::clamp(byteSize - byteSize % kEntrySize, kMinBytes, kMaxBytes);
    capacity_ = byteSize / kEntrySize;
    entries_.reserve(static_cast<size_t>(capacity_));
}

int32_t TItems::Search(uint32_t id, bool& found)
{
    // A repeated lookup of the same identifier answers from the memo without searching.
    if (lastValid_ && lastId_ == id)
    {
        found = lastFound_;
        return lastIndex_;
    }
    int32_t low = 0;
    int32_t high = Count() - 1;
    found = false;
    while (low <= high)
    {
        const int32_t middle = low + (high - low) / 2;
        const uint32_t middleId = entries_[static_cast<size_t>(middle)].id;
        if (middleId < id)
            low = middle + 1;
        else if (middleId > id)
            high = middle - 1;
        else
        {
            // On a miss, low ends at the insertion point that keeps the table sorted; for example,
            // ids 2, 5, 9 searched for 6 give 2.
            low = middle;
            found = true;
            break;
        }
    }
    lastValid_ = true;
    lastId_ = id;
    lastIndex_ = low;
    lastFound_ = found;
    return low;
}

int32_t TItems::Find(uint32_t id)
{
    bool found = false;
    const int32_t index = Search(id, found);
    return found ? index : -1;
}

int32_t TItems::FindOrAdd(uint32_t id)
{
    bool found = false;
    const int32_t index = Search(id, found);
    if (found)
        return index;
    // A full table refuses new identifiers with -1, but known ones are still found.
    if (Count() >= capacity_)
        return -1;
    entries_.insert(entries_.begin() + index, TEntry{id, 0});
    // The search just remembered this identifier as missing at this very position.
    lastFound_ = true;
    return index;
}

void TItems::Clear()
{
    entries_.clear();
    // Dropping the memo with the entries means the next search cannot answer with an index into
    // the emptied table.
    lastValid_ = false;
}

} // namespace wardlark
