/*
 * Drives one SMTP session over a line client that frames coded replies. LoginOnce connects, reads
 * the 220 greeting and sends EHLO or HELO, then optionally STARTTLS with a second EHLO, then
 * authenticates; Login may repeat this once in the clear. Capabilities parsed from the last EHLO
 * reply decide both the SIZE parameter of MailFrom and the authentication mechanism. After a
 * successful Login come MailFrom, MailTo, then MailData or MailText, whose dot-stuffed buffer
 * SendData sends after DATA.
 */
#include "net/unitSMTPSend.h"

#include <algorithm>
#include <array>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

#include "support/unitMD5.h"
#include "support/unitTextRoutines.h"

namespace wardlark
{

namespace
{

// Characters allowed on either side of "@" by IsValidEmailAddress; anything outside plain ASCII
// letters, digits and "_.+-" fails the address.
bool IsAddressChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '+' || c == '-';
}

// The keyword of a capability line: the text up to the first blank or "=".
std::string_view CapabilityKeyword(std::string_view line)
{
    // With no blank or "=", npos makes substr keep the whole line, so "STARTTLS" yields "STARTTLS"
    // and "AUTH=PLAIN" yields "AUTH".
    return line.substr(0, line.find_first_of(" ="));
}

// A host name fit for EHLO: dot-separated labels of letters, digits and "-", at least two.
bool IsDomainName(std::string_view name)
{
    // A name without any dot, such as "myhost", is rejected here, so HelloName falls back to an
    // address literal.
    if (name.empty() || name.size() > 255 || name.find('.') == std::string_view::npos)
    {
        return false;
    }
    // Length of the current label: a dot seen with label 0 catches a leading dot or "..", and the
    // final check catches a trailing dot.
    std::size_t label = 0;
    for (const char c : name)
    {
        if (c == '.')
        {
            if (label == 0)
            {
                return false;
            }
            label = 0;
        }
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
        {
            if (++label > 63)
            {
                return false;
            }
        }
        else
        {
            return false;
        }
    }
    return label > 0;
}

// HMAC with MD5 as CRAM-MD5 uses it, returned as 32 lower-case hex characters; a key longer than
// the 64-byte block is first replaced by its digest, then zero-padded to the block.
std::string HmacMD5Hex(std::string_view key, std::string_view message)
{
    constexpr std::size_t kBlock = 64;
    std::string block = key.size() > kBlock ? MD5Digest(key) : std::string(key);
    block.resize(kBlock, '\0');
    std::string inner(kBlock, '\0');
    std::string outer(kBlock, '\0');
    for (std::size_t i = 0; i < kBlock; ++i)
    {
        // Inner and outer HMAC pads; the result is MD5(outer pad + MD5(inner pad + message)).
        inner[i] = static_cast<char>(block[i] ^ 0x36);
        outer[i] = static_cast<char>(block[i] ^ 0x5C);
    }
    const std::string digest = MD5Digest(outer + MD5Digest(inner + std::string(message)));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const char c : digest)
    {
        const auto byte = static_cast<unsigned char>(c);
        // High nibble first, so a byte 0xA5 becomes "a5".
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0F];
    }
    return hex;
}

// Appends one message line, cut at any CR or LF it holds, with dot-stuffing and CR LF ends.
void AppendDataLine(std::string& data, std::string_view line)
{
    while (true)
    {
        // Either CR or LF ends a part: "a\r\nb" gives "a\r\n" then "b\r\n".
        const std::size_t end = line.find_first_of("\r\n");
        const std::string_view part = line.substr(0, end);
        // Dot-stuffing: ".x" goes as "..x", so no message line can be taken for the terminating
        // ".".
        if (!part.empty() && part.front() == '.')
        {
            data += '.';
        }
        data += part;
        data += "\r\n";
        if (end == std::string_view::npos)
        {
            return;
        }
        // A CR LF pair is skipped as one break, a lone CR or LF alone, so "a\r\rb" gives "a", an
        // empty line and "b".
        const std::size_t next =
            line[end] == '\r' && end + 1 < line.size() && line[end + 1] == '\n' ? end + 2 : end + 1;
        line.remove_prefix(next);
        // A break at the very end adds no empty line: "a\n" gives only "a\r\n". An empty input
        // line still yields one "\r\n" from the first pass.
        if (line.empty())
        {
            return;
        }
    }
}

} // namespace

