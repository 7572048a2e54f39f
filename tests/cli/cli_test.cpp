/*
 * Calls the command-line parser directly, without starting the program, and checks which of four
 * outcomes a list of arguments gives: options to run with, help, version or a usage error. Most
 * tests walk a table of cases, first checking which alternative parse() returned and then
 * comparing its content. Precedence gets special care, since one command line can hold a conflict,
 * an unknown word and a request for help at once. The help and version texts are checked as
 * strings, with the colour switch passed in as an argument.
 */
#include "cli.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "version.hpp"

namespace velmora::cli {
namespace {

TEST(CliParse, OptionsAndStartModes) {
    struct Case {
        std::vector<std::string> args;
        Options expected;
    };
    // The expected values name only the fields that differ from the defaults, so an option that
    // also set some other field would fail the comparison. The last case shows that repeating one
    // start mode is no conflict with itself.
    const Case cases[] = {
        {{}, {}},
        {{"--dry-run"}, {.dry_run = true}},
        {{"-v"}, {.verbose = true}},
        {{"--verbose", "--dry-run"}, {.dry_run = true, .verbose = true}},
        {{"--upgrade"}, {.start = RunMode::upgrade}},
        {{"--express-upgrade"}, {.start = RunMode::express}},
        {{"--update", "--dry-run"}, {.dry_run = true, .start = RunMode::update}},
        {{"--update", "--update"}, {.start = RunMode::update}},
    };
    for (const auto& c : cases) {
        auto result = parse(c.args);
        // An ASSERT, because std::get on the wrong alternative would throw and hide which
        // arguments were at fault.
        ASSERT_TRUE(std::holds_alternative<Options>(result)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(std::get<Options>(result), c.expected) << ::testing::PrintToString(c.args);
    }
}

TEST(CliParse, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // In a conflict between start modes the later option is the one refused: "--express-upgrade
    // --upgrade" blames --upgrade. Unknown words are gathered into one message, so "install -x"
    // reports both.
    const Case cases[] = {
        {{"--upgrade", "--update"}, "argument --update: not allowed with argument --upgrade"},
        {{"--express-upgrade", "--upgrade"},
         "argument --upgrade: not allowed with argument --express-upgrade"},
        {{"--bogus"}, "unrecognized arguments: --bogus"},
        {{"install", "-x"}, "unrecognized arguments: install -x"},
    };
    for (const auto& c : cases) {
        auto result = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<UsageError>(result)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(std::get<UsageError>(result).message, c.message);
    }
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse({"--dry-run", "-h"})));
}

TEST(CliParse, BundledShortFlagsAndLongPrefixes) {
    struct Case {
        std::vector<std::string> args;
        ParseResult expected;
    };
    // A long option may be shortened as long as one option fits: --vers and --verb are clear,
    // while --ver fits three and is refused. With "=", only the part before it is matched, yet the
    // message quotes the whole word. An option that needs a value does not take a following word
    // such as -hv or --dry.toml as that value. The pair "-h --up" shows that an ambiguous option
    // is an error even after a request for help.
    const Case cases[] = {
        {{"-vh"}, ShowHelp{}},
        {{"-hv"}, ShowHelp{}},
        {{"-vv"}, Options{.verbose = true}},
        {{"--dry"}, Options{.dry_run = true}},
        {{"--dry", "--ex"}, Options{.dry_run = true, .start = RunMode::express}},
        {{"--vers"}, ShowVersion{}},
        {{"--verb"}, Options{.verbose = true}},
        {{"--upg", "--upd"}, UsageError{"argument --update: not allowed with argument --upgrade"}},
        {{"--ans=a.toml"}, Options{.answers = "a.toml"}},
        {{"--save", "--dry.toml"}, UsageError{"argument --save-answers: expected one argument"}},
        {{"--save", "-hv"}, UsageError{"argument --save-answers: expected one argument"}},
        {{"--answers", "--dry"}, UsageError{"argument --answers: expected one argument"}},
        {{"--save-answers", "--d"}, UsageError{"argument --save-answers: expected one argument"}},
        {{"--save-answers", "--upg"}, UsageError{"argument --save-answers: expected one argument"}},
        {{"--ver"},
         UsageError{"ambiguous option: --ver could match --verbose, --verify, --version"}},
        {{"-h", "--up"}, UsageError{"ambiguous option: --up could match --upgrade, --update"}},
        {{"--u=x"}, UsageError{"ambiguous option: --u=x could match --upgrade, --update, --undo"}},
        {{"-vx"}, UsageError{"unrecognized arguments: -vx"}},
        {{"--undone"}, UsageError{"unrecognized arguments: --undone"}},
    };
    for (const auto& c : cases) {
        const ParseResult got = parse(c.args);
        // Once the indexes agree, the std::get calls on the expected value below cannot throw. For
        // ShowHelp and ShowVersion, this is the whole check.
        ASSERT_EQ(got.index(), c.expected.index()) << ::testing::PrintToString(c.args);
        if (auto* options = std::get_if<Options>(&got)) {
            EXPECT_EQ(*options, std::get<Options>(c.expected)) << ::testing::PrintToString(c.args);
        }
        if (auto* error = std::get_if<UsageError>(&got)) {
            EXPECT_EQ(error->message, std::get<UsageError>(c.expected).message)
                << ::testing::PrintToString(c.args);
        }
    }
}

TEST(CliHelp, ListsOptionsInOrderWithGroupedSynopsis) {
    const std::string plain = help_text(false);
    // rfind with start position 0 can only match at the very beginning, so a result of 0 means
    // that the text starts with the synopsis.
    EXPECT_EQ(plain.rfind("usage: velmora_tui [-h] [--dry-run] [-v] "
                          "[--upgrade | --express-upgrade | --update]\n",
                          0),
              0u);
    EXPECT_NE(plain.find("\nVelmora TUI Installer\n"), std::string::npos);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    const char* in_order[] = {"-h, --help",        "--dry-run", "-v, --verbose", "--upgrade",
                              "--express-upgrade", "--update",  "--version"};
    size_t pos = plain.find("options:");
    for (const char* name : in_order) {
        // The two leading spaces tie the match to the start of a row, so an option named inside a
        // description is less likely to count. Starting at the last hit enforces the order.
        size_t next = plain.find(std::string("  ") + name, pos);
        ASSERT_NE(next, std::string::npos) << name;
        pos = next;
    }
    EXPECT_NE(plain.find("Run in dry-run mode (no filesystem changes)"), std::string::npos);
    EXPECT_NE(plain.find("Start in repo update mode (skip main menu)"), std::string::npos);

    const std::string colored = help_text(true);
    EXPECT_NE(colored.find("\x1b[1;34mVelmora\x1b[0m \x1b[35mTUI Installer\x1b[0m"),
              std::string::npos);
}

TEST(CliVersion, FirstOfHelpOrVersionWinsOverEverythingElse) {
    struct Case {
        std::vector<std::string> args;
        // False only rules out the version. The conflict case expects neither version nor help, so
        // help is checked separately after the loop.
        bool version;  // else help
    };
    // An unknown word does not stop the parser from reaching --version, so "--bogus --version"
    // prints the version. A conflict between start modes is reported as soon as it is met, which
    // is before --version in the fourth case.
    const Case cases[] = {
        {{"--version"}, true},
        {{"--dry-run", "--version", "--update"}, true},
        {{"--bogus", "--version"}, true},
        {{"--upgrade", "--update", "--version"}, false},  // the group conflict comes first
        {{"--version", "-h"}, true},
        {{"-h", "--version"}, false},
    };
    for (const auto& c : cases) {
        const ParseResult result = parse(c.args);
        if (c.version) {
            EXPECT_TRUE(std::holds_alternative<ShowVersion>(result))
                << ::testing::PrintToString(c.args);
        } else {
            EXPECT_FALSE(std::holds_alternative<ShowVersion>(result))
                << ::testing::PrintToString(c.args);
        }
    }
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse({"-h", "--version"})));
    // The whole text has to match, so version_text() carries no newline of its own; the built
    // program's output ends with one.
    EXPECT_THAT(version_text(), ::testing::MatchesRegex("velmora_tui [0-9]+\\.[0-9]+\\.[0-9]+"));
    EXPECT_EQ(version_text(), std::string("velmora_tui ") + kVersion);
}

}  // namespace
}  // namespace velmora::cli
