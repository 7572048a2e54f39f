// The command runner, its echo and environment, output cleaning and the small services.
#include "os/utils.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/errors.hpp"
#include "os/spawn.hpp"
#include "support/test_env.hpp"

namespace velmora::utils {
namespace {

using testing::FakeBin;
using testing::ScopedEnv;
using testing::TempTree;

// Runs argv and records every log line.
struct Logged {
    CmdResult result;
    std::vector<std::string> log;
};

// Takes the options by value because it replaces their log callback, so a callback set by the
// caller is never called. The other fields, such as input_text, pass through unchanged.
Logged run_logged(const std::vector<std::string>& argv, RunOptions options = {}) {
    Logged out;
    options.log = [&](const std::string& line) { out.log.push_back(line); };
    // If run_cmd throws, the lines recorded so far are lost with the local result. Tests of
    // failing calls therefore keep their own log vector outside the try block.
    out.result = run_cmd(argv, options);
    return out;
}

// A shell one-liner run through run_cmd (printf escapes are interpreted by sh).
Logged sh_logged(const std::string& script, RunOptions options = {}) {
    // The script is a single argument, so log entry 0 is the echo with the script quoted as a
    // whole, and the child's lines start at entry 1.
    return run_logged({"sh", "-c", script}, std::move(options));
}

TEST(RunCmd, SilentProgramLogsOnlyTheEcho) {
    const auto r = run_logged({"true"});
    EXPECT_EQ(r.result.output, "");
    EXPECT_EQ(r.result.returncode, 0);
    EXPECT_EQ(r.result.argv, (std::vector<std::string>{"true"}));
    EXPECT_EQ(r.log, (std::vector<std::string>{"$ true"}));
}

// The final line feed is dropped from the output, while the carriage return inside it stays:
// "a\r\nb\n" comes back as "a\r\nb". In the expected echo, each single quote of the script appears
// as '"'"', since a quote cannot stand inside single quotes.
TEST(RunCmd, RawOutputKeepsCarriageReturnWhileLogGetsCleanLines) {
    const auto r = sh_logged("printf 'a\\r\\nb\\n'");
    EXPECT_EQ(r.result.output, "a\r\nb");
    EXPECT_EQ(r.log,
              (std::vector<std::string>{"$ sh -c 'printf '\"'\"'a\\r\\nb\\n'\"'\"''", "a", "b"}));
}

TEST(RunCmd, ProgressLineShowsItsLastStateAndLoneCrIsEmpty) {
    const auto r = sh_logged("printf '10%%\\r20%%\\r30%%\\n\\r\\nend'");
    // The four entries are the echo, the progress line, the line holding only a carriage return,
    // and "end". This has to be an ASSERT, because the indexing below would run past the end of a
    // shorter log.
    ASSERT_EQ(r.log.size(), 4u);
    EXPECT_EQ(r.log[1], "30%");
    EXPECT_EQ(r.log[2], "");
    EXPECT_EQ(r.log[3], "end");  // a last line without a line feed still counts
    EXPECT_EQ(r.result.output, "10%\r20%\r30%\n\r\nend");
}

TEST(RunCmd, ColoursReachOutputButNotLog) {
    const auto r = sh_logged("printf '\\033[1;32mgreen\\033[0m text\\n'");
    EXPECT_EQ(r.result.output, "\x1b[1;32mgreen\x1b[0m text");
    EXPECT_EQ(r.log.back(), "green text");
}

// Octal 377 is byte 0xFF, which never occurs in valid UTF-8, so it is replaced by U+FFFD, the
// bytes EF BF BD. Both streams land in the one output string in the order they were written.
TEST(RunCmd, MergesStderrAndDecodesInvalidBytes) {
    const auto r = sh_logged("echo out; echo err >&2; printf 'x\\377y\\n'");
    EXPECT_EQ(r.result.output, "out\nerr\nx\xEF\xBF\xBDy");
}

TEST(RunCmd, ReturnCodesAndSignals) {
    EXPECT_EQ(run_cmd({"sh", "-c", "exit 3"}).returncode, 3);
    // The shell sends SIGTERM to itself. Death by a signal is reported as the negated signal
    // number, here -15, which keeps it apart from ordinary exit codes.
    EXPECT_EQ(run_cmd({"sh", "-c", "kill -TERM $$"}).returncode, -15);
}

TEST(RunCmd, InputTextIsFedAndNeverLogged) {
    const auto r =
        run_logged({"sh", "-c", "read x; echo \"got ${#x}\""}, {.input_text = "s3cret\n"});
    // The echo only notes that input exists. The child prints the length of what it read, 6 for
    // "s3cret" without its line feed, which proves the text arrived without putting it in the log.
    EXPECT_EQ(r.log, (std::vector<std::string>{
                         "$ sh -c 'read x; echo \"got ${#x}\"'  < (stdin input)", "got 6"}));
    EXPECT_EQ(r.result.output, "got 6");
}

// An empty string counts as no input: the child gets /dev/null in both cases, which readlink shows
// by resolving its own descriptor 0.
TEST(RunCmd, StdinIsDevNullWithoutOrWithEmptyInput) {
    for (const std::optional<std::string>& input :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        const auto r = run_logged({"readlink", "/proc/self/fd/0"}, {.input_text = input});
        EXPECT_EQ(r.result.output, "/dev/null");
        EXPECT_EQ(r.log.front(), "$ readlink /proc/self/fd/0");  // no stdin suffix
    }
}

// The 4 MiB of input is far more than a pipe normally holds, and the child exits without reading
// it. The broken pipe that follows must neither kill the calling process nor turn the child's exit
// code 0 into a failure.
TEST(RunCmd, ChildThatIgnoresLargeInputIsNoError) {
    const auto r = run_cmd({"true"}, {.input_text = std::string(4 << 20, 'x')});
    EXPECT_EQ(r.returncode, 0);
}

// The child writes its long line first and counts its input only afterwards. A runner that fed all
// input before reading any output would block on a full pipe while the child blocked on the other
// one.
TEST(RunCmd, LargeOutputAndLongLinesDoNotDeadlock) {
    // A 3 MB line written before the child reads any of its 1 MB input.
    const auto r = run_cmd({"sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' a; echo; wc -c"},
                           {.input_text = std::string(1 << 20, 'y')});
    EXPECT_EQ(r.returncode, 0);
    // The long line is cut at the bound (and marked); the input was still read whole.
    const std::string cut = std::string(MAX_LINE_BYTES, 'a') + std::string(LINE_CUT_MARK);
    // The count 1048576 is 1 << 20, the full input size, so cutting the line did not stop the
    // feeding. The line feed from echo ends the cut line and lets the count start a fresh one.
    EXPECT_EQ(r.output, cut + "\n1048576");
}

// Three sources meet here: values in the env option win, an inherited value such as PY_COLORS=7 is
// kept over the default, and a variable set by neither, such as GIT_TERMINAL_PROMPT, becomes 0.
TEST(RunCmd, EnvironmentDefaultsAndOverrides) {
    ScopedEnv inherited("PY_COLORS", "7");
    ScopedEnv no_prompt("GIT_TERMINAL_PROMPT", std::nullopt);
    // The form ${name-unset} without a colon substitutes only when the variable is missing, so
    // NO_COLOR set to an empty string prints as [] and not as [unset]. The inner quotes keep "x y"
    // one argument.
    const std::string script =
        R"(for v in NO_COLOR CLICOLOR CLICOLOR_FORCE PY_COLORS FORCE_COLOR GIT_TERMINAL_PROMPT )"
        R"(MINE; do eval "printf '%s=[%s]\n' $v \"\${$v-unset}\""; done)";
    const auto r = run_cmd({"sh", "-c", script},
                           {.env = {{"NO_COLOR", ""}, {"CLICOLOR", "5"}, {"MINE", "x y"}}});
    EXPECT_EQ(r.output,
              "NO_COLOR=[]\nCLICOLOR=[5]\nCLICOLOR_FORCE=[0]\nPY_COLORS=[7]\nFORCE_COLOR=[0]\n"
              "GIT_TERMINAL_PROMPT=[0]\nMINE=[x y]");
    EXPECT_EQ(
        run_cmd({"sh", "-c", "echo $GIT_TERMINAL_PROMPT"}, {.env = {{"GIT_TERMINAL_PROMPT", "1"}}})
            .output,
        "1");
}

// The probe's directory is put only on the PATH passed to the child, so a lookup on the caller's
// own PATH would not find it.
TEST(RunCmd, ProgramIsLookedUpOnTheNewEnvironmentsPath) {
    TempTree t;
    t.write("bin/velmora-probe-x", "#!/bin/sh\necho found\n", 0755);
    const auto r =
        run_cmd({"velmora-probe-x"}, {.env = {{"PATH", (t / "bin").string() + ":/usr/bin:/bin"}}});
    EXPECT_EQ(r.output, "found");
}

TEST(RunCmd, WorkingDirectory) {
    TempTree t;
    EXPECT_EQ(run_cmd({"pwd"}, {.cwd = t.root()}).output, t.root().string());
    try {
        run_cmd({"pwd"}, {.cwd = t / "missing"});
        FAIL() << "missing cwd accepted";
    } catch (const OsError& e) {
        EXPECT_EQ(e.error_code(), ENOENT);
        // A missing program gives ENOENT as well, so the path in the error is what tells the
        // caller that the working directory was at fault.
        EXPECT_EQ(e.path(), t / "missing");
    }
}

TEST(RunCmd, MissingProgramFailsAfterTheEcho) {
    std::vector<std::string> log;
    try {
        run_cmd({"velmora-no-such-program", "--x"},
                {.log = [&](const std::string& l) { log.push_back(l); }});
        FAIL() << "no error";
    } catch (const OsError& e) {
        EXPECT_EQ(e.error_code(), ENOENT);
    }
    // The echo is logged before the start is attempted, so a command that could not run still
    // shows up in the log.
    EXPECT_EQ(log, (std::vector<std::string>{"$ velmora-no-such-program --x"}));
}

// The path contains a slash, so no PATH search takes place. Mode 0644 has no execute bit at all,
// which makes the start fail with EACCES even for root.
TEST(RunCmd, NonExecutableFileGivenByPathFailsWithPermissionDenied) {
    TempTree t;
    const auto script = t.write("not-exec.sh", "#!/bin/sh\necho ran\n", 0644);
    try {
        run_cmd({script.string()});
        FAIL() << "no error";
    } catch (const OsError& e) {
        EXPECT_EQ(e.error_code(), EACCES);
        EXPECT_TRUE(e.permission_denied());
    }
}

TEST(RunCmd, ConcurrentCallsKeepTheirOwnOutput) {
    // The vector gets its full size before the threads start, so each one writes to its own
    // element and nothing is reallocated. The index is captured by value because the loop goes on
    // changing it.
    std::vector<std::string> outputs(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            outputs[i] =
                run_cmd({"sh", "-c", "for n in 1 2 3; do echo " + std::to_string(i) + "; done"})
                    .output;
        });
    }
    for (auto& th : threads) th.join();
    for (int i = 0; i < 4; ++i) {
        const std::string d = std::to_string(i);
        EXPECT_EQ(outputs[i], d + "\n" + d + "\n" + d);
    }
}

