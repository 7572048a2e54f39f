// A tree staged by hard links: every in-place write into it gives the file its own inode
// first, so the linked source never changes; outside such a tree links are kept.
#include "base/shared_inodes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "fsops/fsops.hpp"
#include "support/file_mode.hpp"
#include "support/test_env.hpp"
#include "text/files.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_text;
using testing::TempTree;

// Follows links. The check is not fatal, so after a failure the caller gets a zeroed struct.
struct stat stat_or_fail(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

long long mtime_of(const fs::path& p) {
    return fsops::mtime_ns(p).value_or(-1);
}

// One way to change a staged file. The second path is another staged file, used by the cases that
// need something to copy from.
struct WriteCase {
    const char* name;
    std::function<void(const fs::path& staged, const fs::path& other)> write;
};

// Gives each test a fresh checkout and an empty staging directory. The members depend on their
// order: tmp must be constructed before the two paths made in it.
class LinkedStaging : public ::testing::TestWithParam<WriteCase> {
  protected:
    TempTree tmp;
    fs::path src = tmp.mkdir("checkout");
    fs::path staging = tmp.mkdir("staging");

    void SetUp() override {
        tmp.write("checkout/conf/a.conf", "shipped\n", 0644);
        tmp.write("checkout/conf/other", "other\n", 0600);
        fs::create_symlink("a.conf", src / "conf/via-link");
        // A fixed time far in the past, so that any write reaching the source shows up as a
        // changed modification time.
        const timespec t[2] = {{1000, 0}, {1000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (src / "conf/a.conf").c_str(), t, 0), 0);
    }
};

TEST_P(LinkedStaging, AWriteInTheLinkedTreeNeverReachesTheSource) {
    // Registered before the copy and kept alive through the write, since only writes below a
    // registered directory detach a file.
    const shared_inodes::LinkedTree linked(staging);
    fsops::copy_tree(src / "conf", staging / "conf", {.link_files = true});
    const fs::path staged = staging / "conf/a.conf";
    // Without a shared inode at the start, the checks below would pass without showing anything.
    ASSERT_EQ(stat_or_fail(staged).st_ino, stat_or_fail(src / "conf/a.conf").st_ino)
        << "staged as a link";
    const struct stat before = stat_or_fail(src / "conf/a.conf");

    GetParam().write(staged, staging / "conf/other");

    const struct stat after = stat_or_fail(src / "conf/a.conf");
    EXPECT_EQ(read_text(src / "conf/a.conf"), "shipped\n");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // The link count was 2 while the staged name shared the inode and falls to 1 once that name
    // has been given another.
    EXPECT_EQ(after.st_nlink, 1u) << "the staged file has an inode of its own now";
    EXPECT_NE(stat_or_fail(staged).st_ino, after.st_ino);
}

const WriteCase kWrites[] = {
    {"WriteConfigFile",
     [](const fs::path& f, const fs::path&) { text::write_config_file(f, "edited\n"); }},
    {"WriteThroughALinkInTheTree",
     [](const fs::path& f, const fs::path&) {
         text::write_config_file(f.parent_path() / "via-link", "edited\n");
         EXPECT_EQ(read_text(f), "edited\n");
     }},
    {"Chmod", [](const fs::path& f, const fs::path&) { fsops::chmod(f, 0600); }},
    {"AddExecBits", [](const fs::path& f, const fs::path&) { fsops::add_exec_bits(f); }},
    {"CopyMetadata", [](const fs::path& f, const fs::path& o) { fsops::copy_metadata(o, f); }},
    {"CopyOnto",
     [](const fs::path& f, const fs::path& o) {
         fsops::copy_file_with_metadata(o, f);
         EXPECT_EQ(read_text(f), "other\n");
     }},
};

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Writes, LinkedStaging, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkedStaging, TheLinkedCopyKeepsModesTimesAndLinks) {
    const shared_inodes::LinkedTree linked(staging);
    fsops::copy_tree(src / "conf", staging / "conf", {.link_files = true});
    EXPECT_EQ(fs::read_symlink(staging / "conf/via-link"), "a.conf");
    EXPECT_EQ(mode_of(staging / "conf/other"), 0600u);
    EXPECT_EQ(mtime_of(staging / "conf/a.conf"), mtime_of(src / "conf/a.conf"));
    // The write moves the content to a new inode, which has to take over the mode 0644 of the old
    // one.
    text::write_config_file(staging / "conf/a.conf", "edited\n");
    EXPECT_EQ(mode_of(staging / "conf/a.conf"), 0644u);
    EXPECT_EQ(read_text(staging / "conf/a.conf"), "edited\n");
}

// Outside a registered tree a write keeps the inode, and with it the user's own links.
TEST_F(LinkedStaging, OutsideALinkedTreeAWriteKeepsTheInode) {
    const shared_inodes::LinkedTree linked(staging);
    // Both names lie in the checkout, outside the registered directory, so writing to b.conf must
    // be visible through a.conf.
    fs::create_hard_link(src / "conf/a.conf", src / "conf/b.conf");
    text::write_config_file(src / "conf/b.conf", "mine\n");
    EXPECT_EQ(read_text(src / "conf/a.conf"), "mine\n");
}

// Once the tree is no longer registered (the run is over), nothing is detached.
TEST_F(LinkedStaging, AnUnregisteredTreeIsAnOrdinaryOne) {
    { const shared_inodes::LinkedTree linked(staging); }
    // The registration ended with the block above. The hard link is now treated like any other,
    // and the chmod changes the source's mode from 0644 to 0600 too.
    fs::create_hard_link(src / "conf/a.conf", staging / "a.conf");
    fsops::chmod(staging / "a.conf", 0600);
    EXPECT_EQ(mode_of(src / "conf/a.conf"), 0600u);
}

}  // namespace
}  // namespace velmora
