/*
 * Implements a small IMAP client on top of TLineClient and TIMAPReplyFraming. Each command gets a
 * fresh tag from NextTag, and the tag is set on the framing before sending so the framing can spot
 * the tagged status line that ends the reply. Login runs through connect, greeting, CAPABILITY, an
 * optional STARTTLS with a second CAPABILITY, and then LOGIN. List raises the reply limits for its
 * one command and parses each line with a TCursor. An argument that cannot be quoted is sent as a
 * literal after the server's continuation request.
 */
#include "net/unitIMAPSend.h"

#include <cstdio>

#include "support/unitTextRoutines.h"

namespace wardlark
{

namespace
{

// A cursor over one logical response line.
class TCursor
{
public:
    explicit TCursor(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    // At the end Peek yields '\0', so the AtEnd test in Take keeps Take('\0') from stepping past
    // the text.
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    bool Take(char c)
    {
        if (Peek() != c || AtEnd())
            return false;
        ++pos_;
        return true;
    }
    bool TakeWord(std::string_view word)
    {
        // The size check comes first so the substring never runs past the text; the word is
        // matched without regard to case.
        if (text_.size() - pos_ < word.size() || !SameText(text_.substr(pos_, word.size()), word))
            return false;
        pos_ += word.size();
        return true;
    }
    // A quoted string, a literal or an atom (up to a blank, parenthesis or the end).
    bool AString(std::string& value)
    {
        value.clear();
        // In a quoted string a backslash takes the next byte as it is, so "a\"b" gives a"b. A
        // missing closing quote, or a backslash as the last byte, fails.
        if (Take('"'))
        {
            while (!AtEnd())
            {
                char c = text_[pos_++];
                if (c == '"')
                    return true;
                if (c == '\\')
                {
                    if (AtEnd())
                        return false;
                    c = text_[pos_++];
                }
                value += c;
            }
            return false;
        }
        if (Take('{'))
        {
            // A literal is "{n}" or "{n+}" followed by CR LF and n bytes; "{5}\r\nhello" gives
            // "hello". At most 18 digits are read, so the length cannot overflow.
            const std::size_t close = text_.find('}', pos_);
            if (close == std::string_view::npos)
                return false;
            std::string_view digits = text_.substr(pos_, close - pos_);
            if (!digits.empty() && digits.back() == '+')
                digits.remove_suffix(1);
            if (digits.empty() || digits.size() > 18)
                return false;
            unsigned long long length = 0;
            for (const char c : digits)
            {
                if (c < '0' || c > '9')
                    return false;
                length = length * 10 + static_cast<unsigned long long>(c - '0');
            }
            pos_ = close + 1;
            // The CR LF must follow the brace and the length must fit in what is left, so a
            // literal never reads past the line.
            if (!Take('\r') || !Take('\n') || length > text_.size() - pos_)
                return false;
            value.assign(text_.substr(pos_, static_cast<std::size_t>(length)));
            pos_ += static_cast<std::size_t>(length);
            return true;
        }
        const std::size_t start = pos_;
        // An atom stops at a blank, a parenthesis, CR or LF; if it would be empty the read fails,
        // so ")" is not taken as a value.
        while (!AtEnd() && text_[pos_] != ' ' && text_[pos_] != '(' && text_[pos_] != ')' && text_[pos_] != '\r' &&
               text_[pos_] != '\n')
            ++pos_;
        if (pos_ == start)
            return false;
        value.assign(text_.substr(start, pos_ - start));
        return true;
    }
    // The text inside a parenthesised list that holds no nested lists.
    bool FlagList(std::string& value)
    {
        if (!Take('('))
            return false;
        // The first ')' closes the list, and any '(' inside rejects it, so a nested list fails
        // instead of being cut at its inner close.
        const std::size_t close = text_.find(')', pos_);
        if (close == std::string_view::npos)
            return false;
        value.assign(text_.substr(pos_, close - pos_));
        if (value.find('(') != std::string::npos)
            return false;
        pos_ = close + 1;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string Sanitized(std::string text)
{
    for (char& c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes and DEL become blanks so the text stays on one log line.
        if (byte < 0x20 || byte == 0x7F)
            c = ' ';
    }
    return text;
}

TLineClientLimits ListLimits()
{
    TLineClientLimits limits;
    // These larger limits apply only while the LIST command runs.
    limits.MaxReplyLines = TIMAPSend::kMaxListLines;
    limits.MaxReplyBytes = TIMAPSend::kMaxListBytes;
    return limits;
}

} // namespace

bool ParseIMAPListLine(std::string_view line, TIMAPListEntry& entry)
{
    // The entry is reset first so a failed parse leaves nothing from an earlier line.
    entry = TIMAPListEntry();
    TCursor cursor(line);
    if (!cursor.Take('*') || !cursor.Take(' ') || !cursor.TakeWord("LIST") || !cursor.Take(' ') ||
        !cursor.FlagList(entry.Flags) || !cursor.Take(' '))
        return false;
    // NIL is matched without regard to case; any other delimiter must be a quoted string, not an
    // atom or a literal.
    if (cursor.TakeWord("NIL"))
        entry.Delimiter.clear();
    else if (cursor.Peek() != '"' || !cursor.AString(entry.Delimiter))
        return false;
    // The name may be quoted, a literal or an atom; `* LIST (\HasNoChildren) "/" INBOX` gives
    // Flags "\HasNoChildren", Delimiter "/" and Name "INBOX".
    if (!cursor.Take(' ') || !cursor.AString(entry.Name))
        return false;
    // Extended LIST data may follow; the name is what counts.
    return cursor.AtEnd() || cursor.Peek() == ' ';
}

std::string IMAPQuoted(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        // A control byte, DEL or any byte of 128 or more gives "", which CommandWithStrings takes
        // as the sign to send a literal. An empty text still gives the two quote marks, so it goes
        // quoted.
        if (byte < 0x20 || byte >= 0x7F)
            return {};
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The framing is handed to client_, and Framing() relies on this constructor having made it a
// TIMAPReplyFraming.
TIMAPSend::TIMAPSend() : client_(std::make_unique<TIMAPReplyFraming>())
{
}

TIMAPReplyFraming& TIMAPSend::Framing()
{
    return static_cast<TIMAPReplyFraming&>(client_.Framing());
}

std::string TIMAPSend::FullResult() const
{
    return Sanitized(ResultString());
}

bool TIMAPSend::HasCapability(std::string_view name) const
{
    for (const std::string& capability : capabilities_)
        if (SameText(capability, name))
            return true;
    return false;
}

std::string TIMAPSend::NextTag()
{
    char tag[16];
    // Tags run A001 to A999 and then wrap; the 1000th command gets "A000" and the 1001st "A001".
    std::snprintf(tag, sizeof tag, "A%03d", ++tagNumber_ % 1000);
    return tag;
}

int TIMAPSend::Command(const std::string& text)
{
    const std::string tag = NextTag();
    // The tag is set before sending so the framing ends this reply at this command's tagged status
    // line.
    Framing().SetTag(tag);
    return client_.Command(tag + " " + text);
}

int TIMAPSend::CommandWithStrings(const std::string& verb, const std::vector<std::string>& strings)
{
    const std::string tag = NextTag();
    Framing().SetTag(tag);
    // The pending text accumulates until a literal forces it out, or until the end.
    std::string pending = tag + " " + verb;
    for (const std::string& text : strings)
    {
        const std::string quoted = IMAPQuoted(text);
        if (!quoted.empty())
        {
            pending += " " + quoted;
            continue;
        }
        // A literal: the line so far, then the server's go-ahead, then the bytes.
        pending += " {" + std::to_string(text.size()) + "}\r\n";
        if (!client_.SendRaw(pending) || !client_.ReadReply())
            return 0;
        // Any reply other than a continuation request, such as a tagged NO, ends the command with
        // that code, and the remaining arguments are never sent.
        if (client_.LastReply().Code != TIMAPReplyFraming::kContinue)
            return client_.LastReply().Code;
        pending = text;
    }
    pending += "\r\n";
    if (!client_.SendRaw(pending) || !client_.ReadReply())
        return 0;
    return client_.LastReply().Code;
}

bool TIMAPSend::ReadCapabilities()
{
    capabilities_.clear();
    if (Command("CAPABILITY") != TIMAPReplyFraming::kOk)
        return false;
    for (const std::string& line : client_.LastReply().Lines)
    {
        // Only untagged "* CAPABILITY " lines count, matched without regard to case; every other
        // line of the reply is skipped.
        if (line.size() < 13 || !SameText(std::string_view(line).substr(0, 13), "* CAPABILITY "))
            continue;
        std::string_view rest = std::string_view(line).substr(13);
        while (!rest.empty())
        {
            const std::size_t blank = rest.find(' ');
            const std::string_view word = rest.substr(0, blank);
            if (!word.empty())
                capabilities_.push_back(UpperCase(word));
            // Repeated blanks produce empty words, which the test above skips.
            rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        }
    }
    return true;
}

bool TIMAPSend::FailLogin()
{
    client_.Close();
    return false;
}

bool TIMAPSend::Login()
{
    capabilities_.clear();
    folders_.clear();
    // With the counter reset, the first command of the session is tagged "A001".
    tagNumber_ = 0;
    client_.SetTimeout(Timeout);
    client_.SetLimits(TLineClientLimits());
    // With no tag, the framing ends the greeting at its untagged status line.
    Framing().SetTag("");
    if (!client_.Connect(TargetHost, TargetPort, FullSSL) || !client_.ReadReply())
        return FailLogin();
    const int greeting = client_.LastReply().Code;
    // Only an OK or PREAUTH greeting goes on; BYE and anything else fail the login.
    if (greeting != TIMAPReplyFraming::kOk && greeting != TIMAPReplyFraming::kPreAuth)
        return FailLogin();
    if (!ReadCapabilities())
        return FailLogin();
    // A PREAUTH session is already authenticated, so neither STARTTLS nor LOGIN is tried.
    if (greeting == TIMAPReplyFraming::kPreAuth)
        return true;
    // STARTTLS is attempted only on a plain connection, with AutoTLS set and the server offering
    // it.
    if (!FullSSL && AutoTLS && HasCapability("STARTTLS"))
    {
        // A refused STARTTLS or a failed handshake closes the connection before any credentials
        // are sent.
        if (Command("STARTTLS") != TIMAPReplyFraming::kOk || !client_.StartTls())
            return FailLogin();
        // Capabilities seen before the upgrade may have been forged on the way.
        if (!ReadCapabilities())
            return FailLogin();
    }
    if (UserName.empty())
        return true;
    // The user name and password go through CommandWithStrings, so quotes and backslashes are
    // escaped and non-ASCII bytes go as literals.
    if (CommandWithStrings("LOGIN", {UserName, Password}) != TIMAPReplyFraming::kOk)
        return FailLogin();
    return true;
}

bool TIMAPSend::List()
{
    folders_.clear();
    // The defaults are restored right after the command, so later commands keep the normal cap
    // even when LIST fails.
    client_.SetLimits(ListLimits());
    const int code = Command("LIST \"\" \"*\"");
    client_.SetLimits(TLineClientLimits());
    if (code != TIMAPReplyFraming::kOk)
        return false;
    TIMAPListEntry entry;
    // Lines that do not parse as LIST entries, the tagged OK among them, are skipped.
    for (const std::string& line : client_.LastReply().Lines)
        if (ParseIMAPListLine(line, entry))
            folders_.push_back(entry.Name);
    return true;
}

bool TIMAPSend::Logout()
{
    if (!client_.Connected())
        return false;
    // The connection is closed whether or not the server answered OK.
    const bool ok = Command("LOGOUT") == TIMAPReplyFraming::kOk;
    client_.Close();
    return ok;
}

} // namespace wardlark
