// An upgrade interrupted in the middle of copying a large tree (killed, or its terminal
// closed), while it prunes a backup or keeps its merge bases, or raced by a second run,
// followed by a normal upgrade that deletes every old backup it is allowed to: nothing the
// user had is lost, and the live tree is a complete install with the user's material
// restored.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "faults/fault_fixture.hpp"
#include "logic/base_store.hpp"
#include "logic/manifest.hpp"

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

// Killed while it prunes an old hypr backup (every pruning question is answered Delete):
// that backup is left with part of its files gone, and nothing else of the user's is
// touched; the next upgrade removes the rest of it and ends with a complete install.
TEST_F(FaultRun, KilledWhilePruningAnOldBackup) {
    give_user_material();
    upgrade_to_the_end();
    upgrade_to_the_end();  // its hypr backup holds the large tree
    std::vector<fs::path> old;
    for (const auto& e : fs::directory_iterator(cfg_root))
        if (e.path().filename().string().rfind("hypr-backup-", 0) == 0)
            old.push_back(e.path());
    ASSERT_EQ(old.size(), 1u);
    // The state directory aside: the runs rewrite their own files there.
    const auto before = snapshot_tree(home, {"Velmora", ".local/state"});

    const Run killed = start("upgrade");
    const auto half_removed = [&] {
        std::error_code ec;
        int n = 0;
        for (auto it = fs::directory_iterator(old[0] / "big", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec))
            ++n;
        return !ec && n > 0 && n < kBigFiles;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    while (!half_removed() && std::chrono::steady_clock::now() < deadline &&
           ::waitpid(killed.pid, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(half_removed()) << output_of(killed);
    ::kill(killed.pid, SIGKILL);
    EXPECT_EQ(wait_for(killed), -SIGKILL);
    // Every byte the user had is still in HOME: the live hypr and the killed run's backup
    // hold all that the half-removed one held.
    expect_nothing_lost(before);

    const std::string next = upgrade_to_the_end();
    EXPECT_TRUE(contains(next, "[NOTE] - Removed old backup: " + old[0].filename().string()))
        << next;
    EXPECT_FALSE(fs::exists(old[0]));
    expect_nothing_lost(before);
    expect_restored_over_complete_install();
}

// Killed while it writes the merge bases of what it installed (the first run that records
// a manifest, so every file's content goes into the store): the half-written pack is no
// store; the next upgrade clears it away, keeps every base anew and ends normally.
TEST_F(FaultRun, KilledWhileKeepingTheMergeBases) {
    give_user_material();
    const auto before = users_files();
    const fs::path state = home / ".local/state/velmora_tui";
    const fs::path store = base_store::dir(state);

    const Run killed = start("upgrade");
    const auto half_written = [&] {
        std::error_code ec;
        for (auto it = fs::directory_iterator(store, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            if (it->path().filename().string().starts_with(".tmp-") &&
                it->file_size(ec) > 100 * kBigFileSize && !ec)
                return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    while (!half_written() && std::chrono::steady_clock::now() < deadline &&
           ::waitpid(killed.pid, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_TRUE(half_written()) << output_of(killed);
    ::kill(killed.pid, SIGKILL);
    EXPECT_EQ(wait_for(killed), -SIGKILL);
    expect_nothing_lost(before);

    upgrade_to_the_end();
    expect_nothing_lost(before);
    expect_restored_over_complete_install();
    for (const auto& e : fs::directory_iterator(store))
        EXPECT_TRUE(e.path().filename().string().starts_with("pack-")) << e.path();
    const auto m = manifest::load(manifest::manifest_file(state));
    ASSERT_TRUE(m.has_value());
    std::size_t with_base = 0;
    for (const auto& [rel, e] : m->files) {
        const auto stored = base_store::find(state, e.hash);
        EXPECT_TRUE(stored.has_value()) << rel;
        with_base += stored ? 1 : 0;
    }
    EXPECT_GE(with_base, static_cast<std::size_t>(kBigFiles));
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
