// Fuzzes the agent check's handling of what an agent sends back. The input up to the first line
// feed is the monitor's expression; the rest is the reply body. The request is built from the
// expression, the reply is loaded as the sectioned bag, and the expression is evaluated over it
// with the agent lookup (object sections, plain sections, Kb/Mb/Gb divisors). Nothing may
// crash, hang or grow without bound.
#include "config/unitMultiOptions.h"
#include "engine/unitAgentCheck.h"
#include "text/unitBooleanEvaluator.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string expression(input.substr(0, newline));
    const std::string_view reply = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    wardlark::TMultiOptions bag;
    bag.FindOrAddSection("General")->WriteInteger("Interval", 60);
    std::string errorText;
    int errorPosition = 0;
    wardlark::BuildAgentRequest(expression, bag, errorText, errorPosition);
    (void)bag.Text();

    bag.SetText(reply);
    wardlark::TBooleanEvaluator evaluator(expression);
    evaluator.ShortCircuit = false;
    evaluator.OnVariable = [&bag](void*, const std::string& name, const std::vector<std::string>& arguments,
                                  std::string& value, bool& handled)
    {
        std::string logLine;
        value = wardlark::ResolveAgentVariable(bag, name, arguments, logLine);
        handled = true;
    };
    evaluator.Evaluate();
    return 0;
}
