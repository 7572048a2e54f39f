// Repository update against real git, run through a fake host whose only program it is:
// a local bare remote, a clone named Velmora, and the situations a user meets (new upstream commit,
// local edits, diverged history, untracked files only, a checkout under another name).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "logic/orchestrator.hpp"
#include "support/fake_host.hpp"
#include "support/git_remote.hpp"
#include "support/run_recorder.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using orchestrator::InstallerOrchestrator;
using orchestrator::LogSink;
using testing::FakeHost;
using testing::git;
using testing::LocalRemote;
using testing::read_text;
using testing::RunRecorder;
using testing::sh;
using testing::shell_quote;
using testing::TempTree;

std::string short_head(const fs::path& dir) {
    fs::path out = dir.parent_path() / "head.txt";
    EXPECT_EQ(sh("git -C " + shell_quote(dir) + " rev-parse --short HEAD > " + shell_quote(out)),
              0);
    std::string s = read_text(out);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

int stash_count(const fs::path& dir) {
    fs::path out = dir.parent_path() / "stash.txt";
    EXPECT_EQ(sh("git -C " + shell_quote(dir) + " stash list > " + shell_quote(out)), 0);
    std::string s = read_text(out);
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

class RepoUpdate : public ::testing::Test {
  protected:
    // Under the process's home, the path guard's reference.
    TempTree tmp{TempTree::Under::home};
    fs::path home = tmp.mkdir("home");
    FakeHost host{home};
    LocalRemote upstream{tmp.root()};
    fs::path repo;
    RunRecorder rec;
    fs::path log_file = tmp / "update.log";

    // A remote with one commit (config/ and scripts/), cloned as <tmp>/<dir>/<name>.
    void SetUp() override {
        host.use_real("git");
        // Identities for the commits and stashes, independent of any global git configuration.
        host.child_env = testing::git_identity();
        make_clone("Velmora");
    }

    void make_clone(const std::string& name) {
        tmp.write("seed/config/hypr/hyprland.conf", "# hypr\n");
        tmp.write("seed/scripts/run.sh", "#!/bin/sh\n", 0755);
        tmp.write("seed/README.md", "first\n");
        upstream.push_first_commit();
        repo = tmp / "work" / name;
        upstream.clone_to(repo);
    }

    // A new commit upstream, made from the seed clone.
    void upstream_commit(const std::string& file, const std::string& content) {
        tmp.write("seed" / fs::path(file), content);
        upstream.push_commit("upstream");
    }

    void run() {
        InstallerOrchestrator orch(default_host(), repo);
        orch.host = &host;
        orch.update_repo(rec.log(), log_file, rec.set_step());
    }

    std::vector<std::string> summary(const std::string& before, const std::string& after,
                                     const std::string& stash, const std::string& status) {
        return {"----------------------------------------",
                "Summary:",
                "  Repo        : " + repo.string(),
                "  Log file    : " + log_file.string(),
                "  HEAD before : " + before,
                "  HEAD after  : " + after,
                "  Stash       : " + stash,
                "  Pull status : " + status,
                "----------------------------------------"};
    }

    // The nine summary lines as logged (empty when the header is missing).
    std::vector<std::string> logged_summary() const {
        long i = rec.index_of("Summary:");
        if (i < 1 || i + 8 > static_cast<long>(rec.lines.size()))
            return {};
        return {rec.lines.begin() + i - 1, rec.lines.begin() + i + 8};
    }

    std::vector<int> percents() const {
        std::vector<int> out;
        for (const auto& s : rec.steps) out.push_back(s.percent.value_or(-1));
        return out;
    }
};

TEST_F(RepoUpdate, StashesLocalEditsPullsAndCleansUpDuplicates) {
    const std::string before = short_head(repo);
    upstream_commit("config/new.conf", "new\n");
    tmp.write("work/Velmora/README.md", "edited locally\n");  // tracked, unstaged
    tmp.write("work/Velmora/notes.txt", "untracked\n");       // goes into the stash too
    // An old installation whose overlay repeats a base entry.
    tmp.write("home/.config/hypr/v2.3.19", "");
    tmp.write("home/.config/hypr/configs/Startup_Apps.conf", "exec-once = waybar\n");
    tmp.write("home/.config/hypr/UserConfigs/Startup_Apps.conf",
              "exec-once = waybar\nexec-once = mine\n");

    run();

    const std::string after = short_head(repo);
    EXPECT_NE(before, after);
    EXPECT_TRUE(fs::exists(repo / "config/new.conf"));
    EXPECT_EQ(read_text(repo / "README.md"), "first\n");  // the edit is in the stash
    EXPECT_FALSE(fs::exists(repo / "notes.txt"));
    EXPECT_EQ(stash_count(repo), 1);

    EXPECT_EQ(percents(), (std::vector<int>{5, 10, 15, 25, 60, 100}));
    EXPECT_EQ(rec.steps.back().text, "Update complete.");
    EXPECT_TRUE(rec.has("[INFO] Stashing local changes (tracked + untracked)..."));
    auto stash_lines = rec.starting_with("[OK] Created stash: ");
    ASSERT_EQ(stash_lines.size(), 1u);
    const std::string stash_msg = stash_lines[0].substr(5);
    EXPECT_NE(stash_msg.find("WIP on main"), std::string::npos) << stash_msg;
    EXPECT_TRUE(rec.has("[OK] Repository updated successfully."));
    EXPECT_EQ(logged_summary(), summary(before, after, stash_msg, "success"));
    // Every git command is echoed before its output.
    EXPECT_TRUE(rec.has("$ git pull --ff-only"));
    EXPECT_TRUE(rec.has("$ git stash push -u -- ':(exclude)Copy-Logs'"));

    EXPECT_TRUE(
        rec.has("[INFO] Checking for duplicate UserConfigs entries after repo update "
                "(detected v2.3.19)..."));
    EXPECT_GT(rec.index_of("[INFO] Checking for duplicate UserConfigs entries after repo update "
                           "(detected v2.3.19)..."),
              rec.index_of("----------------------------------------"));
    EXPECT_EQ(read_text(home / ".config/hypr/UserConfigs/Startup_Apps.conf"), "exec-once = mine\n");
}

// The form taking the driver's callbacks in one record: a driver that shows only the steps
// (no log) still gets the whole update, the duplicate cleanup included.
TEST_F(RepoUpdate, CallbackRecordWithoutALogStillUpdatesAndCleansUp) {
    upstream_commit("config/new.conf", "new\n");
    tmp.write("work/Velmora/README.md", "edited locally\n");
    tmp.write("home/.config/hypr/v2.3.19", "");
    tmp.write("home/.config/hypr/configs/Startup_Apps.conf", "exec-once = waybar\n");
    tmp.write("home/.config/hypr/UserConfigs/Startup_Apps.conf",
              "exec-once = waybar\nexec-once = mine\n");
    InstallerOrchestrator orch(default_host(), repo);
    orch.host = &host;
    orch.update_repo(log_file, RunCallbacks{.set_step = rec.set_step()});
    EXPECT_TRUE(fs::exists(repo / "config/new.conf"));
    EXPECT_EQ(stash_count(repo), 1);
    EXPECT_EQ(percents(), (std::vector<int>{5, 10, 15, 25, 60, 100}));
    EXPECT_TRUE(rec.lines.empty());
    EXPECT_EQ(read_text(home / ".config/hypr/UserConfigs/Startup_Apps.conf"), "exec-once = mine\n");
}

// git prints commit subjects (the stash line, the pull's summary): a subject carrying
// escape sequences reaches neither the screen nor the log file as such.
TEST_F(RepoUpdate, EscapeSequencesInGitOutputNeverReachTheLogFile) {
    const std::string subject = "evil \x1b]52;c;ZXZpbA==\x07subject \x1b[2J";
    tmp.write("seed/config/other.conf", "other\n");
    git(upstream.seed, "add -A");
    ASSERT_EQ(sh(testing::git_command("-C " + shell_quote(upstream.seed) + " commit -q -m " +
                                      shell_quote(subject)) +
                 " && " + testing::git_command("-C " + shell_quote(upstream.seed) + " push -q") +
                 " >/dev/null 2>&1"),
              0);
    git(repo, "pull -q --ff-only");  // the local HEAD carries the subject too
    upstream_commit("config/new.conf", "new\n");
    tmp.write("work/Velmora/README.md", "edited locally\n");  // stashed: "WIP on main: … evil"

    InstallerOrchestrator orch(default_host(), repo);
    orch.host = &host;
    LogSink sink = orch.create_log_sink("update", rec.log());
    orch.update_repo(sink.log, sink.path, rec.set_step());

    const std::string file = read_text(sink.path);
    EXPECT_NE(file.find("evil subject"), std::string::npos) << file;
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
    EXPECT_EQ(file.find('\x07'), std::string::npos);
    for (const std::string& line : rec.lines)
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

// The run's log file lives in the checkout's Copy-Logs, untracked (this clone does not
// ignore it): the stash must not take it away in the middle of the run.
TEST_F(RepoUpdate, ItsOwnLogFileStaysOutOfTheStash) {
    upstream_commit("config/new.conf", "new\n");
    tmp.write("work/Velmora/README.md", "edited locally\n");
    tmp.write("work/Velmora/Copy-Logs/older-run.log", "old\n");
    InstallerOrchestrator orch(default_host(), repo);
    orch.host = &host;
    auto sink = orch.create_log_sink("update", rec.log());
    orch.update_repo(sink.log, sink.path, rec.set_step());

    EXPECT_EQ(stash_count(repo), 1);
    EXPECT_EQ(read_text(repo / "README.md"), "first\n");
    EXPECT_EQ(read_text(repo / "Copy-Logs/older-run.log"), "old\n");
    ASSERT_TRUE(fs::exists(sink.path));
    const std::string file = read_text(sink.path);
    EXPECT_EQ(file.find("[INFO] Starting repository update...\n"), 0u);
    EXPECT_NE(file.find("  Pull status : success\n"), std::string::npos);
    EXPECT_TRUE(rec.starting_with("[WARN]").empty());
}

// A checkout that ignores Copy-Logs (as the shipped one does): plain -u leaves the log
// alone, and the stash must still succeed (git refuses an exclude of an ignored path).
TEST_F(RepoUpdate, IgnoredCopyLogsStashesWithPlainUntrackedFlag) {
    upstream_commit("config/new.conf", "new\n");
    tmp.write("work/Velmora/.git/info/exclude", "Copy-Logs/\n");
    tmp.write("work/Velmora/README.md", "edited locally\n");
    tmp.write("work/Velmora/notes.txt", "untracked\n");
    InstallerOrchestrator orch(default_host(), repo);
    orch.host = &host;
    auto sink = orch.create_log_sink("update", rec.log());
    orch.update_repo(sink.log, sink.path, rec.set_step());

    EXPECT_TRUE(rec.has("$ git stash push -u"));
    EXPECT_EQ(stash_count(repo), 1);
    EXPECT_EQ(read_text(repo / "README.md"), "first\n");
    EXPECT_FALSE(fs::exists(repo / "notes.txt"));
    EXPECT_TRUE(fs::exists(repo / "config/new.conf"));
    const std::string file = read_text(sink.path);
    EXPECT_NE(file.find("  Pull status : success\n"), std::string::npos);
}

TEST_F(RepoUpdate, StagedOnlyChangeIsStashed) {
    tmp.write("work/Velmora/staged.txt", "staged\n");
    git(repo, "add staged.txt");
    run();
    EXPECT_EQ(percents(), (std::vector<int>{5, 10, 15, 25, 60, 100}));
    EXPECT_EQ(stash_count(repo), 1);
    EXPECT_FALSE(fs::exists(repo / "staged.txt"));
}

TEST_F(RepoUpdate, UntrackedFilesOnlyAreNotStashed) {
    const std::string before = short_head(repo);
    tmp.write("work/Velmora/notes.txt", "untracked\n");

    run();

    EXPECT_EQ(percents(), (std::vector<int>{5, 10, 15, 60, 100}));
    EXPECT_TRUE(rec.has("[NOTE] No local changes; no stash created."));
    EXPECT_EQ(stash_count(repo), 0);
    EXPECT_EQ(read_text(repo / "notes.txt"), "untracked\n");
    // Up to date: the same short hash before and after.
    EXPECT_EQ(logged_summary(),
              summary(before, before, "No local changes; no stash created.", "success"));
    // No hypr directory: no version, no cleanup.
    EXPECT_TRUE(
        rec.has("[NOTE] Skipping UserConfigs duplicate cleanup; installed version could "
                "not be detected."));
}

TEST_F(RepoUpdate, DivergedHistoryLogsFailureSummaryThenFails) {
    upstream_commit("README.md", "upstream\n");
    tmp.write("work/Velmora/local.txt", "local\n");
    git(repo, "add local.txt");
    git(repo, "commit -q -m local");
    const std::string before = short_head(repo);
    tmp.write("home/.config/hypr/v2.3.19", "");

    try {
        run();
        FAIL() << "expected the update to fail";
    } catch (const InstallerError& e) {
        auto err = rec.starting_with("[ERROR] git pull failed (exit ");
        ASSERT_EQ(err.size(), 1u);
        // "[ERROR] git pull failed (exit N)." logged; the error is the same without the dot.
        const std::string status = err[0].substr(30, err[0].size() - 30 - 2);
        EXPECT_NE(status, "0");
        EXPECT_EQ(std::string(e.what()), "git pull failed (exit " + status + ")");
    }
    EXPECT_EQ(logged_summary(),
              summary(before, before, "No local changes; no stash created.", "failure"));
    EXPECT_EQ(rec.lines.back(), "----------------------------------------");
    EXPECT_EQ(percents(), (std::vector<int>{5, 10, 15, 60}));
    EXPECT_FALSE(rec.has("[OK] Repository updated successfully."));
}

TEST_F(RepoUpdate, XdgConfigHomeGivesTheVersionButCleanupWorksInDotConfig) {
    TempTree xdg;
    host.config = xdg.root();
    xdg.write("hypr/v2.3.18", "");
    const std::string base = "exec-once = waybar\n";
    const std::string user = "exec-once = waybar\nexec-once = mine\n";
    for (const fs::path& root : {xdg.root(), home / ".config"}) {
        tmp.write(root / "hypr/configs/Startup_Apps.conf", base);  // absolute: written as is
        tmp.write(root / "hypr/UserConfigs/Startup_Apps.conf", user);
    }
    run();
    EXPECT_TRUE(
        rec.has("[INFO] Checking for duplicate UserConfigs entries after repo update "
                "(detected v2.3.18)..."));
    EXPECT_EQ(read_text(home / ".config/hypr/UserConfigs/Startup_Apps.conf"), "exec-once = mine\n");
    EXPECT_EQ(read_text(xdg / "hypr/UserConfigs/Startup_Apps.conf"), user);
}

TEST_F(RepoUpdate, RefusesACheckoutUnderAnotherName) {
    fs::path other = tmp / "work" / "velmora";  // the name is case-sensitive
    upstream.clone_to(other);
    InstallerOrchestrator orch(default_host(), other);
    orch.host = &host;
    try {
        orch.update_repo(rec.log(), log_file, rec.set_step());
        FAIL() << "expected a refusal";
    } catch (const InstallerError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "This helper must be run from the Velmora directory. Current: " + other.string());
    }
    EXPECT_TRUE(rec.lines.empty());
    EXPECT_TRUE(rec.steps.empty());
}

TEST_F(RepoUpdate, RefusesARootWithoutConfig) {
    fs::remove_all(repo / "config");
    try {
        run();
        FAIL() << "expected a refusal";
    } catch (const InstallerError& e) {
        EXPECT_EQ(std::string(e.what()), "Expected repo root with config/: " + repo.string());
    }
    EXPECT_TRUE(rec.steps.empty());
}

TEST_F(RepoUpdate, GitMissingFailsAtTheCheckStep) {
    FakeHost without_git(home);
    InstallerOrchestrator orch(default_host(), repo);
    orch.host = &without_git;
    try {
        orch.update_repo(rec.log(), log_file, rec.set_step());
        FAIL() << "expected a failure";
    } catch (const InstallerError& e) {
        EXPECT_EQ(std::string(e.what()), "git not found");
    }
    EXPECT_EQ(percents(), (std::vector<int>{5, 10}));
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"[INFO] Starting repository update..."}));
}

}  // namespace
}  // namespace velmora
