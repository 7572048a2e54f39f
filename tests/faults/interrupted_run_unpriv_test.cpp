// An upgrade interrupted in the middle of copying a large tree (killed, or its terminal
// closed), or raced by a second run, followed by a normal upgrade that deletes every old
// backup it is allowed to: nothing the user had is lost, and the live tree is a complete
// install with the user's material restored.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "faults/fault_fixture.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::FaultRun;
using testing::snapshot_tree;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(FaultRun, KilledInTheMiddleOfACopy) {
    give_user_material();
    const auto before = users_files();
    const auto users_hypr = snapshot_tree(cfg_root / "hypr");

    const Run killed = start("upgrade");
    ASSERT_TRUE(wait_until_mid_copy(killed)) << output_of(killed);
    ::kill(killed.pid, SIGKILL);
    EXPECT_EQ(wait_for(killed), -SIGKILL);
    // The user's hypr is whole where it was; the half copy is beside it.
    EXPECT_EQ(testing::diff_snapshots(users_hypr, snapshot_tree(cfg_root / "hypr")),
              std::vector<std::string>{});

    const std::string next = upgrade_to_the_end();
    EXPECT_TRUE(contains(next, "[NOTE] Removed an unfinished copy left by an interrupted run: " +
                                   (cfg_root / ".velmora-tmp-hypr-").string()))
        << next;
    expect_nothing_lost(before);
    expect_restored_over_complete_install();
}

TEST_F(FaultRun, TerminalClosedInTheMiddleOfACopy) {
    give_user_material();
    const auto before = users_files();

    const Run hung_up = start("upgrade");
    ASSERT_TRUE(wait_until_mid_copy(hung_up)) << output_of(hung_up);
    ::kill(hung_up.pid, SIGHUP);
    // The run ends at its next step, after the copy it was in has completed.
    EXPECT_EQ(wait_for(hung_up), 3) << output_of(hung_up);
    EXPECT_TRUE(contains(output_of(hung_up), "[WARN] Run stopped"));

    const std::string next = upgrade_to_the_end();
    // The stopped run replaced hypr but never restored from its backup: that backup is the
    // one the next upgrade restores from.
    EXPECT_TRUE(contains(next, ", the backup of an earlier run that stopped before its restore."))
        << next;
    expect_nothing_lost(before);
    expect_restored_over_complete_install();
}

TEST_F(FaultRun, TwoRunsAtOnce) {
    give_user_material();
    const auto before = users_files();

    const Run first = start("upgrade");
    ASSERT_TRUE(wait_until_mid_copy(first)) << output_of(first);
    const Run second = start("upgrade");
    EXPECT_EQ(wait_for(second), 1);
    const std::string refused = output_of(second);
    EXPECT_TRUE(contains(refused, "[ERROR] Another installer run is in progress (process " +
                                      std::to_string(first.pid) + ")."))
        << refused;
    EXPECT_FALSE(contains(refused, "[INFO] Installing")) << "the second run changed nothing";
    EXPECT_EQ(wait_for(first), 0) << output_of(first);

    upgrade_to_the_end();
    expect_nothing_lost(before);
    expect_restored_over_complete_install();
}

}  // namespace
}  // namespace velmora
