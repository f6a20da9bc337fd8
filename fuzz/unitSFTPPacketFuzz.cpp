// Fuzzes the SFTP client's reading of packets. The input is everything a server sends; the
// client initialises, changes into a folder and downloads a file from it. Any input must end
// in a result or an exception (never a crash, a hang or a read past the input), and nothing
// beyond the size cap may be kept.
#include "net/unitResolver.h"
#include "net/unitSFTPSend.h"
#include "support/unitStreams.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>

namespace
{

class TInputChannel : public wardlark::ISFTPChannel
{
public:
    explicit TInputChannel(std::string_view input) : input_(input) {}
    void Send(std::string_view) override {}
    void Receive(void* buffer, std::size_t count, int) override
    {
        if (count > input_.size())
            throw wardlark::ESSHError(wardlark::kNetErrClosed, "closed");
        std::memcpy(buffer, input_.data(), count);
        input_.remove_prefix(count);
    }

private:
    std::string_view input_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TInputChannel channel(std::string_view(reinterpret_cast<const char*>(data), size));
    wardlark::TSFTPSend client;
    client.MaxDownloadSize = 100000;
    client.BlockSize = 4096;
    try
    {
        client.Attach(channel);
        if (client.ProtocolVersion() > 3)
            __builtin_trap();
        client.ChangeDir("sub");
        wardlark::TMemoryStream stream;
        const int64_t got = client.Download(stream, "file", 0, [](int64_t, int64_t) { return true; });
        if (got < 0 || got > client.MaxDownloadSize || stream.Size() != got)
            __builtin_trap();
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
