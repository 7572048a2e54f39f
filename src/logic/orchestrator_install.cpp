// The install pipeline: one install, upgrade or express upgrade, or the dry-run walk of the
// same road. The stages themselves live in their own files; this one fixes their order,
// their arguments, the branches between them and the plan a dry run records.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "base/errors.hpp"
#include "base/shared_inodes.hpp"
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
#include "logic/run_context.hpp"
#include "logic/run_lock.hpp"
#include "logic/state_safety.hpp"
#include "logic/system.hpp"
#include "os/spawn.hpp"
#include "os/utils.hpp"
#include "text/files.hpp"
#include "text/regex.hpp"

namespace velmora::orchestrator {

namespace fs = std::filesystem;

namespace {

// Mode of the single terminal configuration files.
constexpr mode_t kTerminalConfigMode = 0644;

// Removes the staging copy however the run leaves: completed, failed, or cancelled. One
// that cannot be removed is said in the log (once) rather than left behind unmentioned.
class StagingCleanup {
  public:
    StagingCleanup(fsops::TempDir& staging, const LogFn& say) : staging_(staging), say_(say) {}
    StagingCleanup(const StagingCleanup&) = delete;
    StagingCleanup& operator=(const StagingCleanup&) = delete;
    ~StagingCleanup() { remove_now(); }

    void remove_now() noexcept {
        if (done_)
            return;
        done_ = true;
        const std::optional<std::string> why = staging_.remove();
        if (!why)
            return;
        try {
            say_(fmt::format("[WARN] Could not remove the temporary directory {}: {}",
                             staging_.path().string(), *why));
        } catch (...) {
            // Leaving anyway: a log that fails now has nothing better to report to.
        }
    }

  private:
    fsops::TempDir& staging_;
    const LogFn& say_;
    bool done_ = false;
};

// Ghostty's wallust palette lines were once written "palette = N:#rrggbb"; ghostty wants
// "palette = N=#rrggbb". Indexes of three digits and lines already using "=" stay.
void fix_ghostty_palette(const fs::path& wallust_conf) {
    static const text::Regex palette(R"(^(\s*palette\s*=\s*)([0-9]{1,2}):)", text::kMultiline);
    const std::string before = text::read_config_file(wallust_conf);
    text::write_config_file(wallust_conf, palette.sub(R"(\1\2=)", before));
}

// A question that a stop (quit, the terminal gone, a signal) released comes back with its
// safe answer, which is not the user's. The stop cancels the run's token before it releases
// the question, so the run ends here, before anything acts on that answer, and what records
// unfinished work (the pending restore, the journal's "stopped") stays as it is.
void stop_if_cancelled(const utils::CancelToken* token) {
    if (token && token->cancelled())
        throw utils::CommandCancelled();
}

RunCallbacks stopping_after_questions(RunCallbacks cb, const utils::CancelToken* token) {
    if (cb.prompt_replace)
        cb.prompt_replace = [ask = std::move(cb.prompt_replace), token](const std::string& name,
                                                                        const fs::path& path) {
            const bool answer = ask(name, path);
            stop_if_cancelled(token);
            return answer;
        };
    if (cb.prompt_confirm)
        cb.prompt_confirm = [ask = std::move(cb.prompt_confirm), token](
                                const std::string& message, const std::string& yes,
                                const std::string& no, bool default_yes) {
            const bool answer = ask(message, yes, no, default_yes);
            stop_if_cancelled(token);
            return answer;
        };
    if (cb.prompt_password)
        cb.prompt_password = [ask = std::move(cb.prompt_password),
                              token](const std::string& label) {
            std::optional<std::string> answer = ask(label);
            stop_if_cancelled(token);
            return answer;
        };
    return cb;
}

// Everything one run needs besides the orchestrator: its context, its plan and what it holds
// while it runs (the cancel scope, the lock, the journal, the staging directory). Built in
// place and never moved: the staging cleanup keeps a reference to the context's log.
struct InstallRun {
    InstallRun(InstallerOrchestrator& orchestrator, const InstallConfig& config,
               const fs::path& log_file, const RunCallbacks& callbacks)
        : orch(orchestrator),
          cancel(orchestrator.cancel ? orchestrator.cancel : utils::CancelScope::current()),
          ctx{.callbacks = stopping_after_questions(callbacks, cancel),
              .host = *orchestrator.host,
              .config = config,
              .paths = InstallerPaths{.repo_root = orchestrator.repo_root,
                                      .copy_logs_dir = {},
                                      .log_file = log_file,
                                      .target_config_root = {},
                                      .staging_root = std::nullopt},
              .journal = nullptr,
              .cancel = cancel,
              .state_dir = {}} {
        if (cancel)
            cancel_scope.emplace(*cancel);
        // The stages hand the log on to helpers that expect one.
        if (!ctx.callbacks.log)
            ctx.callbacks.log = [](const std::string&) {};
        if (config.dry_run)
            plan.emplace();
    }
    InstallRun(const InstallRun&) = delete;
    InstallRun& operator=(const InstallRun&) = delete;

