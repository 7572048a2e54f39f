// The room check before the first change: an install onto a configuration root on a file
// system too small for it refuses with one [ERROR] line naming that file system, before it
// changes anything; with room it runs. The small file system is a tmpfs mounted over the
// configuration root in a user and mount namespace of this test process's own.
#include <sys/mount.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "faults/fault_fixture.hpp"
#include "logic/preflight.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::enter_own_namespaces;
using testing::FaultRun;
using ::testing::HasSubstr;
using testing::snapshot_tree;

class RoomCheck : public FaultRun {};

TEST_F(RoomCheck, RefusesBeforeTheFirstChangeAndRunsWhenThereIsRoom) {
    const std::string why = enter_own_namespaces();
    if (!why.empty())
        GTEST_SKIP() << "this kernel gives no user namespace to an ordinary user: " << why;
    fs::create_directories(cfg_root);
    // Room for the user's own configuration, not for the checkout's large hypr tree.
    ASSERT_EQ(::mount("tmpfs", cfg_root.c_str(), "tmpfs", 0, "size=16m"), 0)
        << std::strerror(errno);
    give_user_material();
    // All of HOME but the checkout (whose Copy-Logs holds every run's log file).
    const auto before = snapshot_tree(home, {repo.lexically_relative(home).string()});

    const Run refused = start("upgrade");
    EXPECT_EQ(wait_for(refused), 1);
    const std::string out = output_of(refused);
    EXPECT_THAT(out, HasSubstr("[ERROR] Not enough free space on the file system of " +
                               cfg_root.string() + ": this run needs about "));
    EXPECT_THAT(out, HasSubstr("nothing was changed."));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("STEP ")));  // not one step begun
    EXPECT_EQ(testing::diff_snapshots(
                  before, snapshot_tree(home, {repo.lexically_relative(home).string()})),
              std::vector<std::string>{});

    ASSERT_EQ(::mount("tmpfs", cfg_root.c_str(), "tmpfs", MS_REMOUNT, "size=512m"), 0)
        << std::strerror(errno);
    const Run roomy = start("upgrade");
    EXPECT_EQ(wait_for(roomy), 0) << output_of(roomy);
    EXPECT_THAT(output_of(roomy), HasSubstr("DONE"));
}

TEST(RoomProblem, SumsWhatGoesOnEachFileSystemAndNamesTheFirstThatIsShort) {
    testing::TempTree tree;
    const fs::path a = tree.mkdir("a");
    // Places that do not exist yet count on their nearest existing parent's file system.
    EXPECT_EQ(preflight::room_problem({{a / "not/yet", 4096}, {a, 4096}}), "");
    const std::string short_of =
        preflight::room_problem({{a / "not/yet", 1ULL << 62}, {"/proc/self", 1}});
    EXPECT_THAT(short_of, HasSubstr("Not enough free space on the file system of " +
                                    (a / "not/yet").string() + ": this run needs about "));
    EXPECT_THAT(short_of, HasSubstr(" is free."));
}

}  // namespace
}  // namespace velmora
