/*
 * Byte-oriented string routines for settings lines and downloaded pages: ASCII-only case folding,
 * field splitting, searching, trimming, form and Base64 coding, HTML escaping and line wrapping.
 * Case-insensitive containment, the hot path, lower-cases with a word-at-a-time bit trick and
 * scans sixteen positions at once with SSE2 when the compiler targets it, falling back to a
 * blockwise memmem search. ContainsNoCase and SubstringBetween expect their needles already
 * lower-cased. UTF-8 is recognized only where wrapping counts code points and where capitalizing
 * spots the two-byte non-breaking space; other non-ASCII bytes pass through unchanged.
 */
#include "support/unitTextRoutines.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace wardlark
{

namespace
{

char ToLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char ToUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsControlOrBlank(char c)
{
    // Every byte up to the space counts, so tabs, line breaks and other control characters all act
    // as blanks; bytes above 127 do not.
    return static_cast<unsigned char>(c) <= 32;
}

bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

bool IsAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Byte ranges [begin, end) of the fields of `text`; a separator inside parentheses does not
// count when `outsideParens` is set. Calls `visit(index, begin, end)` for each field and stops
// when it returns false.
template <typename Visit>
void ForEachField(std::string_view text, char sep, bool outsideParens, Visit visit)
{
    // An empty text has no fields at all, so FieldCount("") is 0, while "a," has two, the second
    // one empty.
    if (text.empty())
        return;
    int index = 0;
    size_t begin = 0;
    bool inParens = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        // Parentheses do not nest: a second '(' changes nothing and the first ')' ends the span,
        // so "f(a,b),c" splits only at the last comma, into two fields.
        if (outsideParens && c == '(')
            inParens = true;
        else if (outsideParens && c == ')')
            inParens = false;
        if (c == sep && !inParens)
        {
            if (!visit(index, begin, i))
                return;
            ++index;
            begin = i + 1;
        }
    }
    // The last field runs to the end of the text and is visited even when it is empty.
    visit(index, begin, text.size());
}

std::string FieldOf(std::string_view text, int n, char sep, bool outsideParens)
{
    std::string result;
    // Fields are numbered from 0, so Field("a,b,c", 1, ',') is "b"; a number past the last field
    // yields "".
    if (n < 0)
        return result;
    ForEachField(text, sep, outsideParens,
                 [&](int index, size_t begin, size_t end)
                 {
                     if (index != n)
                         return true;
                     result.assign(text.substr(begin, end - begin));
                     return false;
                 });
    return result;
}

int CountOf(std::string_view text, char sep, bool outsideParens)
{
    int count = 0;
    ForEachField(text, sep, outsideParens,
                 [&](int, size_t, size_t)
                 {
                     ++count;
                     return true;
                 });
    return count;
}

size_t CodePoints(std::string_view text)
{
    size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u)
            ++count;
    return count;
}

bool IsCodePointStart(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
}

// Wraps one line that holds no line break, appending the result to `out`.
void WrapLine(std::string_view line, size_t width, std::string_view breakChars, std::string& out)
{
    // Each pass cuts one line off the front at a break character and continues with the remainder
    // on a new line. A line with no usable break is emitted whole, even when it is too long.
    while (CodePoints(line) > width)
    {
        // The best break keeps the longest line within the width; failing that, the first break
        // that gives a non-empty line at all.
        size_t bestEnd = 0;  // bytes of the line up to and including the break character
        size_t bestKeep = 0; // bytes kept once trailing blanks are dropped
        size_t firstEnd = 0;
        size_t firstKeep = 0;
        size_t chars = 0;     // code points before position i
        size_t keepBytes = 0; // bytes up to the last character that is not a blank or tab
        size_t keepChars = 0;
        for (size_t i = 0; i < line.size(); ++i)
        {
            const char c = line[i];
            if (breakChars.find(c) != std::string_view::npos)
            {
                const bool blank = IsBlankOrTab(c);
                // A blank or tab break ends the line at the last visible character before it, so
                // trailing blanks are dropped; any other break character, such as a hyphen, stays
                // at the end of the line.
                const size_t lineKeep = blank ? keepBytes : i + 1;
                const size_t lineChars = blank ? keepChars : chars + 1;
                // A break with nothing visible before it, as after leading blanks, would give an
                // empty line and is ignored.
                if (lineKeep > 0)
                {
                    if (lineChars <= width)
                    {
                        bestEnd = i + 1;
                        bestKeep = lineKeep;
                    }
                    else if (firstEnd == 0)
                    {
                        firstEnd = i + 1;
                        firstKeep = lineKeep;
                    }
                }
            }
            if (IsCodePointStart(c))
                ++chars;
            if (!IsBlankOrTab(c))
            {
                keepBytes = i + 1;
                keepChars = chars;
            }
            // Once the visible text is past the width, later breaks can only give longer lines, so
            // the scan stops as soon as some break is known.
            if (keepChars > width && (bestEnd != 0 || firstEnd != 0))
                break;
        }
        // For "aaa bbb ccc" at width 7, the space after "bbb" is the best break: "aaa bbb" is
        // kept, the blank is skipped, and "ccc" follows on a new line.
        if (bestEnd == 0)
        {
            bestEnd = firstEnd;
            bestKeep = firstKeep;
        }
        if (bestEnd == 0)
            break;
        std::string_view rest = line.substr(bestEnd);
        // The blanks after the break would otherwise start the next line.
        while (!rest.empty() && IsBlankOrTab(rest.front()))
            rest.remove_prefix(1);
        out.append(line.substr(0, bestKeep));
        line = rest;
        // When only blanks followed the break, no empty line is started.
        if (line.empty())
            return;
        // Wrapped lines are always separated by CR LF, whatever breaks the text itself uses.
        out += "\r\n";
    }
    out.append(line);
}

