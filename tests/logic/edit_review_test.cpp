// The review file of replaced edits as untrusted input: names of any bytes read back as
// written, a damaged or huge file is none, and a file naming another run is not its review.
#include "logic/edit_review.hpp"

#include <gtest/gtest.h>

#include "support/peak_memory.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

TEST(ReviewFile, NamesThatAreNotUtf8AreWrittenAndReadBackAsTheSameBytes) {
    TempTree tree;
    // Bytes 0xFE and 0xFF cannot occur in valid UTF-8. One sits in the root and the other in the
    // first item's name and file names, so the saved text has to carry them through unchanged; a
    // replacement character would make load return a different review.
    const fs::path root = tree / "home/.con\xfe" / "fig";
    const edit_review::Review r{
        "20261215-130000",
        root,
        {{"kitty/bad\xff.conf", edit_review::Kind::keep_yours,
          root / "kitty-backup-12_15_1300/bad\xff.conf", root / "kitty/bad\xff.conf"},
         {"kitty/kitty.conf", edit_review::Kind::conflict,
          root / "kitty-backup-12_15_1300/kitty.conf", root / "kitty/kitty.conf"}}};
    edit_review::save(r, tree / "state");
    EXPECT_EQ(edit_review::load(r.run_id, tree / "state"), r);
}

TEST(ReviewFile, ADamagedHugeOrOtherRunsFileIsNone) {
    TempTree tree;
    const fs::path state = tree / "state";
    const fs::path file = edit_review::review_file("20261215-130000", state);
    // The four texts are cut-off JSON, an array at the top level, version 2 and another run's id.
    // Each is written under the file name of the run asked for, so only the content can lead to
    // nullopt.
    for (const std::string& damaged :
         {std::string(R"({"v":1,"run":"20261215-130000","items":)"), std::string("[]"),
          std::string(R"({"v":2,"run":"20261215-130000","items":[]})"),
          std::string(R"({"v":1,"run":"20261215-120000","items":[]})")}) {
        tree.write(file.lexically_relative(tree.root()), damaged);
        EXPECT_EQ(edit_review::load("20261215-130000", state), std::nullopt) << damaged;
    }
    // Empties the file, which still holds the last damaged text; otherwise the long line would
    // follow that text and the size would not be what is tested.
    tree.write(file.lexically_relative(tree.root()), "");
    ASSERT_TRUE(testing::append_long_line(file.c_str(),
                                          R"({"v":1,"run":"20261215-130000","items":[{"path":")",
                                          200LL << 20, R"("}]})"));
    // The size passed above, 200LL << 20, is 209,715,200, twice the limit of 104,857,600 below, so
    // holding the whole line in memory would go over it.
    const auto growth = testing::peak_memory_growth(
        [&] { return edit_review::load("20261215-130000", state) == std::nullopt; });
    ASSERT_TRUE(growth.has_value());
    EXPECT_TRUE(growth->checks_held) << "read as a review";
    EXPECT_LT(growth->growth, 100LL << 20);
}

}  // namespace
}  // namespace velmora
