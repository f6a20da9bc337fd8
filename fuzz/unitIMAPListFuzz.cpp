// Fuzzes the IMAP string handling: the LIST response parser with quoted strings, literals and
// atoms, the literal announcement at a line's end, and quoting. A quoted text must parse back
// to itself inside a LIST line; a parsed name never reads past the line.
#include "net/unitIMAPSend.h"
#include "net/unitLineClient.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace wardlark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TIMAPListEntry entry;
    if (ParseIMAPListLine(text, entry) && entry.Name.size() + entry.Flags.size() > text.size())
        __builtin_trap();
    const long long literal = IMAPLiteralAnnounced(text);
    if (literal < kBadLiteral || literal > 999999999999999999LL)
        __builtin_trap();
    const std::string quoted = IMAPQuoted(text);
    if (!quoted.empty())
    {
        if (!ParseIMAPListLine("* LIST () \"/\" " + quoted, entry) || entry.Name != text || entry.Delimiter != "/")
            __builtin_trap();
    }
    // The same text as a literal.
    const std::string line = "* LIST (\\Noselect) NIL {" + std::to_string(size) + "}\r\n" + std::string(text);
    if (!ParseIMAPListLine(line, entry) || entry.Name != text || !entry.Delimiter.empty() ||
        entry.Flags != "\\Noselect")
        __builtin_trap();
    return 0;
}