// The standard Base64 alphabet; Base64Value below is its inverse.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // Any byte outside the alphabet gets -1, which ends decoding.
    return -1;
}

} // namespace

// Both cases of hex letters are accepted; -1 marks any other byte.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace
{

// Copies `size` bytes from `from` to `to` (which may be the same place) with the ASCII letters
// lower-cased, eight bytes at a time: downloaded pages of megabytes are lower-cased for every
// check. A byte is upper-case ASCII when its high bit is clear and its low seven bits lie in
// 'A'..'Z'; for those bytes bit 5 is set.
void LowerCaseCopy(const char* from, char* to, size_t size)
{
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    size_t i = 0;
    for (; i + 8 <= size; i += 8)
    {
        uint64_t x;
        // Going through a local word needs no alignment and lets `from` and `to` be the same
        // buffer.
        std::memcpy(&x, from + i, 8);
        // Adding 0x25 to a seven-bit value sets its high bit exactly when it is above 'Z' (0x5A),
        // and adding 0x3F does so exactly when it is 'A' (0x41) or above. No sum exceeds 0xBE, so
        // no carry reaches the next byte. The high bits that differ mark 'A'..'Z', and shifting
        // 0x80 right by two gives bit 5. For example 'Q' (0x51) gives 0x76 and 0x90, which differ
        // in the high bit, so it becomes 0x71, 'q'.
        const uint64_t heptets = x & kLow;
        const uint64_t aboveZ = heptets + (0x7F - 'Z') * kOnes;
        const uint64_t fromA = heptets + (0x80 - 'A') * kOnes;
        const uint64_t upper = ~x & (fromA ^ aboveZ) & kHigh;
        x |= upper >> 2;
        std::memcpy(to + i, &x, 8);
    }
    // The last 0 to 7 bytes are lowered one at a time.
    for (; i < size; ++i)
        to[i] = ToLower(from[i]);
}

} // namespace

void LowerCaseInPlace(std::string& text)
{
    LowerCaseCopy(text.data(), text.data(), text.size());
}

namespace
{

// The blockwise search: the text is lower-cased a block at a time into a buffer that stays in
// the cache, each block searched with the block before's last bytes in front, so that an
// occurrence across the border is found. memmem's two-way search keeps every block linear.
bool ContainsNoCaseByBlocks(std::string_view text, std::string_view lowerNeedle)
{
    constexpr size_t kBlock = 4096;
    // A needle longer than half a block would leave too little new text in each block, so the
    // whole text is lowered once and searched instead.
    if (lowerNeedle.size() > kBlock / 2)
    {
        const std::string lowered = LowerCase(text);
        return memmem(lowered.data(), lowered.size(), lowerNeedle.data(), lowerNeedle.size()) != nullptr;
    }
    char block[kBlock];
    // The needle is never empty here, because ContainsNoCase returns early for it. Keeping its
    // last size - 1 bytes is just enough for an occurrence that began in the previous block: a
    // 5-byte needle keeps 4 bytes, and the next block takes 4092 new ones.
    const size_t overlap = lowerNeedle.size() - 1;
    size_t kept = 0;
    for (size_t position = 0; position < text.size();)
    {
        // Each round takes more than half a block of new bytes, because `kept` stays below kBlock
        // / 2.
        const size_t take = std::min(kBlock - kept, text.size() - position);
        LowerCaseCopy(text.data() + position, block + kept, take);
        const size_t filled = kept + take;
        if (memmem(block, filled, lowerNeedle.data(), lowerNeedle.size()) != nullptr)
            return true;
        position += take;
        kept = std::min(overlap, filled);
        std::memmove(block, block + filled - kept, kept);
    }
    return false;
}

// Reads lowerNeedle.size() bytes of `text`; callers pass only starts at or before text.size() -
// length.
bool EqualsNoCase(const char* text, std::string_view lowerNeedle)
{
    for (size_t i = 0; i < lowerNeedle.size(); ++i)
        if (ToLower(text[i]) != lowerNeedle[i])
            return false;
    return true;
}

} // namespace

