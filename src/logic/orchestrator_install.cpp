// The install pipeline: one install, upgrade or express upgrade, or the dry-run walk of the
// same road. The stages themselves live in their own files; this one fixes their order,
// their arguments, the branches between them and the plan a dry run records.
#include <sys/types.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "errors.hpp"
#include "fsops/fsops.hpp"
#include "logic/atomic_replace.hpp"
#include "logic/backup.hpp"
#include "logic/change_preview.hpp"
#include "logic/copy_ops.hpp"
#include "logic/edit_review.hpp"
#include "logic/install_plan.hpp"
#include "logic/journal.hpp"
#include "logic/orchestrator.hpp"
#include "logic/pending_restore.hpp"
#include "logic/plan.hpp"
#include "logic/preflight.hpp"
#include "logic/restore.hpp"
#include "logic/run_lock.hpp"
#include "logic/system.hpp"
#include "text/files.hpp"
#include "text/regex.hpp"
#include "utils.hpp"

namespace velmora::orchestrator {

namespace fs = std::filesystem;

namespace {

// Mode of the single terminal configuration files.
constexpr mode_t kTerminalConfigMode = 0644;

// Ghostty's wallust palette lines were once written "palette = N:#rrggbb"; ghostty wants
// "palette = N=#rrggbb". Indexes of three digits and lines already using "=" stay.
void fix_ghostty_palette(const fs::path& wallust_conf) {
    static const text::Regex palette(R"(^(\s*palette\s*=\s*)([0-9]{1,2}):)", text::kMultiline);
    const std::string before = text::read_config_file(wallust_conf);
    text::write_config_file(wallust_conf, palette.sub(R"(\1\2=)", before));
}

// Everything one run needs besides the orchestrator: its callbacks, paths and plan.
struct InstallRun {
    InstallerOrchestrator& orch;
    InstallConfig cfg;  // the effective configuration (after the express fallback)
    LogFn log;
    SetStepFn set_step;
    PromptReplaceFn prompt_replace;
    PromptConfirmFn prompt_confirm;
    PromptPasswordFn prompt_password;
    std::optional<PlanCollector> plan;  // present in a dry run
    fs::path target_config_root;
    fs::path staging_root;
    fs::path staged_config;
    fs::path staged_wallpapers;

    bool dry() const { return plan.has_value(); }
    void step(const std::string& text, int percent) const {
        if (set_step)
            set_step(text, percent);
    }
    bool upgrading() const {
        return cfg.run_mode == RunMode::upgrade || cfg.run_mode == RunMode::express;
    }
    // Asks whether an existing target entry may be replaced; true when nothing is there or
    // nobody can be asked.
    bool may_replace(const std::string& name) const {
        const fs::path existing = target_config_root / name;
        if (!fsops::exists(existing) || !prompt_replace)
            return true;
        return prompt_replace(name, existing);
    }

    void stage_repository() {
        const fs::path repo_config = orch.repo_root / "config";
        const fs::path repo_wallpapers = orch.repo_root / "wallpapers";
        if (dry()) {
            plan->add("copytree", "stage repo config", repo_config, staged_config);
            if (fsops::is_dir(repo_wallpapers))
                plan->add("copytree", "stage wallpapers", repo_wallpapers, staged_wallpapers);
            return;
        }
        fsops::copy_tree(repo_config, staged_config);
        if (fsops::is_dir(repo_wallpapers))
            fsops::copy_tree(repo_wallpapers, staged_wallpapers);
    }

    // Returns the three detections for the run's snapshot.
    std::tuple<bool, bool, bool> apply_system_tweaks() {
        const bool nvidia = system::detect_nvidia();
        const bool vm = system::detect_vm();
        const bool nixos = system::detect_nixos();
        const bool hyprcursor =
            fsops::is_dir(utils::home_dir() / ".icons/Bibata-Modern-Ice/hyprcursors");
        struct Tweak {
            bool applies;
            const char* message;
            const char* detail;
            void (InstallerOrchestrator::*apply)(const fs::path&) const;
        };
        const Tweak tweaks[] = {
            {nvidia, "[INFO] Nvidia GPU detected; applying config tweaks", "apply nvidia tweaks",
             &InstallerOrchestrator::_apply_nvidia_tweaks},
            {vm, "[INFO] VM detected; applying config tweaks", "apply vm tweaks",
             &InstallerOrchestrator::_apply_vm_tweaks},
            {nixos, "[INFO] NixOS detected; applying config tweaks", "apply nixos tweaks",
             &InstallerOrchestrator::_apply_nixos_tweaks},
            {hyprcursor, "[INFO] Bibata-Hyprcursor directory detected. Activating Hyprcursor....",
             "apply hyprcursor tweaks", &InstallerOrchestrator::_apply_hyprcursor_tweaks},
        };
        for (const Tweak& t : tweaks) {
            if (!t.applies)
                continue;
            log(t.message);
            if (dry())
                plan->add("edit", t.detail, std::nullopt, staged_config);
            else
                (orch.*t.apply)(staged_config);
        }
        return {nvidia, vm, nixos};
    }

