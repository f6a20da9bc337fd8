#pragma once

#include <string>

namespace wardlark
{

class TWardlark;

// Bulk edit: the user edits one template monitor ("after", a copy of "before") and only what
// changed between the two is applied to each selected monitor.

// Option merge: every option name whose value differs between `before` and `after` (names
// present in either) is set in `target` to its value in `after` (a name removed in `after`
// is removed). Returns the merged text, or `target` itself when the merged text, trimmed, is
// the same as `target` trimmed; `changed` tells which.
std::string MergeOptionText(const std::string& before, const std::string& after, const std::string& target,
                            bool& changed);

// Applies to `target` what differs between `before` and `after`: the description, interval
// and time-out; the general options (option merge); with `sameType` (every selected monitor has
// the template's type) also the display host, port and address and the options of the
// monitor's type (option merge); the enabled flag. The name and identity are never touched.
// Returns true when `target` changed. The caller records the enabled/disabled statistics
// events and restarts the checks of the changed monitors.
bool MergeBulkEdit(const TWardlark& before, const TWardlark& after, TWardlark& target, bool sameType);

} // namespace wardlark