// Every line longer than its code prefix goes into Lines whatever its keyword; only known keywords
// set the flags or the mechanism list.
TSMTPCapabilities ParseSMTPCapabilities(const std::vector<std::string>& replyLines)
{
    TSMTPCapabilities capabilities;
    // Index 0 is the greeting line that names the host, not a capability.
    for (std::size_t i = 1; i < replyLines.size(); ++i)
    {
        if (replyLines[i].size() <= 4)
        {
            continue;
        }
        // Drops the three-digit code and its separator, "-" or blank.
        std::string line = replyLines[i].substr(4);
        const std::string keyword = UpperCase(CapabilityKeyword(line));
        if (keyword == "SIZE")
        {
            capabilities.Size = true;
        }
        else if (keyword == "STARTTLS")
        {
            capabilities.StartTls = true;
        }
        else if (keyword == "AUTH" && line.size() > keyword.size())
        {
            // Skips "AUTH" and the one character after it, blank or "=", so "AUTH=LOGIN PLAIN" and
            // "AUTH LOGIN PLAIN" give the same list; a bare "AUTH" announces nothing.
            const std::string mechanisms = UpperCase(std::string_view(line).substr(keyword.size() + 1));
            std::size_t from = 0;
            while (from < mechanisms.size())
            {
                std::size_t to = mechanisms.find(' ', from);
                if (to == std::string::npos)
                {
                    to = mechanisms.size();
                }
                std::string mechanism = mechanisms.substr(from, to - from);
                // Repeated blanks give empty pieces, which are dropped; a mechanism named on both
                // an "AUTH" and an "AUTH=" line is kept once.
                if (!mechanism.empty() &&
                    std::find(capabilities.AuthMechanisms.begin(), capabilities.AuthMechanisms.end(), mechanism) ==
                        capabilities.AuthMechanisms.end())
                {
                    capabilities.AuthMechanisms.push_back(std::move(mechanism));
                }
                from = to + 1;
            }
        }
        capabilities.Lines.push_back(std::move(line));
    }
    return capabilities;
}

bool IsValidEmailAddress(std::string_view address)
{
    const std::size_t at = address.find('@');
    // at < 1 rejects an address starting with "@".
    if (at == std::string_view::npos || at < 1)
    {
        return false;
    }
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = address.substr(at + 1);
    for (const std::string_view part : {local, domain})
    {
        for (const char c : part)
        {
            if (!IsAddressChar(c))
            {
                return false;
            }
        }
    }
    // The empty check rejects "user@"; the dot check rejects a domain such as "localhost".
    if (domain.empty() || domain.find('.') == std::string_view::npos)
    {
        return false;
    }
    // Every part between dots must hold something.
    return domain.front() != '.' && domain.back() != '.' && domain.find("..") == std::string_view::npos;
}

// ---- TSMTPSend

TSMTPSend::TSMTPSend() : client_(std::make_unique<TCodedReplyFraming>())
{
}

// Returns the stored line whole, so FindCap("size") gives "SIZE 35882577" and the caller parses
// any value itself.
std::string TSMTPSend::FindCap(std::string_view name) const
{
    for (const std::string& line : capabilities_.Lines)
    {
        if (SameText(CapabilityKeyword(line), name))
        {
            return line;
        }
    }
    return "";
}

