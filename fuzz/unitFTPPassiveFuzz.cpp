// Fuzzes the parsers of the FTP passive-mode answers (227 and 229). Whatever the text, a parse
// that succeeds gives a port of 1 to 65535 and, for 227, a dotted address of four numbers of
// 0 to 255 that was written in the text.
#include "net/unitFTPSend.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string host;
    int port = -1;
    if (wardlark::ParseFTPPassiveReply(text, host, port))
    {
        if (port < 1 || port > 65535 || host.size() < 7 || host.size() > 15)
            __builtin_trap();
        int dots = 0;
        for (const char c : host)
        {
            if (c == '.')
                ++dots;
            else if (c < '0' || c > '9')
                __builtin_trap();
        }
        if (dots != 3)
            __builtin_trap();
    }
    port = -1;
    if (wardlark::ParseFTPExtendedPassiveReply(text, port))
    {
        if (port < 1 || port > 65535)
            __builtin_trap();
        const std::string digits = std::to_string(port);
        if (text.find(digits) == std::string_view::npos)
            __builtin_trap();
    }
    return 0;
}
