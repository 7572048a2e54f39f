// The review of the user's edits after an upgrade: the progress screen offers it beside
// Back only when the run left a review; the review screen pre-selects "keep yours" and not
// "conflict", shows a file's diff one key away, and Apply puts back the checked versions.
#include "screens/review.hpp"
#include "screens/run_listener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "logic/base_store.hpp"
#include "logic/journal.hpp"
#include "logic/manifest.hpp"
#include "logic/run_lock.hpp"
#include "screens/progress.hpp"
#include "screens/progress_fixture.hpp"
#include "support/test_env.hpp"

namespace velmora::screens {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// The installer's application as far as --keep-my-edits goes.
class KeepingApp : public tui::App, public RunListener {
  public:
    bool preview_in_log() const override { return false; }
    void add_closing_text(std::string) override {}
    // Read from the field at each call, so a test can still switch it on after the fixture has
    // built the app, as long as it does so before the run.
    bool keep_my_edits() const override { return keep; }
    void edits_kept(bool ok) override { kept = ok; }
    bool keep = false;
    // Stays empty until edits_kept() is called, which keeps "not reported" apart from "reported as
    // failed".
    std::optional<bool> kept;
};

// Joins a fake engine run to real review files on disk. A test first saves a review with
// leave_review(), then run_upgrade() shows the progress screen that picks it up, and from there
// the keys drive both screens.
class ReviewFlow : public ::testing::Test {
  protected:
    velmora::testing::TempTree tmp;
    fs::path home = tmp.mkdir("home");
    velmora::testing::ScopedEnv env_home{"HOME", home.string()};
    // Inside the home: a state directory outside it is refused.
    velmora::testing::ScopedEnv env_state{"XDG_STATE_HOME", (home / ".local/state").string()};
    fs::path cfg = home / ".config";
    // Shared between the screen's factory and the test, so the test can read the lines of the
    // run's log file after the run has ended.
    std::shared_ptr<testing::FakeRun> run_ = std::make_shared<testing::FakeRun>();
    KeepingApp app_;
    std::optional<tui::Pilot> pilot_;

    ReviewFlow() {
        app_.load_stylesheet(VELMORA_SOURCE_DIR "/src/installer");
        pilot_.emplace(app_);
    }
    ~ReviewFlow() override { pilot_.reset(); }

    // An upgrade's journal and the review it left: A changed on both sides, B only by the user.
    edit_review::Review leave_review() {
        // Declared outside the block below because the review needs the id after the journal
        // object is gone.
        std::string id;
        const fs::path backup = cfg / "kitty-backup-12_15_1400";
        {
            journal::Journal j("upgrade", {},
                               journal::runs_dir(run_lock::state_dir(default_host())),
                               default_host());
            id = j.id();
            // The test has written neither directory yet; the files on both sides follow below.
            j.backup(cfg / "kitty", backup);  // where the user's versions are kept
            j.end("done");
        }
        // The live config holds what the upgrade installed, the backup what the user had. Keeping
        // an edit therefore means bringing the backup's content into the live file.
        tmp.write(cfg / "kitty/a.conf", "new a\n");
        tmp.write(cfg / "kitty/b.conf", "new b\n");
        tmp.write(backup / "a.conf", "my a\n");
        tmp.write(backup / "b.conf", "my b\n");
        // Each item names the file, its kind, the user's version and the installed one, in that
        // order. The position in the list gives the row its id: a.conf is "edit-0" and b.conf the
        // row after it.
        edit_review::Review r{
            id,
            cfg,
            {{"kitty/a.conf", edit_review::Kind::conflict, backup / "a.conf", cfg / "kitty/a.conf"},
             {"kitty/b.conf", edit_review::Kind::keep_yours, backup / "b.conf",
              cfg / "kitty/b.conf"}}};
        edit_review::save(r, run_lock::state_dir(default_host()));
        return r;
    }

