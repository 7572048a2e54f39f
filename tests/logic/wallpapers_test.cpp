// Wallpapers into the Pictures directory (with the extra-wallpaper clone from a real local
// git repository) and the optional ags and quickshell configurations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logic/orchestrator.hpp"
#include "support/backups.hpp"
#include "support/fake_host.hpp"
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
using testing::install_config;
using testing::read_text;
using testing::ScopedEnv;
using testing::sh;
using testing::TempTree;

// A fake host's throwaway home (under the process's, the path guard's reference) with its
// own temporary directory; its programs are the scripts of `bin`, run for real.
struct Home {
    TempTree tree{TempTree::Under::home};
    // Declared before host and orch, and after tree, because members are built in this order and
    // host and orch both need tree.root().
    FakeBin bin{FakeBin::Placement::off_path};
    FakeHost host{tree.root()};
    // Built with the default host and pointed at the fake one in the constructor body. From then
    // on orch holds the address of a member, so a Home must stay where it was built and not be
    // copied or moved.
    InstallerOrchestrator orch{default_host(), tree.root()};
    Home() {
        // Puts the temporary directory inside the throwaway tree, where tmp_is_empty() can look
        // for leftovers.
        host.temp = tree.mkdir("tmp");
        host.run_scripts_from(bin);
        orch.host = &host;
    }
    std::vector<std::string> lines;
    // Captures this and appends to lines. Several tests compare the whole vector, so an additional
    // message from the installer makes them fail.
    LogFn log = [this](const std::string& m) { lines.push_back(m); };
    fs::path operator/(const fs::path& rel) const { return tree / rel; }
    // No clone directory left behind.
    bool tmp_is_empty() const {
        // Looks for clone directories by their prefix alone, so other entries in tmp do not count.
        for (const auto& e : fs::directory_iterator(tree / "tmp"))
            if (e.path().filename().string().starts_with("velmora-walls-"))
                return false;
        return true;
    }
};

// --- Pictures directory -------------------------------------------------------------

TEST(PicturesDir, Resolution) {
    // An answer of xdg-user-dir counts if the program succeeds and its last line that is not
    // blank, once trimmed, is absolute or starts with a tilde. Thus "/first\n /second \n\n\n"
    // gives "/second". Otherwise XDG_PICTURES_DIR is taken as it stands, even if relative, and
    // without it the result is Pictures in the home.
    struct Case {
        std::string label;
        std::optional<testing::FakeAnswer> xdg_user_dir;  // absent: not installed
        std::optional<std::string> env;                   // XDG_PICTURES_DIR
        std::string want;                                 // "~" stands for the home directory
    } cases[] = {
        {"missing", std::nullopt, std::nullopt, "~/Pictures"},
        {"missing_env", std::nullopt, "rel/Pics", "rel/Pics"},  // taken literally
        {"absolute", {{"  /data/Pics  \n"}}, std::nullopt, "/data/Pics"},
        {"failing", {{"/data/Pics\n", 1}}, "/env/Pics", "/env/Pics"},
        {"empty", {{""}}, std::nullopt, "~/Pictures"},
        {"blank_lines", {{"\n  \n"}}, "/env/Pics", "/env/Pics"},
        {"relative", {{"Pictures\n"}}, std::nullopt, "~/Pictures"},
        {"multi_line", {{"/first\n /second \n\n\n"}}, std::nullopt, "/second"},
        {"tilde", {{"~/Bilder\n"}}, std::nullopt, "~/Bilder"},
        {"bare_tilde", {{"~\n"}}, std::nullopt, "~"},
    };
    const std::string home = "/home/someone";
    for (const Case& c : cases) {
        FakeHost host(home);
        if (c.xdg_user_dir)
            host.install("xdg-user-dir", *c.xdg_user_dir);
        // Left unset when absent, which is how the rows without a variable reach the fallback to
        // the home directory.
        if (c.env)
            host.pictures = *c.env;
        InstallerOrchestrator orch(default_host(), "/nowhere");
        orch.host = &host;
        std::vector<std::string> lines;
        const fs::path got =
            orch._detect_pictures_dir([&](const std::string& m) { lines.push_back(m); });
        std::string want = c.want;
        // Only the tilde is cut off, so "~/Bilder" becomes "/home/someone/Bilder" and a bare "~"
        // becomes the home itself.
        if (want.starts_with('~'))
            want = home + want.substr(1);
        EXPECT_EQ(got, fs::path(want)) << c.label;
        // The command is logged exactly when the program is installed, whether or not its answer
        // is then used.
        EXPECT_EQ(has_line(lines, "$ xdg-user-dir PICTURES"), c.xdg_user_dir.has_value())
            << c.label;
        const std::vector<std::string> runs =
            c.xdg_user_dir ? std::vector<std::string>{"PICTURES"} : std::vector<std::string>{};
        // Compares the full list of calls, so asking the program twice would fail as well.
        EXPECT_EQ(host.calls_of("xdg-user-dir"), runs) << c.label;
    }
}

