/*
 * Carries chosen items from a backup hypr directory into the new one in four independent
 * operations: assets, UserConfigs, user scripts, and the lock and idle files. The overloads taking
 * loose callbacks only build a context for this machine and forward to the RunContext ones, which
 * do the work. Most copies pass through the same ask, copy and log helper, and a failed item there
 * is logged while the rest goes on. Errors from the version lookup, the overlay migration, the
 * creation of the scripts directory and the duplicate cleanup are not caught here and reach the
 * caller. UserConfigs is the one operation that depends on a version.
 */
#include "logic/restore.hpp"

#include <fmt/format.h>

#include "fsops/fsops.hpp"
#include "logic/dedupe.hpp"
#include "logic/restore_migration.hpp"
#include "logic/system.hpp"

namespace velmora::restore {

namespace {

constexpr const char* kAssetDirs[] = {"Monitor_Profiles", "animations", "wallpaper_effects"};
constexpr const char* kAssetFiles[] = {"monitors.conf", "workspaces.conf"};
// The order here is the order in which the files are handled and asked about. The loop in
// restore_legacy_userconfigs compares against the exact names Startup_Apps.conf and
// WindowRules.conf, so changing either here alone would turn its migration into a plain copy.
constexpr const char* kLegacyFiles[] = {
    "01-UserDefaults.conf", "ENVariables.conf",     "LaptopDisplay.conf",  "Laptops.conf",
    "Startup_Apps.conf",    "UserDecorations.conf", "UserAnimations.conf", "UserKeybinds.conf",
    "UserSettings.conf",    "WindowRules.conf"};
constexpr const char* kUserScripts[] = {"RofiBeats.sh", "Weather.py", "Weather.sh"};
constexpr const char* kHyprFiles[] = {"hyprlock.conf", "hypridle.conf"};

std::string found_in_backup(const std::string& name) {
    return fmt::format("Found {} in hypr backup.\n\nRestore it from backup?", name);
}

// One file restored after a question, with its three possible log lines. A failure
// (a refused destination included) only costs this file.
void restore_one_file(const RunContext& run, const fs::path& src, const fs::path& dst,
                      const std::string& name, bool default_yes) {
    const PromptConfirmFn& prompt_confirm = run.callbacks.prompt_confirm;
    const LogFn& log = run.callbacks.log;
    // Without a prompt handler the answer is default_yes, so an unattended run restores the legacy
    // UserConfigs files (true) but leaves user scripts, hyprlock.conf and hypridle.conf as
    // installed (false).
    if (!_prompt(prompt_confirm, found_in_backup(name), "Restore", "Skip", default_yes, log)) {
        log(fmt::format("[NOTE] - Skipped restoring {}.", name));
        return;
    }
    try {
        _copy_file(run, src, dst);
        log(fmt::format("[OK] - {} restored!", name));
    } catch (const std::exception&) {
        log(fmt::format("[ERROR] - Failed to restore {}!", name));
    }
}

void restore_whole_userconfigs(const RunContext& run, const fs::path& backup_hypr_dir,
                               const fs::path& hypr_dir) {
    const PromptConfirmFn& prompt_confirm = run.callbacks.prompt_confirm;
    const LogFn& log = run.callbacks.log;
    // One answer covers the whole tree, and without a prompt handler it is yes.
    const bool yes = _prompt(prompt_confirm,
                             "Restore your previous UserConfigs directory?\n\nThis directory "
                             "contains personal overrides that will supersede defaults.",
                             "Restore", "Skip", true, log);
    if (!yes) {
        log("[NOTE] - Skipped restoring UserConfigs.");
        return;
    }
    // The merge stops at its first failure and keeps what it has already copied, so the error line
    // can stand for a partly restored directory. The exception ends here, which lets the caller go
    // on to the duplicate cleanup.
    try {
        merge_tree(run, backup_hypr_dir / "UserConfigs", hypr_dir / "UserConfigs");
        log("[OK] - UserConfigs directory restored.");
    } catch (const std::exception&) {
        log("[ERROR] - Failed to restore UserConfigs directory.");
    }
}

// Looks only at the names in kLegacyFiles; any other file in the old UserConfigs stays in the
// backup and is not mentioned in the log.
void restore_legacy_userconfigs(const RunContext& run, const fs::path& backup_hypr_dir,
                                const fs::path& hypr_dir, const std::string& version) {
    const LogFn& log = run.callbacks.log;
    log(fmt::format("[NOTE] Detected version v{} (older than v{}). Using legacy restoration mode.",
                    version, TARGET_USERCONFIGS_VERSION));
    const fs::path old_dir = backup_hypr_dir / "UserConfigs";
    const fs::path new_dir = hypr_dir / "UserConfigs";
    // The defaults of the new installation, not those of the backup: an old entry that the new
    // defaults already contain is left out of the overlay.
    const fs::path base_dir = hypr_dir / "configs";
    // Each name becomes a std::string, so the == tests below compare text rather than pointers and
    // + can join names.
    for (const std::string name : kLegacyFiles) {
        const fs::path old_file = old_dir / name;
        if (!fsops::is_file(old_file))
            continue;
        // These two are rewritten without a question. If the old Startup_Apps.conf has "exec-once
        // = foo", "exec-once = bar" and "# exec-once = baz", and configs/Startup_Apps.conf already
        // has the foo line, the new UserConfigs/Startup_Apps.conf holds only the bar line and
        // Startup_Apps.disable holds "baz".
        if (name == "Startup_Apps.conf" || name == "WindowRules.conf") {
            const bool startup = name == "Startup_Apps.conf";
            const std::string stem = startup ? "Startup_Apps" : "WindowRules";
            // Not caught: a failed migration ends the run.
            _compose_overlay_from_backup(startup ? "startup" : "windowrules",
                                         base_dir / (stem + ".conf"), old_file, new_dir / name,
                                         new_dir / (stem + ".disable"));
            log(fmt::format("[OK] - Migrated overlay for {}", name));
            continue;
        }
        restore_one_file(run, old_file, new_dir / name, name, true);
    }
}

}  // namespace

void restore_hypr_assets(const fs::path& backup_hypr_dir, const fs::path& hypr_dir, bool express,
                         const LogFn& log) {
    restore_hypr_assets(on_default_host(RunCallbacks{.log = log}), backup_hypr_dir, hypr_dir,
                        express);
}

void restore_hypr_assets(const RunContext& run, const fs::path& backup_hypr_dir,
                         const fs::path& hypr_dir, bool express) {
    const LogFn& log = run.callbacks.log;
    if (express) {
        log("[NOTE] Express mode: skipping automatic restoration of animations and monitor "
            "profiles.");
        return;
    }
    if (!fsops::is_dir(backup_hypr_dir))
        return;
    for (const std::string name : kAssetDirs) {
        if (!fsops::is_dir(backup_hypr_dir / name))
            continue;
        // Each item has its own try, so one failure does not keep the next from being restored.
        // The missing OK line is then the only trace in the log.
        try {
            merge_tree(run, backup_hypr_dir / name, hypr_dir / name);
            log(fmt::format("[OK] - Restored directory: {}", name));
        } catch (const std::exception&) {
        }
    }
    for (const std::string name : kAssetFiles) {
        if (!fsops::is_file(backup_hypr_dir / name))
            continue;
        try {
            _copy_file(run, backup_hypr_dir / name, hypr_dir / name);
            log(fmt::format("[OK] - Restored file: {}", name));
        } catch (const std::exception&) {
        }
    }
}

void restore_user_configs(const fs::path& backup_hypr_dir, const fs::path& hypr_dir, bool express,
                          const PromptConfirmFn& prompt_confirm, const LogFn& log,
                          const std::optional<std::string>& old_version) {
    restore_user_configs(
        on_default_host(RunCallbacks{.log = log, .prompt_confirm = prompt_confirm}),
        backup_hypr_dir, hypr_dir, express, old_version);
}

void restore_user_configs(const RunContext& run, const fs::path& backup_hypr_dir,
                          const fs::path& hypr_dir, bool express,
                          const std::optional<std::string>& old_version) {
    const LogFn& log = run.callbacks.log;
    if (!fsops::is_dir(backup_hypr_dir / "UserConfigs"))
        return;
    // An empty version string counts as no version, and both cases fall back to the marker in
    // hypr_dir.
    const bool have_old = old_version && !old_version->empty();

    if (express) {
        log("[NOTE] Express mode: skipping UserConfigs restoration prompts.");
    } else {
        // The lookup runs in every case, so an unreadable hypr directory fails here.
        std::string version = _find_current_hypr_version(hypr_dir);
        // The version given by the caller wins, because the marker describes what stands in
        // hypr_dir now, which after an upgrade need not be the version the backup came from.
        if (have_old)
            version = *old_version;
        log("[NOTE] Restoring previous User-Configs...");
        // With 2.3.18 the legacy path runs, with 2.3.19 the whole directory is offered. A
        // directory without a marker yields 999.9.9 and so also takes the whole-directory path.
        if (system::version_gte(version, TARGET_USERCONFIGS_VERSION))
            restore_whole_userconfigs(run, backup_hypr_dir, hypr_dir);
        else
            restore_legacy_userconfigs(run, backup_hypr_dir, hypr_dir, version);
    }

    // Express mode skips the block above, so the version is worked out again here for both modes.
    const std::string cleanup_version =
        have_old ? *old_version : _find_current_hypr_version(hypr_dir);
    // Must stay after the restore so that it works on the directory with the restored files in
    // place. It also runs when the restore was declined, failed or skipped by express mode.
    dedupe::cleanup_duplicate_userconfigs(run, cleanup_version, hypr_dir);
}

void restore_user_scripts(const fs::path& backup_hypr_dir, const fs::path& hypr_dir, bool express,
                          const PromptConfirmFn& prompt_confirm, const LogFn& log) {
    restore_user_scripts(
        on_default_host(RunCallbacks{.log = log, .prompt_confirm = prompt_confirm}),
        backup_hypr_dir, hypr_dir, express);
}

void restore_user_scripts(const RunContext& run, const fs::path& backup_hypr_dir,
                          const fs::path& hypr_dir, bool express) {
    const LogFn& log = run.callbacks.log;
    const fs::path old_dir = backup_hypr_dir / "UserScripts";
    if (!fsops::is_dir(old_dir))
        return;
    if (express) {
        log("[NOTE] Express mode: skipping UserScripts restoration prompts.");
        return;
    }
    const fs::path new_dir = hypr_dir / "UserScripts";
    // Made before the first question, so the directory exists even when every script is declined.
    fsops::make_dirs(new_dir);  // not caught: ends the run
    log("[NOTE] Restoring previous User-Scripts...");
    for (const std::string name : kUserScripts) {
        if (!fsops::is_file(old_dir / name))
            continue;
        restore_one_file(run, old_dir / name, new_dir / name, name, false);
    }
}

void restore_hypr_files(const fs::path& backup_hypr_dir, const fs::path& hypr_dir, bool express,
                        const PromptConfirmFn& prompt_confirm, const LogFn& log) {
    restore_hypr_files(on_default_host(RunCallbacks{.log = log, .prompt_confirm = prompt_confirm}),
                       backup_hypr_dir, hypr_dir, express);
}

void restore_hypr_files(const RunContext& run, const fs::path& backup_hypr_dir,
                        const fs::path& hypr_dir, bool express) {
    const LogFn& log = run.callbacks.log;
    if (express) {
        log("[NOTE] Express mode: skipping individual hypr file restoration prompts.");
        return;
    }
    // The backup directory itself needs no check: if it is missing, neither file is found and
    // nothing is asked.
    for (const std::string name : kHyprFiles) {
        if (!fsops::is_file(backup_hypr_dir / name))
            continue;
        restore_one_file(run, backup_hypr_dir / name, hypr_dir / name, name, false);
    }
}

}  // namespace velmora::restore
