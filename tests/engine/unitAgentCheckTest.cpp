/*
 * Tests the agent monitor: building the request body from the names an expression uses, resolving
 * variables in an agent's sectioned reply, and whole checks that a worker runs against a scripted
 * HTTP agent. The AgentCheck cases go through TWorkerTest::Check, which assigns the monitor to a
 * fresh worker and waits for the copy handed back, and they then read Status, Reason and the log
 * file.
 */
#include "engine/unitAgentCheck.h"
#include "config/unitMonitorOptions.h"
#include "config/unitMultiOptions.h"
#include "engine/engineFixtures.h"
#include "testFixtures.h"
#include "testServers.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace wardlark;
using test::TScriptedConnection;
using test::TScriptedServer;

namespace
{

// Each variable with arguments adds a section that lists its distinct first arguments with the
// quotes taken off, existing sections such as General are kept, and Uptime, which has no argument,
// adds nothing.
TEST(AgentRequest, ListsTheFirstArgumentOfEveryUse)
{
    TMultiOptions bag;
    bag.FindOrAddSection("General")->WriteInteger("Interval", 300);
    std::string errorText;
    int errorPosition = 0;
    ASSERT_EQ(BuildAgentRequest("CPU[MaxLoad] < 60 AND (Memory[AvailMb] > 10 OR Disk[C, AvailMb] > 10) AND "
                                "Disk[\"D:\"] AND Uptime > 0",
                                bag, errorText, errorPosition),
              0);
    EXPECT_EQ(bag.Text(), "[General]\r\nInterval=300\r\n\r\n[CPU]\r\nMaxLoad\r\n\r\n[Memory]\r\nAvailMb\r\n\r\n"
                          "[Disk]\r\nC\r\nD:\r\n\r\n");

    EXPECT_NE(BuildAgentRequest("CPU[MaxLoad] < (60", bag, errorText, errorPosition), 0);
    EXPECT_EQ(errorText, "Parenthesis expected");
    // The text "CPU[MaxLoad] < (60" is 18 characters long, so position 19 is just past its end,
    // where the closing parenthesis was expected.
    EXPECT_EQ(errorPosition, 19);
}

// Mimics an agent reply: numbered object sections with a Name key (Disk1, Disk2, Process7) and a
// plain Disk section.
class AgentReply : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bag_.SetText("[CPU]\r\nMaxLoad=42\r\nName=cpu\r\n\r\n"
                     "[Memory]\r\nAvail=1073741824\r\nTotal=3221225472\r\nodd=text\r\nhalf=1536\r\n\r\n"
                     "[Disk1]\r\nName=C:\r\nAvail=2147483648\r\nType=Fixed\r\n\r\n"
                     "[Disk2]\r\nName=D:\r\nAvail=1610612736\r\n\r\n"
                     "[Disk]\r\nD:=plain\r\n\r\n"
                     "[Process7]\r\nName=nginx\r\nMemory=-1536\r\n\r\n");
    }

    std::string Resolve(const std::string& name, const std::vector<std::string>& arguments)
    {
        return ResolveAgentVariable(bag_, name, arguments, logLine_);
    }

    TMultiOptions bag_;
    std::string logLine_;
};

// A Kb, Mb or Gb suffix divides by 1024 once, twice or three times: 1073741824 / 1048576 = 1024,
// and 1536 / 1024 = 1.5 rounds to 2. Text that is not a number comes back unchanged. Objects are
// matched by Name, without regard to case or surrounding spaces, and the first argument is logged
// in quotes only when an object matched. No arguments, a blank key or an unknown section give an
// empty value and no log line.
TEST_F(AgentReply, LookupsFollowObjectsSectionsAndDivisors)
{
    const struct
    {
        const char* name;
        std::vector<std::string> arguments;
        const char* value;
        const char* logLine;
    } cases[] = {
        {"CPU", {"MaxLoad"}, "42", "CPU[MaxLoad]=42"},
        {"Memory", {"AvailMb"}, "1024", "Memory[AvailMb]=1024"},
        {"Memory", {"TotalGb"}, "3", "Memory[TotalGb]=3"},
        {"Memory", {"halfKb"}, "2", "Memory[halfKb]=2"}, // 1.5 rounds to even
        {"Memory", {"Odd"}, "text", "Memory[Odd]=text"},
        {"Memory", {"oddKb"}, "text", "Memory[oddKb]=text"},
        {"Memory", {"Missing"}, "", "Memory[Missing]="},
        {"CPU", {"  "}, "", ""}, // an empty key in a plain section
        {"Disk", {" c: ", "AvailMb"}, "2048", "Disk[\" c: \", AvailMb]=2048"},
        {"Disk", {"C:", "Type"}, "Fixed", "Disk[\"C:\", Type]=Fixed"},
        {"Disk", {"C:", " "}, "true", ""},
        {"Disk", {"D:"}, "true", "Disk[\"D:\"]=true"},
        {"Disk", {"E:"}, "", "Disk[E:]="},
        {"Disk", {"E:", "Avail"}, "", ""},
        {"Process", {"NGINX", "MemoryKb"}, "-2", "Process[\"NGINX\", MemoryKb]=-2"}, // -1.5 to even
        {"CPU", {}, "", ""},
        {"Service", {"x"}, "", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Resolve(c.name, c.arguments), c.value) << c.logLine;
        EXPECT_EQ(logLine_, c.logLine);
    }
}

