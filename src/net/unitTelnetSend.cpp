/*
 * Splits received Telnet bytes into text and negotiation answers, and runs a terminal client over
 * plain Telnet (TTCPBlockSocket) or SSH (TSSHSession). TTelnetDecoder is a byte-by-byte state
 * machine whose state survives between Feed calls, so a command split across packets still
 * completes. Login or SSHLogin picks the transport through ssh_; Send, CanRead and Receive then
 * branch on that flag. Receive passes each Telnet packet through the decoder, sends its answers
 * back at once, and appends the text of both transports to the capped session log. Every call
 * clears lastError_ first, so a failure leaves its socket or SSH error there.
 */
#include "net/unitTelnetSend.h"

#include "net/unitDeadline.h"
#include "net/unitResolver.h"

#include <algorithm>

namespace wardlark
{
namespace
{

// Telnet command bytes: IAC starts every command; DO, DONT, WILL and WONT each take one option
// byte; SB ... IAC SE frames a subnegotiation.
constexpr uint8_t kIAC = 255;
constexpr uint8_t kDONT = 254;
constexpr uint8_t kDO = 253;
constexpr uint8_t kWONT = 252;
constexpr uint8_t kWILL = 251;
constexpr uint8_t kSB = 250;
constexpr uint8_t kSE = 240;

// These are the only options the decoder ever agrees to; every other option is refused.
constexpr uint8_t kOptionEcho = 1;
constexpr uint8_t kOptionSuppressGoAhead = 3;
constexpr uint8_t kOptionTerminalType = 24;
constexpr uint8_t kTerminalTypeIs = 0;
constexpr uint8_t kTerminalTypeSend = 1;

// Only the start of a subnegotiation matters (the option and its verb).
constexpr size_t kSubnegotiationKeep = 16;

// Builds the three bytes IAC verb option; for example Command(kWILL, kOptionTerminalType) gives
// 255 251 24.
std::string Command(uint8_t verb, uint8_t option)
{
    return {static_cast<char>(kIAC), static_cast<char>(verb), static_cast<char>(option)};
}

} // namespace

// ---- TTelnetDecoder

TTelnetDecoder::TTelnetDecoder(std::string terminalType) : terminalType_(std::move(terminalType))
{
}

void TTelnetDecoder::Feed(std::string_view input, std::string& text, std::string& answers)
{
    for (const char c : input)
    {
        const uint8_t byte = static_cast<uint8_t>(c);
        switch (state_)
        {
        case TState::Data:
            if (byte == kIAC)
                state_ = TState::Command;
            else if (!(byte == 0 && afterCR_))
                text += c;
            // Also runs for an IAC byte, so a CR followed by a command no longer drops the next
            // NUL.
            afterCR_ = byte == '\r';
            break;
        case TState::Command:
            if (byte == kIAC)
            {
                // IAC IAC is an escaped 255 data byte; clearing afterCR_ means a NUL after it is
                // kept.
                text += c;
                afterCR_ = false;
                state_ = TState::Data;
            }
            else if (byte == kDO || byte == kDONT || byte == kWILL || byte == kWONT)
            {
                verb_ = byte;
                state_ = TState::Option;
            }
            else if (byte == kSB)
            {
                sub_.clear();
                state_ = TState::Sub;
            }
            else
                state_ = TState::Data; // NOP, GA, DM and the like carry nothing for us
            break;
        case TState::Option:
            // The byte after the verb is the option; it is answered at once and decoding returns
            // to data.
            Negotiate(verb_, byte, answers);
            state_ = TState::Data;
            break;
        case TState::Sub:
            if (byte == kIAC)
                state_ = TState::SubCommand;
            else if (sub_.size() < kSubnegotiationKeep)
                sub_ += c;
            break;
        case TState::SubCommand:
            if (byte == kSE)
            {
                EndSubnegotiation(answers);
                state_ = TState::Data;
            }
            else
            {
                // IAC IAC is a 255 inside the subnegotiation; anything else is taken likewise.
                if (sub_.size() < kSubnegotiationKeep)
                    sub_ += c;
                state_ = TState::Sub;
            }
            break;
        }
    }
}

namespace
{

// One side of an option: a request to enable it is agreed to once when `supported` and refused
// once otherwise; a request to disable an enabled one is confirmed. Answering only changes
// keeps two peers from answering each other for ever.
void AnswerEnable(bool supported, bool& enabled, bool& refused, uint8_t agree, uint8_t decline, uint8_t option,
                  std::string& answers)
{
    // For example, a server that sends DO 24 twice gets IAC WILL 24 the first time and nothing the
    // second, because local_[24] is already set.
    if (supported)
    {
        if (!enabled)
        {
            enabled = true;
            answers += Command(agree, option);
        }
    }
    else if (!refused)
    {
        refused = true;
        answers += Command(decline, option);
    }
}

void AnswerDisable(bool& enabled, uint8_t confirm, uint8_t option, std::string& answers)
{
    // A disable request for an option that was never enabled gets no reply, which also ends a
    // repeated DONT/WONT exchange.
    if (enabled)
    {
        enabled = false;
        answers += Command(confirm, option);
    }
}

} // namespace

void TTelnetDecoder::Negotiate(uint8_t verb, uint8_t option, std::string& answers)
{
    switch (verb)
    {
    case kDO:
        // DO asks us to perform the option; only terminal type is accepted, and anything else gets
        // WONT once.
        AnswerEnable(option == kOptionTerminalType, local_[option], localRefused_[option], kWILL, kWONT, option,
                     answers);
        break;
    case kDONT:
        AnswerDisable(local_[option], kWONT, option, answers);
        break;
    case kWILL:
        // WILL is the server offering an option; we accept its echo and suppress-go-ahead and
        // answer every other offer with DONT once.
        AnswerEnable(option == kOptionEcho || option == kOptionSuppressGoAhead, remote_[option], remoteRefused_[option],
                     kDO, kDONT, option, answers);
        break;
    case kWONT:
        AnswerDisable(remote_[option], kDONT, option, answers);
        break;
    default:
        break;
    }
}

void TTelnetDecoder::EndSubnegotiation(std::string& answers)
{
    // Only a terminal-type SEND gets an answer, and only after we agreed WILL terminal-type; the
    // reply is IAC SB 24 0 <terminalType_> IAC SE.
    if (sub_.size() >= 2 && static_cast<uint8_t>(sub_[0]) == kOptionTerminalType &&
        static_cast<uint8_t>(sub_[1]) == kTerminalTypeSend && local_[kOptionTerminalType])
    {
        answers += static_cast<char>(kIAC);
        answers += static_cast<char>(kSB);
        answers += static_cast<char>(kOptionTerminalType);
        answers += static_cast<char>(kTerminalTypeIs);
        answers += terminalType_;
        answers += static_cast<char>(kIAC);
        answers += static_cast<char>(kSE);
    }
    sub_.clear();
}

// ---- TTelnetSend

namespace
{

// The earlier of `timeoutMs` (0 or less: none) and the deadline, as a wait's time-out; -1 for
// no limit.
int WaitLimit(int timeoutMs, uint64_t deadline)
{
    // For example, a time-out of 5000 with 2000 ms left gives 2000; a time-out of 0 with a
    // negative remainder gives -1, no limit.
    int limit = timeoutMs > 0 ? timeoutMs : -1;
    const int left = RemainingMs(deadline);
    if (left >= 0)
        limit = limit < 0 ? left : std::min(limit, left);
    return limit;
}

// The same for a send, whose time-out 0 means none: at least a moment once limited.
int SendLimit(int timeoutMs, uint64_t deadline)
{
    const int limit = WaitLimit(timeoutMs, deadline);
    // Maps "no limit" (-1) to 0, the send time-out's "none", and raises 0 to 1 so a deadline that
    // has passed does not become an unlimited send.
    return limit < 0 ? 0 : std::max(limit, 1);
}

} // namespace

TTelnetSend::TTelnetSend() : deadline_(kNoDeadline)
{
}

TTelnetSend::~TTelnetSend()
{
    Logout();
}

void TTelnetSend::SetAbortToken(const TAbortToken* abort)
{
    // A null token is replaced by the never-raised one here; the raw pointer is passed on, and
    // both transports take nullptr as "none".
    abort_ = abort != nullptr ? abort : &NeverRaisedToken();
    socket_.SetAbortToken(abort);
    session_.SetAbortToken(abort);
}

void TTelnetSend::SetDeadline(uint64_t deadline)
{
    deadline_ = deadline;
    session_.SetDeadline(deadline);
}

void TTelnetSend::SetSocketError()
{
    lastError_ = socket_.LastError();
    lastErrorDesc_ = socket_.LastErrorDesc();
}

void TTelnetSend::SetSSHError(const ESSHError& error)
{
    lastError_ = error.Code();
    // A code of 0 marks a refusal by the SSH layer: its message goes into sshError_ and there is
    // no socket text.
    if (lastError_ != 0)
        lastErrorDesc_ = NetErrorText(lastError_);
    else
    {
        lastErrorDesc_.clear();
        sshError_ = error.what();
    }
}

void TTelnetSend::AddToLog(std::string_view text)
{
    // room is 0 once the log has reached MaxSessionLog. Example: a limit of 10, a log of 8 and a
    // 5-byte text append 2 bytes and set the cut flag.
    const size_t room = MaxSessionLog > sessionLog_.size() ? MaxSessionLog - sessionLog_.size() : 0;
    if (text.size() > room)
        sessionLogCut_ = true;
    sessionLog_.append(text.substr(0, room));
}

bool TTelnetSend::Login()
{
    // Closes any earlier connection, and the decoder is rebuilt so option state from an earlier
    // connection does not suppress this server's answers.
    Logout();
    ssh_ = false;
    decoder_ = TTelnetDecoder(TermType);
    const int limit = WaitLimit(Timeout, deadline_);
    // A limit of 0 means the deadline has already passed, so the call fails as a time-out without
    // trying to connect.
    if (limit == 0)
    {
        lastError_ = kNetErrTimeout;
        lastErrorDesc_ = NetErrorText(kNetErrTimeout);
        return false;
    }
    socket_.SetConnectTimeout(limit);
    if (!socket_.Connect(TargetHost, TargetPort))
    {
        SetSocketError();
        return false;
    }
    return true;
}

bool TTelnetSend::SSHLogin()
{
    Logout();
    ssh_ = true;
    // Timeout limits each SSH wait; the session-wide deadline already reached the session through
    // SetDeadline.
    session_.SetTimeout(Timeout);
    try
    {
        session_.Open(TargetHost, TargetPort, UserName, Password, TSSHSession::TChannel::Shell, TermType);
        return true;
    }
    catch (const ESSHError& error)
    {
        SetSSHError(error);
        return false;
    }
}

void TTelnetSend::Logout()
{
    socket_.CloseSocket();
    session_.Close();
}

bool TTelnetSend::Send(std::string_view text)
{
    lastError_ = 0;
    lastErrorDesc_.clear();
    if (ssh_)
    {
        try
        {
            session_.Write(text);
            return true;
        }
        catch (const ESSHError& error)
        {
            SetSSHError(error);
            return false;
        }
    }
    std::string escaped;
    escaped.reserve(text.size());
    // Doubles each 255 byte so the server reads it as data: 'a',255 is sent as 'a',255,255.
    for (const char c : text)
    {
        escaped += c;
        if (static_cast<uint8_t>(c) == kIAC)
            escaped += c;
    }
    // A send waits for room no longer than the session may last (at least a moment).
    socket_.SetSendTimeout(SendLimit(Timeout, deadline_));
    if (!socket_.SendString(escaped))
    {
        SetSocketError();
        return false;
    }
    return true;
}

bool TTelnetSend::CanRead(int timeoutMs)
{
    lastError_ = 0;
    lastErrorDesc_.clear();
    // Combines the time-out with the deadline like WaitLimit, except that 0 stays 0 (a poll) and a
    // negative value with no deadline stays unlimited.
    int wait = timeoutMs;
    const int left = RemainingMs(deadline_);
    if (left >= 0)
        wait = wait < 0 ? left : std::min(wait, left);
    if (ssh_)
    {
        try
        {
            // A read with room 0 is only a probe: nothing is taken from the session's buffer.
            return session_.ReadSome(nullptr, 0, wait) > 0;
        }
        catch (const ESSHError& error)
        {
            // The end of the channel is something to read: Receive reports it.
            if (error.Code() == kNetErrClosed)
                return true;
            SetSSHError(error);
            return false;
        }
    }
    if (socket_.CanRead(wait))
        return true;
    // A time-out is not recorded, so false with LastError() 0 means only that nothing arrived.
    if (socket_.LastError() != kNetErrTimeout)
        SetSocketError();
    return false;
}

std::string TTelnetSend::Receive(int timeoutMs)
{
    lastError_ = 0;
    lastErrorDesc_.clear();
    int wait = timeoutMs;
    const int left = RemainingMs(deadline_);
    if (left >= 0)
        wait = wait < 0 ? left : std::min(wait, left);
    std::string text;
    if (ssh_)
    {
        try
        {
            // Takes at most 16384 bytes per call; the string is cut back to the count read, ""
            // when nothing came.
            text.resize(16384);
            text.resize(session_.ReadSome(text.data(), text.size(), wait));
        }
        catch (const ESSHError& error)
        {
            SetSSHError(error);
            return {};
        }
    }
    else
    {
        const std::string packet = socket_.RecvPacket(wait);
        // An empty packet means a time-out or a failure; only the failure sets LastError().
        if (packet.empty())
        {
            if (socket_.LastError() != kNetErrTimeout)
                SetSocketError();
            return {};
        }
        std::string answers;
        decoder_.Feed(packet, text, answers);
        // Negotiation answers go out before the text is returned, so the server's negotiation can
        // move on without another call.
        socket_.SetSendTimeout(SendLimit(Timeout, deadline_));
        if (!answers.empty() && !socket_.SendString(answers))
        {
            SetSocketError();
            return {};
        }
    }
    AddToLog(text);
    return text;
}

} // namespace wardlark
