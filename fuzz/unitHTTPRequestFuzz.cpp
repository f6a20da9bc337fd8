// Fuzzes the embedded server's request reading: request lines, header lines and their caps,
// the fields taken from headers (Basic credentials, Content-Length, Connection, cookies), query
// decoding, bodies and pipelined requests, and the response head built for each request. The
// first byte gives the size of the pieces the bytes arrive in (0: all at once); the rest is what
// a client sends on one connection. Any input must end without crashing, hanging or growing
// beyond the caps.
#include "server/unitHTTPRequest.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    wardlark::THTTPMemorySource source(bytes, data[0] % 16);
    wardlark::THTTPRequestReader reader;
    wardlark::THTTPBackendInfo info;
    std::string head;
    size_t requests = 0;
    while (reader.ReadRequest(source, info, 0, 0) == wardlark::THTTPReadStatus::Request)
    {
        if (info.RequestBody().Size() > wardlark::kHTTPMaxRequestBody ||
            info.RequestHeaders.size() > static_cast<size_t>(wardlark::kHTTPMaxHeaderLines) ||
            (info.Method != "GET" && info.Method != "POST") || ++requests > size)
        {
            __builtin_trap();
        }
        info.StatusCode = 200;
        info.ResponseHeaders.push_back(info.URL);
        info.ResponseBody().Write(info.Cookie.data(), static_cast<int32_t>(info.Cookie.size()));
        wardlark::BuildResponseHead(info, "D", head);
        if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0 ||
            head.find("\r\n\r\n") != head.size() - 4)
        {
            __builtin_trap();
        }
    }
    return 0;
}