    void run_upgrade() {
        InstallConfig config = testing::sample_config();
        // Set outright, whatever the sample config holds, so the screen handles the run as a real
        // upgrade. The fake factory stands in for the engine.
        config.dry_run = false;
        config.run_mode = RunMode::upgrade;
        app_.push_screen(std::make_unique<ProgressScreen>(
            ProgressTask{.kind = TaskKind::install, .config = config},
            testing::fake_factory(run_)));
        // A fatal failure here leaves only this helper; the calling test still carries on with its
        // next line.
        ASSERT_TRUE(
            pilot_->wait_until([this] { return pilot_->query<tui::Button>("back").is_visible(); }));
    }
};

TEST_F(ReviewFlow, NoReviewNoButton) {
    run_upgrade();
    // The button is part of the screen even without a review and is merely hidden, so it can be
    // looked up by id in either case.
    EXPECT_FALSE(pilot_->query<tui::Button>("review-edits").is_visible());
    EXPECT_THAT(pilot_->screen_text(), Not(HasSubstr("Review your edits")));
}

TEST_F(ReviewFlow, TheButtonOpensTheReviewAndApplyPutsBackTheCheckedVersions) {
    leave_review();
    run_upgrade();
    // Counts every item of the review, the conflict included, not just the pre-checked ones.
    EXPECT_THAT(pilot_->screen_text(), HasSubstr("Review your edits (2)"));
    EXPECT_EQ(pilot_->focused_id(), "back");
    // Back has the focus, so a single tab reaches the review button.
    pilot_->press("tab", "enter");
    ASSERT_TRUE(pilot_->wait_until([this] { return pilot_->focused_id() == "edit-0"; }));
    const std::string text = pilot_->screen_text();
    EXPECT_THAT(text, HasSubstr("[ ] kitty/a.conf  [conflict]"));
    EXPECT_THAT(text, HasSubstr("[X] kitty/b.conf  [keep yours]"));

    // The diff of the focused file, one key away, and back.
    pilot_->press("d");
    // The diff runs from the installed file to the user's: "my a" is the added line and "new a"
    // the removed one.
    ASSERT_TRUE(pilot_->wait_until(
        [this] { return pilot_->screen_text().find("+my a") != std::string::npos; }));
    EXPECT_THAT(pilot_->screen_text(), HasSubstr("-new a"));
    pilot_->press("q");
    // The next keys count rows from edit-0, so the focus must be back there before they are sent.
    ASSERT_TRUE(pilot_->wait_until([this] { return pilot_->focused_id() == "edit-0"; }));

    // The first down goes from a.conf to b.conf, the second from b.conf to Apply.
    pilot_->press("down", "down", "enter");  // to Apply, with the defaults
    ASSERT_TRUE(pilot_->wait_until([this] { return pilot_->focused_id() == "back"; }));
    // a.conf was left unchecked, so the installed version stays; b.conf was checked and gets the
    // backup's content.
    EXPECT_EQ(velmora::testing::read_text(cfg / "kitty/a.conf"), "new a\n");
    EXPECT_EQ(velmora::testing::read_text(cfg / "kitty/b.conf"), "my b\n");
    EXPECT_FALSE(pilot_->query<tui::Button>("review-edits").is_visible());
    const auto& lines = pilot_->query<tui::Log>("log").lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[OK] - Kept your version of kitty/b.conf"),
              lines.end());
    const auto file = run_->file();  // and in the run's log file
    EXPECT_NE(std::find(file.begin(), file.end(), "[OK] - Kept your version of kitty/b.conf"),
              file.end());
    // Apply settles the whole review: the conflict left unchecked is not offered again either.
    EXPECT_FALSE(edit_review::pending(run_lock::state_dir(default_host())).has_value());
}

TEST_F(ReviewFlow, AfterKeepingTheEditsTheReviewOffersOnlyWhatWasNotKept) {
    // Has to come before run_upgrade(), since the edits are kept as part of the run and not on a
    // later key press.
    app_.keep = true;  // --keep-my-edits
    leave_review();
    run_upgrade();
    EXPECT_EQ(app_.kept, std::optional<bool>(true));
    EXPECT_EQ(velmora::testing::read_text(cfg / "kitty/b.conf"), "my b\n");  // kept at once
    EXPECT_EQ(velmora::testing::read_text(cfg / "kitty/a.conf"), "new a\n");
    const auto file = run_->file();
    EXPECT_NE(std::find(file.begin(), file.end(), "[OK] - Kept your version of kitty/b.conf"),
              file.end());
    EXPECT_THAT(pilot_->screen_text(), HasSubstr("Review your edits (1)"));
    const auto left = edit_review::pending(run_lock::state_dir(default_host()));
    ASSERT_TRUE(left.has_value());
    // Fatal, because items[0] is read next. Of the two saved items, the keep-yours one was settled
    // by the run and only the conflict remains.
    ASSERT_EQ(left->items.size(), 1u);
    EXPECT_EQ(left->items[0].path, "kitty/a.conf");

    pilot_->press("tab", "enter");
    ASSERT_TRUE(pilot_->wait_until([this] { return pilot_->focused_id() == "edit-0"; }));
    const std::string text = pilot_->screen_text();
    EXPECT_THAT(text, HasSubstr("[ ] kitty/a.conf  [conflict]"));
    EXPECT_THAT(text, Not(HasSubstr("kitty/b.conf")));
}

