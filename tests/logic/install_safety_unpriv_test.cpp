// What a whole run does with unusual or unfriendly layouts, as an ordinary user on a fake
// host whose throwaway home holds a copy of the sample checkout: every file or link it replaces is
// kept as a backup, destinations are checked before the first change, links in the
// checkout never reach outside it, and one real run at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "fsops/fsops.hpp"
#include "logic/orchestrator.hpp"
#include "logic/path_safety.hpp"
#include "logic/run_lock.hpp"
#include "support/backups.hpp"
#include "support/file_mode.hpp"
#include "support/install_config.hpp"
#include "support/run_recorder.hpp"
#include "support/sample_machine.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using orchestrator::InstallerOrchestrator;
using testing::FakeBin;
using testing::install_config;
using testing::only_backup_of;
using testing::read_text;
using testing::RunRecorder;
using testing::SampleMachine;
using testing::TempTree;

class InstallSafety : public ::testing::Test {
  protected:
    SampleMachine machine;
    TempTree& tmp = machine.tree;
    // Outside the home the path guard measures against (the process's), unlike `tmp`.
    TempTree elsewhere;
    const fs::path& home = machine.home;
    const fs::path& repo = machine.repo;
    const fs::path& cfg_root = machine.cfg_root;
    FakeBin& bin = machine.bin;
    RunRecorder rec;

    void SetUp() override {
        ASSERT_FALSE(testing::running_as_root()) << "run through tests/support/as-unprivileged";
        machine.host.use_real("sudo");
    }

    void run(RunMode mode, bool dry_run = false) {
        InstallerOrchestrator orch = machine.orchestrator();
        InstallConfig config = install_config({.run_mode = mode});
        config.dry_run = dry_run;
        orch.run_install(config, rec.log(), repo / "Copy-Logs" / "test.log", rec.set_step(),
                         rec.prompt_replace(), rec.prompt_confirm(), rec.prompt_password());
    }

    // HOME without the checkout (whose log directory a run writes).
    testing::TreeSnapshot users_tree() const { return testing::snapshot_tree(home, {"Velmora"}); }

