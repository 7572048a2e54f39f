#pragma once
// InstallerOrchestrator: the engine of one run. This header declares the whole class; its
// definitions are split by stage over several files (orchestrator.cpp holds the frame:
// repository root, log files and the two sudo operations).
//
// Access: every member is public. The progress screen calls only construction,
// create_log_sink, run_install and update_repo; the leading underscore marks the rest as
// the engine's own helpers, which the stage files and the tests call directly (no friend
// lists to keep in step). Declarations are grouped by stage, in delimited blocks.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/change_preview.hpp"
#include "logic/config_phases.hpp"
#include "logic/models.hpp"
#include "logic/run_context.hpp"
#include "os/host.hpp"
#include "os/spawn.hpp"

namespace velmora::orchestrator {

// Paths relative to a configuration root (during a run, the staged config directory).
// Constants, not path objects: nothing of them is built before main.
inline constexpr std::string_view HYPR_CONFIGS_DIR = "hypr/configs";
inline constexpr std::string_view HYPR_USERCONFIGS_DIR = "hypr/UserConfigs";
inline constexpr std::string_view HYPR_ENV_VARS = "hypr/configs/ENVariables.conf";
inline constexpr std::string_view HYPR_SYSTEM_SETTINGS = "hypr/configs/SystemSettings.conf";
inline constexpr std::string_view HYPR_STARTUP_APPS = "hypr/configs/Startup_Apps.conf";
inline constexpr std::string_view HYPR_STARTUP_DISABLE = "hypr/configs/Startup_Apps.disable";
inline constexpr std::string_view HYPR_MONITORS = "hypr/monitors.conf";
inline constexpr std::string_view HYPR_USER_DEFAULTS = "hypr/UserConfigs/01-UserDefaults.conf";

// Where the SDDM login themes live; the orchestrator's sddm_themes_root starts here
// (tests point it at a throwaway tree).
inline constexpr std::string_view SDDM_THEMES_ROOT = "/usr/share/sddm/themes";

// What create_log_sink returns: the tee and the file it appends to.
struct LogSink {
    LogFn log;
    std::filesystem::path path;
};

class InstallerOrchestrator {
  public:
    // A run on `host`; repo_root is detected from the working directory of this moment.
    explicit InstallerOrchestrator(Host& host);
    // For tests and tools: an explicit repository root (taken as given).
    InstallerOrchestrator(Host& host, std::filesystem::path repo_root);

    // --- frame (orchestrator.cpp) ---
    std::filesystem::path repo_root;
    std::optional<InstallerState> last_state;
    bool _sudo_warned = false;
    std::filesystem::path sddm_themes_root{SDDM_THEMES_ROOT};
    // False: no sudo at all — authentication and every privileged step are skipped with a
    // note (an unattended run whose answers say sudo = "skip").
    bool sudo_allowed = true;
    // The system the run asks for programs and directories (tests hand in a fake).
    Host* host;
    // What stops the run's programs; without one, the token in scope where the run is
    // entered (the driver's).
    utils::CancelToken* cancel = nullptr;

    // A context on this orchestrator's host for one stage called on its own (tests, tools):
    // `config`, the callbacks, the host's state directory, no journal.
    RunContext _context(const InstallConfig& config, RunCallbacks callbacks = {}) const;

    // The nearest of the working directory (links resolved) and its ancestors that holds
    // both `config` and `scripts`; else the resolved working directory.
    static std::filesystem::path _detect_repo_root();
    // Throws InstallerError "Expected repo root with config/: {repo_root}".
    void _assert_repo_root() const;
    // <repo_root>/Copy-Logs, created with its parents when missing.
    std::filesystem::path _copy_logs_dir() const;
    // Copy-Logs/update-{ts}_git.log for "update", Copy-Logs/install-{ts}_dotfiles.log else.
    std::filesystem::path _log_file_path(std::string_view prefix) const;
    // Creates the log file (kept when it exists) and returns the tee: each message goes to
    // ui_log first, then is appended to the file (opened and closed per message). When an
    // append fails, the first failure is reported once to ui_log as
    // "[WARN] Could not write to log file {path}: {error}" and later messages go to
    // ui_log only; the tee itself never throws for a file error.
    LogSink create_log_sink(std::string_view prefix, LogFn ui_log) const;

    // `sudo -n true`, then password questions until success or an empty/cancelled answer.
    // The password reaches sudo only through its standard input.
    bool _pre_authenticate_sudo(const LogFn& log, const PromptPasswordFn& prompt_password = {});
    // `sudo -n <argv>`; on an authentication failure asks for the password (when a callback
    // is given), validates it with `sudo -v -S` and runs the command once more.
    bool _run_sudo_cmd(const std::vector<std::string>& argv, const LogFn& log,
                       const PromptPasswordFn& prompt_password = {},
                       const std::string& description = "");
    // --- end frame ---

