#include "logic/backup_catalog.hpp"

#include <time.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "fsops/fsops.hpp"
#include "logic/undo.hpp"

namespace velmora::backup_catalog {

namespace {

std::string field(const nlohmann::json& r, const char* name) {
    const auto it = r.find(name);
    return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The start record's "2026-12-15T11:48:58Z"; 0 when it is not that.
std::time_t parse_utc(const std::string& iso) {
    std::tm tm{};
    const char* end = ::strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return end && *end == '\0' ? ::timegm(&tm) : 0;
}

bool lies_under(const fs::path& p, const fs::path& dir) {
    const fs::path rel = p.lexically_normal().lexically_relative(dir.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::vector<RunItem> list(const fs::path& runs) {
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
        const nlohmann::json start = rj.start();
        RunItem item{.id = id,
                     .time = field(start, "time"),
                     .mode = field(start, "mode"),
                     .outcome = rj.outcome().empty() ? "unfinished" : rj.outcome(),
                     .undone = false,
                     .backups = {}};
        if (item.mode == "undo")
            undone.insert(field(start, "undoes"));
        for (const auto& r : rj.records) {
            if (field(r, "type") != "backup")
                continue;
            const fs::path to = field(r, "to");
            const auto st = fsops::stat_of(to, false);
            if (!st)
                continue;  // put back, pruned or deleted since
            const std::time_t started = parse_utc(item.time);
            item.backups.push_back({.path = to,
                                    .original = field(r, "from"),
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
    int u = -1;
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    return fmt::format("{:.1f} {}", v, units[u]);
}

std::string human_age(std::time_t made, std::time_t now) {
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