TEST(RunCmd, LogExceptionStillReapsTheChildAndPassesOn) {
    RunOptions o;
    int calls = 0;
    o.log = [&](const std::string&) {
        // Call 1 is the echo and call 2 is the line "a", so the exception comes while the child's
        // output is being read. The count stays at 2 because "b" is no longer logged.
        if (++calls == 2)
            throw std::runtime_error("sink failed");
    };
    EXPECT_THROW(run_cmd({"sh", "-c", "echo a; echo b"}, o), std::runtime_error);
    EXPECT_EQ(calls, 2);
    errno = 0;
    // With no children left, waitpid returns -1 and sets ECHILD. A child not yet reaped would give
    // its pid or, if still running, 0, and WNOHANG keeps the test from hanging on it. This needs
    // the test process to have no other children.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child left behind
    EXPECT_EQ(errno, ECHILD);
}

// An argument stays bare only if it consists of ASCII letters, digits and the characters _ @ % + =
// : , . / and -. Others are put in single quotes, including non-ASCII letters, and an empty
// argument becomes '' so that it doesn't vanish from the line.
TEST(FmtCmd, QuotesLikeAPosixShell) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"git", "pull", "--ff-only"}, "git pull --ff-only"},
        {{"ls", "/usr/share/sddm/themes"}, "ls /usr/share/sddm/themes"},
        {{"echo", "a b"}, "echo 'a b'"},
        {{"sh", "-c", "a|b"}, "sh -c 'a|b'"},
        {{"x", ""}, "x ''"},
        {{"it's"}, "'it'\"'\"'s'"},
        {{"caf\xC3\xA9"}, "'caf\xC3\xA9'"},
        {{"A-z_0@%+=:,./"}, "A-z_0@%+=:,./"},
        {{"$HOME", "~", "*"}, "'$HOME' '~' '*'"},
        {{}, ""},
    };
    for (const auto& [argv, expected] : cases) EXPECT_EQ(fmt_cmd(argv), expected);
}

