#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/unitBlockSocket.h"

namespace wardlark
{

// The last reply a line client read: its numeric code and every line as received (without
// the line ends). Code 0 means no well-formed reply arrived (the socket failed, the reply broke
// the framing or a limit, or the client refused the step itself); the lines then hold what
// explains it.
struct TLineReply
{
    int Code = 0;
    std::vector<std::string> Lines;

    // The lines joined by one blank, with control characters shown as blanks: one line that
    // is safe to put into a log.
    std::string Text() const;
    // The lines joined by CR LF, as the server sent them.
    std::string FullText() const;
    // The last line, or "".
    std::string LastLine() const;
};

inline constexpr long long kNoLiteral = -1;
inline constexpr long long kBadLiteral = -2;

// How replies of one protocol are cut into lines: the engine hands every received line to
// AddLine, which says whether the reply goes on, is complete, or broke the protocol.
//
// A framing object keeps the state of the reply being read; Start() resets it before each
// reply. The framing of SMTP and FTP (TCodedReplyFraming) is the one in use now; POP3's
// "+OK"/"-ERR" lines and IMAP's tagged lines fit the same three answers.
class TReplyFraming
{
public:
    enum class TVerdict
    {
        More,      // the reply goes on
        Complete,  // this line ends the reply
        Malformed, // the line breaks the protocol; the reply is given up
    };

    virtual ~TReplyFraming() = default;
    // Called before the first line of every reply.
    virtual void Start() = 0;
    // Judges one received line (without its line end). `code` receives the reply's code
    // once it is known (at the latest with Complete).
    virtual TVerdict AddLine(std::string_view line, int& code) = 0;
    // After AddLine answered More: the number of raw bytes that follow the line's end before
    // the line goes on (an IMAP literal, announced by "{n}" at the end of the line), or
    // kNoLiteral. The engine then keeps the line end and those bytes in the same line and hands
    // the rest of the line, up to its end, to AddLine again as a segment of the same line.
    virtual long long PendingLiteral() const { return kNoLiteral; }
};

// SMTP and FTP replies: a three-digit code; "ddd-text" lines continue the reply and the line
// that starts with the first line's code followed by a blank (or nothing) ends it. Lines in
// between that start otherwise are taken as continuation text, as FTP allows. A first line
// without three leading digits, with a code below 100, or with a fourth character other than
// "-" or a blank, is malformed: a reply's Code is never 0.
class TCodedReplyFraming : public TReplyFraming
{
public:
    void Start() override;
    TVerdict AddLine(std::string_view line, int& code) override;

private:
    int code_ = 0;
    bool first_ = true;
};

// POP3 replies: one status line, "+OK ..." or "-ERR ...". After ExpectMultiLine(true), a
// positive status line opens a multi-line answer that ends with a line of one "."; the lines
// in between are kept as received (still dot-stuffed; see UnstuffPOP3Line). The setting holds
// for one reply. Any other status line is malformed.
class TPOP3ReplyFraming : public TReplyFraming
{
public:
    static constexpr int kOk = 1;   // "+OK"
    static constexpr int kErr = 2;  // "-ERR"
    static constexpr int kMore = 3; // "+ ..." (a SASL continuation)

    void ExpectMultiLine(bool multiLine) { multiLine_ = multiLine; }
    void Start() override;
    TVerdict AddLine(std::string_view line, int& code) override;

private:
    bool multiLine_ = false;
    bool inBody_ = false;
};

// A line of a POP3 multi-line answer without its byte-stuffing: a leading "." is dropped when a
// second one follows it.
std::string UnstuffPOP3Line(std::string_view line);

// IMAP replies: untagged lines ("* ...") go on until the tagged status line of the command
// ("<tag> OK|NO|BAD ...") or a continuation request ("+ ..."). The greeting (before any tag is
// set) is one untagged line. A line that ends in "{n}" announces a literal of n bytes, which
// the engine reads whole into the same line (see TReplyFraming::PendingLiteral), so a line of
// LastReply() is one logical response line in its wire form.
class TIMAPReplyFraming : public TReplyFraming
{
public:
    static constexpr int kOk = 1;
    static constexpr int kNo = 2;
    static constexpr int kBad = 3;
    static constexpr int kContinue = 4; // "+": the server waits for a literal's bytes
    static constexpr int kPreAuth = 5;  // greeting "* PREAUTH"
    static constexpr int kBye = 6;      // greeting "* BYE"

