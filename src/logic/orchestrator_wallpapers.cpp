// Wallpapers into the user's Pictures directory (with the optional extra-wallpaper clone)
// and the optional ags and quickshell configurations.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/errors.hpp"
#include "base/home_paths.hpp"
#include "fsops/fsops.hpp"
#include "logic/atomic_replace.hpp"
#include "logic/backup.hpp"
#include "logic/copy_ops.hpp"
#include "logic/journal.hpp"
#include "logic/orchestrator.hpp"
#include "logic/path_safety.hpp"
#include "logic/run_lock.hpp"
#include "logic/text_edits.hpp"
#include "os/utils.hpp"
#include "text/files.hpp"
#include "text/lines.hpp"
#include "text/regex.hpp"
#include "text/whitespace.hpp"

namespace velmora::orchestrator {

namespace fs = std::filesystem;

namespace {

// "~" and "~/…" name the home directory, "~user/…" that user's; anything else (and an
// unknown user) stays as written.
std::string expand_user(Host& host, const std::string& value) {
    return home_paths::expand_tilde(value, [&host] { return host.home_dir(); }).value_or(value);
}

// A wallpaper installed before carries the source's size and modification time (copies keep
// times): then it is taken as unchanged without reading it, as rsync's quick check does.
// Otherwise the bytes decide.
bool unchanged_file(const fs::path& from, const fs::path& to) {
    const auto a = fsops::stat_of(from);
    const auto b = fsops::stat_of(to, false);
    if (!a || !b || !S_ISREG(a->st_mode) || !S_ISREG(b->st_mode) || a->st_size != b->st_size)
        return false;
    if (a->st_mtim.tv_sec == b->st_mtim.tv_sec && a->st_mtim.tv_nsec == b->st_mtim.tv_nsec)
        return true;
    return atomic_replace::same_file_content(from, to);
}

// The replace-copy rule: every entry of `src` replaces the entry of the same name in
// `target`; entries that `src` does not name stay. Each new entry is complete beside its
// destination before it is renamed into place, and whatever the user had there (a
// different file, a directory, a link) is moved to its backup by `make_backup` first and
// logged. A link in the source is copied as a link, never followed.
void replace_copy(const RunContext& run, const fs::path& src, const fs::path& target,
                  const atomic_replace::BackupFn& make_backup) {
    const LogFn& log = run.callbacks.log;
    const fs::path home = run.host.home_dir();
    for (const fs::path& partial : atomic_replace::clear_partials(target))
        log(atomic_replace::cleared_note(partial));
    for (const std::string& name : fsops::list_dir(src)) {
        const fs::path from = src / name;
        const fs::path to = target / name;
        const bool link = fsops::is_symlink(from);
        const bool dir = !link && fsops::is_dir(from);
        // A real directory in the way passes the guard; a link is only ever renamed.
        if (dir && fsops::lexists(to) && !fsops::is_symlink(to))
            path_safety::assert_safe_path(to, home);
        // Nothing to keep when the user's entry already is exactly the new one.
        if (!fsops::is_symlink(to) && fsops::lexists(to) &&
            (dir ? atomic_replace::same_tree(from, to) : !link && unchanged_file(from, to))) {
            if (!dir)
                fsops::copy_metadata(from, to);
            continue;
        }
        const auto backup = atomic_replace::replace_with_backup(
            run, to,
            [&](const fs::path& partial) {
                if (link)
                    fsops::make_symlink(fsops::read_link(from), partial);
                else if (dir)
                    fsops::copy_tree(from, partial);
                else
                    fsops::copy_file_with_metadata(from, partial);
            },
            make_backup);
        if (backup)
            log(fmt::format("[NOTE] - Backed up {} to {}", to.string(), backup->string()));
    }
}

// Replaces `dst` by a copy of `src` without a backup (links kept). The copy is renamed
// into place once complete.
void copytree(const RunContext& run, const fs::path& src, const fs::path& dst) {
    path_safety::assert_safe_path(dst, run.host.home_dir());
    if (fsops::is_symlink(dst))
        fsops::remove_file(dst);
    else if (fsops::exists(dst))
        fsops::remove_any(dst);
    journal::make_dirs_noted(run.journal, dst.parent_path());
    atomic_replace::install_new(run, dst,
                                [&](const fs::path& partial) { fsops::copy_tree(src, partial); });
}

utils::RunOptions logged(const LogFn& log, std::optional<fs::path> cwd = std::nullopt) {
    utils::RunOptions options;
    options.log = log;
    options.cwd = std::move(cwd);
    return options;
}

void remove_file_if_present(const RunContext& run, const fs::path& path) {
    if (fsops::lexists(path)) {
        journal::note_removed(run.journal, path);
        fsops::remove_file(path);
    }
}

}  // namespace

std::string InstallerOrchestrator::_extra_wallpapers_url(Host& host) {
    if (auto url = host.setting("VELMORA_WALLPAPERS_URL"); url && !url->empty())
        return *url;
    return std::string(EXTRA_WALLPAPERS_URL);
}

fs::path InstallerOrchestrator::_detect_pictures_dir(const LogFn& log) const {
    if (host->which("xdg-user-dir")) {
        const utils::CmdResult res = host->run({"xdg-user-dir", "PICTURES"}, logged(log));
        if (res.returncode == 0) {
            const auto lines = text::split_lines(text::trim(res.output));
            if (!lines.empty()) {
                const std::string candidate = text::trim(lines.back());
                if (!candidate.empty()) {
                    fs::path expanded = expand_user(*host, candidate);
                    if (expanded.is_absolute())
                        return expanded;
                }
            }
        }
    }
    if (auto dir = host->pictures_dir())
        return *dir;
    return host->home_dir() / "Pictures";
}

void InstallerOrchestrator::_install_wallpapers(const RunContext& run,
                                                const fs::path& staging_wallpapers) const {
    const InstallConfig& cfg = run.config;
    const LogFn& log = run.callbacks.log;
    const fs::path target = _detect_pictures_dir(log) / "wallpapers";
    path_safety::assert_safe_path(target, run.host.home_dir());
    journal::make_dirs_noted(run.journal, target);
    // A backup in the wallpaper folder would show up in every wallpaper picker: it goes to
    // the state directory.
    const atomic_replace::BackupFn to_state = [&run](const fs::path& entry) {
        return backup::backup_entry_to_state(run, entry);
    };

    if (fsops::is_dir(staging_wallpapers)) {
        replace_copy(run, staging_wallpapers, target, to_state);
        log("[OK] Wallpapers copied.");
    }

    if (cfg.run_mode == RunMode::express) {
        if (cfg.download_wallpapers)
            log("[NOTE] Express mode: skipping additional wallpapers download.");
        return;
    }
    if (!cfg.download_wallpapers)
        return;

    log("[NOTE] Disclaimer: additional wallpapers are AI generated and may contain artifacts.");
    log("[NOTE] Download size is ~1GB.");
    if (!host->which("git")) {
        log("[WARN] git not found; cannot download Murelle");
        return;
    }

    // Removed when this scope ends, whichever way it ends.
    fsops::TempDir tmp("velmora-walls-", host->temp_dir());
    const utils::CmdResult res =
        host->run({"git", "clone", _extra_wallpapers_url(*host)}, logged(log, tmp.path()));
    if (res.returncode != 0) {
        log("[ERROR] Murelle clone failed");
        return;
    }
    const fs::path extra = tmp.path() / "Murelle" / "wallpapers";
    if (fsops::is_dir(extra)) {
        replace_copy(run, extra, target, to_state);
        log("[OK] Additional wallpapers copied.");
    }
}

void InstallerOrchestrator::_install_optional_app_configs(
    const RunContext& run, const fs::path& staging_config_root,
    const fs::path& target_config_root) const {
    const InstallConfig& cfg = run.config;
    const LogFn& log = run.callbacks.log;
    const PromptConfirmFn& prompt_confirm = run.callbacks.prompt_confirm;
    const auto ask = [&](const std::string& message, bool default_yes) {
        return prompt_confirm ? prompt_confirm(message, "Overwrite", "Skip", default_yes) : false;
    };

    if (cfg.enable_ags && host->which("ags")) {
        const fs::path src = staging_config_root / "ags";
        const fs::path dst = target_config_root / "ags";
        if (!fsops::is_dir(src)) {
            log("[ERROR] Missing source config/ags; skipping.");
        } else if (!fsops::exists(dst)) {
            copytree(run, src, dst);
            log("[OK] - Installed ags config");
        } else if (ask("Do you want to overwrite your existing ags config?", false)) {
            const auto backup =
                copy_ops::copy_config_dir(run, "ags", staging_config_root, target_config_root);
            if (!backup && !fsops::is_dir(dst))
                throw InstallerError("Failed to install ags config");
            log("[OK] - Overwrote ags config");
        } else {
            log("[NOTE] - Skipped overwriting ags config");
        }
    }

    if (!cfg.enable_quickshell || !host->which("qs"))
        return;
    const fs::path src = staging_config_root / "quickshell";
    const fs::path dst = target_config_root / "quickshell";
    if (!fsops::is_dir(src)) {
        log("[ERROR] Missing source config/quickshell; skipping.");
        return;
    }
    // The old single-file layout would shadow the module layout; it goes on every path.
    try {
        if (fsops::exists(dst) && fsops::lexists(dst / "shell.qml")) {
            path_safety::assert_safe_path(dst / "shell.qml", run.host.home_dir());
            journal::note_removed(run.journal, dst / "shell.qml");
            fsops::remove_file(dst / "shell.qml");
            log("[NOTE] Removed legacy quickshell shell.qml");
        }
    } catch (const std::exception&) {
    }
    if (!fsops::exists(dst)) {
        copytree(run, src, dst);
        remove_file_if_present(run, dst / "shell.qml");
        log("[OK] - Installed quickshell config");
    } else if (ask("Do you want to overwrite your existing quickshell config?", true)) {
        copy_ops::copy_config_dir(run, "quickshell", staging_config_root, target_config_root);
        remove_file_if_present(run, dst / "shell.qml");
        if (!fsops::is_dir(dst))
            throw InstallerError("Failed to install quickshell config");
        log("[OK] - Overwrote quickshell config");
    } else {
        log("[NOTE] - Skipped overwriting quickshell config");
    }

    try {
        if (!fsops::lexists(dst / "overview") && fsops::is_dir(src / "overview")) {
            copytree(run, src / "overview", dst / "overview");
            log("[OK] - Installed quickshell overview");
        }
    } catch (const std::exception&) {
    }

    // Point a bare `qs` start-up entry at the overview module.
    const fs::path startup = target_config_root / HYPR_STARTUP_APPS;
    if (!fsops::is_file(startup))
        return;
    static const text::Regex qs_entry(R"(^\s*exec-once\s*=\s*qs(?:\s*&)?\s*$)");
    bool replaced = false;
    const std::string text =
        text_edits::edit_lines_text(text::read_config_file(startup), [&](std::string_view line) {
            if (!qs_entry.search(text::trim(line)))
                return std::string(line);
            replaced = true;
            return std::string("exec-once = qs -c overview  # Quickshell Overview\n");
        });
    if (replaced) {
        journal::before_edit(run.journal, startup);
        text::write_config_file(startup, text);
        log("[OK] - Updated Startup_Apps for Quickshell Overview");
    }
}

}  // namespace velmora::orchestrator
