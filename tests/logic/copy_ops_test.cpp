/*
 * Exercises installing from a staging tree into a configuration root: whole directories replaced
 * with a backup, rofi and waybar material merged back, and single files written with a set mode.
 * The tests build their own throwaway home, fill its `stage` and `.config` trees, run the real
 * operation on disk, then compare contents, links, modes and recorded log lines with what was
 * there before. Snapshots of the old state have to be taken before the call, because the call
 * replaces the tree they describe. No state passes from one test to another. The refusal tests add
 * a second temporary tree beside the home and check that it comes through unchanged.
 */
#include "logic/copy_ops.hpp"

#include <gtest/gtest.h>

#include "logic/backup.hpp"
#include "logic/file_ops_fixtures.hpp"
#include "logic/path_safety.hpp"
#include "support/staging_home.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

using testing::LogRecorder;
using testing::mode_of;
using testing::read_text;
using testing::set_mtime;
using testing::snapshot;
using testing::TempTree;
namespace fs = std::filesystem;

using Home = testing::StagingHome;

// Names directly inside `dir`, sorted because directory iteration has no defined order and the
// tests compare whole lists. It does not descend or follow entries, so a dangling link would still
// be listed; a missing directory throws.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// --- directory replacement -------------------------------------------------------

TEST(CopyConfigDir, BacksUpTheOldDirectoryByteForByteAndInstallsTheStagedOne) {
    Home h;
    h.tree.write("stage/kitty/kitty.conf", "font_size 12\n");
    h.tree.write("stage/kitty/kitty-themes/new.conf", "new\n");
    h.tree.write(".config/kitty/kitty.conf", "font_size 9  # mine\n", 0600);
    h.tree.write(".config/kitty/my-own.conf", "include extra\n");
    h.tree.symlink("my-own.conf", ".config/kitty/link.conf");
    // Set after the last write into the directory, since creating an entry there would move its
    // modification time again.
    set_mtime(h.config / "kitty", 1'650'000'000);
    // Both trees are recorded before the call: afterwards the installed path holds the staged
    // content and the old content sits under the backup's name.
    const auto old_tree = testing::snapshot_below(h.config / "kitty");
    const auto staged = snapshot(h.stage / "kitty");

    const auto backup = copy_ops::copy_config_dir(h.ctx(), "kitty", h.stage, h.config);

    ASSERT_TRUE(backup);
    // The backup is a sibling of the installed directory, in the same configuration root.
    EXPECT_EQ(backup->parent_path(), h.config);
    EXPECT_EQ(testing::snapshot_below(*backup), old_tree);
    EXPECT_EQ(snapshot(h.config / "kitty"), staged);
    // The name given to the backup must be one the lookup recognises, or a later search for the
    // newest backup would miss it.
    EXPECT_EQ(backup::find_most_recent_backup(h.ctx(), h.config / "kitty"), backup);
}

TEST(CopyConfigDir, FreshInstallAndMissingStagedDirectory) {
    Home h;
    h.tree.write("stage/btop/btop.conf", "x\n");
    // With nothing installed yet there is nothing to back up, so the result is empty although the
    // install succeeded.
    EXPECT_FALSE(copy_ops::copy_config_dir(h.ctx(), "btop", h.stage, h.config));
    EXPECT_EQ(read_text(h.config / "btop/btop.conf"), "x\n");
    // Listing the whole configuration root shows that neither a backup nor a temporary directory
    // was left beside btop.
    EXPECT_EQ(entries(h.config), std::vector<std::string>{"btop"});

    // Nothing staged: the installed directory stays as it is, without a backup.
    h.tree.write(".config/cava/config", "mine\n");
    // Taken of the whole root, not just cava, so that a stray backup beside it would show up as a
    // difference too.
    const auto before = snapshot(h.config);
    EXPECT_FALSE(copy_ops::copy_config_dir(h.ctx(), "cava", h.stage, h.config));
    EXPECT_EQ(snapshot(h.config), before);
}

TEST(CopyConfigDir, TwoInstallsInOneMinuteKeepBothBackups) {
    // The numbered name only appears when both backups get the same stamp. The stamp is read
    // before and after the two installs, and a try in which it changed is dropped and repeated
    // with a fresh home, up to three times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Home h;
        const std::string stamp = backup::backup_suffix(h.ctx());
        h.tree.write("stage/hypr/hyprland.conf", "shipped\n");
        h.tree.write(".config/hypr/hyprland.conf", "users own\n");
        const auto first = copy_ops::copy_config_dir(h.ctx(), "hypr", h.stage, h.config);
        // Changes the installed file so the two backups differ in content and each can be matched
        // to the install that made it.
        h.tree.write(".config/hypr/hyprland.conf", "edited after the first install\n");
        const auto second = copy_ops::copy_config_dir(h.ctx(), "hypr", h.stage, h.config);
        if (backup::backup_suffix(h.ctx()) != stamp)
            continue;  // a minute boundary fell inside

        ASSERT_TRUE(first && second);
        EXPECT_NE(*first, *second);
        EXPECT_EQ(read_text(*first / "hyprland.conf"), "users own\n");
        EXPECT_EQ(read_text(*second / "hyprland.conf"), "edited after the first install\n");
        // On a name collision the second backup gets a suffix instead of replacing the first: if
        // the first is called N, the second is N-2.
        EXPECT_EQ(second->filename().string(), first->filename().string() + "-2");
        return;
    }
    // Reached only when all three tries were dropped; without it the test would pass having
    // checked nothing.
    FAIL() << "the minute changed during every attempt";
}

