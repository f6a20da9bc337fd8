/*
 * Runs the alert side of a finished check. RunAlertStep reads the monitor's status and AlertState,
 * counts failures, and raises alerts through RaiseAlerts. It also repeats alerts after an
 * interval, retries pending e-mails and fires the restore actions after an alerted failure. Alerts
 * launch a program (LaunchOnEvent) and send e-mail (SendNotificationMail, then SendWith). Both
 * fetch the global options and copy the monitor's override options over the worker's writable
 * global options. A process-wide table holds the tick of each monitor's last alert so repeats can
 * be timed; it shares one mutex with a replaceable clock. Mail and launch problems end as log
 * lines.
 */
#include "engine/unitAlerts.h"

#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "config/unitOptionsList.h"
#include "config/unitWardlark.h"
#include "engine/unitCheckLogs.h"
#include "engine/unitMonitorThread.h"
#include "net/unitEmailMessage.h"
#include "net/unitMailSend.h"
#include "net/unitSMTPSend.h"
#include "support/unitDateRoutines.h"
#include "support/unitMutex.h"
#include "support/unitProcesses.h"
#include "support/unitResources.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "text/unitOLInserter.h"

#include <exception>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace wardlark
{
namespace
{

// Guards both the last-alert table and the clock, so every worker sees the same clock replacement.
TMutex lastAlertLock;
std::unordered_map<std::string, uint32_t> lastAlerts GUARDED_BY(lastAlertLock);
std::function<uint32_t()> alertClock GUARDED_BY(lastAlertLock);

// The clock is copied under the lock and called after the lock is released, so the clock itself
// never runs while the lock is held; an empty clock falls back to TickCount.
uint32_t AlertTick()
{
    std::function<uint32_t()> clock;
    {
        TMutexLock guard(lastAlertLock);
        clock = alertClock;
    }
    return clock ? clock() : TickCount();
}

// Writes the source's value as text over whatever the target held under that name.
void CopyOption(TOptionsList& target, const TOptionsList& source, std::string_view name)
{
    target.WriteString(name, source.ReadString(name));
}

// Splits a command into the program and its parameters: a quoted program runs to the next
// quote (quotes included), any other to the first blank.
void SplitCommand(const std::string& command, std::string& program, std::string& parameters)
{
    const std::string text = Trim(command);
    size_t end = std::string::npos;
    if (!text.empty() && text.front() == '"')
    {
        end = text.find('"', 1);
        if (end != std::string::npos)
            ++end;
    }
    else
        end = text.find(' ');
    // Example: `"/opt/my tools/notify" -q` gives program `"/opt/my tools/notify"` (quotes kept)
    // and parameters `-q`. An unclosed quote, or a closing quote or first blank at the very end,
    // makes the whole text the program with no parameters.
    if (end == std::string::npos || end >= text.size())
    {
        program = text;
        parameters.clear();
        return;
    }
    program = text.substr(0, end);
    parameters = Trim(std::string_view(text).substr(end));
}

// The recipients of a comma-separated list, trimmed, in list order.
std::vector<std::string> Recipients(const std::string& list)
{
    std::vector<std::string> entries;
    const int count = FieldCount(list, ',');
    for (int i = 0; i < count; ++i)
        entries.push_back(Trim(Field(list, i, ',')));
    return entries;
}

// The settings tests of the e-mail; false (with the log line written) when one fails.
bool MailSettingsValid(TMonitorThread& worker, const TOptionsList& global, const std::vector<std::string>& recipients)
{
    // The tests run in a fixed order (server, recipient list, sender), and only the first missing
    // setting is logged.
    const char* problem = nullptr;
    if (Trim(global.ReadString(gs::kSMTPHost)).empty())
        problem = "SMTP server is not specified.";
    else if (Trim(global.ReadString(gs::kRecipient)).empty())
        problem = "Recipient e-mail is not specified.";
    else if (Trim(global.ReadString(gs::kSender)).empty())
        problem = "Sender e-mail is not specified.";
    if (problem != nullptr)
    {
        worker.AddLogLine(problem, lkWarning, 2);
        return false;
    }
    // Each address must pass; the first invalid one stops the mail before any connection is made.
    for (const std::string& recipient : recipients)
        if (!IsValidEmailAddress(recipient))
        {
            worker.AddLogLine("Invalid recipient e-mail \"" + recipient + "\".", lkWarning, 2);
            return false;
        }
    if (!IsValidEmailAddress(global.ReadString(gs::kSender)))
    {
        worker.AddLogLine("Invalid sender e-mail.", lkWarning, 2);
        return false;
    }
    return true;
}

// Copies the monitor's SMTP, sender and recipient options into the writable global options, each
// group only when its override flag is set. The short-message choice travels with the SMTP server
// group.
void ApplyMailOverrides(TMonitorThread& worker)
{
    const TOptionsList& general = worker.CurrentOptions();
    if (general.ReadBool(mo::kOverrideSMTPServer))
    {
        worker.AddLogLine("Overriding the SMTP server settings.", lkInfo, 2);
        for (std::string_view name :
             {mo::kSMTPHost, mo::kSMTPPort, mo::kSMTPUser, mo::kSMTPPass, mo::kSMTPSSL, mo::kShortMessage})
            CopyOption(worker.WritableGlobalOptions(), general, name);
    }
    if (general.ReadBool(mo::kOverrideSender))
    {
        worker.AddLogLine("Overriding the sender's e-mail address.", lkInfo, 2);
        CopyOption(worker.WritableGlobalOptions(), general, mo::kSender);
    }
    if (general.ReadBool(mo::kOverrideRecipient))
    {
        worker.AddLogLine("Overriding the recipient's e-mail address.", lkInfo, 2);
        CopyOption(worker.WritableGlobalOptions(), general, mo::kRecipient);
    }
}

bool SendWith(TMonitorThread& worker, bool failure)
{
    ApplyMailOverrides(worker);
    // Read after ApplyMailOverrides so the overridden values are the ones used.
    const TOptionsList& global = worker.GlobalOptionsCopy();
    const std::string recipient = global.ReadString(gs::kRecipient);
    const std::string sender = global.ReadString(gs::kSender);
    const std::vector<std::string> recipients = Recipients(recipient);
    if (!MailSettingsValid(worker, global, recipients))
        return false;

    const TMailServer server = MailServerOf(global);
    worker.AddLogLine("Connecting to " + server.Host + ":" + server.Port, lkInfo, 2);
    if (server.FullSSL)
        worker.AddLogLine("Using secure connection.", lkInfo, 4);
    if (!server.UserName.empty())
    {
        worker.AddLogLine("Using authorization:", lkInfo, 4);
        worker.AddLogLine("Username: " + server.UserName, lkInfo, 6);
        worker.AddLogLine("Password: " + MaskPassword(server.Password), lkInfo, 6);
    }

    const bool shortForm = global.ReadBool(gs::kShortMessage);
    // One of four templates: failure or restore, each in a short and a full form chosen by the
    // short-message setting.
    const char* templateName = failure ? (shortForm ? "STR_FAILURE_MAILS_TML" : "STR_FAILURE_MAIL_TML")
                                       : (shortForm ? "STR_SUCCESS_MAILS_TML" : "STR_SUCCESS_MAIL_TML");
    const std::string message =
        EncodeRenderedMail(RenderTml(ResourceString(templateName), AlertMailVariables(worker, recipient, sender)));
    // The callback only adds log lines once the connection is made; the outcome carries the socket
    // error and the server's reply for the failure log.
    const TMailOutcome outcome =
        SendComposedMail(server, sender, recipients, message, &worker.AbortToken(),
                         [&]
                         {
                             worker.AddLogLine("Connection established.", lkInfo, 2);
                             worker.AddLogLine("Sending the message to " + recipient, lkInfo, 2);
                         });
    if (!outcome.Sent)
    {
        worker.LogNetworkFailure(outcome.SocketError, outcome.SocketErrorText, "SMTP", outcome.Reply, 2);
        return false;
    }
    worker.AddLogLine("Message successfully sent.", lkInfo, 0);
    return true;
}

// Raises the alerts of a failure and sets AlertState from what happened.
void RaiseAlerts(TMonitorThread& worker)
{
    // Raises the configured alerts and sets AlertState. With e-mail and a pop-up: a sent mail
    // gives kAlertPopup (-3) and an unsent one kAlertPopupMailPending (-4). Without a pop-up these
    // become kAlertRaised (-1) and kAlertMailPending (-2).
    TWardlark& monitor = worker.Monitor();
    const TOptionsList& general = worker.CurrentOptions();
    // Stored before the launch and the mail, so a repeat is timed from this alert even when both
    // fail.
    SetLastAlertTick(monitor.Name, AlertTick());
    if (general.ReadBool(mo::kLaunchApp))
        LaunchOnEvent(worker, true);
    const bool popup = general.ReadBool(mo::kShowPopup);
    if (general.ReadBool(mo::kSendEmail))
    {
        const bool sent = SendNotificationMail(worker, true);
        monitor.AlertState =
            sent ? (popup ? kAlertPopup : kAlertRaised) : (popup ? kAlertPopupMailPending : kAlertMailPending);
    }
    else
        monitor.AlertState = popup ? kAlertPopup : kAlertRaised;
}

} // namespace

// A monitor that has never alerted reads as 0.
uint32_t LastAlertTick(const std::string& uin)
{
    TMutexLock guard(lastAlertLock);
    const auto found = lastAlerts.find(uin);
    return found == lastAlerts.end() ? 0 : found->second;
}

void SetLastAlertTick(const std::string& uin, uint32_t tick)
{
    TMutexLock guard(lastAlertLock);
    lastAlerts[uin] = tick;
}

// An empty function makes AlertTick use TickCount again.
void SetAlertClock(std::function<uint32_t()> clock)
{
    TMutexLock guard(lastAlertLock);
    alertClock = std::move(clock);
}

TOptionsList AlertMailVariables(TMonitorThread& worker, const std::string& recipient, const std::string& sender)
{
    const TWardlark& monitor = worker.Monitor();
    TOptionsList variables;
    // An out-of-range type gets neither type options nor a summary flag, but "Protocol" and the
    // remaining variables are still written.
    if (monitor.Type >= 0 && monitor.Type < kMonitorTypeCount)
    {
        variables.SetText(monitor.TypeOptions[static_cast<size_t>(monitor.Type)]);
        variables.WriteString(MonitorTypeSummaryFlag(monitor.Type), "TRUE");
    }
    variables.WriteString("Protocol", MonitorTypeProtocol(monitor.Type));
    variables.WriteString("Name", monitor.DisplayName);
    variables.WriteString("Desc", monitor.Description);
    // The interval is kept in milliseconds and shown in seconds: 60000 becomes "60".
    variables.WriteString("Interval", std::to_string(monitor.Interval / 1000));
    variables.WriteString("Timeout", std::to_string(monitor.Timeout));
    variables.WriteString("Reason", monitor.Reason);
    variables.WriteString("LastCheckLog", FormattedCheckLog(worker.FullLog()));
    variables.WriteString("Date", RFC822Date(Now()));
    variables.WriteString("Recipient", recipient);
    variables.WriteString("Sender", sender);
    return variables;
}

bool SendNotificationMail(TMonitorThread& worker, bool failure)
{
    // The global options are fetched again on every send, so one monitor's overrides start from
    // fresh settings.
    worker.FetchGlobalOptions();
    worker.AddLogLine("Sending a notification e-mail message.", lkInfo, 0);
    try
    {
        return SendWith(worker, failure);
    }
    catch (const std::exception& error)
    {
        // Any exception becomes a log line and false, so the caller treats the mail as unsent and
        // keeps it pending.
        worker.AddLogLine(error.what(), lkWarning, 2);
        return false;
    }
}

void LaunchOnEvent(TMonitorThread& worker, bool failure)
{
    try
    {
        // Launch overrides are copied only when the monitor sets its launch-override flag; the
        // failure/restore switch then picks which command, if any, is read.
        worker.FetchGlobalOptions();
        const TOptionsList& general = worker.CurrentOptions();
        if (general.ReadBool(mo::kOverrideLaunch))
            for (std::string_view name : {mo::kLaunchOnFailure, mo::kLaunchOnFailureFilename, mo::kLaunchOnRestore,
                                          mo::kLaunchOnRestoreFilename})
                CopyOption(worker.WritableGlobalOptions(), general, name);
        const TOptionsList& global = worker.GlobalOptionsCopy();
        std::string command;
        if (failure && global.ReadBool(gs::kLaunchOnFailure))
            command = global.ReadString(gs::kLaunchOnFailureFilename);
        else if (!failure && global.ReadBool(gs::kLaunchOnRestore))
            command = global.ReadString(gs::kLaunchOnRestoreFilename);
        else
            return;
        std::string program, parameters;
        SplitCommand(command, program, parameters);
        if (program.empty())
            return;
        worker.AddLogLine("Launching the application.", lkInfo, 0);
        // A quoted program name is opened without its quotes.
        const std::string path =
            program.size() >= 2 && program.front() == '"' ? program.substr(1, program.size() - 2) : program;
        std::string error;
        if (ShellOpen(path, parameters, error))
            worker.AddLogLine(program, lkDebug, 2);
        else
            worker.AddLogLine(error, lkWarning, 2);
    }
    catch (const std::exception& error)
    {
        worker.AddLogLine(error.what(), lkWarning, 2);
    }
}

// Success after a raised alert (AlertState below 0) runs the restore launch and mail, then resets
// the count to 0. Statuses other than success and the two failures leave AlertState alone.
void RunAlertStep(TMonitorThread& worker)
{
    TWardlark& monitor = worker.Monitor();
    const TOptionsList& general = worker.CurrentOptions();
    if (monitor.Status == msOK)
    {
        if (monitor.AlertState < 0)
        {
            if (general.ReadBool(mo::kLaunchApp))
                LaunchOnEvent(worker, false);
            if (general.ReadBool(mo::kSendEmail))
                SendNotificationMail(worker, false);
        }
        monitor.AlertState = 0;
        return;
    }
    if (monitor.Status != msFailure && monitor.Status != msInetFailure)
        return;
    switch (monitor.AlertState)
    {
    case kAlertPopupMailPending:
    case kAlertMailPending:
        // A pending mail is resent only while e-mail is still enabled. Sent, or no longer enabled,
        // gives kAlertRaised. Otherwise the state stays kAlertMailPending, which also drops the
        // pop-up part of -4.
        if (!general.ReadBool(mo::kSendEmail) || SendNotificationMail(worker, true))
            monitor.AlertState = kAlertRaised;
        else
            monitor.AlertState = kAlertMailPending;
        return;
    // The pop-up state lasts one step; the next failure turns it into a plain raised alert.
    case kAlertPopup:
        monitor.AlertState = kAlertRaised;
        return;
    default:
        break;
    }
    if (monitor.AlertState < 0)
    {
        // Unsigned subtraction keeps the elapsed time right across the tick wrap. Example: last
        // 4294967000, now 500 gives 796 ms, short of a 300-second (300000 ms) interval.
        const uint32_t interval =
            static_cast<uint32_t>(general.ReadInteger(mo::kRepeatInterval, mo::kDefaultRepeatInterval)) * 1000u;
        if (general.ReadBool(mo::kRepeatAlerts) && AlertTick() - LastAlertTick(monitor.Name) >= interval)
            RaiseAlerts(worker);
        return;
    }
    // Counts failures from 0. With "ConsequentFailures" 3, the third failure in a row raises the
    // alerts, and the state turns negative so counting stops.
    ++monitor.AlertState;
    if (monitor.AlertState >= general.ReadInteger(mo::kConsequentFailures, mo::kDefaultConsequentFailures))
        RaiseAlerts(worker);
}

} // namespace wardlark