    InstallerOrchestrator& orch;
    utils::CancelToken* cancel;
    // Every program of the run is stopped by its token, whatever scope the caller has.
    std::optional<utils::CancelScope> cancel_scope;
    RunContext ctx;
    std::optional<PlanCollector> plan;  // present in a dry run
    fs::path staged_config;
    fs::path staged_wallpapers;

    // Held to the end of the run, released in the reverse order: the staging tree goes
    // first, the journal's end record follows, the lock last. A dry run takes none of the
    // lock, the journal and the manifest's reading.
    std::optional<run_lock::RunLock> lock;
    std::optional<journal::RunRecord> journal_run;
    // The manifest's reading of the checkout, on a thread of its own while the run copies.
    std::unique_ptr<manifest::Prefetch> manifest_ahead;
    std::optional<fsops::TempDir> staging;
    // After `staging`, so it is unregistered before the tree goes.
    std::optional<shared_inodes::LinkedTree> staging_links;
    std::optional<StagingCleanup> staging_cleanup;

    // What the detections found at the start, for the snapshot and the restore.
    system::Distro distro;
    ChassisType chassis = ChassisType::desktop;
    system::HostnamectlFacts machine;
    std::optional<std::string> version_at_start;

    const LogFn& log() const { return ctx.callbacks.log; }
    const fs::path& target_config_root() const { return ctx.paths.target_config_root; }

    bool dry() const { return plan.has_value(); }
    // One step of the run: its progress text and percentage, the operation a dry run plans
    // for it and the action a real run takes.
    struct Step {
        std::string text;
        int percent;
        PlannedOp op;
        std::function<void()> action;
    };
    void take(Step s) {
        step(s.text, s.percent);
        perform(std::move(s.op), s.action);
    }

    // The one road of a run and its dry run: the planned operation and the action it stands
    // for side by side; a dry run records the operation, a real run performs the action.
    template <typename Action>
    void perform(PlannedOp op, Action&& action) {
        if (dry())
            plan->add(std::move(op.kind), std::move(op.detail), std::move(op.src),
                      std::move(op.dst));
        else
            action();
    }
    void step(const std::string& text, int percent) const { ctx.callbacks.step(text, percent); }
    void say(const std::string& message) const { ctx.callbacks.say(message); }
    bool upgrading() const {
        return ctx.config.run_mode == RunMode::upgrade || ctx.config.run_mode == RunMode::express;
    }
    // Asks whether an existing target entry may be replaced; true when nothing is there or
    // nobody can be asked.
    bool may_replace(const std::string& name) const {
        const fs::path existing = ctx.paths.target_config_root / name;
        if (!fsops::exists(existing) || !ctx.callbacks.prompt_replace)
            return true;
        return ctx.callbacks.prompt_replace(name, existing);
    }