TEST(CopyPhase1Dir, LogsTheBackupAndTheInstall) {
    Home h;
    h.tree.write("stage/rofi/config.rasi", "new\n");
    h.tree.write("stage/swaync/config.json", "{}\n");
    h.tree.write(".config/rofi/config.rasi", "old\n");
    LogRecorder log;

    const auto backup = copy_ops::copy_phase1_dir(h.ctx(log.fn()), "rofi", h.stage, h.config);
    // Two different reasons for an empty result: swaync is staged but was not installed before, so
    // it is installed without a backup; fastfetch is not staged, so nothing happens. Only the log
    // tells them apart, which is why it has a line for swaync and none for fastfetch.
    EXPECT_FALSE(copy_ops::copy_phase1_dir(h.ctx(log.fn()), "swaync", h.stage, h.config));
    EXPECT_FALSE(copy_ops::copy_phase1_dir(h.ctx(log.fn()), "fastfetch", h.stage, h.config));

    ASSERT_TRUE(backup);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"[NOTE] - Backed up rofi to " + backup->string(),
                                        "[OK] - Installed rofi", "[OK] - Installed swaync"}));
    EXPECT_EQ(read_text(*backup / "config.rasi"), "old\n");
}

TEST(CopyTree, RefusesADestinationOutsideHome) {
    Home h;
    h.tree.write("stage/kitty/kitty.conf", "new\n");
    TempTree elsewhere;
    elsewhere.write("kitty/kitty.conf", "keep\n");
    EXPECT_THROW(copy_ops::_copytree(h.ctx(), h.stage / "kitty", elsewhere / "kitty"),
                 path_safety::UnsafePathError);
    // The old content is still there, so the refusal came before the destination was cleared to
    // make room for the copy.
    EXPECT_EQ(read_text(elsewhere / "kitty/kitty.conf"), "keep\n");
}

