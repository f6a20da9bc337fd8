#include "engine/unitContentValidation.h"

#include "config/unitMonitorOptions.h"
#include "engine/unitMonitorThread.h"
#include "support/unitKeypoint.h"
#include "support/unitTextRoutines.h"
#include "text/unitBooleanEvaluator.h"
#include "text/unitBooleanExpressions.h"
#include "text/unitContentParser.h"
#include "text/unitParsedVariables.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace wardlark
{
namespace
{

constexpr uint32_t kKeypointParsing = 0x51A0C320;
constexpr int kCodeException = -1;

std::string ErrorAtText(const std::string& error, int position)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, " at position %d", position);
    return error + buffer;
}

// Runs the content filter over `content`, whose letters are lower-cased when `lowered`;
// false when the content was rejected, true when it passed or the parsing step must run
// anyway. `skipParsing` is set when an expression error stops here.
bool ApplyContentFilter(TMonitorThread& worker, const std::string& filter, std::string_view content, bool lowered,
                        bool& skipParsing)
{
    try
    {
        worker.AddLogLine("Applying the content filter.", lkInfo, 0);
        worker.AddLogLine(filter, lkDebug, 2);
        TBooleanExpression expression(LowerCase(filter));
        expression.OnToken = [content, lowered](const std::string& token, bool& known)
        {
            known = true;
            // Both searches stay linear on megabytes of content, where a search that stops at
            // every occurrence of the token's first byte does not.
            if (!lowered)
                return ContainsNoCase(content, token);
            return token.empty() || memmem(content.data(), content.size(), token.data(), token.size()) != nullptr;
        };
        const bool passed = expression.Evaluate();
        if (expression.ErrorCode() != kTokenErrorNone)
        {
            worker.SetOutcome("Invalid boolean expression:", lkWarning, 0);
            worker.AddLogLine(ErrorAtText(expression.ErrorText(), expression.ErrorPosition()), lkDebug, 2);
            skipParsing = true;
            return true;
        }
        if (!passed)
        {
            worker.SetOutcome("The downloaded content is not valid.", lkError, 2);
            return false;
        }
        worker.AddLogLine("The downloaded content is valid.", lkInfo, 2);
    }
    catch (const std::bad_alloc&)
    {
        throw;
    }
    catch (...)
    {
        // A failing filter must not stop the values from being judged.
    }
    return true;
}

void ParseAndJudge(TMonitorThread& worker, const std::string& parsingTemplate, const std::string& criteria)
{
    TOptionsList& variables = worker.Variables();
    variables.Clear();
    const std::string prepared = PrepareTemplate(parsingTemplate);
    const std::string varsFile = VarsFileName(worker.DataFolder(), worker.Monitor().Name);
    LoadParsedVariables(varsFile, variables);
    if (!prepared.empty())
    {
        worker.AddLogLine("Parsing the content.", lkInfo, 0);
        const std::string& content = worker.ContentText();
        ParseContent(content, content, prepared, nullptr, 1, variables);
    }
    AddPreviousValues(variables);
    for (int i = 0; i < variables.Count(); ++i)
        worker.AddLogLine(variables.Line(i), lkDebug, 2);

    if (Trim(criteria).empty())
        return;
    worker.AddLogLine("Evaluating the boolean expression.", lkInfo, 0);
    worker.AddLogLine(criteria, lkDebug, 2);
    TBooleanEvaluator evaluator;
    const bool result = EvaluateSuccessCriteria(evaluator, criteria, variables);
    if (evaluator.ErrorCode() != kValueErrorNone)
    {
        worker.SetOutcome("Invalid boolean expression:", lkWarning, 0);
        worker.AddLogLine(ErrorAtText(evaluator.ErrorText(), evaluator.ErrorPosition()), lkDebug, 2);
        return;
    }
    ShiftToPreviousValues(variables);
    if (SaveParsedVariables(varsFile, variables) != kVarsSaved)
        worker.AddLogLine("Error saving parsed variables.", lkError, 2);
    if (result)
        worker.AddLogLine("Evaluation returned true.", lkInfo, 2);
    else
        worker.SetOutcome("Evaluation returned false.", lkError, 2);
}

} // namespace

bool ValidateContent(TMonitorThread& worker, std::string_view content)
{
    const TOptionsList& options = worker.CurrentOptions();
    const std::string filter = Trim(options.ReadString(mo::kContentFilter));
    const std::string parsingTemplate = Trim(options.ReadString(mo::kParsingTemplate));
    // The parser reads a lower-cased copy; the filter alone searches the content as it came,
    // ignoring case, so that a page of megabytes is not copied for it.
    const bool lowered = !parsingTemplate.empty();
    if (lowered)
    {
        std::string& text = worker.ContentText();
        text.assign(content);
        LowerCaseInPlace(text);
    }

    bool skipParsing = false;
    if (!filter.empty() &&
        !ApplyContentFilter(worker, options.ReadString(mo::kContentFilter),
                            lowered ? std::string_view(worker.ContentText()) : content, lowered, skipParsing))
        return false;
    if (skipParsing)
        return true;
    try
    {
        ParseAndJudge(worker, options.ReadString(mo::kParsingTemplate), options.ReadString(mo::kSuccessCriteria));
    }
    catch (const std::bad_alloc&)
    {
        throw;
    }
    catch (...)
    {
        AddKeypoint(kKeypointParsing, kCodeException);
    }
    return true;
}

} // namespace wardlark
