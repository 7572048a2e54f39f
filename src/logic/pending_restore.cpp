#include "logic/pending_restore.hpp"

#include <sys/stat.h>

#include "fsops/bounded_read.hpp"
#include "fsops/fsops.hpp"
#include "logic/backup.hpp"
#include "text/files.hpp"
#include "text/whitespace.hpp"

namespace velmora::pending_restore {

namespace {

constexpr std::size_t kMaxRecord = 64 * 1024;

}  // namespace

fs::path record_file(const fs::path& state) {
    return state / "pending-restore";
}

std::optional<fs::path> read(const fs::path& hypr_dir, const fs::path& state) {
    const fs::path file = record_file(state);
    std::string text;
    try {
        if (!fsops::is_file(file))
            return std::nullopt;
        // One path: read as bytes (a name that is not UTF-8 stays itself), never a big
        // file whole.
        const auto bytes = fsops::read_bounded_file(file, kMaxRecord);
        if (!bytes)
            return std::nullopt;
        text = text::trim(*bytes);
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

void record(const fs::path& hypr_dir, const fs::path& backup, const fs::path& state) {
    if (read(hypr_dir, state))
        return;
    const fs::path file = record_file(state);
    fsops::make_dirs(file.parent_path());
    // Written whole beside the record and renamed over it: never a half path.
    const fs::path partial = file.string() + ".new";
    text::write_config_file(partial, backup.string() + "\n");
    fsops::rename(partial, file);
}

void clear(const fs::path& state) {
    const fs::path file = record_file(state);
    if (fsops::lexists(file))
        fsops::remove_file(file);
}

}  // namespace velmora::pending_restore
