/*
 * Runs the terminal check (Telnet or SSH) and the SFTP check for a worker. Each one loads its
 * type's options into the worker's current options and reads the host, the port and the
 * credentials. It logs the connection, then logs in with a client that holds the worker's abort
 * token and a deadline taken from the monitor's Timeout, and reports through SetOutcome. After a
 * terminal login, RunDialogue answers the login and password prompts through WaitForPrompt,
 * optionally sends the script's lines, and ValidateTranscript saves and validates the session log.
 * SFTP connects and, for the "Download" action, fetches ServerFile and validates it. Standard
 * exceptions become error outcomes.
 */
#include "engine/unitTerminalChecks.h"

#include "config/unitMonitorOptions.h"
#include "config/unitOptionsList.h"
#include "engine/unitContentValidation.h"
#include "engine/unitHTTPCheck.h"
#include "engine/unitMonitorThread.h"
#include "net/unitDeadline.h"
#include "net/unitResolver.h"
#include "net/unitSFTPSend.h"
#include "net/unitTelnetSend.h"
#include "support/unitLog.h"
#include "support/unitStreams.h"
#include "support/unitTextRoutines.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace wardlark
{
namespace
{

// Server text that goes into a reason or a log line: control bytes made visible, bounded.
constexpr size_t kReplyInLogLimit = 1024;

// Results of WaitForPrompt.
constexpr int kPromptLogin = 1;
// Zero and positive values name a prompt. Negative values mean WaitForPrompt has already set the
// failure outcome, so callers only return.
constexpr int kPromptPassword = 2;
constexpr int kPromptNone = 0;
constexpr int kPromptTimedOut = -4;
constexpr int kPromptSocketError = -1409;

// A verdict needs 16 silent polls in a row: quietRounds counts from 0 to 15, and the next silent
// poll decides. With 250 ms polls, that is about 4 s of silence after the server's last bytes.
constexpr int kPromptPollMs = 250;
constexpr int kQuietRoundsBeforeVerdict = 15;
// Only the end of what the server sent decides the prompt.
constexpr size_t kPromptBufferKeep = 4096;

// A blank or all-whitespace port gives the type's default port. A non-blank value is returned
// untrimmed.
std::string PortOf(const TOptionsList& options, int type)
{
    std::string port = options.ReadString(mo::kPort);
    if (Trim(port).empty())
        port = std::to_string(mo::DefaultPort(type));
    return port;
}

// Nothing is logged without a user name, and the password is only ever logged masked.
void LogAuthorization(TMonitorThread& worker, const std::string& user, const std::string& password)
{
    if (user.empty())
        return;
    worker.AddLogLine("Using authorization:", lkInfo, 2);
    worker.AddLogLine("Username: " + user, lkInfo, 4);
    worker.AddLogLine("Password: " + MaskPassword(password), lkInfo, 4);
}

std::string SocketErrorText(int code, const std::string& text)
{
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "Socket error %d: ", code);
    return prefix + text;
}

// The outcome of a failed terminal step, as for every protocol: the abort, else the socket's
// error, else the protocol's refusal with what the server said.
void ReportTerminalFailure(TMonitorThread& worker, const TTelnetSend& client, const std::string& reply)
{
    // The abort is tested first, so an aborted call that also left a socket error is reported as
    // the user's abort.
    if (worker.AbortRequested())
        worker.SetOutcome("Aborted by the user.", lkError, 0);
    else if (client.LastError() != 0)
        worker.SetOutcome(SocketErrorText(client.LastError(), client.LastErrorDesc()), lkError, 0);
    else
        worker.SetOutcome("Telnet error: " + EscapeForLog(reply, kReplyInLogLimit), lkError, 0);
}

// Waits for the server to fall silent and tells which prompt its last words were.
int WaitForPrompt(TMonitorThread& worker, TTelnetSend& client, uint64_t deadline, std::string& buffer)
{
    // The buffer is cleared on each wait, so a verdict only reflects what arrived since this call.
    buffer.clear();
    int quietRounds = 0;
    for (;;)
    {
        const bool waiting = client.CanRead(kPromptPollMs);
        // The socket error and the abort are tested before the deadline, so they are reported as
        // such and not as a timeout.
        if (client.LastError() != 0 || worker.AbortRequested())
        {
            ReportTerminalFailure(worker, client, "");
            return kPromptSocketError;
        }
        // With no deadline (Timeout of 0 or less), only the server falling silent ends a wait.
        if (deadline != kNoDeadline && NowMs() >= deadline)
        {
            worker.SetOutcome("Operation timed out.", lkError, 0);
            return kPromptTimedOut;
        }
        if (waiting)
        {
            // Each receive is bounded by the time the check has left.
            buffer += client.Receive(RemainingMs(deadline));
            if (client.LastError() != 0 || worker.AbortRequested())
            {
                ReportTerminalFailure(worker, client, "");
                return kPromptSocketError;
            }
            // Only the tail can end with a prompt. For example, a 9000-byte buffer exceeds 8192,
            // so its first 4904 bytes are dropped, leaving 4096.
            if (buffer.size() > 2 * kPromptBufferKeep)
                buffer.erase(0, buffer.size() - kPromptBufferKeep);
            quietRounds = 0;
            continue;
        }
        if (quietRounds < kQuietRoundsBeforeVerdict)
        {
            ++quietRounds;
            continue;
        }
        // Case and surrounding whitespace are ignored, so "Password: " counts as a password
        // prompt.
        const std::string text = LowerCase(Trim(buffer));
        if (text.ends_with("login:"))
            return kPromptLogin;
        if (text.ends_with("password:"))
            return kPromptPassword;
        return kPromptNone;
    }
}

// The script's lines (CR LF, LF or CR ends a line; a last empty line is no line).
std::vector<std::string> ScriptLines(std::string_view text)
{
    // For example, "a\r\nb\n\nc\r" gives "a", "b", "" and "c". Inner empty lines are kept as empty
    // sends, and a final line end adds no line.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
        {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

// The dialogue after the login; false when the check ended in it.
bool RunDialogue(TMonitorThread& worker, TTelnetSend& client, const TOptionsList& options, uint64_t deadline)
{
    // The buffer is shared only as storage: each WaitForPrompt clears it.
    std::string buffer;
    bool userSent = false;
    bool passwordSent = false;
    for (;;)
    {
        const int prompt = WaitForPrompt(worker, client, deadline, buffer);
        if (prompt < 0)
            return false;
        if (prompt == kPromptLogin)
        {
            // Each prompt is answered at most once, so a server that asks again ends the loop
            // instead of receiving the same credentials for ever. The check then goes on to the
            // script.
            if (userSent || client.UserName.empty())
                break;
            userSent = true;
            if (!client.Send(client.UserName + "\r\n"))
            {
                ReportTerminalFailure(worker, client, client.SessionLog());
                return false;
            }
        }
        else if (prompt == kPromptPassword)
        {
            if (passwordSent || client.Password.empty())
                break;
            passwordSent = true;
            if (!client.Send(client.Password + "\r\n"))
            {
                ReportTerminalFailure(worker, client, client.SessionLog());
                return false;
            }
        }
        else
            break;
    }
    // Without a script, the outcome stays "Connection established.", as set before the dialogue.
    if (!options.ReadBool(mo::kExecuteScript))
        return true;
    worker.AddLogLine("Executing a script.", lkInfo, 0);
    for (const std::string& line : ScriptLines(options.ReadString(mo::kScriptText)))
    {
        if (!client.Send(line + "\r\n"))
        {
            ReportTerminalFailure(worker, client, client.SessionLog());
            return false;
        }
        // Each line waits for the server to fall silent. The prompt kind is ignored here; only a
        // failure ends the script.
        if (WaitForPrompt(worker, client, deadline, buffer) < 0)
            return false;
    }
    worker.SetOutcome("Script executed successfully.", lkInfo, 0);
    return true;
}

void ValidateTranscript(TMonitorThread& worker, const TTelnetSend& client, const TOptionsList& options)
{
    if (client.SessionLogCut())
        worker.AddLogLine("The session log was cut at " + std::to_string(kTerminalLogLimit) + " bytes.", lkWarning, 2);
    // A failed save is only a warning here, and the transcript is still validated.
    if (options.ReadBool(mo::kSaveContent))
    {
        const std::string file = options.ReadString(mo::kContentFilename);
        worker.AddLogLine("Saving the content to " + file, lkInfo, 0);
        try
        {
            TMemoryStream content;
            content.LoadFromString(client.SessionLog());
            content.SaveToFile(file, 1, 100);
        }
        catch (const std::exception& error)
        {
            worker.AddLogLine(error.what(), lkWarning, 2);
        }
    }
    ValidateContent(worker, client.SessionLog());
}

// The message of an SFTP failure as the check reports it.
std::string SFTPFailureText(TMonitorThread& worker, const std::exception& error)
{
    // "Aborted by the user." is used only when an abort was requested and the exception is an SSH
    // error with the aborted code. Any other failure reports its own text.
    const auto* ssh = dynamic_cast<const ESSHError*>(&error);
    if (worker.AbortRequested() && ssh != nullptr && ssh->Code() == kNetErrAborted)
        return "Aborted by the user.";
    const std::string message = error.what();
    return message.empty() ? "Unknown error" : EscapeForLog(message, kReplyInLogLimit);
}

void DownloadFile(TMonitorThread& worker, TSFTPSend& client, const TOptionsList& options)
{
    const std::string file = options.ReadString(mo::kServerFile);
    worker.AddLogLine("Downloading " + file, lkInfo, 0);
    TMemoryStream content;
    // The download is capped at the check's body limit, and DownloadCut reports when the cap was
    // reached.
    client.MaxDownloadSize = kCheckBodyLimit;
    // The progress callback returns false once an abort is requested, which is how an SFTP
    // transfer stops early.
    const int64_t size =
        client.Download(content, file, 0, [&worker](int64_t, int64_t) { return !worker.AbortRequested(); });
    // The success outcome is set before the save and the validation, which run after it.
    worker.SetOutcome(std::to_string(size) + " bytes successfully downloaded.", lkInfo, 0);
    if (client.DownloadCut())
        worker.AddLogLine("The content was cut at " + std::to_string(kCheckBodyLimit) + " bytes.", lkWarning, 2);
    if (options.ReadBool(mo::kSaveContent))
    {
        const std::string target = options.ReadString(mo::kContentFilename);
        worker.AddLogLine("Saving content to " + target, lkInfo, 0);
        // A save failure is not caught here. It propagates to RunSFTPCheck's outer catch and
        // becomes an error outcome, unlike the terminal check's warning.
        content.SaveToFile(target, 1, 100);
    }
    // An empty stream may have no memory, so an empty view is validated then.
    const char* data = reinterpret_cast<const char*>(content.Memory());
    ValidateContent(worker, std::string_view(data == nullptr ? "" : data, static_cast<size_t>(content.Size())));
}

} // namespace

void RunTelnetCheck(TMonitorThread& worker)
{
    TOptionsList& options = worker.CurrentOptions();
    options.SetText(worker.Monitor().TypeOptions[mtTelnet]);
    const int timeout = worker.Monitor().Timeout;
    // A Timeout of 0 or less means no deadline for the login, the waits or the receives.
    const uint64_t deadline = timeout > 0 ? DeadlineAfter(timeout) : kNoDeadline;
    try
    {
        TTelnetSend client;
        // Sharing the worker's token lets Abort break whichever client call is blocking.
        client.SetAbortToken(&worker.AbortToken());
        client.SetDeadline(deadline);
        client.MaxSessionLog = kTerminalLogLimit;
        const std::string host = options.ReadString(mo::kHost);
        // This test runs inside the try, after the client is built, so a failure while building
        // the client is also reported as an outcome.
        if (Trim(host).empty())
        {
            worker.SetOutcome("Host is not specified.", lkWarning, 0);
            return;
        }
        client.TargetHost = host;
        client.TargetPort = PortOf(options, mtTelnet);
        const std::string user = options.ReadString(mo::kUser);
        // The password is read only when a user name is set.
        if (!user.empty())
        {
            client.UserName = user;
            client.Password = options.ReadPassword(mo::kPass);
        }
        client.Timeout = timeout;
        client.TermType = "xterm";
        const bool useSSH = options.ReadBool(mo::kUseSSH);
        worker.AddLogLine("Connecting to " + client.TargetHost + ":" + client.TargetPort, lkInfo, 0);
        if (useSSH)
            worker.AddLogLine("Using secure connection.", lkInfo, 2);
        LogAuthorization(worker, client.UserName, client.Password);

        // The SSH option chooses between the two logins. A failure is reported with the session
        // log or the SSH error text.
        if (!(useSSH ? client.SSHLogin() : client.Login()))
        {
            // An SSH refusal has no session log yet; its own reason tells more.
            const std::string reply = client.SessionLog().empty() ? client.SSHErrorText() : client.SessionLog();
            ReportTerminalFailure(worker, client, reply);
            return;
        }
        worker.SetOutcome("Connection established.", lkInfo, 0);
        const bool completed = RunDialogue(worker, client, options, deadline);
        // Logout runs whether or not the dialogue finished, but the transcript is validated only
        // for a completed dialogue.
        client.Logout();
        if (completed)
            ValidateTranscript(worker, client, options);
    }
    catch (const std::exception& error)
    {
        worker.SetOutcome(EscapeForLog(error.what(), kReplyInLogLimit), lkError, 0);
    }
}

void RunSFTPCheck(TMonitorThread& worker)
{
    TOptionsList& options = worker.CurrentOptions();
    options.SetText(worker.Monitor().TypeOptions[mtSFTP]);
    const std::string host = options.ReadString(mo::kHost);
    if (Trim(host).empty())
    {
        worker.SetOutcome("Host is not specified.", lkWarning, 0);
        return;
    }
    // Action is compared case-insensitively. Any other value only connects and disconnects.
    const bool download = SameText(options.ReadString(mo::kAction), "Download");
    if (download && Trim(options.ReadString(mo::kServerFile)).empty())
    {
        worker.SetOutcome("Server filename is not specified.", lkWarning, 0);
        return;
    }
    const std::string port = PortOf(options, mtSFTP);
    const std::string user = options.ReadString(mo::kUser);
    const std::string password = options.ReadPassword(mo::kPass);
    worker.AddLogLine("Connecting to " + host + ":" + port, lkInfo, 0);
    LogAuthorization(worker, user, password);

    const int timeout = worker.Monitor().Timeout;
    try
    {
        TSFTPSend client;
        client.SetAbortToken(&worker.AbortToken());
        if (timeout > 0)
            client.SetDeadline(DeadlineAfter(timeout));
        try
        {
            // The inner catch keeps a connection failure from reaching "Connection established.";
            // the outer catch covers the download and the disconnect.
            client.Connect(host, port, user, password);
        }
        catch (const std::exception& error)
        {
            worker.SetOutcome(SFTPFailureText(worker, error), lkError, 0);
            return;
        }
        worker.SetOutcome("Connection established.", lkInfo, 0);
        if (download)
            DownloadFile(worker, client, options);
        client.Disconnect();
    }
    catch (const std::exception& error)
    {
        worker.SetOutcome(SFTPFailureText(worker, error), lkError, 0);
    }
}

} // namespace wardlark
