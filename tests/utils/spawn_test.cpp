// The spawning core with real processes: bounded lines, a child without a controlling
// terminal, cancellation of a running child and its process group, the child environment.
#include "os/spawn.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "os/utils.hpp"
#include "support/test_env.hpp"
#include "text/utf8.hpp"

namespace velmora::utils {
namespace {

using testing::ScopedEnv;
using testing::TempTree;

std::vector<std::string> lines_of(const std::string& script) {
    std::vector<std::string> lines;
    const CmdResult r = run_cmd({"sh", "-c", script},
                                {.log = [&](const std::string& line) { lines.push_back(line); }});
    EXPECT_EQ(r.returncode, 0);
    lines.erase(lines.begin());  // the echo
    return lines;
}

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SpawnLines, LongLinesAreCutAtTheBoundAndMarked) {
    struct Case {
        const char* what;
        std::string script;
        std::size_t lines;
    };
    const Case cases[] = {
        // 200 KiB in one line, then an ordinary line: the rest of the long one is dropped.
        {"cut then next", "head -c 204800 /dev/zero | tr '\\0' x; printf '\\nnext\\n'", 2},
        // 1 MiB and never a line feed.
        {"endless", "head -c 1048576 /dev/zero | tr '\\0' x", 1},
        // Two-byte characters after one ASCII byte: the bound falls inside a character.
        {"utf-8 boundary",
         "printf a; i=0; while [ $i -lt 40000 ]; do printf '\\303\\251'; i=$((i+1)); done", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> lines = lines_of(c.script);
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_TRUE(ends_with(lines[0], LINE_CUT_MARK)) << lines[0].substr(0, 20);
        EXPECT_LE(lines[0].size(), MAX_LINE_BYTES + LINE_CUT_MARK.size());
        EXPECT_GE(lines[0].size(), MAX_LINE_BYTES - 3);
        EXPECT_EQ(text::decode_utf8_lossy(lines[0]), lines[0]);  // no broken character
        if (c.lines == 2) {
            EXPECT_EQ(lines[1], "next");
        }
    }
    // A line just under the bound is whole.
    const std::vector<std::string> whole = lines_of("head -c 65535 /dev/zero | tr '\\0' y");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0], std::string(65535, 'y'));
}

// In a process that has a controlling terminal (a pseudo-terminal), a child started by
// run_cmd cannot open /dev/tty: nothing it does can reach the interface's terminal.
TEST(SpawnLines, ChildHasNoControllingTerminal) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ours can: the check below would mean nothing otherwise.
        const int own = ::open("/dev/tty", O_RDWR);
        if (own < 0)
            _exit(10);
        ::close(own);
        try {
            const CmdResult r = run_cmd(
                {"sh", "-c",
                 "if (exec 3<>/dev/tty) 2>/dev/null; then printf '\\033]52;c;ZXZpbA==\\007' "
                 ">/dev/tty; echo has-tty; else echo no-tty; fi"});
            _exit(r.output == "no-tty" ? 0 : 11);
        } catch (...) {
            _exit(12);
        }
    }
    // Drain the terminal while waiting, and keep what reached it.
    std::string seen;
    int status = 0;
    for (;;) {
        char buf[256];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            seen.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        break;  // EIO once the child side is closed
    }
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(seen.find("\x1b]52"), std::string::npos);
}

// Whether a process is still running (a zombie waiting for its parent counts as ended).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return false;
    std::string line;
    std::getline(stat, line);
    const std::size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