// The diff colours its removed and added lines (not the file headers) and finds text with /.
TEST_F(ReviewFlow, TheDiffColoursItsLinesAndFindsText) {
    leave_review();
    run_upgrade();
    pilot_->press("tab", "enter");
    ASSERT_TRUE(pilot_->wait_until([this] { return pilot_->focused_id() == "edit-0"; }));
    pilot_->press("d");
    ASSERT_TRUE(pilot_->wait_until(
        [this] { return pilot_->screen_text().find("+my a") != std::string::npos; }));
    // Held by reference, so the search made further down can be read from the same widget.
    auto& diff = pilot_->query<tui::Log>("diff");
    EXPECT_EQ(diff.tone_of("+my a"), "-added");
    EXPECT_EQ(diff.tone_of("-new a"), "-removed");
    // File headers also begin with plus or minus signs, so judging a line by its first character
    // alone would colour them. An empty tone means uncoloured.
    EXPECT_EQ(diff.tone_of("+++ b/kitty/a.conf"), "");
    EXPECT_EQ(diff.tone_of("--- a/kitty/a.conf"), "");
    // The tones above are only names; the last drawn frame shows that the colour really reaches
    // the screen cells.
    const tui::Canvas& c = *pilot_->terminal().last_frame();
    for (int y = 0; y < c.height(); ++y) {
        const auto x = c.row_text(y).find("+my a");
        if (x != std::string::npos) {
            EXPECT_EQ(c.at(static_cast<int>(x), y).style.bg, 2) << "added: on green";
        }
    }
    pilot_->press("/");
    pilot_->type("new");
    pilot_->press("enter");
    // Fatal, because the next line dereferences the optional and uses it as an index into the
    // diff's lines.
    ASSERT_TRUE(diff.current_match_line().has_value());
    EXPECT_THAT(diff.lines()[*diff.current_match_line()], HasSubstr("new a"));
    EXPECT_THAT(pilot_->screen_text(), HasSubstr("/new"));
    pilot_->press("q");  // the search line is closed: q is back again
    ASSERT_TRUE(pilot_->wait_until([this] { return pilot_->focused_id() == "edit-0"; }));
}

// Both files changed on both sides, with the earlier install's content in the base store:
// a.conf on different lines (merges cleanly), b.conf on the same line (conflict markers).
class MergeReview : public ReviewFlow {
  protected:
    // The common ancestor of both sides. Each test file differs from it in one line per side, so
    // the merge result can be worked out by hand.
    const std::string base = "one\ntwo\nthree\nfour\nfive\nsix\n";

    void leave_merge_review() {
        std::string id;
        const fs::path backup = cfg / "kitty-backup-12_15_1400";
        {
            journal::Journal j("upgrade", {},
                               journal::runs_dir(run_lock::state_dir(default_host())),
                               default_host());
            id = j.id();
            j.backup(cfg / "kitty", backup);
            j.end("done");
        }
        tmp.write(cfg / "kitty/a.conf", "one\ntwo\nthree\nfour\nfive\nSIX new\n");
        tmp.write(cfg / "kitty/b.conf", "ONE new\ntwo\nthree\nfour\nfive\nsix\n");
        tmp.write(backup / "a.conf", "ONE mine\ntwo\nthree\nfour\nfive\nsix\n");
        tmp.write(backup / "b.conf", "ONE mine\ntwo\nthree\nfour\nfive\nsix\n");
        const fs::path state = run_lock::state_dir(default_host());
        // The store names a file by the hash of its content, which is known only once the file
        // exists. It is therefore written under a passing name, hashed, then renamed.
        const fs::path stored = tmp.write(base_store::dir(state) / "incoming", base);
        const std::string hash = manifest::hash_file(stored);
        fs::rename(stored, base_store::dir(state) / hash);
        // Unlike in leave_review(), each item carries a fifth value, the hash that finds its base.
        // The conflict has one too, which is what lets b.conf be written as a merge with markers.
        edit_review::Review r{id,
                              cfg,
                              {{"kitty/a.conf", edit_review::Kind::merge, backup / "a.conf",
                                cfg / "kitty/a.conf", hash},
                               {"kitty/b.conf", edit_review::Kind::conflict, backup / "b.conf",
                                cfg / "kitty/b.conf", hash}}};
        edit_review::save(r, run_lock::state_dir(default_host()));
    }
    // Expects a review to be saved already; without one there is no visible button for tab to
    // reach.
    void open_review() {
        run_upgrade();
        pilot_->press("tab", "enter");
        ASSERT_TRUE(pilot_->wait_until([this] { return pilot_->focused_id() == "edit-0"; }));
    }
};

