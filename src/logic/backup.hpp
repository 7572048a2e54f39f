#pragma once
// Timestamped sibling backups of configuration directories: naming, making, finding the
// newest one and pruning the old ones.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "logic/models.hpp"

namespace velmora::backup {

namespace fs = std::filesystem;

// The stamp "MM_DD_HHMM" (local time) of `now`, or of the current time.
std::string backup_suffix(std::time_t now);
std::string backup_suffix();

// The backup sibling "<name>-backup-<stamp>" of `path`. When that name is already taken
// (a second backup within the same minute) the first free "<name>-backup-<stamp>-N",
// N = 2, 3, …, is returned instead, so an existing backup is never replaced.
fs::path backup_path(const fs::path& path, std::string_view stamp);
fs::path backup_path(const fs::path& path);

// The newest (greatest modification time) directory named "<name>-backup*" beside `path`;
// among equal times the first in directory order. Absent when there is none.
std::optional<fs::path> find_most_recent_backup(const fs::path& path);

// Moves `path` to its backup path by renaming and returns that path; absent when `path`
// does not exist (links followed).
std::optional<fs::path> backup_dir(const fs::path& path);
// Copies the tree at `path` (links kept, modes and times copied) to its backup path and
// returns that path; absent when `path` does not exist. `path` stays in place.
std::optional<fs::path> backup_dir_copy(const fs::path& path);

// Prunes old backups in `config_root` (default <home>/.config): for every directory with
// more than one backup, keeps the newest and removes the others, oldest first. `mode`
// "prompt" asks first (no handler means no); any other mode removes without asking.
void cleanup_backups(std::string_view mode, const LogFn& log,
                     const PromptConfirmFn& prompt_confirm = {},
                     const std::optional<fs::path>& config_root = std::nullopt);

}  // namespace velmora::backup
