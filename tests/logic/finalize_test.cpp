// Post-copy finalisation on a fake host over a throwaway home: script modes, rofi theme
// links, waybar links, the initial wallpaper, the SDDM steps (a fake sudo script the host
// runs for real, running the real sed and grep on a temporary theme root), backup pruning
// and the wallust run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "logic/orchestrator.hpp"
#include "support/fake_host.hpp"
#include "support/file_mode.hpp"
#include "support/install_config.hpp"
#include "support/log_lines.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using orchestrator::InstallerOrchestrator;
using testing::FakeBin;
using testing::FakeHost;
using testing::has_line;
using testing::mode_of;
using testing::read_text;
using testing::TempTree;

// A set makes the comparison independent of the order in which the directory is read. Entries are
// taken by name without following them, so links count like files and directories.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// sudo that runs its command (we are root or the test user owns the files).
const char* kPasswordlessSudo = R"(echo "$*" >> "$(dirname "$0")/sudo.calls"
while [ $# -gt 0 ]; do
  case "$1" in -n|-S) shift ;; -v) exit 0 ;; *) break ;; esac
done
exec "$@")";
// sudo that always wants a password.
const char* kPasswordSudo = R"(echo "$*" >> "$(dirname "$0")/sudo.calls"
echo "sudo: a password is required"
exit 1)";

struct Finalize {
    // Under the process's home, the path guard's reference.
    TempTree tree{TempTree::Under::home};
    FakeBin bin{FakeBin::Placement::off_path};
    // The host's home is the tree itself, so its <home>/.config is the same directory as
    // `cfg_root` below. The later members are built from `tree` and from each other, which fixes
    // their order of declaration.
    FakeHost host{tree.root()};
    fs::path repo = tree / "repo";
    fs::path cfg_root = tree / ".config";
    fs::path hypr = cfg_root / "hypr";
    fs::path current = hypr / "wallpaper_effects" / ".wallpaper_current";
    fs::path sddm = tree / "sddm";
    // Built on the default host first; the constructor body then points it at the fake one, before
    // any step can run.
    InstallerOrchestrator orch{default_host(), repo};
    std::vector<std::string> lines;
    std::vector<std::string> questions;
    // The callback holds this object's address, so a fixture must stay where it was built: a copy
    // would still log into the original's `lines`.
    LogFn log = [this](const std::string& m) { lines.push_back(m); };
    InstallConfig cfg = testing::install_config();

    // The chassis goes into the hostnamectl output that selects the waybar layouts, and
    // xdg-user-dir answers with a directory in the tree. A test that needs another sudo overwrites
    // the script after construction, which works because scripts are looked up when run.
    explicit Finalize(const std::string& chassis = "desktop") {
        bin.add("hostnamectl", "echo '  Chassis: " + chassis + "'");
        bin.add("xdg-user-dir", "echo '" + (tree / "Pictures").string() + "'");
        bin.add("sudo", kPasswordlessSudo);
        host.run_scripts_from(bin);
        orch.host = &host;
        fs::create_directories(hypr);
        fs::create_directories(sddm);
        // Without this redirection the SDDM steps would work on the themes of the real machine, as
        // the fake sudo really executes cp and sed.
        orch.sddm_themes_root = sddm;
    }
    // Every question is recorded before it is answered, so a test can tell "asked and declined"
    // from "not asked". The default answer is no.
    void run(std::optional<bool> confirm_answer = false) {
        PromptConfirmFn confirm = [this, confirm_answer](const std::string& m, const std::string&,
                                                         const std::string&, bool) {
            questions.push_back(m);
            return *confirm_answer;
        };
        // Only the finalisation is run, not the copy before it. The settings are read here, so a
        // test changes `cfg` and its files before calling run().
        orch._finalize_post_copy(orch._context(cfg, {.log = log, .prompt_confirm = confirm}),
                                 cfg_root);
    }
    std::vector<std::string> sudo_calls() const { return bin.calls("sudo"); }
    // Looks for a piece of text in the logged argument lines. Both sudo scripts write that log
    // before doing anything else, so a match means the command was attempted, even when sudo then
    // refused it.
    bool sudo_ran(const std::string& needle) const {
        for (const std::string& c : sudo_calls())
            if (c.find(needle) != std::string::npos)
                return true;
        return false;
    }
};

