// --undo on the command line, and where help lists it.
#include <gtest/gtest.h>

#include "cli.hpp"

namespace velmora::cli {
namespace {

TEST(CliUndo, ParsedAloneOrWithDryRunAndRefusedWithRunOptions) {
    auto ok = parse({"--undo", "--dry-run"});
    ASSERT_TRUE(std::holds_alternative<Options>(ok));
    EXPECT_EQ(std::get<Options>(ok), (Options{.dry_run = true, .undo = true}));

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case refused[] = {
        {{"--undo", "--upgrade"}, "argument --undo: not allowed with argument --upgrade"},
        {{"--update", "--undo"}, "argument --undo: not allowed with argument --update"},
        {{"--undo", "--answers", "a"}, "argument --undo: not allowed with argument --answers"},
        {{"--save-answers", "a", "--undo"},
         "argument --undo: not allowed with argument --save-answers"},
    };
    for (const auto& c : refused) {
        auto result = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<UsageError>(result)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(std::get<UsageError>(result).message, c.message);
    }
}

TEST(CliUndo, HelpListsItAfterTheOtherOptions) {
    const std::string help = help_text(false);
    const auto save = help.find("  --save-answers FILE ");
    const auto undo = help.find("  --undo               Undo the last run not undone yet");
    ASSERT_NE(undo, std::string::npos) << help;
    EXPECT_LT(save, undo);
    EXPECT_EQ(
        usage_line(),
        "usage: velmora_tui [-h] [--dry-run] [-v] [--upgrade | --express-upgrade | --update]");
}

}  // namespace
}  // namespace velmora::cli
