// Fuzzes the HTTP client's response reading: status line, interim answers, headers, the body
// framings (length, chunks, until close), the size limit, cookies, the block delivery of
// OnSaveData and gzip decoding, in place and as a stream. The first byte chooses the options
// (bit 0: HEAD, bit 1: OnSaveData, bit 2: a Document size limit of 4096 bytes, bit 3: decoding
// as a stream); the rest is the response as the server sends it. Any input must end with a
// result inside the limits without crashing, hanging or growing without bound.
#include "net/unitHTTP.h"
#include "net/unitHTTPInput.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    const uint8_t flags = data[0];
    const std::string_view response(reinterpret_cast<const char*>(data + 1), size - 1);
    constexpr int32_t kLimit = 4096;
    wardlark::THTTPClient client(0, (flags & 4) != 0 ? kLimit : 0, 4096);
    int64_t delivered = 0;
    if ((flags & 2) != 0)
    {
        client.OnSaveData = [&delivered](wardlark::THTTPClient&, int, int64_t, const char*, int32_t blockSize)
        {
            if (blockSize <= 0 || blockSize > wardlark::kHTTPBlockSize)
            {
                __builtin_trap();
            }
            delivered += blockSize;
        };
    }
    client.DirectDecompression = (flags & 8) != 0;
    wardlark::THTTPMemoryInput input(response);
    const bool ok = client.ReadResponse(input, (flags & 1) != 0 ? "HEAD" : "GET");
    if (client.Document().Size() > wardlark::kHTTPMaxDecodedSize ||
        ((flags & 4) != 0 && client.Document().Size() > kLimit))
    {
        __builtin_trap();
    }
    if (ok)
    {
        char buffer[4096];
        int64_t total = 0;
        wardlark::TStream& body = client.Response();
        for (int32_t got = 0; (got = body.Read(buffer, sizeof(buffer))) > 0;)
        {
            total += got;
        }
        if (total > wardlark::kHTTPMaxDecodedSize)
        {
            __builtin_trap();
        }
        client.Realm();
    }
    return 0;
}