TEST(Finalize, ScriptsBecomeExecutableDespiteADanglingLink) {
    Finalize f;
    f.tree.write(".config/hypr/scripts/a.sh", "", 0644);
    f.tree.write(".config/hypr/scripts/z.sh", "", 0600);
    // The link's name sorts between the two scripts. Changing its mode cannot succeed because the
    // target is missing, and neither neighbour may be skipped on that account.
    f.tree.symlink("/nowhere/at/all", ".config/hypr/scripts/m-dangling.sh");
    f.tree.write(".config/hypr/scripts/lib/inner.sh", "", 0644);  // not recursive
    fs::permissions(f.hypr / "scripts/lib", fs::perms(0700));
    f.tree.write(".config/hypr/UserScripts/u.sh", "", 0640);
    f.tree.write(".config/hypr/initial-boot.sh", "", 0644);
    f.tree.write(".config/hypr/other.sh", "", 0644);
    f.run();
    // Execute permission is added for owner, group and others while the remaining bits stay: 0644
    // becomes 0755, 0600 becomes 0711 and 0640 becomes 0751. The directory `lib` matches as an
    // entry too, going from 0700 to 0711, but the script inside it is left at 0644.
    EXPECT_EQ(mode_of(f.hypr / "scripts/a.sh"), 0755u);
    EXPECT_EQ(mode_of(f.hypr / "scripts/z.sh"), 0711u);
    EXPECT_EQ(mode_of(f.hypr / "scripts/lib"), 0711u);
    EXPECT_EQ(mode_of(f.hypr / "scripts/lib/inner.sh"), 0644u);
    EXPECT_EQ(mode_of(f.hypr / "UserScripts/u.sh"), 0751u);
    EXPECT_EQ(mode_of(f.hypr / "initial-boot.sh"), 0755u);
    EXPECT_EQ(mode_of(f.hypr / "other.sh"), 0644u);
}

TEST(Finalize, RofiThemeLinks) {
    Finalize f;
    f.host.data = f.tree / "data";
    const fs::path themes = f.cfg_root / "rofi/themes";
    const fs::path links = f.tree / "data/rofi/themes";
    f.tree.write(".config/rofi/themes/a.rasi", "a");
    f.tree.write(".config/rofi/themes/b.rasi", "b");
    f.tree.write(".config/rofi/themes/c.rasi", "c");
    // The link directory starts with one obstacle of each kind. The stale file and the dangling
    // link give way to new links, the real directory stays, and a theme with no counterpart in the
    // configuration is left alone.
    f.tree.write("data/rofi/themes/a.rasi", "stale copy");
    f.tree.symlink("/nowhere", "data/rofi/themes/c.rasi");
    f.tree.write("data/rofi/themes/b.rasi/keep", "a real directory is in the way");
    f.tree.write("data/rofi/themes/mine.rasi", "mine");
    f.run();
    for (const char* name : {"a.rasi", "c.rasi"}) {
        ASSERT_TRUE(fs::is_symlink(links / name)) << name;
        EXPECT_EQ(fs::read_symlink(links / name), themes / name);  // absolute target
    }
    // The status is taken without following links, so a link that leads to a directory would not
    // pass for the real one.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(links / "b.rasi")));
    EXPECT_EQ(read_text(links / "mine.rasi"), "mine");
}

TEST(Finalize, EmptyRofiThemesLeaveADanglingPlaceholderLink) {
    Finalize f;  // the default data directory: links under ~/.local/share
    // An existing but empty themes directory is the trigger for the placeholder; the next test
    // leaves the directory out and expects no link at all.
    fs::create_directories(f.cfg_root / "rofi/themes");
    f.run();
    const fs::path link = f.tree / ".local/share/rofi/themes/dummy.rasi";
    EXPECT_TRUE(fs::is_empty(f.cfg_root / "rofi/themes"));
    // These checks belong together: is_symlink looks at the link itself, while exists follows it,
    // so true and then false means the link is there and its target is not.
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), f.cfg_root / "rofi/themes/dummy.rasi");
    EXPECT_FALSE(fs::exists(link));
}

