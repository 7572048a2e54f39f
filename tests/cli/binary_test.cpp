// The built program from the outside: help and its colour switch, the version, usage errors
// (status 2, nothing drawn), a real start in a pseudo-terminal that quits with status 0, and
// where a copy of the program finds its stylesheet, and a terminal that goes away when it is
// not the program's controlling terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.hpp"

// The test process's own environment block, which POSIX leaves to the program to declare.
// environment() copies it entry by entry, and ProgramNameIsFixed hands it on unchanged.
extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::TempTree;

// The macro has to expand to a string literal, because the path is joined to it by literal
// concatenation.
const std::string kBinary = VELMORA_BINARY_DIR "/velmora_tui";
// Help and usage errors both begin with this line and several tests compare it byte for byte, so a
// change to the program's synopsis has to be made here as well.
const std::string kUsage =
    "usage: velmora_tui [-h] [--dry-run] [-v] [--upgrade | --express-upgrade | --update]";

// What one run left behind. After run_in_pty, out holds standard output and standard error mixed
// together, as both reach the same terminal, and err stays empty.
struct Result {
    // Stays -1 when the program could not be started. exit_status() gives no negative number for a
    // reaped child, so the two cases cannot be confused.
    int status = -1;
    std::string out;
    std::string err;
};

// The current environment with some variables set (value) or removed (nullopt).
std::vector<std::string> environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Each variable named in the changes is left out here, whether it is to be replaced or
        // removed, so the result never holds both an old and a new value for it.
        if (!changes.contains(entry.substr(0, entry.find('=')))) {
            env.push_back(entry);
        }
    }
    for (const auto& [name, value] : changes) {
        // An empty string still counts as a value and gives "NAME=", which is how the colour test
        // sets an empty NO_COLOR. Only nullopt leaves the variable out.
        if (value) {
            env.push_back(name + "=" + *value);
        }
    }
    return env;
}

// The pointers lead into the strings of v, so v must outlive the result and must not be changed
// until the program has been started with it.
std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) {
        out.push_back(s.data());
    }
    // The exec and spawn calls find the end of argv and envp by this null pointer.
    out.push_back(nullptr);
    return out;
}

