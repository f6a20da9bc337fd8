#pragma once

// Golden byte images of stored records. Each image under tests/golden/ holds the bytes that a
// record with every stored field set must write; the images were taken once and never change
// with the code, so any change to what a record puts on disk fails its test.

#include "config/unitNamedObject.h"
#include "support/unitStreams.h"
#include "testFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace wardlark::test
{

inline std::string GoldenPath(const std::string& name)
{
    return std::string(WARDLARK_SOURCE_DIR) + "tests/golden/" + name;
}

// The bytes a record saves.
inline std::string SavedBytes(const TNamedObject& record)
{
    TMemoryStream stream;
    record.SaveToStream(stream);
    return stream.AsString();
}

// "offset N: <hex of up to 8 bytes> / <hex>" for the first byte where two images differ.
inline std::string FirstDifference(const std::string& actual, const std::string& expected)
{
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    const auto hex = [at](const std::string& bytes)
    {
        std::string text;
        for (size_t i = at; i < bytes.size() && i < at + 8; ++i)
        {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02X ", static_cast<unsigned>(static_cast<uint8_t>(bytes[i])));
            text += byte;
        }
        return text;
    };
    return "first difference at offset " + std::to_string(at) + ": " + hex(actual) + "/ expected " + hex(expected);
}

// The typed values of a record's bytes (tag, length and payload each), for comparing records
// value by value without knowing their fields. A value cut short ends the list.
inline std::vector<std::string> TypedValuesOf(const std::string& bytes)
{
    std::vector<std::string> values;
    size_t at = 0;
    while (at + 5 <= bytes.size())
    {
        uint32_t length = 0;
        for (int i = 4; i >= 1; --i)
            length = length << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
        if (length > bytes.size() - at - 5)
            break;
        values.push_back(bytes.substr(at, 5 + length));
        at += 5 + length;
    }
    return values;
}

// Checks a record class against its golden image `name`:
// - `full`, which sets every stored field to something other than a new record's value, saves
//   exactly the image, and StreamSize counts its bytes;
// - a new record reads the image to its end and saves it back unchanged;
// - a copy made by Assign saves the image too, and Clear returns the copy to a new record.
template <class Record>
void ExpectGoldenImage(const Record& full, const std::string& name)
{
    SCOPED_TRACE(name);
    const std::string image = ReadWholeFile(GoldenPath(name));
    ASSERT_FALSE(image.empty()) << "no golden image at " << GoldenPath(name);
    const Record fresh;
    const std::string freshBytes = SavedBytes(fresh);

    // Every value of the image differs from a new record's, so a field that a load skips or a
    // copy forgets cannot hide behind its default.
    const std::vector<std::string> values = TypedValuesOf(image);
    const std::vector<std::string> freshValues = TypedValuesOf(freshBytes);
    ASSERT_EQ(values.size(), freshValues.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NE(values[i], freshValues[i]) << "value " << i << " of the image is a new record's";

    const std::string saved = SavedBytes(full);
    EXPECT_TRUE(saved == image) << FirstDifference(saved, image);
    EXPECT_EQ(full.StreamSize(), static_cast<int64_t>(image.size()));

    Record loaded;
    TMemoryStream stream;
    stream.LoadFromString(image);
    loaded.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), stream.Size());
    const std::string again = SavedBytes(loaded);
    EXPECT_TRUE(again == image) << FirstDifference(again, image);
    EXPECT_EQ(loaded.StreamSize(), static_cast<int64_t>(image.size()));

    Record copy;
    copy.Assign(loaded);
    const std::string copied = SavedBytes(copy);
    EXPECT_TRUE(copied == image) << FirstDifference(copied, image);
    copy.Clear();
    const std::string cleared = SavedBytes(copy);
    EXPECT_TRUE(cleared == freshBytes) << FirstDifference(cleared, freshBytes);
    EXPECT_EQ(fresh.StreamSize(), static_cast<int64_t>(freshBytes.size()));
}

// A fuzz seed under fuzz/seeds/ is `prefix` followed by the golden image `name`, so that the
// fuzzers start from a record with every field set.
inline void ExpectFuzzSeed(const std::string& seed, const std::string& prefix, const std::string& name)
{
    const std::string path = std::string(WARDLARK_SOURCE_DIR) + "fuzz/seeds/" + seed;
    const std::string bytes = ReadWholeFile(path);
    const std::string expected = prefix + ReadWholeFile(GoldenPath(name));
    EXPECT_TRUE(bytes == expected) << path << " is not the golden image " << name << ": "
                                   << FirstDifference(bytes, expected);
}

} // namespace wardlark::test
