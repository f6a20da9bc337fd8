/*
 * Tests content validation on console monitors whose command line prints fixed text through
 * printf. Each test appends content-filter, parsing-template and success-criteria keys, runs one
 * check through the TWorkerTest fixture, and reads the status, the reason, the short log and the
 * full log file. The template and criteria tests also inspect the vars file named by VarsFileName,
 * which carries parsed values from one check to the next.
 */
#include "config/unitMonitorOptions.h"
#include "engine/engineFixtures.h"
#include "text/unitParsedVariables.h"

#include <filesystem>

using namespace wardlark;

namespace
{

using ContentValidation = test::TWorkerTest;

// A console monitor whose command prints `output`, with content keys appended.
std::unique_ptr<TWardlark> ConsoleMonitor(const std::string& output, const std::string& contentKeys)
{
    TOptionsList options;
    // The output goes inside single quotes, so it must not hold a quote. A "\\n" in the C++
    // literal reaches printf as backslash-n, which printf turns into a newline.
    options.WriteString(mo::kCommandLine, "printf '" + output + "'");
    // The content keys follow the options text after a CRLF, so the monitor text carries them as
    // extra lines.
    return test::TWorkerTest::Monitor(mtConsole, options.Text() + "\r\n" + contentKeys);
}

// All three keys are always written, even when empty. So Keys("ok") gives a filter with an empty
// template and empty criteria.
std::string Keys(const std::string& filter, const std::string& parsingTemplate = "", const std::string& criteria = "")
{
    TOptionsList options;
    options.WriteString(mo::kContentFilter, filter);
    options.WriteString(mo::kParsingTemplate, parsingTemplate);
    options.WriteString(mo::kSuccessCriteria, criteria);
    return options.Text();
}

TEST_F(ContentValidation, FilterComparesLowerCasedTokensWithTheContent)
{
    const struct
    {
        const char* filter;
        int status;
        const char* reason;
    } cases[] = {
        {"ok", msOK, "Application successfully executed."},
        {"OK and not error", msOK, "Application successfully executed."},
        {"ok and absent", msFailure, "The downloaded content is not valid."},
        {"\"load 10\" or absent", msOK, "Application successfully executed."},
        {"(ok", msConfigError, "Invalid boolean expression:"},
    };
    // Every case runs against the content "Status: OK" and "load 10;". "OK and not error" passes
    // although the content has "OK" in upper case. "ok and absent" fails on the missing word. A
    // quoted phrase matches as one token, so "\"load 10\" or absent" passes. The unbalanced "(ok"
    // is a configuration error, not a failure.
    for (const auto& c : cases)
    {
        const TWardlark& result = Check(*ConsoleMonitor("Status: OK\\nload 10;\\n", Keys(c.filter)));
        EXPECT_EQ(result.Status, c.status) << c.filter << "\n" << LogFile(result);
        EXPECT_EQ(result.Reason, c.reason) << c.filter;
        // A "0|0|" line is expected in the short log for every case, the configuration error
        // included.
        EXPECT_TRUE(HasLine(result, "0|0|")) << result.LastCheckLog;
        const std::string log = LogFile(result);
        // Whatever the verdict, the line right after "Applying the content filter." must start
        // with "3|2|".
        EXPECT_NE(log.find("|Applying the content filter.\r\n3|2|"), std::string::npos) << log;
        if (c.status == msOK)
        {
            EXPECT_NE(log.find("|The downloaded content is valid.\r\n"), std::string::npos) << log;
        }
    }
}

TEST_F(ContentValidation, FilterErrorNamesThePositionAndSkipsParsing)
{
    // The bad filter fails at position 4, just past "(ok". Neither parsing nor evaluation is
    // logged, so a filter error stops the check before the template and criteria run.
    const TWardlark& result = Check(*ConsoleMonitor("ok", Keys("(ok", "{{all}}", "all = \"ok\"")));
    EXPECT_EQ(result.Status, msConfigError);
    const std::string log = LogFile(result);
    EXPECT_NE(log.find("|Parenthesis expected at position 4\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Parsing the content."), std::string::npos) << log;
    EXPECT_EQ(log.find("Evaluating"), std::string::npos) << log;
}

TEST_F(ContentValidation, CriteriaCompareWithThePreviousCheckThroughTheVarsFile)
{
    // "_value" holds the value saved by the previous check. On the first check it equals the new
    // one: 10 >= 10, so the check passes. The output reads "Load 10;" while the template says
    // "load", and value=10 is still parsed.
    const std::string keys = Keys("", "load {{value}};", "value >= _value");
    auto monitor = ConsoleMonitor("Load 10;", keys);
    const std::string varsFile = VarsFileName(folder_.Path(), monitor->Name);

    const TWardlark& first = Check(*monitor);
    EXPECT_EQ(first.Status, msOK) << LogFile(first);
    std::string log = LogFile(first);
    EXPECT_NE(log.find("|Parsing the content.\r\n3|2|"), std::string::npos) << log;
    EXPECT_NE(log.find("|value=10\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("|_value=10\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("|Evaluation returned true."), std::string::npos) << log;
    EXPECT_EQ(test::ReadWholeFile(varsFile), "_value=10\r\n");

    // Only the console options are replaced, so the monitor keeps its name and therefore its vars
    // file. The second check yields 8 >= 10, which is false. The file is rewritten to "_value=8"
    // all the same, so values are saved even when the criteria fail.
    monitor->TypeOptions[mtConsole] = ConsoleMonitor("load 8;", keys)->TypeOptions[mtConsole];
    const TWardlark& second = Check(*monitor);
    EXPECT_EQ(second.Status, msFailure);
    EXPECT_EQ(second.Reason, "Evaluation returned false.");
    EXPECT_EQ(test::ReadWholeFile(varsFile), "_value=8\r\n");
}

TEST_F(ContentValidation, TemplateWithoutCriteriaOnlyLogsTheValues)
{
    // With a template but no criteria, the value is only logged and no vars file is created.
    auto monitor = ConsoleMonitor("load 10;", Keys("", "load {{value}};"));
    const TWardlark& result = Check(*monitor);
    EXPECT_EQ(result.Status, msOK);
    EXPECT_NE(LogFile(result).find("|value=10\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(VarsFileName(folder_.Path(), monitor->Name)));
}

TEST_F(ContentValidation, CriteriaErrorLeavesTheVarsFileAlone)
{
    // The criteria have an unbalanced parenthesis. The reason is a configuration error, the log
    // names the position, and no vars file is written.
    auto monitor = ConsoleMonitor("load 10;", Keys("", "load {{value}};", "value >= (_value"));
    const TWardlark& result = Check(*monitor);
    EXPECT_EQ(result.Status, msConfigError);
    EXPECT_EQ(result.Reason, "Invalid boolean expression:");
    EXPECT_NE(LogFile(result).find(" at position "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(VarsFileName(folder_.Path(), monitor->Name)));
}

TEST_F(ContentValidation, UnwritableVarsFolderIsLoggedWithoutChangingTheVerdict)
{
    // A plain file sits at the "vars" path, so the parsed values cannot be saved. The check still
    // passes on "value = 10", and the save error shows as a "1|2|" line.
    test::WriteWholeFile(folder_.File("vars"), "a file where the folder belongs");
    const TWardlark& result = Check(*ConsoleMonitor("load 10;", Keys("", "load {{value}};", "value = 10")));
    EXPECT_EQ(result.Status, msOK);
    EXPECT_TRUE(HasLine(result, "1|2|")) << result.LastCheckLog;
    EXPECT_TRUE(HasLine(result, "Error saving parsed variables.")) << result.LastCheckLog;
}

} // namespace