TEST(Finalize, RofiLinkDirectoryIsMadeEvenWithoutThemes) {
    Finalize f;
    f.run();
    EXPECT_TRUE(fs::is_directory(f.tree / ".local/share/rofi/themes"));
    EXPECT_TRUE(fs::is_empty(f.tree / ".local/share/rofi/themes"));
}

struct WaybarCase {
    std::string chassis;
    bool config_is_file;
    std::string want_config;  // link target name under configs, or "<file>"
    std::set<std::string> want_configs;
};

TEST(Finalize, WaybarLinksAndTheOtherChassisLayouts) {
    // The ten names probe the limits of the clean-up. A desktop loses four: both plain bracketed
    // laptop layouts and their old v1 and v4 copies. A laptop loses three: the two bracketed
    // desktop layouts and the old v3 copy. The unbracketed names and the old v9 copy survive on
    // either.
    const std::set<std::string> all = {"TOP-Default",
                                       "TOP-Default-Laptop",
                                       "[TOP] Default",
                                       "[BOT] Default",
                                       "[TOP] Default (old v3)",
                                       "[TOP] Default Laptop",
                                       "[BOT] Default Laptop",
                                       "[TOP] Default Laptop (old v1)",
                                       "[TOP] Default Laptop (old v4)",
                                       "[TOP] Default Laptop (old v9)"};
    const WaybarCase cases[] = {
        {"desktop",
         false,
         "TOP-Default",
         {"TOP-Default", "TOP-Default-Laptop", "[TOP] Default", "[BOT] Default",
          "[TOP] Default (old v3)", "[TOP] Default Laptop (old v9)"}},
        {"laptop",
         false,
         "TOP-Default-Laptop",
         {"TOP-Default", "TOP-Default-Laptop", "[TOP] Default Laptop", "[BOT] Default Laptop",
          "[TOP] Default Laptop (old v1)", "[TOP] Default Laptop (old v4)",
          "[TOP] Default Laptop (old v9)"}},
        {"vm",
         true,
         "<file>",  // anything but a desktop counts as a laptop
         {"TOP-Default", "TOP-Default-Laptop", "[TOP] Default Laptop", "[BOT] Default Laptop",
          "[TOP] Default Laptop (old v1)", "[TOP] Default Laptop (old v4)",
          "[TOP] Default Laptop (old v9)"}},
    };
    for (const WaybarCase& c : cases) {
        // A fresh fixture for each case, since the run deletes layouts and replaces links.
        Finalize f(c.chassis);
        const fs::path waybar = f.cfg_root / "waybar";
        for (const std::string& name : all) {
            // Directories, files and a link to a directory alike.
            if (name == "[BOT] Default" || name == "[BOT] Default Laptop")
                f.tree.write(".config/waybar/configs/" + name, "layout");
            else if (name == "[TOP] Default Laptop (old v4)")
                f.tree.symlink(f.tree / "outside", ".config/waybar/configs/" + name);
            else
                f.tree.write(".config/waybar/configs/" + name + "/x", "layout");
        }
        // On a desktop the old v4 entry is removed, and it is a link to this directory. Removal
        // must take the link and not go through it.
        f.tree.write("outside/keep", "a link's target is never emptied");
        f.tree.write(".config/waybar/style/Extra-Prismatic-Glow.css", "css");
        // A plain file is the user's own layout and must survive. A link is replaced, here one
        // with a relative target that the laptop clean-up itself deletes, so leaving it unchanged
        // would break the bar's configuration.
        if (c.config_is_file)
            f.tree.write(".config/waybar/config", "user layout");
        else
            f.tree.symlink("configs/[TOP] Default", ".config/waybar/config");
        // The style link dangles at first, so replacing it must not depend on its old target being
        // there.
        f.tree.symlink("/nowhere/style.css", ".config/waybar/style.css");
        f.run();

        EXPECT_EQ(names_in(waybar / "configs"), c.want_configs) << c.chassis;
        EXPECT_EQ(read_text(f.tree / "outside/keep"), "a link's target is never emptied");
        if (c.config_is_file) {
            EXPECT_FALSE(fs::is_symlink(waybar / "config"));
            EXPECT_EQ(read_text(waybar / "config"), "user layout");
        } else {
            EXPECT_EQ(fs::read_symlink(waybar / "config"), waybar / "configs" / c.want_config)
                << c.chassis;
        }
        EXPECT_EQ(fs::read_symlink(waybar / "style.css"),
                  waybar / "style/Extra-Prismatic-Glow.css");
    }
}