// --- wallpapers ---------------------------------------------------------------------

// A Home whose xdg-user-dir names <home>/Pictures, with staged wallpapers.
struct WallpaperRun : Home {
    // Built from tree, which as a member of the base class exists before the members here.
    fs::path target = tree / "Pictures" / "wallpapers";
    fs::path staged = tree / "stage" / "wallpapers";
    WallpaperRun() {
        // The script names only the Pictures directory, and the installer itself adds "wallpapers"
        // to it.
        bin.add("xdg-user-dir", "echo '" + (tree / "Pictures").string() + "'");
        // One plain file and one directory, since the installer replaces both kinds and the tests
        // check each of them.
        tree.write("stage/wallpapers/a.png", "staged-a");
        tree.write("stage/wallpapers/pack/new.png", "staged-new");
    }
    // The one backup of `entry` under the host's state directory.
    fs::path only_backup_of(const fs::path& entry) const {
        // The tree's root serves as the home here, as it does for the fake host.
        return testing::only_state_backup_of(entry, host.state / "velmora_tui", tree.root());
    }
    // What the wallpaper folder holds, sorted.
    std::vector<std::string> target_names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(target))
            names.push_back(e.path().filename().string());
        // Sorted so that tests can compare with a fixed list, as directory iteration promises no
        // order.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Extra wallpapers cloned by the real git from `url`.
    void clone_from(const std::string& url) {
        // Without this call the fake host has no git at all, which is what the GitMissing test
        // relies on.
        host.use_real("git");
        host.settings["VELMORA_WALLPAPERS_URL"] = url;
    }
    // A bare repository "<name>" holding the given files, committed with real git.
    fs::path make_remote(const std::string& name, const std::string& setup) {
        // The working directory is the same for each call, so a second call in one test would
        // build on the files of the first.
        const fs::path work = tree / "remote-work";
        fs::create_directories(work);
        // The shell commands in setup run inside the new repository and have to leave something to
        // commit. Name and mail address are passed with -c so that the commit does not depend on
        // the git configuration of the machine. The && chain stops at the first failing step,
        // which the check below then reports.
        const std::string cmd = "cd '" + work.string() + "' && git init -q -b main . && " + setup +
                                " && git add -A && git -c user.name=t -c user.email=t@t commit -q "
                                "-m walls && git clone -q --bare . '" +
                                (tree / name).string() + "'";
        EXPECT_EQ(sh(cmd), 0);
        return tree / name;
    }
};

