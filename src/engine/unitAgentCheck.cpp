/*
 * Checks a monitor through an agent that answers over HTTP. The boolean expression in the
 * monitor's options is walked once to learn which values to ask for, those requests are posted to
 * the agent, and the same expression is then evaluated against the reply. RunAgentCheck keeps that
 * order: it fills the worker's bag with a General section and the requested lines, AskAgent
 * replaces the bag's text by the reply, and EvaluateReply resolves each variable through
 * ResolveAgentVariable and sets the outcome. The bag belongs to the worker and is emptied again at
 * the end of a check.
 */
#include "engine/unitAgentCheck.h"

#include "config/unitMonitorOptions.h"
#include "config/unitMultiOptions.h"
#include "config/unitOptionsList.h"
#include "config/unitWardlark.h"
#include "engine/unitHTTPCheck.h"
#include "engine/unitMonitorThread.h"
#include "net/unitHTTP.h"
#include "support/unitNumberText.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "text/unitBooleanEvaluator.h"
#include "unitVersion.h"

#include <exception>

namespace wardlark
{
namespace
{

// "host:port" of the agent.
std::string AgentAddress(const TWardlark& monitor)
{
    return monitor.DisplayHost + ":" + std::to_string(monitor.DisplayPort);
}

std::string ErrorAtText(const std::string& error, int position)
{
    return error + " at position " + std::to_string(position);
}

// Whole seconds since the monitor's last check ended, or its interval when never checked.
int IntervalSeconds(const TWardlark& monitor)
{
    // A LastCheckTick of 0 means never checked; Interval is divided by 1000, so 60000 gives 60.
    if (monitor.LastCheckTick == 0)
        return monitor.Interval / 1000;
    return static_cast<int>((TickCount() - monitor.LastCheckTick) / 1000);
}

// `value` / `divisor`, rounded to the nearest integer, halves to even.
int64_t DivideRounded(int64_t value, int64_t divisor)
{
    // Worked values: 7/2 gives 4 and 5/2 gives 2 (halves go to the even neighbour), -3/2 gives -2,
    // and 1536/1024 gives 2.
    int64_t quotient = value / divisor;
    const int64_t remainder = value % divisor;
    const int64_t twice = remainder < 0 ? -2 * remainder : 2 * remainder;
    // `twice` is the remainder's size doubled, so comparing it with the divisor tells whether the
    // remainder is above, at or below one half.
    if (twice > divisor || (twice == divisor && quotient % 2 != 0))
        quotient += value < 0 ? -1 : 1;
    return quotient;
}

// Looks the key up as given, then lower-cased; a key ending in Kb, Mb or Gb may also name a byte
// count stored under the key without that suffix.
std::string LookUpKey(const TOptionsList& section, const std::string& key)
{
    std::string value = section.ReadString(key);
    if (value.empty())
        value = section.ReadString(LowerCase(key));
    int64_t divisor = 1;
    std::string usedKey = key;
    // Only the suffixed lookup strips the suffix, and it reads the stripped name as given, with no
    // lower-case retry. For example, "MemoryMb" reads "Memory", and a value of 3145728 gives 3.
    if (value.empty() && key.size() > 2 && key.back() == 'b')
    {
        const char unit = key[key.size() - 2];
        // The letter before the "b" must be upper case; any other letter leaves the divisor at 1
        // and the value empty.
        divisor = unit == 'K' ? 1024 : unit == 'M' ? 1048576 : unit == 'G' ? 1073741824 : 1;
        if (divisor != 1)
        {
            usedKey = key.substr(0, key.size() - 2);
            value = section.ReadString(usedKey);
        }
    }
    // An integer value is rewritten through to_string even when the divisor is 1; a value that
    // ValueAsInteger rejects is returned unchanged.
    int64_t number = 0;
    if (ValueAsInteger(value, number))
        return std::to_string(DivideRounded(number, divisor));
    return value;
}

// The first section whose name begins with `name` and whose "Name" equals `object`
// (lower-cased both).
TOptionsList* FindObject(TMultiOptions& bag, const std::string& name, const std::string& object)
{
    // Only the object and the section's "Name" value are lower-cased; the section name prefix is
    // compared with its case as written.
    const std::string wanted = LowerCase(Trim(object));
    for (int i = 0; i < bag.Count(); ++i)
    {
        TOptionsList* section = bag.Section(i);
        // compare over name.size() characters equals 0 only when the section name starts with
        // `name`.
        if (section->SectionName().compare(0, name.size(), name) == 0 &&
            LowerCase(section->ReadString("Name")) == wanted)
            return section;
    }
    return nullptr;
}

// Runs the evaluation pass; false when the expression did not parse (the outcome is set).
void EvaluateReply(TMonitorThread& worker, const std::string& expression, TMultiOptions& bag)
{
    TBooleanEvaluator evaluator(expression);
    // With short-circuiting off, every variable of the expression reaches OnVariable, so each one
    // is resolved and logged.
    evaluator.ShortCircuit = false;
    evaluator.OnVariable = [&worker, &bag](void*, const std::string& name, const std::vector<std::string>& arguments,
                                           std::string& value, bool& handled)
    {
        std::string logLine;
        // The value may be the empty text when the reply lacks the section, object or key.
        value = ResolveAgentVariable(bag, name, arguments, logLine);
        if (!logLine.empty())
            worker.AddLogLine(logLine, lkDebug, 2);
        handled = true;
    };
    const bool result = evaluator.Evaluate();
    // A parse error wins over the result, which is then ignored.
    if (evaluator.ErrorCode() != kValueErrorNone)
    {
        worker.SetOutcome("Invalid boolean expression:", lkWarning, 0);
        worker.AddLogLine(ErrorAtText(evaluator.ErrorText(), evaluator.ErrorPosition()), lkDebug, 2);
    }
    else if (result)
        worker.SetOutcome("Evaluation returned true.", lkInfo, 0);
    else
        worker.SetOutcome("Evaluation returned false.", lkError, 0);
}

// Posts the request; true when the reply was loaded into `bag`.
bool AskAgent(TMonitorThread& worker, THTTPClient& client, TMultiOptions& bag)
{
    const TWardlark& monitor = worker.Monitor();
    const THTTPProxy proxy = DefaultProxy(worker);
    // The user agent carries the program's version text.
    SetUpClient(client, monitor.Timeout, std::string("Wardlark ") + kVersionText, proxy);
    client.MimeType = "application/x-www-form-urlencoded";
    const std::string request = bag.Text();
    // The request body is the bag's whole text, posted as a form.
    client.Document().WriteBuffer(request.data(), static_cast<int32_t>(request.size()));

    worker.AddLogLine("Connecting to " + AgentAddress(monitor), lkInfo, 0);
    LogProxy(worker, proxy);
    // The agent is asked at the fixed path /info on the monitor's host and port.
    if (!client.SendRequest("POST", "http://" + AgentAddress(monitor) + "/info"))
    {
        const bool aborted = worker.AbortRequested();
        ReportNoResponse(worker, client);
        if (!aborted)
        {
            worker.AddLogLine("Please make sure that WardlarkAgent service is installed and running on " +
                                  AgentAddress(monitor),
                              lkDebug, 2);
            worker.AddLogLine("WardlarkAgent is available from the download page of Wardlark; it must run on the "
                              "monitored computer and be reachable on the monitor's port.",
                              lkDebug, 2);
        }
        return false;
    }
    // Any HTTP status but 200 counts as a failed check and the bag keeps the request.
    if (client.ResultCode() != 200)
    {
        worker.SetOutcome("WardlarkAgent is not responding.", lkError, 0);
        return false;
    }
    if (client.MaxSizeExceeded())
        worker.AddLogLine("The reply was cut at " + std::to_string(kAgentReplyLimit) + " bytes.", lkWarning, 2);
    // A reply cut at the size limit is still loaded, so lines near the cut may be missing or
    // partial.
    bag.SetText(client.Document().AsString());
    return true;
}

} // namespace

// Walks the expression without evaluating it against data: each variable with arguments adds its
// first argument as a line of the section of that name, and every variable reads as "true" so the
// walk reaches the end. Returns the evaluator's error code, with its text and position through the
// out parameters.
int BuildAgentRequest(const std::string& expression, TMultiOptions& bag, std::string& errorText, int& errorPosition)
{
    TBooleanEvaluator evaluator(expression);
    // Short-circuiting off makes the walk reach every variable, so no request is left out of the
    // bag.
    evaluator.ShortCircuit = false;
    evaluator.OnVariable = [&bag](void*, const std::string& name, const std::vector<std::string>& arguments,
                                  std::string& value, bool& handled)
    {
        // A variable without arguments adds nothing to the request.
        if (!arguments.empty())
            bag.FindOrAddSection(name)->AddLine(arguments.front());
        value = "true";
        handled = true;
    };
    // The truth value is discarded; only the error code matters here.
    evaluator.Evaluate();
    errorText = evaluator.ErrorText();
    errorPosition = evaluator.ErrorPosition();
    return evaluator.ErrorCode();
}

// With one argument the variable means either "does an object section named by the argument exist"
// or "the value of that key in the section `name`"; with two it means the value of the second
// argument's key in that object. Arguments after the second are ignored, and the empty text means
// not found.
std::string ResolveAgentVariable(TMultiOptions& bag, const std::string& name, const std::vector<std::string>& arguments,
                                 std::string& logLine)
{
    logLine.clear();
    // A bare variable with no arguments resolves to the empty text and logs nothing.
    if (arguments.empty())
        return {};
    TOptionsList* object = FindObject(bag, name, arguments[0]);
    // An object match is tried before a plain key, so an argument that is both an object name and
    // a key reads as "true".
    if (arguments.size() == 1)
    {
        if (object != nullptr)
        {
            logLine = name + "[\"" + arguments[0] + "\"]=true";
            return "true";
        }
        // A missing section or an argument that trims to nothing gives the empty text.
        TOptionsList* section = bag.FindSection(name);
        const std::string key = Trim(arguments[0]);
        if (section == nullptr || key.empty())
            return {};
        std::string value = LookUpKey(*section, key);
        logLine = name + "[" + arguments[0] + "]=" + value;
        return value;
    }
    // Two arguments need the object to exist; the key is not looked up elsewhere.
    if (object == nullptr)
        return {};
    const std::string key = Trim(arguments[1]);
    // An empty key with an existing object reads as "true", like the one-argument test for
    // existence.
    if (key.empty())
        return "true";
    std::string value = LookUpKey(*object, key);
    logLine = name + "[\"" + arguments[0] + "\", " + arguments[1] + "]=" + value;
    return value;
}

void RunAgentCheck(TMonitorThread& worker)
{
    // The worker's current options are replaced by the agent type's option text, and the
    // expression is read from them.
    TOptionsList& options = worker.CurrentOptions();
    options.SetText(worker.Monitor().TypeOptions[mtAgent]);
    TMultiOptions& bag = worker.AgentData();
    try
    {
        bag.Clear();
        // The agent receives the seconds since the last check; on a first check this is the
        // configured interval.
        bag.FindOrAddSection("General")->WriteInteger("Interval", IntervalSeconds(worker.Monitor()));
        const std::string expression = options.ReadString(mo::kExpression);
        std::string errorText;
        int errorPosition = 0;
        if (BuildAgentRequest(expression, bag, errorText, errorPosition) != kValueErrorNone)
        {
            worker.SetOutcome("Invalid boolean expression:", lkWarning, 0);
            worker.AddLogLine(ErrorAtText(errorText, errorPosition), lkDebug, 2);
            // On a parse error nothing is sent to the agent.
            bag.Clear();
            return;
        }
        bool received = false;
        {
            // The client lives only in this block, so it is destroyed before the reply is
            // evaluated; its reply is limited to kAgentReplyLimit bytes and it stops when the
            // worker's abort token is set.
            THTTPClient client(0, kAgentReplyLimit);
            client.SetAbortToken(&worker.AbortToken());
            received = AskAgent(worker, client, bag);
        }
        // When nothing was received, AskAgent has already set the outcome or reported the missing
        // response.
        if (received)
        {
            worker.AddLogLine("Data received. Evaluating the boolean expression.", lkInfo, 0);
            EvaluateReply(worker, expression, bag);
        }
    }
    catch (const std::exception& error)
    {
        worker.SetOutcome(error.what(), lkError, 0);
    }
    // Empties the bag after evaluation and after a std::exception as well, so no request or reply
    // data stays with the worker.
    bag.Clear();
}

} // namespace wardlark