    // Runs and expects a refusal with `message` before any step, HOME unchanged.
    void expect_refused_before_any_change(const std::string& message) {
        const auto before = users_tree();
        try {
            run(RunMode::upgrade);
            ADD_FAILURE() << "no refusal";
        } catch (const InstallerError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_TRUE(rec.steps.empty()) << "refused before the first step";
        EXPECT_EQ(bin.calls("xdg-user-dirs-update"), std::vector<std::string>{});
        EXPECT_EQ(testing::diff_snapshots(before, users_tree()), std::vector<std::string>{});
    }
};

// --- a backup for every replaced file or link -------------------------------------------

TEST_F(InstallSafety, UsersTerminalFilesAreBackedUpAndLogged) {
    tmp.write(cfg_root / "ghostty/config", "font-size = 13  # mine\n", 0600);
    tmp.write(cfg_root / "wezterm/wezterm.lua", "-- my own wezterm\n");
    run(RunMode::upgrade);

    for (const fs::path& dst : {cfg_root / "ghostty/config", cfg_root / "wezterm/wezterm.lua"}) {
        const fs::path backup = only_backup_of(dst);
        EXPECT_TRUE(rec.has("[NOTE] - Backed up " + dst.string() + " to " + backup.string()))
            << dst;
        EXPECT_EQ(testing::mode_of(dst), 0644u);
    }
    EXPECT_EQ(read_text(only_backup_of(cfg_root / "ghostty/config")), "font-size = 13  # mine\n");
    EXPECT_EQ(read_text(only_backup_of(cfg_root / "wezterm/wezterm.lua")), "-- my own wezterm\n");
    EXPECT_EQ(read_text(cfg_root / "ghostty/config"),
              read_text(repo / "config/ghostty/ghostty.config"));

    // The next run finds its own files in place: nothing to back up.
    rec = RunRecorder{};
    run(RunMode::upgrade);
    EXPECT_EQ(testing::backups_beside(cfg_root / "ghostty/config").size(), 1u);
    EXPECT_EQ(testing::backups_beside(cfg_root / "wezterm/wezterm.lua").size(), 1u);
}

TEST_F(InstallSafety, UsersOwnRofiThemeFileIsBackedUpBeforeItBecomesALink) {
    const fs::path link_dir = home / ".local/share/rofi/themes";
    tmp.write(link_dir / "Velmora-Default.rasi", "/* my tweaked theme */\n");
    run(RunMode::install);

    EXPECT_EQ(fs::read_symlink(link_dir / "Velmora-Default.rasi"),
              cfg_root / "rofi/themes/Velmora-Default.rasi");
    // rofi lists every file of that directory: the backup goes to the state directory.
    const fs::path state = run_lock::state_dir(machine.host);
    const fs::path backup =
        testing::only_state_backup_of(link_dir / "Velmora-Default.rasi", state, home);
    EXPECT_EQ(read_text(backup), "/* my tweaked theme */\n");
    EXPECT_TRUE(rec.has("[NOTE] - Backed up " + (link_dir / "Velmora-Default.rasi").string() +
                        " to " + backup.string()));
    EXPECT_EQ(testing::backups_beside(link_dir / "Velmora-Default.rasi").size(), 0u);

    // The installer's own link is simply replaced next time.
    rec = RunRecorder{};
    run(RunMode::install);
    EXPECT_EQ(testing::backups_in_state(link_dir / "Velmora-Default.rasi", state, home).size(), 1u);
    EXPECT_EQ(testing::backups_beside(link_dir / "Velmora-Default.rasi").size(), 0u);
}

// A directory renamed into a backup keeps its old time and installed trees carry the
// checkout's times: the backup this run makes must still count as the newest, so that
// pruning keeps it (it holds the user's in-place edits) and drops the older one.
TEST_F(InstallSafety, TheBackupARunMakesIsTheNewestWhateverItsTimes) {
    run(RunMode::install);
    // An older run's backup holds what that run had installed.
    const std::string installed = read_text(cfg_root / "kitty/kitty.conf");
    tmp.write(cfg_root / "kitty/kitty.conf", "font_size 9  # edited in place\n");
    fs::last_write_time(cfg_root / "kitty",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    const fs::path older = tmp.mkdir(cfg_root / "kitty-backup-01_01_0000");
    tmp.write(older / "kitty.conf", installed);
    rec = RunRecorder{};
    rec.confirm_fallback = true;  // every question Yes, pruning Delete included
    run(RunMode::upgrade);

    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(rec.has("[NOTE] - Removed old backup: kitty-backup-01_01_0000"));
    const auto kept = testing::backups_beside(cfg_root / "kitty");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_text(kept[0] / "kitty.conf"), "font_size 9  # edited in place\n");
}

// --- checked before the first change ----------------------------------------------------

TEST_F(InstallSafety, ConfigRootLinkedOutsideHomeIsRefusedBeforeAnythingIsRenamed) {
    const fs::path outside = elsewhere.mkdir("outside-config");
    elsewhere.write(outside / "fastfetch/config.jsonc", "{}\n");
    fs::create_directory_symlink(outside, cfg_root);
    const auto outside_before = testing::snapshot_tree(outside);
    EXPECT_THROW(run(RunMode::upgrade), path_safety::UnsafePathError);
    EXPECT_TRUE(rec.steps.empty());
    EXPECT_EQ(testing::snapshot_tree(outside), outside_before);
}

TEST_F(InstallSafety, UnusualLayoutsAreRefusedInPlainWordsBeforeAnyChange) {
    struct Case {
        const char* what;
        void (*make)(const TempTree&, const fs::path& cfg_root);
        std::string (*message)(const fs::path& cfg_root);
    };
    const Case cases[] = {
        {"the configuration root is a file",
         [](const TempTree& t, const fs::path& c) { t.write(c, "not a directory\n"); },
         [](const fs::path& c) {
             return "The configuration directory " + c.string() +
                    " is not a directory. Move that file aside and run the installer again; "
                    "nothing was changed.";
         }},
        {"a link loop where waybar goes",
         [](const TempTree& t, const fs::path& c) {
             t.write(c / "kitty/kitty.conf", "mine\n");
             t.symlink(c / "waybar-b", c / "waybar");
             t.symlink(c / "waybar", c / "waybar-b");
         },
         [](const fs::path& c) {
             return (c / "waybar").string() +
                    " is a symbolic link that leads back to itself (a link loop). Remove or fix "
                    "that link and run the installer again; nothing was changed.";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(cfg_root);
        c.make(tmp, cfg_root);
        rec = RunRecorder{};
        expect_refused_before_any_change(c.message(cfg_root));
    }
}

// The usual stow layout: ~/.config/waybar is a link into ~/dotfiles. The link is kept as
// the backup, a real directory is installed, and the user's files stay where they are.
TEST_F(InstallSafety, WaybarLinkedIntoHomeIsBackedUpAsTheLink) {
    const fs::path dotfiles = home / "dotfiles/waybar";
    tmp.write(dotfiles / "configs/[TOP] Mine", "my layout\n");
    tmp.write(dotfiles / "UserModules", "my modules\n");
    tmp.symlink(dotfiles, cfg_root / "waybar");
    const auto dotfiles_before = testing::snapshot_tree(dotfiles);
    run(RunMode::upgrade);

    EXPECT_TRUE(fs::is_directory(cfg_root / "waybar"));
    EXPECT_FALSE(fs::is_symlink(cfg_root / "waybar"));
    const fs::path backup = only_backup_of(cfg_root / "waybar");
    EXPECT_EQ(fs::read_symlink(backup), dotfiles);
    EXPECT_TRUE(rec.has("[NOTE] - Backed up waybar to " + backup.string()));
    EXPECT_TRUE(rec.has("[OK] - Installed waybar (merged from backup)"));
    EXPECT_EQ(read_text(cfg_root / "waybar/configs/[TOP] Mine"), "my layout\n");
    EXPECT_EQ(read_text(cfg_root / "waybar/UserModules"), "my modules\n");
    EXPECT_EQ(testing::snapshot_tree(dotfiles), dotfiles_before);
}

// --- links in the checkout --------------------------------------------------------------

TEST_F(InstallSafety, AConfigurationDirectoryOfTheCheckoutThatIsALinkIsRefused) {
    const fs::path outside = elsewhere.mkdir("system-docs");
    elsewhere.write(outside / "README", "not a configuration\n");
    fs::remove_all(repo / "config/btop");
    fs::create_directory_symlink(outside, repo / "config/btop");
    expect_refused_before_any_change(
        "config/btop in the checkout is a symbolic link (to " + outside.string() +
        "), not a directory. The installer copies only real directories from the checkout; "
        "nothing of btop was changed.");
    EXPECT_FALSE(fs::exists(cfg_root / "btop"));
}

TEST_F(InstallSafety, ALinkInTheCheckoutNeverHasItsTargetChanged) {
    const fs::path secret = tmp.write(home / "secret.txt", "private\n", 0600);
    fs::create_symlink(secret, repo / "config/hypr/scripts/evil.sh");
    run(RunMode::install);
    EXPECT_EQ(testing::mode_of(secret), 0600u);
    EXPECT_EQ(fs::read_symlink(cfg_root / "hypr/scripts/evil.sh"), secret);
    EXPECT_EQ(testing::mode_of(cfg_root / "hypr/scripts/Refresh.sh") & 0111u, 0111u);
}

// The staging tree is made of hard links to the checkout's files: every edit a run makes
// there (tweaks for the machine, the user's choices, a rename, modes) must land in a copy
// of its own. The checkout stays byte for byte, mode for mode, time for time.
TEST_F(InstallSafety, EditsInStagingNeverReachTheCheckoutThroughALink) {
    bin.add("hostnamectl", "echo '           Chassis: vm'\necho '  Operating System: NixOS 24.05'");
    bin.add("lspci", "echo '01:00.0 VGA compatible controller: NVIDIA Corporation'");
    fs::create_directories(home / ".icons/Bibata-Modern-Ice/hyprcursors");
    const std::vector<std::string> logs = {"Copy-Logs"};
    const auto snapshot_with_times = [&] {
        testing::TreeSnapshot s = testing::snapshot_tree(repo, logs);
        for (auto& [rel, what] : s)
            if (const auto t = fsops::mtime_ns(repo / rel); t && !fs::is_symlink(repo / rel))
                what += " mtime=" + std::to_string(*t);
        return s;
    };
    const auto before = snapshot_with_times();
    InstallerOrchestrator orch = machine.orchestrator();
    orch.run_install(install_config({.run_mode = RunMode::install,
                                     .resolution = ResolutionChoice::lt_1440p,
                                     .keyboard_layout = "de",
                                     .clock_24h = false,
                                     .default_editor = EditorChoice::vim,
                                     .enable_asus = true,
                                     .enable_blueman = true}),
                     rec.log(), repo / "Copy-Logs" / "test.log", rec.set_step(),
                     rec.prompt_replace(), rec.prompt_confirm(), rec.prompt_password());
    // The edits did happen, in the installed copy.
    EXPECT_NE(read_text(cfg_root / "hypr/configs/ENVariables.conf"),
              read_text(repo / "config/hypr/configs/ENVariables.conf"));
    EXPECT_NE(read_text(cfg_root / "hypr/configs/SystemSettings.conf"),
              read_text(repo / "config/hypr/configs/SystemSettings.conf"));
    EXPECT_EQ(testing::diff_snapshots(before, snapshot_with_times()), std::vector<std::string>{});
}

// --- one run at a time, and what an interrupted one left ---------------------------------

TEST_F(InstallSafety, ASecondRunWhileOneHoldsTheLockChangesNothing) {
    // Another run of ours on the same machine, for all the engine can tell: the lock is the
    // one in the state directory of the run's host.
    const run_lock::RunLock held(run_lock::lock_file(run_lock::state_dir(machine.host)));
    EXPECT_TRUE(fs::exists(home / ".local/state/velmora_tui/run.lock"));
    expect_refused_before_any_change("Another installer run is in progress (process " +
                                     std::to_string(::getpid()) +
                                     "). Nothing was changed; start again when that run has "
                                     "finished.");
    // A dry run changes nothing, so it neither takes nor waits for the lock.
    rec = RunRecorder{};
    EXPECT_NO_THROW(run(RunMode::upgrade, true));
}

TEST_F(InstallSafety, APartialCopyLeftByAnInterruptedRunIsClearedAndReported) {
    const fs::path partial =
        tmp.write(cfg_root / ".velmora-tmp-hypr-4242/half.conf", "half\n").parent_path();
    run(RunMode::install);
    EXPECT_FALSE(fs::exists(partial));
    const long note = rec.index_of(
        "[NOTE] Removed an unfinished copy left by an interrupted run: " + partial.string());
    ASSERT_GE(note, 0);
    EXPECT_LT(note, rec.index_of("[INFO] Installing fastfetch"));
}

}  // namespace
}  // namespace velmora