// Waits for the child to end and reaps it, so it can be called once per child. The callers that
// collect output do so first, since a program blocked on a full pipe would never end.
int exit_status(pid_t pid) {
    int st = 0;
    // A signal that arrives in the test process interrupts the wait without the child having
    // ended, so the call is repeated.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is mapped the way shells do it: SIGKILL is 9 and gives 137, which no test
    // here accepts as a status.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Runs the program with standard output and error on pipes (not a terminal).
Result run_piped(std::vector<std::string> args,
                 const std::map<std::string, std::optional<std::string>>& env_changes = {}) {
    int out[2], err[2];
    // Close-on-exec keeps the pipe ends themselves out of the program. The copies that the dup2
    // actions below put on descriptors 1 and 2 do not carry the flag and stay open.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Reading standard input gives end of file at once, so the program cannot wait for input from
    // the terminal the tests run in.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // The program path becomes argv[0]. This has to come before c_strings(), because inserting
    // moves the strings that its pointers would lead to.
    args.insert(args.begin(), kBinary);
    std::vector<std::string> env = environment(env_changes);
    auto argv = c_strings(args);
    auto envp = c_strings(env);
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno, so rc is compared with
    // 0.
    const int rc = posix_spawn(&pid, kBinary.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to give up its write ends. While it held them, the reads below would never
    // report end of file and the loop would not finish.
    close(out[1]);
    close(err[1]);
    Result r;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << kBinary;
        close(out[0]);
        close(err[0]);
        return r;
    }
    // Both pipes are watched together. Reading one to its end first could lock up: the program
    // would block on writing to the other once that was full, and so never close the first.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            // A pipe whose writer has gone may report POLLHUP without POLLIN. The read then
            // returns 0 and takes the closing branch.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so the finished pipe drops out while the
                    // other is still read.
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    r.status = exit_status(pid);
    return r;
}

// Runs the program in a pseudo-terminal (80x24). When `answer_when` appears in its output,
// `keys` are typed once. Output is everything the terminal received.
Result run_in_pty(std::vector<std::string> args,
                  std::map<std::string, std::optional<std::string>> env_changes = {},
                  const std::string& answer_when = "", const std::string& keys = "",
                  const std::string& binary = kBinary) {
    // emplace does nothing if the key is present, so a TERM given by the caller is kept.
    env_changes.emplace("TERM", "xterm-256color");
    args.insert(args.begin(), binary);
    // The argument and environment arrays are built before the fork, which leaves the child with
    // nothing to do but execve.
    std::vector<std::string> env = environment(env_changes);
    auto argv = c_strings(args);
    auto envp = c_strings(env);
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    int master = -1;
    // The child gets a session of its own with the new terminal as its controlling terminal and as
    // its three standard streams. The parent reads and types through master.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        execve(binary.c_str(), argv.data(), envp.data());
        // Reached only if execve fails. _exit ends the forked copy of the test process without
        // running its exit handlers or flushing its buffered output a second time; 127 is the
        // shell's status for a command that was not found.
        _exit(127);
    }
    Result r;
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return r;
    }
    // With no text to wait for, the answer counts as given and nothing is typed.
    bool answered = answer_when.empty();
    // A safety net against a hang, not a timing assertion.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        pollfd fd{master, POLLIN, 0};
        // The wait is cut into steps of 200 ms so that the time limit is checked even when the
        // program prints nothing. An interrupted poll is simply tried again.
        if (poll(&fd, 1, 200) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            break;  // EIO: the program has ended and closed the terminal
        }
        r.out.append(buf, static_cast<std::size_t>(n));
        // The search covers everything received so far, so text split over two reads is still
        // found. It works on raw output, so answer_when must be text the program sends without
        // escape sequences inside it.
        if (!answered && r.out.find(answer_when) != std::string::npos) {
            answered = true;
            EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        }
    }
    if (std::chrono::steady_clock::now() >= limit) {
        // Without the kill, exit_status() below would wait for a program that does not end.
        kill(pid, SIGKILL);
        ADD_FAILURE() << "the program did not end; output so far:\n" << r.out;
    }
    close(master);
    r.status = exit_status(pid);
    return r;
}