TEST(Wallpapers, ReplaceCopyKeepsTheUsersOtherFiles) {
    WallpaperRun r;
    // a.png and pack share their names with staged entries and get replaced, while mine.png and
    // mypack have no staged counterpart and must survive.
    r.tree.write("Pictures/wallpapers/a.png", "old-a");
    r.tree.write("Pictures/wallpapers/pack/old.png", "old");
    r.tree.write("Pictures/wallpapers/mine.png", "mine");
    r.tree.write("Pictures/wallpapers/mypack/x.png", "x");
    // A mode that a newly created file would not normally get, so finding it on the target shows
    // that permissions are copied along with the content.
    fs::permissions(r.staged / "a.png", fs::perms(0640));
    r.orch._install_wallpapers(r.orch._context(install_config(), {.log = r.log}), r.staged);

    EXPECT_EQ(read_text(r.target / "a.png"), "staged-a");
    EXPECT_EQ(fs::status(r.target / "a.png").permissions(), fs::perms(0640));
    EXPECT_EQ(read_text(r.target / "pack/new.png"), "staged-new");
    EXPECT_FALSE(fs::exists(r.target / "pack/old.png"));  // a directory is replaced as a whole
    EXPECT_EQ(read_text(r.target / "mine.png"), "mine");
    EXPECT_EQ(read_text(r.target / "mypack/x.png"), "x");
    // What the user had under a staged name is kept as a backup in the state directory
    // (never in the folder wallpaper pickers list), and each backup is logged.
    const fs::path a_backup = r.only_backup_of(r.target / "a.png");
    // The directory is backed up in one piece, with old.png still inside.
    const fs::path pack_backup = r.only_backup_of(r.target / "pack");
    EXPECT_EQ(read_text(a_backup), "old-a");
    EXPECT_EQ(read_text(pack_backup / "old.png"), "old");
    EXPECT_EQ(r.target_names(), (std::vector<std::string>{"a.png", "mine.png", "mypack", "pack"}));
    // Comparing the whole log also fixes the order: the command, its output, the backups with
    // a.png before pack, and the summary at the end.
    EXPECT_EQ(
        r.lines,
        (std::vector<std::string>{
            "$ xdg-user-dir PICTURES", r.tree.root().string() + "/Pictures",
            "[NOTE] - Backed up " + (r.target / "a.png").string() + " to " + a_backup.string(),
            "[NOTE] - Backed up " + (r.target / "pack").string() + " to " + pack_backup.string(),
            "[OK] Wallpapers copied."}));

    // A second run finds the same content in place: nothing more to back up.
    r.lines.clear();
    // The context is built anew, as for a separate run, while the files of the first run stay in
    // place.
    r.orch._install_wallpapers(r.orch._context(install_config(), {.log = r.log}), r.staged);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"$ xdg-user-dir PICTURES",
                                                 r.tree.root().string() + "/Pictures",
                                                 "[OK] Wallpapers copied."}));
}

// Links of the user's in the way are replaced, never written or emptied through.
TEST(Wallpapers, LinksInTheTargetAreReplacedNotFollowed) {
    // The three links cover a file, a directory and a target that is not expected to exist. The
    // last needs care because fs::exists follows links and reports a dangling one as absent,
    // although its name is taken.
    WallpaperRun r;
    r.tree.write("Photos/family.png", "family");
    r.tree.write("Photos/album/one.png", "one");
    r.tree.symlink(r.tree / "Photos/family.png", "Pictures/wallpapers/a.png");
    r.tree.symlink(r.tree / "Photos/album", "Pictures/wallpapers/pack");
    r.tree.symlink("/nowhere", "Pictures/wallpapers/b");
    // A staged directory that has to take the place of the dangling link.
    r.tree.write("stage/wallpapers/b/c.png", "staged-c");
    r.orch._install_wallpapers(r.orch._context(install_config(), {.log = r.log}), r.staged);
    // Reading the content alone would not do, since a read through a surviving link could show the
    // same text.
    EXPECT_FALSE(fs::is_symlink(r.target / "a.png"));
    EXPECT_EQ(read_text(r.target / "a.png"), "staged-a");
    EXPECT_FALSE(fs::is_symlink(r.target / "pack"));
    EXPECT_EQ(read_text(r.target / "pack/new.png"), "staged-new");
    EXPECT_EQ(read_text(r.target / "b/c.png"), "staged-c");
    // Writing through the links would have changed these originals, and emptying the linked album
    // would have removed one.png.
    EXPECT_EQ(read_text(r.tree / "Photos/family.png"), "family");
    EXPECT_EQ(read_text(r.tree / "Photos/album/one.png"), "one");
    // Each link is kept, as it was, as a backup in the state directory.
    EXPECT_EQ(fs::read_symlink(r.only_backup_of(r.target / "a.png")), r.tree / "Photos/family.png");
    EXPECT_EQ(fs::read_symlink(r.only_backup_of(r.target / "pack")), r.tree / "Photos/album");
    EXPECT_EQ(fs::read_symlink(r.only_backup_of(r.target / "b")), "/nowhere");
    EXPECT_EQ(r.target_names(), (std::vector<std::string>{"a.png", "b", "pack"}));
    // rfind with position 0 matches only at the start of a line, so this counts the backup
    // messages, one for each link.
    EXPECT_EQ(
        std::count_if(r.lines.begin(), r.lines.end(),
                      [](const std::string& l) { return l.rfind("[NOTE] - Backed up ", 0) == 0; }),
        3);
}

