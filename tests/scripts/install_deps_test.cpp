// Each kind of work installs only what it needs: building and running need no test,
// packaging or benchmark tool, and every make target asks for its own groups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "os/utils.hpp"

namespace velmora {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

// Asks install-deps for the package list of chosen groups, and reads from a dry run of make which
// groups each target passes to that script. The first test compares lists gathered through
// packages(), the second searches the printed recipes for the exact install-deps call.
const std::string kSource = VELMORA_SOURCE_DIR;

// Puts the script and --list in front of the groups, so {"build", "run"} runs as install-deps
// --list build run, and returns one element per output line. A nonzero status is recorded as a
// failure, but the lines are still returned and the test goes on.
std::vector<std::string> packages(std::vector<std::string> groups) {
    groups.insert(groups.begin(), {kSource + "/scripts/install-deps", "--list"});
    const utils::CmdResult r = utils::run_cmd(groups);
    EXPECT_EQ(r.returncode, 0) << r.output;
    std::vector<std::string> out;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(InstallDeps, BuildingAndRunningNeedNoTestPackageOrBenchTool) {
    const std::vector<std::string> run = packages({"build", "run"});
    EXPECT_THAT(run, IsSupersetOf({"g++", "cmake", "ninja-build", "libncurses-dev", "git"}));
    for (const char* tool :
         {"googletest", "libgtest-dev", "tmux", "zsh", "fish", "lintian", "dpkg-dev", "scdoc",
          "dialog", "python3", "ansible-core", "clang-14", "libclang-rt-14-dev"})
        EXPECT_THAT(run, Not(Contains(tool))) << tool;
    // Between them, the test, package and bench lists must hold every tool refused above, so its
    // absence there can't come from a name the script never prints.
    EXPECT_THAT(packages({"build", "run", "test"}),
                IsSupersetOf({"googletest", "libgtest-dev", "tmux", "sudo", "zsh", "fish",
                              "ansible-core", "clang-14", "libclang-rt-14-dev"}));
    EXPECT_THAT(packages({"package"}), IsSupersetOf({"lintian", "dpkg-dev", "scdoc"}));
    EXPECT_THAT(packages({"bench"}), IsSupersetOf({"dialog", "python3", "rsync"}));
    // Called directly because packages() expects status 0.
    const utils::CmdResult unknown =
        utils::run_cmd({kSource + "/scripts/install-deps", "--list", "everything"});
    EXPECT_EQ(unknown.returncode, 2);
    EXPECT_THAT(unknown.output, HasSubstr("unknown group 'everything'"));
}

TEST(InstallDeps, EachMakeTargetAsksForItsOwnGroups) {
    struct Case {
        const char* target;
        const char* groups;
    };
    // The newline ends the group list: "install-deps build\n" does not match a call that goes on
    // with "build run".
    const Case cases[] = {
        {"build", "install-deps build\n"},         {"run", "install-deps build run\n"},
        {"test", "install-deps build run test\n"}, {"package", "install-deps build package\n"},
        {"bench", "install-deps build bench\n"},
    };
    for (const Case& c : cases) {
        const utils::CmdResult r = utils::run_cmd({"make", "-n", "-C", kSource, c.target});
        EXPECT_EQ(r.returncode, 0) << r.output;
        EXPECT_THAT(r.output, HasSubstr(c.groups)) << c.target;
        // The check above passes if one line fits; this one also rules out a further line ending
        // in the test group.
        if (std::string(c.target) == "build" || std::string(c.target) == "run") {
            EXPECT_THAT(r.output, Not(HasSubstr(" test\n"))) << c.target;
        }
    }
}

}  // namespace
}  // namespace velmora