bool ContainsNoCase(std::string_view text, std::string_view lowerNeedle)
{
    const size_t length = lowerNeedle.size();
    if (length == 0)
        return true;
    if (length > text.size())
        return false;
#ifdef __SSE2__
    const size_t last = text.size() - length; // the last position an occurrence can start at
    size_t position = 0;
    // Sixteen positions at a time: a position is a candidate when its byte and the byte where
    // the needle would end both equal the needle's first and last byte with bit 5 set (which
    // folds the case of letters, and lets a few other bytes through); candidates are then
    // compared whole. Text made to hold a candidate everywhere would make this quadratic:
    // once the comparisons cost more than the bytes scanned, the blockwise search takes over.
    const __m128i fold = _mm_set1_epi8(0x20);
    const __m128i first = _mm_set1_epi8(static_cast<char>(lowerNeedle.front() | 0x20));
    const __m128i end = _mm_set1_epi8(static_cast<char>(lowerNeedle.back() | 0x20));
    size_t compared = 0;
    // Runs while all sixteen start positions lie at or before `last`, so the tail load, which
    // reaches position + 15 + length - 1, stays inside the text.
    for (; position + 16 <= last + 1; position += 16)
    {
        const char* at = text.data() + position;
        const __m128i heads = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), fold);
        const __m128i tails = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + length - 1)), fold);
        auto candidates = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, end))));
        while (candidates != 0)
        {
            // Each set mask bit is one candidate start. __builtin_ctz takes the lowest, and
            // `candidates &= candidates - 1` clears it.
            if (EqualsNoCase(at + __builtin_ctz(candidates), lowerNeedle))
                return true;
            compared += length;
            candidates &= candidates - 1;
        }
        // Comparisons may cost at most 65536 bytes more than the text scanned. Every start below
        // position + 16 has been checked, so the blockwise search continues after them.
        if (compared > position + 65536)
            return ContainsNoCaseByBlocks(text.substr(position + 16), lowerNeedle);
    }
    // Fewer than sixteen positions are left.
    for (; position <= last; ++position)
        if (EqualsNoCase(text.data() + position, lowerNeedle))
            return true;
    return false;
#else
    return ContainsNoCaseByBlocks(text, lowerNeedle);
#endif
}

std::string LowerCase(std::string_view text)
{
    std::string result(text);
    LowerCaseInPlace(result);
    return result;
}

std::string UpperCase(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = ToUpper(c);
    return result;
}

bool SameText(std::string_view a, std::string_view b)
{
    // Only ASCII letters fold; all other bytes must match exactly.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ToLower(a[i]) != ToLower(b[i]))
            return false;
    return true;
}

std::string Field(std::string_view text, int n, char sep)
{
    return FieldOf(text, n, sep, false);
}

int FieldCount(std::string_view text, char sep)
{
    return CountOf(text, sep, false);
}

std::string FieldOutsideParens(std::string_view text, int n, char sep)
{
    return FieldOf(text, n, sep, true);
}

int FieldCountOutsideParens(std::string_view text, char sep)
{
    return CountOf(text, sep, true);
}

std::string SubstringBetween(std::string_view text, std::string_view after, std::string_view before)
{
    // Only the text is lowered, so `after` and `before` match letters only when they are written
    // in lower case. A missing `after` gives "", a missing `before` takes the rest of the text,
    // and `before` is searched from the end of `after`.
    const std::string lower = LowerCase(text);
    size_t start = 0;
    if (!after.empty())
    {
        const size_t found = lower.find(after);
        if (found == std::string::npos)
            return {};
        start = found + after.size();
    }
    size_t end = text.size();
    if (!before.empty())
    {
        const size_t found = lower.find(before, start);
        if (found != std::string::npos)
            end = found;
    }
    return std::string(text.substr(start, end - start));
}

