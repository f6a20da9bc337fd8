/*
 * Drives the maintenance-window editor and the report editor against the records they edit: each
 * dialog is built on a TMaintenance or TReport with an edit flag and a clone flag, and writes to
 * the record only when it is accepted. The checks cover the titles for add, edit and clone, the
 * defaults written in add mode, the validation messages with the page and focus they leave, and
 * how times (fractions of a day), day and month bit masks and the ordinal weekday text are stored.
 * The last test of each group puts an editor-made record into a real TProject and waits for the
 * scheduler or the report run to act on it.
 */
#include "ui/unitDlgSchedules.h"

#include "project/unitProject.h"
#include "reports/unitMaintenance.h"
#include "reports/unitReport.h"
#include "support/unitDateRoutines.h"
#include "testFixtures.h"
#include "ui/unitQtDispatcher.h"
#include "uiDialogDriver.h"
#include "uiTestSupport.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QMenu>
#include <QTimeEdit>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace wardlark
{
namespace
{

using test::TDialogDriver;
using test::TMessageCatcher;

// Turns UTF-8 test text into the QString the Qt calls take.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Drops the fractional time of day from Now(), leaving the day number that start dates and
// LastRunDay are compared with.
double Today()
{
    return std::floor(Now());
}

QTimeEdit* TimeBox(QWidget* dialog, const char* name)
{
    return dialog->findChild<QTimeEdit*>(QLatin1String(name));
}

QComboBox* Combo(QWidget* dialog, const char* name)
{
    return dialog->findChild<QComboBox*>(QLatin1String(name));
}

// Returns the tab label, not its index, so the cases can name pages such as "General" or
// "Delivery".
QString CurrentPage(QWidget* dialog)
{
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("Pages"));
    return tabs->tabText(tabs->currentIndex());
}

// A window with every recurrence field away from its default.
void FillMaintenance(TMaintenance& window)
{
    window.Name = "MNT";
    window.Title = "Nightly backup";
    window.StartDate = Today() - 3;
    // Times are fractions of a day: 01:30 is 90 minutes, 90 / 1440 = 0.0625.
    window.StartTime = (1 * 60 + 30) / 1440.0;
    window.EndTime = (2 * 60 + 45) / 1440.0;
    window.Recurrence = rcMonthly;
    window.DailyMode = dmEveryNDays;
    window.EveryNDays = 12;
    // Week days are bits of a mask; here bits 2 and 6 are set.
    window.WeekDays = (1 << 2) | (1 << 6);
    window.EveryNWeeks = 3;
    window.MonthlyMode = mmOrdinalWeekday;
    window.DayOfMonth = 17;
    // Ordinal and weekday as "ordinal.weekday", in the form the ordinal tests below store and
    // load.
    window.OrdinalWeekday = "4.5";
    // Month bits count from 1, as Month4 maps to 1 << 4 (April) below, so these are January and
    // December.
    window.Months = (1 << 1) | (1 << 12);
    // Monitors are a CR LF list; the editor must leave it as it is in every mode.
    window.SetMonitors("A1\r\nB2");
}

// Compares only the recurrence fields; title, times and monitors are checked apart where a test
// needs them. Taking the base type lets a TMaintenance be compared with a plain TRecurrence
// holding defaults.
void ExpectSameRecurrence(const TRecurrence& a, const TRecurrence& b)
{
    EXPECT_EQ(a.StartDate, b.StartDate);
    EXPECT_EQ(a.Recurrence, b.Recurrence);
    EXPECT_EQ(a.DailyMode, b.DailyMode);
    EXPECT_EQ(a.EveryNDays, b.EveryNDays);
    EXPECT_EQ(a.WeekDays, b.WeekDays);
    EXPECT_EQ(a.EveryNWeeks, b.EveryNWeeks);
    EXPECT_EQ(a.MonthlyMode, b.MonthlyMode);
    EXPECT_EQ(a.DayOfMonth, b.DayOfMonth);
    EXPECT_EQ(a.OrdinalWeekday, b.OrdinalWeekday);
    EXPECT_EQ(a.Months, b.Months);
}

// --- maintenance editor ------------------------------------------------------------------------

TEST(MaintenanceEditor, AddModeWritesTheDefaultsOverWhateverTheRecordHeld)
{
    TMaintenance window;
    FillMaintenance(window);
    // Neither edit nor clone: the add title, and all the filled-in rule fields are ignored.
    TDlgMaintenance dialog(nullptr, window, false, false);
    EXPECT_EQ(dialog.windowTitle(), "Add Maintenance Interval");
    dialog.show();
    EXPECT_FALSE(dialog.findChild<QWidget*>(QStringLiteral("DailyPanel"))->isVisible());
    TDialogDriver(&dialog).Click(QStringLiteral("OK"));
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // A default recurrence with today's start date is what add mode writes, whatever the record
    // held before.
    TRecurrence defaults;
    defaults.StartDate = Today();
    ExpectSameRecurrence(window, defaults);
    EXPECT_EQ(window.Title, "");
    // Both times take the current time of day, so the window starts empty.
    EXPECT_NEAR(window.StartTime, window.EndTime, 1e-9); // both the current time of day
    EXPECT_EQ(window.Monitors(), "A1\r\nB2");            // monitors are attached elsewhere
}

TEST(MaintenanceEditor, EditWritesBackWhatItLoadedAndCancelLeavesTheRecord)
{
    TMaintenance window;
    FillMaintenance(window);
    {
        // Edit and clone both set gives the clone title; the fields still load from the record.
        TDlgMaintenance dialog(nullptr, window, true, true);
        EXPECT_EQ(dialog.windowTitle(), "Clone Maintenance Interval");
        dialog.show();
        TDialogDriver driver(&dialog);
        EXPECT_EQ(driver.Text(QStringLiteral("Name")), "Nightly backup");
        driver.Type(QStringLiteral("Name"), QStringLiteral("changed"));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(window.Title, "Nightly backup");
    }
    // A copy of the record before an unchanged OK, so every loaded field can be compared with what
    // was written back.
    TMaintenance before;
    before.Assign(window);
    TDlgMaintenance dialog(nullptr, window, true, false);
    EXPECT_EQ(dialog.windowTitle(), "Edit Maintenance Interval");
    ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
    // The record is monthly, so the monthly panel is the one shown on load.
    EXPECT_TRUE(dialog.findChild<QWidget*>(QStringLiteral("MonthlyPanel"))->isVisible());
    // Ctrl+Enter from inside a box presses OK.
    dialog.findChild<QLineEdit*>(QStringLiteral("Name"))->setFocus();
    // The key goes to the focused line edit, not to the dialog, to show Ctrl+Return still reaches
    // OK.
    QTest::keyClick(dialog.findChild<QLineEdit*>(QStringLiteral("Name")), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    ExpectSameRecurrence(window, before);
    EXPECT_EQ(window.Title, before.Title);
    EXPECT_NEAR(window.StartTime, before.StartTime, 1e-9);
    EXPECT_NEAR(window.EndTime, before.EndTime, 1e-9);
}

TEST(MaintenanceEditor, RulesThatMatchNoDateCannotBeConfirmed)
{
    struct TCase
    {
        int recurrence;
        const char* message;
    };
    // Weekly and monthly rules with empty day or month sets, as a fresh record has, match no date.
    for (const TCase& c :
         {TCase{rcWeekly, "Please select the days of the week"}, TCase{rcMonthly, "Please select the months"}})
    {
        SCOPED_TRACE(c.message);
        TMaintenance window;
        window.Title = "kept";
        TDlgMaintenance dialog(nullptr, window, false, false);
        dialog.show();
        // The recurrence constants double as positions in the combo list.
        Combo(&dialog, "Recurrence")->setCurrentIndex(c.recurrence);
        TDialogDriver driver(&dialog);
        driver.Type(QStringLiteral("Name"), QStringLiteral("new"));
        {
            TMessageCatcher messages;
            driver.Click(QStringLiteral("OK"));
            // Exactly one message and the dialog stays open, with nothing written to the record.
            ASSERT_EQ(messages.Texts(), QStringList(QLatin1String(c.message)));
        }
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(window.Title, "kept");
        // The same rule as a daily one passes and keeps the empty sets.
        Combo(&dialog, "Recurrence")->setCurrentIndex(rcDaily);
        driver.Click(QStringLiteral("OK"));
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(window.Recurrence, rcDaily);
        EXPECT_EQ(window.WeekDays, 0);
        EXPECT_EQ(window.Months, 0);
        EXPECT_EQ(window.Title, "new");
    }
}

TEST(MaintenanceEditor, TimePickersNeverLetTheWindowEndBeforeItStarts)
{
    TMaintenance window;
    TDlgMaintenance dialog(nullptr, window, false, false);
    QTimeEdit* start = TimeBox(&dialog, "StartTime");
    QTimeEdit* end = TimeBox(&dialog, "EndTime");
    start->setTime(QTime(8, 0));
    end->setTime(QTime(9, 0));
    // Moving the start past the end drags the end along to the same time.
    start->setTime(QTime(10, 0));
    EXPECT_EQ(end->time(), QTime(10, 0));
    // Moving the end before the start pulls the start back to it.
    end->setTime(QTime(7, 15));
    EXPECT_EQ(start->time(), QTime(7, 15));
    // A later end leaves the start where it is.
    end->setTime(QTime(23, 30));
    EXPECT_EQ(start->time(), QTime(7, 15));
    dialog.accept();
    // 07:15 is 435 minutes, stored as 435 / 1440.
    EXPECT_NEAR(window.StartTime, (7 * 60 + 15) / 1440.0, 1e-12);
    EXPECT_NEAR(window.EndTime, (23 * 60 + 30) / 1440.0, 1e-12);
}

TEST(MaintenanceEditor, MonthlyDayAndOrdinalWeekdayAreStoredAsTheRecordHoldsThem)
{
    TMaintenance window;
    TDlgMaintenance dialog(nullptr, window, false, false);
    ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
    Combo(&dialog, "Recurrence")->setCurrentIndex(rcMonthly);
    auto* day = dialog.findChild<QSpinBox*>(QStringLiteral("DayOfMonth"));
    auto* last = dialog.findChild<QLineEdit*>(QStringLiteral("LastDayOfMonth"));
    day->setFocus();
    // 32 is one past any real day and switches to a read-only box that shows "last".
    day->setValue(32);
    EXPECT_TRUE(last->isVisible());
    EXPECT_EQ(last->text(), "last");
    EXPECT_FALSE(day->isVisible());
    // Down in the "last" box goes back to day 31 in the number box.
    last->setFocus();
    // Down in the "last" box steps back to 31, swapping the number box in again with focus.
    QTest::keyClick(last, Qt::Key_Down);
    EXPECT_EQ(day->value(), 31);
    EXPECT_FALSE(last->isVisible());
    EXPECT_TRUE(day->hasFocus());
    day->setValue(32);
    dialog.findChild<QCheckBox*>(QStringLiteral("Month4"))->setChecked(true);
    TDialogDriver(&dialog).Click(QStringLiteral("OK"));
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // "last" is stored as day 32, which the description reads as the last day of the month.
    EXPECT_EQ(window.DayOfMonth, 32);
    EXPECT_EQ(window.Months, 1 << 4);
    EXPECT_EQ(window.RecurrenceText(), "The last day of April");

    struct TOrdinalCase
    {
        int ordinal, weekday; // list positions
        std::string stored;
    };
    // Positions are stored as position + 1, except the sixth ordinal entry ("last"), which is
    // stored as 0: positions 5 and 6 give "0.7", 2 and 2 give "3.3", 4 and 0 give "5.1".
    for (const TOrdinalCase& c : {TOrdinalCase{5, 6, "0.7"}, TOrdinalCase{2, 2, "3.3"}, TOrdinalCase{4, 0, "5.1"}})
    {
        TMaintenance record;
        TDlgMaintenance editor(nullptr, record, false, false);
        Combo(&editor, "Recurrence")->setCurrentIndex(rcMonthly);
        editor.findChild<QRadioButton*>(QStringLiteral("MonthlyThe"))->setChecked(true);
        // A month is ticked so the monthly rule passes the month check on accept.
        editor.findChild<QCheckBox*>(QStringLiteral("Month1"))->setChecked(true);
        Combo(&editor, "Ordinal")->setCurrentIndex(c.ordinal);
        Combo(&editor, "Weekday")->setCurrentIndex(c.weekday);
        editor.accept();
        EXPECT_EQ(record.OrdinalWeekday, c.stored);
        EXPECT_EQ(record.MonthlyMode, mmOrdinalWeekday);
    }
    // Loading reads the parts back; unreadable parts count as 1, zero and below as "last".
    struct TLoadCase
    {
        std::string stored;
        QString ordinal, weekday;
    };
    // "-2.9" shows how out-of-range parts load: an ordinal below 1 as "last", weekday 9 as Monday;
    // empty text loads as first Monday.
    for (const TLoadCase& c :
         {TLoadCase{"0.7", "last", "Sunday"}, TLoadCase{"3.3", "third", "Wednesday"},
          TLoadCase{"x.y", "first", "Monday"}, TLoadCase{"-2.9", "last", "Monday"}, TLoadCase{"", "first", "Monday"}})
    {
        SCOPED_TRACE(c.stored);
        TMaintenance record;
        record.OrdinalWeekday = c.stored;
        TDlgMaintenance editor(nullptr, record, true, false);
        EXPECT_EQ(Combo(&editor, "Ordinal")->currentText(), c.ordinal);
        EXPECT_EQ(Combo(&editor, "Weekday")->currentText(), c.weekday);
    }
}

TEST(MaintenanceEditor, AWindowMadeInTheEditorSuspendsARealMonitor)
{
    // The window below runs from 00:00 to 23:59, so near midnight the tick could fall outside it.
    if (QTime::currentTime() >= QTime(23, 58, 50))
        GTEST_SKIP() << "the whole-day window made below ends at 23:59";
    test::TTempFolder folder;
    TQtDispatcher dispatcher;
    TOptionsList globals;
    TProject project(dispatcher, folder.Path(), globals);
    auto monitor = std::make_unique<TWardlark>();
    monitor->AssignNewIdentity();
    monitor->Type = mtCustom;
    monitor->TypeOptions[mtCustom] = "Host=127.0.0.1\r\nPort=1";
    // The project takes ownership of the monitor; `added` is only a view used to read its status.
    TWardlark* added = project.AddMonitor(std::move(monitor));

    auto window = std::make_unique<TMaintenance>();
    window->Name = "MNT-TEST";
    {
        TDlgMaintenance dialog(nullptr, *window, false, false);
        TimeBox(&dialog, "StartTime")->setTime(QTime(0, 0));
        TimeBox(&dialog, "EndTime")->setTime(QTime(23, 59));
        Combo(&dialog, "Recurrence")->setCurrentIndex(rcDaily);
        // Accepting writes the times and the daily rule picked in the pickers into the record.
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
    }
    window->SetMonitorList({added->Name}); // what the maintenance list's check box does
    project.Maintenances().Add(std::move(window));
    ASSERT_TRUE(project.SaveMaintenances());
    // One scheduler pass with the window active puts the monitor into maintenance and starts no
    // check for it.
    project.SchedulerTick();
    EXPECT_EQ(added->Status, msMaintenance);
    EXPECT_EQ(added->InProgress, 0);
    EXPECT_EQ(project.WorkerCount(), 0U);

    // The window was saved as the editor wrote it.
    TMaintenanceList stored(true);
    // Loads the saved file into a separate list to compare what was stored with what the editor
    // wrote.
    stored.LoadFromFile(folder.File("maintenances.dat"), 1, 0);
    ASSERT_EQ(stored.Count(), 1);
    EXPECT_EQ(stored.Maintenance(0)->Recurrence, rcDaily);
    EXPECT_NEAR(stored.Maintenance(0)->EndTime, (23 * 60 + 59) / 1440.0, 1e-9);
}

// --- report editor ---------------------------------------------------------------------------

TEST(ReportEditor, AddModeDefaultsAndThePeriodDaysBox)
{
    // Enabled and Period are set away from the add-mode defaults so overwriting them shows; the
    // last-run fields must survive.
    TReport report;
    report.Enabled = false;
    report.Period = "Yesterday";
    report.LastRunDay = 44000;
    report.LastRunLog = "0|0|Generating report.";
    TDlgReport dialog(nullptr, report, false, false);
    EXPECT_EQ(dialog.windowTitle(), "Add Report");
    dialog.show();
    TDialogDriver driver(&dialog);
    auto* period = Combo(&dialog, "Period");
    auto* days = dialog.findChild<QSpinBox*>(QStringLiteral("PreviousDays"));
    // The days box sits on another page; bringing that page up makes its visibility meaningful.
    TDialogDriver::ShowPageOf(period);
    EXPECT_FALSE(days->isVisible());
    // The last period entry is the one that takes a day count, and picking it shows the days box.
    period->setCurrentIndex(period->count() - 1);
    EXPECT_TRUE(days->isVisible());
    days->setValue(7);
    driver.Click(QStringLiteral("OK"));
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(report.Enabled);
    EXPECT_EQ(report.ArchiveName, "report_{{Date}}");
    EXPECT_EQ(report.Subject, "Wardlark Report ({{DateTime}})");
    EXPECT_EQ(report.Message, "Hello,\r\n\r\nPlease see the attached report.\r\n\r\n--\r\nBest regards,\r\n"
                              "  Server monitoring software,\r\nhttps://www.wardlark.example/");
    // The period is stored with the literal "N"; PeriodText puts the day count in its place,
    // giving "7 Previous Days".
    EXPECT_EQ(report.Period, "\"N\" Previous Days");
    EXPECT_EQ(report.PeriodText(), "7 Previous Days");
    EXPECT_EQ(report.StartDate, Today());
    EXPECT_EQ(report.Recurrence, rcOneTime);
    EXPECT_FALSE(report.SaveReport);
    EXPECT_FALSE(report.SendReport);
    EXPECT_EQ(report.LastRunDay, 44000); // never the editor's business
    EXPECT_EQ(report.LastRunLog, "0|0|Generating report.");
}

TEST(ReportEditor, EditLoadsEveryFieldAndAnUnknownPeriodShowsToday)
{
    TReport report;
    report.Title = "Weekly summary";
    report.Enabled = true;
    report.ArchiveName = "weekly_{{WeekOfYear}}";
    report.StartDate = Today() - 10;
    report.Time = (6 * 60 + 5) / 1440.0;
    report.Recurrence = rcWeekly;
    report.WeekDays = 1 << 1;
    report.EveryNWeeks = 2;
    // A period the list does not know loads as "Today", and OK writes "Today" back.
    report.Period = "Last Century";
    report.SaveReport = true;
    report.SaveFolder = "/";
    report.SendReport = true;
    report.Recipients = "ops@example.com";
    report.Subject = "S";
    report.Message = "line 1\r\nline 2";
    TDlgReport dialog(nullptr, report, true, false);
    EXPECT_EQ(dialog.windowTitle(), "Edit Report");
    EXPECT_EQ(Combo(&dialog, "Period")->currentText(), "Today");
    // Stored CR LF breaks show as LF in the edit and are written back as CR LF.
    EXPECT_EQ(dialog.findChild<QPlainTextEdit*>(QStringLiteral("Message"))->toPlainText(), "line 1\nline 2");
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(report.Title, "Weekly summary");
    EXPECT_EQ(report.ArchiveName, "weekly_{{WeekOfYear}}");
    EXPECT_EQ(report.StartDate, Today() - 10);
    EXPECT_NEAR(report.Time, (6 * 60 + 5) / 1440.0, 1e-12);
    EXPECT_EQ(report.WeekDays, 1 << 1);
    EXPECT_EQ(report.EveryNWeeks, 2);
    EXPECT_EQ(report.Period, "Today");
    EXPECT_EQ(report.Message, "line 1\r\nline 2");
    EXPECT_EQ(report.Recipients, "ops@example.com");
    EXPECT_EQ(report.SaveFolder, "/");
    TDlgReport clone(nullptr, report, true, true);
    EXPECT_EQ(clone.windowTitle(), "Clone Report");
}

TEST(ReportEditor, ChecksOnOkInOrderWithTheirPagesAndFocus)
{
    test::TTempFolder folder;
    struct TCase
    {
        const char* what;
        std::vector<std::pair<const char*, std::string>> typed;
        std::vector<const char*> ticked;
        int recurrence;
        std::string message; // "" passes
        const char* page;
        const char* focus;
    };
    // Cases list the typed text, the ticked boxes and a rule index; for failures, the one message
    // expected and the page and control left with focus. An empty focus skips the focus check.
    const std::vector<TCase> cases = {
        {"the date alone expands to a name", {{"ArchiveName", "{{Date}}"}}, {}, 0, "", "", ""},
        {"blanks", {{"ArchiveName", "   "}}, {}, 0, "Please specify the archive name", "General", "ArchiveName"},
        {"a macro that expands to nothing",
         {{"ArchiveName", "{{Nothing}}"}},
         {},
         0,
         "Please specify the archive name",
         "General",
         "ArchiveName"},
        {"a colon",
         {{"ArchiveName", "report:{{Date}}"}},
         {},
         0,
         "Filename cannot contain this character: :",
         "General",
         "ArchiveName"},
        {"a slash before a star",
         {{"ArchiveName", "a/b*c"}},
         {},
         0,
         "Filename cannot contain this character: /",
         "General",
         "ArchiveName"},
        {"characters above 127 are fine", {{"ArchiveName", "rapport_\xC3\xA9t\xC3\xA9"}}, {}, 0, "", "", ""},
        {"two addresses", {{"Recipients", "a@example.com, b.c@example.org"}}, {"SendReport"}, 0, "", "", ""},
        {"a comma inside parentheses does not split",
         {{"Recipients", "a@example.com (ops, night)"}},
         {"SendReport"},
         0,
         "\"a@example.com (ops, night)\" is not a valid e-mail address",
         "Delivery",
         "Recipients"},
        {"an empty piece",
         {{"Recipients", "a@example.com,,"}},
         {"SendReport"},
         0,
         "\"\" is not a valid e-mail address",
         "Delivery",
         "Recipients"},
        {"no recipients", {{"Recipients", ""}}, {"SendReport"}, 0, "", "", ""},
        {"recipients are not checked while sending is off", {{"Recipients", "nobody"}}, {}, 0, "", "", ""},
        {"no folder", {{"SaveFolder", ""}}, {"SaveReport"}, 0, "Please specify a valid path", "Delivery", "SaveFolder"},
        {"a folder under a file",
         {{"SaveFolder", folder.Path() + "file/sub"}},
         {"SaveReport"},
         0,
         "Please specify a valid path",
         "Delivery",
         "SaveFolder"},
        {"the archive name is checked before the folder",
         {{"ArchiveName", "?"}, {"SaveFolder", ""}},
         {"SaveReport"},
         0,
         "Filename cannot contain this character: ?",
         "General",
         "ArchiveName"},
        {"a weekly rule without days", {}, {}, rcWeekly, "Please select the days of the week", "Schedule", ""},
        {"a monthly rule without months", {}, {}, rcMonthly, "Please select the months", "Schedule", ""},
    };
    // A regular file named "file", so "file/sub" is a path under a file that cannot be made.
    test::WriteWholeFile(folder.Path() + "file", "x");
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TReport report;
        report.Title = "untouched";
        TDlgReport dialog(nullptr, report, false, false);
        ASSERT_TRUE(TDialogDriver::ShowActive(&dialog));
        TDialogDriver driver(&dialog);
        driver.Type(QStringLiteral("Name"), QStringLiteral("typed"));
        for (const char* box : c.ticked)
            driver.Press(QLatin1String(box));
        for (const auto& [control, text] : c.typed)
        {
            // Qt Test types ASCII only; other text is put in as a paste would.
            if (std::any_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
                dialog.findChild<QLineEdit*>(QLatin1String(control))->setText(Q(text));
            else
                driver.Type(QLatin1String(control), Q(text));
        }
        Combo(&dialog, "Recurrence")->setCurrentIndex(c.recurrence);
        // Every case starts on tab 4, so the page seen after a failure is the one the editor moved
        // to.
        dialog.findChild<QTabWidget*>(QStringLiteral("Pages"))->setCurrentIndex(4);
        TMessageCatcher messages;
        driver.Click(QStringLiteral("OK"));
        if (c.message.empty())
        {
            EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(report.Title, "typed");
            continue;
        }
        // Only the first failing check is reported, as the archive-before-folder case relies on.
        ASSERT_EQ(messages.Texts().size(), 1);
        EXPECT_EQ(messages.Texts().front().toStdString(), c.message);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(report.Title, "untouched");
        EXPECT_EQ(CurrentPage(&dialog).toStdString(), c.page);
        if (*c.focus != '\0')
        {
            ASSERT_NE(dialog.focusWidget(), nullptr);
            EXPECT_EQ(dialog.focusWidget()->objectName().toStdString(), c.focus);
        }
        dialog.reject();
    }
}

TEST(ReportEditor, SaveReportCreatesTheFolderWhenConfirmed)
{
    test::TTempFolder folder;
    const std::string target = folder.Path() + "reports/monthly/";
    TReport report;
    TDlgReport dialog(nullptr, report, false, false);
    dialog.show();
    TDialogDriver driver(&dialog);
    driver.Press(QStringLiteral("SaveReport"));
    // A folder two levels below one that does not exist yet.
    driver.Type(QStringLiteral("SaveFolder"), Q(target));
    EXPECT_FALSE(std::filesystem::exists(target));
    driver.Click(QStringLiteral("OK"));
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // OK created the whole chain of folders and kept the path as typed.
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_EQ(report.SaveFolder, target);
    EXPECT_TRUE(report.SaveReport);
}

TEST(ReportEditor, DateMacroButtonsInsertAtTheCaret)
{
    TReport report;
    TDlgReport dialog(nullptr, report, false, false);
    dialog.show();
    auto* archive = dialog.findChild<QLineEdit*>(QStringLiteral("ArchiveName"));
    archive->setText(QStringLiteral("ab"));
    // Caret between "a" and "b", so the insertion point can be seen in the result.
    archive->setCursorPosition(1);
    for (const char* button : {"ArchiveMacros", "SubjectMacros", "MessageMacros"})
    {
        auto* tool = dialog.findChild<QToolButton*>(QLatin1String(button));
        ASSERT_NE(tool, nullptr) << button;
        ASSERT_NE(tool->menu(), nullptr);
        // Each of the three macro menus offers the same 17 entries.
        EXPECT_EQ(tool->menu()->actions().size(), 17);
    }
    auto* menu = dialog.findChild<QToolButton*>(QStringLiteral("ArchiveMacros"))->menu();
    for (QAction* action : menu->actions())
        if (action->text() == "Previous Month's Year")
            action->trigger();
    // The macro text goes in at the caret, not at the end.
    EXPECT_EQ(archive->text(), "a{{PrevMonthsYear}}b");
    // Pairs of menu label and macro text, first "Date and Time" and last "Week of Year".
    const QList<QPair<QString, QString>> entries = DateMacroEntries();
    ASSERT_EQ(entries.size(), 17);
    EXPECT_EQ(entries.front(), qMakePair(QStringLiteral("Date and Time"), QStringLiteral("{{DateTime}}")));
    EXPECT_EQ(entries.back(), qMakePair(QStringLiteral("Week of Year"), QStringLiteral("{{WeekOfYear}}")));
}

TEST(ReportEditor, AScheduledReportMadeInTheEditorIsGenerated)
{
    test::TTempFolder folder;
    const std::string data = folder.Path() + "data/";
    const std::string saved = folder.Path() + "saved/";
    TQtDispatcher dispatcher;
    TOptionsList globals;
    // A project with its own data folder and the resources folder from the source tree.
    TProject project(dispatcher, data, globals, std::string(WARDLARK_SOURCE_DIR) + "resources/");
    auto report = std::make_unique<TReport>();
    report->Name = "REP-TEST";
    {
        TDlgReport dialog(nullptr, *report, false, false);
        dialog.show();
        TDialogDriver driver(&dialog);
        driver.Type(QStringLiteral("Name"), QStringLiteral("Daily overview"));
        driver.Type(QStringLiteral("ArchiveName"), QStringLiteral("overview_{{Date}}"));
        // With the add-mode one-time rule starting today, a run time of 00:00 is already due.
        TimeBox(&dialog, "Time")->setTime(QTime(0, 0));
        driver.Press(QStringLiteral("SaveReport"));
        driver.Type(QStringLiteral("SaveFolder"), Q(saved));
        driver.Click(QStringLiteral("OK"));
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
    }
    TReport* added = static_cast<TReport*>(project.Reports().Add(std::move(report)));
    ASSERT_TRUE(project.SaveReports());
    // The name the {{Date}} macro should give for today's run, using the same yyyy-mm-dd date
    // format.
    const std::string archive = saved + "overview_" + FormatDateTime("yyyy-mm-dd", Now()) + ".zip";
    // Generation runs while events are processed, so the loop waits up to 90000; on timeout the
    // report log is printed.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return std::filesystem::exists(archive); }, 90000))
        << project.StaticReports().ReportLogText();
    // The file starts with the ZIP local file header signature, so a real archive was written.
    EXPECT_EQ(test::ReadWholeFile(archive).compare(0, 4, "PK\x03\x04"), 0);
    // After generating, the report records today as its last run day.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return added->LastRunDay == static_cast<int32_t>(Today()); }, 10000));
}

} // namespace
} // namespace wardlark
