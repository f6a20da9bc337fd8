/*
 * Implements an FTP check client and the parsers for its passive-mode replies. Login() takes the
 * control connection (client_) through the greeting, an optional AUTH TLS, USER/PASS and
 * PBSZ/PROT. RetrieveFile() then sets binary mode, opens a passive data connection or an active
 * listener, sends RETR, reads the data into data_ and reads the closing reply. Before each step,
 * failedSocket_ moves to the socket that step is about to use, and it moves back to the control
 * socket once that socket has done its part, so a failing step leaves it on the socket that
 * failed. Login() must come before RetrieveFile(), and Logout() ends the session.
 */
#include "net/unitFTPSend.h"

#include <sys/socket.h>

#include "net/unitHTTP.h"
#include "net/unitHTTPInput.h"

namespace wardlark
{

namespace
{

// Only the ASCII digits '0' to '9' count; no locale is consulted.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number of one to `maxDigits` digits at `pos`; false when there is none.
bool ReadNumber(std::string_view text, std::size_t& pos, std::size_t maxDigits, int& value)
{
    const std::size_t start = pos;
    value = 0;
    while (pos < text.size() && IsDigit(text[pos]))
    {
        // At most maxDigits digits are read, and a longer run fails instead of being split: with
        // maxDigits 3 the text "1234" gives false, not 123. On success pos stops on the first
        // non-digit.
        if (pos - start >= maxDigits)
        {
            return false;
        }
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    // There being no digit at pos at all also gives false.
    return pos > start;
}

// "h1,h2,h3,h4,p1,p2" starting at `pos`.
bool ReadSixNumbers(std::string_view text, std::size_t pos, int (&numbers)[6])
{
    // Each number has at most three digits, must be 0..255, and must be followed directly by a
    // comma with no blanks in between. For "10,0,0,5,4,1" the array becomes {10,0,0,5,4,1}.
    for (int i = 0; i < 6; ++i)
    {
        if (i > 0)
        {
            if (pos >= text.size() || text[pos] != ',')
            {
                return false;
            }
            ++pos;
        }
        if (!ReadNumber(text, pos, 3, numbers[i]) || numbers[i] > 255)
        {
            return false;
        }
    }
    return true;
}

} // namespace

bool ParseFTPPassiveReply(std::string_view text, std::string& host, int& port)
{
    // The text after the code; servers differ in what surrounds the numbers.
    if (text.size() < 4)
    {
        return false;
    }
    // Tries every position where a number begins (a digit not preceded by a digit), starting just
    // after the three-digit code and its separator. The first start from which six numbers parse
    // wins, so it does not matter what text comes before the numbers or whether a parenthesis is
    // there.
    for (std::size_t pos = 4; pos < text.size(); ++pos)
    {
        if (!IsDigit(text[pos]) || IsDigit(text[pos - 1]))
        {
            continue;
        }
        int numbers[6];
        if (ReadSixNumbers(text, pos, numbers))
        {
            port = numbers[4] * 256 + numbers[5];
            if (port == 0)
            {
                return false;
            }
            host = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) +
                   "." + std::to_string(numbers[3]);
            return true;
        }
    }
    return false;
}

bool ParseFTPExtendedPassiveReply(std::string_view text, int& port)
{
    // The length check makes the three characters after "(" readable: when at least six characters
    // start at open, open + 3 lies inside the text.
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos || text.size() - open < 6)
    {
        return false;
    }
    std::size_t pos = open + 1;
    const char delimiter = text[pos];
    // The delimiter must be a printable, non-blank ASCII character and not a digit, since a digit
    // could not be told apart from the port.
    if (delimiter < 33 || delimiter > 126 || IsDigit(delimiter))
    {
        return false;
    }
    if (text[pos + 1] != delimiter || text[pos + 2] != delimiter)
    {
        return false;
    }
    pos += 3;
    // For "(|||6446|)" pos lands on "6", the port reads as 6446 and pos stops on the closing "|".
    // More than five digits, or a value outside 1..65535, fails.
    if (!ReadNumber(text, pos, 5, port) || port < 1 || port > 65535)
    {
        return false;
    }
    // The port must be followed directly by the delimiter and then ")". The bound check keeps pos
    // + 1 inside the text.
    return pos + 1 < text.size() && text[pos] == delimiter && text[pos + 1] == ')';
}

// failedSocket_ starts on the control socket so that FailedSock() always has a socket to refer to,
// even before any step has run.
TFTPSend::TFTPSend() : client_(std::make_unique<TCodedReplyFraming>()), failedSocket_(&client_.Sock())
{
}

// The token goes to the control connection, the data socket and the listener, so raising it ends a
// wait on any of the three.
void TFTPSend::SetAbortToken(const TAbortToken* abort)
{
    client_.SetAbortToken(abort);
    dataSocket_.SetAbortToken(abort);
    listener_.SetAbortToken(abort);
}

