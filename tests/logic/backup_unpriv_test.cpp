// A backup that cannot be removed needs an ordinary user (root removes anything): this
// file runs through tests/support/as-unprivileged.
#include <gtest/gtest.h>

#include "logic/backup.hpp"
#include "logic/file_ops_fixtures.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::LogRecorder;
using testing::set_mtime;

TEST(CleanupBackups, FailedRemovalWarnsAndGoesOn) {
    if (testing::running_as_root())
        GTEST_SKIP() << "run through tests/support/as-unprivileged";
    testing::TempTree tree{testing::TempTree::Under::home};  // where the path guard allows
    const fs::path config = tree.mkdir(".config");
    fs::create_directories(config / "kitty");
    // The oldest backup holds a read-only directory with a file in it: it cannot be removed.
    tree.write(".config/kitty-backup-01_01_0000/locked/keep.conf", "stays\n");
    fs::permissions(config / "kitty-backup-01_01_0000/locked", fs::perms(0555));
    set_mtime(config / "kitty-backup-01_01_0000", 1'000);
    set_mtime(tree.mkdir(".config/kitty-backup-02_01_0000"), 2'000);
    set_mtime(tree.mkdir(".config/kitty-backup-03_14_0930"), 3'000);
    LogRecorder log;

    backup::cleanup_backups("auto", log.fn(), {}, config);

    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"[WARN] - Failed to remove backup: kitty-backup-01_01_0000",
                                        "[NOTE] - Removed old backup: kitty-backup-02_01_0000"}));
    EXPECT_TRUE(fs::exists(config / "kitty-backup-01_01_0000/locked/keep.conf"));
    EXPECT_TRUE(fs::exists(config / "kitty-backup-03_14_0930"));
}

}  // namespace
}  // namespace velmora
