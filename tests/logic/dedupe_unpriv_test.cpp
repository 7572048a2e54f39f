// Failures of the duplicate cleanup need an ordinary user (root bypasses file modes):
// this file runs through tests/support/as-unprivileged.
#include <gtest/gtest.h>
#include <unistd.h>

#include "logic/dedupe.hpp"
#include "logic/file_ops_fixtures.hpp"
#include "support/test_env.hpp"
#include "text/files.hpp"

namespace velmora {
namespace {

using testing::LogRecorder;
using testing::TempTree;
namespace fs = std::filesystem;

// The line the cleanup logs first when given version "2.3.1"; the "v" is added to the version
// passed in.
const std::string kRun =
    "[INFO] Running UserConfigs duplicate cleanup for detected version v2.3.1 (<= 2.3.19).";

class DedupeUnprivileged : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp at once and the test body does not run, so no tree is prepared
        // for root.
        if (geteuid() == 0)
            GTEST_SKIP() << "run through tests/support/as-unprivileged";
        t.write("hypr/configs/Keybinds.conf", "bind = a\n");
        // "bind = a" is also in the file under configs, so there is a duplicate to remove. The CR
        // LF endings make an unwanted rewrite show up in the byte comparisons.
        user = t.write("hypr/UserConfigs/UserKeybinds.conf", "bind = a\r\nbind = b\r\n");
    }
    std::size_t dupfix_copies() const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(t / "hypr/UserConfigs"))
            n += e.path().filename().string().find(".backup-dupfix-") != std::string::npos;
        return n;
    }
    TempTree t;
    fs::path user;
};

TEST_F(DedupeUnprivileged, FailedRewriteWarnsAndKeepsTheCopy) {
    // Read permission stays and the directory is still writable, so the backup copy succeeds and
    // only the rewrite fails.
    fs::permissions(user, fs::perms(0444));
    LogRecorder log;
    dedupe::cleanup_duplicate_userconfigs("2.3.1", log.fn(), t / "hypr");
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], kRun);
    // rfind with position 0 matches at the start only, so a result of 0 means the line begins with
    // this text.
    EXPECT_EQ(log.lines[1].rfind("[WARN] Failed to update UserKeybinds.conf: Permission denied", 0),
              0u)
        << log.lines[1];
    EXPECT_EQ(text::read_file_bytes(user), "bind = a\r\nbind = b\r\n");
    EXPECT_EQ(dupfix_copies(), 1u);
}

TEST_F(DedupeUnprivileged, FailedCopyWarnsAndLeavesTheFileUnwritten) {
    // A directory without write permission takes no new entry, so the copy fails. The file itself
    // stays writable, so its unchanged bytes show that no rewrite follows a failed copy.
    fs::permissions(t / "hypr/UserConfigs", fs::perms(0555));
    LogRecorder log;
    dedupe::cleanup_duplicate_userconfigs("2.3.1", log.fn(), t / "hypr");
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1].rfind("[WARN] Failed to update UserKeybinds.conf: ", 0), 0u)
        << log.lines[1];
    EXPECT_EQ(text::read_file_bytes(user), "bind = a\r\nbind = b\r\n");
    EXPECT_EQ(dupfix_copies(), 0u);
}

TEST_F(DedupeUnprivileged, UnreadableFileIsSkippedSilently) {
    fs::permissions(user, fs::perms(0000));
    LogRecorder log;
    dedupe::cleanup_duplicate_userconfigs("2.3.1", log.fn(), t / "hypr");
    EXPECT_EQ(log.lines, std::vector<std::string>{kRun});
    EXPECT_EQ(dupfix_copies(), 0u);
}

}  // namespace
}  // namespace velmora