// An agent that answers every POST with `status` and `reply`.
TScriptedServer::TScript Agent(const std::string& status, const std::string& reply)
{
    return [status, reply](TScriptedConnection& connection)
    {
        // A connection that sends no request gets no reply.
        if (connection.ReadRequest().empty())
            return;
        connection.Send("HTTP/1.0 " + status + "\r\nContent-Length: " + std::to_string(reply.size()) + "\r\n\r\n" +
                        reply);
    };
}

class AgentCheck : public test::TWorkerTest
{
protected:
    // The expression is stored in the options text for the agent type, and the 120000 ms interval
    // is sent to the agent as Interval=120.
    std::unique_ptr<TWardlark> AgentMonitor(int port, const std::string& expression)
    {
        TOptionsList options;
        options.WriteString(mo::kExpression, expression);
        auto monitor = Monitor(mtAgent, options.Text());
        monitor->DisplayHost = "127.0.0.1";
        monitor->DisplayPort = port;
        monitor->Interval = 120000;
        return monitor;
    }
};

TEST_F(AgentCheck, AsksForWhatTheExpressionUsesAndJudgesTheReply)
{
    TScriptedServer agent(Agent("200 OK", "[CPU]\r\nMaxLoad=42\r\n\r\n[Disk1]\r\nName=C:\r\nAvail=2147483648\r\n"));
    const TWardlark& result = Check(*AgentMonitor(agent.Port(), "CPU[MaxLoad] < 60 and Disk[\"C:\", AvailMb] = 2048"));
    EXPECT_EQ(result.Status, msOK) << LogFile(result);
    EXPECT_EQ(result.Reason, "Evaluation returned true.");
    const std::string request = agent.Received();
    EXPECT_EQ(request.rfind("POST /info HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(agent.Port()) + "\r\n", 0), 0u)
        << request;
    EXPECT_NE(request.find("\r\nUser-Agent: Wardlark 1."), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    // The body holds the General section with the interval in seconds, then only the sections and
    // first arguments the expression uses.
    EXPECT_TRUE(
        request.ends_with("\r\n\r\n[General]\r\nInterval=120\r\n\r\n[CPU]\r\nMaxLoad\r\n\r\n[Disk]\r\nC:\r\n\r\n"))
        << request;
    const std::string log = LogFile(result);
    // Only the text from the '|' after '*' onward is looked for, so the field written as '*' may
    // hold anything in the log file.
    for (const std::string& line :
         std::vector<std::string>{"0|0|*|Connecting to 127.0.0.1:" + std::to_string(agent.Port()),
                                  "0|0|*|Data received. Evaluating the boolean expression.", "3|2|*|CPU[MaxLoad]=42",
                                  "3|2|*|Disk[\"C:\", AvailMb]=2048"})
        EXPECT_NE(log.find(line.substr(line.find('*') + 1) + "\r\n"), std::string::npos) << line << "\n" << log;

    // The same scripted agent answers again, so only the expression decides the result.
    const TWardlark& falseResult = Check(*AgentMonitor(agent.Port(), "CPU[MaxLoad] < 40"));
    EXPECT_EQ(falseResult.Status, msFailure);
    EXPECT_EQ(falseResult.Reason, "Evaluation returned false.");
}

TEST_F(AgentCheck, FailuresSayWhatWentWrong)
{
    TScriptedServer missing(Agent("404 Not Found", "no"));
    const TWardlark& notFound = Check(*AgentMonitor(missing.Port(), "CPU[MaxLoad] < 60"));
    EXPECT_EQ(notFound.Status, msFailure);
    EXPECT_EQ(notFound.Reason, "WardlarkAgent is not responding.");

    const int closed = test::FreeLoopbackPort();
    const TWardlark& unreachable = Check(*AgentMonitor(closed, "CPU[MaxLoad] < 60"));
    // Nothing listens on the port taken from FreeLoopbackPort, so the connection is refused (errno
    // 111).
    EXPECT_EQ(unreachable.Reason, "Socket error 111: Connection refused");
    const std::string log = LogFile(unreachable);
    EXPECT_NE(log.find("3|2|"), std::string::npos);
    EXPECT_NE(log.find("|Please make sure that WardlarkAgent service is installed and running on 127.0.0.1:" +
                       std::to_string(closed) + "\r\n3|2|"),
              std::string::npos)
        << log;

    TScriptedServer untouched(Agent("200 OK", ""));
    const TWardlark& invalid = Check(*AgentMonitor(untouched.Port(), "CPU[MaxLoad] < (60"));
    EXPECT_EQ(invalid.Status, msConfigError);
    EXPECT_EQ(invalid.Reason, "Invalid boolean expression:");
    EXPECT_NE(LogFile(invalid).find("|Parenthesis expected at position 19\r\n"), std::string::npos);
    // A parse error is a configuration error found before connecting, so the agent sees no
    // connection at all.
    EXPECT_EQ(untouched.Connections(), 0);
}

} // namespace