TEST(Finalize, WaybarLinkNeedsItsTarget) {
    Finalize f;
    f.tree.write(".config/waybar/configs/other", "x");
    f.run();
    // Looking at the path without following it also catches a dangling link, which a plain
    // exists() would report as absent. Neither link may be created when its target is missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.cfg_root / "waybar/config")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.cfg_root / "waybar/style.css")));
}

TEST(Finalize, InitialWallpaper) {
    struct Case {
        std::string label;
        bool in_pictures, in_repo, existing;
        std::string want_content, want_line;
    } cases[] = {
        {"pictures", true, true, false, "pictures", "[OK] Default desktop wallpaper initialized."},
        {"repo", false, true, false, "repo", "[OK] Default desktop wallpaper initialized."},
        {"missing", false, false, false, "",
         "[WARN] Default wallpaper 'Lofi-Cafe1.png' not found; skipping initialization"},
        {"existing", true, true, true, "restored", ""},
    };
    // The user's pictures directory wins over the repository when both hold the image, and a
    // wallpaper that is already in place is neither overwritten nor mentioned in the log.
    for (const Case& c : cases) {
        Finalize f;
        if (c.in_pictures)
            f.tree.write("Pictures/wallpapers/Lofi-Cafe1.png", "pictures", 0600);
        if (c.in_repo)
            f.tree.write("repo/wallpapers/Lofi-Cafe1.png", "repo", 0600);
        if (c.existing)
            f.tree.write(".config/hypr/wallpaper_effects/.wallpaper_current", "restored");
        f.run();
        if (c.want_content.empty()) {
            EXPECT_FALSE(fs::exists(f.current)) << c.label;
        } else {
            EXPECT_EQ(read_text(f.current), c.want_content) << c.label;
        }
        // Both sources are written with mode 0600, so this shows that the copy keeps the source's
        // mode instead of taking a default one.
        if (!c.existing && !c.want_content.empty()) {
            EXPECT_EQ(mode_of(f.current), 0600u) << c.label;
        }
        // Each message is checked both ways: the expected one has to be present and the other
        // absent. In the "existing" case the expected text is empty, so neither may appear.
        for (const char* line : {"[OK] Default desktop wallpaper initialized.",
                                 "[WARN] Default wallpaper 'Lofi-Cafe1.png' not found; skipping "
                                 "initialization"})
            EXPECT_EQ(has_line(f.lines, line), c.want_line == line) << c.label;
    }
}