// Closes the control connection so that a failed Login() always leaves the client disconnected,
// then returns false for the caller to pass on.
bool TFTPSend::FailLogin()
{
    client_.Close();
    return false;
}

bool TFTPSend::Login()
{
    // The per-session state is reset first, so values from a previous session do not carry over
    // when Login() is called again.
    failedSocket_ = &client_.Sock();
    explicitTls_ = false;
    dataProtected_ = false;
    client_.SetTimeout(Timeout);
    if (!client_.Connect(TargetHost, TargetPort, FullSSL) || !client_.ReadReply())
    {
        return FailLogin();
    }
    // 120: the service will be ready in a while; the 220 follows.
    for (int i = 0; i < 3 && client_.LastReply().Code == 120; ++i)
    {
        if (!client_.ReadReply())
        {
            return FailLogin();
        }
    }
    if (client_.LastReply().Code != 220)
    {
        return FailLogin();
    }
    // With FullSSL the connection already runs TLS. Otherwise AUTH TLS is tried when AutoTLS is
    // set: code 0 means no reply was obtained, and any code other than 234 leaves the session in
    // the clear.
    if (!FullSSL && AutoTLS)
    {
        const int code = client_.Command("AUTH TLS");
        if (code == 0)
        {
            return FailLogin();
        }
        if (code == 234)
        {
            if (!client_.StartTls())
            {
                return FailLogin();
            }
            explicitTls_ = true;
        }
    }
    // A 331 asks for the password. A server that answers USER with 230 or 202 right away needs no
    // PASS, and any other final code fails the login.
    int code = client_.Command("USER " + UserName);
    if (code == 331)
    {
        code = client_.Command("PASS " + Password);
    }
    if (code != 230 && code != 202)
    {
        return FailLogin();
    }
    if (client_.TlsActive())
    {
        // A refusal of either leaves the data connections in the clear, which the server
        // then allows.
        if (client_.Command("PBSZ 0") == 0)
        {
            return FailLogin();
        }
        code = client_.Command("PROT P");
        if (code == 0)
        {
            return FailLogin();
        }
        // Only a 2xx answer to PROT P marks the data connections as protected; RetrieveFile() then
        // runs TLS on each of them.
        dataProtected_ = code / 100 == 2;
    }
    return true;
}

bool TFTPSend::OpenPassive()
{
    // The peer's address is taken from the control connection because every passive data
    // connection goes there, whatever address the reply names.
    TTCPBlockSocket& control = client_.Sock();
    const std::string peer = control.GetRemoteSinIP();
    int port = 0;
    int code = client_.Command("EPSV");
    if (code == 0)
    {
        return false;
    }
    // EPSV is tried first. A refusal with a non-zero code, or a 229 that does not parse, falls
    // back to PASV; only code 0 ends the attempt without trying PASV.
    bool parsed = code == 229 && ParseFTPExtendedPassiveReply(client_.LastReply().LastLine(), port);
    if (!parsed)
    {
        code = client_.Command("PASV");
        if (code != 227)
        {
            return false;
        }
        std::string host;
        if (!ParseFTPPassiveReply(client_.LastReply().LastLine(), host, port))
        {
            client_.SetLocalFailure("Invalid passive mode reply: " + client_.LastReply().Text());
            return false;
        }
        // Only the peer is trusted: an address elsewhere (or a private one behind a NAT)
        // would make the check connect wherever the server says.
        passiveHostIgnored_ = host != peer;
    }
    failedSocket_ = &dataSocket_;
    dataSocket_.SetConnectTimeout(Timeout);
    dataSocket_.SetSendTimeout(Timeout);
    // The connection is made before RETR is sent, as passive mode requires. If it fails,
    // failedSocket_ stays on the data socket.
    if (!dataSocket_.Connect(peer, std::to_string(port)))
    {
        return false;
    }
    failedSocket_ = &client_.Sock();
    return true;
}

bool TFTPSend::PrepareActive()
{
    TTCPBlockSocket& control = client_.Sock();
    const TNetAddress local = control.LocalAddress();
    failedSocket_ = &listener_;
    // The listener binds to the control connection's local address with port "0", so the system
    // picks a free port, and it queues one pending connection.
    if (!listener_.Bind(local.IP(), "0") || !listener_.Listen(1))
    {
        return false;
    }
    failedSocket_ = &client_.Sock();
    const int port = listener_.GetLocalSinPort();
    const bool v6 = local.Family() == AF_INET6;
    // EPRT names the address family (1 for IPv4, 2 for IPv6), so it works for both; any 2xx reply
    // accepts it.
    const int code =
        client_.Command("EPRT |" + std::string(v6 ? "2" : "1") + "|" + local.IP() + "|" + std::to_string(port) + "|");
    if (code / 100 == 2)
    {
        return true;
    }
    // PORT can only carry an IPv4 address, so an IPv6 session whose EPRT was refused has no
    // fallback. Code 0 means no reply was obtained at all.
    if (code == 0 || v6)
    {
        return false;
    }
    std::string numbers = local.IP();
    for (char& c : numbers)
    {
        if (c == '.')
        {
            c = ',';
        }
    }
    return client_.Command("PORT " + numbers + "," + std::to_string(port / 256) + "," + std::to_string(port % 256)) /
               100 ==
           2;
}

