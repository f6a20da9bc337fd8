/*
 * Implements the persistent record base and its owning list. One field table, kNamedFields, drives
 * the reset, copy, size and stream reading and writing of ID, Name and Tag, so these operations
 * agree on the field set. The list owns its records through unique_ptr in insertion order and
 * routes adds, removals, clears, saves and loads through Notify, where subscribers may veto or
 * take over records. TListBracket wraps saves and loads and sets the saving_ or loading_ flag that
 * the public entry points check.
 */
#include "config/unitNamedObject.h"

#include "config/unitDataStreaming.h"
#include "config/unitRecordFields.h"
#include "support/unitFileStream.h"

#include <algorithm>

namespace wardlark
{

namespace
{

// A save or load in progress: sets the list's flag, sends the begin code and opens an update;
// the end closes the update, clears the flag and sends the end code, also when an exception
// leaves the operation.
class TListBracket
{
public:
    // The flag is set before the begin code goes out, so subscribers told of the start already see
    // Saving() or Loading() true.
    TListBracket(TNamedObjectList& list, bool& flag, int beginCode, int endCode)
        : list_(list), flag_(flag), endCode_(endCode)
    {
        flag_ = true;
        list_.Notify(nullptr, beginCode);
        list_.BeginUpdate();
    }
    // The flag is cleared before the end code is sent. A subscriber that reacts to nfSaveEnd or
    // nfLoadEnd by starting another save or load is therefore not blocked by it.
    ~TListBracket()
    {
        list_.EndUpdate();
        flag_ = false;
        list_.Notify(nullptr, endCode_);
    }
    TListBracket(const TListBracket&) = delete;
    TListBracket& operator=(const TListBracket&) = delete;

private:
    TNamedObjectList& list_;
    bool& flag_;
    const int endCode_;
};

// The first values of every record; Tag in memory only. Owner is not a field of the record
// but its place in a list: Assign copies it, Clear leaves it.
// clang-format off
constexpr TRecordFields kNamedFields{
    fields::Integer(&TNamedObject::ID),
    fields::Text(&TNamedObject::Name),
    fields::Transient(&TNamedObject::Tag),
};
// clang-format on

} // namespace

// --- TNamedObject --------------------------------------------------------------------------

void TNamedObject::Clear()
{
    kNamedFields.Reset(*this);
}

void TNamedObject::Assign(const TNamedObject& other)
{
    Owner = other.Owner;
    CopyNamedFields(other);
}

void TNamedObject::CopyNamedFields(const TNamedObject& other)
{
    kNamedFields.Copy(*this, other);
}

int64_t TNamedObject::StreamSize() const
{
    return kNamedFields.Size(*this);
}

void TNamedObject::SaveToStream(TStream& stream) const
{
    kNamedFields.Write(stream, *this);
}

void TNamedObject::LoadFromStream(TStream& stream)
{
    kNamedFields.Read(stream, *this);
}

void TNamedObject::SaveToFile(const std::string& path) const
{
    TMemoryStream buffer(static_cast<int32_t>(StreamSize()));
    SaveToStream(buffer);
    buffer.SaveToFile(path, 1, 0);
}

void TNamedObject::LoadFromFile(const std::string& path)
{
    TFileStream file(path, TFileMode::ReadDenyWrite);
    LoadFromStream(file);
}

// --- TNamedObjectList ----------------------------------------------------------------------

TNamedObjectList::~TNamedObjectList()
{
    // Records go last to first, as Clear frees them, but nobody is told any more.
    while (!items_.empty())
        items_.pop_back();
}

TNamedObject* TNamedObjectList::Item(int index) const
{
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

int TNamedObjectList::Add(std::unique_ptr<TNamedObject>& record)
{
    // A null record sends nothing and reports naContinue; the rvalue overload then returns
    // nullptr.
    if (!record)
        return naContinue;
    // Only naTakeOver refuses here; after naStop the record is still added.
    if (Notify(record.get(), nfAdding) == naTakeOver)
        return naTakeOver;
    TNamedObject* added = record.get();
    added->Owner = this;
    items_.push_back(std::move(record));
    if (Notify(added, nfAdded) == naTakeOver)
    {
        added->Owner = nullptr;
        // The record is searched for again instead of being taken as the last entry, since an
        // nfAdded subscriber may have changed the list. If that subscriber already removed it,
        // nothing is handed back and `record` stays empty.
        const int index = IndexOf(added);
        if (index >= 0)
        {
            record = std::move(items_[static_cast<size_t>(index)]);
            items_.erase(items_.begin() + index);
        }
        return naTakeOver;
    }
    return naContinue;
}

TNamedObject* TNamedObjectList::Add(std::unique_ptr<TNamedObject>&& record)
{
    // A refused record ends up back in `held`, either refused at nfAdding or handed back after
    // nfAdded, and is freed when this returns.
    std::unique_ptr<TNamedObject> held = std::move(record);
    TNamedObject* raw = held.get();
    return Add(held) == naContinue ? raw : nullptr;
}

void TNamedObjectList::RemoveAt(size_t index)
{
    TNamedObject* record = items_[index].get();
    // The answer to nfRemoving is not checked, so only the answer to nfRemoved decides who frees
    // the record.
    Notify(record, nfRemoving);
    // A subscriber may have changed the list while told; find the record again.
    const int current = IndexOf(record);
    if (current < 0)
        return;
    std::unique_ptr<TNamedObject> taken = std::move(items_[static_cast<size_t>(current)]);
    items_.erase(items_.begin() + current);
    if (Notify(record, nfRemoved) == naTakeOver)
        static_cast<void>(taken.release()); // the subscriber owns it now
}

void TNamedObjectList::RemoveByID(int32_t id)
{
    // The loop stops at the first match because RemoveAt changes the vector; later records with
    // the same ID stay.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->ID == id)
        {
            RemoveAt(i);
            return;
        }
}

void TNamedObjectList::Remove(TNamedObject* record)
{
    const int index = IndexOf(record);
    if (index >= 0)
        RemoveAt(static_cast<size_t>(index));
}

void TNamedObjectList::Clear()
{
    // No per-record notices are sent, so no subscriber can take a record over; subscribers hear
    // only the one nfClear.
    while (!items_.empty())
        items_.pop_back();
    Notify(nullptr, nfClear);
}

TNamedObject* TNamedObjectList::FindByID(int32_t id) const
{
    for (const auto& item : items_)
        if (item->ID == id)
            return item.get();
    return nullptr;
}

TNamedObject* TNamedObjectList::FindByName(const std::string& name) const
{
    for (const auto& item : items_)
        if (item->Name == name)
            return item.get();
    return nullptr;
}

int TNamedObjectList::IndexOf(const TNamedObject* record) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == record)
            return static_cast<int>(i);
    return -1;
}