TEST_F(MergeReview, TheCleanMergeIsPreCheckedAndApplyWritesIt) {
    leave_merge_review();
    open_review();
    const std::string text = pilot_->screen_text();
    EXPECT_THAT(text, HasSubstr("[X] kitty/a.conf  [merge]"));
    EXPECT_THAT(text, HasSubstr("[ ] kitty/b.conf  [conflict]"));
    // The diff view: the merge against the new version.
    pilot_->press("d");
    ASSERT_TRUE(pilot_->wait_until(
        [this] { return pilot_->screen_text().find("+ONE mine") != std::string::npos; }));
    EXPECT_THAT(pilot_->screen_text(), Not(HasSubstr("-SIX new")));
    pilot_->press("q");
    ASSERT_TRUE(pilot_->wait_until([this] { return pilot_->focused_id() == "edit-0"; }));
    pilot_->press("down", "down", "enter");
    ASSERT_TRUE(pilot_->wait_until([this] { return pilot_->focused_id() == "back"; }));
    EXPECT_EQ(velmora::testing::read_text(cfg / "kitty/a.conf"),
              "ONE mine\ntwo\nthree\nfour\nfive\nSIX new\n");
    EXPECT_EQ(velmora::testing::read_text(cfg / "kitty/b.conf"),
              "ONE new\ntwo\nthree\nfour\nfive\nsix\n");
}

TEST_F(MergeReview, MarkersAreWrittenOnlyAfterTheQuestionSaysSo) {
    leave_merge_review();
    open_review();
    pilot_->press("m");  // a.conf: checked now keeps yours
    EXPECT_THAT(pilot_->screen_text(), HasSubstr("kitty/a.conf  [merge]  checked: yours"));
    // The order matters: down moves to b.conf, space checks it, and m then switches the checked
    // version from yours to the merge.
    pilot_->press("down", "space", "m");  // b.conf: checked, as the merge
    EXPECT_THAT(pilot_->screen_text(), HasSubstr("[X] kitty/b.conf  [conflict]  checked: merge"));
    pilot_->press("down", "enter");
    // b.conf alone causes the question, since a.conf was switched to the user's own version and is
    // no longer merged.
    ASSERT_TRUE(pilot_->wait_until([this] {
        return pilot_->screen_text().find("holds conflict markers") != std::string::npos;
    }));
    pilot_->press("enter");  // the default: go back, nothing written
    ASSERT_TRUE(pilot_->wait_until([this] { return pilot_->focused_id() == "review-apply"; }));
    EXPECT_EQ(velmora::testing::read_text(cfg / "kitty/b.conf"),
              "ONE new\ntwo\nthree\nfour\nfive\nsix\n");
    // The choices outlast the way back: Apply raises the same question again without anything
    // being checked anew.
    pilot_->press("enter");
    ASSERT_TRUE(pilot_->wait_until([this] {
        return pilot_->screen_text().find("holds conflict markers") != std::string::npos;
    }));
    // No enter follows; the key by itself gives the second answer, and the review closes back to
    // the progress screen.
    pilot_->press("right");  // "Write with markers"
    ASSERT_TRUE(pilot_->wait_until([this] { return pilot_->focused_id() == "back"; }));
    // The user's line stands above the divider and the installed one below it. The base line "one"
    // does not appear in the block.
    EXPECT_THAT(velmora::testing::read_text(cfg / "kitty/b.conf"),
                HasSubstr("<<<<<<< yours\nONE mine\n=======\nONE new\n>>>>>>> new version\n"));
    EXPECT_EQ(velmora::testing::read_text(cfg / "kitty/a.conf"),
              "ONE mine\ntwo\nthree\nfour\nfive\nsix\n");
}

}  // namespace
}  // namespace velmora::screens
