#pragma once
// The names this installer gives what it moves aside: sibling backups
// "<name>-backup-<stamp>", backups kept in the state directory, and the partial copies
// ".velmora-tmp-<name>-<pid>" a replacement is built under. Naming only: whoever makes,
// finds or clears such entries asks here, so no two places spell a name differently.
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::backup_names {

namespace fs = std::filesystem;

// The stamp "MM_DD_HHMM" (local time) of `now`.
std::string backup_suffix(std::time_t now);

// The backup sibling "<name>-backup-<stamp>" of `path`. When that name is already taken
// (a second backup within the same minute) the first free "<name>-backup-<stamp>-N",
// N = 2, 3, …, is returned instead, so an existing backup is never replaced.
fs::path backup_path(const fs::path& path, std::string_view stamp);

// True when `entry` is a name this installer gives backups of `name`: "<name>-backup-
// MM_DD_HHMM" with an optional "-N", the older "<name>-backup-back-up_MMDD_HHMM", or a
// bare "<name>-backup". A user's own "nvim-backup-mine" is not one.
bool is_backup_name(std::string_view name, std::string_view entry);

// Single entries in shared folders (a wallpaper or wallpaper folder, a file where a rofi
// theme link goes) are backed up out of those folders, where other programs list files:
// to <state>/backups/<run id>/<path relative to home>, "-2", "-3", … added when that is
// taken (the same entry replaced twice in one run).
fs::path state_backup_path(const fs::path& path, const fs::path& state, std::string_view run_id,
                           const fs::path& home);

// Every partial copy's name starts with this (hidden, and never a backup name).
inline constexpr std::string_view kPartialPrefix = ".velmora-tmp-";

// "<dir>/.velmora-tmp-<name>-<pid>" for `dst` = "<dir>/<name>".
fs::path partial_path(const fs::path& dst);
bool is_partial_name(std::string_view entry);
// True only for the whole form partial_path gives: the prefix, a name, "-" and a pid.
bool is_partial_of_process(std::string_view entry);

}  // namespace velmora::backup_names
