/*
 * Runs three host-level checks for a monitor thread: an ICMP ping with several attempts, a TCP
 * connect optionally finished with a TLS handshake, and a console program whose output goes to
 * content validation. Each entry point loads its type's options into the worker's current options,
 * reports only through SetOutcome and AddLogLine, and catches std::exception into an error
 * outcome. The ping check sends each request through PingOnce, which turns one request into one
 * outcome line and tells the attempt loop whether to stop.
 */
#include "engine/unitHostChecks.h"

#include "config/unitMonitorOptions.h"
#include "engine/unitConsoleRunner.h"
#include "engine/unitContentValidation.h"
#include "engine/unitMonitorThread.h"
#include "net/unitBlockSocket.h"
#include "net/unitPingSend.h"
#include "support/unitKeypoint.h"
#include "support/unitStreams.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "text/unitAddressRedaction.h"

#include <cstdio>
#include <memory>

namespace wardlark
{

namespace
{

constexpr uint32_t kKeypointNoHost = 0x51A0C310;
constexpr int32_t kCodeException = -1;
constexpr int32_t kConsoleBufferSize = 8192;

// One echo request and its outcome line. True when the target answered.
bool PingOnce(TMonitorThread& worker, TPINGSend& ping, const std::string& target, int timeout, int dataSize)
{
    // The start time is taken before Ping so that a failure can be classed afterwards: a failure
    // with ReplyError ieOther that lasted at least the time-out reads as a time-out, otherwise the
    // client's own description is used.
    const uint32_t start = TickCount();
    if (ping.Ping(target))
    {
        // A reply counts only when it arrived within the time-out and came from the address
        // pinged; a reply from any other address is reported as unreachable. Only the matching
        // case returns true, which ends the attempt loop in RunPingCheck.
        if (ping.PingTime() > timeout)
            worker.SetOutcome("Request timed out.", lkError, 0);
        else if (ping.ReplyFrom() == target)
        {
            char text[512];
            // snprintf bounds the line to the 512-byte buffer, so a long ReplyFrom string is
            // truncated rather than overrunning it.
            std::snprintf(text, sizeof text, "Reply from %s: bytes=%d time=%dms TTL=%d", ping.ReplyFrom().c_str(),
                          dataSize, ping.PingTime(), ping.TTL());
            worker.SetOutcome(text, lkInfo, 0);
            return true;
        }
        else
            worker.SetOutcome("Destination host unreachable.", lkError, 0);
        return false;
    }
    const uint32_t elapsed = TickCount() - start;
    // Abort is tested first so that an interrupted request reads as a user abort, not as the error
    // the interruption left behind.
    if (worker.AbortRequested())
        worker.SetOutcome("Aborted by the user.", lkError, 0);
    else if (ping.LastError() != 0)
        worker.SetOutcome(ping.LastErrorDesc(), lkError, 0);
    else if (ping.ReplyError() == ieOther && timeout >= 0 && elapsed >= static_cast<uint32_t>(timeout))
        worker.SetOutcome("Request timed out.", lkError, 0);
    else
        worker.SetOutcome(ping.ReplyErrorDesc(), lkError, 0);
    return false;
}

} // namespace

void RunPingCheck(TMonitorThread& worker)
{
    TOptionsList& options = worker.CurrentOptions();
    options.SetText(worker.Monitor().TypeOptions[mtPing]);
    auto ping = std::make_unique<TPINGSend>();
    // Binds the client to the same abort token that AbortRequested reports on.
    ping->SetAbortToken(&worker.AbortToken());
    try
    {
        const std::string host = options.ReadString(mo::kHost);
        // A host of only whitespace counts as missing: the check ends as a warning and records a
        // keypoint, and no request is sent.
        if (Trim(host).empty())
        {
            worker.SetOutcome("Host is not specified.", lkWarning, 0);
            AddKeypoint(kKeypointNoHost, kCodeException);
        }
        else
        {
            const int timeout = worker.Monitor().Timeout;
            const int attempts = options.ReadInteger(mo::kAttemptsCount, mo::kDefaultAttemptsCount);
            const int dataSize = options.ReadInteger(mo::kPacketSize, mo::kDefaultPacketSize);
            ping->SetTimeout(timeout);
            ping->SetPacketSize(dataSize);
            std::string target = host;
            bool found = true;
            // Literal IP addresses are pinged as given; names are resolved first, and "localhost"
            // in any letter case skips the log line.
            if (!IsIPAddress(host))
            {
                if (LowerCase(host) != "localhost")
                    worker.AddLogLine("Resolving the host name \"" + host + "\".", lkInfo, 0);
                target = ping->ResolveName(host);
                if (target == "0.0.0.0")
                {
                    worker.SetOutcome("Host \"" + host + "\" not found.", lkError, 0);
                    found = false;
                }
            }
            if (found)
            {
                worker.AddLogLine("Pinging " + target + " with " + std::to_string(dataSize) + " bytes of data:", lkInfo,
                                  0);
                // attempts is the most requests sent: the loop stops at the first matching reply
                // or at an abort. With 4 attempts and an answer on the second, two requests go
                // out; a count of 0 or less sends none.
                for (int attempt = 0; attempt < attempts; ++attempt)
                {
                    if (PingOnce(worker, *ping, target, timeout, dataSize) || worker.AbortRequested())
                        break;
                }
            }
        }
    }
    catch (const std::exception& error)
    {
        worker.SetOutcome(error.what(), lkError, 0);
    }
}

void RunCustomCheck(TMonitorThread& worker)
{
    TOptionsList& options = worker.CurrentOptions();
    options.SetText(worker.Monitor().TypeOptions[mtCustom]);
    auto socket = std::make_unique<TTCPBlockSocket>();
    socket->SetAbortToken(&worker.AbortToken());
    try
    {
        const std::string host = options.ReadString(mo::kHost);
        const std::string port = options.ReadString(mo::kPort);
        const bool useSSL = options.ReadBool(mo::kUseSSL);
        // Computed before the host test, but the short circuit consults VerifiesCertificate only
        // when TLS is on and a host is given.
        const bool verify = useSSL && !Trim(host).empty() && VerifiesCertificate(worker, options);
        if (Trim(host).empty())
            worker.SetOutcome("Host is not specified.", lkWarning, 0);
        else
        {
            worker.AddLogLine("Connecting to " + host + ":" + port, lkInfo, 0);
            if (useSSL)
            {
                worker.AddLogLine("Using secure connection.", lkInfo, 2);
                if (verify)
                    worker.AddLogLine("Verifying the server's certificate.", lkInfo, 2);
            }
            // The monitor's time-out bounds the whole check: the name lookup and connect take
            // from it, and the TLS handshake gets what is left. Without it a host that drops
            // the connect would hold the worker for the system's limit of about two minutes.
            const int timeout = worker.Monitor().Timeout;
            const uint32_t start = TickCount();
            // A time-out of 0 or less leaves the socket's connect time-out untouched.
            if (timeout > 0)
                socket->SetConnectTimeout(timeout);
            socket->Purge();
            // Binding to the any-address with port 0 lets the system pick the local interface and
            // port; the connect runs only if the bind succeeded.
            bool ok = socket->Bind("0.0.0.0", "0") && socket->Connect(host, port);
            if (ok && useSSL)
            {
                if (timeout > 0)
                {
                    // A connect time-out of 0 would mean no limit at all.
                    const uint32_t spent = TickCount() - start;
                    // Example: time-out 5000 ms and lookup plus connect took 1200 ms, so the
                    // handshake gets 3800 ms; had they taken 6000 ms, it gets 1 ms.
                    socket->SetConnectTimeout(
                        spent >= static_cast<uint32_t>(timeout) ? 1 : timeout - static_cast<int>(spent));
                }
                // SNI is sent only for host names, never for literal addresses.
                if (!IsIPAddress(host))
                    socket->SetSNIHost(host);
                socket->SetVerifyCertificate(verify);
                ok = socket->SSLDoConnect();
            }
            // A connect or handshake that returned true but left an error on the socket still
            // counts as failed; ReportNetworkFailure builds the outcome from the socket.
            if (!ok || socket->LastError() != 0)
                worker.ReportNetworkFailure(*socket, "Custom Monitor", "");
            else
            {
                worker.SetOutcome("Connection established.", lkInfo, 0);
                // Nothing is exchanged after the connection (and handshake); the socket is closed
                // at once.
                socket->CloseSocket();
            }
        }
    }
    catch (const std::exception& error)
    {
        worker.SetOutcome(error.what(), lkError, 0);
    }
}

void RunConsoleCheck(TMonitorThread& worker)
{
    TOptionsList& options = worker.CurrentOptions();
    options.SetText(worker.Monitor().TypeOptions[mtConsole]);
    try
    {
        // Grown geometrically up to the cap: a fixed step would copy the buffer thousands of
        // times on the way to a long output.
        TMemoryStream output(kConsoleBufferSize, static_cast<int32_t>(kConsoleOutputLimit), 0);
        const std::string commandLine = options.ReadString(mo::kCommandLine);
        // Addresses in the command line are redacted before it reaches the log.
        worker.AddLogLine("Launching " + RedactAddresses(commandLine), lkInfo, 0);
        bool cut = false;
        // The lambda logs each line it is handed at debug level; cut is set when output went past
        // kConsoleOutputLimit, which the warning below reports.
        const int result = RunConsoleApp(
            commandLine, options.ReadString(mo::kCurrentDir), &output,
            [&worker](const std::string& line) { worker.AddLogLine(line, lkDebug, 2); }, {}, &worker.AbortToken(),
            worker.Monitor().Timeout, kConsoleOutputLimit, &cut);
        // Every result other than the time-out and abort codes gets the success outcome.
        if (result == kConsoleTimedOut)
            worker.SetOutcome("Operation timed out.", lkError, 0);
        else if (result == kConsoleAborted)
            worker.SetOutcome("Aborted by the user.", lkError, 0);
        else
            worker.SetOutcome("Application successfully executed.", lkInfo, 0);
        if (cut)
            worker.AddLogLine("The output was cut at " + std::to_string(kConsoleOutputLimit) + " bytes.", lkWarning, 2);
        // Saving and validation run only for kConsoleEnded; a cut output is still validated as
        // captured.
        if (result == kConsoleEnded)
        {
            if (options.ReadBool(mo::kSaveContent))
            {
                const std::string file = options.ReadString(mo::kContentFilename);
                worker.AddLogLine("Saving the content to " + file, lkInfo, 0);
                // A failed save is only a warning: the outcome stays as set and ValidateContent
                // still runs on the output.
                try
                {
                    output.SaveToFile(file, 1, 100);
                }
                catch (const std::exception& error)
                {
                    worker.AddLogLine(error.what(), lkWarning, 2);
                }
            }
            ValidateContent(worker, output.AsString());
        }
    }
    catch (const std::exception& error)
    {
        worker.SetOutcome(error.what(), lkError, 0);
    }
}

} // namespace wardlark