TEST(Wallpapers, NothingStagedStillMakesTheTarget) {
    WallpaperRun r;
    // A missing source is no error: the call returns normally and makes the folder, but does not
    // claim to have copied anything.
    r.orch._install_wallpapers(r.orch._context(install_config(), {.log = r.log}),
                               r.tree / "nowhere");
    EXPECT_TRUE(fs::is_directory(r.target));
    EXPECT_FALSE(has_line(r.lines, "[OK] Wallpapers copied."));
}

TEST(Wallpapers, TargetOutsideHomeIsRefused) {
    WallpaperRun r;
    // Takes the place of the script added by WallpaperRun and names a directory outside the
    // throwaway home.
    r.bin.add("xdg-user-dir", "echo /etc/velmora-not-home");
    EXPECT_ANY_THROW(
        r.orch._install_wallpapers(r.orch._context(install_config(), {.log = r.log}), r.staged));
    // The refusal has to come before the directory is created, not after.
    EXPECT_FALSE(fs::exists("/etc/velmora-not-home"));
}

TEST(Wallpapers, ExpressAndDownloadRules) {
    const std::string express_note =
        "[NOTE] Express mode: skipping additional wallpapers download.";
    const std::string disclaimer =
        "[NOTE] Disclaimer: additional wallpapers are AI generated and may contain artifacts.";
    // The note appears only when express mode overrides a requested download. A clone needs both
    // the request and a mode other than express, and without a request neither happens.
    struct Case {
        RunMode mode;
        bool download;
        bool note, clone;
    } cases[] = {
        {RunMode::express, true, true, false},
        {RunMode::express, false, false, false},
        {RunMode::install, false, false, false},
        {RunMode::upgrade, true, false, true},
    };
    for (const Case& c : cases) {
        WallpaperRun r;
        // A recording script answers for git, so nothing is fetched and the calls can be counted.
        r.bin.add_recording("git", "", 1);
        r.orch._install_wallpapers(
            r.orch._context(install_config({.run_mode = c.mode, .download_wallpapers = c.download}),
                            {.log = r.log}),
            r.staged);
        const std::string label = std::string(to_string(c.mode)) + (c.download ? "+dl" : "");
        EXPECT_TRUE(has_line(r.lines, "[OK] Wallpapers copied.")) << label;
        EXPECT_EQ(has_line(r.lines, express_note), c.note) << label;
        EXPECT_EQ(has_line(r.lines, disclaimer), c.clone) << label;
        EXPECT_EQ(has_line(r.lines, "[NOTE] Download size is ~1GB."), c.clone) << label;
        // Where no clone is due, git must not be started at all, not even for another purpose.
        EXPECT_EQ(r.bin.calls("git").size(), c.clone ? 1u : 0u) << label;
        EXPECT_TRUE(r.tmp_is_empty()) << label;
    }
}

TEST(Wallpapers, GitMissing) {
    WallpaperRun r;  // git is not among its host's programs
    r.orch._install_wallpapers(
        r.orch._context(install_config({.download_wallpapers = true}), {.log = r.log}), r.staged);
    // The warning is the last line and nothing is thrown, so a missing git ends the download part
    // without failing the installation.
    EXPECT_EQ(r.lines.back(), "[WARN] git not found; cannot download Murelle");
    EXPECT_TRUE(r.tmp_is_empty());
}

TEST(Wallpapers, FailedCloneIsReportedAndTheTemporaryDirectoryGoes) {
    WallpaperRun r;
    // A local path that does not exist makes the real git fail at once and without a network.
    const std::string url = (r.tree / "no-such" / "Murelle.git").string();
    r.clone_from(url);
    r.orch._install_wallpapers(
        r.orch._context(install_config({.download_wallpapers = true}), {.log = r.log}), r.staged);
    EXPECT_TRUE(has_line(r.lines, "$ git clone " + url));
    // As the last line it shows that the step ends here, and since the call returned, a failed
    // clone does not abort the installation.
    EXPECT_EQ(r.lines.back(), "[ERROR] Murelle clone failed");
    EXPECT_FALSE(has_line(r.lines, "[OK] Additional wallpapers copied."));
    EXPECT_TRUE(r.tmp_is_empty());
}

