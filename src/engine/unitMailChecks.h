#pragma once

namespace wardlark
{

class TMonitorThread;

// The login checks of the file-transfer and mail servers. Each loads its type's options into
// the worker's current options, logs in with the monitor's host, port, user, password and TLS
// settings (its Timeout given to every wait), does its piece of work, logs out, and reports
// through SetOutcome; none raises. Worker thread.

// FTP (type 2): optionally downloads "ServerFile" (passive or active by "PassiveMode"), saves it
// with "SaveContent" and validates it as content.
void RunFTPCheck(TMonitorThread& worker);
// POP3 (type 3): counts the messages of the mailbox.
void RunPOP3Check(TMonitorThread& worker);
// IMAP (type 4): counts the folders.
void RunIMAPCheck(TMonitorThread& worker);
// SMTP (type 5): logs in and, with "SendMail", sends the test message to "Recipient".
void RunSMTPCheck(TMonitorThread& worker);

} // namespace wardlark
