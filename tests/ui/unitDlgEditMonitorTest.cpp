/*
 * Tests the monitor editor dialog by driving its controls by object name, the way a user would.
 * Each test opens TDlgEditMonitor on a TWardlark in add, edit, clone or bulk mode over a fresh
 * TProject, then confirms or cancels it. It then checks what the dialog wrote into that monitor,
 * and in some tests what the project saved to its monitor list file and what a real check
 * returned. Local loopback servers give the network checks something to connect to. From these
 * tests, the fourth constructor argument is true for an existing monitor, the fifth is the bulk
 * mode (0, 1 or 2) and the last marks a clone.
 */
#include "ui/unitDlgEditMonitor.h"

#include "config/unitMonitorOptions.h"
#include "engine/unitMonitorThread.h"
#include "project/unitMonitorCommands.h"
#include "project/unitProject.h"
#include "testBlocking.h"
#include "testFixtures.h"
#include "ui/unitQtDispatcher.h"
#include "uiDialogDriver.h"
#include "uiLoopbackServer.h"
#include "uiTestSupport.h"

#include <QLabel>
#include <QMenu>
#include <QTabBar>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace wardlark
{
namespace
{

using test::TDialogDriver;
using test::TMessageCatcher;

// Converts a UTF-8 std::string to a QString so that case tables of std::string and const char* can
// feed the driver.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The captions of the visible pages, in order.
QStringList VisiblePages(QWidget* dialog)
{
    // The dialog must contain a QTabWidget named "Pages". findChild returns nullptr otherwise, and
    // the loop below would dereference it.
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("Pages"));
    QStringList pages;
    // Pages hidden for the monitor type or the bulk mode still count in count(), so only visible
    // tabs are kept. Their order follows the tab indexes.
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->isTabVisible(i))
            pages << tabs->tabText(i);
    return pages;
}

// Caption of the selected page. The failed-check test uses it to see which page the dialog
// switched to.
QString CurrentPage(QWidget* dialog)
{
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("Pages"));
    return tabs->tabText(tabs->currentIndex());
}

// Fixture shared by every test. It owns a temporary folder, a Qt dispatcher and a global options
// list, and builds a project on them.
class Editor : public ::testing::Test
{
protected:
    // A new project per test, rooted in its own temporary folder, so the monitor list file a test
    // reads back holds only that test's monitors.
    void SetUp() override { project_ = std::make_unique<TProject>(dispatcher_, folder_.Path(), globals_); }
    // Resetting here destroys the project before the folder, dispatcher and options it was built
    // on are torn down with the fixture.
    void TearDown() override { project_.reset(); }

    // A saved monitor of `type` with a valid configuration, as the dialog loads it.
    static void ValidMonitor(TWardlark& monitor, int type, const std::string& typeOptions)
    {
        // Gives the monitor a Name and ID, so edit tests can check that the Name survives and a
        // clone gets new ones.
        monitor.AssignNewIdentity();
        monitor.Type = type;
        monitor.DisplayName = "existing";
        // TypeOptions is indexed by monitor type, and only the slot of `type` is filled. The
        // caller's string uses CRLF-separated Key=Value pairs.
        monitor.TypeOptions[static_cast<size_t>(type)] = typeOptions;
        // The general options carry no SendEmail, PlaySound or LaunchApp keys.
        // ConsequentFailures=3 and the sound override are read back by the edit test to show they
        // survive a save.
        monitor.GeneralOptions = "ShowPopup=TRUE\r\nConsequentFailures=3\r\nOverrideSound=TRUE\r\nSound=1|2|3|a.wav";
    }

    // Temporary folder for the project; the monitor list file "wardlarks.dat" is read back from
    // it.
    test::TTempFolder folder_;
    TQtDispatcher dispatcher_;
    TOptionsList globals_;
    std::unique_ptr<TProject> project_;
};

// --- adding one monitor of every type --------------------------------------------------------

struct TAddCase
{
    // Selects both the dialog pages and the TypeOptions slot that must be filled.
    int type;
    std::vector<std::pair<const char*, const char*>> typed; // control, text ("%PORT%" replaced)
    std::vector<const char*> pressed;                       // check boxes and radios, in order
    std::vector<std::pair<const char*, const char*>> keys;  // expected type options
    // When empty, the server sends the line "220 hello\r\n" instead.
    std::string reply;                                      // the loopback server's answer
    // When false, the test only requires that the monitor was checked, whatever its status.
    bool okExpected;                                        // the check's status must be OK
};

