/*
 * Checks the cleanup that removes lines from the user's Hyprland config files when the base config
 * already holds them. A version gate decides whether cleanup runs, then three base and user file
 * pairs are compared, each through a pattern that selects which lines may count as duplicates. A
 * changed user file is first saved under a dupfix name, so the tests look at the rewritten file,
 * the saved copy and the log together. The tests build their files in a temporary tree, and the
 * helpers for path naming and trimming are also tested directly.
 */
#include "logic/dedupe.hpp"

#include <gtest/gtest.h>

#include "logic/file_ops_fixtures.hpp"
#include "support/fake_host.hpp"
#include "support/test_env.hpp"
#include "text/files.hpp"

namespace velmora {
namespace {

using testing::LogRecorder;
using testing::mode_of;
using testing::read_text;
using testing::snapshot;
using testing::TempTree;
namespace fs = std::filesystem;

// The exact gate line for 2.3.19. It is logged even when no duplicates are found, so a run with
// nothing to do yields just this line.
const std::string kRun =
    "[INFO] Running UserConfigs duplicate cleanup for detected version v2.3.19 (<= 2.3.19).";

// Names of the dupfix copies in `dir`.
std::vector<std::string> dupfix_copies(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".backup-dupfix-") != std::string::npos)
            out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Both sides of the version limit run against the same pair of files, one duplicate line and one
// line of the user's own, so that only the version can change the result.
TEST(DedupeCleanup, VersionGate) {
    struct Case {
        std::optional<std::string> version;
        std::vector<std::string> log;
        bool cleaned;
    };
    const std::string skip = "[INFO] Skipping UserConfigs duplicate cleanup for detected version ";
    const std::string run = "[INFO] Running UserConfigs duplicate cleanup for detected version ";
    // 2.3.19 and 2.3.20 sit on either side of the limit. An absent or empty version does nothing
    // and logs nothing, while text that is no version at all falls on the running side and is
    // cleaned like an old one.
    const std::vector<Case> cases = {
        {std::nullopt, {}, false},
        {"", {}, false},
        {"2.3.20", {skip + "v2.3.20 (>= 2.3.20)."}, false},
        {"2.4.0", {skip + "v2.4.0 (>= 2.3.20)."}, false},
        {"2.3.19",
         {run + "v2.3.19 (<= 2.3.19).",
          "[NOTE] - Removed duplicate Startup_Apps entries matching base config."},
         true},
        {"1.0.0",
         {run + "v1.0.0 (<= 2.3.19).",
          "[NOTE] - Removed duplicate Startup_Apps entries matching base config."},
         true},
        {"not-a-version",
         {run + "vnot-a-version (<= 2.3.19).",
          "[NOTE] - Removed duplicate Startup_Apps entries matching base config."},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.value_or("<absent>"));
        TempTree t;
        t.write("hypr/configs/Startup_Apps.conf", "exec-once = waybar\n");
        t.write("hypr/UserConfigs/Startup_Apps.conf", "exec-once = waybar\nexec-once = mine\n");
        LogRecorder log;
        dedupe::cleanup_duplicate_userconfigs(c.version, log.fn(), t / "hypr");
        EXPECT_EQ(log.lines, c.log);
        EXPECT_EQ(read_text(t / "hypr/UserConfigs/Startup_Apps.conf"),
                  c.cleaned ? "exec-once = mine\n" : "exec-once = waybar\nexec-once = mine\n");
        // A copy is made only when the file is rewritten, so a skipped version must leave none
        // behind.
        EXPECT_EQ(dupfix_copies(t / "hypr/UserConfigs").size(), c.cleaned ? 1u : 0u);
    }
}

// Drives the strip step directly, without the version gate, one base and user text per case. Each
// case either rewrites the file with a copy and one log line, or leaves no trace at all.
TEST(DedupeStrip, WhichLinesGoAndWhichStay) {
    struct Case {
        const char* what;
        // Index into the patterns array below; the order of the two must stay in step.
        int pair;  // 0 startup, 1 window rules, 2 key bindings
        std::string base;
        std::string user;
        // Since an empty string is taken as unchanged, a case cannot ask for an empty file. A
        // fully duplicated file is expected to be a single line feed instead.
        std::string expected;  // "" = unchanged
    };
    // For example, the first case trims "  \texec-once = waybar \t" to "exec-once = waybar", finds
    // it in the base and drops it, while swaync stays. "exec-once=waybar" is kept because spacing
    // inside the line is compared as written. Kept lines are not trimmed, but a rewrite turns CR
    // LF into LF throughout the file.
    const std::vector<Case> cases = {
        {"trimmed comparison: blanks and tabs around do not matter", 0, "exec-once = waybar\n",
         "  \texec-once = waybar \t\nexec-once = swaync\n", "exec-once = swaync\n"},
        {"inner spacing matters", 0, "exec-once = waybar\n", "exec-once=waybar\n", ""},
        {"commented entries never match", 0, "# exec-once = waybar\nexec-once = waybar\n",
         "# exec-once = waybar\n#exec-once = waybar\n", ""},
        {"a line equal to a base comment stays", 0, "# my note\nexec-once = a\n", "# my note\n",
         ""},
        {"repeats inside the user file all go, other lines keep their form", 0, "exec-once = a\n",
         "exec-once = a\n  keep   this  \nexec-once = a\n\texec-once = a\n", "  keep   this  \n"},
        {"everything duplicated leaves a single line feed", 0, "exec-once = a\nexec-once = b\n",
         "exec-once = b\nexec-once = a", "\n"},
        {"windowrule and layerrule match, windowrulev2 never", 1,
         "windowrule = float, pavucontrol\nlayerrule = blur, rofi\n"
         "windowrulev2 = float, class:^(x)$\n",
         "windowrule = float, pavucontrol\nlayerrule = blur, rofi\n"
         "windowrulev2 = float, class:^(x)$\n",
         "windowrulev2 = float, class:^(x)$\n"},
        {"every bind variant matches", 2,
         "bind = SUPER, Q, killactive\nbinde = , XF86AudioRaiseVolume, exec, up\n"
         "bindl = , switch, exec, lid\nbindm = SUPER, mouse:272, movewindow\n"
         "bindr = SUPER, SUPER_L, exec, rofi\n",
         "bindr = SUPER, SUPER_L, exec, rofi\nbind = SUPER, Q, killactive\n"
         "bindm = SUPER, mouse:272, movewindow\nbindl = , switch, exec, lid\n"
         "binde = , XF86AudioRaiseVolume, exec, up\nbind = SUPER, T, exec, kitty\n",
         "bind = SUPER, T, exec, kitty\n"},
        {"upper-case letters after bind do not match", 2, "bindE = a\n", "bindE = a\n", ""},
        {"entries of another kind are not compared", 0, "bind = a\n", "bind = a\n", ""},
        {"CR LF input comes back with LF endings", 0, "exec-once = a\r\n",
         "exec-once = a\r\nexec-once = b\r\n# note\r\n", "exec-once = b\n# note\n"},
        {"unicode white space counts as blank", 0, "exec-once = a\n",
         "\u3000exec-once = a\u00a0\nexec-once = b", "exec-once = b\n"},
    };
    // The anchor with optional blanks keeps commented lines out. After windowrule only blanks and
    // "=" may follow, so windowrulev2 cannot match, and [a-z]* accepts binde or bindm but not
    // bindE.
    static const char* patterns[] = {R"(^\s*exec-once\s*=)", R"(^\s*(windowrule|layerrule)\s*=)",
                                     R"(^\s*bind[a-z]*\s*=)"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        const fs::path base = t.write("configs/base.conf", c.base);
        // An explicit 0640 lets the checks below show that both the rewritten file and its copy
        // carry the user file's mode.
        const fs::path user = t.write("UserConfigs/user.conf", c.user, 0640);
        LogRecorder log;
        dedupe::_strip_duplicates_from_file(base, user, text::Regex(patterns[c.pair]), log.fn(),
                                            "Desc");
        const auto copies = dupfix_copies(t / "UserConfigs");
        if (c.expected.empty()) {
            // Without a duplicate the file must not be written at all, otherwise its line endings
            // could be normalised for nothing.
            EXPECT_EQ(text::read_file_bytes(user), c.user);  // bytes kept
            EXPECT_TRUE(copies.empty());
            EXPECT_TRUE(log.lines.empty());
            continue;
        }
        EXPECT_EQ(text::read_file_bytes(user), c.expected);
        EXPECT_EQ(mode_of(user), 0640u);
        ASSERT_EQ(copies.size(), 1u);
        // The copy holds the text from before the rewrite, including any CR LF endings and a
        // missing final line feed.
        EXPECT_EQ(text::read_file_bytes(t / "UserConfigs" / copies[0]), c.user);
        EXPECT_EQ(mode_of(t / "UserConfigs" / copies[0]), 0640u);
        EXPECT_EQ(log.lines, std::vector<std::string>{
                                 "[NOTE] - Removed duplicate Desc entries matching base config."});
    }
}

TEST(DedupeStrip, BackupNameCarriesTheDateAndTime) {
    TempTree t;
    const fs::path base = t.write("configs/Keybinds.conf", "bind = a\n");
    const fs::path user = t.write("UserConfigs/UserKeybinds.conf", "bind = a\n");
    LogRecorder log;
    dedupe::_strip_duplicates_from_file(base, user, text::Regex(R"(^\s*bind[a-z]*\s*=)"), log.fn(),
                                        "UserKeybinds");
    const auto copies = dupfix_copies(t / "UserConfigs");
    ASSERT_EQ(copies.size(), 1u);
    // The stamp comes from the running clock, so only its shape is tested: eight digits starting
    // with 20, a hyphen, then six digits, as in 20260315-101112. A full match also rules out a
    // collision suffix such as -2.
    static const text::Regex name(R"(UserKeybinds\.conf\.backup-dupfix-20\d{6}-\d{6})");
    EXPECT_TRUE(name.fullmatch(copies[0])) << copies[0];
}

// An earlier copy of the same second is never overwritten.
TEST(DedupeStrip, BackupNamesNeverCollide) {
    TempTree t;
    const fs::path user = t.write("UserConfigs/UserKeybinds.conf", "x\n");
    // Passing the stamp in makes the name predictable. With no such file present the plain name is
    // returned; once it exists, the same call yields the name ending in -2.
    EXPECT_EQ(dedupe::_dupfix_backup_path(user, "20260315-101112"),
              t / "UserConfigs/UserKeybinds.conf.backup-dupfix-20260315-101112");
    t.write("UserConfigs/UserKeybinds.conf.backup-dupfix-20260315-101112", "earlier\n");
    EXPECT_EQ(dedupe::_dupfix_backup_path(user, "20260315-101112"),
              t / "UserConfigs/UserKeybinds.conf.backup-dupfix-20260315-101112-2");
}

// Cleanup has to be repeatable: the second run still passes the gate but finds no duplicates. Note
// that the base Keybinds.conf is paired with UserKeybinds.conf, while the other two pairs share
// one file name.
TEST(DedupeCleanup, AllThreePairsAndASecondRunFindsNothing) {
    TempTree t;
    t.write("hypr/configs/Startup_Apps.conf", "exec-once = waybar\n");
    t.write("hypr/configs/WindowRules.conf", "windowrule = float, x\n");
    t.write("hypr/configs/Keybinds.conf", "bind = SUPER, Q, killactive\n");
    t.write("hypr/UserConfigs/Startup_Apps.conf", "exec-once = waybar\nexec-once = mine\n");
    t.write("hypr/UserConfigs/WindowRules.conf", "windowrule = float, x\n");
    t.write("hypr/UserConfigs/UserKeybinds.conf", "bind = SUPER, Q, killactive\nbind = a\n");
    LogRecorder log;
    dedupe::cleanup_duplicate_userconfigs("2.3.19", log.fn(), t / "hypr");
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  kRun, "[NOTE] - Removed duplicate Startup_Apps entries matching base config.",
                  "[NOTE] - Removed duplicate WindowRules entries matching base config.",
                  "[NOTE] - Removed duplicate UserKeybinds entries matching base config."}));
    // Its only line was a duplicate, so just the line feed remains.
    EXPECT_EQ(read_text(t / "hypr/UserConfigs/WindowRules.conf"), "\n");
    EXPECT_EQ(read_text(t / "hypr/UserConfigs/UserKeybinds.conf"), "bind = a\n");
    EXPECT_EQ(dupfix_copies(t / "hypr/UserConfigs").size(), 3u);

    // Taken after the first run, so it includes the three copies; a second run that rewrote a file
    // or added a fourth copy would differ.
    const auto after_first = snapshot(t / "hypr");
    log.lines.clear();
    dedupe::cleanup_duplicate_userconfigs("2.3.19", log.fn(), t / "hypr");
    EXPECT_EQ(log.lines, std::vector<std::string>{kRun});
    EXPECT_EQ(snapshot(t / "hypr"), after_first);
}

