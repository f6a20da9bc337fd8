#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace wardlark
{

class TMonitorThread;
class TOptionsList;

// AlertState values of an alerted failure (0 and more count the failed checks before an alert).
inline constexpr int kAlertRaised = -1;           // alerted; nothing pending
inline constexpr int kAlertMailPending = -2;      // alerted; the e-mail is retried at the next failure
inline constexpr int kAlertPopup = -3;            // alerted; the project shows the pop-up at hand-back
inline constexpr int kAlertPopupMailPending = -4; // both of the above

// The alert step of a check: on success after an alerted failure the restore actions (launch,
// e-mail), on a failure (status 3 or 4) the count of failures, the alerts once the count reaches
// "ConsequentFailures", their repeats after "RepeatInterval" seconds with "RepeatAlerts", and
// the retry of an e-mail that could not be sent. Statuses 2 and 5 change nothing. Updates the
// AlertState of the worker's monitor copy; never changes its status. Never raises apart from
// std::bad_alloc.
//
// Worker thread, after the general options were loaded as the current options.
void RunAlertStep(TMonitorThread& worker);

// Sends the failure or restore e-mail for the worker's monitor through the SMTP server of the
// global settings (or the monitor's overrides). True when the server accepted the message.
// Every problem is a log line; the check's status is never changed.
bool SendNotificationMail(TMonitorThread& worker, bool failure);

// Launches the program configured for failures or restores ("LOF"/"LOR"), if any. A program
// that cannot start is logged and changes nothing else.
void LaunchOnEvent(TMonitorThread& worker, bool failure);

// The variables of an alert e-mail for the worker's monitor: its type options, the type's
// summary flag, "Protocol", "Name", "Desc", "Interval", "Timeout", "Reason", "LastCheckLog" (the
// full log so far, formatted), "Date" (RFC 822, now), "Recipient" and "Sender".
TOptionsList AlertMailVariables(TMonitorThread& worker, const std::string& recipient, const std::string& sender);

// The process-wide table of the last alert of each monitor (tick counts), guarded by its own
// lock. A monitor without an entry counts as alerted at tick 0.
uint32_t LastAlertTick(const std::string& uin);
void SetLastAlertTick(const std::string& uin, uint32_t tick);

// Sets the clock of the alert table and of the repeats: milliseconds that wrap at 2^32 like
// TickCount, which is the default. Tests replace it to move the time forward instead of
// waiting for it. The clock is called on worker threads. Pass nullptr to restore the default.
void SetAlertClock(std::function<uint32_t()> clock);

} // namespace wardlark