TEST(Wallpapers, ExtraWallpapersFromARealCloneReplaceStagedOnes) {
    WallpaperRun r;
    // a.png is in both the stage and the clone, extra.png and dark only in the clone, and pack
    // only in the stage.
    const fs::path remote =
        r.make_remote("Murelle.git",
                      "mkdir -p wallpapers/dark && echo extra-a > wallpapers/a.png && "
                      "echo extra > wallpapers/extra.png && echo d > wallpapers/dark/d.png");
    r.clone_from(remote.string());
    r.orch._install_wallpapers(
        r.orch._context(install_config({.download_wallpapers = true}), {.log = r.log}), r.staged);
    // The staged copy goes in first and the clone's file then replaces it. The line break at the
    // end comes from echo and tells the two apart from the staged text, which has none.
    EXPECT_EQ(read_text(r.target / "a.png"), "extra-a\n");
    EXPECT_EQ(read_text(r.target / "extra.png"), "extra\n");
    EXPECT_EQ(read_text(r.target / "dark/d.png"), "d\n");
    // The clone is laid over the staged wallpapers entry by entry, so what it does not contain
    // stays.
    EXPECT_EQ(read_text(r.target / "pack/new.png"), "staged-new");
    EXPECT_EQ(r.lines.back(), "[OK] Additional wallpapers copied.");
    EXPECT_TRUE(r.tmp_is_empty());
}

TEST(Wallpapers, CloneWithoutWallpapersDirectoryIsSilent) {
    WallpaperRun r;
    // The clone itself succeeds, but the repository holds only a README.
    const fs::path remote = r.make_remote("Murelle.git", "echo readme > README");
    r.clone_from(remote.string());
    r.orch._install_wallpapers(
        r.orch._context(install_config({.run_mode = RunMode::upgrade, .download_wallpapers = true}),
                        {.log = r.log}),
        r.staged);
    // With nothing to copy there is neither a success message nor a report of a failed clone.
    EXPECT_FALSE(has_line(r.lines, "[OK] Additional wallpapers copied."));
    EXPECT_FALSE(has_line(r.lines, "[ERROR] Murelle clone failed"));
    EXPECT_TRUE(r.tmp_is_empty());
}

TEST(Wallpapers, AFailingExtraCopyStillRemovesTheClone) {
    WallpaperRun r;
    // The user's different picture under a name so long that its backup name cannot exist:
    // the replacement fails (and the user's picture stays).
    const std::string long_name = std::string(240, 'w') + ".png";
    // The name has 240 + 4 = 244 characters. It fits the limit of 255 bytes common on Linux file
    // systems but leaves only 11 for whatever a backup name adds.
    r.tree.write("Pictures/wallpapers/" + long_name, "users own");
    // The same name with other content, because equal content would need no backup and so would
    // not reach the failure.
    const fs::path remote =
        r.make_remote("Murelle.git", "mkdir wallpapers && echo extra > wallpapers/" + long_name);
    r.clone_from(remote.string());
    // The exception leaves the method, so the clone directory has to be removed on that way out
    // too.
    EXPECT_ANY_THROW(r.orch._install_wallpapers(
        r.orch._context(install_config({.download_wallpapers = true}), {.log = r.log}), r.staged));
    EXPECT_TRUE(r.tmp_is_empty());
    // The backup comes before the replacement, so when it fails the user's file has not been
    // touched yet.
    EXPECT_EQ(read_text(r.target / long_name), "users own");
}

// A link in the wallpapers is copied as a link, never followed.
TEST(Wallpapers, LinksInTheSourceArriveAsLinks) {
    WallpaperRun r;
    // Git stores a link as the path it points to, so the clone holds the link and not the content
    // of /etc/hostname.
    const fs::path remote =
        r.make_remote("Murelle.git", "mkdir wallpapers && ln -s /etc/hostname wallpapers/host.png");
    r.clone_from(remote.string());
    r.orch._install_wallpapers(
        r.orch._context(install_config({.download_wallpapers = true}), {.log = r.log}), r.staged);
    // read_symlink throws on a regular file, so a copy that had followed the link would fail here.
    EXPECT_EQ(fs::read_symlink(r.target / "host.png"), "/etc/hostname");
    EXPECT_TRUE(r.tmp_is_empty());
}