bool TFTPSend::AcceptActive()
{
    failedSocket_ = &listener_;
    // Waits up to Timeout for the server to connect after RETR. The listener is closed as soon as
    // one connection arrives, so no second one is taken.
    const int fd = listener_.Accept(Timeout);
    if (fd < 0)
    {
        return false;
    }
    listener_.CloseSocket();
    dataSocket_.Adopt(fd);
    failedSocket_ = &client_.Sock();
    if (dataSocket_.GetRemoteSinIP() != client_.Sock().GetRemoteSinIP())
    {
        client_.SetLocalFailure("Data connection from another host refused");
        return false;
    }
    return true;
}

bool TFTPSend::ProtectData()
{
    failedSocket_ = &dataSocket_;
    dataSocket_.SetConnectTimeout(Timeout);
    // The data connection's TLS handshake resumes the control connection's session. The resume
    // setting is cleared afterwards so it does not carry into a later handshake.
    dataSocket_.SetTlsResumeSession(client_.Sock().TlsSessionForReuse());
    const bool ok = dataSocket_.SSLDoConnect();
    dataSocket_.SetTlsResumeSession(nullptr);
    if (ok)
    {
        failedSocket_ = &client_.Sock();
    }
    return ok;
}

bool TFTPSend::ReceiveData()
{
    // The clock allows Timeout plus extra time for each kHTTPMinTransferRate bytes received;
    // WaitMs() returns 0 once that budget is spent.
    THTTPRequestClock clock(Timeout, kHTTPMinTransferRate);
    failedSocket_ = &dataSocket_;
    while (true)
    {
        const int wait = clock.WaitMs();
        if (wait == 0)
        {
            failedSocket_ = &client_.Sock();
            client_.SetLocalFailure("The transfer took too long");
            return false;
        }
        const std::string chunk = dataSocket_.RecvPacket(wait);
        // The server closing the data connection marks the end of the file, which is the normal
        // way out of the loop.
        if (dataSocket_.LastError() == kNetErrClosed)
        {
            break;
        }
        if (dataSocket_.LastError() != 0)
        {
            return false;
        }
        data_ += chunk;
        clock.AddReceived(chunk.size());
        // Bytes past MaxDataSize are dropped and the transfer stops early. RetrieveFile() then
        // accepts the server's complaint about the broken-off transfer.
        if (data_.size() > MaxDataSize)
        {
            data_.resize(MaxDataSize);
            dataCut_ = true;
            break;
        }
    }
    failedSocket_ = &client_.Sock();
    return true;
}

bool TFTPSend::RetrieveFile(const std::string& name)
{
    data_.clear();
    dataCut_ = false;
    passiveHostIgnored_ = false;
    failedSocket_ = &client_.Sock();
    // Closes any data socket or listener left over from an earlier call before starting.
    dataSocket_.CloseSocket();
    listener_.CloseSocket();
    if (client_.Command("TYPE I") / 100 != 2)
    {
        return false;
    }
    // The order matters: a passive connection is made, or an active listener set up, before RETR
    // is sent. The active connection is accepted, and TLS is started, only after RETR's 1xx
    // preliminary reply.
    const bool opened = PassiveMode ? OpenPassive() : PrepareActive();
    const bool started = opened && client_.Command("RETR " + name) / 100 == 1;
    bool ok = started && (PassiveMode || AcceptActive());
    ok = ok && (!dataProtected_ || ProtectData());
    ok = ok && ReceiveData();
    dataSocket_.CloseSocket();
    listener_.CloseSocket();
    if (!ok)
    {
        data_.clear();
        // A transfer that broke off leaves its final reply unread: the conversation is out of
        // step, and a server that stalled the data would stall the rest too.
        if (started)
        {
            client_.Close();
        }
        return false;
    }
    // The transfer's end: 226 or 250; after a cut the server's complaint about it is expected.
    if (!client_.ReadReply())
    {
        return false;
    }
    // A cut transfer succeeds whatever code the final reply carries; an uncut one needs a 2xx.
    return dataCut_ || client_.LastReply().Code / 100 == 2;
}

bool TFTPSend::Logout()
{
    dataSocket_.CloseSocket();
    listener_.CloseSocket();
    // Without a control connection there is nothing to quit, so false is returned at once.
    if (!client_.Connected())
    {
        return false;
    }
    const bool ok = client_.Command("QUIT") / 100 == 2;
    client_.Close();
    return ok;
}

} // namespace wardlark
