// The bounded readers of state files: lines past the bound are skipped without being kept,
// whole files only below their bound, links never followed.
#include "fsops/bounded_read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "support/peak_memory.hpp"
#include "support/test_env.hpp"

namespace velmora::fsops {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;
using Got = BoundedLineReader::Got;

// "line" for each line read, "<too long>" for each skipped, with its number.
std::vector<std::string> read_all(const fs::path& file, std::size_t max_line) {
    BoundedLineReader in(file, max_line);
    std::vector<std::string> out;
    std::string line;
    // The loop ends only on `Got::end`. A skipped line still advances `number()`, so the lines
    // after it keep their true position in the file, and `line` is not looked at for it.
    for (Got got; (got = in.next(line)) != Got::end;)
        out.push_back(std::to_string(in.number()) + ":" +
                      (got == Got::too_long ? "<too long>" : line));
    return out;
}

TEST(BoundedLineReader, SkipsOnlyTheLinesPastTheBound) {
    TempTree tree;
    const std::string big(200 * 1024, 'x');  // several reads long
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // With the bound of 4 used below, "abcd" is kept and "abcde" is skipped: the bound is
    // inclusive and the newline does not count towards it. A last line without a newline is still
    // returned, while a final newline adds no empty line.
    const std::vector<Case> cases = {
        {"", {}},
        {"ab\ncdefgh\n\nij", {"1:ab", "2:<too long>", "3:", "4:ij"}},
        {"abcd\nabcde\n", {"1:abcd", "2:<too long>"}},
        {big + "\nok\n", {"1:<too long>", "2:ok"}},
        {"ok\n" + big, {"1:ok", "2:<too long>"}},
        {big + big + "\n" + big + "\nlast", {"1:<too long>", "2:<too long>", "3:last"}},
    };
    for (const Case& c : cases) {
        const fs::path f = tree.write("lines", c.text);
        // The text is cut to 40 characters so that a failing case does not print hundreds of
        // kilobytes.
        EXPECT_EQ(read_all(f, 4), c.lines) << c.text.substr(0, 40);
    }
    // Under the bound a long line comes whole.
    const fs::path f = tree.write("lines", "a\n" + big + "\nb\n");
    EXPECT_EQ(read_all(f, big.size()), (std::vector<std::string>{"1:a", "2:" + big, "3:b"}));
}

TEST(BoundedLineReader, AHugeLineIsReadPastInBoundedMemory) {
    TempTree tree;
    const fs::path f = tree / "huge";
    ASSERT_TRUE(testing::append_long_line(f.c_str(), "first", 200LL << 20, "end"));
    {
        // Append mode puts "second" after the huge line, to show that reading resumes at the right
        // place.
        std::FILE* out = std::fopen(f.c_str(), "ab");
        ASSERT_NE(out, nullptr);
        std::fputs("second\n", out);
        std::fclose(out);
    }
    // The comparison runs inside the measured call and its result comes back as `checks_held`, so
    // low memory use cannot pass with wrong lines.
    const auto growth = testing::peak_memory_growth([&] {
        return read_all(f, 1 << 20) == std::vector<std::string>{"1:<too long>", "2:second"};
    });
    ASSERT_TRUE(growth.has_value());
    EXPECT_TRUE(growth->checks_held) << "the lines read were not the expected ones";
    // 100 MiB is half the line's length, so a reader that held the whole line would exceed it.
    EXPECT_LT(growth->growth, 100LL << 20);
}

TEST(BoundedFile, WholeBelowTheBoundNoneAboveAndNeverThroughALink) {
    TempTree tree;
    const fs::path f = tree.write("doc", "0123456789");
    EXPECT_EQ(read_bounded_file(f, 10), "0123456789");
    // Ten bytes fit a bound of 10 but not 9, and too large is an empty result, not an exception.
    EXPECT_EQ(read_bounded_file(f, 9), std::nullopt);
    EXPECT_EQ(read_bounded_file(tree.write("empty", ""), 0), "");
    const fs::path link = tree.symlink(f, "link");
    // The target's 10 bytes are well under 100, so only the link can cause the throw.
    EXPECT_THROW(read_bounded_file(link, 100), OsError);
    EXPECT_THROW(BoundedLineReader(link, 100), OsError);
    EXPECT_THROW(read_bounded_file(tree / "missing", 100), OsError);
}

}  // namespace
}  // namespace velmora::fsops