    void stage_repository() {
        const fs::path repo_config = orch.repo_root / "config";
        const fs::path repo_wallpapers = orch.repo_root / "wallpapers";
        // Staged by hard links: the install's copy into place is then the only one written.
        // An edit in staging gives the file it changes its own inode first (LinkedTree).
        const fsops::CopyTreeOptions linked{.link_files = true};
        perform({"copytree", "stage repo config", repo_config, staged_config},
                [&] { fsops::copy_tree(repo_config, staged_config, linked); });
        if (fsops::is_dir(repo_wallpapers))
            perform({"copytree", "stage wallpapers", repo_wallpapers, staged_wallpapers},
                    [&] { fsops::copy_tree(repo_wallpapers, staged_wallpapers, linked); });
    }

    // Returns the three detections for the run's snapshot.
    std::tuple<bool, bool, bool> apply_system_tweaks() {
        Host& host = ctx.host;
        const bool nvidia = system::detect_nvidia(host);
        const bool vm = machine.vm;
        const bool nixos = machine.nixos;
        const bool hyprcursor =
            fsops::is_dir(host.home_dir() / ".icons/Bibata-Modern-Ice/hyprcursors");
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
            say(t.message);
            perform({"edit", t.detail, std::nullopt, staged_config},
                    [&] { (orch.*t.apply)(staged_config); });
        }
        return {nvidia, vm, nixos};
    }

    void copy_phase1() {
        for (const std::string_view phase_name : PHASE1_CONFIGS) {
            const std::string name(phase_name);
            say("[INFO] Installing " + name);
            if (!may_replace(name)) {
                say("[NOTE] - Skipping " + name);
                continue;
            }
            perform({"copytree", "install " + name + " (phase 1)", staged_config / name,
                     ctx.paths.target_config_root / name},
                    [&] {
                        std::optional<fs::path> backup = copy_ops::copy_phase1_dir(
                            ctx, name, staged_config, ctx.paths.target_config_root);
                        if (name == "rofi" && backup)
                            copy_ops::restore_rofi_from_backup(
                                *backup, ctx.paths.target_config_root / "rofi", ctx.callbacks.log);
                    });
        }
    }

    void copy_waybar() {
        say("[INFO] Installing waybar");
        const bool ask =
            fsops::exists(ctx.paths.target_config_root / "waybar") && ctx.callbacks.prompt_replace;
        if (ask &&
            !ctx.callbacks.prompt_replace("waybar", ctx.paths.target_config_root / "waybar")) {
            say("[NOTE] - Skipping waybar config replacement.");
            return;
        }
        perform({"copytree", ask ? "install waybar (replace+merge)" : "install waybar",
                 staged_config / "waybar", ctx.paths.target_config_root / "waybar"},
                [&] {
                    copy_ops::copy_waybar_with_merge(ctx, staged_config,
                                                     ctx.paths.target_config_root);
                });
    }

    // Returns the backup of the replaced hypr directory, if one was made.
    std::optional<fs::path> copy_phase2() {
        std::optional<fs::path> hypr_backup;
        for (const std::string_view phase_name : PHASE2_CONFIGS) {
            const std::string name(phase_name);
            say("[INFO] Installing " + name);
            perform({"copytree", "install " + name + " (phase 2)", staged_config / name,
                     ctx.paths.target_config_root / name},
                    [&] {
                        std::optional<fs::path> backup = copy_ops::copy_config_dir(
                            ctx, name, staged_config, ctx.paths.target_config_root);
                        if (name == "hypr" && backup) {
                            hypr_backup = backup;
                            // Until the restore below has run, the user's material is only
                            // there.
                            if (upgrading())
                                pending_restore::record(ctx.paths.target_config_root / "hypr",
                                                        *backup, ctx.state_dir);
                            else  // a fresh install restores nothing
                                pending_restore::clear(ctx.state_dir);
                        }
                    });
        }
        return hypr_backup;
    }

