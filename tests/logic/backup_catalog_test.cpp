#include "logic/backup_catalog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "fsops/fsops.hpp"
#include "logic/backup.hpp"
#include "logic/copy_ops.hpp"
#include "logic/undo.hpp"
#include "support/fake_host.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

using testing::read_text;
using testing::TempTree;
namespace fs = std::filesystem;

// A throwaway home (under the process's, the path guard's reference) with the usual state
// directory inside it.
struct CatalogHome {
    TempTree tree{TempTree::Under::home};
    fs::path state = tree / ".local/state/velmora_tui";
    fs::path runs = journal::runs_dir(state);
    fs::path config = tree.mkdir(".config");
    testing::FakeHost host{tree.root()};  // the places an undone journal may name
    std::vector<std::string> out;
    undo::Options options(bool dry) {
        return {.dry_run = dry,
                .out = [this](const std::string& l) { out.push_back(l); },
                .host = host};
    }
};

// A journaled run that replaces the user's kitty (5 bytes of content) with the staged one.
std::pair<std::string, fs::path> replace_kitty(CatalogHome& h, const std::string& staged) {
    h.tree.write("stage/kitty/kitty.conf", staged);
    journal::Journal j("upgrade", {}, h.runs, h.host);
    const auto backup = copy_ops::copy_config_dir(context_on(h.host, h.state, {}, &j), "kitty",
                                                  h.tree / "stage", h.config);
    j.end("done");
    return {j.id(), backup.value()};
}

TEST(BackupCatalog, ListsRunsNewestFirstWithTheirLiveBackups) {
    CatalogHome h;
    h.tree.write(".config/kitty/kitty.conf", "mine\n");
    const auto [first, backup] = replace_kitty(h, "new\n");
    journal::Journal other("install", {}, h.runs, h.host);  // unfinished, no backups

    auto runs = backup_catalog::list(h.runs, h.config, default_host().home_dir());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].id, other.id());
    EXPECT_EQ(runs[0].outcome, "unfinished");
    EXPECT_EQ(runs[1].id, first);
    EXPECT_EQ(runs[1].mode, "upgrade");
    EXPECT_EQ(runs[1].outcome, "done");
    EXPECT_FALSE(runs[1].time.empty());
    ASSERT_EQ(runs[1].backups.size(), 1u);
    EXPECT_EQ(runs[1].backups[0].path, backup);
    EXPECT_EQ(runs[1].backups[0].original, h.config / "kitty");
    EXPECT_EQ(runs[1].backups[0].size, undo::tree_size(backup));
    EXPECT_GE(runs[1].backups[0].size, 5u);

    ASSERT_EQ(undo::delete_backup(backup, h.options(false), h.state), runs[1].backups[0].size);
    runs = backup_catalog::list(h.runs, h.config, default_host().home_dir());
    EXPECT_TRUE(runs[2].backups.empty()) << "a deleted backup is no longer listed";
    EXPECT_EQ(runs[0].mode, "delete-backup");
}

// An undo that never completed (killed, or failed) has not taken its run back.
TEST(BackupCatalog, OnlyACompletedUndoMarksItsRunUndone) {
    CatalogHome h;
    h.tree.write(".config/kitty/kitty.conf", "mine\n");
    const std::string id = replace_kitty(h, "new\n").first;
    const auto undone = [&h, &id]() {
        for (const auto& run :
             backup_catalog::list(h.runs, default_host().config_dir(), default_host().home_dir()))
            if (run.id == id)
                return run.undone;
        return false;
    };
    { journal::Journal killed("undo", {.undoes = id}, h.runs, h.host); }
    EXPECT_FALSE(undone());
    {
        journal::Journal failed("undo", {.undoes = id}, h.runs, h.host);
        failed.end("failed");
    }
    EXPECT_FALSE(undone());
    {
        journal::Journal done("undo", {.undoes = id}, h.runs, h.host);
        done.end("done");
    }
    EXPECT_TRUE(undone());
}

TEST(BackupCatalog, RestoringTwiceNeverLosesTheVersionInPlace) {
    CatalogHome h;
    h.tree.write(".config/kitty/kitty.conf", "mine\n");
    const auto [id, backup] = replace_kitty(h, "new\n");
    // Makes the live file differ from both the backup and the staged version, so the final check
    // can tell which one came back.
    h.tree.write(".config/kitty/kitty.conf", "new, edited\n");

    ASSERT_TRUE(undo::restore_backup(h.config / "kitty", backup, h.options(false), h.state))
        << ::testing::PrintToString(h.out);
    EXPECT_EQ(read_text(h.config / "kitty/kitty.conf"), "mine\n");
    EXPECT_FALSE(fs::exists(backup));
    // The same restore again: the backup is gone, nothing in place is touched.
    EXPECT_FALSE(undo::restore_backup(h.config / "kitty", backup, h.options(false), h.state));
    EXPECT_EQ(read_text(h.config / "kitty/kitty.conf"), "mine\n");
    // The restore is a run of its own, and undoing it brings the edited version back.
    // (The failed second restore changed nothing, so there is nothing of it to undo.)
    const auto last = undo::last_undoable_run(h.runs);
    ASSERT_TRUE(last);
    EXPECT_TRUE(undo::undo_run(*last, h.options(false), h.runs)) << ::testing::PrintToString(h.out);
    EXPECT_EQ(read_text(h.config / "kitty/kitty.conf"), "new, edited\n");
}

