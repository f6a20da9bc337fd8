#include "text/unitMasks.h"

#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace wardlark
{
namespace
{

struct TMaskCase
{
    const char* text;
    const char* mask;
    bool matches;
};

// Every case above the first "backtracks" line matched before runs could give characters back;
// the matches below it are new.
TEST(MasksTest, MatchesTable)
{
    const TMaskCase cases[] = {
        {"log.txt", "*.txt", true},
        {"log.txt", "log.???", true},
        {"log.txt", "log.??", false},
        {"log.txt", "[!.]*", false}, // "]*" is a rejected pair
        {"x", "[!.]*", false},
        {"12", "##", true},
        {"12", "#", false},
        {"1a", "##", false},
        {"ab", "a", false},
        {"ab", "abc", false},
        {"abc", "abc*", true},
        {"ab", "a*", true},
        {"", "*", false},
        {"", "", false},
        {"abc", "", false},
        {"abc", "ABC", false}, // case-sensitive
        {"abc", "a*c", true},
        {"abc", "*b", false},
        {"a.b.txt", "*.txt", true},
        {"abc", "?b?", true},
        {"abc", "[abc]", true},
        {"abd", "[abc]", false},
        {"abd", "[!xyz]", true},
        {"abd", "[!xyd]", false},
        {"aab.txt", "[ab].txt", true},
        {"acb.txt", "[ab].txt", false},
        {"x.txt", "[ab].txt", false},
        {".txt", "[ab].txt", true}, // the set may take no character
        {"abb", "a[b]", true},
        {"abc", "a[b]", false},
        {"abc", "[", false},
        {"abc", "a[", false},
        {"abc", "[abc", false},
        {"abc", "[]abc", false},
        {"abc", "[!]abc", false},
        {"abc", "**", false},
        {"abc", "*?", false},
        {"abc", "*#", false},
        {"abc", "*[a]", false},
        {"a1", "[a]#", false},
        {"aa", "[a]?", false},
        {"ab", "[a][b]", false},
        {"a]b", "a]b", true},
        {"a]b", "*]b", true},
        {"wardlark", "ward*", true},
        {"/img/logo.png", "/img/*.png", true},
        {"/img/logo.png", "/img/*.gif", false},
        {"/1a2b3c.htm?fryear=2011", "/*.htm*", true},
        {"/images/up.png", "/images/*.png*", true},
        {"/images/up.png", "/*.htm*", false},
        {"x.txt.txt", "*.txt.txt", true},
        {"aXbXc", "*X*Xc", true},
        {"abcabd", "*abd", true},
        {"abab", "*ab?b", true},
        {"abc", "[abc]c", true},
        {"abc", "ab[c]", true},
        // backtracks: the literal after a "*" occurs more than once
        {"x.txt.txt", "*.txt", true},
        {"x.txt.tx", "*.txt", false},
        {"/a.htm/b.htm", "/*.htm", true},
        {"mississippi", "*ss*ss*i", true},
        {"mississippi", "*ss*ss*ss*", false},
        {"2024-01-2024", "*2024", true},
        {"a1b12", "*1#", true},
        {"a1b1c", "*1#", false},
        {"ababab", "*ab?b", true},
        // backtracks: a set run gives characters back to what follows it
        {"abb", "[ab]b", true},
        {"aab.txt.txt", "[ab.tx].txt", true},
        {"1.5.5", "[0123456789.].5", true},
        {"1.5.x", "[0123456789.].5", false},
        // a set run at the end takes nothing when the text is used up, as it does elsewhere
        {"ab", "ab[c]", true},
        {"abd", "ab[c]", false},
    };
    for (const TMaskCase& c : cases)
    {
        EXPECT_EQ(MatchesMask(c.text, c.mask), c.matches) << "text '" << c.text << "' mask '" << c.mask << "'";
    }
}

// Masks whose runs can split the text in very many ways answer in time linear in the text: a
// matcher that tries the splits one by one takes exponential time here.
TEST(MasksTest, ManyWaysToSplitTheText)
{
    const std::string text(200000, 'a');
    EXPECT_FALSE(MatchesMask(text, "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_TRUE(MatchesMask(text + "b", "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_FALSE(MatchesMask(text, "[a]b"));
    EXPECT_TRUE(MatchesMask(text + "ab", "[a]a[a]a[a]a[a]a[a]ab"));
    EXPECT_FALSE(MatchesMask(text, "[a]a[a]a[a]a[a]a[a]ab"));
    EXPECT_TRUE(MatchesMask(text, "*a?a?a?a?a"));
}

// The mask language read the slow, obvious way: try every split of the text among the runs.
bool MatchesByTryingEverySplit(std::string_view text, std::string_view mask)
{
    if (mask.empty())
        return text.empty();
    const char c = mask.front();
    if (c == '*' || c == '[')
    {
        std::string_view set;
        bool negated = false;
        std::string_view rest = mask.substr(1);
        if (c == '[')
        {
            const size_t close = mask.find(']');
            if (close == std::string_view::npos)
                return false;
            set = mask.substr(1, close - 1);
            negated = !set.empty() && set.front() == '!';
            set.remove_prefix(negated ? 1 : 0);
            if (set.empty())
                return false;
            rest = mask.substr(close + 1);
        }
        for (size_t taken = 0;; ++taken)
        {
            if (MatchesByTryingEverySplit(text.substr(taken), rest))
                return true;
            if (taken == text.size() || (c == '[' && (set.find(text[taken]) != std::string_view::npos) == negated))
                return false;
        }
    }
    if (text.empty())
        return false;
    const bool takes = c == '?' || (c == '#' ? text[0] >= '0' && text[0] <= '9' : text[0] == c);
    return takes && MatchesByTryingEverySplit(text.substr(1), mask.substr(1));
}

TEST(MasksTest, AgreesWithTryingEverySplit)
{
    std::mt19937 random(20240501);
    const std::string_view maskChars = "ab1.*?#[]!";
    const std::string_view textChars = "ab1.]!";
    const std::string_view rejected[] = {"*?", "*#", "*[", "**", "]?", "]#", "][", "]*"};
    int matches = 0;
    for (int i = 0; i < 200000; ++i)
    {
        std::string mask;
        std::string text;
        for (auto n = random() % 9; n > 0; --n)
            mask += maskChars[random() % maskChars.size()];
        for (auto n = random() % 10; n > 0; --n)
            text += textChars[random() % textChars.size()];
        bool expected = !text.empty() && !mask.empty() && MatchesByTryingEverySplit(text, mask);
        for (std::string_view pair : rejected)
            expected = expected && mask.find(pair) == std::string::npos;
        ASSERT_EQ(MatchesMask(text, mask), expected) << "text '" << text << "' mask '" << mask << "'";
        matches += expected ? 1 : 0;
    }
    EXPECT_GT(matches, 1000); // the cases are not all trivial misses
}

TEST(MasksTest, BinaryBytesAreOrdinaryCharacters)
{
    const std::string text("a\0b\xff", 4);
    EXPECT_TRUE(MatchesMask(text, std::string("a\0?\xff", 4)));
    EXPECT_TRUE(MatchesMask(text, std::string("a*\xff", 3)));
}

} // namespace
} // namespace wardlark