TEST(Wallpapers, UrlSetting) {
    FakeHost host("/home/someone");
    EXPECT_EQ(InstallerOrchestrator::_extra_wallpapers_url(host),
              InstallerOrchestrator::EXTRA_WALLPAPERS_URL);
    // A variable set to nothing counts as not set, so the built-in address is used and git never
    // gets an empty one.
    host.settings["VELMORA_WALLPAPERS_URL"] = "";
    EXPECT_EQ(InstallerOrchestrator::_extra_wallpapers_url(host),
              InstallerOrchestrator::EXTRA_WALLPAPERS_URL);
    // The value is handed back unchanged, and a local path is accepted as well as a web address.
    host.settings["VELMORA_WALLPAPERS_URL"] = "/srv/Murelle.git";
    EXPECT_EQ(InstallerOrchestrator::_extra_wallpapers_url(host), "/srv/Murelle.git");
}

// The default host takes the setting from the environment.
TEST(Wallpapers, UrlSettingFromTheEnvironment) {
    // Set only for the scope of this test, so that other tests do not see the value.
    ScopedEnv env("VELMORA_WALLPAPERS_URL", "/srv/Murelle.git");
    EXPECT_EQ(InstallerOrchestrator::_extra_wallpapers_url(default_host()), "/srv/Murelle.git");
}

// --- optional application configs ---------------------------------------------------

struct Question {
    // Records the arguments of one prompt call, so tests can check the wording, the button texts
    // and which answer is preselected.
    std::string message, yes, no;
    bool default_yes;
};

// A home with staged ags and quickshell configurations and an empty configuration directory. A
// test adds existing files below cfg, sets answer and calls run(), then checks the files, lines
// and questions.
struct AppRun : Home {
    fs::path stage = tree / "stage";
    fs::path target = tree / "cfg";
    std::vector<Question> questions;
    // Read when the prompt is called, but whether a handler exists at all is decided at the start
    // of run(), so set it before that.
    std::optional<bool> answer;  // absent: no prompt handler
    AppRun() {
        // The two scripts only have to exist, since their presence is what makes a program count
        // as installed.
        bin.add("ags", "exit 0");
        bin.add("qs", "exit 0");
        tree.write("stage/ags/config.js", "new-ags");
        // Staged on purpose although it must not reach the target, so that the tests can see it
        // being dropped.
        tree.write("stage/quickshell/shell.qml", "legacy");
        tree.write("stage/quickshell/modules/Bar.qml", "new-bar");
        tree.write("stage/quickshell/overview/shell.qml", "overview");
        // Has to exist before backups() iterates over it, because directory_iterator throws on a
        // missing directory.
        fs::create_directories(target);
    }
    void run(bool ags, bool qs) {
        InstallConfig cfg = install_config();
        cfg.enable_ags = ags;
        cfg.enable_quickshell = qs;
        // Stays an empty function when answer is absent, which the installer treats as a refusal
        // to overwrite.
        PromptConfirmFn prompt;
        if (answer)
            prompt = [this](const std::string& m, const std::string& y, const std::string& n,
                            bool d) {
                questions.push_back({m, y, n, d});
                return *answer;
            };
        // Only this step of the installer runs, with stage as the source and target in the place
        // of the user's configuration directory.
        orch._install_optional_app_configs(
            orch._context(cfg, {.log = log, .prompt_confirm = prompt}), stage, target);
    }
    // These backups sit beside the configuration they replace, as in "ags-backup" with whatever
    // follows, unlike those of wallpapers, which go to the state directory.
    std::vector<fs::path> backups(const std::string& name) const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(target))
            if (e.path().filename().string().starts_with(name + "-backup"))
                out.push_back(e.path());
        return out;
    }
};

