/*
 * Exercises the code that carries a user's settings from an old hypr backup into a freshly
 * installed hypr directory, checking file contents, log lines and prompts. The tests run from the
 * bottom up: tree merging and copying, version lookup, line extraction and overlay building, then
 * the restore functions that combine them. Each test builds its own temporary home, fills the
 * backup and new sides with different text so that the surviving copy shows which side won, and
 * calls the restore code with a context made from that home. Expected logs are compared word for
 * word and in order, so changing a message or the order of steps breaks tests here.
 */
#include "logic/restore.hpp"

#include <gtest/gtest.h>

#include "logic/file_ops_fixtures.hpp"
#include "logic/path_safety.hpp"
#include "logic/restore_migration.hpp"
#include "support/fake_host.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

using testing::LogRecorder;
using testing::mode_of;
using testing::PromptRecorder;
using testing::read_text;
using testing::snapshot;
using testing::TempTree;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A throwaway HOME with an old hypr backup and a freshly installed hypr directory.
struct Home {
    // Members are initialised in declaration order, so the tree has to stay first: the host takes
    // its root, and both directories below are created in it.
    TempTree tree;
    // The home the path guard measures against: the host's, not the process's.
    testing::FakeHost host{tree.root()};
    fs::path backup = tree.mkdir(".config/hypr-backup-03_14_0930");
    fs::path hypr = tree.mkdir(".config/hypr");
    void old_file(const std::string& rel, const std::string& content) const {
        tree.write(".config/hypr-backup-03_14_0930/" + rel, content);
    }
    void new_file(const std::string& rel, const std::string& content) const {
        tree.write(".config/hypr/" + rel, content);
    }
    // Builds a new context on every call. Leaving out the prompt gives the restore code an empty
    // handler, which makes it fall back on each question's default and log a warning; several
    // tests rely on that.
    RunContext ctx(LogFn log = {}, PromptConfirmFn prompt = {}) {
        return context_on(host, tree / ".local/state/velmora_tui",
                          {.log = std::move(log), .prompt_confirm = std::move(prompt)});
    }
};

const std::string kSkipCleanup =
    "[INFO] Skipping UserConfigs duplicate cleanup for detected version v";

// --- merge_tree and the copy primitives ------------------------------------------

TEST(MergeTree, ReplacesButNeverRemoves) {
    Home h;
    h.old_file("UserConfigs/both.conf", "from backup\n");
    h.old_file("UserConfigs/sub/deep.conf", "deep backup\n");
    // In the backup this name is a file, while the new tree below has a directory of that name
    // with inner.conf in it. The backup's type wins, so here the shipped directory and its content
    // do go, unlike only-new.conf, which has no counterpart in the backup.
    h.old_file("UserConfigs/was-dir", "now a file\n");
    // Neither link target exists. A merge that followed links would have nothing to copy, so these
    // entries show that the link itself is recreated.
    h.tree.symlink("../relative/target", ".config/hypr-backup-03_14_0930/UserConfigs/rel-link");
    h.tree.symlink("/abs/dangling", ".config/hypr-backup-03_14_0930/UserConfigs/abs-link");
    h.new_file("UserConfigs/both.conf", "shipped\n");
    h.new_file("UserConfigs/only-new.conf", "shipped only\n");
    h.new_file("UserConfigs/sub/new-deep.conf", "shipped deep\n");
    h.new_file("UserConfigs/was-dir/inner.conf", "shipped inner\n");
    h.new_file("UserConfigs/rel-link", "a file where the backup has a link\n");

    restore::merge_tree(h.ctx(), h.backup / "UserConfigs", h.hypr / "UserConfigs");

    const fs::path u = h.hypr / "UserConfigs";
    EXPECT_EQ(read_text(u / "both.conf"), "from backup\n");
    EXPECT_EQ(read_text(u / "only-new.conf"), "shipped only\n");
    EXPECT_EQ(read_text(u / "sub/deep.conf"), "deep backup\n");
    EXPECT_EQ(read_text(u / "sub/new-deep.conf"), "shipped deep\n");
    EXPECT_TRUE(fs::is_regular_file(u / "was-dir"));
    EXPECT_EQ(read_text(u / "was-dir"), "now a file\n");
    EXPECT_TRUE(fs::is_symlink(u / "rel-link"));
    // The stored target text is compared, not what it resolves to: a relative target must arrive
    // unchanged, not rewritten for the new location or made absolute.
    EXPECT_EQ(fs::read_symlink(u / "rel-link"), "../relative/target");
    EXPECT_EQ(fs::read_symlink(u / "abs-link"), "/abs/dangling");
    EXPECT_EQ(read_text(h.backup / "UserConfigs/both.conf"), "from backup\n");  // unchanged
}

