// The engine's questions answered from a policy, and the refusals of plain_run that come
// before anything runs (exit status 2, nothing written).
#include "unattended/plain_run.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_cwd.hpp"
#include "support/test_env.hpp"

namespace velmora::unattended {
namespace {

using testing::TempTree;

// The pair of answer labels picks the policy field that decides, and any other pair falls back to
// default_yes. The Overwrite and Restore rows set default_yes to the opposite of the expected
// answer, so an implementation that merely echoed the default would fail them.
TEST(PolicyAnswers, EachQuestionByItsAnswerLabels) {
    struct Case {
        Policy policy;
        const char* yes;
        const char* no;
        bool default_yes;
        bool expected;
    };
    const Policy safe{};
    const Policy bold{.replace = true,
                      .restore = false,
                      .prune = PruneAnswer::remove,
                      .sudo = SudoPolicy::non_interactive};
    // With this prune value the policy leaves the decision to the question: its two rows below
    // differ only in default_yes and expect false and true.
    const Policy preselect{.prune = PruneAnswer::preselected};
    const Case cases[] = {
        {safe, "Overwrite", "Skip", true, false},  // ags / quickshell: the replace policy
        {bold, "Overwrite", "Skip", false, true},
        {safe, "Restore", "Skip", false, true},  // restore: yes by default
        {bold, "Restore", "Skip", true, false},
        {safe, "Delete", "Keep", false, false},  // prune: keep by default
        {bold, "Delete", "Keep", false, true},
        {preselect, "Delete", "Keep", false, false},
        {preselect, "Delete", "Keep", true, true},
        {safe, "Yes", "No", true, true},  // anything else: its preselected answer
        {safe, "Yes", "No", false, false},
    };
    for (const auto& c : cases) {
        // A fresh list for each row, so the size check below proves that one confirm call writes
        // exactly one note.
        std::vector<std::string> notes;
        const PolicyAnswers answers{c.policy, [&](const std::string& l) { notes.push_back(l); }};
        EXPECT_EQ(answers.confirm("Question?\n\nReally?", c.yes, c.no, c.default_yes), c.expected)
            << c.yes << "/" << c.no;
        // Fatal on purpose, because notes[0] is read next and would be out of bounds on an empty
        // list.
        ASSERT_EQ(notes.size(), 1u);
        // rfind with position 0 is a prefix test. The blank line inside the question must have
        // become a single space, so the first row has to start with "question: Question? Really?
        // -> Skip (". The reason after the bracket is left open here.
        EXPECT_EQ(notes[0].rfind("question: Question? Really? -> " +
                                     std::string(c.expected ? c.yes : c.no) + " (",
                                 0),
                  0u)
            << notes[0];
    }
}

TEST(PolicyAnswers, ReplaceAndPassword) {
    // All three calls below share this list, so the final comparison also fixes the order of the
    // notes.
    std::vector<std::string> notes;
    const auto note = [&](const std::string& l) { notes.push_back(l); };
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between macro arguments.
    EXPECT_FALSE((PolicyAnswers{Policy{}, note}.replace("kitty", "/h/.config/kitty")));
    EXPECT_TRUE(
        (PolicyAnswers{Policy{.replace = true}, note}.replace("kitty", "/h/.config/kitty")));
    // Never a password, whatever the policy.
    EXPECT_EQ((PolicyAnswers{Policy{.sudo = SudoPolicy::non_interactive}, note}.password(
                  "Enter sudo password (or Esc to skip):")),
              std::nullopt);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "question: Replace the existing kitty config at /h/.config/kitty? -> "
                         "Skip (policy replace = \"no\")",
                         "question: Replace the existing kitty config at /h/.config/kitty? -> "
                         "Replace (policy replace = \"yes\")",
                         "question: Enter sudo password (or Esc to skip): -> skipped (policy "
                         "sudo = \"non-interactive\")",
                     }));
}

// Each row is stopped by a different check: an unknown key in the file, a start option that
// contradicts the file, and an answer that the probed system makes necessary.
TEST(PlainRun, RefusalsComeBeforeTheRunAndChangeNothing) {
    TempTree t;
    t.mkdir("checkout/config/kitty");
    t.mkdir("checkout/scripts");
    testing::ScopedCwd cwd(t / "checkout");
    struct Case {
        const char* text;
        // Empty when no start option is given. RunMode::express in the second row clashes with
        // mode = "install" in its file.
        std::optional<StartMode> option;
        // Must contain {f}, which is swapped for the real path of the answers file below. Without
        // it find returns npos and replace throws std::out_of_range.
        const char* error;
    };
    const Case cases[] = {
        {"[choices]\nwallpaper = \"x\"\n", std::nullopt,
         "velmora_tui: error: {f}:2: choices.wallpaper: unknown key (see velmora_tui-answers(5) for the keys "
         "of [choices])\n"},
        {"[choices]\nmode = \"install\"\n", RunMode::express,
         "velmora_tui: error: argument --express-upgrade: conflicts with mode = \"install\" in "
         "{f}\n"},
        {"[choices]\nkeyboard_layout = \"us\"\n", std::nullopt,
         "velmora_tui: error: {f}:1: choices.continue_anyway: Ubuntu/Debian detected. You must "
         "confirm you want to continue anyway (continue_anyway = true).\n"},
    };
    // Counted across all rows, not per row. Of the three, only the last gets as far as the probe.
    int probes = 0;
    const ProbeFn debian = [&probes]() {
        ++probes;
        env_probe::ProbeResult r;
        // This id is what makes the third row need continue_anyway; its file is refused for that
        // reason alone.
        r.distro_id = "debian";
        r.keyboard_layout = "us";
        return r;
    };
    for (const auto& c : cases) {
        const auto file = t.write("a.toml", c.text);
        std::ostringstream out, err;
        EXPECT_EQ(
            plain_run({.answers_path = file.string(), .start_option = c.option}, out, err, debian),
            2)
            << c.text;
        std::string expected = c.error;
        expected.replace(expected.find("{f}"), 3, file.string());
        EXPECT_EQ(err.str(), expected);
        EXPECT_EQ(out.str(), "");
        EXPECT_FALSE(std::filesystem::exists(t / "checkout" / "Copy-Logs")) << "no log file";
    }
    EXPECT_EQ(probes, 1) << "the probe runs only once the file itself is sound";
}

