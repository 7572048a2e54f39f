#include "logic/backup.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/errors.hpp"
#include "fsops/fsops.hpp"
#include "logic/backup_order.hpp"
#include "logic/edit_keeper.hpp"
#include "logic/journal.hpp"
#include "logic/path_safety.hpp"
#include "os/host.hpp"
#include "os/utils.hpp"

namespace velmora::backup {

namespace {

struct Candidate {
    std::string name;
    backup_order::Key key;  // greater is newer
};

// Entries of `dir` that are backups of `name` made by this installer (real directories,
// never links), in directory order, with their places in `order`.
std::vector<Candidate> list_backups(const fs::path& dir, const std::string& name,
                                    const backup_order::Order& order) {
    std::vector<Candidate> found;
    for (const std::string& entry : fsops::list_dir(dir)) {
        if (!is_backup_name(name, entry))
            continue;
        // A link is never a backup: it would make whatever it points to "the newest".
        const auto st = fsops::stat_of(dir / entry, false);
        if (!st || !S_ISDIR(st->st_mode))
            continue;
        found.push_back({entry, order.key(dir / entry, fsops::mtime_ns(*st))});
    }
    return found;
}

// Index of the newest candidate; the first one wins among equal keys.
std::size_t newest_index(const std::vector<Candidate>& candidates) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i)
        if (candidates[i].key > candidates[best].key)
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

// Where the run keeps its state: its journal's state directory, else the context's.
fs::path run_state(const RunContext& run) {
    return run.journal ? run.journal->state_dir() : run.state_dir;
}

// Gives the entry (never followed) the run's time as its modification time: what orders
// backups no journal knows.
void stamp_now(const RunContext& run, const fs::path& p) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(run.host.now().time_since_epoch())
            .count();
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
    if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw OsError(errno, p);
}

}  // namespace

void mark_made_now(const RunContext& run, const fs::path& p) {
    stamp_now(run, p);
    // The journal orders it with this run's own backups, whatever the clock says.
    if (run.journal)
        run.journal->record(journal::Newest{p});
}

std::string backup_suffix() {
    return backup_suffix(on_default_host());
}

std::string backup_suffix(const RunContext& run) {
    return backup_suffix(std::chrono::system_clock::to_time_t(run.host.now()));
}

fs::path backup_path(const fs::path& path) {
    return backup_path(on_default_host(), path);
}

fs::path backup_path(const RunContext& run, const fs::path& path) {
    return backup_path(path, backup_suffix(run));
}

std::optional<fs::path> find_most_recent_backup(const fs::path& path) {
    return find_most_recent_backup(on_default_host(), path);
}

std::optional<fs::path> find_most_recent_backup(const RunContext& run, const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (!fsops::is_dir(parent))
        return std::nullopt;
    const std::vector<Candidate> found = list_backups(
        parent, path.filename().string(), backup_order::Order::of_state(run_state(run)));
    if (found.empty())
        return std::nullopt;
    return parent / found[newest_index(found)].name;
}

fs::path move_to_backup(const RunContext& run, const fs::path& from, const fs::path& named_after) {
    const std::string stamp = backup_suffix(run);
    // A name taken between the check in backup_path and the rename moves us to the next.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path target = backup_path(named_after, stamp);
        // Written before the rename: a run killed right after it still has the backup in its
        // journal, so undo puts it back (a record whose rename never happened is skipped).
        journal::note_backup(run.journal, named_after, target);
        if (rename_noreplace(from, target)) {
            stamp_now(run, target);  // the journal's backup record orders it as the newest
            return target;
        }
    }
    throw OsError(EEXIST, backup_path(named_after, stamp));
}