TEST(CopyTree, ReplacesTheDestinationKeepingLinks) {
    Home h;
    h.tree.write("stage/x/a.conf", "a\n");
    h.tree.symlink("a.conf", "stage/x/b.conf");
    h.tree.write(".config/x/old.conf", "old\n");
    copy_ops::_copytree(h.ctx(), h.stage / "x", h.config / "deeper/x");  // parents created
    // This destination already exists, and old.conf must vanish from it: the copy replaces the
    // directory and does not merge into it.
    copy_ops::_copytree(h.ctx(), h.stage / "x", h.config / "x");
    EXPECT_EQ(entries(h.config / "x"), (std::vector<std::string>{"a.conf", "b.conf"}));
    // The link's text is carried over unchanged, so the relative target now names the a.conf
    // copied next to it, not the staged one.
    EXPECT_EQ(fs::read_symlink(h.config / "x/b.conf"), "a.conf");
    EXPECT_EQ(snapshot(h.config / "deeper/x"), snapshot(h.stage / "x"));
}

// --- rofi -----------------------------------------------------------------------

TEST(RestoreRofi, AddsThemesNeverOverwritesAndBringsBackTheFontFile) {
    // The backup holds one theme of each kind: a private file, one that is also shipped, one in a
    // subdirectory, a dangling link and a link to a regular file. The new rofi tree has its own
    // version of the shared theme and of the font file.
    Home h;
    const fs::path old = h.config / "rofi-backup-1";
    const fs::path rofi = h.config / "rofi";
    h.tree.write(".config/rofi-backup-1/themes/mine.rasi", "users theme\n", 0600);
    h.tree.write(".config/rofi-backup-1/themes/shared.rasi", "old shared\n");
    h.tree.write(".config/rofi-backup-1/themes/sub/inner.rasi", "in a subdirectory\n");
    h.tree.symlink("nowhere.rasi", ".config/rofi-backup-1/themes/dangling.rasi");
    h.tree.symlink("mine.rasi", ".config/rofi-backup-1/themes/linked.rasi");
    h.tree.write(".config/rofi-backup-1/0-shared-fonts.rasi", "font: \"Mine 12\";\n");
    h.tree.write(".config/rofi/themes/shared.rasi", "new shared\n");
    h.tree.write(".config/rofi/0-shared-fonts.rasi", "font: \"Shipped 10\";\n");
    LogRecorder log;

    copy_ops::restore_rofi_from_backup(old, rofi, log.fn());

    // The subdirectory and the dangling link are left out; only entries directly in themes that
    // lead to a regular file come back.
    EXPECT_EQ(entries(rofi / "themes"),
              (std::vector<std::string>{"linked.rasi", "mine.rasi", "shared.rasi"}));
    EXPECT_EQ(read_text(rofi / "themes/mine.rasi"), "users theme\n");
    EXPECT_EQ(mode_of(rofi / "themes/mine.rasi"), 0600u);
    // A linked theme returns as a regular file with its target's content, so it no longer depends
    // on the link.
    EXPECT_FALSE(fs::is_symlink(rofi / "themes/linked.rasi"));
    EXPECT_EQ(read_text(rofi / "themes/linked.rasi"), "users theme\n");
    EXPECT_EQ(read_text(rofi / "themes/shared.rasi"), "new shared\n");
    // The font file follows the opposite rule to the themes: the backup's copy wins over the
    // shipped one.
    EXPECT_EQ(read_text(rofi / "0-shared-fonts.rasi"), "font: \"Mine 12\";\n");
    // Restored themes are not logged; the font file accounts for the only line.
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"[OK] - Restored rofi 0-shared-fonts.rasi from backup"});
}

TEST(RestoreRofi, NothingToTakeLogsNothing) {
    // The backup has neither a themes directory nor a font file. Their absence must be accepted
    // quietly, without an error or a log line.
    Home h;
    h.tree.write(".config/rofi-backup-1/config.rasi", "x\n");
    h.tree.write(".config/rofi/themes/a.rasi", "a\n");
    LogRecorder log;
    copy_ops::restore_rofi_from_backup(h.config / "rofi-backup-1", h.config / "rofi", log.fn());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(entries(h.config / "rofi/themes"), std::vector<std::string>{"a.rasi"});
}

