// Real runs of the engine on the sample machine (a fake host with a clock the test sets) as
// an ordinary user, with the clock set back between runs, and undos killed part-way: what
// orders runs and backups is the order the runs were made, never the clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "logic/journal.hpp"
#include "logic/orchestrator.hpp"
#include "logic/pending_restore.hpp"
#include "logic/run_lock.hpp"
#include "logic/undo.hpp"
#include "support/backups.hpp"
#include "support/install_config.hpp"
#include "support/run_recorder.hpp"
#include "support/sample_machine.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::RunRecorder;

constexpr auto kADay = std::chrono::hours(24);

// Thrown from an undo's log to end it as a kill would: no end record, nothing after.
struct Killed {};

class ClockStep : public ::testing::Test {
  protected:
    testing::SampleMachine machine;
    testing::TempTree& tmp = machine.tree;
    const fs::path& home = machine.home;
    const fs::path& cfg_root = machine.cfg_root;
    const fs::path state = run_lock::state_dir(machine.host);
    const fs::path runs = journal::runs_dir(state);
    std::vector<std::string> undo_lines;

    void SetUp() override {
        ASSERT_FALSE(testing::running_as_root()) << "run through tests/support/as-unprivileged";
        machine.host.use_real("sudo");
        machine.host.use_real("git");
    }

    // A real run; every pruning question is answered Delete. With `stop_at`, the run is
    // ended where that step begins, as a closed terminal ends it. Returns the run's id.
    std::string run(RunMode mode, const std::string& stop_at = "") {
        RunRecorder rec;
        rec.confirm_fallback = true;
        orchestrator::InstallerOrchestrator orch = machine.orchestrator();
        const SetStepFn steps = [&](const std::string& label, std::optional<int>) {
            if (label == stop_at)
                throw Killed{};
        };
        try {
            orch.run_install(testing::install_config({.run_mode = mode}), rec.log(),
                             machine.repo / "Copy-Logs" / "test.log", steps, rec.prompt_replace(),
                             rec.prompt_confirm(), rec.prompt_password());
        } catch (const Killed&) {
        }
        return journal::list_runs(runs).back();
    }

    // The user's files (the checkout and the state directory aside).
    testing::TreeSnapshot users_tree() const {
        return testing::snapshot_tree(home, {"Velmora", ".local"});
    }

    // Every file content anywhere in HOME but the checkout.
    std::multiset<std::string> contents_in_home() const {
        std::multiset<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(home)) {
            const fs::path rel = fs::relative(e.path(), home);
            if (*rel.begin() != "Velmora" && e.is_regular_file() && !e.is_symlink())
                out.insert(read_text(e.path()));
        }
        return out;
    }

    // --undo as the command line runs it; with `kill_after`, ended as by a kill once that
    // many steps are done. True when it ran to its end and succeeded.
    bool undo_last(int kill_after = -1) {
        const auto id = undo::last_undoable_run(runs);
        if (!id)
            return false;
        int done = 0;
        const undo::Options options{.out =
                                        [&](const std::string& line) {
                                            undo_lines.push_back(line);
                                            if (line.starts_with("[OK] - ") && ++done == kill_after)
                                                throw Killed{};
                                        },
                                    .host = machine.host};
        try {
            return undo::undo_run(*id, options, runs);
        } catch (const Killed&) {
            return false;
        }
    }

    std::string mode_of(const std::string& id) const {
        return journal::read_journal(runs / (id + ".jsonl")).start().mode;
    }
};

// Pruning after a clock set back a day: the backups the run just made carry the earlier
// stamp and time, yet they are the newest; the user's new file and edit survive.
TEST_F(ClockStep, PruningKeepsTheBackupsTheRunJustMadeWhenTheClockWentBack) {
    run(RunMode::install);
    run(RunMode::upgrade);
    tmp.write(cfg_root / "kitty/mine.conf", "# my own kitty settings\n");
    const std::string monitors = "monitor = DP-2, 3840x2160@60, 0x0, 1.5\n";
    tmp.write(cfg_root / "hypr/monitors.conf", monitors);
    const auto users_kitty = testing::snapshot_tree(cfg_root / "kitty");
    const auto users_hypr = testing::snapshot_tree(cfg_root / "hypr");

    machine.host.clock_offset = -kADay;
    run(RunMode::upgrade);

    const auto contents = contents_in_home();
    EXPECT_TRUE(contents.count("# my own kitty settings\n")) << "mine.conf is lost";
    EXPECT_TRUE(contents.count(monitors)) << "the monitors edit is lost";
    // The one kitty and hypr backup kept is the one this run made: the user's trees as they
    // were before it.
    const auto kitty = testing::backups_beside(cfg_root / "kitty");
    ASSERT_EQ(kitty.size(), 1u);
    EXPECT_EQ(testing::diff_snapshots(users_kitty, testing::snapshot_tree(kitty[0])),
              std::vector<std::string>{});
    const auto hypr = testing::backups_beside(cfg_root / "hypr");
    ASSERT_EQ(hypr.size(), 1u);
    EXPECT_EQ(testing::diff_snapshots(users_hypr, testing::snapshot_tree(hypr[0])),
              std::vector<std::string>{});
}

