// Whole runs of the engine on the sample checkout, taken back by undo: the user's home
// (the state directory and the checkout aside) must come back exactly as it was, directories
// included, and backups of single wallpapers never land in the wallpaper folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logic/backup_catalog.hpp"
#include "logic/orchestrator.hpp"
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
using testing::install_config;
using testing::read_text;
using testing::RunRecorder;
using testing::SampleMachine;

// Bytes no text conversion would keep as they are.
const std::string kOldHarbor = std::string("\x89PNG\r\n\x1a\n\0\xff my harbor\r", 21);

// Each test writes the user's files, takes users_tree() as the picture to return to, calls run()
// and passes the id it returns to undo(). A second users_tree() then shows what undo left
// different. The undo messages gather in out, which lines_with() searches, while rec holds what
// the install run logged.
class UndoWholeRun : public ::testing::Test {
  protected:
    SampleMachine machine;
    // A reference into machine, and state, runs and walls are computed from earlier members in
    // turn, so these declarations have to keep their order.
    const fs::path& home = machine.home;
    const fs::path state = run_lock::state_dir(machine.host);
    const fs::path runs = journal::runs_dir(state);
    const fs::path walls = home / "Pictures/wallpapers";
    RunRecorder rec;
    std::vector<std::string> out;

    void SetUp() override {
        // A fatal failure in SetUp keeps gtest from running the test body, so no install starts as
        // root.
        ASSERT_FALSE(testing::running_as_root()) << "run through tests/support/as-unprivileged";
        // This sudo exits with 1, so a step that goes through it fails as it would without a
        // password.
        machine.bin.add("sudo", "echo 'sudo: a password is required'\nexit 1");
        // The home has nothing of the installer's but the usual state directory.
        machine.tree.mkdir(state.lexically_relative(machine.tree.root()));
    }

    // The user's home without the state directory and the checkout (whose log directory a
    // run writes).
    testing::TreeSnapshot users_tree() const {
        return testing::snapshot_tree(home, {"Velmora", ".local/state"});
    }

    // The id is looked up in the runs directory after the install instead of being returned by it.
    // Finding none marks the test as failed but does not stop it, and the caller then gets an
    // empty string.
    std::string run(RunMode mode) {
        orchestrator::InstallerOrchestrator orch = machine.orchestrator();
        orch.run_install(install_config({.run_mode = mode}), rec.log(),
                         machine.repo / "Copy-Logs" / "test.log", rec.set_step(),
                         rec.prompt_replace(), rec.prompt_confirm(), rec.prompt_password());
        const auto id = undo::last_undoable_run(runs);
        EXPECT_TRUE(id);
        return id.value_or("");
    }

    // A real undo, not a dry run. Its messages are appended to out and nothing clears them, so the
    // line counts in the tests hold for one undo per test.
    bool undo(const std::string& id) {
        return undo::undo_run(id,
                              {.dry_run = false,
                               .out = [this](const std::string& l) { out.push_back(l); },
                               .host = machine.host},
                              runs);
    }
    // Matches anywhere in a line, so a path given as part also finds the lines about paths below
    // it.
    std::vector<std::string> lines_with(const std::string& part) const {
        std::vector<std::string> found;
        for (const auto& l : out)
            if (l.find(part) != std::string::npos)
                found.push_back(l);
        return found;
    }
};

TEST_F(UndoWholeRun, AnInstallIntoAnEmptyHomeIsTakenBackWithTheDirectoriesItMade) {
    const auto before = users_tree();
    const std::string id = run(RunMode::install);
    // Without this check the comparison after undo could pass for a run that had made nothing.
    for (const char* made :
         {".config/ghostty", ".config/wezterm", ".local/share/rofi/themes", "Pictures/wallpapers"})
        ASSERT_TRUE(fs::is_directory(home / made)) << made;

    ASSERT_TRUE(undo(id)) << ::testing::PrintToString(out);
    EXPECT_EQ(testing::diff_snapshots(before, users_tree()), std::vector<std::string>{});
    // One search finds both removals, because the text ending in "/Pictures" is also the start of
    // the line for "/Pictures/wallpapers".
    EXPECT_EQ(lines_with("[OK] - Removed the directory " + (home / "Pictures").string()).size(), 2u)
        << "Pictures and Pictures/wallpapers: " << ::testing::PrintToString(out);
    EXPECT_TRUE(lines_with("Kept").empty()) << ::testing::PrintToString(out);
}

