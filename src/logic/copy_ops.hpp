#pragma once
// Replacing configuration directories from the staging tree (with a backup on the way),
// merging the user's waybar material back, restoring rofi themes and installing files. Each
// operation that changes the user's tree comes twice: with the run's context (its host's home
// for the path guard, its journal) as the engine calls it, and without, on the machine this
// process runs on and unjournaled.
#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

#include "logic/models.hpp"
#include "logic/run_context.hpp"

namespace velmora::copy_ops {

namespace fs = std::filesystem;

// Throws InstallerError when the checkout's config/<name> (staged at `src`) is a link: a
// link would carry whatever it points to, inside the checkout or not, into the user's tree.
void refuse_linked_source(const std::string& name, const fs::path& src);

// Replaces `dst` with a copy of the tree `src` (links kept, modes and times copied); the
// copy is renamed into place once complete.
// `dst` passes the path guard first. Permission errors become InstallerError
// "Permission denied removing existing directory {dst}: {error}" or
// "Permission denied copying to {dst}: {error}"; other failures propagate unchanged.
void _copytree(const fs::path& src, const fs::path& dst);
void _copytree(const RunContext& run, const fs::path& src, const fs::path& dst);

// Installs <staging>/<name> as <target>/<name>: the staged tree is copied beside the
// destination under a temporary name, and only when complete is the existing entry (a
// directory, file or link) renamed to its backup and the copy renamed into place. Returns
// the backup path, or absent when nothing was there. A missing staged directory leaves the
// installed one alone and returns absent; a staged one that is a link is refused.
std::optional<fs::path> copy_config_dir(const std::string& name,
                                        const fs::path& staging_config_root,
                                        const fs::path& target_config_root);
std::optional<fs::path> copy_config_dir(const RunContext& run, const std::string& name,
                                        const fs::path& staging_config_root,
                                        const fs::path& target_config_root);
// copy_config_dir with the "[NOTE] - Backed up …" and "[OK] - Installed …" lines.
std::optional<fs::path> copy_phase1_dir(const std::string& name,
                                        const fs::path& staging_config_root,
                                        const fs::path& target_config_root, const LogFn& log);
// The same, logged to the run's log.
std::optional<fs::path> copy_phase1_dir(const RunContext& run, const std::string& name,
                                        const fs::path& staging_config_root,
                                        const fs::path& target_config_root);

// Adds the backup's theme files that the new rofi tree lacks (never overwrites) and
// brings back 0-shared-fonts.rasi.
void restore_rofi_from_backup(const fs::path& backup_dir, const fs::path& rofi_dir,
                              const LogFn& log);

// Installs waybar from the staging tree; an existing waybar directory is backed up by a
// copy and the user's layout links, user-only layouts and styles and UserModules are
// merged back into the fresh tree.
void copy_waybar_with_merge(const fs::path& staging_config_root, const fs::path& target_config_root,
                            const LogFn& log);
void copy_waybar_with_merge(const RunContext& run, const fs::path& staging_config_root,
                            const fs::path& target_config_root);

// Copies one file (links followed) and gives it exactly `mode`.
void install_file(const fs::path& src, const fs::path& dst, mode_t mode = 0644);
void install_file(const RunContext& run, const fs::path& src, const fs::path& dst,
                  mode_t mode = 0644);

}  // namespace velmora::copy_ops
