// The shell completions: every option of the help is completed by bash, zsh and fish, and
// the start options exclude one another. bash and fish are asked for real completions;
// zsh's file is checked for syntax and for each option with its exclusion list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "os/utils.hpp"
#include "support/test_env.hpp"
#include "unattended/answers.hpp"

namespace velmora {
namespace {

using ::testing::UnorderedElementsAreArray;
namespace fs = std::filesystem;

// help_options() parses the help text into a list of names, and the bash, fish, zsh and manual
// page tests are measured against that list. bash_complete() and fish_complete() put one question
// to a fresh shell without a terminal, while bash_line_after_tab() types into a real one and polls
// its screen. The answers page is checked against the keys of a generated answers file instead. An
// empty list would let the loops over it pass unnoticed, so the first test pins its exact
// contents.
const std::string kDir = VELMORA_SOURCE_DIR "/completions/";
// The bash test and the zsh start_group check below spell these three names out again, so a new
// start option has to be added there as well.
const std::vector<std::string> kStartGroup = {"--upgrade", "--express-upgrade", "--update"};

// The option names the help lists, e.g. "-h", "--help", "--dry-run", ...
std::vector<std::string> help_options() {
    std::vector<std::string> names;
    std::istringstream in(cli::help_text(false));
    std::string line;
    while (std::getline(in, line) && line != "options:") {
    }
    while (std::getline(in, line)) {
        // The search starts at 2 to pass over the indent and finds the gap before the description:
        // "  -h, --help  Show" is cut at 12, leaving "-h," and "--help". A continuation line
        // indented by four or more spaces is cut at 2 and gives no names, so dashes in its text
        // are not taken for options.
        std::istringstream row(line.substr(0, line.find("  ", 2)));
        for (std::string name; row >> name;) {
            if (!name.starts_with("-")) {
                continue;  // an option's value, such as FILE
            }
            if (name.ends_with(",")) {
                name.pop_back();
            }
            names.push_back(name);
        }
    }
    return names;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // fish puts a tab and a description after a candidate; without a tab, find() gives npos
        // and the line is kept whole.
        out.push_back(line.substr(0, line.find('\t')));
    }
    return out;
}

// What bash offers for the words typed so far (the last one being completed).
std::vector<std::string> bash_complete(const std::vector<std::string>& words) {
    // After the script, "bash" becomes $0 and the completion file $1; shift drops the file, so $@
    // is just the typed words. For velmora_tui and "-", $# is 2 and COMP_CWORD is 1, the index of
    // the last word. Passing the words as arguments spares them any quoting.
    std::vector<std::string> argv = {
        "bash", "-c",
        "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _velmora_tui; "
        "printf '%s\\n' \"${COMPREPLY[@]}\"",
        "bash", kDir + "velmora_tui.bash"};
    argv.insert(argv.end(), words.begin(), words.end());
    const utils::CmdResult r = utils::run_cmd(argv);
    EXPECT_EQ(r.returncode, 0) << r.output;
    std::vector<std::string> out = lines_of(r.output);
    // With an empty COMPREPLY printf still prints one newline, which would count as an empty
    // candidate and break the IsEmpty check.
    std::erase(out, "");
    return out;
}

// What fish offers for a command line (completion of its last word).
std::vector<std::string> fish_complete(const std::string& line) {
    // --no-config keeps the tester's own fish settings out of the answer. The file and the line
    // travel as $argv[1] and $argv[2], so neither is parsed as part of the script.
    const utils::CmdResult r =
        utils::run_cmd({"fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                        kDir + "velmora_tui.fish", line});
    EXPECT_EQ(r.returncode, 0) << r.output;
    return lines_of(r.output);
}

std::vector<std::string> without(std::vector<std::string> all,
                                 const std::vector<std::string>& gone) {
    std::erase_if(all, [&](const std::string& o) {
        return std::find(gone.begin(), gone.end(), o) != gone.end();
    });
    return all;
}

TEST(Completions, HelpListsTheOptionsTheCompletionsKnow) {
    EXPECT_THAT(help_options(),
                ::testing::ElementsAre("-h", "--help", "--dry-run", "-v", "--verbose", "--upgrade",
                                       "--express-upgrade", "--update", "--answers",
                                       "--save-answers", "--undo", "--backups", "--keep-my-edits",
                                       "--preview", "--verify", "--version"));
}

TEST(Completions, BashOffersEveryOptionAndOneStartOption) {
    const std::vector<std::string> all = help_options();
    std::vector<std::string> long_options;
    std::copy_if(all.begin(), all.end(), std::back_inserter(long_options),
                 [](const std::string& o) { return o.starts_with("--"); });
    EXPECT_THAT(bash_complete({"velmora_tui", "-"}), UnorderedElementsAreArray(all));
    EXPECT_THAT(bash_complete({"velmora_tui", "--"}), UnorderedElementsAreArray(long_options));
    for (const std::string& start : kStartGroup) {
        // --dry-run is on the line too, so it must vanish along with the whole start group,
        // including the two start options not typed.
        EXPECT_THAT(bash_complete({"velmora_tui", start, "--dry-run", "--"}),
                    UnorderedElementsAreArray(without(
                        long_options, {"--dry-run", "--upgrade", "--express-upgrade", "--update"})))
            << start;
    }
    EXPECT_THAT(bash_complete({"velmora_tui", "-v", "-"}),
                UnorderedElementsAreArray(without(all, {"-v", "--verbose"})));
    EXPECT_THAT(bash_complete({"velmora_tui", "--express"}),
                ::testing::ElementsAre("--express-upgrade"));
    EXPECT_THAT(bash_complete({"velmora_tui", "--version", "-"}), ::testing::IsEmpty());
}

// The command line an interactive bash shows after `typed` and a Tab, in a real terminal
// (tmux) whose working directory is `dir`: what readline inserts, quoting included.
std::string bash_line_after_tab(const fs::path& dir, const std::string& typed) {
    static int sessions = 0;  // a server of its own each time: a killed one may linger
    const std::string sock = (dir / (".tmux-" + std::to_string(++sessions))).string();
    auto tmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", sock, "-f", "/dev/null"});
        return utils::run_cmd(args);
    };
    // The fixed prompt matters: the row search below looks for "$ velmora_tui" and the length test
    // counts its two characters. dir stands inside single quotes, so its path must not contain
    // one.
    const std::string shell = "cd '" + dir.string() +
                              "' && env -i TERM=xterm HOME=/nonexistent PS1='$ ' bash --norc "
                              "--noprofile";
    EXPECT_EQ(tmux({"new-session", "-d", "-x", "120", "-y", "10", shell}).returncode, 0);
    tmux({"send-keys", "source '" + kDir + "velmora_tui.bash'", "Enter"});
    tmux({"send-keys", typed, "Tab"});
    std::string line;
    for (int attempt = 0; attempt < 50; ++attempt) {  // until the Tab's answer is drawn
        line.clear();
        for (const std::string& row : lines_of(tmux({"capture-pane", "-p"}).output))
            if (row.starts_with("$ velmora_tui"))
                line = row;
        // The 2 is the prompt. "velmora_tui --save-answers su" has 29 characters, so the loop goes
        // on until the row is longer than 31; the completed row has 33. If nothing is added within
        // 50 tries, about five seconds of sleep, the last row read is returned and the caller's
        // comparison fails.
        if (line.size() > 2 + typed.size())
            break;
        ::usleep(100'000);
    }
    tmux({"kill-server"});
    return line;
}

TEST(Completions, BashQuotesFileNamesAndMarksDirectories) {
    ASSERT_TRUE(utils::which("tmux").has_value()) << "tmux is installed by scripts/install-deps";
    testing::TempTree tree;
    tree.write("my answers.toml", "");
    tree.mkdir("sub");
    EXPECT_EQ(bash_line_after_tab(tree.root(), "velmora_tui --answers my\\ a"),
              "$ velmora_tui --answers my\\ answers.toml");
    EXPECT_EQ(bash_line_after_tab(tree.root(), "velmora_tui --answers 'my"),
              "$ velmora_tui --answers 'my answers.toml'");
    EXPECT_EQ(bash_line_after_tab(tree.root(), "velmora_tui --save-answers su"),
              "$ velmora_tui --save-answers sub/");
}

TEST(Completions, FishOffersEveryOptionAndOneStartOption) {
    ASSERT_TRUE(utils::which("fish").has_value()) << "fish is installed by scripts/install-deps";
    std::vector<std::string> long_options;
    for (const std::string& o : help_options()) {
        if (o.starts_with("--")) {
            long_options.push_back(o);
        }
    }
    EXPECT_THAT(fish_complete("velmora_tui --"), UnorderedElementsAreArray(long_options));
    EXPECT_THAT(fish_complete("velmora_tui -"), ::testing::IsSupersetOf({"-h", "-v"}));
    for (const std::string& start : kStartGroup) {
        EXPECT_THAT(fish_complete("velmora_tui " + start + " --"),
                    UnorderedElementsAreArray(without(long_options, kStartGroup)))
            << start;
    }
}

TEST(Completions, ZshFileIsValidAndExcludesTheStartOptionsFromEachOther) {
    ASSERT_TRUE(utils::which("zsh").has_value()) << "zsh is installed by scripts/install-deps";
    const std::string file = kDir + "_velmora_tui";
    const utils::CmdResult syntax = utils::run_cmd({"zsh", "-n", file});
    EXPECT_EQ(syntax.returncode, 0) << syntax.output;
    const std::string text = testing::read_text(file);
    EXPECT_TRUE(text.starts_with("#compdef velmora_tui\n"));
    // The character after the name is part of the search. Without it, "-v" would be found inside
    // "--verify" and pass even if it were not listed.
    for (const std::string& option : help_options()) {
        // Listed as --name[...] or inside a {-x,--name} pair.
        const bool listed = text.find(option + "[") != std::string::npos ||
                            text.find(option + ",") != std::string::npos ||
                            text.find("," + option + "}") != std::string::npos;
        EXPECT_TRUE(listed) << option;
    }
    EXPECT_THAT(text, ::testing::HasSubstr("start_group=(--upgrade --express-upgrade --update)"));
    for (const std::string& start : kStartGroup) {
        EXPECT_THAT(text, ::testing::HasSubstr("\"($start_group)" + start + "["));
    }
}

TEST(Completions, TheManualPageDescribesEveryOption) {
    const std::string page =
        testing::read_text(std::string(VELMORA_SOURCE_DIR) + "/doc/velmora_tui.1.scd");
    for (const std::string& option : help_options()) {
        if (option.starts_with("--")) {
            EXPECT_THAT(page, ::testing::HasSubstr("*" + option + "*")) << option;
        }
    }
}

TEST(Completions, TheAnswersPageDescribesEveryKeyAnAnswersFileHolds) {
    const std::string page =
        testing::read_text(std::string(VELMORA_SOURCE_DIR) + "/doc/velmora_tui-answers.5.scd");
    // The keys come from the program's own writer, so a key it writes for this configuration must
    // also be on the page.
    std::istringstream saved(unattended::to_toml(InstallConfig{}, true));
    int keys = 0;
    for (std::string line; std::getline(saved, line);) {
        const auto eq = line.find(" = ");
        if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string::npos)
            continue;
        ++keys;
        EXPECT_THAT(page, ::testing::HasSubstr("*" + line.substr(0, eq) + "*")) << line;
    }
    // Keeps the test from passing on nothing, should the writer's format stop matching " = ".
    EXPECT_GT(keys, 10);
}

}  // namespace
}  // namespace velmora
