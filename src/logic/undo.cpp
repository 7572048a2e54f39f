#include "logic/undo.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "errors.hpp"
#include "fsops/fsops.hpp"
#include "logic/manifest.hpp"
#include "logic/path_safety.hpp"
#include "logic/pending_restore.hpp"
#include "logic/run_context.hpp"
#include "logic/run_lock.hpp"
#include "logic/state_safety.hpp"
#include "utils.hpp"

namespace velmora::undo {

namespace {

using nlohmann::json;

std::string field(const json& r, const char* name) {
    const auto it = r.find(name);
    return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One undo: the steps are worked out against what is on disk, as the real undo would
// find it after its earlier steps. A dry run keeps that picture in `moved_away` and
// `put_in` instead of changing anything.
class Undoer {
  public:
    Undoer(const Options& options, journal::Journal* own) : cb_{.log = options.out}, own_(own) {}

    bool dry() const { return own_ == nullptr; }
    int failures() const { return failures_; }

    // "[OK] - {what}" after doing it, or "[PLAN] {what}" in a dry run.
    void done(const std::string& what) const {
        cb_.say(dry() ? "[PLAN] " + what : "[OK] - " + what);
    }
    void fail(const std::string& why) {
        ++failures_;
        cb_.say("[ERROR] - " + why);
    }

    void step(const json& r) {
        const std::string type = field(r, "type");
        if (type == "partial")
            undo_partial(field(r, "path"));
        else if (type == "installed")
            undo_installed(field(r, "path"));
        else if (type == "backup")
            undo_recorded_backup(field(r, "from"), field(r, "to"));
        else if (type == "edited")
            undo_edit(field(r, "path"), field(r, "saved"));
        else if (type == "link")
            undo_link(field(r, "path"), field(r, "target"));
        else if (type == "removed")
            undo_removal(r);
    }

  private:
    const RunCallbacks cb_;  // the steps' lines go to the options' out
    journal::Journal* own_;
    int failures_ = 0;
    int aside_count_ = 0;
    std::set<fs::path> moved_away_, put_in_;

    bool present(const fs::path& p) const {
        if (put_in_.count(p))
            return true;
        return !moved_away_.count(p) && fsops::lexists(p);
    }
    void vacate(const fs::path& p) {
        moved_away_.insert(p);
        put_in_.erase(p);
    }
    void fill(const fs::path& p) {
        put_in_.insert(p);
        moved_away_.erase(p);
    }

    // Moves the entry at `p` into the undo's own saved directory (journaled as a backup
    // of it) and returns where it went.
    fs::path move_aside(const fs::path& p) {
        path_safety::assert_safe_path(p);
        const fs::path dir = dry() ? fs::path("<state>/saved/<undo>") : own_->saved_root();
        const fs::path aside = dir / fmt::format("{}-{}", ++aside_count_, p.filename().string());
        if (!dry()) {
            fsops::make_dirs(dir);
            own_->backup(p, aside);
            try {
                fsops::rename(p, aside);
            } catch (const OsError& e) {
                if (e.error_code() != EXDEV)
                    throw;
                // The state directory is on another file system: copy, then remove.
                if (fsops::is_dir(p) && !fsops::is_symlink(p))
                    fsops::copy_tree(p, aside);
                else if (fsops::is_symlink(p))
                    fsops::make_symlink(fsops::read_link(p), aside);
                else
                    fsops::copy_file_with_metadata(p, aside);
                fsops::remove_any(p);
            }
        }
        vacate(p);
        return aside;
    }

    void undo_partial(const fs::path& p) {
        if (!present(p))
            return;
        path_safety::assert_safe_path(p);
        if (!dry()) {
            own_->removed(p);
            fsops::remove_any(p);
        }
        vacate(p);
        done("Removed an unfinished copy: " + p.string());
    }

    void undo_installed(const fs::path& p) {
        if (!present(p))
            return;
        const fs::path aside = move_aside(p);
        done(fmt::format("Took away {} (kept as {})", p.string(), aside.string()));
    }

    // A run writes its backup record just before the rename: with the original still in
    // place and no backup, the run was stopped in between and there is nothing to put back.
    void undo_recorded_backup(const fs::path& from, const fs::path& to) {
        if (!present(to) && present(from))
            return;
        undo_backup(from, to);
    }

  public:
    void undo_backup(const fs::path& from, const fs::path& to) {
        if (!present(to)) {
            fail(fmt::format("The backup {} is no longer there; {} was not put back", to.string(),
                             from.string()));
            return;
        }
        path_safety::assert_safe_path(to);
        path_safety::assert_safe_path(from);
        if (present(from)) {
            const fs::path aside = move_aside(from);
            done(fmt::format("Moved {} aside (kept as {})", from.string(), aside.string()));
        }
        if (!dry()) {
            // A record that an upgrade's restore is still owed from this backup no longer
            // holds once the backup is the live directory again.
            const bool pending = pending_restore::read(from, own_->state_dir()) == to;
            own_->installed(from, false);
            fsops::rename(to, from);
            if (pending)
                pending_restore::clear(own_->state_dir());
        }
        vacate(to);
        fill(from);
        done(fmt::format("Put back {} from {}", from.string(), to.string()));
    }

  private:
    void undo_edit(const fs::path& p, const fs::path& saved) {
        if (saved.empty() || !fsops::is_file(saved)) {
            fail(fmt::format("No saved copy of {}; its edit was not reversed", p.string()));
            return;
        }
        path_safety::assert_safe_path(p);
        if (present(p))
            move_aside(p);
        if (!dry()) {
            own_->installed(p, false);
            fsops::make_dirs(p.parent_path());
            fsops::copy_file_with_metadata(saved, p);
        }
        fill(p);
        done("Reversed the edit of " + p.string());
    }

    void undo_link(const fs::path& p, const std::string& target) {
        if (!present(p) || put_in_.count(p) || !fsops::is_symlink(p) ||
            fsops::read_link(p) != target)
            return;  // not the link that run made any more
        path_safety::assert_safe_path(p);
        if (!dry()) {
            own_->removed(p, target);
            fsops::remove_file(p);
        }
        vacate(p);
        done("Removed the link " + p.string());
    }

    void undo_removal(const json& r) {
        const fs::path p = field(r, "path");
        const std::string link = field(r, "link");
        const fs::path saved = field(r, "saved");
        if (present(p))
            return;  // something took its place since; it stays
        if (link.empty() && saved.empty()) {
            cb_.say(fmt::format("[WARN] - {} was deleted by that run and cannot be brought back",
                                p.string()));
            return;
        }
        if (!link.empty() || fsops::is_file(saved)) {
            path_safety::assert_safe_path(p);
            if (!dry()) {
                own_->installed(p, false);
                fsops::make_dirs(p.parent_path());
                if (!link.empty())
                    fsops::make_symlink(link, p);
                else
                    fsops::copy_file_with_metadata(saved, p);
            }
            fill(p);
            done("Brought back " + p.string());
            return;
        }
        fail(fmt::format("No saved copy of the deleted {}", p.string()));
    }
};

}  // namespace

std::optional<std::string> last_undoable_run(const fs::path& runs) {
    const std::vector<std::string> ids = journal::list_runs(runs);
    std::set<std::string> undone;
    std::vector<std::pair<std::string, std::string>> candidates;  // id, mode
    for (const std::string& id : ids) {
        journal::RunJournal rj;
        try {
            rj = journal::read_journal(runs / (id + ".jsonl"));
        } catch (const std::exception&) {
            continue;
        }
        const json start = rj.start();
        const std::string mode = field(start, "mode");
        // A run that changed nothing (refused, or failed before its first change) has
        // nothing to take back.
        const bool changed = std::any_of(rj.records.begin(), rj.records.end(), [](const json& r) {
            const std::string type = field(r, "type");
            return type != "start" && type != "end";
        });
        if (mode == "undo")
            undone.insert(field(start, "undoes"));
        else if (mode != "delete-backup" && !mode.empty() && changed)
            candidates.emplace_back(id, mode);
    }
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        if (!undone.count(it->first))
            return it->first;
    return std::nullopt;
}

bool undo_run(const std::string& id, const Options& options, const fs::path& runs) {
    state_safety::check_state_dir(runs.parent_path(), utils::home_dir());
    const journal::RunJournal rj = journal::read_journal(runs / (id + ".jsonl"));
    const RunCallbacks cb{.log = options.out};
    for (const std::string& s : rj.skipped)
        cb.say(fmt::format("[WARN] Journal {}, {}: not understood, skipped", id, s));
    const std::string mode = field(rj.start(), "mode");
    const std::string outcome = rj.outcome().empty() ? "unfinished" : rj.outcome();

    std::optional<run_lock::RunLock> lock;
    std::optional<journal::Journal> own;
    if (options.dry_run) {
        cb.say(fmt::format("[PLAN] Dry-run mode: undo of run {} ({}, {}); no changes are made.", id,
                           mode, outcome));
    } else {
        lock.emplace(run_lock::lock_file(runs.parent_path()));
        own.emplace("undo", json{{"undoes", id}}, runs);
        cb.say(fmt::format("[INFO] Undoing run {} ({}, {})", id, mode, outcome));
    }

    Undoer undoer(options, own ? &*own : nullptr);
    for (auto it = rj.records.rbegin(); it != rj.records.rend(); ++it) {
        try {
            undoer.step(*it);
        } catch (const std::exception& e) {
            undoer.fail(e.what());
        }
    }
    const bool ok = undoer.failures() == 0;
    if (own) {
        // What it installed is no longer the last install; the manifests are looked up
        // beside the journal of the run in progress, this undo's.
        const journal::Scope in_undo(&*own);
        manifest::forget_run(id);
    }
    if (own)
        own->end(ok ? "done" : "failed");
    if (ok)
        cb.say(options.dry_run ? "[PLAN] End of the undo plan." : "[OK] Run " + id + " undone.");
    else
        cb.say(fmt::format("[ERROR] The undo of run {} ended with {} error(s).", id,
                           undoer.failures()));
    return ok;
}

bool restore_backup(const fs::path& original, const fs::path& backup, const Options& options,
                    const fs::path& state) {
    state_safety::check_state_dir(state, utils::home_dir());
    std::optional<run_lock::RunLock> lock;
    std::optional<journal::Journal> own;
    if (!options.dry_run) {
        lock.emplace(run_lock::lock_file(state));
        own.emplace("restore", json{{"backup", backup.string()}, {"original", original.string()}},
                    journal::runs_dir(state));
    }
    Undoer undoer(options, own ? &*own : nullptr);
    try {
        undoer.undo_backup(original, backup);
    } catch (const std::exception& e) {
        undoer.fail(e.what());
    }
    if (own)
        own->end(undoer.failures() == 0 ? "done" : "failed");
    return undoer.failures() == 0;
}

std::uintmax_t tree_size(const fs::path& path) {
    const auto st = fsops::stat_of(path, false);
    if (!st)
        return 0;
    std::uintmax_t total = static_cast<std::uintmax_t>(st->st_size);
    if (S_ISDIR(st->st_mode))
        for (const std::string& name : fsops::list_dir(path)) total += tree_size(path / name);
    return total;
}

std::uintmax_t delete_backup(const fs::path& backup, const Options& options,
                             const fs::path& state) {
    const RunCallbacks cb{.log = options.out};
    state_safety::check_state_dir(state, utils::home_dir());
    path_safety::assert_safe_path(backup);
    const std::uintmax_t size = tree_size(backup);
    if (options.dry_run) {
        cb.say(fmt::format("[PLAN] Delete {} ({} bytes)", backup.string(), size));
        return size;
    }
    const run_lock::RunLock lock(run_lock::lock_file(state));
    journal::Journal own("delete-backup", json{{"backup", backup.string()}},
                         journal::runs_dir(state));
    own.removed(backup);
    try {
        fsops::remove_any(backup);  // a link is unlinked, never followed
    } catch (...) {
        own.end("failed");
        throw;
    }
    own.end("done");
    cb.say(fmt::format("[OK] - Deleted {} ({} bytes freed)", backup.string(), size));
    return size;
}

int undo_last(const Options& options) {
    const RunCallbacks cb{.log = options.out};
    try {
        if (utils::is_root()) {
            cb.say("[ERROR] This script should NOT be executed as root!! Exiting.......");
            return 1;
        }
        state_safety::check_state_dir(run_lock::state_dir(), utils::home_dir());
        const std::optional<std::string> id = last_undoable_run();
        if (!id) {
            cb.say("[NOTE] No run to undo: no journal of a run not undone yet in " +
                   journal::runs_dir().string());
            return 1;
        }
        return undo_run(*id, options) ? 0 : 1;
    } catch (const std::exception& e) {
        cb.say(std::string("[ERROR] ") + e.what());
        return 1;
    }
}

}  // namespace velmora::undo
