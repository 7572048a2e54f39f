// Permission errors need an ordinary user (root bypasses file modes): this file runs
// through tests/support/as-unprivileged.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/errors.hpp"
#include "logic/backup.hpp"
#include "logic/copy_ops.hpp"
#include "logic/file_ops_fixtures.hpp"
#include "support/staging_home.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

using testing::read_text;
using testing::snapshot;
using testing::TempTree;
namespace fs = std::filesystem;

using Home = testing::StagingHome;

// With a start position of 0, rfind can only match at index 0, so a prefix found later in the
// message does not count.
bool starts_with(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Permission tests that mean something only for an ordinary user. GTEST_SKIP in SetUp keeps the
// test body from running, because root would read the 0000 files and delete from the 0555
// directories, and the expected errors would never come.
class Unprivileged : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() == 0)
            GTEST_SKIP() << "run through tests/support/as-unprivileged";
    }
};

// The destination already exists, so the old tree has to be removed, and that removal is what
// fails here.
TEST_F(Unprivileged, CopyTreeRewordsPermissionDeniedOnRemoval) {
    Home h;
    h.tree.write("stage/kitty/kitty.conf", "new\n");
    h.tree.write(".config/kitty/locked/inner.conf", "old\n");
    // Deleting a file needs write permission on the directory that holds it, so 0555 on locked
    // protects inner.conf while still letting the directory be listed.
    fs::permissions(h.config / "kitty/locked", fs::perms(0555));
    const fs::path dst = h.config / "kitty";
    try {
        copy_ops::_copytree(h.ctx(), h.stage / "kitty", dst);
        FAIL() << "no error";
    } catch (const InstallerError& e) {
        // Only the beginning is compared, which leaves the text after the system's reason free to
        // vary.
        EXPECT_TRUE(starts_with(e.what(), "Permission denied removing existing directory " +
                                              dst.string() + ": Permission denied"))
            << e.what();
    }
}

TEST_F(Unprivileged, CopyTreeRewordsPermissionDeniedOnCopy) {
    Home h;
    // Mode 0000 keeps even the owner from opening the source. No destination exists yet, so the
    // error must come from copying and not from removal.
    h.tree.write("stage/kitty/kitty.conf", "new\n", 0000);
    const fs::path dst = h.config / "kitty";
    try {
        copy_ops::_copytree(h.ctx(), h.stage / "kitty", dst);
        FAIL() << "no error";
    } catch (const InstallerError& e) {
        EXPECT_TRUE(starts_with(
            e.what(), "Permission denied copying to " + dst.string() + ": Permission denied"))
            << e.what();
    }
}

// A copy that fails half-way ends the run, and the user's directory is whole where it was:
// the new tree is only renamed into place once complete, so a half tree never becomes the
// installed directory nor pushes the user's into a backup.
TEST_F(Unprivileged, NothingIsLostWhenTheCopyFailsMidway) {
    Home h;
    h.tree.write("stage/hypr/a.conf", "shipped a\n");
    h.tree.write("stage/hypr/z.conf", "unreadable\n", 0000);
    h.tree.write(".config/hypr/hyprland.conf", "users config\n");
    h.tree.write(".config/hypr/UserConfigs/UserSettings.conf", "users settings\n");
    const auto before = snapshot(h.config / "hypr");

    EXPECT_THROW(copy_ops::copy_config_dir(h.ctx(), "hypr", h.stage, h.config), InstallerError);

    EXPECT_EQ(snapshot(h.config / "hypr"), before);
    EXPECT_FALSE(backup::find_most_recent_backup(h.ctx(), h.config / "hypr"));
    // The single entry counted is hypr itself; a leftover temporary tree or a backup next to it
    // would make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(h.config), fs::directory_iterator()), 1)
        << "no partial copy is left beside it";
}

TEST_F(Unprivileged, NothingIsLostWhenTheWaybarReplacementFailsMidway) {
    Home h;
    h.tree.write("stage/waybar/config.jsonc", "shipped\n");
    h.tree.write("stage/waybar/zz-unreadable", "x\n", 0000);
    h.tree.write(".config/waybar/configs/[TOP] Mine", "mine\n");
    // The relative target resolves from the link's own directory, so it points at the layout
    // inside the same waybar directory.
    h.tree.symlink("configs/[TOP] Mine", ".config/waybar/config");
    const auto before = snapshot(h.config / "waybar");
    testing::LogRecorder log;

    // The waybar path is expected to fail with OsError, where the copy_config_dir case above
    // expects InstallerError.
    EXPECT_THROW(copy_ops::copy_waybar_with_merge(h.ctx(log.fn()), h.stage, h.config), OsError);

    // The user's waybar stays in place, untouched; no backup was needed.
    EXPECT_EQ(snapshot(h.config / "waybar"), before);
    EXPECT_FALSE(backup::find_most_recent_backup(h.ctx(), h.config / "waybar"));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(h.config), fs::directory_iterator()), 1);
}

// A single file that cannot be merged does not abort the waybar install: the layout is left out,
// the UserModules merge still happens, and the success line is still logged. An exception escaping
// the call would fail this test.
TEST_F(Unprivileged, FailedMergeCopiesInWaybarAreSkipped) {
    Home h;
    h.tree.write("stage/waybar/configs/[TOP] Default", "shipped\n");
    h.tree.write("stage/waybar/UserModules", "shipped modules\n");
    // The shipped configs directory is read-only, so adding the user's layout fails.
    fs::permissions(h.stage / "waybar/configs", fs::perms(0555));
    h.tree.write(".config/waybar/configs/[TOP] Mine", "mine\n");
    h.tree.write(".config/waybar/UserModules", "users modules\n");
    testing::LogRecorder log;

    copy_ops::copy_waybar_with_merge(h.ctx(log.fn()), h.stage, h.config);

    EXPECT_FALSE(fs::exists(h.config / "waybar/configs/[TOP] Mine"));
    EXPECT_EQ(read_text(h.config / "waybar/UserModules"), "users modules\n");
    EXPECT_EQ(log.lines.back(), "[OK] - Installed waybar (merged from backup)");
    const auto backup = backup::find_most_recent_backup(h.ctx(), h.config / "waybar");
    // The assertion ends the test before an empty optional could be dereferenced below.
    ASSERT_TRUE(backup);
    // The layout that could not be merged is still held by the backup, so the skipped copy loses
    // no user data.
    EXPECT_EQ(read_text(*backup / "configs/[TOP] Mine"), "mine\n");
}

}  // namespace
}  // namespace velmora