    // --- install pipeline and repository update (orchestrator_install.cpp,
    // orchestrator_update.cpp) --- One install, upgrade or express upgrade: stage config/ (and
    // wallpapers/) in a private "velmora-stage-" directory, adapt it, copy it in three phases with
    // backups, install the terminal and optional configurations, restore the user's material
    // (upgrade modes), install wallpapers and finalise. With config.dry_run nothing is changed: the
    // road is walked, the questions are asked, and the plan is logged as "[PLAN] …" lines at the
    // end. Refuses root. The staging directory is removed on every way out; nothing done
    // before a failure is undone. Records the run's snapshot in last_state.
    void run_install(const InstallConfig& config, const LogFn& log,
                     const std::filesystem::path& log_file, const SetStepFn& set_step,
                     const PromptReplaceFn& prompt_replace = {},
                     const PromptConfirmFn& prompt_confirm = {},
                     const PromptPasswordFn& prompt_password = {});
    // The same with the driver's callbacks in one record.
    void run_install(const InstallConfig& config, const std::filesystem::path& log_file,
                     const RunCallbacks& callbacks);
    // A dry run's preview of the changes to the user's files, for the screen and the text
    // after the interface; set at the end of each dry run. Logged after the plan only with
    // preview_in_log (--preview): otherwise the plan is the last line, as specified.
    std::optional<change_preview::Preview> dry_run_preview;
    bool preview_in_log = false;
    // Brings the checkout (a directory named "Velmora") up to date: stash tracked and
    // untracked changes when there are tracked ones, `git pull --ff-only`, a summary block,
    // then the duplicate cleanup of old user overlays. Throws on failure (after the summary
    // for a failed pull).
    void update_repo(const LogFn& log, const std::filesystem::path& log_file,
                     const SetStepFn& set_step);
    // The same with the driver's callbacks in one record (only log and set_step are used).
    void update_repo(const std::filesystem::path& log_file, const RunCallbacks& callbacks);
    // --- end install pipeline and repository update ---

    // --- staged edits (orchestrator_edits.cpp) ---
    // Edits of the staged copy of config/ (paths relative to staging_config). A missing
    // file skips its edit; any other file-system error propagates.
    void _apply_nvidia_tweaks(const std::filesystem::path& staging_config) const;
    void _apply_vm_tweaks(const std::filesystem::path& staging_config) const;
    void _apply_nixos_tweaks(const std::filesystem::path& staging_config) const;
    void _apply_hyprcursor_tweaks(const std::filesystem::path& staging_config) const;
    // Keyboard layout, editor, resolution, 12-hour clock and optional components.
    void _apply_user_choices(const InstallConfig& cfg, const std::filesystem::path& staging_config,
                             const LogFn& log) const;
    // --- end staged edits ---

    // --- wallpapers and optional apps (orchestrator_wallpapers.cpp) ---
    // Where the extra wallpapers (the `Murelle` checkout) are cloned from; the environment
    // variable VELMORA_WALLPAPERS_URL, when set and not empty, overrides it.
    static constexpr std::string_view EXTRA_WALLPAPERS_URL =
        "https://github.com/velmora-dots/Murelle.git";
    static std::string _extra_wallpapers_url(Host& host);
    // `xdg-user-dir PICTURES` when it gives an absolute path, else $XDG_PICTURES_DIR,
    // else <home>/Pictures.
    std::filesystem::path _detect_pictures_dir(const LogFn& log) const;
    // Staged wallpapers into <Pictures>/wallpapers, then (when chosen, never in express
    // mode) the extra wallpapers cloned into a temporary "velmora-walls-" directory.
    void _install_wallpapers(const RunContext& run,
                             const std::filesystem::path& staging_wallpapers) const;
    // ags and quickshell configurations, asking before overwriting an existing one.
    void _install_optional_app_configs(const RunContext& run,
                                       const std::filesystem::path& staging_config_root,
                                       const std::filesystem::path& target_config_root) const;
    // --- end wallpapers and optional apps ---

    // --- finalisation (orchestrator_finalize.cpp) ---
    // Script modes, rofi theme links, waybar links, initial wallpaper, SDDM changes
    // through sudo, backup pruning and the wallust run, in this order.
    void _finalize_post_copy(const RunContext& run,
                             const std::filesystem::path& target_config_root);
    // --- end finalisation ---
};

}  // namespace velmora::orchestrator
