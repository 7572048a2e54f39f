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

// Runs the check-layers script as a child process and judges it by its exit status and printed
// text. One test runs it with no argument and expects status 0; the others plant small files under
// src in a TempTree and pass that path, so the findings they expect come from includes written in
// the test itself.
const std::string kScript = std::string(VELMORA_SOURCE_DIR) + "/scripts/check-layers";

TEST(CheckLayers, TheSourceTreeHasNoUpwardInclude) {
    const utils::CmdResult r = utils::run_cmd({kScript});
    EXPECT_EQ(r.returncode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("every include points down, no include circle"));
}

TEST(CheckLayers, FindsEveryIncludeThatPointsUpOrSideways) {
    const testing::TempTree tree;
    const fs::path src = tree / "src";
    // TempTree::write gets the path relative to the tree's root, so src / "os/utils.hpp" arrives
    // there as "src/os/utils.hpp".
    const auto write = [&](const fs::path& path, const std::string& text) {
        tree.write(fs::relative(path, tree.root()), text);
    };
    write(src / "base/errors.hpp", "#pragma once\n");
    write(src / "text/utf8.hpp", "#include \"base/errors.hpp\"\n");
    write(src / "os/utils.hpp", "#include <string>\n#include \"logic/models.hpp\"\n");
    // Blanks before and after the # are valid for the preprocessor, so the script must see this
    // include too.
    write(src / "tui/app.cpp", "#include \"text/utf8.hpp\"\n  #  include \"screens/menu.hpp\"\n");
    write(src / "logic/plan.cpp", "#include \"plan.hpp\"\n");
    write(src / "logic/models.hpp", "#include \"os/utils.hpp\"\n");
    const utils::CmdResult r = utils::run_cmd({kScript, src.string()});
    EXPECT_EQ(r.returncode, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("src/os/utils.hpp:2: os includes logic/models.hpp"));
    EXPECT_THAT(r.output, HasSubstr("src/tui/app.cpp:2: tui includes screens/menu.hpp"));
    EXPECT_THAT(r.output,
                HasSubstr("src/logic/plan.cpp:1: includes \"plan.hpp\" without its room"));
    // The colon matters: findings start with "path:line", while a bare "models.hpp" would also
    // match the finding against os/utils.hpp that names it as the target.
    EXPECT_THAT(r.output, Not(HasSubstr("text/utf8.hpp:")));
    EXPECT_THAT(r.output, Not(HasSubstr("models.hpp:1")));

    // Written after the first run, so the results above come from known rooms only. The earlier
    // faults are still in the tree, so only the text is checked here, not the status.
    write(src / "extras/x.cpp", "\n");
    EXPECT_THAT(utils::run_cmd({kScript, src.string()}).output,
                HasSubstr("src/extras/ is not a known room"));
}

// A header and its source are one unit: a circle runs through either of them.
TEST(CheckLayers, FindsEachCircleBetweenUnitsOnce) {
    const testing::TempTree tree;
    const auto write = [&](const std::string& path, const std::string& text) {
        tree.write("src/" + path, text);
    };
    // A straight chain, and a unit that includes another twice: no circle.
    write("base/errors.hpp", "#pragma once\n");
    write("logic/plan.hpp", "#include \"base/errors.hpp\"\n");
    // Including its own header stays within the unit logic/plan and must not count as a circle of
    // one.
    write("logic/plan.cpp", "#include \"logic/plan.hpp\"\n#include \"base/errors.hpp\"\n");
    write("logic/run.cpp", "#include \"logic/plan.hpp\"\n#include \"logic/plan.hpp\"\n");
    const fs::path src = tree / "src";
    const utils::CmdResult clean = utils::run_cmd({kScript, src.string()});
    EXPECT_EQ(clean.returncode, 0) << clean.output;
    EXPECT_THAT(clean.output, HasSubstr("no include circle"));

    // Two: journal.cpp includes sequence.hpp, sequence.cpp includes journal.hpp.
    write("logic/journal.hpp", "#pragma once\n");
    // Both headers include nothing, so file by file there is no circle; it appears only once .hpp
    // and .cpp are merged.
    write("logic/journal.cpp", "#include \"logic/journal.hpp\"\n#include \"logic/sequence.hpp\"\n");
    write("logic/sequence.hpp", "#pragma once\n");
    write("logic/sequence.cpp",
          "#include \"logic/sequence.hpp\"\n#include \"logic/journal.hpp\"\n");
    // Three, reached first through screen (menu includes it): app -> widget -> screen -> app.
    write("screens/menu.cpp", "#include \"tui/screen.hpp\"\n");
    write("tui/app.hpp", "#include \"tui/widget.hpp\"\n");
    write("tui/screen.cpp", "#include \"tui/app.hpp\"\n");
    write("tui/widget.cpp", "#include \"tui/screen.hpp\"\n");
    write("tui/screen.hpp", "#pragma once\n");
    write("tui/widget.hpp", "#pragma once\n");
    const utils::CmdResult r = utils::run_cmd({kScript, src.string()});
    EXPECT_EQ(r.returncode, 1) << r.output;
    const std::string two = "include circle: logic/journal -> logic/sequence -> logic/journal";
    // The circle is expected to start at the unit first by name, tui/app, even though menu leads
    // into it at tui/screen.
    const std::string three = "include circle: tui/app -> tui/widget -> tui/screen -> tui/app";
    EXPECT_THAT(r.output, HasSubstr(two));
    EXPECT_THAT(r.output, HasSubstr(three));
    // Equal first and last positions mean one occurrence. Both would also be npos if the text were
    // absent, so the HasSubstr checks above are needed.
    EXPECT_EQ(r.output.find(two), r.output.rfind(two)) << r.output;
    EXPECT_EQ(r.output.find(three), r.output.rfind(three)) << r.output;
    EXPECT_THAT(r.output, Not(HasSubstr("plan")));
    EXPECT_THAT(r.output, Not(HasSubstr("no include circle")));
}

}  // namespace
}  // namespace velmora
