// Every hostile server behaviour (the rows) against every network client the engine has (the
// columns), through the real worker cycle: each cell must fail with a reason, end within the
// monitor's time-out plus a bounded slack, and leave no descriptor, thread or child process.

#include "config/unitMonitorOptions.h"
#include "engine/engineFixtures.h"
#include "testServers.h"
#include "testWait.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace wardlark;
using test::TScriptedConnection;
using test::TScriptedServer;

namespace
{

// What the server does once it has accepted the connection.
enum class TRow
{
    Silent,              // says nothing at all
    CloseAtOnce,         // closes the connection at once
    GreetingThenSilence, // sends the protocol's first answer (or a part of it), then nothing
    Drip,                // a line that never ends, one byte every 300 ms, for ever
    EndlessLine,         // a line that never ends, as fast as the client reads
    EndlessLines,        // short lines for ever (a multi-line answer without its end)
    Garbage,             // 4 KiB of binary bytes, then nothing
    HugeLength,          // declares a length far beyond any cap, sends a little, then nothing
    TlsStall,            // the client speaks TLS from the start; the handshake gets no answer
    StartTlsStall,       // offers and accepts the in-band upgrade, then stalls the handshake
    ResetMidAnswer,      // starts an answer, then resets the connection
    kCount
};

// The clients. Over TLS only (HTTPS, custom check with TLS) the rows act on the raw bytes the
// client reads before the handshake completes.
enum class TColumn
{
    HTTP,
    HTTPS,
    HTTPSProxy, // HTTPS through a proxy: the rows act on the proxy's answer to CONNECT
    FTP,        // the control connection
    FTPData,    // a passive data connection; the control connection asks for a file and waits
    POP3,
    IMAP,
    SMTP,
    Telnet,
    SSH, // the terminal check over SSH
    SFTP,
    Agent,
    Custom,    // the custom TCP check, plain
    CustomTLS, // the custom TCP check with TLS
    kCount
};

const char* RowName(TRow row)
{
    static const char* const names[] = {
        "Silent",     "CloseAtOnce", "GreetingThenSilence", "Drip",          "EndlessLine", "EndlessLines", "Garbage",
        "HugeLength", "TlsStall",    "StartTlsStall",       "ResetMidAnswer"};
    static_assert(std::size(names) == static_cast<std::size_t>(TRow::kCount));
    return names[static_cast<int>(row)];
}

const char* ColumnName(TColumn column)
{
    static const char* const names[] = {"HTTP", "HTTPS",  "HTTPSProxy", "FTP",  "FTPData", "POP3",   "IMAP",
                                        "SMTP", "Telnet", "SSH",        "SFTP", "Agent",   "Custom", "CustomTLS"};
    static_assert(std::size(names) == static_cast<std::size_t>(TColumn::kCount));
    return names[static_cast<int>(column)];
}

bool IsTlsOnly(TColumn column)
{
    return column == TColumn::HTTPS || column == TColumn::CustomTLS;
}

// Plain HTTP on the wire: the client speaks first.
bool SpeaksHTTP(TColumn column)
{
    return column == TColumn::HTTP || column == TColumn::HTTPSProxy || column == TColumn::Agent;
}

bool HasStartTls(TColumn column)
{
    return column == TColumn::FTP || column == TColumn::POP3 || column == TColumn::IMAP || column == TColumn::SMTP;
}

// The client is set to speak TLS (and logs "Using secure connection").
bool UsesTls(TColumn column, TRow row)
{
    return IsTlsOnly(column) || column == TColumn::HTTPSProxy || (row == TRow::TlsStall && HasStartTls(column));
}

// Why a cell is left out of the table, or nullptr when it runs.
const char* LeftOut(TColumn column, TRow row)
{
    if (column == TColumn::Custom)
        return "the plain custom check only connects: a server that accepts passes by design, whatever it sends";
    if (IsTlsOnly(column))
    {
        if (row == TRow::Silent)
            return "the client speaks first over TLS: a silent server is the TLS stall row";
        if (row == TRow::EndlessLines)
            return "there are no lines before the handshake: bytes that are not TLS are the garbage row";
    }
    if (column == TColumn::FTPData)
    {
        switch (row)
        {
        case TRow::CloseAtOnce:
            return "a data connection closed at once is an empty file, a valid download";
        case TRow::EndlessLines:
        case TRow::Garbage:
            return "any bytes are valid file content; the endless stream is the endless line row";
        case TRow::HugeLength:
            return "the client reads no declared length for a download";
        case TRow::TlsStall:
        case TRow::StartTlsStall:
            return "a protected data connection follows TLS on the control connection, which the script "
                   "cannot speak; the FTP column stalls that handshake";
        default:
            return nullptr;
        }
    }
    if (row == TRow::HugeLength &&
        (column == TColumn::FTP || column == TColumn::POP3 || column == TColumn::SMTP || column == TColumn::Telnet))
        return "the client reads no length that the server declares";
    if (row == TRow::TlsStall && !IsTlsOnly(column) && !HasStartTls(column) && column != TColumn::HTTPSProxy)
        return column == TColumn::HTTP    ? "a plain http:// URL; the HTTPS column runs the stall"
               : column == TColumn::Agent ? "the agent is reached over plain HTTP only"
                                          : "the protocol has no TLS (SSH has a transport of its own)";
    if (row == TRow::StartTlsStall && !HasStartTls(column))
        return "the protocol has no in-band upgrade to TLS";
    return nullptr;
}

// ---- Script pieces

// 4 KiB of every byte value in a scrambled order (NUL, CR, LF, 0xFF included).
std::string Garbage()
{
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// Answers each command line with the reply of the first entry whose command starts the line
// ("" matches any) until the command `last` was answered (true) or the client went away (false).
// A reply may name the command's IMAP tag as "@".
bool Converse(TScriptedConnection& connection, const std::vector<std::pair<std::string, std::string>>& script,
              const std::string& last)
{
    while (true)
    {
        std::string line = ReadLine(connection);
        if (line.empty())
            return false;
        std::string tag;
        // The IMAP client's tags are "A" and three digits.
        if (line.size() > 5 && line[0] == 'A' && line[4] == ' ' && line.find_first_not_of("0123456789", 1) == 4)
        {
            tag = line.substr(0, line.find(' '));
            line = line.substr(tag.size() + 1);
        }
        for (const auto& [command, reply] : script)
            if (line.compare(0, command.size(), command) == 0)
            {
                std::string text = reply;
                for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + tag.size()))
                    text.replace(at, 1, tag);
                if (!connection.Send(text))
                    return false;
                if (command == last)
                    return true;
                break;
            }
    }
}