// SystemName wins; then the host name, if it is a dotted domain name; then the socket's local
// address, which exists only after Connect.
std::string TSMTPSend::HelloName()
{
    if (!SystemName.empty())
    {
        return SystemName;
    }
    // Zero-filled and passed one byte short, so the name stays terminated even when gethostname
    // truncates it.
    std::array<char, 256> host{};
    if (gethostname(host.data(), host.size() - 1) == 0 && IsDomainName(host.data()))
    {
        return host.data();
    }
    const TNetAddress local = client_.Sock().LocalAddress();
    std::string ip = local.IP();
    // Drops an IPv6 zone suffix after "%", which has no place in an address literal.
    const std::size_t zone = ip.find('%');
    if (zone != std::string::npos)
    {
        ip.erase(zone);
    }
    if (ip.empty())
    {
        return "localhost";
    }
    // Address literal forms: "[" + address + "]" for IPv4, "[IPv6:" + address + "]" for IPv6.
    return local.Family() == AF_INET6 ? "[IPv6:" + ip + "]" : "[" + ip + "]";
}

bool TSMTPSend::FailLogin()
{
    client_.Close();
    return false;
}

// capabilities_ is replaced only on acceptance; after a refusal it keeps what it held before,
// which LoginOnce has cleared.
bool TSMTPSend::Ehlo(const std::string& name)
{
    if (client_.Command("EHLO " + name) != 250)
    {
        return false;
    }
    esmtp_ = true;
    capabilities_ = ParseSMTPCapabilities(client_.LastReply().Lines);
    return true;
}

// A second attempt is made only when the first one's TLS handshake failed, no user name is set and
// the abort token is not raised.
bool TSMTPSend::Login()
{
    bool handshakeFailed = false;
    if (LoginOnce(true, handshakeFailed))
    {
        return true;
    }
    // The connection of a failed handshake is gone. Without a password at stake, a server that
    // offered STARTTLS but could not complete it still gets the message in the clear, as every
    // message went before STARTTLS was used; a password never goes that way.
    if (!handshakeFailed || !UserName.empty() || client_.Sock().IsAborted())
    {
        return false;
    }
    // startTls false keeps the retry from asking for STARTTLS again.
    return LoginOnce(false, handshakeFailed);
}

bool TSMTPSend::LoginOnce(bool startTls, bool& handshakeFailed)
{
    handshakeFailed = false;
    // Resetting every session flag first keeps a retry from reporting state left by the failed
    // attempt.
    esmtp_ = false;
    authDone_ = false;
    capabilities_ = TSMTPCapabilities();
    client_.SetTimeout(Timeout);
    if (!client_.Connect(TargetHost, TargetPort, FullSSL))
    {
        return false;
    }
    if (!client_.ReadReply() || client_.LastReply().Code != 220)
    {
        return FailLogin();
    }
    const std::string name = HelloName();
    if (!Ehlo(name))
    {
        // A server that refused EHLO may still speak plain SMTP; one whose reply never came
        // has nothing more to say.
        if (client_.LastReply().Code == 0 || client_.Command("HELO " + name) != 250)
        {
            return FailLogin();
        }
    }
    // STARTTLS only after an accepted EHLO, without implicit TLS, with AutoTLS on and when
    // announced; after a fallback to HELO it is never tried.
    if (startTls && esmtp_ && !FullSSL && AutoTLS && capabilities_.StartTls)
    {
        const int code = client_.Command("STARTTLS");
        // Code 0 means no usable reply arrived, so the session cannot go on.
        if (code == 0)
        {
            return FailLogin();
        }
        if (code != 220)
        {
            // The session goes on in the clear, where credentials must not follow.
            if (!UserName.empty())
            {
                client_.SetLocalFailure("The server offered STARTTLS but refused it (" + client_.LastReply().Text() +
                                        "); the credentials are not sent in clear text");
                return FailLogin();
            }
        }
        else
        {
            if (!client_.StartTls())
            {
                // Set only when the socket records an error; this is what lets Login try once more
                // in the clear.
                handshakeFailed = client_.Sock().LastError() != 0;
                return FailLogin();
            }
            // What was announced in the clear no longer counts.
            capabilities_ = TSMTPCapabilities();
            esmtp_ = false;
            if (!Ehlo(name))
            {
                return FailLogin();
            }
        }
    }
    if (!UserName.empty() && !Authenticate())
    {
        return FailLogin();
    }
    return true;
}