// The suite is instantiated over Range(0, kMonitorTypeCount) and indexes this vector by the
// parameter. The vector therefore needs at least that many entries (eleven are listed); the type
// field, not the position, picks the monitor type.
std::vector<TAddCase> AddCases()
{
    // Expected keys include values the user never typed. HTTP keeps Port "80" while the URL
    // carries the server port, Ping gets CheckInet "TRUE", and FTP's pressed Action is stored as
    // "Download".
    return {
        {mtPing,
         {{"Ping.Host", "127.0.0.1"}, {"Ping.PacketSize", "64"}, {"Ping.AttemptsCount", "2"}},
         {},
         {{"Host", "127.0.0.1"}, {"PacketSize", "64"}, {"AttemptsCount", "2"}, {"CheckInet", "TRUE"}},
         "",
         false},
        {mtHTTP,
         {{"HTTP.URL", "http://127.0.0.1:%PORT%/page"}, {"Content.ContentFilter", "hello"}},
         {},
         {{"URL", "http://127.0.0.1:%PORT%/page"}, {"Port", "80"}, {"RequestType", "GET"}, {"ContentFilter", "hello"}},
         test::HttpOk("hello world"),
         true},
        {mtFTP,
         {{"FTP.Host", "127.0.0.1"}, {"FTP.Port", "%PORT%"}, {"FTP.User", "u"}},
         {"FTP.PassiveMode", "FTP.Action"},
         {{"Host", "127.0.0.1"}, {"Port", "%PORT%"}, {"User", "u"}, {"PassiveMode", "TRUE"}, {"Action", "Download"}},
         "",
         false},
        {mtPOP3,
         {{"POP3.Host", "127.0.0.1"}, {"POP3.Port", "%PORT%"}},
         {},
         {{"Host", "127.0.0.1"}, {"Port", "%PORT%"}, {"UseSSL", "FALSE"}},
         "",
         false},
        {mtIMAP,
         {{"IMAP.Host", "127.0.0.1"}, {"IMAP.Port", "%PORT%"}, {"IMAP.User", "me"}},
         {},
         {{"Host", "127.0.0.1"}, {"Port", "%PORT%"}, {"User", "me"}},
         "",
         false},
        {mtSMTP,
         {{"SMTP.Host", "127.0.0.1"}, {"SMTP.Port", "%PORT%"}},
         {"SMTP.SendMail"},
         {{"Host", "127.0.0.1"},
          {"Port", "%PORT%"},
          {"SendMail", "TRUE"},
          {"Recipient", "a@example.org"},
          {"Sender", "b@example.org"}},
         "",
         false},
        {mtTelnet,
         {{"Telnet.Host", "127.0.0.1"}, {"Telnet.Port", "%PORT%"}},
         {"Telnet.ExecuteScript"},
         {{"Host", "127.0.0.1"}, {"Port", "%PORT%"}, {"ExecuteScript", "TRUE"}, {"ScriptText", "ls"}},
         "",
         false},
        {mtSFTP,
         {{"SFTP.Host", "127.0.0.1"}, {"SFTP.Port", "%PORT%"}},
         {},
         {{"Host", "127.0.0.1"}, {"Port", "%PORT%"}},
         "",
         false},
        {mtCustom,
         {{"Custom.Host", "127.0.0.1"}, {"Custom.Port", "%PORT%"}},
         {},
         {{"Host", "127.0.0.1"}, {"Port", "%PORT%"}, {"UseSSL", "FALSE"}},
         "x",
         true},
        {mtConsole,
         {{"Launch.CommandLine", "echo hello"}, {"Launch.CurrentDir", "/"}, {"Content.ContentFilter", "hello"}},
         {},
         {{"CommandLine", "echo hello"}, {"CurrentDir", "/"}, {"ContentFilter", "hello"}},
         "",
         true},
        {mtAgent,
         {{"Agent.Host", "127.0.0.1"}, {"Agent.Port", "%PORT%"}, {"Agent.Expression", "CPU[MaxLoad] < 60"}},
         {},
         {{"Host", "127.0.0.1"}, {"Port", "%PORT%"}, {"Expression", "CPU[MaxLoad] < 60"}},
         test::HttpOk("[CPU]\r\nMaxLoad=5\r\n"),
         true},
    };
}

// Parameterised by the index into AddCases().
class EditorAdd : public Editor, public ::testing::WithParamInterface<int>
{
};

TEST_P(EditorAdd, MonitorTypedIntoTheEditorIsSavedAndChecked)
{
    const TAddCase c = AddCases()[static_cast<size_t>(GetParam())];
    // One server per test instance, listening on its own port. Each case's "%PORT%" resolves to
    // that port.
    test::TLoopbackServer server(c.reply.empty() ? "220 hello\r\n" : c.reply);
    const auto port = [&](std::string text)
    {
        const size_t at = text.find("%PORT%");
        if (at != std::string::npos)
            text.replace(at, 6, std::to_string(server.Port()));
        return text;
    };

    // A blank monitor with only its type set, opened in add mode.
    TWardlark copy;
    copy.Type = c.type;
    TDlgEditMonitor dialog(nullptr, *project_, copy, false, 0, false);
    dialog.show();
    // The expected title is "Add " followed by the type caption with its first four characters
    // dropped.
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Add " + MonitorTypeCaption(c.type).substr(4));
    // The project reports an edit in progress from the moment the dialog exists until it closes.
    EXPECT_TRUE(project_->Editing());
    TDialogDriver driver(&dialog);
    // The name embeds the type number so the DisplayName check at the end can tell the cases
    // apart.
    driver.Type(QStringLiteral("General.Name"), QStringLiteral("monitor %1").arg(c.type));
    // Typed in seconds; stored as 5000 milliseconds in Interval.
    driver.Type(QStringLiteral("General.Interval"), QStringLiteral("5"));
    for (const auto& [control, text] : c.typed)
        driver.Type(QLatin1String(control), Q(port(text)));
    for (const char* control : c.pressed)
        driver.Press(QLatin1String(control));
    // These fields depend on options pressed above (FTP download, SMTP send mail, Telnet script).
    // Without them the check on OK would refuse the dialog, as the failed-check test shows.
    if (c.type == mtFTP)
        driver.Type(QStringLiteral("FTP.ServerFile"), QStringLiteral("/a.txt"));
    if (c.type == mtSMTP)
    {
        driver.Type(QStringLiteral("SMTP.Recipient"), QStringLiteral("a@example.org"));
        driver.Type(QStringLiteral("SMTP.Sender"), QStringLiteral("b@example.org"));
    }
    if (c.type == mtTelnet)
        driver.Type(QStringLiteral("Telnet.ScriptText"), QStringLiteral("ls"));
    driver.Click(QStringLiteral("OK"));
    // ASSERT, because everything after reads what the accepted dialog wrote into the copy.
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(project_->Editing());

    // The keys the editor wrote.
    EXPECT_EQ(copy.Type, c.type);
    EXPECT_EQ(copy.DisplayName, "monitor " + std::to_string(c.type));
    EXPECT_EQ(copy.Interval, 5000);
    // The default timeout depends on the type: 1000 ms for Ping, 30000 ms for every other type.
    EXPECT_EQ(copy.Timeout, c.type == mtPing ? 1000 : 30000);
    EXPECT_EQ(copy.Enabled, 1);
    EXPECT_FALSE(copy.Name.empty());
    // The numeric ID is derived from the generated Name.
    EXPECT_EQ(copy.ID, MonitorIDOf(copy.Name));
    const TOptionsList options = copy.TypeOptionList();
    for (const auto& [key, value] : c.keys)
        EXPECT_EQ(options.ReadString(key), port(value)) << key;
    const TOptionsList general = copy.GeneralOptionList();
    // In add mode all four alert kinds start ticked.
    for (const char* key : {"ShowPopup", "PlaySound", "SendEmail", "LaunchApp"})
        EXPECT_TRUE(general.ReadBool(key)) << key;
    EXPECT_EQ(general.ReadString("ConsequentFailures"), "1");
    EXPECT_EQ(general.ReadString("RepeatInterval"), "600");
    // Only the slot of the edited type holds options; every other slot stays an empty string.
    for (size_t other = 0; other < copy.TypeOptions.size(); ++other)
    {
        if (static_cast<int>(other) != c.type)
        {
            EXPECT_EQ(copy.TypeOptions[other], "");
        }
    }

    // Added to the project: saved in the monitor list file, then checked by the scheduler.
    auto owned = std::make_unique<TWardlark>();
    // The project takes ownership and returns a pointer to its own monitor, which the scheduler
    // updates.
    owned->CopyConfiguration(copy);
    TWardlark* monitor = project_->AddMonitor(std::move(owned));
    TWardlarkList saved;
    // Reading the file back shows AddMonitor saved the monitor, with options identical to the
    // copy.
    saved.LoadFromFile(folder_.File("wardlarks.dat"), 1, 0);
    ASSERT_EQ(saved.Count(), 1);
    EXPECT_EQ(saved.Monitor(0)->Name, copy.Name);
    EXPECT_EQ(saved.Monitor(0)->TypeOptions, copy.TypeOptions);
    EXPECT_EQ(saved.Monitor(0)->GeneralOptions, copy.GeneralOptions);
    // Processes Qt events for up to 30000 ms until the scheduler has finished a check:
    // LastCheckTick is set and no check is in progress.
    ASSERT_TRUE(
        test::ProcessEventsUntil([&] { return monitor->LastCheckTick != 0 && monitor->InProgress == 0; }, 30000))
        << "never checked";
    // For cases without okExpected, the loopback reply does not satisfy the protocol, so any
    // status other than not-checked is accepted.
    EXPECT_NE(monitor->Status, msNotChecked);
    if (c.okExpected)
    {
        EXPECT_EQ(monitor->Status, msOK) << monitor->Reason << "\n" << monitor->LastCheckLog;
    }
}