TEST(CancelToken, StopsTheRunningChildAndItsGroupThenStartsNothing) {
    TempTree t;
    CancelToken token;
    std::promise<pid_t> grandchild;
    auto grandchild_pid = grandchild.get_future();
    // The shell ignores SIGTERM, so only the SIGKILL after the grace ends it; its own
    // child (sleep) must go with it.
    auto run = std::async(std::launch::async, [&] {
        const CancelScope scope(token);
        RunOptions options;
        bool told = false;
        options.log = [&](const std::string& line) {
            if (!told && line.rfind("sleeping ", 0) == 0) {
                told = true;
                grandchild.set_value(std::stoi(line.substr(9)));
            }
        };
        return run_cmd({"sh", "-c", "trap '' TERM; sleep 300 & echo sleeping $!; wait"}, options);
    });
    const pid_t sleeper = grandchild_pid.get();
    EXPECT_TRUE(running(sleeper));
    token.cancel();
    EXPECT_THROW(run.get(), CommandCancelled);
    // SIGKILL is delivered to the whole group before run_cmd returns.
    for (int i = 0; i < 200 && running(sleeper); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running(sleeper));

    // Once cancelled, nothing more starts under the token.
    const CancelScope scope(token);
    EXPECT_THROW(run_cmd({"touch", (t / "started").string()}), CommandCancelled);
    EXPECT_FALSE(std::filesystem::exists(t / "started"));
}

TEST(CancelToken, WithoutAScopeOrBeforeCancelNothingChanges) {
    CancelToken token;
    EXPECT_EQ(run_cmd({"sh", "-c", "echo fine"}).output, "fine");
    const CancelScope scope(token);
    EXPECT_EQ(run_cmd({"sh", "-c", "echo fine"}).output, "fine");
    EXPECT_FALSE(token.cancelled());
}

// A child that exits leaving something behind: the run goes on within a few seconds with
// the child's own lines, what came within the grace, and a note when something still held
// the output; what was left in the child's process group is stopped.
TEST(SpawnLines, ABackgroundProcessLeftByTheChildCannotHoldTheRun) {
    struct Case {
        const char* name;
        std::string background;  // started in the background before the child exits
        std::vector<std::string> extra_lines;
        std::string note;  // expected note, empty for none
        bool stopped;      // the background process is stopped by the run
    };
    const std::string held = "[NOTE] sh left a background process holding its output; ";
    const Case cases[] = {
        {"holds the pipe", "sleep 40", {}, held + "stopped it", true},
        {"escapes the group", "setsid sleep 40", {}, held + "stopped reading it", false},
        {"speaks within the grace", "sh -c 'sleep 0.05; echo late'", {"late"}, "", false},
        {"does not hold the pipe", "sleep 40 >/dev/null 2>&1", {}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> logged;
        const auto started = std::chrono::steady_clock::now();
        const CmdResult r = run_cmd(
            {"sh", "-c", "echo before; " + c.background + " & echo \"bg $!\"; echo after; exit 3"},
            {.log = [&](const std::string& line) { logged.push_back(line); }});
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_EQ(r.returncode, 3);
        ASSERT_GE(logged.size(), 4u);
        const pid_t bg = std::stoi(logged[2].substr(3));
        std::vector<std::string> lines{"before", logged[2], "after"};
        lines.insert(lines.end(), c.extra_lines.begin(), c.extra_lines.end());
        std::string output;
        for (const std::string& l : lines) output += (output.empty() ? "" : "\n") + l;
        EXPECT_EQ(r.output, output) << "the note is not part of the program's output";
        if (!c.note.empty())
            lines.push_back(c.note);
        EXPECT_EQ(std::vector<std::string>(logged.begin() + 1, logged.end()), lines);
        if (c.stopped) {
            for (int i = 0; i < 200 && running(bg); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_FALSE(running(bg)) << "the child's process group is stopped";
        }
        ::kill(bg, SIGKILL);  // what the run leaves running by design
    }
}

TEST(ChildEnvironment, SshNeverPromptsUnlessTheUserChoseHowToRunIt) {
    struct Case {
        std::optional<std::string> git_ssh_command, git_ssh;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "ssh -o BatchMode=yes|"},
        {"ssh -i key", std::nullopt, "ssh -i key|"},
        {std::nullopt, "/usr/bin/my-ssh", "|/usr/bin/my-ssh"},
    };
    for (const Case& c : cases) {
        ScopedEnv a("GIT_SSH_COMMAND", c.git_ssh_command);
        ScopedEnv b("GIT_SSH", c.git_ssh);
        EXPECT_EQ(run_cmd({"sh", "-c", "printf '%s|%s' \"$GIT_SSH_COMMAND\" \"$GIT_SSH\""}).output,
                  c.expected);
    }
}

}  // namespace
}  // namespace velmora::utils