TEST(Binary, HelpWithoutATerminalIsPlain) {
    // NO_COLOR is removed so that the missing colour can only come from the output being a pipe,
    // whatever the environment of the test run holds.
    const Result r = run_piped({"--help"}, {{"NO_COLOR", std::nullopt}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, StartsWith(kUsage + "\n"));
    EXPECT_THAT(r.out, HasSubstr("\nVelmora TUI Installer\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
    // Options in order, after -h/--help.
    const std::vector<std::string> rows = {
        "-h, --help",
        "--dry-run",
        "Run in dry-run mode (no filesystem changes)",
        "-v, --verbose",
        "Enable verbose/debug logging output",
        "--upgrade",
        "Start in upgrade mode (skip main menu)",
        "--express-upgrade",
        "Start in express upgrade mode (skip main menu)",
        "--update",
        "Start in repo update mode (skip main menu)",
    };
    // Searching from here on keeps the synopsis out of it, which also names --dry-run and the
    // upgrade options.
    std::size_t at = r.out.find("options:");
    ASSERT_NE(at, std::string::npos);
    for (const auto& row : rows) {
        // Each search begins where the last row ended, so a row that exists but stands too early
        // fails just like a missing one.
        const std::size_t next = r.out.find(row, at);
        ASSERT_NE(next, std::string::npos) << row;
        at = next + row.size();
    }
    EXPECT_EQ(run_piped({"-h"}).out, r.out);
}

TEST(Binary, VersionIsPrintedAndNothingStarts) {
    // The second set puts --version between run options: it must still print and end rather than
    // start an update.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"--dry-run", "--version", "--update"}}) {
        const Result r = run_piped(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // MatchesRegex has to match the whole output, so anything printed before or after the
        // version line fails.
        EXPECT_THAT(r.out, ::testing::MatchesRegex("velmora_tui [0-9]+\\.[0-9]+\\.[0-9]+\n"));
    }
    EXPECT_THAT(run_piped({"--help"}).out,
                HasSubstr("  --version            show program's version number and exit\n"));
    // The last row of the help.
    EXPECT_TRUE(
        run_piped({"--help"})
            .out.ends_with("  --version            show program's version number and exit\n"));
}

TEST(Binary, HelpInATerminalIsColouredUnlessNoColor) {
    const Result coloured = run_in_pty({"--help"}, {{"NO_COLOR", std::nullopt}});
    EXPECT_EQ(coloured.status, 0);
    // 1;34 is bold blue, 35 is magenta, and 0 resets, so the two parts of the title are coloured
    // separately. In the plain case below the same title is one unbroken string.
    EXPECT_THAT(coloured.out, HasSubstr("\x1b[1;34mVelmora\x1b[0m"));
    EXPECT_THAT(coloured.out, HasSubstr("\x1b[35mTUI Installer\x1b[0m"));
    // Two different values show that it is enough for NO_COLOR to be non-empty; what it says does
    // not matter.
    for (const char* value : {"1", "yes"}) {
        const Result plain = run_in_pty({"--help"}, {{"NO_COLOR", value}});
        EXPECT_EQ(plain.status, 0);
        EXPECT_THAT(plain.out, HasSubstr("Velmora TUI Installer"));
        EXPECT_THAT(plain.out, Not(HasSubstr("\x1b")));
    }
    // An empty NO_COLOR does not switch colour off.
    EXPECT_THAT(run_in_pty({"--help"}, {{"NO_COLOR", ""}}).out, HasSubstr("\x1b[35m"));
}

TEST(Binary, UsageErrorsExitWithTwoAndDrawNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--upgrade", "--update"}, "argument --update: not allowed with argument --upgrade"},
        {{"--express-upgrade", "--upgrade"},
         "argument --upgrade: not allowed with argument --express-upgrade"},
        {{"--dry-run", "--bogus"}, "unrecognized arguments: --bogus"},
        {{"install"}, "unrecognized arguments: install"},
    };
    for (const Case& c : cases) {
        const Result piped = run_piped(c.args);
        EXPECT_EQ(piped.status, 2);
        EXPECT_EQ(piped.out, "");
        // On pipes the whole of standard error is compared, so a second message or a stray line
        // would fail too.
        EXPECT_EQ(piped.err, kUsage + "\nvelmora_tui: error: " + c.error + "\n");
        // In a terminal: the same message and no full-screen interface.
        const Result tty = run_in_pty(c.args);
        EXPECT_EQ(tty.status, 2);
        // Only a part of one line is looked for here, because the terminal turns each newline into
        // a carriage return and a newline, and the exact text used for the pipe would not match.
        EXPECT_THAT(tty.out, HasSubstr("velmora_tui: error: " + c.error));
        EXPECT_THAT(tty.out, Not(HasSubstr("\x1b[?1049h")));  // alternate screen
        EXPECT_THAT(tty.out, Not(HasSubstr("Tamsk's Velmora")));
    }
}

TEST(Binary, SaveAnswersIntoADirectoryOrAPipeIsAUsageError) {
    TempTree t;
    const fs::path dir = t.mkdir("answers.d");
    const fs::path pipe = t / "answers.pipe";
    // Opening a named pipe for writing waits until someone reads it, and nobody does here. The
    // program therefore has to refuse it by its kind; run_piped has no time limit that would end
    // such a wait.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const auto& [target, kind] : {std::pair{dir, "a directory"}, {pipe, "a named pipe"}}) {
        const std::string error = "argument --save-answers: " + target.string() + " is " + kind +
                                  ", not a file; name a file to save the answers to";
        const Result piped = run_piped({"--save-answers", target.string()});
        EXPECT_EQ(piped.status, 2);
        EXPECT_EQ(piped.out, "");
        EXPECT_EQ(piped.err, kUsage + "\nvelmora_tui: error: " + error + "\n");
        // Before the interface starts: nothing is drawn.
        const Result tty = run_in_pty({"--save-answers", target.string()});
        EXPECT_EQ(tty.status, 2);
        EXPECT_THAT(tty.out, HasSubstr("velmora_tui: error: " + error));
        EXPECT_THAT(tty.out, Not(HasSubstr("\x1b[?1049h")));
    }
    // The refusal must leave the target as it was, not replace the pipe with an ordinary file.
    EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST(Binary, ProgramNameIsFixed) {
    TempTree t;
    fs::create_symlink(kBinary, t / "other-name");
    // Through the link the executable's own name differs; the usage line does not.
    const std::string link = (t / "other-name").string();
    // The program is started by hand here because run_piped always uses kBinary, both as the path
    // and as argv[0].
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only standard error is captured, as usage errors are written there.
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<std::string> args = {link, "--nope"};
    auto argv = c_strings(args);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, link.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // As in run_piped, the read loop sees end of file only when the parent no longer holds the
    // write end.
    close(out[1]);
    std::string err;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        err.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    EXPECT_EQ(exit_status(pid), 2);
    EXPECT_THAT(err, StartsWith(kUsage + "\n"));
}

TEST(Binary, StartsTheMenuAndQuitsWithStatusZero) {
    TempTree t;  // working directory and console file; no checkout: nothing runs
    const fs::path console = t / "console.log";
    const std::map<std::string, std::optional<std::string>> env = {
        {"VELMORA_TUI_CONSOLE", console.string()},
        {"VELMORA_TUI_FEATURES", std::nullopt},
        {"XDG_CONFIG_HOME", (t / "config").string()},
    };
    // The working directory belongs to the whole test process and is inherited by the program. It
    // is put back before the checks, so a failed ASSERT cannot leave later tests inside a deleted
    // directory.
    const fs::path old = fs::current_path();
    fs::current_path(t.root());
    // The "q" is typed only once the title has appeared, so the key meets a running menu.
    const Result quiet = run_in_pty({"--dry-run"}, env, "Tamsk's Velmora", "q");
    // The update fails at once (no checkout); its back action then ends the program.
    const Result verbose = run_in_pty({"-v", "--update", "--dry-run"}, env, "Back to Menu", "q");
    fs::current_path(old);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_THAT(quiet.out, HasSubstr("Install"));
    EXPECT_EQ(verbose.status, 0) << verbose.out;
    ASSERT_TRUE(fs::exists(console));
    const std::string text = testing::read_text(console);
    // The lines are matched as one block, so the settings must follow the start message directly
    // and in this order.
    EXPECT_THAT(text, HasSubstr("INFO: Starting Velmora Installer\nINFO:   dry_run: True\n"
                                "INFO:   start: update\nINFO:   verbose: True\n"));
}

// Processor time a running process has used so far (from /proc/<pid>/stat).
std::chrono::milliseconds cpu_time_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name, field 2, stands in parentheses and may itself hold spaces or brackets, so
    // splitting starts after the last ')'. The 2 skips that bracket and the space, which makes the
    // next word field 3.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    // i is the field number as proc counts it. Fields 14 and 15, user and system time, are added
    // up; the loop stops early if the line is too short.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::stoll(field);  // utime, stime
        }
    }
    // Converts clock ticks to milliseconds: at 100 ticks per second, 250 ticks give 250 * 1000 /
    // 100 = 2500 ms.
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// Started without a controlling terminal (as `su user -c velmora_tui` does), the program
// gets no SIGHUP when its terminal goes away: reading the terminal finds it gone (a hang-up
// on poll, EIO on read), and it closes the orderly way instead of spinning.
TEST(Binary, ATerminalGoneThatIsNotTheControllingOneClosesTheProgram) {
    TempTree t;
    const fs::path console = t / "console.log";
    std::vector<std::string> env = environment({
        {"TERM", "xterm-256color"},
        {"VELMORA_TUI_CONSOLE", console.string()},
        {"VELMORA_TUI_FEATURES", "devtools"},
        {"XDG_CONFIG_HOME", (t / "config").string()},
    });
    std::vector<std::string> args = {kBinary, "--dry-run"};
    auto argv = c_strings(args);
    auto envp = c_strings(env);
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    const fs::path old = fs::current_path();
    fs::current_path(t.root());
    const pid_t pid = fork();
    if (pid == 0) {
        // A session of its own and the terminal only as its standard streams: dup2 never
        // makes a terminal the controlling one.
        setsid();
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        // If the program kept a copy of master, the parent's close further down would not be the
        // last one and the terminal would not hang up.
        close(master);
        close(slave);
        execve(kBinary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    fs::current_path(old);
    // The parent needs only master. From here on the terminal's other side is held open by the
    // program alone.
    close(slave);
    ASSERT_GT(pid, 0);
    // Until the menu is drawn (a safety net against a hang, not a timing assertion).
    std::string out;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.find("Install") == std::string::npos && std::chrono::steady_clock::now() < limit) {
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, 200) > 0) {
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    ASSERT_THAT(out, HasSubstr("Install"));
    close(master);  // the terminal window closes

    int status = 0;
    rusage usage{};
    bool ended = false;
    const auto wait_limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < wait_limit) {
        // WNOHANG returns 0 while the program still runs, so the loop can keep its own limit.
        // wait4 also fills in the processor time of the child it reaps, which waitpid does not.
        const pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        // Read before the kill and the wait, as the entry under /proc disappears once the process
        // is reaped.
        const auto spent = cpu_time_of(pid);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "still running 10 s after its terminal went away, having used " << spent.count()
               << " ms of processor time";
    }
    // User and system time are added, whole seconds and microseconds apart: 0 s with 30000 and
    // 20000 microseconds makes 50 ms. A loop spinning on the dead terminal would show up here even
    // if the program did end in time.
    const auto cpu = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    EXPECT_LT(cpu, std::chrono::seconds(1)) << "no busy loop";
    ASSERT_TRUE(WIFEXITED(status)) << "closed, not killed by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_THAT(testing::read_text(console), HasSubstr("the terminal has gone away; closing"));
}

