/*
 * Drives the preferences dialog the way a user would and checks what reaches the settings:
 * controls are set through the dialog driver, the dialog is confirmed or cancelled, and keys are
 * read back from the options list or from the saved settings file. Shown and SetControl translate
 * between a control and the text form the settings hold, so one case table serves both writing and
 * reading back. Each test gets its own Preferences fixture, with a temporary folder,
 * XDG_CONFIG_HOME pointed at a folder inside it, and an empty options list. Further tests cover
 * defaults, the four-field sound default, cancel rollback, page choice, autostart, the service
 * hooks, a live SMTP test message and the path through the main window.
 */
#include "ui/unitDlgPreferences.h"

#include "config/unitGlobalSettings.h"
#include "project/unitAutostart.h"
#include "project/unitProject.h"
#include "testFixtures.h"
#include "testSmtpServer.h"
#include "ui/unitMain.h"
#include "ui/unitQtDispatcher.h"
#include "ui/unitSkins.h"
#include "ui/unitSoundSettingsBox.h"
#include "uiDialogDriver.h"
#include "uiTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace wardlark
{
namespace
{

using test::TDialogDriver;
using test::TMessageCatcher;

// Turns the std::string test data into the QString the Qt calls take, reading it as UTF-8.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// What a control shows, as the settings store it: "TRUE"/"FALSE" for check boxes and radio
// buttons, the number of a spin box, the text of an edit (lines joined with CR LF).
std::string Shown(QWidget* widget)
{
    // QAbstractButton covers both check boxes and radio buttons, so one branch gives "TRUE" or
    // "FALSE" for either kind.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->isChecked() ? "TRUE" : "FALSE";
    if (auto* spin = qobject_cast<QSpinBox*>(widget))
        return std::to_string(spin->value());
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        return line->text().toStdString();
    // A plain text edit holds line breaks as LF, so they are turned into CR LF to match the stored
    // form: "a.example\nb.example" becomes "a.example\r\nb.example".
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        return plain->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText().toStdString();
    // Any other widget, and a null one since qobject_cast passes null through, yields "?", so a
    // control missing from the dialog fails the comparison instead of crashing.
    return "?";
}

// Sets a control as a user does: presses a check box or radio button into the state, types
// into edits and spin boxes.
void SetControl(TDialogDriver& driver, QWidget* dialog, const QString& name, const std::string& value)
{
    QWidget* widget = dialog->findChild<QWidget*>(name);
    // ASSERT_NE in a void function returns at once on failure, so nothing below runs with a null
    // widget.
    ASSERT_NE(widget, nullptr) << name.toStdString();
    // The page that holds it comes to the front, as a click on its tree entry does.
    for (QWidget* page = widget; page != nullptr; page = page->parentWidget())
        if (auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget()))
            stack->setCurrentWidget(page);
    // A press is sent only when the state differs; pressing a check box that is already right
    // would toggle it away from the wanted value.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
    {
        if (button->isChecked() != (value == "TRUE"))
            driver.Press(name);
        // Confirms the press changed the state, so a control that ignores the click fails here and
        // not later in a settings read.
        ASSERT_EQ(button->isChecked(), value == "TRUE") << name.toStdString();
        return;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
    {
        // Line by line, with the Return key between.
        const QStringList lines = Q(value).split(QStringLiteral("\r\n"));
        // The first line goes through the driver; each later line follows a Return key so the edit
        // inserts the break itself. "a.example\r\nb.example" becomes a.example, Return, b.example.
        driver.Type(name, lines.first());
        for (qsizetype i = 1; i < lines.size(); ++i)
        {
            QTest::keyClick(plain, Qt::Key_Return);
            QTest::keyClicks(plain, lines[i]);
        }
    }
    else
        driver.Type(name, Q(value));
    // Reading back through Shown checks the control holds exactly the wanted form, so a spin box
    // that clamps the number or an edit that drops characters fails here.
    ASSERT_EQ(Shown(widget), value) << name.toStdString();
}

// One row of the round trip: which control to set, which settings key it must write, and in what
// form the value is stored and shown.
struct TControlCase
{
    // Object name of the control, in the form "Page.Name".
    const char* control;
    // Name of the key the control writes in the settings.
    const char* key;
    std::string stored; // the decoded value in the settings (passwords: the clear password)
    // When set, the key is read with ReadPassword and its raw stored text must not equal the clear
    // password.
    bool password = false;
    // For "On Update Action" the key stores "Notify" while the control is a button that shows
    // "TRUE"; null means the control shows `stored` as it is.
    const char* shown = nullptr; // what the control shows when not `stored`
};

// In an order a user can follow: a box that enables its fields comes before them.
std::vector<TControlCase> ControlCases()
{
    // Values are chosen away from the defaults that
    // MissingKeysShowTheDialogDefaultsAndOkWritesThem checks, so each one proves the control wrote
    // its key; the proxy and ICF boxes come before the fields they govern.
    return {
        {"View.DisableSkins", "DisableSkins", "TRUE"},
        {"View.ExtendedBorders", "ExtendedBorders", "TRUE"},
        {"View.Minimize On Startup", "Minimize On Startup", "TRUE"},
        {"View.Close To Tray", "Close To Tray", "TRUE"},
        {"View.ShowFiltersPanel", "ShowFiltersPanel", "TRUE"},
        {"View.Show Hints", "Show Hints", "TRUE"},
        {"Internet.UseProxy", "UseProxy", "TRUE"},
        {"Internet.ProxyHost", "ProxyHost", "proxy.example"},
        {"Internet.ProxyPort", "ProxyPort", "8080"},
        {"Internet.ProxyUser", "ProxyUser", "bob"},
        {"Internet.ProxyPass", "ProxyPass", "pr0xy secret", true},
        {"Monitor.UpServers", "UpServers", "a.example\r\nb.example"},
        {"Monitor.ICFOverride", "ICFOverride", "TRUE"},
        {"Monitor.ICFInterval", "ICFInterval", "1000000"},
        {"Monitor.ICFAlerts", "ICFAlerts", "TRUE"},
        {"Mail.SMTPHost", "SMTPHost", "mail.example"},
        {"Mail.SMTPPort", "SMTPPort", "2525"},
        {"Mail.SMTPUser", "SMTPUser", "alice"},
        {"Mail.SMTPPass", "SMTPPass", "m@il secret", true},
        {"Mail.SMTPSSL", "SMTPSSL", "TRUE"},
        {"Mail.Sender", "Sender", "wardlark@example.com"},
        {"Mail.Recipient", "Recipient", "ops@example.com, oncall@example.org"},
        {"Mail.Short Message", "Short Message", "TRUE"},
        {"Launch.LOF", "LOF", "TRUE"},
        {"Launch.LOF Filename", "LOF Filename", "/usr/local/bin/page-me failed"},
        {"Launch.LOR", "LOR", "TRUE"},
        {"Launch.LOR Filename", "LOR Filename", "https://status.example/restored"},
        {"Logs.Enable Logging", "Enable Logging", "TRUE"},
        {"Logs.Log Filename", "Log Filename", "%Name%-%Date%.log"},
        {"Logs.Failure Log Template", "Failure Log Template", "%Time% FAILED %Reason%"},
        {"Logs.Success Log Template", "Success Log Template", "%Time% ok"},
        {"Logs.Log Only Restores", "Log Only Restores", "TRUE"},
        {"Updates.Check For Updates", "Check For Updates", "TRUE"},
        {"Updates.On Update Action", "On Update Action", "Notify", false, "TRUE"},
        {"Updates.Update Optional", "Update Optional", "TRUE"},
    };
}

// Fresh per test: gtest builds a new fixture for each TEST_F, so no settings, files or environment
// change carries over.
class Preferences : public ::testing::Test
{
protected:
    // Each dialog gets a context whose DataFolder is the temporary folder, so files the dialog
    // writes, such as sounds.dat, are found there.
    TPreferencesContext Context() const
    {
        TPreferencesContext context;
        context.DataFolder = folder_.Path();
        return context;
    }

    test::TTempFolder folder_;
    // Declared after folder_, so the folder's path exists when the variable is set, and members
    // are destroyed in reverse order, config_ before folder_.
    test::TScopedEnvironment config_{"XDG_CONFIG_HOME", folder_.Path() + "config"};
    // Starts empty, so each key the dialog reads is missing unless a test writes it first.
    TOptionsList globals_;
};

// Sets every control in the table, confirms with Ctrl+Return, checks each key, then opens a second
// dialog on the same settings and checks it shows the same values.
TEST_F(Preferences, EveryControlWritesItsKeyOnOkAndShowsItWhenOpenedAgain)
{
    const std::vector<TControlCase> cases = ControlCases();
    {
        // The dialog lives in its own scope and is destroyed before the keys are read, so the
        // reads only see what OK wrote.
        TDlgPreferences dialog(nullptr, globals_, Context());
        ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
        TDialogDriver driver(&dialog);
        for (const TControlCase& c : cases)
        {
            QWidget* control = dialog.findChild<QWidget*>(QLatin1String(c.control));
            ASSERT_NE(control, nullptr) << c.control;
            // Controls that show another form than the stored one, here only "Updates.On Update
            // Action", are set to that shown form.
            SetControl(driver, &dialog, QLatin1String(c.control), c.shown != nullptr ? c.shown : c.stored);
        }
        // Ctrl+Return confirms the dialog; the assert on the next line shows it was taken as OK
        // and not ignored.
        QTest::keyClick(&dialog, Qt::Key_Return, Qt::ControlModifier);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
    }
    for (const TControlCase& c : cases)
    {
        if (c.password)
        {
            EXPECT_EQ(globals_.ReadPassword(c.key), c.stored) << c.key;
            // The raw text differing from the clear password shows the key is stored in an encoded
            // form.
            EXPECT_NE(globals_.ReadString(c.key), c.stored) << c.key << " is stored in clear text";
        }
        else
            EXPECT_EQ(globals_.ReadString(c.key), c.stored) << c.key;
    }

    // Never shown: the values are loaded at construction, so Shown already reflects the settings
    // on a hidden dialog.
    TDlgPreferences again(nullptr, globals_, Context());
    for (const TControlCase& c : cases)
        EXPECT_EQ(Shown(again.findChild<QWidget*>(QLatin1String(c.control))), c.shown != nullptr ? c.shown : c.stored)
            << c.control;
    // Both password edits must hide what they hold even after a reload.
    auto* password = again.findChild<QLineEdit*>(QStringLiteral("Mail.SMTPPass"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(again.findChild<QLineEdit*>(QStringLiteral("Internet.ProxyPass"))->echoMode(), QLineEdit::Password);
}

TEST_F(Preferences, MissingKeysShowTheDialogDefaultsAndOkWritesThem)
{
    // An icon set outside the list falls back to "Aero", which the table expects the combo to show
    // and OK to write.
    globals_.WriteString(gs::kIconsSet, "Classic"); // not one of the four sets
    TDlgPreferences dialog(nullptr, globals_, Context());
    // With no keys stored these are the values the dialog puts in its controls; OK then writes
    // several of them as real keys.
    const std::map<std::string, std::string> shown = {
        {"Internet.ProxyPort", "3128"}, {"Mail.SMTPPort", "25"},        {"Monitor.ICFInterval", "600"},
        {"Internet.Direct", "TRUE"},    {"Internet.UseProxy", "FALSE"}, {"Updates.AutoInstall", "TRUE"},
        {"View.IconsSet", "Aero"},      {"Sound.Count", "1"},           {"Sound.Interval", "10"},
        {"Sound.CountMode", "TRUE"},    {"Sound.Forever", "FALSE"},     {"View.Skin", skins::kNeutralSkin},
        {"Mail.SMTPHost", ""},          {"View.Show Hints", "FALSE"},
    };
    for (const auto& [control, value] : shown)
        EXPECT_EQ(Shown(dialog.findChild<QWidget*>(Q(control))), value) << control;
    dialog.accept();
    EXPECT_EQ(globals_.ReadString("ProxyPort"), "3128");
    EXPECT_EQ(globals_.ReadString("SMTPPort"), "25");
    EXPECT_EQ(globals_.ReadString("ICFInterval"), "600");
    EXPECT_EQ(globals_.ReadString("UseProxy"), "FALSE");
    // Four fields separated by "|", the last being the sound file, empty here; the second and
    // third fields hold the count of 1 and interval of 10 shown above.
    EXPECT_EQ(globals_.ReadString("Sound_Default"), "1|1|10|");
    EXPECT_EQ(globals_.ReadString("IconsSet"), "Aero");
    // The update action defaults to automatic install ("Updates.AutoInstall" is TRUE above), and
    // for install the key is not kept.
    EXPECT_FALSE(globals_.HasName("On Update Action")); // install: the key is removed
}

TEST_F(Preferences, SoundDefaultIsReadAndWrittenInItsFourFields)
{
    const std::string wav = folder_.File("Bell Tone.wav");
    // The file must exist: the "missing.wav" case below shows a path to no file is shown and
    // written as empty.
    std::ofstream(wav) << "RIFF";
    struct TCase
    {
        std::string stored;
        bool forever;
        int count;
        int interval;
        std::string file;   // shown
        std::string writes; // after OK without changes
    };
    // Fields are "1|count|interval|file". A count of 0 or below shows as the Forever button and is
    // written back as 0 (-4 becomes 0); an interval below range or unreadable shows and writes 10
    // (-3 becomes 10); an unreadable count shows 1; short or empty text takes these defaults for
    // the missing fields.
    const TCase cases[] = {
        {"1|0|30|" + wav, true, 1, 30, wav, "1|0|30|" + wav},
        {"1|-4|5|" + wav, true, 1, 5, wav, "1|0|5|" + wav},
        {"1|7|-3|" + wav, false, 7, 10, wav, "1|7|10|" + wav},
        {"1|x|y|" + folder_.File("missing.wav"), false, 1, 10, "", "1|1|10|"},
        {"1|2", false, 2, 10, "", "1|2|10|"},
        {"", false, 1, 10, "", "1|1|10|"},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.stored);
        globals_.WriteString(gs::kSoundDefault, c.stored);
        // Opens on page 3, the sound page, by the index the constructor takes.
        TDlgPreferences dialog(nullptr, globals_, Context(), 3);
        EXPECT_EQ(Shown(dialog.findChild<QWidget*>(QStringLiteral("Sound.Forever"))), c.forever ? "TRUE" : "FALSE");
        EXPECT_EQ(Shown(dialog.findChild<QWidget*>(QStringLiteral("Sound.Count"))), std::to_string(c.count));
        EXPECT_EQ(Shown(dialog.findChild<QWidget*>(QStringLiteral("Sound.Interval"))), std::to_string(c.interval));
        EXPECT_EQ(Shown(dialog.findChild<QWidget*>(QStringLiteral("Sound.File"))), c.file);
        dialog.accept();
        EXPECT_EQ(globals_.ReadString(gs::kSoundDefault), c.writes);
    }
    // The stored file joined the known sound files.
    EXPECT_NE(test::ReadWholeFile(folder_.File("sounds.dat")).find(wav + "\r\n"), std::string::npos);
}

TEST_F(Preferences, CancelWritesNothingAndUndoesSkinAndIconSet)
{
    globals_.WriteString(gs::kSMTPHost, "before.example");
    globals_.WriteString(gs::kIconsSet, "Modern");
    globals_.WriteBool(gs::kDisableSkins, true);
    // A snapshot of the whole settings text, compared after Cancel so that no key at all may
    // change, including DisableSkins and IconsSet.
    const std::string before = globals_.Text();
    const QString styleBefore = QApplication::style()->name();
    QString otherStyle;
    // Picks any installed style other than the current one, so the skin change below is a real
    // switch.
    for (const QString& key : QStyleFactory::keys())
        if (key.compare(styleBefore, Qt::CaseInsensitive) != 0)
            otherStyle = key;
    ASSERT_FALSE(otherStyle.isEmpty()) << "this Qt offers a single style";

    TDlgPreferences dialog(nullptr, globals_, Context(), 0);
    ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
    TDialogDriver driver(&dialog);
    auto* iconSet = driver.Find<QComboBox>(QStringLiteral("View.IconsSet"));
    EXPECT_EQ(iconSet->currentText(), QStringLiteral("Modern"));
    iconSet->setCurrentText(QStringLiteral("Plastic XP"));
    // The icon set is written at once, while the dialog is open, so Cancel has to restore the old
    // value.
    EXPECT_EQ(globals_.ReadString(gs::kIconsSet), "Plastic XP"); // applied at once
    auto* skin = driver.Find<QComboBox>(QStringLiteral("View.Skin"));
    skin->setCurrentText(otherStyle);
    EXPECT_EQ(QApplication::style()->name().toLower(), otherStyle.toLower()); // applied at once
    // Picking a skin unticks "Disable skins", which was stored as TRUE; Cancel must not keep that
    // change either.
    EXPECT_FALSE(driver.Find<QCheckBox>(QStringLiteral("View.DisableSkins"))->isChecked());
    SetControl(driver, &dialog, QStringLiteral("Mail.SMTPHost"), "after.example");
    SetControl(driver, &dialog, QStringLiteral("Logs.Enable Logging"), "TRUE");
    // Escape cancels; SMTPHost and Enable Logging were edited too, and neither may reach the
    // settings.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(globals_.Text(), before);
    EXPECT_EQ(QApplication::style()->name().toLower(), styleBefore.toLower());
    // After Cancel the skin module reports the neutral skin again, along with the style restored
    // above.
    EXPECT_EQ(skins::CurrentSkin(), QLatin1String(skins::kNeutralSkin));
}

TEST_F(Preferences, OpensOnTheAskedPageAndTheTreeSwitchesPages)
{
    // Start of each page's header text, indexed by page number.
    const char* const headers[] = {"Configure the program's view",        "Configure how Wardlark connects",
                                   "Specify how Wardlark should differ",  "Specify the settings for the sound",
                                   "Specify the settings for the e-mail", "Specify the applications, files",
                                   "Specify the default logging",         "Enable the \"Automatic Updates\""};
    // -1 and 8 are outside the eight pages and must open page 0, as the shown value on the next
    // line computes.
    for (int page : {0, 1, 2, 3, 4, 5, 6, 7, -1, 8})
    {
        TDlgPreferences dialog(nullptr, globals_, Context(), page);
        const int shown = page >= 0 && page < 8 ? page : 0;
        EXPECT_EQ(dialog.CurrentPage(), shown) << page;
        EXPECT_TRUE(dialog.HeaderText().startsWith(QLatin1String(headers[shown]))) << page;
        // The tree entry's text matches the page widget's object name, so tree and stack agree on
        // which page is current.
        EXPECT_EQ(dialog.findChild<QTreeWidget*>(QStringLiteral("Sections"))->currentItem()->text(0),
                  dialog.findChild<QStackedWidget*>(QStringLiteral("Pages"))->currentWidget()->objectName());
    }
    TDlgPreferences dialog(nullptr, globals_, Context(), 0);
    auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("Sections"));
    // Choosing the seventh tree entry (index 6) switches the stack to the logging page, as a click
    // on it would.
    tree->setCurrentItem(tree->topLevelItem(6));
    EXPECT_EQ(dialog.CurrentPage(), 6);
    EXPECT_TRUE(dialog.HeaderText().startsWith(QLatin1String(headers[6])));
}

TEST_F(Preferences, AutostartBoxWritesAndRemovesTheEntryForThisProgram)
{
    TPreferencesContext context = Context();
    // A path with a space, so the autostart entry must keep it whole to match.
    context.ProgramPath = "/opt/Wardlark Test/Wardlark";
    {
        TDlgPreferences dialog(nullptr, globals_, context);
        auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("View.Autostart"));
        EXPECT_FALSE(box->isChecked());
        box->setChecked(true);
        dialog.accept();
    }
    // OK with the box ticked created an autostart entry that runs exactly this program path.
    EXPECT_TRUE(AutostartRunsProgram(context.ProgramPath));
    {
        // An entry for another program is not this one's.
        TPreferencesContext other = context;
        // Same settings, different program path: the existing entry does not count as ticked.
        other.ProgramPath = "/usr/bin/Wardlark";
        TDlgPreferences dialog(nullptr, globals_, other);
        EXPECT_FALSE(dialog.findChild<QCheckBox*>(QStringLiteral("View.Autostart"))->isChecked());
    }
    {
        TDlgPreferences dialog(nullptr, globals_, context);
        auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("View.Autostart"));
        EXPECT_TRUE(box->isChecked());
        box->setChecked(false);
        dialog.reject(); // Cancel leaves the entry
        EXPECT_TRUE(AutostartRunsProgram(context.ProgramPath));
    }
    {
        TDlgPreferences dialog(nullptr, globals_, context);
        dialog.findChild<QCheckBox*>(QStringLiteral("View.Autostart"))->setChecked(false);
        dialog.accept();
    }
    // Unticking and confirming removes the whole entry file, not just its command.
    EXPECT_FALSE(std::filesystem::exists(AutostartEntryPath()));
}

