/*
 * Checks backups on real directory trees: naming one, moving or copying a directory to it, setting
 * a single entry aside under the state directory, finding the newest and pruning the rest. A name
 * holds only month, day, hour and minute, plus a counter when taken, so age is read from the
 * modification time; the tests therefore set times themselves, after a directory's contents are in
 * place. The pruning tests work under Home, because the path guard refuses a root outside the
 * home, and read what happened from the recorded log lines, the recorded questions and what is
 * left on disk.
 */
#include "logic/backup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "fsops/fsops.hpp"
#include "logic/file_ops_fixtures.hpp"
#include "logic/journal.hpp"
#include "logic/path_safety.hpp"
#include "support/fake_host.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

using testing::LogRecorder;
using testing::PromptRecorder;
using testing::ScopedEnv;
using testing::set_mtime;
using testing::snapshot;
using testing::TempTree;
namespace fs = std::filesystem;

// A throwaway home (under the process's, the path guard's reference) with a .config
// directory, the root that is pruned.
struct Home {
    // Declared before config, whose initialiser already uses it.
    TempTree tree{TempTree::Under::home};
    fs::path config = tree.mkdir(".config");
};

// Runs `body` with the stamp of the current minute until no minute boundary fell inside
// it, so "the same minute" really is the same minute.
template <typename Body>
void within_one_minute(Body&& body) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The body gets this stamp and the same value is compared again afterwards; a difference
        // means a boundary was crossed and the run proves nothing, so it is repeated.
        const std::string before = backup::backup_suffix();
        const bool done = body(before);
        if (done && backup::backup_suffix() == before)
            return;
    }
    FAIL() << "the minute changed during every attempt";
}

TEST(BackupSuffix, IsMonthDayHourMinuteOfTheLocalClock) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 30;
    t.tm_sec = 59;
    // timegm reads the fields as UTC whatever TZ says, which keeps the two instants fixed wherever
    // the test runs.
    const std::time_t march = timegm(&t);
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 5;
    const std::time_t new_year_eve = timegm(&t);
    {
        ScopedEnv tz("TZ", "UTC-2");  // two hours east of UTC
        // The C library may go on using the zone it has loaded until tzset makes it read TZ again.
        tzset();
        // 09:30:59 UTC is 11:30:59 here, and the seconds are dropped, not rounded up to 1131.
        EXPECT_EQ(backup::backup_suffix(march), "03_14_1130");
        // 23:05 on 31 December becomes 01:05 on 1 January: day and month roll over with the hour.
        EXPECT_EQ(backup::backup_suffix(new_year_eve), "01_01_0105");
    }
    // Called once more outside the block, or the zone loaded inside it could stay in force for
    // later tests.
    tzset();
}

TEST(BackupPath, TakesTheNextFreeNameWhenTheStampIsTaken) {
    TempTree t;
    const fs::path kitty = t.mkdir("kitty");
    // The stamp is passed in, so nothing here hangs on the clock. The counter starts at 2, as the
    // bare name counts as the first.
    EXPECT_EQ(backup::backup_path(kitty, "03_14_0930"), t / "kitty-backup-03_14_0930");

    t.mkdir("kitty-backup-03_14_0930");  // an empty directory is taken too
    EXPECT_EQ(backup::backup_path(kitty, "03_14_0930"), t / "kitty-backup-03_14_0930-2");
    t.write("kitty-backup-03_14_0930-2", "a file holds the name as well");
    EXPECT_EQ(backup::backup_path(kitty, "03_14_0930"), t / "kitty-backup-03_14_0930-3");
    // The check has to look at the entry itself: one that follows links, as fs::exists does, would
    // take this name for free.
    t.symlink("nowhere", "kitty-backup-03_14_0930-3");  // so does a dangling link
    EXPECT_EQ(backup::backup_path(kitty, "03_14_0930"), t / "kitty-backup-03_14_0930-4");
}

