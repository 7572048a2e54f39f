// Repository update: brings the Velmora checkout itself up to date with git.
// Local changes are set aside in a stash (never applied again: the summary names it), the
// pull is fast-forward only, so a diverged checkout is reported instead of merged.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/errors.hpp"
#include "logic/dedupe.hpp"
#include "logic/journal.hpp"
#include "logic/orchestrator.hpp"
#include "logic/run_lock.hpp"
#include "logic/state_safety.hpp"
#include "logic/system.hpp"
#include "os/utils.hpp"
#include "text/lines.hpp"
#include "text/whitespace.hpp"

namespace velmora::orchestrator {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExpectedRepoName = "Velmora";
constexpr std::string_view kRule = "----------------------------------------";

// The last component of the root, also when it was given with a trailing slash.
std::string root_name(const fs::path& root) {
    fs::path p = root.has_filename() ? root : root.parent_path();
    return p.filename().string();
}

// "  {label padded to 12}: {value}"
std::string summary_line(std::string_view label, std::string_view value) {
    return fmt::format("  {:<12}: {}", label, value);
}

// Whether the checkout's ignore rules cover Copy-Logs. Asked quietly: it only decides the
// form of the stash command, which is what the log shows.
bool copy_logs_ignored_by_git(Host& host, const fs::path& repo_root) {
    utils::RunOptions options;
    options.cwd = repo_root;
    return host.run({"git", "check-ignore", "-q", "Copy-Logs"}, options).returncode == 0;
}

}  // namespace

void InstallerOrchestrator::update_repo(const LogFn& log, const fs::path& log_file,
                                        const SetStepFn& set_step) {
    update_repo(log_file, RunCallbacks{.log = log, .set_step = set_step});
}

void InstallerOrchestrator::update_repo(const fs::path& log_file, const RunCallbacks& callbacks) {
    const RunCallbacks& cb = callbacks;
    // The git commands and the cleanup hand the log on to helpers that expect one.
    const LogFn log = cb.log ? cb.log : LogFn([](const std::string&) {});

    _assert_repo_root();
    if (root_name(repo_root) != kExpectedRepoName) {
        throw InstallerError(
            fmt::format("This helper must be run from the {} directory. Current: {}",
                        kExpectedRepoName, repo_root.string()));
    }

    // The update changes the checkout an install reads: one run of either kind at a time.
    const fs::path state = run_lock::state_dir(*host);
    state_safety::check_state_dir(state, host->home_dir());
    const run_lock::RunLock lock(run_lock::lock_file(state));
    journal::RunRecord journal_run("update", {.log_file = log_file.string()},
                                   journal::runs_dir(state), *host);

    cb.step("Starting repository update...", 5);
    cb.say("[INFO] Starting repository update...");

    cb.step("Checking git repo...", 10);
    if (!host->which("git"))
        throw InstallerError("git not found");

    // Every git command runs in the checkout and echoes itself and its output to the log.
    auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "git");
        utils::RunOptions options;
        options.cwd = repo_root;
        options.log = log;
        return host->run(args, options);
    };
    auto short_head = [&]() -> std::string {
        utils::CmdResult r = git({"rev-parse", "--short", "HEAD"});
        return r.returncode == 0 ? text::trim(r.output) : std::string("unknown");
    };

    const std::string head_before = short_head();

    cb.step("Checking working tree...", 15);
    cb.say("[INFO] Checking working tree...");
    // Both always run: untracked files alone leave both at 0 and are not stashed.
    const int unstaged = git({"diff", "--quiet"}).returncode;
    const int staged = git({"diff", "--cached", "--quiet"}).returncode;

    std::string stash_msg;
    if (unstaged == 0 && staged == 0) {
        stash_msg = "No local changes; no stash created.";
        cb.say("[NOTE] " + stash_msg);
    } else {
        cb.step("Stashing local changes...", 25);
        cb.say("[INFO] Stashing local changes (tracked + untracked)...");
        // Untracked files go into the stash too, except Copy-Logs: this run's own log file
        // lives there, and stashing it would take it out of the checkout mid-run (the rest
        // of the log would be lost with it). An ignored Copy-Logs is left alone by -u
        // already, and git refuses an exclude that names an ignored path.
        std::vector<std::string> stash_args = {"stash", "push", "-u"};
        if (!copy_logs_ignored_by_git(*host, repo_root)) {
            stash_args.insert(stash_args.end(), {"--", ":(exclude)Copy-Logs"});
        }
        utils::CmdResult stash = git(stash_args);
        if (stash.returncode != 0)
            throw InstallerError("git stash failed");
        std::vector<std::string> lines = text::split_lines(stash.output);
        const std::string first = lines.empty() ? std::string() : lines.front();
        stash_msg = first.empty() ? "Created stash." : "Created stash: " + first;
        cb.say("[OK] " + stash_msg);
    }

    cb.step("Pulling latest changes...", 60);
    cb.say("[INFO] Pulling latest changes...");
    const int pull_status = git({"pull", "--ff-only"}).returncode;
    if (pull_status == 0) {
        cb.say("[OK] Repository updated successfully.");
    } else {
        cb.say(fmt::format("[ERROR] git pull failed (exit {}).", pull_status));
    }

    const std::string head_after = short_head();

    cb.say(std::string(kRule));
    cb.say("Summary:");
    cb.say(summary_line("Repo", repo_root.string()));
    cb.say(summary_line("Log file", log_file.string()));
    cb.say(summary_line("HEAD before", head_before));
    cb.say(summary_line("HEAD after", head_after));
    cb.say(summary_line("Stash", stash_msg));
    cb.say(summary_line("Pull status", pull_status == 0 ? "success" : "failure"));
    cb.say(std::string(kRule));

    if (pull_status != 0) {
        throw InstallerError(fmt::format("git pull failed (exit {})", pull_status));
    }

    // Old versions left user overlays that repeat base entries; the cleanup decides by the
    // version whether anything is to be done.
    const std::optional<std::string> installed_version =
        system::get_installed_dotfiles_version(host->config_dir());
    if (installed_version) {
        cb.say(fmt::format(
            "[INFO] Checking for duplicate UserConfigs entries after repo update (detected "
            "v{})...",
            *installed_version));
        RunContext run = context_on(*host, state, RunCallbacks{.log = log}, journal_run.journal());
        run.cancel = cancel ? cancel : utils::CancelScope::current();
        dedupe::cleanup_duplicate_userconfigs(run, *installed_version, std::nullopt);
    } else {
        cb.say(
            "[NOTE] Skipping UserConfigs duplicate cleanup; installed version could not be "
            "detected.");
    }

    journal_run.finish();
    cb.step("Update complete.", 100);
}

}  // namespace velmora::orchestrator