TEST_F(Preferences, ServiceBoxGoesThroughTheServiceCalls)
{
    {
        // Without them the service is not available.
        TDlgPreferences dialog(nullptr, globals_, Context());
        auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("View.Service"));
        // With no service hooks in the context, the box is disabled, unticked, and its tooltip
        // says why.
        EXPECT_FALSE(box->isEnabled());
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(box->toolTip().isEmpty());
        dialog.accept();
    }
    std::vector<bool> calls;
    bool running = false;
    TPreferencesContext context = Context();
    context.IsServiceRunning = [&] { return running; };
    // Records each requested state in order; returning false stands for a call that failed for
    // lack of rights, and the dialog must still close as accepted.
    context.SetRunAsService = [&](bool on, std::string*)
    {
        calls.push_back(on);
        return false; // no rights: confirming still succeeds
    };
    {
        // Unticked, OK removes the service even when it never ran.
        TDlgPreferences dialog(nullptr, globals_, context);
        EXPECT_FALSE(dialog.findChild<QCheckBox*>(QStringLiteral("View.Service"))->isChecked());
        dialog.accept();
        // OK with the box unticked calls SetRunAsService(false) even though the service was never
        // running.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    running = true;
    {
        TDlgPreferences dialog(nullptr, globals_, context);
        // IsServiceRunning returning true ticks the box, and OK then calls SetRunAsService(true).
        EXPECT_TRUE(dialog.findChild<QCheckBox*>(QStringLiteral("View.Service"))->isChecked());
        dialog.accept();
    }
    {
        TDlgPreferences dialog(nullptr, globals_, context);
        dialog.reject(); // Cancel leaves the service alone
    }
    // One call per OK, in order, and none for the Cancel: false from the first OK, true from the
    // second.
    EXPECT_EQ(calls, (std::vector<bool>{false, true}));
}

