#include "net/unitGzip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace wardlark;

namespace
{

std::string Gzip(const std::string& plain)
{
    TMemoryStream stream;
    stream.LoadFromString(plain);
    std::string error;
    EXPECT_TRUE(GzipEncodeInPlace(stream, error)) << error;
    return stream.AsString();
}

// Hands `data` to a decoder in pieces of `piece` bytes; the decoder's verdict and what it wrote.
struct TPushed
{
    bool ok = false;
    std::string error;
    std::string decoded;
};

TPushed Push(const std::string& data, std::size_t piece, int64_t cap)
{
    TMemoryStream target;
    TGzipPushDecoder decoder(target, cap);
    TPushed result;
    result.ok = true;
    for (std::size_t at = 0; at < data.size() && result.ok; at += piece)
        result.ok = decoder.Write(data.data() + at, std::min(piece, data.size() - at));
    result.ok = result.ok && decoder.Finish();
    result.error = decoder.Error();
    result.decoded = target.AsString();
    EXPECT_EQ(decoder.Decoded(), static_cast<int64_t>(result.decoded.size()));
    return result;
}

// Data decoded as it arrives gives the same content whatever the pieces are: members that
// follow each other, bytes after the last member, a piece boundary inside a header or the
// trailer, output that fills zlib's buffer exactly at the end of the input.
TEST(GzipPushDecoderTest, SameContentWhateverThePieces)
{
    std::string text;
    for (int i = 0; text.size() < 100000; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    const struct
    {
        const char* name;
        std::string data;
        std::string plain;
    } cases[] = {
        {"OneMember", Gzip(text), text},
        {"TwoMembers", Gzip(text.substr(0, 30000)) + Gzip(text.substr(30000)), text},
        {"TrailingBytes", Gzip("abc") + "not gzip at all", "abc"},
        {"ExactlyOneBuffer", Gzip(std::string(16384, 'q')), std::string(16384, 'q')},
        {"Empty", "", ""},
    };
    for (const auto& c : cases)
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.data.size() + 1})
        {
            const TPushed pushed = Push(c.data, piece, 1 << 20);
            EXPECT_TRUE(pushed.ok) << c.name << " in pieces of " << piece << ": " << pushed.error;
            EXPECT_EQ(pushed.decoded, c.plain) << c.name << " in pieces of " << piece;
        }
}

// A bomb stops at the cap, with the content up to it written: inflating never goes on past it.
// Damaged and cut data fail with the reason.
TEST(GzipPushDecoderTest, FailsAtTheCapAndOnDamage)
{
    const std::string bomb = Gzip(std::string(16 << 20, '\0'));
    const struct
    {
        const char* name;
        std::string data;
        int64_t cap;
        const char* error;
        std::size_t decoded; // at most this much; exactly this much at the cap
    } cases[] = {
        {"Bomb", bomb, 1 << 20, "Decoded content is larger than 1048576 bytes", 1 << 20},
        {"JustOverTheCap", Gzip("0123456789"), 9, "Decoded content is larger than 9 bytes", 9},
        {"ExactlyTheCap", Gzip("0123456789"), 10, "", 10},
        {"NotGzip", "plain text, not gzip", 1 << 20, "Invalid gzip data: incorrect header check", 0},
        {"Truncated", Gzip(std::string(5000, 'x')).substr(0, 20), 1 << 20, "Incomplete gzip data", 5000},
    };
    for (const auto& c : cases)
    {
        const TPushed pushed = Push(c.data, 1000, c.cap);
        EXPECT_EQ(pushed.ok, *c.error == '\0') << c.name;
        EXPECT_EQ(pushed.error, c.error) << c.name;
        EXPECT_LE(pushed.decoded.size(), c.decoded) << c.name;
        if (static_cast<int64_t>(c.decoded) == c.cap)
        {
            EXPECT_EQ(pushed.decoded.size(), c.decoded) << c.name;
        }
    }

    // Once failed, later data changes nothing.
    TMemoryStream target;
    TGzipPushDecoder decoder(target, 100);
    EXPECT_FALSE(decoder.Write(bomb.data(), bomb.size()));
    const std::string more = Gzip("more");
    EXPECT_FALSE(decoder.Write(more.data(), more.size()));
    EXPECT_FALSE(decoder.Finish());
    EXPECT_EQ(target.Size(), 100);
}

} // namespace