// Only the first offered mechanism in the order CRAM-MD5, PLAIN, LOGIN is tried; its failure is
// not followed by another.
bool TSMTPSend::Authenticate()
{
    const auto offered = [this](std::string_view mechanism)
    {
        return std::find(capabilities_.AuthMechanisms.begin(), capabilities_.AuthMechanisms.end(), mechanism) !=
               capabilities_.AuthMechanisms.end();
    };
    if (offered("CRAM-MD5"))
    {
        authDone_ = AuthCramMD5();
    }
    else if (offered("PLAIN"))
    {
        authDone_ = AuthPlain();
    }
    else if (offered("LOGIN"))
    {
        authDone_ = AuthLogin();
    }
    else
    {
        client_.SetLocalFailure("The server offers no supported authentication method");
    }
    return authDone_;
}

bool TSMTPSend::AuthCramMD5()
{
    if (client_.Command("AUTH CRAM-MD5") != 334)
    {
        return false;
    }
    const std::string line = client_.LastReply().LastLine();
    // The challenge follows "334 " on the last reply line; a shorter line decodes an empty string.
    const std::string challenge = Base64Decode(line.size() > 4 ? std::string_view(line).substr(4) : "");
    // The response is "user hexdigest", with the password as the HMAC key, base64-encoded as one
    // line.
    const std::string response = UserName + " " + HmacMD5Hex(Password, challenge);
    return client_.Command(Base64Encode(response)) == 235;
}

bool TSMTPSend::AuthPlain()
{
    std::string credentials;
    // Empty authorization identity: NUL, user name, NUL, password, sent in the AUTH PLAIN command
    // itself.
    credentials += '\0';
    credentials += UserName;
    credentials += '\0';
    credentials += Password;
    return client_.Command("AUTH PLAIN " + Base64Encode(credentials)) == 235;
}

bool TSMTPSend::AuthLogin()
{
    // Short-circuit: each step runs only when the previous drew 334, and the password must draw
    // 235.
    return client_.Command("AUTH LOGIN") == 334 && client_.Command(Base64Encode(UserName)) == 334 &&
           client_.Command(Base64Encode(Password)) == 235;
}

bool TSMTPSend::Reset()
{
    return client_.Command("RSET") == 250;
}

bool TSMTPSend::MailFrom(const std::string& address, int64_t size)
{
    std::string command = "MAIL FROM:<" + address + ">";
    if (capabilities_.Size)
    {
        // Added only when the server announced SIZE in its last EHLO reply.
        command += " SIZE=" + std::to_string(size);
    }
    return client_.Command(command) == 250;
}

bool TSMTPSend::MailTo(const std::string& address)
{
    const int code = client_.Command("RCPT TO:<" + address + ">");
    // 251, a recipient the server will forward, also counts as accepted.
    return code == 250 || code == 251;
}

bool TSMTPSend::MailData(const std::vector<std::string>& lines)
{
    std::string data;
    for (const std::string& line : lines)
    {
        AppendDataLine(data, line);
    }
    return SendData(data);
}

bool TSMTPSend::MailText(std::string_view message)
{
    std::string data;
    // About one extra byte per 64 message bytes for added CRs and stuffing dots, plus room for the
    // terminator.
    data.reserve(message.size() + message.size() / 64 + 8);
    // An empty message sends only the terminating "."; AppendDataLine would have added one empty
    // line.
    if (!message.empty())
    {
        AppendDataLine(data, message);
    }
    return SendData(data);
}

bool TSMTPSend::SendData(std::string& data)
{
    if (client_.Command("DATA") != 354)
    {
        return false;
    }
    // Appended to the caller's buffer, which is why data is taken by non-const reference.
    data += ".\r\n";
    // The body is not a command, so it goes raw and its single reply, 250 on acceptance, is read
    // separately.
    return client_.SendRaw(data) && client_.ReadReply() && client_.LastReply().Code == 250;
}

bool TSMTPSend::Logout()
{
    if (!client_.Connected())
    {
        return false;
    }
    const bool done = client_.Command("QUIT") == 221;
    // Closed even when QUIT failed or got no reply, so the object is ready for another Login.
    client_.Close();
    return done;
}

} // namespace wardlark
