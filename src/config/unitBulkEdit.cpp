/*
 * Applies a bulk edit by comparing a template monitor before and after the user's edit and copying
 * only what differs onto a target monitor. Apply handles single fields. MergeOptionText handles
 * option texts: it parses all three texts into TOptionsList and writes only the names whose value
 * or presence differs. MergeBulkEdit chains these steps and ORs their change flags into one
 * result.
 */
#include "config/unitBulkEdit.h"

#include "config/unitOptionsList.h"
#include "config/unitWardlark.h"
#include "support/unitTextRoutines.h"

#include <set>

namespace wardlark
{

namespace
{

// Takes the part before the first '=' of each line. Lines without '=' or with an empty name are
// skipped, and the set merges names that appear in both lists.
void CollectNames(const TOptionsList& options, std::set<std::string>& names)
{
    for (int i = 0; i < options.Count(); ++i)
    {
        const std::string& line = options.Line(i);
        const size_t equals = line.find('=');
        if (equals != std::string::npos && equals > 0)
            names.insert(line.substr(0, equals));
    }
}

template <class T>
bool Apply(const T& before, const T& after, T& target)
{
    // Nothing is written when the template kept the field or the target already holds the new
    // value, so true means a real change.
    if (before == after || target == after)
        return false;
    target = after;
    return true;
}

} // namespace

std::string MergeOptionText(const std::string& before, const std::string& after, const std::string& target,
                            bool& changed)
{
    TOptionsList was, now, merged;
    was.SetText(before);
    now.SetText(after);
    merged.SetText(target);
    std::set<std::string> names;
    CollectNames(was, names);
    CollectNames(now, names);
    for (const std::string& name : names)
    {
        const std::string value = now.ReadString(name);
        // A name is written when its value changed or when only one of the two lists has it; a
        // name equal in both keeps the target's own value.
        if (was.ReadString(name) != value || was.HasName(name) != now.HasName(name))
            merged.WriteString(name, value);
    }
    const std::string text = merged.Text();
    // The comparison ignores what Trim strips, so a merge that changes only that returns target
    // untouched with changed false.
    changed = Trim(text) != Trim(target);
    return changed ? text : target;
}

bool MergeBulkEdit(const TWardlark& before, const TWardlark& after, TWardlark& target, bool sameType)
{
    bool changed = false;
    changed |= Apply(before.Description, after.Description, target.Description);
    changed |= Apply(before.Interval, after.Interval, target.Interval);
    changed |= Apply(before.Timeout, after.Timeout, target.Timeout);
    bool optionsChanged = false;
    target.GeneralOptions =
        MergeOptionText(before.GeneralOptions, after.GeneralOptions, target.GeneralOptions, optionsChanged);
    changed |= optionsChanged;
    // Type fields are merged only when the caller says every selected monitor shares the type, the
    // target really has the template's type, and that type is a valid TypeOptions index.
    if (sameType && target.Type == after.Type && target.Type >= 0 && target.Type < kMonitorTypeCount)
    {
        changed |= Apply(before.DisplayHost, after.DisplayHost, target.DisplayHost);
        changed |= Apply(before.DisplayPort, after.DisplayPort, target.DisplayPort);
        changed |= Apply(before.DisplayAddress, after.DisplayAddress, target.DisplayAddress);
        const size_t type = static_cast<size_t>(target.Type);
        // MergeOptionText overwrites optionsChanged, so reusing the flag from the general options
        // merge is harmless.
        target.TypeOptions[type] = MergeOptionText(before.TypeOptions[type], after.TypeOptions[type],
                                                   target.TypeOptions[type], optionsChanged);
        changed |= optionsChanged;
    }
    changed |= Apply(before.Enabled, after.Enabled, target.Enabled);
    return changed;
}

} // namespace wardlark
