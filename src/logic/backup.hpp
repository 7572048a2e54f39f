#pragma once
// Timestamped sibling backups of configuration directories: naming, making, finding the
// newest one and pruning the old ones. The engine hands in its run's context (the clock of its
// host, its journal, its state directory); the forms without one work on the machine this
// process runs on, without a journal.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "logic/backup_names.hpp"
#include "logic/models.hpp"
#include "logic/run_context.hpp"

namespace velmora::backup {

namespace fs = std::filesystem;

// The naming rules (backup_names.hpp), under the names backup's callers know them by.
using backup_names::backup_path;
using backup_names::backup_suffix;
using backup_names::is_backup_name;
using backup_names::state_backup_path;

// The stamp of the current time (the run's host's clock; the default host's without a run).
std::string backup_suffix();
std::string backup_suffix(const RunContext& run);
// The backup sibling of `path` for the current stamp.
fs::path backup_path(const fs::path& path);
fs::path backup_path(const RunContext& run, const fs::path& path);

// The newest backup of `path` beside it (backup_order.hpp: by the run that made it, never
// by the clock alone): a real directory (never a link) whose name is_backup_name; among
// equals the first in directory order. Absent when there is none.
std::optional<fs::path> find_most_recent_backup(const fs::path& path);
std::optional<fs::path> find_most_recent_backup(const RunContext& run, const fs::path& path);

// Moves whatever entry `path` is (directory, file or link, never followed) to its backup
// path by renaming and returns that path. The journal's record of it makes it the newest
// backup from then on; its own modification time becomes the time it was made.
fs::path backup_entry(const RunContext& run, const fs::path& path);
// Makes an earlier backup count as the newest from now on, as if this run had made it: a
// "newest" record in the run's journal, and the current time as its modification time
// (never followed), whatever times its content carries.
void mark_made_now(const RunContext& run, const fs::path& p);
// Renames `from` to the backup path of `named_after` (same directory), as backup_entry.
fs::path move_to_backup(const RunContext& run, const fs::path& from, const fs::path& named_after);

// Moves the entry at `path` (never followed) to its state_backup_path, journaled before the
// move like every backup, and returns where it went; its times stay as they were. The state
// directory and run id are those of the run's journal; without one, the run's state
// directory and a run id from the clock. Across file systems the entry is copied, then removed.
fs::path backup_entry_to_state(const RunContext& run, const fs::path& path);

// Moves `path` to its backup path by renaming (backup_entry) and returns that path;
// absent when `path` does not exist (links followed).
std::optional<fs::path> backup_dir(const fs::path& path);
std::optional<fs::path> backup_dir(const RunContext& run, const fs::path& path);
// Copies the tree at `path` (links kept, modes and times copied) to its backup path and
// returns that path; absent when `path` does not exist. `path` stays in place. The copy is
// made under a temporary name first, so an interrupted copy never looks like a backup.
std::optional<fs::path> backup_dir_copy(const fs::path& path);
std::optional<fs::path> backup_dir_copy(const RunContext& run, const fs::path& path);

// Prunes old backups in `config_root` (default <home>/.config of the run's host): for every
// directory with
// more than one backup (as find_most_recent_backup counts them), keeps the newest and removes the
// others, oldest first. `mode` "prompt" asks first (no handler means no); any other mode removes
// without asking.
void cleanup_backups(std::string_view mode, const LogFn& log,
                     const PromptConfirmFn& prompt_confirm = {},
                     const std::optional<fs::path>& config_root = std::nullopt);
// The same with the run's log, question and journal.
void cleanup_backups(const RunContext& run, std::string_view mode,
                     const std::optional<fs::path>& config_root);

}  // namespace velmora::backup