TEST(OptionalApps, AgsInstallOverwriteAndSkip) {
    // In the fresh row the answer is yes but must not be asked for, as there is nothing to
    // overwrite. Without a handler the result is the same as for a no, so existing files are never
    // overwritten unasked.
    struct Case {
        std::string label;
        bool existing;
        std::optional<bool> answer;
        std::string want_content, want_line;
        bool backup;
    } cases[] = {
        {"fresh", false, true, "new-ags", "[OK] - Installed ags config", false},
        {"overwrite", true, true, "new-ags", "[OK] - Overwrote ags config", true},
        {"skip", true, false, "mine", "[NOTE] - Skipped overwriting ags config", false},
        {"no_handler", true, std::nullopt, "mine", "[NOTE] - Skipped overwriting ags config",
         false},
    };
    for (const Case& c : cases) {
        AppRun r;
        if (c.existing)
            r.tree.write("cfg/ags/config.js", "mine");
        r.answer = c.answer;
        r.run(true, false);
        EXPECT_EQ(read_text(r.target / "ags/config.js"), c.want_content) << c.label;
        // Exactly one line is expected, so a backup or a prompt adds no message of its own to this
        // log.
        EXPECT_EQ(r.lines, std::vector<std::string>{c.want_line}) << c.label;
        EXPECT_EQ(r.backups("ags").size(), c.backup ? 1u : 0u) << c.label;
        // A question is recorded only if there is something to overwrite and someone to ask.
        if (c.existing && c.answer) {
            ASSERT_EQ(r.questions.size(), 1u) << c.label;
            EXPECT_EQ(r.questions[0].message, "Do you want to overwrite your existing ags config?");
            EXPECT_EQ(r.questions[0].yes, "Overwrite");
            EXPECT_EQ(r.questions[0].no, "Skip");
            // Overwriting ags is not the preselected answer, whereas for quickshell it is.
            EXPECT_FALSE(r.questions[0].default_yes);
        } else {
            EXPECT_TRUE(r.questions.empty()) << c.label;
        }
    }
}

TEST(OptionalApps, ProgramsMissingOrSourceMissing) {
    {
        AppRun r;  // chosen, but neither program installed
        // Taking the scripts away makes the host see the programs as not installed, although both
        // are chosen in the configuration.
        fs::remove(r.bin.dir() / "ags");
        fs::remove(r.bin.dir() / "qs");
        r.run(true, true);
        // Choosing a program that is not installed is passed over without a message, and the
        // staged files are not copied either.
        EXPECT_TRUE(r.lines.empty());
        EXPECT_TRUE(fs::is_empty(r.target));
    }
    AppRun r;
    // Now the programs are there and the staged configurations are not, which is reported as an
    // error for each but does not throw.
    fs::remove_all(r.stage / "ags");
    fs::remove_all(r.stage / "quickshell");
    // An entry that would be rewritten if there were an overview to start. With no source and no
    // overview in the target it has to stay.
    r.tree.write("cfg/hypr/configs/Startup_Apps.conf", "exec-once = qs\n");
    r.run(true, true);
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{"[ERROR] Missing source config/ags; skipping.",
                                        "[ERROR] Missing source config/quickshell; skipping."}));
    EXPECT_EQ(read_text(r.target / "hypr/configs/Startup_Apps.conf"), "exec-once = qs\n");
}

TEST(OptionalApps, QuickshellFreshInstallDropsLegacyFile) {
    AppRun r;
    r.run(false, true);
    // The staged copy does contain shell.qml, so its absence shows that it is dropped after or
    // during the copy.
    EXPECT_FALSE(fs::exists(r.target / "quickshell/shell.qml"));
    EXPECT_EQ(read_text(r.target / "quickshell/modules/Bar.qml"), "new-bar");
    EXPECT_EQ(read_text(r.target / "quickshell/overview/shell.qml"), "overview");
    // Dropping the staged legacy file is not logged. Only removing one the user already had
    // produces a note.
    EXPECT_EQ(r.lines, std::vector<std::string>{"[OK] - Installed quickshell config"});
}

TEST(OptionalApps, QuickshellSkipStillRemovesLegacyAddsOverviewAndRewritesStartup) {
    AppRun r;
    // The user has the legacy file and an own bar but no overview, so each of the steps that
    // follow a refusal has something to do.
    r.tree.write("cfg/quickshell/shell.qml", "old-legacy");
    r.tree.write("cfg/quickshell/modules/Bar.qml", "my-bar");
    r.tree.write("cfg/hypr/configs/Startup_Apps.conf", "exec-once = waybar\nexec-once = qs\n");
    // The refusal covers the configuration as a whole, but not the legacy file, the overview or
    // the startup entry.
    r.answer = false;
    r.run(false, true);
    ASSERT_EQ(r.questions.size(), 1u);
    EXPECT_EQ(r.questions[0].message, "Do you want to overwrite your existing quickshell config?");
    // Here overwriting is the preselected answer, so the test's no goes against the default.
    EXPECT_TRUE(r.questions[0].default_yes);
    EXPECT_FALSE(fs::exists(r.target / "quickshell/shell.qml"));
    EXPECT_EQ(read_text(r.target / "quickshell/modules/Bar.qml"), "my-bar");
    EXPECT_EQ(read_text(r.target / "quickshell/overview/shell.qml"), "overview");
    // Only the line that starts qs changes, and the waybar line before it is kept.
    EXPECT_EQ(read_text(r.target / "hypr/configs/Startup_Apps.conf"),
              "exec-once = waybar\nexec-once = qs -c overview  # Quickshell Overview\n");
    // The order is fixed as well: the legacy file goes first, then the skip is noted, the overview
    // added and the startup file updated last.
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{"[NOTE] Removed legacy quickshell shell.qml",
                                        "[NOTE] - Skipped overwriting quickshell config",
                                        "[OK] - Installed quickshell overview",
                                        "[OK] - Updated Startup_Apps for Quickshell Overview"}));
    // No backup is made on a skip, even though the legacy file was removed.
    EXPECT_TRUE(r.backups("quickshell").empty());
}

