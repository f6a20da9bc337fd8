/*
 * Implements a line-based client for text protocols, with pluggable framings that decide where a
 * reply ends. TLineClient sends a command line, and ReadReply then feeds each received line to the
 * framing's AddLine, which answers More, Complete or Malformed. Literals the IMAP framing
 * announces are read as raw bytes and joined into the same logical line. The coded framing handles
 * three-digit codes, the POP3 framing +OK/-ERR with optional dot-ended bodies, and the IMAP
 * framing tagged and untagged lines. A deadline started when a command is sent bounds each read
 * and the whole reply, alongside line and byte limits.
 */
#include "net/unitLineClient.h"

#include <algorithm>

#include "support/unitTextRoutines.h"

namespace wardlark
{

namespace
{

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string Joined(const std::vector<std::string>& lines, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (i > 0)
        {
            text += separator;
        }
        text += lines[i];
    }
    return text;
}

} // namespace

// ---- TLineReply

std::string TLineReply::Text() const
{
    // Text is for one-line display, with control bytes and DEL turned into blanks; FullText keeps
    // the CR LF joins and the raw bytes.
    std::string text = Joined(Lines, " ");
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

std::string TLineReply::FullText() const
{
    return Joined(Lines, "\r\n");
}

std::string TLineReply::LastLine() const
{
    return Lines.empty() ? std::string() : Lines.back();
}

// ---- TCodedReplyFraming

void TCodedReplyFraming::Start()
{
    // first_ makes the next line the one that sets the reply's code.
    code_ = 0;
    first_ = true;
}

TReplyFraming::TVerdict TCodedReplyFraming::AddLine(std::string_view line, int& code)
{
    if (first_)
    {
        first_ = false;
        // Reply codes run from 100 up: "000" would read as 0, which callers take for no reply.
        if (line.size() < 3 || !IsDigit(line[0]) || line[0] == '0' || !IsDigit(line[1]) || !IsDigit(line[2]))
        {
            return TVerdict::Malformed;
        }
        if (line.size() > 3 && line[3] != '-' && line[3] != ' ')
        {
            return TVerdict::Malformed;
        }
        code_ = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        code = code_;
        return line.size() > 3 && line[3] == '-' ? TVerdict::More : TVerdict::Complete;
    }
    code = code_;
    // A later line ends the reply only with the same code followed by a blank or nothing; "250
    // done" completes a 250 reply, while "251 x" or "250-x" keep it open.
    const bool sameCode = line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
                          (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0') == code_;
    if (sameCode && (line.size() == 3 || line[3] == ' '))
    {
        return TVerdict::Complete;
    }
    return TVerdict::More;
}

// ---- TPOP3ReplyFraming

void TPOP3ReplyFraming::Start()
{
    // Only inBody_ is reset; multiLine_ keeps its value across Start.
    inBody_ = false;
}

TReplyFraming::TVerdict TPOP3ReplyFraming::AddLine(std::string_view line, int& code)
{
    if (inBody_)
    {
        code = kOk;
        // The body ends only at a line holding a single "."; a dot-stuffed line such as "..x"
        // stays part of the body.
        if (line == ".")
        {
            multiLine_ = false;
            return TVerdict::Complete;
        }
        return TVerdict::More;
    }
    // "+OK" must be followed by a blank or nothing; "+OKAY" matches none of the checks and is
    // Malformed.
    if (line.substr(0, 3) == "+OK" && (line.size() == 3 || line[3] == ' '))
    {
        code = kOk;
        if (multiLine_)
        {
            inBody_ = true;
            return TVerdict::More;
        }
        return TVerdict::Complete;
    }
    // A status line other than +OK cancels the expected body.
    multiLine_ = false;
    if (line.substr(0, 4) == "-ERR" && (line.size() == 4 || line[4] == ' '))
    {
        code = kErr;
        return TVerdict::Complete;
    }
    // A lone "+" or "+ text" is a continuation request, reported as kMore.
    if (line.substr(0, 1) == "+" && (line.size() == 1 || line[1] == ' '))
    {
        code = kMore;
        return TVerdict::Complete;
    }
    return TVerdict::Malformed;
}

std::string UnstuffPOP3Line(std::string_view line)
{
    // One leading dot is removed, and only when a second follows: "..x" becomes ".x", while "."
    // and ".x" stay as they are.
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.')
    {
        line.remove_prefix(1);
    }
    return std::string(line);
}

// ---- TIMAPReplyFraming

long long IMAPLiteralAnnounced(std::string_view line)
{
    if (line.empty() || line.back() != '}')
    {
        return kNoLiteral;
    }
    // "* 1 FETCH (BODY {12}" gives 12, "{5+}" gives 5, "{}" or "{1x}" give kBadLiteral, and a line
    // not ending in '}' gives kNoLiteral. At most 18 digits keeps the length from overflowing.
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos)
    {
        return kNoLiteral;
    }
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+')
    {
        digits.remove_suffix(1);
    }
    if (digits.empty() || digits.size() > 18)
    {
        return kBadLiteral;
    }
    long long length = 0;
    for (const char c : digits)
    {
        if (!IsDigit(c))
        {
            return kBadLiteral;
        }
        length = length * 10 + (c - '0');
    }
    return length;
}

void TIMAPReplyFraming::Start()
{
    continuation_ = false;
    literal_ = kNoLiteral;
    lineCode_ = 0;
}

TReplyFraming::TVerdict TIMAPReplyFraming::AddLine(std::string_view line, int& code)
{
    // Cleared for every line, so PendingLiteral reports only a literal that this line announced.
    literal_ = kNoLiteral;
    // When continuation_ is set, this line continues a logical line after a literal's bytes, so
    // its start is not classified again.
    if (!continuation_)
    {
        lineCode_ = 0;
        if (line.substr(0, 2) == "* ")
        {
            // Only a greeting ends with an untagged line; its status word is the reply's code.
            const std::string word = UpperCase(line.substr(2, 8));
            if (word.substr(0, 3) == "OK " || word == "OK")
                lineCode_ = kOk;
            else if (word.substr(0, 7) == "PREAUTH")
                lineCode_ = kPreAuth;
            else if (word.substr(0, 3) == "BYE")
                lineCode_ = kBye;
            else
                lineCode_ = -1;
        }
        else if (line == "+" || line.substr(0, 2) == "+ ")
        {
            code = kContinue;
            return TVerdict::Complete;
        }
        else if (!tag_.empty() && line.size() > tag_.size() && line.substr(0, tag_.size()) == tag_ &&
                 line[tag_.size()] == ' ')
        {
            const std::string word = UpperCase(line.substr(tag_.size() + 1, 4));
            if (word.substr(0, 3) == "OK " || word == "OK")
                code = kOk;
            else if (word.substr(0, 3) == "NO " || word == "NO")
                code = kNo;
            else if (word == "BAD " || word == "BAD")
                code = kBad;
            else
                return TVerdict::Malformed;
            return TVerdict::Complete;
        }
        else
        {
            // A line that is neither untagged, a continuation request nor this command's tagged
            // status, such as another tag's status line, is Malformed.
            return TVerdict::Malformed;
        }
    }
    continuation_ = false;
    literal_ = IMAPLiteralAnnounced(line);
    if (literal_ == kBadLiteral)
    {
        return TVerdict::Malformed;
    }
    // A literal keeps the reply open, and the segment after its bytes is read as part of the same
    // logical line.
    if (literal_ >= 0)
    {
        continuation_ = true;
        return TVerdict::More;
    }
    // Without a tag the reply is a greeting: the first untagged line with no literal ends it with
    // its status as the code, and a code of -1 or 0 is Malformed.
    if (tag_.empty())
    {
        if (lineCode_ <= 0)
        {
            return TVerdict::Malformed;
        }
        code = lineCode_;
        return TVerdict::Complete;
    }
    // With a tag, untagged data lines accumulate until the tagged status line arrives.
    return TVerdict::More;
}

// ---- TLineClient

TLineClient::TLineClient(std::unique_ptr<TReplyFraming> framing) : framing_(std::move(framing))
{
}

TLineClient::~TLineClient() = default;

void TLineClient::SetLocalFailure(const std::string& text)
{
    // The reply is replaced by the client's own text with Code 0, so callers see no server code.
    reply_ = TLineReply();
    reply_.Lines.push_back(text);
}

bool TLineClient::Fail(const std::string& text)
{
    SetLocalFailure(text);
    Close();
    return false;
}

int TLineClient::RemainingMs() const
{
    if (timeout_ <= 0)
    {
        return -1;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(replyDeadline_ - std::chrono::steady_clock::now())
            .count();
    // A past deadline gives 0 and the wait never exceeds timeout_; a timeout_ of 0 or less gives
    // -1 above.
    return static_cast<int>(std::clamp<long long>(left, 0, timeout_));
}

bool TLineClient::Connect(const std::string& host, const std::string& port, bool implicitTls)
{
    Close();
    // The old reply is cleared so a failed connect leaves none behind.
    reply_ = TLineReply();
    socket_.SetConnectTimeout(timeout_);
    socket_.SetSendTimeout(timeout_);
    socket_.SetSNIHost(host);
    if (!socket_.Connect(host, port))
    {
        return false;
    }
    if (implicitTls && !socket_.SSLDoConnect())
    {
        Close();
        return false;
    }
    // The greeting is the reply to the connection itself.
    replyDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_, 0));
    // clockRunning_ tells ReadReply to keep this deadline instead of starting a new one.
    clockRunning_ = true;
    return true;
}