// Each pair is broken in its own way: no user file, no base file, and a directory where the base
// file should be. None of them may raise an error or stop the pairs after it.
TEST(DedupeCleanup, AMissingFileSkipsOnlyItsPair) {
    TempTree t;
    t.write("hypr/configs/Startup_Apps.conf", "exec-once = a\n");      // user file missing
    t.write("hypr/UserConfigs/WindowRules.conf", "windowrule = a\n");  // base file missing
    t.mkdir("hypr/configs/Keybinds.conf");                             // not a regular file
    t.write("hypr/UserConfigs/UserKeybinds.conf", "bind = a\n");
    t.write("hypr/configs/Keybinds.conf.real", "bind = a\n");
    LogRecorder log;
    dedupe::cleanup_duplicate_userconfigs("2.3.0", log.fn(), t / "hypr");
    // The one line is the version gate's; skipped pairs are not reported.
    EXPECT_EQ(log.lines.size(), 1u);

    // With the key bindings base present the third pair runs after the skipped ones.
    fs::remove(t / "hypr/configs/Keybinds.conf");
    // The directory had to be removed first, because a file cannot be renamed over a directory.
    fs::rename(t / "hypr/configs/Keybinds.conf.real", t / "hypr/configs/Keybinds.conf");
    log.lines.clear();
    dedupe::cleanup_duplicate_userconfigs("2.3.0", log.fn(), t / "hypr");
    EXPECT_EQ(log.lines.back(),
              "[NOTE] - Removed duplicate UserKeybinds entries matching base config.");
    // The user file without a base is still untouched after both runs.
    EXPECT_EQ(read_text(t / "hypr/UserConfigs/WindowRules.conf"), "windowrule = a\n");
}

