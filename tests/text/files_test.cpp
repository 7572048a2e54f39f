// Reading and writing configuration files.
#include "text/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/errors.hpp"
#include "support/test_env.hpp"

namespace velmora::text {
namespace {

using testing::TempTree;

// Checks config reads and writes against real files in a temporary tree: what the text looks like
// after decoding, what a rewrite leaves of the file, and how failures are reported.
TEST(Files, ReadDecodesAndNormalisesLineEndings) {
    TempTree t;
    // CRLF and a lone CR each become one LF, so the final CR CR LF gives two; the invalid byte FF
    // becomes U+FFFD, three bytes in UTF-8.
    const auto p = t.write("f.conf", "a\r\nb\rc\n\xFF\r\r\n");
    EXPECT_EQ(read_config_file(p), "a\nb\nc\n\xEF\xBF\xBD\n\n");
    EXPECT_EQ(read_file_bytes(p), "a\r\nb\rc\n\xFF\r\r\n");
}

TEST(Files, WriteKeepsInodeAndModeAndCreatesMissing) {
    TempTree t;
    // The old text is longer than the new, so a write that did not truncate would leave a tail
    // behind.
    const auto p = t.write("script.sh", "old content that is longer\n", 0751);
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    write_config_file(p, "new\n");
    struct stat after {};
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0751u);
    EXPECT_EQ(testing::read_text(p), "new\n");

    // The umask belongs to the whole process; fixing it makes 0666 come out as 0644.
    const mode_t old_mask = ::umask(022);
    write_config_file(t / "fresh.conf", "x");
    ::umask(old_mask);
    struct stat fresh {};
    ASSERT_EQ(::stat((t / "fresh.conf").c_str(), &fresh), 0);
    EXPECT_EQ(fresh.st_mode & 07777, 0644u);
    EXPECT_EQ(testing::read_text(t / "fresh.conf"), "x");
}

TEST(Files, FailuresCarryErrnoAndPath) {
    TempTree t;
    try {
        read_config_file(t / "missing");
        FAIL() << "no error";
    } catch (const OsError& e) {
        EXPECT_EQ(e.error_code(), ENOENT);
        EXPECT_EQ(e.path(), t / "missing");
    }
    EXPECT_THROW(write_config_file(t / "no/dir/f", "x"), OsError);
    EXPECT_THROW(read_config_file(t.root()), OsError);  // a directory
}

}  // namespace
}  // namespace velmora::text