TEST(Finalize, SddmBackground) {
    const std::string applied = "[NOTE] Current wallpaper applied as default SDDM background";
    const std::string no_source = "[WARN] SDDM wallpaper source not found; skipping";
    const std::string disabled = "[NOTE] SDDM wallpaper disabled; skipping.";
    const std::string skipped = "[NOTE] Skipped (auth failed): apply wallpaper as SDDM background";
    struct Case {
        std::string label;
        bool theme, apply, wallpaper, needs_password;
        std::vector<std::string> want;  // of the four lines above, in order
    } cases[] = {
        {"applied", true, true, true, false, {applied}},
        {"no_theme", false, true, true, false, {}},
        {"no_theme_disabled", false, false, true, false, {}},
        {"no_source", true, true, false, false, {no_source}},
        {"disabled", true, false, true, false, {disabled}},
        {"password_needed", true, true, true, true, {skipped}},
    };
    for (const Case& c : cases) {
        Finalize f;
        if (c.needs_password)
            f.bin.add("sudo", kPasswordSudo);
        if (c.theme)
            fs::create_directories(f.sddm / "marlow_2/Backgrounds");
        if (c.wallpaper)
            f.tree.write(".config/hypr/wallpaper_effects/.wallpaper_current", "current");
        f.cfg.apply_sddm_wallpaper = c.apply;
        f.run();
        std::vector<std::string> got;
        // Other steps log as well, so only the four messages of this step are kept. Comparing the
        // whole list also catches a message that appears twice.
        for (const std::string& l : f.lines)
            if (l == applied || l == no_source || l == disabled || l == skipped)
                got.push_back(l);
        EXPECT_EQ(got, c.want) << c.label;
        const bool copied = c.label == "applied";
        EXPECT_EQ(fs::exists(f.sddm / "marlow_2/Backgrounds/default"), copied) << c.label;
        if (copied) {
            EXPECT_EQ(read_text(f.sddm / "marlow_2/Backgrounds/default"), "current");
        }
        // The copy is attempted in "password_needed" too, as sudo logs the call and then refuses
        // it. Attempt and result are therefore checked separately.
        EXPECT_EQ(f.sudo_ran("cp -r"), c.theme && c.apply && c.wallpaper) << c.label;
    }
}

TEST(Finalize, TwelveHourClockInSddmThemes) {
    // This theme holds both formats with one commented out, so switching to 12 hours moves the "##
    // " mark from one line to the other. The sorrel theme has no 12-hour line at first; its
    // 24-hour line is commented out and the new line is added right after it.
    const std::string marlow_in = "[General]\n## HourFormat=\"hh:mm AP\"\nHourFormat=\"HH:mm\"\n";
    const std::string marlow_12h = "[General]\nHourFormat=\"hh:mm AP\"\n## HourFormat=\"HH:mm\"\n";
    const std::string sorrel_in = "clockFormat=\"HH:mm\"\nfont=x\n";
    const std::string sorrel_12h = "## clockFormat=\"HH:mm\"\nclockFormat=\"hh:mm AP\"\nfont=x\n";
    // The result of an earlier switch. Running again must leave it unchanged, without a second
    // 12-hour line.
    const std::string sorrel_held = "## clockFormat=\"HH:mm\"\nclockFormat=\"hh:mm AP\"\n";
    struct Case {
        std::string label;
        bool clock_24h;
        std::string sorrel_before, sorrel_after;
        bool append_tried;
    } cases[] = {
        {"12h", false, sorrel_in, sorrel_12h, true},
        {"12h_line_held", false, sorrel_held, sorrel_held, false},
        {"24h", true, sorrel_in, sorrel_in, false},
    };
    for (const Case& c : cases) {
        Finalize f;
        f.tree.write("sddm/marlow_2/theme.conf", marlow_in);
        f.tree.write("sddm/marlow/theme.conf", marlow_in);
        f.tree.write("sddm/sorrel_2/theme.conf", c.sorrel_before);
        f.cfg.clock_24h = c.clock_24h;
        f.run();
        for (const char* theme : {"marlow_2", "marlow"})
            EXPECT_EQ(read_text(f.sddm / theme / "theme.conf"),
                      c.clock_24h ? marlow_in : marlow_12h)
                << c.label << " " << theme;
        EXPECT_EQ(read_text(f.sddm / "sorrel_2/theme.conf"), c.sorrel_after) << c.label;
        EXPECT_EQ(f.sudo_ran("sed"), !c.clock_24h) << c.label;
        // The grep asks whether the 12-hour line is already there. The pattern on the next line
        // occurs only in the command that adds it, so the "12h_line_held" case must show the grep
        // without the addition.
        EXPECT_EQ(f.sudo_ran("-n grep -q clockFormat=\"hh:mm AP\""), !c.clock_24h) << c.label;
        EXPECT_EQ(f.sudo_ran("/^## clockFormat"), c.append_tried) << c.label;
    }
}