    void install_terminal_configs() {
        const fs::path ghostty_src = staged_config / "ghostty" / "ghostty.config";
        const fs::path ghostty_dst = ctx.paths.target_config_root / "ghostty" / "config";
        const fs::path wezterm_src = staged_config / "wezterm" / "wezterm.lua";
        const fs::path wezterm_dst = ctx.paths.target_config_root / "wezterm" / "wezterm.lua";
        // Planned whether or not the checkout has the file; installed only when it has.
        perform({"copy", "install ghostty config", ghostty_src, ghostty_dst}, [&] {
            if (!fsops::is_file(ghostty_src))
                return;
            install_terminal_file(ghostty_src, ghostty_dst);
            const fs::path wallust_conf = ctx.paths.target_config_root / "ghostty" / "wallust.conf";
            if (fsops::is_file(wallust_conf)) {
                journal::before_edit(ctx.journal, wallust_conf);
                fix_ghostty_palette(wallust_conf);
            }
        });
        perform({"copy", "install wezterm config", wezterm_src, wezterm_dst}, [&] {
            if (fsops::is_file(wezterm_src))
                install_terminal_file(wezterm_src, wezterm_dst);
        });
    }

    // The user's own file (or link) there is kept as a backup when it differs.
    void install_terminal_file(const fs::path& src, const fs::path& dst) const {
        if (fsops::is_symlink(src))
            throw InstallerError(fmt::format(
                "{} in the checkout is a symbolic link; the installer copies only real files "
                "from the checkout.",
                fs::relative(src, staged_config.parent_path()).string()));
        journal::make_dirs_noted(ctx.journal, dst.parent_path());
        if (auto backup = atomic_replace::replace_file(ctx, src, dst, kTerminalConfigMode))
            say(fmt::format("[NOTE] - Backed up {} to {}", dst.string(), backup->string()));
    }

    // What an interrupted run left under a temporary name goes first, and is reported.
    void clear_interrupted_copies() const {
        for (const fs::path& dir :
             {ctx.paths.target_config_root, ctx.paths.target_config_root / "ghostty",
              ctx.paths.target_config_root / "wezterm"})
            for (const fs::path& partial : atomic_replace::clear_partials(dir))
                say(atomic_replace::cleared_note(partial));
    }

    void restore_previous(const std::optional<fs::path>& hypr_backup,
                          const std::optional<std::string>& version_at_start) {
        perform({"restore", "restore previous configs"},
                [&] { restore_from(hypr_backup, version_at_start); });
    }

    void restore_from(std::optional<fs::path> hypr_backup,
                      const std::optional<std::string>& version_at_start) {
        const fs::path hypr_dir = ctx.paths.target_config_root / "hypr";
        // An earlier upgrade stopped before restoring: its backup holds the user's
        // material, while this run's backup holds only what that run installed.
        if (const auto pending = pending_restore::read(hypr_dir, ctx.state_dir);
            pending && pending != hypr_backup) {
            say("[NOTE] Restoring from " + pending->filename().string() +
                ", the backup of an earlier run that stopped before its restore.");
            backup::mark_made_now(ctx, *pending);  // pruning keeps it as the newest
            hypr_backup = pending;
        } else if (!hypr_backup) {
            hypr_backup = backup::find_most_recent_backup(ctx, hypr_dir);
            if (!hypr_backup) {
                say("[NOTE] No hypr backup found for this run; skipping restore.");
                return;
            }
            say("[NOTE] Found existing backup from previous installation: " +
                hypr_backup->filename().string());
        }
        const bool express = ctx.config.run_mode == RunMode::express;
        restore::restore_hypr_assets(ctx, *hypr_backup, hypr_dir, express);
        restore::restore_user_configs(ctx, *hypr_backup, hypr_dir, express, version_at_start);
        restore::restore_user_scripts(ctx, *hypr_backup, hypr_dir, express);
        restore::restore_hypr_files(ctx, *hypr_backup, hypr_dir, express);
        pending_restore::clear(ctx.state_dir);
    }