// With the config directory pointed at xdg, the cleanup must still work on .config/hypr under the
// home directory.
TEST(DedupeCleanup, DefaultHyprDirectoryIsUnderHomeNotXdgConfigHome) {
    TempTree t;
    testing::FakeHost host(t.root());
    host.config = t / "xdg";
    // Both trees get the same duplicate, so whichever file changes shows which directory was used.
    for (const char* root : {".config", "xdg"}) {
        t.write(std::string(root) + "/hypr/configs/Startup_Apps.conf", "exec-once = a\n");
        t.write(std::string(root) + "/hypr/UserConfigs/Startup_Apps.conf", "exec-once = a\n");
    }
    LogRecorder log;
    // This overload takes the context first, and the empty last argument makes it choose the
    // default directory.
    dedupe::cleanup_duplicate_userconfigs(context_on(host, {}, {.log = log.fn()}), "2.3.10",
                                          std::nullopt);
    EXPECT_EQ(read_text(t / ".config/hypr/UserConfigs/Startup_Apps.conf"), "\n");
    EXPECT_EQ(read_text(t / "xdg/hypr/UserConfigs/Startup_Apps.conf"), "exec-once = a\n");
}

TEST(DedupeTrim, UsesTheUnicodeWhiteSpaceSet) {
    // Blanks go from both ends, including the no-break space U+00A0 and the em space U+2003, while
    // the space between x and y stays.
    EXPECT_EQ(dedupe::_trim(" \t\u00a0x y\u2003\r\n"), "x y");
    EXPECT_EQ(dedupe::_trim(""), "");
}

}  // namespace
}  // namespace velmora
