// The options of unattended runs on the command line, and where help lists them.
#include <gtest/gtest.h>

#include "cli.hpp"

namespace velmora::cli {
namespace {

// The designated initializers name just the fields a case sets and leave the rest at their
// defaults, so a stray change to another compared field fails the case.
TEST(CliAnswers, FileOptions) {
    struct Case {
        std::vector<std::string> args;
        Options expected;
    };
    // A value may be its own word or follow an equals sign, and a lone dash counts as a value.
    // Text after the equals sign is taken as it stands: in the last case --dry-run is the file
    // name and dry_run stays false.
    const Case cases[] = {
        {{"--answers", "a.toml"}, {.answers = "a.toml"}},
        {{"--answers=a.toml", "--dry-run"}, {.dry_run = true, .answers = "a.toml"}},
        {{"--answers", "-"}, {.answers = "-"}},
        {{"--upgrade", "--answers", "-"}, {.start = RunMode::upgrade, .answers = "-"}},
        {{"--save-answers", "out.toml", "--express-upgrade"},
         {.start = RunMode::express, .save_answers = "out.toml"}},
        {{"--save-answers=--dry-run"}, {.save_answers = "--dry-run"}},
    };
    for (const auto& c : cases) {
        auto result = parse(c.args);
        // This must stop the test, because std::get on another alternative throws
        // std::bad_variant_access.
        ASSERT_TRUE(std::holds_alternative<Options>(result)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(std::get<Options>(result), c.expected) << ::testing::PrintToString(c.args);
    }
}

TEST(CliAnswers, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A value is missing when nothing follows, when the text after the equals sign is empty, or
    // when the next word is an option such as --dry-run. In a conflict with --update, the message
    // names the answers option first, whichever was typed first.
    const Case cases[] = {
        {{"--answers"}, "argument --answers: expected one argument"},
        {{"--answers="}, "argument --answers: expected one argument"},
        {{"--answers", "--dry-run"}, "argument --answers: expected one argument"},
        {{"--save-answers"}, "argument --save-answers: expected one argument"},
        {{"--answers", "a", "--save-answers", "b"},
         "argument --save-answers: not allowed with argument --answers"},
        {{"--update", "--answers", "a"}, "argument --answers: not allowed with argument --update"},
        {{"--save-answers", "a", "--update"},
         "argument --save-answers: not allowed with argument --update"},
    };
    for (const auto& c : cases) {
        auto result = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<UsageError>(result)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(std::get<UsageError>(result).message, c.message);
    }
}

TEST(CliAnswers, HelpListsThemAfterTheOthersAndKeepsTheSynopsis) {
    const std::string help = help_text(false);
    EXPECT_EQ(help.rfind(usage_line() + "\n", 0), 0u);
    EXPECT_EQ(
        usage_line(),
        "usage: velmora_tui [-h] [--dry-run] [-v] [--upgrade | --express-upgrade | --update]");
    const auto update = help.find("  --update ");
    const auto answers = help.find(
        "  --answers FILE       Run without the interface, choices from FILE (- = stdin)\n");
    const auto save =
        help.find("  --save-answers FILE  Save the confirmed form's choices to FILE\n");
    // A missing row gives npos, the largest value, which would pass on the right side of the
    // comparisons below. On the left side npos fails by itself, so update needs no check.
    ASSERT_NE(answers, std::string::npos) << help;
    ASSERT_NE(save, std::string::npos) << help;
    EXPECT_LT(update, answers);
    EXPECT_LT(answers, save);
}

}  // namespace
}  // namespace velmora::cli
