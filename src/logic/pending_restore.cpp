#include "logic/pending_restore.hpp"

#include <limits.h>
#include <sys/stat.h>

#include "fsops/fsops.hpp"
#include "logic/backup.hpp"
#include "logic/state_safety.hpp"
#include "text/whitespace.hpp"

namespace velmora::pending_restore {

fs::path record_file(const fs::path& state) {
    return state / "pending-restore";
}

std::optional<fs::path> read(const fs::path& hypr_dir, const fs::path& state) {
    // One path: a link, a pipe or anything larger than a path can be is not a record.
    const auto text = state_safety::read_small(record_file(state), PATH_MAX);
    if (!text)
        return std::nullopt;
    const fs::path backup(text::trim(*text));
    const auto st = fsops::stat_of(backup, false);
    if (!st || !S_ISDIR(st->st_mode) || backup.parent_path() != hypr_dir.parent_path() ||
        !backup::is_backup_name(hypr_dir.filename().string(), backup.filename().string()))
        return std::nullopt;
    return backup;
}

void record(const fs::path& hypr_dir, const fs::path& backup, const fs::path& state) {
    if (read(hypr_dir, state))
        return;
    const fs::path file = record_file(state);
    fsops::make_dirs(file.parent_path());
    // Written whole to a fresh file beside the record and renamed over it: never a half
    // path, never written through a link.
    state_safety::replace_file(file, backup.string() + "\n");
}

void clear(const fs::path& state) {
    const fs::path file = record_file(state);
    if (fsops::lexists(file))
        fsops::remove_file(file);
}

}  // namespace velmora::pending_restore
