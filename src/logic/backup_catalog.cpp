/*
 * Turns the run journals into the data for a backup listing and formats its sizes and ages. For
 * each readable journal, list builds one item and keeps the backup records that pass
 * is_installer_backup and whose target still exists. An undo is recorded in a different journal
 * from the run it takes back, so the undone flags are filled in after the journals are read, just
 * before the order is reversed. The size sums use what list measured and don't go back to the
 * disk.
 */
#include "logic/backup_catalog.hpp"

#include <time.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "fsops/fsops.hpp"
#include "logic/backup.hpp"
#include "logic/path_safety.hpp"
#include "logic/undo.hpp"

namespace velmora::backup_catalog {

namespace {

// The start record's "2026-12-15T11:48:58Z"; 0 when it is not that.
std::time_t parse_utc(const std::string& iso) {
    // Text left over after the Z yields 0 as well. timegm reads the fields as UTC, where mktime
    // would shift the result by the local offset.
    std::tm tm{};
    const char* end = ::strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return end && *end == '\0' ? ::timegm(&tm) : 0;
}

// Compares text only, so nothing has to exist. dir itself counts as under it (relative path "."),
// while a sibling gives "../x" and is refused.
bool lies_under(const fs::path& p, const fs::path& dir) {
    const fs::path rel = p.lexically_normal().lexically_relative(dir.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

// Must see the paths as recorded: lexically_normal folds "a/../b" into "b" and would hide the
// step.
bool has_dot_dot(const fs::path& p) {
    for (const fs::path& part : p)
        if (part == "..")
            return true;
    return false;
}

// `path` strictly below `dir` (compared by components).
bool strictly_below(const fs::path& path, const fs::path& dir) {
    // Going by components keeps "/h/.configx" from passing as below "/h/.config", which a string
    // prefix test would allow.
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p)
        if (p == path.end() || *p != *d)
            return false;
    return p != path.end() && !p->empty();
}

}  // namespace

bool is_installer_backup(const fs::path& from, const fs::path& to, const fs::path& state,
                         const fs::path& config_root, const fs::path& home) {
    if (!to.is_absolute() || !from.is_absolute() || has_dot_dot(to) || has_dot_dot(from))
        return false;
    const fs::path t = to.lexically_normal();
    const fs::path s = state.lexically_normal();
    // Place alone decides here, since entries in backups/ keep their own names and carry no backup
    // stamp.
    if (strictly_below(t, s / "backups") || strictly_below(t, s / "saved"))
        return true;
    const fs::path f = from.lexically_normal();
    if (t.parent_path() != f.parent_path() || f.filename().empty() || !config_root.is_absolute() ||
        !strictly_below(f, config_root.lexically_normal()) ||
        !backup::is_backup_name(f.filename().string(), t.filename().string()))
        return false;
    // An unsafe path is reported by an exception, which here just means the record is refused.
    try {
        path_safety::assert_safe_path(t, home);
        path_safety::assert_safe_path(f, home);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::vector<RunItem> list(const fs::path& runs, const fs::path& config_root, const fs::path& home) {
    // Backups of single entries, kept under the state directory, carry the times of the
    // entry they were (a wallpaper's own): they were made during their run.
    const fs::path single_entry_backups = runs.parent_path() / "backups";
    std::vector<RunItem> out;
    std::set<std::string> undone;
    for (const std::string& id : journal::list_runs(runs)) {
        journal::RunJournal rj;
        try {
            rj = journal::read_journal(runs / (id + ".jsonl"));
        } catch (const std::exception&) {
            continue;
        }
        const journal::Start start = rj.start();
        RunItem item{.id = id,
                     .time = start.time,
                     .mode = start.mode,
                     .outcome = rj.outcome().empty() ? "unfinished" : rj.outcome(),
                     .undone = false,
                     .backups = {}};
        // As for --undo: only an undo that completed has taken its run back.
        if (item.mode == "undo" && item.outcome == "done")
            undone.insert(start.undoes.value_or(""));
        for (const journal::Record& r : rj.records) {
            const auto* backup = std::get_if<journal::Backup>(&r);
            if (!backup)
                continue;
            const fs::path& to = backup->to;
            if (!is_installer_backup(backup->from, to, runs.parent_path(), config_root, home))
                continue;  // not a backup this installer makes: never offered
            // The entry itself is examined without following it, so a backup that is a link is
            // listed even when its target is gone.
            const auto st = fsops::stat_of(to, false);
            if (!st)
                continue;  // put back, pruned or deleted since
            const std::time_t started = parse_utc(item.time);
            // A start time that doesn't parse is 0, which falls back to the modification time.
            item.backups.push_back({.path = to,
                                    .original = backup->from,
                                    .size = undo::tree_size(to),
                                    .made = lies_under(to, single_entry_backups) && started
                                                ? started
                                                : st->st_mtim.tv_sec});
        }
        out.push_back(std::move(item));
    }
    for (RunItem& item : out) item.undone = undone.count(item.id) > 0;
    std::reverse(out.begin(), out.end());
    return out;
}

std::string human_size(std::uintmax_t bytes) {
    if (bytes < 1024)
        return fmt::format("{} B", bytes);
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    // Starts at -1 because the first division gives KiB: 1536 becomes 1.5 with u = 0. Values here
    // are at least 1024, so the loop runs at least once and units[u] is valid; u stops at TiB
    // however large the value.
    int u = -1;
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    return fmt::format("{:.1f} {}", v, units[u]);
}

std::string human_age(std::time_t made, std::time_t now) {
    // A time in the future counts as age 0. The divisions below round down, so 7199 s reads "1 h".
    const long long s = now > made ? static_cast<long long>(now - made) : 0;
    if (s < 60)
        return fmt::format("{} s", s);
    if (s < 3600)
        return fmt::format("{} min", s / 60);
    if (s < 86400)
        return fmt::format("{} h", s / 3600);
    const long long days = s / 86400;
    return fmt::format("{} day{}", days, days == 1 ? "" : "s");
}

std::uintmax_t run_size(const RunItem& run) {
    std::uintmax_t n = 0;
    for (const BackupItem& b : run.backups) n += b.size;
    return n;
}

std::uintmax_t total_size(const std::vector<RunItem>& runs) {
    std::uintmax_t n = 0;
    for (const RunItem& r : runs) n += run_size(r);
    return n;
}

}  // namespace velmora::backup_catalog
