// The pending-restore record as untrusted input: its one path is read back as the same
// bytes, and a record that is a link or far too large is none.
#include "logic/pending_restore.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

TEST(PendingRestore, APathThatIsNotUtf8ReadsBackAsTheSameBytes) {
    TempTree tree;
    const fs::path config = tree.mkdir(
        "home/.con\xff"
        "fig");
    const fs::path backup =
        tree.mkdir(config.lexically_relative(tree.root()) / "hypr-backup-12_15_1130");
    pending_restore::record(config / "hypr", backup, tree / "state");
    EXPECT_EQ(pending_restore::read(config / "hypr", tree / "state"), backup);
}

TEST(PendingRestore, ARecordThatIsALinkOrTooLargeIsNone) {
    TempTree tree;
    const fs::path config = tree.mkdir("home/.config");
    const fs::path backup = tree.mkdir("home/.config/hypr-backup-12_15_1130");
    const fs::path elsewhere = tree.write("elsewhere/record", backup.string() + "\n");
    const fs::path state = tree.mkdir("state");
    tree.symlink(elsewhere, "state/pending-restore");
    EXPECT_EQ(pending_restore::read(config / "hypr", state), std::nullopt);

    fs::remove(pending_restore::record_file(state));
    tree.write("state/pending-restore", backup.string() + std::string(1 << 20, ' ') + "\n");
    EXPECT_EQ(pending_restore::read(config / "hypr", state), std::nullopt);
}

}  // namespace
}  // namespace velmora