// Resets the connection (an RST instead of a FIN).
void Reset(TScriptedConnection& connection)
{
    const linger abortive{1, 0};
    setsockopt(connection.Fd(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    connection.Close();
}

// The protocol's first answer: what a server says on its own, or after the request of a client
// that speaks first.
std::string Greeting(TColumn column)
{
    switch (column)
    {
    case TColumn::HTTP:
    case TColumn::Agent:
        return "HTTP/1.0 200 OK\r\n";
    case TColumn::HTTPSProxy:
        return "HTTP/1.0 200 Connection established\r\n";
    case TColumn::HTTPS:
    case TColumn::CustomTLS:
        return std::string("\x16\x03\x03\x00\x40", 5); // a handshake record of 64 bytes, announced
    case TColumn::FTP:
    case TColumn::SMTP:
        return "220 ready\r\n";
    case TColumn::FTPData:
        return "the first bytes of the file";
    case TColumn::POP3:
        return "+OK ready\r\n";
    case TColumn::IMAP:
        return "* OK ready\r\n";
    case TColumn::Telnet:
        return "Welcome to the test\r\n";
    default:
        return "SSH-2.0-Test\r\n";
    }
}

// The start of a line that the endless rows never end.
std::string LineStart(TColumn column)
{
    switch (column)
    {
    case TColumn::HTTP:
    case TColumn::HTTPSProxy:
    case TColumn::Agent:
        return "HTTP/1.0 200 OK\r\nX-Endless: ";
    case TColumn::HTTPS:
    case TColumn::CustomTLS:
        return Greeting(column);
    case TColumn::FTP:
    case TColumn::SMTP:
        return "220 ";
    case TColumn::FTPData:
        return "";
    case TColumn::POP3:
        return "+OK ";
    case TColumn::IMAP:
        return "* OK ";
    case TColumn::Telnet:
        return "Welcome ";
    default:
        return "SSH-2.0-";
    }
}

// What the server waits for before it answers: the request of an HTTP client, the first bytes
// of a TLS handshake. False when the client went away.
bool Prelude(TColumn column, TScriptedConnection& c)
{
    if (SpeaksHTTP(column))
        return !c.ReadRequest().empty();
    if (IsTlsOnly(column))
        return !c.ReadBytes(5).empty();
    return true;
}

// Counts what a script sent, for the HTTP client's allowance per byte received.
struct TSent
{
    std::atomic<std::size_t> bytes{0};
};

bool SendCounted(TScriptedConnection& c, TSent& sent, std::string_view bytes)
{
    if (!c.Send(bytes))
        return false;
    sent.bytes += bytes.size();
    return true;
}

// The endless multi-line answer of each protocol.
void EndlessLines(TColumn column, TScriptedConnection& c, TSent& sent)
{
    std::string start;
    std::string line;
    switch (column)
    {
    case TColumn::HTTP:
    case TColumn::HTTPSProxy:
    case TColumn::Agent:
        start = "HTTP/1.0 200 OK\r\n";
        line = "X-Many: header\r\n";
        break;
    case TColumn::FTP:
    case TColumn::SMTP:
        line = "220-and more\r\n";
        break;
    case TColumn::POP3:
        // The mailbox list after a login.
        c.Send("+OK ready\r\n");
        if (!Converse(c, {{"CAPA", "-ERR no\r\n"}, {"USER", "+OK\r\n"}, {"PASS", "+OK\r\n"}, {"LIST", "+OK\r\n"}},
                      "LIST"))
            return;
        line = "1 4096\r\n";
        break;
    case TColumn::IMAP:
        start = "* OK ready\r\n";
        line = "* OK and more\r\n";
        break;
    case TColumn::Telnet:
        line = "and more\r\n";
        break;
    default: // SSH: lines before the version line, which the protocol allows
        line = "not yet the version\r\n";
        break;
    }
    std::string block;
    while (block.size() < 65536)
        block += line;
    c.NotifyTest();
    if (SendCounted(c, sent, start))
        while (SendCounted(c, sent, block))
        {
        }
}

// Announces a length far beyond any cap, sends a little of it and waits.
void HugeLength(TColumn column, TScriptedConnection& c)
{
    switch (column)
    {
    case TColumn::HTTP:
        c.Send("HTTP/1.0 200 OK\r\nContent-Length: 99999999999999\r\n\r\nthe start");
        break;
    case TColumn::Agent:
        c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7FFFFFFFFFFFFFFF\r\nthe start");
        break;
    case TColumn::HTTPSProxy:
        c.Send("HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 99999999999999\r\n\r\nthe start");
        break;
    case TColumn::HTTPS:
    case TColumn::CustomTLS:
        c.Send(std::string("\x16\x03\x03\xFF\xFF", 5) + "the start"); // a record of 64 KiB - 1
        break;
    case TColumn::IMAP:
        c.Send("* OK ready\r\n");
        if (ReadLine(c).empty())
            return;
        c.Send("* LIST () \"/\" {999999999999}\r\n");
        break;
    default: // SSH: a binary packet of almost 4 GiB after the version line
        c.Send(std::string("SSH-2.0-Test\r\n\xFF\xFF\xFF\xF0\x04", 19) + std::string(16, '\0'));
        break;
    }
    c.NotifyTest();
    c.WaitForClose();
}

// Offers the in-band upgrade to TLS, accepts it and then says nothing.
void StartTlsStall(TColumn column, TScriptedConnection& c)
{
    bool upgraded = false;
    switch (column)
    {
    case TColumn::FTP:
        c.Send("220 ready\r\n");
        upgraded = Converse(c, {{"AUTH TLS", "234 go ahead\r\n"}, {"", "502 no\r\n"}}, "AUTH TLS");
        break;
    case TColumn::POP3:
        c.Send("+OK ready\r\n");
        upgraded = Converse(c, {{"CAPA", "+OK\r\nSTLS\r\nUSER\r\n.\r\n"}, {"STLS", "+OK begin\r\n"}}, "STLS");
        break;
    case TColumn::IMAP:
        c.Send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n");
        upgraded = Converse(c,
                            {{"CAPABILITY", "* CAPABILITY IMAP4rev1 STARTTLS\r\n@ OK done\r\n"},
                             {"STARTTLS", "@ OK begin\r\n"},
                             {"", "@ BAD no\r\n"}},
                            "STARTTLS");
        break;
    default: // SMTP
        c.Send("220 ready\r\n");
        upgraded = Converse(
            c, {{"EHLO", "250-hello\r\n250 STARTTLS\r\n"}, {"STARTTLS", "220 go ahead\r\n"}, {"", "502 no\r\n"}},
            "STARTTLS");
        break;
    }
    if (upgraded)
    {
        c.NotifyTest();
        c.WaitForClose();
    }
}

// The script of one cell.
TScriptedServer::TScript Script(TColumn column, TRow row, TSent& sent)
{
    return [column, row, &sent](TScriptedConnection& c)
    {
        switch (row)
        {
        case TRow::TlsStall:
            // Through the proxy: the tunnel opens, then the target says nothing.
            if (column == TColumn::HTTPSProxy &&
                (!Prelude(column, c) || !c.Send("HTTP/1.0 200 Connection established\r\n\r\n")))
                return;
            c.NotifyTest();
            c.WaitForClose();
            return;
        case TRow::Silent:
            c.NotifyTest();
            c.WaitForClose();
            return;
        case TRow::CloseAtOnce:
            c.NotifyTest();
            return;
        case TRow::StartTlsStall:
            StartTlsStall(column, c);
            return;
        case TRow::HugeLength:
            if (Prelude(column, c))
                HugeLength(column, c);
            return;
        case TRow::EndlessLines:
            if (Prelude(column, c))
                EndlessLines(column, c, sent);
            return;
        default:
            break;
        }
        if (!Prelude(column, c))
            return;
        c.NotifyTest();
        switch (row)
        {
        case TRow::GreetingThenSilence:
            if (SendCounted(c, sent, Greeting(column)))
                c.WaitForClose();
            return;
        case TRow::Drip:
            if (SendCounted(c, sent, LineStart(column)))
                while (c.SendSlowly("x", 300))
                    ++sent.bytes;
            return;
        case TRow::EndlessLine:
        {
            const std::string block(65536, 'a');
            if (SendCounted(c, sent, LineStart(column)))
                while (SendCounted(c, sent, block))
                {
                }
            return;
        }
        case TRow::Garbage:
            if (SendCounted(c, sent, Garbage()))
                c.WaitForClose();
            return;
        default: // ResetMidAnswer
        {
            const std::string answer = column == TColumn::HTTP || column == TColumn::Agent
                                           ? "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nthe start"
                                           : Greeting(column);
            if (SendCounted(c, sent, answer.substr(0, answer.size() - 3)))
            {
                // Lets the bytes reach the client before the reset overtakes them.
                c.Pause(100);
                Reset(c);
            }
            return;
        }
        }
    };
}

// The control connection of the FTP data column: logs in, asks for a file over a passive data
// connection to `dataPort` and then waits for the client to give up.
TScriptedServer::TScript FTPControl(int dataPort)
{
    return [dataPort](TScriptedConnection& c)
    {
        c.Send("220 ready\r\n");
        if (Converse(c,
                     {{"AUTH", "502 no\r\n"},
                      {"USER", "331 pass\r\n"},
                      {"PASS", "230 in\r\n"},
                      {"TYPE", "200 ok\r\n"},
                      {"EPSV", "229 (|||" + std::to_string(dataPort) + "|)\r\n"},
                      {"RETR", "150 here\r\n"},
                      {"", "500 no\r\n"}},
                     "RETR"))
            c.WaitForClose();
    };
}

// The reasons a cell may give (prefixes, one of which must match), or "" where any reason will
// do because the client may meet the same server either way (a close that lands while it sends
// or while it reads). Two reasons where a flood meets the size cap or the time-out first,
// as fast as the machine parses.
std::vector<std::string> ExpectedReasons(TColumn column, TRow row);

struct TCell
{
    TColumn column;
    TRow row;
};

void PrintTo(const TCell& cell, std::ostream* out)
{
    *out << ColumnName(cell.column) << " × " << RowName(cell.row);
}

std::vector<TCell> AllCells()
{
    std::vector<TCell> cells;
    for (int c = 0; c < static_cast<int>(TColumn::kCount); ++c)
        for (int r = 0; r < static_cast<int>(TRow::kCount); ++r)
            if (LeftOut(static_cast<TColumn>(c), static_cast<TRow>(r)) == nullptr)
                cells.push_back({static_cast<TColumn>(c), static_cast<TRow>(r)});
    return cells;
}

class HostileServers : public test::TWorkerTest, public ::testing::WithParamInterface<TCell>
{
protected:
    // Short, so that the table runs in reasonable time; far above what any step of these
    // conversations takes on loopback.
    static constexpr int kTimeout = 1000;
    // The check may end this much after its time-out: the worker notices the time-out at its
    // next wake-up, closes its connections, writes the check log and hands the result back
    // through the main thread's loop, all on a loaded two-core machine.
    static constexpr int kSlackMs = 1000;

    std::unique_ptr<TWardlark> MonitorFor(TColumn column, TRow row, int port) const
    {
        TOptionsList options;
        int type = mtCustom;
        auto login = [&]
        {
            options.WriteString(mo::kHost, "127.0.0.1");
            options.WriteString(mo::kPort, std::to_string(port));
            options.WriteString(mo::kUser, "user");
            options.WritePassword(mo::kPass, "secret");
        };
        switch (column)
        {
        case TColumn::HTTPSProxy:
            type = mtHTTP;
            // The target is never reached: the proxy answers in its place.
            options.WriteString(mo::kURL, "https://192.0.2.1/");
            options.WriteString(mo::kRequestType, "GET");
            options.WriteString(mo::kProxyMode, "Custom");
            options.WriteString(mo::kProxyHost, "127.0.0.1");
            options.WriteString(mo::kProxyPort, std::to_string(port));
            break;
        case TColumn::HTTP:
        case TColumn::HTTPS:
            type = mtHTTP;
            options.WriteString(mo::kURL, std::string(column == TColumn::HTTPS ? "https" : "http") +
                                              "://127.0.0.1:" + std::to_string(port) + "/");
            options.WriteString(mo::kRequestType, "GET");
            break;
        case TColumn::FTP:
        case TColumn::FTPData:
            type = mtFTP;
            login();
            if (column == TColumn::FTPData)
            {
                options.WriteString(mo::kAction, "Download");
                options.WriteString(mo::kServerFile, "f");
                options.WriteString(mo::kPassiveMode, "TRUE");
            }
            break;
        case TColumn::POP3:
            type = mtPOP3;
            login();
            break;
        case TColumn::IMAP:
            type = mtIMAP;
            login();
            break;
        case TColumn::SMTP:
            type = mtSMTP;
            login();
            break;
        case TColumn::Telnet:
        case TColumn::SSH:
            type = mtTelnet;
            login();
            if (column == TColumn::SSH)
                options.WriteString(mo::kUseSSH, "TRUE");
            break;
        case TColumn::SFTP:
            type = mtSFTP;
            login();
            break;
        case TColumn::Agent:
            type = mtAgent;
            options.WriteString(mo::kExpression, "CPU[MaxLoad] < 60");
            break;
        default:
            type = mtCustom;
            options.WriteString(mo::kHost, "127.0.0.1");
            options.WriteString(mo::kPort, std::to_string(port));
            break;
        }
        if (UsesTls(column, row))
            options.WriteString(mo::kUseSSL, "TRUE");
        auto monitor = Monitor(type, options.Text());
        monitor->Timeout = kTimeout;
        if (column == TColumn::Agent)
        {
            monitor->DisplayHost = "127.0.0.1";
            monitor->DisplayPort = port;
        }
        return monitor;
    }
};

TEST_P(HostileServers, FailsInTimeAndLeavesNothingBehind)
{
    const TCell cell = GetParam();
    TSent sent;
    TScriptedServer hostile(Script(cell.column, cell.row, sent));
    std::unique_ptr<TScriptedServer> control;
    if (cell.column == TColumn::FTPData)
        control = std::make_unique<TScriptedServer>(FTPControl(hostile.Port()));
    const int port = control != nullptr ? control->Port() : hostile.Port();

    // Taken with the servers listening and no connection yet: afterwards, every script that
    // waits for the client must have seen it close, and the worker must be gone with all it made.
    const std::size_t descriptors = test::DescriptorCount();
    const std::size_t threads = test::ThreadCount();
    const std::size_t children = test::ChildProcessCount();

    const auto monitor = MonitorFor(cell.column, cell.row, port);
    std::chrono::milliseconds elapsed{};
    {
        auto worker = NewWorker();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(worker->AssignMonitor(*monitor, "", "", "", ""), kAssignAccepted);
        ASSERT_TRUE(loop_.RunUntil([&] { return !results_.empty(); }, kTimeout + test::kWaitMs))
            << "no result: the check hangs";
        elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    const TWardlark& result = *results_.back();
    const std::string log = LogFile(result);
    // In the XML report (--gtest_output=xml), for a table of what each client says and when.
    RecordProperty("Reason", result.Reason);
    RecordProperty("ElapsedMs", static_cast<int>(elapsed.count()));
    EXPECT_EQ(result.Status, msFailure) << result.Reason << "\n" << log;
    EXPECT_FALSE(result.Reason.empty()) << log;
    const std::vector<std::string> reasons = ExpectedReasons(cell.column, cell.row);
    EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(),
                            [&](const std::string& reason) { return result.Reason.starts_with(reason); }))
        << result.Reason << "\nexpected: " << reasons.front() << "\n"
        << log;
    // The cell tests what it says: the server reached its hostile part, and a client that
    // should speak TLS did.
    EXPECT_TRUE(test::WaitUntil([&] { return hostile.Notifications() > 0; })) << "the server never got to misbehave\n"
                                                                              << log;
    if (UsesTls(cell.column, cell.row))
    {
        EXPECT_NE(log.find("Using secure connection"), std::string::npos) << log;
    }

    // An HTTP request and an FTP transfer may run one second longer for every 16 KiB received
    // (so that a large download at a usable speed is not cut); what the script sent bounds what
    // the client received.
    const bool transfer =
        cell.column == TColumn::HTTP || cell.column == TColumn::Agent || cell.column == TColumn::FTPData;
    const long long allowance = transfer ? static_cast<long long>(sent.bytes / 16384) * 1000 : 0;
    EXPECT_LE(elapsed.count(), kTimeout + kSlackMs + allowance) << result.Reason;

    // (At most: a thread or descriptor of an earlier test in the same process may still have
    // been on its way out when the counts were taken.)
    EXPECT_LE(test::WaitForDescriptorCount(descriptors), descriptors);
    EXPECT_LE(test::WaitForThreadCount(threads), threads);
    EXPECT_LE(test::WaitForChildProcessCount(children), children);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileServers, ::testing::ValuesIn(AllCells()),
                         [](const ::testing::TestParamInfo<TCell>& cell)
                         { return std::string(ColumnName(cell.param.column)) + "_" + RowName(cell.param.row); });

std::vector<std::string> ExpectedReasons(TColumn column, TRow row)
{
    const std::string timedOut =
        column == TColumn::Telnet ? "Operation timed out." : "Socket error 10001: Operation timed out";
    const std::string tlsError = "Socket error 10004: TLS error: ";
    const std::string lineTooLong = "Socket error 10005: Line too long";
    const std::string sshError = column == TColumn::SSH ? "Telnet error: SSH error: " : "SSH error: ";
    const bool tlsOnly = IsTlsOnly(column);
    const bool ssh = column == TColumn::SSH || column == TColumn::SFTP;
    const bool lineMail = HasStartTls(column); // FTP, POP3, IMAP and SMTP: the shared line engine
    const std::string protocolError = std::string(ColumnName(column)) + " error: ";
    switch (row)
    {
    case TRow::Silent:
    case TRow::GreetingThenSilence:
    case TRow::Drip:
    case TRow::TlsStall:
    case TRow::StartTlsStall:
        return {timedOut};
    case TRow::CloseAtOnce:
        // A client that speaks first may meet the close while it sends (a reset) or while it
        // reads (an end), as the scheduler has it.
        return {SpeaksHTTP(column) || tlsOnly || ssh ? "" : "Socket error 10007: Connection closed by the peer"};
    case TRow::EndlessLine:
        if (tlsOnly)
            return {tlsError};
        if (ssh)
            return {sshError + "Receiving banner: too large banner"};
        // The download is cut at its size cap; then the control connection stays silent.
        return {column == TColumn::Telnet || column == TColumn::FTPData ? timedOut : lineTooLong};
    case TRow::EndlessLines:
        if (SpeaksHTTP(column))
            return {lineTooLong};
        if (column == TColumn::POP3)
            return {"POP3 error: Reply too long: +OK", "POP3 error: Reply not complete within the time-out"};
        if (column == TColumn::IMAP)
            return {"IMAP error: Reply too long: * OK and more"};
        if (lineMail)
            return {protocolError + "Reply too long: 220-and more"};
        // Telnet waits for the server to fall silent; SSH lets lines come before its version.
        return {timedOut};
    case TRow::Garbage:
        if (tlsOnly)
            return {tlsError};
        if (ssh)
            return {sshError + "Receiving banner: too large banner"};
        if (lineMail)
            return {protocolError + "Malformed reply: "};
        // HTTP takes a body without a status line until the server closes; Telnet waits for quiet.
        return {timedOut};
    case TRow::HugeLength:
        if (tlsOnly)
            return {tlsError};
        if (ssh)
            return {sshError + "read_packet(): Packet len too high"};
        if (column == TColumn::IMAP)
            return {"IMAP error: Reply too long: * LIST () \"/\" {999999999999}"};
        if (column == TColumn::HTTPSProxy)
            return {"Socket error 10009: Proxy tunnel failed: HTTP/1.0 407"}; // refused before its body
        return {timedOut}; // HTTP waits for the body it was promised, without reserving room for it
    default:               // ResetMidAnswer
        return {ssh ? sshError + "Socket error: Connection reset by peer"
                    : "Socket error 104: Connection reset by peer"};
    }
}

} // namespace
