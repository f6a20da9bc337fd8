#include "support/unitReplacingStream.h"
#include "support/unitStreams.h"
#include "support/unitTextRoutines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wardlark;

namespace
{

// What the target holds after `text` is written in pieces cut at `cuts` (ascending offsets).
std::string WrittenInPieces(const std::string& text, const std::vector<size_t>& cuts, const std::string& pattern,
                            const std::string& replacement)
{
    TMemoryStream target;
    TReplacingStream stream(target, pattern, replacement);
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(text.size());
    for (const size_t end : ends)
    {
        EXPECT_EQ(stream.Write(text.data() + from, static_cast<int32_t>(end - from)), static_cast<int32_t>(end - from));
        from = end;
    }
    EXPECT_TRUE(stream.Finish());
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(text.size()));
    return target.AsString();
}

// Whatever the writes' boundaries, the result is ReplaceAll's over the whole text: occurrences
// cut across writes, pattern beginnings that turn out not to be one, self-overlapping patterns.
TEST(ReplacingStream, AnySplitGivesWhatReplaceAllGives)
{
    struct TCase
    {
        std::string text, pattern, replacement;
    };
    const std::vector<TCase> cases = {
        {"<td>N/A</td><td>N/A</td>N/AN/", "N/A", "&ndash;"},
        {"NN/N/AN//AN/A", "N/A", "&ndash;"},
        {"N", "N/A", "&ndash;"},
        {"aaaaaaab", "aab", "X"},
        {"abababa", "aba", "<>"},
        {"no match at all", "N/A", "&ndash;"},
        {"", "N/A", "&ndash;"},
    };
    for (const TCase& c : cases)
    {
        const std::string expected = ReplaceAll(c.text, c.pattern, c.replacement);
        EXPECT_EQ(WrittenInPieces(c.text, {}, c.pattern, c.replacement), expected) << c.text;
        for (size_t a = 0; a <= c.text.size(); ++a)
        {
            EXPECT_EQ(WrittenInPieces(c.text, {a}, c.pattern, c.replacement), expected) << c.text << " cut " << a;
            for (size_t b = a; b <= c.text.size(); ++b)
                EXPECT_EQ(WrittenInPieces(c.text, {a, b}, c.pattern, c.replacement), expected)
                    << c.text << " cuts " << a << ", " << b;
        }
    }
}

// A target that takes fewer bytes than it is given makes the stream fail, and it says so.
TEST(ReplacingStream, ShortWriteOfTheTargetIsReported)
{
    TMemoryStream target(0, 10, 0);
    TReplacingStream stream(target, "N/A", "&ndash;");
    EXPECT_EQ(stream.Write("0123456", 7), 7);
    EXPECT_FALSE(stream.Failed());
    EXPECT_EQ(stream.Write("N/A", 3), 0);
    EXPECT_TRUE(stream.Failed());
    EXPECT_EQ(stream.Write("x", 1), 0);
    EXPECT_FALSE(stream.Finish());
}

} // namespace
