// The progress screen with the real engine behind it, as an ordinary user: a repository
// update of a git checkout named Velmora against a local bare remote, the same update
// from a checkout under another name, and a dry-run install of the sample checkout.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screens/progress.hpp"
#include "screens/progress_fixture.hpp"
#include "support/git_remote.hpp"
#include "support/sample_machine.hpp"
#include "support/scoped_cwd.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"

namespace velmora::screens {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using velmora::testing::ScopedCwd;
using velmora::testing::ScopedEnv;
using velmora::testing::sh;
using velmora::testing::shell_quote;
using velmora::testing::TempTree;

// Splits a file the way the log view holds its lines, so both can be compared as vectors. A final
// newline adds no empty last entry: "a\nb\n" gives {"a", "b"}. Blank lines in between are kept,
// and an empty file gives an empty vector.
std::vector<std::string> file_lines(const fs::path& p) {
    std::vector<std::string> out;
    const std::string text = velmora::testing::read_text(p);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        // On a last line without a newline, nl is npos; npos - start is still longer than the
        // rest, and substr cuts it to what is there.
        out.push_back(text.substr(start, nl - start));
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// The one log file of the run in <repo>/Copy-Logs whose name starts with prefix.
fs::path run_log(const fs::path& repo, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(repo / "Copy-Logs")) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(e.path());
        }
    }
    // A fatal ASSERT cannot be used in a function that returns a value, so a wrong count is only
    // recorded here and the caller goes on with the first match, or with an empty path when there
    // is none.
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found[0];
}

// Tests use it in a fixed order: prepare the checkout, enter it, push() the screen,
// wait_finished(), and only then read log_lines(), step() and bar(), which show whatever the
// widgets hold at that moment.
class RealEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running. TearDown still runs, and
        // resetting the empty pilot_ does nothing.
        ASSERT_FALSE(velmora::testing::running_as_root())
            << "run through tests/support/as-unprivileged";
        app_.load_stylesheet(VELMORA_SOURCE_DIR "/src/installer");
        pilot_.emplace(app_);
    }
    void TearDown() override { pilot_.reset(); }

    ProgressScreen& push(std::unique_ptr<ProgressScreen> s) {
        // The app takes over the screen; screen_ is only a borrowed pointer for wait_finished(),
        // which dereferences it and so needs push() first.
        screen_ = &static_cast<ProgressScreen&>(app_.push_screen(std::move(s)));
        return *screen_;
    }
    bool wait_finished() {
        return pilot_->wait_until(
            [this] {
                // Both are needed: the finished flag alone does not say that Back is shown yet,
                // and the tests go on to press it or check its focus.
                return screen_->is_finished() && pilot_->query<tui::Button>("back").is_visible();
            },
            std::chrono::seconds(120));
    }
    std::vector<std::string> log_lines() {
        const auto& d = pilot_->query<tui::Log>("log").lines();
        return {d.begin(), d.end()};
    }
    std::string step() { return pilot_->query<tui::Label>("step").text(); }
    int bar() { return pilot_->query<tui::ProgressBar>("bar").percentage(); }

    // Members are built from top to bottom: the temporary tree, the home inside it, then the
    // environment, and only after that the app. Moving app_ up would build it while HOME still
    // names the real home.
    TempTree tmp;
    fs::path home = tmp.mkdir("home");
    ScopedEnv env_home{"HOME", home.string()};
    ScopedEnv env_xdg{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv env_data{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv env_pics{"XDG_PICTURES_DIR", std::nullopt};
    velmora::testing::GitIdentity git_identity;
    tui::App app_;
    std::optional<tui::Pilot> pilot_;
    ProgressScreen* screen_ = nullptr;
};

class RealUpdate : public RealEngine {
  protected:
    // A bare remote with one commit, cloned as <tmp>/work/<name>, and a newer commit upstream.
    fs::path clone_behind(const std::string& name) {
        const velmora::testing::LocalRemote upstream(tmp.root());
        tmp.write("seed/config/hypr/hyprland.conf", "# hypr\n");
        tmp.write("seed/README.md", "first\n");
        upstream.push_first_commit();
        const fs::path repo = tmp / "work" / name;
        upstream.clone_to(repo);
        // Written after the clone, so the checkout lacks config/new.conf. Whether that file turns
        // up in the checkout tells the tests if the pull took effect.
        tmp.write("seed/config/new.conf", "new\n");
        upstream.push_commit("upstream");
        return repo;
    }
};

TEST_F(RealUpdate, PullsOnTheWorkerEndsDoneAndBackExits) {
    const fs::path repo = clone_behind("Velmora");
    // The screen is given no path, so the working directory decides which checkout is updated and
    // must be set before push().
    ScopedCwd cwd(repo);
    push(ProgressScreen::for_repo_update(nullptr));
    ASSERT_TRUE(wait_finished());

    EXPECT_EQ(step(), "Done.");
    EXPECT_EQ(bar(), 100);
    EXPECT_TRUE(fs::exists(repo / "config/new.conf"));
    const auto lines = log_lines();
    EXPECT_THAT(lines, Contains("$ git pull --ff-only"));
    EXPECT_THAT(lines, Contains("[OK] Repository updated successfully."));
    EXPECT_THAT(lines, Contains("  Pull status : success"));
    // The file holds every line the view shows, in the same order (git's output here
    // carries nothing that cleaning would change).
    EXPECT_EQ(file_lines(run_log(repo, "update")), lines);
    EXPECT_THAT(pilot_->screen_text(), HasSubstr("[ Back to Menu ]"));

    pilot_->press("q");  // started straight into the update: nothing to go back to
    EXPECT_FALSE(pilot_->running());
}

TEST_F(RealUpdate, ACheckoutUnderAnotherNameFailsWithTheEnginesMessage) {
    // Remote and waiting commit are the same as in the passing test; only the directory name
    // differs.
    const fs::path repo = clone_behind("Dots");
    ScopedCwd cwd(repo);
    push(ProgressScreen::for_repo_update(nullptr));
    ASSERT_TRUE(wait_finished());

    const std::string error =
        "[ERROR] This helper must be run from the Velmora directory. "
        "Current: " +
        repo.string();
    EXPECT_EQ(log_lines().back(), error);
    EXPECT_EQ(file_lines(run_log(repo, "update")).back(), error);
    EXPECT_EQ(step(), "Failed.");
    EXPECT_EQ(bar(), 5);  // where the screen's first step left it
    // The newer commit was there to fetch, so the missing file shows that the refusal came before
    // any pull changed the checkout.
    EXPECT_FALSE(fs::exists(repo / "config/new.conf"));
}

TEST_F(RealUpdate, AFailedPullLeavesTheBarAtItsStepAndEndsFailed) {
    const fs::path repo = clone_behind("Velmora");
    // A local commit beside the upstream one: the fast-forward pull cannot succeed.
    tmp.write("work/Velmora/local.txt", "local\n");
    const std::string g = "git -C " + shell_quote(repo) + " ";
    // Each side now has a commit the other lacks, which is what --ff-only refuses. The && makes a
    // failed add fail the setup as well.
    ASSERT_EQ(sh(g + "add local.txt && " + g + "commit -q -m local"), 0);
    ScopedCwd cwd(repo);
    push(ProgressScreen::for_repo_update(nullptr));
    ASSERT_TRUE(wait_finished());

    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), ::testing::StartsWith("[ERROR] git pull failed (exit "));
    EXPECT_THAT(lines, Contains("  Pull status : failure"));  // the summary comes first
    EXPECT_EQ(file_lines(run_log(repo, "update")).back(), lines.back());
    EXPECT_EQ(step(), "Failed.");
    // Further than the 5 of a refused name, since the run got as far as the pull, and a failure
    // does not push the bar on to 100.
    EXPECT_EQ(bar(), 60);
    EXPECT_EQ(pilot_->focused_id(), "back");
}

