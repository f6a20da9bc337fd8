/*
 * Creates, copies, edits, backs up and restores the monitors of a TProject. Edits change TWardlark
 * objects in place and then report them through MonitorEdited or MonitorsEdited. Additions build
 * fresh objects with reset status and hand them to AddMonitor or AddMonitors. A change of the
 * enabled flag is written as a statistics event. Bulk edits work in layers: BulkEditMonitors
 * writes a backup, ApplyBulkEdit takes only the fields that differ between before and after, and
 * MergeOptionText does the same for each option line. Failures are caught inside each function and
 * recorded with AddKeypoint instead of escaping.
 */
#include "project/unitMonitorCommands.h"

#include "config/unitOptionsList.h"
#include "project/unitProject.h"
#include "reports/unitStatistics.h"
#include "support/unitKeypoint.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

#include <exception>
#include <set>
#include <sys/stat.h>
#include <unordered_set>

namespace wardlark
{

namespace
{

constexpr uint32_t kKeypointEditMonitor = 0x6A11E101;
constexpr uint32_t kKeypointBulkEdit = 0x6A11E102;
constexpr uint32_t kKeypointDailyBackup = 0x6A11E103;
constexpr uint32_t kKeypointBackup = 0x6A11E104;
constexpr uint32_t kKeypointRestore = 0x6A11E105;
constexpr uint32_t kKeypointImport = 0x6A11E106;

// The option names of a list's text, in order.
std::vector<std::string> OptionNames(const TOptionsList& list)
{
    // The text before the first '=' is the name; a line without '=' is taken whole, because substr
    // with npos reads to the end.
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i)
    {
        const std::string& line = list.Line(i);
        const size_t equal = line.find('=');
        names.push_back(line.substr(0, equal));
    }
    return names;
}

void RecordEnabledEvent(TProject& project, TWardlark& monitor)
{
    // The event is keyed by Name, which ApplyMonitorEdit treats as the UIN, and records the
    // Enabled value at the time of the call, so callers call it after the flag has changed.
    project.Statistics().AddEvent(monitor.Name, monitor.Enabled != 0 ? seEnabled : seDisabled, LocalUnixNow(), 0);
}

} // namespace

std::unique_ptr<TWardlark> NewMonitorOfType(int type)
{
    auto monitor = std::make_unique<TWardlark>();
    monitor->AssignNewIdentity();
    monitor->Type = type;
    return monitor;
}

std::unique_ptr<TWardlark> CloneMonitor(const TWardlark& source)
{
    auto monitor = std::make_unique<TWardlark>();
    // The identity is assigned after the copy. ApplyMonitorEdit restores Name and ID after the
    // same CopyConfiguration call, so the copy's identity would otherwise be the source's.
    monitor->CopyConfiguration(source);
    monitor->AssignNewIdentity();
    return monitor;
}

std::vector<TWardlark*> AddImportedMonitors(TProject& project, const std::vector<std::unique_ptr<TWardlark>>& monitors)
{
    try
    {
        // taken starts with every existing name, and each accepted copy adds its own. Two imported
        // monitors both named "A1" therefore keep "A1" for the first, while the second gets a new
        // identity.
        std::unordered_set<std::string> taken;
        for (int i = 0; i < project.Monitors().Count(); ++i)
            taken.insert(project.Monitors().Monitor(i)->Name);
        std::vector<std::unique_ptr<TWardlark>> copies;
        copies.reserve(monitors.size());
        for (const auto& monitor : monitors)
        {
            auto copy = std::make_unique<TWardlark>();
            copy->CopyConfiguration(*monitor);
            copy->ResetStatus();
            // An empty name is always replaced, and new identities are drawn until one is not
            // taken.
            while (copy->Name.empty() || !taken.insert(copy->Name).second)
                copy->AssignNewIdentity();
            copies.push_back(std::move(copy));
        }
        // All copies are added in one call; an exception anywhere gives an empty result.
        return project.AddMonitors(std::move(copies));
    }
    catch (...)
    {
        AddKeypoint(kKeypointImport, -1);
        return {};
    }
}