TEST(MergeTree, CreatesTheDestinationAndKeepsModes) {
    Home h;
    h.tree.write(".config/hypr-backup-03_14_0930/Monitor_Profiles/a.conf", "a\n", 0600);
    // Neither x nor x/Monitor_Profiles exists yet, so the merge has to create missing parents as
    // well as the destination itself.
    restore::merge_tree(h.ctx(), h.backup / "Monitor_Profiles", h.hypr / "x/Monitor_Profiles");
    // Directories are created anew (their times are not copied); files keep mode and times.
    EXPECT_EQ(snapshot(h.hypr / "x/Monitor_Profiles", false),
              snapshot(h.backup / "Monitor_Profiles", false));
    EXPECT_EQ(fs::last_write_time(h.hypr / "x/Monitor_Profiles/a.conf"),
              fs::last_write_time(h.backup / "Monitor_Profiles/a.conf"));
    EXPECT_EQ(mode_of(h.hypr / "x/Monitor_Profiles/a.conf"), 0600u);
}

// Both primitives check the destination themselves and throw UnsafePathError before changing
// anything, so a caller that bypasses merge_tree is held to the same rule. The second temporary
// tree lies outside the home that the host reports, which is what makes its paths forbidden.
TEST(CopyPrimitives, GuardTheDestination) {
    Home h;
    h.old_file("hyprlock.conf", "lock\n");
    h.tree.symlink("hyprlock.conf", ".config/hypr-backup-03_14_0930/link");
    TempTree outside;
    outside.write("hyprlock.conf", "keep\n");
    EXPECT_THROW(
        restore::_copy_file(h.ctx(), h.backup / "hyprlock.conf", outside / "hyprlock.conf"),
        path_safety::UnsafePathError);
    EXPECT_THROW(restore::_copy_symlink(h.ctx(), h.backup / "link", outside / "hyprlock.conf"),
                 path_safety::UnsafePathError);
    EXPECT_EQ(read_text(outside / "hyprlock.conf"), "keep\n");

    // A link inside the new tree that points outside HOME is refused, not written through.
    fs::create_symlink(outside / "hyprlock.conf", h.hypr / "hyprlock.conf");
    // The destination path itself lies under hypr, so comparing path prefixes would accept it; the
    // refusal depends on resolving the link first.
    EXPECT_THROW(restore::_copy_file(h.ctx(), h.backup / "hyprlock.conf", h.hypr / "hyprlock.conf"),
                 path_safety::UnsafePathError);
    EXPECT_EQ(read_text(outside / "hyprlock.conf"), "keep\n");
}

// Counterpart to the refused link above: this one resolves to a file within the home, so the copy
// is allowed. It must replace the link rather than write through it, otherwise the user's monitor
// line would end up in shipped-monitors.conf.
TEST(CopyPrimitives, ReplaceALinkWithoutTouchingItsTarget) {
    Home h;
    h.old_file("monitors.conf", "monitor = , preferred, auto, 1\n");
    h.new_file("shipped-monitors.conf", "shipped\n");
    fs::create_symlink("shipped-monitors.conf", h.hypr / "monitors.conf");
    restore::_copy_file(h.ctx(), h.backup / "monitors.conf", h.hypr / "monitors.conf");
    EXPECT_FALSE(fs::is_symlink(h.hypr / "monitors.conf"));
    EXPECT_EQ(read_text(h.hypr / "monitors.conf"), "monitor = , preferred, auto, 1\n");
    EXPECT_EQ(read_text(h.hypr / "shipped-monitors.conf"), "shipped\n");
}

// --- version lookup ------------------------------------------------------------------

TEST(FindCurrentHyprVersion, FirstMarkerInNameOrder) {
    // Files and directories are listed apart because only the entry's type tells a marker from a
    // directory with the same name.
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> dirs;
        std::string expected;
    };
    // Names are compared as text: "v2.3.10" sorts before "v2.3.9" because '1' is less than '9', so
    // 2.3.10 is returned. A marker must be a lower-case v and three numbers with nothing before or
    // after; the fourth row breaks that in four ways. Without a marker the result is 999.9.9,
    // which later counts as newer than every threshold.
    const std::vector<Case> cases = {
        {{"v2.3.9", "v2.3.10"}, {}, "2.3.10"},  // name order, not the highest version
        {{"hyprland.conf"}, {}, "999.9.9"},
        {{}, {"v9.9.9"}, "999.9.9"},  // a directory is no marker
        {{"v2.3.19.bak", "V2.3.19", "v2.3", "xv2.3.19"}, {}, "999.9.9"},
        {{"v2.3.19", "v2.3.18"}, {"v1.0.0"}, "2.3.18"},
    };
    for (const Case& c : cases) {
        TempTree t;
        for (const auto& f : c.files) t.write("hypr/" + f, "");
        for (const auto& d : c.dirs) t.mkdir("hypr/" + d);
        t.mkdir("hypr");
        EXPECT_EQ(restore::_find_current_hypr_version(t / "hypr"), c.expected);
    }
    TempTree t;
    t.write("real-marker", "");
    t.symlink(t / "real-marker", "hypr/v2.3.17");  // a link to a file counts
    EXPECT_EQ(restore::_find_current_hypr_version(t / "hypr"), "2.3.17");
    // A missing directory is an error, unlike an existing directory without a marker, which yields
    // 999.9.9.
    EXPECT_THROW(restore::_find_current_hypr_version(t / "missing"), std::exception);
}