TEST_F(RealEngine, DryRunInstallOfTheSampleCheckoutPrintsThePlanAndReturnsToTheMenu) {
    const fs::path repo = home / "Velmora";
    velmora::testing::copy_sample_checkout(repo);
    velmora::testing::FakeBin bin;
    velmora::testing::add_desktop_fakes(bin);
    // Taken once the sample checkout is in place, so the copy itself does not count as a change.
    // The log directory is left out because even a dry run writes its log there.
    const auto before = velmora::testing::snapshot_tree(home, {"Velmora/Copy-Logs"});

    ScopedCwd cwd(repo);
    // Kept by reference because the end of the test compares addresses: Back must land on this
    // very object.
    auto& menu = app_.push_screen(std::make_unique<testing::StubMenu>());
    app_.push_screen(std::make_unique<testing::StubForm>());
    InstallConfig config = testing::sample_config();
    config.dry_run = true;
    push(ProgressScreen::for_install(config, &menu));
    ASSERT_TRUE(wait_finished());

    EXPECT_EQ(step(), "Done.");
    EXPECT_EQ(bar(), 100);
    const auto lines = log_lines();
    EXPECT_THAT(lines, Contains("[PLAN] Dry-run mode: no changes were made."));
    EXPECT_THAT(lines, Contains("[PLAN] finalize: post-copy finalize"));
    const auto file = file_lines(run_log(repo, "install"));
    EXPECT_THAT(file, Contains("[PLAN] finalize: post-copy finalize"));
    EXPECT_EQ(file, lines);
    // The fake command stands in for the real one and records its calls, so an empty list shows
    // that the dry run did not start it.
    EXPECT_TRUE(bin.calls("xdg-user-dirs-update").empty());
    EXPECT_EQ(velmora::testing::diff_snapshots(
                  before, velmora::testing::snapshot_tree(home, {"Velmora/Copy-Logs"})),
              std::vector<std::string>{});

    pilot_->press("enter");  // Back is focused at the end
    // The form lies between the menu and the progress screen, so Back has to leave both and not
    // just uncover the screen below.
    EXPECT_EQ(&app_.screen(), &menu);
}

}  // namespace
}  // namespace velmora::screens
