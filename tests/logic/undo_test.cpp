#include "logic/undo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fsops/fsops.hpp"
#include "logic/atomic_replace.hpp"
#include "logic/copy_ops.hpp"
#include "logic/pending_restore.hpp"
#include "support/fake_host.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"
#include "text/files.hpp"

namespace velmora {
namespace {

using testing::read_text;
using testing::snapshot_tree;
using testing::TempTree;
namespace fs = std::filesystem;

// A throwaway home (under the process's, the path guard's reference) whose state directory
// is the usual one inside it, the home of the host the undo judges records by; snapshots of the
// home leave the state directory out.
struct UndoHome {
    TempTree tree{TempTree::Under::home};
    fs::path state = tree / ".local/state/velmora_tui";
    fs::path runs = journal::runs_dir(state);
    fs::path config = tree.mkdir(".config");
    fs::path stage = tree.mkdir("stage");
    testing::FakeHost host{tree.root()};  // the places a journal may name are this home's
    std::vector<std::string> out;

    testing::TreeSnapshot snap() const { return snapshot_tree(tree.root(), {".local", "stage"}); }
    undo::Options options(bool dry) {
        return {.dry_run = dry,
                .out = [this](const std::string& l) { out.push_back(l); },
                .host = host};
    }
    bool said(const std::string& start) const {
        for (const auto& l : out)
            if (l.starts_with(start))
                return true;
        return false;
    }
};

// A small real run through the engine's own operations: kitty replaced (with a backup), a
// wezterm file installed where nothing stood, the user's ghostty file edited in place.
std::string small_run(UndoHome& h) {
    h.tree.write("stage/kitty/kitty.conf", "new kitty\n");
    h.tree.write("stage/wezterm.lua", "new wezterm\n");
    journal::Journal j("upgrade", {}, h.runs, h.host);
    const RunContext run = context_on(h.host, h.runs.parent_path(), {}, &j);
    copy_ops::copy_config_dir(run, "kitty", h.stage, h.config);
    atomic_replace::replace_file(run, h.stage / "wezterm.lua", h.config / "wezterm/wezterm.lua",
                                 0644);
    const fs::path wallust = h.config / "ghostty/wallust.conf";
    journal::before_edit(&j, wallust);
    text::write_config_file(wallust, "palette = 5=#abc\n");
    j.end("done");
    return j.id();
}

void user_material(UndoHome& h) {
    h.tree.write(".config/kitty/kitty.conf", "my kitty\n");
    h.tree.write(".config/kitty/mine.conf", "mine\n", 0600);
    h.tree.write(".config/ghostty/wallust.conf", "palette = 5:#abc\n");
    h.tree.mkdir(".config/wezterm");
}

TEST(Undo, PutsBackEveryBackupRemovesWhatWasNewReversesEdits) {
    UndoHome h;
    user_material(h);
    const auto before = h.snap();
    const std::string id = small_run(h);
    ASSERT_NE(h.snap(), before);
    // The user edits the installed version afterwards: undo must not lose that either.
    h.tree.write(".config/kitty/kitty.conf", "new kitty, edited\n");

    EXPECT_EQ(undo::last_undoable_run(h.runs), id);
    ASSERT_TRUE(undo::undo_run(id, h.options(false), h.runs)) << ::testing::PrintToString(h.out);
    EXPECT_EQ(testing::diff_snapshots(before, h.snap()), std::vector<std::string>{});
    EXPECT_TRUE(h.said("[INFO] Undoing run " + id + " (upgrade, done)"));
    EXPECT_TRUE(h.said("[OK] Run " + id + " undone."));

    // The version that was in place is kept in the undo's saved directory.
    bool kept = false;
    for (const auto& e : fs::recursive_directory_iterator(h.runs.parent_path() / "saved"))
        if (e.is_regular_file() && read_text(e.path()) == "new kitty, edited\n")
            kept = true;
    EXPECT_TRUE(kept);
    // The undo is journaled and the run counts as undone.
    const auto runs = journal::list_runs(h.runs);
    ASSERT_EQ(runs.size(), 2u);
    const auto own = journal::read_journal(h.runs / (runs[1] + ".jsonl"));
    EXPECT_EQ(own.start().mode, "undo");
    EXPECT_EQ(own.start().undoes, id);
    EXPECT_EQ(own.outcome(), "done");
    EXPECT_EQ(undo::last_undoable_run(h.runs), std::nullopt);
}

TEST(Undo, DryRunSaysWhatItWouldDoAndChangesNothing) {
    UndoHome h;
    user_material(h);
    const std::string id = small_run(h);
    const auto after = h.snap();
    ASSERT_TRUE(undo::undo_run(id, h.options(true), h.runs));
    EXPECT_EQ(h.snap(), after);
    EXPECT_TRUE(h.said("[PLAN] Dry-run mode: undo of run " + id));
    EXPECT_TRUE(h.said("[PLAN] Put back " + (h.config / "kitty").string() + " from "));
    EXPECT_TRUE(h.said("[PLAN] Took away " + (h.config / "wezterm/wezterm.lua").string()));
    EXPECT_TRUE(
        h.said("[PLAN] Reversed the edit of " + (h.config / "ghostty/wallust.conf").string()));
    EXPECT_EQ(journal::list_runs(h.runs).size(), 1u) << "a dry run writes no journal";
    EXPECT_EQ(undo::last_undoable_run(h.runs), id);
}

// What a run killed right after moving the user's directory to its backup leaves: the
// journal ends with the backup and the partial copy still lies beside it.
TEST(Undo, AKilledRunsJournalIsEnough) {
    UndoHome h;
    h.tree.write(".config/hypr/hyprland.conf", "mine\n");
    const auto before = h.snap();
    journal::Journal j("upgrade", {}, h.runs, h.host);
    const fs::path partial = h.config / ".velmora-tmp-hypr-4242";
    j.partial(partial);
    h.tree.write(".config/.velmora-tmp-hypr-4242/hyprland.conf", "half");
    const fs::path backup = h.config / "hypr-backup-12_15_1130";
    fs::rename(h.config / "hypr", backup);
    j.backup(h.config / "hypr", backup);
    j.installed(h.config / "hypr", true);  // written, but the rename never happened
    pending_restore::record(h.config / "hypr", backup, h.state);  // the restore is still owed

    ASSERT_TRUE(undo::undo_run(j.id(), h.options(false), h.runs))
        << ::testing::PrintToString(h.out);
    EXPECT_EQ(testing::diff_snapshots(before, h.snap()), std::vector<std::string>{});
    EXPECT_TRUE(h.said("[INFO] Undoing run " + j.id() + " (upgrade, unfinished)"));
    EXPECT_FALSE(fsops::lexists(pending_restore::record_file(h.state)))
        << "no restore is owed from a backup that is the live directory again";
}

TEST(Undo, ARunKilledAroundABackupsRenameIsUndone) {
    // The backup record is written just before its rename; the run may die on either side.
    for (const bool renamed : {false, true}) {
        UndoHome h;
        h.tree.write(".config/btop/btop.conf", "mine\n");
        const auto before = h.snap();
        journal::Journal j("upgrade", {}, h.runs, h.host);
        const fs::path backup = h.config / "btop-backup-12_15_1554";
        j.backup(h.config / "btop", backup);
        if (renamed)
            fs::rename(h.config / "btop", backup);

        ASSERT_TRUE(undo::undo_run(j.id(), h.options(false), h.runs))
            << renamed << ::testing::PrintToString(h.out);
        EXPECT_EQ(testing::diff_snapshots(before, h.snap()), std::vector<std::string>{})
            << "renamed: " << renamed;
    }
}

// Directories the run made go again once empty, deepest first; one the user has put
// something into since stays, with its ancestors, and is named once. A dry run counts what
// it would take away, and changes nothing.
TEST(Undo, DirectoriesTheRunMadeGoWhenEmptyAndStayWhenFilled) {
    for (const bool dry : {false, true}) {
        for (const bool filled : {false, true}) {
            const std::string label =
                std::string(dry ? "dry" : "real") + (filled ? ", filled" : "");
            UndoHome h;
            const auto before = h.snap();
            const fs::path pictures = h.tree / "Pictures";
            journal::Journal j("install", {}, h.runs, h.host);
            {
                const RunContext run = context_on(h.host, h.runs.parent_path(), {}, &j);
                journal::make_dirs_noted(&j, pictures / "wallpapers");
                atomic_replace::install_new(
                    run, pictures / "wallpapers/a.png",
                    [](const fs::path& p) { text::write_config_file(p, "new\n"); });
                journal::make_dirs_noted(&j, h.config / "ghostty");
            }
            j.end("done");
            if (filled)
                h.tree.write("Pictures/wallpapers/mine.png", "mine\n");
            const auto after = h.snap();

            ASSERT_TRUE(undo::undo_run(j.id(), h.options(dry), h.runs))
                << label << ::testing::PrintToString(h.out);
            const std::string done = dry ? "[PLAN] " : "[OK] - ";
            const auto at = [&](const std::string& line) {
                return std::find(h.out.begin(), h.out.end(), line) - h.out.begin();
            };
            const auto n = static_cast<long>(h.out.size());
            EXPECT_LT(at(done + "Removed the directory " + (h.config / "ghostty").string()), n)
                << label;
            const std::string kept = "[NOTE] - Kept " + (pictures / "wallpapers").string() +
                                     ": that run made it, but it holds what was put there since";
            EXPECT_EQ(
                std::count_if(h.out.begin(), h.out.end(),
                              [](const std::string& l) { return l.starts_with("[NOTE] - Kept"); }),
                filled ? 1 : 0)
                << label << ::testing::PrintToString(h.out);
            EXPECT_EQ(at(kept) < n, filled) << label;
            const auto deeper =
                at(done + "Removed the directory " + (pictures / "wallpapers").string());
            const auto shallower = at(done + "Removed the directory " + pictures.string());
            if (filled) {
                EXPECT_EQ(deeper, n) << label;
                EXPECT_EQ(shallower, n) << label;
            } else {
                EXPECT_LT(deeper, shallower) << label << ": deepest first";
                EXPECT_LT(shallower, n) << label;
            }
            if (dry)
                EXPECT_EQ(h.snap(), after) << label;
            else if (filled)
                EXPECT_EQ(testing::diff_snapshots(before, h.snap()),
                          (std::vector<std::string>{"+ Pictures", "+ Pictures/wallpapers",
                                                    "+ Pictures/wallpapers/mine.png"}))
                    << label;
            else
                EXPECT_EQ(testing::diff_snapshots(before, h.snap()), std::vector<std::string>{})
                    << label;
        }
    }
}

// Ends an undo as a kill would (no end record) once its log has said `steps` steps are done.
struct Killed {};
undo::Options killed_after(UndoHome& h, int steps) {
    return {.dry_run = false,
            .out =
                [&h, steps, done = 0](const std::string& l) mutable {
                    h.out.push_back(l);
                    if (l.starts_with("[OK] - ") && ++done == steps)
                        throw Killed{};
                },
            .host = h.host};
}

// An undo killed after any of its steps: the next undo takes the same run back again,
// doing only what is left, and the home ends as it was before that run.
TEST(Undo, AnUndoKilledAfterAnyStepIsFinishedByTheNext) {
    int steps = 0;
    {
        UndoHome h;
        user_material(h);
        const std::string id = small_run(h);
        ASSERT_TRUE(undo::undo_run(id, h.options(false), h.runs));
        for (const auto& l : h.out) steps += l.starts_with("[OK] - ") ? 1 : 0;
    }
    ASSERT_GE(steps, 4);
    for (int kill_at = 1; kill_at < steps; ++kill_at) {
        UndoHome h;
        user_material(h);
        const auto before = h.snap();
        const std::string id = small_run(h);
        EXPECT_THROW(undo::undo_run(id, killed_after(h, kill_at), h.runs), Killed);

        EXPECT_EQ(undo::last_undoable_run(h.runs), id)
            << "an undo without its end took nothing back";
        ASSERT_TRUE(undo::undo_run(id, h.options(false), h.runs))
            << kill_at << ::testing::PrintToString(h.out);
        EXPECT_EQ(testing::diff_snapshots(before, h.snap()), std::vector<std::string>{})
            << "killed after step " << kill_at << ::testing::PrintToString(h.out);
        EXPECT_TRUE(h.said("[INFO] Finishing the undo "));
        EXPECT_EQ(undo::last_undoable_run(h.runs), std::nullopt);
    }
}

// Only an undo that completed counts: a failed one leaves its run to be taken back again.
TEST(Undo, AFailedUndoLeavesItsRunUndoable) {
    UndoHome h;
    journal::Journal j("install", {}, h.runs, h.host);
    j.backup(h.config / "rofi", h.config / "rofi-backup-12_15_1130");  // the backup is gone
    j.end("done");
    EXPECT_FALSE(undo::undo_run(j.id(), h.options(false), h.runs));
    EXPECT_EQ(undo::last_undoable_run(h.runs), j.id());
}

TEST(Undo, RefusesPathsOutsideHomeAndReportsMissingBackups) {
    UndoHome h;
    TempTree elsewhere;
    const fs::path outside = elsewhere.write("precious", "keep me\n");
    journal::Journal j("install", {}, h.runs, h.host);
    j.installed(outside, false);
    j.backup(h.config / "rofi", h.config / "rofi-backup-12_15_1130");  // the backup is gone
    j.end("done");

    EXPECT_FALSE(undo::undo_run(j.id(), h.options(false), h.runs));
    EXPECT_EQ(read_text(outside), "keep me\n");
    EXPECT_TRUE(h.said("[ERROR] - The backup " + (h.config / "rofi-backup-12_15_1130").string() +
                       " is no longer there"));
    EXPECT_TRUE(h.said("[ERROR] The undo of run " + j.id() + " ended with 2 error(s)."));
}

// The backups screen's restore and delete act on paths journal records list: a forged one
// naming the user's own directories, the home or a path through a link out of the
// configuration root changes nothing.
TEST(Undo, TheBackupsScreensActionsRefuseWhatNoRunMade) {
    UndoHome h;
    user_material(h);
    h.tree.write("Documents/notes.txt", "mine\n");
    h.tree.write(".config/kitty-backup-12_15_1130/kitty.conf", "old kitty\n");
    h.tree.symlink(h.tree / "Documents", ".config/docs");
    const auto before = h.snap();
    const fs::path backup = h.config / "kitty-backup-12_15_1130";
    const fs::path docs = h.tree / "Documents";
    const std::string outside = ": it lies outside the places a run writes";
    for (const fs::path& p : {docs, h.tree.root(), h.config / "docs/notes.txt"}) {
        EXPECT_THROW(undo::delete_backup(p, h.options(false), h.state), std::exception) << p;
        EXPECT_FALSE(undo::restore_backup(p, backup, h.options(false), h.state)) << p;
        EXPECT_TRUE(h.said("[ERROR] - Refusing the original " + p.string() + ": ")) << p;
        EXPECT_FALSE(undo::restore_backup(h.config / "kitty", p, h.options(false), h.state)) << p;
        EXPECT_TRUE(h.said("[ERROR] - Refusing the backup " + p.string() + ": ")) << p;
    }
    EXPECT_EQ(testing::diff_snapshots(before, h.snap()), std::vector<std::string>{});
    try {
        undo::delete_backup(docs, h.options(false), h.state);
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Refusing the backup " + docs.string() + outside + "; nothing was done for it");
    }
    // A real backup is still restored.
    ASSERT_TRUE(undo::restore_backup(h.config / "kitty", backup, h.options(false), h.state))
        << ::testing::PrintToString(h.out);
    EXPECT_EQ(read_text(h.config / "kitty/kitty.conf"), "old kitty\n");
}

}  // namespace
}  // namespace velmora