TEST(Which, FindsExecutableFilesOnly) {
    FakeBin bin;
    bin.add("velmora-tool", "exit 0");
    // Neither entry may be found: the plain file has no execute bit, and the directory has execute
    // bits but is not a file, so checking the permission alone would not be enough.
    const auto plain = bin.dir() / "velmora-plain";
    ::close(::creat(plain.c_str(), 0644));
    ::mkdir((bin.dir() / "velmora-dir").c_str(), 0755);

    EXPECT_EQ(which("velmora-tool"), (bin.dir() / "velmora-tool").string());
    EXPECT_EQ(which("velmora-plain"), std::nullopt);
    EXPECT_EQ(which("velmora-dir"), std::nullopt);
    EXPECT_EQ(which("velmora-missing"), std::nullopt);
    // A name with a slash is checked directly and returned as given, under the same rule that it
    // must be an executable file.
    EXPECT_EQ(which((bin.dir() / "velmora-tool").string()), (bin.dir() / "velmora-tool").string());
    EXPECT_EQ(which(plain.string()), std::nullopt);
}

// An empty PATH and an unset one differ: the first has no directories to search, the second falls
// back to a default list. The inner block ends the first override before the second begins.
TEST(Which, EmptyPathFindsNothingAndUnsetPathUsesTheDefault) {
    {
        ScopedEnv path("PATH", "");
        EXPECT_EQ(which("sh"), std::nullopt);
    }
    ScopedEnv path("PATH", std::nullopt);
    EXPECT_TRUE(which("sh").has_value());
}