std::string CopyRange(std::string_view text, int from, int to)
{
    // Positions are 1-based and inclusive, so CopyRange("abcdef", 2, 4) is "bcd". A `from` below 1
    // starts at the first byte, and a `to` past the end stops there.
    const int64_t first = from < 1 ? 1 : from;
    const int64_t last = std::min<int64_t>(to, static_cast<int64_t>(text.size()));
    if (first > last)
        return {};
    return std::string(text.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1)));
}

int FindFrom(std::string_view pattern, std::string_view text, int from, bool caseSensitive)
{
    if (pattern.empty())
        return 0;
    // `from` is 1-based like the result: a match at the third byte returns 3, while 0 means not
    // found, an empty pattern or a start past the end.
    const size_t start = from < 1 ? 0 : static_cast<size_t>(from - 1);
    if (start >= text.size())
        return 0;
    size_t found;
    if (caseSensitive)
        found = text.find(pattern, start);
    else
        found = LowerCase(text).find(LowerCase(pattern), start);
    return found == std::string_view::npos ? 0 : static_cast<int>(found + 1);
}

std::string ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText)
{
    if (oldText.empty())
        return std::string(text);
    std::string result;
    result.reserve(text.size());
    size_t position = 0;
    for (;;)
    {
        // The search resumes after each replaced occurrence, so matches never overlap and inserted
        // text is never searched: ReplaceAll("aaa", "aa", "b") gives "ba".
        const size_t found = text.find(oldText, position);
        if (found == std::string_view::npos)
            break;
        result.append(text.substr(position, found - position));
        result.append(newText);
        position = found + oldText.size();
    }
    result.append(text.substr(position));
    return result;
}

std::string NameOf(std::string_view line)
{
    // Without '=' the whole line is the name, and ValueOf gives "".
    return std::string(line.substr(0, line.find('=')));
}

std::string ValueOf(std::string_view line)
{
    const size_t equals = line.find('=');
    return equals == std::string_view::npos ? std::string() : std::string(line.substr(equals + 1));
}

std::string ZeroPad(int64_t number, int width)
{
    // The magnitude is negated in unsigned arithmetic so that the most negative value also
    // converts. The sign does not count toward the width, so ZeroPad(-7, 3) is "-007".
    const uint64_t magnitude = number < 0 ? 0u - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    std::string digits = std::to_string(magnitude);
    if (width > 0 && digits.size() < static_cast<size_t>(width))
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return number < 0 ? "-" + digits : digits;
}

std::string StripTags(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    bool inTag = false;
    for (const char c : text)
    {
        // Everything from '<' through the next '>' is dropped, and a '<' that is never closed
        // drops the rest of the text.
        if (inTag)
            inTag = c != '>';
        else if (c == '<')
            inTag = true;
        else
            result += c;
    }
    return result;
}

std::string Trim(std::string_view text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32)
        --last;
    return std::string(text.substr(first, last - first));
}

std::string CollapseSpaces(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    bool pending = false;
    for (const char c : text)
    {
        if (IsControlOrBlank(c))
        {
            pending = true;
            continue;
        }
        // A run of control bytes and blanks inside the text or at its start becomes one space,
        // while a run at the end is dropped: " a \t b\r\n" gives " a b".
        if (pending)
            result += ' ';
        pending = false;
        result += c;
    }
    return result;
}

std::string JoinLines(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        // A CR becomes a space unless it is the first byte. A CR LF pair gives one space, and a
        // lone LF is dropped without one, so "a\r\nb\nc" gives "a bc".
        if (c == '\r')
        {
            if (i > 0)
                result += ' ';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        }
        else if (c != '\n')
            result += c;
    }
    return result;
}

std::string Capitalize(std::string_view text)
{
    std::string result(text);
    bool wordStart = true;
    for (size_t i = 0; i < result.size(); ++i)
    {
        const char c = result[i];
        // Only ASCII letters are upper-cased. A word starts after any control byte, any blank, or
        // the UTF-8 non-breaking space.
        if (IsControlOrBlank(c))
        {
            wordStart = true;
        }
        else if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < result.size() &&
                 static_cast<unsigned char>(result[i + 1]) == 0xA0)
        {
            // The non-breaking space is two bytes in UTF-8; a lone 0xA0 byte is the tail of
            // some other character and must not start a word.
            wordStart = true;
            ++i;
        }
        else
        {
            if (wordStart)
                result[i] = ToUpper(c);
            wordStart = false;
        }
    }
    return result;
}