// A layout that would put a line boundary or a control into the settings file is refused
// before anything runs, by its line; a plain layout passes on to the next check (the
// editor, not installed here).
TEST(PlainRun, AKeyboardLayoutWithALineBoundaryOrAControlIsRefusedByItsLine) {
    TempTree t;
    t.mkdir("checkout/config/kitty");
    t.mkdir("checkout/scripts");
    testing::ScopedCwd cwd(t / "checkout");
    // A default probe result does not lead to the continue_anyway refusal seen with debian above,
    // so the layout and then the editor are what stop these rows.
    const ProbeFn arch = [] { return env_probe::ProbeResult{}; };
    const std::string layout_error =
        "choices.keyboard_layout: A keyboard layout is one line of text without control "
        "characters.";
    // Just the start of the message, since what follows the key is not compared.
    const std::string editor_error = "choices.editor: ";
    const std::string utf8_error = "choices.keyboard_layout: not valid UTF-8 text";
    // The error member is a reference, so the three strings above must outlive the array. Its
    // identity also matters: the loop compares its address to choose the expected line number.
    const struct {
        const char* name;
        // The doubled backslash leaves an escape in the file for the TOML parser to decode. The LF
        // row thus occupies one line in the file but becomes two lines of text once parsed. The
        // invalid UTF-8 row puts the raw byte into the file instead.
        const char* in_toml;  // between "us" and "exec-once = x" in the quoted value
        const std::string& error;
    } cases[] = {
        {"LF", "\\n", layout_error},           {"CR", "\\r", layout_error},
        {"VT", "\\u000B", layout_error},       {"FF", "\\f", layout_error},
        {"U+001C", "\\u001C", layout_error},   {"U+001D", "\\u001D", layout_error},
        {"U+001E", "\\u001E", layout_error},   {"U+0085", "\\u0085", layout_error},
        {"U+2028", "\\u2028", layout_error},   {"U+2029", "\\u2029", layout_error},
        {"U+009B", "\\u009B", layout_error},   {"BEL (C0)", "\\u0007", layout_error},
        {"invalid UTF-8", "\xff", utf8_error}, {"plain", "-", editor_error},
    };
    for (const auto& c : cases) {
        const auto file =
            t.write("a.toml", std::string("[choices]\nmode = \"install\"\neditor = \"nvim\"\n"
                                          "keyboard_layout = \"us") +
                                  c.in_toml + "exec-once = x\"\n");
        std::ostringstream out, err;
        EXPECT_EQ(plain_run({.answers_path = file.string()}, out, err, arch), 2) << c.name;
        const std::string line = "velmora_tui: error: " + file.string() +
                                 (&c.error == &editor_error ? ":3: " : ":4: ") + c.error;
        // substr stops at the end of a shorter message, so too little output shows up as a
        // mismatch and not as an exception.
        EXPECT_EQ(err.str().substr(0, line.size()), line) << c.name << ": " << err.str();
        EXPECT_EQ(out.str(), "") << c.name;
        EXPECT_FALSE(std::filesystem::exists(t / "checkout" / "Copy-Logs")) << c.name;
    }
}

// Here the answers pass the checks made beforehand and the run really starts, hence exit status 1
// and a log file, where the earlier refusals give 2 and leave no log.
TEST(PlainRun, RootIsRefusedByTheEngineAndLoggedLikeTheFile) {
    if (!testing::running_as_root()) {
        GTEST_SKIP() << "needs root: the engine's own refusal";
    }
    TempTree t;
    t.mkdir("checkout/config/kitty");
    t.mkdir("checkout/scripts");
    testing::ScopedCwd cwd(t / "checkout");
    const auto file = t.write("a.toml", "[choices]\nkeyboard_layout = \"us\"\n");
    std::ostringstream out, err;
    EXPECT_EQ(plain_run({.answers_path = file.string()}, out, err,
                        []() { return env_probe::ProbeResult{}; }),
              1);
    const std::string refusal =
        "[ERROR] This script should NOT be executed as root!! Exiting.......\n";
    EXPECT_EQ(out.str(), refusal);
    std::vector<std::filesystem::path> logs;
    // The directory is listed so that the test need not know the log's name. If it does not exist
    // the iterator throws, which also fails the test.
    for (const auto& e : std::filesystem::directory_iterator(t / "checkout" / "Copy-Logs")) {
        logs.push_back(e.path());
    }
    ASSERT_EQ(logs.size(), 1u);
    // The log must match standard output exactly; the step lines go to standard error and must not
    // appear in it.
    EXPECT_EQ(testing::read_text(logs[0]), out.str());
    EXPECT_EQ(err.str(), "velmora_tui: step: Starting... (1%)\nvelmora_tui: step: Failed.\n");
}

}  // namespace
}  // namespace velmora::unattended