TEST_F(Preferences, TestMessageReachesARealMailServerWithTheValuesOnThePage)
{
    test::TSmtpServer server({});
    ASSERT_TRUE(server.Ok()) << server.Error();
    // An unusable stored host proves the test message uses the page's values; Cancel later must
    // leave it stored.
    globals_.WriteString(gs::kSMTPHost, "stored.invalid"); // the page's values are used, not these
    TDlgPreferences dialog(nullptr, globals_, Context(), 4);
    ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
    TDialogDriver driver(&dialog);
    TMessageCatcher catcher;

    // Checks before anything is sent.
    SetControl(driver, &dialog, QStringLiteral("Mail.SMTPHost"), "");
    // An empty host is caught before any connection is tried, and no mail test is left running.
    driver.Click(QStringLiteral("Mail.Test"));
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return catcher.Texts().size() == 1; }));
    EXPECT_EQ(catcher.Texts().last(), QStringLiteral("Please specify the SMTP server"));
    EXPECT_FALSE(dialog.MailTestRunning());

    SetControl(driver, &dialog, QStringLiteral("Mail.SMTPHost"), "127.0.0.1");
    // Points the page at the local SMTP server's port; its port text goes into the spin box.
    SetControl(driver, &dialog, QStringLiteral("Mail.SMTPPort"), server.Port());
    SetControl(driver, &dialog, QStringLiteral("Mail.Sender"), "wardlark@example.com");
    SetControl(driver, &dialog, QStringLiteral("Mail.Recipient"), "ops@example.com");
    driver.Click(QStringLiteral("Mail.Test"));
    // The send runs while events are processed, so the loop waits up to 30000 for the second
    // message box.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return catcher.Texts().size() == 2; }, 30000));
    EXPECT_EQ(catcher.Texts().last(), QStringLiteral("The test message was sent successfully."));
    const std::vector<std::string> messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u) << server.Log();
    const auto parsed = test::ParseMimeMessage(messages[0]);
    EXPECT_EQ(parsed.at("from"), "wardlark@example.com");
    EXPECT_EQ(parsed.at("to"), "ops@example.com");
    EXPECT_EQ(parsed.at("subject"), "Wardlark test message");

    // A refused connection is reported, not taken for success.
    SetControl(driver, &dialog, QStringLiteral("Mail.SMTPPort"), "1");
    driver.Click(QStringLiteral("Mail.Test"));
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return catcher.Texts().size() == 3; }, 30000));
    EXPECT_TRUE(catcher.Texts().last().startsWith(QStringLiteral("The test message could not be sent:")))
        << catcher.Texts().last().toStdString();
    dialog.reject();
    EXPECT_EQ(globals_.ReadString(gs::kSMTPHost), "stored.invalid");
}

