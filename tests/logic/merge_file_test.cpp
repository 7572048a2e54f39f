// Three-way merges of real files through real git merge-file: clean, conflicting, a binary
// file and a link are each what they are, and the inputs are never touched.
#include "logic/merge_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempTree;

std::string numbered(int n, int changed = 0, const std::string& as = "") {
    std::string out;
    for (int i = 1; i <= n; ++i) out += (i == changed ? as : "line " + std::to_string(i)) + "\n";
    return out;
}

TEST(MergeFile, CleanConflictingBinaryAndLinkedInputs) {
    struct Case {
        const char* name;
        std::string yours, theirs;
        bool theirs_is_link;
        merge_file::Outcome outcome;
        std::string holds;  // text the result holds
    };
    const std::string base = numbered(40);
    std::string both = numbered(40, 3, "mine");
    both.replace(both.find("line 30\n"), 8, "theirs\n");
    // The binary texts pass their length (2 bytes plus "mine" is 6, plus "theirs" is 8) because a
    // plain C string would end at the leading NUL.
    const Case cases[] = {
        {"different lines", numbered(40, 3, "mine"), numbered(40, 30, "theirs"), false,
         merge_file::Outcome::clean, both},
        {"the same line", numbered(40, 3, "mine"), numbered(40, 3, "theirs"), false,
         merge_file::Outcome::conflicts,
         "<<<<<<< yours\nmine\n=======\ntheirs\n>>>>>>> new version\n"},
        {"a binary file", std::string("\0\1mine", 6), std::string("\0\1theirs", 8), false,
         merge_file::Outcome::failed, ""},
        {"the new version is a link", numbered(40, 3, "mine"), "", true,
         merge_file::Outcome::failed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        const fs::path b = tree.write("base", base);
        const fs::path y = tree.write("yours", c.yours, 0600);
        fs::path t = tree / "theirs";
        // The link points at the base, a readable text that would merge without conflict, so the
        // expected failure can only come from `theirs` being a link.
        if (c.theirs_is_link)
            tree.symlink(b, "theirs");
        else
            t = tree.write("theirs", c.theirs);
        const auto before = testing::snapshot_tree(tree.root());
        const merge_file::Result r = merge_file::merge(y, b, t);
        EXPECT_EQ(r.outcome, c.outcome);
        if (c.outcome == merge_file::Outcome::clean)
            EXPECT_EQ(merge_file::text(r), c.holds);
        else if (c.outcome == merge_file::Outcome::conflicts) {
            // Only the conflict block is compared; the result also holds the unchanged lines
            // around it.
            EXPECT_THAT(merge_file::text(r), HasSubstr(c.holds));
            EXPECT_EQ(r.conflicts, 1);
        } else {
            EXPECT_EQ(merge_file::text(r), "");
        }
        // Compared while `r` is still alive, so the inputs are checked before the result is
        // cleaned up.
        EXPECT_TRUE(testing::diff_snapshots(before, testing::snapshot_tree(tree.root())).empty());
    }
}

TEST(MergeFile, TheResultIsGoneWithItsLastCopy) {
    TempTree tree;
    const fs::path b = tree.write("base", numbered(5));
    // Declared outside the block so that the path can still be tested once the Result is
    // destroyed.
    fs::path file;
    {
        const merge_file::Result r =
            merge_file::merge(tree.write("yours", numbered(5, 1, "mine")), b,
                              tree.write("theirs", numbered(5, 5, "theirs")));
        ASSERT_EQ(r.outcome, merge_file::Outcome::clean);
        file = r.file;
        EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace velmora