TEST(OptionalApps, QuickshellOverwriteAndNoHandler) {
    // The two rows are a yes and a missing handler. A refusal has its own test above.
    for (std::optional<bool> answer : {std::optional<bool>(true), std::optional<bool>()}) {
        AppRun r;
        r.tree.write("cfg/quickshell/modules/Bar.qml", "my-bar");
        r.tree.write("cfg/quickshell/overview/shell.qml", "my-overview");
        r.answer = answer;
        r.run(false, true);
        // Enough as a test for a yes, because the only value in the list above is true.
        const bool overwrite = answer.has_value();
        EXPECT_EQ(read_text(r.target / "quickshell/modules/Bar.qml"),
                  overwrite ? "new-bar" : "my-bar");
        // After an overwrite this shows that the staged legacy file is dropped again. Without a
        // handler there was none to begin with.
        EXPECT_FALSE(fs::exists(r.target / "quickshell/shell.qml"));
        EXPECT_EQ(read_text(r.target / "quickshell/overview/shell.qml"),
                  overwrite ? "overview" : "my-overview");  // an existing overview is kept
        EXPECT_EQ(r.backups("quickshell").size(), overwrite ? 1u : 0u);
        // A single line in both cases: an overview is already present, so none is added, and there
        // is no startup file to update.
        EXPECT_EQ(r.lines, std::vector<std::string>{
                               overwrite ? "[OK] - Overwrote quickshell config"
                                         : "[NOTE] - Skipped overwriting quickshell config"});
    }
}

TEST(OptionalApps, StartupEntryRewrites) {
    const std::string repl = "exec-once = qs -c overview  # Quickshell Overview\n";
    // An empty out means that the file must stay as it is. Spaces at either end or around the
    // equals sign and a trailing & are accepted, but further arguments, a leading # or another
    // program name are not. The new line replaces the old one completely, so "  exec-once = qs&"
    // loses its indentation, and a last line without a line break gains one.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"exec-once = qs\n", repl},
        {"exec-once=qs &\n", repl},
        {"  exec-once = qs&\n", repl},
        {"\texec-once = qs  \n", repl},
        {"exec-once = waybar\nexec-once = qs", "exec-once = waybar\n" + repl},
        {"exec-once = qs -c overview\n", ""},
        {"#exec-once = qs\n", ""},
        {"exec-once = qs2\n", ""},
        {"exec-once = ags\n", ""},
    };
    for (const Case& c : cases) {
        AppRun r;
        // Gives the target an overview, so none is added from the stage and the rewrite depends on
        // the startup file alone.
        r.tree.write("cfg/quickshell/overview/x.qml", "");
        r.tree.write("cfg/hypr/configs/Startup_Apps.conf", c.in);
        // No answer is set, so the existing quickshell configuration is skipped, and the startup
        // file is handled all the same.
        r.run(false, true);
        const bool rewritten = !c.out.empty();
        // For rows without a rewrite the file is compared with its input, so a stray change to
        // spacing or line breaks would show.
        EXPECT_EQ(read_text(r.target / "hypr/configs/Startup_Apps.conf"), rewritten ? c.out : c.in)
            << c.in;
        // The update is announced only when a line really changed, not whenever the file was
        // looked at.
        EXPECT_EQ(has_line(r.lines, "[OK] - Updated Startup_Apps for Quickshell Overview"),
                  rewritten)
            << c.in;
    }
}

}  // namespace
}  // namespace velmora