TEST(IsRoot, MatchesTheEffectiveUser) {
    EXPECT_EQ(is_root(), ::geteuid() == 0);
}

// A trailing carriage return goes first, then everything up to the last remaining one: "a\rb\r"
// becomes "a\rb" and then "b". Colour codes that lost their ESC are removed only at the start of a
// line, and without a bracket only when white space follows, so "32mno-space" stays whole. Tabs
// and U+FFFD are kept.
TEST(Sanitize, Table) {
    // Some literals are split because a hex escape takes in every hex digit after it: "\x1b"
    // directly followed by 7 would be read as one longer escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"", ""},
        {"a\rb\r", "b"},
        {"\r\r", ""},
        {"10%\r20%\r30%", "30%"},
        {"\x1b[31mred\x1b[0m", "red"},
        {"\xC2\x9B"
         "1mC1 csi",
         "C1 csi"},
        {"\x1b]0;title\x07text", "text"},
        {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
        {"\x1bPqdata\x1b\\after", "after"},
        {"\x1b"
         "7saved\x1b"
         "8",
         "7saved8"},  // not a two-character escape: only ESC goes
        {"\x1bMup", "up"},
        {"[1;32m[0mbroken", "broken"},
        {"32m hello", "hello"},
        {"32m;1m \t x", "x"},
        {"32mno-space", "32mno-space"},
        {"mid 32m text", "mid 32m text"},
        {"tab\tkept", "tab\tkept"},
        {"zero\xE2\x80\x8Bwidth\xEF\xBB\xBF", "zerowidth"},
        {"bell\x07 del\x7F nel\xC2\x85", "bell del nel"},
        {"bidi\xE2\x80\xAE\xE2\x81\xA6x\xE2\x80\xA8", "bidix"},
        {"keep \xEF\xBF\xBD and \xC3\xA9", "keep \xEF\xBF\xBD and \xC3\xA9"},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(_sanitize_for_tui(in), expected) << in;
}

// What one pass of the rules uncovers (a colour prefix behind an invisible character, a
// second prefix behind the first) is taken too: a cleaned line cleans to itself, so the
// one cleaning at the sink gives what cleaning again would.
TEST(Sanitize, OneCleaningIsFinal) {
    // In the first row the colour prefix is not at the start until the zero-width space is gone.
    // In "1m 2m 3m x" removing one prefix exposes the next, so the rules must repeat until nothing
    // changes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xE2\x80\x8B[31mred", "red"},
        {"m m x", "x"},
        {"1m 2m 3m x", "x"},
        {"\x1b[0m\xEF\xBB\xBF"
         "32m done",
         "done"},
        {"\xC2\x85[0m\r", ""},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(_sanitize_for_tui(in), expected) << in;
        EXPECT_EQ(_sanitize_for_tui(_sanitize_for_tui(in)), _sanitize_for_tui(in)) << in;
    }
}

