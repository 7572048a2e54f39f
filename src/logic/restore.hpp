#pragma once
// Brings the user's own material back from the backup of the previous hypr directory
// into the freshly installed one after an upgrade: assets, the UserConfigs overlays
// (migrated for versions before 2.3.19), user scripts, lock and idle settings. Ends with
// the duplicate cleanup.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "logic/models.hpp"
#include "logic/run_context.hpp"

namespace velmora::restore {

namespace fs = std::filesystem;

// From this version on UserConfigs is restored as a whole directory.
inline constexpr std::string_view TARGET_USERCONFIGS_VERSION = "2.3.19";
// What the version lookup gives for a hypr directory without a version marker.
inline constexpr std::string_view FALLBACK_VERSION = "999.9.9";

// Each operation comes twice: with the run's context (its log, questions, and its host's home
// for the path guard) as the engine calls it, and with loose callbacks on the machine this
// process runs on.

// Monitor_Profiles, animations, wallpaper_effects, monitors.conf, workspaces.conf; no
// questions, failures skip the item silently.
void restore_hypr_assets(const fs::path& backup_hypr_dir, const fs::path& hypr_dir, bool express,
                         const LogFn& log);
void restore_hypr_assets(const RunContext& run, const fs::path& backup_hypr_dir,
                         const fs::path& hypr_dir, bool express);
// UserConfigs: whole directory (2.3.19 on) or per legacy file with the overlay migration,
// then the duplicate cleanup. Nothing at all without a UserConfigs directory in the backup.
void restore_user_configs(const fs::path& backup_hypr_dir, const fs::path& hypr_dir, bool express,
                          const PromptConfirmFn& prompt_confirm, const LogFn& log,
                          const std::optional<std::string>& old_version = std::nullopt);
void restore_user_configs(const RunContext& run, const fs::path& backup_hypr_dir,
                          const fs::path& hypr_dir, bool express,
                          const std::optional<std::string>& old_version);
// RofiBeats.sh, Weather.py, Weather.sh from UserScripts, each after a question (default no).
void restore_user_scripts(const fs::path& backup_hypr_dir, const fs::path& hypr_dir, bool express,
                          const PromptConfirmFn& prompt_confirm, const LogFn& log);
void restore_user_scripts(const RunContext& run, const fs::path& backup_hypr_dir,
                          const fs::path& hypr_dir, bool express);
// hyprlock.conf and hypridle.conf, each after a question (default no).
void restore_hypr_files(const fs::path& backup_hypr_dir, const fs::path& hypr_dir, bool express,
                        const PromptConfirmFn& prompt_confirm, const LogFn& log);
void restore_hypr_files(const RunContext& run, const fs::path& backup_hypr_dir,
                        const fs::path& hypr_dir, bool express);

// Merges the tree `src` into `dst`: entries of the same name are replaced by the source's,
// entries only `dst` has stay, links come back as links with the same text. The first
// failure propagates and leaves what was merged before it.
void merge_tree(const fs::path& src, const fs::path& dst);
void merge_tree(const RunContext& run, const fs::path& src, const fs::path& dst);

// --- copy primitives: each passes its destination through the path guard first ---
// Recreates the link `src` (its text, unresolved) at `dst`, replacing what is there.
void _copy_symlink(const fs::path& src, const fs::path& dst);
void _copy_symlink(const RunContext& run, const fs::path& src, const fs::path& dst);
// Copies the file `src` (links followed, mode and times) to `dst`, replacing what is there.
void _copy_file(const fs::path& src, const fs::path& dst);
void _copy_file(const RunContext& run, const fs::path& src, const fs::path& dst);
void _ensure_parent(const fs::path& dst);

// The first version marker "v<X>.<Y>.<Z>" (regular file) of `hypr_dir` in name order,
// without the "v"; FALLBACK_VERSION when there is none. A listing failure propagates.
std::string _find_current_hypr_version(const fs::path& hypr_dir);

// Asks through `prompt_confirm`; without a handler logs
// "[WARN] No prompt handler; using default choice" and answers `default_yes`.
bool _prompt(const PromptConfirmFn& prompt_confirm, const std::string& message,
             const std::string& yes, const std::string& no, bool default_yes, const LogFn& log);

}  // namespace velmora::restore