fs::path backup_entry_to_state(const RunContext& run, const fs::path& path) {
    const journal::Journal* j = run.journal;
    const fs::path state = run_state(run);
    const fs::path home = run.host.home_dir();
    std::string run_id;
    if (j) {
        run_id = j->id();
    } else {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        ::gmtime_r(&now, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
        run_id = buf;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path target = state_backup_path(path, state, run_id, home);
        fsops::make_dirs(target.parent_path());
        // Before the move, as for every backup: a run killed right after it is undone.
        journal::note_backup(run.journal, path, target);
        try {
            if (rename_noreplace(path, target))
                return target;
            continue;  // taken meanwhile: the next free name
        } catch (const OsError& e) {
            if (e.error_code() != EXDEV)
                throw;
        }
        // The state directory is on another file system: a complete copy under a temporary
        // name first, so an interrupted copy is never taken for the backup.
        const fs::path partial = backup_names::partial_path(target);
        fsops::remove_any(partial);
        try {
            if (fsops::is_symlink(path))
                fsops::make_symlink(fsops::read_link(path), partial);
            else if (fsops::is_dir(path))
                fsops::copy_tree(path, partial);
            else
                fsops::copy_file_with_metadata(path, partial);
            if (!rename_noreplace(partial, target)) {
                fsops::remove_any(partial);
                continue;
            }
        } catch (...) {
            try {
                fsops::remove_any(partial);
            } catch (...) {
            }
            throw;
        }
        fsops::remove_any(path);  // never follows a link
        return target;
    }
    throw OsError(EEXIST, state_backup_path(path, state, run_id, home));
}

fs::path backup_entry(const RunContext& run, const fs::path& path) {
    return move_to_backup(run, path, path);
}

std::optional<fs::path> backup_dir(const fs::path& path) {
    return backup_dir(on_default_host(), path);
}

std::optional<fs::path> backup_dir(const RunContext& run, const fs::path& path) {
    if (!fsops::exists(path))
        return std::nullopt;
    return backup_entry(run, path);
}

std::optional<fs::path> backup_dir_copy(const fs::path& path) {
    return backup_dir_copy(on_default_host(), path);
}

std::optional<fs::path> backup_dir_copy(const RunContext& run, const fs::path& path) {
    if (!fsops::exists(path))
        return std::nullopt;
    // The copy is made under a temporary name and renamed once complete: an interrupted
    // copy never carries a backup's name.
    const fs::path partial = backup_names::partial_path(path);
    fsops::remove_any(partial);
    try {
        fsops::copy_tree(path, partial);
        return move_to_backup(run, partial, path);
    } catch (...) {
        try {
            fsops::remove_any(partial);
        } catch (...) {
        }
        throw;
    }
}

void cleanup_backups(std::string_view mode, const LogFn& log, const PromptConfirmFn& prompt_confirm,
                     const std::optional<fs::path>& config_root) {
    cleanup_backups(on_default_host(RunCallbacks{.log = log, .prompt_confirm = prompt_confirm}),
                    mode, config_root);
}

void cleanup_backups(const RunContext& run, std::string_view mode,
                     const std::optional<fs::path>& config_root) {
    const LogFn& log = run.callbacks.log;
    const PromptConfirmFn& prompt_confirm = run.callbacks.prompt_confirm;
    const fs::path home = run.host.home_dir();
    const fs::path root = config_root ? *config_root : home / ".config";
    path_safety::assert_safe_path(root, home);
    if (!fsops::is_dir(root))
        return;

    const backup_order::Order order = backup_order::Order::of_state(run_state(run));
    for (const std::string& base : fsops::list_dir(root)) {
        // An earlier base may have pruned this entry already.
        if (!fsops::is_dir(root / base))
            continue;
        std::vector<Candidate> found = list_backups(root, base, order);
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

        // The run that made the newest (or took it as its own, finishing a stopped run's
        // restore) keeps every backup it made: the one it just made may hold what the user
        // put into the stopped run's tree since.
        const std::optional<long long> this_run = order.made_by(root / latest);
        found.erase(found.begin() + static_cast<std::ptrdiff_t>(newest));
        std::erase_if(found, [&](const Candidate& c) {
            return this_run && order.made_by(root / c.name) == this_run;
        });
        std::stable_sort(found.begin(), found.end(),
                         [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
        for (const Candidate& old : found) {
            if (edit_keeper::keep_backup(run_state(run), root, base, old.name, log, &order))
                continue;  // the only copy of content the user made
            try {
                // remove_tree refuses links, so a linked "backup" is never followed.
                journal::note_removed(run.journal, root / old.name);
                fsops::remove_tree(root / old.name);
                log(fmt::format("[NOTE] - Removed old backup: {}", old.name));
            } catch (const std::exception&) {
                log(fmt::format("[WARN] - Failed to remove backup: {}", old.name));
            }
        }
    }
}

}  // namespace velmora::backup