    // The tag of the command whose reply is read next; "" reads a greeting.
    void SetTag(std::string tag) { tag_ = std::move(tag); }
    void Start() override;
    TVerdict AddLine(std::string_view line, int& code) override;
    long long PendingLiteral() const override { return literal_; }

private:
    std::string tag_;
    bool continuation_ = false; // the next segment is the rest of a line after a literal
    int lineCode_ = 0;          // the greeting code of the untagged line being read (-1: none)
    long long literal_ = kNoLiteral;
};

// The length of the literal that `line` announces at its end ("... {123}" or the non-syncing
// "{123+}"): the length (0 and more), kNoLiteral when the line announces none, kBadLiteral
// when the braces hold no valid length (empty, not digits, more than 18 digits).
long long IMAPLiteralAnnounced(std::string_view line);

// Bounds on one reply, which a server that drips bytes or never ends its reply cannot get
// past.
struct TLineClientLimits
{
    std::size_t MaxLineLength = 2048;  // bytes of one line, without its end
    std::size_t MaxReplyLines = 256;   // lines of one reply
    std::size_t MaxReplyBytes = 65536; // bytes of one reply, lines together (and literals)
};

// The command/response engine that the line-based protocol clients (SMTP, FTP, POP3, IMAP)
// are built on: it opens the connection (plain or implicit TLS, with SNI), upgrades an open
// connection to TLS, sends command lines and reads replies cut by a TReplyFraming, and keeps
// the last reply for error messages.
//
// Time-outs: every wait (connect, TLS handshake, each wait for room to send, each wait for a
// reply line) is limited to Timeout() milliseconds, and a whole reply must be complete within
// Timeout() of the moment its command was sent (the greeting: of the moment the connection
// was made), also while its lines keep coming (then with the client's own text "Reply not
// complete within the time-out"). A reply that breaks a limit of TLineClientLimits is given up
// as well.
//
// Failures: a call that fails returns false. When the socket failed, Sock().LastError() and
// LastErrorDesc() say why; otherwise the socket's error is 0 and LastReply() holds the reason
// (a server's refusal with its code, or code 0 with the client's own text). A reply that could
// not be read whole (socket failure, time-out, broken framing or limit) leaves the
// conversation out of step, so the connection is closed; the socket keeps its error.
//
// Abort: the token lent with SetAbortToken goes to the socket. Raising it from any thread ends
// every wait, and every later call fails with kNetErrAborted while it stays raised.
//
// Thread safety: one thread owns the client and makes every call; other threads only raise the
// lent token.
class TLineClient
{
public:
    explicit TLineClient(std::unique_ptr<TReplyFraming> framing);
    ~TLineClient();
    TLineClient(const TLineClient&) = delete;
    TLineClient& operator=(const TLineClient&) = delete;

    TTCPBlockSocket& Sock() { return socket_; }
    const TTCPBlockSocket& Sock() const { return socket_; }

    // Milliseconds; 0 or less waits without limit (but a raised abort token still ends every
    // wait).
    void SetTimeout(int milliseconds) { timeout_ = milliseconds; }
    int Timeout() const { return timeout_; }
    void SetLimits(const TLineClientLimits& limits) { limits_ = limits; }
    const TLineClientLimits& Limits() const { return limits_; }

    // Closes any open connection, connects to `host` at `port` and, with `implicitTls`, runs
    // the TLS handshake at once (sending `host` as SNI when it is a name). Starts the reply
    // clock for the greeting. True on success.
    bool Connect(const std::string& host, const std::string& port, bool implicitTls);
    // Upgrades the open connection to TLS (after the server accepted its STARTTLS-style
    // command). Fails, closing the connection, when the server already sent bytes after that
    // reply: they would pass as protected data though they came before the handshake.
    bool StartTls();
    bool Connected() const { return socket_.Handle() >= 0; }
    bool TlsActive() const { return socket_.SSLEnabled(); }
    // Closes the connection (the socket keeps its last error). Never fails.
    void Close();
    // Lends `abort` (nullptr: none) to the socket; it must outlive the client (or stay until the
    // next SetAbortToken). Owner thread, between operations.
    void SetAbortToken(const TAbortToken* abort) { socket_.SetAbortToken(abort); }

    // Sends `line` followed by CR LF and starts the reply clock. A line holding CR, LF or NUL
    // is refused without sending anything (LastReply() says so), because it would smuggle a
    // second command.
    bool SendCommand(std::string_view line);
    // Sends `data` as it is and starts the reply clock (message bodies).
    bool SendRaw(std::string_view data);
    // Reads one reply into LastReply(). The reply must be complete within Timeout() of the
    // last command sent (when no command is waiting for its reply: of this call). True when a
    // whole, well-formed reply arrived, whatever its code.
    bool ReadReply();
    // SendCommand and ReadReply: the reply's code, or 0 when either failed.
    int Command(std::string_view line);

    const TLineReply& LastReply() const { return reply_; }
    TReplyFraming& Framing() { return *framing_; }
    // Makes LastReply() hold code 0 and `text`: a step the client itself refused.
    void SetLocalFailure(const std::string& text);

private:
    bool Fail(const std::string& text);
    int RemainingMs() const;

    TTCPBlockSocket socket_;
    std::unique_ptr<TReplyFraming> framing_;
    TLineClientLimits limits_;
    int timeout_ = 60000;
    TLineReply reply_;
    bool clockRunning_ = false;
    std::chrono::steady_clock::time_point replyDeadline_{};
};

} // namespace wardlark