bool TLineClient::StartTls()
{
    // Bytes already buffered before the handshake would be read as if they had come over TLS, so
    // the connection is dropped instead.
    if (socket_.WaitingData() > 0)
    {
        return Fail("Data received before the TLS handshake");
    }
    socket_.SetConnectTimeout(timeout_);
    if (!socket_.SSLDoConnect())
    {
        Close();
        return false;
    }
    return true;
}

void TLineClient::Close()
{
    socket_.CloseSocket();
    // Stopping the clock makes the next ReadReply start a fresh deadline.
    clockRunning_ = false;
}

bool TLineClient::SendRaw(std::string_view data)
{
    socket_.SetSendTimeout(timeout_);
    if (!socket_.SendString(data))
    {
        // Part of the data may have gone out: the conversation cannot go on.
        Close();
        return false;
    }
    // The reply's time starts once the data has gone out, so slow sending does not eat into the
    // wait for the reply.
    replyDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_, 0));
    clockRunning_ = true;
    return true;
}

bool TLineClient::SendCommand(std::string_view line)
{
    // A CR, LF or NUL would split or cut the command on the wire; it is refused before anything is
    // sent, and the connection stays open.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    {
        SetLocalFailure("Invalid character in command");
        return false;
    }
    std::string data(line);
    data += "\r\n";
    return SendRaw(data);
}

