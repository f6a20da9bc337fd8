/*
 * Tests the e-mail, launch and sound override dialogs. Each dialog is built over a TOptionsList
 * and driven through TDialogDriver, by keyboard or mouse. The tests check what the controls show
 * when the dialog opens and what the options hold after OK or Cancel. CheckTable runs the common
 * load–show–change–accept round, and Shown gives each control's state in the same text form the
 * options use. The last test opens the dialogs from the monitor editor through TWhenModal, then
 * adds the monitor to a project. Its failing check then runs a script and sends mail to a local
 * SMTP server.
 */
#include "ui/unitDlgAlertOverrides.h"

#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "project/unitMonitorCommands.h"
#include "project/unitProject.h"
#include "testFixtures.h"
#include "testSmtpServer.h"
#include "ui/unitDlgEditMonitor.h"
#include "ui/unitQtDispatcher.h"
#include "uiDialogDriver.h"
#include "uiTestSupport.h"

#include <QComboBox>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wardlark
{
namespace
{

using test::TDialogDriver;
using test::TMessageCatcher;

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Buttons give "TRUE" or "FALSE" by check state, and spin boxes give their number. A missing
// control or one of another type gives "?", which no expected value equals, so the comparison
// fails.
std::string Shown(QWidget* widget)
{
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->isChecked() ? "TRUE" : "FALSE";
    if (auto* spin = qobject_cast<QSpinBox*>(widget))
        return std::to_string(spin->value());
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        return line->text().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText().toStdString();
    return "?";
}

// A loopback port with nothing listening on it.
std::string ClosedPort()
{
    // Binding to port 0 takes a free port; closing the socket before returning leaves that port
    // with nothing listening, so a connect to it is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return std::to_string(ntohs(address.sin_port));
}

// control is the widget's object name, key is the option name and value is in Shown's text form.
// password sends the value through WritePassword and ReadPassword instead of the plain string
// calls.
struct TKeyCase
{
    const char* control;
    const char* key;
    std::string value;
    bool password = false;
};

class Overrides : public ::testing::Test
{
protected:
    // Loads `cases` into a list, checks the dialog shows them, sets every control to the
    // other state or text, confirms, and checks the list.
    template <class D, class... Args>
    void CheckTable(const std::vector<TKeyCase>& cases, const std::vector<TKeyCase>& changed, Args&&... args)
    {
        TOptionsList options;
        for (const TKeyCase& c : cases)
            c.password ? options.WritePassword(c.key, c.value) : options.WriteString(c.key, c.value);
        // The dialog takes the options by reference and writes into them only on accept.
        D dialog(nullptr, options, std::forward<Args>(args)...);
        ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
        TDialogDriver driver(&dialog);
        for (const TKeyCase& c : cases)
            EXPECT_EQ(Shown(dialog.template findChild<QWidget*>(QLatin1String(c.control))), c.value) << c.control;
        for (const TKeyCase& c : changed)
        {
            QWidget* widget = dialog.template findChild<QWidget*>(QLatin1String(c.control));
            ASSERT_NE(widget, nullptr) << c.control;
            // A button is pressed once, so each button entry in `changed` must hold the opposite
            // of its loaded state. Any other control has its text replaced by typing.
            if (qobject_cast<QAbstractButton*>(widget) != nullptr)
                driver.Press(QLatin1String(c.control));
            else
                driver.Type(QLatin1String(c.control), Q(c.value));
            EXPECT_EQ(Shown(widget), c.value) << c.control;
        }
        // Ctrl+Return accepts the dialog. Without the ASSERT, a dialog that stayed open would be
        // checked against options it never wrote.
        QTest::keyClick(&dialog, Qt::Key_Return, Qt::ControlModifier);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        for (const TKeyCase& c : changed)
        {
            EXPECT_EQ(c.password ? options.ReadPassword(c.key) : options.ReadString(c.key), c.value) << c.key;
            if (c.password)
            {
                // The raw stored string must differ from the password, showing that it was not
                // written as plain text.
                EXPECT_NE(options.ReadString(c.key), c.value) << "stored in clear text";
            }
        }
    }

    test::TTempFolder folder_;
};

TEST_F(Overrides, EmailControlsReadAndWriteTheirKeys)
{
    // Controls are set in an order a user can follow: a ticked box enables its fields.
    CheckTable<TDlgEmailOverride>({{"Mail.OverrideSMTPServer", "OverrideSMTPServer", "FALSE"},
                                   {"Mail.SMTPHost", "SMTPHost", "old.example"},
                                   {"Mail.SMTPPort", "SMTPPort", "587"},
                                   {"Mail.SMTPUser", "SMTPUser", "old"},
                                   {"Mail.SMTPPass", "SMTPPass", "old pass", true},
                                   {"Mail.SMTPSSL", "SMTPSSL", "TRUE"},
                                   {"Mail.Short Message", "Short Message", "FALSE"},
                                   {"Mail.OverrideSender", "OverrideSender", "FALSE"},
                                   {"Mail.Sender", "Sender", "old@example.com"},
                                   {"Mail.OverrideRecipient", "OverrideRecipient", "FALSE"},
                                   {"Mail.Recipient", "Recipient", "old-ops@example.com"}},
                                  {{"Mail.OverrideSMTPServer", "OverrideSMTPServer", "TRUE"},
                                   {"Mail.SMTPHost", "SMTPHost", "new.example"},
                                   {"Mail.SMTPPort", "SMTPPort", "2525"},
                                   {"Mail.SMTPUser", "SMTPUser", "new"},
                                   {"Mail.SMTPPass", "SMTPPass", "n3w pass", true},
                                   {"Mail.SMTPSSL", "SMTPSSL", "FALSE"},
                                   {"Mail.Short Message", "Short Message", "TRUE"},
                                   {"Mail.OverrideSender", "OverrideSender", "TRUE"},
                                   {"Mail.Sender", "Sender", "new@example.com"},
                                   {"Mail.OverrideRecipient", "OverrideRecipient", "TRUE"},
                                   {"Mail.Recipient", "Recipient", "a@example.com, b@example.com"}});
}

TEST_F(Overrides, LaunchControlsReadAndWriteTheirKeys)
{
    CheckTable<TDlgLaunchOverride>({{"Launch.OverrideLaunch", "OverrideLaunch", "TRUE"},
                                    {"Launch.LOF", "LOF", "FALSE"},
                                    {"Launch.LOF Filename", "LOF Filename", "/bin/old-failure"},
                                    {"Launch.LOR", "LOR", "TRUE"},
                                    {"Launch.LOR Filename", "LOR Filename", "https://old.example/"}},
                                   {{"Launch.LOF", "LOF", "TRUE"},
                                    {"Launch.LOF Filename", "LOF Filename", "\"/opt/a b/page\" failed"},
                                    {"Launch.LOR", "LOR", "FALSE"},
                                    {"Launch.LOR Filename", "LOR Filename", "https://new.example/up"}});
}

TEST_F(Overrides, UntickingTheLaunchOverrideKeepsTheFiles)
{
    TOptionsList options;
    // LOR is absent from the text, so after accept it must be written as "FALSE".
    options.SetText("OverrideLaunch=TRUE\r\nLOF=TRUE\r\nLOF Filename=/bin/a\r\nLOR Filename=/bin/b");
    TDlgLaunchOverride dialog(nullptr, options);
    // Only the override box is unticked; the file fields keep what was loaded.
    dialog.findChild<QCheckBox*>(QStringLiteral("Launch.OverrideLaunch"))->setChecked(false);
    dialog.accept();
    EXPECT_EQ(options.ReadString("OverrideLaunch"), "FALSE");
    EXPECT_EQ(options.ReadString("LOF Filename"), "/bin/a");
    EXPECT_EQ(options.ReadString("LOR Filename"), "/bin/b");
    EXPECT_EQ(options.ReadString("LOR"), "FALSE");
}

TEST_F(Overrides, MissingOrBrokenPortShows25AndOkWritesIt)
{
    // An empty text and a non-numeric port both fall back to 25, and accept writes that fallback
    // into the options.
    for (const char* text : {"", "SMTPPort=abc"})
    {
        TOptionsList options;
        options.SetText(text);
        TDlgEmailOverride dialog(nullptr, options);
        EXPECT_EQ(Shown(dialog.findChild<QWidget*>(QStringLiteral("Mail.SMTPPort"))), "25") << text;
        dialog.accept();
        EXPECT_EQ(options.ReadString("SMTPPort"), "25") << text;
    }
}

TEST_F(Overrides, TickedAddressOverrideWithAnEmptyBoxRefusesOk)
{
    struct TCase
    {
        const char* text;
        const char* message; // "" when OK is accepted
        const char* focused;
    };
    // Each case either names the message and the control that should take focus, or has empty
    // strings when OK should succeed.
    const TCase cases[] = {
        {"OverrideSender=TRUE\r\nOverrideRecipient=TRUE", "Please specify the sender's e-mail address", "Mail.Sender"},
        {"OverrideSender=TRUE\r\nSender=a@b.c\r\nOverrideRecipient=TRUE",
         "Please specify the recipient's e-mail address", "Mail.Recipient"},
        {"OverrideSender=TRUE\r\nSender= \r\nOverrideRecipient=TRUE\r\nRecipient= ", "", ""}, // blanks pass
        {"OverrideSender=FALSE\r\nOverrideRecipient=FALSE", "", ""},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        TOptionsList options;
        options.SetText(c.text);
        const std::string before = options.Text();
        TDlgEmailOverride dialog(nullptr, options);
        ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
        // The catcher's 5 ms timer runs inside the message box's own event loop, so it answers the
        // box opened by the key click below.
        TMessageCatcher catcher;
        QTest::keyClick(&dialog, Qt::Key_Return, Qt::ControlModifier);
        if (c.message[0] != '\0')
        {
            // Exactly one message is expected, so a second refusal or a repeated box would fail
            // here.
            ASSERT_EQ(catcher.Texts(), QStringList(QLatin1String(c.message)));
            EXPECT_TRUE(dialog.isVisible());
            // The options must be unchanged, because a refused OK writes nothing.
            EXPECT_EQ(options.Text(), before);
            // Focus goes to the empty field the message names.
            EXPECT_EQ(dialog.focusWidget(), dialog.findChild<QWidget*>(QLatin1String(c.focused)));
            // The dialog is closed before the next case builds a new one.
            dialog.reject();
        }
        else
        {
            EXPECT_TRUE(catcher.Texts().isEmpty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
    }
}

TEST_F(Overrides, SoundIsReadAndWrittenInItsFourFields)
{
    const std::string wav = folder_.File("Siren.wav");
    // The sound file must exist for the dialog to show its path.
    std::ofstream(wav) << "RIFF";
    struct TCase
    {
        std::string stored;
        std::string forever, count, interval, file;
        std::string writes;
    };
    // The stored value is four fields separated by "|". A second field of 0 shows Forever ticked
    // with count 1 and is written back unchanged. An empty value and "1|abc|-1|" both show and
    // write the defaults 1 and 10.
    const TCase cases[] = {
        {"1|0|30|" + wav, "TRUE", "1", "30", wav, "1|0|30|" + wav},
        {"1|3|5|" + folder_.File("SIREN.WAV"), "FALSE", "3", "5", "", "1|3|5|"}, // no such file here
        {"", "FALSE", "1", "10", "", "1|1|10|"},
        {"1|abc|-1|", "FALSE", "1", "10", "", "1|1|10|"},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.stored);
        TOptionsList options;
        options.WriteBool(mo::kOverrideSound, true);
        options.WriteString(mo::kSound, c.stored);
        TDlgSoundOverride dialog(nullptr, options, folder_.Path());
        EXPECT_EQ(Shown(dialog.findChild<QWidget*>(QStringLiteral("Sound.OverrideSound"))), "TRUE");
        EXPECT_EQ(Shown(dialog.findChild<QWidget*>(QStringLiteral("Sound.Forever"))), c.forever);
        EXPECT_EQ(Shown(dialog.findChild<QWidget*>(QStringLiteral("Sound.Count"))), c.count);
        EXPECT_EQ(Shown(dialog.findChild<QWidget*>(QStringLiteral("Sound.Interval"))), c.interval);
        EXPECT_EQ(Shown(dialog.findChild<QWidget*>(QStringLiteral("Sound.File"))), c.file);
        dialog.accept();
        EXPECT_EQ(options.ReadString(mo::kSound), c.writes);
    }

    // Typed values: a count, an interval and a path typed by hand.
    TOptionsList options;
    TDlgSoundOverride dialog(nullptr, options, folder_.Path());
    ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
    TDialogDriver driver(&dialog);
    // These fresh options hold no override, so one press ticks it.
    driver.Press(QStringLiteral("Sound.OverrideSound"));
    driver.Type(QStringLiteral("Sound.Count"), QStringLiteral("4"));
    driver.Type(QStringLiteral("Sound.Interval"), QStringLiteral("6000"));
    auto* file = driver.Find<QComboBox>(QStringLiteral("Sound.File"));
    file->setFocus();
    // The file control is an editable combo box; selecting its line edit's text first means the
    // typed path replaces it.
    file->lineEdit()->selectAll();
    QTest::keyClicks(file->lineEdit(), QStringLiteral("/typed/by hand.wav"));
    QTest::keyClick(&dialog, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(options.ReadString(mo::kOverrideSound), "TRUE");
    // Forever stays unticked, so the second field is the typed count 4.
    EXPECT_EQ(options.ReadString(mo::kSound), "1|4|6000|/typed/by hand.wav");
}

TEST_F(Overrides, CancelWritesNothing)
{
    TOptionsList options;
    options.SetText("OverrideLaunch=FALSE\r\nLOF Filename=/bin/a");
    const std::string before = options.Text();
    TDlgLaunchOverride dialog(nullptr, options);
    ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
    TDialogDriver driver(&dialog);
    driver.Press(QStringLiteral("Launch.OverrideLaunch"));
    driver.Type(QStringLiteral("Launch.LOF Filename"), QStringLiteral("/bin/b"));
    // Escape rejects the dialog, and the pressed box and typed path must not reach the options.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(options.Text(), before);
}

// The monitor editor opens the dialogs from its Alerts page; what they write reaches the
// monitor only with the editor's OK, and the project's alerts then use it: the launch override
// runs its program and the recipient override gets the mail on a real SMTP server.
TEST_F(Overrides, EditorOverridesDriveTheRealAlerts)
{
    test::TSmtpServer server({});
    ASSERT_TRUE(server.Ok()) << server.Error();
    const std::string record = folder_.File("launched.txt");
    const std::string script = folder_.File("record.sh");
    // The script appends its arguments to `record`, so the launch override's command line can be
    // read back afterwards.
    std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> \"" << record << "\"\n";
    chmod(script.c_str(), 0755);

    TQtDispatcher dispatcher;
    TOptionsList globals;
    globals.WriteString(gs::kSMTPHost, "127.0.0.1");
    globals.WriteString(gs::kSMTPPort, server.Port());
    globals.WriteString(gs::kSender, "wardlark@example.com");
    globals.WriteString(gs::kRecipient, "global-ops@example.com");
    globals.WriteBool(gs::kLaunchOnFailure, false); // only the monitor's override launches
    TProject project(dispatcher, folder_.Path(), globals);

    auto monitor = NewMonitorOfType(mtCustom);
    monitor->DisplayName = "Overridden";
    // The custom TCP check targets a closed port, so it fails. ConsequentFailures=1 makes the
    // first failure fire the mail and launch alerts.
    monitor->TypeOptions[mtCustom] = "Host=127.0.0.1\r\nPort=" + ClosedPort();
    monitor->GeneralOptions = "ShowPopup=FALSE\r\nPlaySound=FALSE\r\nSendEmail=TRUE\r\nLaunchApp=TRUE\r\n"
                              "ConsequentFailures=1";
    TDlgEditMonitor editor(nullptr, project, *monitor, true, 0, false);
    ASSERT_TRUE(TDialogDriver::ShowActive(&editor));
    TDialogDriver editorDriver(&editor);
    {
        // The watcher must exist before the click, because the click blocks inside the dialog's
        // exec; the watcher's timer runs inside that exec.
        test::TWhenModal<TDlgLaunchOverride> drive(
            [&](TDlgLaunchOverride* dialog)
            {
                TDialogDriver driver(dialog);
                driver.Press(QStringLiteral("Launch.OverrideLaunch"));
                driver.Press(QStringLiteral("Launch.LOF"));
                driver.Type(QStringLiteral("Launch.LOF Filename"), Q(script + " overridden"));
                // "OK" is the button's object name, which Find looks up.
                driver.Click(QStringLiteral("OK"));
            });
        editorDriver.Click(QStringLiteral("Alerts.Launch"));
        ASSERT_TRUE(drive.Fired());
    }
    {
        test::TWhenModal<TDlgEmailOverride> drive(
            [&](TDlgEmailOverride* dialog)
            {
                TDialogDriver driver(dialog);
                driver.Press(QStringLiteral("Mail.OverrideRecipient"));
                driver.Type(QStringLiteral("Mail.Recipient"), QStringLiteral("monitor-ops@example.com"));
                driver.Click(QStringLiteral("OK"));
            });
        editorDriver.Click(QStringLiteral("Alerts.E-Mail"));
        ASSERT_TRUE(drive.Fired());
    }
    {
        // A cancelled dialog leaves the options as they were.
        test::TWhenModal<TDlgSoundOverride> drive(
            [&](TDlgSoundOverride* dialog)
            {
                TDialogDriver(dialog).Press(QStringLiteral("Sound.OverrideSound"));
                // Rejecting after the press checks that a cancelled change is dropped.
                dialog->reject();
            });
        editorDriver.Click(QStringLiteral("Alerts.Sound"));
        ASSERT_TRUE(drive.Fired());
    }
    // The dialogs write into the editor's copy of the options; the monitor itself changes only
    // when the editor's OK is clicked.
    EXPECT_FALSE(monitor->GeneralOptionList().HasName(mo::kOverrideLaunch)); // not before the editor's OK
    editorDriver.Click(QStringLiteral("OK"));
    ASSERT_EQ(editor.result(), QDialog::Accepted);
    const TOptionsList general = monitor->GeneralOptionList();
    EXPECT_TRUE(general.ReadBool(mo::kOverrideLaunch));
    EXPECT_EQ(general.ReadString(mo::kLaunchOnFailureFilename), script + " overridden");
    EXPECT_TRUE(general.ReadBool(mo::kOverrideRecipient));
    EXPECT_EQ(general.ReadString(mo::kRecipient), "monitor-ops@example.com");
    // The sound dialog was cancelled, so no sound override key was written.
    EXPECT_FALSE(general.HasName(mo::kOverrideSound));
    EXPECT_EQ(general.ReadString(mo::kConsequentFailures), "1");

    // From here the test waits for the project's check of the closed port to fail and fire both
    // alerts.
    project.AddMonitor(std::move(monitor));
    // The shell creates the file before echo writes to it: wait for the whole line.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return test::ReadWholeFile(record).ends_with('\n'); }, 30000));
    // The script path is the command, so only its argument "overridden" is recorded.
    EXPECT_EQ(test::ReadWholeFile(record), "overridden\n");
    const std::vector<std::string> messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u) << server.Log();
    const auto parsed = test::ParseMimeMessage(messages[0]);
    // The mail goes to the monitor's recipient, not the global one set above.
    EXPECT_EQ(parsed.at("to"), "monitor-ops@example.com");
    EXPECT_EQ(parsed.at("subject"), "[Wardlark] Monitor Failed");
}

} // namespace
} // namespace wardlark