// One test instance per monitor type index.
INSTANTIATE_TEST_SUITE_P(EveryType, EditorAdd, ::testing::Range(0, kMonitorTypeCount));

// --- port defaults follow the encryption in add mode only --------------------------------------

TEST_F(Editor, AddModePortFollowsTheEncryptionOnlyWhileItHoldsADefault)
{
    // For each type, the default port without and with encryption, and the control that switches
    // encryption.
    const struct
    {
        int type;
        const char* page;
        const char* toggle;
        int plain, secure;
    } cases[] = {{mtHTTP, "HTTP", "UseSSL", 80, 443},  {mtFTP, "FTP", "UseSSL", 21, 990},
                 {mtPOP3, "POP3", "UseSSL", 110, 995}, {mtIMAP, "IMAP", "UseSSL", 143, 993},
                 {mtSMTP, "SMTP", "UseSSL", 25, 465},  {mtTelnet, "Telnet", "UseSSH", 23, 22}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.page);
        const QString page = QLatin1String(c.page);
        TWardlark copy;
        copy.Type = c.type;
        TDlgEditMonitor dialog(nullptr, *project_, copy, false, 0, false);
        dialog.show();
        TDialogDriver driver(&dialog);
        auto* port = driver.Find<QSpinBox>(page + QStringLiteral(".Port"));
        ASSERT_NE(port, nullptr);
        // A new monitor opens with the plain default.
        EXPECT_EQ(port->value(), c.plain);
        // Ticking the toggle moves the port to the secure default and unticking moves it back,
        // while the value is still a default.
        driver.Press(page + QLatin1Char('.') + QLatin1String(c.toggle));
        EXPECT_EQ(port->value(), c.secure);
        driver.Press(page + QLatin1Char('.') + QLatin1String(c.toggle));
        EXPECT_EQ(port->value(), c.plain);
        // A port the user typed stays.
        driver.Type(page + QStringLiteral(".Port"), QStringLiteral("8080"));
        driver.Press(page + QLatin1Char('.') + QLatin1String(c.toggle));
        EXPECT_EQ(port->value(), 8080);
        // Closes this dialog before the edit-mode dialog for the same type is opened.
        dialog.reject();

        // Editing an existing monitor never touches the port.
        TWardlark existing;
        // Options without a Port key, with Host and URL so both host-based and URL-based types
        // load. The port therefore shows the plain default, yet toggling must not move it.
        ValidMonitor(existing, c.type, "Host=h\r\nURL=http://h/");
        TDlgEditMonitor edit(nullptr, *project_, existing, true, 0, false);
        edit.show();
        TDialogDriver editDriver(&edit);
        auto* editPort = editDriver.Find<QSpinBox>(page + QStringLiteral(".Port"));
        ASSERT_NE(editPort, nullptr);
        EXPECT_EQ(editPort->value(), c.plain);
        editDriver.Press(page + QLatin1Char('.') + QLatin1String(c.toggle));
        EXPECT_EQ(editPort->value(), c.plain);
        edit.reject();
    }
}

// --- edit and clone ----------------------------------------------------------------------------