    void copy_phase1() {
        for (const std::string& name : PHASE1_CONFIGS) {
            log("[INFO] Installing " + name);
            if (!may_replace(name)) {
                log("[NOTE] - Skipping " + name);
                continue;
            }
            if (dry()) {
                plan->add("copytree", "install " + name + " (phase 1)", staged_config / name,
                          target_config_root / name);
                continue;
            }
            std::optional<fs::path> backup =
                copy_ops::copy_phase1_dir(name, staged_config, target_config_root, log);
            if (name == "rofi" && backup)
                copy_ops::restore_rofi_from_backup(*backup, target_config_root / "rofi", log);
        }
    }

    void copy_waybar() {
        log("[INFO] Installing waybar");
        const bool ask = fsops::exists(target_config_root / "waybar") && prompt_replace;
        if (ask && !prompt_replace("waybar", target_config_root / "waybar")) {
            log("[NOTE] - Skipping waybar config replacement.");
            return;
        }
        if (dry()) {
            plan->add("copytree", ask ? "install waybar (replace+merge)" : "install waybar",
                      staged_config / "waybar", target_config_root / "waybar");
            return;
        }
        copy_ops::copy_waybar_with_merge(staged_config, target_config_root, log);
    }

    // Returns the backup of the replaced hypr directory, if one was made.
    std::optional<fs::path> copy_phase2() {
        std::optional<fs::path> hypr_backup;
        for (const std::string& name : PHASE2_CONFIGS) {
            log("[INFO] Installing " + name);
            if (dry()) {
                plan->add("copytree", "install " + name + " (phase 2)", staged_config / name,
                          target_config_root / name);
                continue;
            }
            std::optional<fs::path> backup =
                copy_ops::copy_config_dir(name, staged_config, target_config_root);
            if (name == "hypr" && backup) {
                hypr_backup = backup;
                // Until the restore below has run, the user's material is only there.
                if (upgrading())
                    pending_restore::record(target_config_root / "hypr", *backup);
                else
                    pending_restore::clear();  // a fresh install restores nothing
            }
        }
        return hypr_backup;
    }

    void install_terminal_configs() {
        const fs::path ghostty_src = staged_config / "ghostty" / "ghostty.config";
        const fs::path ghostty_dst = target_config_root / "ghostty" / "config";
        const fs::path wezterm_src = staged_config / "wezterm" / "wezterm.lua";
        const fs::path wezterm_dst = target_config_root / "wezterm" / "wezterm.lua";
        if (dry()) {
            plan->add("copy", "install ghostty config", ghostty_src, ghostty_dst);
            plan->add("copy", "install wezterm config", wezterm_src, wezterm_dst);
            return;
        }
        if (fsops::is_file(ghostty_src)) {
            install_terminal_file(ghostty_src, ghostty_dst);
            const fs::path wallust_conf = target_config_root / "ghostty" / "wallust.conf";
            if (fsops::is_file(wallust_conf)) {
                journal::before_edit(wallust_conf);
                fix_ghostty_palette(wallust_conf);
            }
        }
        if (fsops::is_file(wezterm_src))
            install_terminal_file(wezterm_src, wezterm_dst);
    }

    // The user's own file (or link) there is kept as a backup when it differs.
    void install_terminal_file(const fs::path& src, const fs::path& dst) const {
        if (fsops::is_symlink(src))
            throw InstallerError(fmt::format(
                "{} in the checkout is a symbolic link; the installer copies only real files "
                "from the checkout.",
                fs::relative(src, staged_config.parent_path()).string()));
        fsops::make_dirs(dst.parent_path());
        if (auto backup = atomic_replace::replace_file(src, dst, kTerminalConfigMode))
            log(fmt::format("[NOTE] - Backed up {} to {}", dst.string(), backup->string()));
    }

