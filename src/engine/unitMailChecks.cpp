/*
 * Runs the login checks for FTP, POP3, IMAP and SMTP against a monitor's host. Each entry point
 * loads its type's options through LoadSettings, fills a protocol client with host, port,
 * credentials, TLS mode, time-out and the worker's abort token, logs the settings and logs in. It
 * then takes one protocol step: an optional FTP download, a POP3 message listing, an IMAP folder
 * listing or an optional SMTP test message. Client failures go to ReportNetworkFailure, and a
 * thrown std::exception becomes an error outcome.
 */
#include "engine/unitMailChecks.h"

#include "config/unitMonitorOptions.h"
#include "config/unitOptionsList.h"
#include "config/unitWardlark.h"
#include "engine/unitAlerts.h"
#include "engine/unitContentValidation.h"
#include "engine/unitMonitorThread.h"
#include "net/unitEmailMessage.h"
#include "net/unitFTPSend.h"
#include "net/unitIMAPSend.h"
#include "net/unitPOP3Send.h"
#include "net/unitSMTPSend.h"
#include "support/unitResources.h"
#include "support/unitStreams.h"
#include "support/unitTextRoutines.h"
#include "text/unitOLInserter.h"

#include <exception>
#include <string>

namespace wardlark
{
namespace
{

// What the common shape of the login checks reads from the options.
struct TLoginSettings
{
    std::string Host;
    std::string Port;
    std::string User;
    std::string Password;
    bool UseSSL = false;
};

// Loads the type's options; false (with the outcome set) when the host is missing.
bool LoadSettings(TMonitorThread& worker, int type, TLoginSettings& settings)
{
    TOptionsList& options = worker.CurrentOptions();
    // The type number indexes the monitor's per-type option texts; every option the callers read
    // afterwards (action, server file, send mail) comes from this text.
    options.SetText(worker.Monitor().TypeOptions[static_cast<size_t>(type)]);
    settings.Host = options.ReadString(mo::kHost);
    settings.Port = options.ReadString(mo::kPort);
    settings.User = options.ReadString(mo::kUser);
    // The password is read only when a user name is set, so a login without a user carries an
    // empty password.
    settings.Password = settings.User.empty() ? std::string() : options.ReadPassword(mo::kPass);
    settings.UseSSL = options.ReadBool(mo::kUseSSL);
    // The host test comes after all reads, so the options are loaded even when the check stops
    // here with a warning.
    if (Trim(settings.Host).empty())
    {
        worker.SetOutcome("Host is not specified.", lkWarning, 0);
        return false;
    }
    return true;
}

// The port to connect to: the stored one, or the protocol's usual port when none is stored.
std::string PortOf(const TLoginSettings& settings, const char* plainPort, const char* tlsPort)
{
    // A port of only whitespace counts as none. Example: POP3 with UseSSL and no port gives "995",
    // without UseSSL "110"; a stored " 2110 " gives "2110".
    const std::string port = Trim(settings.Port);
    return port.empty() ? std::string(settings.UseSSL ? tlsPort : plainPort) : port;
}

void LogSettings(TMonitorThread& worker, const TLoginSettings& settings)
{
    worker.AddLogLine("Connecting to " + settings.Host + ":" + settings.Port, lkInfo, 0);
    if (settings.UseSSL)
        worker.AddLogLine("Using secure connection.", lkInfo, 2);
    if (!settings.User.empty())
    {
        worker.AddLogLine("Using authorization:", lkInfo, 2);
        worker.AddLogLine("Username: " + settings.User, lkInfo, 4);
        // The password is masked before it reaches the log.
        worker.AddLogLine("Password: " + MaskPassword(settings.Password), lkInfo, 4);
    }
}

// Saves downloaded content; a failure is logged and the check goes on.
void SaveContent(TMonitorThread& worker, const std::string& data)
{
    const TOptionsList& options = worker.CurrentOptions();
    // Reads the options LoadSettings loaded; nothing is written unless SaveContent is on.
    if (!options.ReadBool(mo::kSaveContent))
        return;
    const std::string file = options.ReadString(mo::kContentFilename);
    worker.AddLogLine("Saving content to " + file, lkInfo, 0);
    try
    {
        // The data is copied into a stream sized to it for SaveToFile; an exception from the copy
        // or the save becomes a warning and the check goes on.
        TMemoryStream stream(static_cast<int32_t>(data.size()));
        stream.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
        stream.SaveToFile(file, 1, 100);
    }
    catch (const std::exception& error)
    {
        worker.AddLogLine(error.what(), lkWarning, 2);
    }
}

void DownloadFile(TMonitorThread& worker, TFTPSend& ftp, const std::string& serverFile)
{
    worker.AddLogLine("Downloading " + serverFile, lkInfo, 0);
    // A failed retrieval is reported from FailedSock, whereas the login failures below use Sock.
    if (!ftp.RetrieveFile(serverFile))
    {
        worker.ReportNetworkFailure(ftp.FailedSock(), "FTP", ftp.FullResult());
        return;
    }
    // Logged at debug level only; the download itself went ahead.
    if (ftp.PassiveHostIgnored())
        worker.AddLogLine("The passive mode address names another host; the data connection went to the server.",
                          lkDebug, 2);
    worker.SetOutcome(std::to_string(ftp.Data().size()) + " bytes successfully downloaded.", lkInfo, 0);
    if (ftp.DataCut())
        worker.AddLogLine("The content was cut at " + std::to_string(ftp.MaxDataSize) + " bytes.", lkWarning, 2);
    // Saving comes before validation, so the file is written even when validation then fails.
    SaveContent(worker, ftp.Data());
    ValidateContent(worker, ftp.Data());
}

} // namespace

void RunFTPCheck(TMonitorThread& worker)
{
    try
    {
        TLoginSettings settings;
        if (!LoadSettings(worker, mtFTP, settings))
            return;
        const TOptionsList& options = worker.CurrentOptions();
        // Action is compared with "Download" ignoring case; any other value only logs in and out,
        // and the server file is required only for a download.
        const bool download = SameText(options.ReadString(mo::kAction), "Download");
        const std::string serverFile = options.ReadString(mo::kServerFile);
        if (download && Trim(serverFile).empty())
        {
            worker.SetOutcome("Server filename is not specified.", lkWarning, 0);
            return;
        }
        TFTPSend ftp;
        ftp.SetAbortToken(&worker.AbortToken());
        ftp.TargetHost = settings.Host;
        ftp.TargetPort = PortOf(settings, "21", "990");
        // Credentials are set only when a user is given, leaving the client's own values
        // otherwise; the other three checks assign them even when empty.
        if (!settings.User.empty())
        {
            ftp.UserName = settings.User;
            ftp.Password = settings.Password;
        }
        // Exactly one of FullSSL and AutoTLS is on: FullSSL when UseSSL is set, AutoTLS otherwise.
        ftp.FullSSL = settings.UseSSL;
        ftp.AutoTLS = !settings.UseSSL;
        ftp.Timeout = worker.Monitor().Timeout;
        ftp.PassiveMode = options.ReadBool(mo::kPassiveMode);
        LogSettings(worker, settings);
        if (ftp.PassiveMode)
            worker.AddLogLine("Using passive mode.", lkInfo, 2);
        // A failed login returns before Logout is reached.
        if (!ftp.Login())
        {
            worker.ReportNetworkFailure(ftp.Sock(), "FTP", ftp.FullResult());
            return;
        }
        worker.SetOutcome("Connection established.", lkInfo, 0);
        // Logged only when the client reports explicit TLS after the login.
        if (ftp.ExplicitTls())
            worker.AddLogLine("Using explicit TLS.", lkInfo, 2);
        if (download)
            DownloadFile(worker, ftp, serverFile);
        ftp.Logout();
    }
    catch (const std::exception& error)
    {
        // An exception skips Logout and becomes an error outcome carrying its message.
        worker.SetOutcome(error.what(), lkError, 0);
    }
}

void RunPOP3Check(TMonitorThread& worker)
{
    try
    {
        TLoginSettings settings;
        if (!LoadSettings(worker, mtPOP3, settings))
            return;
        TPOP3Send pop3;
        pop3.SetAbortToken(&worker.AbortToken());
        pop3.TargetHost = settings.Host;
        pop3.TargetPort = PortOf(settings, "110", "995");
        pop3.UserName = settings.User;
        pop3.Password = settings.Password;
        pop3.FullSSL = settings.UseSSL;
        pop3.AutoTLS = !settings.UseSSL;
        pop3.Timeout = worker.Monitor().Timeout;
        LogSettings(worker, settings);
        if (!pop3.Login())
        {
            worker.ReportNetworkFailure(pop3.Sock(), "POP3", pop3.FullResult());
            return;
        }
        worker.SetOutcome("Connection established.", lkInfo, 0);
        worker.AddLogLine("Checking the mailbox.", lkInfo, 0);
        // The message count is the number of lines List returned; a failed List reports the
        // failure and still logs out.
        if (pop3.List())
            worker.SetOutcome(std::to_string(pop3.ListLines().size()) + " messages found.", lkInfo, 0);
        else
            worker.ReportNetworkFailure(pop3.Sock(), "POP3", pop3.FullResult());
        pop3.Logout();
    }
    catch (const std::exception& error)
    {
        worker.SetOutcome(error.what(), lkError, 0);
    }
}

void RunIMAPCheck(TMonitorThread& worker)
{
    try
    {
        TLoginSettings settings;
        if (!LoadSettings(worker, mtIMAP, settings))
            return;
        TIMAPSend imap;
        imap.SetAbortToken(&worker.AbortToken());
        imap.TargetHost = settings.Host;
        imap.TargetPort = PortOf(settings, "143", "993");
        imap.UserName = settings.User;
        imap.Password = settings.Password;
        imap.FullSSL = settings.UseSSL;
        imap.AutoTLS = !settings.UseSSL;
        imap.Timeout = worker.Monitor().Timeout;
        LogSettings(worker, settings);
        if (!imap.Login())
        {
            worker.ReportNetworkFailure(imap.Sock(), "IMAP", imap.FullResult());
            return;
        }
        worker.SetOutcome("Connection established.", lkInfo, 0);
        worker.AddLogLine("Downloading the mailbox list.", lkInfo, 0);
        // The folder count is the size of the list List filled; a failed List reports the failure
        // and still logs out.
        if (imap.List())
            worker.SetOutcome(std::to_string(imap.Folders().size()) + " folders found.", lkInfo, 0);
        else
            worker.ReportNetworkFailure(imap.Sock(), "IMAP", imap.FullResult());
        imap.Logout();
    }
    catch (const std::exception& error)
    {
        worker.SetOutcome(error.what(), lkError, 0);
    }
}

void RunSMTPCheck(TMonitorThread& worker)
{
    try
    {
        TLoginSettings settings;
        if (!LoadSettings(worker, mtSMTP, settings))
            return;
        const TOptionsList& options = worker.CurrentOptions();
        const bool sendMail = options.ReadBool(mo::kSendMail);
        const std::string recipient = options.ReadString(mo::kRecipient);
        const std::string sender = options.ReadString(mo::kSender);
        if (sendMail)
        {
            // The first problem found wins: missing recipient, missing sender, invalid recipient,
            // then invalid sender. All are checked before any connection is made.
            const char* problem = nullptr;
            if (Trim(recipient).empty())
                problem = "Recipient e-mail is not specified.";
            else if (Trim(sender).empty())
                problem = "Sender e-mail is not specified.";
            else if (!IsValidEmailAddress(recipient))
                problem = "Invalid recipient e-mail.";
            else if (!IsValidEmailAddress(sender))
                problem = "Invalid sender e-mail.";
            if (problem != nullptr)
            {
                worker.SetOutcome(problem, lkWarning, 0);
                return;
            }
        }
        TSMTPSend smtp;
        smtp.SetAbortToken(&worker.AbortToken());
        smtp.TargetHost = settings.Host;
        smtp.TargetPort = PortOf(settings, "25", "465");
        smtp.UserName = settings.User;
        smtp.Password = settings.Password;
        smtp.FullSSL = settings.UseSSL;
        smtp.AutoTLS = !settings.UseSSL;
        smtp.Timeout = worker.Monitor().Timeout;
        LogSettings(worker, settings);
        if (!smtp.Login())
        {
            worker.ReportNetworkFailure(smtp.Sock(), "SMTP", smtp.FullResult());
            return;
        }
        worker.SetOutcome("Connection established.", lkInfo, 0);
        if (sendMail)
        {
            worker.AddLogLine("Sending a test message to " + recipient, lkInfo, 0);
            // The test message is the STR_SMTP_TEST_TML resource rendered with the alert mail
            // variables for this recipient and sender, then encoded; its size is passed to
            // MailFrom.
            const std::string message = EncodeRenderedMail(
                RenderTml(ResourceString("STR_SMTP_TEST_TML"), AlertMailVariables(worker, recipient, sender)));
            // The steps run in order and stop at the first that fails; ReportNetworkFailure then
            // describes it from the socket and the server's last reply.
            const bool sent = smtp.Reset() && smtp.MailFrom(sender, static_cast<int64_t>(message.size())) &&
                              smtp.MailTo(recipient) && smtp.MailText(message);
            if (sent)
                worker.SetOutcome("Message successfully sent.", lkInfo, 0);
            else
                worker.ReportNetworkFailure(smtp.Sock(), "SMTP", smtp.FullResult());
        }
        // Logout runs after a failed send as well as after success.
        smtp.Logout();
    }
    catch (const std::exception& error)
    {
        worker.SetOutcome(error.what(), lkError, 0);
    }
}

} // namespace wardlark