void TNamedObjectList::Subscribe(void* subscriber, TNotifyCallback callback)
{
    if (subscriber == nullptr || !callback)
        return;
    for (const auto& existing : subscribers_)
        if (existing.object == subscriber)
            return;
    subscribers_.push_back({subscriber, std::move(callback)});
}

int TNamedObjectList::Notify(TNamedObject* record, int code)
{
    int answer = naContinue;
    // A copy, so that a callback may subscribe or unsubscribe while it is told.
    const std::vector<TSubscriber> subscribers = subscribers_;
    for (const auto& subscriber : subscribers)
    {
        try
        {
            // Each answer replaces the previous one, and a throwing callback leaves the earlier
            // answer in place. Answers of naTakeOver then naContinue return naContinue, so a
            // takeover counts only from the last subscriber to answer.
            answer = subscriber.callback(subscriber.object, record, code);
        }
        catch (...)
        {
            continue;
        }
        if (answer == naStop)
            return naStop;
    }
    return answer;
}

void TNamedObjectList::BeginUpdate()
{
    if (updateCount_++ == 0)
        Notify(nullptr, nfBeginUpdate);
}

void TNamedObjectList::EndUpdate()
{
    if (updateCount_ == 0)
        return;
    if (--updateCount_ == 0)
        Notify(nullptr, nfEndUpdate);
}

int64_t TNamedObjectList::StreamSize() const
{
    int64_t size = 0;
    for (const auto& item : items_)
        size += item->StreamSize();
    return size;
}

void TNamedObjectList::WriteRecords(TStream& stream) const
{
    for (const auto& item : items_)
        item->SaveToStream(stream);
}

int TNamedObjectList::ReadRecords(TStream& stream, int count)
{
    int read = 0;
    // A negative count reads to the end of the stream; a positive count also stops there if the
    // stream holds fewer records.
    while ((count < 0 || read < count) && stream.Position() < stream.Size())
    {
        std::unique_ptr<TNamedObject> record = CreateItem();
        record->LoadFromStream(stream); // a failure frees the record and raises
        // A refused record stays in `record`, is freed at the end of the iteration and still
        // counts: three records with one refused return 3 and add 2.
        Add(record);
        ++read;
    }
    return read;
}

void TNamedObjectList::SaveToStream(TStream& stream)
{
    if (loading_)
        return;
    // A save nested inside a running one writes its records inline, without a second bracket or
    // notices.
    if (saving_)
    {
        WriteRecords(stream);
        return;
    }
    const TListBracket bracket(*this, saving_, nfSaveBegin, nfSaveEnd);
    WriteRecords(stream);
}

int TNamedObjectList::LoadFromStream(TStream& stream, int count)
{
    if (saving_)
        return 0;
    const TListBracket bracket(*this, loading_, nfLoadBegin, nfLoadEnd);
    return ReadRecords(stream, count);
}

void TNamedObjectList::SaveToFile(const std::string& path, int attempts, int delayMs)
{
    if (saving_ || loading_)
        return;
    const TListBracket bracket(*this, saving_, nfSaveBegin, nfSaveEnd);
    TMemoryStream buffer(static_cast<int32_t>(std::min<int64_t>(StreamSize(), INT32_MAX)));
    WriteRecords(buffer);
    SaveRecordFile(buffer, path, checksum_, attempts, delayMs);
}

int TNamedObjectList::LoadFromFile(const std::string& path, int attempts, int delayMs)
{
    if (saving_ || loading_)
        return 0;
    const TListBracket bracket(*this, loading_, nfLoadBegin, nfLoadEnd);
    // Clear runs inside the bracket, so nfClear comes between nfLoadBegin and nfLoadEnd; if
    // ReadRecordFile then throws, the list stays empty.
    Clear();
    const std::unique_ptr<TBlockStream> data = ReadRecordFile(path, checksum_, attempts, delayMs);
    return ReadRecords(*data, -1);
}

std::string TNamedObjectList::NotificationName(int code) const
{
    static const char* const kNames[] = {"None",     "Adding",  "Added", "Removing", "Removed",
                                         "Changing", "Changed", "Clear", "Refresh"};
    return code >= 0 && code < 9 ? kNames[code] : "Unknown";
}

std::unique_ptr<TNamedObject> TNamedObjectList::CreateItem() const
{
    // A list of a descendant class overrides this so that ReadRecords builds records whose
    // LoadFromStream reads their extra fields.
    return std::make_unique<TNamedObject>();
}

} // namespace wardlark