// --- the migration's extractors and overlays --------------------------------------

TEST(Extractors, Table) {
    // One text feeds all four extractions, so each must also ignore the lines meant for the
    // others. It covers outer blanks, a carriage return, spaces around the comment sign, a
    // commented entry with no command, and near misses such as exec-onceX, exec and windowrulev2.
    const std::string text =
        "  exec-once = waybar  \n"
        "exec-once=swaync\r\n"
        "#exec-once = nm-applet\n"
        "  #  exec-once =   blueman-applet  \n"
        "# exec-once =\n"
        "exec-onceX = no\n"
        "exec = not-once\n"
        "\n"
        "windowrule = float, pavucontrol\n"
        "windowrulev2 = float, class:^(x)$\n"
        "# windowrule = tile, kitty\n"
        "#layerrule=blur,rofi\n"
        "#windowrulev2 = nope\n"
        "\tlayerrule = ignorezero, rofi\n";
    // Active entries come back as whole lines, trimmed at the ends only, so "exec-once=swaync"
    // keeps its tight spacing. The disabled variant returns just the command after the equals sign
    // and drops "# exec-once =", which has none.
    EXPECT_EQ(restore::_extract_exec_once(text), (Lines{"exec-once = waybar", "exec-once=swaync"}));
    EXPECT_EQ(restore::_extract_exec_once_disabled_commands(text),
              (Lines{"nm-applet", "blueman-applet"}));
    // The flag selects active rules (false) or commented ones (true). Commented rules lose the
    // comment sign and the blanks after it but keep their keyword, unlike disabled startup
    // commands, which are reduced to the command.
    EXPECT_EQ(restore::_extract_rules(text, false),
              (Lines{"windowrule = float, pavucontrol", "layerrule = ignorezero, rofi"}));
    EXPECT_EQ(restore::_extract_rules(text, true),
              (Lines{"windowrule = tile, kitty", "layerrule=blur,rofi"}));
    EXPECT_TRUE(restore::_extract_exec_once("").empty());
}