TEST(Binary, StylesheetFileBesideThenInShareElseBuiltIn) {
    // A copy of the program in <prefix>/bin; its stylesheet files vary per case. A broken
    // file that is used shows as a warning in the console (the built-in copy then serves).
    enum class Sheet { none, good, broken };
    struct Case {
        // The file in the same directory as the program; shared is the one under the prefix's
        // share directory.
        Sheet beside;
        Sheet shared;
        bool warned;
    };
    const std::vector<Case> cases = {
        {Sheet::none, Sheet::none, false},   // a lone binary
        {Sheet::none, Sheet::broken, true},  // share/velmora_tui/ is read
        {Sheet::good, Sheet::broken, false},
        {Sheet::broken, Sheet::good, true},  // beside the program wins
    };
    for (const Case& c : cases) {
        TempTree t;
        const fs::path program = t / "prefix/bin/velmora_tui";
        fs::create_directories(program.parent_path());
        // A real copy gives the program a directory of its own, so each case decides alone which
        // files lie near it.
        fs::copy_file(kBinary, program);
        const auto place = [&](Sheet sheet, const fs::path& rel) {
            if (sheet != Sheet::none) {
                // The good sheet is a small valid rule; the broken one misspells a property name,
                // which is what brings out the warning.
                t.write(rel, sheet == Sheet::good ? ".hidden { display: none; }\n"
                                                  : "Button { colr: red; }\n");
            }
        };
        place(c.beside, "prefix/bin/installer");
        place(c.shared, "prefix/share/velmora_tui/installer");
        const fs::path console = t / "console.log";
        const fs::path old = fs::current_path();
        fs::current_path(t.root());
        const Result r = run_in_pty({"-v"},
                                    {{"VELMORA_TUI_CONSOLE", console.string()},
                                     {"XDG_CONFIG_HOME", (t / "config").string()}},
                                    "Tamsk's Velmora", "q", program.string());
        fs::current_path(old);
        // The enum values serve as the label: none is 0, good 1 and broken 2, so "2/1" is the last
        // case.
        const std::string label = std::to_string(static_cast<int>(c.beside)) + "/" +
                                  std::to_string(static_cast<int>(c.shared));
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_THAT(r.out, HasSubstr("Install")) << label;
        const std::string text = testing::read_text(console);
        EXPECT_THAT(text, HasSubstr("INFO: Starting Velmora Installer")) << label;
        // The warning must appear exactly when the chosen file is broken. In the last case a good
        // shared file does not help: the program falls back to the built-in copy and does not try
        // the next place.
        EXPECT_EQ(text.find("Using the built-in stylesheet") != std::string::npos, c.warned)
            << label << "\n"
            << text;
    }
}

}  // namespace
}  // namespace velmora
