/*
 * Manages a project's monitors for requests that name them by UIN or display name. It lists,
 * shows, builds, adds, edits, removes, enables, checks, exports and restores monitors, and reports
 * status, failures and statistics. Named settings in a request are sorted by ResolveSettings into
 * fields and option lists. ApplyMonitorChange then checks ranges and writes the options, and
 * CheckMonitorSettings judges the finished monitor. AddRecords checks names, UINs and IDs for
 * uniqueness before anything joins the project. Each changing call ends in Saved, which turns a
 * pending save error of the project into a failure.
 */
#include "project/unitManagement.h"

#include "config/unitMonitorDisplay.h"
#include "config/unitMonitorSettings.h"
#include "project/unitProject.h"
#include "reports/unitStatistics.h"
#include "support/unitDateRoutines.h"
#include "support/unitStreams.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "text/unitAddressRedaction.h"
#include "unitVersion.h"

#include <algorithm>
#include <set>

namespace wardlark
{

namespace
{

// A UIN as the program makes them: 1 to 32 letters and digits (stored upper case).
bool IsValidUIN(const std::string& uin)
{
    // The length is counted in bytes. For example, "ab12" passes but "ab-12" fails on the hyphen.
    // An empty key is never a UIN, so Find goes straight to the name search.
    return !uin.empty() && uin.size() <= 32 &&
           std::all_of(uin.begin(), uin.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string RowStatusText(const TWardlark& monitor)
{
    // Disabled and in-progress come before the stored status: a disabled monitor reads "Disabled"
    // whatever its last result was.
    if (monitor.Enabled == 0)
        return "Disabled";
    if (monitor.InProgress != 0)
        return "Checking...";
    switch (monitor.Status)
    {
    case msNotChecked:
        return "Not checked yet";
    case msOK:
        return "Normal";
    case msConfigError:
        return "Configuration Error";
    case msFailure:
        return "Monitor Failed";
    // Both Internet failure states share one text. Any status not listed falls to "Unknown".
    case msInetFailure:
    case msInetFailureQuiet:
        return "Internet Connection Failure";
    case msMaintenance:
        return "Scheduled Maintenance";
    default:
        return "Unknown";
    }
}

// The options of a list as shown: secrets left out (their names collected), values redacted.
TOptionPairs ShownOptions(const TOptionsList& options, bool general, int type, std::vector<std::string>& secrets)
{
    TOptionPairs shown;
    for (int i = 0; i < options.Count(); ++i)
    {
        const std::string& line = options.Line(i);
        // The key is the text before the first '='; a line without '=' yields the whole line as
        // its key.
        const std::string key = line.substr(0, line.find('='));
        const TOptionSpec* spec = general ? FindGeneralOption(key) : FindTypeOption(type, key);
        // A known option is secret by its spec's kind. An unknown one is judged by its name alone,
        // so an unlisted key that looks secret is still hidden.
        const bool secret = spec != nullptr ? spec->Kind == TOptionKind::Secret : IsSecretParameterName(key);
        if (secret)
        {
            // Only a secret holding a value is reported as set, and its value never leaves this
            // function.
            if (!options.ReadString(key).empty())
                secrets.push_back(key);
            continue;
        }
        // The value is read again by key rather than cut from the line, then has its addresses
        // redacted.
        shown.emplace_back(key, RedactAddresses(options.ReadString(key)));
    }
    return shown;
}

// Sets the options of `pairs` in `target`; `stored` is the list as kept (for the redacted
// round trip). False with `error` for an unknown key or a value of the wrong form.
bool SetOptions(TOptionsList& target, const TOptionsList* stored, const TOptionPairs& pairs, bool general, int type,
                std::string& error)
{
    // Pairs are written in order, a later one overwriting the same key. The first bad pair stops
    // the loop, and pairs before it remain written in target.
    for (const auto& [key, value] : pairs)
    {
        const TOptionSpec* spec = general ? FindGeneralOption(key) : FindTypeOption(type, key);
        if (spec == nullptr)
        {
            error = general ? "Unknown general option \"" + key + "\"."
                            : "Unknown option \"" + key + "\" for a monitor of type " + MonitorTypeName(type) + ".";
            return false;
        }
        // A secret skips normalising and the redaction round trip: the value sent becomes the
        // password as it stands.
        if (spec->Kind == TOptionKind::Secret)
        {
            target.WritePassword(spec->Key, value);
            continue;
        }
        // NormalizeOptionValue reports failure only through error, so error must be empty on
        // entry; ApplyMonitorChange clears it first.
        std::string normalized = NormalizeOptionValue(*spec, value, error);
        if (!error.empty())
            return false;
        if (stored != nullptr)
        {
            // A value sent back as it was shown keeps what is stored behind the redaction.
            const std::string current = stored->ReadString(spec->Key);
            // If the stored value is H and the client sends back RedactAddresses(H) unchanged, H
            // is written rather than its redacted form. A new value, or H itself, goes through
            // normalised.
            if (value != current && value == RedactAddresses(current))
                normalized = current;
        }
        target.WriteString(spec->Key, normalized);
    }
    return true;
}

bool SameName(const std::string& a, const std::string& b)
{
    // Names match when they are equal after trimming both sides and comparing through SameText.
    return SameText(Trim(a), Trim(b));
}

} // namespace

TMonitorInfo DescribeMonitor(const TWardlark& monitor, bool details)
{
    TMonitorInfo info;
    info.UIN = monitor.Name;
    info.Name = monitor.DisplayName;
    info.Description = monitor.Description;
    info.Type = monitor.Type;
    info.TypeName = MonitorTypeName(monitor.Type);
    info.Enabled = monitor.Enabled != 0;
    info.InProgress = monitor.InProgress != 0;
    info.Status = monitor.Status;
    info.StatusText = RowStatusText(monitor);
    info.Reason = RedactAddresses(monitor.Reason);
    info.Host = RedactAddresses(monitor.DisplayHost);
    info.Port = monitor.DisplayPort;
    info.Address = RedactAddresses(monitor.DisplayAddress);
    // The interval is kept in milliseconds and reported in whole seconds, so 60000 gives 60 and
    // 1500 gives 1.
    info.IntervalSeconds = monitor.Interval / 1000;
    info.TimeoutMs = monitor.Timeout;
    info.ResponseTime = monitor.ResponseTime;
    if (details)
    {
        // Both option lists append to the same SecretsSet, type options first.
        info.Options = ShownOptions(monitor.TypeOptionList(), false, monitor.Type, info.SecretsSet);
        info.GeneralOptions = ShownOptions(monitor.GeneralOptionList(), true, monitor.Type, info.SecretsSet);
        info.LastCheckLog = RedactAddresses(monitor.LastCheckLog);
    }
    return info;
}

// Sorts the named settings of `source` into the fields and option lists of `change`.
static bool ResolveSettings(const TMonitorChange& source, int type, TMonitorChange& change, std::string& error)
{
    // The change starts as a copy of source with its Settings emptied. Fields given directly are
    // kept, and a named setting of the same meaning overrides them.
    change = source;
    change.Settings.clear();
    const auto number = [&error](const std::string& key, const std::string& value, std::optional<int64_t>& target)
    {
        try
        {
            size_t used = 0;
            // Leading whitespace is skipped, but the rest must all be used. "30" passes, while
            // "30s" fails because used stops at 2. A non-numeric or out-of-range value throws and
            // gives the same error.
            const long long parsed = std::stoll(value, &used);
            if (used == value.size())
            {
                target = parsed;
                return true;
            }
        }
        catch (const std::exception&)
        {
        }
        error = "The setting " + key + " must be a whole number.";
        return false;
    };
    for (const auto& [key, value] : source.Settings)
    {
        // The five fixed names match without regard to case. Other keys are then looked up as
        // given, type options before general ones, so a key known to both goes to the type list.
        const std::string lower = LowerCase(key);
        if (lower == "name")
            change.Name = value;
        else if (lower == "description")
            change.Description = value;
        else if (lower == "enabled")
        {
            // Six spellings are accepted after trimming and lower-casing; for example " YES "
            // turns the monitor on.
            const std::string flag = LowerCase(Trim(value));
            if (flag != "true" && flag != "false" && flag != "yes" && flag != "no" && flag != "1" && flag != "0")
            {
                error = "The setting enabled must be true or false.";
                return false;
            }
            change.Enabled = flag == "true" || flag == "yes" || flag == "1";
        }
        else if (lower == "interval")
        {
            if (!number(key, value, change.IntervalSeconds))
                return false;
        }
        else if (lower == "timeout")
        {
            if (!number(key, value, change.TimeoutMs))
                return false;
        }
        else if (FindTypeOption(type, key) != nullptr)
            change.Options.emplace_back(key, value);
        else if (FindGeneralOption(key) != nullptr)
            change.GeneralOptions.emplace_back(key, value);
        else
        {
            error = "Unknown setting \"" + key + "\" for a monitor of type " + MonitorTypeName(type) + ".";
            return false;
        }
    }
    return true;
}

bool ApplyMonitorChange(TWardlark& monitor, const TWardlark* stored, const TMonitorChange& request, std::string& error)
{
    error.clear();
    TMonitorChange change;
    if (!ResolveSettings(request, monitor.Type, change, error))
        return false;
    // Fields are written as they are checked, so a failure further down leaves the earlier fields
    // of monitor changed. Build and EditMonitor therefore pass a fresh monitor or a copy.
    if (change.Name)
        monitor.DisplayName = Trim(*change.Name);
    if (change.Description)
        monitor.Description = *change.Description;
    if (change.Enabled)
        monitor.Enabled = *change.Enabled ? 1 : 0;
    if (change.IntervalSeconds)
    {
        if (*change.IntervalSeconds < kMinIntervalSeconds || *change.IntervalSeconds > kMaxIntervalSeconds)
        {
            error = "The interval must be between " + std::to_string(kMinIntervalSeconds) + " and " +
                    std::to_string(kMaxIntervalSeconds) + " seconds.";
            return false;
        }
        // The range check comes before the conversion; for example, 60 seconds is stored as 60000
        // ms.
        monitor.Interval = static_cast<int32_t>(*change.IntervalSeconds * 1000);
    }
    if (change.TimeoutMs)
    {
        if (*change.TimeoutMs < kMinTimeoutMs || *change.TimeoutMs > kMaxTimeoutMs)
        {
            error = "The time-out must be between " + std::to_string(kMinTimeoutMs) + " and " +
                    std::to_string(kMaxTimeoutMs) + " ms.";
            return false;
        }
        monitor.Timeout = static_cast<int32_t>(*change.TimeoutMs);
    }
    // Without stored there is nothing kept behind a redaction, so SetOptions writes values as
    // normalised.
    const TOptionsList storedType = stored != nullptr ? stored->TypeOptionList() : TOptionsList();
    const TOptionsList storedGeneral = stored != nullptr ? stored->GeneralOptionList() : TOptionsList();
    TOptionsList typeOptions;
    // A full replacement starts from a list holding only the current secrets, then adds the given
    // options. A partial change starts from all current type options and overwrites the keys
    // given. General options are always merged.
    if (change.ReplaceOptions)
    {
        // Passwords are never shown, so a full replacement that leaves one out keeps it.
        const TOptionsList current = monitor.TypeOptionList();
        for (int i = 0; i < current.Count(); ++i)
        {
            const std::string& line = current.Line(i);
            // The key of each stored line is the text before its first '='.
            const TOptionSpec* spec = FindTypeOption(monitor.Type, line.substr(0, line.find('=')));
            if (spec != nullptr && spec->Kind == TOptionKind::Secret)
                typeOptions.AddLine(line);
        }
    }
    else
        typeOptions = monitor.TypeOptionList();
    if (!SetOptions(typeOptions, stored != nullptr ? &storedType : nullptr, change.Options, false, monitor.Type, error))
        return false;
    monitor.SetTypeOptionList(typeOptions);
    TOptionsList general = monitor.GeneralOptionList();
    if (!SetOptions(general, stored != nullptr ? &storedGeneral : nullptr, change.GeneralOptions, true, monitor.Type,
                    error))
        return false;
    monitor.SetGeneralOptionList(general);
    // DeriveDisplayFields runs last, once both option lists are in place.
    DeriveDisplayFields(monitor);
    return true;
}

TWardlark* TManagement::Find(const std::string& key, TManageResult& result) const
{
    TWardlarkList& monitors = project_.Monitors();
    // A valid key is tried as an upper-cased UIN first, so "ab12" finds AB12. An entry that is
    // missing or is not a TWardlark falls through to the name search.
    if (IsValidUIN(key))
        if (auto* monitor = dynamic_cast<TWardlark*>(monitors.FindByName(UpperCase(key))))
            return monitor;
    std::vector<TWardlark*> exact;
    std::vector<TWardlark*> caseless;
    for (int i = 0; i < monitors.Count(); ++i)
    {
        TWardlark* monitor = monitors.Monitor(i);
        if (monitor->DisplayName == key)
            exact.push_back(monitor);
        else if (SameName(monitor->DisplayName, key))
            caseless.push_back(monitor);
    }
    // Exact display names win over loose matches. With monitors "Web" and "web", the key "web"
    // finds the second alone, while "WEB" matches both loosely and gives Conflict. On success
    // result is left as the caller made it.
    const std::vector<TWardlark*>& found = exact.empty() ? caseless : exact;
    if (found.size() == 1)
        return found.front();
    if (found.empty())
        result = {TManageStatus::NotFound, "No monitor has the UIN or name \"" + key + "\"."};
    else
        result = {TManageStatus::Conflict,
                  std::to_string(found.size()) + " monitors are named \"" + key + "\"; name one by its UIN."};
    return nullptr;
}

std::vector<TMonitorInfo> TManagement::ListMonitors() const
{
    std::vector<TMonitorInfo> list;
    const TWardlarkList& monitors = project_.Monitors();
    list.reserve(static_cast<size_t>(monitors.Count()));
    for (int i = 0; i < monitors.Count(); ++i)
        list.push_back(DescribeMonitor(*monitors.Monitor(i), false));
    return list;
}

std::vector<std::pair<std::string, std::string>> TManagement::MonitorNames() const
{
    std::vector<std::pair<std::string, std::string>> names;
    const TWardlarkList& monitors = project_.Monitors();
    for (int i = 0; i < monitors.Count(); ++i)
        names.emplace_back(monitors.Monitor(i)->Name, monitors.Monitor(i)->DisplayName);
    return names;
}

TManageResult TManagement::ShowMonitor(const std::string& key, TMonitorInfo& info) const
{
    TManageResult result;
    if (const TWardlark* monitor = Find(key, result))
        info = DescribeMonitor(*monitor, true);
    return result;
}

std::unique_ptr<TWardlark> TManagement::Build(const TNewMonitor& request, TManageResult& result) const
{
    const int type = MonitorTypeOfName(request.Type);
    // An unknown type is answered with every known type name, indices 0 to kMonitorTypeCount - 1
    // joined by ", ".
    if (type < 0)
    {
        std::string known;
        for (int i = 0; i < kMonitorTypeCount; ++i)
            known += (i == 0 ? "" : ", ") + MonitorTypeName(i);
        result = {TManageStatus::Invalid,
                  "Unknown monitor type \"" + request.Type + "\" (known types: " + known + ")."};
        return nullptr;
    }
    // The identity is given when the monitor is added, unique within the project and the batch.
    auto monitor = std::make_unique<TWardlark>();
    monitor->Type = type;
    // A given UIN is stored upper case, with its ID derived from it. Without one, Name stays empty
    // and AddRecords draws a new identity.
    if (!request.UIN.empty())
    {
        if (!IsValidUIN(request.UIN))
        {
            result = {TManageStatus::Invalid, "A UIN is 1 to 32 letters and digits."};
            return nullptr;
        }
        monitor->Name = UpperCase(request.UIN);
        monitor->ID = MonitorIDOf(monitor->Name);
    }
    // Defaults come before the settings, so the request overrides them.
    ApplyNewMonitorDefaults(*monitor);
    TMonitorChange change;
    std::string error;
    if (!ResolveSettings(request.Settings, type, change, error))
    {
        result = {TManageStatus::Invalid, error};
        return nullptr;
    }
    if (!request.Target.empty())
        change.Options.insert(change.Options.begin(), {std::string(MonitorTargetKey(type)), request.Target});
    if (!change.Name)
        change.Name = RedactAddresses(request.Target);
    if (!ApplyMonitorChange(*monitor, nullptr, change, error))
    {
        result = {TManageStatus::Invalid, error};
        return nullptr;
    }
    // The finished monitor is judged as a whole, after every field and option is set.
    if (const TMonitorCheckFailure failure = CheckMonitorSettings(*monitor); failure.Failed())
    {
        result = {TManageStatus::Invalid, failure.Message};
        return nullptr;
    }
    return monitor;
}

TManageResult TManagement::AddMonitor(const TNewMonitor& request, TMonitorInfo* added)
{
    std::vector<TMonitorInfo> list;
    TManageResult result = AddMonitors({request}, added != nullptr ? &list : nullptr);
    if (result.Ok() && added != nullptr && !list.empty())
        *added = std::move(list.front());
    // A single add is a batch of one, and its "Monitor 1: " prefix (11 characters) is cut from the
    // error.
    if (!result.Ok() && result.Message.starts_with("Monitor 1: "))
        result.Message.erase(0, 11);
    return result;
}

TManageResult TManagement::AddMonitors(const std::vector<TNewMonitor>& requests, std::vector<TMonitorInfo>* added)
{
    // Every request is built before any is added, so one bad request adds nothing. Its error names
    // its position counting from 1.
    std::vector<std::unique_ptr<TWardlark>> built;
    for (size_t i = 0; i < requests.size(); ++i)
    {
        TManageResult result;
        auto monitor = Build(requests[i], result);
        if (!monitor)
        {
            result.Message = "Monitor " + std::to_string(i + 1) + ": " + result.Message;
            return result;
        }
        built.push_back(std::move(monitor));
    }
    int count = 0;
    TManageResult result = AddRecords(built, false, &count);
    if (result.Ok() && added != nullptr)
    {
        const TWardlarkList& monitors = project_.Monitors();
        // The added monitors are taken as the last count entries of the list. For example, with 5
        // before and 2 added, indices 5 and 6.
        for (int i = monitors.Count() - count; i < monitors.Count(); ++i)
            added->push_back(DescribeMonitor(*monitors.Monitor(i), true));
    }
    return result;
}

TManageResult TManagement::AddMonitorRecords(const std::vector<std::unique_ptr<TWardlark>>& monitors, int* count)
{
    return AddRecords(monitors, true, count);
}

TManageResult TManagement::AddRecords(const std::vector<std::unique_ptr<TWardlark>>& monitors, bool renewTaken,
                                      int* count)
{
    TWardlarkList& list = project_.Monitors();
    // The sets start with the project's names, UINs and IDs, and each accepted copy joins them, so
    // a batch is checked against itself too. Nothing is added unless every copy passes.
    std::set<std::string> names;
    std::set<std::string> uins;
    std::set<int32_t> ids;
    for (int i = 0; i < list.Count(); ++i)
    {
        names.insert(LowerCase(Trim(list.Monitor(i)->DisplayName)));
        uins.insert(list.Monitor(i)->Name);
        ids.insert(list.Monitor(i)->ID);
    }
    std::vector<std::unique_ptr<TWardlark>> copies;
    for (size_t i = 0; i < monitors.size(); ++i)
    {
        const std::string position = "Monitor " + std::to_string(i + 1) + ": ";
        auto copy = std::make_unique<TWardlark>();
        // Copies are made, so the caller's monitors stay as they are; status is reset on each
        // copy.
        copy->Assign(*monitors[i]);
        copy->ResetStatus();
        // A new UIN is random: among thousands, two may meet, and then one draws again.
        const auto taken = [&] { return uins.count(copy->Name) != 0 || ids.count(copy->ID) != 0; };
        // A copy without a UIN always draws one. With renewTaken (imports), a taken UIN or ID is
        // redrawn until both are free; requests keep a given UIN instead.
        if (copy->Name.empty() || (renewTaken && taken()))
            do
                copy->AssignNewIdentity();
            while (taken());
        if (const TMonitorCheckFailure failure = CheckMonitorSettings(*copy); failure.Failed())
            return {TManageStatus::Invalid, position + failure.Message};
        // Requests name monitors uniquely, so that a name finds one; an import takes its list
        // as the desktop does.
        if (!names.insert(LowerCase(Trim(copy->DisplayName))).second && !renewTaken)
            return {TManageStatus::Conflict,
                    position + "a monitor named \"" + Trim(copy->DisplayName) + "\" exists already."};
        // This is reached only when a given UIN or its ID is taken and renewTaken is off.
        if (taken())
            return {TManageStatus::Conflict, position + "the UIN " + copy->Name + " is taken already."};
        uins.insert(copy->Name);
        ids.insert(copy->ID);
        copies.push_back(std::move(copy));
    }
    if (count != nullptr)
        *count = static_cast<int>(copies.size());
    // An empty batch returns success with count 0, and writes neither a save nor a backup.
    if (copies.empty())
        return {};
    project_.AddMonitors(std::move(copies));
    // The daily backup is written before Saved reports on the save of the list.
    WriteDailyBackup(project_, ".bkp", false);
    return Saved({});
}

TManageResult TManagement::EditMonitor(const std::string& key, const TMonitorChange& change, TMonitorInfo* after)
{
    TManageResult result;
    TWardlark* monitor = Find(key, result);
    if (monitor == nullptr)
        return result;
    // The edit is made on a copy. The project's monitor changes only through ApplyMonitorEdit,
    // once the settings and the name have passed.
    TWardlark edited;
    edited.Assign(*monitor);
    std::string error;
    if (!ApplyMonitorChange(edited, monitor, change, error))
        return {TManageStatus::Invalid, error};
    if (const TMonitorCheckFailure failure = CheckMonitorSettings(edited); failure.Failed())
        return {TManageStatus::Invalid, failure.Message};
    const TWardlarkList& list = project_.Monitors();
    // The monitor itself is skipped, so changing only the case or spacing of its own name passes.
    for (int i = 0; i < list.Count(); ++i)
        if (list.Monitor(i) != monitor && SameName(list.Monitor(i)->DisplayName, edited.DisplayName))
            return {TManageStatus::Conflict, "A monitor named \"" + Trim(edited.DisplayName) + "\" exists already."};
    ApplyMonitorEdit(project_, *monitor, edited);
    WriteDailyBackup(project_, ".bkp", false);
    if (after != nullptr)
        *after = DescribeMonitor(*monitor, true);
    return Saved({});
}

TManageResult TManagement::RemoveMonitor(const std::string& key)
{
    TManageResult result;
    if (TWardlark* monitor = Find(key, result))
        project_.RemoveMonitor(monitor);
    // A failed Find passes through Saved unchanged. Removing and enabling write no daily backup,
    // unlike adding and editing.
    return Saved(result);
}

TManageResult TManagement::SetEnabled(const std::string& key, bool enabled)
{
    TManageResult result;
    if (TWardlark* monitor = Find(key, result))
        project_.SetMonitorEnabled(monitor, enabled);
    return Saved(result);
}

TManageResult TManagement::CheckNow(const std::string& key)
{
    TManageResult result;
    TWardlark* monitor = Find(key, result);
    if (monitor == nullptr)
        return result;
    if (monitor->Enabled == 0)
        return {TManageStatus::Conflict, "The monitor \"" + monitor->DisplayName + "\" is disabled."};
    // A check that runs already is its own answer; otherwise the next scheduler tick starts one.
    if (monitor->InProgress == 0)
        monitor->LastCheckTick = 0;
    return {};
}

TManageResult TManagement::ExportMonitors(std::string& bytes) const
{
    try
    {
        // The project's monitors are copied into a list of its own before being written to the
        // stream. Any exception becomes Failed with its text.
        TWardlarkList copy;
        project_.CopyMonitors(copy);
        TMemoryStream stream;
        copy.SaveToStream(stream);
        bytes = stream.AsString();
        return {};
    }
    catch (const std::exception& error)
    {
        return {TManageStatus::Failed, error.what()};
    }
}

TManageResult TManagement::RestoreMonitors(const std::string& path, bool overwrite, TRestoreOutcome& outcome)
{
    // A missing file would read as an empty list; the caller meant a file that is there.
    if (!FileExists(path))
        return {TManageStatus::Failed, "The backup file " + path + " does not exist."};
    // The qualified name reaches the free function, not this member. The overwrite flag answers
    // the callback every time it is asked.
    outcome = wardlark::RestoreMonitors(project_, path, [overwrite] { return overwrite; });
    if (!outcome.Read)
        return {TManageStatus::Failed, "The backup file cannot be read."};
    return Saved({});
}

TManageResult TManagement::Saved(TManageResult result) const
{
    // A request that failed keeps its own result. Otherwise a pending save error of the project
    // turns success into Failed, with a note that depends on whether the project is offline.
    if (!result.Ok() || project_.MonitorSaveError().empty())
        return result;
    std::string message = "The monitor list could not be saved: " + project_.MonitorSaveError();
    message += project_.Offline() ? " Nothing was changed."
                                  : " The running program keeps the change and saves it as soon as the file can be "
                                    "written.";
    return {TManageStatus::Failed, message};
}

std::vector<TFailureInfo> TManagement::Failures(size_t limit) const
{
    std::vector<TFailureInfo> list;
    TFailureList& failures = project_.Failures();
    // The walk goes from the end of the list, so the newest failures come first. A limit of 0
    // gives an empty list.
    for (int i = failures.Count() - 1; i >= 0 && list.size() < limit; --i)
    {
        const auto* failure = static_cast<const TFailure*>(failures.Item(i));
        TFailureInfo info;
        info.Time = FormatDateTime("yyyy-mm-dd hh:nn:ss", failure->Time);
        info.Status = failure->Status;
        info.StatusText = MonitorStatusText(failure->Status);
        info.UIN = failure->MonitorUIN;
        info.Name = failure->MonitorName;
        info.Reason = RedactAddresses(failure->Reason);
        list.push_back(std::move(info));
    }
    return list;
}

TStatusInfo TManagement::Status() const
{
    TStatusInfo status;
    status.Version = kFullVersionText;
    status.DataFolder = project_.DataFolder();
    const TWardlarkList& monitors = project_.Monitors();
    status.Monitors = monitors.Count();
    for (int i = 0; i < monitors.Count(); ++i)
    {
        const TWardlark& monitor = *monitors.Monitor(i);
        status.Enabled += monitor.Enabled != 0 ? 1 : 0;
        status.InProgress += monitor.InProgress != 0 ? 1 : 0;
        // Failing counts enabled monitors whose status lies in the enum range msConfigError to
        // msInetFailureQuiet, both ends included.
        status.Failing +=
            monitor.Enabled != 0 && monitor.Status >= msConfigError && monitor.Status <= msInetFailureQuiet;
    }
    status.Failures = project_.Failures().Count();
    status.Workers = static_cast<int>(project_.WorkerCount());
    status.WebServerPort = project_.WebServerListeningPort();
    return status;
}

std::vector<TMonitorStatistics> StatisticsSummary(const std::string& statsFolder,
                                                  const std::vector<std::pair<std::string, std::string>>& monitors,
                                                  uint32_t from, uint32_t to)
{
    std::vector<TMonitorStatistics> summaries;
    // One reader serves every monitor. Each monitor is selected from `from`, summarised over from
    // to `to`, and its items are copied before the next is selected.
    TStatistics reader;
    reader.SetFolder(statsFolder);
    for (const auto& [uin, name] : monitors)
    {
        TMonitorStatistics summary;
        summary.UIN = uin;
        summary.Name = name;
        reader.SelectMonitorSince(uin, from);
        reader.Summarize(from, to);
        const TStatItemList& items = reader.Items();
        for (int i = 0; i < items.Count(); ++i)
            summary.Items.emplace_back(items.Item(i)->Name, items.Item(i)->Value);
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

} // namespace wardlark
