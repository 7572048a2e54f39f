#include "logic/undo.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "base/errors.hpp"
#include "base/overloaded.hpp"
#include "fsops/fsops.hpp"
#include "logic/journal_trust.hpp"
#include "logic/manifest.hpp"
#include "logic/path_safety.hpp"
#include "logic/pending_restore.hpp"
#include "logic/run_context.hpp"
#include "logic/run_lock.hpp"
#include "logic/state_safety.hpp"
#include "os/utils.hpp"

namespace velmora::undo {

namespace {

// The machine the undo runs on.
Host& host_of(const Options& options) {
    return options.host;
}

// One undo: the steps are worked out against what is on disk, as the real undo would
// find it after its earlier steps. A dry run keeps that picture in `moved_away` and
// `put_in` instead of changing anything.
class Undoer {
  public:
    // `places`: where a journal's records may act (absent for a restore, which reads no
    // journal).
    Undoer(const Options& options, journal::Journal* own,
           std::optional<journal_trust::Places> places = std::nullopt)
        : cb_{.log = options.out},
          home_(host_of(options).home_dir()),
          own_(own),
          places_(std::move(places)) {}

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

    void step(const journal::Record& r) {
        if (places_) {
            const std::string refused = journal_trust::refusal(r, *places_);
            if (!refused.empty()) {
                fail(refused);
                return;
            }
        }
        std::visit(Overloaded{
                       [&](const journal::Partial& p) { undo_partial(p.path); },
                       [&](const journal::Installed& i) { undo_installed(i.path); },
                       [&](const journal::Backup& b) { undo_recorded_backup(b.from, b.to); },
                       [&](const journal::Edited& e) { undo_edit(e.path, e.saved); },
                       [&](const journal::Link& l) { undo_link(l.path, l.target); },
                       [&](const journal::Removed& rm) { undo_removal(rm); },
                       [&](const journal::Created& c) { undo_created(c.path); },
                       // Nothing of the user's to take back.
                       [](const journal::Start&) {},
                       [](const journal::Newest&) {},
                       [](const journal::StepDone&) {},
                       [](const journal::End&) {},
                   },
                   r);
    }

  private:
    const RunCallbacks cb_;  // the steps' lines go to the options' out
    const fs::path home_;    // what the path guard measures against
    journal::Journal* own_;
    const std::optional<journal_trust::Places> places_;
    int failures_ = 0;
    // Numbers the saved names, "1-hypr" then "2-hypr", so entries with the same file name from
    // different directories do not collide in the one saved directory.
    int aside_count_ = 0;
    // A path is in at most one of these sets: vacate and fill each add it to one and erase it from
    // the other.
    std::set<fs::path> moved_away_, put_in_;

    // What this undo has done to a path outranks the disk, which in a dry run still shows the
    // state before the first step.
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
        path_safety::assert_safe_target(p, home_);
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
        path_safety::assert_safe_target(p, home_);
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
        // Moved and not deleted, so changes made to the entry since the run are kept.
        const fs::path aside = move_aside(p);
        done(fmt::format("Took away {} (kept as {})", p.string(), aside.string()));
    }

    // A run writes its backup record just before the rename: with the original still in
    // place and no backup, the run was stopped in between and there is nothing to put back.
    void undo_recorded_backup(const fs::path& from, const fs::path& to) {
        // If both the backup and the original are gone, this test fails and undo_backup reports
        // the loss.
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
        path_safety::assert_safe_target(to, home_);
        path_safety::assert_safe_target(from, home_);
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
        path_safety::assert_safe_target(p, home_);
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
        // Moved aside like everything else undo displaces: a link of the user's own with
        // the same text (the journal cannot prove whose it is) is never lost.
        const fs::path aside = move_aside(p);
        done(fmt::format("Removed the link {} (kept as {})", p.string(), aside.string()));
    }