    // ---- prepare: refusals and checks before anything changes, then what a real run holds
    void prepare() {
        Host& host = ctx.host;
        // Root would install into root's home and leave root-owned files behind: never, not
        // even for a dry run.
        if (host.is_root())
            throw InstallerError("This script should NOT be executed as root!! Exiting.......");
        orch._assert_repo_root();

        // Checked before anything changes (this changes nothing itself).
        ctx.paths.target_config_root = host.config_dir();
        const fs::path repo_config = orch.repo_root / "config";
        preflight::check_install(repo_config, target_config_root(), host);
        ctx.state_dir = run_lock::state_dir(host);
        state_safety::check_state_dir(ctx.state_dir, host.home_dir());
        if (!dry())
            preflight::check_room(preflight::room_needed(
                orch.repo_root, target_config_root(), ctx.state_dir,
                ctx.config.download_wallpapers && ctx.config.run_mode != RunMode::express, host));
        // One real run at a time, held to the end of the run. A dry run changes nothing (it
        // does not even create the lock file), so it neither takes nor waits for the lock.
        if (dry())
            return;
        lock.emplace(run_lock::lock_file(ctx.state_dir));
        journal_run.emplace(to_string(ctx.config.run_mode),
                            journal::StartDetails{.choices = journal::choices_of(ctx.config),
                                                  .log_file = ctx.paths.log_file.string(),
                                                  .config_root = target_config_root().string()},
                            journal::runs_dir(ctx.state_dir), host);
        ctx.journal = journal_run->journal();
        clear_interrupted_copies();
        manifest_ahead = edit_review::start_run(repo_config, ctx.state_dir);
    }

    // ---- the stages, in the order a run takes them
    void run_stages() {
        take({"Preparing...", 5, {"cmd", "xdg-user-dirs-update"}, [&] { prepare_user_dirs(); }});
        detect_machine();
        make_staging();

        step("Staging files...", 10);
        stage_repository();

        step("Applying system tweaks...", 20);
        const auto [nvidia, vm, nixos] = apply_system_tweaks();
        record_snapshot(nvidia, vm, nixos);
        announce_workflow();

        take({"Applying user configuration...",
              30,
              {"edit", "apply user choices", std::nullopt, staged_config},
              [&] { orch._apply_user_choices(ctx.config, staged_config, log()); }});

        step("Copying configs (phase 1)...", 45);
        copy_phase1();

        step("Copying configs (waybar)...", 55);
        copy_waybar();

        step("Copying configs (phase 2)...", 70);
        const std::optional<fs::path> hypr_backup = copy_phase2();

        step("Installing terminal configs...", 78);
        install_terminal_configs();

        take({"Installing optional app configs...",
              80,
              {"copytree", "install optional app configs"},
              [&] {
                  orch._install_optional_app_configs(ctx, staged_config, target_config_root());
              }});

        if (upgrading()) {
            step("Restoring previous configs...", 82);
            restore_previous(hypr_backup, version_at_start);
        }

        take({"Installing wallpapers...",
              85,
              {"copytree", "install wallpapers", staged_wallpapers, std::nullopt},
              [&] { orch._install_wallpapers(ctx, staged_wallpapers); }});

        take({"Finalizing...", 92, {"finalize", "post-copy finalize"}, [&] {
                  orch._finalize_post_copy(ctx, target_config_root());
              }});
    }

    // ---- finish: a dry run's plan and preview; a real run's manifest, review and end record
    void finish() {
        if (dry()) {
            print_plan(*plan, log());
            orch.dry_run_preview = change_preview::compute_or_error(
                ctx.config, orch.repo_root / "config", target_config_root(), ctx.host);
            if (orch.preview_in_log)
                for (const std::string& line : change_preview::render(*orch.dry_run_preview))
                    say(line);
            return;  // the staging directory goes with `staging`
        }
        edit_review::record_run_end(ctx, staged_config, orch.repo_root / "config",
                                    target_config_root(), upgrading(), manifest_ahead.get());
        // The manifest is captured from the staged config directory on its own thread
        // meanwhile: the rest of the staging copy goes first, the config directory once the
        // capture is done (while the manifest and the merge bases are written).
        for (const std::string& entry : fsops::list_dir(staging->path()))
            if (staging->path() / entry != staged_config)
                try {
                    fsops::remove_any(staging->path() / entry);
                } catch (const std::exception&) {
                    // Tried again with the whole staging directory below.
                }
        edit_review::wait_staged_config_read(manifest_ahead.get());
        try {
            fsops::remove_any(staged_config);
        } catch (const std::exception&) {
            // Tried again with the whole staging directory below.
        }
        edit_review::finish_run_end(manifest_ahead.get(), log());
        staging_cleanup->remove_now();
        journal_run->finish();
        step("Complete.", 100);
    }

