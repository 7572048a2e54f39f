// --verify from the outside: the built program against a home as installed, after an edit,
// a removal, a mode change, a link in a file's place, and without a manifest. Exit status
// 0/1/2, one line per difference, and nothing written anywhere in the home.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "logic/manifest.hpp"
#include "os/utils.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the built program in a temporary home and judges it by exit status, output and the state of
// the tree. Home writes three configuration files; record_install() turns them as they stand into
// a manifest, so it has to come before a test's changes, and verify() after them. One test goes
// through a table of single changes, one fixes the complete output for two, and one leaves the
// manifest out to look at usage errors.
const std::string kBinary = VELMORA_BINARY_DIR "/velmora_tui";

struct Home {
    // Must stay ahead of config and state: both are built from it, and members are initialised in
    // order of declaration.
    testing::TempTree tree;
    fs::path config = tree / "home/.config";
    fs::path state = tree / "home/.local/state/velmora_tui";

    Home() {
        // The later edit to "font_size 14" keeps the length at 13 bytes with the newline, so the
        // size cannot give it away and the content has to.
        tree.write("home/.config/kitty/kitty.conf", "font_size 11\n");
        tree.write("home/.config/hypr/hyprland.conf", "monitor=,preferred,auto,1\n");
        tree.write("home/.config/hypr/scripts/run.sh", "#!/bin/sh\n", 0755);
    }
    // The manifest of an install that put the files in place as they are now.
    void record_install() const {
        manifest::Manifest m{.run_id = "20270101-120000", .config_root = config};
        for (const fs::path& rel : manifest::regular_files(config)) {
            const fs::path file = config / rel;
            // The key is the path below config, such as hypr/scripts/run.sh, which is also the
            // form in which the expected output names a file.
            m.files[rel.generic_string()] = {
                .mode = static_cast<unsigned>(fs::status(file).permissions()) & 07777,
                .size = fs::file_size(file),
                .hash = manifest::hash_file(file)};
        }
        manifest::save(m, state / "manifest.json");
    }
    utils::CmdResult verify(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> argv{kBinary, "--verify"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // The three variables point the program at this home instead of the tester's.
        // XDG_STATE_HOME is the parent of state, whose last part, velmora_tui, is the program's
        // own directory.
        return utils::run_cmd(argv,
                              {.env = {{"HOME", (tree / "home").string()},
                                       {"XDG_CONFIG_HOME", config.string()},
                                       {"XDG_STATE_HOME", (tree / "home/.local/state").string()}}});
    }
};

TEST(Verify, AnswersZeroOneTwoAndWritesNothing) {
    struct Case {
        const char* name;
        bool with_manifest;
        std::function<void(const Home&)> change;
        int status;
        std::string line;  // a line the output holds
    };
    // A case with status 1 must change exactly one file, because the loop below also expects "1 of
    // 3" in the summary.
    const Case cases[] = {
        {"as installed", true, [](const Home&) {}, 0, "All 3 installed files in "},
        {"edited", true,
         [](const Home& h) { h.tree.write("home/.config/kitty/kitty.conf", "font_size 14\n"); }, 1,
         "edited: kitty/kitty.conf"},
        {"removed", true, [](const Home& h) { fs::remove(h.config / "hypr/hyprland.conf"); }, 1,
         "removed: hypr/hyprland.conf"},
        {"mode changed", true,
         [](const Home& h) { ::chmod((h.config / "hypr/scripts/run.sh").c_str(), 0700); }, 1,
         "mode changed: hypr/scripts/run.sh (0755 -> 0700)"},
        {"a link in its place", true,
         [](const Home& h) {
             fs::remove(h.config / "kitty/kitty.conf");
             fs::create_symlink("/etc/hostname", h.config / "kitty/kitty.conf");
         },
         1, "a link where a file was: kitty/kitty.conf"},
        {"a directory in its place", true,
         [](const Home& h) {
             fs::remove(h.config / "kitty/kitty.conf");
             fs::create_directory(h.config / "kitty/kitty.conf");
         },
         1, "a directory where a file was: kitty/kitty.conf"},
        {"no manifest", false, [](const Home&) {}, 2, "no install manifest of "},
        {"a state directory that is a link", true,
         [](const Home& h) {
             // The manifest is read from where the link leads only after the check: never.
             fs::rename(h.state, h.tree / "elsewhere");
             // The manifest can still be reached through the link, so status 2 is expected here
             // because of the link and not because a file is missing.
             fs::create_directory_symlink(h.tree / "elsewhere", h.state);
         },
         2, "velmora_tui: error: "},
    };
    for (const Case& c : cases) {
        for (const bool dry : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dry ? " (--dry-run)" : ""));
            Home home;
            if (c.with_manifest) {
                home.record_install();
            }
            c.change(home);
            // Taken after the change, so the comparison shows only what happened during the run.
            // It covers the whole temporary tree, the moved state directory included.
            const auto before = testing::snapshot_tree(home.tree.root());
            const utils::CmdResult r = home.verify(dry ? std::vector<std::string>{"--dry-run"}
                                                       : std::vector<std::string>{});
            EXPECT_EQ(r.returncode, c.status) << r.output;
            EXPECT_THAT(r.output, HasSubstr(c.line));
            EXPECT_TRUE(
                testing::diff_snapshots(before, testing::snapshot_tree(home.tree.root())).empty());
            if (c.status == 1) {
                EXPECT_THAT(r.output, HasSubstr("1 of 3 installed files in "));
            }
        }
    }
}

TEST(Verify, OneLinePerDifferenceThenTheSummary) {
    Home home;
    home.record_install();
    home.tree.write("home/.config/kitty/kitty.conf", "font_size 14\n");
    fs::remove(home.config / "hypr/hyprland.conf");
    const utils::CmdResult r = home.verify();
    EXPECT_EQ(r.returncode, 1);
    // The hypr line is expected before the kitty line although the kitty edit was made first: the
    // output does not follow the order of the changes.
    EXPECT_EQ(r.output,
              "removed: hypr/hyprland.conf\nedited: kitty/kitty.conf\n2 of 3 installed files in " +
                  home.config.string() + " differ from run 20270101-120000.");
}

TEST(Verify, ARunOptionBesideItIsAUsageError) {
    Home home;
    for (const char* other : {"--undo", "--upgrade", "--keep-my-edits", "--backups"}) {
        const utils::CmdResult r = home.verify({other});
        EXPECT_EQ(r.returncode, 2) << other;
        EXPECT_THAT(r.output, HasSubstr("argument --verify: not allowed with argument"));
        // No install was recorded in this home, and a missing manifest also ends with status 2, so
        // the status alone would not show that the options were refused before a manifest was
        // looked for.
        EXPECT_THAT(r.output, Not(HasSubstr("manifest")));
    }
}

}  // namespace
}  // namespace velmora