std::string FormEncode(std::string_view text)
{
    // Letters, digits and these marks pass unchanged, a space becomes '+', and every other byte
    // becomes %XX in upper-case hex: "a b/" gives "a+b%2F".
    static constexpr std::string_view kKept = "!$&'()*,-.=_";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char c : text)
    {
        if (c == ' ')
        {
            result += '+';
        }
        else if (IsAsciiAlnum(c) || kKept.find(c) != std::string_view::npos)
        {
            result += c;
        }
        else
        {
            const auto byte = static_cast<unsigned char>(c);
            result += '%';
            result += kHex[byte >> 4];
            result += kHex[byte & 0x0F];
        }
    }
    return result;
}

std::string FormDecode(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '+')
        {
            result += ' ';
        }
        else if (c == '%')
        {
            // A '%' without two hex digits after it yields nothing, and up to two following bytes
            // are skipped with it: "%zz" disappears whole, and a '%' at the very end is dropped.
            const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
            if (high >= 0 && low >= 0)
                result += static_cast<char>(high * 16 + low);
            i = std::min(i + 2, text.size() - 1);
        }
        else
        {
            result += c;
        }
    }
    return result;
}

std::string Base64Encode(std::string_view bytes, int lineLength)
{
    std::string result;
    // The reserve adds a rough allowance for line breaks; the string grows if that falls short.
    result.reserve((bytes.size() + 2) / 3 * 4 + (lineLength > 0 ? bytes.size() / 2 : 0));
    int column = 0;
    auto put = [&](char c)
    {
        result += c;
        // With a positive lineLength, a CR LF follows every lineLength output characters,
        // including after the last one when the output length is a multiple of it.
        if (lineLength > 0 && ++column == lineLength)
        {
            result += "\r\n";
            column = 0;
        }
    };
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3)
    {
        const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                               static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                               static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
        put(kBase64Alphabet[group >> 18]);
        put(kBase64Alphabet[group >> 12 & 0x3F]);
        put(kBase64Alphabet[group >> 6 & 0x3F]);
        put(kBase64Alphabet[group & 0x3F]);
    }
    const size_t left = bytes.size() - i;
    if (left > 0)
    {
        // One leftover byte gives two characters and "==", two give three characters and "="; the
        // missing low bits are zero.
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left == 2)
            group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        put(kBase64Alphabet[group >> 18]);
        put(kBase64Alphabet[group >> 12 & 0x3F]);
        put(left == 2 ? kBase64Alphabet[group >> 6 & 0x3F] : '=');
        put('=');
    }
    return result;
}

std::string Base64Decode(std::string_view text)
{
    std::string result;
    result.reserve(text.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int bitCount = 0;
    for (const char c : text)
    {
        if (c == '\r' || c == '\n')
            continue;
        const int value = Base64Value(c);
        // Decoding stops at the first byte outside the alphabet, '=' padding included, and
        // whatever follows it is ignored.
        if (value < 0)
            break;
        // Only the low 24 bits are kept, and a byte is emitted whenever eight bits are pending:
        // four characters give 24 bits and three bytes, while two give 12 bits and one byte, with
        // four bits left unused.
        bits = (bits << 6 | static_cast<uint32_t>(value)) & 0xFFFFFFu;
        bitCount += 6;
        if (bitCount >= 8)
        {
            bitCount -= 8;
            result += static_cast<char>(bits >> bitCount & 0xFFu);
        }
    }
    return result;
}

std::string WrapText(std::string_view text, int width, std::string_view breakChars)
{
    // A width below 1 leaves the text as it is.
    if (width < 1)
        return std::string(text);
    std::string result;
    result.reserve(text.size() + text.size() / static_cast<size_t>(width) * 2);
    size_t position = 0;
    while (position < text.size())
    {
        // The text is split at its own line breaks and each piece is wrapped separately. The
        // breaks are copied back unchanged, a CR LF pair as one break.
        size_t end = text.find_first_of("\r\n", position);
        if (end == std::string_view::npos)
            end = text.size();
        WrapLine(text.substr(position, end - position), static_cast<size_t>(width), breakChars, result);
        if (end == text.size())
            break;
        const size_t breakLength = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
        result.append(text.substr(end, breakLength));
        position = end + breakLength;
    }
    return result;
}

std::string HtmlEscape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text)
    {
        // Both kinds of quote are escaped, so the result can stand inside either kind of attribute
        // value.
        switch (c)
        {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace wardlark