// --- waybar ---------------------------------------------------------------------

// A shipped waybar tree: config links to a shipped layout, style.css to a shipped style.
void ship_waybar(const TempTree& t) {
    // The entries called Shared are the ones tests also create on the user's side with different
    // text, so the content read afterwards tells which side won.
    t.write("stage/waybar/configs/[TOP] Default", "shipped default layout\n");
    t.write("stage/waybar/configs/[TOP] Shared", "shipped shared layout\n");
    // The link text is relative to the waybar directory, so the link resolves in the staging tree
    // and still resolves once the tree is installed elsewhere.
    t.symlink("configs/[TOP] Default", "stage/waybar/config");
    t.write("stage/waybar/style/[Dark] Shipped.css", "shipped dark\n");
    t.write("stage/waybar/style/[Light] Shared.css", "shipped light\n");
    t.symlink("style/[Dark] Shipped.css", "stage/waybar/style.css");
    t.write("stage/waybar/UserModules", "shipped modules\n");
    t.write("stage/waybar/Modules", "shipped modules list\n");
}

TEST(CopyWaybar, FreshInstallMakesNoBackup) {
    Home h;
    ship_waybar(h.tree);
    LogRecorder log;
    copy_ops::copy_waybar_with_merge(h.ctx(log.fn()), h.stage, h.config);
    // Without an old waybar there is nothing to merge, so the line lacks the "(merged from
    // backup)" ending.
    EXPECT_EQ(log.lines, std::vector<std::string>{"[OK] - Installed waybar"});
    EXPECT_EQ(entries(h.config), std::vector<std::string>{"waybar"});
    EXPECT_EQ(snapshot(h.config / "waybar"), snapshot(h.stage / "waybar"));
}

TEST(CopyWaybar, MissingSourceDoesNothing) {
    // No waybar is staged here, so the installed one must be neither backed up nor removed.
    Home h;
    h.tree.write(".config/waybar/config", "mine\n");
    const auto before = snapshot(h.config);
    LogRecorder log;
    copy_ops::copy_waybar_with_merge(h.ctx(log.fn()), h.stage, h.config);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(snapshot(h.config), before);
}

TEST(CopyWaybar, ReplacementMergesTheUsersMaterialBack) {
    Home h;
    ship_waybar(h.tree);
    // The user's waybar: config links to a layout only the user has; style.css is a
    // regular file; user-only layout and style; edited shipped ones; own UserModules.
    h.tree.write(".config/waybar/configs/[TOP] Mine", "users own layout\n", 0600);
    h.tree.write(".config/waybar/configs/[TOP] Shared", "users edit of shared\n");
    // Layouts are brought back from subdirectories as well, unlike rofi themes, where a
    // subdirectory is skipped.
    h.tree.write(".config/waybar/configs/sub/[BOT] Nested", "nested layout\n");
    h.tree.symlink("configs/[TOP] Mine", ".config/waybar/config");
    h.tree.write(".config/waybar/style.css", "users plain style\n");
    h.tree.write(".config/waybar/style/[Mine] Own.css", "users own style\n");
    h.tree.write(".config/waybar/style/[Light] Shared.css", "users edit of light\n");
    h.tree.write(".config/waybar/UserModules", "users modules\n", 0640);
    const auto old_tree = testing::snapshot_below(h.config / "waybar");
    LogRecorder log;

    copy_ops::copy_waybar_with_merge(h.ctx(log.fn()), h.stage, h.config);

    const auto backup = backup::find_most_recent_backup(h.ctx(), h.config / "waybar");
    ASSERT_TRUE(backup);
    EXPECT_EQ(testing::snapshot_below(*backup), old_tree);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"[NOTE] - Backed up waybar to " + backup->string(),
                                        "[OK] - Installed waybar (merged from backup)"}));
    const fs::path w = h.config / "waybar";
    // The layout chosen through the link comes back as a regular file with its content.
    EXPECT_FALSE(fs::is_symlink(w / "config"));
    EXPECT_EQ(read_text(w / "config"), "users own layout\n");
    // The mode comes from the layout the link led to, which was written with 0600.
    EXPECT_EQ(mode_of(w / "config"), 0600u);
    // style.css was not a link: it stays as shipped.
    EXPECT_TRUE(fs::is_symlink(w / "style.css"));
    EXPECT_EQ(read_text(w / "style.css"), "shipped dark\n");
    // User-only layouts and styles come back, shipped ones are not replaced.
    EXPECT_EQ(read_text(w / "configs/[TOP] Mine"), "users own layout\n");
    EXPECT_EQ(read_text(w / "configs/sub/[BOT] Nested"), "nested layout\n");
    // For a name present on both sides the shipped file stays, and the user's edit survives only
    // in the backup.
    EXPECT_EQ(read_text(w / "configs/[TOP] Shared"), "shipped shared layout\n");
    EXPECT_EQ(read_text(w / "style/[Mine] Own.css"), "users own style\n");
    EXPECT_EQ(read_text(w / "style/[Light] Shared.css"), "shipped light\n");
    // UserModules is shipped too, yet here the user's version replaces it, unlike layouts and
    // styles of the same name.
    EXPECT_EQ(read_text(w / "UserModules"), "users modules\n");
    EXPECT_EQ(read_text(w / "Modules"), "shipped modules list\n");
}

