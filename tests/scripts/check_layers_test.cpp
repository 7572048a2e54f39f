// The rooms' walls: the source tree has no upward include, and the check finds one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/utils.hpp"
#include "support/test_env.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kScript = std::string(VELMORA_SOURCE_DIR) + "/scripts/check-layers";

TEST(CheckLayers, TheSourceTreeHasNoUpwardInclude) {
    const utils::CmdResult r = utils::run_cmd({kScript});
    EXPECT_EQ(r.returncode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("every include points down"));
}

TEST(CheckLayers, FindsEveryIncludeThatPointsUpOrSideways) {
    const testing::TempTree tree;
    const fs::path src = tree / "src";
    const auto write = [&](const fs::path& path, const std::string& text) {
        tree.write(fs::relative(path, tree.root()), text);
    };
    write(src / "base/errors.hpp", "#pragma once\n");
    write(src / "text/utf8.hpp", "#include \"base/errors.hpp\"\n");
    write(src / "os/utils.hpp", "#include <string>\n#include \"logic/models.hpp\"\n");
    write(src / "tui/app.cpp", "#include \"text/utf8.hpp\"\n  #  include \"screens/menu.hpp\"\n");
    write(src / "logic/plan.cpp", "#include \"plan.hpp\"\n");
    write(src / "logic/models.hpp", "#include \"os/utils.hpp\"\n");
    const utils::CmdResult r = utils::run_cmd({kScript, src.string()});
    EXPECT_EQ(r.returncode, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("src/os/utils.hpp:2: os includes logic/models.hpp"));
    EXPECT_THAT(r.output, HasSubstr("src/tui/app.cpp:2: tui includes screens/menu.hpp"));
    EXPECT_THAT(r.output,
                HasSubstr("src/logic/plan.cpp:1: includes \"plan.hpp\" without its room"));
    EXPECT_THAT(r.output, Not(HasSubstr("text/utf8.hpp:")));
    EXPECT_THAT(r.output, Not(HasSubstr("models.hpp:1")));

    write(src / "extras/x.cpp", "\n");
    EXPECT_THAT(utils::run_cmd({kScript, src.string()}).output,
                HasSubstr("src/extras/ is not a known room"));
}

}  // namespace
}  // namespace velmora
