#pragma once

#include "config/unitWardlark.h"
#include "support/unitDateRoutines.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wardlark
{

class TProject;

// The monitor commands of the desktop (and of any other front end) that change the project's
// monitor list as a whole: new monitors and clones, applying an edit, the bulk edit merge,
// backup and restore of the monitor list, and the daily backups in the data folder's "bkp/".
//
// Every function runs on the project's main thread. None of them throws: a failure records a
// keypoint (code -1) and leaves the project's lists as they were.

// A new monitor of `type` with a new UIN and the matching key, everything else at a new
// monitor's values.
std::unique_ptr<TWardlark> NewMonitorOfType(int type);
// A copy of `source`'s configuration under a new UIN and the key of that UIN.
std::unique_ptr<TWardlark> CloneMonitor(const TWardlark& source);

// Adds the monitors of an import (ParseMonitorImport, text/unitMonitorImport.h) to the
// project: each is copied, its run-time state reset, given a new identity when the project
// already holds its UIN, and added; the list is saved once. Returns the monitors added, in
// order, or nothing after a failure (keypoint recorded).
std::vector<TWardlark*> AddImportedMonitors(TProject& project, const std::vector<std::unique_ptr<TWardlark>>& monitors);

// Applies an edited copy to `monitor` (a monitor of the project): when the enabled flag
// changed, statistics event "enabled" or "disabled" at the current time; the configuration of
// `edited` (its identity is ignored) is copied into the monitor; an enabled monitor is made
// due at once; the change is announced (and saved).
void ApplyMonitorEdit(TProject& project, TWardlark& monitor, const TWardlark& edited);

// The option merge of the bulk edit: every option whose value differs between `before` and
// `after` (names present in either; one missing from `after` counts as empty) is set in
// `target` to its value in `after`. `target` is replaced only when the merged text, trimmed,
// differs from its current text, trimmed. True when `target` changed.
bool MergeOptionText(std::string& target, const std::string& before, const std::string& after);

// Applies to `monitor` only what changed from `before` to `after`: description, interval and
// time-out when they differ; the general options by the option merge; with `singleType` also
// host, port and URI when changed and the options of the monitor's own type (merged from the
// before/after options of that same type); the enabled flag when changed. Does not announce
// anything. True when the monitor changed.
bool ApplyBulkEdit(TWardlark& monitor, const TWardlark& before, const TWardlark& after, bool singleType);

// Bulk edit of `monitors` (monitors of the project): the ".bulk" daily backup first (once a
// day), then ApplyBulkEdit to each; every changed monitor gets statistics event "enabled" (and
// is made due at once) or "disabled"; the project is told of all changes with one save.
// Returns the monitors that changed.
std::vector<TWardlark*> BulkEditMonitors(TProject& project, const std::vector<TWardlark*>& monitors,
                                         const TWardlark& before, const TWardlark& after, bool singleType);

// The daily backup of the monitor list: "bkp/" + the date of `day` as "yyyy-mm-dd" +
// `extension` (".bkp" or ".bulk") in the project's data folder, created 0700 when missing.
// With `onlyIfMissing` an existing file of that name is kept. Returns the path written, or ""
// when nothing was written (kept, or a failure recorded as a keypoint).
std::string WriteDailyBackup(TProject& project, const std::string& extension, bool onlyIfMissing,
                             TDateTime day = Now());

// Saves the whole monitor list to `path` in the monitor list file format (no companion files).
// False after an error (keypoint recorded); `error` then holds the message.
bool BackupMonitors(TProject& project, const std::string& path, std::string& error);

// What a restore did.
struct TRestoreOutcome
{
    bool Read = false; // the file was read completely
    int Added = 0;
    int Overwritten = 0;
    int Skipped = 0; // conflicts kept as they were
};

// Restores the monitors of a backup file: the whole file is read first (an empty, missing or
// unreadable file changes nothing). Then, in file order, a monitor whose key the project
// already holds is a conflict: at the first one `askOverwrite` is called once; with true every
// conflicting monitor's configuration is replaced by the file's and announced as changed,
// with false the conflicts are skipped. A monitor without conflict is added with its run-time
// state reset.
TRestoreOutcome RestoreMonitors(TProject& project, const std::string& path, const std::function<bool()>& askOverwrite);

} // namespace wardlark
