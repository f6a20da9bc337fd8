/*
 * Serializes a failure record as the named object's fields followed by a fixed table of typed
 * values, and lets a failure list create such records while reading. The one table drives
 * clearing, copying, sizing, writing and reading, so all five agree on which fields exist and in
 * what order.
 */
#include "config/unitFailure.h"

#include "config/unitRecordFields.h"

namespace wardlark
{

namespace
{

// The stream order after ID and Name.
// clang-format off
constexpr TRecordFields kFields{
    fields::Integer(&TFailure::Status),
    fields::Double(&TFailure::Time),
    fields::Integer(&TFailure::StartTime),
    fields::Text(&TFailure::MonitorUIN),
    fields::Text(&TFailure::MonitorName),
    fields::WideText(&TFailure::Reason),
    fields::WideText(&TFailure::CheckLog),
    fields::Text(&TFailure::Reserved),
};
// clang-format on

} // namespace

void TFailure::Clear()
{
    TNamedObject::Clear();
    kFields.Reset(*this);
}

void TFailure::Assign(const TNamedObject& other)
{
    TNamedObject::Assign(other);
    // A named object that is not a failure hands over only its base fields; this record's own
    // fields keep their values.
    if (const auto* failure = dynamic_cast<const TFailure*>(&other))
        kFields.Copy(*this, *failure);
}

int64_t TFailure::StreamSize() const
{
    return TNamedObject::StreamSize() + kFields.Size(*this);
}

void TFailure::SaveToStream(TStream& stream) const
{
    TNamedObject::SaveToStream(stream);
    kFields.Write(stream, *this);
}

void TFailure::LoadFromStream(TStream& stream)
{
    TNamedObject::LoadFromStream(stream);
    kFields.Read(stream, *this);
}

int TFailureList::LoadFromStream(TStream& stream, int count)
{
    return ReadRecords(stream, count);
}

std::unique_ptr<TNamedObject> TFailureList::CreateItem() const
{
    return std::make_unique<TFailure>();
}

} // namespace wardlark
