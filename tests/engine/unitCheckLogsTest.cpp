/*
 * Tests how check log entries become readable text, and how finished checks are appended to a
 * history file. The file's name and lines come from templates with {{...}} placeholders, set
 * globally or overridden per monitor. The HistoryLog fixture turns on logging with month-based
 * file names and separate success and failure templates. It builds console monitors whose command
 * decides the outcome.
 */
#include "engine/unitCheckLogs.h"
#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "engine/engineFixtures.h"
#include "support/unitDateRoutines.h"

#include <filesystem>

using namespace wardlark;

namespace
{

TEST(CheckLogs, FormattedLogIndentsMessagesAndKeepsTheirBars)
{
    // Entries are first field, indent, time and text. Text after the third bar keeps its own bars,
    // and the indent counts spaces, with x and -2 giving none. Lines are joined with CRLF and the
    // whole result is trimmed, so the last line keeps its leading blanks but loses its trailing
    // ones.
    EXPECT_EQ(FormattedCheckLog({"0|0|10:00:00|Connecting to host:80", "3|2|10:00:01|a|b|c", "1|4|10:00:02|Failed.",
                                 "0|x|10:00:03|no indent", "2|-2|10:00:04|  negative  "}),
              "Connecting to host:80\r\n  a|b|c\r\n    Failed.\r\nno indent\r\n  negative");
    // The whole-result trim also removes an indent of 6 in front of the only line.
    EXPECT_EQ(FormattedCheckLog({"0|6|10:00:00|  only line  "}), "only line");
    EXPECT_EQ(FormattedCheckLog({}), "");
}

class HistoryLog : public test::TWorkerTest
{
protected:
    void SetUp() override
    {
        test::TWorkerTest::SetUp();
        globals_.WriteBool(gs::kEnableLogging, true);
        globals_.WriteString(gs::kLogFilename, "history/{{MonitorName}}-{{Year}}-{{Month}}.log");
        // NoSuchName is not a known placeholder and comes out empty, as the double bar in the
        // expected success line shows.
        globals_.WriteString(gs::kSuccessLogTemplate, "{{Status}}|{{Verdict}}|{{NoSuchName}}|{{MonitorType}}");
        // The failing monitor sets no Port option, so {{Port}} leaves empty parentheses.
        globals_.WriteString(gs::kFailureLogTemplate, "FAIL {{Status}}: {{Verdict}} ({{Port}})");
    }

    // The history file of a monitor named "Console" this month.
    std::string HistoryFile() const
    {
        const TDateParts now = DecodeDateTime(Now());
        char name[64];
        // The month is zero-padded and the year is not, matching the file name template, and the
        // relative name is expected under the test folder.
        std::snprintf(name, sizeof name, "history/Console-%d-%02d.log", now.year, now.month);
        return folder_.File(name);
    }

    std::unique_ptr<TWardlark> Console(const std::string& command, const std::string& general = "")
    {
        TOptionsList options;
        options.WriteString(mo::kCommandLine, command);
        auto monitor = Monitor(mtConsole, options.Text());
        monitor->DisplayName = "Console";
        monitor->GeneralOptions = general;
        return monitor;
    }
};

TEST_F(HistoryLog, SuccessAndFailureLinesAreAppendedToTheTemplatedFile)
{
    Check(*Console("true", "Port=8080"));
    Check(*Console("sleep 5")); // times out after 3 s
    EXPECT_EQ(test::ReadWholeFile(HistoryFile()), "OK|Application successfully executed.||Console\r\n"
                                                  "FAIL Failure: Operation timed out. ()\r\n");
}

TEST_F(HistoryLog, OnlyRestoresLogsASuccessThatEndsAnAlertedFailure)
{
    globals_.WriteBool(gs::kLogOnlyRestores, true);
    auto monitor = Console("true");
    monitor->AlertState = 2; // failures below the alert threshold
    Check(*monitor);
    // A success after failures below the threshold ends no alert, so with LogOnlyRestores not even
    // the file is created.
    EXPECT_FALSE(std::filesystem::exists(HistoryFile()));

    monitor->AlertState = -1; // an alert was raised
    Check(*monitor);
    EXPECT_EQ(test::ReadWholeFile(HistoryFile()), "OK|Application successfully executed.||Console\r\n");
}

TEST_F(HistoryLog, MonitorSettingsOverrideTheGlobalOnes)
{
    TOptionsList general;
    general.WriteBool(mo::kOverrideLogging, true);
    general.WriteBool(mo::kEnableLogging, false);
    Check(*Console("true", general.Text()));
    EXPECT_FALSE(std::filesystem::exists(folder_.File("history")));

    general.WriteBool(mo::kEnableLogging, true);
    general.WriteBool(mo::kOverrideLogFilename, true);
    general.WriteString(mo::kLogFilename, folder_.File("own/{{Day}}.txt"));
    general.WriteBool(mo::kOverrideSuccessTml, true);
    general.WriteString(mo::kSuccessTml, "{{MonitorName}} took {{ResponseTime}} ms");
    Check(*Console("true", general.Text()));
    const std::string day = FormatDateTime("dd", Now());
    const std::string line = test::ReadWholeFile(folder_.File("own/" + day + ".txt"));
    EXPECT_TRUE(line.starts_with("Console took ") && line.ends_with(" ms\r\n")) << line;

    // A file name that is blank after substitution writes nothing.
    general.WriteString(mo::kLogFilename, "{{Nothing}}  ");
    Check(*Console("true", general.Text()));
    EXPECT_EQ(test::ReadWholeFile(folder_.File("own/" + day + ".txt")), line);
}

} // namespace