// The main window opens the dialog on the page of the menu entry; OK applies the settings to
// the window at once and saves them where a new start reads them.
TEST_F(Preferences, MainWindowOpensThePageAppliesAndSavesTheSettings)
{
    TQtDispatcher dispatcher;
    TfrmMain::TStartOptions options;
    options.DataFolder = folder_.Path();
    // No tray, so the main window itself is shown and can be checked for visibility.
    options.UseTray = false;
    globals_.WriteBool(gs::kShowFiltersPanel, true);
    auto window = std::make_unique<TfrmMain>(dispatcher, globals_, options);
    window->StartUp();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return window->isVisible(); }));
    QWidget* filters = window->findChild<QWidget*>(QStringLiteral("FilterPanel"));
    ASSERT_TRUE(filters->isVisible());

    int page = -1;
    // The callback runs when a preferences dialog goes modal, sets three fields and clicks OK from
    // inside that modal loop.
    test::TWhenModal<TDlgPreferences> drive(
        [&](TDlgPreferences* dialog)
        {
            page = dialog->CurrentPage();
            TDialogDriver driver(dialog);
            SetControl(driver, dialog, QStringLiteral("Mail.SMTPHost"), "smtp.example");
            SetControl(driver, dialog, QStringLiteral("Mail.SMTPPass"), "n0t in clear");
            SetControl(driver, dialog, QStringLiteral("View.ShowFiltersPanel"), "FALSE");
            driver.Click(QStringLiteral("OK"));
        });
    // The page-4 menu action opens the dialog on the mail page, which the callback records.
    window->Action("actPreferencesPage4")->trigger();
    ASSERT_TRUE(drive.Fired());
    EXPECT_EQ(page, 4);
    // The filter panel hides as soon as OK is clicked, without a restart.
    EXPECT_FALSE(filters->isVisible());

    const std::string file = test::ReadWholeFile(folder_.File("config.dat"));
    // The saved file must not hold the SMTP password in clear text, while ReadPassword below still
    // recovers it.
    EXPECT_EQ(file.find("n0t in clear"), std::string::npos);
    TOptionsList reloaded;
    LoadSettingsFile(reloaded, folder_.File("config.dat"));
    EXPECT_EQ(reloaded.ReadString(gs::kSMTPHost), "smtp.example");
    EXPECT_EQ(reloaded.ReadPassword(gs::kSMTPPass), "n0t in clear");
    EXPECT_EQ(reloaded.ReadString(gs::kShowFiltersPanel), "FALSE");
    // Destroys the window before the second load, so the check reads only what is on disk.
    window.reset();

    // A new start shows the saved values.
    TOptionsList restarted;
    LoadSettingsFile(restarted, folder_.File("config.dat"));
    TDlgPreferences dialog(nullptr, restarted, Context());
    EXPECT_EQ(Shown(dialog.findChild<QWidget*>(QStringLiteral("Mail.SMTPHost"))), "smtp.example");
    EXPECT_EQ(Shown(dialog.findChild<QWidget*>(QStringLiteral("Mail.SMTPPass"))), "n0t in clear");
}

} // namespace
} // namespace wardlark