    void undo_removal(const journal::Removed& r) {
        const fs::path& p = r.path;
        const std::string& link = r.link;
        const fs::path& saved = r.saved;
        if (present(p))
            return;  // something took its place since; it stays
        if (link.empty() && saved.empty()) {
            cb_.say(fmt::format("[WARN] - {} was deleted by that run and cannot be brought back",
                                p.string()));
            return;
        }
        if (!link.empty() || fsops::is_file(saved)) {
            path_safety::assert_safe_target(p, home_);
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

    // Directories the run made are met deepest first (the journal names them shallowest
    // first). One goes only while it is empty, counting what this undo has taken out of it;
    // whatever was put there since keeps it, and its own ancestors with it, said once.
    std::set<fs::path> kept_dirs_;
    bool empty_now(const fs::path& dir, bool& only_kept) const {
        only_kept = true;
        bool empty = true;
        for (const std::string& name : fsops::list_dir(dir)) {
            if (moved_away_.count(dir / name))
                continue;
            empty = false;
            only_kept = only_kept && kept_dirs_.count(dir / name);
        }
        for (const fs::path& p : put_in_)
            if (p.parent_path() == dir) {
                empty = false;
                only_kept = false;
            }
        return empty;
    }
    void undo_created(const fs::path& p) {
        if (p.empty() || !present(p) || put_in_.count(p) || fsops::is_symlink(p) ||
            !fsops::is_dir(p) || p.lexically_normal() == home_.lexically_normal())
            return;  // gone, or no longer the directory that run made
        path_safety::assert_safe_target(p, home_);
        bool only_kept = true;
        bool empty = empty_now(p, only_kept);
        if (empty && !dry()) {
            own_->removed(p);
            if (::rmdir(p.c_str()) != 0) {
                if (errno != ENOTEMPTY && errno != EEXIST)
                    throw OsError(errno, p);
                empty = only_kept = false;  // filled meanwhile
            }
        }
        if (!empty) {
            if (!only_kept)
                cb_.say(
                    fmt::format("[NOTE] - Kept {}: that run made it, but it holds what was "
                                "put there since",
                                p.string()));
            kept_dirs_.insert(p);
            return;
        }
        vacate(p);
        done("Removed the directory " + p.string());
    }
};

// What earlier undos of run `id` that never completed have already taken back: the records
// their "step_done" records name, counted from after the last undo of it that completed.
struct Interrupted {
    std::set<std::size_t> steps_done;
    std::string last_undo;  // the newest such undo ("" when none)
};

Interrupted interrupted_undos_of(const std::string& id, const fs::path& runs) {
    Interrupted out;
    for (const std::string& other : journal::list_runs(runs)) {
        journal::RunJournal rj;
        try {
            rj = journal::read_journal(runs / (other + ".jsonl"));
        } catch (const std::exception&) {
            continue;
        }
        const journal::Start start = rj.start();
        if (start.mode != "undo" || start.undoes.value_or("") != id)
            continue;
        if (rj.outcome() == "done") {
            out = {};
            continue;
        }
        out.last_undo = other;
        for (const journal::Record& r : rj.records)
            if (const auto* done = std::get_if<journal::StepDone>(&r); done && done->step)
                out.steps_done.insert(*done->step);
    }
    return out;
}

// Records an undo takes back one by one (and marks done when it has).
bool is_step(const journal::Record& r) {
    return !std::holds_alternative<journal::Start>(r) && !std::holds_alternative<journal::End>(r) &&
           !std::holds_alternative<journal::Newest>(r) &&
           !std::holds_alternative<journal::StepDone>(r);
}

// Where the records of a journal kept in `state` may act.
journal_trust::Places places(const Options& options, const fs::path& state) {
    return journal_trust::places_of(host_of(options), state);
}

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
        const journal::Start start = rj.start();
        const std::string& mode = start.mode;
        // A run that changed nothing (refused, or failed before its first change) has
        // nothing to take back.
        const bool changed =
            std::any_of(rj.records.begin(), rj.records.end(), [](const journal::Record& r) {
                return !std::holds_alternative<journal::Start>(r) &&
                       !std::holds_alternative<journal::End>(r);
            });
        // Only an undo that completed has taken its run back; one that was killed or failed
        // part-way is finished by the next undo of the same run.
        if (mode == "undo") {
            if (rj.outcome() == "done")
                undone.insert(start.undoes.value_or(""));
        } else if (mode != "delete-backup" && !mode.empty() && changed)
            candidates.emplace_back(id, mode);
    }
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        if (!undone.count(it->first))
            return it->first;
    return std::nullopt;
}

bool undo_run(const std::string& id, const Options& options, const fs::path& runs) {
    state_safety::check_state_dir(runs.parent_path(), host_of(options).home_dir());
    const journal::RunJournal rj = journal::read_journal(runs / (id + ".jsonl"));
    const RunCallbacks cb{.log = options.out};
    for (const std::string& s : rj.skipped)
        cb.say(fmt::format("[WARN] Journal {}, {}: not understood, skipped", id, s));
    const std::string mode = rj.start().mode;
    const std::string outcome = rj.outcome().empty() ? "unfinished" : rj.outcome();

    std::optional<run_lock::RunLock> lock;
    std::optional<journal::Journal> own;
    Interrupted earlier;
    if (options.dry_run) {
        earlier = interrupted_undos_of(id, runs);
        cb.say(fmt::format("[PLAN] Dry-run mode: undo of run {} ({}, {}); no changes are made.", id,
                           mode, outcome));
    } else {
        lock.emplace(run_lock::lock_file(runs.parent_path()));
        // Read under the lock: no other undo is writing its steps meanwhile.
        earlier = interrupted_undos_of(id, runs);
        journal::StartDetails details{.undoes = id};
        if (!earlier.last_undo.empty())
            details.resumes = earlier.last_undo;
        own.emplace("undo", details, runs, host_of(options));
        cb.say(fmt::format("[INFO] Undoing run {} ({}, {})", id, mode, outcome));
    }
    if (!earlier.last_undo.empty())
        cb.say(fmt::format("{}Finishing the undo {} that did not complete: {} step(s) already done",
                           options.dry_run ? "[PLAN] " : "[INFO] ", earlier.last_undo,
                           earlier.steps_done.size()));

    Undoer undoer(options, own ? &*own : nullptr, places(options, runs.parent_path()));
    // Last record first. Each step done is marked, so an undo killed part-way is finished by
    // the next one without taking anything back twice; the step it was in is done again,
    // which finds on disk what of it already happened.
    for (std::size_t i = rj.records.size(); i-- > 0;) {
        if (earlier.steps_done.count(i))
            continue;
        const int failures = undoer.failures();
        try {
            undoer.step(rj.records[i]);
        } catch (const std::exception& e) {
            undoer.fail(e.what());
        }
        if (own && undoer.failures() == failures && is_step(rj.records[i]))
            own->record(journal::StepDone{i});
    }
    const bool ok = undoer.failures() == 0;
    if (own) {
        // What it installed is no longer the last install; the manifests are looked up
        // beside the journal of the run in progress, this undo's.
        manifest::forget_run(own->state_dir(), id);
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
    state_safety::check_state_dir(state, host_of(options).home_dir());
    const std::string refused =
        journal_trust::backup_refusal(original, backup, places(options, state));
    if (!refused.empty()) {
        RunCallbacks{.log = options.out}.say("[ERROR] - " + refused);
        return false;
    }
    std::optional<run_lock::RunLock> lock;
    std::optional<journal::Journal> own;
    if (!options.dry_run) {
        lock.emplace(run_lock::lock_file(state));
        own.emplace("restore",
                    journal::StartDetails{.backup = backup.string(), .original = original.string()},
                    journal::runs_dir(state), host_of(options));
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
    // A directory counts its own size as well: 4096 for the directory with files of 100 and 50
    // bytes gives 4246. A path that does not exist counts as 0.
    std::uintmax_t total = static_cast<std::uintmax_t>(st->st_size);
    if (S_ISDIR(st->st_mode))
        for (const std::string& name : fsops::list_dir(path)) total += tree_size(path / name);
    return total;
}

std::uintmax_t delete_backup(const fs::path& backup, const Options& options,
                             const fs::path& state) {
    const RunCallbacks cb{.log = options.out};
    state_safety::check_state_dir(state, host_of(options).home_dir());
    if (const std::string refused =
            journal_trust::backup_refusal({}, backup, places(options, state));
        !refused.empty())
        throw path_safety::UnsafePathError(refused);
    path_safety::assert_safe_target(backup, host_of(options).home_dir());
    const std::uintmax_t size = tree_size(backup);
    if (options.dry_run) {
        cb.say(fmt::format("[PLAN] Delete {} ({} bytes)", backup.string(), size));
        return size;
    }
    const run_lock::RunLock lock(run_lock::lock_file(state));
    journal::Journal own("delete-backup", journal::StartDetails{.backup = backup.string()},
                         journal::runs_dir(state), host_of(options));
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
        if (host_of(options).is_root()) {
            cb.say("[ERROR] This script should NOT be executed as root!! Exiting.......");
            return 1;
        }
        const fs::path state = run_lock::state_dir(host_of(options));
        state_safety::check_state_dir(state, host_of(options).home_dir());
        const fs::path runs = journal::runs_dir(state);
        const std::optional<std::string> id = last_undoable_run(runs);
        if (!id) {
            cb.say("[NOTE] No run to undo: no journal of a run not undone yet in " + runs.string());
            return 1;
        }
        return undo_run(*id, options, runs) ? 0 : 1;
    } catch (const std::exception& e) {
        cb.say(std::string("[ERROR] ") + e.what());
        return 1;
    }
}

}  // namespace velmora::undo