bool TLineClient::ReadReply()
{
    // When no send started the clock, for example when a second reply is read, the deadline starts
    // now.
    if (!clockRunning_)
    {
        replyDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_, 0));
    }
    // Each deadline serves one reply, so a later ReadReply without a send gets a fresh one.
    clockRunning_ = false;
    reply_ = TLineReply();
    framing_->Start();
    // Set before every reply because SetLimits may have changed the cap.
    socket_.SetMaxLineLength(limits_.MaxLineLength);
    std::size_t bytes = 0;
    // One logical line: segments joined by the literals between them.
    std::string logical;
    while (true)
    {
        std::string line = socket_.RecvString(RemainingMs());
        if (socket_.LastError() != 0)
        {
            Close();
            return false;
        }
        int code = 0;
        const TReplyFraming::TVerdict verdict = framing_->AddLine(line, code);
        if (verdict == TReplyFraming::TVerdict::Malformed)
        {
            // A Malformed verdict closes the connection, and the reply keeps the offending text
            // for the caller.
            return Fail("Malformed reply: " + logical + line);
        }
        // Each line counts its text plus two bytes for its end.
        bytes += line.size() + 2;
        logical += line;
        const long long literal = verdict == TReplyFraming::TVerdict::More ? framing_->PendingLiteral() : kNoLiteral;
        if (literal >= 0)
        {
            // Written as literal > Max - min(bytes, Max) so nothing overflows; with a maximum of
            // 1000 and 900 bytes so far, a 200-byte literal fails and a 100-byte one passes.
            if (static_cast<unsigned long long>(literal) >
                limits_.MaxReplyBytes - std::min(bytes, limits_.MaxReplyBytes))
            {
                return Fail("Reply too long: " + (reply_.Lines.empty() ? logical : reply_.Lines.front()));
            }
            std::string data;
            if (literal > 0)
            {
                // A zero-length literal reads nothing, but its CR LF is still added below.
                data = socket_.RecvBufferStr(static_cast<std::size_t>(literal), RemainingMs());
                if (socket_.LastError() != 0)
                {
                    Close();
                    return false;
                }
            }
            bytes += static_cast<std::size_t>(literal);
            // The CR LF before the literal's bytes is kept, so the logical line has the wire form
            // that ParseIMAPListLine expects.
            logical += "\r\n";
            logical += data;
            continue;
        }
        // A segment with no literal finishes a logical line, which becomes one entry of Lines.
        reply_.Lines.push_back(std::move(logical));
        logical.clear();
        if (verdict == TReplyFraming::TVerdict::Complete)
        {
            reply_.Code = code;
            return true;
        }
        // The limits are checked only while the reply is still open, so the line that completes it
        // is accepted even past them.
        if (reply_.Lines.size() >= limits_.MaxReplyLines || bytes > limits_.MaxReplyBytes)
        {
            return Fail("Reply too long: " + reply_.Lines.front());
        }
        // A server that sends lines faster than they are taken never lets a read wait for the
        // deadline, so it is checked between the lines too: a flood ends at the reply's time,
        // not only at its size cap.
        if (timeout_ > 0 && std::chrono::steady_clock::now() >= replyDeadline_)
        {
            return Fail("Reply not complete within the time-out");
        }
    }
}

int TLineClient::Command(std::string_view line)
{
    if (!SendCommand(line) || !ReadReply())
    {
        // 0 means no reply: a refused command line, a send failure or a failed read.
        return 0;
    }
    return reply_.Code;
}

} // namespace wardlark