TEST(BackupCatalog, DeleteHonoursDryRunTheGuardAndNeverFollowsALink) {
    CatalogHome h;
    const fs::path backup = h.tree.write(".config/rofi-backup-12_15_1130/a.rasi", "0123456789");
    EXPECT_EQ(undo::delete_backup(backup.parent_path(), h.options(true), h.state),
              undo::tree_size(backup.parent_path()));
    EXPECT_TRUE(fs::exists(backup));
    EXPECT_EQ(h.out.back().rfind("[PLAN] Delete " + backup.parent_path().string(), 0), 0u);

    // This tree is not created under the home, so the guard must throw before anything is removed.
    TempTree elsewhere;
    const fs::path precious = elsewhere.write("keep/me", "x");
    EXPECT_THROW(undo::delete_backup(precious.parent_path(), h.options(false), h.state),
                 std::exception);
    EXPECT_TRUE(fs::exists(precious));

    const fs::path target = h.tree.write("waybar-mine/config", "x");
    const fs::path link = h.tree.symlink(target.parent_path(), ".config/waybar-backup-12_15_1130");
    undo::delete_backup(link, h.options(false), h.state);
    EXPECT_FALSE(fsops::lexists(link));
    EXPECT_TRUE(fs::exists(target)) << "the link's target is left alone";
}

// A wallpaper kept under the state directory is listed with its run, dated by that run
// (it keeps the picture's own old time), and restoring it puts the same bytes back.
TEST(BackupCatalog, ListsSingleEntryBackupsOfTheStateDirectoryDatedByTheirRun) {
    CatalogHome h;
    const std::string bytes("\x89PNG\0\xff harbor", 13);
    const fs::path wallpaper = h.tree.write("Pictures/wallpapers/Harbor-Dusk.jpg", bytes);
    fs::last_write_time(wallpaper, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    journal::Journal j("upgrade", {}, h.runs, h.host);
    fs::path backup;
    backup = backup::backup_entry_to_state(context_on(h.host, h.state, {}, &j), wallpaper);
    j.end("done");

    const auto runs = backup_catalog::list(h.runs, h.config, default_host().home_dir());
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].backups.size(), 1u);
    const auto& item = runs[0].backups[0];
    EXPECT_EQ(item.path, h.state / "backups" / j.id() / "Pictures/wallpapers/Harbor-Dusk.jpg");
    EXPECT_EQ(item.original, wallpaper);
    EXPECT_EQ(item.size, bytes.size());
    EXPECT_LE(std::abs(std::time(nullptr) - item.made), 5) << "made during its run";

    ASSERT_TRUE(undo::restore_backup(item.original, item.path, h.options(false), h.state))
        << ::testing::PrintToString(h.out);
    EXPECT_EQ(read_text(wallpaper), bytes);
}

// Backup records the installer cannot have written are never listed, so never offered for
// Restore or Delete: a forged record naming ~/Documents stays out of the catalog.
TEST(BackupCatalog, OffersOnlyBackupsTheInstallerMakes) {
    CatalogHome h;
    const fs::path documents = h.tree.write("Documents/thesis.txt", "mine\n").parent_path();
    h.tree.write("Documents-backup/notes.txt", "mine too\n");
    h.tree.write(".config/kitty-mine/kitty.conf", "x");
    h.tree.write(".config/nvim-backup-12_15_1130/init.lua", "x");
    h.tree.write(".local/state/velmora_tui/backups/20261215-113000/Pictures/wallpapers/a.png", "x");
    const fs::path kitty = h.config / "kitty";
    journal::Journal j("upgrade", {}, h.runs, h.host);
    j.backup(kitty, documents);                 // not a backup name
    j.backup(h.tree / "Documents", documents);  // not beside its entry
    j.backup(kitty, h.config / "kitty-mine");   // the user's own name
    j.backup(h.config / "nvim-backup-12_15_1130", h.config / "nvim-backup-12_15_1130");
    j.backup(kitty, h.state / "backups/../../../../Documents");        // out of the state by ".."
    j.backup(h.tree / "Documents", h.tree / "Documents-backup");       // not of the config root
    j.backup(h.config / "nvim", h.config / "nvim-backup-12_15_1130");  // made by the installer
    j.backup(h.tree / "Pictures/wallpapers/a.png",
             h.state / "backups/20261215-113000/Pictures/wallpapers/a.png");
    j.end("done");

    const auto runs = backup_catalog::list(h.runs, h.config, default_host().home_dir());
    ASSERT_EQ(runs.size(), 1u);
    std::vector<fs::path> offered;
    for (const auto& b : runs[0].backups) offered.push_back(b.path);
    EXPECT_EQ(offered, (std::vector<fs::path>{
                           h.config / "nvim-backup-12_15_1130",
                           h.state / "backups/20261215-113000/Pictures/wallpapers/a.png"}));
}

TEST(BackupCatalog, SizesAndAgesForPeople) {
    EXPECT_EQ(backup_catalog::human_size(512), "512 B");
    // 3 MiB and 200 KiB are 3272 KiB; divided by 1024 that is 3.195, shown with one decimal.
    EXPECT_EQ(backup_catalog::human_size(3 * 1024 * 1024 + 200 * 1024), "3.2 MiB");
    EXPECT_EQ(backup_catalog::human_age(1000, 1030), "30 s");
    // The age is cut to whole units: 10805 s gives 3 h and the 5 s are dropped.
    EXPECT_EQ(backup_catalog::human_age(0, 3 * 3600 + 5), "3 h");
    EXPECT_EQ(backup_catalog::human_age(0, 86400), "1 day");
    EXPECT_EQ(backup_catalog::human_age(0, 5 * 86400), "5 days");
    // Here the present lies before the start, as after a clock change; the age is held at 0 and
    // not negative.
    EXPECT_EQ(backup_catalog::human_age(100, 50), "0 s");
}

}  // namespace
}  // namespace velmora