    void prepare_user_dirs() {
        // Its answer is not needed: every privileged step authenticates on its own.
        orch._pre_authenticate_sudo(log(), ctx.callbacks.prompt_password);
        utils::RunOptions options;
        options.log = log();
        const utils::CmdResult r = ctx.host.run({"xdg-user-dirs-update"}, options);
        if (r.returncode != 0)
            say(fmt::format("[WARN] xdg-user-dirs-update failed (exit {}); continuing",
                            r.returncode));
    }

    void detect_machine() {
        distro = system::detect_distro();
        // One run of hostnamectl answers the chassis now and the tweaks' questions later.
        machine = system::detect_hostnamectl_facts(ctx.host);
        chassis = machine.chassis;
        version_at_start = system::get_installed_dotfiles_version(target_config_root());
    }

    // Removed when the run ends, whatever way it leaves (a failure, a cancellation).
    void make_staging() {
        staging.emplace("velmora-stage-", ctx.host.temp_dir());
        staging_links.emplace(staging->path());
        staging_cleanup.emplace(*staging, log());
        ctx.paths.staging_root = staging->path();
        staged_config = staging->path() / "config";
        staged_wallpapers = staging->path() / "wallpapers";
    }

    void record_snapshot(bool nvidia, bool vm, bool nixos) {
        ctx.paths.copy_logs_dir = orch._copy_logs_dir();
        orch.last_state =
            InstallerState{.run_mode = ctx.config.run_mode,
                           .selections = ctx.config,
                           .env = EnvironmentInfo{.distro_id = distro.distro_id,
                                                  .distro_like = distro.distro_like,
                                                  .chassis = chassis,
                                                  .is_nvidia = nvidia,
                                                  .is_vm = vm,
                                                  .is_nixos = nixos,
                                                  .installed_dotfiles_version = version_at_start},
                           .paths = ctx.paths};
    }

    // The express fallback, then the workflow the run takes.
    void announce_workflow() {
        if (ctx.config.run_mode == RunMode::express &&
            (!version_at_start ||
             !system::version_gte(*version_at_start, system::MIN_EXPRESS_VERSION))) {
            say(
                fmt::format("[WARN] Express mode requires installed dotfiles v{} or newer. Falling "
                            "back to standard upgrade.",
                            system::MIN_EXPRESS_VERSION));
            ctx.config.run_mode = RunMode::upgrade;
            orch.last_state = InstallerState{.run_mode = RunMode::upgrade,
                                             .selections = ctx.config,
                                             .env = orch.last_state->env,
                                             .paths = orch.last_state->paths};
        }
        say(fmt::format("Selected workflow: {}", to_string(ctx.config.run_mode)));
        if (upgrading())
            say("Upgrade mode enabled.");
        if (ctx.config.run_mode == RunMode::express)
            say("Express mode enabled. Optional restore prompts will be skipped.");
    }
};

}  // namespace

void InstallerOrchestrator::run_install(const InstallConfig& config, const LogFn& log,
                                        const fs::path& log_file, const SetStepFn& set_step,
                                        const PromptReplaceFn& prompt_replace,
                                        const PromptConfirmFn& prompt_confirm,
                                        const PromptPasswordFn& prompt_password) {
    run_install(config, log_file,
                RunCallbacks{.log = log,
                             .set_step = set_step,
                             .prompt_replace = prompt_replace,
                             .prompt_confirm = prompt_confirm,
                             .prompt_password = prompt_password});
}

void InstallerOrchestrator::run_install(const InstallConfig& config, const fs::path& log_file,
                                        const RunCallbacks& callbacks) {
    dry_run_preview.reset();
    InstallRun run(*this, config, log_file, callbacks);
    run.prepare();
    run.run_stages();
    run.finish();
}

}  // namespace velmora::orchestrator
