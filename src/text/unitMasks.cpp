#include "text/unitMasks.h"

#include <algorithm>
#include <vector>

namespace wardlark
{

namespace
{

enum class TTokenKind : unsigned char
{
    Literal, // that character
    AnyChar, // "?"
    Digit,   // "#"
    AnyRun,  // "*"
    SetRun,  // "[set]" or "[!set]"
};

struct TToken
{
    TTokenKind kind = TTokenKind::Literal;
    char literal = 0;
    bool negated = false;
    std::string_view set;
};

bool HasRejectedPair(std::string_view mask)
{
    static constexpr std::string_view kRejected[] = {"*?", "*#", "*[", "**", "]?", "]#", "][", "]*"};
    for (std::string_view pair : kRejected)
    {
        if (mask.find(pair) != std::string_view::npos)
        {
            return true;
        }
    }
    return false;
}

// Reads the mask into tokens. False for a "[" without "]" or with an empty set.
bool Tokenize(std::string_view mask, std::vector<TToken>& tokens)
{
    tokens.reserve(mask.size());
    for (size_t m = 0; m < mask.size(); ++m)
    {
        TToken token;
        switch (mask[m])
        {
        case '?':
            token.kind = TTokenKind::AnyChar;
            break;
        case '#':
            token.kind = TTokenKind::Digit;
            break;
        case '*':
            token.kind = TTokenKind::AnyRun;
            break;
        case '[':
        {
            const size_t close = mask.find(']', m + 1);
            if (close == std::string_view::npos)
            {
                return false;
            }
            token.kind = TTokenKind::SetRun;
            token.set = mask.substr(m + 1, close - m - 1);
            if (!token.set.empty() && token.set.front() == '!')
            {
                token.negated = true;
                token.set.remove_prefix(1);
            }
            if (token.set.empty())
            {
                return false;
            }
            m = close;
            break;
        }
        default:
            token.literal = mask[m];
            break;
        }
        tokens.push_back(token);
    }
    return true;
}

// A run token may take any number of characters, none included.
bool IsRun(const TToken& token)
{
    return token.kind == TTokenKind::AnyRun || token.kind == TTokenKind::SetRun;
}

// Whether `token` may take the character `c`.
bool Takes(const TToken& token, char c)
{
    switch (token.kind)
    {
    case TTokenKind::Literal:
        return c == token.literal;
    case TTokenKind::AnyChar:
    case TTokenKind::AnyRun:
        return true;
    case TTokenKind::Digit:
        return c >= '0' && c <= '9';
    case TTokenKind::SetRun:
        return (token.set.find(c) != std::string_view::npos) != token.negated;
    }
    return false;
}

// State i means "the tokens before i have taken the text read so far". A run token lets its
// state pass on to the next one without taking a character; the passing goes forward only, so
// one pass from the left completes the set. True when any state is active.
bool PassOverRuns(const std::vector<TToken>& tokens, std::vector<char>& states)
{
    bool any = false;
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        if (states[i] != 0)
        {
            any = true;
            if (IsRun(tokens[i]))
            {
                states[i + 1] = 1;
            }
        }
    }
    return any || states[tokens.size()] != 0;
}

// A mask without sets: the two-pointer glob match with one backtrack point. When the text
// stops matching after a "*", that "*" takes one more character and matching resumes after it;
// an earlier "*" never needs to take more, since the later one can take anything it could.
bool MatchWithoutSets(std::string_view text, std::string_view mask)
{
    constexpr size_t kNone = std::string_view::npos;
    size_t m = 0;
    size_t star = kNone; // the last "*" met
    size_t starText = 0; // where the text after that "*" begins for the current attempt
    for (size_t t = 0; t < text.size();)
    {
        if (m < mask.size() && mask[m] == '*')
        {
            star = m++;
            starText = t;
        }
        else if (m < mask.size() &&
                 (mask[m] == '?' || mask[m] == text[t] || (mask[m] == '#' && text[t] >= '0' && text[t] <= '9')))
        {
            ++m;
            ++t;
        }
        else if (star != kNone)
        {
            m = star + 1;
            t = ++starText;
        }
        else
        {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
    {
        ++m;
    }
    return m == mask.size();
}

// A mask with sets: a set run is a "*" restricted to some characters, which the two-pointer
// match cannot give characters back to, so every state of the mask is followed at once.
bool MatchWithSets(std::string_view text, const std::vector<TToken>& tokens)
{
    std::vector<char> states(tokens.size() + 1, 0);
    std::vector<char> next(tokens.size() + 1, 0);
    states[0] = 1;
    PassOverRuns(tokens, states);
    for (const char c : text)
    {
        std::fill(next.begin(), next.end(), 0);
        for (size_t i = 0; i < tokens.size(); ++i)
        {
            if (states[i] != 0 && Takes(tokens[i], c))
            {
                // A run stays where it is after taking a character; any other token is done.
                next[IsRun(tokens[i]) ? i : i + 1] = 1;
            }
        }
        states.swap(next);
        if (!PassOverRuns(tokens, states))
        {
            return false;
        }
    }
    return states[tokens.size()] != 0;
}

} // namespace

bool MatchesMask(std::string_view text, std::string_view mask) noexcept
{
    if (text.empty() || mask.empty() || HasRejectedPair(mask))
    {
        return false;
    }
    if (mask.find('[') == std::string_view::npos)
    {
        return MatchWithoutSets(text, mask);
    }
    try
    {
        std::vector<TToken> tokens;
        return Tokenize(mask, tokens) && MatchWithSets(text, tokens);
    }
    catch (...)
    {
        // Only the allocation of the state lists can fail; no memory means no match.
        return false;
    }
}

} // namespace wardlark
