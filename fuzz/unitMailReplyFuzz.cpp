// Fuzzes the reading of FTP, POP3 and IMAP replies through the line engine. The first byte
// picks the framing (FTP codes, POP3 single-line, POP3 multi-line, IMAP greeting, IMAP tagged
// "A001"); the rest is what a server sends, handed over through a connected socket pair. Any
// input must end in whole replies and a failure (the peer closed, or a limit broken) without
// crashing, hanging or growing beyond the reply limits; IMAP lines, literals included, go
// through the LIST parser.
#include "net/unitIMAPSend.h"
#include "net/unitLineClient.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

using namespace wardlark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int kind = data[0] % 5;
    ++data;
    --size;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    const int buffer = 1 << 21;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (size > 0)
        send(fds[1], data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fds[1]);

    std::unique_ptr<TReplyFraming> framing;
    TPOP3ReplyFraming* pop3 = nullptr;
    TIMAPReplyFraming* imap = nullptr;
    if (kind == 0)
        framing = std::make_unique<TCodedReplyFraming>();
    else if (kind <= 2)
    {
        auto own = std::make_unique<TPOP3ReplyFraming>();
        pop3 = own.get();
        framing = std::move(own);
    }
    else
    {
        auto own = std::make_unique<TIMAPReplyFraming>();
        imap = own.get();
        imap->SetTag(kind == 4 ? "A001" : "");
        framing = std::move(own);
    }
    TLineClient client(std::move(framing));
    TLineClientLimits limits;
    limits.MaxLineLength = 512;
    limits.MaxReplyLines = 64;
    limits.MaxReplyBytes = 8192;
    client.SetLimits(limits);
    client.SetTimeout(2000);
    client.Sock().Adopt(fds[0]);
    while (true)
    {
        if (pop3 != nullptr)
            pop3->ExpectMultiLine(kind == 2);
        if (!client.ReadReply())
            break;
        const TLineReply& reply = client.LastReply();
        if (reply.Code <= 0 || reply.Lines.empty() || reply.Lines.size() > limits.MaxReplyLines)
            __builtin_trap();
        std::size_t bytes = 0;
        for (const std::string& line : reply.Lines)
        {
            bytes += line.size();
            // Only an IMAP line may carry line ends: those before its literals.
            if (imap == nullptr && line.size() > limits.MaxLineLength)
                __builtin_trap();
            if (imap != nullptr)
            {
                TIMAPListEntry entry;
                if (ParseIMAPListLine(line, entry) && entry.Name.size() > line.size())
                    __builtin_trap();
            }
        }
        if (bytes > limits.MaxReplyBytes + limits.MaxLineLength + 2)
            __builtin_trap();
        if (reply.Text().find_first_of("\r\n") != std::string::npos)
            __builtin_trap();
        if (kind == 2 && reply.Code == TPOP3ReplyFraming::kOk && reply.Lines.back() != ".")
            __builtin_trap();
    }
    if (client.Connected())
        __builtin_trap();
    return 0;
}