// An upgrade stopped before its restore leaves the hypr backup holding the user's material;
// the next upgrade (the clock set back meanwhile) restores from it and keeps it as its newest
// backup, although an earlier run made it, and prunes its own.
TEST_F(ClockStep, TheBackupOfAStoppedUpgradeStaysTheNewestForTheNext) {
    run(RunMode::install);
    tmp.write(cfg_root / "hypr/monitors.conf", "monitor = DP-1, 2560x1440@144, 0x0, 1\n");
    const auto users_hypr = testing::snapshot_tree(cfg_root / "hypr");
    run(RunMode::upgrade, "Installing terminal configs...");
    const auto pending = pending_restore::read(cfg_root / "hypr", state);
    ASSERT_TRUE(pending.has_value());

    machine.host.clock_offset = -kADay;
    run(RunMode::upgrade);
    // The stopped run's backup stays, beside the one this run made (never pruned by the run
    // that made it: it may hold what was put into the stopped run's tree since).
    EXPECT_THAT(testing::backups_beside(cfg_root / "hypr"), ::testing::Contains(*pending));
    EXPECT_EQ(testing::backups_beside(cfg_root / "hypr").size(), 2u);
    EXPECT_EQ(testing::diff_snapshots(users_hypr, testing::snapshot_tree(*pending)),
              std::vector<std::string>{});
}

// --undo after an upgrade made with the clock a day back takes back that upgrade, the last
// run made, not the install whose id shows a later time.
TEST_F(ClockStep, UndoTakesBackTheLastRunMadeWhenTheClockWentBack) {
    const std::string install = run(RunMode::install);
    tmp.write(cfg_root / "kitty/kitty.conf", "font_size 13  # mine\n");
    const auto before = users_tree();

    machine.host.clock_offset = -kADay;
    const std::string upgrade = run(RunMode::upgrade);
    ASSERT_LT(upgrade, install) << "the upgrade's id shows the earlier time";
    EXPECT_EQ(undo::last_undoable_run(runs), upgrade);

    ASSERT_TRUE(undo_last()) << ::testing::PrintToString(undo_lines);
    EXPECT_EQ(read_text(cfg_root / "kitty/kitty.conf"), "font_size 13  # mine\n");
    EXPECT_EQ(testing::diff_snapshots(before, users_tree()), std::vector<std::string>{});
    EXPECT_EQ(undo::last_undoable_run(runs), install);
}

// An undo killed part-way, again and again, is finished by the next --undo: the home ends as
// it was before the run taken back, and only then does the run before it come up.
TEST_F(ClockStep, AnUndoKilledPartWayIsFinishedByTheNext) {
    const std::string install = run(RunMode::install);
    tmp.write(cfg_root / "hypr/monitors.conf", "monitor = DP-1, 2560x1440@144, 0x0, 1\n");
    tmp.write(cfg_root / "kitty/mine.conf", "# mine\n");
    const auto before = users_tree();
    const std::string upgrade = run(RunMode::upgrade);

    // Killed after 1 step, then after 2 more, 3 more, …, until one undo runs to its end.
    int kills = 0;
    for (int n = 1; !undo_last(n); ++n) {
        ++kills;
        ASSERT_LT(kills, 100) << ::testing::PrintToString(undo_lines);
        EXPECT_EQ(undo::last_undoable_run(runs), upgrade) << "after kill " << kills;
    }
    EXPECT_GE(kills, 3) << "the undo has steps enough to be killed several times";
    EXPECT_EQ(testing::diff_snapshots(before, users_tree()), std::vector<std::string>{})
        << ::testing::PrintToString(undo_lines);
    EXPECT_EQ(undo::last_undoable_run(runs), install);
    EXPECT_EQ(mode_of(journal::list_runs(runs).back()), "undo");
}

}  // namespace
}  // namespace velmora
