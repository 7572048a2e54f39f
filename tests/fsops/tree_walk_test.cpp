// The descriptor-based tree walk: every non-directory entry once, with its directory open,
// one directory's entries together, links never followed, and an early end.
#include "fsops/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "support/test_env.hpp"

namespace velmora::fsops {
namespace {

using testing::TempTree;

TEST(TreeWalk, EveryEntryOnceWithItsTypeAndDirectoryAndLinksNotFollowed) {
    TempTree t;
    t.write("root/top.conf", "t");
    t.write("root/a/one", "1");
    t.write("root/a/two", "22");
    t.write("root/a/deep/three", "333");
    t.mkdir("root/empty");
    t.write("outside/secret", "s");
    t.symlink(t / "outside", "root/a/link-to-dir");
    t.symlink("missing", "root/dangling");

    std::map<std::string, unsigned char> seen;
    std::vector<std::string> dir_order;
    const bool whole = walk_files(t / "root", [&](const WalkEntry& e) {
        // The insertion reports false for a path that is already in the map, so an entry delivered
        // twice fails here.
        EXPECT_TRUE(seen.emplace(std::string(e.rel), e.type).second) << e.rel;
        // For the sum to hold, dir_rel has to carry its own slash and be empty at the root: "a/" +
        // "one" is "a/one", and "" + "top.conf" is "top.conf".
        EXPECT_EQ(std::string(e.dir_rel) + e.name, std::string(e.rel));
        // The entry is reachable through its open directory.
        struct stat st {};
        EXPECT_EQ(::fstatat(e.dirfd, e.name, &st, AT_SYMLINK_NOFOLLOW), 0) << e.rel;
        // A directory is noted only when it differs from the previous entry's. If the walk left a,
        // visited a/deep and came back, a would be noted twice and the set at the end would be
        // smaller than the list.
        if (dir_order.empty() || dir_order.back() != e.dir_rel)
            dir_order.emplace_back(e.dir_rel);
        return true;
    });
    EXPECT_TRUE(whole);
    // The empty directory is absent because directories are not reported here, and the file behind
    // link-to-dir is absent because the link is not entered.
    const std::map<std::string, unsigned char> expected{
        {"top.conf", DT_REG},     {"a/one", DT_REG},         {"a/two", DT_REG},
        {"a/deep/three", DT_REG}, {"a/link-to-dir", DT_LNK}, {"dangling", DT_LNK}};
    EXPECT_EQ(seen, expected);
    // Each directory's entries arrive together: no directory shows up twice.
    EXPECT_EQ(std::set<std::string>(dir_order.begin(), dir_order.end()).size(), dir_order.size());
}

TEST(TreeWalk, WithDirectoriesEachComesOnceBeforeWhatItHolds) {
    TempTree t;
    t.write("root/top.conf", "t");
    t.write("root/a/one", "1");
    t.write("root/a/deep/three", "333");
    t.mkdir("root/empty");
    t.write("outside/secret", "s");
    t.symlink(t / "outside", "root/a/link-to-dir");

    std::map<std::string, unsigned char> seen;
    std::vector<std::string> order;
    EXPECT_TRUE(walk_entries(t / "root", [&](const WalkEntry& e) {
        EXPECT_TRUE(seen.emplace(std::string(e.rel), e.type).second) << e.rel;
        EXPECT_EQ(std::string(e.dir_rel) + e.name, std::string(e.rel));
        struct stat st {};
        EXPECT_EQ(::fstatat(e.dirfd, e.name, &st, AT_SYMLINK_NOFOLLOW), 0) << e.rel;
        order.emplace_back(e.rel);
        return true;
    }));
    const std::map<std::string, unsigned char> expected{
        {"top.conf", DT_REG},    {"a", DT_DIR},     {"a/one", DT_REG},
        {"a/deep", DT_DIR},      {"empty", DT_DIR}, {"a/link-to-dir", DT_LNK},
        {"a/deep/three", DT_REG}};
    EXPECT_EQ(seen, expected);
    // Gives the position at which a path arrived. A path that never came would get the list's
    // size, but the map comparison above has already shown that all are present.
    const auto at = [&](const std::string& rel) {
        return std::find(order.begin(), order.end(), rel) - order.begin();
    };
    EXPECT_LT(at("a"), at("a/one"));
    EXPECT_LT(at("a/deep"), at("a/deep/three"));

    // The callback answers true the first time and false the second. The walk must then return
    // false without a third call.
    int calls = 0;
    EXPECT_FALSE(walk_entries(t / "root", [&](const WalkEntry&) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

TEST(TreeWalk, EndsWhenAskedAndWhenTheRootCannotBeOpened) {
    TempTree t;
    // Each directory holds a single file, so the second call comes from another directory and the
    // stop has to end the whole walk, not just one listing.
    for (int i = 0; i < 5; ++i) t.write("root/d" + std::to_string(i) + "/f", "x");
    int calls = 0;
    EXPECT_FALSE(walk_files(t / "root", [&](const WalkEntry&) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);

    calls = 0;
    // This callback would answer true, so a false result can only come from the root not opening.
    // A regular file as root counts as such a failure too, and the count stays 0.
    EXPECT_FALSE(walk_files(t / "missing", [&](const WalkEntry&) { return ++calls > 0; }));
    EXPECT_FALSE(walk_files(t / "root/d0/f", [&](const WalkEntry&) { return ++calls > 0; }));
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace velmora::fsops
