// Fuzzes Telnet option negotiation. The input is what a server sends, decoded whole and once
// more cut into reads after every byte divisible by 7 (so commands split across reads). The
// decoder must never crash, never answer more than a bounded amount per input byte, and give
// the same text and answers however the input is cut.
#include "net/unitTelnetSend.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    wardlark::TTelnetDecoder whole("xterm");
    std::string text;
    std::string answers;
    whole.Feed(input, text, answers);
    if (text.size() > size)
        __builtin_trap();
    // The longest answer is the terminal type's (13 bytes), and it needs at least 6 bytes.
    if (answers.size() > 3 * size + 13)
        __builtin_trap();

    // The same bytes in pieces give the same result.
    wardlark::TTelnetDecoder pieces("xterm");
    std::string pieceText;
    std::string pieceAnswers;
    size_t start = 0;
    for (size_t i = 0; i < size; ++i)
        if (data[i] % 7 == 0)
        {
            pieces.Feed(input.substr(start, i + 1 - start), pieceText, pieceAnswers);
            start = i + 1;
        }
    pieces.Feed(input.substr(start), pieceText, pieceAnswers);
    if (pieceText != text || pieceAnswers != answers)
        __builtin_trap();
    return 0;
}