TEST_F(UndoWholeRun, ADirectoryTheUserFilledSinceStaysWithItsContentSaidOnce) {
    const auto before = users_tree();
    const std::string id = run(RunMode::install);
    // Written after the run has ended, so the file is no work of the run and undo has to leave it
    // and the folders above it.
    machine.tree.write(walls / "mine.png", kOldHarbor);

    ASSERT_TRUE(undo(id)) << ::testing::PrintToString(out);
    EXPECT_EQ(read_text(walls / "mine.png"), kOldHarbor);
    EXPECT_EQ(fs::directory_iterator(walls)->path().filename(), "mine.png");
    // One message in total, and the next check ties it to the wallpaper folder. Its parent stays
    // too, since it is not empty, but gets no message of its own.
    EXPECT_EQ(lines_with("Kept").size(), 1u) << ::testing::PrintToString(out);
    EXPECT_EQ(lines_with("[NOTE] - Kept " + walls.string() + ":").size(), 1u)
        << ::testing::PrintToString(out);
    // Everything else is as it was: only the wallpaper folder, its parent and the file stay.
    EXPECT_EQ(testing::diff_snapshots(before, users_tree()),
              (std::vector<std::string>{"+ Pictures", "+ Pictures/wallpapers",
                                        "+ Pictures/wallpapers/mine.png"}));
}

TEST_F(UndoWholeRun, AnUpgradeKeepsReplacedWallpapersInTheStateDirectoryAndUndoPutsThemBack) {
    // Harbor-Dusk.jpg meets a file of the user's with the same name, and Series meets a folder of
    // the user's with other content. mine.png, written below, has no counterpart here.
    machine.tree.write(machine.repo / "wallpapers/Harbor-Dusk.jpg", "the checkout's harbor");
    machine.tree.write(machine.repo / "wallpapers/Series/new.png", "new in the series");
    machine.tree.write(walls / "Harbor-Dusk.jpg", kOldHarbor);
    machine.tree.write(walls / "Series/old.png", "old in the series");
    machine.tree.write(walls / "mine.png", "the user's own");
    // Taken once the user's wallpapers are in place, so that they belong to the state undo has to
    // restore.
    const auto before = users_tree();
    const std::string id = run(RunMode::upgrade);

    // The folder holds exactly what the replace-copy rule leaves: no backup among them.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(walls)) names.push_back(e.path().filename());
    // Directory iteration has no fixed order. In the sorted list capitals come before small
    // letters, which puts mine.png last.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Harbor-Dusk.jpg", "Lofi-Cafe1.png", "Series",
                                               "mine.png"}));
    EXPECT_EQ(read_text(walls / "Series/new.png"), "new in the series");
    // A folder is replaced as a whole and not merged, so the old picture now exists in the backup
    // alone.
    EXPECT_FALSE(fs::exists(walls / "Series/old.png"));

    // The backups are under the state directory, logged, and listed with the run.
    const fs::path harbor = testing::only_state_backup_of(walls / "Harbor-Dusk.jpg", state, home);
    const fs::path series = testing::only_state_backup_of(walls / "Series", state, home);
    // A backup keeps its path relative to the home, below a directory named after the run.
    EXPECT_EQ(harbor, state / "backups" / id / "Pictures/wallpapers/Harbor-Dusk.jpg");
    EXPECT_EQ(read_text(harbor), kOldHarbor);
    EXPECT_EQ(read_text(series / "old.png"), "old in the series");
    EXPECT_TRUE(rec.has("[NOTE] - Backed up " + (walls / "Harbor-Dusk.jpg").string() + " to " +
                        harbor.string()));
    const auto listed =
        backup_catalog::list(runs, default_host().config_dir(), default_host().home_dir());
    const auto item = std::find_if(listed.begin(), listed.end(),
                                   [&](const backup_catalog::RunItem& r) { return r.id == id; });
    // Has to be fatal, because item is dereferenced below and end() must not be.
    ASSERT_NE(item, listed.end());
    std::vector<std::pair<fs::path, fs::path>> wallpaper_backups;
    // Keeps entries directly in the wallpaper folder and passes over other backups of the run.
    // Series counts as one entry, since the folder itself was backed up and not its files one by
    // one.
    for (const auto& b : item->backups)
        if (b.original.parent_path() == walls)
            wallpaper_backups.emplace_back(b.original, b.path);
    std::sort(wallpaper_backups.begin(), wallpaper_backups.end());
    EXPECT_EQ(wallpaper_backups,
              (std::vector<std::pair<fs::path, fs::path>>{{walls / "Harbor-Dusk.jpg", harbor},
                                                          {walls / "Series", series}}));

    ASSERT_TRUE(undo(id)) << ::testing::PrintToString(out);
    EXPECT_EQ(read_text(walls / "Harbor-Dusk.jpg"), kOldHarbor);
    // Equality here also means that Series/new.png is gone, Series/old.png is back and mine.png
    // was left alone.
    EXPECT_EQ(testing::diff_snapshots(before, users_tree()), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora
