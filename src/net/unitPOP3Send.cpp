/*
 * Runs a POP3 session on a TLineClient with a POP3 framing, whose multi-line setting must be set
 * before every command because it holds for one reply only. Login reads the greeting, reads CAPA,
 * and may switch to TLS with STLS. After the upgrade it reads CAPA again, then sends USER and
 * PASS. Every login failure after connecting closes the connection through FailLogin. List raises
 * the reply limits for its one command and puts the defaults back afterwards. Reply text reaches
 * the log only through Sanitized.
 */
#include "net/unitPOP3Send.h"

#include "support/unitTextRoutines.h"

namespace wardlark
{

namespace
{

// Keeps the default line length but allows a much longer reply, since LIST sends one line per
// message.
TLineClientLimits ListLimits()
{
    TLineClientLimits limits;
    limits.MaxReplyLines = TPOP3Send::kMaxListLines;
    limits.MaxReplyBytes = TPOP3Send::kMaxListBytes;
    return limits;
}

// Replaces each control byte and DEL with a blank, e.g. "+OK\tready\r" becomes "+OK ready ", so
// the line stays on one log line.
std::string Sanitized(std::string text)
{
    for (char& c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
        {
            c = ' ';
        }
    }
    return text;
}

} // namespace

TPOP3Send::TPOP3Send() : client_(std::make_unique<TPOP3ReplyFraming>())
{
}

TPOP3ReplyFraming& TPOP3Send::Framing()
{
    return static_cast<TPOP3ReplyFraming&>(client_.Framing());
}

std::string TPOP3Send::ResultString() const
{
    const auto& lines = client_.LastReply().Lines;
    return lines.empty() ? std::string() : lines.front();
}

std::string TPOP3Send::FullResult() const
{
    return Sanitized(ResultString());
}

bool TPOP3Send::FailLogin()
{
    client_.Close();
    return false;
}

bool TPOP3Send::Capa()
{
    capabilities_.clear();
    Framing().ExpectMultiLine(true);
    // Command gives 0 only when sending or reading failed. An "-ERR" answer still returns true,
    // with no capabilities, because a server may not know CAPA.
    if (client_.Command("CAPA") == 0)
    {
        return false;
    }
    const auto& lines = client_.LastReply().Lines;
    if (client_.LastReply().Code == TPOP3ReplyFraming::kOk && lines.size() >= 2)
    {
        // Drops the status line and the closing "." line, e.g. ["+OK", "USER", "STLS", "."] keeps
        // "USER" and "STLS".
        capabilities_.assign(lines.begin() + 1, lines.end() - 1);
    }
    return true;
}

bool TPOP3Send::Login()
{
    capabilities_.clear();
    listLines_.clear();
    client_.SetTimeout(Timeout);
    // Login starts from the default limits, even if an earlier List was cut short.
    client_.SetLimits(TLineClientLimits());
    // The greeting is a single status line.
    Framing().ExpectMultiLine(false);
    if (!client_.Connect(TargetHost, TargetPort, FullSSL))
    {
        return false;
    }
    if (!client_.ReadReply() || client_.LastReply().Code != TPOP3ReplyFraming::kOk)
    {
        return FailLogin();
    }
    if (!Capa())
    {
        return FailLogin();
    }
    bool offersStls = false;
    for (const std::string& line : capabilities_)
    {
        offersStls = offersStls || SameText(Trim(line), "STLS");
    }
    if (!FullSSL && AutoTLS && offersStls)
    {
        // Capa left the framing in multi-line mode, but STLS is answered with one line.
        Framing().ExpectMultiLine(false);
        if (client_.Command("STLS") != TPOP3ReplyFraming::kOk)
        {
            return FailLogin();
        }
        if (!client_.StartTls())
        {
            return FailLogin();
        }
        // What the server said before the upgrade may have been forged on the way.
        if (!Capa())
        {
            return FailLogin();
        }
    }
    if (UserName.empty())
    {
        // Without a user name the session stays unauthenticated and still counts as logged in.
        return true;
    }
    Framing().ExpectMultiLine(false);
    if (client_.Command("USER " + UserName) != TPOP3ReplyFraming::kOk)
    {
        return FailLogin();
    }
    if (client_.Command("PASS " + Password) != TPOP3ReplyFraming::kOk)
    {
        return FailLogin();
    }
    return true;
}

bool TPOP3Send::List()
{
    listLines_.clear();
    Framing().ExpectMultiLine(true);
    // The raised limits hold for this one command and are reset right after it, whether or not it
    // succeeded.
    client_.SetLimits(ListLimits());
    const int code = client_.Command("LIST");
    client_.SetLimits(TLineClientLimits());
    if (code != TPOP3ReplyFraming::kOk)
    {
        return false;
    }
    const auto& lines = client_.LastReply().Lines;
    // A positive multi-line answer here ends with its "." line, so it has at least two lines.
    listLines_.reserve(lines.size() - 2);
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
    {
        listLines_.push_back(UnstuffPOP3Line(lines[i]));
    }
    return true;
}

bool TPOP3Send::Logout()
{
    // Without a connection no QUIT is sent and false is returned.
    if (!client_.Connected())
    {
        return false;
    }
    Framing().ExpectMultiLine(false);
    const bool ok = client_.Command("QUIT") == TPOP3ReplyFraming::kOk;
    // Closed even when QUIT failed, so the client is ready for the next Login.
    client_.Close();
    return ok;
}

} // namespace wardlark