    // What an interrupted run left under a temporary name goes first, and is reported.
    void clear_interrupted_copies() const {
        for (const fs::path& dir :
             {target_config_root, target_config_root / "ghostty", target_config_root / "wezterm"})
            for (const fs::path& partial : atomic_replace::clear_partials(dir))
                log(atomic_replace::cleared_note(partial));
    }

    void restore_previous(std::optional<fs::path> hypr_backup,
                          const std::optional<std::string>& version_at_start) {
        if (dry()) {
            plan->add("restore", "restore previous configs");
            return;
        }
        const fs::path hypr_dir = target_config_root / "hypr";
        // An earlier upgrade stopped before restoring: its backup holds the user's
        // material, while this run's backup holds only what that run installed.
        if (const auto pending = pending_restore::read(hypr_dir);
            pending && pending != hypr_backup) {
            log("[NOTE] Restoring from " + pending->filename().string() +
                ", the backup of an earlier run that stopped before its restore.");
            backup::mark_made_now(*pending);  // pruning keeps it as the newest
            hypr_backup = pending;
        } else if (!hypr_backup) {
            hypr_backup = backup::find_most_recent_backup(hypr_dir);
            if (!hypr_backup) {
                log("[NOTE] No hypr backup found for this run; skipping restore.");
                return;
            }
            log("[NOTE] Found existing backup from previous installation: " +
                hypr_backup->filename().string());
        }
        const bool express = cfg.run_mode == RunMode::express;
        restore::restore_hypr_assets(*hypr_backup, hypr_dir, express, log);
        restore::restore_user_configs(*hypr_backup, hypr_dir, express, prompt_confirm, log,
                                      version_at_start);
        restore::restore_user_scripts(*hypr_backup, hypr_dir, express, prompt_confirm, log);
        restore::restore_hypr_files(*hypr_backup, hypr_dir, express, prompt_confirm, log);
        pending_restore::clear();
    }
};

}  // namespace

void InstallerOrchestrator::run_install(const InstallConfig& config, const LogFn& log,
                                        const fs::path& log_file, const SetStepFn& set_step,
                                        const PromptReplaceFn& prompt_replace,
                                        const PromptConfirmFn& prompt_confirm,
                                        const PromptPasswordFn& prompt_password) {
    InstallRun run{.orch = *this,
                   .cfg = config,
                   .log = log ? log : LogFn([](const std::string&) {}),
                   .set_step = set_step,
                   .prompt_replace = prompt_replace,
                   .prompt_confirm = prompt_confirm,
                   .prompt_password = prompt_password,
                   .plan = std::nullopt,
                   .target_config_root = {},
                   .staging_root = {},
                   .staged_config = {},
                   .staged_wallpapers = {}};
    const LogFn& say = run.log;
    if (config.dry_run)
        run.plan.emplace();

    // Root would install into root's home and leave root-owned files behind: never, not
    // even for a dry run.
    if (utils::is_root())
        throw InstallerError("This script should NOT be executed as root!! Exiting.......");
    _assert_repo_root();

    // Checked before anything changes (this changes nothing itself).
    run.target_config_root = utils::config_root();
    preflight::check_install(repo_root / "config", run.target_config_root);
    // One real run at a time, held to the end of this call. A dry run changes nothing (it
    // does not even create the lock file), so it neither takes nor waits for the lock.
    std::optional<run_lock::RunLock> lock;
    std::optional<journal::RunRecord> journal_run;
    if (!run.dry()) {
        lock.emplace();
        journal_run.emplace(to_string(config.run_mode),
                            nlohmann::json{{"choices", journal::choices_json(config)},
                                           {"log_file", log_file.string()},
                                           {"config_root", run.target_config_root.string()}});
        run.clear_interrupted_copies();
    }

    run.step("Preparing...", 5);
    if (run.dry()) {
        run.plan->add("cmd", "xdg-user-dirs-update");
    } else {
        // Its answer is not needed: every privileged step authenticates on its own.
        _pre_authenticate_sudo(say, prompt_password);
        utils::RunOptions options;
        options.log = say;
        const utils::CmdResult r = utils::run_cmd({"xdg-user-dirs-update"}, options);
        if (r.returncode != 0)
            say(fmt::format("[WARN] xdg-user-dirs-update failed (exit {}); continuing",
                            r.returncode));
    }

    const system::Distro distro = system::detect_distro();
    const ChassisType chassis = system::detect_chassis();
    const std::optional<std::string> version_at_start =
        system::get_installed_dotfiles_version(run.target_config_root);

    // Removed when this call returns or throws, whatever way it leaves.
    fsops::TempDir staging("velmora-stage-");
    run.staging_root = staging.path();
    run.staged_config = staging.path() / "config";
    run.staged_wallpapers = staging.path() / "wallpapers";

    run.step("Staging files...", 10);
    run.stage_repository();

    run.step("Applying system tweaks...", 20);
    const auto [nvidia, vm, nixos] = run.apply_system_tweaks();

    last_state =
        InstallerState{.run_mode = config.run_mode,
                       .selections = config,
                       .env = EnvironmentInfo{.distro_id = distro.distro_id,
                                              .distro_like = distro.distro_like,
                                              .chassis = chassis,
                                              .is_nvidia = nvidia,
                                              .is_vm = vm,
                                              .is_nixos = nixos,
                                              .installed_dotfiles_version = version_at_start},
                       .paths = InstallerPaths{.repo_root = repo_root,
                                               .copy_logs_dir = _copy_logs_dir(),
                                               .log_file = log_file,
                                               .target_config_root = run.target_config_root,
                                               .staging_root = run.staging_root}};

    if (config.run_mode == RunMode::express &&
        (!version_at_start ||
         !system::version_gte(*version_at_start, system::MIN_EXPRESS_VERSION))) {
        say(
            fmt::format("[WARN] Express mode requires installed dotfiles v{} or newer. Falling "
                        "back to standard upgrade.",
                        system::MIN_EXPRESS_VERSION));
        run.cfg.run_mode = RunMode::upgrade;
        last_state = InstallerState{.run_mode = RunMode::upgrade,
                                    .selections = run.cfg,
                                    .env = last_state->env,
                                    .paths = last_state->paths};
    }

    say(fmt::format("Selected workflow: {}", to_string(run.cfg.run_mode)));
    if (run.upgrading())
        say("Upgrade mode enabled.");
    if (run.cfg.run_mode == RunMode::express)
        say("Express mode enabled. Optional restore prompts will be skipped.");

    run.step("Applying user configuration...", 30);
    if (run.dry())
        run.plan->add("edit", "apply user choices", std::nullopt, run.staged_config);
    else
        _apply_user_choices(run.cfg, run.staged_config, say);

    run.step("Copying configs (phase 1)...", 45);
    run.copy_phase1();

    run.step("Copying configs (waybar)...", 55);
    run.copy_waybar();

    run.step("Copying configs (phase 2)...", 70);
    const std::optional<fs::path> hypr_backup = run.copy_phase2();

    run.step("Installing terminal configs...", 78);
    run.install_terminal_configs();

    run.step("Installing optional app configs...", 80);
    if (run.dry())
        run.plan->add("copytree", "install optional app configs");
    else
        _install_optional_app_configs(run.cfg, run.staged_config, run.target_config_root, say,
                                      prompt_confirm);

    if (run.upgrading()) {
        run.step("Restoring previous configs...", 82);
        run.restore_previous(hypr_backup, version_at_start);
    }

    run.step("Installing wallpapers...", 85);
    if (run.dry())
        run.plan->add("copytree", "install wallpapers", run.staged_wallpapers, std::nullopt);
    else
        _install_wallpapers(run.cfg, run.staged_wallpapers, say);

    run.step("Finalizing...", 92);
    if (run.dry()) {
        run.plan->add("finalize", "post-copy finalize");
        print_plan(*run.plan, say);
        change_preview::log_preview(run.cfg, repo_root / "config", run.target_config_root, say);
        return;  // the staging directory goes with `staging`
    }
    _finalize_post_copy(run.cfg, run.target_config_root, say, prompt_confirm, prompt_password);
    edit_review::record_run_end(run.staged_config, repo_root / "config", run.target_config_root,
                                run.upgrading(), say);

    staging.remove();
    journal_run->finish();
    run.step("Complete.", 100);
}

}  // namespace velmora::orchestrator