// A sink cleans what it is given: run_cmd hands it the child's lines as read, and what
// reaches the sink's reader is clean all the same.
TEST(RunCmd, ASinkGetsTheLinesAndCleansThemItself) {
    std::vector<std::string> shown;
    const LogFn sink = CleaningSink{[&](const std::string& line) { shown.push_back(line); }};
    // The mark survives wrapping in a LogFn, so code holding only the function can still ask. A
    // plain lambda and an empty LogFn both answer no.
    EXPECT_TRUE(cleans_itself(sink));
    EXPECT_FALSE(cleans_itself([](const std::string&) {}));
    EXPECT_FALSE(cleans_itself(LogFn{}));
    RunOptions options;
    options.log = sink;
    run_cmd({"sh", "-c", "printf '\\033[1;32mgreen\\033[0m 10%%\\r20%%\\n'"}, options);
    // Entry 0 is the echo and entry 1 the child's line, where the green text before the carriage
    // return gives way to "20%".
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "20%");
    shown.clear();
    run_cmd({"sh", "-c", "printf '\\033[1;32mgreen\\033[0m text\\n'"}, options);
    EXPECT_EQ(shown.back(), "green text");
}

TEST(GetEnv, ReadsTheEnvironmentAtTheCall) {
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(get_env("HOME"), "/home/someone");
    // The second override nests inside the first, and locals are destroyed in reverse order, so
    // HOME is unwound step by step. An unset variable reads as nullopt, not as an empty string.
    ScopedEnv unset("HOME", std::nullopt);
    EXPECT_EQ(get_env("HOME"), std::nullopt);
}

}  // namespace
}  // namespace velmora::utils