// The grep through sudo fails without a password, whatever the file holds; the file itself
// is readable, so the 12-hour line is appended only when it is missing and never twice.
TEST(Finalize, TwelveHourClockWithoutPasswordlessSudo) {
    struct Case {
        const char* label;
        const char* sorrel;
        bool append_tried;
    };
    // Both files already have the 24-hour line commented out, so they differ only in the 12-hour
    // line, and that alone must decide whether the addition is tried.
    for (const Case& c :
         {Case{"line already there", "## clockFormat=\"HH:mm\"\nclockFormat=\"hh:mm AP\"\n", false},
          Case{"line missing", "## clockFormat=\"HH:mm\"\n", true}}) {
        Finalize f;
        f.bin.add("sudo", kPasswordSudo);
        f.tree.write("sddm/sorrel_2/theme.conf", c.sorrel);
        f.cfg.clock_24h = false;
        f.run();
        EXPECT_EQ(f.sudo_ran("/^## clockFormat"), c.append_tried) << c.label;
        EXPECT_TRUE(
            has_line(f.lines, "[NOTE] Skipped (auth failed): disable 24h clock format in sorrel_2"))
            << c.label;
        EXPECT_EQ(
            has_line(f.lines, "[NOTE] Skipped (auth failed): add 12h clock format in sorrel_2"),
            c.append_tried)
            << c.label;
        // With the 12-hour line missing, two sorrel steps are skipped for want of a password, yet
        // the general hint is logged once for the whole run.
        EXPECT_EQ(std::count(f.lines.begin(), f.lines.end(),
                             "[NOTE] Some system changes require passwordless sudo or a password. "
                             "Skipping this step."),
                  1)
            << c.label;
    }
}

TEST(Finalize, PruningAsksUnlessExpress) {
    for (RunMode mode : {RunMode::express, RunMode::upgrade}) {
        Finalize f;
        f.tree.write(".config/kitty/kitty.conf", "");
        f.tree.write(".config/kitty-backup-01_01_0101/kitty.conf", "");
        f.tree.write(".config/kitty-backup-01_02_0101/kitty.conf", "");
        // The age is set after the files are written, because creating an entry in a directory
        // renews its modification time. It leaves one backup two days old and one fresh.
        fs::last_write_time(f.cfg_root / "kitty-backup-01_01_0101",
                            fs::file_time_type::clock::now() - std::chrono::hours(48));
        f.cfg.run_mode = mode;
        f.run(false);  // "Keep" when asked
        const bool express = mode == RunMode::express;
        // Express removes the old backup without a question. Upgrade asks once, gets "no" and
        // keeps it. The newer backup stays in both modes.
        EXPECT_EQ(f.questions.size(), express ? 0u : 1u);
        EXPECT_EQ(fs::exists(f.cfg_root / "kitty-backup-01_01_0101"), !express);
        EXPECT_TRUE(fs::exists(f.cfg_root / "kitty-backup-01_02_0101"));
    }
}

// The run prunes under the host's <home>/.config, whatever its configuration directory
// (XDG_CONFIG_HOME on a real machine) is.
TEST(Finalize, PrunesUnderHomeConfigWhateverTheConfigurationDirectoryIs) {
    Finalize f;
    f.host.config = f.tree / "xdg";
    // Both roots get the same live directory, backups and ages, so the location is the only thing
    // that can explain why one old backup goes and the other stays.
    for (const char* root : {".config", "xdg"}) {
        for (const char* name : {"kitty-backup-01_01_0101", "kitty-backup-01_02_0101"})
            f.tree.write(std::string(root) + "/" + name + "/kitty.conf", "");
        fs::last_write_time(f.tree / root / "kitty-backup-01_01_0101",
                            fs::file_time_type::clock::now() - std::chrono::hours(48));
    }
    f.tree.write(".config/kitty/kitty.conf", "");
    f.tree.write("xdg/kitty/kitty.conf", "");
    f.cfg.run_mode = RunMode::express;
    f.run();
    EXPECT_FALSE(fs::exists(f.cfg_root / "kitty-backup-01_01_0101"));
    EXPECT_TRUE(fs::exists(f.tree / "xdg/kitty-backup-01_01_0101"));
    EXPECT_TRUE(fs::exists(f.tree / "xdg/kitty-backup-01_02_0101"));
}