void ApplyMonitorEdit(TProject& project, TWardlark& monitor, const TWardlark& edited)
{
    try
    {
        const bool enabledChanged = (monitor.Enabled != 0) != (edited.Enabled != 0);
        // Name and ID are saved before CopyConfiguration overwrites them and are put back right
        // after it.
        const std::string uin = monitor.Name;
        const int32_t id = monitor.ID;
        monitor.CopyConfiguration(edited);
        // The identity of a monitor never changes through an edit.
        monitor.Name = uin;
        monitor.ID = id;
        if (enabledChanged)
            RecordEnabledEvent(project, monitor);
        // Every enabled monitor gets a zero LastCheckTick after an edit, whether or not the flag
        // changed.
        if (monitor.Enabled != 0)
            monitor.LastCheckTick = 0;
        project.MonitorEdited(&monitor);
    }
    catch (...)
    {
        AddKeypoint(kKeypointEditMonitor, -1);
    }
}

// For each option name in before and then in after, with case ignored and the first spelling kept,
// after's value is written into target only where before and after differ. Example: before "a=1
// b=2", after "a=1 b=3", target "a=5 b=2" gives target "a=5 b=3", so the monitor's own a=5
// survives.
bool MergeOptionText(std::string& target, const std::string& before, const std::string& after)
{
    TOptionsList beforeList;
    beforeList.SetText(before);
    TOptionsList afterList;
    afterList.SetText(after);
    TOptionsList merged;
    merged.SetText(target);
    std::set<std::string> seen;
    std::vector<std::string> names = OptionNames(beforeList);
    for (std::string& name : OptionNames(afterList))
        names.push_back(std::move(name));
    for (const std::string& name : names)
    {
        if (!seen.insert(LowerCase(name)).second)
            continue;
        const std::string value = afterList.ReadString(name);
        if (beforeList.ReadString(name) != value)
            merged.WriteString(name, value);
    }
    const std::string text = merged.Text();
    // Comparing trimmed texts keeps a change that only reformats whitespace from counting as a
    // change.
    if (Trim(text) == Trim(target))
        return false;
    target = text;
    return true;
}

bool ApplyBulkEdit(TWardlark& monitor, const TWardlark& before, const TWardlark& after, bool singleType)
{
    bool changed = false;
    // A field is set only when the edit changed it (from != to) and the monitor does not already
    // hold the new value, so values the edit left alone keep each monitor's own setting.
    auto take = [&changed](auto& field, const auto& from, const auto& to)
    {
        if (from != to && field != to)
        {
            field = to;
            changed = true;
        }
    };
    take(monitor.Description, before.Description, after.Description);
    take(monitor.Interval, before.Interval, after.Interval);
    take(monitor.Timeout, before.Timeout, after.Timeout);
    changed = MergeOptionText(monitor.GeneralOptions, before.GeneralOptions, after.GeneralOptions) || changed;
    // Type-specific fields and options are merged only when all edited monitors share one type and
    // that type indexes TypeOptions within range.
    if (singleType && monitor.Type >= 0 && monitor.Type < kMonitorTypeCount)
    {
        take(monitor.DisplayHost, before.DisplayHost, after.DisplayHost);
        take(monitor.DisplayPort, before.DisplayPort, after.DisplayPort);
        take(monitor.DisplayAddress, before.DisplayAddress, after.DisplayAddress);
        const auto type = static_cast<size_t>(monitor.Type);
        changed =
            MergeOptionText(monitor.TypeOptions[type], before.TypeOptions[type], after.TypeOptions[type]) || changed;
    }
    // The flags are compared as booleans, so any nonzero value counts as enabled, and the result
    // is stored as 0 or 1.
    if ((before.Enabled != 0) != (after.Enabled != 0) && (monitor.Enabled != 0) != (after.Enabled != 0))
    {
        monitor.Enabled = after.Enabled != 0 ? 1 : 0;
        changed = true;
    }
    return changed;
}

std::vector<TWardlark*> BulkEditMonitors(TProject& project, const std::vector<TWardlark*>& monitors,
                                         const TWardlark& before, const TWardlark& after, bool singleType)
{
    std::vector<TWardlark*> changed;
    try
    {
        // With ".bulk" and onlyIfMissing, at most one bulk backup file is written per day.
        WriteDailyBackup(project, ".bulk", true);
        for (TWardlark* monitor : monitors)
        {
            if (monitor == nullptr || !ApplyBulkEdit(*monitor, before, after, singleType))
                continue;
            if (monitor->Enabled != 0)
                monitor->LastCheckTick = 0;
            // The event is recorded for every changed monitor, even when only its description
            // changed, with its current enabled state.
            RecordEnabledEvent(project, *monitor);
            changed.push_back(monitor);
        }
    }
    catch (...)
    {
        AddKeypoint(kKeypointBulkEdit, -1);
    }
    // This call sits outside the try, so monitors changed before an exception are still reported
    // to the project.
    project.MonitorsEdited(changed);
    return changed;
}

