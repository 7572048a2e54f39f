#include "logic/edit_review.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/unique_fd.hpp"
#include "fsops/bounded_read.hpp"
#include "fsops/fsops.hpp"
#include "logic/backup_catalog.hpp"
#include "logic/base_store.hpp"
#include "logic/journal.hpp"
#include "logic/merge_file.hpp"
#include "logic/path_safety.hpp"
#include "logic/run_lock.hpp"
#include "logic/state_names.hpp"
#include "logic/state_safety.hpp"
#include "os/utils.hpp"

namespace velmora::edit_review {

namespace {

bool is_regular(const fs::path& p) {
    const auto st = fsops::stat_of(p, false);
    return st && S_ISREG(st->st_mode);
}

// `path` inside (or equal to) `dir`: the part below it.
std::optional<fs::path> below(const fs::path& path, const fs::path& dir) {
    // Compares whole path components, so "/c/waybar/style.css" lies below "/c/waybar" and yields
    // "style.css", while "/c/waybar2/x" does not. Nothing is normalised: a `dir` ending in a slash
    // has an extra empty component and will not match its contents.
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p)
        if (p == path.end() || *p != *d)
            return std::nullopt;
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return rest;
}

std::vector<BackupMove> backups_of(const journal::Journal& run) {
    std::vector<BackupMove> out;
    for (const journal::Record& r : journal::read_journal(run.file()).records)
        if (const auto* b = std::get_if<journal::Backup>(&r))
            out.push_back({b->from, b->to});
    return out;
}

// Read by start_run and record_run_end; while it is off, neither does anything.
std::atomic<bool> g_recording{true};

constexpr std::size_t kMaxReviewFile = 2 * 1024 * 1024;

bool has_dot_dot(const fs::path& p) {
    for (const fs::path& part : p)
        if (part == "..")
            return true;
    return false;
}

// The backups run `run_id` made, as its journal in `state` tells, those only that the
// installer can have made.
std::vector<fs::path> installer_backups(const std::string& run_id, const fs::path& state,
                                        const fs::path& config_root, const fs::path& home) {
    std::vector<fs::path> out;
    const fs::path file = journal::runs_dir(state) / (run_id + ".jsonl");
    if (run_id.empty() || !is_regular(file))
        return out;
    for (const journal::Record& r : journal::read_journal(file).records)
        if (const auto* b = std::get_if<journal::Backup>(&r);
            b && backup_catalog::is_installer_backup(b->from, b->to, state, config_root, home))
            out.push_back(b->to);
    return out;
}

// Why the review's item must not act (empty when it may): it puts back only a file of
// `config_root` exactly where the path says, from a backup its own run made, in HOME.
std::string item_problem(const Review& r, const Item& item, const fs::path& config_root,
                         const fs::path& home, const std::vector<fs::path>& run_backups) {
    const fs::path root = config_root.lexically_normal();
    if (r.config_root.lexically_normal() != root)
        return "not of the configuration root " + root.string();
    if (!state_names::is_relative_name(item.path))
        return "not a path below the configuration root";
    if (item.installed != root / item.path)
        return "installed is not " + (root / item.path).string();
    if (!item.yours.is_absolute() || has_dot_dot(item.yours))
        return "yours is not a plain path";
    try {
        path_safety::assert_safe_path(item.yours, home);
    } catch (const std::exception&) {
        return "yours is outside HOME";
    }
    // Compared with links resolved too: a backup never leads elsewhere.
    const fs::path real_yours = path_safety::_normalize(item.yours);
    for (const fs::path& b : run_backups) {
        const auto rest = below(item.yours.lexically_normal(), b.lexically_normal());
        const auto real_rest = below(real_yours, path_safety::_normalize(b));
        if (rest && real_rest)
            return "";
    }
    return "yours is not in a backup of run " + r.run_id;
}

constexpr const char* kManifestNotWritten =
    "[WARN] Could not write the install manifest; the next run compares contents only.";

// Versions are compared by the source hash where the entry has one, and by the installed hash
// otherwise.
std::string upstream_of(const manifest::Entry& e) {
    return e.source_hash.value_or(e.hash);
}

}  // namespace

std::string to_string(Kind k) {
    switch (k) {
        case Kind::keep_yours:
            return "keep yours";
        case Kind::merge:
            return "merge";
        case Kind::conflict:
            break;
    }
    return "conflict";
}

