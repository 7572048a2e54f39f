#include "logic/backup.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "errors.hpp"
#include "fsops/fsops.hpp"
#include "logic/path_safety.hpp"
#include "utils.hpp"

namespace velmora::backup {

namespace {

struct Candidate {
    std::string name;
    long long mtime;
};

// The name itself must match literally: a directory called "a*" must not claim the
// backups of "abc". Escaping the wildcard characters keeps only "-backup*" active.
std::string discovery_pattern(const std::string& name) {
    std::string pattern;
    for (char c : name) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "-backup*";
}

// Entries of `dir` that match the discovery pattern of `name` and are directories
// (links followed), in directory order, with their modification times.
std::vector<Candidate> list_backups(const fs::path& dir, const std::string& name) {
    const std::string pattern = discovery_pattern(name);
    std::vector<Candidate> found;
    for (const std::string& entry : fsops::list_dir(dir)) {
        if (!fsops::wildcard_match(pattern, entry))
            continue;
        const fs::path p = dir / entry;
        if (!fsops::is_dir(p))
            continue;
        found.push_back({entry, fsops::mtime_ns(p).value_or(LLONG_MIN)});
    }
    return found;
}

// Index of the newest candidate; the first one wins among equal times.
std::size_t newest_index(const std::vector<Candidate>& candidates) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i)
        if (candidates[i].mtime > candidates[best].mtime)
            best = i;
    return best;
}

// Renames without ever replacing an existing entry (rename(2) would silently replace an
// empty directory). Returns false when `to` is taken; throws on any other failure.
bool rename_noreplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    const int err = errno;
    if (err == EEXIST)
        return false;
    if (err == EINVAL || err == ENOSYS) {
        // File system without RENAME_NOREPLACE: the free name was checked just before.
        if (fsops::lexists(to))
            return false;
        fsops::rename(from, to);
        return true;
    }
    throw OsError(err, from);
}

}  // namespace

std::string backup_suffix(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%m_%d_%H%M", &local);
    return buf;
}

std::string backup_suffix() {
    return backup_suffix(std::time(nullptr));
}

fs::path backup_path(const fs::path& path, std::string_view stamp) {
    const fs::path parent = path.parent_path();
    const std::string base = path.filename().string() + "-backup-" + std::string(stamp);
    fs::path candidate = parent / base;
    for (int n = 2; fsops::lexists(candidate); ++n)
        candidate = parent / fmt::format("{}-{}", base, n);
    return candidate;
}

fs::path backup_path(const fs::path& path) {
    return backup_path(path, backup_suffix());
}

std::optional<fs::path> find_most_recent_backup(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (!fsops::is_dir(parent))
        return std::nullopt;
    const std::vector<Candidate> found = list_backups(parent, path.filename().string());
    if (found.empty())
        return std::nullopt;
    return parent / found[newest_index(found)].name;
}

std::optional<fs::path> backup_dir(const fs::path& path) {
    if (!fsops::exists(path))
        return std::nullopt;
    const std::string stamp = backup_suffix();
    // A name taken between the check in backup_path and the rename moves us to the next.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path target = backup_path(path, stamp);
        if (rename_noreplace(path, target))
            return target;
    }
    throw OsError(EEXIST, backup_path(path, stamp));
}

std::optional<fs::path> backup_dir_copy(const fs::path& path) {
    if (!fsops::exists(path))
        return std::nullopt;
    const fs::path target = backup_path(path);
    // copy_tree refuses an existing destination, so nothing is ever merged into or over
    // another backup.
    fsops::copy_tree(path, target);
    return target;
}

void cleanup_backups(std::string_view mode, const LogFn& log, const PromptConfirmFn& prompt_confirm,
                     const std::optional<fs::path>& config_root) {
    const fs::path root = config_root ? *config_root : utils::home_dir() / ".config";
    path_safety::assert_safe_path(root);
    if (!fsops::is_dir(root))
        return;

    for (const std::string& base : fsops::list_dir(root)) {
        // An earlier base may have pruned this entry already.
        if (!fsops::is_dir(root / base))
            continue;
        std::vector<Candidate> found = list_backups(root, base);
        if (found.size() <= 1)
            continue;

        const std::size_t newest = newest_index(found);
        const std::string latest = found[newest].name;
        if (mode == "prompt") {
            const std::string message = fmt::format(
                "Found {} backups for {}.\n\nDelete older backups and keep only the "
                "latest?\n\nKeeping: {}",
                found.size(), base, latest);
            const bool yes = prompt_confirm && prompt_confirm(message, "Delete", "Keep", false);
            if (!yes) {
                log(fmt::format("[NOTE] - Keeping existing backups for {}.", base));
                continue;
            }
        }

        found.erase(found.begin() + static_cast<std::ptrdiff_t>(newest));
        std::stable_sort(found.begin(), found.end(),
                         [](const Candidate& a, const Candidate& b) { return a.mtime < b.mtime; });
        for (const Candidate& old : found) {
            try {
                // remove_tree refuses links, so a linked "backup" is never followed.
                fsops::remove_tree(root / old.name);
                log(fmt::format("[NOTE] - Removed old backup: {}", old.name));
            } catch (const std::exception&) {
                log(fmt::format("[WARN] - Failed to remove backup: {}", old.name));
            }
        }
    }
}

}  // namespace velmora::backup