TEST(Finalize, StepsRunInOrder) {
    Finalize f;
    f.tree.write("Pictures/wallpapers/Lofi-Cafe1.png", "png");
    f.tree.write("sddm/marlow_2/theme.conf", "HourFormat=\"HH:mm\"\n");
    // The background copy needs this directory and the clock step needs the theme.conf above. Each
    // step must have something to do, or its log line would be missing from the order checked
    // below.
    fs::create_directories(f.sddm / "marlow_2/Backgrounds");
    f.tree.write(".config/kitty/kitty.conf", "");
    f.tree.write(".config/kitty-backup-01_01_0101/a", "");
    f.tree.write(".config/kitty-backup-01_02_0101/a", "");
    fs::last_write_time(f.cfg_root / "kitty-backup-01_01_0101",
                        fs::file_time_type::clock::now() - std::chrono::hours(48));
    f.bin.add_recording("wallust");
    f.cfg.run_mode = RunMode::express;
    f.cfg.clock_24h = false;
    f.run();
    // Finds the first line with the given prefix, or -1 if there is none.
    const auto index_of = [&](const std::string& prefix) {
        for (std::size_t i = 0; i < f.lines.size(); ++i)
            if (f.lines[i].starts_with(prefix))
                return static_cast<long>(i);
        return -1L;
    };
    // The order matters because the first step creates the current wallpaper, which the SDDM copy
    // and wallust then read. Entries starting with "$" are echoed commands, cut before the parts
    // that vary, such as paths.
    const std::vector<std::string> order = {
        "[OK] Default desktop wallpaper initialized.",
        "$ sudo -n cp -r ",
        "[NOTE] Current wallpaper applied as default SDDM background",
        "$ sudo -n sed -i ",
        "[NOTE] - Removed old backup: kitty-backup-01_01_0101",
        "$ wallust run -s ",
    };
    // Starting at -1 makes a missing line fail as well: its index is -1, which is never greater
    // than the previous one.
    long previous = -1;
    for (const std::string& prefix : order) {
        const long at = index_of(prefix);
        EXPECT_GT(at, previous) << prefix;
        previous = at;
    }
}

TEST(Finalize, WallustRunsOnTheCurrentWallpaper) {
    struct Case {
        bool wallust, wallpaper;
    } cases[] = {{true, true}, {true, false}, {false, true}};
    for (const Case& c : cases) {
        Finalize f;
        if (c.wallust)
            f.bin.add_recording("wallust", "colours done", 3);  // its status is not looked at
        // The image is put in the pictures directory, not at the current wallpaper's path, so
        // wallust has a file to work on only because the initial wallpaper step ran before it.
        if (c.wallpaper)
            f.tree.write("Pictures/wallpapers/Lofi-Cafe1.png", "png");
        f.run();
        const std::string echo = "$ wallust run -s " + f.current.string();
        const bool ran = c.wallust && c.wallpaper;
        EXPECT_EQ(has_line(f.lines, echo), ran);
        // Without the fake there is no call record to compare. With it but no wallpaper, the
        // record must be empty, so wallust is not started on a missing file.
        if (c.wallust) {
            EXPECT_EQ(f.bin.calls("wallust"),
                      ran ? std::vector<std::string>{"run -s " + f.current.string()}
                          : std::vector<std::string>{});
        }
        if (ran) {
            // The output of wallust is the last line logged although it exits with 3: the failure
            // adds no warning, and no later step writes to the log.
            EXPECT_EQ(f.lines.back(), "colours done");
        }
    }
}

}  // namespace
}  // namespace velmora