TEST(CopyWaybar, LinkChoicesTable) {
    struct Case {
        const char* what;
        std::string link_text;  // the backup's config link ("" = regular file, "/abs" =
                                // absolute link to the installed configs/[TOP] Shared)
        std::string expected;   // content of the new config
        bool stays_link;        // the new config is still the shipped link
    };
    // Where a link leads depends on its text. A relative "configs/[TOP] Shared" is read inside the
    // backup and finds the user's edit; an absolute path names the installed waybar, which by then
    // is the new tree, and finds the shipped text. Only a link that leads to a regular file
    // replaces the shipped config.
    const std::vector<Case> cases = {
        {"relative link into the backup's own copy", "configs/[TOP] Shared",
         "users edit of shared\n", false},
        {"absolute link into waybar resolves in the new tree", "/abs", "shipped shared layout\n",
         false},
        {"dangling link is skipped", "configs/[TOP] Gone", "shipped default layout\n", true},
        {"link to a directory leaves the shipped entry", "configs", "shipped default layout\n",
         true},
        {"regular file leaves the shipped entry", "", "shipped default layout\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Home h;
        ship_waybar(h.tree);
        // Present in every case, so that the backup's Shared layout and the shipped one differ and
        // the content shows which was read.
        h.tree.write(".config/waybar/configs/[TOP] Shared", "users edit of shared\n");
        if (c.link_text.empty())
            h.tree.write(".config/waybar/config", "users plain config\n");
        else {
            std::string text = c.link_text;
            // The absolute path depends on this case's temporary home, so it can only be filled in
            // here and not in the table.
            if (text == "/abs")
                text = (h.config / "waybar/configs/[TOP] Shared").string();
            h.tree.symlink(text, ".config/waybar/config");
        }
        LogRecorder log;
        copy_ops::copy_waybar_with_merge(h.ctx(log.fn()), h.stage, h.config);
        EXPECT_EQ(read_text(h.config / "waybar/config"), c.expected);
        // Reading follows links, so the content check alone could not tell the shipped link from a
        // regular file with the same text.
        EXPECT_EQ(fs::is_symlink(h.config / "waybar/config"), c.stays_link);
    }
}

// The replacement removes a whole tree, so its destination passes the path guard: a
// configuration root outside HOME is refused before anything is copied or removed.
TEST(CopyWaybar, ReplacementPassesTheGuard) {
    Home h;
    ship_waybar(h.tree);
    TempTree outside;
    outside.write("waybar/config", "precious\n");
    const auto before = snapshot(outside.root());
    LogRecorder log;
    // The context belongs to one home while the configuration root lies in another temporary tree,
    // so the destination is outside the home the guard checks against.
    EXPECT_THROW(copy_ops::copy_waybar_with_merge(h.ctx(log.fn()), h.stage, outside.root()),
                 path_safety::UnsafePathError);
    EXPECT_EQ(snapshot(outside.root()), before);  // no backup, nothing removed
    EXPECT_TRUE(log.lines.empty());
}

TEST(CopyWaybar, WaybarLinkedOutsideHomeIsRefused) {
    Home h;
    ship_waybar(h.tree);
    TempTree shared;
    shared.write("waybar/config", "shared system config\n");
    // The path itself lies inside the home; only its target is outside. The guard therefore has to
    // judge where the link leads, not just how the path is spelled.
    fs::create_directory_symlink(shared / "waybar", h.config / "waybar");
    const auto before = snapshot(shared.root());
    LogRecorder log;
    EXPECT_THROW(copy_ops::copy_waybar_with_merge(h.ctx(log.fn()), h.stage, h.config),
                 path_safety::UnsafePathError);
    EXPECT_EQ(snapshot(shared.root()), before);
    // The refusal also leaves the user's link in place, neither renamed to a backup nor replaced.
    EXPECT_TRUE(fs::is_symlink(h.config / "waybar"));
}

// --- single files -----------------------------------------------------------------

TEST(InstallFile, GivesExactlyTheRequestedMode) {
    // `mode` is empty when the call is to leave the mode out; `expected` is then the default,
    // 0644.
    struct Case {
        int source_mode;
        std::optional<mode_t> mode;
        mode_t expected;
    };
    // The source's mode never shows through: 0755 and 0600 both end as 0644 by default, and 0640
    // with 0755 requested ends as 0755.
    for (const Case& c : std::vector<Case>{{0755, std::nullopt, 0644},
                                           {0600, std::nullopt, 0644},
                                           {0644, 0600, 0600},
                                           {0640, 0755, 0755}}) {
        // The trace prints the mode in decimal, so a failure in the 0755 case is labelled 493.
        SCOPED_TRACE(c.source_mode);
        Home h;
        const fs::path src = h.tree.write("stage/ghostty/config", "theme = dark\n", c.source_mode);
        // Neither ghostty nor deeper exists in the configuration root yet, so the call has to
        // create the parent directories.
        const fs::path dst = h.config / "ghostty/deeper/config";
        // Two separate calls, so that the default mode is exercised by really omitting the
        // argument.
        if (c.mode)
            copy_ops::install_file(h.ctx(), src, dst, *c.mode);
        else
            copy_ops::install_file(h.ctx(), src, dst);
        EXPECT_EQ(read_text(dst), "theme = dark\n");
        EXPECT_EQ(mode_of(dst), c.expected);
    }
}

TEST(InstallFile, FollowsLinksAndOverwrites) {
    Home h;
    h.tree.write("stage/real", "content\n");
    const fs::path src = h.tree.symlink("real", "stage/link");
    h.tree.write(".config/wezterm.lua", "old\n", 0600);
    copy_ops::install_file(h.ctx(), src, h.config / "wezterm.lua");
    EXPECT_FALSE(fs::is_symlink(h.config / "wezterm.lua"));
    EXPECT_EQ(read_text(h.config / "wezterm.lua"), "content\n");
    // The replaced file had 0600; the default mode applies to an overwrite as well, so the old
    // mode is not kept.
    EXPECT_EQ(mode_of(h.config / "wezterm.lua"), 0644u);
    // A missing source is reported by an exception and not passed over, unlike a missing staged
    // directory in the directory copies.
    EXPECT_THROW(copy_ops::install_file(h.ctx(), h.stage / "missing", h.config / "x"),
                 std::exception);
}

}  // namespace
}  // namespace velmora