TEST_F(Editor, EditKeepsUnknownGeneralKeysAndDropsUnknownTypeKeys)
{
    TWardlark monitor;
    // Includes LegacyKey, which the dialog does not know, and a password stored through
    // ScramblePassword that the dialog must show in plain text.
    ValidMonitor(monitor, mtFTP,
                 "Host=old.example\r\nPort=2121\r\nAction=Download\r\nServerFile=/f.txt"
                 "\r\nLegacyKey=1\r\nPass=" +
                     ScramblePassword("secret"));
    // Kept to check that editing does not change the monitor's Name.
    const std::string uin = monitor.Name;
    TDlgEditMonitor dialog(nullptr, *project_, monitor, true, 0, false);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit FTP Monitor"));
    TDialogDriver driver(&dialog);
    // Loaded from the monitor, with defaults for the missing keys.
    EXPECT_EQ(driver.Text(QStringLiteral("FTP.Host")), QStringLiteral("old.example"));
    EXPECT_EQ(driver.Find<QSpinBox>(QStringLiteral("FTP.Port"))->value(), 2121);
    EXPECT_EQ(driver.Text(QStringLiteral("FTP.Pass")), QStringLiteral("secret"));
    EXPECT_TRUE(driver.Find<QRadioButton>(QStringLiteral("FTP.Action"))->isChecked());
    // Read from the general options set by ValidMonitor.
    EXPECT_EQ(driver.Find<QSpinBox>(QStringLiteral("Alerts.ConsequentFailures"))->value(), 3);
    // A monitor without the alert keys opens with all alerts on.
    EXPECT_TRUE(driver.Find<QCheckBox>(QStringLiteral("Alerts.SendEmail"))->isChecked());
    // A monitor without the CheckInet key opens with it off.
    EXPECT_FALSE(driver.Find<QCheckBox>(QStringLiteral("General.CheckInet"))->isChecked());

    driver.Type(QStringLiteral("FTP.Host"), QStringLiteral("new.example"));
    // Switching to connection-only removes the Action key from the saved options. The ServerFile
    // value typed earlier is still written (340).
    driver.Press(QStringLiteral("FTP.Action.Off")); // only check the connection
    driver.Type(QStringLiteral("General.Description"), QStringLiteral("described"));
    driver.Click(QStringLiteral("OK"));
    ASSERT_EQ(dialog.result(), QDialog::Accepted);

    EXPECT_EQ(monitor.Name, uin);
    EXPECT_EQ(monitor.Description, "described");
    const TOptionsList options = monitor.TypeOptionList();
    EXPECT_EQ(options.ReadString("Host"), "new.example");
    EXPECT_FALSE(options.HasName("Action"));
    EXPECT_EQ(options.ReadString("ServerFile"), "/f.txt"); // typed earlier, still stored
    EXPECT_EQ(options.ReadPassword("Pass"), "secret");
    // Type keys the dialog does not know are dropped on save.
    EXPECT_FALSE(options.HasName("LegacyKey"));
    const TOptionsList general = monitor.GeneralOptionList();
    // General keys not shown on any page survive the save.
    EXPECT_EQ(general.ReadString("Sound"), "1|2|3|a.wav"); // written by the override dialogs
    EXPECT_TRUE(general.ReadBool("OverrideSound"));
    EXPECT_EQ(general.ReadString("ConsequentFailures"), "3");
    EXPECT_EQ(monitor.DisplayHost, "new.example");
    EXPECT_EQ(monitor.DisplayPort, 2121);
    EXPECT_EQ(monitor.DisplayAddress, "ftp://new.example:2121/");
}

TEST_F(Editor, CloneGetsANewIdentityAndKey)
{
    TWardlark original;
    ValidMonitor(original, mtHTTP, "URL=http://a.example/");
    TWardlark copy;
    // The copy starts identical to the original, Name and ID included; only the clone flag of the
    // dialog gives it a new identity.
    copy.Assign(original);
    TDlgEditMonitor dialog(nullptr, *project_, copy, false, 0, true);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Clone HTTP Monitor"));
    TDialogDriver driver(&dialog);
    EXPECT_EQ(driver.Text(QStringLiteral("HTTP.URL")), QStringLiteral("http://a.example/"));
    driver.Click(QStringLiteral("OK"));
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_NE(copy.Name, original.Name);
    EXPECT_NE(copy.ID, original.ID);
    // The new ID is still derived from the new Name.
    EXPECT_EQ(copy.ID, MonitorIDOf(copy.Name));
    EXPECT_EQ(copy.TypeOptionList().ReadString("URL"), "http://a.example/");
    // DisplayHost is taken from the host part of the URL.
    EXPECT_EQ(copy.DisplayHost, "a.example");
}

