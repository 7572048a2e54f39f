// --undo, --backups and --keep-my-edits on the command line, and where help lists them.
#include <gtest/gtest.h>

#include "cli.hpp"

namespace velmora::cli {
namespace {

// Covers the options that do not go with every kind of run: first the combinations that are
// accepted, then those that are refused.
TEST(CliUndo, ParsedAloneOrWithDryRunAndRefusedWithRunOptions) {
    auto ok = parse({"--undo", "--dry-run"});
    ASSERT_TRUE(std::holds_alternative<Options>(ok));
    // The whole Options value is compared, so undo must not quietly set a start mode or any other
    // field. The extra parentheses keep the commas inside the braces from being read as further
    // macro arguments.
    EXPECT_EQ(std::get<Options>(ok), (Options{.dry_run = true, .undo = true}));
    auto screen = parse({"--dry-run", "--backups"});
    ASSERT_TRUE(std::holds_alternative<Options>(screen));
    EXPECT_EQ(std::get<Options>(screen), (Options{.dry_run = true, .backups = true}));
    auto keep = parse({"--answers", "a.toml", "--keep-my-edits"});
    ASSERT_TRUE(std::holds_alternative<Options>(keep));
    // --keep-my-edits is accepted next to an answers file, while the table below refuses it with
    // --undo, --backups and --update.
    EXPECT_EQ(std::get<Options>(keep), (Options{.answers = "a.toml", .keep_my_edits = true}));
    auto preview = parse({"--dry-run", "--preview", "--answers", "a.toml"});
    ASSERT_TRUE(std::holds_alternative<Options>(preview));
    EXPECT_EQ(std::get<Options>(preview),
              (Options{.dry_run = true, .answers = "a.toml", .preview = true}));
    auto verify = parse({"--dry-run", "--verify"});
    ASSERT_TRUE(std::holds_alternative<Options>(verify));
    EXPECT_EQ(std::get<Options>(verify), (Options{.dry_run = true, .verify = true}));

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Which option gets the blame is fixed per pair and does not follow the order typed: "--undo
    // --upgrade" and "--update --undo" both name --undo first. Likewise "--backups --undo" blames
    // --backups although it came first. This differs from two start modes, where the later one is
    // blamed, so a change to the order of the checks shows up here as a different message.
    const Case refused[] = {
        {{"--undo", "--upgrade"}, "argument --undo: not allowed with argument --upgrade"},
        {{"--update", "--undo"}, "argument --undo: not allowed with argument --update"},
        {{"--undo", "--answers", "a"}, "argument --undo: not allowed with argument --answers"},
        {{"--save-answers", "a", "--undo"},
         "argument --undo: not allowed with argument --save-answers"},
        {{"--backups", "--undo"}, "argument --backups: not allowed with argument --undo"},
        {{"--backups", "--express-upgrade"},
         "argument --backups: not allowed with argument --express-upgrade"},
        {{"--keep-my-edits", "--undo"},
         "argument --keep-my-edits: not allowed with argument --undo"},
        {{"--backups", "--keep-my-edits"},
         "argument --keep-my-edits: not allowed with argument --backups"},
        {{"--update", "--keep-my-edits"},
         "argument --keep-my-edits: not allowed with argument --update"},
        {{"--undo", "--preview"}, "argument --preview: not allowed with argument --undo"},
        {{"--preview", "--backups"}, "argument --preview: not allowed with argument --backups"},
        {{"--update", "--preview"}, "argument --preview: not allowed with argument --update"},
        {{"--verify", "--answers", "a"}, "argument --verify: not allowed with argument --answers"},
        {{"--express-upgrade", "--verify"},
         "argument --verify: not allowed with argument --express-upgrade"},
    };
    for (const auto& c : refused) {
        auto result = parse(c.args);
        // Stops at the first combination that is wrongly accepted and prints its arguments, since
        // std::get would throw on the next line.
        ASSERT_TRUE(std::holds_alternative<UsageError>(result)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(std::get<UsageError>(result).message, c.message);
    }
}

TEST(CliUndo, HelpListsItAfterTheOtherOptions) {
    const std::string help = help_text(false);
    // The leading spaces and the text that follows the name tie each search to the option's own
    // row, not to a mention of it elsewhere in the help.
    const auto save = help.find("  --save-answers FILE ");
    const auto undo = help.find("  --undo               Undo the last run not undone yet");
    const auto backups = help.find("  --backups            List runs and backups");
    // find returns npos, the largest value, for a missing row. That would pass as "comes later" in
    // the comparisons below, so a row's presence is checked before its position is used.
    ASSERT_NE(undo, std::string::npos) << help;
    ASSERT_NE(backups, std::string::npos) << help;
    // Together with the comparisons further down this fixes the order: save-answers, undo,
    // backups, keep-my-edits, preview, version.
    EXPECT_LT(save, undo);
    EXPECT_LT(undo, backups);
    const auto keep = help.find("  --keep-my-edits      After an upgrade, keep your edits");
    const auto version = help.find("  --version ");
    ASSERT_NE(keep, std::string::npos) << help;
    EXPECT_LT(backups, keep);
    const auto preview = help.find("  --preview            With --dry-run: also log the preview");
    ASSERT_NE(preview, std::string::npos) << help;
    EXPECT_LT(keep, preview);
    EXPECT_LT(preview, version);
    // The synopsis stays short on purpose of this check: undo, backups, keep-my-edits and preview
    // have rows in the help but are not added to the usage line, which is returned without a
    // newline.
    EXPECT_EQ(
        usage_line(),
        "usage: velmora_tui [-h] [--dry-run] [-v] [--upgrade | --express-upgrade | --update]");
}

}  // namespace
}  // namespace velmora::cli
