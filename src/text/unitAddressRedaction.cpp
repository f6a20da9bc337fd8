#include "text/unitAddressRedaction.h"

#include "support/unitTextRoutines.h"

#include <array>

namespace wardlark
{

namespace
{

constexpr std::array<std::string_view, 11> kSecretParts = {"pass", "pwd",  "token", "secret", "auth", "key",
                                                           "sig",  "sess", "cred",  "cookie", "otp"};

bool IsWordBreak(char c)
{
    switch (c)
    {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '\v':
    case '\f':
    case '"':
    case '\'':
    case '<':
    case '>':
    case '`':
    case '|':
        return true;
    default:
        return false;
    }
}

// Removes the userinfo of every URL in `word`.
void StripUrlUserInfo(std::string& word)
{
    size_t from = 0;
    while (true)
    {
        const size_t separator = word.find("://", from);
        if (separator == std::string::npos)
            return;
        const size_t authority = separator + 3;
        const size_t end = std::min(word.find_first_of("/?#", authority), word.size());
        const size_t at = word.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= authority && at < end)
            word.erase(authority, at + 1 - authority);
        from = authority;
    }
}

// Masks the values of the secret parameters in the query of the first URL of `word`.
void MaskQuery(std::string& word)
{
    const size_t separator = word.find("://");
    if (separator == std::string::npos)
        return;
    const size_t question = word.find('?', separator + 3);
    if (question == std::string::npos)
        return;
    const size_t end = std::min(word.find('#', question), word.size());
    std::string masked;
    size_t start = question + 1;
    while (start <= end)
    {
        // A "?" inside the query starts the query of a URL given as a value.
        size_t stop = word.find_first_of("&;?", start);
        if (stop == std::string::npos || stop > end)
            stop = end;
        const std::string_view parameter(word.data() + start, stop - start);
        const size_t equals = parameter.find('=');
        if (equals != std::string_view::npos && equals + 1 < parameter.size() &&
            IsSecretParameterName(parameter.substr(0, equals)))
        {
            masked.append(parameter.substr(0, equals + 1));
            masked.append(kRedactedValue);
        }
        else
            masked.append(parameter);
        if (stop < end)
            masked += word[stop];
        start = stop + 1;
    }
    word.replace(question + 1, end - question - 1, masked);
}

// A word "user:password@host" without a scheme: the part up to its last "@" goes.
void StripBareUserInfo(std::string& word)
{
    const size_t at = word.rfind('@');
    if (at == std::string::npos || at + 1 == word.size())
        return;
    const size_t colon = word.find(':');
    const size_t slash = word.find('/');
    if (colon == std::string::npos || colon > at || (slash != std::string::npos && slash < at))
        return;
    word.erase(0, at + 1);
}

std::string RedactWord(std::string_view text)
{
    std::string word(text);
    if (word.find("://") != std::string::npos)
    {
        StripUrlUserInfo(word);
        MaskQuery(word);
    }
    else
        StripBareUserInfo(word);
    return word;
}

} // namespace

bool IsSecretParameterName(std::string_view name)
{
    const std::string lower = LowerCase(FormDecode(name));
    for (const std::string_view part : kSecretParts)
        if (lower.find(part) != std::string::npos)
            return true;
    return false;
}

std::string RedactAddresses(std::string_view text)
{
    // Most texts hold no address at all; they come back without being taken apart.
    if (text.find('@') == std::string_view::npos && text.find("://") == std::string_view::npos)
        return std::string(text);
    std::string result;
    result.reserve(text.size());
    size_t start = 0;
    while (start < text.size())
    {
        if (IsWordBreak(text[start]))
        {
            result += text[start++];
            continue;
        }
        size_t end = start;
        while (end < text.size() && !IsWordBreak(text[end]))
            ++end;
        result += RedactWord(text.substr(start, end - start));
        start = end;
    }
    return result;
}

} // namespace wardlark