TEST_F(Editor, CtrlEnterConfirmsEscapeCancelsAndPopupsAreReleasedEitherWay)
{
    TWardlark monitor;
    ValidMonitor(monitor, mtPing, "Host=127.0.0.1");
    {
        TDlgEditMonitor dialog(nullptr, *project_, monitor, true, 0, false);
        // Key clicks need the dialog shown and active; the test stops if it cannot activate.
        ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
        EXPECT_TRUE(project_->Editing());
        TDialogDriver driver(&dialog);
        driver.Type(QStringLiteral("General.Name"), QStringLiteral("renamed"));
        // Ctrl+Return on a single-line field accepts the dialog, as OK does.
        QTest::keyClick(driver.Find<QWidget>(QStringLiteral("General.Name")), Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(project_->Editing());
    }
    EXPECT_EQ(monitor.DisplayName, "renamed");
    {
        // Also from a multi-line box, where a plain Enter is a new line.
        TWardlark telnet;
        ValidMonitor(telnet, mtTelnet, "Host=h");
        TDlgEditMonitor dialog(nullptr, *project_, telnet, true, 0, false);
        ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
        TDialogDriver driver(&dialog);
        // Ticking ExecuteScript enables the multi-line script box.
        driver.Press(QStringLiteral("Telnet.ExecuteScript"));
        driver.Type(QStringLiteral("Telnet.ScriptText"), QStringLiteral("ls"));
        auto* script = driver.Find<QWidget>(QStringLiteral("Telnet.ScriptText"));
        // A plain Return inserts a line break, so the stored script becomes "ls\npwd". Only
        // Ctrl+Return (399) accepts.
        QTest::keyClick(script, Qt::Key_Return);
        QTest::keyClicks(script, QStringLiteral("pwd"));
        QTest::keyClick(script, Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(telnet.TypeOptionList().ReadString("ScriptText"), "ls\npwd");
    }
    {
        TDlgEditMonitor dialog(nullptr, *project_, monitor, true, 0, false);
        ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
        TDialogDriver driver(&dialog);
        driver.Type(QStringLiteral("General.Name"), QStringLiteral("not kept"));
        // Escape rejects. The typed name is discarded, and the Editing flag is cleared on cancel
        // too.
        QTest::keyClick(driver.Find<QWidget>(QStringLiteral("General.Name")), Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(project_->Editing());
    }
    EXPECT_EQ(monitor.DisplayName, "renamed");

    // Through EditMonitor's own modal loop.
    bool editingWhileOpen = false;
    // A zero-delay timer fires once EditMonitor's modal loop is processing events. It records the
    // Editing flag while the dialog is open and presses Escape on the active modal widget.
    QTimer::singleShot(0,
                       [&]
                       {
                           editingWhileOpen = project_->Editing();
                           if (QWidget* modal = QApplication::activeModalWidget())
                               QTest::keyClick(modal, Qt::Key_Escape);
                       });
    // EditMonitor returns false when its dialog is cancelled.
    EXPECT_FALSE(EditMonitor(nullptr, *project_, monitor, true, 0, false));
    EXPECT_TRUE(editingWhileOpen);
    EXPECT_FALSE(project_->Editing());
}

// --- checks on OK --------------------------------------------------------------------------------

TEST_F(Editor, EveryFailedCheckShowsItsMessageOnItsPageAndLeavesTheMonitorUnchanged)
{
    // A folder that does not exist yet; the last part of the test expects the check on OK to
    // create it.
    const std::string contentFolder = folder_.Path() + "content/sub/";
    // Each case starts from a valid monitor, breaks one field, and names the message, page and
    // focused control of the single refusal. Whitespace-only names, hosts and command lines are
    // refused like empty ones.
    const struct
    {
        int type;
        const char* options; // a valid monitor of that type
        std::vector<std::pair<const char*, const char*>> typed;
        std::vector<const char*> pressed;
        const char* message;
        const char* page;
        const char* focus;
    } cases[] = {
        {mtPing, "Host=h", {{"General.Name", "  "}}, {}, "Please specify the monitor name.", "General", "General.Name"},
        {mtHTTP,
         "URL=http://h/",
         {},
         {"Content.SaveContent"},
         "Please specify a valid filename.",
         "Content",
         "Content.ContentFilename"},
        {mtHTTP,
         "URL=http://h/",
         {{"Content.ContentFilename", "/tmp/ "}},
         {},
         "Please specify a valid filename.",
         "Content",
         "Content.ContentFilename"},
        {mtConsole,
         "CommandLine=true",
         {{"Content.ContentFilename", "relative.txt"}},
         {},
         "Please specify a valid folder and filename.",
         "Content",
         "Content.ContentFilename"},
        {mtFTP,
         "Host=h",
         {{"Content.ContentFilename", "/proc/none/x.txt"}},
         {},
         "Please specify a valid folder and filename.",
         "Content",
         "Content.ContentFilename"},
        {mtPing, "Host=h", {{"Ping.Host", ""}}, {}, "Please specify the host.", "Ping", "Ping.Host"},
        {mtPOP3, "Host=h", {{"POP3.Host", " "}}, {}, "Please specify the host.", "POP3", "POP3.Host"},
        {mtAgent,
         "Host=h\r\nExpression=x",
         {{"Agent.Host", ""}},
         {},
         "Please specify the host.",
         "Agent",
         "Agent.Host"},
        {mtHTTP, "URL=http://h/", {{"HTTP.URL", ""}}, {}, "Please specify an URL.", "HTTP", "HTTP.URL"},
        {mtHTTP,
         "URL=http://h/",
         {},
         {"Redirects.CheckFinalURL"},
         "Please specify a final redirect URL.",
         "Redirects",
         "Redirects.FinalRedirectedURL"},
        {mtFTP,
         "Host=h",
         {},
         {"FTP.Action"},
         "Please specify a name of the file to download.",
         "FTP",
         "FTP.ServerFile"},
        {mtSFTP,
         "Host=h",
         {},
         {"SFTP.Action"},
         "Please specify a name of the file to download.",
         "SFTP",
         "SFTP.ServerFile"},
        {mtSMTP,
         "Host=h\r\nSender=s@x",
         {},
         {"SMTP.SendMail"},
         "Please specify the recipient e-mail address.",
         "SMTP",
         "SMTP.Recipient"},
        {mtSMTP,
         "Host=h\r\nRecipient=r@x",
         {},
         {"SMTP.SendMail"},
         "Please specify the sender e-mail address.",
         "SMTP",
         "SMTP.Sender"},
        {mtConsole,
         "CommandLine=true",
         {{"Launch.CommandLine", "   "}},
         {},
         "Please specify a command line.",
         "Launch",
         "Launch.CommandLine"},
        {mtAgent,
         "Host=h\r\nExpression=x",
         {{"Agent.Expression", ""}},
         {},
         "Please specify the success criterias.",
         "Agent",
         "Agent.Expression"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message + std::string(" / ") + c.focus);
        TWardlark monitor;
        ValidMonitor(monitor, c.type, c.options);
        TWardlark before;
        before.Assign(monitor);
        TDlgEditMonitor dialog(nullptr, *project_, monitor, true, 0, false);
        dialog.show();
        TDialogDriver driver(&dialog);
        for (const char* control : c.pressed)
            driver.Press(QLatin1String(control));
        // The content filename is only enabled while SaveContent is ticked, so the box is ticked
        // before the filename is typed.
        if (std::string(c.typed.empty() ? "" : c.typed.front().first) == "Content.ContentFilename")
            driver.Press(QStringLiteral("Content.SaveContent"));
        for (const auto& [control, text] : c.typed)
            driver.Type(QLatin1String(control), QLatin1String(text));
        // Starts on the first page so the test can see the dialog switch to the page of the failed
        // field.
        driver.Find<QTabWidget>(QStringLiteral("Pages"))->setCurrentIndex(0);
        // Collects message boxes instead of letting them block; exactly one must appear per
        // refusal.
        TMessageCatcher messages;
        driver.Click(QStringLiteral("OK"));
        ASSERT_EQ(messages.Texts().size(), 1);
        EXPECT_EQ(messages.Texts().front().toStdString(), c.message);
        // A refused OK leaves the dialog open, on the failing page, with focus on the failing
        // control.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(CurrentPage(&dialog).toStdString(), c.page);
        ASSERT_NE(dialog.focusWidget(), nullptr);
        EXPECT_EQ(dialog.focusWidget()->objectName().toStdString(), c.focus);
        // The monitor passed in is left untouched when the check fails.
        EXPECT_EQ(monitor.TypeOptions, before.TypeOptions);
        EXPECT_EQ(monitor.GeneralOptions, before.GeneralOptions);
        EXPECT_EQ(monitor.DisplayName, before.DisplayName);
        dialog.reject();
    }
    // A missing folder for saved content is created by the check, which then passes.
    TWardlark monitor;
    ValidMonitor(monitor, mtHTTP, "URL=http://h/");
    TDlgEditMonitor dialog(nullptr, *project_, monitor, true, 0, false);
    dialog.show();
    TDialogDriver driver(&dialog);
    driver.Press(QStringLiteral("Content.SaveContent"));
    driver.Type(QStringLiteral("Content.ContentFilename"), Q(contentFolder + "page.html"));
    driver.Click(QStringLiteral("OK"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(std::filesystem::is_directory(contentFolder));
    EXPECT_EQ(monitor.TypeOptionList().ReadString("ContentFilename"), contentFolder + "page.html");
}

// --- bulk edit -------------------------------------------------------------------------------------

TEST_F(Editor, BulkEditOfMixedTypesChangesOnlyTheInterval)
{
    // Three monitors of different types; the template lacks the alert keys (the dialog shows
    // them ticked) and carries keys the dialog does not know.
    const struct
    {
        // One monitor per type. Each carries keys the dialog does not know and lacks some alert
        // keys, so the dialog template shows values the monitors do not actually have.
        int type;
        const char* typeOptions;
        const char* general;
    } kinds[] = {{mtPing, "Host=127.0.0.1\r\nLegacy=1", "Custom=kept"},
                 {mtHTTP, "URL=http://a.example/\r\nUseSSL=TRUE", "ShowPopup=FALSE\r\nSendEmail=FALSE"},
                 {mtConsole, "CommandLine=true", "RepeatAlerts=TRUE\r\nRepeatInterval=60"}};
    std::vector<TWardlark*> selected;
    for (const auto& kind : kinds)
    {
        auto monitor = std::make_unique<TWardlark>();
        monitor->AssignNewIdentity();
        monitor->Type = kind.type;
        monitor->DisplayName = "m" + std::to_string(kind.type);
        monitor->Description = "d" + std::to_string(kind.type);
        // A different timeout per monitor, which a bulk edit must not overwrite.
        monitor->Timeout = 1234 + kind.type;
        monitor->TypeOptions[static_cast<size_t>(kind.type)] = kind.typeOptions;
        monitor->GeneralOptions = kind.general;
        // AddMonitor returns the project's own monitor; these pointers are the selection for the
        // bulk edit.
        selected.push_back(project_->AddMonitor(std::move(monitor)));
    }
    TWardlarkList snapshot;
    // A copy of every monitor taken before the edit, compared with the saved file afterwards.
    project_->CopyMonitors(snapshot);

    // before and after both start as the first monitor. The dialog edits only after, so the
    // difference between them is what the user changed.
    TWardlark before, after;
    before.CopyConfiguration(*selected.front());
    after.CopyConfiguration(*selected.front());
    // Bulk mode 2, used here for mixed types, shows only the pages that every type shares.
    TDlgEditMonitor dialog(nullptr, *project_, after, true, 2, false);
    dialog.show();
    TDialogDriver driver(&dialog);
    EXPECT_EQ(VisiblePages(&dialog), (QStringList{"General", "Alerts", "Logging"}));
    // Typed in seconds; every monitor should end up with Interval 42000.
    driver.Type(QStringLiteral("General.Interval"), QStringLiteral("42"));
    driver.Click(QStringLiteral("OK"));
    ASSERT_EQ(dialog.result(), QDialog::Accepted);

    // BulkEditMonitors applies only what differs between before and after to each selected
    // monitor; its result has three entries here.
    EXPECT_EQ(BulkEditMonitors(*project_, selected, before, after, false).size(), 3u);
    TWardlarkList saved;
    saved.LoadFromFile(folder_.File("wardlarks.dat"), 1, 0);
    ASSERT_EQ(saved.Count(), 3);
    for (int i = 0; i < 3; ++i)
    {
        const TWardlark& was = *snapshot.Monitor(i);
        const TWardlark& now = *saved.Monitor(i);
        SCOPED_TRACE(now.DisplayName);
        // Only the interval changes. Alert boxes shown ticked from missing keys, unknown keys and
        // per-monitor fields such as Timeout keep each monitor's own values.
        EXPECT_EQ(now.Interval, 42000);
        EXPECT_EQ(now.Name, was.Name);
        EXPECT_EQ(now.Type, was.Type);
        EXPECT_EQ(now.DisplayName, was.DisplayName);
        EXPECT_EQ(now.Description, was.Description);
        EXPECT_EQ(now.Timeout, was.Timeout);
        EXPECT_EQ(now.Enabled, was.Enabled);
        EXPECT_EQ(now.TypeOptions, was.TypeOptions);
        EXPECT_EQ(now.GeneralOptions, was.GeneralOptions);
        EXPECT_EQ(now.DisplayAddress, was.DisplayAddress);
    }
}

TEST_F(Editor, BulkEditOfOneTypeMergesTheTypeOptionsTheUserChanged)
{
    TWardlark first, second, before, after;
    ValidMonitor(first, mtHTTP, "URL=http://a.example/\r\nPort=8080\r\nLegacy=1");
    ValidMonitor(second, mtHTTP, "URL=http://b.example/\r\nPort=80");
    before.CopyConfiguration(first);
    after.CopyConfiguration(first);
    // Bulk mode 1, where the type pages stay visible (see the pages test).
    TDlgEditMonitor dialog(nullptr, *project_, after, true, 1, false);
    dialog.show();
    TDialogDriver driver(&dialog);
    driver.Press(QStringLiteral("Redirects.AllowRedirects"));
    driver.Click(QStringLiteral("OK"));
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // Only the AllowRedirects change is merged into the second monitor. Its own URL and Port stay,
    // the template's Legacy key is not copied, and the unchanged general options stay as they
    // were.
    EXPECT_TRUE(ApplyBulkEdit(second, before, after, true));
    const TOptionsList options = second.TypeOptionList();
    EXPECT_TRUE(options.ReadBool("AllowRedirects"));
    EXPECT_EQ(options.ReadString("URL"), "http://b.example/");
    EXPECT_EQ(options.ReadString("Port"), "80");
    EXPECT_FALSE(options.HasName("Legacy"));
    EXPECT_EQ(second.GeneralOptions, before.GeneralOptions);
}

// --- pages, insertion menus ------------------------------------------------------------------------

TEST_F(Editor, PagesShownFollowTheTypeAndTheBulkMode)
{
    // Visible pages per type and bulk mode. Mode 1 keeps the type pages but hides Test Monitor,
    // and mode 2 keeps only General, Alerts and Logging.
    const struct
    {
        int type;
        int bulk;
        QStringList pages;
    } cases[] = {
        {mtPing, 0, {"General", "Ping", "Alerts", "Logging", "Test Monitor"}},
        {mtHTTP,
         0,
         {"General", "HTTP", "Proxy", "Redirects", "Content", "Content Parser", "Alerts", "Logging", "Test Monitor"}},
        {mtSMTP, 0, {"General", "SMTP", "Alerts", "Logging", "Test Monitor"}},
        {mtConsole, 0, {"General", "Launch", "Content", "Content Parser", "Alerts", "Logging", "Test Monitor"}},
        {mtSFTP, 1, {"General", "SFTP", "Content", "Content Parser", "Alerts", "Logging"}},
        {mtHTTP, 2, {"General", "Alerts", "Logging"}},
    };
    for (const auto& c : cases)
    {
        TWardlark monitor;
        ValidMonitor(monitor, c.type, "Host=h");
        TDlgEditMonitor dialog(nullptr, *project_, monitor, true, c.bulk, false);
        dialog.show();
        EXPECT_EQ(VisiblePages(&dialog), c.pages) << c.type << "/" << c.bulk;
        TDialogDriver driver(&dialog);
        // The Test button, the name field and the CheckInet box are only available outside bulk
        // mode.
        EXPECT_EQ(driver.Find<QWidget>(QStringLiteral("Test"))->isVisible(), c.bulk == 0);
        EXPECT_EQ(driver.Find<QWidget>(QStringLiteral("General.Name"))->isEnabled(), c.bulk == 0);
        EXPECT_EQ(driver.Find<QWidget>(QStringLiteral("General.CheckInet"))->isVisible(), c.bulk == 0);
        if (c.bulk != 0)
        {
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit Selected Monitors"));
            EXPECT_TRUE(dialog.HeaderText().startsWith(QStringLiteral("The changes made in this dialog")));
        }
        dialog.reject();
    }
}

TEST_F(Editor, InsertionMenusPlaceTheCaretAndThePositionLabelFollowsIt)
{
    TWardlark monitor;
    // "A AND " is 6 characters, so the caret at its end is index 6.
    ValidMonitor(monitor, mtAgent, "Host=h\r\nExpression=A AND ");
    TDlgEditMonitor dialog(nullptr, *project_, monitor, true, 0, false);
    dialog.show();
    TDialogDriver driver(&dialog);
    auto* expression = driver.Find<QLineEdit>(QStringLiteral("Agent.Expression"));
    auto* position = driver.Find<QLabel>(QStringLiteral("Agent.Position"));
    TDialogDriver::ShowPageOf(expression);
    expression->setFocus();
    expression->end(false);
    // The label is one-based: index 6 shows "Position: 7".
    EXPECT_EQ(position->text(), QStringLiteral("Position: 7"));
    auto* menu = driver.Find<QMenu>(QStringLiteral("Agent.Variables"));
    int entries = 0;
    QAction* disk = nullptr;
    // Each top-level action is a group whose submenu holds the entries; the 74 entries are counted
    // across all groups.
    for (QAction* group : menu->actions())
        for (QAction* entry : group->menu()->actions())
        {
            ++entries;
            if (entry->text() == QStringLiteral("Disk[\"\", Avail]"))
                disk = entry;
        }
    EXPECT_EQ(entries, 74);
    ASSERT_NE(disk, nullptr);
    disk->trigger();
    EXPECT_EQ(expression->text(), QStringLiteral("A AND Disk[\"\", Avail]"));
    // Inserting at index 6 adds "Disk[" (5 characters) and the opening quote. The caret lands at
    // 12, between the quotes, and the label shows 13.
    EXPECT_EQ(expression->cursorPosition(), 12); // between the quotes
    EXPECT_EQ(position->text(), QStringLiteral("Position: 13"));
    // Typing at the caret fills the empty quotes.
    QTest::keyClicks(expression, QStringLiteral("C:"));
    EXPECT_EQ(expression->text(), QStringLiteral("A AND Disk[\"C:\", Avail]"));

    // Log placeholders: no "|", so the caret goes after the text; a selection is replaced.
    auto* fileName = driver.Find<QLineEdit>(QStringLiteral("Logging.LogFilename"));
    // Ticking the override enables the filename field before the menu is used.
    driver.Press(QStringLiteral("Logging.OverrideLogFilename"));
    fileName->setText(QStringLiteral("log-XX.txt"));
    // Selects "XX" (start 4, length 2), which the inserted placeholder replaces.
    fileName->setSelection(4, 2);
    for (QAction* entry : driver.Find<QToolButton>(QStringLiteral("Logging.LogFilenameMenu"))->menu()->actions())
        if (entry->text() == QStringLiteral("{{Date}}"))
            entry->trigger();
    EXPECT_EQ(fileName->text(), QStringLiteral("log-{{Date}}.txt"));
    // The caret goes after the 8-character "{{Date}}" inserted at index 4, at 12, and focus
    // returns to the field.
    EXPECT_EQ(fileName->cursorPosition(), 12);
    EXPECT_EQ(dialog.focusWidget(), fileName);
}

TEST_F(Editor, DependentControlsAreEnabledOnlyWhileTheirBoxIsTicked)
{
    TWardlark monitor;
    ValidMonitor(monitor, mtHTTP, "URL=http://h/");
    TDlgEditMonitor dialog(nullptr, *project_, monitor, true, 0, false);
    dialog.show();
    TDialogDriver driver(&dialog);
    // Pairs of a toggle and the control it enables, spread over several pages.
    const std::pair<const char*, const char*> pairs[] = {
        {"Alerts.ShowPopup", "Alerts.PlaySound"},
        {"Alerts.RepeatAlerts", "Alerts.RepeatInterval"},
        {"Content.SaveContent", "Content.ContentFilename"},
        {"Redirects.CheckFinalURL", "Redirects.FinalRedirectedURL"},
        {"Proxy.ProxyMode", "Proxy.ProxyHost"},
        {"Logging.OverrideFailureTml", "Logging.FailureTml"},
    };
    for (const auto& [toggle, dependent] : pairs)
    {
        auto* button = driver.Find<QAbstractButton>(QLatin1String(toggle));
        auto* control = driver.Find<QWidget>(QLatin1String(dependent));
        // Checked before and after one press, so both states of each toggle are covered whatever
        // it starts as.
        EXPECT_EQ(control->isEnabled(), button->isChecked()) << dependent;
        driver.Press(QLatin1String(toggle));
        EXPECT_EQ(control->isEnabled(), button->isChecked()) << dependent;
    }
}

// --- the test page ---------------------------------------------------------------------------------

TEST_F(Editor, TestRunsTheRealCheckOnAWorkerAndShowsItsLogLive)
{
    // The page body contains "fine", which is the content filter of this monitor.
    test::TLoopbackServer server(test::HttpOk("<b>fine</b> & well"));
    TWardlark monitor;
    ValidMonitor(monitor, mtHTTP, "URL=http://127.0.0.1:" + std::to_string(server.Port()) + "/\r\nContentFilter=fine");
    TDlgEditMonitor dialog(nullptr, *project_, monitor, true, 0, false);
    dialog.show();
    TDialogDriver driver(&dialog);
    // Clicking Test switches to the Test Monitor page, changes the header and starts a worker.
    driver.Click(QStringLiteral("Test"));
    EXPECT_EQ(CurrentPage(&dialog), QStringLiteral("Test Monitor"));
    EXPECT_TRUE(dialog.HeaderText().startsWith(QStringLiteral("Please check the monitor settings")));
    ASSERT_NE(dialog.TestWorker(), nullptr);
    auto* log = driver.Find<QTextEdit>(QStringLiteral("Test.Log"));
    // Waits up to 20000 ms for the real check to finish; the button label then returns from "Stop"
    // to "Test".
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !dialog.TestRunning(); }, 20000));
    EXPECT_EQ(driver.Find<QPushButton>(QStringLiteral("Test"))->text(), QStringLiteral("Test"));
    const QString text = log->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("The downloaded content is valid."))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Operation complete."))) << text.toStdString();
    // The worker is a thread of its own, not the user interface's.
    EXPECT_NE(static_cast<pid_t>(dialog.TestWorker()->ThreadId()), test::CurrentThreadId());
    // The info panel shows the monitor as saved into the copy.
    EXPECT_TRUE(
        driver.Find<QTextBrowser>(QStringLiteral("Test.Info"))->toPlainText().contains(QStringLiteral("existing")));
}

TEST_F(Editor, StopAbortsATestThatReallyBlocks)
{
    // The server accepts connections but never sends anything, so the check blocks until aborted.
    test::TLoopbackServer silent(""); // accepts and never answers
    TWardlark monitor;
    ValidMonitor(monitor, mtHTTP, "URL=http://127.0.0.1:" + std::to_string(silent.Port()) + "/");
    // A ten-minute timeout, so only the Stop button or closing the dialog can end the check within
    // the 20-second waits.
    monitor.Timeout = 600000;
    TDlgEditMonitor dialog(nullptr, *project_, monitor, true, 0, false);
    dialog.show();
    TDialogDriver driver(&dialog);
    driver.Click(QStringLiteral("Test"));
    ASSERT_TRUE(dialog.TestRunning());
    auto* button = driver.Find<QPushButton>(QStringLiteral("Test"));
    EXPECT_EQ(button->text(), QStringLiteral("Stop"));
    // The user interface keeps running while the worker waits on the silent server.
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&]
        {
            const uint32_t tid = dialog.TestWorker()->ThreadId();
            return silent.Accepted() == 1 && tid != 0 && test::IsBlockedInPoll(static_cast<pid_t>(tid));
        },
        20000));
    EXPECT_TRUE(dialog.TestRunning());
    // A real mouse click on the button, which reads "Stop" while the check runs.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !dialog.TestRunning(); }, 20000));
    EXPECT_EQ(button->text(), QStringLiteral("Test"));
    EXPECT_TRUE(driver.Find<QTextEdit>(QStringLiteral("Test.Log"))
                    ->toPlainText()
                    .contains(QStringLiteral("Aborted by the user.")));

    // Closing during a blocked test ends it too.
    driver.Click(QStringLiteral("Test"));
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&]
        {
            const uint32_t tid = dialog.TestWorker()->ThreadId();
            return silent.Accepted() == 2 && test::IsBlockedInPoll(static_cast<pid_t>(tid));
        },
        20000));
    // Rejecting while the worker is blocked ends the test. The worker is gone when reject returns,
    // and the Editing flag is cleared.
    dialog.reject();
    EXPECT_EQ(dialog.TestWorker(), nullptr);
    EXPECT_FALSE(project_->Editing());
}

} // namespace
} // namespace wardlark
