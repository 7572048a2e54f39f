#pragma once
// What the backups screen lists: the journaled runs, newest first, each with its date, mode
// and outcome and the backups it made that still exist (where, what of, size, age).
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "logic/journal.hpp"
#include "os/utils.hpp"

namespace velmora::backup_catalog {

namespace fs = std::filesystem;

struct BackupItem {
    fs::path path;      // the backup
    fs::path original;  // where it was made from (and goes back to)
    std::uintmax_t size = 0;
    std::time_t made = 0;  // its modification time: when it was made
};

struct RunItem {
    std::string id;
    std::string time;     // the start record's time (UTC, ISO 8601)
    std::string mode;     // install, upgrade, express, update, undo, restore, …
    std::string outcome;  // done, failed, stopped, or "unfinished" without an end record
    bool undone = false;  // an undo that completed has taken it back
    std::vector<BackupItem> backups;
};

// Backups in journals that the installer cannot have made (a damaged or forged record) are
// left out: only those is_installer_backup accepts are listed, so offered for Delete.
std::vector<RunItem> list(const fs::path& runs, const fs::path& config_root, const fs::path& home);

// Whether a journaled backup (`from` moved or copied to `to`) is one the installer makes: an
// entry below the state directory `state`'s backups/ or saved/ directories, or an
// installer-made backup name beside the entry it was made of, inside the configuration
// root (where directory backups stay), both in the home directory `home`.
bool is_installer_backup(const fs::path& from, const fs::path& to, const fs::path& state,
                         const fs::path& config_root, const fs::path& home);

// "3.2 MiB", "512 B"
std::string human_size(std::uintmax_t bytes);
// "5 min", "3 h", "2 days" (from `made` to `now`)
std::string human_age(std::time_t made, std::time_t now);

// The bytes the backups of the runs take together, and those of one run.
std::uintmax_t total_size(const std::vector<RunItem>& runs);
std::uintmax_t run_size(const RunItem& run);

}  // namespace velmora::backup_catalog