// The overlay file receives the old active entries that the base lacks, and the disable file
// receives the old commented ones. Both are written sorted and without repeats.
TEST(ComposeOverlay, Table) {
    struct Case {
        const char* what;
        const char* type;
        std::optional<std::string> base;  // absent: no base file
        std::string old_user;
        std::string overlay;
        std::string disable;
    };
    // In the first row two old lines equal base lines once trimmed and are dropped, but "exec-once
    // =  waybar" stays because inner spacing is compared literally. Sorting is by character code,
    // hence B before b before z in the third row. In the second, four commented lines give two
    // commands: the KeybindsLayoutInit one is dropped and the repeated nm-applet is written once.
    const std::vector<Case> cases = {
        {"base entries (trimmed) are left out, inner spacing differs", "startup",
         "exec-once = waybar\n  exec-once = swaync\n",
         "exec-once = waybar\nexec-once = swaync  \nexec-once  =  waybar\n",
         "exec-once  =  waybar\n", ""},
        {"commented commands go to the disable file, KeybindsLayoutInit dropped", "startup",
         "exec-once = a\n",
         "# exec-once = $scriptsDir/KeybindsLayoutInit.sh\n#exec-once = nm-applet\n"
         "# exec-once = nm-applet --indicator\n#exec-once=nm-applet\n",
         "", "nm-applet\nnm-applet --indicator\n"},
        {"sorted and distinct whatever the order", "startup", std::nullopt,
         "exec-once = z\nexec-once = b\nexec-once = z\nexec-once = B\n",
         "exec-once = B\nexec-once = b\nexec-once = z\n", ""},
        {"no base file: every old entry is new", "startup", std::nullopt, "exec-once = waybar\n",
         "exec-once = waybar\n", ""},
        {"nothing qualifying: both files empty", "startup", "exec-once = a\n",
         "# just a comment\nexec = b\n", "", ""},
        {"rules: windowrulev2 in neither file, commented layerrule disabled", "windowrules",
         "windowrule = float, pavucontrol\n",
         "windowrule = float, pavucontrol\nwindowrulev2 = float, class:x\n"
         "#windowrulev2 = tile, class:y\n# layerrule = blur, rofi\nlayerrule = blur, waybar\n",
         "layerrule = blur, waybar\n", "layerrule = blur, rofi\n"},
        {"rules: commented ones are not compared with the base", "windowrules",
         "# windowrule = a\n", "# windowrule = a\n# windowrule = a\n", "", "windowrule = a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Home h;
        // The conversion to std::string makes this a text comparison; comparing the two C strings
        // directly would compare addresses.
        const bool startup = std::string(c.type) == "startup";
        const std::string stem = startup ? "Startup_Apps" : "WindowRules";
        // Without a base the path is still passed below but names no file, which must count as an
        // empty base and not as a failure.
        if (c.base)
            h.new_file("configs/" + stem + ".conf", *c.base);
        h.old_file("UserConfigs/" + stem + ".conf", c.old_user);
        // Whatever the new installation shipped under these names is replaced.
        h.new_file("UserConfigs/" + stem + ".conf", "shipped overlay\n");
        // No row expects this text, so rows that expect an empty result also prove that the old
        // content is cleared, not merely left without additions.
        h.new_file("UserConfigs/" + stem + ".disable", "shipped disable\n");
        // Paths go in as base, old user file, overlay output, disable output. The last two lie in
        // the new tree's UserConfigs, so the backup is only a source.
        restore::_compose_overlay_from_backup(c.type, h.hypr / "configs" / (stem + ".conf"),
                                              h.backup / "UserConfigs" / (stem + ".conf"),
                                              h.hypr / "UserConfigs" / (stem + ".conf"),
                                              h.hypr / "UserConfigs" / (stem + ".disable"));
        EXPECT_EQ(read_text(h.hypr / "UserConfigs" / (stem + ".conf")), c.overlay);
        EXPECT_EQ(read_text(h.hypr / "UserConfigs" / (stem + ".disable")), c.disable);
    }
}

// A missing base is accepted, as the first call shows, but a missing old user file throws. The
// caller has to deal with that, since the function does not turn it into an empty overlay.
TEST(ComposeOverlay, CreatesTheDirectoryAndPropagatesFailures) {
    Home h;
    h.old_file("UserConfigs/Startup_Apps.conf", "exec-once = a\n");
    restore::_compose_overlay_from_backup(
        "startup", h.hypr / "configs/Startup_Apps.conf", h.backup / "UserConfigs/Startup_Apps.conf",
        h.hypr / "New/Startup_Apps.conf", h.hypr / "New/Startup_Apps.disable");
    EXPECT_EQ(read_text(h.hypr / "New/Startup_Apps.conf"), "exec-once = a\n");
    EXPECT_EQ(read_text(h.hypr / "New/Startup_Apps.disable"), "");
    EXPECT_THROW(
        restore::_compose_overlay_from_backup("startup", h.hypr / "none", h.backup / "missing",
                                              h.hypr / "New/x", h.hypr / "New/y"),
        std::exception);
}

// --- restore_user_configs ----------------------------------------------------------

// A backup whose UserConfigs holds legacy files, and a new hypr with base files.
void legacy_backup(const Home& h) {
    // Present on both sides with different values: foot afterwards means the backup won, kitty
    // means the shipped file was left alone.
    h.old_file("UserConfigs/01-UserDefaults.conf", "$term = foot\n");
    // One line for each outcome of the migration: waybar is already in the base and is dropped,
    // my-daemon goes to the overlay, and the commented nm-applet goes to the disable file.
    h.old_file("UserConfigs/Startup_Apps.conf",
               "exec-once = waybar\nexec-once = my-daemon\n#exec-once = nm-applet\n");
    h.old_file("UserConfigs/UserKeybinds.conf", "bind = SUPER, T, exec, foot\n");
    h.old_file("UserConfigs/WindowRules.conf",
               "windowrule = float, pavucontrol\nwindowrule = float, mine\n");
    // Tells the two modes apart: the whole-directory merge copies it, while legacy mode handles a
    // fixed list of names and leaves it behind.
    h.old_file("UserConfigs/NotInTheList.conf", "ignored\n");
    h.new_file("configs/Startup_Apps.conf", "exec-once = waybar\n");
    h.new_file("configs/WindowRules.conf", "windowrule = float, pavucontrol\n");
    h.new_file("configs/Keybinds.conf", "bind = SUPER, Q, killactive\n");
    h.new_file("UserConfigs/01-UserDefaults.conf", "$term = kitty\n");
}

const std::string kWholeQuestion =
    "Restore your previous UserConfigs directory?\n\nThis directory contains personal "
    "overrides that will supersede defaults.";

// Two thresholds one release apart are covered. Versions below 2.3.19 use legacy mode and later
// ones restore the whole directory, while the duplicate cleanup runs up to 2.3.19 and is skipped
// from 2.3.20. So 2.3.19 is the one release that gets both the whole-directory restore and the
// cleanup.
TEST(RestoreUserConfigs, VersionPaths) {
    struct Case {
        const char* what;
        std::optional<std::string> old_version;
        std::vector<std::string> markers;  // in the new hypr directory
        bool whole;                        // whole-directory restore (else legacy)
        std::string cleanup_line;          // first line of the duplicate cleanup
    };
    const std::string run = "[INFO] Running UserConfigs duplicate cleanup for detected version v";
    // Where a version is passed, the marker differs from it or is absent, so a lookup that wrongly
    // preferred the marker would show: "2.3.18" with marker v2.3.21 must still give legacy mode.
    // Only an absent or empty version falls back to the marker.
    const std::vector<Case> cases = {
        {"absent: the new directory's marker decides",
         std::nullopt,
         {"v2.3.19"},
         true,
         run + "2.3.19 (<= 2.3.19)."},
        {"absent, no marker: 999.9.9",
         std::nullopt,
         {},
         true,
         kSkipCleanup + "999.9.9 (>= 2.3.20)."},
        {"empty counts as absent", "", {"v2.3.18"}, false, run + "2.3.18 (<= 2.3.19)."},
        {"2.3.18: legacy", "2.3.18", {"v2.3.21"}, false, run + "2.3.18 (<= 2.3.19)."},
        {"2.3.19: whole directory, cleanup runs",
         "2.3.19",
         {"v2.3.21"},
         true,
         run + "2.3.19 (<= 2.3.19)."},
        {"2.3.20: whole directory, cleanup skipped",
         "2.3.20",
         {},
         true,
         kSkipCleanup + "2.3.20 (>= 2.3.20)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Home h;
        legacy_backup(h);
        for (const auto& m : c.markers) h.new_file(m, "");
        PromptRecorder prompt;
        // Whole-directory mode asks once and this answers it. In legacy mode the first question
        // concerns 01-UserDefaults.conf, so the same answer leads to the foot value checked at the
        // end of the loop.
        prompt.answers = {true};
        LogRecorder log;
        restore::restore_user_configs(h.ctx(log.fn(), prompt.fn()), h.backup, h.hypr, false,
                                      c.old_version);
        ASSERT_GE(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0], "[NOTE] Restoring previous User-Configs...");
        if (c.whole) {
            ASSERT_EQ(prompt.asked.size(), 1u);
            EXPECT_EQ(prompt.asked[0].message, kWholeQuestion);
            EXPECT_EQ(prompt.asked[0].yes, "Restore");
            EXPECT_EQ(prompt.asked[0].no, "Skip");
            EXPECT_TRUE(prompt.asked[0].default_yes);
            EXPECT_EQ(log.lines[1], "[OK] - UserConfigs directory restored.");
            // Only the first cleanup line is compared. When the cleanup runs after a whole
            // restore, the restored Startup_Apps.conf still holds waybar, which the base has too,
            // so further lines may follow.
            EXPECT_EQ(log.lines[2], c.cleanup_line);
            EXPECT_EQ(read_text(h.hypr / "UserConfigs/NotInTheList.conf"), "ignored\n");
        } else {
            // Dereferencing is valid because both legacy rows carry a version, even if it is
            // empty; a legacy row with an absent one would need this changed. For the empty one,
            // 2.3.18 comes from that row's marker.
            const std::string v = c.old_version->empty() ? "2.3.18" : *c.old_version;
            EXPECT_EQ(log.lines[1], "[NOTE] Detected version v" + v +
                                        " (older than v2.3.19). Using legacy restoration mode.");
            EXPECT_EQ(prompt.asked.size(), 2u);  // 01-UserDefaults.conf, UserKeybinds.conf
            EXPECT_FALSE(fs::exists(h.hypr / "UserConfigs/NotInTheList.conf"));
            // Position 6 follows from two opening lines and one line for each of the four listed
            // files. A skipped file also logs one line, so the answers do not shift it.
            EXPECT_EQ(
                std::find(log.lines.begin(), log.lines.end(), c.cleanup_line) - log.lines.begin(),
                6);
        }
        EXPECT_EQ(read_text(h.hypr / "UserConfigs/01-UserDefaults.conf"), "$term = foot\n");
    }
}

// Legacy mode goes through its files in a fixed order and treats them in two ways:
// Startup_Apps.conf and WindowRules.conf are migrated without a question, while the other two are
// copied only if the user agrees. Each answer therefore belongs to the next file that is asked
// about, not to the next file in the log.
TEST(RestoreUserConfigs, LegacyModeMigratesAndAsksForTheRest) {
    Home h;
    legacy_backup(h);
    PromptRecorder prompt;
    prompt.answers = {false, true};  // skip 01-UserDefaults.conf, restore UserKeybinds.conf
    LogRecorder log;
    restore::restore_user_configs(h.ctx(log.fn(), prompt.fn()), h.backup, h.hypr, false, "2.3.18");

    // No removal message follows the cleanup line: the migration has already left out entries
    // found in the base, so the new overlays hold no duplicates.
    EXPECT_EQ(
        log.lines,
        (Lines{"[NOTE] Restoring previous User-Configs...",
               "[NOTE] Detected version v2.3.18 (older than v2.3.19). Using legacy "
               "restoration mode.",
               "[NOTE] - Skipped restoring 01-UserDefaults.conf.",
               "[OK] - Migrated overlay for Startup_Apps.conf",
               "[OK] - UserKeybinds.conf restored!", "[OK] - Migrated overlay for WindowRules.conf",
               "[INFO] Running UserConfigs duplicate cleanup for detected version v2.3.18 "
               "(<= 2.3.19)."}));
    ASSERT_EQ(prompt.asked.size(), 2u);
    EXPECT_EQ(prompt.asked[0].message,
              "Found 01-UserDefaults.conf in hypr backup.\n\nRestore it from backup?");
    EXPECT_TRUE(prompt.asked[0].default_yes);
    EXPECT_EQ(prompt.asked[1].message,
              "Found UserKeybinds.conf in hypr backup.\n\nRestore it from backup?");
    const fs::path u = h.hypr / "UserConfigs";
    EXPECT_EQ(read_text(u / "01-UserDefaults.conf"), "$term = kitty\n");
    EXPECT_EQ(read_text(u / "Startup_Apps.conf"), "exec-once = my-daemon\n");
    EXPECT_EQ(read_text(u / "Startup_Apps.disable"), "nm-applet\n");
    EXPECT_EQ(read_text(u / "WindowRules.conf"), "windowrule = float, mine\n");
    EXPECT_EQ(read_text(u / "WindowRules.disable"), "");
    EXPECT_EQ(read_text(u / "UserKeybinds.conf"), "bind = SUPER, T, exec, foot\n");
}

// Declining leaves the shipped files untouched but does not end the function: the cleanup decision
// is still made and logged.
TEST(RestoreUserConfigs, SkippingTheWholeDirectory) {
    Home h;
    legacy_backup(h);
    PromptRecorder prompt;
    prompt.answers = {false};
    LogRecorder log;
    restore::restore_user_configs(h.ctx(log.fn(), prompt.fn()), h.backup, h.hypr, false, "2.3.20");
    EXPECT_EQ(log.lines, (Lines{"[NOTE] Restoring previous User-Configs...",
                                "[NOTE] - Skipped restoring UserConfigs.",
                                kSkipCleanup + "2.3.20 (>= 2.3.20)."}));
    EXPECT_EQ(read_text(h.hypr / "UserConfigs/01-UserDefaults.conf"), "$term = kitty\n");
}

TEST(RestoreUserConfigs, ExpressRestoresNothingButStillCleansUp) {
    Home h;
    legacy_backup(h);
    // The same entry as in the new base file. Nothing is restored in express mode, so the
    // duplicate that the cleanup removes is this shipped one.
    h.new_file("UserConfigs/Startup_Apps.conf", "exec-once = waybar\n");
    // No version is passed below, so this marker is what puts the run within the cleanup's range.
    h.new_file("v2.3.19", "");
    const auto before = snapshot(h.backup);
    PromptRecorder prompt;
    LogRecorder log;
    restore::restore_user_configs(h.ctx(log.fn(), prompt.fn()), h.backup, h.hypr, true,
                                  std::nullopt);
    EXPECT_TRUE(prompt.asked.empty());
    EXPECT_EQ(log.lines,
              (Lines{"[NOTE] Express mode: skipping UserConfigs restoration prompts.",
                     "[INFO] Running UserConfigs duplicate cleanup for detected version v2.3.19 "
                     "(<= 2.3.19).",
                     "[NOTE] - Removed duplicate Startup_Apps entries matching base config."}));
    EXPECT_EQ(read_text(h.hypr / "UserConfigs/01-UserDefaults.conf"), "$term = kitty\n");
    EXPECT_EQ(snapshot(h.backup), before);  // the backup is only ever read
}

// A backup without UserConfigs ends the function before its first log line, in express mode too.
// The new tree deliberately holds a startup entry that duplicates the base, and 2.3.0 is old
// enough for the cleanup, so the surviving entry proves that the cleanup did not run either.
TEST(RestoreUserConfigs, WithoutUserConfigsInTheBackupNothingHappens) {
    Home h;
    h.old_file("hyprland.conf", "x\n");
    h.new_file("UserConfigs/Startup_Apps.conf", "exec-once = a\n");
    h.new_file("configs/Startup_Apps.conf", "exec-once = a\n");
    for (bool express : {false, true}) {
        LogRecorder log;
        restore::restore_user_configs(h.ctx(log.fn()), h.backup, h.hypr, express, "2.3.0");
        EXPECT_TRUE(log.lines.empty());
    }
    EXPECT_EQ(read_text(h.hypr / "UserConfigs/Startup_Apps.conf"), "exec-once = a\n");
}

// The reverse of the was-dir conflict in the merge test: a directory in the backup does not
// replace a file in the new tree, and the merge fails. The failure is caught and logged, so the
// caller sees no exception. Nothing is asserted about a.conf, so do not rely on a failed merge
// being undone or on how far it got.
TEST(RestoreUserConfigs, FailedWholeMergeLogsTheErrorAndCleanupStillRuns) {
    Home h;
    h.old_file("UserConfigs/a.conf", "a\n");
    h.old_file("UserConfigs/b/inner.conf", "b\n");
    h.new_file("UserConfigs/b", "a file where the backup has a directory\n");
    LogRecorder log;
    restore::restore_user_configs(h.ctx(log.fn()), h.backup, h.hypr, false, "2.3.19");
    EXPECT_EQ(log.lines,
              (Lines{"[NOTE] Restoring previous User-Configs...",
                     "[WARN] No prompt handler; using default choice",
                     "[ERROR] - Failed to restore UserConfigs directory.",
                     "[INFO] Running UserConfigs duplicate cleanup for detected version v2.3.19 "
                     "(<= 2.3.19)."}));
}

// --- assets, scripts, hypr files -------------------------------------------------

TEST(RestoreHyprAssets, RestoresDirectoriesAndFilesWithoutQuestions) {
    Home h;
    h.old_file("Monitor_Profiles/default.conf", "monitor = a\n");
    h.old_file("wallpaper_effects/.wallpaper_current", "img\n");
    h.old_file("monitors.conf", "monitor = mine\n");
    h.old_file("workspaces.conf", "workspace = 1\n");
    // An empty backup directory still counts as restored and is logged, yet merging it must leave
    // the shipped animation in place.
    h.tree.mkdir(".config/hypr-backup-03_14_0930/animations");
    h.new_file("animations/shipped.conf", "shipped\n");
    h.new_file("monitors.conf", "shipped\n");
    LogRecorder log;
    restore::restore_hypr_assets(h.ctx(log.fn()), h.backup, h.hypr, false);
    // Directories come before files. The context has no prompt handler, so a question would have
    // added a warning line; the exact list proves that none was asked.
    EXPECT_EQ(log.lines, (Lines{"[OK] - Restored directory: Monitor_Profiles",
                                "[OK] - Restored directory: animations",
                                "[OK] - Restored directory: wallpaper_effects",
                                "[OK] - Restored file: monitors.conf",
                                "[OK] - Restored file: workspaces.conf"}));
    EXPECT_EQ(read_text(h.hypr / "monitors.conf"), "monitor = mine\n");
    EXPECT_EQ(read_text(h.hypr / "animations/shipped.conf"), "shipped\n");
    EXPECT_EQ(read_text(h.hypr / "wallpaper_effects/.wallpaper_current"), "img\n");
}

TEST(RestoreHyprAssets, ExpressMissingBackupAndFailuresAreQuiet) {
    Home h;
    h.old_file("monitors.conf", "mine\n");
    LogRecorder log;
    restore::restore_hypr_assets(h.ctx(log.fn()), h.backup, h.hypr, true);
    EXPECT_EQ(log.lines, (Lines{"[NOTE] Express mode: skipping automatic restoration of "
                                "animations and monitor profiles."}));
    EXPECT_FALSE(fs::exists(h.hypr / "monitors.conf"));

    // The recorder is shared by all three calls, so it is emptied to let the next checks see only
    // their own lines.
    log.lines.clear();
    restore::restore_hypr_assets(h.ctx(log.fn()), h.tree / "missing", h.hypr, false);
    EXPECT_TRUE(log.lines.empty());

    // A destination refused by the guard skips the item silently.
    TempTree outside;
    // The backup does hold monitors.conf, so the empty log comes from the refused destination and
    // not from a lack of work. Assets differ here from hyprlock.conf and hypridle.conf, whose
    // failures are logged as errors.
    restore::restore_hypr_assets(h.ctx(log.fn()), h.backup, outside / "hypr", false);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(fs::exists(outside / "hypr/monitors.conf"));
}

TEST(RestoreUserScriptsAndHyprFiles, QuestionsDefaultToNo) {
    Home h;
    h.old_file("UserScripts/Weather.py", "print('sun')\n");
    h.old_file("UserScripts/RofiBeats.sh", "#!/bin/sh\n");
    h.old_file("UserScripts/Other.sh", "not in the list\n");
    h.old_file("hypridle.conf", "idle\n");
    h.old_file("hyprlock.conf", "lock\n");
    PromptRecorder prompt;
    // One recorder serves both calls, so the answers run on across them: RofiBeats.sh yes,
    // Weather.py no, hyprlock.conf no, hypridle.conf yes. The order comes from the restore code's
    // own lists, not from the order in which the files were written above, and Other.sh uses up no
    // answer.
    prompt.answers = {true, false, false, true};
    LogRecorder log;
    restore::restore_user_scripts(h.ctx(log.fn(), prompt.fn()), h.backup, h.hypr, false);
    restore::restore_hypr_files(h.ctx(log.fn(), prompt.fn()), h.backup, h.hypr, false);
    EXPECT_EQ(
        log.lines,
        (Lines{"[NOTE] Restoring previous User-Scripts...", "[OK] - RofiBeats.sh restored!",
               "[NOTE] - Skipped restoring Weather.py.",
               "[NOTE] - Skipped restoring hyprlock.conf.", "[OK] - hypridle.conf restored!"}));
    ASSERT_EQ(prompt.asked.size(), 4u);
    for (const auto& q : prompt.asked) {
        EXPECT_FALSE(q.default_yes);
        EXPECT_EQ(q.yes, "Restore");
        EXPECT_EQ(q.no, "Skip");
    }
    EXPECT_EQ(prompt.asked[2].message,
              "Found hyprlock.conf in hypr backup.\n\nRestore it from backup?");
    EXPECT_TRUE(fs::exists(h.hypr / "UserScripts/RofiBeats.sh"));
    EXPECT_FALSE(fs::exists(h.hypr / "UserScripts/Weather.py"));
    EXPECT_FALSE(fs::exists(h.hypr / "UserScripts/Other.sh"));
    EXPECT_EQ(read_text(h.hypr / "hypridle.conf"), "idle\n");
}

// The two functions differ when there is nothing to restore: scripts stay silent until the backup
// has a UserScripts directory, while the hypr files note is logged regardless. That is why
// Weather.sh is written only between the second and third calls, and why the hypr files note comes
// first in the log.
TEST(RestoreUserScriptsAndHyprFiles, ExpressNotes) {
    Home h;
    LogRecorder log;
    restore::restore_user_scripts(h.ctx(log.fn()), h.backup, h.hypr, true);  // no UserScripts
    restore::restore_hypr_files(h.ctx(log.fn()), h.backup, h.hypr, true);    // logged anyway
    h.old_file("UserScripts/Weather.sh", "x\n");
    restore::restore_user_scripts(h.ctx(log.fn()), h.backup, h.hypr, true);
    EXPECT_EQ(log.lines,
              (Lines{"[NOTE] Express mode: skipping individual hypr file restoration prompts.",
                     "[NOTE] Express mode: skipping UserScripts restoration prompts."}));
    EXPECT_FALSE(fs::exists(h.hypr / "UserScripts"));
}

TEST(RestoreUserScriptsAndHyprFiles, FailureGivesTheErrorLineAndGoesOn) {
    Home h;
    h.old_file("hyprlock.conf", "lock\n");
    h.old_file("hypridle.conf", "idle\n");
    TempTree outside;
    // The target does not exist, so writing through the link would create it; the final check that
    // it is still missing shows that nothing got out.
    fs::create_symlink(outside / "lock", h.hypr / "hyprlock.conf");  // refused by the guard
    PromptRecorder prompt;
    prompt.answers = {true};
    LogRecorder log;
    restore::restore_hypr_files(h.ctx(log.fn(), prompt.fn()), h.backup, h.hypr, false);
    EXPECT_EQ(log.lines, (Lines{"[ERROR] - Failed to restore hyprlock.conf!",
                                "[OK] - hypridle.conf restored!"}));
    EXPECT_FALSE(fs::exists(outside / "lock"));
}

// Without a handler each question takes its own default: yes for the UserConfigs files, no for
// scripts and lock files. An unattended run thus brings back settings but neither scripts nor
// hyprlock.conf.
TEST(RestoreWithoutPromptHandler, DefaultsRestoreConfigsButNotScriptsOrLockFiles) {
    Home h;
    legacy_backup(h);
    h.old_file("UserScripts/Weather.sh", "x\n");
    h.old_file("hyprlock.conf", "lock\n");
    LogRecorder log;
    restore::restore_user_configs(h.ctx(log.fn()), h.backup, h.hypr, false, "2.3.18");
    restore::restore_user_scripts(h.ctx(log.fn()), h.backup, h.hypr, false);
    restore::restore_hypr_files(h.ctx(log.fn()), h.backup, h.hypr, false);
    const auto warnings = std::count(log.lines.begin(), log.lines.end(),
                                     "[WARN] No prompt handler; using default choice");
    // Startup_Apps.conf and WindowRules.conf add no warning because they are migrated without a
    // question, and hypridle.conf adds none because this backup lacks it.
    EXPECT_EQ(warnings, 4);  // two legacy files, one script, one lock file
    EXPECT_EQ(read_text(h.hypr / "UserConfigs/01-UserDefaults.conf"), "$term = foot\n");
    EXPECT_EQ(read_text(h.hypr / "UserConfigs/UserKeybinds.conf"), "bind = SUPER, T, exec, foot\n");
    EXPECT_FALSE(fs::exists(h.hypr / "UserScripts/Weather.sh"));
    EXPECT_FALSE(fs::exists(h.hypr / "hyprlock.conf"));
    EXPECT_NE(
        std::find(log.lines.begin(), log.lines.end(), "[NOTE] - Skipped restoring Weather.sh."),
        log.lines.end());
}

// An empty handler returns the given default and logs one warning, hence two lines after two
// calls. With a handler its answer overrides the default, here false against true, and the log
// stays at two lines.
TEST(Prompt, AsksTheHandlerOrUsesTheDefault) {
    LogRecorder log;
    EXPECT_TRUE(restore::_prompt({}, "q", "Y", "N", true, log.fn()));
    EXPECT_FALSE(restore::_prompt({}, "q", "Y", "N", false, log.fn()));
    EXPECT_EQ(log.lines.size(), 2u);
    PromptRecorder prompt;
    prompt.answers = {false};
    EXPECT_FALSE(restore::_prompt(prompt.fn(), "q", "Y", "N", true, log.fn()));
    EXPECT_EQ(log.lines.size(), 2u);
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].message, "q");
}

}  // namespace
}  // namespace velmora
