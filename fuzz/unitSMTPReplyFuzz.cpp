// Fuzzes the reading of SMTP replies. The input is what a server sends; it reaches the line
// client through a connected socket pair, and every reply read from it goes through the
// capability parser. Any input must end in whole replies and a failure (the peer closed, or a
// limit broken) without crashing, hanging or growing beyond the reply limits.
#include "net/unitLineClient.h"
#include "net/unitSMTPSend.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    const int buffer = 1 << 21;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // What does not fit into the socket's buffers at once is left out.
    const ssize_t sent = size > 0 ? send(fds[1], data, size, MSG_NOSIGNAL | MSG_DONTWAIT) : 0;
    close(fds[1]);

    wardlark::TLineClient client(std::make_unique<wardlark::TCodedReplyFraming>());
    wardlark::TLineClientLimits limits;
    limits.MaxLineLength = 512;
    limits.MaxReplyLines = 64;
    limits.MaxReplyBytes = 8192;
    client.SetLimits(limits);
    client.SetTimeout(2000);
    client.Sock().Adopt(fds[0]);
    size_t replies = 0;
    while (client.ReadReply())
    {
        const wardlark::TLineReply& reply = client.LastReply();
        if (reply.Code < 0 || reply.Code > 999 || reply.Lines.empty() || reply.Lines.size() > limits.MaxReplyLines)
            __builtin_trap();
        for (const std::string& line : reply.Lines)
            if (line.size() > limits.MaxLineLength)
                __builtin_trap();
        const wardlark::TSMTPCapabilities caps = wardlark::ParseSMTPCapabilities(reply.Lines);
        if (caps.Lines.size() >= reply.Lines.size() + (reply.Lines.empty() ? 1 : 0))
            __builtin_trap();
        if (reply.Text().find_first_of("\r\n") != std::string::npos)
            __builtin_trap();
        // Every reply takes at least four bytes ("ddd" and a line end).
        if (++replies * 4 > static_cast<size_t>(sent > 0 ? sent : 0) + 4)
            __builtin_trap();
    }
    if (client.Connected())
        __builtin_trap();
    return 0;
}
