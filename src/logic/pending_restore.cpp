#include "logic/pending_restore.hpp"

#include <sys/stat.h>

#include "fsops/fsops.hpp"
#include "logic/backup.hpp"
#include "logic/run_lock.hpp"
#include "text/files.hpp"
#include "text/whitespace.hpp"

namespace velmora::pending_restore {

fs::path record_file() {
    return run_lock::state_dir() / "pending-restore";
}

std::optional<fs::path> read(const fs::path& hypr_dir) {
    std::string text;
    try {
        if (!fsops::is_file(record_file()))
            return std::nullopt;
        text = text::trim(text::read_config_file(record_file()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const fs::path backup(text);
    const auto st = fsops::stat_of(backup, false);
    if (!st || !S_ISDIR(st->st_mode) || backup.parent_path() != hypr_dir.parent_path() ||
        !backup::is_backup_name(hypr_dir.filename().string(), backup.filename().string()))
        return std::nullopt;
    return backup;
}

void record(const fs::path& hypr_dir, const fs::path& backup) {
    if (read(hypr_dir))
        return;
    fsops::make_dirs(record_file().parent_path());
    // Written whole beside the record and renamed over it: never a half path.
    const fs::path partial = record_file().string() + ".new";
    text::write_config_file(partial, backup.string() + "\n");
    fsops::rename(partial, record_file());
}

void clear() {
    if (fsops::lexists(record_file()))
        fsops::remove_file(record_file());
}

}  // namespace velmora::pending_restore
