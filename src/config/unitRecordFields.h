#pragma once

#include "config/unitDataStreaming.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace wardlark
{

// The one list of a record's fields. A record names each of its fields once, in stream order,
// with the typed value it is stored as; writing, reading, counting bytes, copying and resetting
// to a new record's values all walk that list, so that no field can be written but not read,
// or read but not copied:
//
//   constexpr TRecordFields kFields{
//       fields::Integer(&TFailure::Status),
//       fields::Double(&TFailure::Time),
//       fields::Text(&TFailure::MonitorUIN),  // 8-bit text
//       fields::WideText(&TFailure::Reason),  // UTF-16 text
//   };
//
//   void TFailure::SaveToStream(TStream& stream) const
//   {
//       TNamedObject::SaveToStream(stream);
//       kFields.Write(stream, *this);
//   }
//
// The list holds the fields the class itself adds; the base class streams its own first.
//
// Kinds of entries:
// - Integer: an int32_t; a uint32_t keeps its 32 bits; a bool is written as 0 or 1 and any
//   stored number other than 0 reads as set.
// - Double, Text (8-bit, the bytes unchanged), WideText (stored as UTF-16, see
//   WriteTypedWideString).
// - A std::array member stores its elements one after another, each as the entry says.
// - Text(&T::Getter, &T::Setter): a text that the record keeps behind a setter (which keeps
//   state derived from it); reading and copying go through the setter.
// - Transient: a member kept in memory only; copied and reset, never streamed.
//
// Groups: every entry belongs to a group (a bit), kDefaultFieldGroup unless it names another;
// Copy and Reset take a mask of groups, so that a record can copy or reset a part of its
// fields (a monitor's status apart from its configuration).
//
// Thread safety: a list is constant; its operations touch only the records given to them.

inline constexpr unsigned kDefaultFieldGroup = 1;
inline constexpr unsigned kAllFieldGroups = ~0u;

namespace fields
{

// How a value is stored: Size, Write and Read of one value of each member type it takes.
struct TIntegerCodec
{
    template <class T>
    static int64_t Size(const T&)
    {
        return kTypedIntegerSize;
    }
    static void Write(TStream& stream, int32_t value) { WriteTypedInteger(stream, value); }
    static void Write(TStream& stream, uint32_t value) { WriteTypedInteger(stream, static_cast<int32_t>(value)); }
    static void Write(TStream& stream, bool value) { WriteTypedInteger(stream, value ? 1 : 0); }
    static void Read(TStream& stream, int32_t& value) { value = ReadTypedInteger(stream); }
    static void Read(TStream& stream, uint32_t& value) { value = static_cast<uint32_t>(ReadTypedInteger(stream)); }
    static void Read(TStream& stream, bool& value) { value = ReadTypedInteger(stream) != 0; }
};

struct TDoubleCodec
{
    static int64_t Size(double) { return kTypedDoubleSize; }
    static void Write(TStream& stream, double value) { WriteTypedDouble(stream, value); }
    static void Read(TStream& stream, double& value) { value = ReadTypedDouble(stream); }
};

struct TTextCodec
{
    static int64_t Size(const std::string& value) { return TypedStringSize(value); }
    static void Write(TStream& stream, const std::string& value) { WriteTypedString(stream, value); }
    static void Read(TStream& stream, std::string& value) { value = ReadTypedString(stream); }
};

struct TWideTextCodec
{
    static int64_t Size(const std::string& value) { return TypedWideStringSize(value); }
    static void Write(TStream& stream, const std::string& value) { WriteTypedWideString(stream, value); }
    static void Read(TStream& stream, std::string& value) { value = ReadTypedWideString(stream); }
};

// Occupies no bytes: the member lives in memory only.
struct TTransientCodec
{
    template <class T>
    static int64_t Size(const T&)
    {
        return 0;
    }
    template <class T>
    static void Write(TStream&, const T&)
    {
    }
    template <class T>
    static void Read(TStream&, T&)
    {
    }
};

template <class T>
struct TIsArray : std::false_type
{
};
template <class T, size_t N>
struct TIsArray<std::array<T, N>> : std::true_type
{
};

// Calls `action` with `value`, or with each element of an array in order.
template <class T, class Action>
void ForEachValue(T& value, Action&& action)
{
    if constexpr (TIsArray<std::remove_const_t<T>>::value)
    {
        for (auto& element : value)
            action(element);
    }
    else
        action(value);
}

// An entry for a data member (of the record or of one of its bases).
template <class Codec, class Class, class T>
struct TMemberField
{
    T Class::*member;
    unsigned group;

    template <class Record>
    int64_t Size(const Record& record) const
    {
        int64_t size = 0;
        ForEachValue(record.*member, [&size](const auto& value) { size += Codec::Size(value); });
        return size;
    }
    template <class Record>
    void Write(TStream& stream, const Record& record) const
    {
        ForEachValue(record.*member, [&stream](const auto& value) { Codec::Write(stream, value); });
    }
    template <class Record>
    void Read(TStream& stream, Record& record) const
    {
        ForEachValue(record.*member, [&stream](auto& value) { Codec::Read(stream, value); });
    }
    template <class Record>
    void Copy(Record& to, const Record& from) const
    {
        to.*member = from.*member;
    }
};

// An entry for a value behind a getter and a setter.
template <class Codec, class Class, class T>
struct TPropertyField
{
    const T& (Class::*get)() const;
    void (Class::*set)(T);
    unsigned group;

    template <class Record>
    int64_t Size(const Record& record) const
    {
        return Codec::Size((record.*get)());
    }
    template <class Record>
    void Write(TStream& stream, const Record& record) const
    {
        Codec::Write(stream, (record.*get)());
    }
    template <class Record>
    void Read(TStream& stream, Record& record) const
    {
        T value{};
        Codec::Read(stream, value);
        (record.*set)(std::move(value));
    }
    template <class Record>
    void Copy(Record& to, const Record& from) const
    {
        (to.*set)((from.*get)());
    }
};

template <class Class, class T>
constexpr TMemberField<TIntegerCodec, Class, T> Integer(T Class::*member, unsigned group = kDefaultFieldGroup)
{
    return {member, group};
}

template <class Class, class T>
constexpr TMemberField<TDoubleCodec, Class, T> Double(T Class::*member, unsigned group = kDefaultFieldGroup)
{
    return {member, group};
}

template <class Class, class T>
constexpr TMemberField<TTextCodec, Class, T> Text(T Class::*member, unsigned group = kDefaultFieldGroup)
{
    return {member, group};
}

template <class Class, class T>
constexpr TPropertyField<TTextCodec, Class, T> Text(const T& (Class::*get)() const, void (Class::*set)(T),
                                                    unsigned group = kDefaultFieldGroup)
{
    return {get, set, group};
}

template <class Class, class T>
constexpr TMemberField<TWideTextCodec, Class, T> WideText(T Class::*member, unsigned group = kDefaultFieldGroup)
{
    return {member, group};
}

template <class Class, class T>
constexpr TMemberField<TTransientCodec, Class, T> Transient(T Class::*member, unsigned group = kDefaultFieldGroup)
{
    return {member, group};
}

} // namespace fields

template <class... Fields>
class TRecordFields
{
public:
    constexpr explicit TRecordFields(Fields... fields) : fields_(fields...) {}

    // Bytes the fields occupy in a stream.
    template <class Record>
    int64_t Size(const Record& record) const
    {
        return std::apply([&record](const auto&... field) { return (int64_t{0} + ... + field.Size(record)); }, fields_);
    }

    // Writes the fields in list order. A short write throws EStreamError.
    template <class Record>
    void Write(TStream& stream, const Record& record) const
    {
        std::apply([&](const auto&... field) { (field.Write(stream, record), ...); }, fields_);
    }

    // Reads the fields in list order. A short or mistyped value throws EStreamError; the fields
    // read before it keep their new values.
    template <class Record>
    void Read(TStream& stream, Record& record) const
    {
        std::apply([&](const auto&... field) { (field.Read(stream, record), ...); }, fields_);
    }

    // Copies the fields of the groups in `groups` from `from`.
    template <class Record>
    void Copy(Record& to, const Record& from, unsigned groups = kAllFieldGroups) const
    {
        const auto copy = [&](const auto& field)
        {
            if ((field.group & groups) != 0)
                field.Copy(to, from);
        };
        std::apply([&copy](const auto&... field) { (copy(field), ...); }, fields_);
    }

    // Gives the fields of the groups in `groups` a new record's values (its member
    // initialisers and constructor).
    template <class Record>
    void Reset(Record& record, unsigned groups = kAllFieldGroups) const
    {
        const Record defaults{};
        Copy(record, defaults, groups);
    }

private:
    std::tuple<Fields...> fields_;
};

} // namespace wardlark
