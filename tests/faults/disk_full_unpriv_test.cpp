// An upgrade that runs out of space in the middle of copying a large tree into the
// configuration root, followed (once there is room again) by a normal upgrade that deletes
// every old backup it is allowed to: nothing the user had is lost.
//
// The small file system is a tmpfs mounted over the configuration root in a user and
// mount namespace of this test process's own, so no privilege is needed; the runs it
// starts inherit it. This file is a test program of its own, so the namespace touches no
// other test.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "faults/fault_fixture.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::enter_own_namespaces;
using testing::FaultRun;
using testing::snapshot_tree;

class DiskFull : public FaultRun {};

TEST_F(DiskFull, OutOfSpaceInTheMiddleOfACopy) {
    const std::string why = enter_own_namespaces();
    if (!why.empty())
        GTEST_SKIP() << "this kernel gives no user namespace to an ordinary user: " << why;
    fs::create_directories(cfg_root);
    // Room for the user's tree and the small configurations, not for the large hypr tree.
    ASSERT_EQ(::mount("tmpfs", cfg_root.c_str(), "tmpfs", 0, "size=12m"), 0)
        << std::strerror(errno);
    give_user_material();
    const auto before = users_files();
    const auto users_hypr = snapshot_tree(cfg_root / "hypr");

    // The room check before the run would refuse it at once; this is the disk that fills
    // up while the run is going (another program writing, say).
    const Run full = start("upgrade+no-room-check");
    EXPECT_EQ(wait_for(full), 1);
    const std::string failed = output_of(full);
    EXPECT_NE(failed.find("No space left on device"), std::string::npos) << failed;
    // The failed copy left neither a half tree in place nor a partial copy beside it.
    EXPECT_EQ(testing::diff_snapshots(users_hypr, snapshot_tree(cfg_root / "hypr")),
              std::vector<std::string>{});
    for (const auto& e : fs::directory_iterator(cfg_root))
        EXPECT_NE(e.path().filename().string().rfind(".velmora-tmp-", 0), 0u) << e.path();

    ASSERT_EQ(::mount("tmpfs", cfg_root.c_str(), "tmpfs", MS_REMOUNT, "size=512m"), 0)
        << std::strerror(errno);
    upgrade_to_the_end();
    expect_nothing_lost(before);
    expect_restored_over_complete_install();
}

}  // namespace
}  // namespace velmora
