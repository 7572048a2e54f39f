#include "logic/copy_ops.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/errors.hpp"
#include "fsops/fsops.hpp"
#include "logic/atomic_replace.hpp"
#include "logic/backup.hpp"
#include "logic/journal.hpp"
#include "logic/path_safety.hpp"

namespace velmora::copy_ops {

namespace {

// Runs `step`, turning a permission error into the installer's own message.
template <typename Step>
void reword_permission_denied(Step&& step, const char* what, const fs::path& dst) {
    try {
        step();
    } catch (const OsError& e) {
        if (!e.permission_denied())
            throw;
        throw InstallerError(
            fmt::format("Permission denied {} {}: {}", what, dst.string(), e.what()));
    } catch (const fs::filesystem_error& e) {
        if (e.code() != std::errc::permission_denied &&
            e.code() != std::errc::operation_not_permitted)
            throw;
        throw InstallerError(
            fmt::format("Permission denied {} {}: {}", what, dst.string(), e.what()));
    }
}

// True when `a` and `b` are the same file on disk (links followed).
bool same_file(const fs::path& a, const fs::path& b) {
    const auto sa = fsops::stat_of(a);
    const auto sb = fsops::stat_of(b);
    return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

// Copies the entries of `from` that `into` lacks; entries already there are never
// overwritten. A failed entry is skipped.
void add_missing_entries(const fs::path& from, const fs::path& into) {
    if (!fsops::is_dir(from) || !fsops::is_dir(into))
        return;
    for (const std::string& name : fsops::list_dir(from)) {
        const fs::path src = from / name;
        const fs::path out = into / name;
        if (fsops::exists(out))
            continue;
        try {
            // A dangling link of that name in the new tree is replaced, never written
            // through.
            if (fsops::lexists(out))
                fsops::remove_file(out);
            if (fsops::is_dir(src))
                fsops::copy_tree(src, out);
            else
                fsops::copy_file_with_metadata(src, out);
        } catch (const std::exception&) {
        }
    }
}

// The backup's "config" / "style.css" link chose one of the layouts: bring that choice
// back as a regular file with the chosen layout's content.
void restore_linked_choice(const fs::path& backup, const fs::path& dst, const std::string& name) {
    const fs::path link = backup / name;
    if (!fsops::is_symlink(link))
        return;
    const fs::path target = fsops::resolve(link);  // a link loop propagates
    if (!fsops::exists(target) || !fsops::is_file(target))
        return;
    const fs::path out = dst / name;
    // Removing `out` would delete the very content we are about to copy.
    if (!fsops::is_symlink(out) && same_file(out, target))
        return;
    try {
        if (fsops::lexists(out))
            fsops::remove_file(out);
        fsops::copy_file_with_metadata(target, out);
    } catch (const std::exception&) {
    }
}

}  // namespace

void _copytree(const fs::path& src, const fs::path& dst) {
    _copytree(on_default_host(), src, dst);
}

void _copytree(const RunContext& run, const fs::path& src, const fs::path& dst) {
    path_safety::assert_safe_path(dst, run.host.home_dir());
    journal::make_dirs_noted(run.journal, dst.parent_path());
    if (fsops::exists(dst))
        reword_permission_denied([&] { fsops::remove_tree(dst); }, "removing existing directory",
                                 dst);
    // Built beside the destination and renamed in once complete: never a half tree.
    reword_permission_denied(
        [&] {
            atomic_replace::install_new(
                run, dst, [&](const fs::path& partial) { fsops::copy_tree(src, partial); });
        },
        "copying to", dst);
}

void refuse_linked_source(const std::string& name, const fs::path& src) {
    if (!fsops::is_symlink(src))
        return;
    throw InstallerError(fmt::format(
        "config/{} in the checkout is a symbolic link (to {}), not a directory. The installer "
        "copies only real directories from the checkout; nothing of {} was changed.",
        name, fsops::read_link(src), name));
}

namespace {

// The staged tree is complete beside the destination before the user's entry (directory,
// file or link) is renamed to its backup and the new one into place.
std::optional<fs::path> replace_config_dir(const RunContext& run, const std::string& name,
                                           const fs::path& staging_config_root,
                                           const fs::path& target_config_root) {
    const fs::path src = staging_config_root / name;
    refuse_linked_source(name, src);
    const fs::path dst = target_config_root / name;
    path_safety::assert_safe_path(dst, run.host.home_dir());
    journal::make_dirs_noted(run.journal, target_config_root);
    std::optional<fs::path> backup;
    reword_permission_denied(
        [&] {
            backup = atomic_replace::replace_with_backup(
                run, dst, [&](const fs::path& partial) { fsops::copy_tree(src, partial); });
        },
        "copying to", dst);
    return backup;
}

}  // namespace

std::optional<fs::path> copy_config_dir(const std::string& name,
                                        const fs::path& staging_config_root,
                                        const fs::path& target_config_root) {
    return copy_config_dir(on_default_host(), name, staging_config_root, target_config_root);
}

std::optional<fs::path> copy_config_dir(const RunContext& run, const std::string& name,
                                        const fs::path& staging_config_root,
                                        const fs::path& target_config_root) {
    if (!fsops::lexists(staging_config_root / name))
        return std::nullopt;
    return replace_config_dir(run, name, staging_config_root, target_config_root);
}

std::optional<fs::path> copy_phase1_dir(const std::string& name,
                                        const fs::path& staging_config_root,
                                        const fs::path& target_config_root, const LogFn& log) {
    return copy_phase1_dir(on_default_host(RunCallbacks{.log = log}), name, staging_config_root,
                           target_config_root);
}

std::optional<fs::path> copy_phase1_dir(const RunContext& run, const std::string& name,
                                        const fs::path& staging_config_root,
                                        const fs::path& target_config_root) {
    const LogFn& log = run.callbacks.log;
    if (!fsops::lexists(staging_config_root / name))
        return std::nullopt;
    std::optional<fs::path> backup =
        replace_config_dir(run, name, staging_config_root, target_config_root);
    if (backup)
        log(fmt::format("[NOTE] - Backed up {} to {}", name, backup->string()));
    log(fmt::format("[OK] - Installed {}", name));
    return backup;
}

void restore_rofi_from_backup(const fs::path& backup_dir, const fs::path& rofi_dir,
                              const LogFn& log) {
    const fs::path old_themes = backup_dir / "themes";
    const fs::path new_themes = rofi_dir / "themes";
    if (fsops::is_dir(old_themes) && fsops::is_dir(new_themes)) {
        for (const std::string& name : fsops::list_dir(old_themes)) {
            const fs::path src = old_themes / name;
            if (!fsops::exists(src) || !fsops::is_file(src))
                continue;
            // Themes are only added: any entry of that name (even a dangling link) wins.
            if (fsops::lexists(new_themes / name))
                continue;
            try {
                fsops::copy_file_with_metadata(src, new_themes / name);
            } catch (const std::exception&) {
            }
        }
    }

    const fs::path fonts = backup_dir / "0-shared-fonts.rasi";
    if (fsops::is_file(fonts)) {
        try {
            fsops::copy_file_with_metadata(fonts, rofi_dir / "0-shared-fonts.rasi");
            log("[OK] - Restored rofi 0-shared-fonts.rasi from backup");
        } catch (const std::exception&) {
        }
    }
}

void copy_waybar_with_merge(const fs::path& staging_config_root, const fs::path& target_config_root,
                            const LogFn& log) {
    copy_waybar_with_merge(on_default_host(RunCallbacks{.log = log}), staging_config_root,
                           target_config_root);
}

void copy_waybar_with_merge(const RunContext& run, const fs::path& staging_config_root,
                            const fs::path& target_config_root) {
    const LogFn& log = run.callbacks.log;
    const fs::path home = run.host.home_dir();
    const fs::path src = staging_config_root / "waybar";
    const fs::path dst = target_config_root / "waybar";
    if (!fsops::lexists(src))
        return;
    refuse_linked_source("waybar", src);

    if (!fsops::exists(dst)) {
        path_safety::assert_safe_path(dst, home);
        // A dangling link of the user's where waybar goes is kept as a backup.
        if (fsops::lexists(dst))
            log(fmt::format("[NOTE] - Backed up waybar to {}",
                            backup::backup_entry(run, dst).string()));
        _copytree(run, src, dst);
        log("[OK] - Installed waybar");
        return;
    }

    // The replacement gets the same guard as every other destructive replacement, before
    // anything is touched. The new tree is complete before the old one (or the user's link
    // to it) becomes the backup.
    path_safety::assert_safe_path(dst, home);
    const fs::path backup =
        atomic_replace::replace_with_backup(run, dst, [&](const fs::path& partial) {
            fsops::copy_tree(src, partial);
        }).value();  // dst exists
    log(fmt::format("[NOTE] - Backed up waybar to {}", backup.string()));

    for (const char* name : {"config", "style.css"}) restore_linked_choice(backup, dst, name);
    add_missing_entries(backup / "configs", dst / "configs");
    add_missing_entries(backup / "style", dst / "style");

    const fs::path user_modules = backup / "UserModules";
    if (fsops::is_file(user_modules)) {
        try {
            fsops::copy_file_with_metadata(user_modules, dst / "UserModules");
        } catch (const std::exception&) {
        }
    }
    log("[OK] - Installed waybar (merged from backup)");
}

void install_file(const fs::path& src, const fs::path& dst, mode_t mode) {
    install_file(on_default_host(), src, dst, mode);
}

void install_file(const RunContext& run, const fs::path& src, const fs::path& dst, mode_t mode) {
    if (dst.has_parent_path())
        journal::make_dirs_noted(run.journal, dst.parent_path());
    fsops::copy_file_with_metadata(src, dst);
    fsops::chmod(dst, mode);
}

}  // namespace velmora::copy_ops
