#pragma once

#include <string_view>

namespace wardlark
{

class TMonitorThread;

// Judges the content a check obtained (a page, a file, a session transcript, a program's
// output) with the monitor's content keys in the worker's current options:
//  - "ContentFilter": a token expression of words that must or must not occur (compared
//    lower-cased, plain substring search);
//  - "ParsingTemplate": pulls named values out of the content into the worker's variables;
//  - "SuccessCriteria": a value expression over those values and their previous values (the
//    "_" names kept in the monitor's vars file between checks).
// Reports through outcomes and log lines of the worker. Returns false when the content filter
// rejected the content, true otherwise (also after an expression error). Never raises apart
// from std::bad_alloc.
//
// Runs on the worker thread, after the type check loaded its options as the current options.
bool ValidateContent(TMonitorThread& worker, std::string_view content);

} // namespace wardlark
