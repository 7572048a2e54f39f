#pragma once
// The hypr backup whose restore a run has not finished yet. An upgrade that replaced hypr
// and then stopped (quit, terminal closed, killed, a later stage failing) leaves the user's
// material only in that backup; the next upgrade restores from it, not from the backup of
// the unrestored tree the stopped run installed, and keeps it as the newest backup.
// Recorded as one path in the file "pending-restore" of the state directory (`state`, the
// run's: run_lock::state_dir of its host).
#include <filesystem>
#include <optional>

#include "logic/run_lock.hpp"

namespace velmora::pending_restore {

namespace fs = std::filesystem;

fs::path record_file(const fs::path& state);
// The recorded backup when it still is a real directory named as a backup of `hypr_dir`
// beside it; absent otherwise.
std::optional<fs::path> read(const fs::path& hypr_dir, const fs::path& state);
// Records `backup` unless a valid record for `hypr_dir` exists already (the user's material
// is in the older one).
void record(const fs::path& hypr_dir, const fs::path& backup, const fs::path& state);
void clear(const fs::path& state);

}  // namespace velmora::pending_restore