namespace {

// A file of the previous manifest the user had edited and the run replaced: its backup
// differs from what was installed, and the restore did not bring it back.
struct Replaced {
    std::string rel;
    fs::path yours;  // in the run's backup
    fs::path live;
    manifest::Entry before;
};

std::vector<Replaced> replaced_in_backups(const manifest::Manifest& previous,
                                          const std::vector<BackupMove>& backups,
                                          const fs::path& config_root) {
    std::vector<Replaced> out;
    for (const auto& [rel, before] : previous.files) {
        const fs::path live = config_root / rel;
        std::optional<fs::path> yours;
        for (const BackupMove& b : backups)
            if (const auto rest = below(live, b.from)) {
                yours = rest->empty() ? b.to : b.to / *rest;
                break;
            }
        if (!yours)
            continue;  // not replaced by this run
        const auto st = fsops::stat_of(*yours, false);
        if (!st || !S_ISREG(st->st_mode))
            continue;  // the user removed it
        // The very inode installed, untouched since (a write changes its change time): no
        // edit, and no need to read it.
        if (manifest::stamp_matches(before, *st))
            continue;
        const std::string mine = manifest::hash_file(*yours);
        if (mine == before.hash)
            continue;  // not edited
        if (is_regular(live) && manifest::hash_file(live) == mine)
            continue;  // the restore brought it back
        out.push_back({rel, std::move(*yours), live, before});
    }
    return out;  // previous.files is ordered by path
}

// The review's items of those edits, against what the run installed.
std::vector<Item> review_items(std::vector<Replaced> replaced, const manifest::Files& installed_now,
                               const fs::path& state) {
    std::vector<Item> out;
    out.reserve(replaced.size());
    for (Replaced& r : replaced) {
        const auto now = installed_now.find(r.rel);
        const bool upstream_same =
            now != installed_now.end() && upstream_of(now->second) == upstream_of(r.before);
        Item item{std::move(r.rel), upstream_same ? Kind::keep_yours : Kind::conflict,
                  std::move(r.yours), std::move(r.live)};
        if (!upstream_same && !state.empty() && is_regular(item.installed))
            if (const auto base = base_store::find(state, r.before.hash)) {
                const merge_file::Result m = merge_file::merge(item.yours, *base, item.installed);
                if (m.outcome != merge_file::Outcome::failed)
                    item.base = r.before.hash;
                if (m.outcome == merge_file::Outcome::clean)
                    item.kind = Kind::merge;
            }
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

std::vector<Item> find_replaced_edits(const manifest::Manifest& previous,
                                      const manifest::Files& installed_now,
                                      const std::vector<BackupMove>& backups,
                                      const fs::path& config_root, const fs::path& state) {
    return review_items(replaced_in_backups(previous, backups, config_root), installed_now, state);
}

namespace {

// Captures what `run` installed, leaves the review of the edits it replaced (an upgrade
// with a previous manifest) and records the manifest. Returns the warning to log, or "".
// `current` and `sources` are freed as soon as they have served: the manifest the run
// started from before the capture builds the new one, the checkout's index after it.
std::string record(
    const journal::Journal* run, const fs::path& staged_config, const fs::path& repo_config,
    const fs::path& target_config_root, bool upgrade, std::optional<manifest::Manifest> current,
    std::optional<manifest::SourceIndex> sources,
    const std::function<void()>& staged_read = [] {}) {
    try {
        const long long tracked_since = current ? current->tracked_since : 0;
        const bool review =
            run && upgrade && current &&
            current->config_root.lexically_normal() == target_config_root.lexically_normal();
        // The edits are found before the capture, so that the previous manifest is gone
        // before the new one is built; a failure to find them is reported as it would be
        // after the capture (a failing capture's own error comes first).
        std::vector<Replaced> replaced;
        std::exception_ptr replaced_failed;
        if (review)
            try {
                replaced = replaced_in_backups(*current, backups_of(*run), target_config_root);
            } catch (...) {
                replaced_failed = std::current_exception();
            }
        current.reset();
        if (sources && !sources->complete)
            sources.reset();  // the capture reads the checkout itself
        auto captured = manifest::capture(staged_config, repo_config, target_config_root,
                                          {{"ghostty/ghostty.config", "ghostty/config"},
                                           {"wezterm/wezterm.lua", "wezterm/wezterm.lua"}},
                                          sources ? &*sources : nullptr);
        staged_read();  // the rest reads the installed files, never the staged ones
        sources.reset();
        if (!run)
            return "";
        if (replaced_failed)
            std::rethrow_exception(replaced_failed);
        if (review) {
            Review r{run->id(), target_config_root,
                     review_items(std::move(replaced), captured.files, run->state_dir())};
            if (!r.items.empty())
                save(r, run->state_dir());
        }
        // The next upgrade's merge base: what this run installed, as it installed it.
        base_store::keep(run->state_dir(), target_config_root, captured.files);
        std::vector<manifest::Hash> current_hashes;  // 16 bytes a file, sorted
        current_hashes.reserve(captured.files.size());
        for (const auto& [rel, e] : captured.files) current_hashes.push_back(e.hash);
        std::sort(current_hashes.begin(), current_hashes.end());
        if (!manifest::record_run_in(run->state_dir(), run->id(), target_config_root,
                                     std::move(captured), tracked_since, run->now()))
            return kManifestNotWritten;
        base_store::prune(run->state_dir(), &current_hashes);
        return "";
    } catch (const std::exception& e) {
        return fmt::format("[WARN] Could not write the install manifest: {}", e.what());
    }
}

}  // namespace

void record_run_end(const RunContext& ctx, const fs::path& staged_config,
                    const fs::path& repo_config, const fs::path& target_config_root, bool upgrade,
                    manifest::Prefetch* ahead) {
    if (!g_recording.load())
        return;
    const journal::Journal* run = ctx.journal;
    if (ahead) {
        // What the reading thread read is handed to the work, which frees it as it goes.
        ahead->start_behind([=, current = ahead->take_start_manifest(),
                             sources = ahead->take_sources()]() mutable {
            return record(run, staged_config, repo_config, target_config_root, upgrade,
                          std::move(current), std::move(sources), [ahead] { ahead->release(); });
        });
        return;  // finish_run_end logs how it went
    }
    std::optional<manifest::Manifest> current;
    try {
        current = manifest::load(manifest::manifest_file(ctx.state_dir));
    } catch (const std::exception&) {
        // Read as none.
    }
    const std::string warning = record(run, staged_config, repo_config, target_config_root, upgrade,
                                       std::move(current), std::nullopt);
    if (!warning.empty())
        ctx.callbacks.say(warning);
}

void wait_staged_config_read(manifest::Prefetch* ahead) {
    if (ahead)
        ahead->wait_released();
}

// Pairs with record_run_end. With a null `ahead` there is nothing to wait for, as that call did
// the work and logged the warning itself.
void finish_run_end(manifest::Prefetch* ahead, const LogFn& log) {
    if (!ahead)
        return;
    const std::string warning = ahead->wait_behind();
    if (!warning.empty())
        log(warning);
}

// The result goes to record_run_end and finish_run_end, which both accept the null returned while
// recording is off.
std::unique_ptr<manifest::Prefetch> start_run(const fs::path& repo_config,
                                              const fs::path& state_dir) {
    if (!g_recording.load())
        return nullptr;
    return std::make_unique<manifest::Prefetch>(repo_config, manifest::manifest_file(state_dir));
}

void set_recording(bool on) {
    g_recording.store(on);
}

fs::path review_file(const std::string& run_id, const fs::path& state) {
    return state / "reviews" / fmt::format("{}.json", run_id);
}

void save(const Review& r, const fs::path& state) {
    nlohmann::json items = nlohmann::json::array();
    for (const Item& i : r.items) {
        nlohmann::json item{{"kind", to_string(i.kind)}};
        if (!i.base.empty())
            item["base"] = i.base;
        state_names::put(item, "path", i.path);
        state_names::put(item, "yours", i.yours.string());
        state_names::put(item, "installed", i.installed.string());
        items.push_back(std::move(item));
    }
    nlohmann::json j{{"v", 1}, {"run", r.run_id}, {"items", items}};
    state_names::put(j, "config_root", r.config_root.string());
    const fs::path file = review_file(r.run_id, state);
    fsops::make_dirs(file.parent_path());
    state_safety::replace_file(file, j.dump() + "\n");
}

std::optional<Review> load(const std::string& run_id, const fs::path& state) {
    const fs::path file = review_file(run_id, state);
    if (!is_regular(file))
        return std::nullopt;
    try {
        // A review lists a few files; one far larger is damaged, and is never read whole.
        const auto text = fsops::read_bounded_file(file, kMaxReviewFile);
        if (!text)
            return std::nullopt;
        const nlohmann::json j = nlohmann::json::parse(*text);
        if (j.value("v", 0) != 1 || j.value("run", "") != run_id)
            return std::nullopt;
        Review r{run_id, state_names::get(j, "config_root").value_or(""), {}};
        for (const nlohmann::json& i : j.at("items")) {
            const std::string kind = i.value("kind", "");
            Item item{state_names::get(i, "path").value_or(""),
                      kind == "keep yours" ? Kind::keep_yours
                      : kind == "merge"    ? Kind::merge
                                           : Kind::conflict,
                      state_names::get(i, "yours").value_or(""),
                      state_names::get(i, "installed").value_or(""), i.value("base", "")};
            // A merge needs its base: without one the item is what it was before merges.
            if (item.kind == Kind::merge && item.base.empty())
                item.kind = Kind::conflict;
            r.items.push_back(std::move(item));
        }
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Review> pending(const fs::path& state) {
    const auto runs = journal::list_runs(journal::runs_dir(state));
    // Only the newest install-type run's review: a later run has moved things on.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        const std::string mode =
            journal::read_journal(journal::runs_dir(state) / (*it + ".jsonl")).start().mode;
        if (mode == "install" || mode == "upgrade" || mode == "express")
            return load(*it, state);
    }
    return std::nullopt;
}

namespace {

// `git diff --no-index` of two files, as lines.
// `shown`: the path the headers name, relative to the configuration root.
std::vector<std::string> diff_files(const std::string& from, const std::string& to,
                                    const std::string& shown) {
    const utils::CmdResult r =
        utils::run_cmd({"git", "--no-pager", "diff", "--no-index", "--no-color", "--", from, to});
    std::vector<std::string> lines;
    std::size_t start = 0;
    const std::string& out = r.output;
    while (start <= out.size() && !out.empty()) {
        const std::size_t end = out.find('\n', start);
        lines.push_back(
            out.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // git names the two files by their full paths (the backup's, deep in the state
    // directory): the header says the path the user knows, relative to the configuration root.
    const auto without_root = [](const fs::path& p) {
        const std::string s = p.string();
        return s.starts_with('/') ? s.substr(1) : s;
    };
    const std::string a = "a/" + without_root(from);
    const std::string b = "b/" + without_root(to);
    for (std::string& line : lines) {
        if (line.starts_with("@@"))
            break;
        for (const auto& [from, to] : {std::pair{a, "a/" + shown}, std::pair{b, "b/" + shown}})
            for (std::size_t at = line.find(from); at != std::string::npos;
                 at = line.find(from, at + to.size()))
                line.replace(at, from.size(), to);
    }
    if (r.returncode > 1)  // 0: same, 1: different; anything else is git's failure
        lines.insert(lines.begin(), fmt::format("git diff failed (exit {})", r.returncode));
    return lines;
}

}  // namespace

std::vector<std::string> diff(const Item& item, const fs::path& state) {
    const std::string installed =
        is_regular(item.installed) ? item.installed.string() : std::string("/dev/null");
    merge_file::Result merged;
    if (!item.base.empty())
        if (const auto base = base_store::find(state, item.base))
            merged = merge_file::merge(item.yours, *base, item.installed);
    // A clean merge: what it would write, against the new version.
    if (merged.outcome == merge_file::Outcome::clean)
        return diff_files(installed, merged.file.string(), item.path);
    std::vector<std::string> lines = diff_files(installed, item.yours.string(), item.path);
    // A conflict: yours as always, then the merge with its markers.
    if (merged.outcome == merge_file::Outcome::conflicts) {
        lines.push_back("");
        lines.push_back(fmt::format(
            "The merge (m, then Apply) holds {} conflict(s): new version (-) -> merge (+)",
            merged.conflicts));
        for (std::string& l : diff_files(installed, merged.file.string(), item.path))
            lines.push_back(std::move(l));
    }
    return lines;
}

bool merge_has_conflicts(const Item& item, const fs::path& state) {
    if (item.base.empty())
        return false;
    const auto base = base_store::find(state, item.base);
    return base && merge_file::merge(item.yours, *base, item.installed).outcome ==
                       merge_file::Outcome::conflicts;
}

std::vector<bool> default_choices(const Review& r) {
    std::vector<bool> out;
    for (const Item& i : r.items) out.push_back(i.kind != Kind::conflict);
    return out;
}

std::vector<Choice> default_choice_list(const Review& r) {
    std::vector<Choice> out;
    for (const Item& i : r.items)
        out.push_back(i.kind == Kind::keep_yours ? Choice::keep_yours
                      : i.kind == Kind::merge    ? Choice::merge
                                                 : Choice::take_new);
    return out;
}

int apply(const Review& r, const std::vector<bool>& keep_mine, const LogFn& log,
          const fs::path& state, const fs::path& config_root, Host& host) {
    std::vector<Choice> choices;
    for (std::size_t i = 0; i < r.items.size() && i < keep_mine.size(); ++i)
        choices.push_back(!keep_mine[i]                    ? Choice::take_new
                          : r.items[i].kind == Kind::merge ? Choice::merge
                                                           : Choice::keep_yours);
    return apply(r, choices, log, state, config_root, host);
}

int apply(const Review& r, const std::vector<Choice>& choices, const LogFn& log,
          const fs::path& state, const fs::path& config_root, Host& host) {
    const fs::path home = host.home_dir();
    state_safety::check_state_dir(state, home);
    run_lock::RunLock lock(run_lock::lock_file(state));
    const std::vector<fs::path> run_backups = installer_backups(r.run_id, state, config_root, home);
    journal::Journal own("review", {.reviews = r.run_id}, journal::runs_dir(state), host);
    int done = 0;
    bool failed = false;
    for (std::size_t i = 0; i < r.items.size() && i < choices.size(); ++i) {
        if (choices[i] == Choice::take_new)
            continue;
        const Item& item = r.items[i];
        if (const std::string why = item_problem(r, item, config_root, home, run_backups);
            !why.empty()) {
            log(fmt::format("[WARN] Review {}, item {}: not understood, skipped ({})", r.run_id,
                            i + 1, why));
            continue;
        }
        try {
            path_safety::assert_safe_path(item.installed, home);
            if (!is_regular(item.yours))
                throw InstallerError(fmt::format("{} is no longer there", item.yours.string()));
            const bool merging = choices[i] == Choice::merge;
            merge_file::Result merged;
            if (merging) {
                // Merged again now, with the live file as the new version: what is written
                // is what the user would see in the diff view.
                const auto base =
                    item.base.empty() ? std::nullopt : base_store::find(state, item.base);
                if (!base) {
                    log(fmt::format("[NOTE] - No base to merge {} with; left as it is", item.path));
                    continue;
                }
                const auto live = fsops::stat_of(item.installed, false);
                if (!live || !S_ISREG(live->st_mode))
                    throw InstallerError(
                        fmt::format("{} is no longer a file", item.installed.string()));
                merged = merge_file::merge(item.yours, *base, item.installed);
                if (merged.outcome == merge_file::Outcome::failed)
                    throw InstallerError("git merge-file could not merge it");
                // Conflict markers go into a live file only when the user chose the merge of
                // a conflict; a merge offered clean that no longer is stays as it is.
                if (merged.outcome == merge_file::Outcome::conflicts && item.kind == Kind::merge) {
                    log(
                        fmt::format("[NOTE] - {} no longer merges cleanly; the new version "
                                    "stays, yours is kept in {}",
                                    item.path, item.yours.string()));
                    continue;
                }
                fsops::chmod(merged.file, live->st_mode & 07777);
            }
            if (fsops::lexists(item.installed)) {
                journal::before_edit(&own, item.installed);
                fsops::remove_file(item.installed);
            }
            journal::make_dirs_noted(&own, item.installed.parent_path());
            journal::note_installed(&own, item.installed, false);
            fsops::copy_file_with_metadata(merging ? merged.file : item.yours, item.installed);
            if (!merging)
                log(fmt::format("[OK] - Kept your version of {}", item.path));
            else if (merged.outcome == merge_file::Outcome::clean)
                log(fmt::format("[OK] - Merged your edits into {}", item.path));
            else
                log(
                    fmt::format("[WARN] - Merged your edits into {} with {} conflict(s): it holds "
                                "conflict markers",
                                item.path, merged.conflicts));
            ++done;
        } catch (const std::exception& e) {
            failed = true;
            log(fmt::format("[WARN] - Could not put back your version of {}: {}", item.path,
                            e.what()));
        }
    }
    own.end(failed ? "failed" : "done");
    if (!failed)
        fsops::remove_any(review_file(r.run_id, state));
    return done;
}

int apply_kept(const Review& r, const LogFn& log, const fs::path& state,
               const fs::path& config_root, Host& host) {
    return apply(r, default_choice_list(r), log, state, config_root, host);
}

int keep_scripted(const Review& r, const LogFn& log, const fs::path& state,
                  const fs::path& config_root, Host& host) {
    const int kept = apply_kept(r, log, state, config_root, host);
    for (const Item& i : r.items)
        if (i.kind == Kind::conflict)
            log(
                fmt::format("[NOTE] - {} changed in the new version too; it is installed, yours is "
                            "kept in {}",
                            i.path, i.yours.string()));
    return kept;
}

}  // namespace velmora::edit_review