TEST(BackupDir, MovesTheDirectoryKeepingEverything) {
    TempTree t;
    t.write("kitty/kitty.conf", "font_size 11\n", 0600);
    t.write("kitty/themes/dark.conf", "bg #000\n");
    t.symlink("themes/dark.conf", "kitty/current-theme.conf");
    // Times are set after the last entry is made, because making an entry changes the time of its
    // directory.
    set_mtime(t / "kitty/themes", 1'600'000'000);
    set_mtime(t / "kitty", 1'600'000'100);
    // Taken before the move, which leaves nothing at the old path to compare with.
    const auto before = testing::snapshot_below(t / "kitty");
    // The second of slack is for file times that lag a little behind the clock just read.
    const auto made_after = fs::file_time_type::clock::now() - std::chrono::seconds(1);

    const auto backup = backup::backup_dir(t / "kitty");
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->parent_path(), t.root());
    EXPECT_EQ(backup->filename().string().rfind("kitty-backup-", 0), 0u);
    EXPECT_FALSE(fs::exists(t / "kitty"));
    EXPECT_EQ(testing::snapshot_below(*backup), before);
    // The backup itself carries the time it was made, not the directory's old time.
    EXPECT_GT(fs::last_write_time(*backup), made_after);
}

TEST(BackupDir, AbsentPathGivesNoBackup) {
    TempTree t;
    EXPECT_FALSE(backup::backup_dir(t / "missing"));
    // The link itself exists but its target does not, and that counts as absent for the move and
    // for the copy.
    t.symlink(t / "gone", "dangling");
    EXPECT_FALSE(backup::backup_dir(t / "dangling"));
    EXPECT_FALSE(backup::backup_dir_copy(t / "dangling"));
    EXPECT_TRUE(fs::is_symlink(t / "dangling"));
    EXPECT_EQ(std::distance(fs::directory_iterator(t.root()), fs::directory_iterator()), 1);
}

TEST(BackupDirCopy, CopiesTheTreeWithTimesAndLeavesTheSourceInPlace) {
    TempTree t;
    t.write("waybar/config.jsonc", "{}\n", 0640);
    t.write("waybar/configs/[TOP] Mine", "{\"layer\": \"top\"}\n");
    t.symlink("configs/[TOP] Mine", "waybar/config");
    t.write("waybar/scripts/run.sh", "#!/bin/sh\n", 0755);
    set_mtime(t / "waybar/scripts/run.sh", 1'500'000'000);
    set_mtime(t / "waybar/configs", 1'500'000'100);
    set_mtime(t / "waybar", 1'500'000'200);
    const auto before = snapshot(t / "waybar");
    const auto made_after = fs::file_time_type::clock::now() - std::chrono::seconds(1);

    const auto backup = backup::backup_dir_copy(t / "waybar");
    ASSERT_TRUE(backup);
    EXPECT_EQ(snapshot(t / "waybar"), before);
    EXPECT_EQ(testing::snapshot_below(*backup), testing::snapshot_below(t / "waybar"));
    EXPECT_GT(fs::last_write_time(*backup), made_after);
    // Only the finished copy carries a backup name; nothing else is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.root()), fs::directory_iterator()), 2);
}

// Two installs in the same minute: both backups survive, none replaces another, and
// discovery still sees them all.
TEST(BackupDir, SecondBackupInTheSameMinuteGetsItsOwnName) {
    within_one_minute([](const std::string& stamp) {
        TempTree t;
        // An empty directory already holding the name (rename(2) would replace it).
        t.mkdir("kitty-backup-" + stamp);
        t.write("kitty/kitty.conf", "first\n");
        const auto first = backup::backup_dir(t / "kitty");
        // The move took the directory away, so this makes it anew; after the copy below it is
        // still there and only the file is overwritten.
        t.write("kitty/kitty.conf", "second\n");
        const auto second = backup::backup_dir_copy(t / "kitty");
        t.write("kitty/kitty.conf", "third\n");
        const auto third = backup::backup_dir(t / "kitty");
        // Checked before the expectations: in a new minute the names would rightly differ, and
        // failures reported by then could not be taken back by a retry.
        if (backup::backup_suffix() != stamp)
            return false;

        const fs::path base = t / ("kitty-backup-" + stamp);
        EXPECT_TRUE(fs::is_empty(base));
        EXPECT_EQ(first, fs::path(base.string() + "-2"));
        EXPECT_EQ(second, fs::path(base.string() + "-3"));
        EXPECT_EQ(third, fs::path(base.string() + "-4"));
        EXPECT_EQ(testing::read_text(*first / "kitty.conf"), "first\n");
        EXPECT_EQ(testing::read_text(*second / "kitty.conf"), "second\n");
        EXPECT_EQ(testing::read_text(*third / "kitty.conf"), "third\n");
        // This time lies in 2033, so the second backup beats the third, although the third was
        // made later and has the higher counter.
        set_mtime(*second, 2'000'000'000);
        EXPECT_EQ(backup::find_most_recent_backup(t / "kitty"), second);
        return true;
    });
}

// A single entry of a shared folder goes under the state directory, at its path in the
// home, as it was (times included), journaled; the same entry again in the same run gets
// "-2". Without a run the given state directory and a run id from the clock are used.
TEST(BackupEntryToState, KeepsTheEntryUnderTheRunsBackupsAtItsPathInTheHome) {
    TempTree t;
    const fs::path home = t.mkdir("home");
    const fs::path state = t / "home/.local/state/velmora_tui";
    const fs::path walls = t.mkdir("home/Pictures/wallpapers");
    t.write("home/Pictures/wallpapers/Harbor-Dusk.jpg", "old harbor");
    set_mtime(walls / "Harbor-Dusk.jpg", 1'500'000'000);
    t.write("home/Pictures/wallpapers/Series/old.png", "old");
    t.symlink("/nowhere", "home/Pictures/wallpapers/b");

    journal::Journal j("upgrade", {}, journal::runs_dir(state), default_host());
    testing::FakeHost host(home);
    fs::path harbor, series, link, again;
    {
        // The context is given elsewhere as its state directory, yet the journal lives under
        // state; the paths expected below show that the journal's place wins while a run is in
        // progress.
        const RunContext run = context_on(host, t / "elsewhere", {}, &j);
        harbor = backup::backup_entry_to_state(run, walls / "Harbor-Dusk.jpg");
        series = backup::backup_entry_to_state(run, walls / "Series");
        link = backup::backup_entry_to_state(run, walls / "b");
        t.write("home/Pictures/wallpapers/Harbor-Dusk.jpg", "newer harbor");
        again = backup::backup_entry_to_state(run, walls / "Harbor-Dusk.jpg");
    }
    const fs::path run_dir = state / "backups" / j.id() / "Pictures/wallpapers";
    EXPECT_EQ(harbor, run_dir / "Harbor-Dusk.jpg");
    EXPECT_EQ(series, run_dir / "Series");
    EXPECT_EQ(link, run_dir / "b");
    EXPECT_EQ(again, run_dir / "Harbor-Dusk.jpg-2");
    EXPECT_EQ(testing::read_text(harbor), "old harbor");
    EXPECT_EQ(testing::read_text(again), "newer harbor");
    EXPECT_EQ(testing::read_text(series / "old.png"), "old");
    EXPECT_EQ(fs::read_symlink(link), "/nowhere");
    // Unlike a directory backup, the entry keeps its old time. A missing time reads as 0 and fails
    // the comparison instead of throwing.
    EXPECT_EQ(fsops::mtime_ns(harbor).value_or(0), 1'500'000'000LL * 1'000'000'000LL)
        << "times kept";
    EXPECT_TRUE(fs::is_empty(walls)) << "nothing is left in the shared folder";
    const journal::RunJournal read = journal::read_journal(j.file());
    std::vector<std::pair<std::string, std::string>> backups;
    for (const auto& r : read.records)
        if (const auto* b = std::get_if<journal::Backup>(&r))
            backups.emplace_back(b->from.string(), b->to.string());
    // Order counts: the records follow the four calls, and the first and last share a source but
    // not a destination.
    EXPECT_EQ(backups, (std::vector<std::pair<std::string, std::string>>{
                           {(walls / "Harbor-Dusk.jpg").string(), harbor.string()},
                           {(walls / "Series").string(), series.string()},
                           {(walls / "b").string(), link.string()},
                           {(walls / "Harbor-Dusk.jpg").string(), again.string()}}));

    // No run in progress: the state directory given, a run id of the clock's.
    t.write("home/Pictures/wallpapers/c.png", "c");
    const fs::path loose =
        backup::backup_entry_to_state(context_on(host, t / "elsewhere"), walls / "c.png");
    // The run id comes from the clock and cannot be predicted, so the path is climbed instead:
    // wallpapers, Pictures, the id, then backups.
    EXPECT_EQ(loose.parent_path().parent_path().parent_path().parent_path(),
              t / "elsewhere/backups");
    EXPECT_EQ(loose.filename(), "c.png");
    EXPECT_EQ(testing::read_text(loose), "c");
}

TEST(FindMostRecentBackup, PicksTheNewestModificationTimeNotTheGreatestName) {
    TempTree t;
    t.mkdir("kitty");
    // Across a change of year the names no longer sort by age.
    set_mtime(t.mkdir("kitty-backup-12_31_2359"), 1'767'225'540);  // 2025-12-31
    // 120 seconds younger than the one above, although its name sorts lowest of the three.
    set_mtime(t.mkdir("kitty-backup-01_01_0001"), 1'767'225'660);  // 2026-01-01
    set_mtime(t.mkdir("kitty-backup-06_15_1200"), 1'750'000'000);  // 2025-06-15
    EXPECT_EQ(backup::find_most_recent_backup(t / "kitty"), t / "kitty-backup-01_01_0001");
}

TEST(FindMostRecentBackup, OnlyDirectoriesMatchingTheNameCount) {
    struct Case {
        const char* what;
        std::vector<std::string> dirs;   // created as directories
        std::vector<std::string> files;  // created as regular files
        std::vector<std::string> links;  // links to an old directory outside the parent
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a file matching the pattern is never a backup",
         {"kitty-backup-01_01_0000"},
         {"kitty-backup-12_31_2359"},
         {},
         "kitty-backup-01_01_0000"},
        {"only files", {}, {"kitty-backup-03_14_0930"}, {}, std::nullopt},
        {"older and bare forms match",
         {"kitty-backup", "kitty-backup-back-up_0314_0930"},
         {},
         {},
         "kitty-backup-back-up_0314_0930"},
        {"other names and other case do not",
         {"kittyx-backup-03_14_0930", "Kitty-backup-03_14_0930", "kitty.backup"},
         {},
         {},
         std::nullopt},
        {"a link to a directory never counts",
         {"kitty-backup-01_01_0000"},
         {},
         {"kitty-backup-03_14_0930"},
         "kitty-backup-01_01_0000"},
        {"names the installer never makes do not count",
         {"kitty-backup-mine", "kitty-backup-3_14_0930", "kitty-backup-03_14_0930-x",
          "kitty-backup-back-up_314_0930", "kitty-backups"},
         {},
         {},
         std::nullopt},
        {"a collision-free name counts",
         {"kitty-backup-03_14_0930", "kitty-backup-03_14_0930-2"},
         {},
         {},
         "kitty-backup-03_14_0930-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        const fs::path parent = t.mkdir("config");
        // Each entry gets a later time than the one before, and files and links come after the
        // directories. In the first case the directory has 1'700'000'010 and the file
        // 1'700'001'010, so a search that counted files would pick the wrong one.
        long when = 1'700'000'000;
        for (const auto& d : c.dirs) set_mtime(t.mkdir("config/" + d), when += 10);
        for (const auto& f : c.files) set_mtime(t.write("config/" + f, "x"), when += 1000);
        for (const auto& l : c.links) {
            // Reached through the link, this directory is 10 seconds newer than the real backup,
            // so only refusing links gives the expected answer.
            set_mtime(t.mkdir("elsewhere"), when += 10);
            t.symlink(t / "elsewhere", "config/" + l);
        }
        // kitty itself is never made: the search uses the path just for its parent and its name.
        const auto found = backup::find_most_recent_backup(parent / "kitty");
        if (c.expected)
            EXPECT_EQ(found, parent / *c.expected);
        else
            EXPECT_FALSE(found);
    }
}

TEST(FindMostRecentBackup, NameIsMatchedLiterally) {
    TempTree t;
    t.mkdir("abc-backup-03_14_0930");
    t.mkdir("a?c-backup-03_14_0930");
    // As a shell pattern a* would match both directories, and a?c would match abc as well.
    EXPECT_FALSE(backup::find_most_recent_backup(t / "a*"));
    EXPECT_EQ(backup::find_most_recent_backup(t / "a?c"), t / "a?c-backup-03_14_0930");
}

TEST(FindMostRecentBackup, MissingParentGivesNothing) {
    TempTree t;
    // Listing a directory that does not exist is an error, which has to end in an empty result,
    // not an exception.
    EXPECT_FALSE(backup::find_most_recent_backup(t / "missing/kitty"));
}

// --- pruning ------------------------------------------------------------------------

// kitty with three backups (oldest 01_01, then 02_01, newest by time 03_14) and waybar
// with one.
void three_kitty_backups(const fs::path& config) {
    // The base directories are needed: backups whose base is gone are not pruned.
    fs::create_directories(config / "kitty");
    fs::create_directories(config / "waybar");
    for (const auto& [name, when] :
         std::vector<std::pair<std::string, long>>{{"kitty-backup-01_01_0000", 1'000},
                                                   {"kitty-backup-03_14_0930", 3'000},
                                                   {"kitty-backup-02_01_1200", 2'000},
                                                   {"waybar-backup-01_01_0000", 1'000}}) {
        // The subdirectory makes removal recursive, and it has to exist before the time is set, or
        // making it would reset the time.
        fs::create_directories(config / name / "sub");
        set_mtime(config / name, when);
    }
}

TEST(CleanupBackups, PromptNamesCountAndNewestAndKeepRemovesNothing) {
    Home h;
    three_kitty_backups(h.config);
    const auto before = snapshot(h.config);
    PromptRecorder prompt;
    prompt.answers = {false};
    LogRecorder log;

    backup::cleanup_backups("prompt", log.fn(), prompt.fn(), h.config);

    ASSERT_EQ(prompt.asked.size(), 1u);  // waybar has a single backup: no question
    EXPECT_EQ(prompt.asked[0].message,
              "Found 3 backups for kitty.\n\nDelete older backups and keep only the latest?"
              "\n\nKeeping: kitty-backup-03_14_0930");
    EXPECT_EQ(prompt.asked[0].yes, "Delete");
    EXPECT_EQ(prompt.asked[0].no, "Keep");
    EXPECT_FALSE(prompt.asked[0].default_yes);
    EXPECT_EQ(log.lines, std::vector<std::string>{"[NOTE] - Keeping existing backups for kitty."});
    EXPECT_EQ(snapshot(h.config), before);
}

TEST(CleanupBackups, DeletesOldestFirstAndKeepsTheNewest) {
    struct Case {
        const char* mode;
        bool handler;
        bool answer;
        bool pruned;
    };
    // In these cases just prompt can end in keeping. auto prunes although the answer on offer is
    // false, and the unknown mode anything prunes unasked too.
    const std::vector<Case> cases = {
        {"prompt", true, true, true},
        {"prompt", false, false, false},  // no handler: the answer is no
        {"auto", true, false, true},      // auto never asks
        {"anything", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.handler ? " with handler" : " without handler"));
        Home h;
        three_kitty_backups(h.config);
        PromptRecorder prompt;
        prompt.answers = {c.answer};
        LogRecorder log;
        backup::cleanup_backups(c.mode, log.fn(), c.handler ? prompt.fn() : PromptConfirmFn{},
                                h.config);

        // One question at most, as waybar's single backup raises none; without a handler the
        // question cannot be put, and the count stays 0.
        EXPECT_EQ(prompt.asked.size(), std::string(c.mode) == "prompt" && c.handler ? 1u : 0u);
        if (c.pruned) {
            EXPECT_EQ(log.lines, (std::vector<std::string>{
                                     "[NOTE] - Removed old backup: kitty-backup-01_01_0000",
                                     "[NOTE] - Removed old backup: kitty-backup-02_01_1200"}));
            EXPECT_FALSE(fs::exists(h.config / "kitty-backup-01_01_0000"));
            EXPECT_FALSE(fs::exists(h.config / "kitty-backup-02_01_1200"));
        } else {
            EXPECT_EQ(log.lines,
                      std::vector<std::string>{"[NOTE] - Keeping existing backups for kitty."});
            EXPECT_TRUE(fs::exists(h.config / "kitty-backup-01_01_0000"));
        }
        // These hold in each case: the newest backup, a lone backup and the live directory are not
        // candidates for removal.
        EXPECT_TRUE(fs::exists(h.config / "kitty-backup-03_14_0930"));
        EXPECT_TRUE(fs::exists(h.config / "waybar-backup-01_01_0000"));
        EXPECT_TRUE(fs::exists(h.config / "kitty"));
    }
}

// A user's own "nvim-backup-mine" and a backup-named link (to ~/Documents, say) are
// neither counted nor removed, and the link never becomes "the newest".
TEST(CleanupBackups, OnlyTheInstallersOwnBackupsArePruned) {
    Home h;
    fs::create_directories(h.config / "nvim");
    h.tree.write(".config/nvim-backup-mine/init.lua", "my own backup\n");
    // Older than both real backups, so it would be the first to go if its name counted.
    set_mtime(h.config / "nvim-backup-mine", 500);
    set_mtime(h.tree.mkdir(".config/nvim-backup-01_01_0000"), 1'000);
    set_mtime(h.tree.mkdir(".config/nvim-backup-02_01_0000"), 2'000);
    const fs::path documents = h.tree.mkdir("Documents");
    h.tree.write("Documents/thesis.txt", "years of work\n");
    // Documents was made just now, so through the link it looks newest. Were the link counted, it
    // would be kept as the latest and nvim-backup-02_01_0000 deleted in its place.
    fs::create_directory_symlink(documents, h.config / "nvim-backup-03_14_0930");
    LogRecorder log;

    backup::cleanup_backups("auto", log.fn(), {}, h.config);

    EXPECT_EQ(log.lines,
              std::vector<std::string>{"[NOTE] - Removed old backup: nvim-backup-01_01_0000"});
    EXPECT_EQ(testing::read_text(h.config / "nvim-backup-mine/init.lua"), "my own backup\n");
    EXPECT_TRUE(fs::is_symlink(h.config / "nvim-backup-03_14_0930"));
    EXPECT_EQ(testing::read_text(documents / "thesis.txt"), "years of work\n");
    EXPECT_TRUE(fs::is_directory(h.config / "nvim-backup-02_01_0000"));
    EXPECT_EQ(backup::find_most_recent_backup(h.config / "nvim"),
              h.config / "nvim-backup-02_01_0000");
}

TEST(BackupNames, OnlyTheFormsTheInstallerMakes) {
    struct Case {
        const char* entry;
        bool is_backup;
    };
    // After the base name and -backup comes nothing, a stamp of two, two and four digits with an
    // optional counter, or the older back-up_ form of four and four. So 03_14_093 fails by one
    // digit, and 03_14_0930- by a counter dash with no number after it.
    for (const Case& c : std::vector<Case>{{"nvim-backup", true},
                                           {"nvim-backup-03_14_0930", true},
                                           {"nvim-backup-03_14_0930-2", true},
                                           {"nvim-backup-03_14_0930-17", true},
                                           {"nvim-backup-back-up_0314_0930", true},
                                           {"nvim-backup-mine", false},
                                           {"nvim-backup-", false},
                                           {"nvim-backup-03_14_0930-", false},
                                           {"nvim-backup-03_14_093", false},
                                           {"nvim-backup-03-14-0930", false},
                                           {"nvim-backup-back-up_0314_093x", false},
                                           {"nvim-backups", false},
                                           {"nvimx-backup-03_14_0930", false}})
        EXPECT_EQ(backup::is_backup_name("nvim", c.entry), c.is_backup) << c.entry;
}

TEST(CleanupBackups, BackupsWithoutTheirBaseDirectoryStay) {
    Home h;
    // Two well-formed names with different times would normally lose the older one; the missing
    // gone directory is all that keeps it.
    set_mtime(h.tree.mkdir(".config/gone-backup-01_01_0000"), 1'000);
    set_mtime(h.tree.mkdir(".config/gone-backup-02_01_0000"), 2'000);
    LogRecorder log;
    backup::cleanup_backups("auto", log.fn(), {}, h.config);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(fs::exists(h.config / "gone-backup-01_01_0000"));
    EXPECT_TRUE(fs::exists(h.config / "gone-backup-02_01_0000"));
}

TEST(CleanupBackups, ExplicitRootMissingRootAndGuard) {
    Home h;
    const fs::path other = h.tree.mkdir("other");
    three_kitty_backups(other);
    LogRecorder log;
    // other is not the .config directory but lies in the same home, so the guard lets it through
    // and the given root is what gets pruned.
    backup::cleanup_backups("auto", log.fn(), {}, other);
    EXPECT_FALSE(fs::exists(other / "kitty-backup-01_01_0000"));
    EXPECT_EQ(log.lines.size(), 2u);

    log.lines.clear();
    fs::remove_all(h.config);
    backup::cleanup_backups("auto", log.fn(), {}, h.config);  // not a directory: nothing happens
    EXPECT_TRUE(log.lines.empty());

    TempTree outside;  // not under the home the path guard measures against
    three_kitty_backups(outside.root());
    // A root the guard refuses is reported by an exception, not skipped like a missing one. The
    // oldest backup would be the first to go, so its survival shows that the throw came before any
    // removal.
    EXPECT_THROW(backup::cleanup_backups("auto", log.fn(), {}, outside.root()),
                 path_safety::UnsafePathError);
    EXPECT_TRUE(fs::exists(outside / "kitty-backup-01_01_0000"));
}

TEST(CleanupBackups, CollisionFreeNamesArePrunedLikeTheOthers) {
    Home h;
    fs::create_directories(h.config / "kitty");
    // Both carry the same stamp, so the times, 1'000 and 2'000, decide which is older; the one
    // without a counter goes.
    set_mtime(h.tree.mkdir(".config/kitty-backup-03_14_0930"), 1'000);
    set_mtime(h.tree.mkdir(".config/kitty-backup-03_14_0930-2"), 2'000);
    LogRecorder log;
    backup::cleanup_backups("auto", log.fn(), {}, h.config);
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"[NOTE] - Removed old backup: kitty-backup-03_14_0930"});
    EXPECT_TRUE(fs::exists(h.config / "kitty-backup-03_14_0930-2"));
}

}  // namespace
}  // namespace velmora