// The file is bkp/ under the data folder, named by the day as yyyy-mm-dd plus extension. The path
// is returned, or an empty string both when the backup is skipped and when it fails.
std::string WriteDailyBackup(TProject& project, const std::string& extension, bool onlyIfMissing, TDateTime day)
{
    try
    {
        const std::string folder = project.DataFolder() + "bkp/";
        if (!ForceDirectories(folder))
        {
            AddKeypoint(kKeypointDailyBackup, -103);
            return "";
        }
        const std::string path = folder + FormatDateTime("yyyy-mm-dd", day) + extension;
        struct stat info
        {
        };
        // With onlyIfMissing an existing file is kept and not rewritten.
        if (onlyIfMissing && stat(path.c_str(), &info) == 0)
            return "";
        TWardlarkList copy;
        project.CopyMonitors(copy);
        copy.SaveToFile(path, 1, 0);
        return path;
    }
    catch (...)
    {
        AddKeypoint(kKeypointDailyBackup, -1);
        return "";
    }
}

bool BackupMonitors(TProject& project, const std::string& path, std::string& error)
{
    try
    {
        TWardlarkList copy;
        project.CopyMonitors(copy);
        copy.SaveToFile(path, 1, 0);
        return true;
    }
    catch (const std::exception& e)
    {
        // The exception's text goes to error, and the keypoint below is recorded for both kinds of
        // failure.
        error = e.what();
    }
    catch (...)
    {
        error = "Unknown error";
    }
    AddKeypoint(kKeypointBackup, -1);
    return false;
}

TRestoreOutcome RestoreMonitors(TProject& project, const std::string& path, const std::function<bool()>& askOverwrite)
{
    TRestoreOutcome outcome;
    TWardlarkList file;
    try
    {
        file.LoadFromFile(path, 1, 0);
    }
    catch (...)
    {
        AddKeypoint(kKeypointRestore, -1);
        return outcome;
    }
    // Read becomes true only once the file has loaded, which tells an unreadable file apart from a
    // file with nothing to restore.
    outcome.Read = true;
    int answer = -1; // -1 not asked yet, 0 no, 1 yes
    try
    {
        for (int i = 0; i < file.Count(); ++i)
        {
            const TWardlark& stored = *file.Monitor(i);
            auto* present = static_cast<TWardlark*>(project.Monitors().FindByID(stored.ID));
            // Monitors are matched by ID. The question is asked once, at the first match, and its
            // answer applies to every later match; with no askOverwrite the answer is no.
            if (present != nullptr && answer < 0)
            {
                answer = askOverwrite && askOverwrite() ? 1 : 0;
                // The question may wait in a nested event loop, in which the command line or
                // the web API can remove monitors: the monitor is looked up again.
                present = static_cast<TWardlark*>(project.Monitors().FindByID(stored.ID));
            }
            if (present != nullptr)
            {
                if (answer == 0)
                {
                    ++outcome.Skipped;
                    continue;
                }
                // Overwritten monitors keep their status; only newly added ones have it reset.
                const bool enabledChanged = (present->Enabled != 0) != (stored.Enabled != 0);
                present->CopyConfiguration(stored);
                if (enabledChanged)
                    RecordEnabledEvent(project, *present);
                project.MonitorEdited(present);
                ++outcome.Overwritten;
                continue;
            }
            auto monitor = std::make_unique<TWardlark>();
            monitor->CopyConfiguration(stored);
            monitor->ResetStatus();
            // A monitor counts as added only when AddMonitor returns it.
            if (project.AddMonitor(std::move(monitor)) != nullptr)
                ++outcome.Added;
        }
    }
    catch (...)
    {
        // The counts reached before the exception are still returned.
        AddKeypoint(kKeypointRestore, -1);
    }
    return outcome;
}

} // namespace wardlark
